// Typing statements key by key on the headless terminal: the error
// highlight and the unknown-reference warning, change mode, add mode, the
// help line and SCAN.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "compile/sc.h"
#include "core/ut.h"
#include "editor/se.h"
#include "editor/se_int.h"
#include "editor/testing/se_kit.h"
#include "wm/tm.h"
#include "wm/wm_keys.h"

namespace {

using se_kit::key;
using se_kit::row;

class SeChange : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(se_kit::start()); }
  void TearDown() override {
    velt::se_loop_seam = nullptr;
    velt::se_child_seam = nullptr;
    seam = nullptr;
  }
  const std::vector<std::vector<std::string>> &shots() { return se_kit::screen().shots; }
  // Run at every show of the command loop, with the show's number.
  static inline std::function<void(se_ctx *, size_t)> seam;
  static void install() {
    static size_t n;
    n = 0;
    velt::se_loop_seam = [](se_ctx *c) {
      seam(c, n++);
      return false;
    };
  }
};

// The nth line shown (0 the first).
se_line *nth_line(se_ctx *c, u32 n) {
  se_line *l = c->top_line;
  for (u32 i = 0; i < n && l != nullptr; ++i) l = l->next.get();
  return l;
}

// The warning of one command, show by show: each warned statement passes
// while unchanged, every one of them, and a changed one is warned again.
TEST_F(SeChange, TheWarningPassesEveryStatementWarnedUnchanged) {
  ASSERT_NO_FATAL_FAILURE(se_kit::write(se_kit::group(3, 1)));
  struct look {
    u32 line;      // the nth line shown
    bool change;   // its operands changed first
    bool soft;     // the parser found an unknown file
    bool refused;  // the parser refused it
    bool force;    // OPTION 88 given
    bool passes;
  };
  static const std::vector<std::vector<look>> steps = {
      {{0, false, true, false, false, false}},
      {{0, false, true, false, false, true}, {1, false, true, false, false, false}},
      {{0, false, true, false, false, true},
       {1, false, true, false, false, true},
       {2, false, false, false, false, true}},
      {{0, true, true, false, false, false}},
      {{0, false, true, false, false, true}, {1, false, true, false, false, true}},
      {{2, false, false, true, false, false}, {2, false, false, true, true, true}},
  };
  // The cursor at each show: the warned line's row, or the start.
  static const i32 cursor_rows[] = {2, 3, 2, 2, 2, 2};
  static std::vector<std::string> failures;
  failures.clear();
  install();
  seam = [](se_ctx *c, size_t n) {
    if (n == 0) se_warn_begin();
    if (n >= std::size(steps)) return;
    c->cur_row = 2;
    c->cur_col = 1;
    for (const look &k : steps[n]) {
      u8 *stmt = nth_line(c, k.line)->rec.get();
      if (k.change) stmt[dstmt::kOps + 20] = static_cast<u8>(stmt[dstmt::kOps + 20] == 'X' ? 'Y' : 'X');
      c->soft_col_set = k.soft ? 1 : 0;
      c->soft_col_is_file = 1;
      force_accept = k.force ? 1 : 0;
      const bool passes = se_warn_unknown(c, stmt, !k.refused, static_cast<u16>(k.line + 2), 31);
      if (passes != k.passes)
        failures.push_back("show " + std::to_string(n) + " line " + std::to_string(k.line) + ": " +
                           (passes ? "passes" : "stops"));
    }
    force_accept = 0;
  };
  se_kit::call c(1);
  std::vector<se_kit::answer> keys(std::size(steps), key(kKeyEnter));
  keys.push_back(key(kKeyCancel));
  ASSERT_TRUE(c.edit(keys));
  EXPECT_TRUE(failures.empty()) << failures[0];
  ASSERT_EQ(shots().size(), keys.size());
  for (size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE("show " + std::to_string(i));
    const bool warned = i == 0 || i == 1 || i == 3;
    EXPECT_EQ(row(shots()[i], 23).find("WARNING - File not found") != std::string::npos, warned);
    EXPECT_EQ(se_kit::screen().cursors[i].row, cursor_rows[i]);
    EXPECT_EQ(se_kit::screen().cursors[i].col, warned ? 31 : 1);
  }
  se_warn_end();
}

