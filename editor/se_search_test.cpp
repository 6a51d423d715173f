// Search and replace key by key on the headless terminal: the pattern
// rules, the replacement inside one element, the walk over the occurrences
// with its dialogs and option lines, and replace with its verification and
// the correction of a line the parser refuses.
#include "editor/se_search.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "compile/sc.h"
#include "core/invoc.h"
#include "core/ut.h"
#include "editor/se.h"
#include "editor/se_int.h"
#include "editor/testing/se_kit.h"
#include "wm/tm.h"
#include "wm/wm_keys.h"

// A namespace of its own: the editor's tests are compiled together.
namespace search_tests {
namespace {

using se_kit::key;
using se_kit::row;

// Screen rows of a 24-row terminal.
constexpr i32 kOpt1 = 20, kOpt2 = 21, kDialog = 23;
constexpr u16 kSearch = 4, kReplace = 5, kSkip = 8, kAll = 9;
constexpr u32 kMatch = 0x40;

// What one show that waited for a key found, before the answer.
struct seen {
  std::vector<std::string> screen;
  std::vector<std::vector<u32>> attrs;
  ut_point cursor;
  bool beep;
  std::string at(i32 r) const { return row(screen, r); }
  u32 attr(i32 r, i32 c) const { return attrs[static_cast<size_t>(r - 1)][static_cast<size_t>(c - 1)]; }
};

class SeSearch : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(se_kit::start()); }
  void TearDown() override {
    se_kit::screen().waits.clear();
    velt::se_loop_seam = nullptr;
  }

  // One run of the group of event point ep with the keys; every show that
  // waited is kept in shows.
  bool edit(u8 ep, std::vector<se_kit::answer> keys, u8 default_mode = 1) {
    shows.clear();
    wm_testing::headless &h = se_kit::screen();
    h.waits.clear();
    for (size_t i = 0; i <= keys.size(); ++i)
      h.waits.emplace_back([this, &h] {
        shows.push_back(seen{h.screen, h.attrs, h.cursors.back(), (h.modes.back() & kShowBeep) != 0});
      });
    se_kit::call c(ep);
    *c.from.default_mode = default_mode;
    const bool ok = c.edit(std::move(keys));
    h.waits.clear();
    changed = c.req->changed;
    return ok;
  }
  std::vector<seen> shows;
  u8 changed = 0;
};

// Text typed at a cell, then a key.
se_kit::answer typed(const char *text, u16 k, i32 r = kDialog, i32 col = 31) { return se_kit::answer{r, col, text, k}; }
// A key with the cursor where the show put it.
se_kit::answer press(u16 k) { return key(k, 0, 0); }

sc_testing::stmt line(u16 verb, u8 ep, const char *tf = "     ") {
  return sc_testing::stmt(verb, tf).owner(2, "TPROC").ep(ep);
}
sc_testing::stmt comment(u8 ep, const char *text) { return line(sc_testing::kVComment, ep).text(0, text, 64); }
// SET ABC <to> = ABC <from>.
sc_testing::stmt set(u8 ep, const char *to, const char *from) {
  sc_testing::stmt s = line(69, ep);
  s.ref(0, "ABC", to, 0, 2).ref(30, "ABC", from, 0, 2);
  return s;
}

// The comment lines "LINE 1" to "LINE n", the given ones replaced.
std::vector<sc_testing::stmt> lines(u8 ep, u32 n, const std::vector<std::pair<u32, sc_testing::stmt>> &put = {}) {
  std::vector<sc_testing::stmt> g = se_kit::group(n, ep);
  for (const auto &[at, s] : put) g[at - 1] = s;
  return g;
}

// The stored statements of event point ep in order: their operands
// (trailing blanks removed) and their change stamps.
struct stored_line {
  std::string text;
  std::string stamp;
};
std::vector<stored_line> stored(u8 ep) {
  const std::string all = se_kit::stored();
  std::vector<stored_line> out;
  for (size_t at = 0; at + dstmt::kLen <= all.size(); at += dstmt::kLen + 1) {
    const auto *r = reinterpret_cast<const u8 *>(all.data() + at);
    if (r[dstmt::kEp] != ep || velt::get_u16le(r + dstmt::kVerb) == kVerbHeader) continue;
    std::string ops(reinterpret_cast<const char *>(r + dstmt::kOps), 64);
    out.push_back({ops.substr(0, ops.find_last_not_of(' ') + 1),
                   std::string(reinterpret_cast<const char *>(r + dstmt::kChgStamp), 8)});
  }
  return out;
}

