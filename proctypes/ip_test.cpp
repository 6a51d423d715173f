// The input process's window cache, display history, set-up, clean-up,
// status line and modification log: compiled fixture processes
// (pt_kit::define_input) run through the invocation on the headless
// terminal under key scripts, with image execution and the kit's input
// main routine playing the loop's passes. Every show samples the process
// through the status-line refresh that precedes it.
#include "proctypes/ip.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/com.h"
#include "core/mark.h"
#include "core/mm.h"
#include "core/os.h"
#include "core/ss.h"
#include "dict/pdf.h"
#include "dict/testing/dd_pcf_files.h"
#include "dict/testing/dd_screen.h"
#include "fms/la.h"
#include "process/em.h"
#include "process/testing/pc_procs.h"
#include "proctypes/fp.h"
#include "proctypes/fp_int.h"
#include "proctypes/im.h"
#include "proctypes/mp.h"
#include "proctypes/testing/im_testing.h"
#include "proctypes/testing/pt_kit.h"
#include "runtime/pi_mlog.h"
#include "runtime/pi_pcf.h"
#include "runtime/pi_types.h"
#include "wm/wm_keys.h"

namespace {
namespace ip_test {

using namespace velt;

std::string trimmed(const char *p, size_t n) {
  std::string s(p, n);
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}
std::string name_of(const PCB *pcb) { return trimmed(pcb->inv.name, 30); }

// The window-control records of the cache, in key order.
std::vector<ip_wcb *> wcb_records() {
  std::vector<ip_wcb *> out;
  arb *a = ip_wcb_arb;
  a->key_num = 0;
  a->key_end = nullptr;
  a->options = kAoFirst;
  if (!fm_start(a)) return out;
  while (auto *r = reinterpret_cast<ip_wcb *>(fm_rdnxt_fast(a, 0))) out.push_back(r);
  return out;
}
// "NAME F/I" of each record, with "+" when its window is attached.
std::vector<std::string> wcb_list() {
  std::vector<std::string> out;
  for (const ip_wcb *r : wcb_records())
    out.push_back(trimmed(r->name, 30) + " " + std::to_string(r->frame) + "/" + std::to_string(r->image) +
                  (r->wnd.get() != nullptr ? "+" : ""));
  return out;
}
ip_wcb *wcb_of(const char *name, u16 frame, u8 image) {
  for (ip_wcb *r : wcb_records())
    if (trimmed(r->name, 30) == name && r->frame == frame && r->image == image) return r;
  return nullptr;
}
// The display-history records: "UNDER>OVER", "*" when the PCB word is
// set.
std::vector<std::string> dis_list() {
  std::vector<std::string> out;
  arb *a = ip_dis_arb;
  a->key_num = 0;
  a->key_end = nullptr;
  a->options = kAoFirst;
  if (!fm_start(a)) return out;
  while (auto *r = reinterpret_cast<const ip_dis *>(fm_rdnxt_fast(a, 0)))
    out.push_back(trimmed(r->under.name, 30) + ">" + trimmed(r->over_name, 30) +
                  (r->over_pcb.get() != nullptr ? "*" : ""));
  return out;
}

// One show, as the status-line refresh before it saw it.
struct sample {
  std::string name;
  std::string context;  // the current input context's process
  std::string keymap;   // the process's keymap name field
  std::vector<std::string> wcb, dis;
  u16 log_wnds;  // windows on the process's second surface
};
std::vector<sample> g_seen;
std::function<void(PCB *)> g_at_show;

void sampled_upd_stat(PCB *pcb) {
  ip_upd_stat(pcb);
  const u8 *km = fp::field(pcb, pdf::PDF6, pdf::kPdfKeymapName, kIpKeymapLen);
  auto *log = static_cast<srf *>(pcb->inv.surface2.get());
  g_seen.push_back({name_of(pcb), trimmed(ip_inp_info.name, 30),
                    km != nullptr ? std::string(reinterpret_cast<const char *>(km), kIpKeymapLen) : "", wcb_list(),
                    dis_list(), log != nullptr ? log->wnd_cnt : u16{0}});
  if (g_at_show) g_at_show(pcb);
}

// Sets a message's text in the language's MESSAGE file (the old text
// back when it goes).
struct message_text {
  u32 number;
  std::string old;
  message_text(u32 n, const std::string &text) : number(n), old(pt_kit::message(n)) { put(text); }
  ~message_text() { put(old); }
  void put(const std::string &text) const {
    arb *a = la_top->msg_arb;
    u8 rec[kMsgRecLen] = {};
    put_u32le(rec, number);
    a->rec = rec;
    a->max_len = kMsgRecLen;
    a->key_num = 0;
    a->key_end = nullptr;
    a->options = kAoEqual | kAoHold;
    ASSERT_TRUE(fm_read(a)) << number;
    std::memset(rec + 8, ' ', kMsgTextMax);
    std::memcpy(rec + 8, text.data(), text.size());
    a->rec_len = static_cast<u16>(8 + text.size());
    a->options = 0;
    ASSERT_TRUE(fm_rewrite(a)) << number;
  }
};

void set_pdf6(PCB *pcb, u16 off, u8 v) { fp::set_byte(pcb, pdf::PDF6, off, v); }

class Input : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(pt_kit::start());
    ASSERT_NO_FATAL_FAILURE(pt_kit::define_input());
    scr = std::make_unique<im_testing::screen_run>();
    start_input();
  }
  void TearDown() override {
    scr.reset();
    g_at_show = nullptr;
    unsetenv("VELT_MSG");
  }
  static void start_input() {
    ip_register();
    pt_kit::use_input_main();
    pi_types[kTypeInput].upd_stat = sampled_upd_stat;
    ip_init();
    g_seen.clear();
  }
  void width(i32 cols) {
    wm_finish();
    scr->term.cols = cols;
    scr->term.install();
    u32 status = 0;
    ASSERT_TRUE(wm_init(&status)) << status;
    start_input();
  }
  u32 run(const char *name, std::initializer_list<u16> keys) {
    g_seen.clear();
    scr->term.shots.clear();
    scr->term.script.clear();
    scr->keys(keys);
    return pt_kit::run(kTypeInput, name);
  }
  const std::vector<std::vector<std::string>> &shots() const { return scr->term.shots; }
  std::string status_row(size_t show) const { return shots().at(show).at(23); }
  std::unique_ptr<im_testing::screen_run> scr;
};

