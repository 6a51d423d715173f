// The road played from a terminal test script: veltutil on a new
// installation, its keys from VELT_SCRIPT_IN, under a test directory
// (VELT_TST_DIR) where every key the window manager receives leaves a
// snapshot of the screen. The scripts and the snapshots they must give are
// kept in tests/fixtures/road/: each was recorded once with VELT_SCRIPT_OUT
// as the user typed the keys (RoadScript.DISABLED_Record records them
// again, when the screens change on purpose). Skipped without tmux: the
// program needs a terminal even when its keys come from a script.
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

}  // namespace
