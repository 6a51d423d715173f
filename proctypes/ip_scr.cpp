// The scrolling window of an input process: the tags of the records it
// shows, its filling and the six scroll keys.
#include <cstring>

#include "core/com.h"
#include "core/mark.h"
#include "core/mm.h"
#include "dict/pdf.h"
#include "fms/fms.h"
#include "interp/ii_trace.h"
#include "proctypes/fp.h"
#include "proctypes/fp_int.h"
#include "proctypes/im.h"
#include "proctypes/ip.h"
#include "runtime/pi_pcf.h"
#include "wm/wm_keys.h"

using namespace velt;

namespace {

constexpr char kModule[] = "ip_scr";
constexpr u8 kPhaseInquire = 3, kPhaseScroll = 5;
constexpr u16 kReadById = kAoById;
constexpr u16 kReadNextAny = kAoSkipHeld;

using tag = iscroll_tag;

tag *cur(iscroll *sc) { return static_cast<tag *>(sc->tag.get()); }
void set_cur(iscroll *sc, tag *t) { sc->tag = t; }

// The references a routine keeps to a tag while it re-reads others: a tag
// freed meanwhile is dropped from them.
constexpr int kHeldRefs = 4;
tag **g_held[kHeldRefs] = {};
struct held_ref {
  int at = -1;
  explicit held_ref(tag **slot) {
    for (int i = 0; i < kHeldRefs; ++i)
      if (g_held[i] == nullptr) {
        g_held[i] = slot;
        at = i;
        return;
      }
  }
  ~held_ref() {
    if (at >= 0) g_held[at] = nullptr;
  }
  held_ref(const held_ref &) = delete;
  held_ref &operator=(const held_ref &) = delete;
};

// Takes the tag out of the list and frees it; the routines' references to
// it go with it.
void drop(iscroll *sc, tag *t) {
  tag *p = t->prev.get(), *n = t->next.get();
  if (p != nullptr)
    p->next = n;
  else
    sc->first = n;
  if (n != nullptr)
    n->prev = p;
  else
    sc->last = p;
  if (cur(sc) == t) set_cur(sc, nullptr);
  for (tag **h : g_held)
    if (h != nullptr && *h == t) *h = nullptr;
  mm_free(t);
}

// The scrolling window, or null.
reg *window(iscroll *sc) {
  frm_ent *e = sc->frame.get();
  auto *h = static_cast<ip_wcb *>(e != nullptr ? e->holder.get() : nullptr);
  return h != nullptr ? h->wnd.get() : nullptr;
}

u8 phase(PCB *pcb) { return fp::phase(pcb); }
void set_phase(PCB *pcb, u8 p) { fp::set_byte(pcb, pdf::PDF6, pdf::kPdfInteractivePhase, p); }

// Points the access block at the tag's record id: the PCB's copy of the
// current record id holds it, as the driver may point the block elsewhere
// after the read.
void aim(PCB *pcb, arb *a, tag *t) {
  a->rec_id.len = t->len;
  if (pcb->rid.get() != nullptr && pcb->rid_cap >= t->len) {
    std::memcpy(pcb->rid.get(), tag_rid(t), t->len);
    a->rec_id.str = reinterpret_cast<char *>(pcb->rid.get());
  } else {
    a->rec_id.str = reinterpret_cast<char *>(tag_rid(t));
  }
}

// Re-reads the tag's record by its id: 1 read, 2 held by another user, 0
// gone.
int read_tag(PCB *pcb, tag *t) {
  arb *a = pcb->pcf_arb.get();
  if (a == nullptr) return 0;
  aim(pcb, a, t);
  if (pi_read(pcb, kReadById) == 0) return a->status == kFsHeldHere || a->status == kFsHeldElsewhere ? 2 : 0;
  return a->status == kFsHeldHere || a->status == kFsHeldElsewhere ? 2 : 1;
}

// Deletes every image of the window.
void clear_window(reg *w, const char *fail) {
  if (w == nullptr || w->reg_cnt == 0) return;
  w->reg_no = 1;
  if (!ip_del_reg_fn(w, w->reg_cnt)) sys_err(kModule, __LINE__, "%s", fail);
}

// Deletes the window's image at the row (0: the current region). When
// that fails the images no longer match the tags: the window is emptied
// (which does not walk its images) and filled again from the tags, so no
// image of a record that went stays on view.
void del_image(reg *w, u16 row, const char *fail) {
  if (w == nullptr || w->reg_cnt == 0) return;
  if (row != 0) w->reg_no = row;
  if (ip_del_reg_fn(w, 0)) return;
  sys_err(kModule, __LINE__, "%s", fail);
  clear_window(w, fail);
}

// A row that a failed deletion may have left past the window's images.
void clamp_row(iscroll *sc, reg *w) {
  const u16 count = w != nullptr ? w->reg_cnt : 0;
  if (sc->cur_row > count) sc->cur_row = 0;
}

void draw(PCB *pcb) { fp_exec(pcb, 1); }

// Reads the next record and tags it: false at the end (flag set).
bool read_next(PCB *pcb, iscroll *sc) {
  arb *a = pcb->pcf_arb.get();
  const bool read = pi_rdnxt(pcb, kReadNextAny) != 0;
  // A record another user holds is delivered all the same.
  const bool held = a != nullptr && (a->status == kFsHeldHere || a->status == kFsHeldElsewhere);
  if (!read && !held) {
    sc->end_reached = 1;
    return false;
  }
  add_tag(pcb, held);
  return true;
}

struct traced {
  PCB *pcb;
  u32 serial;
  explicit traced(PCB *p) : pcb(p), serial(fp::trace(kTracePush | 0x400, 0, 0, p)) {}
  ~traced() {
    if (serial != 0) fp::trace_close(serial, pcb);
  }
  traced(const traced &) = delete;
  traced &operator=(const traced &) = delete;
};

// The region rows of the frame window's description (at least 1).
i32 frame_rows(iscroll *sc, i32 *reg_rows) {
  const frm_ent *e = sc->frame.get();
  const u8 *frm = e != nullptr ? e->frm.get() : nullptr;
  wnd d{};
  if (frm != nullptr) std::memcpy(&d, frm + cfrm::kWnd, sizeof d);
  *reg_rows = d.reg_rows;
  return d.rows;
}

// Draws the tags from first up to and including last, each current and
// re-read.
void draw_run(PCB *pcb, iscroll *sc, tag *first, tag *last) {
  for (tag *t = first; t != nullptr;) {
    tag *next = t->next.get();
    const bool end = t == last;
    set_cur(sc, t);
    if (get_tag(pcb)) draw(pcb);
    if (end) break;
    t = next;
  }
}

}  // namespace

