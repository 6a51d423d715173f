// Typing statements: change mode (every line on the screen editable, ENTER
// re-reads them all), add mode (one new line, its verb first) and the help
// line for the element under the cursor.
//
// Invariants:
//   1. Outside the two modes `mode` is 0, `upcase` 1 and force_accept 0.
//   2. While change mode runs, the backup holds the statement of every line
//      displayed when it started, in window order; CANCEL writes them back
//      whatever the parser made of the lines meanwhile.
//   3. While a line is added, the line list, line_count and the window
//      hold it at the cursor row, numbered with the others 1..n; leaving
//      add mode by CANCEL takes it out of all three again.
#include <algorithm>
#include <cstring>
#include <string>

#include "compile/sc.h"
#include "core/com.h"
#include "core/mark.h"
#include "core/mm.h"
#include "core/ut.h"
#include "editor/se.h"
#include "editor/se_audit.h"
#include "editor/se_int.h"
#include "fms/fm.h"
#include "fms/la.h"
#include "wm/tm.h"
#include "wm/wm_keys.h"

namespace {

using namespace sei;

constexpr char kChange2[] = " Return To Save Edited Statements      Cancel (Cancel Changes)    6)Upper/Lower ";
constexpr char kAdd2[] = " RETURN To Execute Insert           Cancel (Cancel Insert)        6)Upper/Lower ";
constexpr char kContinue[] = "  ( RETURN to continue )";
constexpr u32 kMsgCond = 103270;
constexpr u32 kMsgElem = 103030;  // + 10 x (element type - 1)
constexpr u32 kMsgVerb = 103120;

void err(u32 line, const char *text) { velt::sys_err(kModule, line, "%s", text); }

bool is_help(u32 key) { return key == kKeyHelpItem || key == kKeyHelpOpt; }

void set_options(se_ctx *c, const char *line2, u32 line) {
  opt_inverse(c);
  opt_texts(c, kMenu1, line2);
  if (!opt_update(c)) err(line, "se_edit() - wm_write_reg");
}

void end_options(se_ctx *c) {
  opt_standard(c);
  opt_texts(c, kMenu1, kMenu2);
  if (!opt_update(c)) err(__LINE__, "se_edit() - wm_write_reg");
}

// One show of the editor's block at (row, col) that waits for a key; false
// when it fails or comes back without one, which ends the mode as CANCEL
// does rather than showing again for ever.
bool show_at(se_ctx *c, u16 row, u16 col, const char *what) {
  show_blk &sb = c->show;
  sb.curs_mode = kSrfPhysical;
  sb.phy_pos = ut_point{row, col};
  sb.mode |= kShowInput;
  const bool ok = wm_show(&sb, nullptr) != 0;
  sb.mode = static_cast<u8>(sb.mode & ~kShowBeep);
  if (!ok) err(__LINE__, what);
  if (!ok || !(sb.result & kResKey)) {
    sb.key = kKeyCancel;
    return false;
  }
  return true;
}

// The key of a show while operands are typed: OPTION 88 is ENTER with
// force_accept set; HELP shows the help line and gives 0.
u32 operand_key(se_ctx *c) {
  const u32 key = c->show.key;
  if (key == 88) {
    force_accept = 1;
    return kKeyEnter;
  }
  if (!is_help(key)) return key;
  velt_help(1, c);
  return 0;
}

// A scanned value into the operand buffer of window line k at the 1-based
// position pos.
void take_scan(se_ctx *c, u16 k, u8 pos) {
  const u32 at = pos - 1u;
  if (at >= 64) return;
  const u32 n = std::min<u32>(scan_len, 64 - at);
  std::memcpy(c->oper_buf + k * 64u + at, se_scan.value, std::min<u32>(n, sizeof se_scan.value));
}

// Window line k redrawn from its record: text, items and characteristics.
bool redraw_line(se_ctx *c, u16 k, u8 *rec) {
  if (!asm_stmt(c, k, rec)) return false;
  reg *w = c->stmt_wnd;
  w->reg_no = static_cast<u16>(k + 1);
  if (!wm_del_reg(w, static_cast<u16>(k + 1))) return false;
  w->reg_no = k;
  return wm_write_reg(w, c->line_text, c->stmt_itm, c->stmt_chr) != 0;
}

void number_lines(se_ctx *c) {
  u32 n = 0;
  for (se_line *l = c->lines.head.get(); l != nullptr; l = l->next.get())
    velt::put_u32le(l->rec.get() + dstmt::kSeq, ++n);
}

// ---- Change mode ----

u8 *g_backup = nullptr;

// Lines displayed, at most rows.
u16 shown_lines(const se_ctx *c) {
  u16 n = 0;
  for (const se_line *l = c->top_line; l != nullptr && n < c->rows; l = l->next.get()) {
    ++n;
    if (l == c->last_line) break;
  }
  return n;
}

void end_change(se_ctx *c) {
  force_accept = 0;
  se_warn_end();
  se_drop_error();
  end_options(c);
  c->mode = kSeBrowse;
  if (!asm_scr(c)) err(__LINE__, "edit() - asm_scr");
  if (g_backup != nullptr) mm_free(g_backup);
  g_backup = nullptr;
  c->upcase = 1;
}

// ---- Add mode ----

// Links a new line before the line shown at window line k, or after the
// last line shown when none is there.
se_line *link_line(se_ctx *c, u16 k) {
  se_line *at = c->top_line;
  for (u16 i = 0; at != nullptr && i < k; ++i) at = at == c->last_line ? nullptr : at->next.get();
  const bool at_tail = c->last_line == c->lines.tail.get();
  se_line *l = nullptr;
  NEW_LINE(&l, c->new_stmt, &c->lines);
  if (c->top_line == nullptr) {
    c->top_line = c->last_line = l;
  } else if (at != nullptr) {
    // From the tail, where NEW_LINE put it, to before at.
    se_lines &list = c->lines;
    list.tail = l->prev;
    list.tail->next = nullptr;
    l->prev = at->prev;
    l->next = at;
    if (at->prev)
      at->prev->next = l;
    else
      list.head = l;
    at->prev = l;
    if (at == c->top_line) c->top_line = l;
  } else if (!at_tail) {
    se_line *after = c->last_line;
    se_lines &list = c->lines;
    list.tail = l->prev;
    list.tail->next = nullptr;
    l->prev = after;
    l->next = after->next;
    after->next->prev = l;
    after->next = l;
  }
  number_lines(c);
  ++c->line_count;
  return l;
}

void unlink_line(se_ctx *c, se_line *l) {
  if (c->top_line == l) c->top_line = l->next ? l->next.get() : l->prev.get();
  OLD_LINE(l, &c->lines);
  --c->line_count;
  number_lines(c);
}

// The verb number of the 8 typed characters; kNoVerb for none.
u16 typed_verb(const se_ctx *c, const char *t) {
  if (c->bold_names != 0) {
    if (std::memcmp(t, "BOLD    ", 8) == 0) return 11;
    if (std::memcmp(t, "NO BOLD ", 8) == 0) return 27;
  }
  for (u16 v = 0; v < kNoVerb; ++v)
    if (std::memcmp(opcode_tbl[v], t, 8) == 0) return v;
  return kNoVerb;
}

// Rebuilds window line k's characteristics over its image.
void update_chr(se_ctx *c, u16 k, u8 *rec) {
  if (!asm_stmt_chr(c, rec)) err(__LINE__, "insert() - asm_stmt_chr");
  c->stmt_wnd->reg_no = static_cast<u16>(k + 1);
  if (!wm_upd_reg(c->stmt_wnd, nullptr, c->stmt_chr)) err(__LINE__, "insert() - wm_upd_chr");
}

// OPTION 12 (the bell) and OPTION 6 (the other case) while a new line is
// typed: true when the key was one of them.
bool add_option(se_ctx *c, u16 k, u8 *stmt, u32 key) {
  if (key == 12) {
    c->show.mode |= kShowBeep;
    return true;
  }
  if (key != 6) return false;
  c->upcase = !c->upcase;
  update_chr(c, k, stmt);
  return true;
}

}  // namespace

