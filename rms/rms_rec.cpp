// The record-service driver's record side: the stream blocks, keys and lock
// requests turned into record blocks, and the record slots.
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
#include <algorithm>
#include <cstring>

#include "core/mark.h"
#include "core/mm.h"
#include "core/region.h"
#include "rms/rms.h"

namespace velt {
namespace {

constexpr const char *kModule = "RMS";

mm_pool_rec *pool() { return mm_generic_pool(); }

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
  u16 len;
  if (a->options & kAoKeyArea) {
    len = a->key.len;
    // The key buffer and the key size byte hold at most the key's size.
    if (len > x->key_size || !a->key.str) {
      a->status = kFsKeyLen;
      return -1;
    }
    std::memmove(rms_contig_key, a->key.str.get(), len);
  } else {
    const PKB &p = pfb->pkb.get()[k];
    const SSB *ssb = p.ssb.get();
    u32 full = 0;
    for (u16 i = 0; i < p.cnt; ++i) full += ssb[i].length;
    if (full > x->key_size) {
      a->status = kFsKeyLen;
      return -1;
    }
    seg_xfer t{rms_contig_key, a->rec.get(), 1, 0, 0, static_cast<u8>(p.cnt), ssb};
    fm_cpy(&t);
    len = static_cast<u16>(full);
    if (a->key_end) len = std::min<u16>(len, fm_lsb_to_len(a->rec.get(), a->key_end.get(), p.cnt, ssb));
  }
  rab->ksz = static_cast<u8>(len);
  if (id->swap_cnt != 0) swap_key(id, a->key_num, rms_contig_key, len);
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
      sys_err(kModule, __LINE__, "rms_rewrite() - put-back of the held record failed (%u after %u): record lost",
              lost, status);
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

}  // namespace velt

using namespace velt;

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
