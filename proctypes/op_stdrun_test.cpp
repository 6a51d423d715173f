// The standard heading and subtotal processes of 0LA as the program runs
// them (velt_runprobe on a copy of the installed root): output processes
// of 0AD written into the copy's design files, whose print files are read
// back by page and line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "compile/testing/sc_testing.h"
#include "core/com.h"
#include "core/testing/test_files.h"
#include "core/ut.h"
#include "dict/testing/dd_query.h"
#include "dict/testing/dd_screen.h"
#include "fms/fms_cat.h"
#include "fms/testing/fm_testing.h"
#include "interp/testing/ii_testing_prt.h"
#include "process/pc_rec.h"
#include "process/testing/pc_procs.h"
#include "proctypes/op.h"
#include "proctypes/qp.h"
#include "proctypes/testing/op_kit.h"
#include "proctypes/testing/pt_kit.h"
#include "query/pm_prt.h"
#include "runtime/pi_types.h"
#include "runtime/testing/rt_start.h"
#include "runtime/testing/rt_testing.h"
#include "types/delem.h"

namespace op_stdrun_testing {
namespace {
namespace op_stdrun_test {

using namespace velt;
using pc_procs::operator+;

// The headings of a 0LA work field, as a designer gives them in the
// dictionary: its element rewritten in the copy.
void set_headings(const char *field, const char *h1, const char *h2, const char *ap = "0LA") {
  cat_file f(INIT_DELEM_FDB, ap, "00");
  ASSERT_TRUE(f.open(com->base_scope, kFoSysdirOpt, 0x0F, 0x0F)) << f.status();
  arb *a = f.file();
  auto *e = reinterpret_cast<DELEM *>(fm_testing::buf(sizeof(DELEM)));
  a->rec = reinterpret_cast<u8 *>(e);
  a->max_len = sizeof(DELEM);
  a->key_num = 0;
  a->key_end = nullptr;
  a->options = kAoFirst;
  ASSERT_TRUE(fm_start(a)) << a->status;
  bool found = false;
  a->options = kAoHold;
  while (!found && fm_rdnxt(a))
    found = std::memcmp(e->elem_name, field, std::strlen(field)) == 0 &&
            ut_buflen(e->elem_name, sizeof e->elem_name) == std::strlen(field);
  ASSERT_TRUE(found) << field;
  ut_cpy_fill(e->head1, h1, sizeof e->head1);
  ut_cpy_fill(e->head2, h2, sizeof e->head2);
  a->options = 0;
  ASSERT_TRUE(fm_rewrite(a)) << a->status;
}

// Start of process: the database DBH (a system application's process has
// none of its own), the form STDFORM and the print options that keep the
// print file without starting the dispatch program.
std::vector<std::vector<u8>> keep_print_file(const char *name) {
  return op_kit::start_sets(
      name, {{"PROCESS DATABASE", "DBH"}, {"PRINT FORM ID", "STDFORM"}, {"PRINT DISPATCH", "1"}, {"PRINT MODE", "3"}});
}

// The text at column 1, then the value from column 30.
std::string at30(const std::string &left, const char *value) {
  return left + std::string(29 - left.size(), ' ') + value;
}

class StdReportRun : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(rt_testing::start_on_installed_root());
    rt_testing::sa_files sa;
    ASSERT_TRUE(sa.add_database("DBH", "SALES DATABASE"));
    // The run's user USR, by this process's login name.
    sa.user = rt_testing::open_sa("USER", INIT_DUSR_FDB);
    const std::string login = rt_testing::login_name();
    u8 *u = rt_testing::blank_rec(cat_rec_len("USER"), {{0, "USR"}});
    std::memcpy(u + 3, login.data(), std::min<size_t>(login.size(), 30));
    ASSERT_TRUE(rt_testing::put(sa.user, u, cat_rec_len("USER")));
    // The reports' form: pages of 12 lines, 80 columns.
    ASSERT_NO_FATAL_FAILURE(op_kit::put_form("STDFORM", 12, 80));
    prt_dir = velt_test::make_temp_dir("velt_stdrun");
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(prt_dir, ec);
  }
  // Runs the output process of 0AD: the lines of each page of its print
  // file, trailing blanks dropped, blank lines kept as "".
  std::vector<std::vector<std::string>> run(const char *name, u8 type = kTypeOutput, const char *keys = nullptr) {
    std::filesystem::remove_all(prt_dir);
    std::filesystem::create_directories(prt_dir);
    std::vector<std::string> env = {"VELT_PRT_FI_DIR=" + prt_dir + "/", "VELT_STD_PGH_MASK=AD 08"};
    if (keys != nullptr) env.push_back(std::string("VELT_RUNPROBE_KEYS=") + keys);
    out = rt_testing::run_program({"-a=0AD", type == kTypeOutput ? "-t=Output" : "-t=Input", std::string("-p=") + name},
                                  env);
    std::vector<std::vector<std::string>> pages;
    for (const auto &e : std::filesystem::directory_iterator(prt_dir)) {
      if (e.path().extension() == ".cfg") continue;
      std::ifstream in(e.path(), std::ios::binary);
      std::stringstream ss;
      ss << in.rdbuf();
      for (const ii_testing::prt_rec &x : ii_testing::decode_print(ss.str())) {
        if (x.control != kPrtAdvance) continue;
        if (static_cast<i32>(pages.size()) < x.page) pages.resize(static_cast<size_t>(x.page));
        std::vector<std::string> &lines = pages[static_cast<size_t>(x.page - 1)];
        for (u32 i = 1; i < x.advance; ++i) lines.emplace_back();
        std::string t = x.text;
        while (!t.empty() && t.back() == ' ') t.pop_back();
        lines.push_back(t);
      }
    }
    return pages;
  }
  rt_testing::run_out out;
  std::string prt_dir;
};

// An item that keeps its column: no float gap.
const pc_procs::patch kFixed = {{0xc9, std::string(1, '\xff')}};

constexpr int kRows = 8;

// A report asking for the standard page heading and standard column
// headings with "-" as its underline character, over no primary file: its
// detail frame's image (8 lines, DETAIL 1 to DETAIL 8) shows on its first
// line two work fields, one with a heading of two lines at column 20, one
// of a second line only at column 40. With a page
// heading frame of its own the standard page heading comes first, then the
// frame, then the column headings; without one the standard page heading
// prints the column headings itself.
void define_report(const char *name, bool page_frame) {
  std::vector<u8> proc =
      pc_procs::proc(kTypeOutput, name, {{dproc::kStdPageHdg, "1"}, {dproc::kStdColHdg, "1"}, {dproc::kHdgOpt, "-"}});
  proc[dproc::kSave] = '0';
  ut_cpy_fill(proc.data() + dproc::kHeading, "MONTHLY REPORT", 60);
  ASSERT_NO_FATAL_FAILURE(op_kit::put_0ad(INIT_DPROC_FDB, {proc}));
  const pc_procs::patch where = {
      {dfrm::kRow, dd_screen::le32(1) + dd_screen::le32(1) + dd_screen::le32(21) + dd_screen::le32(80)}};
  std::vector<std::vector<u8>> frames = {pc_procs::frame(kTypeOutput, name, kFcDetail, 1, where)};
  const dd_screen::owner d{kTypeOutput, name, kFcDetail, 1, 1};
  std::vector<std::vector<u8>> images = {dd_screen::image(d, dd_screen::at(1, 1, kRows, 80))};
  std::vector<std::vector<u8>> rows;
  for (int n = 1; n <= kRows; ++n) rows.push_back(dd_screen::row(d, n, "DETAIL " + std::to_string(n)));
  if (page_frame) {
    frames.push_back(pc_procs::frame(kTypeOutput, name, kFcPageHdg, 1, where));
    const dd_screen::owner h{kTypeOutput, name, kFcPageHdg, 1, 1};
    images.push_back(dd_screen::image(h, dd_screen::at(1, 1, 1, 80)));
    rows.push_back(dd_screen::row(h, 1, "OWN PAGE HEADING"));
  }
  ASSERT_NO_FATAL_FAILURE(op_kit::put_0ad(INIT_DFRM_FDB, frames));
  ASSERT_NO_FATAL_FAILURE(op_kit::put_0ad(INIT_DIMG_FDB, images));
  ASSERT_NO_FATAL_FAILURE(op_kit::put_0ad(INIT_DROW_FDB, rows));
  ASSERT_NO_FATAL_FAILURE(op_kit::put_0ad(INIT_DITM_FDB, {dd_screen::item(d, 1, 20, "0LA", "ERR CLASS WORD", kFixed),
                                                          dd_screen::item(d, 1, 40, "0LA", "QE AP", kFixed)}));
  ASSERT_NO_FATAL_FAILURE(op_kit::put_0ad(INIT_DSTMT_FDB, keep_print_file(name)));
}

// On pages of 12 lines the 8 detail lines go over two pages, each headed
// by the standard page heading (the date by the run's mask at column 1 of
// line 2, the user at 67, the page word and the page's number ending at
// column 80, the title centred on line 3) and the column headings, two
// lines and the underline.
TEST_F(StdReportRun, ThePageAndColumnHeadingsArriveOnThePrintedPage) {
  ASSERT_NO_FATAL_FAILURE(set_headings("ERR CLASS WORD", "CLASS", "WORD"));
  ASSERT_NO_FATAL_FAILURE(set_headings("QE AP", "", "CODE"));
  ASSERT_NO_FATAL_FAILURE(define_report("STD HEADED", false));
  ASSERT_NO_FATAL_FAILURE(define_report("STD FRAMED", true));
  auto heading = [](int page, bool framed) {
    std::vector<std::string> h = {
        std::string(33, ' ') + "SALES DATABASE",
        "AD 20" + std::string(61, ' ') + "USR Page 0000" + std::to_string(page),
        std::string(33, ' ') + "MONTHLY REPORT",
    };
    if (framed) h.push_back("OWN PAGE HEADING");
    h.push_back(std::string(19, ' ') + "CLASS");
    h.push_back(std::string(19, ' ') + "WORD" + std::string(16, ' ') + "CODE");
    h.push_back(std::string(80, '-'));
    return h;
  };
  for (const bool framed : {false, true}) {
    SCOPED_TRACE(framed ? "with a page heading frame" : "without one");
    const std::vector<std::vector<std::string>> pages = run(framed ? "STD FRAMED" : "STD HEADED");
    EXPECT_FALSE(out.has("syserr")) << out.out << out.err;
    std::string shown;
    for (const auto &pg : pages) {
      shown += "--\n";
      for (const std::string &l : pg) shown += l + "\n";
    }
    ASSERT_EQ(pages.size(), 2u) << shown << out.out << out.err;
    for (int p = 1; p <= 2; ++p) {
      SCOPED_TRACE(p);
      const std::vector<std::string> &got = pages[static_cast<size_t>(p - 1)];
      const std::vector<std::string> want = heading(p, framed);
      ASSERT_GE(got.size(), want.size());
      EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + static_cast<long>(want.size())), want);
      EXPECT_EQ(got.back(), p == 1 ? "DETAIL " + std::to_string(12 - want.size()) : "DETAIL 8");
    }
  }
}

