// Tests of the statement compile loop, the condition branches and the
// debugger tables, on decoded pages of compiled fixtures.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>

#include "compile/testing/sc_testing.h"
#include "core/com.h"
#include "core/testing/test_paths.h"
#include "dict/testing/dd_testing.h"
#include "process/pc.h"

namespace {

// The kits of this program forget all they keep of an earlier start: each
// test starts afresh, run whole as well as one a process.
[[maybe_unused]] const bool g_fresh_starts = (dd_testing::fresh_starts = true);

using namespace sc_testing;
using velt::get_u16le;

// Sets up the application and process layer for each test. A test either goes through compiled(),
// which leaves its harness and decoded instructions in the members for later checks, or builds its
// own harness when it needs another owner or copy mode.
class Loop : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure inside a helper only returns from the helper, so this wrapper is what stops
    // SetUp before pc_init runs on a half-built application.
    ASSERT_NO_FATAL_FAILURE(fixture_app());
    pc_init();
  }
  // Compiles the statements as TPROC's; the decoded pages, which must
  // decode without a fault.
  std::string compiled(const std::vector<stmt> &s, bool want_ok = true) {
    write_stmts(s);
    // The harness is a member and not a local, so the TOC, trap records, entries and errors of
    // this compile can still be read after the text is returned. The next call replaces it.
    h = std::make_unique<harness>();
    EXPECT_EQ(h->compile(), want_ok) << h->errors();
    std::string err;
    // Decoding stops at sc->cur, the address where the next instruction would go, so it covers
    // just what this compile emitted.
    code = decode(h->m, h->sc->cur, &err);
    EXPECT_EQ(err, "");
    return render(code);
  }
  std::unique_ptr<harness> h;
  std::vector<inst> code;
};

std::vector<stmt> trap_stmts(std::initializer_list<const char *> cols) {
  std::vector<stmt> out;
  for (const char *c : cols) out.emplace_back(kVTrap, c);
  return out;
}

// Masks hold two bits a column, the first column highest: T is 01, F is 10, blank is 11, so "T
// " gives 0x1FF and "TT   " gives 0x17F. In the first case the blank statement equals the starting
// columns and needs no branch, T opens a TFC at 1:4, and the return to blank closes it onto 1:20.
// In the second case the TFU at 1:16 takes states that ran the T part past the F part.
TEST_F(Loop, TrapExamplesCompileIntoTheirBranches) {
  struct {
    std::vector<stmt> stmts;
    const char *pages;
  } cases[] = {
      {trap_stmts({"     ", "T    ", "     "}),
       "1:0 TRAP\n1:4 TFC target=1:20 mask=0x1FF\n1:16 TRAP\n1:20 TRAP\n1:24 END\n"},
      {trap_stmts({"T    ", "F    "}),
       "1:0 TFC target=1:28 mask=0x1FF\n1:12 TRAP\n1:16 TFU target=1:44 mask=0x1FF\n"
       "1:28 TFC target=1:44 mask=0x2FF\n1:40 TRAP\n1:44 END\n"},
      {trap_stmts({"T    ", "TT   ", "T    "}),
       "1:0 TFC target=1:48 mask=0x1FF\n1:12 TRAP\n1:16 TFC target=1:32 mask=0x17F\n1:28 TRAP\n"
       "1:32 TFC target=1:48 mask=0x1FF\n1:44 TRAP\n1:48 END\n"},
  };
  // Each case in a fresh module: the owners differ, the file is shared.
  int n = 0;
  for (auto &c : cases) {
    const std::string owner = "CASE" + std::to_string(++n);
    // The owner is part of the group key and selects the statements to compile, so it must be set
    // before the statements are written.
    for (stmt &s : c.stmts) s.owner(2, owner.c_str());
    write_stmts(c.stmts);
    harness one(2, owner.c_str());
    ASSERT_TRUE(one.compile(2, owner.c_str()));
    std::string err;
    EXPECT_EQ(render(decode(one.m, one.sc->cur, &err)), c.pages) << owner;
    EXPECT_EQ(err, "");
  }
}

