// The menu process through the invocation: compiled fixture menus run on
// the headless terminal under key scripts, with the real menu routines
// and image execution. Every show samples the process, its show block,
// its surfaces and its frame table (through the status-line refresh that
// precedes each show).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/com.h"
#include "dict/pdf.h"
#include "dict/testing/dd_screen.h"
#include "fms/la.h"
#include "proctypes/fp.h"
#include "proctypes/im.h"
#include "proctypes/mp.h"
#include "proctypes/testing/im_testing.h"
#include "proctypes/testing/pt_kit.h"
#include "runtime/pi_types.h"
#include "wm/wm_keys.h"

namespace {
namespace mp_exec_test {

using namespace velt;
using pt_kit::frame_def;

// One show of a menu, as its status-line refresh saw it.
struct sample {
  std::string name;
  u32 family;
  u8 kind;
  srf *phy, *log;
  u16 log_wnds;
  std::string keymap;  // the show block's
  bool frame_window;   // frame 1 holds a frame window
};
std::vector<sample> g_seen;

void sampled_upd_stat(PCB *pcb) {
  mp_upd_stat(pcb);
  show_blk *sb = pcb_show(pcb);
  std::string name(pcb->inv.name, 30);
  name.erase(name.find_last_not_of(' ') + 1);
  srf *log = sb->log.get();
  g_seen.push_back({name, pcb->family, pcb->inv.kind, sb->phy.get(), log, log != nullptr ? log->wnd_cnt : u16{0},
                    std::string(sb->keymap, 10), frm_ent_window(&pcb_frames(pcb)[1]) != nullptr});
}

constexpr u16 kChildMenuOpt = 5, kSubOpt = 6, kChainOpt = 7;

pc_procs::patch option_no(u8 n, pc_procs::patch more = {}) {
  more.push_back({0x25, dd_screen::byte(n)});
  return more;
}
// An option of image 1 of frame 1 to a TST process of the type.
pt_kit::child_def option_to(u8 type, const char *name, u8 n, pc_procs::patch more = {}) {
  return pt_kit::child_def{1, 1, n, type, "TST", name, option_no(n, std::move(more))};
}
const pc_procs::patch kBackup{{pt_kit::dchld::kBackup, "1"}};
const pc_procs::patch kLevel1{{pt_kit::dchld::kLevel, dd_screen::byte(1)}};

class Menu : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(pt_kit::start());
    scr = std::make_unique<im_testing::screen_run>();
    start_menus();
  }
  void TearDown() override {
    scr.reset();
    unsetenv("VELT_MSG");
  }
  // The menus' routines and start-up on the screen as it is now.
  static void start_menus() {
    mp_register();
    pi_types[kTypeMenu].upd_stat = sampled_upd_stat;
    mp_init();
    g_seen.clear();
  }
  // The window manager and the menus started again on a terminal of the
  // width.
  void width(i32 cols) {
    wm_finish();
    scr->term.cols = cols;
    scr->term.install();
    u32 status = 0;
    ASSERT_TRUE(wm_init(&status)) << status;
    start_menus();
  }
  const std::vector<std::vector<std::string>> &shots() const { return scr->term.shots; }
  // The status line (screen row 24) of the show.
  std::string status_row(size_t show) const { return shots().at(show).at(23); }
  std::unique_ptr<im_testing::screen_run> scr;
};

// The line the status line must be: VELT_MSG centred, then the label and
// the keymap name at their columns.
std::string golden(i32 cols, const std::string &msg, const std::string &label, i32 name_col, const std::string &name) {
  std::string line(static_cast<size_t>(cols), ' ');
  const std::string m = msg.substr(0, static_cast<size_t>(cols));
  line.replace((static_cast<size_t>(cols) - m.size()) / 2, m.size(), m);
  line.replace(0, label.size(), label);
  line.replace(static_cast<size_t>(name_col - 1), name.size(), name);
  return line;
}

