// The calculation stack of CALC: RESET_CALC_STACK, CALC_OPRND, CALC_2_OPS,
// CALC_NEG, CALC_FN, ALTER_ELEM and CALC_EQ, and the routines the stack's
// arithmetic shares with COMPUTE (ii_calc.h).
//
// Invariants:
//   1. The depth is 0 to 30 and an instruction finds the elements it takes;
//      anything else comes from a damaged module (end status 37).
//   2. A failing step raises 300540 before the target is written; the stack
//      keeps what the steps before it changed.
//   3. A binary element of CALC holds a signed 32-bit value: a binary pair
//      whose result does not fit is 300540.
#include "interp/ii_calc.h"

#include <algorithm>
#include <cerrno>
#include <cfenv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "core/mark.h"
#include "interp/ii_err.h"
#include "interp/ii_flow.h"
#include "interp/ii_ld.h"
#include "types/pd.h"

using namespace velt;

namespace {

constexpr const char *kModule = "II";
constexpr u8 kOpAdd = 1, kOpSub = 2, kOpMul = 3, kOpDiv = 4;
constexpr u8 kWorkDigits = 15;
constexpr double kFnLimit = 1e17;

u8 pos_nibble() { return velt::pdi::pos_nibble(); }
u8 neg_nibble() { return velt::pdi::neg_nibble(); }
bool is_neg(const u8 *p) { return (p[kCalcPdLen - 1] & 0x0F) == neg_nibble(); }
u16 sig(const ii_calc_elem *e) { return pd_sig_digits(e->value, kCalcPdLen); }
u8 last_digit(const ii_calc_elem *e) { return static_cast<u8>(e->value[kCalcPdLen - 1] >> 4); }

// Drops n low-order digits, truncating.
void drop(ii_calc_elem *e, int n) {
  if (n <= 0) return;
  pd_shftn(e->value, kCalcPdLen, -n);
  e->dec = static_cast<i8>(e->dec - n);
}

// Drops trailing zero digits while the element has decimals.
void drop_zero_decimals(ii_calc_elem *e) {
  int n = 0;
  if (sig(e) == 0) {
    n = e->dec > 0 ? e->dec : 0;
  } else {
    // Nibble i from the right of the digits: digit i.
    for (; n < e->dec; ++n) {
      const u32 nib = 2 * kCalcPdLen - 2 - static_cast<u32>(n);
      const u8 b = e->value[nib / 2];
      if (((nib % 2 == 0) ? b >> 4 : b & 0x0F) != 0) break;
    }
  }
  drop(e, n);
}

void overflow(ii_call *c, ii_regs *r) { err_handler(r, c, kErrOverflow); }

// The element n from the top (0 the top), once the stack holds at least
// need elements.
ii_calc_elem *from_top(ii_call *c, ii_regs *r, int need, int n = 0) {
  if (r->calc_depth < need || r->calc_depth > static_cast<i16>(kIiCalcDepth))
    ii_damage(c, r, "calculation stack too shallow");
  return &r->calc[r->calc_depth - 1 - n];
}

bool fits_i32(i64 v) { return v >= INT32_MIN && v <= INT32_MAX; }

// The old inline multiplication (VELT_OLD_PD_MUL), after alignment; s the
// significant digits of the aligned element before its shift, or -1.
bool old_pd_mul(ii_calc_elem *f, ii_calc_elem *s2, int s) {
  const int dec = f->dec;
  if (s >= 0 && s + 2 * dec > 30) {
    const int k = (s + 2 * dec - 29) / 2;
    drop(f, k);
    drop(s2, k);
  }
  if (!pd_mul(f->value, kCalcPdLen, s2->value, kCalcPdLen)) return false;
  const int sum = f->dec + s2->dec;
  if (sum < INT8_MIN || sum > INT8_MAX) return false;
  f->dec = static_cast<i8>(sum);
  while (f->dec > 0 && last_digit(f) == 0) drop(f, 1);
  return true;
}

}  // namespace

// ---- Shared routines ----

i64 velt::elem_bin(const ii_calc_elem *e) {
  i64 v;
  std::memcpy(&v, e->value, sizeof v);
  return v;
}

void velt::set_elem_bin(ii_calc_elem *e, i64 v) { std::memcpy(e->value, &v, sizeof v); }

void velt::elem_to_pd(ii_calc_elem *e) {
  const i64 v = elem_bin(e);
  e->kind = kCalcPd;
  // The digits of a value within 18 of them in two conversions, its
  // integer kept.
  if (v >= -kElemNumMax && v <= kElemNumMax) return set_elem_num(e, v);
  u64 m = v < 0 ? 0 - static_cast<u64>(v) : static_cast<u64>(v);
  std::memset(e->value, 0, kCalcPdLen);
  e->value[kCalcPdLen - 1] = v < 0 ? neg_nibble() : pos_nibble();
  for (u32 nib = 2 * kCalcPdLen - 2; m != 0; --nib, m /= 10) {
    const u8 d = static_cast<u8>(m % 10);
    e->value[nib / 2] |= nib % 2 == 0 ? static_cast<u8>(d << 4) : d;
  }
  e->kind = kCalcPd;
}

void velt::elem_load_var(ii_calc_elem *e, const u8 *var) {
  std::memset(e->value, 0, 8);
  std::memcpy(e->value + 8, var, 8);
}

bool velt::elem_short(const ii_calc_elem *e) { return velt::pdi::be64(e->value) == 0; }

