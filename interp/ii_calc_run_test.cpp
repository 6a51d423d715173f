// CALC, COMPUTE, TOTAL, IF, AND and OR compiled from statements and run:
// one table a statement family, each row the operands set by name and the
// fields after the run, or 300540 with the field as it was (and, under ON
// OVERFLOW, the target reached).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/mark.h"
#include "interp/ii_calc.h"
#include "interp/ii_err.h"
#include "interp/ii_flow.h"
#include "interp/ii_flow_testing.h"
#include "interp/ii_ld.h"
#include "interp/testing/ii_testing.h"
#include "interp/testing/ii_testing_calc.h"
#include "interp/testing/ii_testing_ld.h"
#include "process/pl.h"
#include "process/testing/pc_testing.h"
#include "process/testing/pl_testing.h"
#include "types/date.h"

namespace {
namespace ii_calc_run_test {

using namespace velt;
using ii_testing::at;
using ii_testing::label;
using sc_testing::calc_stmt;
using sc_testing::compute_stmt;
using sc_testing::kVCompute;
using sc_testing::stmt;

constexpr u16 kVOverflow = 54, kVIf = 38, kVAnd = 3, kVOr = 52;
constexpr const char *kOverflow = "300540";

using sets = std::vector<std::pair<const char *, const char *>>;
using checks = std::vector<std::pair<const char *, const char *>>;

struct row {
  const char *what;
  std::vector<stmt> s;
  sets set;
  // The fields after the run; one "300540" alone: the run ends with it and
  // every field set keeps its bytes.
  checks want;
  bool old_mul = false;
  bool no_neg = false;
};

stmt compute(const char *dst, char oper, const char *src, const char *src_ap = "TST") {
  return compute_stmt(kVCompute, dst, src, oper, src_ap);
}

stmt cmp(const char *f1, u8 oper, const char *f2, u16 verb = kVIf, const char *tf = "     ") {
  stmt s(verb, tf);
  const ii_testing::field_ref a = ii_testing::field_of(f1), b = ii_testing::field_of(f2);
  s.ref(0, a.ap.c_str(), a.name.c_str()).ref(30, b.ap.c_str(), b.name.c_str()).raw(60, {oper});
  return s;
}

class CalcRun : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ii_testing::start());
    ASSERT_NO_FATAL_FAILURE(ii_testing::calc_fields());
    ii_flow_testing::stand_loads();
  }
  void TearDown() override {
    ii_old_pd_mul = false;
    ii_no_neg_int = false;
  }

  std::unique_ptr<ii_testing::process> load(std::vector<stmt> s) {
    const std::string name = "R" + std::to_string(++count_);
    for (stmt &x : s) x = at(name.c_str(), 1, x);
    [&] { ASSERT_NO_FATAL_FAILURE(ii_testing::define(name.c_str(), s)); }();
    auto p = std::make_unique<ii_testing::process>(name.c_str());
    EXPECT_EQ(p->load(), 1) << p->pcb->inv.end_status;
    return p;
  }

  // Runs the row (under ON OVERFLOW, whose target sets Z to 1) and checks
  // what it leaves; the end status.
  void run(const row &r, bool under_overflow = false) {
    SCOPED_TRACE(std::string(r.what) + (under_overflow ? " (ON OVERFLOW)" : ""));
    std::vector<stmt> s;
    if (under_overflow) s.push_back(label(kVOverflow, "L1"));
    s.insert(s.end(), r.s.begin(), r.s.end());
    if (under_overflow) {
      s.push_back(stmt(ii_testing::kVEnd));
      s.push_back(label(ii_testing::kVLabel, "L1"));
      s.push_back(calc_stmt("Z ", "1"));
    }
    auto p = load(std::move(s));
    if (p->m == nullptr) return;
    for (const auto &[f, v] : r.set) ASSERT_TRUE(ii_testing::set_field(*p, f, v)) << f << "=" << v;
    std::vector<std::string> before;
    for (const auto &kv : r.set) before.push_back(ii_testing::field_bytes(*p, kv.first));
    ii_old_pd_mul = r.old_mul;
    ii_no_neg_int = r.no_neg;
    const u32 end = p->run(1);
    ii_old_pd_mul = ii_no_neg_int = false;
    const bool fails = r.want.size() == 1 && std::string(r.want[0].first) == kOverflow;
    if (!fails) {
      EXPECT_EQ(end, kEndNormal);
      for (const auto &[f, v] : r.want) EXPECT_EQ(ii_testing::get_field(*p, f), v) << f;
      return;
    }
    EXPECT_EQ(end, under_overflow ? kEndNormal : kErrOverflow);
    for (size_t i = 0; i < r.set.size(); ++i)
      EXPECT_EQ(ii_testing::field_bytes(*p, r.set[i].first), before[i]) << r.set[i].first;
    if (under_overflow) {
      EXPECT_EQ(ii_testing::get_field(*p, "Z"), "1/0");
    }
  }
  void run_all(const std::vector<row> &rows) {
    for (const row &r : rows) {
      run(r);
      if (r.want.size() == 1 && std::string(r.want[0].first) == kOverflow) run(r, true);
    }
  }

  // Level 1 of the mask the run ended with.
  u32 level1(ii_testing::process &p) { return (p.call.tf >> 8) & 3; }

  int count_ = 0;
};

const checks kFails = {{kOverflow, ""}};

TEST_F(CalcRun, Calc) {
  const std::vector<row> rows = {
      {"1 / 3", {calc_stmt("A ", "1/3")}, {}, {{"A", "333333333333333/15"}}},
      {"2 / 4", {calc_stmt("A ", "2/4")}, {}, {{"A", "5/1"}}},
      {"4E8 x 1E7 / 2: 16 digits",
       {calc_stmt("A ", "B*C/2")},
       {{"B", "400000000"}, {"C", "10000000"}},
       {{"A", "200000000000000/-1"}}},
      {"1E8 x 1E8 / 1", {calc_stmt("A ", "B*B/1")}, {{"A", "7"}, {"B", "100000000"}}, kFails},
      {"10 / 0", {calc_stmt("A ", "10/0")}, {{"A", "7"}}, kFails},
      {"SQRT(-1)", {calc_stmt("A ", "@SQRT(-1)")}, {{"A", "7"}}, kFails},
      {"LOG(0)", {calc_stmt("A ", "@LOG(0)")}, {{"A", "7"}}, kFails},
      {"ACOS(2)", {calc_stmt("A ", "@ACOS(2)")}, {{"A", "7"}}, kFails},
      {"1E10 x 1E10", {calc_stmt("A ", "B*B")}, {{"B", "10000000000"}}, {{"A", "100000000000000/-6"}}},
      {"1E10 x 1E10, old multiplication",
       {calc_stmt("A ", "B*B")},
       {{"B", "10000000000"}},
       {{"A", "100000000000000/-6"}},
       true},
      {"two 20-digit products",
       {calc_stmt("A ", "(B*C)*(D*E)")},
       {{"A", "7"}, {"B", "1234567891"}, {"C", "2345678912"}, {"D", "3456789123"}, {"E", "4567891234"}},
       kFails},
      {"two 20-digit products, old multiplication",
       {calc_stmt("A ", "(B*C)*(D*E)")},
       {{"A", "7"}, {"B", "1234567891"}, {"C", "2345678912"}, {"D", "3456789123"}, {"E", "4567891234"}},
       kFails,
       true},
      {"19 digits into a work variable, then B = A + 0",
       {calc_stmt("A ", "B*C"), calc_stmt("D ", "A+0")},
       {{"B", "123456789012345"}, {"C", "12345"}},
       {{"A", "152407406035740/-4"}, {"D", "152407406035740/-4"}}},
      {"2147483648 into AI", {calc_stmt("AI", "B")}, {{"AI", "7"}, {"B", "2147483648"}}, kFails},
      {"2147483647.4 into AI", {calc_stmt("AI", "B")}, {{"B", "2147483647.4"}}, {{"AI", "2147483647"}}},
      {"-2147483648.5 into AI", {calc_stmt("AI", "B")}, {{"AI", "7"}, {"B", "-2147483648.5"}}, kFails},
      {"MOD by 0: not a number", {calc_stmt("A ", "@MOD(1,B)")}, {{"A", "7"}, {"B", "0"}}, kFails},
      {"EXP(50) past 10^17", {calc_stmt("A ", "@EXP(B)")}, {{"A", "7"}, {"B", "50"}}, kFails},
      {"POW(10,400): infinite", {calc_stmt("A ", "@POW(10,B)")}, {{"A", "7"}, {"B", "400"}}, kFails},
      // The second product loses a + b - 15 digits, not a + b - 31.
      {"two 19 and 20-digit products with decimals",
       {calc_stmt("A ", "(B*C)*(D*E)")},
       {{"B", "12345.67891"}, {"C", "23456.78912"}, {"D", "34567.89123"}, {"E", "45678.91234"}},
       {{"A", "457269444518480/-3"}}},
      {"the same, old multiplication",
       {calc_stmt("A ", "(B*C)*(D*E)")},
       {{"A", "7"}, {"B", "12345.67891"}, {"C", "23456.78912"}, {"D", "34567.89123"}, {"E", "45678.91234"}},
       kFails,
       true},
      {"negation of -5", {calc_stmt("A ", "-B")}, {{"B", "-5"}}, {{"A", "5/0"}}},
      {"binaries promoted: AI / BI", {calc_stmt("CI", "AI/BI")}, {{"AI", "7"}, {"BI", "2"}}, {{"CI", "4"}}},
  };
  run_all(rows);
}

