// Tests of the local login dialog on a USER file of three users (alice and
// bob without a password, pat with "plain pw"), driven by scripted keys.
#include "term/tm_login.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "core/mm.h"
#include "core/testing/test_files.h"
#include "fms/testing/ut_pass_testing.h"
#include "term/testing/tm_users.h"
#include "term/tm_local.h"

namespace {
namespace tm_login_test {

using namespace velt;

constexpr u16 kF2 = kKcF1 + 1, kF3 = kKcF1 + 2;

// The memory blocks in use in every pool.
u32 live_blocks() {
  u32 total = 0, count = 0;
  mm_alloc_info(&total, &count, "0");
  return count;
}

struct script_io : lg_io {
  std::deque<u16> keys;
  std::vector<lg_view> views;
  std::vector<std::string> screens;  // every screen drawn, rows joined
  u16 key() override {
    if (keys.empty()) return 0;
    const u16 k = keys.front();
    keys.pop_front();
    return k;
  }
  void show(const lg_view &v) override {
    views.push_back(v);
    lg_screen s;
    lg_draw(v, &s);
    std::string all;
    for (auto &r : s.ch) all += std::string(r, 80) + "\n";
    screens.push_back(all);
  }
  script_io &type(const std::string &text) {
    for (char c : text) keys.push_back(c == ' ' ? kKcSpace : static_cast<u16>(static_cast<unsigned char>(c)));
    return *this;
  }
  script_io &press(u16 k) {
    keys.push_back(k);
    return *this;
  }
  // The boxes shown, in order ("title: text").
  std::vector<std::string> boxes() const {
    std::vector<std::string> out;
    for (const auto &v : views)
      if (!v.box_text.empty() && (out.empty() || out.back() != v.box_title + ": " + v.box_text))
        out.push_back(v.box_title + ": " + v.box_text);
    return out;
  }
};

class Login : public ::testing::Test {
 protected:
  std::string dir;
  void SetUp() override { start(true); }
  void start(bool users) {
    ASSERT_NO_FATAL_FAILURE(ut_pass_testing::user_root(&dir, users));
    setenv("XDG_CONFIG_HOME", dir.c_str(), 1);  // the profile's "last user"
    unsetenv("VELTUSER");
    tm_uid = "untouched";
  }
  void TearDown() override {
    unsetenv("VELT_PASS_KEY_FILE");
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("VELTUSER");
    if (!dir.empty()) std::system(("rm -rf " + dir).c_str());
  }
};

TEST_F(Login, LoginOutcomes) {
  const struct {
    const char *what;
    const char *user;
    const char *pwd;
    u16 button;
    int result;
    const char *box;  // the first message box, or ""
    int focus;        // after the box
  } cases[] = {
      {"no password, none typed", "alice", "", kKcReturn, 1, "", 0},
      {"the right password", "pat", "plain pw", kKcReturn, 1, "", 0},
      {"a wrong password", "pat", "plain", kKcReturn, 0, "User/Password Error: Invalid Password", 1},
      {"the stored password left out", "pat", "", kKcReturn, 0, "User/Password Error: Invalid Password", 1},
      {"an unknown user", "nobody", "", kKcReturn, 0,
       "User/Password Error: The requested User could not be found in the USER file", 0},
      {"a wrong password before a change", "pat", "plai", kF2, 0,
       "User/Password Error: You must enter the current password before changing it", 1},
      {"cancelled", "pat", "plain pw", kKcEscape, 0, "", 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    tm_uid = "untouched";
    script_io io;
    io.press(kF3).type(c.user).press(kKcTab).type(c.pwd).press(c.button);
    EXPECT_EQ(LoginDlgProc(io), c.result);
    EXPECT_EQ(tm_uid, c.result == 1 ? c.user : "untouched");
    const auto boxes = io.boxes();
    EXPECT_EQ(boxes.empty() ? "" : boxes[0], c.box);
    if (c.box[0] != '\0') {
      // The box closed on the end of input, the name kept, the focus on
      // the field to correct.
      EXPECT_EQ(io.views.back().user, c.user);
      EXPECT_EQ(io.views.back().focus, c.focus);
      // The box is as wide as its text: the whole text shows.
      const std::string text = std::strchr(c.box, ':') + 2;
      bool shown = false;
      for (const std::string &screen : io.screens) shown = shown || screen.find(text) != std::string::npos;
      EXPECT_TRUE(shown) << text;
    }
  }
  // A successful login is remembered as the profile's last user, which the
  // next dialog offers (VELTUSER first).
  script_io again;
  EXPECT_EQ(LoginDlgProc(again), 0);
  EXPECT_EQ(again.views.front().user, "pat");
  EXPECT_EQ(again.views.front().focus, 1);
  setenv("VELTUSER", "bob", 1);
  script_io env;
  env.press(kKcReturn);
  EXPECT_EQ(LoginDlgProc(env), 1);
  EXPECT_EQ(tm_uid, "bob");
}

TEST_F(Login, AChangeOfPasswordIsStoredThroughThePasswordStore) {
  script_io io;
  io.type("pat").press(kKcTab).type("plain pw").press(kF2);
  // Different new and confirm entries change nothing.
  io.type("new pw").press(kKcTab).type("new px").press(kKcReturn).press(kKcReturn);
  io.press(kF3).type("new pw").press(kKcDown).type("new pw").press(kKcReturn);
  io.press(kKcEscape);
  EXPECT_EQ(LoginDlgProc(io), 0);
  EXPECT_EQ(io.boxes(), std::vector<std::string>{"Change Password Error: Passwords don't match - please try again"});
  EXPECT_EQ(io.views.back().status, "Password Updated");
  EXPECT_EQ(io.views.back().mode, 1);
  EXPECT_EQ(ut_pass_testing::get_pwd("PLN"), "new pw");
  EXPECT_NE(ut_pass_testing::raw_user("PLN").find("new pw"), 0u);
  // Passwords are shown by their length only.
  for (const std::string &s : io.screens) {
    ASSERT_EQ(s.find("plain pw"), std::string::npos) << s;
    ASSERT_EQ(s.find("new p"), std::string::npos) << s;
  }
  bool starred = false;
  for (const std::string &s : io.screens) starred = starred || s.find("****** ") != std::string::npos;
  EXPECT_TRUE(starred);

  // The new password logs in, the old one no longer does; trailing blanks
  // count as the store counts them: not at all.
  const struct {
    const char *typed;
    int result;
  } logins[] = {{"plain pw", 0}, {"new pw", 1}, {"new pw  ", 1}, {"new p", 0}, {" new pw", 0}};
  for (const auto &l : logins) {
    script_io in;
    in.press(kF3).type("pat").press(kKcTab).type(l.typed).press(kKcReturn);
    EXPECT_EQ(LoginDlgProc(in), l.result) << "'" << l.typed << "'";
  }
}

TEST_F(Login, ChangePasswordModeLocksTheNameAndCancelGoesBack) {
  script_io io;
  io.type("alice").press(kF2);                          // no password: any current one (none) is right
  io.type("zz").press(kKcUp).type("x").press(kKcBack);  // the name is locked: focus stays off it
  io.press(kKcEscape).press(kKcEscape);
  EXPECT_EQ(LoginDlgProc(io), 0);
  bool saw_mode2 = false;
  for (const auto &v : io.views) {
    if (v.mode != 2) continue;
    saw_mode2 = true;
    EXPECT_EQ(v.user, "alice");
    EXPECT_NE(v.focus, 0);
    EXPECT_STREQ(v.pwd_label, "New Password");
    EXPECT_STREQ(v.button, "Ok");
  }
  EXPECT_TRUE(saw_mode2);
  EXPECT_EQ(io.views.back().mode, 1);
  EXPECT_STREQ(io.views.back().button, "Login");
  EXPECT_EQ(ut_pass_testing::get_pwd("AAA"), "");
}

// A password the store cannot give back (scrambled under another site's
// secret) refuses every typed password, the empty one too.
TEST_F(Login, AnUnreadableStoredPasswordRefusesTheLogin) {
  ASSERT_EQ(ut_set_pwd("secret", 6, "", 0, "AAA"), 1);
  ut_pass_testing::write_key(dir + "/pass.key", "another site's secret, 32 bytes.", 0600);
  for (const char *typed : {"", "secret"}) {
    script_io io;
    io.type("alice").press(kKcTab).type(typed).press(kKcReturn);
    EXPECT_EQ(LoginDlgProc(io), 0) << typed;
    EXPECT_EQ(io.boxes(),
              std::vector<std::string>{"User/Password Error: The stored password cannot be checked on this system"});
  }
}

// The USER file the login found ready stays open, and nothing else is left
// behind: neither by its open nor by the logins checked through it.
TEST_F(Login, TheUserFileIsKeptOpenWithNothingElseLeftBehind) {
  // What a reader of the file keeps, measured on an open of its own
  // (after a first one has filled the file manager's caches).
  const auto open_and_read = [] {
    cat_file f(INIT_DUSR_FDB);
    EXPECT_TRUE(f.open(com->base_scope, kFoSysdirOpt, 0x01, 0x0F)) << f.status();
    u8 rec[kUsrRecLen];
    arb *a = f.file();
    a->rec = rec;
    a->max_len = kUsrRecLen;
    a->key_num = 0;
    a->options = kAoFirst;
    EXPECT_TRUE(fm_start(a));
    a->options = 0;
    EXPECT_TRUE(fm_rdnxt(a));
    return f.release();
  };
  FM_CLOSE(open_and_read(), 0);
  const u32 before = live_blocks();
  arb *a = open_and_read();
  const u32 kept = live_blocks() - before;
  FM_CLOSE(a, 0);
  ASSERT_EQ(live_blocks(), before);
  u32 status = 0;
  ASSERT_EQ(open_dusr(&status), dusr_state::ready);
  EXPECT_EQ(live_blocks() - before, kept);
  for (const char *pwd : {"plain pw", "wrong"}) {
    script_io io;
    io.press(kF3).type("pat").press(kKcTab).type(pwd).press(kKcReturn);
    LoginDlgProc(io);
    EXPECT_EQ(live_blocks() - before, kept) << pwd;
  }
}

class LoginUserFile : public ::testing::TestWithParam<bool> {};

TEST_P(LoginUserFile, NoOrAnEmptyUserFileAdmitsWithoutAsking) {
  std::string dir;
  ASSERT_NO_FATAL_FAILURE(ut_pass_testing::user_root(&dir, false));
  if (GetParam()) {
    ASSERT_NO_FATAL_FAILURE(ut_pass_testing::empty_user_file());
  }
  script_io io;
  tm_uid = "untouched";
  const u32 before = live_blocks();
  EXPECT_EQ(LoginDlgProc(io), 1);
  EXPECT_EQ(live_blocks(), before);  // the empty file closed again
  EXPECT_EQ(tm_uid, "");
  EXPECT_TRUE(io.views.empty());
  std::string uid = "x";
  EXPECT_TRUE(lg_local_login(&uid));  // no terminal needed
  EXPECT_EQ(uid, "");
  std::system(("rm -rf " + dir).c_str());
}

INSTANTIATE_TEST_SUITE_P(Files, LoginUserFile, ::testing::Bool());

// A USER file whose users were all deleted is no new installation's: it
// admits nobody, and says why, where an empty one admits everyone.
TEST(LoginDeletedUsers, AUserFileWhoseUsersWereAllDeletedAdmitsNobody) {
  // On native files, whose deleted records stay in their places, in a
  // data root of its own.
  const velt_test::scoped_temp_dir root("velt_deleted_users");
  ASSERT_FALSE(root.path().empty());
  velt_test::scoped_data_root at(root.path());
  const tm_testing::native_files native;
  std::string dir;
  ASSERT_NO_FATAL_FAILURE(ut_pass_testing::user_root(&dir));
  {
    velt::cat_file users(INIT_DUSR_FDB);
    ASSERT_TRUE(users.open(com->base_scope, kFoSysdirOpt, 0x0F, 0x0F)) << users.status();
    fm_del_all(users.file());
  }
  u32 status = 0;
  EXPECT_EQ(open_dusr(&status), dusr_state::emptied);
  script_io io;
  tm_uid = "untouched";
  io.type("alice").press(kKcReturn);
  EXPECT_EQ(LoginDlgProc(io), 0);
  EXPECT_EQ(tm_uid, "untouched");
  EXPECT_EQ(io.boxes(), (std::vector<std::string>{std::string("User/Password Error: ") + kDusrEmptied}));
  std::string uid = "x";
  EXPECT_FALSE(lg_local_login(&uid));  // refused before any terminal is asked for
  std::system(("rm -rf " + dir).c_str());
}

// Faults of the class-1 driver: every open refused, every sequential read
// or every read by key failing.
enum class fault { none, open, read, key_read };
fault g_fault = fault::none;
const fms_fn *g_real;  // the class-1 driver's table
fms_fn g_disk;         // a copy of it
fms_fn g_broken;       // the copy with the faults, bound in its place

void lay_faults() {
  g_real = fms_driver(kDrvNative);
  g_disk = *g_real;
  g_broken = g_disk;
  g_broken.open = [](arb *a, STRM *s) -> u8 {
    if (g_fault != fault::open) return g_disk.open(a, s);
    a->status = kFsDenied;
    return 0;
  };
  g_broken.rdnxt = [](arb *a, STRM *s) -> u8 {
    if (g_fault != fault::read) return g_disk.rdnxt(a, s);
    a->status = kFsUnexpected;
    return 0;
  };
  g_broken.read = [](arb *a, STRM *s) -> u8 {
    if (g_fault != fault::key_read) return g_disk.read(a, s);
    a->status = kFsUnexpected;
    return 0;
  };
  fms_bind(kDrvNative, &g_broken);
}

// A USER file that is there but cannot be opened or read refuses everyone.
class LoginBrokenUserFile : public ::testing::TestWithParam<fault> {};

TEST_P(LoginBrokenUserFile, AUserFileThatCannotBeOpenedOrReadRefusesEveryone) {
  std::string dir;
  ASSERT_NO_FATAL_FAILURE(ut_pass_testing::user_root(&dir, true, lay_faults));
  g_fault = GetParam();
  u32 status = 0;
  const u32 before = live_blocks();
  EXPECT_EQ(open_dusr(&status), dusr_state::failed);
  EXPECT_EQ(live_blocks(), before);  // nothing kept, the second open closed too
  EXPECT_NE(status, 0u);
  EXPECT_NE(status, kFsNoFile);
  script_io io;
  io.type("alice").press(kKcReturn);
  EXPECT_EQ(LoginDlgProc(io), 0);
  // The box names the cause after its own words (an open refused
  // everywhere refuses the design file first).
  EXPECT_EQ(io.boxes(), std::vector<std::string>{"User/Password Error: Cannot open USER file: " + dusr_cause(status)});
  EXPECT_NE(dusr_cause(status).find(g_fault == fault::open ? "0SA FILE design file" : "unexpected failure"),
            std::string::npos);
  std::string uid;
  EXPECT_FALSE(lg_local_login(&uid));
  g_fault = fault::none;
  fms_bind(kDrvNative, g_real);
  std::system(("rm -rf " + dir).c_str());
}

// A data root that cannot hold the USER file is the cause a failed open
// names, whatever the file manager's status: one that is a file, one that
// this account cannot write (only without the superuser's rights).
TEST(LoginUserFileCause, ARootThatIsAFileOrReadOnlyIsNamed) {
  char tmpl[] = "/tmp/velt_cause_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl, file = dir + "/plain", ro = dir + "/ro";
  std::FILE *f = std::fopen(file.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  ASSERT_EQ(::mkdir(ro.c_str(), 0555), 0);
  struct {
    std::string root;
    const char *cause;
  } cases[] = {{file, " is not a directory"}, {ro, " cannot be written by this account"}, {dir, nullptr}};
  for (const auto &c : cases) {
    if (c.root == ro && ::geteuid() == 0) continue;
    SCOPED_TRACE(c.root);
    velt_test::scoped_data_root at(c.root);
    const std::string cause = dusr_cause(kFsNoDesign);
    if (c.cause == nullptr) {
      EXPECT_NE(cause.find("0SA FILE design file"), std::string::npos) << cause;
      continue;
    }
    EXPECT_NE(cause.find("the data root " + c.root + c.cause), std::string::npos) << cause;
    EXPECT_EQ(cause.find("design file"), std::string::npos) << cause;
  }
  std::system(("rm -rf " + dir).c_str());
}

// A USER record that cannot be read is not taken for a missing user: the
// login says so, and the user of the name is not found for a change.
TEST(LoginUnreadableRecord, ARecordThatCannotBeReadIsNotAMissingUser) {
  std::string dir;
  ASSERT_NO_FATAL_FAILURE(ut_pass_testing::user_root(&dir, true, lay_faults));
  setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
  u32 status = 0;
  ASSERT_EQ(open_dusr(&status), dusr_state::ready);
  g_fault = fault::key_read;
  script_io io;
  io.type("pat").press(kKcTab).type("plain pw").press(kKcReturn);
  EXPECT_EQ(LoginDlgProc(io), 0);
  EXPECT_EQ(io.boxes(), std::vector<std::string>{"User/Password Error: Can't read USER record"});
  char id[3] = {'-', '-', '-'};
  EXPECT_EQ(ut_user_id("pat", 3, id), pwd_lookup::read_failed);
  g_fault = fault::none;
  EXPECT_EQ(ut_user_id("pat", 3, id), pwd_lookup::found);
  EXPECT_EQ(std::string(id, 3), "PLN");
  EXPECT_EQ(ut_user_id("nobody", 6, id), pwd_lookup::no_user);
  fms_bind(kDrvNative, g_real);
  unsetenv("XDG_CONFIG_HOME");
  std::system(("rm -rf " + dir).c_str());
}

// A USER file without the 0SA FILE design file that describes it (as a
// root whose users were written without one has it) refuses everyone and
// says which file is missing.
TEST(LoginUserFileDesign, AUserFileWithoutItsDesignNamesTheMissingDesignFile) {
  fm_testing::bind_disk();
  ASSERT_EQ(fm_testing::fresh_init(), 1);
  arb *u = ut_pass_testing::new_user_file();
  ASSERT_NE(u, nullptr);
  ASSERT_NO_FATAL_FAILURE(ut_pass_testing::add_user(u, "AAA", "alice", ""));
  FM_CLOSE(u, 0);
  u32 status = 0;
  const u32 before = live_blocks();
  EXPECT_EQ(open_dusr(&status), dusr_state::failed);
  EXPECT_EQ(live_blocks(), before);
  EXPECT_EQ(status, kFsNoDesign);
  script_io io;
  io.type("alice").press(kKcReturn);
  EXPECT_EQ(LoginDlgProc(io), 0);
  const std::string box =
      "User/Password Error: Cannot open USER file: the 0SA FILE design file that describes it "
      "cannot be opened (status 200430)";
  EXPECT_EQ(io.boxes(), std::vector<std::string>{box});
  // Too long for one row of the box: two rows, broken at a blank.
  ASSERT_GE(io.screens.size(), 2u);
  const std::string &shown = io.screens[io.screens.size() - 2];
  EXPECT_NE(shown.find("Cannot open USER file: the 0SA FILE design file that describes it"), std::string::npos)
      << shown;
  EXPECT_NE(shown.find(" opened (status 200430) "), std::string::npos) << shown;
}

INSTANTIATE_TEST_SUITE_P(Faults, LoginBrokenUserFile, ::testing::Values(fault::open, fault::read),
                         [](const auto &i) { return std::string(i.param == fault::open ? "Open" : "Read"); });

}  // namespace tm_login_test
}  // namespace
