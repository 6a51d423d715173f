// PRINT ON SCREEN after a report: run when the print options ask for it,
// over the whole print file; its end decides whether the file is kept.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "compile/testing/sc_testing.h"
#include "core/mark.h"
#include "core/mm.h"
#include "core/testing/test_files.h"
#include "dict/pdf.h"
#include "dict/testing/dd_screen.h"
#include "fms/fms_cat.h"
#include "interp/ii_rtprt.h"
#include "process/pc_rec.h"
#include "process/testing/pc_procs.h"
#include "proctypes/fp.h"
#include "proctypes/fp_int.h"
#include "proctypes/op.h"
#include "proctypes/testing/im_testing.h"
#include "proctypes/testing/op_kit.h"
#include "proctypes/testing/pt_kit.h"
#include "query/pm.h"
#include "query/pm_prt.h"
#include "runtime/pi_types.h"
#include "runtime/testing/rt_start.h"
#include "runtime/testing/rt_testing.h"

namespace {
namespace op_screen_test {

using namespace velt;

constexpr const char *kStandIn = "POS STANDIN";

// What the stand-in for PRINT ON SCREEN found: its parent, and the pages
// of the parent's print file it could read.
struct screen_run {
  std::string parent;
  i32 pages = 0;
};
std::vector<screen_run> g_runs;
char g_option = '1';
u32 g_ends = 2;
bool g_armed = false;

// The pages of lines of the report's print file a reader finds, as the
// print preview reopens it.
i32 readable_pages(PCB *owner) {
  rm_report rep;
  if (rm_report_point == nullptr || !rm_report_point(owner, &rep) || rep.prt == nullptr) return -1;
  prt_blk *b = rep.prt;
  if (pm_close_point(b) == 0 || pm_open_point(b) == 0) return -1;
  auto *text = static_cast<char *>(MM_ALLOC(mm_generic_pool(), kPrtCols + 1));
  auto *words = static_cast<u32 *>(MM_ALLOC(mm_generic_pool(), 4 * kPrtCols));
  i32 n = 0;
  for (i32 p = 1; p < 100; ++p) {
    prt_line l{};
    l.text = text;
    l.words = words;
    l.width = kPrtCols;
    b->page = p;
    b->line = 0;
    if (pm_read_point(b, &l) == 0 || b->page != p) break;
    // The eject at the report's end begins no page of lines.
    if (l.control == kPrtEject && (pm_rdnxt_point(b, &l) == 0 || b->page != p)) break;
    n = p;
  }
  mm_free(words);
  mm_free(text);
  return n;
}

void set_option(PCB *pcb) {
  if (u8 *o = fp::field(pcb, pdf::PDF0, 0, pdf::rec_len(pdf::PDF0))) o[pdf::kPdfPrintOnScreen] = g_option;
}

class PrintOnScreen : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(op_kit::start());
    ASSERT_NO_FATAL_FAILURE(pt_kit::define_child(kStandIn));
    pm_register();
    op_screen_proc = {"TST", pt_kit::kChildType, kStandIn};
    g_runs.clear();
    op_kit::on_image = [](PCB *pcb, const u8 *) { arm(pcb); };
  }
  void TearDown() override {
    op_kit::on_image = nullptr;
    pt_kit::on_image = nullptr;
    pt_kit::on_child = nullptr;
    op_screen_proc = {};
  }
  // The option and the stand-in's end and hook, set once a run.
  static void arm(PCB *pcb) {
    set_option(pcb);
    if (g_armed) return;
    g_armed = true;
    pt_kit::ends[kStandIn] = {g_ends};
    pt_kit::on_child = [](PCB *pcb) {
      PCB *parent = pcb->inv.parent.get();
      g_runs.push_back({parent != nullptr ? std::string(parent->inv.name, 3) : "-",
                        parent != nullptr ? readable_pages(parent) : -1});
    };
  }
};

// After the report's last page: with the option "1" the process runs as
// the owner's child over every page; its 4 ends the report with 4 and
// discards the print file, its 2 or 37 keeps it; any other option runs
// nothing.
TEST_F(PrintOnScreen, TheReportsEndRunsItAndItsEndDecidesTheFile) {
  ASSERT_NO_FATAL_FAILURE(op_kit::define("OPW", {{kFcDetail, 1, {"DETAIL"}}}));
  const struct {
    char option;
    u32 ends;  // the stand-in's end status
    u32 status;
    bool printed;
    size_t runs;
  } rows[] = {
      {'1', 2, 2, true, 1}, {'1', 4, 4, false, 1}, {'1', 37, 37, true, 1}, {'0', 4, 2, true, 0}, {' ', 4, 2, true, 0}};
  for (const auto &x : rows) {
    SCOPED_TRACE(std::string(1, x.option) + " " + std::to_string(x.ends));
    g_option = x.option;
    g_runs.clear();
    // 130 records on pages of 60 lines: three pages. The kit's run
    // resets its scripts and hooks; the stand-in's are set at the first
    // report image.
    g_ends = x.ends;
    g_armed = false;
    op_kit::result r;
    r = op_kit::run("OPW", 130);
    EXPECT_EQ(r.status, x.status) << r.sys_errors;
    EXPECT_EQ(r.printed, x.printed);
    ASSERT_EQ(g_runs.size(), x.runs);
    if (x.runs != 0) {
      EXPECT_EQ(g_runs[0].parent, "OPW");
      EXPECT_EQ(g_runs[0].pages, 3);
    }
  }
}

