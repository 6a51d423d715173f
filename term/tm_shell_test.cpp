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

// A window over others hides every edge of those beneath in its cells,
// also the halves of the lines that reach into its first and last rows
// and columns, while the cells outside it keep theirs. Beneath: a rule
// across row 11, a framed window whose sides run down columns 11 and 15
// from row 1, and a framed window whose top runs along row 12 from column
// 30; over them a window of rows 5 to 15, columns 10 to 40, unframed.
TEST(TmShell, AWindowHidesTheEdgesBeneathUpToItsBorder) {
  std::memset(scr.ch, ' ', sizeof scr.ch);
  std::memset(scr.attr, 0, sizeof scr.attr);
  scr.boxes = {{11, 1, 11, 80, kBoxArea | kBoxTopRule},
               {2, 12, 8, 14, kBoxArea | kBoxFrame | kBoxOutside},
               {13, 31, 18, 50, kBoxArea | kBoxFrame | kBoxOutside},
               {5, 10, 15, 40, kBoxArea}};
  decorate();
  const struct {
    int row, col;  // 1-based
    wchar_t glyph;
  } cells[] = {// Inside: the rule at the first and last columns, a side in
               // the first row, the other frame's corner and top line, its
               // side in the last row.
               {11, 10, 0},
               {11, 40, 0},
               {5, 11, 0},
               {12, 30, 0},
               {12, 40, 0},
               {15, 30, 0},
               // Outside: each line goes on.
               {11, 9, L'\u2500'},
               {11, 41, L'\u2500'},
               {4, 11, L'\u2502'},
               {12, 41, L'\u2500'},
               {16, 30, L'\u2502'}};
  for (const auto &c : cells)
    EXPECT_EQ(edge_glyph(c.row - 1, c.col - 1), c.glyph) << "row " << c.row << ", column " << c.col;
  scr.boxes.clear();
  decorate();
}

// A framed window's edges are drawn whole over the text of what lies
// beneath: its top along the row above it and its left side, outside its
// cells, show over a row of text; its own cells keep their text; a window
// over the edge hides it again.
TEST(TmShell, AFramedWindowsEdgesShowOverTheTextBeneath) {
  std::memset(scr.ch, 'm', sizeof scr.ch);
  std::memset(scr.attr, 0, sizeof scr.attr);
  scr.boxes = {{6, 5, 17, 76, kBoxArea | kBoxFrame | kBoxOutside}};
  decorate();
  const struct {
    int row, col;  // 1-based
    bool over;
  } cells[] = {{5, 4, true},  {5, 40, true},   {5, 76, true}, {10, 4, true},
               {6, 5, false}, {17, 76, false}, {3, 40, false}};
  for (const auto &c : cells)
    EXPECT_EQ(edge_over_text(c.row - 1, c.col - 1), c.over) << "row " << c.row << ", column " << c.col;
  EXPECT_EQ(edge_glyph(4, 39), L'\u2500');
  scr.boxes.push_back({4, 30, 5, 50, kBoxArea});
  decorate();
  EXPECT_FALSE(edge_over_text(4, 39));
  EXPECT_TRUE(edge_over_text(4, 20));
  scr.boxes.clear();
  std::memset(scr.ch, ' ', sizeof scr.ch);
  decorate();
}

}  // namespace tm_shell_test
}  // namespace
