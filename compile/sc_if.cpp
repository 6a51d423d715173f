// IF, AND and OR: both operands into registers 1 and 2, then the
// comparison the storage type of operand 1 (and, for numbers, of both)
// calls for. AND and OR start with CHK_TF, which steps over the whole
// comparison when the level already decides.
#include <cstring>

#include "compile/sc_ctl.h"
#include "compile/sc_set.h"
#include "core/mark.h"
#include "core/ut.h"
#include "process/pc_rec.h"
#include "types/delem.h"

using velt::put_u16le;
using velt::put_u32le;

namespace {

// Compiles a condition into two operand loads and a comparison. cmpl_if_and_or resolves both
// references, then bld_if_and_or picks the comparison by the operator and the type of operand 1.
// The comparison instructions carry sc->shift and a flag that tells IF from AND and OR. The
// helpers return false when no comparison can be made, and cmpl_if_and_or then reports whatever
// sc->msg holds, which dates replaces with its own message.
constexpr u32 kMsgIf = 101370;
constexpr u32 kMsgAnd = 100960;
constexpr u32 kMsgOr = 101510;
constexpr u32 kMsgDates = 102400;  // the dates have no component in common
constexpr u32 kMsgUnknownAp = 101910;
constexpr u16 kVIf = 38;
constexpr u16 kVOr = 52;
constexpr u8 kOpIn = 7;
constexpr u8 kOpMax = 9;  // 8 and 9: not in
// The length that numbers uses for a binary once CNV_PD has turned it into packed form.
constexpr u8 kPdLen = 16;

const DELEM *el(const u8 *celem) { return reinterpret_cast<const DELEM *>(celem); }
u8 if_flag(u16 verb) { return verb == kVIf ? 1 : 0; }

// The form code of a binary: 1 to 3 unsigned 4, 2, 1 bytes; 4 to 6 signed.
u8 bin_form(const DELEM *e) {
  // A signed 4-byte binary gives 1 + 3 = 4, an unsigned 2-byte one gives 2.
  const u8 size = e->elem_len == 4 ? 1 : e->elem_len == 2 ? 2 : 3;
  return static_cast<u8>(size + (e->signed_flag == '1' ? 3 : 0));
}

// Follows the comparison of the common length and covers the tail of the longer operand. Lengths
// 10 and 3 give a rest of 7 behind 3 common characters, with operand 1 marked as longer. Call it
// for unequal lengths only, since equal ones would mark operand 2 as longer.
bool str_rest(sc_blk *sc, u8 oper, u16 verb, u16 len1, u16 len2) {
  u8 *p = sc_emit(sc, op::IF_STR_REST, 16);
  if (p == nullptr) return false;
  put_u32le(p + 4, sc->shift);
  put_u16le(p + 8, static_cast<u16>(len1 > len2 ? len1 - len2 : len2 - len1));
  put_u16le(p + 10, len1 < len2 ? len1 : len2);
  p[12] = oper;
  p[13] = len1 > len2 ? 1 : 2;
  p[14] = if_flag(verb);
  return true;
}

// IF_STR_JUST, IF_IN and IF_EX: both lengths.
bool two_lengths(sc_blk *sc, op code, u8 oper, u16 verb, u16 len1, u16 len2) {
  u8 *p = sc_emit(sc, code, 16);
  if (p == nullptr) return false;
  put_u32le(p + 4, sc->shift);
  put_u16le(p + 8, len1);
  put_u16le(p + 10, len2);
  // Only IF_STR_JUST stores the operator. For the other two the opcode tells in from not in, and
  // the flag takes byte 12.
  if (code == op::IF_STR_JUST) {
    p[12] = oper;
    p[13] = if_flag(verb);
  } else {
    p[12] = if_flag(verb);
  }
  return true;
}

// Compiles in and not in. Besides the two operands it loads register 3 with the address of the
// work field TEXT AT POSITION.
bool in_text(sc_blk *sc, const u8 *c1, const u8 *c2, u8 oper, u16 verb) {
  if (el(c1)->elem_type != ET_ALP && el(c2)->elem_type != ET_ALP) return false;
  u8 ref[fref::kLen];
  std::memset(ref, 0, sizeof ref);
  put_u16le(ref + fref::kOccKind, 2);
  SET_BLANK(ref + fref::kAp, fref::kLen - fref::kAp);
  std::memcpy(ref + fref::kAp, "0LA", 3);
  std::memcpy(ref + fref::kName, "TEXT AT POSITION", 16);
  u8 pos[velt::celem_rec::kLen] = {};
  u8 kind = 0;
  if (!sc_cmpl_ref(sc, ref, pos, 3, &kind, 2)) return false;
  return two_lengths(sc, oper == kOpIn ? op::IF_IN : op::IF_EX, oper, verb, el(c1)->elem_len, el(c2)->elem_len);
}

bool alpha(sc_blk *sc, const u8 *c1, const u8 *c2, u8 oper, u16 verb, u8 tail) {
  const DELEM *a = el(c1);
  const DELEM *b = el(c2);
  // A non-zero alignment on either side is enough to leave the plain comparison; IF_STR_JUST gets
  // both full lengths, so no rest step follows.
  if (a->alignment != 0 || b->alignment != 0)
    return two_lengths(sc, op::IF_STR_JUST, oper, verb, a->elem_len, b->elem_len);
  const u16 common = a->elem_len < b->elem_len ? a->elem_len : b->elem_len;
  if (sc_gen_if_comp(sc, oper, static_cast<u16>(op::IF_STR_EQ), verb, common) == nullptr) return false;
  if (a->elem_len == b->elem_len || tail == 0) return true;
  return str_rest(sc, oper, verb, a->elem_len, b->elem_len);
}

bool dates(sc_blk *sc, const u8 *c1, const u8 *c2, u8 oper, u16 verb) {
  const DELEM *a = el(c1);
  const DELEM *b = el(c2);
  // hi_digits down to lo_digits is the span of components a date holds, and spans that do not
  // overlap leave nothing to compare. Anything but a date as operand 2 gets the same message.
  if (!IS_ELEM_DATE(b->elem_type) || a->hi_digits < b->lo_digits || b->hi_digits < a->lo_digits) {
    sc->msg = kMsgDates;
    return false;
  }
  // The overlap runs from the smaller upper end to the larger lower end. An overlap of 8 down to 5
  // is stored below as first 8 - 8 = 0 and count 8 - 5 + 1 = 4.
  const u8 hi = a->hi_digits < b->hi_digits ? a->hi_digits : b->hi_digits;
  const u8 lo = a->lo_digits > b->lo_digits ? a->lo_digits : b->lo_digits;
  date_blk d1, d2;
  char m1[kMaskLen], m2[kMaskLen];
  sc_date_mask(c1, &d1, m1);
  sc_date_mask(c2, &d2, m2);
  // The mask texts begin at byte 80, so 83 leaves three bytes behind them: masks of 24 and 14 give
  // 121.
  const u16 size = static_cast<u16>(83 + d1.msk_len + d2.msk_len);
  u8 *p = sc_emit(sc, op::IF_DAT, size);
  if (p == nullptr) return false;
  put_u32le(p + 4, sc->shift);
  put_u16le(p + 8, size);
  p[10] = static_cast<u8>(8 - hi);
  p[11] = static_cast<u8>(hi - lo + 1);
  p[12] = oper;
  p[13] = if_flag(verb);
  dblk::encode(p + 16, d1);
  dblk::encode(p + 48, d2);
  std::memcpy(p + 80, m2, d2.msk_len);
  // The blocks stand in operand order but the texts do not: operand 1's text starts at 80 plus
  // operand 2's mask length.
  std::memcpy(p + 80 + d2.msk_len, m1, d1.msk_len);
  return true;
}

// Two binaries are compared directly. Otherwise a lone binary is first converted to packed form in
// its register, a COMP_XPND instruction prepares the pair, and IF_PD compares; the steps must keep
// this order.
bool numbers(sc_blk *sc, const u8 *c1, const u8 *c2, u8 oper, u16 verb) {
  const DELEM *a = el(c1);
  const DELEM *b = el(c2);
  if (!IS_ELEM_NUM(b->elem_type)) return false;
  // Forms after the widening: binary, packed (its length) or work variable.
  cnv_type t1 = a->elem_type, t2 = b->elem_type;
  u16 len1 = a->elem_len, len2 = b->elem_len;
  // True when exactly one side is binary. Only its form and length change; its scale is still read
  // from lo_digits.
  if (t1 != t2 && (t1 == ET_BIN || t2 == ET_BIN)) {
    const bool first = t1 == ET_BIN;
    const u8 *bin = first ? c1 : c2;
    if (!bld_cnv_pd(sc, sc_signed(bin), first ? 1 : 2, static_cast<u8>(el(bin)->elem_len))) return false;
    (first ? t1 : t2) = ET_PD;
    (first ? len1 : len2) = kPdLen;
  }
  if (t1 == ET_BIN) {
    u8 *p = sc_emit(sc, op::IF_BIN, 16);
    if (p == nullptr) return false;
    put_u32le(p + 4, sc->shift);
    p[8] = oper;
    // One number for both forms: a signed 4-byte against an unsigned 2-byte binary gives (4 - 1) *
    // 6 + 2 = 20.
    p[9] = static_cast<u8>((bin_form(a) - 1) * 6 + bin_form(b));
    p[10] = if_flag(verb);
    // The scales are stored crosswise, operand 2's before operand 1's.
    p[11] = b->lo_digits;
    p[12] = a->lo_digits;
    return true;
  }
  // The mixed builders name operand 2's form first: a work variable as operand 1 and a packed
  // number as operand 2 call for bld_comp_xpnd_fix_var.
  const bool var1 = t1 == ET_PD_VAR, var2 = t2 == ET_PD_VAR;
  bool ok;
  if (var1 && var2)
    ok = bld_comp_xpnd_var_var(sc, len1, len2);
  else if (var2)
    ok = bld_comp_xpnd_var_fix(sc, len2, len1, a->lo_digits);
  else if (var1)
    ok = bld_comp_xpnd_fix_var(sc, len1, len2, b->lo_digits);
  else
    ok = bld_comp_xpnd_fix_fix(sc, a->lo_digits, b->lo_digits, len1, len2);
  if (!ok) return false;
  u8 *p = sc_emit(sc, op::IF_PD, 16);
  if (p == nullptr) return false;
  put_u32le(p + 4, sc->shift);
  // A work variable's length counts one byte beyond its packed number, so 9 goes out as 8.
  put_u16le(p + 8, static_cast<u16>(var1 ? len1 - 1 : len1));
  put_u16le(p + 10, static_cast<u16>(var2 ? len2 - 1 : len2));
  p[12] = oper;
  p[13] = if_flag(verb);
  return true;
}

u32 verb_msg(u16 verb) { return verb == kVIf ? kMsgIf : verb == kVOr ? kMsgOr : kMsgAnd; }

}  // namespace

