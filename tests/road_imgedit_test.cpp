// The image editor as a designer runs it: veltutil starts the 0AD
// subroutine IE FIXTURE (tests/fixtures/imgedit/sources/0AD, added to the
// system applications' sources of this root alone), which names 0AD the
// application being designed and runs IE FIXTURE EDIT: it loads image 1
// of IE FIXTURE's own first frame (two rows of text, 5 rows of 40
// columns) with IE_INIT and calls IE_EDIT until the editor ends, handing
// each command back. Each run's keys come from VELT_SCRIPT_IN, and under
// VELT_TST_DIR every key the window manager receives leaves a snapshot of
// the screen; the scripts and the snapshots they must give are kept in
// tests/fixtures/imgedit/ (RoadImageEditor.DISABLED_Record records them
// again when the screens change on purpose). The runs share the root, in
// order: a run after a CANCEL or an END shows what was stored. A key's
// snapshot shows the screen it found, before it acted. Skipped
// without tmux.
#include <gtest/gtest.h>

#include <fstream>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "tests/road_kit.h"

namespace {

using road_kit::quote;
using road_kit::read;

// A screen row as a snapshot holds it: 80 columns, a line of its own.
std::string screen_row(const std::string &text) { return "\n" + text + std::string(80 - text.size(), ' ') + "\n"; }
// Screen rows one under the other.
std::string screen_rows(std::initializer_list<std::string> texts) {
  std::string out = "\n";
  for (const std::string &t : texts) out += screen_row(t).substr(1);
  return out;
}

// The runs, in order.
const std::vector<road_kit::recorded_run> kImageRuns = {
    // The first display: the image's rows, and under them what the editor
    // edits and the keys of its commands; CANCEL (GO END) leaves it.
    {"first-and-cancel",
     "F1 F4",
     {{0, screen_row("IE FIXTURE IMAGE")},
      {0, screen_row("NAME:")},
      {0, screen_rows({"Image 1 of frame 1 (class 1) of IE FIXTURE EDIT",
                       "Alt-1 item  Alt-4 change  F2 F2 1 3 look  F2 F2 1 4 box  F4 save  F1 F4 leave"})}}},
    // Text typed on the image's second row (ENTER goes there); END saves
    // the image.
    {"typed-and-end", "Enter H i F4", {{0, screen_row("NAME:")}, {1, screen_row("Hi")}}},
    // ADD MODE on a free cell of row 4 asks IE FIXTURE for an item, which
    // hands back IMG CURSORS of one row and 8 columns; END saves it.
    {"item-and-end", "Enter Enter Enter M-1 F4", {{3, screen_row("Hi")}}},
    // The next run shows what END stored; CANCEL.
    {"after-end", "F1 F4", {{0, screen_row("IE FIXTURE IMAGE") + screen_row("Hi").substr(1)}}},
    // OPTION 6 on row 2 deletes it: NAME: comes up to row 2 (the screen
    // the next key finds); CANCEL keeps the stored image.
    {"row-deleted", "Enter F2 6 F1 F4", {{2, screen_rows({"IE FIXTURE IMAGE", "NAME:"})}}},
    // OPTION 7 on row 2 inserts a blank row there (the last row is free:
    // the item went to row 4); END saves it.
    {"row-inserted",
     "Enter F2 7 F4",
     {{0, screen_rows({"Hi", "NAME:"})}, {2, screen_rows({"IE FIXTURE IMAGE", "", "Hi", "NAME:"})}}},
    // OPTION 8 marks rows 1 and 2 with ENTER and moves them to target row
    // 4: Hi, NAME: and the item's row come up; CANCEL.
    {"block-moved",
     "F2 8 Down Enter Down Down Enter F1 F4",
     {{0, screen_rows({"IE FIXTURE IMAGE", "", "Hi"})}, {3, screen_rows({"Hi", "NAME:", "", "IE FIXTURE IMAGE"})}}},
    // On NAME:'s third column OPTION 2 deletes the M, OPTION 1 inserts a
    // blank there; CANCEL.
    {"chars-moved",
     "Enter Enter Enter Right Right F2 2 F2 1 F1 F4",
     {{4, screen_row("NAE:")}, {5, screen_row("NA E:")}}},
    // OPTION 5 centres Hi on row 3: columns 20 and 21 of 40; END saves it.
    {"row-centred", "Enter Enter F2 5 F4", {{3, screen_row(std::string(19, ' ') + "Hi")}}},
    // The next run shows the centred row stored; CANCEL.
    {"after-centred", "F1 F4", {{0, screen_rows({"", std::string(19, ' ') + "Hi"})}}},
};

class RoadImageEditor : public ::testing::Test {
 protected:
  road_kit::root r{true, road_kit::source_dir() + "/tests/fixtures/imgedit/sources"};
  void SetUp() override {
    if (!road_kit::have_tmux()) GTEST_SKIP() << "tmux is not installed";
    ASSERT_TRUE(r.ok()) << r.log();
    ASSERT_EQ(road_kit::installation_run(r), 0);
    EXPECT_EQ(read(r.sys_err_log()), "");
  }
  // The fixture folder of the runs.
  static std::string fixtures() { return road_kit::source_dir() + "/tests/fixtures/imgedit"; }
  // run_fixture as the road kit runs it.
  road_kit::run_with run() const {
    return [this](const std::vector<std::string> &env, const char *keys) { run_fixture(env, keys); };
  }
  // IE FIXTURE started as a designer starts it, with the settings given,
  // the keys typed once the image shows.
  void run_fixture(const std::vector<std::string> &env, const char *keys) const {
    road_kit::expect_clean_run(r, quote(road_kit::veltutil()) + " -a=0AD -t=Subroutine '-p=IE FIXTURE'", env,
                               "IE FIXTURE IMAGE", keys);
  }
};

TEST_F(RoadImageEditor, TheRecordedRunsGiveTheirSnapshots) {
  ASSERT_NO_FATAL_FAILURE(road_kit::play_recorded(r, fixtures(), kImageRuns, run()));
  // The item the fixture handed back is in 0AD's ITEM file: application,
  // then field name.
  EXPECT_NE(read(r.dir() + "/data/00/0AD/Data/ITEM.dat").find("0ADIMG CURSORS"), std::string::npos);
}

// Records the fixtures again: the keys typed under tmux with
// VELT_SCRIPT_OUT, the snapshots under VELT_TST_DIR. Run by hand:
//   build/tests/velt_road_tests --gtest_also_run_disabled_tests --gtest_filter=RoadImageEditor.DISABLED_Record
TEST_F(RoadImageEditor, DISABLED_Record) { road_kit::record_runs(r, fixtures(), kImageRuns, run()); }

}  // namespace
