// Tests of CALC, COMPUTE and TOTAL and the date statements: the decoded
// code of each statement after its operand loads, and the errors of the
// cases they refuse.
#include "compile/sc_arith.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "compile/testing/sc_testing.h"
#include "core/mm.h"
#include "process/pc.h"

namespace {

using namespace sc_testing;

constexpr u16 kVCalc = 12;

class Arith : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(fixture_app());
    pc_init();
    if (sc_pool == nullptr) sc_init();
  }
  // The code of the statements up to END, one instruction a line, data
  // locations and constants named by their order of appearance (v0, v1,
  // ..., c0, ...), sizes and date blocks left out.
  std::string compile(std::vector<stmt> s, u8 owner_type = 2) {
    const std::string owner = "P" + std::to_string(++owners);
    for (stmt &x : s) x.owner(owner_type, owner.c_str());
    write_stmts(s);
    h = std::make_unique<harness>(proc_type);
    h->compile(owner_type, owner.c_str());
    std::string err;
    code = decode(h->m, h->sc->cur, &err);
    EXPECT_EQ(err, "");
    std::map<u32, std::string> iras, cnsts;
    std::string out;
    for (const inst &i : code) {
      if (i.name == "END") break;
      if (!out.empty()) out += "; ";
      out += i.name;
      for (const field &f : i.fields) {
        if (f.kind == 'h' || f.name == "size") continue;
        if (f.name == "ira" || f.name == "cnst") {
          auto &names = f.name == "ira" ? iras : cnsts;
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
    for (const inst &i : code)
      if (i.name == name) {
        const u8 *page = MADDR(h->m->sub[kEmInst].get(), i.at.page);
        return std::vector<u8>(page + i.at.off, page + i.at.off + i.size);
      }
    return {};
  }

  std::unique_ptr<harness> h;
  std::vector<inst> code;
  u32 owners = 0;
  u8 proc_type = 2;
};

stmt calc(const char *dst, const char *text, u16 kind = 1) {
  stmt s(kVCalc);
  s.text(0, dst, 2).raw(2, {static_cast<u8>(kind), static_cast<u8>(kind >> 8)}).text(kCalcText, text, kCalcTextLen);
  return s;
}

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
    EXPECT_EQ(compile({calc(c.dst, c.text)}), c.code) << c.text;
    EXPECT_EQ(errors(), "") << c.text;
  }
}

TEST_F(Arith, CalcIntegerVariableInTheLastPosition) {
  // "A" at the 58th and "I" at the 59th character: AI, an integer.
  std::string text(kCalcTextLen, ' ');
  text[57] = 'A';
  text[58] = 'I';
  EXPECT_EQ(compile({calc("X ", text.c_str())}),
            "RESET_CALC_STACK; IRA_1 v0; CALC_OPRND type=8; IRA_1 v1; CALC_OPRND type=5; ALTER_ELEM top=1; "
            "CALC_EQ arg=0");
  text[58] = ' ';
  EXPECT_EQ(compile({calc("X ", text.c_str())}),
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
    const u32 blocks = sc_pool->blocks;
    EXPECT_EQ(compile({calc(c.dst, c.text, c.kind)}), "") << c.text;
    EXPECT_EQ(errors(), c.err) << c.text;
    EXPECT_EQ(sc_pool->blocks, blocks) << c.text;
  }
}

TEST_F(Arith, CalcOperandsKeepTheirMessage) {
  for (const char *text : {"1.2.3", "1234567890123456"}) {
    compile({calc("X ", text)});
    EXPECT_EQ(errors(), "102520") << text;
  }
}

TEST_F(Arith, CalcParseReadsOnlyItsText) {
  // The text ends at its 59th byte, whatever follows it.
  char buf[kCalcTextLen + 1];
  std::memset(buf, ' ', sizeof buf);
  buf[58] = 'A';
  buf[59] = 'I';
  calc_node *n = parse_calc(buf);
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->kind, kNodeVar);
  EXPECT_EQ(n->second.len, 1u);
  free_nodes(n);
  buf[58] = '(';
  EXPECT_EQ(parse_calc(buf), nullptr);
}

// ---- COMPUTE and TOTAL ----

constexpr u16 kVCompute = 20;
constexpr u16 kVTotal = 78;

stmt compute(u16 verb, const char *dst, const char *src, char oper, const char *src_ap = "TST") {
  stmt s(verb);
  s.ref(0, "TST", dst).ref(30, src_ap, src).raw(60, {static_cast<u8>(oper)});
  return s;
}

