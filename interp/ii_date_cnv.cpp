// The conversions SET and SET TOT make between dates and the other forms:
// a date as universal text, as a number and as a logical, and a number, a
// logical, universal text or another date's components into a date field.
#include <algorithm>
#include <cstring>

#include "core/com.h"
#include "core/mark.h"
#include "interp/ii_date_int.h"
#include "interp/ii_err.h"
#include "interp/ii_flow.h"
#include "interp/ii_ld.h"
#include "types/pd.h"

using namespace velt;
using namespace velt::idate;

namespace {

constexpr const char *kModule = "II";
constexpr u16 kUnivLen = 16;  // universal text: two digits a component, century to hundredths

// The one-block conversions: +4 u16 size, +8 the block, +40 the mask.
constexpr layout kOne{4, {8}, 40};

// 10^n for n 0 to 18.
i64 ten(int n) {
  i64 v = 1;
  while (n-- > 0) v *= 10;
  return v;
}

}  // namespace

// ---- Date to universal text: +8 the source's block (R2) ----

void rloc_date_to_alp(ii_call *c, ii_regs *r) { rloc_blocks(c, r, kOne); }

void inst_date_to_alp(ii_call *c, ii_regs *r) {
  date_blk b = block(r, 8, ii_reg(r, 1));
  if (!cv_ntos_date(&b)) return fail(c, r);
  clear_parts(&b);
  date_blk t = b;
  UNIVERSAL_DATE(&t, r->s[1], sizeof r->s[1]);
  t.hi = 8;
  t.lo = 1;
  if (!cv_ston_date(&t)) return fail(c, r);
  ii_set_reg(r, 1, r->s[1]);
  next(r, 4);
}

// ---- Date to a number: +8 the source's block (R2); the 16-byte packed
// number into S1, the components from the field's highest to its lowest
// as two digits each (century to day gives CCYYMMDD). An unknown date
// gives -1. ----

void rloc_date_to_pd(ii_call *c, ii_regs *r) { rloc_blocks(c, r, kOne); }

void inst_date_to_pd(ii_call *c, ii_regs *r) {
  date_blk b = block(r, 8, ii_reg(r, 1));
  if (!cv_ntos_date(&b)) return fail(c, r);
  i64 v = -1;
  if (!is_null(b)) {
    v = 0;
    for (int n = 8; n >= 1; --n) v = v * 100 + (n > b.hi ? 0 : std::clamp<int>(b.ud[8 - n], 0, 99));
    v /= ten(2 * (b.lo - 1));
  }
  pd_put(r->s[0], 16, v);
  ii_set_reg(r, 1, r->s[0]);
  next(r, 4);
}

// ---- Date to logical: +8 the source's block (R2); the target (R1)
// becomes a blank for an unknown date, "0" for the empty date, "1" for any
// other ----

void rloc_date_to_log(ii_call *c, ii_regs *r) { rloc_blocks(c, r, kOne); }

void inst_date_to_log(ii_call *c, ii_regs *r) {
  date_blk b = block(r, 8, ii_reg(r, 1));
  if (!cv_ntos_date(&b)) return fail(c, r);
  *ii_reg(r, 0) = is_null(b) ? ' ' : is_empty(b) ? '0' : '1';
  next(r, 4);
}

// ---- Logical to date: +8 the target's block (R1), the logical at R2 ----

void rloc_log_to_date(ii_call *c, ii_regs *r) { rloc_blocks(c, r, kOne); }

void inst_log_to_date(ii_call *c, ii_regs *r) {
  date_blk b = block(r, 8, ii_reg(r, 0));
  const u8 v = *ii_reg(r, 1);
  std::memset(b.ud, v == ' ' ? 0xFF : v == '0' ? 0 : 1, sizeof b.ud);
  clear_parts(&b);
  if (!cv_ston_date(&b)) return fail(c, r);
  next(r, 4);
}

// ---- Number to date: +6 number kind (5, 8, 12), +7 signed, +8 its
// length, +12 the target's block (R1), +44 its mask; the number at R2.
// A negative number gives the unknown date; the number's last two digits
// are the target's lowest component, the two before it the next. ----

void rloc_num_to_date(ii_call *c, ii_regs *r) { rloc_blocks(c, r, {4, {12}, 44}); }