bool velt::elem_add_sub(ii_calc_elem *first, const ii_calc_elem *second, bool sub) {
  // Two values of at most 15 digits: one word each.
  if (elem_short(first) && elem_short(second) &&
      velt::pdi::small_add_sub(first->value + 8, 8, second->value + 8, 8, sub))
    return true;
  return sub ? pd_sub(first->value, kCalcPdLen, second->value, kCalcPdLen)
             : pd_add(first->value, kCalcPdLen, second->value, kCalcPdLen);
}

namespace {

// Mixed into the integer's record so that storage never written (all zero,
// say) is not taken for a record of its own bytes.
constexpr u64 kNumMix = 0x9E3779B97F4A7C15ULL;
constexpr i64 kTen15 = 1000000000000000;

void note_num(ii_calc_elem *e, i64 v) {
  u64 w[2];
  std::memcpy(w, e->value, sizeof w);
  e->num = v;
  e->num_of[0] = w[0];
  e->num_of[1] = w[1] ^ kNumMix ^ static_cast<u64>(v);
}

i64 pow10_i64(int n) {
  i64 p = 1;
  while (n-- > 0) p *= 10;
  return p;
}

bool num_fits(i64 v) { return v >= -kElemNumMax && v <= kElemNumMax; }

constexpr u64 kPow10[] = {1,
                          10,
                          100,
                          1000,
                          10000,
                          100000,
                          1000000,
                          10000000,
                          100000000,
                          1000000000,
                          10000000000,
                          100000000000,
                          1000000000000,
                          10000000000000,
                          100000000000000,
                          1000000000000000,
                          10000000000000000,
                          100000000000000000,
                          1000000000000000000};
constexpr int kNumDigits = 18;
static_assert(std::size(kPow10) == kNumDigits + 1);

u64 magnitude(i64 v) { return v < 0 ? 0 - static_cast<u64>(v) : static_cast<u64>(v); }

// The significant digits of m (0 for 0).
int num_digits(u64 m) {
  int n = 0;
  while (n <= kNumDigits && m >= kPow10[n]) ++n;
  return n;
}

// v x 10^n (n > 0; false where it leaves 18 digits) or v / 10^-n rounded
// half away from zero, as elem_shift shifts the packed value.
bool num_shift(i64 *v, int n) {
  const u64 m = magnitude(*v);
  u64 out;
  if (n >= 0) {
    if (n > kNumDigits || m > static_cast<u64>(kElemNumMax) / kPow10[n]) return false;
    out = m * kPow10[n];
  } else if (-n > kNumDigits) {
    out = 0;  // below 10^18, so less than half of 10^19
  } else {
    const u64 p = kPow10[-n];
    out = m / p + (2 * (m % p) >= p ? 1 : 0);
  }
  *v = *v < 0 ? -static_cast<i64>(out) : static_cast<i64>(out);
  return true;
}

// The integer v (at most 18 digits, not zero) as the packed value of the
// len bytes at p, which hold its digits.
// The BCD digits of m (below 10^16); most values have at most 8, which
// take one half of the conversion.
[[gnu::always_inline]] inline u64 bcd_of(u64 m) {
  return m < 100000000 ? velt::pdi::bin8_to_bcd(static_cast<u32>(m)) : velt::pdi::bin16_to_bcd(m);
}

void put_num(u8 *p, u32 len, i64 v) {
  constexpr u64 kTen16 = 10000000000000000;
  const u64 m = magnitude(v);
  const u64 lo = m < kTen16 ? bcd_of(m) : velt::pdi::bin16_to_bcd(m % kTen16);
  const u64 hi = m < kTen16 ? 0 : velt::pdi::bin16_to_bcd(m / kTen16);
  velt::pdi::put_bcd32(p, len, lo, hi, v < 0 ? neg_nibble() : pos_nibble());
}

// The element's value becomes v at dec decimals, as the packed routines
// leave it.
void keep_num(ii_calc_elem *e, i64 v, int dec) {
  if (dec == e->dec) return;
  set_elem_num(e, v);
  e->dec = static_cast<i8>(dec);
}

}  // namespace

bool velt::elem_held_num(const ii_calc_elem *e, i64 *v) {
  u64 w[2];
  std::memcpy(w, e->value, sizeof w);
  if (w[0] != e->num_of[0] || (w[1] ^ kNumMix ^ static_cast<u64>(e->num)) != e->num_of[1]) return false;
  *v = e->num;
  return true;
}

bool velt::elem_num(ii_calc_elem *e, i64 *v) {
  if (elem_held_num(e, v)) return true;
  const u64 hi = velt::pdi::be64(e->value), lo = velt::pdi::be64(e->value + 8);
  const u8 sign = lo & 0x0F;
  if ((hi >> 12) != 0 || (sign != pos_nibble() && sign != neg_nibble())) return false;
  if (velt::pdi::bad_digits(hi) || velt::pdi::bad_digits(lo >> 4)) return false;
  const i64 m =
      static_cast<i64>(velt::pdi::bcd16_to_bin(hi)) * kTen15 + static_cast<i64>(velt::pdi::bcd16_to_bin(lo >> 4));
  if (m == 0 && sign == neg_nibble()) return false;
  *v = sign == neg_nibble() ? -m : m;
  note_num(e, *v);
  return true;
}

bool velt::elem_num_store_pd(ii_calc_elem *e, u8 *field, u32 size, u32 digits, int dec) {
  i64 v;
  if (size == 0 || size > kCalcPdLen || !elem_held_num(e, &v) || !num_shift(&v, dec - e->dec) || v == 0) return false;
  const u32 n = static_cast<u32>(num_digits(magnitude(v)));
  if ((digits != 0 && n > digits) || n > 2 * size - 1) return false;
  put_num(field, size, v);
  keep_num(e, v, dec);
  return true;
}

