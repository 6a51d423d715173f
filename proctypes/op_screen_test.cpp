// PRINT ON SCREEN after a report: run when the print options ask for it,
// over the whole print file; its end decides whether the file is kept.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/mark.h"
#include "core/mm.h"
#include "dict/pdf.h"
#include "interp/ii_rtprt.h"
#include "proctypes/fp.h"
#include "proctypes/fp_int.h"
#include "proctypes/op.h"
#include "proctypes/testing/op_kit.h"
#include "proctypes/testing/pt_kit.h"
#include "query/pm.h"
#include "query/pm_prt.h"
#include "runtime/pi_types.h"

namespace {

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
  } rows[] = {{'1', 2, 2, true, 1}, {'1', 4, 4, false, 1}, {'1', 37, 37, true, 1}, {'0', 4, 2, true, 0},
              {' ', 4, 2, true, 0}};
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

}  // namespace
