// Conversion blocks: the screen-item descriptor, compile per element type,
// the dispatch to the converters with the change report, and the editing of
// multi-row alpha fields (join, split, paragraph end).
#include <cstring>

#include "core/com.h"
#include "core/mark.h"
#include "core/mm.h"
#include "types/cnv.h"

namespace {

// The mask of a date field that no item, element or record gives.
constexpr char kDefaultDateMsk[] = "06/05/8877 44:33:22.11 ~AL";
constexpr u32 kMsg760 = 760;

// The copy of the last display text kept for a change report; only grows.
char *dspl_buf_ptr = nullptr;
// Size of the buffer above. The two change together: a size without a buffer would make the next
// report copy to null.
u32 dspl_buf_len = 0;

i32 item_i32(const u8 *item, u32 off) { return static_cast<i32>(velt::get_u32le(item + off)); }

// An item can leave a size out in two ways, as 0 or as kNotGiven; both mean that it has to be
// worked out.
bool given(i32 n) { return n != 0 && n != item::kNotGiven; }

// The converter classes; alpha here is types 1 and 2 only, since no
// converter takes type 13.
enum class cnv_class { none, alpha, date, num, logic };

// Compile and dispatch both choose by this, so a type that is accepted here needs a case in
// cv_cmpl and in converter_of. Anything else is none and gets refused.
cnv_class class_of(u8 t) {
  if (t == ET_ALP || t == ET_ALP_ITEM) return cnv_class::alpha;
  if (IS_ELEM_DATE(t)) return cnv_class::date;
  if (IS_ELEM_NUM(t)) return cnv_class::num;
  if (IS_ELEM_LOG(t)) return cnv_class::logic;
  return cnv_class::none;
}

bool is_alpha(u8 t) { return class_of(t) == cnv_class::alpha; }

// A numeric value held in an alpha field: the holding bytes, all of the
// holding field's length, blank stand for no value. They show blank, and
// a blank entry makes them blank again.
u8 *holder(cnv_blk *b) {
  // Null unless the block is marked as held and shows the field itself; a display from an
  // alternate address or a constant is left to the numeric converter.
  return b->num_holder && b->dspl_src == 0 ? static_cast<u8 *>(velt::cv_field_addr(b)) : nullptr;
}
// The longer of the two lengths, so that blanking covers the whole holding field: hold_len 10 with
// int_len 4 gives 10, and hold_len 0 falls back to int_len.
u32 held_len(const cnv_blk *b) { return b->hold_len > b->int_len ? b->hold_len : b->int_len; }

// The numeric converters, or their refusal while the program has none.
u8 numeric_etoi(cnv_blk *b) {
  // Tested before the hook, so a blank entry into a held field works even while no numeric
  // converter is installed.
  if (u8 *f = holder(b); f != nullptr && ut_is_all(b->dspl.get(), ' ', b->dspl_len)) {
    std::memset(f, ' ', held_len(b));
    return 1;
  }
  if (velt::num_etoi_point != nullptr) return velt::num_etoi_point(b);
  b->status = kCvTypeCnv;
  return 0;
}
u8 numeric_itoe(cnv_blk *b) {
  if (const u8 *f = holder(b); f != nullptr && ut_is_all(f, ' ', held_len(b))) {
    SET_BLANK(b->dspl.get(), b->dspl_len);
    return 1;
  }
  // Without the hook the display turns to question marks, so that no old number stays visible; the
  // input side has nothing to overwrite and only sets the status.
  if (velt::num_itoe_point != nullptr) return velt::num_itoe_point(b);
  std::memset(b->dspl.get(), '?', b->dspl_len);
  b->status = kCvTypeCnv;
  return 0;
}

struct converter {
  u8 (*etoi)(cnv_blk *);
  u8 (*itoe)(cnv_blk *);
};

// The converter of a block's type, or null.
const converter *converter_of(u8 t) {
  // Static, so the pointers handed out stay valid between calls.
  static const converter alpha{alp_etoi, alp_itoe}, date{dat_etoi, dat_itoe}, num{numeric_etoi, numeric_itoe},
      logic{log_etoi, log_itoe};
  switch (class_of(t)) {
    case cnv_class::alpha:
      return &alpha;
    case cnv_class::date:
      return &date;
    case cnv_class::num:
      return &num;
    case cnv_class::logic:
      return &logic;
    default:
      return nullptr;
  }
}

// Copies kMaskLen bytes with no regard to a terminator, so the source must be a full-size mask.
// The shorter default date mask goes through ut_cpy_fill instead.
void copy_mask(char *dst, const char *src) { std::memcpy(dst, src, kMaskLen); }

// The mask of message 760 in the current language, or blanks.
void msg760_mask(char *dst) {
  // Blanked first, so that a missing translation hook leaves a blank mask and not old bytes.
  SET_BLANK(dst, kMaskLen);
  if (velt::cv_la_xlate_point == nullptr) return;
  len_str out{static_cast<u16>(kMaskLen), 0, dst};
  velt::cv_la_xlate_point(kMsg760, &out, nullptr);
}

// ---- Alpha set-up -------------------------------------------------------

// Alignment bits of the descriptor's code 0-4.
u8 align_bits(u8 code) {
  // Any code outside 1 to 4 counts as text kept as entered.
  switch (code) {
    case 1:
      return kAlnLeft;
    case 2:
      return kAlnSpread;
    case 3:
      return kAlnRight;
    case 4:
      return kAlnCentre;
    default:
      return kAlnEntered;
  }
}

// Rows and columns of an alpha field. An item whose position or size gives
// no display, or more than the 16-bit display length holds, is refused.
bool alpha_size(cnv_blk *b, const sitm *s, const cv_area *area) {
  // A token field is sized by its token text, not by what it stores: a two-byte id with a token
  // width of 10 shows 10 columns. 64 bits keep the products below from overflowing.
  const i64 text = s->token_kind != -1 ? s->token_width : s->len;
  const bool rows_given = given(s->rows), cols_given = given(s->cols);
  // Columns from the item's own to the right edge, both counted: column 71 of 80 leaves 10.
  const i64 room = area != nullptr ? static_cast<i64>(area->cols) - s->col + 1 : 0;
  i64 rows, cols;
  if (!rows_given) {
    rows = 1;
    cols = cols_given ? s->cols : text;
    // Only a width worked out here is cut to the room; one that the item gives is taken as it is.
    if (!cols_given && area != nullptr && cols > room) cols = room;
  } else {
    rows = s->rows;
    if (rows < 1) return false;
    if (cols_given) {
      cols = s->cols;
    } else {
      // Rounds up so that all the text fits: 10 characters in 3 rows need 4 columns, for which (10
      // + 2) / 3 stands.
      cols = (text + rows - 1) / rows;
      if (area != nullptr && s->col + cols > area->cols) cols = room;
    }
  }
  // The area's width is checked too, because cv_cmpl uses it as the pitch between rows.
  if (cols < 1 || rows * cols > 0xFFFF || (area != nullptr && area->cols < 1)) return false;
  b->rows = static_cast<u32>(rows);
  b->cols = static_cast<u32>(cols);
  return true;
}

// The translation names start blank with kind 0 and stay so until cv_set_xlate fills them, which
// therefore has to follow the compile.
void alpha_setup(cnv_blk *b, const sitm *s) {
  cv_alp_sec &a = b->sec.alp;
  SET_BLANK(a.xl_ap, sizeof a.xl_ap);
  SET_BLANK(a.xl_ver, sizeof a.xl_ver);
  SET_BLANK(a.xl_fld, sizeof a.xl_fld);
  SET_BLANK(a.xl_base, sizeof a.xl_base);
  a.xl_kind = 0;
  a.no_msk = 0;
  a.fill = s->fill;
  a.cmpl_flag = 1;
  // Word wrap is a bit of its own beside the alignment, so each alignment can be combined with it.
  a.align = static_cast<u8>(align_bits(s->align) | (s->wrap ? kAlnWord : 0));
  copy_mask(a.msk, s->msk);
  a.token_kind = s->token_kind;
  a.token_grp = 0;
  a.alp_opt = s->alp_opt;
  a.token_text = s->token_text;
  // Group 1 only marks the field as having tokens. cv_get_cnv looks for a group other than 0 and
  // puts the loaded number in its place.
  if (s->token_kind != -1 || s->token_text) {
    a.token_grp = 1;
    std::memcpy(a.token_ap, s->token_ap, sizeof a.token_ap);
    std::memcpy(a.token_name, s->token_name, sizeof a.token_name);
  }
  a.hide_marks = s->hide_marks;
}

// ---- Date set-up --------------------------------------------------------

// Compiles one of the two masks in place; the result is the compiler's
// (storage length, or display width for alpha), with b holding the
// compiled range and flags.
u32 compile_date_mask(char *msk, const char *src, u8 type, u8 hi, u8 lo, u8 ampm, date_blk *d) {
  if (BLANK_MSK(src))
    msg760_mask(msk);
  else
    copy_mask(msk, src);
  *d = date_blk{};
  // The mask is compiled where it stands, so msk must be the block's own copy and never the
  // descriptor's.
  d->msk = msk;
  d->msk_len = static_cast<u16>(kMaskLen);
  d->type = type;
  d->hi = hi;
  d->lo = lo;
  d->ampm = ampm;
  return cv_cmpl_date_msk(d);
}

bool date_setup(cnv_blk *b, const sitm *s) {
  cv_dat_sec &t = b->sec.dat;
  t.hi = s->hi;
  t.lo = s->lo;
  // Passed to the compile of the display mask as a request and replaced by that compile's answer
  // further down. A mask that was given explicitly sets it to 0.
  t.dspl_ampm = s->msk_fixed ? 0 : 1;
  t.input = s->input;

  date_blk d;
  // The storage mask, compiled under the element's own type. A result of 0 means it could not be
  // compiled and the item is refused.
  if (compile_date_mask(t.msk, s->msk, s->type, t.hi, t.lo, 1, &d) == 0) {
    b->status = kCvDateMsk;
    return false;
  }
  // The compiler may change the digit range it is given; a difference means that mask and element
  // disagree, which is reported.
  if (d.hi != t.hi || d.lo != t.lo) velt::sys_err("CNV_BLK", __LINE__, "set_cnv_dat() - mask and hi/lo out of sync");
  t.msk_len = static_cast<u8>(d.msk_len);
  t.julian = d.julian;
  t.ampm = d.ampm;

  // Compiled as type 1, alpha, so the result is the width in characters, and that becomes the
  // columns of the field.
  const u32 width = compile_date_mask(t.dspl_msk, s->dspl_msk, 1, t.hi, t.lo, t.dspl_ampm, &d);
  if (width == 0) {
    b->status = kCvDateMsk;
    return false;
  }
  t.dspl_msk_len = static_cast<u8>(d.msk_len);
  t.dspl_julian = d.julian;
  t.dspl_ampm = d.ampm;
  b->rows = 1;
  b->cols = width;
  return true;
}

// ---- Field editing ------------------------------------------------------

// The display character at a 0-based position of the field, in reading order.
char &at(cnv_blk *b, u32 pos) { return b->dspl.get()[(pos / b->cols) * b->pitch + pos % b->cols]; }

// The cursor's 0-based position, or false when it stands outside the field.
bool cursor_pos(const cnv_blk *b, const ut_point *c, u32 *pos) {
  // The cursor counts from 1, the position from 0: row 2, column 3 with 10 columns is position 12.
  // Outside the field the caller's position is left unset.
  if (c->row < 1 || c->col < 1 || static_cast<u32>(c->row) > b->rows || static_cast<u32>(c->col) > b->cols)
    return false;
  *pos = static_cast<u32>(c->row - 1) * b->cols + static_cast<u32>(c->col - 1);
  return true;
}

// An address field, or the ref32 stored at it when ind is set.
void *through(ref32<void> addr, u8 ind) {
  // A null address is returned before the offset is read from it.
  if (!ind || !addr) return addr.get();
  return velt::from_off(velt::get_u32le(addr.get()));
}

// The editing functions move characters about freely, which only makes sense for text, so other
// types are turned away with a status.
bool editable(cnv_blk *b) {
  if (is_alpha(b->cnv_type)) return true;
  b->status = kCvNotAlpha;
  return false;
}

}  // namespace

