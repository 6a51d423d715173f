// Surfaces and windows: the window manager's state, the descriptions of its
// memory files, create, attach, reattach, detach and destroy, and the release
// of everything made at a scope level.
//
// Invariants:
//  1. The surface list and the window list are in ascending order of scope
//     level; objects of one level keep their creation order.
//  2. A window is on a surface exactly when its surface field is set; it is
//     then in that surface's window list, counted in its window count, and
//     its own pieces in the surface's RECT file tile its rectangle.
//  3. A window's item and characteristic files, its pool and its text
//     regions live as long as the window (until it is freed).
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "core/com.h"
#include "core/mark.h"
#include "core/mm.h"
#include "wm/wm_int.h"

// Keeps the window manager's shared state and the life cycle of what hangs from it. wm_state_init
// must come first, since surface and window blocks are allocated from the pool it makes. wm_attach
// builds a window, wm_reattach places it on a surface and wm_detach takes it off, with make_rect
// and give_back keeping the surface's rectangles in step. wm_clr_scope ends whole levels through
// the same detach and destroy calls. The preparers at the end only fill in descriptors for callers
// to adjust.
xwm wm_x;

namespace velt {
namespace {

struct seg_spec {
  u16 off;
  u16 len;
  u8 type;
};
struct key_spec {
  u8 dir;
  u8 flags;
  std::initializer_list<seg_spec> segs;
};

constexpr seg_spec bin(u16 off) { return seg_spec{off, 4, kStBinary}; }

// Lays the segments of successive keys end to end in one sdb array, so the caller's array needs
// room for their sum: the three RECT keys of three segments take sdb[0] to sdb[8] and kdb[0] to
// kdb[2]. Segment numbers start again from 1 in each key.
void describe(FDB *fdb, KDB *kdb, SDB *sdb, u16 rec_len, std::initializer_list<key_spec> keys) {
  u8 k = 0;
  SDB *s = sdb;
  for (const key_spec &ks : keys) {
    u8 n = 0;
    for (const seg_spec &g : ks.segs) {
      init_sdb_func(&s[n], static_cast<u16>(n + 1), g.off, g.len, g.type, g.type == kStBinary ? kAscending : kKeyOrder);
      ++n;
    }
    INIT_KDB(&kdb[k], k, ks.dir, ks.flags, s, n);
    s += n;
    ++k;
  }
  INIT_FDB(fdb, kClassMemory, rec_len, 0, k != 0 ? kdb : nullptr, k);
}

// Links an element into a list kept in ascending order of scope: after
// every element whose level is lower or equal.
template <class T>
void link_by_scope(ut_list *head, T *e, ut_link T::*link) {
  // Walks back from the tail past higher levels, so an equal level stops the walk and creation
  // order holds. Adding level 1 to levels 0, 1, 3 puts the element between the 1 and the 3.
  T *at = static_cast<T *>(head->last.get());
  while (at != nullptr && at->scope > e->scope) at = static_cast<T *>((at->*link).prev.get());
  ut_link *l = &(e->*link);
  // Also true for an empty list, where both are null, so the first element is a plain append.
  if (at == head->last.get()) {
    ut_add_to_lst(e, l, head);
  } else if (at != nullptr) {
    l->prev = at;
    l->next = nullptr;
    ut_add_to_lst(e, l, nullptr);
  } else {
    l->prev = nullptr;
    l->next = head->first;
    ut_add_to_lst(e, l, nullptr);
    // The list head was not passed to the call above, so its first pointer has to be moved here.
    head->first = e;
  }
}

// Closes a window's files and frees its pool and block (nothing of its
// rectangles is given back).
void free_window(reg *r, const char *fail) {
  // The caller must have dealt with the surface already: wm_detach has unlinked the window from
  // it, or wm_destroy_srf is about to discard the surface itself.
  ut_remove_from_lst(r, &r->glink, &wm_x.wnds);
  if (r->itm_arb) wmf::scratch(r->itm_arb.get(), fail);
  if (r->chr2_arb) fm_detach(r->chr2_arb.get());
  if (r->chr_arb) wmf::scratch(r->chr_arb.get(), fail);
  r->itm_arb = r->chr_arb = r->chr2_arb = nullptr;
  if (r->pool) mm_destroy_pool(r->pool.get());
  mm_free(r);
}

}  // namespace

i32 wm_rows() { return com != nullptr && com->trm_rows != 0 ? static_cast<i32>(com->trm_rows) : 24; }
i32 wm_cols() { return com != nullptr && com->trm_cols != 0 ? static_cast<i32>(com->trm_cols) : 80; }

// Overwrites the whole state, so both lists start empty. The result is 1 only when the pool and
// both files were made.
u8 wm_state_init() {
  wm_x = xwm{};
  wm_x.pool = mm_create_pool(" WM        ", com->base_scope);
  wm_x.trect = wmf::create(INIT_TRECT_FDB, "TR", com->base_scope, 40, "wm_init() - create of trect file failed");
  wm_x.tkeymap = wmf::create(INIT_TKEYMAP_FDB, "KM", com->base_scope, 40, "wm_init() - create of tkeymap file failed");
  return wm_x.pool != nullptr && wm_x.trect != nullptr && wm_x.tkeymap != nullptr ? 1 : 0;
}

void wm_scope_register() { wm_clr_scope_point = wm_clr_scope; }

}  // namespace velt

