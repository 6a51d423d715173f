// Helpers shared by the file-manager tests: memory files of 20-byte
// records, key 0 over bytes 0-3 and key 2 over bytes 4-7 with duplicates.
#pragma once

#include <cstring>
#include <filesystem>
#include <string>

#include "core/com.h"
#include "core/ss_path.h"
#include "core/ut.h"
#include "fms/fm.h"
#include "fms/fms.h"
#include "fms/fms_cat.h"
#include "fms/la.h"
#include "fms/mm_file.h"
#include "types/cnv.h"

namespace fm_testing {

// Set by a test program that binds the native driver: it binds it as the
// type-1 vector (in place of the memory slots) under a scratch data root.
inline void (*bind_disk_driver)() = nullptr;

// The native driver keeps an entry, and its open pair, for every physical
// file the bookkeeping knows, past a fresh start that forgets those files:
// they go through the driver here, and the file manager must start afresh
// before its next open.
inline void close_disk_files() {
  if (bind_disk_driver == nullptr) return;
  for (PFB *p = velt::lst_first<PFB>(fm_pfb); p != nullptr; p = velt::lst_next(p, &PFB::all_link))
    if (p->fn && p->fn->type == kDrvNative && p->fn->free_id != nullptr && p->id16 != 0) p->fn->free_id(p);
}

// Before a fresh start: no memory file of an earlier test of the process
// is left.
inline void drop_memory_files() {
  mm_drop_files();
  // The languages' access blocks named files of those; their points go
  // with them until a start selects a language again (velt::la_register).
  la_top = nullptr;
  velt::la_xlate_point = nullptr;
  velt::cv_la_xlate_point = nullptr;
  velt::la_sys_err_point = nullptr;
  velt::cv_load_token_point = nullptr;
  velt::cv_get_token_point = nullptr;
}

// Every file the bookkeeping knows forgotten: the native driver's closed
// through it, the memory files dropped.
inline void forget_files() {
  close_disk_files();
  drop_memory_files();
}

// The end of a test that opened native files: its files forgotten and the
// bookkeeping started afresh, empty, so that no handle, lock or access
// path of the test outlives it (the files stay on disk).
inline void end_disk_files() {
  forget_files();
  velt::fm_book_init();
}

// Before a fresh start: no memory file of an earlier test of the process
// is left, nor any file in the native driver's scratch root (a file made
// again under the same name is a new file, not a pair still open).
inline void drop_files() {
  forget_files();
  if (bind_disk_driver == nullptr || com->inst_paths[1].str.get() == nullptr) return;
  const std::string root(com->inst_paths[1].str.get(), com->inst_paths[1].len);
  // Only a scratch root of the test process, under the temporary folder.
  std::error_code ec;
  const std::string tmp = std::filesystem::temp_directory_path(ec).string() + "/";
  if (ec || root.compare(0, tmp.size(), tmp) != 0) return;
  for (const auto &e : std::filesystem::directory_iterator(root, ec)) std::filesystem::remove_all(e.path(), ec);
}

// The file manager's bookkeeping started anew, with no file of an earlier
// test of the process: the start a test of the file manager itself takes.
inline u8 fresh_book() {
  drop_files();
  return velt::fm_book_init();
}

// The same for the whole start of the file manager.
inline u8 fresh_init() {
  drop_files();
  return fm_init();
}

// The first key_cnt of the two keys (0 makes the file sequential); var sets
// the variable-length flag; a scope makes it a scoped temporary file.
inline FDB *describe(const char *file, u8 key_cnt, u8 var = 0, u32 scope = 0) {
  auto *sdb = static_cast<SDB *>(velt::fm_zalloc(2 * sizeof(SDB)));
  auto *kdb = static_cast<KDB *>(velt::fm_zalloc(2 * sizeof(KDB)));
  auto *fdb = static_cast<FDB *>(velt::fm_zalloc(sizeof(FDB)));
  init_sdb_func(&sdb[0], 1, 0, 4, kStAlpha, kKeyOrder);
  init_sdb_func(&sdb[1], 2, 4, 4, kStAlpha, kKeyOrder);
  INIT_KDB(&kdb[0], 0, kAscending, 0, &sdb[0], 1);
  INIT_KDB(&kdb[1], 2, kAscending, kKeyDups, &sdb[1], 1);
  // Bound to the native driver, the files are disk files.
  static bool bound = false;
  if (bind_disk_driver != nullptr && !bound) {
    bound = true;
    bind_disk_driver();
  }
  // Scoped temporary files stay in memory: on disk they need SYSDIR records.
  const bool disk = bind_disk_driver != nullptr && scope == 0;
  INIT_FDB(fdb, disk ? kClassDisk : kClassMemory, 20, var, key_cnt != 0 ? kdb : nullptr, key_cnt);
  if (scope != 0) {
    INIT_TMP_PATH(fdb, "TST", "00", file, scope);
    fdb->options = kFoScopedTmp;
  } else {
    INIT_DB_PATH(fdb, "", "TST", "00", file, kPathData);
  }
  if (disk && scope == 0) {
    // On disk, module files of the system: no structure file, no SYSDIR or
    // APPL record.
    INIT_DB_PATH(fdb, "", "0AD", "00", file, kPathEm);
    std::memcpy(fdb->path.src_app, "0SA", 3);
    std::memcpy(fdb->path.src_ver, "00", 2);
  }
  return fdb;
}

// The master access block of an open file, with a 20-byte record buffer.
inline arb *open_arb(FDB *fdb) {
  arb *a = fdb->fi_arb.get();
  a->rec = static_cast<u8 *>(velt::fm_zalloc(20));
  return a;
}

inline u8 put(arb *a, const char *text) {
  ut_cpy_fill(a->rec.get(), text, 20);
  a->options = 0;
  return fm_write(a);
}

// ---- Class-1 (disk) files ----
//
// Class-1 files run on the memory driver's slots bound as the native
// vector; the path kind goes into the memory file's name so that a data
// file and its structure file stay apart. A test that must hold on disk
// too takes its class-1 driver from bind_disk() alone, so that it can run
// again with the native driver bound there instead.

inline u8 disk_alloc_id(LFB *lfb, const len_str *host, const len_str *root, const u8 *dir, const u8 *dflt) {
  LFN *real = lfb->lfn.get();
  auto *named = static_cast<LFN *>(velt::fm_zalloc(sizeof(LFN)));
  *named = *real;
  const bool design = is_ap(named->path.app, "0AD");
  char *app = design ? named->path.src_app : named->path.app;
  // Versions other than "00" (other languages, say) get files of their own.
  const char *ver = design ? named->path.src_ver : named->path.ver;
  if (std::memcmp(ver, "00", 2) != 0) std::memcpy(app + 1, ver, 2);
  if (named->path.kind != kPathData) app[0] = static_cast<char>('a' + named->path.kind);
  lfb->lfn = named;
  const u8 r = fms_driver(kDrvMemory)->alloc_id(lfb, host, root, dir, dflt);
  lfb->lfn = real;
  mm_free(named);
  return r;
}

inline void bind_disk() {
  velt::mm_bind();
  if (bind_disk_driver != nullptr) {
    bind_disk_driver();
    return;
  }
  static fms_fn disk;
  disk = *fms_driver(kDrvMemory);
  disk.type = kDrvNative;
  disk.alloc_id = disk_alloc_id;
  fms_bind(kDrvNative, &disk);
}

// A driver with some slots of its own: a copy of the table bound to the
// type, which the test changes and then binds in its place (bind); the
// table bound before is bound again when the copy goes. Files take the
// table as it is when they are bound.
struct driver_copy {
  explicit driver_copy(u16 type = kDrvNative)
      : type(type), real(fms_driver(type)), table(real != nullptr ? *real : fms_fn{}) {}
  driver_copy(const driver_copy &) = delete;
  driver_copy &operator=(const driver_copy &) = delete;
  ~driver_copy() { fms_bind(type, real); }
  void bind() { fms_bind(type, &table); }