std::string trimmed(const char *t) {
  const std::string s(t);
  return s.substr(0, s.find_last_not_of(' ') + 1);
}

// ---- The pattern and the replacement in one line ----

TEST(SeSearchText, ThePatternAndWhereItLies) {
  struct {
    const char *search;  // as typed into the 30 characters
    const char *text;
    u16 len;  // of the pattern
    u16 at;   // 1-based, kNotSubStr none
  } const cases[] = {
      {"XY _", "AXY XY", 3, 2},              // the underline makes the blank count
      {"XY", "AXY XY", 2, 2},                //
      {"", "AB CD", 1, 3},                   // all blank: one blank
      {"_", "A_B", 1, 2},                    // an underline alone is itself
      {"A__", "A_A__", 2, 1},                // only the last underline goes
      {"LINE 12", "LINE 1", 7, kNotSubStr},  // longer than the text
      {"E 1", "LINE 1", 3, 4},               // ending at the text's end
      {"Q", "LINE 1", 1, kNotSubStr},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.search);
    char text30[30];
    ut_cpy_fill(text30, k.search, sizeof text30);
    const u16 n = velt::se_pattern_len(text30, sizeof text30);
    EXPECT_EQ(n, k.len);
    EXPECT_EQ(is_sub_str(k.text, static_cast<u16>(std::strlen(k.text)), text30, n), k.at);
  }
}

// An element group of a 6-column text at operand column 0 and a 4-column
// one at column 8, and a hidden part over both that is never shown.
TEST(SeSearchText, AReplacementStaysInsideItsElement) {
  const xme_row rows[] = {
      {0, 0, 6, 6, kEtText, 0}, {6, 8, 4, 4, kEtText, 0}, {10, 0, 20, 20, kEtHidden, 0}, {0, 0, 0, 0, 0, 0}};
  // Condition, verb, then the operands from column 16.
  const std::string in = std::string("T     SET      ") + "AB12    WXYZ";
  struct {
    u16 match, old_len;
    const char *text;
    const char *line;  // from column 16; null: refused
  } const cases[] = {
      {16, 2, "ABCD", "ABCD12  WXYZ"},      // the rest moves right
      {16, 2, "ABCDEFGH", "ABCDEF  WXYZ"},  // cut at the element's end
      {16, 2, "X", "X12     WXYZ"},         // the rest moves left, blank-filled
      {18, 2, "9999", "AB9999  WXYZ"},      // the old text ends the rest
      {24, 2, "Q", "AB12    QYZ"},          // the second element alone
      {2, 1, "Q", nullptr},                 // the condition columns
      {22, 1, "Q", nullptr},                // between the elements
      {20, 3, "Q", nullptr},                // across the first one's end
      {27, 2, "Q", nullptr},                // across the second one's end
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.match);
    std::string out = in + std::string(80 - in.size(), ' ');
    const std::string line = out;
    const bool ok = velt::se_replace_in(rows, out.data(), line.data(), 80, k.match, k.old_len, k.text,
                                        static_cast<u16>(std::strlen(k.text)));
    EXPECT_EQ(ok, k.line != nullptr);
    if (k.line != nullptr) {
      EXPECT_EQ(trimmed(out.c_str() + 15), k.line);
      EXPECT_EQ(out.substr(0, 15), in.substr(0, 15));
    }
  }
}

// ---- Search ----

