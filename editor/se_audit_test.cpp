// The audit trail: the stamps of an editing run, a line's audit text under
// the application's date mask, and the menu that switches the display, on
// the headless terminal.
#include "editor/se_audit.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "compile/sc.h"
#include "compile/testing/sc_testing.h"
#include "core/com.h"
#include "core/mark.h"
#include "core/mm.h"
#include "core/os.h"
#include "core/ss.h"
#include "core/ut.h"
#include "dict/testing/dd_testing.h"
#include "dict/testing/se_fixture.h"
#include "editor/se.h"
#include "fms/fm.h"
#include "fms/fms_cat.h"
#include "fms/testing/fm_testing.h"
#include "process/em.h"
#include "process/pc_rec.h"
#include "runtime/pi_pcb.h"
#include "runtime/pi_rd.h"
#include "types/cnv.h"
#include "types/date.h"
#include "wm/tm.h"
#include "wm/wm.h"
#include "wm/wm_headless.h"
#include "wm/wm_keys.h"
#include "wm/wm_testing.h"

namespace {

using sc_testing::stmt;

wm_testing::headless g_audit_term;
std::vector<std::string> g_audit_errors;

// The date masks of ABC's versions, in their APPL records: 01 prints
// century to minute in 16 characters; 02 and 03 pad that with dashes to 50
// and 51 characters, which leave 8 and 7 characters after "Added " and the
// date in a 64-character buffer.
const std::string kMask = "0807-06-05 04:03";
struct version_mask {
  const char *ver;
  std::string mask;
};
const version_mask kMasks[] = {
    {"01", kMask},
    {"02", kMask + std::string(34, '-')},
    {"03", kMask + std::string(35, '-')},
    {"04", "99"},
};

void appl_with_mask(const char *ver, const std::string &mask) {
  velt::cat_file f(INIT_DAP_FDB);
  fm_testing::make(&f);
  f.close();
  u8 *r = fm_testing::buf(kApplLen);
  SET_BLANK(r, kApplLen);
  std::memcpy(r + 4, "ABC", 3);
  std::memcpy(r + 7, ver, 2);
  ut_cpy_fill(r + 188, mask.c_str(), kMaskLen);
  ASSERT_TRUE(fm_testing::write_rec(fm_dap_arb, r, kApplLen)) << fm_dap_arb->status;
}

// A calling process whose user-id field holds user.
PCB *calling_process(const char *user) {
  constexpr u32 kSlots = velt::kSlotUserId;
  auto *m = reinterpret_cast<em *>(fm_testing::buf(sizeof(em)));
  auto *dlf = fm_testing::buf((kSlots + 1) * velt::dlf_rec::kLen);
  auto *ira = reinterpret_cast<u32 *>(fm_testing::buf((kSlots + 2) * sizeof(u32)));
  u8 *d = dlf + (kSlots - 1) * velt::dlf_rec::kLen;
  velt::put_u32le(d + velt::dlf_rec::kIra, velt::kSlotUserId);
  velt::put_u32le(d + velt::dlf_rec::kSize, 3);
  u8 *area = fm_testing::buf(3);
  std::memcpy(area, user, 3);
  ira[velt::kSlotUserId] = velt::to_off(area);
  m->dlf_cnt = kSlots;
  m->dlf = dlf;
  m->ira = ira;
  auto *p = reinterpret_cast<PCB *>(fm_testing::buf(sizeof(PCB)));
  p->module = m;
  p->ira = ira;
  return p;
}

// The program clock from a moment of VELT_FAKE_TIME on.
void clock_at(const char *when) {
  i32 host[2];
  ss_time(host);
  setenv("VELT_FAKE_TIME", when, 1);
  velt::os_read_fake_time(host);
}

u32 window_count() {
  u32 n = 0;
  for (reg *r = velt::lst_first<reg>(wm_x.wnds); r != nullptr; r = velt::lst_next(r, &reg::glink)) ++n;
  return n;
}

// One editing run's audit block on the editor's surface, with its show
// block and mode word; the redraws it asks for are counted with the mode
// they saw.
class SeAudit : public ::testing::Test {
 protected:
  void SetUp() override {
    static bool ready = false;
    if (!ready) {
      ASSERT_NO_FATAL_FAILURE(dd_testing::native_root());
      ASSERT_NO_FATAL_FAILURE(dd_testing::se_application());
      for (const version_mask &v : kMasks) ASSERT_NO_FATAL_FAILURE(appl_with_mask(v.ver, v.mask));
      se_init();
      cv_date_register();
      g_audit_term.install();
      wm_testing::screen_settings();
      ASSERT_NO_FATAL_FAILURE(wm_testing::data_entry_keymap());
      ASSERT_TRUE(velt::wm_state_init());
      u32 status = 0;
      ASSERT_EQ(wm_init(&status), 1) << status;
      ready = true;
    }
    // The application's date mask comes from its APPL record.
    saved_dap_ = velt::pi_get_dap_point;
    velt::pi_set_points();
    // System errors are noted and answered "continue"; no window is up
    // to show them.
    os_ready = -1;
    velt::sys_err_window_point = nullptr;
    velt::sys_err_box_cancel_point = [](const char *, u32) {
      g_audit_errors.emplace_back(ut_dbg);
      return false;
    };
    g_audit_errors.clear();
    g_audit_term.install();
    std::memset(&req_, 0, sizeof req_);
    std::memcpy(req_.app, "ABC", 3);
    std::memcpy(req_.ver, "01", 2);
    se_context = &req_;
    srf_desc sd{nullptr, 21, 80};
    surface_ = WM__CREATE_SRF(&sd, com->base_scope);
    ASSERT_NE(surface_, nullptr);
    show_.mode = kShowRedraw | kShowInput;
    std::memcpy(show_.keymap, "DATA ENTRY", 10);
    show_.phy = surface_;
    show_.log = surface_;
    show_.curs_mode = kSrfPhysical;
    show_.phy_pos = ut_point{2, 1};
    a_ = block(calling_process("USR"));
  }
  void TearDown() override {
    audit_menu_clr(&a_);
    wm_destroy_srf(surface_);
    se_context = nullptr;
    velt::pi_get_dap_point = saved_dap_;
    velt::sys_err_box_cancel_point = nullptr;
    unsetenv("VELT_FAKE_TIME");
    os_fake_time_off[0] = os_fake_time_off[1] = 0;
    wm_testing::headless::uninstall();
  }

