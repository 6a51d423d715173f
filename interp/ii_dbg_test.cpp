// The debugger's stop decision before each instruction, breakpoints and
// watches inside loops the executor has run in its own forms, the break
// request without a debugger, a slot without a handler, and damaged
// modules.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "compile/sc.h"
#include "core/com.h"
#include "core/mark.h"
#include "core/ss.h"
#include "core/ss_path.h"
#include "interp/ii_flow_testing.h"
#include "interp/ii_int.h"
#include "interp/testing/ii_testing.h"
#include "interp/testing/ii_testing_calc.h"
#include "process/pl.h"

namespace {
namespace ii_dbg_test {

using namespace velt;

class IiDbg : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(ii_testing::start()); }
  void TearDown() override {
    dbg_init_point = nullptr;
    dbg_chk_watches_point = nullptr;
    sys_err_box_cancel_point = nullptr;
    pl_step_point = nullptr;
    la_sys_err_point = nullptr;
    dbg_ctl_word = 0;
  }
};

// Where the stop routine (slot 453) was called: offsets in page 1. The
// first stop sets the bits the user asks for there.
std::vector<u32> g_stops;
u8 *g_page = nullptr;
u32 g_watch_calls = 0;
u32 g_then = 0;

void fake_debugger() {
  dbg_init_point = [](PCB *, int) { return true; };
  ii_inst_fns[453] = [](ii_call *, ii_regs *r) {
    if (g_stops.empty()) dbg_ctl_word |= g_then;
    g_stops.push_back(static_cast<u32>(r->pc - g_page));
  };
}

TEST_F(IiDbg, TheStopDecision) {
  ASSERT_TRUE(ii_testing::define_fixture("stops"));
  ii_testing::process p("stops");
  ASSERT_EQ(p.load(), 1) << p.pcb->inv.end_status;
  g_page = p.inst(1, 0);
  // TRAP at 0, GOTO at 4 (over the TRAP at 12), TRAP at 16, RETURN at 20,
  // END at 24.
  for (const auto &[off, op] : std::vector<std::pair<u16, u16>>{{0, 450}, {4, 20}, {16, 450}, {20, 30}, {24, 10}})
    ASSERT_EQ(ii_opcode(p.inst(1, off)) & ~1u, op) << off;
  fake_debugger();
  // The fixture's RETURN has no GOSUB: it only gives the stop decision its
  // opcode, and steps on.
  ii_inst_fns[30] = ii_inst_fns[31] = [](ii_call *, ii_regs *r) { PC_ADJUST(4, r); };
  // Every run clears the low byte of the word first: bits 2 and 4 come
  // from the user at a stop.
  const struct {
    const char *what;
    u32 word;
    std::vector<std::pair<u16, u8>> flags;  // offset, flag byte
    bool watch;                             // the first check reports a changed watch
    u32 then;                               // set at the first stop
    std::vector<u32> stops;
    u32 word_after;
  } cases[] = {
      {"no statement starts", 0x10000, {}, false, 0, {}, 0x10000},
      {"a one-time breakpoint stops once and steps on", 0x10000, {{4, 1 | 8}, {24, 1}}, false, 0, {4, 24}, 0x30000},
      {"stepping passes a TRAP without a breakpoint",
       0x20000,
       {{0, 1}, {4, 1}, {16, 1}, {24, 1}},
       false,
       0,
       {4, 24},
       0x20000},
      {"stepping stops at a TRAP with one", 0x40000, {{0, 1 | 2}, {16, 1}}, false, 0, {0}, 0x40000},
      {"a breakpoint stops, not on a TRAP", 0x10000, {{0, 1 | 2}, {4, 1 | 2}, {16, 1 | 2}}, false, 0, {4}, 0x10000},
      {"a breakpoint without a statement start", 0x10000, {{4, 2}}, false, 0, {}, 0x10000},
      {"to the end: the ending instruction", 0x10000, {{4, 1 | 2}, {16, 1}, {24, 1}}, false, 4, {4, 24}, 0x10000},
      {"to the end: a stop mark first", 0x10000, {{4, 1 | 2}, {16, 1 | 4}, {24, 1}}, false, 4, {4, 16}, 0x10000},
      {"to the RETURN", 0x10000, {{4, 1 | 2}, {16, 1}, {20, 1}, {24, 1}}, false, 2, {4, 20}, 0x10000},
      {"the low byte is cleared at the start", 0x10006, {{16, 1}, {20, 1}, {24, 1}}, false, 0, {}, 0x10000},
      {"a changed watch stops anywhere", 0x10000, {}, true, 0, {0}, 0x10000},
  };
  for (const auto &c : cases) {
    for (u16 off : {0, 4, 12, 16, 20, 24}) p.inst(1, off)[2] = 0;
    for (const auto &[off, f] : c.flags) p.inst(1, off)[2] = f;
    g_watch_calls = 0;
    dbg_chk_watches_point = nullptr;
    if (c.watch) dbg_chk_watches_point = [](PCB *) { return ++g_watch_calls == 1; };
    g_stops.clear();
    g_then = c.then;
    dbg_ctl_word = c.word;
    ASSERT_EQ(p.run(1), kEndNormal) << c.what;
    EXPECT_EQ(g_stops, c.stops) << c.what;
    EXPECT_EQ(dbg_ctl_word, c.word_after) << c.what;
    for (const auto &[off, f] : c.flags) EXPECT_EQ(p.inst(1, off)[2], f & ~8) << c.what << " " << off;
  }
}

