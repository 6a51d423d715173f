// Packed decimal arithmetic: the worked cases of each routine, one table.
#include <string>

#include "types/pd_testing.h"

using pdt::P;
using pdt::S;

namespace {

enum class Op { add, sub, mul, div, div_rem, shft, shftn, set, cmp, cvp, cvpu, sig };

struct Case {
  Op op;
  u32 alen;
  const char *a;  // the first operand and destination
  u32 blen;       // second operand; for set the destination's length
  const char *b;
  i64 n;             // shift count or integer to store
  const char *want;  // a afterwards; for cmp and sig the result
  bool ok;
  const char *want_rem = nullptr;  // div_rem: the remainder (blen bytes)
};

const Case kCases[] = {
    // Right shifts round half away from zero; a negative zero result is positive.
    {Op::shft, 2, "25", 0, "", -1, "3", true},
    {Op::shft, 2, "-25", 0, "", -1, "-3", true},
    {Op::shft, 2, "-4", 0, "", -1, "0", true},
    {Op::shft, 2, "999", 0, "", -1, "100", true},
    {Op::shft, 1, "7", 0, "", -1, "1", true},
    {Op::shft, 1, "-7", 0, "", -1, "-1", true},
    {Op::shft, 1, "4", 0, "", -1, "0", true},
    {Op::shft, 1, "7", 0, "", -2, "0", true},
    {Op::shft, 8, "950000000000000", 0, "", -15, "1", true},
    {Op::shft, 16, "1234567890123456789012345678905", 0, "", -1, "123456789012345678901234567891", true},
    // Left shifts: overflow keeps the low-order digits; past the field, positive zero.
    {Op::shft, 2, "12", 0, "", 1, "120", true},
    {Op::shft, 2, "12", 0, "", 2, "200", false},
    {Op::shft, 2, "-12", 0, "", 3, "0", false},
    {Op::shft, 2, "0", 0, "", 3, "0", true},
    {Op::shft, 2, "0", 0, "", 1, "0", true},
    {Op::shft, 2, "12", 0, "", 0, "12", true},
    {Op::shftn, 2, "29", 0, "", -1, "2", true},
    {Op::shftn, 2, "-9", 0, "", -1, "0", true},
    {Op::shftn, 3, "12", 0, "", 2, "1200", true},
    {Op::shftn, 1, "7", 0, "", -1, "0", true},

    {Op::add, 2, "5", 2, "-5", 0, "0", true},
    {Op::add, 2, "-0", 2, "-0", 0, "-0", true},
    {Op::add, 2, "99", 1, "1", 0, "100", true},
    {Op::add, 2, "999", 2, "1", 0, "0", false},
    {Op::add, 2, "-999", 2, "-1", 0, "-0", false},
    {Op::add, 1, "5", 2, "-10", 0, "-5", true},
    {Op::add, 8, "999999999999999", 8, "1", 0, "0", false},
    {Op::add, 16, "9999999999999999", 1, "1", 0, "10000000000000000", true},
    {Op::add, 16, "9999999999999999999999999999999", 1, "1", 0, "0", false},
    // Like signs are decided by the negative-nibble test: F is non-negative.
    {Op::add, 2, "5/F", 2, "3", 0, "8/F", true},
    {Op::add, 2, "-3", 2, "5/F", 0, "2/F", true},
    {Op::sub, 2, "5/F", 2, "3", 0, "2/F", true},
    {Op::sub, 2, "5", 2, "5", 0, "0", true},
    {Op::sub, 2, "-0", 2, "-0", 0, "0", true},
    {Op::sub, 2, "3", 2, "5", 0, "-2", true},
    {Op::sub, 2, "-3", 2, "-5", 0, "2", true},
    {Op::sub, 2, "-3", 2, "5", 0, "-8", true},
    {Op::sub, 1, "5", 9, "-10000000000000000", 0, "5", false},
    // The same in 8 bytes, where the word routine leaves a nibble that is
    // not the run's to the general one; zeros of either sign.
    {Op::add, 8, "5/F", 8, "3", 0, "8/F", true},
    {Op::add, 8, "-3", 8, "5/F", 0, "2/F", true},
    {Op::add, 8, "3", 8, "-5/F", 0, "8", true},
    {Op::sub, 8, "5/F", 8, "5", 0, "0", true},
    {Op::sub, 8, "3", 8, "5/F", 0, "-2", true},
    {Op::sub, 8, "-3", 8, "-5/A", 0, "-8", true},
    {Op::add, 8, "0/F", 8, "0/F", 0, "0/F", true},
    {Op::add, 8, "-0", 8, "-0", 0, "-0", true},
    {Op::add, 8, "-0", 8, "0", 0, "0", true},
    {Op::sub, 8, "-0", 8, "0", 0, "-0", true},
    {Op::sub, 8, "0", 8, "0", 0, "0", true},
    {Op::sub, 8, "-0", 8, "-0", 0, "0", true},
    {Op::add, 8, "-999999999999999", 8, "-1", 0, "-0", false},
    {Op::sub, 8, "-999999999999999", 8, "999999999999999", 0, "-999999999999998", false},
    {Op::add, 8, "999999999999999", 8, "-999999999999999", 0, "0", true},
    {Op::add, 2, "-5", 8, "999999999999999", 0, "994", false},
    // Two 16-byte values and other lengths up to 16 bytes, one 128-bit word
    // each: carries and borrows across the 15th and 16th digits and into a
    // 32nd that does not fit, zeros of either sign, a nibble not the run's.
    {Op::add, 16, "999999999999999", 16, "1", 0, "1000000000000000", true},
    {Op::add, 16, "9999999999999999", 16, "1", 0, "10000000000000000", true},
    {Op::add, 16, "-9999999999999999", 16, "-9999999999999999", 0, "-19999999999999998", true},
    {Op::add, 16, "9999999999999999999999999999999", 16, "1", 0, "0", false},
    {Op::add, 16, "-9999999999999999999999999999999", 16, "-2", 0, "-1", false},
    {Op::sub, 16, "10000000000000000", 16, "1", 0, "9999999999999999", true},
    {Op::sub, 16, "1", 16, "1000000000000000000000000000000", 0, "-999999999999999999999999999999", true},
    {Op::sub, 16, "-5000000000000000000000000000000", 16, "5000000000000000000000000000000", 0, "-0", false},
    {Op::add, 16, "1234567890123456789012345678901", 16, "-1234567890123456789012345678901", 0, "0", true},
    {Op::add, 16, "-0", 16, "-0", 0, "-0", true},
    {Op::sub, 16, "-0", 16, "-0", 0, "0", true},
    {Op::add, 16, "5/F", 16, "3", 0, "8/F", true},
    {Op::sub, 16, "3", 16, "5/F", 0, "-2", true},
    {Op::add, 12, "9999999999999999999999", 16, "1", 0, "10000000000000000000000", true},
    {Op::add, 9, "99999999999999999", 16, "-99999999999999999", 0, "0", true},
    {Op::sub, 16, "-9999999999999999999999999999999", 8, "1", 0, "-0", false},
    {Op::add, 8, "5", 16, "-10000000000000000", 0, "-999999999999995", false},
    // Values of three words.
    {Op::add, 20, "99999999999999999999999999999999", 1, "1", 0, "100000000000000000000000000000000", true},
    {Op::add, 20, "999999999999999999999999999999999999999", 20, "1", 0, "0", false},
    {Op::sub, 20, "100000000000000000000000000000000", 24, "1", 0, "99999999999999999999999999999999", true},
    {Op::sub, 20, "1", 24, "100000000000000000000000000000000", 0, "-99999999999999999999999999999999", true},

    {Op::mul, 8, "-7", 8, "0", 0, "0", true},
    {Op::mul, 8, "0", 8, "-7", 0, "0", true},
    {Op::mul, 8, "-3", 8, "-4", 0, "12", true},
    {Op::mul, 8, "3/F", 8, "4", 0, "12", true},
    {Op::mul, 8, "99999999", 8, "99999999", 0, "999999800000001", false},
    {Op::mul, 16, "1234567890123456789", 8, "-987654321", 0, "-1219326311248285321112635269", true},
    // At the edges of 15 and 31 digits (the work values' limits) and of 32
    // and 62, where the carries run through whole words of nines; an
    // overflow keeps the low-order digits and the product's sign.
    {Op::mul, 8, "999999999999999", 8, "1", 0, "999999999999999", true},
    {Op::mul, 8, "999", 8, "1001001001001", 0, "999999999999999", true},
    {Op::mul, 8, "999999999999999", 8, "-9", 0, "-999999999999991", false},
    {Op::mul, 8, "-1000", 8, "1000000000000", 0, "-0", false},
    {Op::mul, 8, "-99999999", 8, "99999999", 0, "-999999800000001", false},
    {Op::mul, 16, "-999999999999999", 8, "999999999999999", 0, "-999999999999998000000000000001", true},
    {Op::mul, 16, "1000000000000000", 8, "999999999999999", 0, "999999999999999000000000000000", true},
    {Op::mul, 16, "9999999999999999", 8, "-999999999999999", 0, "-9999999999999989000000000000001", true},
    {Op::mul, 16, "999999999999999", 16, "1000000000000001", 0, "999999999999999999999999999999", true},
    {Op::mul, 16, "-9999999999999999999999999999999", 16, "-1", 0, "9999999999999999999999999999999", true},
    {Op::mul, 16, "0", 16, "-9999999999999999999999999999999", 0, "0", true},
    {Op::mul, 16, "9999999999999999999999999999999", 8, "2", 0, "9999999999999999999999999999998", false},
    {Op::mul, 16, "9999999999999999", 16, "10000000000000001", 0, "9999999999999999999999999999999", false},
    {Op::mul, 16, "10000000000000000", 16, "-1000000000000000", 0, "-0", false},
    {Op::mul, 32, "9999999999999999", 16, "10000000000000001", 0, "99999999999999999999999999999999", true},
    {Op::mul, 32, "9999999999999999999999999999999", 16, "9999999999999999999999999999999", 0,
     "99999999999999999999999999999980000000000000000000000000000001", true},
    {Op::mul, 32, "-1234567890123456789012345678901", 16, "9876543210987654321098765432109", 0,
     "-12193263113702179522618503273383279987445845145533336229232209", true},

    {Op::div, 8, "7", 8, "2", 0, "4", true},
    {Op::div, 8, "-7", 8, "2", 0, "-3", true},
    {Op::div, 8, "7", 8, "-2", 0, "-3", true},
    {Op::div, 8, "-7", 8, "-2", 0, "4", true},
    {Op::div, 8, "7", 8, "0", 0, "7", false},
    {Op::div, 8, "1", 8, "-2", 0, "0", true},
    {Op::div, 16, "1234567890123456789012345678901", 8, "3", 0, "411522630041152263004115226300", true},
    // (3 x 2^64 - 1) / 3 rounds up to 2^64.
    {Op::div, 16, "55340232221128654847", 8, "3", 0, "18446744073709551616", true},
    // 8- and 16-byte values of more than 15 digits, read as ten times their
    // values: divisors on both sides of 2^64 / 10, halves rounded up only
    // when positive, a quotient of zero, a zero divisor.
    {Op::div, 16, "9999999999999999999999999999999", 16, "1844674407370955161", 0, "5421010862428", true},
    {Op::div, 16, "9999999999999999999999999999999", 16, "1844674407370955162", 0, "5421010862428", true},
    {Op::div, 16, "-9999999999999999999999999999999", 16, "1844674407370955162", 0, "-5421010862427", true},
    {Op::div, 16, "9999999999999999999999999999999", 16, "-1844674407370955161", 0, "-5421010862427", true},
    {Op::div, 16, "6456360425798343067", 16, "1844674407370955162", 0, "4", true},
    {Op::div, 16, "6456360425798343066", 16, "1844674407370955162", 0, "3", true},
    {Op::div, 16, "1234567890123456789012345678901", 8, "-999999999999999", 0, "-1234567890123458", true},
    {Op::div, 16, "18446744073709551616", 8, "1", 0, "18446744073709551616", true},
    {Op::div, 16, "-18446744073709551617", 16, "-1", 0, "18446744073709551617", true},
    {Op::div, 16, "500000000000000000000000000000", 16, "1000000000000000000000000000000", 0, "1", true},
    {Op::div, 16, "-500000000000000000000000000000", 16, "1000000000000000000000000000000", 0, "0", true},
    {Op::div, 8, "999999999999999", 16, "-1000000000000000000000000000000", 0, "0", true},
    {Op::div, 16, "1234567890123456789012345678901", 16, "-0", 0, "1234567890123456789012345678901", false},
    {Op::div_rem, 16, "9999999999999999999999999999999", 16, "1844674407370955162", 0, "5421010862427", true,
     "963231535632501825"},
    {Op::div_rem, 8, "7", 8, "2", 0, "3", true, "1"},
    {Op::div_rem, 8, "-7", 8, "2", 0, "-3", true, "-1"},
    {Op::div_rem, 8, "-4", 8, "2", 0, "-2", true, "0"},
    {Op::div_rem, 8, "-1", 8, "2", 0, "0", true, "-1"},

    {Op::cvp, 8, "", 0, "", -2147483648LL, "-2147483648", true},
    {Op::cvp, 2, "", 0, "", 1000, "0", false},
    {Op::cvp, 8, "", 0, "", 0, "0", true},
    {Op::cvpu, 8, "", 0, "", 4294967295LL, "4294967295", true},
    {Op::cvpu, 5, "", 0, "", 4294967295LL, "294967295", false},

    {Op::sig, 8, "0", 0, "", 0, "0", true},
    {Op::sig, 8, "100", 0, "", 0, "3", true},
    {Op::sig, 8, "10", 0, "", 0, "2", true},
    {Op::sig, 2, "999", 0, "", 0, "3", true},

    {Op::cmp, 2, "-0", 2, "0", 0, "-1", true},
    {Op::cmp, 2, "5/F", 2, "5", 0, "1", true},
    {Op::cmp, 1, "5", 3, "-10000", 0, "1", true},
    {Op::cmp, 3, "10000", 1, "9", 0, "1", true},
    {Op::cmp, 3, "-10000", 1, "-9", 0, "-1", true},
    {Op::cmp, 8, "-5", 8, "-3", 0, "-1", true},
    {Op::cmp, 8, "-0", 8, "0", 0, "-1", true},
    {Op::cmp, 8, "5/F", 8, "5", 0, "1", true},
    {Op::cmp, 8, "5/A", 8, "5/F", 0, "-1", true},
    {Op::cmp, 8, "-0", 8, "-0", 0, "0", true},
    {Op::cmp, 8, "5/F", 2, "5", 0, "1", true},
    {Op::cmp, 2, "-5", 8, "-5", 0, "0", true},
    {Op::cmp, 16, "123", 2, "123", 0, "0", true},
    {Op::cmp, 20, "100000000000000000000000000000000", 20, "99999999999999999999999999999999", 0, "1", true},

    // set: a is the source, blen the destination's length (preset to 777).
    {Op::set, 2, "-0", 8, "", 0, "0", true},
    {Op::set, 8, "12345", 2, "", 0, "777", false},
    {Op::set, 8, "-123", 2, "", 0, "-123", true},
    {Op::set, 2, "-5", 8, "", 0, "-5", true},
};

std::string run(const Case &c, bool &ok, std::string &rem) {
  pdt::bytes a = P(c.alen, c.a);
  switch (c.op) {
    case Op::add:
      ok = pd_add(a.data(), c.alen, P(c.blen, c.b).data(), c.blen);
      break;
    case Op::sub:
      ok = pd_sub(a.data(), c.alen, P(c.blen, c.b).data(), c.blen);
      break;
    case Op::mul:
      ok = pd_mul(a.data(), c.alen, P(c.blen, c.b).data(), c.blen);
      break;
    case Op::div:
      ok = pd_div(a.data(), c.alen, P(c.blen, c.b).data(), c.blen, nullptr, 0);
      break;
    case Op::div_rem: {
      pdt::bytes r = P(c.blen, "5");
      ok = pd_div(a.data(), c.alen, P(c.blen, c.b).data(), c.blen, r.data(), c.blen);
      rem = S(r);
      break;
    }
    case Op::shft:
      ok = pd_shft(a.data(), c.alen, static_cast<int>(c.n));
      break;
    case Op::shftn:
      ok = pd_shftn(a.data(), c.alen, static_cast<int>(c.n));
      break;
    case Op::set: {
      pdt::bytes d = P(c.blen, "777");
      ok = pd_set(d.data(), c.blen, a.data(), c.alen);
      return S(d);
    }
    case Op::cmp:
      ok = true;
      return std::to_string(pd_cmp(a.data(), c.alen, P(c.blen, c.b).data(), c.blen));
    case Op::cvp:
      ok = pd_cvp(a.data(), c.alen, static_cast<i32>(c.n));
      break;
    case Op::cvpu:
      ok = pd_cvpu(a.data(), c.alen, static_cast<u32>(c.n));
      break;
    case Op::sig: {
      int count = -1;
      SIG_DIGITS(a.data(), static_cast<u16>(c.alen), count);
      ok = true;
      return std::to_string(count);
    }
  }
  return S(a);
}

}  // namespace

