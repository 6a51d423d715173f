// Numeric fields end to end: display goldens under masks, alignments and the
// compatibility switches; input readings, statuses and storage ranges; and
// the round trip of random values through generated masks.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "core/com.h"
#include "core/ut.h"
#include "types/num.h"
#include "types/pd_testing.h"

namespace {

// A numeric field on an image item.
struct nspec {
  u8 type = ET_PD;
  u16 len = 8;
  u8 hi = 7, lo = 2;
  bool is_signed = true;
  const char *mask = "9,999.99";
  bool right = false;
  bool fixed = true;  // the item's mask stands as it is
  u8 extra = 0;
  bool blank_zero = false;
  bool null_text = false;
};

// Decimal text "-1234.5" as the digits of a value with dec decimal places
// ("-123450" for 2); the text must not have more.
std::string scaled(const std::string &text, u32 dec) {
  std::string t = text, sign;
  if (!t.empty() && t[0] == '-') {
    sign = "-";
    t = t.substr(1);
  }
  std::string ip = t, fp;
  if (auto dot = t.find('.'); dot != std::string::npos) {
    ip = t.substr(0, dot);
    fp = t.substr(dot + 1);
  }
  EXPECT_LE(fp.size(), dec) << text;
  fp.resize(dec, '0');
  return sign + ip + fp;
}

// Integer digits "-123450" with dec places as "-1234.50".
std::string unscaled(std::string digits, u32 dec) {
  std::string sign;
  if (!digits.empty() && digits[0] == '-') {
    sign = "-";
    digits = digits.substr(1);
  }
  if (dec == 0) return sign + digits;
  if (digits.size() <= dec) digits.insert(0, dec + 1 - digits.size(), '0');
  return sign + digits.substr(0, digits.size() - dec) + "." + digits.substr(digits.size() - dec);
}

struct nfield {
  DELEM d;
  u8 item[item::kLen] = {};
  u8 value[32];
  u8 cnst[32] = {};
  ref32<void> value_ref;
  char dspl[128];
  cnv_blk b;
  u8 ok;

  explicit nfield(const nspec &s) {
    std::memset(static_cast<void *>(&d), 0, sizeof d);
    INIT_NUM_DELEM(&d, s.len, s.hi);
    d.elem_type = s.type;
    d.lo_digits = s.lo;
    d.signed_flag = s.is_signed ? '1' : '0';
    if (s.null_text) ut_cpy_fill(d.null_text, "NONE", sizeof d.null_text);
    item[item::kKind] = 1;
    std::memset(item + item::kMsk, ' ', kMaskLen);
    std::memcpy(item + item::kMsk, s.mask, std::strlen(s.mask));
    item[item::kMskFixed] = s.fixed ? '1' : '0';
    item[item::kAlign2] = s.right ? '1' : '0';
    item[item::kBlankZero] = s.blank_zero ? '1' : '0';
    item[item::kExtraInt] = s.extra;
    sitm si;
    si.row = si.col = 0;
    cv_bld_sitm(&si, &d, item, "APP", "01");
    ok = cv_cmpl(&b, &si, nullptr);
    std::memset(value, 0xEE, sizeof value);
    value_ref = value;
    b.int_addr = &value_ref;
    std::memset(dspl, '#', sizeof dspl);
    b.dspl = dspl;
  }
  const cv_num_sec &sec() const { return *num_sec(&b); }

  // Stores the decimal text in the field's form (a work variable keeps the
  // text's decimal places).
  static void encode(u8 *out, const nspec &s, const std::string &text) {
    if (s.type == ET_PD_VAR) {
      const auto dot = text.find('.');
      const u32 dec = dot == std::string::npos ? 0 : static_cast<u32>(text.size() - dot - 1);
      const auto v = pdt::P(8, scaled(text, dec));
      std::memcpy(out, v.data(), 8);
      out[8] = static_cast<u8>(dec);
    } else if (s.type == ET_PD) {
      const auto v = pdt::P(s.len, scaled(text, s.lo));
      std::memcpy(out, v.data(), s.len);
    } else {
      const u64 bits = static_cast<u64>(std::stoll(scaled(text, s.lo)));
      for (u32 i = 0; i < s.len; ++i) out[i] = static_cast<u8>(bits >> (8 * i));
    }
  }
  // The stored value as decimal text.
  std::string stored(const nspec &s) const {
    if (s.type == ET_PD_VAR) return unscaled(pdt::S(value, 8), value[8]);
    if (s.type == ET_PD) return unscaled(pdt::S(value, s.len), s.lo);
    u64 bits = 0;
    for (u32 i = 0; i < s.len; ++i) bits |= u64{value[i]} << (8 * i);
    i64 v = static_cast<i64>(bits);
    if (s.is_signed && s.len < 8 && (bits >> (8 * s.len - 1)) != 0) v -= i64{1} << (8 * s.len);
    return unscaled(std::to_string(v), s.lo);
  }

