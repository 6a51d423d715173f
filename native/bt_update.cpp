// Insertion, deletion and moving of index entries, the balancing of pages
// (entries moved to neighbours, full pages split, under-filled pages merged)
// and page allocation with the free-page list. Everything here runs under
// the index header lock.
//
// Balancing works on temporary page buffers read in full; a step that
// cannot have its buffers does nothing and leaves the tree valid but
// unbalanced. Pages are written as each step finishes, children learn their
// new parent at once (set_parent_page), and a failed write ends the step
// with what was written so far: there is no undo.
#include <cstdio>
#include <cstring>

#include "core/mm.h"
#include "native/bt.h"

using namespace velt::bt;

namespace {

// A page built here before it is written: P bytes of 0x82 under an empty
// head of age 1.
u8 g_new_page[kBtPageSize];

// A free page's head carries the age its freeing write gives it, and no
// entries.
constexpr u16 kFreePageAge = 1;

bool write_page(bfid *b, i32 seek, u8 *page) { return biwrite(b, seek, page, kBtPageSize, kRefPage); }

bool read_full(bfid *b, u8 *buffer, i32 seek) {
  page_ref ref{buffer, static_cast<u32>(kBtPageSize), 0, 0, kRefPage};
  return read_page(b, &ref, seek);
}

void put_down(u8 *pg, int i, i32 seek, const geom &g) { put_i32(entry(pg, i, g), seek); }

// Separator s of a page takes a data seek and key value; its DOWN stays.
void put_sep(u8 *pg, int s, i32 dseek, const u8 *key, const geom &g) {
  u8 *u = unit(pg, s, g);
  put_i32(u, dseek);
  std::memmove(u + 4, key, g.K);
}

void put_unit(u8 *u, i32 dseek, const u8 *key, i32 down_after, const geom &g) {
  put_i32(u, dseek);
  std::memmove(u + 4, key, g.K);
  put_i32(u + 4 + g.K, down_after);
}

void set_root(bfid *b, i32 seek) { put_i32(b->file->hdr + kHdrKeys + b->key_idx * kBtKeyEntry + kKeyRoot, seek); }

// Children whose entries moved learn their new parent.
bool adopt(bfid *b, const i32 *children, int n, i32 parent_seek) {
  for (int i = 0; i < n; ++i)
    if (!set_parent_page(b, children[i], parent_seek)) return false;
  return true;
}

// The page X's parent Q, X's index j in Q's DOWN list and X's neighbours L
// (DOWN[j-1]) and R (DOWN[j+1]), each read in full.
struct family {
  int j;
  i32 ls;
  i32 rs;
  int pages() const { return 1 + (ls != 0) + (rs != 0); }
};

bool load_family(bfid *b, i32 parent_seek, i32 page_seek, u8 *q, u8 *l, u8 *r, family *f) {
  const geom g = geometry(b);
  if (!read_full(b, q, parent_seek)) return false;
  f->j = findlink(b, q, page_seek);
  if (f->j < 0) return false;
  f->ls = f->j > 0 ? down(q, f->j - 1, g) : 0;
  f->rs = f->j < count(q) ? down(q, f->j + 1, g) : 0;
  if (f->ls != 0 && !read_full(b, l, f->ls)) return false;
  if (f->rs != 0 && !read_full(b, r, f->rs)) return false;
  return true;
}

// Rebalancing nests up the tree; a parent chain longer than any real tree
// is a damaged index.
struct nesting {
  bfid *b;
  explicit nesting(bfid *bf) : b(bf) { ++b->depth; }
  ~nesting() { --b->depth; }
  nesting(const nesting &) = delete;
  nesting &operator=(const nesting &) = delete;
};

}  // namespace

// ---- Pages ----

int findlink(bfid *b, const u8 *page, i32 child) {
  const geom g = geometry(b);
  const int n = count(page);
  for (int j = 0; j <= n && j <= g.M; ++j)
    if (down(page, j, g) == child) return j;
  return -1;
}

