// The stop screen on the headless terminal: fixture processes stopped at
// their TRAP or at a run-time error, the keys typed through the terminal's
// script, and what the screen, the run and the process's data show.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "compile/sc.h"
#include "core/com.h"
#include "core/invoc.h"
#include "core/mark.h"
#include "core/ss.h"
#include "debug/dbg.h"
#include "debug/dbg_int.h"
#include "dict/pdf.h"
#include "editor/se.h"
#include "interp/ii.h"
#include "interp/ii_err.h"
#include "interp/ii_int.h"
#include "interp/testing/ii_testing.h"
#include "interp/testing/ii_testing_fi.h"
#include "interp/testing/ii_testing_ld.h"
#include "wm/tm.h"
#include "wm/wm_headless.h"
#include "wm/wm_keys.h"
#include "wm/wm_testing.h"

namespace {

using namespace velt;
using sc_testing::stmt;
using answer = wm_testing::headless::answer;

constexpr u16 kVIf = 38, kVTimeout = 77, kVEndLoop = 31, kVBegRead = 8, kVRead = 59, kVCompute = 20;

u32 g_stop_errs = 0;
u32 g_stop_err_limit = 0;

stmt set_const(const char *field, const char *value) {
  return stmt(ii_ld_testing::kVSet).ref(0, "TST", field, 0, 2).lit(30, value);
}

// TRAP, SET BTOK 3, GOSUB S1, SET B2S 7, GOTO L9, LABEL S1, SET B4U 5,
// RETURN, LABEL L9, SET A2 "X": statements 0 to 9, on rows 2 to 11.
std::vector<stmt> stepped() {
  return {stmt(sc_testing::kVTrap),
          set_const("BTOK", "3"),
          stmt(ii_testing::kVGosub).text(0, "", 3).text(3, "S1", 30),
          set_const("B2S", "7"),
          ii_testing::label(ii_testing::kVGoto, "L9"),
          ii_testing::label(ii_testing::kVLabel, "S1"),
          set_const("B4U", "5"),
          stmt(ii_testing::kVReturn),
          ii_testing::label(ii_testing::kVLabel, "L9"),
          set_const("A2", "\"X\"")};
}

// A fixture process of the statements at event point 1, defined and
// loaded, without a debug block until the debugger makes one.
struct stop_proc {
  explicit stop_proc(std::vector<stmt> s) {
    static u32 n = 0;
    const std::string name = "DS" + std::to_string(++n);
    for (stmt &x : s) x = ii_testing::at(name.c_str(), 1, x);
    EXPECT_NO_FATAL_FAILURE(ii_testing::define(name.c_str(), s));
    p = std::make_unique<ii_testing::process>(name.c_str());
    EXPECT_EQ(p->load(), 1) << p->pcb->inv.end_status;
    // The block lives at the test's level, as at the invocation's.
    p->m->cur_ep = 1;
    EXPECT_TRUE(dbg_init(p->pcb, 0));
  }
  ~stop_proc() {
    if (p != nullptr && p->pcb->dbg) dbg_cleanup(p->pcb);
  }
  u32 run() { return p->run(1); }
  std::string value(const char *name, const char *ap = "TST") {
    u32 len = 0;
    const u8 *v = p->field(ap, name, &len);
    return v == nullptr ? "none" : std::string(reinterpret_cast<const char *>(v), len);
  }
  i64 number(const char *name) {
    u32 len = 0;
    const u8 *v = p->field("TST", name, &len);
    if (v == nullptr) return -1;
    i64 out = 0;
    for (u32 i = len; i-- > 0;) out = out * 256 + v[i];
    return out;
  }
  std::unique_ptr<ii_testing::process> p;
};

class DbgStop : public ::testing::Test {
 protected:
  wm_testing::headless term;

