// DELETE, MOVE and COPY of ranges key by key on the headless terminal: the
// marking, the delete confirmation, the placing, the paste buffer, the
// marks on the screen, a model of random range commands, the stamps of
// placed lines, and the line-list look-ups of the browse commands.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "compile/sc.h"
#include "core/com.h"
#include "core/mm.h"
#include "core/os.h"
#include "core/ss.h"
#include "core/ut.h"
#include "editor/se.h"
#include "editor/se_int.h"
#include "editor/testing/se_kit.h"
#include "fms/fm.h"
#include "fms/testing/fm_testing.h"
#include "types/date.h"
#include "wm/tm.h"
#include "wm/wm_keys.h"

namespace se_range_test {
namespace {

using se_kit::key;
using se_kit::row;
using keys = std::vector<se_kit::answer>;

constexpr u16 kRows = 18;  // statement rows of the kit's 24-row terminal

// The number n of a line "LINE n" (0 for another text).
int id_of(const u8 *rec) {
  const std::string t(reinterpret_cast<const char *>(rec + dstmt::kOps), 64);
  return t.compare(0, 5, "LINE ") == 0 ? std::atoi(t.c_str() + 5) : 0;
}

bool range_mode(u16 m) {
  return m == kSeDelRange || m == kSeMoveRange || m == kSeMoveTarget || m == kSeCopyRange || m == kSeCopyTarget;
}

// What the editor held at a show of its command loop.
struct state {
  std::vector<int> lines;  // by their numbers
  bool numbered = true;    // sequence numbers 1..n in list order
  u32 line_count = 0;
  int top = 0;  // the top line's number, 0 none
  bool top_in_list = true;
  u16 cur_row = 0, mode = 0;
  u32 beg = 0, end = 0, buf_count = 0;
  std::vector<int> buffer;  // the paste buffer's records in key order
  std::string opt1, opt2;
  bool beep = false;  // the show sounds the bell
};

std::vector<int> buffer_of(arb *a) {
  std::vector<int> out;
  const std::string all = fm_testing::records(a);
  for (size_t at = 0; at + dstmt::kLen <= all.size(); at += dstmt::kLen + 1)
    out.push_back(id_of(reinterpret_cast<const u8 *>(all.data() + at)));
  return out;
}

state state_of(se_ctx *c) {
  state s;
  u32 n = 0;
  for (se_line *l = c->lines.head.get(); l != nullptr; l = l->next.get()) {
    s.lines.push_back(id_of(l->rec.get()));
    if (velt::get_u32le(l->rec.get() + dstmt::kSeq) != ++n) s.numbered = false;
    if (l == c->top_line) s.top = id_of(l->rec.get());
  }
  s.top_in_list = c->top_line == nullptr ? n == 0 : s.top != 0;
  s.line_count = c->line_count;
  s.cur_row = c->cur_row;
  s.mode = c->mode;
  s.beg = c->range_beg;
  s.end = c->range_end;
  s.buf_count = c->buf_count;
  s.buffer = buffer_of(c->buf_arb);
  const auto text = [](const char *t) {
    std::string x(t, 80);
    return x.substr(0, x.find_last_not_of(' ') + 1);
  };
  s.opt1 = text(c->opt_text1);
  s.opt2 = text(c->opt_text2);
  s.beep = (c->show.mode & kShowBeep) != 0;
  return s;
}

// One run's shows: the state at each show of the command loop until the
// scripted keys are read; the run then leaves any range and ends with
// end_key. at_show, when set, runs at each of those shows first.
struct run {
  static inline std::vector<state> states;
  static inline bool done = false;
  static inline u16 end_key = kKeyCancel;
  static inline std::function<void(se_ctx *)> at_show;
  run(u8 ep, keys k, u16 end = kKeyCancel) {
    states.clear();
    done = false;
    end_key = end;
    velt::se_loop_seam = [](se_ctx *c) {
      if (done) return false;
      if (at_show) at_show(c);
      states.push_back(state_of(c));
      std::deque<se_kit::answer> &script = se_kit::screen().script;
      if (script.size() == 1) {
        done = true;
        script.push_front(key(end_key));
        if (range_mode(c->mode)) script.push_front(key(kKeyCancel));
      }
      return false;
    };
    se_kit::call call(ep);
    ok = call.edit(std::move(k));
    changed = call.req->changed;
    velt::se_loop_seam = nullptr;
    at_show = nullptr;
  }
  const state &last() const { return states.back(); }
  bool ok = false;
  u8 changed = 0;
};

std::vector<int> upto(int n) {
  std::vector<int> v;
  for (int i = 1; i <= n; ++i) v.push_back(i);
  return v;
}
std::vector<int> cat(std::vector<std::vector<int>> parts) {
  std::vector<int> v;
  for (const auto &p : parts) v.insert(v.end(), p.begin(), p.end());
  return v;
}
std::vector<int> span(int a, int b) {
  std::vector<int> v;
  for (int i = a; i <= b; ++i) v.push_back(i);
  return v;
}

constexpr char kMenu2Text[] = "  1) Toolbox     2) Move     3) Copy     4) Search     5) Replace     6) XCopy";

class SeRange : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(se_kit::start()); }
  void TearDown() override { EXPECT_TRUE(se_kit::sys_errors.empty()) << se_kit::sys_errors[0]; }
};