// The error highlight shows at the error column only, and the next show
// cycle's clearing puts the cell back as it was.
TEST_F(SeChange, TheErrorHighlightLastsOneShow) {
  ASSERT_NO_FATAL_FAILURE(se_kit::write(se_kit::group(3, 2)));
  static std::vector<std::vector<u32>> seen;  // cells (3,15), (3,16), (3,17), (4,16)
  seen.clear();
  install();
  seam = [](se_ctx *c, size_t n) {
    if (n == 1) se_mark_error(c, 3, nth_line(c, 1)->rec.get(), 16);
    if (n == 2) se_clear_error(c);
  };
  for (int i = 0; i < 3; ++i)
    se_kit::screen().waits.push_back([] {
      const wm_testing::headless &s = se_kit::screen();
      seen.push_back({s.attr_at(3, 15), s.attr_at(3, 16), s.attr_at(3, 40), s.attr_at(4, 16)});
    });
  se_kit::call c(2);
  ASSERT_TRUE(c.edit({key(kKeyEnter), key(kKeyEnter), key(kKeyEnter), key(kKeyCancel)}));
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_NE(seen[1][1], seen[0][1]);
  EXPECT_EQ(seen[1][2], seen[1][1]) << "the element's characteristic is one run";
  EXPECT_EQ(seen[1][0], seen[0][0]);
  EXPECT_EQ(seen[1][3], seen[0][3]);
  EXPECT_EQ(seen[2], seen[0]);
  EXPECT_EQ(se_kit::screen().cursors[1].row, 3);
  EXPECT_EQ(se_kit::screen().cursors[1].col, 16);
  EXPECT_TRUE(se_kit::sys_errors.empty()) << se_kit::sys_errors[0];
}

}  // namespace

namespace {

// A statement of the kit's owner at the event point.
sc_testing::stmt of(u16 verb, u8 ep) { return sc_testing::stmt(verb).owner(2, "TPROC").ep(ep); }
// READ of a file of ABC, hold 0, fail 0.
sc_testing::stmt read_of(u8 ep, const char *file) {
  return of(59, ep).text(0, "ABC", 3).text(3, file, 8).raw(11, {0, 0});
}
sc_testing::stmt comment(u8 ep, const char *text) { return of(0, ep).text(0, text, 64); }

// The stored lines of the event point's group, in order.
std::vector<std::string> stored_records(u8 ep) {
  const std::string all = se_kit::stored();
  std::vector<std::string> out;
  for (size_t at = 0; at + dstmt::kLen <= all.size(); at += dstmt::kLen + 1) {
    const std::string r = all.substr(at, dstmt::kLen);
    if (static_cast<u8>(r[dstmt::kEp]) != ep) continue;
    if (velt::get_u16le(reinterpret_cast<const u8 *>(r.data()) + dstmt::kVerb) == sc_testing::kVHeader) continue;
    out.push_back(r);
  }
  return out;
}
// The line's text on the shot, from column 1.
std::string shown(const std::vector<std::string> &shot, i32 r) { return row(shot, r); }
se_kit::answer typed(i32 r, i32 c, const char *text, u16 k) { return se_kit::answer{r, c, text, k}; }
// The cursor of each show that waited for a key, as shots() has them.
std::vector<ut_point> input_cursors() {
  std::vector<ut_point> out;
  const wm_testing::headless &s = se_kit::screen();
  for (size_t i = 0; i < s.modes.size() && i < s.cursors.size(); ++i)
    if (s.modes[i] & kShowInput) out.push_back(s.cursors[i]);
  return out;
}

}  // namespace

// CANCEL in change mode puts back every displayed statement as it was,
// those the parser rewrote at OPTION 6 and after a scan included.
TEST_F(SeChange, CancelInChangeModeRestoresEveryStatement) {
  constexpr u8 kEp = 10;
  ASSERT_NO_FATAL_FAILURE(se_kit::write({comment(kEp, "LINE 1"), read_of(kEp, "CUST1"), comment(kEp, "LINE 3")}));
  const std::vector<std::string> before = stored_records(kEp);
  ASSERT_EQ(before.size(), 3u);
  velt::se_child_seam = [](invoc *) { ut_cpy_fill(se_scan.value, "CUST2", sizeof se_scan.value); };
  se_kit::call c(kEp);
  ASSERT_TRUE(c.edit({key(kKeyChangeMode), typed(2, 16, "EDITED", 6), key(kKeyScan, 3, 20),
                      typed(4, 16, "THIRD", kKeyCancel), key(kKeyEnd)}));
  EXPECT_EQ(shown(shots()[3], 3), "      READ     ABC CUST2     HOLD 0    FAIL 0    KEY IS");
  EXPECT_EQ(shown(shots()[3], 2).substr(0, 21), "      *        EDITED");
  EXPECT_EQ(stored_records(kEp), before);
  EXPECT_EQ(shown(shots()[4], 2), "      *        LINE 1");
  EXPECT_EQ(shown(shots()[4], 3), "      READ     ABC CUST1     HOLD 0    FAIL 0    KEY IS");
  EXPECT_TRUE(se_kit::sys_errors.empty()) << se_kit::sys_errors[0];
}

