// Field instructions: APPEND, SET TEMP and SET between binary, packed and
// token fields compiled from fixtures and run, each row the source, the
// target after or the error with the target as it was; under ON OVERFLOW
// every refused store leaves its target; the instructions no statement
// reaches run through the handler table.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/com.h"
#include "core/mark.h"
#include "interp/ii_err.h"
#include "interp/ii_flow.h"
#include "interp/ii_ld.h"
#include "interp/testing/ii_testing_ld.h"
#include "types/cnv.h"
#include "types/num.h"
#include "types/pd.h"

namespace {
namespace ii_fld_test {

using namespace velt;
using namespace ii_ld_testing;
using sc_testing::stmt;

constexpr u16 kVAppend = 4, kVSetTemp = 73, kVCnvBin = 16, kVLabel = 42;

stmt append(const char *dst, const char *lit, u8 gap) {
  stmt s(kVAppend);
  s.ref(0, "TST", dst).lit(30, lit).raw(60, {gap});
  return s;
}

// A position operand: a number, or a 0LA variable of two characters.
std::vector<u8> pos(i16 v) { return {static_cast<u8>(v & 0xFF), static_cast<u8>((v >> 8) & 0xFF), 0, 0}; }
std::vector<u8> var(const char *name) { return {static_cast<u8>(name[0]), static_cast<u8>(name[1]), 1, 0}; }

// SET TEMP FROM the field: count characters from its position into TEMP
// ALPHA at the temporary's position.
stmt set_temp_from(const char *field, std::vector<u8> tpos, std::vector<u8> count, std::vector<u8> fpos) {
  stmt s(kVSetTemp);
  s.raw(0, tpos).raw(4, count).text(8, "FROM", 4).raw(12, fpos).ref(16, "TST", field).text(46, "ALPHA", 5);
  return s;
}

class Fld : public ::testing::Test {
 public:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(start()); }
  void TearDown() override { stop(); }
};

TEST_F(Fld, AppendAddsBehindTheTextWhenThereIsRoom) {
  static const row kRows[] = {
      {append("A6", "XY", 1), "A6", "AB", nullptr, nullptr, "'AB XY '"},
      {append("A6", "XY", 1), "A6", "", nullptr, nullptr, "' XY   '"},
      {append("A6", "XY", 1), "A6", "ABCDE", nullptr, nullptr, "'ABCDE '"},
      {append("A6", "XY", 0), "A6", "ABCDE", nullptr, nullptr, "'ABCDEX'"},
      {append("A6", "XY", 4), "A6", "AB", nullptr, nullptr, "'AB    '"},
  };
  run_rows(kRows, std::size(kRows));
}

TEST_F(Fld, SetTempCopiesASubstringAndBlankFillsTheCount) {
  const std::string x60(60, 'x');
  const std::string hij = "'HIJ" + std::string(12, ' ') + std::string(45, 'x') + "'";
  const std::string all = "'ABCDEFGHIJ" + std::string(50, ' ') + "'";
  const std::string at3 = "'xxCDEx" + std::string(54, 'x') + "'";
  const std::string refused = "E300170 '" + x60 + "'";
  const row rows[] = {
      {set_temp_from("A10", pos(0), pos(3), pos(1)), "TEMP ALPHA", x60.c_str(), "A10", "ABCDEFGHIJ", refused.c_str()},
      {set_temp_from("A10", pos(1), pos(15), pos(8)), "TEMP ALPHA", x60.c_str(), "A10", "ABCDEFGHIJ", hij.c_str()},
      {set_temp_from("A10", pos(3), pos(3), pos(3)), "TEMP ALPHA", x60.c_str(), "A10", "ABCDEFGHIJ", at3.c_str()},
      // A count of 65538 from a variable loads as 65535: the whole rest.
      {set_temp_from("A10", pos(1), var("AI"), pos(1)), "TEMP ALPHA", x60.c_str(), "AI", "65538", all.c_str(), "0LA"},
  };
  for (const row &x : rows) {
    proc p({x.s});
    ASSERT_NE(p.p->m, nullptr);
    ASSERT_TRUE(put(p.f("TEMP ALPHA", "0LA"), x.dst_v));
    ASSERT_TRUE(put(p.f("A10"), "ABCDEFGHIJ"));
    ASSERT_TRUE(put(p.f(x.src, x.src_ap), x.src_v));
    EXPECT_EQ(outcome(p, "TEMP ALPHA", "0LA"), x.want);
  }
}

// SET between binary and packed fields: the decimal alignment, the range
// of each target, the digits of a fixed target before its shift.
TEST_F(Fld, SetBetweenBinaryAndPackedFieldsStoresOrRefuses) {
  static const row kRows[] = {
      // packed to binary
      {set("B1S3", "P5"), "B1S3", "9", "P5", "-128.00", "E300540 9"},
      {set("B1S3", "P5"), "B1S3", "9", "P5", "-127.49", "-127"},
      {set("B1U3", "P5"), "B1U3", "9", "P5", "255.00", "255"},
      {set("B1U3", "P5"), "B1U3", "9", "P5", "-1.00", "E300540 9"},
      {set("B1U3", "P5"), "B1U3", "9", "P5", "-0.004", "0"},
      {set("B2S", "P5"), "B2S", "9", "P5", "-32767.50", "E300540 9"},
      {set("B4U", "P8"), "B4U", "9", "P8", "4294967295.00", "4294967295"},
      {set("B4U", "P8"), "B4U", "9", "P8", "4294967296.00", "E300540 9"},
      {set("B4U", "P8"), "B4U", "9", "P8", "4294967295.49", "4294967295"},
      {set("B4S", "P8"), "B4S", "9", "P8", "-21474836.47", "-2147483647"},
      {set("B4S", "P5D3"), "B4S", "9", "P5D3", "1.235", "124"},
      {set("B4U", "V"), "B4U", "9", "V", "100000000000000/-4", "E300540 9"},
      {set("B4U", "V"), "B4U", "9", "V", "123/-3", "123000"},
      {set("B4F", "V"), "B4F", "9", "V", "12345/3", "1235"},
      // binary to binary
      {set("B1S", "B4S"), "B1S", "9", "B4S", "149", "2"},
      {set("B2S", "B1U3"), "B2S", "9", "B1U3", "255", "255"},
      {set("B2S", "B1S3"), "B2S", "9", "B1S3", "-1", "-1"},
      {set("B1U", "B1S"), "B1U", "9", "B1S", "-1", "E300540 9"},
      {set("B4S", "B1U3"), "B4S", "9", "B1U3", "200", "20000"},
      {set("B4S", "B4U"), "B4S", "9", "B4U", "21474837", "E300540 9"},
      {set("B1S3", "B2S"), "B1S3", "9", "B2S", "-128", "E300540 9"},
      // binary to packed and to a work variable
      {set("P5", "B4S"), "P5", "1.00", "B4S", "-1234", "-12.34"},
      {set("P5", "B1S"), "P5", "1.00", "B1S", "-5", "-5.00"},
      {set("V", "B4S"), "V", "5", "B4S", "1234", "1234/2"},
      {set("V", "B4U"), "V", "5", "B4U", "4294967295", "4294967295/0"},
      {set("P5D3", "B4U"), "P5D3", "1.000", "B4U", "4000000", "E300540 1.000"},
      {set("P5D3", "B4U"), "P5D3", "1.000", "B4U", "400000", "400000.000"},
      {set("P5", "B4U"), "P5", "1.00", "B4U", "4294967295", "E300540 1.00"},
      // text to packed: the 31-digit temporary stored
      {set("P5", "A10"), "P5", "1.00", "A10", "1234567.89", "1234567.89"},
      {set("P5", "A10"), "P5", "1.00", "A10", "12345678.9", "E300540 1.00"},
      // numbers to logic
      {set("L", "P5"), "L", " ", "P5", "0.00", "0"},
      {set("L", "P5"), "L", " ", "P5", "-0.01", "1"},
      {set("L", "V"), "L", " ", "V", "1/-4", "1"},
      {set("L", "V"), "L", " ", "V", "0/3", "0"},
  };
  run_rows(kRows, std::size(kRows));
}

// A token field's text: the group loaded at the first run, the text cut to
// the target, "?" for an id the group does not know.
TEST_F(Fld, TokenToTextGivesTheTextOrQuestionMarks) {
  static const row kRows[] = {
      {set("A10", "BTOK"), "A10", "X", "BTOK", "2", "'GREEN     '"},
      {set("A2", "BTOK"), "A2", "X", "BTOK", "3", "'BL'"},
      {set("A10", "BTOK"), "A10", "X", "BTOK", "9", "'\?\?\?\?\?\?\?\?\?\?'"},
  };
  run_rows(kRows, std::size(kRows));
  proc p({set("A10", "BTOK")});
  ASSERT_NE(p.p->m, nullptr);
  for (const char *id : {"1", "3"}) {
    ASSERT_TRUE(put(p.f("BTOK"), id));
    EXPECT_EQ(outcome(p, "A10"), std::string(id[0] == '1' ? "'RED       '" : "'BLUE      '"));
  }
}

// The errors the Parts' faults would have stored a wrong value for: under
// ON OVERFLOW each leaves its target as it was and the run goes on at the
// label.
TEST_F(Fld, UnderOnOverflowEveryRefusedStoreLeavesItsTarget) {
  static const row kRows[] = {
      {set("B4U", "A10"), "B4U", "9", "A10", "9999999999", "9"},
      {set("B4S", "A10"), "B4S", "9", "A10", "3000000000", "9"},
      {set("P5D3", "B4U"), "P5D3", "1.000", "B4U", "4000000", "1.000"},
      {set("P10", "V"), "P10", "7", "V", "1/-19", "7"},
      {set("P8", "V"), "P8", "1.00", "V", "100000000000000/-4", "1.00"},
      {set("B4U", "V"), "B4U", "9", "V", "100000000000000/-4", "9"},
      {set("V", "P10D2"), "V", "5", "P10D2", "1234567890123456.78", "5/0"},
      {[] {
         stmt s(kVCnvBin);
         s.ref(0, "TST", "P5D3").ref(30, "TST", "A4");
         return s;
       }(),
       "P5D3", "1.000", "A4", "\x01\x65\xCD\x1D", "1.000"},
  };
  for (const row &x : kRows) {
    const std::vector<stmt> s = {ii_testing::label(kVOverflow, "L1"), x.s, ii_testing::label(kVLabel, "L1")};
    EXPECT_EQ(run_row(x, s), x.want) << x.dst << " = " << x.src << " " << x.src_v;
  }
}

// A literal SET into an alpha field takes the field's whole width: the
// literal's 22 characters, blanks after them, then placed by the field's
// own alignment; every byte of the field is read back.
TEST_F(Fld, SetOfALiteralFillsTheWholeAlphaField) {
  const std::string full = "ABCDEFGHIJKLMNOPQRSTUV";  // the literal's whole width
  auto quoted = [](const std::string &t, size_t width) { return "'" + t + std::string(width - t.size(), ' ') + "'"; };
  struct {
    const char *dst, *ap;
    u32 width;
    const char *lit;
    std::string want;
  } cases[] = {
      {"A10", "TST", 10, "SE FIXTURE", quoted("SE FIXTURE", 10)},
      {"A22", "TST", 22, "SE FIXTURE", quoted("SE FIXTURE", 22)},
      {"A22", "TST", 22, full.c_str(), quoted(full, 22)},
      {"A23", "TST", 23, full.c_str(), quoted(full, 23)},
      {"A30", "TST", 30, "SE FIXTURE", quoted("SE FIXTURE", 30)},
      {"A80", "TST", 80, full.c_str(), quoted(full, 80)},
      {"A300", "TST", 300, "SE FIXTURE", quoted("SE FIXTURE", 300)},
      {"AR30", "TST", 30, "SE FIXTURE", "'" + std::string(20, ' ') + "SE FIXTURE'"},
      {"NEXT PROCESS NAME", "0LA", 30, "SE FIXTURE", quoted("SE FIXTURE", 30)},
  };
  for (const auto &c : cases) {
    stmt s(kVSet);
    s.ref(0, c.ap, c.dst).lit(30, c.lit);
    proc p({s});
    ASSERT_NE(p.p->m, nullptr) << c.dst;
    ASSERT_TRUE(put(p.f(c.dst, c.ap), std::string(c.width, 'x'))) << c.dst;
    EXPECT_EQ(outcome(p, c.dst, c.ap), c.want) << c.dst << " = " << c.lit;
  }
}

// IF compares a long field with a literal over the field's whole width:
// the literal counts as blank-filled, and a character past its 22 makes
// the two differ.
TEST_F(Fld, IfComparesALongFieldWithALiteral) {
  constexpr u16 kVIf = 38;
  constexpr u8 kEqual = 1;
  auto if_equal = [](const char *dst, const char *lit) {
    stmt s(kVIf);
    s.ref(0, "TST", dst).lit(30, lit).raw(60, {kEqual});
    return s;
  };
  stmt mark(kVSet, "T    ");
  mark.ref(0, "TST", "A2").lit(30, "EQ");
  struct {
    const char *field, *value, *lit;
    bool equal;
  } cases[] = {
      {"A30", "SE FIXTURE", "SE FIXTURE", true},
      {"A80", "ABCDEFGHIJKLMNOPQRSTUV", "ABCDEFGHIJKLMNOPQRSTUV", true},
      {"A30", "ABCDEFGHIJKLMNOPQRSTUVW", "ABCDEFGHIJKLMNOPQRSTUV", false},
      {"A23", "SE FIXTURE", "SE FIXTURF", false},
  };
  for (const auto &c : cases) {
    proc p({if_equal(c.field, c.lit), mark});
    ASSERT_NE(p.p->m, nullptr) << c.field;
    ASSERT_TRUE(put(p.f(c.field), c.value));
    ASSERT_TRUE(put(p.f("A2"), ""));
    EXPECT_EQ(outcome(p, "A2"), c.equal ? "'EQ'" : "'  '") << c.field << " " << c.value;
  }
}

// ---- Through the handler table ----

class FldTable : public Fld {
 public:
  bench1 b;
  // The text field of len bytes holding text.
  u8 *text(const char *t, u32 len) {
    u8 *p = b.area(len + 4);
    std::memset(p, ' ', len);
    std::memcpy(p, t, std::strlen(t));
    return p;
  }
};

TEST_F(FldTable, AppendFixSeparatesWithUnderscores) {
  static const struct {
    const char *target;
    u8 gap;
    const char *want;
  } kRows[] = {
      {"AB", 1, "AB_XY "}, {"ABCD", 3, "ABCD__"}, {"", 1, "_XY   "}, {"   ABC", 1, "_XYABC"}, {"ABCDEF", 1, "ABCDEF"},
  };
  for (const auto &x : kRows) {
    u8 *t = text(x.target, 6);
    b.reg(0, t);
    b.reg(1, text("XY", 2));
    EXPECT_EQ(b.exec(crafted(253, cat({le16(6), le16(2), {x.gap}}))), kEndNormal);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(t), 6), x.want) << x.target;
  }
}