// ENTER after ENTER: the next occurrence on the line one column after the
// match, then a line below the window brought to the middle, then one near
// the end as low as the end allows; the highlight goes with the match.
TEST_F(SeSearch, EnterWalksTheOccurrencesForward) {
  ASSERT_NO_FATAL_FAILURE(
      se_kit::write(lines(140, 40, {{4, comment(140, "XAXAX")}, {22, comment(140, "XA")}, {38, comment(140, "XA")}})));
  ASSERT_TRUE(edit(140, {key(kSearch), typed("XA", kKeyEnter), press(kKeyEnter), press(kKeyEnter), press(kKeyEnter),
                         press(kKeyCancel), key(kKeyCancel)}));
  ASSERT_EQ(shows.size(), 7u);
  struct {
    i32 row, col;
    const char *top;  // row 2
    i32 end_row;      // of "[END]", 0 none
  } const steps[] = {
      {5, 16, "LINE 1", 0},    // XAXAX
      {5, 18, "LINE 1", 0},    // one column after the match
      {10, 16, "LINE 14", 0},  // line 22 in the middle
      {16, 16, "LINE 24", 19},
  };
  for (size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE(i);
    const seen &s = shows[i + 2];
    EXPECT_EQ(s.cursor.row, steps[i].row);
    EXPECT_EQ(s.cursor.col, steps[i].col);
    EXPECT_EQ(s.at(2), std::string("      *        ") + steps[i].top);
    for (i32 r = 2; r <= 19; ++r) {
      EXPECT_EQ((s.attr(r, 16) & kMatch) != 0, r == steps[i].row) << "row " << r;
      EXPECT_EQ(s.at(r) == "[END]", r == steps[i].end_row) << "row " << r;
    }
    EXPECT_EQ(s.at(kOpt1), trimmed(" RETURN To Begin / Continue Search      Cancel (Cancel Search)    6)Upper/Lower "));
    EXPECT_EQ(s.at(kDialog), "                   Search For XA");
  }
  // CANCEL: the cursor on the row of the last match, the menu back, no
  // highlight, and the characteristics of
  const seen &back = shows[6];
  EXPECT_EQ(back.cursor.row, 16);
  EXPECT_EQ(back.at(kOpt2), trimmed(sei::kMenu2));
  EXPECT_EQ(back.at(kDialog), "");
  EXPECT_EQ(back.attr(16, 16) & kMatch, 0u);
  // every line (all comments) back as the first display drew them.
  for (i32 r = 2; r <= 18; ++r)
    for (i32 col : {1, 7, 16}) EXPECT_EQ(back.attr(r, col), shows[0].attr(2, col)) << r << "," << col;
  EXPECT_EQ(changed, 0);
  EXPECT_TRUE(se_kit::sys_errors.empty()) << se_kit::sys_errors[0];
}

// Search looks at the whole line; replace at the condition and the
// operands only.
TEST_F(SeSearch, ReplaceFindsNoVerbNorTemplateWord) {
  ASSERT_NO_FATAL_FAILURE(
      se_kit::write(lines(141, 4, {{2, set(141, "C1 KEY", "C1 DATA")}, {3, comment(141, "SET = ME")}})));
  struct {
    u16 option;
    const char *text;
    i32 row, col;  // of the first match; row 0: not found
  } const cases[] = {
      {kSearch, "SET", 3, 7}, {kReplace, "SET", 4, 16}, {kSearch, "=", 3, 47},
      {kReplace, "=", 4, 20}, {kSearch, "*", 2, 7},     {kReplace, "*", 0, 0},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(std::string(k.option == kSearch ? "search " : "replace ") + k.text);
    const i32 col = k.option == kSearch ? 31 : 8;
    ASSERT_TRUE(edit(141, {key(k.option), typed(k.text, kKeyEnter, kDialog, col), press(kKeyCancel), key(kKeyCancel)}));
    const seen &s = shows[2];
    if (k.row == 0) {
      EXPECT_EQ(s.at(kDialog), trimmed("                  Search String Not Found - Cancel to Continue"));
      continue;
    }
    EXPECT_EQ(s.cursor.row, k.row);
    EXPECT_EQ(s.cursor.col, k.col);
  }
  EXPECT_EQ(stored(141)[2].text, "SET = ME");
}

