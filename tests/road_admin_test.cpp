// System administration's screens run as an administrator runs them, from
// VELT MENU on a copy of the installed root through velt_runprobe: the
// keys in, the screens and the records they leave out; and on a real
// terminal under tmux, from scripts/demo.sh on a new installation to the
// user the road adds logging in.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "core/testing/test_paths.h"
#include "fms/ut_pass.h"
#include "runtime/testing/rt_start.h"
#include "tests/road_kit.h"

namespace {

namespace fs = std::filesystem;
using rt_testing::run_out;

class RoadAdmin : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_NO_FATAL_FAILURE(rt_testing::start_on_installed_root()); }
  // VELT MENU's option 1, then the keys; END back to VELT MENU and END.
  static run_out road(const std::string &keys) {
    std::vector<std::string> env = rt_testing::quiet_env();
    env.push_back("VELT_RUNPROBE_KEYS=1," + keys + ",END,END");
    env.push_back("VELT_RUNPROBE_SCREEN=1");
    return rt_testing::run_program({}, env);
  }
  // A profile of every database, of every class but those the first
  // byte of its class map clears.
  static void add_profile(const char *id, u8 first = 0xFF) {
    velt::cat_file f(INIT_DPROF_FDB);
    ASSERT_TRUE(f.open(com->base_scope, 0, 0x0F, 0x0F)) << f.status();
    const u32 len = velt::cat_rec_len("PROFILE");
    u8 *r = fm_testing::buf(len);
    std::memset(r, ' ', len);
    std::memcpy(r, id, std::strlen(id));
    std::memset(r + 64, 0xFF, 13);
    r[64] = first;
    arb *a = f.file();
    a->rec = r;
    a->rec_len = len;
    a->options = 0;
    ASSERT_TRUE(fm_write(a)) << a->status;
  }
  // A user of a login name and a profile, without a password.
  static void add_user(const char *id, const char *login, const char *profile) {
    velt::cat_file f(INIT_DUSR_FDB);
    ASSERT_TRUE(f.open(com->base_scope, 0, 0x0F, 0x0F)) << f.status();
    u8 *r = fm_testing::buf(velt::kUsrRecLen);
    std::memset(r, ' ', velt::kUsrRecLen);
    std::memcpy(r, id, 3);
    std::memcpy(r + 3, login, std::strlen(login));
    std::memcpy(r + 123, profile, std::strlen(profile));
    arb *a = f.file();
    a->rec = r;
    a->rec_len = velt::kUsrRecLen;
    a->options = 0;
    ASSERT_TRUE(fm_write(a)) << a->status;
  }
  // A record of a file of system administration: blanks, and the texts
  // given at their offsets.
  static void add_record(void (*init)(FDB *, KDB *, SDB *), const char *name, u32 len,
                         std::initializer_list<std::pair<u32, std::string>> texts) {
    velt::cat_file f(init);
    ASSERT_TRUE(f.open(com->base_scope, 0, 0x0F, 0x0F)) << name << " " << f.status();
    u8 *r = fm_testing::buf(len);
    std::memset(r, ' ', len);
    for (const auto &[at, text] : texts) std::memcpy(r + at, text.data(), text.size());
    arb *a = f.file();
    a->rec = r;
    a->rec_len = len;
    a->options = 0;
    ASSERT_TRUE(fm_write(a)) << name << " " << a->status;
  }
  static std::string veltutil() {
    const char *bin = std::getenv("VELT_TEST_BIN_DIR");
    return std::string(bin != nullptr ? bin : ".") + "/programs/veltutil";
  }
  // A veltutil run in the folder: its exit code.
  static int veltutil_in(const std::string &dir, const std::string &arg) {
    const pid_t pid =
        velt_test::spawn_to_files({veltutil(), arg}, rt_testing::run_env({}), dir, dir + "/out", dir + "/err");
    int status = -1;
    if (pid > 0) waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // A file's records as veltutil -e= writes them, one line a record, from
  // a copy of the file; "?" when the export fails.
  static std::string exported(const char *name, const std::string &root = rt_testing::root()) {
    const std::string flat = rt_testing::root() + "/flat";
    fs::remove_all(flat);
    fs::create_directories(flat);
    for (const char *ext : {".dat", ".key"}) {
      std::error_code ec;
      fs::copy_file(root + "/0SA/Data/" + name + ext, flat + "/" + name + ext, ec);
      if (ec) return "?";
    }
    return veltutil_in(flat, std::string("-e=") + name) == 0
               ? road_kit::unescaped(velt_test::read_file(flat + "/" + name))
               : "?";
  }
  static std::string exported_users() { return exported("USER"); }
  static std::string row(const std::map<int, std::string> &s, int n) { return s.count(n) ? s.at(n) : ""; }
  // Where show n (from 1) put the cursor ("row.col").
  static std::string cursor_of(const run_out &r, int n) {
    const size_t at = r.out.find("screen " + std::to_string(n) + "\n");
    const size_t c = at == std::string::npos ? at : r.out.find("\ncursor ", at);
    return c == std::string::npos ? "none" : r.out.substr(c + 8, r.out.find('\n', c + 1) - c - 8);
  }
};

