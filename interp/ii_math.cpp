// COMPUTE and TOTAL: a field and one operand in the first two elements of
// the calculation stack, one operation, one store back into the field; and
// the arithmetic module's start-up.
//
// Invariants:
//   1. Every operand is read by its own sign and decimals, and the result
//      is exact in the field's decimals (rounded where digits drop).
//   2. A store writes the field only when its size, digits and sign hold the
//      value; anything else is 300540 with the field unchanged.
//   3. A hash total wraps at the field's digit count and raises nothing.
#include <cstdlib>
#include <cstring>

#include "interp/ii_calc.h"
#include "interp/ii_err.h"
#include "interp/ii_flow.h"
#include "interp/ii_ld.h"
#include "interp/ii_pd_step.h"
#include "types/pd.h"

using namespace velt;

namespace {

constexpr u32 kMaxSrcDigits = 31;

void overflow(ii_call *c, ii_regs *r) { err_handler(r, c, kErrOverflow); }

// The two elements COMPUTE_OPRND loaded.
ii_calc_elem *pair(ii_call *c, ii_regs *r) {
  if (r->calc_depth != 2) ii_damage(c, r, "COMPUTE without its two operands");
  return r->calc;
}

// Both elements packed, else the module is damaged.
ii_calc_elem *pd_pair(ii_call *c, ii_regs *r) {
  ii_calc_elem *e = pair(c, r);
  if (e[0].kind == kCalcBin || e[1].kind == kCalcBin) ii_damage(c, r, "packed operation on a binary operand");
  return e;
}

// A packed value of at most 18 digits as an integer.
bool pd_to_i64(const u8 *p, i64 *out) {
  if (pd_sig_digits(p, kCalcPdLen) > 18) return false;
  i64 v = 0;
  for (u32 nib = 0; nib < 2 * kCalcPdLen - 1; ++nib) {
    const u8 b = p[nib / 2];
    v = v * 10 + (nib % 2 == 0 ? b >> 4 : b & 0x0F);
  }
  *out = (p[kCalcPdLen - 1] & 0x0F) == velt::pdi::neg_nibble() ? -v : v;
  return true;
}

// Clears the digits of the 31 above the count.
void keep_digits(u8 *p, u32 count) {
  for (u32 k = count; k < 2 * kCalcPdLen - 1; ++k) {
    const u32 nib = 2 * kCalcPdLen - 2 - k;
    p[nib / 2] &= nib % 2 == 0 ? 0x0F : 0xF0;
  }
}

void add_sub(ii_call *c, ii_regs *r, bool sub) {
  if (u8 *next = ii_pd_add_sub_step(r, r->pc, sub)) {
    r->pc = next;
    return;
  }
  ii_calc_elem *e = pd_pair(c, r);
  // At equal decimals the packed words are as quick as the integers.
  if (e[0].dec != e[1].dec && elem_num_add_sub(&e[0], &e[1], sub)) return PC_ADJUST(6, r);
  if (!elem_align(&e[0], &e[1])) return overflow(c, r);
  if (!elem_add_sub(&e[0], &e[1], sub)) return overflow(c, r);
  PC_ADJUST(6, r);
}

void hash(ii_call *c, ii_regs *r, bool sub) {
  ii_calc_elem *e = pd_pair(c, r);
  if (!elem_align(&e[0], &e[1])) return overflow(c, r);
  // Overflow is the point of a hash total: the low digits stay.
  if (sub)
    (void)pd_sub(e[0].value, kCalcPdLen, e[1].value, kCalcPdLen);
  else
    (void)pd_add(e[0].value, kCalcPdLen, e[1].value, kCalcPdLen);
  keep_digits(e[0].value, ii_u8(r, 4));
  PC_ADJUST(6, r);
}

}  // namespace

void ii_math_init() {
  ii_old_pd_mul = std::getenv("VELT_OLD_PD_MUL") != nullptr;
  ii_no_neg_int = std::getenv("VELT_NO_NEG_INT") != nullptr;
}