TEST_F(Menu, TheStatusLine) {
  ASSERT_NO_FATAL_FAILURE(pt_kit::define(kTypeMenu, "SM1", {{1, {.images = 1}}}));
  const std::string label = pt_kit::message(kMsgKeymapLabel);
  ASSERT_EQ(label, "Keymap");
  ASSERT_EQ(pt_kit::message(kMsgInputLabel), "Input");
  // Both are labels (class 0), not errors.
  for (u32 n : {kMsgKeymapLabel, kMsgInputLabel}) {
    char buf[132];
    len_str out{sizeof buf, 0, buf};
    i32 cls = -1;
    la_xlate(n, &out, &cls);
    EXPECT_EQ(cls, 0) << n;
  }
  const std::string pattern = [] {
    std::string s;
    for (int i = 0; i < 100; ++i) s += static_cast<char>('a' + i % 26);
    return s;
  }();
  struct {
    const char *what;
    i32 cols;
    const char *msg;  // null: VELT_MSG unset
    bool labelled;
  } cases[] = {
      {"80 columns", 80, nullptr, true},
      {"80 columns with a message", 80, "Test system", true},
      {"the narrowest width with the label: 6 + 21 + 5 + 1", 33, nullptr, true},
      {"too narrow for both labels and 21 columns", 32, nullptr, false},
      {"too narrow, with a message", 32, "Hi", false},
      {"a message longer than the width is cut and fills the row", 80, "pattern", true},
  };
  for (const auto &c : cases) {
    std::string msg = c.msg == nullptr ? "" : c.msg;
    if (msg == "pattern") msg = pattern;
    if (c.msg != nullptr)
      setenv("VELT_MSG", msg.c_str(), 1);
    else
      unsetenv("VELT_MSG");
    ASSERT_NO_FATAL_FAILURE(width(c.cols));
    scr->term.shots.clear();
    scr->keys({kKeyEnd});
    EXPECT_EQ(pt_kit::run(kTypeMenu, "SM1"), 2u) << c.what;
    ASSERT_EQ(shots().size(), 1u) << c.what;
    const i32 at = c.labelled ? static_cast<i32>(label.size()) + 2 : 1;
    EXPECT_EQ(status_row(0), golden(c.cols, msg, c.labelled ? label : "", at, "MENU ENTRY")) << c.what;
  }
}

// The keymap: DATA ENTRY while the first image has an option of an entry
// level, MENU ENTRY after ENTER; a child's own keymap on its status line
// over its parent's, and the parent's again once the child has ended.
TEST_F(Menu, TheKeymap) {
  ASSERT_NO_FATAL_FAILURE(pt_kit::define(kTypeMenu, "KM1", {{1, {.images = 1}}}));
  ASSERT_NO_FATAL_FAILURE(
      pt_kit::define(kTypeMenu, "KC1", {{1, {.images = 1}}}, {option_to(kTypeSubr, "KSUB", kSubOpt, kLevel1)}));
  ASSERT_NO_FATAL_FAILURE(pt_kit::define(kTypeSubr, "KSUB", {}));
  ASSERT_NO_FATAL_FAILURE(
      pt_kit::define(kTypeMenu, "KP1", {{1, {.images = 1}}}, {option_to(kTypeMenu, "KC1", kChildMenuOpt, kBackup)}));
  struct {
    const char *menu;
    std::initializer_list<u16> keys;
    std::vector<std::string> keymaps;  // of each show, as "NAME KEYMAP"
  } cases[] = {
      {"KM1", {kKeyEnd}, {"KM1 MENU ENTRY"}},
      {"KC1", {kKeyEnter, kKeyEnd}, {"KC1 DATA ENTRY", "KC1 MENU ENTRY"}},
      {"KP1", {kChildMenuOpt, kKeyEnd, kKeyEnd}, {"KP1 MENU ENTRY", "KC1 DATA ENTRY", "KP1 MENU ENTRY"}},
  };
  for (const auto &c : cases) {
    g_seen.clear();
    scr->term.shots.clear();
    scr->keys(c.keys);
    EXPECT_EQ(pt_kit::run(kTypeMenu, c.menu), 2u) << c.menu;
    ASSERT_EQ(shots().size(), c.keymaps.size()) << c.menu;
    ASSERT_EQ(g_seen.size(), c.keymaps.size()) << c.menu;
    for (size_t i = 0; i < c.keymaps.size(); ++i) {
      const std::string keymap = c.keymaps[i].substr(c.keymaps[i].find(' ') + 1);
      EXPECT_EQ(g_seen[i].name + " " + g_seen[i].keymap, c.keymaps[i]) << c.menu << " show " << i;
      EXPECT_EQ(status_row(i).substr(0, 17), "Keymap " + keymap) << c.menu << " show " << i;
    }
  }
}

