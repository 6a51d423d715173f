// The builders of the moves and conversions between fields: one
// instruction each, its operands from the compiled fields. A case the
// compiler never makes is a system error of module "IB".
#include <cstring>

#include "compile/sc_set.h"
#include "core/mark.h"
#include "core/ut.h"
#include "process/pc_rec.h"
#include "types/delem.h"
#include "types/num.h"

using velt::get_u32le;
using velt::put_u16le;
using velt::put_u32le;

namespace {

// Turns the descriptions of a source and a destination field into operand bytes in the module's
// current instruction page. A builder checks its arguments, works out mask and size where the
// length varies, then takes cleared space from emit and fills it in; false means that a check or
// the allocation failed. What the builders share is the sc_blk: its cursor moves on with each
// instruction, and its skip holds the open branch that bld_set_if_null leaves and sc_patch_skip
// closes. The instructions to be jumped over must therefore be built between those two calls.
constexpr const char *kModule = "IB";

// The false result lets a bool builder report and leave in one statement; emit returns a pointer
// and so has to return null itself.
bool fault(u32 line, const char *text) {
  velt::sys_err(kModule, line, "%s", text);
  return false;
}

// A view of the record's front, not a copy: a write to the record shows through it, and it is good
// only as long as the record is.
const DELEM *el(const u8 *celem) { return reinterpret_cast<const DELEM *>(celem); }

u8 *emit(sc_blk *sc, op code, u32 size) {
  if (sc == nullptr) {
    fault(__LINE__, "NULL sc pointer");
    return nullptr;
  }
  u8 *p = inst_alloc(size, nullptr, sc);
  if (p == nullptr) return nullptr;
  // inst_alloc clears just the first four bytes, so the rest is cleared here up to the rounded
  // length: a request of 6 clears 8. The builders rely on it for operand bytes they leave out and
  // for the zeros behind a mask.
  std::memset(p, 0, (size + 3) & ~3u);
  put_u16le(p, static_cast<u16>(code));
  return p;
}

bool emit4(sc_blk *sc, op code) { return emit(sc, code, 4) != nullptr; }

// The opcodes of a family lie two apart, so register 3 gives first + 4. The register must already
// be known to be 1 to 4, or the sum falls outside the family.
op nth(op first, u8 reg) { return static_cast<op>(static_cast<u16>(first) + 2 * (reg - 1)); }

// The length of a mask without its trailing blanks.
u16 mask_len(const char *msk) { return static_cast<u16>(ut_buflen(msk, kMaskLen)); }

// The NUM_TO_ALP storage form of a numeric element; 0 for a binary length
// other than 1, 2 or 4.
u8 num_form(const DELEM *e) {
  // The packed types are settled before sign and length are looked at; only a binary number needs
  // both to pick its form.
  if (e->elem_type == ET_PD) return kNumPd;
  if (e->elem_type == ET_PD_VAR) return kNumPdVar;
  const bool sign = e->signed_flag == '1';
  switch (e->elem_len) {
    case 1:
      return sign ? kNumS1 : kNumU1;
    case 2:
      return sign ? kNumS2 : kNumU2;
    case 4:
      return sign ? kNumS4 : kNumU4;
    default:
      return 0;
  }
}

bool ld_len_field(sc_blk *sc, op first, u32 ira, u8 reg, u16 min, u16 max) {
  // Tested before emit, so that a bad register leaves the cursor where it was.
  if (reg < 1 || reg > 4) return fault(__LINE__, "bad register number");
  u8 *p = emit(sc, nth(first, reg), 12);
  if (p == nullptr) return false;
  put_u32le(p + 4, ira);
  put_u16le(p + 8, min);
  put_u16le(p + 10, max);
  return true;
}

}  // namespace

// All digits of the number, on both sides of the point: 5 integer and 2 decimal digits give 7.
u8 sc_pd_digits(const u8 *celem) { return static_cast<u8>(el(celem)->hi_digits + el(celem)->lo_digits); }

// ---- The date block ----

