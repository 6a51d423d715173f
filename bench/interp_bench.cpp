// Counted loops of compiled fixture processes run by the interpreter,
// beside Lua 5.4 while loops doing the same through its C API: 10^7 turns
// of an empty body, the bounds set by name.
//
//   whole    BEG LOOP A from B to C step D over whole numbers (packed work
//            variables, the 8-byte fast forms); Lua integers
//   decimals the same with two decimals, 0.01 to 100000.00 step 0.01 (the
//            packed forms at equal decimals); Lua floats
//   binary   BEG LOOP AI from BI to CI step DI (32-bit binary); Lua integers
//
//   compute  LABEL L1, COMPUTE A + B, IF A < C, T GOTO L1 over packed work
//            variables, 0 to 10^7 step 1; Lua's while a < c do a = a + b
//   alpha    BEG LOOP A from 1 to 10^7 with SET X30A = X30B and IF X30A =
//            X30C over 30-character fields; Lua's for loop with a = b and
//            if a == c over 30-character strings
//   read     BEG READ over the 100,000 records of FST's native file FSTKEY
//            with SET FK VAL = FS NAME and IF FK VAL = FS NAME in its body;
//            SQLite's scan of a table of the same records with the same
//            copy and test in C
//
// Each turn of a packed loop runs three instructions (IRA_1 and
// SET_ADDR_LEN load the variable, END_LOOP_PD steps it), of the binary loop
// two; operand loads whose family is not built yet run the test kit's
// stand-ins. After the run the time per turn of both and their ratio are
// printed (below 1 the interpreter is faster), then for each loop the
// interpreter's time per turn, its instructions per turn (counted over a
// run in the set-up) and its time per instruction beside its peer's time.
//
// --debugger=registered runs the same loops with the debugger's points
// filled and its control word 0; --debugger=watch adds one watch on each
// loop's bound B (BI), which it never changes, so that the interpreter compares
// it before every instruction.
//
//   cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELT_BENCH=ON -DVELT_TESTS=ON
//   ninja -C build interp_bench && build/bench/interp_bench
#include <benchmark/benchmark.h>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "bench/bench_ratio.h"
#include "bench/interp_suite.h"
#include "core/mark.h"
#include "core/os.h"
#include "core/region.h"
#include "core/testing/test_paths.h"
#include "debug/dbg.h"
#include "dict/testing/dd_testing.h"
#include "fms/fms_cat.h"
#include "fms/testing/fm_testing.h"
#include "interp/ii_flow_testing.h"
#include "interp/testing/ii_testing.h"
#include "interp/testing/ii_testing_fi.h"
#include "types/delem.h"
#include "types/pd.h"

