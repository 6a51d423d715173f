// Tests of CALC, COMPUTE and TOTAL and the date statements: the decoded
// code of each statement after its operand loads, and the errors of the
// cases they refuse.
#include "compile/sc_arith.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "compile/testing/sc_testing.h"
#include "core/mm.h"
#include "core/testing/test_paths.h"
#include "process/pc.h"
#include "process/pc_rec.h"
#include "types/delem.h"

namespace {

using namespace sc_testing;

// Holds the state of one compile. compile() replaces h and code, so errors(), bytes() and golden()
// answer for the latest compile only, and h is null until the first one. A test that compares two
// compiles has to copy what it needs in between.
class Arith : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(fixture_app());
    pc_init();
    // The pool is process-wide and outlives a test, while SetUp runs before each one; the null
    // check keeps it to a single sc_init.
    if (sc_pool == nullptr) sc_init();
  }
  // The code of the statements up to END, one instruction a line, data
  // locations and constants named by their order of appearance (v0, v1,
  // ..., c0, ...), sizes and date blocks left out.
  std::string compile(std::vector<stmt> s, u8 owner_type = 2) {
    // A fresh owner for each compile keeps its statements apart from those an earlier compile in
    // the same test wrote. The owner's type and name open the statement key, so they are stamped
    // before write_stmts.
    const std::string owner = "P" + std::to_string(++owners);
    for (stmt &x : s) x.owner(owner_type, owner.c_str());
    write_stmts(s);
    // proc_type is read here, so a test that needs another process type sets it before calling
    // compile().
    h = std::make_unique<harness>(proc_type);
    h->compile(owner_type, owner.c_str());
    std::string err;
    // cur is where the next instruction would go, which makes it the end of the code just
    // compiled.
    code = decode(h->m, h->sc->cur, &err);
    EXPECT_EQ(err, "");
    std::map<u32, std::string> iras, cnsts;
    std::string out;
    for (const inst &i : code) {
      // The text stops before END, so a statement that emitted nothing gives an empty string. The
      // member code still holds the whole decoded list.
      if (i.name == "END") break;
      if (!out.empty()) out += "; ";
      out += i.name;
      for (const field &f : i.fields) {
        if (f.kind == 'h' || f.name == "size") continue;
        if (f.name == "ira" || f.name == "cnst") {
          auto &names = f.name == "ira" ? iras : cnsts;
          // The right side of an assignment is evaluated first (C++17), so size() is read before
          // names[] inserts the new key: the first location becomes v0, not v1. Locations and
          // constants count separately, so v0 and c0 can stand in one text.
          if (!names.count(f.value)) names[f.value] = (f.name == "ira" ? "v" : "c") + std::to_string(names.size());
          out += " " + names[f.value];
          continue;
        }
        out += " " + f.name + "=" + std::to_string(f.value);
      }
    }
    return out;
  }
  std::string errors() const { return h->errors(); }
  // The bytes of the first instruction of that name.
  std::vector<u8> bytes(const char *name) {
    // Takes the first instruction of that name and copies its bytes out of the INST page, so the
    // result stays usable after the next compile. An unknown name gives an empty vector.
    for (const inst &i : code)
      if (i.name == name) {
        const u8 *page = MADDR(h->m->sub[kEmInst].get(), i.at.page);
        return std::vector<u8>(page + i.at.off, page + i.at.off + i.size);
      }
    return {};
  }

  // The instruction's first n bytes; empty when the bytes after them, up
  // to the next 4-byte boundary, are not zero.
  std::vector<u8> golden(const char *name, size_t n) {
    // Both failure paths return something that cannot equal an expected vector of n bytes: a short
    // instruction comes back at its own length, non-zero padding as empty. For DATE_ADD_MM in
    // DateBlocks 62 bytes are expected, and the 2 that fill it up to 64 must be zero.
    std::vector<u8> b = bytes(name);
    if (b.size() < n) return b;
    for (size_t i = n; i < b.size(); ++i)
      if (b[i] != 0) return {};
    b.resize(n);
    return b;
  }

  std::unique_ptr<harness> h;
  std::vector<inst> code;
  u32 owners = 0;
  u8 proc_type = 2;
};

// ---- CALC ----

