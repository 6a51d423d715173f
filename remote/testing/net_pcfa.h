// The records and the file of the remote file server's tests and
// benchmark: PCFA's layout (dict/testing/dd_pcf_files.h) in a keyed file of
// TST, its key an alpha 6 and a packed 5. Record i has the key "K" and 5
// digits of i * 7919 mod 100000, then i packed; the other bytes come from i.
#pragma once

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/com.h"
#include "core/os.h"
#include "dict/testing/dd_pcf_files.h"
#include "fms/fm.h"
#include "fms/fms.h"
#include "fms/fms_cat.h"
#include "fms/testing/fm_testing.h"
#include "fms/ut_pass.h"
#include "native/u_drv.h"
#include "remote/net_fms.h"
#include "runtime/pi_rd.h"
#include "types/date.h"
#include "types/num.h"

namespace net_pcfa {

inline constexpr u16 kLen = dd_testing::kPcfaLen;
inline constexpr u16 kKeyLen = 11;

inline std::vector<u8> record(u32 i) {
  std::vector<u8> r(kLen);
  for (u16 k = 0; k < kLen; ++k) r[k] = static_cast<u8>(i * 31 + k * 7);
  char code[16];
  std::snprintf(code, sizeof code, "K%05u", (i * 7919u) % 100000u);
  std::memcpy(r.data(), code, 6);
  // i packed in 5 bytes: 9 digits and the sign.
  char digits[16];
  std::snprintf(digits, sizeof digits, "%09u", i % 1000000000u);
  for (int b = 0; b < 5; ++b) {
    const u8 hi = static_cast<u8>(digits[2 * b] - '0');
    const u8 lo = b < 4 ? static_cast<u8>(digits[2 * b + 1] - '0') : 0x0C;
    r[6 + b] = static_cast<u8>(hi << 4 | lo);
  }
  return r;
}

inline FDB *file_fdb(const char *db, const char *file) {
  auto *fdb = static_cast<FDB *>(velt::fm_zalloc(sizeof(FDB)));
  auto *kdb = static_cast<KDB *>(velt::fm_zalloc(sizeof(KDB)));
  auto *sdb = static_cast<SDB *>(velt::fm_zalloc(2 * sizeof(SDB)));
  init_sdb_func(&sdb[0], 1, 0, 6, kStAlpha, kKeyOrder);
  init_sdb_func(&sdb[1], 2, 6, 5, kStPacked, kKeyOrder);
  INIT_KDB(kdb, 0, kAscending, 0, sdb, 2);
  INIT_FDB(fdb, kClassDisk, kLen, 0, kdb, 1);
  INIT_DB_PATH(fdb, db, "TST", "00", file, kPathData);
  fdb->struct_date[0] = fdb->struct_date[1] = 0;
  return fdb;
}

// Opens the file, creating it first when asked: its access block or null.
inline arb *open_file(const char *db, const char *file, bool create) {
  FDB *fdb = file_fdb(db, file);
  const u32 opts = kFoNoDict | kFoSysdirOpt;
  if (create && !FM_CREATE(fdb, com->base_scope, 0, opts, 0x0F, 0x0F)) {
    std::printf("create %s %u\n", file, fdb->status);
    return nullptr;
  }
  fdb = file_fdb(db, file);
  if (!FM_OPEN(fdb, com->base_scope, opts, 0x0F, 0x0F)) {
    std::printf("open %s %u\n", file, fdb->status);
    return nullptr;
  }
  return fdb->fi_arb.get();
}

// Catalogue records written through the file manager.
inline void put_user(arb *a, const char *id, const char *login, const char *pwd, const char *prof) {
  u8 *r = fm_testing::buf(velt::kUsrRecLen);
  SET_BLANK(r, velt::kUsrRecLen);
  std::memcpy(r, id, 3);
  ut_cpy_fill(r + 3, login, 80);
  ut_cpy_fill(r + velt::kUsrPwdOff, pwd, velt::kUsrPwdLen);
  ut_cpy_fill(r + velt::kUsrProfile, prof, 30);
  if (!fm_testing::write_rec(a, r, velt::kUsrRecLen) && a->status != kFsDupKey)
    std::printf("user %s %u\n", login, a->status);
}

// Writes a record into a catalogue file (opened, or made when missing).
inline void put(void (*init)(FDB *, KDB *, SDB *), u8 *rec, u16 len) {
  velt::cat_file f(init);
  if (!f.open(com->base_scope, kFoSysdirOpt, 0x0F, 0x0F) && fm_testing::make(&f) == nullptr) {
    std::printf("make %u\n", f.status());
    return;
  }
  if (!fm_testing::write_rec(f.file(), rec, len) && f.file()->status != kFsDupKey)
    std::printf("put %u\n", f.file()->status);
  f.close();
}

inline void put_sysdir(const char *db, const char *file, u16 type, const std::string &path) {
  u8 *r = fm_testing::sysdir_rec(db, "TST", file);
  std::memcpy(r + 20, &type, 2);
  ut_cpy_fill(r + kSysdirPathOff, path.c_str(), 256);
  r[567] = '0';
  put(INIT_DSYSDIR_FDB, r, kSysdirLen);
}

// Makes the run's root a client's: USER holds the login's password, and
// SYSDIR sends TST's PCFA to PCFD of db to the remote driver at
// user@127.0.0.1:port. False when the USER file cannot be opened.
inline bool make_client(const std::string &port, const std::string &user, const std::string &pwd,
                        const std::string &db) {
  {
    velt::cat_file users(INIT_DUSR_FDB);
    if (!users.open(com->base_scope, kFoSysdirOpt, 0x0F, 0x0F) && fm_testing::make(&users) == nullptr) return false;
    put_user(users.file(), "CLI", user.c_str(), pwd.c_str(), "");
    users.close();
  }
  for (const char *f : {"PCFA", "PCFB", "PCFC", "PCFD"})
    put_sysdir(db.c_str(), f, kDrvRemote, user + "@127.0.0.1:" + port);
  return true;
}

// Starts the engine's parts as the program's start-up does, up to the file
// manager with the native and remote drivers, on the root VELTPATH names;
// on the engine thread. False when they do not start.
inline bool start_engine() {
  static char prog[] = "velt_netcli";
  static char *args[] = {prog, nullptr};
  os_load_env(1, args);
  cv_date_register();
  cv_num_register();
  velt::fm_init_point = [] { return fm_init() != 0; };
  velt::u_bind();
  velt::net_register();
  return os_init(1, args);
}

}  // namespace net_pcfa
