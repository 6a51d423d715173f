// The wall clock and the median of repeated runs, for the benchmarks that
// time whole runs against a peer program in the same process.
#pragma once

#include <algorithm>
#include <chrono>
#include <vector>

namespace bench {

inline double now_ns() {
  return static_cast<double>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

// The median of the runs' times; -1 when there were none.
inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? -1 : v[v.size() / 2];
}

}  // namespace bench
