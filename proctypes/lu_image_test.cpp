// Look-ups on the compiled look-up fixtures (pt_kit::define_lookups) run
// through the invocation on the headless terminal: keys typed into the key
// items and ENTER, the display items' texts, the key items' attributes,
// the cursor and the messages read back from the screen.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/mm.h"
#include "dict/pdf.h"
#include "dict/testing/dd_pcf_files.h"
#include "process/pc_rec.h"
#include "proctypes/fp.h"
#include "proctypes/im.h"
#include "proctypes/lu.h"
#include "proctypes/testing/im_testing.h"
#include "proctypes/testing/pt_kit.h"
#include "runtime/pi_types.h"
#include "runtime/testing/rt_testing_pcf.h"
#include "wm/wm_keys.h"

namespace {
namespace lu_image_test {

using namespace velt;
using answer = wm_testing::headless::answer;

// The window of its own an input process attaches.
void *own_window(PCB *pcb, wnd *d, void *, u32, u32) {
  auto *h = static_cast<ref32<reg> *>(MM_ALLOC(mm_generic_pool(), sizeof(ref32<reg>)));
  *h = WM__ATTACH(d, pcb_show(pcb)->log.get(), com->mark_scope);
  return h->get() != nullptr ? h : nullptr;
}

constexpr u32 kMsgShowWaiting = 602200, kMsgImageEntered = 600800;

// How many times the image was entered (the frame run again counts).
size_t entries() {
  size_t n = 0;
  for (const pt_kit::trace_call &t : pt_kit::traces) n += t.msg == kMsgImageEntered ? 1 : 0;
  return n;
}

bool shows_text(const std::vector<std::string> &shot, const std::string &text) {
  for (const std::string &line : shot)
    if (line.find(text) != std::string::npos) return true;
  return false;
}

// The attributes of the screen at every show that waits for a key, as the
// terminal's shots keep its text.
std::vector<std::vector<std::vector<u32>>> g_attr_shots;
const tm_ops *recording_ops() {
  static tm_ops ops = [] {
    tm_ops o = wm_testing::headless::ops();
    o.show = [](tshow_blk *b) -> u8 {
      wm_testing::headless *h = wm_testing::headless::current();
      if (b->mode & kShowInput) g_attr_shots.push_back(h->attrs);
      return h->show(b);
    };
    return o;
  }();
  return &ops;
}

// The phase and entry level every start of frame sets, as the input
// process sets them; operational phase 2 applies the profile.
u8 g_phase = 1, g_op_phase = 1;

class LuImage : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(pt_kit::start());
    scr = std::make_unique<im_testing::screen_run>();
    tm_local_ops = recording_ops();
    ASSERT_NO_FATAL_FAILURE(pt_kit::define_lookups());
    pt_kit::use_input_main();
    lu_register();
    ip_attach_point = own_window;
    g_phase = 1;
    g_op_phase = 1;
    ip_sof_point = [](PCB *p, frm_ent *e) {
      pcb_pdf(p, pdf::PDF6, 1)[pdf::kPdfInteractivePhase] = g_phase;
      pcb_pdf(p, pdf::PDF5, 1)[pdf::kPdfOperationalPhase] = g_op_phase;
      if (e->entry_level == 0) e->entry_level = 1;
      pcb_pdf(p, pdf::PDF6, 1)[pdf::kPdfEntryLevel] = e->entry_level;
    };
  }
  void TearDown() override {
    ip_sof_point = nullptr;
    ip_attach_point = nullptr;
    fp_dlu_exec_point = nullptr;
    pt_kit::reset();
    scr.reset();
  }
  // Runs the process with the records written first and the hook; the
  // script's answers, then END.
  // The kit's log, hooks and the terminal's shows cleared for a new run;
  // the state of look-up lkp kept at every show that waits for a key.
  void fresh(u16 lkp = 1) {
    pt_kit::reset();
    states.clear();
    pt_kit::on_trace = [this, lkp](u32 msg, PCB *p) {
      if (msg == kMsgShowWaiting) states.push_back(get_cdlu(p, lkp)[cdlu_rec::kState]);
    };
    scr->term.shots.clear();
    scr->term.cursors.clear();
    scr->term.modes.clear();
    g_attr_shots.clear();
  }
  // The attribute bits at a cell of a shot.
  static u32 attr_at(size_t n, i32 row, i32 col) {
    return g_attr_shots.at(n)[static_cast<size_t>(row - 1)][static_cast<size_t>(col - 1)];
  }
  u32 run(const char *name, std::vector<answer> script, const std::function<void(PCB *)> &hook = {}) {
    script.push_back({1, 1, "", kKeyEnd});
    scr->term.script.assign(script.begin(), script.end());
    pt_kit::on_main = [hook](PCB *p) {
      pt_kit::lookup_records(p);
      if (hook) hook(p);
    };
    return pt_kit::run(kTypeInput, name);
  }
  const std::vector<std::string> &shot(size_t n) const { return scr->term.shots.at(n); }
  std::unique_ptr<im_testing::screen_run> scr;
  std::vector<u8> states;
};

