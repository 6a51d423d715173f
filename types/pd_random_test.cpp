// Packed decimal arithmetic against independent references on random values
// of every length up to 16 bytes (31 digits): 128-bit integers for sums,
// differences, comparisons and products that fit 38 digits, digit-string
// multiplication for longer products and long division for quotients.
#include <algorithm>
#include <random>
#include <string>

#include "types/pd_testing.h"

using pdt::P;
using pdt::S;

namespace {

using i128 = __int128;

std::string dec(i128 v) {
  if (v == 0) return "0";
  const bool negative = v < 0;
  std::string s;
  for (; v != 0; v /= 10) s += static_cast<char>('0' + static_cast<int>(negative ? -(v % 10) : v % 10));
  if (negative) s += '-';
  std::reverse(s.begin(), s.end());
  return s;
}

i128 pow10(u32 n) {
  i128 v = 1;
  while (n-- > 0) v *= 10;
  return v;
}

// What a destination of len bytes shows for the exact result r: its
// low-order digits with r's sign.
std::string shown(i128 r, u32 len) {
  const i128 m = (r < 0 ? -r : r) % pow10(2 * len - 1);
  return (r < 0 ? "-" : "") + dec(m);
}

class Gen {
 public:
  explicit Gen(u64 seed) : rng_(seed) {}
  u32 len(u32 max = 16) { return 1 + static_cast<u32>(rng_() % max); }
  // A digit string of at most max digits: random digits, or runs of nines
  // and zeros that drive carries and borrows through whole words.
  std::string digits(u32 max) {
    const u32 n = static_cast<u32>(rng_() % (max + 1));
    const u32 style = static_cast<u32>(rng_() % 4);
    std::string s;
    for (u32 i = 0; i < n; ++i) {
      const u32 r = static_cast<u32>(rng_() % 10);
      s += style == 0   ? (r < 8 ? '9' : static_cast<char>('0' + r))
           : style == 1 ? (r < 8 ? '0' : '1')
                        : static_cast<char>('0' + r);
    }
    const auto first = s.find_first_not_of('0');
    return first == std::string::npos ? "0" : s.substr(first);
  }
  // A signed value (never negative zero) of at most max digits.
  i128 value(u32 max) {
    const std::string s = digits(max);
    i128 v = 0;
    for (char c : s) v = v * 10 + (c - '0');
    return (rng_() & 1) ? -v : v;
  }

 private:
  std::mt19937_64 rng_;
};

}  // namespace

namespace {

// a + b, a - b and the order of a and b (al and bl bytes) against the exact
// results; for two 8-byte values the fixed forms too.
void expect_add_sub_cmp(i128 a, u32 al, i128 b, u32 bl) {
  SCOPED_TRACE(dec(a) + " (" + std::to_string(al) + " bytes) and " + dec(b) + " (" + std::to_string(bl) + ")");
  const pdt::bytes pa = P(al, dec(a)), pb = P(bl, dec(b));
  const bool fixed = al == 8 && bl == 8;
  const i128 limit = pow10(2 * al - 1);
  const int order = (a > b) - (a < b);
  for (const bool subtract : {false, true}) {
    const i128 r = subtract ? a - b : a + b;
    const bool fits = (r < 0 ? -r : r) < limit;
    pdt::bytes x = pa;
    EXPECT_EQ(subtract ? pd_sub(x.data(), al, pb.data(), bl) : pd_add(x.data(), al, pb.data(), bl), fits);
    EXPECT_EQ(S(x), shown(r, al));
    if (fixed) {
      pdt::bytes y = pa;
      EXPECT_EQ(subtract ? pd_fast_sub(y.data(), pb.data()) : pd_fast_add(y.data(), pb.data()), fits);
      EXPECT_EQ(S(y), shown(r, al));
    }
  }
  EXPECT_EQ(pd_cmp(pa.data(), al, pb.data(), bl), order);
  if (fixed) {
    EXPECT_EQ(pd_fast_cmp(pa.data(), pb.data()), order);
  }
}

}  // namespace

