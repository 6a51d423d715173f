// Memory files: in-memory keyed record files served by the memory driver
// (driver type 2) through the same driver vector as disk files. Every
// working table of the engine is one.
//
// A memory file is named by 11 bytes (the path's application id, or for
// "0AD" its source application id, then the file name) and a scope. Its
// record pool carries that name and scope and keeps the memory file block in
// its owner data, so finding the pool finds the file. The fix pool (unnamed,
// base scope) holds the fix entries, one per record, which survive an
// emptied file; the memory file block, its key table and the position
// blocks come from the memory manager's own pool.
//
// Each key keeps a blocked index: the entries of a key, in key order, stand
// in its index blocks in list order, each block holding its entries in its
// first slots. A slot refers to a fix entry; the fix entry to the record
// image. The key's block table lists the blocks in the same order with each
// block's last entry, so that a search halves over the blocks first and then
// inside one block, and an insertion or removal moves entries inside one
// block (or between a block and its neighbour) and never along the index.
//
// Invariants (checked by dbg_ndx_chk when the pool check flag is set):
//  1. Every index block holds between 1 and block size entries in its first
//     slots and null behind them; an empty index has no block. The block
//     table holds the blocks in list order, each with its last entry.
//     Sequence numbers do not decrease along the list: the first block made
//     is 1, a block appended at the end takes the last one's number + 1,
//     and a rebuilt index numbers its blocks 1, 2, ... again.
//  2. While a key's index is built (flag kMkStale clear) its entries are the
//     fix entries in use, ordered by the key; equal keys stand in the order
//     their records took that key value (a rebuild orders them by heap sort).
//  3. A position block stands in a key's position list exactly when its
//     state is 2 to 7; in states 2, 3, 4 and 7 it points at a used slot of
//     that key's index; states 5 and 6 hold a saved key and no slot.
//  4. A position block holding a record stands in the file's hold list and
//     names the fix entry it holds; a fix entry in use has a non-zero
//     record number that no other record of the file had before.
//
// Layouts. None of these blocks is written to a file; sizes are pinned
// where a reference of 4 bytes or a record id depends on them.
//
//   fix entry      0 record number (0: free)  4 image (free: next free entry)
//                  8 stored length  10 allocated length  (variable length only)
//   fix block      block size entries, then one entry-sized slot whose second
//                  word links the next fix block
//   index block    0 link (prev, next)  8 sequence number  12 entries used
//                  16 slots (4 bytes each), then from the next multiple of 8
//                  the slots' key prefixes (8 bytes each)
//   block table    per block: 0 the index block  4 its last entry
//                  8 that entry's key prefix
//   record id      0 record number  4 fix entry
#pragma once

#include <cstring>

#include "core/base.h"
#include "core/mm.h"
#include "core/ref32.h"
#include "core/ut.h"
#include "fms/fms.h"
#include "fms/fms_int.h"

// Fix entry: 8 bytes in a fixed-length file; a variable-length file adds
// mm_vlen behind it (12 bytes).
struct mm_fix {
  u32 rec_num;    // record number; 0 while the entry is free
  ref32<u8> img;  // record image; a free entry keeps the next free entry here
};
struct mm_vlen {
  u16 stored;  // stored length of the image
  u16 alloc;   // allocated length of the image
};
static_assert(sizeof(mm_fix) == 8 && sizeof(mm_vlen) == 4);

// Index block: this header, then block-size slots.
struct mib {
  ut_link link;  // in the key's index block list
  u32 seq;       // 1 for the first block of a key; see the invariants
  u16 used;      // entries, in the first slots
  u16 filler;
};
static_assert(sizeof(mib) == 16);

// An entry of a key's block table: a block, its last entry and that
// entry's key prefix, so that the search over the blocks mostly decides
// without reading a block or a record.
struct mm_tab {
  ref32<mib> blk;
  ref32<mm_fix> last;
  u64 last_pfx;
};
static_assert(sizeof(mm_tab) == 16);