void add_tag(PCB *pcb, bool locked) {
  iscroll *sc = pcb_scroll(pcb);
  if (sc == nullptr) return;
  const arb *a = pcb->pcf_arb.get();
  const u16 len = a != nullptr ? a->rec_id.len : 0;
  mm_pool_rec *pool = pcb->pool.get() != nullptr ? pcb->pool.get() : mm_generic_pool();
  auto *t = static_cast<tag *>(MM_ALLOC(pool, static_cast<u32>(sizeof(tag) + len)));
  std::memset(static_cast<void *>(t), 0, sizeof(tag));
  t->len = len;
  if (len != 0 && pcb->rid.get() != nullptr) std::memcpy(tag_rid(t), pcb->rid.get(), std::min<u16>(len, pcb->rid_cap));
  t->prev = sc->last;
  if (tag *l = sc->last.get())
    l->next = t;
  else
    sc->first = t;
  sc->last = t;
  set_cur(sc, t);
  sc->locked = locked ? 1 : 0;
}

bool get_tag(PCB *pcb) {
  iscroll *sc = pcb_scroll(pcb);
  if (sc == nullptr) return false;
  reg *w = window(sc);
  while (tag *t = cur(sc)) {
    switch (read_tag(pcb, t)) {
      case 1:
        sc->locked = 0;
        return true;
      case 2:
        sc->locked = 1;
        return true;
      default:
        break;
    }
    // Gone: its image leaves the window and the rows below move up.
    if (sc->cur_row != 0) {
      del_image(w, sc->cur_row, "nxt_tag() - wm_del_reg failed");
      clamp_row(sc, w);
    }
    tag *next = t->next.get();
    drop(sc, t);
    set_cur(sc, next);
  }
  sc->cur_row = w != nullptr ? w->reg_cnt : 0;
  sc->locked = 0;
  set_cur(sc, sc->last.get());
  return false;
}

bool deactv_reg(PCB *pcb) {
  iscroll *sc = pcb_scroll(pcb);
  tag *t = sc != nullptr ? cur(sc) : nullptr;
  if (t == nullptr) return false;
  traced tr(pcb);
  const u8 was = phase(pcb);
  set_phase(pcb, kPhaseScroll);
  if (read_tag(pcb, t) != 0) {
    draw(pcb);
    set_phase(pcb, was);
    return false;
  }
  reg *w = window(sc);
  del_image(w, sc->cur_row, "deactv_reg() - wm_del_reg failed");
  tag *next = t->next.get();
  drop(sc, t);
  set_cur(sc, next);
  if (next == nullptr) {
    sc->cur_row = w != nullptr ? w->reg_cnt : 0;
    set_cur(sc, sc->last.get());
  }
  clamp_row(sc, w);
  set_phase(pcb, was);
  return true;
}

