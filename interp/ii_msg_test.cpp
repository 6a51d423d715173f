// The message statements and REFRESH on the image stand-in.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/com.h"
#include "core/mark.h"
#include "core/mm.h"
#include "core/ss_path.h"
#include "dict/pdf.h"
#include "interp/ii_err.h"
#include "interp/ii_img.h"
#include "interp/testing/ii_testing_img.h"
#include "process/testing/pc_run.h"
#include "wm/tm.h"
#include "wm/wm_keys.h"

namespace {
namespace ii_msg_test {

using namespace velt;
using namespace ii_testing;
using sc_testing::stmt;

// One line of a message list.
struct line {
  u16 kind;
  std::string text;
};
std::vector<line> lines(arb *list) {
  std::vector<line> out;
  for (const std::string &r : pc_run::records(list, 0)) {
    const u8 *p = reinterpret_cast<const u8 *>(r.data());
    out.push_back({get_u16le(p + 4), std::string(r.data() + 8, get_u16le(p + 6))});
  }
  return out;
}

class Msg : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ii_testing::start());
    ut_cpy_fill(com->labels[kLblError], "ERROR", 30);
    ut_cpy_fill(com->labels[kLblWarning], "WARNING", 30);
    com->error_len = 5;
    com->warning_len = 7;
  }
  void up(std::vector<stmt> stmts, u16 ep = 43) { ASSERT_NO_FATAL_FAILURE(screen_up(&s, std::move(stmts), ep)); }
  u32 count(u32 off) const { return get_u32le(s->pdf4() + off); }
  std::string screen_text() const {
    std::string all;
    for (const std::string &r : s->term.screen) all += r + "\n";
    return all;
  }
  std::unique_ptr<screen> s;
};

// Each statement's line, counts and bell, interactive and automatic, in
// the input phases.
TEST_F(Msg, MessageWarningAndError) {
  struct row {
    const char *what;
    u16 verb;
    u8 auto_mode, phase;
    std::vector<std::string> want;
    u16 kind;
    u32 errors, warnings;
    bool bell;
  } rows[] = {
      {"ERROR", kVError, 0, 0, {"ERROR - X"}, 2, 1, 0, true},
      {"WARNING", kVWarning, 0, 0, {"WARNING - X"}, 1, 0, 1, true},
      {"MESSAGE", kVMessage, 0, 0, {"X"}, 0, 0, 0, false},
      {"WARNING in phase 3", kVWarning, 0, 3, {}, 0, 0, 0, false},
      {"ERROR in phase 3", kVError, 0, 3, {}, 0, 0, 0, false},
      {"MESSAGE in phase 3", kVMessage, 0, 3, {"X"}, 0, 0, 0, false},
      {"ERROR, automatic: counted, no line", kVError, 1, 0, {}, 0, 1, 0, false},
      {"WARNING, automatic: counted, no line", kVWarning, 2, 0, {}, 0, 0, 1, false},
      {"MESSAGE, automatic", kVMessage, 1, 0, {}, 0, 0, 0, false},
  };
  for (const row &c : rows) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(up({msg_stmt(c.verb, "X")}));
    s->p.pcb->inv.auto_mode = c.auto_mode;
    s->pdf6()[pdf::kPdfInteractivePhase] = c.phase;
    ASSERT_EQ(s->run(43), 1u);
    const std::vector<line> got = lines(s->p.pcb->msg_lists[0].get());
    ASSERT_EQ(got.size(), c.want.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].text, c.want[i]);
      EXPECT_EQ(got[i].kind, c.kind);
    }
    EXPECT_EQ(count(pdf::kPdfErrors), c.errors);
    EXPECT_EQ(count(pdf::kPdfWarnings), c.warnings);
    EXPECT_EQ(s->p.call.errs, c.errors);
    EXPECT_EQ(s->p.call.wrns, c.warnings);
    EXPECT_EQ((s->sb()->mode & kShowBeep) != 0, c.bell);
    s.reset();
  }
}