TEST_F(Loop, ScdumpPrintsTheSamePages) {
  // Standard error is folded into the pipe so that a failing run shows its messages in the
  // assertion text.
  std::FILE *p = popen((std::string(VELT_SCDUMP) + " --fixture trap-blank-t-blank 2>&1").c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[256];
  while (std::fgets(buf, sizeof buf, p) != nullptr) out += buf;
  EXPECT_EQ(pclose(p), 0) << out;
  // Only the instruction listing before the first TOC line is compared here. If there is no such
  // line, find gives npos and the whole output is compared, which then fails visibly.
  EXPECT_EQ(out.substr(0, out.find("TOC")),
            "1:0 TRAP\n1:4 TFC target=1:20 mask=0x1FF\n1:16 TRAP\n1:20 TRAP\n1:24 END\n");
  // The trap record is written after the branch step, so the second statement is recorded at its
  // TRAP, 1:16, and not at the TFC in front of it, 1:4.
  EXPECT_NE(out.find("TRAP 1:16 seq=200 ep=1 grp=0\n"), std::string::npos) << out;
}

TEST_F(Loop, ScdumpCompilesAProcessOfAnExistingRoot) {
  // The child process compiles what this process has just written, so the statements must be on
  // file before the command starts.
  write_stmts(trap_stmts({"T    ", "F    "}));
  // The path is taken with its stored length, not as a terminated string.
  const std::string root(com->inst_paths[1].str.get(), com->inst_paths[1].len);
  const std::string cmd = std::string(VELT_SCDUMP) + " " + root + " TST 00 2 TPROC 2>&1";
  std::FILE *p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[256];
  while (std::fgets(buf, sizeof buf, p) != nullptr) out += buf;
  EXPECT_EQ(pclose(p), 0) << out;
  EXPECT_EQ(out,
            "1:0 TFC target=1:28 mask=0x1FF\n1:12 TRAP\n1:16 TFU target=1:44 mask=0x1FF\n"
            "1:28 TFC target=1:44 mask=0x2FF\n1:40 TRAP\n1:44 END\n"
            "TOC ep=1 grp=0 owner=0 first=0 last=1\nTRAP 1:12 seq=100 ep=1 grp=0\nTRAP 1:40 seq=200 ep=1 grp=0\n"
            "RESULT compiled\n");
}

// ---- The model check: every state walks the branches to END ----

// The interpreter's view of TFC, TFU, BNB, TRAP and END.
struct walker {
  // Points into the vector given to the constructor, so that vector must outlive the walker and
  // must not be changed meanwhile.
  std::map<u32, const inst *> at;
  explicit walker(const std::vector<inst> &code) {
    for (const inst &i : code) at[key(i.at)] = &i;
  }
  // Page in the high half and offset in the low half, so keys sort in address order: 1:20 becomes
  // 0x00010014.
  static u32 key(inst_addr a) { return static_cast<u32>(a.page) << 16 | a.off; }
  // An instruction's address word has the halves the other way round from key(), page low and
  // offset high: 0x00140001 is 1:20. The two forms must not be mixed.
  static inst_addr addr(u32 w) { return {static_cast<u16>(w & 0xFFFF), static_cast<u16>(w >> 16)}; }
  // The TRAP addresses run in the state, in order; false when END is not
  // reached.
  bool run(inst_addr from, u32 state, std::vector<u32> *ran) const {
    inst_addr pc = from;
    // The bound turns a cycle of branches into a failed walk instead of a hanging test.
    for (u32 steps = 0; steps < 100000; ++steps) {
      auto it = at.find(key(pc));
      // A branch to an address where no instruction starts also counts as not reaching END.
      if (it == at.end()) return false;
      const inst &i = *it->second;
      // Instructions start on four-byte boundaries, so the size is rounded up: 10 would advance by
      // 12, while 12 stays 12.
      const u32 next_off = static_cast<u32>(pc.off) + ((i.size + 3u) & ~3u);
      const inst_addr next{pc.page, static_cast<u16>(next_off)};
      if (i.name == "END") return true;
      if (i.name == "TRAP") ran->push_back(key(pc));
      if (i.name == "TFC") {
        const u32 mask = i.get("mask");
        // The condition holds when the state sets no bit outside the mask. With mask 0x1FF a first
        // level of 01 falls through, while 10 or 11 sets the top bit and takes the branch. A blank
        // column, 11, accepts every level.
        pc = (state | mask) == mask ? next : addr(i.get("target"));
      } else if (i.name == "TFU" || i.name == "BNB") {
        // The operand of BNB is a bare page number; read as an address word, its high half is
        // zero, which gives offset 0 of that page.
        pc = addr(i.get(i.name == "BNB" ? "next" : "target"));
      } else {
        pc = next;
      }
    }
    return false;
  }
};

// Works out the mask independently of the compiler, so the model does not inherit an error from
// it. Each column shifts the earlier ones up two bits: "TF   " gives 01 10 11 11 11, which is
// 0x1BF. Anything other than T, 1, F or 0 sets no requirement.
u32 mask_of(const u8 *cols) {
  u32 m = 0;
  for (int i = 0; i < 5; ++i) {
    const char c = static_cast<char>(cols[i]);
    m = m * 4 + (c == 'T' || c == '1' ? 1 : c == 'F' || c == '0' ? 2 : 3);
  }
  return m;
}

// Compiles the statements and checks, in each of the 243 states, that
// exactly the TRAP statements whose condition the state satisfies run, in
// order, and that END is reached.
void check_model(const std::vector<stmt> &stmts, const char *owner) {
  write_stmts(stmts);
  harness h(2, owner);
  ASSERT_TRUE(h.compile(2, owner)) << h.errors();
  std::string err;
  const std::vector<inst> code = decode(h.m, h.sc->cur, &err);
  ASSERT_EQ(err, "");
  // The TRAP instruction of each TRAP statement, from its trap record.
  std::vector<std::pair<u32, u32>> trap_of;  // address key, condition mask
  // Collects the masks in statement order with the address still zero. Comments and statements
  // with C in the first column are left out because they emit no TRAP.
  for (const stmt &s : stmts) {
    if (get_u16le(s.rec + dstmt::kVerb) == kVTrap && s.rec[dstmt::kTf] != 'C')
      trap_of.push_back({0, mask_of(s.rec + dstmt::kTf)});
  }
  const std::string tr = traps(h.m);
  size_t pos = 0, k = 0;
  // Every statement here has one trap record, comments and C lines included, so one line is
  // consumed per statement before the filter. Skipping the line together with the statement would
  // shift all later addresses. The filter must match the one above, or k would run out of step.
  for (const stmt &s : stmts) {
    const size_t eol = tr.find('\n', pos);
    const std::string line = tr.substr(pos, eol - pos);
    pos = eol + 1;
    if (get_u16le(s.rec + dstmt::kVerb) != kVTrap || s.rec[dstmt::kTf] == 'C') continue;
    unsigned pg = 0, off = 0;
    ASSERT_EQ(std::sscanf(line.c_str(), "TRAP %u:%u", &pg, &off), 2) << line;
    trap_of[k++].first = pg << 16 | off;
  }
  walker w(code);
  // A statement that starts where a page is full has the address of the
  // page's BNB.
  for (auto &t : trap_of) {
    auto it = w.at.find(t.first);
    // The record took its address before the TRAP was allocated, and the TRAP itself landed at
    // offset 0 of the next page. The walker reports that real address, so the expected one is
    // moved there too.
    if (it != w.at.end() && it->second->name == "BNB") t.first = it->second->get("next") << 16;
  }
  const inst_addr entry = h.sc->ep[1];
  // Five levels with three values each make 3^5 = 243 states.
  for (u32 s = 0; s < 243; ++s) {
    u32 state = 0;
    // The base-3 digits of s, lowest first, become the levels from the first down, with 0, 1 and 2
    // giving 01, 10 and 11. For s = 5 the digits 2, 1, 0, 0, 0 give 11 10 01 01 01, or 0x395.
    for (u32 lvl = 0, v = s; lvl < 5; ++lvl, v /= 3) state = state * 4 + (v % 3 == 0 ? 1 : v % 3 == 1 ? 2 : 3);
    std::vector<u32> ran;
    ASSERT_TRUE(w.run(entry, state, &ran)) << "state " << state << " does not reach END";
    std::vector<u32> want;
    for (const auto &[a, m] : trap_of)
      if ((state | m) == m) want.push_back(a);
    // The vectors are compared whole, so a TRAP run twice, out of order or in a state its
    // condition excludes fails as surely as one left out.
    ASSERT_EQ(ran, want) << owner << " state 0x" << std::hex << state;
  }
}

TEST_F(Loop, EveryStateRunsExactlyTheTrapsItsConditionAllows) {
  // A fixed seed makes each run generate the same statements, so a failing round can be repeated.
  std::mt19937 rng(4711);
  const char cols[] = {'T', 'F', '1', '0', ' ', '?'};
  for (int round = 0; round < 6; ++round) {
    const std::string owner = "MODEL" + std::to_string(round);
    std::vector<stmt> s;
    // Enough statements for several pages.
    for (int i = 0; i < 400; ++i) {
      // About one statement in ten gets C in its first column and one in ten becomes a comment,
      // which mixes both special cases into ordinary branches.
      const u32 kind = rng() % 10;
      char c[6] = {};
      for (int j = 0; j < 5; ++j) c[j] = cols[rng() % 6];
      if (kind == 0) c[0] = 'C';
      s.emplace_back(kind == 1 ? kVComment : kVTrap, c);
      s.back().owner(2, owner.c_str());
    }
    ASSERT_NO_FATAL_FAILURE(check_model(s, owner.c_str()));
  }
  // After a comment a statement without requirement runs in every state.
  std::vector<stmt> s = trap_stmts({"T    "});
  s.emplace_back(kVComment, "     ");
  // These columns equal the marker that a comment leaves in prev_tf. A plain comparison would take
  // them as unchanged and emit no branch, leaving the TRAP under the earlier T condition; the
  // separate check for the marker forces the branch step.
  s.emplace_back(kVTrap, "?????");
  for (stmt &x : s) x.owner(2, "AFTERCOMMENT");
  ASSERT_NO_FATAL_FAILURE(check_model(s, "AFTERCOMMENT"));
}

// ---- Groups, headers, dummy verbs, entries ----

TEST_F(Loop, AGroupOfStatementsNotCompiledHasTrapsAtZeroAndOnlyEnd) {
  std::vector<stmt> s = trap_stmts({"CT   ", "C    ", "CF   "});
  // The C test comes before the verb range check, so a verb outside the table raises no error on
  // such a line.
  s[1] = stmt(105, "C    ");       // the editor's verb of such a line
  s.emplace_back(65535, "C    ");  // the transfer's
  EXPECT_EQ(compiled(s), "1:0 END\n");
  EXPECT_EQ(traps(h->m),
            "TRAP 0:0 seq=100 ep=1 grp=0\nTRAP 0:0 seq=200 ep=1 grp=0\nTRAP 0:0 seq=300 ep=1 grp=0\n"
            "TRAP 0:0 seq=400 ep=1 grp=0\n");
  EXPECT_EQ(h->errors(), "");
}

// same_group compares the bytes before 31, then 32 to 37 and 40 to 44. Each case changes the
// second statement in one of the gaps, and both statements must still share one TOC record and one
// END.
TEST_F(Loop, KeyFieldsOutsideTheGroupDoNotSplitIt) {
  struct {
    const char *what;
    void (*change)(stmt &);
  } cases[] = {
      {"31", [](stmt &s) { s.keys(7, "  ", "   "); }},
      {"38", [](stmt &s) { s.keys(0, "AB", "   "); }},
      {"45", [](stmt &s) { s.keys(0, "  ", "XYZ"); }},
  };
  for (auto &c : cases) {
    const std::string owner = std::string("KEYS") + c.what;
    std::vector<stmt> s = trap_stmts({"     ", "     "});
    for (stmt &x : s) x.owner(2, owner.c_str());
    c.change(s[1]);
    write_stmts(s);
    harness one(2, owner.c_str());
    ASSERT_TRUE(one.compile(2, owner.c_str()));
    std::string err;
    EXPECT_EQ(render(decode(one.m, one.sc->cur, &err)), "1:0 TRAP\n1:4 TRAP\n1:8 END\n") << c.what;
    EXPECT_EQ(toc(one.m), "TOC ep=1 grp=0 owner=0 first=0 last=1\n") << c.what;
  }
}

TEST_F(Loop, HeadersAndDummyVerbsCompileNothingButDummiesGetTraps) {
  std::vector<stmt> s;
  s.push_back(header_of(stmt(kVTrap)));
  for (u16 v : {17, 19, 47, 61, 68, 79, 85}) s.emplace_back(v, "     ");
  // Only the first record of a group is treated as a header. This one has the same key as its
  // neighbours, so it goes through the verb table like any statement and gets a trap record.
  s.push_back(stmt(kVHeader).seq(950));  // verb 86 inside a group: a dummy
  s.emplace_back(kVTrap, "     ");
  stmt second = stmt(kVTrap).ep(2);
  s.push_back(header_of(second));
  s.push_back(second);
  EXPECT_EQ(compiled(s), "1:0 TRAP\n1:4 END\n1:8 TRAP\n1:12 END\n");
  // Eight dummies and a TRAP in event point 1 (the header of the first
  // group is not a statement), one TRAP in event point 2.
  const std::string t = traps(h->m);
  EXPECT_EQ(std::count(t.begin(), t.end(), '\n'), 10) << t;
  EXPECT_NE(t.find("TRAP 1:0 seq=200 ep=1 grp=0\n"), std::string::npos) << t;
  // A dummy emits no code and so does not move the current address: its record and that of the
  // following TRAP both name 1:0.
  EXPECT_NE(t.find("TRAP 1:0 seq=950 ep=1 grp=0\nTRAP 1:0 seq=1000 ep=1 grp=0\n"), std::string::npos) << t;
  EXPECT_EQ(toc(h->m), "TOC ep=1 grp=0 owner=0 first=0 last=8\nTOC ep=2 grp=1 owner=0 first=9 last=9\n");
}

TEST_F(Loop, AConditionAfterACommentTakesItsOwnBranch) {
  std::vector<stmt> s = trap_stmts({"T    "});
  s.emplace_back(kVComment, "T    ");
  s.emplace_back(kVTrap, "T    ");
  // The comment itself gets no branch despite its T. The next T needs a second TFC although the
  // columns have not changed, and both branches are closed onto END at 1:32.
  EXPECT_EQ(compiled(s),
            "1:0 TFC target=1:32 mask=0x1FF\n1:12 TRAP\n1:16 TFC target=1:32 mask=0x1FF\n1:28 TRAP\n1:32 END\n");
}

TEST_F(Loop, EntriesNameEachGroupsFirstInstructionAndNoneElsewhere) {
  // Event point 3 takes 1:0 and 1:4 for its TRAPs and 1:8 for END, so event point 21 enters at
  // 1:12. Its entry is noted before the branch step and therefore names the TFC, not the TRAP
  // behind it.
  std::vector<stmt> s = {stmt(kVTrap).ep(3), stmt(kVTrap).ep(3), stmt(kVTrap, "T    ").ep(21)};
  compiled(s);
  for (u16 e = 0; e < kEventPoints; ++e) {
    const inst_addr a = h->sc->ep[e];
    if (e == 3)
      EXPECT_TRUE(a.page == 1 && a.off == 0);
    else if (e == 21)
      EXPECT_TRUE(a.page == 1 && a.off == 12) << a.off;
    else
      EXPECT_EQ(a.page, kNoPage) << e;
  }
}

// The shift is ten less two for each column before the first blank, and zero when there is none. A
// question mark is not a blank: "?0?  " has its first blank in the fourth column, giving 10 - 6 =
// 4.
TEST_F(Loop, TheResultShiftFollowsTheFirstBlankColumn) {
  struct {
    const char *cols;
    u32 mask;
    u8 shift;
  } cases[] = {{"     ", 0x3FF, 10}, {"T    ", 0x1FF, 8}, {"TF   ", 0x1BF, 6}, {"?0?  ", 0x3BF, 4},
               {"1111 ", 0x157, 2},  {"TTTTT", 0x155, 0}, {"T?T?F", 0x1DE, 0}};
  harness one;
  for (auto &c : cases) {
    EXPECT_EQ(sc_tf_no(one.sc, c.cols), c.mask) << c.cols;
    EXPECT_EQ(one.sc->shift, c.shift) << c.cols;
  }
  // Level by level, 01 11 joined with 10 10 gives 01 10: the first operand keeps the level it
  // restricts, and the second fills the level the first left open. A plain AND would give 00 for
  // the first level.
  EXPECT_EQ(sc_tf_combined(0x1FF, 0x2BF), 0x1BF);
}

// ---- Faults of the statement records ----

TEST_F(Loop, VerbsAndEventPointsOutsideTheTablesAreReportedAndSkipped) {
  std::vector<stmt> s = {stmt(kVTrap), stmt(105), stmt(kVTrap)};
  s.push_back(stmt(kVTrap).ep(120));
  s.push_back(stmt(kVTrap).ep(120));
  s.push_back(stmt(kVTrap).ep(200));
  s.push_back(stmt(kVTrap).ep(7));
  EXPECT_EQ(compiled(s, false), "1:0 TRAP\n1:4 TRAP\n1:8 END\n1:12 TRAP\n1:16 END\n");
  // The bad verb at 200 costs only its own statement. The two statements of event point 120 form
  // one group and give one error, at its first statement, 400. The group at 600 is skipped
  // likewise, and event point 7 still compiles.
  EXPECT_EQ(h->errors(true), "101990@200 101990@400 101990@600");
  EXPECT_EQ(toc(h->m), "TOC ep=1 grp=0 owner=0 first=0 last=1\nTOC ep=7 grp=1 owner=0 first=2 last=2\n");
}

TEST_F(Loop, VerbsNotBuiltYetReport101990AndFail) {
  // The first verb whose row is not built yet.
  u16 verb = 0;
  while (verb < kVerbs && cmpl_fns[verb] != cmpl_unbuilt) ++verb;
  // Once no row of the table points to cmpl_unbuilt there is nothing left to test, and indexing
  // with kVerbs would go past the table.
  if (verb == kVerbs) GTEST_SKIP() << "every verb is built";
  std::vector<stmt> s = {stmt(verb), stmt(kVTrap)};
  // The failing statement emits nothing but does not stop the loop, so the TRAP after it still
  // compiles, at 1:0.
  EXPECT_EQ(compiled(s, false), "1:0 TRAP\n1:4 END\n");
  EXPECT_EQ(h->errors(true), "101990@100");
}

TEST_F(Loop, AHeaderWithNothingAfterItEndsTheRangeQuietly) {
  std::vector<stmt> s = {stmt(kVTrap)};
  // This header differs in event point, so it ends the first group; the read after it finds no
  // record, and no second group is started.
  s.push_back(header_of(stmt(kVTrap).ep(9)));
  EXPECT_EQ(compiled(s), "1:0 TRAP\n1:4 END\n");
  stmt only = stmt(kVTrap).owner(2, "ONLYHEADER");
  // With a lone header the loop stops before any group begins: the compile succeeds without a TOC
  // record.
  write_stmts({header_of(only)});
  harness one(2, "ONLYHEADER");
  EXPECT_TRUE(one.compile(2, "ONLYHEADER"));
  EXPECT_EQ(toc(one.m), "");
}

// ---- TOC and trap records ----

TEST_F(Loop, TocRecordsCountTrapsAndGroups) {
  std::vector<stmt> s;
  for (int i = 0; i < 10; ++i) s.emplace_back(kVTrap);
  for (int i = 0; i < 3; ++i) s.push_back(stmt(kVTrap).ep(2));
  compiled(s);
  EXPECT_EQ(toc(h->m), "TOC ep=1 grp=0 owner=0 first=0 last=9\nTOC ep=2 grp=1 owner=0 first=10 last=12\n");
  EXPECT_EQ(h->m->toc_cnt, 2u);
  EXPECT_EQ(h->m->trap_cnt, 13u);
  // Golden bytes: the second TOC record and the first trap record of it.
  const u8 *t = MADDR(h->m->toc.get(), 2);
  // Numbers are little-endian: event point 2, group 1, owner 0, then first trap 10 and last trap
  // 12.
  EXPECT_EQ(pc_testing::hex(t, 12), "020100000a0000000c000000");
  // MADDR counts from one, so 11 is the record that the TOC calls 10. It holds page 1, offset 0x2C
  // and sequence 0x44C. Ten TRAPs of four bytes and an END come first, hence offset 44, and the
  // eleventh statement has sequence 1100.
  const u8 *r = MADDR(h->m->trap.get(), 11);
  EXPECT_EQ(pc_testing::hex(r, 12), "01002c004c04000002000100");
}

TEST_F(Loop, TheGroupNumberIsOneByteAndTheOwnerNumberIsTheCallers) {
  std::vector<stmt> s;
  // Each context value makes its own group, so 257 statements give group numbers 0 to 255 and then
  // 0 again. The trap numbers do not wrap, which tells the first group from the last.
  for (u32 i = 0; i < 257; ++i) s.push_back(stmt(kVTrap).ctx(i));
  write_stmts(s);
  harness one;
  one.sc->owner = 7;
  ASSERT_TRUE(one.compile());
  const std::string t = toc(one.m);
  EXPECT_EQ(t.substr(0, t.find('\n')), "TOC ep=1 grp=0 owner=7 first=0 last=0");
  EXPECT_NE(t.find("TOC ep=1 grp=0 owner=7 first=256 last=256\n"), std::string::npos);
  EXPECT_NE(t.find("TOC ep=1 grp=255 owner=7 first=255 last=255\n"), std::string::npos);
}

TEST_F(Loop, RangeChecksHaveNoTocAndOnlyTrapsOfStatementsNotCompiled) {
  // The C statement writes its record and returns before the event point is tested, which is why
  // it alone has one here.
  std::vector<stmt> s = {stmt(kVTrap).ep(82), stmt(kVTrap, "C    ").ep(82), stmt(kVTrap).ep(82)};
  EXPECT_EQ(compiled(s), "1:0 TRAP\n1:4 TRAP\n1:8 END\n");
  EXPECT_EQ(toc(h->m), "");
  EXPECT_EQ(traps(h->m), "TRAP 0:0 seq=200 ep=82 grp=0\n");
}

TEST_F(Loop, BranchOnConditionAndComparisonHeaderBytes) {
  harness one;
  // No compile runs in this test, so the INST subfile that instructions are allocated from has to
  // be created by hand.
  ASSERT_EQ(sc_inst_create(one.sc), 1);
  u8 *br = nullptr;
  ASSERT_TRUE(bld_br_cond(one.sc, &br));
  EXPECT_EQ(pc_testing::hex(br, 12), "260000000100000000000000");
  one.sc->shift = 6;
  // The bytes show 504 at offset 0, the current shift at 4, the fifth argument, 22 or 0x16, at 8,
  // and the second argument at 10.
  const u8 *cmp = sc_gen_if_comp(one.sc, 3, 504, 38, 22);
  EXPECT_EQ(pc_testing::hex(cmp, 12),
            "f801000006000000160003"
            "01");
  cmp = sc_gen_if_comp(one.sc, 1, 504, 52, 9);
  EXPECT_EQ(pc_testing::hex(cmp + 8, 4), "09000100");
}

}  // namespace