// ENTER stamps the changed lines only: a line left as it was keeps its
// record, one added in an earlier run gets this run's change stamp.
TEST_F(SeChange, EnterStampsOnlyTheChangedLines) {
  constexpr u8 kEp = 11;
  ASSERT_NO_FATAL_FAILURE(se_kit::write({comment(kEp, "LINE 1"), read_of(kEp, "CUST1"), comment(kEp, "LINE 3")}));
  const std::vector<std::string> before = stored_records(kEp);
  se_kit::call c(kEp);
  ASSERT_TRUE(c.edit({key(kKeyChangeMode), typed(4, 16, "CHANGED", kKeyEnter), key(kKeyEnd)}));
  const std::vector<std::string> after = stored_records(kEp);
  ASSERT_EQ(after.size(), 3u);
  EXPECT_EQ(after[0], before[0]);
  EXPECT_EQ(after[1], before[1]);
  EXPECT_NE(after[2].substr(dstmt::kChgStamp, 8), std::string(8, '\xFF'));
  EXPECT_EQ(after[2].substr(dstmt::kAddStamp, 8), before[2].substr(dstmt::kAddStamp, 8));
  EXPECT_EQ(after[2].substr(dstmt::kOps, 7), "CHANGED");
  EXPECT_EQ(c.req->changed, 1);
}

// A refused line: the highlight at its error column, the cursor there and
// the bell, gone after the next show; OPTION 88 accepts it and ends change
// mode.
TEST_F(SeChange, ARefusedLineIsHighlightedUntilOption88) {
  constexpr u8 kEp = 12;
  ASSERT_NO_FATAL_FAILURE(se_kit::write({comment(kEp, "LINE 1"), read_of(kEp, "CUST1")}));
  static std::vector<u32> hold;  // the hold column's cell at each show
  hold.clear();
  for (int i = 0; i < 4; ++i) se_kit::screen().waits.push_back([] { hold.push_back(se_kit::screen().attr_at(3, 35)); });
  se_kit::call c(kEp);
  // The hold digit 9 is refused.
  ASSERT_TRUE(
      c.edit({key(kKeyChangeMode), typed(3, 35, "9", kKeyEnter), key(kKeyScrollUp, 3, 35), key(88), key(kKeyEnd)}));
  ASSERT_EQ(hold.size(), 4u);
  const std::vector<u8> &modes = se_kit::screen().modes;
  const std::vector<ut_point> &at = se_kit::screen().cursors;
  // Shows: browse, change mode, refused, after the next key, browse.
  EXPECT_EQ(hold[2] & 0x324Fu, 0x324Fu);
  EXPECT_NE(hold[1], hold[2]);
  EXPECT_EQ(hold[3], hold[1]);
  EXPECT_EQ(at[2].row, 3);
  EXPECT_EQ(at[2].col, 35);
  size_t input = 0;
  bool bell = false;
  for (u8 m : modes)
    if (m & kShowInput) {
      if (input++ == 2) bell = (m & kShowBeep) != 0;
    }
  EXPECT_TRUE(bell);
  const std::vector<std::string> after = stored_records(kEp);
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(row(shots()[4], 23), "");
  EXPECT_EQ(after[1][dstmt::kOps + 11], ' ') << "the line stays as parsed";
}