// The status line at 80 columns: text A, the keymap name, text B and the
// mode at their columns; too narrow for both texts: the items alone.
TEST_F(Input, TheStatusLine) {
  struct {
    const char *what;
    i32 cols;
    const char *a, *b;  // null: the shipped text
    i32 keymap_col, b_col, mode_col;
  } cases[] = {
      {"test labels of 8 and 5", 80, "LABEL AA", "LBL B", 10, 66, 72},
      {"the shipped labels", 80, nullptr, nullptr, 8, 66, 72},
      {"the narrowest width with the labels: 8 + 21 + 5 + 1", 35, "LABEL AA", "LBL B", 10, 21, 27},
      {"too narrow for the labels", 34, "LABEL AA", "LBL B", 1, 0, 27},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<message_text> a, b;
    if (c.a != nullptr) a = std::make_unique<message_text>(kMsgKeymapLabel, c.a);
    if (c.b != nullptr) b = std::make_unique<message_text>(kMsgInputLabel, c.b);
    ASSERT_NO_FATAL_FAILURE(width(c.cols));
    pt_kit::on_pass = [](PCB *pcb, int) {
      set_pdf6(pcb, pdf::kPdfMode, 4);
      set_pdf6(pcb, pdf::kPdfInteractivePhase, 6);
    };
    EXPECT_EQ(run(pt_kit::kIpA, {kKeyEnd}), 2u);
    ASSERT_EQ(shots().size(), 1u);
    ASSERT_EQ(g_seen.size(), 1u);
    std::string want(static_cast<size_t>(c.cols), ' ');
    const std::string label_a = c.a != nullptr ? c.a : "Keymap", label_b = c.b != nullptr ? c.b : "Input";
    if (c.b_col != 0) {
      want.replace(0, label_a.size(), label_a);
      want.replace(static_cast<size_t>(c.b_col - 1), label_b.size(), label_b);
    }
    want.replace(static_cast<size_t>(c.keymap_col - 1), kIpKeymapLen, g_seen[0].keymap);
    want.replace(static_cast<size_t>(c.mode_col - 1), 7, "CHG/KEY");
    EXPECT_EQ(status_row(0), want);
  }
}

