// Numeric masks: validity and shape, the storage kinds and the resizing of
// the set-up, and the translation between neutral and language form.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/com.h"
#include "core/ut.h"
#include "types/num.h"

namespace {

// The section of a block holding the mask, analysed.
struct analysed {
  cnv_blk b{};
  u8 ok;
  // The right flag is set before cv_num_msk runs, because the analysis reads it to decide the
  // region of a trailing sign.
  analysed(const char *mask, bool right) {
    cv_num_sec *n = num_sec(&b);
    ut_cpy_fill(n->msk, mask, kMaskLen);
    n->right = right;
    ok = cv_num_msk(&b);
  }
  const cv_num_sec &sec() const { return *num_sec(&b); }
};

// Each row gives the full shape expected of a valid mask. "999cr" and "999CR" both count two
// characters in region 3, but only the lower-case one sets sign_kind. The two "9999-" rows differ
// only in the right flag, which moves the sign from region 3 to 4.
TEST(NumMask, ValidityAndShape) {
  static const struct {
    const char *mask;
    bool right;
    u8 int_pos, dec_pos, sign_kind, cur_count, point, seps;
    u8 regions[4];
  } cases[] = {
      {"9,999.99", false, 4, 2, 0, 0, 1, 1, {0, 0, 0, 0}},   {"(9,999.99)", false, 4, 2, 2, 0, 1, 1, {0, 1, 1, 0}},
      {"<999>", false, 3, 0, 2, 0, 0, 0, {0, 1, 1, 0}},      {"999cr", false, 3, 0, 1, 0, 0, 0, {0, 0, 2, 0}},
      {"cr999", false, 3, 0, 1, 0, 0, 0, {0, 2, 0, 0}},      {"999CR", false, 3, 0, 0, 0, 0, 0, {0, 0, 2, 0}},
      {"0,999", false, 4, 0, 0, 0, 0, 1, {0, 0, 0, 0}},      {"9,988.0*89", false, 4, 4, 0, 0, 1, 1, {0, 0, 0, 0}},
      {".99", false, 0, 2, 0, 0, 1, 0, {0, 0, 0, 0}},        {"999.", false, 3, 0, 0, 0, 1, 0, {0, 0, 0, 0}},
      {"No.9", false, 0, 1, 0, 0, 1, 0, {0, 2, 0, 0}},       {"$9,999.99", false, 4, 2, 0, 1, 1, 1, {0, 1, 0, 0}},
      {"$9,999.99$", false, 4, 2, 0, 2, 1, 1, {0, 1, 1, 0}}, {"AB_$999.99_XY", false, 3, 2, 0, 1, 1, 0, {2, 1, 0, 2}},
      {"9999-", false, 4, 0, 1, 0, 0, 0, {0, 0, 1, 0}},      {"9999-", true, 4, 0, 1, 0, 0, 0, {0, 0, 0, 1}},
      {"(9999X)_Y", true, 4, 0, 2, 0, 0, 0, {0, 1, 1, 2}},   {"9999X-_Y", true, 4, 0, 1, 0, 0, 0, {0, 0, 1, 2}},
  };
  for (const auto &c : cases) {
    const analysed a(c.mask, c.right);
    // Marks the right-aligned rows, since "9999-" appears twice and the mask alone would not tell
    // which one failed.
    const std::string what = std::string(c.mask) + (c.right ? " right" : "");
    // The shape is only worth comparing for an accepted mask, as a refused one may leave it half
    // filled.
    ASSERT_EQ(a.ok, 1) << what;
    const cv_num_sec &n = a.sec();
    // No mask in the table ends in a blank, so the analysed length equals the string's.
    EXPECT_EQ(n.msk_len, std::strlen(c.mask)) << what;
    EXPECT_EQ(n.int_pos, c.int_pos) << what;
    EXPECT_EQ(n.dec_pos, c.dec_pos) << what;
    EXPECT_EQ(n.digits, c.int_pos + c.dec_pos) << what;
    EXPECT_EQ(n.sign_kind, c.sign_kind) << what;
    EXPECT_EQ(n.cur_count, c.cur_count) << what;
    EXPECT_EQ(n.point, c.point) << what;
    EXPECT_EQ(n.seps, c.seps) << what;
    for (int r = 0; r < 4; ++r) EXPECT_EQ(n.regions[r], c.regions[r]) << what << " region " << r + 1;
  }
}

// Most rows break a single rule: a wrong group such as "9,99", digits out of order such as "89",
// brackets that do not pair, a second sign or currency, or a second "_" before the digits. In
// "99.9x9" and "9_9" it is the second digit field that is refused.
TEST(NumMask, Refused) {
  static const struct {
    const char *mask;
    bool right;
  } cases[] = {
      {"9999,999", false}, {"9,99", false},    {"9,9*9", false},   {"9,9999", false},  {"9,,999", false},
      {"(999>", false},    {"(999", false},    {"999)", false},    {"999(", false},    {"-999-", false},
      {"-(999)", false},   {"99.9x9", false},  {"9.90", false},    {"89", false},      {"9,999$$", false},
      {"$$999", false},    {"A_B_999", false}, {"999_A_B", false}, {"9999X)_Y", true},  // no opening bracket
      {"9_9", false},
  };
  for (const auto &c : cases) EXPECT_EQ(analysed(c.mask, c.right).ok, 0) << c.mask;
}

TEST(NumMask, ThreeCharacterGroupsAndRegionCounts) {
  for (const char *g : {"999", "998", "99*", "990", "9*0", "888", "8*0", "***", "*00", "000"})
    EXPECT_EQ(is_ddd(g), 1) << g;
  // The refused groups either step back in the order 9, 8, *, 0, as "099" does, or hold a
  // character that is no digit character.
  for (const char *g : {"099", "989", "*8*", "0*0", "9 9", "9.9", "99,"}) EXPECT_EQ(is_ddd(g), 0) << g;
  cv_num_sec n{};
  // 0 and 5 are the nearest numbers outside the valid regions 1 to 4.
  for (u32 r : {0u, 5u}) EXPECT_EQ(add_to_count(&n, r), 0) << r;
  EXPECT_EQ(add_to_count(&n, 4), 1);
  EXPECT_EQ(n.regions[3], 1);
}

// A numeric element compiled through the conversion blocks.
struct compiled {
  DELEM d;
  sitm s;
  cnv_blk b;
  u8 ok;
  // Builds the element description, then the item bytes, joins both with cv_bld_sitm and compiles
  // the outcome into b. hi and lo are the element's digits; fixed and extra decide whether and
  // from what count the mask is resized.
  compiled(u8 type, u16 len, bool is_signed, const char *mask, u8 hi, u8 lo, bool fixed, u8 extra) {
    std::memset(static_cast<void *>(&d), 0, sizeof d);
    INIT_NUM_DELEM(&d, len, hi);
    // Set after INIT_NUM_DELEM, so the values of the test stand whatever the macro stored there.
    d.elem_type = type;
    d.lo_digits = lo;
    d.signed_flag = is_signed ? '1' : '0';
    // The element's own masks stay blank; the mask under test is supplied through the item.
    SET_BLANK(d.elem_dspl_msk, kMaskLen);
    SET_BLANK(d.elem_msk, kMaskLen);
    u8 item[item::kLen] = {};
    item[item::kKind] = 1;
    ut_cpy_fill(item + item::kMsk, mask, kMaskLen);
    // The flag is stored as the character '1' or '0', whereas the extra positions below are a
    // plain number.
    item[item::kMskFixed] = fixed ? '1' : '0';
    item[item::kExtraInt] = extra;
    s.row = s.col = 0;
    cv_bld_sitm(&s, &d, item, "APP", "01");
    ok = cv_cmpl(&b, &s, nullptr);
  }
  // Cut to the analysed length, so the blank padding does not take part in the comparison.
  std::string mask() const { return std::string(num_sec(&b)->msk, num_sec(&b)->msk_len); }
};

// Each accepted pair of type and length must give its own kind, with signed and unsigned binaries
// kept apart. Binary lengths 3 and 8, a packed length of 0 and a work variable shorter than its 9
// bytes are refused by type.
TEST(NumSetup, StorageKinds) {
  cv_num_register();
  static const struct {
    u8 type;
    u16 len;
    bool is_signed;
    u8 kind;  // 0: refused with 102160
  } cases[] = {
      {ET_BIN, 1, true, kNumS1},
      {ET_BIN, 1, false, kNumU1},
      {ET_BIN, 2, true, kNumS2},
      {ET_BIN, 2, false, kNumU2},
      {ET_BIN, 4, true, kNumS4},
      {ET_BIN, 4, false, kNumU4},
      {ET_BIN, 3, true, 0},
      {ET_BIN, 8, true, 0},
      {ET_PD, 5, true, kNumPd},
      {ET_PD, 0, true, 0},
      {ET_PD_VAR, 9, true, kNumPdVar},
      {ET_PD_VAR, 8, true, 0},
  };
  for (const auto &c : cases) {
    // The mask is fixed with no extra positions, so it keeps its nine characters although the
    // element has 7 integer digits and the mask only 4. That shows the digit fields come from the
    // element and cols from the mask.
    const compiled f(c.type, c.len, c.is_signed, "-9,999.99", 7, 2, true, 0);
    const std::string what = std::to_string(c.type) + "/" + std::to_string(c.len);
    if (c.kind == 0) {
      EXPECT_EQ(f.ok, 0) << what;
      EXPECT_EQ(f.b.status, kCvNumType) << what;
      continue;
    }
    ASSERT_EQ(f.ok, 1) << what;
    const cv_num_sec &n = *num_sec(&f.b);
    EXPECT_EQ(n.kind, c.kind) << what;
    EXPECT_EQ(n.int_digits, 7) << what;
    EXPECT_EQ(n.dec_digits, 2) << what;
    EXPECT_EQ(n.tot_digits, 9) << what;
    EXPECT_EQ(n.signed_flag, c.is_signed) << what;
    EXPECT_EQ(f.b.rows, 1u) << what;
    EXPECT_EQ(f.b.cols, 9u) << what;
    EXPECT_EQ(f.b.dspl_len, 9) << what;
    EXPECT_EQ(f.b.int_len, c.len) << what;
  }
}

// Covers growing and shrinking on both sides of the point. "0,999" to 5 gives "00,999" because the
// first character is repeated, and "990.00" to 5 and 3 gives "99990.000", with 9s added in front
// and a 0 behind. Text, currency, brackets and signs around the digits are kept.
TEST(NumSetup, MaskResizedToTheElement) {
  cv_num_register();
  static const struct {
    const char *mask;
    u8 hi, lo;
    bool fixed;
    u8 extra;
    // The two null rows share one bad mask: unfixed it fails in the analysis before resizing,
    // fixed in the final one.
    const char *want;  // null: refused with 102110
  } cases[] = {
      {"9,999.99", 7, 2, false, 0, "9,999,999.99"},
      {"9,999.99", 2, 2, false, 0, "99.99"},
      {"9,999.99", 4, 0, false, 0, "9,999."},
      {"9,999.99", 4, 4, false, 0, "9,999.9999"},
      {"*,***.**", 6, 1, false, 0, "***,***.*"},
      {".99", 3, 2, false, 0, "999.99"},
      {"999", 3, 2, false, 0, "999.99"},
      {"990.00", 5, 3, false, 0, "99990.000"},
      {"999,999", 7, 0, false, 0, "9,999,999"},
      {"99,999", 7, 0, false, 0, "9,999,999"},
      {"9,999,999", 4, 0, false, 0, "9,999"},
      {"0,999", 5, 0, false, 0, "00,999"},
      {"$9,999.99-", 7, 2, false, 0, "$9,999,999.99-"},
      {"AB_(9,999)_CD", 1, 0, false, 0, "AB_(9)_CD"},
      {"9,999.99", 2, 0, true, 2, "999,999.99"},  // the mask's own digits and two more
      {"9,999.99", 2, 0, true, 0, "9,999.99"},    // fixed: stands as it is
      {"9999,999", 4, 0, false, 0, nullptr},
      {"9999,999", 4, 0, true, 0, nullptr},
  };
  for (const auto &c : cases) {
    // Type and length are valid in every row, so a refusal can only come from the mask.
    const compiled f(ET_PD, 8, true, c.mask, c.hi, c.lo, c.fixed, c.extra);
    if (c.want == nullptr) {
      EXPECT_EQ(f.ok, 0) << c.mask;
      EXPECT_EQ(f.b.status, kCvNumMsk) << c.mask;
      continue;
    }
    ASSERT_EQ(f.ok, 1) << c.mask;
    EXPECT_EQ(f.mask(), c.want) << c.mask << " " << int{c.hi} << "." << int{c.lo};
    // cols must follow the resized mask, not the one given.
    EXPECT_EQ(f.b.cols, std::strlen(c.want)) << c.mask;
  }
}

TEST(NumSetup, ABlankMaskIsReportedAndShowsNothing) {
  cv_num_register();
  // Capturing has to begin before f is built, because the report is written while its constructor
  // compiles the element.
  testing::internal::CaptureStderr();
  compiled f(ET_PD, 8, true, "", 7, 2, false, 0);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("set_cnv_num() - blank mask not allowed"), std::string::npos) << err;
  // The report does not refuse the element: it compiles, with a display length of 0.
  EXPECT_EQ(f.ok, 1);
  EXPECT_EQ(f.b.dspl_len, 0);
}

