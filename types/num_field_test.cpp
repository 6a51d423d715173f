// Numeric fields end to end: display goldens under masks, alignments and the
// compatibility switches; input readings, statuses and storage ranges; and
// the round trip of random values through generated masks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/com.h"
#include "core/ut.h"
#include "types/num.h"
#include "types/pd_testing.h"

namespace {

// A numeric field on an image item.
struct ndef {
  u8 type = ET_PD;
  u16 len = 8;
  // Digits before and after the point in the element. They need not match the mask: with lo 3
  // under "999.99" the display has to round, and with hi 2 under "99.999" the input can run out of
  // integer digits.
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
  // A fraction longer than dec is reported here, but the function goes on and the resize below
  // cuts it.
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
  // Pads with zeros until one digit is left before the point: "5" with two places becomes "005",
  // then "0.05".
  if (digits.size() <= dec) digits.insert(0, dec + 1 - digits.size(), '0');
  return sign + digits.substr(0, digits.size() - dec) + "." + digits.substr(digits.size() - dec);
}

// One field with its element, item, storage, constant, display buffer and conversion block. The
// constructor builds the block, encode puts a value into storage, and show and type_in run the two
// conversions. The block is given addresses of members of the same object, so use an nfield where
// it was built rather than copying it.
struct nfield {
  DELEM d;
  u8 item[item::kLen] = {};
  u8 value[32];
  u8 cnst[32] = {};
  ref32<void> value_ref;
  char dspl[128];
  cnv_blk b;
  u8 ok;

  explicit nfield(const ndef &s) {
    std::memset(static_cast<void *>(&d), 0, sizeof d);
    INIT_NUM_DELEM(&d, s.len, s.hi);
    // Set after INIT_NUM_DELEM, so the type asked for in the ndef is the one that counts.
    d.elem_type = s.type;
    d.lo_digits = s.lo;
    d.signed_flag = s.is_signed ? '1' : '0';
    if (s.null_text) ut_cpy_fill(d.null_text, "NONE", sizeof d.null_text);
    item[item::kKind] = 1;
    // The mask area is filled with blanks first because the mask is copied without its terminator.
    // The text must fit in kMaskLen, since the copy takes its length from the text alone.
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
    // Bytes that are not zero make a result of zero prove that the conversion wrote it.
    std::memset(value, 0xEE, sizeof value);
    value_ref = value;
    // int_addr takes the address of a reference to the value, not of the value itself, hence the
    // step through value_ref. The constant is different: tests assign cnst_addr the array
    // directly.
    b.int_addr = &value_ref;
    // A position within dspl_len that the display leaves unwritten shows up as "#" in the result.
    std::memset(dspl, '#', sizeof dspl);
    b.dspl = dspl;
  }
  const cv_num_sec &sec() const { return *num_sec(&b); }

  // Stores the decimal text in the field's form (a work variable keeps the
  // text's decimal places).
  static void encode(u8 *out, const ndef &s, const std::string &text) {
    if (s.type == ET_PD_VAR) {
      const auto dot = text.find('.');
      // The places come from the text itself: "12.5" has length 4 with the point at 2, so dec is
      // 1. The digits 125 go into eight packed bytes and the 1 into the ninth.
      const u32 dec = dot == std::string::npos ? 0 : static_cast<u32>(text.size() - dot - 1);
      const auto v = pdt::P(8, scaled(text, dec));
      std::memcpy(out, v.data(), 8);
      out[8] = static_cast<u8>(dec);
    } else if (s.type == ET_PD) {
      const auto v = pdt::P(s.len, scaled(text, s.lo));
      std::memcpy(out, v.data(), s.len);
    } else {
      const u64 bits = static_cast<u64>(std::stoll(scaled(text, s.lo)));
      // Lowest byte first, with negative values in two's complement: -12 in two bytes is F4 FF.
      // Higher bytes are dropped, so the value has to fit the length.
      for (u32 i = 0; i < s.len; ++i) out[i] = static_cast<u8>(bits >> (8 * i));
    }
  }
  // The stored value as decimal text.
  std::string stored(const ndef &s) const {
    if (s.type == ET_PD_VAR) return unscaled(pdt::S(value, 8), value[8]);
    if (s.type == ET_PD) return unscaled(pdt::S(value, s.len), s.lo);
    u64 bits = 0;
    for (u32 i = 0; i < s.len; ++i) bits |= u64{value[i]} << (8 * i);
    i64 v = static_cast<i64>(bits);
    // Restores the sign of a short binary: the single byte 80 reads as 128, its top bit is set,
    // and 128 - 256 gives -128. Eight bytes need no correction, and a shift by 64 would be
    // undefined.
    if (s.is_signed && s.len < 8 && (bits >> (8 * s.len - 1)) != 0) v -= i64{1} << (8 * s.len);
    return unscaled(std::to_string(v), s.lo);
  }

