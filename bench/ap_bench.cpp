// An action process's run over its primary file against the plain export
// of the same file: N records of FST's PCFA (the process types' test kit),
// an action process whose detail frame adds each record's PA NUMBER into a
// work field (COMPUTE) and whose footing frame checks the sum at the end
// (a WARNING "SUM OK" in the run's log when it is right). In the same run
// the peer exports the same data file to flat text (veltutil -e=, a
// process of its own). Each figure is the median of the repetitions, wall
// time of the whole run (the process's invocation: module, files, log,
// every record, footing and the log's show; the peer's program with its
// start-up); the ratio is the run's time over the export's.
//
// The root is the kit's with what an installed root holds besides: the
// USER record of the run's user USR, the DBXAP record of DB1 and TST
// (operational phase 2), the SYSPARM record the first start's installation
// writes, and the structure dates of 0SA's files in the file manager's
// date cache, so that the run's readers of those records and its opens of
// 0SA's files cost what they cost in an installation. The machine is
// shared: pin the run, e.g.
//
//   taskset -c 5 build/bench/ap_bench [--records=N] [--reps=R]
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_clock.h"
#include "bench/bench_kit.h"
#include "compile/testing/sc_testing.h"
#include "core/mark.h"
#include "core/os.h"
#include "core/region.h"
#include "core/testing/test_files.h"
#include "core/testing/test_paths.h"
#include "dict/testing/dd_testing.h"
#include "fms/fm.h"
#include "fms/fms_cat.h"
#include "fms/testing/fm_testing.h"
#include "interp/ii.h"
#include "interp/testing/ii_testing_img.h"
#include "proctypes/ap.h"
#include "proctypes/op.h"
#include "proctypes/testing/op_kit.h"
#include "proctypes/testing/pt_kit.h"
#include "runtime/pi_rd.h"
#include "runtime/pi_types.h"
#include "runtime/testing/rt_testing.h"

