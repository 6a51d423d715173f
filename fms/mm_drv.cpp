// The memory driver: the operations of driver type 2 on the memory file
// model of mm_ndx.cpp (create, open, close, positioning and reading,
// writing, rewriting and deleting with index maintenance, holds between the
// streams of the process, emptying) and its table, which mm_bind binds as
// type 2. The identity slots (alloc_id, alloc_fi) live with the model in
// mm_ndx.cpp.
//
// Holds: a stream holds at most one record. A second stream that reads the
// record with a hold takes the hold over: a plain hold is released, a
// watched hold is marked taken over, and a rewrite or delete through it
// later fails with 200580 when the record has been changed meanwhile.
// Under option 0x1000 the second reader is refused with 200520 instead.
//
// Internal errors go to the system-error routine with the module name MM_DRV.
#include <algorithm>
#include <array>
#include <cstring>

#include "core/mark.h"
#include "core/mm.h"
#include "core/region.h"
#include "fms/fm.h"
#include "fms/mm_file.h"
#include "fms/mm_moves.h"

namespace velt::mmf {
namespace {

constexpr const char *kModule = "MM_DRV";

// The memory file of a stream: its position block's, else its logical file's.
mfb *file_of(const STRM *s) {
  if (const mpb *m = mpb_of(s)) return m->mf.get();
  return mfb_of_lfb(s->lfb.get());
}

mpb *first_hold(const mfb *f) { return static_cast<mpb *>(f->holds.first.get()); }
mpb *next_hold(const mpb *m) { return static_cast<mpb *>(m->hold_link.next.get()); }
STRM *first_strm(const LFB *l) { return static_cast<STRM *>(l->strms.first.get()); }
STRM *next_strm(const STRM *s) { return static_cast<STRM *>(s->lfb_link.next.get()); }
LFB *first_lfb(const PFB *p) { return static_cast<LFB *>(p->lfbs.first.get()); }
LFB *next_lfb(const LFB *l) { return static_cast<LFB *>(l->pfb_link.next.get()); }

// A key whose index a change under option 0x4000 leaves to be rebuilt.
bool deferrable(const mm_key *k) { return !(k->flags & kMkEager) && !k->mpbs.first; }

// Whether a key takes part in a change: built, and not deferred now (a key
// that qualifies under option 0x4000 is marked not built instead).
bool maintained(mm_key *k, u16 options) {
  if (k->flags & kMkStale) return false;
  if ((options & kAoDefer) && deferrable(k)) {
    k->flags |= kMkStale;
    return false;
  }
  return true;
}

// The length the access block's record would be stored with.
u16 new_len(const arb *a, const mfb *f) {
  if (f->fixed) return f->rec_len;
  return a->rec_len < a->max_len ? a->rec_len : a->max_len;
}

// Whether the held record differs from the saved image of a taken-over hold.
bool changed_since_taken(const mpb *m, mm_fix *e) {
  if (m->hold != kMhTaken || !m->img) return false;
  const u16 n = stored_len(m->mf.get(), e);
  return m->img_len != n || std::memcmp(m->img.get(), e->img.get(), n) != 0;
}

// The record a rewrite or delete works on: the one the stream holds,
// unless a watched hold taken over has seen it change since. The hold is
// released either way; null with 200580. A held entry that is free is the
// internal error named by messed (when given).
mm_fix *release_held(arb *a, mpb *m, const char *messed) {
  mm_fix *e = m->hold != kMhNone ? m->held.get() : nullptr;
  if (e != nullptr && e->rec_num == 0) {
    if (messed != nullptr) sys_err(kModule, __LINE__, "%s", messed);
    e = nullptr;
  }
  if (e != nullptr && changed_since_taken(m, e)) e = nullptr;
  clr_hold(m);
  if (e == nullptr) a->status = kFsNoHold;
  return e;
}

// The place of a new entry for the key of the record in the access block:
// before the first greater entry, after the last equal one on a key with
// duplicates; null for the end. False with 200170 for an equal key on a
// unique key.
bool place(arb *a, mfb *f, mm_key *k, mm_pos *p) {
  const sval v{a->rec.get(), 0, k->key_len};
  u32 status;
  if (!find(f, k, v, kAoEqual, p, &status)) return true;
  if (!(k->flags & kMkDups)) {
    a->status = kFsDupKey;
    return false;
  }
  if (!find(f, k, v, kAoAfter, p, &status)) p->blk = nullptr;
  return true;
}

// The present place of a fix entry in the key's index, found through the
// stored record; false after the internal error named by who.
bool locate_entry(mfb *f, mm_key *k, mm_fix *e, mm_pos *p, const char *who) {
  u32 status;
  if (find(f, k, sval{rec_of(e), 0, k->key_len}, kAoEqual, p, &status)) {
    while (p->blk != nullptr && entry_at(*p) != nullptr) {
      if (entry_at(*p) == e) return true;
      NDX_NXT(f, p);
    }
  }
  sys_err(kModule, __LINE__, "%s - can't locate dup pos", who);
  return false;
}

// Takes a fix entry: the head of the free list, else the next slot of the
// last fix block (a new block when the last one is full).
mm_fix *take_fix(mfb *f) {
  if (f->free) {
    mm_fix *e = f->free.get();
    f->free = ref32<mm_fix>::from_raw(e->img.off);
    e->img = nullptr;
    if (!f->fixed) *vlen(e) = mm_vlen{};
    return e;
  }
  const u32 bs = f->blk_size;
  if (f->handed % bs == 0) {
    const u32 size = (bs + 1) * fix_size(f);
    auto *b = static_cast<u8 *>(MM_ALLOC(f->fix_pool, size));
    std::memset(b, 0, size);
    if (f->fix_last)
      *fix_link(f, f->fix_last.get()) = b;
    else
      f->fix_first = b;
    f->fix_last = b;
  }
  return fix_in(f, f->fix_last.get(), f->handed++ % bs);
}

// The fix entry a record id names when it lies in this file's fix blocks
// and its record still exists; else null.
mm_fix *entry_of_rid(const mfb *f, const arb *a) {
  if (a->rec_id.len != sizeof(mm_rid_rec) || !a->rec_id.str) return nullptr;
  std::memmove(mm_rid, a->rec_id.str.get(), sizeof(mm_rid_rec));  // often mm_rid itself
  const u32 off = mm_rid->fix.off;
  const u32 esz = fix_size(f);
  for (u8 *b = f->fix_first.get(); b != nullptr; b = fix_link(f, b)->get()) {
    const u32 base = to_off(b);
    if (off < base || off >= base + f->blk_size * esz) continue;
    if ((off - base) % esz != 0 || (off - base) / esz >= fix_used(f, b)) return nullptr;
    mm_fix *e = mm_rid->fix.get();
    return e->rec_num != 0 && e->rec_num == mm_rid->rec_num ? e : nullptr;
  }
  return nullptr;
}

// The first entry in use at or after a position of a file without keys,
// passing over free slots up to the last entry handed out.
bool next_used(const mfb *f, mm_pos *p) {
  auto *b = static_cast<u8 *>(p->blk);
  for (u32 s = p->slot; b != nullptr; b = fix_link(f, b)->get(), s = 0) {
    for (u32 used = fix_used(f, b); s < used; ++s) {
      if (fix_in(f, b, s)->rec_num != 0) {
        *p = mm_pos{b, static_cast<u16>(s)};
        return true;
      }
    }
  }
  return false;
}

// The entry after a position of a file without keys.
bool step_used(const mfb *f, mm_pos *p) {
  if (p->blk == nullptr) return false;
  if (++p->slot >= f->blk_size) {
    p->blk = fix_link(f, static_cast<u8 *>(p->blk))->get();
    p->slot = 0;
  }
  return next_used(f, p);
}

mm_fix *entry_in(const mfb *f, const mm_pos &p) {
  if (f->key_cnt == 0) return fix_in(f, static_cast<u8 *>(p.blk), p.slot);
  return entry_at(p);
}

// A scan reads the entries of an index in order, but their fix entries and
// images lie in the order the records were written: ask for the ones the
// coming read-nexts will need while this one is delivered, far enough ahead
// for a load from memory to land (an image needs its entry first, so the
// entries are asked for twice as far ahead).
constexpr u32 kImageAhead = 3, kEntryAhead = 6;
void prefetch_next(const mm_pos &p) {
  auto *b = static_cast<mib *>(p.blk);
  ref32<mm_fix> *sl = slots(b);
  if (p.slot + kImageAhead < b->used)
    if (const mm_fix *n = at(sl[p.slot + kImageAhead])) __builtin_prefetch(at(n->img));
  if (p.slot + kEntryAhead < b->used) __builtin_prefetch(at(sl[p.slot + kEntryAhead]));
}

// Delivers the entry at the position block's position and takes the hold
// the call asks for; a refused hold leaves state 7.
u8 deliver(arb *a, mpb *m, mm_fix *e) {
  if (!get_rec(m, e)) {
    a->status = kFsNotFound;
    return 0;
  }
  if ((a->options & kAoHold) && !save_hold(a, m, e)) {
    m->state = kMpRefused;
    return 0;
  }
  return 1;
}

// Ends a read-next without a record.
u8 no_more(arb *a, mpb *m, u32 status, bool release) {
  save_pos(m, kMpNone, nullptr, m->key_num);
  if (release) clr_hold(m);
  a->status = status;
  return 0;
}

// Puts every stream of the file in position state 0 without a hold.
void drop_positions(mfb *f, const STRM *s) {
  for (u8 i = 0; i < f->key_cnt; ++i) {
    mm_key *k = key_at(f, i);
    while (k->mpbs.first) {
      auto *m = static_cast<mpb *>(k->mpbs.first.get());
      clr_hold(m);
      save_pos(m, kMpNone, nullptr, m->key_num);
    }
  }
  while (mpb *m = first_hold(f)) {
    clr_hold(m);
    save_pos(m, kMpNone, nullptr, m->key_num);
  }
  // Positions in the fix blocks of a file without keys stand in no list.
  const PFB *pfb = s != nullptr && s->lfb ? s->lfb->pfb.get() : nullptr;
  for (LFB *l = pfb != nullptr ? first_lfb(pfb) : nullptr; l != nullptr; l = next_lfb(l))
    for (STRM *t = first_strm(l); t != nullptr; t = next_strm(t))
      if (mpb *m = mpb_of(t); m != nullptr && m->mf.get() == f) save_pos(m, kMpNone, nullptr, m->key_num);
}

}  // namespace

bool save_hold(arb *a, mpb *m, mm_fix *e) {
  mfb *f = m->mf.get();
  for (mpb *o = first_hold(f); o != nullptr; o = next_hold(o)) {
    if (o == m || o->held.get() != e || o->hold == kMhTaken) continue;
    if (a->options & kAoInRange) {
      a->status = kFsHeldHere;
      clr_hold(m);
      return false;
    }
    if (o->hold == kMhWatch)
      o->hold = kMhTaken;
    else
      clr_hold(o);
    break;
  }
  if (m->hold == kMhNone) {
    ut_add_to_lst(m, &m->hold_link, &f->holds);
  } else if (m->img) {
    mm_free(m->img.get());
    m->img = nullptr;
    m->img_len = 0;
  }
  m->hold = (a->options & (kAoHold | kAoHoldMode)) == (kAoHold | kAoHoldMode) ? kMhWatch : kMhHold;
  m->held = e;
  return true;
}

void clr_hold(mpb *m) {
  if (m->hold == kMhNone) return;
  ut_remove_from_lst(m, &m->hold_link, &m->mf->holds);
  m->hold = kMhNone;
  m->held = nullptr;
  if (m->img) {
    mm_free(m->img.get());
    m->img = nullptr;
    m->img_len = 0;
  }
}

// ---- The slots ----

namespace {

// Called by slots defined before them.
u8 mm_open(arb *a, STRM *s);
u8 mm_rdnxt(arb *a, STRM *s);
u8 mm_scratch(arb *a, STRM *s);

u8 mm_attach(arb *a, STRM *s) {
  LFB *l = s->lfb.get();
  auto *m = static_cast<mpb *>(MM_ALLOC(mm_pool_id, sizeof(mpb)));
  std::memset(m, 0, sizeof *m);
  m->mf = mfb_of_lfb(l);
  m->ap = a;
  m->state = kMpFirst;
  a->rec_id.len = sizeof(mm_rid_rec);
  s->drv = m;
  STRM *first = first_strm(l);
  s->state = first != nullptr && first != s && first->state != kStrmIdle ? kStrmOpen : kStrmIdle;
  return 1;
}

u8 mm_detach(arb *, STRM *s) {
  if (mpb *m = mpb_of(s)) {
    clr_hold(m);
    unlink_mpb(m);
    free_skey(m);
    s->drv = nullptr;
    mm_free(m);
  }
  return 1;
}

u8 mm_create(arb *a, STRM *s) {
  mfb *f = file_of(s);
  if (f->created) {
    a->status = kFsExisted;
  } else {
    f->created = 1;
    a->status = 0;
  }
  if (s->lfb->options & kFoCreateOpen) return mm_open(a, s);
  return 1;
}

u8 mm_open(arb *a, STRM *s) {
  mfb *f = file_of(s);
  if (!f->created) {
    a->status = kFsNoFile;
    return 0;
  }
  LFB *l = s->lfb.get();
  l->pfb->open = 1;
  ++f->open_cnt;
  for (STRM *t = first_strm(l); t != nullptr; t = next_strm(t)) t->state = kStrmOpen;
  return 1;
}

u8 mm_close(arb *a, STRM *s) {
  mfb *f = file_of(s);
  LFB *l = s->lfb.get();
  PFB *pfb = l->pfb.get();
  const u16 options = a->options;
  if (!(options & kAoKeepId)) {
    if (f->open_cnt != 0) --f->open_cnt;
    if (f->open_cnt == 0) pfb->open = 0;
    if (options & kAoCloseOnly) {
      for (STRM *t = first_strm(l); t != nullptr; t = next_strm(t)) {
        t->state = kStrmIdle;
        if (mpb *m = mpb_of(t)) clr_hold(m);
      }
    }
  } else {
    for (LFB *o = first_lfb(pfb); o != nullptr; o = next_lfb(o))
      for (STRM *t = first_strm(o); t != nullptr; t = next_strm(t)) t->state = kStrmIdle;
    while (mpb *m = first_hold(f)) clr_hold(m);
    f->open_cnt = 0;
    pfb->open = 0;
  }
  if ((options & kAoCloseDel) && f->open_cnt == 0) return mm_scratch(a, s);
  return 1;
}

u8 mm_locate(arb *a, STRM *s) {
  if (file_of(s)->created) return 1;
  a->status = kFsNoFile;
  return 0;
}

u8 mm_nam(arb *a, STRM *copy) {
  const mfb *f = file_of(copy);
  if (!f->created) {
    a->status = kFsNoFile;
    return 0;
  }
  len_str name{11, 0, f->rec_pool->name};
  std::memcpy(&copy->name_word, &name, sizeof name);
  return 1;
}

u8 mm_relocate(arb *, STRM *) { return 1; }

// A memory file's name is its record pool's, which cannot move: a replace
// copies the records instead.
u8 mm_rename(LFB *old_lfb, LFB *new_lfb, void *) {
  old_lfb->status = new_lfb->status = kFsCopyOnly;
  return 0;
}

u8 mm_free_fi(LFB *lfb) {
  lfb->drv[0] = 0;
  lfb->drv[1] = 0;
  return 1;
}

u8 mm_free_id(PFB *pfb) {
  mfb *f = ref32<mfb>::from_raw(pfb->id32).get();
  if (f != nullptr && !f->created) {
    mm_destroy_pool(f->rec_pool.get());
    mm_destroy_pool(f->fix_pool.get());
    mm_free(f);
  }
  pfb->id16 = 0;
  pfb->id32 = 0;
  return 1;
}

u8 mm_start(arb *a, STRM *s) {
  mpb *m = mpb_of(s);
  mfb *f = m->mf.get();
  const u16 options = a->options;
  if (options & kAoFirst) {
    save_pos(m, kMpFirst, nullptr, a->key_num);
    return 1;
  }
  mm_pos p;
  if (get_pos(a, s, &p)) {
    save_pos(m, kMpAt, &p, a->key_num);
    return 1;
  }
  mm_key *k = f->key_cnt != 0 ? key_of(f, a->key_num) : nullptr;
  if (f->key_cnt != 0 && k == nullptr) {
    save_pos(m, kMpNone, nullptr, a->key_num);
    return 0;
  }
  if (k == nullptr || (options & kAoMustFind)) {
    save_pos(m, kMpNone, nullptr, a->key_num);
    return (options & kAoMustFind) ? 0 : 1;
  }
  // Not found: the next read-next searches again with the value, so that
  // records written meanwhile are found.
  save_pos(m, (options & kAoAfter) ? kMpAfterKey : kMpAtKey, nullptr, a->key_num);
  const sval v = search_value(a, k);
  if (v.stored)
    set_skey(m, v.val, v.len);
  else
    set_skey_from_rec(m, k, v.val, v.len);
  return 1;
}

u8 mm_read(arb *a, STRM *s) {
  mpb *m = mpb_of(s);
  mfb *f = m->mf.get();
  if (a->options & kAoById) {
    mm_fix *e = entry_of_rid(f, a);
    if (e == nullptr) {
      a->status = kFsNotFound;
      clr_hold(m);
      return 0;
    }
    if (!get_rec(m, e)) return 0;
    return !(a->options & kAoHold) || save_hold(a, m, e) ? 1 : 0;
  }
  if (a->options & kAoEqual) {
    mm_pos p;
    if (!get_pos(a, s, &p)) {
      save_pos(m, kMpNone, nullptr, a->key_num);
      clr_hold(m);
      return 0;
    }
    save_pos(m, kMpOn, &p, a->key_num);
    return deliver(a, m, entry_in(f, p));
  }
  if (!mm_start(a, s)) return 0;
  return mm_rdnxt(a, s);
}

u8 mm_rdnxt(arb *a, STRM *s) {
  mpb *m = mpb_of(s);
  mfb *f = at(m->mf);
  const bool keyed = f->key_cnt != 0;
  // Reading on through a key inside one index block, the scan's usual step:
  // what the state kMpOn below does, without its turns.
  if (m->state == kMpOn && keyed && m->linked) {
    auto *b = static_cast<mib *>(at(m->blk));
    const u32 slot = m->slot + 1u;
    if (b != nullptr && slot < b->used) {
      const mm_pos p{b, static_cast<u16>(slot)};
      if (mm_fix *e = entry_at(p)) {
        prefetch_next(p);
        m->slot = p.slot;
        return deliver(a, m, e);
      }
    }
  }
  const bool hold = a->options & kAoHold;
  mm_pos p = pos_of(m);
  // Steps from the entry returned last; false at the end.
  auto forward = [&]() {
    if (!keyed) return step_used(f, &p);
    NDX_NXT(f, &p);
    return p.blk != nullptr && entry_at(p) != nullptr;
  };
  switch (m->state) {
    case kMpNone:
      clr_hold(m);
      a->status = kFsNoPosition;
      return 0;
    case kMpFirst:
      if (!keyed) {
        p = mm_pos{f->fix_first.get(), 0};
        if (f->rec_cnt == 0 || !next_used(f, &p)) return no_more(a, m, kFsEof, true);
      } else {
        mm_key *k = key_of(f, m->key_num);
        if (k == nullptr) return no_more(a, m, kFsKeyNum, true);
        if (k->flags & kMkStale) ndx_bld(f, k);
        if (k->cnt == 0) return no_more(a, m, kFsEof, true);
        p = mm_pos{first_mib(k), 0};
      }
      break;
    case kMpAt:
    case kMpGap:
      if (!keyed ? !next_used(f, &p) : p.blk == nullptr || entry_at(p) == nullptr)
        return no_more(a, m, kFsEof, keyed || hold);
      break;
    case kMpOn:
      if (!forward()) return no_more(a, m, kFsEof, keyed || hold);
      break;
    case kMpAfterKey:
    case kMpAtKey: {
      const u16 options = a->options;
      const len_str key = a->key;
      const u8 key_num = a->key_num;
      const ref32<u8> key_end = a->key_end;
      a->options = m->state == kMpAfterKey ? kAoKeyArea | kAoAfter : kAoKeyArea;
      a->key = len_str{m->skey_len, 0, reinterpret_cast<char *>(m->skey.get())};
      a->key_num = m->key_num;
      a->key_end = nullptr;
      const bool found = get_pos(a, s, &p);
      a->options = options;
      a->key = key;
      a->key_num = key_num;
      a->key_end = key_end;
      if (!found) return no_more(a, m, a->status, true);
      drop_skey(m);
      break;
    }
    case kMpRefused:
      m->state = kMpOn;
      if (!hold || (a->options & kAoSkipHeld)) {
        if (!forward()) return no_more(a, m, kFsEof, keyed || hold);
      }
      break;
    default:
      velt::sys_err(kModule, __LINE__, "mm_rdnxt() - bad position state %u", m->state);
      return no_more(a, m, kFsNoPosition, true);
  }
  if (keyed) prefetch_next(p);
  if (m->linked || !keyed) {
    // Reading on through the same key: only the place moves.
    m->state = kMpOn;
    m->blk = ref_to(p.blk);
    m->slot = p.slot;
  } else {
    save_pos(m, kMpOn, &p, m->key_num);
  }
  return deliver(a, m, entry_in(f, p));
}

u8 mm_write(arb *a, STRM *s) {
  mpb *m = mpb_of(s);
  mfb *f = m->mf.get();
  clr_hold(m);
  const bool fast = a->options & kAoFast;
  const u16 len = fast && !f->fixed ? a->rec_len : new_len(a, f);
  if (!f->fixed && len < f->min_len) {
    velt::sys_err(kModule, __LINE__, "mm_write() - record too short");
    a->status = kFsRecLen;
    return 0;
  }
  // One place per key: the key count is a byte.
  std::array<mm_pos, 256> at;
  std::array<bool, 256> keep;
  std::fill_n(keep.begin(), f->key_cnt, false);
  for (u8 i = 0; i < f->key_cnt; ++i) {
    mm_key *k = key_at(f, i);
    if (!maintained(k, a->options)) continue;
    if (!place(a, f, k, &at[i])) return 0;
    keep[i] = true;
  }
  mm_fix *e = take_fix(f);
  e->rec_num = f->next_rec++;
  mm_rid->rec_num = e->rec_num;
  mm_rid->fix = e;
  a->rec_id.len = sizeof(mm_rid_rec);
  a->rec_id.str = reinterpret_cast<char *>(mm_rid);
  if (fast) {
    e->img = a->rec;
    if (!f->fixed) *vlen(e) = mm_vlen{len, len};
  } else {
    put_rec(a, f, e);
  }
  for (u8 i = 0; i < f->key_cnt; ++i) {
    if (!keep[i]) continue;
    if (at[i].blk == nullptr)
      ndx_add(f, key_at(f, i), e);
    else
      ndx_insert(f, key_at(f, i), at[i], e);
  }
  ++f->rec_cnt;
  return 1;
}

u8 mm_rewrite(arb *a, STRM *s) {
  mpb *m = mpb_of(s);
  mfb *f = m->mf.get();
  mm_fix *e = release_held(a, m, "mm_rewrite() - index is messed up");
  if (e == nullptr) return 0;
  mm_rid->rec_num = e->rec_num;
  mm_rid->fix = e;
  a->rec_id.len = sizeof(mm_rid_rec);
  a->rec_id.str = reinterpret_cast<char *>(mm_rid);
  const u16 len = new_len(a, f);
  const u16 old_len = stored_len(f, e);
  if (len == old_len && std::memcmp(a->rec.get(), e->img.get(), len) == 0) return 1;
  if (!f->fixed && len < f->min_len) {
    velt::sys_err(kModule, __LINE__, "mm_rewrite() - record too short");
    a->status = kFsRecLen;
    return 0;
  }
  // Watched holds taken over keep the record as it was.
  for (mpb *o = static_cast<mpb *>(f->holds.first.get()); o != nullptr;
       o = static_cast<mpb *>(o->hold_link.next.get())) {
    if (o->hold != kMhTaken || o->img || o->held.get() != e) continue;
    o->img = static_cast<u8 *>(MM_ALLOC(f->rec_pool, old_len == 0 ? 1 : old_len));
    std::memcpy(o->img.get(), e->img.get(), old_len);
    o->img_len = old_len;
  }
  std::array<mm_pos, 256> to;
  std::array<bool, 256> moved;
  std::fill_n(moved.begin(), f->key_cnt, false);
  const u8 *old = rec_of(e);
  for (u8 i = 0; i < f->key_cnt; ++i) {
    mm_key *k = key_at(f, i);
    if (!maintained(k, a->options) || rec_cmp(k, a->rec.get(), old) == 0) continue;
    if (!place(a, f, k, &to[i])) return 0;
    moved[i] = true;
  }
  for (int i = f->key_cnt - 1; i >= 0; --i) {
    if (!moved[i]) continue;
    mm_key *k = key_at(f, static_cast<u32>(i));
    mm_pos o;
    if (!locate_entry(f, k, e, &o, "mm_rewrite()")) continue;
    ndx_rotate(f, k, &to[i], o, a->rec.get());
  }
  const u8 *was = e->img.get();
  put_rec(a, f, e);
  if (e->img.get() != was) ++mm_rec_moves;
  return 1;
}

u8 mm_del(arb *a, STRM *s) {
  mpb *m = mpb_of(s);
  mfb *f = m->mf.get();
  mm_fix *e = release_held(a, m, nullptr);
  if (e == nullptr) return 0;
  for (mpb *o = first_hold(f); o != nullptr;) {
    mpb *n = next_hold(o);
    if (o->held.get() == e) clr_hold(o);
    o = n;
  }
  for (u8 i = 0; i < f->key_cnt; ++i) {
    mm_key *k = key_at(f, i);
    if (!maintained(k, a->options)) continue;
    mm_pos p;
    if (locate_entry(f, k, e, &p, "mm_del()")) ndx_del(f, k, p);
  }
  --f->rec_cnt;
  ++mm_rec_moves;
  if (!(a->options & kAoFast) && e->img) mm_free(e->img.get());
  e->rec_num = 0;
  e->img = ref32<u8>::from_raw(f->free.off);
  if (!f->fixed) *vlen(e) = mm_vlen{};
  f->free = e;
  return 1;
}

u8 mm_release(arb *a, STRM *s) {
  mpb *m = mpb_of(s);
  if (a == nullptr || m == nullptr) return 0;
  if (m->hold == kMhNone) {
    a->status = kFsNoHold;
    return 0;
  }
  clr_hold(m);
  return 1;
}

u8 mm_scratch(arb *, STRM *s) {
  mfb *f = file_of(s);
  // Nothing may point into the record pool once it is gone.
  drop_positions(f, s);
  ++mm_rec_moves;
  for (u8 i = 0; i < f->key_cnt; ++i) {
    mm_key *k = key_at(f, i);
    k->cnt = 0;
    k->mibs = ut_list{};
    k->nblk = 0;
    k->tab_cap = 0;
    k->tab = nullptr;
  }
  const u32 esz = fix_size(f);
  u32 blocks = 0;
  mm_fix *tail = nullptr;
  f->free = nullptr;
  for (u8 *b = f->fix_first.get(); b != nullptr; b = fix_link(f, b)->get(), ++blocks) {
    for (u32 i = 0; i < f->blk_size; ++i) {
      auto *e = reinterpret_cast<mm_fix *>(b + i * esz);
      std::memset(e, 0, esz);
      if (tail != nullptr)
        tail->img = ref32<u8>::from_raw(velt::to_off(e));
      else
        f->free = e;
      tail = e;
    }
  }
  f->handed = blocks * f->blk_size;
  f->rec_cnt = 0;
  f->created = 0;
  mm_pool_rec *pool = f->rec_pool.get();
  char name[11];
  std::memcpy(name, pool->name, sizeof name);
  const u32 scope = pool->scope;
  mm_destroy_pool(pool);
  pool = mm_create_pool(name, scope);
  pool->owner = f;
  f->rec_pool = pool;
  return 1;
}

static_assert(kFmsSlots == 25, "the table names every slot of the driver vector");
const fms_fn kDriver = {
    .type = kDrvMemory,
    .alloc_fi = mm_alloc_fi,
    .alloc_id = mm_alloc_id,
    .attach = mm_attach,
    .create = mm_create,
    .close = mm_close,
    .slot6 = nullptr,
    .del = mm_del,
    .detach = mm_detach,
    .slot9 = nullptr,
    .free_fi = mm_free_fi,
    .free_id = mm_free_id,
    .locate = mm_locate,
    .nam = mm_nam,
    .open = mm_open,
    .rdnxt = mm_rdnxt,
    .read = mm_read,
    .release = mm_release,
    .relocate = mm_relocate,
    .rename = mm_rename,
    .rewrite = mm_rewrite,
    .scratch = mm_scratch,
    .start = mm_start,
    .write = mm_write,
    .ctl_arb = nullptr,
    .transact = nullptr,
};

}  // namespace
}  // namespace velt::mmf

