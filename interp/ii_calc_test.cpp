// The arithmetic and test instructions the compiler does not make in every
// form, one handler at a time over hand-made instructions and stacks: the
// relational table's eight codes, binary pairs on the stack, negative zero,
// and the operands only a damaged module can hold.
#include "interp/ii_calc.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/mark.h"
#include "interp/ii_err.h"
#include "interp/ii_flow.h"
#include "interp/ii_pd_step.h"
#include "interp/testing/ii_testing.h"
#include "types/pd.h"

void inst_if_str_eq(ii_call *c, ii_regs *r);
void inst_if_bin(ii_call *c, ii_regs *r);
void inst_if_dat(ii_call *c, ii_regs *r);
void inst_calc_oprnd(ii_call *c, ii_regs *r);
void inst_calc_2_ops(ii_call *c, ii_regs *r);
void inst_calc_neg(ii_call *c, ii_regs *r);
void inst_calc_eq(ii_call *c, ii_regs *r);
void inst_calc_fn(ii_call *c, ii_regs *r);
void inst_bin_eq(ii_call *c, ii_regs *r);
void inst_pd_eq(ii_call *c, ii_regs *r);

namespace {
namespace ii_calc_test {

using namespace velt;

u8 *zeroed(u32 n) { return static_cast<u8 *>(std::memset(MM_ALLOC(mm_generic_pool(), n), 0, n)); }

struct frame_arg {
  ii_call *c;
  ii_regs *r;
  ii_fn fn;
};
void in_frame(frame_arg *a) { a->fn(a->c, a->r); }

// One instruction of the given opcode and operand bytes at the start of a
// zeroed code area, with the blocks of a process without a module, and a
// zeroed data area.
struct one {
  ii_call c{};
  ii_regs r{};
  u8 *code = zeroed(256);
  u8 *data = zeroed(256);
  one() {
    c.pcb = reinterpret_cast<PCB *>(zeroed(sizeof(PCB)));
    r.tf_msk = kTfBlank;
  }
  // The handler's run under a scope frame: its end status.
  u32 run(ii_fn fn) {
    frame_arg a{&c, &r, fn};
    return MARK(kMarkNested, in_frame, &a, ut_cleanup);
  }
  void inst(u16 op, std::initializer_list<std::pair<u32, u8>> bytes) {
    std::memset(code, 0, 256);
    put_u16le(code, op);
    for (const auto &[at, b] : bytes) code[at] = b;
    r.pc = code;
  }
  ii_calc_elem &push_bin(i64 v) {
    ii_calc_elem &e = r.calc[r.calc_depth++];
    e = ii_calc_elem{};
    e.kind = kCalcBin;
    e.addr = data;
    set_elem_bin(&e, v);
    return e;
  }
};

class Calc : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(ii_testing::start()); }
};

TEST_F(Calc, TheRelationalTableOnLessEqualAndGreater) {
  static const char *const kWant[8] = {"FFF", "FTF", "FTT", "FFT", "TTF", "TFF", "TFT", "FFF"};
  one o;
  std::memcpy(o.data, "ABC", 3);
  for (u8 oper = 0; oper < 8; ++oper) {
    std::string got;
    for (const char *b : {"B", "A", "@"}) {
      o.data[100] = static_cast<u8>(b[0]);
      ii_set_reg(&o.r, 0, o.data);
      ii_set_reg(&o.r, 1, o.data + 100);
      o.inst(504, {{4, 10}, {8, 1}, {10, oper}});
      o.r.tf_msk = kTfBlank;
      ASSERT_EQ(o.run(inst_if_str_eq), kEndNormal);
      EXPECT_EQ(o.r.pc, o.code + 12);
      got += tf_level(o.r.tf_msk, 10) == kTfTrue ? 'T' : 'F';
    }
    EXPECT_EQ(got, kWant[oper]) << static_cast<int>(oper);
  }
}

TEST_F(Calc, IfBinOutsideItsTypeCombinationsCountsAsLess) {
  one o;
  ii_set_reg(&o.r, 0, o.data);
  ii_set_reg(&o.r, 1, o.data + 8);
  for (u8 forms : {0, 37}) {
    o.inst(508, {{4, 10}, {8, 5}, {9, forms}});
    ASSERT_EQ(o.run(inst_if_bin), kEndNormal);
    EXPECT_EQ(tf_level(o.r.tf_msk, 10), kTfTrue) << static_cast<int>(forms);
  }
}

