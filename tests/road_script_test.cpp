// The road played from a terminal test script: veltutil on a new
// installation, its keys from VELT_SCRIPT_IN, under a test directory
// (VELT_TST_DIR) where every key the window manager receives leaves a
// snapshot of the screen. The scripts and the snapshots they must give are
// kept in tests/fixtures/road/: each was recorded once with VELT_SCRIPT_OUT
// as the user typed the keys (RoadScript.DISABLED_Record and
// DISABLED_RecordTheDemonstration record them again, when the screens
// change on purpose). Skipped without tmux: the program needs a terminal
// even when its keys come from a script.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/road_kit.h"

namespace {

using road_kit::quote;
using road_kit::read;

// A road: its script and snapshots in the fixtures, the keys the recording
// typed (tmux's names) and the screens it goes through.
struct road {
  const char *name;
  const char *keys;
  std::vector<const char *> shown;  // a text of each screen, in order
};
const road kRoads[] = {
    // Option 1, END back to the menu, option 9 ends.
    {"option-and-end", "F2 1 F4 F2 9", {"Velt Runtime", "System administration", "Velt Runtime"}},
    // Option 1, PREV IMAGE back to the menu, END ends.
    {"prev-image", "F2 1 C-p F4", {"Velt Runtime", "System administration", "Velt Runtime"}},
};

// The demonstration's customers kept through CUSTOMERS (option 1 of the
// demonstration's menu, VELT MENU's option 2), the runs in order on one
// root: customers added, the third's city first one CITY does not hold
// (300210, the cursor back on it); one read by its code and changed (shown
// again as it now is, still in change mode); one deleted once acknowledged; NEXT RECORD past the last, the last the
// demonstration ships (300670). A second run reads on after each record
// once the entry settings (SET ATTRIBS) say so, reads by the first letters of a
// name on access path 2 (SELECT KEY, Down to row 2) and shows the help of the
// field under the cursor (HELP ON ITEM); a third reads what they left. The
// keys were typed in steps, "~TEXT~" between two waiting until the screen
// shows the text ("~-TEXT~": no longer shows it).
const std::vector<road_kit::recorded_run> kDemoRuns = {
    {"demo-keep",
     "F2 2 ~Raise credit limits~ F2 1 ~CHG/KEY~ M-1 ~Input ADD~ "
     "C001 Tab 'Alice Andersen' Tab AMS Tab 1500 Tab ACTIVE Enter ~Amsterdam~ Enter ~-Alice Andersen~ "
     "C002 Tab 'Bob Berg' Tab BER Tab 2000 Tab 'ON HOLD' Enter ~Berlin~ Enter ~-Bob Berg~ "
     "C003 Tab 'Carla Costa' Tab XXX Tab 300 Tab CLOSED Enter ~does not hold this key~ LIS Enter ~Lisbon~ "
     "Enter ~-Carla Costa~ "
     "M-4 ~CHG/KEY~ C002 Enter ~Bob Berg~ Tab Tab Tab 2500 Enter ~Customer C002 changed~ "
     "M-2 ~DEL/KEY~ C003 Enter ~Press ACK DEL~ F1 M-2 ~-Carla Costa~ "
     "M-4 ~CHG/KEY~ C001 Enter ~Alice Andersen~ C-n ~Bob Berg~ M-4 ~CHG/KEY~ C112 Enter ~Alfama Azulejos~ "
     "C-n ~No more records~ F4 ~Raise credit limits~ F4 ~Velt Runtime~ F2 9",
     // (Each screen as the key it names found it.)
     {{0, "Keystroke: OPTION 2"},
      {2, "Input CHG/KEY"},
      {4, "AMS   Amsterdam"},
      {6, "BER   Berlin"},
      {8, "ERROR - Cities does not hold this key: enter another"},
      {8, "Cursor is at row 05, column 28"},
      {9, "LIS   Lisbon"},
      {12, "Credit limit   2500    "},
      {13, "Credit limit   2500.00"},
      {13, "Customer C002 changed"},
      {15, "Press ACK DEL (F1 Alt-2) to delete the record shown"},
      {16, "Input DEL/KEY"},
      {18, "Alice Andersen"},
      {19, "Bob Berg"},
      {21, "Alfama Azulejos"},
      {22, "WARNING - No more records: the last record has been read"},
      {24, "Velt Runtime"}}},
    {"demo-dialogs",
     "F2 2 ~Raise credit limits~ F2 1 ~CHG/KEY~ C111 Enter ~Kreuzberg Records~ F1 F3 ~keeps them as they were~ 1 Enter "
     "~-keeps them as they were~ ~Kreuzberg Records~ Enter ~Alfama Azulejos~ Enter ~No more records~ "
     "F3 ~takes none~ Down Enter ~-takes none~ 'Bob Berg' Enter ~Bob Berg~ M-h ~Entry level~ Enter ~-Entry level~ "
     "F4 ~Raise credit limits~ F4 ~Velt Runtime~ F2 9",
     {{4, "Read the next record after each one (auto read next)   1"},
      {5, "Kreuzberg Records"},
      {6, "Code           C112"},
      {7, "WARNING - No more records: the last record has been read"},
      {7, "Input CHG/KEY"},
      {8, "     2  CU NAME"},
      {9, "Name           Bob Berg"},
      {10, "Name           Bob Berg"},
      {11, "Field          DEM CU CODE"},
      {11, "Entry level    1"},
      {12, "Bob Berg"},
      {14, "Velt Runtime"}}},
    {"demo-again",
     "F2 2 ~Raise credit limits~ F2 1 ~CHG/KEY~ C002 Enter ~Bob Berg~ F4 ~Raise credit limits~ F4 ~Velt Runtime~ F2 9",
     {{2, "Input CHG/KEY"}, {3, "Credit limit   2500.00"}, {3, "Status         ON HOLD"}, {5, "Velt Runtime"}}},
};

// The SCAN key on the demonstration's screen: a customer added, the city
// given through the scan (the file asked: the cities or the customers of
// the screen's SCAN statement; the key values asked; Berlin marked with
// TAB and X), ENTER shows the city's name and the next ENTER adds it;
// then, in key entry, the customer read through a scan of the code (the
// customers themselves, the primary file: no key values asked).
const std::vector<road_kit::recorded_run> kScanRuns = {
    {"demo-scan",
     "F2 2 ~Raise credit limits~ F2 1 ~CHG/KEY~ M-1 ~Input ADD~ C001 Tab 'Alice Andersen' Tab M-f ~ends the scan~ "
     "Enter "
     "~starts the scan at~ Enter "
     "~Up/Down, ENTER~ Tab X Enter ~-Up/Down, ENTER~ Enter ~Berlin~ Enter ~-Alice Andersen~ "
     "M-4 ~CHG/KEY~ M-f ~ends the scan~ Enter ~Up/Down, ENTER~ X Enter ~Alice Andersen~ F4 ~Raise credit limits~ F4 "
     "~Velt "
     "Runtime~ F2 9",
     // (Each screen as the key it names found it.)
     {{4, "     1  Cities"},
      {4, "     2  Customers"},
      {5, "Key        DEM CT CODE"},
      {6, "  AMS      Amsterdam"},
      {6, "X BER      Berlin"},
      {7, "City           BER    "},
      {8, "City           BER   Berlin"},
      {12, "X C001     Alice Andersen                 BER"},
      {13, "Name           Alice Andersen"},
      {13, "Input CHG"}}},
};

// The administration road: SYSTEM ADMINISTRATION (VELT MENU's option 1),
// PROFILES adds the profile ADMIN with every class of the first hundred
// allowed; USERS adds the user ADM, whose profile a look-up refuses while
// it names none on file (the cursor back on it) and takes once it names
// ADMIN; END back through the menus and LOGOUT.
const std::vector<road_kit::recorded_run> kAdminRuns = {
    {"admin-road",
     "F2 1 ~1  Users~ F2 2 ~CHG/KEY~ M-1 ~Input ADD~ ADMIN Tab Tab 0 Tab "
     "11111111111111111111111111111111111111111111111111 Tab 11111111111111111111111111111111111111111111111111 "
     "Enter ~-ADMIN~ F4 ~1  Users~ F2 1 ~CHG/KEY~ M-1 ~Input ADD~ ADM Tab adm Tab NOSUCH Enter "
     "~Profiles does not hold this key~ C-d C-d C-d C-d C-d C-d ADMIN Enter ~-ADMIN~ F4 ~1  Users~ F4 ~Velt Runtime~ "
     "F2 9",
     // (Each screen as the key it names found it.)
     {{1, "7  Forms"},
      {3, "Profile             ADMIN"},
      {3, "First class shown   0"},
      {7, "Security profile    NOSUCH"},
      {8, "ERROR - Profiles does not hold this key: enter another"},
      {8, "Cursor is at row 06, column 27"},
      {8, "Security profile    ADMIN"},
      {9, "Password            none"},
      {11, "Velt Runtime"}}},
};

std::string fixture(const road &w, const char *what) {
  return road_kit::source_dir() + "/tests/fixtures/road/" + w.name + "." + what;
}

class RoadScript : public ::testing::Test {
 protected:
  road_kit::root r;
  void SetUp() override {
    if (!road_kit::have_tmux()) GTEST_SKIP() << "tmux is not installed";
    ASSERT_TRUE(r.ok()) << r.log();
    ASSERT_EQ(road_kit::installation_run(r), 0);
    EXPECT_EQ(read(r.sys_err_log()), "");
  }
  // veltutil with the settings given, the keys typed once the menu shows
  // (all at once: each is read once the screen before it stands).
  void run_veltutil(const std::vector<std::string> &env, const char *keys) const {
    road_kit::expect_clean_run(r, quote(road_kit::veltutil()), env, "Velt Runtime", keys);
  }
  // veltutil with the settings given, the keys typed in their steps (a
  // demonstration run's); it ends as expect_clean_run checks.
  void run_in_steps(const std::vector<std::string> &env, const char *keys) const {
    road_kit::run_in_steps(r, quote(road_kit::veltutil()), env, "Velt Runtime", keys);
  }
  // run_in_steps as the road kit runs it, and the fixtures' folder.
  road_kit::run_with run() const {
    return [this](const std::vector<std::string> &env, const char *keys) { run_in_steps(env, keys); };
  }
  static std::string fixtures() { return road_kit::source_dir() + "/tests/fixtures/road"; }
};

TEST_F(RoadScript, TheRecordedRoadsGiveTheirSnapshots) {
  for (const road &w : kRoads) {
    SCOPED_TRACE(w.name);
    const std::string tst = r.dir() + "/" + w.name;
    ASSERT_NO_FATAL_FAILURE(run_veltutil({"VELT_SCRIPT_IN=" + fixture(w, "script"), "VELT_TST_DIR=" + tst}, nullptr));
    const std::string want = read(fixture(w, "snapshot")), got = read(tst + "/actual/snapshot");
    ASSERT_FALSE(want.empty()) << fixture(w, "snapshot");
    EXPECT_EQ(got, want);
    // What they show, in order: the menu, the stub, the menu.
    const std::vector<std::string> screens = road_kit::snapshots(got);
    ASSERT_EQ(screens.size(), w.shown.size()) << got;
    for (size_t i = 0; i < screens.size(); ++i) EXPECT_NE(screens[i].find(w.shown[i]), std::string::npos) << i;
    EXPECT_NE(screens[0].find("Currently executing: VELT MENU"), std::string::npos) << screens[0];
  }
}

// Records the fixtures again: the keys typed under tmux with
// VELT_SCRIPT_OUT, the snapshots under VELT_TST_DIR. Run by hand:
//   build/tests/velt_road_tests --gtest_also_run_disabled_tests --gtest_filter=RoadScript.DISABLED_Record
TEST_F(RoadScript, DISABLED_Record) {
  for (const road &w : kRoads) {
    SCOPED_TRACE(w.name);
    const std::string tst = r.dir() + "/" + w.name, script = r.dir() + "/" + w.name + ".script";
    ASSERT_NO_FATAL_FAILURE(run_veltutil({"VELT_SCRIPT_OUT=" + script, "VELT_TST_DIR=" + tst}, w.keys));
    std::ofstream(fixture(w, "script")) << read(script) << "\n";
    std::ofstream(fixture(w, "snapshot")) << read(tst + "/expect/snapshot");
  }
}

// The demonstration's runs from their scripts.
TEST_F(RoadScript, TheDemonstrationsRecordedRunsGiveTheirSnapshots) {
  ASSERT_NO_FATAL_FAILURE(road_kit::play_recorded(r, fixtures(), kDemoRuns, run()));
}

// Records the demonstration's fixtures again. Run by hand:
//   build/tests/velt_road_tests --gtest_also_run_disabled_tests
//   --gtest_filter=RoadScript.DISABLED_RecordTheDemonstration
TEST_F(RoadScript, DISABLED_RecordTheDemonstration) { road_kit::record_runs(r, fixtures(), kDemoRuns, run()); }

// The scan's road from its script.
TEST_F(RoadScript, TheScansRecordedRunGivesItsSnapshots) {
  ASSERT_NO_FATAL_FAILURE(road_kit::play_recorded(r, fixtures(), kScanRuns, run()));
}

// Records the scan's fixtures again. Run by hand:
//   build/tests/velt_road_tests --gtest_also_run_disabled_tests
//   --gtest_filter=RoadScript.DISABLED_RecordTheScan
TEST_F(RoadScript, DISABLED_RecordTheScan) { road_kit::record_runs(r, fixtures(), kScanRuns, run()); }

// The administration road from its script.
TEST_F(RoadScript, TheAdministrationsRecordedRoadGivesItsSnapshots) {
  ASSERT_NO_FATAL_FAILURE(road_kit::play_recorded(r, fixtures(), kAdminRuns, run()));
}

// Records the administration road's fixtures again. Run by hand:
//   build/tests/velt_road_tests --gtest_also_run_disabled_tests
//   --gtest_filter=RoadScript.DISABLED_RecordTheAdministration
TEST_F(RoadScript, DISABLED_RecordTheAdministration) { road_kit::record_runs(r, fixtures(), kAdminRuns, run()); }

}  // namespace
