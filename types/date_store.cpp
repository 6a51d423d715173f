// Date storage conversions: the universal date of a date block read from and
// written to alpha text under a token-form mask, a binary date, packed
// decimal digits and universal date text; and the host services and start-up
// steps that need them (the 16-digit stamp, VELT_FAKE_TIME).
//
// Stored forms, by the block's type:
//   3, 4   alpha text under the mask (3: the mask holds a day of the year)
//   6, 7   binary, little-endian i32 words: the day word (type 7 the day
//          number less 370, type 6 the Julian number) when the mask holds a
//          date, then the time word (hundredths since midnight) when it
//          holds a time; -1 first is the unknown date, all 0 the empty one
//   9, 10  packed digits of the components in mask order, right-aligned in
//          front of the sign; packed -1 unknown, packed 0 empty
//   15     16 characters, two per component from century down, "--" outside
//          the field's range; 16 zeros empty, blanks unknown
//
// A value that breaks the rules is refused (result 0) and leaves the
// universal date as it was. Hour 24 stands only for 24:00:00.00, the end of
// a day, in every form.
#include <cstring>

#include "core/com.h"
#include "core/mark.h"
#include "core/os.h"
#include "core/ss.h"
#include "core/ut.h"
#include "types/date.h"
#include "types/date_int.h"
#include "types/pd.h"