u32 velt::fm_peek_ahead(const arb *a, u32 ahead, u32 count, u32 off, u8 *out, u32 len) {
  using namespace mmf;
  const STRM *s = fm_cur_strm(a);
  if (s == nullptr || !s->fn) return 0;
  if (s->fn->type != kDrvMemory)
    return fm_peek_ahead_point != nullptr ? fm_peek_ahead_point(a, ahead, count, off, out, len) : 0;
  const mpb *m = mpb_of(s);
  const mfb *f = m != nullptr ? at(m->mf) : nullptr;
  if (f == nullptr || m->state != kMpOn || f->key_cnt != 0 || !f->fixed || static_cast<u64>(off) + len > f->rec_len)
    return 0;
  // Every fix block but the last is full.
  auto *b = static_cast<u8 *>(at(m->blk));
  u64 slot = static_cast<u64>(m->slot) + ahead;
  for (; b != nullptr && slot >= f->blk_size; b = fix_link(f, b)->get()) slot -= f->blk_size;
  u32 n = 0;
  for (; n < count; ++n, ++slot) {
    if (b != nullptr && slot >= f->blk_size) {
      b = fix_link(f, b)->get();
      slot = 0;
    }
    if (b == nullptr || slot >= fix_used(f, b)) break;
    const mm_fix *e = fix_in(f, b, static_cast<u32>(slot));
    if (e->rec_num == 0 || !e->img) break;
    u8 *to = out + static_cast<size_t>(n) * len;
    // A record id of four bytes, the common look, is copied without a call.
    if (len == 4)
      std::memcpy(to, at(e->img) + off, 4);
    else
      std::memcpy(to, at(e->img) + off, len);
  }
  return n;
}

