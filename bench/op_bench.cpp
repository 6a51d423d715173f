// An output process's report with a control break against awk and pr over
// a flat file: N records of FST's PCFA read through the query QP BREAK
// (sorted by PA CODE, three codes), an output process whose detail line
// shows PA CODE, PA GROUP (texts of a few values), PA ADD ON (a date under
// its mask), PA AMOUNT (packed, signed, under a display mask, totalled)
// and PA TEXT, with a designer's footing of PA CODE's range showing the
// code's subtotal and one of the whole run showing the total, under a page
// heading of one line on pages of 60 lines; its print file kept without
// dispatch. The peer: the same records written once as a flat file of
// fields, formatted by awk with the same breaks and totals and paged by
// pr -l 60. Before the timing both outputs are checked line for line,
// page headings and blank lines aside. Each figure is the median of the
// repetitions, wall time of the whole run (the report's: the query and the
// output process, their modules, files and print file, and the kit's read
// of the print file; the peer's: awk and pr with their start-up); the
// ratio is the report's time over the peer's. The machine is shared: pin
// the run, e.g.
//
//   taskset -c 5 build/bench/op_bench [--records=N] [--reps=R]
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_clock.h"
#include "bench/bench_kit.h"
#include "core/testing/test_files.h"
#include "core/ut.h"
#include "dict/testing/dd_pcf_files.h"
#include "dict/testing/dd_screen.h"
#include "interp/ii.h"
#include "process/pc_rec.h"
#include "process/testing/pc_procs.h"
#include "proctypes/fp.h"
#include "proctypes/op.h"
#include "proctypes/testing/op_kit.h"
#include "proctypes/testing/pt_kit.h"
#include "proctypes/testing/qp_kit.h"
#include "runtime/pi_types.h"
#include "types/delem.h"
#include "types/pd.h"

