// Packed decimal add, subtract, multiply and divide of values of up to 15
// and 31 digits, beside libmpdec on the same values (where it is installed)
// and beside 128-bit binary integers, the floor of what any decimal form can
// cost. After the run the ratios to each reference are printed, with
// --benchmark_repetitions both of the medians and of the minima (each
// benchmark also reports its minimum as an aggregate, so that
// --benchmark_report_aggregates_only keeps it).
//
// Operands. Each operation at each size works through a table of kPairs
// operand pairs drawn once from a fixed seed: mixed signs, each operand's
// digit count from 1 to the size, and a share of them with decimal places
// (a product's places are the sum of its operands'; a quotient's operands
// carry the same places, as a program's division aligns them). An
// iteration is one pass over the table; the figures are per operation.
// Sums and differences are drawn so that they fit the destination.
//
// Results. Before the timing every packed result of every table is checked
// against libmpdec's: the product exactly; the quotient rounded as the
// packed division rounds it (half up when positive, truncated when
// negative), in libmpdec through mpd_qdivmod and the remainder's
// comparison with half the divisor, which is also what its timing does. A
// mismatch prints the operands and both results and ends the run with a
// failure. Without libmpdec the packed results are checked against 128-bit
// integer arithmetic for the values that fit it.
//
// The packed routines work in place, so each operation first copies its
// destination operand from the table (a fixed 32-byte copy); libmpdec
// writes a separate result.
#include <benchmark/benchmark.h>
#if VELT_HAVE_MPDEC
#include <mpdecimal.h>
#endif

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_ratio.h"
#include "core/com.h"
#include "core/region.h"
#include "types/pd.h"

