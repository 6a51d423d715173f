// The screen update: the message and status lines, the cursor, the layout
// of a window's text regions on its surface, the changed lines of every
// screen rectangle with their attribute runs, terminal scrolls for regions
// that moved inside a wholly visible window, and the boxes.
//
// Invariants:
//  1. After an update every text region drawn shows what its old_*
//     placement says, and its row flags are clear: a row is sent again only
//     when its flag is set, its region was not shown, or its rectangle of
//     the screen map changed.
//  2. A scroll moves only cells of one window that is a single screen
//     rectangle, so it never moves another window's cells.
#include <algorithm>
#include <climits>
#include <cstring>

#include "core/com.h"
#include "fms/fms_damage.h"
#include "wm/wm_scr.h"

using namespace velt;

namespace {

constexpr u32 kInactiveDrop = 0x1245;
constexpr u32 kNoItemStart = 0x4;

// Before the window manager's state exists the terminal block is taken from com.
trm *term() { return wm_s != nullptr ? wm_s->term : static_cast<trm *>(com->trm_blk.get()); }

srf *base_srf() { return static_cast<srf *>(com->base_srf.get()); }

// Scrolls a rectangle given in the surface coordinates of a screen-map
// rectangle.
void scroll_at(const TRECT &r, i32 top, i32 left, i32 rows, i32 cols, u8 dir, i32 count) {
  // Callers pass sizes and counts as they compute them; one below 1 means there is nothing to
  // move, and no call goes out.
  if (rows < 1 || cols < 1 || count < 1) return;
  ut_point at;
  SRF_TO_PHY(&at, ut_point{top, left}, &r);
  tm_op_scroll(term(), at, ut_point{rows, cols}, dir, count);
}

// Blanks the part of a surface rectangle that lies inside r.
void blank_in(const TRECT &r, i32 top, i32 left, i32 bottom, i32 right) {
  top = std::max(top, r.top), left = std::max(left, r.left);
  bottom = std::min(bottom, r.bottom), right = std::min(right, r.right);
  if (top > bottom || left > right) return;
  // Scrolling a rectangle by its own height pushes all of its text out and leaves blanks: rows 4
  // to 6 are scrolled up by 3.
  scroll_at(r, top, left, bottom - top + 1, right - left + 1, kScrollUp, bottom - top + 1);
}

bool any_flag(treg *t) {
  const u8 *f = treg_flags(t);
  return std::any_of(f, f + t->rows, [](u8 b) { return b != 0; });
}

// Compares all four edges, since a region can keep its top and still show more or fewer rows.
bool moved(const treg *t) {
  return t->top != t->old_top || t->left != t->old_left || t->bottom != t->old_bottom || t->right != t->old_right;
}

// Sets the first free row of columns from_col to to_col, counted from 1. Columns past the grid are
// ignored, and a range such as 1 to 0 sets nothing, which reset_wnd relies on when the last region
// is in column 1. Marks 1 belong to the layout being made, marks 0 to the one last drawn.
void set_marks_full(reg *w, i32 from_col, i32 to_col, i32 row) {
  ut_point *m = wm_marks(w, 1);
  for (i32 k = from_col; k <= to_col && k <= w->grid_cols; ++k) m[k - 1].row = row;
}

// Moves the regions of a window that is exactly the rectangle r by
// terminal scrolls.
void scroll_regions(reg *w, const TRECT &r) {
  const i32 RR = w->d.reg_rows, RC = w->d.reg_cols;
  // The shift that earlier scrolls of this pass already gave to the regions after them. Say rows 3
  // to 6 held four one-row regions and the first has gone: the next moves from 4 to 3, so d is -1,
  // one scroll up is sent and a becomes -1. The one from 5 to 4 then gives 4 - (5 - 1) = 0 and
  // needs no scroll.
  i32 a = 0;
  u16 col = 0;
  for (treg *t = w->first.get(); t != nullptr && t->col_no != 0; t = t->next.get()) {
    // A region that was not on the screen has no cells to move; draw sends it whole.
    if (t->old_col_no == 0) continue;
    // A scroll in one region column moves nothing of the next one.
    if (w->d.scroll != 2 && t->col_no != col) a = 0;
    col = t->col_no;
    if (w->d.scroll == 2 && t->top == t->old_top) {
      const i32 d = t->left - (t->old_left + a);
      // The same sum as for rows, sideways. A region going from column 25 to 5 gives d = -20, and
      // the columns from 5 on scroll left by 20; a following one going from 45 to 25 then gives 25
      // - (45 - 20) = 0.
      if (d < 0)
        scroll_at(r, t->top, t->left, RR, w->right - t->left + 1, kScrollLeft, -d);
      else if (d > 0)
        scroll_at(r, t->old_top, t->old_left + a, RR, w->right - (t->old_left + a) + 1, kScrollRight, d);
      a += d;
      continue;
    }
    if (w->d.scroll == 2 || t->left != t->old_left) {
      a = 0;
      // The region changed its row or column in a way no scroll of this pass can follow. Zero
      // marks it as not shown, so draw sends all its rows.
      t->old_col_no = 0;
      continue;
    }
    if (w->bottom < t->old_top - 1 + t->rows && t->top != t->old_top) {
      // Rows that lay below the window: no scroll brings them into view.
      const i32 base = t->top < t->old_top ? t->old_top : t->top;
      // Flags the rows that were cut off, so draw sends them after the scroll. With the window's
      // bottom at 6, a region of 4 rows that stood at 5 showed only two; when it moves to 3, the
      // loop starts at 6 - 5 + 2 = 3 and flags rows 3 and 4.
      for (i32 i = std::max(w->bottom - base + 2, 1); i <= t->rows; ++i) treg_flags(t)[i - 1] = kRowNew;
    }
    i32 d = t->top - (t->old_top + a);
    if (d == 0) {
      // The top is already right, so only the bottom can tell of a move. In scroll type 4 the
      // first region stays at the window's top and shows its last rows, so when it goes from 5
      // visible rows to 4 its text moves up by one.
      d = t->bottom - (t->old_bottom + a);
      if (d == 0) continue;
      if (w->d.scroll != 4) {
        WM_ERR("upd_scr() - impossible situation");
        t->old_col_no = 0;
        continue;
      }
    }
    // The end of the column's used rows moved with the scroll. Without this, draw would compare
    // the new layout with a place the text has already left.
    wm_marks(w, 0)[t->col_no - 1].row += d;
    if (d > 0)
      scroll_at(r, t->old_top + a, t->old_left, w->bottom - (t->old_top + a) + 1, RC, kScrollDown, d);
    else
      scroll_at(r, t->top, t->left, w->bottom - t->top + 1, RC, kScrollUp, -d);
    a += d;
  }
}

// Sends the intersection of a region's area (with its text origin) and r.
void draw_part(const TRECT &r, treg *t, ut_point origin, i32 top, i32 left, i32 bottom, i32 right) {
  // Cuts the area to the screen rectangle. The origin is passed on uncut, because upd_rect needs
  // it to work out which text row and column the cut area starts at.
  const i32 ft = std::max(top, r.top), fl = std::max(left, r.left);
  const i32 tb = std::min(bottom, r.bottom), tr = std::min(right, r.right);
  if (ft > tb || fl > tr) return;
  upd_rect(&r, t, origin, ut_point{ft, fl}, ut_point{tb, tr});
}

void draw(const TRECT &r, reg *w) {
  const i32 H = w->d.rows, RC = w->d.reg_cols;
  if (!r.changed) {
    // Columns whose used rows shrank: their freed rows are blanked.
    const ut_point *prev = wm_marks(w, 0), *cur = wm_marks(w, 1);
    for (i32 k = 0; k < w->grid_cols; ++k) {
      // A mark is the first free row, counted from 1 in the window, so a full column has H + 1. In
      // a window at row 3 with H = 4, a mark that falls from 5 to 3 frees window rows 3 and 4, and
      // screen-map rows 5 and 6 are blanked.
      const i32 was = std::min(prev[k].row, H + 1);
      if (cur[k].row >= was) continue;
      const i32 left = w->d.col + k * RC;
      blank_in(r, w->d.row - 1 + cur[k].row, left, w->d.row - 1 + was - 1, left + RC - 1);
    }
  }
  for (treg *t = w->first.get(); t != nullptr && t->col_no != 0; t = t->next.get()) {
    if (!r.changed && t->old_col_no != 0 && !any_flag(t)) continue;
    ut_point origin{t->top, t->left};
    const bool head4 = w->d.scroll == 4 && t->col_no == 1 && t->row == 1;
    // The first region may have its upper rows hidden, so its text begins above the window. With
    // 10 rows, 4 visible and top 3, the origin is 3 - 6 = -3, and row 3 shows text row 3 + 3 + 1 =
    // 7.
    if (head4) origin.row = t->top - (t->rows - t->vis_rows);
    draw_part(r, t, origin, t->top, t->left, t->bottom, t->right);
    if (w->d.scroll == 4 && !head4 && t->row - 1 + t->rows > H && t->col_no < w->grid_cols) {
      const i32 over = t->row + t->rows - H - 1;
      const ut_point o{t->top - (H - t->row + 1), t->left + RC};
      draw_part(r, t, o, w->d.row, t->left + RC, w->d.row + over - 1, t->left + RC + t->cols - 1);
    }
  }
}

// Fills in all of the box; dr and dc turn surface positions into screen ones, the pan for the
// logical surface and R - 3 rows for the base surface.
void window_box(tm_box *b, const reg *w, i32 dr, i32 dc) {
  b->top = w->d.row + dr;
  b->left = w->d.col + dc;
  b->bottom = w->bottom + dr;
  b->right = w->right + dc;
  u32 f = kBoxArea;
  if (w->d.bottom_rule) f |= kBoxBotRule;
  if (w->d.frame || w->d.top_rule) f |= kBoxOutside;
  if (w->d.frame) f |= kBoxFrame;
  if (w->d.top_rule) f |= kBoxTopRule;
  if (!(w->flags & kRegInactive)) f |= kBoxActive;
  if (w->d.scroll != 0) f |= kBoxScrolled;
  b->flags = f;
}

std::vector<TCHR> box_chrs(reg *w) {
  if (!w->chr2_arb) return {};
  TCHR k{};
  // With no region and the lowest row and column, this key sorts before the window's records, so
  // the collection starts at the first.
  k.row = k.col = INT_MIN;
  auto all = wmf::collect(
      w->chr2_arb.get(), 0, k, [](const TCHR &) { return true; }, "prep_scr() - start failed");
  std::erase_if(all, [](const TCHR &x) { return !(x.attr & kAttrBox); });
  return all;
}

template <class Each>
void each_window(srf *s, Each each) {
  if (s == nullptr) return;
  // The link to the next window is read after the call, so each must not detach the window it is
  // given.
  for (reg *w = static_cast<reg *>(s->wnds.first.get()); w != nullptr; w = static_cast<reg *>(w->slink.next.get()))
    each(w);
}

// Lists the windows of the logical surface, moved by its pan, then those of the physical surface,
// then the three bottom rows with the windows of the base surface. It must run after pos, which
// may change the pan.
void build_boxes(show_blk *sb) {
  srf *p = sb->phy.get(), *l = sb->log.get(), *b = base_srf();
  const i32 R = wm_rows(), C = wm_cols();
  std::vector<tm_box> out;
  each_window(l, [&](reg *w) {
    tm_box x;
    window_box(&x, w, l->pan_row, l->pan_col);
    out.push_back(x);
    for (const TCHR &c : box_chrs(w)) {
      tm_box y{};
      y.top = w->d.row - 1 + c.row + l->pan_row;
      y.left = w->d.col - 1 + c.col + l->pan_col;
      y.bottom = w->d.row - 1 + c.end_row + l->pan_row;
      y.right = w->d.col - 1 + c.end_col + l->pan_col;
      y.flags = 0x48200000 | (c.attr & kBoxChrBits);
      out.push_back(y);
    }
  });
  each_window(p, [&](reg *w) {
    tm_box x;
    window_box(&x, w, 0, 0);
    out.push_back(x);
  });
  out.push_back(tm_box{R - 2, 1, R, C, kBoxArea});
  each_window(b, [&](reg *w) {
    tm_box x;
    window_box(&x, w, R - 3, 0);
    out.push_back(x);
  });
  out.push_back(tm_box{R - 3, 1, R - 3, C, 0x50000000});
  out.push_back(tm_box{R, 1, R, C, 0x50000000});
  if (wm_s == nullptr) return;
  // The array is kept while the number of boxes stays the same and made anew otherwise, so box_cnt
  // must always be the size it was allocated with. The contents are copied at each call in either
  // case.
  if (out.size() != wm_s->box_cnt) {
    if (wm_s->boxes != nullptr) mm_free(wm_s->boxes);
    wm_s->boxes = static_cast<tm_box *>(MM_ALLOC(wm_x.pool, static_cast<u32>(out.size() * sizeof(tm_box))));
    wm_s->box_cnt = static_cast<u32>(out.size());
  }
  std::copy(out.begin(), out.end(), wm_s->boxes);
  wm_s->tsb.box_cnt = wm_s->box_cnt;
  wm_s->tsb.boxes = wm_s->boxes;
}

// The message line: the first message, and the marker when more wait.
void fill_message_line(arb *msgs) {
  const i32 C = wm_s->msg_len;
  SET_BLANK(wm_s->msg_txt, static_cast<u32>(C));
  u32 attr = 0x10;
  std::vector<std::string> texts = msgs != nullptr ? msg_texts(msgs) : std::vector<std::string>{};
  // Files mended since the last show are said first.
  if (const char *mended = velt::fms_mend_notice()) texts.insert(texts.begin(), mended);
  if (!texts.empty()) {
    attr = 0x40;
    const std::string &first = texts.front();
    std::memcpy(wm_s->msg_txt, first.data(), std::min<size_t>(first.size(), static_cast<size_t>(C)));
    if (texts.size() > 1) {
      const u32 m = wm_s->more_len;
      const u32 L = ut_buflen(wm_s->msg_txt, static_cast<u32>(C));
      // The marker follows the text after one blank, or overlays its end when there is no room.
      // With C = 80 and a marker of 6, p is 73: a text of 9 has its marker at 10, while one of 80
      // gets a blank at 73 and the marker in 74 to 79.
      const u32 p = static_cast<u32>(C) - m - 1;
      u32 start;
      if (p < L) {
        wm_s->msg_txt[p] = ' ';
        start = p + 1;
      } else {
        start = L + 1;
      }
      for (u32 k = 0; k < m && start + k < static_cast<u32>(C); ++k) wm_s->msg_txt[start + k] = wm_s->more[k];
    }
  }
  // The text was changed in place, so the item must be told to convert it again, and reg_no must
  // name its region before the update.
  wm_s->msg_itm.needs_cnv = 1;
  wm_s->msg_reg->reg_no = 1;
  if (!wm_upd_itm(wm_s->msg_reg, &wm_s->msg_itm, attr, 0x50, 0)) WM_ERR("prep_scr - wm_upd_itm failed");
}

}  // namespace