// The options: a child menu in its parent's family on its surfaces, its
// END and its PREV IMAGE back to the parent's screen as it was; a
// subroutine's 2 leaves the menu shown, a chained one ends the menu with
// 2; PREV IMAGE on the top-level menu is ignored.
TEST_F(Menu, Options) {
  ASSERT_NO_FATAL_FAILURE(pt_kit::define(kTypeMenu, "OC1", {{1, {.images = 1}}}));
  ASSERT_NO_FATAL_FAILURE(pt_kit::define(kTypeSubr, "OSUB", {}));
  ASSERT_NO_FATAL_FAILURE(
      pt_kit::define(kTypeMenu, "OP1", {{1, {.images = 1}}},
                     {option_to(kTypeMenu, "OC1", kChildMenuOpt, kBackup), option_to(kTypeSubr, "OSUB", kSubOpt),
                      option_to(kTypeSubr, "OSUB", kChainOpt, {{pt_kit::dchld::kChain, dd_screen::byte(3)}})}));
  struct {
    const char *what;
    std::initializer_list<u16> keys;
    size_t shows;
    std::vector<std::string> menus;  // of each show
  } cases[] = {
      {"the child menu's END", {kChildMenuOpt, kKeyEnd, kKeyEnd}, 3, {"OP1", "OC1", "OP1"}},
      {"the child menu's PREV IMAGE", {kChildMenuOpt, kKeyPrevImage, kKeyEnd}, 3, {"OP1", "OC1", "OP1"}},
      {"a subroutine", {kSubOpt, kKeyEnd}, 2, {"OP1", "OP1"}},
      {"a chained subroutine", {kChainOpt}, 1, {"OP1"}},
      {"PREV IMAGE on the top-level menu", {kKeyPrevImage, kKeyEnd}, 2, {"OP1", "OP1"}},
  };
  for (const auto &c : cases) {
    g_seen.clear();
    scr->term.shots.clear();
    scr->keys(c.keys);
    EXPECT_EQ(pt_kit::run(kTypeMenu, "OP1"), 2u) << c.what;
    ASSERT_EQ(shots().size(), c.shows) << c.what;
    ASSERT_EQ(g_seen.size(), c.shows) << c.what;
    for (size_t i = 0; i < c.shows; ++i) EXPECT_EQ(g_seen[i].name, c.menus[i]) << c.what << " show " << i;
    EXPECT_EQ(shots().back(), shots().front()) << c.what << ": the menu's screen as it was";
    if (c.menus.size() < 2 || c.menus[1] != "OC1") continue;
    const sample &parent = g_seen[0], &kid = g_seen[1];
    EXPECT_EQ(kid.kind, 0) << c.what;
    EXPECT_EQ(kid.family, parent.family) << c.what;
    EXPECT_EQ(kid.phy, parent.phy) << c.what;
    EXPECT_EQ(kid.log, parent.log) << c.what;
    EXPECT_EQ(g_seen[2].log_wnds, parent.log_wnds) << c.what << ": a window of the child is left";
  }
}