// A line naming an unknown file is warned once and accepted on the next
// ENTER while unchanged; changed, it is warned again; two such lines are
// warned in one pass and both pass on the next ENTER.
TEST_F(SeChange, UnknownFilesAreWarnedOncePerStatement) {
  constexpr u8 kEp = 13;
  ASSERT_NO_FATAL_FAILURE(se_kit::write({read_of(kEp, "CUST1"), read_of(kEp, "CUST2")}));
  se_kit::call c(kEp);
  ASSERT_TRUE(c.edit({key(kKeyChangeMode), typed(2, 20, "NOFILE1", kKeyEnter), typed(2, 20, "NOFILE2", kKeyEnter),
                      typed(3, 20, "NOFILE3", kKeyEnter), key(kKeyEnter, 2, 1), key(kKeyEnd)}));
  struct {
    size_t shot;
    bool warned;
    i32 row;
  } const shows[] = {{2, true, 2}, {3, true, 2}, {4, true, 3}, {5, false, 2}};
  // The last ENTER passes both and ends change mode.
  ASSERT_EQ(shots().size(), 6u);
  for (const auto &s : shows) {
    SCOPED_TRACE(s.shot);
    EXPECT_EQ(row(shots()[s.shot], 23).find("WARNING - File not found") != std::string::npos, s.warned);
    if (s.warned) {
      EXPECT_EQ(se_kit::screen().cursors[s.shot].row, s.row);
      EXPECT_EQ(se_kit::screen().cursors[s.shot].col, 20);
    }
  }
  const std::vector<std::string> after = stored_records(kEp);
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[0].substr(dstmt::kOps + 3, 8), "NOFILE2 ");
  EXPECT_EQ(after[1].substr(dstmt::kOps + 3, 8), "NOFILE3 ");

  // Both lines changed to unknown files before one ENTER: both are warned
  // at once, the cursor on the first, and the second ENTER passes both.
  ASSERT_NO_FATAL_FAILURE(se_kit::write({read_of(kEp, "CUST1"), read_of(kEp, "CUST2")}));
  se_kit::call again(kEp);
  ASSERT_TRUE(again.edit({key(kKeyChangeMode), typed(2, 20, "NOFILE4", 12), typed(3, 20, "NOFILE5", kKeyEnter),
                          key(kKeyEnter, 3, 1), key(kKeyEnd)}));
  ASSERT_EQ(shots().size(), 5u);
  EXPECT_NE(row(shots()[3], 23).find("WARNING - File not found"), std::string::npos);
  EXPECT_EQ(se_kit::screen().cursors[3].row, 2);
  EXPECT_EQ(se_kit::screen().cursors[3].col, 20);
  EXPECT_EQ(row(shots()[4], 23).find("WARNING"), std::string::npos);
  const std::vector<std::string> both = stored_records(kEp);
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(both[0].substr(dstmt::kOps + 3, 8), "NOFILE4 ");
  EXPECT_EQ(both[1].substr(dstmt::kOps + 3, 8), "NOFILE5 ");
}

// Add mode on an empty group: CANCEL, and ENTER with a blank verb, leave it
// empty with no line shown; three adds and END store 100, 200, 300 in order.
TEST_F(SeChange, AddModeOnAnEmptyGroup) {
  struct {
    const char *what;
    std::vector<se_kit::answer> keys;
    std::vector<std::string> stored;  // the operands of the lines
  } const cases[] = {
      {"cancel", {key(kKeyAddMode), key(kKeyCancel, 2, 7), key(kKeyEnd)}, {}},
      {"a blank verb", {key(kKeyAddMode), key(kKeyEnter, 2, 7), key(kKeyEnd)}, {}},
      {"three adds",
       {key(kKeyAddMode), typed(2, 7, "*", kKeyEnter), typed(2, 16, "ONE", kKeyEnter), typed(3, 7, "*", kKeyEnter),
        typed(3, 16, "TWO", kKeyEnter), typed(4, 7, "*", kKeyEnter), typed(4, 16, "THREE", kKeyEnter),
        key(kKeyCancel, 5, 7), key(kKeyEnd)},
       {"ONE", "TWO", "THREE"}},
  };
  u8 ep = 20;
  for (const auto &k : cases) {
    SCOPED_TRACE(k.what);
    ++ep;
    se_kit::call c(ep);
    ASSERT_TRUE(c.edit(k.keys));
    EXPECT_EQ(se_kit::screen().cursors[1].row, 2);
    EXPECT_EQ(se_kit::screen().cursors[1].col, 7);
    // The last show, back in the command loop.
    const std::vector<std::string> &last = shots().back();
    EXPECT_EQ(row(last, 2 + static_cast<i32>(k.stored.size())), "[END]");
    const std::vector<std::string> recs = stored_records(ep);
    ASSERT_EQ(recs.size(), k.stored.size());
    for (size_t i = 0; i < recs.size(); ++i) {
      const auto *r = reinterpret_cast<const u8 *>(recs[i].data());
      EXPECT_EQ(velt::get_u32le(r + dstmt::kSeq), 100 * (i + 1));
      EXPECT_EQ(recs[i].substr(dstmt::kOps, k.stored[i].size()), k.stored[i]);
    }
  }
  EXPECT_TRUE(se_kit::sys_errors.empty()) << se_kit::sys_errors[0];
}