namespace {

using velt::date::is_empty;
using velt::date::is_leap;
using velt::date::month_days;

bool in_range(const date_blk *b, int n) { return b->lo <= n && n <= b->hi; }

bool all_blank(const void *p, u32 n) { return ut_is_all(p, ' ', n); }

const char *component_code(int n) { return com->date_letters + (8 - n) * 2; }

void set_unknown(i8 ud[8]) { std::memset(ud, 0xFF, 8); }

// Hour 24 is the end of the day: its minutes, seconds and hundredths are 0.
bool valid_end_of_day(const date_blk *b, const i8 ud[8]) {
  for (int n = 3; n >= 1; --n)
    if (in_range(b, n) && ud[8 - n] != 0) return false;
  return true;
}

// The checks that every reader makes once the components are known: a full
// year of the range, month and day of the calendar, hour, minute and second
// of the day (hour 24 as 24:00:00.00 only), and no component left unknown.
bool valid_components(const date_blk *b, const i8 ud[8]) {
  for (int n = b->lo; n <= b->hi && n >= 1; ++n)
    if (ud[8 - n] < 0) return false;
  const i64 year = ud[0] * 100 + ud[1];
  if (in_range(b, 8) && ud[0] > 99) return false;
  if (in_range(b, 7) && ud[1] > 99) return false;
  if (in_range(b, 6) && (ud[2] < 1 || ud[2] > 12)) return false;
  // Every month has 28 days: only a day past them looks at the month.
  if (in_range(b, 5) && (ud[3] < 1 || (ud[3] > 28 && ud[3] > (in_range(b, 6) ? month_days(ud[2], year) : 31))))
    return false;
  if (in_range(b, 4) && (ud[4] > 24 || (ud[4] == 24 && !valid_end_of_day(b, ud)))) return false;
  if (in_range(b, 3) && ud[5] > 59) return false;
  if (in_range(b, 2) && ud[6] > 59) return false;
  if (in_range(b, 1) && ud[7] > 99) return false;
  return true;
}

// A reading that passes the checks becomes the block's universal date.
u8 accept(date_blk *b, const i8 ud[8]) {
  if (!valid_components(b, ud)) return 0;
  std::memcpy(b->ud, ud, 8);
  return 1;
}

// The text of a writer, blank first.
char *blank_text(date_blk *b) {
  char *text = reinterpret_cast<char *>(b->data);
  std::memset(text, ' ', b->len);
  return text;
}

// Month and day from a day of the year, which must lie in the year.
bool apply_julian(i32 doy, i8 ud[8]) {
  const i64 year = ud[0] * 100 + ud[1];
  const i16 *tbl = is_leap(year) ? leap_tbl : norm_tbl;
  if (doy < 1 || doy > tbl[12]) return false;
  int m = 1;
  while (m < 12 && tbl[m] < doy) ++m;
  ud[2] = static_cast<i8>(m);
  ud[3] = static_cast<i8>(doy - tbl[m - 1]);
  return true;
}

// The blank-padded word a weekday or month token writes, of its own length
// or 10 characters on an input item's display.
u32 put_word(char *out, u32 room, char letter, const char *word, u32 word_len, u32 width) {
  const u32 n = ut_cpy_case(letter, out, room, word, word_len);
  return width > n ? (width < room ? width : room) : n;
}

u32 put_fill(char *out, u32 room, char c, u32 n) {
  if (n > room) n = room;
  std::memset(out, c, n);
  return n;
}

// ---- Alpha text -----------------------------------------------------------

// Whether the mask (its first ml characters) is nothing but tokens of
// two-digit components ("~" a code 1 to 8 and Z or B).
bool digit_tokens(const char *msk, u32 ml) {
  if (ml == 0 || ml % 3 != 0) return false;
  for (u32 i = 0; i < ml; i += 3)
    if (msk[i] != '~' || msk[i + 1] < '1' || msk[i + 1] > '8' || (msk[i + 2] != 'Z' && msk[i + 2] != 'B')) return false;
  return true;
}

u8 ntos_alp_date(date_blk *b) {
  const char *text = reinterpret_cast<const char *>(b->data);
  const u32 tl = b->len;
  if (all_blank(text, tl)) {
    set_unknown(b->ud);
    return 1;
  }
  i8 ud[8] = {};
  bool century_given = false, julian_read = false, ok = true;
  i32 doy = 0;
  int ampm_word = 0;  // 1 AM, 2 PM
  const u32 ml = velt::date::mask_length(b->msk, b->msk_len);
  u32 tp = 0;
  // A component of two digits (code '1' to '8') at t.
  const auto component = [&](int n, const char *t) {
    if (n == 8) century_given = true;
    const char *code = component_code(n);
    if (t[0] == code[0] && t[1] == code[1]) {
      ud[8 - n] = kUdUnknown;
    } else if (t[0] >= '0' && t[0] <= '9' && t[1] >= '0' && t[1] <= '9') {
      // Two digits, as get_digits reads them.
      ud[8 - n] = static_cast<i8>((t[0] - '0') * 10 + (t[1] - '0'));
    } else if (t[0] == ' ' && t[1] == ' ') {
      ud[8 - n] = kUdUnknown;
    } else {
      const i32 v = get_digits(t, 2);
      if (v < 0) ok = false;
      ud[8 - n] = static_cast<i8>(v);
    }
  };
  if (digit_tokens(b->msk, ml) && tl >= ml / 3 * 2) {
    // A mask of two-digit components alone, each taken as the loop below
    // takes it, without finding its tokens again.
    for (u32 mp = 0; mp < ml; mp += 3, tp += 2) component(b->msk[mp + 1] - '0', text + tp);
  }
  for (u32 mp = tp != 0 ? ml : 0; mp < ml;) {
    const chunk *c = cv_get_chunk(b->msk + mp, ml - mp, 1);
    mp += c->src_len;
    const char *t = text + tp;
    const u32 left = tl - tp;
    if (c->code == 'L') {
      // The text holds the literal's characters as far as it reaches; the
      // rest of the literal must be blank.
      const u32 n = c->width < left ? c->width : left;
      if (std::memcmp(t, c->text, n) != 0 || !all_blank(c->text + n, c->width - n)) ok = false;
      tp += n;
      continue;
    }
    if (left == 0) {
      ok = false;  // the text ran out before the mask
      continue;
    }
    const u32 need = c->code == 'J' ? 3 : 2;
    const bool sized = (c->code >= '1' && c->code <= '8') || c->code == 'J' || c->code == 'A';
    if (sized && left < need) {
      velt::sys_err("DATE_STORE", __LINE__, "cv_ntos_date() - bad raw length");
      ok = false;
      continue;
    }
    switch (c->code) {
      case 'J':
        julian_read = true;
        if (std::memcmp(t, com->julian, 3) == 0 || all_blank(t, 3)) {
          ud[2] = ud[3] = kUdUnknown;
          doy = -1;
        } else {
          doy = get_digits(t, 3);
          if (doy < 0 || doy > 366) ok = false;
        }
        tp += 3;
        break;
      case 'A':
        if ((cmp_case(t, com->am, 2) & 0xFF) == 0)
          ampm_word = 1;
        else if ((cmp_case(t, com->pm, 2) & 0xFF) == 0)
          ampm_word = 2;
        else
          ok = false;
        tp += 2;
        break;
      case 'D':
        tp += left < 3 ? left : 3;
        break;
      case 'S':
        tp += left < 2 ? left : 2;
        break;
      case 'M':
        ud[2] = static_cast<i8>(get_month(t, left, 0, 0));
        tp += left < 3 ? left : 3;
        break;
      case 'd':
      case 'm': {
        const int r = c->code == 'd' ? get_dow(t, left, 1, b->external) : get_month(t, left, 1, b->external);
        if (c->code == 'm') ud[2] = static_cast<i8>(r);
        const u32 step = b->external || r < 0 ? 10 : c->code == 'd' ? com->day_len[r] : com->month_len[r];
        tp += step < left ? step : left;
        break;
      }
      default: {
        if (c->code < '1' || c->code > '8') {
          velt::sys_err("DATE_STORE", __LINE__, "cv_ntos_date() - bad mask token");
          break;
        }
        component(c->code - '0', t);
        tp += 2;
      }
    }
  }
  if (!ok || !all_blank(text + tp, tl - tp)) return 0;

  // The empty and the unknown date. A century the text leaves out is
  // unknown, and it keeps a date from being empty.
  bool zero = doy == 0, unknown = true;
  for (int n = b->lo; n <= b->hi && n >= 1; ++n) {
    const i8 v = n == 8 && !century_given ? kUdUnknown : ud[8 - n];
    if (v != 0) zero = false;
    if (v != kUdUnknown) unknown = false;
  }
  if (zero) {
    std::memset(b->ud, 0, 8);
    return 1;
  }
  if (unknown) {
    set_unknown(b->ud);
    return 1;
  }

  if (b->hi == 8 && !century_given) ud[0] = velt::date_items_century(ud[1], b->lo != 8);
  // A day of the year gives month and day; day 0 of a year is no date.
  if (julian_read && doy >= 0 && !apply_julian(doy, ud)) return 0;
  if (in_range(b, 4) && ud[4] >= 0) {
    if (b->ampm == 0) {
      if (ud[4] < 1 || ud[4] > 12) return 0;
      if (ampm_word == 1 && ud[4] == 12) ud[4] = 0;
      if (ampm_word == 2 && ud[4] < 12) ud[4] = static_cast<i8>(ud[4] + 12);
    }
  }
  return accept(b, ud);
}

u8 ston_alp_date(date_blk *b) {
  char *text = blank_text(b);
  const u32 tl = b->len;
  const bool input_display = b->external && b->input_item;
  if (b->ud[0] == kUdUnknown && !input_display) return 1;
  const u8 fixed = !(b->external && !b->input_item);
  const bool unknown_date = b->ud[0] < 0;
  const u32 ml = velt::date::mask_length(b->msk, b->msk_len);
  u32 tp = 0;
  // A component of two digits (code '1' to '8') at text + tp.
  const auto component = [&](int n, char letter) {
    char *t = text + tp;
    const u32 room = tl - tp;
    i32 v = b->ud[8 - n];
    if (v < 0) {
      if (v == kUdBad)
        tp += put_fill(t, room, '?', 2);
      else
        tp += ut_cpy_case('U', t, room, component_code(n), 2);
      return;
    }
    if (n == 4 && b->ampm == 0) v = v == 0 ? 12 : v > 12 ? v - 12 : v;
    if (letter == 'Z' && room >= 2 && v < 100) {
      // Two digits, zeros kept, as put_digits writes them.
      t[0] = static_cast<char>('0' + v / 10);
      t[1] = static_cast<char>('0' + v % 10);
      tp += 2;
      return;
    }
    tp += put_digits(t, room, v, 2, letter, fixed);
  };
  if (digit_tokens(b->msk, ml)) {
    // A mask of two-digit components alone, each written as the loop below
    // writes it, without finding its tokens again.
    for (u32 mp = 0; mp < ml && tp < tl; mp += 3) component(b->msk[mp + 1] - '0', b->msk[mp + 2]);
    return 1;
  }
  for (u32 mp = 0; mp < ml && tp < tl;) {
    const chunk *c = cv_get_chunk(b->msk + mp, ml - mp, 1);
    mp += c->src_len;
    char *t = text + tp;
    const u32 room = tl - tp;
    const char letter = c->fill;
    switch (c->code) {
      case 'L': {
        const u32 n = c->width < room ? c->width : room;
        std::memcpy(t, c->text, n);
        tp += n;
        break;
      }
      case 'J': {
        const i32 doy = get_julian(b);
        if (doy < 0)
          tp += b->ud[3] == kUdBad ? put_fill(t, room, '?', 3) : ut_cpy_case('U', t, room, com->julian, 3);
        else
          tp += put_digits(t, room, doy, 3, letter, fixed);
        break;
      }
      case 'A':
        if (b->ud[4] == kUdBad)
          tp += put_fill(t, room, '?', 2);
        else
          tp += ut_cpy_case(letter, t, room, b->ud[4] < 12 ? com->am : com->pm, 2);
        break;
      case 'D':
      case 'd': {
        const bool full = c->code == 'd';
        const u32 width = full ? (input_display ? 10 : 0) : 3;
        if (unknown_date) {
          if (input_display) tp += put_fill(t, room, b->ud[3] == kUdBad ? '?' : ' ', full ? 10 : 3);
          break;
        }
        const int dow = velt::date_weekday(cv_get_days(b, 0));
        tp += full ? put_word(t, room, letter, com->day_name[dow], com->day_len[dow], width)
                   : put_word(t, room, letter, com->day_abbr[dow], 3, width);
        break;
      }
      case 'M':
      case 'm': {
        const bool full = c->code == 'm';
        const u32 width = full ? (input_display ? 10 : 0) : 3;
        int month = b->ud[2];
        if (month < 0 || month > 12) {
          if (!input_display) break;
          if (month == kUdBad) {
            tp += put_fill(t, room, '?', full ? 10 : 3);
            break;
          }
          month = 0;
        }
        tp += full ? put_word(t, room, letter, com->month_name[month], com->month_len[month], width)
                   : put_word(t, room, letter, com->month_abbr[month], 3, width);
        break;
      }
      case 'S': {
        const i32 n = b->julian ? get_julian(b) : b->ud[3];
        if (n < 0) {
          if (input_display) tp += put_fill(t, room, ' ', 2);
          break;
        }
        const i32 tens = n % 100, last = n % 10;
        const char *suffix = tens >= 4 && tens <= 20 ? "TH"
                             : last == 1             ? "ST"
                             : last == 2             ? "ND"
                             : last == 3             ? "RD"
                                                     : "TH";
        tp += ut_cpy_case(letter, t, room, suffix, 2);
        break;
      }
      default: {
        if (c->code < '1' || c->code > '8') {
          velt::sys_err("DATE_STORE", __LINE__, "cv_ntos_date() - bad mask token");
          break;
        }
        component(c->code - '0', letter);
      }
    }
  }
  return 1;
}

// ---- Binary ---------------------------------------------------------------

i32 time_word(const i8 ud[8]) {
  if (ud[4] < 0) return -1;
  return ((ud[4] * 60 + ud[5]) * 60 + ud[6]) * 100 + ud[7];
}

u8 ston_bin_date(date_blk *b) {
  u32 off = 0;
  if (b->hi > 4) {
    i32 day = cv_get_days(b, b->julian);
    if (day >= 1 && !b->julian) day -= 370;
    if (off + 4 <= b->len) velt::put_u32le(b->data + off, static_cast<u32>(day));
    off += 4;
  }
  if (b->lo < 5 && off + 4 <= b->len) velt::put_u32le(b->data + off, static_cast<u32>(time_word(b->ud)));
  return 1;
}

u8 ntos_bin_date(date_blk *b) {
  if (b->len < 4) return 0;
  const i32 first = static_cast<i32>(velt::get_u32le(b->data));
  if (first == -1) {
    set_unknown(b->ud);
    return 1;
  }
  i8 ud[8] = {};
  const bool time_only = b->hi <= 4 && b->len <= 4;
  const bool has_time = time_only || b->lo < 5 || b->len > 4;
  if (has_time && !time_only && b->len < 8) return 0;
  const i32 day = time_only ? 0 : first;
  const i32 time = !has_time ? 0 : time_only ? first : static_cast<i32>(velt::get_u32le(b->data + 4));
  if (day == 0 && time == 0) {
    std::memset(b->ud, 0, 8);
    return 1;
  }
  if (day != 0 && !velt::date_decode_day(day, b->julian, ud)) return 0;
  if (has_time && !velt::date_decode_time(time, ud)) return 0;
  // A component outside the field's run is 0.
  for (int n = 1; n <= 8; ++n)
    if (!in_range(b, n)) ud[8 - n] = 0;
  std::memcpy(b->ud, ud, 8);
  return 1;
}

// ---- Packed ---------------------------------------------------------------

bool pd_negative(const u8 *p, u32 len) { return (p[len - 1] & 0x0F) == (com->pd_m1[7] & 0x0F); }

u8 ston_pd_date(date_blk *b) {
  if (b->ud[0] < 0) {
    pd_set(b->data, b->len, com->pd_m1, 8);
    return 1;
  }
  pd_set(b->data, b->len, com->pd_0, 8);
  if (is_empty(b->ud)) return 1;
  const u32 ml = velt::date::mask_length(b->msk, b->msk_len);
  for (u32 mp = 0; mp < ml;) {
    const chunk *c = cv_get_chunk(b->msk + mp, ml - mp, 1);
    mp += c->src_len;
    if (c->code >= '1' && c->code <= '8')
      add_digits(b->data, b->len, b->ud[8 - (c->code - '0')], 2);
    else if (c->code == 'J')
      add_digits(b->data, b->len, get_julian(b), 3);
    else if (c->code == 'M' || c->code == 'm')
      add_digits(b->data, b->len, b->ud[2], 2);
  }
  return 1;
}

u8 ntos_pd_date(date_blk *b) {
  const u8 *p = b->data;
  const u32 len = b->len;
  if (len == 0) return 0;
  if (pd_cmp(p, len, com->pd_m1, 8) == 0) {
    set_unknown(b->ud);
    return 1;
  }
  if (pd_cmp(p, len, com->pd_0, 8) == 0) {
    std::memset(b->ud, 0, 8);
    return 1;
  }
  if (pd_negative(p, len)) return 0;
  const u32 digits = 2 * len - 1;
  const u32 skip = b->type == 10 ? 1 : 2;
  const u32 expected = static_cast<u32>(2 * (b->hi - b->lo)) + (b->type == 10 ? 2 : 1);
  if (b->hi < b->lo || b->hi == 0 || digits != skip + expected) return 0;
  auto digit = [&](u32 i) { return (i % 2 == 0 ? p[i / 2] >> 4 : p[i / 2]) & 0x0F; };
  for (u32 i = 0; i < digits; ++i)
    if (digit(i) > 9) return 0;
  u32 pos = skip;
  auto take = [&](u32 count) {
    i32 v = 0;
    for (u32 k = 0; k < count; ++k) v = v * 10 + digit(pos++);
    return v;
  };
  i8 ud[8] = {};
  i32 doy = -1;
  const u32 ml = velt::date::mask_length(b->msk, b->msk_len);
  for (u32 mp = 0; mp < ml;) {
    const chunk *c = cv_get_chunk(b->msk + mp, ml - mp, 1);
    mp += c->src_len;
    u32 count = 0;
    if ((c->code >= '1' && c->code <= '8') || c->code == 'M' || c->code == 'm')
      count = 2;
    else if (c->code == 'J')
      count = 3;
    else if (c->code == '~')
      velt::sys_err("DATE_STORE", __LINE__, "ntos_pd_date() - bad mask token");
    if (count == 0) continue;
    if (pos + count > digits) return 0;
    const i32 v = take(count);
    if (c->code == 'J')
      doy = v;
    else
      ud[c->code >= '1' && c->code <= '8' ? 8 - (c->code - '0') : 2] = static_cast<i8>(v);
  }
  if (pos != skip + expected) return 0;
  if (doy >= 0 && !apply_julian(doy, ud)) return 0;
  return accept(b, ud);
}

// ---- Universal text -------------------------------------------------------

u8 ston_universal_date(date_blk *b) {
  char *text = blank_text(b);
  const u32 tl = b->len;
  if (b->ud[0] < 0) return 1;
  if (is_empty(b->ud)) {
    std::memset(text, '0', tl < 16 ? tl : 16);
    return 1;
  }
  for (int n = 8; n >= 1; --n) {
    const u32 at = static_cast<u32>(8 - n) * 2;
    if (at >= tl) break;
    const i8 v = b->ud[8 - n];
    char two[2] = {'-', '-'};
    if (in_range(b, n) && v >= 0) {
      two[0] = static_cast<char>('0' + v / 10 % 10);
      two[1] = static_cast<char>('0' + v % 10);
    }
    std::memcpy(text + at, two, tl - at < 2 ? 1 : 2);
  }
  return 1;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 0x20) : c; }