namespace velt {

std::vector<std::string> msg_texts(arb *list) {
  std::vector<std::string> out;
  // The list is read through the caller's own control block, so a copy is put back at the end and
  // the caller's options, key and buffer settings are as before.
  const arb saved = *list;
  // One buffer, allocated at the first call and shared by later ones. The texts are copied out of
  // it into strings before the next read overwrites it.
  static u8 *rec = static_cast<u8 *>(region_static_alloc(8 + 512));
  list->key_num = 0;
  list->key_end = nullptr;
  list->options = kAoFirst;
  list->rec = rec;
  list->max_len = 8 + 512;
  if (fm_start(list)) {
    for (;;) {
      list->rec = rec;
      list->max_len = 8 + 512;
      list->options = 0;
      if (!fm_rdnxt(list)) break;
      // A stored length above 512 is cut to the text space of the buffer, so the string never
      // reads past it.
      const u16 n = std::min<u16>(get_u16le(rec + 6), 512);
      out.emplace_back(reinterpret_cast<const char *>(rec + 8), n);
    }
  }
  *list = saved;
  return out;
}

}  // namespace velt

// Readies everything the terminal needs for a show. The message and status regions are changed
// first so that upd_scr sends them. pos comes before upd_scr because it may pan the logical
// surface, which moves the windows to be drawn, and the boxes come last because they use the final
// pan.
void prep_scr(show_blk *sb, arb *msgs, wm_pos_part *pp, u8 *curs_mode) {
  if (wm_s != nullptr && wm_s->msg_reg != nullptr) fill_message_line(msgs);
  select_keymap(sb);
  if (wm_s != nullptr) wm_s->tsb.mode = sb->mode;
  if ((sb->mode & kShowCompare) || (sb->mode & kShowRedraw)) {
    if (wm_s != nullptr && wm_s->stat_reg != nullptr) {
      refresh_clock();
      wm_s->stat_reg->reg_no = 1;
      wm_upd_reg(wm_s->stat_reg, wm_s->stat_itm, wm_s->stat_chr);
    }
    pos(sb, pp, curs_mode);
    upd_scr(sb);
  }
  build_boxes(sb);
}

