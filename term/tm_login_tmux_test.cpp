// The local login on a real terminal: tmux runs this test program's
// dialog half (a disabled test, run only when asked for) over the USER
// file of the login tests; the test types into it and reads the screen.
// Skipped without tmux.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "core/testing/test_files.h"
#include "fms/testing/ut_pass_testing.h"
#include "term/testing/tm_tmux_testing.h"
#include "term/tm_login.h"

namespace {
namespace tm_login_tmux_test {

using tm_tmux_testing::run;
using velt_test::read_file;

// The dialog half: the login on the terminal, its outcome and the stored
// password written to $VELT_LOGIN_RESULT.
TEST(LoginOnTerminal, DISABLED_Dialog) {
  const char *out = std::getenv("VELT_LOGIN_RESULT");
  if (out == nullptr) GTEST_SKIP() << "run by LoginOnTerminal.TypedLoginAndChange";
  std::string dir;
  ASSERT_NO_FATAL_FAILURE(ut_pass_testing::user_root(&dir));
  setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
  std::string uid;
  const bool ok = velt::lg_local_login(&uid);
  std::ofstream(out) << "ok=" << ok << " uid=" << uid << " pwd=" << ut_pass_testing::get_pwd("PLN") << "\n";
  std::system(("rm -rf " + dir).c_str());
}

TEST(LoginOnTerminal, TypedLoginAndChange) {
  if (std::system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
  char tmpl[] = "/tmp/velt_lgmux_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl, result = dir + "/result.txt";
  const std::string sock = "veltlg" + std::to_string(getpid());
  const std::string self = std::string(std::getenv("VELT_TEST_BIN_DIR")) + "/term/velt_term_tests";
  {
    std::ofstream sh(dir + "/run.sh");
    sh << "export TERM=xterm VELT_LOGIN_RESULT=" << result << "\n"
       << self << " --gtest_also_run_disabled_tests --gtest_filter=LoginOnTerminal.DISABLED_Dialog 2>" << dir
       << "/err.txt\nsleep 60\n";
  }
  ASSERT_EQ(
      std::system(("tmux -L " + sock + " -f /dev/null new-session -d -x 80 -y 25 'sh " + dir + "/run.sh'").c_str()), 0);
  const auto screen = [&] { return run("tmux -L " + sock + " capture-pane -p"); };
  const auto wait_screen = [&](const std::string &text) {
    for (int i = 0; i < 300; ++i, usleep(100000))
      if (screen().find(text) != std::string::npos) return true;
    return false;
  };
  const auto keys = [&](const std::string &k) { run("tmux -L " + sock + " send-keys " + k); };
  EXPECT_TRUE(wait_screen("velT Login Information")) << screen() << read_file(dir + "/err.txt");
  // A wrong password: the message box, the name kept, the password shown
  // by its length only.
  keys("p a t Tab w r o n g Enter");
  EXPECT_TRUE(wait_screen("Invalid Password")) << screen();
  EXPECT_NE(screen().find("User Name           pat "), std::string::npos) << screen();
  EXPECT_NE(screen().find("*****"), std::string::npos) << screen();
  EXPECT_EQ(screen().find("wrong"), std::string::npos) << screen();
  // The change of password, then the login with the new one.
  keys("Enter F3 p a t Tab p l a i n Space p w F2");
  EXPECT_TRUE(wait_screen("Confirm Password")) << screen();
  keys("n e w Tab n e w Enter");
  EXPECT_TRUE(wait_screen("Password Updated")) << screen();
  keys("p a t Tab n e w Enter");
  bool done = false;
  for (int i = 0; i < 300 && !done; ++i, usleep(100000)) done = read_file(result).find('\n') != std::string::npos;
  EXPECT_EQ(read_file(result), "ok=1 uid=pat pwd=new\n") << screen() << read_file(dir + "/err.txt");
  run("tmux -L " + sock + " kill-server 2>/dev/null");
  run("rm -rf " + dir);
}

}  // namespace tm_login_tmux_test
}  // namespace
