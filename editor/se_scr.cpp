// The editor's statement window: drawing, paging, the cursor, the key
// mapping, range marks, the child processes and the save of END.
#include <algorithm>
#include <cstring>
#include <vector>

#include "compile/sc.h"
#include "core/com.h"
#include "core/invoc.h"
#include "core/mark.h"
#include "core/mm.h"
#include "core/ut.h"
#include "editor/se.h"
#include "editor/se_audit.h"
#include "editor/se_int.h"
#include "fms/fm.h"
#include "runtime/pi_exec.h"
#include "runtime/pi_invoc.h"
#include "wm/tm.h"
#include "wm/wm_keys.h"

namespace {

using namespace sei;
using velt::wm_cols;
using velt::wm_rows;

// Draws and pages the statement window and turns keys into editor commands. asm_scr rebuilds the
// window from top_line through asm_stmt and sets last_line and end_shown, which the single steps
// of scroll rely on, so a redraw has to follow them. Screen row 2 holds the first image, which
// puts cur_row one ahead of the image number. option_override rewrites the pressed key according
// to the mode, hilight_range marks or unmarks the visible lines, and save writes the list as one
// group.
constexpr char kSaving1[] = "                                Saving Statements                               ";
constexpr char kSaving2[] = "                                   Please Wait                                  ";

bool fail(u32 line, const char *text) {
  velt::sys_err(kModule, line, "%s", text);
  return false;
}

bool is_range_mode(u16 m) {
  return m == kSeDelRange || m == kSeMoveRange || m == kSeCopyRange || m == kSeMoveTarget || m == kSeCopyTarget;
}

// The "[END]" image after the last line.
bool write_end(se_ctx *c) {
  std::vector<char> t(static_cast<size_t>(c->stmt_wnd->d.reg_cols), ' ');
  std::memcpy(t.data(), "[END]", std::min<size_t>(5, t.size()));
  c->stmt_wnd->reg_no = c->stmt_wnd->reg_cnt;
  return wm_write_reg(c->stmt_wnd, t.data(), nullptr, nullptr) != 0;
}

u32 seq_of(const se_line *l) { return velt::get_u32le(l->rec.get() + dstmt::kSeq); }

// One line forward or back without drawing; false when there is none.
bool step_down(se_ctx *c) {
  if (c->end_shown || c->top_line == nullptr) return false;
  if (c->last_line == c->lines.tail.get()) {
    if (c->top_line != c->lines.tail.get()) c->top_line = c->top_line->next.get();
  } else {
    c->top_line = c->top_line->next.get();
  }
  // The window now ends where its last line did, or one further.
  if (c->last_line != c->lines.tail.get()) c->last_line = c->last_line->next.get();
  c->end_shown = c->last_line == c->lines.tail.get() ? 1 : 0;
  if (c->cur_row > 2) --c->cur_row;
  return true;
}

bool step_up(se_ctx *c) {
  if (c->top_line == nullptr || !c->top_line->prev) return false;
  c->top_line = c->top_line->prev.get();
  c->end_shown = 0;
  if (c->cur_row < c->rows + 1) ++c->cur_row;
  return true;
}

}  // namespace

bool asm_scr(se_ctx *c) {
  if (c->line_count == 0) c->top_line = nullptr;
  reg *w = c->stmt_wnd;
  w->reg_no = 1;
  if (!wm_del_reg(w, 0xFFFF)) return fail(__LINE__, "asm_scr() - wm_del_reg");
  c->last_line = nullptr;
  u16 k = 0;
  for (se_line *l = c->top_line; l != nullptr && k < c->rows; l = l->next.get(), ++k) {
    if (!asm_stmt(c, k, l->rec.get())) return fail(__LINE__, "process_stmts() - asm_stmt");
    w->reg_no = w->reg_cnt;
    if (!wm_write_reg(w, c->line_text, c->stmt_itm, c->stmt_chr))
      return fail(__LINE__, "process_stmts() - wm_write_reg");
    c->last_line = l;
  }
  c->end_shown = 0;
  // [END] takes an image of its own, so it appears only when fewer than rows lines were drawn; a
  // window filled exactly shows none.
  if (k < c->rows) {
    if (!write_end(c)) return fail(__LINE__, "process_stmts() - wm_write_reg");
    c->end_shown = 1;
  }
  return true;
}