// The administration screen offers USERS and says how to choose and leave;
// END goes back to VELT MENU.
TEST_F(RoadAdmin, TheAdministrationScreenOffersUsersAndEndsBackToTheMenu) {
  const run_out r = road("END");
  const auto shown = r.screens();
  ASSERT_EQ(shown.size(), 3u) << r.out << r.err;
  EXPECT_NE(row(shown[1], 2).find("System administration"), std::string::npos) << r.out;
  EXPECT_EQ(row(shown[1], 5), "          1  Users") << r.out;
  EXPECT_NE(row(shown[1], 13).find("F2 and the option's number; F4"), std::string::npos) << r.out;
  EXPECT_NE(row(shown[2], 2).find("Velt Runtime"), std::string::npos) << r.out;
  EXPECT_EQ(rt_testing::trouble(), "");
}

// USERS adds a user by id and login name with a security profile looked
// up in PROFILE: a profile that does not exist is refused with the
// look-up's message, the cursor left on the field; one that exists is
// taken, and the record written is found by veltutil -e=USER, without a
// password (the image says "none"); once the store holds one for the user,
// the image says "set" and no screen or export shows its text.
TEST_F(RoadAdmin, UsersAddsAUserWhoseProfileMustExistAndShowsOnlyWhetherItHasAPassword) {
  ASSERT_NO_FATAL_FAILURE(add_profile("ADMIN"));
  const std::string login = rt_testing::login_name();
  const run_out r = road("1,ADD MODE,4.23=ADM:TAB,5.23=" + login + ":TAB,7.23=NOSUCH:ENTER,7.23=ADMIN:ENTER,END");
  const auto shown = r.screens();
  ASSERT_GE(shown.size(), 8u) << r.out << r.err;
  // The show after NOSUCH: refused, the cursor on the profile; the one
  // after ADMIN: written, back at key entry.
  EXPECT_NE(row(shown[6], 23).find("ERROR - Profiles does not hold this key"), std::string::npos) << r.out;
  EXPECT_EQ(cursor_of(r, 7), "7.23") << r.out;
  EXPECT_EQ(row(shown[6], 12), "  Password            none") << r.out;
  EXPECT_EQ(row(shown[7], 4), "  User id") << r.out;
  EXPECT_TRUE(r.has("end 2 0SA 00 USERS kind=0 family=1 parent=0SA/SYSTEM ADMINISTRATION status=2")) << r.out;
  const std::string users = exported_users();
  ASSERT_NE(users, "?");
  ASSERT_EQ(users.size(), 437u) << users;
  EXPECT_EQ(users.substr(0, 3), "ADM");
  EXPECT_EQ(users.substr(3, login.size()), login);
  EXPECT_EQ(users.substr(123, 30), "ADMIN" + std::string(25, ' '));
  EXPECT_EQ(users.substr(202, 30), std::string(30, ' '));
  EXPECT_EQ(rt_testing::trouble(), "");

  // With a password stored, USERS says so and shows nothing of it; the
  // field holds it scrambled and the store gives it back.
  const std::string key = rt_testing::root() + "/pass.key";
  std::ofstream(key) << "0123456789abcdef0123456789abcdef";
  fs::permissions(key, fs::perms::owner_read | fs::perms::owner_write);
  ::setenv("VELT_PASS_KEY_FILE", key.c_str(), 1);
  ASSERT_EQ(ut_set_pwd("Secret7", 7, "", 0, "ADM"), 1);
  std::vector<std::string> env = rt_testing::quiet_env();
  env.push_back("VELT_PASS_KEY_FILE=" + key);
  env.push_back("VELT_RUNPROBE_KEYS=1,1,4.23=ADM:ENTER,END,END,END,END");
  env.push_back("VELT_RUNPROBE_SCREEN=1");
  const run_out c = rt_testing::run_program({}, env);
  const auto seen = c.screens();
  ASSERT_GE(seen.size(), 4u) << c.out << c.err;
  EXPECT_EQ(row(seen[3], 4), "  User id             ADM") << c.out;
  EXPECT_EQ(row(seen[3], 12), "  Password            set") << c.out;
  EXPECT_EQ(c.out.find("Secret7"), std::string::npos) << c.out;
  const std::string stored = exported_users();
  ASSERT_EQ(stored.size(), 437u) << stored;
  EXPECT_EQ(stored.find("Secret7"), std::string::npos);
  EXPECT_NE(stored.substr(202, 30), std::string(30, ' '));
  char back[30];
  EXPECT_EQ(ut_get_pwd(back, sizeof back, "ADM", nullptr, 0), 7u);
  EXPECT_EQ(std::string(back, 7), "Secret7");
}