// The range commands key by key: the lines left by their numbers, the top
// line, the cursor, the mode and the prompt.
TEST_F(SeRange, RangeCommandsKeyByKey) {
  struct {
    const char *what;
    int lines;
    keys k;
    std::vector<int> result;
    int top;
    u16 cursor, mode;
    u32 beg, end;
    const char *opt1;
    size_t confirmations;  // shows of the delete confirmation
  } const cases[] = {
      {"a delete of one line executes at once",
       10,
       {key(kKeyDeleteMode, 4), key(kKeyEnter, 4)},
       cat({upto(2), span(4, 10)}),
       1,
       4,
       kSeBrowse,
       0,
       0,
       "",
       0},
      {"a delete of two asks first",
       10,
       {key(kKeyDeleteMode, 4), key(kKeyEnter, 5), key(kKeyEnter)},
       cat({upto(2), span(5, 10)}),
       1,
       5,
       kSeBrowse,
       0,
       0,
       "",
       1},
      {"CANCEL in the confirmation puts the window back",
       40,
       {key(kKeyDeleteMode, 6), key(kKeyScrollUp, 6), key(kKeyScrollUp, 5), key(kKeyEnter, 10), key(kKeyCancel)},
       upto(40),
       1,
       6,
       kSeBrowse,
       0,
       0,
       "",
       1},
      {"OPTION 7 in the confirmation marks again",
       40,
       {key(kKeyDeleteMode, 6), key(kKeyScrollUp, 6), key(kKeyEnter, 10), key(7)},
       upto(40),
       1,
       6,
       kSeDelRange,
       5,
       5,
       " Delete Through What?     RETURN (Current Line)               4)Search",
       1},
      {"a refused key in the confirmation asks again",
       10,
       {key(kKeyDeleteMode, 3), key(kKeyEnter, 4), key(9), key(kKeyHelpOpt), key(kKeyEnter)},
       cat({upto(1), span(4, 10)}),
       1,
       4,
       kSeBrowse,
       0,
       0,
       "",
       3},
      {"marking upward",
       10,
       {key(kKeyDeleteMode, 10), key(kKeyEnter, 5), key(kKeyEnter)},
       cat({upto(3), {10}}),
       1,
       5,
       kSeBrowse,
       0,
       0,
       "",
       1},
      {"extending below the last line runs to the end",
       10,
       {key(kKeyDeleteMode, 8), key(kKeyEnter, 15), key(kKeyEnter)},
       upto(6),
       1,
       15,
       kSeBrowse,
       0,
       0,
       "",
       1},
      {"a move onto its own range beeps and stays",
       10,
       {key(2, 4), key(kKeyEnter, 6), key(kKeyEnter, 5)},
       upto(10),
       1,
       5,
       kSeMoveTarget,
       3,
       5,
       " Move To Where?           RETURN (Current Line)               4)Search",
       0},
      {"OPTION 7 then marks the move from its first mark",
       10,
       {key(2, 4), key(kKeyEnter, 6), key(kKeyEnter, 5), key(7, 5)},
       upto(10),
       1,
       4,
       kSeMoveRange,
       3,
       3,
       " Move Through What?       RETURN (Current Line)               4)Search",
       0},
      {"a copy below the last line appends",
       10,
       {key(3, 3), key(kKeyEnter, 4), key(kKeyEnter, 15)},
       cat({upto(10), {2, 3}}),
       1,
       15,
       kSeBrowse,
       0,
       0,
       "",
       0},
      {"a move below the last line goes before it",
       10,
       {key(2, 3), key(kKeyEnter, 4), key(kKeyEnter, 15)},
       cat({{1}, span(4, 9), {2, 3}, {10}}),
       1,
       15,
       kSeBrowse,
       0,
       0,
       "",
       0},
      {"a copy of 3..5 before line 2",
       10,
       {key(3, 4), key(kKeyEnter, 6), key(kKeyEnter, 3)},
       cat({{1}, span(3, 5), span(2, 10)}),
       1,
       3,
       kSeBrowse,
       0,
       0,
       "",
       0},
      {"a copy before the first line is the new head and top line",
       40,
       {key(3, 4), key(kKeyEnter, 5), key(kKeyEnter, 2)},
       cat({{3, 4}, upto(40)}),
       3,
       2,
       kSeBrowse,
       0,
       0,
       "",
       0},
      {"a move of the window's last lines before the first",
       40,
       {key(kKeyScrollLast), key(2, 17), key(kKeyEnter, 19), key(kKeyScrollFirst, 19), key(kKeyEnter, 2)},
       cat({span(39, 40), upto(38)}),
       39,
       2,
       kSeBrowse,
       0,
       0,
       "",
       0},
      {"a delete of the window's lines to the end",
       40,
       {key(kKeyScrollNext), key(kKeyDeleteMode, 2), key(kKeyScrollNext, 19), key(kKeyEnter, 19), key(kKeyEnter)},
       upto(17),
       1,
       19,
       kSeBrowse,
       0,
       0,
       "",
       1},
  };
  // Help in the confirmation runs no child here.
  velt::se_child_seam = [](invoc *) {};
  u8 ep = 170;
  for (const auto &k : cases) {
    SCOPED_TRACE(k.what);
    ++ep;
    ASSERT_NO_FATAL_FAILURE(se_kit::write(se_kit::group(static_cast<u32>(k.lines), ep)));
    run r(ep, k.k);
    ASSERT_TRUE(r.ok);
    const state &s = r.last();
    EXPECT_EQ(s.lines, k.result);
    EXPECT_TRUE(s.numbered);
    EXPECT_EQ(s.line_count, k.result.size());
    EXPECT_EQ(s.top, k.top);
    EXPECT_EQ(s.cur_row, k.cursor);
    EXPECT_EQ(s.mode, k.mode);
    EXPECT_EQ(s.beg, k.beg);
    EXPECT_EQ(s.end, k.end);
    EXPECT_EQ(s.opt1, k.opt1);
    if (k.mode == kSeBrowse) {
      EXPECT_EQ(s.opt2, kMenu2Text);
    }
    // The shows that waited for a key: the loop's, the confirmation's and
    // the one that leaves the range.
    EXPECT_EQ(se_kit::screen().shots.size(), r.states.size() + k.confirmations + (range_mode(k.mode) ? 1 : 0));
  }
  velt::se_child_seam = nullptr;
}

