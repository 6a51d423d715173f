// Format conversions: SET, CNV BIN and CNV TEXT statements over fixture
// fields compiled and run, each row the source, the target after or the
// error with the target as it was; the cases no statement reaches run
// through the handler table.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/com.h"
#include "core/mark.h"
#include "interp/ii_err.h"
#include "interp/ii_flow.h"
#include "interp/ii_ld.h"
#include "interp/testing/ii_testing_ld.h"
#include "types/pd.h"

namespace {
namespace ii_cnv_test {

using namespace velt;
using namespace ii_ld_testing;

class Cnv : public ::testing::Test {
 public:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(start()); }
  void TearDown() override { stop(); }
};

// Text into binary fields: the scan, rounding at the first digit past the
// field, the decimal alignment, and the store's range.
TEST_F(Cnv, TextIntoBinaryFieldsRoundsScalesAndRefusesWhatDoesNotFit) {
  static const row kRows[] = {
      {set("B4S", "A10"), "B4S", "9", "A10", "12.345", "1235"},
      {set("B4S", "A10"), "B4S", "9", "A10", "1.2345", "124"},
      {set("B4S", "A10"), "B4S", "9", "A10", "  -3.5", "-350"},
      {set("B4S", "A10"), "B4S", "9", "A10", "", "0"},
      {set("B1S", "A10"), "B1S", "9", "A10", "12345", "12"},
      {set("B1S", "A10"), "B1S", "9", "A10", "0012", "0"},
      {set("B1S", "A10"), "B1S", "9", "A10", "12X5", "12"},
      {set("B1U", "A10"), "B1U", "9", "A10", "-7", "E300540 9"},
      {set("B1U3", "A10"), "B1U3", "9", "A10", "255", "E300540 9"},
      {set("B1U3", "A10"), "B1U3", "9", "A10", "254", "254"},
      {set("B1S3", "A10"), "B1S3", "9", "A10", "-128", "-128"},
      {set("B1S3", "A10"), "B1S3", "9", "A10", "128", "E300540 9"},
      {set("B2S", "A10"), "B2S", "9", "A10", "-32768", "-32768"},
      {set("B4U", "A10"), "B4U", "9", "A10", "4294967294", "4294967294"},
      // all ones is refused as the no-token value
      {set("B4U", "A10"), "B4U", "9", "A10", "4294967295", "E300540 9"},
      // past 32 bits: refused, never wrapped
      {set("B4U", "A10"), "B4U", "9", "A10", "9999999999", "E300540 9"},
      {set("B4S", "A10"), "B4S", "9", "A10", "3000000000", "E300540 9"},
  };
  run_rows(kRows, std::size(kRows));
}

// Numbers and logic into text, under the field's rules; a point that no
// digit follows goes.
TEST_F(Cnv, NumbersAndLogicIntoTextDropATrailingPoint) {
  static const row kRows[] = {
      {set("A10", "B4S"), "A10", "X", "B4S", "1250", "'12.50     '"},
      {set("A10", "B4S"), "A10", "X", "B4S", "1200", "'12.00     '"},
      {set("A10", "B4S"), "A10", "X", "B4S", "-1200", "'12.00-    '"},
      {set("A10", "B4S"), "A10", "X", "B4S", "-1234", "'12.34-    '"},
      {set("A10", "P5"), "A10", "X", "P5", "12.50", "'12.50     '"},
      {set("A10", "V"), "A10", "X", "V", "12.5", "'13        '"},
      // more digits than the mask holds: the system error, the target kept
      {set("A10", "V"), "A10", "X", "V", "100000000000000/-4", "end 3 'X         '"},
      {set("A10", "B1U"), "A10", "X", "B1U", "7", "'7         '"},
      {set("A10", "L"), "A10", "X", "L", "1", "'Y         '"},
      {set("A10", "L"), "A10", "X", "L", "0", "'N         '"},
      {set("A10", "L"), "A10", "X", "L", " ", "'          '"},
      {set("L", "A10"), "L", "1", "A10", "n", "0"},
      {set("L", "A10"), "L", "1", "A10", "0", "0"},
      {set("L", "A10"), "L", "0", "A10", "x", "1"},
      {set("L", "B4S"), "L", " ", "B4S", "0", "0"},
      {set("L", "B4S"), "L", " ", "B4S", "-1", "1"},
  };
  run_rows(kRows, std::size(kRows));
}

// The target's alpha rules applied in place: a word-wrapped field keeps
// its paragraph mark and the blanks around it; a left-aligned one moves its
// text to the left.
TEST_F(Cnv, TextIntoATextFieldWithRulesKeepsItsParagraphMarks) {
  const std::string para(1, static_cast<char>(0xB6));
  const std::string text = "AB " + para + " CD", want = "'" + text + "   '";
  const row rows[] = {
      {set("AWRAP", "A10"), "AWRAP", "X", "A10", text.c_str(), want.c_str()},
      {set("ALEFT", "A6"), "ALEFT", "X", "A6", "  AB", "'AB        '"},
      {set("ARIGHT", "A6"), "ARIGHT", "X", "A6", "AB", "'        AB'"},
  };
  run_rows(rows, std::size(rows));
}

// CNV BIN: raw bytes of a short text to a number, and a number to raw
// bytes.
TEST_F(Cnv, CnvBinReadsAndWritesRawBytes) {
  static const row kRows[] = {
      {two(kVCnvBin, "B2S", "A2"), "B2S", "9", "A2", "\x34\x12", "4660"},
      {two(kVCnvBin, "B2U", "AT1"), "B2U", "9", "AT1", "\x05", "50"},
      {two(kVCnvBin, "B4S", "A4"), "B4S", "9", "A4", "\x01\x65\xCD\x1D", "E300540 9"},
      {two(kVCnvBin, "P5", "A2"), "P5", "1.00", "A2", "\x34\x12", "4660.00"},
      {two(kVCnvBin, "V", "A2"), "V", "5", "A2", "\x34\x12", "4660/0"},
      {two(kVCnvBin, "AT1", "B4S"), "AT1", "X", "B4S", "1234", "'\x0C'"},
      {two(kVCnvBin, "AT1", "P5"), "AT1", "X", "P5", "12.50", "'\x0D'"},
      {two(kVCnvBin, "AT1", "P5"), "AT1", "X", "P5", "255.49", "'\xFF'"},
      {two(kVCnvBin, "AT1", "P5"), "AT1", "X", "P5", "255.50", "E300540 'X'"},
      {two(kVCnvBin, "AT1", "P5"), "AT1", "X", "P5", "-1.00", "E300540 'X'"},
      {two(kVCnvBin, "A2", "V"), "A2", "XX", "V", "1/-4", "'\x10\x27'"},
  };
  run_rows(kRows, std::size(kRows));
}

// CNV TEXT: the result in T/F at the statement's level; a token field
// gives its text on every run and takes the token the text begins.
TEST_F(Cnv, CnvTextSetsTrueOrFalseAndGivesATokensText) {
  static const struct {
    const char *op1, *op2;  // CNV TEXT op1 = op2
    const char *set, *value;
    const char *want;  // the field after, and T or F at level 1
  } kRows[] = {
      {"B4S", "A10", "A10", "12", "1200 T"},
      {"B4S", "A10", "A10", "XYZ", "F"},
      {"A10", "B4S", "B4S", "-1200", "'-12.00    ' T"},
      {"A10", "BTOK", "BTOK", "2", "'GREEN     ' T"},
      {"BTOK", "A10", "A10", "BLUE", "3 T"},
      // A text takes the first token it begins, else the blank token
      // (65535): never the token that merely sorts after it.
      {"BSHADE", "A10", "A10", "PINK", "2 T"},
      {"BSHADE", "A10", "A10", "OR", "1 T"},
      {"BSHADE", "A10", "A10", "RED", "3 T"},
      {"BSHADE", "A10", "A10", "PINKY", "65535 T"},
      {"BSHADE", "A10", "A10", "PURPLE", "65535 T"},
      {"BSHADE", "A10", "A10", "ZZZ", "65535 T"},
  };
  for (const auto &x : kRows) {
    proc p({two(kVCnvText, x.op1, x.op2)});
    ASSERT_NE(p.p->m, nullptr);
    for (int run = 0; run < 2; ++run) {
      ASSERT_TRUE(put(p.f(x.set), x.value));
      const u32 end = p.run();
      const u32 level1 = (p.p->call.tf >> 8) & 3;
      const std::string tf = level1 == kTfTrue ? "T" : level1 == kTfFalse ? "F" : "?";
      std::string got = tf;
      if (tf == "T") got = show(p.f(std::strcmp(x.set, x.op1) == 0 ? x.op2 : x.op1)) + " T";
      EXPECT_EQ(got, x.want) << x.op1 << " = " << x.op2 << " " << x.value << " run " << run;
      EXPECT_EQ(end, kEndNormal);
    }
  }
}

// ---- Through the handler table ----

class CnvTable : public Cnv {
 public:
  bench1 b;
  // ALP_TO_BIN of the text: the accumulator, or the error.
  std::string alp_to_bin(const char *text, u8 digits, u8 dec, u8 sign) {
    u8 *src = b.area(16);
    std::memset(src, ' ', 16);
    std::memcpy(src, text, std::strlen(text));
    b.reg(1, src);
    put_u32le(b.r->s[1], 0xABCD);
    const u32 end = b.exec(crafted(149, cat({le16(16), {digits, dec, sign}})));
    if (last_error() != 0) return "E" + std::to_string(last_error());
    return end == kEndNormal ? std::to_string(static_cast<i32>(get_u32le(b.r->s[1]))) : "end";
  }
};

TEST_F(CnvTable, AlpToBinAccumulatesIn64BitsAndTellsTheSign) {
  static const struct {
    const char *text;
    u8 digits, dec, sign;
    const char *want;
  } kRows[] = {
      {"-7", 3, 0, '0', "-7"},
      {"-7", 3, 0, 0, "E100550"},
      {"7", 3, 0, 0, "7"},
      {"1", 0, 12, '1', "E300540"},
      {"1", 0, 9, '1', "1000000000"},
      {"-2147483648", 10, 0, '0', "-2147483648"},
      {"-2147483649", 10, 0, '1', "E300540"},
      {"4294967295", 10, 0, '0', "-1"},
      {"12.5", 5, 0, '1', "13"},
  };
  for (const auto &x : kRows)
    EXPECT_EQ(alp_to_bin(x.text, x.digits, x.dec, x.sign), x.want) << x.text << " " << int(x.dec);
}

TEST_F(CnvTable, CmprsBinStoresTheLowBytesOrRefuses) {
  static const struct {
    i32 acc;
    u8 size, sign;
    const char *want;  // the stored bytes, or the error
  } kRows[] = {
      {255, 1, 0, "E300540"}, {254, 1, 0, "fe"},        {-128, 1, '1', "80"},  {-129, 1, '1', "E300540"},
      {65534, 2, 0, "feff"},  {65535, 2, 0, "E300540"}, {-1, 4, 0, "E300540"}, {-1, 4, 1, "ffffffff"},
      {-2, 4, 0, "feffffff"}, {5, 3, '1', "E300540"},   {-1, 1, 0, "E300540"},
  };
  for (const auto &x : kRows) {
    u8 *t = b.area(4);
    std::memset(t, 0xAA, 4);
    b.reg(0, t);
    put_u32le(b.r->s[1], static_cast<u32>(x.acc));
    b.exec(crafted(95, {x.size, x.sign}));
    std::string got;
    if (last_error() != 0) {
      got = "E" + std::to_string(last_error());
      EXPECT_EQ(get_u32le(t), 0xAAAAAAAAu);
    } else {
      char h[3];
      for (u32 i = 0; i < x.size; ++i) std::snprintf(h, sizeof h, "%02x", t[i]), got += h;
    }
    EXPECT_EQ(got, x.want) << x.acc << " " << int(x.size);
  }
}

// CNV_PD: an unsigned 4-byte value keeps its magnitude; the register then
// addresses the packed copy.
TEST_F(CnvTable, CnvPdWidensABinaryRegister) {
  static const struct {
    u32 bits;
    u8 sign, size;
    const char *want;
  } kRows[] = {
      {0xFFFFFFFF, 0, 4, "4294967295"}, {0xFFFFFFFF, 1, 4, "-1"}, {0xFF, 0, 1, "255"}, {0xFF, '1', 1, "-1"},
      {0x8000, 1, 2, "-32768"},         {0x8000, 0, 2, "32768"},
  };
  for (const auto &x : kRows) {
    u8 *v = b.area(4);
    put_u32le(v, x.bits);
    b.reg(2, v);
    EXPECT_EQ(b.exec(crafted(85, {x.sign, x.size, 3})), kEndNormal);
    EXPECT_EQ(b.r->r[2], to_off(b.r->s[2]));
    EXPECT_EQ(show(fld{b.r->s[2], 16, 8, 0, true}), x.want) << x.bits;
  }
}

// ALP_TO_ALP holds the text's edges and its paragraph marks through the
// conversion; a fill other than blank fills the edges, and a byte of the
// text that has the value of one of the edit's marks comes back as it was.
TEST_F(CnvTable, AlpToAlpKeepsLeadingBlanksAndParagraphMarks) {
  const std::string para(1, static_cast<char>(0xB6));
  const struct {
    u8 align;
    std::string text, want;
    u8 fill = ' ';
  } rows[] = {
      {kAlnEntered, "  AB" + para + "CD   ", "  AB" + para + "CD   "},
      {kAlnEntered | kAlnWord, "AB " + para + " CD   ", "AB " + para + " CD   "},
      {kAlnRight, "AB " + para + " CD   ", "   AB " + para + " CD"},
      {kAlnLeft, "  AB      ", "AB        "},
      {kAlnEntered, "  AB      ", "**AB******", '*'},
      {kAlnEntered, std::string("A\x02") + "B       ", std::string("A\x02") + "B       "},
      {kAlnRight, std::string("\x03\x02") + "B\x1D" + para + "X    ",
       std::string("    \x03\x02") + "B\x1D" + para + "X"},
      {kAlnLeft, std::string("  \x02") + "       ", std::string("\x02") + "         "},
      {kAlnEntered, "  " + para + "A" + para + "     ", "  " + para + "A" + para + "     "},
  };
  for (const auto &x : rows) {
    u8 *f = b.area(12);
    std::memcpy(f, x.text.data(), 10);
    b.reg(0, f);
    EXPECT_EQ(b.exec(crafted(183, cat({le16(10), le16(10), {x.fill, 0, x.align, 0}, le16(0)}))), kEndNormal);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(f), 10), x.want) << int(x.align);
  }
}