TEST_F(PdTest, AddSubtractCompareAgainstInt128) {
  Gen g(1);
  for (int i = 0; i < 20000; ++i) {
    const u32 al = g.len(), bl = g.len();
    expect_add_sub_cmp(g.value(2 * al - 1), al, g.value(2 * bl - 1), bl);
  }
}

// Values of up to 9 bytes, where sums and orders take the one-word paths
// (up to 8 bytes each) or leave them for the general routines (9 bytes).
TEST_F(PdTest, OneWordAddSubtractCompareAgainstInt128) {
  Gen g(6);
  for (int i = 0; i < 20000; ++i) {
    const u32 al = g.len(9), bl = (i & 3) == 0 ? al : g.len(9);
    expect_add_sub_cmp(g.value(2 * al - 1), al, g.value(2 * bl - 1), bl);
  }
}

// One-word sums at the edges of their room: all nines and the powers of ten
// at each length's last digit, the carries of nines into a new digit,
// 15-digit values against shorter and longer ones, zero, every sign pairing.
TEST_F(PdTest, OneWordSumsAtTheirDigitBoundaries) {
  static const u32 lens[] = {1, 2, 4, 7, 8, 9, 16};
  for (u32 al : lens)
    for (u32 bl : lens) {
      std::vector<i128> as, bs;
      for (auto [len, out] : {std::pair{al, &as}, std::pair{bl, &bs}}) {
        const u32 n = 2 * len - 1;
        for (i128 v : {i128{0}, i128{1}, i128{5}, pow10(n) - 1, pow10(n - 1), pow10(n - 1) - 1, 5 * pow10(n - 1),
                       pow10(n) - 2, (pow10(n) - 1) / 9 * 4}) {
          out->push_back(v);
          if (v != 0) out->push_back(-v);
        }
      }
      for (i128 a : as)
        for (i128 b : bs) expect_add_sub_cmp(a, al, b, bl);
    }
}

TEST_F(PdTest, MultiplyAgainstInt128) {
  Gen g(2);
  for (int i = 0; i < 20000; ++i) {
    const u32 al = g.len(), bl = g.len();
    const i128 a = g.value(std::min(2 * al - 1, 31u));
    const u32 a_digits = static_cast<u32>(dec(a < 0 ? -a : a).size());
    const i128 b = g.value(std::min(2 * bl - 1, 38 - a_digits));
    const i128 p = a * b;
    SCOPED_TRACE(dec(a) + " (" + std::to_string(al) + " bytes) x " + dec(b) + " (" + std::to_string(bl) + ")");
    pdt::bytes x = P(al, dec(a));
    const bool ok = pd_mul(x.data(), al, P(bl, dec(b)).data(), bl);
    EXPECT_EQ(S(x), shown(p, al));
    EXPECT_EQ(ok, (p < 0 ? -p : p) < pow10(2 * al - 1));
  }
}

namespace {

// Product of two digit strings, schoolbook, as a digit string.
std::string mul_digits(const std::string &a, const std::string &b) {
  std::vector<int> r(a.size() + b.size(), 0);
  for (std::size_t i = a.size(); i-- > 0;)
    for (std::size_t j = b.size(); j-- > 0;) {
      r[i + j + 1] += (a[i] - '0') * (b[j] - '0');
      r[i + j] += r[i + j + 1] / 10;
      r[i + j + 1] %= 10;
    }
  std::string s;
  for (int d : r) s += static_cast<char>('0' + d);
  const auto first = s.find_first_not_of('0');
  return first == std::string::npos ? "0" : s.substr(first);
}

std::string low_digits(const std::string &s, std::size_t n) {
  std::string t = s.size() > n ? s.substr(s.size() - n) : s;
  const auto first = t.find_first_not_of('0');
  return first == std::string::npos ? "0" : t.substr(first);
}

}  // namespace

