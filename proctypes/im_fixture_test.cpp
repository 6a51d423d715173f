// The screen statements' fixture images run through the frame processor
// and image execution, as a user runs them, against the image stand-in of
// the interpreter's kit: what the post-display code leaves on the screen
// is the same, and what the Verify code adds comes with the image shown
// again.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "compile/testing/sc_items.h"
#include "core/com.h"
#include "core/mark.h"
#include "core/mm.h"
#include "dict/pdf.h"
#include "dict/testing/dd_items.h"
#include "interp/ii_def.h"
#include "interp/ii_err.h"
#include "interp/testing/ii_testing_img.h"
#include "process/pc_rec.h"
#include "process/testing/pc_procs.h"
#include "process/testing/pc_run.h"
#include "process/testing/pl_testing.h"
#include "proctypes/fp.h"
#include "proctypes/im.h"
#include "proctypes/testing/im_testing.h"
#include "proctypes/testing/pt_kit.h"
#include "runtime/pi_addr.h"
#include "runtime/pi_types.h"
#include "wm/tm.h"
#include "wm/wm_keys.h"

namespace {
namespace im_fixture_test {

using namespace velt;
using namespace ii_testing;

// The input process's window of its own, as the input process attaches it.
void *own_window(PCB *pcb, wnd *d, void *, u32, u32) {
  auto *h = static_cast<ref32<reg> *>(MM_ALLOC(mm_generic_pool(), sizeof(ref32<reg>)));
  *h = WM__ATTACH(d, pcb_show(pcb)->log.get(), com->mark_scope);
  return h->get() != nullptr ? h : nullptr;
}

// The fixture's fields A10 and A4 hold texts, every item optional and
// shown with its value.
void fill(PCB *p) {
  im_testing::set_value(im_state(p, kItmName1)->itm.get(), "SHOWN TEXT");
  im_testing::set_value(im_state(p, kItmCode)->itm.get(), "CODE");
  for (u16 n = kItmName1; n <= kItmLevel0; ++n) {
    im_state(p, n)->itm.get()[im_itm::kOptional] = 1;
    // Shown as they stand, not cleared for an inquiry.
    im_state(p, n)->itm.get()[im_itm::kDsplOpt] = 1;
  }
}

// A date item compiles with its application's APPL record: a blank one.
const u8 *blank_appl(const char *, const char *) {
  static u8 *rec = [] {
    auto *r = static_cast<u8 *>(MM_ALLOC(mm_generic_pool(), kApplLen));
    std::memset(r, ' ', kApplLen);
    return r;
  }();
  return rec;
}

// The fixture's frame taken as an input frame (the stand-in shows its
// image whatever the frame's input flag): its compiled record's flag set
// as the process starts.
void takes_input(PCB *p) { pcb_frames(p)[1].frm.get()[cfrm::kInput] = 1; }

// A field of the process by application and name, null when it has none.
u8 *field(PCB *p, const char *ap, const char *name) {
  DELEM e;
  if (!element_of(ap, name, &e)) return nullptr;
  return pi_find_addr(p, ap, e.elem_no, kLocArea, static_cast<i32>(e.elem_off));
}

class Fixtures : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(pt_kit::start());
    pi_get_dap_point = blank_appl;
    pt_kit::on_main = takes_input;
    scr = std::make_unique<im_testing::screen_run>();
    ip_attach_point = own_window;
  }
  void TearDown() override {
    scr.reset();
    ip_attach_point = nullptr;
    ip_sof_point = nullptr;
    pi_get_dap_point = nullptr;
  }
  // The text of a show at a screen cell.
  std::string at(size_t shot, i32 row, i32 col, size_t n) const {
    return scr->term.shots.at(shot)[static_cast<size_t>(row - 1)].substr(static_cast<size_t>(col - 1), n);
  }
  bool shows(size_t shot, const std::string &text) const {
    for (const std::string &line : scr->term.shots.at(shot))
      if (line.find(text) != std::string::npos) return true;
    return false;
  }
  std::unique_ptr<im_testing::screen_run> scr;
};

// The named screens fixture ("screens": 43 BLANK A4, DISPLAY A10,
// POSITION A4; 44 BRIGHT A10, ERROR; 41 REFRESH), image 1 at screen row 2:
// A10 at row 2, column 7, A4 at row 3. As on the stand-in, what 43 leaves
// shows on the next show: A4 blank, the cursor on A4's first cell. In
// phase 3 an option without a child (accepted: the image has post-display
// code) shows the image again.
TEST_F(Fixtures, ThePostDisplayCodeOfTheScreensFixture) {
  ASSERT_NO_FATAL_FAILURE(define_screens("FIXSCREENS", screen_fixtures()[0].stmts()));
  ip_sof_point = [](PCB *p, frm_ent *) {
    pcb_pdf(p, pdf::PDF6, 1)[pdf::kPdfInteractivePhase] = 3;
    pcb_pdf(p, pdf::PDF6, 1)[pdf::kPdfMode] = 3;
    fill(p);
  };
  scr->term.script = {{2, 9, "", 5}, {2, 9, "", kKeyEnd}};
  EXPECT_EQ(pt_kit::run(kTypeInput, "FIXSCREENS"), 2u);

  ASSERT_EQ(scr->term.shots.size(), 2u);
  EXPECT_EQ(at(0, 2, 7, 10), "SHOWN TEXT");
  EXPECT_EQ(at(0, 3, 7, 4), "CODE");
  EXPECT_EQ(at(1, 2, 7, 10), "SHOWN TEXT");
  EXPECT_EQ(at(1, 3, 7, 4), "    ");
  // The last show's cursor (41's REFRESH showed the screen once more,
  // without input).
  EXPECT_EQ(scr->term.cursors.back().row, 3);
  EXPECT_EQ(scr->term.cursors.back().col, 7);
}

