// Conversion blocks: the compiled description of one field's stored value
// and its display text, and the converters between the two.
//
// A field is described in two steps: cv_bld_sitm gathers a screen-item
// descriptor from the data element descriptor (and the image item when the
// field sits on an image), cv_cmpl compiles it into a cnv_blk. The caller
// points the block at the value and the display and calls cv_etoi (display
// to stored) or cv_itoe (stored to display), which dispatch by element type
// to the alpha, logic, date and numeric converters.
//
// The block is a stored format: executable modules keep whole blocks in
// their conversion subfile of 204-byte records. Its address fields are
// ref32s, and with int_ind (alt_ind) set the word found at int_addr
// (alt_addr) is itself a ref32; everything a block names lies in the engine
// region. Multi-byte fields are little-endian.
//
//   offset  size  field          meaning
//   0       4     int_addr       the internal value, or a ref32 to it (int_ind)
//   4       4     alt_addr       alternate internal value, or a ref32 to it (alt_ind)
//   8       4     cnst_addr      the constant's internal value
//   12      1     int_ind        1: int_addr holds a ref32 to the value
//   13      1     alt_ind        the same for alt_addr
//   14      1     ld_flag        the process compiler's and loader's; never read here
//   15      1     dspl_src       display source: 0 field, 1 alternate, 2 constant, other none
//   16      2     int_len        internal length
//   18      1     cnv_type       element type
//   20      4     dspl           display area (row 1, column 1)
//   24      4     rows           display rows
//   28      4     cols           display columns
//   32      2     dspl_len       rows x cols
//   36      136   sec            alpha, date or numeric section (below)
//   172     4     status         1, or a message number
//   176     1     token_as_text  1: a token field's value is the token's text, not its number
//   180     4     pitch          bytes between the starts of two display rows
//   184     1     dfld           1: the field is shown as another field describes it
//   185     1     num_holder     1: a numeric value held in an alpha field
//   186     2     hold_len       that alpha field's length when longer than int_len, else 0
//   190     1     blank_ok       a logic field may stay blank
//   192     4     chg_flag       change report: 1 asks; cv_itoe leaves 2 same, 3 changed
// The bytes between are not set here.
//
// Alpha section (types 1, 2):
//   36 no_msk, 37 hide_marks, 38 align (alignment bits), 39 fill,
//   40 msk (60), 101 cmpl_flag, 104 token_grp (u32), 108 token_kind (i8),
//   109 token_ap (3), 112 token_name (22), 134 alp_opt, 135 token_text,
//   136 xl_ap (3), 139 xl_ver (2), 141 xl_fld (22), 163 xl_base (3),
//   166 xl_lang (3, set by callers), 169 xl_kind (0: no translation).
// Date section (the date types):
//   36 msk (60, compiled), 96 msk_len, 97 julian, 98 ampm,
//   99 dspl_msk (60, compiled), 159 dspl_msk_len, 160 dspl_julian,
//   161 dspl_ampm, 162 hi, 163 lo, 164 input.
// Numeric section (types 5, 8, 12): laid out and filled by the numeric
// mask set-up.
#pragma once

#include <cstddef>

#include "core/base.h"
#include "core/ref32.h"
#include "core/ut.h"
#include "types/date.h"
#include "types/delem.h"

// ---- Statuses -------------------------------------------------------------

inline constexpr u32 kCvTypeCmpl = 102120;  // the element type cannot be compiled
inline constexpr u32 kCvDateMsk = 102150;   // a date mask compiles to nothing
inline constexpr u32 kCvItemSize = 102170;  // the item's rows and columns give no usable display
inline constexpr u32 kCvNotAlpha = 102230;  // join, split or paragraph end on a field that is not alpha
inline constexpr u32 kCvDate = 102540;      // a date could not be read or written
inline constexpr u32 kCvNoValue = 200030;   // no internal value
inline constexpr u32 kCvTypeCnv = 200070;   // the element type cannot be converted
inline constexpr u32 kCvLogic = 200080;     // not a logic value
inline constexpr u32 kCvToken = 300100;     // the text is not one of the field's tokens

// Change report values of chg_flag.
inline constexpr u32 kChgAsk = 1;
inline constexpr u32 kChgSame = 2;
inline constexpr u32 kChgDiff = 3;

// Alignment bits of the alpha section.
inline constexpr u8 kAlnEntered = 0x01;
inline constexpr u8 kAlnLeft = 0x02;
inline constexpr u8 kAlnRight = 0x04;
inline constexpr u8 kAlnSpread = 0x08;
inline constexpr u8 kAlnCentre = 0x10;
inline constexpr u8 kAlnWord = 0x80;

// ---- Image item -----------------------------------------------------------

