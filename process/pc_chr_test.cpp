// Compiled characteristics: the image's own from CHR records and their
// conflicts, the pieces of an item by its mask, and an item's piece merged
// over an image characteristic.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/com.h"
#include "dict/testing/dd_screen.h"
#include "fms/fm.h"
#include "process/pc.h"
#include "process/pc_rec.h"
#include "process/pc_scr.h"
#include "process/testing/pc_procs.h"
#include "process/testing/pc_run.h"
#include "process/testing/pc_testing.h"
#include "types/cnv.h"
#include "wm/wm.h"
#include "wm/wm_testing.h"

namespace {
namespace pc_chr_test {

using namespace velt;
using dd_screen::at;
using dd_screen::le32;
using dd_screen::owner;
using pc_procs::frame;
using pc_procs::proc;

// Runs the characteristic compiler in two ways and compares the compiled records with expected
// text or counts. The first way stores a frame, an image, its CHR records and sometimes an item
// through put_image, compiles them, and reads the kEmCchr subfile of the resulting module. The
// second, under PcItmChr, builds one item record by hand and calls the piece builder on a
// characteristic file of its own. In both, pieces() turns the records into one line of text, so a
// wrong split, attribute or owner shows up as a string difference.
class PcChr : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(pc_procs::application()); }
};

// "row,col rows x cols attr colour item-row,item-col" per record, in key
// order.
std::string pieces(arb *a) {
  std::string s;
  for (const std::string &r : pc_run::records(a, cchr_rec::kLen)) {
    // The record begins with the bytes of a chr, so cchr_rec::kLen must be no less than sizeof c.
    // Copying them out also avoids reading a struct through an unaligned pointer.
    chr c;
    std::memcpy(&c, r.data(), sizeof c);
    char b[96];
    std::snprintf(b, sizeof b, "%d,%d %dx%d %x %u %d,%d; ", c.row, c.col, c.rows, c.cols, c.attr, c.colour, c.item_row,
                  c.item_col);
    s += b;
  }
  return s;
}

// The function returns void because the ASSERT macros leave it with a plain return. Callers wrap
// it in ASSERT_NO_FATAL_FAILURE, or they would go on with half the records stored. The image is 5
// rows by 40 columns, the limits the rectangles below are measured against.
void put_image(const char *name, const std::vector<std::vector<u8>> &chrs,
               const std::vector<std::vector<u8>> &items = {}) {
  ASSERT_NO_FATAL_FAILURE(
      pc_procs::put("FRAME", {frame(2, name, 1, 1, {{dfrm::kRow, le32(1) + le32(1) + le32(24) + le32(80)}})}));
  ASSERT_NO_FATAL_FAILURE(pc_procs::put("IMAGE", {dd_screen::image(owner{2, name, 1, 1, 1}, at(1, 1, 5, 40))}));
  ASSERT_NO_FATAL_FAILURE(pc_procs::put("CHR", chrs));
  ASSERT_NO_FATAL_FAILURE(pc_procs::put("ITEM", items));
}

