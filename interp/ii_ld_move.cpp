// Moves between fields of the same or closely related storage forms (R1 the
// target, R2 the source), the null test of a SET, and ABORT.
//
// Invariant: a move that raises an error leaves its target as it was; every
// value is built in a scratch area or a temporary and stored last.
#include <cstring>

#include "core/com.h"
#include "core/mark.h"
#include "interp/ii_err.h"
#include "interp/ii_flow.h"
#include "interp/ii_ld.h"
#include "interp/ii_text.h"
#include "types/pd.h"

using namespace velt;

namespace {

constexpr const char *kModule = "II";
// The packed constants of the common area: 8 bytes each.
constexpr u32 kCnstLen = 8;
// At most 15 digits fit a work variable.
constexpr u32 kVarDigits = 15;
constexpr u8 kTrue = '1';

u8 *target(const ii_regs *r) { return ii_reg(r, 0); }
u8 *source(const ii_regs *r) { return ii_reg(r, 1); }

// Parses display digits into the 16-byte wide: false when the text does not
// read; *dec the decimals found.
bool parse(const u8 *text, u16 len, u8 *wide, i32 *dec) {
  pd_desc d{wide, static_cast<u8>(kWideLen), 0, 0};
  if (!pd_cva(reinterpret_cast<const char *>(text), len, '.', &d)) return false;
  *dec = d.dec;
  return true;
}

// Cuts the wide to 15 digits by dropping decimals (rounding half up): false
// when more digits than decimals would have to go.
bool cut_to_var(u8 *wide, i32 *dec) {
  u32 digits = 0;
  SIG_DIGITS(wide, kWideLen, digits);
  if (digits <= kVarDigits) return true;
  const i32 excess = static_cast<i32>(digits - kVarDigits);
  if (excess > *dec) return false;
  pd_shft(wide, kWideLen, -excess);
  *dec -= excess;
  return true;
}

// Stores the wide into a work variable with its decimals: false, the
// variable unchanged, when it does not fit 8 bytes.
bool store_var(u8 *var, const u8 *wide, u32 wide_len, i32 dec) {
  if (!pd_set(var, kVarLen, wide, wide_len)) return false;
  var[kVarDec] = static_cast<u8>(static_cast<i8>(dec));
  return true;
}

bool is_true(const ii_regs *r) { return source(r)[0] == kTrue; }

}  // namespace

// ---- Characters ----

void inst_move_char(ii_call *, ii_regs *r) {
  ii_move_bytes(target(r), source(r), ii_u16(r, 4));
  PC_ADJUST(6, r);
}

void inst_move_char_pad(ii_call *, ii_regs *r) {
  const u16 len = ii_u16(r, 4);
  ii_move_bytes(target(r), source(r), len);
  ii_blank_fill(target(r) + len, ii_u16(r, 6));
  PC_ADJUST(8, r);
}

// ---- Packed ----

void inst_move_pd(ii_call *c, ii_regs *r) {
  if (!ii_pd_store(target(r), ii_u8(r, 6), ii_u8(r, 7), source(r), ii_u16(r, 4))) {
    err_handler(r, c, kErrOverflow);
    return;
  }
  PC_ADJUST(8, r);
}

void inst_move_pd_shft(ii_call *c, ii_regs *r) {
  const u32 src_len = ii_u32(r, 4), dst_len = ii_u8(r, 8), digits = ii_u8(r, 9);
  const i32 shift = ii_i32(r, 12);
  bool ok = false;
  if (shift == 0) {
    ok = ii_pd_store(target(r), dst_len, digits, source(r), src_len);
  } else {
    u8 *s2 = r->s[1];
    ok = ii_pd_wide(s2, source(r), src_len) && pd_shft(s2, kWideLen, shift) &&
         ii_pd_store(target(r), dst_len, digits, s2, kWideLen);
  }
  if (!ok) {
    err_handler(r, c, kErrOverflow);
    return;
  }
  PC_ADJUST(16, r);
}

void inst_move_fix_var(ii_call *c, ii_regs *r) {
  u8 *s2 = r->s[1];
  const i32 shift = static_cast<i32>(ii_u16(r, 6)) - ii_var_dec(source(r));
  const bool ok = ii_pd_wide(s2, source(r), kVarLen) && (shift == 0 || pd_shft(s2, kWideLen, shift)) &&
                  ii_pd_store(target(r), ii_u8(r, 4), ii_u8(r, 5), s2, kWideLen);
  if (!ok) {
    err_handler(r, c, kErrOverflow);
    return;
  }
  PC_ADJUST(8, r);
}

