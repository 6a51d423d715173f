// Tests of the message window on the headless terminal, with the MESSAGE
// file built from the project's own message texts and the message lists of
// the messages layer bound as the program's start-up binds them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/mark.h"
#include "core/region.h"
#include "fms/fms_cat.h"
#include "fms/la.h"
#include "fms/testing/fm_testing.h"
#include "fms/testing/la_testing.h"
#include "native/vev.h"
#include "wm/wm_headless.h"
#include "wm/wm_keys.h"
#include "wm/wm_scr.h"
#include "wm/wm_testing.h"

using namespace wm_testing;

namespace {

using screen_t = std::vector<std::string>;

std::string trimmed(const std::string &s) {
  const size_t a = s.find_first_not_of(' ');
  return a == std::string::npos ? "" : s.substr(a, s.find_last_not_of(' ') - a + 1);
}

std::string padded(std::string s, size_t n) {
  s.resize(n, ' ');
  return s;
}

// The rows of a list as the messages layer hands them over: each padded to
// the longest.
struct list_image {
  std::string text;
  u32 count = 0, cols = 0;
  explicit list_image(const std::vector<std::string> &rows) {
    for (const auto &r : rows) cols = std::max(cols, static_cast<u32>(r.size()));
    for (const auto &r : rows) text += padded(r, cols);
    count = static_cast<u32>(rows.size());
  }
};

std::string message(u32 number) {
  char buf[200];
  len_str out{sizeof buf, 0, buf};
  const u32 n = la_xlate(number, &out, nullptr);
  return trimmed(std::string(buf, n));
}

class MsgWindow : public ::testing::Test {
 protected:
  headless term;

  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(la_testing::built_root(true));
    screen_settings();
    // The message lists, bound as the program's start-up binds them.
    velt::la_create_fi_point = la_create_fi;
    velt::la_add_msg_point = [](arb *list, u32 number, u32 seq) { la_add_msg(3, list, number, seq); };
    velt::la_show_msg_point = [](arb *list, u32 *key) {
      u16 k = 0;
      la_show_msg(list, &k);
      *key = k;
    };
    term.install();
    term.shots.clear();
    data_entry_keymap();
    u32 status = 0;
    ASSERT_EQ(wm_init(&status), 1) << status;
  }
  void TearDown() override {
    wm_finish();
    screen_reset();
  }

  static srf *surface() {
    srf_desc d{nullptr, 0, 0};
    return WM__CREATE_SRF(&d, com->base_scope);
  }
  static reg *window(srf *s, i32 row, i32 col, i32 rows, i32 cols) {
    wnd w{};
    INIT_WND(&w, row, col, rows, cols, 0);
    return WM__ATTACH(&w, s, com->base_scope);
  }
  static show_blk block(srf *p, u8 mode) {
    show_blk sb{};
    sb.mode = mode;
    std::memcpy(sb.keymap, "DATA ENTRY", 10);
    sb.phy = p;
    return sb;
  }
  static u16 show(const list_image &l, const std::string &prompt) {
    return velt::wm_show_msg(l.text.data(), l.count, l.cols, prompt.data(), static_cast<u32>(prompt.size()));
  }
};

TEST_F(MsgWindow, ShowsOneMessageARowOverTheScreenAndGivesItBack) {
  srf *p = surface();
  reg *w = window(p, 1, 1, 5, 40);
  std::string under;
  for (int r = 1; r <= 5; ++r) under += padded("under " + std::to_string(r), 40);
  ASSERT_TRUE(wm_write_reg(w, under.data(), nullptr, nullptr));
  show_blk sb = block(p, kShowRedraw);
  wm_show(&sb, nullptr);
  const screen_t before = term.screen;

  const std::vector<std::string> msgs{"ERROR - first", "WARNING - a longer second one", "third"};
  term.script = {{1, 1, "", kKeyEnter}};
  // The prompt arrives padded: its blanks are not part of what is centred.
  EXPECT_EQ(show(list_image(msgs), "Answer me   "), kKeyEnter);
  ASSERT_EQ(term.shots.size(), 1u);
  const screen_t &s = term.shots[0];
  const size_t width = msgs[1].size();
  for (size_t r = 0; r < msgs.size(); ++r) EXPECT_EQ(s[r].substr(0, width), padded(msgs[r], width)) << r;
  EXPECT_EQ(s[23], padded(std::string(35, ' ') + "Answer me", 80));
  EXPECT_EQ(term.screen, before);
}

TEST_F(MsgWindow, EndsOnEnterEndOrCancelWithTheKey) {
  static const struct {
    std::vector<u16> keys;
    u16 result;
    bool beeped;
  } cases[] = {
      {{kKeyEnter}, kKeyEnter, false},
      {{kKeyEnd}, kKeyEnd, false},
      {{kKeyCancel}, kKeyCancel, false},
      // Any other key keeps the window, with a beep.
      {{kKeyHelpItem, kKeyNextRecord, kKeyEnd}, kKeyEnd, true},
      // No answer at all: nothing was acknowledged.
      {{}, kKeyCancel, false},
  };
  const list_image l({"ERROR - one", "ERROR - two"});
  for (const auto &c : cases) {
    SCOPED_TRACE(c.result);
    term.script.clear();
    for (u16 k : c.keys) term.script.push_back({1, 1, "", k});
    term.modes.clear();
    EXPECT_EQ(show(l, "prompt"), c.result);
    EXPECT_TRUE(term.script.empty());
    bool beeped = false;
    for (u8 m : term.modes) beeped = beeped || (m & kShowBeep);
    EXPECT_EQ(beeped, c.beeped);
  }
}

