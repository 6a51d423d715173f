// Image execution through the frame processor on compiled fixture
// processes run by the invocation, shown on the headless terminal under a
// key script: the keys turned into frame results, the options with and
// without a child, PREV IMAGE, CANCEL and END, a frame shown without
// input.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "core/com.h"
#include "core/mm.h"
#include "dict/pdf.h"
#include "dict/testing/dd_screen.h"
#include "interp/ii_err.h"
#include "interp/ii_trace.h"
#include "interp/testing/ii_testing_img.h"
#include "interp/testing/ii_testing_ld.h"
#include "process/pc_rec.h"
#include "process/testing/pl_testing.h"
#include "proctypes/fp.h"
#include "proctypes/im.h"
#include "proctypes/ip.h"
#include "proctypes/testing/im_testing.h"
#include "proctypes/testing/pt_kit.h"
#include "runtime/pi_types.h"
#include "runtime/testing/rt_testing.h"
#include "wm/wm_keys.h"

namespace {
namespace im_exec_test {

using namespace velt;
using pt_kit::frame_def;

class Exec : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(pt_kit::start());
    scr = std::make_unique<im_testing::screen_run>();
  }
  void TearDown() override { scr.reset(); }
  size_t shows() const { return scr->term.shots.size(); }
  std::unique_ptr<im_testing::screen_run> scr;
};

constexpr u16 kOpt = 5;
pc_procs::patch option_no(u8 n) { return {{0x25, dd_screen::byte(n)}}; }

// ENTER in a menu shows the menu again (21, the frame run again); END
// ends the process with 2.
TEST_F(Exec, MenuEnterAgainThenEnd) {
  ASSERT_NO_FATAL_FAILURE(pt_kit::define(kTypeMenu, "XM1", {{1, {.images = 1}}}));
  scr->keys({kKeyEnter, kKeyEnd});
  EXPECT_EQ(pt_kit::run(kTypeMenu, "XM1"), 2u);
  EXPECT_EQ(shows(), 2u);
}

// An option without a child is refused silently and asked for again; an
// option with its child runs it, and the image is shown again.
TEST_F(Exec, OptionsWithAndWithoutTheirChild) {
  ASSERT_NO_FATAL_FAILURE(pt_kit::define_child("XC1"));
  ASSERT_NO_FATAL_FAILURE(
      pt_kit::define(kTypeMenu, "XM2", {{1, {.images = 1}}}, {pt_kit::option(1, 1, 1, "XC1", option_no(kOpt))}));
  scr->keys({9, kOpt, kKeyEnd});
  pt_kit::ends["XC1"] = {2};
  EXPECT_EQ(pt_kit::run(kTypeMenu, "XM2"), 2u);
  EXPECT_EQ(shows(), 3u);
  EXPECT_NE(pt_kit::log().find("child XC1"), std::string::npos) << pt_kit::log();
  EXPECT_EQ(pt_kit::messages, "");
}

// A child that takes the image's window away (as a child run on the very
// PCB does when it cleans up): the image is placed again and shown.
TEST_F(Exec, AChildThatFreesTheWindow) {
  ASSERT_NO_FATAL_FAILURE(pt_kit::define_child("XC2"));
  ASSERT_NO_FATAL_FAILURE(
      pt_kit::define(kTypeMenu, "XM3", {{1, {.images = 1}}}, {pt_kit::option(1, 1, 1, "XC2", option_no(kOpt))}));
  PCB *parent = nullptr;
  pt_kit::on_main = [&](PCB *p) { parent = p; };
  pt_kit::on_child = [&](PCB *) {
    img_ent *e = &pcb_images(parent)[1];
    if (reg *w = im_ent_window(parent, e)) wm_detach(w, 1);
    e->holder = nullptr;
    parent->cur_frame = nullptr;
    parent->cur_image = nullptr;
  };
  pt_kit::ends["XC2"] = {2};
  scr->keys({kOpt, kKeyEnd});
  EXPECT_EQ(pt_kit::run(kTypeMenu, "XM3"), 2u);
  EXPECT_EQ(shows(), 2u);
  pt_kit::on_main = nullptr;
  pt_kit::on_child = nullptr;
}

// Input processes get their window through the input process's attach:
// here a window of its own.
void *own_window(PCB *pcb, wnd *d, void *, u32, u32) {
  auto *h = static_cast<ref32<reg> *>(MM_ALLOC(mm_generic_pool(), sizeof(ref32<reg>)));
  *h = WM__ATTACH(d, pcb_show(pcb)->log.get(), com->mark_scope);
  return h->get() != nullptr ? h : nullptr;
}