// A report over the forms on file, of the width: each detail line shows
// the form's id at column 1 and totals its lines at column 30 and its
// width at column 50 (4 columns each).
void define_totals(const char *name, u16 width) {
  std::vector<u8> proc = pc_procs::proc(kTypeOutput, name, pc_procs::pcf("0SA", "FORM"));
  proc[dproc::kSave] = '0';
  put_u16le(proc.data() + dproc::kU306, width);
  ASSERT_NO_FATAL_FAILURE(op_kit::put_0ad(INIT_DPROC_FDB, {proc}));
  const pc_procs::patch where = {
      {dfrm::kRow, dd_screen::le32(1) + dd_screen::le32(1) + dd_screen::le32(21) + dd_screen::le32(80)}};
  ASSERT_NO_FATAL_FAILURE(op_kit::put_0ad(INIT_DFRM_FDB, {pc_procs::frame(kTypeOutput, name, kFcDetail, 1, where)}));
  const dd_screen::owner d{kTypeOutput, name, kFcDetail, 1, 1};
  ASSERT_NO_FATAL_FAILURE(op_kit::put_0ad(INIT_DIMG_FDB, {dd_screen::image(d, dd_screen::at(1, 1, 1, 80))}));
  ASSERT_NO_FATAL_FAILURE(op_kit::put_0ad(INIT_DROW_FDB, {dd_screen::row(d, 1, "")}));
  const pc_procs::patch total = kFixed + pc_procs::patch{{ditm::kTotKind, dd_screen::byte(1)}};
  ASSERT_NO_FATAL_FAILURE(op_kit::put_0ad(INIT_DITM_FDB, {dd_screen::item(d, 1, 1, "0SA", "FORM ID", kFixed),
                                                          dd_screen::item(d, 1, 30, "0SA", "FORM LINES", total),
                                                          dd_screen::item(d, 1, 50, "0SA", "FORM WIDTH", total)}));
  ASSERT_NO_FATAL_FAILURE(op_kit::put_0ad(INIT_DSTMT_FDB, keep_print_file(name)));
}