// SET PASSWORD, USERS's option 1 on the user shown: the new password is
// asked twice with echo off (a mismatch refused), the old one once the
// user has one (a wrong one refused, the password kept); the field at 202
// then holds only the scrambled form, which the store gives back, and
// USERS's rewrite of the user afterwards keeps it. No
// screen, export, instruction trace or error log holds a typed password.
TEST_F(RoadAdmin, SetPasswordStoresOnlyTheScrambledFormAndRefusesAMismatchOrAWrongOldPassword) {
  ASSERT_NO_FATAL_FAILURE(add_profile("CLERK"));
  const std::string key = rt_testing::root() + "/pass.key";
  std::ofstream(key) << "0123456789abcdef0123456789abcdef";
  fs::permissions(key, fs::perms::owner_read | fs::perms::owner_write);
  ::setenv("VELT_PASS_KEY_FILE", key.c_str(), 1);
  const std::string trace = rt_testing::root() + "/inst.trace";
  std::vector<std::string> env = rt_testing::quiet_env();
  env.push_back("VELT_PASS_KEY_FILE=" + key);
  env.push_back("VELT_INST_TRACE=" + trace);
  env.push_back(
      "VELT_RUNPROBE_KEYS=1,1,ADD MODE,4.23=SPW:TAB,5.23=pwuser:TAB,7.23=CLERK:ENTER,CHANGE MODE,"
      "4.23=SPW:ENTER,1,8.23=Secret7:TAB,9.23=Secret8:ENTER,"
      "8.23=Secret7:TAB,9.23=Secret7:ENTER,1,7.23=Wrong6:TAB,8.23=Better9:TAB,9.23=Better9:ENTER,"
      "END,8.23=DEM:ENTER,END,END,END");
  env.push_back("VELT_RUNPROBE_SCREEN=1");
  const run_out r = rt_testing::run_program({}, env);
  const auto shown = r.screens();
  ASSERT_GE(shown.size(), 18u) << r.out << r.err;
  // The first SET PASSWORD: a user without a password, then the mismatch.
  EXPECT_EQ(row(shown[9], 2).find("Set password") != std::string::npos, true) << r.out;
  EXPECT_EQ(row(shown[9], 5), "  Password            none") << r.out;
  EXPECT_NE(row(shown[11], 23).find("ERROR - The new password and its repetition differ"), std::string::npos) << r.out;
  // The second: the user has one now; a wrong old password is refused.
  EXPECT_EQ(row(shown[14], 5), "  Password            set") << r.out;
  EXPECT_NE(r.out.find("row 23                    ERROR - The old password is not the user's"), std::string::npos)
      << r.out;
  EXPECT_TRUE(r.has("end 2 0SA 00 SET PASSWORD kind=0 family=1 parent=0SA/USERS status=2")) << r.out;
  // Back on USERS after the password was stored: the user shown has one,
  // and the message line says so; after the refused one it says nothing.
  std::vector<size_t> told;
  for (size_t i = 0; i < shown.size(); ++i)
    if (row(shown[i], 23).find("Password set") != std::string::npos) told.push_back(i);
  ASSERT_EQ(told.size(), 1u) << r.out;
  EXPECT_EQ(row(shown[told[0]], 12), "  Password            set") << r.out;
  for (const char *typed : {"Secret7", "Secret8", "Wrong6", "Better9"}) {
    EXPECT_EQ(r.out.find(typed), std::string::npos) << typed << r.out;
    EXPECT_EQ(velt_test::read_file(trace).find(typed), std::string::npos) << typed;
  }
  std::string users;
  {
    velt::cat_file f(INIT_DUSR_FDB);
    ASSERT_TRUE(f.open(com->base_scope, 0, 0x01, 0x0F)) << f.status();
    users = fm_testing::records(f.file());
  }
  const size_t at = users.find("SPWpwuser ");
  ASSERT_NE(at, std::string::npos) << users;
  EXPECT_EQ(users.find("Secret7"), std::string::npos);
  EXPECT_NE(users.substr(at + 202, 30), std::string(30, ' '));
  // USERS's own rewrite after SET PASSWORD (the start-up database) kept
  // the password the child stored.
  EXPECT_EQ(users.substr(at + 153, 3), "DEM");
  char back[30];
  ASSERT_EQ(ut_get_pwd(back, sizeof back, "SPW", nullptr, 0), 7u);
  EXPECT_EQ(std::string(back, 7), "Secret7");
  EXPECT_EQ(rt_testing::trouble(), "");
}