// ---- Screen-item descriptor -------------------------------------------------

u8 cv_bld_sitm(sitm *s, const DELEM *d, const u8 *item, const char *app, const char *ver) {
  // The caller's position is saved across the reset. It lasts only without an item, since an item
  // brings its own.
  const i32 row = s->row, col = s->col;
  *s = sitm{};
  s->row = row;
  s->col = col;

  // Kinds 1 and 2 take input, and kind 9 does with sub-kind 14. With no item this is false.
  const bool input = item != nullptr && (item[item::kKind] == 1 || item[item::kKind] == 2 ||
                                         (item[item::kKind] == 9 && item[item::kSubKind] == 14));
  s->type = d->elem_type;
  s->len = d->elem_len;
  s->carried = d->usage_type;
  s->wrap = d->wrap_flag == '1';
  s->alp_opt = d->alp_cnv_code;
  s->fill = d->fill_char;
  s->hi = d->hi_digits;
  s->lo = d->lo_digits;
  s->is_signed = d->signed_flag == '1';
  copy_mask(s->msk, d->elem_msk);
  s->token_kind = -1;

  // The type becomes alpha, but the length stays that of the element, since it is what the value
  // takes in storage; the width shown is kept apart in token_width.
  if (d->token_len != 0) {
    std::memcpy(s->token_name, d->base_name, sizeof s->token_name);
    s->token_kind = 0;
    s->token_text = d->elem_type != ET_BIN;
    s->type = ET_ALP;
    std::memcpy(s->token_ap, item != nullptr ? reinterpret_cast<const char *>(item + item::kApp) : app,
                sizeof s->token_ap);
    s->token_width = d->token_len;
  }

  if (item != nullptr) {
    s->blank_zero = item[item::kBlankZero] == '1';
    s->blank_ok = item[item::kBlankOk] == '1';
    s->row = item_i32(item, item::kRow);
    s->col = item_i32(item, item::kCol);
    s->rows = item_i32(item, item::kRows);
    s->cols = item_i32(item, item::kCols);
  } else {
    // An element without an item gets one row as wide as its text and may be left blank.
    s->blank_ok = 1;
    s->rows = 1;
    s->cols = item::kNotGiven;
  }

  // The display mask comes from the first source that has one: the item, the element, then for
  // dates the application, the system parameters and the built-in mask, and last the storage mask.
  // Each step runs only while the mask is still blank.
  SET_BLANK(s->dspl_msk, kMaskLen);
  if (item != nullptr) {
    s->msk_fixed = item[item::kMskFixed] == '1';
    s->extra_int = item[item::kExtraInt];
    const char *m = reinterpret_cast<const char *>(item + item::kMsk);
    if (!BLANK_MSK(m)) copy_mask(s->dspl_msk, m);
  } else {
    s->msk_fixed = 1;
  }
  // A mask of the element counts as fixed, as does the storage mask used as a last resort. For
  // dates this turns off the am/pm request in date_setup.
  if (BLANK_MSK(s->dspl_msk) && !BLANK_MSK(d->elem_dspl_msk)) {
    copy_mask(s->dspl_msk, d->elem_dspl_msk);
    s->msk_fixed = 1;
  }

  if (IS_ELEM_DATE(s->type) && BLANK_MSK(s->dspl_msk)) {
    constexpr u32 kApplDateMsk = 188, kSysparmDateMsk = 248;
    const u8 *appl = velt::pi_get_dap_point != nullptr ? velt::pi_get_dap_point(app, ver) : nullptr;
    if (appl == nullptr)
      velt::sys_err("CNV_BLK", __LINE__, "cv_bld_sitm - missing dap");
    else if (!BLANK_MSK(reinterpret_cast<const char *>(appl + kApplDateMsk)))
      copy_mask(s->dspl_msk, reinterpret_cast<const char *>(appl + kApplDateMsk));
    if (BLANK_MSK(s->dspl_msk)) {
      const u8 *sys = velt::pi_get_dsysparm_point != nullptr ? velt::pi_get_dsysparm_point() : nullptr;
      if (sys != nullptr && !BLANK_MSK(reinterpret_cast<const char *>(sys + kSysparmDateMsk)))
        copy_mask(s->dspl_msk, reinterpret_cast<const char *>(sys + kSysparmDateMsk));
    }
    if (BLANK_MSK(s->dspl_msk)) ut_cpy_fill(s->dspl_msk, kDefaultDateMsk, kMaskLen);
  }
  // Set only when the element has no initial value and an item is there that holds '0' in its
  // blank-when-zero byte.
  if (IS_ELEM_NUM(s->type))
    s->num_opt = ut_is_all(d->init_val, ' ', sizeof d->init_val) && item != nullptr && item[item::kBlankZero] == '0';

  if (BLANK_MSK(s->dspl_msk)) {
    copy_mask(s->dspl_msk, s->msk);
    s->msk_fixed = 1;
  }

  // Looks at the element's own type, because s->type already reads alpha for any token field. A
  // token field on a binary element so takes its alignment from the item.
  if (d->elem_type == ET_ALP || d->elem_type == ET_ALP_NOCNV) {
    s->align = d->alignment;
    s->hide_marks = !input;
  } else {
    // The item can ask only for code 2, spread; anything else leaves the text as entered.
    s->align = item != nullptr && item[item::kAlign2] == '1' ? 2 : 0;
  }
  s->input = input;
  s->null_opt = d->null_text[0] != ' ';
  return 1;
}