bool set_parent_page(bfid *b, i32 page_seek, i32 parent_seek) {
  if (page_seek == 0) return true;
  u8 head[kBtPageHead];
  page_ref ref{head, kBtPageHead, 0, 0, kRefHead};
  bool changed;
  if (!biread(b, &ref, page_seek, &changed)) return false;
  put_i32(head + kPgParent, parent_seek);
  return biwrite(b, page_seek, head, kBtPageHead, kRefHead);
}

i32 bpage_alloc(bfid *b) {
  u8 *h = b->file->hdr;
  const int slot = b->file->handle;
  const i32 eof = get_i32(h + kHdrEof);
  std::memset(g_new_page, kBtNewPageFill, sizeof g_new_page);
  put_i32(g_new_page + kPgParent, 0);
  velt::put_u16le(g_new_page + kPgCount, 0);
  velt::put_u16le(g_new_page + kPgAge, 1);
  const i32 free_page = get_i32(h + kHdrFree);
  if (free_page == 0) {
    if (!page_seek_ok(eof) || !page_seek_ok(eof + kBtPageSize)) {
      fail(b, kBtDiskFull);
      return 0;
    }
    verify_eof(slot, eof);
    if (!write_page(b, eof, g_new_page)) return 0;
    put_i32(h + kHdrEof, eof + kBtPageSize);
    verify_eof(slot, eof + kBtPageSize);
    return bhdrwrite(b) ? eof : 0;
  }
  if (!page_seek_ok(free_page) || free_page >= eof) {
    fail(b, kBtDamaged);
    return 0;
  }
  u8 head[kBtPageHead];
  page_ref ref{head, kBtPageHead, 0, 0, kRefHead};
  bool changed;
  if (!biread(b, &ref, free_page, &changed)) return 0;
  const i32 next = get_i32(head + kPgParent);
  if (next != 0 && (!page_seek_ok(next) || next >= eof || next == free_page)) {
    fail(b, kBtDamaged);
    return 0;
  }
  if (velt::get_u16le(head + kPgCount) != 0 || velt::get_u16le(head + kPgAge) != kFreePageAge) {
    // Not a free page's head: the list runs into a page in use (a cycle
    // through a page taken before, or damage). The rest of the list is
    // dropped and the page comes from the end of the file.
    char text[kVevPathMax + 80];
    std::snprintf(text, sizeof text, "%s - free page list broken at %d, dropped", vev_handle_nam(slot), free_page);
    record_sys_err(text);
    put_i32(h + kHdrFree, 0);
    if (!bhdrwrite(b)) return 0;
    return bpage_alloc(b);
  }
  put_i32(h + kHdrFree, next);
  if (!bhdrwrite(b)) return 0;
  return write_page(b, free_page, g_new_page) ? free_page : 0;
}

void bpage_free(bfid *b, i32 page_seek) {
  u8 *h = b->file->hdr;
  u8 head[kBtPageHead];
  put_i32(head + kPgParent, get_i32(h + kHdrFree));
  velt::put_u16le(head + kPgCount, 0);
  velt::put_u16le(head + kPgAge, 0);
  // Only a page whose head now names the rest of the list joins it.
  if (!biwrite(b, page_seek, head, kBtPageHead, kRefHead)) return;
  put_i32(h + kHdrFree, page_seek);
  bhdrwrite(b);
}

// ---- Moving entries between neighbours ----

bool rotate_left(bfid *b, u8 *q, int s, u8 *l, u8 *r, int m) {
  const geom g = geometry(b);
  const int nl = count(l);
  const int nr = count(r);
  if (m <= 0 || m > nr || nl + m > g.M) return false;
  const i32 ls = down(q, s, g);
  i32 moved[256];
  for (int t = 0; t < m; ++t) moved[t] = down(r, t, g);
  put_unit(unit(l, nl, g), dseek_of(q, s, g), key_of(q, s, g), down(r, 0, g), g);
  std::memcpy(unit(l, nl + 1, g), unit(r, 0, g), (m - 1) * g.E);
  put_sep(q, s, dseek_of(r, m - 1, g), key_of(r, m - 1, g), g);
  put_down(r, 0, down(r, m, g), g);
  std::memmove(unit(r, 0, g), unit(r, m, g), (nr - m) * g.E);
  set_count(l, nl + m);
  set_count(r, nr - m);
  return adopt(b, moved, m, ls);
}