bool velt::elem_num_store_var(ii_calc_elem *e) {
  constexpr int kWork = 15;
  i64 v;
  if (!elem_held_num(e, &v) || v == 0) return false;
  // As the packed store: 15 significant digits, d of them decimals, the
  // rounding that makes a 16th taken off once more.
  const int s = num_digits(magnitude(v));
  const int i = s - std::min(s, static_cast<int>(e->dec));
  int dec = e->dec;
  if (i + dec > kWork) {
    (void)num_shift(&v, kWork - i - dec);
    dec = kWork - i;
    if (num_digits(magnitude(v)) > kWork) {
      (void)num_shift(&v, -1);
      --dec;
    }
  }
  if (v == 0 || dec < INT8_MIN) return false;
  put_num(e->addr, kVarLen, v);
  e->addr[kVarDec] = static_cast<u8>(dec);
  keep_num(e, v, dec);
  return true;
}

void velt::set_elem_num(ii_calc_elem *e, i64 v) {
  const u64 m = v < 0 ? static_cast<u64>(-v) : static_cast<u64>(v);
  const u8 sign = v < 0 ? neg_nibble() : pos_nibble();
  constexpr u64 kTop = kTen15;
  // The two words as they lie in value, made here rather than read back
  // from the bytes just stored.
  u8 b[kCalcPdLen];
  velt::pdi::put_be64(b, m < kTop ? 0 : velt::pdi::bin16_to_bcd(m / kTop));
  velt::pdi::put_be64(b + 8, bcd_of(m < kTop ? m : m % kTop) << 4 | sign);
  u64 w[2];
  std::memcpy(w, b, sizeof w);
  std::memcpy(e->value, w, sizeof w);
  e->num = v;
  e->num_of[0] = w[0];
  e->num_of[1] = w[1] ^ kNumMix ^ static_cast<u64>(v);
}

