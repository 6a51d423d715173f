// The image editor on the fixture image of application ABC: loading, the
// cursor positions, saving and leaving, nested editors and the handle of
// the IE block.
#include "imgedit/ie.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/mm.h"
#include "core/ss.h"
#include "fms/fm.h"
#include "fms/la.h"
#include "imgedit/ie_int.h"
#include "imgedit/testing/ie_kit.h"
#include "interp/ii_call.h"
#include "native/vev.h"
#include "process/pc_rec.h"
#include "wm/wm.h"
#include "wm/wm_keys.h"
#include "wm/wm_scr.h"

namespace {
namespace ie_test {

using namespace velt;
using bytes = std::vector<std::vector<u8>>;

// Each test runs between a start and a stop of the kit. A fatal failure in the start skips the
// test body, but googletest still runs TearDown, so the stop also has to cope with a start that
// got only part of the way.
class Ie : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(ie_kit::start()); }
  void TearDown() override { ie_kit::stop(); }
};

// ROW records as "row/lang:text", the image key checked, the text
// blank-padded to its 250 characters.
std::vector<std::string> rows_of(const bytes &b, const ie_kit::design &d) {
  const std::vector<u8> key = ie_kit::image_key(d);
  std::vector<std::string> out;
  for (const std::vector<u8> &r : b) {
    // The text is whatever follows the fixed part, so a record must hold at least kText bytes; a
    // shorter one would make the subtraction wrap. ROW records vary in length, which is why the
    // text is brought to one length before it is trimmed.
    std::string text(reinterpret_cast<const char *>(r.data()) + ie_row::kText, r.size() - ie_row::kText);
    text.resize(ie_row::kTextLen, ' ');
    const bool keyed = std::equal(key.begin(), key.end(), r.begin());
    // A blank text gives npos from find_last_not_of, and npos + 1 is 0, so the text comes out
    // empty. A record under another image's key gets a suffix that no expected list has, so a
    // stray record fails the comparison by itself.
    out.push_back(std::to_string(get_u32le(r.data() + ie_key::kRow)) + "/" +
                  std::string(reinterpret_cast<const char *>(r.data()) + ie_key::kLang, 3) + ":" +
                  text.substr(0, text.find_last_not_of(' ') + 1) + (keyed ? "" : " (other image)"));
  }
  return out;
}
// Reads the row buffer of the editor's own level, where both level and row count from 1. The
// buffer is taken by its length, cols, so it needs no terminator, and trailing blanks stay in;
// that is why results are compared with padded().
std::string text_of(const ie_state *ie, i32 r) {
  const char *b = line[ie->level - 1][r - 1];
  return b == nullptr ? "(none)" : std::string(b, static_cast<size_t>(ie->cols));
}
// The text must not be longer than n, since the count of blanks is unsigned. The default of 60 is
// the width of the images whose rows are compared here.
std::string padded(const std::string &t, size_t n = 60) { return t + std::string(n - t.size(), ' '); }
std::string message(u32 number) {
  char text[200];
  la_get_str(text, sizeof text, number);
  return text;
}