// The typed verb decides where the operands start and in which case they
// are typed; an unknown verb, and BOLD outside an OUTPUT process, are
// highlighted at the verb.
TEST_F(SeChange, TheTypedVerbPlacesTheCursor) {
  struct {
    const char *verb;
    u8 owner_type;
    i32 col;  // the cursor after ENTER
    bool upper;
  } const cases[] = {
      {"*", 2, 16, false},  {"LABEL", 2, 16, true}, {"READ", 2, 1, true},
      {"BOLD", 2, 7, true}, {"BOLD", 3, 1, true},   {"NOSUCH", 2, 7, true},
  };
  static u32 cell16, cell7;
  u8 ep = 30;
  for (const auto &k : cases) {
    SCOPED_TRACE(std::string(k.verb) + " " + std::to_string(k.owner_type));
    ++ep;
    se_kit::screen().waits.assign(2, [] {});
    se_kit::screen().waits.push_back([] {
      cell16 = se_kit::screen().attr_at(2, 16);
      cell7 = se_kit::screen().attr_at(2, 7);
    });
    se_kit::call c(ep);
    c.req->owner_type = k.owner_type;
    ASSERT_TRUE(c.edit({key(kKeyAddMode), typed(2, 7, k.verb, kKeyEnter), key(kKeyCancel, 2, 7), key(kKeyEnd)}));
    se_kit::screen().waits.clear();
    const std::vector<ut_point> &at = se_kit::screen().cursors;
    ASSERT_GE(at.size(), 3u);
    EXPECT_EQ(at[2].row, 2);
    EXPECT_EQ(at[2].col, k.col);
    if (k.col == 7) {
      EXPECT_EQ(cell7 & 0x324Fu, 0x324Fu);
    } else {
      EXPECT_EQ((cell16 & 0x400u) != 0, k.upper);
      EXPECT_NE(cell7 & 0x324Fu, 0x324Fu);
    }
  }
}

// ADD on the last window row moves the window on five lines first.
TEST_F(SeChange, AddingOnTheLastRowScrollsFiveLines) {
  ASSERT_NO_FATAL_FAILURE(se_kit::write(se_kit::group(30, 40)));
  se_kit::call c(40);
  ASSERT_TRUE(c.edit({key(kKeyAddMode, 19, 1), key(kKeyCancel, 14, 7), key(kKeyEnd)}));
  ASSERT_EQ(shots().size(), 3u);
  const std::vector<std::string> &s = shots()[1];
  EXPECT_EQ(row(s, 2), "      *        LINE 6");
  EXPECT_EQ(row(s, 13), "      *        LINE 17");
  EXPECT_EQ(row(s, 15), "      *        LINE 18");
  EXPECT_EQ(se_kit::screen().cursors[1].row, 14);
  EXPECT_EQ(se_kit::screen().cursors[1].col, 7);
  EXPECT_EQ(row(shots()[2], 14), "      *        LINE 18");
}

// HELP names what the cursor is on: the condition columns, an element by
// its type, or else the editor's general help.
TEST_F(SeChange, HelpNamesTheElementUnderTheCursor) {
  constexpr u8 kEp = 50;
  ASSERT_NO_FATAL_FAILURE(
      se_kit::write({of(3, kEp).ref(0, "ABC", "CUSTOMER", 0, 2).ref(30, "0LA", "LIMIT", 0, 2).raw(60, {8})}));
  static std::vector<std::string> children;
  children.clear();
  velt::se_child_seam = [](invoc *inv) { children.emplace_back(inv->name, 30); };
  se_kit::call c(kEp);
  ASSERT_TRUE(c.edit({key(kKeyChangeMode), key(kKeyHelpItem, 2, 3), key(kKeyEnter), key(kKeyHelpOpt, 2, 22),
                      key(kKeyEnter), key(kKeyHelpItem, 2, 49), key(kKeyCancel), key(kKeyEnd)}));
  ASSERT_EQ(shots().size(), 8u);
  const auto help_line = [](const std::vector<std::string> &s) {
    for (const std::string &r : s)
      if (r.find("( RETURN to continue )") != std::string::npos) return r;
    return std::string();
  };
  struct {
    size_t shot;
    const char *text;
  } const helps[] = {
      {2, "Condition: T, F or - for each test, from the left"},
      {4, "Field: a field of the application on its left"},
  };
  for (const auto &h : helps) {
    const std::string want = std::string(h.text) + "  ( RETURN to continue )";
    const size_t at = (80 - want.size()) / 2;
    EXPECT_EQ(help_line(shots()[h.shot]), std::string(at, ' ') + want + std::string(80 - at - want.size(), ' '));
  }
  EXPECT_EQ(help_line(shots()[6]), "");
  ASSERT_EQ(children.size(), 1u);
  EXPECT_EQ(children[0], "DRL EDITOR (HELP)" + std::string(13, ' '));
  EXPECT_TRUE(se_kit::sys_errors.empty()) << se_kit::sys_errors[0];
}

