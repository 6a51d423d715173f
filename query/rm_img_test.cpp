// Report images: the compile's bounds, numbers and characteristic records,
// the execute's row flags and item places, and the updates, which never
// reach outside the image whatever area or record they are given.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "query/rm.h"
#include "query/testing/rm_testing.h"

namespace {
namespace rm_img_test {

using rm_testing::chr;
using rm_testing::compile;
using rm_testing::item;
using rm_testing::report;
using rm_testing::sys_errs;

// The report characteristics of an image as (row, column, rows, columns, bits).
std::vector<std::tuple<u32, u32, u32, u32, u32>> chrs_of(rpt_blk *r, u32 img) {
  std::vector<std::tuple<u32, u32, u32, u32, u32>> out;
  rpt_chr key{};
  key.img = img;
  for (u8 *p = velt::rmf::first(r->chr_arb.get(), &key, sizeof key); p; p = velt::rmf::next(r->chr_arb.get())) {
    const auto *c = reinterpret_cast<const rpt_chr *>(p);
    // The file holds the characteristics of all the report's images in key order, so the first one
    // of another image ends the list.
    if (c->img != img) break;
    out.emplace_back(c->row, c->col, c->rows, c->cols, c->bits);
  }
  return out;
}

// The bits of every cell of an image.
std::vector<u32> cell_bits(const img_blk *img) {
  std::vector<u32> out;
  // Row by row: the cell at row r, column c is at (r - 1) * cols + c - 1.
  for (i32 i = 0; i < img->rows * img->cols; ++i) out.push_back(img->x->cells.get()[i].bits);
  return out;
}

TEST(RmImage, CompileBoundsAndNumbers) {
  struct size_case {
    i32 rows, cols;
    const char *error;  // null: compiles
  };
  // 21 rows and 255 columns are the largest size accepted, and an image without rows still
  // compiles. Each bound is passed by one on either side.
  const size_case cases[] = {
      {21, 255, nullptr},
      {0, 80, nullptr},
      {22, 10, "cmpl_img - image rows exceeds maximum size"},
      {-1, 10, "cmpl_img - image rows exceeds maximum size"},
      {2, 256, "cmpl_img - image columns exceeds maximum size"},
      {2, -1, "cmpl_img - image columns exceeds maximum size"},
  };
  report rep(255);
  u16 last = 0;
  for (const size_case &k : cases) {
    sys_errs().clear();
    img_blk *img = compile(rep.r, k.rows, k.cols, "x");
    if (k.error == nullptr) {
      ASSERT_NE(img, nullptr) << k.rows << "x" << k.cols;
      // last moves only on success, so this also shows that a refusal between two images leaves no
      // gap in the numbers.
      EXPECT_EQ(img->num, last + 1);
      last = img->num;
      EXPECT_EQ(img->rows, k.rows);
      EXPECT_EQ(img->executed, 0);
      EXPECT_EQ(sys_errs(), "");
    } else {
      EXPECT_EQ(img, nullptr) << k.rows << "x" << k.cols;
      EXPECT_EQ(sys_errs(), std::string(k.error) + "\n");
    }
  }
  // Numbers go on after refusals and are never given twice.
  EXPECT_EQ(rep.r->img_cnt, last);
  img_blk *next = compile(rep.r, 1, 5, "next");
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(next->num, last + 1);
  // Image 1 is still the 21-row image of the first case, whatever was compiled since.
  EXPECT_EQ(velt::rm_find_img(rep.r, 1)->rows, 21);
}

TEST(RmImage, CompileSplitsRowsAndKeepsOnlyTheReportsBits) {
  report rep(80);
  // The first characteristic spans three rows, the second has only bits the report doesn't keep,
  // and the third mixes kept and dropped bits.
  img_blk *img =
      compile(rep.r, 6, 20, "", {}, {{2, 3, 3, 4, 0x40, 0}, {1, 1, 1, 5, 0x3000, 0}, {5, 2, 1, 2, 0x3140 | 0x0E, 0}});
  ASSERT_NE(img, nullptr);
  // Rows 2 to 4 come from the one record of three rows. The 0x3000 record is gone, and 0x3140 |
  // 0x0E is left with 0x140. The order is that of the key, not of the source.
  const std::vector<std::tuple<u32, u32, u32, u32, u32>> want = {
      {2, 3, 1, 4, 0x40}, {3, 3, 1, 4, 0x40}, {4, 3, 1, 4, 0x40}, {5, 2, 1, 2, 0x140}};
  EXPECT_EQ(chrs_of(rep.r, img->num), want);
}

TEST(RmImage, ExecuteFlagsRowsFillsCellsAndPlacesItems) {
  report rep(80);
  // The text has 44 characters for 50 cells; the rest is expected as padding. The items are given
  // out of position order on purpose of the look-ups below.
  img_blk *img = compile(rep.r, 5, 10, "row1      row2      row3      row4      row5", {{3, 4, 1, 5}, {1, 1, 1, 2}},
                         {{4, 2, 1, 3, 0x100, 7}, {2, 1, 1, 10, 0x40, 0}});
  ASSERT_NE(img, nullptr);
  ASSERT_EQ(rm_exec_img(rep.r, img->num), 1);
  EXPECT_EQ(img->executed, 1);
  EXPECT_EQ(rm_testing::working(img), rm_testing::pad("row1      row2      row3      row4      row5", 50));
  // Flags are indexed from 1, so 21 rows need 22 places. Row 4 is flagged for its 0x100; the 0x40
  // on row 2 raises no flag.
  for (int r = 0; r < 22; ++r) EXPECT_EQ(img->x->row_flags[r], r == 4 ? 1 : 0) << "row " << r;
  const img_cell *cells = img->x->cells.get();
  // Row 4, column 2 is the first of the three columns, 2 to 4; column 5, checked below, must stay
  // clear.
  EXPECT_EQ(cells[3 * 10 + 1].bits, 0x100u);
  EXPECT_EQ(cells[3 * 10 + 1].colour, 7);
  EXPECT_EQ(cells[3 * 10 + 4].bits, 0u);
  EXPECT_EQ(cells[1 * 10 + 9].bits, 0x40u);
  // Each item points at its place in the working text.
  struct place {
    u32 row, col;
    i32 offset;
  };
  // Offsets count from 0: row 3, column 4 in 10 columns is 2 * 10 + 3 = 23.
  for (const place &p : {place{3, 4, 23}, place{1, 1, 0}}) {
    u8 key[rpt_itm::kLen] = {};
    // The record begins with image, row and column, which are enough to find the item.
    const u32 k[] = {img->num, p.row, p.col};
    std::memcpy(key, k, sizeof k);
    const u8 *stored = velt::rmf::get(rep.r->itm_arb.get(), key, sizeof key);
    ASSERT_NE(stored, nullptr);
    ref32<char> out;
    std::memcpy(&out, stored + rpt_itm::kOut, 4);
    EXPECT_EQ(out.get() - img->x->text.get(), p.offset);
  }
}

TEST(RmImage, RecordsOutsideTheirImageAreSkippedWithALogLine) {
  report rep(80);
  // The image is 4 x 10. The item at column 8 would end at column 11 and the characteristic at
  // column 9 would too; the others that fail start at row 5 or row 0. One item and one
  // characteristic fit, both at row 1, column 1.
  img_blk *img =
      compile(rep.r, 4, 10, "", {{4, 8, 1, 4}, {5, 1, 1, 1}, {1, 1, 1, 2}},
              {{5, 1, 1, 2, 0x40, 0}, {2, 9, 1, 3, 0x40, 0}, {0, 1, 1, 2, 0x40, 0}, {1, 1, 1, 10, 0x100, 0}});
  ASSERT_NE(img, nullptr);
  // Records that don't fit don't fail the execute.
  ASSERT_EQ(rm_exec_img(rep.r, img->num), 1);
  // Only the fitting characteristic may show: all ten cells of row 1.
  std::vector<u32> want(40, 0);
  for (int i = 0; i < 10; ++i) want[i] = 0x100;
  EXPECT_EQ(cell_bits(img), want);
  const std::string &log = rm_testing::logged();
  EXPECT_NE(log.find("report REPORT"), std::string::npos) << log;
  EXPECT_NE(log.find("image 1: characteristic at row 5 column 1"), std::string::npos) << log;
  EXPECT_NE(log.find("image 1: characteristic at row 2 column 9"), std::string::npos) << log;
  EXPECT_NE(log.find("image 1: characteristic at row 0 column 1"), std::string::npos) << log;
  EXPECT_NE(log.find("image 1: item at row 4 column 8"), std::string::npos) << log;
  EXPECT_NE(log.find("image 1: item at row 5 column 1"), std::string::npos) << log;
  // The records that fit are not logged.
  EXPECT_EQ(log.find("row 1 column 1"), std::string::npos) << log;
}

TEST(RmImage, UpdateCharacteristicSetsBitsUnderTheMaskInsideTheImageOnly) {
  report rep(80);
  img_blk *img = compile(rep.r, 4, 10, "", {}, {{2, 2, 2, 3, 0x100, 0}});
  ASSERT_NE(img, nullptr);
  ASSERT_EQ(rm_exec_img(rep.r, img->num), 1);
  // The same area as the compiled characteristic, so the new bit has to join 0x100 rather than
  // replace it.
  const u32 bold[5] = {img->num, 2, 2, 2, 3};
  ASSERT_EQ(rm_upd_chr(rep.r, bold, 0x40, 0x40), 1);
  std::vector<u32> want(40, 0);
  // r and c count from 0 here: rows 2 and 3, columns 2 to 4, are cells 11 to 13 and 21 to 23.
  for (int r = 1; r <= 2; ++r)
    for (int c = 1; c <= 3; ++c) want[r * 10 + c] = 0x140;
  EXPECT_EQ(cell_bits(img), want);

  struct area_case {
    u32 row, col, rows, cols;
  };
  const area_case bad[] = {
      {1, 8, 1, 4},                    // one column too wide
      {4, 1, 2, 1},                    // one row too deep
      {0, 1, 1, 1},                    // row 0
      {1, 0, 1, 1},                    // column 0
      {1, 1, 0, 1},                    // no rows
      {1, 1, 1, 0},                    // no columns
      {0xFFFFFFFF, 1, 2, 1},           // a row below 1: the end wraps in 32 bits
      {1, 2, 1, 0xFFFFFFFF},           // columns whose end wraps
      {0x80000000, 0x80000000, 1, 1},  // far outside
  };
  for (const area_case &k : bad) {
    sys_errs().clear();
    const u32 area[5] = {img->num, k.row, k.col, k.rows, k.cols};
    // With a full mask, a write to a cell would replace all its bits and show in the comparison
    // below.
    EXPECT_EQ(rm_upd_chr(rep.r, area, 0x40, 0xFFFFFFFF), 0) << k.row << "," << k.col << " " << k.rows << "x" << k.cols;
    EXPECT_EQ(sys_errs(), "upd_chr - characteristic doesn't fit on image\n");
    EXPECT_EQ(cell_bits(img), want);
  }
}

// An alpha value of four characters shown in six columns.
struct alpha_value {
  alignas(8) char value[4] = {'A', 'C', 'M', 'E'};
  cnv_blk cnv{};
  // cnv points at this object's own value, so the object must outlive the image's updates, and a
  // copy would still point at the original's characters.
  alpha_value() {
    cnv.int_addr = value;
    cnv.int_len = 4;
    cnv.cnv_type = 1;
    cnv.rows = 1;
    cnv.cols = 6;
    cnv.dspl_len = 6;
    cnv.pitch = 6;
    cnv.sec.alp.no_msk = 1;
  }
};

// The caller's item for the stored one at row, column: its conversion
// block, value flag, rows and columns as the caller passes them.
void caller_item(u8 *out, const cnv_blk &cnv, u32 img, u32 row, u32 col, u32 rows, u32 cols, u8 value) {
  std::memset(out, 0, rpt_itm::kLen);
  // The conversion block goes in first, because the line that clears the value's place has to
  // overwrite part of it.
  std::memcpy(out + rpt_itm::kCnv, &cnv, sizeof cnv);
  // The value's place comes from the stored item.
  std::memset(out + rpt_itm::kCnvWord, 0, 4);
  const u32 k[] = {img, row, col};
  std::memcpy(out, k, sizeof k);
  std::memcpy(out + rpt_itm::kRows, &rows, 4);
  std::memcpy(out + rpt_itm::kCols, &cols, 4);
  out[rpt_itm::kValue] = value;
}

TEST(RmImage, UpdateItemConvertsItsValueIntoTheWorkingText) {
  report rep(80);
  alpha_value v;
  // Both items convert the same value. The second covers columns 17 to 19 of rows 1 and 2.
  item it{2, 7, 1, 6, &v.cnv}, two_rows{1, 17, 2, 3, &v.cnv};
  img_blk *img = compile(rep.r, 2, 20, "Customer report     Name:               ", {it, two_rows}, {});
  ASSERT_NE(img, nullptr);
  alignas(8) u8 itm[rpt_itm::kLen];

  caller_item(itm, v.cnv, img->num, 2, 7, 1, 6, 1);
  // The item exists, but its image hasn't been executed, which has a status of its own.
  EXPECT_EQ(rm_upd_itm(rep.r, itm, 0, 0), 0);
  EXPECT_EQ(rep.r->status, kRmNotExecuted);

  ASSERT_EQ(rm_exec_img(rep.r, img->num), 1);
  ASSERT_EQ(rm_upd_itm(rep.r, itm, 0x40, 0x40), 1);
  // Four characters and two blanks fill columns 7 to 12 of row 2.
  EXPECT_EQ(rm_testing::working(img), "Customer report     Name: ACME          ");
  // A caller's row pitch and display length never take the write past the
  // item's rows and columns.
  v.cnv.rows = 2;
  v.cnv.cols = 3;
  v.cnv.dspl_len = 40;
  v.cnv.pitch = 3;
  // The stored items point at v.value, so the next update converts BCME without another compile.
  v.value[0] = 'B';
  caller_item(itm, v.cnv, img->num, 1, 17, 2, 3, 1);
  ASSERT_EQ(rm_upd_itm(rep.r, itm, 0, 0), 1);
  // BCM fills row 1 and E starts row 2, at column 17 in both. The caller's length of 40 and pitch
  // of 3 are replaced by 2 * 3 = 6 and the image's 20.
  EXPECT_EQ(rm_testing::working(img), "Customer report BCM Name: ACME      E   ");
  std::vector<u32> bits = cell_bits(img);
  // The second update had no mask, so row 2 still shows just the 0x40 of the first, on columns 7
  // to 12.
  for (int c = 0; c < 20; ++c) EXPECT_EQ(bits[20 + c], c >= 6 && c < 12 ? 0x40u : 0u) << c;

  struct bad_case {
    const char *what;
    u32 img, row, col, rows, cols;
  };
  // From column 7 there are 14 columns left in 20, so 15 is one too many; two rows from row 2
  // would need a third.
  const bad_case bad[] = {
      {"unknown image", 9, 2, 7, 1, 6},
      {"unknown item", 1, 2, 8, 1, 6},
      {"rows past the image", 1, 2, 7, 2, 6},
      {"columns past the image", 1, 2, 7, 1, 15},
      {"columns whose end wraps", 1, 2, 7, 1, 0xFFFFFFFF},
  };
  const std::string before = rm_testing::working(img);
  for (const bad_case &k : bad) {
    caller_item(itm, v.cnv, k.img == 1 ? img->num : k.img, k.row, k.col, k.rows, k.cols, 1);
    // Set to good beforehand, so that kRmNotFound can only come from this call.
    rep.r->status = kRmGood;
    // The mask is not zero, so a characteristic applied before the refusal would show in the
    // cells.
    EXPECT_EQ(rm_upd_itm(rep.r, itm, 0x100, 0x100), 0) << k.what;
    EXPECT_EQ(rep.r->status, kRmNotFound) << k.what;
    EXPECT_EQ(rm_testing::working(img), before) << k.what;
    EXPECT_EQ(cell_bits(img), bits) << k.what;
  }
}

}  // namespace rm_img_test
}  // namespace