// The mode item for MODE and INTERACTIVE PHASE (in phase 5 nothing is
// shown), values DRL may set outside the tables among them.
TEST_F(Input, TheModeAndPhase) {
  struct {
    u8 mode, phase;
    const char *shown;
  } cases[] = {
      {1, 1, "ADD    "}, {2, 2, "DEL    "}, {3, 3, "INQ    "}, {4, 7, "CHG    "},     {4, 6, "CHG/KEY"},
      {2, 6, "DEL/KEY"}, {1, 4, "ADD/   "}, {9, 3, "       "}, {9, 6, "   /KEY"},     {0, 3, "       "},
      {5, 3, "       "}, {1, 0, "ADD/   "}, {3, 8, "INQ/   "}, {255, 255, "   /   "},
  };
  for (const auto &c : cases) {
    g_seen.clear();
    scr->term.shots.clear();
    pt_kit::on_pass = [&](PCB *pcb, int) {
      set_pdf6(pcb, pdf::kPdfMode, c.mode);
      set_pdf6(pcb, pdf::kPdfInteractivePhase, c.phase);
    };
    EXPECT_EQ(run(pt_kit::kIpA, {kKeyEnd}), 2u);
    ASSERT_EQ(shots().size(), 1u) << int(c.mode) << "/" << int(c.phase);
    EXPECT_EQ(status_row(0).substr(71, 7), c.shown) << int(c.mode) << "/" << int(c.phase);
  }
}

// The window cache over three passes: the frame and image windows are
// detached at the top of every pass and made again from their records
// (one record each, window 0 between passes); a scrolling window survives
// a pass but not the first one, which detaches every window of the
// process. The process's end takes every record of its family.
TEST_F(Input, TheWindowCache) {
  wnd scroll_d;
  INIT_WND(&scroll_d, 5, 1, 3, 40, 1);
  scroll_d.scroll = 1;
  std::vector<std::string> at_pass;
  auto scrolling = [&](PCB *pcb) {
    wnd d = scroll_d;
    return ip_attach(pcb, &d, 9, 0);
  };
  pt_kit::on_main = [&](PCB *pcb) { ASSERT_NE(scrolling(pcb), nullptr); };
  pt_kit::on_pass = [&](PCB *pcb, int pass) {
    for (const std::string &w : wcb_list()) at_pass.push_back(std::to_string(pass) + ":" + w);
    // Made again once the first pass has detached it.
    if (pass == 0) {
      ASSERT_NE(scrolling(pcb), nullptr);
    }
  };
  EXPECT_EQ(run(pt_kit::kIpA, {kKeyEnter, kKeyEnter, kKeyEnd}), 2u);
  EXPECT_EQ(at_pass, (std::vector<std::string>{"0:IPA 9/0", "1:IPA 1/0", "1:IPA 1/1", "1:IPA 9/0+", "2:IPA 1/0",
                                               "2:IPA 1/1", "2:IPA 9/0+"}));
  ASSERT_EQ(g_seen.size(), 3u);
  for (const sample &s : g_seen) {
    EXPECT_EQ(s.wcb, (std::vector<std::string>{"IPA 1/0+", "IPA 1/1+", "IPA 9/0+"}));
    EXPECT_EQ(s.log_wnds, g_seen[0].log_wnds) << "a window made again is not left behind";
  }
  // The same screen above the status line.
  EXPECT_EQ(std::vector<std::string>(shots()[1].begin(), shots()[1].end() - 1),
            std::vector<std::string>(shots()[0].begin(), shots()[0].end() - 1));
  EXPECT_EQ(wcb_list(), std::vector<std::string>{});
  EXPECT_EQ(pt_kit::sys_errors, std::vector<std::string>{});
}

