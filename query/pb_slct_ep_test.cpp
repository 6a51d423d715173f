// The selection code of a query compiled into its selection module and run
// by the interpreter in the selection context over records of the query
// process's primary file: which records pass, which comparisons run, and
// how each kind of comparand compares.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "compile/sc.h"
#include "core/com.h"
#include "core/mark.h"
#include "core/ss.h"
#include "fms/mm_moves.h"
#include "interp/ii.h"
#include "interp/ii_call.h"
#include "interp/ii_int.h"
#include "interp/testing/ii_testing.h"
#include "process/pc_int.h"
#include "query/pb_fqry.h"
#include "query/pb_slct.h"
#include "query/testing/pb_testing.h"

namespace {
namespace pb_slct_ep_test {

using namespace velt;
using S = pb_testing::slct;
namespace pf = pb_testing::pcfs;

class PbSlctRun : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(pb_testing::start()); }
  void TearDown() override {
    for (u16 i = 0; i < ii_ifn_rows(); ++i) ii_ifn_point(i) = ii_ifn_bound(i);
  }
};

// A PCFS record, blank but for the alpha fields given.
struct sel_rec {
  const char *code = "", *name = "", *shrt = "";
  std::string bytes() const {
    std::string r(pb_testing::kPcfsLen, ' ');
    auto put = [&](u16 at, const char *v, size_t w) { r.replace(at, std::strlen(v), v, std::min(std::strlen(v), w)); };
    put(pf::kCode, code, 4);
    put(pf::kName, name, 10);
    put(pf::kShort, shrt, 3);
    return r;
  }
};

pb_testing::spec slct_spec(const char *name, const char *expr8, const char *expr9, std::vector<S> slcts) {
  pb_testing::spec s;
  s.name = name;
  s.expr8 = expr8;
  s.expr9 = expr9;
  s.slcts = std::move(slcts);
  return s;
}

