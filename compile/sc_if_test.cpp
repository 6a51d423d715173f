// Tests of IF, AND and OR: the comparison of each pair of storage types,
// the short cut of AND and OR, and the comparisons that cannot be made.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

#include "compile/sc_ctl.h"
#include "compile/testing/sc_suite.h"
#include "process/pc.h"

namespace {

using namespace sc_testing;

// Checks what the condition statements compile to. The helpers build one statement each, the
// fixture compiles a list of them, and the tests compare the rendered instructions or the reported
// messages with fixed text. The results in ok, code and h belong to the latest compile, so they
// must be read before the next one.
constexpr u16 kVIf = 38, kVAnd = 3, kVOr = 52;

class If : public compiled {
 protected:
  // The code without the operand loads of registers 1 and 2.
  std::string compile(std::vector<stmt> s) {
    pages(std::move(s));
    // IRA_3 is not in this list, so the in and not in cases still show their load of register 3.
    return brief({"IRA_1", "IRA_2", "CNST_1", "CNST_2"});
  }
};

// References at 0 and 30 and the operator at 60 match what cmpl_if_and_or reads: two references of
// fref::kLen bytes, then one byte.
stmt cmp(const char *f1, const char *f2, u8 oper, u16 verb = kVIf, const char *tf = "     ") {
  stmt s(verb, tf);
  s.ref(0, "TST", f1).ref(30, "TST", f2).raw(60, {oper});
  return s;
}
// The constant is compared with its own length, so ABC counts as 3 characters.
stmt cmp_lit(const char *f1, const char *text, u8 oper, u16 verb = kVIf) {
  stmt s(verb);
  s.ref(0, "TST", f1).lit(30, text).raw(60, {oper});
  return s;
}

// The expected numbers can be worked out by hand. forms=33 is a signed 1-byte binary, form 6,
// against an unsigned one, form 3: (6 - 1) * 6 + 3. Texts of 4 and 10 share 4 characters and leave
// a rest of 6.
TEST_F(If, ComparisonOfEachTypePair) {
  struct {
    stmt s;
    const char *code;
  } cases[] = {
      {cmp_lit("A10", "ABC", 1),
       "IF_STR_EQ shift=10 len=3 op=1 if=1; IF_STR_REST shift=10 rest=7 len=3 op=1 longer=1 if=1"},
      {cmp("A4", "A10", 5), "IF_STR_EQ shift=10 len=4 op=5 if=1; IF_STR_REST shift=10 rest=6 len=4 op=5 longer=2 if=1"},
      {cmp("A10", "A10", 6), "IF_STR_EQ shift=10 len=10 op=6 if=1"},
      {cmp("A10", "AJUST", 2), "IF_STR_JUST shift=10 len1=10 len2=10 op=2 if=1"},
      {cmp("L", "L", 1), "IF_STR_EQ shift=10 len=1 op=1 if=1"},
      // Days to centuries in common; operand 2's mask text first.
      {cmp("DFULL", "DDATE", 3),
       "IF_DAT shift=10 size=121 first=0 count=4 op=3 if=1 "
       "blk1=1000000000000000180000000000000000000000000000000801040001000000 "
       "blk2=0a000000000000000e0000000000000000000000000000000805040001000000"},
      {cmp("B1U", "P5", 3),
       "CNV_PD sign=0 len=1 reg=1; COMP_XPND_FIX_FIX dec1=0 dec2=2 len1=16 len2=5; "
       "IF_PD shift=10 len1=16 len2=5 op=3 if=1"},
      {cmp("P5", "B4S", 3),
       "CNV_PD sign=1 len=4 reg=2; COMP_XPND_FIX_FIX dec1=2 dec2=2 len1=5 len2=16; "
       "IF_PD shift=10 len1=5 len2=16 op=3 if=1"},
      {cmp("B4S", "B2U", 4), "IF_BIN shift=10 op=4 forms=20 if=1 dec2=1 dec1=2"},
      {cmp("B1S", "B1U", 1), "IF_BIN shift=10 op=1 forms=33 if=1 dec2=0 dec1=0"},
      {cmp("V", "V", 5), "COMP_XPND_VAR_VAR len1=8 len2=8; IF_PD shift=10 len1=8 len2=8 op=5 if=1"},
      {cmp("V", "P5", 6), "COMP_XPND_FIX_VAR vlen=8 len=5 dec=2; IF_PD shift=10 len1=8 len2=5 op=6 if=1"},
      {cmp("P5", "V", 6), "COMP_XPND_VAR_FIX vlen=8 len=5 dec=2; IF_PD shift=10 len1=5 len2=8 op=6 if=1"},
      {cmp_lit("A10", "AB", 7), "IRA_3 ira=2; IF_IN shift=10 len1=10 len2=2 if=1"},
      {cmp_lit("A10", "AB", 8), "IRA_3 ira=2; IF_EX shift=10 len1=10 len2=2 if=1"},
  };
  for (auto &c : cases) {
    // EXPECT lets the loop go on, so one failing case does not hide those after it.
    EXPECT_EQ(compile({c.s}), c.code);
    EXPECT_TRUE(ok) << h->errors();
  }
}

// IF_DAT's mask texts behind the blocks, operand 2's first: swapping the
// operands swaps the two texts.
TEST_F(If, DateMasksOperandTwoFirst) {
  auto masks = [&](const char *f1, const char *f2) {
    compile({cmp(f1, f2, 1)});
    const inst *i = find("IF_DAT");
    EXPECT_NE(i, nullptr);
    // EXPECT does not leave the lambda, so a missing instruction returns an empty text, which the
    // ASSERT below catches for the first call.
    if (i == nullptr) return std::make_pair(std::string(), 0u);
    const u8 *p = h->sc->page + i->at.off;
    // The blocks start at 48 and 16, and each holds its mask length at byte 8.
    const u16 len2 = velt::get_u16le(p + 48 + 8);
    const u16 len1 = velt::get_u16le(p + 16 + 8);
    return std::make_pair(std::string(reinterpret_cast<const char *>(p + 80), len1 + len2), static_cast<u32>(len2));
  };
  const auto [a, a2] = masks("DFULL", "DDATE");
  const auto [b, b2] = masks("DDATE", "DFULL");
  ASSERT_FALSE(a.empty());
  EXPECT_NE(a2, b2);
  // Exchanging the two parts of b must give a: with mask lengths 14 and 24, a is 14 + 24 and b is
  // 24 + 14.
  EXPECT_EQ(a, b.substr(b2) + b.substr(0, b2));
}

TEST_F(If, AndAndOrStepOverTheComparison) {
  compile({cmp("A10", "A4", 1), cmp("A10", "A4", 1, kVAnd), cmp("A10", "A4", 1, kVOr)});
  EXPECT_TRUE(ok) << h->errors();
  // The offsets prove the jump: CHK_TF at 60 takes 16 bytes and the two comparisons 12 and 16, so
  // the target is 104, where the next statement loads its operands. IF has no CHK_TF.
  EXPECT_EQ(render(code),
            "1:0 IRA_1 ira=1\n1:8 IRA_2 ira=2\n1:16 IF_STR_EQ shift=10 len=4 op=1 if=1\n"
            "1:28 IF_STR_REST shift=10 rest=6 len=4 op=1 longer=1 if=1\n1:44 IRA_1 ira=1\n1:52 IRA_2 ira=2\n"
            "1:60 CHK_TF target=1:104 shift=10 or=0\n1:76 IF_STR_EQ shift=10 len=4 op=1 if=0\n"
            "1:88 IF_STR_REST shift=10 rest=6 len=4 op=1 longer=1 if=0\n1:104 IRA_1 ira=1\n1:112 IRA_2 ira=2\n"
            "1:120 CHK_TF target=1:164 shift=10 or=1\n1:136 IF_STR_EQ shift=10 len=4 op=1 if=0\n"
            "1:148 IF_STR_REST shift=10 rest=6 len=4 op=1 longer=1 if=0\n1:164 END\n");
}

// A pair that cannot be compared is reported under its verb's own message, but a date without a
// matching partner gives 102400. Operator 10 lies beyond the last valid one, 9.
TEST_F(If, ComparisonsThatCannotBeMade) {
  struct {
    stmt s;
    const char *errors;
  } cases[] = {
      {cmp("DYMD", "DTIME", 1), "102400@100"},        {cmp("DDATE", "P5", 1), "102400@100"},
      {cmp("DDATE", "A10", 1), "102400@100"},         {cmp("SCA13", "A10", 1), "101370@100"},
      {cmp("SCNONE", "A10", 1, kVAnd), "100960@100"}, {cmp("B4S", "A10", 1, kVOr), "101510@100"},
      {cmp("A10", "A10", 10), "101370@100"},
  };
  for (auto &c : cases) {
    compile({c.s});
    EXPECT_FALSE(ok);
    EXPECT_EQ(h->errors(true), c.errors);
  }
  // An unknown application fails at run time, not in the compile.
  stmt s(kVIf);
  s.ref(0, "ZZZ", "A10").ref(30, "TST", "A10").raw(60, {1});
  // No comparison follows the ABORT, and the statement still counts as compiled.
  EXPECT_EQ(compile({s}), "ABORT msg=101910");
  EXPECT_TRUE(ok) << h->errors();
}

}  // namespace