namespace dblk {

// The bytes of ud, input_item and external, which decode reads too, stay 0 from the memset. The
// mask pointer is not stored either: it would mean nothing in a saved module, so the builders put
// the mask text itself behind the block.
void encode(u8 *out, const date_blk &b) {
  std::memset(out, 0, kLen);
  put_u16le(out + kFldLen, b.len);
  put_u16le(out + kMskLen, b.msk_len);
  out[kHi] = b.hi;
  out[kLo] = b.lo;
  out[kType] = b.type;
  out[kJulian] = b.julian;
  out[kAmpm] = b.ampm;
}

date_blk decode(const u8 *in) {
  // Nothing below sets msk, as the bytes hold only its length; whoever uses the mask must point
  // msk at the text behind the block.
  date_blk b{};
  b.len = velt::get_u16le(in + kFldLen);
  b.msk_len = velt::get_u16le(in + kMskLen);
  std::memcpy(b.ud, in + kUd, 8);
  b.hi = in[kHi];
  b.lo = in[kLo];
  b.type = in[kType];
  b.julian = in[kJulian];
  b.ampm = in[kAmpm];
  b.input_item = in[kInput];
  b.external = in[kExternal];
  return b;
}

}  // namespace dblk

void sc_date_mask(const u8 *celem, date_blk *b, char *msk) {
  const DELEM *e = el(celem);
  // The mask is compiled in the caller's buffer, not in the element. The block keeps a pointer to
  // that buffer, so msk must live as long as b is used.
  std::memcpy(msk, e->elem_msk, kMaskLen);
  *b = date_blk{};
  b->msk = msk;
  b->msk_len = static_cast<u16>(kMaskLen);
  b->type = e->elem_type;
  b->hi = e->hi_digits;
  b->lo = e->lo_digits;
  b->ampm = 1;
  // With a length of 0 the date builders copy no mask text, and the instruction shrinks to its
  // fixed part, 43 bytes in bld_cnv_date.
  if (cv_cmpl_date_msk(b) == 0) b->msk_len = 0;
  b->len = e->elem_len;
}

u8 sc_align_code(const u8 *celem) {
  const DELEM *e = el(celem);
  static constexpr u8 kCode[] = {kAlnEntered, kAlnLeft, kAlnSpread, kAlnRight, kAlnCentre};
  // Alignments 0 to 4 index the table; a larger value takes kAlnEntered instead of reading past
  // its end.
  const u8 code = e->alignment < 5 ? kCode[e->alignment] : kAlnEntered;
  return static_cast<u8>(code | (e->wrap_flag == '1' ? kAlnWord : 0));
}

bool sc_report(sc_blk *sc, u32 msg) {
  sc->msg = msg;
  // Drops the open branch, so that a later sc_patch_skip does not write into the instructions of
  // the failed statement. The false at the end lets the caller report and return at once.
  sc->skip = nullptr;
  sc_err(sc, msg);
  return false;
}

void sc_alpha_start(u8 *celem) {
  // The order counts: zeros over the whole record, then blanks over the DELEM at its front, then
  // the alphanumeric settings over the blanks. An earlier step run later would wipe out the
  // others.
  std::memset(celem, 0, velt::celem_rec::kLen);
  auto *e = reinterpret_cast<DELEM *>(celem);
  SET_BLANK(e, sizeof *e);
  INIT_ALP_DELEM(e, 22);
  e->fld_class = 1;
  e->wrap_flag = '0';
}

// Turns the flag character into a number; a blank or a 0 byte counts as unsigned, just as '0'
// does.
u8 sc_signed(const u8 *celem) { return el(celem)->signed_flag == '1' ? 1 : 0; }

// ---- Moves ----

bool bld_move_char(sc_blk *sc, u16 len) {
  u8 *p = emit(sc, op::MOVE_CHAR, 6);
  if (p == nullptr) return false;
  put_u16le(p + 4, len);
  return true;
}

