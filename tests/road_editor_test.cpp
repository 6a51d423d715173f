// The statement editor as a designer runs it: veltutil starts the 0AD
// subroutine SE FIXTURE (tests/fixtures/editor/0AD, added to the system
// applications' sources of this root alone), which fills DRLEPASS with a
// request for its own group of event point 2 (22 comment lines) and CALLs
// SE_EDIT. Each run's keys come from VELT_SCRIPT_IN, and under VELT_TST_DIR
// every key the window manager receives leaves a snapshot of the screen;
// the scripts and the snapshots they must give are kept in
// tests/fixtures/editor/ (RoadEditor.DISABLED_Record records them again
// when the screens change on purpose). The runs share the root, in order:
// a run after a CANCEL or an END shows what was stored. Skipped without
// tmux: the program needs a terminal even when its keys come from a script.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/road_kit.h"

namespace {

using road_kit::quote;
using road_kit::read;

// A screen row as a snapshot holds it: 80 columns, a line of its own.
std::string row(const std::string &text) { return "\n" + text + std::string(80 - text.size(), ' ') + "\n"; }
std::string line(int n, const char *audit = "") {
  const std::string t = "      *        LINE " + std::to_string(n);
  return row(*audit != 0 ? t + std::string(53 - t.size(), ' ') + audit : t);
}
const char kAdded[] = "Added prior to version 2.0";

// The runs, in order.
const std::vector<road_kit::recorded_run> kRuns = {
    // The first display: the context line, the first 18 lines; NEXT
    // SCREEN, PREVIOUS SCREEN, SCROLL LAST (GO DOWN) with [END] on the
    // last row, SCROLL UP there changing nothing, END.
    {"first-and-paging",
     "C-f C-b F1 Down M-s Up F4",
     {{0, row("SE FIXTURE                                      SUBROUTINE  (Set Default Values)")},
      {0, line(1)},
      {0, line(18) + row("").substr(1)},
      {1, row("SE FIXTURE                                      SUBROUTINE  (Set Default Values)") + line(5).substr(1)},
      {2, line(1)},
      {3, line(6)},
      {4, line(22) + row("[END]").substr(1)},
      {4, line(6)}}},
    // OPTION 98 offers the audit menu, OPTION 1 shows the lines added
    // beside them, up to column 79; SCROLL DOWN keeps the display, OPTION 7
    // (nothing here: a beep) ends it.
    {"audit",
     "F2 F2 9 8 F2 1 M-s Down F2 7 F4",
     {{1, "VIEW AUDIT INFO"},
      {1, line(1)},
      {2, line(1, kAdded)},
      {2, line(18, kAdded)},
      {3, line(1, kAdded)},
      {4, line(1)}}},
    // DELETE MODE on line 3, RETURN on line 5 asks to confirm; CANCEL there
    // deletes nothing and puts the cursor back on line 3. OPTION 2 there,
    // RETURN on line 4, RETURN on line 7 moves 3..4 before 7; END stores
    // the new order.
    {"range",
     "Down Down M-2 Down Down Enter F1 F4 F2 2 Down Enter Down Down Down Enter F4",
     {{1, "Delete Through What?"},
      {2, "RETURN To Execute Delete"},
      {3, line(5) + line(6).substr(1)},
      {3, "2) Move     3) Copy"},
      {4, "Move Through What?"},
      {5, "Move To Where?"},
      {6,
       line(2) + line(5).substr(1) + line(6).substr(1) + line(3).substr(1) + line(4).substr(1) + line(7).substr(1)}}},
    // The next run shows the order stored; moving 5..6 back before 7 and
    // END store the lines as they were (Up moves the cursor on the lines,
    // which are not fields).
    {"after-range",
     "Down Down Down Up F2 2 Down Enter Down Down Down Enter F4",
     {{0, line(2) + line(5).substr(1) + line(6).substr(1) + line(3).substr(1)},
      {3,
       line(2) + line(3).substr(1) + line(4).substr(1) + line(5).substr(1) + line(6).substr(1) + line(7).substr(1)}}},
    // OPTION 4 looks for "LINE 2": LINE 2 on row 3, then LINE 20, brought
    // up as low as the end allows with "[END]" below LINE 22. CANCEL; OPTION
    // 5 offers the same text to replace by "ROW": ENTER replaces LINE 20's,
    // OPTION 8 leaves LINE 21's, OPTION 9 takes LINE 22's, and the last
    // occurrence waits for CANCEL. CANCEL of the editor stores nothing.
    {"search-replace",
     "F2 4 L I N E Space 2 Enter Enter F1 F4 F2 5 Tab R O W Enter Enter F2 8 F2 9 F1 F4 F1 F4",
     {{1, row(" RETURN To Begin / Continue Search      Cancel (Cancel Search)    6)Upper/Lower ")},
      {1, "Search For LINE 2"},
      {2, line(2)},
      {3, line(20) + line(21).substr(1) + line(22).substr(1) + row("[END]").substr(1)},
      {5, " OLD = LINE 2                            NEW = ROW"},
      {6, row(" RETURN To Perform Replacement               8)Skip Replacement                 ")},
      {7, line(21)},
      {9, row("      *        ROW0") + line(21).substr(1) + row("      *        ROW2").substr(1)},
      {9, "Last Occurrence of String Already on Screen"}}},
    // OPTION 10 clears the lines; CANCEL (GO END) leaves the stored group.
    {"cancel", "F2 F2 1 0 F1 F4", {{0, line(1)}, {1, row("[END]")}}},
    {"after-cancel", "F4", {{0, line(1)}, {0, line(18)}}},
    // OPTION 10, END: the group is stored empty.
    {"end-saves", "F2 F2 1 0 F4", {{0, line(1)}, {1, row("[END]")}}},
    {"after-end",
     "F4",
     {{0, row("SE FIXTURE                                      SUBROUTINE  (Set Default Values)") +
              row("[END]").substr(1)}}},
};

class RoadEditor : public ::testing::Test {
 protected:
  // The fixture subroutine the runs start.
  virtual const char *process() const { return "SE FIXTURE"; }
  road_kit::root r{true, road_kit::source_dir() + "/tests/fixtures/editor/sources"};
  void SetUp() override {
    if (!road_kit::have_tmux()) GTEST_SKIP() << "tmux is not installed";
    ASSERT_TRUE(r.ok()) << r.log();
    ASSERT_EQ(road_kit::installation_run(r), 0);
    EXPECT_EQ(read(r.sys_err_log()), "");
  }
  // The fixture folder of the runs.
  static std::string fixtures() { return road_kit::source_dir() + "/tests/fixtures/editor"; }
  // run_fixture as the road kit runs it.
  road_kit::run_with run() const {
    return [this](const std::vector<std::string> &env, const char *keys) { run_fixture(env, keys); };
  }
  // SE FIXTURE started as a designer starts it, with the settings given,
  // the keys typed once the editor shows.
  void run_fixture(const std::vector<std::string> &env, const char *keys) const {
    road_kit::expect_clean_run(
        r, quote(road_kit::veltutil()) + " -a=0AD -t=Subroutine " + quote(std::string("-p=") + process()), env,
        "(Set Default Values)", keys);
  }
};

TEST_F(RoadEditor, TheRecordedRunsGiveTheirSnapshots) {
  ASSERT_NO_FATAL_FAILURE(road_kit::play_recorded(r, fixtures(), kRuns, run()));
}

// Records the fixtures again: the keys typed under tmux with
// VELT_SCRIPT_OUT, the snapshots under VELT_TST_DIR. Run by hand:
//   build/tests/velt_road_tests --gtest_also_run_disabled_tests --gtest_filter=RoadEditor.DISABLED_Record
TEST_F(RoadEditor, DISABLED_Record) { road_kit::record_runs(r, fixtures(), kRuns, run()); }

// SE SCAN EDIT's group (started by SE SCAN FIXTURE, which names 0AD the
// application being designed): a SCAN of 0AD's FIELD file and "SET 0AD
// FLD NAME = X". SCAN on the SET's field in change mode runs 0LA's SCAN:
// SCAN KEY VALUE asks where the list starts (ENTER: at the first field),
// SCAN LIST shows 0AD's fields under the key's heading, the second one
// marked comes back into the line, ENTER accepts the line (change mode
// ends) and END stores it; the next run shows it stored.
const char kScanned[] = "      SET      0AD BITMAP KEY 0               =      X";
const std::vector<road_kit::recorded_run> kScanRuns = {
    {"scan-field",
     "M-4 Down Right Right Right Right Right Right Right Right Right Right Right Right Right Right Right Right Right "
     "Right Right M-f Enter Down X Enter Enter F4",
     {{1, row("      SET      0AD FLD NAME                   =      X")},
      {2, "Key        0AD FLD NAME"},
      {3, row("  FLD NAME")},
      {3, row("X BITMAP KEY 0")},
      {4, row(kScanned)},
      {5, row(kScanned) + row("[END]").substr(1)},
      {5, "1) Toolbox"}}},
    {"after-scan",
     "F4",
     {{0, row("      SCAN     0AD FLD BASE                   =  0AD FLD NAME") + row(kScanned).substr(1)}}},
};

class RoadEditorScan : public RoadEditor {
 protected:
  const char *process() const override { return "SE SCAN FIXTURE"; }
};

TEST_F(RoadEditorScan, TheRecordedRunsGiveTheirSnapshots) {
  ASSERT_NO_FATAL_FAILURE(road_kit::play_recorded(r, fixtures(), kScanRuns, run()));
}

// Records the scan's fixtures again, as RoadEditor.DISABLED_Record does.
TEST_F(RoadEditorScan, DISABLED_Record) { road_kit::record_runs(r, fixtures(), kScanRuns, run()); }

// ---- External copy ----
// SE XCOPY EDIT's group of event point 2 (LINE 1 to 3; started by SE XCOPY
// FIXTURE, which names 0AD the application being designed). OPTION 6 runs
// this root's DRL EDITOR (XCOPY), whose image shows the request it found
// in DRLEPASS: RETURN there chooses the group of event point 3 (SOURCE 1
// to 5), whose source editor marks SOURCE 2 to 3; RETURN below the last
// line appends them, and END stores them. The next run shows them stored;
// the last leaves the chooser with CANCEL, which changes nothing.
std::string source(int n) { return row("      *        SOURCE " + std::to_string(n)); }
const std::string kCopied = line(3) + source(2).substr(1) + source(3).substr(1) + row("[END]").substr(1);
const std::vector<road_kit::recorded_run> kXcopyRuns = {
    {"xcopy",
     "F2 6 Enter Down Enter Down Enter Down Down Down Enter F4",
     {{1, row("  Owner       SE XCOPY EDIT                  6")},
      {1, row("  Event point 2   Error 0")},
      {2,
       row("SE XCOPY EDIT                                        SUBROUTINE  (Post PCF Read)") + source(1).substr(1)},
      {2, row(" Start XCopy Where?       RETURN (Current Line)               4)Search          ")},
      {3, row(" End XCopy Where?         RETURN (Current Line)               4)Search          ")},
      {4, row("SE XCOPY EDIT                                   SUBROUTINE  (Set Default Values)") + line(1).substr(1)},
      {4, line(3) + row("[END]").substr(1)},
      {4, row(" XCopy To Where?          RETURN (Current Line)               4)Search          ")},
      {5, kCopied},
      {5, "1) Toolbox"}}},
    {"after-xcopy", "F4", {{0, kCopied}}},
    {"xcopy-left", "F2 6 F1 F4 F4", {{1, row("  Event point 2   Error 0")}, {2, kCopied}, {2, "6) XCopy"}}},
};

class RoadEditorXcopy : public RoadEditor {
 protected:
  const char *process() const override { return "SE XCOPY FIXTURE"; }
};

TEST_F(RoadEditorXcopy, TheRecordedRunsGiveTheirSnapshots) {
  ASSERT_NO_FATAL_FAILURE(road_kit::play_recorded(r, fixtures(), kXcopyRuns, run()));
}

// Records the external copy's fixtures again, as RoadEditor.DISABLED_Record
// does.
TEST_F(RoadEditorXcopy, DISABLED_Record) { road_kit::record_runs(r, fixtures(), kXcopyRuns, run()); }

// SE BROWSE EDIT's group (started by SE BROWSE FIXTURE, which names 0AD the
// application being designed) under the runtime's probe, its keys on the
// headless terminal: OPTION 94 on "SUBR 0AD SE FIXTURE" and on the field of
// "SET 0AD EP OWNER NAME = X" runs the fixture's DRL EDITOR (BROWSE), a
// subroutine of 0AD run by the editor's caller, which leaves the request it
// found in DRLEPASS in ENTRY from byte 4: the probe shows that record at the
// browse's end, its bytes outside printable ASCII as \xNN.
TEST(RoadEditorBrowse, TheBrowseProcessFindsTheRequestInDrlepass) {
  road_kit::root r{true, road_kit::source_dir() + "/tests/fixtures/editor/sources"};
  ASSERT_TRUE(r.ok()) << r.log();
  const auto probe = [&](const std::string &keys) {
    return road_kit::run({road_kit::runprobe(), "-a=0AD", "-t=Subroutine", "-p=SE BROWSE FIXTURE"},
                         r.env({"VELT_RUNPROBE_KEYS=" + keys, "VELT_RUNPROBE_ENTRY= "}), r.dir());
  };
  ASSERT_EQ(road_kit::run({road_kit::runprobe()}, r.env(), r.dir()).code, 0);  // the installation run
  const road_kit::run_out o = probe("2.1=:94,3.20=:94,CANCEL");
  ASSERT_EQ(o.code, 0) << o.out << o.err;
  EXPECT_EQ(o.out.find("syserr"), std::string::npos) << o.out;
  // Each end of the browse, and the ENTRY record after it.
  std::vector<std::string> found;
  const std::string end = "end 6 0AD 00 DRL EDITOR (BROWSE) kind=0 ";
  for (size_t at = o.out.find(end); at != std::string::npos; at = o.out.find(end, at + 1)) {
    EXPECT_NE(o.out.find("parent=0AD/SE BROWSE EDIT ", at), std::string::npos);
    const size_t entry = o.out.find("\nentry ", at);
    ASSERT_NE(entry, std::string::npos) << o.out;
    found.push_back(o.out.substr(entry + 7, o.out.find('\n', entry + 1) - entry - 7));
  }
  // ENTRY's record as the probe writes it: its own 4 bytes (blank), then
  // the request: application and version, owner name, owner type, the byte
  // after it, 3 bytes kept (the caller's blanks), the group-key words with
  // 2 bytes kept between, the event point, the changed, memory-file and
  // error bytes, the cursor sequence, the start message.
  const std::string z2 = "\\x00\\x00", z4 = z2 + z2;
  const std::string want[] = {
      // SUBR: a subroutine process of 0AD.
      "    0AD00SE FIXTURE" + std::string(20, ' ') + "\\x06\\x00   " + z4 + z2 + "  " + z4 + z4 + z4 + z4,
      // A field of DRLEPASS: the file and the field's place in it.
      "    0AD00DRLEPASS" + std::string(22, ' ') + "\\xFF\\x00FLD" + z4 + z2 + "  " + z4 + z4 + "\\x04\\x00" + z2 + z4,
  };
  ASSERT_EQ(found.size(), std::size(want)) << o.out;
  for (size_t i = 0; i < found.size(); ++i) EXPECT_EQ(found[i], want[i]);
  EXPECT_EQ(read(r.sys_err_log()), "");
}

// OPTION 94 on SE BROWSE EDIT's line naming nothing runs the chooser DRL
// EDITOR (XCOPY) (an input process of 0AD run by the editor's caller);
// RETURN there chooses the group of event point 3, edited in a nested
// editor until its CANCEL; the outer editor shows its own lines again.
TEST(RoadEditorBrowse, ALineNamingNothingEditsTheChosenGroup) {
  road_kit::root r{true, road_kit::source_dir() + "/tests/fixtures/editor/sources"};
  ASSERT_TRUE(r.ok()) << r.log();
  ASSERT_EQ(road_kit::run({road_kit::runprobe()}, r.env(), r.dir()).code, 0);  // the installation run
  const road_kit::run_out o =
      road_kit::run({road_kit::runprobe(), "-a=0AD", "-t=Subroutine", "-p=SE BROWSE FIXTURE"},
                    r.env({"VELT_RUNPROBE_KEYS=4.1=:94,ENTER,CANCEL,CANCEL", "VELT_RUNPROBE_SCREEN=1"}), r.dir());
  ASSERT_EQ(o.code, 0) << o.out << o.err;
  EXPECT_EQ(o.out.find("syserr"), std::string::npos) << o.out;
  const size_t chooser = o.out.find("\nstart 2 0AD 00 DRL EDITOR (XCOPY) kind=0 family=1 parent=0AD/SE BROWSE EDIT ");
  ASSERT_NE(chooser, std::string::npos) << o.out;
  // The shows after the chooser's: the nested editor's, then the outer's.
  const size_t nested = o.out.find("\nrow 2       *        CHOSEN\n", chooser);
  EXPECT_NE(nested, std::string::npos) << o.out;
  const size_t outer = o.out.find("\nrow 4       *        NOTHING TO BROWSE\n", nested);
  EXPECT_NE(outer, std::string::npos) << o.out;
  EXPECT_EQ(o.out.find("\nrow 2       *        CHOSEN\n", outer), std::string::npos) << o.out;
  EXPECT_EQ(read(r.sys_err_log()), "");
}

}  // namespace
