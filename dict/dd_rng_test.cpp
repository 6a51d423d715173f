// Range checks of domains and fields.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/ut.h"
#include "dict/dd.h"
#include "dict/dd_elem.h"
#include "dict/testing/dd_testing.h"

namespace {

using Ranges = dd_testing::compile_test;

// Each row gives the bounds before and after one call. The two rows at the ends of the 32-bit
// range expect a minimum above the maximum, or the reverse side moved past it, which shows that
// the bounds are computed in 64 bits.
TEST_F(Ranges, DomainRangesNarrowTheBoundsWithoutWrapping) {
  static const struct {
    const char *name;
    bool sign;
    u8 dec;
    i64 min, max;
    const char *value;
    u8 op;
    bool ok;
    i64 want_min, want_max;
    const char *msgs;
  } cases[] = {
      {"at least, unsigned", false, 0, 0, 999, "10", kRngAtLeast, true, 0, 999, ""},
      {"at most", false, 0, 0, 999, "200", kRngAtMost, true, 0, 200, ""},
      {"greater than, signed", true, 0, -999, 999, "-5", kRngGreater, true, -4, 999, ""},
      {"at least, signed", true, 0, -999, 999, "7", kRngAtLeast, true, 7, 999, ""},
      {"less than", true, 0, -999, 999, "100", kRngLess, true, -999, 99, ""},
      {"equal", true, 0, -999, 999, "7", kRngEqual, true, 7, 7, ""},
      {"scaled", false, 2, 0, 99999, "1.5", kRngAtMost, true, 0, 150, ""},
      {"greater than the largest", true, 0, -2147483648LL, 2147483647LL, "2147483647", kRngGreater, true, 2147483648LL,
       2147483647LL, ""},
      {"less than the smallest", true, 0, -2147483648LL, 2147483647LL, "-2147483648", kRngLess, true, -2147483648LL,
       -2147483649LL, ""},
      {"blank", true, 0, -9, 9, "", kRngEqual, true, -9, 9, ""},
      {"not a number", true, 0, -9, 9, "X", kRngEqual, false, -9, 9, "100350 "},
      {"minus on an unsigned mask", false, 0, 0, 9, "-1", kRngAtMost, false, 0, 9, "100550 "},
  };
  // The block b is the fixture's and serves all rows, so each row must read its own messages
  // before the next one starts.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    dd_elem e{};
    ut_cpy_fill(e.elem.elem_name, "FLD", 22);
    // The sign is set in two places because vfy_dom_rng reads both: signed_flag decides whether
    // lower limits count, msk_signed goes to the number conversion.
    e.elem.signed_flag = c.sign ? '1' : '0';
    e.msk_signed = c.sign;
    e.elem.lo_digits = c.dec;
    char value[30];
    // Range values are fixed fields of 30 characters filled out at the end, not C strings, so the
    // row's text is copied into that form.
    ut_cpy_fill(value, c.value, 30);
    i64 min = c.min, max = c.max;
    EXPECT_EQ(vfy_dom_rng(&b, value, c.op, &e, &min, &max), c.ok);
    // The bounds are compared on failing rows too: a value that does not convert must leave both
    // untouched.
    EXPECT_EQ(min, c.want_min);
    EXPECT_EQ(max, c.want_max);
    EXPECT_EQ(new_msgs(), c.msgs);
  }
}

