// The show loop: the one call through which a process shows a screen and
// gets the user's answer; the conversion of typed items, the keys that act
// on the screen itself, the services the terminals call during a show, the
// status windows of the bottom row and the system-error window.
//
// A value that does not convert keeps the user in the show: the item is
// marked (0x200), the cursor goes to the first such item, the conversion
// errors replace the message line and the terminal beeps. Only the keys
// that leave the record (CANCEL, END, PREV IMAGE and the mode keys) leave
// a show with unconverted items.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/com.h"
#include "core/mark.h"
#include "core/os.h"
#include "wm/wm_keys.h"
#include "wm/wm_scr.h"

using namespace velt;

namespace {

// Walks the list from the head and counts from 1, so the third region gives 3. A region that is
// not in the window's list gives 0, which is no region's number.
u16 region_no(reg *w, const treg *t) {
  u16 n = 1;
  for (treg *p = w->first.get(); p != nullptr; p = p->next.get(), ++n)
    if (p == t) return n;
  return 0;
}

// With int_ind set, int_addr leads to a ref32 that holds the value's address, so one more step is
// taken. A null int_addr comes back as null without that step.
void *value_of(cnv_blk *b) {
  void *p = b->int_addr.get();
  if (b->int_ind && p != nullptr) p = static_cast<ref32<void> *>(p)->get();
  return p;
}

// Sets or clears the conversion-error mark over a stored item.
bool mark_item(reg *w, TITM *s, bool bad) {
  treg *t = static_cast<treg *>(from_off(s->it.region));
  // wm_upd_chr works on the window's current region, so the item's own region is made current
  // first. The window's reg_no stays changed afterwards.
  w->reg_no = region_no(w, t);
  chr c;
  CHR_PREP(&c);
  c.row = s->it.row;
  c.col = s->it.col;
  // Both ends are inclusive: an item on rows 3 to 5 covers 5 - 3 + 1 = 3 rows.
  c.rows = s->end_row - s->it.row + 1;
  c.cols = s->end_col - s->it.col + 1;
  c.attr = bad ? kAttrBadCnv : 0;
  c.item_row = s->it.row;
  c.item_col = s->it.col;
  if (!wm_upd_chr(w, &c, kAttrBadCnv)) {
    WM_ERR("etoi - wm_upd_chr failed");
    return false;
  }
  return true;
}

// Flags the item's rows as holding text after a conversion routine has written them directly. Item
// rows count from 1 and the flags from 0, and rows outside the region are left out: an item on
// rows 4 to 7 of a five-row region flags entries 3 and 4.
void mark_item_rows(reg *w, TITM *s) {
  treg *t = static_cast<treg *>(from_off(s->it.region));
  for (i32 r = std::max(s->it.row, 1); r <= std::min(s->end_row, t->rows); ++r) treg_flags(t)[r - 1] |= kRowText;
  (void)w;
}

// The item under the cursor and its position relative to the item origin.
TITM *cursor_item(show_blk *sb, reg **w, ut_point *rel) {
  // The position counts from 1 at the item's first cell: a cursor on text row 5 of an item that
  // starts on row 3 gives row 3. Without an item rel keeps its old value, so callers test the
  // pointer first. find_titm also makes the item's region current.
  TITM *s = find_titm(sb, w);
  if (s != nullptr) *rel = ut_point{sb->curs.tpos.row - s->it.row + 1, sb->curs.tpos.col - s->it.col + 1};
  return s;
}

// Looks up the window, region and characteristic under a screen cell.
struct cell_hit {
  TRECT r;
  reg *w;
  wreg_pos at;
  TCHR *c;
};
// A true result means that h->c and its item are both set, and wm_get_ed and wm_get_itm follow
// them without a further test. The message is given just for a cell outside all rectangles; a cell
// without an owner, region or item fails quietly.
bool hit(ut_point pos, cell_hit *h, const char *missing) {
  if (!find_trect(pos.row, pos.col, &h->r)) {
    WM_ERR("%s", missing);
    return false;
  }
  h->w = h->r.owner.get();
  if (h->w == nullptr) return false;
  // Goes from the screen cell to the surface cell and then to the window's own cell, both counted
  // from 1. With top 5, stop 7 and a window at row 4, screen row 8 is surface row 8 + 5 - 7 = 6
  // and window row 6 - 4 + 1 = 3.
  const ut_point wpos{pos.row + h->r.top - h->r.stop - h->w->d.row + 1,
                      pos.col + h->r.left - h->r.sleft - h->w->d.col + 1};
  if (!find_wreg(&h->at, wpos, h->w)) return false;
  h->c = find_tchr(h->w, h->at.t, ut_point{h->at.row, h->at.col});
  return h->c != nullptr && h->c->item;
}

// Splits or joins the item under the cursor at the cursor.
u8 edit_item(show_blk *sb, u8 (*edit)(cnv_blk *, ut_point *)) {
  reg *w = nullptr;
  ut_point rel;
  TITM *s = cursor_item(sb, &w, &rel);
  if (s == nullptr) return 0;
  const u8 r = edit(&s->it.cnv, &rel);
  // The rows are flagged whatever edit returned. Its result goes back to wm_show, where 0 makes
  // the terminal beep.
  mark_item_rows(w, s);
  return r;
}

show_blk once_block(u8 mode) {
  show_blk sb{};
  sb.mode = mode;
  // The name fills the ten characters exactly, so the field holds no terminating zero.
  std::memcpy(sb.keymap, kDataEntry, 10);
  sb.phy = static_cast<srf *>(com->phy_srf.get());
  sb.log = static_cast<srf *>(com->log_srf.get());
  return sb;
}

// Shows the screen as it stands without taking its cursor or its answer:
// the cursor the physical and logical surfaces and the terminal's show
// block keep, the last key and the show's mode stay as the screen's owner
// left them, so a window shown and taken away between two of its owner's
// shows changes nothing of where its owner's next show puts things.
void show_aside() {
  srf *const surfaces[] = {static_cast<srf *>(com->phy_srf.get()), static_cast<srf *>(com->log_srf.get())};
  ut_point cursors[2] = {};
  for (int i = 0; i < 2; ++i)
    if (surfaces[i] != nullptr) cursors[i] = ut_point{surfaces[i]->cur_row, surfaces[i]->cur_col};
  tshow_blk &t = wm_s->tsb;
  // This has to be a copy: t refers to the one block of the process, which the wm_show below
  // writes over. Six fields are put back afterwards; the others stay as that show left them.
  const tshow_blk kept = t;
  show_blk sb = once_block(kShowRedraw);
  sb.curs_mode = 7;
  sb.base_pos = ut_point{-1, 1};
  wm_show(&sb, nullptr);
  t.mode = kept.mode;
  t.row = kept.row;
  t.col = kept.col;
  t.client = kept.client;
  t.key = kept.key;
  t.result = kept.result;
  for (int i = 0; i < 2; ++i)
    if (surfaces[i] != nullptr) surfaces[i]->cur_row = cursors[i].row, surfaces[i]->cur_col = cursors[i].col;
}

// A one-row window on the bottom row holding the text centred.
reg *stat_window(const char *text, u16 len, u32 scope) {
  const i32 C = wm_cols();
  wnd d{};
  INIT_WND(&d, 3, 1, 1, C, 0);
  reg *w = WM__ATTACH(&d, static_cast<srf *>(com->base_srf.get()), scope);
  if (w == nullptr) {
    WM_ERR("wm_add_stat() - wm_attach failed");
    return nullptr;
  }
  std::vector<char> line(static_cast<size_t>(C), ' ');
  // Text wider than the screen is cut: with 80 columns, a length of 200 is taken as 80. The rest
  // of the line keeps its blanks.
  ut_center(line.data(), static_cast<u32>(C), text, std::min<u32>(len, static_cast<u32>(C)));
  wm_write_reg(w, line.data(), nullptr, nullptr);
  show_aside();
  return w;
}

}  // namespace