TEST_F(Arith, CalcCode) {
  static const struct {
    const char *dst, *text, *code;
  } cases[] = {
      {"A ", "-A*B",
       "RESET_CALC_STACK; IRA_1 v0; CALC_OPRND type=8; IRA_1 v0; CALC_OPRND type=8; CALC_NEG arg=0; IRA_1 v1; "
       "CALC_OPRND type=8; CALC_2_OPS op=3; CALC_EQ arg=0"},
      {"X ", "A-B-D",
       "RESET_CALC_STACK; IRA_1 v0; CALC_OPRND type=8; IRA_1 v1; CALC_OPRND type=8; IRA_1 v2; CALC_OPRND type=8; "
       "CALC_2_OPS op=2; IRA_1 v3; CALC_OPRND type=8; CALC_2_OPS op=2; CALC_EQ arg=0"},
      {"X ", "A-(B-D)",
       "RESET_CALC_STACK; IRA_1 v0; CALC_OPRND type=8; IRA_1 v1; CALC_OPRND type=8; IRA_1 v2; CALC_OPRND type=8; "
       "IRA_1 v3; CALC_OPRND type=8; CALC_2_OPS op=2; CALC_2_OPS op=2; CALC_EQ arg=0"},
      {"X ", "A+B*D",
       "RESET_CALC_STACK; IRA_1 v0; CALC_OPRND type=8; IRA_1 v1; CALC_OPRND type=8; IRA_1 v2; CALC_OPRND type=8; "
       "IRA_1 v3; CALC_OPRND type=8; CALC_2_OPS op=3; CALC_2_OPS op=1; CALC_EQ arg=0"},
      {"X ", "2*-3",
       "RESET_CALC_STACK; IRA_1 v0; CALC_OPRND type=8; CNST_1 c0; CALC_OPRND type=12; CNST_1 c1; CALC_OPRND type=12; "
       "CALC_NEG arg=0; CALC_2_OPS op=3; CALC_EQ arg=0"},
      {"CI", "AI/BI",
       "RESET_CALC_STACK; IRA_1 v0; CALC_OPRND type=5; IRA_1 v1; CALC_OPRND type=5; ALTER_ELEM top=1; IRA_1 v2; "
       "CALC_OPRND type=5; ALTER_ELEM top=1; CALC_2_OPS op=4; CALC_EQ arg=0"},
      {"X ", "@MOD(A,B)",
       "RESET_CALC_STACK; IRA_1 v0; CALC_OPRND type=8; IRA_1 v1; CALC_OPRND type=8; IRA_1 v2; CALC_OPRND type=8; "
       "CALC_FN fn=13; CALC_EQ arg=0"},
      {"X ", "@ATAN2(A,B)",
       "RESET_CALC_STACK; IRA_1 v0; CALC_OPRND type=8; IRA_1 v1; CALC_OPRND type=8; IRA_1 v2; CALC_OPRND type=8; "
       "CALC_FN fn=19; CALC_EQ arg=0"},
      {"X ", "@SQRT(@ABS(A))",
       "RESET_CALC_STACK; IRA_1 v0; CALC_OPRND type=8; IRA_1 v1; CALC_OPRND type=8; CALC_FN fn=17; CALC_FN fn=15; "
       "CALC_EQ arg=0"},
      {"X ", " ( A )  ", "RESET_CALC_STACK; IRA_1 v0; CALC_OPRND type=8; IRA_1 v1; CALC_OPRND type=8; CALC_EQ arg=0"},
      {"X ", "123456789012345",
       "RESET_CALC_STACK; IRA_1 v0; CALC_OPRND type=8; CNST_1 c0; CALC_OPRND type=12; CALC_EQ arg=0"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(compile({calc_stmt(c.dst, c.text)}), c.code) << c.text;
    EXPECT_EQ(errors(), "") << c.text;
  }
}

TEST_F(Arith, CalcIntegerVariableInTheLastPosition) {
  // "A" at the 58th and "I" at the 59th character: AI, an integer.
  std::string text(kCalcTextLen, ' ');
  text[57] = 'A';
  text[58] = 'I';
  EXPECT_EQ(compile({calc_stmt("X ", text.c_str())}),
            "RESET_CALC_STACK; IRA_1 v0; CALC_OPRND type=8; IRA_1 v1; CALC_OPRND type=5; ALTER_ELEM top=1; "
            "CALC_EQ arg=0");
  text[58] = ' ';
  EXPECT_EQ(compile({calc_stmt("X ", text.c_str())}),
            "RESET_CALC_STACK; IRA_1 v0; CALC_OPRND type=8; IRA_1 v1; CALC_OPRND type=8; CALC_EQ arg=0");
}

TEST_F(Arith, CalcRefusals) {
  static const struct {
    const char *dst, *text;
    u16 kind;
    const char *err;
  } cases[] = {
      {"X ", "@MOD(A)", 1, "101060"},   {"X ", "@ABS(A,B)", 1, "101060"}, {"X ", "@mod(A)", 1, "101060"},
      {"X ", "@SQRT (A)", 1, "101060"}, {"X ", "@ATA(A)", 1, "101060"},   {"X ", "@(A)", 1, "101060"},
      {"X ", "@", 1, "101060"},         {"X ", "@SQRT", 1, "101060"},     {"X ", "a+B", 1, "101060"},
      {"X ", "", 1, "101060"},          {"X ", "A+", 1, "101060"},        {"X ", "A B", 1, "101060"},
      {"X ", "(A", 1, "101060"},        {"X ", "A)", 1, "101060"},        {"X ", "A+*B", 1, "101060"},
      {"X ", "@MOD(A,B", 1, "101060"},  {"A ", "B", 0, "101060"},         {"a ", "B", 1, "101060"},
      {"AX", "B", 1, "101060"},
  };
  for (const auto &c : cases) {
    // Taken before the compile so that nodes left behind by an abandoned parse show up as a higher
    // count. "A+*B", for example, fails only after the A has been read.
    const u32 blocks = sc_pool->blocks;
    // The empty text also shows that the refusal comes before RESET_CALC_STACK is emitted.
    EXPECT_EQ(compile({calc_stmt(c.dst, c.text, c.kind)}), "") << c.text;
    EXPECT_EQ(errors(), c.err) << c.text;
    EXPECT_EQ(sc_pool->blocks, blocks) << c.text;
  }
}

// A bad number is reported with its own message, 102520, and not with the statement's 101060.
// Sixteen digits are one too many: the 15-digit number in CalcCode compiles.
TEST_F(Arith, CalcOperandsKeepTheirMessage) {
  for (const char *text : {"1.2.3", "1234567890123456"}) {
    compile({calc_stmt("X ", text)});
    EXPECT_EQ(errors(), "102520") << text;
  }
}

TEST_F(Arith, CalcParseReadsOnlyItsText) {
  // The text ends at its 59th byte, whatever follows it.
  char buf[kCalcTextLen + 1];
  std::memset(buf, ' ', sizeof buf);
  buf[58] = 'A';
  // This byte lies just behind the text. A parser that looked at it would read the name AI and set
  // the length to 2, an integer variable, instead of 1.
  buf[59] = 'I';
  calc_node *n = parse_calc(buf);
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->kind, kNodeVar);
  EXPECT_EQ(n->second.len, 1u);
  // The caller owns the tree and has to free it; a refused text returns null and leaves nothing to
  // free.
  free_nodes(n);
  buf[58] = '(';
  EXPECT_EQ(parse_calc(buf), nullptr);
  // The stack entries a tree needs: a right-nested chain holds every left
  // operand while it descends.
  static const struct {
    const char *text;
    u32 depth;
  } cases[] = {{"A", 1}, {"A-B-D-E", 2}, {"A-(B-(D-E))", 4}, {"-(-A)*@MOD(B,(D+E)/F)", 4}};
  for (const auto &c : cases) {
    // Blanks out what the previous case left. The text is copied without its terminator because
    // the parser works on a fixed 59 characters.
    std::memset(buf, ' ', sizeof buf);
    std::memcpy(buf, c.text, std::strlen(c.text));
    calc_node *t = parse_calc(buf);
    ASSERT_NE(t, nullptr) << c.text;
    // The destination is not part of the tree: "A" counts 1, although the code generated for it
    // loads two entries.
    EXPECT_EQ(calc_depth(t), c.depth) << c.text;
    free_nodes(t);
  }
}