// Products of up to 62 digits: a 16-byte destination keeps the low-order 31
// digits and reports the overflow; a 32-byte one holds the whole product.
TEST_F(PdTest, LongProductsAgainstDigitReference) {
  Gen g(3);
  for (int i = 0; i < 5000; ++i) {
    const std::string a = g.digits(31), b = g.digits(31);
    const bool negative = (i & 1) != 0;
    const std::string p = mul_digits(a, b);
    SCOPED_TRACE(a + " x " + b);
    const std::string sign = negative && p != "0" ? "-" : "";
    const pdt::bytes src = P(16, negative ? "-" + b : b);

    pdt::bytes x = P(16, a);
    const bool ok = pd_mul(x.data(), 16, src.data(), 16);
    EXPECT_EQ(ok, p.size() <= 31);
    EXPECT_EQ(S(x), (p == "0" ? "" : sign) + low_digits(p, 31));

    pdt::bytes y = P(32, a);
    EXPECT_TRUE(pd_mul(y.data(), 32, src.data(), 16));
    EXPECT_EQ(S(y), sign + p);
  }
}

namespace {

// Long division of a non-negative dividend by a positive divisor, one digit
// at a time by repeated subtraction.
void long_div(i128 a, i128 d, i128 &q, i128 &r) {
  const std::string s = dec(a);
  q = 0;
  r = 0;
  for (char c : s) {
    r = r * 10 + (c - '0');
    int digit = 0;
    while (r >= d) {
      r -= d;
      ++digit;
    }
    q = q * 10 + digit;
  }
}

}  // namespace

namespace {

// Divides a (al bytes) by b (bl bytes) both ways, against long division:
// the truncated quotient with the exact remainder (the dividend's sign) in
// rem_len bytes, and the quotient rounded half up when positive, truncated
// when negative.
void expect_division(i128 a, u32 al, i128 b, u32 bl, u32 rem_len) {
  SCOPED_TRACE(dec(a) + " (" + std::to_string(al) + " bytes) / " + dec(b) + " (" + std::to_string(bl) + ")");
  i128 q, r;
  long_div(a < 0 ? -a : a, b < 0 ? -b : b, q, r);
  const bool qneg = (a < 0) != (b < 0);
  const pdt::bytes pb = P(bl, dec(b));

  pdt::bytes x = P(al, dec(a)), rem = P(rem_len, "1");
  ASSERT_TRUE(pd_div(x.data(), al, pb.data(), bl, rem.data(), rem_len));
  EXPECT_EQ(S(x), dec(qneg ? -q : q));
  EXPECT_EQ(S(rem), dec(a < 0 ? -r : r));

  const i128 rounded = !qneg && r >= (b < 0 ? -b : b) - r ? q + 1 : q;
  pdt::bytes y = P(al, dec(a));
  ASSERT_TRUE(pd_div(y.data(), al, pb.data(), bl, nullptr, 0));
  EXPECT_EQ(S(y), dec(qneg ? -rounded : rounded));
}

}  // namespace

TEST_F(PdTest, DivideAgainstLongDivision) {
  Gen g(4);
  for (int i = 0; i < 20000; ++i) {
    const u32 al = g.len(), bl = g.len();
    const i128 a = g.value(2 * al - 1);
    i128 b = g.value(2 * bl - 1);
    if (b == 0) b = bl > 1 ? -7 : 3;
    expect_division(a, al, b, bl, 16);
  }
}

// Dividends and divisors of up to 37 digits (what the long division's
// 128-bit remainders allow) in fields of up to 24 bytes.
TEST_F(PdTest, DivideLongValuesAgainstLongDivision) {
  Gen g(5);
  for (int i = 0; i < 20000; ++i) {
    const u32 al = 9 + static_cast<u32>(i % 16), bl = g.len() + static_cast<u32>(i % 3) * 4;
    const i128 a = g.value(std::min(2 * al - 1, 37u));
    i128 b = g.value(std::min(2 * bl - 1, 37u));
    if (b == 0) b = 9;
    expect_division(a, al, b, bl, 20);
  }
}

