// Search, positioning and next: the root, the search in one page and down
// the tree, re-establishing a position from its key value and data seek,
// the step to the next entry, and the first and next operations under the
// header lock.
//
// A position (work page, place, key value, data seek, state) is a hint: a
// search or bsync without the header lock may meet pages another process is
// changing, and every use of a position re-validates it from the key value
// and the data seek first.
#include <cstring>
#include <ctime>
#include <utility>

#include "core/com.h"
#include "core/mark.h"
#include "core/mm.h"
#include "core/ss.h"
#include "native/bt.h"

using namespace velt::bt;

namespace {

// The report of an entry that cannot be copied out of its page, in place
// of the fault the copy would have been.
void report_bad_copy(bfid *b, int path, const geom &g, bool bad_dst, bool bad_src) {
  if (velt::except_dump_point != nullptr) velt::except_dump_point("skipnext(1) threw exception\n", nullptr);
  std::FILE *to = vev_open_report("skipnext.out");
  time_t now = time(nullptr);
  tm local{};
  localtime_r(&now, &local);
  char when[64];
  std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &local);
  const len_str *pid = os_info(11);
  std::fprintf(to, "\nTime/Date - %s\n", when);
  std::fprintf(to, "UID         = %3.3s\n", com != nullptr ? com->user_id : "   ");
  std::fprintf(to, "Process ID  = %.*s\n", static_cast<int>(pid->len), pid->str.get());
  std::fprintf(to, "path        = %d\n", path);
  std::fprintf(to, "place       = %d\n", b->place);
  std::fprintf(to, "setlen      = %d\n", static_cast<int>(g.E));
  std::fprintf(to, "bfid        = %p\n", static_cast<void *>(b));
  std::fprintf(to, "bfid->bwork = %p\n", static_cast<void *>(b->work.buf));
  std::fprintf(to, "last_seek   = %d\n", b->last_seek);
  std::fprintf(to, "curkeylen   = %d\n", static_cast<int>(g.K));
  std::fprintf(to, "bad dst     = %d\n", bad_dst ? 1 : 0);
  std::fprintf(to, "bad src     = %d\n", bad_src ? 1 : 0);
  vev_close_report(to);
}

// Moves on from an entry equal to key on n segments to the first entry
// greater on them: state 4, or 9 at the end (a step that does not move
// forward is a damaged index).
int next_greater(bfid *b, const u8 *key, int n) {
  for (;;) {
    int st = bunext(b);
    if (st == kBtEnd) return fail(b, kBtNotFound);
    if (st != kBtOk) return st;
    if (bkeycmp(b, b->key, n, key) > 0) {
      b->state = kStateAfter;
      return fail(b, kBtOk);
    }
  }
}

}  // namespace

int getroot(bfid *b) {
  if ((b->options & kBfidValid) == 0) return fail(b, kBtInvalid);
  // A header that cannot be read again has no key table to go by.
  if (!bhdrcheck(b)) return fail(b, kBtDamaged);
  if (!chk_step_in_use(b)) return b->status;
  if (b->key_idx < 0) return fail(b, kBtEnd);
  if (b->key_idx >= key_count(b->file)) return fail(b, kBtNoKey);
  b->place = -1;
  u8 *entry = b->file->hdr + kHdrKeys + b->key_idx * kBtKeyEntry;
  const i32 root = get_i32(entry + kKeyRoot);
  if (!work_on(b, root)) return b->status;
  for (int steps = 0; parent(b->work.buf) != 0; ++steps) {
    if (steps >= kBtMaxDepth) return fail(b, kBtDamaged);
    if (!work_on(b, parent(b->work.buf))) return b->status;
  }
  // The header is written only under the header lock: a search runs
  // without it, and its header image may be older than the file's.
  if (b->last_seek != root && holds_header_lock(b)) {
    put_i32(entry + kKeyRoot, b->last_seek);
    if (!bhdrwrite(b)) return b->status;
  }
  return fail(b, kBtOk);
}

int findkey(bfid *b, const u8 *key, int n, int *index) {
  const geom g = geometry(b);
  const u8 *pg = b->work.buf;
  const int entries = count(pg);
  const bool full = n >= seg_count(b);
  int lo = 0;
  int hi = entries;
  while (lo < hi) {
    const int mid = (lo + hi - 1) / 2;
    const int c = bkeycmp(b, key, n, key_of(pg, mid, g));
    if (c < 0) {
      hi = mid;
    } else if (c > 0) {
      lo = mid + 1;
    } else {
      if (full || mid <= lo) {
        *index = mid;
        return 0;
      }
      // With a partial key the first of several equal entries is found.
      hi = mid + 1;
    }
  }
  *index = lo;
  return lo < entries ? -1 : 1;
}

