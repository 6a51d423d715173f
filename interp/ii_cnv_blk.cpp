// The conversions that carry a whole compiled conversion block in the
// instruction: CNV_TEXT (a field to or from text, the result in T/F) and
// CNV_BIN_N_A, CNV_BIN_A_N (numbers held as raw bytes in a text field).
//
// Invariants:
//   1. The block is copied out of the page into a cnv_blk of its own and
//      pointed at the registers' data on every run; the page is written
//      only by relocation, which loads a token field's group once and
//      stores its id in the page's block.
//   2. A target is written only after every step that can fail has passed.
#include <cstring>

#include "interp/ii_err.h"
#include "interp/ii_flow.h"
#include "interp/ii_ld.h"
#include "types/cnv.h"
#include "types/pd.h"

using namespace velt;

namespace {

constexpr u32 kErrRaw = 102250;  // raw bytes that cannot be read
constexpr u32 kBlkLen = sizeof(cnv_blk);
constexpr u32 kGrpOff = offsetof(cnv_blk, sec.alp.token_grp);
constexpr u8 kTypeBin = 5, kTypePd = 8, kTypeVar = 12;
constexpr u32 kRawLen = 4;

// The instruction's block at off, copied out.
cnv_blk block_at(const ii_regs *r, u32 off) {
  cnv_blk b;
  std::memcpy(static_cast<void *>(&b), r->pc + off, kBlkLen);
  return b;
}

// A token field's group loaded and its id stored in the page's block.
void load_group(ii_call *c, ii_regs *r, u32 off) {
  const cnv_blk b = block_at(r, off);
  const cv_alp_sec &a = b.sec.alp;
  if (b.cnv_type != ET_ALP || a.token_grp == 0 || cv_load_token_point == nullptr) return;
  const u16 grp = cv_load_token_point(a.token_ap, c->pcb->inv.ver, static_cast<u8>(a.token_kind), a.token_name);
  if (grp != 0) put_u32le(r->pc + off + kGrpOff, grp);
}

// Points the block at its field and a display area.
void aim(cnv_blk *b, void *field, void *dspl) {
  b->int_addr = field;
  b->int_ind = 0;
  b->alt_addr = nullptr;
  b->alt_ind = 0;
  b->dspl = static_cast<char *>(dspl);
  b->dspl_src = 0;
  b->status = 1;
}

// Four raw bytes as display text: the block reads and writes them alone.
void raw_display(cnv_blk *b, u8 *buf) {
  std::memset(buf, ' ', kRawLen);
  b->dspl_len = kRawLen;
  b->rows = 1;
  b->cols = kRawLen;
  b->pitch = kRawLen;
}

// A value for a raw target of len bytes: 1, 2 or 4.
bool fits_raw(u32 len, u32 v) { return (len == 1 && v <= 0xFF) || (len == 2 && v <= 0xFFFF) || len == 4; }

}  // namespace

// ---- CNV_TEXT ----

void rloc_cnv_text(ii_call *c, ii_regs *r) {
  if (!tf_level_ok(ii_u32(r, 4))) ii_damage(c, r, "CNV_TEXT level");
  load_group(c, r, 8);
  ii_rloc_done(c, r);
}

void inst_cnv_text(ii_call *c, ii_regs *r) {
  const u32 level = ii_u32(r, 4);
  cnv_blk b = block_at(r, 8);
  const bool to_text = ii_u8(r, 214) != 0;
  aim(&b, ii_reg(r, to_text ? 1 : 0), ii_reg(r, to_text ? 0 : 1));
  const bool ok = (to_text ? cv_itoe(&b) : cv_etoi(&b)) != 0;
  // A failure of any element of the statement stays recorded at the level.
  if (!ok || tf_level(r->tf_msk, level) != kTfFalse) {
    if (!SET_TF(ok ? kTfTrue : kTfFalse, level, r)) ii_damage(c, r, "CNV_TEXT level");
  }
  PC_ADJUST(260, r);
}

// ---- CNV_BIN_N_A: raw bytes to a number ----

void rloc_cnv_bin_n_a(ii_call *c, ii_regs *r) {
  load_group(c, r, 8);
  ii_rloc_done(c, r);
}

