// The common forms of COMPUTE and IF over packed work variables and
// packed fields, one instruction each, shared by their handlers and the
// execution loop, which runs them in place: COMPUTE_OPRND of a work
// variable or a packed field, PD_ADD and PD_SUB of values of at most 15
// digits at equal decimals, PD_EQ of such a value into a work variable or
// a packed field,
// COMP_XPND_VAR_VAR of two work variables at equal decimals and IF_PD of
// two such widened values. Each gives the instruction after its own, or
// null, nothing changed, where the handler's general path (or its error or
// damage) must run.
#pragma once

#include <cstring>

#include "core/base.h"
#include "interp/ii_calc.h"
#include "interp/ii_flow.h"
#include "interp/ii_int.h"
#include "interp/ii_ld.h"
#include "types/pd.h"

namespace velt {

// The operand of a COMPUTE_OPRND as its step takes it: the element its
// operand number names (0 or 1), the kind, the field's length and whether
// it is unsigned.
struct ii_oprnd {
  u8 elem, kind, len, uns;
};

// Whether the step takes the operand of COMPUTE_OPRND at pc: a work
// variable (kind 12) or a packed field (kind 8) into the first or the
// second element; *o its decoded form.
[[gnu::always_inline]] inline bool ii_oprnd_of(const u8 *pc, ii_oprnd *o) {
  const u8 which = pc[7], kind = pc[5], len = pc[6];
  if ((which != 1 && which != 2) || (kind != kCalcVar && (kind != kCalcPd || len == 0))) return false;
  *o = {static_cast<u8>(which - 1), kind, len, static_cast<u8>(ii_signed(pc[4]) ? 0 : 1)};
  return true;
}

// COMPUTE_OPRND at pc of the operand o decoded from it.
[[gnu::always_inline]] inline u8 *ii_compute_oprnd_run(ii_regs *r, u8 *pc, ii_oprnd o) {
  if (r->r[o.elem] == 0) return nullptr;
  u8 *field = ii_reg(r, o.elem);
  ii_calc_elem *e = &r->calc[o.elem];
  if (o.kind == kCalcPd) {
    if (o.len <= 8) {
      // ii_pd_wide of one word.
      const u64 w = pdi::load_be(field, o.len);
      pdi::put_be64(e->value, 0);
      pdi::put_be64(e->value + 8, w == pdi::neg_nibble() ? pdi::pos_nibble() : w);
    } else if (!ii_pd_wide_call(e->value, field, o.len)) {
      return nullptr;
    }
    e->dec = static_cast<i8>(pc[8]);
  } else {
    const u64 zero = 0;
    std::memcpy(e->value, &zero, 8);
    std::memcpy(e->value + 8, field, 8);
    e->dec = static_cast<i8>(ii_var_dec(field));
  }
  e->addr = field;
  e->kind = o.kind;
  e->uns = o.uns;
  e->size = o.len;
  r->calc_depth = 2;
  return pc + 12;
}

// COMPUTE_OPRND at pc: a work variable or a packed field into the element
// its operand number names.
[[gnu::always_inline]] inline u8 *ii_compute_oprnd_step(ii_regs *r, u8 *pc) {
  ii_oprnd o;
  return ii_oprnd_of(pc, &o) ? ii_compute_oprnd_run(r, pc, o) : nullptr;
}

// PD_ADD or PD_SUB at pc: the first element +/- the second where both are
// packed at the same decimals within 15 digits and the result keeps to
// them.
[[gnu::always_inline]] inline u8 *ii_pd_add_sub_step(ii_regs *r, u8 *pc, bool sub) {
  ii_calc_elem *e = r->calc;
  if (r->calc_depth != 2 || e[0].kind == kCalcBin || e[1].kind == kCalcBin || e[0].dec != e[1].dec) return nullptr;
  if (!elem_short(&e[0]) || !elem_short(&e[1])) return nullptr;
  if (!pdi::small_add_sub(e[0].value + 8, 8, e[1].value + 8, 8, sub)) return nullptr;
  return pc + 8;
}

// PD_EQ at pc into a packed field of at most 8 bytes: a result of at most
// 15 digits at the field's decimals, not zero, that its digits (byte 4 of
// the instruction, 0 for as many as the bytes hold) and bytes hold, as it
// stands.
[[gnu::always_inline]] inline u8 *ii_pd_eq_field_step(ii_calc_elem *res, u8 *pc) {
  const u32 digits = pc[4], size = res->size;
  if (res->dec != static_cast<i8>(pc[5]) || size == 0 || size > 8 || !elem_short(res)) return nullptr;
  const u64 w = pdi::be64(res->value + 8);
  if ((w >> 4) == 0) return nullptr;
  // The nibbles from the highest one not zero, the sign's left out.
  const u32 n = 15 - static_cast<u32>(__builtin_clzll(w)) / 4;
  if ((digits != 0 && n > digits) || (size < 8 && (w >> (8 * size)) != 0)) return nullptr;
  (void)pdi::store_be(res->addr, size, w);
  return pc + 8;
}

// PD_EQ at pc: a work variable's result of at most 15 digits and decimals,
// not zero (whose sign the general store makes positive), as it stands; a
// packed field's through ii_pd_eq_field_step.
[[gnu::always_inline]] inline u8 *ii_pd_eq_step(ii_regs *r, u8 *pc) {
  ii_calc_elem *res = r->calc;
  if (r->calc_depth != 2 || r->calc[1].kind == kCalcBin) return nullptr;
  if (res->kind == kCalcPd) return ii_pd_eq_field_step(res, pc);
  if (res->kind != kCalcVar) return nullptr;
  if (!elem_short(res) || res->dec < 0 || res->dec > 15 || (pdi::be64(res->value + 8) >> 4) == 0) return nullptr;
  std::memcpy(res->addr, res->value + 8, 8);
  res->addr[kVarDec] = static_cast<u8>(res->dec);
  return pc + 8;
}

// COMP_XPND_VAR_VAR at pc: two work variables at the same decimals into S1
// and S2 as 16-byte values (negative zero made positive), the registers
// then addressing them at length 16.
[[gnu::always_inline]] inline u8 *ii_xpnd_var_var_step(ii_regs *r, u8 *pc) {
  if (get_u16le(pc + 4) != kVarLen || get_u16le(pc + 6) != kVarLen || r->r[0] == 0 || r->r[1] == 0) return nullptr;
  if (ii_reg(r, 0)[kVarDec] != ii_reg(r, 1)[kVarDec]) return nullptr;
  // Each widened as the handler widens them: the first stored before the
  // second is read.
  const u64 neg = pdi::neg_nibble(), pos = pdi::pos_nibble();
  u8 *s1 = r->s[0], *s2 = r->s[1];
  const auto wide = [&](u8 *to, const u8 *from) {
    const u64 w = pdi::be64(from);
    pdi::put_be64(to, 0);
    pdi::put_be64(to + 8, w == neg ? pos : w);
  };
  wide(s1, ii_reg(r, 0));
  wide(s2, ii_reg(r, 1));
  ii_set_reg(r, 0, s1);
  ii_set_reg(r, 1, s2);
  r->l[0] = r->l[1] = kWideLen;
  return pc + 8;
}

// IF_PD at pc over two 16-byte values in S1 and S2 of at most 15 digits.
[[gnu::always_inline]] inline u8 *ii_if_pd_step(ii_regs *r, u8 *pc) {
  const u8 oper = pc[12];
  const u32 level = get_u32le(pc + 4);
  if (r->l[0] != kWideLen || r->l[1] != kWideLen || oper > 7 || !tf_level_ok(level)) return nullptr;
  const u8 *a = r->s[0], *b = r->s[1];
  if (pdi::be64(a) != 0 || pdi::be64(b) != 0) return nullptr;
  ii_set_reg(r, 0, a);
  ii_set_reg(r, 1, b);
  SET_TF(ii_rel_value(pd_fast_cmp(a + 8, b + 8), oper), level, r);
  return pc + 16;
}

}  // namespace velt
