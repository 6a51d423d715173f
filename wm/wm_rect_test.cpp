// Tests of the rectangle bookkeeping, point lookup and the screen map.
#include <map>
#include <random>

#include "wm/wm_testing.h"

namespace {

using wm_testing::WmTest;

using area = __int128;
// The cast widens rows before the multiplication, so products and the sums built from them are
// formed in 128 bits.
area area_of(const RECT &r) { return static_cast<area>(r.rows) * r.cols; }

// Bounds are inclusive: rows 1-4 and 4-6 meet in row 4 and overlap, rows 1-4 and 5-6 do not.
bool overlap(const RECT &a, const RECT &b) {
  return a.top <= b.bottom && b.top <= a.bottom && a.left <= b.right && b.left <= a.right;
}

// The pieces tile the rectangle: inside it, pairwise apart, and their areas
// add up to its own.
::testing::AssertionResult tiles(const std::vector<RECT> &pieces, i32 top, i32 left, i32 bottom, i32 right) {
  // The sum proves something only after the two checks in the loop: an overlap could otherwise
  // make up for a gap of the same size.
  area sum = 0;
  for (size_t i = 0; i < pieces.size(); ++i) {
    const RECT &p = pieces[i];
    // rows and cols are stored beside the bounds, and area_of relies on them, so they must agree
    // with the bounds first.
    if (p.top < top || p.left < left || p.bottom > bottom || p.right > right || p.rows != p.bottom - p.top + 1 ||
        p.cols != p.right - p.left + 1)
      return ::testing::AssertionFailure() << "piece " << p.top << "," << p.left << "-" << p.bottom << "," << p.right;
    for (size_t j = i + 1; j < pieces.size(); ++j)
      if (overlap(p, pieces[j])) return ::testing::AssertionFailure() << "overlap at " << p.top << "," << p.left;
    sum += area_of(p);
  }
  // Subtracting before adding 1 keeps a span of 1 to kPlaneMax within i32.
  const area want = static_cast<area>(bottom - top + 1) * (right - left + 1);
  if (sum != want) return ::testing::AssertionFailure() << "the pieces leave a gap";
  return ::testing::AssertionSuccess();
}

// Bands from row 1: every uncovered rectangle starting at a band's first
// row has the band's height, and every uncovered rectangle starts at one.
::testing::AssertionResult banded(const std::vector<RECT> &unc) {
  std::map<i32, std::vector<i32>> by_top;
  for (const RECT &r : unc) by_top[r.top].push_back(r.rows);
  // The walk ends beyond kPlaneMax, hence 64 bits; the cast below is applied only to rows still on
  // the plane.
  i64 row = 1;
  size_t bands = 0;
  while (row <= kPlaneMax) {
    auto it = by_top.find(static_cast<i32>(row));
    if (it == by_top.end()) return ::testing::AssertionFailure() << "no band starts at row " << row;
    for (i32 h : it->second)
      if (h != it->second.front()) return ::testing::AssertionFailure() << "band " << row << " has two heights";
    // A lone window on rows 5 to 10 makes the walk stop at rows 1, 5 and 11 and then leave the
    // plane.
    row += it->second.front();
    ++bands;
  }
  // Each step used up one distinct top row, so a surplus key is a top the walk stepped over.
  if (bands != by_top.size()) return ::testing::AssertionFailure() << "a rectangle starts inside a band";
  return ::testing::AssertionSuccess();
}

// Compares the stored rectangles with a plain list of windows in which a later entry lies over an
// earlier one.
class WmRect : public WmTest {
 protected:
  // Checks every invariant of a surface holding the windows in attach order.
  void check(srf *s, const std::vector<reg *> &wins, std::mt19937 &rng) {
    const auto all = wm_testing::all_records<RECT>(s->rect.get());
    std::vector<RECT> unc;
    for (const RECT &r : all)
      if (!r.cover) unc.push_back(r);
    ASSERT_TRUE(tiles(unc, 1, 1, kPlaneMax, kPlaneMax));
    ASSERT_TRUE(banded(unc));
    for (reg *w : wins) {
      std::vector<RECT> own;
      for (const RECT &r : all)
        if (r.owner.get() == w) own.push_back(r);
      // Covered pieces are included, so even a window that is wholly hidden must still tile its
      // rectangle.
      ASSERT_TRUE(tiles(own, w->d.row, w->d.col, w->bottom, w->right));
    }
    // Locating agrees with the topmost window holding the cell.
    std::uniform_int_distribution<i32> row(1, 30), col(1, 90);
    for (int i = 0; i < 60; ++i) {
      const ut_point p{row(rng), col(rng)};
      reg *top = nullptr;
      // There is no break: the last match wins because the list is in attach order. A cell in no
      // window leaves top null, and the lookup must then report no window either.
      for (reg *w : wins)
        if (p.row >= w->d.row && p.row <= w->bottom && p.col >= w->d.col && p.col <= w->right) top = w;
      wm_curs c;
      ASSERT_TRUE(wm_locate(s, &p, &c));
      ASSERT_EQ(c.curs_reg.get(), top) << p.row << "," << p.col;
      if (top != nullptr) {
        // Window positions count from 1: screen row 7 in a window starting at row 5 is row 3.
        EXPECT_EQ(c.wpos.row, p.row - top->d.row + 1);
      }
    }
  }
};

// The five pieces are the background above, left, right and below, and the window itself.
TEST_F(WmRect, OneWindowLeavesFivePiecesInBands) {
  srf *s = surface();
  reg *w = window(s, 5, 10, 6, 11);
  std::vector<RECT> unc;
  for (const RECT &r : wm_testing::all_records<RECT>(s->rect.get()))
    if (!r.cover) unc.push_back(r);
  EXPECT_EQ(unc.size(), 5u);
  EXPECT_TRUE(banded(unc));
  RECT x;
  // The window spans rows 5-10 and columns 10-20, so column 15 is inside it and column 21 is the
  // first one to its right.
  ASSERT_TRUE(find_rect(s, 7, 15, &x));
  EXPECT_EQ(x.owner.get(), w);
  ASSERT_TRUE(find_rect(s, 7, 21, &x));
  EXPECT_FALSE(x.owner);
  // The background beside the window is cut to the window's rows, which the band rule demands.
  EXPECT_EQ(x.top, 5);
  EXPECT_EQ(x.bottom, 10);
}

TEST_F(WmRect, DetachReexposesAndPassesHiddenPiecesOn) {
  srf *s = surface();
  reg *a = window(s, 1, 1, 10, 10);
  reg *b = window(s, 5, 5, 10, 10);
  reg *c = window(s, 3, 3, 4, 4);  // covers parts of both
  RECT x;
  // Cell 6,6 lies in all three windows, and c was attached last.
  ASSERT_TRUE(find_rect(s, 6, 6, &x));
  EXPECT_EQ(x.owner.get(), c);
  // b lay under c: what b hid of a passes to c where c covers b.
  wm_detach(b, 0);
  ASSERT_TRUE(find_rect(s, 6, 6, &x));
  EXPECT_EQ(x.owner.get(), c);
  // Cell 8,8 lies in a and b but outside c, which ends at 6, so detaching b exposes a there and
  // must mark the piece as changed.
  ASSERT_TRUE(find_rect(s, 8, 8, &x));
  EXPECT_EQ(x.owner.get(), a);
  EXPECT_EQ(x.changed, 1);
  const auto all = wm_testing::all_records<RECT>(s->rect.get());
  for (const RECT &r : all) EXPECT_NE(r.cover.get(), b);
  std::vector<RECT> own;
  for (const RECT &r : all)
    if (r.owner.get() == a) own.push_back(r);
  EXPECT_TRUE(tiles(own, 1, 1, 10, 10));
  wm_detach(c, 1);
  wm_detach(a, 1);
  // With no window left, the background pieces must merge back into a single rectangle over the
  // whole plane.
  EXPECT_EQ(wm_testing::all_records<RECT>(s->rect.get()).size(), 1u);
}

TEST_F(WmRect, RandomAttachAndDetachKeepTheInvariants) {
  // The fixed seed makes a failing step repeatable.
  std::mt19937 rng(20240611);
  srf *s = surface();
  std::vector<reg *> wins;
  std::uniform_int_distribution<i32> pos(1, 25), size(1, 12), pick(0, 99);
  for (int step = 0; step < 60; ++step) {
    if (!wins.empty() && pick(rng) < 40) {
      // At most 60 windows can exist, so a pick from 0 to 99 can reach every index.
      const size_t i = static_cast<size_t>(pick(rng)) % wins.size();
      wm_detach(wins[i], pick(rng) < 50 ? 1 : 0);
      // Erasing keeps the order of the rest, which check reads as the stacking order.
      wins.erase(wins.begin() + static_cast<long>(i));
    } else {
      reg *w = window(s, pos(rng), pos(rng) * 3, size(rng), size(rng) * 2);
      ASSERT_NE(w, nullptr);
      wins.push_back(w);
    }
    SCOPED_TRACE(step);
    check(s, wins, rng);
    // A fatal assertion inside check returns from check alone, so the loop has to stop itself.
    if (HasFatalFailure()) return;
  }
}

// ---- Screen map ----

class WmMap : public WmTest {
 protected:
  // What a screen cell of the main area must show.
  struct shown {
    u8 kind;
    reg *owner;
  };
  // A physical window hides whatever is below it; the logical surface shows just where no physical
  // window lies.
  static shown expect(const std::vector<reg *> &phy, srf *l, const std::vector<reg *> &log, ut_point cell) {
    reg *top = nullptr;
    for (reg *w : phy)
      if (cell.row >= w->d.row && cell.row <= w->bottom && cell.col >= w->d.col && cell.col <= w->right) top = w;
    if (top != nullptr) return {kSrfPhysical, top};
    // Pan is subtracted on the way to logical coordinates: with pan_row -6, screen row 1 is
    // logical row 7.
    ut_point lp;
    PHY_TO_LOG(&lp, cell, l);
    for (reg *w : log)
      if (lp.row >= w->d.row && lp.row <= w->bottom && lp.col >= w->d.col && lp.col <= w->right) top = w;
    // A cell in no window at all is expected as physical with no owner, even where logical
    // background lies under it.
    return top != nullptr ? shown{kSrfLogical, top} : shown{kSrfPhysical, nullptr};
  }