// ---- Compile ------------------------------------------------------------------

u8 cv_cmpl(cnv_blk *b, const sitm *s, const cv_area *area) {
  // Clears everything, so addresses, display pointer, translation and change request must be set
  // after this call, never before.
  std::memset(static_cast<void *>(b), 0, sizeof *b);
  switch (class_of(s->type)) {
    case cnv_class::alpha:
      if (!alpha_size(b, s, area)) {
        b->status = kCvItemSize;
        return 0;
      }
      alpha_setup(b, s);
      break;
    case cnv_class::num:
      if (velt::set_cnv_num_point == nullptr) {
        b->status = kCvTypeCmpl;
        return 0;
      }
      // The hook has to set rows and cols, since the display length below is worked out from them.
      if (!velt::set_cnv_num_point(b, s)) return 0;
      break;
    case cnv_class::date:
      if (!date_setup(b, s)) return 0;
      break;
    case cnv_class::logic:
      b->rows = 1;
      b->cols = 1;
      break;
    default:
      b->status = kCvTypeCmpl;
      return 0;
  }
  // Alpha sizes were checked already; this covers the other classes. The product is taken in 64
  // bits, because in 32 it could wrap to a small number and pass.
  if (static_cast<u64>(b->rows) * b->cols > 0xFFFF) {
    b->status = kCvItemSize;
    return 0;
  }
  b->cnv_type = s->type;
  b->blank_ok = s->blank_ok;
  b->int_len = s->len;
  b->dspl_len = static_cast<u16>(b->rows * b->cols);
  // With an area the rows lie as far apart as the area is wide, so the display can be part of a
  // larger screen buffer; without one they follow each other directly.
  b->pitch = area != nullptr ? static_cast<u32>(area->cols) : b->cols;
  b->alt_addr = nullptr;
  b->dspl = nullptr;
  // By default int_addr points to a ref32 that holds the address of the value. A caller that gives
  // the value's address directly must clear this.
  b->int_ind = 1;
  b->token_as_text = 0;
  b->alt_ind = 0;
  b->dspl_src = 0;
  b->status = 1;
  return 1;
}