namespace {

// The element's value as an integer: a binary one's, or a packed one's as
// elem_num gives it.
bool elem_int(ii_calc_elem *e, i64 *v) {
  if (e->kind != kCalcBin) return elem_num(e, v);
  *v = elem_bin(e);
  return true;
}

// The value as OPRND_TO_FLOAT makes it from the element, from its integer
// (a packed one's at no negative decimals): the nine-digit groups summed in
// the same order, then one division by ten per decimal place.
double num_as_float(const ii_calc_num &e) {
  const i64 v = e.v;
  if (e.kind == kCalcBin) return static_cast<double>(v);
  constexpr u64 kGroup = 1000000000;
  const u64 m = magnitude(v);
  double total = 0.0;
  total += static_cast<u32>(m % kGroup) * 1.0;
  total += static_cast<u32>(m / kGroup) * 1e9;
  for (int i = 0; i < e.dec; ++i) total /= 10.0;
  return v < 0 ? -total : total;
}

// |v| (below 10^15) times 10^15 as the text of v with 15 decimals gives it:
// the double's exact value scaled, rounded half to even.
velt::pdi::u128 scaled_by_ten15(double v) {
  using velt::pdi::u128;
  // v is m x 2^e, read off its bits.
  u64 bits;
  std::memcpy(&bits, &v, sizeof bits);
  const int biased = static_cast<int>(bits >> 52 & 0x7FF);
  u64 m = bits & ((u64{1} << 52) - 1);
  int e = -1074;
  if (biased != 0) {
    m |= u64{1} << 52;
    e = biased - 1075;
  }
  if (e >= 0) return (u128{m} << e) * static_cast<u64>(kTen15);
  // m x 10^15 is below 2^103.
  const u128 p = u128{m} * static_cast<u64>(kTen15);
  const int k = -e;
  if (k >= 104) return 0;
  const u128 n = p >> k, rest = p - (n << k), half = u128{1} << (k - 1);
  return n + (rest > half || (rest == half && (n & 1) != 0) ? 1 : 0);
}

// The significant digits of n (below 10^30).
int digits128(velt::pdi::u128 n) {
  if (n < kPow10[18]) return num_digits(static_cast<u64>(n));
  int s = 19;
  while (s < 31 && n >= velt::pdi::u128{kPow10[18]} * kPow10[s - 18]) ++s;
  return s;
}

// n / p, and n % p in *rest, where the quotient keeps to 64 bits.
u64 div_to_64(velt::pdi::u128 n, u64 p, u64 *rest) {
#if defined(__x86_64__)
  u64 q, r;
  __asm__("divq %4" : "=a"(q), "=d"(r) : "a"(static_cast<u64>(n)), "d"(static_cast<u64>(n >> 64)), "rm"(p) : "cc");
  *rest = r;
  return q;
#else
  *rest = static_cast<u64>(n % p);
  return static_cast<u64>(n / p);
#endif
}

// w's trailing zero digits taken off while *dec stays above 0 (at most 15
// of them): by 10^8, 10^4, 10^2 and 10 in turn, each where it divides, so
// that at most four tests and divisions by constants do what one a digit
// would.
[[gnu::always_inline]] inline u64 strip_zeros(u64 w, int *dec) {
  if (*dec >= 8 && w % 100000000 == 0) w /= 100000000, *dec -= 8;
  if (*dec >= 4 && w % 10000 == 0) w /= 10000, *dec -= 4;
  if (*dec >= 2 && w % 100 == 0) w /= 100, *dec -= 2;
  if (*dec >= 1 && w % 10 == 0) w /= 10, *dec -= 1;
  return w;
}

// n / 10^k, and the rest in *rest, for k from 1 to 15 (n below 10^30):
// one machine division only where n passes 64 bits, else a division by a
// constant.
u64 div_pow10(velt::pdi::u128 n, int k, u64 *rest) {
  if ((n >> 64) != 0) return div_to_64(n, kPow10[k], rest);
  const u64 m = static_cast<u64>(n);
  u64 q;
  switch (k) {
    case 1:
      q = m / 10;
      break;
    case 2:
      q = m / 100;
      break;
    case 3:
      q = m / 1000;
      break;
    case 4:
      q = m / 10000;
      break;
    case 5:
      q = m / 100000;
      break;
    default:
      q = m / kPow10[k];
      break;
  }
  *rest = m - q * kPow10[k];
  return q;
}

// The second operand after an operation that took it as packed and left
// it as it stood: a binary one made packed.
void num_taken_as_packed(ii_calc_num *e) {
  if (e->kind == kCalcBin) e->kind = kCalcPd;
}

// The result v at dec decimals into the first operand, a binary one made
// packed.
void num_result(ii_calc_num *first, i64 v, int dec) {
  first->loaded = false;
  first->v = v;
  first->dec = static_cast<i8>(dec);
  if (first->kind == kCalcBin) first->kind = kCalcPd;
}

[[gnu::always_inline]] inline bool num_add_sub(ii_calc_num *first, ii_calc_num *second, bool sub) {
  i64 a = first->v, b = second->v;
  const int dec = std::max(first->dec, second->dec);
  if (first->dec != second->dec) {
    const int n = std::abs(first->dec - second->dec);
    if (n > 17) return false;
    i64 &low = first->dec < second->dec ? a : b;
    const i64 p = pow10_i64(n);
    if (low > kElemNumMax / p || low < -kElemNumMax / p) return false;
    low *= p;
  }
  const i64 v = sub ? a - b : a + b;
  if (v == 0 || !num_fits(v)) return false;
  if (second->dec < dec) {
    second->loaded = false;
    second->v = b;
    second->dec = static_cast<i8>(dec);
  }
  num_taken_as_packed(second);
  num_result(first, v, dec);
  return true;
}

[[gnu::always_inline]] inline bool num_mul(ii_calc_num *first, ii_calc_num *second) {
  i64 v;
  if (__builtin_mul_overflow(first->v, second->v, &v) || v == 0 || !num_fits(v)) return false;
  int dec = first->dec + second->dec;
  if (dec < INT8_MIN || dec > INT8_MAX) return false;
  if (dec > 0 && dec <= 15) {
    const u64 m = strip_zeros(magnitude(v), &dec);
    v = v < 0 ? -static_cast<i64>(m) : static_cast<i64>(m);
  }
  for (; dec > 0 && v % 10 == 0; --dec) v /= 10;
  num_taken_as_packed(second);
  num_result(first, v, dec);
  return true;
}

bool num_div(ii_calc_num *first, ii_calc_num *second) {
  if ((first->kind != kCalcBin && first->dec < 0) || (second->kind != kCalcBin && second->dec < 0)) return false;
  // Whole numbers below 2^53 whose quotient is whole: the doubles and their
  // quotient are exact, the quotient scaled and cut to 15 digits, then
  // stripped of its zero decimals, is the quotient itself.
  constexpr i64 kExact = i64{1} << 53;
  const i64 a = first->v, b = second->v;
  if ((first->kind == kCalcBin || first->dec == 0) && (second->kind == kCalcBin || second->dec == 0) && b != 0 &&
      a > -kExact && a < kExact && b > -kExact && b < kExact && a % b == 0 && a / b < kTen15 && a / b > -kTen15) {
    num_taken_as_packed(second);
    num_result(first, a / b, 0);
    return true;
  }
  const double divisor = num_as_float(*second);
  if (divisor == 0.0) return false;
  const double q = num_as_float(*first) / divisor;
  if (!(q < 1e15 && q > -1e15)) return false;
  const velt::pdi::u128 n = scaled_by_ten15(q);
  // As limit_digits leaves the value of 15 decimals: 15 significant digits
  // kept, rounded half away from zero, then no trailing zero decimals.
  int dec = 15;
  u64 w = static_cast<u64>(n);
  if (const int s = digits128(n); s > 15) {
    // A quotient of at most 15 digits.
    const u64 p = kPow10[s - 15];
    u64 rest = 0;
    w = div_pow10(n, s - 15, &rest);
    w += rest >= p - rest ? 1 : 0;
    dec -= s - 15;
  }
  if (dec > 0) w = strip_zeros(w, &dec);
  // A quotient that rounds to zero is positive zero.
  num_taken_as_packed(second);
  num_result(first, q < 0 && w != 0 ? -static_cast<i64>(w) : static_cast<i64>(w), dec);
  return true;
}

// The element as an integer operand; false where its value is no integer
// of 18 digits.
bool num_of(ii_calc_elem *e, ii_calc_num *n) {
  if (!elem_int(e, &n->v)) return false;
  n->addr = e->addr;
  n->kind = e->kind;
  n->dec = e->dec;
  n->uns = e->uns;
  n->size = e->size;
  n->loaded = false;
  return true;
}

// One of the operations above on two elements: both as the operation
// leaves them, an element whose value stands left as it is.
template <class Op>
[[gnu::always_inline]] inline bool elem_op(ii_calc_elem *first, ii_calc_elem *second, Op op) {
  ii_calc_num a, b;
  if (!num_of(first, &a) || !num_of(second, &b) || !op(&a, &b)) return false;
  // The second keeps its bytes unless the operation shifted it or made a
  // binary one packed.
  if (b.dec != second->dec) {
    set_elem_num(second, b.v);
    second->dec = b.dec;
    second->kind = b.kind;
  } else if (second->kind == kCalcBin) {
    elem_to_pd(second);
  }
  set_elem_num(first, a.v);
  first->dec = a.dec;
  first->kind = a.kind;
  return true;
}

}  // namespace

