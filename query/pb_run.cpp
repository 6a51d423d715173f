// The sort's run in memory: the entries of the scan sorted by their keys,
// taken smallest first; the query's work and pointer files; the
// pointer records with the group level between neighbours, written from a
// run that holds the whole selection.
#include "query/pb_run.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "core/com.h"
#include "core/mark.h"
#include "core/mm.h"
#include "fms/fm.h"
#include "fms/fms.h"
#include "query/pb_drv.h"
#include "query/pb_fqry.h"

u32 pb_run_mem = kPbRunMemStart;
u32 pb_sort_radix_min = 64;

namespace {

using namespace velt;

constexpr const char *kModule = "PB_RUN";
// The bytes of one block of pointer records kept by reference.
constexpr u32 kPtrBlockBytes = 65536;
// How many entries ahead of the one taken a run's next entries are fetched.
constexpr i32 kAhead = 16;
// How many records a stream's serving hints at once.
constexpr u32 kHintBatch = 16;

pb_run_blk *run_of(FQRY *q) { return static_cast<pb_run_blk *>(q->run.get()); }

u8 *entry_at(u32 off) { return static_cast<u8 *>(from_off_nn(off)); }

// Whether the key of the entry at a sorts after the key of the entry at
// b, their first d bytes being equal.
struct tail_after {
  u32 d, k;
  bool operator()(u32 a, u32 b) const { return std::memcmp(entry_at(a) + d, entry_at(b) + d, k - d) > 0; }
};

// How many levels of key bytes a run is dealt into buckets by before its
// buckets are sorted by comparisons: the stack holds a level's counts.
constexpr u32 kRadixDepth = 16;

// Sorts the n offsets by descending key (k bytes), their keys' first d
// bytes being equal, in place: the run keeps to its bound of the entries
// and 4 bytes an entry. The offsets are dealt into buckets by their key's
// byte d (the largest first), each bucket then sorted by the bytes after.
// A bucket of fewer than pb_sort_radix_min entries, or one past the
// levels the stack takes, is sorted by comparing its keys.
void sort_desc(u32 *order, u32 n, u32 d, u32 k, u32 depth) {
  for (;;) {
    if (n < 2 || d >= k) return;
    if (n < pb_sort_radix_min || depth >= kRadixDepth) {
      std::sort(order, order + n, tail_after{d, k});
      return;
    }
    u32 count[256] = {};
    for (u32 j = 0; j < n; ++j) ++count[entry_at(order[j])[d]];
    // Every key has the same byte here: on to the next byte.
    if (count[entry_at(order[0])[d]] == n) {
      ++d;
      continue;
    }
    u32 start[256], next[256];
    for (u32 b = 256, at = 0; b-- > 0;) {
      start[b] = next[b] = at;
      at += count[b];
    }
    for (u32 b = 256; b-- > 0;) {
      const u32 end = start[b] + count[b];
      while (next[b] < end) {
        const u8 c = entry_at(order[next[b]])[d];
        if (c == b) {
          ++next[b];
        } else {
          std::swap(order[next[b]], order[next[c]++]);
        }
      }
    }
    for (u32 b = 256; b-- > 0;)
      if (count[b] > 1) sort_desc(order + start[b], count[b], d + 1, k, depth + 1);
    return;
  }
}

}  // namespace

u32 pb_parse_run_mem(const char *text) {
  const char *p = text;
  while (*p == ' ' || *p == '\t') ++p;
  bool neg = false;
  if (*p == '+' || *p == '-') neg = *p++ == '-';
  u64 v = 0;
  for (; std::isdigit(static_cast<unsigned char>(*p)); ++p) {
    v = v * 10 + static_cast<u64>(*p - '0');
    if (v > kPbRunMemMax) v = kPbRunMemMax + 1ull;
  }
  if (neg) return 0;
  return v > kPbRunMemMax ? kPbRunMemMax : static_cast<u32>(v);
}

int memcmp2(const u8 *a, const u8 *b, u32 n, u32 *pos) {
  // Eight equal bytes at a time up to the first that differ.
  u32 i = 0;
  for (u64 x, y; i + 8 <= n; i += 8) {
    std::memcpy(&x, a + i, 8);
    std::memcpy(&y, b + i, 8);
    if (x != y) break;
  }
  for (; i < n; ++i)
    if (a[i] != b[i]) {
      *pos = i;
      return static_cast<int>(a[i]) - static_cast<int>(b[i]);
    }
  *pos = 0;
  return 0;
}

arb *open_wrk_fi(FQRY *q, u32 n, bool ptr, bool mem, bool create) {
  auto *fdb = static_cast<FDB *>(MM_ALLOC(q->pool.get(), sizeof(FDB)));
  const u32 entry = q->key_len + q->id_len;
  const u16 len = static_cast<u16>(ptr ? q->id_len + kPtrExtra : pb_wrk_slots(entry) * pb_wrk_len(entry));
  INIT_FDB(fdb, mem ? kClassMemory : kClassDisk, len, 0, nullptr, 0);
  char name[9];
  std::snprintf(name, sizeof name, "%08X", ptr ? q->qry_id : q->qry_id + 1 + n);
  INIT_TMP_PATH(fdb, q->qry.inv.ap, "00", name, q->level);
  constexpr u32 kOpts = kFoScopedTmp | kFoNoDict | kFoSysdirOpt;
  if (create) {
    if (!FM_SCRATCH(fdb, kOpts) && fdb->status != kFsNoFile && fdb->status != kFsNotFound)
      pb_fatal(fdb->status, "can't scratch work file", kModule, __LINE__);
    // A disk file is written once in order and read once in order.
    const u32 seq = mem ? 0 : kFoSequential;
    if (!FM_CREATE(fdb, q->level, 0, kOpts | kFoCreateOpen | seq, 0x0F, 0))
      pb_fatal(fdb->status, "can't create work file", kModule, __LINE__);
  } else if (!FM_OPEN(fdb, q->level, kOpts, 0x0F, 0)) {
    pb_fatal(fdb->status, "can't reopen work file", kModule, __LINE__);
  }
  arb *a = fdb->fi_arb.get();
  if (a == nullptr) unwind_to_frame(fdb->status != 0 ? fdb->status : kPbNoQuery);
  a->rec = static_cast<u8 *>(MM_ALLOC(q->pool.get(), len));
  a->max_len = len;
  a->rec_len = len;
  return a;
}

