// The sort's work files: the runs written in a perfect cascade
// distribution over five of six work files, merged pass after pass until
// five runs remain, and the final pass into the pointer file.
#include <cstring>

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

u16 wrk_len(const FQRY *q) {
  const u32 e = q->key_len + q->id_len;
  return static_cast<u16>(e < kPbRunHdrLen ? kPbRunHdrLen : e);
}

// An internal error of the merge: the pointer file would be wrong, so the
// step fails whatever the answer.
[[noreturn]] void internal(const char *what) {
  sys_err(kModule, __LINE__, "%s", what);
  unwind_to_frame(3);
}

// Writes len bytes as one record of the work file (through its own
// buffer, which its reads use too); false with the status in the block.
bool put_rec(arb *a, const u8 *data, u32 len, u16 rec_len) {
  u8 *buf = a->rec.get();
  std::memcpy(buf, data, len);
  if (len < rec_len) std::memset(buf + len, 0, rec_len - len);
  a->rec_len = rec_len;
  a->max_len = rec_len;
  a->options = 0;
  return fm_write(a) != 0;
}

bool put_header(arb *a, u32 count, u32 number, u16 rec_len) {
  u8 h[kPbRunHdrLen];
  put_u32le(h, count);
  put_u32le(h + 4, number);
  put_u32le(h + 8, kPbRunMarker);
  return put_rec(a, h, kPbRunHdrLen, rec_len);
}

// The next record of the work file into its buffer; null when there is none.
u8 *next_rec(arb *a, u16 rec_len) {
  a->max_len = rec_len;
  a->options = 0;
  return fm_rdnxt(a) ? a->rec.get() : nullptr;
}

// Reads the header of the file's current real run: its entry count.
u32 read_header(arb *a, u16 rec_len) {
  const u8 *h = next_rec(a, rec_len);
  if (h == nullptr || get_u32le(h + 8) != kPbRunMarker) internal("merge file not positioned at SOR");
  return get_u32le(h);
}

// ---- The merge heap: the current entry of each file whose run has one ----

struct heap {
  pb_merge_blk *m;
  u32 k;
  const u8 *at(u8 i) const { return m->slot[i].get(); }
  void swap(u8 i, u8 j) const {
    std::swap(m->slot[i], m->slot[j]);
    std::swap(m->file[i], m->file[j]);
  }
  void push(u8 *entry, u8 f) const {
    u8 i = m->used++;
    m->slot[i] = entry;
    m->file[i] = f;
    while (i > 0) {
      const u8 parent = static_cast<u8>((i - 1) / 2);
      if (!pb_key_before(at(i), at(parent), k)) break;
      swap(i, parent);
      i = parent;
    }
  }
  void sift_down() const {
    u8 i = 0;
    for (;;) {
      u8 c = static_cast<u8>(2 * i + 1);
      if (c >= m->used) return;
      if (c + 1 < m->used && pb_key_before(at(c + 1), at(c), k)) ++c;
      if (!pb_key_before(at(c), at(i), k)) return;
      swap(i, c);
      i = c;
    }
  }
  void pop() const {
    --m->used;
    if (m->used == 0) return;
    m->slot[0] = m->slot[m->used];
    m->file[0] = m->file[m->used];
    sift_down();
  }
};

// Takes the entries of the heap in key order, each to out; the next entry
// of a file whose run has more is read in its place. The destination file
// never feeds the heap.
template <class Out>
void drain(FQRY *q, pb_merge_blk *m, const Out &out, int dest) {
  pb_dist_blk *d = m->dist.get();
  const u16 len = wrk_len(q);
  const heap h{m, q->key_len};
  while (m->used > 0) {
    const u8 f = m->file[0];
    if (static_cast<int>(f) == dest) internal("aaaarrrg, reading from destination file!!");
    out(m->slot[0].get());
    if (--m->remain[f] == 0) {
      h.pop();
      continue;
    }
    // The run's entries are counted: an entry whose bytes look like a run
    // header is an entry all the same.
    u8 *e = next_rec(d->wf[f].get(), len);
    if (e == nullptr) checkstat(d->wf[f]->status, "work file read failed", kModule, __LINE__);
    if (e == nullptr) unwind_to_frame(d->wf[f]->status);
    m->slot[0] = e;
    h.sift_down();
  }
}

