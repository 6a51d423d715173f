// The image window: a row item per image row, the characteristic runs
// over the cells, and the size an item takes on the image.
#include <cstring>
#include <string>
#include <vector>

#include "core/com.h"
#include "core/mark.h"
#include "core/mm.h"
#include "core/ut.h"
#include "fms/fm.h"
#include "fms/la.h"
#include "imgedit/ie_int.h"
#include "interp/ii.h"
#include "process/pc_int.h"
#include "process/pc_rec.h"
#include "types/cnv.h"
#include "types/delem.h"
#include "wm/wm.h"

namespace velt {
namespace {

// Fills the item and characteristic files behind the image window from the editor's work files,
// and works out how many rows and columns an item covers. populate_itm loads the text into one
// buffer per image row and writes an item for each buffer. populate_chr paints attribute bits into
// a grid of cells, characteristics first and items over them, and then joins equal neighbours into
// runs. Items whose size is still 0 or automatic go through get_itm_dspl_size on the way, and the
// result is stored in the ITEM work file.
constexpr u32 kTyping = 0x1, kBase = 0x2, kFirst = 0xC, kBold = 0x40, k80 = 0x80, kUnder = 0x100;
constexpr u32 kItem = 0x3000, kOverlap = 0x2C0, kAttr4000 = 0x4000, kBoxOrigin = 0x8000000, kBox = 0x80000000;

i32 get_i32(const u8 *p) { return static_cast<i32>(get_u32le(p)); }
void put_i32(u8 *p, i32 v) { put_u32le(p, static_cast<u32>(v)); }

// The attribute bits of a characteristic's flags and colour.
u32 chr_bits(const u8 *c) {
  u32 v = 0;
  if (c[ie_chr::kFlag56] == '1') v |= kAttr4000;
  if (c[ie_chr::kFlag57] == '1') v |= kUnder;
  if (c[ie_chr::kFlag58] == '1') v |= kBold;
  if (c[ie_chr::kFlag59] == '1') v |= k80;
  // Any colour but 0 sets the same bit as flag 59; the colour number itself does not reach the
  // run.
  if (c[ie_chr::kColour] != 0) v |= k80;
  return v;
}

void empty(arb *a) {
  u32 st = 0;
  if (!ief::del_all(a, nullptr, 0, a->max_len != 0 ? a->max_len : 400, &st)) ief::fatal(st, "Bad del", __LINE__);
}

void write_run(ie_state *ie, i32 row, i32 col, i32 rows, i32 cols, u32 attr, i32 item_row, i32 item_col) {
  chr c{};
  c.region = 0;
  c.row = row;
  c.col = col;
  c.rows = rows;
  c.cols = cols;
  c.attr = attr;
  c.item_row = item_row;
  c.item_col = item_col;
  if (!ief::put(ie->lchr, reinterpret_cast<u8 *>(&c), sizeof c))
    ief::fatal(ie->lchr->status, "Bad chr write ", __LINE__);
}

// Rounds up for positive operands: 30 characters over 4 rows take (30 + 3) / 4 = 8 columns. b must
// not be 0, which is why get_itm_dspl_size first turns sizes of 0 into automatic ones.
i32 div_up(i32 a, i32 b) { return (a + b - 1) / b; }

}  // namespace

void BIN8_PREP(itm *i) {
  DELEM d;
  std::memset(static_cast<void *>(&d), 0, sizeof d);
  INIT_NUM_DELEM(&d, 1, 3);
  d.elem_type = ET_BIN;
  ut_cpy_fill(d.elem_msk, "000", kMaskLen);
  ut_cpy_fill(d.elem_dspl_msk, "000", kMaskLen);
  sitm s;
  cv_bld_sitm(&s, &d, nullptr, "0IE", "00");
  // Cleared before cv_cmpl fills i->cnv; clearing it later would wipe the compiled conversion.
  std::memset(i, 0, sizeof *i);
  if (!cv_cmpl(&i->cnv, &s, nullptr)) sys_err(ief::kModule, __LINE__, "BIN8_PREP() - cv_cmpl");
  i->row = 1;
  i->col = 1;
  i->cnv.int_ind = 0;  // the data at int_addr itself
  i->needs_cnv = 1;
}

// populate_chr indexes its grid without a check of its own, so this test keeps its writes inside.
// The last row is row + rows - 1: four rows from row 5 end at row 8 and fit an image of exactly 8
// rows.
bool check_bounds(i32 img_rows, i32 img_cols, i32 row, i32 col, i32 rows, i32 cols) {
  // Computed in 64 bits: sizes come from design records.
  if (row < 1 || col < 1 || rows < 1 || cols < 1) return false;
  return row <= img_rows && col <= img_cols && static_cast<i64>(row) + rows - 1 <= img_rows &&
         static_cast<i64>(col) + cols - 1 <= img_cols;
}

void populate_itm(ie_state *ie, const u8 *image) {
  const i32 rows = ie->rows, cols = ie->cols;
  empty(ie->litm);
  for (i32 r = 1; r <= rows; ++r) {
    // A buffer is allocated the first time its row is seen and reused by later calls, which only
    // blank it.
    if (ief::row_buf(ie, r) == nullptr) ief::row_buf(ie, r) = static_cast<char *>(MM_ALLOC(ie_pool, cols));
    SET_BLANK(ief::row_buf(ie, r), static_cast<u32>(cols));
  }
  const u32 st = ief::each(ie->row_work, nullptr, 0, ie_row::kLen, [&](u8 *rec, u16 n) {
    if (std::memcmp(rec, image, ie_img::kKeyLen) != 0 || n < ie_row::kText) return true;
    const i32 r = get_i32(rec + ie_key::kRow);
    if (r < 1 || r > rows) return true;
    // The copy is limited by the record's actual text, the text field and the image width; columns
    // beyond it keep the blanks set above.
    const u32 len = std::min<u32>(std::min<u32>(n - ie_row::kText, ie_row::kTextLen), static_cast<u32>(cols));
    std::memcpy(ief::row_buf(ie, r), rec + ie_row::kText, len);
    return true;
  });
  if (st != kFsEof) ief::fatal(st, "Bad row file read ", __LINE__);
  for (i32 r = 1; r <= rows; ++r) {
    u8 rec[citm_rec::kLen] = {};
    auto *i = reinterpret_cast<itm *>(rec);
    ALP_PREP(i);
    i->row = r;
    SET_ITM(i, static_cast<u16>(cols), 1, ief::row_buf(ie, r));
    i->region = 0;
    if (!ief::put(ie->litm, rec, citm_rec::kLen)) ief::fatal(ie->litm->status, "Bad itm write ", __LINE__);
  }
}

// Returns false when a characteristic or an item does not lie wholly inside the image. No run has
// been written by then, so lchr is left empty.
bool populate_chr(ie_state *ie, const u8 *image, bool typing) {
  const i32 rows = ie->rows, cols = ie->cols;
  // 1.
  if (ie->view_flag && populate_echr_point != nullptr) populate_echr_point(ie, image);
  // 2.
  empty(ie->lchr);
  const u32 base = typing ? (kBase | kTyping) : kBase;
  std::vector<u32> cell(static_cast<size_t>(rows) * static_cast<size_t>(cols), base);
  auto at = [&](i32 r, i32 c) -> u32 & { return cell[static_cast<size_t>(r - 1) * cols + (c - 1)]; };
  arb *src = ie->view_flag ? ie->echr : ie->chr_work;
  // 3.
  bool fits = true;
  u32 st = ief::each(src, nullptr, 0, ie_chr::kLen, [&](u8 *c, u16) {
    const i32 r = get_i32(c + ie_key::kRow), k = get_i32(c + ie_key::kCol);
    const i32 nr = get_i32(c + ie_chr::kRows), nc = get_i32(c + ie_chr::kCols);
    if (!check_bounds(rows, cols, r, k, nr, nc)) {
      fits = false;
      return false;
    }
    if (c[ie_chr::kBox] == '1') {
      // Only the corner cell is marked. Unless something later covers that cell, step 5 writes no
      // run for it, and step 6 writes the box as a single run of its full size.
      at(r, k) = kBoxOrigin;
      return true;
    }
    // Assigned, not ORed, so where two characteristics overlap the later record replaces the
    // earlier one's bits.
    const u32 v = base | chr_bits(c) | (ie->view_flag ? kFirst : 0);
    for (i32 y = r; y < r + nr; ++y)
      for (i32 x = k; x < k + nc; ++x) at(y, x) = v;
    return true;
  });
  // Tested before the status, because a scan stopped by the callback need not end with kFsEof,
  // which the next line takes as fatal.
  if (!fits) return false;
  if (st != kFsEof) ief::fatal(st, "Bad chr file read ", __LINE__);
  // 4.
  i32 prev_r = 0, prev_c = 0, prev_nr = 0, prev_nc = 0;
  bool first = true;
  // Read completely before the loop, since the loop rewrites records of this same file.
  std::vector<std::vector<u8>> items = ief::all(ie->itm_work, nullptr, 0, ie_itm::kLen, &st);
  if (st != kFsEof) ief::fatal(st, "Bad itm file read ", __LINE__);
  for (std::vector<u8> &rec : items) {
    u8 *w = rec.data();
    if (rec.size() < ie_itm::kLen) continue;
    i32 dr = get_i32(w + ie_itm::kDsplRows), dc = get_i32(w + ie_itm::kDsplCols);
    if (dr == 0 || dr == ie_itm::kAuto || dc == 0 || dc == ie_itm::kAuto) {
      // The size stays in the work record for later calls.
      get_itm_dspl_size(ie, w, image);
      u8 held[ie_itm::kLen];
      std::memcpy(held, w, sizeof held);
      if (!ief::get(ie->itm_work, 0, held, ie_itm::kLen, kAoHold))
        ief::fatal(ie->itm_work->status, "Bad itm file read ", __LINE__);
      // The held read has replaced the buffer with the stored record, so the sized one is copied
      // in again before the rewrite.
      std::memcpy(held, w, sizeof held);
      ie->itm_work->rec = held;
      ie->itm_work->rec_len = ie_itm::kLen;
      ie->itm_work->options = 0;
      if (!fm_rewrite(ie->itm_work)) ief::fatal(ie->itm_work->status, "Bad itm write ", __LINE__);
      dr = get_i32(w + ie_itm::kDsplRows);
      dc = get_i32(w + ie_itm::kDsplCols);
    }
    const i32 r = get_i32(w + ie_key::kRow), k = get_i32(w + ie_key::kCol);
    if (!check_bounds(rows, cols, r, k, dr, dc)) return false;
    at(r, k) |= kFirst;
    u32 add = kItem;
    if (w[ie_itm::kFlag88] == '1' || w[ie_itm::kFlag91] == '1') add |= kBold;
    if (w[ie_itm::kFlag90] == '1') add |= kUnder;
    if (w[ie_itm::kFlag92] == '1') add |= k80;
    for (i32 y = r; y < r + dr; ++y)
      for (i32 x = k; x < k + dc; ++x) at(y, x) = (at(y, x) & ~kTyping) | add;
    // An item that starts inside the one just before it marks that item's columns left of its own
    // start, on all of that item's rows. After a 2 by 10 item at 8,5, an item at 9,8 marks columns
    // 5 to 7 in rows 8 and 9.
    if (!first && r >= prev_r && r < prev_r + prev_nr && k >= prev_c && k < prev_c + prev_nc) {
      for (i32 y = prev_r; y < prev_r + prev_nr; ++y)
        for (i32 x = prev_c; x < k; ++x) at(y, x) |= kOverlap;
    }
    first = false;
    prev_r = r, prev_c = k, prev_nr = dr, prev_nc = dc;
  }
  // 5.
  for (i32 r = 1; r <= rows; ++r) {
    i32 c = 1;
    while (c <= cols) {
      const u32 v = at(r, c);
      i32 e = c;
      while (e + 1 <= cols && at(r, e + 1) == v) ++e;
      // Neighbours join only when every attribute bit is equal, and a run never crosses the end of
      // a row.
      if (v != kBoxOrigin) write_run(ie, r, c, 1, e - c + 1, v, r, 1);
      c = e + 1;
    }
  }
  // 6.
  st = ief::each(src, nullptr, 0, ie_chr::kLen, [&](u8 *c, u16) {
    if (c[ie_chr::kBox] != '1') return true;
    write_run(ie, get_i32(c + ie_key::kRow), get_i32(c + ie_key::kCol), get_i32(c + ie_chr::kRows),
              get_i32(c + ie_chr::kCols), kBox | kBoxOrigin | chr_bits(c), 0, 0);
    return true;
  });
  if (st != kFsEof) ief::fatal(st, "Bad chr file read ", __LINE__);
  return true;
}

void populate_bare(ie_state *ie) {
  empty(ie->lchr);
  for (i32 r = 1; r <= ie->rows; ++r) write_run(ie, r, 1, 1, ie->cols, kBase, r, 1);
}

// Returns false, with a display size of 1 by 1, when the element cannot be read or yields no
// length. A given size of 0 is turned into kAuto in the record in either case.
bool get_itm_dspl_size(ie_state *ie, u8 *w, const u8 *image) {
  // 1.
  for (u32 off : {ie_itm::kRows, ie_itm::kCols})
    if (get_i32(w + off) == 0) put_i32(w + off, ie_itm::kAuto);
  auto fallback = [&] {
    put_i32(w + ie_itm::kDsplRows, 1);
    put_i32(w + ie_itm::kDsplCols, 1);
    return false;
  };
  // 2.
  const char ap[4] = {static_cast<char>(w[ie_itm::kAp]), static_cast<char>(w[ie_itm::kAp + 1]),
                      static_cast<char>(w[ie_itm::kAp + 2]), 0};
  const bool own = std::memcmp(ap, ie->blk->ap, 3) == 0;
  char ver[3] = {ie->blk->ver[0], ie->blk->ver[1], 0};
  if (!own && IS_ZOZ_AP(ap)) std::memcpy(ver, "00", 2);
  arb *el = own ? ie->elem : ii_open_delem_fi(ap, ver);
  if (el == nullptr) return fallback();
  DELEM e;
  SET_BLANK(&e, sizeof e);
  std::memcpy(e.elem_name, w + ie_itm::kName, sizeof e.elem_name);
  const bool found = pc_read_key(el, 0, reinterpret_cast<u8 *>(&e), sizeof e);
  // Closed before the result is tested, so both ways out release it; the editor's own element file
  // stays open.
  if (!own) FM_CLOSE(el, 0);
  if (!found) return fallback();
  // 3.
  sitm s{};
  cv_bld_sitm(&s, &e, w, ap, ver);
  cnv_blk b{};
  const cv_area area{ie->rows, ie->cols};
  const bool compiled = cv_cmpl(&b, &s, &area) != 0;
  if (!compiled) {
    char parm[26];
    SET_BLANK(parm, sizeof parm);
    std::memcpy(parm, ap, 3);
    parm[3] = '.';
    std::memcpy(parm + 4, w + ie_itm::kName, 22);
    auto *text = static_cast<char *>(MM_ALLOC(ie_pool, sizeof parm));
    std::memcpy(text, parm, sizeof parm);
    len_str p{};
    p.len = sizeof parm;
    p.str = text;
    if (ie->msgs != nullptr) la_add_msg(4, ie->msgs, b.status, 0, &p);
    mm_free(text);
  }
  // 4. A conversion that did not compile has no display length.
  const bool alpha = IS_ELEM_ALP(e.elem_type);
  // Text takes the token's width when the item has a token and its field length otherwise; other
  // types take the display length of the compiled conversion.
  const i32 L = !compiled ? 0 : alpha ? (s.token_kind != -1 ? s.token_width : s.len) : b.dspl_len;
  if (L <= 0) return fallback();
  i32 rows = 1, cols = L;
  // 6.
  if (alpha) {
    const i32 ir = get_i32(w + ie_itm::kRows), ic = get_i32(w + ie_itm::kCols);
    const i32 col = get_i32(w + ie_key::kCol);
    if (ir != ie_itm::kAuto && ic != ie_itm::kAuto) {
      rows = ir;
      cols = ic;
    } else if (ir != ie_itm::kAuto) {
      rows = ir;
      cols = div_up(L, ir);
    } else if (ic != ie_itm::kAuto) {
      cols = ic;
      rows = div_up(L, ic);
    } else if (static_cast<i64>(L) - 1 + col > ie->cols) {
      // With both sizes automatic, text that would pass the right edge is wrapped: 30 characters
      // at column 41 of 60 have 20 columns left and take 2 rows, while at column 31 they end
      // exactly at 60 and stay on one row. A start beyond the edge is given one column.
      cols = ie->cols - col + 1;
      if (cols < 1) cols = 1;
      rows = div_up(L, cols);
    }
    if (rows < 1) rows = 1;
    if (cols < 1) cols = 1;
  }
  (void)image;
  put_i32(w + ie_itm::kDsplRows, rows);
  put_i32(w + ie_itm::kDsplCols, cols);
  return true;
}

}  // namespace velt
