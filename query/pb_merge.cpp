// The sort's work files: the runs written in a perfect cascade
// distribution over five of six work files, merged pass after pass until
// five runs remain, and the final pass into the pointer file.
#include <algorithm>
#include <cstring>
#include <utility>

#include "core/mark.h"
#include "core/mm.h"
#include "fms/fm.h"
#include "fms/fms.h"
#include "query/pb_drv.h"
#include "query/pb_fqry.h"
#include "query/pb_run.h"

namespace {

using namespace velt;

constexpr const char *kModule = "PB_MERGE";

pb_run_blk *run_of(FQRY *q) { return static_cast<pb_run_blk *>(q->run.get()); }
pb_dist_blk *dist_of(FQRY *q) { return static_cast<pb_dist_blk *>(q->dist.get()); }
pb_merge_blk *merge_of(FQRY *q) { return static_cast<pb_merge_blk *>(q->merge.get()); }

// An internal error of the merge: the pointer file would be wrong, so the
// step fails whatever the answer.
[[noreturn]] void internal(const char *what) {
  sys_err(kModule, __LINE__, "%s", what);
  unwind_to_frame(3);
}

// Writes the block of work file f out whole, the slots after the last one
// taken zeros; false with the status in its access block.
bool put_block(pb_dist_blk *d, u8 f) {
  arb *a = d->wf[f].get();
  const u32 len = d->slots * d->wl;
  const u32 used = d->at[f] * d->wl;
  std::memset(a->rec.get() + used, 0, len - used);
  d->at[f] = 0;
  a->rec_len = static_cast<u16>(len);
  a->max_len = static_cast<u16>(len);
  a->options = 0;
  return fm_write(a) != 0;
}

// Takes len bytes as the next slot of work file f (zeros after them), the
// block written when it is full; false with the status in the file's
// access block.
bool put_rec(pb_dist_blk *d, u8 f, const u8 *data, u32 len) {
  const u16 wl = d->wl;
  u8 *slot = d->wf[f]->rec.get() + static_cast<size_t>(d->at[f]) * wl;
  std::memcpy(slot, data, len);
  if (len < wl) std::memset(slot + len, 0, wl - len);
  return ++d->at[f] < d->slots || put_block(d, f);
}

bool put_header(pb_dist_blk *d, u8 f, u32 count, u32 number) {
  u8 h[kPbRunHdrLen];
  put_u32le(h, count);
  put_u32le(h + 4, number);
  put_u32le(h + 8, kPbRunMarker);
  return put_rec(d, f, h, kPbRunHdrLen);
}

// Positions work file f at its first slot for reading, the slots it
// gathered written first: 1, or 0 with the status in its access block.
u8 wrk_to_first(pb_dist_blk *d, u8 f) {
  if (d->held[f] == 0 && d->at[f] > 0 && !put_block(d, f)) return 0;
  d->at[f] = d->held[f] = 0;
  return pb_to_first(d->wf[f].get());
}

// The next slot of work file f, a block read when the one held is used
// up; null when there is none (the status in its access block).
u8 *next_rec(pb_dist_blk *d, u8 f) {
  arb *a = d->wf[f].get();
  if (d->at[f] == d->held[f]) {
    a->max_len = static_cast<u16>(d->slots * d->wl);
    a->options = 0;
    if (!fm_rdnxt(a)) return nullptr;
    d->at[f] = 0;
    d->held[f] = d->slots;
  }
  return a->rec.get() + static_cast<size_t>(d->at[f]++) * d->wl;
}

// Reads the header of the file's current real run: its entry count.
u32 read_header(pb_dist_blk *d, u8 f) {
  const u8 *h = next_rec(d, f);
  if (h == nullptr || get_u32le(h + 8) != kPbRunMarker) internal("merge file not positioned at SOR");
  return get_u32le(h);
}

// ---- The merge heap: the current entry of each file whose run has one ----

// The head of a key as one number: the heads of two keys compare in one
// step.
using wide_head = unsigned __int128;
inline wide_head wide(const pb_key_head &h) { return static_cast<wide_head>(h.hi) << 64 | h.lo; }

// The heap's order over its slots; Tail: the keys are longer than their
// heads, so that equal heads are decided by the rest of the keys.
template <bool Tail>
struct heap {
  pb_key_form form;
  explicit heap(const FQRY *q) : form(q->key_len, q->key_len + q->id_len) {}
  bool before(const pb_merge_slot &x, const pb_merge_slot &y) const {
    if constexpr (Tail) return pb_key_before(x.head, x.entry, y.head, y.entry, form.k);
    return wide(x.head) < wide(y.head);
  }
  pb_merge_slot slot_of(u8 *entry, u8 f) const { return pb_merge_slot{form.head(entry), entry, f}; }
  void push(pb_merge_slot *h, u8 &used, u8 *entry, u8 f) const {
    const pb_merge_slot x = slot_of(entry, f);
    u8 i = used++;
    while (i > 0) {
      const u8 parent = static_cast<u8>((i - 1) / 2);
      if (!before(x, h[parent])) break;
      h[i] = h[parent];
      i = parent;
    }
    h[i] = x;
  }
  // Puts x in the root's place among the used slots of h: the smaller
  // child (the left one on ties) moves up while x sorts after it.
  void sift_down(pb_merge_slot *h, u8 used, const pb_merge_slot x) const {
    u8 i = 0;
    for (;;) {
      u8 c = static_cast<u8>(2 * i + 1);
      if (c >= used) break;
      if (c + 1 < used) c = static_cast<u8>(c + before(h[c + 1], h[c]));
      if (!before(h[c], x)) break;
      h[i] = h[c];
      i = c;
    }
    h[i] = x;
  }
};

[[noreturn]] void read_failed(pb_dist_blk *d, u8 f) {
  checkstat(d->wf[f]->status, "work file read failed", kModule, __LINE__);
  unwind_to_frame(d->wf[f]->status);
}

// Copies the next n entries of file f's run to the end of file t, the
// slots as they are, a stretch of a block at a time.
void copy_run(pb_dist_blk *d, u8 f, u8 t, u32 n) {
  const u16 wl = d->wl;
  while (n > 0) {
    if (d->at[f] == d->held[f]) {
      if (next_rec(d, f) == nullptr) read_failed(d, f);
      --d->at[f];
    }
    const u32 c = std::min({n, d->held[f] - d->at[f], d->slots - d->at[t]});
    std::memcpy(d->wf[t]->rec.get() + static_cast<size_t>(d->at[t]) * wl,
                d->wf[f]->rec.get() + static_cast<size_t>(d->at[f]) * wl, static_cast<size_t>(c) * wl);
    d->at[f] += c;
    d->at[t] += c;
    n -= c;
    if (d->at[t] == d->slots && !put_block(d, t)) pb_fatal(d->wf[t]->status, "bad merge write", kModule, __LINE__);
  }
}

// The next slot of work file f in its block at base (slots of wl bytes), a
// block read through next_rec when the one held is used up.
inline u8 *next_in(pb_dist_blk *d, u8 *base, u8 f, u16 wl) {
  const u32 at = d->at[f];
  if (at == d->held[f]) return next_rec(d, f);
  d->at[f] = at + 1;
  return base + static_cast<size_t>(at) * wl;
}

// Takes the entries of the heap in key order, each to out with the head of
// its key; the next entry of a file whose run has more is read in its
// place, where it lies in the file's block. The destination file never
// feeds the heap; in a merge step (dest a work file) the rest of the last
// run left is copied to it as it stands. The heap and the counts of the
// runs are worked on here and given back to the merge block at the end.
template <bool Tail, class Out>
void drain(FQRY *q, pb_merge_blk *m, const Out &out, int dest) {
  pb_dist_blk *d = m->dist.get();
  const heap<Tail> h(q);
  const u16 wl = d->wl;
  // The blocks stay where they are while the files are read.
  u8 *base[kPbWorkFiles];
  u32 remain[kPbWorkFiles];
  pb_merge_slot s[kPbWorkFiles];
  for (u8 f = 0; f < m->n; ++f) {
    base[f] = d->wf[f]->rec.get();
    remain[f] = m->remain[f];
  }
  u8 used = m->used;
  std::copy(m->slot, m->slot + used, s);
  while (used > 0) {
    const u8 f = s[0].file;
    if (static_cast<int>(f) == dest) internal("aaaarrrg, reading from destination file!!");
    out(s[0].entry, s[0].head);
    if (--remain[f] == 0) {
      if (--used > 0) h.sift_down(s, used, s[used]);
      continue;
    }
    if (used == 1 && dest >= 0) {
      copy_run(d, f, static_cast<u8>(dest), remain[f]);
      remain[f] = 0;
      used = 0;
      break;
    }
    // The run's entries are counted: an entry whose bytes look like a run
    // header is an entry all the same.
    u8 *e = next_in(d, base[f], f, wl);
    if (e == nullptr) read_failed(d, f);
    h.sift_down(s, used, h.slot_of(e, f));
  }
  m->used = 0;
  std::copy(remain, remain + m->n, m->remain);
}

// drain with the heap's order for the query's keys.
template <class Out>
void drain_keys(FQRY *q, pb_merge_blk *m, const Out &out, int dest) {
  if (q->key_len > 16)
    drain<true>(q, m, out, dest);
  else
    drain<false>(q, m, out, dest);
}

// Step 1 of a merge step and of the final pass: each active file's run
// header read (a real run) or its dummy run counted; the entries in all.
u32 take_headers(pb_merge_blk *m) {
  pb_dist_blk *d = m->dist.get();
  u32 total = 0;
  for (u8 f = 0; f < m->n; ++f) {
    if (!m->active[f]) continue;
    --d->d[f];
    m->remain[f] = 0;
    if (d->a[f] > 0) {
      m->remain[f] = read_header(d, f);
      total += m->remain[f];
    }
  }
  return total;
}

// Fills the heap with the first entry of each active file's real run that
// has entries; take_a: each real run is used up (a merge step).
void fill_heap(FQRY *q, pb_merge_blk *m, bool take_a) {
  pb_dist_blk *d = m->dist.get();
  // Its few pushes in the exact order, whatever the keys.
  const heap<true> h(q);
  m->used = 0;
  for (u8 f = 0; f < m->n; ++f) {
    if (!m->active[f] || d->a[f] == 0) continue;
    if (take_a) --d->a[f];
    if (m->remain[f] == 0) continue;
    u8 *e = next_rec(d, f);
    if (e == nullptr) read_failed(d, f);
    h.push(m->slot, m->used, e, f);
  }
}

void merge_phy(FQRY *q, pb_merge_blk *m) {
  pb_dist_blk *d = m->dist.get();
  bool real = false;
  for (u8 f = 0; f < m->n; ++f)
    if (m->active[f] && d->a[f] > 0) real = true;
  const u32 total = take_headers(m);
  const u8 t = m->t;
  ++d->d[t];
  if (!real) return;
  arb *out = d->wf[t].get();
  if (!put_header(d, t, total, d->a[t])) pb_fatal(out->status, "bad merge write", kModule, __LINE__);
  ++d->a[t];
  fill_heap(q, m, true);
  // An entry's slot goes out as it stands: its bytes after the entry are
  // the zeros it was written with.
  u8 *const to = out->rec.get();
  const u16 wl = d->wl;
  const u32 slots = d->slots;
  drain_keys(
      q, m,
      [&](const u8 *e, const pb_key_head &) {
        const u32 at = d->at[t];
        pb_copy_bytes(to + static_cast<size_t>(at) * wl, e, wl);
        d->at[t] = at + 1;
        if (at + 1 == slots && !put_block(d, t)) pb_fatal(out->status, "bad merge write", kModule, __LINE__);
      },
      t);
}

// Empties a work file whose runs are all merged, to take the next merge
// step's output: in place where its driver can, so that the step writes
// over the file's own pages; false where it cannot (the file as it was).
bool restart_wrk(arb *a) {
  STRM *s = fm_cur_strm(a);
  const fms_fn *fn = s != nullptr ? s->fn.get() : nullptr;
  return fn != nullptr && fn->ctl_arb != nullptr && fn->ctl_arb(a, s, kCtlSeqRestart) != 0;
}

void merge_log(FQRY *q, pb_merge_blk *m) {
  pb_dist_blk *d = m->dist.get();
  for (;;) {
    for (u8 f = 0; f < m->n; ++f) {
      if (!m->active[f] || d->d[f] != 0) continue;
      m->active[f] = 0;
      if (m->active[m->t]) internal("dst arb should be inactive");
      m->t = f;
      if (!restart_wrk(d->wf[f].get())) {
        if (!FM_CLOSE(d->wf[f].get(), kAoKeepId)) pb_fatal(d->wf[f]->status, "merge_log() failed", kModule, __LINE__);
        d->wf[f] = open_wrk_fi(q, f, false, false, true);
      }
      d->at[f] = d->held[f] = 0;
      return;
    }
    merge_phy(q, m);
  }
}

void merge_pass(FQRY *q, pb_merge_blk *m) {
  for (;;) {
    bool any = false;
    for (u8 f = 0; f < m->n; ++f) any = any || m->active[f] != 0;
    if (!any) return;
    merge_log(q, m);
  }
}

void final_pass(FQRY *q, pb_merge_blk *m) {
  pb_dist_blk *d = m->dist.get();
  (void)take_headers(m);
  arb *p = q->ptr_arb.get();
  mm_pool_rec *pool = q->pool.get();
  const u32 len = q->id_len + kPtrExtra;
  const u32 run = kPbPtrRunBytes / len != 0 ? kPbPtrRunBytes / len : 1;
  pb_ptr_writer w{q,
                  p,
                  static_cast<u8 *>(MM_ALLOC(pool, run * len)),
                  static_cast<u8 *>(MM_ALLOC(pool, q->key_len + q->id_len)),
                  false,
                  false,
                  run};
  fill_heap(q, m, false);
  drain_keys(
      q, m, [&](const u8 *e, const pb_key_head &head) { w.put(e, head); }, -1);
  w.end();
  mm_free(w.rec);
  mm_free(w.prev);
  for (u8 f = 0; f < d->n; ++f) {
    if (!FM_CLOSE(d->wf[f].get(), kAoCloseDel))
      pb_fatal(d->wf[f]->status, "can't scratch work file", kModule, __LINE__);
    d->wf[f] = nullptr;
  }
}

}  // namespace