bool bld_move_char_pad(sc_blk *sc, u16 src_len, u16 pad) {
  u8 *p = emit(sc, op::MOVE_CHAR_PAD, 8);
  if (p == nullptr) return false;
  put_u16le(p + 4, src_len);
  put_u16le(p + 6, pad);
  return true;
}

bool bld_move_pd(sc_blk *sc, u16 dst_len, u16 src_len, u8 dst_digits) {
  u8 *p = emit(sc, op::MOVE_PD, 8);
  if (p == nullptr) return false;
  // The parameters come destination first, the operands source first. Both lengths are cut to one
  // byte, so byte 5 stays 0.
  put_u16le(p + 4, static_cast<u8>(src_len));
  p[6] = static_cast<u8>(dst_len);
  p[7] = dst_digits;
  return true;
}

bool bld_move_pd_shft(sc_blk *sc, const u8 *dst, const u8 *src) {
  u8 *p = emit(sc, op::MOVE_PD_SHFT, 16);
  if (p == nullptr) return false;
  put_u32le(p + 4, el(src)->elem_len);
  p[8] = static_cast<u8>(el(dst)->elem_len);
  p[9] = sc_pd_digits(dst);
  // The shift is signed and kept as its 32-bit pattern: a destination with 2 decimals and a source
  // with 4 give -2, stored as 0xFFFFFFFE.
  put_u32le(p + 12, static_cast<u32>(static_cast<i32>(el(dst)->lo_digits) - static_cast<i32>(el(src)->lo_digits)));
  return true;
}

bool bld_move_pd_char(sc_blk *sc, u16 src_len, u16 area, u8 dst_dec) {
  // The register goes into the operands here, not into the opcode as with nth, but it has the same
  // range.
  if (area < 1 || area > 4) return fault(__LINE__, "bad register number");
  u8 *p = emit(sc, op::MOVE_PD_CHAR, 10);
  if (p == nullptr) return false;
  p[4] = dst_dec;
  put_u16le(p + 6, src_len);
  put_u16le(p + 8, area);
  return true;
}

bool bld_move_fix_log(sc_blk *sc, const u8 *dst) {
  u8 *p = emit(sc, op::MOVE_FIX_LOG, 16);
  if (p == nullptr) return false;
  put_u32le(p + 4, el(dst)->elem_len);
  put_u32le(p + 8, el(dst)->hi_digits);
  put_u32le(p + 12, el(dst)->lo_digits);
  return true;
}

bool bld_move_fix_var(sc_blk *sc, const u8 *dst) {
  u8 *p = emit(sc, op::MOVE_FIX_VAR, 8);
  if (p == nullptr) return false;
  p[4] = static_cast<u8>(el(dst)->elem_len);
  p[5] = sc_pd_digits(dst);
  p[6] = el(dst)->lo_digits;  // the interpreter reads a u16: byte 7 stays 0
  return true;
}

bool bld_move_var_char(sc_blk *sc, const u8 *src) {
  u8 *p = emit(sc, op::MOVE_VAR_CHAR, 6);
  if (p == nullptr) return false;
  put_u16le(p + 4, el(src)->elem_len);
  return true;
}

bool bld_move_var_fix(sc_blk *sc, u8 src_len, u8 src_dec) {
  u8 *p = emit(sc, op::MOVE_VAR_FIX, 6);
  if (p == nullptr) return false;
  p[4] = src_dec;
  p[5] = src_len;
  return true;
}

bool bld_move_var_log(sc_blk *sc) { return emit4(sc, op::MOVE_VAR_LOG); }

bool bld_move_bin_log(sc_blk *sc, const u8 *dst) {
  u8 *p = emit(sc, op::MOVE_BIN_LOG, 6);
  if (p == nullptr) return false;
  p[4] = el(dst)->hi_digits;
  p[5] = el(dst)->lo_digits;
  return true;
}

bool bld_move_log(sc_blk *sc) { return emit4(sc, op::MOVE_LOG); }

// ---- Conversions ----

bool bld_alp_to_log(sc_blk *sc) { return emit4(sc, op::ALP_TO_LOG); }

