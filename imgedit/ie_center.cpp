// OPTION 5: the cursor's row centred in the image, its text, items,
// characteristics and translation exceptions moved by one shift.
#include <algorithm>
#include <cstring>
#include <vector>

#include "core/ut.h"
#include "imgedit/ie_int.h"
#include "wm/tm.h"
#include "wm/wm.h"

namespace velt {

namespace {

// Moves everything on the cursor's row sideways so that it sits in the middle of the image. The
// first and last occupied columns are taken over text, items and characteristics together, and the
// one shift derived from them is applied to each kind of record in the work files. Only after that
// are the window's item and characteristic files rebuilt from the work files and the window
// updated.
i32 get_i32(const u8 *p) { return static_cast<i32>(get_u32le(p)); }
void put_i32(u8 *p, i32 v) { put_u32le(p, static_cast<u32>(v)); }

}  // namespace

void scr_center(ie_state *ie, show_blk &sb, u8 *image) {
  const i32 r = sb.log_pos.row, w = ie->cols;
  if (r < 1 || r > ie->rows) return;
  upd_row(ie, image);
  ief::holding chrs(ie, ief::INIT_IE_CHR_FDB, "CHR", ie_chr::kLen);
  ief::holding items(ie, INIT_IE_ITM_FDB, "ITEM", ie_itm::kLen);
  // The row's extent: its characteristics, items and text.
  i64 lo = 32767, hi = 0;
  const std::vector<std::vector<u8>> row_chrs = ief::row_recs(ie->chr_work, image, r, ie_chr::kLen, "Bad start ");
  for (const std::vector<u8> &c : row_chrs) {
    const i64 k = get_i32(c.data() + ie_key::kCol);
    lo = std::min(lo, k);
    hi = std::max(hi, k + get_i32(c.data() + ie_chr::kCols) - 1);
  }
  const std::vector<std::vector<u8>> row_items = ief::row_recs(ie->itm_work, image, r, ie_itm::kLen, "Bad start");
  for (const std::vector<u8> &it : row_items) {
    const i64 k = get_i32(it.data() + ie_key::kCol);
    lo = std::min(lo, k);
    hi = std::max(hi, k + get_i32(it.data() + ie_itm::kDsplCols) - 1);
  }
  const char *b = ief::row_buf(ie, r);
  // n ends as the number of blank columns before the first character and last as the column of the
  // last one: two blanks followed by AB give n = 2 and last = 4.
  i32 n = 0, last = 0;
  for (i32 x = 1; b != nullptr && x <= w; ++x)
    if (b[x - 1] != ' ') {
      if (last == 0) n = x - 1;
      last = x;
    }
  // With no text, n = w keeps the copying loop below from moving anything, and a wholly empty row
  // ends with lo > hi.
  if (last == 0) n = w;
  if (n + 1 < lo) lo = n + 1;
  if (last != 0) hi = std::max<i64>(hi, last);
  const i64 width = hi - lo + 1;
  if (lo > hi || width == 0 || width == w) return;
  // An odd spare column goes to the right: in 60 columns a width of 10 starts at 26 with 25 free
  // on each side, and a width of 9 also starts at 26, with 25 free on the left and 26 on the
  // right.
  const i64 start = w / 2 - width / 2 + (w % 2 == 0 && width % 2 == 1 ? 0 : 1);
  const i32 shift = static_cast<i32>(start - lo);
  if (shift == 0) return;
  // The text from its first character on.
  for (std::vector<u8> &rec : ief::row_recs(ie->row_work, image, r, ie_row::kLen, "Bad row read ")) {
    rec.resize(ie_row::kLen, ' ');
    ief::drop(ie->row_work, rec.data(), ie_row::kLen, "Bad row read ", "Bad row rewrite ");
    char *t = reinterpret_cast<char *>(rec.data() + ie_row::kText);
    const i32 m = std::min(w, static_cast<i32>(ie_row::kTextLen));
    // Old and new columns can overlap, so the shift reads from a copy.
    std::vector<char> was(t, t + m);
    std::memset(t, ' ', static_cast<size_t>(m));
    for (i32 x = n + 1; x <= m; ++x)
      if (const i32 y = x + shift; y >= 1 && y <= m) t[y - 1] = was[static_cast<size_t>(x - 1)];
    ief::write(ie->row_work, rec.data(), ie_row::kLen, "Bad row rewrite ");
  }
  // The exceptions: the far end first, so that none moves twice.
  if (shift < 0)
    for (i32 k = 1; k <= w; ++k) move_except_row(ie, image, r, k, shift, 32767);
  else
    for (i32 k = w; k >= 1; --k) move_except_row(ie, image, r, k, shift, 32767);
  // All old records are deleted before a shifted one is written: with a shift of 3, a record going
  // from column 5 to 8 could otherwise meet one still keyed at 8.
  for (const std::vector<u8> &c : row_chrs) {
    std::vector<u8> rec = c;
    ief::drop(ie->chr_work, rec.data(), ie_chr::kLen, "Bad delete ", "Bad delete ");
    put_i32(rec.data() + ie_key::kCol, get_i32(rec.data() + ie_key::kCol) + shift);
    chrs.add(rec.data(), "Bad chr write ");
  }
  for (const std::vector<u8> &c : chrs.take()) ief::write(ie->chr_work, c.data(), ie_chr::kLen, "Bad write ");
  for (const std::vector<u8> &it : row_items) {
    std::vector<u8> rec = it;
    ief::drop(ie->itm_work, rec.data(), ie_itm::kLen, "Bad delete ", "Bad delete ");
    put_i32(rec.data() + ie_key::kCol, get_i32(rec.data() + ie_key::kCol) + shift);
    items.add(rec.data(), "Bad imt write ");
  }
  for (const std::vector<u8> &it : items.take()) ief::write(ie->itm_work, it.data(), ie_itm::kLen, "Bad write ");
  populate_itm(ie, image);
  populate_chr(ie, image, true);
  wm_upd_reg(ie->img_wnd, ie->litm, ie->lchr);
}

}  // namespace velt