// Products of the engine's work lengths (8, 16 and 32 bytes) at the digit
// counts where their carries and their room end: runs of nines and powers
// of ten at 8, 15, 16 and 31 digits, zero, and every sign pairing. A result
// that does not fit keeps its low-order digits and reports the overflow.
TEST_F(PdTest, WorkLengthProductsAtTheirDigitBoundaries) {
  static const char *const values[] = {
      "0",
      "1",
      "99999999",
      "100000000",
      "999999999999999",
      "1000000000000000",
      "9999999999999999",
      "123456789012345",
      "9999999999999999999999999999999",
      "1000000000000000000000000000000",
      "5000000000000000500000000000005",
  };
  static const u32 lens[] = {8, 16, 32};
  for (u32 al : lens)
    for (u32 bl : lens)
      for (const std::string a : values)
        for (const std::string b : values)
          for (int signs = 0; signs < 4; ++signs) {
            if (a.size() > 2 * al - 1 || b.size() > 2 * bl - 1) continue;
            const bool an = (signs & 1) != 0, bn = (signs & 2) != 0;
            SCOPED_TRACE((an ? "-" : "") + a + " (" + std::to_string(al) + " bytes) x " + (bn ? "-" : "") + b + " (" +
                         std::to_string(bl) + ")");
            const std::string p = mul_digits(a, b);
            const std::string low = low_digits(p, 2 * al - 1);
            pdt::bytes x = P(al, (an ? "-" : "") + a);
            const bool ok = pd_mul(x.data(), al, P(bl, (bn ? "-" : "") + b).data(), bl);
            EXPECT_EQ(ok, p.size() <= 2 * al - 1);
            EXPECT_EQ(S(x), (an != bn && p != "0" ? "-" : "") + low);
          }
}

// Products of 8- and 16-byte values of up to 15 digits where the carries
// cross each group of four digits: 10^k - 1, 10^k and 10^k + 1 at every k,
// each sign pairing, zero of either sign (a zero product is positive zero),
// results of up to 30 digits in both lengths.
TEST_F(PdTest, ShortWorkProductsAcrossEveryDigitGroup) {
  std::vector<i128> values{0};
  for (u32 k = 1; k <= 15; ++k) values.insert(values.end(), {pow10(k) - 1, pow10(k - 1), pow10(k - 1) + 1});
  for (u32 al : {8u, 16u})
    for (u32 bl : {8u, 16u})
      for (i128 a : values)
        for (i128 b : values)
          for (int signs = 0; signs < 4; ++signs) {
            const bool an = (signs & 1) != 0, bn = (signs & 2) != 0;
            const i128 p = (an ? -a : a) * (bn ? -b : b);
            SCOPED_TRACE((an ? "-" : "") + dec(a) + " (" + std::to_string(al) + " bytes) x " + (bn ? "-" : "") +
                         dec(b) + " (" + std::to_string(bl) + ")");
            pdt::bytes x = P(al, (an ? "-" : "") + dec(a));
            const bool ok = pd_mul(x.data(), al, P(bl, (bn ? "-" : "") + dec(b)).data(), bl);
            EXPECT_EQ(S(x), shown(p, al));
            EXPECT_EQ(ok, (p < 0 ? -p : p) < pow10(2 * al - 1));
          }
}

// Quotients of work values on both sides of 10^18, where the quotient
// stops fitting a word ten times over, rounded and truncated, each sign.
TEST_F(PdTest, WorkQuotientsAroundTenToTheEighteenth) {
  static const struct {
    const char *a, *b;
  } cases[] = {
      {"999999999999999999", "1"},
      {"1000000000000000000", "1"},
      {"1999999999999999999", "2"},
      {"1999999999999999998", "2"},
      {"1844674407370955162", "1"},
      {"1900000000000000000", "1"},
      {"9999999999999999999999999999999", "10000000000000"},
      {"9999999999999999999999999999999", "9999999999999"},
      {"1844674407370955161500000000000", "100000000000"},
  };
  for (const auto &c : cases)
    for (int signs = 0; signs < 4; ++signs) {
      i128 a = 0, b = 0;
      for (const char *p = c.a; *p != 0; ++p) a = a * 10 + (*p - '0');
      for (const char *p = c.b; *p != 0; ++p) b = b * 10 + (*p - '0');
      expect_division((signs & 1) ? -a : a, 16, (signs & 2) ? -b : b, 8, 16);
      expect_division((signs & 1) ? -a : a, 16, (signs & 2) ? -b : b, 16, 16);
    }
}