void inst_cnv_bin_n_a(ii_call *c, ii_regs *r) {
  const u8 type = ii_u8(r, 4), len = ii_u8(r, 5), src_len = ii_u8(r, 212);
  const i32 dec = static_cast<i8>(ii_u8(r, 6));
  u8 raw[kRawLen];
  const u8 *bytes = ii_reg(r, 1);
  if (ii_u8(r, 213) == 0) {
    cnv_blk b = block_at(r, 8);
    aim(&b, ii_reg(r, 1), raw);
    raw_display(&b, raw);
    if (!cv_itoe(&b)) {
      err_handler(r, c, kErrRaw);
      return;
    }
    bytes = raw;
  }
  if (src_len < 1 || src_len > kRawLen) {
    err_handler(r, c, kErrRaw);
    return;
  }
  u32 v = 0;
  for (u32 i = 0; i < src_len; ++i) v |= static_cast<u32>(bytes[i]) << (8 * i);
  u8 *t = ii_reg(r, 0);
  u8 *s2 = r->s[1];
  switch (type) {
    case kTypeBin: {
      bool ok = dec >= 0;
      for (i32 i = 0; ok && i < dec; ++i) {
        ok = v <= 429496729u;
        v *= 10;
      }
      ok = ok && fits_raw(len, v);
      if (!ok) break;
      for (u32 i = 0; i < len; ++i) t[i] = static_cast<u8>(v >> (8 * i));
      PC_ADJUST(216, r);
      return;
    }
    case kTypePd: {
      // The value must fit the field before its shift, as after; byte 7
      // holds the field's digits.
      pd_cvp(s2, kWideLen, static_cast<i32>(v));
      u32 digits = 0;
      SIG_DIGITS(s2, kWideLen, digits);
      if (len == 0 || digits > 2u * len - 1 || (dec != 0 && !pd_shft(s2, kWideLen, dec)) ||
          !ii_pd_store(t, len, ii_u8(r, 7), s2, kWideLen))
        break;
      PC_ADJUST(216, r);
      return;
    }
    case kTypeVar:
      std::memset(t, 0, kVarLen + 1);
      pd_cvp(t, kVarLen, static_cast<i32>(v));
      PC_ADJUST(216, r);
      return;
    default:
      break;
  }
  err_handler(r, c, kErrOverflow);
}

// ---- CNV_BIN_A_N: a number to raw bytes ----

void rloc_cnv_bin_a_n(ii_call *c, ii_regs *r) {
  load_group(c, r, 4);
  ii_rloc_done(c, r);
}

void inst_cnv_bin_a_n(ii_call *c, ii_regs *r) {
  const u8 len = ii_u8(r, 208), type = ii_u8(r, 209), src_len = ii_u8(r, 210);
  const i32 dec = static_cast<i8>(ii_u8(r, 211));
  const u8 *src = ii_reg(r, 1);
  u32 v = 0;
  bool ok = true;
  if (ii_u8(r, 212) != 0) {
    v = ii_u32(r, 216);
  } else if (type == kTypeBin) {
    v = src_len == 1 ? src[0] : src_len == 2 ? get_u16le(src) : src_len == 4 ? get_u32le(src) : 0;
    for (i32 i = 0; i < dec; ++i) v /= 10;
  } else {
    u8 *s2 = r->s[1];
    i32 d = dec;
    if (type == kTypeVar)
      ok = ii_var_wide(src, s2, &d);
    else
      ok = type == kTypePd && pd_set(s2, kWideLen, src, src_len);
    if (ok && d > 0) pd_shft(s2, kWideLen, -d);
    if (ok && d < 0) ok = pd_shft(s2, kWideLen, -d);
    if (ok) v = pd_cvbu(s2, kWideLen, &ok);
  }
  ok = ok && fits_raw(len, v);
  if (!ok) {
    err_handler(r, c, kErrOverflow);
    return;
  }
  u8 raw[kRawLen];
  cnv_blk b = block_at(r, 4);
  aim(&b, ii_reg(r, 0), raw);
  raw_display(&b, raw);
  for (u32 i = 0; i < len; ++i) raw[i] = static_cast<u8>(v >> (8 * i));
  if (!cv_etoi(&b)) {
    err_handler(r, c, b.status);
    return;
  }
  PC_ADJUST(220, r);
}
