// Every day of the years 1 to 9999 and every minute of a day round-trip
// through each storage form.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "types/date.h"
#include "types/date_testing.h"

namespace {

using velt::testing::date_field;
using velt::testing::set_ud;
using velt::testing::ud_text;
using velt::testing::ymd;

int days_in(int year, int month) {
  static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = year % 400 == 0 || (year % 4 == 0 && year % 100 != 0);
  return month == 2 && leap ? 29 : days[month - 1];
}

// Writes and reads back every day from 1 January of first_year to
// 31 December 9999; visit sees each day after it was written.
template <class Visit>
void every_day(date_field &f, int first_year, Visit visit) {
  for (int y = first_year; y <= 9999; ++y) {
    for (int m = 1; m <= 12; ++m) {
      for (int d = 1, last = days_in(y, m); d <= last; ++d) {
        const ymd date{y, m, d};
        ASSERT_EQ(f.write(date), 1);
        i8 want[8];
        std::memcpy(want, f.b.ud, 8);
        std::memset(f.b.ud, 0x55, 8);
        ASSERT_EQ(cv_ntos_date(&f.b), 1) << y << "-" << m << "-" << d;
        ASSERT_EQ(std::memcmp(f.b.ud, want, 8), 0) << y << "-" << m << "-" << d << " read back as " << ud_text(f.b.ud);
        visit(date);
      }
    }
  }
}

struct form {
  const char *name;
  const char *mask;
  u8 type;
  int first_year;
};
void PrintTo(const form &f, std::ostream *os) { *os << f.name; }

class EveryDay : public ::testing::TestWithParam<form> {};

TEST_P(EveryDay, RoundTrips) {
  const form &p = GetParam();
  date_field f(p.mask, 8, 5, p.type);
  ASSERT_NE(f.size, 0u);
  every_day(f, p.first_year, [](const ymd &) {});
}

INSTANTIATE_TEST_SUITE_P(Forms, EveryDay,
                         ::testing::Values(form{"Alpha", "08070605", 1, 1}, form{"AlphaJulian", "0807005", 1, 1},
                                           form{"BinaryJulian", "0807005", 5, 1}, form{"Packed", "08070605", 8, 1},
                                           form{"PackedJulian", "0807005", 8, 1}, form{"Universal", "", 15, 1}),
                         [](const ::testing::TestParamInfo<form> &i) { return std::string(i.param.name); });

// The binary form numbers the days without repeats or gaps, and the weekday
// runs on by one each day. It starts at 0100: without a century of its own
// a year 0001 to 0099 is one of this century.
TEST(EveryDayBinary, DayWordsCountEveryDay) {
  date_field f("08070605", 8, 5, 5);
  ASSERT_EQ(f.size, 4u);
  i32 prev = 0;
  int prev_weekday = 0;
  every_day(f, 100, [&](const ymd &d) {
    const i32 word = static_cast<i32>(velt::get_u32le(f.data));
    const int weekday = velt::date_weekday(word + 370);
    if (d.year > 100 || d.month > 1 || d.day > 1) {
      ASSERT_EQ(word, prev + 1) << d.year << "-" << d.month << "-" << d.day;
      ASSERT_EQ(weekday, prev_weekday % 7 + 1) << d.year << "-" << d.month << "-" << d.day;
    }
    if (d.month == 1 && d.day == 1 && d.year == 2000) {
      EXPECT_EQ(word, 730116);
    }
    if (d.month == 1 && d.day == 1 && d.year == 1900) {
      EXPECT_EQ(weekday, 1) << "1 January 1900 is a Monday";
    }
    prev = word;
    prev_weekday = weekday;
  });
}

TEST(EveryMinute, RoundTripsThroughEachForm) {
  static const struct {
    const char *mask;
    u8 hi, lo, type;
  } forms[] = {
      {"04:03", 4, 3, 1},
      {"44:03 ~AU", 4, 3, 1},
      {"0403", 4, 3, 5},
      {"0403", 4, 3, 8},
      {"", 4, 3, 15},
      {"0807060504030201", 8, 1, 5},
      {"0807060504030201", 8, 1, 8},
      {"0807-06-05 44:03:02 ~AL", 8, 2, 1},
  };
  for (const auto &p : forms) {
    SCOPED_TRACE(p.mask);
    date_field f(p.mask, p.hi, p.lo, p.type);
    ASSERT_NE(f.size, 0u);
    for (int minute = 0; minute < 24 * 60; ++minute) {
      f.b.hi = p.hi;  // universal text of the empty date reads as the full range
      f.b.lo = p.lo;
      ymd t{p.hi == 8 ? 2024 : 0, p.hi == 8 ? 2 : 0, p.hi == 8 ? 29 : 0, minute / 60, minute % 60};
      t.second = p.lo <= 2 ? minute % 60 : 0;
      t.hundredths = p.lo <= 1 ? minute % 100 : 0;
      ASSERT_EQ(f.write(t), 1);
      i8 want[8];
      set_ud(want, t);
      std::memset(f.b.ud, 0x55, 8);
      ASSERT_EQ(cv_ntos_date(&f.b), 1) << f.text() << " at minute " << minute;
      ASSERT_EQ(ud_text(f.b.ud), ud_text(want)) << f.text() << " at minute " << minute;
    }
  }
}

}  // namespace