// Turns the cursor the caller asked for into a screen position. Modes 1 to 3 name a place in a
// window and are first resolved to the surface holding it: 4 physical, 5 logical, 7 base. Modes 5
// and 6 may pan the logical surface and then become 4. Mode 0 leaves the cursor alone, and an
// invalid request returns before the cursor is changed.
void pos(show_blk *sb, wm_pos_part *pp, u8 *curs_mode) {
  if (*curs_mode == 0 || wm_s == nullptr) return;
  srf *p = sb->phy.get(), *l = sb->log.get(), *b = base_srf();
  const i32 R = wm_rows(), C = wm_cols();
  ut_point cursor = p != nullptr ? ut_point{p->cur_row, p->cur_col} : ut_point{1, 1};
  u8 mode = *curs_mode;
  const auto surface_mode = [&](reg *w) -> u8 {
    srf *s = w->surface.get();
    // A window without a surface is sorted out first, since p, l or b may be null too and would
    // match it.
    return s == nullptr ? 0 : s == p ? 4 : s == l ? 5 : s == b ? 7 : 0;
  };
  const auto place = [&](u8 m, ut_point at) {
    if (m == 4)
      pp->phy = at;
    else if (m == 5)
      pp->log = at;
    else
      pp->base = at;
  };
  if (mode == 1 || mode == 2 || mode == 3) {
    reg *w = pp->curs.curs_reg.get();
    if (w == nullptr) {
      WM_ERR("pos() - invalid curs_reg");
      return;
    }
    const u8 m = surface_mode(w);
    if (m == 0) {
      WM_ERR("pos()- invalid surface");
      return;
    }
    ut_point at;
    if (mode == 3) {
      // Both parts count from 1, hence the - 1: row 2 of a window at row 3 is surface row 4.
      at = ut_point{w->d.row - 1 + pp->curs.wpos.row, w->d.col - 1 + pp->curs.wpos.col};
    } else {
      // Modes 1 and 2 give a position inside a region, so the window's reg_no must already name
      // that region.
      treg *t = find_treg(w, w->reg_no);
      if (t == nullptr) {
        WM_ERR("pos() - bad reg_no");
        return;
      }
      if (!scroll_to_pos(&at, mode == 1 ? pp->curs.ipos : pp->curs.tpos, t)) {
        WM_ERR("pos() - bad position");
        return;
      }
    }
    place(m, at);
    mode = m;
  }
  if (mode == 6 || mode == 5) {
    if (l == nullptr) {
      WM_ERR("position - invalid logical surface");
      return;
    }
  }
  if (mode == 6) {
    // Pans so that the logical point falls on the physical one: logical row 25 wanted on row 5
    // gives a pan of 5 - 25 = -20.
    l->pan_row = pp->phy.row - pp->log.row;
    l->pan_col = pp->phy.col - pp->log.col;
    mode = 4;
  } else if (mode == 5) {
    ut_point at{pp->log.row + l->pan_row, pp->log.col + l->pan_col};
    // The view_ limits decide whether the surface must pan, and the tighter of view_ and sec_
    // decides where the cursor lands. With view_top 1, sec_top 5 and the cursor at row -2, dr is 5
    // + 2 = 7: cursor and pan both move down by 7 and the cursor stands on row 5.
    const i32 T = sb->view_top, B = sb->view_bottom + R - 3, Lf = sb->view_left, Rt = sb->view_right + C;
    i32 dr = 0, dc = 0;
    if (at.row < T)
      dr = std::max(sb->view_top, sb->sec_top) - at.row;
    else if (at.row >= B)
      dr = std::min(sb->view_bottom, sb->sec_bottom) + R - 3 - at.row;
    if (at.col < Lf)
      dc = std::max(sb->view_left, sb->sec_left) - at.col;
    else if (at.col >= Rt)
      dc = std::min(sb->view_right, sb->sec_right) + C - at.col;
    at.row += dr, at.col += dc;
    l->pan_row += dr, l->pan_col += dc;
    pp->phy = at;
    mode = 4;
  }
  if (mode == 4) {
    cursor = pp->phy;
  } else {
    // The base surface starts at screen row R - 2, so on 24 rows its row 2 is row 23.
    cursor = ut_point{pp->base.row + R - 3, pp->base.col};
    if (l != nullptr) l->cur_row = l->cur_col = 0;
  }
  *curs_mode = mode;
  wm_s->tsb.row = cursor.row;
  wm_s->tsb.col = cursor.col;
  if (p != nullptr) p->cur_row = cursor.row, p->cur_col = cursor.col;
}

