// The calculation element's arithmetic over values of 16 to 18 digits: the
// integer forms beside the packed routines they stand in for.
//
//   add18  a running sum first + second, 18 digits (the sum keeps its integer
//          from one turn to the next)
//   align18  17 digits and no decimals + one decimal, 18 digits, from the
//          same operands each turn
//   mul18  a 9-digit by 9-digit product, 18 digits, from the same factors
//          each turn
//   store18  PD_EQ of an 18-digit value with 5 decimals, its integer held,
//          into a 12-byte field of 2 decimals
//
//   cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELT_BENCH=ON -DVELT_TESTS=ON
//   ninja -C build calc_bench && build/bench/calc_bench
#include <benchmark/benchmark.h>

#include <vector>

#include "bench/bench_ratio.h"
#include "core/com.h"
#include "core/region.h"
#include "interp/ii_calc.h"
#include "types/pd.h"

namespace {

using namespace velt;

ii_calc_elem elem_of(i64 v, int dec) {
  ii_calc_elem e{};
  e.kind = kCalcPd;
  set_elem_num(&e, v);
  e.num_of[0] = ~e.num_of[0];  // no integer at the start
  e.dec = static_cast<i8>(dec);
  return e;
}

void BM_num_add18(benchmark::State &state) {
  ii_calc_elem a = elem_of(100000000000000000, 2), b = elem_of(1, 2);
  for (auto _ : state) {
    benchmark::DoNotOptimize(elem_num_add_sub(&a, &b, false));
    benchmark::ClobberMemory();
  }
}
void BM_pd_add18(benchmark::State &state) {
  ii_calc_elem a = elem_of(100000000000000000, 2), b = elem_of(1, 2);
  for (auto _ : state) {
    benchmark::DoNotOptimize(elem_align(&a, &b) && elem_add_sub(&a, &b, false));
    benchmark::ClobberMemory();
  }
}
void BM_num_align18(benchmark::State &state) {
  const ii_calc_elem a0 = elem_of(12345678901234567, 0), b = elem_of(1, 1);
  ii_calc_elem a = a0, bb = b;
  for (auto _ : state) {
    a = a0;
    benchmark::DoNotOptimize(elem_num_add_sub(&a, &bb, false));
    benchmark::ClobberMemory();
  }
}
void BM_pd_align18(benchmark::State &state) {
  const ii_calc_elem a0 = elem_of(12345678901234567, 0), b = elem_of(1, 1);
  ii_calc_elem a = a0, bb = b;
  for (auto _ : state) {
    a = a0;
    benchmark::DoNotOptimize(elem_align(&a, &bb) && elem_add_sub(&a, &bb, false));
    benchmark::ClobberMemory();
  }
}
void BM_num_mul18(benchmark::State &state) {
  const ii_calc_elem a0 = elem_of(987654321, 2), b = elem_of(123456789, 3);
  ii_calc_elem a = a0, bb = b;
  for (auto _ : state) {
    a = a0;
    benchmark::DoNotOptimize(elem_num_mul(&a, &bb));
    benchmark::ClobberMemory();
  }
}
void BM_pd_mul18(benchmark::State &state) {
  const ii_calc_elem a0 = elem_of(987654321, 2), b = elem_of(123456789, 3);
  ii_calc_elem a = a0, bb = b;
  for (auto _ : state) {
    a = a0;
    benchmark::DoNotOptimize(common_pd_mul(&a, &bb));
    benchmark::ClobberMemory();
  }
}
// An element of elem_of's holding its integer, as the arithmetic leaves it.
ii_calc_elem held(i64 v, int dec) {
  ii_calc_elem e = elem_of(v, dec);
  i64 n;
  benchmark::DoNotOptimize(elem_num(&e, &n));
  return e;
}
template <bool kNum>
void store18(benchmark::State &state) {
  const ii_calc_elem a0 = held(123456789012345678, 5);
  u8 field[12];
  ii_calc_elem a = a0;
  for (auto _ : state) {
    a = a0;
    benchmark::DoNotOptimize(kNum ? elem_num_store_pd(&a, field, sizeof field, 0, 2)
                                  : elem_store_pd(&a, field, sizeof field, 0, 2));
    benchmark::ClobberMemory();
  }
}
void BM_num_store18(benchmark::State &state) { store18<true>(state); }
void BM_pd_store18(benchmark::State &state) { store18<false>(state); }
BENCHMARK(BM_num_add18);
BENCHMARK(BM_pd_add18);
BENCHMARK(BM_num_align18);
BENCHMARK(BM_pd_align18);
BENCHMARK(BM_num_mul18);
BENCHMARK(BM_pd_mul18);
BENCHMARK(BM_num_store18);
BENCHMARK(BM_pd_store18);

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // The packed routines read their sign nibbles from the common area, which
  // lives in the engine region; run on the engine thread as the engine does.
  return velt::run_on_engine_thread([] {
    velt::com_alloc();
    pd_init_com_constants(0xC, 0xD);
    bench::ratio_reporter report;
    benchmark::RunSpecifiedBenchmarks(&report);
    report.print_ratios("Integer forms / packed routines, CPU time per operation",
                        {{"add18", "BM_num_add18", "BM_pd_add18"},
                         {"align18", "BM_num_align18", "BM_pd_align18"},
                         {"mul18", "BM_num_mul18", "BM_pd_mul18"},
                         {"store18", "BM_num_store18", "BM_pd_store18"}},
                        {""}, "ns", 1);
    benchmark::Shutdown();
    return 0;
  });
}