// PREV IMAGE on the first frame: ignored without backup allowed; with it,
// 5 and the window detached.
TEST_F(Exec, PrevImageOnTheFirstFrame) {
  ASSERT_NO_FATAL_FAILURE(pt_kit::define(kTypeInput, "XI1", {{1, {.images = 1}}}));
  ip_attach_point = own_window;
  scr->keys({kKeyPrevImage, kKeyEnd});
  EXPECT_EQ(pt_kit::run(kTypeInput, "XI1"), 2u);
  EXPECT_EQ(shows(), 2u);
  pt_kit::reset();
  scr->term.shots.clear();
  scr->keys({kKeyPrevImage});
  PCB *ran = nullptr;
  pt_kit::on_main = [&](PCB *p) { ran = p; };
  pt_kit::run(kTypeInput, "XI1", [](invoc &v) { v.query_opt = 1; });
  EXPECT_EQ(shows(), 1u);
  EXPECT_NE(pt_kit::log().find("fp XI1 -> 5"), std::string::npos) << pt_kit::log();
  pt_kit::on_main = nullptr;
  ip_attach_point = nullptr;
}

// Adding with items of entry sequences 1 to 3: from level 1 each ENTER
// opens the next sequence (the frame run again) until the last, where it
// ends the frame; at level 0 one ENTER ends it.
TEST_F(Exec, EntrySequencesOneEnterEach) {
  ASSERT_NO_FATAL_FAILURE(pt_kit::define(kTypeInput, "XI2", {{1, {.images = 1}}}));
  const dd_screen::owner one{kTypeInput, "XI2", 1, 1, 1};
  auto at_seq = [](u8 seq) { return dd_screen::patch{{ditm::kInput, "1"}, {ditm::kMode, dd_screen::byte(seq)}}; };
  ASSERT_NO_FATAL_FAILURE(pc_procs::put(
      "ITEM", {dd_screen::item(one, 2, 7, "TST", "A10", at_seq(1)), dd_screen::item(one, 3, 7, "TST", "A4", at_seq(2)),
               dd_screen::item(one, 4, 7, "TST", "A5", at_seq(3))}));
  ip_attach_point = own_window;
  // The phase is set at each start of frame, as the input process sets
  // it; the first entry level is 1 from the second run on.
  static bool from_one = false;
  from_one = false;
  ip_sof_point = [](PCB *p, frm_ent *e) {
    pcb_pdf(p, pdf::PDF6, 1)[pdf::kPdfInteractivePhase] = 1;
    if (from_one && e->entry_level == 0) e->entry_level = 1;
    pcb_pdf(p, pdf::PDF6, 1)[pdf::kPdfEntryLevel] = e->entry_level;
  };
  scr->keys({kKeyEnter});
  EXPECT_EQ(pt_kit::run(kTypeInput, "XI2"), 1u);
  EXPECT_EQ(shows(), 1u);
  pt_kit::reset();
  scr->term.shots.clear();
  from_one = true;
  scr->keys({kKeyEnter, kKeyEnter, kKeyEnter});
  EXPECT_EQ(pt_kit::run(kTypeInput, "XI2"), 1u);
  EXPECT_EQ(shows(), 3u);
  EXPECT_NE(pt_kit::log().find("fp XI2 -> 22"), std::string::npos) << pt_kit::log();
  ip_sof_point = nullptr;
  ip_attach_point = nullptr;
}

