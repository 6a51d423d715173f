// Memory files: finding or building a memory file, storing and delivering
// record images, and each key's index: search, append, insert, removal,
// move, the re-stating of positions whose entry goes away, and the rebuild
// of an index that was not kept up to date.
//
// Positions follow their entries: an insertion moves every position at or
// after its slot one forward, a removal every position after it one back,
// and a position at the entry that goes away is re-stated so that its next
// read-next returns what follows the entry. Internal errors go to the
// system-error routine with the module name MM_NDX.
#include <cstdio>
#include <cstring>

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

mib *append_mib(mfb *f, mm_key *k) {
  auto *b = static_cast<mib *>(alloc_zero(f->rec_pool, sizeof(mib) + f->blk_size * sizeof(ref32<mm_fix>)));
  mib *last = last_mib(k);
  b->seq = last != nullptr ? last->seq + 1 : 1;
  ut_add_to_lst(b, &b->link, &k->mibs);
  return b;
}

void free_mibs_from(mm_key *k, mib *b) {
  while (b != nullptr) {
    mib *n = next_mib(b);
    ut_remove_from_lst(b, &b->link, &k->mibs);
    mm_free(b);
    b = n;
  }
}

// Moves n slots; a block or more at once would overrun the block.
bool move_slots(const mfb *f, ref32<mm_fix> *dst, ref32<mm_fix> *src, u32 n) {
  if (n >= f->blk_size) {
    sys_err(kModule, __LINE__, "copying one too many pointers");
    return false;
  }
  std::memmove(dst, src, n * sizeof(ref32<mm_fix>));
  return true;
}

// The entries after from up to and including to move one slot to the left.
void shift_left(const mfb *f, const mm_pos &from, const mm_pos &to) {
  auto *b = static_cast<mib *>(from.blk);
  u32 s = from.slot;
  const u32 bs = f->blk_size;
  for (;;) {
    ref32<mm_fix> *sl = slots(b);
    if (b == to.blk) {
      move_slots(f, sl + s, sl + s + 1, to.slot - s);
      return;
    }
    if (!move_slots(f, sl + s, sl + s + 1, bs - 1 - s)) return;
    mib *nb = next_mib(b);
    sl[bs - 1] = slots(nb)[0];
    b = nb;
    s = 0;
  }
}

// The entries from from up to but not including to move one slot to the right.
void shift_right(const mfb *f, const mm_pos &from, const mm_pos &to) {
  auto *b = static_cast<mib *>(to.blk);
  u32 end = to.slot;
  const u32 bs = f->blk_size;
  for (;;) {
    ref32<mm_fix> *sl = slots(b);
    u32 start = b == from.blk ? from.slot : 0;
    if (!move_slots(f, sl + start + 1, sl + start, end - start)) return;
    if (b == from.blk) return;
    mib *pb = prev_mib(b);
    sl[0] = slots(pb)[bs - 1];
    b = pb;
    end = bs - 1;
  }
}

// Positions that index changes move: every linked state but 5 and 6.
bool positioned(const mpb *m) { return m->blk && m->state != kMpAfterKey && m->state != kMpAtKey; }
mpb *next_pos(const mpb *m) { return static_cast<mpb *>(m->pos_link.next.get()); }
mpb *first_pos(const mm_key *k) { return static_cast<mpb *>(k->mpbs.first.get()); }
u32 ord_of(const mfb *f, const mpb *m) { return ordinal(f, pos_of(m)); }
void step(const mfb *f, mpb *m, bool forward) {
  mm_pos p = pos_of(m);
  forward ? NDX_NXT(f, &p) : NDX_PREV(f, &p);
  m->blk = p.blk;
  m->slot = p.slot;
}
// A position that keeps only its saved key.
void to_after_key(mpb *m) {
  m->state = kMpAfterKey;
  m->blk = nullptr;
  m->slot = 0;
}

mm_pos last_pos(const mfb *f, const mm_key *k) {
  mib *b = last_mib(k);
  return mm_pos{b, static_cast<u16>(mib_used(f, k, b) - 1)};
}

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

i32 key_cmp(const mm_key *k, const sval &v, const u8 *rec) {
  if (v.len == 0) return 0;
  const SSB *s = k->ssb.get();
  if (k->seg_cnt == 1 && s->type == kCmpBytes) {
    u16 n = v.len < s->length ? v.len : s->length;
    int d = std::memcmp(v.val + (v.stored ? 0 : s->offset), rec + s->offset, n);
    d = d < 0 ? -1 : d > 0 ? 1 : 0;
    return s->order == kAscending ? d : -d;
  }
  seg_xfer x{const_cast<u8 *>(v.val), rec, v.stored, 0, static_cast<u8>(v.len >= k->key_len ? 0 : v.len),
             static_cast<u8>(k->seg_cnt), s};
  return fm_cmp(&x);
}