// ---- Loops the executor ran in its own forms ----

// LABEL L1; COMPUTE A + B; IF A LT C; T GOTO L1, over the work variables,
// with A 0, B 1 and C turns, and with calc a CALC AI = AI + 1 first (a
// statement the executor runs as integers); run once without the debugger
// (10 turns), so that its instructions are relocated and the executor has
// taken its forms of them.
struct loop_proc {
  explicit loop_proc(const char *name) : p(name) {}
  ii_testing::process p;
  u8 *a = nullptr;
  // The first instruction of CALC, COMPUTE and IF, from the trace of a turn.
  u8 *calc = nullptr, *compute = nullptr, *test = nullptr;
};

void make_loop(loop_proc &l, const char *name, u32 day, bool calc = false) {
  sc_testing::stmt add(sc_testing::kVCompute);
  add.ref(0, "0LA", "A").ref(30, "0LA", "B").raw(60, {'+'});
  sc_testing::stmt less(38);
  less.ref(0, "0LA", "A").ref(30, "0LA", "C").raw(60, {5});
  std::vector<sc_testing::stmt> body = {ii_testing::label(ii_testing::kVLabel, "L1").ep(1)};
  if (calc) body.push_back(sc_testing::calc_stmt("AI", "AI+1").ep(1));
  for (sc_testing::stmt s : {add.ep(1), less.ep(1), ii_testing::label(ii_testing::kVGoto, "L1", "T    ").ep(1)})
    body.push_back(s);
  ASSERT_NO_FATAL_FAILURE(ii_testing::define(name, body, day));
  ASSERT_EQ(l.p.load(), 1) << l.p.pcb->inv.end_status;
  l.a = l.p.field("0LA", "A");
  ASSERT_NE(l.a, nullptr);
  ASSERT_TRUE(ii_flow_testing::put_var(l.p.field("0LA", "B"), "1"));
  ASSERT_TRUE(ii_flow_testing::put_var(l.p.field("0LA", "C"), "10"));
  ASSERT_TRUE(ii_flow_testing::put_var(l.a, "0"));
  ASSERT_EQ(l.p.run(1), kEndNormal);
  ASSERT_EQ(ii_testing::var_text(l.a), "10/0");
  // One turn traced: the statements begin with RESET_CALC_STACK and with
  // the IRA_1 after CALC_EQ (or the first) and after PD_EQ.
  std::FILE *f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  ASSERT_TRUE(ii_flow_testing::put_var(l.p.field("0LA", "C"), "1"));
  ASSERT_TRUE(ii_flow_testing::put_var(l.a, "0"));
  ii_trace = f;
  const u32 end = l.p.run(1);
  ii_trace = nullptr;
  ASSERT_EQ(end, kEndNormal);
  const std::string trace = ii_testing::read_all(f);
  std::fclose(f);
  const auto at = [&trace](size_t from, const char *name) -> u8 * {
    const size_t found = trace.find(name, from);
    if (found == std::string::npos) return nullptr;
    const size_t line = trace.rfind('\n', found) + 1;
    return static_cast<u8 *>(from_off_nn(static_cast<u32>(std::stoul(trace.substr(line, 8), nullptr, 16))));
  };
  const size_t calc_eq = trace.find("_CALC_EQ "), pd_eq = trace.find("_PD_EQ ");
  ASSERT_EQ(calc_eq != std::string::npos, calc) << trace;
  ASSERT_NE(pd_eq, std::string::npos) << trace;
  l.calc = calc ? at(0, "_RESET_CALC_STACK ") : nullptr;
  l.compute = at(calc ? calc_eq : 0, "_IRA_1 ");
  l.test = at(pd_eq, "_IRA_1 ");
  ASSERT_TRUE(l.compute != nullptr && l.test != nullptr && (!calc || l.calc != nullptr)) << trace;
  for (u8 *s : {l.calc, l.compute, l.test})
    if (s != nullptr) s[2] = kIiStmt;
}