// The Part's cases on the fixtures' PL CODE look-up of PCFA, changing a
// record whose key starts blank (the first show reads nothing: state 3):
// the key typed and ENTER; at the next show the display items' texts, the
// key's text and attribute 0x200, the message, the look-up's state, and
// whether the user stayed on the image (the cursor on the key after a
// message).
TEST_F(LuImage, KeysTypedAndEntered) {
  g_phase = 7;
  const std::string q50(50, '?'), q4(4, '?'), b50(50, ' '), b4(4, ' ');
  struct row {
    const char *what, *proc, *typed;
    bool dar;  // the key item's display-after-read flag
    std::string text, group;
    const char *key;
    u8 state;
    const char *msg;  // "" none; with one the user stays on the image
  };
  const row rows[] = {
      {"found", pt_kit::kLuExact2, "AB1", false, "FIRST A", "G1", "AB1", 1, ""},
      {"left at its constant", pt_kit::kLuExact2, " ", false, b50, b4, "", 3, ""},
      {"missing, action 0", pt_kit::kLuExact0, "QQQ", false, q50, q4, "QQQ", 0, ""},
      {"missing, action 1", pt_kit::kLuExact1, "QQQ", false, q50, q4, "QQQ", 0, "Record: no record has this key"},
      {"missing, action 2", pt_kit::kLuExact2, "QQQ", false, q50, q4, "QQQ", 0,
       "Record does not hold this key: enter another"},
      {"non-exact", pt_kit::kLuNear, "12", false, "ONE TWO THREE", "G7", "12", 1, ""},
      {"non-exact, display after read", pt_kit::kLuNear, "12", true, "ONE TWO THREE", "G7", "123", 1, ""},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    fresh();
    run(r.proc, {{3, 1, r.typed, kKeyEnter}}, [&](PCB *p) {
      std::memset(im_field_value(pt_kit::item_of(p, "PL CODE")), ' ', 6);
      pt_kit::item_of(p, "PL CODE")[citm_rec::kDsplRead] = r.dar ? 1 : 0;
    });
    ASSERT_EQ(states.size(), 2u);
    EXPECT_EQ(states[0], 3);
    EXPECT_EQ(states[1], r.state);
    const bool stays = *r.msg != 0;
    // A look-up that changed the screen shows the image again before the
    // frame ends, so that the user sees what it read.
    const bool again = stays || r.text != b50;
    EXPECT_EQ(entries(), again ? 1u : 2u) << pt_kit::frame_traces();
    const std::vector<std::string> &at = shot(1);
    EXPECT_EQ(at[3].substr(0, r.text.size()), r.text);
    EXPECT_EQ(at[4].substr(0, r.group.size()), r.group);
    EXPECT_EQ(at[2].substr(0, 6), (r.key + std::string(6, ' ')).substr(0, 6));
    EXPECT_EQ(shows_text(at, r.msg), true);
    EXPECT_EQ((attr_at(1, 3, 1) & kAttrError) != 0, stays);
    if (stays) {
      EXPECT_EQ(scr->term.cursors.back().row, 3);
      EXPECT_EQ(scr->term.cursors.back().col, 1);
    }
  }
}

// Adding from level 1 with the look-up at level 2: the key typed at level
// 1 is not read when level 1 ends, nor while level 2 shows; ENTER at level
// 2 reads it (and ends the frame, whose next run shows the record).
TEST_F(LuImage, ALevelTwoLookUpWaitsForItsLevel) {
  g_phase = 1;
  fresh();
  run(pt_kit::kLuLevel2, {{4, 1, "AB1", kKeyEnter}, {4, 1, "AB1", kKeyEnter}},
      [](PCB *p) { get_cdlu(p, 1)[cdlu_rec::kState] = 0; });
  ASSERT_EQ(scr->term.shots.size(), 3u);
  EXPECT_EQ(states, (std::vector<u8>{0, 0, 1}));
  EXPECT_EQ(shot(1)[3].substr(0, 6), "AB1   ");
  EXPECT_EQ(shot(1)[4].substr(0, 7), "       ");
  EXPECT_EQ(shot(2)[4].substr(0, 7), "FIRST A");
}