// Key flags of a key entry.
inline constexpr u8 kMkDups = 0x01;      // duplicates allowed
inline constexpr u8 kMkEager = 0x02;     // never built lazily
inline constexpr u8 kMkStale = 0x08;     // the index is not built
inline constexpr u32 kMmMaxBlock = 500;  // largest block size
inline constexpr u32 kMmDefBlock = 25;   // block size for a size hint of 0
inline constexpr u16 kMmIdent = 80;      // the u16 part of a memory file's identity

// Key entry, one per key, in the order of the key descriptors.
struct mm_key {
  u32 cnt;       // entries in the index
  ut_list mibs;  // index blocks
  ut_list mpbs;  // position blocks positioned through this index
  u8 key_num;
  u8 key_len;  // sum of the segment lengths
  u8 flags;    // kMkDups, kMkEager, kMkStale
  u8 pfx_len;  // stored-form bytes the key prefix holds (see key_pfx)
  u16 seg_cnt;
  u16 pfx_desc;       // bit i: byte i of the prefix belongs to a descending segment
  ref32<SSB> ssb;     // private copy of the key's comparison segments
  u32 nblk;           // blocks in the index, and entries of the block table
  u32 tab_cap;        // room of the block table
  ref32<mm_tab> tab;  // the block table (from the record pool)
};

// mfb, memory file block.
struct mfb {
  ref32<mm_pool_rec> rec_pool;  // record images and index blocks
  ref32<mm_pool_rec> fix_pool;  // fix blocks
  u32 blk_size;                 // entries per index block and per fix block
  u32 rec_cnt;
  u16 rec_len;
  u16 min_len;  // keyed variable-length file: highest end of any key segment
  u8 key_cnt;
  u8 created;  // 1 from create until scratch
  u8 fixed;    // 1 fixed-length records, 0 variable-length
  u8 filler;
  u16 open_cnt;  // opens not yet closed
  u16 map_len;
  ref32<u8> key_map;  // per key number: index in the key table, kNoKey for none
  ref32<u8> fix_first;
  ref32<u8> fix_last;
  ref32<mm_fix> free;  // head of the free fix entries
  u32 next_rec;        // record number of the next record written
  u32 handed;          // fix-block slots ever taken
  ut_list holds;       // position blocks that hold a record
  ref32<mm_key> keys;  // key_cnt entries, in the same allocation
};

// Hold states of a position block.
inline constexpr u8 kMhNone = 0;
inline constexpr u8 kMhHold = 1;
inline constexpr u8 kMhWatch = 2;  // watched hold
inline constexpr u8 kMhTaken = 3;  // watched hold taken over by another stream

// Position states: what the next read-next does.
inline constexpr u8 kMpNone = 0;      // no position: fails with 200540
inline constexpr u8 kMpFirst = 1;     // before the first entry
inline constexpr u8 kMpAt = 2;        // at an entry not yet returned
inline constexpr u8 kMpOn = 3;        // at the entry returned last
inline constexpr u8 kMpGap = 4;       // at the slot of a removed entry; its key saved
inline constexpr u8 kMpAfterKey = 5;  // after a saved key
inline constexpr u8 kMpAtKey = 6;     // at a saved key
inline constexpr u8 kMpRefused = 7;   // a hold on the entry at the position was refused

// mpb, position block, one per stream: the stream's driver stream block.
struct mpb {
  ref32<mfb> mf;
  ref32<arb> ap;    // the access block the stream was attached through
  u8 hold;          // kMh...
  u8 linked;        // 1 while in a key's position list
  u8 key_num;       // key through which the position runs
  u8 state;         // kMp...
  ref32<void> blk;  // index block (fix block in a file without keys)
  u16 slot;
  u16 filler;
  ref32<mm_fix> held;  // the fix entry held
  u16 img_len;         // saved image of the held record (hold state 3)
  u16 filler2;
  ref32<u8> img;
  u16 skey_len;   // saved key (states 4, 5 and 6), in stored form
  u16 skey_room;  // bytes of skey, kept from key to key until the detach
  ref32<u8> skey;
  ut_link hold_link;  // in the file's hold list
  ut_link pos_link;   // in the key's position list
};

// The record id of the last record read or written.
struct mm_rid_rec {
  u32 rec_num;
  ref32<mm_fix> fix;
};
static_assert(sizeof(mm_rid_rec) == 8);
extern mm_rid_rec *mm_rid;