TEST_F(Ie, LoadingAndSavingGiveTheDesignRecordsBack) {
  const ie_kit::design d = ie_kit::fixture();
  ASSERT_NO_FATAL_FAILURE(ie_kit::write(d));
  // Taken before an editor exists, so that both the cancelled and the saved session are compared
  // with what the design files held at first.
  const bytes rows = ie_kit::records("ROW", d), items = ie_kit::records("ITEM", d), chrs = ie_kit::records("CHR", d);
  ASSERT_EQ(items.size(), d.items.size());
  {
    ie_kit::editor e(d);
    // The work files' record buffers are the design process's again.
    u8 *bufs[2] = {static_cast<u8 *>(MM_ALLOC(mm_generic_pool(), ie_row::kLen)),
                   static_cast<u8 *>(MM_ALLOC(mm_generic_pool(), ie_itm::kLen))};
    // Loading reads through these two files, so init has to put the caller's record pointers back.
    // Buffers with known addresses make that visible in the two checks after it.
    e.row_work->rec = bufs[0];
    e.itm_work->rec = bufs[1];
    ASSERT_EQ(e.init(), 1u);
    EXPECT_EQ(e.row_work->rec.get(), bufs[0]);
    EXPECT_EQ(e.itm_work->rec.get(), bufs[1]);
    ie_state *ie = e.state();
    ASSERT_NE(ie, nullptr);
    EXPECT_EQ(e.blk->cmd, kIeInitDone);
    EXPECT_EQ(e.blk->row, 1);
    EXPECT_EQ(e.blk->col, 1);
    EXPECT_EQ(e.blk->edit, '1');
    EXPECT_EQ(last_ie, e.blk);
    EXPECT_EQ(recurs_lvl, 1);
    // The rows of the base language; row 3 without a record blank.
    EXPECT_EQ(text_of(ie, 1), padded("IMAGE ONE"));
    EXPECT_EQ(text_of(ie, 2), padded("Customer"));
    EXPECT_EQ(text_of(ie, 3), padded(""));
    EXPECT_EQ(text_of(ie, 10), padded(""));
    // CANCEL leaves the design files as they were.
    line[ie->level - 1][0][0] = 'X';
    // ie_leave clears exit_flag for this command and writes no design record, so the X typed into
    // row 1 is lost along with the row buffers.
    ie_leave(ie, e.image, kIeCancelled);
    EXPECT_EQ(e.blk->cmd, kIeCancelled);
    EXPECT_EQ(recurs_lvl, 0);
    EXPECT_EQ(rows_of(ie_kit::records("ROW", d), d), rows_of(rows, d));
    EXPECT_EQ(ie_kit::records("ITEM", d), items);
    for (u8 *b : bufs) mm_free(b);
  }
  ie_kit::editor e(d);
  ASSERT_EQ(e.init(), 1u);
  ie_state *ie = e.state();
  // The save must come before the leave: it sets exit_flag, from which ie_leave derives kIeSaved,
  // and ie_leave frees the state, so ie is dead afterwards.
  ASSERT_TRUE(scr_save(ie, e.image));
  ie_leave(ie, e.image, kIeSaved);
  EXPECT_EQ(e.blk->cmd, kIeSaved);
  // The cursor positions recomputed: 0 and 3 on CUSTOMER, 5 (not on its
  // first cell) unset.
  for (u32 i : {0u, 3u}) {
    EXPECT_EQ(e.cursor_row(i), 2) << i;
    EXPECT_EQ(e.cursor_col(i), 5) << i;
  }
  // The save starts every position as unset and fills in only those that a CURS_POS record flags.
  // No such record names position 5, so both halves keep the unset value.
  EXPECT_EQ(e.cursor_row(5), 32767);
  EXPECT_EQ(e.cursor_col(5), 32767);
  EXPECT_EQ(ie_kit::records("ITEM", d), items);
  EXPECT_EQ(ie_kit::records("CHR", d), chrs);
  // The rows by key and text, the all-blank row 5 dropped.
  EXPECT_EQ(rows_of(ie_kit::records("ROW", d), d),
            (std::vector<std::string>{"1/   :IMAGE ONE", "2/   :Customer", "4/   :Colour", "1/FRA:IMAGE UN",
                                      "2/FRA:Client"}));
}

// A characteristic or item that does not fit the image: editing off and
// the image shown without characteristics.
TEST_F(Ie, WhatDoesNotFitTheImageTurnsEditingOff) {
  // Each case has one misfit and one partner that fits. The image is 10 by 60: 3 rows from row 9
  // end at 9 + 3 - 1 = 11, and 20 columns from column 50 end at 50 + 20 - 1 = 69, for the
  // characteristic and the item alike.
  const struct {
    const char *what;
    ie_kit::chr_def chr;
    ie_kit::item_def item;
  } cases[] = {
      {"past the last row", {9, 1, 3, 5, "1111"}, {1, 1, "CUSTOMER"}},
      {"past the last column", {1, 50, 1, 20, "1111"}, {1, 1, "CUSTOMER"}},
      {"at row 0", {0, 3, 2, 2, "1111"}, {1, 1, "CUSTOMER"}},
      {"at column 0", {3, 0, 2, 2, "1111"}, {1, 1, "CUSTOMER"}},
      {"an item past the last column", {3, 3, 1, 1, "1111"}, {2, 50, "CUSTOMER", 1, 1, 20}},
      {"an item at column 0", {3, 3, 1, 1, "1111"}, {2, 0, "CUSTOMER"}},
  };
  for (const auto &c : cases) {
    ie_kit::design d;
    d.chrs = {c.chr};
    d.items = {c.item};
    ASSERT_NO_FATAL_FAILURE(ie_kit::write(d));
    ie_kit::editor e(d);
    ASSERT_EQ(e.init(), 1u) << c.what;
    ie_state *ie = e.state();
    EXPECT_EQ(e.blk->edit, '0') << c.what;
    // Every run the base word without typing: no characteristic, no item.
    const std::vector<std::string> runs = ie_kit::runs(ie);
    // One run for each of the 10 rows means that nothing splits a row. A characteristic or item
    // still in the image would cut its row into several runs.
    ASSERT_EQ(runs.size(), 10u) << c.what;
    EXPECT_EQ(runs[0], "1,1,1x60:2@1,1") << c.what;
    ASSERT_NO_FATAL_FAILURE(ie_kit::show(ie));
    const wm_testing::headless &t = ie_kit::screen();
    for (i32 r = 1; r <= 10; ++r)
      for (i32 col = 1; col <= 60; ++col) ASSERT_EQ(t.attr_at(r, col), 0x2u) << c.what << " at " << r << "," << col;
    // Left inside the loop, because an editor still running would make the next case start one
    // level deeper.
    ie_leave(ie, e.image, kIeCancelled);
  }
  // A fitting one keeps editing on and is shown.
  ie_kit::design d;
  // The very last cell, 10 + 1 - 1 = 10 and 60 + 1 - 1 = 60, so a bounds check that is one too
  // strict turns editing off here.
  d.chrs = {{10, 60, 1, 1, "1111"}};
  ASSERT_NO_FATAL_FAILURE(ie_kit::write(d));
  ie_kit::editor e(d);
  ASSERT_EQ(e.init(), 1u);
  EXPECT_EQ(e.blk->edit, '1');
  ASSERT_NO_FATAL_FAILURE(ie_kit::show(e.state()));
  // 0x2 is the word that the cells show without a characteristic; the other bits are there only
  // because this one was kept.
  EXPECT_EQ(ie_kit::screen().attr_at(10, 60), 0x2u | 0x1u | 0x4000u | 0x100u | 0x40u | 0x80u);
  ie_leave(e.state(), e.image, kIeCancelled);
}

