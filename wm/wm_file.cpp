// The memory-file helpers of the window manager. Reads are fast reads: the
// caller gets the stored record itself and may change fields outside the
// keys in place. Every operation first points the access block's record
// buffer at a scratch copy in the engine region, since a fast read leaves
// it pointing at the last stored record.
#include <cstring>

#include "core/region.h"
#include "wm/wm_int.h"

namespace velt::wmf {
namespace {

constexpr u16 kScratch = 256;  // longer than any record of the window manager

u8 *scratch_buf(const void *rec, u16 len) {
  static u8 *buf = static_cast<u8 *>(region_static_alloc(kScratch));
  std::memset(buf, 0, kScratch);
  if (rec != nullptr) std::memcpy(buf, rec, len < kScratch ? len : kScratch);
  return buf;
}

void point_at(arb *a, u8 key_num, const void *rec, u16 len) {
  u8 *b = scratch_buf(rec, len);
  PROTO_FULL(a, key_num, b);
  a->rec_len = len;
  a->max_len = len;
}

bool is_end(u32 status) { return status == kFsEof || status == kFsNotFound; }

}  // namespace

arb *create(void (*init)(FDB *, KDB *, SDB *), const char *code, u32 scope, u32 hint, const char *fail) {
  // The file manager copies the key descriptors, so one set serves every
  // create.
  static FDB *fdb = static_cast<FDB *>(region_static_alloc(sizeof(FDB)));
  static KDB *kdb = static_cast<KDB *>(region_static_alloc(kWmFdbKeys * sizeof(KDB)));
  static SDB *sdb = static_cast<SDB *>(region_static_alloc(kWmFdbSegs * sizeof(SDB)));
  std::memset(fdb, 0, sizeof(FDB));
  init(fdb, kdb, sdb);
  INIT_UNIQUE_PATH(fdb, "WM", code, kPathData);
  if (!FM_CREATE(fdb, scope, hint, kFoCreateOpen, 0x0F, 0)) {
    WM_CHECK(fdb->status, fail);
    return nullptr;
  }
  return fdb->fi_arb.get();
}

arb *attach_prefix(arb *a, u8 key_num, const void *prefix, u16 len, u32 scope, const char *fail) {
  SCB scb{};
  scb.type = kScbRange;
  scb.range.key_num = key_num;
  u8 lo[16];
  std::memcpy(lo, prefix, len);
  scb.range.lo = len_str{len, 0, reinterpret_cast<char *>(lo)};
  scb.range.hi = scb.range.lo;
  fm_att_req req{};
  req.scb = &scb;
  arb *b = FM_ATTACH(a, &req, scope);
  if (b == nullptr) WM_CHECK(a->status, fail);
  return b;
}

u8 scratch(arb *a, const char *fail) {
  if (a == nullptr) return 1;
  if (FM_CLOSE(a, kAoCloseDel)) return 1;
  WM_CHECK(a->status, fail);
  return 0;
}

void *put(arb *a, const void *rec, u16 len, const char *fail) {
  point_at(a, 0, rec, len);
  a->options = 0;
  if (!fm_write(a)) {
    WM_CHECK(a->status, fail);
    return nullptr;
  }
  // Read it back by its record id: the stored copy.
  a->options = kAoById | kAoFast;
  if (!fm_read(a)) {
    WM_CHECK(a->status, fail);
    return nullptr;
  }
  return a->rec.get();
}

void *get(arb *a, u8 key_num, const void *keyrec, u16 len) {
  point_at(a, key_num, keyrec, len);
  return fm_read_fast(a, kAoEqual);
}

void *first_at(arb *a, u8 key_num, const void *keyrec, u16 len, const char *fail) {
  point_at(a, key_num, keyrec, len);
  a->options = 0;
  if (!fm_start(a)) {
    if (!is_end(a->status)) WM_CHECK(a->status, fail);
    return nullptr;
  }
  return next(a, fail);
}

void *next(arb *a, const char *fail) {
  u8 *r = fm_rdnxt_fast(a, 0);
  if (r == nullptr && !is_end(a->status)) WM_CHECK(a->status, fail);
  return r;
}

u8 del(arb *a, u8 key_num, const void *keyrec, u16 len, const char *fail) {
  point_at(a, key_num, keyrec, len);
  a->options = kAoEqual | kAoHold | kAoFast;
  if (fm_read(a)) {
    a->options = 0;
    if (fm_del(a)) return 1;
  }
  WM_CHECK(a->status, fail);
  return 0;
}

u8 rewrite(arb *a, u8 key_num, const void *keyrec, const void *rec, u16 len, const char *fail) {
  point_at(a, key_num, keyrec, len);
  a->options = kAoEqual | kAoHold | kAoFast;
  if (fm_read(a)) {
    point_at(a, key_num, rec, len);
    a->options = 0;
    if (fm_rewrite(a)) return 1;
  }
  WM_CHECK(a->status, fail);
  return 0;
}

u8 del_all(arb *a, const char *fail) {
  // The access block may be another subsystem's (the show's message list,
  // whose writer sizes its records by the block's maximum length): its
  // record buffer and lengths stay as they were.
  u8 *const rec = a->rec.get();
  const u16 rec_len = a->rec_len, max_len = a->max_len;
  point_at(a, 0, nullptr, 0);
  a->options = 0;
  const u8 ok = fm_del_all(a);
  a->rec = rec;
  a->rec_len = rec_len;
  a->max_len = max_len;
  if (ok) return 1;
  WM_CHECK(a->status, fail);
  return 0;
}

}  // namespace velt::wmf
