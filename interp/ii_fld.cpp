// Field instructions: APPEND and APPENDFIX, SET TEMP, the widening of two
// numbers for a comparison, the store of a 31-digit temporary, token text,
// numbers to logic, and the assignments between binary and packed fields.
//
// Invariant: an instruction that raises an error leaves its target as it
// was; values are built in the scratch areas and stored last.
#include <algorithm>
#include <cstring>

#include "core/com.h"
#include "interp/ii_err.h"
#include "interp/ii_flow.h"
#include "interp/ii_ld.h"
#include "interp/ii_pd_step.h"
#include "types/cnv.h"
#include "types/pd.h"

using namespace velt;

namespace {

constexpr u32 kErrSubstr = 300170;  // a bad substring position or length
constexpr u32 kTokenText = 30;

u8 *target(const ii_regs *r) { return ii_reg(r, 0); }
u8 *source(const ii_regs *r) { return ii_reg(r, 1); }

// ---- APPEND ----

// Where the text ends: the insertion point and the free room behind it.
struct room {
  u32 at;
  u32 free;
};
room room_of(const char *t, u32 len, bool empty) {
  if (empty) return {0, len};
  const u32 used = ut_buflen(t, len);
  return {used, len - used};
}

void append(ii_regs *r, char sep, bool fixed) {
  char *t = reinterpret_cast<char *>(target(r));
  const u32 len = ii_u16(r, 4), src_len = ii_u16(r, 6), gap = ii_u8(r, 8);
  // APPENDFIX counts a target whose first three characters are blank as
  // empty.
  const bool empty = fixed ? ut_is_all(t, ' ', std::min<u32>(len, 3)) : ut_is_all(t, ' ', len);
  room rm = room_of(t, len, empty);
  if (rm.free == 0) return PC_ADJUST(10, r);
  if (gap > rm.free) {
    if (fixed) std::memset(t + rm.at, sep, rm.free);
    return PC_ADJUST(10, r);
  }
  if (fixed) std::memset(t + rm.at, sep, gap);
  rm.at += gap;
  rm.free -= gap;
  std::memmove(t + rm.at, source(r), std::min(rm.free, src_len));
  PC_ADJUST(10, r);
}

// ---- Binary and packed fields ----

// A number as a sign and a magnitude.
struct signed_mag {
  bool neg;
  u64 mag;
};

signed_mag read_bin(const u8 *p, u32 size, bool sign) {
  i64 v = 0;
  switch (size) {
    case 1:
      v = sign ? static_cast<i8>(p[0]) : p[0];
      break;
    case 2:
      v = sign ? static_cast<i16>(get_u16le(p)) : get_u16le(p);
      break;
    case 4:
      v = sign ? static_cast<i64>(static_cast<i32>(get_u32le(p))) : static_cast<i64>(get_u32le(p));
      break;
    default:
      break;
  }
  return {v < 0, static_cast<u64>(v < 0 ? -v : v)};
}

// Stores the number into a binary field: false, the field untouched, when
// the field cannot hold it.
bool store_bin(u8 *t, u32 size, bool sign, signed_mag v) {
  u64 limit = 0;
  switch (size) {
    case 1:
      limit = sign ? 127 : 255;
      break;
    case 2:
      limit = sign ? 32767 : 65535;
      break;
    case 4:
      limit = sign ? 2147483647u : 4294967295u;
      break;
    default:
      return false;
  }
  if (v.mag > limit || (v.neg && !sign && v.mag != 0)) return false;
  const u64 bits = v.neg ? 0 - v.mag : v.mag;
  for (u32 i = 0; i < size; ++i) t[i] = static_cast<u8>(bits >> (8 * i));
  return true;
}

// The 16-byte packed value as a sign and a magnitude: false past 10 digits
// or 2^32 - 1.
bool magnitude(const u8 *wide, signed_mag *out) {
  u32 digits = 0;
  SIG_DIGITS(wide, kWideLen, digits);
  if (digits > 10) return false;
  out->neg = digits > 0 && pd_cmp(wide, kWideLen, com->pd_0, 8) < 0;
  u8 pos[kWideLen];
  std::memcpy(pos, wide, kWideLen);
  if (out->neg) {
    pd_set(pos, kWideLen, com->pd_0, 8);
    pd_sub(pos, kWideLen, wide, kWideLen);
  }
  bool ok = true;
  out->mag = pd_cvbu(pos, kWideLen, &ok);
  return ok;
}

// A packed field or work variable into the 16-byte wide at the decimals
// want; false when that passes 31 digits.
bool packed_at(const u8 *src, bool var, u32 len, i32 dec, i32 want, u8 *wide) {
  if (var) {
    if (!ii_var_wide(src, wide, &dec)) return false;
  } else if (!ii_pd_wide(wide, src, len)) {
    return false;
  }
  return want == dec || pd_shft(wide, kWideLen, want - dec);
}

}  // namespace

