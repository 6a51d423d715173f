// The screen statements on the image stand-in: AT FIELD and POSITION, the
// characteristic statements, DISPLAY and BLANK, the register loads.
#include "interp/ii_img.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/com.h"
#include "core/testing/test_paths.h"
#include "dict/pdf.h"
#include "dict/testing/dd_files.h"
#include "interp/ii_flow.h"
#include "interp/testing/ii_testing_img.h"
#include "process/pc_rec.h"
#include "process/testing/pc_run.h"
#include "wm/wm_keys.h"

namespace {
namespace ii_img_test {

using namespace velt;
using namespace ii_testing;
using sc_testing::stmt;

class Img : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(ii_testing::start()); }

  void up(std::vector<stmt> stmts, u16 ep = 43) { ASSERT_NO_FATAL_FAILURE(screen_up(&s, std::move(stmts), ep)); }
  std::unique_ptr<screen> s;
};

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

// Without the frame processor's window AT FIELD finds nothing.
TEST_F(Img, AtFieldWithoutTheWindow) {
  ASSERT_NO_FATAL_FAILURE(up({scr_stmt(kVAtField, "A10")}));
  s->term.script = {{2, 7, "", kKeyEnter}};
  s->show();
  fp_get_reg_point = nullptr;
  ASSERT_EQ(s->run(43), 1u);
  EXPECT_EQ(level1(*s), kTfFalse);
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

// POSITION beyond the compiled appearances reaches a run-time item of the
// field occurrence at appearance (compiled + 1) only.
TEST_F(Img, PositionReachesARunTimeItem) {
  for (i16 app : {3, 4}) {
    SCOPED_TRACE(app);
    ASSERT_NO_FATAL_FAILURE(up({scr_stmt(kVPosition, "A10", 1, app)}));
    auto *d = static_cast<def_itm *>(MM_ALLOC(mm_generic_pool(), sizeof(def_itm)));
    std::memset(static_cast<void *>(d), 0, sizeof *d);
    std::memcpy(d->itm, s->item(kItmName1), sizeof d->itm);
    put_u32le(d->itm + citm_rec::kRow, 6);
    put_u32le(d->itm + citm_rec::kCol, 12);
    d->itm[citm_rec::kMode] = 1;
    std::memcpy(d->ap, "TST", 3);
    std::memcpy(d->name, d->itm + citm_rec::kName, 22);
    s->pdf6()[pdf::kPdfEntryLevel] = 1;
    ut_add_to_lst(d, &d->link, ii_itm_list(s->p.pcb));
    ASSERT_EQ(s->run(43), 1u);
    EXPECT_EQ(s->sb()->curs.tpos.row, app == 3 ? 6 : 0);
    EXPECT_EQ(s->sb()->curs.tpos.col, app == 3 ? 12 : 0);
    EXPECT_EQ(s->sb()->curs_mode, kCursItem);
    ut_remove_from_lst(d, &d->link, ii_itm_list(s->p.pcb));
    mm_free(d);
    s.reset();
  }
}

// The characteristic statements on the terminal's cells and the item's
// re-apply mask, a statement list a row.
TEST_F(Img, CharacteristicsOnTheCellsAndTheMask) {
  struct row {
    const char *what;
    std::vector<stmt> stmts;
    u8 phase;
    u16 item;
    u32 on, off;   // cell bits set and clear after the show
    u32 mask_off;  // bits the re-apply mask lost
    u8 colour;
  } rows[] = {
      {"BRIGHT then BLINK leaves both on",
       {scr_stmt(kVBright, "A10"), scr_stmt(kVBlink, "A10")},
       0,
       kItmName1,
       0x240,
       0,
       0x240,
       0},
      {"BRIGHT alone clears blink", {scr_stmt(kVBright, "A10")}, 0, kItmName1, 0x40, 0x200, 0x240, 0},
      {"BLINK then BRIGHT keeps blink",
       {scr_stmt(kVBlink, "A10"), scr_stmt(kVBright, "A10")},
       0,
       kItmName1,
       0x240,
       0,
       0x240,
       0},
      {"OK INPUT on a display-only item", {scr_stmt(kVOkInput, "A4")}, 0, kItmCode, 0, 0x1, 0, 0},
      {"NO INPUT", {scr_stmt(kVNoInput, "A10")}, 0, kItmName1, 0, 0x1, 0x1045, 0},
      {"NO INPUT in phase 6 keeps input", {scr_stmt(kVNoInput, "A10")}, 6, kItmName1, 0x1, 0, 0, 0},
      {"NO INPUT then OK INPUT", {scr_stmt(kVNoInput, "A10"), scr_stmt(kVOkInput, "A10")}, 0, kItmName1, 0x1, 0, 0, 0},
      {"OK INPUT in phase 3",
       {scr_stmt(kVNoInput, "A10"), scr_stmt(kVOkInput, "A10")},
       3,
       kItmName1,
       0,
       0x1,
       0x1045,
       0},
      {"the second appearance", {scr_stmt(kVBright, "A10", 1, 2)}, 0, kItmName2, 0x40, 0, 0x240, 0},
      {"COLOR 3 and 5", {scr_stmt(kVColor, "A10")}, 0, kItmName1, 0, 0, 0, 0x35},
      {"every item", {scr_stmt(kVBright)}, 0, kItmDate, 0x40, 0, 0x240, 0},
  };
  for (const row &c : rows) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(up(c.stmts));
    s->pdf6()[pdf::kPdfInteractivePhase] = c.phase;
    s->pdf4()[pdf::kPdfFirstColour] = 3;
    s->pdf4()[pdf::kPdfSecondColour] = 5;
    ASSERT_EQ(s->run(43), 1u);
    s->term.script = {{2, 50, "", kKeyEnter}};
    s->show();
    const u32 cell = s->attr_of(c.item);
    EXPECT_EQ(cell & c.on, c.on) << std::hex << cell;
    EXPECT_EQ(cell & c.off, 0u) << std::hex << cell;
    EXPECT_EQ(~s->state(c.item)->mask, c.mask_off) << std::hex << s->state(c.item)->mask;
    const u8 *it = s->item(c.item);
    EXPECT_EQ(s->term.colour_at(s->top + static_cast<i32>(get_u32le(it + citm_rec::kRow)) - 1,
                                s->left + static_cast<i32>(get_u32le(it + citm_rec::kCol)) - 1),
              c.colour);
    s.reset();
  }
}

