// The image key services on the compiled fixtures run through the
// invocation on the headless terminal: the key pressed at a cell of the
// image, the kit's recording dialogs in place of the runtime's own, and
// the ENTRY, HELP and HELPOPT records read back before and after each
// dialog.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/mm.h"
#include "dict/pdf.h"
#include "interp/ii_err.h"
#include "process/em.h"
#include "process/pc_rec.h"
#include "proctypes/fp.h"
#include "proctypes/im.h"
#include "proctypes/lu.h"
#include "proctypes/testing/im_testing.h"
#include "proctypes/testing/pt_kit.h"
#include "runtime/pi_dyna.h"
#include "runtime/pi_types.h"
#include "wm/wm_keys.h"

namespace {

using namespace velt;
using answer = wm_testing::headless::answer;

constexpr u32 kMsgShowWaiting = 602200;
// PL CODE of the look-up fixtures: image row 2, on the screen row 3.
constexpr i32 kCodeRow = 3, kCodeCol = 1;
// A cell of the image outside every item.
constexpr i32 kNoRow = 6, kNoCol = 60;

void *own_window(PCB *pcb, wnd *d, void *, u32, u32) {
  auto *h = static_cast<ref32<reg> *>(MM_ALLOC(mm_generic_pool(), sizeof(ref32<reg>)));
  *h = WM__ATTACH(d, pcb_show(pcb)->log.get(), com->mark_scope);
  return h->get() != nullptr ? h : nullptr;
}

std::string text(const void *p, size_t n) { return std::string(static_cast<const char *>(p), n); }

// The phase and MODE every start of frame sets.
u8 g_phase = 7, g_mode = 4;

class FpSvc : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(pt_kit::start());
    scr = std::make_unique<im_testing::screen_run>();
    ASSERT_NO_FATAL_FAILURE(pt_kit::define_lookups());
    pt_kit::use_input_main();
    lu_register();
    fp_init();
    ip_attach_point = own_window;
    g_phase = 7;
    g_mode = 4;
    ip_sof_point = [](PCB *p, frm_ent *e) {
      pcb_pdf(p, pdf::PDF6, 1)[pdf::kPdfInteractivePhase] = g_phase;
      pcb_pdf(p, pdf::PDF6, pdf::kPdfMode + 1)[pdf::kPdfMode] = g_mode;
      if (e->entry_level == 0) e->entry_level = 1;
      pcb_pdf(p, pdf::PDF6, 1)[pdf::kPdfEntryLevel] = e->entry_level;
    };
  }
  void TearDown() override {
    ip_sof_point = nullptr;
    ip_attach_point = nullptr;
    fp_dlu_exec_point = nullptr;
    fp_no_dynakeys = false;
    pt_kit::reset();
    scr.reset();
  }
  // The kit, the dialogs and the terminal fresh for a run; the primary
  // file's key kept at every show that waits.
  void fresh() {
    pt_kit::reset();
    ASSERT_NO_FATAL_FAILURE(pt_kit::use_dialogs());
    keys.clear();
    pt_kit::on_trace = [this](u32 msg, PCB *p) {
      if (msg == kMsgShowWaiting && p->pcf_arb.get() != nullptr) keys.push_back(p->pcf_arb.get()->key_num);
    };
    scr->term.shots.clear();
    scr->term.cursors.clear();
  }
  // Runs the process: the script's answers, then END; the hook before the
  // first frame.
  u32 run(const char *name, std::vector<answer> script, const std::function<void(PCB *)> &hook = {},
          const std::function<void(invoc &)> &tweak = {}) {
    script.push_back({1, 1, "", kKeyEnd});
    scr->term.script.assign(script.begin(), script.end());
    pt_kit::on_main = [hook](PCB *p) {
      pt_kit::lookup_records(p);
      if (hook) hook(p);
    };
    return pt_kit::run(kTypeInput, name, tweak);
  }
  size_t shows() const { return scr->term.shots.size(); }
  std::string dialogs() const {
    std::string out;
    for (const pt_kit::dialog_run &d : pt_kit::dialog_runs) out += (out.empty() ? "" : ", ") + d.name;
    return out;
  }
  bool shown(size_t n, const std::string &what) const {
    for (const std::string &line : scr->term.shots.at(n))
      if (line.find(what) != std::string::npos) return true;
    return false;
  }
  std::unique_ptr<im_testing::screen_run> scr;
  std::vector<u16> keys;
};

