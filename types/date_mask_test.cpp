// Date masks: the chunk reader, the compiler and the typed/stored
// translation.
#include <gtest/gtest.h>

#include <string>

#include "core/ut.h"
#include "types/date.h"
#include "types/date_testing.h"

namespace {

using velt::testing::date_field;

std::string trimmed(const char *s, u32 n) {
  while (n > 0 && s[n - 1] == ' ') --n;
  return std::string(s, n);
}

TEST(DateMask, CompileTable) {
  static const std::string long_literal(50, 'x');
  static const struct {
    std::string mask;
    u8 hi, lo, type, ampm;
    const char *tokens;
    u8 out_hi, out_lo, out_type, julian, out_ampm;
    u32 result;
  } cases[] = {
      // Kept components and the separators between them.
      {"05/06/8877", 8, 5, 1, 1, "~5Z/~6Z/~8B~7B", 8, 5, 4, 0, 1, 10},
      // The separator before a dropped century goes with it.
      {"05/06/8877", 6, 5, 1, 1, "~5Z/~6Z", 6, 5, 4, 0, 1, 5},
      // A time part dropped from a date field, with the separator before it.
      {"0807-06-05 04:03", 8, 5, 1, 1, "~8Z~7Z-~6Z-~5Z", 8, 5, 4, 0, 1, 10},
      // A dropped token in the middle takes the literal after it.
      {"05/44/06", 6, 5, 1, 1, "~5Z/~6Z", 6, 5, 4, 0, 1, 5},
      // The day of the year marks month and day.
      {"555", 8, 5, 1, 1, "~JB", 6, 5, 3, 1, 1, 3},
      {"8877055", 8, 5, 1, 1, "~8B~7B~JZ", 8, 5, 3, 1, 1, 7},
      // A language word in a stored mask is literal text.
      {"MONDAY 05", 8, 5, 1, 1, "MONDAY ~5Z", 5, 5, 4, 0, 1, 9},
      // Words and the AM/PM token; without leave to keep it, it goes.
      {"~MC 55~SL, 44:03 ~AL", 8, 3, 1, 1, "~MC ~5B~SL, ~4B:~3Z ~AL", 6, 3, 4, 0, 0, 18},
      {"~MC 55~SL, 44:03 ~AL", 8, 3, 1, 0, "~MC ~5B~SL, ~4B:~3Z", 6, 3, 4, 0, 1, 15},
      // Weekdays need a year and a day in the field.
      {"~dU 05", 8, 5, 1, 1, "~dU ~5Z", 5, 5, 4, 0, 1, 13},
      {"~dU 05", 6, 5, 1, 1, "~5Z", 5, 5, 4, 0, 1, 2},
      // Components that leave a gap give no range.
      {"0805", 8, 5, 1, 1, "~8Z~5Z", 0, 0, 4, 0, 1, 4},
      // Literal text alone compiles to nothing.
      {"abc", 8, 5, 1, 1, "", 0, 0, 4, 0, 1, 0},
      // A quoted literal that is cut takes its own width away, not its
      // characters.
      {"05\"-\"44", 6, 5, 1, 1, "~5Z", 5, 5, 4, 0, 1, 2},
      // Binary lengths: time only, date and time, date only.
      {"44:33", 4, 3, 5, 1, "~4B:~3B", 4, 3, 7, 0, 1, 4},
      {"0807-06-05 04:03:02.01", 8, 1, 5, 1, "~8Z~7Z-~6Z-~5Z ~4Z:~3Z:~2Z.~1Z", 8, 1, 7, 0, 1, 8},
      {"08070605", 8, 5, 5, 1, "~8Z~7Z~6Z~5Z", 8, 5, 7, 0, 1, 4},
      {"0807005", 8, 5, 5, 1, "~8Z~7Z~JZ", 8, 5, 6, 1, 1, 4},
      // Packed lengths.
      {"08070605", 8, 5, 8, 1, "~8Z~7Z~6Z~5Z", 8, 5, 10, 0, 1, 5},
      {"0807005", 8, 5, 8, 1, "~8Z~7Z~JZ", 8, 5, 9, 1, 1, 5},
      {"0403", 4, 3, 8, 1, "~4Z~3Z", 4, 3, 10, 0, 1, 3},
      // Final types keep their value; universal text is 16 characters.
      {"08070605", 8, 5, 4, 1, "~8Z~7Z~6Z~5Z", 8, 5, 4, 0, 1, 8},
      {"08070605", 8, 5, 15, 1, "~8Z~7Z~6Z~5Z", 8, 5, 15, 0, 1, 16},
      // A token form that passes 60 characters is unusable.
      {long_literal + "0504030201", 5, 1, 1, 1, nullptr, 0, 0, 1, 0, 1, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.mask + " for " + std::to_string(c.hi) + ".." + std::to_string(c.lo));
    date_field f(c.mask.c_str(), c.hi, c.lo, c.type, c.ampm);
    EXPECT_EQ(f.size, c.result);
    EXPECT_EQ(f.cmpl_hi, c.out_hi);
    EXPECT_EQ(f.cmpl_lo, c.out_lo);
    if (c.tokens == nullptr) {
      EXPECT_EQ(trimmed(f.msk, 60), c.mask) << "an unusable mask stays as it was";
      continue;
    }
    EXPECT_EQ(trimmed(f.msk, 60), c.tokens);
    EXPECT_EQ(f.b.msk_len, std::string(c.tokens).size());
    EXPECT_EQ(f.b.type, c.out_type);
    EXPECT_EQ(f.b.julian, c.julian);
    EXPECT_EQ(f.b.ampm, c.out_ampm);
  }
}

TEST(DateMask, CompileMarksComponentsInTheUniversalDate) {
  date_field f("0807005 04", 8, 4, 1);
  const i8 marks[8] = {1, 1, 1, 1, 1, 0, 0, 0};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(f.b.ud[i], marks[i]) << "byte " << i;
}

TEST(DateMask, CompileRefusesBadTypesAndSkipsStrayTildes) {
  date_field bad("05/06", 6, 5, 2);
  EXPECT_EQ(bad.size, 0u);
  // A stray tilde is reported and leaves the state as it was.
  date_field stray("05~Q06", 6, 5, 1);
  EXPECT_EQ(trimmed(stray.msk, 60), "~5ZQ~6Z");
  EXPECT_EQ(stray.size, 5u);
}

TEST(DateMask, Chunks) {
  static const struct {
    const char *mask;
    u8 token_form;
    char code, fill;
    u32 src_len, width;
    const char *text;  // literal chunks only
  } cases[] = {
      {"88/", 1, '8', 'B', 2, 2, nullptr},
      {"08/", 1, '8', 'Z', 2, 2, nullptr},
      {"555", 1, 'J', 'B', 3, 3, nullptr},
      {"055", 1, 'J', 'Z', 3, 3, nullptr},
      {"005", 1, 'J', 'Z', 3, 3, nullptr},
      {"~mL", 1, 'm', 'L', 3, 10, nullptr},
      {"~SU", 1, 'S', 'U', 3, 2, nullptr},
      {"~5Q", 1, '~', 0, 1, 1, nullptr},
      {"~", 1, '~', 0, 1, 1, nullptr},
      // Language words count only in the typed form, case read from the text.
      {"January 05", 0, 'm', 'C', 7, 10, nullptr},
      {"january 05", 1, 'L', 0, 8, 8, "january "},
      {"WEDNESDAY", 0, 'd', 'U', 9, 10, nullptr},
      {"feb", 0, 'M', 'L', 3, 3, nullptr},
      {"Pm", 0, 'A', 'C', 2, 2, nullptr},
      // Quotes and backslashes resolve into the text and hide elements.
      {"\"05\"\\08x", 1, 'L', 0, 8, 5, "0508x"},
      {"at 05", 1, 'L', 0, 3, 3, "at "},
      {"12", 1, 'L', 0, 2, 2, "12"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.mask);
    const chunk *k = cv_get_chunk(c.mask, static_cast<u32>(std::strlen(c.mask)), c.token_form);
    EXPECT_EQ(k->code, c.code);
    EXPECT_EQ(k->src_len, c.src_len);
    EXPECT_EQ(k->width, c.width);
    if (c.text != nullptr)
      EXPECT_EQ(std::string(k->text, k->width), c.text);
    else
      EXPECT_EQ(k->fill, c.fill);
  }
}

// Runs a DRL mask function on a mask; the mask and status it leaves.
std::pair<std::string, i32> run(u8 (*fn)(void *), const char *mask, u8 *result) {
  dat_msk_arg a;
  ut_cpy_fill(a.msk, mask, sizeof a.msk);
  a.status = 0;
  *result = fn(&a);
  return {trimmed(a.msk, 60), a.status};
}

TEST(DateMask, TypedToStoredAndBack) {
  static const struct {
    const char *typed, *stored, *typed_again;
  } cases[] = {
      {"Monday, 55TH January 8877", "~dC, 55~SU ~mC 8877", "Monday, 55TH January 8877"},
      {"55/55", "55/\"55\"", "55/\"55\""},
      // Back from the stored form comes the first day or month word.
      {"Fri 05th Mar", "~DC 05~SL ~MC", "Mon 05th Jan"},
      {"05/06/8877 44:03 pm", "05/06/8877 44:03 ~AL", "05/06/8877 44:03 am"},
      {"JAN JAN", "~MU \"JAN\"", "JAN \"JAN\""},
      // The day of the year counts as the month.
      {"555/06", "555/\"06\"", "555/\"06\""},
      {"8877055Rd", "8877055~SC", "8877005Th"},
      // A suffix only follows the first day.
      {"05-05TH", "05-\"05\"TH", "05-\"05\"TH"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.typed);
    u8 r = 0;
    auto stored = run(cv_xlate_dat_msk, c.typed, &r);
    EXPECT_EQ(r, 1);
    EXPECT_EQ(stored.second, 1);
    EXPECT_EQ(stored.first, c.stored);
    auto typed = run(cv_unxlate_dat_msk, c.stored, &r);
    EXPECT_EQ(r, 1);
    EXPECT_EQ(typed.second, 1);
    EXPECT_EQ(typed.first, c.typed_again);
  }
}

TEST(DateMask, PlainWordsOfAStoredMaskAreQuotedWhenTypedAgain) {
  u8 r = 0;
  auto typed = run(cv_unxlate_dat_msk, "MONDAY 05 JUNE", &r);
  EXPECT_EQ(r, 1);
  EXPECT_EQ(typed.first, "\"MONDAY\" 05 \"JUNE\"");
}

TEST(DateMask, TranslationFailuresLeaveTheMask) {
  const std::string too_long = std::string(55, '-') + "05 05";  // the quoted 05 passes 60
  static const struct {
    u8 (*fn)(void *);
    std::string mask;
  } cases[] = {
      {cv_xlate_dat_msk, "05/~6Z"},   {cv_xlate_dat_msk, "05 ~ 06"}, {cv_xlate_dat_msk, too_long},
      {cv_unxlate_dat_msk, "~5Z/06"}, {cv_unxlate_dat_msk, "~JZ"},   {cv_unxlate_dat_msk, "06~SU"},
      {cv_unxlate_dat_msk, "05 ~"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.mask);
    u8 r = 9;
    auto out = run(c.fn, c.mask.c_str(), &r);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(out.second, 2);
    EXPECT_EQ(out.first, c.mask);
  }
}

}  // namespace