// A line longer than the list's 80 characters (a long error word and 64
// characters) is cut to the list's length rather than refused.
TEST_F(Msg, ALongLineIsCutToTheList) {
  const std::string text(64, 'T');
  ASSERT_NO_FATAL_FAILURE(up({msg_stmt(kVError, text.c_str())}));
  ut_cpy_fill(com->labels[kLblError], "A VERY LONG WORD FOR AN ERROR", 30);
  com->error_len = 29;
  ASSERT_EQ(s->run(43), 1u);
  const std::vector<line> got = lines(s->p.pcb->msg_lists[0].get());
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].text, ("A VERY LONG WORD FOR AN ERROR - " + text).substr(0, 80));
  EXPECT_EQ(count(pdf::kPdfErrors), 1u);
}

// A list read fast before (a batch process's log takes its lines so)
// keeps the last record's length as its access block's maximum: the next
// line is kept whole all the same.
TEST_F(Msg, ALineAfterAFastReadOfTheListIsKeptWhole) {
  const std::string text(40, 'L');
  ASSERT_NO_FATAL_FAILURE(up({msg_stmt(kVMessage, "X"), msg_stmt(kVMessage, text.c_str())}));
  arb *list = s->p.pcb->msg_lists[0].get();
  ASSERT_EQ(s->run(43), 1u);
  list->key_num = 0;
  list->key_end = nullptr;
  list->options = kAoFirst;
  ASSERT_TRUE(fm_start(list));
  ASSERT_NE(fm_rdnxt_fast(list, 0), nullptr);
  ASSERT_TRUE(fm_del_all(list));
  ASSERT_EQ(s->run(43), 1u);
  const std::vector<line> got = lines(list);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].text, text);
}

// The text of a TEMP field, through register 1.
TEST_F(Msg, AMessageOfATempField) {
  ASSERT_NO_FATAL_FAILURE(up({msg_stmt(kVMessage, "TEMP ALPHA")}));
  u32 len = 0;
  u8 *temp = s->p.field("0LA", "TEMP ALPHA", &len);
  ASSERT_NE(temp, nullptr);
  std::memset(temp, ' ', len);
  std::memcpy(temp, "FROM A FIELD", 12);
  ASSERT_EQ(s->run(43), 1u);
  const std::vector<line> got = lines(s->p.pcb->msg_lists[0].get());
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].text.substr(0, 12), "FROM A FIELD");
}

// CANCEL ends the process with 4 and CANCEL in OPTION, automatic or not;
// its text goes to the run-time error display unless it is blank.
TEST_F(Msg, CancelAborts) {
  static std::string shown;
  struct row {
    const char *text;
    u8 auto_mode;
    bool display;
  } rows[] = {{"", 0, false}, {"", 1, false}, {"GONE", 0, true}, {"GONE", 1, true}};
  for (const row &c : rows) {
    SCOPED_TRACE(std::string(c.text) + " " + std::to_string(c.auto_mode));
    ASSERT_NO_FATAL_FAILURE(up({msg_stmt(kVCancel, c.text), msg_stmt(kVMessage, "AFTER")}));
    s->p.pcb->inv.auto_mode = c.auto_mode;
    shown = "-";
    rt_err_point = [](PCB *, const u8 *rec, u32) -> u32 {
      shown.assign(reinterpret_cast<const char *>(rec + kErrRecText), 4);
      return 0;
    };
    EXPECT_EQ(s->run(43), 4u);
    rt_err_point = nullptr;
    EXPECT_EQ(shown, c.display ? "GONE" : "-");
    EXPECT_EQ(get_u16le(s->pdf4() + pdf::kPdfOption), kOptionCancel);
    EXPECT_TRUE(lines(s->p.pcb->msg_lists[0].get()).empty());
    s.reset();
  }
}

// REFRESH paints the screen at once with its text on the message line,
// takes no key, and puts back what it changed.
TEST_F(Msg, RefreshShowsAtOnce) {
  ASSERT_NO_FATAL_FAILURE(up({msg_stmt(kVRefresh, "PLEASE WAIT"), msg_stmt(kVRefresh, "")}, 43));
  show_blk *sb = s->sb();
  sb->mode = kShowBeep;
  sb->curs_mode = kCursPhy;
  s->w->flags = 0x10;
  s->term.script = {{2, 50, "", kKeyEnter}};
  ASSERT_EQ(s->run(43), 1u);
  ASSERT_EQ(s->term.modes.size(), 2u);
  EXPECT_EQ(s->term.modes[0], kShowRedraw);
  EXPECT_EQ(s->term.script.size(), 1u) << "no key taken";
  EXPECT_EQ(sb->mode, kShowBeep);
  EXPECT_EQ(sb->curs_mode, kCursPhy);
  EXPECT_EQ(s->w->flags, 0x10);
  // The second REFRESH, of a blank text, left a blank message line.
  EXPECT_EQ(screen_text().find("PLEASE WAIT"), std::string::npos);
}

