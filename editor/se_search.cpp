// Search and replace: the search text's pattern, the finding of it in the
// rendered lines from the cursor on, the dialogs on the message row, and
// the replacement inside one operand element, judged by the parser again.
#include "editor/se_search.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "compile/sc.h"
#include "core/com.h"
#include "core/mark.h"
#include "core/ut.h"
#include "editor/se_audit.h"
#include "editor/se_int.h"
#include "fms/fm.h"
#include "fms/la.h"
#include "wm/tm.h"
#include "wm/wm_keys.h"

namespace {

using namespace sei;

// The option lines and the dialog texts, 80 characters each.
constexpr char kSearch1[] = " RETURN To Begin / Continue Search      Cancel (Cancel Search)    6)Upper/Lower ";
constexpr char kSearch2[] = " To Indicate Trailing Spaces, Place a Single Underline After the Last Space     ";
constexpr char kSearchLast2[] = " RETURN To Begin New Search            Cancel (Cancel Search)                   ";
constexpr char kReplace1[] = " RETURN To Begin / Continue Replace     Cancel (Cancel Search)    6)Upper/Lower ";
constexpr char kVerify1[] = " RETURN To Perform Replacement               8)Skip Replacement                 ";
constexpr char kVerify2[] = " CANCEL (Cancel Replace)                     9)Replace All Without Verification ";
constexpr char kRefused1[] = " Make Changes to Statement Then Press RETURN                 6)Upper/Lower      ";
constexpr char kRefused2[] = " Cancel (Cancel Replace)                                     8)Skip Replacement ";
constexpr char kReplaceLast2[] = "                             Cancel To End Replace                              ";
constexpr char kNotFound[] = "                  Search String Not Found - Cancel to Continue                  ";
constexpr char kLastOne[] = "                   Last Occurrence of String Already on Screen                  ";
static_assert(sizeof kSearch1 == 81 && sizeof kSearch2 == 81 && sizeof kSearchLast2 == 81 && sizeof kReplace1 == 81 &&
              sizeof kVerify1 == 81 && sizeof kVerify2 == 81 && sizeof kRefused1 == 81 && sizeof kRefused2 == 81 &&
              sizeof kReplaceLast2 == 81 && sizeof kNotFound == 81 && sizeof kLastOne == 81 &&
              sizeof kSeSearchFor == 81 && sizeof kSeOldNew == 81);
constexpr char kBlankLine[] = "";

constexpr u32 kAttrMatch = 0x40;  // the line of the current match
constexpr u32 kAttrUpper = 0x400;
constexpr u32 kAllBits = 0xFFFFFFFF;
constexpr u16 kTextLen = 30;  // srch_text and repl_text

bool fail(u32 line, const char *text) {
  velt::sys_err(kModule, line, "%s", text);
  return false;
}

bool is_help(u32 key) { return key == kKeyHelpItem || key == kKeyHelpOpt; }
bool is_leave(u32 key) { return key == kKeyCancel || key == kKeyEnd; }

// The line shown as image k (1-based) of the statement window, or as the
// image it would be below the window; null past the list.
se_line *line_at(se_ctx *c, u32 k) {
  se_line *l = c->top_line;
  for (u32 i = 1; l != nullptr && i < k; ++i) l = l->next.get();
  return l;
}

// The number of line images the statement window shows.
u16 line_images(se_ctx *c) {
  u16 n = 0;
  for (se_line *l = c->top_line; l != nullptr && n < c->rows; l = l->next.get()) ++n;
  return n;
}

void option_line(se_ctx *c, const char *t1, const char *t2) {
  opt_inverse(c);
  opt_texts(c, t1, t2);
  if (!opt_update(c)) fail(__LINE__, "search() - wm_upd_reg");
}

// A text of the window's width, the given one at its start.
std::string wide(const char *text) {
  std::string t(static_cast<size_t>(std::max(velt::wm_cols(), 1)), ' ');
  std::memcpy(t.data(), text, std::min(t.size(), std::strlen(text)));
  return t;
}

}  // namespace

u16 is_sub_str(const char *text, u16 text_len, const char *pattern, u16 pattern_len) {
  if (pattern_len == 0 || pattern_len > text_len) return kNotSubStr;
  for (u16 i = 0; i + pattern_len <= text_len; ++i)
    if (std::memcmp(text + i, pattern, pattern_len) == 0) return static_cast<u16>(i + 1);
  return kNotSubStr;
}

u16 velt::se_pattern_len(const char *text, u16 size) {
  u16 n = size;
  while (n > 0 && text[n - 1] == ' ') --n;
  if (n == 0) return 1;
  if (n > 1 && text[n - 1] == '_') --n;
  return n;
}