void inst_move_var_fix(ii_call *c, ii_regs *r) {
  const u8 *src = source(r);
  u32 src_len = ii_u8(r, 5);
  i32 dec = ii_u8(r, 4);
  u8 *s2 = r->s[1];
  bool ok = true;
  if (src_len > kVarLen) {
    ok = ii_pd_wide(s2, src, src_len) && cut_to_var(s2, &dec);
    src = s2;
    src_len = kWideLen;
  }
  if (!ok || !store_var(target(r), src, src_len, dec)) {
    err_handler(r, c, kErrOverflow);
    return;
  }
  PC_ADJUST(6, r);
}

void inst_move_var_char(ii_call *c, ii_regs *r) {
  u8 wide[kWideLen];
  i32 dec = 0;
  if (!parse(source(r), ii_u16(r, 4), wide, &dec) || !cut_to_var(wide, &dec) ||
      !store_var(target(r), wide, kWideLen, dec)) {
    err_handler(r, c, kErrOverflow);
    return;
  }
  PC_ADJUST(6, r);
}

void inst_move_pd_char(ii_call *c, ii_regs *r) {
  int n = ii_u16(r, 8) - 1;
  if (n < 0 || n > 3) {
    sys_err(kModule, __LINE__, "MOVE_PD_CHAR: Bad reg_no");
    n = 0;
  }
  u8 wide[kWideLen];
  i32 dec = 0;
  const i32 want = ii_u8(r, 4);
  if (!parse(source(r), ii_u16(r, 6), wide, &dec) || (want != dec && !pd_shft(wide, kWideLen, want - dec))) {
    err_handler(r, c, kErrOverflow);
    return;
  }
  std::memcpy(r->s[n], wide, kWideLen);
  PC_ADJUST(10, r);
}

// ---- Logic ----

void inst_move_log(ii_call *, ii_regs *r) {
  target(r)[0] = source(r)[0];
  PC_ADJUST(4, r);
}

void inst_move_bin_log(ii_call *c, ii_regs *r) {
  const u8 digits = ii_u8(r, 4), dec = ii_u8(r, 5);
  u32 v = 0;
  if (is_true(r) && digits >= 1) {
    // 10^dec needs dec + 1 digits: past the table it cannot be held.
    if (dec >= std::size(com->pow10)) {
      err_handler(r, c, kErrOverflow);
      return;
    }
    v = com->pow10[dec];
  }
  put_u32le(r->s[1], v);
  PC_ADJUST(6, r);
}

void inst_move_fix_log(ii_call *c, ii_regs *r) {
  const u32 len = ii_u32(r, 4), digits = ii_u32(r, 8), dec = ii_u32(r, 12);
  u8 *s2 = r->s[1];
  const bool one = is_true(r) && digits >= 1;
  const bool ok = pd_set(s2, kWideLen, one ? com->pd_1 : com->pd_0, kCnstLen) &&
                  (!one || dec == 0 || (dec < kWideLen * 2 && pd_shft(s2, kWideLen, static_cast<int>(dec)))) &&
                  pd_set(target(r), len, s2, kWideLen);
  if (!ok) {
    err_handler(r, c, kErrOverflow);
    return;
  }
  PC_ADJUST(16, r);
}

void inst_move_var_log(ii_call *, ii_regs *r) {
  store_var(target(r), is_true(r) ? com->pd_1 : com->pd_0, kCnstLen, 0);
  PC_ADJUST(4, r);
}

// ---- The null test ----

void rloc_set_if_null(ii_call *c, ii_regs *r) {
  if (!NULL_RLOC(c->pcb, r->pc + 8, ii_u8(r, 12)) || !NULL_RLOC(c->pcb, r->pc + 16, ii_u8(r, 20)))
    ii_damage(c, r, "null value names nothing");
  ii_rloc_inst(c, r, 24);
  ii_rloc_done(c, r);
}

void inst_set_if_null(ii_call *, ii_regs *r) {
  if (std::memcmp(source(r), ii_ptr(r, 16), ii_u16(r, 14)) != 0) {
    PC_ADJUST(28, r);
    return;
  }
  std::memmove(target(r), ii_ptr(r, 8), ii_u16(r, 4));
  r->pc = ii_ptr(r, 24);
}

// ---- ABORT ----

void rloc_abort(ii_call *c, ii_regs *r) {
  if (ii_u32(r, 8) != 0) ii_rloc_cnst(c, r, 8);
  ii_rloc_done(c, r);
}

void inst_abort(ii_call *c, ii_regs *r) { err_handler(r, c, ii_u32(r, 4)); }
