// The executor over compiled fixture processes: relocation on the first
// run, the instruction trace, page chaining, the run-time items of event
// point 25, the run-time trace events, yields and the break request, and
// what an execution leaves in the interpreter pool.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/com.h"
#include "core/mark.h"
#include "core/ss.h"
#include "dict/testing/dd_testing.h"
#include "fms/fm.h"
#include "interp/ii_flow_testing.h"
#include "interp/testing/ii_testing.h"
#include "interp/testing/ii_testing_calc.h"
#include "process/pc.h"
#include "process/pc_rec.h"
#include "process/pl.h"

namespace {

// The kits of this program forget all they keep of an earlier start: each
// test starts afresh, run whole as well as one a process.
[[maybe_unused]] const bool g_fresh_starts = (dd_testing::fresh_starts = true);
namespace ii_exec_test {

using namespace velt;

class IiExec : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(ii_testing::start()); }
  void TearDown() override {
    trace_velt_point = nullptr;
    tm_poll_point = nullptr;
    fp_get_reg_point = nullptr;
    ii_remove_itm_fn = wm_remove_itm;
    dbg_ctl_word = 0;
  }
  // The fixture defined and loaded.
  static void loaded(ii_testing::process &p) {
    ASSERT_TRUE(ii_testing::define_fixture(name_of(p).c_str()));
    ASSERT_EQ(p.load(), 1) << p.pcb->inv.end_status;
  }
  static std::string name_of(const ii_testing::process &p) {
    std::string n(p.pcb->inv.name, 30);
    return n.substr(0, n.find(' '));
  }
};

// Every slot wrapped: the address of each instruction run, then its own
// handler.
std::vector<u8 *> g_seen;
ii_fn g_listed[kIiSlots];
void record(ii_call *c, ii_regs *r) {
  g_seen.push_back(r->pc);
  g_listed[ii_opcode(r->pc)](c, r);
}
void record_all() {
  for (u16 op = 0; op < kIiSlots; ++op) {
    g_listed[op] = ii_inst_fns[op];
    ii_inst_fns[op] = record;
  }
}

TEST_F(IiExec, AnEventPointWithoutCodeRunsNothing) {
  ii_testing::process p("goto-trap");
  ASSERT_NO_FATAL_FAILURE(loaded(p));
  record_all();
  bool ran = true;
  EXPECT_EQ(p.run(2, kTfBlank, &ran), kEndNormal);
  EXPECT_FALSE(ran);
  EXPECT_TRUE(g_seen.empty());
  EXPECT_EQ(p.run(1, kTfBlank, &ran), kEndNormal);
  EXPECT_TRUE(ran);
  // TRAP, RLOC_GOTO and the INST_GOTO it runs, TRAP, END.
  EXPECT_EQ(g_seen.size(), 5u);
}

TEST_F(IiExec, AfterTheFirstRunOnlyRelocatedPairsAreOdd) {
  for (const char *name : {"goto-trap", "traps"}) {
    ii_testing::process p(name);
    ASSERT_NO_FATAL_FAILURE(loaded(p));
    g_seen.clear();
    record_all();
    ASSERT_EQ(p.run(1), kEndNormal);
    for (u16 op = 0; op < kIiSlots; ++op) ii_inst_fns[op] = g_listed[op];
    ASSERT_FALSE(g_seen.empty());
    for (u8 *pc : g_seen) {
      const u16 op = ii_opcode(pc);
      const u16 even = static_cast<u16>(op & ~1u);
      EXPECT_EQ(op % 2 == 1, g_listed[even] != g_listed[even + 1]) << name << " " << inst_nam[op];
    }
  }
}

// A handler a test puts in a slot runs for every instruction of the slot,
// the relocated forms the loop could run in place among them.
TEST_F(IiExec, AHandlerPutInASlotSeesEveryRelocatedInstruction) {
  ii_testing::process p("goto-trap");
  ASSERT_NO_FATAL_FAILURE(loaded(p));
  ASSERT_EQ(p.run(1), kEndNormal);
  g_seen.clear();
  record_all();
  ASSERT_EQ(p.run(1), kEndNormal);
  for (u16 op = 0; op < kIiSlots; ++op) ii_inst_fns[op] = g_listed[op];
  std::vector<std::string> names;
  for (u8 *pc : g_seen) names.push_back(inst_nam[ii_opcode(pc)]);
  EXPECT_EQ(names, (std::vector<std::string>{"RLOC_TRAP", "INST_GOTO", "RLOC_TRAP", "RLOC_END"}));
}