// A display look-up of a key already in the record: changing, the first
// show reads it; in key entry (the level below asked for) none runs.
TEST_F(LuImage, KeyEntryRunsNoDisplayLookUps) {
  const struct {
    u8 phase;
    const char *text;
    u8 state;
  } rows[] = {{7, "FIRST A", 1}, {6, "       ", 0}};
  for (const auto &r : rows) {
    SCOPED_TRACE(testing::Message() << "phase " << int(r.phase));
    g_phase = r.phase;
    fresh();
    run(pt_kit::kLuExact2, {}, [](PCB *p) {
      get_cdlu(p, 1)[cdlu_rec::kState] = 0;
      std::memcpy(im_field_value(pt_kit::item_of(p, "PL CODE")), "AB1   ", 6);
    });
    ASSERT_FALSE(scr->term.shots.empty());
    EXPECT_EQ(shot(0)[3].substr(0, 7), r.text);
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(states[0], r.state);
  }
}

// Two look-ups chained: PA GROUP, a display item of the first, keys the
// second. The first found reads the second; the first missing skips the
// second once (its display item shows question marks, or its constant by
// the missing option, though PA GROUP still holds the last record's
// value); the first found again reads the second normally.
TEST_F(LuImage, AChainedLookUpIsSkippedOnceBehindAMiss) {
  g_phase = 7;
  const struct {
    u8 miss_opt;
    const char *shown;  // PK TEXT behind the miss
  } rows[] = {{0, "????????????????????"}, {2, "                    "}};
  for (const auto &r : rows) {
    SCOPED_TRACE(testing::Message() << "missing option " << int(r.miss_opt));
    fresh(2);
    run(pt_kit::kLuChain, {{3, 1, "AB1", kKeyEnter}, {3, 1, "QQQ", kKeyEnter}, {3, 1, "AB1", kKeyEnter}}, [&](PCB *p) {
      for (u16 n : {1, 2}) get_cdlu(p, n)[cdlu_rec::kState] = 0;
      std::memset(im_field_value(pt_kit::item_of(p, "PL CODE")), ' ', 6);
      pt_kit::item_of(p, "PK TEXT")[citm_rec::kMissOpt] = r.miss_opt;
    });
    ASSERT_EQ(scr->term.shots.size(), 4u);
    EXPECT_EQ(states, (std::vector<u8>{3, 1, 0, 1}));
    const char *pk_text[] = {"                    ", "KIND ONE            ", r.shown, "KIND ONE            "};
    for (size_t n = 0; n < 4; ++n) EXPECT_EQ(shot(n)[5].substr(0, 20), pk_text[n]) << n;
    EXPECT_EQ(shot(2)[4].substr(0, 4), "????");
  }
}

// A key of two items, PA CLASS and PA GROUP: both at their constants read
// nothing; changing only the second reads (a miss: the message naming
// PCFK's title, both key items marked, the cursor on the first); the first
// typed then finds the record and clears the marks.
TEST_F(LuImage, AGroupKeyReadsWhenItsLastItemChanges) {
  g_phase = 7;
  fresh();
  run(pt_kit::kLuGroup, {{3, 11, "S2", kKeyEnter}, {3, 1, "G1", kKeyEnter}},
      [](PCB *p) { get_cdlu(p, 1)[cdlu_rec::kState] = 0; });
  ASSERT_EQ(scr->term.shots.size(), 3u);
  EXPECT_EQ(states, (std::vector<u8>{3, 0, 1}));
  const char *pk_text[] = {"                    ", "????????????????????", "G1 AND S2           "};
  const u32 marked[] = {0, kAttrError, 0};
  for (size_t n = 0; n < 3; ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(shot(n)[3].substr(0, 20), pk_text[n]);
    EXPECT_EQ(attr_at(n, 3, 1) & kAttrError, marked[n]);
    EXPECT_EQ(attr_at(n, 3, 11) & kAttrError, marked[n]);
  }
  EXPECT_FALSE(shows_text(shot(0), "Kinds"));
  EXPECT_TRUE(shows_text(shot(1), "Kinds: no record has this key"));
}

// PK SECRET's display class 13: shown to everyone until the profile
// PCFPROF applies (operational phase 2), which refuses it: then invisible
// (0x10) and its value nowhere on the screen, PK TEXT beside it shown.
TEST_F(LuImage, ADisplayItemTheProfileRefusesIsInvisible) {
  g_phase = 7;
  for (const bool restricted : {false, true}) {
    SCOPED_TRACE(restricted ? "restricted" : "open");
    g_op_phase = restricted ? 2 : 1;
    fresh();
    run(pt_kit::kLuGroup, {{3, 11, "S2", kKeyEnter}}, [&](PCB *p) {
      get_cdlu(p, 1)[cdlu_rec::kState] = 0;
      std::memcpy(im_field_value(pt_kit::item_of(p, "PA CLASS")), "G1  ", 4);
      if (restricted) rt_testing::pcf_restrict(p);
    });
    ASSERT_EQ(scr->term.shots.size(), 2u);
    EXPECT_EQ(shot(1)[3].substr(0, 9), "G1 AND S2");
    EXPECT_EQ(shows_text(shot(1), "HIDDEN"), !restricted);
    EXPECT_EQ(attr_at(1, 5, 1) & kAttrHide, restricted ? kAttrHide : 0u);
  }
}

