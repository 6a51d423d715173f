// Items and characteristics of a window's text regions: the TITM and TCHR
// files, loading them with a region, adding, removing and refreshing items,
// and laying characteristic runs over a region.
//
// Invariants:
//  1. A stored item's display text points at its cells inside its region,
//     and those cells lie inside the region (rows and columns checked, the
//     display row step is the region's width).
//  2. Every non-box row of a region holds runs that do not overlap, in
//     column order; a box is one record over all its rows.
//  3. A run bound to an item refers to a stored item of the same region;
//     removing the item unbinds or deletes every run bound to it.
#include <algorithm>
#include <climits>
#include <cstring>

#include "wm/wm_int.h"

using namespace velt;

namespace {

constexpr u32 kAllBits = 0xFFFFFFFF;

treg *region_of(const TITM *s) { return static_cast<treg *>(from_off(s->it.region)); }

TITM *stored_item(reg *r, treg *t, i32 row, i32 col) {
  if (!r->itm_arb) return nullptr;
  TITM k{};
  k.it.region = to_off(t);
  k.it.row = row;
  k.it.col = col;
  return static_cast<TITM *>(wmf::get(r->itm_arb.get(), 0, &k, sizeof k));
}

// Makes the TITM record of an item of region t; 0 with the status when it
// lies outside the region.
u8 make_titm(reg *r, treg *t, const itm *i, TITM *out) {
  *out = TITM{};
  out->it = *i;
  out->it.region = to_off(t);
  if (i->row < 1 || i->col < 1 || i->row > t->rows || i->col > t->cols) {
    wm_status(r, kWmItmStart);
    return 0;
  }
  // The size comes from the module: the ends are judged before they are
  // stored, in a width no row or column count can overflow.
  const i64 end_row = static_cast<i64>(i->row) + i->cnv.rows - 1;
  const i64 end_col = static_cast<i64>(i->col) + i->cnv.cols - 1;
  if (i->cnv.rows < 1 || i->cnv.cols < 1 || end_row > t->rows || end_col > t->cols) {
    wm_status(r, kWmItmEnd);
    return 0;
  }
  const i32 rows = static_cast<i32>(i->cnv.rows), cols = static_cast<i32>(i->cnv.cols);
  out->end_row = static_cast<i32>(end_row);
  out->end_col = static_cast<i32>(end_col);
  cnv_blk &b = out->it.cnv;
  b.dspl = treg_text(t) + (i->row - 1) * t->cols + (i->col - 1);
  b.pitch = static_cast<u32>(t->cols);
  b.dspl_len = static_cast<u16>(rows * cols);
  if (out->it.needs_cnv) {
    cv_itoe(&b);
    out->it.needs_cnv = 0;
  }
  return 1;
}

// The run of a characteristic over region t; 0 with the status when it lies
// outside the region.
bool run_inside(reg *r, treg *t, const TCHR &c) {
  if (c.row < 1 || c.col < 1 || c.row > t->rows || c.col > t->cols) {
    wm_status(r, kWmChrStart);
    return false;
  }
  if (c.end_row < c.row || c.end_col < c.col || c.end_row > t->rows || c.end_col > t->cols) {
    wm_status(r, kWmChrEnd);
    return false;
  }
  return true;
}

// The last row or column of a run from its first and its count, summed in
// 64 bits; a sum past the 32-bit range stays past every region's end.
i32 last_of(i32 first, i32 count) {
  const i64 last = static_cast<i64>(first) + count - 1;
  return last > INT_MAX ? INT_MAX : last < INT_MIN ? INT_MIN : static_cast<i32>(last);
}

TCHR run_of(treg *t, const chr *c, u32 attr) {
  TCHR x{};
  x.region = t;
  x.row = c->row;
  x.col = c->col;
  x.end_row = last_of(c->row, c->rows);
  x.end_col = last_of(c->col, c->cols);
  x.width = c->cols;
  x.attr = attr;
  x.colour = c->colour;
  return x;
}

void bind(TCHR *x, TITM *s) {
  x->item = s;
  x->flag = s != nullptr ? &s->it.needs_cnv : nullptr;
}

void mark_rows(treg *t, i32 from, i32 to, u8 bit) {
  for (i32 i = std::max(from, 1); i <= std::min(to, t->rows); ++i) treg_flags(t)[i - 1] |= bit;
}

// Walks a caller's file in key order from its first record; its access
// block is put back afterwards. False when the reading ended with an error.
template <class Each>
bool each_record(arb *a, const char *start_fail, Each each) {
  const arb saved = *a;
  a->key_num = 0;
  a->key_end = nullptr;
  a->options = kAoFirst;
  bool ok = true;
  if (fm_start(a)) {
    while (u8 *rec = fm_rdnxt_fast(a, 0)) each(rec);
    ok = a->status == kFsEof;
  } else if (a->status != kFsEof && a->status != kFsNotFound) {
    WM_CHECK(a->status, start_fail);
    ok = false;
  }
  const u32 status = a->status;
  *a = saved;
  a->status = status;
  return ok;
}

// The run over a stored item's cells, bound to it.
TCHR item_run(treg *t, TITM *s, u32 attr, u8 colour) {
  TCHR run{};
  run.region = t;
  run.row = s->it.row;
  run.col = s->it.col;
  run.end_row = s->end_row;
  run.end_col = s->end_col;
  run.attr = attr;
  run.colour = colour;
  bind(&run, s);
  return run;
}

TCHR *put_run(reg *r, const TCHR &x) {
  TCHR w = x;
  w.width = w.end_col - w.col + 1;
  return static_cast<TCHR *>(wmf::put(r->chr_arb.get(), &w, sizeof w, "upd_tchr() - bad write"));
}

}  // namespace

