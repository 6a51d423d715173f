// Output processes run through the invocation over the kit's fixtures: the
// pages, form feeds, headings and footings of the print file.
#include "proctypes/op.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/com.h"
#include "core/mark.h"
#include "core/mm.h"
#include "core/ss.h"
#include "dict/pdf.h"
#include "fms/fm.h"
#include "fms/testing/fm_testing.h"
#include "interp/ii_img.h"
#include "interp/ii_rtprt.h"
#include "interp/testing/ii_testing_vfy.h"
#include "process/em.h"
#include "process/pc_rec.h"
#include "proctypes/fp.h"
#include "proctypes/fp_int.h"
#include "proctypes/lu.h"
#include "proctypes/testing/op_kit.h"
#include "proctypes/testing/pt_kit.h"
#include "query/rm.h"
#include "runtime/pi_types.h"
#include "wm/wm.h"

namespace {
namespace op_test {

using op_kit::frame;
using pc_procs::operator+;
using namespace velt;

const std::vector<frame> kFooted = {{kFcDetail, 1, {"DETAIL"}}, {kFcPageFtg, 2, {"FOOT ONE", "FOOT TWO"}}};

// The detail line of a record: PA CODE from column 20.
std::string detail(const std::string &code) { return "DETAIL" + std::string(13, ' ') + code; }

// The codes of records 1 to n in the order of the primary key.
std::vector<std::string> codes_in_key_order(u32 n) {
  std::vector<std::string> codes;
  for (u32 i = 1; i <= n; ++i) codes.push_back((i < 10 ? "R0" : "R") + std::to_string(i));
  std::sort(codes.begin(), codes.end(), [](const std::string &a, const std::string &b) {
    return a + std::string(6 - a.size(), ' ') < b + std::string(6 - b.size(), ' ');
  });
  return codes;
}

// The first footing line of page p: PAGE NUMBER from column 30.
std::string footing(i32 p) { return "FOOT ONE" + std::string(21, ' ') + std::to_string(p); }

u32 count_of(const op_kit::result &r, const std::string &text) {
  u32 n = 0;
  for (i32 p = 1; p <= op_kit::pages(r); ++p)
    for (const std::string &l : op_kit::page_lines(r, p)) n += l.rfind(text, 0) == 0 ? 1 : 0;
  return n;
}

// 200 records on pages of 20 lines with a footing of 2: 18 body lines a
// page, every footing on the page's last two lines, one form feed between
// pages, the pages numbered from 1.
TEST(OpPages, TwoHundredRecordsOnTwentyLinePagesWithTwoLineFootings) {
  ASSERT_NO_FATAL_FAILURE(op_kit::start());
  ASSERT_NO_FATAL_FAILURE(op_kit::define("OPA", kFooted, op_kit::footing(2)));
  const op_kit::result r = op_kit::run("OPA", 200, "FORM20");
  EXPECT_EQ(r.status, 2u) << r.sys_errors;
  ASSERT_TRUE(r.printed) << r.sys_errors;
  const i32 n = op_kit::pages(r);
  EXPECT_EQ(n, 12);
  EXPECT_EQ(op_kit::form_feeds(r), n - 1);
  EXPECT_EQ(count_of(r, "DETAIL"), 200u);
  const std::vector<std::string> codes = codes_in_key_order(200);
  std::vector<u32> numbers;
  for (i32 p = 1; p <= n; ++p) {
    SCOPED_TRACE(p);
    const std::vector<std::string> l = op_kit::page_lines(r, p);
    ASSERT_EQ(l.size(), 20u);
    for (size_t i = 0; i < 18 && (p < n || i < 200 - 18 * 11); ++i)
      EXPECT_EQ(l[i], detail(codes[static_cast<size_t>(p - 1) * 18 + i])) << i;
    EXPECT_EQ(l[18], footing(p));
    EXPECT_EQ(l[19], "FOOT TWO");
    numbers.push_back(static_cast<u32>(p));
  }
  EXPECT_EQ(r.footing_pages, numbers);
  EXPECT_EQ(r.sys_errors, "");
}

// Page length 0 never fills a page: one footing, at the report's end.
TEST(OpPages, PageLengthZeroFootsOnlyAtTheEnd) {
  ASSERT_NO_FATAL_FAILURE(op_kit::start());
  ASSERT_NO_FATAL_FAILURE(op_kit::define("OPZ", kFooted, op_kit::footing(2)));
  const op_kit::result r = op_kit::run("OPZ", 200, "FORM0");
  ASSERT_TRUE(r.printed) << r.sys_errors;
  EXPECT_EQ(op_kit::pages(r), 1);
  EXPECT_EQ(count_of(r, "DETAIL"), 200u);
  EXPECT_EQ(r.footing_pages, std::vector<u32>{1});
  const std::vector<std::string> l = op_kit::page_lines(r, 1);
  ASSERT_EQ(l.size(), 202u);
  EXPECT_EQ(l[200], footing(1));
}

// Without FORM and PRINTER records: 80 columns, 60 lines, and the eject at
// the end leaves a form feed after the last page.
TEST(OpPages, WithoutAFormEightyColumnsSixtyLinesAndAnEjectAtTheEnd) {
  ASSERT_NO_FATAL_FAILURE(op_kit::start());
  ASSERT_NO_FATAL_FAILURE(op_kit::define("OPN", {{kFcDetail, 1, {"DETAIL"}}}));
  const op_kit::result r = op_kit::run("OPN", 130);
  ASSERT_TRUE(r.printed) << r.sys_errors;
  EXPECT_EQ(r.width, 80u);
  EXPECT_EQ(r.page_len, 60u);
  EXPECT_EQ(op_kit::page_lines(r, 1).size(), 60u);
  EXPECT_EQ(op_kit::page_lines(r, 3).size(), 10u);
  EXPECT_EQ(op_kit::form_feeds(r), 3);
  ASSERT_FALSE(r.recs.empty());
  EXPECT_EQ(r.recs.back().control, kPrtEject);
}

// A group taller than the page goes on over fresh pages: the run ends and
// every page holds body lines.
TEST(OpPages, AGroupTallerThanThePageGoesOnOverFreshPages) {
  ASSERT_NO_FATAL_FAILURE(op_kit::start());
  std::vector<std::string> rows;
  for (int i = 1; i <= 21; ++i) rows.push_back("TALL " + std::to_string(i));
  ASSERT_NO_FATAL_FAILURE(op_kit::define("OPT", {{kFcDetail, 1, rows}, {kFcPageFtg, 2, {"FOOT"}}}, op_kit::footing(1)));
  const op_kit::result r = op_kit::run("OPT", 3, "FORM20");
  ASSERT_TRUE(r.printed) << r.sys_errors;
  EXPECT_EQ(count_of(r, "TALL "), 63u);
  for (i32 p = 1; p <= op_kit::pages(r); ++p) {
    SCOPED_TRACE(p);
    const std::vector<std::string> l = op_kit::page_lines(r, p);
    ASSERT_FALSE(l.empty());
    EXPECT_EQ(l[0].rfind("TALL ", 0), 0u) << l[0];
  }
  // Each group that does not fit the rest of a page starts a fresh one.
  EXPECT_EQ(op_kit::pages(r), 6);
}

// No primary file: the detail frame once. No frames: 6, no print file.
TEST(OpRun, WithoutAPrimaryFileOnceWithoutFramesNothing) {
  ASSERT_NO_FATAL_FAILURE(op_kit::start());
  ASSERT_NO_FATAL_FAILURE(op_kit::define("OPO", {{kFcDetail, 1, {"ONCE"}}}, {}, true));
  const op_kit::result once = op_kit::run("OPO", 0, "FORM20");
  ASSERT_TRUE(once.printed) << once.sys_errors;
  EXPECT_EQ(count_of(once, "ONCE"), 1u);
  ASSERT_NO_FATAL_FAILURE(op_kit::define("OPX", {}));
  const op_kit::result none = op_kit::run("OPX", 5, "FORM20");
  EXPECT_EQ(none.status, 6u);
  EXPECT_FALSE(none.printed);
}

// The pages as text: each page's lines joined by "|", pages by " / ".
std::string layout(const op_kit::result &r) {
  std::string out;
  for (i32 p = 1; p <= op_kit::pages(r); ++p) {
    if (p > 1) out += " / ";
    std::string page;
    for (std::string l : op_kit::page_lines(r, p)) {
      // A detail line as "DETAIL <code>" when its code stands in column 20.
      if (l.rfind(detail(""), 0) == 0 && l.size() > detail("").size()) l = "DETAIL " + l.substr(detail("").size());
      page += (page.empty() ? "" : "|") + l;
    }
    out += page;
  }
  return out;
}

// The frame flags on a detail (class 0), page heading (3) and report
// start (5) frame: the lines and page breaks of three records.
TEST(OpFrames, FlagsGiveTheirLinesAndBreaks) {
  ASSERT_NO_FATAL_FAILURE(op_kit::start());
  using namespace op_kit::dfrm_out;
  struct row {
    const char *name;
    pc_procs::patch detail, heading, start;
    const char *pages;
  };
  // Without eject first the report start frame shares the first page's
  // sheet; its new page before or after ejects (no footing), and a
  // heading's page flags do nothing. The buffer flags change when lines
  // are printed, never which: a heading that prints the page buffer at its
  // end prints onto the page it opens.
  const row rows[] = {
      {"OPF0", {}, {}, {}, "S|H|DETAIL R01|DETAIL R02|DETAIL R03"},
      {"OPF1", op_kit::yes(kNewPageBefore), {}, {}, "S|H|DETAIL R01 / H|DETAIL R02 / H|DETAIL R03"},
      {"OPF2", op_kit::yes(kNewPageAfter), {}, {}, "S|H|DETAIL R01 / H|DETAIL R02 / H|DETAIL R03"},
      {"OPF3",
       {},
       op_kit::yes(kNewPageBefore) + op_kit::yes(kNewPageAfter),
       {},
       "S|H|DETAIL R01|DETAIL R02|DETAIL R03"},
      {"OPF4", {}, {}, op_kit::yes(kNewPageAfter), "S / H|DETAIL R01|DETAIL R02|DETAIL R03"},
      {"OPF5", op_kit::count(kBlankBefore, 2), {}, {}, "S|H|||DETAIL R01|||DETAIL R02|||DETAIL R03"},
      {"OPF6", op_kit::count(kBlankAfter, 1), {}, {}, "S|H|DETAIL R01||DETAIL R02||DETAIL R03"},
      {"OPF7", op_kit::yes(kPrintStart) + op_kit::yes(kEmptyEnd), {}, {}, "S|H|DETAIL R01|DETAIL R02|DETAIL R03"},
      {"OPF8", {}, {}, op_kit::yes(kNewPageBefore), "S / H|DETAIL R01|DETAIL R02|DETAIL R03"},
      {"OPF9",
       op_kit::yes(kNewBuf) + op_kit::yes(kEmptyStart) + op_kit::yes(kPrintEnd),
       {},
       {},
       "S|H|DETAIL R01|DETAIL R02|DETAIL R03"},
      {"OPF10", {}, op_kit::yes(kPrintEnd), {}, "S|H|DETAIL R01|DETAIL R02|DETAIL R03"},
      {"OPF11", {}, op_kit::yes(kPrintStart), op_kit::yes(kPrintEnd), "S|H|DETAIL R01|DETAIL R02|DETAIL R03"},
  };
  for (const row &x : rows) {
    SCOPED_TRACE(x.name);
    ASSERT_NO_FATAL_FAILURE(op_kit::define(
        x.name,
        {{kFcDetail, 1, {"DETAIL"}, x.detail}, {kFcPageHdg, 2, {"H"}, x.heading}, {kFcRptStart, 3, {"S"}, x.start}}));
    const op_kit::result r = op_kit::run(x.name, 3, "FORM20");
    EXPECT_EQ(layout(r), x.pages) << r.sys_errors;
  }
}

// The report start and end frames' new page flags eject without a page
// footing: the footing stays on the one page of details.
TEST(OpFrames, StartAndEndFramesEjectWithoutAFooting) {
  ASSERT_NO_FATAL_FAILURE(op_kit::start());
  const auto footing_line = [](i32 p) { return "F" + std::string(28, ' ') + std::to_string(p); };
  using namespace op_kit::dfrm_out;
  const struct {
    const char *name;
    pc_procs::patch start, end;
    std::string pages;
  } rows[] = {
      {"OPE0", {}, {}, "S|DETAIL R01|DETAIL R02" + std::string(17, '|') + "|" + footing_line(1) + " / E"},
      // The end's own eject, then its new page before: one new sheet, none
      // left without lines between.
      {"OPE1", op_kit::yes(kNewPageAfter), op_kit::yes(kNewPageBefore),
       "S / DETAIL R01|DETAIL R02" + std::string(17, '|') + "|" + footing_line(1) + " / E"},
      {"OPE2", op_kit::yes(kNewPageBefore), op_kit::yes(kNewPageAfter),
       "S / DETAIL R01|DETAIL R02" + std::string(17, '|') + "|" + footing_line(1) + " / E / "},
  };
  for (const auto &x : rows) {
    SCOPED_TRACE(x.name);
    ASSERT_NO_FATAL_FAILURE(op_kit::define(x.name,
                                           {{kFcDetail, 1, {"DETAIL"}},
                                            {kFcPageFtg, 2, {"F"}},
                                            {kFcRptStart, 3, {"S"}, x.start},
                                            {kFcRptEnd, 4, {"E"}, x.end}},
                                           op_kit::footing(1)));
    const op_kit::result r = op_kit::run(x.name, 2, "FORM20");
    EXPECT_EQ(layout(r), x.pages) << r.sys_errors;
    EXPECT_EQ(r.footing_pages, std::vector<u32>{1});
  }
}

// The browse record of each printed record: page, line and the primary
// key in an 82-byte block. A key 0 whose segments come to 100 bytes (two
// of 50, PA CODE first) is cut at the block's end.
struct browse_seen {
  u32 records = 0;
  std::vector<std::string> keys;
  std::vector<u32> lines;
  bool swapped = false;
};
browse_seen g_browse;

void long_key_and_browse(PCB *pcb, const u8 *frm) {
  em *m = pcb->module.get();
  if (!g_browse.swapped) {
    g_browse.swapped = true;
    FDB fdb{};
    INIT_FDB(&fdb, kClassMemory, pk_rec::kLen, 0, nullptr, 0);
    fdb.org = kOrgSequential;
    INIT_TMP_PATH(&fdb, "0LA", "00", "PKLONG  ", com->level);
    ASSERT_TRUE(FM_CREATE(&fdb, com->base_scope, 0, kFoSysdirOpt | kFoNoDict | kFoCreateOpen, 0x0F, 0));
    arb *a = fdb.fi_arb.get();
    for (u16 off : {0, 50}) {
      auto *rec = static_cast<u8 *>(MM_ALLOC(mm_generic_pool(), pk_rec::kLen));
      std::memset(rec, 0, pk_rec::kLen);
      put_u16le(rec + pk_rec::kOffset, off);
      put_u16le(rec + pk_rec::kLength, 50);
      a->rec = rec;
      a->rec_len = a->max_len = pk_rec::kLen;
      a->options = 0;
      ASSERT_TRUE(fm_write(a)) << a->status;
    }
    m->pk = a;
  }
  if (frm[cfrm_rec::kType] != kFcRptEnd) return;
  arb *b = op_st(pcb)->rpt->browse_arb.get();
  ASSERT_NE(b, nullptr);
  b->key_num = 0;
  b->key_end = nullptr;
  b->options = kAoFirst;
  ASSERT_TRUE(fm_start(b));
  while (const u8 *r = fm_rdnxt_fast(b, 0)) {
    ++g_browse.records;
    EXPECT_EQ(get_u32le(r + browse_rec::kKeyLen), kBrowseKeyLen);
    g_browse.lines.push_back(get_u16le(r + browse_rec::kLine));
    const auto *key = static_cast<const char *>(from_off(get_u32le(r + browse_rec::kKey)));
    g_browse.keys.emplace_back(key, kBrowseKeyLen);
  }
}

TEST(OpBrowse, ALongKeyIsCutAtTheBlocksEightyTwoBytes) {
  ASSERT_NO_FATAL_FAILURE(op_kit::start());
  ASSERT_NO_FATAL_FAILURE(op_kit::define("OPBR", {{kFcDetail, 1, {"DETAIL"}}, {kFcRptEnd, 2, {"END"}}}));
  op_kit::browse = true;
  op_kit::on_image = long_key_and_browse;
  const op_kit::result r = op_kit::run("OPBR", 3, "FORM20");
  op_kit::on_image = nullptr;
  op_kit::browse = false;
  EXPECT_EQ(r.sys_errors, "");
  EXPECT_EQ(g_browse.records, 3u);
  EXPECT_EQ(g_browse.lines, (std::vector<u32>{1, 2, 3}));
  ASSERT_EQ(g_browse.keys.size(), 3u);
  for (u32 i = 0; i < 3; ++i) EXPECT_EQ(g_browse.keys[i].substr(0, 3), "R0" + std::to_string(i + 1)) << i;
}

// The break request during a report: acted on once a record has been
// processed, with CANCEL OK "1" and cancel allowed; the report then ends
// with 4 and 104250 printed at its end. With or without event point code
// the loop takes it (the interpreter leaves it to the loop) and clears it:
// with CANCEL OK "0" every record is printed.
u32 g_break_at = 0;
u32 g_details = 0;
void break_at(PCB *, const u8 *frm) {
  const u8 cls = frm[cfrm_rec::kType];
  if (cls == kFcDetail) ++g_details;
  if ((g_break_at == 0 && cls == kFcRptStart) || (cls == kFcDetail && g_details == g_break_at))
    dbg_ctl_word |= kDbgCtlBreak;
}

TEST(OpCancel, TheBreakRequestEndsTheReportAfterARecord) {
  ASSERT_NO_FATAL_FAILURE(op_kit::start());
  ASSERT_NO_FATAL_FAILURE(op_kit::define("OPC", {{kFcDetail, 1, {"DETAIL"}}, {kFcRptStart, 2, {"S"}}}));
  sc_testing::stmt code = ii_vfy_testing::print("A10", 1, 1, 10);
  code.ep(21).keys(kFcDetail, "  ", "   ").ctx(1);
  ASSERT_NO_FATAL_FAILURE(
      op_kit::define("OPCE", {{kFcDetail, 1, {"DETAIL"}}, {kFcRptStart, 2, {"S"}}}, {}, false, {code}));
  const std::string aborted = pt_kit::message(104250);
  struct row {
    const char *name;
    u32 at;  // 0: during the report start frame
    char ok;
    bool allowed;
    u32 status, details;
  };
  const row rows[] = {{"OPC", 2, '1', true, 4, 2},  {"OPC", 0, '1', true, 4, 1},  {"OPC", 2, '0', true, 2, 5},
                      {"OPC", 2, '1', false, 2, 5}, {"OPCE", 2, '1', true, 4, 2}, {"OPCE", 0, '1', true, 4, 1},
                      {"OPCE", 2, '0', true, 2, 5}, {"OPCE", 0, '0', true, 2, 5}, {"OPCE", 2, '1', false, 2, 5}};
  op_kit::on_image = break_at;
  for (const row &x : rows) {
    SCOPED_TRACE(std::string(x.name) + " " + std::to_string(x.at) + x.ok + (x.allowed ? "y" : "n"));
    g_break_at = x.at;
    g_details = 0;
    op_kit::cancel_ok = x.ok;
    op_kit::can_cancel = x.allowed;
    const op_kit::result r = op_kit::run(x.name, 5, "FORM20");
    EXPECT_EQ(dbg_ctl_word & kDbgCtlBreak, 0u) << "the loop clears the break it has seen";
    dbg_ctl_word &= ~kDbgCtlBreak;
    EXPECT_EQ(r.status, x.status) << r.sys_errors;
    EXPECT_EQ(count_of(r, "DETAIL"), x.details);
    EXPECT_EQ(count_of(r, aborted), x.status == 4 ? 1u : 0u) << layout(r);
  }
  op_kit::on_image = nullptr;
}

// The modification log's report, STANDARD MOD LOG, of a parent whose
// print name is blank prints under "MODLOG  " and leaves the parent's
// module as it was: a print name there would make the parent log its
// updates in phase 2 too.
std::string g_prt_name;
void note_prt_name(PCB *pcb, const u8 *) { g_prt_name.assign(op_st(pcb)->rpt->prt->name, 8); }

TEST(OpModLog, TheLogsReportTakesItsPrintNameWithoutChangingTheParents) {
  ASSERT_NO_FATAL_FAILURE(op_kit::start());
  ASSERT_NO_FATAL_FAILURE(op_kit::define("STANDARD MOD LOG", {{kFcDetail, 1, {"DETAIL"}}}, {}, true));
  const struct {
    const char *parent_name, *want;
  } rows[] = {{"        ", "MODLOG"}, {"CUSTLIST", "CUSTLIS"}};  // (the report numbers its file's last places)
  for (const auto &x : rows) {
    SCOPED_TRACE(x.parent_name);
    auto *m = reinterpret_cast<em *>(fm_testing::buf(sizeof(em)));
    std::memset(static_cast<void *>(m), 0, sizeof(em));
    std::memset(m->heading, ' ', sizeof m->heading);
    std::memcpy(m->text1096, x.parent_name, 8);
    auto *parent = reinterpret_cast<PCB *>(fm_testing::buf(sizeof(PCB)));
    std::memset(static_cast<void *>(parent), 0, sizeof(PCB));
    ut_cpy_fill(parent->inv.name, "CUSTOMERS", 30);
    parent->inv.type = kTypeInput;
    parent->module = m;
    op_kit::run_parent = parent;
    g_prt_name.clear();
    op_kit::on_image = note_prt_name;
    const op_kit::result r = op_kit::run("STANDARD MOD LOG", 0, "FORM20");
    op_kit::on_image = nullptr;
    op_kit::run_parent = nullptr;
    EXPECT_EQ(r.status, 2u) << r.sys_errors;
    EXPECT_EQ(g_prt_name.substr(0, std::strlen(x.want)), x.want);
    EXPECT_EQ(std::string(m->text1096, 8), x.parent_name);
  }
}

// The progress line: the report message; a blank one the text of 1300;
// one beginning with two double quotes none.
std::string g_progress;
void note_progress(PCB *pcb, const u8 *frm) {
  if (frm[cfrm_rec::kType] == kFcDetail) g_progress = rpt_progress_text(pcb);
}

TEST(OpStart, TheProgressLineFollowsTheReportMessage) {
  ASSERT_NO_FATAL_FAILURE(op_kit::start());
  const struct {
    const char *name, *msg;
    std::string shown;
  } rows[] = {
      {"OPM1", "COUNTING ORDERS", "COUNTING ORDERS"}, {"OPM2", "", pt_kit::message(1300)}, {"OPM3", "\"\"QUIET", ""}};
  op_kit::on_image = note_progress;
  for (const auto &x : rows) {
    SCOPED_TRACE(x.name);
    ASSERT_NO_FATAL_FAILURE(op_kit::define(x.name, {{kFcDetail, 1, {"DETAIL"}}}, op_kit::message(x.msg)));
    g_progress = "unset";
    op_kit::run(x.name, 1, "FORM20");
    EXPECT_EQ(g_progress, x.shown);
  }
  op_kit::on_image = nullptr;
}

// OP_UPD_CHR's rectangle: at least one cell, inside the report image of
// the current image (one row of 40 columns).
std::vector<bool> g_upd;
void upd_rects(PCB *pcb, const u8 *frm) {
  if (frm[cfrm_rec::kType] != kFcDetail || !g_upd.empty()) return;
  fp_get_cimg(pcb);
  const u32 rects[][5] = {{16, 1, 1, 1, 40}, {16, 1, 1, 0, 1}, {16, 1, 0, 1, 1},
                          {16, 1, 40, 1, 2}, {16, 2, 1, 1, 1}, {16, 1, 0xFFFFFFFF, 1, 2}};
  for (const auto &a : rects) {
    u8 args[20];
    for (u32 i = 0; i < 5; ++i) put_u32le(args + 4 * i, a[i]);
    g_upd.push_back(op_upd_chr(pcb, args));
  }
  pcb->cur_image = nullptr;
}

TEST(OpUpdChr, TheRectangleLiesInsideTheReportImage) {
  ASSERT_NO_FATAL_FAILURE(op_kit::start());
  ASSERT_NO_FATAL_FAILURE(op_kit::define("OPU", {{kFcDetail, 1, {"DETAIL"}}}));
  g_upd.clear();
  op_kit::on_image = upd_rects;
  op_kit::run("OPU", 1, "FORM20");
  op_kit::on_image = nullptr;
  EXPECT_EQ(g_upd, (std::vector<bool>{true, false, false, false, false, false}));
}

// The screen statements' points on a report, at the second detail image
// (the image executed once): the report's print file and width, an item
// and a characteristic of the current image's report image.
struct points_seen {
  bool report = false, has_prt = false;
  u16 width = 0;
  u8 itm = 9, chr_in = 9, chr_out = 9;
};
points_seen g_points;
u32 g_detail_images = 0;
void use_points(PCB *pcb, const u8 *frm) {
  if (frm[cfrm_rec::kType] != kFcDetail || ++g_detail_images != 2) return;
  rm_report rep;
  g_points.report = rm_report_point != nullptr && rm_report_point(pcb, &rep);
  g_points.has_prt = rep.prt != nullptr;
  g_points.width = rep.width;
  const u8 *img = fp_get_cimg(pcb);
  const itm_state *items = pcb_itm_states(pcb);
  if (img == nullptr || items == nullptr || rm_upd_itm_point == nullptr || rm_upd_chr_point == nullptr) return;
  u8 copy[citm_rec::kLen];
  std::memcpy(copy, items[get_u16le(img + cimg_rec::kFirstItm) - 1].itm.get(), sizeof copy);
  copy[rpt_itm::kValue] = 1;
  g_points.itm = rm_upd_itm_point(pcb, copy, 0x40, 0x40);
  chr in{};
  in.row = in.col = in.rows = 1;
  in.cols = 40;
  in.attr = 0x40;
  chr out = in;
  out.col = 2;
  g_points.chr_in = rm_upd_chr_point(pcb, &in, 0x40);
  g_points.chr_out = rm_upd_chr_point(pcb, &out, 0x40);
}

TEST(OpPoints, TheScreenStatementsReachTheReport) {
  ASSERT_NO_FATAL_FAILURE(op_kit::start());
  ASSERT_NO_FATAL_FAILURE(op_kit::define("OPS", {{kFcDetail, 1, {"DETAIL"}}}));
  g_points = {};
  g_detail_images = 0;
  op_kit::on_image = use_points;
  const op_kit::result r = op_kit::run("OPS", 2, "FORM20");
  op_kit::on_image = nullptr;
  EXPECT_TRUE(g_points.report);
  EXPECT_TRUE(g_points.has_prt);
  EXPECT_EQ(g_points.width, 80u);
  EXPECT_EQ(g_points.itm, 1u);
  EXPECT_EQ(g_points.chr_in, 1u);
  EXPECT_EQ(g_points.chr_out, 0u) << "one column past the image";
  EXPECT_EQ(r.sys_errors, "");
}

// PRINT at the detail frame's start prints its line before the frame's
// image (TST's A10, blank here): a blank line between the details, where
// the flags table's plain case has none.
TEST(OpPrint, APrintStatementPrintsItsLine) {
  ASSERT_NO_FATAL_FAILURE(op_kit::start());
  sc_testing::stmt s = ii_vfy_testing::print("A10", 1, 1, 10);
  s.ep(21).keys(kFcDetail, "  ", "   ").ctx(1);
  ASSERT_NO_FATAL_FAILURE(op_kit::define("OPP", {{kFcDetail, 1, {"DETAIL"}}}, {}, false, {s}));
  const op_kit::result r = op_kit::run("OPP", 2, "FORM20");
  EXPECT_EQ(r.status, 2u) << r.sys_errors;
  EXPECT_EQ(layout(r), "DETAIL R01||DETAIL R02") << r.sys_errors;
}

// An inquiry: the key entered reports that record; with AUTO READNEXT the
// next record then stands on the key-entry frame; NEXT RECORD past the
// last gives 300670.
std::vector<std::string> g_reported;
std::string g_key, g_default, g_msgs;
std::string code_in(PCB *pcb) {
  const u8 *rec = pcb->pcf_arb->rec.get();
  return std::string(reinterpret_cast<const char *>(rec), 3);
}
void note_detail(PCB *pcb, const u8 *frm) {
  if (frm[cfrm_rec::kType] == kFcDetail) g_reported.push_back(code_in(pcb));
}

TEST(OpInquiry, TheKeyEnteredIsReported) {
  ASSERT_NO_FATAL_FAILURE(op_kit::start());
  ASSERT_NO_FATAL_FAILURE(
      op_kit::define("OPQ", {{14, 1, {"KEY"}}, {kFcDetail, 2, {"DETAIL"}}}, {}, false, {}, kTypeInquiry));
  struct row {
    char readnext;
    std::vector<i32> script;
    std::vector<std::string> reported;
    std::string last;  // the record on the key-entry frame last ("" the default record)
    bool end_msg;      // 300670 in the message list
  };
  const row rows[] = {
      {'0', {22}, {"R02"}, "", false}, {'1', {22}, {"R02"}, "R03", false}, {'1', {22, 23}, {"R02"}, "", true}};
  op_kit::on_image = note_detail;
  for (const row &x : rows) {
    SCOPED_TRACE(std::string(1, x.readnext) + std::to_string(x.script.size()));
    g_reported.clear();
    g_key.clear();
    op_kit::auto_readnext = x.readnext;
    pt_kit::reset();
    pt_kit::images = x.script;
    static bool first = true;
    first = true;
    // The first pass enters R02's key; the pass after the script ends the
    // process, noting the record on the frame.
    pt_kit::on_image = [](PCB *p) {
      if (pt_kit::images.empty()) {
        g_key = code_in(p);
        g_msgs = pt_kit::message_lines(p);
        unwind_to_frame(2);
      }
      if (first) {
        g_default = code_in(p);
        std::memcpy(p->pcf_arb->rec.get(), "R02", 3);
      }
      first = false;
    };
    const u32 st = op_kit::run_inquiry("OPQ", 3);
    EXPECT_EQ(st, 2u);
    EXPECT_EQ(g_reported, x.reported);
    EXPECT_EQ(g_key, x.last.empty() ? g_default : x.last);
    EXPECT_EQ(g_msgs.find(pt_kit::message(300670)) != std::string::npos, x.end_msg) << g_msgs;
  }
  op_kit::on_image = nullptr;
  pt_kit::on_image = nullptr;
}

// A detail frame's look-up of PCFA (exact, failure action 2) over PCFL's
// records: a found key prints its record's PA TEXT; a missing one puts its
// message into the report's message list, printed below that record's
// line, and moves no cursor. With the detail-suppression option the
// look-ups and the frame's event points still run, and nothing but the
// messages, printed at the report's end, reaches the print file.
struct lookup_seen {
  std::vector<u8> states;  // the look-up's state after each detail image
  u32 moved = 0;           // images after which the cursor stood elsewhere
  wm_curs before{};
};
lookup_seen g_lu;

TEST(OpLookUp, AMissingRecordsMessageGoesIntoTheReport) {
  ASSERT_NO_FATAL_FAILURE(op_kit::start());
  sc_testing::stmt s = pt_kit::set_pdf("CANCEL OK", "0");
  s.ep(23).keys(kFcDetail, "  ", "   ").ctx(1);
  ASSERT_NO_FATAL_FAILURE(op_kit::define_lookup("OPL", {s}));
  op_kit::on_image = [](PCB *p, const u8 *) { g_lu.before = pcb_show(p)->curs; };
  op_kit::after_image = [](PCB *p, const u8 *frm) {
    if (frm[cfrm_rec::kType] != kFcDetail) return;
    g_lu.states.push_back(get_cdlu(p, 1)[cdlu_rec::kState]);
    g_lu.moved += std::memcmp(&g_lu.before, &pcb_show(p)->curs, sizeof g_lu.before) != 0 ? 1 : 0;
  };
  const std::string missing = "ERROR - Record does not hold this key: enter another";
  // The records in key order: 123 and AB1 found, QQQ missing.
  const struct {
    bool suppress;
    std::vector<std::string> codes;
    std::string pages;
    std::vector<u8> states;
  } rows[] = {
      {false,
       {"AB1", "QQQ", "123"},
       "123      ONE TWO THREE|AB1      FIRST A|QQQ      " + std::string(50, '?') + "|" + missing,
       {1, 1, 0}},
      {true, {"AB1", "QQQ", "123"}, missing, {1, 1, 0}},
      {true, {"AB1", "123"}, "", {1, 1}},
  };
  for (const auto &x : rows) {
    SCOPED_TRACE(testing::Message() << x.suppress << " " << x.codes.size());
    g_lu = {};
    op_kit::lookup_codes = x.codes;
    const op_kit::result r = op_kit::run("OPL", 0, "FORM20", x.suppress);
    EXPECT_EQ(r.status, 2u) << r.sys_errors;
    EXPECT_EQ(layout(r), x.pages);
    EXPECT_EQ(r.sys_errors, "");
    EXPECT_EQ(g_lu.states, x.states);
    EXPECT_EQ(g_lu.moved, 0u);
    EXPECT_EQ(pt_kit::event_points(), x.codes.size() == 3 ? "23 23 23" : "23 23");
  }
  op_kit::on_image = nullptr;
  op_kit::after_image = nullptr;
}

// The detail-suppression option holds back the detail frame's images
// only: the report start and end frames print, the detail's event points
// run for every record.
TEST(OpSuppress, OnlyTheDetailFramesImagesAreHeldBack) {
  ASSERT_NO_FATAL_FAILURE(op_kit::start());
  sc_testing::stmt s = pt_kit::set_pdf("CANCEL OK", "0");
  s.ep(23).keys(kFcDetail, "  ", "   ").ctx(1);
  ASSERT_NO_FATAL_FAILURE(op_kit::define(
      "OPSU", {{kFcDetail, 1, {"DETAIL"}}, {kFcRptStart, 2, {"S"}}, {kFcRptEnd, 3, {"E"}}}, {}, false, {s}));
  for (const bool suppress : {false, true}) {
    SCOPED_TRACE(suppress);
    const op_kit::result r = op_kit::run("OPSU", 3, "", suppress);
    EXPECT_EQ(r.status, 2u) << r.sys_errors;
    // Without a form: an eject first and at the end.
    EXPECT_EQ(layout(r), suppress ? "S / E / " : "S / DETAIL R01|DETAIL R02|DETAIL R03 / E / ") << r.sys_errors;
    EXPECT_EQ(pt_kit::event_points(), "23 23 23");
  }
  // With a form that ejects neither first nor at the end, a report that
  // never started a page still prints its end frame on a sheet of its own.
  const op_kit::result r = op_kit::run("OPSU", 3, "FORM20", true);
  EXPECT_EQ(layout(r), "S / E") << r.sys_errors;
}

// A child output process invoked once per record of its parent joins the
// report once: its images are compiled into the report at its first run
// only (the report's image count and the child's image number stay); a
// later run only checks the ranges (chk_rng; unset, nothing), and each run
// takes the report's page number.
struct join_seen {
  std::vector<u16> img_cnt, img_num;
  std::vector<u32> checks, pages;
  u32 lent = 0;
};
join_seen g_join;
u32 g_checks = 0;

void note_child(PCB *p, const u8 *) {
  if (std::memcmp(p->inv.name, op_kit::kJoinChild, std::strlen(op_kit::kJoinChild)) != 0) return;
  g_join.img_cnt.push_back(op_st(p)->rpt->img_cnt);
  const u8 *img = fp_get_cimg(p);
  g_join.img_num.push_back(img != nullptr ? op_img_num(p, get_u32le(img + cimg_rec::kSeq)) : 0);
  g_join.checks.push_back(g_checks);
  // It writes into the owner's list, its own kept aside for its end.
  const op_state *s = op_st(p);
  g_join.lent +=
      p->msg_lists[0].get() == s->rpt_msg_arb.get() && s->own_msgs && s->own_msgs.get() != s->rpt_msg_arb.get();
  const u8 *page = fp::field(p, pdf::PDF6, pdf::kPdfPageNumber, 4);
  g_join.pages.push_back(page != nullptr ? get_u32le(page) : 0);
}

TEST(OpJoin, AChildRunTwiceJoinsTheReportOnce) {
  ASSERT_NO_FATAL_FAILURE(op_kit::start());
  ASSERT_NO_FATAL_FAILURE(op_kit::define_joined());
  op_kit::on_image = note_child;
  for (const bool check : {false, true}) {
    SCOPED_TRACE(check ? "chk_rng set" : "chk_rng unset");
    g_join = {};
    g_checks = 0;
    if (check)
      op_sum_fns.chk_rng = [](PCB *) -> u8 {
        ++g_checks;
        return 0;
      };
    const op_kit::result r = op_kit::run(op_kit::kJoinOwner, 12, "FORM20");
    op_sum_fns.chk_rng = nullptr;
    EXPECT_EQ(r.status, 2u) << r.sys_errors;
    EXPECT_EQ(r.sys_errors, "");
    std::string lines;
    for (u32 n = 1; n <= 12; ++n)
      lines += (n == 1    ? ""
                : n == 11 ? " / "
                          : "|") +
               std::string(n < 10 ? "DETAIL R0" : "DETAIL R") + std::to_string(n) + "|CHILD";
    EXPECT_EQ(layout(r), lines);
    // Image 1 the report's blank image, 2 the owner's detail image, 3 the
    // child's.
    EXPECT_EQ(g_join.img_cnt, std::vector<u16>(12, 3));
    EXPECT_EQ(g_join.img_num, std::vector<u16>(12, 3));
    std::vector<u32> checks(12, 0), pages(12, 1);
    for (u32 n = 0; check && n < 12; ++n) checks[n] = n;
    pages[10] = pages[11] = 2;
    EXPECT_EQ(g_join.checks, checks);
    EXPECT_EQ(g_join.pages, pages);
    EXPECT_EQ(g_join.lent, 12u);
  }
  op_kit::on_image = nullptr;
}

// The image modes over two records, ALTERNATE IMAGE NUMBER set before each
// pass of the detail image: mode 1 prints once whatever it is, mode 2 once
// while it is not 0, mode 3 again until a pass begins with 0.
TEST(OpImageMode, ThePassesOfEachMode) {
  ASSERT_NO_FATAL_FAILURE(op_kit::start());
  const struct {
    const char *name;
    u8 mode;
    std::vector<u8> alternates;
    const char *pages;
  } rows[] = {
      {"OPI1", 1, {0, 0}, "DETAIL R01|DETAIL R02"},
      {"OPI2", 2, {0, 1}, "DETAIL R02"},
      {"OPI3", 3, {1, 1, 0, 1, 0}, "DETAIL R01|DETAIL R01|DETAIL R02"},
      {"OPI4", 3, {0, 0}, ""},
  };
  for (const auto &x : rows) {
    SCOPED_TRACE(x.name);
    ASSERT_NO_FATAL_FAILURE(op_kit::define(x.name, {{kFcDetail, 1, {"DETAIL"}, op_kit::image_mode(x.mode)}}));
    op_kit::alternates = x.alternates;
    const op_kit::result r = op_kit::run(x.name, 2, "FORM20");
    EXPECT_EQ(r.status, 2u) << r.sys_errors;
    EXPECT_EQ(layout(r), x.pages) << r.sys_errors;
  }
  op_kit::alternates.clear();
}

// A detail frame writing through a report window whose cells are its
// image (1 row of 40 columns), over five records: an across window of two
// cells puts two records side by side and, full, goes below and starts
// afresh; a matrix window of 2 x 2 cells fills its first cell column
// down, then the second, and goes below when its cells are merged; the
// last records' window goes below at the run's end.
TEST(OpWindow, AcrossAndMatrixWindowsFillTheirCells) {
  ASSERT_NO_FATAL_FAILURE(op_kit::start());
  auto two = [](const char *a, const char *b) {
    std::string l = detail(a);
    l.resize(40, ' ');
    return l + detail(b);
  };
  const struct {
    const char *name;
    pc_procs::patch wnd;
    std::vector<std::string> lines;
  } rows[] = {
      {"OPW1", op_kit::window(2, 1, 80), {two("R01", "R02"), two("R03", "R04"), detail("R05")}},
      {"OPW2", op_kit::window(1, 2, 80), {two("R01", "R03"), two("R02", "R04"), detail("R05")}},
      {"OPW3", op_kit::window(2, 2, 80), {two("R01", "R02"), two("R03", "R04"), detail("R05")}},
  };
  for (const auto &x : rows) {
    SCOPED_TRACE(x.name);
    ASSERT_NO_FATAL_FAILURE(op_kit::define(x.name, {{kFcDetail, 1, {"DETAIL"}, x.wnd}}));
    const op_kit::result r = op_kit::run(x.name, 5, "FORM20");
    EXPECT_EQ(r.status, 2u) << r.sys_errors;
    EXPECT_EQ(r.sys_errors, "");
    EXPECT_EQ(op_kit::page_lines(r, 1), x.lines) << layout(r);
  }
}

}  // namespace op_test
}  // namespace