sval search_value(const arb *a, const mm_key *k) {
  if (a->options & kAoKeyArea) {
    if (!a->key.str) return sval{nullptr, 1, 0};
    const u16 len = a->key.len < k->key_len ? a->key.len : k->key_len;
    return sval{reinterpret_cast<const u8 *>(a->key.str.get()), 1, len};
  }
  if (!a->rec) return sval{nullptr, 0, 0};
  u16 len = k->key_len;
  if (a->key_end) len = fm_lsb_to_len(a->rec.get(), a->key_end.get(), k->seg_cnt, k->ssb.get());
  return sval{a->rec.get(), 0, len};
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
  // The first block whose last entry is not less than the value (greater,
  // after an equal key).
  mib *b = first_mib(k);
  for (; b != nullptr; b = next_mib(b)) {
    i32 c = key_cmp(k, v, rec_of(slots(b)[mib_used(f, k, b) - 1].get()));
    if (c < 0 || (c == 0 && !after)) break;
  }
  if (b == nullptr) {
    *status = exact && v.len >= k->key_len ? kFsNotFound : kFsEof;
    return false;
  }
  ref32<mm_fix> *sl = slots(b);
  u32 lo = 0, hi = mib_used(f, k, b) - 1, mid;
  i32 c;
  for (;;) {
    mid = (lo + hi) / 2;
    c = key_cmp(k, v, rec_of(sl[mid].get()));
    if (c == 0) break;
    if (c < 0) {
      hi = mid;
      if (lo == hi) break;
    } else {
      lo = mid + 1;
      if (lo > hi) break;
    }
  }
  mm_pos p{b, static_cast<u16>(mid)};
  if (after) {
    while (c == 0) {
      NDX_NXT(f, &p);
      if (p.blk == nullptr || !entry_at(p)) {
        *status = kFsEof;
        return false;
      }
      c = key_cmp(k, v, rec_of(entry_at(p)));
    }
  } else if (c != 0 && exact) {
    *pos = p;
    *status = kFsNotFound;
    return false;
  } else if (c == 0 && ((k->flags & kMkDups) || v.len < k->key_len)) {
    while (p.slot > 0 && key_cmp(k, v, rec_of(sl[p.slot - 1].get())) == 0) --p.slot;
  }
  if (p.blk == last_mib(k) && p.slot >= mib_used(f, k, static_cast<mib *>(p.blk)))
    sys_err(kModule, __LINE__, "get_pos() goober");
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

void set_skey(mpb *m, const u8 *key, u16 len) {
  if (m->skey && m->skey_len != len) {
    mm_free(m->skey.get());
    m->skey = nullptr;
  }
  if (!m->skey) m->skey = static_cast<u8 *>(MM_ALLOC(mm_pool_id, len == 0 ? 1 : len));
  if (len != 0) std::memcpy(m->skey.get(), key, len);
  m->skey_len = len;
}

void set_skey_from_rec(mpb *m, const mm_key *k, const u8 *rec, u16 len) {
  u8 buf[256];
  seg_xfer x{buf, rec, 1, 0, static_cast<u8>(len >= k->key_len ? 0 : len), static_cast<u8>(k->seg_cnt),
             k->ssb.get()};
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

void drop_skey(mpb *m) {
  if (!m->skey) return;
  mm_free(m->skey.get());
  m->skey = nullptr;
  m->skey_len = 0;
}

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
  const u32 s = k->cnt % f->blk_size;
  mib *b = s == 0 ? append_mib(f, k) : last_mib(k);
  slots(b)[s] = e;
  ++k->cnt;
}

void ndx_insert(mfb *f, mm_key *k, const mm_pos &p, mm_fix *e) {
  check_index(f);
  if (k->cnt % f->blk_size == 0) append_mib(f, k);
  const u32 po = ordinal(f, p);
  for (mpb *m = first_pos(k); m != nullptr; m = next_pos(m)) {
    if (!positioned(m)) continue;
    const u32 mo = ord_of(f, m);
    if (m->state == kMpGap && mo == po)
      to_after_key(m);
    else if (mo >= po)
      step(f, m, true);
  }
  mib *last = last_mib(k);
  shift_right(f, p, mm_pos{last, static_cast<u16>(k->cnt - (last->seq - 1) * f->blk_size)});
  slots(static_cast<mib *>(p.blk))[p.slot] = e;
  ++k->cnt;
}

void ndx_del(mfb *f, mm_key *k, const mm_pos &p) {
  check_index(f);
  const u32 po = ordinal(f, p);
  for (mpb *m = first_pos(k); m != nullptr; m = next_pos(m)) {
    if (!positioned(m)) continue;
    const u32 mo = ord_of(f, m);
    if (mo == po)
      ndx_mpb_adjust(f, k, m);
    else if (mo > po)
      step(f, m, false);
  }
  const mm_pos last = last_pos(f, k);
  shift_left(f, p, last);
  slots(static_cast<mib *>(last.blk))[last.slot] = nullptr;
  if (--k->cnt % f->blk_size == 0) free_mibs_from(k, static_cast<mib *>(last.blk));
}

void ndx_rotate(mfb *f, mm_key *k, const mm_pos *n, const mm_pos &o) {
  check_index(f);
  const bool to_end = n == nullptr || n->blk == nullptr;
  const u32 oo = ordinal(f, o);
  const u32 no = to_end ? 0 : ordinal(f, *n);
  mm_fix *e = entry_at(o);
  for (mpb *m = first_pos(k); m != nullptr; m = next_pos(m))
    if (positioned(m) && ord_of(f, m) == oo) ndx_mpb_adjust(f, k, m);
  for (mpb *m = first_pos(k); m != nullptr; m = next_pos(m)) {
    if (!positioned(m)) continue;
    const u32 mo = ord_of(f, m);
    if (to_end) {
      if (mo > oo) step(f, m, false);
    } else if (m->state == kMpGap && mo == no) {
      to_after_key(m);
    } else if (oo < no) {
      if (mo > oo && mo < no) step(f, m, false);
    } else if (no < oo && mo >= no && mo < oo) {
      step(f, m, true);
    } else if (mo == oo && (m->state == kMpAt || m->state == kMpGap)) {
      // The entry that follows the moved one stays in the slot behind it
      // when the entry moves back or keeps its slot.
      step(f, m, true);
    }
  }
  if (to_end || oo < no) {
    mm_pos t;
    if (to_end) {
      t = last_pos(f, k);
    } else {
      t = *n;
      NDX_PREV(f, &t);
    }
    if (ordinal(f, t) > oo) shift_left(f, o, t);
    slots(static_cast<mib *>(t.blk))[t.slot] = e;
  } else if (no < oo) {
    shift_right(f, *n, o);
    slots(static_cast<mib *>(n->blk))[n->slot] = e;
  }
}

void ndx_mpb_adjust(mfb *f, mm_key *k, mpb *m) {
  check_index(f);
  const mm_pos p = pos_of(m);
  const u32 po = ordinal(f, p);
  const bool at_last = po == k->cnt - 1;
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
  if (po > 0) {
    mm_pos q = p;
    NDX_PREV(f, &q);
    if (rec_cmp(k, cur, rec_of(entry_at(q))) == 0) {
      m->state = kMpOn;
      m->blk = q.blk;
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
    free_mibs_from(k, first_mib(k));
    k->cnt = 0;
    return;
  }
  auto *a = static_cast<ref32<mm_fix> *>(MM_ALLOC(f->rec_pool, f->rec_cnt * sizeof(ref32<mm_fix>)));
  u32 n = 0;
  for (u8 *b = f->fix_first.get(); b != nullptr; b = fix_link(f, b)->get())
    for (u32 s = 0, used = fix_used(f, b); s < used && n < f->rec_cnt; ++s)
      if (mm_fix *e = fix_in(f, b, s); e->rec_num != 0) a[n++] = e;
  if (n > 1) heap_sort(k, a, n);
  k->cnt = n;
  const u32 bs = f->blk_size;
  mib *b = first_mib(k);
  for (u32 i = 0; i < n; i += bs, b = next_mib(b)) {
    if (b == nullptr) b = append_mib(f, k);
    u32 take = n - i < bs ? n - i : bs;
    if (take < bs) std::memset(slots(b), 0, bs * sizeof(ref32<mm_fix>));
    std::memcpy(slots(b), a + i, take * sizeof(ref32<mm_fix>));
  }
  free_mibs_from(k, b);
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
