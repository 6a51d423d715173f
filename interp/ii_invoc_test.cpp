// INVOKE over compiled fixture processes, with a recording process
// runtime: the invocation record it receives, and the end statuses that
// fail the statement.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/com.h"
#include "core/invoc.h"
#include "core/mark.h"
#include "dict/pdf.h"
#include "fms/fm.h"
#include "interp/ii_call.h"
#include "interp/ii_err.h"
#include "interp/ii_flow.h"
#include "interp/testing/ii_testing.h"
#include "interp/testing/ii_testing_call.h"
#include "process/pc_err.h"

namespace {
namespace ii_invoc_test {

using namespace velt;
using ii_testing::at;
using ii_testing::invoke;
using sc_testing::stmt;

// Holds copies, not pointers: inst_invoc frees its record as soon as the runtime returns, and the
// tests look at it afterwards.
std::vector<invoc> g_runs;
u32 g_end = 0;

// Stands in for the process runtime: it runs nothing, keeps the record as received and answers
// with g_end. The copy is taken first, so its end_status is the one from before the call.
void recording_exec(invoc *inv) {
  g_runs.push_back(*inv);
  inv->end_status = g_end;
}

// Each test starts with an empty recording and a normal default end, with recording_exec
// installed; a test that wants another outcome sets g_end before it runs the process.
class Invoke : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ii_testing::start());
    g_runs.clear();
    g_end = 0;
    pi_exec_point = recording_exec;
  }
  // The hook is global and would otherwise stay installed for tests outside this fixture.
  void TearDown() override { pi_exec_point = nullptr; }

  // Compiles the statements into a new process and loads it. The static counter gives each call
  // its own name, INV0001, INV0002 and so on, so no call reuses a process defined by an earlier
  // one.
  std::unique_ptr<ii_testing::process> load(std::vector<stmt> s) {
    static int count = 0;
    char name[16];
    std::snprintf(name, sizeof name, "INV%04d", ++count);
    for (stmt &x : s) x = at(name, 1, x);
    ii_testing::define(name, std::move(s));
    auto p = std::make_unique<ii_testing::process>(name);
    EXPECT_EQ(p->load(), 1) << p->pcb->inv.end_status;
    return p;
  }
  static u32 level(const ii_testing::process &p) { return tf_level(p.call.tf, 10); }
  // Asks for the block with the same size expression as inst_invoc, so the tests write the NEXT
  // fields where the handler reads them.
  static u8 *pdf4(const ii_testing::process &p) { return pcb_pdf4(p.pcb, pdf::kPdfNextProcessName + 30); }
  static std::string text(const char *s, size_t n) { return std::string(s, n); }
};

// The first case names its target, so NXA and NEXT ONE are ignored, and its blank NEXT VERSION
// leaves the process's own 00. The second leaves both operands blank and takes NXA, 07 and NEXT
// ONE. The third mixes the two: its own TST with the next name. Only the chain character '1' gives
// 2; a blank and '0' both give 1.
TEST_F(Invoke, TheInvocationRecordComesFromTheStatementAndTheNextFields) {
  struct {
    u16 verb;
    const char *ap;
    const char *name;
    u8 kind;
    char chain;
    const char *next_ver;  // NEXT VERSION
    const char *want_ap, *want_ver, *want_name;
    u8 want_type, want_chain;
  } cases[] = {
      {ii_testing::kVInput, "TS2", "OTHER", 0, '1', "  ", "TS2", "00", "OTHER", 2, 2},
      {ii_testing::kVMenu, "   ", "", 1, ' ', "07", "NXA", "07", "NEXT ONE", 1, 1},
      {ii_testing::kVSubr, "TST", "", 2, '0', "  ", "TST", "00", "NEXT ONE", 6, 1},
  };
  for (const auto &c : cases) {
    g_runs.clear();
    auto p = load({invoke(c.verb, c.ap, c.name, c.kind, c.chain)});
    u8 *f = pdf4(*p);
    ASSERT_NE(f, nullptr);
    std::memcpy(f + pdf::kPdfNextApplication, "NXA", 3);
    std::memcpy(f + pdf::kPdfNextVersion, c.next_ver, 2);
    ii_testing::set_text(f + pdf::kPdfNextProcessName, 30, "NEXT ONE");
    // Two different addresses serve as marks, so swapped surfaces would show; the test only
    // compares them.
    p->pcb->inv.surface1 = reinterpret_cast<void *>(f);
    p->pcb->inv.surface2 = reinterpret_cast<void *>(f + 4);
    EXPECT_EQ(p->run(1), kEndNormal);
    ASSERT_EQ(g_runs.size(), 1u);
    const invoc &inv = g_runs[0];
    EXPECT_EQ(text(inv.ap, 3), c.want_ap);
    EXPECT_EQ(text(inv.ver, 2), c.want_ver);
    // The record's name is blank-padded to 30 bytes without a terminator, so OTHER is expected
    // with 25 blanks after it.
    EXPECT_EQ(text(inv.name, 30), (c.want_name + std::string(30, ' ')).substr(0, 30));
    EXPECT_EQ(inv.type, c.want_type);
    EXPECT_EQ(inv.kind, c.kind);
    EXPECT_EQ(inv.chain, c.want_chain);
    EXPECT_EQ(inv.parent.get(), p->pcb);
    // The parent's surfaces go to a child only.
    EXPECT_EQ(inv.surface1.get(), c.kind == 0 ? static_cast<void *>(f) : nullptr);
    EXPECT_EQ(inv.surface2.get(), c.kind == 0 ? static_cast<void *>(f + 4) : nullptr);
    EXPECT_EQ(level(*p), kTfTrue);
  }
}

