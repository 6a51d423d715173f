// Helpers shared by the file-manager tests: memory files of 20-byte
// records, key 0 over bytes 0-3 and key 2 over bytes 4-7 with duplicates.
#pragma once

#include "core/com.h"
#include <cstring>

#include "core/ut.h"
#include "fms/fm.h"

namespace fm_testing {

// Set by a test program that binds the native driver: it binds it as the
// type-1 vector (in place of the memory slots) under a scratch data root.
inline void (*bind_disk_driver)() = nullptr;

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

}  // namespace fm_testing
