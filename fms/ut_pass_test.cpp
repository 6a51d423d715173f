// Tests of the user password store on a USER file of three users (its 0SA
// FILE design record present) and a scratch site secret. The class-1 driver
// comes from bind_disk alone.
#include "fms/ut_pass.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "core/com.h"
#include "core/testing/test_files.h"
#include "fms/fm.h"
#include "fms/fm_testing.h"

namespace {

using fm_testing::buf;
using fm_testing::write_rec;

constexpr u32 kDate = 4242;

class Pass : public testing::Test {
 protected:
  void SetUp() override {
    fm_testing::bind_disk();
    ASSERT_EQ(fm_init(), 1);
    dir_ = velt_test::make_temp_dir("velt_pass");
    ASSERT_FALSE(dir_.empty());
    key_ = dir_ + "/pass.key";
    write_key(key_, "0123456789abcdef-site-secret", 0600);
    setenv("VELT_PASS_KEY_FILE", key_.c_str(), 1);

    // The FILE design file is found through SYSDIR; the USER file's SYSDIR
    // record carries the design record's stamp and asks for no check.
    fm_testing::add_sysdir("", "0SA", "FILE");
    struct {
      const char *ver;
      const char *file;
    } dirs[] = {{"00", "FILE"}, {"  ", "USER"}};
    for (const auto &e : dirs) {
      u8 *dir = buf(kSysdirLen);
      SET_BLANK(dir, kSysdirLen);
      std::memcpy(dir + 3, "0SA", 3);
      std::memcpy(dir + 6, e.ver, 2);
      ut_cpy_fill(dir + 8, e.file, 8);
      std::memset(dir + 16, 0, 4);
      velt::put_u16le(dir + 20, kDrvNative);
      dir[567] = '0';
      velt::put_u32le(dir + 568, kDate);
      velt::put_u32le(dir + 572, kDate);
      ASSERT_TRUE(write_rec(fm_dsysdir_arb, dir, kSysdirLen));
    }
    FDB af;
    KDB ak[kCatKeys];
    SDB as[kCatSegs];
    INIT_DAP_FDB(&af, ak, as);
    if (arb *made = fm_testing::make(&af)) FM_CLOSE(made, 0);
    u8 *ap = buf(kApplLen);
    SET_BLANK(ap, kApplLen);
    std::memcpy(ap + 4, "0SA", 3);
    std::memcpy(ap + 7, "00", 2);
    ASSERT_TRUE(write_rec(fm_dap_arb, ap, kApplLen)) << fm_dap_arb->status;
    FDB dfi;
    KDB dk[kCatKeys];
    SDB ds[kCatSegs];
    INIT_DFI_FDB(&dfi, dk, ds, "0SA", "00");
    dfi.struct_date[0] = dfi.struct_date[1] = 0;
    arb *d = fm_testing::make(&dfi);
    ASSERT_NE(d, nullptr) << dfi.status;
    u8 *fr = buf(304);
    SET_BLANK(fr, 304);
    ut_cpy_fill(fr, "USER", 8);
    fr[12] = kClassDisk;
    velt::put_u32le(fr + 100, 1);
    velt::put_u32le(fr + 104, 1);
    velt::put_u32le(fr + 132, kDate);
    velt::put_u32le(fr + 136, kDate);
    ASSERT_TRUE(write_rec(d, fr, 304)) << d->status;
    FM_CLOSE(d, 0);

    FDB uf;
    KDB uk[kCatKeys];
    SDB us[kCatSegs];
    INIT_DUSR_FDB(&uf, uk, us);
    uf.struct_date[0] = uf.struct_date[1] = kDate;
    arb *u = fm_testing::make(&uf);
    ASSERT_NE(u, nullptr) << uf.status;
    add_user(u, "AAA", "alice", "");
    add_user(u, "BBB", "bob", "");
    add_user(u, "PLN", "pat", "plain pw");
    FM_CLOSE(u, 0);
  }
  void TearDown() override {
    unsetenv("VELT_PASS_KEY_FILE");
    velt::ii_caller_point = nullptr;
    std::system(("rm -rf " + dir_).c_str());
  }

  static void write_key(const std::string &path, const char *text, mode_t mode) {
    std::ofstream(path) << text;
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
  }
  static void add_user(arb *a, const char *id, const char *login, const char *pwd) {
    u8 *r = buf(velt::kUsrRecLen);
    SET_BLANK(r, velt::kUsrRecLen);
    std::memcpy(r, id, 3);
    ut_cpy_fill(r + 3, login, 80);
    ut_cpy_fill(r + velt::kUsrPwdOff, pwd, velt::kUsrPwdLen);
    ASSERT_TRUE(write_rec(a, r, velt::kUsrRecLen)) << a->status;
  }
  // The USER record of a user as stored.
  static std::string raw(const char *id) {
    FDB uf;
    KDB uk[kCatKeys];
    SDB us[kCatSegs];
    INIT_DUSR_FDB(&uf, uk, us);
    if (!FM_OPEN(&uf, com->base_scope, kFoSysdirOpt, 0x0F, 0x0F)) return "#open " + std::to_string(uf.status);
    arb *a = uf.fi_arb.get();
    u8 *r = buf(velt::kUsrRecLen);
    SET_BLANK(r, velt::kUsrRecLen);
    std::memcpy(r, id, 3);
    a->rec = r;
    a->key_num = 0;
    a->options = kAoEqual;
    std::string out = fm_read(a) ? std::string(reinterpret_cast<char *>(r), velt::kUsrRecLen) : "#read";
    FM_CLOSE(a, 0);
    return out;
  }
  static std::string get(const char *id, u32 width = 30) {
    char out[80];
    const u32 n = ut_get_pwd(out, width, id, nullptr, 0);
    return std::string(out, n < width ? n : width);
  }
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
      {"second", "firs", 2, "first"},
      {"second", "fIrst", 3, "first"},
      {"second", "first  ", 1, "second"},
      {"", "second", 1, ""},             // an empty password removes it
      {"third", "whatever", 1, "third"},  // none set: any old password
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
  FDB uf;
  KDB uk[kCatKeys];
  SDB us[kCatSegs];
  INIT_DUSR_FDB(&uf, uk, us);
  ASSERT_TRUE(FM_OPEN(&uf, com->base_scope, kFoSysdirOpt, 0x0F, 0x0F));
  add_user(uf.fi_arb.get(), "CCC", "carl", "abcdefghijklmnopqrstuvwxyz0123");
  FM_CLOSE(uf.fi_arb.get(), 0);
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
    bool gets;           // UT_GET_PASS of AAA answers
    bool sets_other;     // UT_SET_PASS of BBB's first password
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

}  // namespace