// Two records conflict when runs overlap on a row: columns 1 to 5 and 5 to 9 share column 5, so
// one record is refused and one is written. A box may lie over another record unless its first
// cell is where a run of the other starts. Box (2,2) inside a larger one passes, while a box at
// (2,1) over a record covering rows 1 to 3 from column 1 does not. Leaving the image also counts:
// column 38 with 5 columns ends at 42, past 40.
TEST_F(PcChr, DesignCharacteristicsThatTheWindowManagerCannotHoldTogether) {
  const dd_screen::patch box = {{0x3d, "1"}};
  struct {
    const char *what;
    std::vector<std::vector<i32>> rects;  // row, col, rows, cols, box
    const char *errs;
    size_t written;
  } rows[] = {
      {"apart", {{1, 1, 1, 5, 0}, {1, 6, 1, 5, 0}, {2, 1, 1, 5, 0}}, "", 3},
      {"one row sharing a column", {{1, 1, 1, 5, 0}, {1, 5, 1, 5, 0}}, "101950:", 1},
      {"rows that start apart but overlap", {{1, 1, 3, 5, 0}, {2, 3, 1, 5, 0}}, "101950:", 1},
      {"past the image's last column", {{1, 38, 1, 5, 0}}, "101950:", 0},
      {"past the image's last row", {{4, 1, 3, 5, 0}}, "101950:", 0},
      {"of no cell", {{1, 1, 1, 0, 0}}, "101950:", 0},
      {"a box over others, first cells apart", {{1, 1, 3, 10, 1}, {2, 2, 1, 5, 0}}, "", 2},
      {"a box whose first cell starts another's run", {{1, 1, 3, 5, 0}, {2, 1, 2, 3, 1}}, "101950:", 1},
      {"a box on a later row of another's first column", {{1, 4, 3, 2, 0}, {2, 4, 2, 6, 1}}, "101950:", 1},
  };
  u32 n = 0;
  for (const auto &r : rows) {
    SCOPED_TRACE(r.what);
    // A name of its own for each row keeps its records and its error list apart from those of the
    // rows before.
    const std::string name = "CHR" + std::to_string(++n);
    std::vector<std::vector<u8>> recs;
    for (const std::vector<i32> &c : r.rects)
      recs.push_back(
          dd_screen::chr(owner{2, name.c_str(), 1, 1, 1}, c[0], c[1], c[2], c[3], c[4] ? box : dd_screen::patch{}));
    ASSERT_NO_FATAL_FAILURE(put_image(name.c_str(), recs));
    pc_run::compiled c = pc_run::compile(proc(2, name.c_str()));
    EXPECT_EQ(pc_procs::errors(2, name.c_str()), r.errs);
    EXPECT_EQ(pc_run::records(c.m->sub[kEmCchr].get(), cchr_rec::kLen).size(), r.written);
  }
}

// The image characteristic covers rows 1 to 3, columns 1 to 20, and the item takes row 2, columns
// 3 to 12. Rows 1 and 3 stay whole, and row 2 falls into 2 + 10 + 8 = 20 columns. The middle part
// names its item as 2,3, and the parts left to the image carry 0,0.
TEST_F(PcChr, AnItemOverAnImageCharacteristicSplitsIt) {
  const owner o{2, "MERGE", 1, 1, 1};
  const dd_screen::patch inverse = {{0x38, "1"}, {0x3c, dd_screen::byte(5)}};
  ASSERT_NO_FATAL_FAILURE(put_image("MERGE", {dd_screen::chr(o, 1, 1, 3, 20, inverse)},
                                    {dd_screen::item(o, 2, 3, "TST", "A10", {{0x58, "0"}})}));
  pc_run::built b = pc_run::build(proc(2, "MERGE"));
  ASSERT_EQ(b.ok, 1) << b.errs;
  // The merged part: (0x4000 AND NOT 0x3c3f) OR (0x200a AND 0x3c3f), the
  // old colour as the item has none.
  EXPECT_EQ(pieces(b.m->sub[kEmCchr].get()),
            "1,1 1x20 4000 5 0,0; 2,1 1x2 4000 5 0,0; 2,3 1x10 600a 5 2,3; 2,13 1x8 4000 5 0,0; "
            "3,1 1x20 4000 5 0,0; ");
}

// An item record of the type at (1, 1) of image 1, with the conversion
// block given, for the piece builder alone.
class PcItmChr : public PcChr {
 protected:
  void SetUp() override {
    PcChr::SetUp();
    // The descriptor is copied because the next line changes it, and the one pc_fdb points at has
    // to stay as it is.
    FDB fdb = *pc_fdb(kPdCchr);
    INIT_UNIQUE_PATH(&fdb, "EM", "CR", 1);
    u8 ok = 0;
    cchr = CREATE_EM_FI(fdb, &ok);
    ASSERT_TRUE(ok);
    rec = pc_testing::zalloc<u8>(citm_rec::kLen);
    // Image 1, row 1, column 1 identify the item, which is why the expected pieces below end in
    // 1,1.
    put_u32le(rec + citm_rec::kImgSeq, 1);
    put_u32le(rec + citm_rec::kRow, 1);
    put_u32le(rec + citm_rec::kCol, 1);
  }
  // Sets the size, last column and mask together, so one record can serve a whole table without
  // keeping values from the row before. The mask field is exactly 60 bytes: a shorter mask is
  // padded with blanks and a longer one is cut.
  void alpha(i32 rows, i32 cols, const std::string &mask) {
    rec[citm_rec::kElemType] = 1;
    put_u32le(rec + citm_rec::kRows, static_cast<u32>(rows));
    put_u32le(rec + citm_rec::kCols, static_cast<u32>(cols));
    put_u32le(rec + citm_rec::kLastCol, static_cast<u32>(cols));
    std::string m = mask;
    m.resize(60, ' ');
    std::memcpy(rec + citm_rec::kMsk, m.data(), 60);
  }
  arb *cchr = nullptr;
  u8 *rec = nullptr;
};

