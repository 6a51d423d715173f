// One installation used by two accounts of its group, made by the test
// (groupadd, useradd; removed at the end): scripts/demo.sh makes a fresh
// root as the first account, whose first session sets a password; the
// user logs in over the network to a veltlogin the second account runs;
// the accounts then take turns at demo.sh and veltlogin, and a demo.sh
// started beside a running session leaves every file as it was while that
// session goes on. Skipped without tmux, without the superuser (who alone
// makes accounts) or without the account tools.
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/road_kit.h"

namespace {
namespace road_accounts_test {

namespace fs = std::filesystem;
using road_kit::quote;
using road_kit::read;
using road_kit::session;

// An account of the test: its name, ids and a home of its own.
struct account {
  std::string name, home;
  uid_t uid = 0;
  gid_t gid = 0;
  bool made = false;
  // The words that run a command as this account, in its groups.
  std::vector<std::string> as() const {
    return {"setpriv", "--reuid=" + std::to_string(uid), "--regid=" + std::to_string(gid), "--init-groups"};
  }
  std::string as_shell() const {
    std::string s;
    for (const std::string &w : as()) s += w + " ";
    return s;
  }
};

class Accounts : public ::testing::Test {
 protected:
  static std::string added_profile() {
    const std::string added = fs::temp_directory_path() / ("velt_accounts_added_" + std::to_string(::getpid()));
    fs::create_directories(added + "/0SA");
    // Classes 0 to 4 (the bits of 31): the administration's and a
    // clerk's, who adds, changes and deletes customers (2, 3 and 4).
    std::ofstream(added + "/0SA/profile.rec") << "\n[PROFILE]\nPF ID = ADMIN\nPF CLASS MAP(1) = 31\n";
    return added;
  }
  std::string added = added_profile();
  // The kit with the profile ADMIN, in r.dir()/build beside the programs.
  road_kit::root r{true, added};
  std::string group = "vtg" + std::to_string(::getpid() % 100000);
  account a, b;
  std::vector<pid_t> services;

  void SetUp() override {
    fs::remove_all(added);
    if (!road_kit::have_tmux()) GTEST_SKIP() << "tmux is not installed";
    if (::geteuid() != 0) GTEST_SKIP() << "only the superuser makes the accounts of this test";
    if (std::system("(command -v groupadd && command -v useradd && command -v setpriv) >/dev/null 2>&1") != 0)
      GTEST_SKIP() << "groupadd, useradd or setpriv is not installed";
    ASSERT_TRUE(r.ok()) << r.log();
    ASSERT_EQ(std::system(("groupadd " + group).c_str()), 0) << group;
    made_group = true;
    a.name = "vta" + std::to_string(::getpid() % 100000);
    b.name = "vtb" + std::to_string(::getpid() % 100000);
    for (account *u : {&a, &b}) {
      ASSERT_EQ(std::system(("useradd -M -N -g " + group + " -s /bin/sh " + u->name).c_str()), 0) << u->name;
      u->made = true;
      const passwd *pw = getpwnam(u->name.c_str());
      ASSERT_NE(pw, nullptr);
      u->uid = pw->pw_uid;
      u->gid = pw->pw_gid;
      u->home = r.dir() + "/home-" + u->name;
      fs::create_directories(u->home);
      ASSERT_EQ(::chown(u->home.c_str(), u->uid, u->gid), 0);
    }
    // The kit and the programs are the accounts' to read; the root is
    // made by the first account's demo.sh in an empty folder of its own.
    fs::create_directories(site());
    ASSERT_EQ(::chown(site().c_str(), a.uid, a.gid), 0);
    ASSERT_EQ(std::system(("chmod -R a+rX " + quote(r.dir() + "/build") + " && chmod 0755 " + quote(r.dir())).c_str()),
              0);
    const std::string can = a.as_shell() + "test -r " + quote(road_kit::source_dir() + "/scripts/demo.sh") + " -a -x " +
                            quote(road_kit::veltutil());
    if (std::system(can.c_str()) != 0) GTEST_SKIP() << "the checkout or the build cannot be read by other accounts";
  }
  void TearDown() override {
    for (pid_t p : services) {
      ::kill(p, SIGTERM);
      ::waitpid(p, nullptr, 0);
    }
    for (account *u : {&a, &b})
      if (u->made) std::system(("userdel " + u->name + " >/dev/null 2>&1").c_str());
    if (made_group) std::system(("groupdel " + group + " >/dev/null 2>&1").c_str());
  }
  bool made_group = false;