  std::string show() {
    cv_itoe(&b);
    return std::string(dspl, b.dspl_len);
  }
  u8 type_in(const std::string &text) {
    std::memset(dspl, ' ', sizeof dspl);
    std::memcpy(dspl, text.data(), std::min<size_t>(text.size(), b.dspl_len));
    return cv_etoi(&b);
  }
};

class NumField : public ::testing::Test {
 protected:
  void SetUp() override {
    cv_num_register();
    velt::num_read_switches();
    cv_200_behavior = cv_220_behavior = 1;
    language(".", ",", "$", 0);
  }
  static void language(const char *dec, const char *thou, const char *cur, u8 place) {
    com->dec_sep = static_cast<u8>(dec[0]);
    com->thou_sep = static_cast<u8>(thou[0]);
    ut_cpy_fill(com->currency, cur, 3);
    com->currency_len = static_cast<u16>(std::strlen(cur));
    com->currency_place = place;
    std::memcpy(com->debit, "DR", 2);
    std::memcpy(com->credit, "CR", 2);
  }
  // The display of the value under the spec, trailing blanks cut.
  static std::string shown(const nspec &s, const std::string &v, u32 *status = nullptr) {
    nfield f(s);
    EXPECT_EQ(f.ok, 1) << s.mask;
    nfield::encode(f.value, s, v);
    const std::string out = f.show();
    if (status != nullptr) *status = f.b.status;
    return out.substr(0, out.find_last_not_of(' ') + 1);
  }
};

nspec pd(const char *mask, u8 lo = 2) {
  nspec s;
  s.mask = mask;
  s.lo = lo;
  return s;
}
nspec right(nspec s) {
  s.right = true;
  return s;
}
nspec bin(const char *mask, u16 len, bool is_signed) {
  nspec s;
  s.type = ET_BIN;
  s.len = len;
  s.hi = 10;
  s.lo = 0;
  s.is_signed = is_signed;
  s.mask = mask;
  return s;
}

// ---- Display ------------------------------------------------------------------------

TEST_F(NumField, DisplayGoldens) {
  static const struct {
    nspec s;
    const char *value;
    const char *want;  // trailing blanks cut; "?" for overflow
  } cases[] = {
      {pd("9,999.99"), "1234.5", "1,234.50"},
      {pd("9,999.99"), "0.05", ".05"},
      {pd("9,999.99"), "0", ".00"},
      {pd("990.99"), "0.05", "0.05"},
      {pd("8,888", 0), "12", "   12"},
      {pd("*,***.**"), "12.5", "***12.50"},
      {pd("999.99", 3), "1.005", "1.01"},
      {pd("-9.99", 3), "-1.005", "-1.01"},
      {pd("999", 0), "1000", "???"},
      {pd("999", 0), "-123", "???"},
      {pd("999", 0), "-12", "-12"},
      {pd("9999-", 0), "-12", "12-"},
      {pd("9999-", 0), "12", "12"},
      {pd("(9,999)", 0), "-5", "(5)"},
      {pd("(9,999)", 0), "5", " 5"},
      {pd("9999cr", 0), "-12", "12CR"},
      {pd("9999cr", 0), "12", "12DR"},
      {pd("9999dr", 0), "-12", "12DR"},
      {pd("<999>", 0), "-7", "<7>"},
      {pd("$9,999.99"), "12", "$12.00"},
      {pd("9,999.99$"), "12", "12.00$"},
      {pd("AB_$999_XY", 0), "12", "AB$12 XY"},
      {pd("0,000", 0), "12", "0,012"},
      // A "-" without a sign indicator takes the fill position before the digits.
      {pd("8,888", 0), "-12", "  -12"},
      {pd("8,888", 0), "-123", " -123"},
      {pd("*,***.**"), "-12.5", "**-12.50"},
      {pd("0,000", 0), "-12", "0,-12"},
      {pd("9,999.99"), "-0.05", "-.05"},
      {right(pd("9,999.99")), "-12", "  -12.00"},
      {right(pd("9999", 0)), "-12", " -12"},
      {right(pd("9999", 0)), "12", "  12"},
      {right(pd("-9999", 0)), "12", "   12"},
      {right(pd("-9999", 0)), "-12", "  -12"},
      {right(pd("9999-", 0)), "-12", "  12-"},
      {right(pd("9999-", 0)), "12", "   12"},
      {right(pd("(9,999)", 0)), "-5", "    (5)"},
      {right(pd("(9,999)", 0)), "5", "     5"},
      {right(pd("AB_$9,999", 0)), "12", "AB   $12"},
      {bin("9,999,999,999", 4, false), "4294967295", "4,294,967,295"},
      {bin("9,999,999,999", 4, false), "2147483648", "2,147,483,648"},
      {bin("-9999999999", 4, true), "-2147483648", "-2147483648"},
      {bin("-999", 1, true), "-128", "-128"},
      {bin("999", 1, false), "255", "255"},
      {bin("-99999", 2, true), "-32768", "-32768"},
  };
  for (const auto &c : cases) {
    u32 status = 0;
    const std::string got = shown(c.s, c.value, &status);
    EXPECT_EQ(got, c.want) << c.s.mask << " " << c.value << (c.s.right ? " right" : "");
    if (c.want[0] == '?') {
      EXPECT_EQ(status, kCvNumOvfl) << c.s.mask << " " << c.value;
    }
  }
}

TEST_F(NumField, DisplayOfWorkVariablesKeepsTheirDecimals) {
  nspec s = pd("9,999.99");
  s.type = ET_PD_VAR;
  s.len = 9;
  EXPECT_EQ(shown(s, "12.5"), "12.5");      // the variable's own single decimal
  EXPECT_EQ(shown(s, "1.234"), "1.23");     // more than the mask: rounded
  EXPECT_EQ(shown(s, "0"), ".00");          // zero takes the mask's decimals
  s.mask = "9.0*89";
  EXPECT_EQ(shown(s, "1.5"), "1.5*");       // unfilled decimals show their fill
}

TEST_F(NumField, CurrencyWordsAndSeparatorsOfTheLanguage) {
  static const struct {
    const char *dec, *thou, *cur;
    u8 place;
    const char *mask, *value, *want;
  } cases[] = {
      {",", ".", "$", 0, "9,999.99", "1234.5", "1.234,50"},
      {",", ".", "EUR", 0, "$9,999.99", "12", "EUR12,00"},
      {",", ".", "EUR", 0, "$9,999.99", "1234.5", "?????????"},  // the symbol makes it longer than the mask
      {".", ",", "$", 0, "$9,999.99$", "12", "$12.00"},
      {".", ",", "$", 1, "$9,999.99$", "12", "12.00$"},
      {".", ",", "Kr", 1, "$9,999.99$", "12", "12.00Kr"},
  };
  for (const auto &c : cases) {
    language(c.dec, c.thou, c.cur, c.place);
    EXPECT_EQ(shown(pd(c.mask), c.value), c.want) << c.mask << " " << c.value << " " << c.cur;
  }
}

TEST_F(NumField, BlankForZeroForTheConstantAndForTheConstantSource) {
  nspec s = pd("9,999.99", 3);
  s.blank_zero = true;
  EXPECT_EQ(shown(s, "0"), "");
  EXPECT_EQ(shown(s, "0.004"), "");  // rounds to zero
  EXPECT_EQ(shown(s, "0.005"), ".01");

  s = pd("9,999.99");
  s.null_text = true;
  nfield f(s);
  nfield::encode(f.cnst, s, "99.99");
  f.b.cnst_addr = f.cnst;
  nfield::encode(f.value, s, "99.99");
  EXPECT_EQ(f.show(), std::string(8, ' '));
  nfield::encode(f.value, s, "99.98");
  EXPECT_EQ(f.show(), "99.98   ");
  f.b.dspl_src = 2;
  EXPECT_EQ(f.show(), std::string(8, ' '));
  f.b.dspl_src = 1;  // alternate source without an address
  EXPECT_EQ(cv_itoe(&f.b), 0);
  EXPECT_EQ(std::string(f.dspl, 8), "????????");
}

TEST_F(NumField, OlderMinusSignAndAlignment) {
  static const struct {
    u8 v200, v220;
    nspec s;
    const char *value, *want;
  } cases[] = {
      // Older alignment, newer minus sign: room by the dropped positions
      // less the sign characters shown.
      {1, 0, right(pd("9999", 0)), "-12", " -12"},
      {1, 0, right(pd("(9,999)", 0)), "-5", "   (5)"},
      {1, 0, right(pd("(9,999)", 0)), "5", "    5"},
      {1, 0, right(pd("-9999", 0)), "12", "  12"},
      // Older minus sign and alignment: region 2 stays at the left edge.
      {0, 0, right(pd("AB9999", 0)), "12", "AB  12"},
      {0, 1, right(pd("AB9999", 0)), "-12", "AB -12"},
      {1, 1, right(pd("AB9999", 0)), "12", "  AB12"},
      {0, 0, pd("8,888", 0), "-12", "  -12"},
      {0, 0, pd("9,999.99"), "-12", "-12.00"},
  };
  for (const auto &c : cases) {
    cv_200_behavior = c.v200;
    cv_220_behavior = c.v220;
    EXPECT_EQ(shown(c.s, c.value), c.want) << int{c.v200} << int{c.v220} << " " << c.s.mask << " " << c.value;
  }
}

}  // namespace

// The switches are read once per process, on the first display, so this
// test sets the environment before anything is shown.
TEST(NumSwitches, TheEnvironmentChoosesTheOlderFormsOnce) {
  setenv("VELT_184_MASKS", "1", 1);
  cv_num_register();
  nspec s;
  s.mask = "AB9999";
  s.lo = 0;
  s.right = true;
  nfield f(s);
  nfield::encode(f.value, s, "12");
  EXPECT_EQ(f.show(), "AB  12");
  unsetenv("VELT_184_MASKS");
  EXPECT_EQ(f.show(), "AB  12");
}