// ITEM design record, 204 bytes (a stored record). The offsets the
// screen-item descriptor reads; integers are little-endian.
namespace item {
inline constexpr u32 kLen = 204;
inline constexpr u32 kKind = 0;         // u8: 1 and 2, and 9 with sub-kind 14, are input items
inline constexpr u32 kSubKind = 31;     // u8
inline constexpr u32 kRow = 40;         // i32, 1-based
inline constexpr u32 kCol = 44;         // i32, 1-based
inline constexpr u32 kRows = 48;        // i32; 0 or 32767: not given
inline constexpr u32 kCols = 52;        // i32; 0 or 32767: not given
inline constexpr u32 kBlankOk = 57;     // '1': a logic field may be left blank
inline constexpr u32 kApp = 61;         // 3 chars: application of the item
inline constexpr u32 kMsk = 133;        // 60 chars: display mask
inline constexpr u32 kMskFixed = 193;   // '1': the display mask stands as it is
inline constexpr u32 kAlign2 = 194;     // '1': alignment 2 for fields other than alpha 1 and 13
inline constexpr u32 kBlankZero = 200;  // '1': zero shown blank; '0' may set num_opt
inline constexpr u32 kExtraInt = 203;   // u8: extra integer positions of a number
inline constexpr i32 kNotGiven = 32767;
}  // namespace item

// ---- Screen-item descriptor -------------------------------------------------

// Lives only between cv_bld_sitm and cv_cmpl; never stored.
struct sitm {
  cnv_type type;       // element type; a token element is type 1
  u16 len;             // storage length
  u8 input;            // 1 for an input item
  i32 row, col;        // item position; untouched without an item
  u8 carried;          // descriptor byte 188
  char msk[kMaskLen];  // storage mask
  char dspl_msk[kMaskLen];
  char fill;
  u8 align;       // alignment code 0-4
  u8 wrap;        // multi-row text is word-wrapped
  u8 hide_marks;  // paragraph marks are not shown
  u8 alp_opt;
  i32 rows, cols;  // 1 and 32767 without an item
  i8 token_kind;   // -1 not a token field; 0 tokens of the domain
  u16 token_width;
  char token_name[22];
  char token_ap[3];
  u8 hi, lo;
  u8 extra_int;
  u8 is_signed;
  u8 msk_fixed;  // the display mask stands as it is
  u8 null_opt;   // the element has a null-value text
  u8 blank_zero;
  u8 blank_ok;
  u8 token_text;  // the stored value is the token's text
  u8 num_opt;
};

// The rows and columns of the image or window that holds a field.
struct cv_area {
  i32 rows;
  i32 cols;
};

// ---- Conversion block -------------------------------------------------------

struct cv_alp_sec {
  u8 no_msk;  // the mask is not applied
  u8 hide_marks;
  u8 align;  // kAln bits
  char fill;
  char msk[kMaskLen];
  u8 rsv_100;
  u8 cmpl_flag;  // 1 after compile; never read
  u8 rsv_102[2];
  u32 token_grp;  // 0 not a token field; 1 after compile, then the group id
  i8 token_kind;
  char token_ap[3];
  char token_name[22];
  u8 alp_opt;
  u8 token_text;  // the stored value is the token's text, checked against the group
  char xl_ap[3];
  char xl_ver[2];
  char xl_fld[22];
  char xl_base[3];
  char xl_lang[3];
  u8 xl_kind;
  u8 rsv_170[2];
};
static_assert(sizeof(cv_alp_sec) == 136);

struct cv_dat_sec {
  char msk[kMaskLen];  // storage mask, token form
  u8 msk_len;
  u8 julian;
  u8 ampm;
  char dspl_msk[kMaskLen];  // display mask, token form
  u8 dspl_msk_len;
  u8 dspl_julian;
  u8 dspl_ampm;
  u8 hi, lo;
  u8 input;
  u8 rsv_165[7];
};
static_assert(sizeof(cv_dat_sec) == 136);