TEST_F(Arith, ComputeCode) {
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
       "ALTER_ELEM top=1; PD_ADD arg=0 dec=2; PD_EQ arg=0 dec=2"},
      {"V", "P5D3", '-',
       "COMPUTE_OPRND sign=1 type=12 len=9 which=1 dec=0; COMPUTE_OPRND sign=1 type=8 len=5 which=2 dec=3; "
       "PD_SUB arg=0 dec=0; PD_EQ arg=0 dec=0"},
      {"P52", "A10", 'P',
       "CNV_SRC len=10; COMPUTE_OPRND sign=1 type=8 len=4 which=1 dec=2; COMPUTE_OPRND sign=0 type=8 len=16 "
       "which=2 dec=0; PD_HASH_ADD digits=7 dec=2; PD_EQ arg=0 dec=2"},
      {"P52", "A300", 'M',
       "CNV_SRC len=255; COMPUTE_OPRND sign=1 type=8 len=4 which=1 dec=2; COMPUTE_OPRND sign=0 type=8 len=16 "
       "which=2 dec=0; PD_HASH_SUB digits=7 dec=2; PD_EQ arg=0 dec=2"},
      {"B4S", "P5", 'M',
       "COMPUTE_OPRND sign=1 type=5 len=4 which=1 dec=2; COMPUTE_OPRND sign=1 type=8 len=5 which=2 dec=2; "
       "ALTER_ELEM top=0; PD_HASH_SUB digits=9 dec=2; BIN_PD_EQ arg=0 dec=2"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(compile({compute(kVCompute, c.dst, c.src, c.oper)}), std::string("IRA_1 v0; IRA_2 v1; ") + c.code)
        << c.dst << c.oper << c.src;
    EXPECT_EQ(errors(), "") << c.dst << c.oper << c.src;
  }
  // '1' and '2' are 'P' and 'M', byte for byte.
  for (const auto &[digit, letter] : {std::pair{'1', 'P'}, std::pair{'2', 'M'}}) {
    compile({compute(kVCompute, "P52", "A10", letter)});
    std::vector<std::vector<u8>> want;
    for (const inst &i : code) want.push_back(bytes(i.name.c_str()));
    compile({compute(kVCompute, "P52", "A10", digit)});
    std::vector<std::vector<u8>> got;
    for (const inst &i : code) got.push_back(bytes(i.name.c_str()));
    EXPECT_EQ(got, want) << digit;
  }
}

TEST_F(Arith, ComputeRefusals) {
  static const struct {
    const char *dst, *src;
    char oper;
  } cases[] = {
      {"B4S", "P5", 'P'},    {"B4S", "B2U", 'M'},  {"P5", "B4S", 'X'}, {"P5", "B4S", ' '},
      {"DDATE", "B4S", '+'}, {"P5", "DDATE", '+'}, {"L", "B4S", '+'},  {"P5", "L", '+'},
      {"P5", "A10", '+'},    {"P5", "A10", '/'},   {"P5", "AT2", 'P'}, {"A10", "P5", '+'},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(compile({compute(kVCompute, c.dst, c.src, c.oper)}), "IRA_1 v0; IRA_2 v1") << c.dst << c.oper << c.src;
    EXPECT_EQ(errors(), "101160") << c.dst << c.oper << c.src;
  }
  // An 8-byte binary is refused before it could be read as 4 bytes.
  for (const auto &[dst, src] : {std::pair{"B8S", "B4S"}, std::pair{"P5", "B8S"}}) {
    EXPECT_EQ(compile({compute(kVCompute, dst, src, '+')}).find("COMPUTE_OPRND"), std::string::npos) << dst << src;
    EXPECT_NE(errors(), "") << dst << src;
  }
  // An application not installed: a run-time ABORT, and the statement
  // counts as compiled.
  EXPECT_EQ(compile({compute(kVCompute, "P5", "X", '+', "ZZZ")}), "IRA_1 v0; ABORT msg=101910");
  EXPECT_EQ(errors(), "");
  EXPECT_TRUE(h->pc->err_cnt == 0);
}

TEST_F(Arith, Total) {
  proc_type = 3;  // an output process keeps summaries
  for (u8 owner : {3, 4, 6, 7, 9}) {
    EXPECT_EQ(compile({compute(kVTotal, "SCNUM", "P5", '+')}, owner),
              "IRA_SUM sum=0 reg=1; IRA_BUCKET reg=1; IRA_2 v0; COMPUTE_OPRND sign=1 type=12 len=9 which=1 dec=0; "
              "COMPUTE_OPRND sign=1 type=8 len=5 which=2 dec=2; PD_ADD arg=0 dec=0; PD_EQ arg=0 dec=0")
        << int(owner);
    EXPECT_EQ(errors(), "") << int(owner);
  }
  EXPECT_EQ(compile({compute(kVTotal, "SCNUM", "B4S", '*')}, 3),
            "IRA_SUM sum=0 reg=1; IRA_BUCKET reg=1; IRA_2 v0; COMPUTE_OPRND sign=1 type=12 len=9 which=1 dec=0; "
            "COMPUTE_OPRND sign=1 type=5 len=4 which=2 dec=2; ALTER_ELEM top=1; PD_MUL arg=0 dec=0; PD_EQ arg=0 dec=0");
  // A total of a packed field: its decimals.
  EXPECT_EQ(compile({compute(kVTotal, "P5", "B4S", '-')}, 3),
            "IRA_SUM sum=0 reg=1; IRA_BUCKET reg=1; IRA_2 v0; COMPUTE_OPRND sign=1 type=12 len=9 which=1 dec=2; "
            "COMPUTE_OPRND sign=1 type=5 len=4 which=2 dec=2; ALTER_ELEM top=1; PD_SUB arg=0 dec=2; PD_EQ arg=0 dec=2");
  for (u8 owner : {1, 2, 5, 8, 10}) {
    EXPECT_EQ(compile({compute(kVTotal, "SCNUM", "P5", '+')}, owner), "NOP") << int(owner);
    EXPECT_EQ(errors(), "") << int(owner);
  }
  for (char oper : {'X', '='}) {
    compile({compute(kVTotal, "SCNUM", "P5", oper)}, 3);
    EXPECT_EQ(errors(), "101780") << oper;
  }
  compile({compute(kVTotal, "SCNUM", "A10", '+')}, 3);
  EXPECT_EQ(errors(), "101780");
}

}  // namespace
