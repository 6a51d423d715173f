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
  if (len != 0 && len <= 16) {
    // The nibbles from the highest one not zero down, the sign's left out.
    const u64 hi = load_word(p, len, 1), lo = load_word(p, len, 0);
    const u32 used = hi != 0   ? 32 - static_cast<u32>(__builtin_clzll(hi)) / 4
                     : lo != 0 ? 16 - static_cast<u32>(__builtin_clzll(lo)) / 4
                               : 0;
    return used == 0 ? 0 : used - 1;
  }
  u32 i = 0;
  while (i < len && p[i] == 0) ++i;
  if (i == len) return 0;
  u32 n = 2 * (len - i) - 1;
  if (p[i] < 0x10) --n;
  return n;
}

u16 velt::pd_sig_digits(const void *p, u16 len) {
  return static_cast<u16>(sig_digits(static_cast<const u8 *>(p), len));
}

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
[[gnu::noinline]] bool add_sub_general(u8 *dst, u32 dlen, const u8 *src, u32 slen, bool subtract) {
  if (dlen <= 16 && slen <= 16 && (dlen > 8 || slen > 8) && (dlen != 16 || slen != 16) &&
      word_add_sub<u128>(dst, dlen, src, slen, subtract))
    return true;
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

// One word each where the values allow: 64 bits up to 8 bytes, 128 for two
// 16-byte values here and for other lengths up to 16 bytes in the general
// routine.
inline bool add_sub(u8 *dst, u32 dlen, const u8 *src, u32 slen, bool subtract) {
  if (dlen <= 8 && slen <= 8) {
    if (small_add_sub(dst, dlen, src, slen, subtract)) return true;
  } else if (dlen == 16 && slen == 16) {
    if (word_add_sub<u128>(dst, 16, src, 16, subtract)) return true;
  }
  return add_sub_general(dst, dlen, src, slen, subtract);
}

}  // namespace

bool velt::pdi::fast_add_sub_rest(void *a, const void *b, bool subtract) {
  return add_sub_general(static_cast<u8 *>(a), 8, static_cast<const u8 *>(b), 8, subtract);
}

bool pd_add(void *dst, u32 dst_len, const void *src, u32 src_len) {
  return add_sub(static_cast<u8 *>(dst), dst_len, static_cast<const u8 *>(src), src_len, false);
}
bool pd_sub(void *dst, u32 dst_len, const void *src, u32 src_len) {
  return add_sub(static_cast<u8 *>(dst), dst_len, static_cast<const u8 *>(src), src_len, true);
}
bool pd_fix_add(void *dst, const void *src, u32 len) { return pd_add(dst, len, src, len); }
bool pd_fix_sub(void *dst, const void *src, u32 len) { return pd_sub(dst, len, src, len); }
void pd_fast_set(void *dst, const void *src) { std::memmove(dst, src, 8); }