void sei::compose_row(se_ctx *c, u16 k) {
  char *t = c->line_text;
  SET_BLANK(t, c->line_len);
  std::memcpy(t, c->cond_buf + k * 5u, 5);
  std::memcpy(t + 6, c->verb_buf + k * 8u, 8);
  std::memcpy(t + kOperCol, c->oper_buf + k * 64u, std::min<u32>(64, c->line_len - kOperCol));
}

u8 edit(se_ctx *c) {
  // 1.
  c->mode = kSeChange;
  if (!asm_scr(c)) err(__LINE__, "edit() - asm_scr");
  se_warn_begin();
  set_options(c, kChange2, __LINE__);
  const u16 n = shown_lines(c);
  g_backup = static_cast<u8 *>(MM_ALLOC(se_pool, std::max<u32>(c->rows, 1) * dstmt::kLen));
  if (g_backup == nullptr) err(__LINE__, "se_edit() - mm_alloc failed");
  u16 k = 0;
  for (se_line *l = c->top_line; g_backup != nullptr && k < n; l = l->next.get(), ++k)
    std::memcpy(g_backup + k * dstmt::kLen, l->rec.get(), dstmt::kLen);
  show_blk &sb = c->show;
  // 2.
  for (;;) {
    const bool shown = show_at(c, c->cur_row, c->cur_col, "stmt_edit() wm_show");
    u32 key = operand_key(c);
    if (key == 0) continue;
    if (key == kKeyScan) {
      const u8 pos = drl_scan(1, c);
      if (pos == 0) {
        sb.mode |= kShowBeep;
        sane_cursor(c);
        continue;
      }
      sane_cursor(c);
      if (c->cur_row >= 2) take_scan(c, static_cast<u16>(c->cur_row - 2), pos);
      c->upcase = !c->upcase;
      key = 6;
    }
    // 3.
    sane_cursor(c);
    se_clear_error(c);
    if (key == kKeyEnter) {
      // 4.
      const u16 back = c->cur_row;
      bool all = true;
      // The lines that name an unknown file or application are all warned
      // in one pass, so that each passes on the next ENTER; the cursor goes
      // to the first. A refused line ends the pass there.
      bool warned = false, warned_file = false;
      u16 warned_row = 0, warned_col = 0;
      k = 0;
      for (se_line *l = c->top_line; l != nullptr && k < n; l = l->next.get(), ++k) {
        const u16 row = static_cast<u16>(k + 2);
        compose_row(c, k);
        c->cur_row = row;
        u8 *stmt = l->rec.get();
        u16 col = 0, start = 0;
        const bool ok = se_degen_stmt(c, stmt, &col, &start);
        if (g_backup != nullptr && std::memcmp(stmt, g_backup + k * dstmt::kLen, dstmt::kLen) != 0)
          audit_update_chg(&c->audit, stmt);
        if (se_warn_unknown(c, stmt, ok, row, col)) continue;
        all = false;
        if (!ok) {
          se_mark_error(c, row, stmt, col);
          warned = false;
          break;
        }
        if (!warned) {
          warned = true;
          warned_file = c->soft_col_is_file != 0;
          warned_row = row;
          warned_col = col;
        }
      }
      if (warned) se_warn_show(c, warned_file, warned_row, warned_col);
      if (!all) continue;
      c->cur_row = back;
      break;
    }
    if (key == kKeyCancel || !shown) {
      // 5.
      k = 0;
      for (se_line *l = c->top_line; g_backup != nullptr && l != nullptr && k < n; l = l->next.get(), ++k)
        std::memcpy(l->rec.get(), g_backup + k * dstmt::kLen, dstmt::kLen);
      break;
    }
    if (key == 6) {
      // 6.
      sb.phy_pos = ut_point{c->cur_row, c->cur_col};
      k = 0;
      for (se_line *l = c->top_line; l != nullptr && k < n; l = l->next.get(), ++k) {
        compose_row(c, k);
        c->cur_row = static_cast<u16>(k + 2);
        u16 col = 0;
        const bool ok = se_degen_stmt(c, l->rec.get(), &col, nullptr);
        se_warn_unknown(c, l->rec.get(), ok, c->cur_row, col);
      }
      sane_cursor(c);
      c->upcase = !c->upcase;
      if (!asm_scr(c)) err(__LINE__, "edit() - asm_scr");
      continue;
    }
    // 7.
    sb.mode |= kShowBeep;
  }
  end_change(c);
  return 1;
}