// "--", "nn" for the minute, or the component's code in any case.
bool absent_component(const char *two, int n) {
  if (two[0] == '-' && two[1] == '-') return true;
  if (n == 3 && two[0] == 'n' && two[1] == 'n') return true;
  const char *code = component_code(n);
  return lower(two[0]) == lower(code[0]) && lower(two[1]) == lower(code[1]);
}

u8 ntos_universal_date(date_blk *b) {
  char s[16];
  const u32 n_in = b->len < 16 ? b->len : 16;
  std::memset(s, ' ', sizeof s);
  std::memcpy(s, b->data, n_in);
  if (all_blank(s, 16)) {
    set_unknown(b->ud);
    b->hi = 8;
    b->lo = 1;
    return 1;
  }
  bool exact = true, gap = false;
  bool present[9] = {};
  int top = 0, bottom = 0;
  i8 ud[8] = {};
  for (int n = 8; n >= 1; --n) {
    const char *two = s + (8 - n) * 2;
    if (absent_component(two, n)) {
      if (top != 0) gap = true;
      continue;
    }
    const bool d0 = is_digit(two[0]), d1 = is_digit(two[1]);
    int v;
    if (d0 && d1) {
      v = (two[0] - '0') * 10 + (two[1] - '0');
      if (gap) {
        exact = false;
      } else {
        if (top == 0) top = n;
        bottom = n;
      }
    } else {
      exact = false;
      v = d1 ? two[1] - '0' : d0 ? (two[0] - '0') * 10 : 0;
    }
    present[n] = true;
    ud[8 - n] = static_cast<i8>(v);
  }
  if (top == 0) {
    set_unknown(b->ud);
    b->hi = 8;
    b->lo = 1;
    return b->len == 16 && exact;
  }
  if (is_empty(ud)) {
    std::memset(b->ud, 0, 8);
    if (exact) b->hi = static_cast<u8>(top), b->lo = static_cast<u8>(bottom);
    return exact;
  }
  bool clamped = false;
  auto clamp = [&](int n, int low, int high) {
    if (!present[n]) return;
    i8 &v = ud[8 - n];
    if (v < low) v = static_cast<i8>(low), clamped = true;
    if (v > high) v = static_cast<i8>(high), clamped = true;
  };
  const i64 year = present[8] ? ud[0] * 100 + ud[1] : 2000 + ud[1];
  clamp(6, 1, 12);
  clamp(5, 1, present[6] ? month_days(ud[2], year) : 31);
  const bool end_of_day = ud[4] == 24 && ud[5] == 0 && ud[6] == 0 && ud[7] == 0;
  clamp(4, 0, end_of_day ? 24 : 23);
  clamp(3, 0, 59);
  clamp(2, 0, 59);
  std::memcpy(b->ud, ud, 8);
  b->hi = static_cast<u8>(top);
  b->lo = static_cast<u8>(bottom);
  return exact && !clamped;
}

