// Operand loads and moves: SET statements over fixture fields compiled and
// run, each row the source, the target after or the error with the target
// as it was; the loads and moves no statement reaches run through the
// handler table.
#include "interp/ii_ld.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/com.h"
#include "core/mark.h"
#include "core/ss_path.h"
#include "interp/ii_err.h"
#include "interp/testing/ii_testing_ld.h"
#include "types/pd.h"

namespace {
namespace ii_ld_test {

using namespace velt;
using namespace ii_ld_testing;
using sc_testing::stmt;

class Loads : public ::testing::Test {
 public:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(start()); }
  void TearDown() override { stop(); }

  // Runs SET dst = src (or the statement given) with the source and the
  // target preset: the outcome.
  std::string row(const stmt &s, const char *dst, const char *dst_v, const char *src, const char *src_v,
                  const char *src_ap = "TST") {
    proc p({s});
    if (p.p->m == nullptr) return "(no module)";
    EXPECT_TRUE(put(p.f(dst), dst_v)) << dst;
    if (src != nullptr) {
      EXPECT_TRUE(put(p.f(src, src_ap), src_v)) << src;
    }
    return outcome(p, dst);
  }
};

struct set_row {
  const char *dst, *dst_v;  // the target and what it holds before
  const char *src, *src_v;
  const char *want;
};

void run_rows(Loads *t, const set_row *rows, size_t n,
              std::string (Loads::*fn)(const stmt &, const char *, const char *, const char *, const char *,
                                       const char *)) {
  for (size_t i = 0; i < n; ++i) {
    const set_row &x = rows[i];
    EXPECT_EQ((t->*fn)(set(x.dst, x.src), x.dst, x.dst_v, x.src, x.src_v, "TST"), x.want)
        << "SET " << x.dst << " = " << x.src << " " << x.src_v;
  }
}

// The moves SET compiles between fields of one storage form or two close
// ones, and the null test in front of the others.
TEST_F(Loads, SetMovesStoreTheExactValueOrRefuseAndLeaveTheTarget) {
  static const set_row kRows[] = {
      // text: copied, padded with blanks
      {"A10", "XXXXXXXXXX", "A6", "ABCDEF", "'ABCDEF    '"},
      {"A4", "XXXX", "A6", "ABCDEF", "'ABCD'"},
      // packed to packed, same decimals, another length, and shifted
      {"P8", "1.00", "P5", "-12345.67", "-12345.67"},
      {"P5", "1.00", "P8", "12345.67", "12345.67"},
      {"P5", "1.00", "P8", "12345678.90", "E300540 1.00"},
      {"P5", "1.00", "P5D3", "-1.235", "-1.24"},
      {"P5D3", "1.000", "P5", "12.34", "12.340"},
      {"P5D3", "1.000", "P8", "1234567.00", "E300540 1.000"},
      // logic to binary and packed: T is 10^decimals, F and null 0
      {"B4S", "7", "L", "1", "100"},
      {"B4F", "7", "L", "1", "0"},
      {"B1S", "7", "L", "0", "0"},
      {"P5", "1.00", "L", "1", "1.00"},
      {"P5", "1.00", "L", "0", "0.00"},
      {"V", "5", "L", "1", "1/0"},
      {"V", "5", "L", "0", "0/0"},
      {"L", "0", "L", "1", "1"},
      // packed to a work variable: at most 15 digits, decimals given up
      // first
      {"V", "5", "P5", "-12.34", "-1234/2"},
      {"V", "5", "P10D5", "1234567890123.45678", "123456789012346/2"},
      {"V", "5", "P10D5", "1234.56789", "123456789/5"},
      {"V", "5", "P10D2", "1234567890123456.78", "E300540 5/0"},
      {"V", "5", "P10", "999999999999999", "999999999999999/0"},
      {"V", "5", "P10", "1000000000000000", "E300540 5/0"},
      // a work variable to packed: its decimals aligned to the field's
      {"P5", "1.00", "V", "12.345", "12.35"},
      {"P5", "1.00", "V", "12345/-2", "1234500.00"},
      {"P5", "1.00", "V", "1234567/-1", "E300540 1.00"},
      {"P10", "1", "V", "100000000000000/-4", "1000000000000000000"},
      {"P8", "1.00", "V", "100000000000000/-4", "E300540 1.00"},
      // text to packed and to a work variable
      {"V", "5", "A10", "12.5", "125/1"},
      {"V", "5", "A10", "-0.01", "-1/2"},
      {"V", "5", "A10", "1X", "E300540 5/0"},
      {"P5", "1.00", "A10", "12.345", "12.35"},
      {"P5", "1.00", "A10", "-7", "-7.00"},
  };
  run_rows(this, kRows, std::size(kRows), &Loads::row);
}

// A packed field holds the digits of its picture, not those its bytes
// could: PK4 (99.99) takes no value of 100 or more from any store, SET,
// COMPUTE, CNV BIN or CNV TEXT, after the rounding of dropped decimals
// too; PK5 (999.99), as many digits as its bytes hold, takes them. A hash
// total wraps at the picture. CNV TEXT refuses by its result alone.
TEST_F(Loads, PackedTargetsHoldTheDigitsOfTheirPicture) {
  const auto compute = [](const char *dst, char oper, const char *src) {
    return sc_testing::compute_stmt(sc_testing::kVCompute, dst, src, oper);
  };
  const ii_ld_testing::row kRows[] = {
      // SET: packed of the same length and decimals, another length,
      // shifted
      {set("PK4", "PK5"), "PK4", "1.00", "PK5", "99.99", "99.99"},
      {set("PK4", "PK5"), "PK4", "1.00", "PK5", "997.50", "E300540 1.00"},
      {set("PK4", "P5"), "PK4", "1.00", "P5", "-99.99", "-99.99"},
      {set("PK4", "P5"), "PK4", "1.00", "P5", "-100.00", "E300540 1.00"},
      {set("PK4", "P5D3"), "PK4", "1.00", "P5D3", "12.345", "12.35"},
      {set("PK4", "P5D3"), "PK4", "1.00", "P5D3", "99.994", "99.99"},
      {set("PK4", "P5D3"), "PK4", "1.00", "P5D3", "99.995", "E300540 1.00"},
      {set("PK4", "P10"), "PK4", "1.00", "P10", "100", "E300540 1.00"},
      // SET: binary, text and a work variable
      {set("PK4", "B2S"), "PK4", "1.00", "B2S", "-99", "-99.00"},
      {set("PK4", "B2S"), "PK4", "1.00", "B2S", "100", "E300540 1.00"},
      {set("PK4", "A10"), "PK4", "1.00", "A10", "-99.99", "-99.99"},
      {set("PK4", "A10"), "PK4", "1.00", "A10", "997.50", "E300540 1.00"},
      {set("PK4", "V"), "PK4", "1.00", "V", "9999/2", "99.99"},
      {set("PK4", "V"), "PK4", "1.00", "V", "10000/2", "E300540 1.00"},
      // COMPUTE: sums either side of the limit, the rounding of a third
      // decimal, a product, a hash total
      {compute("PK4", '+', "P5D3"), "PK4", "99.98", "P5D3", "0.010", "99.99"},
      {compute("PK4", '+', "P5D3"), "PK4", "99.99", "P5D3", "0.010", "E300540 99.99"},
      {compute("PK4", '-', "P5"), "PK4", "-99.98", "P5", "0.01", "-99.99"},
      {compute("PK4", '-', "P5"), "PK4", "-99.99", "P5", "0.01", "E300540 -99.99"},
      {compute("PK4", '+', "P5D3"), "PK4", "99.98", "P5D3", "0.014", "99.99"},
      {compute("PK4", '+', "P5D3"), "PK4", "99.98", "P5D3", "0.015", "E300540 99.98"},
      {compute("PK4", '*', "P5"), "PK4", "50.00", "P5", "2.00", "E300540 50.00"},
      {compute("PK4", 'P', "B2S"), "PK4", "99.99", "B2S", "1", "0.99"},
      // CNV BIN: the raw byte 99, then 100, scaled to the two decimals
      {two(kVCnvBin, "PK4", "AT1"), "PK4", "1.00", "AT1", "\x63", "99.00"},
      {two(kVCnvBin, "PK4", "AT1"), "PK4", "1.00", "AT1", "\x64", "E300540 1.00"},
      // CNV TEXT
      {two(kVCnvText, "PK4", "A10"), "PK4", "1.00", "A10", "-99.99", "-99.99"},
      {two(kVCnvText, "PK4", "A10"), "PK4", "1.00", "A10", "997.50", "1.00"},
      {two(kVCnvText, "PK4", "A10"), "PK4", "1.00", "A10", "99.995", "1.00"},
      // an odd count of digits: the bytes are the limit
      {set("PK5", "PK4"), "PK5", "1.00", "PK4", "-99.99", "-99.99"},
      {set("PK5", "P5"), "PK5", "1.00", "P5", "999.99", "999.99"},
      {set("PK5", "P5"), "PK5", "1.00", "P5", "1000.00", "E300540 1.00"},
      {compute("PK5", '+', "P5"), "PK5", "999.98", "P5", "0.01", "999.99"},
      {compute("PK5", '+', "P5"), "PK5", "999.99", "P5", "0.01", "E300540 999.99"},
      {two(kVCnvBin, "PK5", "AT1"), "PK5", "1.00", "AT1", "\x64", "100.00"},
  };
  run_rows(kRows, std::size(kRows));
}

// The second run of one MOVE_VAR_FIX starts again from the operand's
// decimals: a 9-digit source keeps its 5.
TEST_F(Loads, MoveVarFixStartsEachRunFromTheOperandsDecimals) {
  proc p({set("V", "P10D5")});
  ASSERT_NE(p.p->m, nullptr);
  ASSERT_TRUE(put(p.f("P10D5"), "1234567890123.45678"));
  EXPECT_EQ(outcome(p, "V"), "123456789012346/2");
  ASSERT_TRUE(put(p.f("P10D5"), "1234.56789"));
  EXPECT_EQ(outcome(p, "V"), "123456789/5");
}

// A source equal to its null value writes the target's null value and
// skips the conversion.
TEST_F(Loads, SetIfNullWritesTheTargetsNullAndSkipsToTheStatementsEnd) {
  static const set_row kRows[] = {
      {"A10", "XXXXXXXXXX", "B4N", "0", "'          '"},
      {"B4S", "9", "B4N", "0", "0"},
      {"P5", "1.00", "B4N", "0", "0.00"},
  };
  run_rows(this, kRows, std::size(kRows), &Loads::row);
}

// Occurrences: a constant one, a binary variable's and a packed variable's
// (rounded half up); below 1 or past the highest is 102710.
TEST_F(Loads, OccurrencesAddTheirOffsetOrRaise102710) {
  static const struct {
    stmt s;
    const char *var, *value, *want;
  } kRows[] = {
      {set_occ("A6", "WLIST", 1), nullptr, nullptr, "'OCC1  '"},
      {set_occ("A6", "WLIST", 4), nullptr, nullptr, "'OCC4  '"},
      {set_occ_var("A6", "WLIST", "AI"), "AI", "2", "'OCC2  '"},
      {set_occ_var("A6", "WLIST", "AI"), "AI", "0", "E102710 'XXXXXX'"},
      {set_occ_var("A6", "WLIST", "AI"), "AI", "-1", "E102710 'XXXXXX'"},
      {set_occ_var("A6", "WLIST", "AI"), "AI", "6", "E102710 'XXXXXX'"},
      {set_occ_var("A6", "WLIST", "A"), "A", "2.5", "'OCC3  '"},
      {set_occ_var("A6", "WLIST", "A"), "A", "2.4", "'OCC2  '"},
      {set_occ_var("A6", "WLIST", "A"), "A", "0.4", "E102710 'XXXXXX'"},
      {set_occ_var("A6", "WLIST", "A"), "A", "5/0", "'OCC5  '"},
      {set_occ_var("A6", "WLIST", "A"), "A", "1/-1", "E102710 'XXXXXX'"},
  };
  for (const auto &x : kRows) {
    proc p({x.s});
    ASSERT_NE(p.p->m, nullptr);
    fld list = p.f("WLIST");
    ASSERT_NE(list.p, nullptr);
    std::memcpy(list.p, "OCC1  OCC2  OCC3  OCC4  OCC5  ", 30);
    ASSERT_TRUE(put(p.f("A6"), "XXXXXX"));
    if (x.var != nullptr) {
      ASSERT_TRUE(put(p.f(x.var, "0LA"), x.value)) << x.var;
    }
    EXPECT_EQ(outcome(p, "A6"), x.want) << (x.var != nullptr ? x.var : "") << " " << (x.value ? x.value : "");
  }
}

// An application no one knows compiles into ABORT with 101910; it ends the
// event point with 300540.
TEST_F(Loads, AbortOfAnUnknownApplicationEndsWith300540) {
  proc p({set("A10", "X", "ZZZ")});
  ASSERT_NE(p.p->m, nullptr);
  ASSERT_TRUE(put(p.f("A10"), "KEPT"));
  EXPECT_EQ(outcome(p, "A10"), "E101910 'KEPT      '");
}

// The widening the COMPUTE operands, the compares and the moves take: each
// value of 1 to 17 bytes into 16 as pd_set puts it, negative zero made
// positive, a 17-byte value with a digit in its first byte refused.
TEST_F(Loads, TheWideningIsPdSets) {
  const u8 pos = pdi::pos_nibble(), neg = pdi::neg_nibble();
  for (u32 len = 1; len <= 17; ++len) {
    for (int form = 0; form < 5; ++form) {
      SCOPED_TRACE(std::to_string(len) + " bytes, form " + std::to_string(form));
      u8 v[17];
      // Zero, negative zero, the most digits, a value in the last byte
      // alone, a digit in the first byte alone.
      std::memset(v, form == 2 ? 0x99 : 0, len);
      v[len - 1] = static_cast<u8>((form == 2 || form == 3 ? 0x70 : 0) | (form == 1 || form == 3 ? neg : pos));
      if (form == 4 && len > 1) v[0] = 0x01;
      u8 want[16], got[16];
      std::memset(want, 0xEE, 16);
      std::memset(got, 0xEE, 16);
      const bool ok = pd_set(want, 16, v, len);
      EXPECT_EQ(ii_pd_wide(got, v, len), ok);
      EXPECT_EQ(std::memcmp(got, want, 16), 0);
    }
  }
}

// ---- Through the handler table ----

struct Table : Loads {
  bench1 b;
};

// The length loads: a field's value tested against the instruction's
// bounds, then limited to 65535.
TEST_F(Table, LengthLoadsTestAndLimitTheValue) {
  static const struct {
    u16 op;
    const char *value;  // a binary value, or a work variable's
    u16 low, high;
    const char *want;  // L2, or the error
  } kRows[] = {
      {171, "70000", 0, 0, "65535"}, {171, "65535", 0, 0, "65535"},  {171, "12", 0, 0, "12"},
      {171, "-1", 0, 0, "E300370"},  {171, "2", 3, 0, "E300370"},    {171, "11", 0, 10, "E300360"},
      {171, "10", 1, 10, "10"},      {163, "12.5", 0, 0, "13"},      {163, "100000000000000/-4", 0, 0, "65535"},
      {163, "-0.4", 0, 0, "0"},      {163, "-0.5", 0, 0, "E300370"}, {163, "1/-40", 0, 0, "E300540"},
  };
  for (const auto &x : kRows) {
    u8 *data = b.area(16);
    fld f{data, x.op == 171 ? 4u : 9u, static_cast<u8>(x.op == 171 ? 5 : 12), 0, true};
    ASSERT_TRUE(put(f, x.value));
    u32 *slot = reinterpret_cast<u32 *>(b.area(4));
    *slot = to_off(data);
    crafted i(x.op, cat({le32(to_off(slot)), le16(x.low), le16(x.high)}));
    b.r->l[1] = 7;
    i32 moved = 0;
    const u32 end = b.exec(i, &moved);
    const std::string got = last_error() != 0 ? "E" + std::to_string(last_error()) : std::to_string(b.r->l[1]);
    EXPECT_EQ(got, x.want) << x.op << " " << x.value;
    EXPECT_EQ(end, last_error() != 0 ? kErrOverflow : kEndNormal);
    EXPECT_EQ(moved, last_error() != 0 ? 0 : 12);
    if (last_error() != 0) {
      EXPECT_EQ(b.r->l[1], 7);
    }
  }
}

TEST_F(Table, CharMovesCopyAndPad) {
  u8 *src = b.area(8), *dst = b.area(8);
  std::memcpy(src, "ABCDEFGH", 8);
  std::memcpy(dst, "xxxxxxxx", 8);
  b.reg(0, dst);
  b.reg(1, src);
  EXPECT_EQ(b.exec(crafted(117, cat({le16(3), le16(0)}))), kEndNormal);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(dst), 8), "ABCxxxxx");
  EXPECT_EQ(b.exec(crafted(117, cat({le16(2), le16(3)}))), kEndNormal);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(dst), 8), "AB   xxx");
  EXPECT_EQ(b.exec(crafted(115, le16(4))), kEndNormal);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(dst), 8), "ABCD xxx");
}

