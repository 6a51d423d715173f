// The record-service driver: files kept by an external record management
// service (rms.h), through one table of slots. Nothing at start-up binds
// it; vrms_driver hands the table to whoever does (the tests).
//
// File side: the per-path and per-open blocks, the key blocks built from
// the key descriptors, the file-level slots and the translation of service
// statuses into file-level statuses.
//
// Binary key fields: with typed key segments off, a binary key field is
// described to the service as a string and travels byte-reversed, so that
// the service's byte order is the number's order. The first segment on a
// field is marked kSegSwaps (it reverses the field in records), every other
// segment on the same offset kSegSwapped (its bytes in a key are reversed,
// the record's field is not reversed twice).
//
// Record side: the stream blocks, keys and lock requests turned into record
// blocks, and the record slots.
//
// A stream has two record blocks: RAB 1 for sequential, keyed and start
// access, RAB 2 for reads by record id and the re-reads of watched holds.
//
// Position states: 0 none; 1 positioned; 2 a hold was refused and the
// record is read again by the next read next. They go 0 to 1 by a start,
// read or read next, 1 to 2 when a hold is refused, 2 to 1 after the
// re-read, and to 0 by a failed positioning or a write.
//
// Hold states: 0 none; 1 the service's lock; 3 the lock and a saved image
// of the record (watched); 2 the saved image whose lock went when the file
// was closed. A rewrite or delete under state 2 reads the record again and
// refuses with 200570 when it differs from the image. Every new read,
// release, rewrite, delete and write ends the hold.
//
// A lock refused because another stream of this process holds the record
// is taken over (that stream's lock is released), unless the read runs
// with option 0x1000, which gives 200520.
//
// Internal errors go to the system-error routine with the module name RMS.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/mark.h"
#include "core/mm.h"
#include "core/region.h"
#include "core/ss_path.h"
#include "fms/fm.h"
#include "rms/rms.h"

ut_list rms_id_head{};
u16 rms_seq_buf_size = 16;
u16 rms_idx_buf_cnt = 10;
u8 cisam_segreq = 0;
u32 *vrms_err = nullptr;
u8 rms_contig_key[256];
NAM rms_dflt_nam;
FAB rms_dflt_fab;
RAB rms_dflt_rab;
XAB rms_dflt_xab;