// SCAN in change mode (on AND lines), and off the verb of a new line: what is scanned, the
// request as the scan process finds it, and where the value lands.
TEST_F(SeChange, ScanRequestsTheElementUnderTheCursor) {
  struct want {
    char kind;  // 0: no scan process
    const char *ap, *ver, *value, *elem;
  };
  struct {
    const char *what;
    std::vector<sc_testing::stmt> (*lines)(u8 ep);
    bool add;  // SCAN off the verb of a line being added
    i32 row, col;
    const char *answer;  // the value the scan process leaves
    want w;
    const char *shown;  // the row after the scan, "" as before
  } const cases[] = {
      {"below the last line", [](u8 ep) { return std::vector{comment(ep, "LINE 1")}; }, false, 4, 20, "", {}, ""},
      {"the condition columns",
       [](u8 ep) { return std::vector{of(3, ep).ref(0, "ABC", "CUSTOMER", 0, 2)}; },
       false,
       2,
       3,
       "",
       {},
       ""},
      {"an occurrence",
       [](u8 ep) { return std::vector{of(3, ep).ref(0, "ABC", "CUSTOMER", 0, 2)}; },
       false,
       2,
       44,
       "",
       {},
       ""},
      {"the verb in change mode",
       [](u8 ep) { return std::vector{of(3, ep).ref(0, "ABC", "CUSTOMER", 0, 2)}; },
       false,
       2,
       8,
       "",
       {},
       ""},
      {"a field of the language application",
       [](u8 ep) { return std::vector{of(3, ep).ref(0, "ABC", "CUSTOMER", 0, 2).ref(30, "0LA", "LIMIT", 0, 2)}; },
       false,
       2,
       56,
       "MODE",
       {2, "0LA", "00", "LIMIT", nullptr},
       "      AND      ABC CUSTOMER                      --- MODE"},
      {"a field of 0AD",
       [](u8 ep) { return std::vector{of(3, ep).ref(0, "0AD", "PROMPT", 0, 2)}; },
       false,
       2,
       20,
       "PROMPT",
       {2, "0AD", "00", "PROMPT", nullptr},
       ""},
      {"a field of the edited application",
       [](u8 ep) { return std::vector{of(3, ep).ref(0, "ABC", "CUSTOMER", 0, 2)}; },
       false,
       2,
       25,
       "BALANCE",
       {2, "ABC", "07", "CUSTOMER", nullptr},
       "      AND      ABC BALANCE"},
      {"an application",
       [](u8 ep) { return std::vector{of(3, ep).ref(0, "ABC", "CUSTOMER", 0, 2)}; },
       false,
       2,
       17,
       "ABC",
       {1, "   ", "07", "ABC", nullptr},
       ""},
      {"the value of a token field",
       [](u8 ep) { return std::vector{of(3, ep).ref(0, "ABC", "COLOUR", 0, 2).lit(30, "GREEN")}; },
       false,
       2,
       54,
       "BLUE",
       {5, "ABC", "07", "GREEN", "COLOUR"},
       "      AND      ABC COLOUR                            BLUE"},
      {"a field without its application, no first field",
       [](u8 ep) { return std::vector{of(3, ep).ref(0, "ABC", "", 0, 2).lit(30, "GREEN")}; },
       false,
       2,
       54,
       "",
       {},
       ""},
      {"a value that comes back blank",
       [](u8 ep) { return std::vector{of(3, ep).ref(0, "ABC", "CUSTOMER", 0, 2)}; },
       false,
       2,
       20,
       " ",
       {2, "ABC", "07", "CUSTOMER", nullptr},
       ""},
      {"a new line off its verb", [](u8 ep) { return std::vector{comment(ep, "LINE 1")}; }, true, 2, 20, "", {}, ""},
  };
  static std::vector<se_scan_req> asked;
  static std::vector<invoc> invs;
  static std::string answer;
  static srf *editor_srf;
  velt::se_child_seam = [](invoc *inv) {
    asked.push_back(se_scan);
    invs.push_back(*inv);
    ut_cpy_fill(se_scan.value, answer.c_str(), sizeof se_scan.value);
  };
  seam = [](se_ctx *c, size_t n) {
    if (n == 0) std::memcpy(se_scan.ver, "07", 2);
    editor_srf = c->srf;
  };
  u8 ep = 60;
  for (const auto &k : cases) {
    SCOPED_TRACE(k.what);
    ++ep;
    asked.clear();
    invs.clear();
    answer = k.answer;
    ASSERT_NO_FATAL_FAILURE(se_kit::write(k.lines(ep)));
    se_kit::call c(ep);
    install();
    std::vector<se_kit::answer> keys;
    if (k.add)
      keys = {key(kKeyAddMode), key(kKeyScan, k.row, k.col), key(kKeyCancel, 2, 7), key(kKeyEnd)};
    else
      keys = {key(kKeyChangeMode), key(kKeyScan, k.row, k.col), key(kKeyCancel), key(kKeyEnd)};
    ASSERT_TRUE(c.edit(keys));
    if (k.w.kind == 0) {
      EXPECT_TRUE(asked.empty());
      std::vector<u8> input;
      for (u8 m : se_kit::screen().modes)
        if (m & kShowInput) input.push_back(m);
      ASSERT_GE(input.size(), 3u);
      EXPECT_EQ((input[2] & kShowBeep) != 0, !k.add);
      continue;
    }
    ASSERT_EQ(asked.size(), 1u);
    const se_scan_req &r = asked[0];
    EXPECT_EQ(r.active, 1);
    EXPECT_EQ(r.kind, k.w.kind);
    EXPECT_EQ(std::string(r.ap, 3), k.w.ap);
    EXPECT_EQ(std::string(r.ver, 2), k.w.ver);
    EXPECT_EQ(std::string(r.value, 30), k.w.value + std::string(30 - std::strlen(k.w.value), ' '));
    EXPECT_EQ(velt::get_u16le(r.verb), 3);
    EXPECT_EQ(velt::get_u32le(r.srf1), velt::to_off(editor_srf));
    if (k.w.elem != nullptr) {
      EXPECT_EQ(std::string(r.elem, 6), k.w.elem);
    }
    const invoc &v = invs[0];
    EXPECT_EQ(std::string(v.ap, 3), "0LA");
    EXPECT_EQ(std::string(v.ver, 2), "00");
    EXPECT_EQ(v.type, 6);
    EXPECT_EQ(std::string(v.name, 30), "SCAN" + std::string(26, ' '));
    EXPECT_EQ(v.kind, 0);
    EXPECT_EQ(v.query_opt, '1');
    EXPECT_EQ(v.surface1.get(), editor_srf);
    EXPECT_NE(v.parent.get(), nullptr);
    EXPECT_NE(v.parent.get(), c.from.pcb) << "the parent is a private copy";
    // After the scan: the editor's own request again, the value in the line.
    EXPECT_EQ(se_scan.active, 0);
    EXPECT_EQ(std::string(se_scan.ver, 2), "07");
    const std::string after = row(shots()[2], k.row);
    EXPECT_EQ(after, k.shown[0] != 0 ? k.shown : row(shots()[1], k.row));
  }
  std::memcpy(se_scan.ver, "00", 2);
}

