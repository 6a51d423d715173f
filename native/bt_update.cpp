// Insertion, deletion and moving of index entries, the balancing of pages
// (entries moved to neighbours, full pages split, under-filled pages merged)
// and page allocation with the free-page list. Everything here runs under
// the index header lock.
//
// Balancing works on temporary page buffers read in full; a step that
// cannot have its buffers does nothing and leaves the tree valid but
// unbalanced. A step writes the pages that take entries, and the new pages
// of a split, before the page that pointed at those entries: a writer
// stopped between two writes leaves every entry reachable by a search. The
// new pages of a split are had first, so that a full disk stops it before
// anything in the tree has changed.
//
// An insertion that balances and every deletion run under a journal: the
// first write of each page and of the header keeps the image it replaces,
// and when a step fails (a full disk, a failed read or write, a damaged
// page) the images go back, newest first, and the pages the change took
// from the end of the file join the free-page list. The change then leaves
// the tree as it found it and reports the failure, so that the data file
// layer can undo the record it belongs to.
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

// ---- The journal ----

}  // namespace

struct velt::bt::journal {
  // One page (seek > 0) or the header (seek 0) written by the change.
  struct rec {
    rec *next;  // the one written first before it
    i32 seek;
    bool fresh;  // taken from beyond the end of the file: no image
    u8 image[kBtPageSize];
  };
  bt_file *file = nullptr;
  i32 eof = 0;  // the end of the file's pages when the change began
  int failed = 0;
  rec *newest = nullptr;

  journal() = default;
  journal(const journal &) = delete;
  journal &operator=(const journal &) = delete;
  // Also when a system error unwinds through the change.
  ~journal() {
    if (active_journal == this) active_journal = nullptr;
    while (newest != nullptr) {
      rec *r = newest;
      newest = r->next;
      mm_free(r);
    }
  }
  rec *find(i32 seek) const {
    for (rec *r = newest; r != nullptr; r = r->next)
      if (r->seek == seek) return r;
    return nullptr;
  }
};

bool velt::bt::journal_keep(bfid *b, i32 seek) {
  journal *j = active_journal;
  if (j->file != b->file || j->find(seek) != nullptr) return true;
  auto *r = static_cast<journal::rec *>(MM_ALLOC(mm_generic_pool(), sizeof(journal::rec)));
  if (r == nullptr) return false;
  r->seek = seek;
  r->fresh = seek != 0 && seek >= j->eof;
  if (!r->fresh) {
    const int slot = b->file->handle;
    const auto len = seek == 0 ? static_cast<i32>(kBtHdrLen) : kBtPageSize;
    if (velt_seek(slot, seek, 0) != seek || velt_read(slot, r->image, len) != len) {
      mm_free(r);
      return false;
    }
  }
  r->next = j->newest;
  j->newest = r;
  return true;
}

void velt::bt::journal_failed(int status) {
  if (active_journal->failed == 0) active_journal->failed = status;
}