// ENTER on an empty required field: the image is shown again with the
// field's message and the field marked in error; text typed into it then
// is taken, and the next ENTER ends the frame (22).
TEST_F(Exec, AnEditErrorShowsTheImageAgainAndTypingMendsIt) {
  ASSERT_NO_FATAL_FAILURE(pt_kit::define(kTypeInput, "XI3", {{1, {.images = 1}}}));
  const dd_screen::owner one{kTypeInput, "XI3", 1, 1, 1};
  ASSERT_NO_FATAL_FAILURE(pc_procs::put("ITEM", {dd_screen::item(one, 2, 7, "TST", "A10", {{ditm::kInput, "1"}})}));
  ASSERT_NO_FATAL_FAILURE(pc_procs::put("CHR", {dd_screen::chr(one, 2, 1, 1, 40)}));
  ip_attach_point = own_window;
  // Adding from level 1 in operational phase 1; the field required, its
  // characteristics input cells. The image's cursor slots are as the
  // design leaves them: blank.
  ip_sof_point = [](PCB *p, frm_ent *e) {
    pcb_pdf(p, pdf::PDF5, 1)[pdf::kPdfOperationalPhase] = 1;
    pcb_pdf(p, pdf::PDF6, 1)[pdf::kPdfInteractivePhase] = 1;
    if (e->entry_level == 0) e->entry_level = 1;
    pcb_pdf(p, pdf::PDF6, 1)[pdf::kPdfEntryLevel] = e->entry_level;
    u8 *it = im_state(p, get_u16le(pcb_images(p)[1].img.get() + cimg_rec::kFirstItm))->itm.get();
    it[im_itm::kOptional] = 0;
    im_testing::chr_bits(p, it, kAttrInputCell);
  };
  std::string typed;
  pt_kit::on_end = [&](PCB *p) {
    typed = im_testing::value(im_state(p, get_u16le(pcb_images(p)[1].img.get() + cimg_rec::kFirstItm))->itm.get());
  };
  // The field is image row 2, column 7: screen row 3.
  scr->term.script = {{3, 7, "", kKeyEnter}, {3, 7, "ABC", kKeyEnter}};
  EXPECT_EQ(pt_kit::run(kTypeInput, "XI3"), 1u);
  ASSERT_EQ(shows(), 2u);
  EXPECT_NE(pt_kit::log().find("fp XI3 -> 22"), std::string::npos) << pt_kit::log();
  EXPECT_EQ(typed, "ABC       ");
  const std::string msg = im_testing::text_of(kMsgRequired);
  auto on_screen = [&](size_t shot, const std::string &text) {
    for (const std::string &line : scr->term.shots[shot])
      if (line.find(text) != std::string::npos) return true;
    return false;
  };
  EXPECT_TRUE(on_screen(0, "IMAGE 1"));
  EXPECT_FALSE(on_screen(0, msg));
  EXPECT_TRUE(on_screen(1, msg)) << msg;
  EXPECT_TRUE(on_screen(1, "IMAGE 1"));
  EXPECT_NE(scr->term.attr_at(3, 7) & kAttrError, 0u);
  pt_kit::on_end = nullptr;
  ip_sof_point = nullptr;
  ip_attach_point = nullptr;
}

// CANCEL is ignored unless CANCEL OK is "1" and the abort option is set;
// then the process ends with 4.
TEST_F(Exec, CancelNeedsCancelOk) {
  ASSERT_NO_FATAL_FAILURE(pt_kit::define(kTypeMenu, "XM4", {{1, {.images = 1}}}));
  scr->keys({::kKeyCancel, kKeyEnd});
  EXPECT_EQ(pt_kit::run(kTypeMenu, "XM4"), 2u);
  EXPECT_EQ(shows(), 2u);
  scr->term.shots.clear();
  scr->keys({::kKeyCancel, kKeyEnd});
  pt_kit::on_main = [](PCB *p) { pcb_pdf(p, pdf::PDF2, 1)[pdf::kPdfCancelOk] = '1'; };
  EXPECT_EQ(pt_kit::run(kTypeMenu, "XM4"), 4u);
  EXPECT_EQ(shows(), 1u);
  pt_kit::on_main = nullptr;
}

// A frame without the input flag shows its image and answers 22 without
// reading a key.
TEST_F(Exec, NoInputFrameEndsWithoutAKey) {
  ASSERT_NO_FATAL_FAILURE(pt_kit::define(kTypeMenu, "XM5", {{1, {.input = false, .images = 1}}}));
  EXPECT_EQ(pt_kit::run(kTypeMenu, "XM5"), 1u);
  EXPECT_EQ(shows(), 0u);
  EXPECT_NE(pt_kit::log().find("fp XM5 -> 22"), std::string::npos) << pt_kit::log();
}

std::string text(const void *p, size_t n) { return std::string(static_cast<const char *>(p), n); }