// An inquiry's record ends its own report: the option "1" runs the
// process over that report, any other option runs nothing.
TEST_F(PrintOnScreen, AnInquiryRecordRunsItOnlyWhenAsked) {
  ASSERT_NO_FATAL_FAILURE(
      op_kit::define("OPQS", {{14, 1, {"KEY"}}, {kFcDetail, 2, {"DETAIL"}}}, {}, false, {}, kTypeInquiry));
  for (const char option : {'1', ' ', '0'}) {
    SCOPED_TRACE(std::string(1, option));
    g_option = option;
    g_runs.clear();
    g_armed = false;
    pt_kit::reset();
    pt_kit::images = {22};
    // The first pass enters R02's key and asks for the option; the pass
    // after the script ends the process.
    pt_kit::on_image = [](PCB *p) {
      if (pt_kit::images.empty()) unwind_to_frame(2);
      std::memcpy(p->pcf_arb->rec.get(), "R02", 3);
      arm(p);
    };
    EXPECT_EQ(op_kit::run_inquiry("OPQS", 3), 2u);
    ASSERT_EQ(g_runs.size(), option == '1' ? 1u : 0u);
    if (!g_runs.empty()) {
      EXPECT_EQ(g_runs[0].parent, "OPQ");
      EXPECT_EQ(g_runs[0].pages, 1);
    }
  }
}

// The runtime's PRINT ON SCREEN as the program runs it (velt_runprobe on a
// copy of the installed root, its shows answered from a key script): over
// the print file of an output process of 0AD that prints LINE 001 to LINE
// 021 on pages of 8 lines (its form) and asks for the print on screen.
constexpr char kReport[] = "POS REPORT";
constexpr int kLines = 21, kPage = 8;

std::string line_text(int n) {
  char t[24];
  std::snprintf(t, sizeof t, "LINE %03d", n);
  return t;
}

class PrintOnScreenRun : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(rt_testing::start_on_installed_root());
    std::vector<u8> proc = pc_procs::proc(kTypeOutput, kReport);
    proc[dproc::kSave] = '0';
    ASSERT_NO_FATAL_FAILURE(op_kit::put_0ad(INIT_DPROC_FDB, {proc}));
    ASSERT_NO_FATAL_FAILURE(op_kit::put_0ad(
        INIT_DFRM_FDB, {pc_procs::frame(kTypeOutput, kReport, kFcDetail, 1,
                                        {{dfrm::kRow, dd_screen::le32(1) + dd_screen::le32(1) + dd_screen::le32(21) +
                                                          dd_screen::le32(80)}})}));
    const dd_screen::owner o{kTypeOutput, kReport, kFcDetail, 1, 1};
    ASSERT_NO_FATAL_FAILURE(op_kit::put_0ad(INIT_DIMG_FDB, {dd_screen::image(o, dd_screen::at(1, 1, kLines, 40))}));
    std::vector<std::vector<u8>> rows;
    for (int n = 1; n <= kLines; ++n) rows.push_back(dd_screen::row(o, n, line_text(n)));
    ASSERT_NO_FATAL_FAILURE(op_kit::put_0ad(INIT_DROW_FDB, rows));
    // The form: pages of 8 lines, no eject first or at the end.
    ASSERT_NO_FATAL_FAILURE(op_kit::put_form("POSFORM", kPage, 80));
    // Start of process: the form, print on screen, dispatch, and the mode
    // that keeps the file without starting the dispatch program.
    ASSERT_NO_FATAL_FAILURE(op_kit::put_0ad(INIT_DSTMT_FDB, op_kit::start_sets(kReport, {{"PRINT FORM ID", "POSFORM"},
                                                                                         {"PRINT ON SCREEN", "1"},
                                                                                         {"PRINT DISPATCH", "1"},
                                                                                         {"PRINT MODE", "3"}})));
    prt_dir = velt_test::make_temp_dir("velt_pos");
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(prt_dir, ec);
  }
  rt_testing::run_out run(const char *keys) {
    return rt_testing::run_program(
        {"-a=0AD", "-t=Output", std::string("-p=") + kReport},
        {std::string("VELT_RUNPROBE_KEYS=") + keys, "VELT_RUNPROBE_SCREEN=1", "VELT_PRT_FI_DIR=" + prt_dir + "/"});
  }
  // The print files the run left (its option files aside).
  int print_files() const {
    int n = 0;
    for (const auto &e : std::filesystem::directory_iterator(prt_dir)) n += e.path().extension() != ".cfg" ? 1 : 0;
    return n;
  }
  std::string prt_dir;
};

