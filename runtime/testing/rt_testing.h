// Helpers shared by the runtime's tests: the system administration files
// of a data root on the test driver, and writers of their records.
#pragma once

#include <cstring>
#include <initializer_list>

#include "core/com.h"
#include "core/mm.h"
#include "core/ut.h"
#include "fms/fm.h"
#include "fms/fms_cat.h"
#include "fms/testing/fm_testing.h"
#include "runtime/pi_invoc.h"
#include "runtime/pi_prop.h"
#include "runtime/pi_rd.h"

namespace rt_testing {

inline constexpr u32 kDate = 4242;  // the structure date of every file

// A SYSDIR record of a file of the application (version as given) on the
// native driver, known structure date kDate.
inline void app_sysdir(const char *app, const char *ver, const char *file) {
  u8 *d = fm_testing::buf(kSysdirLen);
  SET_BLANK(d, kSysdirLen);
  std::memcpy(d + 3, app, 3);
  std::memcpy(d + 6, ver, 2);
  ut_cpy_fill(d + 8, file, 8);
  std::memset(d + 16, 0, 4);
  velt::put_u16le(d + 20, kDrvNative);
  d[567] = '0';
  velt::put_u32le(d + 568, kDate);
  velt::put_u32le(d + 572, kDate);
  fm_testing::write_rec(fm_dsysdir_arb, d, kSysdirLen);
}

inline arb *make_sa(const char *file, void (*init)(FDB *, KDB *, SDB *));

// Opens SYSDIR, SYSDFLT, APPL and DATABASE for the rest of the process and
// makes 0SA's FILE design file reachable (call once, after the file
// manager's start-up).
inline void open_system_files() {
  auto keep = [](void (*init)(FDB *, KDB *, SDB *)) {
    velt::cat_file f(init);
    fm_testing::make(&f);
    return f.release();
  };
  fm_dsysdir_arb = keep(INIT_DSYSDIR_FDB);
  fm_dsysdflt_arb = keep(INIT_DSYSDFLT_FDB);
  fm_dap_arb = keep(INIT_DAP_FDB);
  app_sysdir("0SA", "00", "FILE");
  fm_testing::add_appl("0SA", "00");
  fm_ddb_arb = make_sa("DATABASE", INIT_DDB_FDB);
}

// Makes a file openable the way the runtime opens it: its SYSDIR record
// (version sysdir_ver) and its FILE design record in the application's
// design (each file its own numbers in the FILE record's unique keys 1
// and 2).
inline bool register_file(const char *app, const char *ver, const char *sysdir_ver, const char *file) {
  static u32 next = 1;
  app_sysdir(app, sysdir_ver, file);
  velt::cat_file f(INIT_DFI_FDB, app, ver);
  f.fdb()->struct_date[0] = f.fdb()->struct_date[1] = 0;
  arb *d = fm_testing::make(&f);
  if (d == nullptr) return false;
  constexpr u16 kLen = velt::cat_rec_len("FILE");
  u8 *fr = fm_testing::buf(kLen);
  SET_BLANK(fr, kLen);
  ut_cpy_fill(fr, file, 8);
  fr[12] = kClassDisk;
  velt::put_u32le(fr + 100, next);
  velt::put_u32le(fr + 104, next);
  ++next;
  velt::put_u32le(fr + 132, kDate);
  velt::put_u32le(fr + 136, kDate);
  const bool ok = fm_testing::write_rec(d, fr, kLen) != 0;
  f.close();
  return ok;
}
inline bool register_sa_file(const char *file) { return register_file("0SA", "00", "  ", file); }

// Creates the file (registered as above) and leaves it open: its arb.
inline arb *make_sa(const char *file, void (*init)(FDB *, KDB *, SDB *)) {
  register_sa_file(file);
  velt::cat_file f(init);
  f.fdb()->struct_date[0] = f.fdb()->struct_date[1] = kDate;
  fm_testing::make(&f);
  return f.release();
}

// Writes len bytes from the text (blank padded) as one record.
inline bool put(arb *a, const void *bytes, u16 len) {
  u8 *r = fm_testing::buf(len);
  std::memcpy(r, bytes, len);
  return fm_testing::write_rec(a, r, len) != 0;
}

}  // namespace rt_testing