namespace {

inline constexpr u64 k1e8 = 100000000;
inline constexpr u64 k1e16 = 10000000000000000ULL;

// A value's digits as two 16-digit BCD words (digits 0 to 15 and 16 to 31)
// and its sign nibble.
struct Digits {
  u64 lo, hi;
  u8 nibble;
};

// The digits of a value of at most 16 bytes (31 digits), read as two words.
inline Digits digits16(const u8 *p, u32 len) {
  u64 w0, w1 = 0;
  if (len >= 8) {
    w0 = be64(p + len - 8);
    if (len > 8) w1 = be64(p) >> (8 * (16 - len));
  } else {
    w0 = load_be(p, len);
  }
  return {(w0 >> 4) | (w1 << 60), w1 >> 4, static_cast<u8>(w0 & 0x0F)};
}

// Whether a length is one of the engine's own work lengths: 8 and 16 bytes,
// and 32 for the products of 16-byte values.
inline bool work_len(u32 len) { return len == 8 || len == 16 || len == 32; }

// The last two words of a work value (w1 zero for 8 bytes); false when a
// 32-byte value has digits in its first 16 bytes.
inline bool work_words(const u8 *p, u32 len, u64 &w0, u64 &w1) {
  w0 = be64(p + len - 8);
  w1 = len == 8 ? 0 : be64(p + len - 16);
  if (len != 32) return true;
  u64 x, y;
  std::memcpy(&x, p, 8);
  std::memcpy(&y, p + 8, 8);
  return (x | y) == 0;
}

// The digits of a longer value as 16-digit BCD words, low first: the first
// two always, the third (into top) only for a value longer than 16 bytes.
// False when there are digits beyond the first max_top of the third word.
inline bool digit_words(const u8 *p, u32 len, u64 &lo, u64 &mid, u64 &top, u32 max_top) {
  const u64 w0 = load_word(p, len, 0), w1 = load_word(p, len, 1);
  lo = (w0 >> 4) | (w1 << 60);
  mid = w1 >> 4;
  top = 0;
  if (len > 16) {
    const u64 w2 = load_word(p, len, 2), w3 = load_word(p, len, 3);
    mid |= w2 << 60;
    top = (w2 >> 4) | (w3 << 60);
    if (w3 >> 4 || top >> (4 * max_top)) return false;
    for (u32 k = 4; 8 * k < len; ++k)
      if (load_word(p, len, k) != 0) return false;
  }
  return true;
}

// Writes up to 64 digits (four 16-digit BCD words, low first) and the sign
// nibble into the value; true when they all fit, else the value holds the
// low-order digits.
inline bool put_bcd64(u8 *p, u32 len, const u64 (&d)[4], u8 sign) {
  const u64 w[5] = {(d[0] << 4) | sign, (d[1] << 4) | (d[0] >> 60), (d[2] << 4) | (d[1] >> 60),
                    (d[3] << 4) | (d[2] >> 60), d[3] >> 60};
  const u32 nw = nwords(len);
  u64 over = 0;
  if ((len & 7) == 0 && nw <= 5) {
    // Whole words.
    for (u32 k = 0; k < nw; ++k) put_be64(p + len - 8 * (k + 1), w[k]);
  } else {
    for (u32 k = 0; k < nw; ++k) over |= store_word(p, len, k, k < 5 ? w[k] : 0);
  }
  for (u32 k = nw; k < 5; ++k) over |= w[k];
  return over == 0;
}

// Two base-10^8 limbs (low first, each below 10^8) as one 16-digit BCD word.
inline u64 limbs_bcd(u64 r0, u64 r1) {
  return u64{bin8_to_bcd(static_cast<u32>(r1))} << 32 | bin8_to_bcd(static_cast<u32>(r0));
}

// The vector steps of the products: limb products two at a time, and the
// digit groups' table entries gathered into one vector.
#if defined(__SSE2__)
inline u64 lane0(__m128i v) { return static_cast<u64>(_mm_cvtsi128_si64(v)); }
inline u64 lane1(__m128i v) { return lane0(_mm_unpackhi_epi64(v, v)); }

// The base-10^8 limb products of two 16-digit BCD words a and b: c0 = a0 b0,
// c1 = a0 b1 + a1 b0 and c2 = a1 b1, each below 2 10^16.
inline void limb_products(u64 a, u64 b, u64 &c0, u64 &c1, u64 &c2) {
  const __m128i l = bcd16x2_to_limbs(a, b);  // a0 a1 b0 b1
  const __m128i x = _mm_shuffle_epi32(l, _MM_SHUFFLE(1, 1, 0, 0));
  const __m128i p = _mm_mul_epu32(x, _mm_shuffle_epi32(l, _MM_SHUFFLE(3, 3, 2, 2)));  // a0 b0, a1 b1
  const __m128i q = _mm_mul_epu32(x, _mm_shuffle_epi32(l, _MM_SHUFFLE(2, 2, 3, 3)));  // a0 b1, a1 b0
  c0 = lane0(p);
  c2 = lane1(p);
  c1 = lane0(_mm_add_epi64(q, _mm_unpackhi_epi64(q, q)));
}

// The 7 column sums (each below 4 10^16) of the base-10^8 limb products of
// two values of up to 32 digits (two BCD words each, low first).
inline void limb_columns(u64 alo, u64 ahi, u64 blo, u64 bhi, u64 (&c)[7]) {
  const __m128i a02 = bcd16x2_to_limbs(alo, ahi), b02 = bcd16x2_to_limbs(blo, bhi);  // limbs 0 1 2 3
  const __m128i a13 = _mm_srli_epi64(a02, 32), b13 = _mm_srli_epi64(b02, 32);
  const __m128i b20 = _mm_shuffle_epi32(b02, _MM_SHUFFLE(1, 0, 3, 2)), b31 = _mm_srli_epi64(b20, 32);
  const __m128i p1 = _mm_mul_epu32(a02, b02);  // a0 b0, a2 b2
  const __m128i p2 = _mm_mul_epu32(a02, b13);  // a0 b1, a2 b3
  const __m128i p3 = _mm_mul_epu32(a02, b20);  // a0 b2, a2 b0
  const __m128i p4 = _mm_mul_epu32(a02, b31);  // a0 b3, a2 b1
  const __m128i p5 = _mm_mul_epu32(a13, b02);  // a1 b0, a3 b2
  const __m128i p6 = _mm_mul_epu32(a13, b13);  // a1 b1, a3 b3
  const __m128i p7 = _mm_mul_epu32(a13, b20);  // a1 b2, a3 b0
  const __m128i p8 = _mm_mul_epu32(a13, b31);  // a1 b3, a3 b1
  const __m128i c15 = _mm_add_epi64(p2, p5);
  const __m128i c33 = _mm_add_epi64(p4, p7);
  const __m128i c24 = _mm_add_epi64(_mm_add_epi64(_mm_unpacklo_epi64(p3, p8), _mm_unpackhi_epi64(p3, p8)),
                                    _mm_unpacklo_epi64(p6, _mm_unpackhi_epi64(p1, p1)));
  c[0] = lane0(p1);
  c[1] = lane0(c15);
  c[2] = lane0(c24);
  c[3] = lane0(_mm_add_epi64(c33, _mm_unpackhi_epi64(c33, c33)));
  c[4] = lane1(c24);
  c[5] = lane1(c15);
  c[6] = lane1(p6);
}

// Four base-10^8 limbs (each below 10^8, low first) as two 16-digit BCD
// words: each limb cut into two groups of four digits, whose table entries
// go straight into the lanes of one vector.
inline void limbs4_bcd(u64 r0, u64 r1, u64 r2, u64 r3, u64 &lo, u64 &hi) {
  // (x * 109951163) >> 40 is x / 10^4 for every x below 10^8.
  u64 h = (r0 * 109951163) >> 40;
  __m128i v = _mm_cvtsi32_si128(kBcd4[r0 - h * 10000]);
  v = _mm_insert_epi16(v, kBcd4[h], 1);
  h = (r1 * 109951163) >> 40;
  v = _mm_insert_epi16(v, kBcd4[r1 - h * 10000], 2);
  v = _mm_insert_epi16(v, kBcd4[h], 3);
  h = (r2 * 109951163) >> 40;
  v = _mm_insert_epi16(v, kBcd4[r2 - h * 10000], 4);
  v = _mm_insert_epi16(v, kBcd4[h], 5);
  h = (r3 * 109951163) >> 40;
  v = _mm_insert_epi16(v, kBcd4[r3 - h * 10000], 6);
  v = _mm_insert_epi16(v, kBcd4[h], 7);
  lo = lane0(v);
  hi = lane1(v);
}

// Eight 4-digit groups (each below 10^4) in the 16-bit lanes of a vector as
// their BCD forms: each group cut into two pairs of digits, each pair into
// its tens and units, by multiplications with reciprocals ((g * 5243) >> 19
// is g / 100 for g below 43699, (v * 103) >> 10 is v / 10 for v below 179);
// a pair v of tens t reads v + 6 t in BCD.
inline __m128i groups_bcd(__m128i g) {
  const __m128i h = _mm_srli_epi16(_mm_mulhi_epu16(g, _mm_set1_epi16(5243)), 3);
  const __m128i l = _mm_sub_epi16(g, _mm_mullo_epi16(h, _mm_set1_epi16(100)));
  const __m128i c103 = _mm_set1_epi16(103), six = _mm_set1_epi16(6);
  const __m128i bh = _mm_add_epi16(h, _mm_mullo_epi16(_mm_srli_epi16(_mm_mullo_epi16(h, c103), 10), six));
  const __m128i bl = _mm_add_epi16(l, _mm_mullo_epi16(_mm_srli_epi16(_mm_mullo_epi16(l, c103), 10), six));
  return _mm_or_si128(_mm_slli_epi16(bh, 8), bl);
}

// The 16 bytes of a vector in the reverse order: a little-endian number as
// its big-endian storage.
inline __m128i reverse16(__m128i v) {
  v = _mm_shuffle_epi32(v, _MM_SHUFFLE(0, 1, 2, 3));
  v = _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, _MM_SHUFFLE(2, 3, 0, 1)), _MM_SHUFFLE(2, 3, 0, 1));
  return _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
}

