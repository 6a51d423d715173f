// Date storage conversions: alpha, binary, packed and universal text; the
// 16-digit stamp and the fake clock.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/com.h"
#include "core/os.h"
#include "core/region.h"
#include "core/ss.h"
#include "types/date.h"
#include "types/date_testing.h"

namespace {

using velt::testing::date_field;
using velt::testing::set_ud;
using velt::testing::ud_text;
using velt::testing::ymd;

// Expected dates go through the same set_ud and ud_text as the results, so a failed comparison
// prints two lists of eight components in one format.
std::string ymd_text(const ymd &d) {
  i8 ud[8];
  set_ud(ud, d);
  return ud_text(ud);
}

std::string hex(const u8 *p, u32 n) {
  std::string s;
  char b[3];
  // The buffer holds two hex digits and the terminator. The comma operator joins the formatting
  // and the append into one loop body, so each byte adds exactly two characters: 0x0C gives "0C".
  for (u32 i = 0; i < n; ++i) std::snprintf(b, sizeof b, "%02X", p[i]), s += b;
  return s;
}

// Reads text into a field whose universal date holds a sentinel first.
u8 read_text(date_field &f, const std::string &text) {
  // The sentinel goes in right before the conversion, so what the caller finds in ud afterwards is
  // that conversion's doing. 0x55 reads back as 85, which no month, day, hour or minute can be; a
  // refused text is therefore recognised by eight times 85.
  f.set_text(text);
  std::memset(f.b.ud, 0x55, 8);
  return cv_ntos_date(&f.b);
}

void fix_clock_2024() {
  // A stamp is a day number and hundredths of a second since midnight. 739252 - 370 = 738882 is 1
  // January 2024, so 100 days on is 10 April 2024, and 4320000 / 360000 gives 12 hours, noon.
  const i32 stamp[2] = {739252 - 370 + 100, 4320000};
  velt::date_pivot_reset(stamp);
}

// ---- Alpha ------------------------------------------------------------------

TEST(DateStore, AlphaBlankIsUnknownAndUnknownIsBlank) {
  date_field f("05/06/8877", 8, 5, 1);
  EXPECT_EQ(read_text(f, ""), 1);
  EXPECT_EQ(ud_text(f.b.ud), "-1 -1 -1 -1 -1 -1 -1 -1");
  // The x's make a skipped position visible: the unknown date must overwrite all ten characters
  // with blanks.
  f.set_text("xxxxxxxxxx");
  EXPECT_EQ(cv_ston_date(&f.b), 1);
  EXPECT_EQ(f.text(), "          ");
  // An input item's display shows the component codes in their places.
  f.b.external = f.b.input_item = 1;
  // The date is still the unknown one from the blank text; only the two display flags have
  // changed, and they alone turn blanks into component codes.
  EXPECT_EQ(cv_ston_date(&f.b), 1);
  EXPECT_EQ(f.text(), "DD/MM/CCYY");
  // 0xBF is -65 as a signed byte, neither a number nor the -1 of an unknown component. Such a
  // component is displayed as question marks, while the literals of the mask stay.
  std::memset(f.b.ud, 0xBF, 8);
  cv_ston_date(&f.b);
  // The backslashes break up the sequence of two question marks and a slash, which older C++
  // standards read as a trigraph for a backslash.
  EXPECT_EQ(f.text(), std::string("?\?/?\?/?\?\?\?"));
}

// With the pivot at 50, years 00 to 49 belong to 20xx and 50 to 99 to 19xx: 49 gives 2049 and 50
// gives 1950. The century must be settled before the day is checked, because 29 February is
// accepted for 24 (2024) and refused for 23 (2023).
TEST(DateStore, AlphaCenturyFromTheItemsPivot) {
  static const struct {
    const char *text;
    u8 ok;
    ymd date;
  } cases[] = {
      {"05/06/49", 1, {2049, 6, 5}},  {"05/06/50", 1, {1950, 6, 5}}, {"31/04/24", 0, {}},
      {"29/02/24", 1, {2024, 2, 29}}, {"29/02/23", 0, {}},
  };
  for (const auto &c : cases) {
    // The clock is pinned for each case so that the expected centuries do not depend on the day
    // the test runs.
    fix_clock_2024();
    setenv("VELT_PIVOT_ITEMS", "50", 1);
    date_field f("05/06/77", 8, 5, 1);
    f.b.hi = 8;  // the field has a century that the display leaves out
    EXPECT_EQ(read_text(f, c.text), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(ud_text(f.b.ud), ymd_text(c.date)) << c.text;
    }
  }
  // The environment belongs to the whole process, so a pivot left behind would reach the tests
  // that run after this one.
  unsetenv("VELT_PIVOT_ITEMS");
}

// With AM/PM the hour must be 1 to 12: 12 AM becomes hour 0, 12 PM stays 12 and 1 pm becomes 13.
// Without it 24 is accepted only as 24:00, the end of the day. Component codes count as unknown,
// but an unknown hour beside a known minute is refused.
TEST(DateStore, AlphaHours) {
  static const struct {
    const char *mask;
    u8 ampm;
    const char *text;
    u8 ok;
    int hour, minute;
  } cases[] = {
      {"44:03 ~AU", 1, "12:00 AM", 1, 0, 0},  {"44:03 ~AU", 1, "12:30 PM", 1, 12, 30},
      {"44:03 ~AU", 1, " 1:05 pm", 1, 13, 5}, {"44:03 ~AU", 1, "11:59 am", 1, 11, 59},
      {"44:03 ~AU", 1, "13:00 PM", 0, 0, 0},  {"44:03 ~AU", 1, "00:30 AM", 0, 0, 0},
      {"44:03 ~AU", 1, "10:00 XM", 0, 0, 0},  {"04:03", 1, "24:00", 1, 24, 0},
      {"04:03", 1, "24:01", 0, 0, 0},         {"04:03", 1, "25:00", 0, 0, 0},
      {"04:03", 1, "23:60", 0, 0, 0},         {"04:03", 1, "hh:mm", 1, -1, -1},
      {"04:03", 1, "hh:05", 0, 0, 0},
  };
  for (const auto &c : cases) {
    date_field f(c.mask, 4, 3, 1, c.ampm);
    EXPECT_EQ(read_text(f, c.text), c.ok) << c.text;
    if (!c.ok) {
      EXPECT_EQ(f.b.ud[0], 0x55) << c.text << ": a refused text leaves the date";
      // The hour and minute in a refused row are only fillers, so they must not be compared.
      continue;
    }
    EXPECT_EQ(f.b.ud[4], c.hour) << c.text;
    EXPECT_EQ(f.b.ud[5], c.minute) << c.text;
  }
}

// Expected texts are given without trailing blanks. Day 5 under a blank-filled code becomes "5/06"
// on an ordinary display, with the dropped blank reappearing at the end of the field. Day-of-year
// codes count from 1 January: 1 February 2024 is 31 + 1 = 032.
TEST(DateStore, AlphaWritesFillsWordsAndSuffixes) {
  static const struct {
    const char *mask;
    u8 hi, lo, external, input_item;
    ymd date;
    const char *text;
  } cases[] = {
      // A blank-filled day keeps its place only on an input item's display.
      {"55/06", 6, 5, 1, 1, {2024, 6, 5}, " 5/06"},
      {"55/06", 6, 5, 1, 0, {2024, 6, 5}, "5/06 "},
      {"05/06", 6, 5, 1, 0, {2024, 6, 5}, "05/06"},
      {"05/06", 6, 5, 0, 0, {2024, 6, 5}, "05/06"},
      // Words in the token's case, of their own length or 10 on an input item.
      {"~dC, ~mL 05, 0807", 8, 5, 0, 0, {2024, 6, 5}, "Wednesday, june 05, 2024"},
      {"~dU|~DL|~MC", 8, 5, 1, 1, {1900, 1, 1}, "MONDAY    |mon|Jan"},
      {"~mU", 8, 5, 1, 1, {0, 0, 0}, "MONTH     "},
      // AM/PM hours.
      {"44:03 ~AU", 4, 3, 0, 0, {2000, 1, 1, 0, 5}, "12:05 AM"},
      {"44:03 ~AL", 4, 3, 0, 0, {2000, 1, 1, 13, 5}, " 1:05 pm"},
      {"44:03 ~AC", 4, 3, 0, 0, {2000, 1, 1, 12, 0}, "12:00 Pm"},
      // Days of the year.
      {"8877055", 8, 5, 0, 0, {2024, 2, 1}, "2024032"},
      {"8877555", 8, 5, 1, 0, {2024, 1, 5}, "20245"},
  };
  for (const auto &c : cases) {
    date_field f(c.mask, c.hi, c.lo, 1, 1);
    f.b.external = c.external;
    f.b.input_item = c.input_item;
    f.write(c.date);
    // The expected text is padded to the field's length, so the test also proves that the rest of
    // the field is blanked. A table text must not be longer than the field, since the unsigned
    // subtraction would wrap around.
    EXPECT_EQ(f.text(), std::string(c.text) + std::string(f.b.len - std::strlen(c.text), ' ')) << c.mask;
  }
}

// The suffix follows the last digit except for 11, 12 and 13, which take TH. For days of the year
// the last two digits decide: 11 April 2023 is day 31 + 28 + 31 + 11 = 101 and takes "st", 21
// April is day 111 and takes "th", 10 August is day 222 and takes "nd".
TEST(DateStore, OrdinalSuffixes) {
  static const struct {
    int day;
    const char *suffix;
  } days[] = {{1, "ST"},  {2, "ND"},  {3, "RD"},  {4, "TH"},  {11, "TH"}, {12, "TH"},
              {13, "TH"}, {20, "TH"}, {21, "ST"}, {22, "ND"}, {23, "RD"}, {31, "ST"}};
  for (const auto &d : days) {
    date_field f("05~SU", 8, 5, 1);
    f.write({2024, 1, d.day});
    // The first two characters are the zero-filled day, so the suffix starts at index 2. The
    // day-of-year loop below skips three digits instead.
    EXPECT_EQ(f.text().substr(2), d.suffix) << d.day;
  }
  // Days of the year past 100 take the English suffix of their last two digits.
  static const struct {
    ymd date;
    const char *suffix;
  } julian[] = {{{2023, 4, 11}, "st"}, {{2023, 4, 21}, "th"}, {{2023, 4, 22}, "th"}, {{2023, 4, 23}, "th"},
                {{2023, 5, 1}, "st"},  {{2023, 8, 1}, "th"},  {{2023, 8, 10}, "nd"}};
  for (const auto &j : julian) {
    date_field f("005~SL", 8, 5, 1);
    f.write(j.date);
    EXPECT_EQ(f.text().substr(3), j.suffix) << f.text();
  }
}

// Each row breaks one rule: days per month, leap years (1900 is divisible by 100 but not by 400),
// ranges, literals that must match the mask, a word that is no month name, or a component code
// mixed with known components. The mask with a day alone shows that 32 is refused even when there
// is no month to check it against.
TEST(DateStore, AlphaRefusals) {
  static const struct {
    const char *mask;
    u8 hi, lo;
    const char *text;
  } cases[] = {
      {"05/06/0807", 8, 5, "31/04/2024"},
      {"05/06/0807", 8, 5, "29/02/2023"},
      {"05/06/0807", 8, 5, "29/02/1900"},
      {"05/06/0807", 8, 5, "00/06/2024"},
      {"05/06/0807", 8, 5, "05/13/2024"},
      {"05/06/0807", 8, 5, "05/00/2024"},
      {"05/06/0807", 8, 5, "5x/06/2024"},
      {"05/06/0807", 8, 5, "05-06-2024"},
      {"05/06/0807", 8, 5, "DD/06/2024"},
      {"05/06/0807", 8, 5, "05/06/CC24"},
      {"05", 5, 5, "32"},
      {"0807005", 8, 5, "2023366"},
      {"0807005", 8, 5, "2024367"},
      {"0807005", 8, 5, "2024000"},
      {"0807005", 8, 5, "2024DDD"},
      {"~MU 05 0807", 8, 5, "JUX 05 2024"},
      {"0807-06-05 04:03:02.01", 8, 1, "2024-06-05 12:00:00.th"},
  };
  for (const auto &c : cases) {
    date_field f(c.mask, c.hi, c.lo, 1);
    EXPECT_EQ(read_text(f, c.text), 0) << c.mask << " " << c.text;
    EXPECT_EQ(ud_text(f.b.ud), "85 85 85 85 85 85 85 85") << c.text << ": a refused text leaves the date";
  }
}

// A mask of two-digit components alone is read as the same mask in its
// source form, through the general reading of the mask's tokens, reads it:
// each text gives the same answer and the same universal date, whatever
// its blanks, component codes, digits out of range or characters after
// the components.
TEST(DateStore, AlphaDigitMasksReadAsTheGeneralReading) {
  // The masks cover a full date, one without a century, one with blank-filled codes and one that
  // pairs a day with an hour, so the same text is cut into different components by each of them.
  static const struct {
    const char *mask;
    u8 hi, lo;
  } masks[] = {{"08070605", 8, 5}, {"070605", 7, 5}, {"88776655", 8, 5}, {"0504", 5, 4}};
  static const char *const texts[] = {"20240131",  "19000229", "20230229", "00000000", "CCYYMMDD", "20  0131",
                                      " 2 40131",  "2024x131", "20241301", "2024013",  "2",        "20240131  ",
                                      "20240131X", "991231",   "00  0000", "3112",     "3124",     "  24  31"};
  for (const auto &m : masks)
    for (const char *t : texts)
      for (const u16 len : {static_cast<u16>(0), static_cast<u16>(10)}) {
        date_field quick(m.mask, m.hi, m.lo, 3), general(m.mask, m.hi, m.lo, 3);
        // The source masks start with a digit, so a leading '~' can only come from the translated
        // form. Without this check both fields might take the same path, and the comparison would
        // prove nothing.
        ASSERT_EQ(quick.msk[0], '~') << m.mask;
        // The source form: its tokens are found one by one.
        ut_cpy_fill(general.msk, m.mask, sizeof general.msk);
        // Length 0 stands for the mask's own length. Length 10 brings the characters after the
        // components into the field, which is what tells "20240131  " from "20240131X".
        if (len != 0) quick.b.len = general.b.len = len;
        SCOPED_TRACE(std::string(m.mask) + " [" + t + "] " + std::to_string(quick.b.len));
        // Only agreement is tested here, not which answer is right. After a refusal both dates
        // must still show the sentinel, so a path that stores components before refusing is caught
        // by the second comparison.
        EXPECT_EQ(read_text(quick, t), read_text(general, t));
        EXPECT_EQ(ud_text(quick.b.ud), ud_text(general.b.ud));
      }
}

// The same masks written: each date, with unknown and bad components, as
// stored text and as a display (its blanks kept or dropped), gives the
// text the general writing of the source form gives.
TEST(DateStore, AlphaDigitMasksWriteAsTheGeneralWriting) {
  static const struct {
    const char *mask;
    u8 hi, lo, ampm;
  } masks[] = {{"08070605", 8, 5, 1}, {"070605", 7, 5, 1}, {"88776655", 8, 5, 1}, {"0504", 5, 4, 0}, {"4433", 4, 3, 0}};
  const i8 bad = static_cast<i8>(0xBF);
  // The rows give a plain date, a year of 0 within a century, a late hour, an unknown month, a day
  // that is no number, and the empty date. Hours 13 and 23 are the reason the masks with an hour
  // are built without AM/PM.
  const i8 dates[][8] = {{20, 24, 1, 31, 10, 5, 0, 0}, {19, 0, 12, 1, 0, 0, 0, 0},    {20, 5, 6, 7, 23, 59, 0, 0},
                         {20, 24, -1, 3, 12, 1, 0, 0}, {20, 24, 1, bad, 13, 9, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0}};
  for (const auto &m : masks)
    for (const auto &d : dates)
      for (int display = 0; display < 3; ++display) {
        date_field quick(m.mask, m.hi, m.lo, 3, m.ampm), general(m.mask, m.hi, m.lo, 3, m.ampm);
        ASSERT_EQ(quick.msk[0], '~') << m.mask;
        ut_cpy_fill(general.msk, m.mask, sizeof general.msk);
        for (date_field *f : {&quick, &general}) {
          // Display 0 is stored text, 1 an ordinary display that drops fill blanks, and 2 an input
          // item's display that keeps them.
          f->b.external = display != 0;
          f->b.input_item = display == 2;
          std::memcpy(f->b.ud, d, 8);
          // Both fields start from the same x's, so a position that one path writes and the other
          // leaves alone shows up as a difference.
          f->set_text("xxxxxxxxxx");
        }
        SCOPED_TRACE(std::string(m.mask) + " " + ud_text(d) + " display " + std::to_string(display));
        EXPECT_EQ(cv_ston_date(&quick.b), cv_ston_date(&general.b));
        EXPECT_EQ(quick.text(), general.text());
      }
}

// Words are matched whatever their case. In external text each full name fills 10 characters:
// "JUNE" is followed by six blanks of its own and then the blank of the mask. A date of zeros
// throughout is the empty date and is accepted, although a zero day beside a real month is
// refused.
TEST(DateStore, AlphaReadsWordsAndEmptyDates) {
  static const struct {
    const char *mask;
    u8 external;
    const char *text;
    ymd date;
  } cases[] = {
      {"~dC, 05 ~mC 0807", 0, "Wednesday, 05 June 2024", {2024, 6, 5}},
      {"~dC, 05 ~mC 0807", 1, "WEDNESDAY , 05 JUNE       2024", {2024, 6, 5}},
      {"~DU 05~SU ~MU 0807", 0, "WED 05TH JUN 2024", {2024, 6, 5}},
      {"05/06/0807", 0, "00/00/0000", {0, 0, 0}},
  };
  for (const auto &c : cases) {
    date_field f(c.mask, 8, 5, 1);
    f.b.external = c.external;
    EXPECT_EQ(read_text(f, c.text), 1) << c.text;
    EXPECT_EQ(ud_text(f.b.ud), ymd_text(c.date)) << c.text;
  }
}

// ---- Binary -----------------------------------------------------------------

TEST(DateStore, BinaryWords) {
  static const struct {
    const char *mask;
    u8 hi, lo;
    ymd date;
    i32 first, second;  // second: only for 8-byte fields
  } cases[] = {
      {"08070605", 8, 5, {2000, 1, 1}, 730116, 0},
      {"08070605", 8, 5, {1900, 1, 1}, 693592, 0},
      {"0807005", 8, 5, {2024, 1, 1}, 2024001, 0},
      {"04030201", 4, 1, {0, 0, 0, 13, 45, 30, 25}, 4953025, 0},
      {"0807060504030201", 8, 1, {2024, 6, 5, 24, 0, 0, 0}, 739408 - 370, 8640000},
  };
  for (const auto &c : cases) {
    date_field f(c.mask, c.hi, c.lo, 5);
    f.write(c.date);
    EXPECT_EQ(static_cast<i32>(velt::get_u32le(f.data)), c.first) << c.mask;
    if (f.size == 8) {
      EXPECT_EQ(static_cast<i32>(velt::get_u32le(f.data + 4)), c.second) << c.mask;
    }
    // Wiping the date makes the way back depend on the stored words alone. Components that the
    // mask lacks must come back as 0, as in the expected text.
    std::memset(f.b.ud, 0x55, 8);
    EXPECT_EQ(cv_ntos_date(&f.b), 1) << c.mask;
    EXPECT_EQ(ud_text(f.b.ud), ymd_text(c.date)) << c.mask;
  }
}

// Two values are set apart in a date word: 0 for the empty date and -1 for the unknown one. The
// upper limit follows from the day numbers: 1 January 2000 is 730116, and 8000 years of 146097
// days per 400 lead to 3652056, which is 1 January 10000 and the first number refused.
TEST(DateStore, BinaryEmptyUnknownAndRefusals) {
  date_field f("08070605", 8, 5, 5);
  std::memset(f.b.ud, 0, 8);
  cv_ston_date(&f.b);
  EXPECT_EQ(static_cast<i32>(velt::get_u32le(f.data)), 0);
  std::memset(f.b.ud, 0xFF, 8);
  cv_ston_date(&f.b);
  EXPECT_EQ(static_cast<i32>(velt::get_u32le(f.data)), -1);

  static const struct {
    const char *mask;
    u8 hi, lo;
    i32 first, second;
  } refused[] = {
      {"08070605", 8, 5, 3652425 - 369, 0},         // past 9999
      {"08070605", 8, 5, -400, 0},                  // before year 0
      {"0807005", 8, 5, 2023366, 0},                // day 366 of a common year
      {"04030201", 4, 1, 8640001, 0},               // past the end of the day
      {"0807060504030201", 8, 1, 730116, -5},       // a negative time
      {"0807060504030201", 8, 1, 730116, 9000000},  // hour 25
  };
  for (const auto &r : refused) {
    date_field g(r.mask, r.hi, r.lo, 5);
    // The cast keeps the bit pattern of a negative number, so -400 and -5 reach the field as the
    // two's complement words a signed reader takes back.
    velt::put_u32le(g.data, static_cast<u32>(r.first));
    velt::put_u32le(g.data + 4, static_cast<u32>(r.second));
    std::memset(g.b.ud, 0x55, 8);
    EXPECT_EQ(cv_ntos_date(&g.b), 0) << r.first << " " << r.second;
    EXPECT_EQ(ud_text(g.b.ud), "85 85 85 85 85 85 85 85");
  }
}

// ---- Packed -----------------------------------------------------------------

TEST(DateStore, PackedDigits) {
  // Five bytes hold nine digits and a sign in the last half byte, C for plus. Digits follow the
  // order of the mask: 05060807 gives 05062024, with a leading zero to fill the ninth place. A
  // month written as a word in the mask is still stored as two digits, and literals are left out.
  static const struct {
    const char *mask;
    ymd date;
    const char *bytes;
  } cases[] = {
      {"08070605", {2024, 6, 5}, "020240605C"},
      {"05060807", {2024, 6, 5}, "005062024C"},
      {"0807005", {2024, 2, 1}, "002024032C"},
      {"0807-~MU-05", {2024, 6, 5}, "020240605C"},
  };
  for (const auto &c : cases) {
    date_field f(c.mask, 8, 5, 8);
    // The size must be right before going on, since the hex text below is made from exactly five
    // bytes.
    ASSERT_EQ(f.size, 5u) << c.mask;
    f.write(c.date);
    EXPECT_EQ(hex(f.data, 5), c.bytes) << c.mask;
    std::memset(f.b.ud, 0x55, 8);
    EXPECT_EQ(cv_ntos_date(&f.b), 1) << c.mask;
    EXPECT_EQ(ud_text(f.b.ud), ymd_text(c.date)) << c.mask;
  }
}

TEST(DateStore, PackedEmptyUnknownAndRefusals) {
  date_field f("08070605", 8, 5, 8);
  std::memset(f.b.ud, 0xFF, 8);
  cv_ston_date(&f.b);
  // The unknown date is packed as -1, digit 1 with the sign half byte D; the empty date is a plain
  // +0. Other negative values are refused, as the table shows with D after a valid date.
  EXPECT_EQ(hex(f.data, 5), "000000001D");
  EXPECT_EQ(cv_ntos_date(&f.b), 1);
  EXPECT_EQ(f.b.ud[0], -1);
  std::memset(f.b.ud, 0, 8);
  cv_ston_date(&f.b);
  EXPECT_EQ(hex(f.data, 5), "000000000C");

  static const struct {
    const char *mask;
    const u8 bytes[5];
  } refused[] = {
      {"08070605", {0x02, 0x02, 0x41, 0x30, 0x5C}},  // month 13
      {"08070605", {0x02, 0x02, 0x40, 0x60, 0x0C}},  // day 0
      {"08070605", {0x02, 0x02, 0x30, 0x22, 0x9C}},  // 29 February 2023
      {"08070605", {0x02, 0x02, 0x40, 0x6A, 0x5C}},  // a digit above 9
      {"08070605", {0x02, 0x02, 0x40, 0x60, 0x5D}},  // negative
      {"0807005", {0x00, 0x20, 0x23, 0x36, 0x6C}},   // day 366 of a common year
      {"0807005", {0x00, 0x20, 0x24, 0x00, 0x0C}},   // day 0 of the year
  };
  for (const auto &r : refused) {
    date_field g(r.mask, 8, 5, 8);
    std::memcpy(g.data, r.bytes, 5);
    std::memset(g.b.ud, 0x55, 8);
    EXPECT_EQ(cv_ntos_date(&g.b), 0) << hex(r.bytes, 5);
    EXPECT_EQ(ud_text(g.b.ud), "85 85 85 85 85 85 85 85");
  }
  // Hours: 24:00 is the end of the day, 24:01 and 25:00 are refused.
  static const struct {
    // Three bytes hold five digits and the sign: 02 40 0C is 02400, hour 24 and minute 00. The
    // last row, 02360, is 23:60 and is refused for its minute.
    u8 bytes[3];
    u8 ok;
  } hours[] = {{{0x02, 0x40, 0x0C}, 1}, {{0x02, 0x40, 0x1C}, 0}, {{0x02, 0x50, 0x0C}, 0}, {{0x02, 0x36, 0x0C}, 0}};
  for (const auto &h : hours) {
    date_field g("0403", 4, 3, 8);
    std::memcpy(g.data, h.bytes, 3);
    EXPECT_EQ(cv_ntos_date(&g.b), h.ok) << hex(h.bytes, 3);
  }
}

// ---- Universal text ---------------------------------------------------------

TEST(DateStore, UniversalText) {
  // This storage needs no mask. Its 16 characters hold the eight components in order, and those
  // outside hi to lo are written as dashes.
  date_field f("", 8, 5, 15);
  f.write({2024, 6, 5});
  EXPECT_EQ(f.text(), "20240605--------");
  // The range is spoiled on purpose: reading must work out hi and lo from the text itself, where
  // the dashes begin after the day.
  f.b.hi = f.b.lo = 1;
  EXPECT_EQ(cv_ntos_date(&f.b), 1);
  EXPECT_EQ(f.b.hi, 8);
  EXPECT_EQ(f.b.lo, 5);
  EXPECT_EQ(ud_text(f.b.ud), ymd_text({2024, 6, 5}));

  // The empty and the unknown date ignore the range and fill all 16 characters, with zeros or with
  // blanks.
  std::memset(f.b.ud, 0, 8);
  cv_ston_date(&f.b);
  EXPECT_EQ(f.text(), "0000000000000000");
  std::memset(f.b.ud, 0xFF, 8);
  cv_ston_date(&f.b);
  EXPECT_EQ(f.text(), std::string(16, ' '));
}

// Unlike the other storage forms, a result of 0 here does not mean that the date was left alone:
// it is filled with the nearest usable values. 31 February 2024 becomes the 29th, and 24:30
// becomes 23:30 because 24 stands only with zeros after it. The range ends at the first gap, so
// "2024--15" gives 8 to 7 although the day is still read.
TEST(DateStore, UniversalTextReading) {
  static const struct {
    const char *text;
    u8 ok, hi, lo;
    const char *ud;
  } cases[] = {
      // Out-of-range values are clamped and the reading is not exact.
      {"2024061599999999", 0, 8, 1, "20 24 6 15 23 59 59 99"},
      {"2024023112000000", 0, 8, 1, "20 24 2 29 12 0 0 0"},
      {"2024061524000000", 1, 8, 1, "20 24 6 15 24 0 0 0"},
      {"2024061524300000", 0, 8, 1, "20 24 6 15 23 30 0 0"},
      // Absent components in any spelling.
      {"CCYY0615hhMMsstH", 1, 6, 5, "0 0 6 15 0 0 0 0"},
      {"----0615hhnn----", 1, 6, 5, "0 0 6 15 0 0 0 0"},
      // Digits after a gap, and half-written components, make it inexact.
      {"2024--15--------", 0, 8, 7, "20 24 0 15 0 0 0 0"},
      {"2024 1 1--------", 0, 8, 7, "20 24 1 1 0 0 0 0"},
      {"----------------", 1, 8, 1, "-1 -1 -1 -1 -1 -1 -1 -1"},
      {"                ", 1, 8, 1, "-1 -1 -1 -1 -1 -1 -1 -1"},
      {"0000000000000000", 1, 8, 1, "0 0 0 0 0 0 0 0"},
  };
  for (const auto &c : cases) {
    date_field f("", 8, 1, 15);
    f.set_text(c.text);
    EXPECT_EQ(cv_ntos_date(&f.b), c.ok) << c.text;
    EXPECT_EQ(ud_text(f.b.ud), c.ud) << c.text;
    EXPECT_EQ(f.b.hi, c.hi) << c.text;
    EXPECT_EQ(f.b.lo, c.lo) << c.text;
  }
  // A shorter text is taken as blank-padded.
  char shorter[8];
  // Eight characters are copied without a terminator, so only the length passed below tells where
  // the text ends.
  std::memcpy(shorter, "20240605", 8);
  date_blk b{};
  UNIVERSAL_DATE(&b, shorter, 8);
  b.hi = 8;
  b.lo = 1;
  // The blanks after the day make the reading inexact, yet the components before them are still
  // delivered, as the check on the day shows.
  EXPECT_EQ(cv_ntos_date(&b), 0);
  EXPECT_EQ(b.ud[3], 5);
}

TEST(DateStore, BadStorageTypesAreRefused) {
  // Apart from its type the block is all zeros, so both directions have to answer 0 with no field
  // set up behind it.
  date_blk b{};
  b.type = 5;
  EXPECT_EQ(cv_ntos_date(&b), 0);
  EXPECT_EQ(cv_ston_date(&b), 0);
}

// Blanks may stand before or after the digits but not between them, and a sign is refused. Since a
// valid result is never negative, -1 can serve as the refusal. When writing, fill 'B' gives blanks
// that are kept only with the fixed flag, while the zeros of fill 'Z' stay without it.
TEST(DateStore, Digits) {
  EXPECT_EQ(get_digits(" 5", 2), 5);
  EXPECT_EQ(get_digits("5 ", 2), 5);
  EXPECT_EQ(get_digits("1 2", 3), -1);
  EXPECT_EQ(get_digits("-1", 2), -1);
  static const struct {
    i32 value;
    u32 digits;
    char fill;
    u8 fixed;
    const char *out;
  } cases[] = {
      {5, 2, 'B', 1, " 5"},  {5, 2, 'B', 0, "5"},   {5, 2, 'Z', 0, "05"},   {45, 2, 'B', 0, "45"},
      {5, 3, 'B', 1, "  5"}, {45, 3, 'B', 0, "45"}, {45, 3, 'Z', 0, "045"}, {145, 3, 'B', 0, "145"},
  };
  for (const auto &c : cases) {
    char out[4] = {};
    const u32 n = put_digits(out, 3, c.value, c.digits, c.fill, c.fixed);
    EXPECT_EQ(std::string(out, n), c.out) << c.value << c.fill << int(c.fixed);
  }
  char two[2];
  // The room given limits the output: three digits into two characters report 2, the count written
  // and not the count asked for.
  EXPECT_EQ(put_digits(two, 2, 123, 3, 'Z', 1), 2u);
}

// ---- Host services and start-up ---------------------------------------------

TEST(DateStore, HostTimeWritesSixteenDigits) {
  static char *text = static_cast<char *>(velt::region_static_alloc(17));
  std::memcpy(text, "xxxxxxxxxxxxxxxx", 16);
  len_str target{16, 0, nullptr};
  target.str = text;
  // 739408 - 370 = 739038 is 156 days after 1 January 2024 (738882), so 5 June; 4953025 hundredths
  // are 13:45:30.25. The text is the two run together down to the hundredths.
  const i32 stamp[2] = {739408 - 370, 4953025};
  EXPECT_TRUE(ss_host_time(&target, stamp));
  EXPECT_EQ(std::string(text, 16), "2024060513453025");
  // A stamp that is no moment is a system error and leaves the target.
  std::memcpy(text, "xxxxxxxxxxxxxxxx", 16);
  // The day is valid and the time negative, so a writer that stored the date before checking the
  // time would leave digits among the x's.
  const i32 bad[2] = {739408 - 370, -5};
  EXPECT_FALSE(ss_host_time(&target, bad));
  EXPECT_EQ(std::string(text, 16), "xxxxxxxxxxxxxxxx");
}

TEST(DateStore, BackgroundScriptGetsTheStartDate) {
  cv_date_register();
  ss_job job{};
  job.print_mode = -1;
  job.notify = ' ';
  job.start_day = 739408 - 370;
  job.start_time = 4953025;
  char buf[1024];
  char *words[16];
  // The loop below walks the array up to its null entry, and the array is not initialised here, so
  // the test must stop if the words were not built.
  ASSERT_TRUE(velt::submit_words("ABCDEFGH", &job, "bg.sh", "/data", "/bin/veltutil", buf, sizeof buf, words, 16));
  bool found = false;
  for (char **w = words; *w != nullptr; ++w) found = found || std::string(*w) == "-date=2024060513453025";
  EXPECT_TRUE(found);
}

// The offset is the given moment minus now, taken separately for days and hundredths and not
// normalised: 24:00 on the 15th against noon on the 16th gives -1 day and 8640000 - 4320000 =
// +4320000. The value must be exactly 16 digits and a real moment.
TEST(DateStore, FakeTimeShiftsTheClock) {
  cv_date_register();
  static const struct {
    const char *value;
    bool ok;
    i32 days, hundredths;
  } cases[] = {
      {"2024061512000000", true, -1, 0},       {"2024061612300000", true, 0, 180000},
      {"2024061524000000", true, -1, 4320000}, {"20240616", false, 0, 0},
      {"2024063112000000", false, 0, 0},       {"0024061612000000", false, 0, 0},
      {"2024061612000000x", false, 0, 0},      {"tomorrow noon...", false, 0, 0},
  };
  const i32 now[2] = {739419 - 370, 4320000};  // 16 June 2024, 12:00
  for (const auto &c : cases) {
    setenv("VELT_FAKE_TIME", c.value, 1);
    velt::os_read_fake_time(now);
    // A refused value must give an offset of zero. The row before the first refused one leaves -1
    // and 4320000 behind, so this also proves that an old offset is cleared.
    EXPECT_EQ(os_fake_time_off[0], c.days) << c.value;
    EXPECT_EQ(os_fake_time_off[1], c.hundredths) << c.value;
  }
  // The program clock runs from the given moment.
  i32 host[2];
  ss_time(host);
  setenv("VELT_FAKE_TIME", "2030010112000000", 1);
  // Here the base is the real time just read, so the offset spans from now to noon on 1 January
  // 2030.
  velt::os_read_fake_time(host);
  i32 clock[2];
  os_velt_time(clock);
  date_blk b{};
  ASSERT_EQ(GREG_BIN_TO_STD(&b, clock), 1);
  // Only the date is compared, because the clock keeps running between the calls; starting at noon
  // leaves half a day before the date could change.
  EXPECT_EQ(b.ud[0], 20);
  EXPECT_EQ(b.ud[1], 30);
  EXPECT_EQ(b.ud[2], 1);
  EXPECT_EQ(b.ud[3], 1);
  unsetenv("VELT_FAKE_TIME");
  // The offsets are shared by the whole process, so they are cleared together with the variable;
  // otherwise later tests would run on a shifted clock.
  os_fake_time_off[0] = os_fake_time_off[1] = 0;
}

}  // namespace