// USERS and SET PASSWORD are of the administration's class 1: a user whose
// profile lacks it is refused them with the engine's message and stays on
// the administration screen; one whose profile has it adds users, each
// with a login name (a blank one refused with its message).
TEST_F(RoadAdmin, UsersIsForProfilesOfTheAdministrationClassAndWantsALoginName) {
  ASSERT_NO_FATAL_FAILURE(add_profile("NOADMIN", 0xFD));
  ASSERT_NO_FATAL_FAILURE(add_profile("ADMINS"));
  ASSERT_NO_FATAL_FAILURE(add_user("NOA", "noadmin", "NOADMIN"));
  ASSERT_NO_FATAL_FAILURE(add_user("YES", "yesadmin", "ADMINS"));
  struct {
    const char *login, *keys;
    bool runs;
    size_t show;
    const char *message;
  } const cases[] = {
      {"noadmin", "1,1,END,END", false, 2, "ERROR - Not allowed: your security profile refuses this process"},
      {"yesadmin", "1,1,ADD MODE,4.23=BLK:TAB,7.23=ADMINS:ENTER,END,END,END", true, 5,
       "ERROR - A user needs a login name to log in with"}};
  for (const auto &c : cases) {
    std::vector<std::string> env = rt_testing::quiet_env();
    env.push_back(std::string("VELT_RUNPROBE_KEYS=") + c.keys);
    env.push_back("VELT_RUNPROBE_SCREEN=1");
    const run_out r = rt_testing::run_program({std::string("-login_user=") + c.login}, env);
    const auto shown = r.screens();
    ASSERT_GT(shown.size(), c.show) << c.login << r.out << r.err;
    EXPECT_EQ(r.has("start 2 0SA 00 USERS "), c.runs) << c.login << r.out;
    EXPECT_NE(row(shown[c.show], 23).find(c.message), std::string::npos) << c.login << r.out;
  }
  char pwd[30];
  u32 n = 0;
  EXPECT_EQ(velt::ut_lookup_pwd(pwd, sizeof pwd, &n, "BLK", nullptr, 0), velt::pwd_lookup::no_user);
  EXPECT_EQ(rt_testing::trouble(), "");
}