TEST_F(CalcRun, EachFunctionAgainstTheLibrary) {
  static const struct {
    const char *text;
    double want;
  } cases[] = {
      {"@ACOS(B)", std::acos(0.25)},
      {"@ASIN(B)", std::asin(0.25)},
      {"@ATAN(B)", std::atan(0.25)},
      {"@COS(B)", std::cos(0.25)},
      {"@SIN(B)", std::sin(0.25)},
      {"@TAN(B)", std::tan(0.25)},
      {"@COSH(B)", std::cosh(0.25)},
      {"@SINH(B)", std::sinh(0.25)},
      {"@TANH(B)", std::tanh(0.25)},
      {"@EXP(B)", std::exp(0.25)},
      {"@LOG(B)", std::log(0.25)},
      {"@LOG10(B)", std::log10(0.25)},
      {"@MOD(C,B)", std::fmod(7.5, 0.25 * 3)},
      {"@POW(C,B)", std::pow(7.5, 0.25)},
      {"@SQRT(B)", std::sqrt(0.25)},
      {"@CEIL(C)", std::ceil(7.5)},
      {"@ABS(D)", std::fabs(-7.5)},
      {"@FLOOR(D)", std::floor(-7.5)},
      {"@ATAN2(B,D)", std::atan2(0.25, -7.5)},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    const bool mod = std::string(c.text).rfind("@MOD", 0) == 0;
    auto p = load({calc_stmt("A ", c.text)});
    ASSERT_NE(p->m, nullptr);
    // The fields the expression names.
    for (const auto &[f, v] : sets{{"B", mod ? "0.75" : "0.25"}, {"C", "7.5"}, {"D", "-7.5"}})
      if (p->field("0LA", f) != nullptr) {
        ASSERT_TRUE(ii_testing::set_field(*p, f, v)) << f;
      }
    ASSERT_EQ(p->run(1), kEndNormal);
    const std::string a = ii_testing::get_field(*p, "A");
    const size_t slash = a.find('/');
    const double got = std::stod(a.substr(0, slash)) * std::pow(10.0, -std::stoi(a.substr(slash + 1)));
    EXPECT_NEAR(got, c.want, std::fabs(c.want) * 1e-14 + 1e-15) << a;
  }
}

TEST_F(CalcRun, Compute) {
  const std::vector<row> rows = {
      {"unsigned byte 250 + 10", {compute("B1U", '+', "B1S")}, {{"B1U", "250"}, {"B1S", "10"}}, kFails},
      {"signed byte -5 + 10", {compute("B1S", '+', "B1U")}, {{"B1S", "-5"}, {"B1U", "10"}}, {{"B1S", "5"}}},
      {"signed byte -5 + unsigned 3", {compute("B1S", '+', "B1U")}, {{"B1S", "-5"}, {"B1U", "3"}}, {{"B1S", "-2"}}},
      {"signed byte 120 + 10", {compute("B1S", '+', "B1U")}, {{"B1S", "120"}, {"B1U", "10"}}, kFails},
      {"unsigned 2 bytes 40000 - 1",
       {compute("C2U", '-', "B1U")},
       {{"C2U", "40000"}, {"B1U", "1"}},
       {{"C2U", "39999"}}},
      {"unsigned 2 bytes 0 - 1", {compute("C2U", '-', "B1U")}, {{"C2U", "0"}, {"B1U", "1"}}, kFails},
      {"1.5 x 2.0 into one decimal", {compute("C2S", '*', "B2U")}, {{"C2S", "15"}, {"B2U", "20"}}, {{"C2S", "30"}}},
      {"1.5 / 2.0 into one decimal", {compute("C2S", '/', "B2U")}, {{"C2S", "15"}, {"B2U", "20"}}, {{"C2S", "8"}}},
      {"-1.5 / 2.0 truncates", {compute("C2S", '/', "B2U")}, {{"C2S", "-15"}, {"B2U", "20"}}, {{"C2S", "-7"}}},
      {"0.05 + 1 aligns the decimals", {compute("B4S", '+', "B1U")}, {{"B4S", "5"}, {"B1U", "1"}}, {{"B4S", "105"}}},
      {"unsigned 4 bytes from 2^31 up",
       {compute("B4F", '+', "B1U")},
       {{"B4F", "3000000000"}, {"B1U", "1"}},
       {{"B4F", "3000000100"}}},
      {"signed 4 bytes past 2^31",
       {compute("B4S", '+', "AI", "0LA")},
       {{"B4S", "2000000000"}, {"AI", "10000000"}},
       kFails},
      {"binary / 0", {compute("C4S", '/', "B1U")}, {{"C4S", "5"}, {"B1U", "0"}}, kFails},
      {"hash total 990 + 25 on 3 digits",
       {compute("C3P", 'P', "B1U")},
       {{"C3P", "990"}, {"B1U", "25"}},
       {{"C3P", "15"}}},
      {"hash total 10 - 25 on 3 digits",
       {compute("C3P", 'M', "B1U")},
       {{"C3P", "10"}, {"B1U", "25"}},
       {{"C3P", "-15"}}},
      {"packed 1 / 3 into 2 decimals", {compute("P5", '/', "P8")}, {{"P5", "100"}, {"P8", "300"}}, {{"P5", "33"}}},
      {"packed 2 / 3 into 2 decimals", {compute("P5", '/', "P8")}, {{"P5", "200"}, {"P8", "300"}}, {{"P5", "67"}}},
      {"quotient 1E17", {compute("V", '/', "P5")}, {{"TST.V", "e17"}, {"P5", "100"}}, kFails},
      {"quotient 2E16", {compute("V", '/', "P5")}, {{"TST.V", "e16"}, {"P5", "50"}}, kFails},
      {"quotient -2E16", {compute("V", '/', "P5")}, {{"TST.V", "e16"}, {"P5", "-50"}}, kFails},
      {"packed / 0", {compute("P5", '/', "P8")}, {{"P5", "100"}, {"P8", "0"}}, kFails},
      {"packed + past its length", {compute("P52", '+', "P8")}, {{"P52", "9999999"}, {"P8", "1"}}, kFails},
      // A packed sum stored at the field's decimals up to its bytes, with
      // its sign, and a zero as the general store leaves it.
      {"packed + up to 9 digits",
       {compute("P5", '+', "P8")},
       {{"P5", "999999998"}, {"P8", "1"}},
       {{"P5", "999999999"}}},
      {"packed + past 9 digits", {compute("P5", '+', "P8")}, {{"P5", "999999999"}, {"P8", "1"}}, kFails},
      {"packed + past the field's bytes", {compute("P5", '+', "P8")}, {{"P5", "1"}, {"P8", "999999999999"}}, kFails},
      {"packed + up to 4 bytes",
       {compute("P52", '+', "P8")},
       {{"P52", "-9999998"}, {"P8", "-1"}},
       {{"P52", "-9999999"}}},
      {"packed + to 15 digits",
       {compute("P8", '+', "P5")},
       {{"P8", "-999999999999990"}, {"P5", "-9"}},
       {{"P8", "-999999999999999"}}},
      {"packed + past 15 digits", {compute("P8", '+', "P5")}, {{"P8", "999999999999999"}, {"P5", "1"}}, kFails},
      {"packed - to a negative", {compute("P5", '-', "P8")}, {{"P5", "100"}, {"P8", "300"}}, {{"P5", "-200"}}},
      {"packed + to zero", {compute("P5", '+', "P8")}, {{"P5", "-100"}, {"P8", "100"}}, {{"P5", "0"}}},
      {"packed - with more decimals", {compute("P5", '-', "P5D3")}, {{"P5", "100"}, {"P5D3", "1"}}, {{"P5", "100"}}},
      {"text 12.5 through P", {compute("P5", 'P', "A10")}, {{"A10", "12.5"}}, {{"P5", "1200"}}},
      {"blanks then 7 through P", {compute("P5", 'P', "A10")}, {{"A10", "   7"}}, {{"P5", "700"}}},
      {"32 digits of text",
       {compute("P8", 'P', "TEMP ALPHA", "0LA")},
       {{"P8", "5"}, {"0LA.TEMP ALPHA", "00012345678901234567890123456789012"}},
       kFails},
      {"29 digits of text wrap at 15",
       {compute("P8", 'P', "TEMP ALPHA", "0LA")},
       {{"P8", "0"}, {"0LA.TEMP ALPHA", "12345678901234567890123456789"}},
       {{"P8", "789012345678900"}}},
      {"20 digits into a work variable",
       {compute("V", '*', "A", "0LA")},
       {{"TST.V", "12345678901234"}, {"A", "1000000"}},
       {{"TST.V", "123456789012340/-5"}}},
      {"a work variable with decimals -3 as the operand",
       {compute("P8", '+', "V")},
       {{"P8", "0"}, {"TST.V", "1/-3"}},
       {{"P8", "100000"}}},
      {"-5 into an unsigned byte", {compute("B1U", '+', "P5")}, {{"B1U", "0"}, {"P5", "-500"}}, kFails},
      {"-5 into a signed byte", {compute("B1S", '+', "P5")}, {{"B1S", "0"}, {"P5", "-500"}}, {{"B1S", "-5"}}},
      {"0 - 1 into a signed byte", {compute("B1S", '-', "B1U")}, {{"B1S", "0"}, {"B1U", "1"}}, {{"B1S", "-1"}}},
      {"0 - 1 into a signed byte, no negatives",
       {compute("B1S", '-', "B1U")},
       {{"B1S", "0"}, {"B1U", "1"}},
       kFails,
       false,
       true},
      {"-5 from packed, no negatives",
       {compute("B1S", '+', "P5")},
       {{"B1S", "0"}, {"P5", "-500"}},
       kFails,
       false,
       true},
  };
  run_all(rows);
}