// Nothing found: the text in the dialog, the bell, and CANCEL leaves with
// the cursor where the search began.
TEST_F(SeSearch, NotFoundLeavesTheCursorWhereItBegan) {
  ASSERT_NO_FATAL_FAILURE(se_kit::write(lines(142, 9)));
  ASSERT_TRUE(edit(
      142, {key(kSearch, 7, 30), typed("NOSUCH", kKeyEnter), press(kKeyEnter), press(kKeyCancel), key(kKeyCancel)}));
  ASSERT_EQ(shows.size(), 5u);
  for (const seen *s : {&shows[2], &shows[3]}) {
    EXPECT_EQ(s->at(kDialog), trimmed("                  Search String Not Found - Cancel to Continue"));
    EXPECT_TRUE(s->beep);
    EXPECT_EQ(s->cursor.row, kDialog);
    EXPECT_EQ(s->cursor.col, 19);
  }
  EXPECT_EQ(shows[4].cursor.row, 7);
  EXPECT_EQ(shows[4].cursor.col, 1);
}

// After the last occurrence: the text, the highlight gone, the cursor back
// on the line; ENTER then searches again from there.
TEST_F(SeSearch, TheLastOccurrenceStartsANewSearch) {
  ASSERT_NO_FATAL_FAILURE(se_kit::write(lines(143, 12)));
  ASSERT_TRUE(edit(143, {key(kSearch), typed("LINE 1 _", kKeyEnter), press(kKeyEnter), press(kKeyEnter),
                         press(kKeyEnter), press(kKeyCancel), key(kKeyCancel)}));
  ASSERT_EQ(shows.size(), 7u);
  // "LINE 1 " is LINE 1's and none of LINE 10's to 12's.
  EXPECT_EQ(shows[2].cursor.row, 2);
  EXPECT_EQ(shows[2].cursor.col, 16);
  EXPECT_NE(shows[2].attr(2, 16) & kMatch, 0u);
  const seen &last = shows[3];
  EXPECT_EQ(last.at(kDialog), trimmed("                   Last Occurrence of String Already on Screen"));
  EXPECT_EQ(last.at(kOpt1), "");
  EXPECT_EQ(last.at(kOpt2), trimmed(" RETURN To Begin New Search            Cancel (Cancel Search)"));
  EXPECT_TRUE(last.beep);
  EXPECT_EQ(last.attr(2, 16) & kMatch, 0u);
  EXPECT_EQ(last.cursor.row, 2);
  EXPECT_EQ(last.cursor.col, 1);
  // ENTER: the dialog again (a refresh without input comes first), then
  // the same occurrence found anew.
  EXPECT_EQ(shows[4].at(kDialog), "                   Search For LINE 1 _");
  EXPECT_EQ(shows[4].at(kOpt1),
            trimmed(" RETURN To Begin / Continue Search      Cancel (Cancel Search)    6)Upper/Lower"));
  EXPECT_EQ(shows[5].cursor.row, 2);
  EXPECT_EQ(shows[5].cursor.col, 16);
  EXPECT_NE(shows[5].attr(2, 16) & kMatch, 0u);
}

// The texts of both dialogs stay for the run: OPTION 5 starts with the
// search text, OPTION 4 after it with the same, OPTION 5 again with both.
TEST_F(SeSearch, TheTextsStayBetweenSearches) {
  ASSERT_NO_FATAL_FAILURE(se_kit::write(lines(144, 3)));
  ASSERT_TRUE(
      edit(144, {key(kSearch), typed("LINE 3", kKeyCancel), press(kReplace), typed("ROW", kKeyCancel, kDialog, 48),
                 press(kSearch), press(kKeyCancel), press(kReplace), press(kKeyCancel), key(kKeyCancel)}));
  ASSERT_EQ(shows.size(), 9u);
  EXPECT_EQ(shows[3].at(kDialog), " OLD = LINE 3                            NEW =");
  EXPECT_EQ(shows[3].cursor.col, 8);
  EXPECT_EQ(shows[5].at(kDialog), "                   Search For LINE 3");
  EXPECT_EQ(shows[7].at(kDialog), " OLD = LINE 3                            NEW = ROW");
  EXPECT_EQ(shows[7].at(kOpt1),
            trimmed(" RETURN To Begin / Continue Replace     Cancel (Cancel Search)    6)Upper/Lower "));
  EXPECT_EQ(changed, 1);  // OPTION 5 counts as a change; nothing was stored
}