// Each round lets the terminal show the screen and then sorts its answer: clock ticks and the
// message key are dealt with here, typed items are converted, and the editing keys change the item
// and go round again. Other keys return 1 with the answer in sb. A bad block or a window manager
// not started returns 0, and compare mode returns the terminal's own result.
u8 wm_show(show_blk *sb, arb *msgs) {
  if (sb == nullptr) {
    WM_ERR("wm_show - Bad show block");
    return 0;
  }
  if (wm_s == nullptr) {
    WM_ERR("wm_show - the window manager has not started");
    return 0;
  }
  srf *p = sb->phy.get(), *l = sb->log.get(), *b = static_cast<srf *>(com->base_srf.get());
  u8 cm = sb->curs_mode;
  wm_pos_part pp;
  // The loop moves the cursor in this copy and in cm, and prep_scr takes both each time the screen
  // is prepared again.
  std::memcpy(&pp, &sb->phy_pos, sizeof pp);
  prep_scr(sb, msgs, &pp, &cm);
  if (!com->background && wm_s->tsb.keymap == 0) {
    WM_ERR("Keymap Missing for this Terminal/User");
    wm_finish();
    velt::os_end_program(kExitShowNoKeymap, "Keymap Missing for this Terminal/User (terminal type %.10s, user %.3s)",
                         com->keymap_name, com->keymap_user);
  }
  tshow_blk &t = wm_s->tsb;
  for (;;) {
    sb->result &= ~0x6u;
    t.client = sb->client;
    const u8 r = tm_op_show(&t);
    os_ready = 1;
    // A compare ends here, before the surface's cursor, the mode or the answer in sb is touched.
    if (sb->mode == kShowCompare) return r;
    if (p != nullptr) p->cur_row = t.row, p->cur_col = t.col;
    // The beep lasts for one show; a failure further down asks for it again.
    sb->mode = static_cast<u8>(sb->mode & ~kShowBeep);
    // A clock tick is no answer from the user: the time is updated in the status line's first
    // region and the terminal waits again, with nothing converted and sb's key untouched.
    if (t.result & kResClock) {
      refresh_clock();
      if (wm_s->stat_reg != nullptr && !wm_s->no_clock) {
        wm_s->stat_reg->reg_no = 1;
        if (!wm_upd_itm(wm_s->stat_reg, &wm_s->clock, 0, 0, 0)) WM_ERR("wm_show - wm_upd_itm");
      }
      upd_scr(sb);
      continue;
    }
    const bool key = (t.result & kResKey) != 0;
    if (key && t.key == kKeyShowMsg) {
      if (la_show_msg_point != nullptr && msgs != nullptr) {
        u32 k = 0;
        la_show_msg_point(msgs, &k);
      }
      prep_scr(sb, msgs, &pp, &cm);
      continue;
    }
    // The test relies on the pan keys and kKeyFindPattern having consecutive codes. There is no
    // continue: the key goes on through the conversion and, if that succeeds, returns to the
    // caller with the screen already panned.
    if (key && t.key >= kKeyPanTop && t.key <= kKeyFindPattern) {
      if (!pan_scr(sb, t.key)) WM_ERR("wm_show - pan_scr");
      prep_scr(sb, msgs, &pp, &cm);
    }
    // etoi sets cm at the first item that fails, so a cm still 0 after the three calls means that
    // everything converted. The order of the calls decides which surface gets the cursor.
    cm = 0;
    if (sb->mode & (kShowPoll | kShowInput)) {
      // Emptied first, so that the list holds the errors of this answer alone. It is null while
      // sys_err_window has set it aside.
      if (wm_s->cnv_errs != nullptr) wmf::del_all(wm_s->cnv_errs, "wm_show - del all failed");
      etoi(p, &pp.phy, &cm, kSrfPhysical);
      etoi(l, &pp.log, &cm, kSrfLogical);
      etoi(b, &pp.base, &cm, kSrfBase);
    }
    // Keys that leave the record keep nothing of it: they leave the show
    // with the values that did not convert still unconverted.
    const bool leaves = t.key == kKeyCancel || t.key == kKeyEnd || t.key == kKeyPrevImage ||
                        (t.key >= kKeyAddMode && t.key <= kKeyChangeMode);
    bool failed = cm != 0 && !leaves;
    if (!failed) {
      // The caller's key and result are filled in just here, past the conversion, so an answer
      // that is refused does not reach them.
      sb->result = t.result;
      sb->key = t.key;
      if (sb->mode & kShowInput) upd_pos(sb);
      u8 ok;
      // The four editing keys stay inside the loop: after a success the screen is prepared again
      // and the user goes on typing.
      switch (t.key) {
        case kKeySplit:
          ok = split_itm(sb);
          break;
        case kKeyJoin:
          ok = join_itm(sb);
          break;
        case kKeyRedisplay:
          ok = redspl_itm(sb);
          break;
        case kKeyEndParag:
          ok = end_parag(sb, &pp, &cm);
          break;
        default:
          return 1;
      }
      failed = ok == 0;
    }
    if (failed) {
      sb->mode |= kShowBeep;
      // From here on msgs is the error list for the rest of this call, so the message key then
      // shows the conversion errors instead of the caller's messages.
      msgs = wm_s->cnv_errs;
    }
    prep_scr(sb, msgs, &pp, &cm);
  }
}

