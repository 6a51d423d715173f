// The record statements: READ, READNEXT, WRITE, REWRITE and DELETE of a
// file the process names, and the key ranges of BEGIN AT and END AT that
// READNEXT and the read loops apply.
//
// A READNEXT on the file's primary stream:
//   1. a pending END AT becomes the active limit;
//   2. a pending BEGIN AT positions the stream on the statement's key (a
//      start that finds nothing fails the READNEXT with its status);
//      otherwise a key other than the current one restarts the stream at
//      that key's first record; either makes the key current;
//   3. the record beyond the active limit ends the range (200360, its hold
//      released); a record the user may not read is skipped;
//   4. any failure ends the active limit.
// A READNEXT that names no key field goes on with the current key.
#include <cstring>

#include "interp/ii_err.h"
#include "interp/ii_fi.h"
#include "interp/ii_flow.h"
#include "interp/ii_int.h"
#include "process/pc_rec.h"
#include "runtime/pi_cfi.h"

using namespace velt;

namespace {

constexpr u8 kTypeBin = 5;
constexpr u8 kNoKeyField = '1';

void set_tf(ii_call *c, ii_regs *r, u32 level) {
  if (!SET_TF(kTfTrue, level, r)) ii_damage(c, r, "T/F level");
}

const u8 *cfi_of(ii_call *c, ii_regs *r, const fi_blk *fi) {
  const u8 *cfi = ii_fi_cfi(c, fi);
  if (cfi == nullptr) ii_damage(c, r, "file block names no compiled file");
  return cfi;
}

// The record number a READ of a numbered file takes from register 1.
u32 record_number(const ii_regs *r) {
  const u8 *p = ii_reg(r, 0);
  if (ii_u8(r, 17) != kTypeBin) return p[0];
  switch (ii_u16(r, 12)) {
    case 4:
      return get_u32le(p);
    case 2:
      return get_u16le(p);
    default:
      return p[0];
  }
}

// The end of a read: the held stream after a holding read, T; or the lock
// jump and the failure report.
void read_done(ii_call *c, ii_regs *r, fi_blk *fi, arb *a, bool ok, u16 opts, u32 size, u8 action, const u8 *cfi) {
  const u32 level = ii_u32(r, 4);
  if (ok) {
    if (opts & kAoHold) fi->held = a;
    set_tf(c, r, level);
    return PC_ADJUST(size, r);
  }
  ii_lock_jump(r, a->status, size);
  ii_fi_fail(c, r, level, a->status, action, cfi);
}

// Positions the primary stream for a READNEXT (steps 1 and 2 above):
// false with the start's status in the stream when a start finds nothing.
bool position(fi_blk *fi, arb *a, u8 key) {
  if (fi->end_len != 0) {
    fi->act_end_len = fi->end_len;
    fi->act_end_cond = fi->end_cond;
    fi->end_len = 0;
  }
  a->key_end = nullptr;
  if (fi->beg_len != 0) {
    a->key_num = key;
    a->key = len_str{fi->beg_len, 0, reinterpret_cast<char *>(fi->beg_key.get())};
    a->options = static_cast<u16>(fi->beg_opt | kAoKeyArea | kAoMustFind);
    fi->beg_len = 0;
    fi->cur_key = key;
    const bool ok = fm_start(a) != 0;
    a->key = len_str{};
    return ok;
  }
  if (key == fi->cur_key) return true;
  a->key_num = key;
  a->key = len_str{};
  a->options = kAoFirst;
  fi->cur_key = key;
  return fm_start(a) != 0;
}

// Whether the record in the stream lies past the active END AT limit.
bool past_limit(const fi_blk *fi, arb *a) {
  a->key_num = fi->cur_key;
  const i32 cmp = key_cmp_with(a, len_str{fi->act_end_len, 0, reinterpret_cast<char *>(fi->end_key.get())});
  return cmp > 0 || (cmp == 0 && fi->act_end_cond == kAoAfter);
}

// BEGIN AT and END AT: the value's segments, each at its offset from
// register 1, one after another into the key buffer.
u8 *at_key(ii_call *c, ii_regs *r, fi_blk *fi, ref32<u8> *buf, u16 *len) {
  const u16 total = ii_u16(r, 8);
  const u8 n = ii_u8(r, 11);
  u32 sum = 0;
  for (u8 i = 0; i < n; ++i) sum += ii_u16(r, 12 + 8u * i + 4);
  if (n == 0 || total > kIiKeyMax || sum != total) ii_damage(c, r, "range key length");
  if (!*buf) *buf = static_cast<u8 *>(MM_ALLOC(ii_fi_pool(c, fi), kIiKeyMax));
  const u8 *from = ii_reg(r, 0);
  u8 *to = buf->get();
  for (u8 i = 0; i < n; ++i) {
    const u8 *seg = r->pc + 12 + 8u * i;
    const u16 seg_len = get_u16le(seg + 4);
    std::memcpy(to, from + get_u16le(seg + 2), seg_len);
    to += seg_len;
  }
  *len = total;
  return buf->get();
}

// The length a write or rewrite gives: 0 for a variable-length file (the
// file manager then takes the record's own), else the file's length, which
// a driver writes whatever the block says.
u16 put_len(const u8 *cfi) {
  if (cfi == nullptr || cfi[offsetof(FDB, var_len)] != 0) return 0;
  return get_u16le(cfi + offsetof(FDB, rec_len));
}

// The primary stream of READ, READNEXT and WRITE; none is execution error
// 300300.
arb *open_or_error(ii_call *c, ii_regs *r, const fi_blk *fi) {
  arb *a = fi->fi_arb.get();
  if (a == nullptr) err_handler(r, c, kIiNotOpen);
  return a;
}

// The held stream of REWRITE and DELETE; none is execution error 200580.
arb *held_or_error(ii_call *c, ii_regs *r, const fi_blk *fi) {
  arb *h = fi->held.get();
  if (h == nullptr) err_handler(r, c, kFsNoHold);
  return h;
}

}  // namespace

