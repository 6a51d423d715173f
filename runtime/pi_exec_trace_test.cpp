// The run-time trace of invocations: a process that starts the trace runs
// a child; the child's levels close at its end, the parent's records name
// its own level again, and the starting process ends without a record.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "core/com.h"
#include "core/mark.h"
#include "interp/ii.h"
#include "interp/ii_trace.h"
#include "interp/testing/ii_testing_fi.h"
#include "interp/testing/ii_testing_trace.h"
#include "process/pc_rec.h"
#include "process/testing/pl_testing.h"
#include "runtime/pi_exec.h"
#include "runtime/pi_invoc.h"
#include "runtime/testing/rt_testing.h"
#include "runtime/testing/rt_testing_exec.h"
#include "wm/wm.h"

namespace {
namespace pi_exec_trace_test {

using namespace velt;
using sc_testing::stmt;

constexpr u16 kVEnd = 29;

// An action process of TST with END at each event point given.
void define_action(const char *name, std::initializer_list<u8> eps) {
  (void)pl_testing::process(kTypeAction, name, 9000, {});
  std::vector<stmt> all;
  for (u8 ep : eps) {
    stmt s = stmt(kVEnd).ep(ep);
    s.owner(kTypeAction, name);
    all.push_back(sc_testing::header_of(s));
    all.push_back(s);
  }
  ASSERT_NO_FATAL_FAILURE(sc_testing::write_stmts(all));
}

invoc ask(const char *name, u8 kind, PCB *parent) {
  invoc v = pi_invoc;
  std::memcpy(v.ap, "TST", 3);
  v.type = kTypeAction;
  ut_cpy_fill(v.name, name, 30);
  v.kind = kind;
  v.chain = 1;
  v.parent = parent;
  return v;
}

arb *g_file = nullptr;
std::vector<std::string> g_errs;

// The host's main routine: the trace started for it, the child run, one
// record of its own.
void host_main(PCB *pcb) {
  ASSERT_EQ(rt_start_trace(pcb, g_file), 1u);
  invoc kid = ask("KID", 0, pcb);
  ASSERT_EQ(MARK(kMarkNested, pi_exec, &kid, ut_cleanup), kEndNormal);
  EXPECT_EQ(trace_depth(), 1u);
  TRACE_VELT(0, 0, 601300, pcb, nullptr);
}

// The child's main routine leaves a frame level open.
void kid_main(PCB *pcb) { TRACE_VELT(kTracePush | 2, 0, 602400, pcb, nullptr); }

TEST(PiExecTrace, AChildsLevelsCloseAtItsEndAndTheStarterEndsUntraced) {
  ASSERT_NO_FATAL_FAILURE(ii_testing_fi::start());
  ASSERT_TRUE(wm_state_init());
  pi_init();
  // The user's database DB1, of application TST.
  com->user_rec = rt_testing::blank_rec(kUserLen, {{0, "TST"}, {153, "DB1"}});
  arb *ddb = rt_testing::open_sa("DATABASE", INIT_DDB_FDB);
  ASSERT_TRUE(
      ddb != nullptr &&
      rt_testing::put(ddb, rt_testing::blank_rec(kDatabaseLen, {{0, "DB1"}, {3, "TST"}, {6, "00"}}), kDatabaseLen));
  rt_testing::record_all_types();
  // System errors are answered "continue" (the fixture leaves the
  // selected database unset, which the start reports); the trace's own are
  // kept.
  sys_err_box_cancel_point = [](const char *, u32) {
    if (std::strstr(ut_dbg, "trace") != nullptr) g_errs.emplace_back(ut_dbg);
    return false;
  };
  ASSERT_NO_FATAL_FAILURE(define_action("HOST", {}));
  ASSERT_NO_FATAL_FAILURE(define_action("KID", {1}));
  g_file = ii_testing::trace_file(com->base_scope);
  ASSERT_NE(g_file, nullptr);
  g_errs.clear();
  pi_types[kTypeAction].exec = [](PCB *pcb) {
    if (std::memcmp(pcb->inv.name, "HOST", 4) == 0) return host_main(pcb);
    kid_main(pcb);
  };
  invoc host = ask("HOST", 2, nullptr);
  ASSERT_EQ(MARK(kMarkNested, pi_exec, &host, ut_cleanup), kEndNormal);
  const std::vector<std::string> got = ii_testing::trace_lines(g_file, false);
  const std::string kid = " ap=TST name= value= p4 KID f0/0 a0 c0/0 ";
  EXPECT_EQ(got, (std::vector<std::string>{
                     "0 1 t1 T 600000" + kid + "e0",
                     "1 2 t6 T 600300" + kid + "e1",
                     "2 3 t6 T 602500" + kid + "e1",
                     "1 4 t2 - 602400" + kid + "e0",
                     // The end pops every level opened inside (S + 1), then
                     // the pure pop the child's own.
                     "1 5 t1 T 602500" + kid + "e0",
                     "0 6 t0 - 601300 ap= name= value= p0  f0/0 a0 c0/0 e0",
                 }));
  // The host started untraced: its end writes nothing and reports nothing.
  EXPECT_EQ(trace_depth(), 1u);
  EXPECT_TRUE(g_errs.empty()) << g_errs.front();
  rt_stop_trace(nullptr);
  sys_err_box_cancel_point = nullptr;
}

}  // namespace pi_exec_trace_test
}  // namespace
