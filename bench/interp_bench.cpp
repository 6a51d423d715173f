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
//
// Each turn of a packed loop runs three instructions (IRA_1 and
// SET_ADDR_LEN load the variable, END_LOOP_PD steps it), of the binary loop
// two; operand loads whose family is not built yet run the test kit's
// stand-ins. After the run the time per turn of both and their ratio are
// printed (below 1 the interpreter is faster).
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

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "bench/bench_ratio.h"
#include "core/mark.h"
#include "core/os.h"
#include "core/region.h"
#include "debug/dbg.h"
#include "interp/ii_flow_testing.h"
#include "interp/testing/ii_testing.h"
#include "types/pd.h"

namespace {

using sc_testing::stmt;

constexpr i64 kTurns = 10000000;

stmt loop(u16 verb, const char *name, const char *from = nullptr, const char *to = nullptr,
          const char *step = nullptr) {
  stmt s(verb);
  s.text(0, name, 4);
  if (from != nullptr) {
    const char *v[3] = {from, to, step};
    // Four bytes a bound: its name's two characters, occurrence 1.
    std::vector<u8> raw(12, 0);
    for (size_t i = 0; i < 3; ++i) {
      raw[4 * i] = static_cast<u8>(v[i][0]);
      raw[4 * i + 1] = static_cast<u8>(v[i][1] ? v[i][1] : ' ');
      raw[4 * i + 2] = 1;
    }
    s.raw(4, raw);
  }
  return s;
}

struct fixture {
  std::unique_ptr<ii_testing::process> p;
  u8 *var = nullptr;
};

// A process of one loop with its bounds, or null when it does not load.
fixture make(const char *proc, const char *var, const char *b, const char *c, const char *d, const char *vals[3]) {
  ii_testing::define(proc, {loop(7, var, b, c, d), loop(31, var)});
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

BENCHMARK(BM_compute_if)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_lua_compute)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(5);

#define LOOPS ->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(5)
BENCHMARK(BM_interp) LOOPS;
BENCHMARK(BM_lua) LOOPS;

bool setup() {
  ii_testing::start();
  ii_flow_testing::stand_loads();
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
  return pd_cvb(compute_fx().var, 8) == kTurns && compute_fx().var[8] == 0;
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
  // tree, as CTest tells the tests.
  setenv("VELT_TEST_BIN_DIR", VELT_BENCH_BIN_DIR, 0);
  setenv("VELT_SOURCE_DIR", VELT_BENCH_SOURCE_DIR, 0);
  return velt::run_on_engine_thread([] {
    static char prog[] = "interp_bench";
    static char *args[] = {prog, nullptr};
    if (!os_init(1, args)) return 70;
    if (!setup()) {
      std::fprintf(stderr, "interp_bench: a fixture loop did not run as it should\n");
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
    benchmark::Shutdown();
    return 0;
  });
}