// ip_clr_frm detaches the frame's windows that the process's current
// scope level attached; one attached a level up stays.
TEST_F(Input, ClearingAFrameKeepsTheWindowsOfAnotherLevel) {
  std::vector<std::string> after;
  pt_kit::after_pass = [&](PCB *pcb, int, i32) {
    ip_wcb *img = wcb_of(pt_kit::kIpA, 1, 1);
    ASSERT_NE(img, nullptr);
    ASSERT_NE(pcb_frames(pcb)[1].img, 0);
    img->scope -= 1;
    ip_clr_frm(pcb, pcb_frames(pcb)[1].frm.get());
    img->scope += 1;
    after = wcb_list();
    EXPECT_EQ(pcb_frames(pcb)[1].img, 0);
  };
  EXPECT_EQ(run(pt_kit::kIpA, {kKeyEnter, kKeyEnd}), 2u);
  ASSERT_FALSE(after.empty());
  EXPECT_EQ(after, (std::vector<std::string>{"IPA 1/0", "IPA 1/1+"}));
}

// The display history: IPA starts IPB from an option and IPB starts IPC
// over it. Each ended process's records no longer lead to its PCB; at
// IPA's next pass the windows of both go and the records are deleted.
// The input context follows the process shown, in reverse as they end.
TEST_F(Input, TheDisplayHistory) {
  using V = std::vector<std::string>;
  EXPECT_EQ(run(pt_kit::kIpA, {pt_kit::kIpOption, pt_kit::kIpOption, kKeyEnd, kKeyEnd, kKeyEnter, kKeyEnd}), 2u);
  ASSERT_EQ(g_seen.size(), 6u) << pt_kit::log();
  const struct {
    const char *name;
    V dis;
    V wcb;
  } want[] = {
      {"IPA", {}, {"IPA 1/0+", "IPA 1/1+"}},
      {"IPB", {"IPA>IPB*"}, {"IPA 1/0+", "IPA 1/1+", "IPB 1/0+", "IPB 1/1+"}},
      {"IPC", {"IPA>IPB*", "IPB>IPC*"}, {"IPA 1/0+", "IPA 1/1+", "IPB 1/0+", "IPB 1/1+", "IPC 1/0+", "IPC 1/1+"}},
      // An ended process's image window goes (its window option is not
      // 1); its frame window stays until the pass of the one underneath.
      {"IPB", {"IPA>IPB*", "IPB>IPC"}, {"IPA 1/0+", "IPA 1/1+", "IPB 1/0+", "IPB 1/1+", "IPC 1/0+", "IPC 1/1"}},
      {"IPA", {"IPA>IPB", "IPB>IPC"}, {"IPA 1/0+", "IPA 1/1+", "IPB 1/0+", "IPB 1/1", "IPC 1/0+", "IPC 1/1"}},
      {"IPA", {}, {"IPA 1/0+", "IPA 1/1+", "IPB 1/0", "IPB 1/1", "IPC 1/0", "IPC 1/1"}},
  };
  for (size_t i = 0; i < g_seen.size(); ++i) {
    SCOPED_TRACE("show " + std::to_string(i));
    EXPECT_EQ(g_seen[i].name, want[i].name);
    EXPECT_EQ(g_seen[i].context, want[i].name);
    EXPECT_EQ(g_seen[i].dis, want[i].dis);
    EXPECT_EQ(g_seen[i].wcb, want[i].wcb);
  }
  EXPECT_EQ(g_seen[5].log_wnds, g_seen[0].log_wnds);
  EXPECT_EQ(trimmed(ip_inp_info.ap, 3), "");
  EXPECT_EQ(wcb_list(), V{});
  EXPECT_EQ(dis_list(), V{});
  EXPECT_EQ(pt_kit::sys_errors, V{});
}

