// The packed routines against the routines as they stood before their fast
// forms (pd_before.inc), byte for byte: the result, the destination and the
// remainder, over a fixed-seed table of operands of every length from 1 to
// 16 bytes and some longer ones, with digit nibbles above 9, foreign sign
// nibbles and negative zeros among them, under several pairs of sign
// nibbles. Also the 64-bit integer forms of pd_int.h against a digit by
// digit reading.
#include <algorithm>
#include <array>
#include <cstring>
#include <random>
#include <string>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/base.h"
#include "core/com.h"
#include "types/pd.h"
#include "types/pd_int.h"
#include "types/pd_testing.h"

namespace pdref {
#include "types/pd_before.inc"
}  // namespace pdref

namespace {

using bytes = std::vector<u8>;

constexpr i64 kMax18 = 999999999999999999LL;
constexpr std::array<u64, 20> kPow10_64 = velt::pdi::make_pow10<u64, 20>();

// Whether v fits a value of len bytes (2 len - 1 digits).
bool fits_len(i64 v, u32 len) {
  const u64 m = v < 0 ? 0 - static_cast<u64>(v) : static_cast<u64>(v);
  return 2 * len - 1 >= 19 || m < kPow10_64[2 * len - 1];
}

// The sign nibble pairs (positive, negative) the table runs under: the
// default and three a run may set.
constexpr u8 kSigns[][2] = {{0xC, 0xD}, {0xF, 0xD}, {0xA, 0xB}, {0xE, 0xC}};

class Gen {
 public:
  explicit Gen(u64 seed) : rng_(seed) {}
  u32 below(u32 n) { return static_cast<u32>(rng_() % n); }
  // A length: mostly 1 to 16 bytes, the work lengths 8 and 16 often, now
  // and then up to 32.
  u32 len() {
    const u32 r = below(16);
    if (r < 3) return 8;
    if (r < 5) return 16;
    if (r == 5) return 17 + below(16);
    return 1 + below(16);
  }
  // A value of len bytes: random digits up to a random count, runs of nines
  // or zeros, now and then a digit nibble above 9; the sign nibble mostly
  // the run's positive or negative one, now and then any, and now and then
  // a negative zero.
  bytes value(u32 len, u8 pos, u8 neg) {
    bytes v(len, 0);
    const u32 digits = 2 * len - 1;
    const u32 n = below(4) == 0 ? digits : below(digits + 1);
    const u32 style = below(8);
    for (u32 k = 0; k < n; ++k) {
      const u32 r = below(10);
      const u8 d = style == 0 ? (r < 8 ? 9 : static_cast<u8>(r)) : style == 1 ? (r < 8 ? 0 : 1) : static_cast<u8>(r);
      pdref::velt::pdi::set_dig(v.data(), len, k, d);
    }
    if (below(12) == 0) {
      const u32 bad = 1 + below(3);
      for (u32 i = 0; i < bad; ++i)
        pdref::velt::pdi::set_dig(v.data(), len, below(digits), static_cast<u8>(10 + below(6)));
    }
    const u32 s = below(16);
    u8 sign = s < 7 ? pos : s < 14 ? neg : static_cast<u8>(below(16));
    if (below(40) == 0) {
      std::fill(v.begin(), v.end(), u8{0});
      sign = neg;
    }
    v[len - 1] = static_cast<u8>((v[len - 1] & 0xF0) | sign);
    return v;
  }

