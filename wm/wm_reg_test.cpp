// Tests of text regions: placement by scroll type, scrolling, deleting and
// the surface position of a text cell.
#include "wm/wm_testing.h"

namespace {

class WmReg : public wm_testing::WmTest {
 protected:
  // Writes a region of the given text rows after the current one.
  static treg *write(reg *w, i32 rows = 0) {
    w->txt_rows = rows;
    EXPECT_TRUE(wm_write_reg(w, nullptr, nullptr, nullptr));
    return w->cur_treg.get();
  }
  // Placement of every region: "col.row.vis" joined by blanks.
  static std::string layout(reg *w) {
    std::string out;
    for (treg *t = w->first.get(); t != nullptr; t = t->next.get())
      out += (out.empty() ? "" : " ") + std::to_string(t->col_no) + "." + std::to_string(t->row) + "." +
             std::to_string(t->vis_rows);
    return out;
  }
};

TEST_F(WmReg, TypeZeroKeepsOneRegion) {
  reg *w = window(surface(), 2, 2, 5, 20);
  for (int i = 0; i < 3; ++i) write(w);
  EXPECT_EQ(w->reg_cnt, 1);
  EXPECT_EQ(layout(w), "1.1.5");
}

TEST_F(WmReg, PlacementByScrollType) {
  struct row {
    const char *name;
    u8 scroll;
    i32 rows, cols, reg_rows, reg_cols;
    std::vector<i32> text_rows;
    const char *want;
    u16 cut_rows;
  };
  const row rows[] = {
      {"type 1 fills columns", 1, 6, 20, 3, 10, {0, 0, 0, 0}, "1.1.3 1.4.3 2.1.3 2.4.3", 0},
      {"type 2 fills bands of cells", 2, 6, 20, 3, 10, {0, 0, 0}, "1.1.3 2.1.3 1.4.3", 0},
      // A region that does not fit whole starts the next column; in the
      // last column it is not placed.
      {"type 3", 3, 6, 20, 6, 10, {4, 3, 5, 2}, "1.1.4 2.1.3 0.0.0 0.0.0", 0},
      // Type 4 flows on: the overflow continues at the top of the next
      // column, the next region after it; the last column cuts.
      {"type 4", 4, 6, 20, 6, 10, {4, 4, 3, 2}, "1.1.4 1.5.4 2.3.3 2.6.1", 1},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    reg *w = window(surface(), 1, 1, r.rows, r.cols, r.scroll, r.reg_rows, r.reg_cols);
    for (i32 n : r.text_rows) write(w, n);
    EXPECT_EQ(layout(w), r.want);
    EXPECT_EQ(w->cut_rows, r.cut_rows);
  }
}

TEST_F(WmReg, SeventhRegionOfAFullGrid) {
  for (u16 min_rows : {0, 3}) {
    SCOPED_TRACE(min_rows);
    reg *w = window(surface(), 1, 1, 9, 20, 1, 3, 10);
    for (int i = 0; i < 6; ++i) write(w);
    treg *first = w->first.get();
    w->min_rows = min_rows;
    treg *t = write(w);
    if (min_rows == 0) {
      EXPECT_EQ(t->col_no, 0);
      EXPECT_EQ(w->more, 2);
      EXPECT_EQ(w->reg_cnt, 7);
    } else {
      // The head went; the new region, now number 6, fills the last cell.
      EXPECT_NE(w->first.get(), first);
      EXPECT_EQ(w->reg_cnt, 6);
      EXPECT_EQ(w->reg_no, 6);
      EXPECT_EQ(t->col_no, 2);
      EXPECT_EQ(t->row, 7);
      EXPECT_EQ(w->last_no, 6);
      EXPECT_EQ(w->last_treg.get(), t);
    }
  }
}

TEST_F(WmReg, DeleteRanges) {
  struct row {
    u16 reg_no, n;
    u16 cnt, reg_no_after;
  };
  const row rows[] = {{3, 0, 4, 2}, {3, 9, 2, 2}, {3, 1, 2, 1}, {0, 0, 4, 1}, {1, 5, 0, 0}};
  for (const row &r : rows) {
    reg *w = window(surface(), 1, 1, 10, 10, 1, 2, 10);
    for (int i = 0; i < 5; ++i) write(w);
    w->reg_no = r.reg_no;
    ASSERT_TRUE(wm_del_reg(w, r.n));
    EXPECT_EQ(w->reg_cnt, r.cnt) << r.reg_no << " to " << r.n;
    EXPECT_EQ(w->reg_no, r.reg_no_after) << r.reg_no << " to " << r.n;
    if (w->first) {
      EXPECT_EQ(layout(w).substr(0, 5), "1.1.2");
    }
  }
}

TEST_F(WmReg, NoRegionWithThatNumber) {
  reg *w = window(surface(), 1, 1, 4, 10, 1, 2, 10);
  write(w);
  write(w);
  EXPECT_EQ(find_treg(w, 0), nullptr);
  EXPECT_EQ(find_treg(w, 3), nullptr);
  EXPECT_EQ(find_treg(w, 2), w->last.get());
  w->reg_no = 7;
  EXPECT_FALSE(SET_CUR_REG(w));
  EXPECT_EQ(w->status, kWmNoRegion);
  EXPECT_EQ(w->cur_no, 0);
  chr c;
  CHR_PREP(&c);
  EXPECT_FALSE(wm_upd_chr(w, &c, 1));
}

TEST_F(WmReg, SurfacePositionOfATextCell) {
  srf *s = surface();
  reg *w = window(s, 5, 10, 6, 20, 4, 6, 10);
  treg *a = write(w, 4);
  treg *b = write(w, 4);  // rows 5 and 6 of column 1, then rows 1 and 2 of column 2
  struct row {
    treg *t;
    ut_point pos;
    u8 ok;
    ut_point want;
  };
  const row rows[] = {
      {a, {1, 1}, 1, {5, 10}},  {a, {4, 3}, 1, {8, 12}},
      {b, {1, 1}, 1, {9, 10}},  {b, {3, 2}, 1, {5, 21}},  // the overflow, on the surface
      {b, {4, 10}, 1, {6, 29}},
  };
  for (const row &r : rows) {
    ut_point out;
    EXPECT_EQ(reg_to_srf(&out, r.pos, r.t), r.ok);
    EXPECT_EQ(out.row, r.want.row) << r.pos.row << "," << r.pos.col;
    EXPECT_EQ(out.col, r.want.col) << r.pos.row << "," << r.pos.col;
    // Locating the surface cell finds the same text cell.
    wm_curs c;
    ASSERT_TRUE(wm_locate(s, &out, &c));
    EXPECT_EQ(c.curs_reg.get(), w);
    EXPECT_EQ(c.tpos.row, r.pos.row);
    EXPECT_EQ(c.tpos.col, r.pos.col);
  }
  // A scrolled head: its hidden rows have no surface position.
  a->vis_rows = 2;
  ut_point out;
  EXPECT_FALSE(reg_to_srf(&out, ut_point{2, 1}, a));
  EXPECT_TRUE(reg_to_srf(&out, ut_point{3, 1}, a));
  EXPECT_EQ(out.row, 5);
}

}  // namespace