// CHR_ALL reaches every item the entry level lets through; the compiled
// characteristics keep their bits, so the next start of the image applies
// what was designed.
TEST_F(Img, CharacteristicsOfEveryItemLeaveTheModuleAsCompiled) {
  ASSERT_NO_FATAL_FAILURE(up({scr_stmt(kVBlink)}));
  const std::vector<std::string> before = pc_run::records(s->p.m->sub[kEmCchr].get(), cchr_rec::kLen);
  ASSERT_EQ(s->run(43), 1u);
  // BLINK moved the cursor request to the last item it reached, the first.
  EXPECT_EQ(s->sb()->curs_mode, kCursItem);
  EXPECT_EQ(s->sb()->curs.tpos.row, 1);
  EXPECT_EQ(s->sb()->curs.tpos.col, 7);
  s->term.script = {{2, 50, "", kKeyEnter}};
  s->show();
  for (u16 n : {kItmName1, kItmName2, kItmCode, kItmDate, kItmLevel0}) EXPECT_NE(s->attr_of(n) & 0x200, 0u) << n;
  EXPECT_EQ(s->attr_of(kItmLevel2) & 0x200, 0u) << "entry level 2";
  EXPECT_EQ(pc_run::records(s->p.m->sub[kEmCchr].get(), cchr_rec::kLen), before);
  EXPECT_EQ(s->term.cursors.back().row, s->top);
  EXPECT_EQ(s->term.cursors.back().col, s->left + 6);
}