void nxt_perfect(pb_dist_blk *d) {
  const u32 *a = d->a;
  d->d[4] = a[0];
  d->d[3] = d->d[4] + a[1];
  d->d[2] = d->d[3] + a[2];
  d->d[1] = d->d[2] + a[3];
  d->d[0] = d->d[1] + a[4];
}

void do_merge(FQRY *q) {
  pb_merge_blk *m = merge_of(q);
  pb_dist_blk *d = dist_of(q);
  m->dist = d;
  m->n = d->n;
  m->t = 5;
  for (;;) {
    u32 total = 0;
    for (u8 f = 0; f < m->n; ++f) {
      if (d->a[f] > 0 && !wrk_to_first(d, f)) pb_fatal(d->wf[f]->status, "bad start", kModule, __LINE__);
      m->active[f] = 1;
      total += d->d[f];
    }
    m->active[m->t] = 0;
    if (total == 5) return final_pass(q, m);
    merge_pass(q, m);
  }
}

u32 pb_distribute(FQRY *q) {
  pb_run_blk *r = run_of(q);
  pb_dist_blk *d = dist_of(q);
  q->ptr_arb = open_wrk_fi(q, 0, true, false, true);
  for (u8 f = 0; f < d->n; ++f) {
    d->a[f] = d->d[f] = d->at[f] = d->held[f] = 0;
    d->wf[f] = open_wrk_fi(q, f, false, false, true);
  }
  d->d[0] = 1;
  d->wl = pb_wrk_len(r->entry_len);
  d->slots = pb_wrk_slots(r->entry_len);
  u8 t = 0;
  u32 count = r->cap;
  for (;;) {
    arb *w = d->wf[t].get();
    if (!put_header(d, t, count, d->a[t] + 1)) return w->status;
    // The run's entries go to the file's block a stretch at a time, the
    // block written once it is full.
    for (;;) {
      u8 *to = w->rec.get() + static_cast<size_t>(d->at[t]) * d->wl;
      const u32 n = pb_take_run(q, to, d->wl, d->slots - d->at[t]);
      if (n == 0) break;
      d->at[t] += n;
      if (d->at[t] == d->slots && !put_block(d, t)) return w->status;
    }
    ++d->a[t];
    // The targets rise only for a run that follows: the run that ends the
    // input (short, or full with no entry after it) leaves them where they
    // are, so that a perfect number of runs is merged without a pass over
    // dummy runs; no empty run is written.
    if (count < r->cap || (count = make_run(q)) == 0) break;
    for (int round = 0; round < 2; ++round) {
      u32 best = 0;
      for (u8 f = 0; f < 5; ++f)
        if (d->d[f] - d->a[f] > best) {
          best = d->d[f] - d->a[f];
          t = f;
        }
      if (best > 0) break;
      nxt_perfect(d);
    }
  }
  // One run alone is merged with four dummy runs.
  if (d->d[1] == 0) nxt_perfect(d);
  // The runs go out before the merge reads them: a write that fails there
  // ends the step with its status as at once.
  for (u8 f = 0; f < d->n; ++f)
    if (d->a[f] > 0 && !wrk_to_first(d, f)) return d->wf[f]->status;
  do_merge(q);
  return 1;
}
