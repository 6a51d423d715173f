// The range commands: DELETE, MOVE and COPY of a run of lines, the paste
// buffer that carries them from the marking to the placing, the return to
// where a range began, and the line-list look-ups the browse commands share
// (the line at the cursor, a label, a loop's partner, centring on a line).
//
// Invariants:
//   1. Whatever routine here changes the list renumbers it 1..n in list
//      order before it returns, and leaves top_line on a line of the list
//      (none only for no lines).
//   2. The paste buffer is emptied when a range is executed and after every
//      placing; a CANCEL in a placing mode leaves its records alone.
//   3. range_beg..range_end is the span between the first mark and the
//      cursor, both included; it may run past the last line.
#include <cstring>

#include "compile/sc.h"
#include "core/mark.h"
#include "core/ut.h"
#include "editor/se.h"
#include "editor/se_audit.h"
#include "editor/se_int.h"
#include "fms/fm.h"
#include "wm/tm.h"
#include "wm/wm_keys.h"

se_line *respecify_line = nullptr;
u16 respecify_row = 0;
u32 respecify_sno = 0;
u8 xcopy_opt = 0;

namespace {

using namespace sei;

struct prompt_lines {
  u16 mode;
  const char *t1, *t2;
};

constexpr prompt_lines kPrompts[] = {
    {kSeDelRange, " Delete Through What?     RETURN (Current Line)               4)Search          ",
     "                          Cancel (Cancel Delete)                                "},
    {kSeMoveRange, " Move Through What?       RETURN (Current Line)               4)Search          ",
     "                          Cancel (Cancel Move)                                  "},
    {kSeMoveTarget, " Move To Where?           RETURN (Current Line)               4)Search          ",
     "                          Cancel (Cancel Move)                7)Respecify Range "},
    {kSeCopyRange, " Copy Through What?       RETURN (Current Line)               4)Search          ",
     "                          Cancel (Cancel Copy)                                  "},
    {kSeCopyTarget, " Copy To Where?           RETURN (Current Line)               4)Search          ",
     "                          Cancel (Cancel Copy)                7)Respecify Range "},
};
constexpr char kXcopyEnd[] = " End XCopy Where?         RETURN (Current Line)               4)Search          ";
constexpr char kConfirm1[] = "                          RETURN To Execute Delete                              ";
constexpr char kConfirm2[] = "                          Cancel (Cancel Delete)              7)Respecify Range ";
static_assert(sizeof kConfirm1 == 81 && sizeof kConfirm2 == 81);

bool fail(u32 line, const char *text) {
  velt::sys_err(kModule, line, "%s", text);
  return false;
}

u32 seq_of(const se_line *l) { return velt::get_u32le(l->rec.get() + dstmt::kSeq); }
u16 verb_of(const se_line *l) { return velt::get_u16le(l->rec.get() + dstmt::kVerb); }

// The mode's prompt in the option line, highlighted, and the option window
// refreshed.
bool show_prompt(se_ctx *c, const char *t1, const char *t2, const char *what) {
  opt_inverse(c);
  opt_texts(c, t1, t2);
  return opt_update(c) || fail(__LINE__, what);
}

bool mode_prompt(se_ctx *c, const char *what) {
  for (const prompt_lines &p : kPrompts)
    if (p.mode == c->mode) return show_prompt(c, p.t1, p.t2, what);
  return false;
}

// Browse again: the menu in the option line, no range.
bool browse(se_ctx *c, const char *what) {
  c->mode = kSeBrowse;
  c->range_beg = c->range_end = 0;
  opt_standard(c);
  opt_texts(c, kMenu1, kMenu2);
  return opt_update(c) || fail(__LINE__, what);
}

void renumber(se_ctx *c) {
  u32 n = 0;
  for (se_line *l = c->lines.head.get(); l != nullptr; l = l->next.get())
    velt::put_u32le(l->rec.get() + dstmt::kSeq, ++n);
}

bool in_range(const se_ctx *c, u32 seq) { return seq >= c->range_beg && seq <= c->range_end; }

// ENTER on a marked range: the range from its mark to the statement under
// the cursor (past the last line when the cursor is below it), shown.
void extend_range(se_ctx *c) {
  const u32 at = seq_of(c->top_line) + c->cur_row - 2;
  if (at < c->range_beg)
    c->range_beg = at;
  else
    c->range_end = at;
  hilight_range(c);
}

// After a change near the end of the list: top_line back until the window
// ends with the last line and the end marker, or shows from the head.
void refill(se_ctx *c) {
  se_line *t = c->top_line;
  if (t == nullptr || !t->prev) return;
  u32 n = 0;
  for (const se_line *l = t; l != nullptr; l = l->next.get()) ++n;
  const u32 want = c->rows > 1 ? c->rows - 1u : 1u;
  while (n < want && t->prev) {
    t = t->prev.get();
    ++n;
  }
  c->top_line = t;
}

// Back to the moment the range began, in the marking mode given.
bool back_to_start(se_ctx *c, u16 marking) {
  c->top_line = respecify_line;
  c->cur_row = respecify_row;
  c->range_beg = c->range_end = respecify_sno;
  asm_scr(c);
  c->mode = marking;
  const bool ok = mode_prompt(c, "se_edit() - wm_write_reg");
  c->clear_marks = 1;
  return ok;
}

// The lines of the range held by the list (the range may run past its end).
u32 lines_in_range(const se_ctx *c) {
  u32 n = 0;
  for (const se_line *l = c->lines.head.get(); l != nullptr; l = l->next.get())
    if (in_range(c, seq_of(l))) ++n;
  return n;
}

enum class answer { execute, abandoned, respecified };

// The confirmation of a delete of more than one line, with its own show.
answer confirm_delete(se_ctx *c) {
  show_prompt(c, kConfirm1, kConfirm2, "exec() - wm_upd_reg");
  show_blk &sb = c->show;
  for (;;) {
    sb.phy_pos = ut_point{c->cur_row, c->cur_col};
    if (!wm_show(&sb, nullptr)) {
      fail(__LINE__, "exec() - wm_show");
      return answer::abandoned;
    }
    sb.mode = static_cast<u8>(sb.mode & ~kShowBeep);
    if (!(sb.result & kResKey)) continue;
    switch (sb.key) {
      case kKeyHelpOpt:
      case kKeyHelpItem:
        help(c, the_pcb);
        break;
      case 7:
        back_to_start(c, kSeDelRange);
        return answer::respecified;
      case kKeyCancel:
        c->top_line = respecify_line;
        c->cur_row = respecify_row;
        browse(c, "exec() - wm_upd_reg");
        c->clear_marks = 1;
        asm_scr(c);
        return answer::abandoned;
      case kKeyEnter:
        return answer::execute;
      default:
        sb.mode |= kShowBeep;
        break;
    }
  }
}

// A DELETE takes the line out of the list, top_line kept on a line shown.
void delete_line(se_ctx *c, se_line *l) {
  se_line *&t = c->top_line;
  if (seq_of(l) <= seq_of(t) && t->next) t = t->next.get();
  if (c->end_shown && t->prev) t = t->prev.get();
  if (t == l) t = l->next.get();
  OLD_LINE(l, &c->lines);
  --c->line_count;
  // The window stood on the end of the range and nothing follows it: the
  // last line left stands in, and the refill takes the window back.
  if (t == nullptr) t = c->lines.tail.get();
}

// A new line holding rec, linked before the target (appended without one).
se_line *place(se_ctx *c, const u8 *rec, se_line *target) {
  se_line *l = nullptr;
  NEW_LINE(&l, rec, &c->lines);
  if (target == nullptr) return l;
  // From the tail to before the target.
  c->lines.tail = l->prev;
  c->lines.tail->next = nullptr;
  l->next = target;
  l->prev = target->prev;
  if (target->prev)
    target->prev->next = l;
  else
    c->lines.head = l;
  target->prev = l;
  return l;
}

bool empty_buffer(se_ctx *c, const char *what) {
  c->buf_count = 0;
  return fm_del_all(c->buf_arb) != 0 || fail(__LINE__, what);
}

}  // namespace