namespace velt {

// ---- File side ----

namespace {

constexpr const char *kModule = "RMS";
// The identity's u16 part of every file of this driver.
constexpr u16 kRmsIdentity = 4;

// Logical-file options read here.
constexpr u32 kLfShareNoWrite = 0x00002000;

mm_pool_rec *pool() { return mm_generic_pool(); }

void *zalloc(u32 n) {
  void *p = MM_ALLOC(pool(), n);
  std::memset(p, 0, n);
  return p;
}

void free_if(void *p) {
  if (p != nullptr) mm_free(p);
}

u8 xlate_mask(u8 mask) {
  if (mask == 0x0F) return 0x0F;
  u8 r = 0;
  if (mask & 0x01) r |= 0x02;
  if (mask & 0x02) r |= 0x01;
  if (mask & 0x04) r |= 0x08;
  if (mask & 0x08) r |= 0x04;
  return r;
}

u8 XLATE_ACC(const LFB *lfb) { return xlate_mask(lfb->access); }

u8 XLATE_SHR_ACC(const LFB *lfb) {
  u8 r = lfb->share == 0 ? 0x20 : xlate_mask(lfb->share);
  if (!(lfb->options & kLfShareNoWrite)) r |= 0x10;
  return r;
}

// Data type of a segment copy; order '-' (or blank in a descending key)
// adds kDtDescending.
u8 xlate_dtp(const rms_seg &g, u8 key_dir) {
  const SDB &d = g.sdb;
  const u8 order = d.order == kKeyOrder ? key_dir : d.order;
  const u8 suffix = order == kDescending ? kDtDescending : 0;
  const u8 base = d.type & 0x7F;
  const bool is_signed = (d.type & kStSigned) != 0;
  if ((g.mark & (kSegSwapped | kSegSwaps)) || base == kStAlpha || base == kStAlpha2 ||
      (base == kStBinary && d.length == 1))
    return kDtString | suffix;
  if (base == kStBinary) {
    if (d.length == 2) return (is_signed ? kDtInt16 : kDtUint16) | suffix;
    return (is_signed ? kDtInt32 : kDtUint32) | suffix;
  }
  if (base == kStPacked) return kDtPacked | suffix;
  sys_err(kModule, __LINE__, "xlate_dtp() - bad seg type");
  return kDtString | suffix;
}

// Adds one segment to a key block, merged into the previous one when it
// continues it with the same string type (and the merged size still fits
// its size byte). False when a ninth segment is needed.
bool add_seg(XAB *x, u16 pos, u8 size, u8 dtype, bool merge) {
  if (merge && x->seg_cnt != 0) {
    const int last = x->seg_cnt - 1;
    const u8 t = x->stype[last];
    if (x->pos[last] + x->size[last] == pos && t == dtype && (t == kDtString || t == (kDtString | kDtDescending)) &&
        x->size[last] + size <= 0xFF) {
      x->size[last] = static_cast<u8>(x->size[last] + size);
      return true;
    }
  }
  if (x->seg_cnt == kXabSegs) return false;
  x->pos[x->seg_cnt] = pos;
  x->size[x->seg_cnt] = size;
  x->stype[x->seg_cnt] = dtype;
  ++x->seg_cnt;
  return true;
}

// Links the key blocks in ascending key number; the first.
XAB *sort_keys(rms_id *id) {
  XAB *order[256];
  for (u8 i = 0; i < id->xab_cnt; ++i) order[i] = &id->xabs[i];
  std::stable_sort(order, order + id->xab_cnt, [](const XAB *a, const XAB *b) { return a->key_num < b->key_num; });
  for (u8 i = 0; i < id->xab_cnt; ++i) order[i]->next = i + 1 < id->xab_cnt ? order[i + 1] : nullptr;
  return id->xab_cnt != 0 ? order[0] : nullptr;
}

void free_keys(rms_id *id) {
  free_if(id->xabs);
  free_if(id->segs);
  id->xabs = nullptr;
  id->segs = nullptr;
  id->xab_cnt = 0;
  id->seg_cnt = 0;
  id->swap_cnt = 0;
}

// The FAB of the first FAB block of a path; false with the status in the
// logical file.
bool create_fab(LFB *lfb, rms_id *id, fab_block *fb, const u8 *sysdir, const u8 *sysdflt) {
  const PFB *pfb = lfb->pfb.get();
  FAB &f = fb->fab;
  f = rms_dflt_fab;
  f.fna = id->path;
  f.fns = static_cast<u8>(id->path_len);
  f.rfm = pfb->var_len ? kRfmVar : kRfmFixed;
  switch (pfb->org) {
    case kOrgKeyed:
      f.org = kRmsOrgIdx;
      if (!create_xabkey(lfb, id, sysdir, sysdflt)) return false;
      f.xab = sort_keys(id);
      break;
    case kOrgSequential:
      f.org = kRmsOrgSeq;
      break;
    default:
      f.org = kRmsOrgRel;
      break;
  }
  f.mrs = pfb->rec_len;
  u32 size = lfb->size_hint;
  if (sysdir != nullptr) std::memcpy(&size, sysdir + 16, 4);
  const u64 blocks = (static_cast<u64>(pfb->rec_len) * size) >> 9;
  f.alq = blocks > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<u32>(blocks);
  f.fop = 0x2000020;
  f.fac = XLATE_ACC(lfb);
  f.shr = XLATE_SHR_ACC(lfb);
  if (lfb->lfn->path.kind != kPathData && pfb->org == kOrgSequential && lfb->share == 0) f.fop += 0x10000000;
  return true;
}

// Keeps the failure in vrms_err and turns it into a status pair.
void convert_into(u32 *status, u32 *sub_status, u32 code, const void *block) {
  if (vrms_err == nullptr) vrms_err = static_cast<u32 *>(region_static_alloc(2 * sizeof(u32)));
  const u8 kind = *static_cast<const u8 *>(block);
  if (kind != kBlkFab && kind != kBlkRab) {
    sys_err(kModule, __LINE__, "convert_err() - invalid block type");
    return;
  }
  if (rms_ok(code)) sys_err(kModule, __LINE__, "convert_err() - trying to convert a successful status");
  vrms_err[0] = code;
  vrms_err[1] = kind == kBlkFab ? static_cast<const FAB *>(block)->stv : static_cast<const RAB *>(block)->stv;
  *status = rms_status(code);
  if (code != kRmsRecLen) *sub_status = to_off(vrms_err);
}

// Connects a stream's first record block; false with the status in the arb.
bool connect_rab1(arb *a, STRM *s) {
  rab_block *r = rab_of(s);
  if (r == nullptr || r->rab1.isi != 0) return true;
  const u32 st = RMS_CONNECT(&r->rab1);
  if (rms_ok(st)) return true;
  convert_err(a, st, &r->rab1);
  return false;
}

void mark_open(fab_block *fb, PFB *pfb) {
  fb->open = 1;
  ++fb->id->open_cnt;
  pfb->open = 1;
}

void close_fab(fab_block *fb, PFB *pfb) {
  if (!rms_ok(RMS_CLOSE(&fb->fab))) sys_err(kModule, __LINE__, "close_fab() - RMS_CLOSE failed");
  fb->open = 0;
  rms_id *id = fb->id;
  if (id->open_cnt != 0) --id->open_cnt;
  if (id->open_cnt == 0 && pfb != nullptr) pfb->open = 0;
  for (rab_block *r = first_rab(fb); r != nullptr; r = next_rab(r)) {
    if (r->strm != nullptr) r->strm->state = kStrmIdle;
    r->hold &= static_cast<u8>(~kHoldLock);
    r->held = nullptr;
    r->rab1.isi = 0;  // closing the file disconnects its streams
    r->rab2.isi = 0;
  }
}

bool first_stream(const LFB *lfb, const STRM *s) { return lfb->strms.first.get() == s; }

// A local FAB with its own name block over the path, for parse and search.
struct named_fab {
  FAB fab;
  NAM nam;
  char exp[256];
};

void name_fab(named_fab *n, const FAB &from, const rms_id *id) {
  n->fab = from;
  n->fab.fop = 0;
  n->fab.ifi = 0;
  n->nam = rms_dflt_nam;
  std::memset(n->exp, 0, sizeof n->exp);
  std::memcpy(n->exp, id->path, std::min<size_t>(id->path_len, sizeof n->exp - 1));
  n->nam.exp_buf = n->exp;
  n->nam.exp_size = 255;
  n->nam.word = 0;
  n->fab.nam = &n->nam;
  n->fab.fna = id->path;
  n->fab.fns = static_cast<u8>(id->path_len);
}

}  // namespace

XAB *xab_of(const rms_id *id, u8 key_num) {
  for (u8 i = 0; i < id->xab_cnt; ++i)
    if (id->xabs[i].key_num == key_num) return &id->xabs[i];
  return nullptr;
}

// ---- Record side ----

namespace {

rms_id *id_of_rab(const rab_block *r) { return r->fb->id; }
bool indexed(const rab_block *r) { return r->fb->fab.org == kRmsOrgIdx; }

bool binary(const SDB &d) { return (d.type & 0x7F) == kStBinary; }

void reverse(u8 *p, u16 n) { std::reverse(p, p + n); }

bool connect(arb *a, RAB *rab) {
  if (rab->isi != 0) return true;
  const u32 st = RMS_CONNECT(rab);
  if (rms_ok(st)) return true;
  convert_err(a, st, rab);
  return false;
}

// Releases the stream's service lock and forgets the held block.
void drop_lock(rab_block *r) {
  if ((r->hold & kHoldLock) && r->held != nullptr) RMS_RELEASE(r->held);
  r->hold &= static_cast<u8>(~kHoldLock);
  r->held = nullptr;
}

void clear_hold(rab_block *r) {
  r->hold = 0;
  r->held = nullptr;
}

// The record options of a read's lock request, with the timeout.
u32 lock_req(const arb *a, RAB *rab) {
  if (!(a->options & kAoHold)) return kRopNoLock;
  if (a->lock_wait == 0 || !(a->options & kAoInRange)) return kRopLockNoWait;
  if (a->lock_wait == kWaitForever) return kRopLockWait;
  rab->tmo = static_cast<u8>(std::min<u32>(a->lock_wait / 100, 255));
  return kRopLockTmo;
}

// The lock request of the re-read of a watched record: by the wait alone.
u32 reread_req(const arb *a, RAB *rab) {
  if (a->lock_wait == 0) return kRopReLockNoWait;
  if (a->lock_wait == kWaitForever) return kRopLockWait;
  rab->tmo = static_cast<u8>(std::min<u32>(a->lock_wait / 100, 255));
  return kRopReLockTmo;
}

// The lowest value of a key's leading data type, over n bytes.
bool lowest(u8 dtype, u8 *key, u8 n) {
  auto put = [&](u32 v, u8 width) {
    std::memset(key, 0, n);
    std::memcpy(key, &v, std::min(width, n));
  };
  switch (dtype) {
    case kDtString:
    case kDtUint16:
    case kDtUint32:
      std::memset(key, 0, n);
      return true;
    case kDtInt16:
      put(0x8000, 2);
      return true;
    case kDtInt32:
      put(0x80000000u, 4);
      return true;
    case kDtPacked:
    case kDtPacked | kDtDescending:
      std::memset(key, 0x99, n);
      if (n != 0) key[n - 1] = dtype == kDtPacked ? 0x9D : 0x9F;
      return true;
    case kDtString | kDtDescending:
    case kDtUint16 | kDtDescending:
    case kDtUint32 | kDtDescending:
      std::memset(key, 0xFF, n);
      return true;
    case kDtInt16 | kDtDescending:
      put(0x7FFF, 2);
      return true;
    case kDtInt32 | kDtDescending:
      put(0x7FFFFFFF, 4);
      return true;
    default:
      sys_err(kModule, __LINE__, "prep_rab_key() - unexpected case switch");
      return false;
  }
}

// Fills a record block's access mode, key and match options from the
// access block. The key number positioned on, or -1 with the status in the
// access block.
int prep_rab_key(arb *a, rab_block *r, RAB *rab) {
  rms_id *id = id_of_rab(r);
  rab->rop = 0;
  if (a->options & kAoById) {
    if (!a->rec_id.str) {
      sys_err(kModule, __LINE__, "prep_rab_key() - missing rec id ptr");
      a->status = kFsUnexpected;
      return -1;
    }
    if (a->rec_id.len != r->rid_len) {
      sys_err(kModule, __LINE__, "prep_rab_key() - invalid rec id len");
      a->status = kFsUnexpected;
      return -1;
    }
    std::memmove(rab->rfa, a->rec_id.str.get(), r->rid_len);
    rab->rac = kRacRid;
    return r->pos_key;
  }
  rab->rac = kRacKey;
  rab->kbf = rms_contig_key;
  if (!indexed(r)) {
    if (a->options & kAoFirst) a->rrn = 1;
    if (a->options & kAoAfter) a->rrn += 1;
    std::memcpy(rms_contig_key, &a->rrn, 4);
    rab->ksz = 4;
    return 0;
  }
  rab->krf = a->key_num;
  const XAB *x = xab_of(id, a->key_num);
  const PFB *pfb = r->strm->lfb->pfb.get();
  const int k = pfb_key(pfb, a->key_num);
  if (x == nullptr || k < 0) {
    a->status = kFsKeyNum;
    return -1;
  }
  if (a->options & kAoFirst) {
    // A segment's type carries its own direction.
    const u8 dtype = x->seg_cnt > 1 ? x->stype[0] : x->dtype;
    if (!lowest(dtype, rms_contig_key, x->size[0])) {
      a->status = kFsUnexpected;
      return -1;
    }
    rab->rop = kRopKeyGe;
    rab->ksz = x->size[0];
    return a->key_num;
  }
  rab->rop = (a->options & kAoEqual) ? 0 : (a->options & kAoAfter) ? kRopKeyGt : kRopKeyGe;
  const PKB &p = pfb->pkb.get()[k];
  const SSB *ssb = p.ssb.get();
  u32 full = 0;
  for (u16 i = 0; i < p.cnt; ++i) full += ssb[i].length;
  const bool from_area = a->options & kAoKeyArea;
  // The key buffer and the key size byte hold at most the key's size.
  const fm_key_value v = fm_search_key(a, from_area, ssb, p.cnt, static_cast<u16>(full));
  if ((from_area ? a->key.len : full) > x->key_size || v.val == nullptr) {
    a->status = kFsKeyLen;
    return -1;
  }
  if (v.stored) {
    std::memmove(rms_contig_key, v.val, v.len);
  } else {
    seg_xfer t{rms_contig_key, v.val, 1, 0, 0, static_cast<u8>(p.cnt), ssb};
    fm_cpy(&t);
  }
  rab->ksz = static_cast<u8>(v.len);
  if (id->swap_cnt != 0) swap_key(id, a->key_num, rms_contig_key, v.len);
  return a->key_num;
}

// The record to write, in the service's form; false with the status.
bool bld_rec(arb *a, rab_block *r, RAB *rab) {
  rms_id *id = id_of_rab(r);
  u16 n = id->rec_len;
  if (r->fb->fab.rfm != kRfmFixed && a->rec_len != 0) n = a->rec_len;
  if (n > id->rec_len || !a->rec) {
    a->status = kFsRecLen;
    return false;
  }
  const u8 *rec = a->rec.get();
  if (id->swap_cnt != 0) {
    std::memmove(id->rec_buf, rec, n);
    swap_rec(id, id->rec_buf, n);
    rec = id->rec_buf;
  }
  rab->rbf = rec;
  rab->rsz = n;
  return true;
}

// Delivers the record a get placed in the user buffer.
void retrieve_rec(arb *a, rab_block *r, RAB *rab) {
  rms_id *id = id_of_rab(r);
  const bool fast = (a->options & kAoFast) != 0;
  u8 *to = fast ? id->rec_buf : a->rec.get();
  const u16 room = fast ? id->rec_len : a->max_len;
  const u16 n = std::min(rab->rsz, room);
  if (to != nullptr && to != rab->ubf) std::memmove(to, rab->ubf, n);
  if (fast) a->rec = id->rec_buf;
  if (id->swap_cnt != 0 && to != nullptr) swap_rec(id, to, n);
  if (r->fb->fab.rfm != kRfmFixed) a->rec_len = n;
  a->rec_id.len = r->rid_len;
  a->rec_id.str = reinterpret_cast<char *>(rab->rfa);
}

void save_hold(arb *a, rab_block *r, RAB *rab) {
  const u16 h = a->options & (kAoHold | kAoHoldMode);
  if (h == 0) {
    clear_hold(r);
    return;
  }
  if (h == kAoHoldMode) {
    sys_err(kModule, __LINE__, "save_hold() - invalid hold type");
    clear_hold(r);
    return;
  }
  r->held = rab;
  std::memcpy(r->saved_rid, rab->rfa, sizeof r->saved_rid);
  if (h == kAoHold) {
    r->hold = kHoldLock;
    return;
  }
  r->hold = kHoldLock | kHoldWatch;
  const u16 n = std::min(rab->rsz, rab->usz);
  if (r->img == nullptr || r->img_len != n) {
    if (r->img != nullptr) mm_free(r->img);
    r->img = static_cast<u8 *>(MM_ALLOC(pool(), n != 0 ? n : 1u));
  }
  std::memcpy(r->img, rab->ubf, n);
  r->img_len = n;
}

// The bytes of one key block's segments of a record, one after the other.
u16 key_bytes(const XAB *x, const u8 *rec, u16 rec_len, u8 *out) {
  u16 n = 0;
  for (u8 i = 0; i < x->seg_cnt; ++i) {
    const u16 end = static_cast<u16>(x->pos[i] + x->size[i]);
    if (end > rec_len) break;
    std::memcpy(out + n, rec + x->pos[i], x->size[i]);
    n = static_cast<u16>(n + x->size[i]);
  }
  return n;
}

void save_pos_key(arb *a, rab_block *r) {
  const XAB *x = xab_of(id_of_rab(r), r->pos_key);
  if (x == nullptr || !a->rec) return;
  u8 tmp[256];
  const u16 n = key_bytes(x, a->rec.get(), a->max_len, tmp);
  if (r->saved_key == nullptr || r->saved_key_len < n) {
    if (r->saved_key != nullptr) mm_free(r->saved_key);
    r->saved_key = static_cast<u8 *>(MM_ALLOC(pool(), n != 0 ? n : 1u));
  }
  std::memcpy(r->saved_key, tmp, n);
  r->saved_key_len = n;
}

bool cmp_pos_key(const arb *a, const rab_block *r) {
  if (!indexed(r)) return false;
  if (r->pos_key == 0) return true;
  const XAB *x = xab_of(id_of_rab(r), r->pos_key);
  if (x == nullptr || !a->rec || r->saved_key == nullptr) return false;
  u8 tmp[256];
  const u16 n = key_bytes(x, a->rec.get(), a->max_len, tmp);
  return n == r->saved_key_len && std::memcmp(tmp, r->saved_key, n) == 0;
}

// Whether the record to write has another primary key than the saved image.
bool cmp_prim_key(const rab_block *r, const u8 *rec, u16 len) {
  const XAB *x = xab_of(id_of_rab(r), 0);
  if (x == nullptr) return false;
  u8 a[256], b[256];
  const u16 n = key_bytes(x, rec, len, a);
  const u16 m = key_bytes(x, r->img, r->img_len, b);
  return n != m || std::memcmp(a, b, n) != 0;
}

bool locked(u32 status) { return status == kFsHeldHere || status == kFsHeldElsewhere; }

u8 rms_read(arb *a, STRM *s);  // the read slot, with the others below

u8 read_by_id(arb *a, STRM *s, u16 extra) {
  const u16 saved = a->options;
  a->options = static_cast<u16>((saved & ~(kAoKeyArea | kAoFirst | kAoEqual | kAoAfter)) | kAoById | extra);
  const u8 ok = rms_read(a, s);
  a->options = saved;
  return ok;
}

// The lock refused by the record's holder: taken over from another stream
// of the process, waited for, or refused.
u8 retry_read(arb *a, rab_block *r, RAB *rab) {
  rms_id *id = id_of_rab(r);
  for (fab_block *f = first_fab(id); f != nullptr; f = next_fab(f)) {
    for (rab_block *o = first_rab(f); o != nullptr; o = next_rab(o)) {
      if (o == r || o->held == nullptr || std::memcmp(o->saved_rid, rab->rfa, r->rid_len) != 0) continue;
      if (a->options & kAoInRange) {
        a->status = kFsHeldHere;
        return 0;
      }
      if (!rms_ok(RMS_RELEASE(o->held))) sys_err(kModule, __LINE__, "retry_read() - release failed");
      o->hold &= static_cast<u8>(~kHoldLock);
      o->held = nullptr;
      a->rec_id.len = r->rid_len;
      a->rec_id.str = reinterpret_cast<char *>(rab->rfa);
      return read_by_id(a, r->strm, 0);
    }
  }
  if (a->lock_wait == kWaitForever) {
    a->rec_id.len = r->rid_len;
    a->rec_id.str = reinterpret_cast<char *>(rab->rfa);
    return read_by_id(a, r->strm, kAoById | kAoInRange);
  }
  a->status = kFsHeldElsewhere;
  return 0;
}

// Re-reads the record of a watched hold whose lock went, into RAB 2; true
// when it is unchanged (and locked again).
bool reread_watched(arb *a, rab_block *r) {
  rms_id *id = id_of_rab(r);
  RAB *rab = &r->rab2;
  if (!connect(a, rab)) return false;
  auto *fresh = static_cast<u8 *>(MM_ALLOC(pool(), id->rec_len != 0 ? id->rec_len : 1u));
  rab->rac = kRacRid;
  std::memcpy(rab->rfa, r->saved_rid, sizeof rab->rfa);
  rab->ubf = fresh;
  rab->usz = id->rec_len;
  rab->rop = reread_req(a, rab);
  u32 st = RMS_GET(rab);
  if (st == kRmsLocked) {
    arb keep = *a;
    a->rec = fresh;
    a->options = static_cast<u16>((a->options | kAoHold) & ~kAoFast);
    a->rec_id.len = r->rid_len;
    a->rec_id.str = reinterpret_cast<char *>(rab->rfa);
    const u8 ok = retry_read(a, r, rab);
    a->rec = keep.rec;
    a->options = keep.options;
    a->rec_len = keep.rec_len;
    a->rec_id = keep.rec_id;
    if (!ok) {
      mm_free(fresh);
      convert_err(a, kRmsLocked, rab);
      return false;
    }
    // The read delivered the caller's form; compare in the service's.
    if (id->swap_cnt != 0) swap_rec(id, fresh, std::min(rab->rsz, id->rec_len));
    st = kRmsSuccess;
  }
  if (!rms_ok(st)) {
    mm_free(fresh);
    convert_err(a, st, rab);
    return false;
  }
  const bool same = rab->rsz == r->img_len && std::memcmp(fresh, r->img, r->img_len) == 0;
  mm_free(fresh);
  if (!same) {
    RMS_RELEASE(rab);
    a->status = kFsChanged;
    return false;
  }
  return true;
}

// Rewrites or deletes the current record of a locked record block.
bool apply(arb *a, rab_block *r, RAB *rab, bool rewrite) {
  if (rewrite && !bld_rec(a, r, rab)) return false;
  const u32 st = rewrite ? RMS_UPDATE(rab) : RMS_DELETE(rab);
  if (rms_ok(st)) return true;
  convert_err(a, st, rab);
  return false;
}

// Deletes the held record as delete does.
bool remove_held(arb *a, rab_block *r) {
  if (r->hold == kHoldWatch) return reread_watched(a, r) && apply(a, r, &r->rab2, false);
  return apply(a, r, r->held, false);
}

// A rewrite under a watched hold that changes the primary key: delete, then
// put; a failed put puts the old record back, and a failed put-back (the
// record is then lost to the file) is a system error.
bool move_record(arb *a, rab_block *r) {
  if (!remove_held(a, r)) return false;
  RAB *rab = &r->rab2;
  if (!bld_rec(a, r, rab)) return false;
  rab->rac = indexed(r) ? kRacKey : kRacSeq;
  rab->rop = 0;
  u32 st = RMS_PUT(rab);
  const bool ok = rms_ok(st);
  if (!ok) {
    convert_err(a, st, rab);
    const u32 status = a->status, sub = a->sub_status;
    rab->rbf = r->img;
    rab->rsz = r->img_len;
    st = RMS_PUT(rab);
    if (!rms_ok(st)) {
      const u32 lost = rms_status(st);
      sys_err(kModule, __LINE__, "rms_rewrite() - put-back of the held record failed (%u after %u): record lost", lost,
              status);
      a->status = status;
      a->sub_status = sub;
    }
  }
  a->rec_id.len = r->rid_len;
  a->rec_id.str = reinterpret_cast<char *>(rab->rfa);
  return ok;
}

u8 change(arb *a, STRM *s, bool rewrite) {
  rab_block *r = rab_of(s);
  if (r->hold == 0) {
    a->status = kFsNoHold;
    return 0;
  }
  a->status = 0;
  bool ok;
  if (rewrite && (r->hold & kHoldWatch)) {
    if (!connect(a, &r->rab2) || !bld_rec(a, r, &r->rab2)) {
      ok = false;
    } else if (cmp_prim_key(r, r->rab2.rbf, r->rab2.rsz)) {
      ok = move_record(a, r);
    } else if (r->hold == kHoldWatch) {
      ok = reread_watched(a, r) && apply(a, r, &r->rab2, true);
    } else {
      ok = apply(a, r, r->held, true);
    }
  } else if (r->hold == kHoldWatch) {
    ok = reread_watched(a, r) && apply(a, r, &r->rab2, rewrite);
  } else {
    ok = apply(a, r, r->held, rewrite);
  }
  clear_hold(r);
  return ok && a->status == 0 ? 1 : 0;
}

// Where a read delivers the record: a fast read into the file's own
// buffer, any other into the caller's.
void read_into(const arb *a, RAB *rab, rms_id *id) {
  if (a->options & kAoFast) {
    rab->ubf = id->rec_buf;
    rab->usz = id->rec_len;
  } else {
    rab->ubf = a->rec.get();
    rab->usz = a->max_len;
  }
}

}  // namespace

void swap_rec(const rms_id *id, u8 *rec, u16 len) {
  for (u16 i = 0; i < id->seg_cnt; ++i) {
    const rms_seg &g = id->segs[i];
    if (!(g.mark & kSegSwaps) || !binary(g.sdb) || g.sdb.length < 2) continue;
    if (g.sdb.offset + g.sdb.length <= len) reverse(rec + g.sdb.offset, g.sdb.length);
  }
}

void swap_key(const rms_id *id, u8 key_num, u8 *key, u16 len) {
  const rms_seg *run = &id->segs[id->key_map[key_num]];
  u16 at = 0;
  for (u8 i = 0; i < id->key_segs[key_num]; ++i) {
    const SDB &d = run[i].sdb;
    if (binary(d) && d.length >= 2 && (run[i].mark & (kSegSwapped | kSegSwaps)) && at + d.length <= len)
      reverse(key + at, d.length);
    at = static_cast<u16>(at + d.length);
  }
}

// ---- The slots ----

namespace {

// Called by slots defined before them.
u8 rms_scratch(arb *a, STRM *s);

// File slots.

u8 rms_alloc_id(LFB *lfb, const len_str *host, const len_str *root, const u8 *sysdir, const u8 *sysdflt) {
  PFB *pfb = lfb->pfb.get();
  log_path path = lfb->lfn->path;
  if (!(lfb->options & kFoScopedTmp)) path.scope = 0;
  const len_str *p = ss_bld_path(&path, host, root, sysdir, sysdflt);
  if (p == nullptr || p->len == 0) {
    sys_err(kModule, __LINE__, "rms_alloc_fi() - pathname construction failed");
    lfb->status = kFsUnexpected;
    return 0;
  }
  const char *text = p->str.get();
  const u16 len = static_cast<u16>(p->len - 1);  // the length counts the NUL
  rms_id *id = first_id();
  while (id != nullptr && (id->path_len != len || std::memcmp(id->path, text, len) != 0)) id = next_id(id);
  if (id == nullptr) {
    id = static_cast<rms_id *>(zalloc(sizeof(rms_id)));
    id->path_len = len;
    id->path = static_cast<char *>(zalloc(len + 1u));
    std::memcpy(id->path, text, len);
    id->rec_len = pfb->rec_len;
    id->rec_buf = static_cast<u8 *>(zalloc(pfb->rec_len != 0 ? pfb->rec_len : 1u));
    ut_add_to_lst(id, &id->link, &rms_id_head);
  }
  ++id->pfb_cnt;
  pfb->id16 = kRmsIdentity;
  pfb->id32 = to_off(id);
  return 1;
}

u8 rms_alloc_fi(LFB *lfb, const u8 *sysdir, const u8 *sysdflt) {
  rms_id *id = id_of(lfb->pfb.get());
  fab_block *fb = first_fab(id);
  if (fb == nullptr) {
    fb = static_cast<fab_block *>(zalloc(sizeof(fab_block)));
    if (!create_fab(lfb, id, fb, sysdir, sysdflt)) {
      mm_free(fb);
      return 0;
    }
  } else {
    const u8 acc = XLATE_ACC(lfb), shr = XLATE_SHR_ACC(lfb);
    fab_block *same = fb;
    while (same != nullptr && (same->fab.fac != acc || same->fab.shr != shr)) same = next_fab(same);
    if (same != nullptr) {
      ++same->use_cnt;
      lfb->drv[0] = 4;
      lfb->drv[1] = to_off(same);
      return 1;
    }
    auto *n = static_cast<fab_block *>(zalloc(sizeof(fab_block)));
    n->fab = fb->fab;
    n->fab.ifi = 0;
    n->fab.fac = acc;
    n->fab.shr = shr;
    fb = n;
  }
  fb->use_cnt = 1;
  fb->id = id;
  ut_add_to_lst(fb, &fb->link, &id->fabs);
  lfb->drv[0] = 4;
  lfb->drv[1] = to_off(fb);
  return 1;
}

u8 rms_free_fi(LFB *lfb) {
  fab_block *fb = fab_of(lfb);
  if (fb != nullptr && --fb->use_cnt == 0) {
    ut_remove_from_lst(fb, &fb->link, &fb->id->fabs);
    mm_free(fb);
  }
  lfb->drv[0] = 0;
  lfb->drv[1] = 0;
  return 1;
}

u8 rms_free_id(PFB *pfb) {
  rms_id *id = id_of(pfb);
  pfb->id16 = 0;
  pfb->id32 = 0;
  // Two physical file blocks can be bound to one path for a moment (a new
  // one and the one it replaces); the block goes with the last.
  if (id == nullptr || --id->pfb_cnt != 0) return 1;
  ut_remove_from_lst(id, &id->link, &rms_id_head);
  free_keys(id);
  free_if(id->path);
  free_if(id->rec_buf);
  mm_free(id);
  return 1;
}

u8 rms_open(arb *a, STRM *s) {
  LFB *lfb = s->lfb.get();
  fab_block *fb = fab_of(lfb);
  const u32 options = lfb->options;
  lfb->options &= ~(kFoDriver | kFoNoActivate);
  bool opened = false;
  if (!fb->open) {
    if (options & kFoNoActivate) {
      if (!first_stream(lfb, s)) sys_err(kModule, __LINE__, "rms_open() - defer requested for non-master STRM");
      return 1;
    }
    fb->fab.ifi = 0;
    const u32 st = RMS_OPEN(&fb->fab);
    if (!rms_ok(st)) {
      if (options & kFoDriver) {
        if (!first_stream(lfb, s)) sys_err(kModule, __LINE__, "rms_open() - 'not required' for non-master STRM");
        return 1;
      }
      convert_err(a, st, &fb->fab);
      return 0;
    }
    opened = true;
  }
  if (!connect_rab1(a, s)) {
    if (opened) RMS_CLOSE(&fb->fab);
    return 0;
  }
  if (opened) mark_open(fb, lfb->pfb.get());
  s->state = kStrmOpen;
  return 1;
}

u8 rms_create(arb *a, STRM *s) {
  LFB *lfb = s->lfb.get();
  fab_block *fb = fab_of(lfb);
  rms_id *id = fb->id;
  fb->fab.fop |= 0x2200000;
  fb->fab.ifi = 0;
  std::snprintf(ut_dbg, sizeof ut_dbg, "Creating file %.*s", static_cast<int>(fb->fab.fns), fb->fab.fna);
  TRACE();
  u32 st = RMS_CREATE(&fb->fab);
  // A missing directory: make every directory of the name and try again.
  if (st == kRmsNoDir && ss_make_path(id->path)) st = RMS_CREATE(&fb->fab);
  if (!rms_ok(st)) {
    convert_err(a, st, &fb->fab);
    return 0;
  }
  a->status = st == kRmsCreated ? 0 : kFsExisted;
  if (!(lfb->options & kFoCreateOpen)) {
    st = RMS_CLOSE(&fb->fab);
    if (!rms_ok(st)) {
      convert_err(a, st, &fb->fab);
      return 0;
    }
    return 1;
  }
  const u32 status = a->status;
  if (!connect_rab1(a, s)) return 0;
  a->status = status;
  mark_open(fb, lfb->pfb.get());
  s->state = kStrmOpen;
  lfb->options &= ~(kFoDriver | kFoNoActivate);
  return 1;
}

u8 rms_close(arb *a, STRM *s) {
  LFB *lfb = s->lfb.get();
  PFB *pfb = lfb->pfb.get();
  fab_block *fb = fab_of(lfb);
  rms_id *id = fb->id;
  const u16 options = a->options;
  if (!(options & kAoKeepId) && !(options & kAoCloseOnly)) {
    if (fb->open && fb->use_cnt == 1) close_fab(fb, pfb);
  } else if (options & kAoKeepId) {
    for (fab_block *f = first_fab(id); f != nullptr; f = next_fab(f))
      if (f->open) close_fab(f, pfb);
  }
  if ((options & kAoCloseDel) && id->open_cnt == 0) return rms_scratch(a, s);
  return 1;
}

u8 rms_locate(arb *a, STRM *s) {
  fab_block *fb = fab_of(s->lfb.get());
  rms_id *id = fb->id;
  if (id->open_cnt != 0) return 1;
  named_fab n;
  name_fab(&n, rms_dflt_fab, id);
  u32 st = RMS_PARSE(&n.fab);
  if (rms_ok(st)) st = RMS_SEARCH(&n.fab);
  if (rms_ok(st)) return 1;
  convert_err(a, st, &n.fab);
  return 0;
}

u8 rms_nam(arb *, STRM *copy) {
  len_str name{0, 0, nullptr};
  const LFB *lfb = copy->lfb.get();
  const PFB *pfb = lfb != nullptr ? lfb->pfb.get() : nullptr;
  const rms_id *id = pfb != nullptr ? id_of(pfb) : nullptr;
  if (id != nullptr) name = len_str{id->path_len, 0, id->path};
  std::memcpy(&copy->name_word, &name, sizeof name);
  return id != nullptr ? 1 : 0;
}

// The logical file is the stream's, the SYSDIR record the access block's
// record buffer (at least kSysdirLen bytes).
u8 rms_relocate(arb *a, STRM *s) {
  const rms_id *id = id_of(s->lfb->pfb.get());
  return fm_put_driver_text(a, id->path, id->path_len);
}

u8 rms_rename(LFB *old_lfb, LFB *new_lfb, void *) {
  named_fab first, second;
  name_fab(&first, fab_of(old_lfb)->fab, id_of(old_lfb->pfb.get()));
  name_fab(&second, fab_of(new_lfb)->fab, id_of(new_lfb->pfb.get()));
  u32 st = RMS_PARSE(&second.fab);
  if (!rms_ok(st)) {
    convert_into(&new_lfb->status, &new_lfb->sub_status, st, &second.fab);
    return 0;
  }
  st = RMS_PARSE(&first.fab);
  if (!rms_ok(st)) {
    convert_into(&old_lfb->status, &old_lfb->sub_status, st, &first.fab);
    return 0;
  }
  if (first.nam.part_len != second.nam.part_len ||
      std::memcmp(first.nam.part, second.nam.part, first.nam.part_len) != 0) {
    old_lfb->status = kFsCopyOnly;
    return 0;
  }
  st = RMS_RENAME(&second.fab, &first.fab);
  if (!rms_ok(st)) {
    convert_into(&old_lfb->status, &old_lfb->sub_status, st, &first.fab);
    convert_into(&new_lfb->status, &new_lfb->sub_status, st, &second.fab);
    return 0;
  }
  return 1;
}

u8 rms_scratch(arb *a, STRM *s) {
  fab_block *fb = fab_of(s->lfb.get());
  if (fb->id->open_cnt != 0) {
    a->status = kFsKeySet;
    return 0;
  }
  FAB f = fb->fab;
  f.ifi = 0;
  const u32 st = RMS_ERASE(&f);
  if (rms_ok(st)) {
    a->status = 0;
    return 1;
  }
  convert_err(a, st, &f);
  return a->status == kFsNoFile ? 1 : 0;
}

// Record slots.

u8 rms_attach(arb *a, STRM *s) {
  LFB *lfb = s->lfb.get();
  fab_block *fb = fab_of(lfb);
  auto *r = static_cast<rab_block *>(MM_ALLOC(pool(), sizeof(rab_block)));
  std::memset(static_cast<void *>(r), 0, sizeof *r);
  r->strm = s;
  r->fb = fb;
  r->rab1 = rms_dflt_rab;
  r->rab1.fab = &fb->fab;
  r->rab2 = r->rab1;
  switch (fb->fab.org) {
    case kRmsOrgSeq: {
      u32 rop = 0;
      u8 mbc = 0;
      if (lfb->options & 0x00000008) {
        rop |= kRopSeqA;
        mbc = static_cast<u8>(2 * rms_seq_buf_size);
      }
      if (lfb->options & 0x00004000) {
        rop |= kRopSeqB;
        mbc = static_cast<u8>(2 * rms_seq_buf_size);
      }
      mbc = std::max<u8>(mbc, static_cast<u8>(rms_seq_buf_size));
      for (RAB *rab : {&r->rab1, &r->rab2}) {
        rab->rop = rop;
        rab->mbc = mbc;
      }
      break;
    }
    case kRmsOrgRel:
      break;
    case kRmsOrgIdx:
      r->rab1.mbf = r->rab2.mbf = static_cast<u8>((lfb->options & 0x00004000) ? 20 : rms_idx_buf_cnt);
      break;
    default:
      sys_err(kModule, __LINE__, "rms_attach() - unexpected case switch");
      mm_free(r);
      a->status = kFsUnexpected;
      return 0;
  }
  if (fb->open) {
    const u32 rop = r->rab1.rop;
    if (fb->fab.org != kRmsOrgIdx && (a->options & kAoInherit)) r->rab1.rop |= kRopConnect;
    const u32 st = RMS_CONNECT(&r->rab1);
    r->rab1.rop = rop;
    if (!rms_ok(st)) {
      convert_err(a, st, &r->rab1);
      mm_free(r);
      return 0;
    }
    s->state = kStrmOpen;
  } else {
    s->state = kStrmIdle;
  }
  ut_add_to_lst(r, &r->link, &fb->rabs);
  s->drv = r;
  const XAB *prim = fb->fab.org == kRmsOrgIdx ? xab_of(fb->id, 0) : nullptr;
  r->rid_len = prim != nullptr ? prim->key_size : 4;
  a->rec_id.len = r->rid_len;
  return 1;
}

u8 rms_detach(arb *a, STRM *s) {
  rab_block *r = rab_of(s);
  if (r == nullptr) return 1;
  ut_remove_from_lst(r, &r->link, &r->fb->rabs);
  if (r->img != nullptr) mm_free(r->img);
  if (r->saved_key != nullptr) mm_free(r->saved_key);
  u32 st = kRmsSuccess;
  const RAB *bad = nullptr;
  if (s->state != kStrmIdle) {
    drop_lock(r);
    if (r->rab1.isi != 0 && !rms_ok(st = RMS_DISCONNECT(&r->rab1))) bad = &r->rab1;
    if (bad == nullptr && r->rab2.isi != 0 && !rms_ok(st = RMS_DISCONNECT(&r->rab2))) bad = &r->rab2;
  }
  if (bad != nullptr) convert_err(a, st, bad);
  s->drv = nullptr;
  mm_free(r);
  return bad == nullptr ? 1 : 0;
}

u8 rms_read(arb *a, STRM *s) {
  rab_block *r = rab_of(s);
  rms_id *id = id_of_rab(r);
  const bool by_id = (a->options & kAoById) != 0;
  for (;;) {
    drop_lock(r);
    RAB *rab = by_id ? &r->rab2 : &r->rab1;
    if (by_id && !connect(a, rab)) return 0;
    read_into(a, rab, id);
    const int k = prep_rab_key(a, r, rab);
    if (k < 0) return 0;
    if (!by_id) r->pos_key = static_cast<u8>(k);
    rab->rop |= lock_req(a, rab);
    const u32 st = RMS_GET(rab);
    if (!rms_ok(st)) {
      convert_err(a, st, rab);
      clear_hold(r);
      if (a->status == kFsEof || a->status == kFsNotFound) {
        a->status = kFsNotFound;
        if (!by_id) r->pos_state = kPosNone;
      }
      return 0;
    }
    save_hold(a, r, rab);
    retrieve_rec(a, r, rab);
    if (!(a->options & kAoHold) || (st != kRmsNoLock && st != kRmsNoLock2)) {
      if (!by_id) r->pos_state = kPosSet;
      return 1;
    }
    // Delivered without the lock asked for.
    clear_hold(r);
    if (!by_id) {
      r->pos_state = kPosRetry;
      save_pos_key(a, r);
    }
    if (retry_read(a, r, rab)) {
      if (!by_id) r->pos_state = kPosSet;
      return 1;
    }
    if (a->status == kFsNotFound) continue;  // the record went away: read again
    if (!by_id) r->pos_state = locked(a->status) ? kPosRetry : kPosNone;
    clear_hold(r);
    return 0;
  }
}

u8 rms_rdnxt(arb *a, STRM *s) {
  rab_block *r = rab_of(s);
  rms_id *id = id_of_rab(r);
  drop_lock(r);
  clear_hold(r);
  if (r->pos_state == kPosNone) {
    a->status = kFsNoPosition;
    return 0;
  }
  RAB *rab = &r->rab1;
  for (;;) {
    while (r->pos_state == kPosRetry && !(a->options & kAoSkipHeld)) {
      const u8 ok = read_by_id(a, s, 0);
      if (!ok && a->status == kFsNotFound) break;
      if (!ok && !locked(a->status)) {
        r->pos_state = kPosNone;
        return 0;
      }
      if (cmp_pos_key(a, r)) {
        if (ok) r->pos_state = kPosSet;
        return ok;
      }
      drop_lock(r);
      clear_hold(r);
      r->pos_state = kPosSet;
    }
    r->pos_state = kPosSet;
    read_into(a, rab, id);
    rab->rac = kRacSeq;
    rab->rop = lock_req(a, rab);
    const u32 st = RMS_GET(rab);
    if (!rms_ok(st)) {
      convert_err(a, st, rab);
      r->pos_state = kPosNone;
      return 0;
    }
    save_hold(a, r, rab);
    retrieve_rec(a, r, rab);
    if (!(a->options & kAoHold) || (st != kRmsNoLock && st != kRmsNoLock2)) return 1;
    clear_hold(r);
    r->pos_state = kPosRetry;
    save_pos_key(a, r);
    if (retry_read(a, r, rab)) {
      r->pos_state = kPosSet;
      return 1;
    }
    if (a->status == kFsNotFound) {
      r->pos_state = kPosSet;
      continue;
    }
    r->pos_state = locked(a->status) ? kPosRetry : kPosNone;
    clear_hold(r);
    return 0;
  }
}

u8 rms_start(arb *a, STRM *s) {
  rab_block *r = rab_of(s);
  const int k = prep_rab_key(a, r, &r->rab1);
  if (k < 0) return 0;
  r->pos_key = static_cast<u8>(k);
  r->rab1.rop |= kRopNoLock;
  const u32 st = RMS_FIND(&r->rab1);
  if (!rms_ok(st) && (a->options & kAoMustFind)) {
    r->pos_state = kPosNone;
    convert_err(a, st, &r->rab1);
    return 0;
  }
  r->pos_state = kPosSet;
  return 1;
}

u8 rms_write(arb *a, STRM *s) {
  rab_block *r = rab_of(s);
  RAB *rab = &r->rab1;
  if (!bld_rec(a, r, rab)) return 0;
  if ((r->hold & kHoldLock) && r->held != nullptr && !rms_ok(RMS_RELEASE(r->held)))
    sys_err(kModule, __LINE__, "rms_write() - RMS_RELEASE failed");
  clear_hold(r);
  r->pos_state = kPosNone;
  rab->rac = indexed(r) ? kRacKey : kRacSeq;
  rab->rop = 0;
  const u32 st = RMS_PUT(rab);
  if (!rms_ok(st)) {
    convert_err(a, st, rab);
    return 0;
  }
  a->rec_id.len = r->rid_len;
  a->rec_id.str = reinterpret_cast<char *>(rab->rfa);
  return 1;
}

u8 rms_rewrite(arb *a, STRM *s) { return change(a, s, true); }

u8 rms_del(arb *a, STRM *s) { return change(a, s, false); }

u8 rms_release(arb *a, STRM *s) {
  if (a == nullptr && s == nullptr) {
    for (rms_id *id = first_id(); id != nullptr; id = next_id(id))
      for (fab_block *f = first_fab(id); f != nullptr; f = next_fab(f))
        for (rab_block *r = first_rab(f); r != nullptr; r = next_rab(r)) {
          drop_lock(r);
          clear_hold(r);
        }
    return 1;
  }
  rab_block *r = rab_of(s);
  u32 status = 0;
  if ((r->hold & kHoldLock) && r->held != nullptr) {
    const u32 st = RMS_RELEASE(r->held);
    if (!rms_ok(st)) {
      convert_err(a, st, r->held);
      status = a->status;
    }
  }
  clear_hold(r);
  a->status = status;
  return status == 0 ? 1 : 0;
}

static_assert(kFmsSlots == 25, "the table names every slot of the driver vector");
const fms_fn kDriver = {
    .type = 0,  // no driver type: selection never binds this table
    .alloc_fi = rms_alloc_fi,
    .alloc_id = rms_alloc_id,
    .attach = rms_attach,
    .create = rms_create,
    .close = rms_close,
    .slot6 = nullptr,
    .del = rms_del,
    .detach = rms_detach,
    .slot9 = nullptr,
    .free_fi = rms_free_fi,
    .free_id = rms_free_id,
    .locate = rms_locate,
    .nam = rms_nam,
    .open = rms_open,
    .rdnxt = rms_rdnxt,
    .read = rms_read,
    .release = rms_release,
    .relocate = rms_relocate,
    .rename = rms_rename,
    .rewrite = rms_rewrite,
    .scratch = rms_scratch,
    .start = rms_start,
    .write = rms_write,
    .ctl_arb = nullptr,
    .transact = nullptr,
};

}  // namespace
}  // namespace velt