namespace {

using namespace velt;

u32 g_records = 100000, g_reps = 3;
bool g_fill = false;
std::string g_pcfa;  // the data file's path, without its ".dat"
void (*g_kit_main)(PCB *) = nullptr;

using bench::median;
using bench::now_ns;

using bench::shell;

// The action processes' main routine: the kit's for its process that
// shows a log; for the benchmark's, once the records written (and the data
// file's path noted), then runs that read them through ap_exec.
void bench_main(PCB *pcb) {
  if (std::memcmp(pcb->inv.name, "APBENCH", 7) != 0) return g_kit_main(pcb);
  arb *a = pcb->pcf_arb.get();
  if (a == nullptr) return;
  if (g_fill) {
    bench::fill_pcfa(pcb, g_records, &g_pcfa);
    unwind_to_frame(2);
  }
  a->key_num = 0;
  a->key_end = nullptr;
  a->options = kAoFirst;
  fm_start(a);
  ap_exec(pcb);
}

// TST's work field AB SUM, packed 8 (15 digits).
void sum_field() {
  dd_testing::elem_def d{.name = "AB SUM", .ano = 905, .type = ET_PD, .len = 8, .wrk = '1', .digits = 15};
  d.shr1 = 3;
  d.shr2 = 3;
  d.shr3 = 0;
  velt::cat_file el(INIT_DELEM_FDB, "TST", "00");
  ASSERT_TRUE(el.open(com->base_scope, kFoSysdirOpt, 0x0F, 0x0F)) << el.status();
  auto *e = reinterpret_cast<DELEM *>(fm_testing::buf(sizeof(DELEM)));
  *e = dd_testing::elem_rec(d);
  ASSERT_TRUE(fm_testing::write_rec(el.file(), e, sizeof *e)) << el.file()->status;
}

// Whether the file manager's structure-date cache holds 0SA's file.
bool date_cached(const char *file) {
  u8 key[kDateCacheLen] = {};
  std::memcpy(key, "0SA00", 5);
  ut_cpy_fill(key + 5, file, 8);
  arb *c = fm_cache_arb;
  c->rec = key;
  c->key_num = 0;
  c->key_end = nullptr;
  c->options = kAoEqual;
  return fm_read(c) != 0;
}

// What an installed root holds and the kit's root lacks. The records, each
// the file's INITIAL image (blanks, its binary fields 0) with what puts it
// there: the run's user USR as the administrator enters a user (login the
// id, start database DB1, no profile; the start-up's copy is this record),
// the pair DB1/TST in the normal operational phase as a database's
// application is entered, and the system's parameter record the first
// start's installation writes (no direct process; the dispositions blank,
// as the system applications' APPL records hold them). Then the structure
// dates of 0SA's files: the kit registers them after the file manager's
// start-up, which caches an installed root's.
void installed_root() {
  constexpr u16 kSpDirectType = 73;
  constexpr u16 kUsrLogin = 3, kUsrStartDb = 153, kUsrStartType = 159;
  rt_testing::sa_files sa;
  u8 *usr = rt_testing::blank_rec(kUserLen, {{0, "USR"}, {kUsrLogin, "USR"}, {kUsrStartDb, "DB1"}});
  usr[kUsrStartType] = 0;
  sa.user = rt_testing::open_sa("USER", INIT_DUSR_FDB);
  ASSERT_NE(sa.user, nullptr);
  ASSERT_TRUE(rt_testing::put(sa.user, usr, kUserLen)) << sa.user->status;
  std::memcpy(com->user_rec.get(), usr, kUserLen);
  ASSERT_TRUE(sa.add_dbxap("DB1", "TST", 2)) << sa.dbxap->status;
  u8 *parm = rt_testing::blank_rec(kSysparmLen, {});
  parm[kSpDirectType] = 0xFF;
  sa.make_sysparm();
  ASSERT_TRUE(rt_testing::put(sa.sysparm, parm, kSysparmLen)) << sa.sysparm->status;
  for (arb *a : {sa.user, sa.dbxap, sa.sysparm}) ASSERT_TRUE(FM_CLOSE(a, 0)) << a->status;
  // Nothing of 0SA is cached yet (its FILE design file came after the
  // start-up), so the fill adds every one of its files once.
  ASSERT_FALSE(date_cached("USER"));
  fill_date_cache("0SA");
  for (const char *f : {"USER", "DATABASE", "DBXAP", "SYSPARM"}) ASSERT_TRUE(date_cached(f)) << f;
  ASSERT_NE(pi_get_dusr("USR"), nullptr);
  ASSERT_NE(pi_get_ddbxap("DB1", "TST"), nullptr);
  ASSERT_NE(pi_get_dsysparm(), nullptr);
}

// The detail frame's COMPUTE AB SUM + PA NUMBER; the footing frame's IF
// AB SUM EQ the sum of 1 to N, T WARNING SUM OK.
std::vector<sc_testing::stmt> bench_code() {
  sc_testing::stmt add(sc_testing::kVCompute);
  add.ref(0, "TST", "AB SUM").ref(30, "FST", "PA NUMBER").raw(60, {'+'});
  add.ep(21).keys(kFcDetail, "  ", "   ").ctx(1);
  constexpr u16 kVIf = 38;
  sc_testing::stmt same(kVIf);
  const std::string sum = std::to_string(static_cast<u64>(g_records) * (g_records + 1) / 2);
  same.ref(0, "TST", "AB SUM").lit(30, sum.c_str()).raw(60, {1});
  same.ep(21).keys(kFcRngFtg, "  ", "   ").ctx(2);
  sc_testing::stmt ok(ii_testing::kVWarning, "T    ");
  ok.text(0, "SUM OK", dstmt::kOpsLen);
  ok.ep(21).keys(kFcRngFtg, "  ", "   ").ctx(2);
  return {add, same, ok};
}

TEST(ApBench, ActionProcessAgainstExport) {
  ASSERT_NO_FATAL_FAILURE(op_kit::start_batch());
  ASSERT_NO_FATAL_FAILURE(sum_field());
  op_kit::batch_def d;
  d.messages = 0;
  d.more = {{kFcRngFtg, 2, {"FTG"}}};
  d.code = bench_code();
  ASSERT_NO_FATAL_FAILURE(op_kit::define_batch("APBENCH", d));
  ASSERT_NO_FATAL_FAILURE(installed_root());
  g_kit_main = pi_types[kTypeAction].exec;
  pi_types[kTypeAction].exec = bench_main;
  // No trace, as in a run with none open (the kit records every point).
  trace_velt_point = nullptr;
  g_fill = true;
  pt_kit::reset();
  pt_kit::run(kTypeAction, "APBENCH");
  g_fill = false;
  ASSERT_FALSE(g_pcfa.empty());
  const std::string dir = velt_test::make_temp_dir("ap_bench");
  // The peer's copy of the data file, made before the timing.
  std::filesystem::copy_file(g_pcfa + ".dat", dir + "/PCFA.dat", std::filesystem::copy_options::overwrite_existing);
  const std::string veltutil = std::string(velt_test_bin_dir()) + "/programs/veltutil";
  const std::string peer = "cd '" + dir + "' && rm -f PCFA && '" + veltutil + "' -e=PCFA.dat </dev/null >/dev/null";
  std::vector<double> run, exp;
  for (u32 r = 0; r < g_reps; ++r) {
    const double t0 = now_ns();
    const op_kit::batch_result got = op_kit::run_batch("APBENCH", g_records);
    run.push_back(now_ns() - t0);
    EXPECT_EQ(got.status, 2u) << got.sys_errors;
    ASSERT_EQ(got.shown.size(), 1u) << got.sys_errors;
    // (The line names the last record read.)
    ASSERT_EQ(got.shown[0].size(), 1u);
    EXPECT_EQ(got.shown[0][0].rfind("End of run|APBENCH|PCFA|", 0), 0u) << got.shown[0][0];
    EXPECT_NE(got.shown[0][0].find("|WARNING - SUM OK|1"), std::string::npos) << got.shown[0][0];
    const double t1 = now_ns();
    ASSERT_EQ(shell(peer), 0) << peer;
    exp.push_back(now_ns() - t1);
  }
  u64 flat = 0;
  std::ifstream in(dir + "/PCFA", std::ios::binary);
  for (std::string l; std::getline(in, l);) ++flat;
  EXPECT_EQ(flat, g_records);
  const double mr = median(run), me = median(exp);
  std::printf("%u records, %u repetitions (median)\n%14s %14s %10s\n%14.1f %14.1f %10.2f\n", g_records, g_reps,
              "action ms", "export ms", "ratio", mr / 1e6, me / 1e6, mr / me);
  std::filesystem::remove_all(dir);
}

}  // namespace

int main(int argc, char **argv) { return bench::kit_main(argc, argv, "ap_bench", &g_records, &g_reps); }
