// Reports through a query with breaks: the range table from the query's
// sort records, each level's heading and footing frames at the group
// starts and ends the query reports, their subheadings and subtotals.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/ut.h"
#include "dict/testing/dd_query.h"
#include "process/em.h"
#include "process/pc_rec.h"
#include "process/testing/pc_procs.h"
#include "proctypes/op.h"
#include "proctypes/testing/op_kit.h"
#include "proctypes/testing/pt_kit.h"
#include "proctypes/testing/qp_kit.h"
#include "query/rm.h"
#include "runtime/pi_pcb.h"
#include "runtime/pi_types.h"
#include "types/delem.h"

namespace op_brk_testing {
namespace {

using namespace velt;

// One report frame as it starts: class, range level, and for a generated
// frame the subheading (heading) or subtotal (footing) records.
struct frame_run {
  u8 cls;
  u16 level;
  bool generated;
  std::vector<std::string> lines;
  std::string subs;  // the standard record's first- and last-subheading flags
};
std::vector<frame_run> g_frames;

void note_frame(PCB *pcb, const u8 *frm) {
  const u8 cls = frm[cfrm_rec::kType];
  if (cls != kFcRngHdg && cls != kFcRngFtg) return;
  frame_run f{cls, op_st(pcb)->rng_level, get_u32le(frm + cfrm_rec::kNum) > pcb->module->frm_cnt, {}, ""};
  if (f.generated) f.lines = cls == kFcRngHdg ? op_kit::stdhsub_lines(pcb) : op_kit::stdtsum_lines(pcb);
  if (const u8 *std = op_st(pcb)->rpt->std_rec.get())
    f.subs = {static_cast<char>(std[std_rec::kFirstSub]), static_cast<char>(std[std_rec::kLastSub])};
  g_frames.push_back(f);
}

op_kit::result run(const char *name, const char *query, u32 records) {
  g_frames.clear();
  op_kit::on_frame = note_frame;
  const op_kit::result r = op_kit::run_breaks(name, query, records);
  op_kit::on_frame = nullptr;
  return r;
}

// The amount of a subtotal record at column 30 ("30/11/ 123").
long amount_of(const std::vector<std::string> &sums) {
  for (const std::string &s : sums)
    if (s.rfind("30/11/", 0) == 0) return std::atol(s.c_str() + 6);
  return -1;
}

TEST(OpBreaks, TwoLevelsHeadAndTotalEveryGroupAndTheSubtotalsAddUpToTheTotal) {
  ASSERT_NO_FATAL_FAILURE(op_kit::start_breaks());
  // PA AMOUNT and PA COUNT totalled; frame 2, the designer's footing of
  // level 0, shows their totals.
  ASSERT_NO_FATAL_FAILURE(op_kit::label_field("PA CODE", "Code"));
  ASSERT_NO_FATAL_FAILURE(op_kit::label_field("PA GROUP", "Group"));
  ASSERT_NO_FATAL_FAILURE(op_kit::define_summed("OBK2"));
  const u32 n = 200;
  const op_kit::result r = run("OBK2", qp_kit::kBreak2, n);
  EXPECT_EQ(r.sys_errors, "");
  EXPECT_EQ(r.status, 2u);
  // What each code and group of the fixture sums to.
  std::map<std::string, long> want;
  for (u32 i = 1; i <= n; ++i) {
    const std::string code = "C" + std::to_string((i - 1) % 3 + 1);
    want[code] += i;
    want[code + "G" + std::to_string((i - 1) / 3 % 2 + 1)] += i;
  }
  // Per code: its heading, per group its heading and footing, then the
  // code's footing; the grand total last.
  std::vector<std::string> got, order;
  long codes = 0;
  std::string code;
  for (const frame_run &f : g_frames) {
    SCOPED_TRACE(std::to_string(f.cls) + " at level " + std::to_string(f.level));
    if (f.level == 0) {
      EXPECT_EQ(f.cls, kFcRngFtg);
      EXPECT_FALSE(f.generated);
      order.push_back("total");
      continue;
    }
    ASSERT_TRUE(f.generated);
    if (f.cls == kFcRngHdg) {
      // The range field's label and its value.
      ASSERT_EQ(f.lines.size(), 2u);
      EXPECT_EQ(f.lines[0], f.level == 1 ? "Code" : "Group");
      if (f.level == 1) code = f.lines[1];
      order.push_back("H" + std::to_string(f.level) + " " + f.lines[1] + " " + f.subs);
      continue;
    }
    ASSERT_EQ(f.lines.size(), 4u);
    EXPECT_EQ(f.lines[0] + "|" + f.lines[1], std::string(f.level == 1 ? "0/0/Code" : "0/0/Group") + "|0/0/Subtotal");
    const long amount = amount_of(f.lines);
    EXPECT_EQ(f.lines[3], "50/11/ " + std::to_string(amount)) << "PA COUNT sums as PA AMOUNT";
    order.push_back("F" + std::to_string(f.level) + " " + std::to_string(amount));
    if (f.level == 1) codes += amount;
  }
  std::vector<std::string> expected;
  // A heading is the first subheading when no level from the outermost
  // that starts with it asks for a heading before it, the last when none
  // after it does.
  for (const char *c : {"C1", "C2", "C3"}) {
    expected.push_back(std::string("H1 ") + c + " 10");
    for (const char *g : {"G1", "G2"}) {
      expected.push_back(std::string("H2 ") + g + (std::string(g) == "G1" ? " 01" : " 11"));
      expected.push_back("F2 " + std::to_string(want[std::string(c) + g]));
    }
    expected.push_back("F1 " + std::to_string(want[c]));
  }
  expected.push_back("total");
  EXPECT_EQ(order, expected);
  const long total = static_cast<long>(n) * (n + 1) / 2;
  EXPECT_EQ(codes, total);
  // The level-0 footing prints the total the levels rolled into it.
  std::vector<std::string> printed;
  for (i32 p = 1; p <= op_kit::pages(r); ++p)
    for (const std::string &l : op_kit::page_lines(r, p))
      if (!l.empty()) printed.push_back(l);
  ASSERT_EQ(printed.size(), n + 1);
  char line[81];
  std::snprintf(line, sizeof line, "TOTAL%30ld%20ld", total, total);
  EXPECT_EQ(printed.back(), std::string(line));
}

}  // namespace
}  // namespace op_brk_testing