void insert(se_ctx *c) {
  show_blk &sb = c->show;
  const u16 R = std::max<u16>(c->cur_row, 2);
  const u16 k = static_cast<u16>(R - 2);
  // 1.
  se_warn_begin();
  set_options(c, kAdd2, __LINE__);
  velt::put_u16le(c->new_stmt + dstmt::kVerb, kNoVerb);
  // 2 to 4: the line in the list and the window, its verb to be typed.
  se_line *l = link_line(c, k);
  u8 *stmt = l->rec.get();
  c->mode = kSeBrowse;
  if (!asm_scr(c)) err(__LINE__, "insert() - asm_stmt");
  // Rendering gave the statement without a verb LABEL's number; its verb
  // is still to be typed.
  velt::put_u16le(stmt + dstmt::kVerb, kNoVerb);
  c->mode = kSeAddVerb;
  if (!redraw_line(c, k, stmt)) err(__LINE__, "insert() - wm_write_reg");
  velt::put_u16le(stmt + dstmt::kVerb, kNoVerb);
  u32 key = kKeyCancel;
  u16 verb = kNoVerb;
  // 5 to 8.
  for (;;) {
    if (!show_at(c, R, 7, "insert() - wm_show")) {
      key = kKeyCancel;
      break;
    }
    key = sb.key;
    if (is_help(key)) {
      velt_help(0, c);
      continue;
    }
    if (key == kKeyScan) {
      if (drl_scan(0, c) == 0) continue;
      std::memcpy(c->verb_buf + k * 8u, se_scan.value, 8);
      key = kKeyEnter;
    }
    se_clear_error(c);
    if (add_option(c, k, stmt, key)) continue;
    if (key == kKeyCancel) break;
    if (key != kKeyEnter) continue;
    if (ut_is_all(c->verb_buf + k * 8u, ' ', 8)) {
      key = kKeyCancel;
      break;
    }
    verb = typed_verb(c, c->verb_buf + k * 8u);
    if (verb != kNoVerb) break;
    se_mark_error(c, R, stmt, 7);
  }
  u16 col = 1;
  if (key != kKeyCancel) {
    // 9.
    velt::put_u16le(stmt + dstmt::kVerb, verb);
    c->mode = kSeAddOper;
    if (!redraw_line(c, k, stmt)) err(__LINE__, "insert() - wm_write_reg");
    const bool free_text = verb == 0 || verb == 1;
    col = free_text || verb == kVerbLabel ? 16 : 1;
    c->upcase = free_text ? 0 : 1;
    // 10 and 11.
    for (;;) {
      if (!show_at(c, R, col, "insert() - wm_show")) {
        key = kKeyCancel;
        break;
      }
      key = operand_key(c);
      if (key == 0) continue;
      if (key == kKeyScan) {
        const u8 pos = drl_scan(1, c);
        if (pos != 0 && sb.phy_pos.row >= 2) {
          take_scan(c, static_cast<u16>(sb.phy_pos.row - 2), pos);
          c->stmt_wnd->reg_no = static_cast<u16>(k + 1);
          if (!wm_upd_reg(c->stmt_wnd, c->stmt_itm, c->stmt_chr)) err(__LINE__, "insert() - wm_upd_reg");
        }
        col = static_cast<u16>(sb.phy_pos.col);
        continue;
      }
      se_clear_error(c);
      if (key == 6) col = static_cast<u16>(sb.phy_pos.col);
      if (add_option(c, k, stmt, key)) continue;
      if (key == kKeyCancel) break;
      if (key != kKeyEnter) {
        col = static_cast<u16>(sb.phy_pos.col);
        continue;
      }
      compose_row(c, k);
      c->cur_row = R;
      u16 ecol = 0, start = 0;
      const bool ok = se_degen_stmt(c, stmt, &ecol, &start);
      audit_update_add(&c->audit, stmt);
      const bool accepted = se_warn_unknown(c, stmt, ok, R, ecol);
      force_accept = 0;
      if (accepted) break;
      col = ecol;
      if (!ok) se_mark_error(c, R, stmt, ecol, start);
    }
    if (free_text) c->upcase = 1;
  }
  se_warn_end();
  se_drop_error();
  force_accept = 0;
  c->mode = kSeBrowse;
  if (key == kKeyCancel) {
    // 12.
    unlink_line(c, l);
    if (!asm_scr(c)) err(__LINE__, "insert() - wm_del_reg");
  } else if (!redraw_line(c, k, stmt)) {
    err(__LINE__, "insert() - wm_write_reg");
  }
  sb.key = key;
  // 13.
  c->cur_row = R;
  c->upcase = 1;
}