u8 cv_set_xlate(cnv_blk *b, const char *base, const char *app, const char *ver, const char *fld, u8 kind) {
  // Other types are skipped and still count as success, so callers need not test the type. The
  // strings are copied at the full size of their targets and must be padded to it.
  if (b->cnv_type != ET_ALP) return 1;
  cv_alp_sec &a = b->sec.alp;
  std::memcpy(a.xl_base, base, sizeof a.xl_base);
  std::memcpy(a.xl_ap, app, sizeof a.xl_ap);
  std::memcpy(a.xl_ver, ver, sizeof a.xl_ver);
  std::memcpy(a.xl_fld, fld, sizeof a.xl_fld);
  a.xl_kind = kind;
  return 1;
}

u8 cv_get_cnv(cnv_blk *b, const DELEM *d, const char *app, const char *ver) {
  sitm s;
  s.row = s.col = 0;
  if (!cv_bld_sitm(&s, d, nullptr, app, ver)) velt::sys_err("CNV_BLK", __LINE__, "cv_get_cnv() - bad celem");
  if (!cv_cmpl(b, &s, nullptr)) velt::sys_err("CNV_BLK", __LINE__, "cv_get_cnv() - bad sitm");
  cv_alp_sec &a = b->sec.alp;
  // Replaces the marker left by alpha_setup with the number of the loaded group. Without the hook
  // the marker stays.
  if (is_alpha(b->cnv_type) && a.token_grp != 0 && velt::cv_load_token_point != nullptr)
    a.token_grp = velt::cv_load_token_point(app, ver, static_cast<u8>(a.token_kind), a.token_name);
  return 1;
}