// Each key's page: the first page first, NEXT RECORD the next (the last
// stays the last), PREV IMAGE the one before (the first stays the first),
// each page's lines from the image's second row, the rest blank; END ends
// with 2 and keeps the print file, CANCEL ends with 4 and the report
// discards it.
TEST_F(PrintOnScreenRun, PagesByKeyAndTheEndKeepsOrDiscardsTheFile) {
  const struct {
    const char *keys;
    std::vector<int> pages;  // the page each show shows
    u32 status;
    int files;
  } cases[] = {
      {"NEXT RECORD,NEXT RECORD,PREV IMAGE,END", {1, 2, 3, 2}, 2, 1},
      {"PREV IMAGE,NEXT RECORD,NEXT RECORD,NEXT RECORD,CANCEL", {1, 1, 2, 3, 3}, 4, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.keys);
    std::filesystem::remove_all(prt_dir);
    std::filesystem::create_directories(prt_dir);
    const rt_testing::run_out r = run(c.keys);
    EXPECT_TRUE(r.has("start 2 0LA 00 PRINT ON SCREEN kind=0")) << r.out << r.err;
    EXPECT_TRUE(r.has(
        "end 2 0LA 00 PRINT ON SCREEN kind=0 family=1 parent=0AD/POS REPORT status=" + std::to_string(c.status) + " "))
        << r.out;
    EXPECT_FALSE(r.has("syserr")) << r.out;
    std::vector<std::map<int, std::string>> want;
    for (const int p : c.pages) {
      std::map<int, std::string> rows;
      for (int n = (p - 1) * kPage + 1; n <= std::min(p * kPage, kLines); ++n)
        rows[n - (p - 1) * kPage + 1] = line_text(n);
      want.push_back(rows);
    }
    std::vector<std::map<int, std::string>> got;
    for (const auto &s : r.screens()) {
      std::map<int, std::string> rows;
      for (int row = 2; row <= 19; ++row)
        if (s.count(row) != 0) rows[row] = s.at(row);
      got.push_back(rows);
      // The keys' lines, with the keys the keymap in use binds: the page
      // keys end the work area, clear of the rule under it, and the keys
      // that leave follow the page number.
      EXPECT_EQ(s.count(20) != 0 ? s.at(20) : "", " NEXT RECORD (Ctrl-N) next page, PREV IMAGE (Ctrl-P) page before");
      EXPECT_EQ(s.count(21), 0u);
      EXPECT_EQ(s.count(1) != 0 ? s.at(1).substr(s.at(1).find("Page")) : "",
                "Page " + std::to_string(c.pages[std::min(got.size(), c.pages.size()) - 1]) +
                    "           END (Ctrl-E or F4) done, CANCEL (F1 F4) discards");
    }
    EXPECT_EQ(got, want) << r.out;
    EXPECT_EQ(print_files(), c.files);
  }
}

// The progress line on the screen while the report runs: the report
// message in a window of its own width in the middle of the screen (row
// 8 of 24, centred in 80 columns), nothing else above the status lines; a
// blank message the text of 1300; one beginning with two double quotes
// no window at all.
std::string g_progress_row, g_rest;
TEST(OpProgress, TheProgressWindowShowsTheReportMessage) {
  ASSERT_NO_FATAL_FAILURE(op_kit::start());
  const auto img = fp_img_fn;
  im_testing::screen_run scr;
  fp_img_fn = img;
  const std::string word = pt_kit::message(1300);
  ASSERT_FALSE(word.empty());
  const struct {
    const char *name, *msg;
    std::string shown;
  } rows[] = {{"OPG1", "COUNTING ORDERS", "COUNTING ORDERS"}, {"OPG2", "", word}, {"OPG3", "\"\"QUIET", ""}};
  op_kit::on_image = [](PCB *, const u8 *) {
    wm_testing::headless *t = wm_testing::headless::current();
    g_progress_row = t->screen.at(7);
    g_rest.clear();
    // Rows 1 to 21, the status lines below them aside.
    for (size_t r = 0; r < 21; ++r)
      if (r != 7 && t->screen[r].find_first_not_of(' ') != std::string::npos) g_rest += t->screen[r] + "\n";
  };
  for (const auto &x : rows) {
    SCOPED_TRACE(x.name);
    ASSERT_NO_FATAL_FAILURE(op_kit::define(x.name, {{kFcDetail, 1, {"DETAIL"}}}, op_kit::message(x.msg)));
    g_progress_row = "unset";
    // What an earlier run left on the terminal is gone.
    for (std::string &row : scr.term.screen) row.assign(row.size(), ' ');
    const op_kit::result r = op_kit::run(x.name, 1, "FORM20");
    EXPECT_EQ(r.sys_errors, "");
    std::string want(80, ' ');
    want.replace((80 - x.shown.size()) / 2 - 1, x.shown.size(), x.shown);
    EXPECT_EQ(g_progress_row, want);
    EXPECT_EQ(g_rest, "");
  }
  op_kit::on_image = nullptr;
}

}  // namespace op_screen_test
}  // namespace