bool bld_cnv_pd(sc_blk *sc, u8 sign, u8 reg, u8 len) {
  u8 *p = sc_emit(sc, op::CNV_PD, 8);
  if (p == nullptr) return false;
  p[4] = sign;
  p[5] = len;
  p[6] = reg;
  return true;
}

bool bld_comp_xpnd_fix_fix(sc_blk *sc, u8 dec1, u8 dec2, u16 len1, u16 len2) {
  u8 *p = sc_emit(sc, op::COMP_XPND_FIX_FIX, 10);
  if (p == nullptr) return false;
  p[4] = dec1;
  p[5] = dec2;
  put_u16le(p + 6, len1);
  put_u16le(p + 8, len2);
  return true;
}

bool bld_comp_xpnd_var_var(sc_blk *sc, u16 len1, u16 len2) {
  u8 *p = sc_emit(sc, op::COMP_XPND_VAR_VAR, 8);
  if (p == nullptr) return false;
  put_u16le(p + 4, static_cast<u16>(len1 - 1));
  put_u16le(p + 6, static_cast<u16>(len2 - 1));
  return true;
}

namespace {

// The two mixed forms: the work variable's packed length first.
bool xpnd_mixed(sc_blk *sc, op code, u16 var_len, u16 fix_len, u8 fix_dec) {
  u8 *p = sc_emit(sc, code, 10);
  if (p == nullptr) return false;
  put_u16le(p + 4, static_cast<u16>(var_len - 1));
  put_u16le(p + 6, fix_len);
  p[8] = fix_dec;
  return true;
}

}  // namespace