// Step 1 of a merge step and of the final pass: each active file's run
// header read (a real run) or its dummy run counted; the entries in all.
u32 take_headers(FQRY *q, pb_merge_blk *m) {
  pb_dist_blk *d = m->dist.get();
  const u16 len = wrk_len(q);
  u32 total = 0;
  for (u8 f = 0; f < m->n; ++f) {
    if (!m->active[f]) continue;
    --d->d[f];
    m->remain[f] = 0;
    if (d->a[f] > 0) {
      m->remain[f] = read_header(d->wf[f].get(), len);
      total += m->remain[f];
    }
  }
  return total;
}

// Fills the heap with the first entry of each active file's real run that
// has entries; take_a: each real run is used up (a merge step).
void fill_heap(FQRY *q, pb_merge_blk *m, bool take_a) {
  pb_dist_blk *d = m->dist.get();
  const u16 len = wrk_len(q);
  const heap h{m, q->key_len};
  m->used = 0;
  for (u8 f = 0; f < m->n; ++f) {
    if (!m->active[f] || d->a[f] == 0) continue;
    if (take_a) --d->a[f];
    if (m->remain[f] == 0) continue;
    u8 *e = next_rec(d->wf[f].get(), len);
    if (e == nullptr) {
      checkstat(d->wf[f]->status, "work file read failed", kModule, __LINE__);
      unwind_to_frame(d->wf[f]->status);
    }
    h.push(e, f);
  }
}

void merge_phy(FQRY *q, pb_merge_blk *m) {
  pb_dist_blk *d = m->dist.get();
  bool real = false;
  for (u8 f = 0; f < m->n; ++f)
    if (m->active[f] && d->a[f] > 0) real = true;
  const u32 total = take_headers(q, m);
  const u8 t = m->t;
  ++d->d[t];
  if (!real) return;
  arb *out = d->wf[t].get();
  const u16 len = wrk_len(q);
  if (!put_header(out, total, d->a[t], len)) pb_fatal(out->status, "bad merge write", kModule, __LINE__);
  ++d->a[t];
  fill_heap(q, m, true);
  const u32 entry = q->key_len + q->id_len;
  drain(
      q, m,
      [&](const u8 *e) {
        if (!put_rec(out, e, entry, len)) pb_fatal(out->status, "bad merge write", kModule, __LINE__);
      },
      t);
}

void merge_log(FQRY *q, pb_merge_blk *m) {
  pb_dist_blk *d = m->dist.get();
  for (;;) {
    for (u8 f = 0; f < m->n; ++f) {
      if (!m->active[f] || d->d[f] != 0) continue;
      m->active[f] = 0;
      if (m->active[m->t]) internal("dst arb should be inactive");
      m->t = f;
      if (!FM_CLOSE(d->wf[f].get(), kAoKeepId)) pb_fatal(d->wf[f]->status, "merge_log() failed", kModule, __LINE__);
      d->wf[f] = open_wrk_fi(q, f, false, false, true);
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
  (void)take_headers(q, m);
  arb *p = q->ptr_arb.get();
  mm_pool_rec *pool = q->pool.get();
  pb_ptr_writer w{q, p, static_cast<u8 *>(MM_ALLOC(pool, q->id_len + kPtrExtra)),
                  static_cast<u8 *>(MM_ALLOC(pool, q->key_len + q->id_len))};
  fill_heap(q, m, false);
  drain(
      q, m, [&](const u8 *e) { w.put(e); }, -1);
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
      if (d->a[f] > 0 && !pb_to_first(d->wf[f].get())) pb_fatal(d->wf[f]->status, "bad start", kModule, __LINE__);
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
    d->a[f] = d->d[f] = 0;
    d->wf[f] = open_wrk_fi(q, f, false, false, true);
  }
  d->d[0] = 1;
  u32 t = 0;
  const u16 len = wrk_len(q);
  const u32 entry = q->key_len + q->id_len;
  u32 count = r->cap;
  for (;;) {
    arb *w = d->wf[t].get();
    if (!put_header(w, count, d->a[t] + 1, len)) return w->status;
    while (const u8 *e = get_rec_id(q))
      if (!put_rec(w, e, entry, len)) return w->status;
    ++d->a[t];
    for (int round = 0; round < 2; ++round) {
      u32 best = 0;
      for (u32 f = 0; f < 5; ++f)
        if (d->d[f] - d->a[f] > best) {
          best = d->d[f] - d->a[f];
          t = f;
        }
      if (best > 0) break;
      nxt_perfect(d);
    }
    if (count < r->cap) break;
    count = make_run(q);
  }
  // The runs go out before the merge reads them: a write that fails there
  // ends the step with its status as at once.
  for (u8 f = 0; f < d->n; ++f)
    if (d->a[f] > 0 && !pb_to_first(d->wf[f].get())) return d->wf[f]->status;
  do_merge(q);
  return 1;
}
