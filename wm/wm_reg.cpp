// Text regions of a window: writing, deleting, placing and scrolling.
//
// Invariants:
//  1. The list holds reg_cnt regions numbered 1 to reg_cnt from the head;
//     the head, when there is one, is placed at column 1, row 1.
//  2. Placed regions form an unbroken run from the head; last_treg is the
//     last of them and last_no its number.
//  3. cur_no is 0 or the number of cur_treg.
// After a broken invariant is reported and the user continues, the
// operation stops where it is and returns its failure: it writes nothing
// more and follows no region it could not find.
#include <algorithm>
#include <cstring>

#include "wm/wm_int.h"

using namespace velt;

namespace {

reg *owner(const treg *t) { return t->owner.get(); }
treg *nxt(const treg *t) { return t->next.get(); }
treg *prv(const treg *t) { return t->prev.get(); }

// Column 0 is the mark of a region without a place; the other code tests col_no for it.
void unplace(treg *t) { t->col_no = t->row = t->vis_rows = 0; }
// A negative vis is raised to 0 before the narrowing, which would otherwise turn it into a large
// count.
void place(treg *t, u16 col_no, u16 row, i32 vis) {
  t->col_no = col_no;
  t->row = row;
  t->vis_rows = static_cast<u16>(std::max(vis, 0));
}

// Rows are 1-based and inclusive, and clipped to the region: 9 to 12 in a region of 10 rows sets
// rows 9 and 10, and an empty range sets nothing.
void set_flags(treg *t, i32 from, i32 to, u8 value) {
  from = std::max(from, 1);
  to = std::min(to, t->rows);
  for (i32 i = from; i <= to; ++i) treg_flags(t)[i - 1] = value;
}

// The head came off: lowers the counters of types 3 and 4.
void head_gone(reg *r) {
  if (r->last_no) --r->last_no;
  --r->reg_cnt;
  if (r->reg_no) --r->reg_no;
  // If the head was the current region, its number drops to 0 and the pointer goes with it, before
  // the region is freed.
  if (r->cur_no != 0 && --r->cur_no == 0) r->cur_treg = nullptr;
}

const rm_texts kScrollTexts{"attach failed", "del all failed", "detach failed", "attach", "del all", "detach"};
const rm_texts kDelTexts{"wm_del_reg() - attach", "wm_del_reg() - del all", "wm_del_reg() - detach",
                         "wm_del_reg() - attach", "wm_del_reg() - del all", "wm_del_reg() - detach"};

// Places the regions after the head one by one up to t; false (after the
// report) when the list ends first.
bool place_up_to(treg *t) {
  // Each position is derived from the region before, so the walk starts at the head, which must
  // already be placed.
  reg *r = owner(t);
  for (treg *p = r->first.get(); p != t; p = nxt(p)) {
    if (p == nullptr || nxt(p) == nullptr) {
      WM_ERR("scroll_reg() - lost the region to scroll to");
      return false;
    }
    get_rel_pos(p, nxt(p));
  }
  return true;
}

// Removes the head and places the new one at column 1, row 1 with vis
// rows (0: its own rows); false when there is no new head.
bool drop_head(reg *r, i32 vis) {
  // remove_treg leaves reg_cnt, reg_no and last_no alone; the callers lower them through head_gone
  // first.
  remove_treg(r->first.get(), kScrollTexts);
  treg *h = r->first.get();
  if (h == nullptr) {
    WM_ERR("scroll_reg() - a region count has been zapped");
    return false;
  }
  place(h, 1, 1, vis != 0 ? vis : h->rows);
  return true;
}

}  // namespace