bool velt::elem_num_add_sub(ii_calc_elem *first, ii_calc_elem *second, bool sub) {
  return elem_op(first, second, [sub](ii_calc_num *a, ii_calc_num *b) { return num_add_sub(a, b, sub); });
}

bool velt::elem_num_mul(ii_calc_elem *first, ii_calc_elem *second) {
  return elem_op(first, second, [](ii_calc_num *a, ii_calc_num *b) { return num_mul(a, b); });
}

bool velt::elem_num_div(ii_calc_elem *first, ii_calc_elem *second) { return elem_op(first, second, num_div); }

void velt::ii_calc_num_put(const ii_calc_num &n, ii_calc_elem *e) {
  e->addr = n.addr;
  e->uns = n.uns;
  e->size = n.size;
  e->dec = n.dec;
  e->kind = n.kind;
  if (n.kind == kCalcBin) {
    set_elem_bin(e, n.v);
  } else if (n.loaded) {
    // The bytes elem_load_var made.
    std::memset(e->value, 0, 8);
    std::memcpy(e->value + 8, &n.bytes, 8);
  } else {
    set_elem_num(e, n.v);
  }
}

namespace {

// A word of BCD digits (none above 9) as binary: one of at most four
// digits, as most operands a statement names are, in two steps.
[[gnu::always_inline]] inline u64 digits_to_bin(u64 d) {
  if (d >= 0x10000) return velt::pdi::bcd16_to_bin(d);
  u32 x = static_cast<u32>(d);
  x = (x & 0x0F0F) + ((x >> 4) & 0x0F0F) * 10;
  return (x & 0xFF) + (x >> 8) * 100;
}

}  // namespace

bool velt::ii_calc_num_oprnd(ii_calc_num *e, u8 kind, u8 *field) {
  e->addr = field;
  e->kind = kind;
  e->uns = 0;
  e->loaded = false;
  if (kind == kCalcBin) {
    e->v = static_cast<i32>(get_u32le(field));
    e->dec = 0;
    e->size = 4;
    return true;
  }
  if (kind != kCalcPd && kind != kCalcVar) return false;
  // As elem_num reads the value elem_load_var makes.
  const u64 lo = velt::pdi::be64(field);
  const u8 sign = lo & 0x0F;
  if ((sign != pos_nibble() && sign != neg_nibble()) || velt::pdi::bad_digits(lo >> 4)) return false;
  const i64 m = static_cast<i64>(digits_to_bin(lo >> 4));
  if (m == 0 && sign == neg_nibble()) return false;
  e->v = sign == neg_nibble() ? -m : m;
  e->loaded = true;
  std::memcpy(&e->bytes, field, 8);
  e->dec = static_cast<i8>(ii_var_dec(field));
  e->size = kind == kCalcPd ? 8 : 16;
  return true;
}

bool velt::ii_calc_num_2_ops(ii_calc_num *first, ii_calc_num *second, u8 oper) {
  if (oper < kOpAdd || oper > kOpDiv) return false;
  if (first->kind == kCalcBin && second->kind == kCalcBin) {
    i64 v = first->v;
    if (!bin_math(&v, second->v, oper, 0, 0) || !fits_i32(v)) return false;
    first->v = v;
    return true;
  }
  switch (oper) {
    case kOpAdd:
    case kOpSub:
      return num_add_sub(first, second, oper == kOpSub);
    case kOpMul:
      return !ii_old_pd_mul && num_mul(first, second);
    default:
      return num_div(first, second);
  }
}

namespace {

// The result as CALC_EQ stores it into a binary field: a packed one shifted
// to no decimals first (rounded half away from zero, res then at them);
// false, nothing changed, where the handler raises the overflow, or the
// shift leaves a negative zero, which the packed routines keep.
bool num_as_bin(ii_calc_num *res, i64 *out) {
  i64 v = res->v;
  if (res->kind != kCalcBin && res->dec != 0) {
    if (!num_shift(&v, -res->dec) || (v == 0 && res->v < 0)) return false;
  }
  if (!fits_i32(v)) return false;
  if (res->kind != kCalcBin && res->dec != 0) {
    res->loaded = false;
    res->v = v;
    res->dec = 0;
  }
  *out = v;
  return true;
}

}  // namespace

bool velt::ii_calc_num_eq(const ii_calc_num *dst, ii_calc_num *res) {
  i64 v;
  if (dst->kind != kCalcBin || !num_as_bin(res, &v)) return false;
  put_u32le(dst->addr, static_cast<u32>(v));
  return true;
}

bool velt::elem_shift(ii_calc_elem *e, int n) {
  if (n == 0) return true;
  const int dec = e->dec + n;
  if (dec < INT8_MIN || dec > INT8_MAX) return false;
  if (n > 0 && !pd_shft(e->value, kCalcPdLen, n)) return false;
  if (n < 0) pd_shft(e->value, kCalcPdLen, n);
  e->dec = static_cast<i8>(dec);
  return true;
}

bool velt::elem_store_pd(ii_calc_elem *e, u8 *field, u32 size, u32 digits, int dec) {
  return elem_shift(e, dec - e->dec) && ii_pd_store(field, size, digits, e->value, kCalcPdLen);
}