bool bld_comp_xpnd_var_fix(sc_blk *sc, u16 var_len, u16 fix_len, u8 fix_dec) {
  return xpnd_mixed(sc, op::COMP_XPND_VAR_FIX, var_len, fix_len, fix_dec);
}

bool bld_comp_xpnd_fix_var(sc_blk *sc, u16 var_len, u16 fix_len, u8 fix_dec) {
  return xpnd_mixed(sc, op::COMP_XPND_FIX_VAR, var_len, fix_len, fix_dec);
}

// Expects both operands loaded in registers 1 and 2. Operators from 7 up are settled before any
// type is looked at, and the type is that of operand 1 alone; dates and numbers check operand 2
// themselves.
bool bld_if_and_or(sc_blk *sc, const u8 *c1, const u8 *c2, u8 oper, u16 verb, u8 tail) {
  // The level decides already: AND and OR step over the comparison.
  u8 *chk = nullptr;
  if (verb != kVIf) {
    chk = sc_emit(sc, op::CHK_TF, 16);
    if (chk == nullptr) return false;
    put_u32le(chk + 8, sc->shift);
    chk[12] = verb == kVOr ? 1 : 0;
  }
  const cnv_type t = el(c1)->elem_type;
  bool ok;
  if (oper > kOpMax)
    ok = false;
  else if (oper >= kOpIn)
    ok = in_text(sc, c1, c2, oper, verb);
  else if (t == ET_ALP)
    ok = alpha(sc, c1, c2, oper, verb, tail);
  else if (t == ET_LOG)
    ok = sc_gen_if_comp(sc, oper, static_cast<u16>(op::IF_STR_EQ), verb, el(c1)->elem_len) != nullptr;
  else if (IS_ELEM_DATE(t))
    ok = dates(sc, c1, c2, oper, verb);
  else if (IS_ELEM_NUM(t))
    ok = numbers(sc, c1, c2, oper, verb);
  else
    ok = false;
  if (chk != nullptr) {
    // The target can only be filled in now, when the end of the comparison is known: with CHK_TF
    // at 60 and a comparison from 76 up to 104, it is 104.
    put_u16le(chk + 4, sc->cur.page);
    put_u16le(chk + 6, sc->cur.off);
  }
  return ok;
}

