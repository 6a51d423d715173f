// Tests of items and characteristics: the runs upd_tchr leaves in a row,
// boxes, and items with their bound runs.
#include <cstdio>

#include "wm/wm_testing.h"

namespace {

class WmItm : public wm_testing::WmTest {
 protected:
  void SetUp() override {
    WmTest::SetUp();
    w = window(surface(), 1, 1, 5, 40);
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(wm_write_reg(w, nullptr, nullptr, nullptr));
  }

  // Lays a characteristic over row 1 of the region.
  u8 lay(i32 col, i32 end, u32 attr, u32 mask, i32 rows = 1) {
    chr c;
    CHR_PREP(&c);
    c.row = 1;
    c.rows = rows;
    SET_CHR(&c, col, end - col + 1);
    c.item_row = 0;
    c.attr = attr;
    return wm_upd_chr(w, &c, mask);
  }

  // The records of row 1 as "col-end:bits", boxes marked with "box".
  std::string row1() {
    std::string out;
    if (!w->chr2_arb) return out;
    TCHR k{};
    k.region = w->cur_treg;
    k.row = 1;
    k.col = INT_MIN;
    for (const TCHR &x : velt::wmf::collect(
             w->chr2_arb.get(), 0, k, [&](const TCHR &x) { return x.row == 1 && x.region == w->cur_treg; }, "t")) {
      char buf[48];
      std::snprintf(buf, sizeof buf, "%s%d-%d:%x", out.empty() ? "" : " ", x.col, x.end_col, x.attr & ~kAttrBox);
      out += buf;
      if (x.attr & kAttrBox) out += "box";
    }
    return out;
  }

  reg *w = nullptr;
};

TEST_F(WmItm, RunsOfARow) {
  struct step {
    i32 col, end;
    u32 attr, mask;
  };
  struct row {
    const char *name;
    std::vector<step> before;
    step run;
    const char *want;
  };
  const row rows[] = {
      {"empty row", {}, {10, 30, 0x4, 0x4}, "10-30:4"},
      {"inside a run splits it in three", {{1, 30, 0x1, 0xFF}}, {10, 20, 0x4, 0x4}, "1-9:1 10-20:5 21-30:1"},
      {"over the end of a run", {{5, 15, 0x1, 0xFF}}, {10, 30, 0x6, 0x6}, "5-9:1 10-15:7 16-30:7"},
      {"mask bits replaced", {{5, 15, 0x3, 0xFF}}, {10, 30, 0x0, 0x2}, "5-9:3 10-15:1 16-30:1"},
      // The run's bits are already there: the run grows to the left.
      {"extends leftwards", {{15, 25, 0x5, 0xFF}}, {10, 30, 0x4, 0x4}, "10-25:5 26-30:4"},
      {"two equal runs stay two", {{1, 10, 0x1, 0xFF}}, {11, 20, 0x1, 0xFF}, "1-10:1 11-20:1"},
      {"gap between runs",
       {{1, 5, 0x1, 0xFF}, {20, 25, 0x2, 0xFF}},
       {3, 22, 0x8, 0x8},
       "1-2:1 3-5:9 6-19:9 20-22:a 23-25:2"},
      // A box is passed over: the run goes on under it.
      {"box in the row", {{5, 8, kAttrBox | 0x40, 0xFFFFFFFF}}, {1, 20, 0x4, 0x4}, "1-20:4 5-8:40box"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    ASSERT_TRUE(wm_del_reg(w, 0));
    ASSERT_TRUE(wm_write_reg(w, nullptr, nullptr, nullptr));
    for (const step &s : r.before) ASSERT_TRUE(lay(s.col, s.end, s.attr, s.mask));
    ASSERT_TRUE(lay(r.run.col, r.run.end, r.run.attr, r.run.mask));
    EXPECT_EQ(row1(), r.want);
  }
}

TEST_F(WmItm, BoxIsOneRecordRewrittenInPlace) {
  ASSERT_TRUE(lay(3, 12, kAttrBox | 0x1, 0xFFFFFFFF, 3));
  ASSERT_TRUE(lay(3, 14, kAttrBox | 0x2, 0xFFFFFFFF, 3));
  EXPECT_EQ(row1(), "3-14:2box");
}

TEST_F(WmItm, RunsOutsideTheRegion) {
  struct row {
    i32 col, end;
    u32 status;
  };
  const row rows[] = {{0, 5, kWmChrStart}, {41, 45, kWmChrStart}, {35, 41, kWmChrEnd}};
  for (const row &r : rows) {
    EXPECT_FALSE(lay(r.col, r.end, 1, 1));
    EXPECT_EQ(w->status, r.status);
  }
  EXPECT_EQ(row1(), "");
}

// Counts a module gives that would carry the end past the 32-bit range are
// refused like any other end beyond the region, and nothing is stored.
TEST_F(WmItm, CountsThatOverflowTheEndAreRefused) {
  auto *value = static_cast<char *>(velt::region_static_alloc(8));
  std::memcpy(value, "HELLO", 5);
  // Items take their counts unsigned from the conversion block, runs signed.
  const struct {
    bool item;
    i32 row, col;
    u32 rows, cols;
  } rows[] = {
      {true, 2, 4, 0x7FFFFFFF, 5},          {true, 2, 4, 1, 0x7FFFFFFF}, {true, 5, 40, 0xFFFFFFFF, 1},
      {true, 1, 1, 0x80000001, 0x80000001}, {false, 2, 4, INT_MAX, 5},   {false, 2, 4, 1, INT_MAX},
      {false, 5, 40, INT_MAX, INT_MAX},
  };
  for (const auto &x : rows) {
    SCOPED_TRACE(std::string(x.item ? "item " : "run ") + std::to_string(x.row) + "," + std::to_string(x.col) + " " +
                 std::to_string(x.rows) + "x" + std::to_string(x.cols));
    if (x.item) {
      itm i;
      ALP_PREP(&i);
      i.row = x.row;
      SET_ITM(&i, 5, x.col, value);
      i.cnv.rows = x.rows;
      i.cnv.cols = x.cols;
      EXPECT_FALSE(wm_insert_itm(w, &i, 0x10, 0x10, 0));
      EXPECT_EQ(w->status, kWmItmEnd);
      continue;
    }
    chr c;
    CHR_PREP(&c);
    c.row = x.row;
    c.rows = static_cast<i32>(x.rows);
    SET_CHR(&c, x.col, static_cast<i32>(x.cols));
    c.item_row = 0;
    c.attr = 1;
    EXPECT_FALSE(wm_upd_chr(w, &c, 1));
    EXPECT_EQ(w->status, kWmChrEnd);
  }
  EXPECT_EQ(row1(), "");
  EXPECT_EQ(std::string(treg_text(w->cur_treg.get()) + 40, 40), std::string(40, ' '));
}

// An item of two rows bound to two runs: removing it blanks its cells,
// deletes the run with no other bits and unbinds the other.
TEST_F(WmItm, RemovingAnItemReleasesItsRuns) {
  // Values an item names lie in the engine region.
  auto *value = static_cast<char *>(velt::region_static_alloc(8));
  std::memcpy(value, "HELLO", 5);
  itm i;
  ALP_PREP(&i);
  i.row = 2;
  SET_ITM(&i, 5, 4, value);
  i.cnv.rows = 2;
  i.cnv.cols = 5;
  ASSERT_TRUE(wm_insert_itm(w, &i, 0x10, 0x10, 0));
  treg *t = w->cur_treg.get();
  EXPECT_EQ(std::string(treg_text(t) + 40 + 3, 5), "HELLO");
  // A second run over row 3 of the item with bits outside the mask.
  chr c;
  CHR_PREP(&c);
  c.row = 3;
  SET_CHR(&c, 4, 5);
  c.item_row = 2;
  c.item_col = 4;
  c.attr = 0x41;
  ASSERT_TRUE(wm_upd_chr(w, &c, 0xFF));
  ut_point at{2, 4};
  ASSERT_TRUE(wm_remove_itm(w, at, 0x10, 0));
  EXPECT_EQ(std::string(treg_text(t) + 40 + 3, 5), "     ");
  EXPECT_EQ(std::string(treg_text(t) + 80 + 3, 5), "     ");
  TCHR k{};
  k.region = t;
  k.row = k.col = INT_MIN;
  const auto left = velt::wmf::collect(
      w->chr2_arb.get(), 0, k, [](const TCHR &) { return true; }, "t");
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].row, 3);
  EXPECT_EQ(left[0].attr, 0x41u);
  EXPECT_FALSE(left[0].item);
  EXPECT_FALSE(wm_remove_itm(w, at, 0x10, 0));
  EXPECT_EQ(w->status, kWmNoItem);
}