  // The test kit this fixture's processes run on.
  virtual void start_kit() { ii_ld_testing::start(); }
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(start_kit());
    wm_testing::screen_settings();
    term.install();
    ASSERT_NO_FATAL_FAILURE(wm_testing::data_entry_keymap());
    u32 status = 0;
    ASSERT_EQ(wm_init(&status), 1) << status;
    se_init();
    dbg_register();
    dbg_ctl_reset();
    com->no_dbg_traps = 0;
    g_stop_errs = 0;
    g_stop_err_limit = 0;
    // System errors are counted and answered "continue", or "cancel" past
    // the limit.
    sys_err_box_cancel_point = [](const char *, u32) {
      ++g_stop_errs;
      return g_stop_err_limit != 0 && g_stop_errs > g_stop_err_limit;
    };
  }
  void TearDown() override {
    ii_ld_testing::stop();
    sys_err_box_cancel_point = nullptr;
    dbg_init_point = nullptr;
    dbg_stmt_point = nullptr;
    dbg_cleanup_point = nullptr;
    dbg_ctl_point = nullptr;
    dbg_chk_watches_point = nullptr;
    dbg_child_run_point = nullptr;
    dbg_ctl_reset();
    com->no_dbg_traps = 1;
    wm_finish();
    wm_testing::screen_reset();
  }
  // The keys, each at the cursor the show put (row 0) unless given; a
  // show beyond them gets CANCEL, which ends the run (spare() tells how
  // many were left).
  void keys(std::vector<answer> a) {
    for (answer &x : a) term.script.push_back(x);
    for (int i = 0; i < kSpare; ++i) term.script.push_back(key(0x116));
  }
  size_t spare() const { return term.script.size(); }
  // The keys, each at the cursor the show put.
  static std::vector<answer> at_cursor(const std::vector<u16> &ks) {
    std::vector<answer> a;
    for (u16 k : ks) a.push_back(key(k));
    return a;
  }
  static constexpr int kSpare = 3;
  // The attribute of the option window's first row at every show marked.
  std::vector<u32> opt_attrs;
  static answer key(u16 k, i32 row = 0, i32 col = 1) {
    answer a;
    a.row = row;
    a.col = col;
    a.key = k;
    return a;
  }
  // At every show: the statement rows 2 to last as one character each, "c"
  // current (0x40), "s" a stop (0x200), "b" both, "." neither, after "!"
  // when the show beeps.
  void watch_marks(std::vector<std::string> *out, size_t n, i32 last = 11) {
    for (size_t i = 0; i < n; ++i)
      term.waits.push_back([this, out, last] {
        std::string m = (term.modes.back() & kShowBeep) ? "!" : "";
        opt_attrs.push_back(term.attr_at(term.rows - 4, 40) & 0x240);
        for (i32 r = 2; r <= last; ++r) {
          const u32 a = term.attr_at(r, 1) & 0x240;
          m += a == 0x240 ? 'b' : a == 0x40 ? 'c' : a == 0x200 ? 's' : '.';
        }
        out->push_back(m);
      });
  }
  // At every show: the row of the current statement (attribute 0x40), 0
  // for none.
  void watch_shows(std::vector<i32> *rows, size_t n) {
    for (size_t i = 0; i < n; ++i)
      term.waits.push_back([this, rows] {
        i32 cur = 0;
        for (i32 r = 2; r <= term.rows - 8; ++r)
          if (term.attr_at(r, 1) & 0x40) cur = r;
        rows->push_back(cur);
      });
  }
};

std::string trimmed(std::string s) {
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}
std::string stripped(const std::string &s) {
  const std::string t = trimmed(s);
  return t.substr(std::min(t.size(), t.find_first_not_of(' ')));
}

// The rows of the statements of stepped(): statement n on row n + 2.
constexpr i32 row_of(int n) { return n + 2; }

TEST_F(DbgStop, ATrapStopListsTheEventPointWithTheCurrentLineAndTheHeader) {
  stop_proc pr(stepped());
  keys({key(0)});
  std::vector<i32> rows;
  watch_shows(&rows, 1);
  EXPECT_EQ(pr.run(), 1u);
  ASSERT_EQ(term.shots.size(), 1u);
  const std::vector<std::string> &shot = term.shots[0];
  EXPECT_EQ(shot[0].substr(0, 5), "     ");
  EXPECT_EQ(shot[0].substr(6, 3), pr.p->m->name[0] == 'D' ? "DS1" : "???");
  EXPECT_EQ(trimmed(shot[0].substr(61)), "Subroutine");
  EXPECT_EQ(trimmed(shot[1]), "      TRAP");
  // A token constant shows its token's text.
  EXPECT_EQ(trimmed(shot[2]), "      SET      TST BTOK                       =      BLUE");
  EXPECT_EQ(trimmed(shot[10]), "      SET      TST A2                         =      \"X\"");
  EXPECT_EQ(rows, std::vector<i32>{row_of(0)});
  EXPECT_EQ(spare(), size_t{kSpare});
  EXPECT_EQ(g_stop_errs, 0u);
}

// The header's T/F picture shows levels 5 to 1 of the mask.
TEST_F(DbgStop, TheHeaderShowsTheMasksLevelsFiveToOne) {
  stop_proc pr(stepped());
  const struct {
    u32 mask;
    const char *pic;
  } cases[] = {{kTfBlank, "     "}, {0x001, "----T"}, {0x100, "T----"}, {0x2C6, "F -TF"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.mask);
    term.shots.clear();
    keys({key(0)});
    EXPECT_EQ(pr.p->run(1, c.mask), 1u);
    ASSERT_EQ(term.shots.size(), 1u);
    EXPECT_EQ(term.shots[0][0].substr(0, 5), c.pic);
    term.script.clear();
  }
}