bool velt::elem_store_var(ii_calc_elem *e) {
  u8 *field = e->addr;
  // At most 15 digits and decimals: the value as it stands (not a zero,
  // whose sign the general store makes positive).
  if (elem_short(e) && e->dec >= 0 && e->dec <= kWorkDigits && (velt::pdi::be64(e->value + 8) >> 4) != 0) {
    std::memcpy(field, e->value + 8, kVarLen);
    field[kVarDec] = static_cast<u8>(e->dec);
    return true;
  }
  // 15 significant digits: s of them, d decimals present, i whole.
  const int s = sig(e);
  const int d = std::min(s, static_cast<int>(e->dec));
  const int i = s - d;
  if (i + e->dec > kWorkDigits) {
    if (!elem_shift(e, kWorkDigits - i - e->dec)) return false;
    if (sig(e) > kWorkDigits && !elem_shift(e, -1)) return false;
  }
  u8 out[kVarLen];
  if (!pd_set(out, kVarLen, e->value, kCalcPdLen)) return false;
  std::memcpy(field, out, kVarLen);
  field[kVarDec] = static_cast<u8>(e->dec);
  return true;
}

bool velt::elem_align(ii_calc_elem *a, ii_calc_elem *b, int *s) {
  if (s != nullptr) *s = -1;
  if (a->dec == b->dec) return true;
  ii_calc_elem *low = a->dec < b->dec ? a : b;
  const ii_calc_elem *high = low == a ? b : a;
  if (s != nullptr) *s = sig(low);
  return elem_shift(low, high->dec - low->dec);
}

double velt::OPRND_TO_FLOAT(const ii_calc_elem *e) {
  if (e->kind == kCalcBin) return static_cast<double>(elem_bin(e));
  pd_desc d{const_cast<u8 *>(e->value), static_cast<u8>(kCalcPdLen), static_cast<u8>(e->dec > 0 ? e->dec : 0), 0};
  const double v = pd_to_float(&d);
  return e->dec < 0 ? v * std::pow(10.0, -e->dec) : v;
}

bool velt::FLOAT_TO_OPRND(double v, ii_calc_elem *e) {
  constexpr u8 kDec = 15;
  u8 tmp[kCalcPdLen];
  pd_desc d{tmp, static_cast<u8>(kCalcPdLen), kDec, 0};
  const bool ok = std::isfinite(v) && pd_from_float(&d, v);
  if (ok) {
    std::memcpy(e->value, tmp, kCalcPdLen);
    e->dec = kDec;
    if (e->kind == kCalcBin) e->kind = kCalcPd;
  }
  return limit_digits(e, ok);
}

bool velt::limit_digits(ii_calc_elem *e, bool ok) {
  if (!ok) return false;
  const int s = sig(e);
  const int shift = s == 31 ? 15 : s >= 16 ? s - 15 : 0;
  if (shift > 0) elem_shift(e, -shift);
  drop_zero_decimals(e);
  return true;
}

bool velt::common_pd_mul(ii_calc_elem *first, ii_calc_elem *second) {
  int a = sig(first), b = sig(second);
  auto decs = [](const ii_calc_elem *e) { return e->dec > 0 ? static_cast<int>(e->dec) : 0; };
  if (a + b > 31) {
    if (a > 15) {
      const int k = std::min(a - 15, decs(first));
      drop(first, k);
      a -= k;
    }
    if (a + b > 31) {
      // The bound is a + b - 15, not a + b - 31: kept as it stands.
      const int k = std::min(a + b - 15, decs(second));
      drop(second, k);
      b -= k;
    }
    while (a + b > 31) {
      bool moved = false;
      if (decs(first) > 0) {
        drop(first, 1);
        --a;
        moved = true;
      }
      if (a + b > 31 && decs(second) > 0) {
        drop(second, 1);
        --b;
        moved = true;
      }
      if (!moved) return false;
    }
  }
  const int sum = first->dec + second->dec;
  if (sum < INT8_MIN || sum > INT8_MAX) return false;
  if (!pd_mul(first->value, kCalcPdLen, second->value, kCalcPdLen)) return false;
  first->dec = static_cast<i8>(sum);
  drop_zero_decimals(first);
  return true;
}

namespace {

using i128 = __int128;

i128 pow10(int n) {
  i128 p = 1;
  while (n-- > 0) p *= 10;
  return p;
}

// n / d rounded as pd_div rounds: half up when the quotient is positive,
// truncated when it is negative.
i128 div_round(i128 n, i128 d) {
  const bool neg = (n < 0) != (d < 0);
  const i128 an = n < 0 ? -n : n, ad = d < 0 ? -d : d;
  i128 q = an / ad;
  if (!neg && 2 * (an % ad) >= ad) ++q;
  return neg ? -q : q;
}

}  // namespace

bool velt::bin_math(i64 *first, i64 second, u8 oper, int dec2, int dec1) {
  constexpr int kMaxDec = 18;
  if (dec1 < 0 || dec2 < 0 || dec1 > kMaxDec || dec2 > kMaxDec) return false;
  const i128 a = *first, b = second;
  i128 res;
  switch (oper) {
    case kOpAdd:
    case kOpSub: {
      const int m = std::max(dec1, dec2);
      const i128 x = a * pow10(m - dec1), y = b * pow10(m - dec2);
      res = div_round(oper == kOpAdd ? x + y : x - y, pow10(m - dec1));
      break;
    }
    case kOpMul:
      res = div_round(a * b, pow10(dec2));
      break;
    case kOpDiv:
      if (b == 0) return false;
      res = div_round(a * pow10(dec2), b);
      break;
    case 5:
      res = dec1 >= dec2 ? b * pow10(dec1 - dec2) : div_round(b, pow10(dec2 - dec1));
      break;
    default:
      return false;
  }
  if (res < INT64_MIN || res > INT64_MAX) return false;
  *first = static_cast<i64>(res);
  return true;
}

