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
#include "runtime/pi_rd.h"
#include "runtime/pi_types.h"
#include "runtime/testing/rt_testing.h"
#include "wm/wm_keys.h"

namespace {
namespace fp_svc_test {

using namespace velt;
using answer = wm_testing::headless::answer;

constexpr u32 kMsgShowWaiting = 602200, kMsgImageEntered = 600800;
constexpr i32 kFrScanKey = 36;

// How many times the image was entered.
size_t entries() {
  size_t n = 0;
  for (const pt_kit::trace_call &t : pt_kit::traces) n += t.msg == kMsgImageEntered ? 1 : 0;
  return n;
}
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
    scr->term.modes.clear();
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
    const char *sent;   // bytes 0 to 2 the dialog found
    const char *after;  // AUTO READNEXT, EXACT KEY REQUIRED, the item's dup ('0'/'1')
  };
  const row rows[] = {
      {"blank keeps", true, 1, {{0, "   "}}, 2, "YN1", "YN1"},
      {"1 and 0 change", true, 1, {{0, "010"}}, 2, "YN1", "010"},
      {"the dup byte 1 sets", true, 0, {{2, "1"}}, 2, "YN0", "YN1"},
      {"a dup byte other than 1 clears", true, 1, {{2, "X"}}, 2, "YN1", "YN0"},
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
    run(pt_kit::kLuExact2, {{at_row, at_col, "", kKeySetAttribs}}, [&](PCB *p) {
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
    // (The dialog's compile shows a window of its own in between.)
    std::vector<ut_point> input_cursors;
    for (size_t i = 0; i < scr->term.cursors.size(); ++i)
      if (scr->term.modes[i] & kShowInput) input_cursors.push_back(scr->term.cursors[i]);
    ASSERT_GE(input_cursors.size(), 2u);
    EXPECT_EQ(input_cursors[1].row, at_row);
    EXPECT_EQ(input_cursors[1].col, at_col);
    if (r.status == 37) {
      EXPECT_TRUE(shown(1, pt_kit::message(200860).substr(0, 20)));
    }
  }
}

std::string pad30(const char *name) { return (std::string(name) + std::string(30, ' ')).substr(0, 30); }
std::string row_byte(u8 n) { return std::string(1, static_cast<char>(n)); }

// Three access paths: A and C offered (keys 0 and 2), B not.
const std::vector<std::pair<std::string, u8>> kThree = {{"BY CODE", 1}, {"BY TEXT", 0}, {"BY GROUP", 1}};

// SELECT KEY in key entry: the rows written (selectable paths, key numbers
// at 514), the choice read back, and the image's end by MODE. Only a row
// written and a key number offered change the key; the query row's byte
// counts when the dialog wrote an offered key number there.
TEST_F(FpSvc, SelectKeyInKeyEntryOffersTheSelectablePaths) {
  g_phase = 6;
  struct row {
    const char *what;
    std::vector<std::pair<std::string, u8>> paths;
    u16 key;  // current at the start
    u8 mode;
    bool query;
    bool dyna;  // a dynakey active
    std::vector<std::pair<u32, std::string>> back;
    u32 status;
    const char *dialog;  // "" none ran
    i32 result;          // 0: the image shown again
    u16 key_after;
  };
  const std::string names = pad30("BY CODE") + pad30("BY GROUP");
  const row rows[] = {
      {"row 2 chosen", kThree, 0, 3, false, false, {{3, row_byte(2)}}, 2, "SELECT ACCESS PATH", 29, 2},
      {"row 1, the current key", kThree, 0, 3, false, false, {{3, row_byte(1)}}, 2, "SELECT ACCESS PATH", 0, 0},
      {"cancelled", kThree, 0, 3, false, false, {{3, row_byte(2)}}, 4, "SELECT ACCESS PATH", 0, 0},
      {"a dynakey: the current key chosen ends the image",
       kThree,
       0,
       2,
       false,
       true,
       {{3, row_byte(1)}},
       2,
       "SELECT ACCESS PATH",
       28,
       0},
      {"one offered, current", {{"BY CODE", 1}, {"BY TEXT", 0}}, 0, 3, false, false, {}, 2, "", 0, 0},
      {"one offered, not current, mode 2", {{"BY CODE", 0}, {"BY TEXT", 1}}, 0, 2, false, false, {}, 2, "", 28, 1},
      {"one offered, not current, mode 3", {{"BY CODE", 0}, {"BY TEXT", 1}}, 0, 3, false, false, {}, 2, "", 29, 1},
      {"one offered, not current, mode 4", {{"BY CODE", 0}, {"BY TEXT", 1}}, 0, 4, false, false, {}, 2, "", 30, 1},
      {"row 0", kThree, 2, 3, false, false, {{3, row_byte(0)}, {513, row_byte(0)}}, 2, "SELECT ACCESS PATH", 0, 2},
      {"a row past those written",
       kThree,
       0,
       3,
       false,
       false,
       {{3, row_byte(3)}, {516, row_byte(2)}},
       2,
       "SELECT ACCESS PATH",
       0,
       0},
      {"a key number not offered",
       kThree,
       0,
       3,
       false,
       false,
       {{3, row_byte(1)}, {514, row_byte(1)}},
       2,
       "SELECT ACCESS PATH",
       0,
       0},
      {"the query row left blank", kThree, 0, 3, true, false, {{3, row_byte(3)}}, 2, "SELECT ACCESS PATH", 0, 0},
      {"the query row with an offered key",
       kThree,
       0,
       3,
       true,
       false,
       {{3, row_byte(3)}, {516, row_byte(2)}},
       2,
       "SELECT ACCESS PATH",
       29,
       2},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    ASSERT_NO_FATAL_FAILURE(fresh());
    pt_kit::dialog_bytes = r.back;
    pt_kit::ends["SELECT ACCESS PATH"] = {r.status};
    g_mode = r.mode;
    bool dyna_after = true;
    u16 key_after = 0xFFFF;
    pt_kit::on_end = [&](PCB *p) {
      dyna_after = p->dynakey.get() != nullptr;
      key_after = p->pcf_arb.get()->key_num;
    };
    run(
        pt_kit::kLuExact2, {{kCodeRow, kCodeCol, "", kKeySelect}},
        [&](PCB *p) {
          ASSERT_NO_FATAL_FAILURE(pt_kit::set_paths(p, r.paths));
          p->pcf_arb.get()->key_num = r.key;
          if (r.dyna) {
            dyna_fld f{};
            f.data = im_field_value(pt_kit::item_of(p, "PL CODE"));
            f.type = 1;
            f.len = 6;
            f.order = '+';
            pi_dyna_add(p, &f);
          }
        },
        [&](invoc &v) {
          if (r.query) ut_cpy_fill(v.query_name, "MY QUERY", 30);
        });
    EXPECT_EQ(dialogs(), r.dialog);
    if (*r.dialog != 0) {
      const std::string &e = pt_kit::dialog_runs.at(0).entry;
      ASSERT_EQ(e.size(), kEntryLen);
      std::string want = names + (r.query ? pad30("Query") : "");
      EXPECT_EQ(e.substr(4, want.size()), want);
      EXPECT_EQ(e.substr(4 + want.size(), 510 - want.size()), std::string(510 - want.size(), ' '));
      EXPECT_EQ(e.substr(514, 3), std::string("\0\2 ", 3));
    }
    const std::string fp = std::string("fp ") + pt_kit::kLuExact2 + " -> " + std::to_string(r.result);
    EXPECT_EQ(pt_kit::log().find(fp) != std::string::npos, r.result != 0) << pt_kit::log();
    EXPECT_EQ(shows(), r.result != 0 ? 1u : 2u);
    // The key after: at the image's end, or at the show again.
    EXPECT_EQ(r.result != 0 ? key_after : keys.back(), r.key_after);
    if (r.dyna) {
      EXPECT_FALSE(dyna_after);
    }
  }
}

// With 17 offered paths the key numbers fill the bytes a query row would
// take: no query row is written, and the seventeenth key can be chosen.
TEST_F(FpSvc, SeventeenPathsLeaveNoRoomForTheQueryRow) {
  g_phase = 6;
  std::vector<std::pair<std::string, u8>> paths;
  for (int k = 0; k < 17; ++k) paths.push_back({"PATH " + std::to_string(k), 1});
  ASSERT_NO_FATAL_FAILURE(fresh());
  pt_kit::dialog_bytes = {{3, row_byte(17)}};
  g_mode = 4;
  u16 key_after = 0;
  pt_kit::on_end = [&](PCB *p) { key_after = p->pcf_arb.get()->key_num; };
  run(
      pt_kit::kLuExact2, {{kCodeRow, kCodeCol, "", kKeySelect}},
      [&](PCB *p) { ASSERT_NO_FATAL_FAILURE(pt_kit::set_paths(p, paths)); },
      [](invoc &v) { ut_cpy_fill(v.query_name, "MY QUERY", 30); });
  ASSERT_EQ(pt_kit::dialog_runs.size(), 1u);
  const std::string &e = pt_kit::dialog_runs[0].entry;
  EXPECT_EQ(e.substr(4 + 16 * 30, 30), pad30("PATH 16"));
  std::string nums;
  for (u8 k = 0; k < 17; ++k) nums += static_cast<char>(k);
  EXPECT_EQ(e.substr(514, 17), nums);
  EXPECT_NE(pt_kit::log().find(std::string("fp ") + pt_kit::kLuExact2 + " -> 30"), std::string::npos) << pt_kit::log();
  EXPECT_EQ(key_after, 16);
}

// SELECT KEY outside key entry: the field under the cursor joins the
// dynakey list with its labels (message 300710 shows it), pressed again
// its order flips; dynakeys disabled or no item: nothing.
TEST_F(FpSvc, SelectKeyOutsideKeyEntryAddsTheFieldAsADynakey) {
  const struct {
    const char *what;
    bool disabled, on_item;
    const char *orders;  // the list's orders at the shows after each press
  } rows[] = {{"added, then flipped", false, true, "+ -"},
              {"disabled", true, true, "none none"},
              {"no item", false, false, "none none"}};
  for (const auto &r : rows) {
    SCOPED_TRACE(r.what);
    ASSERT_NO_FATAL_FAILURE(fresh());
    fp_no_dynakeys = r.disabled;
    std::string orders, label, name;
    const void *data = nullptr, *field = nullptr;
    const i32 at_row = r.on_item ? kCodeRow : kNoRow, at_col = r.on_item ? kCodeCol : kNoCol;
    run(pt_kit::kLuExact2, {{at_row, at_col, "", kKeySelect}, {at_row, at_col, "", kKeySelect}}, [&](PCB *p) {
      u8 *it = pt_kit::item_of(p, "PL CODE");
      ut_cpy_fill(it + citm_rec::kText1, "Line", 30);
      ut_cpy_fill(it + citm_rec::kText2, "code", 30);
      label = "Line code";
      field = im_field_value(pt_kit::item_of(p, "PL CODE"));
      pt_kit::on_trace = [&, p](u32 msg, PCB *) {
        if (msg != kMsgShowWaiting || scr->term.shots.empty()) return;
        const auto *b = static_cast<const dyna_blk *>(p->dynakey.get());
        const dyna_fld *f = b != nullptr ? b->first.get() : nullptr;
        orders += std::string(orders.empty() ? "" : " ") + (f != nullptr ? std::string(1, char(f->order)) : "none");
        if (f != nullptr) {
          name = f->name;
          data = f->data.get();
          EXPECT_EQ(f->next.get(), nullptr);
          EXPECT_EQ(f->len, 6);
        }
      };
    });
    fp_no_dynakeys = false;
    EXPECT_EQ(orders, r.orders);
    EXPECT_EQ(dialogs(), "");
    if (std::string(r.orders) == "+ -") {
      EXPECT_EQ(name, label);
      EXPECT_EQ(data, field);
      EXPECT_TRUE(shown(1, label)) << label;
    }
  }
}

// HELP ON ITEM: the HELP record the dialog finds, field by field, for an
// item with a look-up and one without, with what the field takes in words
// (the test keymap binds no key to SCAN); no item, no dialog.
TEST_F(FpSvc, HelpOnItemDescribesTheItemAndItsLookUp) {
  using namespace help_rec;
  const struct {
    const char *what, *proc;
    i32 row;
    const char *field;
    bool lookup;
    const char *words;  // the lines of words, each ended by "|"
  } rows[] = {{"a key item with a look-up", pt_kit::kLuExact2, kCodeRow, "PL CODE", true,
               "Looked up in FST PCFA: SCAN (no key of the keymap) lists its records|||"},
              {"an item without one", pt_kit::kLuLevel2, kCodeRow, "PL QTY", false, "|||"},
              {"no item", pt_kit::kLuExact2, kNoRow, "", false, ""}};
  for (const auto &r : rows) {
    SCOPED_TRACE(r.what);
    ASSERT_NO_FATAL_FAILURE(fresh());
    const i32 col = *r.field != 0 ? kCodeCol : kNoCol;
    u32 item_rows = 0, item_cols = 0;
    run(r.proc, {{r.row, col, "", kKeyHelpItem}}, [&](PCB *p) {
      if (*r.field == 0) return;
      const u8 *it = pt_kit::item_of(p, r.field);
      item_rows = get_u32le(it + citm_rec::kRows);
      item_cols = get_u32le(it + citm_rec::kCols);
    });
    if (*r.field == 0) {
      EXPECT_EQ(dialogs(), "");
      EXPECT_EQ(shows(), 2u);
      continue;
    }
    ASSERT_EQ(dialogs(), "HELP");
    const std::string &h = pt_kit::dialog_runs[0].help;
    ASSERT_EQ(h.size(), kHelpLen);
    EXPECT_EQ(h[kFour], 4);
    EXPECT_EQ(h.substr(kAp, 3), "FST");
    EXPECT_EQ(static_cast<u8>(h[kFF]), 0xFF);
    EXPECT_EQ(h.substr(kField, 30), pad30(r.field));
    // What the field takes in words, a line each, the rest blank.
    std::string words;
    for (u32 i = 0; i < kWords; ++i) {
      const std::string line = h.substr(kWords1 + i * kWordsLen, kWordsLen);
      words += line.substr(0, line.find_last_not_of(' ') + 1) + "|";
    }
    EXPECT_EQ(words, r.words);
    EXPECT_EQ(h.substr(kWords1 + kWords * kWordsLen, kEntryLevel - kWords1 - kWords * kWordsLen),
              std::string(kEntryLevel - kWords1 - kWords * kWordsLen, ' '));
    EXPECT_EQ(h[kEntryLevel], 1);
    EXPECT_EQ(h[kDup], '0');
    for (u32 flag : {kOpt1300, kDsplAfter, kAttr4, kOpt1308, kOpt1309}) {
      EXPECT_TRUE(h[flag] == '0' || h[flag] == '1') << flag;
    }
    EXPECT_EQ(h[kLkp], r.lookup ? 1 : 0);
    EXPECT_EQ(h.substr(kLkpAp, 11), r.lookup ? "FSTPCFA    " : std::string(11, ' '));
    EXPECT_EQ(h.substr(kLkpBlanks, 22), std::string(22, ' '));
    EXPECT_EQ(h[kLkpExact], r.lookup ? '1' : '0');
    EXPECT_EQ(h[kLkpFail], r.lookup ? 2 : 0);
    EXPECT_EQ(get_u32le(reinterpret_cast<const u8 *>(h.data()) + kRows), item_rows);
    EXPECT_EQ(get_u32le(reinterpret_cast<const u8 *>(h.data()) + kCols), item_cols);
    EXPECT_NE(item_cols, 0u);
    // Afterwards the record stays as the dialog left it.
    EXPECT_EQ(pt_kit::help_bytes(), h);
  }
}

// HELP ON OPT: one HELPOPT record per option of the image, in option
// order, then from number 100 one per key the screen accepts that the
// keymap in use binds (the test keymap binds ENTER alone of them), its
// name and its keys; an image without options shows the keys alone.
TEST_F(FpSvc, HelpOnOptionsListsTheImagesOptionsAndTheScreensKeys) {
  ASSERT_NO_FATAL_FAILURE(pt_kit::define_options());
  const auto opt = [](u8 n, const char *name) {
    return std::string(1, static_cast<char>(n)) + "TST" + std::string(1, static_cast<char>(pt_kit::kChildType)) +
           pad30(name);
  };
  ASSERT_NE(im_keys_text(kKeyEnter), "");
  const std::string enter =
      std::string(1, 'd') + "   " + std::string(1, '\0') + pad30(("ENTER        " + im_keys_text(kKeyEnter)).c_str());
  const struct {
    const char *proc;
    std::vector<std::string> recs;
  } rows[] = {{pt_kit::kSvcOpts, {opt(1, "O1"), opt(2, "O2"), opt(3, "O3"), enter}}, {pt_kit::kSvcNone, {enter}}};
  for (const auto &r : rows) {
    SCOPED_TRACE(r.proc);
    ASSERT_NO_FATAL_FAILURE(fresh());
    scr->term.script.assign({{4, 30, "", kKeyHelpOpt}, {4, 30, "", kKeyEnd}});
    pt_kit::run(kTypeInput, r.proc);
    EXPECT_EQ(dialogs(), "HELP OPTION");
    EXPECT_EQ(pt_kit::dialog_runs.at(0).helpopt, r.recs);
    EXPECT_EQ(pt_kit::helpopt_bytes(), r.recs);
    EXPECT_EQ(shows(), 2u);
  }
}

// SCAN: refused with 300590 without an item outside add mode and key
// entry; a pick in key entry ends the image with 36 and NEXT CHILD ID
// "+   "; outside key entry with OPTION left alone the image again.
TEST_F(FpSvc, ScanEndsTheImageOnlyWhenARecordWasPicked) {
  const struct {
    const char *what;
    u8 phase, mode;
    bool on_item;
    const char *pick;
    bool dialog;
    i32 result;  // 0: the image again
  } rows[] = {
      {"no item, changing", 7, 4, false, "", false, 0},
      {"no item, adding", 1, 1, false, "", true, 0},
      {"no item, key entry, picked", 6, 3, false, "AB1", true, 36},
      {"on the item, nothing picked", 7, 4, true, "", true, 0},
      {"on the item, picked outside key entry", 7, 4, true, "AB1", true, 22},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.what);
    ASSERT_NO_FATAL_FAILURE(fresh());
    g_phase = r.phase;
    g_mode = r.mode;
    pt_kit::scan_pick = r.pick;
    std::string nci;
    pt_kit::on_end = [&](PCB *p) {
      nci = text(pcb_pdf(p, pdf::PDF4, pdf::kPdfNextChildId + 4) + pdf::kPdfNextChildId, 4);
    };
    // Whether the image's window was put away when the image ended.
    std::string inactive;
    pt_kit::after_pass = [&](PCB *p, int, i32) {
      if (!inactive.empty()) return;
      const reg *w = im_ent_window(p, &pcb_images(p)[1]);
      inactive = w == nullptr ? "none" : (w->flags & kRegInactive) != 0 ? "yes" : "no";
    };
    const i32 at_row = r.on_item ? kCodeRow : kNoRow, at_col = r.on_item ? kCodeCol : kNoCol;
    run(pt_kit::kLuExact2, {{at_row, at_col, "", kKeyScan}});
    EXPECT_EQ(inactive, r.result == kFrScanKey ? "yes" : "") << pt_kit::log();
    EXPECT_EQ(dialogs(), r.dialog ? "SCAN" : "");
    const bool refused = !r.dialog;
    if (r.result == kFrScanKey) {
      EXPECT_NE(pt_kit::log().find(std::string("fp ") + pt_kit::kLuExact2 + " -> 36"), std::string::npos)
          << pt_kit::log();
      EXPECT_EQ(nci, "+   ");
    } else if (r.result == kFrNext) {
      // The frame finished: its image entered anew.
      EXPECT_EQ(entries(), 2u) << pt_kit::frame_traces();
      EXPECT_EQ(pt_kit::dialog_runs.at(0).parent_option, kKeyScan);
    } else {
      EXPECT_EQ(entries(), 1u) << pt_kit::frame_traces();
      EXPECT_EQ(shows(), 2u);
      EXPECT_EQ(shown(1, pt_kit::message(300590)), refused) << pt_kit::message(300590);
    }
  }
}

// What a direct process saw of its start: its name, kind, version and
// child id, its parent, and the parent's database and NEXT VERSION.
struct started {
  std::string name, ver, code, parent, db;
  u8 kind;
};
std::vector<started> g_started;
void note_started(PCB *p) {
  PCB *parent = p->inv.parent.get();
  std::string name = text(p->inv.name, 30);
  name.erase(name.find_last_not_of(' ') + 1);
  if (name.rfind("DP", 0) != 0) return;
  g_started.push_back(
      {name, text(p->inv.ver, 2), text(p->inv.invoc_code, 4), parent != nullptr ? text(parent->inv.name, 9) : "-",
       parent != nullptr ? text(pcb_pdf(parent, pdf::PDF5, 3) + pdf::kPdfProcessDatabase, 3) : "-", p->inv.kind});
  if (parent != nullptr)
    std::memcpy(pcb_pdf(parent, pdf::PDF4, pdf::kPdfNextVersion + 2) + pdf::kPdfNextVersion, "99", 2);
}

// The direct processes' starts kept beside the dialogs'.
void record_starts() {
  g_started.clear();
  const auto dialogs = pt_kit::on_child;
  pt_kit::on_child = [dialogs](PCB *p) {
    dialogs(p);
    note_started(p);
  };
}

// DIRECT PROC1: nothing without a system parameters record or with its
// process type 0xFF; else the record's process as a new family, the
// record's database current while it runs.
TEST_F(FpSvc, DirectProcessOneRunsTheSystemsProcessInItsDatabase) {
  ASSERT_NO_FATAL_FAILURE(pt_kit::define_child("DP1"));
  rt_testing::sa_files sa;
  const struct {
    const char *what;
    int sysparm;  // 0 none, 1 type 0xFF, 2 the kit's child
    const char *want;
  } rows[] = {{"no record", 0, ""}, {"type 0xFF", 1, ""}, {"the record's process", 2, "DP1 2 LU EXACT2 DB2"}};
  for (const auto &r : rows) {
    SCOPED_TRACE(r.what);
    if (r.sysparm == 1) {
      ASSERT_TRUE(sa.add_sysparm({{0x43, "DB2"}, {0x46, "TST"}, {0x49, "\xff"}, {0x4a, "DP1"}}));
    }
    if (r.sysparm == 2) {
      // The runtime's copy of the one record, read once.
      auto *parm = const_cast<u8 *>(pi_get_dsysparm());
      ASSERT_NE(parm, nullptr);
      parm[0x49] = pt_kit::kChildType;
    }
    ASSERT_NO_FATAL_FAILURE(fresh());
    record_starts();
    std::string db_after;
    run(pt_kit::kLuExact2, {{kNoRow, kNoCol, "", kKeyDirect1}}, [&](PCB *p) {
      pt_kit::on_trace = [&, p](u32 msg, PCB *) {
        if (msg == kMsgShowWaiting) db_after = text(pcb_pdf(p, pdf::PDF5, 3) + pdf::kPdfProcessDatabase, 3);
      };
    });
    std::string got;
    for (const started &s : g_started) got += s.name + " " + std::to_string(s.kind) + " " + s.parent + " " + s.db;
    EXPECT_EQ(got, r.want);
    EXPECT_EQ(shows(), 2u);
    EXPECT_EQ(db_after, "DB1");
  }
}

// DIRECT PROC2: the module's own definition first, else the application's
// PARAM record; a new family with the caller's version, but PARAM's
// process started from a 0AD process is its child "TEST", NEXT VERSION
// kept.
TEST_F(FpSvc, DirectProcessTwoRunsTheModulesOrTheApplicationsProcess) {
  for (const char *ap : {"TST", "0AD"}) ASSERT_NO_FATAL_FAILURE(pt_kit::make_param(ap));
  for (const char *n : {"DP2M", "DP2P"}) ASSERT_NO_FATAL_FAILURE(pt_kit::define_child(n));
  const struct {
    const char *what;
    const char *caller;    // the calling process's application
    bool own;              // the module names DP2M
    const char *param_ap;  // PARAM's application (naming DP2P)
    const char *want;      // name kind version code parent
    const char *next_ver;  // NEXT VERSION after (the process sets "99")
    const char *design;    // the application a 0AD caller designs, whose PARAM names DP2P ("" none)
  } rows[] = {
      {"neither: PARAM's application blank", "TST", false, "", "", "07", ""},
      {"the module's own first", "TST", true, "TST", "DP2M 2 00      LU EXACT2", "99", ""},
      {"PARAM's", "TST", false, "TST", "DP2P 2 00      LU EXACT2", "99", ""},
      {"PARAM's from 0AD: a child TEST", "0AD", false, "TST", "DP2P 0 00 TEST LU EXACT2", "07", ""},
      {"the module's own from 0AD: a new family", "0AD", true, "TST", "DP2M 2 00      LU EXACT2", "99", ""},
      {"from 0AD the designed application's PARAM", "0AD", false, "", "DP2P 0 00 TEST LU EXACT2", "07", "TST"},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.what);
    ASSERT_TRUE(rt_testing::put_param(r.caller, "00", {{0x88, r.param_ap}, {0x8b, "DP2P"}, {0xc2, "\x0a"}}));
    if (*r.design != 0) {
      ASSERT_TRUE(rt_testing::put_param(r.design, "00", {{0x88, "TST"}, {0x8b, "DP2P"}, {0xc2, "\x0a"}}));
    }
    ASSERT_NO_FATAL_FAILURE(fresh());
    record_starts();
    std::string ver_after;
    run(pt_kit::kLuExact2, {{kNoRow, kNoCol, "", kKeyDirect2}}, [&](PCB *p) {
      std::memcpy(p->inv.ap, r.caller, 3);
      em *m = p->module.get();
      std::memset(m->next_ap, ' ', 3);
      if (r.own) {
        std::memcpy(m->next_ap, "TST", 3);
        m->next_opt = static_cast<char>(pt_kit::kChildType);
        ut_cpy_fill(m->next_name, "DP2M", 30);
      }
      std::memcpy(pcb_pdf(p, pdf::PDF4, pdf::kPdfNextVersion + 2) + pdf::kPdfNextVersion, "07", 2);
      u8 *pdf5 = pcb_pdf(p, pdf::PDF5, pdf::kPdfDesignVersion + 2);
      std::memcpy(pdf5 + pdf::kPdfDesignApplication, *r.design != 0 ? r.design : "   ", 3);
      std::memcpy(pdf5 + pdf::kPdfDesignVersion, *r.design != 0 ? "00" : "  ", 2);
      pt_kit::on_trace = [&, p](u32 msg, PCB *) {
        if (msg == kMsgShowWaiting)
          ver_after = text(pcb_pdf(p, pdf::PDF4, pdf::kPdfNextVersion + 2) + pdf::kPdfNextVersion, 2);
      };
    });
    std::string got;
    for (const started &s : g_started)
      got += s.name + " " + std::to_string(s.kind) + " " + s.ver + " " + s.code + " " + s.parent;
    EXPECT_EQ(got, r.want);
    EXPECT_EQ(shows(), 2u);
    EXPECT_EQ(ver_after, r.next_ver);
  }
}