bool rotate_right(bfid *b, u8 *q, int s, u8 *l, u8 *r, int m) {
  const geom g = geometry(b);
  const int nl = count(l);
  const int nr = count(r);
  if (m <= 0 || m > nl || nr + m > g.M) return false;
  const i32 rs = down(q, s + 1, g);
  i32 moved[256];
  for (int t = 0; t < m; ++t) moved[t] = down(l, nl - m + 1 + t, g);
  std::memmove(entry(r, m, g), entry(r, 0, g), nr * g.E + 4);
  u8 *e = entry(r, m - 1, g);
  put_i32(e, down(l, nl, g));
  put_i32(e + 4, dseek_of(q, s, g));
  std::memcpy(e + 8, key_of(q, s, g), g.K);
  std::memcpy(entry(r, 0, g), entry(l, nl - m + 1, g), (m - 1) * g.E);
  put_sep(q, s, dseek_of(l, nl - m, g), key_of(l, nl - m, g), g);
  set_count(l, nl - m);
  set_count(r, nr + m);
  return adopt(b, moved, m, rs);
}

// ---- Balancing ----

void brebalance(bfid *b, i32 parent_seek, i32 page_seek) {
  if (b->depth >= kBtMaxDepth) {
    fail(b, kBtDamaged);
    return;
  }
  nesting in(b);
  temp_page x;
  if (x.p == nullptr || !read_full(b, x.p, page_seek)) return;
  const geom g = geometry(b);
  const int n = count(x.p);
  if (n < g.M / 2)
    balance_empty(b, parent_seek, page_seek, x.p);
  else if (n == g.M)
    balance_full(b, parent_seek, page_seek, x.p);
}

void balance_empty(bfid *b, i32 parent_seek, i32 page_seek, u8 *page) {
  if (parent_seek == 0) return;
  temp_page q, l, r;
  if (q.p == nullptr || l.p == nullptr || r.p == nullptr) return;
  balance_empty_1(b, parent_seek, page_seek, page, q.p, l.p, r.p);
}

void balance_full(bfid *b, i32 parent_seek, i32 page_seek, u8 *page) {
  if (parent_seek == 0) {
    balance_split(b, page_seek, page);
    return;
  }
  temp_page q, l, r;
  if (q.p == nullptr || l.p == nullptr || r.p == nullptr) return;
  balance_full_1(b, parent_seek, page_seek, page, q.p, l.p, r.p);
}

void balance_split(bfid *b, i32 page_seek, u8 *page) {
  temp_page q(true), y(true);
  if (q.p == nullptr || y.p == nullptr) return;
  balance_split_1(b, page_seek, page, q.p, y.p);
}

