// Invocations run to their end on compiled fixture processes of the test
// application: families and PCBs, the end statuses and their merge, chained
// invocations, security refusal, a module that does not load and a file
// failure at the start.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "core/com.h"
#include "core/mark.h"
#include "core/mm.h"
#include "dict/pdf.h"
#include "fms/fms_int.h"
#include "fms/la.h"
#include "interp/ii.h"
#include "interp/ii_err.h"
#include "interp/testing/ii_testing_fi.h"
#include "process/pc_rec.h"
#include "process/pl.h"
#include "process/testing/pc_run.h"
#include "process/testing/pl_testing.h"
#include "runtime/pi_cfi.h"
#include "runtime/pi_exec.h"
#include "runtime/pi_invoc.h"
#include "runtime/pi_rd.h"
#include "runtime/testing/rt_testing.h"
#include "runtime/testing/rt_testing_exec.h"
#include "wm/wm.h"

namespace {
namespace pi_exec_run_test {

using namespace velt;
using sc_testing::stmt;

constexpr u16 kVEndProc = 32;
constexpr u16 kVExit = 35;
constexpr u16 kVLogout = 43;

std::string text(const void *p, size_t n) { return std::string(static_cast<const char *>(p), n); }

// A fixture process of the type: its PROCESS record (the patch applied)
// and its statements, each at its event point.
void define(u8 type, const char *name, std::vector<stmt> stmts, const pc_procs::patch &p = {}) {
  (void)pl_testing::process(type, name, 9000, p);
  std::vector<stmt> all;
  std::set<u8> groups;
  for (stmt &s : stmts) {
    s.owner(type, name);
    if (groups.insert(s.rec[dstmt::kEp]).second) all.push_back(sc_testing::header_of(s));
    all.push_back(s);
  }
  ASSERT_NO_FATAL_FAILURE(sc_testing::write_stmts(all));
}
stmt at(u16 verb, u8 ep) { return stmt(verb).ep(ep); }

invoc ask(u8 type, const char *name, u8 kind = 2, PCB *parent = nullptr, u8 chain = 1) {
  invoc v = pi_invoc;
  std::memcpy(v.ap, "TST", 3);
  v.type = type;
  ut_cpy_fill(v.name, name, 30);
  v.kind = kind;
  v.chain = chain;
  v.parent = parent;
  return v;
}

// pi_exec under a scope frame: the record's end status, or the status the
// frame caught (a chained invocation, LOGOUT) as "unwound N".
std::string run(invoc *v) {
  v->end_status = 0;
  const u32 caught = MARK(kMarkNested, pi_exec, v, ut_cleanup);
  if (caught != kEndNormal) return "unwound " + std::to_string(caught);
  return std::to_string(v->end_status);
}

// The PCBs of the family in the PCB table, through a stream of its own.
u32 family_size(u32 family) {
  u32 *key = nullptr;
  arb *s = pi_family_stream(family, &key);
  u32 n = 0;
  if (s != nullptr) {
    if (fm_start(s))
      while (fm_rdnxt_fast(s, 0) != nullptr) ++n;
    fm_detach(s);
  }
  mm_free(key);
  return s != nullptr ? n : 9999;
}

// The message's text as the messages give it.
std::string message(u32 number) {
  char buf[kErrRecTextMax];
  len_str out{sizeof buf, 0, buf};
  return std::string(buf, ut_buflen(buf, la_xlate(number, &out, nullptr)));
}

// The records the error display was given, and what it answers.
std::vector<std::string> g_shown;
PCB *g_shown_parent = nullptr;
u32 show_error(PCB *pcb, const u8 *rec, u32 len) {
  g_shown.emplace_back(reinterpret_cast<const char *>(rec), len);
  g_shown_parent = pcb;
  return 0;
}

class PiExecRun : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ii_testing_fi::start());
    ASSERT_TRUE(wm_state_init());
    ut_cpy_fill(com->user_id, "TST", 3);
    pi_init();
    // The family numbers start at 1, as in a new run: each process an
    // earlier test ran at the top took one.
    pi_nxt_family = 1;
    // The user starts in database DB1 (TST needs a database).
    com->user_rec = rt_testing::blank_rec(kUserLen, {{0, "TST"}, {153, "DB1"}});
    std::memcpy(com->db_id, "DB1", 3);
    arb *ddb = rt_testing::open_sa("DATABASE", INIT_DDB_FDB);
    ASSERT_NE(ddb, nullptr);
    ASSERT_TRUE(
        rt_testing::put(ddb, rt_testing::blank_rec(kDatabaseLen, {{0, "DB1"}, {3, "TST"}, {6, "00"}}), kDatabaseLen));
    rt_testing::type_log().clear();
    rt_testing::record_all_types();
    g_shown.clear();
    rt_err_point = show_error;
    // System errors are answered "continue" (a submitted process without
    // its background run reports one).
    sys_err_box_cancel_point = [](const char *, u32) { return false; };
  }
  void TearDown() override {
    rt_err_point = nullptr;
    sys_err_box_cancel_point = nullptr;
  }
};