bool velt::se_replace_in(const xme_row *rows, char *out, const char *in, u16 len, u16 match, u16 old_len,
                         const char *new_text, u16 new_len) {
  // The match's offset in the operand area; the condition columns and the
  // verb lie before it.
  const i32 p = static_cast<i32>(match) - (kOperCol + 1);
  if (p < 0) return false;
  for (const xme_row *e = rows; e->type != 0; ++e) {
    if (e->type == kEtHidden) continue;
    const i32 c = e->column, w = e->width;
    if (c > p || p + old_len > c + w) continue;
    // From the match to the element's end, within the line.
    const i32 at = kOperCol + p;
    const i32 k = std::min<i32>(kOperCol + c + w, len) - at;
    if (k <= 0) return false;
    SET_BLANK(out + at, static_cast<u32>(k));
    std::memcpy(out + at, new_text, static_cast<size_t>(std::min<i32>(new_len, k)));
    const i32 rest = k - std::max<i32>(old_len, new_len);
    if (rest > 0) std::memcpy(out + at + new_len, in + at + old_len, static_cast<size_t>(rest));
    return true;
  }
  return false;
}

u16 chk_replace(se_ctx *ctx, char *out, const char *in, u16 len, se_line *line, u16 match, u16 old_len, u16 new_len) {
  std::memcpy(out, in, len);
  const u8 *rec = line->rec.get();
  u16 verb = velt::get_u16le(rec + dstmt::kVerb);
  if (verb >= kNoVerb) verb = kVerbLabel;
  if (len >= kOperCol) {
    std::memcpy(out, rec + dstmt::kTf, 5);
    std::memcpy(out + 6, opcode_tbl[verb], 8);
  }
  return velt::se_replace_in(xme_stmt_desc[verb], out, in, len, match, old_len, ctx->repl_text, new_len) ? 1 : 0;
}

u16 upd_chr(se_ctx *ctx, reg *window, arb *chrs, u32 bits, bool on) {
  std::vector<chr> all;
  if (!sei::read_chrs(chrs, &all)) fail(__LINE__, "upd_chr() - chr start");
  for (size_t i = window == ctx->ctx_wnd ? 1 : 0; i < all.size(); ++i) {
    chr c = all[i];
    c.attr = on ? c.attr | bits : c.attr & ~bits;
    if (!wm_upd_chr(window, &c, bits)) fail(__LINE__, "upd_chr() - wm_upd_chr");
  }
  return 1;
}

velt::se_prompt velt::se_prompt_keep(se_ctx *ctx) {
  se_prompt p;
  const size_t W = static_cast<size_t>(std::max(velt::wm_cols(), 1));
  p.text1.assign(ctx->opt_text1, W);
  p.text2.assign(ctx->opt_text2, W);
  std::vector<chr> all;
  p.inverse = sei::read_chrs(ctx->opt_chr, &all) && !all.empty() && all[0].attr == kAttrOptInverse;
  return p;
}

void velt::se_prompt_restore(se_ctx *ctx, const se_prompt &p) {
  if (p.inverse)
    opt_inverse(ctx);
  else
    opt_standard(ctx);
  opt_texts(ctx, p.text1.c_str(), p.text2.c_str());
  if (!opt_update(ctx)) fail(__LINE__, "search() - wm_upd_reg");
}

namespace {

// One search call.
class searcher {
 public:
  searcher(se_ctx *c, bool replace)
      : c_(c),
        sb_(c->show),
        replace_(replace),
        dlg_(replace ? c->repl_wnd : c->srch_wnd),
        itm_(replace ? c->repl_itm : c->srch_itm),
        chr_(replace ? c->repl_chr : c->srch_chr),
        prompt_(velt::se_prompt_keep(c)) {}

  u16 run() {
    start();
    while (!done_) {
      if (all_) {
        key_ = kKeyEnter;
      } else if (rewrite_) {
        rewrite_ = false;
        write_dialog();
      } else {
        key_ = show(!input_off_);
        input_off_ = false;
        if (is_help(key_)) {
          help(c_, the_pcb);
          continue;
        }
        write_dialog();
      }
      step();
    }
    finish();
    return is_leave(key_) ? 0 : 1;
  }

