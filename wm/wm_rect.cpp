// Rectangles of a surface, the screen map and the coordinate conversions.
//
// The RECT file of a surface holds an exact partition of the plane from row
// and column 1 to kPlaneMax:
//  1. The uncovered rectangles (covering window 0) tile the whole plane;
//     each names its owner window, or 0 for the background.
//  2. A covered rectangle is a piece of its owner hidden by the covering
//     window; a window's own pieces, covered or not, tile its rectangle.
//  3. Band invariant, restored after every change of the uncovered
//     rectangles: from row 1 the uncovered rectangles come in horizontal
//     bands; every uncovered rectangle whose top is a band's first row has
//     the band's height, and the next band starts right below. Point lookup
//     (two reads by bottom and right) relies on it.
// The screen map (TRECT) tiles the main area (rows 1 to R-3) and the base
// area (rows R-2 to R) within columns 1 to C, each record showing one piece
// of one surface.
#include <algorithm>
#include <climits>
#include <cstring>

#include "core/com.h"
#include "wm/wm_int.h"

using namespace velt;

namespace {

RECT rect_key(const reg *cover, const reg *owner, i32 top, i32 left, i32 bottom = 0, i32 right = 0) {
  RECT k{};
  k.cover = const_cast<reg *>(cover);
  k.owner = const_cast<reg *>(owner);
  k.top = top;
  k.left = left;
  k.bottom = bottom;
  k.right = right;
  return k;
}

bool intersects(const RECT &a, const RECT &b) {
  return a.top <= b.bottom && b.top <= a.bottom && a.left <= b.right && b.left <= a.right;
}

bool inside(const RECT &in, const RECT &out) {
  return in.top >= out.top && in.bottom <= out.bottom && in.left >= out.left && in.right <= out.right;
}

// The uncovered rectangles from (top, left) on, in key 1 order.
template <class Keep>
std::vector<RECT> uncovered(srf *s, i32 top, Keep keep, const char *fail) {
  return wmf::collect(
      s->unc.get(), 1, rect_key(nullptr, nullptr, top, INT_MIN), [&](const RECT &x) { return !x.cover && keep(x); },
      fail);
}

void put_rect(srf *s, const RECT &r, const char *fail) { wmf::put(s->rect.get(), &r, sizeof r, fail); }
void del_rect(srf *s, const RECT &r, const char *fail) { wmf::del(s->rect.get(), 0, &r, sizeof r, fail); }
void rewrite_rect(srf *s, const RECT &r, const char *fail) { wmf::rewrite(s->rect.get(), 0, &r, &r, sizeof r, fail); }

// The pieces of b outside a and their intersection (ut_subdiv's order).
bool subdiv(const RECT &a, const RECT &b, ut_subdiv_rec *out) {
  return ut_subdiv(ut_point{a.top, a.left}, ut_point{a.bottom, a.right}, ut_point{b.top, b.left},
                   ut_point{b.bottom, b.right}, out);
}

RECT piece(const RECT &from, const ut_subdiv_rec &sd, int i) {
  RECT r = from;
  set_bounds(&r, sd.tl[i].row, sd.tl[i].col, sd.br[i].row, sd.br[i].col);
  return r;
}

}  // namespace

// ---- Point lookup ----

u8 find_rect(srf *s, i32 row, i32 col, RECT *out) {
  arb *a = s->rect.get();
  RECT k = rect_key(nullptr, nullptr, 0, 0, row, col);
  auto *x = static_cast<RECT *>(wmf::first_at(a, 2, &k, sizeof k, "find_rect() - bad start"));
  if (x == nullptr || x->cover) return 0;
  k.bottom = x->bottom;
  x = static_cast<RECT *>(wmf::first_at(a, 2, &k, sizeof k, "find_rect() - bad start"));
  if (x == nullptr || x->cover || x->top > row || x->left > col) return 0;
  if (out != nullptr) *out = *x;
  return 1;
}