// The way back from pos: takes the cursor the terminal left in tsb, finds the screen-map rectangle
// under it and fills in the show block's positions, cursor mode and window.
void upd_pos(show_blk *sb) {
  if (wm_s == nullptr) return;
  const i32 R = wm_rows(), C = wm_cols();
  const ut_point at{std::clamp(wm_s->tsb.row, 0, R), std::clamp(wm_s->tsb.col, 0, C)};
  TRECT r;
  if (!find_trect(at.row, at.col, &r)) {
    WM_ERR("upd_pos() - missing trect");
    return;
  }
  sb->curs_mode = r.kind;
  srf *p = sb->phy.get(), *l = sb->log.get();
  srf *s;
  ut_point local;
  if (r.kind == kSrfBase) {
    sb->phy_pos = sb->log_pos = ut_point{0, 0};
    sb->base_pos = ut_point{at.row - R + 3, at.col};
    s = base_srf();
    local = sb->base_pos;
  } else {
    sb->base_pos = ut_point{0, 0};
    sb->phy_pos = at;
    sb->log_pos = ut_point{0, 0};
    if (l != nullptr && at.row - l->pan_row >= 0 && at.col - l->pan_col >= 0)
      sb->log_pos = ut_point{at.row - l->pan_row, at.col - l->pan_col};
    // A physical place with no window on it belongs to the logical surface, if that reaches there;
    // the mode is then changed to logical. With a pan of -20, screen row 5 is logical row 25.
    if (r.kind == kSrfPhysical && (r.owner || sb->log_pos.row == 0)) {
      s = p;
      local = sb->phy_pos;
    } else {
      s = l;
      local = sb->log_pos;
      sb->curs_mode = kSrfLogical;
    }
  }
  // A place that cannot be located empties the cursor record, so no window from an earlier show
  // stays in it.
  if (s == nullptr || !wm_locate(s, &local, &sb->curs)) sb->curs = wm_curs{};
}