TEST_F(PbSlctRun, RecordsPassAsTheSelectionSays) {
  const struct {
    const char *name, *expr8, *expr9;
    std::vector<S> slcts;
    std::vector<std::pair<sel_rec, char>> rows;
  } cases[] = {
      {"PB R NONE", "", "", {{1, 8, "PS CODE", 255, "A"}, {2, 8, "PS NAME", 1, ""}}, {{{"A", "B"}, '-'}, {{}, '-'}}},
      {"PB R UNMENTIONED",
       "1 AND 2",
       "",
       {{1, 8, "PS CODE", 1, "A"}, {2, 8, "PS NAME", 1, "B"}, {3, 8, "PS SHORT", 1, "C"}},
       {{{"A", "B", "C"}, 'T'}, {{"A", "B", "X"}, 'F'}, {{"X", "B", "C"}, 'F'}, {{"A", "X", "C"}, 'F'}}},
      {"PB R DROPPED",
       "1 OR 2",
       "",
       {{1, 8, "PS CODE", 1, "A"}, {2, 8, "PS NAME", 255, "B"}},
       {{{"A", "X"}, 'T'}, {{"X", "B"}, 'F'}}},
      {"PB R FRAMES",
       "2",
       "1",
       {{1, 9, "PS CODE", 1, "A"}, {2, 8, "PS NAME", 1, "B"}},
       {{{"A", "B"}, 'T'}, {{"X", "B"}, 'F'}, {{"A", "X"}, 'F'}}},
      {"PB R RELATIONS",
       "1 AND 2 AND 3",
       "",
       {{1, 8, "PS CODE", 3, "B"}, {2, 8, "PS NAME", 6, "Z"}, {3, 8, "PS SHORT", 5, "M"}},
       {{{"C", "A", "A"}, 'T'}, {{"B", "A", "A"}, 'F'}, {{"C", "Z", "A"}, 'F'}, {{"C", "A", "M"}, 'F'}}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    pb_testing::query qr(slct_spec(c.name, c.expr8, c.expr9, c.slcts));
    ASSERT_TRUE(qr.compile());
    if (c.rows[0].second == '-') {
      EXPECT_EQ(qr.q->slct_entry, kPbNoSelection);
    }
    for (const auto &[r, want] : c.rows) {
      SCOPED_TRACE(r.bytes());
      EXPECT_EQ(qr.select(r.bytes()), want);
    }
  }
}

// The comparisons the instruction trace shows for one run: of alpha and
// of binary operands.
int slct_comparisons(const std::string &trace) {
  int n = 0;
  for (const char *op : {"IF_STR_EQ ", "IF_BIN "})
    for (size_t at = 0; (at = trace.find(op, at)) != std::string::npos; ++at) ++n;
  return n;
}

// 1 AND (2 OR 3) OR 4 over every truth combination (statement 4 on a
// binary field of its own): the result, and no comparison after the
// outcome is known.
TEST_F(PbSlctRun, NoComparisonRunsAfterTheOutcomeIsKnown) {
  pb_testing::query qr(slct_spec(
      "PB R SHORT", "1 AND (2 OR 3) OR 4", "",
      {{1, 8, "PS CODE", 1, "A"}, {2, 8, "PS NAME", 1, "B"}, {3, 8, "PS SHORT", 1, "C"}, {4, 8, "PS B2U", 1, "4"}}));
  ASSERT_TRUE(qr.compile());
  for (u32 t = 0; t < 16; ++t) {
    const bool s1 = t & 1, s2 = t & 2, s3 = t & 4, s4 = t & 8;
    SCOPED_TRACE("truth " + std::to_string(t));
    std::string r = sel_rec{s1 ? "A" : "X", s2 ? "B" : "X", s3 ? "C" : "X"}.bytes();
    r[pf::kB2u] = s4 ? 4 : 5;
    r[pf::kB2u + 1] = 0;
    // The model: left to right, stopping as soon as the outcome is known.
    int want_n = 1;
    bool want = s1;
    if (s1) {
      ++want_n;
      want = s2;
      if (!s2) {
        ++want_n;
        want = s3;
      }
    }
    if (!want) {
      ++want_n;
      want = s4;
    }
    ii_trace = std::tmpfile();
    const char got = qr.select(r);
    const std::string trace = ii_testing::read_all(ii_trace);
    std::fclose(ii_trace);
    ii_trace = nullptr;
    EXPECT_EQ(got, want ? 'T' : 'F');
    EXPECT_EQ(slct_comparisons(trace), want_n) << trace;
  }
}

// How one statement compares its field: a token field against a token's
// text (or its first letters) by its number and against any other text
// by -1; the blank comparand; a field comparand; the rest of the longer
// alpha operand under EQ and NE.
TEST_F(PbSlctRun, EachComparandComparesAsItsKind) {
  // A record of the token field's value, PS CODE and PS SHORT.
  auto record = [](u16 token, const char *code, const char *shrt) {
    std::string r = sel_rec{code, "", shrt}.bytes();
    r[pf::kToken] = static_cast<char>(token & 0xFF);
    r[pf::kToken + 1] = static_cast<char>(token >> 8);
    return r;
  };
  const struct {
    const char *name;
    S slct;
    std::vector<std::pair<std::string, char>> rows;
  } cases[] = {
      {"PB C TOKEN", {1, 8, "PS TOKEN", 1, "GREEN"}, {{record(2, "", ""), 'T'}, {record(1, "", ""), 'F'}}},
      {"PB C TOKEN NE", {1, 8, "PS TOKEN", 6, "BLUE"}, {{record(3, "", ""), 'F'}, {record(2, "", ""), 'T'}}},
      {"PB C TOKEN LETTERS", {1, 8, "PS TOKEN", 1, "GR"}, {{record(2, "", ""), 'T'}, {record(1, "", ""), 'F'}}},
      {"PB C TOKEN LONGER",
       {1, 8, "PS TOKEN", 1, "GREENER"},
       {{record(2, "", ""), 'F'}, {record(0xFFFF, "", ""), 'F'}}},
      {"PB C NO TOKEN",
       {1, 8, "PS TOKEN", 1, "PURPLE"},
       {{record(0, "", ""), 'F'}, {record(0xFFFF, "", ""), 'F'}, {record(1, "", ""), 'F'}}},
      {"PB C BLANK", {1, 8, "PS CODE", 1, "\" \""}, {{record(0, "", ""), 'T'}, {record(0, "A", ""), 'F'}}},
      {"PB C FIELD",
       {1, 8, "PS CODE", 1, "PS SHORT", "FST"},
       {{record(0, "AB", "AB"), 'T'},
        {record(0, "ABC", "ABC"), 'T'},
        {record(0, "ABCD", "ABC"), 'F'},
        {record(0, "AB", "ABC"), 'F'}}},
      {"PB C FIELD NE",
       {1, 8, "PS CODE", 6, "PS SHORT", "FST"},
       {{record(0, "ABCD", "ABC"), 'T'}, {record(0, "ABC", "ABC"), 'F'}}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    pb_testing::query qr(slct_spec(c.name, "1", "", {c.slct}));
    ASSERT_TRUE(qr.compile());
    for (const auto &[r, want] : c.rows) {
      SCOPED_TRACE(r);
      EXPECT_EQ(qr.select(r), want);
    }
  }
}

// The text tests a selection compiles to, which the interpreter runs in
// place straight through: with a handler put in the slot of any of their
// instructions that handler runs for each of them, under the trace every
// one is traced and with the debugger on it looks at every one; run in
// place, through the handlers and one at a time, each record has the same
// outcome.
std::vector<u16> g_ran;
u32 g_watched = 0;
ii_fn g_listed[kIiSlots];
void record_run(ii_call *c, ii_regs *r) {
  g_ran.push_back(ii_opcode(r->pc));
  g_listed[ii_opcode(r->pc)](c, r);
}

TEST_F(PbSlctRun, TextTestsRunInPlaceGiveWayToHandlersTheTraceAndTheDebugger) {
  pb_testing::query qr(
      slct_spec("PB R IN PLACE", "1 AND 2", "", {{1, 8, "PS CODE", 6, "A"}, {2, 8, "PS NAME", 6, "B"}}));
  ASSERT_TRUE(qr.compile());
  std::memcpy(g_listed, ii_inst_fns, sizeof g_listed);
  const auto restore = [] { std::memcpy(ii_inst_fns, g_listed, sizeof g_listed); };
  const struct {
    sel_rec r;
    char want;
  } rows[] = {{{"X", "Y"}, 'T'}, {{"A", "Y"}, 'F'}, {{"X", "B"}, 'F'}, {{"AB", "BC"}, 'T'}, {{"A  B", "Y"}, 'T'}};
  for (const auto &row : rows) {
    SCOPED_TRACE(row.r.bytes());
    // The first run relocates; the second runs in place.
    for (int run = 0; run < 2; ++run) EXPECT_EQ(qr.select(row.r.bytes()), row.want);
    // Every instruction through its slot's handler: the opcodes run.
    g_ran.clear();
    for (u16 op = 0; op < kIiSlots; ++op) ii_inst_fns[op] = record_run;
    EXPECT_EQ(qr.select(row.r.bytes()), row.want);
    restore();
    const std::vector<u16> ran = g_ran;
    ASSERT_GE(ran.size(), 5u);
    // A handler in one slot runs for each of its instructions.
    for (const u16 op : std::set<u16>(ran.begin(), ran.end())) {
      g_ran.clear();
      ii_inst_fns[op] = record_run;
      EXPECT_EQ(qr.select(row.r.bytes()), row.want);
      restore();
      EXPECT_EQ(g_ran.size(), static_cast<size_t>(std::count(ran.begin(), ran.end(), op))) << inst_nam[op];
    }
    // The trace takes in every instruction.
    ii_trace = std::tmpfile();
    EXPECT_EQ(qr.select(row.r.bytes()), row.want);
    const std::string trace = ii_testing::read_all(ii_trace);
    std::fclose(ii_trace);
    ii_trace = nullptr;
    std::string want_trace;
    for (const u16 op : ran) want_trace += std::string(inst_nam[op]) + " ";
    // The name after the address and the mask of each instruction's line.
    std::string got_trace, line;
    for (std::istringstream in(trace); std::getline(in, line);)
      if (line.size() > 16 && line[0] != '(') got_trace += line.substr(16, line.find(' ', 16) - 16) + " ";
    EXPECT_EQ(got_trace, want_trace);
    // The debugger looks at every instruction.
    g_watched = 0;
    dbg_chk_watches_point = [](PCB *) {
      ++g_watched;
      return false;
    };
    dbg_ctl_word = kDbgStepAll;
    EXPECT_EQ(qr.select(row.r.bytes()), row.want);
    dbg_ctl_word = 0;
    dbg_chk_watches_point = nullptr;
    EXPECT_EQ(g_watched, ran.size());
  }
}

// The selection run as the scan runs it: by the entry its first run
// relocated, its tests kept (check: compared with its code first).
struct ref_run {
  FQRY *q;
  u32 ref;
  ii_tests *kept;
  bool check;
  ii_call c;
};
char select_kept(pb_testing::query &qr, const std::string &rec, u32 ref, ii_tests *kept, bool check) {
  std::memcpy(qr.record(), rec.data(), std::min<std::size_t>(rec.size(), pb_testing::kPcfsLen));
  ref_run r{qr.q, ref, kept, check, {}};
  const auto run = [](ref_run *x) { II_EXEC_REF(&x->q->slct, 7, &x->c, x->ref, x->kept, x->check); };
  if (MARK(kMarkNested, +run, &r, clean_stub) != kEndNormal) return '!';
  const u32 level = (r.c.tf >> 8) & 3;
  return level == 1 ? 'T' : level == 2 ? 'F' : '?';
}
u32 relocated_entry(pb_testing::query &qr) {
  ref_run r{qr.q, 0, nullptr, true, {}};
  const auto run = [](ref_run *x) {
    const inst_addr e{static_cast<u16>(x->q->slct_entry), static_cast<u16>(x->q->slct_entry >> 16)};
    (void)II_EXEC_MISC(&x->q->slct, 7, &x->c, e);
  };
  return MARK(kMarkNested, +run, &r, clean_stub) == kEndNormal ? r.c.entry : 0;
}

// The kept tests give each record the outcome of the tests one at a time,
// and give way where they no longer stand for the code: to a handler put
// in a slot of theirs, to the trace and the debugger, and, where their code
// changed in place, to the new code when compared with it or when the
// memory files moved.
TEST_F(PbSlctRun, KeptTestsGiveWayToHandlersTheTraceTheDebuggerAndNewCode) {
  pb_testing::query qr(slct_spec("PB R KEPT", "1 AND 2", "", {{1, 8, "PS CODE", 6, "A"}, {2, 8, "PS NAME", 6, "B"}}));
  ASSERT_TRUE(qr.compile());
  // Each record passes test 1, so that the first run relocates both.
  ASSERT_EQ(qr.select(sel_rec{"X", "Y"}.bytes()), 'T');
  const u32 ref = relocated_entry(qr);
  ASSERT_NE(ref, 0u);
  ii_tests *kept = ii_tests_new(qr.pool);
  const struct {
    sel_rec r;
    char want;
  } rows[] = {{{"X", "Y"}, 'T'}, {{"A", "Y"}, 'F'}, {{"X", "B"}, 'F'}, {{"AB", "BC"}, 'T'}, {{"A  B", "Y"}, 'T'}};
  std::memcpy(g_listed, ii_inst_fns, sizeof g_listed);
  for (const auto &row : rows) {
    SCOPED_TRACE(row.r.bytes());
    for (const bool check : {true, false}) EXPECT_EQ(select_kept(qr, row.r.bytes(), ref, kept, check), row.want);
    g_ran.clear();
    for (u16 op = 0; op < kIiSlots; ++op) ii_inst_fns[op] = record_run;
    EXPECT_EQ(select_kept(qr, row.r.bytes(), ref, kept, false), row.want);
    std::memcpy(ii_inst_fns, g_listed, sizeof g_listed);
    EXPECT_GE(g_ran.size(), 5u);
    ii_trace = std::tmpfile();
    EXPECT_EQ(select_kept(qr, row.r.bytes(), ref, kept, false), row.want);
    EXPECT_NE(ii_testing::read_all(ii_trace).find("IF_STR_EQ"), std::string::npos);
    std::fclose(ii_trace);
    ii_trace = nullptr;
    g_watched = 0;
    dbg_chk_watches_point = [](PCB *) {
      ++g_watched;
      return false;
    };
    dbg_ctl_word = kDbgStepAll;
    EXPECT_EQ(select_kept(qr, row.r.bytes(), ref, kept, false), row.want);
    dbg_ctl_word = 0;
    dbg_chk_watches_point = nullptr;
    EXPECT_GE(g_watched, 5u);
  }
  // The first test's operator made EQ in place: X is no longer selected.
  u8 *pc = static_cast<u8 *>(from_off_nn(ref));
  while (ii_opcode(pc) != static_cast<u16>(op::IF_STR_EQ)) pc += 8;
  ASSERT_EQ(pc[10], 6);
  const std::string x = sel_rec{"X", "Y"}.bytes();
  ASSERT_EQ(select_kept(qr, x, ref, kept, true), 'T');
  pc[10] = 1;
  EXPECT_EQ(select_kept(qr, x, ref, kept, true), 'F');
  pc[10] = 6;
  ASSERT_EQ(select_kept(qr, x, ref, kept, true), 'T');
  pc[10] = 1;
  ++mm_rec_moves;
  EXPECT_EQ(select_kept(qr, x, ref, kept, false), 'F');
  pc[10] = 6;
}

// A selection of more tests than run between two yields, its code over
// several pages: run in place it yields after as many instructions as
// traced, one at a time.
u32 g_polls = 0;

TEST_F(PbSlctRun, TextTestsRunInPlaceYieldWhereOneAtATimeDoes) {
  std::vector<S> slcts;
  for (u32 i = 1; i <= 220; ++i) slcts.push_back({i, 8, "PS CODE", 6, "Z"});
  pb_testing::query qr(slct_spec("PB R YIELDS", "", "", slcts));
  ASSERT_TRUE(qr.compile());
  const std::string rec = sel_rec{"X"}.bytes();
  ASSERT_EQ(qr.select(rec), 'T');
  tm_poll_point = [](tm_key_msg *) {
    ++g_polls;
    return 0;
  };
  u32 polls[2] = {};
  for (const bool traced : {false, true}) {
    if (traced) ii_trace = std::tmpfile();
    g_polls = 0;
    EXPECT_EQ(qr.select(rec), 'T');
    polls[traced] = g_polls;
    if (traced) {
      std::fclose(ii_trace);
      ii_trace = nullptr;
    }
  }
  tm_poll_point = nullptr;
  // About 1,100 instructions: the yield before the first, and one after
  // 1,000.
  EXPECT_EQ(polls[0], 2u);
  EXPECT_EQ(polls[1], 2u);
}

// The selection's compile leaves the process compiler's current compile
// as it found it, whether it ends normally or is cut short: the build
// block it compiled through goes with the query.
TEST_F(PbSlctRun, TheCurrentCompileIsRestored) {
  const struct {
    const char *name;
    S slct;
  } cases[] = {
      {"PB P DONE", {1, 8, "PS CODE", 1, "A"}},
      {"PB P CUT", {1, 8, "PS NO SUCH", 1, "A"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    pb_testing::query qr(slct_spec(c.name, "1", "", {c.slct}));
    ASSERT_NE(qr.q, nullptr);
    pc_blk *before = pc_current;
    ut_dbg[0] = 0;
    MARK(
        kMarkNested, +[](pb_testing::query *p) { p->compile(); }, &qr, clean_stub);
    EXPECT_EQ(pc_current, before);
  }
}

}  // namespace pb_slct_ep_test
}  // namespace
