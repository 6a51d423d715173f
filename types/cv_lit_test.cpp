// Tests of the literal constants: the number reader and the shared
// constants of the common area; date literals.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/com.h"
#include "types/date.h"
#include "types/delem.h"
#include "types/lit.h"
#include "types/num.h"
#include "types/pd.h"

namespace {

// The tests feed literal text first to get_number alone, then to cv_get_universal through
// conversion blocks that block and date_block build. With the fit argument set, the value takes
// the scale or range of the field; with it clear, the block's type, length and digits or range may
// be rewritten to suit the literal. The shared output tells whether int_addr points into the
// common area. A block holds only a pointer to its text, so the buffer has to outlive the checks.
TEST(Literal, NumbersReadAlikeWithEitherSeparatorAndSignPlace) {
  struct {
    const char *text;
    u8 valid;
    // The digits without their separator: 12.5 gives 125 with one decimal. The trailing zero of
    // 1.50 is dropped, giving 15, and empty text or a lone plus reads as zero with one integer
    // digit.
    u32 bin;
    u8 negative, ints, decs;
  } cases[] = {
      {"12,5", 1, 125, 0, 2, 1}, {"12.5", 1, 125, 0, 2, 1}, {"-12", 1, 12, 1, 2, 0}, {"12-", 1, 12, 1, 2, 0},
      {"1 2", 0, 1, 0, 1, 0},    {"0", 1, 0, 0, 1, 0},      {"", 1, 0, 0, 1, 0},     {"+", 1, 0, 0, 1, 0},
      {"  7  ", 1, 7, 0, 1, 0},  {"1.50", 1, 15, 0, 1, 1},  {"+-1", 0, 0, 0, 0, 0},
  };
  for (auto &c : cases) {
    // The record carries values both ways: int_digits goes in as 9 and sign as 1, and for 12.5
    // they come back as 2 and 0.
    cv_num_rec r{};
    r.bin_len = 4;
    r.sign = 1;
    r.int_digits = 9;
    r.dec_places = 0;
    r.scale = 0;
    EXPECT_EQ(get_number(&r, c.text, static_cast<u32>(std::strlen(c.text))), c.valid) << c.text;
    // A refused text ends here, so the remaining columns of its row are not compared.
    if (!c.valid) continue;
    EXPECT_EQ(r.bin, c.bin) << c.text;
    EXPECT_EQ(r.sign, c.negative) << c.text;
    EXPECT_EQ(r.int_digits, c.ints) << c.text;
    EXPECT_EQ(r.dec_places, c.decs) << c.text;
  }
}

cnv_blk block(cnv_type type, u16 len, u8 decs, u8 is_signed, char *text) {
  cnv_blk b{};
  b.cnv_type = type;
  b.int_len = len;
  num_sec(&b)->int_digits = 9;
  num_sec(&b)->dec_digits = decs;
  num_sec(&b)->signed_flag = is_signed;
  b.dspl = text;
  b.dspl_len = static_cast<u16>(std::strlen(text));
  return b;
}

TEST(Literal, SmallNumbersPointAtTheSharedConstants) {
  struct {
    cnv_type type;
    u16 len;
    u8 decs, is_signed, fit;
    const char *text;
    // The two are independent: the logical Q is refused yet still expects a shared constant, while
    // 3 is accepted without one. Scale matters too, as packed 2 is shared with no decimals but
    // packed 1 with two decimals is not.
    u8 valid, shared;
  } cases[] = {
      {ET_BIN, 2, 0, 1, 1, "1", 1, 1},   {ET_BIN, 2, 0, 1, 1, "-1", 1, 1},         {ET_BIN, 2, 0, 1, 1, "10", 1, 1},
      {ET_BIN, 2, 0, 1, 1, "3", 1, 0},   {ET_BIN, 1, 0, 1, 1, "127", 1, 0},        {ET_BIN, 1, 0, 1, 1, "-128", 1, 0},
      {ET_BIN, 1, 0, 1, 1, "128", 0, 0}, {ET_BIN, 4, 0, 0, 1, "2147483648", 0, 0}, {ET_PD, 5, 2, 1, 1, "1", 1, 0},
      {ET_PD, 5, 0, 1, 1, "2", 1, 1},    {ET_PD, 5, 2, 1, 1, "12.345", 1, 0},      {ET_PD_VAR, 9, 0, 1, 1, "-1", 1, 1},
      {ET_LOG, 1, 0, 0, 1, "Y", 1, 1},   {ET_LOG, 1, 0, 0, 1, "Q", 0, 1},          {ET_LOG, 1, 0, 0, 1, "n ", 1, 1},
      {ET_LOG, 1, 0, 0, 1, "YX", 0, 1},
  };
  for (auto &c : cases) {
    char text[32];
    std::strcpy(text, c.text);
    cnv_blk b = block(c.type, c.len, c.decs, c.is_signed, text);
    // Neither 0 nor 1, so a call that leaves the flag unwritten fails the comparison.
    u8 shared = 9;
    EXPECT_EQ(cv_get_universal(&b, c.fit, &shared, nullptr), c.valid) << c.text;
    EXPECT_EQ(shared, c.shared) << c.text;
    const u8 *p = static_cast<const u8 *>(b.int_addr.get());
    const u8 *base = reinterpret_cast<const u8 *>(com);
    // The address must agree with the flag both ways: inside the common area when shared, outside
    // it otherwise.
    EXPECT_EQ(p >= base && p < base + sizeof(com_area), c.shared == 1) << c.text;
  }
}

TEST(Literal, PackedLiteralsRoundToTheFieldOrKeepTheirOwnScale) {
  char text[] = "12.345";
  cnv_blk b = block(ET_PD, 5, 2, 1, text);
  ASSERT_EQ(cv_get_universal(&b, 1, nullptr, nullptr), 1);
  u8 want[5] = {};
  // 12.345 at two decimals rounds up to 12.35, held as the integer 1235.
  ASSERT_TRUE(pd_cvp(want, 5, 1235));
  EXPECT_EQ(std::memcmp(b.int_addr.get(), want, 5), 0);
  cnv_blk own = block(ET_PD, 5, 2, 1, text);
  ASSERT_EQ(cv_get_universal(&own, 0, nullptr, nullptr), 1);
  // Five digits and a sign fill three packed bytes, so the literal keeps 12.345 exactly instead of
  // the field's five bytes.
  EXPECT_EQ(own.int_len, 3);
  EXPECT_EQ(num_sec(&own)->tot_digits, 5);
  EXPECT_EQ(num_sec(&own)->dec_digits, 3);
  char wide[] = "1234567890.1234567891";
  cnv_blk var = block(ET_PD_VAR, 9, 0, 1, wide);
  u8 sh = 0;
  ASSERT_EQ(cv_get_universal(&var, 1, &sh, nullptr), 1);
  EXPECT_EQ(sh, 0);
  // The eight bytes ahead of this one have room for 15 packed digits; ten integer digits leave
  // five decimals.
  EXPECT_EQ(static_cast<const u8 *>(var.int_addr.get())[8], 5);
}

// A date field of the range hi..lo stored as type with length len, given a
// literal in universal date text.
cnv_blk date_block(u8 type, u16 len, u8 hi, u8 lo, char *text) {
  cnv_blk b{};
  b.cnv_type = type;
  b.int_len = len;
  b.sec.dat.hi = hi;
  b.sec.dat.lo = lo;
  // Starts at 1 so that the change to 0 checked in the last test is visible.
  b.sec.dat.ampm = 1;
  b.dspl = text;
  b.dspl_len = static_cast<u16>(std::strlen(text));
  return b;
}

// The stored value read back through the block's own storage form.
std::string stored_date(cnv_blk &b) {
  date_blk d{};
  INT_DATE(&d, &b, 1);
  if (!cv_ntos_date(&d)) return "unreadable";
  std::string s;
  // Component n sits at byte 8 - n, so the range 8 to 5 prints bytes 0 to 3; components outside
  // the block's range are left out.
  for (int n = 8; n >= 1; --n)
    if (n <= b.sec.dat.hi && n >= b.sec.dat.lo) s += (s.empty() ? "" : " ") + std::to_string(d.ud[8 - n]);
  return s;
}

TEST(Literal, DatesTakeTheFieldsRangeWithFitSet) {
  struct {
    const char *text;
    u8 hi, lo, valid;
    const char *stored;  // components hi..lo
  } cases[] = {
      {"2024------------", 8, 5, 1, "20 24 1 1"},   // absent month and day raised to 1
      {"0000000000000000", 8, 5, 1, "0 0 0 0"},     // the empty date stays empty
      {"20240315--------", 8, 5, 1, "20 24 3 15"},  // a full date
      {"20240315--------", 8, 1, 1, "20 24 3 15 0 0 0 0"},
      {"20240229--------", 8, 5, 1, "20 24 2 29"},  // leap year
      {"20230229--------", 8, 5, 0, ""},            // no 29 February in 2023
      {"20240431--------", 8, 5, 0, ""},            // nor a 31 April
      {"2024041512------", 8, 5, 1, "20 24 4 15"},
  };
  for (auto &c : cases) {
    char text[32];
    std::strcpy(text, c.text);
    cnv_blk b = date_block(ET_DATE_UNIV, 16, c.hi, c.lo, text);
    u8 shared = 9;
    EXPECT_EQ(cv_get_universal(&b, 1, &shared, nullptr), c.valid) << c.text;
    EXPECT_EQ(shared, 0) << c.text;
    // Type and length must stay those of the field, for refused dates as well.
    EXPECT_EQ(b.cnv_type, ET_DATE_UNIV) << c.text;
    EXPECT_EQ(b.int_len, 16) << c.text;
    if (c.valid) {
      EXPECT_EQ(stored_date(b), c.stored) << c.text;
    }
  }
}

TEST(Literal, DatesKeepTheirOwnRangeWithFitClear) {
  struct {
    const char *text;
    u8 hi, lo;  // of the field
    u8 type, own_hi, own_lo;
    // A range wholly within the date or the time part takes 4 bytes, as 4 to 3 does; 8 to 2 spans
    // both and takes 8. A literal that covers the whole field keeps the field's 16-character form.
    u16 len;
    const char *stored;
  } cases[] = {
      {"2024------------", 8, 5, ET_DATE_BIN, 8, 7, 4, "20 24"},
      {"--------1230----", 8, 5, ET_DATE_BIN, 4, 3, 4, "12 30"},
      {"20240315123000--", 8, 1, ET_DATE_BIN, 8, 2, 8, "20 24 3 15 12 30 0"},
      {"20240315123000--", 8, 5, ET_DATE_UNIV, 8, 5, 16, "20 24 3 15"},
      {"20240315--------", 8, 5, ET_DATE_UNIV, 8, 5, 16, "20 24 3 15"},  // covers the field
  };
  for (auto &c : cases) {
    char text[32];
    std::strcpy(text, c.text);
    cnv_blk b = date_block(ET_DATE_UNIV, 16, c.hi, c.lo, text);
    ASSERT_EQ(cv_get_universal(&b, 0, nullptr, nullptr), 1) << c.text;
    EXPECT_EQ(b.cnv_type, c.type) << c.text;
    EXPECT_EQ(b.sec.dat.hi, c.own_hi) << c.text;
    EXPECT_EQ(b.sec.dat.lo, c.own_lo) << c.text;
    EXPECT_EQ(b.int_len, c.len) << c.text;
    // Reads with the type and range the call has just put in the block, so they must match the
    // stored bytes.
    EXPECT_EQ(stored_date(b), c.stored) << c.text;
  }
  char text[] = "2024------------";
  cnv_blk b = date_block(ET_DATE_UNIV, 16, 8, 5, text);
  ASSERT_EQ(cv_get_universal(&b, 0, nullptr, nullptr), 1);
  // Two three-character tokens, century then year, both zero-filled; the length bounds the
  // comparison.
  EXPECT_EQ(std::string(b.sec.dat.msk, b.sec.dat.msk_len), "~8Z~7Z");
  EXPECT_EQ(b.sec.dat.julian, 0);
  EXPECT_EQ(b.sec.dat.ampm, 0);
}

}  // namespace
