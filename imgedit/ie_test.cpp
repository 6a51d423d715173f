// The image editor on the fixture image of application ABC: loading, the
// cursor positions, saving and leaving, nested editors and the handle of
// the IE block.
#include "imgedit/ie.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "imgedit/ie_int.h"
#include "imgedit/testing/ie_kit.h"

namespace {

using namespace velt;
using bytes = std::vector<std::vector<u8>>;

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
    std::string text(reinterpret_cast<const char *>(r.data()) + ie_row::kText, r.size() - ie_row::kText);
    text.resize(ie_row::kTextLen, ' ');
    const bool keyed = std::equal(key.begin(), key.end(), r.begin());
    out.push_back(std::to_string(get_u32le(r.data() + ie_key::kRow)) + "/" +
                  std::string(reinterpret_cast<const char *>(r.data()) + ie_key::kLang, 3) + ":" +
                  text.substr(0, text.find_last_not_of(' ') + 1) + (keyed ? "" : " (other image)"));
  }
  return out;
}
std::string text_of(const ie_state *ie, i32 r) {
  const char *b = line[ie->level - 1][r - 1];
  return b == nullptr ? "(none)" : std::string(b, static_cast<size_t>(ie->cols));
}
std::string padded(const std::string &t, size_t n = 60) { return t + std::string(n - t.size(), ' '); }

TEST_F(Ie, LoadingAndSavingGiveTheDesignRecordsBack) {
  const ie_kit::design d = ie_kit::fixture();
  ASSERT_NO_FATAL_FAILURE(ie_kit::write(d));
  const bytes rows = ie_kit::records("ROW", d), items = ie_kit::records("ITEM", d), chrs = ie_kit::records("CHR", d);
  ASSERT_EQ(items.size(), d.items.size());
  {
    ie_kit::editor e(d);
    ASSERT_EQ(e.init(), 1u);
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
    ie_leave(ie, e.image, kIeCancelled);
    EXPECT_EQ(e.blk->cmd, kIeCancelled);
    EXPECT_EQ(recurs_lvl, 0);
    EXPECT_EQ(rows_of(ie_kit::records("ROW", d), d), rows_of(rows, d));
    EXPECT_EQ(ie_kit::records("ITEM", d), items);
  }
  ie_kit::editor e(d);
  ASSERT_EQ(e.init(), 1u);
  ie_state *ie = e.state();
  ASSERT_TRUE(scr_save(ie, e.image));
  ie_leave(ie, e.image, kIeSaved);
  EXPECT_EQ(e.blk->cmd, kIeSaved);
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
    ASSERT_EQ(runs.size(), 10u) << c.what;
    EXPECT_EQ(runs[0], "1,1,1x60:2@1,1") << c.what;
    ASSERT_NO_FATAL_FAILURE(ie_kit::show(ie));
    const wm_testing::headless &t = ie_kit::screen();
    for (i32 r = 1; r <= 10; ++r)
      for (i32 col = 1; col <= 60; ++col) ASSERT_EQ(t.attr_at(r, col), 0x2u) << c.what << " at " << r << "," << col;
    ie_leave(ie, e.image, kIeCancelled);
  }
  // A fitting one keeps editing on and is shown.
  ie_kit::design d;
  d.chrs = {{10, 60, 1, 1, "1111"}};
  ASSERT_NO_FATAL_FAILURE(ie_kit::write(d));
  ie_kit::editor e(d);
  ASSERT_EQ(e.init(), 1u);
  EXPECT_EQ(e.blk->edit, '1');
  ASSERT_NO_FATAL_FAILURE(ie_kit::show(e.state()));
  EXPECT_EQ(ie_kit::screen().attr_at(10, 60), 0x2u | 0x1u | 0x4000u | 0x100u | 0x40u | 0x80u);
  ie_leave(e.state(), e.image, kIeCancelled);
}

}  // namespace