// Each way of going on, as the statements the next stops are at and the
// data the run leaves.
TEST_F(DbgStop, TheCommandsStopWhereTheySay) {
  const struct {
    const char *what;
    std::vector<u16> keys;
    std::vector<i32> stops;  // the current row at each show
    i64 btok, b2s, b4u;
  } cases[] = {
      {"run", {0}, {row_of(0)}, 3, 7, 5},
      {"step", {1, 1, 0}, {row_of(0), row_of(1), row_of(2)}, 3, 7, 5},
      {"to RETURN", {2, 0}, {row_of(0), row_of(7)}, 3, 7, 5},
      {"to the end", {3, 0}, {row_of(0), row_of(9)}, 3, 7, 5},
      // ENTER on GOSUB stops after the subroutine, none of its statements
      // stopping; on any other statement it steps.
      {"over GOSUB", {1, 1, kKeyEnter, 0}, {row_of(0), row_of(1), row_of(2), row_of(3)}, 3, 7, 5},
      {"ENTER steps", {kKeyEnter, 0}, {row_of(0), row_of(1)}, 3, 7, 5},
      // Keys without a command do nothing.
      {"ignored", {4, kKeyPrevImage, kKeyRedisplay, 0}, {row_of(0), row_of(0), row_of(0), row_of(0)}, 3, 7, 5},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    stop_proc pr(stepped());
    keys(at_cursor(c.keys));
    std::vector<i32> rows;
    watch_shows(&rows, c.stops.size());
    EXPECT_EQ(pr.run(), 1u);
    EXPECT_EQ(rows, c.stops);
    EXPECT_EQ(spare(), size_t{kSpare});
    EXPECT_EQ(pr.number("BTOK"), c.btok);
    EXPECT_EQ(pr.number("B2S"), c.b2s);
    EXPECT_EQ(pr.number("B4U"), c.b4u);
    term.script.clear();
    term.waits.clear();
    dbg_ctl_reset();
  }
  EXPECT_EQ(g_stop_errs, 0u);
}

// The OPTION field the parent reads.
u16 option_of(PCB *pcb) {
  const u8 *pdf4 = pcb_pdf4(pcb, pdf::kPdfOption + 2);
  return pdf4 == nullptr ? 0 : get_u16le(pdf4 + pdf::kPdfOption);
}

