// Tests of surfaces, windows and their release by scope level.
#include "core/mark.h"
#include "wm/wm_testing.h"

namespace {

using wm_testing::WmTest;

TEST_F(WmTest, SurfaceOfZeroSizeIsTheMainArea) {
  srf *s = surface();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->rows, 21);
  EXPECT_EQ(s->cols, 80);
  const auto recs = wm_testing::all_records<RECT>(s->rect.get());
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].bottom, kPlaneMax);
  EXPECT_EQ(recs[0].right, kPlaneMax);
  EXPECT_FALSE(recs[0].owner);
}

TEST_F(WmTest, AttachPositions) {
  struct row {
    i32 srf_rows, srf_cols, row, col, rows, cols;
    u8 ok;
    i32 top, left;
  };
  const row rows[] = {
      {21, 80, 0, 1, 5, 10, 1, 9, 1},    // centred: 21/2 + 1 - 5/2
      {21, 80, -3, 1, 5, 10, 1, 18, 1},  // a negative row counts from the bottom
      {21, 80, 1, -1, 5, 10, 1, 1, 71},  // a negative column right-aligns
      {21, 80, 1, -7, 5, 10, 1, 1, 71},  // whatever its value
      {21, 80, 0, 0, 21, 80, 1, 1, 1},   // the whole surface
      {21, 80, 4, 75, 5, 10, 1, 4, 75},  // may pass the right edge
      {3, 80, -3, 1, 5, 10, 0, 0, 0},    // top 0: off the surface
      {21, 8, 1, -1, 5, 10, 0, 0, 0},    // the surface is narrower than the window
      {2, 80, 0, 1, 5, 10, 0, 0, 0},     // centred on a surface too small
      {21, 80, -21, 1, 5, 10, 0, 0, 0},
  };
  for (const row &r : rows) {
    srf *s = surface(r.srf_rows, r.srf_cols);
    wnd w{};
    INIT_WND(&w, r.row, r.col, r.rows, r.cols, 0);
    reg *g = WM__ATTACH(&w, s, com->base_scope);
    SCOPED_TRACE(testing::Message() << r.row << "," << r.col << " on " << r.srf_rows << "x" << r.srf_cols);
    if (!r.ok) {
      EXPECT_EQ(g, nullptr);
      EXPECT_EQ(w.status, kWmOffSurface);
      EXPECT_EQ(s->wnd_cnt, 0);
      continue;
    }
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->d.row, r.top);
    EXPECT_EQ(g->d.col, r.left);
    EXPECT_EQ(g->bottom, r.top + r.rows - 1);
    EXPECT_EQ(g->right, r.left + r.cols - 1);
    EXPECT_EQ(g->surface.get(), s);
  }
}

TEST_F(WmTest, RegionGridOfAWindow) {
  srf *s = surface();
  struct row {
    u8 scroll;
    i32 rows, cols, reg_rows, reg_cols;
    u16 grid_rows, grid_cols;
    i32 use_rows, use_cols;
    u16 free_rows;
  };
  const row rows[] = {
      {2, 10, 30, 3, 10, 3, 3, 9, 30, 30},
      {0, 10, 30, 3, 10, 1, 1, 10, 30, 10},  // type 0 keeps one region of the window's size
      {1, 10, 30, 0, 0, 1, 1, 10, 30, 10},
      {4, 12, 40, 12, 20, 1, 2, 12, 40, 24},
  };
  for (const row &r : rows) {
    reg *g = window(s, 1, 1, r.rows, r.cols, r.scroll, r.reg_rows, r.reg_cols);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->grid_rows, r.grid_rows);
    EXPECT_EQ(g->grid_cols, r.grid_cols);
    EXPECT_EQ(g->use_rows, r.use_rows);
    EXPECT_EQ(g->use_cols, r.use_cols);
    EXPECT_EQ(g->free_rows, r.free_rows);
    for (int which = 0; which < 2; ++which)
      for (u16 c = 0; c < g->grid_cols; ++c) EXPECT_EQ(wm_marks(g, which)[c].row, 1);
  }
}

TEST_F(WmTest, ClearScopeReleasesTheLevelAndAbove) {
  const u32 b = com->base_scope;
  // Created out of level order: the lists keep ascending levels.
  srf *s3 = surface(0, 0, b + 3);
  srf *s1 = surface(0, 0, b + 1);
  surface(0, 0, b + 2);
  srf *s0 = surface(0, 0, b);
  EXPECT_EQ(wm_x.srfs.first.get(), s0);
  EXPECT_EQ(wm_x.srfs.last.get(), s3);
  reg *w2 = window(s0, 1, 1, 3, 3, 0, 0, 0, b + 2);
  reg *w1 = window(s3, 1, 1, 3, 3, 0, 0, 0, b + 1);
  reg *w3 = window(s1, 1, 1, 3, 3, 0, 0, 0, b + 3);
  reg *w0 = window(s0, 5, 5, 3, 3, 0, 0, 0, b);
  wm_clr_scope(b + 2);
  std::vector<void *> left;
  for (auto *s = static_cast<srf *>(wm_x.srfs.first.get()); s; s = static_cast<srf *>(s->link.next.get()))
    left.push_back(s);
  EXPECT_EQ(left, (std::vector<void *>{s0, s1}));
  left.clear();
  for (auto *r = static_cast<reg *>(wm_x.wnds.first.get()); r; r = static_cast<reg *>(r->glink.next.get()))
    left.push_back(r);
  // w1 lay on s3, which went with its level: its surface took it along.
  EXPECT_EQ(left, (std::vector<void *>{w0}));
  (void)w1, (void)w2, (void)w3;
  EXPECT_EQ(s0->wnd_cnt, 1);
  // What w2 covered on s0 is uncovered again.
  RECT x;
  ASSERT_TRUE(find_rect(s0, 2, 2, &x));
  EXPECT_FALSE(x.owner);
}

TEST_F(WmTest, ScopeFrameReleasesItsWindowsThroughTheRegistrationPoint) {
  velt::wm_scope_register();
  ASSERT_EQ(velt::wm_clr_scope_point, &wm_clr_scope);
  srf *s = surface();
  static srf *on;
  on = s;
  const u32 end = MARK(
      kMarkNested, +[](void *) { window(on, 2, 2, 4, 4, 0, 0, 0, com->level); }, nullptr, ut_cleanup);
  EXPECT_EQ(end, kEndNormal);
  EXPECT_FALSE(wm_x.wnds.first);
  EXPECT_EQ(s->wnd_cnt, 0);
  RECT x;
  ASSERT_TRUE(find_rect(s, 3, 3, &x));
  EXPECT_FALSE(x.owner);
}

TEST_F(WmTest, DestroyingTheShownLogicalSurfaceLeavesNone) {
  srf *p = surface();
  srf *l = surface(50, 200);
  show_blk sb{};
  sb.phy = p;
  sb.log = l;
  reset_srf(&sb);
  EXPECT_EQ(com->log_srf.get(), l);
  wm_destroy_srf(l);
  EXPECT_FALSE(com->log_srf);
  EXPECT_EQ(com->phy_srf.get(), p);
}

TEST_F(WmTest, ActivateAndDeactivate) {
  reg *g = window(surface(), 1, 1, 2, 2);
  g->flags = 0;
  wm_actv(g);
  EXPECT_EQ(g->flags, 0);  // already active: untouched
  wm_deactv(g);
  EXPECT_EQ(g->flags, kRegInactive | kRegLayout);
  g->flags = kRegInactive;
  wm_actv(g);
  EXPECT_EQ(g->flags, kRegLayout);
}

}  // namespace