bool bld_bin_to_log(sc_blk *sc, u8 src_len) {
  if (src_len != 1 && src_len != 2 && src_len != 4) return fault(__LINE__, "bad binary length");
  u8 *p = emit(sc, op::BIN_TO_LOG, 6);
  if (p == nullptr) return false;
  p[4] = src_len;
  return true;
}

bool bld_pd_to_log(sc_blk *sc, u8 src_type, u8 src_len, u8 src_dec) {
  u8 *p = emit(sc, op::PD_TO_LOG, 8);
  if (p == nullptr) return false;
  // A fixed source stores its length and decimals with a 1 between them. Any other type stores its
  // length less one and two zeros, so a length of 8 becomes 7.
  const bool fixed = src_type == ET_PD;
  p[4] = fixed ? src_len : static_cast<u8>(src_len - 1);
  p[5] = fixed ? 1 : 0;
  p[6] = fixed ? src_dec : 0;
  return true;
}

bool bld_alp_to_bin(sc_blk *sc, u16 src_len, const u8 *dst) {
  u8 *p = emit(sc, op::ALP_TO_BIN, 10);
  if (p == nullptr) return false;
  put_u16le(p + 4, src_len);
  p[6] = el(dst)->hi_digits;
  p[7] = el(dst)->lo_digits;
  // The sign flag as the field has it: '1', '0', or 0 without one.
  const char sign = el(dst)->signed_flag;
  p[8] = sign == '1' || sign == '0' ? static_cast<u8>(sign) : 0;
  return true;
}

bool bld_log_to_alp(sc_blk *sc) { return emit4(sc, op::LOG_TO_ALP); }

bool bld_num_to_alp(sc_blk *sc, const u8 *src) {
  const DELEM *e = el(src);
  // The form is settled before anything is built, so a binary length without one emits no
  // instruction.
  const u8 form = num_form(e);
  if (form == 0) return fault(__LINE__, "bld_num_to_alp() - bad binary length");
  // The mask from the digits: nines for all integer digits but the last,
  // which is "0"; without integer digits only the "0".
  char msk[kMaskLen];
  SET_BLANK(msk, kMaskLen);
  u32 n = 0;
  // Five integer digits, two decimals and a sign give 99990.99-, so n ends as 9. Stopping at
  // kMaskLen - 1 keeps a place for the 0 whatever hi_digits is; the parts after it are cut off
  // once the mask is full.
  for (u32 i = 1; i < e->hi_digits && n < kMaskLen - 1; ++i) msk[n++] = '9';
  msk[n++] = '0';
  if (e->lo_digits != 0) {
    if (n < kMaskLen) msk[n++] = '.';
    for (u32 i = 0; i < e->lo_digits && n < kMaskLen; ++i) msk[n++] = '9';
  }
  if (e->signed_flag == '1' && n < kMaskLen) msk[n++] = '-';
  // The mask's shape, as the numeric set-up derives it.
  cnv_blk b{};
  cv_num_sec *ns = num_sec(&b);
  // The mask, digit counts and form are the input of cv_num_msk and must be in place before the
  // call; the positions and the sign kind are read from the same section after it.
  std::memcpy(ns->msk, msk, kMaskLen);
  ns->int_digits = e->hi_digits;
  ns->dec_digits = e->lo_digits;
  ns->tot_digits = static_cast<u8>(e->hi_digits + e->lo_digits);
  ns->kind = form;
  cv_num_msk(&b);
  // Loads length register 1 with the mask's length ahead of the conversion, so this builder makes
  // two instructions.
  if (!bld_ld_len(sc, static_cast<u16>(n), 1)) return false;
  // 18 bytes stand before the mask and one zero byte behind it: 9 mask characters make 28.
  u8 *p = emit(sc, op::NUM_TO_ALP, 19 + n);
  if (p == nullptr) return false;
  p[4] = form;
  p[5] = e->hi_digits;
  p[6] = e->lo_digits;
  p[7] = ns->digits;
  p[8] = ns->int_pos;
  p[9] = ns->dec_pos;
  p[10] = ns->right;
  p[11] = e->lo_digits != 0 ? 1 : 0;
  p[12] = ns->sign_kind;
  p[13] = form == kNumPdVar ? 0 : 1;
  put_u16le(p + 14, e->elem_len);
  put_u16le(p + 16, static_cast<u16>(n));
  std::memcpy(p + 18, msk, n);
  return true;
}

