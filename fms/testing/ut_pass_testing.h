// Shared by the tests of the password store and of the login: a USER file
// of three users (alice AAA and bob BBB without a password, pat PLN with
// the plain password "plain pw"), its 0SA FILE design record and SYSDIR
// records, and a scratch site secret. The class-1 driver comes from
// bind_disk alone. Tests only.
#pragma once

#include <gtest/gtest.h>
#include <pwd.h>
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
#include "fms/ut_pass.h"

namespace ut_pass_testing {

inline constexpr u32 kDate = 4242;

inline void write_key(const std::string &path, const char *text, mode_t mode) {
  std::ofstream(path) << text;
  ASSERT_EQ(chmod(path.c_str(), mode), 0);
}

// Writes one USER record with a plain password field.
inline void add_user(arb *a, const char *id, const char *login, const char *pwd) {
  u8 *r = fm_testing::buf(velt::kUsrRecLen);
  SET_BLANK(r, velt::kUsrRecLen);
  std::memcpy(r, id, 3);
  ut_cpy_fill(r + 3, login, 80);
  ut_cpy_fill(r + velt::kUsrPwdOff, pwd, velt::kUsrPwdLen);
  ASSERT_TRUE(fm_testing::write_rec(a, r, velt::kUsrRecLen)) << a->status;
}

// The users the engine identifies by the account it runs as, without a
// password: this process's account as TST and, for the superuser, nobody
// (the account a login service it starts runs as) as SVC.
inline void add_accounts(arb *a) {
  const struct {
    uid_t uid;
    const char *id;
  } accounts[] = {{::geteuid(), "TST"}, {65534, "SVC"}};
  for (const auto &u : accounts) {
    if (u.uid == 65534 && ::geteuid() != 0) continue;
    const passwd *pw = getpwuid(u.uid);
    ASSERT_NE(pw, nullptr);
    ASSERT_NO_FATAL_FAILURE(add_user(a, u.id, pw->pw_name, ""));
  }
}

// Creates the USER file with the design record's stamp; its open access
// block, null on failure.
inline arb *new_user_file() {
  velt::cat_file f(INIT_DUSR_FDB);
  f.fdb()->struct_date[0] = f.fdb()->struct_date[1] = kDate;
  fm_testing::make(&f);
  return f.release();
}

// The file manager with what opening the USER file needs: the FILE design
// file found through SYSDIR, the USER file's SYSDIR record carrying the
// design record's stamp. With users, the USER file and its three users.
// Returns the scratch directory (the site secret is <dir>/pass.key).
// before_init, when given, runs between binding the class-1 driver and the
// file manager's start (to lay faults over its slots). Use under
// ASSERT_NO_FATAL_FAILURE.
inline void user_root(std::string *dir, bool users = true, void (*before_init)() = nullptr) {
  fm_testing::bind_disk();
  if (before_init != nullptr) before_init();
  ASSERT_EQ(fm_testing::fresh_init(), 1);
  *dir = velt_test::make_temp_dir("velt_pass");
  ASSERT_FALSE(dir->empty());
  write_key(*dir + "/pass.key", "0123456789abcdef-site-secret", 0600);
  setenv("VELT_PASS_KEY_FILE", (*dir + "/pass.key").c_str(), 1);

  fm_testing::add_sysdir("", "0SA", "FILE");
  struct {
    const char *ver;
    const char *file;
  } dirs[] = {{"00", "FILE"}, {"  ", "USER"}};
  for (const auto &e : dirs) {
    u8 *d = fm_testing::buf(kSysdirLen);
    SET_BLANK(d, kSysdirLen);
    std::memcpy(d + 3, "0SA", 3);
    std::memcpy(d + 6, e.ver, 2);
    ut_cpy_fill(d + 8, e.file, 8);
    std::memset(d + 16, 0, 4);
    velt::put_u16le(d + 20, kDrvNative);
    d[567] = '0';
    velt::put_u32le(d + 568, kDate);
    velt::put_u32le(d + 572, kDate);
    ASSERT_TRUE(fm_testing::write_rec(fm_dsysdir_arb, d, kSysdirLen));
  }
  ASSERT_TRUE(fm_testing::add_appl("0SA", "00")) << fm_dap_arb->status;
  u8 date[8];
  velt::put_u32le(date, kDate);
  velt::put_u32le(date + 4, kDate);
  u32 status = 0;
  ASSERT_TRUE(fm_testing::add_file_rec("0SA", "00", "USER", nullptr, date, &status)) << status;
  if (!users) return;
  arb *u = new_user_file();
  ASSERT_NE(u, nullptr);
  add_user(u, "AAA", "alice", "");
  add_user(u, "BBB", "bob", "");
  add_user(u, "PLN", "pat", "plain pw");
  FM_CLOSE(u, 0);
}

// Creates the USER file with no records.
inline void empty_user_file() {
  arb *u = new_user_file();
  ASSERT_NE(u, nullptr);
  FM_CLOSE(u, 0);
}

// The USER record of a user as stored, or "#open <status>", "#read".
inline std::string raw_user(const char *id) {
  velt::cat_file uf(INIT_DUSR_FDB);
  if (!uf.open(com->base_scope, kFoSysdirOpt, 0x0F, 0x0F)) return "#open " + std::to_string(uf.status());
  arb *a = uf.file();
  u8 *r = fm_testing::buf(velt::kUsrRecLen);
  SET_BLANK(r, velt::kUsrRecLen);
  std::memcpy(r, id, 3);
  a->rec = r;
  a->key_num = 0;
  a->options = kAoEqual;
  std::string out = fm_read(a) ? std::string(reinterpret_cast<char *>(r), velt::kUsrRecLen) : "#read";
  uf.close();
  return out;
}

// The password the store gives back for a user id.
inline std::string get_pwd(const char *id, u32 width = 30) {
  char out[80];
  const u32 n = ut_get_pwd(out, width, id, nullptr, 0);
  return std::string(out, n < width ? n : width);
}

}  // namespace ut_pass_testing