namespace op_brk_testing {
namespace {

// Without ranges level 0 is the whole report: its generated footing, only
// where total items are, runs STANDARD SUBTOTAL once at the end with the
// grand total; no heading is ever generated.
TEST(OpBreaks, WithoutRangesTheGeneratedGrandTotalRunsOnceAtTheEnd) {
  ASSERT_NO_FATAL_FAILURE(op_kit::start_breaks());
  // Frame 2 is PA TEXT's footing, which level 0 does not take.
  ASSERT_NO_FATAL_FAILURE(op_kit::define_summed("OBT", false, false, {}, false));
  ASSERT_NO_FATAL_FAILURE(op_kit::define("OBN", {{kFcDetail, 1, {"DETAIL"}}}));
  ASSERT_NO_FATAL_FAILURE(op_kit::define_summed("OBG", true, false, {}, false, true, true));
  static const struct {
    const char *name;
    std::vector<std::string> frames;
  } rows[] = {
      {"OBT", {"2 generated: 0/0/|0/0/Grand total|30/11/ 6|50/11/ 6"}},
      {"OBN", {}},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.name);
    g_frames.clear();
    op_kit::on_frame = note_frame;
    const op_kit::result r = op_kit::run(row.name, 3);
    op_kit::on_frame = nullptr;
    EXPECT_EQ(r.sys_errors, "");
    EXPECT_EQ(r.status, 2u);
    std::vector<std::string> got;
    for (const frame_run &f : g_frames) {
      std::string s = std::to_string(f.cls) + (f.generated ? " generated:" : " designed:");
      for (size_t i = 0; i < f.lines.size(); ++i) s += (i == 0 ? " " : "|") + f.lines[i];
      got.push_back(s);
    }
    EXPECT_EQ(got, row.frames);
    EXPECT_EQ(pt_kit::log().find("STANDARD SUBHEADING"), std::string::npos);
    EXPECT_EQ(pt_kit::log().find("child STANDARD SUBTOTAL") != std::string::npos, !row.frames.empty());
  }
  // A joined child over PCFA whose PA AMOUNT adds straight into its
  // parent's keeps no total of its own: none of its runs ends on a total
  // line without figures; its parent's grand total comes once at the end.
  static std::vector<std::string> ends;
  ends.clear();
  op_kit::on_frame = [](PCB *pcb, const u8 *frm) {
    if (frm[cfrm_rec::kType] != kFcRngFtg || get_u32le(frm + cfrm_rec::kNum) <= pcb->module->frm_cnt) return;
    const std::vector<std::string> sums = op_kit::stdtsum_lines(pcb);
    ends.push_back((op_st(pcb)->rpt_start.get() == pcb ? "owner " : "child ") + (sums.size() > 1 ? sums[1] : ""));
  };
  const op_kit::result r = op_kit::run("OBG", 3);
  op_kit::on_frame = nullptr;
  EXPECT_EQ(r.sys_errors, "");
  EXPECT_EQ(r.status, 2u);
  EXPECT_EQ(ends, std::vector<std::string>{"owner 0/0/Grand total"});
}

}  // namespace
}  // namespace op_brk_testing

