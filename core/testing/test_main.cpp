// Test main: runs every test on the engine thread, whose stack lies inside
// the engine region, after the start-up the engine itself would run.
#include <gtest/gtest.h>

#include "core/os.h"
#include "core/region.h"

int main(int argc, char **argv) {
  testing::InitGoogleTest(&argc, argv);
  return velt::run_on_engine_thread([&] {
    static char prog[] = "velt_test";
    static char *args[] = {prog, nullptr};
    if (!os_init(1, args)) return 70;
    return RUN_ALL_TESTS();
  });
}
