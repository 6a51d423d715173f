// Packed decimal interchange: the text reader, floating point both ways and
// the work variable's integer value.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "types/pd_testing.h"

using pdt::P;
using pdt::S;

// Rows run the right-to-left scan of pd_cva. For "-1.5" the states go 1, 2 on the 5, 5 on the
// point, 5 on the 1 and 4 on the sign. "1 5" fails because state 6, reached at the blank, has no
// way on for a digit.
TEST_F(PdTest, TextReader) {
  static const struct {
    const char *text;
    u32 len;
    // Passed as dec_char. A '.' counts as a point whatever this holds, so "1.5" reads with ','
    // too.
    char point;
    bool ok;
    const char *digits = nullptr;  // the value read (on success)
    u8 dec = 0;
    u8 neg = 0;
  } cases[] = {
      {"12.34", 8, '.', true, "1234", 2, 0},
      {"-1.5", 8, '.', true, "-15", 1, 1},
      {"1.5-", 8, '.', true, "-15", 1, 1},
      {"  +7  ", 8, '.', true, "7", 0, 0},
      {"-.5", 8, '.', true, "-5", 1, 1},
      {".-5", 8, '.', true, "-5", 1, 1},
      {"5.-", 8, '.', true, "-5", 0, 1},
      {".5", 8, '.', true, "5", 1, 0},
      {"5.", 8, '.', true, "5", 0, 0},
      {"1,5", 8, ',', true, "15", 1, 0},
      {"1.5", 8, ',', true, "15", 1, 0},
      {"123456789012345", 8, '.', true, "123456789012345", 0, 0},
      {"", 8, '.', true, "0", 0, 0},
      {"   ", 8, '.', true, "0", 0, 0},
      {".", 8, '.', true, "0", 0, 0},
      // Zero is positive zero, also after a minus sign.
      {"-", 8, '.', true, "0", 0, 0},
      {"-0.00", 8, '.', true, "0", 2, 0},
      {"1 5", 8, '.', false},
      {"- 5", 8, '.', false},
      {"5 -", 8, '.', false},
      {"1.2.3", 8, '.', false},
      {"1,000", 8, '.', false},
      {"--5", 8, '.', false},
      {"5-5", 8, '.', false},
      {"+-5", 8, '.', false},
      {"$5", 8, '.', false},
      {"5x", 8, '.', false},
      {"0000000000000001", 8, '.', false},
      {"1000", 2, '.', false},
  };
  // Must not be ',' here: the "1,000" row fails only because the comma is neither its point
  // character nor the separator.
  com->dec_sep = '.';
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string("\"") + c.text + "\"");
    // Filled with nonzero bytes so that digits left over from before the call would show in the
    // value read.
    pdt::bytes v(c.len, 0x77);
    // 99 stands in both fields as a marker: pd_cva sets dec and neg only once the whole text has
    // been accepted.
    pd_desc d{v.data(), static_cast<u8>(c.len), 99, 99};
    EXPECT_EQ(pd_cva(c.text, static_cast<u16>(std::strlen(c.text)), c.point, &d), c.ok);
    if (c.ok) {
      EXPECT_EQ(S(v), c.digits);
      EXPECT_EQ(d.dec, c.dec);
      EXPECT_EQ(d.neg, c.neg);
    } else {
      // The digits go unchecked on failure, since pd_cva zeroes the packed field before it scans.
      EXPECT_EQ(d.dec, 99);
      EXPECT_EQ(d.neg, 99);
    }
  }
  // The language's decimal separator is a point as well.
  com->dec_sep = ',';
  u8 v[8];
  pd_desc d{v, 8, 0, 0};
  // Two digits are counted before the comma is met from the right, which gives dec 2; the 1 then
  // joins them as the third digit.
  ASSERT_TRUE(pd_cva("1,25", 4, '.', &d));
  EXPECT_EQ(S(v, 8), "125");
  EXPECT_EQ(d.dec, 2);
}