// NUM_TO_ALP: a point no digit follows goes, a minus behind it moving into
// its place; a text that starts with a blank stays as it is.
TEST_F(CnvTable, NumToAlpDropsATrailingPoint) {
  static const struct {
    i32 value;
    u8 dec, right;
    const char *msk, *want;
  } kRows[] = {
      {12, 0, 0, "999.99-", "12      "}, {-12, 0, 0, "999.99-", "12-     "}, {1250, 2, 0, "999.99-", "12.50   "},
      {-5, 0, 0, "-999.99", "-5      "}, {12, 0, 1, "9999.99", "    12. "},
  };
  for (const auto &x : kRows) {
    u8 *v = b.area(4);
    put_u32le(v, static_cast<u32>(x.value));
    b.reg(1, v);
    const u16 n = static_cast<u16>(std::strlen(x.msk));
    std::vector<u8> ops = cat({{5, 4, x.dec, 0, 0, 0, x.right, 0, 0, 1}, le16(4), le16(n)});
    ops.insert(ops.end(), x.msk, x.msk + n);
    EXPECT_EQ(b.exec(crafted(147, ops)), kEndNormal) << x.value;
    EXPECT_EQ(std::string(reinterpret_cast<char *>(b.r->s[0]), 8), x.want) << x.value << " " << x.msk;
  }
}

