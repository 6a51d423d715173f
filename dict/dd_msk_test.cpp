// Mask parsing and the numeric text converter.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/mark.h"
#include "core/ut.h"
#include "dict/dd.h"
#include "dict/dd_elem.h"
#include "dict/testing/dd_testing.h"
#include "types/date.h"

namespace {

using dd_testing::domain;

// Tests bin_etoi by itself and parse_msk through a fixture that supplies a built application, its
// token file and its messages. The fixture's parse turns a test domain into a raw record and
// prepares an element for the parser, and last_msg reads back the latest message. The last test
// passes accepted date elements on to the mask compiler and the image builders, to show that all
// of them agree on type, range and length.
TEST(BinEtoi, WidthsSignsScalingAndFailures) {
  // The text of twenty nines fails on the digit limit while parsing, and "1" with 10 decimals
  // fails because more than 9 places of scaling are refused.
  static const struct {
    const char *text;
    u8 dec, width, sign;
    bool ok;
    u32 value;  // the stored bytes, little-endian
    u32 status;
  } cases[] = {
      {"127", 0, 1, 1, true, 0x7F, 0},
      {"-128", 0, 1, 1, true, 0x80, 0},
      {"128", 0, 1, 1, false, 0, kDdNoFit},
      {"255", 0, 1, 0, true, 0xFF, 0},
      {"256", 0, 1, 0, false, 0, kDdNoFit},
      {"-1", 0, 2, 1, true, 0xFFFF, 0},
      {"65535", 0, 2, 0, true, 0xFFFF, 0},
      {"40000", 0, 2, 1, false, 0, kDdNoFit},
      {"1.5", 2, 4, 0, true, 150, 0},
      {"1.5", 2, 0, 0, true, 150, 0},
      {"-2147483648", 0, 4, 1, true, 0x80000000, 0},
      {"4294967295", 0, 4, 0, true, 0xFFFFFFFF, 0},
      {"4294967296", 0, 4, 0, false, 0, kDdNoFit},
      {"99999999999999999999", 0, 4, 1, false, 0, kDdNoFit},
      {"1", 10, 4, 0, false, 0, kDdNoFit},
      {"1a", 0, 4, 0, false, 0, 100350},
      {" 1", 0, 4, 0, false, 0, 100350},
      {"-5", 0, 4, 0, false, 0, 100550},
      {"1.555", 2, 4, 0, false, 0, 100790},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.text) + " width " + std::to_string(c.width));
    // Filler shows how many bytes were written: those beyond the width must still be 0xEE at the
    // end.
    u8 out[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    u32 status = 0;
    EXPECT_EQ(bin_etoi(c.text, out, c.dec, static_cast<u16>(std::strlen(c.text)), c.width, c.sign, &status), c.ok);
    EXPECT_EQ(status, c.status);
    if (!c.ok) continue;
    const u32 n = c.width == 0 ? 4 : c.width;
    u32 got = 0;
    // Copying the low bytes into a zeroed u32 gives the stored number on a little-endian host.
    std::memcpy(&got, out, n);
    EXPECT_EQ(got, c.value);
    for (u32 i = n; i < 4; ++i) EXPECT_EQ(out[i], 0xEE) << "byte " << i;
  }
}

class ParseMsk : public ::testing::Test {
 protected:
  // A fatal assertion inside build would only leave build itself; the wrapper makes SetUp fail as
  // well, so the test body does not run on a half-built block.
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(f.build(&b)); }
  void TearDown() override { velt::dd_end(&b); }

  // The element of field FLD on the domain, as the element builder starts
  // it: the storage mask copied in; the parser's answer.
  bool parse(const domain &d, dd_elem *e) {
    std::vector<u8> dom = dd_testing::domain_rec(d);
    std::memset(e, 0, sizeof *e);
    ut_cpy_fill(e->elem.elem_name, "FLD", 22);
    // The mask follows directly after the form byte at offset 85.
    std::memcpy(e->elem.elem_msk, dom.data() + 86, kMaskLen);
    // The date, logical and plain alpha paths leave this flag alone, and the rows expect '0' for
    // them.
    e->elem.signed_flag = '0';
    return parse_msk(&b, e, dom.data());
  }
  // The last message recorded, 0 when none.
  u32 last_msg(u8 *kind = nullptr) {
    auto m = dd_testing::read_msg2(f.msg.m2);
    // With no messages, *kind is left as the caller set it.
    if (m.empty()) return 0;
    if (kind != nullptr) *kind = m.back().kind;
    return m.back().number;
  }

  dd_blk b;
  dd_testing::app_fixture f;
};