namespace op_brk_testing {
namespace {

std::string g_code;
void take_code(PCB *pcb, const u8 *) {
  if (const u8 *c = pi_slot(pcb, kSlotProcessCode, 4)) g_code.assign(reinterpret_cast<const char *>(c), 4);
}

TEST(OpBreaks, TheCodeTheQueryKeepsBecomesTheReportsProcessCode) {
  ASSERT_NO_FATAL_FAILURE(op_kit::start_breaks());
  ASSERT_NO_FATAL_FAILURE(op_kit::define_summed("OBC"));
  op_kit::query_code = "QC17";
  g_code.clear();
  op_kit::on_frame = take_code;
  const op_kit::result r = op_kit::run_breaks("OBC", qp_kit::kBreak, 3);
  op_kit::on_frame = nullptr;
  op_kit::query_code.clear();
  EXPECT_EQ(r.sys_errors, "");
  EXPECT_EQ(r.status, 2u);
  EXPECT_EQ(g_code, "QC17");
}

}  // namespace
}  // namespace op_brk_testing

namespace op_brk_testing {
namespace {

// PA GROUP looks PCFK up: a group whose record is there gets its
// descriptive field after the label and the value; one without, those two
// only.
TEST(OpBreaks, ASubheadingShowsTheDescriptiveFieldsOfTheRecordItsFieldLooksUp) {
  ASSERT_NO_FATAL_FAILURE(op_kit::start_breaks());
  ASSERT_NO_FATAL_FAILURE(op_kit::define_break_lookup());
  ASSERT_NO_FATAL_FAILURE(op_kit::define_summed("OBL"));
  const op_kit::result r = run("OBL", qp_kit::kBreak2, 6);
  EXPECT_EQ(r.sys_errors, "");
  EXPECT_EQ(r.status, 2u);
  std::vector<std::vector<std::string>> got;
  for (const frame_run &f : g_frames)
    if (f.cls == kFcRngHdg && f.level == 2) got.push_back(f.lines);
  const std::vector<std::string> g1 = {"", "G1", "KIND ONE"}, g2 = {"", "G2"};
  EXPECT_EQ(got, (std::vector<std::vector<std::string>>{g1, g2, g1, g2, g1, g2}));
}

}  // namespace
}  // namespace op_brk_testing