// ---- COMPUTE and TOTAL ----

TEST_F(Arith, ComputeCode) {
  // Two binaries use BIN_MATH and BIN_EQ. When one side is packed, ALTER_ELEM names the binary
  // one, top=0 for the destination and top=1 for the source, and a PD_ operation follows; the
  // store is BIN_PD_EQ for a binary destination and PD_EQ for a packed one. The result keeps the
  // destination's decimals. A character source passes through CNV_SRC first and then counts as an
  // unsigned 16-byte packed number; for A300 the length emitted is 255.
  static const struct {
    const char *dst, *src;
    char oper;
    const char *code;
  } cases[] = {
      {"B4S", "B2U", '/',
       "COMPUTE_OPRND sign=1 type=5 len=4 which=1 dec=2; COMPUTE_OPRND sign=0 type=5 len=2 which=2 dec=1; "
       "BIN_MATH op=4 dec=2; BIN_EQ arg=0 dec=2"},
      {"B1S", "B1U", '*',
       "COMPUTE_OPRND sign=1 type=5 len=1 which=1 dec=0; COMPUTE_OPRND sign=0 type=5 len=1 which=2 dec=0; "
       "BIN_MATH op=3 dec=0; BIN_EQ arg=0 dec=0"},
      {"B4S", "P5", '/',
       "COMPUTE_OPRND sign=1 type=5 len=4 which=1 dec=2; COMPUTE_OPRND sign=1 type=8 len=5 which=2 dec=2; "
       "ALTER_ELEM top=0; PD_DIV arg=0 dec=2; BIN_PD_EQ arg=0 dec=2"},
      {"P5", "B4S", '+',
       "COMPUTE_OPRND sign=1 type=8 len=5 which=1 dec=2; COMPUTE_OPRND sign=1 type=5 len=4 which=2 dec=2; "
       "ALTER_ELEM top=1; PD_ADD arg=0 dec=2; PD_EQ dig=9 dec=2"},
      {"V", "P5D3", '-',
       "COMPUTE_OPRND sign=1 type=12 len=9 which=1 dec=0; COMPUTE_OPRND sign=1 type=8 len=5 which=2 dec=3; "
       "PD_SUB arg=0 dec=0; PD_EQ dig=0 dec=0"},
      {"P52", "A10", 'P',
       "CNV_SRC len=10; COMPUTE_OPRND sign=1 type=8 len=4 which=1 dec=2; COMPUTE_OPRND sign=0 type=8 len=16 "
       "which=2 dec=0; PD_HASH_ADD digits=7 dec=2; PD_EQ dig=7 dec=2"},
      {"P52", "A300", 'M',
       "CNV_SRC len=255; COMPUTE_OPRND sign=1 type=8 len=4 which=1 dec=2; COMPUTE_OPRND sign=0 type=8 len=16 "
       "which=2 dec=0; PD_HASH_SUB digits=7 dec=2; PD_EQ dig=7 dec=2"},
      {"B4S", "P5", 'M',
       "COMPUTE_OPRND sign=1 type=5 len=4 which=1 dec=2; COMPUTE_OPRND sign=1 type=8 len=5 which=2 dec=2; "
       "ALTER_ELEM top=0; PD_HASH_SUB digits=9 dec=2; BIN_PD_EQ arg=0 dec=2"},
  };
  for (const auto &c : cases) {
    // The table leaves out the two loads common to every case: destination in register 1, source
    // in register 2.
    EXPECT_EQ(compile({compute_stmt(kVCompute, c.dst, c.src, c.oper)}), std::string("IRA_1 v0; IRA_2 v1; ") + c.code)
        << c.dst << c.oper << c.src;
    EXPECT_EQ(errors(), "") << c.dst << c.oper << c.src;
  }
  // '1' and '2' are 'P' and 'M', byte for byte.
  for (const auto &[digit, letter] : {std::pair{'1', 'P'}, std::pair{'2', 'M'}}) {
    compile({compute_stmt(kVCompute, "P52", "A10", letter)});
    // The bytes are collected before the second compile, which replaces both h and code.
    std::vector<std::vector<u8>> want;
    for (const inst &i : code) want.push_back(bytes(i.name.c_str()));
    compile({compute_stmt(kVCompute, "P52", "A10", digit)});
    std::vector<std::vector<u8>> got;
    for (const inst &i : code) got.push_back(bytes(i.name.c_str()));
    EXPECT_EQ(got, want) << digit;
  }
}