u8 velt_help(u8 phase, se_ctx *c) {
  show_blk &sb = c->show;
  const u8 mode = sb.curs_mode;
  const ut_point pos = sb.phy_pos;
  const i32 col = pos.col;
  // 1.
  u32 msg = 0;
  if (phase == 1 && col >= 1 && col <= 5) {
    msg = kMsgCond;
  } else if (phase == 0 && col >= 7 && col <= 14) {
    msg = kMsgVerb;
  } else if (phase == 1 && pos.row >= 2) {
    se_line *l = c->top_line;
    for (i32 r = 2; l != nullptr && r < pos.row; ++r) l = l == c->last_line ? nullptr : l->next.get();
    const u8 t = l != nullptr ? get_xme_type(c, l->rec.get(), nullptr, nullptr) : 0;
    if (t >= 1 && t <= 24) msg = kMsgElem + 10u * (t - 1u);
  }
  // 2.
  if (msg == 0) {
    help(c, the_pcb);
    sb.curs_mode = mode;
    sb.phy_pos = pos;
    return 1;
  }
  // 3.
  const u32 W = static_cast<u32>(velt::wm_cols());
  // The message into the help line's own buffer (an address of the
  // engine's region), then built there.
  SET_BLANK(help_msg, W);
  len_str out{static_cast<u16>(W), 0, help_msg};
  const u32 got = la_xlate(msg, &out, nullptr);
  if (got == 0) err(__LINE__, "velt_help - la_xlate failed");
  std::string line(help_msg, ut_buflen(help_msg, std::min(got, W)));
  line += kContinue;
  if (line.size() > W) line.resize(W);
  SET_BLANK(help_msg, W);
  std::memcpy(help_msg + (W - line.size()) / 2, line.data(), line.size());
  // 4.
  c->help_wnd_k->reg_no = 1;
  if (!wm_upd_reg(c->help_wnd_k, c->help_itm, c->help_chr)) err(__LINE__, "velt_help() - wm_upd_reg");
  auto *base = static_cast<srf *>(com->stat_srf.get());
  if (base == nullptr || !wm_reattach(c->help_wnd_k, base, ut_point{2, 1})) err(__LINE__, "velt_help() - wm_reattach");
  show_blk hb = sb;
  hb.phy_pos = ut_point{1, 1};
  hb.mode = static_cast<u8>((hb.mode | kShowInput) & ~kShowBeep);
  if (!wm_show(&hb, nullptr)) err(__LINE__, "velt_help() - wm_show");
  wm_detach(c->help_wnd_k, 0);
  // 5.
  sb.curs_mode = mode;
  sb.phy_pos = pos;
  return 1;
}
