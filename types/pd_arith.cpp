// Packed decimal arithmetic: addition and subtraction a 16-digit word at a
// time, multiplication and division through binary groups of 8 digits,
// comparison, resizing, shifts, integer conversions and significant digits.
//
// Signs. Whether a value is negative is decided only by the negative-nibble
// test, also for like signs in addition, subtraction and multiplication, so a
// value written with another non-negative nibble still adds as non-negative.
// A sum keeps dst's nibble, a difference the larger operand's (pd_add) or the
// nibble the subtraction calls for (pd_sub); every other result is written
// with the run's positive or negative nibble.
#include <algorithm>

#include "types/pd.h"
#include "types/pd_int.h"

using namespace velt::pdi;

u32 velt::pdi::sig_digits(const u8 *p, u32 len) {
  u32 i = 0;
  while (i < len && p[i] == 0) ++i;
  if (i == len) return 0;
  u32 n = 2 * (len - i) - 1;
  if (p[i] < 0x10) --n;
  return n;
}

u16 velt::pd_sig_digits(const void *p, u16 len) { return static_cast<u16>(sig_digits(static_cast<const u8 *>(p), len)); }

namespace {

// dst = |a| + |b|, or |a| - |b| when subtract (then |a| >= |b|), written
// with the given sign nibble; one of a and b is dst. A difference adds the
// nines' complement of b with a carry in, and its last carry is no borrow.
bool mag_op(u8 *dst, u32 dlen, const u8 *a, u32 alen, const u8 *b, u32 blen, bool subtract, u8 sign) {
  const u32 dw = nwords(dlen);
  const u32 w = nwords(std::max(alen, blen));
  unsigned carry = subtract ? 1 : 0;
  bool ok = true;
  for (u32 k = 0; k < w && ok; ++k) {
    u64 x = load_word(a, alen, k);
    u64 y = load_word(b, blen, k);
    if (k == 0) {
      x &= ~u64{0xF};
      y &= ~u64{0xF};
    }
    const u64 r = bcd_add64(x, subtract ? kNines - y : y, carry);
    ok = k < dw ? store_word(dst, dlen, k, r) == 0 : r == 0;
  }
  if (carry && !subtract) ok = false;
  dst[dlen - 1] |= sign;
  return ok;
}

// Order of the magnitudes: the extra leading bytes of the longer operand
// first, then the aligned digits, the sign nibbles left out.
int mag_cmp(const u8 *a, u32 alen, const u8 *b, u32 blen) {
  if (alen == blen && alen <= 16) {
    const u64 x1 = load_word(a, alen, 1), y1 = load_word(b, blen, 1);
    if (x1 != y1) return x1 > y1 ? 1 : -1;
    const u64 x = load_word(a, alen, 0) >> 4, y = load_word(b, blen, 0) >> 4;
    return (x > y) - (x < y);
  }
  if (alen > blen) {
    for (u32 i = 0; i < alen - blen; ++i)
      if (a[i] != 0) return 1;
    a += alen - blen;
  } else if (blen > alen) {
    for (u32 i = 0; i < blen - alen; ++i)
      if (b[i] != 0) return -1;
    b += blen - alen;
  }
  const u32 n = std::min(alen, blen);
  if (n > 1) {
    const int c = std::memcmp(a, b, n - 1);
    if (c != 0) return c < 0 ? -1 : 1;
  }
  const u8 x = a[n - 1] >> 4, y = b[n - 1] >> 4;
  return (x > y) - (x < y);
}

// dst +/- src; subtract says which.
bool add_sub(u8 *dst, u32 dlen, const u8 *src, u32 slen, bool subtract) {
  const u8 neg = neg_nibble();
  const u8 dn = dst[dlen - 1] & 0x0F, sn = src[slen - 1] & 0x0F;
  if (((dn == neg) == (sn == neg)) != subtract) return mag_op(dst, dlen, dst, dlen, src, slen, false, dn);
  const int c = mag_cmp(dst, dlen, src, slen);
  if (c == 0) {
    set_pos_zero(dst, dlen);
    return true;
  }
  if (c > 0) return mag_op(dst, dlen, dst, dlen, src, slen, true, dn);
  const u8 sign = !subtract ? sn : dn == neg ? pos_nibble() : neg;
  return mag_op(dst, dlen, src, slen, dst, dlen, true, sign);
}

}  // namespace