namespace velt {

// Deletes the region's item and character records, unlinks it and frees it. Counts and positions
// of the remaining regions are left to the caller.
void remove_treg(treg *t, const rm_texts &tx) {
  reg *r = owner(t);
  // The region's offset is the 4-byte key prefix of its records, so the deletion through the
  // prefix attachment is confined to this region.
  const u32 key = to_off(t);
  if (r->itm_arb) {
    if (arb *a = wmf::attach_prefix(r->itm_arb.get(), 0, &key, 4, r->scope, tx.itm_attach)) {
      wmf::del_all(a, tx.itm_del);
      if (!fm_detach(a)) WM_CHECK(a->status, tx.itm_detach);
    }
  }
  if (r->chr_arb) {
    if (arb *a = wmf::attach_prefix(r->chr_arb.get(), 0, &key, 4, r->scope, tx.chr_attach)) {
      wmf::del_all(a, tx.chr_del);
      if (!fm_detach(a)) WM_CHECK(a->status, tx.chr_detach);
    }
  }
  // The pointers to the region are cleared before the memory is freed. last_no keeps its value
  // until the caller or adjust_reg_pos corrects it.
  if (r->cur_treg.get() == t) {
    r->cur_treg = nullptr;
    r->cur_no = 0;
  }
  if (r->last_treg.get() == t) r->last_treg = nullptr;
  if (treg *p = prv(t))
    p->next = t->next;
  else
    r->first = t->next;
  if (treg *n = nxt(t))
    n->prev = t->prev;
  else
    r->last = t->prev;
  mm_free(t);
}

}  // namespace velt

// Starts from the head, the current region or the tail, whichever the tests below find closer.
// With 10 regions and cur_no 4, region 6 is reached in 2 steps from the current one and region 9
// in 1 step back from the tail.
treg *find_treg(reg *r, u16 n) {
  if (n == 0 || n > r->reg_cnt) return nullptr;
  if (r->cur_no != 0 && n == r->cur_no) return r->cur_treg.get();
  treg *t;
  i32 fwd, back;
  if (r->cur_no == 0) {
    if (n <= r->reg_cnt / 2)
      t = r->first.get(), fwd = n - 1, back = 0;
    else
      t = r->last.get(), fwd = 0, back = r->reg_cnt - n;
  } else if (n > r->cur_no) {
    if (n - r->cur_no <= r->reg_cnt - n)
      t = r->cur_treg.get(), fwd = n - r->cur_no, back = 0;
    else
      t = r->last.get(), fwd = 0, back = r->reg_cnt - n;
  } else {
    if (n <= r->cur_no - n)
      t = r->first.get(), fwd = n - 1, back = 0;
    else
      t = r->cur_treg.get(), fwd = 0, back = r->cur_no - n;
  }
  // A link that ends too early gives null, which callers must check.
  for (; t != nullptr && fwd > 0; --fwd) t = nxt(t);
  for (; t != nullptr && back > 0; --back) t = prv(t);
  return t;
}

// Brings cur_treg and cur_no in line with the requested reg_no. A number of 0 or above reg_cnt
// fails, clears the current region and sets the status.
u8 SET_CUR_REG(reg *r) {
  if (r->reg_no != 0 && r->reg_no == r->cur_no) return 1;
  treg *t = find_treg(r, r->reg_no);
  if (t == nullptr) {
    WM_ERR("SET_CUR_REG() - bad reg no.");
    r->cur_no = 0;
    r->cur_treg = nullptr;
    r->status = kWmNoRegion;
    return 0;
  }
  r->cur_treg = t;
  r->cur_no = r->reg_no;
  return 1;
}