// SELECT, ADD and CANCEL, as the marks of each show, the run's end, the
// OPTION field and the data the run leaves.
TEST_F(DbgStop, BreakpointsJumpsAndCancel) {
  const struct {
    const char *what;
    std::vector<answer> keys;
    std::vector<std::string> marks;
    u32 end;
    i64 btok, b2s, b4u;
    bool again_stops;  // a second run stops at all
  } cases[] = {
      // A breakpoint on SET B4U: shown, and the run stops there.
      {"breakpoint",
       {key(kKeySelect, row_of(6)), key(0), key(0)},
       {"b.........", "b.....s...", "s.....b..."},
       1,
       3,
       7,
       5,
       true},
      // SELECT again takes it away.
      {"breakpoint off",
       {key(kKeySelect, row_of(6)), key(kKeySelect, row_of(6)), key(0)},
       {"b.........", "b.....s...", "b........."},
       1,
       3,
       7,
       5,
       true},
      // On the TRAP line it disables the TRAP: no stop attribute, and the
      // next run does not stop.
      {"trap disabled", {key(kKeySelect, row_of(0)), key(0)}, {"b.........", "c........."}, 1, 3, 7, 5, false},
      // A line without code cannot hold one.
      {"label", {key(kKeySelect, row_of(5)), key(0)}, {"b.........", "!b........."}, 1, 3, 7, 5, true},
      // ADD at the TRAP only beeps.
      {"add at trap", {key(kKeyAddMode, row_of(3)), key(0)}, {"b.........", "!b........."}, 1, 3, 7, 5, true},
      // ADD elsewhere goes on at the chosen statement: the SET of BTOK and
      // the subroutine are skipped.
      {"add",
       {key(1), key(kKeyAddMode, row_of(3)), key(0)},
       {"b.........", "sc........", "s..c......"},
       1,
       0,
       7,
       0,
       true},
      {"cancel", {key(::kKeyCancel)}, {"b........."}, 4, 0, 0, 0, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    stop_proc pr(stepped());
    keys(c.keys);
    std::vector<std::string> marks;
    watch_marks(&marks, c.marks.size());
    EXPECT_EQ(pr.run(), c.end);
    EXPECT_EQ(marks, c.marks);
    EXPECT_EQ(spare(), size_t{kSpare});
    EXPECT_EQ(option_of(pr.p->pcb), c.end == 4 ? kOptionCancel : 0);
    EXPECT_EQ(pr.number("BTOK"), c.btok);
    EXPECT_EQ(pr.number("B2S"), c.b2s);
    EXPECT_EQ(pr.number("B4U"), c.b4u);
    term.script.clear();
    term.waits.clear();
    // The breakpoints stay with the module for the next run.
    keys({key(0), key(0)});
    const size_t shows = term.shots.size();
    EXPECT_EQ(pr.run(), 1u);
    EXPECT_EQ(term.shots.size() > shows, c.again_stops);
    term.script.clear();
    dbg_ctl_reset();
  }
  EXPECT_EQ(g_stop_errs, 0u);
}

// A token constant shows its token's text, one starting with "-" shows
// blank, an unknown number "?" over the token's length.
TEST_F(DbgStop, TokenConstantsInTheListing) {
  stop_proc pr({stmt(sc_testing::kVTrap), set_const("BTOK", "2"), set_const("BTOK", "-2"), set_const("BTOK", "7")});
  keys({key(0)});
  pr.run();
  ASSERT_FALSE(term.shots.empty());
  const std::vector<std::string> &shot = term.shots[0];
  EXPECT_EQ(trimmed(shot[2]), "      SET      TST BTOK                       =      GREEN");
  EXPECT_EQ(trimmed(shot[3]), "      SET      TST BTOK                       =");
  EXPECT_EQ(trimmed(shot[4]), "      SET      TST BTOK                       =      ??????????");
}

// COPY of the subroutine DSUB (SET B4U 5, SET A2 "Y"): ENTER steps over
// the copied statements, which the host's listing leaves out; a step into
// them lists the subroutine's own statements.
TEST_F(DbgStop, CopiedStatementsAreSteppedOverAndListedApart) {
  std::vector<stmt> sub = {set_const("B4U", "5"), set_const("A2", "\"Y\"")};
  for (stmt &x : sub) x.owner(6, "DSUB");
  ASSERT_NO_FATAL_FAILURE(sc_testing::write_stmts(sub));
  ASSERT_NO_FATAL_FAILURE(sc_testing::write_procs({"DSUB"}));
  const struct {
    const char *what;
    std::vector<u16> keys;
    std::vector<std::string> current;  // the current line at each show
  } cases[] = {
      {"over", {1, kKeyEnter, 0}, {"TRAP", "COPY     TST DSUB", "SET      TST B2S                        =      7"}},
      {"into",
       {1, 1, 1, 0},
       {"TRAP", "COPY     TST DSUB", "SET      TST B4U                        =      5",
        "SET      TST A2                         =      \"Y\""}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    stop_proc pr({stmt(sc_testing::kVTrap), stmt(21).text(0, "TST", 3).text(3, "DSUB", 30), set_const("B2S", "7")});
    keys(at_cursor(c.keys));
    std::vector<i32> rows;
    watch_shows(&rows, c.keys.size());
    EXPECT_EQ(pr.run(), 1u);
    EXPECT_EQ(spare(), size_t{kSpare});
    ASSERT_EQ(rows.size(), c.current.size());
    std::vector<std::string> current;
    for (size_t i = 0; i < rows.size(); ++i)
      current.push_back(rows[i] == 0 ? "" : stripped(term.shots[i][static_cast<size_t>(rows[i] - 1)]));
    EXPECT_EQ(current, c.current);
    // The host's listing: its three statements only.
    EXPECT_EQ(trimmed(term.shots[0][4]), "");
    EXPECT_EQ(pr.number("B4U"), 5);
    term.script.clear();
    term.waits.clear();
    term.shots.clear();
    dbg_ctl_reset();
  }
  EXPECT_EQ(g_stop_errs, 0u);
}

// TRAP and 29 SETs of B2S to 1 .. 29: 30 statements over 15 rows.
std::vector<stmt> long_one() {
  std::vector<stmt> out{stmt(sc_testing::kVTrap)};
  for (int i = 1; i < 30; ++i) out.push_back(set_const("B2S", std::to_string(i).c_str()));
  return out;
}

// The statement listed first after each scroll key: its number, from the
// value its line sets (0 the TRAP).
TEST_F(DbgStop, TheScrollKeysPageThroughTheListing) {
  const struct {
    bool long_one;
    std::vector<u16> keys;
    std::vector<int> first;  // at each show after the first
  } cases[] = {
      {true,
       {kKeyScrollNext, kKeyScrollNext, kKeyScrollLast, kKeyScrollUp, kKeyScrollDown, kKeyScrollPrev, kKeyScrollPrev,
        kKeyScrollNext, kKeyScrollUp, kKeyScrollFirst},
       {14, 14, 15, 15, 14, 0, 0, 14, 15, 0}},
      // A short event point's last page is all of it.
      {false, {kKeyScrollLast, kKeyScrollNext, kKeyScrollUp}, {0, 0, 0}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.long_one);
    stop_proc pr(c.long_one ? long_one() : stepped());
    std::vector<answer> a = at_cursor(c.keys);
    a.push_back(key(0));
    keys(a);
    EXPECT_EQ(pr.run(), 1u);
    ASSERT_EQ(term.shots.size(), c.keys.size() + 1);
    std::vector<int> first;
    for (size_t i = 1; i < term.shots.size(); ++i) {
      const std::string row = trimmed(term.shots[i][1]);
      first.push_back(row == "      TRAP" ? 0 : std::stoi(row.substr(row.rfind(' ') + 1)));
    }
    EXPECT_EQ(first, c.first);
    term.script.clear();
    term.shots.clear();
  }
}

// SET B2S 1, RETURN without GOSUB (error 300410), SET B4U 9.
std::vector<stmt> failing() { return {set_const("B2S", "1"), stmt(ii_testing::kVReturn), set_const("B4U", "9")}; }

std::string centred(const std::string &text, size_t width) {
  std::string out(width, ' ');
  out.replace((width - text.size()) / 2, text.size(), text);
  return out;
}

// The error stop: the error's text in the option window, every key but
// the few it takes ignored, ADD going on and CANCEL ending the process.
TEST_F(DbgStop, AnErrorStopShowsTheErrorAndTakesOnlyAddAndCancel) {
  const struct {
    const char *what;
    std::vector<answer> keys;
    std::vector<std::string> marks;
    u32 end;
    i64 b4u;
  } cases[] = {
      {"add",
       {key(0), key(1), key(2), key(3), key(kKeyEnter), key(kKeyAddMode, row_of(2)), key(0)},
       {"!.b.", ".b.", ".b.", ".b.", ".b.", ".b.", "..c"},
       1,
       9},
      {"cancel", {key(::kKeyCancel)}, {"!.b."}, 4, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    stop_proc pr(failing());
    keys(c.keys);
    std::vector<std::string> marks;
    watch_marks(&marks, c.marks.size(), 4);
    EXPECT_EQ(pr.run(), c.end);
    EXPECT_EQ(marks, c.marks);
    EXPECT_EQ(spare(), size_t{kSpare});
    EXPECT_EQ(option_of(pr.p->pcb), c.end == 4 ? kOptionCancel : 0);
    EXPECT_EQ(pr.number("B2S"), 1);
    EXPECT_EQ(pr.number("B4U"), c.b4u);
    ASSERT_FALSE(term.shots.empty());
    const std::vector<std::string> &shot = term.shots[0];
    EXPECT_EQ(shot[19], centred("ERROR - RETURN without a GOSUB", 80));
    ASSERT_FALSE(opt_attrs.empty());
    EXPECT_EQ(opt_attrs[0], 0x240u);
    EXPECT_EQ(trimmed(shot[20]), trimmed(dbg_msg_text(300180, 80)));
    EXPECT_NE(trimmed(shot[20]), "");
    // Going on shows the legend again.
    if (c.end == 1) {
      EXPECT_EQ(term.shots.back()[19].substr(8, 5), "0 Run");
      EXPECT_EQ(opt_attrs.back(), 0u);
    }
    term.script.clear();
    term.waits.clear();
    term.shots.clear();
    opt_attrs.clear();
  }
  EXPECT_EQ(g_stop_errs, 0u);
}

// An error at an instruction no statement covers: the system error once,
// then the error ends the event point as without the debugger (a repeated
// report would be answered CANCEL here, ending the run with 3).
TEST_F(DbgStop, AnErrorStopThatCannotBeShownReportsOnceAndEndsAsWithoutTheDebugger) {
  stop_proc pr(failing());
  auto *d = static_cast<dbg_blk *>(pr.p->pcb->dbg.get());
  const u32 traps = d->trap_cnt;
  d->trap_cnt = 0;
  d->head.cur[0] = d->head.cur[1] = 0;
  g_stop_err_limit = 3;
  keys({});
  EXPECT_EQ(pr.run(), kErrOverflow);
  EXPECT_EQ(g_stop_errs, 1u);
  EXPECT_TRUE(term.shots.empty());
  EXPECT_EQ(pr.number("B4U"), 0);
  d->trap_cnt = traps;
}

// TRAP, then SETs that give the process the areas of WLIST (5
// occurrences of 6), B2S, A2, B4U from 0LA's AI, P10 from 0LA's A and A10
// from the group AGROUP.
std::vector<stmt> with_fields() {
  return {stmt(sc_testing::kVTrap),
          stmt(ii_ld_testing::kVSet).ref(0, "TST", "WLIST", 1, 0).lit(30, "\"AB\""),
          set_const("B2S", "7"),
          set_const("A2", "\"X\""),
          stmt(ii_ld_testing::kVSet).ref(0, "TST", "B4U", 0, 2).ref(30, "0LA", "AI", 0, 2),
          stmt(ii_ld_testing::kVSet).ref(0, "TST", "P10", 0, 2).ref(30, "0LA", "A", 0, 2),
          stmt(ii_ld_testing::kVSet).ref(0, "TST", "A10", 0, 2).ref(30, "TST", "AGROUP", 0, 2)};
}

// A field line as "ap|name|occ|value", each trimmed.
std::string line_of(const dbg_fld_line &f) {
  return trimmed(std::string(f.ap, 3)) + "|" + trimmed(std::string(f.name, 22)) + "|" + trimmed(std::string(f.occ, 3)) +
         "|" + stripped(std::string(f.value, 80));
}

class DbgFields : public DbgStop {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(DbgStop::SetUp());
    pr = std::make_unique<stop_proc>(with_fields());
    c.pcb = pr->p->pcb;
    d = static_cast<dbg_blk *>(c.pcb->dbg.get());
    u32 len = 0;
    wlist = pr->p->field("TST", "WLIST", &len);
    ASSERT_NE(wlist, nullptr);
    ASSERT_EQ(len, 6u);
    for (int i = 0; i < 5; ++i) std::memcpy(wlist + 6 * i, ("WLST" + std::to_string(i + 1) + " ").data(), 6);
    put_u16le(field("B2S"), 7);
    field("A2")[0] = 'X';
    field("A2")[1] = ' ';
    ai = pr->p->field("0LA", "AI");
    a = pr->p->field("0LA", "A");
    ASSERT_NE(ai, nullptr);
    ASSERT_NE(a, nullptr);
  }
  void TearDown() override {
    pr.reset();
    DbgStop::TearDown();
  }
  u8 *field(const char *name) { return pr->p->field("TST", name); }
  // 0LA's packed A set to n (n below 10^15 in magnitude).
  void set_a(i64 n) {
    std::memset(a, 0, 8);
    u64 v = static_cast<u64>(n < 0 ? -n : n);
    a[7] = static_cast<u8>(((v % 10) << 4) | (n < 0 ? 0x0D : 0x0C));
    v /= 10;
    for (int i = 6; i >= 0 && v != 0; --i) {
      a[i] = static_cast<u8>(v % 10);
      v /= 10;
      a[i] |= static_cast<u8>((v % 10) << 4);
      v /= 10;
    }
  }
  std::unique_ptr<stop_proc> pr;
  ii_call c{};
  dbg_blk *d = nullptr;
  u8 *wlist = nullptr, *ai = nullptr, *a = nullptr;
};

// Which operands each verb shows, and how.
TEST_F(DbgFields, TheFieldLinesByVerb) {
  put_u16le(ai, 2);
  const std::string q80(80, '?');
  const struct {
    const char *what;
    stmt s;
    bool result;
    std::string line1, line2;
  } cases[] = {
      {"IF", stmt(kVIf).ref(0, "TST", "B2S", 0, 2).lit(30, "5"), true, "TST|B2S||7", "|||"},
      {"SET", stmt(ii_ld_testing::kVSet).ref(0, "TST", "A2", 0, 2).ref(30, "TST", "B2S", 0, 2), true, "TST|A2||X",
       "TST|B2S||7"},
      {"TIMEOUT", stmt(kVTimeout).lit(0, "10").ref(30, "TST", "B2S", 0, 2), true, "TST|B2S||7", "|||"},
      // END LOOP's index field of 0LA, occurrence 1.
      {"END LOOP", stmt(kVEndLoop).text(0, "AI", 4), true, "---|AI|001|2", "|||"},
      {"BEG READ", stmt(kVBegRead).ref(0, "TST", "B2S", 0, 2), true, "|||", "|||"},
      {"READ", stmt(kVRead).ref(0, "TST", "B2S", 0, 2), true, "|||", "|||"},
      {"COMPUTE", stmt(kVCompute).ref(0, "TST", "B4U", 0, 2).ref(30, "TST", "B2S", 0, 2), true, "TST|B4U||0",
       "TST|B2S||7"},
      {"GOTO", ii_testing::label(ii_testing::kVGoto, "L1"), false, "|||", "|||"},
      // Occurrences: three digits, a binary index field, a packed one.
      {"occurrence", stmt(ii_ld_testing::kVSet).ref(0, "TST", "WLIST", 3, 0), true, "TST|WLIST|003|WLST3", "|||"},
      {"binary index", stmt(ii_ld_testing::kVSet).occ_var(0, "TST", "WLIST", "AI"), true, "TST|WLIST|AI|WLST2", "|||"},
      {"packed index", stmt(ii_ld_testing::kVSet).occ_var(0, "TST", "WLIST", "A "), true, "TST|WLIST|A|WLST4", "|||"},
      {"unknown field", stmt(ii_ld_testing::kVSet).ref(0, "TST", "NOSUCH", 0, 2), true, "TST|NOSUCH||" + q80, "|||"},
  };
  set_a(4);
  for (const auto &x : cases) {
    SCOPED_TRACE(x.what);
    u8 f1 = 9, f2 = 9;
    EXPECT_EQ(set_data_val(&c, x.s.rec, &f1, &f2), x.result);
    EXPECT_EQ(line_of(d->fl[0]), x.line1);
    EXPECT_EQ(line_of(d->fl[1]), x.line2);
    EXPECT_EQ(f1 | f2, 0);
  }
  EXPECT_EQ(g_stop_errs, 0u);
}

// An occurrence outside the field shows "?" and is neither read nor
// written (ASan guards the bytes around the area); "12 " is occurrence 1.
TEST_F(DbgFields, AnOccurrenceOutsideTheFieldIsRefused) {
  const struct {
    const char *occ;
    i32 ai_value;
    i64 a_value;
    int n;  // the occurrence taken; 0 refused
  } cases[] = {
      {"001", 0, 0, 1},         {"005", 0, 0, 5}, {"12 ", 0, 0, 1}, {"000", 0, 0, 0},
      {"006", 0, 0, 0},         {"999", 0, 0, 0}, {"AI", 0, 0, 0},  {"AI", -1, 0, 0},
      {"AI", 5, 0, 5},          {"AI", 6, 0, 0},  {"A ", 0, -1, 0}, {"A ", 0, 999999999999999, 0},
      {"A ", 0, 4294967297, 0}, {"A ", 0, 2, 2},
  };
  const std::string b2s(reinterpret_cast<const char *>(field("B2S")), 2);
  for (const auto &x : cases) {
    SCOPED_TRACE(std::string(x.occ) + " " + std::to_string(x.ai_value) + " " + std::to_string(x.a_value));
    put_u16le(ai, static_cast<u16>(x.ai_value));
    set_a(x.a_value);
    dbg_fld_line &f = d->fl[0];
    std::memset(&f, ' ', sizeof f);
    std::memcpy(f.ap, "TST", 3);
    std::memcpy(f.name, "WLIST", 5);
    std::memcpy(f.occ, x.occ, std::strlen(x.occ));
    u8 flags = 0;
    EXPECT_EQ(cnv_fld_val(&c, 1, 1, &flags), x.n != 0);
    if (x.n != 0) {
      EXPECT_EQ(trimmed(std::string(f.value, 80)), "WLST" + std::to_string(x.n));
    }
    // Towards the field: only the occurrence taken is written.
    std::memset(f.value, ' ', sizeof f.value);
    std::memcpy(f.value, "NEW", 3);
    std::string want(reinterpret_cast<const char *>(wlist), 30);
    if (x.n != 0) want.replace(static_cast<size_t>(6 * (x.n - 1)), 6, "NEW   ");
    EXPECT_EQ(cnv_fld_val(&c, 1, 0, &flags), x.n != 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(wlist), 30), want);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(field("B2S")), 2), b2s);
    for (int i = 0; i < 5; ++i) std::memcpy(wlist + 6 * i, ("WLST" + std::to_string(i + 1) + " ").data(), 6);
  }
  EXPECT_EQ(g_stop_errs, 0u);
}

