// The road a new user walks, on a real terminal: tmux runs scripts/demo.sh
// as a fresh checkout runs it (the build's programs, an empty data root:
// the kit installed, the installation run, then veltutil), the test types
// the keys and reads the screen. The runtime menu, the administration
// screen through option 1 and back, the end through option 9 and through
// END; a second run of the script goes straight to the menu. After each
// run the terminal is the shell's again, no crash report is in the data
// root and the system error log is empty. Skipped without tmux.
#include <gtest/gtest.h>

#include <string>

#include "tests/road_kit.h"

namespace {

using road_kit::read;
using road_kit::session;

constexpr char kMenu[] = "Velt Runtime";
constexpr char kStub[] = "The administration of this installation will be kept here";

class DemoRoad : public ::testing::Test {
 protected:
  road_kit::root r{false};
  void SetUp() override {
    if (!road_kit::have_tmux()) GTEST_SKIP() << "tmux is not installed";
    ASSERT_TRUE(r.ok());
  }
  // scripts/demo.sh with the build's programs and the root under the
  // test's folder.
  bool demo(session &s) const {
    return s.start(road_kit::quote(road_kit::source_dir() + "/scripts/demo.sh"),
                   r.env({"VELT_DEMO_BUILD=" + road_kit::build_dir(), "VELT_DEMO_ROOT=" + r.data()}));
  }
  // The menu's screen: its image and the status line of MENU ENTRY.
  static void shows_menu(const session &s) {
    ASSERT_TRUE(s.wait_for(kMenu)) << s.screen();
    EXPECT_TRUE(s.wait_for("MENU ENTRY")) << s.screen();
    EXPECT_NE(s.screen().find("1  System administration"), std::string::npos) << s.screen();
    EXPECT_NE(s.screen().find("9  End"), std::string::npos) << s.screen();
    EXPECT_NE(s.row(24).find("MENU ENTRY"), std::string::npos) << s.screen();
  }
  // The program ended with 0 and gave the terminal back: line mode with
  // echo, the full screen left; nothing went wrong on the way.
  void ended_cleanly(const session &s) const {
    EXPECT_EQ(s.exit_code(), 0) << s.screen();
    EXPECT_EQ(s.modes_after(), "icanon echo");
    EXPECT_TRUE(s.wait_for("ENDED")) << s.screen();
    EXPECT_FALSE(s.has(kMenu)) << s.screen();
    EXPECT_EQ(read(r.crash_report()), "");
    EXPECT_EQ(read(r.sys_err_log()), "");
  }
};

TEST_F(DemoRoad, TheMenuAnOptionAndTheEnd) {
  {
    session s(r.dir());
    ASSERT_TRUE(demo(s));
    ASSERT_NO_FATAL_FAILURE(shows_menu(s));
    const std::string menu = s.screen();
    // PREV IMAGE on the top-level menu changes nothing.
    s.keys("C-p");
    usleep(500000);
    EXPECT_FALSE(s.ended());
    EXPECT_TRUE(s.wait_screen(menu)) << s.screen() << "\nand not\n" << menu;
    s.keys("F2 1");
    ASSERT_TRUE(s.wait_for(kStub)) << s.screen();
    EXPECT_FALSE(s.has(kMenu)) << s.screen();
    s.keys("F4");
    ASSERT_TRUE(s.wait_for(kMenu)) << s.screen();
    EXPECT_TRUE(s.wait_screen(menu)) << s.screen() << "\nand not\n" << menu;
    s.keys("F2 9");
    ASSERT_NO_FATAL_FAILURE(ended_cleanly(s));
    EXPECT_TRUE(s.has("demo.sh: the installation run in " + r.data())) << s.screen();
  }
  // Again: no installation run, the menu at once; END ends it.
  session s(r.dir());
  ASSERT_TRUE(demo(s));
  ASSERT_NO_FATAL_FAILURE(shows_menu(s));
  s.keys("F4");
  ASSERT_NO_FATAL_FAILURE(ended_cleanly(s));
  EXPECT_FALSE(s.has("installation run")) << s.screen();
}

}  // namespace