bool pd_add(void *dst, u32 dst_len, const void *src, u32 src_len) {
  return add_sub(static_cast<u8 *>(dst), dst_len, static_cast<const u8 *>(src), src_len, false);
}
bool pd_sub(void *dst, u32 dst_len, const void *src, u32 src_len) {
  return add_sub(static_cast<u8 *>(dst), dst_len, static_cast<const u8 *>(src), src_len, true);
}
bool pd_fix_add(void *dst, const void *src, u32 len) { return pd_add(dst, len, src, len); }
bool pd_fix_sub(void *dst, const void *src, u32 len) { return pd_sub(dst, len, src, len); }
bool pd_fast_add(void *a, const void *b) { return pd_add(a, 8, b, 8); }
bool pd_fast_sub(void *a, const void *b) { return pd_sub(a, 8, b, 8); }
void pd_fast_set(void *dst, const void *src) { std::memmove(dst, src, 8); }

namespace {

// The digits of a value of at most 16 bytes whose digits all lie in its last
// 8 bytes, as one 16-digit BCD word; false for any other value.
inline bool one_word(const u8 *p, u32 len, u64 &d) {
  if (len > 16 || load_word(p, len, 1) != 0) return false;
  d = load_word(p, len, 0) >> 4;
  return true;
}

// Product of two operands of at most 15 digits into a destination of at
// most 16 bytes: the operands as two base-10^8 groups each, four products.
bool mul_one_word(u8 *dst, u32 dst_len, u64 a, u64 b, u8 sign) {
  a = bcd16_to_lanes(a);
  b = bcd16_to_lanes(b);
  const u64 a1 = a >> 32, a0 = a & 0xFFFFFFFF, b1 = b >> 32, b0 = b & 0xFFFFFFFF;
  const u64 c0 = a0 * b0, c1 = a0 * b1 + a1 * b0, c2 = a1 * b1;
  const u64 t1 = c1 + c0 / 100000000, t2 = c2 + t1 / 100000000;
  const u64 lo = (u64{bin8_to_bcd(static_cast<u32>(t1 % 100000000))} << 32) | bin8_to_bcd(static_cast<u32>(c0 % 100000000));
  const u64 hi = (u64{bin8_to_bcd(static_cast<u32>(t2 / 100000000))} << 32) | bin8_to_bcd(static_cast<u32>(t2 % 100000000));
  return put_bcd32(dst, dst_len, lo, hi, sign);
}

// Product of operands of up to 32 digits, by product scanning in base 10^8:
// a column sums at most four products below 10^16, so it fits 64 bits with
// its carry. Kept out of line so that the one-word path stays lean.
[[gnu::noinline]] bool mul_general(u8 *dst, u32 dst_len, const u8 *src, u32 src_len) {
  u32 a[4], b[4];
  const int na = get_chunks(dst, dst_len, a, 4), nb = get_chunks(src, src_len, b, 4);
  if (na < 0 || nb < 0) return false;
  if (na == 0 || nb == 0) {
    set_pos_zero(dst, dst_len);
    return true;
  }
  const u8 sign = is_neg(dst, dst_len) != is_neg(src, src_len) ? neg_nibble() : pos_nibble();
  u64 x[4], y[4];
  for (int i = 0; i < na; ++i) x[i] = bcd8_to_bin(a[i]);
  for (int j = 0; j < nb; ++j) y[j] = bcd8_to_bin(b[j]);
  u32 out[8];
  const int no = na + nb;
  u64 carry = 0;
  for (int k = 0; k < no - 1; ++k) {
    u64 acc = carry;
    for (int i = std::max(0, k - nb + 1); i <= std::min(k, na - 1); ++i) acc += x[i] * y[k - i];
    out[k] = bin8_to_bcd(static_cast<u32>(acc % 100000000));
    carry = acc / 100000000;
  }
  out[no - 1] = bin8_to_bcd(static_cast<u32>(carry));
  u32 n = static_cast<u32>(no);
  while (n > 0 && out[n - 1] == 0) --n;
  return put_chunks(dst, dst_len, out, n, sign);
}

}  // namespace

bool pd_mul(void *dst_v, u32 dst_len, const void *src_v, u32 src_len) {
  u8 *dst = static_cast<u8 *>(dst_v);
  const u8 *src = static_cast<const u8 *>(src_v);
  u64 da, db;
  if (one_word(dst, dst_len, da) && one_word(src, src_len, db)) {
    if (da == 0 || db == 0) {
      set_pos_zero(dst, dst_len);
      return true;
    }
    const u8 sign = is_neg(dst, dst_len) != is_neg(src, src_len) ? neg_nibble() : pos_nibble();
    return mul_one_word(dst, dst_len, da, db, sign);
  }
  return mul_general(dst, dst_len, src, src_len);
}