// Frame windows: none without border flags, one with them, none of a
// child menu left once it ended (one and two frames), and one after a
// back-out to frame 1 twice.
TEST_F(Menu, Windows) {
  ASSERT_NO_FATAL_FAILURE(pt_kit::define(kTypeMenu, "WPLAIN", {{1, {.images = 1}}}));
  ASSERT_NO_FATAL_FAILURE(pt_kit::define(kTypeMenu, "WBORDER", {{1, {.images = 1, .border = true}}}));
  ASSERT_NO_FATAL_FAILURE(
      pt_kit::define(kTypeMenu, "WTWO", {{1, {.input = false, .images = 1, .border = true}}, {2, {.images = 1}}}));
  ASSERT_NO_FATAL_FAILURE(pt_kit::define(
      kTypeMenu, "WTWO2", {{1, {.input = false, .images = 1, .border = true}}, {2, {.images = 1, .border = true}}}));
  ASSERT_NO_FATAL_FAILURE(pt_kit::define(
      kTypeMenu, "WPARENT", {{1, {.images = 1}}},
      {option_to(kTypeMenu, "WBORDER", kChildMenuOpt, kBackup), option_to(kTypeMenu, "WTWO2", kSubOpt, kBackup)}));
  struct {
    const char *menu;
    std::initializer_list<u16> keys;
    std::vector<std::string> shows;  // "NAME WINDOWS FRAME-WINDOW" at each show
  } cases[] = {
      {"WPLAIN", {kKeyEnd}, {"WPLAIN 1 0"}},
      {"WBORDER", {kKeyEnd}, {"WBORDER 2 1"}},
      // Frame 1 is shown without input, then frame 2 waits.
      {"WTWO", {kKeyEnd}, {"WTWO 3 1"}},
      // PREV IMAGE on frame 2 shows frame 1 again: its window is kept.
      {"WTWO", {kKeyPrevImage, kKeyPrevImage, kKeyEnd}, {"WTWO 3 1", "WTWO 3 1", "WTWO 3 1"}},
      {"WPARENT",
       {kChildMenuOpt, kKeyEnd, kSubOpt, kKeyEnd, kKeyEnd},
       {"WPARENT 1 0", "WBORDER 3 1", "WPARENT 1 0", "WTWO2 5 1", "WPARENT 1 0"}},
      // PREV IMAGE on the child's frame 2 goes back to its frame 1, which
      // (backup allowed) ends the child with 5.
      {"WPARENT", {kSubOpt, kKeyPrevImage, kKeyEnd}, {"WPARENT 1 0", "WTWO2 5 1", "WPARENT 1 0"}},
  };
  for (const auto &c : cases) {
    g_seen.clear();
    scr->term.shots.clear();
    scr->keys(c.keys);
    EXPECT_EQ(pt_kit::run(kTypeMenu, c.menu), 2u) << c.menu;
    std::vector<std::string> got;
    for (const sample &s : g_seen)
      got.push_back(s.name + " " + std::to_string(s.log_wnds) + " " + (s.frame_window ? "1" : "0"));
    EXPECT_EQ(got, c.shows) << c.menu;
  }
}

// A frame that does not wait for the user ends the menu with 4 after the
// system error; a menu without frames is the frame processor's damaged
// module.
TEST_F(Menu, FramesThatEndTheMenu) {
  ASSERT_NO_FATAL_FAILURE(pt_kit::define(kTypeMenu, "FNOIN", {{1, {.input = false, .images = 1}}}));
  ASSERT_NO_FATAL_FAILURE(pt_kit::define(kTypeMenu, "FNONE", {}));
  EXPECT_EQ(pt_kit::run(kTypeMenu, "FNOIN"), 4u);
  EXPECT_EQ(shots().size(), 0u);
  ASSERT_EQ(pt_kit::sys_errors.size(), 1u);
  EXPECT_EQ(pt_kit::sys_errors[0], "mp_exec() - unexpected completion of frame");
  pt_kit::reset();
  EXPECT_EQ(pt_kit::run(kTypeMenu, "FNONE"), 4u);
  ASSERT_EQ(pt_kit::sys_errors.size(), 1u);
  EXPECT_NE(pt_kit::sys_errors[0].find("FNONE"), std::string::npos) << pt_kit::sys_errors[0];
  EXPECT_EQ(pt_kit::sys_errors[0].find("mp_exec"), std::string::npos) << pt_kit::sys_errors[0];
}

// A menu whose option invokes the menu itself: the child is a menu of its
// own, shown over its parent; its END gives the parent again.
TEST_F(Menu, AnOptionToTheMenuItself) {
  ASSERT_NO_FATAL_FAILURE(
      pt_kit::define(kTypeMenu, "SELF", {{1, {.images = 1}}}, {option_to(kTypeMenu, "SELF", kChildMenuOpt, kBackup)}));
  scr->keys({kChildMenuOpt, kKeyEnd, kKeyEnd});
  EXPECT_EQ(pt_kit::run(kTypeMenu, "SELF"), 2u);
  EXPECT_EQ(shots().size(), 3u);
}

}  // namespace mp_exec_test
}  // namespace