// Runs each verb with a fatal end, then one query with several non-fatal ends, and last the cancel
// action without a runtime. Verb 88 lies outside the table of texts and reaches the general
// message.
TEST_F(Invoke, OnlyAFatalEndFails) {
  struct {
    u16 verb;
    const char *text;
  } types[] = {{ii_testing::kVMenu, "MENU FAILED"},
               {ii_testing::kVInput, "INPUT FAILED"},
               {ii_testing::kVOutput, "OUTPUT FAILED"},
               {ii_testing::kVAction, "ACTION FAILED"},
               {ii_testing::kVQuery, "QUERY FAILED"},
               {ii_testing::kVSubr, "SUBROUTINE FAILED"},
               {88, "INVOCATION FAILED"}};
  for (const auto &t : types) {
    for (u8 action : {1, 2}) {
      g_end = kEndFatal;
      // A new process for every pass lets the counter be checked for exactly 1.
      auto p = load({invoke(t.verb, "TST", "OTHER", 0, ' ', action)});
      EXPECT_EQ(p->run(1), kEndNormal);
      EXPECT_EQ(level(*p), kTfFalse) << t.text;
      // Action 1 counts the failure as a warning and action 2 as an error; in both cases the
      // process itself still ends normally.
      const u32 at = action == 1 ? pdf::kPdfWarnings : pdf::kPdfErrors;
      EXPECT_EQ(get_u32le(pdf4(*p) + at), 1u) << t.text;
      EXPECT_NE(ii_testing::message_lines(p->pcb).find(t.text), std::string::npos) << t.text;
    }
  }
  // Action 2 would count an error if the statement failed, so a count of 0 shows that these ends
  // took the true branch.
  for (u32 end : {3u, 4u, 20u, 34u}) {
    g_end = end;
    auto p = load({invoke(ii_testing::kVQuery, "TST", "OTHER", 0, ' ', 2)});
    EXPECT_EQ(p->run(1), kEndNormal);
    EXPECT_EQ(level(*p), kTfTrue) << end;
    EXPECT_EQ(get_u32le(pdf4(*p) + pdf::kPdfErrors), 0u) << end;
  }
  // Cancel: OPTION holds CANCEL and the scope ends with 3; without a
  // process runtime the invocation is a fatal end.
  pi_exec_point = nullptr;
  // g_end still holds 34 from the loop, so the fatal end here can only come from the value
  // inst_invoc starts with.
  auto p = load({invoke(ii_testing::kVInput, "TST", "OTHER", 0, ' ', 3)});
  EXPECT_EQ(p->run(1), kEndCancel);
  EXPECT_EQ(get_u16le(pdf4(*p) + pdf::kPdfOption), 0x116);
}

}  // namespace ii_invoc_test
}  // namespace