// A new family takes the next number for good; the numbers of the
// families that start and end inside it are handed out again.
TEST_F(PiExecRun, SubroutineEndsWithEndAndItsFamilyIsDiscarded) {
  ASSERT_NO_FATAL_FAILURE(define(6, "SUB", {}));
  const u16 before = pi_nxt_family;
  invoc v = ask(6, "SUB");
  EXPECT_EQ(run(&v), "2");
  EXPECT_EQ(pi_nxt_family, before + 1);
  EXPECT_EQ(family_size(before), 0u);
  EXPECT_EQ(rt_testing::type_log(), "setup 6 SUB cleanup 6");
  EXPECT_EQ(rt_testing::script(6).setup_family, before);
}

// ---- Inside a running process ----

// The host: an action process whose main routine runs the test's body
// with its PCB (body given the depth of nested runs of the host).
std::function<void(PCB *, int)> g_body;
int g_depth = 0;
void host_main(PCB *pcb) {
  const int d = g_depth++;
  g_body(pcb, d);
  --g_depth;
}

class PiExecHost : public PiExecRun {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(PiExecRun::SetUp());
    ASSERT_NO_FATAL_FAILURE(define(4, "HOST", {}));
    pi_types[4].exec = host_main;
    g_depth = 0;
  }
  // Runs the host with the body: its end status.
  std::string host(std::function<void(PCB *, int)> body, u8 kind = 2) {
    g_body = std::move(body);
    invoc v = ask(4, "HOST", kind);
    return run(&v);
  }
};