  std::string show() {
    // The return code is dropped because a failed display can be seen in the text as "?"
    // characters. A test that needs the code calls cv_itoe itself.
    cv_itoe(&b);
    return std::string(dspl, b.dspl_len);
  }
  u8 type_in(const std::string &text) {
    // The rest of the field is blank, as after typing a short text. Text beyond dspl_len is cut
    // without notice, so a case meant to fail for its length must still fit the display.
    std::memset(dspl, ' ', sizeof dspl);
    std::memcpy(dspl, text.data(), std::min<size_t>(text.size(), b.dspl_len));
    return cv_etoi(&b);
  }
};

class NumField : public ::testing::Test {
 protected:
  void SetUp() override {
    cv_num_register();
    // The environment is read before the two behavior values are set. As that read happens once
    // per process, a later first display cannot replace the values chosen here or in a test.
    velt::num_read_switches();
    // These values and the language live in globals that several tests change, so they are put
    // back before each test.
    cv_200_behavior = cv_220_behavior = 1;
    language(".", ",", "$", 0);
  }
  static void language(const char *dec, const char *thou, const char *cur, u8 place) {
    com->dec_sep = static_cast<u8>(dec[0]);
    com->thou_sep = static_cast<u8>(thou[0]);
    ut_cpy_fill(com->currency, cur, 3);
    // The length is taken from the text while the field holds three characters, so a symbol may
    // have at most three.
    com->currency_len = static_cast<u16>(std::strlen(cur));
    // Decides between two "$" in one mask: 0 shows the symbol at the left one, 1 at the right one.
    com->currency_place = place;
    std::memcpy(com->debit, "DR", 2);
    std::memcpy(com->credit, "CR", 2);
  }
  // The display of the value on the field, trailing blanks cut.
  static std::string shown(const ndef &s, const std::string &v, u32 *status = nullptr) {
    nfield f(s);
    // An ASSERT cannot stand in a function that returns a value, so a mask that fails to compile
    // is reported and the display is still tried.
    EXPECT_EQ(f.ok, 1) << s.mask;
    nfield::encode(f.value, s, v);
    const std::string out = f.show();
    if (status != nullptr) *status = f.b.status;
    // For an all-blank display find_last_not_of gives npos, and npos + 1 wraps to 0, so the result
    // is the empty string.
    return out.substr(0, out.find_last_not_of(' ') + 1);
  }
};

ndef pd(const char *mask, u8 lo = 2) {
  ndef s;
  s.mask = mask;
  s.lo = lo;
  return s;
}
ndef right(ndef s) {
  s.right = true;
  return s;
}
ndef bin(const char *mask, u16 len, bool is_signed) {
  ndef s;
  s.type = ET_BIN;
  s.len = len;
  // Ten integer digits cover 4294967295, which leaves the storage width as the limit that the
  // range cases reach.
  s.hi = 10;
  s.lo = 0;
  s.is_signed = is_signed;
  s.mask = mask;
  return s;
}

// ---- Display ------------------------------------------------------------------------

TEST_F(NumField, DisplayGoldens) {
  // The mask character decides what an unused leading position shows: 12 under "8,888" keeps
  // blanks, "*,***.**" gives stars and "0,000" gives "0,012", while a left-aligned 9 closes up.
  // Rounding goes away from zero on a half, so 1.005 gives 1.01 and -1.005 gives -1.01. A minus
  // without a sign indicator needs a free digit position: -12 fits "999", -123 overflows.
  static const struct {
    ndef s;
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
      {right(pd("9999-", 0)), "12", "  12"},
      {right(pd("9999-X", 0)), "12", "  12 X"},
      {right(pd("9999-X", 0)), "-12", "  12-X"},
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
    // The status is compared for overflow rows alone; the other rows are judged by their text.
    if (c.want[0] == '?') {
      EXPECT_EQ(status, kCvNumOvfl) << c.s.mask << " " << c.value;
    }
  }
}

TEST_F(NumField, DisplayOfWorkVariablesKeepsTheirDecimals) {
  ndef s = pd("9,999.99");
  s.type = ET_PD_VAR;
  s.len = 9;
  EXPECT_EQ(shown(s, "12.5"), "12.5");   // the variable's own single decimal
  EXPECT_EQ(shown(s, "1.234"), "1.23");  // more than the mask: rounded
  EXPECT_EQ(shown(s, "0"), ".00");       // zero takes the mask's decimals
  // The value's one decimal fills the 0 position with 5 and the next position shows its star. The
  // last two add nothing but blanks at most, which shown cuts off.
  s.mask = "9.0*89";
  EXPECT_EQ(shown(s, "1.5"), "1.5*");  // unfilled decimals show their fill
}

TEST_F(NumField, CurrencyWordsAndSeparatorsOfTheLanguage) {
  // In the overflow row the symbol takes three places where the mask has one: "EUR1.234,50" needs
  // 11 characters and "$9,999.99" offers 9. With 12 the text "EUR12,00" needs 8 and fits.
  static const struct {
    const char *dec, *thou, *cur;
    u8 place;
    const char *mask, *value, *want;
  } cases[] = {
      {",", ".", "$", 0, "9,999.99", "1234.5", "1.234,50"},     {",", ".", "EUR", 0, "$9,999.99", "12", "EUR12,00"},
      {",", ".", "EUR", 0, "$9,999.99", "1234.5", "?????????"},  // the symbol makes it longer than the mask
      {".", ",", "$", 0, "$9,999.99$", "12", "$12.00"},         {".", ",", "$", 1, "$9,999.99$", "12", "12.00$"},
      {".", ",", "Kr", 1, "$9,999.99$", "12", "12.00Kr"},
  };
  for (const auto &c : cases) {
    language(c.dec, c.thou, c.cur, c.place);
    EXPECT_EQ(shown(pd(c.mask), c.value), c.want) << c.mask << " " << c.value << " " << c.cur;
  }
}

TEST_F(NumField, BlankForZeroForTheConstantAndForTheConstantSource) {
  // Three stored decimals under a mask with two show that the zero check works on the rounded
  // value, not on the stored one.
  ndef s = pd("9,999.99", 3);
  s.blank_zero = true;
  EXPECT_EQ(shown(s, "0"), "");
  EXPECT_EQ(shown(s, "0.004"), "");  // rounds to zero
  EXPECT_EQ(shown(s, "0.005"), ".01");

  s = pd("9,999.99");
  s.null_text = true;
  nfield f(s);
  nfield::encode(f.cnst, s, "99.99");
  f.b.cnst_addr = f.cnst;
  // The value equals the constant and the element has a null text, so the display is blank. One
  // hundredth less is displayed as a number.
  nfield::encode(f.value, s, "99.99");
  EXPECT_EQ(f.show(), std::string(8, ' '));
  nfield::encode(f.value, s, "99.98");
  EXPECT_EQ(f.show(), "99.98   ");
  // The value is still 99.98 here, so blanks can come only from the constant being the source.
  f.b.dspl_src = 2;
  EXPECT_EQ(f.show(), std::string(8, ' '));
  f.b.dspl_src = 1;  // alternate source without an address
  EXPECT_EQ(cv_itoe(&f.b), 0);
  EXPECT_EQ(std::string(f.dspl, 8), "????????");
}

TEST_F(NumField, OlderMinusSignAndAlignment) {
  static const struct {
    // A 0 in v200 selects the older minus sign and a 0 in v220 the older alignment. For "AB9999"
    // it is v200 that matters: at 0 the AB stays at the left edge under either v220, at 1 it moves
    // up to the digits.
    u8 v200, v220;
    ndef s;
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

// ---- Input ----------------------------------------------------------------------------

// The decimal text without leading integer zeros or trailing decimal zeros.
std::string canonical(std::string t) {
  std::string sign;
  if (!t.empty() && t[0] == '-') {
    sign = "-";
    t = t.substr(1);
  }
  // Zeros are cut only after a point, otherwise "100" would become "1". The loop stops at the
  // point at the latest, and a point left at the end goes too, so "12.00" becomes "12".
  if (t.find('.') != std::string::npos) {
    while (t.back() == '0') t.pop_back();
    if (t.back() == '.') t.pop_back();
  }
  // Text made of zeros alone gives npos, which min turns into the length, so everything is erased
  // and the next line puts one "0" back.
  t.erase(0, std::min(t.find_first_not_of('0'), t.size()));
  if (t.empty() || t[0] == '.') t.insert(0, "0");
  // Zero loses its sign, so "-0.00" and "0" compare equal.
  return t == "0" ? t : sign + t;
}

ndef pdv(const char *mask, u8 lo) {
  ndef s = pd(mask, lo);
  s.type = ET_PD_VAR;
  s.len = 9;
  return s;
}
ndef int_digits(ndef s, u8 hi) {
  s.hi = hi;
  return s;
}
ndef unsigned_pd(const char *mask) {
  ndef s = pd(mask, 0);
  s.is_signed = false;
  return s;
}

TEST_F(NumField, InputReadingsAndStatuses) {
  // Small enough for the one-byte signed field, so each type in the table can hold it.
  constexpr const char *kKept = "77";  // the value before the input
  // The rows reach all three readings. "12-" under "-9999" fails the mask reading and is taken by
  // the plain one. "0,-12" under "0,000" is taken because it is exactly how -12 is shown.
  // "**12.50" fails all three, as 12.50 is shown with three stars.
  static const struct {
    ndef s;
    const char *text;
    const char *want;  // the stored value, or null for a failure
    // Compared for failing rows only; the 1 in the other rows is not checked.
    u32 status;
  } cases[] = {
      {pd("9,999.99"), "1,234.56", "1234.56", 1},
      {pd("9,999.99"), "1234.56", "1234.56", 1},
      {pd("9,999.99"), "12", "12.00", 1},
      {pd("9,999.99"), ".05", "0.05", 1},
      {pd("9,999.99"), "   12", "12.00", 1},
      {pd("9,999.99"), "1,23.45", nullptr, kCvNumText},
      {pd("9,999.99"), "12,34.5", nullptr, kCvNumText},
      {pd("9,999.99"), "1234.567", nullptr, kCvNumText},
      {pd("9,999.99"), "12345", nullptr, kCvNumText},  // more than the mask's integer positions
      {pd("9,999.99"), "abc", nullptr, kCvNumText},
      {pd("9,999.99"), "1 2", nullptr, kCvNumText},
      {pd("9,999.99"), "--12", nullptr, kCvNumText},
      {pd("999.999", 2), "1.005", "1.01", 1},
      {pd("-9999", 0), "-12", "-12", 1},
      {pd("-9999", 0), "12", "12", 1},
      {pd("-9999", 0), "12-", "-12", 1},
      {pd("(9,999)", 0), "(12)", "-12", 1},
      {pd("(9,999)", 0), "(12", nullptr, kCvNumText},
      {pd("(9,999)", 0), "12)", nullptr, kCvNumText},
      {pd("$9,999.99"), "$12.00", "12.00", 1},
      {pd("$9,999.99"), "12.00", "12.00", 1},
      {pd("$9,999.99$"), "$12.00", "12.00", 1},
      {pd("$9,999.99$"), "12.00$", "12.00", 1},
      {pd("9999cr", 0), "12CR", "-12", 1},
      {pd("9999cr", 0), "12cr", "-12", 1},
      {pd("9999cr", 0), "12", "12", 1},
      {pd("9999cr", 0), "12DR", "12", 1},
      {pd("9999dr", 0), "12DR", "-12", 1},
      {pd("9999dr", 0), "12CR", "12", 1},
      {pd("*,***.**"), "***12.50", "12.50", 1},
      {pd("*,***.**"), "12.50", "12.50", 1},
      {pd("*,***.**"), "**12.50", nullptr, kCvNumText},  // no shown form
      {pd("8,888", 0), "AB   12", nullptr, kCvNumText},
      {pd("AB8,888", 0), "AB   12", "12", 1},
      {pd("AB9999", 0), "AB-12", "-12", 1},
      {pd("0,000", 0), "0,-12", "-12", 1},
      {int_digits(pd("99.999"), 2), "99.995", nullptr, kCvNumBig},  // rounds to three integer digits
      {pd("9,999,999", 0), "1,234,567", "1234567", 1},
      {unsigned_pd("-9999"), "-5", nullptr, kCvNumSmall},
      {bin("-999", 1, true), "127", "127", 1},
      {bin("-999", 1, true), "-128", "-128", 1},
      {bin("-999", 1, true), "128", nullptr, kCvNumBig},
      {bin("-999", 1, true), "-129", nullptr, kCvNumSmall},
      {bin("-99999", 2, false), "-1", nullptr, kCvNumSmall},
      {bin("-99999", 2, false), "65536", nullptr, kCvNumBig},
      {bin("9999999999", 4, false), "4294967295", "4294967295", 1},
      {bin("9999999999", 4, false), "4294967296", nullptr, kCvNumBig},
      {bin("-9999999999", 4, true), "-2147483648", "-2147483648", 1},
      {bin("-9999999999", 4, true), "2147483648", nullptr, kCvNumBig},
      {pdv("9,999.99", 2), "12.5", "12.5", 1},
      {pdv("9,999.99", 1), "1.50", "1.5", 1},  // a zero decimal it cannot keep
      {pdv("9,999.99", 1), "1.55", nullptr, kCvNumBig},
  };
  for (const auto &c : cases) {
    nfield f(c.s);
    ASSERT_EQ(f.ok, 1) << c.s.mask;
    nfield::encode(f.value, c.s, kKept);
    const u8 r = f.type_in(c.text);
    const std::string what = std::string(c.s.mask) + " [" + c.text + "]";
    EXPECT_EQ(r, c.want != nullptr ? 1 : 0) << what;
    // Checked after failures too, since a refused input must leave the old value in place. Both
    // sides go through canonical because stored pads to the field's decimals.
    EXPECT_EQ(canonical(f.stored(c.s)), canonical(c.want != nullptr ? c.want : kKept)) << what;
    if (c.want == nullptr) {
      EXPECT_EQ(f.b.status, c.status) << what;
    }
  }
}

TEST_F(NumField, StorageLimitsOfThePackedField) {
  ndef s = pd("9,999,999", 0);
  // Three bytes hold 2 * 3 - 1 digits. The mask and the element both allow seven, so "123456" is
  // refused by the storage check and by nothing earlier.
  s.len = 3;  // five digits
  nfield f(s);
  nfield::encode(f.value, s, "1");
  EXPECT_EQ(f.type_in("123456"), 0);
  EXPECT_EQ(f.b.status, kCvNumBig);
  EXPECT_EQ(f.stored(s), "1");
  EXPECT_EQ(f.type_in("99,999"), 1);
  EXPECT_EQ(f.stored(s), "99999");
}

TEST_F(NumField, BlankInputGivesZeroOrTheConstant) {
  for (u8 type : {ET_PD, ET_PD_VAR, ET_BIN}) {
    ndef s = pd("-9,999.99");
    s.type = type;
    s.len = type == ET_PD_VAR ? 9 : type == ET_BIN ? 4 : 8;
    nfield f(s);
    nfield::encode(f.value, s, "12.5");
    EXPECT_EQ(f.type_in(""), 1);
    // Blank input also clears the work variable's decimals byte, so its zero has no places, while
    // the other types keep the element's two.
    EXPECT_EQ(f.stored(s), type == ET_PD_VAR ? "0" : "0.00") << int{type};

    s.null_text = true;
    // The null text is compiled into the block by the constructor, so changing s has no effect on
    // f and a second field is needed.
    nfield g(s);
    nfield::encode(g.cnst, s, "-1.25");
    g.b.cnst_addr = g.cnst;
    EXPECT_EQ(g.type_in("   "), 1);
    EXPECT_EQ(g.stored(s), "-1.25") << int{type};
  }
}

TEST_F(NumField, InputWithoutAFieldAddress) {
  nfield f(pd("9,999.99"));
  f.b.int_addr = nullptr;
  // The text is valid for the mask, so the failure comes from the absent address.
  EXPECT_EQ(f.type_in("12"), 0);
  EXPECT_EQ(f.b.status, kCvNoValue);
}

// ---- Round trip -----------------------------------------------------------------------

// A random valid mask: a digit field of each run kind with or without
// separators and point, sign indicators, currency signs and literal text on
// either side, split by "_" or not.
struct mask_gen {
  std::mt19937 &rng;
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); }

  std::string field(u32 &int_pos, u32 &dec_pos) {
    // Run lengths for 9, 8, * and 0 in that order: 2, 0, 1, 1 gives "99*0". The decimals use the
    // reverse order, starting with 0.
    const int runs[4] = {pick(4), pick(3), pick(3), pick(3)};
    std::string ip;
    for (int k = 0; k < 4; ++k) ip += std::string(runs[k], "98*0"[k]);
    std::string dp;
    if (pick(2)) {
      const int druns[4] = {pick(2), pick(2), pick(2), pick(3)};
      for (int k = 0; k < 4; ++k) dp += std::string(druns[k], "0*89"[k]);
      dp = "." + dp;
    }
    // A lone point or nothing at all is no digit field, so one integer position is added.
    if (ip.empty() && dp.size() < 2) ip = "9";
    // Counted before the separators go in, because these are digit positions, not characters.
    int_pos = static_cast<u32>(ip.size());
    dec_pos = dp.empty() ? 0 : static_cast<u32>(dp.size() - 1);
    if (ip.size() >= 4 && pick(2))
      for (int at = static_cast<int>(ip.size()) - 3; at > 0; at -= 3) ip.insert(static_cast<size_t>(at), ",");
    return ip + dp;
  }

  // Literal pieces, the currency sign and a sign word or character in a
  // random order, split into a fixed and a travelling part or not.
  std::string side(std::vector<std::string> items, const std::string &sign) {
    // "Q1" contains a digit, so a display can hold digits that are not part of the value.
    static const char *const kLit[] = {"AB", "Q1", "#", "X:"};
    for (int n = pick(3); n > 0; --n) items.push_back(kLit[pick(4)]);
    if (!sign.empty()) items.push_back(sign);
    std::shuffle(items.begin(), items.end(), rng);
    if (pick(2)) items.insert(items.begin() + pick(static_cast<int>(items.size()) + 1), "_");
    std::string out;
    for (const auto &i : items) out += i;
    return out;
  }

  std::string mask(u32 &int_pos, u32 &dec_pos, bool &sign_shown) {
    // The two tables are paired by index: 6 gives "(" with ")", 5 a "cr" in front only, 0 no sign
    // at all.
    static const char *const kLead[] = {"", "-", "", "", "", "cr", "(", "<"};
    static const char *const kTrail[] = {"", "", "-", "cr", "dr", "", ")", ">"};
    const int sign = pick(8), cur = pick(4);
    sign_shown = sign != 0;
    std::vector<std::string> lead, trail;
    if (cur == 1 || cur == 3) lead.push_back("$");
    if (cur == 2 || cur == 3) trail.push_back("$");
    const std::string f = field(int_pos, dec_pos);
    return side(lead, kLead[sign]) + f + side(trail, kTrail[sign]);
  }
};

// n random digits, the first not zero.
std::string digits(std::mt19937 &rng, u32 n, bool lead_nonzero) {
  std::string s;
  for (u32 i = 0; i < n; ++i)
    s += static_cast<char>('0' + std::uniform_int_distribution<int>(i == 0 && lead_nonzero ? 1 : 0, 9)(rng));
  return s;
}

TEST_F(NumField, EveryShownValueReadsBack) {
  static const struct {
    const char *dec, *thou, *cur;
    u8 place;
  } kLangs[] = {{".", ",", "$", 0}, {",", ".", "$", 1}, {".", ",", "E", 1}};
  // The fixed seed makes a failure repeat on the next run. The generator is shared with mask_gen
  // by reference, so masks and values come from one sequence.
  std::mt19937 rng(20240611);
  mask_gen gen{rng};
  for (int iter = 0; iter < 4000; ++iter) {
    u32 int_pos = 0, dec_pos = 0;
    bool sign_shown = false;
    const std::string mask = gen.mask(int_pos, dec_pos, sign_shown);
    const auto &lang = kLangs[gen.pick(3)];
    language(lang.dec, lang.thou, lang.cur, lang.place);
    cv_200_behavior = static_cast<u8>(gen.pick(2));
    cv_220_behavior = static_cast<u8>(gen.pick(2));

    ndef s;
    // ndef keeps the pointer, so the string must outlive s; both last for one iteration.
    s.mask = mask.c_str();
    s.right = gen.pick(2) != 0;
    // Digits equal to the mask's positions mean that nothing is rounded, without which a value
    // could not read back exactly.
    s.hi = static_cast<u8>(int_pos);
    s.lo = static_cast<u8>(dec_pos);
    u32 most = 15;  // digits the storage holds
    switch (gen.pick(5)) {
      case 0:
        s.type = ET_PD_VAR;
        s.len = 9;
        break;
      case 1:
        s.type = ET_BIN;
        s.len = 4;
        s.is_signed = gen.pick(2) != 0;
        // Nine digits fit in four signed bytes whatever they are; ten might pass 2147483647. For
        // two bytes the same reasoning gives four, as 9999 is below 32767.
        most = 9;
        break;
      case 2:
        s.type = ET_BIN;
        s.len = 2;
        most = 4;
        break;
      default:
        s.is_signed = gen.pick(2) != 0;
        break;
    }
    // Without a sign indicator a negative value leaves one position for its "-".
    const bool negative = s.is_signed && gen.pick(2) != 0 && (sign_shown || int_pos > 0);
    // Cannot wrap below zero, since a negative value without a sign indicator is chosen only when
    // int_pos is above 0.
    u32 room = int_pos - (negative && !sign_shown ? 1 : 0);
    if (room + dec_pos > most) room = most > dec_pos ? most - dec_pos : 0;
    if (dec_pos > most) continue;
    const u32 dec = s.type == ET_PD_VAR ? static_cast<u32>(gen.pick(static_cast<int>(dec_pos) + 1)) : dec_pos;
    const u32 n_int = static_cast<u32>(gen.pick(static_cast<int>(room) + 1));
    std::string v = digits(rng, n_int, true);
    if (v.empty()) v = "0";
    if (dec > 0) v += "." + digits(rng, dec, false);
    // Zero gets no minus, as it has no negative form to read back.
    if (negative && canonical(v) != "0") v = "-" + v;

    nfield f(s);
    const std::string what = "[" + mask + "] " + v + (s.right ? " right " : " left ") +
                             std::to_string(cv_200_behavior) + std::to_string(cv_220_behavior) + " type " +
                             std::to_string(s.type) + " lang " + lang.dec;
    ASSERT_EQ(f.ok, 1) << what;
    nfield::encode(f.value, s, v);
    const std::string text = f.show();
    ASSERT_EQ(text.find('?'), std::string::npos) << what;
    // Overwrites the value before the text is read, so a match must come from the input and not
    // from what encode left.
    nfield::encode(f.value, s, "1");
    ASSERT_EQ(f.type_in(text), 1) << what << " shown [" << text << "] status " << f.b.status;
    ASSERT_EQ(canonical(f.stored(s)), canonical(v)) << what << " shown [" << text << "]";
  }
}

}  // namespace

// The switches are read once per process, on the first display, so this
// test sets the environment before anything is shown.
// The switches are read once per run, so the check runs in a fresh copy of
// the test program, whatever ran before it in this one.
TEST(NumSwitches, TheEnvironmentChoosesTheOlderFormsOnce) {
  // A plain fork would inherit switches already read by earlier tests; this style starts the
  // program again for the one test. For the same reason the test does without the NumField
  // fixture, whose SetUp reads the switches before the variable could be set.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Both displays must give "AB  12", the second after the variable is gone, which shows that the
  // first reading is kept. The newer form would be "  AB12". The outcome travels in the exit code
  // because the statement runs in another process.
  EXPECT_EXIT(
      {
        setenv("VELT_184_MASKS", "1", 1);
        cv_num_register();
        ndef s;
        s.mask = "AB9999";
        s.lo = 0;
        s.right = true;
        nfield f(s);
        nfield::encode(f.value, s, "12");
        bool ok = f.show() == "AB  12";
        unsetenv("VELT_184_MASKS");
        ok = ok && f.show() == "AB  12";
        std::_Exit(ok ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}
