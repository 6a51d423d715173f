// Dates and times.
//
// Every date or time passes through one working form, the eight-byte
// universal date of a date block. The storage conversions read a stored value
// (alpha text under a mask, a binary stamp, packed digits, universal text)
// into it and write it out again; date masks say how the components stand in
// text and are compiled into a token form that the conversions walk.
//
// Universal date: eight signed bytes, component n at byte 8 - n:
//
//   byte       0        1     2      3    4     5       6       7
//   component  century  year  month  day  hour  minute  second  hundredths
//   number     8        7     6      5    4     3       2       1
//
// All 0xFF is the unknown date, all 0 the empty date; a single 0xFF is an
// unknown component and 0xBF a value that failed to convert (shown as
// question marks). A negative century makes the whole date unknown.
//
// Binary date stamp: i32 day word (the day number less 370), then i32
// hundredths of a second since midnight; -1 in the day word is the unknown
// date and 0 in both the empty date. Day numbers count the days of the
// proleptic Gregorian calendar from 1 January of year 0 (day 1, year 0 a leap
// year): 1 January 1900 is 693962, 1 January 2000 is 730486.
#pragma once

#include "core/base.h"
#include "core/ref32.h"

// ---- Date block ----------------------------------------------------------

inline constexpr i8 kUdUnknown = -1;                 // unknown component
inline constexpr i8 kUdBad = static_cast<i8>(0xBF);  // failed to convert

// The block owns nothing: data and msk point into the caller's record,
// conversion block or descriptor. Built on the caller's stack for one
// conversion; never stored.
struct date_blk {
  u16 len;        // bytes of the stored value, or characters of the text
  u8 *data;       // the stored value or text
  u16 msk_len;    // length of the compiled mask
  char *msk;      // the token-form mask (60 characters)
  i8 ud[8];       // the universal date
  u8 hi;          // highest component of the mask (0: none)
  u8 lo;          // lowest component of the mask
  u8 type;        // storage type: 3, 4 alpha, 6, 7 binary, 9, 10 packed, 15 universal text
  u8 julian;      // the mask holds a day of the year in place of month and day
  u8 ampm;        // 1: hours 0-23; 0: the mask holds an AM/PM word, hours 1-12
  u8 input_item;  // the text is the display of an input item
  u8 external;    // the block describes a field's display text
};

// Days before month m at index m - 1; the year's length at index 12.
extern const i16 leap_tbl[13];
extern const i16 norm_tbl[13];

// Universal date text at addr: sets data, len and type 15 only.
date_blk *UNIVERSAL_DATE(date_blk *b, void *addr, u16 len);
// Reads a binary date stamp (8 bytes, full range 8 to 1) into the block's
// universal date; 1 when it could be read.
u8 GREG_BIN_TO_STD(date_blk *b, const void *stamp8);

// ---- Day numbers, weekdays, language words, pivot year --------------------

// Day number (julian 0) or Julian number (julian 1, CCYYDDD, YYDDD or DDD by
// the mask's reach) of the universal date; 0 for the empty date, -1 when the
// century is negative.
i32 cv_get_days(const date_blk *b, u8 julian);
// Supplies the century of one date, or of both, whose mask has a year but no
// century (hi 7), by VELT_PIVOT_YEAR and the program clock; 1 when a century
// was written. The first word is passed on and has no effect.
u8 cv_date_pivot(u32 ignored, date_blk *a, date_blk *b);
// The day (1-7 from Monday) or month (1-12) whose word of the language stands
// at the start of the text, else -1: abbreviations (full 0) over 3
// characters, names over their own length or, with whole set, over all 10.
int get_dow(const char *text, u32 avail, u8 full, u8 whole);
int get_month(const char *text, u32 avail, u8 full, u8 whole);
// Compares n characters, the text's folded to upper case, with the word as
// stored; the difference of the first unequal (or of the n-th) pair. Only its
// low byte is meaningful.
int cmp_case(const char *text, const char *word, u32 n);

// ---- Date masks -----------------------------------------------------------