// Places next from prev alone, so regions must be handled in list order.
void get_rel_pos(treg *prev, treg *next) {
  // An unplaced region makes its follower unplaced too, which keeps the placed regions one
  // unbroken run.
  if (prev->col_no == 0) {
    unplace(next);
    return;
  }
  reg *r = owner(prev);
  const i32 R = r->d.reg_rows, U = r->use_rows, H = r->d.rows, G = r->grid_cols;
  switch (r->d.scroll) {
    case 0:
    case 1:
      // Types 0 and 1 fill a column downwards first. With R 3, U 9 and G 2 the rows are 1, 4 and
      // 7, then column 2 starts at row 1.
      if (prev->row + R <= U)
        place(next, prev->col_no, static_cast<u16>(prev->row + R), R);
      else if (prev->col_no < G)
        place(next, static_cast<u16>(prev->col_no + 1), 1, R);
      else
        unplace(next);
      break;
    case 2:
      // Type 2 fills across the columns first and then returns to column 1, R rows further down.
      if (prev->col_no < G)
        place(next, static_cast<u16>(prev->col_no + 1), prev->row, R);
      else if (prev->row + R <= U)
        place(next, 1, static_cast<u16>(prev->row + R), R);
      else
        unplace(next);
      break;
    case 3:
      // Type 3 does not split a region over columns. With H 10 and a 6-row region at row 1, a
      // 4-row follower ends at row 10 and fits, a 5-row one goes to the next column.
      if (prev->row + prev->rows + next->rows - 1 <= H)
        place(next, prev->col_no, static_cast<u16>(prev->row + prev->rows), next->rows);
      else if (prev->col_no < G)
        place(next, static_cast<u16>(prev->col_no + 1), 1, next->rows);
      else
        unplace(next);
      break;
    case 4: {
      // The head shows only its last vis_rows rows: those are what it
      // occupies of its column.
      const bool head = prev->col_no == 1 && prev->row == 1;
      const i32 extent = head ? prev->vis_rows : prev->rows;
      if (prev->row + extent - 1 >= H) {
        // A type 4 region runs on into the next column. With H 10, one of 5 rows at row 8 puts 2
        // rows there, so the follower starts at row 3.
        if (prev->col_no < G)
          place(next, static_cast<u16>(prev->col_no + 1), static_cast<u16>(prev->row + extent - H), next->rows);
        else
          unplace(next);
      } else {
        place(next, prev->col_no, static_cast<u16>(prev->row + prev->vis_rows), next->rows);
      }
      // Past the last column there is nowhere to run on, so the follower is cut at the bottom:
      // starting at row 8 with H 10 it shows 3 rows.
      if (next->col_no == G && next->row + next->rows - 1 > H) next->vis_rows = static_cast<u16>(H - next->row + 1);
      break;
    }
    default:
      WM_ERR("get_rel_pos() - bad scroll type");
      unplace(next);
  }
}

// Puts the region behind number reg_no, or at the head when reg_no is 0 or the list is empty, and
// makes it the current one.
void insert_reg(treg *t) {
  reg *r = owner(t);
  const u8 type = r->d.scroll;
  if (r->reg_no == 0 || r->reg_cnt == 0) {
    t->prev = nullptr;
    t->next = r->first;
    if (treg *h = r->first.get())
      h->prev = t;
    else
      r->last = t;
    r->first = t;
    r->reg_no = 1;
    ++r->reg_cnt;
    i32 vis = type >= 3 ? t->rows : r->d.reg_rows;
    if (type == 4 && r->min_rows != 0) vis = std::min<i32>(r->min_rows, t->rows);
    place(t, 1, 1, vis);
  } else {
    if (r->reg_no < r->reg_cnt) {
      // The lookup comes before reg_cnt is raised, because a walk from the tail counts back from
      // reg_cnt.
      treg *p = find_treg(r, r->reg_no);
      if (p == nullptr) {
        WM_ERR("insert_reg() - find_treg failed");
        return;
      }
      t->prev = p;
      t->next = p->next;
      if (treg *n = nxt(p))
        n->prev = t;
      else
        r->last = t;
      p->next = t;
      ++r->reg_cnt;
      ++r->reg_no;
    } else {
      t->prev = r->last;
      t->next = nullptr;
      if (treg *l = r->last.get())
        l->next = t;
      else
        r->first = t;
      r->last = t;
      ++r->reg_cnt;
      r->reg_no = r->reg_cnt;
    }
    get_rel_pos(prv(t), t);
  }
  // Set before adjust_reg_pos, which may scroll and then renumbers from these values.
  r->cur_no = r->reg_no;
  r->cur_treg = t;
  adjust_reg_pos(t);
}