TEST_F(PiExecHost, EndStatusesAndTheirMerge) {
  struct row {
    const char *what;
    u8 type;
    const char *name;
    std::vector<stmt> stmts;
    u32 main_end, cleanup;
    u8 auto_mode;
    const char *want, *log;
  } rows[] = {
      {"END, then EXIT in event point 6",
       6,
       "M1",
       {at(kVEndProc, 1), at(kVExit, 6)},
       1,
       0,
       0,
       "3",
       "setup 6 M1 cleanup 6"},
      {"EXIT, then END in event point 6",
       6,
       "M2",
       {at(kVExit, 1), at(kVEndProc, 6)},
       1,
       0,
       0,
       "3",
       "setup 6 M2 cleanup 6"},
      {"a subroutine ends with 2", 6, "M3", {}, 1, 0, 0, "2", "setup 6 M3 cleanup 6"},
      {"4 over 3", 2, "M4", {at(kVExit, 6)}, 4, 0, 0, "4", "setup 2 M4 main 2 cleanup 2"},
      {"37 over 3", 2, "M5", {at(kVExit, 6)}, 37, 0, 0, "37", "setup 2 M5 main 2 cleanup 2"},
      {"3 over 24", 2, "M6", {at(kVExit, 6)}, 24, 0, 0, "3", "setup 2 M6 main 2 cleanup 2"},
      {"24 over 25, which unwinds the caller",
       2,
       "M7",
       {at(kVLogout, 6)},
       25,
       0,
       0,
       "unwound 24",
       "setup 2 M7 main 2 cleanup 2"},
      {"25 unwinds the caller", 2, "M8", {}, 25, 0, 0, "unwound 25", "setup 2 M8 main 2 cleanup 2"},
      {"an ordinary end skips event point 6", 2, "M9", {at(kVExit, 6)}, 1, 0, 0, "1", "setup 2 M9 main 2 cleanup 2"},
      {"a message status skips event point 6",
       2,
       "M10",
       {at(kVExit, 6)},
       300540,
       0,
       0,
       "300540",
       "setup 2 M10 main 2 cleanup 2"},
      {"PREVIOUS ACTIVITY stays over END", 2, "M11", {at(kVEndProc, 6)}, 5, 0, 0, "5", "setup 2 M11 main 2 cleanup 2"},
      {"END in event point 1 skips the main routine",
       2,
       "M12",
       {at(kVEndProc, 1)},
       1,
       0,
       0,
       "2",
       "setup 2 M12 cleanup 2"},
      {"an automatic output skips event point 1",
       3,
       "M13",
       {at(kVEndProc, 1)},
       1,
       0,
       1,
       "1",
       "setup 3 M13 auto 3 cleanup 3"},
      {"a clean-up's 37 replaces the status", 2, "M14", {}, 3, 37, 0, "37", "setup 2 M14 main 2 cleanup 2"},
      {"a clean-up's 2 does not", 2, "M15", {}, 3, 2, 0, "3", "setup 2 M15 main 2 cleanup 2"},
  };
  for (row &r : rows) ASSERT_NO_FATAL_FAILURE(define(r.type, r.name, r.stmts)) << r.what;
  std::string got_all;
  EXPECT_EQ(host([&](PCB *h, int) {
              for (const row &r : rows) {
                SCOPED_TRACE(r.what);
                rt_testing::record_type(r.type, r.main_end, r.cleanup);
                rt_testing::type_log().clear();
                invoc v = ask(r.type, r.name, 0, h);
                v.auto_mode = r.auto_mode;
                EXPECT_EQ(run(&v), r.want);
                EXPECT_EQ(rt_testing::type_log(), r.log);
              }
            }),
            "1");
}

TEST_F(PiExecHost, AChildReusesItsPcbWithoutLoadOrSecurity) {
  // The child's module carries execution class 1.
  ASSERT_NO_FATAL_FAILURE(define(2, "AGAIN", {}, {{dproc::kExecSecr, "0001"}}));
  EXPECT_EQ(host([&](PCB *h, int) {
              invoc v = ask(2, "AGAIN", 0, h);
              std::memcpy(v.invoc_code, "ONE ", 4);
              ASSERT_EQ(run(&v), "1");
              PCB *first = rt_testing::script(2).setup_pcb;
              EXPECT_EQ(first->family, h->family);
              EXPECT_EQ(first->owner, 0);
              em *m = first->module.get();
              const u32 uses = m->use_cnt;
              // A profile that refuses every class: not asked again.
              com->user_rec = rt_testing::blank_rec(kUserLen, {{0, "TST"}, {123, "NOBODY"}, {153, "DB1"}});
              std::memcpy(v.invoc_code, "TWO ", 4);
              ASSERT_EQ(run(&v), "1");
              EXPECT_EQ(rt_testing::script(2).setup_pcb, first);
              EXPECT_EQ(first->module.get(), m);
              EXPECT_EQ(m->use_cnt, uses);
              EXPECT_EQ(text(first->inv.invoc_code, 4), "TWO ");
              EXPECT_EQ(first->family, h->family);
              // A new invocation of it is checked, and refused: the module
              // it was given goes back.
              invoc n = ask(2, "AGAIN", 2, h);
              EXPECT_EQ(run(&n), "34");
              EXPECT_EQ(m->use_cnt, uses);
            }),
            "1");
}

