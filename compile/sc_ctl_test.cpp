// Tests of labels, jumps, loops, invocations, RUN, CALL and PASS, on
// decoded pages.
#include "compile/sc_ctl.h"

#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <utility>

#include "compile/testing/sc_suite.h"
#include "process/pc.h"

namespace {
namespace sc_ctl_test {

using namespace sc_testing;

// Compiles short hand-built statement lists and compares the decoded instructions and the error
// list with expected text. The builder functions lay a statement's operands at fixed byte offsets,
// compile() turns the list into pages, and the outcome stays in ok, code and h, so each check has
// to come before the next compile. An address such as 1:12 is page and offset. An error such as
// 101410@300 is the message number and the statement's sequence number, which runs in hundreds:
// the third statement is 300.
constexpr u16 kVGoto = 37, kVLabel = 42, kVGosubStmt = 36, kVOverflow = 54, kVTimeout = 77, kVBegLoop = 7,
              kVEndLoop = 31, kVInput = 40, kVRun = 65, kVCall = 13, kVPass = 55, kVMenu = 44;

class Ctl : public compiled {
 protected:
  std::string compile(std::vector<stmt> s, u8 proc_type = 2) { return pages(std::move(s), proc_type); }
};

// A non-blank tf guards the statement: "T    " puts a TFC in front of its code, with a target just
// behind that code.
stmt label(u16 verb, const char *name, const char *tf = "     ") {
  stmt s(verb, tf);
  s.text(0, name, 30);
  return s;
}

// The twelve bytes are three little-endian 4-byte values, 1, 10 and 1 by default. They go only
// into BEG LOOP; END LOOP carries just the name.
stmt loop(u16 verb, const char *name, std::vector<u8> vals = {1, 0, 0, 0, 10, 0, 0, 0, 1, 0, 0, 0}) {
  stmt s(verb);
  s.text(0, name, 4);
  if (verb == kVBegLoop) s.raw(4, vals);
  return s;
}

// The option bytes follow the 3-character application and the 30-character name, hence offset 33.
// The yes/no option is a character, so '1' decodes as yn=49 and a blank as yn=32.
stmt invoc(u16 verb, u8 kind, char yes_no, u8 fail, const char *name = "OTHER") {
  stmt s(verb);
  s.text(0, "TST", 3).text(3, name, 30).raw(33, {kind, static_cast<u8>(yes_no), fail});
  return s;
}

stmt pass(const char *ap, const char *name, u8 kind, char opt = '0') {
  stmt s(kVPass);
  s.ref(0, ap, name).raw(30, {kind, static_cast<u8>(opt)});
  return s;
}

// LABEL emits no code. GOTO takes 8 bytes and TRAP 4, so the guarded TRAP's TFC stands at 1:12 and
// the TRAP itself at 1:24. Both jumps must name 1:12, or they would get round the guard.
TEST_F(Ctl, JumpsLandOnTheLabelledStatementOrItsGuard) {
  // Forward to a guarded statement: its TFC; backward: the same place.
  EXPECT_EQ(
      compile({label(kVGoto, "L1"), stmt(kVTrap), label(kVLabel, "L1"), stmt(kVTrap, "T    "), label(kVGoto, "L1")}),
      "1:0 GOTO target=1:12\n1:8 TRAP\n1:12 TFC target=1:28 mask=0x1FF\n1:24 TRAP\n"
      "1:28 GOTO target=1:12\n1:36 END\n");
  EXPECT_TRUE(ok) << h->errors();
  // An unguarded target: its first instruction.
  EXPECT_EQ(compile({label(kVGoto, "L2"), label(kVLabel, "L2"), stmt(kVTrap)}),
            "1:0 GOTO target=1:8\n1:8 TRAP\n1:12 END\n");
}

TEST_F(Ctl, LabelErrors) {
  struct {
    std::vector<stmt> stmts;
    const char *errors;
    // A failed compile still leaves its instructions in code, so the unresolved jump can be looked
    // at. Null skips that check for the case that has no jump.
    const char *target;  // the first jump's target
  } cases[] = {
      {{label(kVLabel, "L1"), stmt(kVTrap), label(kVLabel, "L1"), stmt(kVTrap)}, "101410@300", nullptr},
      {{stmt(kVTrap), label(kVGoto, "NOWHERE")}, "100940@200", "undefined"},
      // The latest reference decides: a GOTO after a GOSUB.
      {{label(kVGosubStmt, "   NOWHERE"), label(kVGoto, "NOWHERE")}, "100940@100", "undefined"},
  };
  for (auto &c : cases) {
    compile(c.stmts);
    EXPECT_FALSE(ok);
    EXPECT_EQ(h->errors(true), c.errors);
    if (c.target != nullptr) {
      EXPECT_NE(render(code).find(std::string("target=") + c.target), std::string::npos);
    }
  }
}

TEST_F(Ctl, OverflowAndTimeout) {
  EXPECT_EQ(compile({label(kVOverflow, "")}), "1:0 OVERFLOW target=none\n1:8 END\n");
  stmt clr(kVTimeout);
  clr.raw(30, {0, 0, 2, 0});
  EXPECT_EQ(compile({clr}), "1:0 TIMEOUT_CLR\n1:4 END\n");
  EXPECT_TRUE(ok) << h->errors();
  // The time-out value's type, length and sign; the sign byte is 1 or 0.
  struct {
    const char *field;
    const char *errors;
    // An empty tail marks a refused value, for which no TIMEOUT may be emitted. B4S gives type 5,
    // length 4, sign 1; B1U gives type 5, length 1, sign 0.
    std::vector<u8> tail;  // bytes 8 to 11 of TIMEOUT
  } cases[] = {
      {"B4S", "", {5, 4, 1, 0}},
      {"B1U", "", {5, 1, 0, 0}},
      {"A10", "101770@100", {}},
      {"P5", "101770@100", {}},
  };
  for (auto &c : cases) {
    stmt t(kVTimeout);
    t.text(0, "L1", 30).ref(30, "TST", c.field);
    compile({t, label(kVLabel, "L1"), stmt(kVTrap)});
    EXPECT_EQ(h->errors(true), c.errors) << c.field;
    const inst *i = find("TIMEOUT");
    if (c.tail.empty()) {
      EXPECT_EQ(i, nullptr) << c.field;
      continue;
    }
    ASSERT_NE(i, nullptr) << c.field;
    const u8 *bytes = h->sc->page;  // one page: the instruction's bytes in it
    EXPECT_EQ(std::vector<u8>(bytes + i->at.off + 8, bytes + i->at.off + 12), c.tail) << c.field;
    // An address operand read as one number has the page in its low half and the offset in its
    // high half: 1:24 would be 24 << 16 | 1.
    EXPECT_EQ(i->get("target"), static_cast<u32>(find("TRAP")->at.off) << 16 | 1) << c.field;
  }
}

// The first and third values are both 1 and share constant 65018, while 10 is 65036. Register 1
// holds the loop variable and registers 2 to 4 the values. END_LOOP_PD stands at 1:96 and takes 8
// bytes, so the exit is 1:104, where END happens to stand.
TEST_F(Ctl, LoopsExitBehindTheirEnd) {
  EXPECT_EQ(compile({loop(kVBegLoop, "A"), stmt(kVTrap), loop(kVEndLoop, "A")}),
            "1:0 IRA_1 ira=1\n1:8 SET_ADDR_LEN reg=1 len=9\n1:16 CNST_2 cnst=65018\n1:24 SET_ADDR_LEN reg=2 len=9\n"
            "1:32 CNST_3 cnst=65036\n1:40 SET_ADDR_LEN reg=3 len=9\n1:48 CNST_4 cnst=65018\n"
            "1:56 SET_ADDR_LEN reg=4 len=9\n1:64 BEG_LOOP_PD exit=1:104 ira=2\n1:76 TRAP\n1:80 IRA_1 ira=1\n"
            "1:88 SET_ADDR_LEN reg=1 len=9\n1:96 END_LOOP_PD ira=2\n1:104 END\n");
  EXPECT_TRUE(ok) << h->errors();
  // Two BEG LOOPs of one name both exit behind the one END LOOP.
  compile({loop(kVBegLoop, "A"), loop(kVBegLoop, "A"), loop(kVEndLoop, "A")});
  EXPECT_TRUE(ok) << h->errors();
  u32 exits = 0;
  for (const inst &i : code)
    if (i.name == "BEG_LOOP_PD") {
      EXPECT_EQ(i.get("exit"), static_cast<u32>(code.back().at.off) << 16 | 1);
      ++exits;
    }
  // Without this count the test would pass even if no BEG_LOOP_PD had been emitted.
  EXPECT_EQ(exits, 2u);
  // A binary loop variable; a value of another type converted.
  EXPECT_EQ(compile({loop(kVBegLoop, "AI", {1, 0, 0, 0, 'B', ' ', 1, 0, 2, 0, 0, 0}), loop(kVEndLoop, "AI")}),
            "1:0 IRA_1 ira=1\n1:8 CNST_2 cnst=65112\n1:16 IRA_3 ira=3\n1:24 LOOP_CNV reg=3 vtype=5 type=12 len=9\n"
            "1:32 CNST_4 cnst=65132\n1:40 BEG_LOOP_BIN exit=1:68 ira=2\n1:52 IRA_1 ira=1\n1:60 END_LOOP_BIN ira=2\n"
            "1:68 END\n");
  EXPECT_TRUE(ok) << h->errors();
}

// A name that starts with a digit is refused under a different message number for BEG LOOP and for
// END LOOP.
TEST_F(Ctl, LoopErrors) {
  struct {
    std::vector<stmt> stmts;
    const char *errors;
  } cases[] = {
      {{loop(kVEndLoop, "A")}, "102910@100"},
      {{loop(kVBegLoop, "1A")}, "101010@100"},
      {{loop(kVEndLoop, "1A")}, "101280@100"},
      // Reported once at the end of its event point; the next event point's
      // END LOOP has no open BEG LOOP.
      {{loop(kVBegLoop, "A"), loop(kVEndLoop, "A").ep(2)}, "100910@100 102910@200"},
  };
  for (auto &c : cases) {
    compile(c.stmts);
    EXPECT_FALSE(ok);
    EXPECT_EQ(h->errors(true), c.errors);
  }
}

TEST_F(Ctl, InvocationOptions) {
  struct {
    stmt s;
    u8 proc_type;
    const char *errors;
  } cases[] = {
      {invoc(kVInput, 0, ' ', 0), 5, "100890@100"},
      {invoc(kVInput, 0, ' ', 0), 12, "100890@100"},
      {invoc(kVInput, 3, ' ', 0), 2, "100895@100"},
      {invoc(kVInput, 0, 'X', 0), 2, "102620@100"},
      {invoc(kVInput, 0, '1', 4), 2, "102630@100"},
      {stmt(kVRun).lit(0, "ls").raw(30, {'X', 0}), 2, "102620@100"},
      {stmt(kVRun).lit(0, "ls").raw(30, {'1', 4}), 2, "102630@100"},
      {stmt(kVCall).lit(0, "R").raw(30, {0, 'X', 0}), 2, "102620@100"},
      {stmt(kVCall).lit(0, "R").raw(30, {0, '0', 4}), 2, "102630@100"},
  };
  for (auto &c : cases) {
    compile({c.s}, c.proc_type);
    EXPECT_FALSE(ok);
    EXPECT_EQ(h->errors(true), c.errors);
  }
  // Kinds up to 2 and fail values up to 3 are accepted. num counts the invocations of the process,
  // and an INVOC takes 52 bytes, so the second stands at 1:52 and END at 1:104.
  EXPECT_EQ(compile({invoc(kVInput, 1, '1', 2), invoc(kVMenu, 2, ' ', 3, "MENU1")}),
            "1:0 INVOC shift=10 type=2 ap=\"TST\" name=\"OTHER                         \" kind=1 yn=49 fail=2 num=1\n"
            "1:52 INVOC shift=10 type=1 ap=\"TST\" name=\"MENU1                         \" kind=2 yn=32 fail=3 "
            "num=2\n1:104 END\n");
  EXPECT_TRUE(ok) << h->errors();
  compile({stmt(kVRun).lit(0, "ls").raw(30, {'1', 3}), stmt(kVCall).lit(0, "R").raw(30, {7, '0', 1})});
  EXPECT_TRUE(ok) << h->errors();
  const inst *run = find("RUN");
  const inst *call = find("CALL");
  ASSERT_TRUE(run != nullptr && call != nullptr);
  // The address in front of the first blank is cut off, so that the comparison does not depend on
  // where the instruction landed. RUN turns '1' into yn=1, while CALL keeps the character '0' as
  // yn=48.
  EXPECT_EQ(render(*run).substr(render(*run).find(' ') + 1), "RUN shift=10 opt=0 yn=1 fail=3 len=22");
  EXPECT_EQ(render(*call).substr(render(*call).find(' ') + 1), "CALL shift=10 opt=7 yn=48 fail=1 len=22");
}

// Kinds 1, 5 and 7 are tested on fields, kinds 2, 3, 4 and 6 on a file; 8 is refused. An unknown
// application is no compile error: ABORT takes the place of PASS and the error list stays empty,
// with message 101550 for the file kind and 101910 for the field kind.
TEST_F(Ctl, PassKinds) {
  struct {
    stmt s;
    const char *code;  // without its addresses
    const char *errors;
  } cases[] = {
      {pass("TST", "A10", 1), "IRA_1 ira=1; PASS entry=0 ap=\"TST\" off=0 type=1 len=10 ira=1 kind=1 opt=0", ""},
      {pass("TST", "A10", 5, '1'), "IRA_1 ira=2; PASS entry=0 ap=\"TST\" off=0 type=1 len=10 ira=2 kind=5 opt=1", ""},
      {pass("TST", "SCLIST", 7), "IRA_1 ira=5; PASS entry=0 ap=\"TST\" off=4 type=1 len=4 ira=5 kind=7 opt=0", ""},
      {pass("TST", "SCFILE", 2), "PASS entry=0 ap=\"TST\" off=0 type=0 len=38 ira=2 kind=2 opt=0", ""},
      {pass("TST", "SCFILE", 3), "PASS entry=0 ap=\"TST\" off=0 type=0 len=38 ira=1 kind=3 opt=0", ""},
      {pass("TST", "SCFILE", 4), "PASS entry=0 ap=\"TST\" off=0 type=0 len=38 ira=3 kind=4 opt=0", ""},
      {pass("TST", "SCFILE", 6), "PASS entry=0 ap=\"TST\" off=0 type=0 len=38 ira=3 kind=6 opt=0", ""},
      {pass("TST", "A10", 8), "", "101550@100"},
      {pass("ZZZ", "SCFILE", 2), "ABORT msg=101550", ""},
      {pass("ZZZ", "A10", 1), "ABORT msg=101910", ""},
  };
  for (auto &c : cases) {
    compile({c.s});
    EXPECT_EQ(brief(), c.code);
    EXPECT_EQ(h->errors(true), c.errors);
  }
}

// PASS names the data location of a field's first occurrence whatever
// occurrence the reference asks for: the occurrence is only checked, and
// the routine gets the first occurrence with one occurrence's length.
TEST_F(Ctl, PassOfAnOccurrenceIsCheckedAndPassesTheFirst) {
  // The second ref overwrites the plain reference at offset 0 with one that has an occurrence; the
  // kind and option at offset 30 stay as pass() set them.
  const auto at_occ = [](i16 occ) {
    stmt s = pass("TST", "SCLIST", 1);
    s.ref(0, "TST", "SCLIST", occ, 0);
    return s;
  };
  const auto in_var = [](const char *var) {
    stmt s = pass("TST", "SCLIST", 1);
    s.occ_var(0, "TST", "SCLIST", var);
    return s;
  };
  // Every accepted case must give this same text, off=4 and len=4, even for occurrence 5.
  const char *first = "IRA_1 ira=3; PASS entry=0 ap=\"TST\" off=4 type=1 len=4 ira=3 kind=1 opt=0";
  struct {
    stmt s;
    const char *code;
    const char *errors;
  } cases[] = {
      {at_occ(1), first, ""},           {at_occ(2), first, ""},        {at_occ(5), first, ""},
      {in_var("AI"), first, ""},        {at_occ(6), "", "102720@100"}, {at_occ(-1), "", "102720@100"},
      {in_var("QQ"), "", "102720@100"},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    compile({cases[i].s});
    EXPECT_EQ(brief(), cases[i].code) << "case " << i;
    EXPECT_EQ(h->errors(true), cases[i].errors) << "case " << i;
  }
}

stmt msg(u16 verb, const char *text) {
  stmt s(verb);
  s.text(0, text, 64);
  return s;
}

// A text that names a field compiles to a reference with the field's length, 60 for TEMP ALPHA.
// Other text becomes a constant without its trailing blanks, so HELLO WORLD has len=11 out of the
// 64 characters stored.
TEST_F(Ctl, MessageTexts) {
  constexpr u16 kVMessage = 45, kVWarning = 83, kVCancel = 14, kVError = 34, kVRefresh = 104;
  struct {
    stmt s;
    const char *code;
  } cases[] = {
      {msg(kVWarning, "HELLO WORLD"), "1:0 MSG_CNST cnst=1 len=11 class=1\n1:16 END\n"},
      {msg(kVError, "E"), "1:0 MSG_CNST cnst=1 len=1 class=2\n1:16 END\n"},
      {msg(kVCancel, "TEMP ALPHA"), "1:0 IRA_1 ira=1\n1:8 MSG_TMP ira=1 len=60 class=3\n1:24 END\n"},
      // Not a field of the runtime application: a literal.
      {msg(kVMessage, "TEMPERATURE TOO HIGH"), "1:0 MSG_CNST cnst=1 len=20 class=0\n1:16 END\n"},
      {msg(kVRefresh, "NOW"), "1:0 REFRESH text=1 len=3 cnst=1\n1:16 END\n"},
      {msg(kVRefresh, "TEMP ALPHA"), "1:0 IRA_1 ira=1\n1:8 REFRESH text=1 len=60 cnst=0\n1:24 END\n"},
  };
  for (auto &c : cases) {
    EXPECT_EQ(compile({c.s}), c.code);
    EXPECT_TRUE(ok) << h->errors();
  }
  compile({msg(kVWarning, "HELLO WORLD")});
  EXPECT_EQ(cnst(h->m), "CNST 1 len=11 48454c4c4f20574f524c44\n");
  // A blank text: the common area's blank, one character.
  compile({msg(kVMessage, "")});
  ASSERT_NE(find("MSG_CNST"), nullptr);
  // The common area's constants are numbered from 65000 up; the process's own start at 1, and none
  // may have been added here.
  EXPECT_GE(find("MSG_CNST")->get("cnst"), 65000u);
  EXPECT_EQ(find("MSG_CNST")->get("len"), 1u);
  EXPECT_EQ(cnst(h->m), "");
}

}  // namespace sc_ctl_test
}  // namespace