// The summary table the output process would build: one entry, three
// total levels of accumulators, the current level 1.
struct sum_table {
  u8 *entry = nullptr;
  u8 *acc = nullptr;
};
sum_table &sums() {
  static sum_table t;
  return t;
}
u8 *sum_tbl(PCB *, u32 *count, u16 *level) {
  *count = 1;
  *level = 1;
  return sums().entry;
}

TEST_F(CalcRun, TotalIntoTheCurrentLevelsAccumulator) {
  static const struct {
    const char *what;
    stmt s;
    const char *acc;  // level 1's accumulator before, as a work variable
    sets set;
    const char *want;  // level 1's accumulator after, or "300540"
  } rows[] = {
      {"P5 + P8", compute_stmt(sc_testing::kVTotal, "P5", "P8", '+'), "1", {{"P8", "250"}}, "350/2"},
      {"P5 - B4S", compute_stmt(sc_testing::kVTotal, "P5", "B4S", '-'), "3.5", {{"B4S", "150"}}, "200/2"},
      {"B4S x P5", compute_stmt(sc_testing::kVTotal, "B4S", "P5", '*'), "3", {{"P5", "250"}}, "75/1"},
      {"B4S / P5 of 0", compute_stmt(sc_testing::kVTotal, "B4S", "P5", '/'), "3", {{"P5", "0"}}, kOverflow},
      // A field into its own total, as an image's total item: the total
      // takes the field, which stays as it is.
      {"P8 + P8", compute_stmt(sc_testing::kVTotal, "P8", "P8", '+'), "1", {{"P8", "250"}}, "350/2"},
      {"P8 P P8", compute_stmt(sc_testing::kVTotal, "P8", "P8", 'P'), "1", {{"P8", "250"}}, "350/2"},
  };
  sums().entry = static_cast<u8 *>(MM_ALLOC(mm_generic_pool(), sum_ent::kLen));
  sums().acc = static_cast<u8 *>(MM_ALLOC(mm_generic_pool(), 3 * sum_ent::kAccLen));
  ii_sum_tbl_point = sum_tbl;
  for (const auto &r : rows) {
    SCOPED_TRACE(r.what);
    std::memset(sums().entry, 0, sum_ent::kLen);
    put_u32le(sums().entry + sum_ent::kBase, to_off(sums().acc));
    for (int level = 0; level < 3; ++level)
      ASSERT_TRUE(ii_flow_testing::put_var(sums().acc + level * sum_ent::kAccLen, level == 1 ? r.acc : "7"));
    const std::string before = pc_testing::hex(sums().acc, 3 * sum_ent::kAccLen);
    auto p = load({r.s});
    ASSERT_NE(p->m, nullptr);
    for (const auto &[f, v] : r.set) ASSERT_TRUE(ii_testing::set_field(*p, f, v)) << f << "=" << v;
    const bool fails = std::string(r.want) == kOverflow;
    EXPECT_EQ(p->run(1), fails ? kErrOverflow : kEndNormal);
    if (fails) {
      EXPECT_EQ(pc_testing::hex(sums().acc, 3 * sum_ent::kAccLen), before);
      continue;
    }
    u8 *acc = sums().acc + sum_ent::kAccLen;
    EXPECT_EQ(ii_testing::var_text(acc), r.want);
    for (const auto &[f, v] : r.set) EXPECT_EQ(ii_testing::get_field(*p, f), v) << f;
    // The other levels are left alone.
    EXPECT_EQ(ii_testing::var_text(sums().acc), "7/0");
    EXPECT_EQ(ii_testing::var_text(acc + sum_ent::kAccLen), "7/0");
  }
  ii_sum_tbl_point = nullptr;
}

TEST_F(CalcRun, TheSwitchesComeFromTheEnvironment) {
  ::setenv("VELT_OLD_PD_MUL", "", 1);
  ::unsetenv("VELT_NO_NEG_INT");
  ii_math_init();
  EXPECT_TRUE(ii_old_pd_mul);
  EXPECT_FALSE(ii_no_neg_int);
  ::unsetenv("VELT_OLD_PD_MUL");
  ::setenv("VELT_NO_NEG_INT", "1", 1);
  ii_math_init();
  EXPECT_FALSE(ii_old_pd_mul);
  EXPECT_TRUE(ii_no_neg_int);
  ::unsetenv("VELT_NO_NEG_INT");
}

TEST_F(CalcRun, IfTests) {
  static const struct {
    const char *what;
    std::vector<stmt> s;
    sets set;
    u32 level1;
    checks want;
  } rows[] = {
      {"AB = AB and two blanks", {cmp("A4", 1, "A6")}, {{"A4", "AB"}, {"A6", "AB"}}, kTfTrue, {}},
      {"AB and blanks = AB", {cmp("A6", 1, "A4")}, {{"A6", "AB"}, {"A4", "AB"}}, kTfTrue, {}},
      {"AB < AB!", {cmp("A4", 5, "A6")}, {{"A4", "AB"}, {"A6", "AB!"}}, kTfTrue, {}},
      {"AB! > AB", {cmp("A6", 3, "A4")}, {{"A6", "AB!"}, {"A4", "AB"}}, kTfTrue, {}},
      {"AA < AB decides before the rest", {cmp("A4", 5, "A6")}, {{"A4", "AA"}, {"A6", "AB"}}, kTfTrue, {}},
      {"justified: leading against trailing blanks",
       {cmp("AJUST", 1, "A10")},
       {{"AJUST", "  AB"}, {"A10", "AB"}},
       kTfTrue,
       {}},
      {"justified: one letter more is greater",
       {cmp("AJUST", 3, "A10")},
       {{"AJUST", " ABC"}, {"A10", "AB"}},
       kTfTrue,
       {}},
      {"IN across a blank and an underscore",
       {cmp("A12", 7, "A10")},
       {{"A12", "XXXXAB CD"}, {"A10", "AB_CD"}},
       kTfTrue,
       {{"0LA.TEXT AT POSITION", "5"}}},
      {"IN of an all-blank text", {cmp("A12", 7, "A10")}, {{"A12", "XXXXAB CD"}, {"A10", ""}}, kTfFalse, {}},
      {"IN not found", {cmp("A12", 7, "A10")}, {{"A12", "XXXXAB CD"}, {"A10", "ABC"}}, kTfFalse, {}},
      {"NOT IN found",
       {cmp("A12", 8, "A10")},
       {{"A12", "XXXXAB CD"}, {"A10", "AB_CD"}},
       kTfFalse,
       {{"0LA.TEXT AT POSITION", "5"}}},
      {"NOT IN of an all-blank text", {cmp("A12", 8, "A10")}, {{"A12", "XXXXAB CD"}, {"A10", ""}}, kTfTrue, {}},
      {"unsigned 1000 > signed 9.99", {cmp("C2U", 3, "C2H")}, {{"C2U", "1000"}, {"C2H", "999"}}, kTfTrue, {}},
      {"signed -1 < unsigned 0", {cmp("B1S", 5, "B1U")}, {{"B1S", "-1"}, {"B1U", "0"}}, kTfTrue, {}},
      {"dates from the year, hours ignored",
       {cmp("DYMDH", 1, "DYMD6")},
       {{"DYMDH", "26121710"}, {"DYMD6", "261217"}},
       kTfTrue,
       {}},
      {"dates from the year, a day later",
       {cmp("DYMDH", 5, "DYMD6")},
       {{"DYMDH", "26121710"}, {"DYMD6", "261218"}},
       kTfTrue,
       {}},
      {"a null date is less", {cmp("D8A", 5, "D8B")}, {{"D8A", ""}, {"D8B", "20261217"}}, kTfTrue, {}},
      {"a date is greater than a null one", {cmp("D8A", 3, "D8B")}, {{"D8A", "20261217"}, {"D8B", ""}}, kTfTrue, {}},
      {"century to day, a year apart", {cmp("D8A", 3, "D8B")}, {{"D8A", "20261217"}, {"D8B", "20251217"}}, kTfTrue, {}},
      {"unsigned byte 200 > packed 150", {cmp("B1U", 3, "P5")}, {{"B1U", "200"}, {"P5", "15000"}}, kTfTrue, {}},
      {"signed byte -1 < packed 0", {cmp("B1S", 5, "P5")}, {{"B1S", "-1"}, {"P5", "0"}}, kTfTrue, {}},
      {"work variable 10^14 with decimals -4 = 10^18",
       {cmp("TST.V", 1, "A")},
       {{"TST.V", "100000000000000/-4"}, {"A", "e18"}},
       kTfTrue,
       {}},
      {"work variable 10^14 with decimals -4 > 10^17",
       {cmp("TST.V", 3, "A")},
       {{"TST.V", "100000000000000/-4"}, {"A", "e17"}},
       kTfTrue,
       {}},
      {"work variable 1.5 = packed 1.50", {cmp("TST.V", 1, "P5")}, {{"TST.V", "1.5"}, {"P5", "150"}}, kTfTrue, {}},
      {"packed 1.49 < work variable 1.5", {cmp("P5", 5, "TST.V")}, {{"P5", "149"}, {"TST.V", "1.5"}}, kTfTrue, {}},
      {"AND of a false level stays false",
       {cmp("AI", 1, "BI"), cmp("AI", 1, "AI", kVAnd)},
       {{"AI", "1"}, {"BI", "2"}},
       kTfFalse,
       {}},
      {"AND of two true tests",
       {cmp("AI", 1, "AI"), cmp("BI", 3, "AI", kVAnd)},
       {{"AI", "1"}, {"BI", "2"}},
       kTfTrue,
       {}},
      {"OR after a false test",
       {cmp("AI", 1, "BI"), cmp("BI", 3, "AI", kVOr)},
       {{"AI", "1"}, {"BI", "2"}},
       kTfTrue,
       {}},
      {"OR of two false tests",
       {cmp("AI", 1, "BI"), cmp("BI", 5, "AI", kVOr)},
       {{"AI", "1"}, {"BI", "2"}},
       kTfFalse,
       {}},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.what);
    auto p = load(r.s);
    ASSERT_NE(p->m, nullptr);
    for (const auto &[f, v] : r.set) ASSERT_TRUE(ii_testing::set_field(*p, f, v)) << f << "=" << v;
    ASSERT_EQ(p->run(1), kEndNormal);
    EXPECT_EQ(level1(*p), r.level1);
    for (const auto &[f, v] : r.want) EXPECT_EQ(ii_testing::get_field(*p, f), v) << f;
  }
}