// The prompts of the range modes and of the delete confirmation, as the
// option line shows them, highlighted.
TEST_F(SeRange, EachModeShowsItsPrompt) {
  ASSERT_NO_FATAL_FAILURE(se_kit::write(se_kit::group(5, 190)));
  struct {
    keys k;
    const char *row20, *row21;
  } const cases[] = {
      {{key(kKeyDeleteMode, 3)},
       " Delete Through What?     RETURN (Current Line)               4)Search",
       "                          Cancel (Cancel Delete)"},
      {{key(2, 3)},
       " Move Through What?       RETURN (Current Line)               4)Search",
       "                          Cancel (Cancel Move)"},
      {{key(2, 3), key(kKeyEnter, 3)},
       " Move To Where?           RETURN (Current Line)               4)Search",
       "                          Cancel (Cancel Move)                7)Respecify Range"},
      {{key(3, 3)},
       " Copy Through What?       RETURN (Current Line)               4)Search",
       "                          Cancel (Cancel Copy)"},
      {{key(3, 3), key(kKeyEnter, 3)},
       " Copy To Where?           RETURN (Current Line)               4)Search",
       "                          Cancel (Cancel Copy)                7)Respecify Range"},
      {{key(kKeyDeleteMode, 3), key(kKeyEnter, 4)},
       "                          RETURN To Execute Delete",
       "                          Cancel (Cancel Delete)              7)Respecify Range"},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.row20);
    keys typed = k.k;
    // The confirmation is left with CANCEL.
    const bool confirming = std::string(k.row20).find("Execute") != std::string::npos;
    if (confirming) typed.push_back(key(kKeyCancel));
    // The option line's attributes at each show.
    static std::vector<u32> attrs;
    attrs.clear();
    se_kit::screen().waits.clear();
    for (size_t i = 0; i <= k.k.size(); ++i)
      se_kit::screen().waits.push_back(
          [] { attrs.push_back(se_kit::screen().attr_at(20, 2) | se_kit::screen().attr_at(21, 79)); });
    run r(190, typed);
    ASSERT_TRUE(r.ok);
    const std::vector<std::string> &shot = se_kit::screen().shots.at(k.k.size());
    EXPECT_EQ(row(shot, 20), k.row20);
    EXPECT_EQ(row(shot, 21), k.row21);
    ASSERT_EQ(attrs.size(), k.k.size() + 1);
    EXPECT_EQ(attrs.front(), 0x100u) << "the menu";
    EXPECT_EQ(attrs.back(), 0x80u) << "the prompt";
  }
}

// In a range mode a key that does not act there beeps and changes
// nothing: no line, no mode, no range, no prompt.
TEST_F(SeRange, OtherKeysBeepAndChangeNothing) {
  ASSERT_NO_FATAL_FAILURE(se_kit::write(se_kit::group(12, 191)));
  // Help runs no child here.
  velt::se_child_seam = [](invoc *) {};
  // OPTION 4 opens the search, which puts the range's prompt back when it
  // ends (the search's own tests show it).
  const u16 kServed[] = {kKeyHelpOpt, kKeyHelpItem, kKeyScrollUp, kKeyScrollDown};
  const std::vector<u16> refused = {kKeyEnd,
                                    1,
                                    2,
                                    3,
                                    5,
                                    6,
                                    9,
                                    10,
                                    11,
                                    98,
                                    kKeyAddMode,
                                    kKeyDeleteMode,
                                    kKeyChangeMode,
                                    kKeyPrevImage,
                                    kSeIgnore,
                                    kSePasteCopy,
                                    kSePasteMove,
                                    kSeCmdRange,
                                    kSeCmdExecute,
                                    kSeCmdRespecify};
  struct {
    const char *what;
    keys to_mode;
    bool marking;  // OPTION 7 is refused too
  } const modes[] = {
      {"delete marking", {key(kKeyDeleteMode, 4)}, true},      {"move marking", {key(2, 4)}, true},
      {"move placing", {key(2, 4), key(kKeyEnter, 6)}, false}, {"copy marking", {key(3, 4)}, true},
      {"copy placing", {key(3, 4), key(kKeyEnter, 6)}, false},
  };
  for (const auto &m : modes) {
    SCOPED_TRACE(m.what);
    keys k = m.to_mode;
    std::vector<u16> tried = refused;
    if (m.marking) tried.push_back(7);
    // Help and the scroll keys neither beep nor change the range.
    for (u16 t : tried) k.push_back(key(t, 9));
    for (u16 t : kServed) k.push_back(key(t, 9));
    run r(191, k);
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.states.size(), k.size() + 1);
    const state &in = r.states[m.to_mode.size()];
    for (size_t i = 0; i < tried.size() + std::size(kServed); ++i) {
      const size_t at = m.to_mode.size() + 1 + i;
      SCOPED_TRACE(i < tried.size() ? tried[i] : kServed[i - tried.size()]);
      const state &s = r.states[at];
      EXPECT_EQ(s.beep, i < tried.size());
      EXPECT_EQ(s.lines, upto(12));
      EXPECT_EQ(s.mode, in.mode);
      EXPECT_EQ(s.beg, in.beg);
      EXPECT_EQ(s.end, in.end);
      EXPECT_EQ(s.opt1, in.opt1);
      EXPECT_EQ(s.buffer, in.buffer);
    }
    EXPECT_EQ(r.changed, m.marking ? 0 : 1);
  }
  velt::se_child_seam = nullptr;
}