TEST_F(Arith, ComputeRefusals) {
  // The operator and both types decide together. 'M' from P5 into B4S compiles in ComputeCode, yet
  // 'P' on the same pair is refused; a character source such as A10 takes the hash operators but
  // not '+' or '/'.
  static const struct {
    const char *dst, *src;
    char oper;
  } cases[] = {
      {"B4S", "P5", 'P'},    {"B4S", "B2U", 'M'},  {"P5", "B4S", 'X'}, {"P5", "B4S", ' '},
      {"DDATE", "B4S", '+'}, {"P5", "DDATE", '+'}, {"L", "B4S", '+'},  {"P5", "L", '+'},
      {"P5", "A10", '+'},    {"P5", "A10", '/'},   {"P5", "AT2", 'P'}, {"A10", "P5", '+'},
  };
  for (const auto &c : cases) {
    // The operands are loaded before their types are checked, so both load instructions remain in
    // the code of a refused statement.
    EXPECT_EQ(compile({compute_stmt(kVCompute, c.dst, c.src, c.oper)}), "IRA_1 v0; IRA_2 v1")
        << c.dst << c.oper << c.src;
    EXPECT_EQ(errors(), "101160") << c.dst << c.oper << c.src;
  }
  // The numbers the stack takes, by type and length; an 8-byte binary
  // would be read as 4 bytes.
  static const struct {
    cnv_type type;
    u16 len;
    bool ok;
  } nums[] = {{ET_BIN, 1, true}, {ET_BIN, 2, true},    {ET_BIN, 4, true},  {ET_BIN, 8, false}, {ET_BIN, 3, false},
              {ET_PD, 5, true},  {ET_PD_VAR, 9, true}, {ET_LOG, 1, false}, {ET_ALP, 4, false}, {ET_DATE_BIN, 8, false}};
  for (const auto &n : nums) {
    // Everything but type and length stays zero, so the expected answers rest on those two fields
    // alone.
    u8 celem[velt::celem_rec::kLen] = {};
    auto *e = reinterpret_cast<DELEM *>(celem);
    e->elem_type = n.type;
    e->elem_len = n.len;
    EXPECT_EQ(sc_stack_num(celem), n.ok) << int(n.type) << " " << n.len;
  }
  // A field of an 8-byte binary is refused before it could be read.
  for (const auto &[dst, src] : {std::pair{"B8S", "B4S"}, std::pair{"P5", "B8S"}}) {
    // Which message appears and what was emitted before it are left open here; what counts is that
    // no COMPUTE_OPRND describes an 8-byte binary.
    EXPECT_EQ(compile({compute_stmt(kVCompute, dst, src, '+')}).find("COMPUTE_OPRND"), std::string::npos) << dst << src;
    EXPECT_NE(errors(), "") << dst << src;
  }
  // An application not installed: a run-time ABORT, and the statement
  // counts as compiled.
  EXPECT_EQ(compile({compute_stmt(kVCompute, "P5", "X", '+', "ZZZ")}), "IRA_1 v0; ABORT msg=101910");
  EXPECT_EQ(errors(), "");
  EXPECT_TRUE(h->pc->err_cnt == 0);
}