// CNV_BIN_N_A of raw bytes (the raw flag set): the decimal scaling and the
// target's length, the target written only when the value fits.
TEST_F(CnvTable, RawBytesScaleIntoABinaryTargetOrAreRefused) {
  static const struct {
    u32 raw;
    u8 src_len, len;
    i8 dec;
    const char *want;
  } kRows[] = {
      {500000000, 4, 4, 1, "E300540"},
      {429496729, 4, 4, 1, "4294967290"},
      {0x1234, 2, 2, 0, "4660"},
      {5, 1, 1, 1, "50"},
      {26, 1, 1, 1, "E300540"},
      {5, 1, 1, -1, "E300540"},
      {7, 1, 2, 2, "700"},
  };
  for (const auto &x : kRows) {
    u8 *src = b.area(4), *t = b.area(4);
    put_u32le(src, x.raw);
    put_u32le(t, 0xAAAAAAAA);
    b.reg(0, t);
    b.reg(1, src);
    crafted i(753, cat({{5, x.len, static_cast<u8>(x.dec), 0}, std::vector<u8>(204, 0), {x.src_len, 1, 0, 0}}));
    b.exec(i);
    u32 stored = get_u32le(t);
    if (x.len < 4) stored &= (1u << (8 * x.len)) - 1;
    const std::string got = last_error() != 0 ? "E" + std::to_string(last_error()) : std::to_string(stored);
    EXPECT_EQ(got, x.want) << x.raw << " " << int(x.dec);
    if (last_error() != 0) {
      EXPECT_EQ(get_u32le(t), 0xAAAAAAAAu);
    }
  }
}

