// Packed decimal add, subtract, multiply and divide of 15- and 31-digit
// values, beside libmpdec on the same values (where it is installed) and
// beside 128-bit binary integers, the floor of what any decimal form can
// cost. After the run the ratios to each reference are printed, with
// --benchmark_repetitions both of the medians and of the minima (each
// benchmark also reports its minimum as an aggregate, so that
// --benchmark_report_aggregates_only keeps it).
//
// The packed routines work in place, so each iteration first copies the
// destination operand back (32 bytes); libmpdec writes a separate result.
// Division: the packed quotient is rounded, libmpdec's integer division
// truncates.
#include <benchmark/benchmark.h>
#if VELT_HAVE_MPDEC
#include <mpdecimal.h>
#endif

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_ratio.h"
#include "core/com.h"
#include "core/region.h"
#include "types/pd.h"

namespace {

// A packed value of len bytes from decimal digits (non-negative).
std::string packed(u32 len, const char *digits) {
  std::string v(len, '\0');
  pd_desc d{reinterpret_cast<u8 *>(v.data()), static_cast<u8>(len), 0, 0};
  if (!pd_cva(digits, static_cast<u16>(std::strlen(digits)), '.', &d)) std::abort();
  return v;
}

struct Operands {
  const char *a, *b;
  u32 a_len, b_len;  // the destination a is long enough for the result
};

// 15 digits: a and b in 8-byte values; the product needs a 16-byte destination.
const Operands k15add{"123456789012345", "456789012345678", 8, 8};
const Operands k15mul{"123456789012345", "456789012345678", 16, 8};
const Operands k15div{"987654321098765", "12345678", 8, 8};
// 31 digits: 16-byte values; the product needs a 32-byte destination.
const Operands k31add{"1234567890123456789012345678901", "4567890123456789012345678901234", 16, 16};
const Operands k31mul{"1234567890123456789012345678901", "4567890123456789012345678901234", 32, 16};
const Operands k31div{"9876543210987654321098765432109", "123456789012345", 16, 16};

enum class Op { add, sub, mul, div };

void pd_op(benchmark::State &state, Op op, const Operands &o) {
  const std::string b = packed(o.b_len, o.b);
  alignas(16) u8 a0[32] = {}, a[32];
  std::memcpy(a0, packed(o.a_len, o.a).data(), o.a_len);
  const u8 *bp = reinterpret_cast<const u8 *>(b.data());
  for (auto _ : state) {
    std::memcpy(a, a0, sizeof a);  // a fixed-size copy: two vector moves
    bool ok = false;
    switch (op) {
      case Op::add:
        ok = pd_add(a, o.a_len, bp, o.b_len);
        break;
      case Op::sub:
        ok = pd_sub(a, o.a_len, bp, o.b_len);
        break;
      case Op::mul:
        ok = pd_mul(a, o.a_len, bp, o.b_len);
        break;
      case Op::div:
        ok = pd_div(a, o.a_len, bp, o.b_len, nullptr, 0);
        break;
    }
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(a);
    benchmark::ClobberMemory();
  }
}

// The same operation on 128-bit integers (division truncated).
unsigned __int128 bin(const char *digits) {
  unsigned __int128 v = 0;
  for (const char *c = digits; *c != 0; ++c) v = v * 10 + static_cast<unsigned>(*c - '0');
  return v;
}

void i128_op(benchmark::State &state, Op op, const Operands &o) {
  unsigned __int128 a = bin(o.a), b = bin(o.b), r = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(a);
    benchmark::DoNotOptimize(b);
    switch (op) {
      case Op::add:
        r = a + b;
        break;
      case Op::sub:
        r = a - b;
        break;
      case Op::mul:
        r = a * b;
        break;
      case Op::div:
        r = a / b;
        break;
    }
    benchmark::DoNotOptimize(r);
  }
}

#if VELT_HAVE_MPDEC
void mpd_op(benchmark::State &state, Op op, const Operands &o) {
  mpd_context_t ctx;
  mpd_maxcontext(&ctx);
  ctx.prec = 80;
  uint32_t status = 0;
  mpd_t *a = mpd_qnew(), *b = mpd_qnew(), *r = mpd_qnew();
  mpd_qset_string(a, o.a, &ctx, &status);
  mpd_qset_string(b, o.b, &ctx, &status);
  for (auto _ : state) {
    switch (op) {
      case Op::add:
        mpd_qadd(r, a, b, &ctx, &status);
        break;
      case Op::sub:
        mpd_qsub(r, a, b, &ctx, &status);
        break;
      case Op::mul:
        mpd_qmul(r, a, b, &ctx, &status);
        break;
      case Op::div:
        mpd_qdivint(r, a, b, &ctx, &status);
        break;
    }
    benchmark::DoNotOptimize(r->data);
    benchmark::ClobberMemory();
  }
  mpd_del(a);
  mpd_del(b);
  mpd_del(r);
}
#endif

double minimum(const std::vector<double> &v) { return v.empty() ? 0 : *std::min_element(v.begin(), v.end()); }

#define TIMED(fn) BENCHMARK(fn)->ComputeStatistics("min", minimum)

#if VELT_HAVE_MPDEC
#define MPD_BENCH(name, op, operands)                                  \
  void BM_mpd_##name(benchmark::State &s) { mpd_op(s, op, operands); } \
  TIMED(BM_mpd_##name);
#else
#define MPD_BENCH(name, op, operands)
#endif

#define PD_BENCH(name, op, operands)                                     \
  void BM_pd_##name(benchmark::State &s) { pd_op(s, op, operands); }     \
  void BM_i128_##name(benchmark::State &s) { i128_op(s, op, operands); } \
  TIMED(BM_pd_##name);                                                   \
  MPD_BENCH(name, op, operands)                                          \
  TIMED(BM_i128_##name)

PD_BENCH(add15, Op::add, k15add);
PD_BENCH(sub15, Op::sub, k15add);
PD_BENCH(mul15, Op::mul, k15mul);
PD_BENCH(div15, Op::div, k15div);
PD_BENCH(add31, Op::add, k31add);
PD_BENCH(sub31, Op::sub, k31add);
PD_BENCH(mul31, Op::mul, k31mul);
PD_BENCH(div31, Op::div, k31div);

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
    std::vector<bench::ratio_reporter::pair> mpd, i128;
    static const char *names[] = {"add15", "sub15", "mul15", "div15", "add31", "sub31", "mul31", "div31"};
    static std::string ours[8], theirs[8], floor[8];
    for (int i = 0; i < 8; ++i) {
      ours[i] = std::string("BM_pd_") + names[i];
      theirs[i] = std::string("BM_mpd_") + names[i];
      floor[i] = std::string("BM_i128_") + names[i];
      mpd.push_back({names[i], ours[i].c_str(), theirs[i].c_str()});
      i128.push_back({names[i], ours[i].c_str(), floor[i].c_str()});
    }
    report.print_ratios("Packed decimal / libmpdec, CPU time per operation", mpd, {""}, "ns", 1);
    report.print_ratios("Packed decimal / 128-bit integers, CPU time per operation", i128, {""}, "ns", 1);
    benchmark::Shutdown();
    return 0;
  });
}