namespace {

using sc_testing::stmt;

constexpr i64 kTurns = 10000000;
constexpr int kRecords = 100000;

using ii_flow_testing::loop_stmt;

struct fixture {
  std::unique_ptr<ii_testing::process> p;
  u8 *var = nullptr;
};

// A process of one loop with its bounds, or null when it does not load.
fixture make(const char *proc, const char *var, const char *b, const char *c, const char *d, const char *vals[3]) {
  ii_testing::define(proc, {loop_stmt(7, var, b, c, d), loop_stmt(31, var)});
  fixture f;
  f.p = std::make_unique<ii_testing::process>(proc);
  if (f.p->load() != 1) std::abort();
  const char *names[3] = {b, c, d};
  const bool bin = var[1] == 'I';
  for (int i = 0; i < 3; ++i) {
    u8 *a = f.p->field("0LA", names[i]);
    if (a == nullptr) std::abort();
    if (bin) {
      velt::put_u32le(a, static_cast<u32>(std::atoi(vals[i])));
    } else if (!ii_flow_testing::put_var(a, vals[i])) {
      std::abort();
    }
  }
  f.var = f.p->field("0LA", var);
  if (f.var == nullptr) std::abort();
  return f;
}

fixture &fx(int which) {
  static fixture f[3];
  return f[which];
}

void BM_interp(benchmark::State &state) {
  fixture &f = fx(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    if (f.p->run(1) != kEndNormal) std::abort();
    benchmark::DoNotOptimize(f.var[0]);
  }
}

// The Lua loop: the same bounds, as arguments (floats for decimals).
constexpr const char *kLua = "local a, e, s = ... while a <= e do a = a + s end return a";

void BM_lua(benchmark::State &state) {
  const int which = static_cast<int>(state.range(0));
  lua_State *L = luaL_newstate();
  luaL_openlibs(L);
  if (luaL_loadstring(L, kLua) != LUA_OK) std::abort();
  const int fn = luaL_ref(L, LUA_REGISTRYINDEX);
  for (auto _ : state) {
    lua_rawgeti(L, LUA_REGISTRYINDEX, fn);
    if (which == 1) {
      lua_pushnumber(L, 0.01);
      lua_pushnumber(L, 100000.0);
      lua_pushnumber(L, 0.01);
    } else {
      lua_pushinteger(L, 1);
      lua_pushinteger(L, kTurns);
      lua_pushinteger(L, 1);
    }
    if (lua_pcall(L, 3, 1, 0) != LUA_OK) std::abort();
    benchmark::DoNotOptimize(lua_tonumber(L, -1));
    lua_pop(L, 1);
  }
  lua_close(L);
}

// ---- COMPUTE, IF and GOTO ----

fixture &compute_fx() {
  static fixture f;
  return f;
}

// LABEL L1; COMPUTE A + B; IF A < C; T GOTO L1, with A 0, B 1, C 10^7.
fixture make_compute() {
  stmt add(sc_testing::kVCompute);
  add.ref(0, "0LA", "A").ref(30, "0LA", "B").raw(60, {'+'});
  stmt less(38);
  less.ref(0, "0LA", "A").ref(30, "0LA", "C").raw(60, {5});
  ii_testing::define("BCOMPUTE", {ii_testing::label(ii_testing::kVLabel, "L1").ep(1), add.ep(1), less.ep(1),
                                  ii_testing::label(ii_testing::kVGoto, "L1", "T    ").ep(1)});
  fixture f;
  f.p = std::make_unique<ii_testing::process>("BCOMPUTE");
  if (f.p->load() != 1) std::abort();
  f.var = f.p->field("0LA", "A");
  u8 *b = f.p->field("0LA", "B"), *c = f.p->field("0LA", "C");
  if (f.var == nullptr || b == nullptr || c == nullptr || !ii_flow_testing::put_var(b, "1") ||
      !ii_flow_testing::put_var(c, "10000000"))
    std::abort();
  return f;
}

void BM_compute_if(benchmark::State &state) {
  fixture &f = compute_fx();
  for (auto _ : state) {
    if (!ii_flow_testing::put_var(f.var, "0") || f.p->run(1) != kEndNormal) std::abort();
    benchmark::DoNotOptimize(f.var[0]);
  }
}

constexpr const char *kLuaCompute = "local a, b, c = ... while a < c do a = a + b end return a";

void BM_lua_compute(benchmark::State &state) {
  lua_State *L = luaL_newstate();
  luaL_openlibs(L);
  if (luaL_loadstring(L, kLuaCompute) != LUA_OK) std::abort();
  const int fn = luaL_ref(L, LUA_REGISTRYINDEX);
  for (auto _ : state) {
    lua_rawgeti(L, LUA_REGISTRYINDEX, fn);
    lua_pushinteger(L, 0);
    lua_pushinteger(L, 1);
    lua_pushinteger(L, kTurns);
    if (lua_pcall(L, 3, 1, 0) != LUA_OK) std::abort();
    benchmark::DoNotOptimize(lua_tonumber(L, -1));
    lua_pop(L, 1);
  }
  lua_close(L);
}

// ---- Alpha MOVEs and compares ----

constexpr u16 kVSet = 69;
constexpr u16 kVIf = 38;
constexpr u8 kOpEq = 1;
const char kText30[] = "THIRTY CHARACTERS OF ALPHA ...";
static_assert(sizeof kText30 == 31);

// TST work fields X30A, X30B and X30C: alpha, 30 characters.
bool alpha_fields() {
  velt::cat_file el(INIT_DELEM_FDB, "TST", "00");
  if (!el.open(com->base_scope, kFoSysdirOpt, 0x0F, 0x0F)) return false;
  u32 ano = 4000400;
  for (const char *name : {"X30A", "X30B", "X30C"}) {
    auto *e = reinterpret_cast<DELEM *>(fm_testing::buf(sizeof(DELEM)));
    *e = dd_testing::elem_rec({.name = name, .ano = ano++, .type = cnv_type{ET_ALP}, .len = 30, .wrk = '1'});
    if (!fm_testing::write_rec(el.file(), e, sizeof *e)) return false;
  }
  return true;
}

fixture &alpha_fx() {
  static fixture f;
  return f;
}

// BEG LOOP A from B to C step D; SET X30A = X30B; IF X30A = X30C; END
// LOOP, with B 1, C 10^7, D 1 and X30B equal to X30C.
fixture make_alpha() {
  stmt set(kVSet);
  set.ref(0, "TST", "X30A").ref(30, "TST", "X30B");
  stmt same(kVIf);
  same.ref(0, "TST", "X30A").ref(30, "TST", "X30C").raw(60, {kOpEq});
  ii_testing::define("BALPHA",
                     {loop_stmt(7, "A", "B", "C", "D").ep(1), set.ep(1), same.ep(1), loop_stmt(31, "A").ep(1)});
  fixture f;
  f.p = std::make_unique<ii_testing::process>("BALPHA");
  if (f.p->load() != 1) std::abort();
  const char *names[3] = {"B", "C", "D"}, *vals[3] = {"1", "10000000", "1"};
  for (int i = 0; i < 3; ++i) {
    u8 *a = f.p->field("0LA", names[i]);
    if (a == nullptr || !ii_flow_testing::put_var(a, vals[i])) std::abort();
  }
  for (const char *name : {"X30B", "X30C"}) {
    u8 *a = f.p->field("TST", name);
    if (a == nullptr) std::abort();
    std::memcpy(a, kText30, 30);
  }
  f.var = f.p->field("TST", "X30A");
  if (f.var == nullptr) std::abort();
  return f;
}

void BM_alpha(benchmark::State &state) {
  fixture &f = alpha_fx();
  for (auto _ : state) {
    f.var[0] = ' ';
    if (f.p->run(1) != kEndNormal) std::abort();
    benchmark::DoNotOptimize(f.var[0]);
  }
}

constexpr const char *kLuaAlpha =
    "local b, c, n = ... local a, k = '', 0 for i = 1, n do a = b if a == c then k = k + 1 end end return k";

void BM_lua_alpha(benchmark::State &state) {
  lua_State *L = luaL_newstate();
  luaL_openlibs(L);
  if (luaL_loadstring(L, kLuaAlpha) != LUA_OK) std::abort();
  const int fn = luaL_ref(L, LUA_REGISTRYINDEX);
  for (auto _ : state) {
    lua_rawgeti(L, LUA_REGISTRYINDEX, fn);
    lua_pushstring(L, kText30);
    lua_pushstring(L, kText30);
    lua_pushinteger(L, kTurns);
    if (lua_pcall(L, 3, 1, 0) != LUA_OK) std::abort();
    benchmark::DoNotOptimize(lua_tointeger(L, -1));
    lua_pop(L, 1);
  }
  lua_close(L);
}

// ---- A read loop over a native file ----

// FSTKEY's record: code (key 0, unique), name, sub, class, data.
std::string record(int i) {
  static const char kDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  char code[5] = {kDigits[i / 46656 % 36], kDigits[i / 1296 % 36], kDigits[i / 36 % 36], kDigits[i % 36], 0};
  return ii_testing_fi::rec_text({code, "N" + std::to_string(i % 99999), std::to_string(i % 7), "0001"});
}

struct read_fixture {
  std::unique_ptr<ii_testing_fi::proc> p;
  u8 *val = nullptr;
};

read_fixture &read_fx() {
  static read_fixture f;
  return f;
}

// Event point 1 creates FSTKEY, 2 writes the record area, 3 is BEG READ;
// SET FK VAL = FS NAME; IF FK VAL = FS NAME; END READ.
bool make_read() {
  stmt set(kVSet);
  set.ref(0, "FST", "FK VAL").ref(30, "FST", "FS NAME");
  stmt same(kVIf);
  same.ref(0, "FST", "FK VAL").ref(30, "FST", "FS NAME").raw(60, {kOpEq});
  read_fixture &f = read_fx();
  f.p = std::make_unique<ii_testing_fi::proc>(
      "BREAD", std::vector<stmt>{ii_testing_fi::fst(sc_testing::kVCreate, "FSTKEY", {'1', 0}).ep(1),
                                 ii_testing_fi::fst(sc_testing::kVWrite, "FSTKEY", {0}).ep(2),
                                 sc_testing::beg_read("FSTKEY", "FS CODE", 0, "FST").ep(3), set.ep(3), same.ep(3),
                                 sc_testing::end_read("FSTKEY", "FST").ep(3)});
  if (!f.p->loaded || f.p->ep(1) != kEndNormal || f.p->tf() != 'T') return false;
  u8 *area = f.p->rec("FST", "FSTKEY");
  f.val = f.p->field("FST", "FK VAL");
  if (area == nullptr || f.val == nullptr) return false;
  for (int i = 0; i < kRecords; ++i) {
    std::memcpy(area, record(i).data(), 32);
    if (f.p->ep(2) != kEndNormal || f.p->tf() != 'T') return false;
  }
  return true;
}

bool read_ready();

void BM_read(benchmark::State &state) {
  if (!read_ready()) std::abort();
  read_fixture &f = read_fx();
  for (auto _ : state) {
    if (f.p->ep(3) != kEndNormal) std::abort();
    benchmark::DoNotOptimize(f.val[0]);
  }
}

// The same records in a table of an SQLite database file beside the
// native file's data root.
std::string g_sqlite_path;

bool make_sqlite() {
  char dir[] = "/tmp/interp_bench_XXXXXX";
  if (mkdtemp(dir) == nullptr) return false;
  g_sqlite_path = std::string(dir) + "/fst.db";
  sqlite3 *db = nullptr;
  if (sqlite3_open(g_sqlite_path.c_str(), &db) != SQLITE_OK) return false;
  bool ok = sqlite3_exec(db,
                         "CREATE TABLE fst(code TEXT PRIMARY KEY, name TEXT, sub TEXT, cls TEXT, data TEXT);"
                         "BEGIN",
                         nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_stmt *ins = nullptr;
  ok = ok && sqlite3_prepare_v2(db, "INSERT INTO fst VALUES(?, ?, ?, ?, ?)", -1, &ins, nullptr) == SQLITE_OK;
  for (int i = 0; ok && i < kRecords; ++i) {
    const std::string r = record(i);
    const int at[] = {0, 4, 10, 12, 16, 32};
    for (int c = 0; c < 5; ++c) sqlite3_bind_text(ins, c + 1, r.data() + at[c], at[c + 1] - at[c], SQLITE_TRANSIENT);
    ok = sqlite3_step(ins) == SQLITE_DONE && sqlite3_reset(ins) == SQLITE_OK;
  }
  sqlite3_finalize(ins);
  ok = ok && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(db);
  return ok;
}

// SELECT * in key order; each row's name copied into a 6-byte field and
// compared with the row's name.
void BM_sqlite_read(benchmark::State &state) {
  if (!read_ready()) std::abort();
  sqlite3 *db = nullptr;
  if (sqlite3_open(g_sqlite_path.c_str(), &db) != SQLITE_OK) std::abort();
  sqlite3_stmt *q = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT code, name, sub, cls, data FROM fst ORDER BY code", -1, &q, nullptr) != SQLITE_OK)
    std::abort();
  char val[6];
  for (auto _ : state) {
    int same = 0;
    while (sqlite3_step(q) == SQLITE_ROW) {
      const auto *name = sqlite3_column_text(q, 1);
      const int n = sqlite3_column_bytes(q, 1);
      std::memset(val, ' ', sizeof val);
      std::memcpy(val, name, static_cast<size_t>(std::min(n, 6)));
      same += std::memcmp(val, name, static_cast<size_t>(std::min(n, 6))) == 0;
    }
    if (same != kRecords || sqlite3_reset(q) != SQLITE_OK) std::abort();
    benchmark::DoNotOptimize(same);
  }
  sqlite3_finalize(q);
  sqlite3_close(db);
}

// ---- Instructions per turn ----

// The instructions a run of the callable executes, as the executor ran
// them.
template <class Run>
u64 instructions(Run run) {
  return suite::instructions_of([](void *r) { return (*static_cast<Run *>(r))(); }, &run);
}

struct loop_line {
  const char *what;
  const char *ours;
  const char *peer;
  const char *arg;
  double turns;
  u64 insts;
};

void print_per_instruction(const bench::ratio_reporter &report, const std::vector<loop_line> &lines) {
  std::printf("\nEach loop: CPU time per turn, instructions per turn, time per instruction (medians)\n");
  std::printf("%-10s %12s %10s %12s %12s %8s\n", "", "ns/turn", "inst/turn", "ns/inst", "peer ns/turn", "ratio");
  for (const loop_line &l : lines) {
    const double o = report.ns(l.ours, l.arg), r = report.ns(l.peer, l.arg);
    if (o < 0 || r <= 0 || l.insts == 0) continue;
    const double per_turn = o / l.turns, insts = static_cast<double>(l.insts) / l.turns;
    std::printf("%-10s %12.2f %10.2f %12.2f %12.2f %8.2f\n", l.what, per_turn, insts, per_turn / insts, r / l.turns,
                o / r);
  }
  std::fflush(stdout);
}

BENCHMARK(BM_compute_if)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_lua_compute)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_alpha)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_lua_alpha)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_read)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_sqlite_read)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(20);