TEST_F(PdTest, ToFloat) {
  static const struct {
    u32 len;
    const char *v;
    u8 dec;
    double want;
  } cases[] = {
      {8, "12345", 2, 123.45},
      {8, "-12345", 2, -123.45},
      {8, "123456789012345", 0, 123456789012345.0},
      {16, "1234567890123456789012345678901", 0, 1234567890123456789012345678901.0},
      {2, "7", 3, 0.007},
  };
  for (const auto &c : cases) {
    pdt::bytes v = P(c.len, c.v);
    // neg stays 0 even for the negative row, because pd_to_float takes the sign from the packed
    // bytes.
    const pd_desc d{v.data(), static_cast<u8>(c.len), c.dec, 0};
    EXPECT_DOUBLE_EQ(pd_to_float(&d), c.want) << c.v;
  }
  pdt::bytes z = P(8, "-0");
  const pd_desc d{z.data(), 8, 0, 0};
  // -0.0 compares equal to 0.0, so only the sign bit can tell them apart.
  EXPECT_TRUE(std::signbit(pd_to_float(&d)));
}

// Two bytes hold three digits, and the limit applies after rounding: 999.7 with no decimals
// becomes 1000 and fails. With five decimals 0.00123 gives 123, but 0.01230 gives 1230, one digit
// too many.
TEST_F(PdTest, FromFloat) {
  static const struct {
    double v;
    u32 len;
    u8 dec;
    bool ok;
    const char *want;  // on failure the field keeps 777
    u8 neg;
  } cases[] = {
      {123.456, 8, 2, true, "12346", 0},
      {-123.456, 8, 2, true, "-12346", 1},
      {999.0, 2, 0, true, "999", 0},
      {999.7, 2, 0, false, "777", 5},
      {-1000.0, 2, 0, false, "777", 5},
      {0.00123, 2, 5, true, "123", 0},
      {0.0123, 2, 5, false, "777", 5},
      // A negative value that rounds to zero is stored as positive zero.
      {-0.001, 8, 2, true, "0", 0},
      {-0.0, 8, 0, true, "0", 0},
      {1e300, 8, 0, false, "777", 5},
      {std::numeric_limits<double>::infinity(), 8, 0, false, "777", 5},
      {std::numeric_limits<double>::quiet_NaN(), 8, 0, false, "777", 5},
      {1e15, 8, 0, false, "777", 5},
      {999999999999999.0, 8, 0, true, "999999999999999", 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.v);
    pdt::bytes v = P(c.len, "777");
    // neg starts at 5, a value pd_from_float never stores, so a failed call that touched it would
    // show.
    pd_desc d{v.data(), static_cast<u8>(c.len), c.dec, 5};
    EXPECT_EQ(pd_from_float(&d, c.v), c.ok);
    EXPECT_EQ(S(v), c.want);
    EXPECT_EQ(d.neg, c.neg);
  }
}

// The value of every length and digit pattern is the one the nine-digit
// groups give when read off digit by digit, to the last bit; a nibble
// above 9 (one value in 50 has random bytes) counts as its value.
TEST_F(PdTest, ToFloatReadsTheGroupsOfEveryDigitPattern) {
  u64 seed = 12345;
  const auto next = [&seed] {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    // The low bits of such a generator repeat with short periods, so the high 31 are used.
    return static_cast<u32>(seed >> 33);
  };
  for (u32 len = 1; len <= 16; ++len) {
    for (int n = 0; n < 400; ++n) {
      std::vector<u8> v(len);
      for (u8 &b : v) b = static_cast<u8>(n % 50 == 0 ? (next() & 0xFF) : (next() % 10) << 4 | next() % 10);
      // The last low nibble holds the sign, not a digit. Random-byte rows have even n and so
      // always get 0x0C.
      v[len - 1] = static_cast<u8>((v[len - 1] & 0xF0) | (n % 2 == 0 ? 0x0C : 0x0D));
      const u8 dec = static_cast<u8>(next() % 20);
      double total = 0.0, scale = 1.0;
      u32 group = 0, weight = 1, in_group = 0;
      for (u32 k = 0; k < 2 * len - 1; ++k) {
        const u32 e = k + 1;
        // Nibble 0 from the right is the sign, so digit k is nibble k + 1: k = 0 is the high half
        // of the last byte, k = 1 the low half of the byte before.
        const u8 b = v[len - 1 - e / 2];
        // Nine nibbles of 15 make 1666666665, which still fits 32 bits.
        group += ((e & 1) != 0 ? b >> 4 : b & 0x0F) * weight;
        weight *= 10;
        if (++in_group == 9) {
          total += group * scale;
          scale *= 1e9;
          group = 0;
          weight = 1;
          in_group = 0;
        }
      }
      if (in_group != 0) total += group * scale;
      // Divides step by step as pd_to_float does; one division by a power of ten could round
      // differently and break the bitwise comparison.
      for (u32 i = 0; i < dec; ++i) total /= 10.0;
      pd_desc d{v.data(), static_cast<u8>(len), dec, 0};
      // The sign is the value's own, as before.
      const double got = std::fabs(pd_to_float(&d));
      EXPECT_EQ(std::memcmp(&got, &total, sizeof got), 0) << len << " " << n << " " << got << " " << total;
    }
  }
}

