// The screen statements on the image stand-in: AT FIELD and POSITION, the
// characteristic statements, DISPLAY and BLANK, the register loads.
#include "interp/ii_img.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/com.h"
#include "dict/pdf.h"
#include "interp/ii_flow.h"
#include "interp/testing/ii_testing_img.h"
#include "process/pc_rec.h"
#include "wm/wm_keys.h"

namespace {

using namespace velt;
using namespace ii_testing;
using sc_testing::stmt;

class Img : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(ii_testing::start()); }

  // The fixture with the statements at image 1's event point 43, shown;
  // a table's rows each take a process of their own.
  void up(std::vector<stmt> stmts, u16 ep = 43) {
    std::vector<stmt> at;
    for (stmt &s : stmts) at.push_back(img_at(1, static_cast<u8>(ep), s));
    const std::string name = "SCREENS " + std::to_string(++procs);
    ASSERT_NO_FATAL_FAILURE(define_screens(name.c_str(), at));
    s = std::make_unique<screen>(name.c_str());
    std::string why;
    ASSERT_EQ(s->start(&why), 1) << why;
    ASSERT_TRUE(s->show_image(1));
  }
  std::unique_ptr<screen> s;
  int procs = 0;
};

// LD_LEN1 and LD_LEN2 until their family fills them.
void stand_ld_len(ii_call *, ii_regs *r) {
  r->l[(ii_opcode(r->pc) & ~1) == 152 ? 0 : 1] = ii_u16(r, 4);
  PC_ADJUST(6, r);
}

// The T/F value the event point ended with at level 1.
u32 level1(const screen &s) { return (s.p.call.tf >> 8) & 3; }

TEST_F(Img, TheStandInShowsTheCompiledImage) {
  ASSERT_NO_FATAL_FAILURE(up({scr_stmt(kVAtField)}));
  s->term.script = {{2, 7, "", kKeyEnter}};
  s->show();
  EXPECT_EQ(s->term.row_text(2).substr(0, 5), "NAME:");
  EXPECT_EQ(s->term.row_text(5).substr(0, 6), "LEVEL:");
  // The input item takes input, the one shown twice displays only.
  EXPECT_EQ(s->attr_of(kItmName1) & 0x3, 0x3u);
  EXPECT_EQ(s->attr_of(kItmName2) & 0x1, 0u);
  EXPECT_EQ(s->sb()->curs.tpos.row, 1);
  EXPECT_EQ(s->sb()->curs.tpos.col, 7);
}

// AT FIELD after a show answered at a cell: each member's result and the
// item fields it leaves.
TEST_F(Img, AtFieldFindsTheItemTheCursorIsOn) {
  struct row {
    const char *what;
    i32 row, col;  // the answer's screen cell
    const char *field;
    i16 occ, app;
    u8 entry, phase;
    u32 tf;
    u16 number, occurrence;
  } rows[] = {
      {"second appearance, by field", 2, 31, "A10", -1, -1, 0, 0, kTfTrue, 2, 1},
      {"second appearance, by occurrence", 2, 31, "A10", 1, -1, 0, 0, kTfTrue, 2, 1},
      {"second appearance, given", 2, 31, "A10", 1, 2, 0, 0, kTfTrue, 2, 1},
      {"second appearance, the first given", 2, 31, "A10", 1, 1, 0, 0, kTfFalse, 0, 0},
      {"any item", 2, 31, nullptr, -1, -1, 0, 0, kTfTrue, 2, 1},
      {"occurrence 0 means 1", 2, 7, "A10", 0, 0, 0, 0, kTfTrue, 1, 1},
      {"another field", 2, 31, "A4", -1, -1, 0, 0, kTfFalse, 0, 0},
      {"on no item", 2, 50, "A10", -1, -1, 0, 0, kTfFalse, 0, 0},
      {"on no item, any", 2, 50, nullptr, -1, -1, 0, 0, kTfFalse, 0, 0},
      {"a higher entry level ends the search", 5, 21, "A5", -1, -1, 1, 0, kTfFalse, 0, 0},
      {"not in phase 7", 5, 21, "A5", -1, -1, 1, 7, kTfTrue, 2, 1},
      {"at entry level 2", 5, 21, "A5", -1, -1, 2, 0, kTfTrue, 2, 1},
  };
  for (const row &c : rows) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(up({scr_stmt(kVAtField, c.field, c.occ, c.app)}));
    for (u16 op : {152, 153, 154, 155})
      if (ii_inst_fns[op] == inst_fns_err) ii_inst_fns[op] = stand_ld_len;
    s->pdf6()[pdf::kPdfEntryLevel] = c.entry;
    s->pdf6()[pdf::kPdfInteractivePhase] = c.phase;
    put_u16le(s->pdf4() + pdf::kPdfItemNumber, 99);
    s->term.script = {{c.row, c.col, "", kKeyEnter}};
    s->show();
    ASSERT_EQ(s->run(43), 1u);
    EXPECT_EQ(level1(*s), c.tf);
    EXPECT_EQ(get_u16le(s->pdf4() + pdf::kPdfItemNumber), c.number);
    EXPECT_EQ(get_u16le(s->pdf4() + pdf::kPdfItemOccurrence), c.occurrence);
    s.reset();
  }
}

