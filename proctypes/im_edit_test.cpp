// The field checks of an image the user leaves: the alpha check's blank
// rules, character rules and masks, and the field check over the image's
// enterable items with their messages, highlight and cursor.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/mark.h"
#include "core/mm.h"
#include "dict/pdf.h"
#include "interp/testing/ii_testing_img.h"
#include "proctypes/im.h"
#include "proctypes/testing/im_testing.h"
#include "types/delem.h"
#include "wm/wm_keys.h"

namespace {
namespace im_edit_test {

using namespace velt;
using namespace ii_testing;
using im_testing::text_of;
using im_testing::texts;
using im_testing::texts_of;

class Edit : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(ii_testing::start()); }
  void up(std::vector<sc_testing::stmt> stmts = {}) { ASSERT_NO_FATAL_FAILURE(im_testing::up(&s, std::move(stmts))); }
  arb *msgs() const { return s->p.pcb->msg_lists[0].get(); }
  std::unique_ptr<screen> s;
};

struct alp_case {
  const char *what;
  const char *value;
  u8 blank_rule, chr_rule;
  bool class5;
  const char *mask;
  bool ok;
  std::vector<u32> msgs;
  const char *saved = nullptr;  // the saved value, for '*'
  const char *after = nullptr;  // the value the check leaves
};

TEST_F(Edit, AlphaCheckTable) {
  const alp_case cases[] = {
      // Blank rules.
      {"rule 0, a blank", "AB", 0, 0, false, "", false, {kMsgRequired}},
      {"rule 0, no blank", "ABCDEFGHIJ", 0, 0, false, "", true, {}},
      {"rule 1, leading blank", " AB", 1, 0, false, "", false, {kMsgLeadBlank}},
      {"rule 1, trailing blanks", "AB", 1, 0, false, "", true, {}},
      {"rule 1, blank between letters", "A B", 1, 0, false, "", true, {}},
      {"rule 1, blank before the first digit", "A 1", 1, 0, false, "", false, {kMsgLeadBlank}},
      {"rule 2, leading blank", " AB", 2, 0, false, "", true, {}},
      // Character rules over the classes.
      {"rule 0 takes all", "A_1\xB6\x01", 2, 0, false, "", true, {}},
      {"rule 3 takes all", "A_1\xB6", 2, 3, false, "", true, {}},
      {"rule 1, digits", "123", 2, 1, false, "", true, {}},
      {"rule 1, a letter", "12A", 2, 1, false, "", false, {kMsgDigitsOnly}},
      {"rule 1, class 4", "1_", 2, 1, false, "", false, {kMsgDigitsOnly}},
      {"rule 1, class 5", "1\xB6", 2, 1, true, "", false, {kMsgDigitsOnly}},
      {"rule 4, a letter", "12A", 2, 4, false, "", false, {kMsgDigitsOnly}},
      {"rule 2, letters and digits", "AB1", 2, 2, false, "", true, {}},
      {"rule 2, class 5 refused", "A\xB6", 2, 2, false, "", false, {kMsgClass5}},
      {"rule 2, class 5 let in", "A\xB6", 2, 2, true, "", true, {}},
      {"rule 2, class 4", "A_", 2, 2, false, "", false, {kMsgClass4}},
      {"rule 6, class 4", "A_", 2, 6, true, "", false, {kMsgClass4}},
      {"rule 6, class 5 first", "A_\xB6", 2, 6, false, "", false, {kMsgClass5}},
      {"rule 5, letters", "AB", 2, 5, false, "", true, {}},
      {"rule 5, a digit", "A1", 2, 5, false, "", false, {kMsgNoDigits}},
      {"rule 5, class 4", "A_", 2, 5, false, "", false, {kMsgNoDigits}},
      {"rule 5, class 5 refused", "A\xB6", 2, 5, false, "", false, {kMsgClass5}},
      {"rule 5, class 5 let in", "A\xB6", 2, 5, true, "", true, {}},
      // Masks.
      {"two digits, digit then blank", "5", 1, 0, false, "##", true, {}},
      {"two digits, blank then digit", " 5", 1, 0, false, "##", false, {kMsgLeadBlank, kMsgMask}},
      {"two digits, rule 2 takes the blank", " 5", 2, 0, false, "##", true, {}},
      {"a letter under #", "5A", 2, 0, false, "##", false, {kMsgMask}},
      {"'@' refuses 0xC5", "\xC5", 2, 0, false, "@", false, {kMsgMask}},
      {"'&' takes 0xC5", "\xC5", 2, 0, false, "&", true, {}},
      {"'@' refuses 0xC0", "\xC0", 2, 0, false, "@", false, {kMsgMask}},
      {"'@' takes 0xCD", "\xCD", 2, 0, false, "@", true, {}},
      {"'&' refuses 0xDE", "\xDE", 2, 0, false, "&", false, {kMsgMask}},
      {"'&' takes a digit, '@' does not", "11", 2, 0, false, "&@", false, {kMsgMask}},
      {"'!' takes anything", "_\xB6", 2, 0, true, "!!", true, {}},
      {"'*' keeps its position", "Y12", 2, 0, false, "*##", false, {kMsgMask}, "X99", "X12"},
      {"'*' unchanged", "X12", 2, 0, false, "*##", true, {}, "X99", "X12"},
  };
  for (const alp_case &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(up());
    u8 *it = s->item(kItmName1);
    ASSERT_NE(it, nullptr);
    im_testing::set_value(it, c.value);
    if (c.saved != nullptr) {
      // A saved value of its own, apart from the field.
      auto *saved = static_cast<u8 *>(MM_ALLOC(mm_generic_pool(), 10));
      ut_cpy_fill(saved, c.saved, 10);
      reinterpret_cast<itm *>(it)->cnv.alt_addr = saved;
      reinterpret_cast<itm *>(it)->cnv.alt_ind = 0;
    }
    ut_cpy_fill(it + citm_rec::kMsk, c.mask, 60);
    it[im_itm::kBlankRule] = c.blank_rule;
    it[im_itm::kChrRule] = c.chr_rule;
    it[im_itm::kAlpFlags] = c.class5 ? im_itm::kClass5Ok : 0;
    EXPECT_EQ(edit_alp(s->p.pcb, it), c.ok);
    EXPECT_EQ(texts(msgs()), texts_of(c.msgs));
    if (c.after != nullptr) {
      EXPECT_EQ(im_testing::value(it).substr(0, 3), c.after);
    }
  }
}