bool nxt_tag(PCB *pcb, u16 options) {
  iscroll *sc = pcb_scroll(pcb);
  if (sc == nullptr || cur(sc) == nullptr) return false;
  if (!deactv_reg(pcb) && ((options & kReadNextAny) != 0 || sc->locked == 0)) {
    tag *t = cur(sc);
    set_cur(sc, t != nullptr ? t->next.get() : nullptr);
    reg *w = window(sc);
    if (sc->cur_row != 0 && ++sc->cur_row > (w != nullptr ? w->reg_cnt : 0)) sc->cur_row = 0;
  }
  return cur(sc) != nullptr && get_tag(pcb);
}

void free_all_tags(iscroll *sc) {
  if (sc == nullptr) return;
  clear_window(window(sc), "free_all_tags() - wm_del_reg failed");
  set_cur(sc, nullptr);
  sc->cur_row = 0;
  sc->locked = 0;
  while (tag *t = sc->first.get()) drop(sc, t);
}

iscroll_tag *first_vis(PCB *pcb) {
  iscroll *sc = pcb_scroll(pcb);
  tag *t = sc != nullptr ? cur(sc) : nullptr;
  for (u16 row = sc != nullptr ? sc->cur_row : 0; t != nullptr && row > 1; --row) t = t->prev.get();
  return t;
}

iscroll_tag *last_vis(PCB *pcb) {
  iscroll *sc = pcb_scroll(pcb);
  tag *t = sc != nullptr ? cur(sc) : nullptr;
  const reg *w = sc != nullptr ? window(sc) : nullptr;
  const u16 last = w != nullptr ? w->last_no : 0;
  for (u16 row = sc != nullptr ? sc->cur_row : 0; t != nullptr && row < last; ++row) t = t->next.get();
  return t;
}

void fill_wnd(PCB *pcb) {
  iscroll *sc = pcb_scroll(pcb);
  if (sc == nullptr) return;
  traced tr(pcb);
  const u8 was = phase(pcb);
  u16 r0 = sc->cur_row;
  tag *k = cur(sc);
  held_ref hold_k(&k);
  reg *w = window(sc);
  if (w == nullptr) {
    set_phase(pcb, kPhaseScroll);
    sc->cur_row = 0;
    set_cur(sc, nullptr);
    if (!read_next(pcb, sc)) {
      set_phase(pcb, was);
      return;
    }
    draw(pcb);
    w = window(sc);
    r0 = 1;
    k = sc->first.get();
  } else if (sc->cur_row == 0) {
    set_phase(pcb, kPhaseScroll);
    draw(pcb);
    r0 = w->reg_cnt;
  }
  for (;;) {
    w = window(sc);
    if (w == nullptr) break;
    i32 visible = static_cast<i32>(w->last_no) - r0 + 1;
    set_phase(pcb, kPhaseScroll);
    sc->cur_row = r0;
    tag *t = k;
    held_ref hold_t(&t);
    set_cur(sc, nullptr);
    while (w->more != 2 && w->more != 3) {
      if (t != nullptr) {
        if (visible <= 0) sc->cur_row = 0;
        set_cur(sc, t);
        const bool read = get_tag(pcb);
        draw(pcb);
        if (!read) break;
        tag *c = cur(sc);
        t = c != nullptr ? c->next.get() : nullptr;
        if (visible > 0) {
          --visible;
          ++sc->cur_row;
        }
      } else {
        sc->cur_row = 0;
        if (!read_next(pcb, sc)) break;
        draw(pcb);
      }
      w = window(sc);
      if (w == nullptr) break;
    }
    set_phase(pcb, was);
    pcb_show(pcb)->curs_mode = kCursNone;
    sc->cur_row = r0;
    set_cur(sc, k);
    if (k == nullptr) {
      // The record to come back to went while the window filled: the last
      // tag, at the window's last image, re-read (its record in the area,
      // not the one that went), dropping those that went too.
      set_cur(sc, sc->last.get());
      sc->cur_row = w != nullptr ? w->reg_cnt : 0;
      while (cur(sc) != nullptr && !get_tag(pcb)) {
      }
      if (cur(sc) != nullptr && sc->locked != 0) set_phase(pcb, kPhaseInquire);
      return;
    }
    const int got = read_tag(pcb, k);
    if (got == 1) return;
    if (got == 2) {
      set_phase(pcb, kPhaseInquire);
      return;
    }
    del_image(w, r0, "fill_wnd() - wm_del_reg failed");
    clamp_row(sc, w);
    tag *next = k->next.get();
    drop(sc, k);
    k = next;
    set_cur(sc, k);
  }
  set_phase(pcb, was);
}

