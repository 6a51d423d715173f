// The standard page and column heading lines of a report's standard
// record, built inside a real report from the database, the user, the date
// mask and the column heading items.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "core/com.h"
#include "dict/pdf.h"
#include "fms/fm.h"
#include "process/pc_int.h"
#include "process/pc_rec.h"
#include "proctypes/fp_int.h"
#include "proctypes/op.h"
#include "proctypes/op_sum.h"
#include "proctypes/testing/op_kit.h"
#include "query/rm.h"
#include "runtime/pi_pcb.h"
#include "runtime/pi_rd.h"
#include "runtime/testing/rt_testing.h"

namespace op_std_testing {
namespace {
namespace op_std_test {

using namespace velt;

u8 *std_of(PCB *pcb) {
  rpt_blk *r = op_st(pcb)->rpt.get();
  return r != nullptr ? r->std_rec.get() : nullptr;
}
std::string text(const u8 *p, u32 n) { return std::string(reinterpret_cast<const char *>(p), n); }
std::string rtrim(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// Runs the kit's detail report once; at its first detail image the hook
// gets the process and its standard record.
void in_report(const char *name, void (*hook)(PCB *, u8 *)) {
  static void (*g_hook)(PCB *, u8 *) = nullptr;
  static bool done = false;
  g_hook = hook;
  done = false;
  ASSERT_NO_FATAL_FAILURE(op_kit::define(name, {{kFcDetail, 1, {"DETAIL"}}}));
  op_kit::on_image = [](PCB *pcb, const u8 *frm) {
    if (done || frm[cfrm_rec::kType] != kFcDetail) return;
    done = true;
    u8 *std = std_of(pcb);
    ASSERT_NE(std, nullptr);
    g_hook(pcb, std);
  };
  const op_kit::result r = op_kit::run(name, 1);
  op_kit::on_image = nullptr;
  EXPECT_EQ(r.status, 2u) << r.sys_errors;
  EXPECT_EQ(r.sys_errors, "");
  EXPECT_TRUE(done);
}

// ---- Page headings ----

void page_setup(PCB *pcb, u8 *std, u16 width, const char *db) {
  put_u16le(std + std_rec::kWidth, width);
  put_u32le(std + std_rec::kPage, 7);
  ut_cpy_fill(std + std_rec::kPageWord, "PAGE", 30);
  ut_cpy_fill(std + std_rec::kTitle, "MONTHLY REPORT", 60);
  std[std_rec::kRebuild] = '1';
  ut_cpy_fill(op_st(pcb)->rpt->heading, "NORTH", 79);
  if (u8 *f = fp::field(pcb, pdf::PDF5, pdf::kPdfProcessDatabase, 3)) std::memcpy(f, db, 3);
  if (u8 *u = pi_slot(pcb, kSlotUserId, pdf::kPdfUserIdLen)) std::memcpy(u, "ABC", 3);
}
std::vector<std::string> page_lines(const u8 *std, u16 width) {
  std::vector<std::string> out;
  for (u32 k = 0; k < 3; ++k) out.push_back(rtrim(text(std + std_rec::kPageHdg + k * width, width)));
  return out;
}

std::vector<std::string> g_lines, g_refreshed;
TEST(OpStdPage, EightyColumnsWithAFourCharacterPageWord) {
  ASSERT_NO_FATAL_FAILURE(op_kit::start());
  rt_testing::sa_files sa;
  ASSERT_TRUE(sa.add_database("DBH", "SALES DATABASE"));
  setenv("VELT_STD_PGH_MASK", "AD 08", 1);
  gen_std_mask_reset();
  in_report("OSP", [](PCB *pcb, u8 *std) {
    page_setup(pcb, std, 80, "DBH");
    std::memset(std + std_rec::kPageHdg, ' ', std_rec::kAreaLen);
    gen_std_pgh(pcb);
    g_lines = page_lines(std, 80);
    // Later pages only refresh the number.
    put_u32le(std + std_rec::kPage, 123456);
    gen_std_pgh(pcb);
    g_refreshed = page_lines(std, 80);
  });
  unsetenv("VELT_STD_PGH_MASK");
  gen_std_mask_reset();
  const std::vector<std::string> want = {
      std::string(33, ' ') + "SALES DATABASE",
      "AD 20" + std::string(32, ' ') + "NORTH" + std::string(24, ' ') + "ABC PAGE 00007",
      std::string(33, ' ') + "MONTHLY REPORT",
  };
  EXPECT_EQ(g_lines, want);
  std::vector<std::string> refreshed = want;
  refreshed[1] = refreshed[1].substr(0, 75) + "12345";
  EXPECT_EQ(g_refreshed, refreshed);
}

// A report narrower than the page word and ten columns: the parts of line
// 2 that do not fit are left out, the other lines untouched.
std::string g_area;
TEST(OpStdPage, ANarrowReportWritesNothingOutsideLineTwo) {
  ASSERT_NO_FATAL_FAILURE(op_kit::start());
  setenv("VELT_STD_PGH_MASK", "AD 08", 1);
  gen_std_mask_reset();
  in_report("OSN", [](PCB *pcb, u8 *std) {
    page_setup(pcb, std, 10, "   ");
    std::memset(std + std_rec::kPageHdg, '#', std_rec::kAreaLen);
    std::memset(std + std_rec::kPageHdg + 10, ' ', 10);
    gen_std_pgh(pcb);
    g_area = text(std + std_rec::kPageHdg, std_rec::kAreaLen);
  });
  unsetenv("VELT_STD_PGH_MASK");
  gen_std_mask_reset();
  ASSERT_EQ(g_area.size(), std_rec::kAreaLen);
  EXPECT_EQ(g_area.substr(0, 10), std::string(10, '#'));
  EXPECT_EQ(g_area.substr(10, 10), "PAGE 00007");
  EXPECT_EQ(g_area.substr(20, 10), "MONTHLY RE");
  EXPECT_EQ(g_area.substr(30), std::string(std_rec::kAreaLen - 30, '#'));
}

// The date text by the mask the run chose: the environment's, an empty
// one giving the system parameters', none at all the built-in one.
std::string g_date;
std::string date_with(const char *name, const char *env) {
  if (env != nullptr)
    setenv("VELT_STD_PGH_MASK", env, 1);
  else
    unsetenv("VELT_STD_PGH_MASK");
  gen_std_mask_reset();
  g_date.clear();
  in_report(name, [](PCB *pcb, u8 *std) {
    gen_std_date(pcb, std);
    g_date = rtrim(text(std + std_rec::kDate, 30));
  });
  unsetenv("VELT_STD_PGH_MASK");
  gen_std_mask_reset();
  return g_date;
}

TEST(OpStdPage, TheDateMaskComesFromTheEnvironmentOrTheSystemParameters) {
  ASSERT_NO_FATAL_FAILURE(op_kit::start());
  if (pi_get_dsysparm() == nullptr) {
    // No record supplies a mask.
    const std::string d = date_with("OSD1", "");
    EXPECT_TRUE(std::regex_match(d, std::regex(R"(\d\d/\d\d/\d\d \d\d:\d\d \d\d\.\d\d)"))) << d;
  }
  rt_testing::sa_files sa;
  ASSERT_TRUE(sa.add_sysparm({{248, "SP 08"}}));
  EXPECT_EQ(date_with("OSD2", "AD 08"), "AD 20");
  EXPECT_EQ(date_with("OSD3", ""), "SP 20");
  EXPECT_EQ(date_with("OSD4", "   "), "SP 20");
}

// A system parameters record whose mask is blank supplies none: the
// built-in mask serves, without a system error. (The record is read once
// a run: a program that has kept another one already has nothing to show.)
TEST(OpStdPage, ABlankSystemParametersMaskTakesTheBuiltInOne) {
  ASSERT_NO_FATAL_FAILURE(op_kit::start());
  if (pi_get_dsysparm() != nullptr) GTEST_SKIP() << "the run keeps a system parameters record already";
  rt_testing::sa_files sa;
  ASSERT_TRUE(sa.add_sysparm({{248, ""}}));
  ASSERT_NE(pi_get_dsysparm(), nullptr);
  const std::string d = date_with("OSD5", "");
  EXPECT_TRUE(std::regex_match(d, std::regex(R"(\d\d/\d\d/\d\d \d\d:\d\d \d\d\.\d\d)"))) << d;
}

// ---- Column headings ----

struct hitm {
  u16 col, len, img;
  u8 align;
  const char *h1, *h2;
};
struct colh_case {
  const char *what;
  u16 width;
  u8 mode;
  std::vector<hitm> recs;
  u16 owner_split;  // columns from here belong to image 2; 0 all image 1
  std::vector<std::string> lines;
  u8 count;
};
const colh_case *g_case = nullptr;
std::vector<std::string> g_colh;
u8 g_count = 0;
std::string g_fill;

void build_colh(PCB *pcb, u8 *std) {
  const colh_case &c = *g_case;
  FDB fdb{};
  INIT_OITM_FDB(&fdb);
  // In the report's scope, which its clean-up closes.
  const u32 scope = op_st(pcb)->rpt->scope;
  fdb.path.scope = scope;
  ASSERT_TRUE(FM_CREATE(&fdb, scope, 0, kFoSysdirOpt | kFoNoDict | kFoCreateOpen | kFoScopedTmp, 0x0F, 0x00))
      << fdb.status;
  arb *a = fdb.fi_arb.get();
  for (const hitm &h : c.recs) {
    u8 r[kStdhitmLen];
    std::memset(r, ' ', sizeof r);
    put_u16le(r + stdhitm_rec::kCol, h.col);
    put_u16le(r + stdhitm_rec::kLen, h.len);
    put_u16le(r + stdhitm_rec::kImg, h.img);
    r[stdhitm_rec::kAlign] = h.align;
    std::memcpy(r + stdhitm_rec::kHdg1, h.h1, std::strlen(h.h1));
    std::memcpy(r + stdhitm_rec::kHdg2, h.h2, std::strlen(h.h2));
    ASSERT_TRUE(pc_write(a, r, kStdhitmLen)) << a->status;
  }
  op_st(pcb)->oitm_arb = a;
  put_u16le(std + std_rec::kWidth, c.width);
  for (u32 col = 1; col <= 255; ++col)
    put_u16le(std + std_rec::kOwners + 2 * (col - 1), c.owner_split != 0 && col >= c.owner_split ? 2 : 1);
  std[std_rec::kHdgMode] = c.mode;
  std[std_rec::kHdgLines] = 0;
  std[std_rec::kUnderline] = '-';
  u8 *area = std + std_rec::kColHdg;
  std::memset(area, ' ', 510);
  std::memset(area + 510, '-', 255);
  gen_std_colh(pcb);
  g_colh.clear();
  for (u32 k = 0; k < 3; ++k) g_colh.push_back(rtrim(text(area + k * c.width, c.width)));
  g_count = std[std_rec::kHdgLines];
  // Another heading mode finds the underline fill whole.
  std[std_rec::kHdgMode] = kHdgStdCol;
  gen_std_colh(pcb);
  g_fill = text(area + 510, 255);
}

TEST(OpStdColumns, TheHeadingLinesOfTheItems) {
  ASSERT_NO_FATAL_FAILURE(op_kit::start());
  const std::string blank;
  const std::vector<colh_case> cases = {
      {"two overlapping: the first wins",
       80,
       kHdgStdCol,
       {{1, 6, 1, 1, "AAAAAA", "aa"}, {4, 6, 1, 1, "BBBBBB", "bb"}},
       0,
       {"AAAAAA", "aa", ""},
       2},
      {"columns an earlier image claimed",
       80,
       kHdgStdCol,
       {{5, 3, 2, 1, "CCC", "cc"}, {20, 3, 2, 1, "DDD", "dd"}},
       11,
       {std::string(19, ' ') + "DDD", std::string(19, ' ') + "dd", ""},
       2},
      {"none", 80, kHdgStdCol, {}, 0, {"", "", ""}, 0},
      {"only second lines move up", 80, kHdgStdCol, {{3, 4, 1, 1, "", "XY"}}, 0, {"  XY", "  XY", ""}, 1},
      // Right and centred headings longer than their item start at its
      // column and are cut at the line's end.
      {"right, longer than the item, at the end",
       80,
       kHdgStdCol,
       {{76, 3, 1, 3, "LONGHEAD", "R"}},
       0,
       {std::string(75, ' ') + "LONGH", std::string(77, ' ') + "R", ""},
       2},
      {"centred, longer than the item", 80, kHdgStdCol, {{1, 3, 1, 4, "HEADING", "C"}}, 0, {"HEADING", " C", ""}, 2},
      // Range column headings underline on a line 3 of their own width,
      // which on 200 columns overlaps the fill at the area's end.
      {"range headings at 200 columns",
       200,
       kHdgRngCol,
       {{1, 5, 1, 1, "TOTAL", "AMT"}, {11, 6, 1, 3, "NET", ""}},
       0,
       {"TOTAL" + std::string(8, ' ') + "NET", "AMT", "_____" + std::string(8, ' ') + "___"},
       3},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const colh_case &c = cases[i];
    SCOPED_TRACE(c.what);
    g_case = &c;
    in_report(("OSC" + std::to_string(i)).c_str(), build_colh);
    EXPECT_EQ(g_colh, c.lines);
    EXPECT_EQ(g_count, c.count);
    EXPECT_EQ(g_fill, std::string(255, '-'));
  }
  g_case = nullptr;
}

}  // namespace op_std_test

}  // namespace
}  // namespace op_std_testing