u8 find_trect(i32 row, i32 col, TRECT *out) {
  arb *a = wm_x.trect;
  TRECT k{};
  k.sbottom = row;
  k.sright = col;
  auto *x = static_cast<TRECT *>(wmf::first_at(a, 0, &k, sizeof k, "find_trect() - bad start"));
  if (x == nullptr) return 0;
  k.sbottom = x->sbottom;
  x = static_cast<TRECT *>(wmf::first_at(a, 0, &k, sizeof k, "find_trect() - bad start"));
  if (x == nullptr || x->stop > row || x->sleft > col) return 0;
  if (out != nullptr) *out = *x;
  return 1;
}

// ---- Make rectangle and give back ----

void make_rect(reg *w) {
  srf *s = w->surface.get();
  RECT win = rect_key(nullptr, w, w->d.row, w->d.col, w->bottom, w->right);
  set_bounds(&win, w->d.row, w->d.col, w->bottom, w->right);
  const auto hit = uncovered(
      s, INT_MIN, [&](const RECT &x) { return x.top < win.bottom || (x.top == win.bottom && x.left <= win.right); },
      "make_rect() - bad start");
  for (const RECT &x : hit) {
    if (!intersects(win, x)) continue;
    if (inside(x, win)) {
      RECT c = x;
      c.cover = w;
      rewrite_rect(s, c, "make_rect - rewrite");
      continue;
    }
    del_rect(s, x, "make_rect - delete");
    ut_subdiv_rec sd;
    subdiv(win, x, &sd);
    RECT hidden = piece(x, sd, 0);
    hidden.cover = w;
    put_rect(s, hidden, "make_rect() - write");
    for (int i = 1; i <= sd.count; ++i) put_rect(s, piece(x, sd, i), "make_rect() - write");
  }
  win.changed = 1;
  put_rect(s, win, "make_rect() - write");
  limit_rect(s);
}

void give_back(reg *w, srf *s) {
  arb *a = s->rect.get();
  const auto own = wmf::collect(
      a, 0, rect_key(nullptr, w, INT_MIN, INT_MIN), [&](const RECT &x) { return x.owner.get() == w; },
      "wm_detach - start");
  for (const RECT &r : own) {
    const auto hidden = wmf::collect(
        a, 1, rect_key(w, nullptr, INT_MIN, INT_MIN), [&](const RECT &x) { return x.cover.get() == w; },
        "wm_detach - start");
    for (const RECT &h : hidden) {
      if (!intersects(r, h)) continue;
      if (inside(h, r)) {
        RECT c = h;
        c.cover = r.cover;
        if (!r.cover) c.changed = 1;
        rewrite_rect(s, c, "wm_detach - write");
        continue;
      }
      del_rect(s, h, "wm_detach - delete");
      ut_subdiv_rec sd;
      subdiv(r, h, &sd);
      for (int i = 1; i <= sd.count; ++i) put_rect(s, piece(h, sd, i), "wm_detach  - write");
      RECT c = piece(h, sd, 0);
      c.cover = r.cover;
      if (!r.cover) c.changed = 1;
      put_rect(s, c, "wm_detach() - write");
    }
    del_rect(s, r, "wm_detach - delete");
  }
  merge_rect(s);
}

// ---- Merging and bands ----

void merge_rect(srf *s) {
  const auto all = uncovered(
      s, INT_MIN, [](const RECT &) { return true; }, "merge_rect() - start");
  size_t i = 0;
  while (i < all.size()) {
    // A run: one owner, one top, each starting right after the one before.
    size_t j = i + 1;
    while (j < all.size() && all[j].owner == all[i].owner && all[j].top == all[i].top &&
           all[j].left == all[j - 1].right + 1)
      ++j;
    if (j - i >= 2) {
      i32 h = all[i].rows;
      i64 width = 0;
      u8 changed = 0;
      for (size_t k = i; k < j; ++k) {
        h = std::min(h, all[k].rows);
        width += all[k].cols;
        changed |= all[k].changed;
      }
      for (size_t k = i + 1; k < j; ++k) del_rect(s, all[k], "merge_rect() - delete");
      RECT m = all[i];
      set_bounds(&m, m.top, m.left, static_cast<i32>(i64{m.top} + h - 1), static_cast<i32>(m.left + width - 1));
      m.changed = changed;
      rewrite_rect(s, m, "merge_rect() - write");
      for (size_t k = i; k < j; ++k) {
        if (all[k].rows == h) continue;
        RECT low = all[k];
        set_bounds(&low, low.top + h, low.left, low.bottom, low.right);
        put_rect(s, low, "merge_rect() - write");
      }
    }
    i = j;
  }
  limit_rect(s);
}