 private:
  se_ctx *const c_;
  show_blk &sb_;
  const bool replace_;
  reg *const dlg_;
  arb *const itm_, *const chr_;
  const velt::se_prompt prompt_;
  u32 key_ = 0;
  u16 skip_ = 0;        // 1: the next look on this row starts after the match
  u16 lit_ = 0;         // the image highlighted as the match; 0 none
  bool found_ = false;  // an occurrence was highlighted in this call
  ut_point rem_{};      // where CANCEL and the last occurrence put the cursor
  bool all_ = false, rewrite_ = false, done_ = false, input_off_ = false;
  // The current match.
  u16 image_ = 0;
  se_line *line_ = nullptr;
  u16 match_ = 0, old_len_ = 0, new_len_ = 0;
  std::string replaced_;

  void beep() { sb_.mode |= kShowBeep; }

  // One show: its key, kTmNoKey when none came.
  u32 show(bool input) {
    const u8 keep = sb_.mode & kShowInput;
    if (!input) sb_.mode = static_cast<u8>(sb_.mode & ~kShowInput);
    if (!wm_show(&sb_, nullptr)) fail(__LINE__, "search() - wm_show");
    sb_.mode = static_cast<u8>((sb_.mode | keep) & ~kShowBeep);
    return (sb_.result & kResKey) != 0 ? sb_.key : u32{kTmNoKey};
  }

  void cursor_on_dialog(i32 col) {
    sb_.curs_mode = kSrfBase;
    sb_.base_pos = ut_point{2, col};
  }
  void cursor_on_lines() {
    sb_.curs_mode = kSrfPhysical;
    sb_.phy_pos = ut_point{c_->cur_row, c_->cur_col};
  }
  // The cursor at the remembered position, made sane.
  void cursor_back() {
    sb_.phy_pos = rem_;
    sane_cursor(c_);
  }

  void write_text(const char *text, arb *items, arb *chrs) {
    dlg_->reg_no = 1;
    if (!wm_write_reg(dlg_, wide(text).c_str(), items, chrs)) fail(__LINE__, "search() - wm_write_reg");
  }
  // The dialog with its input fields; the cells between them get plain
  // characteristics of their own, so that nothing of what the row showed
  // before (the message line's) stays on them.
  void write_dialog() {
    write_text(replace_ ? kSeOldNew : kSeSearchFor, itm_, chr_);
    std::vector<chr> fields;
    if (!sei::read_chrs(chr_, &fields)) fail(__LINE__, "search() - fm_read");
    std::vector<bool> taken(static_cast<size_t>(dlg_->d.reg_cols) + 1, false);
    for (const chr &f : fields)
      for (i32 k = std::max(f.col, 1); k < f.col + f.cols && k < static_cast<i32>(taken.size()); ++k)
        taken[static_cast<size_t>(k)] = true;
    for (i32 k = 1; k < static_cast<i32>(taken.size());) {
      if (taken[static_cast<size_t>(k)]) {
        ++k;
        continue;
      }
      i32 end = k;
      while (end < static_cast<i32>(taken.size()) && !taken[static_cast<size_t>(end)]) ++end;
      chr gap;
      CHR_PREP(&gap);
      gap.row = 1;
      SET_CHR(&gap, k, end - k);
      gap.item_col = 0;
      dlg_->reg_no = 1;
      if (!wm_upd_chr(dlg_, &gap, kAllBits)) fail(__LINE__, "search() - wm_upd_chr");
      k = end;
    }
  }

  void start() {
    se_warn_begin();
    if (c_->cur_row < 2) c_->cur_row = 2;
    rem_ = ut_point{c_->cur_row, c_->cur_col};
    option_line(c_, replace_ ? kReplace1 : kSearch1, kSearch2);
    if (!wm_reattach(dlg_, static_cast<srf *>(com->base_srf.get()), ut_point{2, 1}))
      fail(__LINE__, "search() - wm_reattach");
    write_dialog();
    cursor_on_dialog(replace_ ? 8 : 31);
    for (u16 k = 1, n = line_images(c_); k <= n; ++k) quiet(k);
  }

  // The condition columns of image k take no input while the dialog does.
  void quiet(u16 k) {
    chr cond;
    CHR_PREP(&cond);
    cond.row = 1;
    SET_CHR(&cond, 1, 5);
    cond.item_row = 1;
    c_->stmt_wnd->reg_no = k;
    if (!wm_upd_chr(c_->stmt_wnd, &cond, kAllBits)) fail(__LINE__, "search() - upd_chr");
  }

  void finish() {
    se_warn_end();
    light(lit_, false);
    lit_ = 0;
    cursor_on_lines();
    // The lines' own characteristics, the condition columns' among them,
    // come back with the next show.
    c_->clear_marks = 1;
    if (!wm_detach(dlg_, 0)) fail(__LINE__, "se_edit() - wm_detach");
    velt::se_prompt_restore(c_, prompt_);
  }