// ---- Dispatch -----------------------------------------------------------------

void *get_int_addr_dspl(cnv_blk *b) {
  // Set before the search, so that a caller who gets null can return 0 with the reason already in
  // place.
  b->status = kCvNoValue;
  switch (b->dspl_src) {
    case 0:
      return velt::cv_field_addr(b);
    case 1:
      return b->alt_addr ? through(b->alt_addr, b->alt_ind) : nullptr;
    case 2:
      return b->cnst_addr.get();
    default:
      return nullptr;
  }
}

u8 cv_etoi(cnv_blk *b) {
  // Success is assumed first; a converter that fails puts its own code here.
  b->status = 1;
  if (const converter *c = converter_of(b->cnv_type); c != nullptr) return c->etoi(b);
  b->status = kCvTypeCnv;
  return 0;
}

u8 cv_itoe(cnv_blk *b) {
  b->status = 1;
  char *dspl = b->dspl.get();
  const bool report = b->chg_flag == kChgAsk;
  // The old display has to be saved now, because the converter writes over it in place.
  if (report && b->dspl_len > 0) {
    // Reallocated only for a longer display. The old contents need not be kept, since the copy
    // below replaces them.
    if (dspl_buf_len < b->dspl_len) {
      if (dspl_buf_ptr != nullptr) mm_free(dspl_buf_ptr);
      dspl_buf_ptr = static_cast<char *>(MM_ALLOC(velt::cv_pool(), b->dspl_len));
      dspl_buf_len = b->dspl_len;
    }
    std::memcpy(dspl_buf_ptr, dspl, b->dspl_len);
  }
  // No value to show: the display becomes question marks, the status is kCvNoValue and a change
  // request stays unanswered.
  if (get_int_addr_dspl(b) == nullptr) {
    std::memset(dspl, '?', b->dspl_len);
    return 0;
  }
  u8 r = 0;
  if (const converter *c = converter_of(b->cnv_type); c != nullptr)
    r = c->itoe(b);
  else
    b->status = kCvTypeCnv;
  // Answered only after a successful conversion; otherwise the flag stays at kChgAsk. A display of
  // length 0 counts as unchanged.
  if (r == 1 && report)
    b->chg_flag = b->dspl_len == 0 || std::memcmp(dspl_buf_ptr, dspl, b->dspl_len) == 0 ? kChgSame : kChgDiff;
  return r;
}