u8 min_height(srf *s, i32 row, u32 *minimum) {
  *minimum = 0xFFFFFFFF;
  const auto starts = uncovered(
      s, row, [&](const RECT &x) { return x.top == row; }, "limit_rect() - bad start");
  if (starts.empty()) return 0;
  bool equal = true;
  for (const RECT &x : starts) {
    if (x.rows != starts.front().rows) equal = false;
    i64 h = x.rows;
    for (;;) {
      if (x.top + h > kPlaneMax) break;
      RECT k = rect_key(nullptr, nullptr, static_cast<i32>(x.top + h), x.left);
      auto *y = static_cast<RECT *>(wmf::get(s->unc.get(), 1, &k, sizeof k));
      if (y == nullptr || y->cover || y->owner != x.owner || y->cols != x.cols) break;
      h += y->rows;
    }
    *minimum = std::min(*minimum, static_cast<u32>(h));
  }
  return !equal || static_cast<u32>(starts.front().rows) != *minimum ? 2 : 1;
}

void limit_rect(srf *s) {
  i64 row = 1;
  while (row <= kPlaneMax) {
    u32 h32;
    const u8 kind = min_height(s, static_cast<i32>(row), &h32);
    if (kind == 0) break;
    const i32 h = static_cast<i32>(h32);
    if (kind == 2) {
      const auto starts = uncovered(
          s, static_cast<i32>(row), [&](const RECT &x) { return x.top == row; }, "limit_rect() - bad start");
      for (const RECT &x : starts) {
        if (x.rows == h) continue;
        del_rect(s, x, "limit_rect() - bad delete");
        i64 total = x.rows;
        u8 changed = x.changed;
        while (total < h) {
          RECT k = rect_key(nullptr, x.owner.get(), static_cast<i32>(x.top + total), x.left);
          auto *y = static_cast<RECT *>(wmf::get(s->rect.get(), 0, &k, sizeof k));
          if (y == nullptr || y->cover || y->cols != x.cols) {
            WM_ERR("limit_rect() - bad read");
            return;
          }
          const RECT below = *y;
          del_rect(s, below, "limit_rect() - bad delete");
          total += below.rows;
          changed |= below.changed;
        }
        RECT top = x;
        set_bounds(&top, x.top, x.left, static_cast<i32>(i64{x.top} + h - 1), x.right);
        top.changed = changed;
        put_rect(s, top, "limit_rect() - bad write");
        if (total > h) {
          RECT rest = x;
          set_bounds(&rest, x.top + h, x.left, static_cast<i32>(x.top + total - 1), x.right);
          rest.changed = changed;
          put_rect(s, rest, "limit_rect() - bad write");
        }
      }
    }
    row += h;
  }
}

// ---- Coordinates ----

void LOG_TO_PHY(ut_point *out, ut_point in, const srf *l) { *out = ut_point{in.row + l->pan_row, in.col + l->pan_col}; }

void PHY_TO_LOG(ut_point *out, ut_point in, const srf *l) { *out = ut_point{in.row - l->pan_row, in.col - l->pan_col}; }

void SRF_TO_PHY(ut_point *out, ut_point in, const TRECT *t) {
  *out = ut_point{in.row - t->top + t->stop, in.col - t->left + t->sleft};
}

// ---- Screen map ----

