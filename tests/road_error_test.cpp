// The run-time error display: the error process ERROR MESSAGE, a
// one-record input process over the ERROR file, shows the error record's
// texts; ENTER or END brings back the screen it was shown over. On a copy of the installed root whose runtime menu
// offers, as option 1, a process that has no PROCESS record, run through velt_runprobe with a key script, every screen
// that waits written.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "fms/fm.h"
#include "fms/la.h"
#include "runtime/testing/rt_start.h"

namespace {

using rt_testing::run_out;

class RoadError : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(rt_testing::start_on_installed_root());
    // Option 1 of the runtime menu names the administration screen: its
    // PROCESS record goes, so the loader cannot find the process.
    ASSERT_NO_FATAL_FAILURE(rt_testing::design_process("0SA", 1, "SYSTEM ADMINISTRATION", true));
  }
};

// The loader's report of the missing PROCESS record (200140, and the
// file's status below it) on ERROR MESSAGE's screen, naming the process;
// ENTER or END brings the menu back as it was, and END (F4) on the menu
// ends the program normally.
TEST_F(RoadError, AnOptionWithoutItsProcessShowsTheLoadersReport) {
  char text[512], status[512];
  ASSERT_NE(la_get_str(text, sizeof text, 200140), nullptr);
  ASSERT_NE(la_get_str(status, sizeof status, kFsNotFound), nullptr);
  const char *const cases[] = {"1,ENTER,END", "1,END,END"};
  for (const char *keys : cases) {
    SCOPED_TRACE(keys);
    std::vector<std::string> env = rt_testing::quiet_env();
    env.push_back(std::string("VELT_RUNPROBE_KEYS=") + keys);
    env.push_back("VELT_RUNPROBE_SCREEN=1");
    const run_out r = rt_testing::run_program({}, env);
    EXPECT_EQ(r.code, 0) << r.err << r.out;
    EXPECT_TRUE(r.has("start 2 0LA 00 ERROR MESSAGE kind=2 family=2 parent=0LA/VELT MENU ")) << r.out;
    // Nothing of the option ran: the loader found no process to run.
    EXPECT_FALSE(r.has("start 2 0SA")) << r.out;
    EXPECT_FALSE(r.has("syserr")) << r.out;
    EXPECT_EQ(rt_testing::trouble(), "") << "the report is a run-time error, not a system error";
    const auto shown = r.screens();
    ASSERT_EQ(shown.size(), 3u) << r.out;
    EXPECT_EQ(shown[0].count(2) ? shown[0].at(2).find("Velt Runtime") : std::string::npos, 34u) << r.out;
    const std::map<int, std::string> &err = shown[1];
    EXPECT_NE(err.count(4) ? err.at(4).find("Process 0SA SYSTEM ADMINISTRATION") : std::string::npos, std::string::npos)
        << r.out;
    EXPECT_EQ(err.count(6) ? err.at(6) : "", std::string(" ERROR - ") + text) << r.out;
    EXPECT_EQ(err.count(8) ? err.at(8) : "", std::string(" ERROR - ") + status) << r.out;
    EXPECT_TRUE(r.has("end 2 0LA 00 ERROR MESSAGE kind=2 family=2 parent=0LA/VELT MENU status=2 ")) << r.out;
    EXPECT_EQ(shown[2], shown[0]) << r.out;
    EXPECT_TRUE(r.has("end 1 0LA 00 VELT MENU kind=2 family=1 parent=- status=2 ")) << r.out;
  }
}

}  // namespace
