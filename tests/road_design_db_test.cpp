// Database management, the build and the run as a designer reaches them:
// veltutil starts the 0AD subroutine DB FIXTURE (tests/fixtures/design/
// sources, added to this root alone), which selects the demonstration's
// database and application (DEM version 01, whose dictionary the fixture
// gives a file NOTE more and two input processes over it: NOTES, and
// NOTES BROKEN, whose image names a field NOTE lacks, and TEST RUN, which
// shows how it was started) and offers the database menu, BUILD PROCESS
// and RUN PROCESS as the design menu does.
// Each run's keys come from VELT_SCRIPT_IN and leave a snapshot of the
// screen at every key under VELT_TST_DIR; the scripts and the snapshots
// they must give are kept in tests/fixtures/design/ (db-*;
// RoadDesignDb.DISABLED_Record records them again when the screens change
// on purpose); typed on the terminal instead, each step waits for the
// text the screen shows when it has been taken. The runs share the root,
// in order; each ends cleanly, with no crash report and nothing in the
// system error log. Skipped without tmux.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/road_kit.h"

namespace {

using road_kit::quote;
using road_kit::read;

// The runs, in order (a key's snapshot shows the screen it found). Their
// keys come in steps, "|" between a step's keys and the text the screen
// shows before the next step is typed: a step that starts a process or
// compiles one is waited for.
const std::vector<road_kit::recorded_run> kDbRuns = {
    // The database DB1 of DEM version 01, its application DEM in phase 2
    // (DATABASES' option 1), and NOTE's directory record in it.
    {"db-places",
     "F2 1|3  Create file|F2 1|F4) ends|M-1|Input ADD|D B 1 Tab D E M Tab 0 1 Enter F4|3  Create file|F2 1|F4) ends|D "
     "B "
     "1 Enter|"
     "version 01|F2 1|Operational phase|M-1|Input ADD|D E M Tab 2 Enter F4|Databases|F4|3  Create file|F2 2|"
     "Structure date|M-1|Input ADD|D B 1 Tab D E M Tab Tab N O T E Tab 1 Tab Tab Tab 0 Enter F4|3  Create file|F4|"
     "3  Run process|F4",
     {{3, "DB1"}, {9, "DEM"}, {14, "NOTE"}}},
    // NOTE created in DB1.
    {"db-create",
     "F2 1|3  Create file|F2 3|ENTER (Return) creates|D B 1 Tab D E M Tab 0 1 Tab N O T E Enter|was created|F4|3  "
     "Create "
     "file|F4|3  Run "
     "process|F4",
     {{3, "The file was created"}}},
    // NOTES built; NOTES BROKEN (typed over NOTES: ENTER leaves the cursor
    // where it was) lists its errors, its build failed.
    {"db-build",
     "F2 2|ENTER (Return) builds|2 Tab N O T E S Enter|was built|Tab 2 Tab N O T E S Space B R O K E N Enter|Compile "
     "errors|F4|"
     "build failed|F4|3  Run process|F4",
     {{2, "The process was built"},
      {3, "Process DEM NOTES BROKEN                    Error 102080"},
      {3, "NT NOTHING"},
      {4, "The build failed"}}},
    // Nothing run without a process's name, nor in a database DATABASE
    // lacks; then NOTES run in DB1: a note added, END.
    {"db-run",
     "F2 3|ENTER (Return) runs|Enter|Name the process first|2 Tab N O T E S Tab X X X Enter|No such database|"
     "Tab Tab Tab Tab D B 1 Enter|Notes|K 0 0 1 Tab F i r s t Space n o t e Enter F4|ENTER (Return) runs|"
     "F4|3  Run process|F4",
     {{2, "Name the process first"}, {3, "No such database"}, {4, "First note"}, {5, "DATABASE: DB1"}}},
    // TEST RUN named the test process, in DB1, then DIRECT PROC2 twice:
    // each time it runs as the screen's child TEST and finds NEXT VERSION
    // as it was before the first, though it leaves 77 there.
    {"db-test",
     "F2 3|ENTER (Return) runs|2 Tab T E S T Space R U N Tab D B 1 Tab Y Enter|Named: DIRECT PROC2 (F1 2)|F1 2|Test "
     "run|F4|Named: DIRECT PROC2 (F1 2)|F1 "
     "2|Test run|"
     "F4|Named: DIRECT PROC2 (F1 2)|F4|3  Run process|F4",
     {{2, "Named: DIRECT PROC2 (F1 2) runs it"},
      {3, "Invocation code    TEST"},
      {3, "Next version       01"},
      {5, "Invocation code    TEST"},
      {5, "Next version       01"},
      {5, "DATABASE: DB1"}}},
    // NOTE created again: refused, the note kept.
    {"db-create-again",
     "F2 1|3  Create file|F2 3|ENTER (Return) creates|D B 1 Tab D E M Tab 0 1 Tab N O T E Enter|exists already|F4|3  "
     "Create "
     "file|F4|3  Run "
     "process|F4",
     {{3, "ERROR - The data file exists already; it was not created again"}}},
};

// A fixture run on the root with the settings given, its keys (unless
// null) typed in their steps: it ends 0, gives the terminal back and
// leaves no crash report and nothing in the system error log.
void db_run(const road_kit::root &r, const std::vector<std::string> &env, const char *keys) {
  road_kit::session s(r.dir());
  ASSERT_TRUE(s.start(quote(road_kit::veltutil()) + " -a=0AD -t=Subroutine '-p=DB FIXTURE'", r.env(env)));
  if (keys != nullptr) {
    ASSERT_TRUE(s.wait_for("Database fixture menu")) << s.screen();
    std::string k = keys;
    for (size_t at = 0;;) {
      const size_t bar = k.find('|', at);
      s.keys(k.substr(at, bar - at));
      if (bar == std::string::npos) break;
      const size_t next = k.find('|', bar + 1);
      const std::string wait = k.substr(bar + 1, next - bar - 1);
      ASSERT_TRUE(s.wait_for(wait)) << wait << "\n" << s.screen();
      if (next == std::string::npos) break;
      at = next + 1;
    }
  }
  EXPECT_EQ(s.exit_code(), 0) << s.screen();
  EXPECT_EQ(s.modes_after(), "icanon echo");
  EXPECT_EQ(read(r.crash_report()), "");
  EXPECT_EQ(read(r.sys_err_log()), "");
}

class RoadDesignDb : public road_kit::design_root_test {
 protected:
  RoadDesignDb() : design_root_test("sources") {}
  road_kit::run_with run() const {
    return [this](const std::vector<std::string> &env, const char *keys) { db_run(r, env, keys); };
  }
  // What the runs leave: the records that place NOTE (DB1 holds DEM
  // version 01, DEM is in phase 2 there, the directory puts NOTE of DEM in
  // DB1) and the note the run added, which the second create kept.
  void expect_left() const {
    EXPECT_NE(road_kit::exported(r, "0SA/Data", "DATABASE").find("DB1DEM01"), std::string::npos);
    EXPECT_NE(road_kit::exported(r, "0SA/Data", "DBXAP").find("DB1DEM"), std::string::npos);
    EXPECT_NE(road_kit::exported(r, "0SA/Data", "SYSDIR").find("DB1DEM  NOTE"), std::string::npos);
    EXPECT_EQ(road_kit::exported(r, "DB1/DEM/Data", "NOTE"), "K001  First note" + std::string(20, ' ') + "\n");
  }
};

TEST_F(RoadDesignDb, TheRecordedRunsGiveTheirSnapshots) {
  ASSERT_NO_FATAL_FAILURE(road_kit::play_recorded(r, fixtures(), kDbRuns, run()));
  expect_left();
}

// The same runs typed on the terminal as a designer types them.
TEST_F(RoadDesignDb, TheRunsTypedLeaveTheSameRecords) {
  for (const road_kit::recorded_run &w : kDbRuns) {
    SCOPED_TRACE(w.name);
    ASSERT_NO_FATAL_FAILURE(db_run(r, {}, w.keys));
  }
  expect_left();
}

// The demonstration's query and its report run from RUN PROCESS in DEM:
// the query, which shows nothing of its own, leaves the screen saying
// where its result is seen; the report shows its print file (its own
// statements ask for PRINT ON SCREEN), and under the system parameters a
// new installation starts with the file stays in the user's print folder
// where no spooler takes it.
TEST_F(RoadDesignDb, AQueryAndAReportRunFromTheRunScreen) {
  const std::vector<std::string> env = {"CUPS_SERVER=" + r.dir() + "/no-spooler.sock"};
  ASSERT_NO_FATAL_FAILURE(
      db_run(r, env,
             "F2 3|ENTER (Return) runs|5 Tab C U S T O M E R S Space B Y Space C I T Y Tab D E M Enter|"
             "reads through the query|F4|3  Run process|F4"));
  ASSERT_NO_FATAL_FAILURE(
      db_run(r, env,
             "F2 3|ENTER (Return) runs|3 Tab C U S T O M E R Space L I S T Tab D E M Enter|F4) done, "
             "CANCEL|F4|ENTER (Return) runs|F4|3  Run process|F4"));
  std::vector<std::string> prints;
  std::error_code ec;
  for (const auto &e : std::filesystem::recursive_directory_iterator(r.data() + "/PRINT", ec))
    if (e.is_regular_file() && e.path().extension() != ".cfg" && e.path().extension() != ".log")
      prints.push_back(read(e.path().string()));
  ASSERT_EQ(prints.size(), 1u);
  EXPECT_NE(prints[0].find("C101   Nordic Timber"), std::string::npos) << prints[0];
  EXPECT_NE(prints[0].find("       Total"), std::string::npos) << prints[0];
}

// Records the fixtures again. Run by hand:
//   build/tests/velt_road_tests --gtest_also_run_disabled_tests --gtest_filter=RoadDesignDb.DISABLED_Record
TEST_F(RoadDesignDb, DISABLED_Record) { road_kit::record_runs(r, fixtures(), kDbRuns, run()); }

}  // namespace