// The rows of the field lines on a 24-row screen.
constexpr i32 kLine1 = 18, kLine2 = 19, kValue = 33;

answer typed(i32 row, i32 col, const char *text, u16 k) {
  answer a;
  a.row = row;
  a.col = col;
  a.text = text;
  a.key = k;
  return a;
}

// CHANGE and INQUIRE on the stop screen of with_fields(): statement 4 is
// SET B4U = 0LA AI, statement 6 SET A10 = AGROUP (a group: raw), statement
// 1 SET WLIST(1).
TEST_F(DbgFields, TypedValuesAreStoredInTheirFieldsOnly) {
  u8 *group = field("AGROUP");
  ASSERT_NE(group, nullptr);
  std::memcpy(group, "GRP\x01\x02GROUP", 10);
  // The value column shows 48 of the line's 80 characters.
  const std::string q48(48, '?');
  const struct {
    const char *what;
    std::vector<answer> keys;
    u32 end;
    i64 ai, b4u;
    const char *group;
    i32 row;            // a field line to look at in the show after the typing
    const char *shown;  // its value there
  } cases[] = {
      {"stored",
       {key(kKeyChangeMode, row_of(4)), typed(kLine2, kValue, "9", kKeyEnter), key(0)},
       1,
       9,
       9,
       "GRP\x01\x02GROUP",
       kLine2,
       "9"},
      // Whatever key ends the typing only stores and shows again.
      {"cancel only stores",
       {key(kKeyChangeMode, row_of(4)), typed(kLine2, kValue, "8", ::kKeyCancel), key(0)},
       1,
       8,
       8,
       "GRP\x01\x02GROUP",
       kLine2,
       "8"},
      {"not a number",
       {key(kKeyChangeMode, row_of(4)), typed(kLine2, kValue, "abc", kKeyEnter), key(0)},
       1,
       0,
       0,
       "GRP\x01\x02GROUP",
       kLine2,
       q48.c_str()},
      // A raw field shows its odd bytes as "`" and keeps its value.
      {"raw",
       {key(kKeyChangeMode, row_of(6)), typed(kLine2, kValue, "ZZZ", kKeyEnter), key(0)},
       1,
       0,
       0,
       "GRP\x01\x02GROUP",
       kLine2,
       "GRP``GROUP"},
      // INQUIRE of a typed field shows its occurrence 1, whatever was typed.
      {"inquire",
       {key(1), key(kKeyInquireMode), typed(kLine1, 29, "003", kKeyEnter), key(0), key(0)},
       1,
       0,
       0,
       "GRP\x01\x02GROUP",
       kLine1,
       "WLST1"},
  };
  for (const auto &x : cases) {
    SCOPED_TRACE(x.what);
    put_u16le(ai, 0);
    put_u16le(field("B4U"), 0);
    for (int i = 0; i < 5; ++i) std::memcpy(wlist + 6 * i, ("WLST" + std::to_string(i + 1) + " ").data(), 6);
    keys(x.keys);
    EXPECT_EQ(pr->run(), x.end);
    EXPECT_EQ(spare(), size_t{kSpare});
    EXPECT_EQ(get_u16le(ai), x.ai);
    EXPECT_EQ(pr->number("B4U"), x.b4u);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(group), 10), x.group);
    // The show after the one the value was typed at.
    const size_t at = x.keys.size() - (std::string(x.what) == "inquire" ? 2 : 1);
    ASSERT_GT(term.shots.size(), at);
    EXPECT_EQ(stripped(term.shots[at][static_cast<size_t>(x.row - 1)].substr(kValue - 1)), x.shown);
    term.script.clear();
    term.shots.clear();
    dbg_ctl_reset();
  }
  EXPECT_EQ(g_stop_errs, 0u);
}