  se_audit block(PCB *pcb) {
    se_audit a{};
    a.surface = surface_;
    a.show = &show_;
    a.mode = &mode_;
    a.pcb = pcb;
    a.redraw = [](void *arg) {
      auto *t = static_cast<SeAudit *>(arg);
      t->redraws_.push_back(t->mode_);
    };
    a.redraw_arg = this;
    return a;
  }

  // The line's audit text in the mode, as the renderer asks for it.
  std::string text(se_audit *a, const stmt &s, u16 mode) {
    mode_ = mode;
    char buf[64];
    std::memset(buf, '#', sizeof buf);
    const u16 n = audit_get_str(a, s.rec, buf, sizeof buf);
    EXPECT_EQ(std::string(buf + n, sizeof buf - n), std::string(sizeof buf - n, ' ')) << "after the text";
    return std::string(buf, n);
  }

  se_request req_;
  srf *surface_ = nullptr;
  show_blk show_{};
  u16 mode_ = 0;
  std::vector<u16> redraws_;
  se_audit a_{};
  const u8 *(*saved_dap_)(const char *, const char *) = nullptr;
};

std::string field(const u8 *p, size_t n) { return std::string(reinterpret_cast<const char *>(p), n); }

// A statement added and then changed in one run keeps its never-changed
// stamp; changed in a later run, it shows that run's start and user, its
// add data unchanged.
TEST_F(SeAudit, StampsAreTheRunsStartAndItsUser) {
  clock_at("2026121709150000");
  ASSERT_EQ(audit_init(&a_), 1);
  stmt s(0);
  audit_update_add(&a_, s.rec);
  audit_update_chg(&a_, s.rec);
  audit_update_chg(&a_, s.rec);
  EXPECT_EQ(field(s.rec + dstmt::kChgStamp, 8), std::string(8, '\xFF'));
  EXPECT_EQ(field(s.rec + dstmt::kAddUser, 6), "USR   ");
  EXPECT_EQ(text(&a_, s, kSeShowChg), "");
  EXPECT_EQ(text(&a_, s, kSeShowAdd), "Added 2026-12-17 09:15 by USR");

  // Every statement of the run carries the same instant.
  clock_at("2026121709170000");
  stmt t(0);
  audit_update_add(&a_, t.rec);
  EXPECT_EQ(field(t.rec + dstmt::kAddStamp, 8), field(s.rec + dstmt::kAddStamp, 8));

  clock_at("2026121810300000");
  se_audit later = block(calling_process("ZED"));
  ASSERT_EQ(audit_init(&later), 1);
  audit_update_chg(&later, s.rec);
  EXPECT_EQ(text(&later, s, kSeShowChg), "Changed 2026-12-18 10:30 by ZED");
  EXPECT_EQ(text(&later, s, kSeShowAdd), "Added 2026-12-17 09:15 by USR");
  EXPECT_EQ(field(s.rec + dstmt::kAddUser, 6), "USRZED");
  // Added again (pasted) in the later run: a new add stamp, never changed.
  audit_update_add(&later, s.rec);
  EXPECT_EQ(text(&later, s, kSeShowChg), "");
  EXPECT_EQ(text(&later, s, kSeShowAdd), "Added 2026-12-18 10:30 by ZED");
  EXPECT_TRUE(g_audit_errors.empty()) << g_audit_errors[0];
}

// The text of a line by its stamps, the display mode and the mask's
// width.
TEST_F(SeAudit, TheTextOfALine) {
  clock_at("2026121709150000");
  const std::string prior(8, '\xFF');
  struct {
    const char *ver;
    bool added_before;  // the add stamp's day is -1
    bool changed;       // changed in a later run
    u16 mode;
    std::string want;
  } cases[] = {
      {"01", true, false, kSeShowAdd, "Added prior to version 2.0"},
      {"01", true, false, kSeShowChg, ""},
      {"01", true, true, kSeShowChg, "Changed 2026-12-18 10:30 by ZED"},
      {"01", false, true, 0, ""},
      {"01", false, true, 0x10, ""},
      {"01", false, true, kSeShowAdd | kSeShowChg, ""},
      // Eight characters after "Added " and the date: " by " and the user.
      {"02", false, false, kSeShowAdd, "Added 2026-12-17 09:15" + std::string(34, '-') + " by USR"},
      // Fewer: the mask is too long, for every line.
      {"02", false, true, kSeShowChg, "Date format is too long"},
      {"03", false, false, kSeShowAdd, "Date format is too long"},
      {"03", true, false, kSeShowAdd, "Added prior to version 2.0"},
  };
  for (const auto &c : cases) {
    std::memcpy(req_.ver, c.ver, 2);
    clock_at("2026121709150000");
    se_audit run = block(calling_process("USR"));
    ASSERT_EQ(audit_init(&run), 1) << c.ver;
    stmt s(0);
    audit_update_add(&run, s.rec);
    if (c.added_before) std::memcpy(s.rec + dstmt::kAddStamp, prior.data(), 8);
    if (c.changed) {
      clock_at("2026121810300000");
      se_audit later = block(calling_process("ZED"));
      ASSERT_EQ(audit_init(&later), 1);
      audit_update_chg(&later, s.rec);
    }
    EXPECT_EQ(text(&run, s, c.mode), c.want) << c.ver << " mode " << c.mode;
  }
  EXPECT_TRUE(g_audit_errors.empty()) << g_audit_errors[0];
}

// A mask that does not compile fails the start of the run; the run still
// stamps its statements, and its lines show no audit text.
TEST_F(SeAudit, AMaskThatDoesNotCompileFailsTheStart) {
  std::memcpy(req_.ver, "04", 2);
  EXPECT_EQ(audit_init(&a_), 0);
  EXPECT_EQ(g_audit_errors, std::vector<std::string>{"Audit init failed date mask compile"});
  stmt s(0);
  audit_update_add(&a_, s.rec);
  EXPECT_EQ(field(s.rec + dstmt::kAddUser, 3), "USR");
  EXPECT_EQ(text(&a_, s, kSeShowAdd), "");
  EXPECT_EQ(g_audit_errors.size(), 1u);
}

// The menu: its texts in the window at row 10, column 28, the cursor on
// its bottom-right cell; OPTION 1 shows add data, OPTION 2 change data,
// any other key switches the display off; each time the menu is detached
// again, the cursor given back and the statement window redrawn.
TEST_F(SeAudit, TheMenuSetsTheDisplayMode) {
  const u32 before = window_count();
  audit_menu_init(&a_);
  ASSERT_TRUE(g_audit_errors.empty()) << g_audit_errors[0];
  EXPECT_EQ(window_count(), before + 1);
  EXPECT_EQ(surface_->wnd_cnt, 0);
  struct {
    u16 from, key, want;
  } cases[] = {
      {0, 1, kSeShowAdd}, {kSeShowAdd, 2, kSeShowChg}, {kSeShowChg, 2, kSeShowChg},
      {kSeShowChg, 3, 0}, {kSeShowAdd, kKeyEnd, 0},    {0, 98, 0},
  };
  for (const auto &c : cases) {
    mode_ = c.from;
    redraws_.clear();
    g_audit_term.shots.clear();
    g_audit_term.cursors.clear();
    g_audit_term.script.push_back({14, 51, "", c.key});
    EXPECT_EQ(audit_menu_show(&a_), 1);
    EXPECT_EQ(mode_, c.want) << "key " << c.key;
    EXPECT_EQ(redraws_, std::vector<u16>{c.want}) << "key " << c.key;
    EXPECT_EQ(surface_->wnd_cnt, 0) << "key " << c.key;
    EXPECT_EQ(show_.curs_mode, kSrfPhysical);
    EXPECT_EQ(show_.phy_pos.row, 2);
    EXPECT_EQ(show_.phy_pos.col, 1);
    ASSERT_EQ(g_audit_term.shots.size(), 1u);
    const std::vector<std::string> &shot = g_audit_term.shots[0];
    EXPECT_EQ(shot[9].substr(27, 24), "    VIEW AUDIT INFO     ");
    EXPECT_EQ(shot[11].substr(27, 24), " 1) Show Add Info       ");
    EXPECT_EQ(shot[12].substr(27, 24), " 2) Show Change Info    ");
    EXPECT_EQ(g_audit_term.cursors.at(0).row, 14);
    EXPECT_EQ(g_audit_term.cursors.at(0).col, 51);
    // The title's row in the menu's attribute, the items' rows plain.
    for (i32 col : {28, 51}) {
      EXPECT_EQ(g_audit_term.attr_at(10, col), 0xC0u) << col;
      EXPECT_EQ(g_audit_term.attr_at(12, col), 0u) << col;
    }
  }
  EXPECT_TRUE(g_audit_errors.empty()) << g_audit_errors[0];
  audit_menu_clr(&a_);
  EXPECT_EQ(window_count(), before);
  EXPECT_EQ(a_.audit_wnd.handle.get(), nullptr);
  EXPECT_EQ(a_.audit_chr_fdb, nullptr);
  EXPECT_EQ(a_.audit_itm_fdb, nullptr);
}

// The clean-up after a start that failed before the menu was built, or
// of a menu already cleared, releases nothing and reports nothing.
TEST_F(SeAudit, ClearingAMenuNeverBuiltReleasesNothing) {
  const u32 before = window_count();
  se_audit never = block(nullptr);
  audit_menu_clr(&never);
  EXPECT_EQ(window_count(), before);
  audit_menu_init(&a_);
  audit_menu_clr(&a_);
  audit_menu_clr(&a_);
  EXPECT_EQ(window_count(), before);
  EXPECT_TRUE(g_audit_errors.empty()) << g_audit_errors[0];
}

// Each routine reports what it lacks and goes on; a run without a calling
// process stamps a blank user.
TEST_F(SeAudit, MissingPartsAreReported) {
  stmt s(0);
  char buf[64];
  struct {
    std::function<void()> call;
    const char *want;
  } cases[] = {
      {[] { audit_init(nullptr); }, "Audit init failed, edit block is undefined"},
      {[] { audit_update_add(nullptr, nullptr); }, "Audit update failed, edit block is undefined"},
      {[] { audit_update_chg(nullptr, nullptr); }, "Audit update failed, edit block is undefined"},
      {[&] { audit_get_str(nullptr, s.rec, buf, 64); }, "Audit get string failed, edit block is undefined"},
      {[&] { audit_get_str(&a_, nullptr, buf, 64); }, "Audit get string failed, stmt is undefined"},
      {[&] { audit_get_str(&a_, s.rec, nullptr, 64); }, "Audit get string failed, string is undefined"},
      {[] { audit_menu_init(nullptr); }, "Audit menu init failed, edit block is undefined"},
      {[] { audit_menu_show(nullptr); }, "Audit menu show failed, edit block is undefined"},
      {[&] { audit_menu_show(&a_); }, "Audit menu show failed update of region"},
      {[] { audit_menu_clr(nullptr); }, "Audit menu clear failed, edit block is undefined"},
  };
  for (const auto &c : cases) {
    g_audit_errors.clear();
    c.call();
    ASSERT_EQ(g_audit_errors.size(), 1u) << c.want;
    EXPECT_EQ(g_audit_errors[0], c.want);
  }

  g_audit_errors.clear();
  clock_at("2026121709150000");
  se_audit orphan = block(nullptr);
  EXPECT_EQ(audit_init(&orphan), 1);
  audit_update_add(&orphan, s.rec);
  EXPECT_EQ(text(&orphan, s, kSeShowAdd), "Added 2026-12-17 09:15 by");
  EXPECT_EQ(g_audit_errors,
            (std::vector<std::string>{"Audit init failed, pcb is undefined", "Audit update failed, pcb is undefined"}));
}

}  // namespace
