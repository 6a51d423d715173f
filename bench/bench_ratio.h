// A console reporter that also keeps every benchmark's CPU time per
// iteration, so that a benchmark program can print, after its run, how each
// measured routine compares with its reference at each argument. With
// --benchmark_repetitions both the medians and the minima over the
// repetitions are compared: on a loaded machine the median swings with the
// load, while the minimum stays near what the code costs when it runs alone.
// (The minimum is taken from the repetitions as they are reported, or from
// an aggregate named "min" where a benchmark computes one; where neither
// reaches the reporter, only the medians are compared.)
#pragma once

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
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
      const std::string k = key(r.run_name.function_name, r.run_name.args);
      const double t = r.GetAdjustedCPUTime() * ns_per(r.time_unit);
      if (r.run_type == Run::RT_Iteration) {
        auto [it, fresh] = minima_.try_emplace(k, t);
        if (!fresh) it->second = std::min(it->second, t);
        if (r.repetitions <= 1) times_[k] = t;
      } else if (r.aggregate_name == "median") {
        times_[k] = t;
      } else if (r.aggregate_name == "min") {
        minima_[k] = t;
      }
    }
  }

  // CPU nanoseconds per iteration of a benchmark and argument, the median
  // over the repetitions (ns) or their minimum (min_ns); negative when it
  // did not run.
  double ns(const std::string &function, const std::string &args) const { return find(times_, function, args); }
  double min_ns(const std::string &function, const std::string &args) const { return find(minima_, function, args); }

  // One line per routine and argument: both median times in the given unit
  // (unit_ns nanoseconds) and their ratio (below 1 the routine is faster
  // than its reference), then the same for the minima ("-" where they are
  // not known).
  struct pair {
    const char *what;
    const char *ours;
    const char *reference;
  };
  void print_ratios(const char *title, const std::vector<pair> &pairs, const std::vector<std::string> &args,
                    const char *unit, double unit_ns) const {
    std::printf("\n%s\n%-12s %10s %13s %13s %8s %13s %13s %8s\n", title, "", "argument", "routine", "reference",
                "ratio", "routine min", "ref. min", "min ratio");
    for (const pair &p : pairs) {
      for (const std::string &a : args) {
        const double o = ns(p.ours, a), r = ns(p.reference, a);
        const double om = min_ns(p.ours, a), rm = min_ns(p.reference, a);
        if (o < 0 || r <= 0) continue;
        std::printf("%-12s %10s %10.2f %-2s %10.2f %-2s %8.2f", p.what, a.empty() ? "-" : a.c_str(), o / unit_ns, unit,
                    r / unit_ns, unit, o / r);
        // Under --benchmark_display_aggregates_only (or
        // report_aggregates_only) the repetitions themselves are not
        // reported, so their minima are not known.
        if (om >= 0 && rm > 0) {
          std::printf(" %10.2f %-2s %10.2f %-2s %8.2f\n", om / unit_ns, unit, rm / unit_ns, unit, om / rm);
        } else {
          std::printf(" %13s %13s %8s\n", "-", "-", "-");
        }
      }
    }
    std::fflush(stdout);
  }

 private:
  static std::string key(const std::string &function, const std::string &args) { return function + "/" + args; }
  static double find(const std::map<std::string, double> &m, const std::string &function, const std::string &args) {
    auto it = m.find(key(function, args));
    return it == m.end() ? -1 : it->second;
  }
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
  std::map<std::string, double> times_;   // medians, or the single run's time
  std::map<std::string, double> minima_;  // minima over the repetitions
};

}  // namespace bench