// Adds or removes an item of the ITEM work file, as the design process's
// item commands do.
void add_item(ie_state *ie, const ie_kit::design &d, const ie_kit::item_def &i) {
  const std::vector<u8> rec = ie_kit::item_rec(d, i);
  u8 *w = static_cast<u8 *>(MM_ALLOC(mm_generic_pool(), ie_itm::kLen));
  std::memcpy(w, rec.data(), ie_itm::kLen);
  ASSERT_TRUE(ief::put(ie->itm_work, w, ie_itm::kLen)) << ie->itm_work->status;
  mm_free(w);
}
// Rebuilds the item's key from the image key, a blank language, the row and the column, the order
// in which the ITEM work file is keyed. An item that does not exist fails the get and ends the
// helper with a fatal failure.
void remove_item(ie_state *ie, const ie_kit::design &d, i32 row, i32 col) {
  u8 *w = static_cast<u8 *>(MM_ALLOC(mm_generic_pool(), ie_itm::kLen));
  std::memset(w, 0, ie_itm::kLen);
  const std::vector<u8> key = ie_kit::image_key(d);
  std::memcpy(w, key.data(), key.size());
  std::memset(w + ie_key::kLang, ' ', 3);
  put_u32le(w + ie_key::kRow, static_cast<u32>(row));
  put_u32le(w + ie_key::kCol, static_cast<u32>(col));
  ASSERT_TRUE(ief::get(ie->itm_work, 0, w, ie_itm::kLen, kAoHold)) << ie->itm_work->status;
  ie->itm_work->options = 0;
  // fm_del is given the file alone, so the record it deletes is the one the get has just read and
  // held. No other call on itm_work may come between the two.
  ASSERT_TRUE(fm_del(ie->itm_work));
  mm_free(w);
}

// Lists the set positions as "index=row,col " with a blank after each, as in "0=5,5 3=5,5 ". A
// position counts as unset only when both halves are; one that is half set would be listed and
// fail the comparison.
std::string positions(const ie_kit::editor &e) {
  std::string out;
  for (u32 i = 0; i < ie_img::kCursCnt; ++i) {
    if (e.cursor_row(i) == 32767 && e.cursor_col(i) == 32767) continue;
    out += std::to_string(i) + "=" + std::to_string(e.cursor_row(i)) + "," + std::to_string(e.cursor_col(i)) + " ";
  }
  return out;
}