namespace velt {

u8 ensure_titm(reg *r, const char *fail) {
  if (r->itm_arb) return 1;
  r->itm_arb = wmf::create(INIT_TITM_FDB, "IT", r->scope, 50, fail);
  return r->itm_arb ? 1 : 0;
}

u8 ensure_tchr(reg *r, const char *fail, const char *attach_fail) {
  if (r->chr_arb) return 1;
  arb *a = wmf::create(INIT_TCHR_FDB, "CH", r->scope, 50, fail);
  if (a == nullptr) return 0;
  r->chr_arb = a;
  arb *b = FM_ATTACH(a, fm_fad, r->scope);
  if (b == nullptr) {
    WM_CHECK(a->status, attach_fail);
    return 0;
  }
  r->chr2_arb = b;
  return 1;
}

void load_items(reg *r, treg *t, arb *items) {
  if (!ensure_titm(r, "wm_write_reg() - create of titm file failed")) return;
  const bool ok = each_record(items, "wm_write_reg - start", [&](u8 *rec) {
    TITM s;
    if (make_titm(r, t, reinterpret_cast<itm *>(rec), &s))
      wmf::put(r->itm_arb.get(), &s, sizeof s, "wm_write_reg() - write");
  });
  if (!ok) {
    wm_status(r, kWmItmRead);
    WM_CHECK(items->status, "wm_write_reg() - rdnxt");
  }
}

void load_chrs(reg *r, treg *t, arb *chrs) {
  if (!ensure_tchr(r, "wm_write_reg() - create of tchr file failed", "wm_write_reg() - create of tchr file failed"))
    return;
  const bool ok = each_record(chrs, "wm_write_reg - start", [&](u8 *rec) {
    const chr *c = reinterpret_cast<const chr *>(rec);
    TCHR x = run_of(t, c, c->attr);
    if (!run_inside(r, t, x)) return;
    if (c->item_row != 0) {
      TITM *s = stored_item(r, t, c->item_row, c->item_col);
      if (s == nullptr) wm_status(r, kWmChrItem);
      bind(&x, s);
    }
    if (x.attr & kAttrBox) {
      wmf::put(r->chr_arb.get(), &x, sizeof x, "wm_write_reg() - write");
      return;
    }
    const i32 last = x.end_row;
    for (i32 row = x.row; row <= last; ++row) {
      x.row = x.end_row = row;
      wmf::put(r->chr_arb.get(), &x, sizeof x, "wm_write_reg() - write");
    }
  });
  if (!ok) {
    wm_status(r, kWmChrRead);
    WM_CHECK(chrs->status, "wm_write_reg() - rdnxt");
  }
}

}  // namespace velt