// The binary pairs CALC's compiler does not make (it promotes integers) are
// exact and refuse what 32 signed bits cannot hold.
TEST_F(Calc, BinaryPairsOnTheStack) {
  static const struct {
    i64 a, b;
    u8 oper;
    const char *want;  // the result, or "300540"
  } cases[] = {
      {7, 2, 4, "4"},
      {-7, 2, 4, "-3"},
      {7, 0, 4, "300540"},
      {2147483647, 1, 1, "300540"},
      {-5, 3, 1, "-2"},
      {65536, 32768, 3, "300540"},
      {-2147483647, 1, 2, "-2147483648"},
  };
  for (const auto &t : cases) {
    one o;
    o.push_bin(t.a);
    o.push_bin(t.b);
    o.inst(704, {{4, t.oper}});
    const u32 end = o.run(inst_calc_2_ops);
    const std::string got = end == kErrOverflow ? "300540" : std::to_string(elem_bin(&o.r.calc[0]));
    EXPECT_EQ(got, t.want) << t.a << " " << static_cast<int>(t.oper) << " " << t.b;
  }
}

TEST_F(Calc, NegationOfABinaryAndOfAPackedZero) {
  one o;
  o.push_bin(-5);
  o.inst(706, {});
  ASSERT_EQ(o.run(inst_calc_neg), kEndNormal);
  EXPECT_EQ(elem_bin(&o.r.calc[0]), 5);
  // A packed zero turns negative on the stack; stored, it is zero again.
  o.r.calc_depth = 0;
  put_u32le(o.data + 16, 0);
  ii_set_reg(&o.r, 0, o.data + 16);
  for (int i = 0; i < 2; ++i) {
    o.inst(702, {{4, kCalcVar}});
    ASSERT_EQ(o.run(inst_calc_oprnd), kEndNormal);
  }
  o.inst(706, {});
  ASSERT_EQ(o.run(inst_calc_neg), kEndNormal);
  EXPECT_EQ(o.r.calc[1].value[15] & 0x0F, com->pd_m1[7] & 0x0F);
  o.inst(708, {});
  ASSERT_EQ(o.run(inst_calc_eq), kEndNormal);
  EXPECT_EQ(o.data[16 + 7] & 0x0F, com->pd_1[7] & 0x0F);
  EXPECT_EQ(o.r.calc_depth, 1);
}

// A 4-byte field refuses what its sign cannot hold, as the shorter ones do.
TEST_F(Calc, FourByteStoresTestTheirSign) {
  static const struct {
    i64 v;
    u8 uns;
    bool no_neg;
    bool ok;
  } cases[] = {
      {-1, 1, false, false},         {4294967295, 1, false, true},  {4294967296, 1, false, false},
      {-2147483648, 0, false, true}, {2147483648, 0, false, false}, {-1, 0, true, false},
  };
  for (const auto &t : cases) {
    one o;
    ii_calc_elem &e = o.push_bin(t.v);
    o.push_bin(0);
    e.size = 4;
    e.uns = t.uns;
    put_u32le(o.data, 0x12345678);
    ii_no_neg_int = t.no_neg;
    o.inst(722, {});
    const u32 end = o.run(inst_bin_eq);
    ii_no_neg_int = false;
    EXPECT_EQ(end == kEndNormal, t.ok) << t.v;
    EXPECT_EQ(get_u32le(o.data), t.ok ? static_cast<u32>(t.v) : 0x12345678u) << t.v;
  }
}

// Depths, operators and date ranges no compiled module holds end the
// process as damage.
TEST_F(Calc, DamagedOperandsEndWith37) {
  {
    one o;
    ii_set_reg(&o.r, 0, o.data);
    o.r.calc_depth = kIiCalcDepth;
    o.inst(702, {{4, kCalcVar}});
    EXPECT_EQ(o.run(inst_calc_oprnd), kEndFatal) << "a push past 30";
  }
  {
    one o;
    o.push_bin(1);
    o.inst(704, {{4, 1}});
    EXPECT_EQ(o.run(inst_calc_2_ops), kEndFatal) << "an operation on one element";
  }
  {
    one o;
    o.inst(708, {});
    EXPECT_EQ(o.run(inst_calc_eq), kEndFatal) << "a store from an empty stack";
  }
  {
    one o;
    ii_set_reg(&o.r, 0, o.data);
    ii_set_reg(&o.r, 1, o.data);
    o.inst(504, {{4, 10}, {8, 1}, {10, 8}});
    EXPECT_EQ(o.run(inst_if_str_eq), kEndFatal) << "operator 8";
  }
  {
    one o;
    o.inst(517, {{4, 10}, {8, 112}, {10, 6}, {11, 3}});
    EXPECT_EQ(o.run(inst_if_dat), kEndFatal) << "components 6 to 8";
  }
}

TEST_F(Calc, AFunctionCodeOutsideTheTableIsASystemError) {
  one o;
  o.push_bin(1);
  o.inst(712, {{4, 20}});
  // No window: the system error is answered CANCEL.
  EXPECT_EQ(o.run(inst_calc_fn), 3u);
}