void inst_append(ii_call *, ii_regs *r) { append(r, ' ', false); }

void inst_appendfix(ii_call *, ii_regs *r) { append(r, com->join_char, true); }

// ---- SET TEMP ----

void inst_set_temp(ii_call *c, ii_regs *r) {
  const i32 t = r->l[0] - 1, s = r->l[1] - 1;
  const i32 len = ii_u16(r, 4), src_len = ii_u16(r, 6), count = r->l[2];
  if (t < 0 || s < 0) {
    err_handler(r, c, kErrSubstr);
    return;
  }
  const i32 n = std::min({count, src_len - s, len - t});
  if (n < 0) {
    err_handler(r, c, kErrSubstr);
    return;
  }
  u8 *dst = target(r) + t;
  std::memmove(dst, source(r) + s, n);
  if (n < count) std::memset(dst + n, ' ', std::min(count, len - t) - n);
  PC_ADJUST(8, r);
}

// ---- Widening for a comparison ----

namespace {

// Both operands into S1 and S2 at the same decimals; the registers then
// address them.
void widen(ii_call *c, ii_regs *r, u32 len1, i32 dec1, u32 len2, i32 dec2, u32 size) {
  u8 *s1 = r->s[0], *s2 = r->s[1];
  bool ok = ii_pd_wide(s1, ii_reg(r, 0), len1) && ii_pd_wide(s2, ii_reg(r, 1), len2);
  if (ok && dec1 < dec2) ok = pd_shft(s1, kWideLen, dec2 - dec1);
  if (ok && dec2 < dec1) ok = pd_shft(s2, kWideLen, dec1 - dec2);
  if (!ok) {
    err_handler(r, c, kErrOverflow);
    return;
  }
  ii_set_reg(r, 0, s1);
  ii_set_reg(r, 1, s2);
  r->l[0] = r->l[1] = kWideLen;
  PC_ADJUST(size, r);
}

i32 dec_after(const ii_regs *r, int i, u32 len) { return static_cast<i8>(ii_reg(r, i)[len]); }

}  // namespace

void inst_comp_xpnd_fix_fix(ii_call *c, ii_regs *r) {
  widen(c, r, ii_u16(r, 6), ii_u8(r, 4), ii_u16(r, 8), ii_u8(r, 5), 10);
}

void inst_comp_xpnd_var_var(ii_call *c, ii_regs *r) {
  if (u8 *next = ii_xpnd_var_var_step(r, r->pc)) {
    r->pc = next;
    return;
  }
  const u32 len1 = ii_u16(r, 4), len2 = ii_u16(r, 6);
  widen(c, r, len1, dec_after(r, 0, len1), len2, dec_after(r, 1, len2), 8);
}

void inst_comp_xpnd_fix_var(ii_call *c, ii_regs *r) {
  const u32 len1 = ii_u16(r, 4);
  widen(c, r, len1, dec_after(r, 0, len1), ii_u16(r, 6), ii_u8(r, 8), 10);
}

void inst_comp_xpnd_var_fix(ii_call *c, ii_regs *r) {
  const u32 len2 = ii_u16(r, 4);
  widen(c, r, ii_u16(r, 6), ii_u8(r, 8), len2, dec_after(r, 1, len2), 10);
}

// ---- The store of a 31-digit temporary ----

void inst_unxpnd(ii_call *c, ii_regs *r) {
  if (!ii_pd_store(target(r), ii_u8(r, 4), ii_u8(r, 5), r->s[0], kWideLen)) {
    err_handler(r, c, kErrOverflow);
    return;
  }
  PC_ADJUST(6, r);
}

// ---- Unsigned rounding division of the binary accumulator ----

void inst_rnd_uint32b(ii_call *c, ii_regs *r) {
  const u32 divisor = ii_u32(r, 4);
  if (divisor == 0) ii_damage(c, r, "RND_UINT32B divisor 0");
  const u32 v = get_u32le(r->s[1]);
  u32 q = v / divisor;
  const u64 rem = v % divisor;
  if (2 * rem > divisor) ++q;
  put_u32le(r->s[1], q);
  PC_ADJUST(8, r);
}

// ---- Token text ----

void rloc_token_to_alp(ii_call *c, ii_regs *r) {
  u16 grp = 0;
  if (cv_load_token_point != nullptr) {
    grp = cv_load_token_point(reinterpret_cast<const char *>(r->pc + 4), c->pcb->inv.ver, ii_u8(r, 7),
                              reinterpret_cast<const char *>(r->pc + 8));
  }
  put_u16le(r->pc + 30, grp);
  ii_rloc_done(c, r);
}