  // Highlights image k's line (or clears it) over its own characteristics.
  void light(u16 k, bool on) {
    se_line *l = k != 0 && k <= line_images(c_) ? line_at(c_, k) : nullptr;
    if (l == nullptr) return;
    if (!asm_stmt_chr(c_, l->rec.get())) fail(__LINE__, "search() - upd_chr");
    c_->stmt_wnd->reg_no = k;
    upd_chr(c_, c_->stmt_wnd, c_->stmt_chr, kAttrMatch, on);
  }

  // The upper-case entry of the dialog's input fields switched.
  void flip_upper() {
    std::vector<chr> all;
    if (!sei::read_chrs(chr_, &all)) fail(__LINE__, "search() - fm_read");
    const size_t n = replace_ ? 2 : 1;
    for (size_t i = 0; i < n && i < all.size(); ++i) all[i].attr ^= kAttrUpper;
    bool ok = fm_del_all(chr_) != 0;
    for (const chr &x : all) {
      chr rec = x;  // records go to the file from the engine's own memory
      ok = ok && put_rec(chr_, &rec, sizeof rec);
    }
    if (!ok) fail(__LINE__, "search() - wm_upd_chr");
    write_dialog();
  }

  void step() {
    if (key_ != kKeyEnter) {
      if (is_leave(key_)) {
        cursor_back();
        done_ = true;
      } else if (key_ == 6) {
        flip_upper();
      } else {
        beep();
      }
      return;
    }
    old_len_ = velt::se_pattern_len(c_->srch_text, kTextLen);
    new_len_ = replace_ ? velt::se_pattern_len(c_->repl_text, kTextLen) : 0;
    image_ = static_cast<u16>(c_->cur_row - 1);
    for (line_ = line_at(c_, image_); line_ != nullptr; line_ = line_->next.get()) {
      if (find_in_line()) break;
      ++c_->cur_row;
      c_->cur_col = 1;
      skip_ = 0;
      ++image_;
    }
    if (line_ == nullptr) return not_found();
    rem_ = ut_point{c_->cur_row, c_->cur_col};
    c_->cur_col = match_;
    skip_ = 1;
    if (lit_ != 0 && lit_ != image_) {
      light(lit_, false);
      lit_ = 0;
    }
    if (image_ > line_images(c_)) bring_into_view();
    light(image_, true);
    lit_ = image_;
    found_ = true;
    cursor_on_lines();
    if (replace_) replace_step();
  }

  // The next occurrence in line_ from the search position: the match's
  // column in match_. A replace renders the line without its verb and its
  // template words, and passes over an occurrence no operand element holds
  // as over a skipped one, so that it is never found again.
  bool find_in_line() {
    se_gen_stmt(c_, line_->rec.get(), 0, replace_);
    const char *t = c_->line_text;
    const u16 len = c_->line_len;
    for (u32 from = c_->cur_col + skip_; from <= len;) {
      const u16 at = is_sub_str(t + from - 1, static_cast<u16>(len - from + 1), c_->srch_text, old_len_);
      if (at == kNotSubStr) return false;
      match_ = static_cast<u16>(from - 1 + at);
      if (!replace_) return true;
      replaced_.assign(len, ' ');
      if (chk_replace(c_, replaced_.data(), t, len, line_, match_, old_len_, new_len_)) return true;
      c_->cur_col = match_;
      skip_ = 1;
      from = match_ + 1u;
    }
    return false;
  }

  // A match below the window: the window moved so that its line sits in
  // the middle, or as low as the list's end allows with "[END]" shown.
  void bring_into_view() {
    se_center_around_line(c_, 0, line_);
    image_ = static_cast<u16>(c_->cur_row - 1);
    rem_ = ut_point{c_->cur_row, c_->cur_col};
    for (u16 i = 1, m = line_images(c_); i <= m; ++i) quiet(i);
  }

  void not_found() {
    beep();
    if (!found_) {
      cursor_on_dialog(19);
      write_text(kNotFound, nullptr, nullptr);
      all_ = rewrite_ = false;
      return;
    }
    light(lit_, false);
    lit_ = 0;
    cursor_back();
    option_line(c_, kBlankLine, replace_ ? kReplaceLast2 : kSearchLast2);
    write_text(kLastOne, nullptr, nullptr);
    for (;;) {
      key_ = show(true);
      if (key_ == kKeyEnter || is_leave(key_)) break;
      if (is_help(key_))
        help(c_, the_pcb);
      else
        beep();
    }
    if (is_leave(key_)) {
      done_ = true;
      return;
    }
    input_off_ = true;
    if (!replace_) option_line(c_, kSearch1, kSearch2);
    all_ = rewrite_ = false;
  }