TEST_F(PdTest, WorkedCases) {
  for (const Case &c : kCases) {
    bool ok = false;
    std::string rem;
    const std::string got = run(c, ok, rem);
    SCOPED_TRACE(std::string("op ") + std::to_string(static_cast<int>(c.op)) + " a=" + c.a + " b=" + c.b +
                 " n=" + std::to_string(c.n));
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(ok, c.ok);
    if (c.alen == 8 && c.blen == 8 && (c.op == Op::add || c.op == Op::sub || c.op == Op::cmp)) {
      // The fixed 8-byte forms give the same.
      pdt::bytes a = P(8, c.a);
      const pdt::bytes b = P(8, c.b);
      if (c.op == Op::cmp) {
        EXPECT_EQ(std::to_string(pd_fast_cmp(a.data(), b.data())), c.want);
      } else {
        EXPECT_EQ(c.op == Op::add ? pd_fast_add(a.data(), b.data()) : pd_fast_sub(a.data(), b.data()), c.ok);
        EXPECT_EQ(S(a), c.want);
      }
    }
    if (c.want_rem != nullptr) {
      EXPECT_EQ(rem, c.want_rem);
    }
  }
}

// The run's sign nibbles come from the common area's constants 1 and -1;
// results carry them, and a nibble that is neither counts as non-negative.
TEST_F(PdTest, SignNibblesFromTheCommonArea) {
  pd_init_com_constants(0xF, 0xB);
  EXPECT_EQ(com->pd_m1[7], 0x1B);
  EXPECT_EQ(com->pd_1[7], 0x1F);
  const u8 day[8] = {0, 0, 0, 0, 0x86, 0x40, 0x00, 0x0F};
  EXPECT_EQ(0, std::memcmp(com->pd_day, day, 8));
  const u8 ten[8] = {0, 0, 0, 0, 0, 0, 0x01, 0x0F};
  EXPECT_EQ(0, std::memcmp(com->pd_10, ten, 8));

  pdt::bytes a = P(8, "-3"), b = P(8, "4");
  EXPECT_EQ(a[7], 0x3B);
  ASSERT_TRUE(pd_mul(a.data(), 8, b.data(), 8));
  EXPECT_EQ(a[6], 0x01);
  EXPECT_EQ(a[7], 0x2B);
  // D is not negative under this setting.
  pdt::bytes c = P(2, "5/D"), d = P(2, "-7");
  ASSERT_TRUE(pd_add(c.data(), 2, d.data(), 2));
  EXPECT_EQ(S(c), "-2");
  // The 8-byte forms read and write the same nibbles.
  pdt::bytes e = P(8, "-3"), f = P(8, "7"), g = P(8, "5/D");
  ASSERT_TRUE(pd_fast_add(e.data(), f.data()));
  EXPECT_EQ(e[7], 0x4F);
  ASSERT_TRUE(pd_fast_sub(g.data(), f.data()));
  EXPECT_EQ(g[7], 0x2B);
  EXPECT_EQ(pd_fast_cmp(P(8, "-3").data(), P(8, "3/D").data()), -1);
}