TEST_F(MsgWindow, ALongListPagesAndWideMessagesAreCut) {
  std::vector<std::string> msgs;
  for (int i = 1; i <= 30; ++i) msgs.push_back("message " + std::to_string(i));
  msgs[4] = std::string(50, 'a') + std::string(50, 'b');
  // The main area of a 24-row screen holds 21 rows: pages start at the
  // first message and at the tenth, the last page being full.
  term.script = {{1, 1, "", kKeyScrollNext}, {1, 1, "", kKeyScrollNext},  {1, 1, "", kKeyScrollPrev},
                 {1, 1, "", kKeyScrollLast}, {1, 1, "", kKeyScrollFirst}, {1, 1, "", kKeyEnter}};
  EXPECT_EQ(show(list_image(msgs), "Press ENTER"), kKeyEnter);
  static const size_t first_rows[] = {0, 9, 9, 0, 9, 0};
  ASSERT_EQ(term.shots.size(), std::size(first_rows));
  for (size_t i = 0; i < term.shots.size(); ++i) {
    SCOPED_TRACE(i);
    const screen_t &s = term.shots[i];
    const size_t top = first_rows[i];
    EXPECT_EQ(s[0], padded(msgs[top], 80));
    EXPECT_EQ(s[20], padded(msgs[top + 20], 80));
    // The marker says more rows follow the page.
    EXPECT_EQ(trimmed(s[23]), top == 0 ? "Press ENTER (MORE)" : "Press ENTER");
    // Nothing of a message is beyond the screen's width.
    if (top == 0) {
      EXPECT_EQ(s[4], std::string(50, 'a') + std::string(30, 'b'));
    }
  }
  // The window leaves no beep for the scroll keys.
  for (u8 m : term.modes) EXPECT_FALSE(m & kShowBeep);
}

TEST_F(MsgWindow, ListsGoToStandardErrorWithoutAScreen) {
  EXPECT_EQ(velt::la_show_point, velt::wm_show_msg);
  arb *list = la_create_fi(80, com->base_scope);
  ASSERT_NE(list, nullptr);
  la_add_msg(3, list, 102540, 1);
  wm_finish();
  EXPECT_EQ(velt::la_show_point, nullptr);
  testing::internal::CaptureStderr();
  u16 key = 0;
  la_show_msg(list, &key);
  const std::string out = testing::internal::GetCapturedStderr();
  EXPECT_EQ(key, kKeyEnter);
  EXPECT_NE(out.find(message(102540)), std::string::npos) << out;
  EXPECT_NE(out.find(velt::wm_name_keys(message(kMsgPrompt))), std::string::npos) << out;
  EXPECT_TRUE(term.shots.empty());
}

// The conversion error of a typed date goes into the show's message list;
// SHOW MSG opens the window with the message and the prompt as the MESSAGE
// file gives them, and the show goes on once it is answered.
TEST_F(MsgWindow, TheShowLoopsMessagesReachTheWindow) {
  srf *p = surface();
  reg *w = window(p, 2, 2, 3, 40);
  ASSERT_TRUE(wm_write_reg(w, nullptr, nullptr, nullptr));
  auto *mem = static_cast<char *>(velt::region_static_alloc(32));
  std::memset(mem, ' ', 16);
  auto *ref = reinterpret_cast<ref32<void> *>(mem + 16);
  *ref = mem;
  itm date;
  ASSERT_TRUE(date_item(&date, 1, 1, ref));
  w->reg_no = 1;
  ASSERT_TRUE(wm_insert_itm(w, &date, 3, 0xFFFF, 0));

  term.script = {{2, 2, "99/99/2020", kKeyEnter},
                 {2, 2, "", kKeyShowMsg},
                 {1, 1, "", kKeyEnter},  // answers the message window
                 {2, 2, "", kKeyCancel}};
  show_blk sb = block(p, kShowRedraw | kShowInput);
  EXPECT_EQ(wm_show(&sb, nullptr), 1);
  EXPECT_EQ(sb.key, kKeyCancel);
  EXPECT_TRUE(term.script.empty());
  ASSERT_EQ(term.shots.size(), 4u);
  const std::string text = message(102540);
  ASSERT_FALSE(text.empty());
  const screen_t &win = term.shots[2];
  EXPECT_EQ(trimmed(win[0]), text);
  EXPECT_EQ(trimmed(win[23]), velt::wm_name_keys(message(kMsgPrompt)));
  // Back in the show: the window is gone, the typed text is still there.
  const screen_t &after = term.shots[3];
  EXPECT_EQ(trimmed(after[0]), "");
  EXPECT_EQ(after[1].substr(1, 10), "99/99/2020");
  EXPECT_EQ(trimmed(after[22]), text);
}

}  // namespace