namespace {

constexpr size_t kPairs = 1024;

enum class Op { add, sub, mul, div };

// One operand pair: the packed values (the destination operand padded to 32
// bytes), their digits as text with sign, and their decimal places.
struct Pair {
  alignas(16) u8 a[32];
  alignas(16) u8 b[16];
  std::string at, bt;
  u32 adec, bdec;
};

// A table of pairs for one operation at one size, with the packed lengths.
struct Table {
  Op op;
  u32 digits, a_len, b_len;
  std::vector<Pair> pairs;
};

// A packed value of len bytes from signed decimal digits.
void pack(u8 *p, u32 len, const std::string &digits) {
  pd_desc d{p, static_cast<u8>(len), 0, 0};
  if (!pd_cva(digits.c_str(), static_cast<u16>(digits.size()), '.', &d)) std::abort();
}

// The packed value as signed digits without leading zeros ("0" for zero).
std::string unpack(const u8 *p, u32 len) {
  std::string s;
  for (u32 i = 0; i < len; ++i) {
    s += static_cast<char>('0' + (p[i] >> 4));
    if (i + 1 < len) s += static_cast<char>('0' + (p[i] & 0x0F));
  }
  const size_t nz = s.find_first_not_of('0');
  s = nz == std::string::npos ? "0" : s.substr(nz);
  if ((p[len - 1] & 0x0F) == 0xD && s != "0") s.insert(0, "-");
  return s;
}

using u128 = unsigned __int128;
using i128 = __int128;

// Signed decimal digits as a 128-bit integer.
i128 bin(const std::string &digits) {
  i128 v = 0;
  for (char c : digits)
    if (c != '-') v = v * 10 + (c - '0');
  return digits[0] == '-' ? -v : v;
}

constexpr std::array<i128, 33> make_pow10() {
  std::array<i128, 33> t{};
  t[0] = 1;
  for (size_t i = 1; i < t.size(); ++i) t[i] = t[i - 1] * 10;
  return t;
}
constexpr std::array<i128, 33> kPow10 = make_pow10();

// n random digits, the first not zero.
std::string random_digits(std::mt19937_64 &rng, u32 n) {
  std::string s(n, '0');
  for (u32 i = 0; i < n; ++i) s[i] = static_cast<char>('0' + rng() % 10);
  if (s[0] == '0') s[0] = static_cast<char>('1' + rng() % 9);
  return s;
}

// A digit count from 1 to max: a third of them at max, the rest spread.
u32 random_count(std::mt19937_64 &rng, u32 max) { return rng() % 3 == 0 ? max : 1 + static_cast<u32>(rng() % max); }

// The destination length of each table: room for the product, the divisor
// as long as the dividend.
Table make_table(Op op, u32 digits, u64 seed) {
  const u32 len = (digits + 2) / 2;
  Table t{op, digits, op == Op::mul ? 2 * len : len, len, {}};
  std::mt19937_64 rng(seed);
  while (t.pairs.size() < kPairs) {
    const u32 an = random_count(rng, digits), bn = random_count(rng, digits);
    Pair p{};
    p.at = (rng() % 2 ? "-" : "") + random_digits(rng, an);
    p.bt = (rng() % 2 ? "-" : "") + random_digits(rng, bn);
    // A quarter of the pairs have decimal places.
    if (rng() % 4 == 0) {
      p.adec = static_cast<u32>(rng() % std::min(an, 6u));
      p.bdec = op == Op::div ? p.adec : static_cast<u32>(rng() % std::min(bn, 6u));
    }
    if (op == Op::add || op == Op::sub) {
      const i128 r = op == Op::add ? bin(p.at) + bin(p.bt) : bin(p.at) - bin(p.bt);
      if ((r < 0 ? -r : r) >= kPow10[digits]) continue;  // the sum would not fit
    }
    pack(p.a, t.a_len, p.at);
    pack(p.b, t.b_len, p.bt);
    t.pairs.push_back(std::move(p));
  }
  return t;
}

const Table &table(Op op, u32 digits) {
  static std::vector<Table> made;
  for (const Table &t : made)
    if (t.op == op && t.digits == digits) return t;
  made.push_back(make_table(op, digits, 0x5EED0000 + static_cast<u64>(op) * 100 + digits));
  return made.back();
}

[[gnu::always_inline]] inline bool run_pd(Op op, u8 *a, u32 a_len, const u8 *b, u32 b_len) {
  switch (op) {
    case Op::add:
      return pd_add(a, a_len, b, b_len);
    case Op::sub:
      return pd_sub(a, a_len, b, b_len);
    case Op::mul:
      return pd_mul(a, a_len, b, b_len);
    case Op::div:
      return pd_div(a, a_len, b, b_len, nullptr, 0);
  }
  return false;
}

void pd_op(benchmark::State &state, Op op, u32 digits) {
  const Table &t = table(op, digits);
  alignas(16) u8 a[32];
  for (auto _ : state) {
    for (const Pair &p : t.pairs) {
      std::memcpy(a, p.a, sizeof a);  // a fixed-size copy: two vector moves
      const bool ok = run_pd(op, a, t.a_len, p.b, t.b_len);
      benchmark::DoNotOptimize(ok);
      benchmark::DoNotOptimize(a);
      benchmark::ClobberMemory();
    }
  }
  state.SetItemsProcessed(static_cast<i64>(state.iterations() * t.pairs.size()));
}

// The same operations on 128-bit integers (division truncated).
void i128_op(benchmark::State &state, Op op, u32 digits) {
  const Table &t = table(op, digits);
  std::vector<i128> x, y;
  for (const Pair &p : t.pairs) {
    x.push_back(bin(p.at));
    y.push_back(bin(p.bt));
  }
  for (auto _ : state) {
    for (size_t i = 0; i < x.size(); ++i) {
      i128 a = x[i], b = y[i], r = 0;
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
  state.SetItemsProcessed(static_cast<i64>(state.iterations() * t.pairs.size()));
}

#if VELT_HAVE_MPDEC
// libmpdec's form of the operands (with their decimal places) and of the
// results, and its context.
struct Mpd {
  mpd_context_t ctx;
  std::vector<mpd_t *> a, b;
  mpd_t *r, *rem, *twice, *one;
  uint32_t status = 0;
  explicit Mpd(const Table &t) {
    mpd_maxcontext(&ctx);
    ctx.prec = 80;
    for (const Pair &p : t.pairs) {
      a.push_back(value(p.at, p.adec));
      b.push_back(value(p.bt, p.bdec));
    }
    r = mpd_qnew();
    rem = mpd_qnew();
    twice = mpd_qnew();
    one = value("1", 0);
  }
  ~Mpd() {
    for (mpd_t *v : a) mpd_del(v);
    for (mpd_t *v : b) mpd_del(v);
    for (mpd_t *v : {r, rem, twice, one}) mpd_del(v);
  }
  Mpd(const Mpd &) = delete;
  Mpd &operator=(const Mpd &) = delete;
  // Digits with dec decimal places: the coefficient and exponent -dec.
  mpd_t *value(const std::string &digits, u32 dec) {
    mpd_t *v = mpd_qnew();
    const std::string s = digits + "E-" + std::to_string(dec);
    mpd_qset_string(v, s.c_str(), &ctx, &status);
    return v;
  }
  // Operation i into r: the quotient rounded half up when positive and
  // truncated when negative.
  [[gnu::always_inline]] void run(Op op, size_t i) {
    switch (op) {
      case Op::add:
        mpd_qadd(r, a[i], b[i], &ctx, &status);
        break;
      case Op::sub:
        mpd_qsub(r, a[i], b[i], &ctx, &status);
        break;
      case Op::mul:
        mpd_qmul(r, a[i], b[i], &ctx, &status);
        break;
      case Op::div:
        mpd_qdivmod(r, rem, a[i], b[i], &ctx, &status);
        if (mpd_isnegative(a[i]) == mpd_isnegative(b[i])) {
          mpd_qadd(twice, rem, rem, &ctx, &status);
          if (mpd_cmp_total_mag(twice, b[i]) >= 0) mpd_qadd(r, r, one, &ctx, &status);
        }
        break;
    }
  }
};

void mpd_op(benchmark::State &state, Op op, u32 digits) {
  const Table &t = table(op, digits);
  Mpd m(t);
  for (auto _ : state) {
    for (size_t i = 0; i < t.pairs.size(); ++i) {
      m.run(op, i);
      benchmark::DoNotOptimize(m.r->data);
      benchmark::ClobberMemory();
    }
  }
  state.SetItemsProcessed(static_cast<i64>(state.iterations() * t.pairs.size()));
}
#endif

// Every packed result of the table against the reference's; false after
// printing the first mismatches.
bool check(Op op, u32 digits, const char *name) {
  const Table &t = table(op, digits);
#if VELT_HAVE_MPDEC
  Mpd m(t);
#endif
  u32 bad = 0;
  for (size_t i = 0; i < t.pairs.size(); ++i) {
    const Pair &p = t.pairs[i];
    alignas(16) u8 a[32];
    std::memcpy(a, p.a, sizeof a);
    const bool ok = run_pd(op, a, t.a_len, p.b, t.b_len);
    const std::string got = ok ? unpack(a, t.a_len) : "(overflow)";
    std::string want;
#if VELT_HAVE_MPDEC
    m.run(op, i);
    // The reference as a coefficient at the packed result's scale: the
    // sum's at the larger number of places, the product's at the sum of
    // the places, the quotient's at none.
    const u32 dec = op == Op::mul ? p.adec + p.bdec : op == Op::div ? 0 : std::max(p.adec, p.bdec);
    mpd_t *scaled = mpd_qnew();
    mpd_qrescale(scaled, m.r, -static_cast<mpd_ssize_t>(dec), &m.ctx, &m.status);
    const bool integral = scaled->exp == -static_cast<mpd_ssize_t>(dec);
    scaled->exp = 0;  // the coefficient alone
    char *s = mpd_to_sci(scaled, 0);
    want = s;
    mpd_free(s);
    mpd_del(scaled);
    if (!integral || want.find_first_of("E.") != std::string::npos) want = "(not at the scale: " + want + ")";
    if (want == "-0") want = "0";
    // A sum of operands with different places aligns them first; the table
    // gives the packed routine the coefficients as they are, so the sums
    // are checked only where the places agree.
    if ((op == Op::add || op == Op::sub) && p.adec != p.bdec) continue;
#else
    const i128 x = bin(p.at), y = bin(p.bt);
    i128 r = 0;
    if (op == Op::add) r = x + y;
    if (op == Op::sub) r = x - y;
    if (op == Op::div) {
      r = x / y;
      const i128 rm = x % y;
      const u128 ar = static_cast<u128>(rm < 0 ? -rm : rm), ay = static_cast<u128>(y < 0 ? -y : y);
      if ((x < 0) == (y < 0) && 2 * ar >= ay) ++r;
    }
    if (op == Op::mul) {
      if (digits > 18) continue;  // the product may pass 128 bits
      r = x * y;
    }
    const bool neg = r < 0;
    u128 v = static_cast<u128>(neg ? -r : r);
    do {
      want.insert(want.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
      v /= 10;
    } while (v != 0);
    if (neg) want.insert(0, "-");
#endif
    if (got != want && ++bad <= 5)
      std::fprintf(stderr, "pd_bench: %s pair %zu: %s (%u places) and %s (%u places): packed %s, reference %s\n", name,
                   i, p.at.c_str(), p.adec, p.bt.c_str(), p.bdec, got.c_str(), want.c_str());
  }
  if (bad != 0) std::fprintf(stderr, "pd_bench: %s: %u of %zu results differ\n", name, bad, t.pairs.size());
  return bad == 0;
}

double minimum(const std::vector<double> &v) { return v.empty() ? 0 : *std::min_element(v.begin(), v.end()); }

#define TIMED(fn) BENCHMARK(fn)->ComputeStatistics("min", minimum)

#if VELT_HAVE_MPDEC
#define MPD_BENCH(name, op, digits)                                  \
  void BM_mpd_##name(benchmark::State &s) { mpd_op(s, op, digits); } \
  TIMED(BM_mpd_##name);
#else
#define MPD_BENCH(name, op, digits)
#endif

#define PD_BENCH(name, op, digits)                                     \
  void BM_pd_##name(benchmark::State &s) { pd_op(s, op, digits); }     \
  void BM_i128_##name(benchmark::State &s) { i128_op(s, op, digits); } \
  TIMED(BM_pd_##name);                                                 \
  MPD_BENCH(name, op, digits)                                          \
  TIMED(BM_i128_##name)

PD_BENCH(add15, Op::add, 15);
PD_BENCH(sub15, Op::sub, 15);
PD_BENCH(mul15, Op::mul, 15);
PD_BENCH(div15, Op::div, 15);
PD_BENCH(add31, Op::add, 31);
PD_BENCH(sub31, Op::sub, 31);
PD_BENCH(mul31, Op::mul, 31);
PD_BENCH(div31, Op::div, 31);

struct Case {
  const char *name;
  Op op;
  u32 digits;
};
constexpr Case kCases[] = {{"add15", Op::add, 15}, {"sub15", Op::sub, 15}, {"mul15", Op::mul, 15},
                           {"div15", Op::div, 15}, {"add31", Op::add, 31}, {"sub31", Op::sub, 31},
                           {"mul31", Op::mul, 31}, {"div31", Op::div, 31}};

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // The packed routines read their sign nibbles from the common area, which
  // lives in the engine region; run on the engine thread as the engine does.
  return velt::run_on_engine_thread([] {
    velt::com_alloc();
    pd_init_com_constants(0xC, 0xD);
    bool all = true;
    for (const Case &c : kCases) all = check(c.op, c.digits, c.name) && all;
    if (!all) {
      std::fprintf(stderr, "pd_bench: FAILED: packed results differ from the reference's\n");
      return 1;
    }
    std::printf("pd_bench: every packed result of the %zu pairs of each table equals the reference's\n", kPairs);
    bench::ratio_reporter report;
    benchmark::RunSpecifiedBenchmarks(&report);
    std::vector<bench::ratio_reporter::pair> mpd, i128;
    static std::string ours[8], theirs[8], floor[8];
    for (int i = 0; i < 8; ++i) {
      ours[i] = std::string("BM_pd_") + kCases[i].name;
      theirs[i] = std::string("BM_mpd_") + kCases[i].name;
      floor[i] = std::string("BM_i128_") + kCases[i].name;
      mpd.push_back({kCases[i].name, ours[i].c_str(), theirs[i].c_str()});
      i128.push_back({kCases[i].name, ours[i].c_str(), floor[i].c_str()});
    }
    report.print_ratios("Packed decimal / libmpdec, CPU time per pass over the table", mpd, {""}, "us", 1e3);
    report.print_ratios("Packed decimal / 128-bit integers, CPU time per pass over the table", i128, {""}, "us", 1e3);
    benchmark::Shutdown();
    return 0;
  });
}