void inst_token_to_alp(ii_call *, ii_regs *r) {
  const signed_mag v = read_bin(source(r), ii_u16(r, 32), true);
  const i32 id = static_cast<i32>(v.neg ? 0 - v.mag : v.mag);
  const u16 len = ii_u16(r, 34);
  const u16 grp = ii_u16(r, 30);
  const cv_token_rec *t =
      grp != 0 && cv_get_token_point != nullptr ? cv_get_token_point(grp, nullptr, static_cast<u32>(id), 1) : nullptr;
  u8 *dst = target(r);
  if (t != nullptr && t->grp == grp) {
    std::memset(dst, ' ', len);
    std::memcpy(dst, t->text, std::min<u32>(len, kTokenText));
  } else {
    std::memset(dst, '?', len);
  }
  PC_ADJUST(36, r);
}

// ---- Numbers to logic ----

void inst_pd_to_log(ii_call *c, ii_regs *r) {
  u8 *s2 = r->s[1];
  const bool fixed = ii_u8(r, 5) != 0;
  i32 dec = ii_u8(r, 6);
  bool ok = fixed ? ii_pd_wide(s2, source(r), ii_u8(r, 4)) : ii_var_wide(source(r), s2, &dec);
  if (ok && dec > 0) ok = pd_shft(s2, kWideLen, dec);
  if (!ok) {
    err_handler(r, c, kErrOverflow);
    return;
  }
  u32 digits = 0;
  SIG_DIGITS(s2, kWideLen, digits);
  target(r)[0] = digits != 0 ? '1' : '0';
  PC_ADJUST(8, r);
}

// ---- Between binary and packed fields ----

void inst_set_pd_to_bin(ii_call *c, ii_regs *r) {
  u8 *s2 = r->s[1];
  signed_mag v{};
  const bool ok = packed_at(source(r), ii_u8(r, 10) != 0, ii_u16(r, 12), ii_u16(r, 14), ii_u16(r, 8), s2) &&
                  magnitude(s2, &v) && store_bin(target(r), ii_u16(r, 4), ii_signed(ii_u8(r, 6)), v);
  if (!ok) {
    err_handler(r, c, kErrOverflow);
    return;
  }
  PC_ADJUST(16, r);
}

void inst_set_bin_to_bin(ii_call *c, ii_regs *r) {
  signed_mag v = read_bin(source(r), ii_u16(r, 10), ii_signed(ii_u8(r, 12)));
  const i32 d = static_cast<i32>(ii_u16(r, 8)) - static_cast<i32>(ii_u16(r, 14));
  bool ok = true;
  for (i32 i = 0; ok && i < d; ++i) {
    ok = v.mag <= 429496729u;
    v.mag *= 10;
  }
  for (i32 i = 0; i < -d; ++i) v.mag = v.mag / 10 + (v.mag % 10 >= 5 ? 1 : 0);
  if (!ok || !store_bin(target(r), ii_u16(r, 4), ii_signed(ii_u8(r, 6)), v)) {
    err_handler(r, c, kErrOverflow);
    return;
  }
  PC_ADJUST(16, r);
}

void inst_set_bin_to_pd(ii_call *c, ii_regs *r) {
  const signed_mag v = read_bin(source(r), ii_u16(r, 4), ii_signed(ii_u8(r, 6)));
  const i32 src_dec = ii_u16(r, 8), dec = ii_u16(r, 14);
  const u32 len = ii_u8(r, 12);
  u8 *s2 = r->s[1];
  if (v.neg)
    pd_cvp(s2, kWideLen, static_cast<i32>(0 - static_cast<i64>(v.mag)));
  else
    pd_cvpu(s2, kWideLen, static_cast<u32>(v.mag));
  u8 *t = target(r);
  bool ok = true;
  if (ii_u8(r, 10) != 0) {
    // A work variable keeps the source's scale.
    ok = pd_set(t, kVarLen, s2, kWideLen);
    if (ok) t[kVarDec] = static_cast<u8>(static_cast<i8>(src_dec));
  } else {
    // The digits must fit the field before the shift, as after it.
    u32 digits = 0;
    SIG_DIGITS(s2, kWideLen, digits);
    ok = len > 0 && digits <= 2 * len - 1 && (dec == src_dec || pd_shft(s2, kWideLen, dec - src_dec)) &&
         ii_pd_store(t, len, ii_u8(r, 13), s2, kWideLen);
  }
  if (!ok) {
    err_handler(r, c, kErrOverflow);
    return;
  }
  PC_ADJUST(16, r);
}