// A date item's input flag is set for OK INPUT while the window takes it,
// and put back.
TEST_F(Img, OkInputOnADateItem) {
  ASSERT_NO_FATAL_FAILURE(up({scr_stmt(kVNoInput, "DDATE"), scr_stmt(kVOkInput, "DDATE")}));
  auto *i = reinterpret_cast<itm *>(s->item(kItmDate));
  i->cnv.sec.dat.input = 7;
  i->needs_cnv = 0;
  ASSERT_EQ(s->run(43), 1u);
  EXPECT_EQ(i->cnv.sec.dat.input, 7);
  EXPECT_EQ(i->needs_cnv, 1);
  s->term.script = {{2, 50, "", kKeyEnter}};
  s->show();
  EXPECT_NE(s->attr_of(kItmDate) & 0x1, 0u);
}

// An item whose input class the profile lacks stays closed to OK INPUT;
// with the class granted it opens.
TEST_F(Img, SecurityKeepsOkInputOut) {
  for (bool granted : {false, true}) {
    SCOPED_TRACE(granted);
    ASSERT_NO_FATAL_FAILURE(up({scr_stmt(kVNoInput, "A10"), scr_stmt(kVOkInput, "A10")}));
    put_u32le(s->item(kItmName1) + citm_rec::kSecr, 7);
    u8 (*grant)(PCB *, i32) = [](PCB *, i32 cls) -> u8 { return cls == 7; };
    pi_chk_secr_point = granted ? grant : nullptr;
    ASSERT_EQ(s->run(43), 1u);
    pi_chk_secr_point = nullptr;
    s->term.script = {{2, 50, "", kKeyEnter}};
    s->show();
    EXPECT_EQ((s->attr_of(kItmName1) & 0x1) != 0, granted);
    s.reset();
  }
}

// In an output process the statements change the report image: copies
// whose region word is the image's region, the window untouched.
TEST_F(Img, AnOutputProcessChangesTheReport) {
  ASSERT_NO_FATAL_FAILURE(up({scr_stmt(kVBright, "A10"), scr_stmt(kVDisplay, "A4")}));
  static std::vector<std::string> calls;
  calls.clear();
  rm_upd_chr_point = [](PCB *, chr *c, u32 mask) -> u8 {
    calls.push_back("chr " + std::to_string(c->region) + " " + std::to_string(c->attr) + " " + std::to_string(mask));
    return 1;
  };
  rm_upd_itm_point = [](PCB *, u8 *it, u32 attr, u32 mask) -> u8 {
    calls.push_back("itm " + std::to_string(get_u32le(it)) + " " + std::to_string(attr) + " " + std::to_string(mask));
    return 1;
  };
  s->term.script = {{2, 50, "", kKeyEnter}, {2, 50, "", kKeyEnter}};
  s->show();
  s->p.pcb->inv.type = 3;
  const u32 before = s->attr_of(kItmName1);
  ASSERT_EQ(s->run(43), 1u);
  rm_upd_chr_point = nullptr;
  rm_upd_itm_point = nullptr;
  ASSERT_FALSE(calls.empty());
  for (size_t i = 0; i + 1 < calls.size(); ++i) EXPECT_EQ(calls[i], "chr 1 64 576") << i;
  EXPECT_EQ(calls.back(), "itm 1 " + std::to_string(~0x10u) + " 16");
  EXPECT_EQ(s->state(kItmName1)->mask, ~0x240u);
  s->show();
  EXPECT_EQ(s->attr_of(kItmName1), before);
}

// An item number the item-state table cannot hold is a damaged module:
// the process ends with 37.
TEST_F(Img, AnItemNumberPastTheTableIsDamage) {
  ASSERT_NO_FATAL_FAILURE(up({scr_stmt(kVBright, "A10")}));
  put_u16le(s->item(kItmName1) + citm_rec::kNum, 99);
  EXPECT_EQ(s->run(43), 37u);
}