// OPTION 6 switches upper-case entry of the dialog's fields, and keeps it
// for the next search of the run; HELP runs the editor's help and the
// dialog stays.
TEST_F(SeSearch, TheDialogSwitchesUpperCaseAndHelps) {
  ASSERT_NO_FATAL_FAILURE(se_kit::write(lines(149, 3)));
  static int helps;
  helps = 0;
  velt::se_child_seam = [](invoc *) { ++helps; };
  ASSERT_TRUE(edit(149, {key(kSearch), press(6), press(kKeyHelpItem), press(kKeyCancel), press(kReplace), press(6),
                         press(kKeyCancel), press(kSearch), press(kKeyCancel), key(kKeyCancel)}));
  velt::se_child_seam = nullptr;
  ASSERT_EQ(shows.size(), 10u);
  EXPECT_EQ(helps, 1);
  const u32 up = 0x400;
  struct {
    size_t show;
    i32 col;
    bool upper;
  } const cases[] = {
      {1, 31, true},  {2, 31, false}, {3, 31, false},                  // search
      {5, 8, true},   {5, 48, true},  {6, 8, false},  {6, 48, false},  // replace: both fields
      {8, 31, false},                                                  // search again
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.show);
    EXPECT_EQ((shows[k.show].attr(kDialog, k.col) & up) != 0, k.upper);
  }
  EXPECT_EQ(shows[3].at(kDialog), "                   Search For");
}

// In inquire mode OPTION 4 still searches; OPTION 5 only beeps.
TEST_F(SeSearch, InquireModeSearchesButDoesNotReplace) {
  ASSERT_NO_FATAL_FAILURE(se_kit::write(lines(150, 3)));
  ASSERT_TRUE(
      edit(150, {key(kReplace), key(kSearch), typed("LINE 3", kKeyEnter), press(kKeyCancel), key(kKeyCancel)}, 3));
  ASSERT_EQ(shows.size(), 5u);
  EXPECT_TRUE(shows[1].beep);
  EXPECT_EQ(shows[1].at(kDialog), "");
  EXPECT_EQ(shows[2].at(kDialog), "                   Search For");
  EXPECT_EQ(shows[3].cursor.row, 4);
  EXPECT_EQ(changed, 0);
}

// Started in a range mode, search gives the range's prompt back.
TEST_F(SeSearch, LeavingGivesBackThePromptItFound) {
  ASSERT_NO_FATAL_FAILURE(se_kit::write(lines(145, 3)));
  velt::se_loop_seam = [](se_ctx *c) {
    if (c->mode == kSeBrowse && c->range_beg == 0) {
      c->mode = kSeDelRange;
      c->range_beg = c->range_end = 1;
      opt_inverse(c);
      sei::opt_texts(c, "", " Delete Through What?");
      sei::opt_update(c);
    }
    return false;
  };
  ASSERT_TRUE(edit(145, {key(kSearch), typed("LINE 2", kKeyEnter), press(kKeyEnd), key(kKeyCancel), key(kKeyCancel)}));
  ASSERT_EQ(shows.size(), 5u);
  EXPECT_EQ(shows[2].cursor.row, 3);
  EXPECT_EQ(shows[3].at(kOpt2), " Delete Through What?");
  EXPECT_EQ(shows[3].attr(kOpt2, 1), shows[0].attr(kOpt2, 1));
  EXPECT_EQ(shows[3].cursor.row, 3);
  EXPECT_EQ(shows[4].at(kOpt2), trimmed(sei::kMenu2));
}

// ---- Replace ----