bool velt::bin_store(u8 *field, u8 size, bool is_signed, i64 v) {
  if (size != 1 && size != 2 && size != 4) return false;
  const int bits = 8 * size;
  const i64 lo = is_signed ? -(i64{1} << (bits - 1)) : 0;
  const i64 hi = is_signed ? (i64{1} << (bits - 1)) - 1 : (i64{1} << bits) - 1;
  if (v < lo || v > hi) return false;
  if (is_signed && v < 0 && ii_no_neg_int) return false;
  const u32 w = static_cast<u32>(v);
  for (u8 i = 0; i < size; ++i) field[i] = static_cast<u8>(w >> (8 * i));
  return true;
}

// ---- The instructions ----

u8 *velt::ii_alter_elem_step(ii_regs *r, u8 *pc) {
  const int n = pc[4] != 0 ? 1 : 2;
  if (r->calc_depth < n || r->calc_depth > static_cast<i16>(kIiCalcDepth)) return nullptr;
  ii_calc_elem *e = &r->calc[r->calc_depth - n];
  if (e->kind == kCalcBin) elem_to_pd(e);
  return pc + 8;
}

u8 *velt::ii_calc_reset_step(ii_regs *r, u8 *pc) {
  r->calc_depth = 0;
  return pc + 4;
}

u8 *velt::ii_calc_oprnd_step(ii_regs *r, u8 *pc) {
  if (r->calc_depth < 0 || r->calc_depth >= static_cast<i16>(kIiCalcDepth)) return nullptr;
  const u8 kind = pc[4];
  if (kind != kCalcBin && kind != kCalcPd && kind != kCalcVar) return nullptr;
  ii_calc_elem *e = &r->calc[r->calc_depth];
  u8 *field = ii_reg(r, 0);
  e->addr = field;
  e->kind = kind;
  e->uns = 0;
  if (kind == kCalcBin) {
    set_elem_bin(e, static_cast<i32>(get_u32le(field)));
    e->dec = 0;
    e->size = 4;
  } else {
    elem_load_var(e, field);
    e->dec = static_cast<i8>(ii_var_dec(field));
    e->size = kind == kCalcPd ? 8 : 16;
  }
  ++r->calc_depth;
  return pc + 8;
}

u8 *velt::ii_calc_2_ops_step(ii_regs *r, u8 *pc) {
  const u8 oper = pc[4];
  if (r->calc_depth < 2 || r->calc_depth > static_cast<i16>(kIiCalcDepth) || oper < kOpAdd || oper > kOpDiv)
    return nullptr;
  ii_calc_elem *second = &r->calc[r->calc_depth - 1], *first = &r->calc[r->calc_depth - 2];
  if (first->kind == kCalcBin && second->kind == kCalcBin) {
    i64 v = elem_bin(first);
    if (!bin_math(&v, elem_bin(second), oper, 0, 0) || !fits_i32(v)) return nullptr;
    set_elem_bin(first, v);
  } else {
    // A binary value is taken as packed, as the handler takes it.
    if (oper == kOpMul && ii_old_pd_mul) return nullptr;
    const bool done = oper == kOpDiv   ? elem_num_div(first, second)
                      : oper == kOpMul ? elem_num_mul(first, second)
                                       : elem_num_add_sub(first, second, oper == kOpSub);
    if (!done) return nullptr;
  }
  --r->calc_depth;
  return pc + 8;
}

u8 *velt::ii_calc_eq_step(ii_regs *r, u8 *pc) {
  if (r->calc_depth < 2 || r->calc_depth > static_cast<i16>(kIiCalcDepth)) return nullptr;
  ii_calc_elem *res = &r->calc[r->calc_depth - 1];
  const ii_calc_elem *dst = &r->calc[r->calc_depth - 2];
  ii_calc_num n;
  i64 v;
  if (dst->kind != kCalcBin || !num_of(res, &n)) return nullptr;
  const i8 dec = n.dec;
  if (!num_as_bin(&n, &v)) return nullptr;
  if (n.dec != dec) ii_calc_num_put(n, res);
  --r->calc_depth;
  put_u32le(dst->addr, static_cast<u32>(v));
  return pc + 8;
}

// ---- The instructions ----

void inst_reset_calc_stack(ii_call *, ii_regs *r) { r->pc = ii_calc_reset_step(r, r->pc); }

// Only the damage is left to the handler.
void inst_calc_oprnd(ii_call *c, ii_regs *r) {
  if (u8 *next = ii_calc_oprnd_step(r, r->pc)) {
    r->pc = next;
    return;
  }
  if (r->calc_depth < 0 || r->calc_depth >= static_cast<i16>(kIiCalcDepth))
    ii_damage(c, r, "calculation stack overflow");
  ii_damage(c, r, "calculation operand kind");
}

