// What a test kit resets at the start of every test, so that a test run in
// the same process as others finds the state a process of its own starts
// with. The kit registers its reset from every file that includes it (a
// file-scope constant set from at_test_start); the test main runs the
// resets in order of registration.
#pragma once

#include <vector>

namespace velt_test {

inline std::vector<void (*)()> &test_start_resets() {
  static std::vector<void (*)()> resets;
  return resets;
}

// Registers a reset; one registered already stays where it is.
inline bool at_test_start(void (*reset)()) {
  auto &resets = test_start_resets();
  for (auto *r : resets)
    if (r == reset) return true;
  resets.push_back(reset);
  return true;
}

}  // namespace velt_test