// A frame window's designed row count below 1 counts from the bottom of
// the 24-row terminal, above the three rows of the base area; one that
// comes out below 1 (a first row near the bottom) gives one row. The
// compiled frame keeps the count.
TEST_F(Input, RowsCountedFromTheBottom) {
  struct {
    const char *process;
    i32 row, rows;  // row 0: the fixture's frame as designed
    i32 last_row;
  } cases[] = {
      {"IPR0", 0, 0, 21}, {"IPR2", 0, 0, 19}, {"IPA", 1, -2, 19},
      {"IPA", 22, 0, 22}, {"IPA", 23, 0, 23}, {"IPA", 20, -5, 20},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.process) + " " + std::to_string(c.row) + " " + std::to_string(c.rows));
    i32 rows = -100, kept = -100;
    g_at_show = [&](PCB *pcb) {
      u8 *frm = pcb_frames(pcb)[1].frm.get();
      if (c.row != 0) {
        // Frame 1's record copied under another ordinal, so that the
        // fixture's own window is left alone.
        auto *copy = static_cast<u8 *>(MM_ALLOC(mm_generic_pool(), cfrm_rec::kLen));
        std::memcpy(copy, frm, cfrm_rec::kLen);
        put_u32le(copy + cfrm::kSeq, 7);
        put_u32le(copy + cfrm::kWnd + offsetof(wnd, row), static_cast<u32>(c.row));
        put_u32le(copy + cfrm::kWnd + offsetof(wnd, rows), static_cast<u32>(c.rows));
        frm_ent e{};
        e.frm = copy;
        ip_sof(pcb, &e);
        auto *h = static_cast<ip_wcb *>(e.holder.get());
        ASSERT_NE(h, nullptr);
        rows = h->wnd->d.rows;
        kept = static_cast<i32>(get_u32le(copy + cfrm::kWnd + offsetof(wnd, rows)));
        mm_free(copy);
        return;
      }
      auto *h = static_cast<ip_wcb *>(pcb_frames(pcb)[1].holder.get());
      ASSERT_NE(h, nullptr);
      ASSERT_NE(h->wnd.get(), nullptr);
      rows = h->wnd->d.rows;
      kept = static_cast<i32>(get_u32le(frm + cfrm::kWnd + offsetof(wnd, rows)));
    };
    EXPECT_EQ(run(c.process, {kKeyEnd}), 2u);
    const i32 first = c.row != 0 ? c.row : 1;
    EXPECT_EQ(first + rows - 1, c.last_row);
    EXPECT_EQ(kept, rows);
    EXPECT_EQ(pt_kit::sys_errors, std::vector<std::string>{});
    pt_kit::sys_errors.clear();
  }
}

// A window the cache cannot attach is reported once, and the image is
// left without a window (no record with window 0 is handed on).
TEST_F(Input, AFailedAttachIsReportedOnce) {
  pt_kit::on_pass = [](PCB *pcb, int pass) {
    u8 *img = pcb_images(pcb)[1].img.get();
    put_u32le(img + cimg_rec::kWnd + offsetof(wnd, rows), static_cast<u32>(pass == 0 ? -1 : 5));
  };
  EXPECT_EQ(run(pt_kit::kIpA, {kKeyEnd}), 2u);
  // The image without its window ends the first pass; END on the second.
  EXPECT_EQ(pt_kit::log(), "fp IPA -> 22");
  std::vector<std::string> reports;
  for (const std::string &e : pt_kit::sys_errors)
    if (e.find("wm_attach failed") != std::string::npos) reports.push_back(e.substr(0, e.find(" - ", 13)));
  EXPECT_EQ(reports, std::vector<std::string>{"ip_attach() - wm_attach failed"});
  ASSERT_EQ(g_seen.size(), 1u);
  EXPECT_EQ(g_seen[0].wcb, (std::vector<std::string>{"IPA 1/0+", "IPA 1/1+"}));
}