TEST_F(FldTable, RoundingDivisionOfTheAccumulatorRoundsHalvesDown) {
  static const struct {
    u32 v, divisor, want;
  } kRows[] = {{5, 2, 2}, {7, 4, 2}, {6, 4, 1}, {4294967295u, 2, 2147483647u}, {9, 10, 1}, {5, 10, 0}};
  for (const auto &x : kRows) {
    put_u32le(b.r->s[1], x.v);
    EXPECT_EQ(b.exec(crafted(381, le32(x.divisor))), kEndNormal);
    EXPECT_EQ(get_u32le(b.r->s[1]), x.want) << x.v << "/" << x.divisor;
  }
}

TEST_F(FldTable, UnxpndStoresTheTemporaryOrLeavesTheTarget) {
  u8 *t = b.area(4);
  fld f{t, 3, 8, 0, true};
  ASSERT_TRUE(put(f, "77"));
  b.reg(0, t);
  ASSERT_TRUE(pd_cvp(b.r->s[0], kWideLen, 123456));
  EXPECT_EQ(b.exec(crafted(301, le16(3))), kErrOverflow);
  EXPECT_EQ(show(f), "77");
  ASSERT_TRUE(pd_cvp(b.r->s[0], kWideLen, -12345));
  EXPECT_EQ(b.exec(crafted(301, le16(3))), kEndNormal);
  EXPECT_EQ(show(f), "-12345");
}