TEST_F(PiExecHost, RefusalConsumesAFamilyNumberAndTellsTheParent) {
  ASSERT_NO_FATAL_FAILURE(define(2, "LOCKED", {}, {{dproc::kExecSecr, "0001"}}));
  ASSERT_NO_FATAL_FAILURE(define(2, "OPEN", {}));
  com->user_rec = rt_testing::blank_rec(kUserLen, {{0, "TST"}, {123, "NOBODY"}, {153, "DB1"}});
  EXPECT_EQ(host([&](PCB *h, int) {
              const u16 next = pi_nxt_family;
              // A new family that ends gives its number back.
              invoc open = ask(2, "OPEN", 2, h);
              EXPECT_EQ(run(&open), "1");
              EXPECT_EQ(rt_testing::script(2).setup_family, next);
              EXPECT_EQ(family_size(next), 0u);
              EXPECT_EQ(pi_nxt_family, next + 1);
              // A refused one keeps it.
              rt_testing::type_log().clear();
              invoc v = ask(2, "LOCKED", 2, h);
              EXPECT_EQ(run(&v), "34");
              EXPECT_EQ(rt_testing::type_log(), "");
              EXPECT_EQ(pi_nxt_family, next + 2);
              EXPECT_EQ(family_size(next + 1), 0u);
              const std::vector<std::string> msgs = pc_run::records(h->msg_lists[0].get(), 0);
              ASSERT_EQ(msgs.size(), 1u);
              const std::string want = message(kMsgRefused);
              EXPECT_EQ(msgs[0].substr(8, want.size()), want);
            }),
            "1");
  // The host's own end gives back the numbers its children took.
  EXPECT_EQ(pi_nxt_family, 2);
}

TEST_F(PiExecHost, AChildOfTheRunningProcessRunsOnItsPcb) {
  std::vector<PCB *> seen;
  EXPECT_EQ(host([&](PCB *h, int depth) {
              seen.push_back(h);
              if (depth != 0) return;
              invoc v = ask(4, "HOST", 0, h);
              EXPECT_EQ(run(&v), "1");
              // The invocation copy is the child's now; the child's end
              // left the host's family alone.
              EXPECT_EQ(h->inv.kind, 0);
              EXPECT_EQ(family_size(h->family), 1u);
            }),
            "1");
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], seen[1]);
}

// RT_SET_TIMEOUT's seconds last for one run of the process.
TEST_F(PiExecHost, TheTimeoutIsClearedBeforeEachRun) {
  std::vector<u32> seen;
  EXPECT_EQ(host([&](PCB *h, int depth) {
              seen.push_back(h->rt_timeout);
              h->rt_timeout = 90;
              if (depth != 0) return;
              invoc v = ask(4, "HOST", 0, h);
              EXPECT_EQ(run(&v), "1");
            }),
            "1");
  EXPECT_EQ(seen, (std::vector<u32>{0, 0}));
}

TEST_F(PiExecHost, TheParentGetsItsModuleValuesBack) {
  std::vector<PCB *> seen;
  EXPECT_EQ(host([&](PCB *h, int depth) {
              seen.push_back(h);
              if (depth != 0) return;
              em *m = h->module.get();
              ASSERT_NE(h->ira.get(), m->ira.get());
              // Another family's run of the same module installs its own
              // values; they are the parent's again afterwards.
              invoc v = ask(4, "HOST", 2, h);
              EXPECT_EQ(run(&v), "1");
              EXPECT_EQ(m->pcb.get(), h);
              EXPECT_EQ(std::memcmp(m->ira.get(), h->ira.get(), (m->dlf_cnt + 1) * sizeof(u32)), 0);
            }),
            "1");
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_NE(seen[0], seen[1]);
}

TEST_F(PiExecHost, AProcessChainedToItselfTogglesItsPcb) {
  std::vector<PCB *> seen;
  std::vector<u32> keys;  // family, instance and toggle of each run
  u32 family = 0;
  EXPECT_EQ(host([&](PCB *h, int) {
              seen.push_back(h);
              keys.insert(keys.end(), {h->family, h->instance, h->toggle});
              if (seen.size() != 1) return;
              family = h->family;
              invoc v = ask(4, "HOST", 0, h, 2);
              pi_exec(&v);  // unwinds this main routine with 19
              ADD_FAILURE() << "the chained invocation returned";
            }),
            "1");
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_NE(seen[0], seen[1]);
  EXPECT_EQ(keys, (std::vector<u32>{family, 0, 0, family, 0, 1}));
  // Both PCBs went with the family.
  EXPECT_EQ(family_size(family), 0u);
}