// The keyword chooser at 24 rows: 18 verbs a column, 14 columns apart,
// never 17, 19, 47 or 79; ENTER on a blank cell chooses nothing, END leaves
// as CANCEL does, and a chosen verb is the new line's.
TEST_F(SeChange, TheKeywordChooserOffersTheVerbs) {
  se_kit::call c(90);
  // READ is verb 59, the 57th offered: column 4, row 4.
  ASSERT_TRUE(c.edit({key(kKeyAddMode), key(kKeyScan, 2, 7), key(kKeyEnter, 21, 70), key(kKeyEnter, 4, 45),
                      key(kKeyCancel, 2, 1), key(kKeyAddMode, 2, 1), key(kKeyScan, 2, 7), key(kKeyEnd),
                      key(kKeyCancel, 2, 7), key(kKeyEnd)}));
  ASSERT_EQ(shots().size(), 10u);
  const std::vector<ut_point> at = input_cursors();
  const std::vector<std::string> &s = shots()[2];
  se_kit::expect_screen("chooser_keywords", s);
  EXPECT_EQ(row(s, 1), std::string(31, ' ') + "Statement Keywords");
  std::vector<std::string> offered;
  for (i32 col = 1; col < 80; col += 14)
    for (i32 r = 2; r <= 19; ++r) {
      const std::string t = s[static_cast<size_t>(r - 1)].substr(static_cast<size_t>(col - 1), 8);
      if (t != std::string(8, ' ')) offered.push_back(t);
    }
  std::vector<std::string> want;
  for (u16 v = 0; v < kNoVerb; ++v)
    if (v != 17 && v != 19 && v != 47 && v != 79) want.emplace_back(opcode_tbl[v], 8);
  EXPECT_EQ(offered, want);
  EXPECT_EQ(row(s, 21), std::string(19, ' ') + "Tab To Desired Statement Then Press RETURN");
  EXPECT_EQ(at[2].row, 2);
  EXPECT_EQ(at[2].col, 1);
  // The blank cell: the chooser again; READ: the line's operands.
  EXPECT_EQ(shots()[3], shots()[2]);
  EXPECT_EQ(row(shots()[4], 2), "      READ     ABC           HOLD 0    FAIL 0    KEY IS");
  // END in the chooser: the verb of the new line again.
  EXPECT_EQ(row(shots()[7], 1), row(s, 1));
  EXPECT_EQ(row(shots()[8], 3), "[END]");
  EXPECT_EQ(at[8].row, 2);
  EXPECT_EQ(at[8].col, 7);
  EXPECT_EQ(row(shots()[9], 2), "[END]");
  EXPECT_TRUE(se_kit::sys_errors.empty()) << se_kit::sys_errors[0];
}