// ---- READ ----

void rloc_read(ii_call *c, ii_regs *r) { ii_rloc_ops(c, r, {8}); }

void inst_read(ii_call *c, ii_regs *r) {
  fi_blk *fi = ii_fi_of(r, 8);
  arb *a = open_or_error(c, r, fi);
  if (a == nullptr) return;
  const u8 *cfi = cfi_of(c, r, fi);
  const u16 opts = static_cast<u16>(ii_u16(r, 18) | kAoEqual);
  switch (cfi[offsetof(FDB, org)]) {
    case kOrgRelative:
      a->rrn = 1;
      break;
    case kOrgKeyed: {
      const u8 key = ii_u8(r, 16);
      fi->cur_key = key;
      PROTO_FULL(a, key, a->rec.get());
      a->key = len_str{};
      break;
    }
    default:
      a->rrn = record_number(r);
      break;
  }
  a->lock_wait = static_cast<u32>(r->lock_wait);
  a->options = opts;
  bool ok = fm_read(a) != 0;
  if (ok && !pi_chk_acc_secr(c->pcb, a->rec.get(), ii_fi_secr(cfi))) {
    ok = false;
    a->status = kFsNotFound;
  }
  read_done(c, r, fi, a, ok, opts, 24, ii_u8(r, 20), cfi);
}

// ---- READNEXT ----

void rloc_readnext(ii_call *c, ii_regs *r) { ii_rloc_ops(c, r, {8, 12}); }

