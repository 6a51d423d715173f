// Test main: runs every test on the engine thread, whose stack lies inside
// the engine region, after the start-up the engine itself would run.
#include <gtest/gtest.h>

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
    return RUN_ALL_TESTS();
  });
}