// Works out where each placed region stands and where each column's used rows end. It runs only
// for a window whose layout flag is set. upd_scr clears that flag at its end, so a window split
// into several rectangles is laid out again for each, with the same result.
void reset_wnd(reg *w) {
  if (!(w->flags & kRegLayout)) return;
  w->flags |= kRegLaidOut;
  const i32 H = w->d.rows, RR = w->d.reg_rows, RC = w->d.reg_cols, K = w->grid_cols;
  ut_point *m = wm_marks(w, 1);
  for (i32 k = 0; k < K; ++k) m[k] = ut_point{1, k * RC + 1};
  i32 n = w->reg_cnt;
  switch (w->d.scroll) {
    // Regions fill one column after another. With H = 4, one-row regions, four to a column and 6
    // regions, the first mark is 5 and the second 1 * 2 + 1 = 3.
    case 0:
    case 1: {
      i32 k = 1;
      for (; k <= K && n > w->grid_rows; ++k) {
        m[k - 1].row = H + 1;
        n -= w->grid_rows;
      }
      if (k <= K) m[k - 1].row = RR * n + 1;
      break;
    }
    case 2:
      // Regions fill row after row across the columns. With 7 regions of 2 rows in 3 columns each
      // column has 2, giving mark 5, and the one left over raises the first column to 7.
      for (i32 k = 1; k <= K; ++k) m[k - 1].row = (n / K) * RR + 1 + (k <= n % K ? RR : 0);
      break;
    case 3: {
      i32 i = 0;
      for (treg *t = w->first.get(); t != nullptr && t->col_no != 0; t = t->next.get()) {
        t->top = w->d.row - 1 + t->row;
        t->left = w->d.col + RC * i;
        t->bottom = t->top - 1 + t->vis_rows;
        t->right = t->left - 1 + RC;
        treg *nx = t->next.get();
        // A column ends where the column number changes or the list does. Positions use the
        // counter i, not the number itself, so a skipped number leaves no gap on the screen.
        if (nx == nullptr || nx->col_no != t->col_no) {
          if (i < K) m[i].row = t->row + t->rows;
          ++i;
        }
      }
      return;
    }
    case 4: {
      treg *v = w->last_treg.get();
      if (v != nullptr) {
        // Tells whether the last region runs past the window's bottom into the next column. With H
        // = 10, a region of 5 rows at row 8 does: its own column is full, and the next has 8 + 5 -
        // 10 = 3 as its first free row.
        const bool passes = H < v->row - 1 + v->rows;
        set_marks_full(w, 1, v->col_no - 1, H + 1);
        if (passes) {
          set_marks_full(w, v->col_no, v->col_no, H + 1);
          set_marks_full(w, v->col_no + 1, v->col_no + 1, v->row + v->rows - H);
        } else {
          set_marks_full(w, v->col_no, v->col_no, v->row + v->rows);
        }
      }
      for (treg *t = w->first.get(); t != nullptr && t->col_no != 0; t = t->next.get()) {
        t->left = w->d.col + RC * (t->col_no - 1);
        t->right = t->left - 1 + RC;
        if (t->col_no == 1 && t->row == 1) {
          // The head shows its last vis_rows rows from the window's top.
          t->top = w->d.row;
          t->bottom = std::min(w->bottom, t->top - 1 + t->vis_rows);
        } else {
          t->top = w->d.row - 1 + t->row;
          t->bottom = t->top + t->rows - 1 >= w->bottom ? w->bottom : t->top - 1 + t->rows;
        }
      }
      return;
    }
    default:
      WM_ERR("reset_wnd() - bad window scroll type");
      return;
  }
  for (treg *t = w->first.get(); t != nullptr && t->col_no != 0; t = t->next.get()) {
    t->top = w->d.row - 1 + t->row;
    t->left = w->d.col + RC * (t->col_no - 1);
    t->bottom = t->top - 1 + t->vis_rows;
    t->right = t->left - 1 + RC;
  }
}