TEST_F(Ie, CursorPositionsFollowTheirItems) {
  // NAMES 1 at (1, 1) and (3, 1), CUSTOMER at (5, 5).
  const std::vector<ie_kit::item_def> items = {{1, 1, "NAMES"}, {3, 1, "NAMES"}, {5, 5, "CUSTOMER"}};
  enum change { none, drop_first, add_between };
  // The curs strings read field/occurrence/ordinal, then one flag for each cursor position. In
  // "NAMES/1/2:       1  " the flag at index 7 ties position 7 to the second NAMES item, counted
  // in key order. Positions that share an item share its record, as 0 and 3 do on CUSTOMER.
  const struct {
    const char *what;
    std::vector<std::pair<u32, std::pair<i32, i32>>> cursors;
    std::string loaded;  // positions after the load
    std::vector<std::string> curs;
    change edit;
    std::string saved;
  } cases[] = {
      {"not on a first cell", {{1, {5, 6}}, {2, {4, 1}}}, "", {}, none, ""},
      {"two on one item",
       {{0, {5, 5}}, {3, {5, 5}}},
       "0=5,5 3=5,5 ",
       {"CUSTOMER/1/1:1  1      "},
       none,
       "0=5,5 3=5,5 "},
      {"the second of a field", {{7, {3, 1}}}, "7=3,1 ", {"NAMES/1/2:       1  "}, none, "7=3,1 "},
      {"fewer items than the ordinal", {{7, {3, 1}}}, "7=3,1 ", {"NAMES/1/2:       1  "}, drop_first, ""},
      {"the new second item", {{7, {3, 1}}}, "7=3,1 ", {"NAMES/1/2:       1  "}, add_between, "7=2,1 "},
      {"row 0 is unset", {{4, {0, 3}}}, "4=0,3 ", {}, none, ""},
  };
  for (const auto &c : cases) {
    ie_kit::design d;
    d.items = items;
    d.cursors = c.cursors;
    ASSERT_NO_FATAL_FAILURE(ie_kit::write(d));
    ie_kit::editor e(d);
    ASSERT_EQ(e.init(), 1u) << c.what;
    ie_state *ie = e.state();
    // Loading already unsets a position that lies on no item's first cell, such as (5, 6), but
    // leaves one at row 0 in the image. That one gets no CURS_POS record, so the save is what
    // unsets it.
    EXPECT_EQ(positions(e), c.loaded) << c.what;
    EXPECT_EQ(ie_kit::cursors(ie), c.curs) << c.what;
    if (c.edit == drop_first) {
      // Only the NAMES item at (3, 1) is left. The save counts one item where the ordinal asks for
      // two, skips the record, and position 7 stays unset.
      ASSERT_NO_FATAL_FAILURE(remove_item(ie, d, 1, 1));
    } else if (c.edit == add_between) {
      // The key order becomes (1, 1), (2, 1), (3, 1). The save stops counting at the second item,
      // so position 7 moves to 2,1 although the item it was set on is still there.
      ASSERT_NO_FATAL_FAILURE(add_item(ie, d, {2, 1, "NAMES"}));
    }
    ASSERT_TRUE(scr_save(ie, e.image)) << c.what;
    EXPECT_EQ(positions(e), c.saved) << c.what;
    ie_leave(ie, e.image, kIeSaved);
  }
}

TEST_F(Ie, ALanguageReadsAndSavesItsOwnRows) {
  const ie_kit::design d = ie_kit::fixture();
  ASSERT_NO_FATAL_FAILURE(ie_kit::write(d));
  const bytes items = ie_kit::records("ITEM", d), chrs = ie_kit::records("CHR", d);
  ie_kit::editor e(d, "FRA");
  ASSERT_EQ(e.init(), 1u);
  ie_state *ie = e.state();
  // The ROW file's languages: from the application's base language.
  EXPECT_EQ(std::string(ie->row_dsgn->lang1, 3) + std::string(ie->row_dsgn->lang2, 3), "ENGFRA");
  EXPECT_EQ(text_of(ie, 1), padded("IMAGE UN"));
  EXPECT_EQ(text_of(ie, 2), padded("Client"));
  // The base language has "Colour" in row 4, but French has no record for it. The row comes up
  // blank and does not fall back to the base text.
  EXPECT_EQ(text_of(ie, 4), padded(""));
  std::memcpy(line[ie->level - 1][3], "Couleur", 7);
  ASSERT_TRUE(scr_save(ie, e.image));
  ie_leave(ie, e.image, kIeSaved);
  // The save deletes by a key prefix that includes the language, so the base rows survive
  // untouched. Row 5 shows it: its text starts past column 60, outside the image, and a save in
  // the base language would drop it as blank.
  EXPECT_EQ(rows_of(ie_kit::records("ROW", d), d),
            (std::vector<std::string>{"1/   :IMAGE ONE", "2/   :Customer", "4/   :Colour",
                                      "5/   :" + std::string(60, ' ') + "PAST", "1/FRA:IMAGE UN", "2/FRA:Client",
                                      "4/FRA:Couleur"}));
  // Items and characteristics are replaced for the whole image whatever the language, so they have
  // to come back equal from a French session too.
  EXPECT_EQ(ie_kit::records("ITEM", d), items);
  EXPECT_EQ(ie_kit::records("CHR", d), chrs);
}