// Each two-digit component of a stored text read: two digits, one digit
// beside a blank, two blanks or the component's code (unknown), a code in
// another place or case, a sign or a letter, and the checks after them
// (the days of each month, leap years).
TEST(DateStore, TwoDigitComponentsReadDigitsBlanksAndCodes) {
  // A single digit counts on either side of its blank, so "2 " and " 2" are both century 2. A code
  // is accepted only in its own place and in capitals, and unknown components may not stand beside
  // known ones: two blanks for the century refuse an otherwise good date.
  static const struct {
    const char *text;
    int ok;
    const char *ud;  // 85 each: the date as it was
  } cases[] = {
      {"20240131", 1, "20 24 1 31 0 0 0 0"},      {"CCYYMMDD", 1, "-1 -1 -1 -1 -1 -1 -1 -1"},
      {"  240131", 0, "85 85 85 85 85 85 85 85"}, {"2 240131", 1, "2 24 1 31 0 0 0 0"},
      {" 2240131", 1, "2 24 1 31 0 0 0 0"},       {"20 40131", 1, "20 4 1 31 0 0 0 0"},
      {"2024 1 3", 1, "20 24 1 3 0 0 0 0"},       {"2024x131", 0, "85 85 85 85 85 85 85 85"},
      {"20CC0131", 0, "85 85 85 85 85 85 85 85"}, {"ccyymmdd", 0, "85 85 85 85 85 85 85 85"},
      {"20241231", 1, "20 24 12 31 0 0 0 0"},     {"99991231", 1, "99 99 12 31 0 0 0 0"},
      {"2024+131", 0, "85 85 85 85 85 85 85 85"}, {"--240131", 0, "85 85 85 85 85 85 85 85"},
      {"00000000", 1, "0 0 0 0 0 0 0 0"},         {"    0131", 0, "85 85 85 85 85 85 85 85"},
      {"20240229", 1, "20 24 2 29 0 0 0 0"},      {"20230229", 0, "85 85 85 85 85 85 85 85"},
      {"20000229", 1, "20 0 2 29 0 0 0 0"},       {"19000229", 0, "85 85 85 85 85 85 85 85"},
      {"20240430", 1, "20 24 4 30 0 0 0 0"},      {"20240431", 0, "85 85 85 85 85 85 85 85"},
      {"20240132", 0, "85 85 85 85 85 85 85 85"}, {"20240100", 0, "85 85 85 85 85 85 85 85"},
      {"20240228", 1, "20 24 2 28 0 0 0 0"},      {"20241331", 0, "85 85 85 85 85 85 85 85"},
  };
  for (const auto &c : cases) {
    date_field f("08070605", 8, 5, 3);
    // This keeps the test on the translated mask; in source form the same texts would go through
    // the general reading.
    ASSERT_EQ(f.msk[0], '~');
    EXPECT_EQ(read_text(f, c.text), c.ok) << c.text;
    // An accepted date has zeros in the time components that the mask lacks, so the sentinel must
    // be gone from all eight places.
    EXPECT_EQ(ud_text(f.b.ud), c.ud) << c.text;
  }
}