  const u16 type;
  const fms_fn *const real;
  fms_fn table;
};

// While it lives, the native driver's open fails with the status for the
// file of that name (blank-filled to 8), as when another engine holds it
// or one of its records; every other open goes to the driver.
class failing_open {
 public:
  failing_open(const char *file, u32 status) {
    real_open = copy_.real->open;
    ut_cpy_fill(name, file, 8);
    fail = status;
    copy_.table.open = open;
    copy_.bind();
  }

 private:
  static u8 open(arb *a, STRM *s) {
    const log_path *p = fm_path(a);
    if (p != nullptr && std::memcmp(p->file, name, 8) == 0) {
      a->status = fail;
      return 0;
    }
    return real_open(a, s);
  }
  driver_copy copy_;
  static inline u8 (*real_open)(arb *, STRM *) = nullptr;
  static inline char name[8];
  static inline u32 fail = 0;
};

// A record buffer of n zero bytes.
inline u8 *buf(u32 n) { return static_cast<u8 *>(velt::fm_zalloc(n)); }

// An ENTRY work file of one record of blanks, made once at the base scope
// (for a test without the runtime's own).
inline arb *entry_file() {
  static arb *a = nullptr;
  if (a != nullptr) return a;
  FDB fdb{};
  INIT_ENTRY_FDB(&fdb);
  if (!FM_CREATE(&fdb, com->base_scope, 1, kFoCreateOpen, 0x0F, 0x0F)) return nullptr;
  a = fdb.fi_arb.get();
  a->rec = buf(kEntryLen);
  std::memset(a->rec.get(), ' ', kEntryLen);
  a->rec_len = a->max_len = kEntryLen;
  a->rrn = 1;
  a->options = 0;
  if (!fm_write(a)) a = nullptr;
  return a;
}

// Writes len bytes as one record. The record of the same primary key that
// the file holds already (a fixture's record that an earlier test of the
// process wrote) is rewritten with them; a duplicate of another key fails
// the write.
inline u8 write_rec(arb *a, const void *rec, u16 len) {
  a->rec = static_cast<u8 *>(const_cast<void *>(rec));
  a->rec_len = len;
  a->options = 0;
  if (const u8 r = fm_write(a); r != 0 || a->status != kFsDupKey) return r;
  const STRM *s = velt::fm_cur_strm(a);
  const u16 room = s != nullptr && s->lfb->pfb->rec_len > len ? s->lfb->pfb->rec_len : len;
  u8 *held = buf(room);
  std::memcpy(held, rec, len);
  a->rec = held;
  a->max_len = room;
  a->key_num = 0;
  a->key_end = nullptr;
  a->options = kAoEqual | kAoHold;
  const bool found = fm_read(a) != 0;
  a->rec = static_cast<u8 *>(const_cast<void *>(rec));
  a->rec_len = len;
  a->options = 0;
  const u8 ok = found ? fm_rewrite(a) : 0;
  if (!found) a->status = kFsDupKey;
  mm_free(held);
  return ok;
}

// Creates and opens a file for a test's own use: no dictionary and no
// SYSDIR record needed.
inline arb *make(FDB *fdb, u32 scope = 0) {
  if (scope == 0) scope = com->base_scope;
  if (!FM_CREATE(fdb, scope, 0, kFoCreateOpen | kFoNoDict | kFoSysdirOpt, 0x0F, 0x0F)) return nullptr;
  return fdb->fi_arb.get();
}
// The same through the owner of a catalogue file, which then closes it.
inline arb *make(velt::cat_file *f) {
  return f->create(com->base_scope, 0, kFoCreateOpen | kFoNoDict | kFoSysdirOpt, 0x0F, 0x0F) ? f->file() : nullptr;
}

// A class-1 data file of database DB1, application TST, with one alpha key
// over its first key_len bytes (0: no key), known structure date.
inline FDB *disk_fdb(const char *file, u16 rec_len, u8 var = 0, u16 key_len = 4) {
  auto *fdb = static_cast<FDB *>(velt::fm_zalloc(sizeof(FDB)));
  auto *kdb = static_cast<KDB *>(velt::fm_zalloc(sizeof(KDB)));
  auto *sdb = static_cast<SDB *>(velt::fm_zalloc(sizeof(SDB)));
  init_sdb_func(sdb, 1, 0, key_len, kStAlpha, kKeyOrder);
  INIT_KDB(kdb, 0, kAscending, 0, sdb, 1);
  INIT_FDB(fdb, kClassDisk, rec_len, var, key_len != 0 ? kdb : nullptr, key_len != 0 ? 1 : 0);
  INIT_DB_PATH(fdb, "DB1", "TST", "00", file, kPathData);
  fdb->struct_date[0] = fdb->struct_date[1] = 0;
  fdb->options = kFoNoDict | kFoSysdirOpt;
  return fdb;
}

// A SYSDIR record that sends a data file to the native driver (group "G",
// known structure date 0), in a scratch buffer.
inline u8 *sysdir_rec(const char *db, const char *app, const char *file) {
  u8 *r = buf(kSysdirLen);
  SET_BLANK(r, kSysdirLen);
  ut_cpy_fill(r, db, 3);
  ut_cpy_fill(r + 3, app, 3);
  ut_cpy_fill(r + 8, file, 8);
  std::memset(r + 16, 0, 4);
  const u16 type = kDrvNative;
  std::memcpy(r + 20, &type, 2);
  ut_cpy_fill(r + 22, "G", 30);
  std::memset(r + 568, 0, 8);
  return r;
}

// That record written; the SYSDIR file is created on first use.
inline void add_sysdir(const char *db, const char *app, const char *file) {
  u8 *r = sysdir_rec(db, app, file);
  if (write_rec(fm_dsysdir_arb, r, kSysdirLen) || fm_dsysdir_arb->status != kFsNoFile) return;
  // No SYSDIR yet, or a fresh start of an earlier test dropped it: made
  // here, on first use.
  velt::cat_file f(INIT_DSYSDIR_FDB);
  make(&f);
  f.close();
  write_rec(fm_dsysdir_arb, r, kSysdirLen);
}

// An APPL record of the application and version (the APPL file made on
// first use); false when it cannot be written.
inline bool add_appl(const char *app, const char *ver) {
  velt::cat_file f(INIT_DAP_FDB);
  make(&f);
  f.close();
  u8 *ap = buf(kApplLen);
  SET_BLANK(ap, kApplLen);
  std::memcpy(ap + 4, app, 3);
  std::memcpy(ap + 7, ver, 2);
  return write_rec(fm_dap_arb, ap, kApplLen) != 0;
}

// Writes the FILE design record of a disk file into the FILE design file
// of the application and version (made on first use, with the empty date):
// keys 1 and 2 number 1, the compile stamp (offset 124) and structure date
// (132), 8 bytes each, as given (null: blank). False with the status.
inline bool add_file_rec(const char *app, const char *ver, const char *file, const u8 *stamp, const u8 *date,
                         u32 *status) {
  velt::cat_file f(INIT_DFI_FDB, app, ver);
  f.fdb()->struct_date[0] = f.fdb()->struct_date[1] = 0;
  arb *d = make(&f);
  if (d == nullptr) {
    *status = f.status();
    return false;
  }
  constexpr u16 kLen = velt::cat_rec_len("FILE");
  u8 *fr = buf(kLen);
  SET_BLANK(fr, kLen);
  ut_cpy_fill(fr, file, 8);
  fr[12] = kClassDisk;
  velt::put_u32le(fr + 100, 1);
  velt::put_u32le(fr + 104, 1);
  if (stamp != nullptr) std::memcpy(fr + 124, stamp, 8);
  if (date != nullptr) std::memcpy(fr + 132, date, 8);
  const bool ok = write_rec(d, fr, kLen) != 0;
  *status = d->status;
  f.close();
  return ok;
}

// Every record from the first on key 0, each as text (hex: bytes in hex)
// of its length (the record length for a fixed-length file), '|' after
// each; "#status" when the start fails.
inline std::string records(arb *a, bool hex = false) {
  const STRM *s = velt::fm_cur_strm(a);
  const PFB *pfb = s->lfb->pfb.get();
  u8 *own = buf(pfb->rec_len);
  a->rec = own;
  a->key_num = 0;
  a->key_end = nullptr;
  a->options = kAoFirst;
  if (!fm_start(a)) return "#" + std::to_string(a->status);
  std::string out;
  for (;;) {
    a->rec = own;
    a->max_len = pfb->rec_len;
    a->options = 0;
    if (!fm_rdnxt(a)) break;
    const u16 n = pfb->var_len ? a->rec_len : pfb->rec_len;
    for (u16 i = 0; i < n; ++i) {
      const u8 c = a->rec.get()[i];
      if (!hex) {
        out += static_cast<char>(c);
        continue;
      }
      static constexpr char kHex[] = "0123456789ABCDEF";
      if (i != 0) out += ' ';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
    out += "|";
  }
  a->rec = nullptr;
  mm_free(own);
  return out;
}

}  // namespace fm_testing