using se_kit::marked_rows;

// The marks show on exactly the range's lines on the screen, follow the
// window and go with CANCEL.
TEST_F(SeRange, TheMarksShowOnTheRangeOnly) {
  ASSERT_NO_FATAL_FAILURE(se_kit::write(se_kit::group(30, 192)));
  static std::vector<std::vector<i32>> seen;
  seen.clear();
  se_kit::screen().waits.clear();
  const auto look = [] { seen.push_back(marked_rows()); };
  for (int i = 0; i < 8; ++i) se_kit::screen().waits.push_back(look);
  run r(192, {key(3, 5), key(kKeyEnter, 7), key(kKeyScrollUp, 2), key(7, 2), key(kKeyEnter, 3), key(kKeyCancel, 3),
              key(kKeyDeleteMode, 2)});
  se_kit::screen().waits.clear();
  ASSERT_TRUE(r.ok);
  const std::vector<std::vector<i32>> want = {
      {}, {5}, {5, 6, 7}, {4, 5, 6}, {5}, {3, 4, 5}, {}, {2},
  };
  EXPECT_EQ(seen, want);
}

// A nested editor of the toolbox has a paste buffer of its own: its own
// ranges and its end leave the outer run's buffer with its range, the
// outer run's range commands working, and its respecify memory as it was.
TEST_F(SeRange, ANestedEditorLeavesTheOuterRangesWorking) {
  ASSERT_NO_FATAL_FAILURE(se_kit::write(se_kit::group(6, 193)));
  ASSERT_NO_FATAL_FAILURE(se_kit::write(se_kit::group(4, 194)));
  static std::unique_ptr<se_kit::call> nested;
  static bool nested_ok = false;
  static std::vector<int> nested_lines;
  static std::vector<int> nested_found;  // the paste buffer the nested run found
  nested = std::make_unique<se_kit::call>(194);
  velt::se_child_seam = [](invoc *) {
    // The nested run copies line 1 after its last line and ends.
    std::deque<se_kit::answer> &script = se_kit::screen().script;
    const keys k = {key(3, 2), key(kKeyEnter, 2), key(kKeyEnter, 6), key(kKeyCancel)};
    script.insert(script.begin(), k.begin(), k.end());
    static bool (*outer)(se_ctx *) = nullptr;
    outer = velt::se_loop_seam;
    nested_lines.clear();
    velt::se_loop_seam = [](se_ctx *c) {
      if (nested_lines.empty()) nested_found = buffer_of(c->buf_arb);
      nested_lines.clear();
      for (se_line *l = c->lines.head.get(); l != nullptr; l = l->next.get())
        nested_lines.push_back(id_of(l->rec.get()));
      return false;
    };
    nested_ok = se_edit(nested->from.pcb, nested->req);
    velt::se_loop_seam = outer;
  };
  // The outer run: a copy of 2..3 left in its placing mode, the toolbox,
  // then a copy of 5 before line 1.
  static se_line *line_before = nullptr;
  static u16 row_before = 0;
  static u32 sno_before = 0;
  static bool kept = false;
  run::at_show = [](se_ctx *) {
    if (run::states.size() == 3) {
      line_before = respecify_line;
      row_before = respecify_row;
      sno_before = respecify_sno;
    } else if (run::states.size() == 4) {
      kept = respecify_line == line_before && respecify_row == row_before && respecify_sno == sno_before;
    }
  };
  run r(193,
        {key(3, 3), key(kKeyEnter, 4), key(kKeyCancel, 4), key(1, 4), key(3, 6), key(kKeyEnter, 6), key(kKeyEnter, 2)});
  velt::se_child_seam = nullptr;
  ASSERT_TRUE(r.ok);
  EXPECT_TRUE(nested_ok);
  EXPECT_EQ(nested_lines, (std::vector<int>{1, 2, 3, 4, 1}));
  EXPECT_EQ(nested_found, std::vector<int>{}) << "the nested run met the outer's buffer";
  EXPECT_TRUE(kept) << "the respecify memory was left changed";
  ASSERT_EQ(r.states.size(), 8u);
  EXPECT_EQ(r.states[3].buffer, (std::vector<int>{2, 3})) << "the placing's CANCEL keeps the buffer";
  EXPECT_EQ(r.states[4].buffer, (std::vector<int>{2, 3})) << "the nested run changed the outer's buffer";
  EXPECT_EQ(r.last().lines, (std::vector<int>{5, 1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(r.last().buffer, std::vector<int>{});
  nested.reset();
}

// In inquire mode the range keys mark nothing: DELETE MODE beeps and the
// ENTER after it deletes nothing.
TEST_F(SeRange, InquireModeMarksNoRange) {
  ASSERT_NO_FATAL_FAILURE(se_kit::write(se_kit::group(5, 195)));
  velt::se_loop_seam = [](se_ctx *c) {
    run::states.push_back(state_of(c));
    return false;
  };
  run::states.clear();
  se_kit::call c(195);
  *c.from.default_mode = 3;
  ASSERT_TRUE(c.edit({key(kKeyDeleteMode, 3), key(kKeyEnter, 5), key(2, 3), key(kKeyEnter, 4), key(kKeyEnd)}));
  velt::se_loop_seam = nullptr;
  ASSERT_EQ(run::states.size(), 5u);
  for (size_t i : {1u, 3u}) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(run::states[i].beep);
    EXPECT_EQ(run::states[i].mode, kSeBrowse);
  }
  EXPECT_EQ(run::states[4].lines, upto(5));
  EXPECT_EQ(c.req->changed, 0);
}

// The model: random marks, deletes, moves, copies, cancels and respecifies
// over groups of 0 to 60 lines, each step against a vector of the lines;
// after every step the lines, their numbers, the count, the top line, the
// window, the marks and the paste buffer are as the model says.
struct model {
  std::vector<int> lines, buffer;
  u16 mode = kSeBrowse;
  u32 mark = 0, beg = 0, end = 0;
  bool beep = false;
};

struct walk {
  static inline std::mt19937 rng{130};
  static inline model m;
  static inline int steps = 0;
  static inline se_ctx *ctx = nullptr;
  static inline std::string fault;
  static inline std::vector<u16> seen_keys;

  static int pick(int n) { return static_cast<int>(rng() % static_cast<u32>(n)); }

  // The window as drawn: the lines from the top line, then "[END]" when
  // there is room, and the marks on the range's lines only.
  static void check_window() {
    se_ctx *c = ctx;
    se_line *l = c->top_line;
    u32 from_top = 0;
    for (se_line *t = l; t != nullptr; t = t->next.get()) ++from_top;
    if (l != nullptr && l->prev && from_top < kRows - 1u) fault = "the window does not end with the last line";
    bool ended = false;
    for (i32 r = 2; r <= kRows + 1 && fault.empty(); ++r) {
      const std::string text = row(se_kit::screen().screen, r);
      bool marked = false;
      for (i32 col = 1; col <= 80; ++col) marked = marked || (se_kit::screen().attr_at(r, col) & 0x40u) != 0;
      if (l != nullptr) {
        const u32 seq = velt::get_u32le(l->rec.get() + dstmt::kSeq);
        if (text != "      *        LINE " + std::to_string(id_of(l->rec.get())))
          fault = "row " + std::to_string(r) + " shows " + text;
        if (marked != (range_mode(c->mode) && seq >= c->range_beg && seq <= c->range_end))
          fault = "row " + std::to_string(r) + (marked ? " is marked" : " is not marked");
        l = l->next.get();
      } else if (!ended) {
        if (text != "[END]") fault = "row " + std::to_string(r) + " shows " + text + " after the last line";
        ended = true;
      } else if (!text.empty()) {
        fault = "row " + std::to_string(r) + " shows " + text + " after [END]";
      }
    }
  }

  static void check(se_ctx *c) {
    const state s = state_of(c);
    const auto expect = [](bool ok, const char *what) {
      if (!ok && fault.empty()) fault = what;
    };
    expect(s.lines == m.lines, "the lines");
    expect(s.numbered, "the sequence numbers");
    expect(s.line_count == m.lines.size(), "the line count");
    expect(s.top_in_list, "the top line");
    expect(s.mode == m.mode, "the mode");
    expect(s.buffer == m.buffer && s.buf_count == m.buffer.size(), "the paste buffer");
    expect(!range_mode(m.mode) || (s.beg == m.beg && s.end == m.end), "the range");
    expect(s.beep == m.beep, "the bell");
  }

  // The index of the line at cursor row r, the window's top line at top;
  // past the end as the variant that stops on the last line has it.
  static size_t at_row(size_t top, i32 r, bool stop_on_last) {
    size_t i = top + static_cast<size_t>(r > 2 ? r - 2 : 0);
    if (stop_on_last && i >= m.lines.size()) i = m.lines.size() - 1;
    return i;
  }

  static void step(se_ctx *c) {
    ctx = c;
    check(c);
    if (!fault.empty()) {
      fault += " after " + std::to_string(steps) + " steps";
      steps = 0;
    }
    std::deque<se_kit::answer> &script = se_kit::screen().script;
    // The end: out of the range mode first, then out of the run.
    if (steps-- <= 0) {
      script.push_front(key(kKeyCancel));
      m.mode = kSeBrowse;
      m.beep = false;
      return;
    }
    se_kit::screen().waits.push_back(check_window);
    size_t top = 0;
    for (se_line *l = c->lines.head.get(); l != nullptr && l != c->top_line; l = l->next.get()) ++top;
    const i32 images = c->stmt_wnd->reg_cnt;
    const i32 r = 1 + pick(kRows + 1);
    const size_t n = m.lines.size();
    const u32 at = static_cast<u32>(top) + 1 + static_cast<u32>(r) - 2;
    m.beep = false;
    keys k;
    const int roll = pick(100);
    if (roll < 15) {
      const u16 scrolls[] = {kKeyScrollFirst, kKeyScrollLast, kKeyScrollPrev,
                             kKeyScrollNext,  kKeyScrollUp,   kKeyScrollDown};
      k.push_back(key(scrolls[pick(6)], r));
    } else if (roll < 20 && m.mode != kSeBrowse) {
      const u16 refused[] = {kKeyEnd, 9, 98, kKeyAddMode, kKeyChangeMode, 2, 3, kKeyDeleteMode};
      k.push_back(key(refused[pick(8)], r));
      m.beep = true;
    } else if (m.mode == kSeBrowse) {
      const u16 starts[] = {kKeyDeleteMode, 2, 3};
      const u16 s = starts[pick(3)];
      k.push_back(key(s, r));
      if (n != 0 && r <= images + 2) {
        m.mode = s == kKeyDeleteMode ? kSeDelRange : s == 2 ? kSeMoveRange : kSeCopyRange;
        m.mark = m.beg = m.end = static_cast<u32>(at_row(top, r, true)) + 1;
      } else {
        m.beep = true;
      }
    } else if (roll < 30) {
      k.push_back(key(kKeyCancel, r));
      m.mode = kSeBrowse;
    } else if (roll < 40 && (m.mode == kSeMoveTarget || m.mode == kSeCopyTarget)) {
      k.push_back(key(7, r));
      m.mode = m.mode == kSeMoveTarget ? kSeMoveRange : kSeCopyRange;
      m.beg = m.end = m.mark;
    } else if (m.mode == kSeMoveTarget || m.mode == kSeCopyTarget) {
      k.push_back(key(kKeyEnter, r));
      const bool move = m.mode == kSeMoveTarget;
      const size_t t = at_row(top, r, move);
      if (move && t + 1 >= m.beg && t + 1 <= m.end) {
        m.beep = true;
      } else {
        std::vector<int> out;
        bool placed = false;
        for (size_t i = 0; i < n; ++i) {
          if (i == t) {
            out.insert(out.end(), m.buffer.begin(), m.buffer.end());
            placed = true;
          }
          if (!move || i + 1 < m.beg || i + 1 > m.end) out.push_back(m.lines[i]);
        }
        if (!placed) out.insert(out.end(), m.buffer.begin(), m.buffer.end());
        m.lines = out;
        m.buffer.clear();
        m.mode = kSeBrowse;
      }
    } else {
      // ENTER in a marking mode.
      k.push_back(key(kKeyEnter, r));
      if (at < m.beg)
        m.beg = at;
      else
        m.end = at;
      std::vector<int> range, rest;
      for (size_t i = 0; i < n; ++i) (i + 1 >= m.beg && i + 1 <= m.end ? range : rest).push_back(m.lines[i]);
      bool execute = true;
      if (m.mode == kSeDelRange && range.size() > 1) {
        if (pick(4) == 0) k.push_back(key(9));
        const int answer = pick(5);
        k.push_back(key(answer < 3 ? kKeyEnter : answer == 3 ? kKeyCancel : u16{7}));
        execute = answer < 3;
        if (answer == 3) m.mode = kSeBrowse;
        if (answer == 4) m.beg = m.end = m.mark;
      }
      if (execute) {
        m.buffer = range;
        if (m.mode == kSeDelRange) {
          m.lines = rest;
          m.mode = kSeBrowse;
        } else {
          m.mode = m.mode == kSeMoveRange ? kSeMoveTarget : kSeCopyTarget;
        }
      }
    }
    for (const se_kit::answer &a : k) seen_keys.push_back(a.key);
    script.insert(script.begin(), k.begin(), k.end());
  }
};

TEST_F(SeRange, RandomRangeCommandsFollowTheModel) {
  std::vector<u32> sizes = {0, 1, 2, 3, 17, 18, 19, 60};
  for (int i = 0; i < 4; ++i) sizes.push_back(walk::rng() % 61);
  u8 ep = 200;
  for (const u32 size : sizes) {
    SCOPED_TRACE(std::to_string(size) + " lines");
    ++ep;
    if (size != 0) {
      ASSERT_NO_FATAL_FAILURE(se_kit::write(se_kit::group(size, ep)));
    }
    walk::m = model{};
    walk::m.lines = upto(static_cast<int>(size));
    walk::steps = 120;
    walk::fault.clear();
    se_kit::screen().waits.clear();
    velt::se_loop_seam = [](se_ctx *c) {
      walk::step(c);
      return false;
    };
    se_kit::call c(ep);
    const bool ok = c.edit({});
    velt::se_loop_seam = nullptr;
    se_kit::screen().waits.clear();
    EXPECT_TRUE(ok);
    EXPECT_EQ(walk::fault, "");
  }
  // Every command was met.
  for (u16 k : {kKeyDeleteMode, u16{2}, u16{3}, kKeyEnter, kKeyCancel, u16{7}, u16{9}})
    EXPECT_NE(std::find(walk::seen_keys.begin(), walk::seen_keys.end(), k), walk::seen_keys.end()) << k;
}

// The program clock from a moment of VELT_FAKE_TIME on.
void clock_at(const char *when) {
  cv_date_register();
  i32 host[2];
  ss_time(host);
  setenv("VELT_FAKE_TIME", when, 1);
  velt::os_read_fake_time(host);
}

// Placed lines keep their condition, verb and operands and carry this
// run's add stamp and the never-changed stamp; END stores the new order as
// 100, 200, ... and the next run shows it.
TEST_F(SeRange, PlacedLinesAreStampedAndStoredInTheirOrder) {
  std::vector<sc_testing::stmt> lines = se_kit::group(5, 196);
  lines[2] = sc_testing::stmt(kVerbLabel, "N    ").owner(2, "TPROC").ep(196).text(0, "LINE 3", 30);
  for (sc_testing::stmt &s : lines) std::memset(s.rec + dstmt::kAddStamp, 0x11, 16);
  ASSERT_NO_FATAL_FAILURE(se_kit::write(lines));
  static u8 stamp[8];
  static std::vector<std::vector<u8>> recs;
  const auto take = [](se_ctx *c) {
    std::memcpy(stamp, c->audit.audit_stamp, 8);
    recs.clear();
    for (se_line *l = c->lines.head.get(); l != nullptr; l = l->next.get())
      recs.emplace_back(l->rec.get(), l->rec.get() + dstmt::kLen);
  };
  clock_at("2026122004050600");
  run::at_show = take;
  // The move of 2..3 before 5, the copy of 1 after the last line.
  run r(196, {key(2, 3), key(kKeyEnter, 4), key(kKeyEnter, 6), key(3, 2), key(kKeyEnter, 2), key(kKeyEnter, 9)},
        kKeyEnd);
  i32 now[2], today[2];
  os_velt_time(now);
  const i32 fake_day = now[0];
  unsetenv("VELT_FAKE_TIME");
  os_fake_time_off[0] = os_fake_time_off[1] = 0;
  os_velt_time(today);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.changed, 1);
  const std::vector<int> order = {1, 4, 2, 3, 5, 1};
  ASSERT_EQ(r.last().lines, order);
  ASSERT_EQ(recs.size(), order.size());
  const u8 never[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  for (size_t i = 0; i < order.size(); ++i) {
    SCOPED_TRACE(i);
    const u8 *got = recs[i].data();
    const u8 *was = lines[static_cast<size_t>(order[i] - 1)].rec;
    EXPECT_EQ(std::memcmp(got + dstmt::kTf, was + dstmt::kTf, dstmt::kLen - dstmt::kTf), 0);
    const bool placed = i == 2 || i == 3 || i == 5;
    EXPECT_EQ(std::memcmp(got + dstmt::kAddStamp, placed ? stamp : was + dstmt::kAddStamp, 8), 0);
    EXPECT_EQ(std::memcmp(got + dstmt::kChgStamp, placed ? never : was + dstmt::kChgStamp, 8), 0);
    if (placed) {
      EXPECT_EQ(std::string(reinterpret_cast<const char *>(got + dstmt::kChgUser), 3), "   ");
    }
  }
  // The run's stamp is of the day the clock was set to, not of today.
  EXPECT_EQ(velt::get_u32le(stamp), static_cast<u32>(fake_day));
  EXPECT_NE(velt::get_u32le(stamp), static_cast<u32>(today[0]));
  // As stored: 100, 200, ... in the new order.
  const std::string all = se_kit::stored();
  std::vector<std::string> group;
  for (size_t at = 0; at + dstmt::kLen <= all.size(); at += dstmt::kLen + 1) {
    const auto *rec = reinterpret_cast<const u8 *>(all.data() + at);
    if (rec[dstmt::kEp] == 196 && velt::get_u16le(rec + dstmt::kVerb) != kVerbHeader)
      group.push_back(std::to_string(velt::get_u32le(rec + dstmt::kSeq)) + " " + std::to_string(id_of(rec)));
  }
  EXPECT_EQ(group, (std::vector<std::string>{"100 1", "200 4", "300 2", "400 3", "500 5", "600 1"}));
  const std::vector<std::vector<u8>> saved = recs;
  run::at_show = take;
  run again(196, {});
  ASSERT_TRUE(again.ok);
  EXPECT_EQ(again.last().lines, order);
  EXPECT_EQ(recs, saved);
}

// The line-list look-ups of the browse commands, on a list of their own.
class SeRangeLookUps : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(se_kit::start()); }
  void TearDown() override {
    while (c_.lines.head) OLD_LINE(c_.lines.head.get(), &c_.lines);
  }
  se_line *add(u16 verb, const char *ops) {
    u8 rec[dstmt::kLen];
    std::memset(rec, ' ', sizeof rec);
    velt::put_u16le(rec + dstmt::kVerb, verb);
    std::memcpy(rec + dstmt::kOps, ops, std::strlen(ops));
    se_line *l = nullptr;
    NEW_LINE(&l, rec, &c_.lines);
    lines_.push_back(l);
    return l;
  }
  se_ctx c_{};
  std::vector<se_line *> lines_;
};

