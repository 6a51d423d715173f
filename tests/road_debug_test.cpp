// The debugger as a designer meets it: veltutil starts the 0AD input
// process DBG FIXTURE (tests/fixtures/debug/sources/0AD, added to the
// system applications' sources of this root alone) with VELT_DB_TRAPS
// set, so that its TRAP stops it in the debugger. Each run's keys come
// from VELT_SCRIPT_IN, and under VELT_TST_DIR every key the window manager
// receives leaves a snapshot of the screen; the scripts and the snapshots
// they must give are kept in tests/fixtures/debug/ (RoadDebug.DISABLED_Record
// records them again when the screens change on purpose). Skipped without
// tmux: the program needs a terminal even when its keys come from a script.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/road_kit.h"

namespace {

using road_kit::quote;
using road_kit::read;

const char kDebugLegend[] = "0 Run  1 Step  2 To RETURN  3 To end  ENTER Over  SELECT Break  ADD Jump";

// The runs, in order.
const std::vector<road_kit::recorded_run> kDebugRuns = {
    // The TRAP's stop with its legend, the cursor on its line; OPTION 1
    // steps to the SET, ENTER steps to the GOSUB, ENTER there runs the
    // subroutine and stops at the COPY, OPTION 0 runs on: the image shows
    // the loop's 3, the subroutine's 2, their sum and the copied
    // statement's 7; END ends.
    {"steps",
     "F2 1 Enter Enter F2 0 F4",
     {{0, kDebugLegend},
      {0, "Cursor is at row 01"},
      {0, "INP Start of Process"},
      {1, "Cursor is at row 02"},
      {2, "Cursor is at row 03"},
      {3, "Cursor is at row 04"},
      {4, "Loop        3"},
      {4, "Subroutine  2"},
      {4, "Sum         5"},
      {4, "Copied      7"}}},
    // SELECT on the last statement (the cursor moved there: no screen of
    // its own) sets a breakpoint: OPTION 0 stops there, after the loop and
    // the subroutine, and OPTION 0 again runs on to the image.
    {"breakpoint",
     "Down Down Down Down Down Down Down Down Down Down Down Down F3 F2 0 F2 0 F4",
     {{0, "Cursor is at row 13"}, {2, "Cursor is at row 13"}, {3, "Sum         5"}}},
    // DIRECT PROC1 runs STACK (EDIT) on the debugger's screen: the chain
    // from the stopped process (its application, name, type and level);
    // ENTER goes back to the stop screen.
    {"stack", "F1 1 Enter F2 0 F4", {{1, "Process chain"}, {1, "0AD DBG FIXTURE                    2  1"}}},
    // DELETE runs WATCH FIELD on the debugger's screen: the watch typed
    // there (0LA's CI, occurrence 1) is added on ENTER; OPTION 0 runs on
    // until the loop's CALC changes CI, where WATCH TRIGGER names the
    // field, and any key shows the stop after that CALC; each of the
    // loop's three turns stops so, then the image shows in the fixture's
    // own mode (none: WATCH FIELD's add mode stayed its own) and END ends.
    {"watch",
     "M-2 0LA Tab CI Tab 1 Enter F2 0 Enter F2 0 Enter F2 0 Enter F2 0 F4",
     {{1, "New watch: 0LA CI                     1"},
      {3, "Currently executing: WATCH TRIGGER"},
      {3, "The field 0LA CI                     occurrence 1   has changed."},
      {4, "Cursor is at row 07"},
      {9, "Loop        3"},
      {9, "Input          \n"}}},
    // CANCEL at the TRAP ends the process.
    {"cancel", "F1 F4", {{0, kDebugLegend}}},
    // CANCEL at the stop a watch makes (after WATCH TRIGGER) ends the
    // process as at the TRAP: no further stop and no image.
    {"watch-cancel",
     "M-2 0LA Tab CI Tab 1 Enter F2 0 Enter F1",
     {{3, "Currently executing: WATCH TRIGGER"}, {4, "Cursor is at row 07"}}},
};

// The runs of DBG FIXERR, whose RETURN fails: the error stop, the error's
// text centred above the second row's help and the failing line current.
const std::vector<road_kit::recorded_run> kErrorRuns = {
    // OPTION 0 and ENTER do nothing there; ADD on the last CALC goes on
    // there, shown again with the legend; OPTION 0 runs on: the image shows
    // GI 4 and HI 9.
    {"error-add",
     "F2 0 Enter Down M-1 F2 0 F4",
     {{0, "ERROR - RETURN without a GOSUB"},
      {0, "ADD goes on at the statement under the cursor, CANCEL ends the process"},
      {0, "Cursor is at row 02"},
      {1, "ERROR - RETURN without a GOSUB"},
      {2, "Cursor is at row 03"},
      {3, kDebugLegend},
      {4, "Before      4"},
      {4, "After       9"}}},
    // CANCEL ends the process.
    {"error-cancel", "F1 F4", {{0, "ERROR - RETURN without a GOSUB"}}},
};

class RoadDebug : public ::testing::Test {
 protected:
  road_kit::root r{true, road_kit::source_dir() + "/tests/fixtures/debug/sources"};
  void SetUp() override {
    if (!road_kit::have_tmux()) GTEST_SKIP() << "tmux is not installed";
    ASSERT_TRUE(r.ok()) << r.log();
    ASSERT_EQ(road_kit::installation_run(r), 0);
    EXPECT_EQ(read(r.sys_err_log()), "");
  }
  static std::string fixtures() { return road_kit::source_dir() + "/tests/fixtures/debug"; }
  // The fixture process started with the debugger's traps on, the keys
  // typed once the debugger shows.
  road_kit::run_with run(const std::string &name = "DBG FIXTURE") const {
    return [this, name](std::vector<std::string> env, const char *keys) {
      env.push_back("VELT_DB_TRAPS=1");
      road_kit::expect_clean_run(r, quote(road_kit::veltutil()) + " -a=0AD -t=Input '-p=" + name + "'", env,
                                 name.c_str(), keys);
    };
  }
};

TEST_F(RoadDebug, TheRecordedRunsGiveTheirSnapshots) {
  ASSERT_NO_FATAL_FAILURE(road_kit::play_recorded(r, fixtures(), kDebugRuns, run()));
  ASSERT_NO_FATAL_FAILURE(road_kit::play_recorded(r, fixtures(), kErrorRuns, run("DBG FIXERR")));
}

// On the terminal the stop screen's work area shows what the window
// manager's screen holds (the recorded run's first screen): the rules of
// the debugger's windows, which run under their first rows, and the rule
// above the status lines leave the blanks of those rows blank.
TEST_F(RoadDebug, TheTerminalShowsTheBlanksOfTheWindowsFirstRows) {
  const std::vector<std::string> shots = road_kit::snapshots(read(fixtures() + "/steps.snapshot"));
  ASSERT_FALSE(shots.empty());
  std::istringstream want_rows(shots[0]);
  std::vector<std::string> want;
  for (std::string l; std::getline(want_rows, l);) want.push_back(l.substr(0, l.find_last_not_of(' ') + 1));
  ASSERT_GE(want.size(), 4u + 21u);
  road_kit::session s(r.dir());
  ASSERT_TRUE(s.start(quote(road_kit::veltutil()) + " -a=0AD -t=Input '-p=DBG FIXTURE'", r.env({"VELT_DB_TRAPS=1"})));
  ASSERT_TRUE(s.wait_for(kDebugLegend)) << s.screen();
  for (int row = 1; row <= 21; ++row) EXPECT_EQ(s.row(row), want[3 + static_cast<size_t>(row)]) << "row " << row;
  s.keys("F1 F4");
  EXPECT_EQ(s.exit_code(), 0) << s.screen();
}

// Records the fixtures again: the keys typed under tmux with
// VELT_SCRIPT_OUT, the snapshots under VELT_TST_DIR. Run by hand:
//   build/tests/velt_road_tests --gtest_also_run_disabled_tests --gtest_filter=RoadDebug.DISABLED_Record
TEST_F(RoadDebug, DISABLED_Record) {
  road_kit::record_runs(r, fixtures(), kDebugRuns, run());
  road_kit::record_runs(r, fixtures(), kErrorRuns, run("DBG FIXERR"));
}

}  // namespace