// The entry a run leaves in its call block, given back, runs the same
// instructions as the event point it came from.
struct ref_run {
  ii_testing::process *p;
  u32 ref;
  bool ran;
};
void run_ref(ref_run *a) {
  a->p->call = ii_call{};
  a->ran = II_EXEC_REF(a->p->pcb, 1, &a->p->call, a->ref);
}

TEST_F(IiExec, TheEntryARunRelocatedRunsTheSameInstructions) {
  for (const char *name : {"goto-trap", "traps"}) {
    ii_testing::process p(name);
    ASSERT_NO_FATAL_FAILURE(loaded(p));
    ASSERT_EQ(p.run(1), kEndNormal);
    const u32 ref = p.call.entry;
    ASSERT_EQ(ref, to_off(p.inst(p.m->ep[0].page, p.m->ep[0].off))) << name;
    g_seen.clear();
    record_all();
    ASSERT_EQ(p.run(1), kEndNormal);
    const std::vector<u8 *> by_entry = g_seen;
    const u32 tf = p.call.tf;
    g_seen.clear();
    ref_run a{&p, ref, false};
    const u32 end = MARK(kMarkNested, run_ref, &a, ut_cleanup);
    for (u16 op = 0; op < kIiSlots; ++op) ii_inst_fns[op] = g_listed[op];
    EXPECT_EQ(end, kEndNormal) << name;
    EXPECT_TRUE(a.ran) << name;
    EXPECT_FALSE(by_entry.empty()) << name;
    EXPECT_EQ(g_seen, by_entry) << name;
    EXPECT_EQ(p.call.entry, ref) << name;
    EXPECT_EQ(p.call.tf, tf) << name;
  }
}

// The entry found again once what it was relocated into is gone: the
// module freed and loaded afresh runs from its own pages.
TEST_F(IiExec, AModuleLoadedAgainRunsFromItsOwnPages) {
  for (const char *name : {"goto-trap", "traps"}) {
    ii_testing::process p(name);
    ASSERT_NO_FATAL_FAILURE(loaded(p));
    ASSERT_EQ(p.run(1), kEndNormal) << name;
    for (int again = 0; again < 2; ++again) {
      pl_release(p.m);
      p.pcb->module = nullptr;
      ASSERT_EQ(pl_free(p.m, 1), 1) << name;
      p.m = nullptr;
      ASSERT_EQ(p.load(), 1) << name;
      g_seen.clear();
      record_all();
      const u32 end = p.run(1);
      for (u16 op = 0; op < kIiSlots; ++op) ii_inst_fns[op] = g_listed[op];
      EXPECT_EQ(end, kEndNormal) << name;
      EXPECT_EQ(p.call.entry, to_off(p.inst(p.m->ep[0].page, p.m->ep[0].off))) << name;
      ASSERT_FALSE(g_seen.empty()) << name;
      EXPECT_EQ(g_seen.front(), p.inst(p.m->ep[0].page, p.m->ep[0].off)) << name;
    }
  }
}

// The first instruction a run of event point 1 runs (null: none).
u8 *first_run(ii_testing::process &p) {
  g_seen.clear();
  record_all();
  const u32 end = p.run(1);
  for (u16 op = 0; op < kIiSlots; ++op) ii_inst_fns[op] = g_listed[op];
  EXPECT_EQ(end, kEndNormal);
  return g_seen.empty() ? nullptr : g_seen.front();
}
u8 *entry_inst(const ii_testing::process &p) { return p.inst(p.m->ep[0].page, p.m->ep[0].off); }

// Two modules with the same entry, loaded side by side and run in turns:
// each runs from its own pages.
TEST_F(IiExec, ModulesWithTheSameEntryRunFromTheirOwnPages) {
  ii_testing::process a("goto-trap"), b("traps");
  ASSERT_NO_FATAL_FAILURE(loaded(a));
  ASSERT_NO_FATAL_FAILURE(loaded(b));
  ASSERT_EQ(a.m->ep[0].page, b.m->ep[0].page);
  ASSERT_EQ(a.m->ep[0].off, b.m->ep[0].off);
  for (int round = 0; round < 2; ++round) {
    for (ii_testing::process *p : {&a, &b}) EXPECT_EQ(first_run(*p), entry_inst(*p)) << name_of(*p) << round;
  }
}