// A work variable holding negative zero (its bytes as a stored record may
// bring them) compares as zero with a work variable and with a packed field.
TEST_F(CalcRun, NegativeZeroComparesAsZero) {
  static const struct {
    const char *other;
    u8 oper;
    u32 level1;
  } rows[] = {{"B", 1, kTfTrue}, {"B", 5, kTfFalse}, {"P5", 1, kTfTrue}, {"P5", 3, kTfFalse}};
  for (const auto &r : rows) {
    SCOPED_TRACE(std::string(r.other) + " " + std::to_string(r.oper));
    auto p = load({cmp("A", r.oper, r.other)});
    ASSERT_NE(p->m, nullptr);
    ASSERT_TRUE(ii_testing::set_field(*p, r.other, "0"));
    u8 *a = p->field("0LA", "A");
    ASSERT_NE(a, nullptr);
    std::memset(a, 0, 9);
    a[7] = velt::pdi::neg_nibble();
    ASSERT_EQ(p->run(1), kEndNormal);
    EXPECT_EQ(level1(*p), r.level1);
  }
}

// COMPUTE A + B or A - B over the work variables A and B.
stmt compute_ab(char oper) {
  stmt s(kVCompute);
  s.ref(0, "0LA", "A").ref(30, "0LA", "B").raw(60, {static_cast<u8>(oper)});
  return s;
}

// The values of A, B and C, the COMPUTE's operator and the IF's, and A
// after the run; whether the T GOTO is taken.
struct work_row {
  const char *what;
  char oper;
  const char *a, *b, *c;
  u8 rel;
  const char *want_a;
  bool jumps = false;
};

// Sets the fields by their texts, "-0" a work variable's negative zero.
void set_fields(ii_testing::process &p, const sets &set) {
  for (const auto &[f, v] : set) {
    if (std::string(v) != "-0") {
      ASSERT_TRUE(ii_testing::set_field(p, f, v)) << f;
      continue;
    }
    u8 *d = p.field("0LA", f);
    ASSERT_NE(d, nullptr);
    std::memset(d, 0, 9);
    d[7] = velt::pdi::neg_nibble();
  }
}

// COMPUTE A + B or A - B over work variables, IF A against C and T GOTO
// past a CALC of Z: the first run, which relocates the loads, and the runs
// after it leave the same variable and take the same branch ("-0" sets
// negative zero).
TEST_F(CalcRun, WorkVariablesComputeAndCompareAlikeOnEveryRun) {
  static const work_row rows[] = {
      {"equal decimals", '+', "150/2", "25/2", "200/2", 5, "175/2", true},
      {"less of equal values", '+', "1/0", "1/0", "2/0", 5, "2/0", false},
      {"a negative operand", '-', "1/0", "-2/0", "3/0", 1, "3/0", true},
      {"a negative sum", '+', "-3/0", "1/0", "-1/0", 5, "-2/0", true},
      {"a sign change", '-', "2/0", "5/0", "-3/0", 1, "-3/0", true},
      {"a zero difference", '-', "5/0", "5/0", "0/0", 1, "0/0", true},
      {"negative zero compared", '+', "0/0", "0/0", "-0", 1, "0/0", true},
      {"more decimals in B", '+', "15/1", "25/2", "175/2", 1, "175/2", true},
      {"more decimals in C", '+', "1/0", "1/0", "201/2", 4, "2/0", true},
      {"past 15 digits", '+', "999999999999999/0", "1/0", "1/0", 5, "100000000000000/-1", false},
      {"greater or equal", '-', "10/0", "3/0", "7/0", 2, "7/0", true},
      {"greater", '+', "10/0", "3/0", "13/0", 3, "13/0", false},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.what);
    auto p = load({compute_ab(r.oper), cmp("A", r.rel, "C"), label(ii_testing::kVGoto, "L1", "T    "),
                   calc_stmt("Z ", "1"), label(ii_testing::kVLabel, "L1")});
    ASSERT_NE(p->m, nullptr);
    for (int run = 0; run < 3; ++run) {
      SCOPED_TRACE(run);
      ASSERT_NO_FATAL_FAILURE(set_fields(*p, {{"A", r.a}, {"B", r.b}, {"C", r.c}, {"Z", "0/0"}}));
      ASSERT_EQ(p->run(1), kEndNormal);
      EXPECT_EQ(ii_testing::get_field(*p, "A"), r.want_a);
      EXPECT_EQ(ii_testing::get_field(*p, "Z"), r.jumps ? "0/0" : "1/0");
    }
  }
}

// LABEL L1; COMPUTE A + B (or A - B); IF A against C; T GOTO L1 over work
// variables: every run leaves the value the turns one by one reach, over
// thousands of turns past many yields, both directions, through zero and
// past 15 digits.
TEST_F(CalcRun, ComputeLoopsOverWorkVariablesEndWhereTheTestFails) {
  static const work_row rows[] = {
      {"up to 3000", '+', "0/0", "1/0", "3000/0", 5, "3000/0"},
      {"quarters up to 100", '+', "0/2", "25/2", "10000/2", 5, "10000/2"},
      {"down while greater", '-', "10/0", "3/0", "-20/0", 3, "-20/0"},
      {"through zero", '+', "-600/0", "2/0", "600/0", 5, "600/0"},
      {"while not equal", '+', "-5/0", "1/0", "5/0", 6, "5/0"},
      {"less or equal", '+', "1/0", "4/0", "10/0", 4, "13/0"},
      {"B negative", '-', "0/0", "-7/0", "5000/0", 5, "5005/0"},
      {"past 15 digits", '+', "999999999990000/0", "7/0", "999999999999999/0", 5, "100000000000000/-1"},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.what);
    auto p = load({label(ii_testing::kVLabel, "L1"), compute_ab(r.oper), cmp("A", r.rel, "C"),
                   label(ii_testing::kVGoto, "L1", "T    ")});
    ASSERT_NE(p->m, nullptr);
    for (int run = 0; run < 2; ++run) {
      SCOPED_TRACE(run);
      for (const auto &[f, v] : sets{{"A", r.a}, {"B", r.b}, {"C", r.c}}) ASSERT_TRUE(ii_testing::set_field(*p, f, v));
      ASSERT_EQ(p->run(1), kEndNormal);
      EXPECT_EQ(ii_testing::get_field(*p, "A"), r.want_a);
      EXPECT_EQ(level1(*p), kTfFalse);
    }
  }
}

// The place of COMPUTE's two COMPUTE_OPRND instructions on the page (its
// first 2024 bytes at page), or -1.
int operands_at(const std::vector<u8> &page) {
  const auto is = [&](size_t at, op o) {
    return at + 12 <= page.size() && (get_u16le(&page[at]) | 1) == (static_cast<u16>(o) | 1);
  };
  for (size_t at = 0; at + 24 < page.size(); at += 4)
    if (is(at, op::COMPUTE_OPRND) && is(at + 12, op::COMPUTE_OPRND) && page[at + 7] == 1 && page[at + 19] == 2)
      return static_cast<int>(at);
  return -1;
}