bool velt::fm_holds_none(const arb *a) {
  const STRM *s = fm_cur_strm(a);
  if (s == nullptr || !s->fn || s->fn->type != kDrvMemory || !s->lfb) return false;
  const mfb *f = mmf::file_of(s);
  return f != nullptr && f->rec_cnt == 0;
}

bool velt::fm_empty_alone(arb *a) {
  using namespace mmf;
  STRM *s = fm_cur_strm(a);
  if (s == nullptr || !s->fn || s->fn->type != kDrvMemory || !s->lfb || a->owner->rst || fm_has_events(s)) return false;
  mfb *f = file_of(s);
  if (f == nullptr) return false;
  // Another stream's position steps on over records deleted one at a time;
  // emptied at once, it would be lost.
  for (LFB *l = first_lfb(s->lfb->pfb.get()); l != nullptr; l = next_lfb(l))
    for (STRM *t = first_strm(l); t != nullptr; t = next_strm(t))
      if (mpb *m = mpb_of(t); t != s && m != nullptr && m->mf.get() == f) return false;
  // The stream ends as the last read next of the file leaves it: no
  // position, no hold.
  drop_positions(f, s);
  s->state = kStrmActive;
  ++mm_rec_moves;
  for (u8 i = 0; i < f->key_cnt; ++i) {
    mm_key *k = key_at(f, i);
    free_mibs(k);
    k->cnt = 0;
    k->flags &= static_cast<u8>(~kMkStale);
  }
  // A fast delete leaves an image to its writer, as mm_del does. The free
  // entries are chained in the order of their slots, so that the records
  // written next into a file without keys read back in the order written.
  const bool keep_images = (a->options & kAoFast) != 0;
  mm_fix *head = nullptr, *last = nullptr;
  for (u8 *b = f->fix_first.get(); b != nullptr; b = fix_link(f, b)->get()) {
    for (u32 i = 0, used = fix_used(f, b); i < used; ++i) {
      mm_fix *e = fix_in(f, b, i);
      if (e->rec_num == 0) continue;
      if (!keep_images && e->img) mm_free(e->img.get());
      e->rec_num = 0;
      e->img = nullptr;
      if (!f->fixed) *vlen(e) = mm_vlen{};
      if (last != nullptr)
        last->img = ref32<u8>::from_raw(to_off(e));
      else
        head = e;
      last = e;
    }
  }
  // The entries freed before stay behind the ones freed now.
  if (last != nullptr) {
    last->img = ref32<u8>::from_raw(f->free.off);
    f->free = head;
  }
  f->rec_cnt = 0;
  return true;
}

void velt::mm_bind() {
  using namespace mmf;
  g_base = region_base();
  if (mm_rid == nullptr) mm_rid = static_cast<mm_rid_rec *>(region_static_alloc(sizeof(mm_rid_rec)));
  fms_bind(kDrvMemory, &kDriver);
}