// Two-digit components written with their zeros: every value from 0 to 99,
// unknown and bad components, a text too short for the last, an input
// item's unknown date, literals between them.
TEST(DateStore, TwoDigitComponentsWriteTheirDigits) {
  const i8 bad = static_cast<i8>(0xBF);
  static const struct {
    const char *mask;
    u8 hi, lo, ampm;
    i8 ud[8];
    u16 len;  // 0: the mask's own
    int display;
    const char *text;
  } cases[] = {
      {"08070605", 8, 5, 1, {20, 24, 1, 31, 10, 5, 0, 0}, 0, 0, "20240131"},
      {"08070605", 8, 5, 1, {20, 24, 1, 31, 10, 5, 0, 0}, 3, 0, "202"},
      {"08070605", 8, 5, 1, {20, 24, 1, 31, 10, 5, 0, 0}, 12, 1, "20240131    "},
      {"08070605", 8, 5, 1, {0, 9, 9, 9, 0, 0, 0, 0}, 0, 1, "00090909"},
      {"08070605", 8, 5, 1, {99, 99, 12, 31, 0, 0, 0, 0}, 0, 0, "99991231"},
      {"08070605", 8, 5, 1, {0, 0, 0, 0, 0, 0, 0, 0}, 0, 0, "00000000"},
      {"08070605", 8, 5, 1, {20, 24, -1, 3, 12, 1, 0, 0}, 0, 0, "2024MM03"},
      {"08070605", 8, 5, 1, {20, 24, 1, bad, 13, 9, 0, 0}, 0, 1, "202401??"},
      {"08070605", 8, 5, 1, {-1, -1, -1, -1, -1, -1, -1, -1}, 0, 0, "        "},
      {"08070605", 8, 5, 1, {-1, -1, -1, -1, -1, -1, -1, -1}, 12, 2, "CCYYMMDD    "},
      {"0504", 5, 4, 0, {20, 5, 6, 7, 23, 59, 0, 0}, 3, 0, "072"},
      {"0504", 5, 4, 0, {20, 24, 1, bad, 13, 9, 0, 0}, 0, 0, "??13"},
      {"05/06/0807", 8, 5, 1, {20, 24, 1, 31, 10, 5, 0, 0}, 12, 1, "31/01/2024  "},
  };
  for (const auto &c : cases) {
    date_field f(c.mask, c.hi, c.lo, 3, c.ampm);
    if (c.len != 0) f.b.len = c.len;
    f.b.external = c.display != 0;
    f.b.input_item = c.display == 2;
    std::memcpy(f.b.ud, c.ud, 8);
    // Twelve x's cover the longest field in the table, so blanks expected at the end must really
    // have been written.
    f.set_text("xxxxxxxxxxxx");
    // A component that is no number does not make the conversion fail: it still answers 1 and puts
    // question marks in that place.
    EXPECT_EQ(cv_ston_date(&f.b), 1) << c.mask << " " << ud_text(c.ud);
    EXPECT_EQ(f.text(), c.text) << c.mask << " " << ud_text(c.ud);
  }
}