// The area choosers offer 4 and 7 names; the name chosen is the line's.
TEST_F(SeChange, TheAreaChoosersOfferTheirAreas) {
  constexpr u8 kEp = 91;
  ASSERT_NO_FATAL_FAILURE(se_kit::write({of(62, kEp).ref(0, "ABC", "CUSTOMER", 0, 2).raw(30, {1}),
                                         of(55, kEp).ref(0, "ABC", "CUSTOMER", 0, 2).raw(30, {2}).raw(31, {'0'})}));
  se_kit::call c(kEp);
  ASSERT_TRUE(c.edit({key(kKeyChangeMode), key(kKeyScan, 2, 47), key(kKeyEnter, 5, 3), key(kKeyScan, 3, 47),
                      key(kKeyCancel), key(kKeyCancel), key(kKeyEnd)}));
  ASSERT_EQ(shots().size(), 7u);
  struct {
    size_t shot;
    const char *heading;
    std::vector<std::string> names;
  } const choosers[] = {
      {2, "Store Area Types", {"FIELD", "RECORD", "DEFAULT FIELD", "DEFAULT RECORD"}},
      {4,
       "Interprocess Communication Area Types",
       {"FIELD", "RECORD", "DEFAULT FIELD", "DEFAULT RECORD", "STORE FIELD", "STORE RECORD", "FILE"}},
  };
  for (const auto &k : choosers) {
    SCOPED_TRACE(k.heading);
    const std::vector<std::string> &s = shots()[k.shot];
    EXPECT_EQ(row(s, 1), std::string(38, ' ') + "SCAN");
    EXPECT_EQ(row(s, 3), k.heading);
    for (size_t i = 0; i < 7; ++i)
      EXPECT_EQ(row(s, static_cast<i32>(4 + i)), i < k.names.size() ? k.names[i] : "") << i;
    EXPECT_EQ(input_cursors()[k.shot].row, 4);
  }
  EXPECT_EQ(row(shots()[3], 2).substr(46), "RECORD");
  // Leaving the second chooser: nothing chosen, the bell.
  std::vector<u8> input;
  for (u8 m : se_kit::screen().modes)
    if (m & kShowInput) input.push_back(m);
  ASSERT_EQ(input.size(), 7u);
  EXPECT_TRUE((input[5] & kShowBeep) != 0);
  EXPECT_EQ(row(shots()[5], 3), row(shots()[1], 3));
  EXPECT_TRUE(se_kit::sys_errors.empty()) << se_kit::sys_errors[0];
}

// OPTION 88 in add mode accepts the refused line once: the next line's
// ENTER is judged again.
TEST_F(SeChange, Option88AcceptsOneNewLine) {
  constexpr u8 kEp = 95;
  se_kit::call c(kEp);
  ASSERT_TRUE(
      c.edit({key(kKeyAddMode), typed(2, 7, "READ", kKeyEnter), typed(2, 35, "9", kKeyEnter), key(88, 2, 35),
              typed(3, 7, "READ", kKeyEnter), typed(3, 35, "9", kKeyEnter), key(kKeyCancel, 3, 35), key(kKeyEnd)}));
  const std::vector<ut_point> at = input_cursors();
  ASSERT_EQ(at.size(), 8u);
  // The refusals: the cursor on the first refused element, the file no
  // line names.
  for (size_t i : {3u, 6u}) {
    EXPECT_EQ(at[i].col, 20) << i;
    EXPECT_EQ(at[i].row, i == 3 ? 2 : 3) << i;
  }
  const std::vector<std::string> recs = stored_records(kEp);
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(velt::get_u16le(reinterpret_cast<const u8 *>(recs[0].data()) + dstmt::kVerb), 59);
  EXPECT_EQ(recs[0].substr(dstmt::kOps, 3), "ABC");
}