TEST_F(Ie, NestedEditorsKeepTheirOwnRows) {
  // Both images have 50 rows, the most an editor takes, with text in the first and the last. Row
  // buffers shared between the levels would show the inner text in the outer editor at one end or
  // the other.
  ie_kit::design outer;
  outer.rows = 50;
  outer.text = {{1, "OUTER ONE"}, {50, "OUTER FIFTY"}};
  ASSERT_NO_FATAL_FAILURE(ie_kit::write(outer));
  ie_kit::design inner;
  inner.rows = 50;
  inner.text = {{1, "INNER ONE"}, {50, "INNER FIFTY"}};
  ASSERT_NO_FATAL_FAILURE(ie_kit::write(inner));
  ie_kit::editor a(outer);
  ASSERT_EQ(a.init(), 1u);
  {
    ie_kit::editor b(inner);
    ASSERT_EQ(b.init(), 1u);
    EXPECT_EQ(recurs_lvl, 2);
    EXPECT_EQ(last_ie, b.blk);
    EXPECT_EQ(text_of(b.state(), 50), padded("INNER FIFTY"));
    // The inner editor leaves first. ie_leave lowers recurs_lvl only when the leaving editor's
    // level is the current one, so the outer one leaving first would keep the count at 2.
    ie_leave(b.state(), b.image, kIeCancelled);
  }
  EXPECT_EQ(recurs_lvl, 1);
  EXPECT_EQ(last_ie, a.blk);
  ie_state *ie = a.state();
  ASSERT_NE(ie, nullptr);
  EXPECT_EQ(text_of(ie, 1), padded("OUTER ONE"));
  EXPECT_EQ(text_of(ie, 50), padded("OUTER FIFTY"));
  ie_leave(ie, a.image, kIeCancelled);
  EXPECT_EQ(recurs_lvl, 0);
}

TEST_F(Ie, ATenthEditorAndImagesTooLargeAreRefused) {
  ie_kit::design small;
  small.rows = 2;
  small.cols = 5;
  ASSERT_NO_FATAL_FAILURE(ie_kit::write(small));
  // Held by pointer, so that growth of the vector does not move an editor whose block and image
  // are in use.
  std::vector<std::unique_ptr<ie_kit::editor>> running;
  for (int i = 0; i < kIeLevels; ++i) {
    running.push_back(std::make_unique<ie_kit::editor>(small));
    ASSERT_EQ(running.back()->init(), 1u) << i;
  }
  EXPECT_EQ(recurs_lvl, kIeLevels);
  ie_kit::editor tenth(small);
  EXPECT_EQ(tenth.init(), 0u);
  // A handle of 0 names no editor, so the refused block cannot reach one of those still running.
  EXPECT_EQ(tenth.blk->state, 0u);
  EXPECT_EQ(recurs_lvl, kIeLevels);
  EXPECT_NE(ie_kit::messages(tenth.pcb).find(message(kIeMsgLevels)), std::string::npos) << ie_kit::messages(tenth.pcb);
  // Innermost first, so that each leave finds its own level current and the count gets back to 0.
  for (auto it = running.rbegin(); it != running.rend(); ++it) ie_leave((*it)->state(), (*it)->image, kIeCancelled);
  EXPECT_EQ(recurs_lvl, 0);
  // An application without design files: the open's failure reported,
  // no editor, and the next editor of the level loads.
  for (int again = 0; again < 2; ++again) {
    ie_kit::editor none(small);
    // Changes the application in the block alone, after the kit has built it, so the refusal comes
    // from the open and not from the image's size.
    std::memcpy(none.blk->ap, "ZZZ", 3);
    ie_kit::sys_errors.clear();
    EXPECT_EQ(none.init(), 0u);
    EXPECT_EQ(ie_state_of(none.blk), nullptr);
    EXPECT_EQ(recurs_lvl, 0);
    ASSERT_FALSE(ie_kit::sys_errors.empty());
    EXPECT_NE(ie_kit::sys_errors[0].find("Bad disk row file open"), std::string::npos) << ie_kit::sys_errors[0];
  }
  // The limits are 1 to 50 rows and 1 to 250 columns. Each is passed by one on its own, and the
  // accepted cases are the two extremes, 50 by 250 and 1 by 1.
  const struct {
    i32 rows, cols;
    u32 result;
  } sizes[] = {{51, 10, 0}, {10, 251, 0}, {0, 10, 0}, {10, 0, 0}, {-1, 10, 0}, {50, 250, 1}, {1, 1, 1}};
  for (const auto &z : sizes) {
    ie_kit::design d;
    d.rows = z.rows;
    d.cols = z.cols;
    ie_kit::editor e(d);
    EXPECT_EQ(e.init(), z.result) << z.rows << " x " << z.cols;
    // The expected result serves as the level too: a refused editor leaves it at 0, an accepted
    // one raises it to 1. Only an accepted one has a state to leave.
    EXPECT_EQ(recurs_lvl, z.result);
    if (z.result == 0) {
      EXPECT_EQ(e.blk->state, 0u);
      EXPECT_NE(ie_kit::messages(e.pcb).find(message(kIeMsgSize)), std::string::npos) << ie_kit::messages(e.pcb);
    } else {
      ie_leave(e.state(), e.image, kIeCancelled);
    }
  }
}