u8 pb_to_first(arb *a) {
  a->key_num = 0;
  a->key_end = nullptr;
  a->rrn = 0;
  a->options = kAoFirst;
  return fm_start(a);
}

u32 make_run(FQRY *q) {
  pb_run_blk *r = run_of(q);
  u8 *area = r->area.get();
  const u32 n = pb_scan_into(q, area, r->entry_len, r->cap);
  // The run's entries by descending key: the smallest is taken from the end.
  u32 *order = r->heap.get();
  for (u32 j = 0; j < n; ++j) order[j] = to_off(area + static_cast<size_t>(j) * r->entry_len);
  sort_desc(order, n, 0, q->key_len, 0);
  r->last = static_cast<i32>(n) - 1;
  return n;
}

u8 *get_rec_id(FQRY *q) {
  pb_run_blk *r = run_of(q);
  if (r->last < 0) return nullptr;
  const u32 *order = r->heap.get();
  // The entries are taken in key order, scattered over the area: the one
  // taken some calls later is asked into the processor's cache now.
  if (r->last >= kAhead) __builtin_prefetch(entry_at(order[r->last - kAhead]));
  return entry_at(order[r->last--]);
}

u32 pb_take_run(FQRY *q, u8 *to, u32 wl, u32 most) {
  pb_run_blk *r = run_of(q);
  const u32 len = q->key_len + q->id_len;
  const u32 *order = r->heap.get();
  i32 last = r->last;
  u32 n = 0;
  for (; n < most && last >= 0; ++n, --last) {
    if (last >= kAhead) __builtin_prefetch(entry_at(order[last - kAhead]));
    u8 *slot = to + static_cast<size_t>(n) * wl;
    pb_copy_bytes(slot, entry_at(order[last]), len);
    if (len < wl) std::memset(slot + len, 0, wl - len);
  }
  r->last = last;
  return n;
}

void pb_ptr_writer::put(const u8 *entry) {
  const pb_key_form form(q->key_len, q->key_len + q->id_len);
  put(entry, form.head(entry));
}

void pb_ptr_writer::start() {
  klen = q->key_len;
  ilen = q->id_len;
  groups = q->groups.get();
  deep = static_cast<u16>(q->n_groups + 1);
  have = true;
}

void pb_ptr_writer::end() {
  if (have) emit(0);
  flush();
}

void pb_ptr_writer::flush() {
  if (held == 0) return;
  out->rec_len = static_cast<u16>(q->id_len + kPtrExtra);
  if (!fm_write_run(out, rec, held)) pb_fatal(out->status, "bad pointer write", kModule, __LINE__);
  held = 0;
}

// The pointer record of the previous entry, the level to the next
// entry given, written from a place of its own.
void pb_ptr_writer::emit_ref(u16 next) {
  static_assert(kPtrExtra - kPtrId == 2, "two reserved bytes after the identifier");
  const u32 len = ilen + kPtrExtra;
  if (left == 0) {
    left = kPtrBlockBytes / len != 0 ? kPtrBlockBytes / len : 1;
    blk = static_cast<u8 *>(MM_ALLOC(q->pool.get(), left * len));
  }
  u8 *r = blk;
  blk += len;
  --left;
  put_u16le(r + kPtrPrev, prev_level);
  put_u16le(r + kPtrNext, next);
  copy_id(r + kPtrId, last + klen);
  put_u16le(r + kPtrId + ilen, 0);
  out->rec = r;
  out->rec_len = static_cast<u16>(len);
  out->options = kAoFast;
  if (!fm_write(out)) pb_fatal(out->status, "bad pointer write", kModule, __LINE__);
}

void single_run(FQRY *q) {
  arb *p = open_wrk_fi(q, 0, true, true, true);
  q->ptr_arb = p;
  mm_pool_rec *pool = q->pool.get();
  pb_ptr_writer w{q,
                  p,
                  static_cast<u8 *>(MM_ALLOC(pool, q->id_len + kPtrExtra)),
                  static_cast<u8 *>(MM_ALLOC(pool, q->key_len + q->id_len)),
                  true,
                  true};
  while (const u8 *e = get_rec_id(q)) w.put(e);
  w.end();
  mm_free(w.rec);
  mm_free(w.prev);
}

bool pb_hints(const FQRY *q) { return q->rec_addr && q->id_len == 4 && fm_read_hint_point != nullptr; }

void pb_read_ahead(FQRY *q, pb_strm_blk *sb, const arb *p) {
  if (!pb_hints(q)) return;
  // At every kHintBatch-th read the records kAhead to kAhead + kHintBatch - 1
  // places on, in one hint: their cache misses and page walks overlap.
  if (sb->reads++ % kHintBatch != 0) return;
  u8 ahead[4 * kHintBatch];
  const u32 n = fm_peek_ahead(p, static_cast<u32>(kAhead), kHintBatch, kPtrId, ahead, 4);
  if (n != 0) fm_read_hint_point(sb->id_arb.get(), ahead, 4, n);
}