// The instruction file closed and a new one filled with the same pages,
// from places of their own, under the block the closed one had: the
// entry runs from the new pages.
TEST_F(IiExec, AnInstructionFileMadeAgainUnderTheSameBlockRunsFromItsPages) {
  ii_testing::process p("goto-trap");
  ASSERT_NO_FATAL_FAILURE(loaded(p));
  // The pages as loaded, before a run relocates them.
  std::vector<u8 *> pages;
  for (u16 n = 1; p.inst(n, 0) != nullptr; ++n) {
    pages.push_back(static_cast<u8 *>(MM_ALLOC(mm_generic_pool(), kPageLen)));
    std::memcpy(pages.back(), p.inst(n, 0), kPageLen);
  }
  ASSERT_EQ(first_run(p), entry_inst(p));
  arb *const was = p.m->sub[kEmInst].get();
  TRASH_FILE(&p.m->sub[kEmInst]);
  FDB fdb;
  INIT_INST_FDB(&fdb);
  // The new files made until one has the closed file's block.
  arb *inst = nullptr;
  for (int tries = 0; tries < 64 && inst != was; ++tries) {
    u8 ok = 0;
    inst = CREATE_EM_FI(fdb, &ok);
    ASSERT_EQ(ok, 1);
  }
  ASSERT_EQ(inst, was);
  for (u8 *page : pages) {
    inst->rec = page;
    inst->rec_len = kPageLen;
    inst->options = kAoFast;
    ASSERT_EQ(fm_write(inst), 1) << inst->status;
  }
  p.m->sub[kEmInst] = inst;
  const inst_addr e = p.m->ep[0];
  ASSERT_EQ(entry_inst(p), pages[e.page - 1] + e.off);
  EXPECT_EQ(first_run(p), pages[e.page - 1] + e.off);
  EXPECT_EQ(p.call.entry, to_off(pages[e.page - 1] + e.off));
}

// Entries of one module that share their place among the entries kept:
// each runs from its own instruction.
struct misc_run {
  ii_testing::process *p;
  inst_addr entry;
};
void run_misc(misc_run *a) {
  a->p->call = ii_call{};
  II_EXEC_MISC(a->p->pcb, 1, &a->p->call, a->entry);
}
u32 g_counted = 0;
ii_fn g_counted_fn = nullptr;

TEST_F(IiExec, EntriesKeptInOnePlaceRunFromTheirOwnInstructions) {
  ii_testing::process p("traps");
  ASSERT_NO_FATAL_FAILURE(loaded(p));
  ASSERT_EQ(p.m->ep[0].page, 1);
  ASSERT_EQ(p.m->ep[0].off, 0);
  g_counted_fn = ii_inst_fns[450];
  ii_inst_fns[450] = [](ii_call *c, ii_regs *r) {
    ++g_counted;
    g_counted_fn(c, r);
  };
  // Offset 128 of the first page is its 33rd TRAP.
  const struct {
    u16 off;
    u32 traps;
  } runs[] = {{0, 1200}, {128, 1168}, {0, 1200}, {128, 1168}};
  for (const auto &run : runs) {
    g_counted = 0;
    misc_run a{&p, {1, run.off}};
    EXPECT_EQ(MARK(kMarkNested, run_misc, &a, ut_cleanup), kEndNormal) << run.off;
    EXPECT_EQ(g_counted, run.traps) << run.off;
  }
  ii_inst_fns[450] = g_counted_fn;
}

// The trace's line of an instruction with all registers 0.
std::string line(u32 at, const char *tf, const char *name) {
  char b[128];
  std::snprintf(b, sizeof b, "%08X %s -%-24s - 00000000 00000000 00000000 00000000\r\n", at, tf, name);
  return b;
}