// A packed element of the digits in text ("-" first for a negative sign) and
// dec decimals.
ii_calc_elem packed(const char *text, int dec) {
  ii_calc_elem e{};
  e.kind = kCalcPd;
  e.dec = static_cast<i8>(dec);
  const bool neg = *text == '-';
  const std::string digits = neg ? text + 1 : text;
  e.value[kCalcPdLen - 1] = neg ? velt::pdi::neg_nibble() : velt::pdi::pos_nibble();
  for (size_t k = 0; k < digits.size(); ++k)
    velt::pdi::set_dig(e.value, kCalcPdLen, static_cast<u32>(k), static_cast<u8>(digits[digits.size() - 1 - k] - '0'));
  return e;
}

// Each pair through the integer forms and through the packed routines: the
// integer form takes exactly the cases marked, and where it takes one both
// elements end byte for byte as the packed routines leave them.
TEST_F(Calc, IntegerFormsEqualThePackedRoutines) {
  enum Op : u8 { kAdd, kSub, kMul };
  struct Case {
    const char *a;
    int adec;
    Op op;
    const char *b;
    int bdec;
    bool taken;
  } const cases[] = {
      {"123456789012345678", 0, kAdd, "1", 0, true},
      {"99999999999999999", 0, kAdd, "1", 0, true},
      {"123456789012345", 0, kAdd, "987654321098765", 0, true},
      {"999999999999999999", 0, kAdd, "1", 0, false},
      {"-999999999999999999", 0, kSub, "1", 0, false},
      {"1999999999999999999", 0, kAdd, "1", 0, false},
      {"100000000000000000", 0, kSub, "-899999999999999999", 0, true},
      {"-7", 0, kSub, "-9", 0, true},
      {"0", 0, kAdd, "-3", 0, true},
      {"-0", 0, kAdd, "3", 0, false},
      {"-5", 0, kAdd, "5", 0, false},
      {"125", 1, kAdd, "3", 0, true},
      {"3", 0, kSub, "125", 1, true},
      {"1", 0, kAdd, "1", 17, true},
      {"10", 0, kAdd, "1", 17, false},
      {"1", 0, kAdd, "1", 18, false},
      {"5", -2, kAdd, "3", 0, true},
      {"-250", 2, kSub, "-250", 2, false},
      {"999999999", 0, kMul, "999999999", 0, true},
      {"9999999999", 0, kMul, "999999999", 0, false},
      {"-1250", 2, kMul, "4", 0, true},
      {"-3", 0, kMul, "-3", 0, true},
      {"-3", 0, kMul, "0", 0, false},
      {"123456789", 9, kMul, "1000", 3, true},
      {"7", -3, kMul, "11", 2, true},
      {"1", 100, kMul, "1", 100, false},
      {"999999999999999999", 0, kMul, "999999999999999999", 0, false},
      {"12345678901234567890", 0, kMul, "1", 0, false},
  };
  for (const Case &t : cases) {
    SCOPED_TRACE(std::string(t.a) + " op " + std::to_string(t.op) + " " + t.b);
    ii_calc_elem nx = packed(t.a, t.adec), ny = packed(t.b, t.bdec);
    const bool taken = t.op == kMul ? elem_num_mul(&nx, &ny) : elem_num_add_sub(&nx, &ny, t.op == kSub);
    EXPECT_EQ(taken, t.taken);
    if (!taken) {
      const ii_calc_elem x = packed(t.a, t.adec), y = packed(t.b, t.bdec);
      EXPECT_EQ(std::memcmp(nx.value, x.value, kCalcPdLen), 0);
      EXPECT_EQ(std::memcmp(ny.value, y.value, kCalcPdLen), 0);
      continue;
    }
    ii_calc_elem px = packed(t.a, t.adec), py = packed(t.b, t.bdec);
    const bool ok =
        t.op == kMul ? common_pd_mul(&px, &py) : elem_align(&px, &py) && elem_add_sub(&px, &py, t.op == kSub);
    ASSERT_TRUE(ok);
    EXPECT_EQ(std::memcmp(nx.value, px.value, kCalcPdLen), 0);
    EXPECT_EQ(nx.dec, px.dec);
    EXPECT_EQ(std::memcmp(ny.value, py.value, kCalcPdLen), 0);
    EXPECT_EQ(ny.dec, py.dec);
  }
}