// Its Verify code in phase 7: ENTER checks the fields, 44 brightens A10
// and adds its error, and the image is shown again with both.
TEST_F(Fixtures, TheVerifyCodeOfTheScreensFixture) {
  ASSERT_NO_FATAL_FAILURE(define_screens("FIXVERIFY", screen_fixtures()[0].stmts()));
  ip_sof_point = [](PCB *p, frm_ent *) {
    pcb_pdf(p, pdf::PDF6, 1)[pdf::kPdfInteractivePhase] = 7;
    pcb_pdf(p, pdf::PDF6, 1)[pdf::kPdfMode] = 4;
    pcb_pdf(p, pdf::PDF6, 1)[pdf::kPdfEntryLevel] = 1;
    fill(p);
  };
  scr->term.script = {{2, 9, "", kKeyEnter}, {2, 9, "", kKeyEnd}};
  EXPECT_EQ(pt_kit::run(kTypeInput, "FIXVERIFY"), 2u);
  ASSERT_EQ(scr->term.shots.size(), 2u);
  EXPECT_FALSE(shows(0, "CHECK THE CODE"));
  EXPECT_TRUE(shows(1, "ERROR - CHECK THE CODE"));
  EXPECT_NE(scr->term.attr_at(2, 7) & 0x40, 0u);
}

// The run-time items' fixture: DEFINE of WLIST's occurrence 3 at image
// row 6, column 2, six columns, for input, in Pre-display (42). As on the
// stand-in, the window shows the occurrence among blanks and what the
// user types into it goes to that occurrence alone.
TEST_F(Fixtures, ARunTimeItemThroughImageExecution) {
  ASSERT_NO_FATAL_FAILURE(dd_testing::screen_files());
  // The record images of the DEFINE file, which the kit's seed process
  // does not have.
  ASSERT_NO_FATAL_FAILURE(define_screens(
      "FIXDSEED", {img_at(1, 43, sc_testing::item_stmt(sc_testing::kVDefine, "TST", "WLIST", sc_testing::lit_n(1)))}));
  const pc_procs::patch stamps{{dproc::kSave, "1"},
                               {dproc::kFileStamp, pc_procs::le32(7000) + pc_procs::le32(1)},
                               {dproc::kModStamp, pc_procs::le32(7000) + pc_procs::le32(2)}};
  const pc_run::built seed = pc_run::build(pc_procs::proc(2, "FIXDSEED", stamps));
  ASSERT_TRUE(seed.ok) << seed.errs;
  ASSERT_NO_FATAL_FAILURE(pl_testing::seed_images(seed.m));
  ASSERT_NO_FATAL_FAILURE(define_screens(
      "FIXDEFINE", {img_at(1, 42, sc_testing::item_stmt(sc_testing::kVDefine, "TST", "WLIST", sc_testing::lit_n(3)))}));
  static std::string typed;
  typed.clear();
  ip_sof_point = [](PCB *p, frm_ent *) {
    pcb_pdf(p, pdf::PDF6, 1)[pdf::kPdfInteractivePhase] = 3;
    SET_BLANK(pcb_pdf(p, pdf::PDF4, pdf::kPdfNextVersion + 2) + pdf::kPdfNextVersion, 2);
    std::memcpy(field(p, "TST", "WLIST"), "AAAAAABBBBBBCCCCCCDDDDDDEEEEEE", 30);
    u8 *def = field(p, "0LA", "DEFINE ROW");
    ASSERT_NE(def, nullptr);
    std::memset(def, ' ', def_rec::kLen);
    put_u32le(def + def_rec::kRow, 6);
    put_u32le(def + def_rec::kCol, 2);
    put_u32le(def + def_rec::kRows, 1);
    put_u32le(def + def_rec::kCols, 6);
    def[def_rec::kInput] = '1';
    def[def_rec::kNumOpt] = 0;
  };
  ip_eof_point = [](PCB *p, frm_ent *) { typed.assign(reinterpret_cast<char *>(field(p, "TST", "WLIST")), 30); };
  // Image row 6 is screen row 7.
  scr->term.script = {{7, 2, "XYZ", kKeyEnter}};
  EXPECT_EQ(pt_kit::run(kTypeInput, "FIXDEFINE"), 1u);
  ASSERT_EQ(scr->term.shots.size(), 1u);
  EXPECT_EQ(at(0, 7, 1, 8), " CCCCCC ");
  EXPECT_EQ(typed, "AAAAAABBBBBBXYZ   DDDDDDEEEEEE");
  ip_eof_point = nullptr;
}

}  // namespace im_fixture_test
}  // namespace