#define LOOPS ->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(5)
BENCHMARK(BM_interp) LOOPS;
BENCHMARK(BM_lua) LOOPS;

u64 g_counts[6];

bool setup() {
  ii_testing_fi::start();
  ii_flow_testing::stand_loads();
  if (!alpha_fields()) return false;
  const char *whole[3] = {"1", "10000000", "1"};
  const char *dec[3] = {"0.01", "100000.00", "0.01"};
  const char *bin[3] = {"1", "10000000", "1"};
  fx(0) = make("BWHOLE", "A", "B", "C", "D", whole);
  fx(1) = make("BDEC", "A", "B", "C", "D", dec);
  fx(2) = make("BBIN", "AI", "BI", "CI", "DI", bin);
  // One run each: every loop turns 10^7 times.
  for (int i = 0; i < 3; ++i)
    if (fx(i).p->run(1) != kEndNormal) return false;
  char b[40];
  std::snprintf(b, sizeof b, "%d", pd_cvb(fx(0).var, 8));
  if (std::string(b) != "10000000") return false;
  if (pd_cvb(fx(1).var, 8) != 10000000 || fx(1).var[8] != 2) return false;
  if (static_cast<i32>(velt::get_u32le(fx(2).var)) != kTurns) return false;
  // The COMPUTE loop leaves A at 10^7 (A is the loops' variable too).
  compute_fx() = make_compute();
  if (!ii_flow_testing::put_var(compute_fx().var, "0") || compute_fx().p->run(1) != kEndNormal) return false;
  if (pd_cvb(compute_fx().var, 8) != kTurns || compute_fx().var[8] != 0) return false;
  alpha_fx() = make_alpha();
  alpha_fx().var[0] = ' ';
  if (alpha_fx().p->run(1) != kEndNormal || std::memcmp(alpha_fx().var, kText30, 30) != 0) return false;
  // The instructions of one run of each.
  for (int i = 0; i < 3; ++i) g_counts[i] = instructions([i] { return fx(i).p->run(1) == kEndNormal; });
  g_counts[3] = instructions(
      [] { return ii_flow_testing::put_var(compute_fx().var, "0") && compute_fx().p->run(1) == kEndNormal; });
  g_counts[4] = instructions([] { return alpha_fx().p->run(1) == kEndNormal; });
  return true;
}