// A binary element (CALC's binary work variables) beside a packed one in
// the integer forms: the values, decimals and kinds both elements are left
// with are those the packed routines leave once the binary one is made
// packed; where the forms are not taken, nothing changed.
TEST_F(Calc, ABinaryElementIsTakenAsPackedByTheIntegerForms) {
  enum Op : u8 { kAdd, kSub, kMul };
  const struct {
    i32 a;
    Op op;
    const char *b;
    int bdec;
    bool binary_second;  // b as a binary element too (its text a whole number)
    bool taken;
  } cases[] = {
      {41, kAdd, "1", 0, false, true},
      {-41, kSub, "1", 0, false, true},
      {7, kMul, "3", 0, false, true},
      {7, kAdd, "125", 2, false, true},
      {-2147483647, kSub, "999999999", 0, false, true},
      {5, kSub, "5", 0, false, false},
      {0, kMul, "3", 0, false, false},
      {3, kAdd, "4", 0, true, true},
      {6, kMul, "250", 2, false, true},
      {1, kAdd, "999999999999999999", 0, false, false},
  };
  for (const auto &t : cases) {
    SCOPED_TRACE(std::to_string(t.a) + " op " + std::to_string(t.op) + " " + t.b);
    const auto binary = [](i64 v) {
      ii_calc_elem e{};
      e.kind = kCalcBin;
      e.size = 4;
      set_elem_bin(&e, v);
      return e;
    };
    const auto second = [&] { return t.binary_second ? binary(std::atoll(t.b)) : packed(t.b, t.bdec); };
    ii_calc_elem nx = binary(t.a), ny = second();
    const bool taken = t.op == kMul ? elem_num_mul(&nx, &ny) : elem_num_add_sub(&nx, &ny, t.op == kSub);
    EXPECT_EQ(taken, t.taken);
    ii_calc_elem px = binary(t.a), py = second();
    if (!taken) {
      EXPECT_EQ(std::memcmp(&nx.value, &px.value, kCalcPdLen), 0);
      EXPECT_EQ(nx.kind, kCalcBin);
      continue;
    }
    elem_to_pd(&px);
    if (py.kind == kCalcBin) elem_to_pd(&py);
    const bool ok =
        t.op == kMul ? common_pd_mul(&px, &py) : elem_align(&px, &py) && elem_add_sub(&px, &py, t.op == kSub);
    ASSERT_TRUE(ok);
    EXPECT_EQ(std::memcmp(nx.value, px.value, kCalcPdLen), 0);
    EXPECT_EQ(nx.dec, px.dec);
    EXPECT_EQ(nx.kind, px.kind);
    EXPECT_EQ(std::memcmp(ny.value, py.value, kCalcPdLen), 0);
    EXPECT_EQ(ny.dec, py.dec);
    EXPECT_EQ(ny.kind, py.kind);
  }
}

// The quotient through the integers against the float routine the
// handlers take: wherever the integer form takes a pair, both elements end
// byte for byte, in decimals and kind as the float routine leaves them;
// a table of edges (ties, roundings to 15 digits, zero, signs, a binary
// dividend) and a spread of pseudo-random pairs.
TEST_F(Calc, IntegerQuotientEqualsTheFloatRoutine) {
  struct Case {
    const char *a;
    int adec;
    const char *b;
    int bdec;
    bool taken;
  };
  std::vector<Case> cases = {
      {"1", 0, "3", 0, true},
      {"2", 0, "3", 0, true},
      {"-2", 0, "3", 0, true},
      {"10", 0, "4", 0, true},
      {"1", 0, "8", 0, true},
      {"1", 0, "1024", 0, true},
      {"5", 17, "3", 0, true},
      {"1", 0, "999999999999999999", 0, true},
      {"123456789012345", 0, "7", 2, false},
      {"999999999999999999", 0, "1", 2, false},
      {"99999999999999999", 0, "100", 0, false},
      {"999999999999999", 2, "1", 0, true},
      {"7", 0, "0", 0, false},
      {"0", 0, "5", 0, true},
      {"-0", 0, "5", 0, false},
      {"3", -2, "7", 0, false},
      {"12345678901234567890", 0, "1", 0, false},
      {"-1", 0, "3", 15, true},
  };
  // A fixed walk of 64-bit steps: dividends and divisors of 1 to 18 digits
  // at 0 to 6 decimals.
  u64 x = 0x243F6A8885A308D3;
  const auto next = [&x] {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return x;
  };
  std::vector<std::string> texts;
  for (int i = 0; i < 4000; ++i) {
    const u64 da = next() % 18 + 1, db = next() % 18 + 1;
    const u64 a = next() % (da >= 18 ? 999999999999999999ULL : (1ULL << (3 * da)) + 1), b = next() % (1ULL << (3 * db));
    texts.push_back((next() % 2 ? "-" : "") + std::to_string(a));
    texts.push_back(std::to_string(b + 1));
  }
  for (size_t i = 0; i + 1 < texts.size(); i += 2)
    cases.push_back(
        {texts[i].c_str(), static_cast<int>(x % 7), texts[i + 1].c_str(), static_cast<int>(next() % 7), true});
  int taken_random = 0;
  for (const Case &t : cases) {
    SCOPED_TRACE(std::string(t.a) + " / " + t.b);
    ii_calc_elem nx = packed(t.a, t.adec), ny = packed(t.b, t.bdec);
    const bool taken = elem_num_div(&nx, &ny);
    ii_calc_elem px = packed(t.a, t.adec), py = packed(t.b, t.bdec);
    if (&t >= &cases[18]) {
      if (!taken) continue;
      ++taken_random;
    } else {
      EXPECT_EQ(taken, t.taken);
    }
    if (!taken) {
      EXPECT_EQ(std::memcmp(nx.value, px.value, kCalcPdLen), 0);
      EXPECT_EQ(std::memcmp(ny.value, py.value, kCalcPdLen), 0);
      continue;
    }
    const double divisor = OPRND_TO_FLOAT(&py);
    ASSERT_NE(divisor, 0.0);
    ASSERT_TRUE(FLOAT_TO_OPRND(OPRND_TO_FLOAT(&px) / divisor, &px));
    EXPECT_EQ(std::memcmp(nx.value, px.value, kCalcPdLen), 0);
    EXPECT_EQ(nx.dec, px.dec);
    EXPECT_EQ(nx.kind, px.kind);
    EXPECT_EQ(std::memcmp(ny.value, py.value, kCalcPdLen), 0);
  }
  EXPECT_GT(taken_random, 3000);
  // A binary dividend is taken as packed: the handler makes both packed
  // first.
  for (const i32 a : {7, -7, 2147483647, 1}) {
    ii_calc_elem nx{}, ny = packed("3", 0);
    nx.kind = kCalcBin;
    nx.size = 4;
    set_elem_bin(&nx, a);
    ii_calc_elem px = nx, py = ny;
    ASSERT_TRUE(elem_num_div(&nx, &ny));
    elem_to_pd(&px);
    ASSERT_TRUE(FLOAT_TO_OPRND(OPRND_TO_FLOAT(&px) / OPRND_TO_FLOAT(&py), &px));
    EXPECT_EQ(std::memcmp(nx.value, px.value, kCalcPdLen), 0) << a;
    EXPECT_EQ(nx.dec, px.dec) << a;
    EXPECT_EQ(nx.kind, px.kind) << a;
  }
}