namespace op_brk_testing {
namespace {

// The owner OBJ reads PCFA through QP BREAK; its detail frame's automatic
// child OBJC, an output process on PCFA, reads it through the same query
// at each owner record, the range options of the query changed before
// each of its runs.
const std::vector<std::string> *g_options = nullptr;
size_t g_run = 0;
struct child_run {
  const void *hdg_frms = nullptr;  // the range arrays the run used
  std::string frames;              // the generated frames it ran
};
std::vector<child_run> g_runs;

bool named(const PCB *pcb, const char *n) {
  std::string name(pcb->inv.name, 30);
  name.erase(name.find_last_not_of(' ') + 1);
  return name == n;
}

void watch_child(PCB *pcb, const u8 *frm) {
  if (named(pcb, "OBJ") && frm[cfrm_rec::kType] == kFcDetail) {
    if (g_run < g_options->size()) qp_kit::set_range_options(pcb, qp_kit::kBreak, {(*g_options)[g_run]});
    ++g_run;
    g_runs.emplace_back();
    return;
  }
  if (!named(pcb, "OBJC") || g_runs.empty()) return;
  child_run &c = g_runs.back();
  c.hdg_frms = op_st(pcb)->rng_hdg_frms.get();
  if (get_u32le(frm + cfrm_rec::kNum) > pcb->module->frm_cnt)
    c.frames += std::string(frm[cfrm_rec::kType] == kFcRngHdg ? "H" : "F") + std::to_string(op_st(pcb)->rng_level);
}

TEST(OpBreaks, OnlyALevelsLayoutMakesAJoinedChildsGeneratedFramesAgain) {
  ASSERT_NO_FATAL_FAILURE(op_kit::start_breaks());
  ASSERT_NO_FATAL_FAILURE(op_kit::define("OBJ", {{kFcDetail, 1, {"OWNER"}}}));
  ASSERT_NO_FATAL_FAILURE(op_kit::define("OBJC", {{kFcDetail, 1, {"CHILD"}}}));
  std::string query(qp_kit::kBreak);
  query.resize(30, ' ');
  ASSERT_NO_FATAL_FAILURE(
      pc_procs::put("CHILD", {dd_query::child({kTypeOutput, "OBJ", kFcDetail, 1, 0}, 0, 1, kTypeOutput, "TST", "OBJC",
                                              {{0x74, "TST"}, {0x77, query}})}));
  // The range options: new page at the start, heading, unused, footing,
  // new page at the end.
  static const struct {
    const char *what;
    const char *second;  // the options of the child's second run
    bool kept;
    const char *frames;  // the generated frames of its second run
  } rows[] = {
      {"the same", "01010", true, "H1F1H1F1H1F1"},
      {"the new-page flags only", "11011", true, "H1F1H1F1H1F1"},
      {"the heading flag", "00010", false, "F1F1F1"},
      {"the footing flag", "01000", false, "H1H1H1"},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.what);
    const std::vector<std::string> options = {"01010", row.second};
    g_options = &options;
    g_run = 0;
    g_runs.clear();
    op_kit::on_frame = watch_child;
    const op_kit::result r = op_kit::run_breaks("OBJ", qp_kit::kBreak, 3);
    op_kit::on_frame = nullptr;
    EXPECT_EQ(r.sys_errors, "");
    EXPECT_EQ(r.status, 2u);
    ASSERT_GE(g_runs.size(), 2u);
    EXPECT_EQ(g_runs[0].frames, "H1F1H1F1H1F1");
    EXPECT_EQ(g_runs[1].frames, row.frames);
    // A kept layout is the same table; a layout made again may land at the
    // address the old one gave back, so only its frames tell it apart.
    if (row.kept) {
      EXPECT_EQ(g_runs[1].hdg_frms, g_runs[0].hdg_frms);
    }
  }
}

}  // namespace
}  // namespace op_brk_testing