void scroll_to_end(PCB *pcb) {
  iscroll *sc = pcb_scroll(pcb);
  if (sc == nullptr) return;
  traced tr(pcb);
  const u8 was = phase(pcb);
  set_phase(pcb, kPhaseScroll);
  sc->cur_row = 0;
  set_cur(sc, nullptr);
  if (read_next(pcb, sc)) draw(pcb);
  while (sc->end_reached == 0) {
    set_phase(pcb, kPhaseScroll);
    sc->cur_row = 0;
    set_cur(sc, nullptr);
    if (!read_next(pcb, sc)) break;
    reg *w = window(sc);
    sc->draw_row = w != nullptr ? w->reg_cnt : 0;
    draw(pcb);
  }
  set_phase(pcb, was);
  set_cur(sc, sc->last.get());
  get_tag(pcb);
  reg *w = window(sc);
  sc->cur_row = w != nullptr ? w->reg_cnt : 0;
  sc->draw_row = 0;
}

void ip_scroll(PCB *pcb) {
  iscroll *sc = pcb_scroll(pcb);
  if (sc == nullptr) return;
  traced tr(pcb);
  const u8 was = phase(pcb);
  reg *w = window(sc);
  switch (im_option(pcb)) {
    case kKeyScrollFirst:
      set_cur(sc, sc->first.get());
      sc->cur_row = 1;
      clear_window(w, "free_all_tags() - wm_del_reg failed");
      break;
    case kKeyScrollLast: {
      tag *start = sc->last.get();
      if (start == nullptr) break;
      i32 reg_rows = 0;
      i32 left = frame_rows(sc, &reg_rows);
      const i32 step = reg_rows > 0 ? reg_rows : 1;
      while ((left -= step) > 0 && start->prev.get() != nullptr) start = start->prev.get();
      clear_window(w, "scroll_last() - wm_del_reg failed");
      sc->cur_row = 0;
      set_phase(pcb, kPhaseScroll);
      draw_run(pcb, sc, start, sc->last.get());
      set_cur(sc, sc->last.get());
      w = window(sc);
      sc->cur_row = w != nullptr ? w->reg_cnt : 0;
      set_phase(pcb, was);
      break;
    }
    case kKeyScrollPrev: {
      tag *f = first_vis(pcb);
      tag *p = f != nullptr ? f->prev.get() : nullptr;
      if (p == nullptr) break;
      i32 reg_rows = 0;
      const i32 rows = frame_rows(sc, &reg_rows);
      // A page less one: none for a region of no rows.
      i32 back = reg_rows > 0 ? rows / reg_rows - 1 : 0;
      tag *start = p;
      while (back-- > 0 && start->prev.get() != nullptr) start = start->prev.get();
      clear_window(w, "scroll_prev() - wm_del_reg failed");
      sc->cur_row = 0;
      set_phase(pcb, kPhaseScroll);
      draw_run(pcb, sc, start, p);
      set_cur(sc, p);
      w = window(sc);
      sc->cur_row = w != nullptr ? w->last_no : 0;
      set_phase(pcb, was);
      break;
    }
    case kKeyScrollNext: {
      tag *l = last_vis(pcb);
      if (l == nullptr) break;
      tag *next = l->next.get();
      if (next == nullptr) {
        next = cur(sc);
        for (u16 i = 1; next != nullptr && next->prev.get() != nullptr && i < sc->cur_row; ++i) next = next->prev.get();
      }
      set_cur(sc, next);
      sc->cur_row = 1;
      clear_window(w, "free_all_tags() - wm_del_reg failed");
      break;
    }
    case kKeyScrollUp: {
      tag *l = last_vis(pcb);
      if (l == nullptr || (l->next.get() == nullptr && sc->end_reached != 0)) break;
      tag *keep = cur(sc);
      held_ref hold_keep(&keep);
      u16 keep_row = sc->cur_row;
      // After the last tag the next record is looked for before the window
      // moves: with none the end is reached and the window, the current
      // record and its row stay as they were.
      tag *ahead = l->next.get();
      if (ahead == nullptr) {
        set_phase(pcb, kPhaseScroll);
        const bool read = read_next(pcb, sc);
        set_phase(pcb, was);
        if (!read) break;
      }
      if (keep_row == 1)
        keep = keep != nullptr ? keep->next.get() : nullptr;
      else if (keep_row > 1)
        --keep_row;
      del_image(w, 1, "scroll_down() - wm_del_reg failed");
      sc->cur_row = sc->draw_row = w != nullptr ? w->last_no : 0;
      set_phase(pcb, kPhaseScroll);
      bool drawn = true;
      if (ahead != nullptr) {
        set_cur(sc, ahead);
        drawn = get_tag(pcb);
      }
      if (drawn) {
        draw(pcb);
        sc->draw_row = 0;
        sc->cur_row = 0;
        for (w = window(sc); w != nullptr && w->more != 2 && w->more != 3; w = window(sc)) {
          tag *c = cur(sc);
          if (tag *n = c != nullptr ? c->next.get() : nullptr) {
            set_cur(sc, n);
            if (!get_tag(pcb)) break;
          } else if (!read_next(pcb, sc)) {
            break;
          }
          draw(pcb);
        }
      }
      sc->draw_row = 0;
      // The tag to come back to went while the window moved: the last tag
      // at the window's last image, as when no tag follows.
      if (keep == nullptr && keep_row != 0) {
        keep = sc->last.get();
        w = window(sc);
        keep_row = w != nullptr ? w->reg_cnt : 0;
      }
      set_cur(sc, keep);
      sc->cur_row = keep_row;
      clamp_row(sc, window(sc));
      set_phase(pcb, was);
      break;
    }
    case kKeyScrollDown: {
      if (sc->cur_row == 1 && cur(sc) == sc->first.get()) break;
      tag *before = cur(sc) != nullptr ? cur(sc)->prev.get() : nullptr;
      held_ref hold_before(&before);
      deactv_reg(pcb);
      tag *f = first_vis(pcb);
      if (f == nullptr) break;
      if (f == sc->first.get()) {
        set_cur(sc, before);
        if (sc->cur_row > 1) --sc->cur_row;
      } else {
        clear_window(window(sc), "scroll_prev() - wm_del_reg failed");
        set_cur(sc, f->prev.get());
        sc->cur_row = 1;
      }
      break;
    }
    default:
      sys_err(kModule, __LINE__, "ip_scroll() - unexpected case switch");
      break;
  }
}