// A blank logical is false: packed zero with 0 decimals; 1 with T.
TEST_F(Table, MoveVarLogOfABlankIsZero) {
  u8 *src = b.area(4), *dst = b.area(16);
  fld v{dst, 9, 12, 0, true};
  ASSERT_TRUE(put(v, "12345/3"));
  b.reg(0, dst);
  b.reg(1, src);
  src[0] = ' ';
  EXPECT_EQ(b.exec(crafted(139, {})), kEndNormal);
  EXPECT_EQ(show(v), "0/0");
  src[0] = '1';
  EXPECT_EQ(b.exec(crafted(139, {})), kEndNormal);
  EXPECT_EQ(show(v), "1/0");
}

// MOVE_PD_CHAR leaves the text's value in the scratch area the operand
// names, at the target's decimals.
TEST_F(Table, MovePdCharParsesIntoTheNamedScratchArea) {
  u8 *src = b.area(8);
  std::memcpy(src, "  -1.255", 8);
  b.reg(1, src);
  EXPECT_EQ(b.exec(crafted(129, cat({{2, 0}, le16(8), le16(3)}))), kEndNormal);
  EXPECT_EQ(show(fld{b.r->s[2], 16, 8, 2, true}), "-1.26");
  std::memcpy(src, "   1.2.3", 8);
  EXPECT_EQ(b.exec(crafted(129, cat({{2, 0}, le16(8), le16(3)}))), kErrOverflow);
  EXPECT_EQ(show(fld{b.r->s[2], 16, 8, 2, true}), "-1.26");
}