  void replace_step() {
    if (!all_) {
      option_line(c_, kVerify1, kVerify2);
      for (;;) {
        key_ = show(true);
        if (key_ == kKeyEnter || is_leave(key_) || key_ == 8 || key_ == 9) break;
        if (is_help(key_))
          help(c_, the_pcb);
        else
          beep();
        cursor_on_lines();
      }
      if (key_ == 9) {
        all_ = true;
        key_ = kKeyEnter;
      }
    }
    // A key that gave up a refused line is the next step's (or was taken
    // under replace-all); one of the verification is taken here.
    const bool gave_up = key_ == kKeyEnter && store();
    if (!gave_up && key_ == 8) {
      key_ = kKeyEnter;
    } else if (!gave_up && is_leave(key_)) {
      sane_cursor(c_);
      done_ = true;
    }
    option_line(c_, kReplace1, kSearch2);
    rewrite_ = true;
  }

  // Replaces the line's image by the rendering of its statement.
  void put_image(u8 *rec) {
    const u16 slot = static_cast<u16>(image_ - 1);
    reg *w = c_->stmt_wnd;
    if (!asm_stmt(c_, slot, rec)) fail(__LINE__, "replace() - asm_stmt");
    w->reg_no = image_;
    if (!wm_del_reg(w, image_)) fail(__LINE__, "replace() - wm_del_reg");
    w->reg_no = slot;
    if (!wm_write_reg(w, c_->line_text, c_->stmt_itm, c_->stmt_chr)) fail(__LINE__, "replace()- wm_write_reg");
  }

  // The line's characteristics rebuilt in the editor's mode.
  void line_chrs(u8 *rec) {
    if (!line_chr(c_, rec)) fail(__LINE__, "asm_stmt_chr()");
    c_->stmt_wnd->reg_no = image_;
    if (!wm_upd_reg(c_->stmt_wnd, nullptr, c_->stmt_chr)) fail(__LINE__, "wm_upd_reg() fail");
  }

  // The replaced line judged and stored, or corrected by the user while
  // the parser refuses it, or given up: then the statement keeps what it
  // was. True when the user's key of the correction (CANCEL, END, OPTION
  // 8) is left to the loop.
  bool store() {
    u8 *rec = line_->rec.get();
    u8 kept[dstmt::kLen];
    std::memcpy(kept, rec, sizeof kept);
    std::memcpy(c_->line_text, replaced_.data(), c_->line_len);
    u16 col = 0;
    bool ok = judge(rec, &col);
    bool gave_up = false;
    while (!ok) {
      put_image(rec);
      const u16 mode = c_->mode;
      c_->mode = kSeChange;
      line_chrs(rec);
      se_mark_error(c_, c_->cur_row, rec, col);
      option_line(c_, kRefused1, kRefused2);
      u32 k;
      for (;;) {
        cursor_on_lines();
        k = show(true);
        se_clear_error(c_);
        if (k == kKeyEnter || is_leave(k) || k == 8) break;
        if (is_help(k)) {
          help(c_, the_pcb);
        } else if (k == 6) {
          c_->upcase = c_->upcase != 0 ? 0 : 1;
          if (sb_.curs_mode == kSrfPhysical && sb_.phy_pos.col > 0) c_->cur_col = static_cast<u16>(sb_.phy_pos.col);
          line_chrs(rec);
        } else {
          beep();
        }
      }
      c_->mode = mode;
      line_chrs(rec);
      option_line(c_, kVerify1, kVerify2);
      if (k != kKeyEnter) {
        std::memcpy(rec, kept, sizeof kept);
        gave_up = true;
        key_ = k;
        break;
      }
      compose_row(c_, static_cast<u16>(image_ - 1));
      ok = judge(rec, &col);
    }
    if (!gave_up) audit_update_chg(&c_->audit, rec);
    put_image(rec);
    quiet(image_);
    if (!gave_up) return false;
    if (all_) {
      if (key_ == 8) {
        // Replacing all goes on from the second column after the match.
        ++c_->cur_col;
        key_ = kKeyEnter;
      } else {
        sane_cursor(c_);
        done_ = true;
      }
    }
    return true;
  }

  // The parser's verdict on the line, with the warning for an unknown
  // application or file: true when it is taken.
  bool judge(u8 *rec, u16 *col) {
    u16 begin = 0;
    const bool ok = se_degen_stmt(c_, rec, col, &begin);
    return se_warn_unknown(c_, rec, ok, c_->cur_row, *col);
  }
};

}  // namespace

u16 search(se_ctx *ctx, bool replace) { return searcher(ctx, replace).run(); }