namespace {

TEST_F(Loop, CopyModeCompilesTheFirstGroupUnderTheInheritedColumns) {
  struct {
    const char *inherited;
    const char *own;
    // The statement's own columns go behind the inherited ones: "T" and "FT" become "TFT  ",
    // 0x19F. "TTTT" leaves one place, so of "FF" only the first F fits, giving "TTTTF", 0x156.
    u32 mask;
  } cases[] = {{"T    ", "FT   ", 0x19F}, {"TTTT ", "FF   ", 0x156}};
  int n = 0;
  for (auto &c : cases) {
    const std::string owner = "SUBR" + std::to_string(++n);
    std::vector<stmt> s = {stmt(kVTrap, c.own).owner(6, owner.c_str()).ep(1),
                           stmt(kVTrap).owner(6, owner.c_str()).ep(2)};
    write_stmts(s);
    harness one(2, owner.c_str());
    ASSERT_EQ(sc_inst_create(one.sc), 1);
    // Copy mode does not reset prev_tf as a normal compile does, so the columns in force before
    // the COPY must be set here.
    std::memcpy(one.sc->prev_tf, "     ", 5);
    std::memcpy(copy_tf, c.inherited, 5);
    // copy_ep replaces the event point in the record only after the trap record is written, so the
    // trap below still shows event point 1.
    copy_ep = 5;
    // An outer failure is kept.
    cmpl_err = 1;
    EXPECT_FALSE(one.compile(6, owner.c_str(), 1));
    EXPECT_EQ(cmpl_err, 1);
    // The branch stays pending for the code around the COPY: no END, the
    // second group not compiled, the entries untouched.
    std::string err;
    const std::vector<inst> code = decode(one.m, one.sc->cur, &err);
    ASSERT_EQ(code.size(), 2u) << render(code);
    EXPECT_EQ(code[0].name, "TFC");
    EXPECT_EQ(code[0].get("mask"), c.mask) << c.inherited << c.own;
    EXPECT_EQ(code[1].name, "TRAP");
    // The statement file stands on the next group's first statement.
    EXPECT_EQ(one.rec[dstmt::kEp], 2);
    EXPECT_EQ(one.sc->ep[1].page, 0);
    EXPECT_EQ(traps(one.m), "TRAP 1:12 seq=100 ep=1 grp=0\n");
    // Without an outer failure the same compile succeeds.
    cmpl_err = 0;
  }
  // The inherited columns are a global, so they are blanked again for whatever compiles next.
  std::memcpy(copy_tf, "     ", 5);
}

}  // namespace