// ---- Registration points of core/ ------------------------------------------

// VELT_FAKE_TIME: universal text of the whole range into a binary stamp; a
// text that is no moment of the years 0100 to 9999 is refused.
bool fake_time(const char *text, i32 stamp[2]) {
  const size_t n = std::strlen(text);
  if (n != 16) return false;
  char copy[16];
  std::memcpy(copy, text, 16);
  date_blk u{};
  UNIVERSAL_DATE(&u, copy, 16);
  u.hi = 8;
  u.lo = 1;
  if (!cv_ntos_date(&u) || u.hi != 8 || u.lo != 1 || u.ud[0] < 1) return false;
  u8 out[8];
  date_blk bin{};
  bin.data = out;
  bin.len = 8;
  bin.type = 7;
  bin.hi = 8;
  bin.lo = 1;
  std::memcpy(bin.ud, u.ud, 8);
  cv_ston_date(&bin);
  date_blk check{};
  if (!GREG_BIN_TO_STD(&check, out) || std::memcmp(check.ud, u.ud, 8) != 0) return false;
  std::memcpy(stamp, out, 8);
  return true;
}

}  // namespace

u8 cv_ntos_date(date_blk *b) {
  switch (b->type) {
    case 3:
    case 4:
      return ntos_alp_date(b);
    case 6:
    case 7:
      return ntos_bin_date(b);
    case 9:
    case 10:
      return ntos_pd_date(b);
    case 15:
      return ntos_universal_date(b);
    default:
      velt::sys_err("DATE_STORE", __LINE__, "cv_ntos_date() - bad storage type");
      return 0;
  }
}