// Four base-10^8 limbs (low first, at r; each below 5 10^8, see
// mul32_columns) as eight 4-digit groups in the 16-bit lanes of a vector,
// low first: every limb cut into two groups at once ((x * 109951163) >> 40
// is x / 10^4 for every x below 5 10^8), the high one below 5 10^4.
inline __m128i limbs4_groups(const u64 *r) {
  const __m128i m = _mm_set1_epi32(109951163);
  // (Built from the limbs, not loaded: the limbs were just stored one by
  // one, and a vector load of two such stores waits for both.)
  const __m128i v01 = _mm_set_epi64x(static_cast<long long>(r[1]), static_cast<long long>(r[0]));
  const __m128i v23 = _mm_set_epi64x(static_cast<long long>(r[3]), static_cast<long long>(r[2]));
  const __m128i h01 = _mm_srli_epi64(_mm_mul_epu32(v01, m), 40), h23 = _mm_srli_epi64(_mm_mul_epu32(v23, m), 40);
  const auto lanes = [](__m128i a, __m128i b) {
    return _mm_castps_si128(_mm_shuffle_ps(_mm_castsi128_ps(a), _mm_castsi128_ps(b), _MM_SHUFFLE(2, 0, 2, 0)));
  };
  const __m128i x = lanes(v01, v23), h = lanes(h01, h23);
  // The low group is below 2^16: its 16 low bits alone give it.
  const __m128i l = _mm_sub_epi16(x, _mm_mullo_epi16(h, _mm_set1_epi32(10000)));
  return _mm_or_si128(_mm_slli_epi32(h, 16), _mm_and_si128(l, _mm_set1_epi32(0xFFFF)));
}

// A vector of groups as the 16 bytes of a 32-digit value in storage order
// (most significant byte first), sign ORed into the units nibble.
inline __m128i groups_be(__m128i g, u32 sign) {
  const __m128i v = reverse16(groups_bcd(g));
  return _mm_or_si128(v, _mm_slli_si128(_mm_cvtsi32_si128(static_cast<int>(sign)), 15));
}

// The eight limbs of a product (each below 5 10^8) as the 64 digits' two
// vectors of storage order: each group's carry (at most 4, (g * 53688) >>
// 29 is g / 10^4 for every g below 2^16) goes to the group above, all at
// once. A group at 9999 that takes a carry carries again, which needs
// groups of nines and is left to a plain ripple. (What goes past the top
// group only digits above 9 give.)
inline void limbs8_be(const u64 (&r)[8], u32 sign, __m128i &lo, __m128i &hi) {
  __m128i g0 = limbs4_groups(r), g1 = limbs4_groups(r + 4);
  const __m128i ten4 = _mm_set1_epi16(10000), m = _mm_set1_epi16(static_cast<short>(53688));
  const __m128i c0 = _mm_srli_epi16(_mm_mulhi_epu16(g0, m), 13), c1 = _mm_srli_epi16(_mm_mulhi_epu16(g1, m), 13);
  g0 = _mm_add_epi16(_mm_sub_epi16(g0, _mm_mullo_epi16(c0, ten4)), _mm_slli_si128(c0, 2));
  g1 = _mm_add_epi16(_mm_sub_epi16(g1, _mm_mullo_epi16(c1, ten4)),
                     _mm_or_si128(_mm_slli_si128(c1, 2), _mm_srli_si128(c0, 14)));
  const __m128i nines = _mm_set1_epi16(9999);
  const __m128i over = _mm_or_si128(_mm_subs_epu16(g0, nines), _mm_subs_epu16(g1, nines));
  if (_mm_movemask_epi8(_mm_cmpeq_epi16(over, _mm_setzero_si128())) != 0xFFFF) [[unlikely]] {
    alignas(16) u16 g[16];
    _mm_store_si128(reinterpret_cast<__m128i *>(g), g0);
    _mm_store_si128(reinterpret_cast<__m128i *>(g + 8), g1);
    for (int i = 0; i < 15; ++i)
      if (g[i] > 9999) {
        g[i] = static_cast<u16>(g[i] - 10000);
        ++g[i + 1];
      }
    if (g[15] > 9999) g[15] = 9999;
    g0 = _mm_load_si128(reinterpret_cast<const __m128i *>(g));
    g1 = _mm_load_si128(reinterpret_cast<const __m128i *>(g + 8));
  }
  lo = groups_be(g0, sign);
  hi = groups_be(g1, 0);
}

// The table's entries with their two bytes swapped: stored into a vector's
// 16-bit lanes they read as digits in storage order.
constexpr std::array<u16, 10000> make_bcd4_be() {
  std::array<u16, 10000> t{};
  for (u32 i = 0; i < 10000; ++i) t[i] = static_cast<u16>(kBcd4[i] >> 8 | (kBcd4[i] & 0xFF) << 8);
  return t;
}
alignas(64) constexpr std::array<u16, 10000> kBcd4Be = make_bcd4_be();

// Whether the first 8 bytes of a value in storage order are zero.
inline bool top_clear(__m128i v) { return _mm_cvtsi128_si64(v) == 0; }
inline bool all_clear(__m128i v) { return _mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128())) == 0xFFFF; }

// Writes the last 8 of the 16 bytes, or all 16.
inline void store_low8(u8 *p, __m128i v) { _mm_storeh_pd(reinterpret_cast<double *>(p), _mm_castsi128_pd(v)); }
inline void store16(u8 *p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v); }

