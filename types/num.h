// Numeric fields: the numeric mask language, the numeric section of the
// conversion block, the display of binary, packed and packed work values
// under a mask (num_itoe) and the reading of typed or shown text back into
// them (num_etoi).
//
// Mask language (neutral form; every other character is literal text):
//   9 8 * 0   digit positions; where the value has no digit a 9 is dropped,
//             an 8 shows a blank, a * shows "*", a 0 shows "0"
//   , .       thousands separator and decimal point of the digit field
//   $         currency sign; at most one before and one after the field
//   - cr dr   sign indicators; ( ) < > sign brackets
//   _         splits the leading and the trailing text into a fixed part
//             (regions 1 and 4, at the display's edges) and a part that
//             travels with the number (regions 2 and 3); never shown
// The digit field's integer part is read as runs of 9s, 8s, asterisks and
// 0s, each run with its separators (at most three digits before the first
// ",", exactly three after each); its decimal part as runs of 0s,
// asterisks, 8s and 9s.
//
// Numeric section of the conversion block (types 5, 8, 12), a stored
// format; offsets from the block's start:
//   offset  size  field        meaning
//   36      1     kind         storage kind (kNum constants)
//   37      1     tot_digits   element integer digits plus decimal places
//   38      1     int_digits   element integer digits
//   39      1     dec_digits   element decimal places
//   40      1     null_flag    a value equal to the constant shows blank; blank input stores it
//   41      1     signed_flag  the element takes negative values (packed kind)
//   42      60    msk          the mask, after resizing
//   102     1     msk_len      position of its last non-blank character
//   103     1     digits       integer plus decimal positions
//   104     1     int_pos      integer positions
//   105     1     dec_pos      decimal positions
//   106     1     right        the display is right-aligned
//   107     1     sign_kind    0 none, 1 "-" or a cr/dr word, 2 brackets
//   108     1     cur_count    currency signs: 0, 1, or 2 (one before, one after)
//   109     1     point        the digit field has a decimal point
//   110     1     seps         the digit field has thousands separators
//   111     4     regions      characters of regions 1 to 4 (a word counts two, "_" none)
//   115     1     blank_zero   a zero value shows blank
//   116     56    (reserved)
#pragma once

#include <cstddef>

#include "core/base.h"
#include "core/mm.h"
#include "types/cnv.h"
#include "types/pd.h"

// ---- Statuses -----------------------------------------------------------------

inline constexpr u32 kCvNumMsk = 102110;    // the numeric mask is not valid
inline constexpr u32 kCvNumType = 102160;   // no numeric conversion for the type or length
inline constexpr u32 kCvNumOvfl = 200050;   // the value does not fit the mask
inline constexpr u32 kCvNumBig = 200120;    // the value is too large for the element or storage
inline constexpr u32 kCvNumText = 200840;   // the text is not a number under the mask
inline constexpr u32 kCvNumSmall = 300110;  // the value is below the storage minimum

// ---- Numeric section ------------------------------------------------------------

// Storage kinds.
enum : u8 {
  kNumS1 = 1,     // signed 1-byte binary
  kNumU1 = 2,     // unsigned 1-byte binary
  kNumS2 = 3,     // signed 2-byte binary
  kNumU2 = 4,     // unsigned 2-byte binary
  kNumS4 = 5,     // signed 4-byte binary
  kNumU4 = 6,     // unsigned 4-byte binary
  kNumPd = 7,     // packed decimal of the field's length
  kNumPdVar = 8,  // packed work variable (pd_var)
};

// Sign kinds.
enum : u8 { kSignNone = 0, kSignMinus = 1, kSignBracket = 2 };

struct cv_num_sec {
  u8 kind;
  u8 tot_digits;
  u8 int_digits;
  u8 dec_digits;
  u8 null_flag;
  u8 signed_flag;
  char msk[kMaskLen];
  u8 msk_len;
  u8 digits;
  u8 int_pos;
  u8 dec_pos;
  u8 right;
  u8 sign_kind;
  u8 cur_count;
  u8 point;
  u8 seps;
  u8 regions[4];
  u8 blank_zero;
  u8 rsv_116[56];
};
static_assert(sizeof(cv_num_sec) == sizeof(cnv_blk::sec));
static_assert(offsetof(cnv_blk, sec) + offsetof(cv_num_sec, kind) == 36);
static_assert(offsetof(cnv_blk, sec) + offsetof(cv_num_sec, tot_digits) == 37);
static_assert(offsetof(cnv_blk, sec) + offsetof(cv_num_sec, int_digits) == 38);
static_assert(offsetof(cnv_blk, sec) + offsetof(cv_num_sec, dec_digits) == 39);
static_assert(offsetof(cnv_blk, sec) + offsetof(cv_num_sec, null_flag) == 40);
static_assert(offsetof(cnv_blk, sec) + offsetof(cv_num_sec, signed_flag) == 41);
static_assert(offsetof(cnv_blk, sec) + offsetof(cv_num_sec, msk) == 42);
static_assert(offsetof(cnv_blk, sec) + offsetof(cv_num_sec, msk_len) == 102);
static_assert(offsetof(cnv_blk, sec) + offsetof(cv_num_sec, digits) == 103);
static_assert(offsetof(cnv_blk, sec) + offsetof(cv_num_sec, int_pos) == 104);
static_assert(offsetof(cnv_blk, sec) + offsetof(cv_num_sec, dec_pos) == 105);
static_assert(offsetof(cnv_blk, sec) + offsetof(cv_num_sec, right) == 106);
static_assert(offsetof(cnv_blk, sec) + offsetof(cv_num_sec, sign_kind) == 107);
static_assert(offsetof(cnv_blk, sec) + offsetof(cv_num_sec, cur_count) == 108);
static_assert(offsetof(cnv_blk, sec) + offsetof(cv_num_sec, point) == 109);
static_assert(offsetof(cnv_blk, sec) + offsetof(cv_num_sec, seps) == 110);
static_assert(offsetof(cnv_blk, sec) + offsetof(cv_num_sec, regions) == 111);
static_assert(offsetof(cnv_blk, sec) + offsetof(cv_num_sec, blank_zero) == 115);