  std::string site() const { return r.dir() + "/site"; }
  std::vector<std::string> env(const account &u) const {
    return {"VELTPATH=" + site(),
            "TERM=xterm",
            "HOME=" + u.home,
            "XDG_CONFIG_HOME=" + u.home,
            "VELT_SYS_ERR_LOG=" + u.home + "/syserr.log",
            "VELT_FAKE_TIME=2026121712000000",
            "VELT_DEMO_BUILD=" + r.dir() + "/build",
            "VELT_DEMO_ROOT=" + site()};
  }
  // scripts/demo.sh as the account, on the session's terminal.
  bool demo(session &s, const account &u) const {
    return s.start(u.as_shell() + quote(road_kit::source_dir() + "/scripts/demo.sh"), env(u));
  }
  // veltlogin as the account on a loopback port the system picks: the
  // port, "" when it did not start.
  std::string serve(const account &u, const std::string &log) {
    std::vector<std::string> argv = u.as();
    argv.push_back(road_kit::veltlogin());
    argv.push_back("--listen=127.0.0.1:0");
    services.push_back(road_kit::start(argv, env(u), r.dir(), log + ".out", log));
    const std::string mark = "listening on 127.0.0.1:";
    for (int i = 0; i < 600 && read(log).find(mark) == std::string::npos; ++i) usleep(50000);
    const std::string text = read(log);
    const size_t at = text.find(mark);
    if (at == std::string::npos) return "";
    return text.substr(at + mark.size(), text.find_first_not_of("0123456789", at + mark.size()) - at - mark.size());
  }
  // The user of the first account logs in over the network with the
  // password, reaches VELT MENU as ADM and ends; under
  // ASSERT_NO_FATAL_FAILURE.
  void net_login(const std::string &port, const std::string &log, const std::string &tag) {
    session c(r.dir());
    ASSERT_TRUE(
        c.start(quote(road_kit::veltutil()) + " -c",
                {"TERM=xterm", "XDG_CONFIG_HOME=" + r.dir() + "/cfg-" + tag, "VELTPATH=" + r.dir() + "/cdata"}));
    ASSERT_TRUE(c.wait_for("velT Login Information")) << c.screen();
    c.keys(a.name + " Tab Secret7 Tab 127.0.0.1 Tab " + port + " Enter");
    ASSERT_TRUE(c.wait_for("Velt Runtime")) << c.screen() << read(log);
    EXPECT_TRUE(c.wait_for("USER: ADM")) << c.screen();
    c.keys("F2 9");
    EXPECT_EQ(c.exit_code(), 0) << c.screen();
    EXPECT_NE(read(log).find("login of \"" + a.name + "\" accepted (user id ADM)"), std::string::npos) << read(log);
  }
  // The first session on the fresh root, the first account's demo.sh (the
  // installation run, then VELT MENU): USERS adds ADM for the first
  // account (and BOB for the second, with_b), and SET PASSWORD gives ADM
  // the password Secret7. Under ASSERT_NO_FATAL_FAILURE.
  void first_session(bool with_b) {
    session s(r.dir());
    ASSERT_TRUE(demo(s, a));
    ASSERT_TRUE(s.wait_for("Velt Runtime")) << s.screen();
    s.keys("F2 1");
    ASSERT_TRUE(s.wait_for("1  Users")) << s.screen();
    s.keys("F2 1");
    ASSERT_TRUE(s.wait_for("CHG/KEY")) << s.screen();
    s.keys("M-1");
    ASSERT_TRUE(s.wait_for("Input ADD")) << s.screen();
    for (const account *u : {&a, &b}) {
      if (u == &b && !with_b) break;
      s.keys(std::string(u == &a ? "ADM" : "BOB") + " Tab " + u->name + " Tab ADMIN Enter");
      ASSERT_TRUE(s.wait_gone("ADMIN")) << s.screen();
    }
    s.keys("M-4");
    ASSERT_TRUE(s.wait_for("CHG/KEY")) << s.screen();
    s.keys("ADM Enter");
    ASSERT_TRUE(s.wait_for("ADMIN")) << s.screen();
    s.keys("F2 1");
    ASSERT_TRUE(s.wait_for("ENTER (Return) sets the password; END (Ctrl-E or F4) leaves it")) << s.screen();
    s.keys("Tab Secret7 Tab Secret7 Enter");
    ASSERT_TRUE(s.wait_for("OPTION 1 (F2 1) sets the password")) << s.screen();
    EXPECT_FALSE(s.has("The password was not stored")) << s.screen();
    s.keys("F4");
    ASSERT_TRUE(s.wait_for("1  Users")) << s.screen();
    s.keys("F4");  // END on the administration screen: the menu again
    ASSERT_TRUE(s.wait_for("Velt Runtime")) << s.screen();
    s.keys("F2 9");
    EXPECT_EQ(s.exit_code(), 0) << s.screen();
  }
  // Every data file of the root is sound (veltutil -v= on each, as the
  // second account).
  void all_sound() const {
    int files = 0;
    for (const auto &e : fs::recursive_directory_iterator(site())) {
      if (e.path().extension() != ".dat") continue;
      ++files;
      const std::string name = e.path().stem();
      const road_kit::run_out o = road_kit::run(
          [&] {
            std::vector<std::string> w = b.as();
            w.push_back(road_kit::veltutil());
            w.push_back("-v=" + name);
            return w;
          }(),
          env(b), e.path().parent_path());
      EXPECT_EQ(o.code, 1) << e.path() << o.out << o.err;
    }
    EXPECT_GT(files, 20);
  }
};

TEST_F(Accounts, APasswordSetInTheFirstSessionServesALoginServiceOfAnotherAccount) {
  // The first account's demo.sh makes the root: the installation run, then
  // VELT MENU, where ADM is added and given a password.
  // The first account's demo.sh makes the root; its first session sets
  // ADM's password.
  ASSERT_NO_FATAL_FAILURE(first_session(false));
  // The root is the installation's group's; the secret is readable by it
  // alone.
  struct stat st {};
  ASSERT_EQ(::stat(site().c_str(), &st), 0);
  EXPECT_EQ(st.st_gid, a.gid);
  EXPECT_EQ(st.st_mode & 07777, 02770u);
  ASSERT_EQ(::stat((site() + "/pass.key").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_uid, a.uid);
  EXPECT_EQ(st.st_gid, a.gid);
  // The second account's login service checks the password.
  const std::string log_b = r.dir() + "/svc-b.txt";
  const std::string port_b = serve(b, log_b);
  ASSERT_FALSE(port_b.empty()) << read(log_b);
  ASSERT_NO_FATAL_FAILURE(net_login(port_b, log_b, "b1"));
  EXPECT_EQ(read(a.home + "/syserr.log"), "");
}

TEST_F(Accounts, TwoAccountsTakeTurnsAndASecondStartBesideARunningOneChangesNothing) {
  // A root made by the first account with ADM's password (through the
  // first session as above, shortened: the store's own form).
  // A root made by the first account with ADM's password; the second
  // account is the user BOB (a local start finds its user by the
  // account's name).
  ASSERT_NO_FATAL_FAILURE(first_session(true));
  // The accounts take turns: demo.sh as the second, the login service as
  // the first; demo.sh as the first, the service as the second. Every
  // network login works.
  for (int turn = 0; turn < 2; ++turn) {
    const account &runs = turn == 0 ? b : a, &serves = turn == 0 ? a : b;
    {
      session s(r.dir());
      ASSERT_TRUE(demo(s, runs));
      ASSERT_TRUE(s.wait_for("Velt Runtime")) << s.screen();
      s.keys("F2 9");
      EXPECT_EQ(s.exit_code(), 0) << s.screen();
    }
    const std::string log = r.dir() + "/svc-" + std::to_string(turn) + ".txt";
    const std::string port = serve(serves, log);
    ASSERT_FALSE(port.empty()) << read(log);
    ASSERT_NO_FATAL_FAILURE(net_login(port, log, "t" + std::to_string(turn)));
  }
  // A session of the first account adds a customer; beside it the second
  // account's demo.sh installs nothing and starts; every file stays sound
  // and the first session goes on adding customers.
  session s(r.dir());
  ASSERT_TRUE(demo(s, a));
  ASSERT_TRUE(s.wait_for("Velt Runtime")) << s.screen();
  road_kit::to_customers(s);
  ASSERT_TRUE(s.wait_for("CHG/KEY")) << s.screen();
  s.keys("M-1");
  ASSERT_TRUE(s.wait_for("Input ADD")) << s.screen();
  s.keys("C901 Tab 'Ann Alder' Tab AMS Tab 1500 Tab ACTIVE Enter");
  ASSERT_TRUE(s.wait_for("Amsterdam")) << s.screen();
  s.keys("Enter");
  const std::string installed = read(site() + "/install.log");
  {
    session t(r.dir());
    ASSERT_TRUE(demo(t, b));
    ASSERT_TRUE(t.wait_for("Velt Runtime")) << t.screen();
    t.keys("F2 9");
    EXPECT_EQ(t.exit_code(), 0) << t.screen();
  }
  // The install stopped before its bootstrap: its account is the last one.
  EXPECT_EQ(read(site() + "/install.log"), installed);
  s.keys("C902 Tab 'Ben Birch' Tab BER Tab 2000 Tab ACTIVE Enter");
  ASSERT_TRUE(s.wait_for("Berlin")) << s.screen();
  s.keys("Enter");
  road_kit::from_customers(s);
  ASSERT_TRUE(s.wait_for("Velt Runtime")) << s.screen();
  s.keys("F2 9");
  EXPECT_EQ(s.exit_code(), 0) << s.screen();
  ASSERT_NO_FATAL_FAILURE(all_sound());
  const std::string customers = road_kit::exported(r, "../site/DEM/DEM/Data", "CUSTOMER");
  EXPECT_NE(customers.find("C901"), std::string::npos) << customers;
  EXPECT_NE(customers.find("C902"), std::string::npos) << customers;
  for (const account *u : {&a, &b}) EXPECT_EQ(read(u->home + "/syserr.log"), "") << u->name;
}

}  // namespace road_accounts_test
}  // namespace