TEST_F(ParseMsk, DomainRowsGiveTheirElements) {
  // 150 tokens push the highest number past 127, so COLOURS needs 2 bytes and 3 digits. The single
  // NAMES token is enough to give that domain a token length.
  for (u32 n = 1; n <= 150; ++n) dd_testing::add_token(b.token, "COLOURS", n, ("C" + std::to_string(n)).c_str());
  dd_testing::add_token(b.token, "NAMES", 1, "ANN");
  // In rejected rows only the message number and its kind are compared; the type, length and digit
  // columns are not checked. NSCALED shows the scaling: "9.99" has three digits, so the limit is
  // 999 and the length 2.
  static const struct {
    domain d;
    u8 type;
    u16 len;
    char sign;
    u8 hi, lo;
    u16 token_len;
    u32 msg;  // 0: accepted
    u8 kind;  // of the message
  } rows[] = {
      {{"N999", 1, 1, "999"}, 5, 2, '0', 3, 0, 0, 0, 0},
      {{"N99", 1, 1, "99"}, 5, 1, '0', 2, 0, 0, 0, 0},
      {{"NS99", 1, 1, "-99"}, 5, 1, '1', 2, 0, 0, 0, 0},
      {{"NS999", 1, 1, "-999"}, 5, 2, '1', 3, 0, 0, 0, 0},
      {{"N10", 1, 1, "9999999999"}, 5, 4, '0', 10, 0, 0, 0, 0},
      {{"NNULLNEG", 1, 1, "999", "-1"}, 5, 2, '1', 3, 0, 0, 0, 0},
      {{"NNULLWIDE", 1, 1, "99", "1000"}, 5, 2, '0', 4, 0, 0, 0, 0},
      {{"NSCALED", 1, 1, "9.99", "1.5"}, 5, 2, '0', 1, 2, 0, 0, 0},
      {{"NFRAC", 1, 1, "9.99", "1.555"}, 5, 0, '0', 1, 2, 0, 100790, kDdDomain},
      {{"NLONGNULL", 1, 1, "9", "99999999999"}, 5, 0, '0', 11, 0, 0, kDdNoFit, kDdDomain},
      {{"NBIGNULL", 1, 1, "9", "4000000000"}, 5, 4, '0', 10, 0, 0, 0, 0},
      {{"N16", 1, 1, "9999999999999999"}, 0, 0, '0', 16, 0, 0, 102150, kDdField},
      {{"NBLANK", 1, 1, ""}, 0, 0, '0', 0, 0, 0, 100420, kDdField},
      {{"NRANGE", 1, 1, "999", "", 0, kRngAtLeast, "10", kRngAtMost, "200"}, 5, 1, '0', 3, 0, 0, 0, 0},
      {{"PACKED", 1, 2, "9999.99"}, 8, 4, '0', 4, 2, 0, 0, 0},
      {{"WORKVAR", 1, 3, ""}, 12, 9, '1', 15, 15, 0, 0, 0},
      {{"DBIN", 2, 1, "08070605"}, 7, 4, '0', 8, 5, 0, 0, 0},
      {{"DPACKED", 2, 2, "08070605"}, 10, 5, '0', 8, 5, 0, 0, 0},
      {{"DALPHA", 2, 3, "08070605"}, 4, 8, '0', 8, 5, 0, 0, 0},
      {{"DTIME", 2, 1, "0807060504030201"}, 7, 8, '0', 8, 1, 0, 0, 0},
      {{"DQUOTED", 2, 3, "08070605\"AB"}, 4, 10, '0', 8, 5, 0, 0, 0},
      {{"J555BIN", 2, 1, "555"}, 6, 4, '0', 6, 5, 0, 0, 0},
      {{"J055PACKED", 2, 2, "055"}, 9, 3, '0', 6, 5, 0, 0, 0},
      {{"J005ALPHA", 2, 3, "005"}, 3, 3, '0', 6, 5, 0, 0, 0},
      {{"JYEAR", 2, 2, "07005"}, 9, 4, '0', 7, 5, 0, 0, 0},
      {{"DGAPS", 2, 1, "0805040302"}, 0, 0, '0', 0, 0, 0, 102150, kDdField},
      {{"DCENTJUL", 2, 2, "08005"}, 0, 0, '0', 0, 0, 0, 102150, kDdField},
      {{"DNONE", 2, 2, "XX"}, 0, 0, '0', 0, 0, 0, 102150, kDdField},
      {{"LOGIC", 3, 1, ""}, 11, 1, '0', 0, 0, 0, 0, 0},
      {{"NAMES", 4, 1, "XXXXXXXXXXXXXXXXXXXX"}, 1, 20, '0', 0, 0, 20, 0, 0},
      {{"PLAIN", 4, 1, "", "", 12}, 1, 12, '0', 0, 0, 0, 0, 0},
      {{"COLOURS", 4, 2, "**XXXX"}, 5, 2, '1', 3, 0, 4, 0, 0},
      {{"TEXT", 4, 1, "", "", 0, kRngNone, "", kRngNone, "", 3}, 1, 256, '0', 0, 0, 0, 0, 0},
      {{"SUB9", 4, 1, "", "", 5, kRngNone, "", kRngNone, "", 9}, 1, 0, '0', 0, 0, 0, 100360, kDdField},
      {{"FORM7", 4, 7, "XX"}, 1, 0, '0', 0, 0, 0, 100560, kDdDomain},
      {{"EMPTY", 4, 1, ""}, 1, 0, '0', 0, 0, 0, 102650, kDdField},
      {{"CLASS9", 9, 1, ""}, 0, 0, '0', 0, 0, 0, 100100, kDdDomain},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.d.name);
    dd_elem e;
    // Messages pile up over the rows, so an accepted row is checked by the last message staying
    // the same, not by the list being empty.
    const u32 before = last_msg();
    const bool ok = parse(r.d, &e);
    EXPECT_EQ(ok, r.msg == 0);
    u8 kind = 0;
    const u32 msg = last_msg(&kind);
    if (r.msg == 0) {
      EXPECT_EQ(msg, before) << "a message was recorded";
      EXPECT_EQ(e.elem.elem_type, r.type);
      EXPECT_EQ(e.elem.elem_len, r.len);
      EXPECT_EQ(e.elem.signed_flag, r.sign);
      EXPECT_EQ(e.elem.hi_digits, r.hi);
      EXPECT_EQ(e.elem.lo_digits, r.lo);
      EXPECT_EQ(e.elem.token_len, r.token_len);
    } else {
      EXPECT_EQ(msg, r.msg);
      EXPECT_EQ(kind, r.kind);
    }
  }
}