int blseek(bfid *b, int mode, const u8 *key, int n) {
  if ((mode & kSeekAtOrAfter) == 0) mode = kSeekEqual;
  // Only an answer found inside one page is sure of itself (see bseek).
  b->edge = true;
  int st = getroot(b);
  if (st != kBtOk) return st;
  const geom g = geometry(b);
  const bool full = n >= seg_count(b);
  struct {
    bool held = false;
    u8 key[256];
    i16 place = 0;
    i32 dseek = 0;
    i32 seek = 0;
  } cand;
  int r = 0;
  int i = 0;
  for (int steps = 0;; ++steps) {
    if (steps >= kBtMaxDepth) return fail(b, kBtDamaged);
    const u8 *pg = b->work.buf;
    r = findkey(b, key, n, &i);
    i32 next;
    if (r == 0) {
      take(b, i, g);
      next = down(pg, i, g);
      if (full || next == 0) {
        cand.held = false;
        break;
      }
      // Look below for an earlier entry equal on the n segments.
      cand.held = true;
      std::memcpy(cand.key, b->key, sizeof cand.key);
      cand.place = b->place;
      cand.dseek = b->dseek;
      cand.seek = b->last_seek;
    } else {
      next = down(pg, r < 0 ? i : count(pg), g);
    }
    if (next == 0) break;
    if (!work_on(b, next)) return b->status;
  }
  const u8 *pg = b->work.buf;
  const int entries = count(pg);
  if (cand.held && (mode & kSeekEqual) != 0) {
    b->work.age = 0;
    if (!work_on(b, cand.seek)) return b->status;
    if (cand.place >= count(b->work.buf)) return fail(b, kBtNotFound);
    std::memcpy(b->key, cand.key, sizeof b->key);
    b->place = cand.place;
    b->dseek = cand.dseek;
    r = 0;
  }
  if (r == 0 && (mode & kSeekEqual) != 0) {
    b->state = kStateEqual;
    // The entry itself, or the first of several equal on a partial key
    // with an entry before it in the same leaf.
    b->edge = !full && i == 0;
    return fail(b, kBtOk);
  }
  if (r > 0 && (mode & kSeekGreater) != 0) {
    b->place = static_cast<i16>(entries - 1);
    i32 ds;
    st = skipnext(b, &ds);
    if (st != kBtOk) return st;
    b->dseek = ds;
    b->state = kStateAfter;
    // Climbing back may reach an entry equal on the n segments of a
    // partial key; "greater" wants the first entry after them.
    if ((mode & kSeekEqual) == 0 && bkeycmp(b, b->key, n, key) == 0) return next_greater(b, key, n);
    return fail(b, kBtOk);
  }
  if (r != 0 && i >= entries) return fail(b, entries == 0 && parent(pg) != 0 ? kBtDamaged : kBtNotFound);
  if (r < 0) {
    take(b, i, g);
    if ((mode & kSeekGreater) != 0) {
      b->state = kStateAfter;
      b->edge = i == 0;
      return fail(b, kBtOk);
    }
  }
  if (r == 0 && (mode & kSeekGreater) != 0) return next_greater(b, key, n);
  return fail(b, kBtNotFound);
}

int bsync(bfid *b, int mode) {
  if (b->key_idx < 0) {
    if (b->status == kBtOk) b->status = kBtEnd;
    return b->status;
  }
  const geom g = geometry(b);
  const i32 d = b->dseek;
  const int p = b->place;
  b->place = -1;
  if (p >= 0 && (mode & kSeekEqual) != 0 && page_seek_ok(b->last_seek)) {
    bool changed;
    if (!read_page(b, &b->work, b->last_seek, &changed)) return b->status;
    if (!changed && p < count(b->work.buf) && std::memcmp(key_of(b->work.buf, p, g), b->key, g.K) == 0) {
      b->place = static_cast<i16>(p);
      b->state = kStateEqual;
    }
  }
  if (b->place == -1) {
    u8 key[sizeof b->key];
    std::memcpy(key, b->key, sizeof key);
    int st = blseek(b, mode, key, seg_count(b));
    if (st != kBtOk) return st;
    if (b->place < 0) return fail(b, kBtNotFound);
  }
  if (b->state == kStateEqual) {
    if (dseek_of(b->work.buf, b->place, g) == d) return fail(b, kBtOk);
    // Another entry with the same key value.
    if ((mode & kSeekGreater) != 0) return fail(b, kBtOk);
    return fail(b, kBtNotFound);
  }
  return b->status;
}