// Writes 32 digits given as 4-digit groups g (each below 10^4, low first)
// with the sign nibble in the units digit's place (the digits of ten times
// a value, see mul_work) into a work value of 8 or 16 bytes; true when all
// the digits fit. The low and the high 16 digits fill two vectors, so that
// neither waits for the other's groups.
inline bool put_groups8(u8 *p, u32 len, const u64 (&g)[8], u32 sign) {
  const auto &t = kBcd4Be;
  __m128i lo = _mm_insert_epi16(_mm_setzero_si128(), t[g[0]] | sign << 8, 3);
  lo = _mm_insert_epi16(lo, t[g[1]], 2);
  lo = _mm_insert_epi16(lo, t[g[2]], 1);
  lo = _mm_insert_epi16(lo, t[g[3]], 0);
  __m128i hi = _mm_cvtsi32_si128(t[g[7]]);
  hi = _mm_insert_epi16(hi, t[g[6]], 1);
  hi = _mm_insert_epi16(hi, t[g[5]], 2);
  hi = _mm_insert_epi16(hi, t[g[4]], 3);
  const __m128i v = _mm_unpacklo_epi64(hi, lo);
  if (len == 8) {
    store_low8(p, v);
    return top_clear(v);
  }
  store16(p, v);
  return true;
}

// The same for 64 digits in 8 limbs and a work value of 8, 16 or 32 bytes.
inline bool put_limbs8(u8 *p, u32 len, const u64 (&r)[8], u32 sign) {
  __m128i lo, hi;
  limbs8_be(r, sign, lo, hi);
  if (len == 32) {
    store16(p, hi);
    store16(p + 16, lo);
    return true;
  }
  if (len == 16) {
    store16(p, lo);
    return all_clear(hi);
  }
  store_low8(p, lo);
  return top_clear(lo) && all_clear(hi);
}
#else
// Writes the four words of a result (d0 the last, with its sign nibble)
// into a work value; true when the words it has no room for are zero.
inline bool put_work(u8 *p, u32 len, u64 d0, u64 d1, u64 d2, u64 d3) {
  put_be64(p + len - 8, d0);
  if (len == 8) return (d1 | d2 | d3) == 0;
  put_be64(p + len - 16, d1);
  if (len == 16) return (d2 | d3) == 0;
  put_be64(p + 8, d2);
  put_be64(p, d3);
  return true;
}

inline void limb_products(u64 a, u64 b, u64 &c0, u64 &c1, u64 &c2) {
  const u64 x = bcd16_to_lanes(a), y = bcd16_to_lanes(b);
  const u64 x1 = x >> 32, x0 = x & 0xFFFFFFFF, y1 = y >> 32, y0 = y & 0xFFFFFFFF;
  c0 = x0 * y0;
  c1 = x0 * y1 + x1 * y0;
  c2 = x1 * y1;
}
inline void limb_columns(u64 alo, u64 ahi, u64 blo, u64 bhi, u64 (&c)[7]) {
  u32 x[4], y[4];
  bcd16x2_to_lanes(alo, ahi, x);
  bcd16x2_to_lanes(blo, bhi, y);
  for (int k = 0; k < 7; ++k) {
    c[k] = 0;
    for (int i = k < 4 ? 0 : k - 3; i <= (k < 4 ? k : 3); ++i) c[k] += u64{x[i]} * y[k - i];
  }
}
inline void limbs4_bcd(u64 r0, u64 r1, u64 r2, u64 r3, u64 &lo, u64 &hi) {
  lo = limbs_bcd(r0, r1);
  hi = limbs_bcd(r2, r3);
}
inline bool put_groups8(u8 *p, u32 len, const u64 (&g)[8], u32 sign) {
  u64 w[2];
  for (int k = 0; k < 2; ++k)
    w[k] = u64{kBcd4[g[4 * k]]} | u64{kBcd4[g[4 * k + 1]]} << 16 | u64{kBcd4[g[4 * k + 2]]} << 32 |
           u64{kBcd4[g[4 * k + 3]]} << 48;
  return put_work(p, len, w[0] | sign, w[1], 0, 0);
}
inline bool put_limbs8(u8 *p, u32 len, const u64 (&r)[8], u32 sign) {
  u64 d[4];
  limbs4_bcd(r[0], r[1], r[2], r[3], d[0], d[1]);
  limbs4_bcd(r[4], r[5], r[6], r[7], d[2], d[3]);
  return put_work(p, len, d[0] | sign, d[1], d[2], d[3]);
}
#endif

// The result sign of a product or a quotient: negative when exactly one
// operand is, unless the result is zero.
inline u8 result_sign(bool zero, bool aneg, bool bneg) { return !zero && aneg != bneg ? neg_nibble() : pos_nibble(); }

// The product of two values of up to 16 digits (BCD words) as four
// base-10^8 limbs, low first: two limbs each, and the carries rippling up
// from limb to limb. The top limb is below 10^8, and below 10^7 when one
// operand has at most 15 digits.
inline void mul16_limbs(u64 a, u64 b, u64 (&r)[4]) {
  u64 c0, c1, c2;
  limb_products(a, b, c0, c1, c2);
  const u64 q0 = c0 / k1e8, s1 = c1 + q0, q1 = s1 / k1e8, s2 = c2 + q1, q2 = s2 / k1e8;
  r[0] = c0 - q0 * k1e8;
  r[1] = s1 - q1 * k1e8;
  r[2] = s2 - q2 * k1e8;
  r[3] = q2;
}

// The product of x (up to 16 digits) and y (up to 15) as eight 4-digit
// groups, low first. The carries go up through the column sums as in
// mul16_limbs, s1 = c1 + c0 / 10^8 and s2 = c2 + s1 / 10^8, but each group
// is cut straight from the sum that holds it (groups 2 and 3 from s1, 4 to 7
// from s2), so that the top groups need not wait for a limb to be cut first.
// Whatever the nibbles, s2 stays below 2^52, so the top group is below 10^4.
inline void mul15_groups(u64 x, u64 y, u64 (&g)[8]) {
  u64 c0, c1, c2;
  limb_products(x, y, c0, c1, c2);
  const u64 q0 = c0 / k1e8, s1 = c1 + q0, q1 = s1 / k1e8, s2 = c2 + q1;
  // (x * 109951163) >> 40 is x / 10^4 for every x below 10^8.
  const u64 r0 = c0 - q0 * k1e8, h0 = (r0 * 109951163) >> 40;
  const u64 t1 = s1 / 10000, t2 = s2 / 10000, u2 = s2 / k1e8, v2 = s2 / 1000000000000;
  g[0] = r0 - h0 * 10000;
  g[1] = h0;
  g[2] = s1 - t1 * 10000;
  g[3] = t1 - q1 * 10000;
  g[4] = s2 - t2 * 10000;
  g[5] = t2 - u2 * 10000;
  g[6] = u2 - v2 * 10000;
  g[7] = v2;
}