// COMPUTE P5 - P8 over packed fields runs one instruction at a time; its
// page, written again with its bytes as they were before the first run and
// then changed, is relocated again, and the second run executes the
// changed instructions, whatever the first run decoded at their places.
TEST_F(CalcRun, APageWrittenAgainAndRelocatedAgainRunsItsNewInstructions) {
  struct edit {
    int at;  // from the first COMPUTE_OPRND
    op to;   // the opcode there, unrelocated
  };
  static const struct {
    const char *what;
    std::vector<edit> edits;
    bool swap;  // the two COMPUTE_OPRND's operands swapped, each its element kept
    checks want;
  } rows[] = {
      {"the operands swapped", {{-16, op::IRA_2}, {-8, op::IRA_1}}, true, {{"P5", "7"}, {"P8", "-4"}}},
      {"PD_SUB made PD_ADD", {{24, op::PD_ADD}}, false, {{"P5", "10"}, {"P8", "3"}}},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.what);
    auto p = load({compute("P5", '-', "P8")});
    ASSERT_NE(p->m, nullptr);
    u8 *page = p->inst(p->m->ep[0].page, 0);
    ASSERT_NE(page, nullptr);
    const std::vector<u8> before(page, page + kPageLen);
    const int at = operands_at(before);
    ASSERT_GE(at, 16);
    for (const auto &[f, v] : sets{{"P5", "7"}, {"P8", "3"}}) ASSERT_TRUE(ii_testing::set_field(*p, f, v));
    ASSERT_EQ(p->run(1), kEndNormal);
    ASSERT_EQ(ii_testing::get_field(*p, "P5"), "4");
    ASSERT_NE(std::memcmp(page, before.data(), kPageLen), 0);
    std::memcpy(page, before.data(), kPageLen);
    for (const edit &e : r.edits) put_u16le(page + at + e.at, static_cast<u16>(e.to));
    if (r.swap) {
      std::swap_ranges(page + at, page + at + 12, page + at + 12);
      std::swap(page[at + 7], page[at + 19]);
    }
    for (int run = 0; run < 2; ++run) {
      SCOPED_TRACE(run);
      for (const auto &[f, v] : sets{{"P5", "7"}, {"P8", "3"}}) ASSERT_TRUE(ii_testing::set_field(*p, f, v));
      ASSERT_EQ(p->run(1), kEndNormal);
      for (const auto &[f, v] : r.want) EXPECT_EQ(ii_testing::get_field(*p, f), v) << f;
    }
  }
}

// A process compiled again between two runs in one program (its
// statements changed, the module discarded): the module loaded again,
// whose pages may lie where the first module's lay, runs its new code in
// place, as the first ran its own.
TEST_F(CalcRun, AProcessCompiledAgainBetweenTwoRunsRunsItsNewCode) {
  const auto stmts = [](char oper) {
    std::vector<stmt> s = {compute_ab(oper).seq(100), compute("P5", oper, "P8").seq(200)};
    for (stmt &x : s) x = at("RECOMP", 1, x).owner(6, "RECOMP");
    return s;
  };
  const auto run = [](ii_testing::process &p, const char *want_a, const char *want_p5) {
    for (const auto &[f, v] : sets{{"A", "7/0"}, {"B", "3/0"}, {"P5", "7"}, {"P8", "3"}})
      ASSERT_TRUE(ii_testing::set_field(p, f, v)) << f;
    ASSERT_EQ(p.run(1), kEndNormal);
    EXPECT_EQ(ii_testing::get_field(p, "A"), want_a);
    EXPECT_EQ(ii_testing::get_field(p, "P5"), want_p5);
  };
  // Never saved, so that each load compiles it.
  (void)pl_testing::process(6, "RECOMP", 9000, {{dproc::kSave, "0"}});
  std::vector<stmt> first = stmts('-');
  first.insert(first.begin(), sc_testing::header_of(first[0]));
  ASSERT_NO_FATAL_FAILURE(sc_testing::write_stmts(first));
  {
    ii_testing::process p("RECOMP");
    ASSERT_EQ(p.load(), 1) << p.pcb->inv.end_status;
    for (int i = 0; i < 2; ++i) ASSERT_NO_FATAL_FAILURE(run(p, "4/0", "4"));
    for (const stmt &x : stmts('+'))
      ASSERT_NO_FATAL_FAILURE(pl_testing::rewrite(INIT_DSTMT_FDB, std::vector<u8>(x.rec, x.rec + dstmt::kLen)));
    pl_release(p.m);
    ASSERT_EQ(pl_discard(p.m), 1);
    p.m = nullptr;
  }
  ii_testing::process p("RECOMP");
  ASSERT_EQ(p.load(), 1) << p.pcb->inv.end_status;
  for (int i = 0; i < 2; ++i) ASSERT_NO_FATAL_FAILURE(run(p, "10/0", "10"));
}

// Dates from the year take the century the pivot gives them: 99 is 1999
// and 00 is 2000 with a pivot of 50 (in this century's first half).
TEST_F(CalcRun, IfDatComparesTheCenturyThePivotSupplies) {
  ::setenv("VELT_PIVOT_YEAR", "50", 1);
  date_pivot_reset(nullptr);
  auto p = load({cmp("DYMDH", 5, "DYMD6")});
  ASSERT_NE(p->m, nullptr);
  ASSERT_TRUE(ii_testing::set_field(*p, "DYMDH", "99121710"));
  ASSERT_TRUE(ii_testing::set_field(*p, "DYMD6", "001217"));
  EXPECT_EQ(p->run(1), kEndNormal);
  EXPECT_EQ(level1(*p), kTfTrue);
  ::unsetenv("VELT_PIVOT_YEAR");
  date_pivot_reset(nullptr);
  EXPECT_EQ(p->run(1), kEndNormal);
  EXPECT_EQ(level1(*p), kTfFalse);
}

// An operand of an alpha test: a field by name, or after a quote a literal.
stmt alpha_cmp(const char *f1, u8 oper, const char *f2) {
  stmt s(kVIf);
  for (const auto &[at, f] : {std::pair<u32, const char *>{0, f1}, {30, f2}}) {
    if (f[0] == '\'') {
      s.lit(at, f + 1);
    } else {
      const ii_testing::field_ref r = ii_testing::field_of(f);
      s.ref(at, r.ap.c_str(), r.name.c_str());
    }
  }
  s.raw(60, {oper});
  return s;
}

// Texts of unequal lengths compare as if the shorter were blank-padded to
// the longer, byte by byte unsigned, whatever the conversion buffers held
// before: every operator over each pair, each compiled process run three
// times with the buffers dirtied before its compile and each run.
TEST_F(CalcRun, AlphaTestsOfUnequalLengthsPadWithBlanks) {
  const std::string k22 = "ABCDEFGHIJKLMNOPQRSTUV";
  const std::string lit22 = "'" + k22;
  // M, then the rest of thirty blank up to another byte 10 or 20 bytes
  // into it.
  const std::string low_at10 = "M" + std::string(9, ' ') + "\x01", high_at20 = "M" + std::string(19, ' ') + "Z";
  const struct {
    const char *what;
    std::string f1, f2;
    sets set;
    int order;  // -1 operand 1 less, 0 equal, 1 greater
  } rows[] = {
      {"field MM, literal M", "A2", "'M", {{"A2", "MM"}}, 1},
      {"literal M, field MM", "'M", "A2", {{"A2", "MM"}}, -1},
      {"field M and a blank, literal M", "A2", "'M", {{"A2", "M "}}, 0},
      {"literal M, field M", "'M", "A30", {{"A30", "M"}}, 0},
      {"short field M, long field MM", "A2", "A4", {{"A2", "M"}, {"A4", "MM"}}, -1},
      {"long field MM, short field M", "A4", "A2", {{"A4", "MM"}, {"A2", "M"}}, 1},
      {"trailing blanks alike", "A30", "A2", {{"A30", "M"}, {"A2", "M"}}, 0},
      {"a byte below the blank in the rest", "A4", "A2", {{"A4", "M\x01"}, {"A2", "M"}}, -1},
      {"a byte above 127 in the rest", "A2", "A4", {{"A2", "M"}, {"A4", "M\xE9"}}, -1},
      {"a byte below the blank 10 bytes into the rest", "A30", "'M", {{"A30", low_at10.c_str()}}, -1},
      {"a byte above the blank 20 bytes into the rest", "'M", "A30", {{"A30", high_at20.c_str()}}, -1},
      {"empty fields", "A2", "A30", {{"A2", ""}, {"A30", ""}}, 0},
      {"empty literal, field M", "'", "A2", {{"A2", "M"}}, -1},
      {"field empty, empty literal", "A30", "'", {{"A30", ""}}, 0},
      {"22 characters, equal", "A30", lit22, {{"A30", k22.c_str()}}, 0},
      {"22 characters and one more", "A30", lit22, {{"A30", "ABCDEFGHIJKLMNOPQRSTUVW"}}, 1},
      {"22-character literal first", lit22, "A30", {{"A30", "ABCDEFGHIJKLMNOPQRSTUVW"}}, -1},
  };
  // EQ GE GT LE LT NE on less, equal and greater.
  static const char *const kWant[] = {"FTF", "FTT", "FFT", "TTF", "TFF", "TFT"};
  for (const auto &r : rows) {
    for (u8 oper = 1; oper <= 6; ++oper) {
      SCOPED_TRACE(std::string(r.what) + " op " + std::to_string(oper));
      ii_testing::dirty_work_buffers();
      auto p = load({alpha_cmp(r.f1.c_str(), oper, r.f2.c_str())});
      ASSERT_NE(p->m, nullptr);
      for (const auto &[f, v] : r.set) ASSERT_TRUE(ii_testing::set_field(*p, f, v)) << f << "=" << v;
      // The first run relocates the code; the later ones run it as it is.
      for (int run = 0; run < 3; ++run) {
        ii_testing::dirty_work_buffers();
        ASSERT_EQ(p->run(1), kEndNormal);
        EXPECT_EQ(level1(*p), kWant[oper - 1][r.order + 1] == 'T' ? kTfTrue : kTfFalse) << "run " << run;
      }
    }
  }
}