int skipnext(bfid *b, i32 *dseek) {
  const geom g = geometry(b);
  const int p = b->place;
  int path;
  if (p >= -1 && p < count(b->work.buf) && down(b->work.buf, p + 1, g) != 0) {
    // Down the right subtree to its first leaf.
    path = 1;
    b->place = -1;
    i32 next = down(b->work.buf, p + 1, g);
    for (int steps = 0;; ++steps) {
      if (steps >= kBtMaxDepth) return fail(b, kBtDamaged);
      if (!work_on(b, next)) return b->status;
      next = down(b->work.buf, 0, g);
      if (next == 0) break;
    }
    b->place = 0;
  } else if (p < count(b->work.buf) - 1) {
    path = 2;
    b->place = static_cast<i16>(p + 1);
  } else {
    // Up to the first ancestor that has an entry after the child.
    path = 3;
    b->place = -1;
    for (int steps = 0;; ++steps) {
      if (steps >= kBtMaxDepth) return fail(b, kBtDamaged);
      const i32 child = b->last_seek;
      const i32 up = parent(b->work.buf);
      if (up == 0) return fail(b, kBtEnd);
      if (!work_on(b, up)) return b->status;
      const int j = findlink(b, b->work.buf, child);
      if (j < 0) return fail(b, kBtDamaged);
      if (j < count(b->work.buf)) {
        b->place = static_cast<i16>(j);
        break;
      }
    }
  }
  const bool bad_src = b->place < 0 || b->place >= count(b->work.buf);
  const bool bad_dst = g.K > kBtMaxKeyLen;
  if (bad_src || bad_dst) {
    report_bad_copy(b, path, g, bad_dst, bad_src);
    return fail(b, kBtSysErr);
  }
  std::memcpy(b->key, key_of(b->work.buf, b->place, g), g.K);
  *dseek = dseek_of(b->work.buf, b->place, g);
  return fail(b, kBtOk);
}

namespace {

// Down from the root to the key's first entry or, with last, its last.
int to_end(bfid *b, bool last) {
  int st = getroot(b);
  if (st != kBtOk) return st;
  const geom g = geometry(b);
  if (count(b->work.buf) == 0) {
    // An empty index has no first entry, and no position to read by.
    b->dseek = -1;
    return fail(b, kBtEnd);
  }
  for (int steps = 0;; ++steps) {
    // The last link of a page that holds more than it can lies past it.
    const int n = count(b->work.buf);
    if (steps >= kBtMaxDepth || (last && n > g.M)) return fail(b, kBtDamaged);
    const i32 next = down(b->work.buf, last ? n : 0, g);
    if (next == 0) break;
    if (!work_on(b, next)) return static_cast<int>(b->status);
    if (count(b->work.buf) == 0) return fail(b, kBtDamaged);
  }
  take(b, last ? count(b->work.buf) - 1 : 0, g);
  return fail(b, kBtOk);
}

}  // namespace

int bufirst(bfid *b) { return to_end(b, false); }

int bulast(bfid *b) { return to_end(b, true); }