// Renders a record into line_text and keeps its condition, verb and operand columns in slot k,
// counted from 0, of the row buffers. Under edit_checking the item file is not emptied and
// se_gen_stmt gets 0 instead of the row number.
bool asm_stmt(se_ctx *c, u16 k, u8 *rec) {
  if (!edit_checking && !fm_del_all(c->stmt_itm)) return fail(__LINE__, "asm_stmt() - fm_del_all");
  SET_BLANK(c->cond_buf + k * 5, 5);
  SET_BLANK(c->verb_buf + k * 8, 8);
  SET_BLANK(c->oper_buf + k * 64, 64);
  se_gen_stmt(c, rec, edit_checking ? 0 : static_cast<u16>(k + 1), false);
  char *t = c->line_text;
  std::memcpy(c->cond_buf + k * 5, t, 5);
  std::memcpy(c->verb_buf + k * 8, t + 6, 8);
  if ((c->mode == kSeAuditAdd || c->mode == kSeAuditChg) && c->line_len >= 79) {
    char text[64];
    const u16 L = audit_get_str(&c->audit, rec, text, sizeof text);
    if (L >= 1 && L <= 64) {
      // The audit text ends at offset 78. With L = 10 it starts at 69, and offsets 67 and 68 are
      // blanked to set it apart. With L = 63 it starts at 16 and the blanks would reach back to
      // offset 14, so they are left out.
      const u16 at = static_cast<u16>(79 - L);
      std::memcpy(t + at, text, L);
      if (L < 63) SET_BLANK(t + at - 2, 2);
    }
  }
  std::memcpy(c->oper_buf + k * 64, t + kOperCol, 64);
  return true;
}

bool scroll(se_ctx *c) {
  const u32 key = c->show.key;
  const i32 rows = c->rows;
  switch (key) {
    case kKeyScrollFirst:
      if (c->top_line != nullptr) {
        const i32 row = static_cast<i32>(seq_of(c->top_line)) - 1 + c->cur_row;
        if (row <= rows) c->cur_row = static_cast<u16>(row);
      }
      c->top_line = c->lines.head.get();
      return asm_scr(c);
    case kKeyScrollLast: {
      if (c->line_count < c->rows) {
        const i32 row = c->top_line != nullptr ? static_cast<i32>(seq_of(c->top_line)) - 1 + c->cur_row : c->cur_row;
        c->cur_row = static_cast<u16>(row >= rows ? row : static_cast<i32>(c->line_count) + 1);
        return true;
      }
      se_line *l = c->lines.tail.get();
      // Going back rows - 2 lines from the tail leaves one image for [END]: 20 rows show 19 lines
      // and [END], and cursor row 20 is the last line.
      for (i32 i = 0; i < rows - 2 && l->prev; ++i) l = l->prev.get();
      c->top_line = l;
      c->cur_row = c->rows;
      return asm_scr(c);
    }
    case kKeyScrollPrev:
    case kKeyScrollNext: {
      bool moved = false;
      // The step is the left operand so that it runs each time; placed behind moved, it would stop
      // after the first success. Moving rows - 1 lines keeps one line of the old page in view.
      for (i32 i = 0; i < rows - 1; ++i) moved = (key == kKeyScrollPrev ? step_up(c) : step_down(c)) || moved;
      return !moved || asm_scr(c);
    }
    // The key names the way the text moves, the function the way the window moves through the
    // list, hence the crossing.
    case kKeyScrollUp:
      return scroll_down(c);
    case kKeyScrollDown:
      return scroll_up(c);
    default:
      return fail(__LINE__, "scroll() - unexpected case switch");
  }
}

bool scroll_down(se_ctx *c) {
  if (!step_down(c)) return true;
  if (!asm_scr(c)) return fail(__LINE__, "scroll() - wm_write_reg");
  return true;
}

bool scroll_up(se_ctx *c) {
  if (!step_up(c)) return true;
  if (!asm_scr(c)) return fail(__LINE__, "scroll() - wm_write_reg");
  return true;
}