TEST_F(SeRangeLookUps, ALabelIsFoundFromTheTopLineOn) {
  add(kVerbLabel, "ALPHA");
  add(0, "ALPHA");
  add(kVerbLabel, "BETA");
  add(kVerbLabel, "ALPHAX");
  add(kVerbLabel, "ALPHA");
  struct {
    size_t top;
    const char *name;
    int found;  // index in the list, -1 none
    u32 pos;
  } const cases[] = {
      {0, "ALPHA", 0, 1}, {1, "ALPHA", 4, 4}, {0, "BETA", 2, 3}, {3, "BETA", -1, 0}, {0, "GAMMA", -1, 0},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(std::to_string(k.top) + " " + k.name);
    c_.top_line = lines_[k.top];
    char name[30];
    ut_cpy_fill(name, k.name, sizeof name);
    u32 pos = 0;
    se_line *l = se_find_label(&c_, name, &pos);
    EXPECT_EQ(l, k.found < 0 ? nullptr : lines_[static_cast<size_t>(k.found)]);
    EXPECT_EQ(pos, k.pos);
  }
}

TEST_F(SeRangeLookUps, ALoopFindsItsPartner) {
  constexpr u16 kBegLoop = 7, kBegRead = 8, kEndLoop = 31, kEndRead = 33, kGoto = 37;
  add(kBegLoop, "A   1");      // 0
  add(kBegRead, "ABCFILE1X");  // 1
  add(kBegLoop, "B   1");      // 2
  add(kEndLoop, "B   ");       // 3
  add(kEndRead, "ABCFILE2X");  // 4
  add(kEndRead, "ABCFILE1Y");  // 5
  add(kEndLoop, "A   ");       // 6
  add(kGoto, "ANY");           // 7
  struct {
    u16 verb;
    const char *key;
    size_t from;
    u8 forward;
    int found;
  } const cases[] = {
      {kEndLoop, "A   ", 0, 1, 6},      {kEndLoop, "B   ", 0, 1, 3},
      {kBegLoop, "A   ", 6, 0, 0},      {kBegLoop, "B   ", 6, 0, 2},
      {kEndRead, "ABCFILE1", 1, 1, 5},  {kBegRead, "ABCFILE1", 5, 0, 1},
      {kEndRead, "ABCFILE3", 1, 1, -1}, {kEndLoop, "A   ", 6, 1, 6},
      {kEndLoop, "B   ", 5, 0, 3},      {kGoto, "", 0, 1, 7},
      {kBegLoop, "C   ", 7, 0, -1},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(std::to_string(k.verb) + " " + k.key + " from " + std::to_string(k.from));
    u8 key_bytes[8];
    std::memset(key_bytes, ' ', sizeof key_bytes);
    std::memcpy(key_bytes, k.key, std::strlen(k.key));
    se_line *l = se_find_loop(&c_, k.verb, key_bytes, lines_[k.from], k.forward);
    EXPECT_EQ(l, k.found < 0 ? nullptr : lines_[static_cast<size_t>(k.found)]);
  }
}