namespace {

// Whether a page just read under the lock is a leaf with entries whose
// parent is the page at up.
bool leaf_under(const u8 *pg, i32 up, const geom &g) {
  const int n = count(pg);
  return down(pg, 0, g) == 0 && n > 0 && n <= g.M && parent(pg) == up;
}

// The run of leaves after the one read ahead, read under the same lock:
// the page above and the leaf ahead copied, then the children after it
// until the page above has no more or kBtRunLeaves are held. A leaf that
// cannot be had ends the run; without memory there is none.
void read_run(bfid *b, const geom &g) {
  const u8 *pg = b->work.buf;
  if (b->run == nullptr) b->run = static_cast<u8 *>(MM_ALLOC(mm_generic_pool(), (1 + kBtRunLeaves) * kBtPageSize));
  if (b->run == nullptr) return;
  std::memcpy(b->run, pg, kBtPageSize);
  std::memcpy(b->run + kBtPageSize, b->ahead.buf, kBtPageSize);
  b->run_seek[0] = b->work.cur;
  b->run_age[0] = b->work.age;
  b->run_seek[1] = b->ahead.cur;
  b->run_age[1] = b->ahead.age;
  b->run_first = static_cast<i16>(b->place + 1);
  int k = 2;
  for (const int n = count(pg); k <= kBtRunLeaves && b->run_first + k - 1 <= n; ++k) {
    page_ref ref{b->run + k * kBtPageSize, static_cast<u32>(kBtPageSize), 0, 0, kRefPage};
    bool changed;
    const i32 child = down(pg, b->run_first + k - 1, g);
    if (!read_page(b, &ref, child, &changed) || !leaf_under(ref.buf, b->work.cur, g)) break;
    b->run_seek[k] = child;
    b->run_age[k] = ref.age;
  }
  b->run_n = static_cast<u8>(k);
}

// After a locked step that stops on an entry of a page above the leaves,
// whose right child is a leaf: that leaf, read under the same lock, for
// the next step (see step_down), and the leaves after it (read_run).
void read_ahead(bfid *b) {
  b->ahead_whole = false;
  b->run_n = 0;
  const geom g = geometry(b);
  const u8 *pg = b->work.buf;
  if (!b->work_whole || b->place < 0 || b->place >= count(pg) || down(pg, 0, g) == 0) return;
  bool changed;
  if (read_page(b, &b->ahead, down(pg, b->place + 1, g), &changed) && holds_header_lock(b)) {
    b->ahead_whole = down(b->ahead.buf, 0, g) == 0 && count(b->ahead.buf) > 0;
    if (b->ahead_whole && leaf_under(b->ahead.buf, b->work.cur, g)) read_run(b, g);
  }
  fail(b, kBtOk);
}

// The entries of a sound index are unique and ascending, so that every
// step moves forward in key order. One that does not is looked up again
// once from the root: a writer stopped in the middle of a split leaves the
// upper half of a page both in the page and in the new page the parent
// already names, and the parent leads past it. A step that still does not
// move forward is a damaged index: a page that a killed writer left half
// written (its count new, the entry past the old ones never written) leads
// back to the start, for ever.
int step_from(bfid *b) {
  u8 from[sizeof b->key];
  std::memcpy(from, b->key, sizeof from);
  const i32 from_dseek = b->dseek;
  for (int again = 0;; ++again) {
    int st = bsync(b, kSeekAtOrAfter);
    if (st == kBtNotFound) return fail(b, kBtEnd);
    if (st != kBtOk) return st;
    if (b->state != kStateAfter) {
      i32 ds;
      st = skipnext(b, &ds);
      if (st != kBtOk) return st;
      b->dseek = ds;
    }
    if (bkeycmp(b, from, seg_count(b), b->key) < 0) return fail(b, kBtOk);
    if (again > 0) return fail(b, kBtDamaged);
    std::memcpy(b->key, from, sizeof from);
    b->dseek = from_dseek;
    b->place = -1;  // bsync searches from the root
  }
}

}  // namespace

int bunext(bfid *b) {
  const int st = step_from(b);
  if (st == kBtOk) read_ahead(b);
  return st;
}

// The search takes no lock: it may read a parent before another process
// splits, merges or evens out its children and a child after, and so miss
// entries that moved to a neighbour. Such a search ends at the edge of a
// leaf (past its last entry, before its first, or not found at all), and
// only then is it looked at again under the header lock; an answer from
// inside a page is the page's own and stands.
int bseek_key(bfid *b, int mode, const bt_sought &sought) {
  if ((b->options & kBfidValid) == 0) return fail(b, kBtInvalid);
  if (b->key_idx < 0) return fail(b, kBtEnd);
  const int st = blseek(b, mode, sought.key, sought.n);
  if ((st == kBtOk && !b->edge) || holds_header_lock(b) || !block_search(b)) return st;
  const int again = blseek(b, mode, sought.key, sought.n);
  bunlock(b, false);
  return fail(b, again);
}

void bt_gather(const bfid *b, const void *value, u32 length, bool packed, bt_sought *out) {
  std::memset(out->key, 0, sizeof out->key);
  const bool ready = (b->options & kBfidValid) != 0 && b->key_idx >= 0;
  out->n = ready ? getlkey(b->file, b->key_idx, value, length, out->key, packed) : 0;
}

int bseek(bfid *b, int mode, const void *value, u32 length, bool packed) {
  bt_sought sought;
  bt_gather(b, value, length, packed, &sought);
  return bseek_key(b, mode, sought);
}

int bfirst(bfid *b) {
  return under_lock(b, false, [b] { return bufirst(b); });
}