// The pan offsets are 0 at the origin and negative once the view has moved down or right, so
// panning up or left adds and panning down or right subtracts. A pan_ctl of 0 switches panning
// off, and its bit 0x2 holds the rows still.
u8 pan_scr(show_blk *sb, u32 key) {
  srf *l = sb->log.get(), *p = sb->phy.get();
  if (com->pan_ctl == 0 || l == nullptr) return 1;
  const bool vertical = !(com->pan_ctl & 0x2);
  const i32 R2 = static_cast<i32>(static_cast<u32>(wm_rows()) / 2),
            C2 = static_cast<i32>(static_cast<u32>(wm_cols()) / 2);
  // Finds the furthest bottom or right edge among the logical surface's windows. An edge at
  // kPlaneMax is passed over, as it would otherwise decide the result alone; with no other window
  // the result is 0.
  const auto largest = [&](bool rows) {
    i32 m = 0;
    for (reg *w = static_cast<reg *>(l->wnds.first.get()); w != nullptr; w = static_cast<reg *>(w->slink.next.get())) {
      const i32 e = rows ? w->bottom : w->right;
      if (e != kPlaneMax) m = std::max(m, e);
    }
    return m;
  };
  switch (key) {
    case kKeyPanTop:
      if (vertical) l->pan_row = 0;
      break;
    case kKeyPanBottom:
      // With a largest bottom of 60 on 24 rows this gives -(60 - 24 + 1) = -37. A bottom of 10
      // gives 13, which the limit at the end turns into 0.
      if (vertical && p != nullptr) l->pan_row = -(largest(true) - p->rows + 1);
      break;
    case kKeyPanLeftMargin:
      l->pan_col = 0;
      break;
    case kKeyPanRightMargin:
      if (p != nullptr) l->pan_col = -(largest(false) - p->cols + 1);
      break;
    case kKeyPanUpOne:
      if (vertical) l->pan_row += 1;
      break;
    case kKeyPanUpScreen:
      if (vertical) l->pan_row += R2;
      break;
    case kKeyPanDownOne:
      if (vertical) l->pan_row -= 1;
      break;
    case kKeyPanDownScreen:
      if (vertical) l->pan_row -= R2;
      break;
    case kKeyPanLeftOne:
      l->pan_col += 1;
      break;
    case kKeyPanLeftScreen:
      l->pan_col += C2;
      break;
    case kKeyPanRightOne:
      l->pan_col -= 1;
      break;
    case kKeyPanRightScreen:
      l->pan_col -= C2;
      break;
    case kKeyFindPattern:
      break;
    default:
      WM_ERR("pan_scr() - unexpected case switch");
      return 1;
  }
  if (l->pan_row > 0) l->pan_row = 0;
  if (l->pan_col > 0) l->pan_col = 0;
  return 1;
}

