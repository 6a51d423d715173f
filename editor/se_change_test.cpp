// Typing statements key by key on the headless terminal: the error
// highlight and the unknown-reference warning, change mode, add mode, the
// help line and SCAN.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "compile/sc.h"
#include "core/ut.h"
#include "editor/se.h"
#include "editor/se_int.h"
#include "editor/testing/se_kit.h"
#include "wm/tm.h"
#include "wm/wm_keys.h"

namespace {

using se_kit::key;
using se_kit::row;

class SeChange : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(se_kit::start()); }
  void TearDown() override {
    velt::se_loop_seam = nullptr;
    velt::se_child_seam = nullptr;
    seam = nullptr;
  }
  const std::vector<std::vector<std::string>> &shots() { return se_kit::screen().shots; }
  // Run at every show of the command loop, with the show's number.
  static inline std::function<void(se_ctx *, size_t)> seam;
  static void install() {
    static size_t n;
    n = 0;
    velt::se_loop_seam = [](se_ctx *c) {
      seam(c, n++);
      return false;
    };
  }
};

// The nth line shown (0 the first).
se_line *nth_line(se_ctx *c, u32 n) {
  se_line *l = c->top_line;
  for (u32 i = 0; i < n && l != nullptr; ++i) l = l->next.get();
  return l;
}

// The warning of one command, show by show: each warned statement passes
// while unchanged, every one of them, and a changed one is warned again.
TEST_F(SeChange, TheWarningPassesEveryStatementWarnedUnchanged) {
  ASSERT_NO_FATAL_FAILURE(se_kit::write(se_kit::group(3, 1)));
  struct look {
    u32 line;      // the nth line shown
    bool change;   // its operands changed first
    bool soft;     // the parser found an unknown file
    bool refused;  // the parser refused it
    bool force;    // OPTION 88 given
    bool passes;
  };
  static const std::vector<std::vector<look>> steps = {
      {{0, false, true, false, false, false}},
      {{0, false, true, false, false, true}, {1, false, true, false, false, false}},
      {{0, false, true, false, false, true}, {1, false, true, false, false, true}, {2, false, false, false, false, true}},
      {{0, true, true, false, false, false}},
      {{0, false, true, false, false, true}, {1, false, true, false, false, true}},
      {{2, false, false, true, false, false}, {2, false, false, true, true, true}},
  };
  // The cursor at each show: the warned line's row, or the start.
  static const i32 cursor_rows[] = {2, 3, 2, 2, 2, 2};
  static std::vector<std::string> failures;
  failures.clear();
  install();
  seam = [](se_ctx *c, size_t n) {
    if (n == 0) se_warn_begin();
    if (n >= std::size(steps)) return;
    c->cur_row = 2;
    c->cur_col = 1;
    for (const look &k : steps[n]) {
      u8 *stmt = nth_line(c, k.line)->rec.get();
      if (k.change) stmt[dstmt::kOps + 20] = static_cast<u8>(stmt[dstmt::kOps + 20] == 'X' ? 'Y' : 'X');
      c->soft_col_set = k.soft ? 1 : 0;
      c->soft_col_is_file = 1;
      force_accept = k.force ? 1 : 0;
      const bool passes = se_warn_unknown(c, stmt, !k.refused, static_cast<u16>(k.line + 2), 31);
      if (passes != k.passes)
        failures.push_back("show " + std::to_string(n) + " line " + std::to_string(k.line) + ": " +
                           (passes ? "passes" : "stops"));
    }
    force_accept = 0;
  };
  se_kit::call c(1);
  std::vector<se_kit::answer> keys(std::size(steps), key(kKeyEnter));
  keys.push_back(key(kKeyCancel));
  ASSERT_TRUE(c.edit(keys));
  EXPECT_TRUE(failures.empty()) << failures[0];
  ASSERT_EQ(shots().size(), keys.size());
  for (size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE("show " + std::to_string(i));
    const bool warned = i == 0 || i == 1 || i == 3;
    EXPECT_EQ(row(shots()[i], 23).find("WARNING - File not found") != std::string::npos, warned);
    EXPECT_EQ(se_kit::screen().cursors[i].row, cursor_rows[i]);
    EXPECT_EQ(se_kit::screen().cursors[i].col, warned ? 31 : 1);
  }
  se_warn_end();
}

// The error highlight shows at the error column only, and the next show
// cycle's clearing puts the cell back as it was.
TEST_F(SeChange, TheErrorHighlightLastsOneShow) {
  ASSERT_NO_FATAL_FAILURE(se_kit::write(se_kit::group(3, 2)));
  static std::vector<std::vector<u32>> seen;  // cells (3,15), (3,16), (3,17), (4,16)
  seen.clear();
  install();
  seam = [](se_ctx *c, size_t n) {
    if (n == 1) se_mark_error(c, 3, nth_line(c, 1)->rec.get(), 16);
    if (n == 2) se_clear_error(c);
  };
  for (int i = 0; i < 3; ++i)
    se_kit::screen().waits.push_back([] {
      const wm_testing::headless &s = se_kit::screen();
      seen.push_back({s.attr_at(3, 15), s.attr_at(3, 16), s.attr_at(3, 40), s.attr_at(4, 16)});
    });
  se_kit::call c(2);
  ASSERT_TRUE(c.edit({key(kKeyEnter), key(kKeyEnter), key(kKeyEnter), key(kKeyCancel)}));
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_NE(seen[1][1], seen[0][1]);
  EXPECT_EQ(seen[1][2], seen[1][1]) << "the element's characteristic is one run";
  EXPECT_EQ(seen[1][0], seen[0][0]);
  EXPECT_EQ(seen[1][3], seen[0][3]);
  EXPECT_EQ(seen[2], seen[0]);
  EXPECT_EQ(se_kit::screen().cursors[1].row, 3);
  EXPECT_EQ(se_kit::screen().cursors[1].col, 16);
  EXPECT_TRUE(se_kit::sys_errors.empty()) << se_kit::sys_errors[0];
}

}  // namespace