// IRA_SUM and IRA_BUCKET: the entry, its accumulator at the current level,
// or the linked entry's at its index; no table ends the process with 37
// and a log line, never a read through null.
TEST_F(Table, SummaryLoadsFindTheAccumulatorOrEndWith37) {
  static u8 *tbl = nullptr;
  static u16 level = 2;
  tbl = b.area(3 * sum_ent::kLen);
  u8 *acc = b.area(9 * 4), *acc2 = b.area(9 * 4);
  put_u32le(tbl + sum_ent::kBase, to_off(acc));
  put_u32le(tbl + sum_ent::kLen + sum_ent::kLink, to_off(tbl + 2 * sum_ent::kLen));
  put_u32le(tbl + 2 * sum_ent::kLen + sum_ent::kBase, to_off(acc2));
  put_u16le(tbl + 2 * sum_ent::kLen + sum_ent::kIndex, 3);
  ii_sum_tbl_point = [](PCB *, u32 *count, u16 *lvl) -> u8 * {
    *count = 3;
    *lvl = level;
    return tbl;
  };
  EXPECT_EQ(b.exec(crafted(185, cat({le32(0), {3}}))), kEndNormal);
  EXPECT_EQ(b.r->r[2], to_off(tbl));
  EXPECT_EQ(b.exec(crafted(187, {3})), kEndNormal);
  EXPECT_EQ(b.r->r[2], to_off(acc + 18));
  EXPECT_EQ(b.exec(crafted(185, cat({le32(1), {1}}))), kEndNormal);
  EXPECT_EQ(b.exec(crafted(187, {1})), kEndNormal);
  EXPECT_EQ(b.r->r[0], to_off(acc2 + 27));
  // Past the table, and no table at all.
  static std::string logged;
  la_sys_err_point = [](const char *text, u32) { logged += text; };
  b.r->r[3] = 77;
  EXPECT_EQ(b.exec(crafted(185, cat({le32(3), {4}}))), kEndFatal);
  EXPECT_NE(logged.find("inst_ira_sum(): no such summary entry"), std::string::npos) << logged;
  ii_sum_tbl_point = nullptr;
  logged.clear();
  EXPECT_EQ(b.exec(crafted(185, cat({le32(0), {4}}))), kEndFatal);
  EXPECT_NE(logged.find("inst_ira_sum(): no summary table"), std::string::npos) << logged;
  EXPECT_EQ(b.r->r[3], 77u);
  logged.clear();
  EXPECT_EQ(b.exec(crafted(187, {4})), kEndFatal);
  EXPECT_NE(logged.find("inst_ira_bucket(): no summary table"), std::string::npos) << logged;
  la_sys_err_point = nullptr;
}