// ---- Editing of multi-row alpha fields ------------------------------------------

u8 cv_join(cnv_blk *b, ut_point *cursor) {
  if (!editable(b)) return 0;
  u32 cur;
  if (!cursor_pos(b, cursor, &cur)) return 0;
  const u32 end = b->rows * b->cols;
  // The character under the cursor stays, and the text behind the blanks is pulled up right after
  // it. On the last position there is nothing to pull.
  const u32 dest = cur + 1;
  if (dest >= end) return 0;
  u32 src = dest;
  while (src < end && at(b, src) == ' ') ++src;
  // The next character is not a blank, so there is no gap to close.
  if (src == dest) return 0;
  if (src < end) {
    // Runs forward, which is right because the target lies before the source. With the cursor on
    // the B of "AB   CD" C and D move to positions 2 and 3, giving "ABCD   ".
    for (u32 d = dest; src < end; ++d, ++src) {
      at(b, d) = at(b, src);
      at(b, src) = ' ';
    }
  }
  // Storing and showing again lays the joined text out anew by the field's alignment and wrap; the
  // result returned is that of the display.
  cv_etoi(b);
  return cv_itoe(b);
}

u8 cv_split(cnv_blk *b, ut_point *cursor) {
  if (!editable(b)) return 0;
  u32 cur;
  if (!cursor_pos(b, cursor, &cur)) return 0;
  const u32 end = b->rows * b->cols;
  // Finds the free blanks at the end of the field, which are all the room a split has; with none
  // it is refused.
  u32 last = end;
  while (last > 0 && at(b, last - 1) == ' ') --last;
  // last: one past the last non-blank, 0 when the field is blank.
  if (last == end) return 0;
  if (last > cur) {
    // At least 1, because a full field has already returned. With 0 the loop would blank each
    // character it had just written.
    const u32 shift = end - last;
    // Runs backwards so that no character is overwritten before it has moved. "ABCDEF" in 10
    // places with the cursor at position 2 has a shift of 4 and becomes "AB    CDEF".
    for (u32 s = last; s-- > cur;) {
      at(b, s + shift) = at(b, s);
      at(b, s) = ' ';
    }
  }
  // Only stored, not shown again, so the display keeps the gap just as the move left it.
  return cv_etoi(b);
}