// The 32-bit reading of a value: the signed form clamps and reports values
// outside its range; the unsigned form keeps 0 to 4294967295.
TEST_F(PdTest, IntegerReading) {
  static const struct {
    const char *v;
    i32 s;
    bool s_ok;
    u32 u;
    bool u_ok;
  } cases[] = {
      {"0", 0, true, 0, true},
      {"-0", 0, true, 0, true},
      {"2147483647", 2147483647, true, 2147483647u, true},
      {"-2147483648", -2147483647 - 1, true, 0, false},
      {"2147483648", 2147483647, false, 2147483648u, true},
      {"4294967295", 2147483647, false, 4294967295u, true},
      {"4294967296", 2147483647, false, 4294967295u, false},
      {"-4294967296", -2147483647 - 1, false, 0, false},
      {"-1", -1, true, 0, false},
      {"9999999999999999999999999999999", 2147483647, false, 4294967295u, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.v);
    const pdt::bytes p = P(16, c.v);
    bool ok = !c.s_ok;
    EXPECT_EQ(pd_cvb(p.data(), 16, &ok), c.s);
    EXPECT_EQ(ok, c.s_ok);
    ok = !c.u_ok;
    EXPECT_EQ(pd_cvbu(p.data(), 16, &ok), c.u);
    EXPECT_EQ(ok, c.u_ok);
  }
}