// An under-filled page X: emptied into its neighbours when the entries of
// the family fit one page fewer, refilled from a neighbour when it is
// empty, and removed once empty; its parent is rebalanced in turn.
void balance_empty_1(bfid *b, i32 parent_seek, i32 page_seek, u8 *x, u8 *q, u8 *l, u8 *r) {
  family f;
  if (!load_family(b, parent_seek, page_seek, q, l, r, &f)) return;
  const geom g = geometry(b);
  const int M = g.M;
  const bool hl = f.ls != 0;
  const bool hr = f.rs != 0;
  const int k = f.pages();
  const int total = count(x) + (hl ? count(l) : 0) + (hr ? count(r) : 0);
  bool dl = false, dr = false, dx = false;
  if (total < (M - 1) * (k - 1) - 2) {
    if (hl) {
      int ml = total / (k - 1) - count(l);
      if (count(l) + ml >= M - 1) ml = M - 1 - count(l);
      if (ml > count(x)) ml = count(x);
      if (ml > 0) {
        if (!rotate_left(b, q, f.j - 1, l, x, ml)) return;
        dl = dx = true;
      }
    }
    if (hr) {
      int mr = count(x);
      if (count(r) + mr >= M - 1) mr = M - 1 - count(r);
      if (mr > 0) {
        if (!rotate_right(b, q, f.j, x, r, mr)) return;
        dr = dx = true;
      }
    }
  } else if (count(x) > 0) {
    return;  // cannot be merged: it stays under-filled
  } else {
    if (hl && count(l) - M / 2 > 0) {
      if (!rotate_right(b, q, f.j - 1, l, x, count(l) - M / 2)) return;
      dl = dx = true;
    }
    if (hr && count(r) - M / 2 > 0) {
      if (!rotate_left(b, q, f.j, x, r, count(r) - M / 2)) return;
      dr = dx = true;
    }
  }
  // An empty X goes; its one child goes with the separator beside it.
  int sep = -1;
  if (count(x) == 0) {
    const i32 child = down(x, 0, g);
    if (!hl || count(l) >= M - 1) {
      if (!hr || count(r) >= M) return;
      const int nr = count(r);
      std::memmove(entry(r, 1, g), entry(r, 0, g), nr * g.E + 4);
      u8 *e = entry(r, 0, g);
      put_i32(e, child);
      put_i32(e + 4, dseek_of(q, f.j, g));
      std::memcpy(e + 8, key_of(q, f.j, g), g.K);
      set_count(r, nr + 1);
      if (!set_parent_page(b, child, f.rs)) return;
      dr = true;
      sep = f.j;
    } else {
      const int nl = count(l);
      put_unit(unit(l, nl, g), dseek_of(q, f.j - 1, g), key_of(q, f.j - 1, g), child, g);
      set_count(l, nl + 1);
      if (!set_parent_page(b, child, f.ls)) return;
      dl = true;
      sep = f.j - 1;
    }
    bpage_free(b, page_seek);
    dx = false;
  }
  if (dl && !write_page(b, f.ls, l)) return;
  if (dr && !write_page(b, f.rs, r)) return;
  if (dx && !write_page(b, page_seek, x)) return;
  if (sep >= 0) {
    // Removing separator s: the page after it takes the removed page's
    // place when the removed page stood before it.
    if (sep == f.j) put_down(q, f.j, down(q, f.j + 1, g), g);
    const int nq = count(q);
    std::memmove(unit(q, sep, g), unit(q, sep + 1, g), (nq - sep - 1) * g.E);
    set_count(q, nq - 1);
  }
  if (!write_page(b, parent_seek, q)) return;
  if (count(q) >= M / 2) return;
  if (parent(q) != 0) {
    brebalance(b, parent(q), parent_seek);
    return;
  }
  // The root lost its last separator: its one child becomes the root.
  if (count(q) != 0 || k == 1) return;
  const i32 only = down(q, 0, g);
  u8 *s = only == f.ls ? l : only == f.rs ? r : nullptr;
  if (s == nullptr) return;
  put_i32(s + kPgParent, 0);
  if (!write_page(b, only, s)) return;
  set_root(b, only);
  if (!bhdrwrite(b)) return;
  bpage_free(b, parent_seek);
}