// An option of image 1 of frame 1 to a TST process of the type.
pt_kit::child_def option_to(u8 type, const char *name, u8 n) {
  return pt_kit::child_def{1, 1, n, type, "TST", name, {{0x25, dd_screen::byte(n)}}};
}

// The end of an input process started from a menu, which heads the
// family, takes every window-control record of the family.
TEST_F(Input, AnEndUnderAMenuTakesTheFamilysWindows) {
  ASSERT_NO_FATAL_FAILURE(
      pt_kit::define(kTypeMenu, "MIP", {{1, {.images = 1}}}, {option_to(kTypeInput, pt_kit::kIpA, 1)}));
  mp_register();
  mp_init();
  std::vector<std::vector<std::string>> at_menu;
  static std::vector<std::vector<std::string>> *menu_shows;
  menu_shows = &at_menu;
  pi_types[kTypeMenu].upd_stat = [](PCB *pcb) {
    mp_upd_stat(pcb);
    menu_shows->push_back(wcb_list());
  };
  g_seen.clear();
  scr->keys({1, kKeyEnter, kKeyEnd, kKeyEnd});
  EXPECT_EQ(pt_kit::run(kTypeMenu, "MIP"), 2u);
  ASSERT_EQ(g_seen.size(), 2u);
  EXPECT_EQ(g_seen[1].wcb, (std::vector<std::string>{"IPA 1/0+", "IPA 1/1+"}));
  ASSERT_EQ(at_menu.size(), 2u);
  EXPECT_EQ(at_menu[1], std::vector<std::string>{});
  EXPECT_EQ(pt_kit::sys_errors, std::vector<std::string>{});
}

// The end of an input process started from another input process leaves
// its records; by its frame's window option (1 keeps, 2 the image
// window, 3 the image and the frame window) it detaches its windows, only
// for the end statuses 2, 3, 4, 5, 19 and 37.
TEST_F(Input, AnEndUnderAnInputProcessByWindowOption) {
  ASSERT_NO_FATAL_FAILURE(pt_kit::define(
      kTypeInput, "IPP", {{1, {.images = 1, .border = true}}},
      {option_to(kTypeInput, "IPW1", 1), option_to(kTypeInput, "IPW2", 2), option_to(kTypeInput, "IPW3", 3)}, {},
      pc_procs::pcf("FST", "PCFA")));
  struct {
    u8 option;
    u32 status;
    const char *frame, *image;  // "+": the child's window is still attached after its clean-up
  } cases[] = {
      {1, 2, "+", "+"}, {2, 2, "+", ""}, {3, 2, "", ""}, {2, 19, "+", ""},  {3, 37, "", ""},
      {3, 3, "", ""},   {3, 4, "", ""},  {3, 5, "", ""}, {3, 20, "+", "+"}, {2, 6, "+", "+"},
  };
  // The records as the child's clean-up leaves them.
  static std::vector<std::string> *after_cleanup;
  std::vector<std::string> left;
  after_cleanup = &left;
  pi_types[kTypeInput].cleanup = [](PCB *pcb, void *saved) -> u32 {
    ip_cleanup(pcb, saved);
    if (name_of(pcb) != "IPP") *after_cleanup = wcb_list();
    return 0;
  };
  for (const auto &c : cases) {
    const std::string child = "IPW" + std::to_string(c.option);
    SCOPED_TRACE(child + " ending with " + std::to_string(c.status));
    pt_kit::after_pass = [&](PCB *pcb, int, i32) {
      if (name_of(pcb) == child) unwind_to_frame(c.status);
    };
    left.clear();
    run("IPP", {c.option, kKeyEnter, kKeyEnd});
    ASSERT_GE(g_seen.size(), 2u);
    EXPECT_EQ(g_seen[1].wcb, (std::vector<std::string>{"IPP 1/0+", "IPP 1/1+", child + " 1/0+", child + " 1/1+"}));
    EXPECT_EQ(left,
              (std::vector<std::string>{"IPP 1/0+", "IPP 1/1+", child + " 1/0" + c.frame, child + " 1/1" + c.image}));
    EXPECT_EQ(wcb_list(), std::vector<std::string>{});
    pt_kit::sys_errors.clear();
  }
}