TEST_F(Arith, Total) {
  // Must precede the first compile(), where the harness takes it.
  proc_type = 3;  // an output process keeps summaries
  // These owner types generate totals; the ones in the second owner loop get a NOP and no error.
  for (u8 owner : {3, 4, 6, 7, 9}) {
    // Register 1 needs two steps, the summary and then its bucket, before the field goes into
    // register 2. The total is a 9-byte work variable whatever the field is, and only its decimals
    // follow the field: 0 for SCNUM, 2 for P5.
    EXPECT_EQ(compile({compute_stmt(kVTotal, "SCNUM", "P5", '+')}, owner),
              "IRA_SUM sum=0 reg=1; IRA_BUCKET reg=1; IRA_2 v0; COMPUTE_OPRND sign=1 type=12 len=9 which=1 dec=0; "
              "COMPUTE_OPRND sign=1 type=8 len=5 which=2 dec=2; PD_ADD arg=0 dec=0; PD_EQ dig=0 dec=0")
        << int(owner);
    EXPECT_EQ(errors(), "") << int(owner);
  }
  EXPECT_EQ(compile({compute_stmt(kVTotal, "SCNUM", "B4S", '*')}, 3),
            "IRA_SUM sum=0 reg=1; IRA_BUCKET reg=1; IRA_2 v0; COMPUTE_OPRND sign=1 type=12 len=9 which=1 dec=0; "
            "COMPUTE_OPRND sign=1 type=5 len=4 which=2 dec=2; ALTER_ELEM top=1; PD_MUL arg=0 dec=0; PD_EQ dig=0 dec=0");
  // A total of a packed field: its decimals.
  EXPECT_EQ(compile({compute_stmt(kVTotal, "P5", "B4S", '-')}, 3),
            "IRA_SUM sum=0 reg=1; IRA_BUCKET reg=1; IRA_2 v0; COMPUTE_OPRND sign=1 type=12 len=9 which=1 dec=2; "
            "COMPUTE_OPRND sign=1 type=5 len=4 which=2 dec=2; ALTER_ELEM top=1; PD_SUB arg=0 dec=2; PD_EQ dig=0 dec=2");
  for (u8 owner : {1, 2, 5, 8, 10}) {
    EXPECT_EQ(compile({compute_stmt(kVTotal, "SCNUM", "P5", '+')}, owner), "NOP") << int(owner);
    EXPECT_EQ(errors(), "") << int(owner);
  }
  // '=' is a store to bld_compute_eval, but TOTAL refuses it just like an unknown operator.
  for (char oper : {'X', '='}) {
    compile({compute_stmt(kVTotal, "SCNUM", "P5", oper)}, 3);
    EXPECT_EQ(errors(), "101780") << oper;
  }
  compile({compute_stmt(kVTotal, "SCNUM", "A10", '+')}, 3);
  EXPECT_EQ(errors(), "101780");
}

// ---- Dates ----