u8 cv_end_parag(cnv_blk *b, ut_point *cursor) {
  if (!editable(b)) return 0;
  u32 cur;
  if (!cursor_pos(b, cursor, &cur)) return 0;
  // The mark replaces the character under the cursor; nothing is shifted to make room for it.
  at(b, cur) = com->para_mark;
  cv_etoi(b);
  // The display must now come from the field just stored, even if it showed an alternate value or
  // a constant before.
  b->dspl_src = 0;
  // The next paragraph starts on the following row; on the last row the cursor only moves on by
  // one column.
  if (static_cast<u32>(cursor->row) < b->rows) {
    ++cursor->row;
    cursor->col = 1;
  } else {
    ++cursor->col;
  }
  return cv_itoe(b);
}

// ---- Addresses and buffers ----------------------------------------------------------------------

void *velt::cv_field_addr(const cnv_blk *b) { return through(b->int_addr, b->int_ind); }

// Forgets the buffers without freeing them, so their memory has to be released with its pool. The
// zero length makes the next change report allocate again.
void velt::cv_reset_buffers() {
  dspl_buf_ptr = nullptr;
  dspl_buf_len = 0;
  cv_buf = cv_wbuf{};
  cv_alt_buf = cv_wbuf{};
}

// Reads com->base_scope, so com must be set up before the first change report needs a buffer.
mm_pool_rec *velt::cv_pool() { return mm_create_pool(" CV_POOL   ", com->base_scope); }
