// Day numbers, binary day and time words, weekdays, language words and the
// pivot years.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "types/date.h"
#include "types/date_testing.h"

namespace {

using velt::testing::set_ud;
using velt::testing::ud_text;
using velt::testing::ymd;

// Checks the date arithmetic against tables of worked dates. The block helper supplies the
// component range and the date that cv_get_days and cv_date_pivot read, while the decoders fill a
// bare array of eight components. The pivot tests share process-wide state, the environment and
// the values cached at the first call, so each starts by resetting the cache with a fixed clock
// and unsets its variables before it ends.
date_blk block(u8 hi, const ymd &d) {
  date_blk b{};
  b.hi = hi;
  b.lo = 1;
  set_ud(b.ud, d);
  return b;
}

// A day number is the days before the year plus the day of the year. For 1 January 2000 that is
// 730000 + 499 - 19 + 4 + 1 = 730485, plus 1.
TEST(DateUniv, DayNumbers) {
  static const struct {
    ymd date;
    u8 hi;
    i32 days;
  } cases[] = {
      {{2000, 1, 1}, 8, 730486},
      {{2024, 1, 1}, 8, 739252},
      {{1899, 12, 31}, 8, 693961},
      // Century years not divisible by 400 are counted exactly.
      {{1900, 1, 1}, 8, 693962},
      {{1900, 12, 31}, 8, 694326},
      {{1901, 1, 1}, 8, 694327},
      {{2100, 1, 1}, 8, 767011},
      {{100, 1, 1}, 8, 36526},
      {{9999, 12, 31}, 8, 3652425},
      // Without a century the year is one of this century, whatever the pivot.
      {{1924, 1, 1}, 7, 739252},
      // A day of 0 counts as the first of the month.
      {{2024, 3, 0}, 8, 739252 + 60},
  };
  for (const auto &c : cases) {
    date_blk b = block(c.hi, c.date);
    EXPECT_EQ(cv_get_days(&b, 0), c.days) << ud_text(b.ud);
  }
  date_blk empty{};
  empty.hi = 8;
  EXPECT_EQ(cv_get_days(&empty, 0), 0);
  EXPECT_EQ(cv_get_days(&empty, 1), 0);
  date_blk unknown{};
  // Bytes of 0xFF read as -1 in the signed components, and a negative century yields -1, distinct
  // from the 0 of an empty date.
  std::memset(unknown.ud, 0xFF, 8);
  EXPECT_EQ(cv_get_days(&unknown, 0), -1);
  EXPECT_EQ(cv_get_days(&unknown, 1), -1);
}

// 1 February is day 31 + 1 = 32. With hi 8 it follows 20 x 100000 + 24 x 1000, with hi 7 only 24 x
// 1000.
TEST(DateUniv, JulianNumbersFollowTheMasksReach) {
  static const struct {
    u8 hi;
    i32 number;
  } cases[] = {{8, 2024032}, {7, 24032}, {6, 32}};
  for (const auto &c : cases) {
    date_blk b = block(c.hi, {2024, 2, 1});
    EXPECT_EQ(cv_get_days(&b, 1), c.number) << "hi " << int(c.hi);
  }
}

// A day word lies 370 below the day number: 730116 stands for 730486, 1 January 2000.
TEST(DateUniv, DayWordsDecodeExactly) {
  static const struct {
    i32 word;
    ymd date;
  } cases[] = {
      {730115, {1999, 12, 31}}, {766640, {2099, 12, 31}},        {766641, {2100, 1, 1}},   {693956, {1900, 12, 31}},
      {693957, {1901, 1, 1}},   {693592, {1900, 1, 1}},          {657432, {1800, 12, 31}}, {730116, {2000, 1, 1}},
      {-3, {1, 1, 1}},          {3652425 - 370, {9999, 12, 31}},
  };
  for (const auto &c : cases) {
    i8 ud[8] = {}, want[8];
    set_ud(want, c.date);
    ASSERT_TRUE(velt::date_decode_day(c.word, false, ud)) << c.word;
    EXPECT_EQ(ud_text(ud), ud_text(want)) << c.word;
  }
  // Julian numbers are CCYYDDD.
  i8 ud[8] = {}, want[8];
  set_ud(want, {2024, 12, 31});
  ASSERT_TRUE(velt::date_decode_day(2024366, true, ud));
  EXPECT_EQ(ud_text(ud), ud_text(want));

  static const struct {
    i32 word;
    bool julian;
  } refused[] = {
      {3652425 - 369, false},  // 1 January 10000
      {-370, false},           // before year 0
      {2023366, true},         // day 366 of a common year
      {2024000, true},         // day 0
      {2024367, true},        {-5, true},
  };
  // The first two cases sit just outside the range: day number 3652426 is one past the last day of
  // 9999, and 0 is one before the first day.
  for (const auto &r : refused) {
    i8 ud[8] = {};
    EXPECT_FALSE(velt::date_decode_day(r.word, r.julian, ud)) << r.word;
  }
}

// A time word counts hundredths of a second from midnight: 4953025 / 360000 gives 13 hours, and
// the remainders give 45 minutes, 30 seconds and 25 hundredths.
TEST(DateUniv, TimeWords) {
  static const struct {
    i32 word;
    bool ok;
    int h, m, s, t;
  } cases[] = {
      {0, true, 0, 0, 0, 0},           {4953025, true, 13, 45, 30, 25},
      {8639999, true, 23, 59, 59, 99}, {8640000, true, 24, 0, 0, 0},  // the end of the day
      {8640001, false, 0, 0, 0, 0},    {-5, false, 0, 0, 0, 0},
  };
  for (const auto &c : cases) {
    i8 ud[8] = {};
    ASSERT_EQ(velt::date_decode_time(c.word, ud), c.ok) << c.word;
    if (!c.ok) continue;
    EXPECT_EQ(ud[4], c.h);
    EXPECT_EQ(ud[5], c.m);
    EXPECT_EQ(ud[6], c.s);
    EXPECT_EQ(ud[7], c.t);
  }
}

// Monday is 1 and Sunday 7: for 1 January 2024, (739252 + 4) % 7 + 1 is 1.
TEST(DateUniv, Weekdays) {
  static const struct {
    ymd date;
    int weekday;
  } cases[] = {
      {{1900, 1, 1}, 1}, {{1900, 12, 31}, 1}, {{2000, 1, 1}, 6},  {{2024, 1, 1}, 1},
      {{2100, 1, 1}, 5}, {{100, 1, 1}, 5},    {{1752, 9, 14}, 4},
  };
  for (const auto &c : cases) {
    date_blk b = block(8, c.date);
    EXPECT_EQ(velt::date_weekday(cv_get_days(&b, 0)), c.weekday) << ud_text(b.ud);
  }
  // These are the results of cv_get_days for an empty and an unknown date; both give weekday 0.
  EXPECT_EQ(velt::date_weekday(0), 0);
  EXPECT_EQ(velt::date_weekday(-1), 0);
}

// With full set, MONDAYS matches on the six letters of MONDAY; with whole set too, all ten
// characters count and the S meets padding.
TEST(DateUniv, LanguageWords) {
  static const struct {
    const char *text;
    u32 avail;
    u8 full, whole;
    int dow, month;
  } cases[] = {
      {"mon", 3, 0, 0, 1, -1},         {"Sunday", 6, 1, 0, 7, -1},
      {"SUNDA", 5, 1, 0, -1, -1},  // the name is longer than the text
      {"MONDAY    ", 10, 1, 1, 1, -1}, {"MONDAYS   ", 10, 1, 1, -1, -1},
      {"MONDAYS   ", 10, 1, 0, 1, -1}, {"feb", 3, 0, 0, -1, 2},
      {"december", 8, 1, 0, -1, 12},   {"Ma", 2, 0, 0, -1, -1},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(get_dow(c.text, c.avail, c.full, c.whole), c.dow) << c.text;
    EXPECT_EQ(get_month(c.text, c.avail, c.full, c.whole), c.month) << c.text;
  }
  // Only the text is folded to upper case, so the word must already be in capitals.
  EXPECT_EQ(cmp_case("mAy", "MAY", 3) & 0xFF, 0);
  EXPECT_NE(cmp_case("MAX", "MAY", 3) & 0xFF, 0);
}

// The program clock fixed at a moment of 2024.
void fix_univ_clock_2024() {
  // The day word is 100 days after 1 January 2024, 10 April, and 4320000 hundredths are 12 hours.
  // The reset copies the stamp, so a local array will do.
  const i32 stamp[2] = {739252 - 370 + 100, 4320000};
  velt::date_pivot_reset(stamp);
}

// In 2024 a pivot of 50 lies ahead, so 49 falls in this century and 50 in the last. A pivot of 10
// has passed, so 9 falls in the next century and 10 in this one.
TEST(DateUniv, PivotYear) {
  static const struct {
    const char *pivot;
    int year, century;
  } cases[] = {
      {"2050", 49, 20}, {"2050", 50, 19}, {"30", 29, 20}, {"30", 30, 19}, {"10", 9, 21}, {"10", 10, 20},
  };
  for (const auto &c : cases) {
    fix_univ_clock_2024();
    setenv("VELT_PIVOT_YEAR", c.pivot, 1);
    date_blk d = block(7, {2000 + c.year, 6, 5});
    d.ud[0] = 0;
    EXPECT_EQ(cv_date_pivot(0, &d, nullptr), 1) << c.pivot << " " << c.year;
    EXPECT_EQ(d.ud[0], c.century) << c.pivot << " " << c.year;
  }
  // Both dates at once; a date with a century, or an unknown year, is left.
  fix_univ_clock_2024();
  setenv("VELT_PIVOT_YEAR", "50", 1);
  date_blk a = block(7, {2049, 1, 1}), b = block(8, {1849, 1, 1});
  a.ud[0] = 0;
  // The result is 1 when at least one of the two dates was given a century; here only a was.
  EXPECT_EQ(cv_date_pivot(0, &a, &b), 1);
  EXPECT_EQ(a.ud[0], 20);
  EXPECT_EQ(b.ud[0], 18);
  EXPECT_EQ(cv_date_pivot(0, &b, nullptr), 0);
  date_blk u = block(7, {2049, 1, 1});
  u.ud[0] = 0;
  u.ud[1] = kUdUnknown;
  EXPECT_EQ(cv_date_pivot(0, &u, nullptr), 0);
  EXPECT_EQ(u.ud[0], 0);
  unsetenv("VELT_PIVOT_YEAR");
}

TEST(DateUniv, PivotIsReadOnceAndUnsetGivesNone) {
  fix_univ_clock_2024();
  unsetenv("VELT_PIVOT_YEAR");
  date_blk d = block(7, {2049, 1, 1});
  d.ud[0] = 0;
  // An unset variable is cached as 0, meaning no pivot, so later calls never look at the
  // environment again.
  EXPECT_EQ(cv_date_pivot(0, &d, nullptr), 0);
  EXPECT_EQ(d.ud[0], 0);
  // Setting the variable later in the run changes nothing.
  setenv("VELT_PIVOT_YEAR", "50", 1);
  EXPECT_EQ(cv_date_pivot(0, &d, nullptr), 0);
  unsetenv("VELT_PIVOT_YEAR");
}

TEST(DateUniv, PivotThatIsNoYearIsIgnored) {
  fix_univ_clock_2024();
  setenv("VELT_PIVOT_YEAR", "fifty", 1);
  date_blk d = block(7, {2049, 1, 1});
  d.ud[0] = 0;
  EXPECT_EQ(cv_date_pivot(0, &d, nullptr), 0);
  unsetenv("VELT_PIVOT_YEAR");
}

TEST(DateUniv, ItemsPivotPrefersItsOwnVariable) {
  fix_univ_clock_2024();
  setenv("VELT_PIVOT_YEAR", "10", 1);
  setenv("VELT_PIVOT_ITEMS", "50", 1);
  EXPECT_EQ(velt::date_items_century(49, true), 20);
  // Year 50 tells the two variables apart: pivot 50 gives 19, while pivot 10 would give 20.
  EXPECT_EQ(velt::date_items_century(50, true), 19);
  EXPECT_EQ(velt::date_items_century(50, false), 20);
  // The items pivot is cached too, so the fallback to the other variable shows only after a reset.
  fix_univ_clock_2024();
  unsetenv("VELT_PIVOT_ITEMS");
  EXPECT_EQ(velt::date_items_century(9, true), 21);
  fix_univ_clock_2024();
  unsetenv("VELT_PIVOT_YEAR");
  EXPECT_EQ(velt::date_items_century(9, true), 20);
}

}  // namespace