// Two numbers widened to 31 digits at the same decimals; a work variable's
// decimals count signed.
TEST_F(FldTable, ComparisonOperandsWidenToTheSameDecimals) {
  u8 *a = b.area(12), *c = b.area(12);
  static const struct {
    u16 op;
    const char *v1, *v2;
    std::vector<u8> ops;
    const char *want;  // S1 and S2 at the common decimals
  } kRows[] = {
      {423, "12.34", "5", cat({{2, 0}, le16(5), le16(5)}), "1234 500"},
      {423, "1.5", "0.125", cat({{1, 3}, le16(5), le16(5)}), "1500 125"},
      {279, "12/-4", "5/2", cat({le16(8), le16(8)}), "12000000 5"},
      {273, "1/-2", "7.5", cat({le16(8), le16(5), {1}}), "1000 75"},
      {277, "3", "25/1", cat({le16(8), le16(5), {0}}), "30 25"},
      {279, "1/-29", "5/3", cat({le16(8), le16(8)}), "E300540"},
  };
  for (const auto &x : kRows) {
    const bool var1 = x.op == 279 || x.op == 273, var2 = x.op == 279 || x.op == 277;
    const u8 dec1 = x.op == 423 ? x.ops[0] : x.op == 277 ? x.ops[4] : 0;
    const u8 dec2 = x.op == 423 ? x.ops[1] : x.op == 273 ? x.ops[4] : 0;
    ASSERT_TRUE(put(var1 ? fld{a, 9, 12, 0, true} : fld{a, 5, 8, dec1, true}, x.v1));
    ASSERT_TRUE(put(var2 ? fld{c, 9, 12, 0, true} : fld{c, 5, 8, dec2, true}, x.v2));
    b.reg(0, a);
    b.reg(1, c);
    const u32 end = b.exec(crafted(x.op, x.ops));
    std::string got = last_error() != 0
                          ? "E" + std::to_string(last_error())
                          : show(fld{b.r->s[0], 16, 8, 0, true}) + " " + show(fld{b.r->s[1], 16, 8, 0, true});
    EXPECT_EQ(got, x.want) << x.op << " " << x.v1 << " " << x.v2;
    if (end == kEndNormal) {
      EXPECT_EQ(b.r->r[0], to_off(b.r->s[0]));
      EXPECT_EQ(b.r->l[1], 16);
    }
  }
}

