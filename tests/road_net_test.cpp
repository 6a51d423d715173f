// The road over the network terminal: on a new installation with its
// users, the host's login service (veltlogin) on loopback starts veltutil
// for each login; the client (veltutil -c) runs under tmux, logs in and
// walks the road: the runtime menu, option 1 to the administration screen,
// END back to the menu, option 9 to the end, where the client exits 0 and
// gives the terminal back. The service never runs as root: a root test
// runs it as nobody, on a test directory that account owns. Skipped
// without tmux.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "core/testing/test_files.h"
#include "fms/fms_cat.h"
#include "fms/testing/fm_testing.h"
#include "fms/testing/ut_pass_testing.h"
#include "term/testing/tm_users.h"
#include "tests/road_kit.h"

namespace {

using road_kit::quote;
using road_kit::read;
using road_kit::session;

class NetRoad : public ::testing::Test {
 protected:
  road_kit::root r;
  std::vector<std::string> as_service;  // the words that run a command as the service's account
  pid_t service = -1;

  void SetUp() override {
    if (!road_kit::have_tmux()) GTEST_SKIP() << "tmux is not installed";
    if (::geteuid() == 0) {
      if (std::system("command -v setpriv >/dev/null 2>&1") != 0) GTEST_SKIP() << "root without setpriv";
      as_service = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    }
    ASSERT_TRUE(r.ok()) << r.log();
    ASSERT_EQ(road_kit::installation_run(r), 0);
    EXPECT_EQ(read(r.sys_err_log()), "");
    if (with_users()) {
      ASSERT_NO_FATAL_FAILURE(add_users());
    }
    if (!as_service.empty()) {
      ASSERT_EQ(std::system(("chown -R 65534:65534 " + quote(r.dir())).c_str()), 0);
    }
  }
  // Whether the installation gets its users (a new one has none).
  virtual bool with_users() const { return true; }
  void TearDown() override {
    if (service > 0) {
      ::kill(service, SIGTERM);
      ::waitpid(service, nullptr, 0);
    }
  }
  // The users of the installation: pat (PLN, password "plain pw"), who
  // logs in, and the accounts the engine runs as (this test's, and nobody
  // for the superuser's), by which the engine identifies its user.
  void add_users() {
    velt_test::scoped_data_root at(r.data());
    const tm_testing::native_files native;
    fm_testing::bind_disk();
    ASSERT_EQ(fm_init(), 1);
    velt::cat_file users(INIT_DUSR_FDB);
    ASSERT_TRUE(users.open(com->base_scope, kFoSysdirOpt, 0x0F, 0x0F)) << users.status();
    ASSERT_NO_FATAL_FAILURE(ut_pass_testing::add_user(users.file(), "PLN", "pat", "plain pw"));
    ASSERT_NO_FATAL_FAILURE(ut_pass_testing::add_accounts(users.file()));
    ASSERT_TRUE(users.close());
  }
  // The service on a port the system picks: the port, from its first line.
  std::string serve() {
    std::vector<std::string> argv = as_service;
    argv.push_back(road_kit::veltlogin());
    argv.push_back("--listen=127.0.0.1:0");
    service = road_kit::start(argv, r.env(), r.dir(), r.dir() + "/svc.out", svc_log());
    const std::string mark = "listening on 127.0.0.1:";
    for (int i = 0; i < 600 && read(svc_log()).find(mark) == std::string::npos; ++i) usleep(50000);
    const std::string log = read(svc_log());
    const size_t at = log.find(mark);
    if (at == std::string::npos) return "";
    return log.substr(at + mark.size(), log.find_first_not_of("0123456789", at + mark.size()) - at - mark.size());
  }
  // The service started, the client on the terminal of s, and pat's login
  // typed into its form.
  void log_in(session &s) {
    const std::string port = serve();
    ASSERT_FALSE(port.empty()) << read(svc_log());
    // The client's own settings: a profile folder, no data root of its own.
    ASSERT_TRUE(s.start(quote(road_kit::veltutil()) + " -c",
                        {"TERM=xterm", "XDG_CONFIG_HOME=" + r.dir() + "/cfg", "VELTPATH=" + r.dir() + "/cdata"}));
    ASSERT_TRUE(s.wait_for("velT Login Information")) << s.screen();
    s.keys("p a t Tab p l a i n Space p w Tab 127.0.0.1 Tab " + port + " Enter");
  }
  std::string svc_log() const { return r.dir() + "/svc.txt"; }
  bool svc_says(const std::string &text) const {
    for (int i = 0; i < 600; ++i) {
      if (read(svc_log()).find(text) != std::string::npos) return true;
      usleep(50000);
    }
    return false;
  }
};

TEST_F(NetRoad, TheMenuAnOptionAndTheEndOverTheNetwork) {
  session s(r.dir());
  ASSERT_NO_FATAL_FAILURE(log_in(s));
  ASSERT_TRUE(s.wait_for("Velt Runtime")) << s.screen() << read(svc_log());
  EXPECT_TRUE(s.wait_for("MENU ENTRY")) << s.screen();
  EXPECT_NE(s.row(24).find("MENU ENTRY"), std::string::npos) << s.screen();
  const std::string menu = s.screen();
  s.keys("F2 1");
  ASSERT_TRUE(s.wait_for("F2 and the option's number; F4 or Ctrl-P returns to the menu")) << s.screen();
  s.keys("F4");
  ASSERT_TRUE(s.wait_for("Velt Runtime")) << s.screen();
  EXPECT_TRUE(s.wait_screen(menu)) << s.screen() << "\nand not\n" << menu;
  s.keys("F2 9");
  EXPECT_EQ(s.exit_code(), 0) << s.screen();
  EXPECT_EQ(s.modes_after(), "icanon echo");
  EXPECT_TRUE(svc_says("ended (exit 0)")) << read(svc_log());
  EXPECT_NE(read(svc_log()).find("login of \"pat\" accepted (user id PLN)"), std::string::npos) << read(svc_log());
  EXPECT_EQ(read(r.crash_report()), "");
  EXPECT_EQ(read(r.sys_err_log()), "");
}

// A new installation's USER file is there and holds no user: the service
// says so, and refuses the login.
class NetRoadNoUsers : public NetRoad {
 protected:
  bool with_users() const override { return false; }
};

TEST_F(NetRoadNoUsers, AUserFileWithoutUsersIsNamedSo) {
  session s(r.dir());
  ASSERT_NO_FATAL_FAILURE(log_in(s));
  EXPECT_TRUE(svc_says("the USER file of the data root holds no user: every login is refused")) << read(svc_log());
  EXPECT_EQ(read(svc_log()).find("no USER file in the data root"), std::string::npos) << read(svc_log());
}

}  // namespace