// ENTER replaces the occurrence shown, OPTION 8 leaves it, OPTION 9 takes
// every following one without asking; END stores what was replaced and
// stamps it, CANCEL of the editor leaves the file as it was.
TEST_F(SeSearch, ReplaceAsksSkipsAndTakesAll) {
  const std::vector<sc_testing::stmt> g = {comment(146, "AB1"), comment(146, "AB2 AB"), comment(146, "AB3"),
                                           comment(146, "AB4 AB")};
  const std::vector<se_kit::answer> keys = {
      key(kReplace), typed("AB", 7, kDialog, 8), typed("CD", kKeyEnter, kDialog, 48), press(kKeyEnter), press(kSkip),
      press(kAll),   press(kKeyCancel)};
  for (const bool end : {false, true}) {
    SCOPED_TRACE(end ? "END" : "CANCEL");
    ASSERT_NO_FATAL_FAILURE(se_kit::write(g));
    const std::string before = se_kit::stored();
    const std::vector<stored_line> was = stored(146);
    std::vector<se_kit::answer> k = keys;
    k.push_back(key(end ? kKeyEnd : kKeyCancel));
    ASSERT_TRUE(edit(146, k));
    ASSERT_EQ(shows.size(), 8u);
    // The first occurrence to verify.
    EXPECT_EQ(shows[3].cursor.row, 2);
    EXPECT_EQ(shows[3].at(kOpt1), trimmed(" RETURN To Perform Replacement               8)Skip Replacement"));
    EXPECT_EQ(shows[3].at(kOpt2),
              trimmed(" CANCEL (Cancel Replace)                     9)Replace All Without Verification"));
    // After ENTER the next one (line 2), its first occurrence; OPTION 8
    // goes on to its second.
    EXPECT_EQ(shows[4].at(2), "      *        CD1");
    EXPECT_EQ(shows[4].cursor.row, 3);
    EXPECT_EQ(shows[4].cursor.col, 16);
    EXPECT_EQ(shows[5].cursor.row, 3);
    EXPECT_EQ(shows[5].cursor.col, 20);
    // OPTION 9: the rest replaced; the last occurrence waits.
    EXPECT_EQ(shows[6].at(kDialog), trimmed("                   Last Occurrence of String Already on Screen"));
    EXPECT_EQ(shows[6].at(kOpt2), trimmed("                             Cancel To End Replace"));
    for (i32 r = 2; r <= 5; ++r) EXPECT_EQ(shows[6].attr(r, 16) & kMatch, 0u);
    const std::vector<std::string> shown = {"CD1", "AB2 CD", "CD3", "CD4 CD"};
    for (size_t i = 0; i < shown.size(); ++i)
      EXPECT_EQ(shows[7].at(static_cast<i32>(i + 2)), "      *        " + shown[i]);
    if (!end) {
      EXPECT_EQ(se_kit::stored(), before);
      continue;
    }
    const std::vector<stored_line> s = stored(146);
    ASSERT_EQ(s.size(), 4u);
    for (size_t i = 0; i < shown.size(); ++i) {
      EXPECT_EQ(s[i].text, shown[i]);
      EXPECT_NE(s[i].stamp, was[i].stamp);
    }
  }
  EXPECT_TRUE(se_kit::sys_errors.empty()) << se_kit::sys_errors[0];
}

// A replacement the parser refuses opens the line with the error column
// highlighted: CANCEL gives the statement back as it was, unstamped; a fix
// and ENTER store it, stamped.
TEST_F(SeSearch, ARefusedReplacementIsCorrectedOrGivenUp) {
  struct {
    const char *name;
    std::vector<se_kit::answer> fix;
    const char *result;
    bool stamped;
  } const cases[] = {
      {"given up", {press(kKeyCancel)}, "SET      ABC C1 KEY                     =  ABC C1 DATA", false},
      {"skipped", {press(kSkip), press(kKeyCancel)}, "SET      ABC C1 KEY                     =  ABC C1 DATA", false},
      {"corrected",
       {typed("C1 DATA", kKeyEnter, 2, 20), press(kKeyCancel)},
       "SET      ABC C1 DATA                    =  ABC C1 DATA",
       true},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.name);
    ASSERT_NO_FATAL_FAILURE(se_kit::write({set(147, "C1 KEY", "C1 DATA"), comment(147, "LINE 2")}));
    const std::vector<stored_line> was = stored(147);
    std::vector<se_kit::answer> keys = {key(kReplace), typed("KEY", 7, kDialog, 8),
                                        typed("XYZ", kKeyEnter, kDialog, 48), press(kKeyEnter)};
    keys.insert(keys.end(), k.fix.begin(), k.fix.end());
    keys.push_back(key(kKeyEnd));
    ASSERT_TRUE(edit(147, keys));
    ASSERT_GE(shows.size(), 6u);
    // The refused line: the replaced text, the error column highlighted
    // and the cursor on it, the bell, the correction's option line.
    const seen &r = shows[4];
    EXPECT_EQ(r.at(2), "      SET      ABC C1 XYZ                     =  ABC C1 DATA");
    EXPECT_EQ(r.cursor.row, 2);
    EXPECT_EQ(r.cursor.col, 20);
    EXPECT_EQ(r.attr(2, 20) & 0x324F, 0x324Fu);
    EXPECT_TRUE(r.beep);
    EXPECT_EQ(r.at(kOpt1), trimmed(" Make Changes to Statement Then Press RETURN                 6)Upper/Lower"));
    EXPECT_EQ(r.at(kOpt2), trimmed(" Cancel (Cancel Replace)                                     8)Skip Replacement"));
    const std::vector<stored_line> s = stored(147);
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(row(shows.back().screen, 2), std::string("      ") + k.result);
    EXPECT_EQ(s[0].stamp != was[0].stamp, k.stamped);
    EXPECT_EQ(s[1].stamp, was[1].stamp);
  }
}