// Multiplication refuses operands beyond 32 significant digits and leaves
// the destination as it was.
TEST_F(PdTest, MultiplyOperandLimit) {
  pdt::bytes a = P(17, "123456789012345678901234567890123"), b = P(1, "1");
  const pdt::bytes before = a;
  EXPECT_FALSE(pd_mul(a.data(), 17, b.data(), 1));
  EXPECT_EQ(a, before);
  pdt::bytes c = P(17, "12345678901234567890123456789012");
  EXPECT_TRUE(pd_mul(c.data(), 17, b.data(), 1));
  EXPECT_EQ(S(c), "12345678901234567890123456789012");
}

// Division keeps the quotient when only the remainder does not fit, and
// refuses operands beyond 38 digits without touching the destination.
TEST_F(PdTest, DivideLimits) {
  pdt::bytes a = P(8, "12345"), rem = P(1, "7");
  EXPECT_FALSE(pd_div(a.data(), 8, P(8, "1000").data(), 8, rem.data(), 1));
  EXPECT_EQ(S(a), "12");
  EXPECT_EQ(S(rem), "7");

  pdt::bytes big = P(20, "123456789012345678901234567890123456789");
  const pdt::bytes before = big;
  EXPECT_FALSE(pd_div(big.data(), 20, P(1, "3").data(), 1, nullptr, 0));
  EXPECT_EQ(big, before);
  pdt::bytes fits = P(20, "12345678901234567890123456789012345678");
  EXPECT_TRUE(pd_div(fits.data(), 20, P(1, "2").data(), 1, nullptr, 0));
  EXPECT_EQ(S(fits), "6172839450617283945061728394506172839");
}