u8 wm_insert_itm(reg *r, itm *i, u32 attr, u32 mask, u8 colour) {
  if (!SET_CUR_REG(r)) return 0;
  treg *t = r->cur_treg.get();
  if (!ensure_titm(r, "wm_insert_itm() - create of titm file failed")) return 0;
  if (!ensure_tchr(r, "wm_insert_itm() - create of tchr file failed", "wm_insert_itm() - attach to tchr file failed"))
    return 0;
  TITM s;
  if (!make_titm(r, t, i, &s)) return 0;
  auto *stored = static_cast<TITM *>(wmf::put(r->itm_arb.get(), &s, sizeof s, "wm_insert_itm() - write"));
  if (stored == nullptr) return 0;
  TCHR run = item_run(t, stored, attr, colour);
  upd_tchr(r, &run, mask);
  return 1;
}

u8 wm_remove_itm(reg *r, ut_point pos, u32 mask, u8 colour) {
  if (!SET_CUR_REG(r)) return 0;
  treg *t = r->cur_treg.get();
  TITM *s = stored_item(r, t, pos.row, pos.col);
  if (s == nullptr) {
    r->status = kWmNoItem;
    return 0;
  }
  if (r->chr2_arb) {
    // Every run or box of the region bound to the item: none may keep
    // pointing at it once it is gone.
    TCHR k{};
    k.region = t;
    k.row = k.col = INT_MIN;
    const auto bound = wmf::collect(
        r->chr2_arb.get(), 0, k, [&](const TCHR &x) { return x.region.get() == t; }, "wm_remove_itm() - bad start");
    for (const TCHR &x : bound) {
      if (x.item.get() != s) continue;
      if ((x.attr & ~mask) == 0 && colour == 0) {
        wmf::del(r->chr_arb.get(), 0, &x, sizeof x, "wm_remove_itm() - delete");
      } else if (auto *y = static_cast<TCHR *>(wmf::get(r->chr2_arb.get(), 0, &x, sizeof x))) {
        y->attr &= ~mask;
        if (colour != 0) y->colour = colour;
        bind(y, nullptr);
      }
      mark_rows(t, x.row, x.row, kRowChr);
    }
  }
  const i32 width = s->end_col - s->it.col + 1;
  for (i32 row = s->it.row; row <= s->end_row; ++row) {
    SET_BLANK(treg_text(t) + (row - 1) * t->cols + (s->it.col - 1), static_cast<u32>(width));
    treg_flags(t)[row - 1] |= kRowText;
  }
  const TITM key = *s;
  wmf::del(r->itm_arb.get(), 0, &key, sizeof key, "wm_remove_itm() - delete");
  return 1;
}

TITM *upd_titm(reg *r, itm *i) {
  treg *t = r->cur_treg.get();
  TITM *s = t != nullptr ? stored_item(r, t, i->row, i->col) : nullptr;
  if (s == nullptr) {
    r->status = kWmNoItem;
    return nullptr;
  }
  if (i->needs_cnv) {
    cnv_blk &to = s->it.cnv;
    const cnv_blk &from = i->cnv;
    to.int_addr = from.int_addr;
    to.alt_addr = from.alt_addr;
    to.int_ind = from.int_ind;
    to.alt_ind = from.alt_ind;
    to.dspl_src = from.dspl_src;
    to.chg_flag = from.chg_flag;
    if (IS_ELEM_DATE(to.cnv_type)) to.sec.dat.input = from.sec.dat.input;
    cv_itoe(&to);
    i->cnv.chg_flag = to.chg_flag;
    mark_rows(region_of(s), s->it.row, s->end_row, kRowText);
  }
  return s;
}