se_line *se_get_cur_line(se_ctx *c) {
  se_line *l = c->top_line;
  for (i32 k = 2; l != nullptr && k < c->cur_row; ++k) l = l->next.get();
  return l;
}

se_line *se_get_cur_line_or_last(se_ctx *c) {
  se_line *l = c->top_line;
  for (i32 k = 2; l != nullptr && l->next && k < c->cur_row; ++k) l = l->next.get();
  return l;
}

bool del_move_copy(se_ctx *c) {
  mode_prompt(c, "se_edit() - wm_write_reg");
  const se_line *l = se_get_cur_line_or_last(c);
  const u32 seq = l != nullptr ? seq_of(l) : 0;
  c->range_beg = c->range_end = seq;
  respecify_line = c->top_line;
  respecify_row = c->cur_row;
  respecify_sno = seq;
  return true;
}

bool exec(se_ctx *c) {
  if (c->top_line == nullptr) return true;
  const u16 mode = c->mode;
  extend_range(c);
  if (mode == kSeDelRange && lines_in_range(c) > 1 && confirm_delete(c) != answer::execute) return true;

  se_line *l = c->lines.head.get();
  while (l != nullptr && seq_of(l) < c->range_beg) l = l->next.get();
  empty_buffer(c, "exec() - fm_del_all");
  arb *b = c->buf_arb;
  u8 *bound = b->rec.get();
  while (l != nullptr && seq_of(l) <= c->range_end) {
    se_line *next = l->next.get();
    if (!put_rec(b, l->rec.get(), dstmt::kLen)) fail(__LINE__, "exec() - fm_write");
    ++c->buf_count;
    if (mode == kSeDelRange) delete_line(c, l);
    l = next;
  }
  b->rec = bound;
  renumber(c);
  refill(c);
  if (mode == kSeDelRange) {
    browse(c, "exec() - wm_upd_reg");
  } else {
    c->mode = mode == kSeMoveRange ? kSeMoveTarget : kSeCopyTarget;
    mode_prompt(c, "exec() - wm_upd_reg");
  }
  asm_scr(c);
  return true;
}

