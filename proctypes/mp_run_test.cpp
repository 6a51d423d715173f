// The runtime menu as the program runs it: velt_runprobe (veltutil's
// start-up, the menus registered as veltutil registers them) on a copy of
// the installed root, answering its shows from a key script and writing
// each screen it shows.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "runtime/testing/rt_start.h"

namespace {
namespace mp_run_test {

using rt_testing::run_out;

run_out run_menu(const char *keys, std::vector<std::string> env = {}) {
  env.push_back(std::string("VELT_RUNPROBE_KEYS=") + keys);
  env.push_back("VELT_RUNPROBE_SCREEN=1");
  return rt_testing::run_program({}, env);
}

class MenuRun : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(rt_testing::start_on_installed_root()); }
};

constexpr char kStart[] = "start 1 0LA 00 VELT MENU kind=2 family=1 parent=-";
constexpr char kStatus[] = "Keymap MENU ENTRY";

TEST_F(MenuRun, TheRuntimeMenuOnTheScreen) {
  struct {
    const char *keys;
    size_t shows;
  } cases[] = {
      {"END", 1},
      // PREV IMAGE on the top-level menu is ignored; ENTER shows it again.
      {"PREV IMAGE,END", 2},
      {"ENTER,END", 2},
  };
  for (const auto &c : cases) {
    const run_out r = run_menu(c.keys);
    EXPECT_EQ(r.code, 0) << c.keys << ": " << r.err;
    EXPECT_TRUE(r.has(kStart)) << c.keys << ": " << r.out;
    EXPECT_TRUE(r.has("end 1 0LA 00 VELT MENU kind=2 family=1 parent=- status=2 ")) << c.keys << ": " << r.out;
    EXPECT_FALSE(r.has("syserr")) << c.keys << ": " << r.out;
    const auto shown = r.screens();
    ASSERT_EQ(shown.size(), c.shows) << c.keys << ": " << r.out;
    for (const auto &s : shown) {
      EXPECT_NE(s.count(2) ? s.at(2).find("Velt Runtime") : std::string::npos, std::string::npos) << r.out;
      EXPECT_NE(s.count(5) ? s.at(5).find("1  System administration") : std::string::npos, std::string::npos) << r.out;
      EXPECT_EQ(s.count(24) ? s.at(24) : "", kStatus) << c.keys << ": " << r.out;
    }
  }
}

// VELT_MSG is centred in the status line.
TEST_F(MenuRun, TheSitesMessage) {
  const run_out r = run_menu("END", {"VELT_MSG=Hello"});
  EXPECT_EQ(r.code, 0) << r.err;
  const auto shown = r.screens();
  ASSERT_EQ(shown.size(), 1u) << r.out;
  std::string golden = kStatus;
  golden.resize(37, ' ');
  EXPECT_EQ(shown[0].count(24) ? shown[0].at(24) : "", golden + "Hello") << r.out;
}

// An option runs its process as a child in the menu's family; the menu is
// shown again as it was.
TEST_F(MenuRun, AnOptionAndBack) {
  const run_out r = run_menu("1,END,END");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(r.has("start 1 0SA 00 SYSTEM ADMINISTRATION kind=0 family=1 parent=0LA/VELT MENU")) << r.out;
  EXPECT_TRUE(r.has("end 1 0LA 00 VELT MENU kind=2 family=1 parent=- status=2 ")) << r.out;
  const auto shown = r.screens();
  ASSERT_EQ(shown.size(), 3u) << r.out;
  EXPECT_NE(shown[1], shown[0]);
  EXPECT_EQ(shown[2], shown[0]);
}

// A show that waits after the script's last key ends the probe's run.
TEST_F(MenuRun, KeysThatRunOut) {
  const run_out r = run_menu("ENTER");
  EXPECT_EQ(r.code, 99) << r.err;
  EXPECT_TRUE(r.has("keys ran out")) << r.out;
  EXPECT_EQ(r.screens().size(), 2u) << r.out;
}

}  // namespace mp_run_test
}  // namespace