u8 wm_upd_itm(reg *r, itm *i, u32 attr, u32 mask, u8 colour) {
  if (r == nullptr) {
    WM_ERR("wm_upd_itm  - bad  reg");
    return 0;
  }
  if (i == nullptr) {
    WM_ERR("wm_upd_itm  - bad  itm");
    return 0;
  }
  if (!SET_CUR_REG(r)) return 0;
  r->status = 0;
  TITM *s = upd_titm(r, i);
  if (s == nullptr) return 0;
  if (mask != 0 || colour != 0) {
    TCHR run = item_run(r->cur_treg.get(), s, attr & mask, colour);
    upd_tchr(r, &run, mask);
  }
  return 1;
}

u8 wm_itm_text(reg *r, const itm *i, std::string *out) {
  out->clear();
  if (r == nullptr || i == nullptr || !SET_CUR_REG(r)) return 0;
  treg *t = r->cur_treg.get();
  const TITM *s = t != nullptr ? stored_item(r, t, i->row, i->col) : nullptr;
  if (s == nullptr) return 0;
  const char *text = treg_text(t);
  for (i32 row = s->it.row; row <= s->end_row; ++row)
    out->append(text + (row - 1) * t->cols + (s->it.col - 1), static_cast<size_t>(s->end_col - s->it.col + 1));
  return 1;
}

u8 wm_upd_chr(reg *r, chr *c, u32 mask) {
  if (r == nullptr) {
    WM_ERR("wm_upd_chr() - bad reg");
    return 0;
  }
  if (c == nullptr) {
    WM_ERR("wm_upd_chr() - bad chr");
    return 0;
  }
  if (!SET_CUR_REG(r)) return 0;
  r->status = 0;
  treg *t = r->cur_treg.get();
  TCHR run = run_of(t, c, c->attr & mask);
  if (c->item_row != 0) {
    TITM *s = stored_item(r, t, c->item_row, c->item_col);
    if (s == nullptr) {
      wm_status(r, kWmChrItem);
      return 1;
    }
    bind(&run, s);
  }
  upd_tchr(r, &run, mask);
  return r->status == 0 ? 1 : 0;
}

u8 wm_upd_reg(reg *r, arb *items, arb *chrs) {
  if (r == nullptr) {
    WM_ERR("wm_upd_reg() - bad reg");
    return 0;
  }
  if (!SET_CUR_REG(r)) return 0;
  r->status = 0;
  treg *t = r->cur_treg.get();
  if (items != nullptr &&
      !each_record(items, "wm_upd_reg  - fm_start", [&](u8 *rec) { upd_titm(r, reinterpret_cast<itm *>(rec)); }))
    wm_status(r, kWmItmRead);
  if (chrs != nullptr && !each_record(chrs, "wm_upd_reg  - fm_start", [&](u8 *rec) {
        const chr *c = reinterpret_cast<const chr *>(rec);
        TCHR run = run_of(t, c, c->attr);
        if (c->item_row != 0) {
          TITM *s = stored_item(r, t, c->item_row, c->item_col);
          if (s == nullptr) {
            wm_status(r, kWmChrItem);
            return;
          }
          bind(&run, s);
        }
        upd_tchr(r, &run, kAllBits);
      }))
    wm_status(r, kWmChrRead);
  return r->status == 0 ? 1 : 0;
}