bool use_buf(se_ctx *c) {
  const bool move = c->mode == kSeMoveTarget;
  se_line *target = move ? se_get_cur_line_or_last(c) : se_get_cur_line(c);
  if (move) {
    if (target != nullptr && in_range(c, seq_of(target))) {
      c->show.mode |= kShowBeep;
      return true;
    }
    for (se_line *l = c->lines.head.get(); l != nullptr;) {
      se_line *next = l->next.get();
      if (in_range(c, seq_of(l))) {
        // The target lies outside the range: a line is left to stand in.
        if (l == c->top_line) c->top_line = next != nullptr ? next : l->prev.get();
        OLD_LINE(l, &c->lines);
        --c->line_count;
      }
      l = next;
    }
    renumber(c);
  }

  velt::se_paste(c, c->buf_arb, c->buf_count, target, nullptr, "use_buf() - fm_start");
  refill(c);
  empty_buffer(c, "use_buf() - fm_del_all");
  browse(c, "use_buf() - wm_upd_reg");
  asm_scr(c);
  return true;
}

void velt::se_paste(se_ctx *c, arb *b, u32 count, se_line *target, const u8 *key, const char *what) {
  u8 *bound = b->rec.get();
  const u16 bound_len = b->max_len;
  alignas(8) u8 rec[dstmt::kLen];
  std::memset(rec, 0, sizeof rec);
  b->rec = rec;
  b->max_len = dstmt::kLen;
  b->key_num = 0;
  b->key_end = nullptr;
  b->options = 0;
  if (!fm_start(b)) fail(__LINE__, what);
  u32 seq = target != nullptr ? seq_of(target) : 0;
  for (;;) {
    b->rec = rec;
    b->max_len = dstmt::kLen;
    b->options = 0;
    if (!fm_rdnxt(b)) break;
    if (key != nullptr) std::memcpy(rec, key, dstmt::kKeyLen);
    velt::put_u32le(rec + dstmt::kSeq, target != nullptr ? seq++ : c->line_count + 1);
    const bool first = target != nullptr && !target->prev;
    se_line *l = place(c, rec, target);
    if (first) c->top_line = l;
    audit_update_add(&c->audit, l->rec.get());
    ++c->line_count;
  }
  b->rec = bound;
  b->max_len = bound_len;
  for (se_line *l = target; l != nullptr; l = l->next.get())
    velt::put_u32le(l->rec.get() + dstmt::kSeq, seq_of(l) + count);
  if (c->top_line == nullptr) c->top_line = c->lines.head.get();
}