// An instruction run by its handler alone: the opcode, the operand bytes
// from offset 4, registers 1 and 2; the register block it leaves.
struct direct {
  ii_regs r;
  u8 inst[96] = {};
};
void run_direct(screen &s, direct *d, u16 op, const std::string &ops, u32 r1 = 0, u32 r2 = 0) {
  put_u16le(d->inst, op);
  std::memcpy(d->inst + 4, ops.data(), ops.size());
  ii_call c{};
  c.pcb = s.p.pcb;
  d->r.pc = d->inst;
  d->r.r[0] = r1;
  d->r.r[1] = r2;
  ii_inst_fns[op](&c, &d->r);
}
std::string field_ops(char blank) { return std::string(1, blank) + "TST" + std::string("A4").append(20, ' '); }

// DISPLAY shows the field's value and says the image changed; BLANK shows
// blanks; a display class the profile lacks hides the item.
TEST_F(Img, DisplayAndBlank) {
  ASSERT_NO_FATAL_FAILURE(up({scr_stmt(kVDisplay, "A4")}));
  std::memcpy(s->p.field("TST", "A4"), "ABCD", 4);
  ASSERT_EQ(s->run(43), 1u);
  EXPECT_EQ(pcb_img_changed(s->p.pcb), 1u);
  EXPECT_EQ(s->state(kItmCode)->dspl_sig, 0);
  s->term.script = {{2, 50, "", kKeyEnter}};
  s->show();
  EXPECT_EQ(s->term.row_text(s->top + 1).substr(6, 4), "ABCD");
  pcb_img_changed(s->p.pcb) = 0;
  ASSERT_EQ(s->run(43), 1u);
  EXPECT_EQ(pcb_img_changed(s->p.pcb), 0u) << "the same text";
  s.reset();

  ASSERT_NO_FATAL_FAILURE(up({scr_stmt(kVDisplay, "A4"), scr_stmt(kVBlank, "A4")}));
  std::memcpy(s->p.field("TST", "A4"), "ABCD", 4);
  ASSERT_EQ(s->run(43), 1u);
  s->term.script = {{2, 50, "", kKeyEnter}};
  s->show();
  EXPECT_EQ(s->term.row_text(s->top + 1).substr(6, 4), "    ");
  EXPECT_EQ(reinterpret_cast<itm *>(s->item(kItmCode))->cnv.dspl_src, 0) << "DSPL_DEF puts the mode back";
  s.reset();

  ASSERT_NO_FATAL_FAILURE(up({scr_stmt(kVDisplay, "A4")}));
  put_u32le(s->item(kItmCode) + citm_rec::kSecr + 4, 7);
  ASSERT_EQ(s->run(43), 1u);
  s->term.script = {{2, 50, "", kKeyEnter}};
  s->show();
  EXPECT_NE(s->attr_of(kItmCode) & 0x10, 0u);
}

// BLANK leaves the item's display mode 2 by DSPL_VAR, the old one by
// DSPL_DEF and DSPL_ALL.
TEST_F(Img, BlankLeavesTheDisplayModeByItsForm) {
  ASSERT_NO_FATAL_FAILURE(up({scr_stmt(kVBlank, "A4"), scr_stmt(kVBlank)}));
  auto *i = reinterpret_cast<itm *>(s->item(kItmCode));
  i->cnv.dspl_src = 1;
  ASSERT_EQ(s->run(43), 1u);
  EXPECT_EQ(i->cnv.dspl_src, 1) << "DSPL_DEF and DSPL_ALL";
  direct d;
  run_direct(*s, &d, 620, field_ops(1), 1, 1);
  EXPECT_EQ(i->cnv.dspl_src, 2) << "DSPL_VAR";
  EXPECT_EQ(d.r.pc, d.inst + 32);
  // Occurrence and appearance 0 mean 1.
  i->cnv.dspl_src = 1;
  run_direct(*s, &d, 620, field_ops(1), 0, 0);
  EXPECT_EQ(i->cnv.dspl_src, 2);
}