namespace {

void put_trect(const TRECT &t, const char *fail) { wmf::put(wm_x.trect, &t, sizeof t, fail); }

// A screen-map record of kind 4 over screen rows and columns: a window of
// the physical surface, or blank.
void blank(ref32<reg> owner, i64 top, i64 left, i64 bottom, i64 right, u8 changed) {
  if (top > bottom || left > right) return;
  TRECT t{};
  t.owner = owner;
  set_bounds(&t, static_cast<i32>(top), static_cast<i32>(left), static_cast<i32>(bottom), static_cast<i32>(right));
  t.kind = kSrfPhysical;
  t.changed = changed;
  t.stop = t.top, t.sleft = t.left, t.sbottom = t.bottom, t.sright = t.right;
  put_trect(t, "bld_log_trect() - write failed");
}

}  // namespace

void bld_log_trect(const TRECT *hole, srf *l) {
  const i32 main_rows = wm_rows() - 3;
  TRECT t = *hole;
  set_bounds(&t, t.top, t.left, std::min(t.bottom, main_rows), std::min(t.right, wm_cols()));
  if (t.rows < 1 || t.cols < 1) return;
  t.stop = t.top, t.sleft = t.left, t.sbottom = t.bottom, t.sright = t.right;
  t.kind = kSrfPhysical;
  if (l == nullptr) {
    put_trect(t, "bld_log_trect() - write failed");
    return;
  }
  // Every hole, a window's piece or not, is cut at the logical surface's
  // bands and rectangles, so that the whole map keeps bands of its own and
  // the two-step lookup finds every cell. What lies off the logical plane
  // is blank.
  const i64 pr = l->pan_row, pc = l->pan_col;
  const i64 lt = t.top - pr, ll = t.left - pc, lb = t.bottom - pr, lr = t.right - pc;
  const i64 it = std::max<i64>(lt, 1), il = std::max<i64>(ll, 1);
  const i64 ib = std::min<i64>(lb, kPlaneMax), ir = std::min<i64>(lr, kPlaneMax);
  if (it > ib || il > ir) {
    blank(t.owner, t.top, t.left, t.bottom, t.right, t.changed);
    return;
  }
  blank(t.owner, t.top, t.left, it - 1 + pr, t.right, t.changed);     // above the plane
  blank(t.owner, ib + 1 + pr, t.left, t.bottom, t.right, t.changed);  // below it
  i64 row = it;
  while (row <= ib) {
    RECT x;
    if (!find_rect(l, static_cast<i32>(row), static_cast<i32>(il), &x)) {
      WM_ERR("bld_log_trect() - no logical rectangle at %ld,%ld", static_cast<long>(row), static_cast<long>(il));
      return;
    }
    const i64 band = std::min<i64>(x.bottom, ib);
    blank(t.owner, row + pr, t.left, band + pr, il - 1 + pc, t.changed);   // left of the plane
    blank(t.owner, row + pr, ir + 1 + pc, band + pr, t.right, t.changed);  // right of it
    const auto cut = wmf::collect(
        l->rect.get(), 2, rect_key(nullptr, nullptr, 0, 0, x.bottom, static_cast<i32>(il)),
        [&](const RECT &y) { return !y.cover && y.bottom == x.bottom && y.left <= ir; }, "bld_trect() - start failed");
    for (const RECT &y : cut) {
      TRECT o{};
      set_bounds(&o, static_cast<i32>(row), static_cast<i32>(std::max<i64>(il, y.left)), static_cast<i32>(band),
                 static_cast<i32>(std::min<i64>(ir, y.right)));
      o.changed = t.changed | y.changed;
      o.stop = static_cast<i32>(o.top + pr), o.sleft = static_cast<i32>(o.left + pc);
      o.sbottom = static_cast<i32>(o.bottom + pr), o.sright = static_cast<i32>(o.right + pc);
      if (!t.owner && y.owner) {
        o.kind = kSrfLogical;
        o.owner = y.owner;
      } else {
        o.kind = kSrfPhysical;
        o.owner = t.owner;
        set_bounds(&o, o.stop, o.sleft, o.sbottom, o.sright);
      }
      put_trect(o, "bld_log_trect() - write failed");
    }
    row = band + 1;
  }
}

