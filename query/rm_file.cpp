// The report manager's memory files: creation under "RM" + code at the
// report's scope, and the record operations over stored records.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/ss_path.h"
#include "fms/fm.h"
#include "query/rm_int.h"

namespace velt::rmf {

// Builds one key from the segments in segs, numbered from 1, and creates the file with it. nsegs
// may be at most 3, the size of sdb. Returns the file's arb, or null with the file manager's
// status in *status, which is left untouched on success.
arb *create(const char *code, u16 len, u8 var, const seg *segs, u8 nsegs, u8 dups, u32 scope, u32 hint, u32 *status) {
  // The file manager copies the descriptors; they live on the engine stack.
  FDB fdb{};
  KDB kdb{};
  SDB sdb[3]{};
  for (u8 i = 0; i < nsegs; ++i)
    init_sdb_func(&sdb[i], static_cast<u16>(i + 1), segs[i].off, segs[i].len, segs[i].type, kKeyOrder);
  INIT_KDB(&kdb, 0, kAscending, dups ? kKeyDups : 0, sdb, nsegs);
  INIT_FDB(&fdb, kClassMemory, len, var, &kdb, 1);
  INIT_UNIQUE_PATH(&fdb, "RM", code, kPathData);
  fdb.path.scope = scope;
  if (!FM_CREATE(&fdb, scope, hint, kRmFileOptions, 0x0F, 0x0F) || fdb.fi_arb.get() == nullptr) {
    *status = fdb.status;
    return nullptr;
  }
  return fdb.fi_arb.get();
}

u8 put(arb *a, const void *rec, u16 len) {
  PROTO_FULL(a, 0, static_cast<u8 *>(const_cast<void *>(rec)));
  a->rec_len = len;
  a->options = 0;
  return fm_write(a);
}

u8 *get(arb *a, const void *keyrec, u16 len, u16 options) {
  PROTO_FULL(a, 0, static_cast<u8 *>(const_cast<void *>(keyrec)));
  a->rec_len = len;
  // The caller's max_len is put back after the fast read, so a read leaves the field as it was.
  const u16 keep = a->max_len;
  u8 *p = fm_read_fast(a, static_cast<u16>(kAoEqual | options));
  a->max_len = keep;
  return p;
}

// Positions the file at the key and hands over to next for the record. Null covers both a failed
// start and no record, so callers pass a->status to is_end to tell them apart.
u8 *first(arb *a, const void *keyrec, u16 len) {
  PROTO_FULL(a, 0, static_cast<u8 *>(const_cast<void *>(keyrec)));
  a->rec_len = len;
  a->options = 0;
  if (!fm_start(a)) return nullptr;
  return next(a);
}

u8 *next(arb *a) {
  const u16 keep = a->max_len;
  u8 *p = fm_rdnxt_fast(a, 0);
  a->max_len = keep;
  return p;
}

bool is_end(u32 status) { return status == kFsEof || status == kFsNotFound; }

u8 del(arb *a, const void *keyrec, u16 len) {
  if (get(a, keyrec, len, kAoHold) == nullptr) return 0;
  a->options = 0;
  return fm_del(a);
}

// rec is both the key of the look-up and the new contents, so the record replaced is the one whose
// key fields equal those in rec.
u8 rewrite(arb *a, const void *rec, u16 len) {
  if (get(a, rec, len, kAoHold) == nullptr) return 0;
  PROTO_FULL(a, 0, static_cast<u8 *>(const_cast<void *>(rec)));
  a->rec_len = len;
  a->options = 0;
  return fm_rewrite(a);
}

void log(const char *fmt, ...) {
  // Text beyond 255 characters is cut off by vsnprintf.
  char text[256];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  if (la_sys_err_point != nullptr)
    la_sys_err_point(text, 0);
  else
    std::fprintf(stderr, "%s\n", text);
}

}  // namespace velt::rmf