// CNV_TEXT keeps a level false once an element failed, at every level.
TEST_F(FldTable, CnvTextKeepsAnEarlierFailureAtItsOwnLevel) {
  cnv_blk blk{};
  blk.cnv_type = ET_BIN;
  blk.int_len = 4;
  blk.rows = 1;
  blk.cols = 6;
  blk.dspl_len = 6;
  blk.pitch = 6;
  cv_num_sec *ns = num_sec(&blk);
  ns->kind = kNumS4;
  ns->int_digits = ns->tot_digits = 6;
  SET_BLANK(ns->msk, kMaskLen);
  std::memcpy(ns->msk, "-99999", 6);
  ASSERT_TRUE(cv_num_msk(&blk));
  std::vector<u8> blk_bytes(sizeof blk);
  std::memcpy(blk_bytes.data(), &blk, sizeof blk);
  u8 *field = b.area(4), *good = text("12", 6), *bad = text("XY", 6);
  b.reg(0, field);
  for (u32 level : {2u, 4u, 6u, 8u, 10u}) {
    crafted i(751, cat({le32(level), blk_bytes, std::vector<u8>(48, 0)}));
    b.r->tf_msk = kTfBlank;
    b.reg(1, bad);
    EXPECT_EQ(b.exec(i), kEndNormal);
    EXPECT_EQ(tf_level(b.r->tf_msk, level), kTfFalse) << level;
    b.reg(1, good);
    EXPECT_EQ(b.exec(i), kEndNormal);
    EXPECT_EQ(tf_level(b.r->tf_msk, level), kTfFalse) << level;
    b.r->tf_msk = kTfBlank;
    EXPECT_EQ(b.exec(i), kEndNormal);
    EXPECT_EQ(tf_level(b.r->tf_msk, level), kTfTrue) << level;
    EXPECT_EQ(get_u32le(field), 12u);
  }
}

}  // namespace ii_fld_test
}  // namespace
