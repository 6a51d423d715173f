// The query's progress line: while the switch is on, the selection and
// output phases of a query show a count in a one-row status window on a
// schedule of 1 to 10, then by tens, hundreds and so on.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/com.h"
#include "core/mark.h"
#include "core/mm.h"
#include "core/region.h"
#include "core/ut.h"
#include "query/pb_drv.h"
#include "wm/wm.h"

namespace {

// The process-wide schedule, in the engine region (the reset list keeps
// the window's address).
struct progress {
  // Starts at zero, so a first call with any other phase already counts as a phase change.
  u8 last_phase;
  // The next count to show is update, and increment is the step to the one after it. Once a count
  // reaches trigger, both step and trigger grow tenfold.
  u32 increment, trigger, update;
  ref32<reg> win;
  ref32<char> line1, line2;
  u16 width;
};

// Allocated on the first call and kept from then on. The schedule has to be set after the zero
// fill, because an increment of 0 would leave update where it is.
progress *state() {
  static progress *p = nullptr;
  if (p == nullptr) {
    p = static_cast<progress *>(velt::region_static_alloc(sizeof(progress)));
    std::memset(static_cast<void *>(p), 0, sizeof *p);
    p->increment = 1;
    p->trigger = 10;
    p->update = 1;
  }
  return p;
}

void reset_schedule(progress *p) {
  p->increment = 1;
  p->trigger = 10;
  p->update = 1;
}

void show_once() {
  show_blk sb{};
  sb.mode = 2;
  sb.phy = static_cast<srf *>(com->phy_srf.get());
  sb.log = static_cast<srf *>(com->log_srf.get());
  sb.curs_mode = 7;
  sb.base_pos = ut_point{-1, 1};
  wm_show(&sb, nullptr);
}

}  // namespace

// A failed attach is reported through sys_err. If that comes back, the null is handed on, and
// pb_upd_progress tests for it before writing.
reg *add_stat(u32 scope) {
  wnd d{};
  INIT_WND(&d, 2, 1, 1, velt::wm_cols(), 0);
  reg *w = WM__ATTACH(&d, static_cast<srf *>(com->base_srf.get()), scope);
  if (w == nullptr) velt::sys_err("PB", __LINE__, "wm_add_stat() - wm_attach failed");
  return w;
}

// Null is accepted, since a phase can change before its window was ever attached.
void del_stat(reg *w) {
  if (w != nullptr) wm_detach(w, 1);
}

reg *pb_progress_win() { return state()->win.get(); }

void pb_upd_progress(u8 phase, FQRY *q) {
  if (!pb_show_progress) return;
  progress *p = state();
  const bool screen = os_ready == 1 && com->base_srf;
  // The line buffers are allocated once and outlive the query; width stays as it was then, so the
  // fills below fit them.
  if (!p->line1 && screen) {
    p->width = static_cast<u16>(velt::wm_cols());
    p->line1 = static_cast<char *>(MM_ALLOC(pb_pool_id, p->width + 1u));
    p->line2 = static_cast<char *>(MM_ALLOC(pb_pool_id, p->width + 1u));
  }
  if (p->line1) {
    std::memset(p->line1.get(), ' ', p->width);
    std::memset(p->line2.get(), ' ', p->width);
  }
  // A new phase starts again at count 1 without the old window. Phase 4 does this clearing and
  // nothing more.
  if (phase != p->last_phase || phase == 4) {
    reset_schedule(p);
    del_stat(p->win.get());
    p->win = nullptr;
  }
  p->last_phase = phase;
  if (phase == 4) return;
  // Phase 1 counts rejected records too: 3 selected, 2 and 4 rejected give 9, shown as "Selecting
  // record 3 of 9 processed".
  const u32 count = phase == 1 ? q->n_selected + q->n_ev_rejected + q->n_sel_rejected : q->n_output;
  // The count must hit update exactly, so one that jumps past it shows nothing more until the
  // schedule is reset.
  if (count != p->update) return;
  // The step grows before it is added: at count 10 trigger becomes 100, increment 10 and update
  // 20; at 100 the next shown is 200.
  if (count >= p->trigger) {
    p->trigger *= 10;
    p->increment *= 10;
  }
  p->update += p->increment;
  char text[80];
  if (phase == 1)
    std::snprintf(text, sizeof text, "Selecting record %u of %u processed", q->n_selected, count);
  else
    std::snprintf(text, sizeof text, "Processing record %u of %u selected", std::min(q->n_output, q->n_selected),
                  q->n_selected);
  // The hook comes before the screen test, so it gets the text even when no window can be shown.
  if (velt::pb_progress_seen_point != nullptr) velt::pb_progress_seen_point(text);
  if (!screen) return;
  ut_center(p->line2.get(), p->width, text, static_cast<u32>(std::strlen(text)));
  if (!p->win) {
    p->win = add_stat(q->level);
    if (!p->win) return;
    const u32 none = 0;
    // Registers the window reference with a zero value at the level the window was attached at; a
    // null reference makes a later call attach a new one.
    ut_add_reset(q->level, &p->win, &none, sizeof none);
  }
  wm_write_reg(p->win.get(), p->line2.get(), nullptr, nullptr);
  show_once();
}