// The VAR forms, compiled from an occurrence and an appearance in index
// fields: BRIGHT and BLANK of A10's second appearance; BLANK leaves the
// display mode 2.
TEST_F(Img, TheVarFormsReadTheIndexFields) {
  auto var = [](u16 verb) {
    stmt st(verb);
    st.occ_var(0, "TST", "A10", "AI");
    st.raw(30, {'B', 'I', 1, 0});
    return st;
  };
  ASSERT_NO_FATAL_FAILURE(up({var(kVBright), var(kVBlank)}));
  put_u32le(s->p.field("0LA", "AI"), 1);
  put_u32le(s->p.field("0LA", "BI"), 2);
  std::memcpy(s->p.field("TST", "A10"), "TEN LETTER", 10);
  ASSERT_EQ(s->run(43), 1u);
  EXPECT_EQ(reinterpret_cast<itm *>(s->item(kItmName2))->cnv.dspl_src, 2);
  EXPECT_EQ(reinterpret_cast<itm *>(s->item(kItmName1))->cnv.dspl_src, 0);
  EXPECT_EQ(s->state(kItmName2)->mask, ~0x240u);
  EXPECT_EQ(s->state(kItmName1)->mask, ~0u);
  s->term.script = {{2, 50, "", kKeyEnter}};
  s->show();
  EXPECT_NE(s->attr_of(kItmName2) & 0x40, 0u);
  EXPECT_EQ(s->attr_of(kItmName1) & 0x40, 0u);
}

// LD_REG_n puts the literal into register n, all 32 bits.
TEST_F(Img, RegisterLoads) {
  ASSERT_NO_FATAL_FAILURE(up({}));
  for (u16 n = 0; n < 4; ++n) {
    direct d;
    std::memset(d.r.r, 0, sizeof d.r.r);
    run_direct(*s, &d, static_cast<u16>(630 + 2 * n), std::string(4, '\xff'));
    EXPECT_EQ(d.r.r[n], 0xFFFFFFFFu) << n;
    EXPECT_EQ(d.r.pc, d.inst + 8);
  }
}

std::string scdump(const std::string &args, int *rc) {
  const dd_testing::run_result r = dd_testing::run_command(std::string(VELT_SCDUMP) + " " + args + " 2>&1");
  *rc = r.status;
  return r.out;
}

// velt_scdump --run FIXTURE EP --screen prints the screen, the items and
// the cursor request an image event point left.
TEST(ImgScdump, RunPrintsTheScreen) {
  const struct {
    const char *args;
    int rc;
    std::vector<std::string> has;
  } cases[] = {
      {"--run screens 43 --screen",
       0,
       {"END 1\n", "ROW  2 |NAME: SHOWN TEXT\n", "ROW  3 |CODE:\n", "CURSOR kind 1 at 2,7 pcb 2,7\n", "CHANGED 1\n",
        "ITEM 3 TST A4                     occ 1 at 2,7 cell 0000200A"}},
      {"--run screens 44 --screen",
       0,
       {"CALL errors=1 warnings=0\n", "MSG 2 ERROR - CHECK THE CODE\n", "ROW 23 |", "ERROR - CHECK THE CODE\n",
        "ITEM 1 TST A10                    occ 1 at 1,7 cell 0000204B colour 00 mask FFFFFDBF"}},
      {"--run screens 45 --screen", 0, {"END 1 (no code)\n"}},
      {"--run screens 40 --screen", 2, {"velt_scdump: an image's event point is 41 to 46\n"}},
      {"--run no-such 43 --screen", 2, {"velt_scdump: no screen fixture no-such (--list names them)\n"}},
  };
  for (const auto &c : cases) {
    int rc = -1;
    const std::string out = scdump(c.args, &rc);
    for (const std::string &h : c.has) EXPECT_NE(out.find(h), std::string::npos) << c.args << ": " << h << "\n" << out;
    EXPECT_EQ(rc, c.rc) << c.args;
  }
  int rc = -1;
  EXPECT_NE(scdump("--list", &rc).find("screens              (--run --screen) "), std::string::npos);
}

}  // namespace ii_img_test
}  // namespace