// ---- Translation ------------------------------------------------------------------------

void language(const char *dec, const char *thou, const char *cur, const char *debit, const char *credit) {
  // Writes to the shared common area and nothing puts the old values back, so a test that depends
  // on the language has to call this itself.
  com->dec_sep = static_cast<u8>(dec[0]);
  com->thou_sep = static_cast<u8>(thou[0]);
  ut_cpy_fill(com->currency, cur, 3);
  com->currency_len = static_cast<u16>(std::strlen(cur));
  // Two bytes are copied without a length check, so both words need at least two characters.
  std::memcpy(com->debit, debit, 2);
  std::memcpy(com->credit, credit, 2);
}

std::string run(u8 (*fn)(void *), const std::string &mask, i32 *status = nullptr) {
  num_msk_arg a;
  ut_cpy_fill(a.msk, mask.c_str(), kMaskLen);
  // Cleared first, so a 1 seen afterwards was set by the routine.
  a.status = 0;
  EXPECT_EQ(fn(&a), 1);
  if (status != nullptr) *status = a.status;
  std::string out(a.msk, kMaskLen);
  // Drops the blank padding. For an all-blank mask the search gives npos, which becomes 0 when 1
  // is added, and the result is an empty string.
  return out.substr(0, out.find_last_not_of(' ') + 1);
}

