// Printing report buffers, checked through the print file's bytes and
// PM's reader: advances, page fit, positions, the page loop of an output
// process, and what one print line cannot carry alone.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "query/pm.h"
#include "query/rm.h"
#include "query/testing/pm_testing.h"
#include "query/testing/rm_testing.h"

namespace {
namespace rm_print_test {

using rm_testing::print_bytes;
using rm_testing::put_line;
using rm_testing::put_run;
using rm_testing::report;
using rm_testing::sys_errs;

struct text_line {
  u32 n;
  std::string text;
  u8 group = 0;
};

// in_use may lie past the last line given: rm_print closes with line feeds for the difference, so
// lines up to 5 with 6 in use end in one more feed.
void fill(rpt_buf *b, const std::vector<text_line> &lines, u32 in_use) {
  for (const text_line &l : lines) put_line(b, l.n, l.text, l.group);
  b->lines = in_use;
}

// A new sheet as the output process opens it: the eject printed on the page
// chain, the page open, its lines left.
void new_page(rpt_blk *r, i32 left) {
  // The eject goes through rm_print, which also prints and resets the chain that is current; with
  // the page chain put in its place the body's waiting lines stay untouched.
  rpt_buf *cur = r->cur.get();
  r->cur = r->page;
  EXPECT_EQ(rm_print(r, 1, -1), 1);
  r->cur = cur;
  r->no_page = 0;
  r->lines_left = left;
}

// The print file's records as PM's reader gives them: "FF" or "advance
// text", each ended by "|". Ends the writing of the file.
std::string records(rpt_blk *r) {
  prt_blk *p = r->prt.get();
  if (!pm_open(p)) return "not opened";
  pm_testing::reading rd;
  std::string out;
  while (pm_rdnxt(p, &rd.l))
    out += rd.l.control == kPrtEject ? std::string("FF|") : std::to_string(rd.l.advance) + " " + rd.str() + "|";
  return out;
}

TEST(RmPrint, LinesGoOutWithTheirAdvances) {
  // Without a page length lines_left counts up: the first case adds 1, 1 and 3 for its lines and 1
  // for the sixth line, giving 6. With one it counts down: "A" leaves 2 of 3, and the final
  // advance of 5 is cut to those 2. The page chain is not checked for fit, so four lines take 1
  // down to -3.
  static const struct {
    const char *name;
    u16 page_len;
    i32 left;
    bool page_chain;
    std::vector<text_line> lines;
    u32 in_use;
    const char *bytes;
    i32 left_after;
  } cases[] = {
      {"gaps and a final advance", 0, 0, false, {{1, "L1"}, {2, "L2"}, {5, "L5"}}, 6, "\nL1\nL2\n\n\nL5\n", 6},
      {"the final advance stops at the page end", 60, 3, false, {{1, "A", 1}}, 6, "\nA\n\n", 0},
      {"the page chain never refuses a group",
       60,
       1,
       true,
       {{1, "H1", 1}, {2, "H2"}, {3, "H3"}, {4, "H4"}},
       4,
       "\nH1\nH2\nH3\nH4",
       -3},
      {"without a page length no group is refused",
       0,
       1,
       false,
       {{1, "G1", 1}, {2, "G2"}, {3, "G3"}, {4, "G4"}},
       4,
       "\nG1\nG2\nG3\nG4",
       5},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    report rep(10);
    rpt_blk *r = rep.r;
    r->page_len = c.page_len;
    r->no_page = 0;
    r->lines_left = c.left;
    if (c.page_chain) r->cur = r->page;
    fill(r->cur.get(), c.lines, c.in_use);
    ASSERT_EQ(rm_print(r, 0, 0), 1);
    EXPECT_EQ(print_bytes(r), c.bytes);
    EXPECT_EQ(r->lines_left, c.left_after);
    EXPECT_EQ(rm_testing::dump(r->cur.get()), "lines 0 next window 1\ndepth 1-10:0\n");
  }
  EXPECT_EQ(sys_errs(), "");
}

TEST(RmPrint, ReadBackLikeTheGoldenTwoPages) {
  report rep(10);
  rpt_blk *r = rep.r;
  r->page_len = 60;
  for (int page = 0; page < 2; ++page) {
    new_page(r, 57);
    fill(r->body.get(), {{1, "line 1", 1}, {3, "line 3", 1}}, 3);
    ASSERT_EQ(rm_print(r, 0, 0), 1);
  }
  EXPECT_EQ(print_bytes(r), pm_testing::golden("two_pages.hex"));
  EXPECT_EQ(records(r), "1 line 1|2 line 3|FF|1 line 1|2 line 3|");
}

TEST(RmPrint, AGroupThatDoesNotFitWaitsForTheNextPage) {
  report rep(10);
  rpt_blk *r = rep.r;
  r->page_len = 60;
  new_page(r, 4);
  fill(r->body.get(), {{1, "A", 1}, {3, "G1", 1}, {4, "G2"}, {5, "G3"}, {6, "G4"}}, 6);
  ASSERT_EQ(rm_print(r, 0, 0), 0);
  EXPECT_EQ(r->status, kRmNoFit);
  EXPECT_EQ(print_bytes(r), "\nA");
  new_page(r, 57);
  ASSERT_EQ(rm_print(r, 0, 0), 1);
  EXPECT_EQ(print_bytes(r), "\nA\f\n\nG1\nG2\nG3\nG4");
  EXPECT_EQ(r->lines_left, 52);
}

// While no_page is set rm_print refuses a buffer with a stored line in use, and does so before
// writing any of its lines: the body line is still there for a second try.
TEST(RmPrint, ContentWaitsForAnOpenPage) {
  report rep(10);
  rpt_blk *r = rep.r;
  ASSERT_EQ(r->no_page, 1);
  ASSERT_EQ(rm_print(r, 0, 0), 1) << "an empty buffer prints";
  fill(r->body.get(), {{1, "BODY", 1}}, 1);
  ASSERT_EQ(rm_print(r, 0, 0), 0);
  EXPECT_EQ(r->status, kRmNoPage);
  EXPECT_EQ(print_bytes(r), "");
  EXPECT_EQ(r->body->lines, 1u);
}

TEST(RmPrint, PositionsSkipDownOnly) {
  static const struct {
    u32 at;
    i32 pos;
    const char *after;
  } cases[] = {{4, 10, "\n\n\n\n\n\n"}, {10, 4, ""}, {3, 0, ""}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.pos);
    report rep(10);
    rpt_blk *r = rep.r;
    r->no_page = 0;
    fill(r->body.get(), {{c.at, "X"}}, c.at);
    ASSERT_EQ(rm_print(r, 0, 0), 1);
    const std::string before = print_bytes(r);
    ASSERT_EQ(rm_print(r, 0, c.pos), 1);
    EXPECT_EQ(print_bytes(r), before + c.after);
  }
  report rep(10);
  EXPECT_EQ(rm_print(rep.r, 0, -2), 0);
  EXPECT_NE(sys_errs().find("prt_buf - invalid line position"), std::string::npos) << sys_errs();
}

// The page loop of an output process: a full page is ended (footing moved
// down to, printed on the page chain) and a due heading opens the next.
struct page_loop {
  rpt_blk *r;
  u16 foot = 1;
  int pages = 0;
  void on_page_chain(void (*fn)(page_loop &)) {
    rpt_buf *cur = r->cur.get();
    r->cur = r->page;
    fn(*this);
    r->cur = cur;
  }
  // Calls rm_print until the body is printed: false when that takes more
  // than calls.
  bool print(int calls) {
    // A full sheet costs two calls, one refused for want of a page and one that prints until the
    // room runs out; the limit ends a loop that makes no progress.
    for (int i = 0; i < calls; ++i) {
      if (rm_print(r, 0, 0)) return true;
      if (r->status == kRmNoFit && !r->no_page) {
        on_page_chain([](page_loop &p) {
          EXPECT_EQ(rm_print(p.r, 0, p.r->page_len - p.foot), 1);
          put_line(p.r->page.get(), 1, "FOOT", 1);
          EXPECT_EQ(rm_print(p.r, 1, 0), 1);
        });
        r->no_page = 1;
      } else if (r->status == kRmNoPage) {
        on_page_chain([](page_loop &p) {
          EXPECT_EQ(rm_print(p.r, 1, -1), 1);
          put_line(p.r->page.get(), 1, "HEAD", 1);
          p.r->no_page = 0;
          // Set before HEAD prints, so that its line is taken off too: 8 - 1 - 1 leaves 6 lines
          // for the body.
          p.r->lines_left = p.r->page_len - p.foot;
          EXPECT_EQ(rm_print(p.r, 1, 0), 1);
        });
        ++pages;
      } else {
        ADD_FAILURE() << "status " << r->status;
        return false;
      }
    }
    return false;
  }
};

// The 20 lines go out as 6, 6, 6 and 2, hence four pages. Where the room runs out rm_print marks
// the next line as a group start, and the rest is again a group too tall for its fresh page.
TEST(RmPrint, AGroupTallerThanAPageSpansPages) {
  report rep(10);
  rpt_blk *r = rep.r;
  r->page_len = 8;
  std::vector<text_line> lines;
  for (u32 i = 1; i <= 20; ++i) lines.push_back({i, "B" + std::to_string(i), i == 1 ? u8{1} : u8{0}});
  fill(r->body.get(), lines, 20);
  page_loop loop{r};
  ASSERT_TRUE(loop.print(40)) << "the group never printed";
  EXPECT_EQ(loop.pages, 4);
  // Every page carries body lines; the group's lines come once, in order.
  const std::string bytes = print_bytes(r);
  size_t from = 0;
  for (int page = 0; page < loop.pages; ++page) {
    const size_t to = std::min(bytes.find('\f', from), bytes.size());
    EXPECT_NE(bytes.substr(from, to - from).find("\nB"), std::string::npos) << "page " << page + 1;
    from = to + 1;
  }
  std::string body;
  for (const std::string &l : pm_testing::lines_of(bytes))
    if (!l.empty() && l[0] == 'B') body += l + " ";
  std::string want;
  for (const text_line &l : lines) want += l.text + " ";
  EXPECT_EQ(body, want);
  EXPECT_EQ(sys_errs(), "");
}

TEST(RmPrint, LongGapsSkipsAndManyRunsReachThePrintFile) {
  // A gap of 300 lines without paging.
  {
    report rep(10);
    rep.r->no_page = 0;
    fill(rep.r->body.get(), {{1, "A"}, {301, "B"}}, 301);
    ASSERT_EQ(rm_print(rep.r, 0, 0), 1);
    // The advance of 300 is split into 255 feeds written ahead and 45 carried by B itself; the
    // reader hands both back as one record, so the second read is already B.
    EXPECT_EQ(print_bytes(rep.r), "\nA" + std::string(300, '\n') + "B");
    prt_blk *p = rep.r->prt.get();
    ASSERT_EQ(pm_open(p), 1);
    pm_testing::reading rd;
    ASSERT_EQ(pm_rdnxt(p, &rd.l), 1);
    ASSERT_EQ(pm_rdnxt(p, &rd.l), 1);
    EXPECT_EQ(rd.str(), "B");
    EXPECT_EQ(p->line, 301);
  }
  // A skip to line 300.
  {
    report rep(10);
    rep.r->no_page = 0;
    fill(rep.r->body.get(), {{1, "X"}}, 1);
    ASSERT_EQ(rm_print(rep.r, 0, 300), 1);
    EXPECT_EQ(print_bytes(rep.r), std::string(301, '\n') + "X");
  }
  // 300 characteristics on one line of 255 columns.
  {
    report rep(255);
    rep.r->no_page = 0;
    rpt_buf *b = rep.r->body.get();
    fill(b, {{1, std::string(255, 'x')}}, 1);
    // The line gets 255 + 45 = 300 characteristics, more than a byte can count. Columns 1 to 45
    // hold two each, which are combined, so there is at most one run a column and the reader finds
    // both bits there.
    for (u16 col = 1; col <= 255; ++col) put_run(b, 1, col, 1, kPrtBold);
    for (u16 col = 1; col <= 45; ++col) put_run(b, 1, col, 1, kPrtUnderline);
    ASSERT_EQ(rm_print(rep.r, 0, 0), 1);
    prt_blk *p = rep.r->prt.get();
    ASSERT_EQ(pm_open(p), 1);
    pm_testing::reading rd;
    ASSERT_EQ(pm_rdnxt(p, &rd.l), 1);
    EXPECT_EQ(rd.str(), std::string(255, 'x'));
    std::vector<u32> want(255, kPrtBold);
    for (int i = 0; i < 45; ++i) want[i] |= kPrtUnderline;
    EXPECT_EQ(rd.attr(), want);
  }
  EXPECT_EQ(sys_errs(), "");
}

}  // namespace rm_print_test
}  // namespace