// The read loop's file and table, made on the first run of either (so
// that a run of the other loops alone does without them).
bool read_ready() {
  static int ready = -1;
  if (ready >= 0) return ready == 1;
  ready = 0;
  if (!make_read() || !make_sqlite()) return false;
  std::memset(read_fx().val, ' ', 6);
  if (read_fx().p->ep(3) != kEndNormal || std::memcmp(read_fx().val, record(kRecords - 1).data() + 4, 6) != 0)
    return false;
  g_counts[5] = instructions([] { return read_fx().p->ep(3) == kEndNormal; });
  ready = 1;
  return true;
}

// The --debugger= argument, taken out of argv: "", "registered", "watch".
std::string debugger_mode(int *argc, char **argv) {
  std::string mode;
  int out = 1;
  for (int i = 1; i < *argc; ++i) {
    const std::string a = argv[i];
    if (a.rfind("--debugger=", 0) == 0) {
      mode = a.substr(11);
    } else {
      argv[out++] = argv[i];
    }
  }
  *argc = out;
  return mode;
}

}  // namespace

int main(int argc, char **argv) {
  static const std::string mode = debugger_mode(&argc, argv);
  if (!mode.empty() && mode != "registered" && mode != "watch") {
    std::fprintf(stderr, "interp_bench: --debugger= takes registered or watch\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // The fixture kit finds the compiled system dictionaries in the build
  // tree, as CTest tells the tests (by default the tree the benchmark was
  // built in).
  setenv("VELT_TEST_BIN_DIR", velt_test_bin_dir(), 0);
  setenv("VELT_SOURCE_DIR", velt_test_source_dir(), 0);
  return velt::run_on_engine_thread([] {
    static char prog[] = "interp_bench";
    static char *args[] = {prog, nullptr};
    if (!os_init(1, args)) return 70;
    if (!setup()) {
      std::fprintf(stderr, "interp_bench: a fixture loop did not run as it should\n");
      return 1;
    }
    if (!suite::setup(record, read_ready)) {
      std::fprintf(stderr, "interp_bench: a program of the suite did not run as it should\n");
      return 1;
    }
    if (!mode.empty()) velt::dbg_register();
    if (mode == "watch") {
      for (int i = 0; i < 3; ++i) {
        if (!velt::add_watch(fx(i).p->pcb, "0LA", i == 2 ? "BI" : "B", 1)) {
          std::fprintf(stderr, "interp_bench: the watch on B was refused\n");
          return 1;
        }
      }
      if (!velt::add_watch(compute_fx().p->pcb, "0LA", "B", 1)) return 1;
    }
    bench::ratio_reporter report;
    benchmark::RunSpecifiedBenchmarks(&report);
    report.print_ratios("Interpreter loops / Lua 5.4 while loops, CPU time per turn",
                        {{"loops", "BM_interp", "BM_lua"}}, {"0", "1", "2"}, "ns", 1e7);
    report.print_ratios("COMPUTE, IF and GOTO / Lua 5.4 while loop, CPU time per turn",
                        {{"compute", "BM_compute_if", "BM_lua_compute"}}, {"0"}, "ns", 1e7);
    report.print_ratios("Alpha SET and IF / Lua 5.4 for loop, CPU time per turn",
                        {{"alpha", "BM_alpha", "BM_lua_alpha"}}, {"0"}, "ns", 1e7);
    report.print_ratios("BEG READ over 100,000 records / SQLite's scan, CPU time per record",
                        {{"read", "BM_read", "BM_sqlite_read"}}, {"0"}, "ns", kRecords);
    print_per_instruction(report, {{"whole", "BM_interp", "BM_lua", "0", 1e7, g_counts[0]},
                                   {"decimals", "BM_interp", "BM_lua", "1", 1e7, g_counts[1]},
                                   {"binary", "BM_interp", "BM_lua", "2", 1e7, g_counts[2]},
                                   {"compute", "BM_compute_if", "BM_lua_compute", "0", 1e7, g_counts[3]},
                                   {"alpha", "BM_alpha", "BM_lua_alpha", "0", 1e7, g_counts[4]},
                                   {"read", "BM_read", "BM_sqlite_read", "0", kRecords, g_counts[5]}});
    suite::print(report);
    benchmark::Shutdown();
    return 0;
  });
}