TEST_F(Arith, DateUnits) {
  // Units of one base share an instruction and differ only in the factor. Hours, '4', are 60 x 60
  // x 100 = 360000 of the TH base; '7' and '8' are 12 and 1200 months. DATE ADD also carries the
  // description of the number, which DATE BTW has no use for.
  static const struct {
    char unit;
    const char *add, *btw;
    u32 factor;
  } cases[] = {
      {'1', "DATE_ADD_TH", "DATE_BTW_TH", 1},    {'2', "DATE_ADD_TH", "DATE_BTW_TH", 100},
      {'3', "DATE_ADD_TH", "DATE_BTW_TH", 6000}, {'4', "DATE_ADD_TH", "DATE_BTW_TH", 360000},
      {'5', "DATE_ADD_DD", "DATE_BTW_DD", 1},    {'6', "DATE_ADD_MM", "DATE_BTW_MM", 1},
      {'7', "DATE_ADD_MM", "DATE_BTW_MM", 12},   {'8', "DATE_ADD_MM", "DATE_BTW_MM", 1200},
  };
  const std::string f = " factor=";
  for (const auto &c : cases) {
    EXPECT_EQ(
        compile({date_stmt(kVDateAdd, "DFULL", "B4S", c.unit)}),
        "IRA_1 v0; IRA_2 v1; " + std::string(c.add) + f + std::to_string(c.factor) + " ntype=5 nlen=4 nsign=1 ndec=2")
        << c.unit;
    EXPECT_EQ(compile({date_stmt(kVDateBtw, "DBIN", "DUNIV", c.unit)}),
              "IRA_1 v0; IRA_2 v1; " + std::string(c.btw) + f + std::to_string(c.factor))
        << c.unit;
    EXPECT_EQ(errors(), "") << c.unit;
  }
  // '0' and '9' lie just outside the valid range. '\xff' is negative where char is signed, so it
  // tests the lower bound as well as the upper.
  for (char unit : {'0', '9', ' ', '\xff'}) {
    for (u16 verb : {kVDateAdd, kVDateBtw}) {
      EXPECT_EQ(compile({date_stmt(verb, "DFULL", verb == kVDateAdd ? "B4S" : "DBIN", unit)}).find("DATE_"),
                std::string::npos)
          << unit;
      EXPECT_EQ(errors(), "102410") << unit;
    }
  }
}