// Operators 0 to 6 of IF over two binaries on less, equal and greater.
TEST_F(CalcRun, EachOperatorOnLessEqualAndGreater) {
  static const char *const kWant[] = {"FFF", "FTF", "FTT", "FFT", "TTF", "TFF", "TFT"};
  for (u8 oper = 0; oper <= 6; ++oper) {
    auto p = load({cmp("AI", oper, "BI")});
    ASSERT_NE(p->m, nullptr);
    std::string got;
    for (const char *a : {"1", "2", "3"}) {
      ASSERT_TRUE(ii_testing::set_field(*p, "AI", a));
      ASSERT_TRUE(ii_testing::set_field(*p, "BI", "2"));
      ASSERT_EQ(p->run(1), kEndNormal);
      got += level1(*p) == kTfTrue ? 'T' : level1(*p) == kTfFalse ? 'F' : '?';
    }
    EXPECT_EQ(got, kWant[oper]) << static_cast<int>(oper);
  }
}

// The condition model once more, its levels now set by IF statements over
// work fields: from every outcome of four tests exactly the statements
// whose columns the levels satisfy run.
TEST_F(CalcRun, IfStatementsSetTheLevelsTheColumnsTest) {
  static const char *const kCols[] = {"T    ", "F    ", "TT   ", "TF   ", "FT   ", "FF   ", "TTT  ",
                                      "TTF  ", " T   ", "  T  ", "  F  ", "T F  ", "     "};
  std::vector<stmt> s = {cmp("AI", 1, "ZI"), cmp("BI", 1, "ZI", kVIf, "T    "), cmp("CI", 1, "ZI", kVIf, "F    "),
                         cmp("DI", 1, "ZI", kVIf, "TT   ")};
  // Column i sets the work variable of letter E + i.
  for (size_t i = 0; i < std::size(kCols); ++i) {
    const char var[3] = {static_cast<char>('E' + i), ' ', 0};
    stmt c = calc_stmt(var, "1");
    std::memcpy(c.rec + dstmt::kTf, kCols[i], 5);
    s.push_back(c);
  }
  auto p = load(s);
  ASSERT_NE(p->m, nullptr);
  auto mask_of = [](const char *c) {
    u32 m = 0;
    for (int i = 0; i < 5; ++i) m = m * 4 + (c[i] == 'T' ? kTfTrue : c[i] == 'F' ? kTfFalse : kTfUnset);
    return m;
  };
  for (u32 bits = 0; bits < 16; ++bits) {
    const bool a = bits & 1, b = bits & 2, c = bits & 4, d = bits & 8;
    for (const char *f : {"AI", "BI", "CI", "DI"}) ASSERT_TRUE(ii_testing::set_field(*p, f, "0"));
    ASSERT_TRUE(ii_testing::set_field(*p, "ZI", "1"));
    for (size_t i = 0; i < std::size(kCols); ++i) ASSERT_TRUE(ii_testing::set_field(*p, std::string(1, 'E' + i), "0"));
    for (const auto &[f, on] : {std::pair{"AI", a}, {"BI", b}, {"CI", c}, {"DI", d}})
      ASSERT_TRUE(ii_testing::set_field(*p, f, on ? "1" : "0"));
    ASSERT_EQ(p->run(1), kEndNormal);
    const u32 l1 = a ? kTfTrue : kTfFalse;
    const u32 l2 = l1 == kTfTrue ? (b ? kTfTrue : kTfFalse) : (c ? kTfTrue : kTfFalse);
    const u32 l3 = l1 == kTfTrue && l2 == kTfTrue ? (d ? kTfTrue : kTfFalse) : kTfUnset;
    const u32 state = l1 << 8 | l2 << 6 | l3 << 4 | 0xF;
    for (size_t i = 0; i < std::size(kCols); ++i) {
      const bool runs = (state | mask_of(kCols[i])) == mask_of(kCols[i]);
      EXPECT_EQ(ii_testing::get_field(*p, std::string(1, 'E' + i)), runs ? "1/0" : "0/0")
          << "outcome " << bits << ", columns '" << kCols[i] << "'";
    }
  }
}

// What a run leaves where every instruction goes through its slot's
// handler, and where the execution loop runs the moves, text tests and
// packed COMPUTE and IF instructions in place: the registers, their
// lengths, the mask, the calculation stack's first two or three elements, the
// scratch bytes the last instruction wrote and the fields.
struct left_by_run {
  u32 r[4] = {};
  u16 l[4] = {};
  u32 tf = 0;
  i16 depth = 0;
  struct elem {
    u8 *addr;
    u8 kind;
    i8 dec;
    u8 uns, size;
    std::string value;
    bool operator==(const elem &) const = default;
  } e[3] = {};
  std::string s1, s2;
  std::vector<std::string> fields;
  bool operator==(const left_by_run &) const = default;
};

left_by_run g_left;
// What the row's last instruction writes beside the fields, the mask and
// the registers (the register block starts with neither set): the
// calculation stack, or the scratch bytes of a text test or a packed one.
enum writes : u8 { kFields, kStack, kTextTest, kPdTest };
writes g_writes = kFields;
// The elements of the stack a row's statements write (2 or 3).
int g_elems = 2;
ii_fn g_handler[kIiSlots];

// At END: what the run leaves, then END's own handler.
void keep_left(ii_call *c, ii_regs *r) {
  left_by_run &k = g_left;
  std::memcpy(k.r, r->r, sizeof k.r);
  std::memcpy(k.l, r->l, sizeof k.l);
  k.tf = r->tf_msk;
  if (g_writes == kStack) {
    k.depth = r->calc_depth;
    for (int i = 0; i < g_elems; ++i) {
      const ii_calc_elem &e = r->calc[i];
      k.e[i] = {e.addr, e.kind, e.dec, e.uns, e.size, std::string(reinterpret_cast<const char *>(e.value), 16)};
    }
  }
  // A text test keeps its order in S1's first word, a packed test both
  // widened values.
  k.s1.assign(reinterpret_cast<const char *>(r->s[0]), g_writes == kTextTest ? 4 : g_writes == kPdTest ? 16 : 0);
  k.s2.assign(reinterpret_cast<const char *>(r->s[1]), g_writes == kPdTest ? 16 : 0);
  g_handler[ii_opcode(r->pc)](c, r);
}
// The instruction at whose handler what the run leaves is taken (both
// forms): END, or the one whose handler raises a row's error.
u16 g_left_at = static_cast<u16>(op::END);
void through_handler(ii_call *c, ii_regs *r) {
  const u16 op = ii_opcode(r->pc);
  (op | 1) == (g_left_at | 1) ? keep_left(c, r) : g_handler[op](c, r);
}