// A look-up whose file is not open: not to be read (state 3), its display
// items at their constants, no message and no mark.
TEST_F(LuImage, ALookUpFileNotOpenIsNotRead) {
  g_phase = 7;
  fresh();
  arb *open = nullptr;
  fi_blk *fi = nullptr;
  pt_kit::on_trace = [&](u32 msg, PCB *p) {
    if (msg != kMsgShowWaiting) return;
    states.push_back(get_cdlu(p, 1)[cdlu_rec::kState]);
    // Open again before END, for the process's end to close it.
    if (states.size() == 2) fi->fi_arb = open;
  };
  run(pt_kit::kLuExact2, {{3, 1, "AB1", kKeyEnter}}, [&](PCB *p) {
    get_cdlu(p, 1)[cdlu_rec::kState] = 0;
    fi = pt_kit::lookup_file(p, 1);
    ASSERT_NE(fi, nullptr);
    open = fi->fi_arb.get();
    fi->fi_arb = nullptr;
  });
  ASSERT_EQ(scr->term.shots.size(), 2u);
  EXPECT_EQ(states, (std::vector<u8>{3, 3}));
  EXPECT_EQ(shot(1)[2].substr(0, 3), "AB1");
  EXPECT_EQ(shot(1)[3], std::string(80, ' '));
  EXPECT_FALSE(shows_text(shot(1), "Record")) << shot(1)[22];
  EXPECT_EQ(attr_at(1, 3, 1) & kAttrError, 0u);
}

// A report's output image routine, with no screen: it makes the image
// current and runs the look-ups itself (get_cdlu, fp_dlu_exec). A found
// key leaves the record in the look-up's buffer; a missing one with action
// 2 adds the message and fails, moving no cursor.
TEST(LuReport, TheOutputImageRoutineRunsTheLookUps) {
  ASSERT_NO_FATAL_FAILURE(pt_kit::start());
  ASSERT_NO_FATAL_FAILURE(pt_kit::define_lookups());
  struct row {
    const char *key;
    bool ok;
    u8 state;
    const char *text;  // the buffer's PA TEXT
    std::vector<std::string> msgs;
  };
  const row rows[] = {{"AB1", true, 1, "FIRST A", {}},
                      {"QQQ", false, 0, nullptr, {"ERROR - Record does not hold this key: enter another"}}};
  static const row *now = nullptr;
  static std::vector<std::string> seen;
  static bool ok = false;
  static u8 state = 0xFF;
  static std::string text;
  static bool curs_moved = true;
  op_img_exec_point = [](PCB *p) -> i32 {
    fp_get_cimg(p);
    pt_kit::lookup_records(p);
    std::memcpy(im_field_value(pt_kit::item_of(p, "PL CODE")), now->key, 3);
    u8 *l = get_cdlu(p, 1);
    if (l == nullptr) return kFrNext;
    l[cdlu_rec::kState] = 0;
    const wm_curs before = pcb_show(p)->curs;
    fp_dlu_exec(p, false, &ok);
    curs_moved = std::memcmp(&before, &pcb_show(p)->curs, sizeof before) != 0;
    state = l[cdlu_rec::kState];
    const u8 *buf = static_cast<u8 *>(from_off(*static_cast<u32 *>(from_off(get_u32le(l + cdlu_rec::kBuf)))));
    text.assign(reinterpret_cast<const char *>(buf) + dd_testing::pcfa::kText, 7);
    seen = im_testing::texts(p->msg_lists[0].get());
    return kFrNext;
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.key);
    pt_kit::reset();
    now = &r;
    state = 0xFF;
    EXPECT_EQ(pt_kit::run(kTypeOutput, pt_kit::kLuReport), 1u) << pt_kit::log();
    EXPECT_EQ(state, r.state);
    EXPECT_EQ(ok, r.ok);
    if (r.text != nullptr) {
      EXPECT_EQ(text, r.text);
    }
    EXPECT_EQ(seen, r.msgs);
    EXPECT_FALSE(curs_moved);
  }
  op_img_exec_point = nullptr;
}

}  // namespace lu_image_test
}  // namespace
