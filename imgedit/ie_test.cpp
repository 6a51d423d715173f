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

}  // namespace
