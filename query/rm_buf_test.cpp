// Reports and their buffers: a new report, merging and emptying against a
// model of grids, runs and depths, the chain's levels, windows and the
// matrix window's cells.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "core/com.h"
#include "query/rm.h"
#include "query/testing/rm_testing.h"

namespace {
namespace rm_buf_test {

using rm_testing::dump;
using rm_testing::put_cell;
using rm_testing::put_line;
using rm_testing::put_run;
using rm_testing::report;
using rm_testing::sys_errs;
using rm_testing::window;

// The report file's record of the report, or null.
const u8 *rf_record(const rpt_blk *r, const std::string &name, u16 seq) {
  // Name and seq are the whole key of the report file; the name has to be padded to its 30 bytes
  // to match.
  rpt_blk key{};
  std::memcpy(key.name, rm_testing::pad(name, 30).data(), 30);
  key.seq = seq;
  (void)r;
  return velt::rmf::get(com->rpt_arb.get(), &key, sizeof key);
}

// Two reports of the same name must get consecutive seq values and separate records, and ending
// one must leave the other's record in place. Both chains begin as a ring of one empty buffer with
// id 0.
TEST(RmReport, NewReportHasEmptyChainsAndItsRecord) {
  report a(10, "SALES"), b(10, "SALES");
  ASSERT_NE(a.r, nullptr);
  ASSERT_NE(b.r, nullptr);
  EXPECT_EQ(a.r->status, kRmGood);
  EXPECT_EQ(b.r->seq, static_cast<u16>(a.r->seq + 1));
  EXPECT_NE(rf_record(a.r, "SALES", a.r->seq), nullptr);
  EXPECT_NE(rf_record(b.r, "SALES", b.r->seq), nullptr);
  for (rpt_buf *chain : {a.r->body.get(), a.r->page.get()}) {
    ASSERT_NE(chain, nullptr);
    EXPECT_EQ(chain->id, 0);
    EXPECT_EQ(chain->prev.get(), chain);
    EXPECT_EQ(chain->next.get(), chain);
    EXPECT_EQ(dump(chain), "lines 0 next window 1\ndepth 1-10:0\n");
  }
  EXPECT_NE(a.r->body.get(), a.r->page.get());
  EXPECT_EQ(a.r->cur.get(), a.r->body.get());
  EXPECT_EQ(a.r->no_page, 1);
  EXPECT_EQ(a.r->img_cnt, 0);
  // The print file is made under the report's print name.
  EXPECT_TRUE(std::filesystem::exists(a.dir + "/" + std::string(a.r->prt->name, 8)));

  // The seq is saved because rm_cleanup frees the report; clearing the pointer keeps the fixture
  // from using it again.
  const u16 seq = b.r->seq;
  rm_cleanup(b.r);
  b.r = nullptr;
  EXPECT_EQ(rf_record(nullptr, "SALES", seq), nullptr);
  EXPECT_NE(rf_record(a.r, "SALES", a.r->seq), nullptr);
  EXPECT_EQ(sys_errs(), "");
}

// No folder can be made under /proc, so the print file fails while all before it works. The report
// must then come back with status kRmNoFile, a body chain and its record, and rm_cleanup must
// still remove that record.
TEST(RmReport, PrintFileNotMadeIsStatus300580WithTheReport) {
  report ok(10);
  setenv("VELT_PRT_FI_DIR", "/proc/velt-no-such-folder/", 1);
  char path[255];
  rpt_blk *r = rm_create(rm_testing::pad("NOPRINT", 30).c_str(), "RPT     ", 10, path);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->status, kRmNoFile);
  EXPECT_NE(r->body.get(), nullptr);
  EXPECT_NE(rf_record(r, "NOPRINT", r->seq), nullptr);
  const u16 seq = r->seq;
  rm_cleanup(r);
  EXPECT_EQ(rf_record(nullptr, "NOPRINT", seq), nullptr);
}

// ---- merge_buf and rm_empty against a model ----

struct model_buf {
  u32 width = 0;
  u32 lines = 0;
  std::map<u32, std::string> text;
  std::map<u32, u8> group;
  std::multiset<std::tuple<u32, u16, u16, u32>> runs;  // line, first, len, bits
  std::vector<u32> depth;
};

// Reads a buffer into the model through its files, and on the way checks that each stored line's
// count equals the number of runs found for it. The runs are therefore read before the lines.
model_buf read_back(rpt_buf *b) {
  model_buf m;
  m.width = b->width;
  m.lines = b->lines;
  m.depth.assign(b->depth(), b->depth() + b->width);
  std::map<u32, u32> counted;
  rpt_lchr ck{};
  for (u8 *p = velt::rmf::first(b->chr_arb.get(), &ck, sizeof ck); p; p = velt::rmf::next(b->chr_arb.get())) {
    const auto *c = reinterpret_cast<const rpt_lchr *>(p);
    m.runs.insert({c->line, c->first, c->len, c->bits});
    ++counted[c->line];
  }
  rpt_line lk{};
  for (u8 *p = velt::rmf::first(b->line_arb.get(), &lk, sizeof lk); p; p = velt::rmf::next(b->line_arb.get())) {
    const auto *l = reinterpret_cast<const rpt_line *>(p);
    m.text[l->line] = std::string(l->text, b->width);
    m.group[l->line] = l->group;
    // Each line counts the runs it has.
    EXPECT_EQ(l->chr_cnt, counted[l->line]) << "line " << l->line;
  }
  return m;
}

// Where the source's column i lands in the target.
bool lands(const model_buf &s, const model_buf &t, u32 c, u32 i) { return i <= s.width && i - 1 + c <= t.width; }

// The same merge as merge_buf, written on the containers: c is the target column and f the target
// line for the source's first column and line. The source model ends up empty with its width kept,
// as merge_buf resets the real source.
void model_merge(model_buf &s, model_buf &t, u32 c, u32 f) {
  for (const auto &[sl, stext] : s.text) {
    if (sl > s.lines) continue;
    const u32 tl = sl - 1 + f;
    auto it = t.text.find(tl);
    if (it == t.text.end()) {
      std::string n(t.width, ' ');
      for (u32 i = 1; lands(s, t, c, i); ++i) n[i + c - 2] = stext[i - 1];
      t.text[tl] = n;
      t.group[tl] = s.group[sl];
    } else {
      // Within the source column's depth even blanks replace the target's text; below it the
      // target's text stays.
      for (u32 i = 1; lands(s, t, c, i); ++i)
        if (sl <= s.depth[i - 1]) it->second[i + c - 2] = stext[i - 1];
      t.group[tl] = t.group[tl] == 1 && s.group[sl] == 1;
    }
  }
  // A run is moved, dropped if it starts past the target's width, and otherwise shortened to end
  // at the width.
  for (auto [line, first, len, bits] : s.runs) {
    const u32 col = first + c - 1;
    if (line > s.lines || col > t.width) continue;
    const u32 n = col + len - 1 > t.width ? t.width - col + 1 : len;
    t.runs.insert({line + f - 1, static_cast<u16>(col), static_cast<u16>(n), bits});
  }
  if (s.lines != 0) {
    // Each landing column with content takes the block's last line, whatever its own depth in the
    // source was.
    const u32 last = s.lines - 1 + f;
    for (u32 i = 1; lands(s, t, c, i); ++i)
      if (s.depth[i - 1] != 0) t.depth[i + c - 2] = std::max(t.depth[i + c - 2], last);
    t.lines = std::max(t.lines, last);
  }
  const u32 w = s.width;
  s = model_buf{};
  s.width = w;
  s.depth.assign(w, 0);
}

// Random content: lines 1..n, some missing, characters or blanks, runs.
void fill_random(rpt_buf *b, std::mt19937 &rng, u32 max_lines) {
  const u32 n = rng() % (max_lines + 1);
  for (u32 l = 1; l <= n; ++l) {
    if (rng() % 4 == 0) continue;
    std::string t(b->width, ' ');
    for (char &ch : t)
      if (rng() % 3 != 0) ch = static_cast<char>('a' + rng() % 26);
    put_line(b, l, t, static_cast<u8>(rng() % 2));
    for (u32 k = rng() % 3; k > 0; --k) {
      const u16 first = static_cast<u16>(1 + rng() % b->width);
      put_run(b, l, first, static_cast<u16>(1 + rng() % b->width), 0x40u << (rng() % 3));
    }
  }
}

void expect_same(const model_buf &m, const model_buf &got, const std::string &what) {
  EXPECT_EQ(got.lines, m.lines) << what;
  EXPECT_EQ(got.text, m.text) << what;
  EXPECT_EQ(got.group, m.group) << what;
  EXPECT_EQ(got.runs, m.runs) << what;
  EXPECT_EQ(got.depth, m.depth) << what;
}

// Merges random sources at random places and compares both buffers with the model afterwards. The
// fixed seed repeats the same rounds on each run, and the round, column and line in the message
// identify a failing one.
TEST(RmMerge, RandomBuffersAndStartColumnsAgreeWithTheModel) {
  std::mt19937 rng(104);
  for (int round = 0; round < 60; ++round) {
    const u16 tw = static_cast<u16>(1 + rng() % 12);
    report rep(tw);
    rpt_blk *r = rep.r;
    rpt_buf *t = r->body.get();
    // The source is at most as wide as the report, since rm_new_buf sizes the depths by the
    // report's width.
    rpt_buf *s = velt::rm_new_buf(r, static_cast<u16>(1 + rng() % tw));
    fill_random(t, rng, 8);
    fill_random(s, rng, 6);
    // Start columns up to three past the target's width.
    const u32 c = 1 + rng() % (tw + 3u), f = 1 + rng() % 10;
    // Both models are read before the merge, because merge_buf changes the target and empties the
    // source.
    model_buf ms = read_back(s), mt = read_back(t);
    model_merge(ms, mt, c, f);
    const std::string what = "round " + std::to_string(round) + " c " + std::to_string(c) + " f " + std::to_string(f);
    ASSERT_EQ(merge_buf(s, t, c, f, t->work.get(), 0), 1) << what;
    expect_same(mt, read_back(t), what);
    expect_same(ms, read_back(s), what + " (source)");
    // No depth may lie below the buffer's last line.
    for (u32 d : read_back(t).depth) EXPECT_LE(d, t->lines) << what;
    // The source is in neither chain, so rm_cleanup would not reach it and the test has to close
    // its files.
    rm_destroy_buf(s);
  }
}

TEST(RmMerge, RandomLevelsEmptyBelowTheContentTheyCover) {
  std::mt19937 rng(1040);
  for (int round = 0; round < 40; ++round) {
    report rep(static_cast<u16>(1 + rng() % 12));
    rpt_blk *r = rep.r;
    ASSERT_EQ(rm_start(r), 1);
    rpt_buf *b0 = rep.buf(0), *b1 = rep.buf(1);
    fill_random(b0, rng, 8);
    fill_random(b1, rng, 6);
    model_buf m0 = read_back(b0), m1 = read_back(b1);
    u32 offset = 0;
    if (m1.lines != 0)
      for (u32 i = 0; i < m1.width; ++i)
        if (m1.depth[i] != 0) offset = std::max(offset, m0.depth[i]);
    model_merge(m1, m0, 1, offset + 1);
    // Emptying down to level 0 with detach and without flush: buffer 0 must be alone in its ring
    // afterwards, and buffer 1 cleared, although the pointer to it still works.
    ASSERT_EQ(rm_empty(r, 0, 0, 1), 1);
    const std::string what = "round " + std::to_string(round);
    expect_same(m0, read_back(b0), what);
    EXPECT_EQ(b0->next.get(), b0) << what;
    EXPECT_EQ(dump(b1), "lines 0 next window 1\ndepth " + rm_testing::depths(b1) + "\n") << what;
  }
}

// Fixed cases with the whole expected buffer written out. Those marked empty go through rm_empty,
// which finds the line itself, so their c and f are not used; the others call merge_buf at (c, f).
TEST(RmMerge, TheCasesOfFloatingOverwritingAndCutting) {
  struct merge_case {
    const char *what;
    std::vector<std::string> target, source;  // lines from 1
    std::vector<std::tuple<u32, u16, u16>> source_runs;
    bool empty;  // through rm_empty; else merge_buf at (c, f)
    u32 c, f;
    std::string want;
  };
  // In the run case, merging at column 4 moves the run at 9 to 12, past width 10, so it is
  // dropped; the one at 4 moves to 7 and shrinks from 9 to 4; the one at 2 moves to 5 whole. In
  // the last case column 14 lets nothing land, yet the two source lines still raise the target's
  // last line to 2 and leave a blank second line.
  const merge_case cases[] = {
      {"columns 1-5 deep 3 over a target deep 7 in 1-5 and empty in 6-10 land on line 8",
       {"TTTTT", "TTTTT", "TTTTT", "TTTTT", "TTTTT", "TTTTT", "TTTTT"},
       {"SSSSS", "SSSSS", "SSSSS"},
       {},
       true,
       1,
       1,
       "lines 10 next window 1\n"
       "1 0 0 |TTTTT     |\n2 0 0 |TTTTT     |\n3 0 0 |TTTTT     |\n4 0 0 |TTTTT     |\n"
       "5 0 0 |TTTTT     |\n6 0 0 |TTTTT     |\n7 0 0 |TTTTT     |\n"
       "8 0 0 |SSSSS     |\n9 0 0 |SSSSS     |\n10 0 0 |SSSSS     |\n"
       "depth 1-5:10 6-10:0\n"},
      {"an existing line takes the source only where it has content at or below it",
       {"TTTTTTTTTT", "TTTTTTTTTT"},
       {"SSSS", "SS"},
       {},
       false,
       1,
       1,
       "lines 2 next window 1\n1 0 0 |SSSSTTTTTT|\n2 0 0 |SSTTTTTTTT|\ndepth 1-10:2\n"},
      {"a run past the width is dropped, one reaching past it cut",
       {},
       {"SSSSSSSSSS"},
       {{1, 9, 2}, {1, 4, 9}, {1, 2, 2}},
       false,
       4,
       1,
       "lines 1 next window 1\n1 0 2 |   SSSSSSS|\nrun 1 7+4 40 0\nrun 1 5+2 40 0\ndepth 1-3:0 4-10:1\n"},
      {"a start column past the width lands nothing and lowers no count",
       {"TT"},
       {"SSSSSSSSSS", "SSSSSSSSSS"},
       {{1, 1, 10}},
       false,
       14,
       1,
       "lines 2 next window 1\n1 0 0 |TT        |\n2 0 0 |          |\ndepth 1-2:1 3-10:0\n"},
  };
  for (const merge_case &k : cases) {
    report rep(10);
    rpt_blk *r = rep.r;
    rpt_buf *t = r->body.get(), *s;
    // rm_empty needs the source as level 1 of the chain, while merge_buf takes a buffer that is in
    // no chain.
    if (k.empty) {
      ASSERT_EQ(rm_start(r), 1);
      s = rep.buf(1);
    } else {
      s = velt::rm_new_buf(r, 10);
    }
    for (size_t i = 0; i < k.target.size(); ++i) put_line(t, static_cast<u32>(i + 1), k.target[i]);
    for (size_t i = 0; i < k.source.size(); ++i) put_line(s, static_cast<u32>(i + 1), k.source[i]);
    for (auto [line, first, len] : k.source_runs) put_run(s, line, first, len, 0x40);
    if (k.empty)
      ASSERT_EQ(rm_empty(r, 0, 0, 1), 1) << k.what;
    else
      ASSERT_EQ(merge_buf(s, t, k.c, k.f, t->work.get(), 0), 1) << k.what;
    EXPECT_EQ(dump(t), k.want) << k.what;
    EXPECT_EQ(sys_errs(), "") << k.what;
  }
}

// Columns count from 1. The refusal comes before anything is read or written, so the target must
// still be empty.
TEST(RmMerge, StartColumnZeroIsRefused) {
  report rep(10);
  rpt_buf *s = velt::rm_new_buf(rep.r, 10);
  put_line(s, 1, "SS");
  EXPECT_EQ(merge_buf(s, rep.r->body.get(), 0, 1, rep.r->body->work.get(), 0), 0);
  EXPECT_EQ(sys_errs(), "merge_buf() - invalid start_col\n");
  EXPECT_EQ(dump(rep.r->body.get()), "lines 0 next window 1\ndepth 1-10:0\n");
}

// ---- Levels ----

TEST(RmEmpty, DetachReusesTheSameBufferAndKeepingLeavesItWithItsWindows) {
  report rep(10);
  rpt_blk *r = rep.r;
  ASSERT_EQ(rm_start(r), 1);
  rpt_buf *b1 = rep.buf(1);
  arb *files = b1->line_arb.get();
  put_line(b1, 1, "ONE");
  // Not a matrix window, so it has no cells to flush and rm_empty without detach must leave it as
  // it is.
  rpt_wnd w = window(kWndAcross, 4, 10, 2, 5);
  ASSERT_NE(rm_attach(r, 1, &w), nullptr);

  // Without detach the buffer stays in the chain with its window.
  ASSERT_EQ(rm_empty(r, 0, 0, 0), 1);
  EXPECT_EQ(rep.buf(1), b1);
  EXPECT_EQ(rm_testing::windows(b1), "window 1 2 4x10 cells 2x5 count 0\n");
  EXPECT_EQ(dump(rep.buf(0)), "lines 1 next window 1\n1 0 0 |ONE       |\ndepth 1-3:1 4-10:0\n");

  // With detach it leaves the chain, cleared, and comes back as buffer 1.
  put_line(b1, 1, "TWO");
  ASSERT_EQ(rm_empty(r, 0, 0, 1), 1);
  EXPECT_EQ(rep.buf(1), nullptr);
  EXPECT_EQ(r->body->prev.get(), r->body.get());
  // No new buffer is made here: the spare link of buffer 0 still leads to the detached one, now
  // without windows and with its window numbers starting at 1 again.
  ASSERT_EQ(rm_start(r), 1);
  EXPECT_EQ(rep.buf(1), b1);
  EXPECT_EQ(b1->line_arb.get(), files);
  EXPECT_EQ(dump(b1), "lines 0 next window 1\ndepth 1-10:0\n");
  EXPECT_EQ(rm_testing::windows(b1), "");
  EXPECT_EQ(dump(rep.buf(0)), "lines 2 next window 1\n1 0 0 |ONE       |\n2 0 0 |TWO       |\ndepth 1-3:2 4-10:0\n");
}

// The last id in the chain is 1, so 2 is refused before any merge; status tells the caller why,
// and both buffers keep their content.
TEST(RmEmpty, AnIdAfterTheLastChangesNothing) {
  report rep(10);
  ASSERT_EQ(rm_start(rep.r), 1);
  put_line(rep.buf(1), 1, "ONE");
  const std::string before = dump(rep.buf(0)) + dump(rep.buf(1));
  EXPECT_EQ(rm_empty(rep.r, 2, 1, 1), 0);
  EXPECT_EQ(rep.r->status, kRmNoBuffer);
  EXPECT_EQ(dump(rep.buf(0)) + dump(rep.buf(1)), before);
}

// ---- Windows ----

TEST(RmWindow, BadSizesAndTypesAreRefusedAndNothingIsStored) {
  struct bad_case {
    u16 id;
    rpt_wnd w;
    const char *text;
  };
  const bad_case cases[] = {
      {0, window(kWndMatrix, 4, 10, 2, 5), "wnd_fill - bad window id"},
      {1, window(kWndMatrix, 0, 10, 2, 5), "wnd_fill - bad row size "},
      {1, window(kWndMatrix, 4, 0, 2, 5), "wnd_fill - bad col size "},
      {1, window(kWndMatrix, 4, 10, 0, 5), "wnd_fill - bad max row  "},
      {1, window(kWndAcross, 4, 10, 2, 0), "wnd_fill - bad max col  "},
      {1, window(4, 4, 10, 2, 5), "wnd_fill - bad scroll type"},
  };
  for (const bad_case &k : cases) {
    report rep(10);
    rpt_wnd w = k.w;
    w.id = k.id;
    // Called directly, because rm_attach would replace the id with the buffer's next number and
    // the case with id 0 could not arise.
    EXPECT_EQ(wnd_fill(rep.r, rep.r->body.get(), &w), nullptr) << k.text;
    EXPECT_EQ(sys_errs(), std::string(k.text) + "\n");
    EXPECT_EQ(rm_testing::windows(rep.r->body.get()), "") << k.text;
  }
}

// Numbers are given in the order of attaching, starting at 1. For the first window, 10 columns by
// 5 give 2 across, 6 rows by 2 give 3 down, and so 6 cells. Detaching the same window twice fails
// the second time, because its record is gone.
TEST(RmWindow, AttachNumbersWindowsAndDetachRemovesThem) {
  report rep(10);
  rpt_wnd a = window(kWndDown, 6, 10, 2, 5), b = window(kWndMatrix, 4, 10, 2, 5);
  rpt_wnd *wa = rm_attach(rep.r, 0, &a);
  ASSERT_NE(wa, nullptr);
  EXPECT_EQ(wa->id, 1);
  EXPECT_EQ(std::make_tuple(wa->across, wa->down, wa->cells), std::make_tuple(2, 3, 6));
  rpt_wnd *wb = rm_attach(rep.r, 0, &b);
  ASSERT_NE(wb, nullptr);
  EXPECT_EQ(wb->id, 2);
  EXPECT_EQ(rm_testing::windows(rep.r->body.get()),
            "window 1 3 6x10 cells 2x5 count 0\nwindow 2 1 4x10 cells 2x5 count 0 keeps\n");
  EXPECT_EQ(rm_detach(rep.r, 0, 2), 1);
  EXPECT_EQ(rm_testing::windows(rep.r->body.get()), "window 1 3 6x10 cells 2x5 count 0\n");
  EXPECT_EQ(rm_detach(rep.r, 0, 2), 0);
  EXPECT_EQ(sys_errs(), "attach - Window read failed\n");
}

TEST(RmWindow, AFullMatrixMergesItsCellsSideBySideThenBelowTheDeeper) {
  report rep(10);
  rpt_wnd m = window(kWndMatrix, 6, 10, 3, 5);
  rpt_wnd *w = rm_attach(rep.r, 0, &m);
  ASSERT_NE(w, nullptr);
  put_cell(rep.r, w, 1, {"c1"});
  put_cell(rep.r, w, 2, {"c2"});
  put_cell(rep.r, w, 3, {"c3a", "c3b"});
  put_cell(rep.r, w, 4, {"c4"});
  rpt_buf *b = rep.r->body.get();
  EXPECT_EQ(rm_flush_reg(b, w, b->work.get()), 1);
  EXPECT_EQ(dump(b),
            "lines 3 next window 2\n"
            "1 0 0 |c1   c3a  |\n"
            "2 0 0 |     c3b  |\n"
            "3 0 0 |c2   c4   |\n"
            "depth 1-2:3 3-5:0 6-7:3 8-8:2 9-10:0\n");
  EXPECT_EQ(rm_testing::windows(b), "window 1 1 6x10 cells 3x5 count 0 keeps\n");
}

TEST(RmWindow, ABlockedCellIsMergedByALaterFlushAtItsOwnColumn) {
  report rep(10);
  rpt_buf *b = rep.r->body.get();
  // Content in the second cell column down to line 2 blocks cell 3.
  put_line(b, 1, "     XXXXX");
  put_line(b, 2, "     XXXXX");
  rpt_wnd m = window(kWndMatrix, 4, 10, 2, 5);
  rpt_wnd *w = rm_attach(rep.r, 0, &m);
  ASSERT_NE(w, nullptr);
  put_cell(rep.r, w, 1, {"c1"});
  put_cell(rep.r, w, 3, {"c3"});
  put_cell(rep.r, w, 4, {"c4"});
  int calls = 0;
  u8 done = 0;
  // The limit of ten calls keeps the test from hanging if a pass should merge nothing.
  while (!done && calls < 10) {
    done = rm_flush_reg(b, w, b->work.get());
    ++calls;
    // Cells 3 and 4 are already the first two cells of the right column, so moving up leaves their
    // numbers as they are.
    if (calls == 1) {
      EXPECT_EQ(rm_testing::windows(b), "window 1 1 4x10 cells 2x5 count 2 keeps 3 4\n");
    }
  }
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(dump(b),
            "lines 4 next window 2\n"
            "1 0 0 |c1   XXXXX|\n"
            "2 0 0 |     XXXXX|\n"
            "3 0 0 |     c3   |\n"
            "4 0 0 |     c4   |\n"
            "depth 1-2:1 3-5:0 6-7:4 8-10:2\n");
  EXPECT_EQ(rm_testing::windows(b), "window 1 1 4x10 cells 2x5 count 0 keeps\n");
}

}  // namespace rm_buf_test
}  // namespace