// Brings the terminal in line with the surfaces. reset_srf rebuilds the screen map first; then
// each rectangle is cleared or scrolled and the rows still wrong are sent. The rectangles are
// copies, so the map can be written while they are walked.
void upd_scr(show_blk *sb) {
  reset_srf(sb);
  TRECT k{};
  k.sbottom = k.sright = INT_MIN;
  const auto rects = wmf::collect(
      wm_x.trect, 0, k, [](const TRECT &) { return true; }, "upd_scr() - start failed");
  std::vector<reg *> seen;
  for (const TRECT &r : rects) {
    reg *w = r.owner.get();
    if (w != nullptr) {
      if (std::find(seen.begin(), seen.end(), w) == seen.end()) seen.push_back(w);
      reset_wnd(w);
    }
    if (r.changed) {
      // A rectangle whose place on the screen changed holds foreign text, so it is blanked by a
      // scroll of its full height and draw then sends it all.
      tm_op_scroll(term(), ut_point{r.stop, r.sleft}, ut_point{r.rows, r.cols}, kScrollUp, r.rows);
      if (w == nullptr || w->first.get() == nullptr) continue;
    } else if (w == nullptr) {
      continue;
    } else if (w->d.row == r.top && w->d.col == r.left && w->d.rows == r.rows && w->d.cols == r.cols) {
      scroll_regions(w, r);
    } else {
      for (treg *t = w->first.get(); t != nullptr && t->col_no != 0; t = t->next.get())
        if (t->old_col_no != 0 && moved(t)) t->old_col_no = 0;
    }
    draw(r, w);
  }
  for (const TRECT &r : rects) {
    if (!r.changed) continue;
    // The loop holds copies, so the mark must be cleared in the map's own record, or the next
    // update would draw the rectangle again.
    if (auto *x = static_cast<TRECT *>(wmf::get(wm_x.trect, 0, &r, sizeof r))) x->changed = 0;
  }
  // The old placements, marks and row flags are settled only after all rectangles are drawn. A
  // window may lie in several, and clearing them after the first would leave changed rows in the
  // others unsent.
  for (reg *w : seen) {
    if (w->flags & kRegLaidOut) {
      std::memcpy(wm_marks(w, 0), wm_marks(w, 1), w->grid_cols * sizeof(ut_point));
      w->flags = static_cast<u8>(w->flags & ~(kRegLayout | kRegLaidOut));
    }
    // Unlike the drawing loops this one does not stop at a region with column 0. Such a region
    // thus gets old_col_no 0 and is sent whole when it is placed again.
    for (treg *t = w->first.get(); t != nullptr; t = t->next.get()) {
      std::memset(treg_flags(t), 0, static_cast<size_t>(t->rows));
      t->old_top = t->top, t->old_left = t->left, t->old_bottom = t->bottom, t->old_right = t->right;
      t->old_col_no = t->col_no;
    }
  }
}

