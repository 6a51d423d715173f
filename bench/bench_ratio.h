// A console reporter that also keeps every benchmark's CPU time per
// iteration, so that a benchmark program can print, after its run, how each
// measured routine compares with its reference at each argument. With
// --benchmark_repetitions the medians are compared.
#pragma once

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace bench {

class ratio_reporter : public benchmark::ConsoleReporter {
 public:
  ratio_reporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Color : OO_None) {}

  void ReportRuns(const std::vector<Run> &runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run &r : runs) {
      if (r.error_occurred) continue;
      const bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
      const bool single = r.run_type == Run::RT_Iteration && r.repetitions <= 1;
      if (!median && !single) continue;
      times_[key(r.run_name.function_name, r.run_name.args)] = r.GetAdjustedCPUTime() * ns_per(r.time_unit);
    }
  }

  // CPU nanoseconds per iteration of a benchmark and argument; negative when
  // it did not run.
  double ns(const std::string &function, const std::string &args) const {
    auto it = times_.find(key(function, args));
    return it == times_.end() ? -1 : it->second;
  }

  // One line per routine and argument: both times in the given unit
  // (unit_ns nanoseconds) and the ratio (below 1 the routine is faster
  // than its reference).
  struct pair {
    const char *what;
    const char *ours;
    const char *reference;
  };
  void print_ratios(const char *title, const std::vector<pair> &pairs, const std::vector<std::string> &args,
                    const char *unit, double unit_ns) const {
    std::printf("\n%s\n%-12s %10s %13s %13s %8s\n", title, "", "argument", "routine", "reference", "ratio");
    for (const pair &p : pairs) {
      for (const std::string &a : args) {
        const double o = ns(p.ours, a), r = ns(p.reference, a);
        if (o < 0 || r <= 0) continue;
        std::printf("%-12s %10s %10.2f %-2s %10.2f %-2s %8.2f\n", p.what, a.empty() ? "-" : a.c_str(), o / unit_ns,
                    unit, r / unit_ns, unit, o / r);
      }
    }
    std::fflush(stdout);
  }

 private:
  static std::string key(const std::string &function, const std::string &args) { return function + "/" + args; }
  static double ns_per(benchmark::TimeUnit u) {
    switch (u) {
      case benchmark::kSecond:
        return 1e9;
      case benchmark::kMillisecond:
        return 1e6;
      case benchmark::kMicrosecond:
        return 1e3;
      default:
        return 1;
    }
  }
  std::map<std::string, double> times_;
};

}  // namespace bench