// A replacement naming a file the application does not have is warned
// once, the line opened at the file; ENTER on it unchanged takes it.
TEST_F(SeSearch, AnUnknownFileIsWarnedOnceAndThenTaken) {
  const u16 kClose = 15;
  ASSERT_NO_FATAL_FAILURE(se_kit::write({line(kClose, 151).text(0, "ABC", 3).text(3, "CUST1", 8).raw(11, {'1'})}));
  ASSERT_TRUE(edit(151, {key(kReplace), typed("CUST1", 7, kDialog, 8), typed("NOFILE", kKeyEnter, kDialog, 48),
                         press(kKeyEnter), press(kKeyEnter), press(kKeyCancel), key(kKeyEnd)}));
  ASSERT_EQ(shows.size(), 7u);
  const seen &warned = shows[4];
  EXPECT_NE(warned.at(kDialog).find("WARNING - File not found"), std::string::npos) << warned.at(kDialog);
  EXPECT_EQ(warned.cursor.row, 2);
  EXPECT_EQ(warned.cursor.col, 20);
  EXPECT_EQ(warned.at(kOpt1), trimmed(" Make Changes to Statement Then Press RETURN                 6)Upper/Lower"));
  EXPECT_EQ(shows[5].at(kDialog), trimmed("                   Last Occurrence of String Already on Screen"));
  const std::vector<stored_line> s = stored(151);
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].text.substr(0, 11), "ABCNOFILE  ");
}

// Replacing all where the first occurrence of each line lies in its
// condition columns, which no replacement may touch: the walk passes over
// them and ends, every occurrence in an operand replaced.
TEST_F(SeSearch, ReplaceAllPassesOverWhatItCannotReplace) {
  const u16 kMessage = 45;
  ASSERT_NO_FATAL_FAILURE(se_kit::write({line(kMessage, 148, "T    ").text(0, "AT ONE", 64),
                                         line(kMessage, 148, "T    ").text(0, "AT TWO", 64), comment(148, "T")}));
  for (const bool all : {false, true}) {
    SCOPED_TRACE(all ? "all" : "one by one");
    std::vector<se_kit::answer> keys = {key(kReplace), typed("T", 7, kDialog, 8), typed("X", kKeyEnter, kDialog, 48)};
    if (all) {
      keys.push_back(press(kAll));
    } else {
      for (int i = 0; i < 4; ++i) keys.push_back(press(kKeyEnter));
    }
    keys.push_back(press(kKeyCancel));
    keys.push_back(key(kKeyCancel));
    ASSERT_TRUE(edit(148, keys));
    // The first occurrence asked for is the operand's, not the condition's.
    EXPECT_EQ(shows[3].cursor.row, 2);
    EXPECT_EQ(shows[3].cursor.col, 17);
    const seen &end = shows[shows.size() - 2];
    EXPECT_EQ(end.at(kDialog), trimmed("                   Last Occurrence of String Already on Screen"));
    EXPECT_EQ(end.at(2), "T     MESSAGE  AX ONE");
    EXPECT_EQ(end.at(3), "T     MESSAGE  AX XWO");
    EXPECT_EQ(end.at(4), "      *        X");
  }
}

}  // namespace
}  // namespace search_tests