// One element of a mask: a token, or a run of literal text.
struct chunk {
  u32 src_len;    // mask characters covered
  u32 width;      // display width
  char text[60];  // literal characters, quotes and escapes resolved
  char code;      // element code; 'L' literal text, '~' a tilde that starts no token
  char fill;      // fill letter (Z, B) or case letter (U, L, C)
};

// 1 when an element starts at pos (code, fill, src_len and width set).
// With token_form clear the words of the language count as elements too.
u8 get_token(chunk *c, const char *pos, u32 left, u8 token_form);
// The next element at pos: one token, or the literal text up to the next.
// One static record serves every call.
chunk *cv_get_chunk(const char *pos, u32 left, u8 token_form);
// Compiles the stored mask in place for the component range hi..lo and the
// storage type (1 alpha, 5 binary, 8 packed, or a final type) and sets hi,
// lo, julian, ampm and the final type; the storage length of the field (the
// display width for alpha), 0 when the mask is unusable. ampm in: 1 when an
// AM/PM word may be kept.
u32 cv_cmpl_date_msk(date_blk *b);

// The argument of the two DRL functions below: a mask and its status word.
struct dat_msk_arg {
  char msk[60];
  i32 status;
};
static_assert(sizeof(dat_msk_arg) == 64);
// CV_XLATE_DAT_MSK: typed mask to stored form. CV_UNXLATE_DAT_MSK: stored
// form back to a typed mask. Status 2 and the mask unchanged on failure, the
// new mask and status 1 on success; the result is 1 or 0 as the status says.
u8 cv_xlate_dat_msk(void *arg);
u8 cv_unxlate_dat_msk(void *arg);

// ---- Storage conversions --------------------------------------------------

// Reads the stored value into the universal date; 1 when it was read. A
// refused value leaves the universal date as it was, except that universal
// text is always read, with values clamped to their ranges (result 0 then).
u8 cv_ntos_date(date_blk *b);
// Writes the universal date in the storage form; 1 (0 for a bad type).
u8 cv_ston_date(date_blk *b);

// The number written in the text (blanks around it allowed), else -1.
i32 get_digits(const char *text, u32 len);
// Writes value in digits (2 or 3) characters: zero-filled (fill Z) or when
// the value needs them all; else blank-padded when fixed, or only the
// digits it needs. Returns the characters written, at most room.
u32 put_digits(char *out, u32 room, i32 value, u32 digits, char fill, u8 fixed);
// Shifts the packed value left by digits (2 or 3) and writes value there.
void add_digits(void *pd, u32 len, i32 value, u32 digits);
// Day of the year of the universal date; 0 for the empty date, -1 when the
// century is negative.
i32 get_julian(const date_blk *b);

// ---- Host services that need the conversions --------------------------------

// Writes a binary date stamp as the 16 digits CCYYMMDDhhmmssth; a stamp
// that is no date is a system error (false, the target unchanged).
bool ss_host_time(len_str *target, const void *stamp8);

// Fills the registration points of core/ that need date conversions: the
// VELT_FAKE_TIME reading of os_init and the start date of a background
// submit. The program's start-up calls it before os_init.
void cv_date_register();

namespace velt {

// Weekday of a day number: 1 Monday to 7 Sunday; 0 below day 1.
int date_weekday(i32 days);
// Decodes a binary day word (a Julian number when julian is set) into the
// date components of ud; false for a word that is no date of years 0-9999.
bool date_decode_day(i32 word, bool julian, i8 ud[8]);
// Decodes a time word (hundredths since midnight, 24:00 at most) into the
// time components of ud; false for a word outside the day.
bool date_decode_time(i32 word, i8 ud[8]);
// The century for the year of alpha text whose mask leaves the century out:
// by VELT_PIVOT_ITEMS (else VELT_PIVOT_YEAR) and the program clock; the
// current century when use_pivot is false or no pivot is set.
i8 date_items_century(i8 year, bool use_pivot);
// Test hook: forgets the pivots and the current date read so far; with a
// stamp, the next pivot request takes it as the program clock.
void date_pivot_reset(const i32 *clock_stamp);

}  // namespace velt