// A full page X: entries go to neighbours with room, or X is split.
void balance_full_1(bfid *b, i32 parent_seek, i32 page_seek, u8 *x, u8 *q, u8 *l, u8 *r) {
  family f;
  if (!load_family(b, parent_seek, page_seek, q, l, r, &f)) return;
  const int M = geometry(b).M;
  const bool hl = f.ls != 0;
  const bool hr = f.rs != 0;
  const int room = (hl ? M - 1 - count(l) : 0) + (hr ? M - 1 - count(r) : 0);
  if (room < M / 4 || room < 4 * (f.pages() - 1)) {
    balance_split(b, page_seek, x);
    return;
  }
  bool moved = false;
  if (hl) {
    const int ml = (M - 1 - count(l)) / 2;
    if (ml > 0) {
      if (!rotate_left(b, q, f.j - 1, l, x, ml) || !write_page(b, f.ls, l)) return;
      moved = true;
    }
  }
  if (hr) {
    const int mr = (M - 1 - count(r)) / 2;
    if (mr > 0) {
      if (!rotate_right(b, q, f.j, x, r, mr) || !write_page(b, f.rs, r)) return;
      moved = true;
    }
  }
  if (!moved) {
    balance_split(b, page_seek, x);
    return;
  }
  if (write_page(b, page_seek, x)) write_page(b, parent_seek, q);
}

// Splits X: its last entry goes up as a new separator over a new page Y,
// which takes the upper half. A root split adds a level.
void balance_split_1(bfid *b, i32 page_seek, u8 *x, u8 *q, u8 *y) {
  const geom g = geometry(b);
  i32 qs = parent(x);
  i32 ys = 0;
  if (qs == 0) {
    qs = bpage_alloc(b);
    if (qs == 0) return;
    // Both pages are had before the header names a new root, so that a
    // failed allocation never leaves an empty root over the tree.
    ys = bpage_alloc(b);
    if (ys == 0) {
      bpage_free(b, qs);
      return;
    }
    set_root(b, qs);
    if (!bhdrwrite(b)) return;
    std::memset(q, 0, kBtPageSize);
    put_down(q, 0, page_seek, g);
    put_i32(x + kPgParent, qs);
  } else if (!read_full(b, q, qs)) {
    return;
  }
  const int j = findlink(b, q, page_seek);
  const int nq = count(q);
  const int nx = count(x);
  if (j < 0 || nq >= g.M || nx < 2) return;
  if (ys == 0) ys = bpage_alloc(b);
  if (ys == 0) return;
  std::memset(y, 0, kBtPageSize);
  put_i32(y + kPgParent, qs);
  std::memmove(unit(q, j + 1, g), unit(q, j, g), (nq - j) * g.E);
  const i32 last_down = down(x, nx, g);
  put_down(y, 0, last_down, g);
  if (!set_parent_page(b, last_down, ys)) return;
  put_unit(unit(q, j, g), dseek_of(x, nx - 1, g), key_of(x, nx - 1, g), ys, g);
  set_count(x, nx - 1);
  set_count(q, nq + 1);
  if (!rotate_right(b, q, j, x, y, (nx - 1) / 2)) return;
  if (!write_page(b, page_seek, x) || !write_page(b, ys, y) || !write_page(b, qs, q)) return;
  if (count(q) == g.M) brebalance(b, parent(q), qs);
}

// ---- Entries ----

int deletekey(bfid *b, i32 page_seek, u8 *page, int index) {
  const geom g = geometry(b);
  const int n = count(page);
  if (index < 0 || index >= n) return fail(b, kBtDamaged);
  i32 next = down(page, index + 1, g);
  if (next != 0) {
    // An inner entry is replaced by the first entry of its right subtree,
    // which is then deleted from its leaf.
    temp_page leaf;
    if (leaf.p == nullptr) return fail(b, kBtNoMemory);
    i32 at = next;
    for (int steps = 0; next != 0; ++steps) {
      if (steps >= kBtMaxDepth) return fail(b, kBtDamaged);
      at = next;
      if (!read_full(b, leaf.p, at)) return b->status;
      next = down(leaf.p, 0, g);
    }
    if (count(leaf.p) == 0) return fail(b, kBtDamaged);
    put_sep(page, index, dseek_of(leaf.p, 0, g), key_of(leaf.p, 0, g), g);
    if (!write_page(b, page_seek, page)) return b->status;
    return deletekey(b, at, leaf.p, 0);
  }
  std::memmove(unit(page, index, g), unit(page, index + 1, g), (n - index - 1) * g.E);
  set_count(page, n - 1);
  if (!write_page(b, page_seek, page)) return b->status;
  if (n - 1 < g.M / 2 && parent(page) != 0) brebalance(b, parent(page), page_seek);
  return b->status;
}