// The terminal emulator's start-of-image hook runs on the first turn of a
// call, between event points 41 and 42, as a new family under the
// process with the hook database in the process's database field (put
// back afterwards); later turns (after an option's child) do not run it.
// It stays off without the switch, on a frame without input and in phase
// 5.
TEST_F(Exec, TheStartOfImageHook) {
  rt_testing::sa_files sa;
  ASSERT_TRUE(sa.add_sysparm({{30, "HDB"}, {380, "TST"}, {383, "00"}, {415, "SOIHOOK"}, {445, "AFTERHOOK"}}));
  fp_init();
  for (const char *hook : {"SOIHOOK", "AFTERHOOK"}) (void)pl_testing::process(kTypeSubr, hook, 9000);
  ASSERT_NO_FATAL_FAILURE(pt_kit::define_child("XC9"));
  auto at_image = [](u8 ep) { return ii_testing::img_at(1, ep, pt_kit::note("SHOWN")); };
  const std::vector<sc_testing::stmt> code = {at_image(41), at_image(42),
                                              pt_kit::at_frame(1, 23, pt_kit::note("SHOWN"))};
  ASSERT_NO_FATAL_FAILURE(
      pt_kit::define(kTypeMenu, "XZ1", {{1, {.images = 1}}}, {pt_kit::option(1, 1, 1, "XC9", option_no(kOpt))}, code));
  ASSERT_NO_FATAL_FAILURE(pt_kit::define(kTypeMenu, "XZ2", {{1, {.input = false, .images = 1}}}, {}, code));
  ASSERT_NO_FATAL_FAILURE(pt_kit::define(kTypeInput, "XZ3", {{1, {.images = 1}}}, {}, code));
  const struct row {
    const char *what;
    u8 zobterm;
    u8 type;
    const char *name;
    const char *log;
  } rows[] = {
      {"on", 1, kTypeMenu, "XZ1",
       "ep 41 DB1 hook SOIHOOK HDB parent XZ1 ep 42 DB1 ep 23 DB1 child XC9 hook AFTERHOOK HDB parent XZ1"},
      {"off", 0, kTypeMenu, "XZ1", "ep 41 DB1 ep 42 DB1 ep 23 DB1 child XC9"},
      {"a frame without input", 1, kTypeMenu, "XZ2", "ep 41 DB1 ep 42 DB1 ep 23 DB1 fp XZ2 -> 22"},
      {"phase 5", 1, kTypeInput, "XZ3", "ep 41 DB1 ep 42 DB1 ep 23 DB1 fp XZ3 -> 23"},
  };
  ip_attach_point = own_window;
  ip_sof_point = [](PCB *p, frm_ent *) { pcb_pdf(p, pdf::PDF6, 1)[pdf::kPdfInteractivePhase] = 5; };
  for (const row &c : rows) {
    SCOPED_TRACE(c.what);
    pt_kit::reset();
    com->zobterm = c.zobterm;
    pt_kit::on_trace = [](u32 msg, PCB *pcb) {
      if (msg == 600300 && text(pcb->inv.name, 3) != "XC9")
        pt_kit::note_log("ep " + std::to_string(pt_kit::traces.back().ep) + " " + text(pcb_pdf(pcb, pdf::PDF5, 3), 3));
      PCB *parent = pcb != nullptr ? pcb->inv.parent.get() : nullptr;
      const std::string name = text(pcb->inv.name, 30).substr(0, text(pcb->inv.name, 30).find(' '));
      if (msg != 600000 || parent == nullptr || (name != "SOIHOOK" && name != "AFTERHOOK")) return;
      pt_kit::note_log("hook " + name + " " + text(pcb_pdf(parent, pdf::PDF5, 3), 3) + " parent " +
                       text(parent->inv.name, 3));
    };
    scr->keys({kOpt, kKeyEnd});
    pt_kit::run(c.type, c.name);
    EXPECT_EQ(pt_kit::log(), c.log);
    scr->term.script.clear();
  }
  com->zobterm = 0;
  ip_sof_point = nullptr;
  ip_attach_point = nullptr;
}

// A system parameter record that names no terminal emulator's hook (as
// the installation writes it) runs none, the switch on.
TEST_F(Exec, NoHookNamedNoneRuns) {
  rt_testing::sa_files sa;
  ASSERT_TRUE(sa.add_sysparm({{30, "HDB"}}));
  fp_init();
  ASSERT_NO_FATAL_FAILURE(pt_kit::define_child("XC9"));
  ASSERT_NO_FATAL_FAILURE(pt_kit::define(kTypeMenu, "XZ1", {{1, {.images = 1}}},
                                         {pt_kit::option(1, 1, 1, "XC9", option_no(kOpt))},
                                         {ii_testing::img_at(1, 41, pt_kit::note("SHOWN"))}));
  ip_attach_point = own_window;
  pt_kit::reset();
  com->zobterm = 1;
  pt_kit::on_trace = [](u32 msg, PCB *pcb) {
    PCB *parent = pcb != nullptr ? pcb->inv.parent.get() : nullptr;
    if (msg == 600000 && parent != nullptr && text(pcb->inv.name, 3) != "XC9")
      pt_kit::note_log("hook [" + text(pcb->inv.name, 30) + "]");
  };
  scr->keys({kOpt, kKeyEnd});
  pt_kit::run(kTypeMenu, "XZ1");
  EXPECT_EQ(pt_kit::log(), "child XC9");
  com->zobterm = 0;
  ip_attach_point = nullptr;
}