TEST_F(CalcRun, InstructionsRunInPlaceLeaveWhatTheirHandlersLeave) {
  const auto set = [](const char *to, const char *from) {
    stmt s(ii_ld_testing::kVSet);
    s.ref(0, "TST", to).ref(30, "TST", from);
    return s;
  };
  const stmt set_pad = set("A12", "A10"), set_cut = set("A10", "A12"), set_long = set("A30", "A2");
  // Texts of one length: the move and then the edit under the target's
  // alignment.
  const stmt set_left = set("ALEFT", "A10"), set_just = set("AJUST", "A10"), set_wrap = set("AWRAP", "A10");
  stmt mul(kVCompute);
  mul.ref(0, "0LA", "A").ref(30, "0LA", "B").raw(60, {'*'});
  stmt div(kVCompute);
  div.ref(0, "0LA", "A").ref(30, "0LA", "B").raw(60, {'/'});
  // A CALC of the given T/F columns, after a test: T adds 1, F 10.
  const auto calc_at = [](const char *tf) {
    stmt c = calc_stmt("ZI", tf[0] == 'T' ? "ZI+1" : "ZI+10");
    std::memcpy(c.rec + dstmt::kTf, tf, 5);
    return c;
  };
  const stmt if_t = calc_at("T    "), if_f = calc_at("F    ");
  static const char kMarked[] =
      "AB\x02"
      "CD\x1D";
  const struct {
    const char *what;
    std::vector<stmt> s;
    sets set;
    std::vector<const char *> look;
    writes last;
    u32 ends = kEndNormal;
    op left_at = op::END;
    int elems = 2;
  } rows[] = {
      {"a text padded", {set_pad}, {{"A10", "ALPHA TEXT"}, {"A12", "XXXXXXXXXXXX"}}, {"A10", "A12"}, kFields},
      {"a text cut", {set_cut}, {{"A12", "TWELVE CHARS"}, {"A10", ""}}, {"A10", "A12"}, kFields},
      {"two bytes into thirty", {set_long}, {{"A2", "AB"}, {"A30", "OLD TEXT"}}, {"A2", "A30"}, kFields},
      {"a text with the edit's marks", {set_pad}, {{"A10", kMarked}, {"A12", ""}}, {"A10", "A12"}, kFields},
      {"a text as entered", {set_left}, {{"A10", "  TEN CHAR"}, {"ALEFT", "X"}}, {"A10", "ALEFT"}, kFields},
      {"a text as entered, the edit's marks", {set_left}, {{"A10", kMarked}, {"ALEFT", ""}}, {"ALEFT"}, kFields},
      {"a text justified", {set_just}, {{"A10", "  AB"}, {"AJUST", "X"}}, {"AJUST"}, kFields},
      {"a text wrapped", {set_wrap}, {{"A10", "AB CD"}, {"AWRAP", "X"}}, {"AWRAP"}, kFields},
      {"texts of unequal lengths, equal",
       {alpha_cmp("A10", 1, "A12")},
       {{"A10", "SAME"}, {"A12", "SAME"}},
       {},
       kTextTest},
      {"texts, the longer one's rest",
       {alpha_cmp("A12", 3, "A10")},
       {{"A10", "SAME"}, {"A12", "SAME   X"}},
       {},
       kTextTest},
      {"texts of one length, less", {alpha_cmp("A30", 5, "A30")}, {{"A30", "TEXT"}}, {}, kTextTest},
      {"work variables added", {compute_ab('+')}, {{"A", "150/2"}, {"B", "25/2"}}, {"A", "B"}, kStack},
      {"work variables, a zero difference", {compute_ab('-')}, {{"A", "5/0"}, {"B", "5/0"}}, {"A"}, kStack},
      {"work variables at other decimals", {compute_ab('-')}, {{"A", "15/1"}, {"B", "-25/2"}}, {"A"}, kStack},
      {"work variables past 15 digits", {compute_ab('+')}, {{"A", "999999999999999/0"}, {"B", "1/0"}}, {"A"}, kStack},
      {"work variables multiplied", {mul}, {{"A", "12/1"}, {"B", "3/0"}}, {"A"}, kStack},
      {"work variables divided", {div}, {{"A", "10/0"}, {"B", "-4/0"}}, {"A"}, kStack},
      {"work variables divided by zero", {div}, {{"A", "10/0"}, {"B", "0/0"}}, {"A"}, kStack, kErrOverflow},
      {"packed fields multiplied", {compute("P5", '*', "P8")}, {{"P5", "12"}, {"P8", "-25"}}, {"P5"}, kStack},
      {"packed fields divided", {compute("P5", '/', "P8")}, {{"P5", "100"}, {"P8", "8"}}, {"P5"}, kStack},
      {"packed fields", {compute("P5", '+', "P8")}, {{"P5", "100"}, {"P8", "-250"}}, {"P5", "P8"}, kStack},
      {"a packed field added to itself", {compute("P5", '+', "P5")}, {{"P5", "-123"}}, {"P5"}, kStack},
      {"packed fields at other decimals", {compute("P5D3", '+', "P8")}, {{"P5D3", "1"}, {"P8", "2"}}, {"P5D3"}, kStack},
      {"packed fields subtracted to zero", {compute("P5", '-', "P8")}, {{"P5", "7"}, {"P8", "7"}}, {"P5"}, kStack},
      {"a packed field and a work variable",
       {compute("P5", '+', "A", "0LA")},
       {{"P5", "100"}, {"A", "3/0"}},
       {"P5", "A"},
       kStack},
      {"a packed field and a work variable at other decimals",
       {compute("P5", '+', "A", "0LA")},
       {{"P5", "100"}, {"A", "15/1"}},
       {"P5"},
       kStack},
      {"packed past its length",
       {compute("P52", '+', "P8")},
       {{"P52", "9999999"}, {"P8", "1"}},
       {"P52"},
       kStack,
       kErrOverflow},
      {"CALC of a binary and a constant", {calc_stmt("AI", "AI+1")}, {{"AI", "41"}}, {"AI"}, kStack},
      {"CALC of binaries", {calc_stmt("CI", "AI*BI-AI")}, {{"AI", "7"}, {"BI", "-3"}}, {"CI"}, kStack},
      {"CALC of a binary and a work variable", {calc_stmt("CI", "AI*A")}, {{"AI", "7"}, {"A", "15/1"}}, {"CI"}, kStack},
      {"CALC, a quotient's decimals rounded", {calc_stmt("CI", "BI/2")}, {{"BI", "-7"}}, {"CI"}, kStack},
      {"CALC, a quotient of binaries", {calc_stmt("CI", "AI/BI")}, {{"AI", "7"}, {"BI", "2"}}, {"CI"}, kStack},
      {"CALC, a quotient into a work variable", {calc_stmt("A ", "AI/3")}, {{"AI", "10"}}, {"A"}, kStack},
      {"CALC past 32 bits", {calc_stmt("AI", "AI+1")}, {{"AI", "2147483647"}}, {"AI"}, kStack, kErrOverflow},
      // A product that passes 18 digits takes the exact routine.
      {"CALC, a product of 20 digits",
       {calc_stmt("A ", "B*C")},
       {{"B", "9999999999/0"}, {"C", "9999999999/0"}, {"A", "0/0"}},
       {"A"},
       kStack},
      {"CALC, a product of 19 digits at decimals",
       {calc_stmt("A ", "B*C")},
       {{"B", "-9999999999/4"}, {"C", "999999999/2"}, {"A", "0/0"}},
       {"A"},
       kStack},
      // The elements one CALC leaves as integers, the first two written
      // again by a COMPUTE, are in the stack when a handler reads it.
      {"CALC of three elements, then a COMPUTE",
       {calc_stmt("CI", "AI*BI-AI"), compute("P5", '+', "P8")},
       {{"AI", "7"}, {"BI", "-3"}, {"P5", "100"}, {"P8", "-250"}},
       {"CI", "P5"},
       kStack,
       kEndNormal,
       op::END,
       3},
      {"CALC of three elements, a COMPUTE, then one whose store raises the overflow",
       {calc_stmt("CI", "AI*BI-AI"), compute("P5", '+', "P8"), compute("P52", '+', "P8")},
       {{"AI", "7"}, {"BI", "-3"}, {"P5", "100"}, {"P8", "1"}, {"P52", "9999999"}},
       {"CI", "P5", "P52"},
       kStack,
       kErrOverflow,
       op::PD_EQ,
       3},
      {"CALC by zero", {calc_stmt("CI", "AI/0")}, {{"AI", "7"}}, {"CI"}, kStack, kErrOverflow},
      {"binaries compared, less", {cmp("AI", 5, "BI")}, {{"AI", "-3"}, {"BI", "2"}}, {}, kFields},
      {"binaries compared, equal", {cmp("AI", 1, "BI")}, {{"AI", "7"}, {"BI", "7"}}, {}, kFields},
      {"work variables compared", {cmp("A", 5, "C")}, {{"A", "-3/0"}, {"C", "1/0"}}, {}, kPdTest},
      {"negative zero compared", {cmp("A", 1, "C")}, {{"A", "0/0"}, {"C", "-0"}}, {}, kPdTest},
      {"work variables at other decimals compared", {cmp("A", 2, "C")}, {{"A", "15/1"}, {"C", "150/2"}}, {}, kPdTest},
      // Each test with the branches of the statements after it.
      {"binaries compared, then T and F",
       {cmp("AI", 5, "BI"), if_t, if_f},
       {{"AI", "-3"}, {"BI", "2"}, {"ZI", "0"}},
       {"ZI"},
       kStack},
      {"binaries compared, then T and F, false",
       {cmp("AI", 5, "BI"), if_t, if_f},
       {{"AI", "3"}, {"BI", "2"}, {"ZI", "0"}},
       {"ZI"},
       kStack},
      {"packed fields compared, then F and T",
       {cmp("P5", 2, "P8"), if_f, if_t},
       {{"P5", "12"}, {"P8", "-25"}, {"ZI", "0"}},
       {"ZI"},
       kStack},
      {"work variables compared, then F",
       {cmp("A", 5, "C"), if_f},
       {{"A", "-3/0"}, {"C", "1/0"}, {"ZI", "0"}},
       {"ZI"},
       kStack},
      {"texts compared, then F and T",
       {alpha_cmp("A10", 1, "A12"), if_f, if_t},
       {{"A10", "SAME"}, {"A12", "SAME"}, {"ZI", "0"}},
       {"ZI"},
       kStack},
      {"texts, the longer one's rest, then T",
       {alpha_cmp("A12", 1, "A10"), if_t},
       {{"A10", "SAME"}, {"A12", "SAME   X"}, {"ZI", "0"}},
       {"ZI"},
       kStack},
      {"dates compared, then T and F",
       {cmp("D8A", 5, "D8B"), if_t, if_f},
       {{"D8A", "20261217"}, {"D8B", "20271217"}, {"ZI", "0"}},
       {"ZI"},
       kStack},
      {"dates compared, then F and T, false",
       {cmp("D8A", 3, "D8B"), if_f, if_t},
       {{"D8A", "20261217"}, {"D8B", "20271217"}, {"ZI", "0"}},
       {"ZI"},
       kStack},
      {"a null date compared, then T",
       {cmp("D8A", 5, "D8B"), if_t},
       {{"D8A", ""}, {"D8B", "20261217"}, {"ZI", "0"}},
       {"ZI"},
       kStack},
      {"dates from the year, the century supplied, then F",
       {cmp("DYMDH", 5, "DYMD6"), if_f},
       {{"DYMDH", "26121710"}, {"DYMD6", "261218"}, {"ZI", "0"}},
       {"ZI"},
       kStack},
      {"a date that does not read",
       {cmp("D8A", 5, "D8B"), if_t},
       {{"D8A", "2026XX17"}, {"D8B", "20261217"}, {"ZI", "0"}},
       {"ZI"},
       kStack,
       kErrOverflow},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.what);
    auto p = load(row.s);
    ASSERT_NE(p->m, nullptr);
    g_writes = row.last;
    g_left_at = static_cast<u16>(row.left_at);
    g_elems = row.elems;
    // The first run relocates, the second decodes; then in place, then
    // through the handlers.
    left_by_run left[2];
    u32 end[2] = {};
    for (int run = 0; run < 4; ++run) {
      ASSERT_NO_FATAL_FAILURE(set_fields(*p, row.set));
      std::memcpy(g_handler, ii_inst_fns, sizeof g_handler);
      if (run == 2) {
        for (const u16 op : {g_left_at, static_cast<u16>(g_left_at | 1)}) ii_inst_fns[op] = keep_left;
      } else if (run == 3) {
        for (u16 op = 0; op < kIiSlots; ++op) ii_inst_fns[op] = through_handler;
      }
      g_left = left_by_run{};
      const u32 e = p->run(1);
      std::memcpy(ii_inst_fns, g_handler, sizeof g_handler);
      if (run < 2) continue;
      for (const char *f : row.look) g_left.fields.push_back(ii_testing::field_bytes(*p, f));
      left[run - 2] = g_left;
      end[run - 2] = e;
    }
    EXPECT_EQ(end[0], row.ends);
    EXPECT_EQ(end[1], row.ends);
    EXPECT_TRUE(left[0] == left[1]);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(left[0].e[i] == left[1].e[i]) << "element " << i;
    for (int i = 0; i < 4; ++i) EXPECT_EQ(left[0].r[i], left[1].r[i]) << "R" << i + 1;
    EXPECT_EQ(left[0].tf, left[1].tf);
    EXPECT_EQ(left[0].s1, left[1].s1);
    EXPECT_EQ(left[0].fields, left[1].fields);
  }
}