bool bld_token_to_alp(sc_blk *sc, const char *ap, const char *grp, u8 kind, u16 src_len, u16 dst_len) {
  u8 *p = emit(sc, op::TOKEN_TO_ALP, 36);
  if (p == nullptr) return false;
  // Both texts are copied by fixed size, 3 and 22 bytes, with no look for a terminator, so the
  // caller must have that many to give. Bytes 30 and 31 stay 0.
  std::memcpy(p + 4, ap, 3);
  p[7] = kind;
  std::memcpy(p + 8, grp, 22);
  put_u16le(p + 32, src_len);
  put_u16le(p + 34, dst_len);
  return true;
}

bool bld_cnv_date(sc_blk *sc, const u8 *celem, op code) {
  // These four conversions share one layout and differ only in the opcode; any other code would
  // give its instruction operands of the wrong shape.
  if (code != op::DATE_TO_ALP && code != op::DATE_TO_PD && code != op::DATE_TO_LOG && code != op::LOG_TO_DATE)
    return fault(__LINE__, "bld_cnv_date() - bad opcode");
  date_blk b;
  char msk[kMaskLen];
  sc_date_mask(celem, &b, msk);
  // The mask must be compiled first, as its length sets the size: 40 bytes before the text and
  // three zero bytes behind it. A mask of 10 gives 53, which is stored unrounded at 4 while the
  // cursor moves on by 56.
  const u16 size = static_cast<u16>(43 + b.msk_len);
  u8 *p = emit(sc, code, size);
  if (p == nullptr) return false;
  put_u16le(p + 4, size);
  dblk::encode(p + 8, b);
  std::memcpy(p + 40, msk, b.msk_len);
  return true;
}

bool bld_num_to_date(sc_blk *sc, const u8 *dst, const u8 *src) {
  date_blk b;
  char msk[kMaskLen];
  sc_date_mask(dst, &b, msk);
  // Four bytes more than in bld_cnv_date: the source's type, sign and length stand in front, which
  // moves the block to 12 and the mask to 44.
  const u16 size = static_cast<u16>(47 + b.msk_len);
  u8 *p = emit(sc, op::NUM_TO_DATE, size);
  if (p == nullptr) return false;
  put_u16le(p + 4, size);
  p[6] = el(src)->elem_type;
  p[7] = sc_signed(src);
  p[8] = static_cast<u8>(el(src)->elem_len);
  dblk::encode(p + 12, b);
  std::memcpy(p + 44, msk, b.msk_len);
  return true;
}

bool bld_alp_to_date(sc_blk *sc, const u8 *dst, const u8 *src) {
  date_blk b;
  char msk[kMaskLen];
  sc_date_mask(dst, &b, msk);
  const u16 size = static_cast<u16>(43 + b.msk_len);
  u8 *p = emit(sc, op::ALP_TO_DATE, size);
  if (p == nullptr) return false;
  put_u16le(p + 4, size);
  put_u16le(p + 6, el(src)->elem_len);
  dblk::encode(p + 8, b);
  std::memcpy(p + 40, msk, b.msk_len);
  return true;
}

bool bld_date_to_date(sc_blk *sc, const u8 *dst, const u8 *src) {
  date_blk d, s;
  char dmsk[kMaskLen], smsk[kMaskLen];
  sc_date_mask(dst, &d, dmsk);
  sc_date_mask(src, &s, smsk);
  const u16 size = static_cast<u16>(75 + d.msk_len + s.msk_len);
  u8 *p = emit(sc, op::DATE_TO_DATE, size);
  if (p == nullptr) return false;
  put_u16le(p + 4, size);
  dblk::encode(p + 8, d);
  dblk::encode(p + 40, s);
  // The blocks stand destination first but the masks source first, so the destination's text is
  // found only by way of the source's msk_len. With a source mask of 10 and a destination mask of
  // 8 they begin at 72 and 82, and size is 93.
  std::memcpy(p + 72, smsk, s.msk_len);
  std::memcpy(p + 72 + s.msk_len, dmsk, d.msk_len);
  return true;
}

