// Memory files: finding or building a memory file, storing and delivering
// record images, and each key's index: search, append, insert, removal,
// move, the re-stating of positions whose entry goes away, and the rebuild
// of an index that was not kept up to date.
//
// A search halves over the key's block table by the blocks' last entries,
// then inside one block, comparing key prefixes and reading a record only
// where they are equal. An insertion shifts entries inside one block; a
// full block passes its last entry on to the next block (a new one at the
// end of the index) or, when that is full too, is split in two. A removal
// shifts inside its block; an emptied block is freed, and a block that fits
// into a neighbour together with it is merged with it.
//
// Positions follow their entries: an insertion moves every position at or
// after its slot one forward, a removal every position after it one back,
// and a position at the entry that goes away is re-stated so that its next
// read-next returns what follows the entry. Internal errors go to the
// system-error routine with the module name MM_NDX.
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "core/com.h"
#include "core/mark.h"
#include "core/mm.h"
#include "fms/mm_file.h"

mm_rid_rec *mm_rid = nullptr;

namespace velt::mmf {
namespace {

constexpr const char *kModule = "MM_NDX";

void *alloc_zero(mm_pool_rec *pool, u32 n) {
  void *p = MM_ALLOC(pool, n);
  std::memset(p, 0, n);
  return p;
}

// The 11-byte name: application id (the source application for "0AD"),
// then the file name.
void file_name(const log_path &p, char out[11]) {
  std::memcpy(out, std::memcmp(p.app, "0AD", 3) == 0 ? p.src_app : p.app, 3);
  std::memcpy(out + 3, p.file, 8);
}

// Names a pool by an identification text kept in the pool itself.
void identify_pool(mm_pool_rec *pool, const char *text) {
  u32 n = static_cast<u32>(std::strlen(text));
  auto *t = static_cast<char *>(MM_ALLOC(pool, n + 3));
  t[0] = 'I';
  t[1] = 'D';
  std::memcpy(t + 2, text, n + 1);
  pool->owner = t;
}

u8 keys_of(const PFB *pfb) {
  if (pfb->org != kOrgKeyed || !pfb->kdb || !pfb->pkb) return 0;
  return static_cast<u8>(pfb->key_cnt);
}

// The first difference between a memory file found by name and the
// physical file it is to serve, as the status a descriptor check gives for
// it; 0 when they agree.
u32 mismatch(const mfb *f, const PFB *pfb) {
  if (f->rec_len != pfb->rec_len) return kFsRecLen;
  if (f->fixed != (pfb->var_len ? 0 : 1)) return kFsVarLen;
  const u8 kc = keys_of(pfb);
  if (f->key_cnt != kc) return kFsKeyCount;
  for (u8 i = 0; i < kc; ++i) {
    const mm_key *k = key_at(f, i);
    const PKB &pk = pfb->pkb.get()[i];
    if (k->seg_cnt != pk.cnt || std::memcmp(k->ssb.get(), pk.ssb.get(), pk.cnt * sizeof(SSB)) != 0) return kFsSegment;
  }
  if (f->map_len != pfb->key_map_size ||
      (f->map_len != 0 && std::memcmp(f->key_map.get(), pfb->key_map.get(), f->map_len) != 0))
    return kFsKeySet;
  for (u8 i = 0; i < kc; ++i)
    if (key_at(f, i)->key_num != pfb->kdb.get()[i].key_num) return kFsKeySet;
  return 0;
}

// How far the key prefix reaches: the leading byte-compared segments, up
// to 8 bytes, and which of its bytes are descending.
void set_prefix(mm_key *k, const SSB *segs) {
  u32 n = 0;
  for (u16 j = 0; j < k->seg_cnt && n < 8 && segs[j].type == kCmpBytes; ++j) {
    const u32 take = segs[j].length < 8 - n ? segs[j].length : 8 - n;
    if (segs[j].order != kAscending) k->pfx_desc = static_cast<u16>(k->pfx_desc | (((1u << take) - 1) << n));
    n += take;
  }
  k->pfx_len = static_cast<u8>(n);
}

mfb *build(const LFB *lfb, const PFB *pfb, const char name[11]) {
  const u8 kc = keys_of(pfb);
  const KDB *kdb = pfb->kdb.get();
  const PKB *pkb = pfb->pkb.get();
  u32 nseg = 0;
  for (u8 i = 0; i < kc; ++i) nseg += pkb[i].cnt;
  const u16 map_len = pfb->key_map ? pfb->key_map_size : 0;
  const u32 size = sizeof(mfb) + kc * sizeof(mm_key) + nseg * sizeof(SSB) + map_len;
  auto *f = static_cast<mfb *>(alloc_zero(mm_pool_id, size));
  auto *keys = reinterpret_cast<mm_key *>(f + 1);
  auto *segs = reinterpret_cast<SSB *>(keys + kc);
  u8 *map = reinterpret_cast<u8 *>(segs + nseg);

  f->map_len = map_len;
  if (map_len != 0) {
    std::memcpy(map, pfb->key_map.get(), map_len);
    f->key_map = map;
  }
  f->rec_len = pfb->rec_len;
  u32 hint = lfb->size_hint;
  f->blk_size = hint == 0 ? kMmDefBlock : hint < kMmMaxBlock ? hint : kMmMaxBlock;
  f->fixed = pfb->var_len ? 0 : 1;
  f->key_cnt = kc;
  f->keys = keys;
  for (u8 i = 0; i < kc; ++i) {
    mm_key *k = &keys[i];
    k->key_num = kdb[i].key_num;
    k->key_len = kdb[i].key_len;
    k->flags = kdb[i].flags & (kMkDups | kMkEager | kMkStale);
    if (k->flags & kMkEager) k->flags &= static_cast<u8>(~kMkStale);
    k->seg_cnt = pkb[i].cnt;
    std::memcpy(segs, pkb[i].ssb.get(), pkb[i].cnt * sizeof(SSB));
    set_prefix(k, segs);
    k->ssb = segs;
    segs += pkb[i].cnt;
    if (!f->fixed) {
      const SDB *sdb = kdb[i].sdb.get();
      for (u8 j = 0; sdb != nullptr && j < kdb[i].seg_cnt; ++j) {
        u32 end = static_cast<u32>(sdb[j].offset) + sdb[j].length;
        if (end > f->min_len) f->min_len = static_cast<u16>(end);
      }
    }
  }
  f->next_rec = 1;

  mm_pool_rec *rp = mm_create_pool(name, pfb->scope);
  rp->owner = f;
  f->rec_pool = rp;
  mm_pool_rec *fp = mm_create_pool(nullptr, com->base_scope);
  char text[32];
  std::snprintf(text, sizeof text, "fix_pool for %11.11s", name);
  identify_pool(fp, text);
  f->fix_pool = fp;
  return f;
}

// ---- The block table ----

constexpr u32 kNoIx = 0xFFFFFFFFu;

// Where a block stands in the key's block table: the hint when it is right,
// else found along the table.
u32 block_ix(const mm_key *k, const mib *b, u32 hint) {
  const mm_tab *t = tab_of(k);
  const u32 off = velt::to_off(b);
  if (hint < k->nblk && t[hint].blk.off == off) return hint;
  for (u32 i = 0; i < k->nblk; ++i)
    if (t[i].blk.off == off) return i;
  sys_err(kModule, __LINE__, "index block not in its block table");
  return kNoIx;
}

mib *blk_at(const mm_key *k, u32 ix) { return at(tab_of(k)[ix].blk); }

// The block table entry keeps the block's last entry and its prefix.
void set_last(const mfb *f, mm_key *k, u32 ix) {
  mm_tab &t = tab_of(k)[ix];
  mib *b = at(t.blk);
  t.last = slots(b)[b->used - 1];
  t.last_pfx = pfxs(f, b)[b->used - 1];
}

// Makes an empty index block at place ix of the key's order (ix = the block
// count: at the end), in the block list and in the block table.
mib *make_mib(mfb *f, mm_key *k, u32 ix) {
  const u32 bs = f->blk_size;
  auto *b = static_cast<mib *>(alloc_zero(f->rec_pool, pfx_off(bs) + bs * sizeof(u64)));
  if (k->nblk == k->tab_cap) {
    const u32 cap = k->tab_cap == 0 ? 8 : 2 * k->tab_cap;
    auto *t = static_cast<mm_tab *>(MM_ALLOC(f->rec_pool, cap * sizeof(mm_tab)));
    if (k->nblk != 0) std::memcpy(t, tab_of(k), k->nblk * sizeof(mm_tab));
    if (k->tab) mm_free(tab_of(k));
    k->tab = ref_to(t);
    k->tab_cap = cap;
  }
  mm_tab *t = tab_of(k);
  if (ix == k->nblk) {
    mib *last = last_mib(k);
    b->seq = last != nullptr ? last->seq + 1 : 1;
    ut_add_to_lst(b, &b->link, &k->mibs);
  } else {
    mib *before = at(t[ix].blk);
    b->seq = before->seq;
    b->link.next = before;
    ut_add_to_lst(b, &b->link, nullptr);
    if (at(k->mibs.first) == before) k->mibs.first = static_cast<void *>(b);
  }
  std::memmove(t + ix + 1, t + ix, (k->nblk - ix) * sizeof(mm_tab));
  t[ix] = mm_tab{ref_to(b), nullptr, 0};
  ++k->nblk;
  return b;
}

// Unlinks and frees the block at place ix.
void drop_mib(mm_key *k, u32 ix) {
  mm_tab *t = tab_of(k);
  mib *b = at(t[ix].blk);
  ut_remove_from_lst(b, &b->link, &k->mibs);
  mm_free(b);
  std::memmove(t + ix, t + ix + 1, (k->nblk - ix - 1) * sizeof(mm_tab));
  --k->nblk;
}

// Moves n entries (slots with their prefixes) from slot fs of block from to
// slot ts of block to, which may be the same block; a block or more at once
// would overrun it.
bool move_entries(const mfb *f, mib *to, u32 ts, mib *from, u32 fs, u32 n) {
  if (n >= f->blk_size) {
    sys_err(kModule, __LINE__, "copying one too many pointers");
    return false;
  }
  std::memmove(slots(to) + ts, slots(from) + fs, n * sizeof(ref32<mm_fix>));
  std::memmove(pfxs(f, to) + ts, pfxs(f, from) + fs, n * sizeof(u64));
  return true;
}

void put_entry(const mfb *f, mib *b, u32 s, mm_fix *e, u64 pfx) {
  slots(b)[s] = ref_to(e);
  pfxs(f, b)[s] = pfx;
}

void clear_entries(const mfb *f, mib *b, u32 from, u32 to) {
  std::memset(slots(b) + from, 0, (to - from) * sizeof(ref32<mm_fix>));
  std::memset(pfxs(f, b) + from, 0, (to - from) * sizeof(u64));
}

// Positions that index changes move: every linked state but 5 and 6.
bool positioned(const mpb *m) { return m->blk && m->state != kMpAfterKey && m->state != kMpAtKey; }
mpb *next_pos(const mpb *m) { return static_cast<mpb *>(at(m->pos_link.next)); }
mpb *first_pos(const mm_key *k) { return static_cast<mpb *>(at(k->mpbs.first)); }
bool at_pos(const mpb *m, const mm_pos &p) { return at(m->blk) == p.blk && m->slot == p.slot; }
// A position that keeps only its saved key.
void to_after_key(mpb *m) {
  m->state = kMpAfterKey;
  m->blk = nullptr;
  m->slot = 0;
}

// The positions of the key (and the one tracked, if any) in block from at
// slots lo up to but not including hi go to block to, delta slots on.
void move_positions(mm_key *k, const mib *from, u32 lo, u32 hi, mib *to, i32 delta, mm_pos *track) {
  const u32 off = velt::to_off(from);
  for (mpb *m = first_pos(k); m != nullptr; m = next_pos(m)) {
    if (!positioned(m) || m->blk.off != off || m->slot < lo || m->slot >= hi) continue;
    m->blk = ref_to(static_cast<void *>(to));
    m->slot = static_cast<u16>(m->slot + delta);
  }
  if (track != nullptr && track->blk == from && track->slot >= lo && track->slot < hi) {
    track->blk = to;
    track->slot = static_cast<u16>(track->slot + delta);
  }
}

// Puts e (key prefix pfx) before slot s of the block at place ix, or after
// its last entry when s is its entry count. A position in state 4 at that
// slot goes to state 5; every other position at or after it follows its
// entry. A full block passes its last entry on: at the end of the index to
// a new block, else to the next block when that has room; otherwise it is
// split in two.
void insert_at(mfb *f, mm_key *k, u32 ix, u32 s, mm_fix *e, u64 pfx) {
  mib *b = blk_at(k, ix);
  const u32 bs = f->blk_size;
  const u32 used = b->used;
  const u32 off = velt::to_off(b);
  for (mpb *m = first_pos(k); m != nullptr; m = next_pos(m)) {
    if (!positioned(m) || m->blk.off != off || m->slot < s) continue;
    if (m->state == kMpGap && m->slot == s)
      to_after_key(m);
    else
      ++m->slot;
  }
  if (used < bs) {
    move_entries(f, b, s + 1, b, s, used - s);
    put_entry(f, b, s, e, pfx);
    b->used = static_cast<u16>(used + 1);
    if (s == used) set_last(f, k, ix);
    return;
  }
  // The entry that leaves the full block: its last, or e itself at the end.
  mm_fix *out = e;
  u64 out_pfx = pfx;
  if (s < bs) {
    out = at(slots(b)[bs - 1]);
    out_pfx = pfxs(f, b)[bs - 1];
    move_entries(f, b, s + 1, b, s, bs - 1 - s);
    put_entry(f, b, s, e, pfx);
  }
  mib *n = ix + 1 < k->nblk ? blk_at(k, ix + 1) : nullptr;
  if (n == nullptr || n->used < bs) {
    // It moves on, into slot 0 of the next block.
    if (n == nullptr) n = make_mib(f, k, ix + 1);
    move_entries(f, n, 1, n, 0, n->used);
    move_positions(k, n, 0, n->used, n, 1, nullptr);
    put_entry(f, n, 0, out, out_pfx);
    ++n->used;
    move_positions(k, b, bs, bs + 1, n, -static_cast<i32>(bs), nullptr);
    set_last(f, k, ix);
    if (n->used == 1) set_last(f, k, ix + 1);
    return;
  }
  // Split: the upper half goes to a new block after this one.
  const u32 h = (bs + 1) / 2;
  mib *nb = make_mib(f, k, ix + 1);
  move_entries(f, nb, 0, b, h, bs - h);
  put_entry(f, nb, bs - h, out, out_pfx);
  nb->used = static_cast<u16>(bs + 1 - h);
  clear_entries(f, b, h, bs);
  b->used = static_cast<u16>(h);
  move_positions(k, b, h, bs + 1, nb, -static_cast<i32>(h), nullptr);
  set_last(f, k, ix);
  set_last(f, k, ix + 1);
}

// Appends the entries of the block at place ix + 1 to the block at ix and
// frees it; their positions (and the tracked one) follow them.
void merge_next(const mfb *f, mm_key *k, u32 ix, mm_pos *track) {
  mib *b = blk_at(k, ix);
  mib *n = blk_at(k, ix + 1);
  const bool tracked = track != nullptr && track->blk == n;
  move_entries(f, b, b->used, n, 0, n->used);
  move_positions(k, n, 0, n->used, b, b->used, track);
  b->used = static_cast<u16>(b->used + n->used);
  drop_mib(k, ix + 1);
  if (tracked)
    track->ix = ix;
  else if (track != nullptr && track->ix > ix + 1)
    --track->ix;
  set_last(f, k, ix);
}

// Takes the entry at slot s of the block at place ix out. The positions
// after it in the block move back with their entries; a position left at
// its slot (re-stated to take what follows) goes to the next entry. An
// emptied block is freed, and a block that fits into a neighbour together
// with it is merged with it. track is a position that follows its entry.
void remove_at(mfb *f, mm_key *k, u32 ix, u32 s, mm_pos *track) {
  mib *b = blk_at(k, ix);
  const u32 used = b->used;
  move_entries(f, b, s, b, s + 1, used - s - 1);
  clear_entries(f, b, used - 1, used);
  b->used = static_cast<u16>(used - 1);
  move_positions(k, b, s + 1, used, b, -1, track);
  if (s == used - 1 && ix + 1 < k->nblk)
    move_positions(k, b, s, s + 1, blk_at(k, ix + 1), -static_cast<i32>(s), nullptr);
  if (b->used == 0) {
    drop_mib(k, ix);
    if (track != nullptr && track->ix > ix) --track->ix;
    return;
  }
  if (s == b->used) set_last(f, k, ix);
  const u32 bs = f->blk_size;
  if (ix + 1 < k->nblk && b->used + blk_at(k, ix + 1)->used <= bs)
    merge_next(f, k, ix, track);
  else if (ix > 0 && blk_at(k, ix - 1)->used + b->used <= bs)
    merge_next(f, k, ix - 1, track);
}

// A search value against the entries of an index: the prefixes decide
// unless they are equal over a value longer than they reach.
struct probe {
  const mm_key *k;
  const sval &v;
  u64 mask;    // the prefix bytes that take part
  u64 pfx;     // the value's, masked
  bool whole;  // equal prefixes make equal keys