// DELETE and DIRECT PROC1 start their processes on the debugger's screen,
// the stopped process their parent.
TEST_F(DbgFields, TheWatchAndStackScreensRunAsChildren) {
  static std::vector<invoc> runs;
  runs.clear();
  dbg_child_run_point = [](invoc *inv) { runs.push_back(*inv); };
  keys({key(kKeyDeleteMode), key(kKeyDirect1), key(0)});
  EXPECT_EQ(pr->run(), 1u);
  ASSERT_EQ(runs.size(), 2u);
  const char *names[] = {"WATCH FIELD", "STACK (EDIT)"};
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(names[i]);
    const invoc &inv = runs[i];
    EXPECT_EQ(std::string(inv.ap, 3), "0LA");
    EXPECT_EQ(std::string(inv.ver, 2), "00");
    EXPECT_EQ(inv.type, 2);
    EXPECT_EQ(trimmed(std::string(inv.name, 30)), names[i]);
    EXPECT_EQ(inv.kind, 0);
    EXPECT_EQ(inv.parent.get(), pr->p->pcb);
    EXPECT_EQ(inv.surface1.get(), d->srf1);
    EXPECT_EQ(inv.surface2.get(), d->srf2);
  }
}

// A watch added from the watch screen stops the run when its field
// changes, after WATCH TRIGGER ran.
TEST_F(DbgFields, AWatchAddedFromTheStopScreenStopsTheRunWhenItsFieldChanges) {
  static PCB *parent = nullptr;
  static std::vector<std::string> triggered;
  triggered.clear();
  dbg_child_run_point = [](invoc *inv) {
    parent = inv->parent.get();
    EXPECT_TRUE(add_watch(parent, "TST", "B2S", 1));
  };
  dbg_trigger_run_point = [](invoc *inv) { triggered.push_back(trimmed(std::string(inv->name, 30))); };
  put_u16le(field("B2S"), 0);
  // DELETE at the TRAP, then on: SET B2S 7 changes the field.
  keys({key(kKeyDeleteMode), key(0), key(0)});
  std::vector<i32> rows;
  watch_shows(&rows, 3);
  EXPECT_EQ(pr->run(), 1u);
  EXPECT_EQ(parent, pr->p->pcb);
  EXPECT_EQ(triggered, std::vector<std::string>{"WATCH TRIGGER"});
  // The TRAP twice (the DELETE shows the screen again), then the stop
  // after the change: at the statement after SET B2S.
  EXPECT_EQ(rows, (std::vector<i32>{row_of(0), row_of(0), row_of(3)}));
  EXPECT_EQ(spare(), size_t{kSpare});
  cleanup_watches(pr->p->pcb);
  dbg_trigger_run_point = nullptr;
}