// Operands at the edges where a double stops holding every integer (2^53)
// and where the integer forms stop (15 and 18 digits), with either sign and
// several decimals: a product the integer form takes is the exact product
// (checked in 128 bits) and what common_pd_mul leaves; a quotient it takes
// is what the float routine leaves; and a pair it leaves out stands as it
// was, for the packed routines.
TEST_F(Calc, ProductsAndQuotientsNearTheLimitsEqualTheRoutines) {
  using velt::pdi::u128;
  const u64 magnitudes[] = {1,
                            7,
                            999999999,
                            1000000007,
                            (1ULL << 53) - 1,
                            1ULL << 53,
                            (1ULL << 53) + 1,
                            999999999999999,
                            1000000000000000,
                            1000000000000001,
                            9999999999999999,
                            100000000000000003,
                            999999999999999999};
  const int decs[] = {0, 2, 15};
  // The digits of a packed element's 16-byte value as an integer.
  const auto value_of = [](const ii_calc_elem &e) {
    u128 n = 0;
    for (u32 k = 2 * kCalcPdLen - 1; k-- > 0;) n = n * 10 + velt::pdi::dig(e.value, kCalcPdLen, k);
    return n;
  };
  int products = 0, quotients = 0;
  for (const u64 ma : magnitudes)
    for (const u64 mb : magnitudes)
      for (const int adec : decs)
        for (const int bdec : decs)
          for (int signs = 0; signs < 4; ++signs) {
            const std::string a = (signs & 1 ? "-" : "") + std::to_string(ma);
            const std::string b = (signs & 2 ? "-" : "") + std::to_string(mb);
            SCOPED_TRACE(a + "e-" + std::to_string(adec) + " and " + b + "e-" + std::to_string(bdec));
            // The product.
            ii_calc_elem nx = packed(a.c_str(), adec), ny = packed(b.c_str(), bdec);
            if (elem_num_mul(&nx, &ny)) {
              ++products;
              u128 exact = u128{ma} * mb;
              int dec = adec + bdec;
              for (; dec > 0 && exact % 10 == 0; --dec) exact /= 10;
              EXPECT_TRUE(value_of(nx) == exact);
              EXPECT_EQ(nx.dec, dec);
              ii_calc_elem px = packed(a.c_str(), adec), py = packed(b.c_str(), bdec);
              ASSERT_TRUE(common_pd_mul(&px, &py));
              EXPECT_EQ(std::memcmp(nx.value, px.value, kCalcPdLen), 0);
              EXPECT_EQ(nx.dec, px.dec);
            } else {
              const ii_calc_elem x = packed(a.c_str(), adec), y = packed(b.c_str(), bdec);
              EXPECT_EQ(std::memcmp(nx.value, x.value, kCalcPdLen), 0);
              EXPECT_EQ(std::memcmp(ny.value, y.value, kCalcPdLen), 0);
            }
            // The quotient.
            nx = packed(a.c_str(), adec);
            ny = packed(b.c_str(), bdec);
            if (elem_num_div(&nx, &ny)) {
              ++quotients;
              ii_calc_elem px = packed(a.c_str(), adec), py = packed(b.c_str(), bdec);
              ASSERT_TRUE(FLOAT_TO_OPRND(OPRND_TO_FLOAT(&px) / OPRND_TO_FLOAT(&py), &px));
              EXPECT_EQ(std::memcmp(nx.value, px.value, kCalcPdLen), 0);
              EXPECT_EQ(nx.dec, px.dec);
            } else {
              const ii_calc_elem x = packed(a.c_str(), adec), y = packed(b.c_str(), bdec);
              EXPECT_EQ(std::memcmp(nx.value, x.value, kCalcPdLen), 0);
              EXPECT_EQ(std::memcmp(ny.value, y.value, kCalcPdLen), 0);
            }
          }
  // Both forms take a good part of the table, not only its small corner.
  EXPECT_GT(products, 500);
  EXPECT_GT(quotients, 1500);
}