struct cnv_blk {
  ref32<void> int_addr;
  ref32<void> alt_addr;
  ref32<void> cnst_addr;
  u8 int_ind;
  u8 alt_ind;
  u8 ld_flag;
  u8 dspl_src;
  u16 int_len;
  u8 cnv_type;
  u8 rsv_19;
  ref32<char> dspl;
  u32 rows;
  u32 cols;
  u16 dspl_len;
  u8 rsv_34[2];
  union {
    cv_alp_sec alp;
    cv_dat_sec dat;
    u8 num[136];
  } sec;
  u32 status;
  u8 token_as_text;
  u8 rsv_177[3];
  u32 pitch;
  u8 dfld;
  u8 num_holder;
  u16 hold_len;
  u8 rsv_188[2];
  u8 blank_ok;
  u8 rsv_191;
  u32 chg_flag;
  u8 rsv_196[8];
};
static_assert(sizeof(cnv_blk) == 204);
static_assert(offsetof(cnv_blk, alt_addr) == 4);
static_assert(offsetof(cnv_blk, cnst_addr) == 8);
static_assert(offsetof(cnv_blk, int_ind) == 12);
static_assert(offsetof(cnv_blk, alt_ind) == 13);
static_assert(offsetof(cnv_blk, ld_flag) == 14);
static_assert(offsetof(cnv_blk, dspl_src) == 15);
static_assert(offsetof(cnv_blk, int_len) == 16);
static_assert(offsetof(cnv_blk, cnv_type) == 18);
static_assert(offsetof(cnv_blk, dspl) == 20);
static_assert(offsetof(cnv_blk, rows) == 24);
static_assert(offsetof(cnv_blk, cols) == 28);
static_assert(offsetof(cnv_blk, dspl_len) == 32);
static_assert(offsetof(cnv_blk, sec) == 36);
static_assert(offsetof(cnv_blk, status) == 172);
static_assert(offsetof(cnv_blk, token_as_text) == 176);
static_assert(offsetof(cnv_blk, pitch) == 180);
static_assert(offsetof(cnv_blk, dfld) == 184);
static_assert(offsetof(cnv_blk, num_holder) == 185);
static_assert(offsetof(cnv_blk, hold_len) == 186);
static_assert(offsetof(cnv_blk, blank_ok) == 190);
static_assert(offsetof(cnv_blk, chg_flag) == 192);
static_assert(offsetof(cnv_blk, sec.alp.msk) == 40);
static_assert(offsetof(cnv_blk, sec.alp.cmpl_flag) == 101);
static_assert(offsetof(cnv_blk, sec.alp.token_grp) == 104);
static_assert(offsetof(cnv_blk, sec.alp.token_kind) == 108);
static_assert(offsetof(cnv_blk, sec.alp.token_ap) == 109);
static_assert(offsetof(cnv_blk, sec.alp.token_name) == 112);
static_assert(offsetof(cnv_blk, sec.alp.alp_opt) == 134);
static_assert(offsetof(cnv_blk, sec.alp.token_text) == 135);
static_assert(offsetof(cnv_blk, sec.alp.xl_ap) == 136);
static_assert(offsetof(cnv_blk, sec.alp.xl_ver) == 139);
static_assert(offsetof(cnv_blk, sec.alp.xl_fld) == 141);
static_assert(offsetof(cnv_blk, sec.alp.xl_base) == 163);
static_assert(offsetof(cnv_blk, sec.alp.xl_lang) == 166);
static_assert(offsetof(cnv_blk, sec.alp.xl_kind) == 169);
static_assert(offsetof(cnv_blk, sec.dat.msk_len) == 96);
static_assert(offsetof(cnv_blk, sec.dat.julian) == 97);
static_assert(offsetof(cnv_blk, sec.dat.ampm) == 98);
static_assert(offsetof(cnv_blk, sec.dat.dspl_msk) == 99);
static_assert(offsetof(cnv_blk, sec.dat.dspl_msk_len) == 159);
static_assert(offsetof(cnv_blk, sec.dat.dspl_julian) == 160);
static_assert(offsetof(cnv_blk, sec.dat.dspl_ampm) == 161);
static_assert(offsetof(cnv_blk, sec.dat.hi) == 162);
static_assert(offsetof(cnv_blk, sec.dat.lo) == 163);
static_assert(offsetof(cnv_blk, sec.dat.input) == 164);

// ---- Compile and dispatch ---------------------------------------------------

// Fills the descriptor from the element and, when given, the 204-byte ITEM
// record; app and ver are the caller's application id (3) and version (2).
// Always 1.
u8 cv_bld_sitm(sitm *s, const DELEM *d, const u8 *item, const char *app, const char *ver);
// Compiles the descriptor into the block (cleared first); area is the
// enclosing image or window, or null. 1, or 0 with status set.
u8 cv_cmpl(cnv_blk *b, const sitm *s, const cv_area *area);
// Field translation settings of a type-1 block; other blocks stay as they
// are. Always 1.
u8 cv_set_xlate(cnv_blk *b, const char *base, const char *app, const char *ver, const char *fld, u8 kind);
// Display to stored, stored to display: 1, or 0 with status set.
u8 cv_etoi(cnv_blk *b);
u8 cv_itoe(cnv_blk *b);
// The internal value by the display source, or null (status 200030 first).
void *get_int_addr_dspl(cnv_blk *b);
// Builds and compiles a block for a field without an image item and loads
// its token group. Always 1.
u8 cv_get_cnv(cnv_blk *b, const DELEM *d, const char *app, const char *ver);