using namespace velt;

// Only the first key is unique. The other two lead with the field at offset 0, so records sharing
// that value sit together; wm_create_srf relies on this to attach by a prefix on key 1.
void INIT_RECT_FDB(FDB *fdb, KDB *kdb, SDB *sdb) {
  describe(fdb, kdb, sdb, sizeof(RECT),
           {{kAscending, 0, {bin(4), bin(8), bin(12)}},
            {kAscending, kKeyDups, {bin(0), bin(8), bin(12)}},
            {kAscending, kKeyDups, {bin(0), bin(16), bin(20)}}});
}

void INIT_TRECT_FDB(FDB *fdb, KDB *kdb, SDB *sdb) {
  describe(fdb, kdb, sdb, sizeof(TRECT), {{kAscending, 0, {bin(48), bin(52)}}});
}

void INIT_TKEYMAP_FDB(FDB *fdb, KDB *kdb, SDB *sdb) {
  describe(fdb, kdb, sdb, sizeof(TKEYMAP), {{kAscending, 0, {seg_spec{0, 10, kStAlpha}}}});
}

void INIT_TITM_FDB(FDB *fdb, KDB *kdb, SDB *sdb) {
  describe(fdb, kdb, sdb, sizeof(TITM), {{kAscending, 0, {bin(0), bin(4), bin(8)}}});
}

void INIT_TCHR_FDB(FDB *fdb, KDB *kdb, SDB *sdb) {
  describe(fdb, kdb, sdb, sizeof(TCHR),
           {{kAscending, 0, {bin(0), bin(4), bin(8)}}, {kDescending, 0, {bin(0), bin(4), bin(8)}}});
}

// ---- Surfaces ----

u8 wm_create_srf(srf_desc *d, u32 scope) {
  if (d == nullptr) {
    WM_ERR("wm_create_srf - bad srf");
    return 0;
  }
  auto *s = static_cast<srf *>(MM_ALLOC(wm_x.pool, sizeof(srf)));
  std::memset(s, 0, sizeof *s);
  // A zero size means the main area: three rows less than the screen, so 24 rows give 21.
  s->rows = d->rows != 0 ? d->rows : wm_rows() - 3;
  s->cols = d->cols != 0 ? d->cols : wm_cols();
  s->changed = 1;
  s->scope = scope;
  arb *a = wmf::create(INIT_RECT_FDB, "RE", scope, 40, "wm_create_srf() - create");
  if (a == nullptr) {
    mm_free(s);
    return 0;
  }
  s->rect = a;
  const u32 none = 0;
  // A second view of the RECT file through key 1, limited to records whose first four bytes are
  // zero.
  s->unc = wmf::attach_prefix(a, 1, &none, 4, scope, "wm_create_srf() - attach");
  // A new surface begins as one piece without an owner that spans the whole plane, not just its
  // rows and columns, because windows may reach past the surface's edge.
  RECT all{};
  set_bounds(&all, 1, 1, kPlaneMax, kPlaneMax);
  all.changed = 1;
  if (wmf::put(a, &all, sizeof all, "wm_create_srf() - write") == nullptr) return 0;
  link_by_scope(&wm_x.srfs, s, &srf::link);
  d->handle = s;
  return 1;
}