u8 cv_ston_date(date_blk *b) {
  switch (b->type) {
    case 3:
    case 4:
      return ston_alp_date(b);
    case 6:
    case 7:
      return ston_bin_date(b);
    case 9:
    case 10:
      return ston_pd_date(b);
    case 15:
      return ston_universal_date(b);
    default:
      velt::sys_err("DATE_STORE", __LINE__, "cv_ston_date() - bad storage type");
      return 0;
  }
}

i32 get_digits(const char *text, u32 len) {
  u32 i = 0;
  while (i < len && text[i] == ' ') ++i;
  i32 v = 0;
  while (i < len && is_digit(text[i])) v = v * 10 + (text[i++] - '0');
  while (i < len && text[i] == ' ') ++i;
  return i == len ? v : -1;
}

u32 put_digits(char *out, u32 room, i32 value, u32 digits, char fill, u8 fixed) {
  if (digits != 3) digits = 2;
  char buf[3];
  const i32 limit = digits == 3 ? 100 : 10;
  value %= digits == 3 ? 1000 : 100;
  u32 n = digits;
  for (i32 i = static_cast<i32>(digits) - 1, v = value; i >= 0; --i, v /= 10) buf[i] = static_cast<char>('0' + v % 10);
  if (fill != 'Z' && value < limit) {
    // Leading zeros become blanks, or go when the width is not fixed.
    u32 lead = 0;
    while (lead + 1 < digits && buf[lead] == '0') buf[lead++] = ' ';
    if (!fixed) {
      std::memmove(buf, buf + lead, digits - lead);
      n = digits - lead;
    }
  }
  if (n > room) n = room;
  std::memcpy(out, buf, n);
  return n;
}

