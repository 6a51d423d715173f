// Helpers of the date tests: a field with its compiled mask and storage.
#pragma once

#include <cstring>
#include <string>

#include "core/ut.h"
#include "types/date.h"

namespace velt::testing {

// A universal date of a full year.
struct ymd {
  int year, month, day, hour = 0, minute = 0, second = 0, hundredths = 0;
};

inline void set_ud(i8 ud[8], const ymd &d) {
  const int v[8] = {d.year / 100, d.year % 100, d.month, d.day, d.hour, d.minute, d.second, d.hundredths};
  for (int i = 0; i < 8; ++i) ud[i] = static_cast<i8>(v[i]);
}

inline std::string ud_text(const i8 ud[8]) {
  char s[64];
  std::snprintf(s, sizeof s, "%d %d %d %d %d %d %d %d", ud[0], ud[1], ud[2], ud[3], ud[4], ud[5], ud[6], ud[7]);
  return s;
}

// A date field: the stored mask compiled for the component range and
// storage type. size, cmpl_hi and cmpl_lo are what the compiler returned;
// the block keeps the field's own range, as a field's date block does.
struct date_field {
  char msk[60];
  u8 data[64];
  date_blk b{};
  u32 size;
  u8 cmpl_hi, cmpl_lo;

  date_field(const char *mask, u8 hi, u8 lo, u8 type, u8 ampm = 1) {
    ut_cpy_fill(msk, mask, sizeof msk);
    std::memset(data, 0, sizeof data);
    b.msk = msk;
    b.msk_len = sizeof msk;
    b.hi = hi;
    b.lo = lo;
    b.type = type;
    b.ampm = ampm;
    size = cv_cmpl_date_msk(&b);
    cmpl_hi = b.hi;
    cmpl_lo = b.lo;
    b.hi = hi;
    b.lo = lo;
    b.data = data;
    b.len = static_cast<u16>(size);
  }

  std::string text() const { return std::string(reinterpret_cast<const char *>(data), b.len); }
  void set_text(const std::string &t) {
    std::memset(data, ' ', b.len);
    std::memcpy(data, t.data(), t.size() < b.len ? t.size() : b.len);
  }
  u8 write(const ymd &d) {
    set_ud(b.ud, d);
    return cv_ston_date(&b);
  }
};

}  // namespace velt::testing