namespace op_brk_testing {
namespace {

// A designer's heading frame of PA CODE serves the range of the query's
// PA CODE (occurrence 0, taken as 1) when its occurrence is 0 or 1; for
// another occurrence the heading is generated.
TEST(OpBreaks, ADesignersHeadingForOccurrenceOneServesTheRangeWithoutOne) {
  ASSERT_NO_FATAL_FAILURE(op_kit::start_breaks());
  static const struct {
    const char *name;
    u16 occ;
    bool designed;
  } rows[] = {{"OBD0", 0, true}, {"OBD1", 1, true}, {"OBD2", 2, false}};
  for (const auto &row : rows) {
    SCOPED_TRACE(row.name);
    const pc_procs::patch of_code = {{dfrm::kBrkAp, "FST"},
                                     {dfrm::kBrkName, std::string("PA CODE").append(15, ' ')},
                                     {dfrm::kBrkOcc, pc_procs::le16(row.occ)}};
    ASSERT_NO_FATAL_FAILURE(
        op_kit::define(row.name, {{kFcDetail, 1, {"DETAIL"}}, {kFcRngHdg, 2, {"CODE HEADING"}, of_code}}));
    const op_kit::result r = run(row.name, qp_kit::kBreak, 4);
    EXPECT_EQ(r.sys_errors, "");
    EXPECT_EQ(r.status, 2u);
    std::string heads;
    for (const frame_run &f : g_frames)
      if (f.cls == kFcRngHdg) heads += f.generated ? "G" : "D";
    EXPECT_EQ(heads, row.designed ? "DDD" : "GGG");
    std::vector<std::string> printed;
    for (i32 p = 1; p <= op_kit::pages(r); ++p)
      for (const std::string &l : op_kit::page_lines(r, p))
        if (!l.empty()) printed.push_back(l);
    // The designer's heading line, else each detail line's code.
    std::string got;
    for (const std::string &l : printed)
      got += (got.empty() ? "" : " ") + (l == "CODE HEADING" ? std::string("H") : l.substr(19, 2));
    EXPECT_EQ(got, row.designed ? "H C1 C1 H C2 H C3" : "C1 C1 C2 C3");
  }
}

// The new-page flags of a range level: a new page once when groups start
// (none for a page still empty), and before the footing of a group that
// ends; the pages of the six detail lines (two a code) and of the total.
TEST(OpBreaks, TheNewPageFlagsOfALevelBreakThePages) {
  ASSERT_NO_FATAL_FAILURE(op_kit::start_breaks());
  ASSERT_NO_FATAL_FAILURE(op_kit::define_summed("OBP"));
  static const struct {
    const char *options;  // new page at the start, heading, unused, footing, new page at the end
    const char *pages;
  } rows[] = {
      {"01010", "1 1 1 1 1 1 1"},
      {"11010", "1 1 2 2 3 3 3"},
      {"01011", "1 1 2 2 3 3 4"},
      {"11011", "1 1 2 2 3 3 4"},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.options);
    qp_kit::reader_options = {row.options};
    const op_kit::result r = run("OBP", qp_kit::kBreak, 6);
    qp_kit::reader_options.clear();
    EXPECT_EQ(r.sys_errors, "");
    EXPECT_EQ(r.status, 2u);
    std::string pages;
    for (i32 p = 1; p <= op_kit::pages(r); ++p)
      for (const std::string &l : op_kit::page_lines(r, p))
        if (!l.empty()) pages += (pages.empty() ? "" : " ") + std::to_string(p);
    EXPECT_EQ(pages, row.pages);
  }
}

}  // namespace
}  // namespace op_brk_testing