void inst_readnext(ii_call *c, ii_regs *r) {
  fi_blk *fi = ii_fi_of(r, 8);
  arb *a = open_or_error(c, r, fi);
  if (a == nullptr) return;
  const u8 *cfi = cfi_of(c, r, fi);
  const u16 opts = ii_u16(r, 22);
  const u8 key = ii_u8(r, 20) == kNoKeyField ? fi->cur_key : ii_u8(r, 21);
  bool ok = position(fi, a, key);
  while (ok) {
    a->lock_wait = static_cast<u32>(r->lock_wait);
    a->options = opts;
    ok = fm_rdnxt(a) != 0;
    if (!ok) break;
    if (fi->act_end_len != 0 && past_limit(fi, a)) {
      if (opts & kAoHold) fm_release(a);
      a->status = kFsEof;
      ok = false;
      break;
    }
    if (pi_chk_acc_secr(c->pcb, a->rec.get(), ii_fi_secr(cfi))) break;
  }
  if (!ok) fi->act_end_len = 0;
  read_done(c, r, fi, a, ok, opts, 28, ii_u8(r, 24), cfi);
}

// ---- WRITE, REWRITE, DELETE ----

void rloc_write(ii_call *c, ii_regs *r) { ii_rloc_ops(c, r, {8}); }

void inst_write(ii_call *c, ii_regs *r) {
  fi_blk *fi = ii_fi_of(r, 8);
  arb *a = open_or_error(c, r, fi);
  if (a == nullptr) return;
  a->rec_len = put_len(ii_fi_cfi(c, fi));
  a->options = 0;
  const bool ok = fm_write(a) != 0;
  fi->held = nullptr;
  ii_fi_done(c, r, ok, 16, 12, a->status, ii_fi_cfi(c, fi));
}

void rloc_rewrite(ii_call *c, ii_regs *r) { ii_rloc_ops(c, r, {8}); }

void inst_rewrite(ii_call *c, ii_regs *r) {
  fi_blk *fi = ii_fi_of(r, 8);
  arb *h = held_or_error(c, r, fi);
  if (h == nullptr) return;
  h->rec_len = put_len(ii_fi_cfi(c, fi));
  h->options = 0;
  const bool ok = fm_rewrite(h) != 0;
  fi->held = nullptr;
  if (!ok && h->status == kFsNoHold) {
    err_handler(r, c, kFsNoHold);
    return;
  }
  ii_fi_done(c, r, ok, 16, 12, h->status, ii_fi_cfi(c, fi));
}

void rloc_delete(ii_call *c, ii_regs *r) { ii_rloc_ops(c, r, {4}); }

void inst_delete(ii_call *c, ii_regs *r) {
  fi_blk *fi = ii_fi_of(r, 4);
  arb *h = held_or_error(c, r, fi);
  if (h == nullptr) return;
  h->lock_wait = static_cast<u32>(r->lock_wait);
  h->options = 0;
  if (!fm_del(h)) {
    err_handler(r, c, h->status);
    return;
  }
  fi->held = nullptr;
  PC_ADJUST(8, r);
}

// ---- BEGIN AT and END AT ----

void rloc_beg_at(ii_call *c, ii_regs *r) { ii_rloc_ops(c, r, {4}); }

void inst_beg_at(ii_call *c, ii_regs *r) {
  fi_blk *fi = ii_fi_of(r, 4);
  at_key(c, r, fi, &fi->beg_key, &fi->beg_len);
  fi->beg_opt = ii_u8(r, 10);
  fi->end_len = 0;
  fi->act_end_len = 0;
  PC_ADJUST(12 + 8u * ii_u8(r, 11), r);
}

void rloc_end_at(ii_call *c, ii_regs *r) { ii_rloc_ops(c, r, {4}); }

void inst_end_at(ii_call *c, ii_regs *r) {
  fi_blk *fi = ii_fi_of(r, 4);
  fi->act_end_len = 0;
  at_key(c, r, fi, &fi->end_key, &fi->end_len);
  fi->end_cond = ii_u8(r, 10);
  PC_ADJUST(12 + 8u * ii_u8(r, 11), r);
}