namespace pa = dd_testing::pcfa;

// n packed into len bytes with the common area's positive sign. Kept out of
// line: inlined into a record of the engine region, GCC's optimiser takes the
// region's pointer for an object of no size (-Warray-bounds).
[[gnu::noinline]] void packed(u8 *p, u32 len, u32 n) {
  const u8 sign = com->pd_0[7] & 0x0F;
  std::memset(p, 0, len);
  p[len - 1] = static_cast<u8>((n % 10) << 4 | sign);
  n /= 10;
  for (u32 i = len - 1; i-- > 0; n /= 100) p[i] = static_cast<u8>((n / 10 % 10) << 4 | n % 10);
}

// The kinds of the lines of a log, in order.
std::vector<int> log_kinds(arb *log) {
  std::vector<int> out;
  if (log == nullptr) return out;
  log->key_num = 0;
  log->key_end = nullptr;
  log->options = kAoFirst;
  if (!fm_start(log)) return out;
  while (const u8 *r = fm_rdnxt_fast(log, 0)) out.push_back(r[kMlogKind]);
  return out;
}

// What the log-printing process saw when it ran.
struct printed {
  std::string parent;
  u8 kind;
  bool surfaces;  // the owner's two surfaces
  std::vector<int> lines;
};

// The modification log of IPA, which owns it: a PCFA record written
// before the log starts, then read and rewritten in the first pass; END
// prints the log through the log-printing process (the kit's child in
// its place) only when it holds lines, and that process's 37 ends IPA
// with 37.
TEST_F(Input, TheModificationLog) {
  pt_kit::define_child("MLOGC");
  ASSERT_NE(ip_s, nullptr);
  // STANDARD MOD LOG, the runtime application's output process, as the
  // owner's child.
  EXPECT_EQ(std::string(ip_s->mlog.ap, 5) + " " + std::to_string(ip_s->mlog.type) + " " + trimmed(ip_s->mlog.name, 30) +
                " " + std::to_string(ip_s->mlog.kind),
            "0LA00 3 STANDARD MOD LOG 0");
  std::memcpy(ip_s->mlog.ap, "TST", 3);
  ip_s->mlog.type = pt_kit::kChildType;
  ut_cpy_fill(ip_s->mlog.name, "MLOGC", 30);
  struct {
    const char *what;
    bool change, restart;
    u32 child_end;  // 0: the child ends as the kit's children do
    std::vector<int> lines;
    u32 status;
  } cases[] = {
      {"one field occurrence changed", true, false, 0, {kMlogChange, kMlogField}, 2},
      {"the record as it was read", false, false, 0, {}, 2},
      {"a second start replaces the log", true, true, 0, {}, 2},
      {"the printing process ends with 37", true, false, 37, {kMlogChange, kMlogField}, 37},
  };
  // PA CHG ON takes the clock at the write and at the rewrite: a clock
  // that ticked between them would make the stamp a changed field.
  os_velt_time(os_frozen_time);
  struct thaw {
    ~thaw() { os_frozen_time[0] = os_frozen_time[1] = 0; }
  } thaw_at_end;
  u32 number = 10;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    pt_kit::reset();
    pt_kit::input_logs = true;
    if (c.child_end != 0) pt_kit::ends["MLOGC"] = {c.child_end};
    std::vector<printed> seen;
    std::vector<int> logged;
    const u32 key = ++number;
    pt_kit::on_main = [&](PCB *pcb) {
      ASSERT_EQ(pcb->mlog_owner.get(), pcb);
      ASSERT_NE(pcb->mlog_arb.get(), nullptr);
      u8 *rec = pcb->pcf_arb->rec.get();
      std::memset(rec, ' ', pcb->pcf_arb->max_len);
      ut_cpy_fill(rec + pa::kCode, "ML", 6);
      packed(rec + pa::kNumber, 5, key);
      rec[pa::kNoDel] = '0';
      put_u16le(rec + pa::kCount, 0);
      packed(rec + pa::kAmount, 5, 0);
      // Written before the log: no lines.
      pcb->mlog_owner = nullptr;
      set_pdf6(pcb, pdf::kPdfInteractivePhase, 1);
      ASSERT_EQ(pi_write(pcb), 1);
      pcb->mlog_owner = pcb;
    };
    pt_kit::on_pass = [&](PCB *pcb, int pass) {
      if (pass != 0) return;
      set_pdf6(pcb, pdf::kPdfMode, 4);
      set_pdf6(pcb, pdf::kPdfInteractivePhase, 7);
      ASSERT_EQ(pi_read(pcb, kAoEqual), 1);
      if (c.change) ut_cpy_fill(pcb->pcf_arb->rec.get() + pa::kText, "CHANGED", 50);
      ASSERT_EQ(pi_rewrite(pcb), 1);
      if (c.restart) mod_start(pcb);
      logged = log_kinds(pcb->mlog_arb.get());
    };
    pt_kit::on_child = [&](PCB *pcb) {
      PCB *owner = pcb->inv.parent.get();
      ASSERT_NE(owner, nullptr);
      seen.push_back({name_of(owner), pcb->inv.kind,
                      pcb->inv.surface1 == owner->inv.surface1 && pcb->inv.surface2 == owner->inv.surface2,
                      log_kinds(owner->mlog_arb.get())});
    };
    EXPECT_EQ(run(pt_kit::kIpA, {kKeyEnd}), c.status);
    EXPECT_EQ(logged, c.lines);
    if (c.lines.empty()) {
      EXPECT_TRUE(seen.empty());
      continue;
    }
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].parent, "IPA");
    EXPECT_EQ(seen[0].kind, 0);
    EXPECT_TRUE(seen[0].surfaces);
    EXPECT_EQ(seen[0].lines, c.lines);
  }
}