bool bld_fmt_alp(sc_blk *sc, const u8 *dst, u8 area) {
  if (area < 1 || area > 4) return fault(__LINE__, "bad register number");
  const DELEM *e = el(dst);
  const u16 n = mask_len(e->elem_msk);
  // The text is stored without trailing blanks and its length n at 10 tells where it ends; the one
  // byte behind it stays 0.
  u8 *p = emit(sc, op::FMT_ALP, 13u + n);
  if (p == nullptr) return false;
  put_u16le(p + 4, e->elem_len);
  p[6] = area;
  p[7] = static_cast<u8>(e->fill_char);
  p[8] = 0;
  p[9] = sc_align_code(dst);
  put_u16le(p + 10, n);
  std::memcpy(p + 12, e->elem_msk, n);
  return true;
}

bool bld_alp_to_alp(sc_blk *sc, const u8 *dst, u16 src_len) {
  const DELEM *e = el(dst);
  const u16 n = mask_len(e->elem_msk);
  // The source length is an operand here, where FMT_ALP names an area, so the mask begins at 14
  // instead of 12.
  u8 *p = emit(sc, op::ALP_TO_ALP, 15u + n);
  if (p == nullptr) return false;
  put_u16le(p + 4, e->elem_len);
  put_u16le(p + 6, src_len);
  p[8] = static_cast<u8>(e->fill_char);
  p[9] = 0;
  p[10] = sc_align_code(dst);
  put_u16le(p + 12, n);
  std::memcpy(p + 14, e->elem_msk, n);
  return true;
}

namespace {

// The three binary and packed moves: u16, u8, u16, then a u16 and a u8
// (or with byte_at_10 a u8 at 10 and a u16 at 12), then a u16.
bool set_num(sc_blk *sc, op code, u16 a, u8 b, u16 c, u16 d, u16 e, u16 f, bool byte_at_10) {
  u8 *p = emit(sc, code, 16);
  if (p == nullptr) return false;
  put_u16le(p + 4, a);
  p[6] = b;
  put_u16le(p + 8, c);
  // The flag picks which of d and e is cut to a byte; the byte behind the narrow one stays 0 and
  // keeps the next u16 on an even offset.
  if (byte_at_10) {
    p[10] = static_cast<u8>(d);
    put_u16le(p + 12, e);
  } else {
    put_u16le(p + 10, d);
    p[12] = static_cast<u8>(e);
  }
  put_u16le(p + 14, f);
  return true;
}

}  // namespace

bool bld_set_bin_to_bin(sc_blk *sc, u16 dst_len, u8 dst_sign, u16 dst_dec, u16 src_len, u8 src_sign, u16 src_dec) {
  return set_num(sc, op::SET_BIN_TO_BIN, dst_len, dst_sign, dst_dec, src_len, src_sign, src_dec, false);
}

bool bld_set_bin_to_pd(sc_blk *sc, u16 src_len, u8 src_sign, u16 src_dec, u8 dst_var, u16 dst_len, u16 dst_dec,
                       u8 dst_digits) {
  // Length and digits share the u16 at 12, length in the low byte: 5 bytes and 9 digits make
  // 0x0905, stored as 05 09. Unlike the builders on either side, this one puts the source first.
  return set_num(sc, op::SET_BIN_TO_PD, src_len, src_sign, src_dec, dst_var,
                 static_cast<u16>(static_cast<u8>(dst_len) | dst_digits << 8), dst_dec, true);
}