TEST_F(WmItm, LoadingSkipsItemsOutsideTheRegion) {
  // The caller's item file: 228-byte records in key order of row and col.
  FDB *fdb = static_cast<FDB *>(velt::fm_zalloc(sizeof(FDB)));
  KDB *kdb = static_cast<KDB *>(velt::fm_zalloc(3 * sizeof(KDB)));
  SDB *sdb = static_cast<SDB *>(velt::fm_zalloc(9 * sizeof(SDB)));
  INIT_TITM_FDB(fdb, kdb, sdb);
  fdb->rec_len = sizeof(itm);
  INIT_UNIQUE_PATH(fdb, "TS", "IF", kPathData);
  ASSERT_TRUE(FM_CREATE(fdb, com->base_scope, 10, kFoCreateOpen, 0x0F, 0));
  arb *a = fdb->fi_arb.get();
  auto *v = static_cast<char(*)[8]>(velt::region_static_alloc(24));
  std::memcpy(v, "ONE     TWO     SIX     ", 24);
  const i32 cols[] = {1, 38, 30};  // the second ends one column beyond the region
  for (int n = 0; n < 3; ++n) {
    itm i;
    ALP_PREP(&i);
    i.row = n + 1;
    SET_ITM(&i, 4, cols[n], v[n]);
    ASSERT_NE(velt::wmf::put(a, &i, sizeof i, "t"), nullptr);
  }
  w->reg_no = 0;
  w->d.scroll = 0;
  EXPECT_FALSE(wm_write_reg(w, nullptr, a, nullptr));
  EXPECT_EQ(w->status, kWmItmEnd);
  treg *t = w->cur_treg.get();
  EXPECT_EQ(std::string(treg_text(t), 4), "ONE ");
  EXPECT_EQ(std::string(treg_text(t) + 80 + 29, 4), "SIX ");
}

}  // namespace
