// Tests of the user password store on a USER file of three users (its 0SA
// FILE design record present) and a scratch site secret. The class-1 driver
// comes from bind_disk alone.
#include "fms/ut_pass.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "core/com.h"
#include "core/testing/test_files.h"
#include "fms/fm.h"
#include "fms/testing/fm_testing.h"
#include "fms/testing/ut_pass_testing.h"

namespace {
namespace ut_pass_test {

using fm_testing::buf;
using ut_pass_testing::add_user;
using ut_pass_testing::write_key;

class Pass : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ut_pass_testing::user_root(&dir_));
    key_ = dir_ + "/pass.key";
  }
  void TearDown() override {
    unsetenv("VELT_PASS_KEY_FILE");
    velt::ii_caller_point = nullptr;
    std::system(("rm -rf " + dir_).c_str());
  }

  static std::string raw(const char *id) { return ut_pass_testing::raw_user(id); }
  static std::string get(const char *id, u32 width = 30) { return ut_pass_testing::get_pwd(id, width); }
  static i32 set(const std::string &pwd, const std::string &old, const char *id) {
    return ut_set_pwd(pwd.data(), static_cast<u32>(pwd.size()), old.data(), static_cast<u32>(old.size()), id);
  }

  std::string dir_, key_;
};

// A password of n characters, typeable Latin-1 with inner blanks.
std::string pwd_of(u32 n) {
  static const char pool[] = "aZ9 ~!\xE9\xFF\xA0q#";
  std::string s;
  for (u32 i = 0; i < n; ++i) s += pool[(i * 7 + n) % (sizeof pool - 1)];
  if (s.back() == ' ') s.back() = 'x';
  return s;
}

TEST_F(Pass, APlainFieldOfTheFixtureReadsAsItStands) {
  // The open through the catalogue and the design record succeeds.
  ASSERT_EQ(raw("PLN").substr(0, 3), "PLN") << raw("PLN");
  EXPECT_EQ(get("PLN"), "plain pw");
  char out[21];
  EXPECT_EQ(ut_get_pwd(out, 21, nullptr, "pat  ", 5), 8u);
  EXPECT_EQ(std::string(out, 21), "plain pw             ");
  EXPECT_EQ(get("AAA"), "");
  EXPECT_EQ(get("ZZZ"), "");
}

TEST_F(Pass, EveryLengthRoundTripsAndNoneStandsInTheRecord) {
  std::string old;
  for (u32 n = 1; n <= 30; ++n) {
    const std::string p = pwd_of(n);
    ASSERT_EQ(set(p, old, "AAA"), 1) << n;
    EXPECT_EQ(get("AAA"), p) << n;
    const std::string rec = raw("AAA");
    EXPECT_EQ(rec[velt::kUsrPwdOff], '\x01') << n;
    if (n >= 4) {
      EXPECT_EQ(rec.find(p.substr(0, 4)), std::string::npos) << n;
    }
    old = p + "   ";  // trailing blanks do not count
  }
  // The same password of another user is stored otherwise.
  ASSERT_EQ(set(pwd_of(12), "", "BBB"), 1);
  ASSERT_EQ(set(pwd_of(12), old, "AAA"), 1);
  EXPECT_NE(raw("AAA").substr(velt::kUsrPwdOff, 30), raw("BBB").substr(velt::kUsrPwdOff, 30));
  // Without the site's own secret the record gives nothing back.
  write_key(key_, "another site's secret, 32 bytes.", 0600);
  EXPECT_EQ(get("AAA"), "");
  EXPECT_EQ(set("new", pwd_of(12), "AAA"), 3);
  unsetenv("VELT_PASS_KEY_FILE");
  setenv("VELT_PASS_KEY_FILE", (dir_ + "/none").c_str(), 1);
  EXPECT_EQ(get("AAA"), "");
  EXPECT_EQ(get("PLN"), "plain pw");
}

TEST_F(Pass, ChangingChecksTheOldPassword) {
  ASSERT_EQ(set("first", "anything", "AAA"), 1);
  struct {
    const char *pwd;
    const char *old;
    i32 want;
    const char *after;
  } cases[] = {
      {"second", "firs", 2, "first"},     {"second", "fIrst", 3, "first"},
      {"second", "first  ", 1, "second"}, {"", "second", 1, ""},  // an empty password removes it
      {"third", "whatever", 1, "third"},                          // none set: any old password
  };
  for (const auto &c : cases) {
    EXPECT_EQ(set(c.pwd, c.old, "AAA"), c.want) << c.pwd << "/" << c.old;
    EXPECT_EQ(get("AAA"), c.after) << c.pwd << "/" << c.old;
  }
  EXPECT_EQ(set("x", "", "ZZZ"), static_cast<i32>(kFsNotFound));
  EXPECT_EQ(set(std::string(29, 'a') + "\x07", "third", "AAA"), 0);
  EXPECT_EQ(get("AAA"), "third");
  // A 30-character plain field is not taken for a scrambled one.
  ASSERT_EQ(set("", "third", "AAA"), 1);
  {
    velt::cat_file uf(INIT_DUSR_FDB);
    ASSERT_TRUE(uf.open(com->base_scope, kFoSysdirOpt, 0x0F, 0x0F)) << uf.status();
    add_user(uf.file(), "CCC", "carl", "abcdefghijklmnopqrstuvwxyz0123");
  }
  EXPECT_EQ(get("CCC"), "abcdefghijklmnopqrstuvwxyz0123");
}