// IRA_SCAN reads the record area at offset 76 of the scan-statement
// record; a scan not running yet ends with 37.
TEST_F(Table, ScanLoadReadsTheRecordAreaOfTheScanStatementRecord) {
  u8 *rec = b.area(scan_stmt::kLen), *area = b.area(40);
  auto *a = reinterpret_cast<arb *>(b.area(sizeof(arb)));
  a->rec = rec;
  b.pcb->cur_scan = a;
  put_u32le(rec + scan_stmt::kArea, to_off(area));
  EXPECT_EQ(b.exec(crafted(189, cat({{2, 0}, le16(12)}))), kEndNormal);
  EXPECT_EQ(b.r->r[1], to_off(area + 12));
  static std::string logged;
  la_sys_err_point = [](const char *text, u32) { logged += text; };
  put_u32le(rec + scan_stmt::kArea, 0);
  EXPECT_EQ(b.exec(crafted(189, cat({{2, 0}, le16(12)}))), kEndFatal);
  EXPECT_NE(logged.find("inst_ira_scan(): no running scan"), std::string::npos) << logged;
  la_sys_err_point = nullptr;
}

TEST_F(Table, OffsetRegisterAddsItsOffsetAndIgnoresABadRegister) {
  b.r->r[1] = 100;
  EXPECT_EQ(b.exec(crafted(651, cat({le32(28), {2}}))), kEndNormal);
  EXPECT_EQ(b.r->r[1], 128u);
  i32 moved = 0;
  EXPECT_EQ(b.exec(crafted(651, cat({le32(28), {5}})), &moved), kEndNormal);
  EXPECT_EQ(moved, 12);
}

