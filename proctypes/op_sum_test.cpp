// The summary table: buckets rolled outwards with their scales, the totals
// of a report's detail frame, a child report's totals in its parent's, and
// the column claims and headings the detail frames register.
#include "proctypes/op_sum.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/com.h"
#include "fms/fm.h"
#include "interp/ii_err.h"
#include "interp/ii_flow_testing.h"
#include "interp/ii_ld.h"
#include "interp/testing/ii_testing_calc.h"
#include "process/em.h"
#include "process/pc_rec.h"
#include "proctypes/op.h"
#include "proctypes/testing/op_kit.h"
#include "query/rm.h"
#include "runtime/pi_pcb.h"
#include "runtime/pi_types.h"
#include "types/cnv.h"

namespace op_sum_testing {
namespace {
namespace op_sum_test {

using namespace velt;

pd_var var(const char *text) {
  pd_var v{};
  EXPECT_TRUE(ii_flow_testing::put_var(v.pd, text)) << text;
  return v;
}
std::string text_of(const pd_var &v) { return ii_testing::var_text(v.pd); }

TEST(OpSumAdd, TheSumKeepsTheLargerScaleAndItsFifteenMostSignificantDigits) {
  static const struct {
    const char *bucket, *target;
    const char *want;  // the target after, "digits/scale"; null: it does not fit
  } rows[] = {
      {"0.5", "100", "1005/1"},
      {"100", "0.5", "1005/1"},
      {"-2.25", "1", "-125/2"},
      {"1", "999999999999998", "999999999999999/0"},
      {"0.01", "9999999999999.98", "999999999999999/2"},
      // Past 15 digits: the low digits go, the scale with them.
      {"0.1", "99999999999999.9", "100000000000000/0"},
      {"9000000000000.00", "1234567890123.45", "102345678901234/1"},
      {"0.0000000001", "99999.9999999999", "100000000000000/9"},
      // The integer part needs more than 15 digits: the scale would go
      // below 0.
      {"1", "999999999999999", nullptr},
      {"999999999999999", "99999999999999.9", nullptr},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(std::string(r.bucket) + " into " + r.target);
    pd_var t = var(r.target);
    const pd_var b = var(r.bucket), was = t;
    const bool ok = op_sum_add(&t, &b);
    if (r.want == nullptr) {
      EXPECT_FALSE(ok);
      EXPECT_EQ(std::memcmp(&t, &was, sizeof t), 0);
      continue;
    }
    ASSERT_TRUE(ok);
    EXPECT_EQ(text_of(t), r.want);
  }
}

// The module's summary entries of the process: "digits/scale" of each
// entry's bucket 0 (or "-" without buckets) and its roll target.
struct seen_sums {
  std::vector<std::string> buckets;
  std::vector<bool> targets;
};
seen_sums g_seen;
bool g_child_seen = false;
seen_sums g_child;

seen_sums sums_of(PCB *pcb) {
  seen_sums out;
  u32 count = 0;
  u16 level = 0;
  u8 *t = ii_sum_tbl_point != nullptr ? ii_sum_tbl_point(pcb, &count, &level) : nullptr;
  for (u32 i = 0; t != nullptr && i < count; ++i) {
    u8 *e = t + i * sum_ent::kLen;
    const auto *b = static_cast<const u8 *>(from_off(get_u32le(e + sum_ent::kBase)));
    out.buckets.push_back(b != nullptr ? ii_testing::var_text(b) : "-");
    out.targets.push_back(get_u32le(e + sum_ent::kLink) != 0);
  }
  return out;
}

bool is_child(const PCB *pcb) {
  const PCB *p = pcb->inv.parent.get();
  return p != nullptr && p->inv.type == kTypeOutput;
}

// After each detail image: the parent's sums, and the child's.
void note_sums(PCB *pcb, const u8 *frm) {
  if (frm[cfrm_rec::kType] != kFcDetail) return;
  if (is_child(pcb)) {
    g_child = sums_of(pcb);
    g_child_seen = true;
  } else {
    g_seen = sums_of(pcb);
  }
}

TEST(OpSumRun, TheDetailFramesTotalsOverTwoHundredRecords) {
  ASSERT_NO_FATAL_FAILURE(op_kit::start());
  ASSERT_NO_FATAL_FAILURE(op_kit::define_summed("OSR"));
  op_kit::amount_step = 3;
  op_kit::after_image = note_sums;
  g_seen = {};
  const op_kit::result r = op_kit::run("OSR", 200);
  op_kit::after_image = nullptr;
  op_kit::amount_step = 1;
  EXPECT_EQ(r.status, 2u) << r.sys_errors;
  EXPECT_EQ(r.sys_errors, "");
  // PA AMOUNT 3 x (1 + ... + 200), PA COUNT 1 + ... + 200, in SUM_REF
  // order; the report owner has no roll target.
  std::vector<std::string> b = g_seen.buckets;
  std::sort(b.begin(), b.end());
  EXPECT_EQ(b, (std::vector<std::string>{"20100/0", "60300/0"}));
  EXPECT_EQ(g_seen.targets, (std::vector<bool>{false, false}));
  // The detail lines print the fields themselves: the last record in key
  // order, the 200th, the last line before the footing frame's.
  ASSERT_TRUE(r.printed);
  std::string last;
  for (i32 p = 1; p <= op_kit::pages(r); ++p)
    for (const std::string &l : op_kit::page_lines(r, p))
      if (!l.empty() && l.rfind("TOTAL", 0) != 0) last = l;
  EXPECT_EQ(last, std::string(19, ' ') + "R99" + std::string(8, ' ') + "600" + std::string(17, ' ') + "200");
  // The footing frame's summary items show the grand totals at their
  // fields' columns.
  std::vector<std::string> totals;
  for (i32 p = 1; p <= op_kit::pages(r); ++p)
    for (const std::string &l : op_kit::page_lines(r, p))
      if (l.rfind("TOTAL", 0) == 0) totals.push_back(l);
  EXPECT_EQ(totals,
            (std::vector<std::string>{"TOTAL" + std::string(25, ' ') + "60300" + std::string(15, ' ') + "20100"}));
}

TEST(OpSumRun, TotalItemsWithoutASummaryItemKeepTheirBuckets) {
  ASSERT_NO_FATAL_FAILURE(op_kit::start());
  ASSERT_NO_FATAL_FAILURE(op_kit::define_summed("OSN", false, false, {}, true, false));
  op_kit::after_image = note_sums;
  g_seen = {};
  const op_kit::result r = op_kit::run("OSN", 200);
  op_kit::after_image = nullptr;
  EXPECT_EQ(r.status, 2u) << r.sys_errors;
  EXPECT_EQ(r.sys_errors, "");
  std::vector<std::string> b = g_seen.buckets;
  std::sort(b.begin(), b.end());
  EXPECT_EQ(b, (std::vector<std::string>{"20100/0", "20100/0"}));
}

// The child's summary entry as its image ends: the bucket of the entry
// it rolls into; then, when asked, its bucket set and rolled (a child
// without a primary file has no run end of its own that rolls).
bool g_roll_child = false;
const char *g_fill_child = nullptr;
std::string g_linked;
void child_rolls(PCB *pcb, const u8 *frm) {
  if (frm[cfrm_rec::kType] == kFcDetail && is_child(pcb)) {
    u32 count = 0;
    u16 level = 0;
    u8 *t = ii_sum_tbl_point(pcb, &count, &level);
    ASSERT_NE(t, nullptr);
    g_child = sums_of(pcb);
    g_child_seen = true;
    const auto *to = static_cast<const u8 *>(from_off(get_u32le(t + sum_ent::kLink)));
    g_linked = "-";
    if (to != nullptr && get_u32le(to + sum_ent::kBase) != 0)
      g_linked = ii_testing::var_text(static_cast<const u8 *>(from_off(get_u32le(to + sum_ent::kBase))) +
                                      sum_ent::kAccLen * get_u16le(to + sum_ent::kIndex));
    if (g_fill_child != nullptr) {
      ASSERT_TRUE(ii_flow_testing::put_var(static_cast<u8 *>(from_off(get_u32le(t + sum_ent::kBase))), g_fill_child));
    }
    if (g_roll_child) op_sum_roll(pcb);
  }
  note_sums(pcb, frm);
}

struct child_run {
  seen_sums parent, child;
  std::string linked;
  op_kit::result r;
};
child_run run_child(const char *name, bool per_level, const char *fill) {
  child_run out;
  op_kit::define_summed(name, true, per_level);
  op_kit::amount_step = 3;
  op_kit::after_image = child_rolls;
  g_roll_child = per_level;
  g_fill_child = fill;
  g_seen = g_child = {};
  g_child_seen = false;
  g_linked.clear();
  out.r = op_kit::run(name, 4);
  op_kit::after_image = nullptr;
  op_kit::amount_step = 1;
  g_roll_child = false;
  g_fill_child = nullptr;
  EXPECT_TRUE(g_child_seen);
  out.parent = g_seen;
  out.child = g_child;
  out.linked = g_linked;
  return out;
}

TEST(OpSumRun, AChildReportsTotalFlowsIntoItsParentsBucket) {
  ASSERT_NO_FATAL_FAILURE(op_kit::start());
  // The child sums PA AMOUNT, as its parent does. Totalled per level, its
  // level 0 (7 at each run) rolls into the parent's bucket; without
  // levels it has no bucket and totals into the parent's directly. Seen as
  // the last child runs: the parent's own 3 x (1 + 2 + 3 + 4) with what
  // the three children before it rolled.
  static const struct {
    const char *name;
    bool per_level;
    const char *child, *linked;
    std::vector<std::string> parent;
  } rows[] = {
      {"OSC1", true, "0/0", "51/0", {"10/0", "51/0"}},
      {"OSC2", false, "-", "30/0", {"10/0", "30/0"}},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.name);
    const child_run c = run_child(row.name, row.per_level, row.per_level ? "7" : nullptr);
    EXPECT_EQ(c.r.status, 2u) << c.r.sys_errors;
    EXPECT_EQ(c.r.sys_errors, "");
    EXPECT_EQ(c.child.buckets, std::vector<std::string>{row.child});
    EXPECT_EQ(c.child.targets, std::vector<bool>{true});
    EXPECT_EQ(c.linked, row.linked);
    std::vector<std::string> b = c.parent.buckets;
    std::sort(b.begin(), b.end());
    EXPECT_EQ(b, row.parent);
  }
}

TEST(OpSumRun, ATotalThatCannotKeepItsIntegerDigitsEndsTheProcessWith300540) {
  ASSERT_NO_FATAL_FAILURE(op_kit::start());
  // The child's bucket holds 15 nines when it rolls into the parent's,
  // which holds a whole number: the child ends with 300540, the report
  // shows it, and the parent's bucket keeps its own amounts.
  const child_run c = run_child("OSV", true, "999999999999999");
  EXPECT_EQ(c.r.status, 2u) << c.r.sys_errors;
  std::string all;
  u32 shown = 0;
  for (const ii_testing::prt_rec &x : c.r.recs) {
    all += x.text + "\n";
    shown += x.text.find("Numeric overflow") != std::string::npos ? 1 : 0;
  }
  EXPECT_EQ(shown, 4u) << all;
  std::vector<std::string> b = c.parent.buckets;
  std::sort(b.begin(), b.end());
  EXPECT_EQ(b, (std::vector<std::string>{"10/0", "30/0"}));
}

// ---- Column claims and heading items ----

u8 *std_of(PCB *pcb) {
  rpt_blk *r = op_st(pcb)->rpt.get();
  return r != nullptr ? r->std_rec.get() : nullptr;
}
std::vector<u16> g_owners;
void note_owners(PCB *pcb, const u8 *frm) {
  if (frm[cfrm_rec::kType] != kFcDetail || !g_owners.empty()) return;
  const u8 *std = std_of(pcb);
  for (u32 c = 0; std != nullptr && c < 255; ++c) g_owners.push_back(get_u16le(std + std_rec::kOwners + 2 * c));
}

TEST(OpSumItems, AnImageClaimsItsColumnsWithinTheReportWidth) {
  ASSERT_NO_FATAL_FAILURE(op_kit::start());
  // The detail image is 80 columns from column 1; the page footing's 40.
  static const struct {
    u16 width;
    u32 claimed;
    const char *name;
  } rows[] = {{80, 80, "OSW1"}, {60, 60, "OSW2"}, {132, 80, "OSW3"}};
  for (const auto &w : rows) {
    SCOPED_TRACE(w.width);
    ASSERT_NO_FATAL_FAILURE(op_kit::define_summed(w.name, false, false, op_kit::width(w.width)));
    g_owners.clear();
    op_kit::on_image = note_owners;
    const op_kit::result r = op_kit::run(w.name, 1);
    op_kit::on_image = nullptr;
    EXPECT_EQ(r.status, 2u) << r.sys_errors;
    ASSERT_EQ(g_owners.size(), 255u);
    for (u32 c = 0; c < 255; ++c) EXPECT_EQ(g_owners[c], c < w.claimed ? 1u : 0u) << "column " << c + 1;
  }
}

// The heading items oitm_rec registers (heading mode 2: headings only) for
// the detail image's items, PA CODE's conversion and headings set first.
struct heading_case {
  u8 align_bits;
  const char *h2;
};
std::vector<heading_case> g_cases;
std::vector<std::string> g_hitm;

std::vector<std::vector<u8>> records_of(arb *a) {
  std::vector<std::vector<u8>> out;
  a->key_num = 0;
  a->key_end = nullptr;
  a->options = kAoFirst;
  if (fm_start(a))
    while (const u8 *r = fm_rdnxt_fast(a, 0)) out.emplace_back(r, r + kStdhitmLen);
  return out;
}

void register_headings(PCB *pcb, const u8 *frm) {
  if (frm[cfrm_rec::kType] != kFcDetail || g_cases.empty()) return;
  u8 *std = std_of(pcb);
  arb *hitm = op_st(pcb)->oitm_arb.get();
  ASSERT_NE(std, nullptr);
  ASSERT_NE(hitm, nullptr);
  itm_state *items = pcb_itm_states(pcb);
  u8 *code = nullptr;
  for (u32 n = 0; n < pcb->module->itm_cnt; ++n) {
    u8 *i = items[n].itm.get();
    if (i != nullptr && std::memcmp(i + citm_rec::kName, "PA CODE", 7) == 0) code = i;
  }
  ASSERT_NE(code, nullptr);
  std[std_rec::kHdgMode] = kHdgRngCol;
  for (const heading_case &c : g_cases) {
    std::memset(std + std_rec::kOwners, 0, 510);
    put_u16le(std + std_rec::kImgCounter, 1);
    for (u32 n = 0; n < pcb->module->itm_cnt; ++n)
      if (u8 *i = items[n].itm.get()) {
        std::memset(i + citm_rec::kText1, ' ', 60);
        if (i == code) {
          std::memcpy(i + citm_rec::kText1, "CODE", 4);
          std::memcpy(i + citm_rec::kText2, c.h2, std::strlen(c.h2));
          reinterpret_cast<cnv_blk *>(i + citm_rec::kCnv)->sec.alp.align = c.align_bits;
        }
      }
    const std::vector<std::vector<u8>> before = records_of(hitm);
    oitm_rec(pcb);
    const std::vector<std::vector<u8>> after = records_of(hitm);
    std::string got = "none";
    if (after.size() > before.size())
      if (const u8 *rec = after.back().data())
        got = std::to_string(get_u16le(rec + stdhitm_rec::kCol)) + "/" +
              std::to_string(get_u16le(rec + stdhitm_rec::kLen)) + "/" +
              std::to_string(get_u16le(rec + stdhitm_rec::kImg)) + "/" + std::to_string(rec[stdhitm_rec::kAlign]);
    g_hitm.push_back(got);
  }
  g_cases.clear();
  std[std_rec::kHdgMode] = kHdgStdPage;
}

TEST(OpSumItems, AHeadingItemTakesItsColumnLengthImageAndAlignment) {
  ASSERT_NO_FATAL_FAILURE(op_kit::start());
  ASSERT_NO_FATAL_FAILURE(op_kit::define_summed("OSH"));
  // PA CODE: alpha 6 at column 20 of image 1. Bits 1, 2, 8 left, 4 right,
  // 16 centred, a later test winning; none left whatever came before.
  const std::vector<heading_case> cases = {{kAlnLeft, "CD"},
                                           {kAlnRight, "CD"},
                                           {0, "CD"},
                                           {kAlnCentre, "CD"},
                                           {kAlnRight | kAlnCentre, "CD"},
                                           {kAlnSpread | kAlnRight, "CD"},
                                           {kAlnLeft, "CODE_"}};
  g_cases = cases;
  g_hitm.clear();
  op_kit::on_image = register_headings;
  const op_kit::result r = op_kit::run("OSH", 1);
  op_kit::on_image = nullptr;
  EXPECT_EQ(r.status, 2u) << r.sys_errors;
  EXPECT_EQ(g_hitm,
            (std::vector<std::string>{"20/6/1/1", "20/6/1/3", "20/6/1/1", "20/6/1/4", "20/6/1/4", "20/6/1/3", "none"}));
}

}  // namespace op_sum_test

}  // namespace
}  // namespace op_sum_testing