void inst_compute_oprnd(ii_call *c, ii_regs *r) {
  if (u8 *next = ii_compute_oprnd_step(r, r->pc)) {
    r->pc = next;
    return;
  }
  const u8 which = ii_u8(r, 7);
  const u8 kind = ii_u8(r, 5);
  const u8 len = ii_u8(r, 6);
  if (which != 1 && which != 2) ii_damage(c, r, "COMPUTE operand number");
  const bool is_signed = ii_signed(ii_u8(r, 4));
  ii_calc_elem *e = &r->calc[which - 1];
  u8 *field = ii_reg(r, which - 1);
  e->addr = field;
  e->kind = kind;
  e->dec = static_cast<i8>(ii_u8(r, 8));
  e->uns = is_signed ? 0 : 1;
  e->size = len;
  switch (kind) {
    case kCalcBin: {
      i64 v;
      if (len == 1)
        v = is_signed ? static_cast<i8>(field[0]) : field[0];
      else if (len == 2)
        v = is_signed ? static_cast<i16>(get_u16le(field)) : get_u16le(field);
      else if (len == 4)
        v = is_signed ? static_cast<i32>(get_u32le(field)) : get_u32le(field);
      else
        ii_damage(c, r, "binary operand length");
      set_elem_bin(e, v);
      if (which == 1) {
        ii_set_reg(r, 2, r->s[0]);
        r->s[0][0] = is_signed ? '1' : '0';
      }
      break;
    }
    case kCalcPd:
      if (len == 0) ii_damage(c, r, "packed operand length");
      if (!ii_pd_wide(e->value, field, len)) return overflow(c, r);
      break;
    case kCalcVar:
      elem_load_var(e, field);
      e->dec = static_cast<i8>(ii_var_dec(field));
      break;
    default:
      ii_damage(c, r, "COMPUTE operand kind");
  }
  r->calc_depth = 2;
  PC_ADJUST(10, r);
}

void inst_cnv_src(ii_call *c, ii_regs *r) {
  const u8 *text = ii_reg(r, 1);
  const u8 len = ii_u8(r, 4);
  // The significant digits; leading non-digits count as zeros.
  u8 digits[kMaxSrcDigits];
  u32 n = 0;
  bool seen = false;
  for (u32 i = 0; i < len; ++i) {
    const u8 ch = text[i];
    const bool digit = ch >= '0' && ch <= '9';
    if (!digit && seen) break;
    if (digit) seen = true;
    if (!digit || (n == 0 && ch == '0')) continue;
    if (n == kMaxSrcDigits) return overflow(c, r);
    digits[n++] = static_cast<u8>(ch - '0');
  }
  u8 *out = r->s[1];
  std::memset(out, 0, kCalcPdLen);
  out[kCalcPdLen - 1] = velt::pdi::pos_nibble();
  for (u32 k = 0; k < n; ++k) {
    const u32 nib = 2 * kCalcPdLen - 2 - k;
    const u8 d = digits[n - 1 - k];
    out[nib / 2] |= nib % 2 == 0 ? static_cast<u8>(d << 4) : d;
  }
  ii_set_reg(r, 1, out);
  PC_ADJUST(6, r);
}

void inst_bin_math(ii_call *c, ii_regs *r) {
  ii_calc_elem *e = pair(c, r);
  if (e[0].kind != kCalcBin || e[1].kind != kCalcBin) ii_damage(c, r, "BIN_MATH on a packed operand");
  i64 v = elem_bin(&e[0]);
  if (!bin_math(&v, elem_bin(&e[1]), ii_u8(r, 4), e[1].dec, e[0].dec)) return overflow(c, r);
  set_elem_bin(&e[0], v);
  PC_ADJUST(6, r);
}

void inst_pd_add(ii_call *c, ii_regs *r) { add_sub(c, r, false); }
void inst_pd_sub(ii_call *c, ii_regs *r) { add_sub(c, r, true); }
void inst_pd_hash_add(ii_call *c, ii_regs *r) { hash(c, r, false); }
void inst_pd_hash_sub(ii_call *c, ii_regs *r) { hash(c, r, true); }