srf *WM__CREATE_SRF(srf_desc *d, u32 scope) { return wm_create_srf(d, scope) ? d->handle.get() : nullptr; }

u8 wm_destroy_srf(srf *s) {
  if (s == nullptr) {
    WM_ERR("wm_destroy_srf - bad srf");
    return 0;
  }
  // The next link is read before the window's block is freed. No rectangle is given back, since
  // the RECT file is scratched below.
  for (reg *r = static_cast<reg *>(s->wnds.first.get()); r != nullptr;) {
    reg *n = static_cast<reg *>(r->slink.next.get());
    free_window(r, "wm_destroy_srf() - close with scratch");
    r = n;
  }
  if (com->phy_srf.get() == s)
    com->phy_srf = nullptr;
  else if (com->log_srf.get() == s)
    com->log_srf = nullptr;
  // The screen map shows the surface: it must be built again.
  if (wm_x.map_phy == s || wm_x.map_log == s) wm_x.mapped = 0;
  // Cleared only after the test above, which needs the old pointers to see that the map is stale.
  if (wm_x.map_phy == s) wm_x.map_phy = nullptr;
  if (wm_x.map_log == s) wm_x.map_log = nullptr;
  // The view is detached before the file beneath it is scratched.
  if (s->unc) fm_detach(s->unc.get());
  wmf::scratch(s->rect.get(), "wm_destroy_srf() - close with scratch");
  ut_remove_from_lst(s, &s->link, &wm_x.srfs);
  mm_free(s);
  return 1;
}

// ---- Windows ----

u8 wm_attach(wnd *w, srf *s, u32 scope) {
  if (w == nullptr) {
    WM_ERR("wm_attach() - bad wnd");
    return 0;
  }
  if (w->rows < 1 || w->cols < 1) {
    WM_ERR("wm_attach() - invalid window size");
    return 0;
  }
  i32 row_cnt = 1, col_cnt = 1;
  // Whole regions only: 10 rows in regions of 3 give 3. A region larger than the window gives 0
  // and is refused below.
  if (w->scroll != 0 && w->reg_rows > 0) row_cnt = w->rows / w->reg_rows;
  if (w->scroll != 0 && w->reg_cols > 0) col_cnt = w->cols / w->reg_cols;
  if (row_cnt < 1 || col_cnt < 1 || col_cnt > 0xFFFF || row_cnt > 0xFFFF) {
    WM_ERR("wm_attach() - invalid region size");
    return 0;
  }
  // The block ends in two arrays of marks, one point per grid column in each. The memset clears
  // only the reg part; the loop below sets the marks.
  const u32 size = static_cast<u32>(sizeof(reg) + 16 * col_cnt);
  auto *r = static_cast<reg *>(MM_ALLOC(wm_x.pool, size));
  std::memset(r, 0, sizeof(reg));
  r->grid_cols = static_cast<u16>(col_cnt);
  for (int which = 0; which < 2; ++which)
    for (i32 c = 0; c < col_cnt; ++c) wm_marks(r, which)[c] = ut_point{1, 1};
  r->d = *w;
  r->scope = scope;
  w->handle = r;
  if (r->d.reg_rows == 0) r->d.reg_rows = r->d.rows;
  if (r->d.reg_cols == 0) r->d.reg_cols = r->d.cols;
  if (r->d.reg_rows < 1 || r->d.reg_cols < 1) {
    WM_ERR("wm_attach() - invalid region size");
    w->handle = nullptr;
    mm_free(r);
    return 0;
  }
  // A refused position is found before anything is linked, and the window has no pool or files
  // yet, so freeing the block undoes it.
  if (s != nullptr && !wm_reattach(r, s, ut_point{w->row, w->col})) {
    w->status = r->status;
    w->handle = nullptr;
    mm_free(r);
    return 0;
  }
  if (r->d.scroll == 0) {
    r->grid_cols = r->grid_rows = 1;
    r->d.reg_rows = r->d.rows;
    r->d.reg_cols = r->d.cols;
    r->free_rows = static_cast<u16>(r->d.rows);
  } else {
    // Counts window rows once per grid column: 12 rows in 2 columns give 24.
    r->free_rows = static_cast<u16>(r->d.rows * col_cnt);
    // Region size is worked out again from the count, so leftover rows are shared out where they
    // divide: 10 rows asked in regions of 4 give 2 regions of 5. With regions of 3 there are 3,
    // use_rows is 9 and one row stays unused.
    r->d.reg_rows = r->d.rows / row_cnt;
    r->d.reg_cols = r->d.cols / col_cnt;
    r->grid_rows = static_cast<u16>(row_cnt);
    r->grid_cols = static_cast<u16>(col_cnt);
  }
  r->use_rows = r->d.reg_rows * r->grid_rows;
  r->use_cols = r->d.reg_cols * r->grid_cols;
  // Exactly large enough: three characters, eight hex digits and the terminating null.
  char name[12];
  std::snprintf(name, sizeof name, " TW%08X", to_off(r));
  r->pool = mm_create_pool(name, scope);
  link_by_scope(&wm_x.wnds, r, &reg::glink);
  return 1;
}