  probe(const mm_key *key, const sval &value) : k(key), v(value) {
    const u32 n = v.len < k->pfx_len ? v.len : k->pfx_len;
    mask = n == 0 ? 0 : ~u64{0} << (64 - 8 * n);
    pfx = key_pfx(k, v) & mask;
    whole = v.len <= k->pfx_len;
  }
  // The entry is read only when the prefixes do not decide.
  i32 cmp(u64 entry_pfx, const ref32<mm_fix> &e) const {
    const u64 p = entry_pfx & mask;
    if (p != pfx) return pfx < p ? -1 : 1;
    return whole ? 0 : key_cmp(k, v, rec_of(at(e)));
  }
};

void heap_sort(const mm_key *k, ref32<mm_fix> *a, u32 n) {
  auto greater = [k](ref32<mm_fix> x, ref32<mm_fix> y) { return rec_cmp(k, rec_of(x.get()), rec_of(y.get())) > 0; };
  for (u32 i = 1; i < n; ++i)
    for (u32 j = i; j > 0 && greater(a[j], a[(j - 1) / 2]); j = (j - 1) / 2) std::swap(a[j], a[(j - 1) / 2]);
  for (u32 m = n - 1; m >= 1; --m) {
    std::swap(a[0], a[m]);
    for (u32 j = 0;;) {
      u32 c = 2 * j + 1;
      if (c >= m) break;
      if (c + 1 < m && greater(a[c + 1], a[c])) ++c;
      if (!greater(a[c], a[j])) break;
      std::swap(a[c], a[j]);
      j = c;
    }
  }
}

}  // namespace

void free_mibs(mm_key *k) {
  while (k->nblk != 0) drop_mib(k, k->nblk - 1);
  k->mibs = ut_list{};
}

i32 key_cmp(const mm_key *k, const sval &v, const u8 *rec) {
  if (v.len == 0) return 0;
  const SSB *s = k->ssb.get();
  if (k->seg_cnt == 1 && s->type == kCmpBytes) {
    u16 n = v.len < s->length ? v.len : s->length;
    int d = std::memcmp(v.val + (v.stored ? 0 : s->offset), rec + s->offset, n);
    d = d < 0 ? -1 : d > 0 ? 1 : 0;
    return s->order == kAscending ? d : -d;
  }
  seg_xfer x{const_cast<u8 *>(v.val),     rec, v.stored, 0, static_cast<u8>(v.len >= k->key_len ? 0 : v.len),
             static_cast<u8>(k->seg_cnt), s};
  return fm_cmp(&x);
}

namespace {

// n bytes (at most 8) as the top of a big-endian number, without reading
// beyond them.
inline u64 load_top(const u8 *p, u32 n) {
  u32 a, b;
  if (n >= 4) {
    std::memcpy(&a, p, 4);
    std::memcpy(&b, p + n - 4, 4);
    return u64{__builtin_bswap32(a)} << 32 | u64{__builtin_bswap32(b)} << (64 - 8 * n);
  }
  u64 x = 0;
  for (u32 i = 0; i < n; ++i) x |= u64{p[i]} << (56 - 8 * i);
  return x;
}

}  // namespace

u64 key_pfx(const mm_key *k, const sval &v) {
  const u32 n = v.len < k->pfx_len ? v.len : k->pfx_len;
  const SSB *s = k->ssb.get();
  u64 x;
  if (v.stored || s->length >= n) {
    x = load_top(v.stored ? v.val : v.val + s->offset, n);
  } else {
    // The prefix spans segments that lie apart in the record.
    x = 0;
    for (u32 got = 0; got < n; ++s) {
      const u32 take = s->length < n - got ? s->length : n - got;
      x |= load_top(v.val + s->offset, take) >> (8 * got);
      got += take;
    }
  }
  // The bytes of descending segments complemented (bytes beyond n stay 0).
  if (const u32 desc = k->pfx_desc & ((1u << n) - 1)) {
    for (u32 i = 0; i < n; ++i)
      if (desc >> i & 1) x ^= u64{0xFF} << (56 - 8 * i);
  }
  return x;
}

sval search_value(const arb *a, const mm_key *k) {
  const fm_key_value v = fm_search_key(a, a->options & kAoKeyArea, k->ssb.get(), k->seg_cnt, k->key_len);
  return sval{v.val, v.stored, v.len};
}

bool find(mfb *f, mm_key *k, const sval &v, u16 options, mm_pos *pos, u32 *status) {
  *pos = mm_pos{nullptr, 0};
  if (k->flags & kMkStale) ndx_bld(f, k);
  const bool exact = options & kAoEqual;
  const bool after = options & kAoAfter;
  if (k->cnt == 0) {
    *status = exact ? kFsNotFound : kFsEof;
    return false;
  }
  const probe pr(k, v);
  // Entries before the place searched for: less than the value, or not
  // greater after an equal key.
  auto before = [&pr, after](u64 pfx, const ref32<mm_fix> &e) {
    const i32 c = pr.cmp(pfx, e);
    return c > 0 || (c == 0 && after);
  };
  // The first block whose last entry is not before that place, halving
  // over the block table; then the first such entry in the block (a
  // search that stops at no equal entry: equal keys are stepped over to
  // the first or past the last of them).
  const mm_tab *t = tab_of(k);
  u32 base = 0;
  for (u32 n = k->nblk; n > 1;) {
    const u32 half = n / 2;
    if (before(t[base + half].last_pfx, t[base + half].last)) base += half;
    n -= half;
  }
  if (before(t[base].last_pfx, t[base].last)) ++base;
  if (base == k->nblk) {
    *status = exact && v.len >= k->key_len ? kFsNotFound : kFsEof;
    return false;
  }
  const u32 ix = base;
  mib *b = at(t[ix].blk);
  const ref32<mm_fix> *sl = slots(b);
  const u64 *px = pfxs(f, b);
  base = 0;
  for (u32 n = b->used; n > 1;) {
    const u32 half = n / 2;
    // Both places the next step may look at, asked for ahead.
    const u32 next = (n - half) / 2;
    __builtin_prefetch(px + base + next);
    __builtin_prefetch(px + base + half + next);
    if (before(px[base + half], sl[base + half])) base += half;
    n -= half;
  }
  if (before(px[base], sl[base])) ++base;
  const u32 mid = base;
  const i32 c = pr.cmp(px[mid], sl[mid]);
  mm_pos p{b, static_cast<u16>(mid), ix};
  if (c != 0 && exact && !after) {
    *pos = p;
    *status = kFsNotFound;
    return false;
  }
  if (p.slot >= static_cast<mib *>(p.blk)->used) sys_err(kModule, __LINE__, "get_pos() goober");
  *pos = p;
  return true;
}

bool get_pos(arb *a, STRM *s, mm_pos *pos) {
  mfb *f = mpb_of(s)->mf.get();
  *pos = mm_pos{nullptr, 0};
  if (f->key_cnt == 0) {
    // Relative record number r designates slot r - 1 (0 the first slot).
    u32 r = a->rrn == 0 ? 0 : a->rrn - 1;
    u8 *b = f->fix_first.get();
    for (u32 i = r / f->blk_size; b != nullptr && i > 0; --i) b = fix_link(f, b)->get();
    u32 slot = r % f->blk_size;
    if (b == nullptr || slot >= fix_used(f, b) || fix_in(f, b, slot)->rec_num == 0) {
      a->status = kFsEof;
      return false;
    }
    *pos = mm_pos{b, static_cast<u16>(slot)};
    return true;
  }
  mm_key *k = key_of(f, a->key_num);
  if (k == nullptr) {
    a->status = kFsKeyNum;
    return false;
  }
  if (k->flags & kMkStale) ndx_bld(f, k);
  if (a->options & kAoById) {
    sys_err(kModule, __LINE__, "get_pos() - attempt to position via arb_rec_id_area");
    a->status = kFsNotFound;
    return false;
  }
  u32 status = 0;
  if (!find(f, k, search_value(a, k), a->options, pos, &status)) {
    a->status = status;
    return false;
  }
  return true;
}

// The saved key's bytes stay with the position block from one saved key to
// the next (a start that finds no entry saves one each time, and a
// read-next drops it again), and go with the block at its detach.
void set_skey(mpb *m, const u8 *key, u16 len) {
  if (m->skey && m->skey_room < len) {
    mm_free(m->skey.get());
    m->skey = nullptr;
  }
  if (!m->skey) {
    constexpr u16 kLeast = 32;
    m->skey_room = len > kLeast ? len : kLeast;
    m->skey = static_cast<u8 *>(MM_ALLOC(mm_pool_id, m->skey_room));
  }
  if (len != 0) std::memcpy(m->skey.get(), key, len);
  m->skey_len = len;
}

void free_skey(mpb *m) {
  if (m->skey) mm_free(m->skey.get());
  m->skey = nullptr;
  m->skey_len = m->skey_room = 0;
}

void set_skey_from_rec(mpb *m, const mm_key *k, const u8 *rec, u16 len) {
  u8 buf[256];
  seg_xfer x{buf, rec, 1, 0, static_cast<u8>(len >= k->key_len ? 0 : len), static_cast<u8>(k->seg_cnt), k->ssb.get()};
  if (len != 0) fm_cpy(&x);
  set_skey(m, buf, len);
}

void link_mpb(mpb *m, mm_key *k) {
  mfb *f = m->mf.get();
  if (m->linked) {
    if (key_of(f, m->key_num) == k) return;
    unlink_mpb(m);
  }
  ut_add_to_lst(m, &m->pos_link, &k->mpbs);
  m->linked = 1;
  m->key_num = k->key_num;
}

void drop_skey(mpb *m) { m->skey_len = 0; }

void unlink_mpb(mpb *m) {
  drop_skey(m);
  if (!m->linked) return;
  if (mm_key *k = key_of(m->mf.get(), m->key_num)) ut_remove_from_lst(m, &m->pos_link, &k->mpbs);
  m->linked = 0;
}

void save_pos(mpb *m, u8 state, const mm_pos *pos, u8 key_num) {
  mfb *f = m->mf.get();
  if (state == kMpNone || state == kMpFirst || f->key_cnt == 0) {
    unlink_mpb(m);
    m->key_num = key_num;
    m->state = state;
    const bool keep = state != kMpFirst && pos != nullptr;
    m->blk = keep ? pos->blk : nullptr;
    m->slot = keep ? pos->slot : 0;
    return;
  }
  mm_key *k = key_of(f, key_num);
  if (k == nullptr) {
    unlink_mpb(m);
    m->state = kMpNone;
    m->blk = nullptr;
    m->slot = 0;
    return;
  }
  link_mpb(m, k);
  m->state = state;
  if (state == kMpAfterKey || state == kMpAtKey || pos == nullptr) {
    m->blk = nullptr;
    m->slot = 0;
  } else {
    m->blk = pos->blk;
    m->slot = pos->slot;
  }
  if ((state == kMpGap || state == kMpAfterKey) && pos != nullptr && pos->blk != nullptr)
    set_skey_from_rec(m, k, rec_of(entry_at(*pos)), k->key_len);
}

bool messed_up() {
  sys_err(kModule, __LINE__, "get_rec() - index is messed up");
  return false;
}

void put_rec(arb *a, mfb *f, mm_fix *e) {
  if (f->fixed) {
    if (!e->img) e->img = static_cast<u8 *>(MM_ALLOC(f->rec_pool, f->rec_len == 0 ? 1 : f->rec_len));
    std::memcpy(e->img.get(), a->rec.get(), f->rec_len);
    return;
  }
  const u16 n = a->rec_len < a->max_len ? a->rec_len : a->max_len;
  mm_vlen *v = vlen(e);
  if (!e->img || v->alloc != n) {
    if (e->img) mm_free(e->img.get());
    e->img = static_cast<u8 *>(MM_ALLOC(f->rec_pool, n == 0 ? 1 : n));
    v->alloc = n;
  }
  std::memcpy(e->img.get(), a->rec.get(), n);
  v->stored = n;
}

void ndx_add(mfb *f, mm_key *k, mm_fix *e) {
  check_index(f);
  mib *b = last_mib(k);
  if (b == nullptr || b->used == f->blk_size) b = make_mib(f, k, k->nblk);
  put_entry(f, b, b->used++, e, rec_pfx(k, rec_of(e)));
  set_last(f, k, k->nblk - 1);
  ++k->cnt;
}

void ndx_insert(mfb *f, mm_key *k, const mm_pos &p, mm_fix *e) {
  check_index(f);
  const u32 ix = block_ix(k, static_cast<mib *>(p.blk), p.ix);
  if (ix == kNoIx) return;
  insert_at(f, k, ix, p.slot, e, rec_pfx(k, rec_of(e)));
  ++k->cnt;
}

void ndx_del(mfb *f, mm_key *k, const mm_pos &p) {
  check_index(f);
  const u32 ix = block_ix(k, static_cast<mib *>(p.blk), p.ix);
  if (ix == kNoIx) return;
  for (mpb *m = first_pos(k); m != nullptr; m = next_pos(m))
    if (positioned(m) && at_pos(m, p)) ndx_mpb_adjust(f, k, m);
  remove_at(f, k, ix, p.slot, nullptr);
  --k->cnt;
}

void ndx_rotate(mfb *f, mm_key *k, const mm_pos *n, const mm_pos &o, const u8 *rec) {
  check_index(f);
  const bool to_end = n == nullptr || n->blk == nullptr;
  mm_fix *e = entry_at(o);
  const u64 pfx = rec_pfx(k, rec);
  for (mpb *m = first_pos(k); m != nullptr; m = next_pos(m))
    if (positioned(m) && at_pos(m, o)) ndx_mpb_adjust(f, k, m);
  mm_pos s = o;
  NDX_NXT(f, &s);
  // The entry keeps its place when it goes before itself or before the
  // entry after it (or from the end to the end); only its prefix changes.
  // Before itself: a position left at it takes the entry after it, one in
  // state 4 searches again; before the next entry: a position in state 4
  // there searches again.
  const bool before_self = to_end ? s.blk == nullptr : n->blk == o.blk && n->slot == o.slot;
  const bool before_next = !to_end && n->blk == s.blk && n->slot == s.slot;
  if (before_self || before_next) {
    for (mpb *m = first_pos(k); m != nullptr; m = next_pos(m)) {
      if (!positioned(m)) continue;
      if (before_self && at_pos(m, o)) {
        if (m->state == kMpGap) {
          to_after_key(m);
        } else if (m->state == kMpAt && s.blk != nullptr) {
          m->blk = ref_to(s.blk);
          m->slot = s.slot;
        }
      } else if (before_next && m->state == kMpGap && at_pos(m, s)) {
        to_after_key(m);
      }
    }
    pfxs(f, static_cast<mib *>(o.blk))[o.slot] = pfx;
    const u32 oix = block_ix(k, static_cast<mib *>(o.blk), o.ix);
    if (oix != kNoIx) set_last(f, k, oix);
    return;
  }
  // Out of its slot (positions left there take the entry after it), then
  // in before n or at the end.
  const u32 oix = block_ix(k, static_cast<mib *>(o.blk), o.ix);
  if (oix == kNoIx) return;
  mm_pos t = to_end ? mm_pos{nullptr, 0} : *n;
  if (!to_end) {
    t.ix = block_ix(k, static_cast<mib *>(t.blk), t.ix);
    if (t.ix == kNoIx) return;
  }
  remove_at(f, k, oix, o.slot, to_end ? nullptr : &t);
  if (to_end) {
    mib *b = last_mib(k);
    if (b == nullptr || b->used == f->blk_size) b = make_mib(f, k, k->nblk);
    put_entry(f, b, b->used++, e, pfx);
    set_last(f, k, k->nblk - 1);
    return;
  }
  const u32 tix = block_ix(k, static_cast<mib *>(t.blk), t.ix);
  if (tix != kNoIx) insert_at(f, k, tix, t.slot, e, pfx);
}

void ndx_mpb_adjust(mfb *f, mm_key *k, mpb *m) {
  check_index(f);
  const mm_pos p = pos_of(m);
  const auto *b = static_cast<const mib *>(p.blk);
  const bool at_last = b == last_mib(k) && p.slot + 1u == b->used;
  const bool at_first = b == first_mib(k) && p.slot == 0;
  const u8 *cur = rec_of(entry_at(p));
  const bool dups = k->flags & kMkDups;
  if (at_last && (k->cnt == 1 || m->state == kMpGap || !dups)) {
    // A position in state 4 has not returned the entry at its slot: it
    // keeps the key it was after.
    if (m->state != kMpGap) set_skey_from_rec(m, k, cur, k->key_len);
    to_after_key(m);
    return;
  }
  if (m->state == kMpGap) return;
  if (!dups) {
    set_skey_from_rec(m, k, cur, k->key_len);
    m->state = kMpGap;
    return;
  }
  if (!at_last) {
    mm_pos q = p;
    NDX_NXT(f, &q);
    if (rec_cmp(k, cur, rec_of(entry_at(q))) == 0) {
      m->state = kMpAt;
      return;
    }
  }
  if (!at_first) {
    mm_pos q = p;
    NDX_PREV(f, &q);
    if (rec_cmp(k, cur, rec_of(entry_at(q))) == 0) {
      m->state = kMpOn;
      m->blk = ref_to(q.blk);
      m->slot = q.slot;
      return;
    }
  }
  set_skey_from_rec(m, k, cur, k->key_len);
  to_after_key(m);
}

void ndx_bld(mfb *f, mm_key *k) {
  k->flags &= static_cast<u8>(~kMkStale);
  if (f->rec_cnt == 0) {
    free_mibs(k);
    k->cnt = 0;
    return;
  }
  auto *a = static_cast<ref32<mm_fix> *>(MM_ALLOC(f->rec_pool, f->rec_cnt * sizeof(ref32<mm_fix>)));
  u32 n = 0;
  for (u8 *b = at(f->fix_first); b != nullptr; b = at(*fix_link(f, b)))
    for (u32 s = 0, used = fix_used(f, b); s < used && n < f->rec_cnt; ++s)
      if (mm_fix *e = fix_in(f, b, s); e->rec_num != 0) a[n++] = e;
  if (n > 1) heap_sort(k, a, n);
  k->cnt = n;
  // Full blocks in order, the existing ones first.
  const u32 bs = f->blk_size;
  const u32 need = (n + bs - 1) / bs;
  while (k->nblk > need) drop_mib(k, k->nblk - 1);
  while (k->nblk < need) make_mib(f, k, k->nblk);
  for (u32 i = 0; i < need; ++i) {
    mib *b = blk_at(k, i);
    const u32 take = n - i * bs < bs ? n - i * bs : bs;
    clear_entries(f, b, 0, bs);
    for (u32 j = 0; j < take; ++j) put_entry(f, b, j, at(a[i * bs + j]), rec_pfx(k, rec_of(at(a[i * bs + j]))));
    b->used = static_cast<u16>(take);
    b->seq = i + 1;
    set_last(f, k, i);
  }
  mm_free(a);
}

}  // namespace velt::mmf