// A position in an index (or, in a file without keys, in the fix blocks);
// a null block is the end. ix is where the block stood in the key's block
// table when the position was found (0 when not known): a hint that the
// index operations check before they rely on it.
struct mm_pos {
  void *blk;
  u16 slot;
  u32 ix;

  mm_pos() = default;
  mm_pos(void *b, u16 s, u32 i = 0) : blk(b), slot(s), ix(i) {}
};

// ---- Allocation and naming ----

// The pool with this 11-byte name and scope, or null (the registry's bucket
// rule; a null name is never found).
mm_pool_rec *mm_find_pool(const char *name, u32 scope);
// Drops every memory file: its records, index and fix blocks. For a new
// start of the file manager's bookkeeping that is to find no file of an
// earlier one.
void mm_drop_files();
// The two identity slots of the memory driver's table (mm_drv.cpp holds
// the table and the other slots). The first finds or builds the memory file
// of the logical file's physical file and makes it the physical file's
// identity: a file found by name must match the physical file in record
// length, variable flag, key count, key numbers and every key's segments,
// else false with the status in the LFB. The second copies the physical
// file's identity into the logical file's driver words.
u8 mm_alloc_id(LFB *lfb, const len_str *host, const len_str *root, const u8 *sysdir, const u8 *sysdflt);
u8 mm_alloc_fi(LFB *lfb, const u8 *sysdir, const u8 *sysdflt);

// ---- Stepping and checks ----

// Verifies every key's index block list and position list and its positions.
void dbg_ndx_chk(mfb *f);
// Verifies the positions of one key: within the used slots, in one of the
// key's index blocks, of this memory file.
void dbg_verify_mpb(mfb *f, mm_key *k);
// The block if it is one of the key's index blocks, else null.
mib *dbg_get_mib(mm_key *k, void *blk);
// Prints the indexes of the memory file on standard output.
void dbg_mib(mfb *f);