TEST_F(Pass, AnUnusableSecretStoresNothing) {
  struct {
    const char *what;
    const char *text;
    mode_t mode;
  } cases[] = {
      {"readable by group", "0123456789abcdef-site-secret", 0640},
      {"readable by others", "0123456789abcdef-site-secret", 0604},
      {"too short", "short", 0600},
  };
  for (const auto &c : cases) {
    write_key(key_, c.text, c.mode);
    EXPECT_EQ(set("secret", "", "BBB"), 0) << c.what;
    EXPECT_EQ(raw("BBB").substr(velt::kUsrPwdOff, 30), std::string(30, ' ')) << c.what;
  }
}

TEST_F(Pass, TheInstallationsOwnSecretServesItsGroup) {
  // The install makes <data root>/pass.key, 0640 of the root's group, for
  // the login service runs as another account of that group; it is used
  // while VELT_PASS_KEY_FILE names none.
  const velt_test::scoped_data_root root(dir_);
  unsetenv("VELT_PASS_KEY_FILE");
  struct stat st {};
  ASSERT_EQ(stat(dir_.c_str(), &st), 0);
  write_key(key_, "0123456789abcdef-site-secret", 0640);
  ASSERT_EQ(chown(key_.c_str(), static_cast<uid_t>(-1), st.st_gid), 0);
  EXPECT_EQ(set("secret", "", "BBB"), 1);
  EXPECT_EQ(get("BBB"), "secret");
}

TEST_F(Pass, TheInterpreterEntriesCheckTheCaller) {
  static char app[3], user[3];
  ASSERT_EQ(set("mine", "", "AAA"), 1);
  char out[30];
  const u32 w = 30, n4 = 4, n0 = 0;
  EXPECT_EQ(ut_get_pass(out, &w, "AAA", "", &n0), 0u);  // no interpreter
  EXPECT_EQ(ut_set_pass("x", &n4, "mine", &n4, "AAA"), 0);
  velt::ii_caller_point = [](char a[3], char u[3]) {
    std::memcpy(a, app, 3);
    std::memcpy(u, user, 3);
    return true;
  };
  struct {
    const char *app;
    const char *user;
    bool gets;        // UT_GET_PASS of AAA answers
    bool sets_other;  // UT_SET_PASS of BBB's first password
  } cases[] = {
      {"TST", "AAA", false, false},
      {"0AD", "AAA", true, false},
      {"0SA", "AAA", true, true},
  };
  for (const auto &c : cases) {
    std::memcpy(app, c.app, 3);
    std::memcpy(user, c.user, 3);
    EXPECT_EQ(ut_get_pass(out, &w, "AAA", "", &n0), c.gets ? 4u : 0u) << c.app;
    const u32 n2 = 2;
    EXPECT_EQ(ut_set_pass("bb", &n2, "", &n0, "BBB"), c.sets_other ? 1 : 0) << c.app;
    if (c.sets_other) {
      EXPECT_EQ(get("BBB"), "bb");
    }
  }
  // Anyone may change their own password, knowing it.
  std::memcpy(app, "TST", 3);
  EXPECT_EQ(ut_set_pass("mine", &n4, "mine", &n4, "AAA"), 1);
}

}  // namespace ut_pass_test
}  // namespace

namespace {
namespace ut_pass_test {

// The look-up tells a user without a password apart from every failure,
// where ut_get_pwd gives 0 for all of them.
TEST_F(Pass, TheLookupSaysWhyNoPasswordCameBack) {
  ASSERT_EQ(set("mine", "", "AAA"), 1);
  write_key(key_, "another site's secret, 32 bytes.", 0600);
  const struct {
    const char *id;
    velt::pwd_lookup want;
    u32 len;
  } cases[] = {
      {"BBB", velt::pwd_lookup::found, 0},  // no password
      {"PLN", velt::pwd_lookup::found, 8},  // a plain field
      {"ZZZ", velt::pwd_lookup::no_user, 0},
      {"AAA", velt::pwd_lookup::unreadable, 0},  // scrambled under another secret
  };
  for (const auto &c : cases) {
    char out[30];
    u32 n = 99;
    EXPECT_EQ(velt::ut_lookup_pwd(out, sizeof out, &n, c.id, nullptr, 0), c.want) << c.id;
    EXPECT_EQ(n, c.len) << c.id;
    EXPECT_EQ(ut_get_pwd(out, sizeof out, c.id, nullptr, 0), c.len) << c.id;
  }
}

// The store's answers for a login, by login name: a name longer than the
// record's field is not cut to match the user whose name is its first 80
// characters.
TEST_F(Pass, ALoginNameLongerThanItsFieldMatchesNoOne) {
  const std::string name(80, 'x'), longer = name + "y";
  {
    velt::cat_file uf(INIT_DUSR_FDB);
    ASSERT_TRUE(uf.open(com->base_scope, kFoSysdirOpt, 0x0F, 0x0F)) << uf.status();
    ASSERT_NO_FATAL_FAILURE(add_user(uf.file(), "LNG", name.c_str(), ""));
  }
  char id[3] = {'-', '-', '-'};
  EXPECT_EQ(velt::ut_user_id(name.data(), 80, id), velt::pwd_lookup::found);
  EXPECT_EQ(std::string(id, 3), "LNG");
  EXPECT_EQ(velt::ut_check_pwd(name.data(), 80, "", 0, id), velt::pwd_check::ok);
  EXPECT_EQ(velt::ut_user_id(longer.data(), 81, id), velt::pwd_lookup::read_failed);
  EXPECT_EQ(velt::ut_check_pwd(longer.data(), 81, "", 0, id), velt::pwd_check::read_failed);
}

}  // namespace ut_pass_test
}  // namespace