void inst_calc_2_ops(ii_call *c, ii_regs *r) {
  if (u8 *next = ii_calc_2_ops_step(r, r->pc)) {
    r->pc = next;
    return;
  }
  ii_calc_elem *second = from_top(c, r, 2);
  ii_calc_elem *first = from_top(c, r, 2, 1);
  const u8 oper = ii_u8(r, 4);
  if (oper < kOpAdd || oper > kOpDiv) {
    sys_err(kModule, __LINE__, "iimath, inst_calc_2_ops entered default in switch");
    return;
  }
  --r->calc_depth;
  if (first->kind == kCalcBin && second->kind == kCalcBin) {
    i64 v = elem_bin(first);
    if (!bin_math(&v, elem_bin(second), oper, 0, 0) || !fits_i32(v)) return overflow(c, r);
    set_elem_bin(first, v);
    return PC_ADJUST(6, r);
  }
  if (first->kind == kCalcBin) elem_to_pd(first);
  if (second->kind == kCalcBin) elem_to_pd(second);
  int s = -1;
  if ((oper == kOpAdd || oper == kOpSub) && first->dec != second->dec &&
      elem_num_add_sub(first, second, oper == kOpSub))
    return PC_ADJUST(6, r);
  if (oper == kOpMul && !ii_old_pd_mul && elem_num_mul(first, second)) return PC_ADJUST(6, r);
  if ((oper == kOpAdd || oper == kOpSub || ii_old_pd_mul) && !elem_align(first, second, &s)) return overflow(c, r);
  bool ok;
  switch (oper) {
    case kOpAdd:
    case kOpSub:
      ok = elem_add_sub(first, second, oper == kOpSub);
      break;
    case kOpMul:
      ok = ii_old_pd_mul ? old_pd_mul(first, second, s) : common_pd_mul(first, second);
      break;
    default: {
      const double divisor = OPRND_TO_FLOAT(second);
      ok = divisor != 0.0 && FLOAT_TO_OPRND(OPRND_TO_FLOAT(first) / divisor, first);
      break;
    }
  }
  if (!ok) return overflow(c, r);
  PC_ADJUST(6, r);
}

void inst_calc_neg(ii_call *c, ii_regs *r) {
  ii_calc_elem *e = from_top(c, r, 1);
  if (e->kind == kCalcBin) {
    set_elem_bin(e, -elem_bin(e));
  } else {
    u8 &last = e->value[kCalcPdLen - 1];
    last = static_cast<u8>((last & 0xF0) | (is_neg(e->value) ? pos_nibble() : neg_nibble()));
  }
  PC_ADJUST(6, r);
}

namespace {

bool two_args(u8 code) { return code == 13 || code == 14 || code == 19; }

double apply_fn(u8 code, double x, double y) {
  switch (code) {
    case 1:
      return std::acos(x);
    case 2:
      return std::asin(x);
    case 3:
      return std::atan(x);
    case 4:
      return std::cos(x);
    case 5:
      return std::sin(x);
    case 6:
      return std::tan(x);
    case 7:
      return std::cosh(x);
    case 8:
      return std::sinh(x);
    case 9:
      return std::tanh(x);
    case 10:
      return std::exp(x);
    case 11:
      return std::log(x);
    case 12:
      return std::log10(x);
    case 13:
      return std::fmod(y, x);
    case 14:
      return std::pow(y, x);
    case 15:
      return std::sqrt(x);
    case 16:
      return std::ceil(x);
    case 17:
      return std::fabs(x);
    case 18:
      return std::floor(x);
    default:
      return std::atan2(y, x);
  }
}

}  // namespace

void inst_calc_fn(ii_call *c, ii_regs *r) {
  const u8 code = ii_u8(r, 4);
  if (code < 1 || code > 19) {
    sys_err(kModule, __LINE__, "iimath, inst_calc_fn entered default in switch");
    return;
  }
  const bool two = two_args(code);
  const double x = OPRND_TO_FLOAT(from_top(c, r, two ? 2 : 1));
  double y = 0;
  if (two) {
    --r->calc_depth;
    y = OPRND_TO_FLOAT(from_top(c, r, 1));
  }
  errno = 0;
  std::feclearexcept(FE_ALL_EXCEPT);
  const double v = apply_fn(code, x, y);
  // The error indicator alone can miss a NaN or an infinite result.
  const bool bad = errno == EDOM || errno == ERANGE || std::fetestexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW) ||
                   !std::isfinite(v) || std::fabs(v) >= kFnLimit;
  if (bad || !FLOAT_TO_OPRND(v, from_top(c, r, 1))) return overflow(c, r);
  PC_ADJUST(6, r);
}

void inst_alter_elem(ii_call *c, ii_regs *r) {
  if (u8 *next = ii_alter_elem_step(r, r->pc)) {
    r->pc = next;
    return;
  }
  ii_damage(c, r, "calculation stack too shallow");
}

void inst_calc_eq(ii_call *c, ii_regs *r) {
  if (u8 *next = ii_calc_eq_step(r, r->pc)) {
    r->pc = next;
    return;
  }
  ii_calc_elem *res = from_top(c, r, 2);
  const ii_calc_elem *dst = from_top(c, r, 2, 1);
  if (dst->kind == kCalcBin) {
    i64 v;
    if (res->kind == kCalcBin) {
      v = elem_bin(res);
    } else {
      if (!elem_shift(res, -res->dec)) return overflow(c, r);
      bool ok = true;
      v = pd_cvb(res->value, kCalcPdLen, &ok);
      if (!ok) return overflow(c, r);
    }
    if (!fits_i32(v)) return overflow(c, r);
    --r->calc_depth;
    put_u32le(dst->addr, static_cast<u32>(v));
    return PC_ADJUST(6, r);
  }
  if (res->kind == kCalcBin) elem_to_pd(res);
  for (int pass = 0; pass < 2; ++pass) {
    const int s = sig(res);
    if (s > kWorkDigits && !elem_shift(res, kWorkDigits - s)) return overflow(c, r);
  }
  u8 out[8];
  if (!pd_set(out, 8, res->value, kCalcPdLen)) return overflow(c, r);
  --r->calc_depth;
  std::memcpy(dst->addr, out, 8);
  dst->addr[8] = static_cast<u8>(res->dec);
  PC_ADJUST(6, r);
}