// Each row must translate both ways without loss. "Kr." holds the character that is also that
// language's thousands separator, so "Kr.9.999,99DB" only comes back correctly if the currency is
// matched as a whole first. In the last row the separator is a blank inside the mask, which must
// not be taken for its end.
TEST(NumMask, TranslationToTheLanguageAndBack) {
  static const struct {
    const char *dec, *thou, *cur, *debit, *credit;
    const char *neutral, *typed;
  } cases[] = {
      {".", ",", "$", "DR", "CR", "$9,999.99cr", "$9,999.99CR"},
      {",", ".", "$", "DR", "CR", "9,999.99", "9.999,99"},
      {",", ".", "EUR", "DR", "CR", "$(9,999.99)$", "EUR(9.999,99)EUR"},
      {",", ".", "Kr.", "DB", "KR", "$9,999.99dr", "Kr.9.999,99DB"},
      {".", " ", "$", "SO", "HA", "9,999.99cr-", "9 999.99HA-"},
  };
  for (const auto &c : cases) {
    language(c.dec, c.thou, c.cur, c.debit, c.credit);
    i32 status = 0;
    EXPECT_EQ(run(cv_unxlate_num_msk, c.neutral, &status), c.typed) << c.neutral;
    EXPECT_EQ(status, 1);
    EXPECT_EQ(run(cv_xlate_num_msk, c.typed, &status), c.neutral) << c.typed;
    EXPECT_EQ(status, 1);
  }
}

TEST(NumMask, TranslationIsCutAtSixtyCharacters) {
  language(",", ".", "EUR", "DR", "CR");
  // 57 nines and "EUR" fill the 60 characters exactly, so the first "$" is written in full and the
  // second is dropped. The translation does not analyse the mask, which is why the doubled
  // currency is no obstacle here.
  const std::string neutral = std::string(57, '9') + "$$";
  const std::string typed = run(cv_unxlate_num_msk, neutral);
  EXPECT_EQ(typed, std::string(57, '9') + "EUR");
}

}  // namespace