// The same as 32 digits (two words, low first). (The bound on the top limb
// only keeps what digits above 9 give inside the table.)
inline void mul16(u64 a, u64 b, u64 &lo, u64 &hi) {
  u64 r[4];
  mul16_limbs(a, b, r);
  limbs4_bcd(r[0], r[1], r[2], std::min(r[3], k1e8 - 1), lo, hi);
}

// The product of two values of up to 32 digits (two BCD words each, low
// first) as eight base-10^8 limbs, low first, cut once: the limb products'
// columns, each cut at once into its limb and its carry (below 4 10^8),
// each limb with the carry of the column below, so that each is below
// 5 10^8. (A carry rippling from column to column would chain seven
// divisions one after the other.)
[[gnu::always_inline]] inline void mul32_cut(u64 alo, u64 ahi, u64 blo, u64 bhi, u64 (&s)[8]) {
  u64 c[7];
  limb_columns(alo, ahi, blo, bhi, c);
  u64 below = 0;
#pragma GCC unroll 8
  for (int k = 0; k < 7; ++k) {
    const u64 q = c[k] / k1e8;
    s[k] = c[k] - q * k1e8 + below;
    below = q;
  }
  s[7] = below;
}

// The same limbs whole (each below 10^8): the sums are cut once more, all at
// once. What is left, a limb of 10^8 or more after the second carries,
// needs a limb at 99999996 or above and is rare enough for a plain ripple.
// (The bound on the top limb only keeps what digits above 9 give inside
// the table.)
[[gnu::always_inline]] inline void mul32_limbs(u64 alo, u64 ahi, u64 blo, u64 bhi, u64 (&r)[8]) {
  u64 s[8];
  mul32_cut(alo, ahi, blo, bhi, s);
  r[0] = s[0];
  u64 below = 0;
  bool over = false;
#pragma GCC unroll 8
  for (int k = 1; k < 8; ++k) {
    const u32 v = static_cast<u32>(s[k]), q = v / static_cast<u32>(k1e8);
    r[k] = v - q * k1e8 + below;
    over |= r[k] >= k1e8;
    below = q;
  }
  if (over) [[unlikely]] {
    for (int k = 1; k < 7; ++k)
      if (r[k] >= k1e8) {
        r[k] -= k1e8;
        ++r[k + 1];
      }
  }
  r[7] = std::min(r[7], k1e8 - 1);
}

// The limbs as put_limbs8 takes them: its vector form carries the rest of
// cut ones itself, the other form wants them whole.
[[gnu::always_inline]] inline void mul32_columns(u64 alo, u64 ahi, u64 blo, u64 bhi, u64 (&r)[8]) {
#if defined(__SSE2__)
  mul32_cut(alo, ahi, blo, bhi, r);
#else
  mul32_limbs(alo, ahi, blo, bhi, r);
#endif
}

// The same as 64 digits (four words, low first).
inline void mul32(u64 alo, u64 ahi, u64 blo, u64 bhi, u64 (&d)[4]) {
  u64 r[8];
  mul32_limbs(alo, ahi, blo, bhi, r);
  limbs4_bcd(r[0], r[1], r[2], r[3], d[0], d[1]);
  limbs4_bcd(r[4], r[5], r[6], r[7], d[2], d[3]);
}

// The product of any two values of up to 32 digits, written with the sign
// nibble into dst; true when all its digits fit.
[[gnu::noinline]] bool mul_put(u8 *dst, u32 dst_len, u64 alo, u64 ahi, u64 blo, u64 bhi, u8 sign) {
  u64 d[4];
  mul32(alo, ahi, blo, bhi, d);
  return put_bcd64(dst, dst_len, d, sign);
}

// Operands longer than 16 bytes: at most 32 digits each, else false with dst
// unchanged.
bool mul_long(u8 *dst, u32 dst_len, const u8 *src, u32 src_len) {
  u64 alo, ahi, atop, blo, bhi, btop;
  if (!digit_words(dst, dst_len, alo, ahi, atop, 0) || !digit_words(src, src_len, blo, bhi, btop, 0)) return false;
  const bool zero = (alo | ahi) == 0 || (blo | bhi) == 0;
  const u8 sign = result_sign(zero, is_neg(dst, dst_len), is_neg(src, src_len));
  return mul_put(dst, dst_len, alo, ahi, blo, bhi, sign);
}

// Work values of up to 31 digits, their last two words read (see
// work_words). A value's last 16 bytes without the sign nibble read as ten
// times the value: dst's give x = 10 a, src's shifted by a nibble y = b, and
// the product 10 a b comes out already in place beside the sign nibble.
bool mul_work(u8 *dst, u32 dst_len, u64 wa0, u64 wa1, u64 wb0, u64 wb1) {
  const u64 x0 = wa0 & ~u64{0xF}, y0 = (wb0 >> 4) | (wb1 << 60), y1 = wb1 >> 4;
  if ((x0 | wa1) == 0 || (y0 | y1) == 0) {
    set_pos_zero(dst, dst_len);
    return true;
  }
  const u8 neg = neg_nibble();
  const u8 sign = ((wa0 & 0xF) == neg) != ((wb0 & 0xF) == neg) ? neg : pos_nibble();
  if ((wa1 | wb1) == 0) {
    // Both within their last word, as most work values are: the product of
    // 15 digits by 15 is below 10^30 and fills the last 16 bytes at most,
    // before which dst holds only zeros.
    u64 g[8];
    mul15_groups(x0, wb0 >> 4, g);
    return dst_len == 8 ? put_groups8(dst, 8, g, sign) : put_groups8(dst + dst_len - 16, 16, g, sign);
  }
  u64 r[8];
  mul32_columns(x0, wa1, y0, y1, r);
  return put_limbs8(dst, dst_len, r, sign);
}

