// Relocated module code against the same loop on native pointers.
//
// The relocated side compiles real instruction pages into a module's INST
// subfile through the operand loaders (IRA_1 and CNST_1 in turn, pages
// ended by BNB), relocates every operand in place (em_ira_slot, CNST_RLOC,
// INST_RLOC) and fills the IRA slots with the ref32 of data areas. A pass
// walks the pages as an interpreter does: for IRA_1 one load of the operand
// and an add give the slot, one load of the slot and an add the data, which
// is read; for CNST_1 the operand gives the constant, which is read; BNB
// jumps to the next page. The native side is the same walk over
// instructions of the same shape whose operands and slots are 8-byte
// pointers. The ratio of the two times per instruction is printed after
// the run.
//
//   cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELT_BENCH=ON
//   ninja -C build em_bench && build/bench/em_bench
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench/bench_ratio.h"
#include "compile/sc.h"
#include "core/os.h"
#include "core/region.h"
#include "process/testing/pc_testing.h"

namespace {

constexpr u32 kLocs = 64;                              // data locations, each a 4-byte area
constexpr u32 kConsts = 64;                            // CNST records
constexpr u16 kIra = static_cast<u16>(op::IRA_1) + 1;  // the executable forms
constexpr u16 kCnst = static_cast<u16>(op::CNST_1) + 1;
constexpr u16 kBnb = static_cast<u16>(op::BNB) + 1;
constexpr u16 kEnd = static_cast<u16>(op::ABORT) + 1;

struct relocated {
  const u8 *entry = nullptr;
  u32 count = 0;  // instructions, BNB and the end excluded
};

// Compiles n instructions into a fresh module and relocates them.
relocated build_relocated(u32 n) {
  auto *c = new pc_testing::compile(2);
  if (sc_inst_create(c->sc()) != 1) std::abort();
  em *m = c->m;
  if (pc_testing::constants(m, kConsts) == nullptr) std::abort();
  // The IRA table and its data areas.
  m->dlf_cnt = kLocs;
  auto *ira = pc_testing::zalloc<u32>((kLocs + 1) * 4);
  auto *data = pc_testing::zalloc<u32>((kLocs + 1) * 4);
  for (u32 i = 1; i <= kLocs; ++i) {
    data[i] = i;
    ira[i] = velt::to_off(&data[i]);
  }
  m->ira = ira;
  // The code.
  for (u32 i = 0; i < n; ++i) {
    const u32 v = i % kLocs + 1;
    if (!(i % 2 == 0 ? bld_ira(c->sc(), &v, 1) : bld_cnst(c->sc(), &v, 1))) std::abort();
  }
  if (!bld_abort(c->sc(), 0)) std::abort();
  // Relocation, page by page.
  arb *inst = m->sub[kEmInst].get();
  for (u16 page = 1; page <= c->sc()->cur.page; ++page) {
    u8 *p = MADDR(inst, page);
    for (u32 off = 0; off < kPageLen;) {
      const u16 code = velt::get_u16le(p + off);
      bool good = true;
      if (code == static_cast<u16>(op::IRA_1))
        good = velt::em_ira_slot(m, p + off + 4);
      else if (code == static_cast<u16>(op::CNST_1))
        good = CNST_RLOC(m, p + off + 4);
      else if (code == static_cast<u16>(op::BNB))
        good = INST_RLOC(p + off + 4, inst);
      else if (code != static_cast<u16>(op::ABORT))
        std::abort();
      if (!good) std::abort();
      velt::put_u16le(p + off, static_cast<u16>(code + 1));
      if (code == static_cast<u16>(op::BNB) || code == static_cast<u16>(op::ABORT)) break;
      off += 8;
    }
  }
  return {MADDR(inst, 1), n};
}

// Walks the relocated code; the sum of what it read.
u64 run_relocated(const u8 *pc) {
  u64 sum = 0;
  for (;;) {
    switch (velt::get_u16le(pc)) {
      case kIra: {
        const u8 *slot = static_cast<const u8 *>(velt::from_off_nn(velt::get_u32le(pc + 4)));
        sum += *static_cast<const u32 *>(velt::from_off_nn(velt::get_u32le(slot)));
        pc += 8;
        break;
      }
      case kCnst:
        sum += *static_cast<const u32 *>(velt::from_off_nn(velt::get_u32le(pc + 4)));
        pc += 8;
        break;
      case kBnb:
        pc = static_cast<const u8 *>(velt::from_off_nn(velt::get_u32le(pc + 4)));
        break;
      default:
        return sum;
    }
  }
}

// The native form: 16-byte instructions {opcode, pointer} in pages of the
// same capacity, slots holding pointers.
struct native_inst {
  u16 code;
  u8 pad[6];
  const void *p;
};
constexpr u32 kPerPage = kPageUse / 8;  // instructions before a page's BNB

struct native {
  std::vector<std::vector<native_inst>> pages;
  std::vector<const u32 *> slots;
  std::vector<u32> data, consts;
  u32 count = 0;
};

native *build_native(u32 n) {
  auto *nv = new native;
  nv->data.resize(kLocs + 1);
  nv->consts.resize(kConsts + 1);
  nv->slots.resize(kLocs + 1);
  for (u32 i = 1; i <= kLocs; ++i) {
    nv->data[i] = i;
    nv->consts[i] = i;
    nv->slots[i] = &nv->data[i];
  }
  const u32 pages = n / kPerPage + 1;
  nv->pages.resize(pages);
  for (auto &pg : nv->pages) pg.reserve(kPerPage + 1);
  for (u32 i = 0; i < n; ++i) {
    const u32 v = i % kLocs + 1;
    auto &pg = nv->pages[i / kPerPage];
    if (i % 2 == 0)
      pg.push_back({kIra, {}, &nv->slots[v]});
    else
      pg.push_back({kCnst, {}, &nv->consts[v]});
  }
  for (u32 p = 0; p + 1 < pages; ++p) nv->pages[p].push_back({kBnb, {}, nv->pages[p + 1].data()});
  nv->pages.back().push_back({kEnd, {}, nullptr});
  nv->count = n;
  return nv;
}

u64 run_native(const native_inst *pc) {
  u64 sum = 0;
  for (;;) {
    switch (pc->code) {
      case kIra:
        sum += **static_cast<const u32 *const *>(pc->p);
        ++pc;
        break;
      case kCnst:
        sum += *static_cast<const u32 *>(pc->p);
        ++pc;
        break;
      case kBnb:
        pc = static_cast<const native_inst *>(pc->p);
        break;
      default:
        return sum;
    }
  }
}

// The expected sum of n instructions.
u64 expected(u32 n) {
  u64 s = 0;
  for (u32 i = 0; i < n; ++i) s += i % kLocs + 1;
  return s;
}

void BM_relocated(benchmark::State &state) {
  const u32 n = static_cast<u32>(state.range(0));
  const relocated r = build_relocated(n);
  if (run_relocated(r.entry) != expected(n)) std::abort();
  for (auto _ : state) benchmark::DoNotOptimize(run_relocated(r.entry));
  state.SetItemsProcessed(static_cast<i64>(state.iterations() * n));
}

void BM_native(benchmark::State &state) {
  const u32 n = static_cast<u32>(state.range(0));
  const native *nv = build_native(n);
  if (run_native(nv->pages[0].data()) != expected(n)) std::abort();
  for (auto _ : state) benchmark::DoNotOptimize(run_native(nv->pages[0].data()));
  state.SetItemsProcessed(static_cast<i64>(state.iterations() * n));
}

#define SIZES ->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond)
BENCHMARK(BM_relocated) SIZES;
BENCHMARK(BM_native) SIZES;

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // Module pages live in the engine region: run on the engine thread after
  // the start-up.
  return velt::run_on_engine_thread([] {
    static char prog[] = "em_bench";
    static char *args[] = {prog, nullptr};
    if (!os_init(1, args)) return 70;
    pc_testing::start();
    bench::ratio_reporter report;
    benchmark::RunSpecifiedBenchmarks(&report);
    report.print_ratios("Relocated module code / native pointers, CPU time per pass",
                        {{"loads", "BM_relocated", "BM_native"}}, {"1000", "100000"}, "us", 1e3);
    benchmark::Shutdown();
    return 0;
  });
}