void add_digits(void *pd, u32 len, i32 value, u32 digits) {
  if (value < 0 || value >= (digits == 3 ? 1000 : 100) || (digits != 2 && digits != 3)) {
    velt::sys_err("DATE_STORE", __LINE__, "add_digits() - bad number of digits");
    return;
  }
  u8 v[2];
  pd_cvp(v, 2, value);
  if (!pd_shft(pd, len, static_cast<int>(digits)) || !pd_add(pd, len, v, 2))
    velt::sys_err("DATE_STORE", __LINE__, "add_digits() - the value does not fit the field");
}

i32 get_julian(const date_blk *b) {
  if (b->ud[0] < 0) return -1;
  if (is_empty(b->ud)) return 0;
  const int month = b->ud[2];
  if (month < 0 || month > 12) return -1;
  const i64 year = b->hi == 8 ? b->ud[0] * 100 + b->ud[1] : 2000 + b->ud[1];
  return month == 0 ? b->ud[3] : (is_leap(year) ? leap_tbl : norm_tbl)[month - 1] + b->ud[3];
}

bool ss_host_time(len_str *target, const void *stamp8) {
  static char mask[60];
  static date_blk compiled;
  static bool ready = false;
  if (!ready) {
    ut_cpy_fill(mask, "0807060504030201", sizeof mask);
    compiled.msk = mask;
    compiled.msk_len = sizeof mask;
    compiled.hi = 8;
    compiled.lo = 1;
    compiled.type = 1;
    compiled.ampm = 1;
    cv_cmpl_date_msk(&compiled);
    ready = true;
  }
  date_blk b = compiled;
  if (target == nullptr || !target->str || !GREG_BIN_TO_STD(&b, stamp8)) {
    velt::sys_err("SSWIN", __LINE__, "ss_host_time - bad date");
    return false;
  }
  b.data = reinterpret_cast<u8 *>(target->str.get());
  b.len = target->len;
  b.type = compiled.type;
  b.hi = compiled.hi;
  b.lo = compiled.lo;
  return cv_ston_date(&b) == 1;
}

void cv_date_register() {
  velt::fake_time_point = fake_time;
  velt::ss_host_time_point = ss_host_time;
}