struct loop_stop {
  const u8 *at;
  std::string a;
  bool operator==(const loop_stop &o) const { return at == o.at && a == o.a; }
};
std::vector<loop_stop> g_loop_stops;
loop_proc *g_loop = nullptr;

// A breakpoint the user sets at a stop, on a statement inside a loop the
// executor has run in its own forms, stops there on the next turn and on
// every turn after.
TEST_F(IiDbg, ABreakpointSetAtAStopInsideARunLoopStopsOnTheNextTurn) {
  loop_proc l("brkloop");
  ASSERT_NO_FATAL_FAILURE(make_loop(l, "brkloop", 9201));
  g_loop = &l;
  g_loop_stops.clear();
  dbg_init_point = [](PCB *, int) { return true; };
  // The stop screen: at the first stop (stepping) the user sets a
  // breakpoint on the IF and runs on.
  ii_inst_fns[453] = [](ii_call *, ii_regs *r) {
    g_loop_stops.push_back({r->pc, ii_testing::var_text(g_loop->a)});
    if (g_loop_stops.size() == 1) {
      g_loop->test[2] |= kIiBreak;
      ii_dbg_ctl(12);
    }
  };
  ASSERT_TRUE(ii_flow_testing::put_var(l.p.field("0LA", "C"), "4"));
  ASSERT_TRUE(ii_flow_testing::put_var(l.a, "0"));
  dbg_ctl_word = 0x10000 | kDbgStepAll;
  ASSERT_EQ(l.p.run(1), kEndNormal);
  const std::vector<loop_stop> want = {
      {l.compute, "0/0"}, {l.test, "1/0"}, {l.test, "2/0"}, {l.test, "3/0"}, {l.test, "4/0"}};
  EXPECT_EQ(g_loop_stops, want);
  // Taken away, the loop runs to its end without a stop.
  l.test[2] = kIiStmt;
  g_loop_stops.clear();
  ASSERT_TRUE(ii_flow_testing::put_var(l.a, "0"));
  ASSERT_EQ(l.p.run(1), kEndNormal);
  EXPECT_TRUE(g_loop_stops.empty());
  EXPECT_EQ(ii_testing::var_text(l.a), "4/0");
}

