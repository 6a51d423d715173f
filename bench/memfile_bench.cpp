// Memory files beside std::multimap on the same keys: keyed insert, keyed
// read and ordered scan of 16-byte records with an 8-byte key, at 10,000,
// 100,000 and 1,000,000 records.
//
// Each iteration works through all N records once, so the time per record
// is the iteration time over N (items_per_second). Inserts build the file
// from empty in random key order; reads look every key up in another random
// order; scans read the whole file in key order into a record buffer (the
// multimap copies each value into the same buffer). The memory file is
// driven through its driver slots on bookkeeping blocks that the tests'
// harness fills, with no file manager in between. After the run the ratios
// are printed for each size as throughput, the multimap's time over the
// memory file's (above 1 the memory file is faster; the medians with
// --benchmark_repetitions), and what one scan costs before its records: the
// start and the first read next alone (BM_memfile_start) beside the pass.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <random>
#include <vector>

#include "bench/bench_ratio.h"
#include "core/os.h"
#include "core/region.h"
#include "fms/mm_file.h"
#include "fms/testing/mm_harness.h"

namespace {

using namespace mm_harness;

constexpr u16 kRecLen = 16;

struct Key {
  char b[8];
  bool operator<(const Key &o) const { return std::memcmp(b, o.b, 8) < 0; }
};
using Rec = std::array<char, kRecLen>;

// N distinct keys in random order (another order for the reads).
struct Keys {
  std::vector<Key> insert, read;
};
const Keys &keys(size_t n) {
  static std::map<size_t, Keys> made;
  Keys &k = made[n];
  if (k.insert.empty()) {
    std::mt19937_64 rng(n);
    std::vector<u64> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = i * 0x9E3779B97F4A7C15ull;  // distinct, spread over the key space
    std::shuffle(v.begin(), v.end(), rng);
    for (u64 x : v) {
      Key key;
      std::memcpy(key.b, &x, 8);
      k.insert.push_back(key);
    }
    k.read = k.insert;
    std::shuffle(k.read.begin(), k.read.end(), rng);
  }
  return k;
}

FDB *descriptor(size_t n) {
  static int files = 0;
  char name[16];
  std::snprintf(name, sizeof name, "B%07d", ++files);
  return describe("BEN", name, kRecLen, false, static_cast<u32>(n), {{0, 0, {{0, 8}}}});
}

void fill(const file &f, const std::vector<Key> &ks, u16 options) {
  const stream &m = f.master;
  m.a->options = options;
  for (const Key &k : ks) {
    std::memcpy(m.rec, k.b, 8);
    std::memcpy(m.rec + 8, k.b, 8);
    if (!f.fn()->write(m.a, m.s)) std::abort();
  }
}

// A file of n records, built with deferred indexing (the rebuild gives the
// same index as keyed inserts of distinct keys).
file built(size_t n) {
  file f = create(descriptor(n));
  fill(f, keys(n).insert, kAoDefer);
  f.master.a->key_num = 0;
  f.master.a->options = kAoFirst;
  f.fn()->start(f.master.a, f.master.s);
  f.fn()->rdnxt(f.master.a, f.master.s);  // builds the index
  return f;
}

// The file is emptied and freed after each iteration.
void drop(file &f) {
  f.master.a->options = kAoCloseDel;
  f.fn()->close(f.master.a, f.master.s);
  close(f);
}

// The multimap of the n keys, inserted in the same order as into the file.
std::multimap<Key, Rec> multimap_of(size_t n) {
  std::multimap<Key, Rec> m;
  Rec r{};
  for (const Key &key : keys(n).insert) m.emplace(key, r);
  return m;
}

void BM_memfile_insert(benchmark::State &state) {
  const size_t n = static_cast<size_t>(state.range(0));
  const Keys &k = keys(n);
  for (auto _ : state) {
    state.PauseTiming();
    file f = create(descriptor(n));
    state.ResumeTiming();
    fill(f, k.insert, 0);
    state.PauseTiming();
    drop(f);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<i64>(state.iterations() * n));
}

void BM_multimap_insert(benchmark::State &state) {
  const size_t n = static_cast<size_t>(state.range(0));
  const Keys &k = keys(n);
  for (auto _ : state) {
    state.PauseTiming();
    auto *m = new std::multimap<Key, Rec>;
    state.ResumeTiming();
    Rec r;
    for (const Key &key : k.insert) {
      std::memcpy(r.data(), key.b, 8);
      std::memcpy(r.data() + 8, key.b, 8);
      m->emplace(key, r);
    }
    state.PauseTiming();
    delete m;
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<i64>(state.iterations() * n));
}

void BM_memfile_read(benchmark::State &state) {
  const size_t n = static_cast<size_t>(state.range(0));
  file f = built(n);
  const stream &m = f.master;
  const Keys &k = keys(n);
  for (auto _ : state) {
    for (const Key &key : k.read) {
      std::memcpy(m.rec, key.b, 8);
      m.a->rec = m.rec;
      m.a->key_num = 0;
      m.a->options = kAoEqual;
      if (!f.fn()->read(m.a, m.s)) std::abort();
    }
    benchmark::DoNotOptimize(m.rec[8]);
  }
  state.SetItemsProcessed(static_cast<i64>(state.iterations() * n));
  drop(f);
}

void BM_multimap_read(benchmark::State &state) {
  const size_t n = static_cast<size_t>(state.range(0));
  const std::multimap<Key, Rec> m = multimap_of(n);
  Rec out;
  for (auto _ : state) {
    for (const Key &key : keys(n).read) {
      auto it = m.find(key);
      if (it == m.end()) std::abort();
      out = it->second;
    }
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(static_cast<i64>(state.iterations() * n));
}

// Starts the master stream at the file's first record by its first key.
void start_first(file &f) {
  const stream &m = f.master;
  m.a->rec = m.rec;
  m.a->key_num = 0;
  m.a->options = kAoFirst;
  f.fn()->start(m.a, m.s);
  m.a->options = 0;
}

void BM_memfile_scan(benchmark::State &state) {
  const size_t n = static_cast<size_t>(state.range(0));
  file f = built(n);
  const stream &m = f.master;
  for (auto _ : state) {
    start_first(f);
    size_t got = 0;
    while (f.fn()->rdnxt(m.a, m.s)) ++got;
    if (got != n) std::abort();
    benchmark::DoNotOptimize(m.rec[8]);
  }
  state.SetItemsProcessed(static_cast<i64>(state.iterations() * n));
  drop(f);
}

// What a scan costs once, whatever its length: the start and the first
// read next, again and again.
void BM_memfile_start(benchmark::State &state) {
  const size_t n = static_cast<size_t>(state.range(0));
  file f = built(n);
  const stream &m = f.master;
  for (auto _ : state) {
    start_first(f);
    if (!f.fn()->rdnxt(m.a, m.s)) std::abort();
    benchmark::DoNotOptimize(m.rec[8]);
  }
  state.SetItemsProcessed(static_cast<i64>(state.iterations()));
  drop(f);
}

void BM_multimap_scan(benchmark::State &state) {
  const size_t n = static_cast<size_t>(state.range(0));
  const std::multimap<Key, Rec> m = multimap_of(n);
  Rec out;
  for (auto _ : state) {
    size_t got = 0;
    for (const auto &e : m) {
      out = e.second;
      benchmark::DoNotOptimize(out);
      ++got;
    }
    if (got != n) std::abort();
  }
  state.SetItemsProcessed(static_cast<i64>(state.iterations() * n));
}

#define SIZES ->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)
BENCHMARK(BM_memfile_insert) SIZES;
BENCHMARK(BM_multimap_insert) SIZES;
BENCHMARK(BM_memfile_read) SIZES;
BENCHMARK(BM_multimap_read) SIZES;
BENCHMARK(BM_memfile_scan) SIZES;
BENCHMARK(BM_multimap_scan) SIZES;
BENCHMARK(BM_memfile_start)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMicrosecond);

// The throughput ratios (the multimap's time over the memory file's: above
// 1 the memory file is faster), medians and minima, and a scan's cost once
// (start and first read next) beside the time of the whole pass.
void print_throughput(const bench::ratio_reporter &report) {
  struct pair {
    const char *what, *ours, *reference;
  };
  const pair pairs[] = {{"insert", "BM_memfile_insert", "BM_multimap_insert"},
                        {"read", "BM_memfile_read", "BM_multimap_read"},
                        {"scan", "BM_memfile_scan", "BM_multimap_scan"}};
  const char *sizes[] = {"10000", "100000", "1000000"};
  std::printf(
      "\nMemory file over std::multimap, throughput (the multimap's CPU time per pass over the memory file's, "
      "above 1 faster)\n%-8s %10s %12s %12s %8s %12s %12s %8s\n",
      "", "records", "memory file", "multimap", "ratio", "file min", "map min", "min");
  for (const pair &p : pairs) {
    for (const char *n : sizes) {
      const double o = report.ns(p.ours, n), r = report.ns(p.reference, n);
      const double om = report.min_ns(p.ours, n), rm = report.min_ns(p.reference, n);
      if (o <= 0 || r <= 0) continue;
      std::printf("%-8s %10s %9.3f ms %9.3f ms %8.2f", p.what, n, o / 1e6, r / 1e6, r / o);
      if (om > 0 && rm > 0)
        std::printf(" %9.3f ms %9.3f ms %8.2f\n", om / 1e6, rm / 1e6, rm / om);
      else
        std::printf(" %12s %12s %8s\n", "-", "-", "-");
    }
  }
  std::printf("\nA scan's start and first read next, CPU time, beside the whole scan\n");
  for (const char *n : sizes) {
    const double once = report.ns("BM_memfile_start", n), pass = report.ns("BM_memfile_scan", n);
    if (once <= 0 || pass <= 0) continue;
    std::printf("%-8s %10s %9.3f us of %9.3f ms (%5.2f%%)\n", "start", n, once / 1e3, pass / 1e6, 100 * once / pass);
  }
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // Memory files live in the engine region; run on the engine thread after
  // the start-up that fills the memory driver's vector.
  return velt::run_on_engine_thread([] {
    static char prog[] = "memfile_bench";
    static char *args[] = {prog, nullptr};
    if (!os_init(1, args)) return 70;
    bench::ratio_reporter report;
    benchmark::RunSpecifiedBenchmarks(&report);
    print_throughput(report);
    benchmark::Shutdown();
    return 0;
  });
}
