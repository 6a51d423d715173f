// SE_EDIT key by key on the headless terminal: the first display, paging,
// the context line, END and CANCEL, inquire mode, failed starts and the
// editor's children.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/com.h"
#include "editor/se.h"
#include "editor/se_int.h"
#include "editor/testing/se_kit.h"
#include "wm/tm.h"
#include "wm/wm_keys.h"

namespace {

using se_kit::key;
using se_kit::row;

class SeEdit : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(se_kit::start()); }
  const std::vector<std::vector<std::string>> &shots() { return se_kit::screen().shots; }
};

// The first display: the start line's place and the cursor on it.
TEST_F(SeEdit, TheFirstDisplayCentresTheStartLine) {
  struct {
    u32 lines, start;
    const char *top;  // row 2
    i32 cursor;
    i32 end_row;  // the "[END]" row, 0 none shown
  } const cases[] = {
      {0, 0, "[END]", 2, 2},
      {9, 500, "      *        LINE 1", 6, 11},
      {40, 2000, "      *        LINE 11", 11, 0},
      {40, 0, "      *        LINE 1", 2, 0},
  };
  u8 ep = 1;
  for (const auto &k : cases) {
    SCOPED_TRACE(std::to_string(k.lines) + " lines from " + std::to_string(k.start));
    ++ep;
    if (k.lines != 0) {
      ASSERT_NO_FATAL_FAILURE(se_kit::write(se_kit::group(k.lines, ep)));
    }
    se_kit::call c(ep, k.start);
    ASSERT_TRUE(c.edit({key(kKeyCancel)}));
    ASSERT_FALSE(shots().empty());
    const std::vector<std::string> &s = shots()[0];
    EXPECT_EQ(row(s, 2), k.top);
    EXPECT_EQ(se_kit::screen().cursors[0].row, k.cursor);
    EXPECT_EQ(se_kit::screen().cursors[0].col, 1);
    if (k.end_row != 0) {
      EXPECT_EQ(row(s, k.end_row), "[END]");
    }
    EXPECT_EQ(clean_slate, k.lines == 0 ? 1 : 0);
    EXPECT_EQ(c.req->changed, 0);
  }
  EXPECT_TRUE(se_kit::sys_errors.empty()) << se_kit::sys_errors[0];
}

}  // namespace