// The run-time trace of image execution, as the trace point receives it:
// the records of the image's own messages and of the fields it sets,
// "MSG/TYPE" with P (push), A (pop after, + when to the image's level) and
// the field changes as "NAME=value"; the frame processor's own records
// and the event points' are left out.
struct img_trace {
  img_trace() {
    kit = trace_velt_point;
    self = this;
    trace_velt_point = [](u32 code, u32 handle, u32 msg, PCB *pcb, ii_call *c) {
      const u32 serial = self->kit(code, handle, msg, pcb, c);
      self->note(code, handle, msg, pcb, reinterpret_cast<const u8 *>(c), serial);
      return serial;
    };
  }
  ~img_trace() {
    trace_velt_point = kit;
    self = nullptr;
  }
  void note(u32 code, u32 handle, u32 msg, PCB *pcb, const u8 *datum, u32 serial) {
    std::string what;
    if ((code & 0xFF) == 9 && pcb != nullptr) {
      const u8 *pdf4 = pcb_pdf(pcb, pdf::PDF4, pdf::kPdfOption + 2), *pdf6 = pcb_pdf(pcb, pdf::PDF6, 1);
      if (datum == pdf4 + pdf::kPdfAlternateImageNumber) what = "ALT=" + std::to_string(*datum);
      if (datum == pdf4 + pdf::kPdfOption) what = "OPTION=" + std::to_string(get_u16le(datum));
      if (datum == pdf6 + pdf::kPdfEntryLevel) what = "LEVEL=" + std::to_string(*datum);
      if (what.empty()) return;
      if (msg != 0) what += "/" + std::to_string(msg);
    } else {
      if (msg < 600700 || msg > 602300 || msg == 601400 || msg == 602200 + 200) return;
      what = std::to_string(msg) + "/" + std::to_string(code & 0xFF);
    }
    if (code & kTracePush) {
      what += "P";
      if (msg == 600800) entered = serial;
    }
    if (code & kTracePopAfter) what += handle == entered ? "A+" : "A";
    out += (out.empty() ? "" : " ") + what;
  }
  u32 (*kit)(u32, u32, u32, PCB *, ii_call *) = nullptr;
  std::string out;
  u32 entered = 0;
  static img_trace *self;
};
img_trace *img_trace::self = nullptr;

// The traces of a call: the chosen image number and 600700 at the frame's
// level, the image's nested entry (600800) outside menus, each show (602200
// waiting, 602300 not) and the key it left in OPTION; ENTRY LEVEL with
// 601200 when ENTER raises it, without an event when a menu resets it;
// 601000 and 600900 close the image's entry.
TEST_F(Exec, TheRunTimeTrace) {
  ASSERT_NO_FATAL_FAILURE(pt_kit::define(kTypeMenu, "XT1", {{1, {.images = 1}}}));
  ASSERT_NO_FATAL_FAILURE(pt_kit::define(kTypeMenu, "XT2", {{1, {.input = false, .images = 1}}}));
  ASSERT_NO_FATAL_FAILURE(pt_kit::define(kTypeInput, "XT3", {{1, {.images = 1}}}));
  const dd_screen::owner one{kTypeInput, "XT3", 1, 1, 1};
  auto at_seq = [](u8 seq) { return dd_screen::patch{{ditm::kInput, "1"}, {ditm::kMode, dd_screen::byte(seq)}}; };
  ASSERT_NO_FATAL_FAILURE(pc_procs::put("ITEM", {dd_screen::item(one, 2, 7, "TST", "A10", at_seq(1)),
                                                 dd_screen::item(one, 3, 7, "TST", "A4", at_seq(2))}));
  // XT4's image is skipped in operational phase 2.
  ASSERT_NO_FATAL_FAILURE(pt_kit::define(kTypeInput, "XT4", {{1, {}}}));
  const dd_screen::owner four{kTypeInput, "XT4", 1, 1, 1};
  dd_screen::patch skipped = dd_screen::at(2, 1, 5, 40);
  skipped.push_back({0x66, "1"});
  ASSERT_NO_FATAL_FAILURE(pc_procs::put("IMAGE", {dd_screen::image(four, skipped)}));
  ASSERT_NO_FATAL_FAILURE(pc_procs::put("ROW", {dd_screen::row(four, 1, "IMAGE 1")}));
  ip_attach_point = own_window;
  static u8 phase = 1, op_phase = 1;
  ip_sof_point = [](PCB *p, frm_ent *e) {
    pcb_pdf(p, pdf::PDF6, 1)[pdf::kPdfInteractivePhase] = phase;
    pcb_pdf(p, pdf::PDF5, 1)[pdf::kPdfOperationalPhase] = op_phase;
    if (e->entry_level == 0) e->entry_level = 1;
    pcb_pdf(p, pdf::PDF6, 1)[pdf::kPdfEntryLevel] = e->entry_level;
  };
  const struct row {
    const char *what;
    u8 type;
    const char *name;
    std::vector<wm_testing::headless::answer> script;
    u8 op_phase;
    const char *trace;
  } rows[] = {
      {"a menu: ENTER, then END",
       kTypeMenu,
       "XT1",
       {{1, 1, "", kKeyEnter}},
       1,
       "ALT=0 600700/2 602200/0 OPTION=304 LEVEL=0 ALT=0 600700/2 602200/0 OPTION=274"},
      {"a menu frame without input", kTypeMenu, "XT2", {}, 1, "ALT=0 600700/2 601000/0"},
      // The fields are required: A10 at screen row 3, A4 at row 4.
      {"adding: ENTER opens level 2, ENTER ends the frame",
       kTypeInput,
       "XT3",
       {{3, 7, "X", kKeyEnter}, {4, 7, "Y", kKeyEnter}},
       1,
       "ALT=0 600700/2 600800/3P 602200/0 OPTION=304 LEVEL=2/601200 ALT=0 600700/2 600800/3P 602200/0 OPTION=304"},
      {"a skipped image", kTypeInput, "XT4", {}, 2, "ALT=0 600700/2 600800/3P 600900/0A+"},
  };
  for (const row &c : rows) {
    SCOPED_TRACE(c.what);
    pt_kit::reset();
    scr->term.script.clear();
    scr->term.script.assign(c.script.begin(), c.script.end());
    scr->keys({kKeyEnd});
    op_phase = c.op_phase;
    img_trace t;
    pt_kit::run(c.type, c.name);
    EXPECT_EQ(t.out, c.trace);
  }
  ip_sof_point = nullptr;
  ip_attach_point = nullptr;
}