TEST_F(ParseMsk, ATokenNumberDomainWithoutATokenFileFails) {
  arb *token = b.token;
  b.token = nullptr;
  dd_elem e;
  // The first token probe succeeds with no file, so the failure comes from the token-number form's
  // own check. EXPECT lets the test go on to restore the pointer.
  EXPECT_FALSE(parse({"COLOURS", 4, 2, "XXXX"}, &e));
  // Put back before TearDown, so dd_end sees the block as it was built.
  b.token = token;
  u8 kind = 0;
  EXPECT_EQ(last_msg(&kind), 100780u);
  EXPECT_EQ(kind, kDdDomain);
}

// Each date element the parser accepts compiles again, for its own type and
// range, to its length and components, and its record images are built
// without a system error.
TEST_F(ParseMsk, DateElementsAgreeWithTheConversionsAndBuildTheirImages) {
  static const struct {
    const char *mask;
    u8 form;
  } rows[] = {
      {"08070605", 1},
      {"08070605", 2},
      {"08070605", 3},
      {"0807060504030201", 1},
      {"0807060504030201", 2},
      {"555", 1},
      {"555", 2},
      {"055", 3},
      {"005", 2},
      {"07005", 2},
      {"07005", 1},
      {"07005", 3},
      {"04:03", 1},
      {"05/06/8877", 3},
  };
  std::string sys_errs;
  // The hook is a lambda without captures, so it reaches the local string through this static
  // pointer.
  static std::string *seen;
  seen = &sys_errs;
  velt::sys_err_box_cancel_point = [](const char *, u32) {
    *seen += std::string(ut_dbg) + "|";
    return false;
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(std::string(r.mask) + " form " + std::to_string(r.form));
    dd_elem e;
    ASSERT_TRUE(parse({"DATE", 2, r.form, r.mask}, &e));
    char msk[kMaskLen];
    // The compiler takes a writable mask, so each round hands it a fresh copy.
    std::memcpy(msk, e.elem.elem_msk, kMaskLen);
    date_blk db{};
    db.msk = msk;
    db.msk_len = kMaskLen;
    // The parser's own range goes in and must come out unchanged, with the same length.
    db.hi = e.elem.hi_digits;
    db.lo = e.elem.lo_digits;
    db.type = e.elem.elem_type;
    db.ampm = 1;
    EXPECT_EQ(cv_cmpl_date_msk(&db), e.elem.elem_len);
    EXPECT_EQ(db.hi, e.elem.hi_digits);
    EXPECT_EQ(db.lo, e.elem.lo_digits);
    u8 init[64], null[64];
    std::memset(init, ' ', sizeof init);
    std::memset(null, ' ', sizeof null);
    b.init_img = init;
    b.null_img = null;
    // parse_msk does not set the part count, so it is filled in here before the images are built.
    e.part_cnt = velt::dd_part_count(&e.elem);
    ut_cpy_fill(e.elem.init_val, "2024031512301500", 60);
    const u32 before = last_msg();
    EXPECT_TRUE(null_etoi(&b, &e));
    EXPECT_TRUE(init_etoi(&b, &e));
    EXPECT_EQ(last_msg(), before);
    // Both buffers end with this round, so the block must not keep their addresses.
    b.init_img = b.null_img = nullptr;
  }
  // The hook writes into a string local to this test, so it is removed before the test ends.
  velt::sys_err_box_cancel_point = nullptr;
  EXPECT_EQ(sys_errs, "");
}

}  // namespace