TEST_F(PiExecHost, AChainedNewFamilyDiscardsItsParents) {
  ASSERT_NO_FATAL_FAILURE(define(2, "TAKEOVER", {}));
  u32 family = 0;
  static std::vector<std::string> taker;  // the chained process's parent and family at its run
  taker.clear();
  pi_types[2].exec = [](PCB *pcb) {
    taker.push_back(pcb->inv.parent.get() == nullptr ? "no parent" : "a parent");
    taker.push_back(std::to_string(pcb->family));
  };
  EXPECT_EQ(host([&](PCB *h, int) {
              family = h->family;
              invoc v = ask(2, "TAKEOVER", 2, h, 2);
              pi_exec(&v);
              ADD_FAILURE() << "the chained invocation returned";
            }),
            "1");
  // It ran in a family of its own, in its parent's place (the host had
  // none), and the host's family went before it ran.
  EXPECT_EQ(taker, (std::vector<std::string>{"no parent", std::to_string(family + 1)}));
  EXPECT_EQ(family_size(family), 0u);
  EXPECT_EQ(family_size(family + 1), 0u);
}

// A child of the host's family chains to a new family: the new family
// goes when that chain ends, the host's stays.
TEST_F(PiExecHost, AChildChainedToANewFamilyTakesItWhenItEnds) {
  ASSERT_NO_FATAL_FAILURE(define(2, "MIDDLE", {}));
  ASSERT_NO_FATAL_FAILURE(define(2, "TAKEOVER", {}));
  static u32 taken;
  taken = 0;
  pi_types[2].exec = [](PCB *pcb) {
    if (text(pcb->inv.name, 6) != "MIDDLE") {
      taken = pcb->family;
      return;
    }
    invoc v = ask(2, "TAKEOVER", 2, pcb, 2);
    pi_exec(&v);
    ADD_FAILURE() << "the chained invocation returned";
  };
  EXPECT_EQ(host([&](PCB *h, int) {
              invoc v = ask(2, "MIDDLE", 0, h);
              EXPECT_EQ(run(&v), "1");
              ASSERT_NE(taken, 0u);
              EXPECT_NE(taken, h->family);
              EXPECT_EQ(family_size(taken), 0u);
              EXPECT_EQ(family_size(h->family), 2u);  // the host and the child
            }),
            "1");
}

TEST_F(PiExecHost, AModuleThatDoesNotLoadEndsOnlyItsInvocation) {
  bool went_on = false;
  PCB *host_pcb = nullptr;
  EXPECT_EQ(host([&](PCB *h, int) {
              host_pcb = h;
              invoc v = ask(2, "NO SUCH PROCESS", 0, h);
              EXPECT_EQ(run(&v), "4");
              went_on = true;
              EXPECT_EQ(family_size(h->family), 1u);  // the host alone
            }),
            "1");
  EXPECT_TRUE(went_on);
  ASSERT_EQ(g_shown.size(), 1u);
  EXPECT_EQ(g_shown_parent, host_pcb);
  EXPECT_EQ(g_shown[0].substr(15, 33), "TSTNO SUCH PROCESS               ");
}

// Renames FSTREL in the cached module's compiled file record, so that the
// next start finds no file, and asks for its failure to be reported; null
// when the module has no such record.
FDB *lose_fstrel(em *m) {
  u8 key[cfi_rec::kLen];
  std::memset(key, ' ', sizeof key);
  std::memcpy(key + cfi_rec::kAp, "FST", 3);
  ut_cpy_fill(key + cfi_rec::kFile, "FSTREL", 8);
  u8 *cfi = pi_get_cfi(m, key);
  if (cfi == nullptr) return nullptr;
  auto *fdb = reinterpret_cast<FDB *>(cfi);
  ut_cpy_fill(fdb->path.file, "FSTGONE", 8);
  cfi[116] = 1;
  return fdb;
}