itm_state *code_state(PCB *p) { return im_state(p, get_u16le(pt_kit::item_of(p, "PL CODE") + citm_rec::kNum)); }

// SET ATTRIBS: the bytes written, the dialog's bytes taken back or not, the
// cursor put back where the key was pressed.
TEST_F(FpSvc, SetAttribsWritesAndTakesBackTheEntrySettings) {
  struct row {
    const char *what;
    bool on_item;
    u8 dup;
    std::vector<std::pair<u32, std::string>> back;  // the dialog's bytes
    u32 status;
    const char *sent;  // bytes 0 to 2 the dialog found
    const char *after;  // AUTO READNEXT, EXACT KEY REQUIRED, the item's dup ('0'/'1')
  };
  const row rows[] = {
      {"blank keeps", true, 1, {{0, "   "}}, 2, "YN1", "YN1"},
      {"1 and 0 change", true, 1, {{0, "010"}}, 2, "YN1", "010"},
      {"the dup byte other than 1 clears", true, 0, {{2, "1"}}, 2, "YN0", "YN1"},
      {"no item: a blank dup byte, byte 2 ignored", false, 1, {{0, "100"}}, 2, "YN ", "101"},
      {"cancelled", true, 1, {{0, "010"}}, 4, "YN1", "YN1"},
      {"corrupt", true, 1, {{0, "010"}}, 37, "YN1", "YN1"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    ASSERT_NO_FATAL_FAILURE(fresh());
    pt_kit::dialog_bytes = r.back;
    pt_kit::ends["SET ENTRY ATTRIBUTES"] = {r.status};
    std::string after;
    const i32 at_row = r.on_item ? kCodeRow : kNoRow, at_col = r.on_item ? kCodeCol : kNoCol;
    run(pt_kit::kLuExact2, {{at_row, at_col, "", kKeySetAttribs}},
        [&](PCB *p) {
          u8 *pdf7 = pcb_pdf(p, pdf::PDF7, 2);
          pdf7[pdf::kPdfAutoReadnext] = 'Y';
          pdf7[pdf::kPdfExactKeyRequired] = 'N';
          code_state(p)->dup = r.dup;
          pt_kit::on_trace = [&, p](u32 msg, PCB *) {
            if (msg != kMsgShowWaiting) return;
            const u8 *f = pcb_pdf(p, pdf::PDF7, 2);
            after = text(f, 2) + (code_state(p)->dup != 0 ? "1" : "0");
          };
        });
    ASSERT_EQ(pt_kit::dialog_runs.size(), 1u) << pt_kit::log();
    EXPECT_EQ(pt_kit::dialog_runs[0].name, "SET ENTRY ATTRIBUTES");
    EXPECT_EQ(pt_kit::dialog_runs[0].entry.substr(0, 3), r.sent);
    // The second show, after the dialog: the settings and the cursor.
    ASSERT_EQ(shows(), 2u);
    EXPECT_EQ(after, r.after);
    ASSERT_GE(scr->term.cursors.size(), 2u);
    EXPECT_EQ(scr->term.cursors[1].row, at_row);
    EXPECT_EQ(scr->term.cursors[1].col, at_col);
    if (r.status == 37) {
      EXPECT_TRUE(shown(1, pt_kit::message(200860).substr(0, 20)));
    }
  }
}

}  // namespace