// Key entry with a dynakey shows the fields of the dynakey list as the
// key: PL QTY, outside the file's key, in place of PL CODE.
TEST_F(FpSvc, KeyEntryShowsTheDynakeysFields) {
  g_phase = 6;
  const struct {
    const char *what;
    bool dyna;
    bool qty, code;  // shown
  } rows[] = {{"the file's key", false, false, true}, {"a dynakey on PL QTY", true, true, false}};
  for (const auto &r : rows) {
    SCOPED_TRACE(r.what);
    ASSERT_NO_FATAL_FAILURE(fresh());
    run(pt_kit::kLuLevel2, {}, [&](PCB *p) {
      u8 *qty = pt_kit::item_of(p, "PL QTY"), *code = pt_kit::item_of(p, "PL CODE");
      std::memcpy(im_field_value(qty), "QQ12", 4);
      std::memcpy(im_field_value(code), "CODE12", 6);
      code[im_itm::kSeq] = 1;
      if (!r.dyna) return;
      dyna_fld f{};
      f.data = im_field_value(qty);
      f.type = 1;
      f.len = 4;
      f.order = '+';
      pi_dyna_add(p, &f);
    });
    ASSERT_GE(shows(), 1u);
    EXPECT_EQ(shown(0, "QQ12"), r.qty);
    EXPECT_EQ(shown(0, "CODE12"), r.code);
  }
}

}  // namespace fp_svc_test
}  // namespace