// A change between star and other characters starts a new piece: "abc***defg" gives columns 1 to
// 3, 4 to 6 and 7 to 10. The mask is not repeated for a second row, so "**ab" over two rows of
// four leaves row 2 as one plain piece. A field of 62 columns breaks after the 60 the mask covers,
// and the last 2 form a piece of their own.
TEST_F(PcItmChr, AlphaPiecesByTheStarsOfTheMask) {
  struct {
    const char *what;
    i32 rows, cols;
    std::string mask;
    const char *want;
  } rows[] = {
      {"no star", 1, 10, "XXX-XXXXXX", "1,1 1x10 b 0 1,1; "},
      {"blank mask", 2, 10, "", "1,1 2x10 b 0 1,1; "},
      {"stars at 4 to 6", 1, 10, "abc***defg", "1,1 1x3 b 0 1,1; 1,4 1x3 ffffcfb0 0 1,1; 1,7 1x4 b 0 1,1; "},
      {"two rows", 2, 4, "**ab", "1,1 1x2 ffffcfb0 0 1,1; 1,3 1x2 b 0 1,1; 2,1 1x4 b 0 1,1; "},
      {"wider than the mask", 1, 62, std::string(60, 'X'), "1,1 1x60 b 0 1,1; 1,61 1x2 b 0 1,1; "},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.what);
    // The rows share one characteristic file, so it is emptied first. For the first row it is
    // empty already, and the not-found and end-of-file statuses are accepted for that case.
    ASSERT_TRUE(fm_del_all(cchr) || cchr->status == kFsNotFound || cchr->status == kFsEof);
    alpha(r.rows, r.cols, r.mask);
    pc_itm_chr(rec, cchr, nullptr, 0xffffffff, 0x3c3f, 0xb, 0x3c3f);
    EXPECT_EQ(pieces(cchr), r.want);
  }
}

// The ten columns split as 2 + 1 + 2 + 1 + 2 + 2. Century and year have no separator between them,
// so they stand as two adjoining pieces at columns 7 and 9.
TEST_F(PcItmChr, ADatePieceByChunkWithTheSeparatorsReduced) {
  // A date of day, month, century and year: "05/06/8877".
  itm date;
  ASSERT_TRUE(wm_testing::date_item(&date, 1, 1, nullptr));
  const cnv_blk &b = date.cnv;
  // alpha() is not called here, so the conversion block and the last column are what shape the
  // pieces.
  std::memcpy(rec + citm_rec::kCnv, &b, sizeof b);
  put_u32le(rec + citm_rec::kLastCol, b.cols);
  pc_itm_chr(rec, cchr, nullptr, 0xffffffff, 0x3c3f, 0xb, 0x3c3f);
  EXPECT_EQ(pieces(cchr),
            "1,1 1x2 b 0 1,1; 1,3 1x1 ffffcff0 0 1,1; 1,4 1x2 b 0 1,1; 1,6 1x1 ffffcff0 0 1,1; 1,7 1x2 b 0 1,1; "
            "1,9 1x2 b 0 1,1; ");
}

// The first item holds columns 1 to 10 and the second asks for 5 to 14, so they overlap in 5 to
// 10. subdiv_cchr must refuse because the cells belong to a different item, whereas cells of the
// image itself may be split.
TEST_F(PcItmChr, AnotherItemsCharacteristicIsNotOverwritten) {
  alpha(1, 10, "");
  pc_itm_chr(rec, cchr, nullptr, 0x1, 0x3c3f, 0x1, 0x3c3f);
  chr other{};
  other.region = 1;
  other.row = 1;
  other.col = 5;
  other.rows = 1;
  other.cols = 10;
  other.attr = 0x2;
  other.item_row = 1;
  other.item_col = 5;
  EXPECT_FALSE(subdiv_cchr(&other, cchr, 0x3c3f));
  // A refusal must leave the earlier piece whole, neither cut at column 5 nor partly recoloured.
  EXPECT_EQ(pieces(cchr), "1,1 1x10 1 0 1,1; ");
}

}  // namespace pc_chr_test
}  // namespace