u8 *velt::ii_pd_mul_div_step(ii_regs *r, u8 *pc, bool div) {
  ii_calc_elem *e = r->calc;
  if (r->calc_depth != 2 || e[0].kind == kCalcBin || e[1].kind == kCalcBin) return nullptr;
  return (div ? elem_num_div(&e[0], &e[1]) : elem_num_mul(&e[0], &e[1])) ? pc + 8 : nullptr;
}

u8 *velt::ii_pd_eq_num_step(ii_regs *r, u8 *pc) {
  ii_calc_elem *res = &r->calc[0];
  if (r->calc_depth != 2 || res->kind == kCalcBin || r->calc[1].kind == kCalcBin) return nullptr;
  const bool ok = res->kind == kCalcPd ? elem_num_store_pd(res, res->addr, res->size, pc[4], static_cast<i8>(pc[5]))
                                       : elem_num_store_var(res);
  return ok ? pc + 8 : nullptr;
}

void inst_pd_mul(ii_call *c, ii_regs *r) {
  if (u8 *next = ii_pd_mul_div_step(r, r->pc, false)) {
    r->pc = next;
    return;
  }
  ii_calc_elem *e = pd_pair(c, r);
  if (!elem_num_mul(&e[0], &e[1]) && !common_pd_mul(&e[0], &e[1])) return overflow(c, r);
  PC_ADJUST(6, r);
}

void inst_pd_div(ii_call *c, ii_regs *r) {
  constexpr double kLimit = 1e17;
  if (u8 *next = ii_pd_mul_div_step(r, r->pc, true)) {
    r->pc = next;
    return;
  }
  ii_calc_elem *e = pd_pair(c, r);
  const double divisor = OPRND_TO_FLOAT(&e[1]);
  if (divisor == 0.0) return overflow(c, r);
  const double q = OPRND_TO_FLOAT(&e[0]) / divisor;
  if (!(q < kLimit && q > -kLimit) || !FLOAT_TO_OPRND(q, &e[0])) return overflow(c, r);
  PC_ADJUST(6, r);
}

void inst_bin_eq(ii_call *c, ii_regs *r) {
  ii_calc_elem *e = pair(c, r);
  if (e[0].kind != kCalcBin) ii_damage(c, r, "BIN_EQ of a packed result");
  if (!bin_store(e[0].addr, e[0].size, e[0].uns == 0, elem_bin(&e[0]))) return overflow(c, r);
  PC_ADJUST(6, r);
}

void inst_pd_eq(ii_call *c, ii_regs *r) {
  if (u8 *next = ii_pd_eq_step(r, r->pc)) {
    r->pc = next;
    return;
  }
  ii_calc_elem *res = &pd_pair(c, r)[0];
  bool ok;
  if (res->kind == kCalcPd) {
    // Byte 4: the field's digits, which an even count keeps below its bytes.
    const u32 digits = ii_u8(r, 4);
    const int dec = static_cast<i8>(ii_u8(r, 5));
    ok = elem_num_store_pd(res, res->addr, res->size, digits, dec) ||
         elem_store_pd(res, res->addr, res->size, digits, dec);
  } else {
    ok = elem_num_store_var(res) || elem_store_var(res);
  }
  if (!ok) return overflow(c, r);
  PC_ADJUST(6, r);
}

void inst_bin_pd_eq(ii_call *c, ii_regs *r) {
  ii_calc_elem *e = pair(c, r);
  ii_calc_elem *res = &e[0];
  if (res->kind == kCalcBin) ii_damage(c, r, "BIN_PD_EQ of a binary result");
  i64 v;
  if (!elem_shift(res, static_cast<i8>(ii_u8(r, 5)) - res->dec) || !pd_to_i64(res->value, &v) ||
      !bin_store(res->addr, res->size, res->uns == 0, v))
    return overflow(c, r);
  PC_ADJUST(6, r);
}
