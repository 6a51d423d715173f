// What every command that re-reads typed lines shares (change mode, add
// mode, replace): the highlight of a refused line's error column and the
// warning for a line that names an unknown application or file.
//
// Invariants:
//   1. At most one error highlight is pending; se_clear_error puts back the
//      characteristic it changed, as it was, before anything else is drawn
//      over the line.
//   2. A statement warned in the running command passes while its
//      condition, verb and operands stay as they were warned; warning it
//      again after a change replaces what was kept of it. Every warned
//      statement is kept, so that two lines naming unknown files both pass
//      once each has been warned.
#include <cstring>
#include <vector>

#include "compile/sc.h"
#include "core/com.h"
#include "core/mark.h"
#include "core/ut.h"
#include "editor/se.h"
#include "editor/se_int.h"
#include "fms/fm.h"
#include "wm/tm.h"

u8 force_accept = 0;
u8 dstmt_last[dstmt::kLen] = {};

namespace {

using sei::kModule;

constexpr u32 kAttrError = 0x324F;
constexpr u32 kAttrStart = 0x304F;

// The pending highlight: the characteristic as it was, and its window line.
struct {
  bool pending = false;
  u16 reg_no = 0;
  chr held{};
} g_error;

// The warning of the running command: whether a warning window is attached,
// and every statement warned.
struct {
  reg *shown = nullptr;
  std::vector<std::vector<u8>> warned;
} g_warn;

// What the user types of a statement: its condition, verb and operands.
bool same_text(const u8 *a, const u8 *b) {
  return std::memcmp(a + dstmt::kTf, b + dstmt::kTf, dstmt::kLen - dstmt::kTf) == 0;
}
u32 seq_of(const u8 *stmt) { return velt::get_u32le(stmt + dstmt::kSeq); }

// The characteristic of the line's first row that covers col, of those
// asm_stmt_chr left in stmt_chr.
bool chr_at(se_ctx *c, u16 col, chr *out) {
  std::vector<chr> all;
  if (!sei::read_chrs(c->stmt_chr, &all)) return false;
  for (const chr &k : all) {
    if (k.row == 1 && k.col <= col && col < k.col + k.cols) {
      *out = k;
      return true;
    }
  }
  return false;
}

bool apply(se_ctx *c, u16 reg_no, chr *k) {
  c->stmt_wnd->reg_no = reg_no;
  return wm_upd_chr(c->stmt_wnd, k, 0xFFFFFFFF) != 0;
}

// Adds bits to the characteristic at col of the line at window line reg_no;
// what it was into was.
bool add_bits(se_ctx *c, u16 reg_no, u16 col, u32 bits, chr *was) {
  chr k;
  if (!chr_at(c, col, &k)) return false;
  if (was != nullptr) *was = k;
  k.attr |= bits;
  return apply(c, reg_no, &k);
}

}  // namespace

void se_mark_error(se_ctx *c, u16 row, u8 *stmt, u16 col, u16 start) {
  se_clear_error(c);
  c->show.mode |= kShowBeep;
  c->show.curs_mode = kSrfPhysical;
  c->show.phy_pos = ut_point{row, col};
  c->cur_row = row;
  c->cur_col = col;
  if (row < 2) return;
  const u16 reg_no = static_cast<u16>(row - 1);
  // The line's characteristics as its rendering made them.
  const bool flip = sei::free_text_verb(velt::get_u16le(stmt + dstmt::kVerb));
  if (flip) c->upcase = !c->upcase;
  const bool built = asm_stmt_chr(c, stmt);
  if (flip) c->upcase = !c->upcase;
  if (!built) return;
  if (start != 0 && !add_bits(c, reg_no, start, kAttrStart, nullptr)) velt::sys_err(kModule, __LINE__, "wm_upd_chr");
  chr was;
  if (!add_bits(c, reg_no, col, kAttrError, &was)) {
    velt::sys_err(kModule, __LINE__, "wm_upd_chr");
    return;
  }
  g_error.pending = true;
  g_error.reg_no = reg_no;
  g_error.held = was;
}

void se_clear_error(se_ctx *c) {
  if (!g_error.pending) return;
  g_error.pending = false;
  if (c->stmt_wnd != nullptr && g_error.reg_no <= c->stmt_wnd->reg_cnt && !apply(c, g_error.reg_no, &g_error.held))
    velt::sys_err(kModule, __LINE__, "wm_upd_chr");
}

void se_drop_error() { g_error.pending = false; }

void se_warn_begin() {
  g_warn.warned.clear();
  g_warn.shown = nullptr;
  std::memset(dstmt_last, 0, sizeof dstmt_last);
}

bool se_warn_unknown(se_ctx *c, const u8 *stmt, bool accepted, u16 row, u16 col) {
  // 1.
  se_warn_end();
  // 2.
  if (accepted && c->soft_col_set != 0) {
    std::vector<u8> *kept = nullptr;
    for (std::vector<u8> &w : g_warn.warned)
      if (seq_of(w.data()) == seq_of(stmt)) kept = &w;
    if (kept == nullptr || !same_text(kept->data(), stmt)) {
      se_warn_show(c, c->soft_col_is_file != 0, row, col);
      std::memcpy(dstmt_last, stmt, dstmt::kLen);
      if (kept == nullptr) kept = &g_warn.warned.emplace_back();
      kept->assign(stmt, stmt + dstmt::kLen);
      accepted = false;
    }
  }
  // 3.
  return accepted || force_accept != 0;
}

void se_warn_show(se_ctx *c, bool file, u16 row, u16 col) {
  se_warn_end();
  reg *r = file ? unknown_fi_reg : unknown_ap_reg;
  auto *base = static_cast<srf *>(com->stat_srf.get());
  if (r != nullptr && base != nullptr) {
    if (wm_reattach(r, base, ut_point{2, 1}))
      g_warn.shown = r;
    else
      velt::sys_err(kModule, __LINE__, "edit() - wm_reattach failed");
  }
  c->show.mode |= kShowBeep;
  c->show.curs_mode = kSrfPhysical;
  c->show.phy_pos = ut_point{row, col};
  c->cur_row = row;
  c->cur_col = col;
}

void se_warn_end() {
  if (g_warn.shown != nullptr) wm_detach(g_warn.shown, 0);
  g_warn.shown = nullptr;
}