// Every product but those of work values (out of line, so that the work
// values' path keeps its registers to itself).
[[gnu::noinline]] bool mul_any(u8 *dst, u32 dst_len, const u8 *src, u32 src_len) {
  if (dst_len > 16 || src_len > 16) return mul_long(dst, dst_len, src, src_len);
  const Digits a = digits16(dst, dst_len), b = digits16(src, src_len);
  const u8 neg = neg_nibble();
  const bool zero = (a.lo | a.hi) == 0 || (b.lo | b.hi) == 0;
  const u8 sign = result_sign(zero, a.nibble == neg, b.nibble == neg);
  if ((a.hi | b.hi) != 0) return mul_put(dst, dst_len, a.lo, a.hi, b.lo, b.hi, sign);
  u64 lo, hi;
  mul16(a.lo, b.lo, lo, hi);
  return put_bcd32(dst, dst_len, lo, hi, sign);
}

// Every product but that of two 8- or 16-byte values of up to 15 digits.
[[gnu::noinline]] bool mul_other(u8 *dst, u32 dst_len, const u8 *src, u32 src_len) {
  u64 wa0, wa1, wb0, wb1;
  if (work_len(dst_len) && work_len(src_len) && work_words(dst, dst_len, wa0, wa1) &&
      work_words(src, src_len, wb0, wb1))
    return mul_work(dst, dst_len, wa0, wa1, wb0, wb1);
  return mul_any(dst, dst_len, src, src_len);
}

}  // namespace

bool pd_mul(void *dst_v, u32 dst_len, const void *src_v, u32 src_len) {
  u8 *dst = static_cast<u8 *>(dst_v);
  const u8 *src = static_cast<const u8 *>(src_v);
  // 8- and 16-byte values of up to 15 digits, all in their last word: the
  // product is below 10^31 (see mul_work for the ten times a).
  if (((dst_len - 8) & ~8u) != 0 || ((src_len - 8) & ~8u) != 0) return mul_other(dst, dst_len, src, src_len);
  u64 upper = 0, w;
  if (dst_len == 16) std::memcpy(&upper, dst, 8);
  if (src_len == 16) {
    std::memcpy(&w, src, 8);
    upper |= w;
  }
  if (upper != 0) return mul_other(dst, dst_len, src, src_len);
  const u64 wa = be64(dst + dst_len - 8), wb = be64(src + src_len - 8);
  const u64 x = wa & ~u64{0xF}, y = wb >> 4;
  if (x == 0 || y == 0) {
    set_pos_zero(dst, dst_len);
    return true;
  }
  const u8 neg = neg_nibble();
  const u32 sign = ((wa & 0xF) == neg) != ((wb & 0xF) == neg) ? neg : pos_nibble();
  u64 g[8];
  mul15_groups(x, y, g);
  return put_groups8(dst, dst_len, g, sign);
}

namespace {

// x / y and x % y for x below 2^64 times y: one 128-by-64-bit division.
inline u64 div128(u128 x, u64 y, u64 &rem) {
#if defined(__x86_64__)
  u64 q, r;
  asm("divq %[y]" : "=a"(q), "=d"(r) : [y] "r"(y), "a"(static_cast<u64>(x)), "d"(static_cast<u64>(x >> 64)));
  rem = r;
  return q;
#else
  rem = static_cast<u64>(x % y);
  return static_cast<u64>(x / y);
#endif
}

// x / y and x % y of any two 128-bit values (y not zero) by one or two
// 128-by-64-bit divisions. A divisor of more than 64 bits leaves a quotient
// below 2^64: half the dividend divided by the divisor's top 64 bits, its
// top bit set (so that the division cannot overflow), and shifted back
// gives the quotient or one more; one less than that is set right by one
// multiply-back.
inline u128 div_u128(u128 x, u128 y, u128 &rem) {
  const u64 yh = static_cast<u64>(y >> 64), xh = static_cast<u64>(x >> 64);
  u64 r;
  if (yh == 0) {
    const u64 y64 = static_cast<u64>(y);
    if (xh < y64) {
      const u64 q = div128(x, y64, r);
      rem = r;
      return q;
    }
    const u64 qh = xh / y64;
    const u64 ql = div128(u128{xh % y64} << 64 | static_cast<u64>(x), y64, r);
    rem = r;
    return u128{qh} << 64 | ql;
  }
  const int n = __builtin_clzll(yh);
  const u64 top = static_cast<u64>((y << n) >> 64);
  const u64 q1 = div128(x >> 1, top, r);
  u64 q = static_cast<u64>((u128{q1} << n) >> 63);
  if (q != 0) --q;
  u128 left = x - u128{q} * y;
  if (left >= y) {
    ++q;
    left -= y;
  }
  rem = left;
  return q;
}

// The binary value of up to 32 digits (two BCD words, low first).
inline u128 bin32(u64 lo, u64 hi) {
  u32 l[4];
  bcd16x2_to_lanes(lo, hi, l);
  return u128{u64{l[3]} * k1e8 + l[2]} * k1e16 + (u64{l[1]} * k1e8 + l[0]);
}

// A binary value below 10^38 written with the sign nibble; true when all its
// digits fit.
inline bool put_bin(u8 *p, u32 len, u128 v, u8 sign) {
  const u64 lo = static_cast<u64>(v), hi = static_cast<u64>(v >> 64);
  u64 g0, g1, g2 = 0;
  if (hi == 0) {
    g1 = lo / k1e16;
    g0 = lo - g1 * k1e16;
  } else {
    // v / 10^16 in two steps of one division each, the high word first.
    const u64 qh = hi / k1e16;
    const u64 ql = div128(u128{hi % k1e16} << 64 | lo, k1e16, g0);
    g2 = div128(u128{qh} << 64 | ql, k1e16, g1);
  }
  const u64 h0 = g0 / k1e8, h1 = g1 / k1e8;
  u64 d[4] = {limbs_bcd(g0 - h0 * k1e8, h0), limbs_bcd(g1 - h1 * k1e8, h1), 0, 0};
  if (g2 != 0) [[unlikely]]
    d[2] = bin16_to_bcd(g2);
  if (len <= 16) return put_bcd32(p, len, d[0], d[1], sign) && g2 == 0;
  return put_bcd64(p, len, d, sign);
}

// 10^n for n up to 38.
inline constexpr std::array<u128, 39> kPow10 = make_pow10<u128, 39>();

// The quotient (and the remainder, when asked for) of x by y, written with
// their signs: dneg says the dividend is negative, qneg the quotient.
[[gnu::noinline]] bool put_quotient(u8 *dst, u32 dst_len, u128 q, u128 r, u128 y, bool dneg, bool qneg, u8 *rem,
                                    u32 rem_len) {
  // Without a remainder a positive quotient rounds half up and a negative
  // one is truncated. Either way the quotient is not above the dividend
  // (it rounds up only for a divisor above 1), so it fits dst.
  if (rem == nullptr && !qneg && r >= y - r) ++q;
  put_bin(dst, dst_len, q, result_sign(q == 0, qneg, false));
  if (rem == nullptr) return true;
  const u32 room = 2 * rem_len - 1;
  if (room < 39 && r >= kPow10[room]) return false;
  put_bin(rem, rem_len, r, result_sign(r == 0, dneg, false));
  return true;
}

// x / y (y not zero) by one division of 64 bits, or by div_u128. Kept out
// of line, so that the short values' path stays lean.
bool div_bin(u8 *dst, u32 dst_len, u128 x, u128 y, bool dneg, bool qneg, u8 *rem, u32 rem_len) {
  u128 q, r;
  if (((x | y) >> 64) == 0) {
    q = static_cast<u64>(x) / static_cast<u64>(y);
    r = static_cast<u64>(x) % static_cast<u64>(y);
  } else {
    q = div_u128(x, y, r);
  }
  return put_quotient(dst, dst_len, q, r, y, dneg, qneg, rem, rem_len);
}

// Operands longer than 16 bytes: at most 38 digits each, else false with dst
// unchanged.
bool div_long(u8 *dst, u32 dst_len, const u8 *dv, u32 div_len, u8 *rem, u32 rem_len) {
  u64 alo, amid, atop, blo, bmid, btop;
  if (!digit_words(dst, dst_len, alo, amid, atop, 6) || !digit_words(dv, div_len, blo, bmid, btop, 6)) return false;
  u128 x = bin32(alo, amid), y = bin32(blo, bmid);
  if ((atop | btop) != 0) {
    x += u128{bcd16_to_bin(atop)} * k1e16 * k1e16;
    y += u128{bcd16_to_bin(btop)} * k1e16 * k1e16;
  }
  if (y == 0) return false;
  const bool dneg = is_neg(dst, dst_len);
  return div_bin(dst, dst_len, x, y, dneg, dneg != is_neg(dv, div_len), rem, rem_len);
}

// Ten times the value of a work value of 8 or 16 bytes, without its sign:
// the bytes in storage order read as 32 digits, the sign's place as a zero.
#if defined(__SSE2__)
// In the lanes of one vector, most significant first: each byte's two
// digits, then pairs of bytes, of 4-digit and of 8-digit groups.
inline u128 bin_x10(const u8 *p, u32 len) {
  __m128i v = len == 16 ? _mm_loadu_si128(reinterpret_cast<const __m128i *>(p))
                        : _mm_slli_si128(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(p)), 8);
  __m128i six = _mm_set1_epi16(6), c100 = _mm_set1_epi16(100);
  asm("" : "+x"(six), "+x"(c100));  // (keeps the vector multiplies)
  v = _mm_and_si128(v,
                    _mm_set_epi8(static_cast<char>(0xF0), -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1));
  v = _mm_sub_epi16(v, _mm_mullo_epi16(_mm_and_si128(_mm_srli_epi16(v, 4), _mm_set1_epi8(0x0F)), six));
  v = _mm_add_epi16(_mm_mullo_epi16(_mm_and_si128(v, _mm_set1_epi16(0xFF)), c100), _mm_srli_epi16(v, 8));
  v = _mm_madd_epi16(v, _mm_set1_epi32(1 << 16 | 10000));
  v = _mm_add_epi64(_mm_mul_epu32(v, _mm_set1_epi32(100000000)), _mm_srli_epi64(v, 32));
  return u128{lane0(v)} * k1e16 + lane0(_mm_srli_si128(v, 8));
}
#else
inline u128 bin_x10(const u8 *p, u32 len) {
  const Digits d = digits16(p, len);
  return bin32(d.lo, d.hi) * 10;
}
#endif