// Centring on a line inside a run: its top line and cursor row, and the
// window as drawn.
TEST_F(SeRange, CentringPutsTheLineMidWindow) {
  struct {
    u32 lines, on;
    int top;
    u16 cursor;
    i32 end_row;  // 0 none
  } const cases[] = {
      {40, 20, 12, 10, 0}, {40, 40, 24, 18, 19}, {40, 35, 24, 13, 19},
      {1, 1, 1, 2, 3},     {5, 4, 1, 5, 7},      {40, 1, 1, 2, 0},
  };
  u8 ep = 230;
  for (const auto &k : cases) {
    SCOPED_TRACE(std::to_string(k.on) + " of " + std::to_string(k.lines));
    ++ep;
    ASSERT_NO_FATAL_FAILURE(se_kit::write(se_kit::group(k.lines, ep)));
    static u32 on = 0;
    on = k.on;
    run::at_show = [](se_ctx *c) {
      if (se_kit::screen().shots.size() != 0) return;
      se_line *l = c->lines.head.get();
      for (u32 i = 1; i < on; ++i) l = l->next.get();
      se_center_around_line(c, 0, l);
    };
    run r(ep, {});
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.last().top, k.top);
    EXPECT_EQ(r.last().cur_row, k.cursor);
    const std::vector<std::string> &shot = se_kit::screen().shots.at(0);
    EXPECT_EQ(row(shot, k.cursor), "      *        LINE " + std::to_string(k.on));
    for (i32 r2 = 2; r2 <= kRows + 1; ++r2) EXPECT_EQ(row(shot, r2) == "[END]", r2 == k.end_row) << r2;
  }
}

}  // namespace
}  // namespace se_range_test