TEST_F(Arith, DateRefusals) {
  // The message tells which check failed: 102410 for a unit or part the date does not hold, 102380
  // for an operand that is no date (102390 in SET MNTH), 102930 for an unusable number, 102230 for
  // a destination of SET DAY or SET MNTH that is not character.
  static const struct {
    u16 verb;
    const char *a, *b;
    char unit;
    const char *err;
  } cases[] = {
      {kVDateAdd, "DYMD", "B4S", '4', "102410"},   // hours onto a date-only field
      {kVDateBtw, "DYM", "DYM", '5', "102410"},    // days between year-month fields
      {kVDateBtw, "DMD", "DMD", '5', "102410"},    // days between month-day fields
      {kVDateBtw, "DFULL", "DMD", '5', "102410"},  // the second date too
      {kVSetMnth, "A10", "DTIME", ' ', "102410"},  // the month of a time
      {kVSetDay, "A10", "DYM", ' ', "102410"},     // the day of a year-month
      {kVSetDay, "A10", "DMD", ' ', "102410"},    {kVDateAdd, "B4S", "B4S", '5', "102380"},
      {kVDateBtw, "B4S", "DFULL", '5', "102380"}, {kVDateBtw, "DFULL", "P5", '5', "102380"},
      {kVSetDate, "A10", nullptr, ' ', "102380"}, {kVSetDay, "A10", "B4S", ' ', "102380"},
      {kVSetMnth, "A10", "B4S", ' ', "102390"},   {kVDateAdd, "DFULL", "A10", '5', "102930"},
      {kVDateAdd, "DFULL", "L", '5', "102930"},   {kVDateAdd, "DFULL", "DDATE", '5', "102930"},
      {kVSetDay, "B4S", "DDATE", ' ', "102230"},  {kVSetMnth, "P5", "DDATE", ' ', "102230"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(compile({date_stmt(c.verb, c.a, c.b, c.unit)}).find("DATE_"), std::string::npos) << c.verb << c.a;
    // A second compile under a new owner; the errors checked below are those of this one.
    const std::string got = compile({date_stmt(c.verb, c.a, c.b, c.unit)});
    EXPECT_TRUE(got.find("SET_D") == std::string::npos && got.find("SET_M") == std::string::npos) << got;
    EXPECT_EQ(errors(), c.err) << c.verb << " " << c.a << " " << (c.b ? c.b : "");
  }
  // An application not installed: the ABORT, compiled.
  stmt abort(kVDateAdd);
  // Two 30-byte references fill offsets 0 to 59 of the operand area, which puts the unit at 60.
  abort.ref(0, "TST", "DFULL").ref(30, "ZZZ", "X").raw(60, {'5'});
  EXPECT_EQ(compile({abort}), "IRA_1 v0; ABORT msg=101910");
  EXPECT_EQ(errors(), "");
  // An 8-byte binary number is refused.
  compile({date_stmt(kVDateAdd, "DFULL", "B8S", '5')});
  EXPECT_NE(errors(), "");
  EXPECT_EQ(compile({date_stmt(kVDateAdd, "DFULL", "B8S", '5')}).find("DATE_ADD"), std::string::npos);
}

// Little-endian bytes of a u16 and a u32, a date block, a text.
void le(std::vector<u8> &v, u32 x, u8 n) {
  // n may be at most 4, since a shift by 32 or more is undefined for a u32.
  for (u8 i = 0; i < n; ++i) v.push_back(static_cast<u8>(x >> (8 * i)));
}
// Always 32 bytes: six 4-byte values and 8 single bytes. The lengths are passed as u16 but take 4
// bytes each. hi and lo are the highest and lowest digit in the mask that goes with the block, 8
// and 5 for kDdateMsk, 8 and 1 for kFullMsk.
void block(std::vector<u8> &v, u16 len, u16 msk_len, u8 hi, u8 lo, u8 type) {
  le(v, len, 4);
  le(v, 0, 4);  // the field's slot
  le(v, msk_len, 4);
  le(v, 0, 4);  // the mask's slot
  le(v, 0, 4);
  le(v, 0, 4);  // the universal date
  for (u8 b : {hi, lo, type, u8{0}, u8{1}, u8{0}, u8{0}, u8{0}}) v.push_back(b);
}
// Adds no terminator; the mask's length stands in its date block.
void text(std::vector<u8> &v, const char *t) { v.insert(v.end(), t, t + std::strlen(t)); }

// 14 characters, the msk_len passed to block() with this mask; kFullMsk has 24.
constexpr const char *kDdateMsk = "~5Z/~6Z/~8Z~7Z";
constexpr const char *kFullMsk = "~8Z~7Z~6Z~5Z~4Z~3Z~2Z~1Z";

TEST_F(Arith, DateBlocks) {
  // DATE ADD: the number's type, length, signed flag and decimals, the
  // block and its mask.
  compile({date_stmt(kVDateAdd, "DDATE", "P5", '6')});
  // Instruction header, size, factor 1, then the number P5: type 8, 5 bytes, signed, 2 decimals.
  // The block starts at 16 and the mask at 48.
  std::vector<u8> want = {204, 0, 0, 0, 65, 0, 0, 0, 1, 0, 0, 0, 8, 5, 1, 2};
  block(want, 10, 14, 8, 5, 4);
  text(want, kDdateMsk);
  EXPECT_EQ(golden("DATE_ADD_MM", want.size()), want);
  EXPECT_EQ(errors(), "");
  // A constant number is a signed 4-byte binary.
  stmt lit(kVDateAdd);
  lit.ref(0, "TST", "DDATE").lit(30, "5").raw(60, {'5'});
  EXPECT_EQ(compile({lit}), "IRA_1 v0; CNST_2 c0; DATE_ADD_DD factor=1 ntype=5 nlen=4 nsign=1 ndec=0");
  // An unsigned binary's flag is 0.
  EXPECT_EQ(compile({date_stmt(kVDateAdd, "DDATE", "B2U", '5')}),
            "IRA_1 v0; IRA_2 v1; DATE_ADD_DD factor=1 ntype=5 nlen=2 nsign=0 ndec=1");
  // DATE BTW: a constant first date is read in the universal form (its
  // constant the binary stamp of 31 January 2024), the second date's
  // block behind it, the factor, both masks.
  stmt btw(kVDateBtw);
  btw.lit(0, "2024013100000000").ref(30, "TST", "DDATE").raw(60, {'5'});
  EXPECT_EQ(compile({btw}), "CNST_1 c0; IRA_2 v0; DATE_BTW_DD factor=1");
  EXPECT_EQ(errors(), "");
  // Thirty characters are exactly the listing's first line with its line break, so a longer
  // constant would not match either.
  EXPECT_EQ(cnst(h->m).substr(0, 30), "CNST 1 len=8 60460b0000000000\n");
  want = {216, 0, 0, 0, 117, 0, 0, 0};
  // The constant is described by its stored form, 8 bytes of type 7 with the full mask, not by the
  // 16 digits written in the statement. With two blocks from offset 8 the factor lands at 72 and
  // the masks at 76 and 100.
  block(want, 8, 24, 8, 1, 7);
  block(want, 10, 14, 8, 5, 4);
  le(want, 1, 4);
  text(want, kFullMsk);
  text(want, kDdateMsk);
  EXPECT_EQ(golden("DATE_BTW_DD", want.size()), want);
  // SET DATE: the block first, the size at 36.
  compile({date_stmt(kVSetDate, "DFULL", nullptr, ' ')});
  want = {200, 0, 0, 0};
  block(want, 16, 24, 8, 1, 4);
  // The size takes only 2 bytes, so the mask follows directly at 38 without alignment.
  le(want, 63, 2);
  text(want, kFullMsk);
  EXPECT_EQ(golden("SET_DATE", want.size()), want);
  // SET DAY and SET MNTH: the destination's length, the block, 1 for 'S'.
  for (const auto &[verb, name, opcode] :
       {std::tuple{kVSetDay, "SET_DAY", 226}, std::tuple{kVSetMnth, "SET_MNTH", 228}}) {
    for (char option : {'S', 'L'}) {
      compile({date_stmt(verb, "A12", "DDATE", option)});
      // Both opcodes are below 256, so the low byte holds the whole number and the next one is 0.
      // Size and destination length take 2 bytes each, which puts the block at 8, the option at 40
      // and the mask at 41.
      want = {static_cast<u8>(opcode), 0, 0, 0, 57, 0, 12, 0};
      block(want, 10, 14, 8, 5, 4);
      want.push_back(option == 'S' ? 1 : 0);
      text(want, kDdateMsk);
      EXPECT_EQ(golden(name, want.size()), want) << name << option;
      EXPECT_EQ(errors(), "") << name << option;
    }
  }
  // A constant date of SET DAY is read in the universal form too.
  stmt day(kVSetDay);
  day.ref(0, "TST", "A12").lit(30, "2024013100000000").raw(60, {'S'});
  EXPECT_EQ(compile({day}), "IRA_1 v0; CNST_2 c0; SET_DAY len=12 short=1");
  EXPECT_EQ(cnst(h->m).substr(0, 30), "CNST 1 len=8 60460b0000000000\n");
}

// ---- The named fixtures ----

TEST_F(Arith, ScdumpFixtures) {
  // The expected fragments contain page and offset, so a change in the size or number of earlier
  // instructions breaks them too. In calc-neg, CALC_NEG stands at 36 after a 4-byte reset and four
  // instructions of 8 bytes.
  static const struct {
    const char *name, *has;
  } cases[] = {
      {"calc-neg", "1:36 CALC_NEG arg=0\n1:44 IRA_1 ira=2\n1:52 CALC_OPRND type=8\n1:60 CALC_2_OPS op=3\n"},
      {"compute-div", "1:96 ALTER_ELEM top=0\n1:104 PD_DIV arg=0 dec=2\n1:112 BIN_PD_EQ arg=0 dec=2\n"},
      {"date-units", "1:660 DATE_ADD_MM size=75 factor=1200 ntype=5 nlen=4 nsign=1 ndec=2 "},
      // Each field into its own total: the total's bucket in register 1,
      // the field in register 2.
      {"image-totals",
       "1:0 IRA_SUM sum=0 reg=1\n1:12 IRA_BUCKET reg=1\n1:20 IRA_2 ira=1\n1:28 COMPUTE_OPRND sign=1 type=12 len=9 "
       "which=1 dec=2\n1:40 COMPUTE_OPRND sign=1 type=5 len=4 which=2 dec=2\n1:52 ALTER_ELEM top=1\n1:60 PD_ADD "},
  };
  for (const auto &c : cases) {
    // Runs the dump tool as a separate process; its error output is merged in so that a failure
    // message shows what it said.
    std::FILE *p = popen((std::string(VELT_SCDUMP) + " --fixture " + c.name + " 2>&1").c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    // A line longer than the buffer arrives in pieces, which the loop joins again by appending.
    char buf[256];
    while (std::fgets(buf, sizeof buf, p) != nullptr) out += buf;
    // The output has been read to its end before pclose waits for the tool, and a non-zero exit
    // status fails the case even if the fragment was printed.
    EXPECT_EQ(pclose(p), 0) << out;
    EXPECT_NE(out.find(c.has), std::string::npos) << out;
    EXPECT_NE(out.find("RESULT compiled"), std::string::npos) << out;
  }
}

}  // namespace