void adjust_reg_pos(treg *t) {
  reg *r = owner(t);
  const u8 type = r->d.scroll;
  if (type > 4) {
    WM_ERR("adjust_reg_pos() - bad scroll type");
    return;
  }
  // An unplaced region has 0 visible rows, so it is scrolled in whenever min_rows is not 0. This
  // comes first because the regions behind it are placed from its final position.
  if (r->min_rows > t->vis_rows) scroll_reg(t);
  for (treg *p = t; p != nullptr && nxt(p) != nullptr; p = nxt(p)) get_rel_pos(p, nxt(p));
  // The placed run from the head gives the last placed region.
  r->last_treg = nullptr;
  r->last_no = 0;
  for (treg *p = r->first.get(); p != nullptr && p->col_no != 0; p = nxt(p)) {
    r->last_treg = p;
    ++r->last_no;
  }
  const i32 G = r->grid_cols, H = r->d.rows, R = r->d.reg_rows, U = r->use_rows;
  treg *L = r->last_treg.get();
  i32 free_rows;
  if (L == nullptr) {
    free_rows = G * H;
    r->cut_rows = 0;
  } else if (type >= 3) {
    free_rows = std::max((G - L->col_no + 1) * H - (L->row + L->vis_rows), 0);
    // cut_rows is the number of rows still visible of a last region that is cut, and 0 when it
    // shows completely.
    r->cut_rows = L->vis_rows < L->rows ? L->vis_rows : 0;
  } else {
    // With G 2, U 9 and R 3, a last region at column 1, row 4 uses 6 of 18 rows and leaves 12.
    free_rows = std::max((G - L->col_no + 1) * U - (L->row - 1 + R), 0);
    r->cut_rows = 0;
  }
  r->free_rows = static_cast<u16>(std::min(free_rows, 0xFFFF));
  if (r->free_rows != 0 || L == nullptr) {
    r->more = 0;
  } else if (type <= 2) {
    // With 6 cells, 6 regions give 1, 7 give 2 and 8 or more give 3.
    const i32 d = r->reg_cnt - r->grid_rows * G;
    r->more = d <= 0 ? 1 : d == 1 ? 2 : 3;
  } else {
    // Counts the rows not shown, starting with the cut part of the last placed region. With R 3, a
    // total of up to 2 gives 1, from 3 on it gives 2, and 3 is given once a following region
    // brings it to 6.
    i64 s = L->rows - L->vis_rows;
    r->more = 0;
    for (treg *p = nxt(L); p != nullptr; p = nxt(p)) {
      s += p->rows;
      if (s >= 2 * R) {
        r->more = 3;
        break;
      }
    }
    if (r->more == 0) r->more = s < R ? 1 : 2;
  }
}

