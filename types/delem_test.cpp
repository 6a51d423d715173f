// Element type classes, the blank-mask test and the work-element constructors.
#include "types/delem.h"

#include <cstring>
#include <string>

#include "types/pd_testing.h"

// Checks the element type predicates, the blank-mask test and the two work-element constructors
// against literal expected values. The constructor test fills each element with a known byte
// first, so a field that was written can be told from one left alone, and passes the result to a
// shared helper for the fields both constructors set alike.
TEST(ElementTypes, Classes) {
  // Code: alpha, date, logic, numeric.
  static const struct {
    cnv_type t;
    u8 alp, date, log, num;
  } cases[] = {
      {0, 0, 0, 0, 0},  {1, 1, 0, 0, 0},  {2, 1, 0, 0, 0},  {3, 0, 1, 0, 0},  {4, 0, 1, 0, 0},  {5, 0, 0, 0, 1},
      {6, 0, 1, 0, 0},  {7, 0, 1, 0, 0},  {8, 0, 0, 0, 1},  {9, 0, 1, 0, 0},  {10, 0, 1, 0, 0}, {11, 0, 0, 1, 0},
      {12, 0, 0, 0, 1}, {13, 1, 0, 0, 0}, {14, 0, 0, 0, 0}, {15, 0, 1, 0, 0}, {16, 0, 0, 0, 0}, {255, 0, 0, 0, 0},
  };
  for (const auto &c : cases) {
    // The four checks serve every row, so the trace is what names the failing type code.
    SCOPED_TRACE(static_cast<int>(c.t));
    EXPECT_EQ(IS_ELEM_ALP(c.t), c.alp);
    EXPECT_EQ(IS_ELEM_DATE(c.t), c.date);
    EXPECT_EQ(IS_ELEM_LOG(c.t), c.log);
    EXPECT_EQ(IS_ELEM_NUM(c.t), c.num);
  }
}

TEST_F(PdTest, BlankMask) {
  char mask[kMaskLen];
  std::memset(mask, ' ', kMaskLen);
  EXPECT_EQ(BLANK_MSK(mask), 1);
  std::memset(mask, 0, kMaskLen);
  EXPECT_EQ(BLANK_MSK(mask), 1);
  // The first and last positions of the 60-character mask, so a scan that starts late or stops
  // early is caught.
  for (u32 at : {0u, 59u}) {
    std::memset(mask, ' ', kMaskLen);
    mask[at] = '9';
    EXPECT_EQ(BLANK_MSK(mask), 0) << at;
    std::memset(mask, 0, kMaskLen);
    mask[at] = ' ';
    EXPECT_EQ(BLANK_MSK(mask), 0) << "blank among zero bytes at " << at;
  }
}

namespace {

// The explicit length keeps zero bytes in the comparison and needs no terminator in the field.
std::string text(const char *p, std::size_t n) { return std::string(p, n); }
std::string padded(const char *s, std::size_t n) {
  std::string t(s);
  t.resize(n, ' ');
  return t;
}

// The fields both constructors set alike.
void expect_work_elem(const DELEM &d, cnv_type type, u16 length) {
  EXPECT_EQ(d.elem_type, type);
  EXPECT_EQ(d.elem_len, length);
  // The caller's fill is 0x5A, so a zero here shows that the constructor wrote the field.
  EXPECT_EQ(d.usage_type, 0);
  EXPECT_EQ(d.wrap_flag, 0);
  EXPECT_EQ(d.alp_cnv_code, 2);
  EXPECT_EQ(d.alignment, 0);
  EXPECT_EQ(d.fill_char, ' ');
  EXPECT_EQ(d.token_len, 0);
}

}  // namespace

// The constructors set exactly their fields; everything else keeps the
// caller's bytes.
TEST_F(PdTest, WorkElementConstructors) {
  DELEM alp;
  std::memset(&alp, 0x5A, sizeof alp);
  INIT_ALP_DELEM(&alp, 40);
  expect_work_elem(alp, ET_ALP, 40);
  EXPECT_EQ(alp.signed_flag, 0);
  EXPECT_EQ(alp.null_text[0], ' ');
  // Only the first byte of the null text is set; the second still holds the fill.
  EXPECT_EQ(alp.null_text[1], 0x5A);
  EXPECT_EQ(alp.wrk_flag, '0');
  EXPECT_EQ(BLANK_MSK(alp.elem_msk), 1);
  EXPECT_EQ(BLANK_MSK(alp.elem_dspl_msk), 1);
  EXPECT_EQ(alp.hi_digits, 0x5A);
  EXPECT_EQ(alp.init_val[0], 0x5A);
  // Matches only if all four bytes of the number keep the fill.
  EXPECT_EQ(alp.elem_no, 0x5A5A5A5Au);

  DELEM num;
  std::memset(&num, 0x5A, sizeof num);
  INIT_NUM_DELEM(&num, 9, 15);
  expect_work_elem(num, ET_BIN, 9);
  EXPECT_EQ(num.signed_flag, '1');
  EXPECT_EQ(num.hi_digits, 15);
  EXPECT_EQ(num.lo_digits, 0);
  EXPECT_EQ(text(num.init_val, 60), padded("", 60));
  EXPECT_EQ(text(num.null_text, 33), padded("", 33));
  // Ten digit positions whatever the digit count.
  EXPECT_EQ(text(num.elem_dspl_msk, 60), padded("-9999999999", 60));
  // The sign and ten 9s take 11 characters, so 49 blanks must follow, even though 15 digits were
  // asked for.
  EXPECT_EQ(text(num.elem_msk, 60), padded("-9999999999", 60));
  // Unlike the alpha constructor, which stores '0' here, the numeric one leaves this flag
  // untouched.
  EXPECT_EQ(num.wrk_flag, 0x5A);
  EXPECT_EQ(num.elem_name[0], 0x5A);
}