namespace op_brk_testing {
namespace {

// The column heading lines the standard record holds: their count, then
// each line of the 80 columns, trailing blanks dropped.
std::string colh_lines(PCB *pcb) {
  const u8 *std = op_st(pcb)->rpt->std_rec.get();
  std::string out = std::to_string(std[std_rec::kHdgLines]);
  for (u32 k = 0; k < 3; ++k) {
    std::string l(reinterpret_cast<const char *>(std + std_rec::kColHdg + 80 * k), 80);
    l.erase(l.find_last_not_of(' ') + 1);
    out += "|" + l;
  }
  return out;
}

// PA CODE's range heading frame asks for range column headings: at every
// code's start the record holds the detail frame's headings of PA CODE
// (CODE and ID at its column 20) underlined; each page, a new one at every
// code headed after the code's heading frame starts, has the report's own
// column headings (none).
TEST(OpBreaks, RangeColumnHeadingsAreBuiltAtEachGroupAndLeaveThePagesOwn) {
  ASSERT_NO_FATAL_FAILURE(op_kit::start_breaks());
  ASSERT_NO_FATAL_FAILURE(pt_kit::change_elem("PA CODE", [](DELEM *e) {
    ut_cpy_fill(e->head1, "CODE", sizeof e->head1);
    ut_cpy_fill(e->head2, "ID", sizeof e->head2);
  }));
  const pc_procs::patch colh = {{dfrm::kBrkAp, "FST"},
                                {dfrm::kBrkName, std::string("PA CODE").append(15, ' ')},
                                {dfrm::kBrkOcc, pc_procs::le16(1)},
                                {dfrm::kHdgKind, std::string(1, '\x02')}};
  ASSERT_NO_FATAL_FAILURE(op_kit::define(
      "OBH", {{kFcDetail, 1, {"DETAIL"}}, {kFcRngHdg, 2, {"CODE HEADING"}, colh}, {kFcPageHdg, 3, {"PAGE HEADING"}}}));
  static std::vector<std::string> seen;
  seen.clear();
  op_kit::on_frame = [](PCB *pcb, const u8 *frm) {
    const u8 cls = frm[cfrm_rec::kType];
    if (cls == kFcRngHdg || cls == kFcPageHdg) seen.push_back((cls == kFcRngHdg ? "R " : "P ") + colh_lines(pcb));
  };
  qp_kit::reader_options = {"11010"};
  const op_kit::result r = op_kit::run_breaks("OBH", qp_kit::kBreak, 3);
  qp_kit::reader_options.clear();
  op_kit::on_frame = nullptr;
  EXPECT_EQ(r.sys_errors, "");
  EXPECT_EQ(r.status, 2u);
  const std::string range =
      "R 3|" + std::string(19, ' ') + "CODE|" + std::string(19, ' ') + "ID|" + std::string(19, ' ') + "____";
  const std::string page = "P 0|||";
  EXPECT_EQ(seen, (std::vector<std::string>{range, page, range, page, range, page}));
}

}  // namespace
}  // namespace op_brk_testing

namespace op_brk_testing {
namespace {

// A detail frame in a report window across (two cells of 40 columns a
// line) over groups that ask for no heading or footing: a group's end
// leaves the window attached, so the next group's records fill its cells
// on.
TEST(OpBreaks, AGroupsEndLeavesAWindowStillAttachedFilling) {
  ASSERT_NO_FATAL_FAILURE(op_kit::start_breaks());
  ASSERT_NO_FATAL_FAILURE(op_kit::define("OBW", {{kFcDetail, 1, {"DETAIL"}, op_kit::window(2, 1, 80)}}));
  qp_kit::reader_options = {"00000"};
  const op_kit::result r = run("OBW", qp_kit::kBreak, 4);
  qp_kit::reader_options.clear();
  EXPECT_EQ(r.sys_errors, "");
  EXPECT_EQ(r.status, 2u);
  std::vector<std::string> printed;
  for (i32 p = 1; p <= op_kit::pages(r); ++p)
    for (const std::string &l : op_kit::page_lines(r, p))
      if (!l.empty()) printed.push_back(l);
  const std::string cell = "DETAIL             ", gap(19, ' ');
  EXPECT_EQ(printed, (std::vector<std::string>{cell + "C1" + gap + cell + "C1", cell + "C2" + gap + cell + "C3"}));
}

}  // namespace
}  // namespace op_brk_testing
