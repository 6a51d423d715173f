// velt_query: opens FST's file PCFA through a named query of TST and prints
// each report of the query stream, one a line. The query builder's kit
// installs its data root (FST's files, the kit's processes), writes the
// rows into PCFA, the query's selection and sort statements into its
// specification files, and reads the query through a stream with group
// reports in a nested scope, as a query process does:
//
//   velt_query NAME ROWS [-c] [-s FIELD,REL,VALUE]... [-k FIELD[-]]...
//     NAME    the query process's name
//     ROWS    a text file, a record a line: "CODE GROUP AMOUNT [TEXT]"
//             (PA CODE, PA GROUP, PA AMOUNT, PA TEXT); or "=N,SEED": N
//             records of a seeded generator (velt_query_rows below)
//     -c      only the last line, then "records N ns T": how many records
//             the reads served and the nanoseconds from the stream's open
//             to the last read
//     -s      a selection statement (frame 8): the field of FST, the
//             relation code (1-7) and the comparand, numbered in order
//     -k      a sort statement over the field of FST, "-" descending
//
// VELT_RUN_MEM gives the sort's memory. The lines: "200620 L" a group start
// and "200370 L" a group end at level L, "200350 CODE GROUP AMOUNT" a
// record (its identifier and its key fields, blanks dropped), then the
// status that ended the reads ("200360" at the end of the query). Exit 0
// when the query ended normally, 1 when a read failed, 2 for bad arguments.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/com.h"
#include "core/mark.h"
#include "core/os.h"
#include "core/region.h"
#include "dict/testing/dd_pcf_files.h"
#include "fms/fm.h"
#include "fms/testing/fm_testing.h"
#include "process/testing/pc_procs.h"
#include "process/testing/pc_run.h"
#include "process/testing/pl_testing.h"
#include "query/pb.h"
#include "query/pb_drv.h"
#include "query/pb_susp.h"
#include "query/testing/pb_drv_testing.h"
#include "query/testing/pb_testing.h"
#include "query/testing/velt_query_rows.h"
#include "runtime/testing/rt_testing_pcb.h"
#include "types/pd.h"

namespace {

using namespace velt;

struct row {
  std::string code, group, text;
  long long amount = 0;
};

struct run {
  pb_testing::spec sp;
  std::vector<row> rows;
  bool count = false;
  u64 served = 0;
  std::vector<std::string> words;  // the statements' texts, kept for sp
  int exit = 1;
};
run g_run;

std::string trimmed(const u8 *p, u32 n) {
  std::string s(reinterpret_cast<const char *>(p), n);
  while (!s.empty() && (s.back() == ' ' || s.back() == 0)) s.pop_back();
  return s;
}

void say(const std::string &w) {
  std::printf("%s\n", w.c_str());
  std::fflush(stdout);
}

void write_rows(arb *a) {
  u8 *rec = a->rec.get();
  for (const row &w : g_run.rows) {
    std::memset(rec, ' ', dd_testing::kPcfaLen);
    std::memcpy(rec, w.code.data(), std::min<size_t>(w.code.size(), 6));
    std::memcpy(rec + 6, pb_testing::packed(0, 5).data(), 5);
    std::memcpy(rec + 57, w.text.data(), std::min<size_t>(w.text.size(), 50));
    std::memcpy(rec + 107, pb_testing::packed(w.amount, 5).data(), 5);
    std::memcpy(rec + 112, w.group.data(), std::min<size_t>(w.group.size(), 4));
    if (!fm_testing::write_rec(a, rec, dd_testing::kPcfaLen)) {
      std::fprintf(stderr, "velt_query: record %s not written: %u\n", w.code.c_str(), a->status);
      return;
    }
  }
}

void reads(arb *s) {
  for (;;) {
    s->options = 0;
    const u8 r = fm_rdnxt(s);
    const u32 st = s->status;
    if (r && st == kPbRecord && g_run.count) {
      ++g_run.served;
      continue;
    }
    if (r && g_run.count) continue;
    if (r && st == kPbRecord) {
      const u8 *rec = s->rec.get();
      say(std::to_string(st) + " " + trimmed(rec, 6) + " " + trimmed(rec + 112, 4) + " " +
          std::to_string(pd_cvb(rec + 107, 5)));
      continue;
    }
    if (r) {
      say(std::to_string(st) + " " + std::to_string(pb_level(s)));
      continue;
    }
    say(std::to_string(st));
    g_run.exit = st == kPbEnd ? 0 : 1;
    return;
  }
}

void body() {
  using pc_procs::operator+;
  pl_testing::bytes d = pl_testing::process(
      5, g_run.sp.name, 9200, pc_procs::pcf("FST", "PCFA") + pc_procs::patch{{dproc::kResidency, pc_procs::byte(9)}});
  pc_run::built b = pc_run::build(d);
  if (!b.ok) {
    std::fprintf(stderr, "velt_query: the query process does not build: %s\n", b.errs.c_str());
    return;
  }
  pl_testing::seed_images(b.m);
  const u32 end = pb_testing::in_scope(
      +[](void *p) {
        rt_testing::starting s(*static_cast<pl_testing::bytes *>(p), 0);
        if (!s.load() || s.bring_up() != kEndNormal) {
          std::fprintf(stderr, "velt_query: the query process does not start\n");
          return;
        }
        pb_testing::built f({}, {}, 0, (std::string(g_run.sp.name) + "X").c_str());
        f.name = pb_testing::name30(g_run.sp.name);
        write_rows(f.pcf);
        pb_testing::spec sp = g_run.sp;
        sp.ap = "TST";
        pb_testing::write_spec(sp, com->level);
        suspend(s.pcb);
        const auto t0 = std::chrono::steady_clock::now();
        u32 status = 0;
        arb *st = f.stream(1, 4, &status);
        if (st == nullptr) {
          say(std::to_string(status));
          return;
        }
        reads(st);
        if (g_run.count)
          say("records " + std::to_string(g_run.served) + " ns " +
              std::to_string(
                  std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count()));
      },
      &d);
  if (end != kEndNormal) std::fprintf(stderr, "velt_query: the scope ended with %u\n", end);
}

int usage() {
  std::fprintf(stderr, "usage: velt_query NAME ROWS [-c] [-s FIELD,REL,VALUE]... [-k FIELD[-]]...\n");
  return 2;
}

}  // namespace