namespace {

// The step to the next entry of the leaf the position stands on, without
// the header lock: the work page was read whole under the lock, the
// position is its entry, and the page in the file still has the age it had
// then (a look at two bytes through the file's mapping). Every write of a
// page, by any process, gives it a new age, and the entries of a leaf are
// next to each other in key order, so the entry after the position in that
// image is the next entry of the index as it stands. A writer whose page
// write has not shown yet is still in the middle of its change: the step
// comes before it. Anything else (another page, a changed page, the end of
// the leaf, no mapping) is the locked step.
// Whether the page at seek has the age in the file, through its mapping.
bool same_age(const bfid *b, i32 seek, u16 age) {
  u16 now;
  return vev_map_u16(b->file->handle, seek + static_cast<i32>(kPgAge), &now) && now == age;
}

bool step_in_leaf(bfid *b, const geom &g, int n) {
  if (!next_in_leaf(b, g, n) || !same_age(b, b->last_seek, b->work.age)) return false;
  take_next(b, g);
  return true;
}

// The step from an entry of a page above the leaves down to the first
// entry of the leaf its right link leads to, without the lock: both pages
// were read whole under one lock (read_ahead) and both still have their
// ages in the file, so that the step finds what it would find under the
// lock. The leaf becomes the work page.
bool step_down(bfid *b, const geom &g) {
  const u8 *pg = b->work.buf;
  const u8 *leaf = b->ahead.buf;
  if (!b->ahead_whole || b->ahead.age == 0 || down(pg, 0, g) == 0) return false;
  const i32 child = down(pg, b->place + 1, g);
  const int n = count(leaf);
  if (b->ahead.cur != child || parent(leaf) != b->last_seek || n == 0 || n > g.M || down(leaf, 0, g) != 0) return false;
  if (bkeycmp(b, b->key, seg_count(b), key_of(leaf, 0, g)) >= 0) return false;
  if (!same_age(b, b->last_seek, b->work.age) || !same_age(b, child, b->ahead.age)) return false;
  std::swap(b->work, b->ahead);
  b->ahead_whole = false;
  b->last_seek = child;
  take(b, 0, g);
  b->state = kStateEqual;
  return true;
}

// The step from the last entry of a leaf of the run (read_run) up to the
// entry after it in the page above, without the lock: the leaf and the
// page above were read whole under one lock and both still have their ages
// in the file. The page above becomes the work page, and the next leaf of
// the run, read under the same lock, the page ahead (for step_down).
bool step_up(bfid *b, const geom &g, int n) {
  const u8 *pg = b->work.buf;
  if (b->run_n < 2 || b->place != n - 1 || down(pg, 0, g) != 0) return false;
  int k = 1;
  while (k < b->run_n && (b->run_seek[k] != b->work.cur || b->run_age[k] != b->work.age)) ++k;
  if (k >= b->run_n) return false;
  const u8 *up = b->run;
  const int j = b->run_first + k - 1;
  if (parent(pg) != b->run_seek[0] || j >= count(up) || down(up, j, g) != b->work.cur) return false;
  if (bkeycmp(b, b->key, seg_count(b), key_of(up, j, g)) >= 0) return false;
  if (!same_age(b, b->run_seek[0], b->run_age[0]) || !same_age(b, b->work.cur, b->work.age)) return false;
  std::memcpy(b->work.buf, up, kBtPageSize);
  b->work.cur = b->last_seek = b->run_seek[0];
  b->work.age = b->run_age[0];
  take(b, j, g);
  b->state = kStateEqual;
  b->ahead_whole = k + 1 < b->run_n;
  if (b->ahead_whole) {
    std::memcpy(b->ahead.buf, b->run + (k + 1) * kBtPageSize, kBtPageSize);
    b->ahead.cur = b->run_seek[k + 1];
    b->ahead.age = b->run_age[k + 1];
  }
  return true;
}

}  // namespace

i32 bt_seek_beyond(const bfid *b, int d) {
  const geom g = geometry(b);
  const u8 *pg = b->work.buf;
  if (d < 0 || b->run_n < 2 || b->work.age == 0 || down(pg, 0, g) != 0) return -1;
  int k = 1;
  while (k < b->run_n && (b->run_seek[k] != b->work.cur || b->run_age[k] != b->work.age)) ++k;
  if (k >= b->run_n) return -1;
  const u8 *up = b->run;
  const int j = b->run_first + k - 1;
  if (j >= count(up) || j >= g.M) return -1;
  if (d == 0) return dseek_of(up, j, g);
  if (k + 1 >= b->run_n) return -1;
  const u8 *next = b->run + (k + 1) * kBtPageSize;
  return d - 1 < count(next) && d - 1 < g.M ? dseek_of(next, d - 1, g) : -1;
}

namespace {

// A step without the lock when the pages it needs are held unchanged.
bool step_unlocked(bfid *b) {
  const geom g = geometry(b);
  int n;
  return on_whole_page(b, g, &n) && (step_in_leaf(b, g, n) || step_down(b, g) || step_up(b, g, n));
}

}  // namespace

int bnext(bfid *b) {
  if (step_unlocked(b)) return fail(b, kBtOk);
  return under_step_lock(b, [b] { return bunext(b); });
}