TEST_F(Ie, AHandleNamesOnlyALiveEditor) {
  const ie_kit::design d = ie_kit::fixture();
  ASSERT_NO_FATAL_FAILURE(ie_kit::write(d));
  ie_kit::editor e(d);
  ASSERT_EQ(e.init(), 1u);
  ie_state *live = e.state();
  ASSERT_NE(live, nullptr);
  const u32 handle = e.blk->state;
  const ie_blk kept = *e.blk;
  // Zeroed, forged (another slot, another generation, an address) and
  // ended: no editor, the block as it was.
  for (u32 forged : {0u, handle + 1, handle ^ 0x100u, handle + 0x100u, 0xFFFFFFFFu,
                     static_cast<u32>(reinterpret_cast<uintptr_t>(live))}) {
    e.blk->state = forged;
    EXPECT_EQ(ie_state_of(e.blk), nullptr) << std::hex << forged;
    // Compared up to the state field only, since the test itself has just overwritten the handle
    // there.
    EXPECT_EQ(std::memcmp(e.blk, &kept, offsetof(ie_blk, state)), 0);
  }
  // With the true handle back, the same editor is found, so the failed lookups did not disturb its
  // slot.
  e.blk->state = handle;
  EXPECT_EQ(ie_state_of(e.blk), live);
  ie_leave(live, e.image, kIeCancelled);
  EXPECT_EQ(ie_state_of(e.blk), nullptr);
  // A new editor in the same slot has a handle of its own.
  ie_kit::editor next(d);
  ASSERT_EQ(next.init(), 1u);
  EXPECT_NE(next.blk->state, handle);
  // The old handle is tried again while its slot is in use. A lookup that went by the slot alone
  // would now return the new editor.
  e.blk->state = handle;
  EXPECT_EQ(ie_state_of(e.blk), nullptr);
  EXPECT_NE(ie_state_of(next.blk), nullptr);
  ie_leave(next.state(), next.image, kIeCancelled);
}

// The writes of the handle layer, the n-th of them failed with EIO.
u32 g_writes = 0, g_fail_at = 0;
// Counts before it compares, so the first write is number 1 and a g_fail_at of 0 fails none and
// only counts. A single write fails in each pass, which lets the writes that put the old records
// back succeed; a failure there would be fatal in scr_save.
int count_writes(int, i32) { return ++g_writes == g_fail_at ? EIO : 0; }