bool bld_set_pd_to_bin(sc_blk *sc, u16 dst_len, u8 dst_sign, u16 dst_dec, u8 src_var, u16 src_len, u16 src_dec) {
  return set_num(sc, op::SET_PD_TO_BIN, dst_len, dst_sign, dst_dec, src_var, src_len, src_dec, true);
}

// ---- The null test ----

bool bld_set_if_null(sc_blk *sc, const u8 *src, const u8 *dst) {
  const DELEM *s = el(src);
  const DELEM *d = el(dst);
  // Three kinds of pair need no test: both alphanumeric, a logical destination, or a numeric
  // source whose null text starts with a blank. They return true with nothing emitted and skip as
  // it was, so true does not mean that a branch is open.
  if (IS_ELEM_ALP(s->elem_type) && IS_ELEM_ALP(d->elem_type)) return true;
  if (IS_ELEM_LOG(d->elem_type)) return true;
  if (IS_ELEM_NUM(s->elem_type) && s->null_text[0] == ' ') return true;
  u8 *p = emit(sc, op::SET_IF_NULL, 28);
  if (p == nullptr) return false;
  put_u16le(p + 4, d->elem_len);
  put_u32le(p + 8, get_u32le(dst + velt::celem_rec::kNull));
  p[12] = dst[velt::celem_rec::kKind] == 2 ? 2 : 1;
  put_u16le(p + 14, s->elem_len);
  put_u32le(p + 16, get_u32le(src + velt::celem_rec::kNull));
  p[20] = src[velt::celem_rec::kKind] == 2 ? 2 : 1;
  // Holds the place of the branch target, which is unknown until the instructions to be jumped
  // over are built. skip may point into the page because page records stay put when more are
  // added. There is room for one open branch: a second test before the patch would replace it.
  put_u32le(p + 24, 0xFFFFFFFF);
  sc->skip = p + 24;
  return true;
}

void sc_patch_skip(sc_blk *sc) {
  if (sc->skip == nullptr) return;
  // The target is the cursor, where the next instruction goes. If that one does not fit in the
  // page, inst_alloc puts its BNB at this same place, so the branch still gets there. Clearing
  // skip makes a second call do nothing.
  put_u16le(sc->skip, sc->cur.page);
  put_u16le(sc->skip + 2, sc->cur.off);
  sc->skip = nullptr;
}

// ---- Lengths ----

bool bld_ld_len(sc_blk *sc, u16 value, u8 reg) {
  if (reg < 1 || reg > 4) return fault(__LINE__, "bad register number");
  u8 *p = emit(sc, nth(op::LD_LEN1, reg), 6);
  if (p == nullptr) return false;
  put_u16le(p + 4, value);
  return true;
}

bool bld_ld_len_bin(sc_blk *sc, u32 ira, u8 reg, u16 min, u16 max) {
  return ld_len_field(sc, op::LD_LEN_BIN1, ira, reg, min, max);
}

bool bld_ld_len_pd_var(sc_blk *sc, u32 ira, u8 reg, u16 min, u16 max) {
  return ld_len_field(sc, op::LD_LEN_PD_VAR1, ira, reg, min, max);
}

bool bld_unxpnd(sc_blk *sc, u16 dst_len, u8 dst_digits) {
  u8 *p = emit(sc, op::UNXPND, 6);
  if (p == nullptr) return false;
  // The length has a single byte here, so it must not exceed 255.
  p[4] = static_cast<u8>(dst_len);
  p[5] = dst_digits;
  return true;
}

bool bld_set_temp(sc_blk *sc, u16 dst_len, u16 src_len) {
  u8 *p = emit(sc, op::SET_TEMP, 8);
  if (p == nullptr) return false;
  put_u16le(p + 4, dst_len);
  put_u16le(p + 6, src_len);
  return true;
}

bool bld_append(sc_blk *sc, u16 dst_len, u16 src_len, u8 gap) {
  u8 *p = emit(sc, op::APPEND, 10);
  if (p == nullptr) return false;
  put_u16le(p + 4, dst_len);
  put_u16le(p + 6, src_len);
  p[8] = gap;
  return true;
}