// A watch on the loop's packed variable sees its bytes change on each
// turn: the check before the instruction after the COMPUTE finds the sum
// in the field.
u8 g_watched[9];
TEST_F(IiDbg, AWatchOnALoopsPackedVariableFiresOnTheTurnItChanges) {
  loop_proc l("watchloop");
  ASSERT_NO_FATAL_FAILURE(make_loop(l, "watchloop", 9202));
  g_loop = &l;
  g_loop_stops.clear();
  dbg_init_point = [](PCB *, int) { return true; };
  ii_inst_fns[453] = [](ii_call *, ii_regs *r) { g_loop_stops.push_back({r->pc, ii_testing::var_text(g_loop->a)}); };
  // The debugger's check: the field's bytes against those it saved.
  dbg_chk_watches_point = [](PCB *) {
    if (std::memcmp(g_watched, g_loop->a, sizeof g_watched) == 0) return false;
    std::memcpy(g_watched, g_loop->a, sizeof g_watched);
    return true;
  };
  ASSERT_TRUE(ii_flow_testing::put_var(l.p.field("0LA", "C"), "3"));
  ASSERT_TRUE(ii_flow_testing::put_var(l.a, "0"));
  std::memcpy(g_watched, l.a, sizeof g_watched);
  dbg_ctl_word = 0x1010000;
  ASSERT_EQ(l.p.run(1), kEndNormal);
  // Each stop is at the instruction after COMPUTE's store (the IF's first),
  // the turn's sum in the field.
  const std::vector<loop_stop> want = {{l.test, "1/0"}, {l.test, "2/0"}, {l.test, "3/0"}};
  EXPECT_EQ(g_loop_stops, want);
}

// The same with the CALC statement that the executor runs as integers
// first in the loop: a breakpoint set at the first stop on the CALC stops
// there on every later turn, each stop seeing AI as the turns before left
// it; a watch on AI fires on each turn, at the COMPUTE after the CALC
// that changed it.
struct calc_stop {
  const u8 *at;
  std::string ai;
  bool operator==(const calc_stop &o) const { return at == o.at && ai == o.ai; }
};
std::vector<calc_stop> g_calc_stops;
std::string g_watched_ai;

TEST_F(IiDbg, ABreakpointAndAWatchOnACalcInsideARunLoop) {
  loop_proc l("calcloop");
  ASSERT_NO_FATAL_FAILURE(make_loop(l, "calcloop", 9203, true));
  g_loop = &l;
  dbg_init_point = [](PCB *, int) { return true; };
  const auto ai = [] { return ii_testing::get_field(g_loop->p, "AI"); };
  {
    g_calc_stops.clear();
    ii_inst_fns[453] = [](ii_call *, ii_regs *r) {
      g_calc_stops.push_back({r->pc, ii_testing::get_field(g_loop->p, "AI")});
      if (g_calc_stops.size() == 1) {
        g_loop->calc[2] |= kIiBreak;
        ii_dbg_ctl(12);
      }
    };
    ASSERT_TRUE(ii_flow_testing::put_var(l.p.field("0LA", "C"), "3"));
    ASSERT_TRUE(ii_flow_testing::put_var(l.a, "0"));
    ASSERT_TRUE(ii_testing::set_field(l.p, "AI", "0"));
    dbg_ctl_word = 0x10000 | kDbgStepAll;
    ASSERT_EQ(l.p.run(1), kEndNormal);
    const std::vector<calc_stop> want = {{l.calc, "0"}, {l.calc, "1"}, {l.calc, "2"}};
    EXPECT_EQ(g_calc_stops, want);
    EXPECT_EQ(ai(), "3");
    l.calc[2] = kIiStmt;
  }
  {
    g_calc_stops.clear();
    ii_inst_fns[453] = [](ii_call *, ii_regs *r) {
      g_calc_stops.push_back({r->pc, ii_testing::get_field(g_loop->p, "AI")});
    };
    dbg_chk_watches_point = [](PCB *) {
      const std::string now = ii_testing::get_field(g_loop->p, "AI");
      if (now == g_watched_ai) return false;
      g_watched_ai = now;
      return true;
    };
    ASSERT_TRUE(ii_flow_testing::put_var(l.a, "0"));
    ASSERT_TRUE(ii_testing::set_field(l.p, "AI", "0"));
    g_watched_ai = ai();
    dbg_ctl_word = 0x1010000;
    ASSERT_EQ(l.p.run(1), kEndNormal);
    const std::vector<calc_stop> want = {{l.compute, "1"}, {l.compute, "2"}, {l.compute, "3"}};
    EXPECT_EQ(g_calc_stops, want);
  }
}