// An input image of fields A10 (screen row 3) and A4 (row 4) at entry
// sequences 1 and 2, adding from level 1 (hi_seq 2), and statements.
void two_levels(const char *name, std::vector<sc_testing::stmt> stmts = {}) {
  ASSERT_NO_FATAL_FAILURE(pt_kit::define(kTypeInput, name, {{1, {.images = 1}}}, {}, std::move(stmts)));
  const dd_screen::owner one{kTypeInput, name, 1, 1, 1};
  auto at_seq = [](u8 seq) { return dd_screen::patch{{ditm::kInput, "1"}, {ditm::kMode, dd_screen::byte(seq)}}; };
  ASSERT_NO_FATAL_FAILURE(pc_procs::put("ITEM", {dd_screen::item(one, 2, 7, "TST", "A10", at_seq(1)),
                                                 dd_screen::item(one, 3, 7, "TST", "A4", at_seq(2))}));
  ip_attach_point = own_window;
  ip_sof_point = [](PCB *p, frm_ent *e) {
    pcb_pdf(p, pdf::PDF6, 1)[pdf::kPdfInteractivePhase] = 1;
    pcb_pdf(p, pdf::PDF5, 1)[pdf::kPdfOperationalPhase] = 1;
    if (e->entry_level == 0) e->entry_level = 1;
    pcb_pdf(p, pdf::PDF6, 1)[pdf::kPdfEntryLevel] = e->entry_level;
  };
}

// The screen rows of a show holding the text.
bool shows_text(const std::vector<std::string> &shot, const std::string &text) {
  for (const std::string &line : shot)
    if (line.find(text) != std::string::npos) return true;
  return false;
}

// A warning from Verify (44) below the image's highest entry sequence
// does not show the image again: the next level comes (21) with the
// warning kept in the previous list, and its first show has it; the same
// warning at the highest sequence, shown already, holds the image no
// longer. An error always shows it again.
TEST_F(Exec, AVerifyWarningIsKeptForTheNextImage) {
  ASSERT_NO_FATAL_FAILURE(
      two_levels("XW1", {ii_testing::img_at(1, 44, ii_testing::msg_stmt(ii_testing::kVWarning, "LOOK AT IT"))}));
  pt_kit::on_trace = [](u32 msg, PCB *pcb) {
    if (msg != 600700) return;
    std::string kept;
    for (const std::string &t : im_testing::texts(pcb->msg_lists[1].get())) kept += "[" + t + "]";
    pt_kit::note_log("call, previous " + kept);
  };
  scr->term.script = {{3, 7, "X", kKeyEnter}, {4, 7, "Y", kKeyEnter}};
  EXPECT_EQ(pt_kit::run(kTypeInput, "XW1"), 1u);
  EXPECT_EQ(pt_kit::log(), "call, previous  call, previous [WARNING - LOOK AT IT] fp XW1 -> 22");
  ASSERT_EQ(shows(), 2u);
  EXPECT_FALSE(shows_text(scr->term.shots[0], "LOOK AT IT"));
  EXPECT_TRUE(shows_text(scr->term.shots[1], "LOOK AT IT"));

  pt_kit::reset();
  scr->term.shots.clear();
  ASSERT_NO_FATAL_FAILURE(
      two_levels("XW2", {ii_testing::img_at(1, 44, ii_testing::msg_stmt(ii_testing::kVError, "NOT SO"))}));
  scr->term.script = {{3, 7, "X", kKeyEnter}, {1, 1, "", kKeyEnd}};
  EXPECT_EQ(pt_kit::run(kTypeInput, "XW2"), 2u);
  ASSERT_EQ(shows(), 2u);
  EXPECT_TRUE(shows_text(scr->term.shots[1], "NOT SO"));
  // Still the first level: A4 is hidden.
  EXPECT_EQ(scr->term.row_text(4).find("Y"), std::string::npos);
  ip_sof_point = nullptr;
  ip_attach_point = nullptr;
}