// Editing of multi-row alpha fields at a 1-based cursor inside the field.
u8 cv_join(cnv_blk *b, ut_point *cursor);
u8 cv_split(cnv_blk *b, ut_point *cursor);
u8 cv_end_parag(cnv_blk *b, ut_point *cursor);

// ---- Alpha ------------------------------------------------------------------

// The work buffers of the alpha conversions, shared and grown on demand.
// cv_buf holds the clean text of the field being converted (len characters,
// blank beyond the text).
struct cv_wbuf {
  u32 size;
  u32 len;
  char *ptr;
};
extern cv_wbuf cv_buf;
extern cv_wbuf cv_alt_buf;

u8 alp_etoi(cnv_blk *b);
u8 alp_itoe(cnv_blk *b);
// Clean text into cv_buf from the display rows (source 1) or the stored
// value (any other source): 0 or the display source, 2 blank, 3 no value.
u32 bld_buf(cnv_blk *b, u32 source);
void align_txt(char *dst, u32 dst_len, const char *text, u32 text_len, u8 align, char fill);
// Writes exactly the mask's length (without trailing blanks) at dst.
void apply_msk(char *dst, const char *text, u32 text_len, const char *msk, u8 align, char fill);
void clear_ext(cnv_blk *b, u32 result);
void wrap_itoe(cnv_blk *b);

// ---- Logic --------------------------------------------------------------------

u8 log_etoi(cnv_blk *b);
u8 log_itoe(cnv_blk *b);

// ---- Dates --------------------------------------------------------------------

// The display text of a date field.
date_blk *EXT_DATE(date_blk *d, cnv_blk *b);
// The stored value of a date field: the field itself with field set, else
// the value of the display source.
date_blk *INT_DATE(date_blk *d, cnv_blk *b, u8 field);
u8 dat_etoi(cnv_blk *b);
u8 dat_itoe(cnv_blk *b);

// ---- Registration points ---------------------------------------------------------

// One token value of the token cache, 40 bytes.
struct cv_token_rec {
  u16 grp;
  u8 rsv_2[2];
  i32 number;  // -1: the blank token
  char text[30];
  u8 rsv_38[2];
};
static_assert(sizeof(cv_token_rec) == 40);

namespace velt {

// Field translation of one text in place (base, derived, text, length,
// application, version, field name, "DTOB" or "BTOD", kind). Unset: the
// text stands untranslated.
inline u8 (*fm_xlate_fld_point)(const char *base, const char *derived, char *text, u32 len, const char *app,
                                const char *ver, const char *fld, const char *func, u8 kind) = nullptr;
// The message layer's la_xlate (number, output, class out) -> length; used
// for message 760, the date mask of fields that give none. Unset: no text,
// so such a field's mask compiles to nothing (status 102150).
inline u32 (*cv_la_xlate_point)(u32 number, len_str *out, u16 *cls) = nullptr;
// The APPL record of an application and version, or null. Unset: null.
inline const u8 *(*pi_get_dap_point)(const char *app, const char *ver) = nullptr;
// The PARAM record of an application and version, or null. Unset: null.
inline const u8 *(*pi_get_dparm_point)(const char *app, const char *ver) = nullptr;
// The SYSPARM record, or null. Unset: null.
inline const u8 *(*pi_get_dsysparm_point)() = nullptr;
// Numeric set-up and conversions. Unset: the set-up fails with 102120, the
// conversions with 200070 (the display shows "?").
inline u8 (*set_cnv_num_point)(cnv_blk *b, const sitm *s) = nullptr;
inline u8 (*num_etoi_point)(cnv_blk *b) = nullptr;
inline u8 (*num_itoe_point)(cnv_blk *b) = nullptr;
// The token cache: loads a group (application 3, version 2, kind, name 22)
// and returns its id; looks one token up by text (exact or not) or, with a
// null text, by the number in the third argument. Unset: groups stay as
// compiled and no token is found.
inline u16 (*cv_load_token_point)(const char *app, const char *ver, u8 kind, const char *name) = nullptr;
inline const cv_token_rec *(*cv_get_token_point)(u16 grp, const char *text, u32 len_or_number, u8 exact) = nullptr;

// The field itself (through its ref32 when int_ind is set), or null: where
// display-to-stored conversions store.
void *cv_field_addr(const cnv_blk *b);

// Forgets the display copy buffer and the alpha work buffers; the
// conversion start-up calls it.
void cv_reset_buffers();
// The conversion pool " CV_POOL" of the base scope level.
mm_pool_rec *cv_pool();

}  // namespace velt