void reset_srf(show_blk *sb) {
  srf *p = sb->phy.get();
  srf *l = sb->log.get();
  srf *b = static_cast<srf *>(com->base_srf.get());
  const bool log_moved =
      !wm_x.mapped || l != wm_x.map_log || (l && (l->pan_row != wm_x.map_pan_row || l->pan_col != wm_x.map_pan_col));
  const bool phy_moved = !wm_x.mapped || p != wm_x.map_phy;
  if (!log_moved && !phy_moved && !(p && p->changed) && !(l && l->changed) && !(b && b->changed)) return;
  if (!wmf::del_all(wm_x.trect, "bld_trect() - del all failed")) return;
  const i32 rows = wm_rows(), cols = wm_cols(), main_rows = rows - 3;
  // Moving the logical surface moves everything shown through the holes.
  const u8 moved = phy_moved || log_moved ? 1 : 0;
  if (p == nullptr) {
    TRECT t{};
    set_bounds(&t, 1, 1, main_rows, cols);
    t.changed = static_cast<u8>((wm_x.mapped && wm_x.map_phy != nullptr) || log_moved);
    bld_log_trect(&t, l);
  } else {
    std::vector<RECT> holes;
    RECT k = rect_key(nullptr, nullptr, INT_MIN, INT_MIN);
    for (auto *x = static_cast<RECT *>(wmf::first_at(p->unc.get(), 1, &k, sizeof k, "bld_trect() - start failed"));
         x != nullptr && !x->cover && x->top <= main_rows;
         x = static_cast<RECT *>(wmf::next(p->unc.get(), "bld_trect() - start failed"))) {
      if (x->left > cols) continue;
      holes.push_back(*x);
      x->changed = 0;
    }
    for (const RECT &x : holes) {
      TRECT t{};
      t.owner = x.owner;
      set_bounds(&t, x.top, x.left, x.bottom, x.right);
      t.changed = x.changed | moved;
      bld_log_trect(&t, l);
    }
  }
  bool base_done = false;
  if (b != nullptr) {
    RECT k = rect_key(nullptr, nullptr, INT_MIN, INT_MIN);
    for (auto *x = static_cast<RECT *>(wmf::first_at(b->unc.get(), 1, &k, sizeof k, "bld_trect() - start failed"));
         x != nullptr && !x->cover && x->top <= 3;
         x = static_cast<RECT *>(wmf::next(b->unc.get(), "bld_trect() - start failed"))) {
      if (x->left > cols) continue;
      TRECT t{};
      t.owner = x->owner;
      set_bounds(&t, x->top, x->left, std::min(x->bottom, 3), std::min(x->right, cols));
      t.kind = kSrfBase;
      t.changed = static_cast<u8>(x->changed | !wm_x.mapped);
      t.stop = t.top + rows - 3, t.sleft = t.left, t.sbottom = t.bottom + rows - 3, t.sright = t.right;
      x->changed = 0;
      put_trect(t, "bld_trect() - bad write");
      base_done = true;
    }
  }
  if (!base_done) {
    // No base surface yet: its area is one blank rectangle.
    TRECT t{};
    set_bounds(&t, 1, 1, 3, cols);
    t.kind = kSrfBase;
    t.changed = 1;
    t.stop = rows - 2, t.sleft = 1, t.sbottom = rows, t.sright = cols;
    put_trect(t, "bld_trect() - bad write");
  }
  if (l != nullptr) {
    // Every piece of the logical surface has been drawn into the map.
    RECT k = rect_key(nullptr, nullptr, INT_MIN, INT_MIN);
    for (auto *x = static_cast<RECT *>(wmf::first_at(l->unc.get(), 1, &k, sizeof k, "bld_trect() - start failed"));
         x != nullptr && !x->cover; x = static_cast<RECT *>(wmf::next(l->unc.get(), "bld_trect() - start failed")))
      x->changed = 0;
  }
  wm_x.mapped = 1;
  wm_x.map_phy = p;
  wm_x.map_log = l;
  wm_x.map_pan_row = l ? l->pan_row : 0;
  wm_x.map_pan_col = l ? l->pan_col : 0;
  com->phy_srf = p;
  com->log_srf = l;
  for (srf *s : {p, l, b})
    if (s) s->changed = 0;
}