TEST_F(Ie, ASaveThatFailsLeavesTheDesignRecordsAsTheyWere) {
  const ie_kit::design d = ie_kit::fixture();
  ASSERT_NO_FATAL_FAILURE(ie_kit::write(d));
  const bytes rows = ie_kit::records("ROW", d), items = ie_kit::records("ITEM", d), chrs = ie_kit::records("CHR", d);
  // The writes a whole save makes.
  u32 writes = 0;
  {
    ie_kit::editor e(d);
    ASSERT_EQ(e.init(), 1u);
    g_writes = 0;
    g_fail_at = 0;
    // Set after init and cleared before the leave, so that the count covers the writes of scr_save
    // alone and the numbers match those of the failing passes.
    vev_write_fault_point = count_writes;
    // A change of every kind, so that every file is written.
    std::memcpy(line[e.state()->level - 1][2], "NEW ROW", 7);
    ASSERT_TRUE(scr_save(e.state(), e.image));
    vev_write_fault_point = nullptr;
    writes = g_writes;
    // Leaving as cancelled does not undo the save, which has already replaced the design records.
    // They are written over before the failing passes start.
    ie_leave(e.state(), e.image, kIeCancelled);
  }
  // Keeps the loop over the writes from passing with nothing tried: three files are replaced, so a
  // whole save needs more than three writes.
  ASSERT_GT(writes, 3u);
  // Put back as it was.
  ASSERT_NO_FATAL_FAILURE(ie_kit::write_over(d));
  ASSERT_EQ(ie_kit::records("ROW", d), rows);
  // Fails each write of the save in turn, so the failure falls in the deletes and the puts of one
  // kind after another. The kinds already replaced and the one that failed must all get their old
  // records back.
  for (u32 at = 1; at <= writes; ++at) {
    ie_kit::editor e(d);
    ASSERT_EQ(e.init(), 1u) << at;
    ie_state *ie = e.state();
    std::memcpy(line[ie->level - 1][2], "NEW ROW", 7);
    const ie_blk kept = *e.blk;
    std::vector<u8> image(e.image, e.image + kDimgLen);
    g_writes = 0;
    g_fail_at = at;
    vev_write_fault_point = count_writes;
    const bool saved = scr_save(ie, e.image);
    vev_write_fault_point = nullptr;
    // A failed first write fails the save.
    EXPECT_TRUE(!saved || at > 1);
    if (saved) {
      // A write the file manager does not report (after the records are
      // in place): the save holds.
      EXPECT_EQ(ie->exit_flag, 1) << at;
      EXPECT_EQ(rows_of(ie_kit::records("ROW", d), d)[2], "3/   :NEW ROW") << at;
      ie_leave(ie, e.image, kIeSaved);
      // The save took, so the fixture has to be restored, or the next pass would start from the
      // new row.
      ASSERT_NO_FATAL_FAILURE(ie_kit::write_over(d));
      continue;
    }
    // The editor stays, not saved, the failure in its message line; the
    // design files and the IMAGE record as they were.
    EXPECT_EQ(ie->exit_flag, 0) << at;
    EXPECT_EQ(ie_state_of(e.blk), ie) << at;
    EXPECT_EQ(e.blk->msg, kIeMsgNotSaved) << at;
    EXPECT_EQ(e.blk->cmd, kept.cmd) << at;
    // scr_save copies the cursor positions into the image only after every kind has been replaced,
    // so a failed save leaves all of its bytes alone.
    EXPECT_TRUE(std::equal(image.begin(), image.end(), e.image)) << at;
    EXPECT_EQ(rows_of(ie_kit::records("ROW", d), d), rows_of(rows, d)) << at;
    EXPECT_EQ(ie_kit::records("ITEM", d), items) << at;
    EXPECT_EQ(ie_kit::records("CHR", d), chrs) << at;
    // Asks for saved on purpose: ie_leave goes by exit_flag, which the failed save left at 0, and
    // so reports cancelled.
    ie_leave(ie, e.image, kIeSaved);
    EXPECT_EQ(e.blk->cmd, kIeCancelled) << at;
  }
}

TEST_F(Ie, ThePopUpWindowsHoldTheirTexts) {
  ie_kit::design d;
  ASSERT_NO_FATAL_FAILURE(ie_kit::write(d));
  ie_kit::editor e(d);
  ASSERT_EQ(e.init(), 1u);
  ie_state *ie = e.state();
  // Each window's items as "row,col:text", from its own stream.
  const std::vector<std::string> want[kIePopups] = {
      {"1,1:  Row/Col  ", "3,1: Row = ", "3,8:#", "4,1: Col = ", "4,8:#"},
      {"1,14:Move Item", "3,1:Position cursor to desired location", "4,10:and press RETURN"},
      {"1,13:Move Lines", "3,1:Position cursor to last row to move", "4,10:and press RETURN"},
      {"1,11:Move Lines", "3,1:Position cursor to desired row", "4,8:and press RETURN"},
      {"1,13:Define Characteristics", "3,1:Position cursor to end of characteristic range", "4,16:and press RETURN"},
      {"1,10:Define Translation Exception", "3,6:Position cursor to end of exception", "4,16:and press RETURN"},
      {"1,16:Define Box/Line", "3,7:Position cursor to end of box/line", "4,16:and press RETURN"},
  };
  const i32 widths[kIePopups] = {11, 37, 37, 33, 48, 48, 48};
  // Windows are numbered from 1 in get_citms and get_cchrs, while popup and the expected tables
  // count from 0.
  for (u32 w = 1; w <= kIePopups; ++w) {
    arb *items = get_citms(ie, w);
    ASSERT_NE(items, nullptr);
    u32 st = 0;
    std::vector<std::string> got;
    for (const std::vector<u8> &r : ief::all(items, nullptr, 0, 392, &st)) {
      itm i;
      std::memcpy(&i, r.data(), sizeof i);
      // For this type int_addr points at the number's byte and not at text, so a # stands for it.
      // For the others it points at int_len characters, which are read by length.
      const bool number = i.cnv.cnv_type == 5;
      got.push_back(std::to_string(i.row) + "," + std::to_string(i.col) + ":" +
                    (number ? "#" : std::string(static_cast<const char *>(i.cnv.int_addr.get()), i.cnv.int_len)));
    }
    fm_detach(items);
    EXPECT_EQ(got, want[w - 1]) << w;
    arb *chrs = get_cchrs(ie, w);
    std::vector<std::vector<u8>> titles = ief::all(chrs, nullptr, 0, 40, &st);
    fm_detach(chrs);
    // A window has one characteristic, its title line in row 1, as wide as the window itself.
    ASSERT_EQ(titles.size(), 1u) << w;
    chr c;
    std::memcpy(&c, titles[0].data(), sizeof c);
    EXPECT_EQ(c.row, 1);
    EXPECT_EQ(c.cols, widths[w - 1]);
    EXPECT_EQ(c.attr, 0xC0u);
    EXPECT_EQ(ie->popup[w - 1]->d.cols, widths[w - 1]);
    EXPECT_EQ(ie->popup[w - 1]->d.rows, 4);
  }
  // The Row/Col numbers show the two bytes, three digits each, once the
  // window is updated from its items.
  ie_rowcol()[0] = 7;
  ie_rowcol()[1] = 123;
  arb *items = get_citms(ie, 1);
  // Changing the bytes alone does not alter the window; the update converts them again from the
  // items.
  ASSERT_TRUE(wm_upd_reg(ie->popup[0], items, nullptr));
  fm_detach(items);
  // The kit shows the window in img_wnd, so the pop-up takes that place for one show. Swapping
  // back before the leave gives each pointer its own window again for the release.
  std::swap(ie->img_wnd, ie->popup[0]);
  ASSERT_NO_FATAL_FAILURE(ie_kit::show(ie));
  std::swap(ie->img_wnd, ie->popup[0]);
  EXPECT_EQ(ie_kit::screen().row_text(3).substr(0, 11), " Row = 007 ");
  EXPECT_EQ(ie_kit::screen().row_text(4).substr(0, 11), " Col = 123 ");
  ie_leave(ie, e.image, kIeCancelled);
}