namespace rt_testing {

// A record of len blanks with the texts at their offsets.
struct rec_text {
  u32 at;
  const char *text;
};
inline u8 *blank_rec(u16 len, std::initializer_list<rec_text> fields) {
  u8 *r = fm_testing::buf(len);
  SET_BLANK(r, len);
  for (const rec_text &f : fields) std::memcpy(r + f.at, f.text, std::strlen(f.text));
  return r;
}

// The PARAM record of the application's design: record 1, blank but for
// the texts, written over the one there (the file must exist, as the
// bootstrap makes it for the system applications).
// Record 1 of a file of one record, written over when it is there.
inline bool put_first(arb *a, u8 *r, u16 len) {
  a->rec = fm_testing::buf(len);
  a->max_len = a->rec_len = len;
  a->rrn = 1;
  a->options = kAoHold;
  const bool there = fm_read(a) != 0;
  a->rec = r;
  a->rec_len = len;
  a->options = 0;
  return (there ? fm_rewrite(a) : fm_write(a)) != 0;
}
inline bool put_param(const char *app, const char *ver, std::initializer_list<rec_text> fields) {
  FDB fdb{};
  INIT_DPARM_FDB(&fdb, app, ver);
  if (!FM_OPEN(&fdb, com->base_scope, 0, 0x0F, 0x0F)) return false;
  arb *a = fdb.fi_arb.get();
  const bool ok = put_first(a, blank_rec(velt::kParamLen, fields), velt::kParamLen);
  return FM_CLOSE(a, 0) != 0 && ok;
}

// A file of system administration kept open for writing: the installed
// root's own file, else (the test driver) made and registered as above.
inline arb *open_sa(const char *file, void (*init)(FDB *, KDB *, SDB *)) {
  velt::cat_file f(init);
  if (f.open(com->base_scope, 0, 0x0F, 0x0F)) return f.release();
  return make_sa(file, init);
}

// The system administration files the runtime reads, opened (or made) on
// first use and kept open for writing.
struct sa_files {
  arb *user = nullptr, *database = nullptr, *dbxap = nullptr, *profile = nullptr, *sysparm = nullptr, *hook = nullptr,
      *atribute = nullptr;

  // The login name is the id.
  bool add_user(const char *id, const char *profile_id = "") {
    if (user == nullptr) user = open_sa("USER", INIT_DUSR_FDB);
    return put(user, blank_rec(velt::cat_rec_len("USER"), {{0, id}, {3, id}, {123, profile_id}}),
               velt::cat_rec_len("USER"));
  }
  // Written through the file manager's DATABASE block, which the runtime's
  // own opens share.
  bool add_database(const char *id, const char *text = "") {
    return put(fm_ddb_arb, blank_rec(kDatabaseLen, {{0, id}, {8, text}}), kDatabaseLen);
  }
  bool add_dbxap(const char *db, const char *app, char phase) {
    if (dbxap == nullptr) dbxap = open_sa("DBXAP", INIT_DDBXAP_FDB);
    const char p[2] = {phase, 0};
    return put(dbxap, blank_rec(velt::cat_rec_len("DBXAP"), {{0, db}, {3, app}, {6, p}}), velt::cat_rec_len("DBXAP"));
  }
  // A profile record whose class map allows the classes given.
  bool add_profile(const char *id, const char *db, std::initializer_list<int> classes) {
    if (profile == nullptr) profile = open_sa("PROFILE", INIT_DPROF_FDB);
    constexpr u16 kLen = velt::cat_rec_len("PROFILE");
    u8 *r = blank_rec(kLen, {{0, id}, {30, db}});
    std::memset(r + 64, 0, kLen - 64);
    for (int c : classes) r[64 + c / 8] |= static_cast<u8>(1u << (c % 8));
    return put(profile, r, kLen);
  }
  // The one SYSPARM record (the file opened or made on first use).
  void make_sysparm() {
    if (sysparm == nullptr) sysparm = open_sa("SYSPARM", [](FDB *f, KDB *, SDB *) { INIT_DSYSPARM_FDB(f); });
  }
  bool add_sysparm(std::initializer_list<rec_text> fields) {
    make_sysparm();
    // Over the record an earlier test of the process left.
    constexpr u16 kLen = velt::cat_rec_len("SYSPARM");
    return put_first(sysparm, blank_rec(kLen, fields), kLen);
  }
  // A HOOK record: the hooked process (application, version "00", type,
  // name), the database and user selectors, the target process's name, the
  // active flag, then optionally the target's application (null: the
  // hooked one's; version "00", type the hooked one's) and database.
  struct hook_rec {
    const char *app, *name;
    u8 type;
    const char *db, *user, *target;
    char active;
    const char *target_app = nullptr;
    const char *target_db = "";
  };
  bool add_hook(const hook_rec &h) {
    if (hook == nullptr) hook = open_sa("HOOK", INIT_DHOOK_FDB);
    const char active[2] = {h.active, 0};
    u8 *r = blank_rec(velt::kHookLen, {{0, h.app},
                                       {3, "00"},
                                       {6, h.name},
                                       {36, h.db},
                                       {39, h.user},
                                       {42, h.target_app != nullptr ? h.target_app : h.app},
                                       {45, "00"},
                                       {48, h.target},
                                       {78, h.target_db},
                                       {velt::kHookActive, active}});
    r[5] = r[47] = h.type;
    return put(hook, r, velt::kHookLen);
  }
  // A property of a system object in system administration's ATRIBUTE
  // file: class (8), object name, property name (14) and value.
  bool add_prop(const char *cls, const char *obj, const char *prop, const char *value) {
    if (atribute == nullptr)
      atribute = open_sa("ATRIBUTE", [](FDB *f, KDB *k, SDB *s) {
        INIT_DPROP_FDB(f, k, s);
        INIT_SA_PATH(f, "ATRIBUTE", kPathData);
      });
    return put(
        atribute,
        blank_rec(
            velt::kPropLen,
            {{velt::kPropClass, cls}, {velt::kPropObject, obj}, {velt::kPropName, prop}, {velt::kPropValue, value}}),
        velt::kPropLen);
  }
};

}  // namespace rt_testing