// Digit nibbles above 9 give unspecified values, but no routine reads or
// writes outside its operands, whatever the lengths (the sanitizer build
// checks every access).
TEST_F(PdTest, DigitsAboveNineStayInBounds) {
  static const u32 lens[] = {1, 2, 5, 8, 9, 15, 16, 17, 20, 24, 32};
  for (u32 al : lens)
    for (u32 bl : lens)
      for (u8 fill : {0xFF, 0xF9, 0x9F, 0xAF, 0x99}) {
        pdt::bytes a(al, fill), b(bl, fill), x, rem(16, 0);
        a[al - 1] = static_cast<u8>((fill & 0xF0) | 0x0C);
        b[bl - 1] = static_cast<u8>((fill & 0xF0) | 0x0D);
        x = a;
        pd_mul(x.data(), al, b.data(), bl);
        x = a;
        pd_div(x.data(), al, b.data(), bl, nullptr, 0);
        x = a;
        pd_div(x.data(), al, b.data(), bl, rem.data(), 16);
        x = a;
        pd_add(x.data(), al, b.data(), bl);
        x = a;
        pd_sub(x.data(), al, b.data(), bl);
      }
}

// Values of at most 16 bytes are resized and counted a word at a time;
// every result must match the byte-wise routine, reached through the same
// value with leading zero bytes up to 24 bytes.
TEST_F(PdTest, ShortResizeAndCountMatchTheLongForm) {
  const std::vector<std::string> values = {"0",
                                           "-0",
                                           "0/F",
                                           "7",
                                           "-7",
                                           "7/F",
                                           "1/A",
                                           "99999",
                                           "-123456789",
                                           "999999999999999",
                                           "-100000000000000",
                                           "1000000000000000",
                                           "99999999999999999",
                                           "-123456789012345678",
                                           "1000000000000000000",
                                           "9999999999999999999999999999999",
                                           "-1000000000000000000000000000000"};
  for (const std::string &text : values) {
    const std::string digits = text.substr(text[0] == '-' ? 1 : 0, text.find('/') - (text[0] == '-' ? 1 : 0));
    for (u32 slen = static_cast<u32>(digits.size() / 2 + 1); slen <= 16; ++slen) {
      pdt::bytes src = P(slen, text);
      pdt::bytes wide(24 - slen, 0);
      wide.insert(wide.end(), src.begin(), src.end());
      // Digits that are not digits count and move as nibbles.
      if (text == "1/A") src[0] = wide[24 - slen] = slen > 1 ? 0xAB : src[0];
      int fast = -1, full = -2;
      SIG_DIGITS(src.data(), static_cast<u16>(slen), fast);
      SIG_DIGITS(wide.data(), 24, full);
      EXPECT_EQ(fast, full) << text << " in " << slen;
      for (u32 dlen = 1; dlen <= 16; ++dlen) {
        pdt::bytes a(dlen, 0xA5), b(dlen, 0xA5);
        const bool ok_fast = pd_set(a.data(), dlen, src.data(), slen);
        const bool ok_full = pd_set(b.data(), dlen, wide.data(), 24);
        EXPECT_EQ(ok_fast, ok_full) << text << " from " << slen << " into " << dlen;
        EXPECT_EQ(a, b) << text << " from " << slen << " into " << dlen;
      }
    }
  }
}