// On a scrolling frame only the event point of the cursor's scroll row
// searches; member 0 alone is true there without an item.
TEST_F(Img, AtFieldOnAScrollFrame) {
  struct row {
    const char *what;
    u16 scroll_row;
    i32 col;
    const char *field;
    u32 tf;
    u16 number;
  } rows[] = {
      {"the scroll row, no item, any", 1, 50, nullptr, kTfTrue, 0},
      {"the scroll row, no item, a field", 1, 50, "A10", kTfFalse, 0},
      {"the scroll row, on an item", 1, 7, "A10", kTfTrue, 1},
      {"another row, on an item", 2, 7, "A10", kTfFalse, 0},
      {"another row, on an item, any", 2, 7, nullptr, kTfFalse, 0},
  };
  for (const row &c : rows) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(up({scr_stmt(kVAtField, c.field)}));
    s->scroll_on(c.scroll_row);
    s->term.script = {{2, c.col, "", kKeyEnter}};
    s->show();
    ASSERT_EQ(s->run(43), 1u);
    EXPECT_EQ(level1(*s), c.tf);
    EXPECT_EQ(get_u16le(s->pdf4() + pdf::kPdfItemNumber), c.number);
    s.reset();
  }
}

// POSITION without operands: the cursor fields clamped to the terminal and
// written back, a request of kind 4 there; the PCB's cursor on an item
// that starts exactly there.
TEST_F(Img, PositionAtTheCursorFields) {
  struct row {
    i32 row, col;
    i32 want_row, want_col;
    bool on_item;
  } rows[] = {{0, 7, 1, 7, true}, {999, 999, 24, 80, false}, {1, 8, 1, 8, false}, {2, 7, 2, 7, true}};
  for (const row &c : rows) {
    SCOPED_TRACE(c.row);
    ASSERT_NO_FATAL_FAILURE(up({scr_stmt(kVPosition)}));
    put_u32le(s->pdf4() + pdf::kPdfCursorRow, static_cast<u32>(c.row));
    put_u32le(s->pdf4() + pdf::kPdfCursorColumn, static_cast<u32>(c.col));
    ASSERT_EQ(s->run(43), 1u);
    EXPECT_EQ(static_cast<i32>(get_u32le(s->pdf4() + pdf::kPdfCursorRow)), c.want_row);
    EXPECT_EQ(static_cast<i32>(get_u32le(s->pdf4() + pdf::kPdfCursorColumn)), c.want_col);
    EXPECT_EQ(s->sb()->curs_mode, kCursPhy);
    EXPECT_EQ(s->sb()->phy_pos.row, c.want_row);
    EXPECT_EQ(s->sb()->phy_pos.col, c.want_col);
    EXPECT_EQ(s->sb()->curs.tpos.row, c.on_item ? c.want_row : 0);
    s.reset();
  }
}

// POSITION on a field: the item's first cell requested (kind 1), where the
// next show puts the terminal's cursor; a field the image does not show
// keeps the fields and clears the PCB's cursor.
TEST_F(Img, PositionOnAnItem) {
  ASSERT_NO_FATAL_FAILURE(up({scr_stmt(kVPosition, "A4")}));
  s->term.script = {{2, 31, "", kKeyEnter}, {2, 31, "", kKeyEnter}};
  s->show();
  ASSERT_EQ(s->run(43), 1u);
  EXPECT_EQ(s->sb()->curs_mode, kCursItem);
  EXPECT_EQ(get_u32le(s->pdf4() + pdf::kPdfCursorRow), 2u);
  EXPECT_EQ(get_u32le(s->pdf4() + pdf::kPdfCursorColumn), 7u);
  s->show();
  ASSERT_EQ(s->term.cursors.size(), 2u);
  EXPECT_EQ(s->term.cursors[1].row, s->top + 1);
  EXPECT_EQ(s->term.cursors[1].col, s->left + 6);
  s.reset();

  ASSERT_NO_FATAL_FAILURE(up({scr_stmt(kVPosition, "A12")}));
  s->term.script = {{2, 31, "", kKeyEnter}};
  s->show();
  put_u32le(s->pdf4() + pdf::kPdfCursorRow, 5);
  put_u32le(s->pdf4() + pdf::kPdfCursorColumn, 9);
  ASSERT_EQ(s->run(43), 1u);
  EXPECT_EQ(s->sb()->curs_mode, kCursItem);
  EXPECT_EQ(get_u32le(s->pdf4() + pdf::kPdfCursorRow), 5u);
  EXPECT_EQ(get_u32le(s->pdf4() + pdf::kPdfCursorColumn), 9u);
  EXPECT_EQ(s->sb()->curs.tpos.row, 0);
  EXPECT_EQ(s->sb()->curs.tpos.col, 0);
}

}  // namespace