// FMT_ALP: the text of a scratch area into the field under its rules; L1
// takes the text's length.
TEST_F(CnvTable, FmtAlpPutsAScratchAreasTextIntoTheField) {
  static const struct {
    const char *text;
    u8 align;
    const char *want;
    u16 l1;
  } kRows[] = {
      {"12.50", kAlnRight, "     12.50", 5},
      {"  AB", kAlnEntered, "  AB      ", 4},
      {"", kAlnRight, "          ", 0},
  };
  for (const auto &x : kRows) {
    u8 *t = b.area(12);
    std::memset(t, 'x', 10);
    std::memset(b.r->s[2], ' ', 32);
    std::memcpy(b.r->s[2], x.text, std::strlen(x.text));
    b.reg(0, t);
    EXPECT_EQ(b.exec(crafted(145, cat({le16(10), {3, ' ', 0, x.align}, le16(0), {0}}))), kEndNormal);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(t), 10), x.want) << x.text;
    EXPECT_EQ(b.r->l[0], x.l1);
  }
}

TEST_F(CnvTable, LogicFromTextAndBinaryAndToText) {
  u8 *src = b.area(4), *dst = b.area(4);
  b.reg(0, dst);
  b.reg(1, src);
  put_u32le(src, 0x100);
  EXPECT_EQ(b.exec(crafted(151, {2})), kEndNormal);
  EXPECT_EQ(dst[0], '1');
  EXPECT_EQ(b.exec(crafted(151, {1})), kEndNormal);
  EXPECT_EQ(dst[0], '0');
  src[0] = ' ';
  EXPECT_EQ(b.exec(crafted(143, {})), kEndNormal);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(b.r->s[0]), 32), std::string(32, ' '));
  src[0] = 'N';
  EXPECT_EQ(b.exec(crafted(181, {})), kEndNormal);
  EXPECT_EQ(dst[0], '0');
}

}  // namespace ii_cnv_test
}  // namespace