// The rounded quotient of 8- and 16-byte values of up to 31 digits. Both
// read as ten times their values, which leaves the quotient as it is and
// the rounding's comparison too. A quotient that fits 64 bits (every one
// whose divisor passes 64 bits, and below it every one whose dividend's
// high word is below the divisor) comes from div_u128 and is written
// straight away.
[[gnu::noinline]] bool div_work(u8 *dst, u32 dst_len, const u8 *dv, u32 div_len) {
  const u128 y = bin_x10(dv, div_len), x = bin_x10(dst, dst_len);
  if (y == 0) return false;
  const u8 neg = neg_nibble();
  const bool dneg = (dst[dst_len - 1] & 0xF) == neg, qneg = dneg != ((dv[div_len - 1] & 0xF) == neg);
  if ((y >> 64) == 0 && static_cast<u64>(x >> 64) >= static_cast<u64>(y))
    return div_bin(dst, dst_len, x, y, dneg, qneg, nullptr, 0);
  u128 r;
  u64 q = static_cast<u64>(div_u128(x, y, r));
  // A quotient of 2^64 - 1 that rounds up needs the long form.
  if (q == ~u64{0}) return put_quotient(dst, dst_len, q, r, y, dneg, qneg, nullptr, 0);
  if (!qneg && r >= y - r) ++q;
  const u8 sign = result_sign(q == 0, qneg, false);
  if (q < 1000000000000000000ULL) {
    // Ten times the quotient fits a word, and its digits come out beside
    // the sign nibble (see mul_work): three limbs, each cut from it at once,
    // the top one below 10^3.
    const u64 t = 10 * q, m = t / k1e8, t1 = t / k1e16;
    put_be64(dst + dst_len - 8, limbs_bcd(t - m * k1e8, m - t1 * k1e8) | sign);
    if (dst_len == 16) put_be64(dst, kBcd4[t1]);
    return true;
  }
  const u64 g1 = q / k1e16, g0 = q - g1 * k1e16, h0 = g0 / k1e8;
  u64 lo, hi;
  limbs4_bcd(g0 - h0 * k1e8, h0, g1, 0, lo, hi);
  put_be64(dst + dst_len - 8, (lo << 4) | sign);
  // The quotient is not above the dividend, so fits dst.
  if (dst_len == 16) put_be64(dst, (hi << 4) | (lo >> 60));
  return true;
}

