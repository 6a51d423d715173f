// veltutil on a real terminal when the terminal changes size or the start
// fails: tmux runs it over a data root built as an installation builds it
// (messages, token groups, default keymaps) with a USER file and its
// design. A resize repaints and keeps the raw mode, a kill still gives the
// terminal back, and every message that ends the start stays on the
// terminal with the program's exit code. Skipped without tmux.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "core/testing/test_files.h"
#include "core/testing/test_paths.h"
#include "term/testing/tm_tmux_testing.h"

namespace {
namespace tm_startup_tmux_test {

using tm_tmux_testing::pane;
using tm_tmux_testing::run;
using velt_test::read_file;

std::string bin(const char *rel) { return std::string(std::getenv("VELT_TEST_BIN_DIR")) + "/" + rel; }

class TermTmux : public ::testing::Test {
 protected:
  std::string dir, root;
  void SetUp() override {
    if (!tm_tmux_testing::have_tmux()) GTEST_SKIP() << "tmux is not installed";
    if (std::getenv("VELT_TEST_BIN_DIR") == nullptr) GTEST_SKIP() << "VELT_TEST_BIN_DIR is not set";
    dir = velt_test::make_temp_dir("velt_startmux");
    ASSERT_FALSE(dir.empty());
    root = dir + "/data";
    ASSERT_TRUE(make_root(root)) << read_file(dir + "/root.txt");
  }
  void TearDown() override {
    if (!dir.empty()) run("rm -rf " + dir);
  }
  // A data root with the USER file of the password store's tests (pat,
  // "plain pw") and what the installation's data build writes.
  bool make_root(const std::string &at) {
    const std::string src =
        std::getenv("VELT_SOURCE_DIR") != nullptr ? std::getenv("VELT_SOURCE_DIR") : VELT_SOURCE_DIR;
    const std::string cmd =
        "mkdir -p " + at + " && chmod 755 " + dir + " && VELTPATH=" + at + " VELT_LOGIN_ROOT=" + at + " " +
        bin("term/velt_term_tests") + " --gtest_also_run_disabled_tests --gtest_filter=LogindRoot.DISABLED_Make >" +
        dir + "/root.txt 2>&1 && VELTPATH=" + at + " " + bin("data/velt_mkdata") + " " + src +
        "/data/messages/00.msg " + src + "/data/tokens/tokens.src " + src + "/data/keymaps/default.keys --dict " +
        bin("data/staging") + " >>" + dir + "/root.txt 2>&1 && chmod -R a+rX " + at;
    return std::system(cmd.c_str()) == 0;
  }
  // veltutil in the test directory on the data root, with env's settings.
  std::string veltutil(const std::string &args, const std::string &env = "") const {
    return "cd " + dir + " && env " + env + " XDG_CONFIG_HOME=" + dir + " VELTPATH=" + root + " " +
           bin("programs/veltutil") + " " + args;
  }
};

TEST_F(TermTmux, AResizeRepaintsAndKeepsTheRawModeAndAKillStillGivesTheTerminalBack) {
  const struct {
    const char *what;
    std::string cmd;
    const char *shown;  // on the screen, inside its top-left 20 x 60 part
  } cases[] = {
      {"the keyboard definition", veltutil("-k"), "Do you wish to Continue?"},
      {"the login dialog", veltutil("-login"), "velT Login Information"},
      {"a local item screen", "cd " + dir + " && " + bin("term/velt_term_screen") + " " + dir + "/out.txt", "Name:"},
      {"the network client's form", veltutil("-c"), "velT Login Information"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    pane p("veltsz");
    ASSERT_TRUE(p.start(dir, c.cmd));
    ASSERT_TRUE(p.wait_for(c.shown)) << p.screen();
    EXPECT_EQ(p.modes(), "-icanon -echo");
    p.resize(60, 20);
    // Said once, on the last row there is.
    ASSERT_TRUE(p.wait_for("Terminal 20 x 60, needs 24 x 80")) << p.screen();
    EXPECT_NE(p.screen().find(c.shown), std::string::npos) << p.screen();
    EXPECT_EQ(p.modes(), "-icanon -echo");
    p.resize(80, 25);
    ASSERT_TRUE(p.wait_gone("needs 24 x 80")) << p.screen();
    EXPECT_NE(p.screen().find(c.shown), std::string::npos) << p.screen();
    EXPECT_EQ(p.modes(), "-icanon -echo");
    // Killed: the watching process gives the terminal back (the shell's
    // next lines may come before it and go with the full screen).
    const pid_t prog = p.program();
    ASSERT_GT(prog, 1);
    ASSERT_EQ(::kill(prog, SIGKILL), 0);
    for (int i = 0; i < 600 && p.modes() != "icanon echo"; ++i) usleep(50000);
    EXPECT_EQ(p.modes(), "icanon echo");
    EXPECT_TRUE(p.wait_gone(c.shown)) << p.screen();
  }
}

TEST_F(TermTmux, AStartThatFailsLeavesItsMessageAndExitCodeOnTheTerminal) {
  // A data root whose USER file has lost its design file.
  const std::string bare = dir + "/bare";
  ASSERT_TRUE(make_root(bare)) << read_file(dir + "/root.txt");
  ASSERT_EQ(std::system(("rm -f " + bare + "/00/0SA/Data/FILE.*").c_str()), 0);
  // A data root this account cannot write: the superuser runs as nobody.
  const bool root_user = ::geteuid() == 0;
  if (root_user && std::system("command -v setpriv >/dev/null 2>&1") != 0) GTEST_SKIP() << "root without setpriv";
  const std::string as_other = root_user ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
  if (!root_user) {
    ASSERT_EQ(std::system(("chmod a-w " + root + " " + root + "/0SA/Data").c_str()), 0);
  } else {
    // nobody is of the installation's group, which may read the root only.
    ASSERT_EQ(std::system(("chgrp -R 65534 " + root + " && chmod -R g-w " + root).c_str()), 0);
  }
  // Without users every account is admitted (the login's case has a root
  // of its own).
  ASSERT_EQ(std::system(("rm -f " + root + "/0SA/Data/USER.*").c_str()), 0);
  const std::string exe = bin("programs/veltutil");
  const struct {
    const char *what;
    std::string cmd;
    const char *message;
    int code;
  } cases[] = {
      {"no data root", veltutil("--VELTPATH=/nonexistent/velt"),
       "VELTPATH: the data root /nonexistent/velt does not exist", 18},
      {"a terminal type without keymaps", veltutil("", "TERM=vt220"),
       "VELT Startup Failure: Can't find a keymap for this terminal/user: no DATA ENTRY keymap of terminal type VT220",
       11},
      {"no terminal type", veltutil("", "-u TERM"),
       "VELT Startup Failure: Unable to Initialize Window Manager: the terminal cannot be used: the terminal type is "
       "not set (TERM)",
       12},
      {"a terminal type the database lacks", veltutil("", "TERM=no-such-terminal"),
       "the terminal type \"no-such-terminal\" is not in the terminal database", 12},
      {"a USER file without its design", veltutil("--VELTPATH=" + bare + " -login"),
       "the USER file cannot be opened or read: the 0SA FILE design file that describes it cannot be opened (status "
       "200430)",
       255},
      {"the verification of a missing file", veltutil("-v=" + dir + "/missing"),
       "missing:  File could not be opened(the file does not exist)", 0},
      {"a data root it cannot write", "cd " + dir + " && " + as_other + "env VELTPATH=" + root + " " + exe + " -k",
       "Unable to open System Administration files", 18},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    pane p("veltst");
    ASSERT_TRUE(p.start(dir, c.cmd));
    ASSERT_TRUE(p.wait_for("EXIT=" + std::to_string(c.code) + "\n")) << p.screen();
    EXPECT_TRUE(p.wait_for("icanon echo")) << p.screen();
    EXPECT_NE(p.screen().find(c.message), std::string::npos) << p.screen();
  }
  // An account outside the installation's group (the group of bare's root
  // folder, the superuser's) is refused at the start, the group named.
  if (root_user) {
    pane p("veltst");
    ASSERT_TRUE(p.start(dir, "cd " + dir + " && " + as_other + "env VELTPATH=" + bare + " " + exe + " -k"));
    ASSERT_TRUE(p.wait_for("EXIT=1\n")) << p.screen();
    EXPECT_TRUE(p.wait_for("the account nobody is not in the group root")) << p.screen();
  }
}

}  // namespace tm_startup_tmux_test
}  // namespace