reg *WM__ATTACH(wnd *w, srf *s, u32 scope) { return wm_attach(w, s, scope) ? w->handle.get() : nullptr; }

// Places a window, taking it off its present surface first. When the new position is refused, the
// window therefore ends up on no surface, with its status set, and can be placed again.
u8 wm_reattach(reg *r, srf *s, ut_point pos) {
  if (r == nullptr) {
    WM_ERR("wm_reattach  - bad  reg");
    return 0;
  }
  if (s == nullptr) {
    WM_ERR("wm_reattach  - bad  srf");
    return 0;
  }
  if (r->surface) wm_detach(r, 0);
  // Computed in 64 bits: a position far out must not wrap into the surface.
  i64 top, left;
  // On 21 rows with a window of 5, row 0 centres it at 10 + 1 - 2 = 9, and row -3 starts it at 18.
  // Columns differ: a negative value right-aligns whatever its size, so 10 columns on 80 start at
  // 71.
  if (pos.row >= 1)
    top = pos.row;
  else if (pos.row == 0)
    top = static_cast<i64>(static_cast<u32>(s->rows) / 2) + 1 - static_cast<u32>(r->d.rows) / 2;
  else
    top = static_cast<i64>(s->rows) + pos.row;
  if (pos.col >= 1)
    left = pos.col;
  else if (pos.col == 0)
    left = static_cast<i64>(static_cast<u32>(s->cols) / 2) + 1 - static_cast<u32>(r->d.cols) / 2;
  else
    left = static_cast<i64>(s->cols) - r->d.cols + 1;
  const i64 bottom = top + r->d.rows - 1;
  const i64 right = left + r->d.cols - 1;
  // The far limit is the plane, not the surface: a window of 10 columns at column 75 of 80 is
  // accepted.
  if (top < 1 || left < 1 || bottom > kPlaneMax || right > kPlaneMax) {
    r->status = kWmOffSurface;
    return 0;
  }
  r->d.row = static_cast<i32>(top);
  r->d.col = static_cast<i32>(left);
  r->bottom = static_cast<i32>(bottom);
  r->right = static_cast<i32>(right);
  s->changed = 1;
  r->flags |= kRegLayout;
  ++s->wnd_cnt;
  ut_add_to_lst(r, &r->slink, &s->wnds);
  r->surface = s;
  // Comes last because it is handed only the window, whose bounds and surface must be set by then.
  make_rect(r);
  return 1;
}