// A kit installed again over the root (scripts/install.sh, as a new
// build's is) keeps what the site's administrators added: users, profiles,
// databases, their applications and directory rows; every file of system
// administration is sound afterwards.
TEST_F(RoadAdmin, AKitInstalledAgainKeepsTheSitesRecords) {
  ASSERT_NO_FATAL_FAILURE(add_record(INIT_DPROF_FDB, "PROFILE", velt::cat_rec_len("PROFILE"), {{0, "SITEPROF"}}));
  // The run's user (whom the export needs), added unless an earlier case
  // of the process added it.
  const std::string login = rt_testing::login_name();
  std::string user = "SIT";
  const std::string before = "\n" + exported("USER");
  if (const size_t at = before.find(login + " "); at != std::string::npos && before[at - 4] == '\n')
    user = before.substr(at - 3, 3);
  else
    ASSERT_NO_FATAL_FAILURE(
        add_record(INIT_DUSR_FDB, "USER", velt::cat_rec_len("USER"), {{0, "SIT"}, {3, login}, {123, "SITEPROF"}}));
  ASSERT_NO_FATAL_FAILURE(
      add_record(INIT_DDB_FDB, "DATABASE", velt::cat_rec_len("DATABASE"), {{0, "SDB"}, {3, "SAP"}, {6, "01"}}));
  ASSERT_NO_FATAL_FAILURE(add_record(INIT_DDBXAP_FDB, "DBXAP", velt::cat_rec_len("DBXAP"),
                                     {{0, "SDB"}, {3, "SAP"}, {6, std::string(1, '\x03')}}));
  ASSERT_NO_FATAL_FAILURE(
      add_record(INIT_DSYSDIR_FDB, "SYSDIR", velt::cat_rec_len("SYSDIR"),
                 {{0, "SDB"}, {3, "SAP"}, {6, "01"}, {8, "ORDERS  "}, {20, std::string("\x01\x00", 2)}}));
  const struct {
    const char *file, *record;
  } kept[] = {{"PROFILE", "SITEPROF"},
              {"USER", user.c_str()},
              {"DATABASE", "SDB"},
              {"DBXAP", "SDBSAP"},
              {"SYSDIR", "SDBSAP01ORDERS"}};
  // A copy of the root, which no process of the test has open.
  const std::string site = rt_testing::root() + "/site";
  fs::create_directories(site);
  for (const char *dir : {"00", "01", "0SA", "DEM"})
    fs::copy(rt_testing::root() + "/" + dir, site + "/" + dir, fs::copy_options::recursive);
  for (int run = 0; run < 2; ++run) {
    const char *bin = std::getenv("VELT_TEST_BIN_DIR");
    const std::string log = rt_testing::root() + "/reinstall.log";
    const std::string cmd = std::string(VELT_SOURCE_DIR) + "/scripts/install.sh '" + (bin != nullptr ? bin : ".") +
                            "' '" + site + "' >'" + log + "' 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << velt_test::read_file(log);
    for (const auto &k : kept) {
      const std::string text = "\n" + exported(k.file, site);
      EXPECT_NE(text.find(std::string("\n") + k.record), std::string::npos)
          << k.file << " after install " << run + 1 << ":\n"
          << text;
    }
  }
  for (const char *f : {"APPL", "DATABASE", "DBXAP", "USER", "PROFILE", "SYSDIR", "DFLTMAP", "SYSPARM"}) {
    const std::string dir = site + "/0SA/Data";
    EXPECT_EQ(veltutil_in(dir, std::string("-v=") + f), 1) << f << velt_test::read_file(dir + "/out");
  }
}

}  // namespace

