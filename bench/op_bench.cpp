// An output process's report against the plain export of its file paged
// by pr: N records of FST's PCFA (the process types' test kit), an output
// process of one detail line per record (the record's PA CODE) with a
// page heading of one line, on pages of 60 lines (no form: eject first
// and at the end), its print file kept without dispatch. In the same run
// the peer exports the same data file to flat text (veltutil -e=, a
// process of its own) and pages it with pr -l 60 -h. Each figure is the
// median of the repetitions, wall time of the whole run (the report's
// invocation: module, files, report start, every record, report end and
// print file; the peer's two programs with their start-up); the ratio is
// the report's time over the peer's. The machine is shared: pin the run,
// e.g.
//
//   taskset -c 5 build/bench/op_bench [--records=N] [--reps=R]
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_clock.h"
#include "bench/bench_kit.h"
#include "core/os.h"
#include "core/region.h"
#include "core/testing/test_files.h"
#include "core/testing/test_paths.h"
#include "core/ut.h"
#include "dict/pdf.h"
#include "fms/fm.h"
#include "proctypes/fp.h"
#include "proctypes/fp_int.h"
#include "proctypes/op.h"
#include "proctypes/testing/op_kit.h"
#include "proctypes/testing/pt_kit.h"
#include "runtime/pi_types.h"

namespace {

using namespace velt;

u32 g_records = 100000, g_reps = 3;
bool g_fill = false;
std::string g_pcfa;  // the data file's path, without its ".dat"

using bench::median;
using bench::now_ns;

using bench::shell;

// The output process's main routine: once the records written (and the
// data file's path noted), then runs that read them through op_exec.
void bench_main(PCB *pcb) {
  arb *a = pcb->pcf_arb.get();
  if (a == nullptr) return;
  if (g_fill) {
    bench::fill_pcfa(pcb, g_records, &g_pcfa);
    return;
  }
  if (u8 *o = fp::field(pcb, pdf::PDF0, 0, pdf::rec_len(pdf::PDF0))) {
    o[pdf::kPdfPrintDispatch] = '1';
    o[pdf::kPdfPrintMode] = 3;
    o[pdf::kPdfPrintOnScreen] = '0';
    o[pdf::kPdfPrintDetailSuppress] = '0';
    o[pdf::kPdfPrintBrowse] = '0';
    SET_BLANK(o + pdf::kPdfPrintFormId, 10);
    SET_BLANK(o + pdf::kPdfPrintPrinterId, 10);
    SET_BLANK(o + pdf::kPdfPrintFilePath, 255);
  }
  a->key_num = 0;
  a->key_end = nullptr;
  a->options = kAoFirst;
  fm_start(a);
  op_exec(pcb);
}

// The lines of a file, and those of them that hold the text.
u64 lines_of(const std::string &path, u64 *holding = nullptr, const char *text = "") {
  std::ifstream in(path, std::ios::binary);
  u64 n = 0;
  for (std::string l; std::getline(in, l);) {
    ++n;
    if (holding != nullptr && l.find(text) != std::string::npos) ++*holding;
  }
  return n;
}

TEST(OpBench, ReportAgainstExportAndPr) {
  ASSERT_NO_FATAL_FAILURE(op_kit::start());
  ASSERT_NO_FATAL_FAILURE(op_kit::define("OPBENCH", {{kFcPageHdg, 1, {"PAGE HEADING"}}, {kFcDetail, 2, {"DETAIL"}}}));
  pi_types[kTypeOutput].exec = bench_main;
  op_img_exec_point = op_img_exec;
  g_fill = true;
  pt_kit::reset();
  pt_kit::run(kTypeOutput, "OPBENCH");
  g_fill = false;
  ASSERT_FALSE(g_pcfa.empty());
  const std::string dir = velt_test::make_temp_dir("op_bench");
  // The peer's copy of the data file, made before the timing.
  std::filesystem::copy_file(g_pcfa + ".dat", dir + "/PCFA.dat", std::filesystem::copy_options::overwrite_existing);
  const std::string veltutil = std::string(velt_test_bin_dir()) + "/programs/veltutil";
  const std::string peer = "cd '" + dir + "' && rm -f PCFA && '" + veltutil +
                           "' -e=PCFA.dat </dev/null >/dev/null && pr -l 60 -h PCFA PCFA >pr.out";
  std::vector<double> rep, pee;
  u64 printed = 0, headings = 0;
  for (u32 r = 0; r < g_reps; ++r) {
    const std::string prt = dir + "/prt";
    std::filesystem::remove_all(prt);
    std::filesystem::create_directories(prt);
    setenv("VELT_PRT_FI_DIR", (prt + "/").c_str(), 1);
    pt_kit::reset();
    const double t0 = now_ns();
    const u32 status = pt_kit::run(kTypeOutput, "OPBENCH");
    rep.push_back(now_ns() - t0);
    unsetenv("VELT_PRT_FI_DIR");
    EXPECT_EQ(status, 2u);
    for (const auto &e : std::filesystem::directory_iterator(prt))
      if (e.path().extension() != ".cfg") {
        headings = 0;
        printed = lines_of(e.path(), &headings, "PAGE HEADING");
      }
    const double t1 = now_ns();
    ASSERT_EQ(shell(peer), 0) << peer;
    pee.push_back(now_ns() - t1);
  }
  // Each record's detail line and a heading on each page of 60 lines.
  EXPECT_GE(printed, g_records);
  EXPECT_EQ(headings, (g_records + 58) / 59);
  const u64 flat = lines_of(dir + "/PCFA");
  EXPECT_EQ(flat, g_records);
  const double mr = median(rep), mp = median(pee);
  std::printf("%u records, %u repetitions (median)\n%14s %14s %10s\n%14.1f %14.1f %10.2f\n", g_records, g_reps,
              "report ms", "export+pr ms", "ratio", mr / 1e6, mp / 1e6, mr / mp);
  std::filesystem::remove_all(dir);
}

}  // namespace

int main(int argc, char **argv) { return bench::kit_main(argc, argv, "op_bench", &g_records, &g_reps); }