bool sane_cursor(se_ctx *c) {
  show_blk &sb = c->show;
  sb.curs_mode = kSrfPhysical;
  i32 row = sb.phy_pos.row, col = sb.phy_pos.col;
  if (row == 0) row = 2;
  if (col == 0) col = 1;
  row = std::clamp(row, 1, c->rows + 1);
  col = std::clamp(col, 1, std::max(wm_cols() - 1, 1));
  c->cur_row = static_cast<u16>(row);
  c->cur_col = static_cast<u16>(col);
  sb.phy_pos = ut_point{row, col};
  return true;
}

bool option_override(se_ctx *c) {
  u32 &key = c->show.key;
  const bool scroll_key = key >= kKeyScrollFirst && key <= kKeyScrollDown;
  const i32 images = c->stmt_wnd != nullptr ? c->stmt_wnd->reg_cnt : 0;
  const bool lines = c->line_count != 0;
  // 1 and 2.
  if (key == kKeyHelpItem) key = kKeyHelpOpt;
  // Command codes are produced only further down, after the mode and cursor checks; one arriving
  // as a key is ignored.
  if (key >= kSeIgnore && key <= kSeCmdRespecify) key = kSeIgnore;
  // 3.
  if (is_range_mode(c->mode) && !scroll_key && key != 4) {
    if (key == kKeyEnter)
      key = c->mode == kSeMoveTarget   ? u32{kSePasteMove}
            : c->mode == kSeCopyTarget ? u32{kSePasteCopy}
                                       : u32{kKeyEnter};
    else if (key != kKeyHelpOpt && key != 7 && key != kKeyCancel)
      key = kSeIgnore;
  }
  // 4. An external copy's source editor only marks its range; the toolbox
  // would start an editor inside it, and its lines are not the user's to
  // clear or restore.
  if (xcopy_opt != 0 && !is_range_mode(c->mode)) {
    switch (key) {
      case 1:
      case 2:
      case 3:
      case 5:
      case 6:
      case 10:
      case 11:
      case kKeyAddMode:
      case kKeyDeleteMode:
      case kKeyChangeMode:
        key = kSeIgnore;
        break;
      case kKeyEnter:
        key = kSeCmdXcopy;
        break;
      default:
        break;
    }
  }
  // 5.
  if (key == kKeyChangeMode) {
    if (c->mode != kSeCopyTarget && c->mode != kSeMoveTarget && lines) key = kSeCmdChange;
  } else if (key == kKeyDeleteMode || key == 2 || key == 3) {
    // images counts [END] too: 3 lines and [END] give 4, so a range can start from rows 1 to 6
    // and, below, an add from rows 2 to 5. Elsewhere the key stays as pressed.
    if (lines && c->cur_row >= 1 && c->cur_row <= images + 2) {
      c->mode = key == kKeyDeleteMode ? kSeDelRange : key == 2 ? kSeMoveRange : kSeCopyRange;
      key = kSeCmdRange;
    }
  } else if (key == kKeyEnter) {
    if (c->mode == kSeDelRange || c->mode == kSeMoveRange || c->mode == kSeCopyRange) key = kSeCmdExecute;
  } else if (key == kKeyAddMode) {
    if (c->cur_row >= 2 && c->cur_row <= images + 1) key = kSeCmdAdd;
  } else if (key == 7) {
    if (c->mode == kSeMoveTarget || c->mode == kSeCopyTarget) key = kSeCmdRespecify;
  }
  return true;
}

bool sei::line_chr(se_ctx *c, u8 *rec) {
  const bool flip = free_text_verb(velt::get_u16le(rec + dstmt::kVerb));
  // Free-text verbs take the opposite upper-case setting just while the characteristics are built.
  // It is flipped back before the result is returned, so a failure does not leave it reversed.
  if (flip) c->upcase = c->upcase != 0 ? 0 : 1;
  const bool ok = asm_stmt_chr(c, rec);
  if (flip) c->upcase = c->upcase != 0 ? 0 : 1;
  return ok;
}

