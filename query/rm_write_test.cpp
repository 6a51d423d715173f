// Writing images into report buffers, checked through the buffer's dump:
// where an image lands, compression, floating items, messages, separators,
// windows and one-write characteristic changes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/com.h"
#include "query/rm.h"
#include "query/testing/rm_testing.h"

namespace {
namespace rm_write_test {

using rm_testing::dump;
using rm_testing::report;
using rm_testing::sys_errs;

// An image to write: its layout, rows of text, characteristics, items and
// the messages written with it.
struct img_spec {
  // Columns count from 1. A start of 5 with 6 columns covers 5 to 10, and a start past the
  // buffer's width is allowed.
  u16 start = 1;
  i32 rows = 1;
  i32 cols = 10;
  // Rows without a string come out blank, so {"T"} with rows 3 stands for one text row and two
  // blank ones.
  std::vector<std::string> text = {};
  // Blank lines above and below the image, lines reserved under it, and the compression mode,
  // where 0 leaves the rows alone.
  u8 before = 0, after = 0, reserve = 0, compress = 0;
  // A blank means no separator line. Any other character adds one below the messages, as wide as
  // the image.
  char sep = ' ';
  std::vector<rm_testing::chr> chrs = {};
  std::vector<rm_testing::item> items = {};
  std::vector<std::string> msgs = {};
};

// Pads each row to the image's width and joins them without line ends, so row n starts at offset
// (n - 1) * cols.
std::string rows_text(const std::vector<std::string> &rows, i32 cols) {
  std::string t;
  for (const std::string &r : rows) t += rm_testing::pad(r, static_cast<size_t>(cols));
  return t;
}

// Compiles and executes the image: its number.
u16 prepare(rpt_blk *r, const img_spec &s) {
  img_blk *img = rm_testing::compile(r, s.rows, s.cols, rows_text(s.text, s.cols), s.items, s.chrs);
  EXPECT_NE(img, nullptr);
  // The layout fields are set on the compiled block before it is executed, since the compile
  // helper is given sizes, text, items and characteristics but none of these.
  img->start_col = s.start;
  img->before = s.before;
  img->after = s.after;
  img->reserve = s.reserve;
  img->compress = s.compress;
  img->separator = static_cast<u8>(s.sep);
  EXPECT_EQ(rm_exec_img(r, img->num), 1);
  return img->num;
}

// Writes the image (with its messages) into buffer 0 or the window.
void write(rpt_blk *r, const img_spec &s, rpt_wnd *w = nullptr) {
  // Each call compiles an image of its own, so writing the same spec twice goes through two image
  // numbers.
  const u16 num = prepare(r, s);
  arb *msgs = s.msgs.empty() ? nullptr : rm_testing::messages(s.msgs);
  // The 0 is the buffer number. With a window, the window decides the place within that buffer.
  EXPECT_EQ(rm_write_img(r, num, msgs, 0, w), 1);
  if (msgs != nullptr) {
    EXPECT_EQ(rm_testing::messages_left(msgs), 0u) << "each message is written once";
    FM_CLOSE(msgs, kAoCloseDel);
  }
}

// 45 characters: cut at a width of 20 they make lines of 20, 20 and 5.
const std::string k45 =
    "0123456789012345678901234567890123456789"
    "01234";

TEST(RmWrite, ImagesLandBelowTheContentOfTheirColumns) {
  static const struct {
    const char *name;
    u16 width;
    std::vector<img_spec> writes;
    const char *dump;
  } cases[] = {
      {"second over the first's columns, third beside",
       20,
       {{.text = {"AAAA"}, .after = 1, .sep = '-', .msgs = {"MSG"}},
        {.start = 5, .cols = 6, .text = {"BBBBBB"}},
        {.start = 15, .cols = 5, .text = {"CCCCC"}}},
       "lines 5 next window 1\n"
       "1 1 0 |AAAA          CCCCC |\n"
       "2 0 0 |MSG                 |\n"
       "3 0 0 |----------          |\n"
       "5 1 0 |    BBBBBB          |\n"
       "depth 1-4:4 5-10:5 11-14:0 15-19:1 20-20:0\n"},
      {"lines before an image without rows",
       20,
       {{.rows = 0, .before = 2}},
       "lines 2 next window 1\n"
       "1 1 0 |                    |\n"
       "2 0 0 |                    |\n"
       "depth 1-10:2 11-20:0\n"},
      {"lines before above the rows",
       12,
       {{.text = {"ROW"}, .before = 1}},
       "lines 2 next window 1\n"
       "1 1 0 |            |\n"
       "2 0 0 |ROW         |\n"
       "depth 1-10:2 11-12:0\n"},
      {"a message longer than the image is cut to its width",
       30,
       {{.rows = 0, .cols = 20, .msgs = {k45}}},
       "lines 3 next window 1\n"
       "1 1 0 |01234567890123456789          |\n"
       "2 0 0 |01234567890123456789          |\n"
       "3 0 0 |01234                         |\n"
       "depth 1-20:3 21-30:0\n"},
      {"a message of the image's width and a blank one",
       30,
       {{.rows = 0, .cols = 20, .msgs = {"abcdefghijklmnopqrst", ""}}},
       "lines 1 next window 1\n"
       "1 1 0 |abcdefghijklmnopqrst          |\n"
       "depth 1-20:1 21-30:0\n"},
      {"messages under an image without columns take the buffer's width",
       20,
       {{.rows = 0, .cols = 0, .msgs = {"abcdefghijklmnopqrstuvwxy"}}},
       "lines 2 next window 1\n"
       "1 1 0 |abcdefghijklmnopqrst|\n"
       "2 0 0 |uvwxy               |\n"
       "depth 1-20:0\n"},
      {"an image starting past the width still writes its lines",
       20,
       {{.start = 25, .cols = 5, .text = {"XXXXX"}, .sep = '=', .msgs = {"M"}}},
       "lines 3 next window 1\n"
       "1 1 0 |                    |\n"
       "2 0 0 |                    |\n"
       "3 0 0 |                    |\n"
       "depth 1-20:0\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh report for each case, so that all column depths start at 0.
    report rep(c.width);
    // The order of the writes matters, as each image is placed by the depths the earlier ones
    // left.
    for (const img_spec &s : c.writes) write(rep.r, s);
    EXPECT_EQ(dump(rep.buf(0)), c.dump);
    // An image wholly past the width must log nothing, although none of its text shows.
    EXPECT_EQ(sys_errs(), "");
  }
}

// Mode 2 drops trailing blank rows, mode 1 moves the blank rows below the text, and mode 3 removes
// them wherever they stand. A characteristic can make a blank row count: with row 3 underlined,
// blank row 2 is no longer trailing and all three stay. The 0x8000 row holds its place between T1
// and T2 while the plain blank row 4 goes.
TEST(RmWrite, CompressionDropsAndGathersBlankRows) {
  static const struct {
    const char *name;
    img_spec img;
    const char *dump;
  } cases[] = {
      {"mode 2 drops trailing blank rows",
       {.rows = 3, .text = {"T"}, .compress = 2},
       "lines 1 next window 1\n1 1 0 |T         |\ndepth 1-10:1\n"},
      {"mode 2 keeps an underlined last row",
       {.rows = 3, .text = {"T"}, .compress = 2, .chrs = {{3, 1, 1, 10, 0x100, 0}}},
       "lines 3 next window 1\n1 1 0 |T         |\n2 0 0 |          |\n3 0 1 |          |\nrun 3 1+10 100 0\n"
       "depth 1-10:3\n"},
      {"mode 1 gathers the text rows, the blank one after",
       {.rows = 3, .text = {"T1", "", "T2"}, .compress = 1},
       "lines 3 next window 1\n1 1 0 |T1        |\n2 0 0 |T2        |\n3 0 0 |          |\ndepth 1-10:3\n"},
      {"mode 3 keeps only the text rows",
       {.rows = 3, .text = {"T1", "", "T2"}, .compress = 3},
       "lines 2 next window 1\n1 1 0 |T1        |\n2 0 0 |T2        |\ndepth 1-10:2\n"},
      {"mode 3 never removes a 0x8000 row",
       {.rows = 4, .text = {"T1", "", "T2", ""}, .compress = 3, .chrs = {{2, 1, 1, 2, 0x8000, 0}}},
       "lines 3 next window 1\n1 1 0 |T1        |\n2 0 1 |          |\n3 0 0 |T2        |\nrun 2 1+2 8000 0\n"
       "depth 1-10:3\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    report rep(10);
    write(rep.r, c.img);
    EXPECT_EQ(dump(rep.buf(0)), c.dump);
  }
}

// An item's last value is the number of blanks to leave before it, and -1 turns floating off. With
// X in column 14 and ABC in 20, a gap of 1 moves ABC to 16.
TEST(RmWrite, FloatingItemsCloseTheGapBeforeThem) {
  static const struct {
    const char *name;
    std::string text;
    std::vector<rm_testing::item> items;
    const char *line;
    // First column and length of the bold run after the move.
    const char *run;
  } cases[] = {
      {"gap 1 keeps one blank column",
       "             X     ABC",
       {{1, 20, 1, 3, nullptr, 1}},
       "             X ABC",
       "16+3"},
      {"gap -1 stays", "             X     ABC", {{1, 20, 1, 3, nullptr, -1}}, "             X     ABC", "20+3"},
      {"the right-hand item floats into what the left one freed",
       "   X     AB",
       {{1, 10, 1, 2, nullptr, 0}, {1, 12, 1, 2, nullptr, 0}},
       "   XABCD",
       "5+4"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    report rep(30);
    std::string text = c.text;
    // The second item's text belongs in columns 12-13, right behind AB in 10-11. With X in column
    // 4 and gaps of 0, AB moves to 5-6 and CD follows to 7-8.
    if (c.items.size() == 2) text += "CD";
    // The items' columns are bold, so their cells must move with them.
    std::vector<rm_testing::chr> bold;
    for (const auto &i : c.items) bold.push_back({1, i.col, 1, i.cols, 0x40, 0});
    write(rep.r, {.cols = 30, .text = {text}, .chrs = bold, .items = c.items});
    const std::string d = dump(rep.buf(0));
    EXPECT_NE(d.find("|" + rm_testing::pad(c.line, 30) + "|"), std::string::npos) << d;
    // The two moved items now touch, so their bold cells are expected as the single run 5+4.
    EXPECT_NE(d.find(std::string("run 1 ") + c.run + " 40 0"), std::string::npos) << d;
  }
}

TEST(RmWrite, MessageLinesAreCountedAtTheWidth) {
  report rep(30);
  arb *msgs = rm_testing::messages({"abcde", std::string(30, 'x'), "12345678"});
  // Counting reads on from the list's position.
  msgs->options = kAoFirst;
  ASSERT_EQ(fm_start(msgs), 1);
  // At width 20 the lengths 5, 30 and 8 need 1, 2 and 1 lines.
  EXPECT_EQ(msg_line_cnt(msgs, 20), 4u);
  rpt_msg key{};
  std::vector<u16> lens;
  // Counting must leave the records as they were: the 30-character message is still one record and
  // has not been split at the width.
  for (u8 *p = velt::rmf::first(msgs, &key, sizeof key); p != nullptr; p = velt::rmf::next(msgs))
    lens.push_back(reinterpret_cast<rpt_msg *>(p)->len);
  EXPECT_EQ(lens, (std::vector<u16>{5, 30, 8}));
  // Without a width every message is one line.
  msgs->options = kAoFirst;
  ASSERT_EQ(fm_start(msgs), 1);
  EXPECT_EQ(msg_line_cnt(msgs, 0), 3u);
  FM_CLOSE(msgs, kAoCloseDel);
}

// Preparing the first image executes it with 10 characters of text. The second has 20, and looking
// it up by number must give all of them, not a text cut to the smaller size.
TEST(RmWrite, AnImageCompiledAfterASmallerOneWasReadKeepsItsText) {
  report rep(20);
  prepare(rep.r, {.text = {"ONE"}});
  img_blk *two = rm_testing::compile(rep.r, 2, 10, "TWO       TWO       ");
  ASSERT_NE(two, nullptr);
  // The length is given explicitly, so the comparison covers both rows whatever follows the text.
  EXPECT_EQ(std::string(velt::rm_find_img(rep.r, two->num)->text, 20), "TWO       TWO       ");
}

TEST(RmWrite, ACharacteristicChangeLastsOneWrite) {
  report rep(10);
  const u16 num = prepare(rep.r, {.text = {"TEXT"}});
  // The image's number comes first. The rest marks the four cells of TEXT, which the dump shows as
  // run 1 1+4.
  const u32 area[5] = {num, 1, 1, 1, 4};
  ASSERT_EQ(rm_upd_chr(rep.r, area, 0x40, 0x40), 1);
  ASSERT_EQ(rm_write_img(rep.r, num, nullptr, 0, nullptr), 1);
  // The same image again, without a new change: its line must carry no run, which shows that the
  // first write used the change up.
  ASSERT_EQ(rm_write_img(rep.r, num, nullptr, 0, nullptr), 1);
  EXPECT_EQ(dump(rep.buf(0)),
            "lines 2 next window 1\n1 1 1 |TEXT      |\n2 1 0 |TEXT      |\nrun 1 1+4 40 0\ndepth 1-10:2\n");
}

// The same image is written straight into buffer 0, or into buffer 1 after rm_start. Just the
// second way do the two reserve lines reach the output, as two more line ends after TEXT.
TEST(RmWrite, ReserveLinesPrintOnlyOnceMergedIntoALowerBuffer) {
  for (const bool merged : {false, true}) {
    SCOPED_TRACE(merged ? "merged" : "direct");
    report rep(10);
    rpt_blk *r = rep.r;
    r->no_page = 0;
    if (merged) {
      ASSERT_EQ(rm_start(r), 1);
    }
    const u16 num = prepare(r, {.text = {"TEXT"}, .reserve = 2});
    ASSERT_EQ(rm_write_img(r, num, nullptr, merged ? 1 : 0, nullptr), 1);
    // Both ways print buffer 0, so the image written to buffer 1 must have been merged down for
    // its text to appear.
    ASSERT_EQ(rm_print(r, 0, 0), 1);
    EXPECT_EQ(rm_testing::print_bytes(r), merged ? "\nTEXT\n\n" : "\nTEXT");
  }
}

// ---- Windows ----

// Attaches a window to buffer 0 and hands back the caller's copy.
rpt_wnd attached(rpt_blk *r, u8 scroll, i32 rows, i32 cols, i32 cell_rows, i32 cell_cols) {
  rpt_wnd w = rm_testing::window(scroll, rows, cols, cell_rows, cell_cols);
  rpt_wnd *stored = rm_attach(r, 0, &w);
  EXPECT_NE(stored, nullptr);
  // The writes update the copy, so a test must pass the same one to each of them. If attaching
  // failed, the unattached window goes back and the test can run on to its other checks.
  return stored != nullptr ? *stored : w;
}

TEST(RmWrite, WindowsPlaceImagesInTheirCells) {
  static const struct {
    const char *name;
    u8 scroll;
    i32 rows, cols, cell_rows, cell_cols;
    std::vector<img_spec> writes;
    const char *dump;
  } cases[] = {
      {"across: beside the first cell, then below the first cell's columns",
       kWndAcross,
       10,
       20,
       2,
       10,
       {{.text = {"ONE"}}, {.rows = 2, .text = {"TWO", "TWO"}}, {.text = {"THREE"}}},
       "lines 2 next window 2\n"
       "1 1 0 |ONE       TWO       |\n"
       "2 0 0 |THREE     TWO       |\n"
       "depth 1-20:2\n"},
      {"down: stacked until the separator would pass the rows, then the next cell column",
       kWndDown,
       5,
       20,
       1,
       10,
       {{.text = {"A"}, .sep = '-'}, {.text = {"B"}, .sep = '-'}, {.text = {"C"}, .sep = '-'}},
       "lines 4 next window 2\n"
       "1 1 0 |A         C         |\n"
       "2 0 0 |--------------------|\n"
       "3 1 0 |B                   |\n"
       "4 0 0 |----------          |\n"
       "depth 1-10:4 11-20:2\n"},
      {"down: lines after counted",
       kWndDown,
       4,
       20,
       1,
       10,
       {{.text = {"A"}, .after = 1}, {.text = {"B"}, .after = 2}},
       "lines 3 next window 2\n"
       "1 1 0 |A         B         |\n"
       "depth 1-10:2 11-20:3\n"},
      {"down: messages counted",
       kWndDown,
       3,
       20,
       1,
       10,
       {{.text = {"A"}, .msgs = {"M1"}}, {.text = {"B"}, .msgs = {"M2"}}},
       "lines 2 next window 2\n"
       "1 1 0 |A         B         |\n"
       "2 0 0 |M1        M2        |\n"
       "depth 1-20:2\n"},
      {"cells used up at the window's height: not written",
       kWndAcross,
       1,
       20,
       1,
       10,
       {{.text = {"A"}}, {.text = {"B"}}, {.text = {"C"}}},
       "lines 1 next window 2\n"
       "1 1 0 |A         B         |\n"
       "depth 1-20:1\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    report rep(20);
    rpt_wnd w = attached(rep.r, c.scroll, c.rows, c.cols, c.cell_rows, c.cell_cols);
    // One window for all writes of the case, as it carries the position from image to image. A
    // write that finds no cell left still returns 1, which the helper checks.
    for (const img_spec &s : c.writes) write(rep.r, s, &w);
    EXPECT_EQ(dump(rep.buf(0)), c.dump);
    EXPECT_EQ(sys_errs(), "");
  }
}

// A matrix window holds its images back until its cells are full. One row of 20 columns with cells
// of 10 makes two cells, so the second write brings both images into the buffer.
TEST(RmWrite, AFullMatrixWindowIsFlushedIntoItsBuffer) {
  report rep(20);
  rpt_wnd w = attached(rep.r, kWndMatrix, 1, 20, 1, 10);
  write(rep.r, {.text = {"LEFT"}}, &w);
  // The buffer has no lines yet, and the next window number is already 2 from the attaching.
  EXPECT_EQ(dump(rep.buf(0)), "lines 0 next window 2\ndepth 1-20:0\n");
  EXPECT_EQ(w.count, 1);
  write(rep.r, {.text = {"RIGHT"}}, &w);
  EXPECT_EQ(dump(rep.buf(0)), "lines 1 next window 2\n1 1 0 |LEFT      RIGHT     |\ndepth 1-20:1\n");
  // The flush empties the window's count, so its cells can be filled again.
  EXPECT_EQ(w.count, 0);
  EXPECT_EQ(sys_errs(), "");
}

}  // namespace rm_write_test
}  // namespace