// Sends the rows from from.row to to.row of a region, with origin the surface position of its
// first character. Columns outside the region's text send nothing, so callers must cut the area
// first.
void upd_rect(const TRECT *r, treg *t, ut_point origin, ut_point from, ut_point to) {
  reg *w = t->owner.get();
  const i32 c1 = from.col - origin.col + 1, c2 = to.col - origin.col + 1;
  if (c1 < 1 || c2 > t->cols || c1 > c2) return;
  std::vector<tline_run> local;
  tline_run *runs = wm_s != nullptr ? wm_s->runs : nullptr;
  const u32 cap = wm_s != nullptr ? wm_s->run_cap : 0;
  for (i32 row = from.row; row <= to.row; ++row) {
    const i32 tr = row - origin.row + 1;
    if (tr < 1 || tr > t->rows) continue;
    if (!r->changed && t->old_col_no != 0 && treg_flags(t)[tr - 1] == 0) continue;
    const i32 srow = r->stop + (row - r->top), scol = r->sleft + (from.col - r->left);
    local.clear();
    if (w->chr2_arb) {
      TCHR k{};
      k.region = t;
      // The lowest column finds the row's first item. The items come in order of region, row and
      // column, so the walk can stop at the first one beyond this row or past c2.
      k.row = tr;
      k.col = INT_MIN;
      arb *a = w->chr2_arb.get();
      for (auto *x = static_cast<TCHR *>(wmf::first_at(a, 0, &k, sizeof k, "upd_rect() - start failed")); x != nullptr;
           x = static_cast<TCHR *>(wmf::next(a, "upd_rect() - start failed"))) {
        if (x->region.get() != t || x->row > tr || x->col > c2) break;
        if ((x->attr & kAttrBox) || x->end_col < c1) continue;
        tline_run run{};
        // An item is cut to the part being sent. With c1 = 5 and c2 = 20, one in columns 3 to 8
        // starts at 5, has length 4 and begins at the line's first screen column.
        const i32 s = std::max(c1, x->col);
        run.col = static_cast<u16>(scol + (s - c1));
        run.len = static_cast<u16>(std::min(c2, x->end_col) - s + 1);
        run.attr = x->attr;
        // The item began left of this part, so its start is not in the line and the bit is taken
        // out.
        if (x->col < c1) run.attr &= ~kNoItemStart;
        if (w->flags & kRegInactive) run.attr &= ~kInactiveDrop;
        run.colour = x->colour;
        local.push_back(run);
      }
    }
    // The shared run buffer holds run_cap runs; those beyond it are left out of the line. Without
    // that buffer the local list is passed, which lives until the row has been sent.
    const u16 n = static_cast<u16>(runs != nullptr ? std::min<size_t>(local.size(), cap) : local.size());
    if (runs != nullptr) std::copy(local.begin(), local.begin() + n, runs);
    tline line{};
    line.len = static_cast<u16>(c2 - c1 + 1);
    // Points into the region's own text, stored row after row, t->cols wide, with no end mark; len
    // alone bounds it. Row 3 and column 5 of a region 20 wide lie at 2 * 20 + 4 = 44.
    line.text = treg_text(t) + (tr - 1) * t->cols + (c1 - 1);
    line.row = srow;
    line.col = scol;
    line.runs = runs != nullptr ? runs : local.data();
    line.run_cnt = n;
    if (!tm_op_upd_scr(term(), &line)) WM_ERR("upd_rect() - tm_upd_scr failed");
  }
}