// A family run twice under a menu: the input processes of the second run
// find no window of the first (the first run's end took every record),
// the window options that keep windows included.
TEST_F(Input, AFamilyRunAgainUnderAMenu) {
  ASSERT_NO_FATAL_FAILURE(pt_kit::define(kTypeInput, "IPQ", {{1, {.images = 1, .border = true}}},
                                         {option_to(kTypeInput, "IPW1", 1)}, {}, pc_procs::pcf("FST", "PCFA")));
  ASSERT_NO_FATAL_FAILURE(pt_kit::define(kTypeMenu, "MIQ", {{1, {.images = 1}}}, {option_to(kTypeInput, "IPQ", 1)}));
  mp_register();
  mp_init();
  g_seen.clear();
  scr->keys({1, 1, kKeyEnd, kKeyEnd, 1, 1, kKeyEnd, kKeyEnd, kKeyEnd});
  EXPECT_EQ(pt_kit::run(kTypeMenu, "MIQ"), 2u);
  ASSERT_EQ(g_seen.size(), 6u);
  for (size_t i : {0u, 3u}) EXPECT_EQ(g_seen[i].wcb, (std::vector<std::string>{"IPQ 1/0+", "IPQ 1/1+"})) << i;
  EXPECT_EQ(g_seen[4].wcb, (std::vector<std::string>{"IPQ 1/0+", "IPQ 1/1+", "IPW1 1/0+", "IPW1 1/1+"}));
  EXPECT_EQ(g_seen[4].log_wnds, g_seen[1].log_wnds);
  EXPECT_EQ(wcb_list(), std::vector<std::string>{});
  EXPECT_EQ(pt_kit::sys_errors, std::vector<std::string>{});
}

}  // namespace ip_test
}  // namespace