// Each row pairs a domain class with one element and its two range values. Expected messages are
// listed in the order they are raised, so a row such as "numbers" also fixes that the character
// check (100490) comes before the conversion error (100350).
TEST_F(Ranges, FieldRangesAreCheckedByTheDomainClass) {
  static const struct {
    const char *name;
    u8 cls;
    cnv_type type;
    u16 len;
    u8 int_digits, dec, sign, lock;
    u8 lo_op;
    const char *lo;
    u8 hi_op;
    const char *hi;
    bool ok;
    const char *msgs;
  } cases[] = {
      {"numbers", 1, ET_BIN, 2, 3, 0, 0, 0, kRngAtLeast, "5", kRngAtMost, "X", false, "100490 100350 "},
      {"too wide for one byte", 1, ET_BIN, 1, 3, 0, 0, 0, kRngAtLeast, "300", kRngNone, "", false, "100680 "},
      {"signed byte", 1, ET_BIN, 1, 3, 0, 1, 0, kRngAtLeast, "-128", kRngAtMost, "127", true, ""},
      {"too many digits", 1, ET_PD, 3, 3, 0, 0, 0, kRngAtMost, "1000", kRngNone, "", false, "100520 "},
      {"too many decimals", 1, ET_PD, 3, 3, 1, 0, 0, kRngAtMost, "1.55", kRngNone, "", false, "100510 "},
      {"minus without a sign", 1, ET_BIN, 2, 3, 0, 0, 0, kRngAtLeast, "-5", kRngNone, "", false, "100530 100550 "},
      {"checked whatever the operator", 1, ET_BIN, 2, 3, 0, 0, 0, kRngNone, "Y", kRngNone, "", false, "100490 100350 "},
      {"date not checked without operator", 2, ET_DATE_BIN, 4, 8, 5, 0, 0, kRngNone, "XYZ", kRngNone, "", true, ""},
      {"bad date", 2, ET_DATE_BIN, 4, 8, 5, 0, 0, kRngAtLeast, "XYZ", kRngNone, "", false, "100320 "},
      {"good date", 2, ET_DATE_BIN, 4, 8, 5, 0, 0, kRngAtLeast, "2024031500000000", kRngNone, "", true, ""},
      {"logic", 3, ET_LOG, 1, 0, 0, 0, 0, kRngEqual, "anything", kRngNone, "", true, ""},
      {"alpha", 4, ET_ALP, 3, 0, 0, 0, 0, kRngAtLeast, "ABC", kRngAtMost, "XYZ", true, ""},
      {"alpha too long", 4, ET_ALP, 3, 0, 0, 0, 0, kRngAtLeast, "ABCD", kRngNone, "", false, "100070 "},
      {"alpha locked", 4, ET_ALP, 3, 0, 0, 0, 1, kRngAtLeast, "A", kRngNone, "", false, "100620 "},
      {"alpha locked, no values", 4, ET_ALP, 3, 0, 0, 0, 1, kRngNone, "", kRngNone, "", true, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // Only the class and the lock of the domain matter to vfy_fld_rng, which reads them straight
    // from the record bytes; the record is therefore built by the helper rather than by hand.
    dd_testing::domain d{"DOM", c.cls, 1};
    d.range_lock = c.lock;
    std::vector<u8> dom = dd_testing::domain_rec(d);
    dd_elem e{};
    ut_cpy_fill(e.elem.elem_name, "FLD", 22);
    e.elem.elem_type = c.type;
    e.elem.elem_len = c.len;
    e.elem.lo_digits = c.dec;
    e.elem.signed_flag = c.sign ? '1' : '0';
    // The digit and sign limits are given directly, since no mask is parsed here. With three
    // integer digits "1000" is refused for its fourth, while "300" passes that check and fails
    // only on the one-byte length.
    e.msk_signed = c.sign;
    e.msk_int_digits = c.int_digits;
    DELEM fld;
    // Blanking the whole field first keeps unset members from holding leftover bytes; the
    // operators and values of the row then go on top.
    SET_BLANK(&fld, sizeof fld);
    fld.lo_rng_op = c.lo_op;
    fld.hi_rng_op = c.hi_op;
    ut_cpy_fill(fld.lo_rng_val, c.lo, 30);
    ut_cpy_fill(fld.hi_rng_val, c.hi, 30);
    // The element e carries the type and limits, and the field record supplies only the range
    // operators and values, so both have to be filled for a row to mean anything.
    EXPECT_EQ(vfy_fld_rng(&b, reinterpret_cast<const u8 *>(&fld), dom.data(), &e), c.ok);
    EXPECT_EQ(new_msgs(), c.msgs);
  }
}

}  // namespace