// Converts the surface's items that wait for it. Each failure is marked and its message added, but
// entry and curs_mode are set just while curs_mode is 0, so the first failure keeps the cursor
// even across calls for several surfaces.
void etoi(srf *s, ut_point *entry, u8 *curs_mode, u8 kind) {
  if (s == nullptr) return;
  for (reg *w = static_cast<reg *>(s->wnds.first.get()); w != nullptr; w = static_cast<reg *>(w->slink.next.get())) {
    if (!w->itm_arb) continue;
    arb *a = w->itm_arb.get();
    TITM k{};
    // The lowest row and column make a key that sorts ahead of real items, so the walk starts at
    // the first one.
    k.it.row = k.it.col = INT32_MIN;
    for (auto *x = static_cast<TITM *>(wmf::first_at(a, 0, &k, sizeof k, "wm_show - titm start")); x != nullptr;
         x = static_cast<TITM *>(wmf::next(a, "wm_show - titm start"))) {
      if (!x->it.needs_cnv) continue;
      // mark_item can move the stream and leave x pointing at the wrong place. This copy keeps the
      // key for finding the item again, and the failure branch reads the status before marking for
      // the same reason.
      const TITM at = *x;
      if (cv_etoi(&x->it.cnv)) {
        // Cleared on success alone: an item that fails still waits, and the next answer tries it
        // again.
        x->it.needs_cnv = 0;
        if (u8 *c = x->it.chg_ind.get()) *c = 2;
        if (!mark_item(w, x, false)) return;
      } else {
        const u32 status = x->it.cnv.status;
        if (!mark_item(w, x, true)) return;
        if (*curs_mode == 0) {
          *curs_mode = kind;
          reg_to_srf(entry, ut_point{at.it.row, at.it.col}, static_cast<treg *>(from_off(at.it.region)));
        }
        if (wm_s != nullptr && wm_s->cnv_errs != nullptr && la_add_msg_point != nullptr)
          la_add_msg_point(wm_s->cnv_errs, status, 0);
      }
      // The update may have moved the stream: back to this item.
      x = static_cast<TITM *>(wmf::first_at(a, 0, &at, sizeof at, "re-read failed"));
      // first_at can stop at a later item when the wanted one is gone, so the key is compared
      // before the walk goes on from here.
      if (x == nullptr || x->it.region != at.it.region || x->it.row != at.it.row || x->it.col != at.it.col) {
        WM_ERR("re-read failed");
        return;
      }
    }
  }
}