namespace velt::mmf {

// ---- References ----

// The engine region's base, kept when the driver starts and when a memory
// file is found or built: the index and read paths turn references into
// addresses with it, without a call per reference.
inline std::byte *g_base = nullptr;
template <class T>
inline T *at(ref32<T> r) {
  return r.off == 0 ? nullptr : reinterpret_cast<T *>(g_base + r.off);
}
inline void *at(ref32<void> r) { return r.off == 0 ? nullptr : g_base + r.off; }
template <class T>
inline ref32<T> ref_to(T *p) {
  ref32<T> r;
  r.off = p == nullptr ? 0 : static_cast<u32>(reinterpret_cast<std::byte *>(p) - g_base);
  return r;
}

// ---- Blocks ----

inline mm_key *key_at(const mfb *f, u32 i) { return at(f->keys) + i; }
// The key entry of a key number, or null.
inline mm_key *key_of(const mfb *f, u8 key_num) {
  if (key_num >= f->map_len || !f->key_map) return nullptr;
  u8 i = at(f->key_map)[key_num];
  return i == kNoKey || i >= f->key_cnt ? nullptr : key_at(f, i);
}
inline ref32<mm_fix> *slots(mib *b) {
  return reinterpret_cast<ref32<mm_fix> *>(reinterpret_cast<u8 *>(b) + sizeof(mib));
}
inline mib *next_mib(const mib *b) { return static_cast<mib *>(at(b->link.next)); }
inline mib *prev_mib(const mib *b) { return static_cast<mib *>(at(b->link.prev)); }
inline mib *last_mib(const mm_key *k) { return static_cast<mib *>(at(k->mibs.last)); }
inline mib *first_mib(const mm_key *k) { return static_cast<mib *>(at(k->mibs.first)); }
// The key prefixes of a block's slots, behind the slots.
inline u32 pfx_off(u32 blk_size) { return sizeof(mib) + ((blk_size * 4 + 7) & ~7u); }
inline u64 *pfxs(const mfb *f, mib *b) {
  return reinterpret_cast<u64 *>(reinterpret_cast<u8 *>(b) + pfx_off(f->blk_size));
}
// Entries in one index block of the key.
inline u32 mib_used(const mfb *, const mm_key *, const mib *b) { return b->used; }
inline mm_tab *tab_of(const mm_key *k) { return at(k->tab); }
inline mm_fix *entry_at(const mm_pos &p) { return at(slots(static_cast<mib *>(p.blk))[p.slot]); }

// Fix entries and fix blocks.
inline u32 fix_size(const mfb *f) { return f->fixed ? sizeof(mm_fix) : sizeof(mm_fix) + sizeof(mm_vlen); }
inline mm_vlen *vlen(mm_fix *e) { return reinterpret_cast<mm_vlen *>(reinterpret_cast<u8 *>(e) + sizeof(mm_fix)); }
inline mm_fix *fix_in(const mfb *f, u8 *blk, u32 slot) { return reinterpret_cast<mm_fix *>(blk + slot * fix_size(f)); }
inline ref32<u8> *fix_link(const mfb *f, u8 *blk) {
  return reinterpret_cast<ref32<u8> *>(blk + f->blk_size * fix_size(f) + 4);
}
// Slots of a fix block that have been handed out.
inline u32 fix_used(const mfb *f, const u8 *blk) {
  if (blk != at(f->fix_last)) return f->blk_size;
  u32 r = f->handed % f->blk_size;
  return r == 0 ? f->blk_size : r;
}
// The stored length of a record.
inline u16 stored_len(const mfb *f, mm_fix *e) { return f->fixed ? f->rec_len : vlen(e)->stored; }

// The memory file and position block of a stream.
inline mpb *mpb_of(const STRM *s) { return s != nullptr ? static_cast<mpb *>(at(s->drv)) : nullptr; }
inline mfb *mfb_of_lfb(const LFB *l) { return l != nullptr ? at(ref32<mfb>::from_raw(l->drv[1])) : nullptr; }

// ---- Keys ----

// A search value: a key in stored form (segments back to back) or in record
// form (segments at their record offsets), and how many stored-form bytes
// take part; fewer than the key length make a partial-key comparison.
struct sval {
  const u8 *val;
  u8 stored;
  u16 len;
};

// Compares a search value with the key of a record: -1, 0 or 1.
i32 key_cmp(const mm_key *k, const sval &v, const u8 *rec);
// The key prefix: the first stored-form bytes of the key as far as its
// leading byte-compared segments reach (at most 8, pfx_len), descending
// segments' bytes complemented, as a big-endian number: prefixes that differ
// order as their keys do. Of a search value only its first len bytes count.
u64 key_pfx(const mm_key *k, const sval &v);
inline u64 rec_pfx(const mm_key *k, const u8 *rec) { return key_pfx(k, sval{rec, 0, k->key_len}); }
// Compares two records over the key.
inline i32 rec_cmp(const mm_key *k, const u8 *a, const u8 *b) { return key_cmp(k, sval{a, 0, k->key_len}, b); }
// The record image of an entry.
inline const u8 *rec_of(const mm_fix *e) { return at(e->img); }

// ---- The index ----

// Searches the key's index (Algorithms 4 of the search): options kAoEqual and
// kAoAfter apply. True with the position set; false with the status, the
// position being the first greater entry for an inexact exact search and
// null when there is no such entry.
bool find(mfb *f, mm_key *k, const sval &v, u16 options, mm_pos *pos, u32 *status);
// The search through an access block: by key (its key value under
// kAoKeyArea, else the record buffer's key up to the partial-key limit) or,
// in a file without keys, by relative record number. The status goes into
// the access block.
bool get_pos(arb *a, STRM *s, mm_pos *pos);
// The search value an access block gives for a key.
sval search_value(const arb *a, const mm_key *k);

void save_pos(mpb *m, u8 state, const mm_pos *pos, u8 key_num);
void link_mpb(mpb *m, mm_key *k);
void unlink_mpb(mpb *m);
void drop_skey(mpb *m);
// Gives the saved key's bytes back (the position block's detach).
void free_skey(mpb *m);
// Sets the saved key of a position block (stored form, len bytes).
void set_skey(mpb *m, const u8 *key, u16 len);
// The saved key copied from a record over the key's segments.
void set_skey_from_rec(mpb *m, const mm_key *k, const u8 *rec, u16 len);

// Records of working tables are mostly short: those are copied without a call.
// A copy of w to 2w bytes: the first and the last w, which may overlap.
template <u32 W>
inline void copy_ends(u8 *to, const u8 *from, u32 n) {
  u8 head[W], tail[W];
  std::memcpy(head, from, W);
  std::memcpy(tail, from + n - W, W);
  std::memcpy(to, head, W);
  std::memcpy(to + n - W, tail, W);
}
inline void copy_rec(u8 *to, const u8 *from, u32 n) {
  if (n >= 8 && n <= 16)
    copy_ends<8>(to, from, n);
  else if (n > 16 && n <= 32)
    copy_ends<16>(to, from, n);
  else
    std::memcpy(to, from, n);
}

// The internal error of a delivery from a free entry.
bool messed_up();

// Delivers the record of a fix entry into the position's access block.
inline bool get_rec(mpb *m, mm_fix *e) {
  if (e == nullptr || e->rec_num == 0) return messed_up();
  const mfb *f = at(m->mf);
  arb *ap = at(m->ap);
  mm_rid->rec_num = e->rec_num;
  mm_rid->fix = ref_to(e);
  ap->rec_id.len = sizeof(mm_rid_rec);
  ap->rec_id.str = ref_to(reinterpret_cast<char *>(mm_rid));
  const u16 n = stored_len(f, e);
  if (!f->fixed) ap->rec_len = n;
  if (ap->options & kAoFast) {
    ap->rec = e->img;
    ap->max_len = n;
  } else if (ap->rec) {
    copy_rec(at(ap->rec), at(e->img), ap->max_len < n ? ap->max_len : n);
  }
  return true;
}
// Stores the access block's record into the fix entry's image (copy).
void put_rec(arb *a, mfb *f, mm_fix *e);

void ndx_add(mfb *f, mm_key *k, mm_fix *e);
void ndx_insert(mfb *f, mm_key *k, const mm_pos &p, mm_fix *e);
void ndx_del(mfb *f, mm_key *k, const mm_pos &p);
// Moves the entry at o to before n (n null: after the last entry); rec is
// the record the entry is moved for, whose key places it.
void ndx_rotate(mfb *f, mm_key *k, const mm_pos *n, const mm_pos &o, const u8 *rec);
void ndx_bld(mfb *f, mm_key *k);
// Frees every index block of the key: an index of no entry.
void free_mibs(mm_key *k);
void ndx_mpb_adjust(mfb *f, mm_key *k, mpb *m);

// A position block's position.
inline mm_pos pos_of(const mpb *m) { return mm_pos{at(m->blk), m->slot}; }

// Runs dbg_ndx_chk when the pool check flag is set.
inline void check_index(mfb *f) {
  if (local_dbg_ctl.check) dbg_ndx_chk(f);
}

// ---- Holds ----

// Takes the hold on the entry for the position block; false (200520) when
// another stream holds it and the call asks not to take holds over.
bool save_hold(arb *a, mpb *m, mm_fix *e);
void clr_hold(mpb *m);

}  // namespace velt::mmf

// One entry forward (past a block's used slots, slot 0 of the next block;
// null at the end of the chain) and one entry back (from slot 0, the last
// used slot of the previous block).
inline void NDX_NXT(const mfb *, mm_pos *p) {
  if (p->blk == nullptr) return;
  auto *b = static_cast<mib *>(p->blk);
  if (++p->slot >= b->used) {
    p->blk = velt::mmf::next_mib(b);
    p->slot = 0;
    ++p->ix;
  }
}

inline void NDX_PREV(const mfb *, mm_pos *p) {
  if (p->blk == nullptr) return;
  if (p->slot == 0) {
    auto *b = velt::mmf::prev_mib(static_cast<mib *>(p->blk));
    p->blk = b;
    p->slot = b != nullptr && b->used != 0 ? static_cast<u16>(b->used - 1) : 0;
    --p->ix;
  } else {
    --p->slot;
  }
}