// The signed decimals rule: a negative count is shifted away in 31 digits.
TEST_F(Table, WorkVariablesReadTheirDecimalsSigned) {
  static const struct {
    const char *var;
    const char *wide;  // the 31-digit value at its decimals, or "fail"
    i32 bin;
  } kRows[] = {
      {"12345/2", "123.45", 123}, {"100000000000000/-4", "1000000000000000000", 2147483647},
      {"-5/-3", "-5000", -5000},  {"1/-30", "1000000000000000000000000000000", 2147483647},
      {"1/-31", "fail", 0},       {"-25/1", "-2.5", -3},
  };
  for (const auto &x : kRows) {
    u8 var[9];
    ASSERT_TRUE(put(fld{var, 9, 12, 0, true}, x.var));
    u8 w[kWideLen];
    i32 dec = -1, bin = 0;
    const bool ok = ii_var_wide(var, w, &dec);
    EXPECT_EQ(ok ? show(fld{w, 16, 8, static_cast<u8>(dec), true}) : "fail", x.wide) << x.var;
    EXPECT_EQ(ii_var_bin(var, &bin), ok) << x.var;
    if (ok) {
      EXPECT_EQ(bin, x.bin) << x.var;
    }
  }
}

}  // namespace ii_ld_test
}  // namespace