// The record area of FSTKEY: FS CODE (4), FS NAME (6, one occurrence),
// FS SUB (2), FS CLASS (4), FS DATA (16). An occurrence of FS NAME other
// than 1 would reach FS CODE before it or the fields after it.
class DbgRecord : public DbgStop {
 protected:
  void start_kit() override { ii_testing_fi::start(); }
};

TEST_F(DbgRecord, AnOccurrenceOutsideTheFieldLeavesTheRecordAlone) {
  ii_testing_fi::proc p("DSREC", {stmt(ii_ld_testing::kVSet).ref(0, "FST", "FS NAME", 0, 2).lit(30, "\"AB\"").ep(1)});
  ASSERT_TRUE(p.loaded);
  p.m->cur_ep = 1;
  ASSERT_TRUE(dbg_init(p.pcb, 0));
  ii_call c{};
  c.pcb = p.pcb;
  auto *d = static_cast<dbg_blk *>(p.pcb->dbg.get());
  u8 *rec = p.rec("FST", "FSTKEY");
  ASSERT_NE(rec, nullptr);
  const std::string kRec = "CODENAME01SBCLASDATADATADATADATA";
  const struct {
    const char *occ;
    bool ok;
  } cases[] = {{"001", true},  {"12 ", true},  {"   ", true}, {"000", false},
               {"002", false}, {"003", false}, {"999", false}};
  for (const auto &x : cases) {
    SCOPED_TRACE(x.occ);
    std::memcpy(rec, kRec.data(), kRec.size());
    dbg_fld_line &f = d->fl[0];
    std::memset(&f, ' ', sizeof f);
    std::memcpy(f.ap, "FST", 3);
    std::memcpy(f.name, "FS NAME", 7);
    std::memcpy(f.occ, x.occ, 3);
    u8 flags = 0;
    EXPECT_EQ(cnv_fld_val(&c, 1, 1, &flags), x.ok);
    if (x.ok) {
      EXPECT_EQ(trimmed(std::string(f.value, 80)), "NAME01");
    }
    std::memset(f.value, ' ', sizeof f.value);
    std::memcpy(f.value, "NEW", 3);
    EXPECT_EQ(cnv_fld_val(&c, 1, 0, &flags), x.ok);
    std::string want = kRec;
    if (x.ok) want.replace(4, 6, "NEW   ");
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(rec), kRec.size()), want);
  }
  dbg_cleanup(p.pcb);
  EXPECT_EQ(g_stop_errs, 0u);
}

}  // namespace