namespace {

TEST_F(Loop, IncludedStatementsOfASubroutineHaveQGroups) {
  write_stmts({stmt(kVTrap).owner(6, "SUB1")});
  harness one(2, "MAIN");
  // The COPY being compiled: its RECURSE record and the CLIB record of
  // the included process.
  FDB fdb{};
  KDB kdb[kEmKeys]{};
  SDB sdb[kEmSegs]{};
  em_recurse_fdb(&fdb, kdb, sdb);
  u8 ok = 0;
  arb *rc = CREATE_EM_FI(fdb, &ok);
  ASSERT_TRUE(ok);
  one.m->sub[kEmRecurse] = rc;
  u8 *r = pc_testing::zalloc<u8>(40);
  std::memcpy(r, "TST", 3);
  ut_cpy_fill(r + 3, "SUB1", 30);
  rc->rec = r;
  rc->rec_len = 40;
  rc->options = 0;
  ASSERT_TRUE(fm_write(rc));
  u8 *lib = pc_testing::zalloc<u8>(48);
  // The first 33 bytes, a 3-character code and a 30-character name, are the same in both records
  // and tie the CLIB entry to the process being included.
  std::memcpy(lib, r, 33);
  velt::put_u32le(lib + 36, 3);
  arb *cl = one.m->sub[kEmClib].get();
  cl->rec = lib;
  cl->rec_len = 48;
  cl->options = 0;
  ASSERT_TRUE(fm_write(cl));
  // Differs on purpose from the 3 in the CLIB record: the TOC must show 3, so the owner number of
  // included statements comes from CLIB and not from the caller.
  one.sc->owner = 9;
  ASSERT_TRUE(one.compile(6, "SUB1"));
  EXPECT_EQ(toc(one.m), "TOC ep=Q grp=0 owner=3 first=0 last=0\n");
  EXPECT_EQ(traps(one.m), "TRAP 1:0 seq=100 ep=Q grp=0\n");
}

}  // namespace