TEST_F(IiExec, TheSecondRunTracesTheRelocatedForms) {
  ii_testing::process p("goto-trap");
  ASSERT_NO_FATAL_FAILURE(loaded(p));
  ASSERT_EQ(p.run(1), kEndNormal);
  ii_trace = std::tmpfile();
  ASSERT_EQ(p.run(1), kEndNormal);
  // From a given mask the picture shows it.
  ASSERT_EQ(p.run(1, 0x2FF), kEndNormal);
  const std::string got = ii_testing::read_all(ii_trace);
  std::fclose(ii_trace);
  ii_trace = nullptr;
  auto at = [&](u16 off) { return to_off(p.inst(1, off)); };
  std::string want = "(06) TST goto-trap                      - 1\r\n" + line(at(0), "     ", "RLOC_TRAP") +
                     line(at(4), "     ", "INST_GOTO") + line(at(16), "     ", "RLOC_TRAP") +
                     line(at(20), "     ", "RLOC_END");
  want += "(06) TST goto-trap                      - 1\r\n" + line(at(0), "     ", "RLOC_TRAP") +
          line(at(4), "F    ", "INST_GOTO") + line(at(16), "F    ", "RLOC_TRAP") + line(at(20), "F    ", "RLOC_END");
  EXPECT_EQ(got, want);
}

// A handler that puts the trace on or off: the trace takes in every
// instruction after it, the GOTO the loop runs in place among them, and
// none once it is off.
std::FILE *g_switched = nullptr;
ii_fn g_trap;
void trap_switching_trace(ii_call *c, ii_regs *r) {
  g_trap(c, r);
  ii_trace = ii_trace == nullptr ? g_switched : nullptr;
}

TEST_F(IiExec, TheTraceAHandlerPutsOnTakesInTheInstructionsAfterIt) {
  ii_testing::process p("goto-trap");
  ASSERT_NO_FATAL_FAILURE(loaded(p));
  ASSERT_EQ(p.run(1), kEndNormal);
  const u16 trap = ii_opcode(p.inst(1, 0));
  g_trap = ii_inst_fns[trap];
  g_switched = std::tmpfile();
  ii_inst_fns[trap] = trap_switching_trace;
  ASSERT_EQ(p.run(1), kEndNormal);
  ii_inst_fns[trap] = g_trap;
  ii_trace = nullptr;
  const std::string got = ii_testing::read_all(g_switched);
  std::fclose(g_switched);
  // On after the first trap, off after the second.
  EXPECT_EQ(got, line(to_off(p.inst(1, 4)), "     ", "INST_GOTO") + line(to_off(p.inst(1, 16)), "     ", "RLOC_TRAP"));
}

