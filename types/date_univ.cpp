// The universal date: day numbers and Julian numbers, decoding of the binary
// date stamp, weekdays, the language's day and month words, and the pivot
// years that supply a missing century.
//
// Day numbers are the exact count of days from 1 January of year 0 (day 1,
// year 0 a leap year), so decoding is the exact inverse of encoding for every
// day of the years 0 to 9999, and the weekday follows from the number alone.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/com.h"
#include "core/ss.h"
#include "types/date.h"
#include "types/date_int.h"

const i16 leap_tbl[13] = {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366};
const i16 norm_tbl[13] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365};

namespace {

using velt::date::is_empty;
using velt::date::is_leap;

// Days of the years 0 to y - 1.
i64 days_before_year(i64 y) {
  if (y <= 0) return 0;
  const i64 p = y - 1;
  return 365 * y + p / 4 - p / 100 + p / 400 + 1;
}

// The year that day numbers and days of the year use: the century's when the
// mask holds one, else a year of this century.
i64 full_year(const date_blk *b) { return b->hi == 8 && b->ud[0] > 0 ? b->ud[0] * 100 + b->ud[1] : 2000 + b->ud[1]; }

// Month and day from a day of the year (1 to the year's length).
void month_day(i64 year, i32 doy, i8 ud[8]) {
  const i16 *tbl = is_leap(year) ? leap_tbl : norm_tbl;
  int m = 1;
  while (m < 12 && tbl[m] < doy) ++m;
  ud[2] = static_cast<i8>(m);
  ud[3] = static_cast<i8>(doy - tbl[m - 1]);
}

u8 fold_up(u8 c) {
  if ((c >= 'a' && c <= 'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7)) return static_cast<u8>(c - 0x20);
  return c;
}

// Finds the word of entries 1 to count that stands at the start of text.
int find_word(const char *text, u32 avail, u8 full, u8 whole, const char (*abbr)[3], const char (*name)[10],
              const u16 *lens, int count) {
  for (int i = 1; i <= count; ++i) {
    const char *word = full ? name[i] : abbr[i];
    const u32 n = !full ? 3 : whole ? 10 : lens[i];
    if (n == 0 || n > avail) continue;
    if ((cmp_case(text, word, n) & 0xFF) == 0) return i;
  }
  return -1;
}

// ---- Pivot years ----------------------------------------------------------

struct pivot_state {
  int year = -1;   // VELT_PIVOT_YEAR modulo 100; -1 until first asked
  int items = -1;  // VELT_PIVOT_ITEMS, else VELT_PIVOT_YEAR, modulo 100
  bool have_now = false;
  i8 now[8] = {};  // the program clock when first asked, never refreshed
  bool fixed = false;
  i32 fixed_stamp[2] = {};
};
pivot_state g_pivot;

// The pivot a variable gives: its value modulo 100, or -1 when it is unset
// or is no year (said once on standard error).
int env_pivot(const char *name) {
  const char *v = std::getenv(name);
  if (v == nullptr) return -1;
  char *end = nullptr;
  const long n = std::strtol(v, &end, 10);
  while (end != nullptr && *end == ' ') ++end;
  if (end == v || end == nullptr || *end != 0 || n < 0) {
    std::fprintf(stderr, "velt: %s: \"%s\" is not a year; it is ignored\n", name, v);
    return -1;
  }
  return static_cast<int>(n % 100);
}

const i8 *current_date() {
  if (!g_pivot.have_now) {
    i32 stamp[2];
    if (g_pivot.fixed)
      std::memcpy(stamp, g_pivot.fixed_stamp, sizeof stamp);
    else
      os_velt_time(stamp);
    date_blk b{};
    if (!GREG_BIN_TO_STD(&b, stamp)) std::memset(b.ud, 0, sizeof b.ud);
    std::memcpy(g_pivot.now, b.ud, sizeof g_pivot.now);
    g_pivot.have_now = true;
  }
  return g_pivot.now;
}

// The century of year y by the pivot rule against the current date.
i8 pivot_century(int pivot, i8 y) {
  const i8 *now = current_date();
  const int cc = now[0], c = now[1];
  int century;
  if (c >= pivot)
    century = y < pivot ? cc + 1 : cc;
  else
    century = y < pivot ? cc : cc - 1;
  return static_cast<i8>(century);
}

}  // namespace

date_blk *UNIVERSAL_DATE(date_blk *b, void *addr, u16 len) {
  b->data = static_cast<u8 *>(addr);
  b->len = len;
  b->type = 15;
  return b;
}

u8 GREG_BIN_TO_STD(date_blk *b, const void *stamp8) {
  b->data = static_cast<u8 *>(const_cast<void *>(stamp8));
  b->len = 8;
  b->type = 7;
  b->julian = 0;
  b->hi = 8;
  b->lo = 1;
  return cv_ntos_date(b);
}

i32 cv_get_days(const date_blk *b, u8 julian) {
  if (b->ud[0] < 0) return -1;
  if (is_empty(b->ud)) return 0;
  const int month = b->ud[2];
  if (month < 0 || month > 12) return -1;
  const i64 year = full_year(b);
  const int day = b->ud[3] > 1 ? b->ud[3] : 1;
  const i32 doy = month == 0 ? day : (is_leap(year) ? leap_tbl : norm_tbl)[month - 1] + day;
  if (julian) {
    if (b->hi == 8) return b->ud[0] * 100000 + b->ud[1] * 1000 + doy;
    if (b->hi == 7) return b->ud[1] * 1000 + doy;
    return doy;
  }
  return static_cast<i32>(days_before_year(year) + doy);
}

int cmp_case(const char *text, const char *word, u32 n) {
  for (u32 i = 0; i < n; ++i) {
    const int d = fold_up(static_cast<u8>(text[i])) - static_cast<u8>(word[i]);
    if (d != 0 || i + 1 == n) return d;
  }
  return 0;
}

int get_dow(const char *text, u32 avail, u8 full, u8 whole) {
  return find_word(text, avail, full, whole, com->day_abbr, com->day_name, com->day_len, 7);
}

int get_month(const char *text, u32 avail, u8 full, u8 whole) {
  return find_word(text, avail, full, whole, com->month_abbr, com->month_name, com->month_len, 12);
}

u8 cv_date_pivot(u32 ignored, date_blk *a, date_blk *b) {
  if (g_pivot.year < 0) {
    current_date();
    const int p = env_pivot("VELT_PIVOT_YEAR");
    g_pivot.year = p < 0 ? 0 : p;
  }
  if (g_pivot.year == 0) return 0;
  if (a != nullptr && b != nullptr) {
    const u8 first = cv_date_pivot(ignored, a, nullptr);
    const u8 second = cv_date_pivot(ignored, b, nullptr);
    return first || second;
  }
  date_blk *d = a != nullptr ? a : b;
  if (d == nullptr || d->hi != 7 || d->ud[1] == kUdUnknown) return 0;
  d->ud[0] = pivot_century(g_pivot.year, d->ud[1]);
  return 1;
}

namespace velt {

int date_weekday(i32 days) { return days < 1 ? 0 : (days + 4) % 7 + 1; }

bool date_decode_day(i32 word, bool julian, i8 ud[8]) {
  i64 year;
  i32 doy;
  if (julian) {
    if (word < 0) return false;
    year = word / 1000;
    doy = word % 1000;
  } else {
    const i64 n = static_cast<i64>(word) + 370;
    if (n < 1) return false;
    year = (n - 1) * 400 / 146097;
    while (days_before_year(year + 1) < n) ++year;
    while (year > 0 && days_before_year(year) >= n) --year;
    doy = static_cast<i32>(n - days_before_year(year));
  }
  if (year > 9999 || doy < 1 || doy > (is_leap(year) ? 366 : 365)) return false;
  month_day(year, doy, ud);
  ud[0] = static_cast<i8>(year / 100);
  ud[1] = static_cast<i8>(year % 100);
  return true;
}

bool date_decode_time(i32 word, i8 ud[8]) {
  // 24:00 is the end of the day; nothing lies beyond it.
  if (word < 0 || word > 8640000) return false;
  ud[4] = static_cast<i8>(word / 360000);
  ud[5] = static_cast<i8>(word / 6000 % 60);
  ud[6] = static_cast<i8>(word / 100 % 60);
  ud[7] = static_cast<i8>(word % 100);
  return true;
}

i8 date_items_century(i8 year, bool use_pivot) {
  if (g_pivot.items < 0) {
    current_date();
    int p = env_pivot("VELT_PIVOT_ITEMS");
    if (p < 0) p = env_pivot("VELT_PIVOT_YEAR");
    g_pivot.items = p < 0 ? 0 : p;
  }
  if (!use_pivot || g_pivot.items == 0) return current_date()[0];
  return pivot_century(g_pivot.items, year);
}

void date_pivot_reset(const i32 *clock_stamp) {
  g_pivot = pivot_state{};
  if (clock_stamp != nullptr) {
    g_pivot.fixed = true;
    std::memcpy(g_pivot.fixed_stamp, clock_stamp, sizeof g_pivot.fixed_stamp);
  }
}

}  // namespace velt
