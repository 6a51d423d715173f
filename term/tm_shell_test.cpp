// The box edges the terminal draws in blank cells: the rule above the
// window manager's status lines runs along the last row of the work area;
// the rule under the status line lies on the screen's own border and is
// not drawn over the status line's blanks.
#include <gtest/gtest.h>

#include <cstring>

#include "term/tm_local.h"

namespace {
namespace tm_shell_test {

using namespace velt;

TEST(TmShell, TheStatusAreasRulesAndTheScreensBorder) {
  std::memset(scr.ch, ' ', sizeof scr.ch);
  std::memset(scr.attr, 0, sizeof scr.attr);
  // As the window manager gives them for 24 x 80: the base area in rows 22
  // to 24, a rule on row 21 and one on row 24.
  scr.boxes = {{22, 1, 24, 80, kBoxArea}, {21, 1, 21, 80, 0x50000000}, {24, 1, 24, 80, 0x50000000}};
  decorate();
  const struct {
    int row, col;  // 0-based
    wchar_t glyph;
  } cells[] = {{20, 0, L'\u2500'}, {20, 79, L'\u2500'}, {19, 5, 0}, {21, 5, 0}, {23, 0, 0}, {23, 40, 0}, {23, 79, 0}};
  for (const auto &c : cells)
    EXPECT_EQ(edge_glyph(c.row, c.col), c.glyph) << "row " << c.row + 1 << ", column " << c.col + 1;
  scr.boxes.clear();
  decorate();
}

}  // namespace tm_shell_test
}  // namespace