// Under the image the editor names what it edits and the keys of its
// commands, as the keymap in use binds them when the editor starts: with
// its keys moved to control keys, the line names those.
TEST_F(Ie, TheBackgroundNamesTheImageAndTheKeysOfTheKeymapInUse) {
  std::vector<tkey_seq> &keys = data_entry_keys();
  const std::vector<tkey_seq> shipped = keys;
  keys.clear();
  // The second number is the control key, counted through the alphabet: 2 is Ctrl-B, 4 Ctrl-D, 6
  // Ctrl-F, 7 Ctrl-G, 11 Ctrl-K and 12 Ctrl-L, the names expected in row 21.
  const std::pair<u16, u16> bound[] = {{kKeyAddMode, 2}, {kKeyChangeMode, 4}, {13, 6},
                                       {14, 7},          {kKeyEnd, 11},       {velt::kKeyCancel, 12}};
  for (const auto &[code, key] : bound) {
    tkey_seq e{};
    e.code = code;
    e.keys[0] = key;
    e.keys[1] = kSeqEnd;
    keys.push_back(e);
  }
  ie_kit::design d;
  ASSERT_NO_FATAL_FAILURE(ie_kit::write(d));
  ie_kit::editor e(d);
  const u32 started = e.init();
  // Restored before the result is checked, because a fatal failure would end the test and leave
  // the changed keymap to the tests after it. The show comes later still, so the line must have
  // been made at the start.
  keys = shipped;
  ASSERT_EQ(started, 1u);
  ie_state *ie = e.state();
  std::swap(ie->img_wnd, ie->bg_wnd);
  ASSERT_NO_FATAL_FAILURE(ie_kit::show(ie));
  std::swap(ie->img_wnd, ie->bg_wnd);
  EXPECT_EQ(ie_kit::screen().row_text(20),
            padded("Image " + std::to_string(d.image) + " of frame 1 (class 1) of CALC TAX", 80));
  EXPECT_EQ(ie_kit::screen().row_text(21),
            padded("Ctrl-B item  Ctrl-D change  Ctrl-F look  Ctrl-G box  Ctrl-K save  Ctrl-L leave", 80));
  ie_leave(ie, e.image, kIeCancelled);
}

TEST_F(Ie, IeInitIsBehindItsRowAndRefusesMissingArguments) {
  // Emptied first, so that the check after ie_register proves that this call filled the entry.
  ii_ifn_point(IFN_IE_INIT) = nullptr;
  ie_register();
  ASSERT_NE(ii_ifn_point(IFN_IE_INIT), nullptr);
  // Nothing passed: the CALL fails, no editor.
  ii_args a;
  EXPECT_EQ(ii_ifn_point(IFN_IE_INIT)(a), 0u);
  EXPECT_EQ(recurs_lvl, 0);
}

}  // namespace ie_test
}  // namespace