// Every division but that of two 8- or 16-byte values of up to 15 digits.
[[gnu::noinline]] bool div_other(u8 *dst, u32 dst_len, const u8 *dv, u32 div_len, u8 *rem, u32 rem_len) {
  if (dst_len > 16 || div_len > 16) return div_long(dst, dst_len, dv, div_len, rem, rem_len);
  const Digits a = digits16(dst, dst_len), b = digits16(dv, div_len);
  const u128 y = bin32(b.lo, b.hi);
  if (y == 0) return false;
  const u8 neg = neg_nibble();
  const bool dneg = a.nibble == neg;
  return div_bin(dst, dst_len, bin32(a.lo, a.hi), y, dneg, dneg != (b.nibble == neg), rem, rem_len);
}

}  // namespace

bool pd_div(void *dst_v, u32 dst_len, const void *div_v, u32 div_len, void *rem_v, u32 rem_len) {
  u8 *dst = static_cast<u8 *>(dst_v);
  const u8 *dv = static_cast<const u8 *>(div_v);
  u8 *rem = static_cast<u8 *>(rem_v);
  // 8- and 16-byte values of up to 15 digits, all in their last word:
  // 64-bit division.
  if (((dst_len - 8) & ~8u) != 0 || ((div_len - 8) & ~8u) != 0)
    return div_other(dst, dst_len, dv, div_len, rem, rem_len);
  u64 upper = 0, w;
  if (dst_len == 16) std::memcpy(&upper, dst, 8);
  if (div_len == 16) {
    std::memcpy(&w, dv, 8);
    upper |= w;
  }
  if (upper != 0) {
    if (rem == nullptr) return div_work(dst, dst_len, dv, div_len);
    return div_other(dst, dst_len, dv, div_len, rem, rem_len);
  }
  const u64 wa = be64(dst + dst_len - 8), wb = be64(dv + div_len - 8);
  const u64 y = bcd16_to_bin(wb >> 4);
  if (y == 0) return false;
  const u64 x = bcd16_to_bin(wa >> 4);
  const u8 neg = neg_nibble();
  const bool dneg = (wa & 0xF) == neg, qneg = dneg != ((wb & 0xF) == neg);
  u64 q = x / y;
  const u64 r = x % y;
  if (rem != nullptr) return put_quotient(dst, dst_len, q, r, y, dneg, qneg, rem, rem_len);
  // The quotient is not above the dividend (see put_quotient), so below
  // 10^15: its high limb is below 10^7, even for digits above 9.
  if (!qneg && r >= y - r) ++q;
  const u64 h = q / k1e8;
  put_be64(dst + dst_len - 8, limbs_bcd(q - h * k1e8, h) << 4 | result_sign(q == 0, qneg, false));
  if (dst_len == 16) put_be64(dst, 0);
  return true;
}

i8 pd_cmp(const void *a_v, u32 a_len, const void *b_v, u32 b_len) {
  const u8 *a = static_cast<const u8 *>(a_v), *b = static_cast<const u8 *>(b_v);
  const bool an = is_neg(a, a_len), bn = is_neg(b, b_len);
  if (an != bn) return an ? -1 : 1;
  int r = 0;
  if (a_len <= 8 && b_len <= 8) {
    // Each value as one number, aligned by significance: the extra leading
    // bytes of the longer one count first, then the bytes in order.
    const u64 x = load_be(a, a_len), y = load_be(b, b_len);
    r = (x > y) - (x < y);
  } else if (a_len == b_len && a_len <= 16) {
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

bool pd_set(void *dst_v, u32 dst_len, const void *src_v, u32 src_len) {
  u8 *dst = static_cast<u8 *>(dst_v);
  const u8 *src = static_cast<const u8 *>(src_v);
  if (src_len != 0 && src_len <= 16 && dst_len != 0 && dst_len <= 16) {
    // Two words each way, both read before either is written.
    const u64 hi = load_word(src, src_len, 1), lo = load_word(src, src_len, 0);
    if (hi == 0 && lo == neg_nibble()) {
      set_pos_zero(dst, dst_len);
      return true;
    }
    const bool fits = dst_len >= 16  ? true
                      : dst_len >= 8 ? (hi >> (8 * (dst_len - 8))) == 0
                                     : hi == 0 && (lo >> (8 * dst_len)) == 0;
    if (!fits) return false;
    if (dst_len > 8) (void)store_word(dst, dst_len, 1, hi);
    (void)store_word(dst, dst_len, 0, lo);
    return true;
  }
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
  if (len <= 16) {
    // The nibbles as one 128-bit word: the digits move up n places as they
    // are, whatever they hold, the sign nibble stays.
    const u128 w = load_be128(p, len), d = w >> 4;
    const bool ok = (d >> (4 * (digits - n))) == 0;
    const u128 keep = (u128{1} << (4 * digits)) - 1;
    store_be128(p, len, ((d << (4 * n)) & keep) << 4 | (w & 0xF));
    return ok;
  }
  bool ok = true;
  for (u32 k = digits - n; k < digits; ++k) ok = ok && dig(p, len, k) == 0;
  for (u32 k = digits; k-- > n;) set_dig(p, len, k, dig(p, len, k - n));
  for (u32 k = 0; k < n; ++k) set_dig(p, len, k, 0);
  return ok;
}

void shift_right(u8 *p, u32 len, u32 m, bool round) {
  const u32 digits = 2 * len - 1;
  if (m >= 1 && m < digits && len <= 16) {
    // Digits 0 to 9 all: the shift and the carry of the rounding in one
    // 128-bit word (the vacated top digit takes the carry).
    const u128 w = load_be128(p, len), d = w >> 4;
    if (!bad_digits(d)) {
      u128 out = d >> (4 * m);
      if (round && ((d >> (4 * (m - 1))) & 0xF) >= 5) out = bcd_sum(out, u128{1});
      store_be128(p, len, out << 4 | (w & 0xF));
      no_neg_zero(p, len);
      return;
    }
  }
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
  if (i64 n; len - 1 < 16 && get_i64(p, len, n)) {
    // The 64-bit form: a plain value, clamped.
    const bool fits = n >= INT32_MIN && n <= INT32_MAX;
    if (ok != nullptr) *ok = fits;
    return static_cast<i32>(fits ? n : n < 0 ? INT32_MIN : INT32_MAX);
  }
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
  if (len - 1 < 16) return put_i64(static_cast<u8 *>(p), len, value);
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
