// The image window's characteristic runs and the sizes items take.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/mm.h"
#include "fms/la.h"
#include "imgedit/ie.h"
#include "imgedit/ie_int.h"
#include "imgedit/testing/ie_kit.h"
#include "types/cnv.h"

namespace {
namespace ie_dspl_test {

using namespace velt;

// Checks the runs an editor shows for a design and the display sizes worked out for single item
// records. Both tests write a design through the kit, open an editor on it and leave it as
// cancelled. The first opens a new editor for each case and compares the runs of chosen rows; the
// second keeps one editor and changes the item record and the image width between calls. The
// fixture starts the kit before each test and stops it afterwards.
class IeDspl : public ::testing::Test {
 protected:
  // A fatal failure here makes the test framework skip the test body, so no case runs against a
  // kit that did not start.
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(ie_kit::start()); }
  void TearDown() override { ie_kit::stop(); }
};

// The runs of the given rows (boxes included, by their origin row).
std::vector<std::string> runs_of(ie_state *ie, std::initializer_list<i32> rows) {
  std::vector<std::string> out;
  // The comma belongs to the prefix, so asking for row 1 does not also return the runs of row 10.
  for (const std::string &r : ie_kit::runs(ie))
    for (i32 row : rows)
      if (r.rfind(std::to_string(row) + ",", 0) == 0) out.push_back(r);
  return out;
}

TEST_F(IeDspl, CharacteristicRunsOverTheCells) {
  using runs = std::vector<std::string>;
  // A run is written as row,column,rows x columns:attribute in hex@item row,item column. In the
  // second row, 304e is the characteristic's 43 with c added for an item's first cell, the typing
  // bit 1 removed and 3000 added for the item.
  const struct {
    const char *what;
    std::vector<ie_kit::chr_def> chrs;
    std::vector<ie_kit::item_def> items;
    char edit;
    std::initializer_list<i32> rows;
    runs want;
  } cases[] = {
      {"an empty image", {}, {}, '1', {1, 10}, {"1,1,1x60:3@1,1", "10,1,1x60:3@10,1"}},
      {"an empty image, no typing", {}, {}, '0', {1, 10}, {"1,1,1x60:2@1,1", "10,1,1x60:2@10,1"}},
      {"a characteristic under an item",
       {{2, 1, 1, 20, "  1 "}},
       {{2, 5, "CUSTOMER"}},
       '1',
       {2},
       {"2,1,1x4:43@2,1", "2,5,1x1:304e@2,1", "2,6,1x15:3042@2,1", "2,21,1x4:3002@2,1", "2,25,1x36:3@2,1"}},
      {"an item inside the one before",
       {},
       {{8, 5, "NAMES", 1, 2, 10}, {9, 8, "NAMES", 2}},
       '1',
       {8, 9},
       {"8,1,1x4:3@8,1", "8,5,1x1:32ce@8,1", "8,6,1x2:32c2@8,1", "8,8,1x7:3002@8,1", "8,15,1x46:3@8,1", "9,1,1x4:3@9,1",
        "9,5,1x3:32c2@9,1", "9,8,1x1:300e@9,1", "9,9,1x9:3002@9,1", "9,18,1x43:3@9,1"}},
      {"a box",
       {{3, 5, 4, 10, " 1 1", 0, true}},
       {},
       '1',
       {3, 4},
       {"3,1,1x4:3@3,1", "3,5,4x10:88000180@0,0", "3,6,1x55:3@3,1", "4,1,1x60:3@4,1"}},
      {"the later of two characteristics wins",
       {{5, 1, 1, 10, "1   "}, {5, 6, 1, 10, "   1", 7}},
       {},
       '1',
       {5},
       {"5,1,1x5:4003@5,1", "5,6,1x10:83@5,1", "5,16,1x45:3@5,1"}},
  };
  for (const auto &c : cases) {
    ie_kit::design d;
    d.chrs = c.chrs;
    d.items = c.items;
    // An assertion inside the helper returns only from the helper; this wrapper is what ends the
    // test too.
    ASSERT_NO_FATAL_FAILURE(ie_kit::write(d));
    // The edit flag decides the base attribute: the two empty images differ only in it and expect
    // 3 with typing and 2 without.
    ie_kit::editor e(d, "   ", c.edit);
    ASSERT_EQ(e.init(), 1u) << c.what;
    EXPECT_EQ(e.blk->edit, c.edit) << c.what;
    EXPECT_EQ(runs_of(e.state(), c.rows), c.want) << c.what;
    ie_leave(e.state(), e.image, kIeCancelled);
  }
}

TEST_F(IeDspl, AnItemTakesTheSizeOfItsField) {
  ie_kit::design d;
  ASSERT_NO_FATAL_FAILURE(ie_kit::write(d));
  ie_kit::editor e(d);
  ASSERT_EQ(e.init(), 1u);
  ie_state *ie = e.state();
  // rows and cols are the size given in the record, with 32767 for automatic, and col is the
  // item's column; from_element is the expected return value. In the 4 by 0 case the 0 counts as
  // automatic, and 30 characters over 4 rows give 8 columns.
  const struct {
    const char *ap, *name;
    i32 rows, cols, col, img_cols;
    i32 want_rows, want_cols;
    bool from_element;
  } cases[] = {
      // A number: one row of its display length, whatever is given.
      {"ABC", "BALANCE", 32767, 32767, 55, 60, 1, 9, true},
      // 30 characters: given rows or columns, the other rounded up.
      {"ABC", "IE TEXT30", 2, 32767, 1, 60, 2, 15, true},
      {"ABC", "IE TEXT30", 1, 32767, 1, 60, 1, 30, true},
      {"ABC", "IE TEXT30", 4, 0, 1, 60, 4, 8, true},
      {"ABC", "IE TEXT30", 32767, 20, 1, 60, 2, 20, true},
      {"ABC", "IE TEXT30", 3, 7, 1, 60, 3, 7, true},
      // Both automatic: one row, or the columns to the right edge.
      {"ABC", "IE TEXT30", 32767, 32767, 31, 60, 1, 30, true},
      {"ABC", "IE TEXT30", 0, 0, 41, 60, 2, 20, true},
      {"ABC", "IE TEXT30", 32767, 32767, 51, 60, 3, 10, true},
      // Another application's field.
      {"0LA", "MODE", 32767, 32767, 1, 60, 1, 1, true},
      // No element, a length 0, a conversion that fails: a single cell.
      {"ABC", "NO SUCH", 32767, 32767, 1, 60, 1, 1, false},
      {"XYZ", "CUSTOMER", 32767, 32767, 1, 60, 1, 1, false},
      {"ABC", "IE EMPTY", 32767, 32767, 1, 60, 1, 1, false},
      {"ABC", "IE NOTYPE", 32767, 32767, 1, 60, 1, 1, false},
  };
  u8 *w = static_cast<u8 *>(MM_ALLOC(mm_generic_pool(), ie_itm::kLen));
  for (const auto &c : cases) {
    const std::string what = std::string(c.ap) + " " + c.name + " " + std::to_string(c.rows) + "x" +
                             std::to_string(c.cols) + " at " + std::to_string(c.col);
    const std::vector<u8> rec = ie_kit::item_rec(d, {1, c.col, c.name, 1, c.rows, c.cols, c.ap});
    std::memcpy(w, rec.data(), ie_itm::kLen);
    // Wrapping is measured against the state's width, so each case sets it directly; the design's
    // width is put back after the loop.
    ie->cols = c.img_cols;
    // The sizes below are checked for a false result as well, since the single cell is written to
    // the record then too.
    EXPECT_EQ(get_itm_dspl_size(ie, w, e.image), c.from_element) << what;
    EXPECT_EQ(static_cast<i32>(get_u32le(w + ie_itm::kDsplRows)), c.want_rows) << what;
    EXPECT_EQ(static_cast<i32>(get_u32le(w + ie_itm::kDsplCols)), c.want_cols) << what;
    // An automatic size of 0 is kept as 32767.
    EXPECT_EQ(static_cast<i32>(get_u32le(w + ie_itm::kRows)), c.rows == 0 ? 32767 : c.rows) << what;
  }
  mm_free(w);
  ie->cols = d.cols;
  // The failed conversion's status is in the editor's message list, once.
  char text[200];
  la_get_str(text, sizeof text, kCvTypeCmpl);
  const std::string list = ie_kit::messages(ie->msgs);
  EXPECT_NE(list.find(text), std::string::npos) << list;
  // Equal first and last positions mean one occurrence. Cases whose element is not found return
  // before the conversion is compiled and so add no message.
  EXPECT_EQ(list.find(text), list.rfind(text)) << list;
  ie_leave(ie, e.image, kIeCancelled);
}

}  // namespace ie_dspl_test
}  // namespace
