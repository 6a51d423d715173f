// The benchmarks over the process types' test kit: the records 1 to n of
// a process's primary file written once, a shell command's exit code, and
// the main: the options --records=N and --reps=R, the build tree and the
// checkout told the kit as CTest tells the tests, then the cases on the
// engine thread after the operating-system layer's start.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/base.h"
#include "core/os.h"
#include "core/region.h"
#include "core/testing/test_paths.h"
#include "fms/fm.h"
#include "proctypes/testing/pt_kit.h"

namespace bench {

// Writes PCFA's records 1 to n through the process's primary file; path:
// the data file's, without its ".dat".
inline void fill_pcfa(PCB *pcb, u32 n, std::string *path) {
  std::vector<u32> numbers(n);
  for (u32 i = 0; i < n; ++i) numbers[i] = i + 1;
  pt_kit::put_records(pcb, numbers);
  len_str name;
  if (fm_nam(pcb->pcf_arb.get(), &name)) path->assign(name.str.get(), name.len);
}

inline int shell(const std::string &cmd) {
  const int rc = std::system(cmd.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

inline int kit_main(int argc, char **argv, const char *name, u32 *records, u32 *reps) {
  testing::InitGoogleTest(&argc, argv);
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a.rfind("--records=", 0) == 0) {
      *records = static_cast<u32>(std::stoul(a.substr(10)));
    } else if (a.rfind("--reps=", 0) == 0) {
      *reps = static_cast<u32>(std::stoul(a.substr(7)));
    } else {
      std::fprintf(stderr, "usage: %s [--records=N] [--reps=R]\n", name);
      return 2;
    }
  }
  if (*records == 0 || *reps == 0) {
    std::fprintf(stderr, "%s: at least one record and one repetition\n", name);
    return 2;
  }
  setenv("VELT_TEST_BIN_DIR", velt_test_bin_dir(), 0);
  setenv("VELT_SOURCE_DIR", velt_test_source_dir(), 0);
  static std::string prog;
  prog = name;
  return velt::run_on_engine_thread([] {
    static char *args[] = {prog.data(), nullptr};
    if (!os_init(1, args)) return 70;
    return RUN_ALL_TESTS();
  });
}

}  // namespace bench