namespace {

// Rebuilds the characteristics of window line k's image from its record.
bool mark_line(se_ctx *c, u16 k, u8 *rec) {
  if (!sei::line_chr(c, rec)) return fail(__LINE__, "hilight_range() - asm_stmt_chr");
  arb *a = c->stmt_chr;
  alignas(8) u8 buf[sizeof(chr)];
  std::memset(buf, 0, sizeof buf);
  a->rec = buf;
  a->max_len = sizeof buf;
  a->key_num = 0;
  a->key_end = nullptr;
  a->options = 0;
  if (!fm_start(a)) return fail(__LINE__, "hilight_range() - fm_start");
  c->stmt_wnd->reg_no = static_cast<u16>(k + 1);
  for (;;) {
    a->rec = buf;
    a->max_len = sizeof buf;
    a->options = 0;
    if (!fm_rdnxt(a)) break;
    if (!wm_upd_chr(c->stmt_wnd, reinterpret_cast<chr *>(buf), 0xFFFFFFFF))
      return fail(__LINE__, "hilight_range() - wm_upd_chr");
  }
  return true;
}

}  // namespace

bool hilight_range(se_ctx *c) {
  // Old marks go first; done after the range, this rebuilding would wipe the new ones.
  if (c->clear_marks) {
    c->clear_marks = 0;
    u16 k = 0;
    for (se_line *l = c->top_line; l != nullptr && k < c->rows && k < c->line_count; l = l->next.get(), ++k)
      if (!mark_line(c, k, l->rec.get())) return false;
  }
  if (is_range_mode(c->mode) || xcopy_opt == 2 || xcopy_opt == 3) {
    const u16 mode = c->mode;
    u16 k = 0;
    for (se_line *l = c->top_line; l != nullptr && k < c->rows; l = l->next.get(), ++k) {
      const u32 seq = seq_of(l);
      if (seq < c->range_beg || seq > c->range_end) continue;
      c->mode = kSeHighlight;
      const bool ok = mark_line(c, k, l->rec.get());
      c->mode = mode;
      if (!ok) return false;
    }
  }
  return true;
}

bool cancel(se_ctx *c) {
  // Only requests the unmarking; the next hilight_range carries it out.
  c->clear_marks = 1;
  c->mode = kSeBrowse;
  opt_standard(c);
  opt_texts(c, kMenu1, kMenu2);
  if (!opt_update(c)) return fail(__LINE__, "cancel() - wm_upd_reg");
  return true;
}

// Writes the list only when it changed and the key is END; otherwise it just restores the option
// lines. False means the group was not stored; a failed screen update is logged and does not stop
// the save.
bool save(se_ctx *c, bool unchanged, PCB *pcb) {
  (void)pcb;
  if (!unchanged && c->show.key == kKeyEnd) {
    opt_inverse(c);
    opt_texts(c, kSaving1, kSaving2);
    if (!opt_update(c)) fail(__LINE__, "save() - wm_upd_reg");
    show_blk sb = c->show;
    sb.mode = kShowRedraw;
    if (!wm_show(&sb, nullptr)) fail(__LINE__, "save() - wm_show");
    std::vector<const u8 *> recs;
    // recs borrows the lines' own records, so no line may be freed before the group is written.
    for (se_line *l = c->lines.head.get(); l != nullptr; l = l->next.get()) recs.push_back(l->rec.get());
    arb *a = c->stmt_arb;
    u8 *bound = a->rec.get();
    const bool ok = se_save_group(a, c->new_stmt, recs.data(), static_cast<u32>(recs.size()));
    // Status is taken right after the write, before later calls can change it, and the arb gets
    // its own record buffer back on success and failure alike.
    const u32 status = a->status;
    a->rec = bound;
    if (!ok) {
      // The stored group is as it was; the lines stay for another END.
      opt_standard(c);
      opt_texts(c, kMenu1, kMenu2);
      opt_update(c);
      checkstat(status, "save() - fm_write", kModule, __LINE__);
      c->show.mode |= kShowBeep;
      return false;
    }
  }
  opt_standard(c);
  opt_texts(c, kMenu1, kMenu2);
  if (!opt_update(c)) fail(__LINE__, "save() - wm_upd_reg");
  return true;
}