// CALC_EQ of a packed result with decimals into a binary field in place:
// the field and the result end as the handler's shift and conversion leave
// them; what the step does not take (a negative zero after the shift, a
// value past 32 bits or 18 digits) it leaves unchanged to the handler.
TEST_F(Calc, APackedResultWithDecimalsIsStoredInPlaceAsTheHandlerStoresIt) {
  const struct {
    const char *v;
    int dec;
    bool taken;
  } cases[] = {
      {"15", 1, true},
      {"25", 1, true},
      {"-15", 1, true},
      {"14", 1, true},
      {"-4", 1, false},
      {"4", 1, true},
      {"123456789", 3, true},
      {"5", -2, true},
      {"2147483647", 0, true},
      {"21474836475", 1, false},
      {"-21474836485", 1, false},
      {"1", 18, true},
      {"999999999999999999", 9, true},
  };
  for (const auto &t : cases) {
    SCOPED_TRACE(std::string(t.v) + " dec " + std::to_string(t.dec));
    one o;
    o.push_bin(0).size = 4;
    ii_calc_elem &res = o.r.calc[o.r.calc_depth++];
    res = packed(t.v, t.dec);
    const ii_calc_elem was = res;
    put_u32le(o.data, 0x12345678);
    o.inst(708, {});
    u8 *next = ii_calc_eq_step(&o.r, o.code);
    EXPECT_EQ(next != nullptr, t.taken);
    if (next == nullptr) {
      EXPECT_EQ(std::memcmp(res.value, was.value, kCalcPdLen), 0);
      EXPECT_EQ(get_u32le(o.data), 0x12345678u);
      continue;
    }
    ii_calc_elem want = was;
    ASSERT_TRUE(elem_shift(&want, -want.dec));
    bool ok = false;
    const i32 v = pd_cvb(want.value, kCalcPdLen, &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(static_cast<i32>(get_u32le(o.data)), v);
    EXPECT_EQ(std::memcmp(res.value, want.value, kCalcPdLen), 0);
    EXPECT_EQ(res.dec, 0);
    EXPECT_EQ(o.r.calc_depth, 1);
  }
}

// The integer is the value's only while the value's bytes stand: a result
// the packed routines then change is read again from its bytes.
TEST_F(Calc, AChangedValueIsReadFromItsBytes) {
  ii_calc_elem x = packed("20", 0), y = packed("3", 0);
  ASSERT_TRUE(elem_num_add_sub(&x, &y, false));  // 23, its integer kept
  ASSERT_TRUE(elem_shift(&x, 2));                // 2300 by the packed routine
  i64 v = 0;
  ASSERT_TRUE(elem_num(&x, &v));
  EXPECT_EQ(v, 2300);
  ii_calc_elem z{};  // never written: no sign, no integer
  EXPECT_FALSE(elem_num(&z, &v));
}

// PD_EQ of each value, its integer held where it has one, into a packed
// field (size bytes, digits, decimals) or a work variable (size 0) through
// the integer store and the packed one: the integer store takes exactly the
// cases marked and leaves the field and the element byte for byte as the
// packed store does; the handler stores what the packed store stores, or
// raises 300540 where it fails. An element that holds no integer, or one
// its bytes no longer show, is the packed store's.
TEST_F(Calc, IntegerStoresEqualThePackedStores) {
  struct Case {
    const char *v;
    int dec;
    u8 size, digits;
    int to_dec;
    bool taken, ok;
  } const cases[] = {
      {"12345678901234567", 2, 10, 0, 2, true, true},
      {"123456789012345678", 2, 10, 0, 2, true, true},
      {"1234567890123456789", 2, 10, 0, 2, false, true},
      {"-123456789012345678", 0, 10, 0, 0, true, true},
      {"-5", 0, 3, 0, 0, true, true},
      {"0", 0, 3, 0, 0, false, true},
      {"-0", 0, 3, 0, 0, false, true},
      {"12345", 2, 5, 0, 4, true, true},
      {"12345", 2, 5, 0, 1, true, true},
      {"-12345", 2, 5, 0, 1, true, true},
      {"-12344", 2, 3, 0, 1, true, true},
      {"5", 1, 3, 0, 0, true, true},
      {"4", 3, 3, 0, 0, false, true},
      {"123456", 0, 3, 0, 0, false, false},
      {"12345", 0, 3, 4, 0, false, false},
      {"1234", 0, 3, 4, 0, true, true},
      {"99999999999999999", 0, 10, 0, 1, true, true},
      {"99999999999999999", 0, 10, 0, 2, false, true},
      {"999999999999999999", 0, 16, 0, 13, false, true},
      {"999999999999999999", 0, 16, 0, 14, false, false},
      {"7", 0, 16, 0, 0, true, true},
      {"-7", 0, 1, 0, 0, true, true},
      {"123456789012345", 2, 0, 0, 0, true, true},
      {"1234567890123456", 2, 0, 0, 0, true, true},
      {"123456789012345678", 0, 0, 0, 0, true, true},
      {"99999999999999995", 2, 0, 0, 0, true, true},
      {"-99999999999999995", 2, 0, 0, 0, true, true},
      {"1234567890123456789", 0, 0, 0, 0, false, true},
      {"123", -3, 0, 0, 0, true, true},
      {"5", 20, 0, 0, 0, false, true},
      {"-0", 0, 0, 0, 0, false, true},
      {"123456789012345678", -128, 0, 0, 0, false, false},
  };
  constexpr u32 kRoom = 20;
  for (const Case &t : cases) {
    SCOPED_TRACE(std::string(t.v) + " dec " + std::to_string(t.dec) + " into size " + std::to_string(t.size) + " dec " +
                 std::to_string(t.to_dec));
    const bool var = t.size == 0;
    const auto elem = [&](u8 *field) {
      ii_calc_elem e = packed(t.v, t.dec);
      e.kind = var ? kCalcVar : kCalcPd;
      e.size = var ? kVarLen : t.size;
      e.addr = field;
      i64 v;
      (void)elem_num(&e, &v);
      return e;
    };
    u8 by_num[kRoom], by_pd[kRoom];
    std::memset(by_num, 0xEE, kRoom);
    std::memset(by_pd, 0xEE, kRoom);
    ii_calc_elem n = elem(by_num), p = elem(by_pd);
    const bool taken = var ? elem_num_store_var(&n) : elem_num_store_pd(&n, by_num, t.size, t.digits, t.to_dec);
    EXPECT_EQ(taken, t.taken);
    const bool ok = var ? elem_store_var(&p) : elem_store_pd(&p, by_pd, t.size, t.digits, t.to_dec);
    EXPECT_EQ(ok, t.ok);
    if (taken) {
      EXPECT_EQ(std::memcmp(by_num, by_pd, kRoom), 0);
      EXPECT_EQ(std::memcmp(n.value, p.value, kCalcPdLen), 0);
      EXPECT_EQ(n.dec, p.dec);
    } else {
      const ii_calc_elem was = elem(by_num);
      EXPECT_EQ(std::memcmp(n.value, was.value, kCalcPdLen), 0);
      EXPECT_EQ(n.dec, was.dec);
      EXPECT_EQ(std::string(reinterpret_cast<char *>(by_num), kRoom), std::string(kRoom, '\xEE'));
    }
    one o;
    std::memset(o.data, 0xEE, kRoom);
    o.r.calc[0] = elem(o.data);
    o.r.calc[1] = packed("1", 0);
    o.r.calc_depth = 2;
    o.inst(736, {{4, t.digits}, {5, static_cast<u8>(t.to_dec)}});
    EXPECT_EQ(o.run(inst_pd_eq), t.ok ? kEndNormal : kErrOverflow);
    if (t.ok) {
      EXPECT_EQ(std::memcmp(o.data, by_pd, kRoom), 0);
    }
  }
  u8 field[kVarLen + 1] = {};
  ii_calc_elem none = packed("5", 0), stale = packed("5", 0);
  none.addr = stale.addr = field;
  i64 v;
  ASSERT_TRUE(elem_num(&stale, &v));
  ASSERT_TRUE(elem_shift(&stale, 1));
  for (ii_calc_elem *e : {&none, &stale}) {
    EXPECT_FALSE(elem_num_store_pd(e, field, 3, 0, 0));
    EXPECT_FALSE(elem_num_store_var(e));
  }
}

// PD_EQ into a packed field run in place: the cases marked taken store the
// bytes the packed store stores; every other one leaves the field and the
// element as they were, for the handler's general store.
TEST_F(Calc, PackedFieldStoresInPlaceEqualThePackedStore) {
  struct Case {
    const char *v;
    int dec;
    u8 size, digits;
    int to_dec;
    bool taken;
  } const cases[] = {
      {"123456789012345", 0, 8, 0, 0, true},    // 15 digits, all 8 bytes hold
      {"-999999999999999", 2, 8, 15, 2, true},  // the digits' bound itself
      {"1000000000000000", 0, 8, 0, 0, false},  // 16 digits: past one word
      {"99999", 0, 3, 0, 0, true},
      {"100000", 0, 3, 0, 0, false},  // past the bytes
      {"9999", 0, 3, 4, 0, true},     // an even count
      {"10000", 0, 3, 4, 0, false},   // past an even count, within the bytes
      {"-1", 0, 1, 0, 0, true},
      {"12", 0, 1, 0, 0, false},
      {"1234567", 0, 4, 0, 0, true},
      {"12345678", 0, 4, 0, 0, false},
      {"0", 0, 5, 0, 0, false},   // a zero, made positive by the packed store
      {"-0", 0, 5, 0, 0, false},  // negative zero likewise
      {"5", 1, 5, 0, 2, false},   // other decimals
      {"5", 0, 9, 0, 0, false},   // more than one word of field
  };
  constexpr u32 kRoom = 12;
  for (const Case &t : cases) {
    SCOPED_TRACE(std::string(t.v) + " into size " + std::to_string(t.size) + " digits " + std::to_string(t.digits));
    u8 fast[kRoom], full[kRoom];
    std::memset(fast, 0xEE, kRoom);
    std::memset(full, 0xEE, kRoom);
    ii_calc_elem f = packed(t.v, t.dec), p = packed(t.v, t.dec);
    f.addr = fast;
    f.size = t.size;
    u8 pc[8] = {0, 0, 0, 0, t.digits, static_cast<u8>(t.to_dec), 0, 0};
    const bool taken = ii_pd_eq_field_step(&f, pc) == pc + 8;
    EXPECT_EQ(taken, t.taken);
    const ii_calc_elem was = packed(t.v, t.dec);
    EXPECT_EQ(std::memcmp(f.value, was.value, kCalcPdLen), 0);
    if (!taken) {
      EXPECT_EQ(std::string(reinterpret_cast<char *>(fast), kRoom), std::string(kRoom, '\xEE'));
      continue;
    }
    ASSERT_TRUE(elem_store_pd(&p, full, t.size, t.digits, t.to_dec));
    EXPECT_EQ(std::memcmp(fast, full, kRoom), 0);
  }
  // A sign nibble of the field's own stays as it was read.
  ii_calc_elem e = packed("42", 0);
  e.value[kCalcPdLen - 1] = static_cast<u8>((e.value[kCalcPdLen - 1] & 0xF0) | 0x0F);
  u8 field[2] = {0xEE, 0xEE};
  e.addr = field;
  e.size = 2;
  u8 pc[8] = {};
  ASSERT_NE(ii_pd_eq_field_step(&e, pc), nullptr);
  EXPECT_EQ(field[0], 0x04);
  EXPECT_EQ(field[1], 0x2F);
}

// A work variable's value as CALC_OPRND takes it as an integer is the value
// the element it loads reads as: every value of up to four digits, the
// powers of ten beside them up to fifteen digits, both signs; a digit above
// 9 and a negative zero are no integer either way.
TEST_F(Calc, OperandIntegersAreTheLoadedElementsValues) {
  const auto var_of = [](u64 m, bool neg, u8 bad_at) {
    // Fifteen digits and the sign in 8 bytes, then the decimals.
    u8 var[kVarLen + 1] = {};
    for (int nib = 14; nib >= 0; --nib, m /= 10) {
      const u8 d = nib == bad_at ? 0xA : static_cast<u8>(m % 10);
      var[nib / 2] |= nib % 2 == 0 ? static_cast<u8>(d << 4) : d;
    }
    var[7] |= neg ? velt::pdi::neg_nibble() : velt::pdi::pos_nibble();
    var[kVarDec] = 2;
    return std::vector<u8>(var, var + sizeof var);
  };
  std::vector<u64> values;
  for (u64 m = 0; m <= 10000; ++m) values.push_back(m);
  for (u64 p = 100000; p <= 100000000000000ULL; p *= 10)
    for (const u64 m : {p - 1, p, p + 1}) values.push_back(m);
  values.push_back(999999999999999ULL);
  values.push_back(123456789012345ULL);
  for (const u64 m : values)
    for (const bool neg : {false, true})
      for (const u8 bad_at : {u8{99}, u8{14}, u8{11}, u8{3}}) {
        if (bad_at != 99 && m > 100000) continue;
        std::vector<u8> var = var_of(m, neg, bad_at);
        ii_calc_elem e{};
        elem_load_var(&e, var.data());
        i64 want = 0;
        const bool want_ok = elem_num(&e, &want);
        ii_calc_num n{};
        const bool ok = ii_calc_num_oprnd(&n, kCalcVar, var.data());
        ASSERT_EQ(ok, want_ok) << m << " " << neg << " " << int(bad_at);
        if (!ok) continue;
        EXPECT_EQ(n.v, want) << m << " " << neg;
        EXPECT_EQ(n.dec, 2) << m;
        EXPECT_TRUE(n.loaded) << m;
      }
}

}  // namespace ii_calc_test
}  // namespace
