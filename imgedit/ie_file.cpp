// Record access of the image editor over its work and design files.
#include <cstring>

#include "core/com.h"
#include "core/mm.h"
#include "core/region.h"
#include "core/ss_path.h"
#include "fms/fm.h"
#include "fms/fms_int.h"
#include "imgedit/ie_int.h"
#include "process/pc_int.h"

namespace velt::ief {

// Creates the editor's in-memory files and gives the code above them record-level reads, writes,
// scans and deletes. Single-record calls pass through in_reg, which lends a buffer in the engine
// region when the caller's lies outside it. Scans are built in layers: each walks a key range and
// hands records to a callback, all collects them into vectors, and del_all deletes from that
// collected list. Statuses travel back through return values or out parameters, while fatal passes
// one to checkstat.
arb *mem_file(void (*init)(FDB *, KDB *, SDB *), const char *name, u32 scope, u8 level) {
  FDB fdb{};
  KDB kdb[8]{};
  SDB sdb[24]{};
  init(&fdb, kdb, sdb);
  char file[9];
  std::memset(file, ' ', 8);
  // At most seven characters are taken, so the level digit still fits in the eight-character name:
  // "EXCEPT" at level 2 gives "EXCEPT2" and one trailing blank.
  const size_t n = strnlen(name, 7);
  std::memcpy(file, name, n);
  file[n] = static_cast<char>('0' + level);
  file[8] = 0;
  INIT_DB_PATH(&fdb, " IE", "0IE", "00", file, kPathData);
  fdb.path.scope = scope;
  if (!FM_CREATE(&fdb, scope, 0, kFoCreateOpen, 0x0F, 0x0F)) {
    mem_status = fdb.status;
    return nullptr;
  }
  return fdb.fi_arb.get();
}

void INIT_IE_CHR_FDB(FDB *fdb, KDB *kdb, SDB *sdb) {
  // The CHR key: image key, three blanks, row, column.
  init_sdb_func(&sdb[0], 1, 0, 40, kStAlpha, kAscending);
  init_sdb_func(&sdb[1], 2, ie_key::kRow, 4, kStBinary, kAscending);
  init_sdb_func(&sdb[2], 3, ie_key::kCol, 4, kStBinary, kAscending);
  INIT_KDB(kdb, 0, kAscending, 0, sdb, 3);
  INIT_FDB(fdb, kClassMemory, ie_chr::kLen, 0, kdb, 1);
}

namespace {

// A record outside the engine region goes through a copy inside it.
struct in_reg {
  // own stays null when the record already lies in the region, and callers test it to choose
  // between the two buffers.
  in_reg(const u8 *p, u16 len) : own(in_region(p) ? nullptr : static_cast<u8 *>(MM_ALLOC(mm_generic_pool(), len))) {
    if (own != nullptr) std::memcpy(own, p, len);
  }
  in_reg(const in_reg &) = delete;
  in_reg &operator=(const in_reg &) = delete;
  ~in_reg() {
    if (own != nullptr) mm_free(own);
  }
  u8 *own;
};

}  // namespace

bool put(arb *a, const u8 *rec, u16 len) {
  in_reg r(rec, len);
  a->rec = r.own != nullptr ? r.own : const_cast<u8 *>(rec);
  a->rec_len = len;
  a->options = 0;
  const bool ok = fm_write(a) != 0;
  // The copy is freed on return, so the arb must not keep pointing at it.
  if (r.own != nullptr) a->rec = nullptr;
  return ok;
}

// buf carries the key values in and the record out, so all len bytes must be readable before the
// call.
bool get(arb *a, u8 key_num, u8 *buf, u16 len, u16 options) {
  in_reg r(buf, len);
  if (r.own == nullptr) return pc_read_key(a, key_num, buf, len, options);
  const bool ok = pc_read_key(a, key_num, r.own, len, options);
  std::memcpy(buf, r.own, len);
  return ok;
}

// Returns kFsEof after a full scan, 0 when fn stops it, and otherwise the failing status. A len of
// 0 scans through a itself, replacing its record and key settings.
u32 each(arb *a, const u8 *prefix, u16 len, u16 max, const std::function<bool(u8 *rec, u16 len)> &fn, u8 key_num) {
  arb *path = a;
  u8 *own = nullptr;
  if (len != 0) {
    // The range's bounds are kept by reference: in the engine region for
    // the life of the path.
    own = static_cast<u8 *>(MM_ALLOC(mm_generic_pool(), len));
    std::memcpy(own, prefix, len);
    path = pc_attach_prefix(a, key_num, own, len, com->proc_scope);
    if (path == nullptr) {
      mm_free(own);
      // Adding one keeps a failed attach without a status from passing for a normal end of file.
      return a->status != 0 ? a->status : kFsEof + 1;
    }
  }
  auto *buf = static_cast<u8 *>(MM_ALLOC(mm_generic_pool(), max));
  path->rec = buf;
  path->max_len = max;
  path->key_num = key_num;
  path->key_end = nullptr;
  path->options = kAoFirst;
  // Fixed-length records are read whole; a variable-length one is its
  // stored length.
  const STRM *strm = fm_cur_strm(path);
  const bool var = strm != nullptr && strm->lfb->pfb->var_len != 0;
  u32 status = 0;
  if (!fm_start(path)) {
    // An empty range counts as a completed scan, so callers need no separate case for it.
    status = path->status == kFsNotFound ? kFsEof : path->status;
  } else {
    for (;;) {
      // A variable-length record may come back shorter than its length:
      // the rest reads as blanks.
      SET_BLANK(buf, max);
      path->rec = buf;
      path->options = 0;
      if (!fm_rdnxt(path)) {
        status = path->status;
        break;
      }
      if (!fn(buf, var ? path->rec_len : max)) break;
    }
  }
  mm_free(buf);
  // The path goes first because it still refers to the bounds in own.
  if (path != a) fm_detach(path);
  if (own != nullptr) mm_free(own);
  return status;
}

std::vector<std::vector<u8>> all(arb *a, const u8 *prefix, u16 len, u16 max, u32 *status) {
  std::vector<std::vector<u8>> out;
  *status = each(a, prefix, len, max, [&](u8 *rec, u16 n) {
    out.emplace_back(rec, rec + n);
    return true;
  });
  return out;
}

bool del_all(arb *a, const u8 *prefix, u16 len, u16 max, u32 *status) {
  u32 st = 0;
  // Collecting first keeps the deletes from disturbing a running scan.
  const std::vector<std::vector<u8>> recs = all(a, prefix, len, max, &st);
  if (st != kFsEof) {
    *status = st;
    return false;
  }
  auto *buf = static_cast<u8 *>(MM_ALLOC(mm_generic_pool(), max));
  bool ok = true;
  for (const std::vector<u8> &r : recs) {
    std::memcpy(buf, r.data(), r.size());
    // Each record is read again by key 0 with hold, which makes it the current one for fm_del. The
    // first failure ends the loop, and earlier deletes are not undone.
    if (!pc_read_key(a, 0, buf, max, kAoHold)) {
      *status = a->status;
      ok = false;
      break;
    }
    a->options = 0;
    if (!fm_del(a)) {
      *status = a->status;
      ok = false;
      break;
    }
  }
  mm_free(buf);
  return ok;
}

void fatal(u32 status, const char *text, u32 line) { checkstat(status, text, kModule, line); }

i32 img_rows(const u8 *image) { return static_cast<i32>(get_u32le(image + ie_img::kRows)); }
i32 img_cols(const u8 *image) { return static_cast<i32>(get_u32le(image + ie_img::kCols)); }

}  // namespace velt::ief