u16 ip_first_line(PCB *pcb) {
  const iscroll *sc = pcb_scroll(pcb);
  if (sc == nullptr) return 0;
  frm_ent *e = sc->frame.get();
  auto *h = static_cast<ip_wcb *>(e != nullptr ? e->holder.get() : nullptr);
  const reg *w = h != nullptr ? h->wnd.get() : nullptr;
  // The current record's image, which the event points run for.
  if (w == nullptr || sc->cur_row > w->reg_cnt) return 0;
  // A record the scroll display draws at row 0 was appended: its image is
  // the last one written, where its items and marks go.
  if (sc->cur_row == 0 && phase(pcb) == kPhaseScroll) return w->reg_cnt;
  return sc->cur_row;
}

void pi_add_tag(PCB *pcb) {
  iscroll *sc = pcb_scroll(pcb);
  if (sc == nullptr) return;
  // The new record stays in the image image execution wrote it into (the
  // current row), where the next redraw replaces it.
  add_tag(pcb, false);
}

void pi_cur_tag(PCB *pcb) {
  iscroll *sc = pcb_scroll(pcb);
  tag *t = sc != nullptr ? cur(sc) : nullptr;
  const arb *a = pcb->pcf_arb.get();
  if (t == nullptr || a == nullptr || pcb->rid.get() == nullptr) return;
  // The rewrite's record id: the same length, or a tag made anew in place.
  const u16 len = a->rec_id.len;
  if (len == t->len) {
    std::memcpy(tag_rid(t), pcb->rid.get(), len);
    return;
  }
  tag *old = t;
  mm_pool_rec *pool = pcb->pool.get() != nullptr ? pcb->pool.get() : mm_generic_pool();
  auto *n = static_cast<tag *>(MM_ALLOC(pool, static_cast<u32>(sizeof(tag) + len)));
  std::memset(static_cast<void *>(n), 0, sizeof(tag));
  n->len = len;
  std::memcpy(tag_rid(n), pcb->rid.get(), len);
  n->prev = old->prev;
  n->next = old->next;
  if (tag *p = old->prev.get())
    p->next = n;
  else
    sc->first = n;
  if (tag *x = old->next.get())
    x->prev = n;
  else
    sc->last = n;
  for (tag **h : g_held)
    if (h != nullptr && *h == old) *h = n;
  mm_free(old);
  set_cur(sc, n);
}