bool pd_div(void *dst_v, u32 dst_len, const void *div_v, u32 div_len, void *rem_v, u32 rem_len) {
  u8 *dst = static_cast<u8 *>(dst_v);
  const u8 *dv = static_cast<const u8 *>(div_v);
  u128 q, r, y;
  u64 da, db;
  if (one_word(dst, dst_len, da) && one_word(dv, div_len, db)) {
    const u64 x64 = bcd16_to_bin(da), y64 = bcd16_to_bin(db);
    if (y64 == 0) return false;
    q = x64 / y64;
    r = x64 % y64;
    y = y64;
  } else {
    u32 a[5], b[5];
    const int na = get_chunks(dst, dst_len, a, 5), nb = get_chunks(dv, div_len, b, 5);
    if (na < 0 || nb < 0 || chunk_digits(a, na) > 38 || chunk_digits(b, nb) > 38 || nb == 0) return false;
    const u128 x = chunks_to_bin(a, na);
    y = chunks_to_bin(b, nb);
    if ((x | y) >> 64) {
      q = x / y;
      r = x % y;
    } else {
      q = static_cast<u64>(x) / static_cast<u64>(y);
      r = static_cast<u64>(x) % static_cast<u64>(y);
    }
  }
  const bool dneg = is_neg(dst, dst_len);
  const bool qneg = dneg != is_neg(dv, div_len);
  // Without a remainder a positive quotient rounds half up and a negative
  // one is truncated. Either way the quotient is not above the dividend
  // (it rounds up only for a divisor above 1), so it fits dst.
  if (rem_v == nullptr && !qneg && r >= y - r) ++q;
  const u8 qsign = qneg && q != 0 ? neg_nibble() : pos_nibble();
  if (dst_len <= 16 && q < 10000000000000000ULL) {
    put_bcd32(dst, dst_len, bin16_to_bcd(static_cast<u64>(q)), 0, qsign);
  } else {
    u32 qc[5];
    put_chunks(dst, dst_len, qc, bin_to_chunks(q, qc), qsign);
  }
  if (rem_v == nullptr) return true;
  u32 rc[5];
  const u32 nr = bin_to_chunks(r, rc);
  if (chunk_digits(rc, nr) > 2 * rem_len - 1) return false;
  put_chunks(static_cast<u8 *>(rem_v), rem_len, rc, nr, dneg && nr ? neg_nibble() : pos_nibble());
  return true;
}

i8 pd_cmp(const void *a_v, u32 a_len, const void *b_v, u32 b_len) {
  const u8 *a = static_cast<const u8 *>(a_v), *b = static_cast<const u8 *>(b_v);
  const bool an = is_neg(a, a_len), bn = is_neg(b, b_len);
  if (an != bn) return an ? -1 : 1;
  int r = 0;
  if (a_len == b_len && a_len <= 16) {
    const u64 x1 = load_word(a, a_len, 1), y1 = load_word(b, b_len, 1);
    const u64 x = load_word(a, a_len, 0), y = load_word(b, b_len, 0);
    r = x1 != y1 ? (x1 > y1 ? 1 : -1) : (x > y) - (x < y);
  } else {
    u32 n = a_len;
    if (a_len > b_len) {
      for (u32 i = 0; i < a_len - b_len && r == 0; ++i) r = a[i] != 0;
      a += a_len - b_len;
      n = b_len;
    } else if (b_len > a_len) {
      for (u32 i = 0; i < b_len - a_len && r == 0; ++i) r = -(b[i] != 0);
      b += b_len - a_len;
    }
    if (r == 0) {
      const int c = std::memcmp(a, b, n);
      r = (c > 0) - (c < 0);
    }
  }
  return static_cast<i8>(an ? -r : r);
}

i8 pd_fast_cmp(const void *a, const void *b) { return pd_cmp(a, 8, b, 8); }

bool pd_set(void *dst_v, u32 dst_len, const void *src_v, u32 src_len) {
  u8 *dst = static_cast<u8 *>(dst_v);
  const u8 *src = static_cast<const u8 *>(src_v);
  if (src[src_len - 1] == neg_nibble() && std::all_of(src, src + src_len - 1, [](u8 c) { return c == 0; })) {
    set_pos_zero(dst, dst_len);
    return true;
  }
  if (src_len > dst_len) {
    if (!std::all_of(src, src + (src_len - dst_len), [](u8 c) { return c == 0; })) return false;
    std::memmove(dst, src + (src_len - dst_len), dst_len);
  } else {
    std::memmove(dst + (dst_len - src_len), src, src_len);
    std::memset(dst, 0, dst_len - src_len);
  }
  return true;
}