using namespace velt::mmf;

mm_pool_rec *mm_find_pool(const char *name, u32 scope) {
  if (name == nullptr || mm_pool == nullptr) return nullptr;
  ut_list &bucket = mm_pool[(mm_name_hash(name) & 127) + (scope > com->base_scope ? 128 : 0)];
  for (auto *p = static_cast<mm_pool_rec *>(bucket.first.get()); p != nullptr;
       p = static_cast<mm_pool_rec *>(p->bucket_link.next.get())) {
    if (p->scope < scope) return nullptr;
    if (p->scope == scope) {
      int c = std::memcmp(p->name, name, 11);
      if (c <= 0) return c == 0 ? p : nullptr;
    }
  }
  return nullptr;
}

void mm_drop_files() {
  if (mm_pool == nullptr) return;
  // Gathered first: a file's fix pool may stand behind its record pool in
  // the same bucket.
  std::vector<mfb *> files;
  for (int b = 0; b < 256; ++b) {
    for (auto *p = static_cast<mm_pool_rec *>(mm_pool[b].first.get()); p != nullptr;
         p = static_cast<mm_pool_rec *>(p->bucket_link.next.get())) {
      // A memory file's record pool is owned by the file's block, which
      // names the pool back.
      void *owner = p->owner.get();
      if (owner == nullptr || !velt::mm_live_block(mm_header(owner)) || mm_header(owner)->size < sizeof(mfb)) continue;
      auto *f = static_cast<mfb *>(owner);
      if (f->rec_pool.get() == p) files.push_back(f);
    }
  }
  for (mfb *f : files) {
    mm_destroy_pool(f->fix_pool.get());
    mm_destroy_pool(f->rec_pool.get());
    mm_free(f);
  }
}

u8 mm_alloc_id(LFB *lfb, const len_str *, const len_str *, const u8 *, const u8 *) {
  g_base = velt::region_base();
  PFB *pfb = lfb->pfb.get();
  char name[11];
  file_name(lfb->lfn->path, name);
  mfb *f;
  if (mm_pool_rec *pool = mm_find_pool(name, pfb->scope)) {
    f = static_cast<mfb *>(pool->owner.get());
    if (u32 status = mismatch(f, pfb)) {
      lfb->status = status;
      lfb->sub_status = 0;
      return 0;
    }
  } else {
    f = build(lfb, pfb, name);
  }
  pfb->id16 = kMmIdent;
  pfb->id32 = velt::to_off(f);
  return 1;
}

u8 mm_alloc_fi(LFB *lfb, const u8 *, const u8 *) {
  const PFB *pfb = lfb->pfb.get();
  lfb->drv[0] = pfb->id16;
  lfb->drv[1] = pfb->id32;
  return 1;
}
