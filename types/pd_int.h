// What the packed-decimal files share: the run's sign nibbles, the value read
// as 64-bit words of nibbles, decimal carries inside a word, and the digits
// as 8-digit chunks for the binary conversions.
//
// Words. Word k of a value is the 8 bytes that end 8k bytes before its end,
// read as a big-endian number (missing leading bytes read as zero), so each
// word is 16 BCD nibbles and the words of two values of different lengths
// line up by significance. Word 0 ends with the sign nibble.
//
// Chunks. The digits alone (the value without its sign nibble) cut into
// groups of 8 from the units digit up, each group a 32-bit BCD number; a
// chunk list holds no zero chunk at its top, so zero is the empty list.
//
// The word helpers are forced inline: a few instructions each, they are on
// every packed sum, and a large caller (the interpreter's run loop) would
// otherwise call some of them out of line.
#pragma once

#include <array>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/base.h"
#include "core/com.h"

namespace velt::pdi {

using u128 = unsigned __int128;

[[gnu::always_inline]] inline u8 pos_nibble() { return com->pd_1[7] & 0x0F; }
[[gnu::always_inline]] inline u8 neg_nibble() { return com->pd_m1[7] & 0x0F; }
[[gnu::always_inline]] inline bool is_neg(const u8 *p, u32 len) { return (p[len - 1] & 0x0F) == neg_nibble(); }

[[gnu::always_inline]] inline void set_pos_zero(u8 *p, u32 len) {
  std::memset(p, 0, len);
  p[len - 1] = pos_nibble();
}

[[gnu::always_inline]] inline u32 nwords(u32 len) { return (len + 7) / 8; }

// Big-endian reads and writes of 2, 4 and 8 bytes.
[[gnu::always_inline]] inline u64 be64(const u8 *p) {
  u64 w;
  std::memcpy(&w, p, 8);
  return __builtin_bswap64(w);
}
[[gnu::always_inline]] inline u32 be32(const u8 *p) {
  u32 w;
  std::memcpy(&w, p, 4);
  return __builtin_bswap32(w);
}
[[gnu::always_inline]] inline u32 be16(const u8 *p) {
  u16 w;
  std::memcpy(&w, p, 2);
  return __builtin_bswap16(w);
}
[[gnu::always_inline]] inline void put_be64(u8 *p, u64 w) {
  w = __builtin_bswap64(w);
  std::memcpy(p, &w, 8);
}
[[gnu::always_inline]] inline void put_be32(u8 *p, u32 w) {
  w = __builtin_bswap32(w);
  std::memcpy(p, &w, 4);
}
[[gnu::always_inline]] inline void put_be16(u8 *p, u32 w) {
  const u16 h = __builtin_bswap16(static_cast<u16>(w));
  std::memcpy(p, &h, 2);
}

// The n bytes at p (n from 1 to 8) as a big-endian number. Shorter runs are
// read as two overlapping reads, whose common bytes land on the same bits.
[[gnu::always_inline]] inline u64 load_be(const u8 *p, u32 n) {
  if (n >= 8) return be64(p);
  if (n >= 4) return (u64{be32(p)} << (8 * (n - 4))) | be32(p + n - 4);
  if (n >= 2) return (u64{p[0]} << (8 * (n - 1))) | be16(p + n - 2);
  return p[0];
}
// Writes the low n bytes of w (n from 1 to 8) big-endian at p; returns the
// part of w above them.
[[gnu::always_inline]] inline u64 store_be(u8 *p, u32 n, u64 w) {
  if (n >= 8) {
    put_be64(p, w);
    return 0;
  }
  if (n >= 4) {
    put_be32(p, static_cast<u32>(w >> (8 * (n - 4))));
    put_be32(p + n - 4, static_cast<u32>(w));
  } else if (n >= 2) {
    put_be16(p, static_cast<u32>(w >> (8 * (n - 2))));
    put_be16(p + n - 2, static_cast<u32>(w));
  } else {
    p[0] = static_cast<u8>(w);
  }
  return w >> (8 * n);
}

[[gnu::always_inline]] inline u64 load_word(const u8 *p, u32 len, u32 k) {
  if (8 * k >= len) return 0;
  const u32 end = len - 8 * k;
  return end >= 8 ? be64(p + end - 8) : load_be(p, end);
}

// Writes the bytes of word k that lie inside the value (k < nwords(len)) and
// returns the part of w above them (0 when everything fitted).
[[gnu::always_inline]] inline u64 store_word(u8 *p, u32 len, u32 k, u64 w) {
  const u32 end = len - 8 * k;
  return end >= 8 ? store_be(p + end - 8, 8, w) : store_be(p, end, w);
}

// Decimal a + b + carry of two 16-digit BCD words; carry is 0 or 1 on the way
// in and receives the carry out of the top digit. Each digit position first
// gets 6 added so that a decimal carry becomes a binary one; the positions
// that produced no carry give their 6 back.
[[gnu::always_inline]] inline u64 bcd_add64(u64 a, u64 b, unsigned &carry) {
  const u64 t1 = a + 0x6666666666666666ULL;
  const u64 bb = b + carry;
  u64 t2;
  const bool out = __builtin_add_overflow(t1, bb, &t2);
  const u64 carries_in = t2 ^ t1 ^ bb;
  u64 fix = ~carries_in & 0x1111111111111110ULL;
  fix = (fix >> 2) | (fix >> 3);
  if (!out) fix |= 0x6000000000000000ULL;
  carry = out;
  return t2 - fix;
}

inline constexpr u64 kNines = 0x9999999999999999ULL;

// The BCD form of every number below 10^4 (20,000 bytes): converting a
// binary group back to digits is on every product and quotient, and a table
// is several times faster than computing the digits.
constexpr std::array<u16, 10000> make_bcd4() {
  std::array<u16, 10000> t{};
  for (u32 i = 0; i < 10000; ++i)
    t[i] = static_cast<u16>((i / 1000) << 12 | (i / 100 % 10) << 8 | (i / 10 % 10) << 4 | i % 10);
  return t;
}
alignas(64) inline constexpr std::array<u16, 10000> kBcd4 = make_bcd4();

// An 8-digit BCD number to binary, and back (v below 10^8).
[[gnu::always_inline]] inline u32 bcd8_to_bin(u32 x) {
  x = (x & 0x0F0F0F0F) + ((x >> 4) & 0x0F0F0F0F) * 10;
  x = (x & 0x00FF00FF) + ((x >> 8) & 0x00FF00FF) * 100;
  return (x & 0xFFFF) + (x >> 16) * 10000;
}
[[gnu::always_inline]] inline u32 bin8_to_bcd(u32 v) {
  const u32 hi = v / 10000;
  return u32{kBcd4[hi]} << 16 | kBcd4[v - hi * 10000];
}

// Up to 16 BCD digits to binary: the top and the low 8 digits in the high
// and low 32-bit lanes (each byte, then each 16-bit and 32-bit lane, gives
// back what its high part counted above its decimal weight).
[[gnu::always_inline]] inline u64 bcd16_to_lanes(u64 x) {
  x -= ((x >> 4) & 0x0F0F0F0F0F0F0F0FULL) * 6;
  x -= ((x >> 8) & 0x00FF00FF00FF00FFULL) * 156;
  x -= ((x >> 16) & 0x0000FFFF0000FFFFULL) * 55536;
  return x;
}
#if defined(__SSE2__)
// Two 16-digit BCD words to base-10^8 limbs at once, in the 32-bit lanes of
// one vector: a's low and high limb, then b's. The same steps as
// bcd16_to_lanes, in 16-bit lanes. (The multipliers pass through an empty
// asm so that the compiler keeps the vector multiplies.)
[[gnu::always_inline]] inline __m128i bcd16x2_to_limbs(u64 a, u64 b) {
  __m128i six = _mm_set1_epi16(6), c156 = _mm_set1_epi16(156);
  asm("" : "+x"(six), "+x"(c156));
  __m128i x = _mm_set_epi64x(static_cast<long long>(b), static_cast<long long>(a));
  const __m128i high = _mm_and_si128(_mm_srli_epi16(x, 4), _mm_set1_epi8(0x0F));
  x = _mm_sub_epi16(x, _mm_mullo_epi16(high, six));
  x = _mm_sub_epi16(x, _mm_mullo_epi16(_mm_srli_epi16(x, 8), c156));
  return _mm_madd_epi16(x, _mm_set1_epi32(10000 << 16 | 1));
}
#endif
// The same into out: the low and the high 8 digits of a, then of b.
[[gnu::always_inline]] inline void bcd16x2_to_lanes(u64 a, u64 b, u32 (&out)[4]) {
#if defined(__SSE2__)
  _mm_storeu_si128(reinterpret_cast<__m128i *>(out), bcd16x2_to_limbs(a, b));
#else
  const u64 la = bcd16_to_lanes(a), lb = bcd16_to_lanes(b);
  out[0] = static_cast<u32>(la);
  out[1] = static_cast<u32>(la >> 32);
  out[2] = static_cast<u32>(lb);
  out[3] = static_cast<u32>(lb >> 32);
#endif
}
[[gnu::always_inline]] inline u64 bcd16_to_bin(u64 x) {
  x = bcd16_to_lanes(x);
  return (x >> 32) * 100000000 + (x & 0xFFFFFFFF);
}
// v below 10^16 to 16 BCD digits. (The bound on the top half only keeps
// what digit nibbles above 9 give inside the table.)
[[gnu::always_inline]] inline u64 bin16_to_bcd(u64 v) {
  const u64 hi = v / 100000000;
  const u64 top = hi < 100000000 ? hi : 99999999;
  return (u64{bin8_to_bcd(static_cast<u32>(top))} << 32) | bin8_to_bcd(static_cast<u32>(v - hi * 100000000));
}

// Writes at most 32 digits (two 16-digit BCD words, low first) and the sign
// nibble into a value of at most 16 bytes; true when all digits fit, else the
// value holds the low-order digits.
[[gnu::always_inline]] inline bool put_bcd32(u8 *p, u32 len, u64 lo, u64 hi, u8 sign) {
  const u64 w0 = (lo << 4) | sign, w1 = (hi << 4) | (lo >> 60), w2 = hi >> 60;
  if (len < 8) return (store_be(p, len, w0) | w1 | w2) == 0;
  put_be64(p + len - 8, w0);
  if (len == 8) return (w1 | w2) == 0;
  return (store_be(p, len - 8, w1) | w2) == 0;
}

// Digit k of a value (0 the units digit), and its replacement.
[[gnu::always_inline]] inline u8 dig(const u8 *p, u32 len, u32 k) {
  const u32 e = k + 1;
  const u8 b = p[len - 1 - e / 2];
  return (e & 1) ? b >> 4 : b & 0x0F;
}
[[gnu::always_inline]] inline void set_dig(u8 *p, u32 len, u32 k, u8 d) {
  const u32 e = k + 1;
  u8 &b = p[len - 1 - e / 2];
  b = (e & 1) ? static_cast<u8>((b & 0x0F) | (d << 4)) : static_cast<u8>((b & 0xF0) | d);
}

// Words of BCD digits whose top nibble is zero (15 digits in 64 bits, 31 in
// 128): every nibble but the top one holding 6, and the lowest bit of every
// nibble but the units one (where the carries from the nibble below land).
template <class W>
inline constexpr W kSixes = (~W{0} >> 4) / 15 * 6;
template <class W>
inline constexpr W kCarryBits = ~W{0} / 15 & ~W{0xF};

// Whether such a word has a nibble above 9: adding 6 to such a nibble
// carries out of it. (The sixes have none of the carry bits, so the sum
// against d alone shows the carries.)
template <class W>
[[gnu::always_inline]] inline bool bad_digits(W d) {
  return (((d + kSixes<W>)^d) & kCarryBits<W>) != 0;
}

// Decimal a + b of two such words (the sum reaches at most the top nibble).
// Each digit first gets 6, so that a decimal carry becomes a binary one; the
// digits that carried nothing give their 6 back.
template <class W>
[[gnu::always_inline]] inline W bcd_sum(W a, W b) {
  const W t1 = a + kSixes<W>, t2 = t1 + b;
  const W fix = ~(t2 ^ t1 ^ b) & kCarryBits<W>;
  return t2 - ((fix >> 2) | (fix >> 3));
}

// Decimal a - b, a >= b: a digit that borrowed holds 16 too many where it
// wants 10, so it gives 6 back (it is at least 6, so no borrow follows).
template <class W>
[[gnu::always_inline]] inline W bcd_diff(W a, W b) {
  const W t = a - b;
  const W fix = (t ^ a ^ b) & kCarryBits<W>;
  return t - ((fix >> 2) | (fix >> 3));
}

// The n bytes at p (n from 1 to 16) as one big-endian number, and back.
[[gnu::always_inline]] inline u128 load_be128(const u8 *p, u32 n) {
  if (n <= 8) return load_be(p, n);
  return u128{load_be(p, n - 8)} << 64 | be64(p + n - 8);
}
[[gnu::always_inline]] inline void store_be128(u8 *p, u32 n, u128 w) {
  if (n <= 8) {
    store_be(p, n, static_cast<u64>(w));
    return;
  }
  store_be(p, n - 8, static_cast<u64>(w >> 64));
  put_be64(p + n - 8, static_cast<u64>(w));
}
[[gnu::always_inline]] inline u64 load_value(const u8 *p, u32 n, u64) { return load_be(p, n); }
[[gnu::always_inline]] inline u128 load_value(const u8 *p, u32 n, u128) { return load_be128(p, n); }
[[gnu::always_inline]] inline void store_value(u8 *p, u32 n, u64 w) { store_be(p, n, w); }
[[gnu::always_inline]] inline void store_value(u8 *p, u32 n, u128 w) { store_be128(p, n, w); }

// dst +/- src for values that fit one word W each (up to 8 bytes in 64
// bits, 16 in 128) whose digits are digits and whose sign nibbles are the
// run's own; false, dst unchanged, for anything else and for a result dst
// cannot hold, which the general routine then works out. What it writes is
// what the general routine writes: a sum keeps dst's nibble, equal
// magnitudes of opposite signs give positive zero.
//
// word_sum is its core over the two words x (dst's, dlen bytes) and y, the
// run's sign nibbles pos and neg: the word dst receives in *out.
template <class W>
[[gnu::always_inline]] inline bool word_sum(W x, W y, u32 dlen, bool subtract, u8 pos, u8 neg, W *out) {
  const u8 dn = x & 0x0F, sn = y & 0x0F;
  const W a = x >> 4, b = y >> 4;
  if ((dn != pos && dn != neg) || (sn != pos && sn != neg) || bad_digits(a) || bad_digits(b)) return false;
  const bool dneg = dn == neg;
  W r = 0;
  u8 sign = pos;
  if (dneg == ((sn == neg) != subtract)) {
    r = bcd_sum(a, b);
    sign = dn;
  } else if (a > b) {
    r = bcd_diff(a, b);
    sign = dn;
  } else if (a < b) {
    r = bcd_diff(b, a);
    sign = !subtract ? sn : dneg ? pos : neg;
  }
  if (r >> (8 * dlen - 4) != 0) return false;
  *out = (r << 4) | sign;
  return true;
}
template <class W>
[[gnu::always_inline]] inline bool word_add_sub(u8 *dst, u32 dlen, const u8 *src, u32 slen, bool subtract) {
  W w;
  if (!word_sum(load_value(dst, dlen, W{}), load_value(src, slen, W{}), dlen, subtract, pos_nibble(), neg_nibble(), &w))
    return false;
  store_value(dst, dlen, w);
  return true;
}

// ---- The 64-bit form: values of up to 18 digits as signed integers ----
//
// A packed value of 1 to 16 bytes whose digits are all 0 to 9, whose sign
// nibble is one of the run's two, which has at most 18 significant digits
// and which is not a negative zero is exactly a signed 64-bit integer: the
// packed routines' sums, differences, products and orders of such values are
// those of the integers (a sum keeps dst's nibble, which for such values is
// the sign of the result; equal magnitudes of opposite signs give positive
// zero, as the integer 0 is written). Anything else is left to the packed
// routines, which alone know what they make of other nibbles and of a
// negative zero.

// The value of the len bytes at p (1 to 16) in v; false, v unchanged, for a
// value the 64-bit form does not hold (see above). The digit check is one
// test over the two words (see bad_digits), without a branch a nibble.
[[gnu::always_inline]] inline bool get_i64(const u8 *p, u32 len, i64 &v) {
  u64 w0, w1 = 0;
  if (len <= 8) {
    w0 = load_be(p, len);
  } else {
    w0 = be64(p + len - 8);
    w1 = load_be(p, len - 8);
  }
  // w1 holds the digits from the 16th up: three at most.
  const u32 sign = static_cast<u32>(w0) & 0x0F;
  const u64 lo = w0 >> 4;
  const u32 own = (1u << pos_nibble()) | (1u << neg_nibble());
  const u64 carries = (((lo + kSixes<u64>)^lo) | ((w1 + kSixes<u64>)^w1)) & kCarryBits<u64>;
  if ((w1 >> 12) != 0 || ((own >> sign) & 1) == 0 || carries != 0) return false;
  const u64 top = (w1 >> 8) * 100 + ((w1 >> 4) & 0x0F) * 10 + (w1 & 0x0F);
  const u64 m = top * 1000000000000000ULL + bcd16_to_bin(lo);
  const bool negative = sign == neg_nibble();
  if (negative && m == 0) return false;
  v = negative ? -static_cast<i64>(m) : static_cast<i64>(m);
  return true;
}

// 10^n for n below N, in T.
template <class T, u32 N>
constexpr std::array<T, N> make_pow10() {
  std::array<T, N> t{};
  t[0] = 1;
  for (u32 i = 1; i < N; ++i) t[i] = t[i - 1] * 10;
  return t;
}

// Writes v into the len bytes at p (1 to 16) as the packed routines write a
// result: its digits and the run's positive nibble (0 included) or negative
// nibble. False when it needs more than 2 len - 1 digits; the value then
// holds its low-order digits with its sign.
[[gnu::always_inline]] inline bool put_i64(u8 *p, u32 len, i64 v) {
  const u64 m = v < 0 ? 0 - static_cast<u64>(v) : static_cast<u64>(v);
  const u8 sign = v < 0 ? neg_nibble() : pos_nibble();
  constexpr u64 k1e16 = 10000000000000000ULL;
  if (m < 100000000) return put_bcd32(p, len, bin8_to_bcd(static_cast<u32>(m)), 0, sign);
  const u64 hi = m / k1e16;  // below 1845
  return put_bcd32(p, len, bin16_to_bcd(m - hi * k1e16), kBcd4[hi], sign);
}

// The one-word form for values of at most 8 bytes (15 digits).
[[gnu::always_inline]] inline bool small_add_sub(u8 *dst, u32 dlen, const u8 *src, u32 slen, bool subtract) {
  return word_add_sub<u64>(dst, dlen, src, slen, subtract);
}

// The general sum or difference of two 8-byte values, for what
// small_add_sub leaves.
bool fast_add_sub_rest(void *a, const void *b, bool subtract);

u32 sig_digits(const u8 *p, u32 len);

// Number of digits in a chunk list.
inline u32 chunk_digits(const u32 *ch, u32 n) {
  if (n == 0) return 0;
  return 8 * (n - 1) + (35 - __builtin_clz(ch[n - 1])) / 4;
}

// The digits of a value as chunks; -1 when they need more than max chunks.
inline int get_chunks(const u8 *p, u32 len, u32 *ch, u32 max) {
  const u32 n = (sig_digits(p, len) + 7) / 8;
  if (n > max) return -1;
  u64 lo = load_word(p, len, 0);
  for (u32 k = 0; 2 * k < n; ++k) {
    const u64 hi = load_word(p, len, k + 1);
    const u64 d = (lo >> 4) | (hi << 60);
    ch[2 * k] = static_cast<u32>(d);
    if (2 * k + 1 < n) ch[2 * k + 1] = static_cast<u32>(d >> 32);
    lo = hi;
  }
  return static_cast<int>(n);
}

// Writes the digits of a chunk list and the sign nibble into the value; true
// when all digits fit, else the value holds the low-order digits.
inline bool put_chunks(u8 *p, u32 len, const u32 *ch, u32 n, u8 sign) {
  const u32 nw = nwords(len);
  const u32 nd = (n + 1) / 2;
  const u32 last = nw > nd + 1 ? nw : nd + 1;
  bool fits = true;
  u64 below = sign;  // what the word gets from the word under it
  for (u32 k = 0; k < last; ++k) {
    u64 d = 0;
    if (k < nd) {
      d = ch[2 * k];
      if (2 * k + 1 < n) d |= u64{ch[2 * k + 1]} << 32;
    }
    const u64 w = (d << 4) | below;
    below = d >> 60;
    if (k < nw) {
      if (store_word(p, len, k, w) != 0) fits = false;
    } else if (w != 0) {
      fits = false;
    }
  }
  return fits;
}

// A binary number as a chunk list (at most 5 chunks); returns the count.
inline u32 bin_to_chunks(u128 v, u32 *ch) {
  u32 n = 0;
  while (v >> 64) {
    const u128 q = v / 10000000000000000ULL;
    const u64 r = static_cast<u64>(v - q * 10000000000000000ULL);
    ch[n++] = bin8_to_bcd(static_cast<u32>(r % 100000000));
    ch[n++] = bin8_to_bcd(static_cast<u32>(r / 100000000));
    v = q;
  }
  for (u64 x = static_cast<u64>(v); x != 0; x /= 100000000) ch[n++] = bin8_to_bcd(static_cast<u32>(x % 100000000));
  while (n > 0 && ch[n - 1] == 0) --n;
  return n;
}

inline u128 chunks_to_bin(const u32 *ch, u32 n) {
  u128 v = 0;
  for (u32 i = n; i-- > 0;) v = v * 100000000 + bcd8_to_bin(ch[i]);
  return v;
}

}  // namespace velt::pdi