// Without ranges the report's end runs its generated grand-total footing:
// STANDARD SUBTOTAL prints the title, then each total where its item's
// detail values stand (62 lines of the three forms at column 30, 252
// columns at 50); a total that would end past the report's width is left
// out.
TEST_F(StdReportRun, TheGrandTotalUnderItsColumnsWithinTheWidth) {
  ASSERT_NO_FATAL_FAILURE(op_kit::put_form("WIDE", 20, 132));
  ASSERT_NO_FATAL_FAILURE(op_kit::put_form("NARROW", 30, 40));
  ASSERT_NO_FATAL_FAILURE(define_totals("STD TOTALS", 80));
  ASSERT_NO_FATAL_FAILURE(define_totals("STD TOTALS 52", 52));
  const struct {
    const char *name;
    std::string totals;
  } cases[] = {
      {"STD TOTALS", std::string(29, ' ') + "62" + std::string(18, ' ') + "252"},
      {"STD TOTALS 52", std::string(29, ' ') + "62"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::vector<std::string>> pages = run(c.name);
    EXPECT_FALSE(out.has("syserr")) << out.out << out.err;
    EXPECT_TRUE(out.has("start 3 0LA 00 STANDARD SUBTOTAL")) << out.out << out.err;
    ASSERT_EQ(pages.size(), 1u) << out.out << out.err;
    ASSERT_EQ(pages[0].size(), 5u) << testing::PrintToString(pages[0]) << out.out;
    EXPECT_EQ(pages[0][3], "Grand total");
    EXPECT_EQ(pages[0][4], c.totals);
  }
}

// A sorted report: the output process STD GROUPED over the forms on file
// through the query STD QUERY, which sorts them by their text with a
// break asking for a range heading and footing, run as the automatic child
// of the input process STD GROUPS (no primary file, no image), so that it
// owns its report; each detail line shows the form's id and totals its
// lines at column 30.
void define_grouped(bool range_colh = false) {
  using dd_screen::owner;
  const pc_procs::patch where = {
      {dfrm::kRow, dd_screen::le32(1) + dd_screen::le32(1) + dd_screen::le32(21) + dd_screen::le32(80)}};
  std::vector<u8> query = pc_procs::proc(kTypeQuery, "STD QUERY", pc_procs::pcf("0SA", "FORM"));
  query[dproc::kSave] = '0';
  std::vector<u8> parent = pc_procs::proc(kTypeInput, "STD GROUPS");
  parent[dproc::kSave] = '0';
  std::vector<u8> child = pc_procs::proc(kTypeOutput, "STD GROUPED", pc_procs::pcf("0SA", "FORM"));
  child[dproc::kSave] = '0';
  ASSERT_NO_FATAL_FAILURE(op_kit::put_0ad(INIT_DPROC_FDB, {query, parent, child}));
  std::vector<std::vector<u8>> frames = {
      pc_procs::frame(kTypeQuery, "STD QUERY", kFrmSort, 1,
                      pc_procs::operator+(where, {{dfrm::kSortLimit, pc_procs::le32(1)}})),
      pc_procs::frame(kTypeInput, "STD GROUPS", 1, 1, where),
      pc_procs::frame(kTypeOutput, "STD GROUPED", kFcDetail, 1, where)};
  // The range heading of FORM TEXT asking for range column headings.
  if (range_colh)
    frames.push_back(pc_procs::frame(kTypeOutput, "STD GROUPED", kFcRngHdg, 2,
                                     where + pc_procs::patch{{dfrm::kBrkAp, "0SA"},
                                                             {dfrm::kBrkName, std::string("FORM TEXT").append(13, ' ')},
                                                             {dfrm::kBrkOcc, pc_procs::le16(1)},
                                                             {dfrm::kHdgKind, std::string(1, '\x02')}}));
  ASSERT_NO_FATAL_FAILURE(op_kit::put_0ad(INIT_DFRM_FDB, frames));
  ASSERT_NO_FATAL_FAILURE(
      op_kit::put_0ad(INIT_DSORT_FDB, {dd_query::sort(owner{kTypeQuery, "STD QUERY", kFrmSort, 1, 0}, 1, "0SA",
                                                      "FORM TEXT", {{0x46, "1"}, {0x48, "1"}})}));
  const owner d{kTypeOutput, "STD GROUPED", kFcDetail, 1, 1};
  ASSERT_NO_FATAL_FAILURE(op_kit::put_0ad(INIT_DIMG_FDB, {dd_screen::image(d, dd_screen::at(1, 1, 1, 80))}));
  ASSERT_NO_FATAL_FAILURE(op_kit::put_0ad(INIT_DROW_FDB, {dd_screen::row(d, 1, "")}));
  const pc_procs::patch total = kFixed + pc_procs::patch{{ditm::kTotKind, dd_screen::byte(1)}};
  ASSERT_NO_FATAL_FAILURE(op_kit::put_0ad(INIT_DITM_FDB, {dd_screen::item(d, 1, 1, "0SA", "FORM ID", kFixed),
                                                          dd_screen::item(d, 1, 30, "0SA", "FORM LINES", total)}));
  ASSERT_NO_FATAL_FAILURE(op_kit::put_0ad(
      INIT_DCHLD_FDB, {dd_query::child(owner{kTypeInput, "STD GROUPS", 1, 1, 0}, 0, 1, kTypeOutput, "0AD",
                                       "STD GROUPED", dd_query::field_at(0x74, "0AD", "STD QUERY", 30))}));
  ASSERT_NO_FATAL_FAILURE(op_kit::put_0ad(INIT_DSTMT_FDB, keep_print_file("STD GROUPED")));
}

// Each group of the sorted report begins with STANDARD SUBHEADING (the
// range field's label, then its value: blank for STDFORM) and ends with
// STANDARD SUBTOTAL (the label and "Subtotal", then the group's lines
// under column 30).
TEST_F(StdReportRun, EachGroupHasItsSubheadingAndSubtotal) {
  ASSERT_NO_FATAL_FAILURE(op_kit::put_form("F1", 10, 20, "EAST"));
  ASSERT_NO_FATAL_FAILURE(op_kit::put_form("F2", 5, 30, "EAST"));
  ASSERT_NO_FATAL_FAILURE(op_kit::put_form("F3", 7, 40, "WEST"));
  ASSERT_NO_FATAL_FAILURE(define_grouped());
  const std::vector<std::vector<std::string>> pages = run("STD GROUPS", kTypeInput, "END");
  EXPECT_FALSE(out.has("syserr")) << out.out << out.err;
  std::vector<std::string> lines;
  for (const auto &pg : pages) lines.insert(lines.end(), pg.begin(), pg.end());
  auto at30 = [](const std::string &left, const char *value) {
    return left + std::string(29 - left.size(), ' ') + value;
  };
  const std::vector<std::string> want = {
      "FORM TEXT",
      "",
      at30("STDFORM", "12"),
      "FORM TEXT Subtotal",
      at30("", "12"),
      "FORM TEXT",
      "EAST",
      at30("F1", "10"),
      at30("F2", "5"),
      "FORM TEXT Subtotal",
      at30("", "15"),
      "FORM TEXT",
      "WEST",
      at30("F3", "7"),
      "FORM TEXT Subtotal",
      at30("", "7"),
  };
  EXPECT_EQ(lines, want) << out.out;
}

// The sorted report with a range heading of its own asking for range
// column headings: each group begins with FORM ID's headings, FORM and ID
// at its column 1, underlined.
TEST_F(StdReportRun, EachGroupBeginsWithItsRangeColumnHeadings) {
  ASSERT_NO_FATAL_FAILURE(op_kit::put_form("F1", 10, 20, "EAST"));
  ASSERT_NO_FATAL_FAILURE(op_kit::put_form("F3", 7, 40, "WEST"));
  ASSERT_NO_FATAL_FAILURE(set_headings("FORM ID", "FORM", "ID", "0SA"));
  ASSERT_NO_FATAL_FAILURE(define_grouped(true));
  const std::vector<std::vector<std::string>> pages = run("STD GROUPS", kTypeInput, "END");
  EXPECT_FALSE(out.has("syserr")) << out.out << out.err;
  std::vector<std::string> lines;
  for (const auto &pg : pages) lines.insert(lines.end(), pg.begin(), pg.end());
  const std::vector<std::string> want = {
      "FORM", "ID", "____", at30("STDFORM", "12"), "FORM TEXT Subtotal", at30("", "12"),
      "FORM", "ID", "____", at30("F1", "10"),      "FORM TEXT Subtotal", at30("", "10"),
      "FORM", "ID", "____", at30("F3", "7"),       "FORM TEXT Subtotal", at30("", "7"),
  };
  EXPECT_EQ(lines, want) << out.out;
}

// A report asking for the standard page heading whose detail frame's
// automatic child, an output process over the forms on file, totals their
// lines: the heading shows no total of the child's.
TEST_F(StdReportRun, AChildsTotalsStayOutOfThePageHeading) {
  using dd_screen::owner;
  const pc_procs::patch where = {
      {dfrm::kRow, dd_screen::le32(1) + dd_screen::le32(1) + dd_screen::le32(21) + dd_screen::le32(80)}};
  std::vector<u8> parent = pc_procs::proc(kTypeOutput, "STD NESTED", {{dproc::kStdPageHdg, "1"}});
  parent[dproc::kSave] = '0';
  ut_cpy_fill(parent.data() + dproc::kHeading, "NESTED", 60);
  std::vector<u8> child = pc_procs::proc(kTypeOutput, "STD NESTED FORMS", pc_procs::pcf("0SA", "FORM"));
  child[dproc::kSave] = '0';
  ASSERT_NO_FATAL_FAILURE(op_kit::put_0ad(INIT_DPROC_FDB, {parent, child}));
  ASSERT_NO_FATAL_FAILURE(
      op_kit::put_0ad(INIT_DFRM_FDB, {pc_procs::frame(kTypeOutput, "STD NESTED", kFcDetail, 1, where),
                                      pc_procs::frame(kTypeOutput, "STD NESTED FORMS", kFcDetail, 1, where)}));
  const owner p{kTypeOutput, "STD NESTED", kFcDetail, 1, 1}, d{kTypeOutput, "STD NESTED FORMS", kFcDetail, 1, 1};
  ASSERT_NO_FATAL_FAILURE(op_kit::put_0ad(INIT_DIMG_FDB, {dd_screen::image(p, dd_screen::at(1, 1, 1, 80)),
                                                          dd_screen::image(d, dd_screen::at(1, 1, 1, 80))}));
  ASSERT_NO_FATAL_FAILURE(op_kit::put_0ad(INIT_DROW_FDB, {dd_screen::row(p, 1, "FORMS"), dd_screen::row(d, 1, "")}));
  const pc_procs::patch total = kFixed + pc_procs::patch{{ditm::kTotKind, dd_screen::byte(1)}};
  ASSERT_NO_FATAL_FAILURE(op_kit::put_0ad(INIT_DITM_FDB, {dd_screen::item(d, 1, 1, "0SA", "FORM ID", kFixed),
                                                          dd_screen::item(d, 1, 30, "0SA", "FORM LINES", total)}));
  ASSERT_NO_FATAL_FAILURE(
      op_kit::put_0ad(INIT_DCHLD_FDB, {dd_query::child(owner{kTypeOutput, "STD NESTED", kFcDetail, 1, 0}, 0, 1,
                                                       kTypeOutput, "0AD", "STD NESTED FORMS")}));
  ASSERT_NO_FATAL_FAILURE(op_kit::put_0ad(INIT_DSTMT_FDB, keep_print_file("STD NESTED")));
  const std::vector<std::vector<std::string>> pages = run("STD NESTED");
  EXPECT_FALSE(out.has("syserr")) << out.out << out.err;
  ASSERT_EQ(pages.size(), 1u) << out.out;
  ASSERT_GE(pages[0].size(), 5u) << testing::PrintToString(pages[0]);
  EXPECT_EQ(pages[0][2], std::string(37, ' ') + "NESTED");
  EXPECT_EQ(pages[0][3], "FORMS");
  EXPECT_EQ(pages[0][4], at30("STDFORM", "12"));
}

}  // namespace op_stdrun_test

}  // namespace
}  // namespace op_stdrun_testing