// The trace file VELT_INST_TRACE names is the run's own: 0600 under umask
// 0, never opened through a symbolic link.
TEST_F(IiExec, TheTraceFileIsCreatedForTheRunAlone) {
  char dir[] = "/tmp/velt_trace_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string trace = std::string(dir) + "/trace", link = std::string(dir) + "/link";
  const mode_t old = umask(0);
  for (const std::string &path : {link, trace}) {
    SCOPED_TRACE(path);
    if (path == link) {
      ASSERT_EQ(symlink(trace.c_str(), link.c_str()), 0);
    }
    setenv("VELT_INST_TRACE", path.c_str(), 1);
    ii_init();
    unsetenv("VELT_INST_TRACE");
    if (path == link) {
      EXPECT_EQ(ii_trace, nullptr);
      continue;
    }
    ASSERT_NE(ii_trace, nullptr);
    std::fclose(ii_trace);
    ii_trace = nullptr;
    struct stat st {};
    ASSERT_EQ(::stat(trace.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
  }
  umask(old);
  std::system((std::string("rm -rf ") + dir).c_str());
}

TEST_F(IiExec, TheMaskPicture) {
  const struct {
    u32 msk;
    const char *pic;
  } cases[] = {{kTfBlank, "     "}, {0x155, "TTTTT"}, {0x2AA, "FFFFF"},
               {0, "-----"},        {0x2FF, "F    "}, {0x3FD, "    T"}};
  for (const auto &c : cases) EXPECT_STREQ(tf_msk_to_str(c.msk), c.pic) << c.msk;
}

// Counting stand-ins for TRAP and BNB, each then running its own handler.
u32 g_traps = 0, g_bnbs[2] = {};
ii_fn g_trap_fn, g_bnb_fn[2];

TEST_F(IiExec, ThousandTwoHundredTrapsCrossTwoPageEnds) {
  ii_testing::process p("traps");
  ASSERT_NO_FATAL_FAILURE(loaded(p));
  g_trap_fn = ii_inst_fns[450];
  g_bnb_fn[0] = ii_inst_fns[464];
  g_bnb_fn[1] = ii_inst_fns[465];
  ii_inst_fns[450] = [](ii_call *c, ii_regs *r) {
    ++g_traps;
    g_trap_fn(c, r);
  };
  ii_inst_fns[464] = [](ii_call *c, ii_regs *r) {
    ++g_bnbs[0];
    g_bnb_fn[0](c, r);
  };
  ii_inst_fns[465] = [](ii_call *c, ii_regs *r) {
    ++g_bnbs[1];
    g_bnb_fn[1](c, r);
  };
  // The first run relocates each BNB, which then runs its INST form; the
  // second finds them relocated.
  for (u32 run = 0; run < 2; ++run) {
    g_traps = 0;
    g_bnbs[0] = g_bnbs[1] = 0;
    ASSERT_EQ(p.run(1), kEndNormal);
    EXPECT_EQ(g_traps, 1200u) << run;
    EXPECT_EQ(g_bnbs[0], run == 0 ? 2u : 0u) << run;
    EXPECT_EQ(g_bnbs[1], 2u) << run;
  }
  EXPECT_EQ(ii_opcode(p.inst(2, 0)), 450);
}

// The window of the current image and what the item removal is given.
std::vector<u32> g_removed;
u8 g_window[64];

void item(PCB *pcb, i32 row, u32 attr) {
  auto *i = static_cast<def_itm *>(MM_ALLOC(ii_pool, sizeof(def_itm)));
  std::memset(static_cast<void *>(i), 0, sizeof *i);
  put_u32le(i->itm + citm_rec::kRow, static_cast<u32>(row));
  put_u32le(i->itm + citm_rec::kAttr, attr);
  ut_add_to_lst(i, &i->link, ii_itm_list(pcb));
}

TEST_F(IiExec, EventPoint25RemovesTheRunTimeItems) {
  ii_testing::process p("goto-trap");
  ASSERT_NO_FATAL_FAILURE(loaded(p));
  fp_get_reg_point = [](PCB *, u8 flag) -> void * { return flag == 1 ? g_window : nullptr; };
  ii_remove_itm_fn = [](reg *w, ut_point pos, u32 mask, u8) -> u8 {
    EXPECT_EQ(static_cast<void *>(w), g_window);
    g_removed.push_back(static_cast<u32>(pos.row));
    g_removed.push_back(mask);
    return 1;
  };
  const u32 blocks = ii_pool->blocks;
  item(p.pcb, 3, 0x5);
  item(p.pcb, 4, 0x80);
  // Another event point keeps them.
  ASSERT_EQ(p.run(24, kTfBlank, nullptr, 1), kEndNormal);
  EXPECT_TRUE(g_removed.empty());
  ASSERT_EQ(p.run(25, kTfBlank, nullptr, 1), kEndNormal);
  EXPECT_EQ(g_removed, (std::vector<u32>{3, 0x3045, 4, 0x30C0}));
  EXPECT_FALSE(ii_itm_list(p.pcb)->first);
  EXPECT_EQ(ii_pool->blocks, blocks);
}

// The run-time trace entries: flags, handle, message.
std::vector<u32> g_events;

TEST_F(IiExec, RunTimeTraceEventsUpToEventPoint62) {
  ii_testing::process p("goto-trap");
  ASSERT_NO_FATAL_FAILURE(loaded(p));
  trace_velt_point = [](u32 flags, u32 handle, u32 msg, PCB *, ii_call *c) -> u32 {
    g_events.insert(g_events.end(), {flags, handle, msg, c->ep});
    return 77;
  };
  const struct {
    u16 ep;
    std::vector<u32> events;
  } cases[] = {
      {62, {3078, 0, 600300, 62, 2310, 77, 602500, 62}},
      {63, {}},
  };
  for (const auto &c : cases) {
    g_events.clear();
    ASSERT_EQ(p.run(c.ep, kTfBlank, nullptr, 1), kEndNormal);
    EXPECT_EQ(g_events, c.events) << c.ep;
  }
  // A trace that answers 0 traces no exit.
  trace_velt_point = [](u32 flags, u32, u32, PCB *, ii_call *) -> u32 {
    g_events.push_back(flags);
    return 0;
  };
  g_events.clear();
  ASSERT_EQ(p.run(1), kEndNormal);
  EXPECT_EQ(g_events, std::vector<u32>{3078});
}

// The terminal's polls; the key it answers at a given poll.
u32 g_polls = 0, g_cancel_at = 0;
u32 g_trap_limit = 0;

void endless_traps() {
  g_traps = 0;
  g_trap_fn = ii_inst_fns[450];
  ii_inst_fns[450] = [](ii_call *c, ii_regs *r) {
    g_trap_fn(c, r);
    if (++g_traps == g_trap_limit) r->done |= kIiDone;
  };
  g_polls = 0;
  tm_poll_point = [](tm_key_msg *out) {
    ++g_polls;
    if (g_polls != g_cancel_at) return 0;
    out->key = velt::kKeyCancel;
    return 1;
  };
}

TEST_F(IiExec, LongRunsYieldToTheTerminal) {
  ii_testing::process p("endless");
  ASSERT_NO_FATAL_FAILURE(loaded(p));
  endless_traps();
  // TRAP and GOTO: 2,500 instructions.
  g_trap_limit = 1250;
  g_cancel_at = 0;
  ASSERT_EQ(p.run(1), kEndNormal);
  EXPECT_GE(g_polls, 3u);
}

TEST_F(IiExec, ACancelWhileYieldingEndsAnEndlessLoop) {
  ii_testing::process p("endless");
  ASSERT_NO_FATAL_FAILURE(loaded(p));
  endless_traps();
  g_trap_limit = 1000000;
  g_cancel_at = 2;
  EXPECT_EQ(p.run(1), 4u);
  EXPECT_EQ(g_polls, 2u);
  EXPECT_LT(g_traps, 1000u);
  EXPECT_EQ(dbg_ctl_word, 0u);
}

// A break request the cancel key at the second yield makes, in loops the
// run takes in place and a step at a time: without a debugger it ends the
// run with 4, with one the debugger stops at the loop's next statement
// start; either way after exactly the instructions a traced run takes one
// at a time, so that the variable is left at the same turn and the stop is
// at the same instruction, in the run that relocates and in the runs
// after it.
struct break_seen {
  u32 end;
  std::string left;
  i64 stop_at;  // -1: none
  bool operator==(const break_seen &) const = default;
};
u32 g_break_polls = 0;
i64 g_stop_at = -1;
u8 *g_loop_page = nullptr;

TEST_F(IiExec, ABreakRequestStopsALoopAtTheSameInstructionTracedOrNot) {
  using ii_flow_testing::loop_stmt;
  ii_flow_testing::stand_loads();
  sc_testing::stmt add(sc_testing::kVCompute);
  add.ref(0, "0LA", "A").ref(30, "0LA", "B").raw(60, {'+'});
  sc_testing::stmt less(38);
  less.ref(0, "0LA", "A").ref(30, "0LA", "C").raw(60, {5});
  sc_testing::stmt set(69), set2(69), same(38);
  set.ref(0, "TST", "A12").ref(30, "TST", "A10");
  set2.ref(0, "TST", "AJUST").ref(30, "TST", "A10");
  same.ref(0, "TST", "A12").ref(30, "TST", "A10").raw(60, {1});
  sc_testing::stmt literal(38);
  literal.ref(0, "TST", "A12").lit(30, "ALPHA").raw(60, {1});
  const struct {
    const char *name;
    std::vector<sc_testing::stmt> stmts;
    std::vector<std::pair<const char *, const char *>> vars;
    std::vector<u16> starts;  // statement starts the debugger stops at
  } cases[] = {
      {"BRKWHOLE",
       {loop_stmt(7, "A", "B", "C", "D").ep(1), loop_stmt(31, "A").ep(1)},
       {{"B", "1"}, {"C", "999999999"}, {"D", "1"}},
       {76}},
      {"BRKDEC",
       {loop_stmt(7, "A", "B", "C", "D").ep(1), loop_stmt(31, "A").ep(1)},
       {{"B", "0.01"}, {"C", "9999999.99"}, {"D", "0.01"}},
       {76}},
      {"BRKCOMP",
       {ii_testing::label(ii_testing::kVLabel, "L1").ep(1), add.ep(1), less.ep(1),
        ii_testing::label(ii_testing::kVGoto, "L1", "T    ").ep(1)},
       {{"A", "0"}, {"B", "1"}, {"C", "999999999"}},
       {0, 56}},
      {"BRKALPHA",
       {loop_stmt(7, "A", "B", "C", "D").ep(1), set.ep(1), set2.ep(1), same.ep(1), loop_stmt(31, "A").ep(1)},
       {{"B", "1"}, {"C", "999999999"}, {"D", "1"}},
       {76, 100, 140, 184}},
      {"BRKLIT",
       {loop_stmt(7, "A", "B", "C", "D").ep(1), set.ep(1), literal.ep(1), loop_stmt(31, "A").ep(1)},
       {{"B", "1"}, {"C", "999999999"}, {"D", "1"}},
       {76, 100, 144}},
  };
  tm_poll_point = [](tm_key_msg *key) {
    if (++g_break_polls != 2) return 0;
    key->key = velt::kKeyCancel;
    return 1;
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.name);
    ASSERT_NO_FATAL_FAILURE(ii_testing::define(k.name, k.stmts));
    ii_testing::process p(k.name);
    ASSERT_EQ(p.load(), 1) << p.pcb->inv.end_status;
    g_loop_page = p.inst(1, 0);
    if (u8 *text = p.field("TST", "A10")) std::memcpy(text, "ALPHA TEXT", 10);
    std::vector<break_seen> seen;
    for (bool debugger : {false, true}) {
      dbg_init_point = nullptr;
      if (debugger) {
        dbg_init_point = [](PCB *, int) { return true; };
        ii_inst_fns[453] = [](ii_call *, ii_regs *r) {
          if (g_stop_at < 0) g_stop_at = r->pc - g_loop_page;
          dbg_ctl_word = 0;
          r->done |= kIiDone;
        };
      }
      for (u16 off : k.starts) p.inst(1, off)[2] = debugger ? kIiStmt : 0;
      seen.clear();
      // The first run relocates; traced and not, twice each.
      for (int run = 0; run < 4; ++run) {
        for (const auto &[var, value] : k.vars) ASSERT_TRUE(ii_flow_testing::put_var(p.field("0LA", var), value));
        g_break_polls = 0;
        g_stop_at = -1;
        const bool traced = run % 2 == 1;
        if (traced) ii_trace = std::tmpfile();
        const u32 end = p.run(1);
        if (traced) {
          std::fclose(ii_trace);
          ii_trace = nullptr;
        }
        seen.push_back({end, ii_testing::var_text(p.field("0LA", "A")), g_stop_at});
      }
      SCOPED_TRACE(debugger ? "with the debugger" : "without");
      EXPECT_EQ(seen[0].end, debugger ? kEndNormal : 4u);
      EXPECT_EQ(seen[0].stop_at >= 0, debugger);
      EXPECT_NE(seen[0].left, "0/0");
      for (const break_seen &b : seen) {
        EXPECT_EQ(b, seen[0]) << b.left << " " << b.stop_at << " against " << seen[0].left << " " << seen[0].stop_at;
      }
    }
  }
  dbg_init_point = nullptr;
}

// A GOSUB node and an open read loop that a run leaves, ended by END or by
// an unwind: both go back to the pool, the loop's marker zeroed.
u32 g_marker = 0;
u32 g_unwind_with = 0;

TEST_F(IiExec, WhatARunLeavesGoesBackToThePool) {
  ii_testing::process p("goto-trap");
  ASSERT_NO_FATAL_FAILURE(loaded(p));
  g_trap_fn = ii_inst_fns[450];
  ii_inst_fns[450] = [](ii_call *c, ii_regs *r) {
    auto *g = static_cast<ii_gosub *>(MM_ALLOC(ii_pool, sizeof(ii_gosub)));
    std::memset(static_cast<void *>(g), 0, sizeof *g);
    ut_add_to_lst(g, &g->link, &r->gosub);
    auto *l = static_cast<ii_open_loop *>(MM_ALLOC(ii_pool, sizeof(ii_open_loop)));
    *l = {r->loops, &g_marker};
    r->loops = l;
    g_marker = 5;
    if (g_unwind_with != 0) unwind_to_frame(g_unwind_with);
    g_trap_fn(c, r);
  };
  const u32 blocks = ii_pool->blocks;
  for (u32 end : {0u, 4u}) {
    g_unwind_with = end;
    EXPECT_EQ(p.run(1), end == 0 ? kEndNormal : end);
    EXPECT_EQ(ii_pool->blocks, blocks) << end;
    EXPECT_EQ(g_marker, 0u) << end;
  }
}

}  // namespace ii_exec_test
}  // namespace