// Brings t into view by removing regions from the head, which are freed for good. For types 0 to 2
// the amount comes from reg_no, so that must be the number of t.
void scroll_reg(treg *t) {
  reg *r = owner(t);
  const u8 type = r->d.scroll;
  const i32 R = r->d.reg_rows;
  if (type <= 2) {
    const i32 cells = r->grid_rows * r->grid_cols;
    if (r->reg_no <= cells) {
      WM_ERR("scroll_reg() - bad current region");
      return;
    }
    // With 6 cells and reg_no 8, two heads go and t becomes number 6, in the last cell.
    const u16 k = static_cast<u16>(r->reg_no - cells);
    r->last_no = static_cast<u16>(r->last_no > k ? r->last_no - k : 0);
    r->reg_cnt = static_cast<u16>(r->reg_cnt - k);
    r->reg_no = static_cast<u16>(r->reg_no - k);
    if (k < r->cur_no) {
      r->cur_no = static_cast<u16>(r->cur_no - k);
    } else {
      r->cur_no = 0;
      r->cur_treg = nullptr;
    }
    // remove_treg resets the current region when it frees it, so the renumbered values are put
    // aside and restored after the loop.
    const u16 keep_no = r->cur_no;
    const ref32<treg> keep = r->cur_treg;
    for (u16 i = 0; i < k; ++i) {
      // Stops short of freeing t, which the caller goes on using.
      if (r->first.get() == nullptr || r->first.get() == t) {
        WM_ERR("scroll_reg() - a region count has been zapped");
        return;
      }
      remove_treg(r->first.get(), kScrollTexts);
    }
    r->cur_no = keep_no;
    r->cur_treg = keep;
    place(r->first.get(), 1, 1, R);
    place_up_to(t);
    return;
  }
  if (type == 3) {
    while (t->col_no == 0) {
      if (r->first.get() == t) break;
      head_gone(r);
      if (!drop_head(r, 0)) return;
      // Regions are placed again after each removal until one no longer fits; those behind it,
      // perhaps t, remain unplaced and another head has to go.
      for (treg *p = r->first.get(); p != t && nxt(p) != nullptr; p = nxt(p)) {
        get_rel_pos(p, nxt(p));
        if (nxt(p)->col_no == 0) break;
      }
    }
    ++r->last_no;
    place_up_to(t);
    return;
  }
  if (type != 4) {
    WM_ERR("scroll_reg() - bad scroll type");
    return;
  }
  if (t->col_no == 1 && t->row == 1) {
    // The hidden upper rows are flagged before vis_rows changes, since the range depends on the
    // old value: 10 rows with 3 visible flags rows 1 to 7.
    set_flags(t, 1, t->rows - t->vis_rows, kRowNew);
    t->vis_rows = static_cast<u16>(std::min<i32>(r->min_rows, t->rows));
    return;
  }
  // n is the number of rows the contents must move up.
  i64 n;
  if (t->col_no != 0) {
    n = r->min_rows - t->vis_rows;
    set_flags(t, t->vis_rows + 1, static_cast<i32>(t->vis_rows + n), kRowNew);
  } else {
    // An unplaced t needs its own min_rows, all rows of the unplaced regions before it and the cut
    // part of the last placed one. With min_rows 2, a 4-row region between and 2 rows cut, n is 8.
    n = r->min_rows;
    set_flags(t, 1, r->min_rows, kRowNew);
    treg *p = prv(t);
    while (p != nullptr && p->col_no == 0) {
      n += p->rows;
      p = prv(p);
    }
    if (p != nullptr) {
      n += p->rows - p->vis_rows;
      set_flags(p, p->vis_rows + 1, p->rows, kRowNew);
    }
  }
  // Heads that scroll out completely are removed. With n 8 and heads showing 5 and 6 rows, the
  // first goes, n becomes 3 and the second keeps 3 rows.
  while (r->first.get() != nullptr && r->first.get() != t && r->first->vis_rows <= n) {
    n -= r->first->vis_rows;
    head_gone(r);
    if (!drop_head(r, 0)) return;
  }
  // At least one row of the head stays visible, even when the head is t and n exceeds what it
  // shows.
  treg *h = r->first.get();
  // The head loses its top n rows.
  h->vis_rows = static_cast<u16>(std::max<i64>(h->vis_rows - n, 1));
  place_up_to(t);
}

// Creates a region from txt_rows lines of txt_cols characters, 0 standing for the full region
// size, and inserts it behind the current one.
u8 wm_write_reg(reg *r, const char *text, arb *items, arb *chrs) {
  if (r == nullptr) {
    WM_ERR("wm_write_reg() - bad reg");
    return 0;
  }
  const i32 R = r->d.reg_rows, RC = r->d.reg_cols;
  // These limits also keep the copies below inside the new block.
  if (r->txt_rows > R || r->txt_cols > RC || r->txt_rows < 0 || r->txt_cols < 0) {
    WM_ERR("wm_write_reg() - reg too big");
    return 0;
  }
  if (r->d.scroll == 0 && !wm_del_reg(r, 0)) {
    WM_ERR("wm_write_reg() - wm_del_reg failed");
    return 0;
  }
  const i32 tr = r->txt_rows != 0 ? r->txt_rows : R;
  const i32 tc = r->txt_cols != 0 ? r->txt_cols : RC;
  const i32 rows = r->d.scroll <= 2 ? R : tr;
  // One block holds the header, a flag byte per row and the characters: 3 rows of 20 add 63 bytes.
  const u32 size = static_cast<u32>(sizeof(treg) + rows + rows * RC);
  auto *t = static_cast<treg *>(MM_ALLOC(r->pool.get(), size));
  std::memset(t, 0, sizeof(treg));
  t->rows = rows;
  t->cols = RC;
  std::memset(treg_flags(t), kRowNew, static_cast<size_t>(rows));
  char *chars = treg_text(t);
  SET_BLANK(chars, static_cast<u32>(rows * RC));
  if (text != nullptr) {
    // The lines follow each other without terminators. Narrower ones are copied row by row over
    // the blanks: with tc 10 and RC 20 the second line goes from offset 10 to offset 20.
    if (tc == RC)
      std::memcpy(chars, text, static_cast<size_t>(tr * RC));
    else
      for (i32 i = 0; i < tr; ++i) std::memcpy(chars + i * RC, text + i * tc, static_cast<size_t>(tc));
  }
  // insert_reg finds the list through the owner, so it must be set first.
  t->owner = r;
  insert_reg(t);
  r->flags |= kRegLayout;
  // Cleared before loading, so the result reflects the two loads; a failure there leaves the
  // region in the list.
  r->status = 0;
  if (items != nullptr) load_items(r, t, items);
  if (chrs != nullptr) load_chrs(r, t, chrs);
  return r->status == 0 ? 1 : 0;
}