bool cmpl_if_and_or(sc_blk *sc, u8 *stmt) {
  const u16 verb = velt::get_u16le(stmt + dstmt::kVerb);
  const u32 msg = verb_msg(verb);
  sc->msg = msg;
  const u8 *o = stmt + dstmt::kOps;
  u8 c1[velt::celem_rec::kLen];
  u8 c2[velt::celem_rec::kLen];
  sc_alpha_start(c1);
  u8 kind = 0;
  if (!sc_cmpl_ref(sc, o, c1, 1, &kind, 0)) {
    // An ABORT already stands in the code, so the rest of the statement is left out and it counts
    // as compiled.
    if (sc->msg == kMsgUnknownAp) return true;
    return sc_report(sc, sc->msg != 0 ? sc->msg : msg);
  }
  std::memcpy(c2, c1, sizeof c2);
  if (!sc_cmpl_ref(sc, o + fref::kLen, c2, 2, &kind, 0)) {
    if (sc->msg == kMsgUnknownAp) return true;
    return sc_report(sc, sc->msg != 0 ? sc->msg : msg);
  }
  // Restores the statement's message, which a failed comparison then reports unless dates has set
  // its own.
  sc->msg = msg;
  if (bld_if_and_or(sc, c1, c2, o[2 * fref::kLen], verb, 1)) return true;
  return sc_report(sc, sc->msg);
}