// A rule or mask character outside the known ones is a system error; the
// check goes on.
TEST_F(Edit, UnknownRulesAreSystemErrors) {
  struct row {
    const char *what;
    const char *value;
    u8 blank_rule, chr_rule;
    const char *mask;
    bool ok;
    std::vector<u32> msgs;
  } rows[] = {
      {"blank rule 3", "A B", 3, 0, "", true, {}},
      {"character rule 7, then the mask", "AB", 2, 7, "#", false, {kMsgMask}},
      {"mask character X", "AB", 2, 0, "X", false, {kMsgMask}},
  };
  for (const row &c : rows) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(up());
    im_testing::sys_errs errs;
    u8 *it = s->item(kItmName1);
    im_testing::set_value(it, c.value);
    ut_cpy_fill(it + citm_rec::kMsk, c.mask, 60);
    it[im_itm::kBlankRule] = c.blank_rule;
    it[im_itm::kChrRule] = c.chr_rule;
    EXPECT_EQ(edit_alp(s->p.pcb, it), c.ok);
    EXPECT_EQ(texts(msgs()), texts_of(c.msgs));
    ASSERT_EQ(errs.seen.size(), 1u);
    EXPECT_NE(errs.seen[0].find("fp, edit_alp entered default in switch"), std::string::npos);
  }
}

// The field check's code (event point 45 of image 1, run as the item's
// check code): IF A10 = "NOPE", false while A10 holds anything else, then
// a MESSAGE that says it ran.
constexpr u16 kVIf = 38;
constexpr u8 kRelEqual = 1;
std::vector<sc_testing::stmt> check_code() {
  sc_testing::stmt cond(kVIf);
  cond.ref(0, "TST", "A10", 1, 0).lit(30, "NOPE").raw(60, {kRelEqual});
  return {img_at(1, 45, cond), img_at(1, 45, msg_stmt(kVMessage, "RAN"))};
}

// The field check under the process's scope: its answer.
bool checked(PCB *pcb) {
  bool ok = false;
  EXPECT_EQ(im_testing::scoped([&] { ok = strong_edit(pcb); }), kEndNormal);
  return ok;
}

class Fields : public Edit {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(Edit::SetUp());
    ASSERT_NO_FATAL_FAILURE(fresh());
  }
  void fresh() {
    ASSERT_NO_FATAL_FAILURE(up(check_code()));
    // Every input item filled and free of blank rules.
    for (u16 n : {kItmName1, kItmDate, kItmLevel2, kItmLevel0}) s->item(n)[im_itm::kBlankRule] = 2;
    im_testing::set_value(s->item(kItmName1), "NAME");
    im_testing::set_value(s->item(kItmLevel2), "LEVEL");
    im_testing::set_value(s->item(kItmLevel0), "ZERO");
    // The date item's own check reads the date: it stays out of these
    // cases, protected.
    s->state(kItmDate)->input = 0;
  }
  void with_check(u16 n) { std::memcpy(s->item(n) + citm_rec::kCnstEp, s->img + cimg_rec::kEp + 4 * (45 - 41), 4); }
  u8 *level() { return &s->pdf6()[pdf::kPdfEntryLevel]; }
};