TEST_F(Msg, RefreshTextOnTheMessageLine) {
  ASSERT_NO_FATAL_FAILURE(up({msg_stmt(kVRefresh, "PLEASE WAIT")}, 43));
  ASSERT_EQ(s->run(43), 1u);
  EXPECT_NE(screen_text().find("PLEASE WAIT"), std::string::npos) << screen_text();
  EXPECT_TRUE(lines(s->p.pcb->msg_lists[0].get()).empty()) << "a list of its own";
}

// A text as wide as the message line is kept whole, by the process's list
// (a long error word and 48 characters) and by REFRESH's own (a text in
// register 1), and shows to the line's last column.
TEST_F(Msg, ATextAsWideAsTheLineIsKeptWhole) {
  const std::string tail(48, 'T');
  ASSERT_NO_FATAL_FAILURE(up({msg_stmt(kVError, tail.c_str())}));
  ut_cpy_fill(com->labels[kLblError], "A VERY LONG WORD FOR AN ERROR", 30);
  com->error_len = 29;
  ASSERT_EQ(s->run(43), 1u);
  const std::vector<line> got = lines(s->p.pcb->msg_lists[0].get());
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].text, "A VERY LONG WORD FOR AN ERROR - " + tail);

  std::string wide(79, 'W');
  wide += 'Z';
  auto *text = static_cast<char *>(region_static_alloc(80));
  std::memcpy(text, wide.data(), 80);
  u8 inst[16] = {};
  put_u16le(inst, 243);
  put_u16le(inst + 8, 80);
  ii_call c{};
  c.pcb = s->p.pcb;
  ii_regs r;
  r.pc = inst;
  r.r[0] = to_off(text);
  ii_inst_fns[243](&c, &r);
  EXPECT_NE(screen_text().find(wide), std::string::npos) << screen_text();
}

// A run that never started the window manager (a background run) has no
// screen: REFRESH goes on without painting and without a system error.
TEST_F(Msg, RefreshWithoutAScreenDoesNothing) {
  ASSERT_NO_FATAL_FAILURE(ii_testing::define("NOSCREEN", {at("NOSCREEN", 1, msg_stmt(kVRefresh, "PLEASE WAIT"))}));
  process p("NOSCREEN");
  ASSERT_EQ(p.load(), 1) << p.pcb->inv.end_status;
  static std::string logged;
  logged.clear();
  la_sys_err_point = [](const char *text, u32) { logged += text; };
  EXPECT_EQ(p.run(1), kEndNormal);
  la_sys_err_point = nullptr;
  EXPECT_EQ(logged, "");
}

// A REFRESH of length 0 (never compiled) shows without a list; a
// thousand REFRESH leave the pools as they were.
TEST_F(Msg, RefreshLeavesNothingBehind) {
  ASSERT_NO_FATAL_FAILURE(up({msg_stmt(kVRefresh, "PLEASE WAIT")}, 43));
  ASSERT_EQ(s->run(43), 1u);
  u32 total = 0, blocks = 0;
  ASSERT_TRUE(mm_alloc_info(&total, &blocks, nullptr));
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(s->run(43), 1u);
  u32 total2 = 0, blocks2 = 0;
  ASSERT_TRUE(mm_alloc_info(&total2, &blocks2, nullptr));
  EXPECT_EQ(total2, total);
  EXPECT_EQ(blocks2, blocks);
  EXPECT_EQ(s->term.modes.size(), 1001u);

  u8 inst[16] = {};
  put_u16le(inst, 243);
  put_u32le(inst + 12, 1);
  ii_call c{};
  c.pcb = s->p.pcb;
  ii_regs r;
  r.pc = inst;
  ii_inst_fns[243](&c, &r);
  EXPECT_EQ(r.pc, inst + 16);
  EXPECT_EQ(s->term.modes.size(), 1002u);
  EXPECT_EQ(screen_text().find("PLEASE WAIT"), std::string::npos);
}

}  // namespace ii_msg_test
}  // namespace