// curs_mode chooses the surface and which of the block's positions belongs to it. On the way the
// window's reg_no is set to the region found, even if that cell then turns out to have no item; w
// is written just when an item is returned.
TITM *find_titm(show_blk *sb, reg **w) {
  srf *s;
  ut_point at;
  switch (sb->curs_mode) {
    case kSrfPhysical:
      s = sb->phy.get(), at = sb->phy_pos;
      break;
    case kSrfLogical:
      s = sb->log.get(), at = sb->log_pos;
      break;
    case kSrfBase:
      s = static_cast<srf *>(com->base_srf.get()), at = sb->base_pos;
      break;
    default:
      WM_ERR("find_titm() - unexpected case switch");
      return nullptr;
  }
  RECT r;
  if (s == nullptr || !find_rect(s, at.row, at.col, &r) || !r.owner) return nullptr;
  reg *o = r.owner.get();
  wreg_pos wp;
  if (!find_wreg(&wp, ut_point{at.row - o->d.row + 1, at.col - o->d.col + 1}, o)) return nullptr;
  o->reg_no = wp.reg_no;
  TCHR *c = find_tchr(o, wp.t, ut_point{wp.row, wp.col});
  if (c == nullptr || !c->item) return nullptr;
  if (w != nullptr) *w = o;
  return c->item.get();
}

u8 split_itm(show_blk *sb) { return edit_item(sb, cv_split); }
u8 join_itm(show_blk *sb) { return edit_item(sb, cv_join); }

// Reads the alphanumeric text back from the display into the value, with each run of blanks cut to
// one, and then lays the value out again. Other types go through the usual conversion in and out.
u8 redspl_itm(show_blk *sb) {
  reg *w = nullptr;
  ut_point rel;
  TITM *s = cursor_item(sb, &w, &rel);
  if (s == nullptr) return 0;
  cnv_blk &b = s->it.cnv;
  if (IS_ELEM_ALP(b.cnv_type) && b.cnv_type != ET_ALP_NOCNV) {
    char *v = static_cast<char *>(value_of(&b));
    if (v == nullptr) return 0;
    SET_BLANK(v, b.int_len);
    u32 n = 0;
    // Kept across rows, so the blanks that end one row and start the next count as one run. With
    // four columns, "ab  " over "cd  " gives "ab cd ".
    bool blank_run = false;
    const char *d = b.dspl.get();
    for (u32 row = 0; row < b.rows && n < b.int_len; ++row) {
      for (u32 c = 0; c < b.cols && n < b.int_len; ++c) {
        // Rows of the display lie pitch characters apart, which may be more than the item's own
        // width.
        const char ch = d[row * b.pitch + c];
        if (ch == ' ') {
          if (!blank_run) v[n++] = ' ';
          blank_run = true;
        } else {
          v[n++] = ch;
          blank_run = false;
        }
      }
    }
  } else {
    cv_etoi(&b);
  }
  const u8 r = cv_itoe(&b);
  mark_item_rows(w, s);
  return r;
}

