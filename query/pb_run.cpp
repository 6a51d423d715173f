// The sort's run in memory: the entries of the scan in a heap by their
// keys, taken smallest first; the query's work and pointer files; the
// pointer records with the group level between neighbours, written from a
// run that holds the whole selection.
#include "query/pb_run.h"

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

namespace {

using namespace velt;

constexpr const char *kModule = "PB_RUN";

pb_run_blk *run_of(FQRY *q) { return static_cast<pb_run_blk *>(q->run.get()); }

u8 *entry_at(u32 off) { return static_cast<u8 *>(from_off_nn(off)); }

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
  for (u32 i = 0; i < n; ++i)
    if (a[i] != b[i]) {
      *pos = i;
      return static_cast<int>(a[i]) - static_cast<int>(b[i]);
    }
  *pos = 0;
  return 0;
}

u16 pb_level_between(const FQRY *q, const u8 *prev, const u8 *next) {
  u32 pos = 0;
  const u16 deep = static_cast<u16>(q->n_groups + 1);
  if (memcmp2(next, prev, q->key_len, &pos) == 0) return deep;
  const u8 g = q->groups.get()[pos];
  return g == 0 ? deep : g;
}

arb *open_wrk_fi(FQRY *q, u32 n, bool ptr, bool mem, bool create) {
  auto *fdb = static_cast<FDB *>(MM_ALLOC(q->pool.get(), sizeof(FDB)));
  const u32 entry = q->key_len + q->id_len;
  const u16 len = static_cast<u16>(ptr ? q->id_len + kPtrExtra : (entry < kPbRunHdrLen ? kPbRunHdrLen : entry));
  INIT_FDB(fdb, mem ? kClassMemory : kClassDisk, len, 0, nullptr, 0);
  char name[9];
  std::snprintf(name, sizeof name, "%08X", ptr ? q->qry_id : q->qry_id + 1 + n);
  INIT_TMP_PATH(fdb, q->qry.inv.ap, "00", name, q->level);
  constexpr u32 kOpts = kFoScopedTmp | kFoNoDict | kFoSysdirOpt;
  if (create) {
    if (!FM_SCRATCH(fdb, kOpts) && fdb->status != kFsNoFile && fdb->status != kFsNotFound)
      checkstat(fdb->status, "can't scratch work file", kModule, __LINE__);
    // A disk file is written once in order and read once in order.
    const u32 seq = mem ? 0 : kFoSequential;
    if (!FM_CREATE(fdb, q->level, 0, kOpts | kFoCreateOpen | seq, 0x0F, 0))
      checkstat(fdb->status, "can't create work file", kModule, __LINE__);
  } else if (!FM_OPEN(fdb, q->level, kOpts, 0x0F, 0)) {
    checkstat(fdb->status, "can't reopen work file", kModule, __LINE__);
  }
  arb *a = fdb->fi_arb.get();
  if (a == nullptr) unwind_to_frame(fdb->status != 0 ? fdb->status : kPbNoQuery);
  a->rec = static_cast<u8 *>(MM_ALLOC(q->pool.get(), len));
  a->max_len = len;
  a->rec_len = len;
  return a;
}

u32 make_run(FQRY *q) {
  pb_run_blk *r = run_of(q);
  u8 *area = r->area.get();
  u32 n = 0;
  while (n < r->cap && get_pcf_rec(area + static_cast<size_t>(n) * r->entry_len, q)) ++n;
  u32 *heap = r->heap.get();
  const u32 k = q->key_len;
  r->last = static_cast<i32>(n) - 1;
  for (u32 j = 0; j < n; ++j) {
    const u32 e = to_off(area + static_cast<size_t>(j) * r->entry_len);
    u32 i = j;
    while (i > 0) {
      const u32 parent = (i - 1) / 2;
      if (std::memcmp(entry_at(e), entry_at(heap[parent]), k) >= 0) break;
      heap[i] = heap[parent];
      i = parent;
    }
    heap[i] = e;
  }
  return n;
}

u8 *get_rec_id(FQRY *q) {
  pb_run_blk *r = run_of(q);
  if (r->last < 0) return nullptr;
  u32 *heap = r->heap.get();
  const u32 k = q->key_len;
  const u32 top = heap[0];
  const u32 last = static_cast<u32>(r->last);
  const u32 x = heap[last];
  u32 hole = 0, child = 1;
  while (child < last) {
    if (child + 1 < last && std::memcmp(entry_at(heap[child]), entry_at(heap[child + 1]), k) > 0) ++child;
    if (std::memcmp(entry_at(x), entry_at(heap[child]), k) <= 0) break;
    heap[hole] = heap[child];
    hole = child;
    child = 2 * child + 1;
  }
  heap[hole] = x;
  --r->last;
  return entry_at(top);
}

void pb_ptr_writer::put(const u8 *entry) {
  const u32 k = q->key_len;
  const u32 len = k + q->id_len;
  if (!have) {
    std::memcpy(prev, entry, len);
    std::memset(rec, 0, q->id_len + kPtrExtra);
    put_u16le(rec + kPtrPrev, 0);
    have = true;
    return;
  }
  const u16 level = pb_level_between(q, prev, entry);
  put_u16le(rec + kPtrNext, level);
  std::memcpy(rec + kPtrId, prev + k, q->id_len);
  out->rec = rec;
  out->rec_len = static_cast<u16>(q->id_len + kPtrExtra);
  out->options = 0;
  if (!fm_write(out)) checkstat(out->status, "bad pointer write", kModule, __LINE__);
  std::memcpy(prev, entry, len);
  put_u16le(rec + kPtrPrev, level);
}

void pb_ptr_writer::end() {
  if (!have) return;
  put_u16le(rec + kPtrNext, 0);
  std::memcpy(rec + kPtrId, prev + q->key_len, q->id_len);
  out->rec = rec;
  out->rec_len = static_cast<u16>(q->id_len + kPtrExtra);
  out->options = 0;
  if (!fm_write(out)) checkstat(out->status, "bad pointer write", kModule, __LINE__);
}

void single_run(FQRY *q) {
  arb *p = open_wrk_fi(q, 0, true, true, true);
  q->ptr_arb = p;
  mm_pool_rec *pool = q->pool.get();
  pb_ptr_writer w{q, p, static_cast<u8 *>(MM_ALLOC(pool, q->id_len + kPtrExtra)),
                  static_cast<u8 *>(MM_ALLOC(pool, q->key_len + q->id_len))};
  while (const u8 *e = get_rec_id(q)) w.put(e);
  w.end();
  mm_free(w.rec);
  mm_free(w.prev);
}