namespace {

// Runs one change of the tree under a journal (a change inside another
// shares the outer one). The change's status, or the first failure met.
template <class Op>
int journaled(bfid *b, Op op) {
  if (active_journal != nullptr) return op();
  journal j;
  j.file = b->file;
  j.eof = get_i32(b->file->hdr + kHdrEof);
  active_journal = &j;
  int st = op();
  active_journal = nullptr;
  if (j.failed != 0) st = j.failed;
  if (j.failed != 0 && j.newest != nullptr) {
    // Pages newest first, then the header as it was with the end of the
    // file as it is now, then the pages taken from the end go on the free
    // list. A write that fails here ends the undo: the failure is reported
    // either way.
    const i32 eof_now = get_i32(b->file->hdr + kHdrEof);
    bool ok = true;
    for (journal::rec *r = j.newest; r != nullptr && ok; r = r->next) {
      if (r->seek == 0 || r->fresh) continue;
      // The page comes back with its own age (the write adds one): a
      // reader that holds it as it was holds it right, and every image the
      // change wrote has a younger age.
      u8 *img = r->image;
      velt::put_u16le(img + kPgAge, static_cast<u16>(velt::get_u16le(img + kPgAge) - 1));
      ok = biwrite(b, r->seek, img, kBtPageSize, kRefPage);
    }
    if (journal::rec *h = j.find(0); ok && h != nullptr) {
      const u16 age = velt::get_u16le(b->file->hdr + kHdrAge);
      std::memcpy(b->file->hdr, h->image, kBtHdrLen);
      velt::put_u16le(b->file->hdr + kHdrAge, age);
      put_i32(b->file->hdr + kHdrEof, eof_now);
      ok = bhdrwrite(b);
    }
    for (journal::rec *r = j.newest; r != nullptr && ok; r = r->next)
      if (r->fresh && r->seek + kBtPageSize <= eof_now) bpage_free(b, r->seek);
    b->place = -1;
    b->work.age = 0;
  }
  return fail(b, st);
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

namespace {

// The children whose entries a move took to another page; they learn their
// new parent once the pages that now hold them are written.
struct moved_children {
  i32 seeks[kBtPageSize / 8 + 1];
  int n = 0;
  i32 to = 0;
  bool adopt(bfid *b) const {
    for (int i = 0; i < n; ++i)
      if (!set_parent_page(b, seeks[i], to)) return false;
    return true;
  }
};

// rotate_left and rotate_right in memory, the children left to the caller.
bool move_left(bfid *b, u8 *q, int s, u8 *l, u8 *r, int m, moved_children *kids) {
  const geom g = geometry(b);
  const int nl = count(l);
  const int nr = count(r);
  if (m <= 0 || m > nr || nl + m > g.M) return false;
  kids->to = down(q, s, g);
  for (int t = 0; t < m; ++t) kids->seeks[kids->n++] = down(r, t, g);
  put_unit(unit(l, nl, g), dseek_of(q, s, g), key_of(q, s, g), down(r, 0, g), g);
  std::memcpy(unit(l, nl + 1, g), unit(r, 0, g), (m - 1) * g.E);
  put_sep(q, s, dseek_of(r, m - 1, g), key_of(r, m - 1, g), g);
  put_down(r, 0, down(r, m, g), g);
  std::memmove(unit(r, 0, g), unit(r, m, g), (nr - m) * g.E);
  set_count(l, nl + m);
  set_count(r, nr - m);
  return true;
}

bool move_right(bfid *b, u8 *q, int s, u8 *l, u8 *r, int m, moved_children *kids) {
  const geom g = geometry(b);
  const int nl = count(l);
  const int nr = count(r);
  if (m <= 0 || m > nl || nr + m > g.M) return false;
  kids->to = down(q, s + 1, g);
  for (int t = 0; t < m; ++t) kids->seeks[kids->n++] = down(l, nl - m + 1 + t, g);
  std::memmove(entry(r, m, g), entry(r, 0, g), nr * g.E + 4);
  u8 *e = entry(r, m - 1, g);
  put_i32(e, down(l, nl, g));
  put_i32(e + 4, dseek_of(q, s, g));
  std::memcpy(e + 8, key_of(q, s, g), g.K);
  std::memcpy(entry(r, 0, g), entry(l, nl - m + 1, g), (m - 1) * g.E);
  put_sep(q, s, dseek_of(l, nl - m, g), key_of(l, nl - m, g), g);
  set_count(l, nl - m);
  set_count(r, nr + m);
  return true;
}

}  // namespace

bool rotate_left(bfid *b, u8 *q, int s, u8 *l, u8 *r, int m) {
  moved_children kids;
  return move_left(b, q, s, l, r, m, &kids) && kids.adopt(b);
}

bool rotate_right(bfid *b, u8 *q, int s, u8 *l, u8 *r, int m) {
  moved_children kids;
  return move_right(b, q, s, l, r, m, &kids) && kids.adopt(b);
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

// A full page X: entries go to neighbours with room, or X is split. The
// neighbours and the parent are written before X, which gives the entries
// up.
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
  moved_children to_l, to_r;
  const int ml = hl ? (M - 1 - count(l)) / 2 : 0;
  if (ml > 0 && !move_left(b, q, f.j - 1, l, x, ml, &to_l)) return;
  const int mr = hr ? (M - 1 - count(r)) / 2 : 0;
  if (mr > 0 && !move_right(b, q, f.j, x, r, mr, &to_r)) return;
  if (ml <= 0 && mr <= 0) {
    balance_split(b, page_seek, x);
    return;
  }
  // Children that went right learn their parent before X is written, and
  // those that went left after it: a scan that climbs from a child always
  // goes on to the right, never back to entries it has passed.
  if (ml > 0 && !write_page(b, f.ls, l)) return;
  if (mr > 0 && !write_page(b, f.rs, r)) return;
  if (!write_page(b, parent_seek, q) || !to_r.adopt(b) || !write_page(b, page_seek, x)) return;
  to_l.adopt(b);
}

// Splits X: its last entry goes up as a new separator over a new page Y,
// which takes the upper half. A root split adds a level: a new root Q over
// X and Y. The new pages are had first and written first; X, written last,
// hands its upper half over (for a root split, its new parent link makes
// Q the root), and the header then names the new root.
void balance_split_1(bfid *b, i32 page_seek, u8 *x, u8 *q, u8 *y) {
  const geom g = geometry(b);
  const int nx = count(x);
  i32 qs = parent(x);
  const bool root = qs == 0;
  if (root) {
    std::memset(q, 0, kBtPageSize);
    put_down(q, 0, page_seek, g);
  } else if (!read_full(b, q, qs)) {
    return;
  }
  const int j = findlink(b, q, page_seek);
  const int nq = count(q);
  if (j < 0 || nq >= g.M || nx < 2) return;
  if (root && (qs = bpage_alloc(b)) == 0) return;
  const i32 ys = bpage_alloc(b);
  if (ys == 0) return;
  std::memset(y, 0, kBtPageSize);
  put_i32(y + kPgParent, qs);
  std::memmove(unit(q, j + 1, g), unit(q, j, g), (nq - j) * g.E);
  moved_children kids;
  kids.seeks[kids.n++] = down(x, nx, g);
  put_down(y, 0, down(x, nx, g), g);
  put_unit(unit(q, j, g), dseek_of(x, nx - 1, g), key_of(x, nx - 1, g), ys, g);
  set_count(x, nx - 1);
  set_count(q, nq + 1);
  if (!move_right(b, q, j, x, y, (nx - 1) / 2, &kids)) return;
  kids.to = ys;
  put_i32(x + kPgParent, qs);
  if (!write_page(b, ys, y) || !write_page(b, qs, q) || !kids.adopt(b) || !write_page(b, page_seek, x)) return;
  if (root) {
    set_root(b, qs);
    if (!bhdrwrite(b)) return;
  }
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

namespace {

// The pages of the last uniqueness search (buhas) that found a key value
// free, from the root to the leaf, with their ages: the insert of that
// value that follows (brfput's, once the record has its space) takes the
// leaf and place found there without a new walk from the root, while every
// page of the path still has its age in a file that no other process can
// open and whose header lock this process has kept since (bt_run_hold).
// A header write (a new root, a page had or freed, a rebuilt index) drops
// it.
struct descent {
  const bfid *b = nullptr;
  const bt_file *file = nullptr;
  int key_idx = -1;
  u32 hdr_changes = 0;
  int depth = 0;
  int at = 0;
  i32 seek[kBtMaxDepth];
  u16 age[kBtMaxDepth];
  u8 key[256];
};
descent g_last;

// The leaf of the last search for the same value, with the work page on it
// and the place in *at; false when it cannot be taken so.
bool last_leaf(bfid *b, const u8 *key, int *at) {
  descent &d = g_last;
  if (d.b != b || d.file != b->file || d.key_idx != b->key_idx) return false;
  d.b = nullptr;
  const geom g = geometry(b);
  if (!b->file->run_held || d.hdr_changes != bt_hdr_changes || d.depth <= 0 || std::memcmp(d.key, key, g.K) != 0)
    return false;
  for (int i = 0; i < d.depth; ++i) {
    u16 age = 0;
    if (!vev_map_u16(b->file->handle, d.seek[i] + static_cast<i32>(kPgAge), &age) || age != d.age[i]) return false;
  }
  const int leaf = d.depth - 1;
  b->place = -1;
  if (!work_on(b, d.seek[leaf]) || b->work.age != d.age[leaf]) return false;
  *at = d.at;
  return true;
}

// Descends from the root to the leaf where the record's key value of the
// current key goes, the work page on it and its place in *at: kBtOk, or
// kBtDuplicate when a page holds the value, or a failure. An insert takes
// the last search's leaf when it can (last_leaf); a search keeps its path.
int descend(bfid *b, const void *record, u8 *key, int *at, bool insert) {
  if (insert && (b->options & kBfidValid) != 0 && b->key_idx >= 0 && b->key_idx < key_count(b->file)) {
    getlkey(b->file, b->key_idx, record, kBtWholeRecord, key, false);
    if (last_leaf(b, key, at)) return fail(b, kBtOk);
  }
  int st = getroot(b);
  if (st != kBtOk) return st;
  const geom g = geometry(b);
  getlkey(b->file, b->key_idx, record, kBtWholeRecord, key, false);
  const int full = seg_count(b);
  descent &d = g_last;
  if (!insert) d.b = nullptr;
  int depth = 0;
  for (int steps = 0;; ++steps) {
    if (steps >= kBtMaxDepth) return fail(b, kBtDamaged);
    // A full page never stays in the tree.
    if (count(b->work.buf) >= g.M) return fail(b, kBtDamaged);
    if (findkey(b, key, full, at) == 0) return fail(b, kBtDuplicate);
    if (!insert) {
      d.seek[depth] = b->last_seek;
      d.age[depth] = b->work.age;
    }
    ++depth;
    const i32 next = down(b->work.buf, *at, g);
    if (next == 0) {
      if (!insert) {
        d.b = b;
        d.file = b->file;
        d.key_idx = b->key_idx;
        d.hdr_changes = bt_hdr_changes;
        d.depth = depth;
        d.at = *at;
        std::memcpy(d.key, key, g.K);
      }
      break;
    }
    if (!work_on(b, next)) return b->status;
  }
  return fail(b, kBtOk);
}

}  // namespace

int buinsert(bfid *b, const void *record, i32 dseek) {
  u8 key[256] = {};
  int i = 0;
  const int st = descend(b, record, key, &i, true);
  if (st != kBtOk) return st;
  const geom g = geometry(b);
  u8 *pg = b->work.buf;
  const int n = count(pg);
  const i32 at = b->last_seek;
  auto add = [&] {
    std::memmove(unit(pg, i + 1, g), unit(pg, i, g), (n - i) * g.E);
    put_unit(unit(pg, i, g), dseek, key, 0, g);
    set_count(pg, n + 1);
    b->place = -1;
    if (!write_page(b, at, pg)) return b->status;
    if (n + 1 == g.M) brebalance(b, parent(pg), at);
    return static_cast<u16>(kBtOk);
  };
  // A leaf that fills up is balanced at once: that change is journaled.
  return n + 1 < g.M ? add() : journaled(b, add);
}

int buhas(bfid *b, const void *record) {
  u8 key[256] = {};
  int i = 0;
  return descend(b, record, key, &i, false);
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
  st = journaled(b, [b] { return deletekey(b, b->last_seek, b->work.buf, b->place); });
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

int bureinsert(bfid *b, const void *old_record, const void *new_record, i32 old_seek, i32 new_seek) {
  u8 old_key[256] = {};
  u8 new_key[256] = {};
  getlkey(b->file, b->key_idx, old_record, kBtWholeRecord, old_key, false);
  getlkey(b->file, b->key_idx, new_record, kBtWholeRecord, new_key, false);
  if (bkeycmp(b, old_key, seg_count(b), new_key) == 0) {
    if (old_seek == new_seek) return fail(b, kBtOk);
    return bumove_rec(b, new_record, old_seek, new_seek);
  }
  int st = buinsert(b, new_record, new_seek);
  if (st == kBtKeyCreated) st = kBtOk;
  if (st != kBtOk) return st;
  st = budelete(b, old_record, old_seek);
  // A move that cannot end leaves the key as it was.
  if (st != kBtOk) budelete(b, new_record, new_seek);
  return fail(b, st);
}

int breinsert(bfid *b, const void *old_record, const void *new_record, i32 old_seek, i32 new_seek) {
  return under_lock(b, true, [&] { return bureinsert(b, old_record, new_record, old_seek, new_seek); });
}