u8 end_parag(show_blk *sb, wm_pos_part *pp, u8 *curs_mode) {
  reg *w = nullptr;
  ut_point rel;
  TITM *s = cursor_item(sb, &w, &rel);
  if (s == nullptr) return 0;
  const u8 r = cv_end_parag(&s->it.cnv, &rel);
  *curs_mode = 1;
  pp->curs.curs_reg = w;
  // Turns rel, as cv_end_parag leaves it, back into a region position, the reverse of cursor_item:
  // item row 3 with rel row 2 gives row 4. The next prep_scr gets it through pp.
  pp->curs.ipos = ut_point{s->it.row + rel.row - 1, s->it.col + rel.col - 1};
  mark_item_rows(w, s);
  return r;
}

u8 wm_get_ed(ut_point pos, wm_ed *out) {
  cell_hit h;
  if (!hit(pos, &h, "wm_get_ed() - missing trect")) return 0;
  treg *t = h.at.t;
  // Points into the region's own text, so what is written there is what etoi converts later. Row
  // 3, column 5 of a region 20 wide is offset 2 * 20 + 4 = 44.
  out->text = treg_text(t) + (h.at.row - 1) * t->cols + (h.at.col - 1);
  // Counts the cells from this one to the end of the field or of the visible rectangle, whichever
  // is nearer. With 10 more cells in the field and 6 in the rectangle the result is 7.
  out->cells = static_cast<u32>(std::min(h.c->end_col - h.at.col, h.r.sright - pos.col) + 1);
  out->changed = &h.c->item->it.needs_cnv;
  const TITM *s = h.c->item.get();
  out->numeric = IS_ELEM_NUM(s->it.cnv.cnv_type) ? 1 : 0;
  // Tells whether the item has a row below this one: for an item of two rows from row 3, row 3
  // gives 1 and row 4 gives 0.
  out->more = h.at.row < s->it.row + static_cast<i32>(s->it.cnv.rows) - 1 ? 1 : 0;
  return 1;
}

u8 wm_get_itm(ut_point pos, wm_itm_info *out) {
  cell_hit h;
  if (!hit(pos, &h, "wm_get_itm() - missing trect")) return 0;
  TITM *s = h.c->item.get();
  treg *t = h.at.t;
  cnv_blk &b = s->it.cnv;
  ut_point at;
  // The position given is that of the item's first cell, not of the cell asked about, carried to
  // the screen through the rectangle that was hit.
  SRF_TO_PHY(&at, ut_point{t->top + s->it.row - 1, t->left + s->it.col - 1}, &h.r);
  *out = wm_itm_info{};
  out->row = at.row;
  out->col = at.col;
  out->rows = static_cast<i32>(b.rows);
  out->cols = static_cast<i32>(b.cols);
  out->value = value_of(&b);
  out->int_len = b.int_len;
  out->type = b.cnv_type;
  if (b.cnv_type == ET_ALP || b.cnv_type == ET_ALP_ITEM) {
    out->opt1 = b.sec.alp.align;
  } else if (IS_ELEM_DATE(b.cnv_type)) {
    out->opt1 = b.sec.dat.hi;
    out->opt2 = b.sec.dat.lo;
  }
  // This is the address field itself, while value above has any indirection already followed.
  out->field = &b.int_addr;
  return 1;
}

// os_ready becomes 1 after the first terminal show, so before that there is no window and the
// result is null. The caller keeps the window for wm_del_stat.
reg *wm_add_stat(const len_str *text) {
  if (os_ready != 1 || text == nullptr) return nullptr;
  return stat_window(text->str.get(), text->len, com->level);
}

void wm_del_stat(reg *w) {
  if (os_ready != 1 || w == nullptr) return;
  wm_detach(w, 1);
  show_aside();
}