// A key that Pre-display (42) leaves in OPTION is taken without a show:
// Post Display (43) and Option Intercept (24) run with it. A new message
// from 43 shows the screen once; the same message again does not.
TEST_F(Exec, AKeyPresetInPreDisplay) {
  auto mark = [](u8 ep) { return ii_testing::img_at(1, ep, pt_kit::set_pdf("INCLUDE CHILDREN", "1")); };
  ASSERT_NO_FATAL_FAILURE(
      pt_kit::define(kTypeInput, "XP1", {{1, {.images = 1}}}, {},
                     {mark(42), pt_kit::at_frame(1, 24, pt_kit::set_pdf("INCLUDE CHILDREN", "1"))}));
  ASSERT_NO_FATAL_FAILURE(pt_kit::define(kTypeInput, "XP2", {{1, {.images = 1}}}, {},
                                         {mark(42), ii_testing::img_at(1, 43, pt_kit::note("AFTER THE KEY")),
                                          pt_kit::at_frame(1, 24, pt_kit::set_pdf("INCLUDE CHILDREN", "1"))}));
  ip_attach_point = own_window;
  const struct row {
    const char *name;
    size_t shows;
    const char *log;
  } rows[] = {
      {"XP1", 0, "ep 42 65535 ep 24 304 fp XP1 -> 22"},
      {"XP2", 1, "ep 42 65535 ep 43 304 ep 24 304 ep 43 304 ep 24 304 fp XP2 -> 22"},
  };
  for (const row &c : rows) {
    SCOPED_TRACE(c.name);
    pt_kit::reset();
    scr->term.shots.clear();
    pt_kit::on_trace = [](u32 msg, PCB *pcb) {
      if (msg != 600300 || text(pcb->inv.name, 2) != "XP") return;
      const u16 ep = pt_kit::traces.back().ep;
      pt_kit::note_log("ep " + std::to_string(ep) + " " + std::to_string(im_option(pcb)));
      if (ep == 42) im_set_option(pcb, kKeyEnter);
    };
    scr->term.script = {{1, 1, "", kKeyEnter}, {1, 1, "", kKeyEnd}};
    pt_kit::run(kTypeInput, c.name);
    EXPECT_EQ(shows(), c.shows);
    EXPECT_EQ(pt_kit::log(), c.log);
    if (c.shows == 1) {
      EXPECT_TRUE(shows_text(scr->term.shots[0], "AFTER THE KEY"));
    }
  }
  ip_attach_point = nullptr;
}

// ENTER in add mode carries the values of the items with the duplicate
// attribute into their saved values, for the next record; other items,
// and other modes, leave the saved value.
TEST_F(Exec, DuplicateValuesInAddMode) {
  ASSERT_NO_FATAL_FAILURE(pt_kit::define(kTypeInput, "XD1", {{1, {.images = 1}}}));
  const dd_screen::owner one{kTypeInput, "XD1", 1, 1, 1};
  const dd_screen::patch in{{ditm::kInput, "1"}};
  ASSERT_NO_FATAL_FAILURE(pc_procs::put(
      "ITEM", {dd_screen::item(one, 2, 7, "TST", "A10", in), dd_screen::item(one, 3, 7, "TST", "A4", in)}));
  ip_attach_point = own_window;
  static u8 mode = 1;
  ip_sof_point = [](PCB *p, frm_ent *) {
    pcb_pdf(p, pdf::PDF6, 1)[pdf::kPdfInteractivePhase] = 7;
    pcb_pdf(p, pdf::PDF6, 1)[pdf::kPdfMode] = mode;
    const u16 first = get_u16le(pcb_images(p)[1].img.get() + cimg_rec::kFirstItm);
    im_state(p, first)->dup = 1;
    for (u16 n : {first, static_cast<u16>(first + 1)}) {
      u8 *it = im_state(p, n)->itm.get();
      ASSERT_NE(im_saved_value(it), nullptr);
      std::memset(im_saved_value(it), '-', reinterpret_cast<itm *>(it)->cnv.int_len);
      im_testing::set_value(it, n == first ? "KEEP ME" : "NOT ME");
    }
  };
  std::string saved;
  const struct row {
    u8 mode;
    const char *saved;
  } rows[] = {{1, "[KEEP ME   ][----]"}, {4, "[----------][----]"}};
  for (const row &c : rows) {
    SCOPED_TRACE(c.mode);
    pt_kit::reset();
    mode = c.mode;
    scr->term.script = {{1, 1, "", kKeyEnter}};
    pt_kit::on_end = [&](PCB *p) {
      const u16 first = get_u16le(pcb_images(p)[1].img.get() + cimg_rec::kFirstItm);
      saved.clear();
      for (u16 n : {first, static_cast<u16>(first + 1)}) {
        u8 *it = im_state(p, n)->itm.get();
        saved += "[" +
                 std::string(reinterpret_cast<char *>(im_saved_value(it)), reinterpret_cast<itm *>(it)->cnv.int_len) +
                 "]";
      }
    };
    EXPECT_EQ(pt_kit::run(kTypeInput, "XD1"), 1u);
    EXPECT_EQ(saved, c.saved);
  }
  ip_sof_point = nullptr;
  ip_attach_point = nullptr;
}

