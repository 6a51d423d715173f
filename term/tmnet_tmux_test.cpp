// The network terminal end to end over loopback: the client (veltutil -c)
// runs under tmux, the host's login service (veltlogin, started as the
// README says, or as systemd would start it) checks the login against the
// USER file and starts the engine with the connection: the item screen
// program, or veltutil itself for a keyboard redefinition. The service
// will not run as root: a root test runs it as nobody, on a test
// directory that account owns. Skipped without tmux.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "core/testing/test_files.h"
#include "core/testing/test_paths.h"
#include "term/testing/tm_tmux_testing.h"

namespace {
namespace tmnet_tmux_test {

using tm_tmux_testing::run;
using velt_test::read_file;

std::string bin(const char *path) { return std::string(std::getenv("VELT_TEST_BIN_DIR")) + path; }
std::string veltutil() { return bin("/programs/veltutil"); }

class TmnetTmux : public ::testing::Test {
 protected:
  std::string dir, sock, as_service;
  static inline int starts = 0;  // across repeats too: each start its own server
  pid_t service = -1;

  void SetUp() override {
    if (std::system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
    if (std::getenv("VELT_TEST_BIN_DIR") == nullptr) GTEST_SKIP() << "VELT_TEST_BIN_DIR is not set";
    if (::geteuid() == 0) {
      if (std::system("command -v setpriv >/dev/null 2>&1") != 0) GTEST_SKIP() << "root without setpriv";
      as_service = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
    }
    char tmpl[] = "/tmp/velt_tmnet_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    ASSERT_EQ(std::system(("mkdir -p " + dir + "/data " + dir + "/cfg && chmod 755 " + dir).c_str()), 0);
    // The USER file (pat, user id PLN, password "plain pw") with its design.
    ASSERT_EQ(
        std::system(("VELTPATH=" + dir + "/data VELT_LOGIN_ROOT=" + dir + "/data " + bin("/term/velt_term_tests") +
                     " --gtest_also_run_disabled_tests --gtest_filter=LogindRoot.DISABLED_Make >" + dir +
                     "/root.txt 2>&1")
                        .c_str()),
        0)
        << read_file(dir + "/root.txt");
    // The messages of language 00, which every start opens.
    const std::string src = std::string(VELT_SOURCE_DIR) + "/data/";
    ASSERT_EQ(std::system(("VELTPATH=" + dir + "/data " + bin("/data/velt_mkdata") + " " + src + "messages/00.msg " +
                           src + "tokens/tokens.src " + src + "keymaps/default.keys --dict " + bin("/data/staging") +
                           " >>" + dir + "/root.txt 2>&1")
                              .c_str()),
              0)
        << read_file(dir + "/root.txt");
    if (!as_service.empty()) {
      ASSERT_EQ(std::system(("chown -R 65534:65534 " + dir).c_str()), 0);
    }
  }
  void TearDown() override {
    if (!sock.empty()) run(tmux("kill-server") + " 2>/dev/null");
    if (service > 0) {
      ::kill(service, SIGTERM);
      ::waitpid(service, nullptr, 0);
    }
    if (!dir.empty()) run("rm -rf " + dir);
  }
  std::string tmux(const std::string &args) const { return "tmux -L " + sock + " -f /dev/null " + args; }
  std::string service_env() const {
    return "env VELTPATH=" + dir + "/data VELT_NET_LOG=" + dir + "/net.log VELT_NET_LOG_MASK=4 ";
  }

  // The login service on a port the system picks, with the engine command;
  // its port.
  std::string serve(const std::string &engine) {
    service = fork();
    if (service == 0) {
      const std::string cmd = "exec " + as_service + service_env() + bin("/programs/veltlogin") +
                              " --listen=127.0.0.1:0 " + engine + " >" + dir + "/svc.txt 2>&1";
      execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char *>(nullptr));
      _exit(127);
    }
    return port_from_log();
  }
  // The login service as systemd starts it: the listening socket on fd 3,
  // LISTEN_PID and LISTEN_FDS naming it.
  std::string serve_activated(const std::string &engine) {
    const int l = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    if (l < 0 || ::bind(l, reinterpret_cast<sockaddr *>(&a), n) != 0 || ::listen(l, 4) != 0 ||
        ::getsockname(l, reinterpret_cast<sockaddr *>(&a), &n) != 0)
      return "";
    service = fork();
    if (service == 0) {
      ::dup2(l, 3);
      const std::string pid = std::to_string(::getpid());
      const std::string cmd = "exec " + as_service + service_env() + "LISTEN_PID=" + pid + " LISTEN_FDS=1 " +
                              bin("/programs/veltlogin") + " " + engine + " >" + dir + "/svc.txt 2>&1";
      execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char *>(nullptr));
      _exit(127);
    }
    ::close(l);
    const std::string logged = port_from_log();
    EXPECT_EQ(logged, std::to_string(ntohs(a.sin_port)));
    return logged;
  }
  std::string port_from_log() {
    const std::string mark = "listening on 127.0.0.1:";
    for (int i = 0; i < 600 && read_file(dir + "/svc.txt").find(mark) == std::string::npos; ++i) usleep(50000);
    const std::string log = read_file(dir + "/svc.txt");
    const size_t at = log.find(mark);
    return at == std::string::npos
               ? ""
               : log.substr(at + mark.size(), log.find_first_not_of("0123456789", at + mark.size()) - at - mark.size());
  }
  // The client under tmux, until its login form shows; its standard error
  // to cerr.txt, or left on the terminal.
  void client(bool err_to_file = true) {
    sock = "veltnet" + std::to_string(getpid()) + "_" + std::to_string(++starts);
    std::ofstream sh(dir + "/run.sh");
    sh << "env XDG_CONFIG_HOME=" << dir << "/cfg VELTPATH=" << dir << "/cdata " << veltutil() << " -c"
       << (err_to_file ? " 2>" + dir + "/cerr.txt" : "") << "\necho EXIT=$?\nsleep 60\n";
    sh.close();
    ASSERT_EQ(std::system(tmux("new-session -d -x 80 -y 25 'sh " + dir + "/run.sh'").c_str()), 0);
    ASSERT_TRUE(wait_for("velT Login Information"));
  }
  void keys(const std::string &k) { run(tmux("send-keys " + k)); }
  void login(const std::string &port, const char *pwd, bool remap) {
    keys("p a t Tab " + std::string(pwd) + " Tab 127.0.0.1 Tab " + port + (remap ? " Tab Space" : "") + " Enter");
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

constexpr const char *kPassword = "p l a i n Space p w";
constexpr const char *kWrong = "p l a i n";

TEST_F(TmnetTmux, TheClientDrawsTheEngineScreenAndTypedTextReachesItsItems) {
  const std::string port = serve(std::string(VELT_TMNET_SCREEN) + " " + dir + "/out.txt");
  ASSERT_FALSE(port.empty()) << read_file(dir + "/svc.txt");
  client();
  login(port, kPassword, false);
  ASSERT_TRUE(wait_for("Name:")) << screen() << read_file(dir + "/svc.txt");
  keys("abcde");
  ASSERT_TRUE(wait_for("Name: abcde")) << screen();
  // The name is full: "xy" is refused there, TAB goes on to the city.
  keys("xy Tab fg Enter");
  ASSERT_TRUE(wait_file("out.txt", "keys=304,"));
  // The program writes the file again after every key: wait out a rewrite.
  EXPECT_TRUE(wait_file("out.txt", "name=abcde\ncity=fg ")) << read_file(dir + "/out.txt");
  // The next show changes nothing: the typed plane that comes back is the
  // short one (15 runs of 128 zero bytes).
  keys("F4");
  ASSERT_TRUE(wait_file("out.txt", "keys=304,274,"));
  ASSERT_TRUE(wait_for("EXIT=0")) << screen() << read_file(dir + "/cerr.txt");
  EXPECT_NE(read_file(dir + "/net.log").find("*** 30 Bytes read from socket"), std::string::npos);
  ASSERT_TRUE(wait_file("svc.txt", "ended (exit 0)")) << read_file(dir + "/svc.txt");
  const std::string log = read_file(dir + "/svc.txt");
  EXPECT_NE(log.find("login of \"pat\" accepted (user id PLN)"), std::string::npos) << log;
  EXPECT_EQ(log.find("plain"), std::string::npos) << log;  // no password in the log
}

// The service refuses a wrong password; the client says so and goes back
// to its form, which takes the right one.
TEST_F(TmnetTmux, AWrongPasswordIsRefusedAndTheFormTakesAnother) {
  const std::string port = serve(std::string(VELT_TMNET_SCREEN) + " " + dir + "/out.txt");
  ASSERT_FALSE(port.empty()) << read_file(dir + "/svc.txt");
  client();
  login(port, kWrong, false);
  ASSERT_TRUE(wait_for("Incorrect Login")) << screen();
  ASSERT_TRUE(wait_file("svc.txt", "login of \"pat\" refused: wrong password")) << read_file(dir + "/svc.txt");
  EXPECT_TRUE(read_file(dir + "/out.txt").empty());  // no engine was started
  keys("Enter");
  for (int i = 0; i < 600 && screen().find("Incorrect Login") != std::string::npos; ++i) usleep(50000);
  ASSERT_TRUE(wait_for("velT Login Information")) << screen();
  // The user, host and port stay; the password is typed again.
  keys(std::string(kPassword) + " Enter");
  ASSERT_TRUE(wait_for("Name:")) << screen() << read_file(dir + "/svc.txt");
  keys("F4");
  ASSERT_TRUE(wait_for("EXIT=0")) << screen() << read_file(dir + "/cerr.txt");
  EXPECT_EQ(read_file(dir + "/cerr.txt").find("Incorrect Login"), std::string::npos);
}

// A host name that does not resolve: the boxes stand inside the form,
// whose frame stays whole, and the client ends with its code.
TEST_F(TmnetTmux, AnUnresolvableHostIsToldInsideTheForm) {
  client(false);
  keys("p a t Tab Tab no-such-host.invalid Tab 7430 Enter");
  ASSERT_TRUE(wait_for("Can't Resolve Hostname")) << screen();
  const std::string shown = screen();
  EXPECT_NE(shown.find("+------------- velT Login Information -------------+"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("Connect Error: Can't Resolve Hostname"), std::string::npos) << shown;  // not written over it
  keys("Enter");
  ASSERT_TRUE(wait_for("Can't Connect to Host")) << screen();
  keys("Enter");
  ASSERT_TRUE(wait_for("EXIT=13")) << screen();
  // Once the screen is given back, the reasons stay on the terminal.
  EXPECT_NE(screen().find("Connect Error: Can't Resolve Hostname\nConnect Error: Can't Connect to Host\nEXIT=13"),
            std::string::npos)
      << screen();
}

// Started as systemd starts it; the engine killed under the client: the
// client gives the screen back and says why in one line.
TEST_F(TmnetTmux, KillingTheEngineLeavesTheClientsOneLineAndItsCode) {
  const std::string port = serve_activated(std::string(VELT_TMNET_SCREEN) + " " + dir + "/out.txt");
  ASSERT_FALSE(port.empty()) << read_file(dir + "/svc.txt");
  EXPECT_NE(read_file(dir + "/svc.txt").find("(from systemd)"), std::string::npos);
  client(false);
  login(port, kPassword, false);
  ASSERT_TRUE(wait_for("Name:")) << screen() << read_file(dir + "/svc.txt");
  const std::string log = read_file(dir + "/svc.txt"), mark = "session ";
  const size_t at = log.find(mark);
  ASSERT_NE(at, std::string::npos) << log;
  const pid_t engine = static_cast<pid_t>(std::atoi(log.c_str() + at + mark.size()));
  ASSERT_GT(engine, 1);
  ASSERT_EQ(::kill(engine, SIGKILL), 0);
  ASSERT_TRUE(wait_for("EXIT=255")) << screen();
  const std::string shown = screen();
  EXPECT_NE(shown.find("The connection to the host was lost"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("Name:"), std::string::npos) << shown;  // the full screen is gone
  ASSERT_TRUE(wait_file("svc.txt", "ended (signal 9)")) << read_file(dir + "/svc.txt");
}

TEST_F(TmnetTmux, ARemoteKeymapIsStoredAndAStoppedOneLeavesIt) {
  const std::string port = serve(veltutil());
  ASSERT_FALSE(port.empty()) << read_file(dir + "/svc.txt");
  client();
  login(port, kPassword, true);
  ASSERT_TRUE(wait_for("BACKSPACE")) << screen() << read_file(dir + "/svc.txt");
  // 37 keys of distinct codes, none printable, then Y.
  keys(
      "F1 F2 F3 F4 F5 F6 F7 F8 F9 F10 F11 F12 Up Down Left Right Home End PPage NPage IC DC C-a C-x C-d C-f C-g "
      "C-k C-l C-n C-o C-p C-t C-y M-b M-c M-d");
  ASSERT_TRUE(wait_for("OK to Continue?")) << screen();
  keys("y");
  ASSERT_TRUE(wait_for("EXIT=1")) << screen();
  ASSERT_TRUE(wait_file("svc.txt", "ended (exit 1)")) << read_file(dir + "/svc.txt");
  const std::string keymap = "VELTPATH=" + dir + "/data " + VELT_TMNET_KEYMAPS + " XTERM PLN 2>/dev/null";
  const std::string stored = run(keymap);
  EXPECT_NE(stored.find("18 "), std::string::npos) << stored;  // 176 combinations and the end
  EXPECT_EQ(stored.find("19 "), std::string::npos) << stored;

  // A second redefinition, stopped at END: the keymap stays as it was.
  run(tmux("kill-server"));
  client();
  keys(std::string(kPassword) + " Tab Tab Tab Space Enter");  // the profile keeps user, host and port
  ASSERT_TRUE(wait_for("BACKSPACE")) << screen();
  keys("F1 F2 F3 F2");
  ASSERT_TRUE(wait_for("Terminate Program?")) << screen();
  keys("y");
  ASSERT_TRUE(wait_for("EXIT=0")) << screen();
  ASSERT_TRUE(wait_file("svc.txt", "ended (exit 0)")) << read_file(dir + "/svc.txt");
  EXPECT_EQ(run(keymap), stored);
}

}  // namespace tmnet_tmux_test
}  // namespace