void upd_tchr(reg *r, TCHR *run, u32 mask) {
  treg *t = run->region.get();
  if (t == nullptr || !run_inside(r, t, *run)) return;
  if (!ensure_tchr(r, "upd_tchr() - create of tchr file failed", "upd_tchr() - attach to tchr file failed")) return;
  run->width = run->end_col - run->col + 1;
  arb *scan = r->chr2_arb.get();
  if (run->attr & kAttrBox) {
    if (auto *x = static_cast<TCHR *>(wmf::get(scan, 0, run, sizeof *run)))
      *x = *run;
    else
      wmf::put(scan, run, sizeof *run, "upd_tchr() - bad write");
    mark_rows(t, run->row, run->row, kRowChr);
    return;
  }
  const auto merged = [&](u32 bits) { return (bits & ~mask) | (run->attr & mask); };
  for (i32 row = run->row; row <= run->end_row; ++row) {
    TCHR w = *run;
    w.row = w.end_row = row;
    i32 c = run->col;
    const auto write = [&](i32 from, i32 to) {
      TCHR n = w;
      n.col = from;
      n.end_col = to;
      put_run(r, n);
      treg_flags(t)[row - 1] |= kRowChr;
    };
    TCHR k{};
    k.region = t;
    k.row = row;
    k.col = INT_MIN;
    for (auto *x = static_cast<TCHR *>(wmf::first_at(scan, 0, &k, sizeof k, "upd_tchr() - bad start"));
         x != nullptr && c <= run->end_col; x = static_cast<TCHR *>(wmf::next(scan, "upd_tchr() - bad start"))) {
      // A box stands apart from the runs: the scan passes over it.
      if (x->attr & kAttrBox) continue;
      if (x->region.get() != t || x->row != row || x->col > run->end_col) break;
      if (x->end_col < c) continue;
      const bool same = x->item == w.item && (run->colour == 0 || x->colour == run->colour) &&
                        ((x->attr & ~mask) | w.attr) == x->attr;
      if (same) {
        if (x->col > c) {
          // Extends the run leftwards to the cursor.
          TCHR moved = *x;
          wmf::del(r->chr_arb.get(), 0, &moved, sizeof moved, "upd_tchr() - bad delete");
          moved.col = c;
          c = moved.end_col + 1;
          put_run(r, moved);
          treg_flags(t)[row - 1] |= kRowChr;
        } else {
          c = x->end_col + 1;
        }
        continue;
      }
      if (x->col < c) {
        const i32 to = std::min(x->end_col, run->end_col);
        w.attr = merged(x->attr);
        if (run->colour == 0) w.colour = x->colour;
        if (!run->item) w.item = x->item, w.flag = x->flag;
        if (x->end_col > run->end_col) {
          TCHR tail = *x;
          tail.col = run->end_col + 1;
          put_run(r, tail);
        }
        x->end_col = c - 1;
        x->width = x->end_col - x->col + 1;
        write(c, to);
        c = to + 1;
      } else {
        if (x->col > c) write(c, x->col - 1);
        if (x->end_col > run->end_col) {
          TCHR tail = *x;
          tail.col = run->end_col + 1;
          x->end_col = run->end_col;
          x->width = x->end_col - x->col + 1;
          put_run(r, tail);
        }
        x->attr = merged(x->attr);
        if (run->colour != 0) x->colour = run->colour;
        if (run->item) x->item = run->item, x->flag = run->flag;
        treg_flags(t)[row - 1] |= kRowChr;
        c = x->end_col + 1;
      }
    }
    if (c <= run->end_col) write(c, run->end_col);
  }
}

TCHR *find_tchr(reg *w, treg *t, ut_point pos) {
  if (!w->chr2_arb) return nullptr;
  TCHR k{};
  k.region = t;
  k.row = pos.row;
  k.col = pos.col;
  arb *a = w->chr2_arb.get();
  for (auto *x = static_cast<TCHR *>(wmf::first_at(a, 1, &k, sizeof k, "find_tchr() - bad start")); x != nullptr;
       x = static_cast<TCHR *>(wmf::next(a, "find_tchr() - bad start"))) {
    if (x->attr & kAttrBox) continue;
    if (x->region.get() != t || x->row != pos.row) return nullptr;
    return x->end_col >= pos.col ? x : nullptr;
  }
  return nullptr;
}
