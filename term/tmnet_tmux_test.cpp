// The network terminal end to end over loopback: the client (veltutil -c)
// runs under tmux, the login stand-in checks the login and starts the
// engine side with the connection: the item screen program, or veltutil
// itself for a keyboard redefinition. Skipped without tmux.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "core/testing/test_files.h"
#include "term/testing/tm_tmux_testing.h"

namespace {

using tm_tmux_testing::run;
using velt_test::read_file;

std::string veltutil() { return std::string(std::getenv("VELT_TEST_BIN_DIR")) + "/runtime/veltutil"; }

class TmnetTmux : public ::testing::Test {
 protected:
  std::string dir, sock;
  static inline int starts = 0;  // across repeats too: each start its own server
  pid_t acceptor = -1;

  void SetUp() override {
    if (std::system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
    if (std::getenv("VELT_TEST_BIN_DIR") == nullptr) GTEST_SKIP() << "VELT_TEST_BIN_DIR is not set";
    char tmpl[] = "/tmp/velt_tmnet_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    ASSERT_EQ(std::system(("mkdir -p " + dir + "/data " + dir + "/cfg").c_str()), 0);
    ASSERT_EQ(std::system(("VELTPATH=" + dir + "/data " + VELT_TMNET_ACCEPTOR + " --add-user alice ALI secret 2>/dev/null")
                              .c_str()),
              0);
  }
  void TearDown() override {
    if (!sock.empty()) run(tmux("kill-server") + " 2>/dev/null");
    if (acceptor > 0) {
      ::kill(acceptor, SIGTERM);
      ::waitpid(acceptor, nullptr, 0);
    }
    if (!dir.empty()) run("rm -rf " + dir);
  }
  std::string tmux(const std::string &args) const { return "tmux -L " + sock + " -f /dev/null " + args; }

  // The login stand-in for n logins, with the engine command; its port.
  std::string serve(int n, const std::string &engine) {
    std::remove((dir + "/port").c_str());
    acceptor = fork();
    if (acceptor == 0) {
      const std::string cmd = "exec env VELTPATH=" + dir + "/data VELT_NET_LOG=" + dir +
                              "/net.log VELT_NET_LOG_MASK=4 " + VELT_TMNET_ACCEPTOR + " --serve " + dir + "/port XTERM " +
                              std::to_string(n) + " " + engine + " >" + dir + "/acc.txt 2>" + dir + "/accerr.txt";
      execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char *>(nullptr));
      _exit(127);
    }
    for (int i = 0; i < 600 && read_file(dir + "/port").empty(); ++i) usleep(50000);
    std::string p = read_file(dir + "/port");
    while (!p.empty() && p.back() == '\n') p.pop_back();
    return p;
  }
  // The client under tmux, until its login form shows.
  void client() {
    sock = "veltnet" + std::to_string(getpid()) + "_" + std::to_string(++starts);
    std::ofstream sh(dir + "/run.sh");
    sh << "env XDG_CONFIG_HOME=" << dir << "/cfg VELTPATH=" << dir << "/cdata " << veltutil() << " -c 2>" << dir
       << "/cerr.txt\necho EXIT=$?\nsleep 60\n";
    sh.close();
    ASSERT_EQ(std::system(tmux("new-session -d -x 80 -y 25 'sh " + dir + "/run.sh'").c_str()), 0);
    ASSERT_TRUE(wait_for("velT Login Information"));
  }
  void keys(const std::string &k) { run(tmux("send-keys " + k)); }
  void login(const std::string &port, const char *pwd, bool remap) {
    keys("alice Tab " + std::string(pwd) + " Tab 127.0.0.1 Tab " + port + (remap ? " Tab Space" : "") + " Enter");
  }
  std::string screen() const { return run(tmux("capture-pane -p")); }
  bool wait_for(const std::string &text) {
    for (int i = 0; i < 600; ++i) {  // up to 30 s on a loaded machine
      if (screen().find(text) != std::string::npos) return true;
      usleep(50000);
    }
    return false;
  }
  bool wait_file(const std::string &file, const std::string &text) {
    for (int i = 0; i < 600; ++i) {
      if (read_file(dir + "/" + file).find(text) != std::string::npos) return true;
      usleep(50000);
    }
    return false;
  }
};

TEST_F(TmnetTmux, TheClientDrawsTheEngineScreenAndTypedTextReachesItsItems) {
  const std::string port = serve(1, std::string(VELT_TMNET_SCREEN) + " " + dir + "/out.txt");
  ASSERT_FALSE(port.empty());
  client();
  login(port, "secret", false);
  ASSERT_TRUE(wait_for("Name:")) << screen();
  keys("abcde");
  ASSERT_TRUE(wait_for("Name: abcde")) << screen();
  keys("fg Enter");
  ASSERT_TRUE(wait_file("out.txt", "keys=304,"));
  EXPECT_NE(read_file(dir + "/out.txt").find("name=abcde\ncity=fg "), std::string::npos) << read_file(dir + "/out.txt");
  // The next show changes nothing: the typed plane that comes back is the
  // short one (15 runs of 128 zero bytes).
  keys("F4");
  ASSERT_TRUE(wait_file("out.txt", "keys=304,274,"));
  ASSERT_TRUE(wait_for("EXIT=0")) << screen() << read_file(dir + "/cerr.txt");
  EXPECT_NE(read_file(dir + "/net.log").find("*** 30 Bytes read from socket"), std::string::npos);
  ASSERT_TRUE(wait_file("acc.txt", "engine exit 0"));
}

TEST_F(TmnetTmux, ARejectedLoginEndsTheClientWithItsCode) {
  const std::string port = serve(1, std::string(VELT_TMNET_SCREEN) + " " + dir + "/out.txt");
  client();
  login(port, "wrong", false);
  ASSERT_TRUE(wait_for("Incorrect Login")) << screen();
  keys("Enter");
  ASSERT_TRUE(wait_for("EXIT=13")) << screen();
  EXPECT_NE(read_file(dir + "/cerr.txt").find("Login Error: Incorrect Login"), std::string::npos);
  EXPECT_TRUE(read_file(dir + "/out.txt").empty());  // no engine was started
}

TEST_F(TmnetTmux, ARemoteKeymapIsStoredAndAStoppedOneLeavesIt) {
  const std::string port = serve(2, veltutil());
  ASSERT_FALSE(port.empty());
  client();
  login(port, "secret", true);
  ASSERT_TRUE(wait_for("BACKSPACE")) << screen();
  // 37 keys of distinct codes, none printable, then Y.
  keys("F1 F2 F3 F4 F5 F6 F7 F8 F9 F10 F11 F12 Up Down Left Right Home End PPage NPage IC DC C-a C-x C-d C-f C-g "
       "C-k C-l C-n C-o C-p C-t C-y M-b M-c M-d");
  ASSERT_TRUE(wait_for("OK to Continue?")) << screen();
  keys("y");
  ASSERT_TRUE(wait_for("EXIT=1")) << screen();
  ASSERT_TRUE(wait_file("acc.txt", "engine exit 1")) << read_file(dir + "/accerr.txt");
  const std::string keymap = "VELTPATH=" + dir + "/data " + VELT_TMNET_ACCEPTOR + " --keymap XTERM ALI 2>/dev/null";
  const std::string stored = run(keymap);
  EXPECT_NE(stored.find("18 "), std::string::npos) << stored;  // 176 combinations and the end
  EXPECT_EQ(stored.find("19 "), std::string::npos) << stored;

  // A second redefinition, stopped at END: the keymap stays as it was.
  run(tmux("kill-server"));
  client();
  keys("secret Tab Tab Tab Space Enter");  // the profile keeps user, host and port
  ASSERT_TRUE(wait_for("BACKSPACE")) << screen();
  keys("F1 F2 F3 F2");
  ASSERT_TRUE(wait_for("Terminate Program?")) << screen();
  keys("y");
  ASSERT_TRUE(wait_for("EXIT=0")) << screen();
  ASSERT_TRUE(wait_file("acc.txt", "engine exit 0"));
  EXPECT_EQ(run(keymap), stored);
}

}  // namespace