// The debugger comes up in the middle of a loop whose CALC the executor has
// been running from its decoded form (a break on the second turn, taken
// stepping): a breakpoint set on the CALC at the first stop stops there on
// each later turn, and a watch on AI fires at the COMPUTE after each CALC
// that changes it, each stop seeing AI as the turns before left it.
u32 g_gotos = 0;
u32 g_come_up = 0;
ii_fn g_goto_fn = nullptr;
constexpr u16 kGotoSlot = static_cast<u16>(op::GOTO) | 1;

TEST_F(IiDbg, TheDebuggerComingUpInsideADecodedCalcLoopStopsWhereItIsAsked) {
  loop_proc l("decloop");
  ASSERT_NO_FATAL_FAILURE(make_loop(l, "decloop", 9205, true));
  g_loop = &l;
  dbg_init_point = [](PCB *, int) { return true; };
  g_goto_fn = ii_inst_fns[kGotoSlot];
  // The turn's GOTO: the debugger comes up after the second.
  ii_inst_fns[kGotoSlot] = [](ii_call *c, ii_regs *r) {
    if (++g_gotos == 2) {
      dbg_ctl_word = g_come_up;
      g_watched_ai = ii_testing::get_field(g_loop->p, "AI");
    }
    g_goto_fn(c, r);
  };
  const struct {
    const char *what;
    u32 word;
    bool watch;
    std::vector<calc_stop> want;
  } rows[] = {
      {"a breakpoint set at the first stop",
       0x10000 | kDbgStepAll,
       false,
       {{l.calc, "2"}, {l.calc, "3"}, {l.calc, "4"}, {l.calc, "5"}}},
      {"a watch on AI", 0x1010000, true, {{l.compute, "3"}, {l.compute, "4"}, {l.compute, "5"}, {l.compute, "6"}}},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.what);
    g_calc_stops.clear();
    g_gotos = 0;
    g_come_up = row.word;
    ii_inst_fns[453] = [](ii_call *, ii_regs *r) {
      g_calc_stops.push_back({r->pc, ii_testing::get_field(g_loop->p, "AI")});
      if ((dbg_ctl_word & kDbgStepAll) != 0) {
        g_loop->calc[2] |= kIiBreak;
        ii_dbg_ctl(12);
      }
    };
    dbg_chk_watches_point = nullptr;
    if (row.watch)
      dbg_chk_watches_point = [](PCB *) {
        const std::string now = ii_testing::get_field(g_loop->p, "AI");
        if (now == g_watched_ai) return false;
        g_watched_ai = now;
        return true;
      };
    ASSERT_TRUE(ii_flow_testing::put_var(l.p.field("0LA", "C"), "6"));
    ASSERT_TRUE(ii_flow_testing::put_var(l.a, "0"));
    ASSERT_TRUE(ii_testing::set_field(l.p, "AI", "0"));
    dbg_ctl_word = 0;
    ASSERT_EQ(l.p.run(1), kEndNormal);
    EXPECT_EQ(g_calc_stops, row.want);
    EXPECT_EQ(ii_testing::get_field(l.p, "AI"), "6");
    l.calc[2] = kIiStmt;
  }
  ii_inst_fns[kGotoSlot] = g_goto_fn;
}

u32 g_runs = 0;

TEST_F(IiDbg, ABreakWithoutADebuggerEndsWith4) {
  ASSERT_TRUE(ii_testing::define_fixture("goto-trap"));
  ii_testing::process p("goto-trap");
  ASSERT_EQ(p.load(), 1) << p.pcb->inv.end_status;
  ii_inst_fns[450] = [](ii_call *, ii_regs *r) {
    ++g_runs;
    PC_ADJUST(4, r);
  };
  dbg_ctl_word = kDbgCtlBreak;
  EXPECT_EQ(p.run(1), 4u);
  EXPECT_EQ(g_runs, 0u);
  EXPECT_EQ(dbg_ctl_word, 0u);
  // With the debugger's stepping bits it is the debugger's to take.
  fake_debugger();
  g_stops.clear();
  dbg_ctl_word = kDbgCtlBreak;
  EXPECT_EQ(p.run(1), kEndNormal);
  EXPECT_EQ(g_runs, 2u);
}