int main(int argc, char **argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (argc < 3) return usage();
  g_run.sp.name = argv[1];
  const std::string rows = argv[2];
  if (rows[0] == '=') {
    unsigned long long n = 0, seed = 0;
    if (std::sscanf(rows.c_str(), "=%llu,%llu", &n, &seed) != 2 || n > 1000000) return usage();
    for (const velt_query_row &r : velt_query_rows(static_cast<u32>(n), static_cast<u32>(seed)))
      g_run.rows.push_back({r.code, r.group, r.text, r.amount});
  }
  std::ifstream in(rows[0] == '=' ? std::string("/dev/null") : rows);
  if (!in) {
    std::fprintf(stderr, "velt_query: %s cannot be read\n", argv[2]);
    return 2;
  }
  for (std::string line; std::getline(in, line);) {
    std::istringstream ws(line);
    row r;
    if (!(ws >> r.code)) continue;
    if (!(ws >> r.group >> r.amount)) {
      std::fprintf(stderr, "velt_query: bad row \"%s\"\n", line.c_str());
      return 2;
    }
    ws >> r.text;
    g_run.rows.push_back(r);
  }
  // The statements' texts stay in g_run.words; reserve so that their
  // c_str() pointers hold.
  g_run.words.reserve(static_cast<size_t>(argc) * 2);
  for (int i = 3; i < argc; ++i) {
    const std::string opt = argv[i];
    if (opt == "-c") {
      g_run.count = true;
      continue;
    }
    if (i + 1 >= argc || (opt != "-s" && opt != "-k")) return usage();
    std::string arg = argv[++i];
    if (opt == "-k") {
      const char order = !arg.empty() && arg.back() == '-' ? '-' : '+';
      if (order == '-') arg.pop_back();
      g_run.words.push_back(arg);
      g_run.sp.sorts.push_back({static_cast<u32>(g_run.sp.sorts.size() + 1), g_run.words.back().c_str(), order});
      continue;
    }
    const size_t c1 = arg.find(','), c2 = c1 == std::string::npos ? c1 : arg.find(',', c1 + 1);
    if (c2 == std::string::npos) return usage();
    const int rel = std::atoi(arg.substr(c1 + 1, c2 - c1 - 1).c_str());
    if (rel < 1 || rel > 7) return usage();
    g_run.words.push_back(arg.substr(0, c1));
    const char *field = g_run.words.back().c_str();
    g_run.words.push_back(arg.substr(c2 + 1));
    g_run.sp.slcts.push_back(
        {static_cast<u32>(g_run.sp.slcts.size() + 1), 8, field, static_cast<u8>(rel), g_run.words.back().c_str()});
  }
  return run_on_engine_thread([] {
    static char prog[] = "velt_query";
    static char *args[] = {prog, nullptr};
    if (!os_init(1, args)) return 70;
    const ::testing::TestResult &kit = ::testing::UnitTest::GetInstance()->ad_hoc_test_result();
    pb_testing::start();
    if (!kit.Failed()) body();
    if (kit.Failed()) {
      std::fprintf(stderr, "velt_query: the kit failed\n");
      return 1;
    }
    return g_run.exit;
  });
}