int buinsert(bfid *b, const void *record, i32 dseek) {
  int st = getroot(b);
  if (st != kBtOk) return st;
  const geom g = geometry(b);
  u8 key[256] = {};
  getlkey(b->file, b->key_idx, record, kBtWholeRecord, key, false);
  const int full = seg_count(b);
  int i = 0;
  for (int steps = 0;; ++steps) {
    if (steps >= kBtMaxDepth) return fail(b, kBtDamaged);
    // A full page never stays in the tree.
    if (count(b->work.buf) >= g.M) return fail(b, kBtDamaged);
    if (findkey(b, key, full, &i) == 0) return fail(b, kBtDuplicate);
    const i32 next = down(b->work.buf, i, g);
    if (next == 0) break;
    if (!work_on(b, next)) return b->status;
  }
  u8 *pg = b->work.buf;
  const int n = count(pg);
  std::memmove(unit(pg, i + 1, g), unit(pg, i, g), (n - i) * g.E);
  put_unit(unit(pg, i, g), dseek, key, 0, g);
  set_count(pg, n + 1);
  b->place = -1;
  if (!write_page(b, b->last_seek, pg)) return b->status;
  if (n + 1 == g.M) brebalance(b, parent(pg), b->last_seek);
  return b->status;
}

namespace {

// Positions on the entry of the record's key value and this data seek.
int find_entry(bfid *b, const void *record, i32 dseek) {
  std::memset(b->key, 0, sizeof b->key);
  getlkey(b->file, b->key_idx, record, kBtWholeRecord, b->key, false);
  b->place = -1;
  b->dseek = dseek;
  return bsync(b, kSeekEqual);
}

}  // namespace

int budelete(bfid *b, const void *record, i32 dseek) {
  int st = find_entry(b, record, dseek);
  if (st != kBtOk) return st;
  st = deletekey(b, b->last_seek, b->work.buf, b->place);
  b->place = -1;
  return st;
}

int bumove_rec(bfid *b, const void *record, i32 old_seek, i32 new_seek) {
  int st = find_entry(b, record, old_seek);
  if (st != kBtOk) return st;
  put_i32(entry(b->work.buf, b->place, geometry(b)) + 4, new_seek);
  b->place = -1;
  write_page(b, b->last_seek, b->work.buf);
  return b->status;
}

// ---- Operations under the header lock ----

int binsert(bfid *b, const void *record, i32 dseek) {
  return under_lock(b, true, [&] { return buinsert(b, record, dseek); });
}

int bdelete(bfid *b, const void *record, i32 dseek) {
  return under_lock(b, true, [&] { return budelete(b, record, dseek); });
}

int bmove_rec(bfid *b, const void *record, i32 old_seek, i32 new_seek) {
  return under_lock(b, true, [&] { return bumove_rec(b, record, old_seek, new_seek); });
}

int breinsert(bfid *b, const void *old_record, const void *new_record, i32 old_seek, i32 new_seek) {
  if ((b->options & kBfidValid) == 0) return fail(b, kBtInvalid);
  u8 old_key[256] = {};
  u8 new_key[256] = {};
  getlkey(b->file, b->key_idx, old_record, kBtWholeRecord, old_key, false);
  getlkey(b->file, b->key_idx, new_record, kBtWholeRecord, new_key, false);
  if (bkeycmp(b, old_key, seg_count(b), new_key) == 0) {
    if (old_seek == new_seek) return fail(b, kBtOk);
    return bmove_rec(b, new_record, old_seek, new_seek);
  }
  int st = binsert(b, new_record, new_seek);
  if (st == kBtKeyCreated) st = kBtOk;
  if (st != kBtOk) return st;
  return bdelete(b, old_record, old_seek);
}