using namespace velt;

u8 vrms_init() {
  rms_id_head = ut_list{};
  rms_dflt_nam = NAM{};
  rms_dflt_nam.id = kNamId;
  rms_dflt_fab = FAB{};
  rms_dflt_fab.id = kFabId;
  rms_dflt_rab = RAB{};
  rms_dflt_rab.id = kRabId;
  rms_dflt_xab = XAB{};
  rms_dflt_xab.code = kXabKeyCode;
  if (vrms_err == nullptr) vrms_err = static_cast<u32 *>(region_static_alloc(2 * sizeof(u32)));
  cisam_segreq = std::getenv("VELT_ISKEYSEG") != nullptr ? 1 : 0;
  return 1;
}

const fms_fn *vrms_driver() { return &kDriver; }

u8 create_xabkey(LFB *lfb, rms_id *id, const u8 *sysdir, const u8 *sysdflt) {
  const PFB *pfb = lfb->pfb.get();
  free_keys(id);
  const KDB *kdbs = pfb->kdb.get();
  const u8 key_cnt = static_cast<u8>(pfb->key_cnt);
  u16 total = 0;
  for (u8 i = 0; i < key_cnt; ++i) total = static_cast<u16>(total + kdbs[i].seg_cnt);
  id->xabs = static_cast<XAB *>(zalloc(key_cnt * static_cast<u32>(sizeof(XAB)) + 1));
  id->xab_cnt = key_cnt;
  id->segs = static_cast<rms_seg *>(zalloc(total * static_cast<u32>(sizeof(rms_seg)) + 1));
  id->seg_cnt = total;
  u16 at = 0;
  for (u8 i = 0; i < key_cnt; ++i) {
    const KDB &k = kdbs[i];
    id->key_map[k.key_num] = at;
    id->key_segs[k.key_num] = k.seg_cnt;
    for (u8 j = 0; j < k.seg_cnt; ++j) id->segs[at++].sdb = k.sdb.get()[j];
  }

  const bool typed = iskeyseg(sysdir, sysdflt) != 0;
  if (!typed) {
    bool swaps = false;
    for (u16 i = 0; i < total; ++i)
      if ((id->segs[i].sdb.type & 0x7F) == kStPacked) id->segs[i].mark |= kSegSwapped;
    for (u16 i = 0; i < total; ++i) {
      rms_seg &g = id->segs[i];
      if ((g.sdb.type & 0x7F) != kStBinary || g.mark != 0) continue;
      g.mark = kSegSwaps;
      swaps = true;
      for (u16 j = 0; j < total; ++j)
        if (j != i && id->segs[j].sdb.offset == g.sdb.offset && id->segs[j].mark == 0) id->segs[j].mark = kSegSwapped;
    }
    if (swaps) id->swap_cnt = total;
  }

  auto fail = [&](u32 status) {
    lfb->status = status;
    free_if(id->xabs);
    id->xabs = nullptr;
    id->xab_cnt = 0;
    return static_cast<u8>(0);
  };
  const KDB *primary = nullptr;
  for (u8 i = 0; i < key_cnt; ++i)
    if (kdbs[i].key_num == 0) primary = &kdbs[i];

  for (u8 i = 0; i < key_cnt; ++i) {
    const KDB &k = kdbs[i];
    XAB &x = id->xabs[i];
    x = rms_dflt_xab;
    if (typed) x.flags |= kXabTyped;
    x.next = i + 1 < key_cnt ? &id->xabs[i + 1] : nullptr;
    x.key_num = k.key_num;
    const bool unique_to_service = (k.flags & kKeyDups) && (k.flags & 0x10);
    if ((k.flags & kKeyDups) && !(k.flags & 0x10)) x.flags |= kXabDups;
    if (k.flags & kKeyNoNull) return fail(kFsNullKey);
    x.flags |= kXabDescr;
    if (k.key_num == 0) {
      if (!(pfb->attr & 0x01)) x.flags |= kXabPrim80;
      if (!(pfb->attr & 0x02)) x.flags |= kXabAttr40;
    } else {
      if (!(k.flags & 0x04)) x.flags |= kXabAltChg;
      if (!(pfb->attr & 0x04)) x.flags |= kXabAttr40;
    }
    u32 key_size = 0;
    auto add_run = [&](const KDB &from, bool merge) {
      const rms_seg *run = &id->segs[id->key_map[from.key_num]];
      for (u8 j = 0; j < from.seg_cnt; ++j) {
        const SDB &d = run[j].sdb;
        if (d.length > 0xFF) return kFsKeyLen;
        if (!add_seg(&x, d.offset, static_cast<u8>(d.length), xlate_dtp(run[j], from.dir), merge)) return kFsManySegs;
        key_size += d.length;
      }
      return 0u;
    };
    u32 bad = add_run(k, !typed);
    if (bad == 0 && unique_to_service && primary != nullptr) bad = add_run(*primary, true);
    if (bad == 0 && key_size > 0xFF) bad = kFsKeyLen;
    if (bad != 0) return fail(bad);
    x.key_size = static_cast<u8>(key_size);
    if (x.seg_cnt == 1) {
      x.dtype = x.stype[0];
      x.stype[0] = 0;
    } else {
      x.dtype = k.dir == kDescending ? kDtDescending : kDtString;
    }
  }
  return 1;
}