// Deletes the regions from the current one to n, in either direction. With 7 regions and reg_no 5,
// n 2 deletes 2 to 5, n 8 deletes 5 to 7 and n 0 deletes 5 alone.
u8 wm_del_reg(reg *r, u16 n) {
  if (r == nullptr) {
    WM_ERR("wm_del_reg - bad reg");
    return 0;
  }
  if (r->reg_cnt == 0) return 1;
  const u16 cnt = r->reg_cnt;
  u16 from = r->reg_no == 0 ? 1 : std::min(r->reg_no, cnt);
  u16 to;
  if (n < from) {
    to = from;
    if (n != 0) from = n;
  } else {
    to = std::min(n, cnt);
  }
  r->flags |= kRegLayout;
  // When everything goes, the records are deleted at once instead of region by region.
  if (from == 1 && to == cnt) {
    if (r->itm_arb) wmf::del_all(r->itm_arb.get(), "wm_del_reg() - del all");
    if (r->chr_arb) wmf::del_all(r->chr_arb.get(), "wm_del_reg() - del all");
    for (treg *t = r->first.get(); t != nullptr;) {
      treg *next = nxt(t);
      mm_free(t);
      t = next;
    }
    r->first = r->last = r->cur_treg = r->last_treg = nullptr;
    r->cur_no = r->reg_no = r->reg_cnt = r->last_no = r->cut_rows = 0;
    r->more = 0;
    r->free_rows = static_cast<u16>(std::min(r->grid_cols * r->d.rows, 0xFFFF));
    return 1;
  }
  r->reg_no = from;
  if (!SET_CUR_REG(r)) return 0;
  // The follower of a deleted region takes over its number, so the current number stays at from
  // while i merely counts.
  for (u16 i = from; i <= to; ++i) {
    treg *cur = r->cur_treg.get();
    if (cur == nullptr) break;
    treg *after = nxt(cur);
    remove_treg(cur, kDelTexts);
    --r->reg_cnt;
    // remove_treg has cleared the current region, so the follower saved beforehand is entered for
    // the next round.
    r->cur_treg = after;
    r->cur_no = after != nullptr ? from : 0;
  }
  treg *start;
  if (from == 1) {
    start = r->first.get();
    // The new head needs a place of its own, as all later positions are derived from it.
    place(start, 1, 1, r->d.scroll >= 3 ? start->rows : r->d.reg_rows);
    r->reg_no = 1;
  } else if (to == cnt) {
    r->reg_no = r->reg_cnt;
    r->cur_no = 0;
    r->cur_treg = nullptr;
    start = r->last.get();
  } else {
    // After a deletion in the middle the region before the gap is selected; its position still
    // holds, so placing resumes from there.
    r->reg_no = static_cast<u16>(from - 1);
    start = find_treg(r, r->reg_no);
  }
  if (start != nullptr) adjust_reg_pos(start);
  return 1;
}