bool xcopy(se_ctx *c) {
  se_line *l = se_get_cur_line_or_last(c);
  // A source group without lines has nothing to mark.
  if (l == nullptr) {
    c->show.mode |= kShowBeep;
    return true;
  }
  if (xcopy_opt == 1) {
    c->range_beg = c->range_end = seq_of(l);
    show_prompt(c, kXcopyEnd, kXcopyCancel, "xcopy() - wm_upd_reg");
    xcopy_opt = 2;
    return true;
  }
  if (xcopy_opt != 2) return true;
  extend_range(c);
  show_blk sb = c->show;
  sb.mode = kShowRedraw;
  sb.phy_pos = ut_point{c->cur_row, c->cur_col};
  if (!wm_show(&sb, nullptr)) fail(__LINE__, "tmp_scr() - wm_show() failed");
  empty_buffer(c, "xcopy() - fm_del_all");
  arb *b = c->buf_arb;
  u8 *bound = b->rec.get();
  for (se_line *s = c->lines.head.get(); s != nullptr; s = s->next.get()) {
    if (!in_range(c, seq_of(s))) continue;
    if (!put_rec(b, s->rec.get(), dstmt::kLen)) fail(__LINE__, "xcopy() - fm_write");
    ++c->buf_count;
  }
  b->rec = bound;
  xcopy_opt = 3;
  return true;
}

bool respecify(se_ctx *c) { return back_to_start(c, c->mode == kSeMoveTarget ? kSeMoveRange : kSeCopyRange); }

se_line *se_find_label(se_ctx *c, const char *name, u32 *pos) {
  u32 p = 1;
  for (se_line *l = c->top_line; l != nullptr; l = l->next.get(), ++p)
    if (verb_of(l) == kVerbLabel && std::memcmp(l->rec.get() + dstmt::kOps, name, 30) == 0) {
      if (pos != nullptr) *pos = p;
      return l;
    }
  return nullptr;
}

se_line *se_find_loop(se_ctx *c, u16 verb, const u8 *key, se_line *from, u8 forward) {
  (void)c;
  const u32 len = verb == kVerbBegLoop || verb == kVerbEndLoop   ? 4
                  : verb == kVerbBegRead || verb == kVerbEndRead ? 8
                                                                 : 0;
  for (se_line *l = from; l != nullptr; l = forward ? l->next.get() : l->prev.get())
    if (verb_of(l) == verb && (len == 0 || std::memcmp(l->rec.get() + dstmt::kOps, key, len) == 0)) return l;
  return nullptr;
}

void se_center_around_line(se_ctx *c, i32 unused, se_line *line) {
  (void)unused;
  if (line == nullptr) return;
  const u32 H = c->rows;
  se_line *top = line;
  u32 n = 1;
  while (n < H && top->prev) {
    top = top->prev.get();
    ++n;
  }
  se_line *probe = line;
  while (probe->next && n > H / 2) {
    top = top->next.get();
    probe = probe->next.get();
    --n;
  }
  if (!probe->next && n > 1) {
    top = top->next.get();
    --n;
  }
  c->top_line = top;
  c->cur_row = static_cast<u16>(n + 1);
  if (!asm_scr(c)) fail(__LINE__, "se_center_around_line() - asm_scr");
}