TEST_F(PiExecHost, AFileThatDoesNotOpenEndsTheProcessBeforeItStarts) {
  ASSERT_NO_FATAL_FAILURE(define(2, "FILEFAIL", {ii_testing_fi::fst(sc_testing::kVOpen, "FSTREL", {'1', 0}).ep(1)}));
  FDB *fdb = nullptr;
  EXPECT_EQ(host([&](PCB *h, int) {
              invoc v = ask(2, "FILEFAIL", 2, h);
              EXPECT_EQ(run(&v), "1");
              // The cached module's file now names a file that is not
              // there, and asks for a report.
              fdb = lose_fstrel(rt_testing::script(2).setup_module);
              ASSERT_NE(fdb, nullptr);
              rt_testing::type_log().clear();
              EXPECT_EQ(run(&v), "4");
              // Neither the set-up nor event point 1 ran.
              EXPECT_EQ(rt_testing::type_log(), "");
              ut_cpy_fill(fdb->path.file, "FSTREL", 8);
            }),
            "1");
  ASSERT_EQ(g_shown.size(), 1u);
  EXPECT_EQ(family_size(pi_nxt_family), 0u);
  const std::string &r = g_shown[0];
  EXPECT_EQ(r.size(), kErrRecLen);
  EXPECT_EQ(r.substr(1, 11), "FSTFSTGONE ");
  EXPECT_EQ(r.substr(12, 3), text(fdb->path.db, 3));
  EXPECT_EQ(r.substr(15, 33), "TSTFILEFAIL                      ");
  EXPECT_EQ(r[48], 2);
  const std::string t1 = message(300270), t2 = message(fdb->status);
  EXPECT_EQ(r.substr(49, 608), t1 + std::string(608 - t1.size(), ' '));
  EXPECT_EQ(r.substr(657, 608), t2 + std::string(608 - t2.size(), ' '));
  EXPECT_EQ(r[0], 3);
}

// The error display of a file failure ends with 37 (a fault), or with
// LOGOUT: the process ends with that status, not as if it had opened its
// files, and LOGOUT reaches the caller.
u32 g_display_end = 0;
u32 display_ending(PCB *, const u8 *, u32) { unwind_to_frame(g_display_end); }

TEST_F(PiExecHost, TheErrorDisplaysEndIsTheProcesssEnd) {
  ASSERT_NO_FATAL_FAILURE(define(2, "FAILEND", {ii_testing_fi::fst(sc_testing::kVOpen, "FSTREL", {'1', 0}).ep(1)}));
  EXPECT_EQ(host([&](PCB *h, int) {
              invoc v = ask(2, "FAILEND", 2, h);
              ASSERT_EQ(run(&v), "1");
              FDB *fdb = lose_fstrel(rt_testing::script(2).setup_module);
              ASSERT_NE(fdb, nullptr);
              rt_err_point = display_ending;
              for (const auto &[end, want] :
                   {std::pair<u32, const char *>{37, "37"}, {24, "unwound 24"}, {25, "unwound 25"}}) {
                g_display_end = end;
                rt_testing::type_log().clear();
                const u16 next = pi_nxt_family;
                EXPECT_EQ(run(&v), want) << end;
                EXPECT_EQ(rt_testing::type_log(), "") << end;
                EXPECT_EQ(family_size(next), 0u) << end;
              }
              rt_err_point = show_error;
              ut_cpy_fill(fdb->path.file, "FSTREL", 8);
            }),
            "1");
}

TEST_F(PiExecRun, AnUnknownInvocationKindIsReported) {
  ASSERT_NO_FATAL_FAILURE(define(6, "ODDKIND", {}));
  static std::string errs;
  errs.clear();
  sys_err_box_cancel_point = [](const char *, u32) {
    errs += std::string(ut_dbg) + ";";
    return false;
  };
  invoc v = ask(6, "ODDKIND", 3);
  EXPECT_EQ(run(&v), "2");
  EXPECT_NE(errs.find("bad invoc type;"), std::string::npos) << errs;
}

// The trace records and the debugger's calls of a run: the start's serial
// S, the end's S + 1 and the pop of the process level; nothing at the end
// when the start wrote no record.
std::string g_calls;
u32 g_serial = 0;
u32 trace_call(u32 flags, u32 serial, u32 msg, PCB *, ii_call *) {
  if ((flags & 0xFF) == 6) return 0;  // the event points' own
  g_calls += "trace " + std::to_string(flags) + " " + std::to_string(serial) + " " + std::to_string(msg) + ";";
  return msg == 600000 ? g_serial : 0;
}

