// The sort's run in memory: the entries of the scan sorted by their keys,
// taken smallest first; the query's work and pointer files; the
// pointer records with the group level between neighbours, written from a
// run that holds the whole selection.
#include "query/pb_run.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "core/com.h"
#include "core/mark.h"
#include "core/mm.h"
#include "fms/fm.h"
#include "fms/fms.h"
#include "query/pb_drv.h"
#include "query/pb_fqry.h"

u32 pb_run_mem = kPbRunMemStart;
u32 pb_sort_items_max = 1u << 23;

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

// A run entry while the run is sorted: the head of its key beside its
// offset, so that most comparisons decide without reading the entries.
struct sort_item {
  pb_key_head h;
  u32 off;
};

// Whether the key of a sorts after the key of b.
struct key_after {
  u32 k;
  bool operator()(const sort_item &a, const sort_item &b) const {
    if (a.h.hi != b.h.hi) return a.h.hi > b.h.hi;
    if (a.h.lo != b.h.lo) return a.h.lo > b.h.lo;
    return k > 16 && std::memcmp(entry_at(a.off) + 16, entry_at(b.off) + 16, k - 16) > 0;
  }
};

// Sorts the n items by descending key; tmp has room for n more. The items
// are first dealt into buckets by the highest bits in which their heads'
// first words differ (the larger first), each bucket then sorted alone.
// Where the sorted items end up.
const sort_item *sort_items(sort_item *items, sort_item *tmp, u32 n, u32 k) {
  u64 any = 0, all = ~0ull;
  for (u32 j = 0; j < n; ++j) {
    any |= items[j].h.hi;
    all &= items[j].h.hi;
  }
  const u64 vary = any ^ all;
  if (n < 64 || vary == 0) {
    std::sort(items, items + n, key_after{k});
    return items;
  }
  const u32 bits = std::clamp(31u - static_cast<u32>(__builtin_clz(n)), 4u, 16u);
  const u32 top = 63u - static_cast<u32>(__builtin_clzll(vary));
  const u32 shift = top + 1 >= bits ? top + 1 - bits : 0;
  const u64 mask = (1ull << bits) - 1;
  const auto bucket = [&](const sort_item &i) { return static_cast<u32>((~i.h.hi >> shift) & mask); };
  std::unique_ptr<u32[]> at(new (std::nothrow) u32[mask + 2]());
  if (at == nullptr) {
    std::sort(items, items + n, key_after{k});
    return items;
  }
  for (u32 j = 0; j < n; ++j) ++at[bucket(items[j]) + 1];
  for (u64 b = 1; b <= mask + 1; ++b) at[b] += at[b - 1];
  for (u32 j = 0; j < n; ++j) tmp[at[bucket(items[j])]++] = items[j];
  // at[b] is now the end of bucket b, the start of bucket b + 1.
  u32 from = 0;
  for (u64 b = 0; b <= mask; ++b) {
    if (at[b] - from > 1) std::sort(tmp + from, tmp + at[b], key_after{k});
    from = at[b];
  }
  return tmp;
}

// The same over the entries' offsets alone.
struct entry_after {
  u32 k;
  bool operator()(u32 a, u32 b) const { return pb_key_before(entry_at(b), entry_at(a), k); }
};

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
  const u32 k = q->key_len;
  u32 *order = r->heap.get();
  std::unique_ptr<sort_item[]> items(n <= pb_sort_items_max ? new (std::nothrow) sort_item[2 * size_t{n}] : nullptr);
  if (items != nullptr) {
    const pb_key_form form(k, r->entry_len);
    for (u32 j = 0; j < n; ++j) {
      const u8 *e = area + static_cast<size_t>(j) * r->entry_len;
      items[j] = sort_item{form.head(e), to_off(e)};
    }
    const sort_item *sorted = sort_items(items.get(), items.get() + n, n, k);
    for (u32 j = 0; j < n; ++j) order[j] = sorted[j].off;
  } else {
    for (u32 j = 0; j < n; ++j) order[j] = to_off(area + static_cast<size_t>(j) * r->entry_len);
    std::sort(order, order + n, entry_after{k});
  }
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
