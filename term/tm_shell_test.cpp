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

// A rule is drawn only along a row without text: in a row that holds a
// character, a field or coloured blanks, its blanks stay blanks. Each case
// is one window of rows 2 to 10 with its top rule, whose line shows in row
// 2, and one thing written in that row.
TEST(TmShell, ARuleIsNotDrawnThroughARowOfText) {
  const struct {
    const char *what;
    char ch;
    u16 attr;
    int col;  // 1-based; 0: nothing written
    bool drawn;
  } cases[] = {{"an empty row", ' ', 0, 0, true},
               {"a character", 'T', 0, 7, false},
               {"a character in the last column", 'x', 0, 80, false},
               {"a highlighted blank", ' ', 0x0040, 30, false},
               {"an input field's blank", ' ', kCellInput, 30, false},
               {"an underlined blank", ' ', kCellUnder, 30, false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    std::memset(scr.ch, ' ', sizeof scr.ch);
    std::memset(scr.attr, 0, sizeof scr.attr);
    if (c.col != 0) scr.ch[1][c.col - 1] = c.ch, scr.attr[1][c.col - 1] = c.attr;
    scr.boxes = {{2, 1, 10, 80, kBoxArea | kBoxOutside | kBoxTopRule}};
    decorate();
    for (int col : {1, 20, 79}) EXPECT_EQ(edge_glyph(1, col - 1), c.drawn ? L'\u2500' : 0) << "column " << col;
  }
  // A bottom rule likewise, along the row under the window's first.
  std::memset(scr.ch, ' ', sizeof scr.ch);
  std::memset(scr.attr, 0, sizeof scr.attr);
  scr.boxes = {{2, 1, 10, 80, kBoxArea | kBoxBotRule}};
  decorate();
  EXPECT_EQ(edge_glyph(2, 40), L'\u2500');
  scr.ch[2][5] = 'A';
  decorate();
  EXPECT_EQ(edge_glyph(2, 40), 0);
  scr.boxes.clear();
  std::memset(scr.ch, ' ', sizeof scr.ch);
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

// A framed window's four lines lie in the cells around it, none in its own
// last row or column: a window of rows 6 to 10, columns 20 to 30.
TEST(TmShell, AFramesLinesRunAroundTheWindowsCells) {
  std::memset(scr.ch, ' ', sizeof scr.ch);
  std::memset(scr.attr, 0, sizeof scr.attr);
  scr.boxes = {{6, 20, 10, 30, kBoxArea | kBoxFrame | kBoxOutside}};
  decorate();
  const struct {
    int row, col;  // 1-based
    wchar_t glyph;
  } cells[] = {{5, 19, L'\u250C'}, {5, 25, L'\u2500'},  {5, 31, L'\u2510'},  {8, 19, L'\u2502'},
               {8, 31, L'\u2502'}, {11, 19, L'\u2514'}, {11, 25, L'\u2500'}, {11, 31, L'\u2518'},
               {10, 25, 0},        {8, 30, 0},          {10, 30, 0},         {6, 20, 0}};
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