TEST_F(Fields, EmptyRequiredAndOptional) {
  struct row {
    const char *what;
    const char *value;
    u8 optional;
    bool ok;
    std::vector<std::string> msgs;
  } rows[] = {
      {"required and empty: its check does not run", "", 0, false, texts_of({kMsgRequired})},
      {"optional and empty: accepted unchecked", "", 1, true, {}},
      {"filled: its check runs, false", "NAME", 0, false, {text_of(kMsgCheckFalse), "RAN"}},
  };
  for (const row &c : rows) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(fresh());
    with_check(kItmName1);
    s->item(kItmName1)[im_itm::kOptional] = c.optional;
    im_testing::set_value(s->item(kItmName1), c.value);
    EXPECT_EQ(checked(s->p.pcb), c.ok);
    EXPECT_EQ(texts(msgs()), c.msgs);
  }
}

// A numeric field holding zero: its check runs unless zero counts as empty.
TEST_F(Fields, NumericZero) {
  for (u8 zero_empty : {0, 1}) {
    SCOPED_TRACE(zero_empty);
    ASSERT_NO_FATAL_FAILURE(fresh());
    u8 *it = s->item(kItmLevel0);
    with_check(kItmLevel0);
    it[citm_rec::kElemType] = ET_BIN;
    it[im_itm::kZeroEmpty] = zero_empty;
    const u16 len = reinterpret_cast<itm *>(it)->cnv.int_len;
    std::memset(im_field_value(it), 0, len);
    // Its empty value: zero.
    auto *zero = static_cast<u8 *>(MM_ALLOC(mm_generic_pool(), len));
    std::memset(zero, 0, len);
    reinterpret_cast<itm *>(it)->cnv.cnst_addr = zero;
    // No window: the item's text is not converted.
    reg *w = s->w;
    s->w = nullptr;
    EXPECT_FALSE(checked(s->p.pcb));
    s->w = w;
    const std::vector<std::string> want =
        zero_empty != 0 ? texts_of({kMsgRequired}) : std::vector<std::string>{text_of(kMsgCheckFalse), "RAN"};
    EXPECT_EQ(texts(msgs()), want);
  }
}

// Only items up to ENTRY LEVEL are checked; three in error: three
// messages, each highlighted, the cursor on the first in image order; once
// filled, the highlight goes.
TEST_F(Fields, ErrorsHighlightedCursorOnTheFirst) {
  for (u16 n : {kItmName1, kItmLevel2, kItmLevel0}) im_testing::set_value(s->item(n), "");
  *level() = 1;
  EXPECT_FALSE(checked(s->p.pcb));
  EXPECT_EQ(texts(msgs()), texts_of({kMsgRequired, kMsgRequired}));
  im_testing::clear(msgs());
  *level() = 2;
  EXPECT_FALSE(checked(s->p.pcb));
  EXPECT_EQ(texts(msgs()), texts_of({kMsgRequired, kMsgRequired, kMsgRequired}));
  EXPECT_EQ(s->sb()->curs_mode, kCursItem);
  EXPECT_EQ(s->sb()->curs.ipos.row, 1);
  EXPECT_EQ(s->sb()->curs.ipos.col, 7);
  s->term.script = {{2, 7, "", kKeyEnter}};
  s->show();
  for (u16 n : {kItmName1, kItmLevel2, kItmLevel0}) EXPECT_EQ(s->attr_of(n) & kAttrError, kAttrError) << n;
  EXPECT_EQ(s->attr_of(kItmDate) & kAttrError, 0u);
  for (u16 n : {kItmName1, kItmLevel2, kItmLevel0}) im_testing::set_value(s->item(n), "FILLED");
  im_testing::clear(msgs());
  s->sb()->curs_mode = kCursNone;
  EXPECT_TRUE(checked(s->p.pcb));
  EXPECT_EQ(s->sb()->curs_mode, kCursNone);
  s->term.script = {{2, 7, "", kKeyEnter}};
  s->show();
  for (u16 n : {kItmName1, kItmLevel2, kItmLevel0}) EXPECT_EQ(s->attr_of(n) & kAttrError, 0u) << n;
}

}  // namespace im_edit_test
}  // namespace