u8 iskeyseg(const u8 *sysdir, const u8 *sysdflt) {
  if (cisam_segreq) return 1;
  static constexpr char kWord[] = "ISKEYSEG";
  auto has = [](const u8 *text) {
    return text != nullptr && memmem(text, kCatPathLen, kWord, sizeof kWord - 1) != nullptr;
  };
  return has(sysdir != nullptr ? sysdir + kSysdirCtlOff : nullptr) ||
                 has(sysdflt != nullptr ? sysdflt + kSysdfltCtlOff : nullptr)
             ? 1
             : 0;
}

void convert_err(arb *a, u32 status, const void *block) { convert_into(&a->status, &a->sub_status, status, block); }

u32 rms_status(u32 status) {
  // Service codes the driver also tests for itself go by their names.
  static constexpr struct {
    u32 code;
    u32 status;
  } kTable[] = {
      {kRmsNoCurrent, kFsNoHold}, {kRmsTooBig, kFsRecSize},
      {kRmsBadSize, kFsRecSize},  {0x185D4, kFsRecSize},
      {0x181B0, kFsLockFail},     {kRmsNotFound, kFsNotFound},
      {0x182B2, kFsNotFound},     {0x185CC, kFsNotFound},
      {0x1865C, kFsNotFound},     {0x18272, kFsBadKey},
      {kRmsEof, kFsEof},          {kRmsExists, kFsExisted},
      {0x1828A, kFsBusy},         {kRmsNoFile, kFsNoFile},
      {0x184C4, kFsNoFile},       {0x184CC, kFsNoFile},
      {0x184F4, kFsNoFile},       {kRmsNoDir, kFsNoFile},
      {0x1829A, kFsDenied},       {kRmsLocked, kFsHeldElsewhere},
      {0x182BA, kFsRefused},      {0x1849C, kFsBadFormat},
      {0x184B4, kFsNoPosition},   {kRmsDupKey, kFsDupKey},
      {0x1852C, kFsNoFileRec},    {0x185BC, kFsNoFileRec},
      {0x185F4, kFsNoFileRec},    {0x186D4, kFsNoFileRec},
      {0x18544, kFsNoSpace},      {0x1859C, kFsKeyNum},
      {0x185A4, kFsKeyLen},       {kRmsRecLen, kFsRecLen},
      {0x187D4, kFsSvcResource},
  };
  for (const auto &row : kTable)
    if (row.code == status) return row.status;
  return kFsUnexpected;
}