// The digits stored are those printf's "%.*f" writes, exact halves
// (rounded to even) and values past 15 significant digits among them.
TEST_F(PdTest, FromFloatGivesPrintfsDigits) {
  const double kValues[] = {0.5,
                            1.5,
                            2.5,
                            0.125,
                            0.375,
                            1.0 / 3,
                            2.0 / 3,
                            1e-7,
                            123456.789012345,
                            7.5 / 1.0,
                            99999.995,
                            0.045,
                            1234567890123.4567};
  u32 checked = 0;
  for (double base : kValues) {
    for (int k = 0; k < 40; ++k) {
      // The exponent runs from -4 to 5, four turns each, two of them with either sign.
      const double v = (k % 2 == 0 ? 1 : -1) * base * std::pow(10.0, k / 4 - 4);
      for (u8 dec = 0; dec <= 15; ++dec) {
        char text[640];
        std::snprintf(text, sizeof text, "%.*f", dec, std::fabs(v));
        std::string want;
        for (const char *c = text; *c != 0; ++c)
          if (*c >= '0' && *c <= '9' && (!want.empty() || *c != '0')) want += *c;
        // 16 bytes hold 31 digits; the largest value reaches 18 integer digits, so with 15
        // decimals it would need 33.
        if (want.size() > 31) continue;
        pdt::bytes p = P(16, "0");
        pd_desc d{p.data(), 16, dec, 5};
        ASSERT_TRUE(pd_from_float(&d, v)) << v << " " << int{dec};
        const std::string got = S(p);
        EXPECT_EQ(got, want.empty() ? "0" : (v < 0 ? "-" : "") + want) << v << " " << int{dec};
        ++checked;
      }
    }
  }
  // Of 13 * 40 * 16 = 8320 combinations some are skipped as too long; this keeps the skip from
  // emptying the test.
  EXPECT_GT(checked, 5000u);
}

// Decimals are rounded off before the conversion, halves away from zero, and the result is clamped
// to the 32-bit range: 21474836475 with one decimal rounds to 2147483648 and yields 2147483647.
TEST_F(PdTest, WorkVariableToInteger) {
  static const struct {
    const char *v;
    u8 dec;
    i32 want;
  } cases[] = {
      {"25", 1, 3},
      {"-25", 1, -3},
      {"24", 1, 2},
      {"99999999999", 0, 2147483647},
      {"-99999999999", 0, -2147483647 - 1},
      {"-2147483648", 0, -2147483647 - 1},
      {"21474836475", 1, 2147483647},
      {"123456789012345", 20, 0},
      {"-4", 1, 0},
  };
  for (const auto &c : cases) {
    pd_var v{};
    const pdt::bytes p = P(8, c.v);
    std::memcpy(v.pd, p.data(), 8);
    v.dec = c.dec;
    EXPECT_EQ(pd_var_bin(&v), c.want) << c.v;
  }
}
