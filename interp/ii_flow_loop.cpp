// The counted loops: LOOP_CNV brings a bound into the loop's form, BEG LOOP
// sets the variable and decides whether the body runs, END LOOP steps it.
// BEG LOOP expects R1 the variable, R2 the start, R3 the end, R4 the step;
// END LOOP R1 the variable.
//
// Packed loops compare by the cheapest form their decimals allow: whole
// numbers in the 8-byte forms, equal decimals as they stand, otherwise in
// 16-byte temporaries aligned to the most decimals. Binary loops compare in
// 64 bits, so bounds two thousand million apart and a step past the 32-bit
// limit end the loop instead of wrapping.
#include <algorithm>
#include <cstring>

#include "core/com.h"
#include "interp/ii_err.h"
#include "interp/ii_flow.h"
#include "types/pd.h"

using namespace velt;

namespace {

constexpr u8 kTypeBin = 5;
constexpr u32 kPdLen = 8;
constexpr u32 kWideLen = 16;
constexpr u16 kMaxDigits = 15;

// A packed operand: its packed bytes and decimals (the byte after them).
struct pv {
  u8 *p;
  u32 len;
  i8 dec;
};
pv operand(ii_regs *r, int i) {
  u8 *p = ii_reg(r, i);
  const u32 n = r->l[i];
  return pv{p, n - 1, static_cast<i8>(p[n - 1])};
}

// p at from decimals into a 16-byte temporary at d >= from decimals.
bool widen(u8 *t, const u8 *p, u32 len, i8 from, i32 d) {
  return pd_set(t, kWideLen, p, len) && (d == from || pd_shft(t, kWideLen, d - from));
}

// The comparison of the variable with the end value, -2 when they cannot
// be aligned.
int compare_pd(const pv &v, const u8 *area) {
  const u8 *end = area + loop_pd::kEnd;
  const i8 end_dec = static_cast<i8>(end[kPdLen]);
  if (area[loop_pd::kFast] != 0 && v.len == kPdLen) return pd_fast_cmp(v.p, end);
  if (v.dec == end_dec) return pd_cmp(v.p, v.len, end, kPdLen);
  const i32 d = std::max<i32>(v.dec, end_dec);
  u8 a[kWideLen], b[kWideLen];
  if (!widen(a, v.p, v.len, v.dec, d) || !widen(b, end, kPdLen, end_dec, d)) return -2;
  return pd_cmp(a, kWideLen, b, kWideLen);
}

void set_back(u8 *area, u32 at, const u8 *pc) { put_u32le(area + at, pc == nullptr ? 0 : to_off(pc)); }

int sign64(i64 v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

}  // namespace

void inst_loop_cnv(ii_call *c, ii_regs *r) {
  const u8 n = r->pc[4];
  const int i = n >= 1 && n <= 3 ? n - 1 : 3;
  u8 *src = ii_reg(r, i);
  u8 *s = r->s[i];
  u8 tmp[kWideLen];
  if (r->pc[5] == kTypeBin) {
    // A packed work variable, cut to a whole number.
    const u32 len = r->l[i] >= 2 ? r->l[i] - 1u : 0u;
    const i8 dec = len != 0 ? static_cast<i8>(src[len]) : 0;
    bool ok = len != 0 && pd_set(tmp, kWideLen, src, len) && (dec <= 0 || pd_shftn(tmp, kWideLen, -dec)) &&
              (dec >= 0 || pd_shft(tmp, kWideLen, -dec));
    const i32 v = ok ? pd_cvb(tmp, kWideLen, &ok) : 0;
    if (!ok) {
      err_handler(r, c, kErrOverflow);
      return;
    }
    std::memset(s, 0, 9);
    put_u32le(s, static_cast<u32>(v));
  } else {
    // A 32-bit binary, as a whole packed number.
    const i32 v = static_cast<i32>(get_u32le(src));
    pd_cvp(s, kPdLen, v);
    s[kPdLen] = 0;
  }
  ii_set_reg(r, i, s);
  r->l[i] = 9;
  PC_ADJUST(8, r);
}

// ---- Packed loops ----

void rloc_beg_loop_pd(ii_call *c, ii_regs *r) { ii_rloc(c, r, {4}, 8); }
void inst_beg_loop_pd(ii_call *c, ii_regs *r) {
  u8 *area = ii_area(r, 8);
  const pv var = operand(r, 0), start = operand(r, 1), end = operand(r, 2), step = operand(r, 3);
  u8 e[kPdLen], st[kPdLen];
  if (!pd_set(e, kPdLen, end.p, end.len) || !pd_set(st, kPdLen, step.p, step.len) ||
      !pd_set(var.p, var.len, start.p, start.len)) {
    err_handler(r, c, kErrOverflow);
    return;
  }
  var.p[var.len] = static_cast<u8>(start.dec);
  std::memcpy(area + loop_pd::kEnd, e, kPdLen);
  area[loop_pd::kEnd + kPdLen] = static_cast<u8>(end.dec);
  std::memcpy(area + loop_pd::kStep, st, kPdLen);
  area[loop_pd::kStep + kPdLen] = static_cast<u8>(step.dec);
  area[loop_pd::kFast] = end.dec == 0 && step.dec == 0 && start.dec == 0 ? 1 : 0;
  const i8 expect = (st[kPdLen - 1] & 0x0F) != (com->pd_m1[kPdLen - 1] & 0x0F) ? 1 : -1;
  area[loop_pd::kExpect] = static_cast<u8>(expect);
  const int cmp = compare_pd(operand(r, 0), area);
  if (cmp == -2) {
    err_handler(r, c, kErrOverflow);
    return;
  }
  if (cmp != expect) {
    PC_ADJUST(12, r);
    set_back(area, loop_pd::kBack, r->pc);
    return;
  }
  set_back(area, loop_pd::kBack, nullptr);
  r->pc = ii_ptr(r, 4);
}

void rloc_end_loop_pd(ii_call *c, ii_regs *r) { ii_rloc(c, r, {}, 4); }
void inst_end_loop_pd(ii_call *c, ii_regs *r) {
  if (ii_end_loop_pd_fast(r)) return;
  u8 *area = ii_area(r, 4);
  const u32 back = get_u32le(area + loop_pd::kBack);
  if (back == 0) {
    err_handler(r, c, kErrLoopIdle);
    return;
  }
  const pv var = operand(r, 0);
  const u8 *step = area + loop_pd::kStep;
  const u8 *end = area + loop_pd::kEnd;
  const i8 step_dec = static_cast<i8>(step[kPdLen]), end_dec = static_cast<i8>(end[kPdLen]);
  const i8 expect = static_cast<i8>(area[loop_pd::kExpect]);
  const bool fast = area[loop_pd::kFast] != 0 && var.dec == 0 && var.len == kPdLen;
  if (fast || (var.dec == step_dec && var.dec == end_dec)) {
    // The step in place; a sum past the variable's digits leaves it as it
    // was.
    u8 before[kWideLen];
    if (fast)
      std::memcpy(before, var.p, kPdLen);
    else
      std::memcpy(before, var.p, var.len);
    const bool ok = fast ? pd_fast_add(var.p, step) : pd_add(var.p, var.len, step, kPdLen);
    const auto restore = [&] {
      if (fast)
        std::memcpy(var.p, before, kPdLen);
      else
        std::memcpy(var.p, before, var.len);
    };
    if (!ok) {
      restore();
      err_handler(r, c, kErrOverflow);
      return;
    }
    const int cmp = fast ? pd_fast_cmp(var.p, end) : pd_cmp(var.p, var.len, end, kPdLen);
    if (cmp != expect) {
      r->pc = static_cast<u8 *>(from_off_nn(back));
      return;
    }
    restore();
    set_back(area, loop_pd::kBack, nullptr);
    PC_ADJUST(8, r);
    return;
  }
  // Mixed decimals: the sum in 16 bytes at the most decimals.
  const i32 d = std::max<i32>({var.dec, step_dec, end_dec});
  u8 sum[kWideLen], inc[kWideLen], lim[kWideLen];
  if (!widen(sum, var.p, var.len, var.dec, d) || !widen(inc, step, kPdLen, step_dec, d) ||
      !widen(lim, end, kPdLen, end_dec, d) || !pd_add(sum, kWideLen, inc, kWideLen)) {
    err_handler(r, c, kErrOverflow);
    return;
  }
  if (pd_cmp(sum, kWideLen, lim, kWideLen) == expect) {
    set_back(area, loop_pd::kBack, nullptr);
    PC_ADJUST(8, r);
    return;
  }
  // More than 15 digits: decimals give way, as far as there are any.
  i32 dec = d;
  const u16 digits = pd_sig_digits(sum, kWideLen);
  if (digits > kMaxDigits) {
    const i32 drop = digits - kMaxDigits;
    if (drop > dec || !pd_shftn(sum, kWideLen, -drop)) {
      err_handler(r, c, kErrOverflow);
      return;
    }
    dec -= drop;
  }
  if (!pd_set(var.p, var.len, sum, kWideLen)) {
    err_handler(r, c, kErrOverflow);
    return;
  }
  var.p[var.len] = static_cast<u8>(static_cast<i8>(dec));
  r->pc = static_cast<u8 *>(from_off_nn(back));
}

// ---- Binary loops ----

void rloc_beg_loop_bin(ii_call *c, ii_regs *r) { ii_rloc(c, r, {4}, 8); }
void inst_beg_loop_bin(ii_call *, ii_regs *r) {
  u8 *area = ii_area(r, 8);
  const i32 start = static_cast<i32>(get_u32le(ii_reg(r, 1)));
  const i32 end = static_cast<i32>(get_u32le(ii_reg(r, 2)));
  const i32 step = static_cast<i32>(get_u32le(ii_reg(r, 3)));
  put_u32le(ii_reg(r, 0), static_cast<u32>(start));
  put_u32le(area + loop_bin::kEnd, static_cast<u32>(end));
  put_u32le(area + loop_bin::kStep, static_cast<u32>(step));
  const i32 expect = step >= 0 ? 1 : -1;
  put_u32le(area + loop_bin::kExpect, static_cast<u32>(expect));
  if (sign64(static_cast<i64>(start) - end) != expect) {
    PC_ADJUST(12, r);
    set_back(area, loop_bin::kBack, r->pc);
    return;
  }
  set_back(area, loop_bin::kBack, nullptr);
  r->pc = ii_ptr(r, 4);
}

void rloc_end_loop_bin(ii_call *c, ii_regs *r) { ii_rloc(c, r, {}, 4); }
void inst_end_loop_bin(ii_call *c, ii_regs *r) {
  u8 *area = ii_area(r, 4);
  if (get_u32le(area + loop_bin::kBack) == 0) {
    err_handler(r, c, kErrLoopIdle);
    return;
  }
  ii_end_loop_bin_turn(r, area);
}
