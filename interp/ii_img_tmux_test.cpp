// The screen statements on the user's terminal: velt_scdump runs BLANK,
// DISPLAY and POSITION at image event point 43 in a tmux pane, a script
// answers the show with ENTER, and the terminal's snapshot of that key
// equals the one kept with the tests. Skipped without tmux.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "core/testing/test_paths.h"
#include "term/testing/tm_tmux_testing.h"

namespace {
namespace ii_img_tmux_test {

std::string slurp(const std::string &path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(ImgTmux, BlankDisplayAndPositionOnTheLocalTerminal) {
  if (!tm_tmux_testing::have_tmux()) GTEST_SKIP() << "tmux is not installed";
  char tmpl[] = "/tmp/velt_img_tmux_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  std::ofstream(dir + "/script") << "#ENTER\n";
  const char *bin = std::getenv("VELT_TEST_BIN_DIR");
  ASSERT_NE(bin, nullptr) << "VELT_TEST_BIN_DIR names the build tree";
  const std::string cmd = "cd " + dir + " && VELT_TST_DIR=" + dir + " VELT_SCRIPT_IN=" + dir +
                          "/script VELT_TEST_BIN_DIR=" + bin + " VELT_SOURCE_DIR=" + std::string(VELT_SOURCE_DIR) +
                          " " + VELT_SCDUMP + " --run screens 43 --screen 2>" + dir + "/err";
  {
    tm_tmux_testing::pane pane("veltimg");
    ASSERT_TRUE(pane.start(dir, cmd));
    ASSERT_TRUE(pane.wait_for("EXIT=0")) << pane.screen() << slurp(dir + "/err");
  }
  const std::string want = slurp(std::string(VELT_SOURCE_DIR) + "/interp/testing/screens-43.snapshot");
  ASSERT_FALSE(want.empty());
  EXPECT_EQ(slurp(dir + "/actual/snapshot"), want);
  tm_tmux_testing::run("rm -rf " + dir);
}

}  // namespace ii_img_tmux_test
}  // namespace
