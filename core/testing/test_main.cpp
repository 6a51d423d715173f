// Test main: runs every test on the engine thread, whose stack lies inside
// the engine region, after the start-up the engine itself would run.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "core/mm.h"
#include "core/os.h"
#include "core/region.h"

int main(int argc, char **argv) {
  // A death test's child is a new run of the program, not a fork of this
  // one: the tests run on the engine thread, and in a fork of a program of
  // two threads the leak checker at the child's exit cannot stop the one
  // that is gone, which it reports on standard error.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  testing::InitGoogleTest(&argc, argv);
  return velt::run_on_engine_thread([&] {
    static char prog[] = "velt_test";
    static char *args[] = {prog, nullptr};
    if (!os_init(1, args)) return 70;
    // The leak checker does not look inside the engine region: the pool
    // blocks that the tests made and still hold at the end are counted by
    // the pools' own marks, and listed in the data root's diag/mark.chk.
    constexpr u8 kBefore = 0xEE;
    dbg_mark(kBefore);
    const int rc = RUN_ALL_TESTS();
    u32 bytes = 0;
    if (const u32 n = dbg_count_unmarked(kBefore, &bytes); n != 0) {
      std::fprintf(stderr, "velt_test: %u pool blocks (%u bytes) that the tests made are still held at the end\n", n,
                   bytes);
      const char *root = velt::data_root();
      std::error_code ec;
      if (root != nullptr && std::filesystem::is_directory(root, ec)) dbg_chk_mark(kBefore);
    }
    return rc;
  });
}