// A handler put in the slot of one of COMPUTE's six instructions or END
// (both forms) runs for each instruction of the slot, after a first run that
// relocated them (and, warm, after a run of the six in place just before),
// and the statement's result stays the same, over packed fields and over
// work variables.
u32 g_counted = 0;
ii_fn g_counted_fn = nullptr;
void count_then_run(ii_call *c, ii_regs *r) {
  ++g_counted;
  g_counted_fn(c, r);
}

TEST_F(CalcRun, AHandlerInTheSlotOfACOMPUTEInstructionRunsForIt) {
  const struct {
    const char *what;
    stmt s;
    op arith;
    sets set;
    const char *field, *want;
  } rows[] = {
      {"packed fields added", compute("P5", '+', "P8"), op::PD_ADD, {{"P5", "100"}, {"P8", "-250"}}, "P5", "-150"},
      {"packed fields subtracted", compute("P5", '-', "P8"), op::PD_SUB, {{"P5", "100"}, {"P8", "-250"}}, "P5", "350"},
      {"work variables added", compute_ab('+'), op::PD_ADD, {{"A", "150/2"}, {"B", "25/2"}}, "A", "175/2"},
      {"packed fields multiplied", compute("P5", '*', "P8"), op::PD_MUL, {{"P5", "12"}, {"P8", "-25"}}, "P5", "-3"},
      {"packed fields divided", compute("P5", '/', "P8"), op::PD_DIV, {{"P5", "100"}, {"P8", "8"}}, "P5", "1250"},
  };
  for (const auto &row : rows) {
    auto p = load({row.s});
    ASSERT_NE(p->m, nullptr);
    ASSERT_NO_FATAL_FAILURE(set_fields(*p, row.set));
    ASSERT_EQ(p->run(1), kEndNormal);
    // Last, the second COMPUTE_OPRND written again in its other form, whose
    // slot alone gets the handler.
    const struct {
      op o;
      u32 times;
      bool second_odd = false;
    } slots[] = {{op::IRA_1, 1}, {op::IRA_2, 1}, {op::COMPUTE_OPRND, 2},      {row.arith, 1},
                 {op::PD_EQ, 1}, {op::END, 1},   {op::COMPUTE_OPRND, 1, true}};
    for (const bool warm : {false, true})
      for (const auto &[o, times, second_odd] : slots) {
        const u16 even = static_cast<u16>(o), odd = static_cast<u16>(even | 1);
        SCOPED_TRACE(std::string(row.what) + ", the slot of " + inst_nam[second_odd ? odd : even] +
                     (warm ? ", warm" : ""));
        if (warm) {
          ASSERT_NO_FATAL_FAILURE(set_fields(*p, row.set));
          ASSERT_EQ(p->run(1), kEndNormal);
          ASSERT_EQ(ii_testing::get_field(*p, row.field), row.want);
        }
        ASSERT_NO_FATAL_FAILURE(set_fields(*p, row.set));
        const ii_fn kept[2] = {ii_inst_fns[even], ii_inst_fns[odd]};
        // Both forms share a handler, or the relocated one runs.
        g_counted_fn = kept[1];
        g_counted = 0;
        if (second_odd) {
          u8 *page = p->inst(p->m->ep[0].page, 0);
          ASSERT_NE(page, nullptr);
          const int at = operands_at(std::vector<u8>(page, page + kPageLen));
          ASSERT_GE(at, 0);
          put_u16le(page + at + 12, odd);
          ii_inst_fns[odd] = count_then_run;
        } else {
          ii_inst_fns[even] = ii_inst_fns[odd] = count_then_run;
        }
        const u32 end = p->run(1);
        ii_inst_fns[even] = kept[0];
        ii_inst_fns[odd] = kept[1];
        EXPECT_EQ(end, kEndNormal);
        EXPECT_EQ(g_counted, times);
        EXPECT_EQ(ii_testing::get_field(*p, row.field), row.want);
      }
  }
}

// A packed COMPUTE the loop ran in place, run again with values its one
// step leaves to the instructions one by one, leaves what the handlers
// leave: the field and the end.
TEST_F(CalcRun, APackedCOMPUTERunInPlaceThenWithValuesItsStepLeaves) {
  const struct {
    const char *what;
    stmt s;
    sets warm, then;
    const char *field;
    u32 ends;
  } rows[] = {
      {"a zero difference",
       compute("P5", '-', "P8"),
       {{"P5", "100"}, {"P8", "-250"}},
       {{"P5", "7"}, {"P8", "7"}},
       "P5",
       kEndNormal},
      {"past its length",
       compute("P52", '+', "P8"),
       {{"P52", "1"}, {"P8", "2"}},
       {{"P52", "9999999"}, {"P8", "1"}},
       "P52",
       kErrOverflow},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.what);
    auto p = load({row.s});
    ASSERT_NE(p->m, nullptr);
    // Relocated, then in place.
    for (int run = 0; run < 2; ++run) {
      ASSERT_NO_FATAL_FAILURE(set_fields(*p, row.warm));
      ASSERT_EQ(p->run(1), kEndNormal);
    }
    std::string got[2];
    for (int run = 0; run < 2; ++run) {
      ASSERT_NO_FATAL_FAILURE(set_fields(*p, row.then));
      std::memcpy(g_handler, ii_inst_fns, sizeof g_handler);
      g_writes = kFields;
      if (run == 1)
        for (u16 op = 0; op < kIiSlots; ++op) ii_inst_fns[op] = through_handler;
      const u32 end = p->run(1);
      std::memcpy(ii_inst_fns, g_handler, sizeof g_handler);
      EXPECT_EQ(end, row.ends) << "run " << run;
      got[run] = ii_testing::field_bytes(*p, row.field);
    }
    EXPECT_EQ(got[0], got[1]);
  }
}

}  // namespace ii_calc_run_test
}  // namespace