namespace velt {

void wm_stat_line(const char *text) {
  if (os_ready != 1 || wm_s == nullptr) {
    // No screen yet: the line goes to standard error.
    if (text != nullptr) std::fprintf(stderr, "%s\n", text);
    return;
  }
  if (wm_s->stat_win != nullptr) {
    reg *w = wm_s->stat_win;
    // Forgotten before it is detached, so stat_win does not point to a window that is gone, even
    // if the new one cannot be made.
    wm_s->stat_win = nullptr;
    if (text == nullptr) {
      wm_del_stat(w);
      return;
    }
    // Detached without a show of its own, since stat_window shows the screen once with the new
    // line in place.
    wm_detach(w, 1);
  }
  if (text != nullptr)
    wm_s->stat_win =
        stat_window(text, static_cast<u16>(strnlen(text, static_cast<size_t>(wm_cols()))), com->base_scope);
}

// Returns 1 for ENTER, 0 for CANCEL and -1 when the window could not be made or its show ended
// without a key. A background process is not asked and gets 1 once the text is written.
int sys_err_window(const char *module, u32 line) {
  if (wm_s == nullptr || com->base_srf.get() == nullptr) return -1;
  // The screen as it was, shown again afterwards.
  show_blk again = once_block(kShowRedraw);
  srf_desc d{nullptr, 0, 0};
  srf *s = WM__CREATE_SRF(&d, com->base_scope);
  if (s == nullptr) return -1;
  constexpr i32 kRows = 12, kCols = 72;
  wnd wd{};
  INIT_WND(&wd, 6, 5, kRows, kCols, 1);
  reg *w = WM__ATTACH(&wd, s, com->base_scope);
  if (w == nullptr) {
    wm_destroy_srf(s);
    return -1;
  }
  char img[kRows][kCols];
  std::memset(img, ' ', sizeof img);
  const auto centre = [&](int row, const char *t) { ut_center(img[row], kCols, t, static_cast<u32>(std::strlen(t))); };
  centre(0, "An VELT System Error has Occurred.");
  centre(2, "Please Contact Your VELT Support Representative");
  centre(3, "with the following information:");
  char buf[200];
  std::snprintf(buf, sizeof buf, "MODULE: %s.%u", module, line);
  centre(5, buf);
  if (os_invoc[0] != 0 && os_invoc[0] != ' ') {
    // The type is checked against 13 before it indexes the table of names; a higher one prints an
    // empty name.
    const u8 type = os_invoc[kInvocType];
    const char *tname = type < 13 ? com->proc_type_text[type] : "";
    const int tl = static_cast<int>(type < 13 ? ut_buflen(tname, 30) : 0);
    std::snprintf(buf, sizeof buf, "PROCESS: %.3s/%*.*s - %-30.30s",
                  reinterpret_cast<const char *>(os_invoc + kInvocAp), tl, tl, tname,
                  reinterpret_cast<const char *>(os_invoc + kInvocName));
    centre(6, buf);
  }
  // The text starts two cells into row 9 and may run over three rows: 3 * 72 - 2 = 214 characters
  // end exactly at the end of the image. The line of keys is written afterwards, so it wins where
  // both reach row 11.
  const size_t n = std::min<size_t>(strnlen(ut_dbg, sizeof ut_dbg), static_cast<size_t>(kCols * 3 - 2));
  std::memcpy(&img[9][2], ut_dbg, n);
  centre(11, "CANCEL to Abort Current Process     ENTER to Continue Processing");
  int result = 1;
  // The window's own show would empty the conversion errors of the show
  // under it: they are set aside while it runs.
  arb *const errs = wm_s->cnv_errs;
  wm_s->cnv_errs = nullptr;
  if (!wm_write_reg(w, &img[0][0], nullptr, nullptr)) {
    result = -1;
  } else if (!com->background) {
    // The window is shown on its own surface until ENTER or CANCEL; another key makes it beep and
    // ask again.
    show_blk sb = once_block(kShowRedraw | kShowInput);
    sb.phy = s;
    for (;;) {
      if (!wm_show(&sb, nullptr) || !(sb.result & kResKey)) {
        result = -1;
        break;
      }
      if (sb.key == kKeyEnter || sb.key == kKeyCancel) {
        result = sb.key == kKeyEnter ? 1 : 0;
        break;
      }
      sb.mode |= kShowBeep;
    }
  }
  wm_s->cnv_errs = errs;
  // The window goes before the surface it stands on, and the block for the last show must not keep
  // that surface once it is destroyed. The error list is already back, and this show does not
  // empty it, as its mode asks for no input.
  wm_detach(w, 1);
  wm_destroy_srf(s);
  if (again.phy.get() == s) again.phy = nullptr;
  wm_show(&again, nullptr);
  return result;
}

}  // namespace velt