TEST_F(PiExecRun, TraceAndDebuggerCalls) {
  ASSERT_NO_FATAL_FAILURE(define(6, "TRACED", {}));
  trace_velt_point = trace_call;
  dbg_ctl_point = [](int op) { g_calls += "dbg_ctl " + std::to_string(op) + ";"; };
  dbg_cleanup_point = [](void *) { g_calls += "dbg_cleanup;"; };
  for (const auto &[serial, want] :
       {std::pair<u32, const char *>{7,
                                     "trace 3073 0 600000;dbg_ctl 1;dbg_cleanup;dbg_ctl 2;trace 2561 8 602500;"
                                     "trace 512 0 0;"},
        {0, "trace 3073 0 600000;dbg_ctl 1;dbg_cleanup;dbg_ctl 2;"}}) {
    g_calls.clear();
    g_serial = serial;
    invoc v = ask(6, "TRACED");
    EXPECT_EQ(run(&v), "2");
    EXPECT_EQ(g_calls, want) << serial;
  }
  trace_velt_point = nullptr;
  dbg_ctl_point = nullptr;
  dbg_cleanup_point = nullptr;
}

// A submitted process whose SUBMIT PROCESS field is "1" once its data
// areas are ready (the trace's start record sets it here) is suspended
// and ends with 2 before its set-up; its family goes.
bool g_submit_field = false;
u32 submit_trace(u32 flags, u32 serial, u32 msg, PCB *pcb, ii_call *call) {
  // PDF0 is IRA slot 1 of the PCB's own addresses.
  if (msg == 600000 && g_submit_field) static_cast<u8 *>(from_off(pcb->ira.get()[1]))[630] = '1';
  return trace_call(flags, serial, msg, pcb, call);
}

TEST_F(PiExecRun, ASubmittedProcessIsSuspendedBeforeItsSetUp) {
  ASSERT_NO_FATAL_FAILURE(define(2, "SUBMITTED", {}));
  trace_velt_point = submit_trace;
  g_serial = 7;
  struct row {
    const char *what;
    bool field, suspend;
    const char *end, *types, *calls;
  } rows[] = {
      {"suspended", true, true, "2", "",
       "trace 3073 0 600000;trace 1025 0 600200;trace 265 0 0;suspend SUBMITTED;trace 2561 8 602500;trace 512 0 0;"},
      {"no background run", true, false, "4", "",
       "trace 3073 0 600000;trace 1025 0 600200;trace 265 0 0;trace 2561 8 602500;trace 512 0 0;"},
      {"the field not set: it runs here", false, true, "1", "setup 2 SUBMITTED main 2 cleanup 2",
       "trace 3073 0 600000;trace 2561 8 602500;trace 512 0 0;"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    g_submit_field = r.field;
    pi_suspend_point = r.suspend ? +[](PCB *pcb) -> u32 {
      g_calls += "suspend " + text(pcb->inv.name, 9) + ";";
      return kEndEnd;
    }
    : nullptr;
    g_calls.clear();
    rt_testing::type_log().clear();
    const u16 next = pi_nxt_family;
    invoc v = ask(2, "SUBMITTED");
    v.submit = 1;
    EXPECT_EQ(run(&v), r.end);
    EXPECT_EQ(rt_testing::type_log(), r.types);
    EXPECT_EQ(g_calls, r.calls);
    EXPECT_EQ(family_size(next), 0u);
    EXPECT_EQ(pi_nxt_family, next + 1);  // until the test's own end
  }
  trace_velt_point = nullptr;
  pi_suspend_point = nullptr;
}

TEST_F(PiExecRun, NoDefaultProcessEndsWith20) {
  // A blank name needs the application's menu, and TST has no PARAM record.
  const u16 next = pi_nxt_family;
  invoc v = ask(2, "");
  EXPECT_EQ(run(&v), "20");
  EXPECT_EQ(rt_testing::type_log(), "");
  EXPECT_EQ(pi_nxt_family, next);
}

}  // namespace pi_exec_run_test
}  // namespace