  static void check_map(const std::vector<reg *> &phy, srf *l, const std::vector<reg *> &log) {
    const auto recs = wm_testing::all_records<TRECT>(wm_x.trect);
    // The records are restated as rectangles by screen position so that tiles can check them.
    std::vector<RECT> screen;
    for (const TRECT &t : recs) {
      RECT r{};
      velt::set_bounds(&r, t.stop, t.sleft, t.sbottom, t.sright);
      screen.push_back(r);
    }
    // The screen has 24 rows: 1 to 21 are the main area compared cell by cell below, 22 to 24 the
    // base area.
    ASSERT_TRUE(tiles(screen, 1, 1, 24, 80));
    for (i32 row = 1; row <= 21; ++row)
      for (i32 col = 1; col <= 80; ++col) {
        TRECT t;
        ASSERT_TRUE(find_trect(row, col, &t)) << row << "," << col;
        const shown want = expect(phy, l, log, ut_point{row, col});
        ASSERT_EQ(t.kind, want.kind) << row << "," << col;
        ASSERT_EQ(t.owner.get(), want.owner) << row << "," << col;
        if (t.kind == kSrfLogical) {
          ut_point back;
          // A logical record keeps surface coordinates in top and left and screen coordinates in
          // stop and sleft; its first cell must convert from one to the other.
          SRF_TO_PHY(&back, ut_point{t.top, t.left}, &t);
          EXPECT_EQ(back.row, t.stop);
          EXPECT_EQ(back.row - l->pan_row, t.top);
        }
      }
  }
};

TEST_F(WmMap, NoSurfacesGiveOneBlankMainArea) {
  show_blk sb{};
  reset_srf(&sb);
  const auto recs = wm_testing::all_records<TRECT>(wm_x.trect);
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(recs[0].kind, kSrfPhysical);
  EXPECT_EQ(recs[0].sbottom, 21);
  EXPECT_EQ(recs[1].kind, kSrfBase);
  EXPECT_EQ(recs[1].stop, 22);
}

TEST_F(WmMap, PannedLogicalSurfaceShowsThroughThePhysicalOne) {
  srf *p = surface();
  std::vector<reg *> phy{window(p, 1, 1, 3, 80), window(p, 18, 60, 4, 21)};
  srf *l = surface(100, 200);
  std::vector<reg *> log{window(l, 2, 3, 10, 30), window(l, 8, 20, 12, 50), window(l, 30, 100, 5, 5)};
  show_blk sb{};
  sb.phy = p;
  sb.log = l;
  reset_srf(&sb);
  check_map(phy, l, log);
  // Unchanged: the map stays as it was, marks and all.
  TRECT k{};
  // The pointer leads into the stored record, so a mark written through it survives exactly as
  // long as the map is not rebuilt.
  auto *first = static_cast<TRECT *>(velt::wmf::first_at(wm_x.trect, 0, &k, sizeof k, "test"));
  ASSERT_NE(first, nullptr);
  first->rsv_37[0] = 0x5A;
  reset_srf(&sb);
  first = static_cast<TRECT *>(velt::wmf::first_at(wm_x.trect, 0, &k, sizeof k, "test"));
  EXPECT_EQ(first->rsv_37[0], 0x5A);
  // A new pan rebuilds it; everything shown through the holes moved.
  l->pan_row = -6;
  // reset_srf compares the pan with the one saved in wm_x, so no changed flag needs setting here.
  l->pan_col = -15;
  reset_srf(&sb);
  first = static_cast<TRECT *>(velt::wmf::first_at(wm_x.trect, 0, &k, sizeof k, "test"));
  EXPECT_EQ(first->rsv_37[0], 0);
  check_map(phy, l, log);
  for (const TRECT &t : wm_testing::all_records<TRECT>(wm_x.trect))
    if (t.kind != kSrfBase) {
      EXPECT_EQ(t.changed, 1);
    }
  EXPECT_EQ(wm_x.map_pan_row, -6);
  // A pan past the logical surface's origin leaves blank screen above it.
  l->pan_row = 4;
  // Screen rows 1 to 4 and columns 1 to 2 now fall on logical positions below 1, where expect
  // finds no logical window.
  l->pan_col = 2;
  reset_srf(&sb);
  check_map(phy, l, log);
}

}  // namespace