namespace {

using namespace velt;

u32 g_records = 100000, g_reps = 3;

using bench::median;
using bench::now_ns;
using bench::shell;

constexpr const char *kMask = "888,888,888-";
constexpr const char *kDateMask = "0807-06-05";

// Record i's amount (mixed signs), date and text.
i32 amount_of(u32 i) { return static_cast<i32>(i * 7919u % 200001u) - 100000; }
std::string date_of(u32 i) {
  char d[9];
  std::snprintf(d, sizeof d, "%04u%02u%02u", 2000 + i % 27, 1 + i % 12, 1 + i % 28);
  return d;
}
std::string code_of(u32 i) { return "C" + std::to_string((i - 1) % 3 + 1); }
std::string group_of(u32 i) { return "G" + std::to_string((i - 1) / 3 % 2 + 1); }
std::string text_of(u32 i) { return "ITEM " + std::to_string(i) + (i % 2 != 0 ? " ODD" : " EVEN") + " LINE"; }

void give_values(u32 i, u8 *r) {
  ut_cpy_fill(r + dd_testing::pcfa::kAddOn, date_of(i).c_str(), 8);
  ut_cpy_fill(r + dd_testing::pcfa::kText, text_of(i).c_str(), 50);
  (void)pd_cvp(r + dd_testing::pcfa::kAmount, 5, amount_of(i));
}

// The non-blank lines of a print file's pages, the page headings left out.
std::vector<std::string> report_lines(const op_kit::result &r) {
  std::vector<std::string> out;
  for (i32 p = 1; p <= op_kit::pages(r); ++p)
    for (const std::string &l : op_kit::page_lines(r, p))
      if (!l.empty() && l != "PAGE HEADING") out.push_back(l);
  return out;
}

std::vector<std::string> peer_lines(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> out;
  for (std::string l; std::getline(in, l);) {
    if (!l.empty() && l[0] == '\f') l.erase(0, 1);
    while (!l.empty() && l.back() == ' ') l.pop_back();
    if (l.empty() || l.find("Page ") != std::string::npos) continue;
    out.push_back(l);
  }
  return out;
}

// The records: record i (from 1) of code C1 to C3 in turn, its group, date,
// text and amount, keyed by code and number. The fixture's own writer
// names records by a code of six characters, so it is left for this one
// past 99,999 records.
void write_records(PCB *pcb) {
  arb *a = pcb->pcf_arb.get();
  ASSERT_NE(a, nullptr);
  if (!fm_del_all(a)) {
    ASSERT_TRUE(a->status == kFsEof || a->status == kFsNotFound) << a->status;
  }
  for (u32 i = 1; i <= g_records; ++i) {
    ASSERT_NO_FATAL_FAILURE(pt_kit::new_record(pcb, i));
    u8 *r = a->rec.get();
    ut_cpy_fill(r + dd_testing::pcfa::kCode, code_of(i).c_str(), 6);
    ASSERT_TRUE(pd_cvp(r + dd_testing::pcfa::kNumber, 5, static_cast<i32>(i)));
    ut_cpy_fill(r + dd_testing::pcfa::kGroup, group_of(i).c_str(), 4);
    give_values(i, r);
    a->options = 0;
    a->rec_len = a->max_len;
    ASSERT_TRUE(fm_write(a)) << a->status;
  }
}

TEST(OpBench, ReportWithBreaksAgainstAwkAndPr) {
  ASSERT_NO_FATAL_FAILURE(op_kit::start_breaks());
  ASSERT_NO_FATAL_FAILURE(
      pt_kit::change_elem("PA AMOUNT", [](DELEM *e) { ut_cpy_fill(e->elem_dspl_msk, kMask, kMaskLen); }));
  ASSERT_NO_FATAL_FAILURE(
      pt_kit::change_elem("PA ADD ON", [](DELEM *e) { ut_cpy_fill(e->elem_dspl_msk, kDateMask, kMaskLen); }));
  using dd_screen::byte;
  using pc_procs::operator+;
  const pc_procs::patch fixed = {{0xc9, std::string(1, '\xff')}};
  const pc_procs::patch total = fixed + pc_procs::patch{{ditm::kTotKind, byte(1)}};
  const pc_procs::patch summary = fixed + pc_procs::patch{{ditm::kKind, byte(4)}};
  const pc_procs::patch of_code = {{dfrm::kBrkAp, "FST"}, {dfrm::kBrkName, std::string("PA CODE").append(15, ' ')}};
  const char *name = "OBR";
  const dd_screen::owner d{kTypeOutput, name, kFcDetail, 1, 1}, s{kTypeOutput, name, kFcRngFtg, 2, 1},
      t{kTypeOutput, name, kFcRngFtg, 3, 1};
  ASSERT_NO_FATAL_FAILURE(op_kit::define_items(
      name,
      {{kFcPageHdg, 4, {"PAGE HEADING"}},
       {kFcDetail, 1, {""}},
       {kFcRngFtg, 2, {"SUBTOTAL"}, of_code},
       {kFcRngFtg, 3, {"TOTAL"}}},
      {dd_screen::item(d, 1, 1, "FST", "PA CODE", fixed), dd_screen::item(d, 1, 8, "FST", "PA GROUP", fixed),
       dd_screen::item(d, 1, 13, "FST", "PA ADD ON", fixed), dd_screen::item(d, 1, 25, "FST", "PA AMOUNT", total),
       dd_screen::item(d, 1, 39, "FST", "PA TEXT", fixed), dd_screen::item(s, 1, 25, "FST", "PA AMOUNT", summary),
       dd_screen::item(t, 1, 25, "FST", "PA AMOUNT", summary)}));
  op_img_exec_point = op_img_exec;
  // The records, written once by the first run's query process; that run's
  // print file is read back and compared with the peer's output.
  op_kit::break_records = write_records;
  const op_kit::result first = op_kit::run_breaks(name, qp_kit::kBreak, g_records);
  op_kit::break_records = [](PCB *) {};
  ASSERT_EQ(first.status, 2u) << first.sys_errors;
  const std::vector<std::string> want = report_lines(first);
  ASSERT_EQ(want.size(), g_records + 4u);  // a line a record, three subtotals and the total
  // The peer's flat file, made once, in key order.
  const std::string dir = velt_test::make_temp_dir("op_bench");
  {
    std::ofstream flat(dir + "/flat");
    for (u32 c = 1; c <= 3; ++c)
      for (u32 i = c; i <= g_records; i += 3)
        flat << code_of(i) << '|' << group_of(i) << '|' << date_of(i) << '|' << amount_of(i) << '|' << text_of(i)
             << '\n';
  }
  {
    std::ofstream awk(dir + "/rpt.awk");
    awk << R"(function m(v,  s, a, o, n) {
  s = v < 0 ? "-" : " "; a = v < 0 ? -v : v; o = sprintf("%d", a)
  n = length(o)
  while (n > 3) { o = substr(o, 1, n - 3) "," substr(o, n - 2); n -= 3 }
  return sprintf("%11s%s", o, s)
}
function line(l) { sub(/ +$/, "", l); print l }
BEGIN { FS = "|" }
$1 != code { if (NR > 1) line(sprintf("%-24s%s", "SUBTOTAL", m(sub_))); code = $1; sub_ = 0 }
{ d = substr($3, 1, 4) "-" substr($3, 5, 2) "-" substr($3, 7, 2)
  line(sprintf("%-6s %-4s %-10s  %s  %s", $1, $2, d, m($4), $5)); sub_ += $4; tot += $4 }
END { if (NR > 0) line(sprintf("%-24s%s", "SUBTOTAL", m(sub_))); line(sprintf("%-24s%s", "TOTAL", m(tot))) }
)";
  }
  // The query sorts by code, keeping key order within one: so does the
  // peer's sort.
  const std::string peer =
      "cd '" + dir + "' && LC_ALL=C sort -s -t'|' -k1,1 flat | awk -f rpt.awk | pr -l 60 -h REPORT >pr.out";
  ASSERT_EQ(shell(peer), 0) << peer;
  const std::vector<std::string> got = peer_lines(dir + "/pr.out");
  ASSERT_EQ(want.size(), got.size());
  for (size_t i = 0; i < want.size(); ++i) ASSERT_EQ(want[i], got[i]) << "line " << i + 1;
  // Timed runs leave their print files unread, and run without the kit's
  // trace of every event (an engine without a debugger or trace has none).
  op_kit::read_print = false;
  const auto trace = trace_velt_point;
  trace_velt_point = nullptr;
  std::vector<double> rep, pee;
  for (u32 r = 0; r < g_reps; ++r) {
    const double t0 = now_ns();
    const op_kit::result res = op_kit::run_breaks(name, qp_kit::kBreak, g_records);
    rep.push_back(now_ns() - t0);
    EXPECT_EQ(res.status, 2u);
    EXPECT_EQ(res.bytes, first.bytes);
    const double t1 = now_ns();
    ASSERT_EQ(shell(peer), 0) << peer;
    pee.push_back(now_ns() - t1);
  }
  trace_velt_point = trace;
  op_kit::read_print = true;
  op_kit::break_records = nullptr;
  const double mr = median(rep), mp = median(pee);
  std::printf("%u records, %zu lines, %u repetitions (median)\n%14s %20s %12s\n%14.1f %20.1f %12.2f\n", g_records,
              want.size(), g_reps, "report ms", "sort+awk+pr ms", "throughput", mr / 1e6, mp / 1e6, mp / mr);
  std::filesystem::remove_all(dir);
}

}  // namespace

int main(int argc, char **argv) { return bench::kit_main(argc, argv, "op_bench", &g_records, &g_reps); }