namespace {

using road_kit::quote;
using road_kit::read;
using road_kit::session;

// The administration road on a real terminal: scripts/demo.sh on a new
// installation whose kit holds the profile ADMIN; the administrator adds
// ADM, sets the password, and ADM logs in. Skipped without tmux.
class AdminRoad : public ::testing::Test {
 protected:
  static std::string added_profile() {
    const std::string added = fs::temp_directory_path() / ("velt_admin_added_" + std::to_string(::getpid()));
    fs::create_directories(added + "/0SA");
    std::ofstream rec(added + "/0SA/profile.rec");
    // Classes 0, 1, 5 and 6 (the bits of 99).
    rec << "\n[PROFILE]\nPF ID = ADMIN\nPF CLASS MAP(1) = 99\n";
    return added;
  }
  std::string added = added_profile();
  road_kit::root r{true, added};
  std::string key = r.dir() + "/pass.key", trace = r.dir() + "/inst.trace", bytes = r.dir() + "/terminal.bytes";
  void SetUp() override {
    fs::remove_all(added);
    if (!road_kit::have_tmux()) GTEST_SKIP() << "tmux is not installed";
    ASSERT_TRUE(r.ok()) << r.log();
    std::ofstream(key) << "0123456789abcdef0123456789abcdef";
    fs::permissions(key, fs::perms::owner_read | fs::perms::owner_write);
  }
  std::vector<std::string> env(std::vector<std::string> more = {}) const {
    more.push_back("VELT_PASS_KEY_FILE=" + key);
    more.push_back("VELT_INST_TRACE=" + trace);
    return r.env(more);
  }
  void TearDown() override {
    if (service > 0) {
      ::kill(service, SIGTERM);
      ::waitpid(service, nullptr, 0);
    }
  }
  std::string exported_users() const { return road_kit::exported(r, "0SA/Data", "USER"); }
  // The login service on a loopback port the system picks, never as root
  // (a root test runs it as nobody, on a folder that account owns): the
  // port, "" when it did not start.
  pid_t service = -1;
  std::string svc_log() const { return r.dir() + "/svc.txt"; }
  std::string serve() {
    std::vector<std::string> argv;
    if (::geteuid() == 0) {
      if (std::system("command -v setpriv >/dev/null 2>&1") != 0) return "";
      if (std::system(("chown -R 65534:65534 " + quote(r.dir())).c_str()) != 0) return "";
      argv = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    }
    argv.push_back(road_kit::veltlogin());
    argv.push_back("--listen=127.0.0.1:0");
    service = road_kit::start(argv, env(), r.dir(), r.dir() + "/svc.out", svc_log());
    const std::string mark = "listening on 127.0.0.1:";
    for (int i = 0; i < 600 && read(svc_log()).find(mark) == std::string::npos; ++i) usleep(50000);
    const std::string log = read(svc_log());
    const size_t at = log.find(mark);
    if (at == std::string::npos) return "";
    return log.substr(at + mark.size(), log.find_first_not_of("0123456789", at + mark.size()) - at - mark.size());
  }
  bool svc_says(const std::string &text) const {
    for (int i = 0; i < 600; ++i) {
      if (read(svc_log()).find(text) != std::string::npos) return true;
      usleep(50000);
    }
    return false;
  }
  // From VELT MENU to USERS at key entry; under ASSERT_NO_FATAL_FAILURE.
  static void to_users(const session &s) {
    s.keys("F2 1");
    ASSERT_TRUE(s.wait_for("1  Users")) << s.screen();
    s.keys("F2 1");
    ASSERT_TRUE(s.wait_for("CHG/KEY")) << s.screen();
  }
  // In USERS: ADM read in change mode.
  static void change_adm(const session &s) {
    s.keys("M-4");
    ASSERT_TRUE(s.wait_for("CHG/KEY")) << s.screen();
    s.keys("ADM Enter");
    ASSERT_TRUE(s.wait_for("ADMIN")) << s.screen();
  }
  bool demo(session &s) const {
    return s.start(quote(road_kit::source_dir() + "/scripts/demo.sh"),
                   env({"VELT_DEMO_BUILD=" + road_kit::build_dir(), "VELT_DEMO_ROOT=" + r.data()}));
  }
};

TEST_F(AdminRoad, AnAdministratorAddsAUserWithAPasswordWhoThenLogsInHereAndOverTheNetwork) {
  const std::string login = rt_testing::login_name();
  {
    session s(r.dir());
    ASSERT_TRUE(demo(s));
    ASSERT_TRUE(s.wait_for("Velt Runtime")) << s.screen();
    s.pipe_to(bytes);
    ASSERT_NO_FATAL_FAILURE(to_users(s));
    // ADM with a profile the look-up refuses, then ADMIN.
    s.keys("M-1");
    ASSERT_TRUE(s.wait_for("Input ADD")) << s.screen();
    s.keys("ADM Tab " + login + " Tab NOSUCH Enter");
    ASSERT_TRUE(s.wait_for("Profiles does not hold this key")) << s.screen();
    EXPECT_EQ(s.cursor(), "22,6\n") << s.screen();
    s.keys("C-d C-d C-d C-d C-d C-d ADMIN Enter");
    ASSERT_TRUE(s.wait_gone("ADMIN")) << s.screen();
    // SET PASSWORD on ADM: a mismatch refused, then the password set.
    ASSERT_NO_FATAL_FAILURE(change_adm(s));
    s.keys("F2 1");
    ASSERT_TRUE(s.wait_for("ENTER (Return) sets the password; END (Ctrl-E or F4) leaves it")) << s.screen();
    EXPECT_NE(s.row(5).find("Password            none"), std::string::npos) << s.screen();
    s.keys("Tab Secret7 Tab Secret8 Enter");
    ASSERT_TRUE(s.wait_for("ERROR - The new password and its repetition differ")) << s.screen();
    s.keys("BTab BTab Secret7 Tab Secret7 Enter");
    ASSERT_TRUE(s.wait_for("OPTION 1 (F2 1) sets the password")) << s.screen();
    // Again: now the old password is asked for, and a wrong one refused.
    s.keys("F2 1");
    ASSERT_TRUE(s.wait_for("ENTER (Return) sets the password; END (Ctrl-E or F4) leaves it")) << s.screen();
    EXPECT_NE(s.row(5).find("Password            set"), std::string::npos) << s.screen();
    EXPECT_FALSE(s.has("ERROR")) << s.screen();
    s.keys("Wrong6 Tab Better9 Tab Better9 Enter");
    ASSERT_TRUE(s.wait_for("ERROR - The old password is not the user's")) << s.screen();
    s.keys("F4");
    ASSERT_TRUE(s.wait_for("OPTION 1 (F2 1) sets the password")) << s.screen();
    s.keys("F4");
    ASSERT_TRUE(s.wait_for("1  Users")) << s.screen();
    s.keys("F4");
    ASSERT_TRUE(s.wait_for("Velt Runtime")) << s.screen();
    s.keys("F2 9");
    EXPECT_EQ(s.exit_code(), 0) << s.screen();
  }
  // The field at 202 holds the scrambled form alone.
  const std::string users = exported_users();
  ASSERT_EQ(users.size(), 437u) << users;
  EXPECT_EQ(users.substr(0, 3 + login.size()), "ADM" + login);
  EXPECT_NE(users.substr(202, 30), std::string(30, ' '));
  // A second demo.sh installs the kit again: ADM stays, with his password.
  {
    session s(r.dir());
    ASSERT_TRUE(demo(s));
    ASSERT_TRUE(s.wait_for("Velt Runtime")) << s.screen();
    EXPECT_TRUE(s.wait_for("USER: ADM")) << s.screen();
    s.keys("F2 9");
    EXPECT_EQ(s.exit_code(), 0) << s.screen();
  }
  EXPECT_EQ(exported_users(), users);
  for (const char *f : {"APPL", "DATABASE", "DBXAP", "USER", "PROFILE", "SYSDIR", "DFLTMAP", "SYSPARM"})
    EXPECT_EQ(road_kit::run({road_kit::veltutil(), std::string("-v=") + f}, env(), r.data() + "/0SA/Data").code, 1)
        << f;
  // The local login: a wrong password refused, the right one starts VELT
  // MENU as ADM.
  {
    session l(r.dir());
    ASSERT_TRUE(l.start(quote(road_kit::veltutil()) + " -login", env()));
    ASSERT_TRUE(l.wait_for("velT Login Information")) << l.screen();
    l.keys(login + " Tab Wrong6 Enter");
    ASSERT_TRUE(l.wait_for("Invalid Password")) << l.screen();
    l.keys("Enter F3 " + login + " Tab Secret7 Enter");
    ASSERT_TRUE(l.wait_for("Velt Runtime")) << l.screen();
    EXPECT_TRUE(l.wait_for("USER: ADM")) << l.screen();
    l.keys("F2 9");
    EXPECT_EQ(l.exit_code(), 0) << l.screen();
  }
  // Over the network: veltlogin and veltutil -c on 127.0.0.1; a wrong
  // password refused, the right one starts VELT MENU.
  const std::string port = serve();
  ASSERT_FALSE(port.empty()) << read(svc_log());
  for (const char *pwd : {"Wrong6", "Secret7"}) {
    session c(r.dir());
    ASSERT_TRUE(
        c.start(quote(road_kit::veltutil()) + " -c",
                {"TERM=xterm", "XDG_CONFIG_HOME=" + r.dir() + "/cfg-" + pwd, "VELTPATH=" + r.dir() + "/cdata"}));
    ASSERT_TRUE(c.wait_for("velT Login Information")) << c.screen();
    c.keys(login + " Tab " + pwd + " Tab 127.0.0.1 Tab " + port + " Enter");
    if (std::string(pwd) == "Wrong6") {
      EXPECT_TRUE(svc_says("login of \"" + login + "\" refused: wrong password")) << read(svc_log());
      continue;
    }
    ASSERT_TRUE(c.wait_for("Velt Runtime")) << c.screen() << read(svc_log());
    EXPECT_TRUE(c.wait_for("USER: ADM")) << c.screen();
    // SET PASSWORD over the network: after a mismatch the three fields
    // are typed again, the same characters as before among them.
    ASSERT_NO_FATAL_FAILURE(to_users(c));
    c.keys("ADM Enter");
    ASSERT_TRUE(c.wait_for("ADMIN")) << c.screen();
    c.keys("F2 1");
    ASSERT_TRUE(c.wait_for("ENTER (Return) sets the password; END (Ctrl-E or F4) leaves it")) << c.screen();
    c.keys("Secret7 Tab Other11 Tab Other12 Enter");
    ASSERT_TRUE(c.wait_for("ERROR - The new password and its repetition differ")) << c.screen();
    c.keys("Tab Secret7 Tab Other11 Tab Other11 Enter");
    ASSERT_TRUE(c.wait_for("OPTION 1 (F2 1) sets the password")) << c.screen();
    c.keys("F4");
    ASSERT_TRUE(c.wait_for("1  Users")) << c.screen();
    c.keys("F4");
    ASSERT_TRUE(c.wait_for("Velt Runtime")) << c.screen();
    c.keys("F2 9");
    EXPECT_EQ(c.exit_code(), 0) << c.screen();
    EXPECT_NE(read(svc_log()).find("login of \"" + login + "\" accepted (user id ADM)"), std::string::npos)
        << read(svc_log());
  }
  // No typed password in what the terminal was sent, the instruction
  // trace, the system error log, the service's log or the export.
  for (const char *typed : {"Secret7", "Secret8", "Wrong6", "Better9", "Other11", "Other12"}) {
    EXPECT_EQ(read(bytes).find(typed), std::string::npos) << typed;
    EXPECT_EQ(read(trace).find(typed), std::string::npos) << typed;
    EXPECT_EQ(users.find(typed), std::string::npos) << typed;
    EXPECT_EQ(read(svc_log()).find(typed), std::string::npos) << typed;
  }
  EXPECT_FALSE(read(bytes).empty());
  EXPECT_FALSE(read(trace).empty());
  EXPECT_EQ(read(r.sys_err_log()), "");
  EXPECT_EQ(read(r.crash_report()), "");
}

// Two administrators on one root: while one holds ADM in change mode, the
// other reads him in inquire phase with the engine's message of a record
// another user holds; once the first has left, the second changes him.
TEST_F(AdminRoad, TwoAdministratorsAtOnceTakeTurnsOnAUser) {
  const std::string login = rt_testing::login_name();
  session a(r.dir()), b(r.dir());
  ASSERT_TRUE(demo(a));
  ASSERT_TRUE(a.wait_for("Velt Runtime")) << a.screen();
  ASSERT_NO_FATAL_FAILURE(to_users(a));
  a.keys("M-1");
  ASSERT_TRUE(a.wait_for("Input ADD")) << a.screen();
  a.keys("ADM Tab " + login + " Tab ADMIN Enter");
  ASSERT_TRUE(a.wait_gone("ADMIN")) << a.screen();
  ASSERT_NO_FATAL_FAILURE(change_adm(a));
  ASSERT_TRUE(a.wait_for("Input CHG")) << a.screen();
  ASSERT_TRUE(a.wait_for("ADMIN")) << a.screen();

  ASSERT_TRUE(b.start(quote(road_kit::veltutil()), env()));
  ASSERT_TRUE(b.wait_for("Velt Runtime")) << b.screen();
  ASSERT_NO_FATAL_FAILURE(to_users(b));
  b.keys("ADM Enter");
  ASSERT_TRUE(b.wait_for("ADMIN")) << b.screen();
  EXPECT_TRUE(b.has("The record is in use by another user") || b.has("The record is in use elsewhere in this session"))
      << b.screen();
  EXPECT_NE(b.row(24).find("INQ"), std::string::npos) << b.screen();
  // The first leaves; the second reads ADM again, now in change mode.
  a.keys("F4");
  ASSERT_TRUE(a.wait_for("1  Users")) << a.screen();
  ASSERT_NO_FATAL_FAILURE(change_adm(b));
  ASSERT_TRUE(b.wait_for("Input CHG")) << b.screen();
  EXPECT_FALSE(b.has("in use")) << b.screen();
  for (session *s : {&a, &b}) {
    s->keys(s == &a ? "F4 F2 9" : "F4 F4 F2 9");
    EXPECT_EQ(s->exit_code(), 0) << s->screen();
  }
  EXPECT_EQ(read(r.sys_err_log()), "");
  EXPECT_EQ(read(r.crash_report()), "");
}

}  // namespace