 private:
  std::mt19937_64 rng_;
};

std::string hex(const bytes &v) {
  static const char digits[] = "0123456789ABCDEF";
  std::string s;
  for (u8 b : v) {
    s += digits[b >> 4];
    s += digits[b & 0xF];
  }
  return s;
}

// One binary routine on copies of a and b, new and before; the message
// names the operands when they differ.
template <class New, class Old>
void same(const char *what, const bytes &a, const bytes &b, New run_new, Old run_old) {
  bytes x = a, y = a, bx = b, by = b;
  const auto rn = run_new(x, bx);
  const auto ro = run_old(y, by);
  EXPECT_TRUE(rn == ro && x == y && bx == by)
      << what << " " << hex(a) << " and " << hex(b) << ": " << static_cast<int>(rn) << " " << hex(x) << " " << hex(bx)
      << ", before " << static_cast<int>(ro) << " " << hex(y) << " " << hex(by);
}

u32 L(const bytes &v) { return static_cast<u32>(v.size()); }

// The table runs under several sign pairs; the tests after it find the
// default again.
class PdBeforeTest : public PdTest {
 protected:
  void TearDown() override { pd_init_com_constants(0xC, 0xD); }
};

TEST_F(PdBeforeTest, EveryRoutineAsBeforeOverTheTable) {
  for (const auto &signs : kSigns) {
    pd_init_com_constants(signs[0], signs[1]);
    Gen g(0x5EED + signs[0] * 16 + signs[1]);
    for (int i = 0; i < 40000; ++i) {
      const bytes a = g.value(g.len(), signs[0], signs[1]), b = g.value(g.len(), signs[0], signs[1]);
      same(
          "pd_add", a, b, [](bytes &x, bytes &y) { return pd_add(x.data(), L(x), y.data(), L(y)); },
          [](bytes &x, bytes &y) { return pdref::pd_add(x.data(), L(x), y.data(), L(y)); });
      same(
          "pd_sub", a, b, [](bytes &x, bytes &y) { return pd_sub(x.data(), L(x), y.data(), L(y)); },
          [](bytes &x, bytes &y) { return pdref::pd_sub(x.data(), L(x), y.data(), L(y)); });
      same(
          "pd_cmp", a, b, [](bytes &x, bytes &y) { return pd_cmp(x.data(), L(x), y.data(), L(y)); },
          [](bytes &x, bytes &y) { return pdref::pd_cmp(x.data(), L(x), y.data(), L(y)); });
      same(
          "pd_mul", a, b, [](bytes &x, bytes &y) { return pd_mul(x.data(), L(x), y.data(), L(y)); },
          [](bytes &x, bytes &y) { return pdref::pd_mul(x.data(), L(x), y.data(), L(y)); });
      same(
          "pd_div", a, b, [](bytes &x, bytes &y) { return pd_div(x.data(), L(x), y.data(), L(y), nullptr, 0); },
          [](bytes &x, bytes &y) { return pdref::pd_div(x.data(), L(x), y.data(), L(y), nullptr, 0); });
      const bytes rem(g.len(), 0x77);
      same(
          "pd_div with a remainder", a, b,
          [&rem](bytes &x, bytes &y) {
            bytes r = rem;
            const bool ok = pd_div(x.data(), L(x), y.data(), L(y), r.data(), L(r));
            y.insert(y.end(), r.begin(), r.end());
            return ok;
          },
          [&rem](bytes &x, bytes &y) {
            bytes r = rem;
            const bool ok = pdref::pd_div(x.data(), L(x), y.data(), L(y), r.data(), L(r));
            y.insert(y.end(), r.begin(), r.end());
            return ok;
          });
      same(
          "pd_set", a, b, [](bytes &x, bytes &y) { return pd_set(x.data(), L(x), y.data(), L(y)); },
          [](bytes &x, bytes &y) { return pdref::pd_set(x.data(), L(x), y.data(), L(y)); });
      const int n = g.below(4) == 0 ? static_cast<int>(g.below(67)) - 33 : static_cast<int>(g.below(13)) - 6;
      same(
          "pd_shft", a, b, [n](bytes &x, bytes &) { return pd_shft(x.data(), L(x), n); },
          [n](bytes &x, bytes &) { return pdref::pd_shft(x.data(), L(x), n); });
      same(
          "pd_shftn", a, b, [n](bytes &x, bytes &) { return pd_shftn(x.data(), L(x), n); },
          [n](bytes &x, bytes &) { return pdref::pd_shftn(x.data(), L(x), n); });
      same(
          "pd_cvb", a, b,
          [](bytes &x, bytes &) {
            bool ok = false;
            const i32 v = pd_cvb(x.data(), L(x), &ok);
            return static_cast<i64>(v) * 2 + ok;
          },
          [](bytes &x, bytes &) {
            bool ok = false;
            const i32 v = pdref::pd_cvb(x.data(), L(x), &ok);
            return static_cast<i64>(v) * 2 + ok;
          });
      const u32 m = g.below(0xFFFFFFFFu) >> g.below(32);
      const i32 iv = static_cast<i32>(g.below(2) != 0 ? 0u - m : m);
      same(
          "pd_cvp", a, b, [iv](bytes &x, bytes &) { return pd_cvp(x.data(), L(x), iv); },
          [iv](bytes &x, bytes &) { return pdref::pd_cvp(x.data(), L(x), iv); });
      u32 sn = 0, so = 0;
      SIG_DIGITS(a.data(), static_cast<u16>(L(a)), sn);
      pdref::SIG_DIGITS(a.data(), static_cast<u16>(L(a)), so);
      EXPECT_EQ(sn, so) << hex(a);
      // The fixed forms on the values' last 8 bytes, padded when shorter.
      bytes a8(8, 0), b8(8, 0);
      std::copy(a.end() - std::min<u32>(8, L(a)), a.end(), a8.end() - std::min<u32>(8, L(a)));
      std::copy(b.end() - std::min<u32>(8, L(b)), b.end(), b8.end() - std::min<u32>(8, L(b)));
      same(
          "pd_fast_add", a8, b8, [](bytes &x, bytes &y) { return pd_fast_add(x.data(), y.data()); },
          [](bytes &x, bytes &y) { return pdref::pd_fast_add(x.data(), y.data()); });
      same(
          "pd_fast_sub", a8, b8, [](bytes &x, bytes &y) { return pd_fast_sub(x.data(), y.data()); },
          [](bytes &x, bytes &y) { return pdref::pd_fast_sub(x.data(), y.data()); });
      same(
          "pd_fast_cmp", a8, b8, [](bytes &x, bytes &y) { return pd_fast_cmp(x.data(), y.data()); },
          [](bytes &x, bytes &y) { return pdref::pd_fast_cmp(x.data(), y.data()); });
    }
  }
}

// Quotients around the edges of the binary division: divisors whose ten
// times cross 2^64, runs of nines and powers of ten, dividends of 31 nines
// and powers of ten, with and without a remainder.
TEST_F(PdBeforeTest, QuotientsAtTheEdgesOfTheBinaryDivision) {
  std::vector<std::string> divisors = {"1844674407370955161",  "1844674407370955162",  "1844674407370955163",
                                       "18446744073709551615", "18446744073709551616", "1"};
  std::vector<std::string> dividends;
  for (u32 n = 1; n <= 31; ++n) {
    divisors.push_back(std::string(n, '9'));
    divisors.push_back("1" + std::string(n - 1, '0'));
    divisors.push_back("1" + std::string(n - 1, '0') + (n < 31 ? "1" : ""));
    dividends.push_back(std::string(n, '9'));
    dividends.push_back("1" + std::string(n - 1, '0'));
    dividends.push_back("5" + std::string(n - 1, '0'));
  }
  for (const std::string &a : dividends)
    for (const std::string &b : divisors)
      for (const char *sa : {"", "-"})
        for (const char *sb : {"", "-"})
          for (u32 len : {8u, 16u}) {
            if (a.size() > 2 * len - 1 || b.size() > 2 * len - 1) continue;
            const bytes x = pdt::P(len, sa + a), y = pdt::P(len, sb + b);
            same(
                "pd_div", x, y, [](bytes &u, bytes &v) { return pd_div(u.data(), L(u), v.data(), L(v), nullptr, 0); },
                [](bytes &u, bytes &v) { return pdref::pd_div(u.data(), L(u), v.data(), L(v), nullptr, 0); });
            same(
                "pd_div with a remainder", x, y,
                [](bytes &u, bytes &v) {
                  bytes r(16, 0);
                  const bool ok = pd_div(u.data(), L(u), v.data(), L(v), r.data(), 16);
                  v.insert(v.end(), r.begin(), r.end());
                  return ok;
                },
                [](bytes &u, bytes &v) {
                  bytes r(16, 0);
                  const bool ok = pdref::pd_div(u.data(), L(u), v.data(), L(v), r.data(), 16);
                  v.insert(v.end(), r.begin(), r.end());
                  return ok;
                });
          }
}

// What the 64-bit form should hold of a value, read digit by digit: false
// for a digit above 9, a foreign sign nibble, more than 18 digits or a
// negative zero.
bool int_of(const bytes &a, u8 pos, u8 neg, i64 &v) {
  const u32 len = L(a), sign = a[len - 1] & 0x0F;
  if (sign != pos && sign != neg) return false;
  i64 m = 0;
  u32 digits = 0;
  for (u32 k = 2 * len - 1; k-- > 0;) {
    const u8 d = pdref::velt::pdi::dig(a.data(), len, k);
    if (d > 9) return false;
    if (d != 0 || digits != 0) ++digits;
    if (digits > 18) return false;
    m = m * 10 + d;
  }
  if (sign == neg && m == 0) return false;
  v = sign == neg ? -m : m;
  return true;
}

// The 64-bit form against the digits, and its sums, differences, orders and
// products against the packed routines' wherever both operands have it.
TEST_F(PdBeforeTest, TheIntegerFormHoldsWhatThePackedRoutinesMake) {
  using namespace velt::pdi;
  for (const auto &signs : kSigns) {
    pd_init_com_constants(signs[0], signs[1]);
    Gen g(0x1264 + signs[0] * 16 + signs[1]);
    for (int i = 0; i < 40000; ++i) {
      const u32 al = 1 + g.below(16), bl = 1 + g.below(16);
      const bytes a = g.value(al, signs[0], signs[1]), b = g.value(bl, signs[0], signs[1]);
      i64 va = 7, vb = 7, want = 0;
      const bool ha = get_i64(a.data(), al, va), hb = get_i64(b.data(), bl, vb);
      ASSERT_EQ(ha, int_of(a, signs[0], signs[1], want)) << hex(a);
      ASSERT_EQ(va, ha ? want : 7) << hex(a);
      if (!ha || !hb) continue;
      const auto expect = [&](const char *what, bool ok, const bytes &got, i64 r) {
        bytes put(al, 0x55);
        const bool fits = put_i64(put.data(), al, r);
        EXPECT_EQ(fits, fits_len(r, al));
        EXPECT_TRUE(ok == fits && got == put) << what << " " << hex(a) << " and " << hex(b) << ": " << ok << " "
                                              << hex(got) << ", integer form " << fits << " " << hex(put);
      };
      bytes x = a;
      expect("sum", pd_add(x.data(), al, b.data(), bl), x, va + vb);
      x = a;
      expect("difference", pd_sub(x.data(), al, b.data(), bl), x, va - vb);
      EXPECT_EQ(pd_cmp(a.data(), al, b.data(), bl), (va > vb) - (va < vb)) << hex(a) << " and " << hex(b);
      const __int128 product = static_cast<__int128>(va) * vb;
      if (product > -kMax18 - 1 && product <= kMax18) {
        x = a;
        expect("product", pd_mul(x.data(), al, b.data(), bl), x, static_cast<i64>(product));
      }
      // An integer's packed form as pd_cvp writes it.
      const i32 small = static_cast<i32>(va % 2147483648LL);
      bytes c(bl, 0x55), d(bl, 0x55);
      EXPECT_EQ(put_i64(c.data(), bl, small), pd_cvp(d.data(), bl, small));
      EXPECT_EQ(c, d) << small;
    }
  }
}

}  // namespace