// A right shift of every length by every count, against the decimal text:
// the digits dropped, one added where the highest dropped digit is 5 or
// more (with pd_shft), the sign kept but for a zero, which is positive.
TEST_F(PdTest, RightShiftsMatchTheDecimalText) {
  u64 seed = 99;
  const auto next = [&seed] {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<u32>(seed >> 33);
  };
  for (u32 len = 1; len <= 16; ++len) {
    const u32 digits = 2 * len - 1;
    for (int n = 0; n < 200; ++n) {
      std::string text;
      const u32 count = 1 + next() % digits;
      for (u32 k = 0; k < count; ++k) text += static_cast<char>('0' + (n % 7 == 0 ? 9 : next() % 10));
      const bool negative = n % 2 == 1;
      for (u32 m = 1; m <= digits; ++m) {
        for (const bool round : {true, false}) {
          pdt::bytes v = P(len, (negative ? "-" : "") + text);
          if (round) {
            ASSERT_TRUE(pd_shft(v.data(), len, -static_cast<int>(m)));
          } else {
            ASSERT_TRUE(pd_shftn(v.data(), len, -static_cast<int>(m)));
          }
          // The want: the text without its last m digits, plus one.
          std::string kept = text.size() > m ? text.substr(0, text.size() - m) : "0";
          const bool up = round && text.size() >= m && text[text.size() - m] >= '5';
          if (up) {
            int k = static_cast<int>(kept.size()) - 1;
            for (; k >= 0 && kept[static_cast<size_t>(k)] == '9'; --k) kept[static_cast<size_t>(k)] = '0';
            if (k < 0) {
              kept.insert(kept.begin(), '1');
            } else {
              ++kept[static_cast<size_t>(k)];
            }
          }
          const auto first = kept.find_first_not_of('0');
          kept = first == std::string::npos ? "0" : kept.substr(first);
          const std::string want = kept == "0" || !negative ? kept : "-" + kept;
          EXPECT_EQ(S(v), want) << len << " " << text << " m=" << m << " round=" << round;
        }
      }
    }
  }
}