void inst_num_to_date(ii_call *c, ii_regs *r) {
  const u8 *p = ii_reg(r, 1);
  const u8 kind = ii_u8(r, 6), len = ii_u8(r, 8);
  const bool is_signed = ii_signed(ii_u8(r, 7));
  date_blk b = block(r, 12, ii_reg(r, 0));
  bool null = false;
  i64 n = 0;
  switch (kind) {
    case 5:
      if (len == 1)
        n = is_signed ? static_cast<i8>(p[0]) : p[0];
      else if (len == 2)
        n = is_signed ? static_cast<i16>(get_u16le(p)) : get_u16le(p);
      else if (len == 4)
        n = is_signed ? static_cast<i64>(static_cast<i32>(get_u32le(p))) : get_u32le(p);
      else {
        sys_err(kModule, __LINE__, "inst_num_to_date() - bad num len");
        return fail(c, r);
      }
      null = n < 0;
      break;
    case 8:
      null = len >= 1 && pd_is_negative(p, len);
      if (!null && !pd_value(p, len, 0, false, &n)) return fail(c, r);
      break;
    case 12: {
      null = pd_is_negative(p, kVarLen);
      u8 wide[kWideLen];
      i32 var_dec = 0;
      if (!null && !(ii_var_wide(p, wide, &var_dec) && pd_value(wide, kWideLen, var_dec, false, &n))) return fail(c, r);
      break;
    }
    default:
      sys_err(kModule, __LINE__, "inst_num_to_date() - bad num type");
      return fail(c, r);
  }
  if (null) {
    std::memset(b.ud, 0xFF, sizeof b.ud);
  } else {
    // The number's digits from the lowest component up; more digits than
    // the components from the century down hold is no date.
    const int below = 2 * (b.lo - 1);
    if (n >= ten(16 - below)) return fail(c, r);
    n *= ten(below);
    for (int k = 1; k <= 8; ++k, n /= 100) b.ud[8 - k] = static_cast<i8>(n % 100);
    if (!is_empty(b)) limit_parts(&b);
  }
  if (!cv_ston_date(&b)) return fail(c, r);
  next(r, 4);
}

// ---- Universal text to date: +6 u16 the source's length (R2), +8 the
// target's block (R1), +40 its mask ----

void rloc_alp_to_date(ii_call *c, ii_regs *r) { rloc_blocks(c, r, kOne); }

void inst_alp_to_date(ii_call *c, ii_regs *r) {
  // Universal text may end after its last component (20240605 for a date
  // without time): the components it does not reach are absent, as "--"
  // marks them. A text that ends inside a component still fails.
  u8 *text = ii_reg(r, 1);
  u16 len = ii_u16(r, 6);
  char whole[kUnivLen];
  if (const u32 used = ut_buflen(reinterpret_cast<const char *>(text), len); used > 0 && used < kUnivLen) {
    std::memset(whole, '-', sizeof whole);
    std::memcpy(whole, text, used);
    text = reinterpret_cast<u8 *>(whole);
    len = kUnivLen;
  }
  date_blk f{};
  UNIVERSAL_DATE(&f, text, len);
  f.hi = 8;
  f.lo = 1;
  if (!cv_ntos_date(&f)) return fail(c, r);
  supply_century(&f);
  limit_parts(&f);
  date_blk b = block(r, 8, ii_reg(r, 0));
  std::memcpy(b.ud, f.ud, sizeof b.ud);
  if (!cv_ston_date(&b)) return fail(c, r);
  next(r, 4);
}

// ---- Date to date: +8 the target's block (R1), +40 the source's (R2),
// +72 the source's mask then the target's. The target takes the source's
// components the two fields share and keeps its others. ----

void rloc_date_to_date(ii_call *c, ii_regs *r) { rloc_blocks(c, r, {4, {40, 8}, 72}); }

void inst_date_to_date(ii_call *c, ii_regs *r) {
  date_blk t = block(r, 8, ii_reg(r, 0));
  date_blk s = block(r, 40, ii_reg(r, 1));
  if (!cv_ntos_date(&t) || !cv_ntos_date(&s)) return fail(c, r);
  if (is_null(s)) {
    std::memset(t.ud, 0xFF, sizeof t.ud);
  } else {
    if (is_null(t)) {
      // An unknown target starts from 1 January of this year.
      i8 now[8];
      if (!clock_now(now)) return fail(c, r);
      const i8 start[8] = {now[0], now[1], 1, 1, 0, 0, 0, 0};
      std::memcpy(t.ud, start, sizeof t.ud);
    }
    supply_century(&s);
    const u8 hi = std::min(t.hi, s.hi), lo = std::max(t.lo, s.lo);
    for (int n = lo; n <= hi; ++n) t.ud[8 - n] = s.ud[8 - n];
    limit_parts(&t);
  }
  if (!cv_ston_date(&t)) return fail(c, r);
  next(r, 4);
}
