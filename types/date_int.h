// What the date files share and no other folder needs.
#pragma once

#include "core/base.h"
#include "types/date.h"

namespace velt::date {

inline constexpr u32 kMaskWidth = 60;

inline bool is_leap(i64 y) { return y % 400 == 0 || (y % 4 == 0 && y % 100 != 0); }

inline bool is_empty(const i8 ud[8]) {
  for (int i = 0; i < 8; ++i)
    if (ud[i] != 0) return false;
  return true;
}

// Days of a month (1-12) of a year.
inline int month_days(int month, i64 year) {
  const i16 *tbl = is_leap(year) ? leap_tbl : norm_tbl;
  return tbl[month] - tbl[month - 1];
}

// A mask's length without trailing blanks, at most 60.
inline u32 mask_length(const char *msk, u32 len) {
  if (len > kMaskWidth) len = kMaskWidth;
  while (len > 0 && msk[len - 1] == ' ') --len;
  return len;
}

// The upper-case test and case letter of typed words: first not upper gives
// L, first and second upper U, first upper and second not C.
inline bool is_upper(u8 c) { return (c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7); }
inline char case_letter(const char *text) {
  if (!is_upper(static_cast<u8>(text[0]))) return 'L';
  return is_upper(static_cast<u8>(text[1])) ? 'U' : 'C';
}

}  // namespace velt::date