// With free_flag 0 the window keeps its files and pool, ready for wm_reattach; otherwise the
// pointer is dead on return.
u8 wm_detach(reg *r, u8 free_flag) {
  if (r == nullptr) {
    WM_ERR("wm_detach() - bad reg");
    return 0;
  }
  if (srf *s = r->surface.get()) {
    s->changed = 1;
    --s->wnd_cnt;
    ut_remove_from_lst(r, &r->slink, &s->wnds);
    r->surface = nullptr;
    // The surface is passed separately because the window's own field has just been cleared.
    give_back(r, s);
  }
  if (free_flag) free_window(r, "wm_detach() - close with scratch");
  return 1;
}

u8 wm_actv(reg *r) {
  if (r == nullptr) {
    WM_ERR("wm_actv  - bad  reg");
    return 0;
  }
  // Layout is asked for only on a real change of state, so activating an active window costs
  // nothing.
  if (r->flags & kRegInactive) {
    r->flags = static_cast<u8>((r->flags & ~kRegInactive) | kRegLayout);
  }
  return 1;
}

u8 wm_deactv(reg *r) {
  if (r == nullptr) {
    WM_ERR("wm_deactv  - bad  reg");
    return 0;
  }
  if (!(r->flags & kRegInactive)) r->flags |= kRegInactive | kRegLayout;
  return 1;
}

// Releases the given level and those above it. The lists ascend by level, so taking the tail until
// a lower level appears is enough. Destroying a surface also frees windows of lower levels still
// lying on it.
void wm_clr_scope(u32 level) {
  for (reg *r = static_cast<reg *>(wm_x.wnds.last.get()); r != nullptr && r->scope >= level;
       r = static_cast<reg *>(wm_x.wnds.last.get()))
    wm_detach(r, 1);
  for (srf *s = static_cast<srf *>(wm_x.srfs.last.get()); s != nullptr && s->scope >= level;
       s = static_cast<srf *>(wm_x.srfs.last.get()))
    wm_destroy_srf(s);
}

// ---- Preparers ----

void INIT_WND(wnd *w, i32 row, i32 col, i32 rows, i32 cols, u8 frame) {
  w->row = row;
  w->col = col;
  w->rows = rows;
  w->cols = cols;
  w->reg_rows = rows;
  w->reg_cols = cols;
  w->scroll = 0;
  w->frame = frame;
  w->top_rule = 0;
  w->bottom_rule = 0;
}

void ALP_PREP(itm *i) {
  std::memset(i, 0, sizeof *i);
  std::memset(&i->cnv, 0, sizeof i->cnv);
  i->region = 0;
  i->row = 1;
  i->col = 1;
  cnv_blk &b = i->cnv;
  b.cnv_type = 1;
  b.rows = 1;
  b.int_ind = 0;
  b.sec.alp.align = kAlnEntered;
  b.sec.alp.fill = ' ';
  b.sec.alp.no_msk = 0;
  b.sec.alp.hide_marks = 0;
  b.sec.alp.cmpl_flag = 1;
  i->needs_cnv = 1;
}

// ALP_PREP clears the item, so it has to run before the mask and pitch are set.
void ALPHA_PREP(itm *i) {
  ALP_PREP(i);
  SET_BLANK(i->cnv.sec.alp.msk, kMaskLen);
  i->cnv.pitch = static_cast<u32>(wm_cols());
}

// Call after a preparer, which would reset these fields. One length serves as stored length,
// display length and column count.
void SET_ITM(itm *i, u16 len, i32 col, void *data) {
  i->col = col;
  i->cnv.int_addr = data;
  i->cnv.int_len = len;
  i->cnv.dspl_len = len;
  i->cnv.cols = len;
}

void CHR_PREP(chr *c) {
  std::memset(c, 0, sizeof *c);
  c->rows = 1;
}

// Call after CHR_PREP, which zeroes the block.
void SET_CHR(chr *c, i32 col, i32 width) {
  c->col = col;
  c->cols = width;
  c->item_col = col;
}