// An input process without a primary file under the input loop itself:
// what its start (1), its default values (2) or its frame's start (21)
// put in a field shows at the first display where the item shows its
// field at once (display option 1), adding or changing. An item of
// display option 0 is not shown at once; its field keeps the value.
TEST_F(Exec, AProcessWithoutAFileShowsWhatItsStartSet) {
  const struct row {
    const char *name;
    u8 ep;
    const char *mode;
    u8 option;
    bool shown;
  } rows[] = {
      {"XV1", 1, "1 ", 1, true}, {"XV2", 2, "1 ", 1, true},  {"XV21", 21, "1 ", 1, true},
      {"XC1", 1, "4 ", 1, true}, {"XN1", 1, "1 ", 0, false},
  };
  ip_register();
  ip_init();
  pt_kit::use_input_loop();
  for (const row &c : rows) {
    SCOPED_TRACE(c.name);
    pt_kit::reset();
    scr->term.shots.clear();
    sc_testing::stmt set(ii_ld_testing::kVSet);
    set.ref(0, "TST", "A10").lit(30, "PRESET");
    set = c.ep == 21 ? pt_kit::at_frame(1, 21, set) : set.ep(c.ep);
    ASSERT_NO_FATAL_FAILURE(
        pt_kit::define(kTypeInput, c.name, {{1, {.images = 1}}}, {}, {set}, {{dproc::kDfltMode, c.mode}}));
    const dd_screen::owner one{kTypeInput, c.name, 1, 1, 1};
    ASSERT_NO_FATAL_FAILURE(pc_procs::put(
        "ITEM",
        {dd_screen::item(one, 2, 7, "TST", "A10", {{ditm::kInput, "1"}, {ditm::kKind, dd_screen::byte(c.option)}})}));
    std::string held;
    pt_kit::on_trace = [&](u32 msg, PCB *p) {
      if (msg != 602200) return;
      if (u8 *it = pt_kit::item_of(p, "A10")) held = im_testing::value(it);
    };
    scr->term.script = {{1, 1, "", kKeyEnd}};
    EXPECT_EQ(pt_kit::run(kTypeInput, c.name), 2u);
    ASSERT_EQ(shows(), 1u);
    EXPECT_EQ(shows_text(scr->term.shots[0], "PRESET"), c.shown);
    EXPECT_EQ(held, "PRESET    ");
  }
  pt_kit::reset();
}

// An input process without a primary file works on one entry: ENTER at
// the end of its frame ends it (END's key is never read), as it ends a
// process of one record.
TEST_F(Exec, AProcessWithoutAFileEndsWithItsFrame) {
  ip_register();
  ip_init();
  pt_kit::use_input_loop();
  ASSERT_NO_FATAL_FAILURE(pt_kit::define(kTypeInput, "XE1", {{1, {.images = 1}}}, {}, {}, {{dproc::kDfltMode, "1 "}}));
  const dd_screen::owner one{kTypeInput, "XE1", 1, 1, 1};
  ASSERT_NO_FATAL_FAILURE(pc_procs::put("ITEM", {dd_screen::item(one, 2, 7, "TST", "A10", {{ditm::kInput, "1"}})}));
  scr->term.script = {{3, 7, "X", kKeyEnter}, {1, 1, "", kKeyEnd}};
  EXPECT_EQ(pt_kit::run(kTypeInput, "XE1"), 2u);
  EXPECT_EQ(shows(), 1u);
  EXPECT_EQ(scr->term.script.size(), 1u);
}

}  // namespace im_exec_test
}  // namespace