inline cv_num_sec *num_sec(cnv_blk *b) { return reinterpret_cast<cv_num_sec *>(b->sec.num); }
inline const cv_num_sec *num_sec(const cnv_blk *b) { return reinterpret_cast<const cv_num_sec *>(b->sec.num); }

// ---- Masks --------------------------------------------------------------------------

// Analyses the section's mask (with its right-aligned flag) and fills the
// shape fields: mask length, positions, flags, sign kind, currency count and
// region counts. 1 for a valid mask, 0 otherwise.
u8 cv_num_msk(cnv_blk *b);
// Sets up the numeric section of a cleared block from the descriptor:
// storage kind, the element's digits, the display mask resized to them when
// asked, its analysis, and one row as wide as the mask. 1, or 0 with status.
u8 set_cnv_num(cnv_blk *b, const sitm *s);
// The three-character group rule: each of "98*0", none ranking above the one
// before in the order 9, 8, *, 0.
u8 is_ddd(const char *three);
// Adds one to the count of region 1 to 4; 0 for any other region.
u8 add_to_count(cv_num_sec *n, u32 region);

// The argument of CV_XLATE_NUM_MSK and CV_UNXLATE_NUM_MSK: a mask and its
// status word.
struct num_msk_arg {
  char msk[kMaskLen];
  i32 status;
};
static_assert(sizeof(num_msk_arg) == 64);
// Mask as typed in the current language to neutral form, and back; both
// rewrite the mask in place, set the status to 1 and return 1.
u8 cv_xlate_num_msk(void *arg);
u8 cv_unxlate_num_msk(void *arg);

// ---- Display and input ------------------------------------------------------------

// Compatibility switches, 1 unless VELT_184_MASKS (the older minus sign and
// right alignment) or VELT_200_ALIGNMENT (the older right alignment) is set;
// read once, on the first display.
extern u8 cv_200_behavior;
extern u8 cv_220_behavior;

// The stored value to display text under the mask: 1, or 0 with "?" in every
// position (status 200050 when the value does not fit).
u8 num_itoe(cnv_blk *b);
// Display text to the stored value: 1, or 0 with status and the value
// unchanged.
u8 num_etoi(cnv_blk *b);

// Writes the mask element at msk into the line at out and advances both:
// "$" the currency symbol when shown, sign characters when negative (else a
// blank when room is kept), cr/dr the credit or debit word, anything else
// as it is. Returns the mask characters used (2 for a word).
u32 mskcpy(char *&out, const char *&msk, const char *msk_end, u8 negative, u8 keep_room, u8 cur_shown);
// The sign characters ahead of the number that right alignment makes room
// for.
u32 compute_msk_chars(const cv_num_sec *n, u8 negative);
// True when c is not NUL and occurs in the NUL-terminated set.
u8 part_of(const char *set, char c);

// Fills the numeric registration points of the conversion blocks.
void cv_num_register();

namespace velt {

// The current language's numeric words, with the built-in ones for fields
// the message files have not filled ("." "," "$", placement 0).
struct num_lang {
  char dec;
  char thou;
  char cur[3];
  u32 cur_len;  // 1 to 3
  u8 place;     // two currency signs: 0 the one before is shown, 1 the one after
  char debit[2];
  char credit[2];
};
num_lang num_lang_get();

// Where the regions and the digit field lie in a mask. Region k covers
// [r_beg[k], r_end[k]) of the mask; a "_" inside a range is passed over.
struct num_layout {
  u8 r_beg[4];
  u8 r_end[4];
  u8 fs, ip, fe;  // digit field: start, its point (fe without one), end
};
// The analysis behind cv_num_msk, on a section; lay may be null.
bool num_analyse(cv_num_sec *n, num_layout *lay);

// One element of a region: a literal character, the currency sign, a sign
// character, a cr/dr word (two characters) or a "_".
enum class num_el : u8 { lit, cur, sign, word, split };
struct num_elem {
  num_el kind;
  char c;
  u8 len;
};
num_elem num_elem_at(const char *msk, u32 pos, u32 end);

// Reads the switches once.
void num_read_switches();

// The display text of the value at value, held in the block's storage
// form, written into out (the block's display length): what num_itoe shows
// for the field. False, out holding "?" and status set, when it cannot be
// shown.
bool num_show(const cnv_blk *b, const void *value, char *out, u32 *status);

}  // namespace velt