// Without the debugger's control routine, operation 3 at an entry keeps
// what the debugger's own keeps: the low byte and the seven highest bits
// go.
TEST_F(IiDbg, EntryOperationWithoutTheDebuggerKeepsWhatTheDebuggersKeeps) {
  ASSERT_EQ(dbg_ctl_point, nullptr);
  const struct {
    u32 before, after;
  } rows[] = {{0xFFFFFFFFu, 0x1ffff00u}, {0xFE000000u | kDbgCtlBreak | 0x7u, kDbgCtlBreak}, {0x1000000u, 0x1000000u}};
  for (const auto &x : rows) {
    dbg_ctl_word = x.before;
    ii_dbg_ctl(3);
    EXPECT_EQ(dbg_ctl_word, x.after) << std::hex << x.before;
  }
}

u32 g_reports = 0;

TEST_F(IiDbg, ASlotWithoutAHandlerIsReportedUntilCancelled) {
  ASSERT_TRUE(ii_testing::define_fixture("goto-trap"));
  ii_testing::process p("goto-trap");
  ASSERT_EQ(p.load(), 1) << p.pcb->inv.end_status;
  put_u16le(p.inst(1, 4), 778);
  // Continue once: the same instruction is reported again; then cancel.
  sys_err_box_cancel_point = [](const char *module, u32) {
    EXPECT_STREQ(module, "II");
    EXPECT_STREQ(ut_dbg, "Missing II function ");
    return ++g_reports == 2;
  };
  EXPECT_EQ(p.run(1), kEndCancel);
  EXPECT_EQ(g_reports, 2u);
}

std::vector<std::string> g_steps;
std::string g_logged;

TEST_F(IiDbg, ADamagedModuleEndsWith37AndCompilesAgain) {
  const struct {
    const char *what;
    u16 off;  // the instruction patched, and the bytes
    u16 word0;
    bool ran;  // patched after a run that relocated the page and took its forms
  } cases[] = {
      {"an opcode past the table", 0, 781, false},
      {"a GOTO to page 0", 4, 0, false},
      {"a GOTO past the last page", 4, 2, false},
      {"an opcode past the table after a run", 0, 781, true},
  };
  u32 day = 9100;
  for (const auto &c : cases) {
    const std::string name = std::string("damage") + std::to_string(day);
    ii_testing::define(name.c_str(),
                       {ii_testing::label(ii_testing::kVGoto, "L1").ep(1), sc_testing::stmt(sc_testing::kVTrap).ep(1),
                        ii_testing::label(ii_testing::kVLabel, "L1").ep(1)},
                       day++);
    ii_testing::process p(name.c_str());
    ASSERT_EQ(p.load(), 1) << p.pcb->inv.end_status;
    g_logged.clear();
    la_sys_err_point = [](const char *text, u32) { g_logged += text; };
    u8 *i = p.inst(1, 0);
    if (c.ran) {
      ASSERT_EQ(p.run(1), kEndNormal) << c.what;
      ASSERT_EQ(p.run(1), kEndNormal) << c.what;
    }
    if (c.off == 0) {
      put_u16le(i, c.word0);
    } else {
      // GOTO is the first instruction: its target's page.
      put_u16le(i + 4, c.word0);
    }
    EXPECT_EQ(p.run(1), kEndFatal) << c.what;
    EXPECT_EQ(ii_opcode(i) % 2, c.off == 0 ? 1 : 0) << c.what;
    // The log names the module and the opcode.
    const std::string logged = g_logged;
    EXPECT_NE(logged.find(name), std::string::npos) << logged;
    EXPECT_NE(logged.find("opcode " + std::to_string(c.off == 0 ? 781 : 20)), std::string::npos) << logged;
    EXPECT_EQ(p.m->status, 6) << c.what;
    // The next invocation compiles the process again.
    g_steps.clear();
    pl_step_point = [](const char *step, const em *) { g_steps.emplace_back(step); };
    ii_testing::process again(name.c_str());
    ASSERT_EQ(again.load(), 1) << again.pcb->inv.end_status;
    EXPECT_EQ(g_steps.front(), "compiled") << c.what;
    pl_step_point = nullptr;
    EXPECT_EQ(again.run(1), kEndNormal) << c.what;
  }
}

}  // namespace ii_dbg_test
}  // namespace
