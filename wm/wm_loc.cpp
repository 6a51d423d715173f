// Locating: the window, text region, text cell and item under a position
// on a surface, and the surface position of a text cell.
#include <cstring>

#include "wm/wm_int.h"

using namespace velt;

namespace {

// One step of the region walk of find_wreg.
enum step { kBackRow, kBackCol, kFwdRow, kFwdCol };

}  // namespace

// Fills curs in stages, so a return of 1 may come with only part of it set: curs_reg stays null
// where the rectangle has no owner, tpos stays 0,0 where no text region lies under the position,
// and ipos stays 0,0 without an item. Bad arguments leave curs untouched. The window's reg_no
// changes too, to the region found or 0.
u8 wm_locate(srf *tsrf, const ut_point *local_pos, wm_curs *curs) {
  if (tsrf == nullptr) {
    WM_ERR("wm_locate() - bad tsrf");
    return 0;
  }
  if (local_pos == nullptr) {
    WM_ERR("wm_locate() - bad local_pos");
    return 0;
  }
  if (curs == nullptr) {
    WM_ERR("wm_locate() - bad curs");
    return 0;
  }
  std::memset(curs, 0, sizeof *curs);
  RECT x;
  if (!find_rect(tsrf, local_pos->row, local_pos->col, &x)) return 0;
  reg *w = x.owner.get();
  if (w == nullptr) return 1;
  curs->curs_reg = w;
  curs->wpos = ut_point{local_pos->row - w->d.row + 1, local_pos->col - w->d.col + 1};
  wreg_pos o;
  if (!find_wreg(&o, curs->wpos, w)) {
    w->reg_no = 0;
    return 1;
  }
  w->reg_no = o.reg_no;
  curs->tpos = ut_point{o.row, o.col};
  TCHR *c = find_tchr(w, o.t, curs->tpos);
  if (c != nullptr && c->item) curs->ipos = ut_point{c->item->it.row, c->item->it.col};
  return 1;
}

// Walks the region list from the current region, or the first if none is current, with n kept in
// step with t so that it is the region's number on a hit.
u8 find_wreg(wreg_pos *out, ut_point pos, reg *w) {
  treg *t = w->cur_no != 0 ? w->cur_treg.get() : w->first.get();
  i32 n = w->cur_no != 0 ? w->cur_no : 1;
  const i32 RC = w->d.reg_cols, H = w->d.rows, G = w->grid_cols;
  // Each step moves one way through a finite list; a walk longer than the
  // list twice over would be going round.
  for (i32 guard = 2 * w->reg_cnt + 4; guard > 0; --guard) {
    if (t == nullptr || t->col_no == 0) return 0;
    const i32 first_col = (t->col_no - 1) * RC + 1, last_col = t->col_no * RC;
    // Tested before the plain rectangle because these cells lie in the next column. With H 10, a
    // region at row 8 with 5 rows has two rows left over; window row 1 there is text row 1 + (10 -
    // 8 + 1) = 4.
    if (H < t->row - 1 + t->rows && t->col_no < G && last_col < pos.col && pos.col <= last_col + RC &&
        pos.row <= t->row + t->rows - H - 1) {
      // The overflow of a region that passed the bottom of its column.
      *out = wreg_pos{static_cast<u16>(n), t, pos.row + (H - t->row + 1), pos.col - last_col};
      return 1;
    }
    const i32 last_row = t->row + t->vis_rows - 1;
    if (pos.row >= t->row && pos.row <= last_row && pos.col >= first_col && pos.col <= last_col) {
      i32 row = pos.row - t->row + 1;
      // This first region shows its last rows: with 8 rows and 5 visible, its top line is text row
      // 4.
      if (w->d.scroll == 4 && t->col_no == 1 && t->row == 1 && t->vis_rows < t->rows) row += t->rows - t->vis_rows;
      *out = wreg_pos{static_cast<u16>(n), t, row, pos.col - first_col + 1};
      return 1;
    }
    // Scroll type 2 settles the row before the column; the other types settle the column first.
    const bool left = pos.col<first_col, right = pos.col> last_col;
    step s;
    if (pos.row < t->row)
      s = w->d.scroll == 2 ? kBackRow : left ? kBackCol : right ? kFwdCol : kBackRow;
    else if (pos.row > last_row)
      s = w->d.scroll == 2 ? kFwdRow : left ? kBackCol : right ? kFwdCol : kFwdRow;
    else
      s = left ? kBackCol : kFwdCol;
    const treg *from = t;
    switch (s) {
      case kBackRow:
        do t = t->prev.get(), --n;
        while (t != nullptr && t->row == from->row && w->d.scroll == 2);
        break;
      case kBackCol:
        do t = t->prev.get(), --n;
        while (t != nullptr && t->col_no == from->col_no);
        break;
      case kFwdRow:
        do t = t->next.get(), ++n;
        while (t != nullptr && t->row == from->row && w->d.scroll == 2);
        // Leaving the column means the position lies below its last region.
        if (w->d.scroll == 3 && t != nullptr && t->col_no != from->col_no) return 0;
        break;
      case kFwdCol:
        do t = t->next.get(), ++n;
        while (t != nullptr && t->col_no == from->col_no);
        break;
    }
  }
  return 0;
}

// The reverse of find_wreg for one region; out is 0,0 whenever it returns 0.
u8 reg_to_srf(ut_point *out, ut_point pos, treg *t) {
  *out = ut_point{0, 0};
  if (t->col_no == 0) return 0;
  reg *w = t->owner.get();
  const i32 RC = w->d.reg_cols, H = w->d.rows;
  if (w->d.scroll <= 3) {
    *out = ut_point{w->d.row + t->row - 1 + pos.row - 1, w->d.col + pos.col - 1 + (t->col_no - 1) * RC};
    return 1;
  }
  // Scroll type 4: first relative to the window, then on the surface.
  ut_point in;
  if (H < pos.row - 1 + t->row) {
    if (t->col_no >= w->grid_cols) return 0;
    in = ut_point{pos.row + t->row - H - 1, pos.col + t->col_no * RC};
  } else if (t->col_no == 1 && t->row == 1) {
    // Rows scrolled off the top have no surface position.
    const i32 hidden = t->rows - t->vis_rows;
    if (pos.row <= hidden) return 0;
    in = ut_point{pos.row - hidden, pos.col};
  } else {
    in = ut_point{pos.row - 1 + t->row, pos.col + (t->col_no - 1) * RC};
  }
  *out = ut_point{w->d.row + in.row - 1, w->d.col + in.col - 1};
  return 1;
}

// If the cell is not on the surface, asks for enough visible rows, has the layout redone and tries
// once more; the result can still be 0.
u8 scroll_to_pos(ut_point *out, ut_point pos, treg *t) {
  if (reg_to_srf(out, pos, t)) return 1;
  reg *w = t->owner.get();
  const bool head = t->col_no == 1 && t->row == 1;
  // The head region shows its tail, so reaching row 2 of 8 takes 7 visible rows; another region is
  // counted from its top.
  const i32 want = head ? t->rows - pos.row + 1 : pos.row;
  w->min_rows = static_cast<u16>(want < 0 ? 0 : want);
  w->flags |= kRegLayout;
  adjust_reg_pos(t);
  return reg_to_srf(out, pos, t);
}