namespace {

// Zero digits with the negative nibble become positive zero.
void no_neg_zero(u8 *p, u32 len) {
  if ((p[len - 1] & 0x0F) == neg_nibble() && sig_digits(p, len) == 0) set_pos_zero(p, len);
}

bool shift_left(u8 *p, u32 len, u32 n) {
  const u32 digits = 2 * len - 1;
  if (n >= digits) {
    const bool was_zero = sig_digits(p, len) == 0;
    set_pos_zero(p, len);
    return was_zero;
  }
  bool ok = true;
  for (u32 k = digits - n; k < digits; ++k) ok = ok && dig(p, len, k) == 0;
  for (u32 k = digits; k-- > n;) set_dig(p, len, k, dig(p, len, k - n));
  for (u32 k = 0; k < n; ++k) set_dig(p, len, k, 0);
  return ok;
}

void shift_right(u8 *p, u32 len, u32 m, bool round) {
  const u32 digits = 2 * len - 1;
  if (m >= digits) {
    if (round && m == digits && dig(p, len, digits - 1) >= 5) {
      const u8 sign = p[len - 1] & 0x0F;
      std::memset(p, 0, len);
      p[len - 1] = static_cast<u8>(0x10 | sign);
    } else {
      set_pos_zero(p, len);
    }
    return;
  }
  const bool up = round && dig(p, len, m - 1) >= 5;
  for (u32 k = 0; k + m < digits; ++k) set_dig(p, len, k, dig(p, len, k + m));
  for (u32 k = digits - m; k < digits; ++k) set_dig(p, len, k, 0);
  if (up) {
    // The vacated top digit leaves room for the carry.
    for (u32 k = 0;; ++k) {
      const u8 d = dig(p, len, k);
      if (d < 9) {
        set_dig(p, len, k, static_cast<u8>(d + 1));
        break;
      }
      set_dig(p, len, k, 0);
    }
  }
  no_neg_zero(p, len);
}

}  // namespace

bool pd_shft(void *p_v, u32 len, int n) {
  u8 *p = static_cast<u8 *>(p_v);
  if (n == 0) return true;
  if (n > 0) return shift_left(p, len, static_cast<u32>(n));
  shift_right(p, len, 0u - static_cast<u32>(n), true);
  return true;
}

bool pd_shftn(void *p_v, u32 len, int n) {
  if (n >= 0) return pd_shft(p_v, len, n);
  shift_right(static_cast<u8 *>(p_v), len, 0u - static_cast<u32>(n), false);
  return true;
}

namespace {

// The magnitude when it has at most 10 digits (below 10^10); else false.
bool small_mag(const u8 *p, u32 len, u64 &v) {
  u32 ch[2];
  const int n = get_chunks(p, len, ch, 2);
  if (n < 0 || chunk_digits(ch, n) > 10) return false;
  v = static_cast<u64>(chunks_to_bin(ch, n));
  return true;
}

bool put_u32(u8 *p, u32 len, u32 mag, bool negative) {
  u32 ch[2];
  const u32 n = bin_to_chunks(mag, ch);
  return put_chunks(p, len, ch, n, negative ? neg_nibble() : pos_nibble());
}

}  // namespace

i32 pd_cvb(const void *p_v, u32 len, bool *ok) {
  const u8 *p = static_cast<const u8 *>(p_v);
  const bool negative = is_neg(p, len);
  u64 v = 0;
  const bool small = small_mag(p, len, v);
  const u64 limit = negative ? u64{1} << 31 : (u64{1} << 31) - 1;
  const bool fits = small && v <= limit;
  if (ok != nullptr) *ok = fits;
  if (!fits) v = limit;
  return negative ? static_cast<i32>(-static_cast<i64>(v)) : static_cast<i32>(v);
}

u32 pd_cvbu(const void *p_v, u32 len, bool *ok) {
  const u8 *p = static_cast<const u8 *>(p_v);
  u64 v = 0;
  const bool small = small_mag(p, len, v);
  const bool negative = is_neg(p, len) && !(small && v == 0);
  const bool fits = !negative && small && v <= 0xFFFFFFFFu;
  if (ok != nullptr) *ok = fits;
  if (negative) return 0;
  return fits ? static_cast<u32>(v) : 0xFFFFFFFFu;
}

bool pd_cvp(void *p, u32 len, i32 value) {
  const u32 mag = value < 0 ? 0u - static_cast<u32>(value) : static_cast<u32>(value);
  return put_u32(static_cast<u8 *>(p), len, mag, value < 0);
}

bool pd_cvpu(void *p, u32 len, u32 value) { return put_u32(static_cast<u8 *>(p), len, value, false); }

void pd_init_com_constants(u8 pos_nibble, u8 neg_nibble) {
  std::memset(com->pd_1, 0, 8);
  std::memset(com->pd_m1, 0, 8);
  com->pd_1[7] = static_cast<u8>(0x10 | (pos_nibble & 0x0F));
  com->pd_m1[7] = static_cast<u8>(0x10 | (neg_nibble & 0x0F));
  pd_cvp(com->pd_0, 8, 0);
  pd_cvp(com->pd_2, 8, 2);
  pd_cvp(com->pd_10, 8, 10);
  pd_cvp(com->pd_day, 8, 8640000);
}
