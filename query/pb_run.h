// The build of a query's pointer file: the scan of the primary file that
// selects records and gives each its sort entry (the sort key, then the
// identifier), the runs sorted in memory, their distribution over six work
// files in a perfect cascade and the merge into the pointer file, with the
// group level between neighbours.
#pragma once

#include <cstring>

#include "core/base.h"
#include "core/ref32.h"
#include "query/pb_drv.h"

struct ii_tests;

struct arb;
struct FQRY;
struct pb_strm_blk;

inline constexpr u32 kPbWorkFiles = 6;
// The start-of-run marker of a run header (offset 8 of its record).
inline constexpr u32 kPbRunMarker = 0x1BADB0B;
inline constexpr u32 kPbRunHdrLen = 12;
// run_mem at start and its bound: the engine region holds the run.
inline constexpr u32 kPbRunMemStart = 65280;
inline constexpr u32 kPbRunMemMax = 1u << 30;
// Message: the collating table of alpha key parts (256 weights).
inline constexpr u32 kPbMsgCollate = 524000;
// Status of a selection cancelled by a break request.
inline constexpr u32 kPbCancelled = 104250;

// The bytes a run may hold, process-wide; replaced from VELT_RUN_MEM at
// every query's first read.
extern u32 pb_run_mem;
// The fewest entries a run, or a part of it whose keys agree in their
// first bytes, is dealt into buckets by its keys' next byte for; fewer are
// sorted by comparing their keys.
extern u32 pb_sort_radix_min;
// run_mem from a VELT_RUN_MEM text: leading blanks, an optional sign, the
// digits that follow; a negative value or text without digits gives 0, and
// more than kPbRunMemMax gives kPbRunMemMax.
u32 pb_parse_run_mem(const char *text);

// The first sixteen bytes of a key as two big-endian numbers, zeros
// beyond a shorter key: two keys whose heads differ order as their heads.
struct pb_key_head {
  u64 hi, lo;
  bool operator==(const pb_key_head &) const = default;
};
// How the heads of one query's keys are taken: k key bytes at the start of
// entries of len bytes. An entry of sixteen bytes or more gives its first
// sixteen as they stand, the bytes beyond the key masked off.
struct pb_key_form {
  u32 k;
  bool direct;
  u64 mhi, mlo;
  pb_key_form(u32 key_len, u32 entry_len) : k(key_len), direct(entry_len >= 16) {
    mhi = k >= 8 ? ~0ull : k == 0 ? 0 : ~0ull << (8 * (8 - k));
    mlo = k >= 16 ? ~0ull : k <= 8 ? 0 : ~0ull << (8 * (16 - k));
  }
  pb_key_head head(const u8 *key) const {
    u64 hi, lo;
    if (direct) {
      std::memcpy(&hi, key, 8);
      std::memcpy(&lo, key + 8, 8);
    } else {
      u8 b[16] = {};
      std::memcpy(b, key, k < 16 ? k : 16);
      std::memcpy(&hi, b, 8);
      std::memcpy(&lo, b + 8, 8);
    }
    return pb_key_head{__builtin_bswap64(hi) & mhi, __builtin_bswap64(lo) & mlo};
  }
};

// The run block: the heap (the entries' offsets, by descending key once
// the run is made), the entry area, the capacity, the last heap index (the
// smallest entry left, -1 empty); the entry length and what the key parts
// of the query's records share (pb_key_run).
struct pb_run_blk {
  ref32<u32> heap;
  ref32<u8> area;
  u32 cap;
  i32 last;
  u32 entry_len;
  u8 bad_date_logged;
  char query[34];              // application id and process name
  u32 slct_at;                 // the selection's first instruction once relocated; 0 before
  ref32<ii_tests> slct_tests;  // its tests as the interpreter keeps them; null before
};

// The distribution block: the work files, real runs a and target runs D
// per file, the number of work files; each work file's block (its access
// block's record, pb_wrk_slots slots): the next slot, and the slots it
// holds to be read (0 while the file is written or not yet read).
struct pb_dist_blk {
  ref32<arb> wf[kPbWorkFiles];
  u32 a[kPbWorkFiles];
  u32 d[kPbWorkFiles];
  u8 n;
  u8 pad;
  u16 wl;     // the bytes of a slot (pb_wrk_len)
  u32 slots;  // the slots of a block (pb_wrk_slots)
  u32 at[kPbWorkFiles];
  u32 held[kPbWorkFiles];
};

// A work file's records are blocks of slots, a run header or an entry
// each, pb_wrk_len bytes (the entry, at least a header): one file manager
// call a block of at most kPbWrkBlockBytes. The slots a block holds.
inline constexpr u32 kPbWrkBlockBytes = 16384;
inline u16 pb_wrk_len(u32 entry_len) { return static_cast<u16>(entry_len < kPbRunHdrLen ? kPbRunHdrLen : entry_len); }
inline u32 pb_wrk_slots(u32 entry_len) {
  const u32 n = kPbWrkBlockBytes / pb_wrk_len(entry_len);
  return n != 0 ? n : 1;
}

// A slot of the merge heap: its current entry, the head of the entry's
// key and the file the entry came from.
struct pb_merge_slot {
  pb_key_head head;
  u8 *entry;
  u8 file;
};

// The merge block: the output file T, the remaining entries of each
// file's current run, the active flags, the merge heap and its size.
struct pb_merge_blk {
  ref32<pb_dist_blk> dist;
  u8 t;
  u8 active[kPbWorkFiles];
  u8 n;
  u32 remain[kPbWorkFiles];
  pb_merge_slot slot[kPbWorkFiles];
  u8 used;
};

// The next-pointer step's first part for a query not built yet: sets the
// built flag and fills the pointer file (from QTAG in tag mode, else by the
// selection and the sort), leaving the pointer file open for reading at
// its first record in q->ptr_arb. 1, or the failure's status, which the
// query keeps (FQRY ep_status) so that every later read fails with it; a
// pointer file the failed build had begun goes.
u32 pb_build_ptr(FQRY *q);

// A fatal file error of the build, reported through checkstat: the step
// ends with the file manager's status whatever the answer, since going on
// would leave a pointer file that lacks records.
[[noreturn]] void pb_fatal(u32 status, const char *text, const char *module, u32 line);

// ---- The sort's parts (pb_run.cpp, pb_merge.cpp) ----

// 0 when the n bytes are equal (*pos 0), else the difference of the first
// differing bytes as unsigned values, their position in *pos.
int memcmp2(const u8 *a, const u8 *b, u32 n, u32 *pos);
// Whether key a (k bytes, head ha) sorts before key b (head hb) as
// unsigned bytes: by the heads, the rest byte by byte where they agree.
inline bool pb_key_before(const pb_key_head &ha, const u8 *a, const pb_key_head &hb, const u8 *b, u32 k) {
  if (ha.hi != hb.hi) return ha.hi < hb.hi;
  if (ha.lo != hb.lo) return ha.lo < hb.lo;
  return k > 16 && std::memcmp(a + 16, b + 16, k - 16) < 0;
}
inline bool pb_key_before(const u8 *a, const u8 *b, u32 k) {
  const pb_key_form f(k, 0);
  return pb_key_before(f.head(a), a, f.head(b), b, k);
}
// The work file n (0 to 5) or the pointer file (ptr): created anew (a
// memory file when mem) or opened again. Fatal on failure.
arb *open_wrk_fi(FQRY *q, u32 n, bool ptr, bool mem, bool create);
// Positions the access block at the file's first record (a disk work or
// pointer file sends out the writes it gathered): fm_start's answer.
u8 pb_to_first(arb *a);
// Fills the run from the scan and sorts it; the entries taken.
u32 make_run(FQRY *q);
// Removes and returns the smallest entry of the run, null when empty.
u8 *get_rec_id(FQRY *q);
// Removes the smallest entries of the run, at most most of them, into
// slots of wl bytes from to on (the entry's bytes, zeros after them up to
// wl); how many, fewer than most once the run is used up.
u32 pb_take_run(FQRY *q, u8 *to, u32 wl, u32 most);
// Copies n bytes from from to to.
inline void pb_copy_bytes(u8 *to, const u8 *from, u32 n) {
  if (n < 16 || n > 32) {
    std::memcpy(to, from, n);
    return;
  }
  // Two moves of sixteen bytes cover them, overlapping in their middle.
  std::memcpy(to, from, 16);
  std::memcpy(to + n - 16, from + n - 16, 16);
}
// Writes the pointer file, a memory file, from the run.
void single_run(FQRY *q);
// After a stream's read of a pointer record through its pointer path p:
// the records of the pointer records some places on, where the pointer
// file's driver has them at hand, are hinted to the driver of the stream's
// identifier path (a read by record address only), a batch of them at
// every few reads of the stream. Hints only: nothing is read or reported.
void pb_read_ahead(FQRY *q, pb_strm_blk *sb, const arb *p);
// Whether a stream's identifier path takes hints of the records it is to
// read: a read by record address of four bytes, a driver that takes them.
bool pb_hints(const FQRY *q);
// Distributes the runs (the first one full) over the work files and merges
// them into the pointer file, a disk file. 1, or the status of a failed
// distribution write.
u32 pb_distribute(FQRY *q);
void nxt_perfect(pb_dist_blk *d);
void do_merge(FQRY *q);
// The scan's next selected record into the entry; false at the end of the
// primary file. Any read failure other than the end unwinds with its
// status; a break request with CANCEL OK "1" with kPbCancelled.
bool get_pcf_rec(u8 *entry, FQRY *q);
// The scan's next selected records, at most most of them, into the entries
// from area on, stride bytes apart; how many (fewer at the end of the
// primary file). The failures as get_pcf_rec's.
u32 pb_scan_into(FQRY *q, u8 *area, u32 stride, u32 most);

// Writes the pointer records of the entries given in key order: first,
// then each next (null: the last was given), with the group level between
// neighbours: the group of the first byte in which their keys differ, or
// the number of groups + 1 where that is none or the counter's. by_ref:
// the output is a memory file that keeps the records by reference
// (kAoFast), each written from a place of its own in blocks of the query's
// pool, which outlive the file; else rec holds room for run records, which
// go out together (fm_write_run) once it is full and at the end. in_place:
// the entries given stay where they are until the end (a run in memory),
// so the previous one is not copied to prev. Without by_ref, each entry's
// record is begun in rec when the entry is given, and only the bytes of a
// key past its head are kept of it.
struct pb_ptr_writer {
  FQRY *q;
  arb *out;
  u8 *rec;
  u8 *prev;
  bool by_ref = false;
  bool in_place = false;
  u32 run = 1;
  u32 held = 0;
  bool have = false;
  u16 prev_level = 0;
  pb_key_head prev_head{};
  const u8 *last = nullptr;  // the previous entry: prev, or where it stays
  u8 *blk = nullptr;
  u32 left = 0;
  // The query's lengths and groups, taken at the first entry.
  u32 klen = 0, ilen = 0;
  const u8 *groups = nullptr;
  u16 deep = 0;
  void put(const u8 *entry);
  // The same with the head of the entry's key (pb_key_form) at hand.
  void put(const u8 *entry, const pb_key_head &head) {
    u16 level = 0;
    if (!have)
      start();
    else
      emit(level = level_to(entry, head));
    keep(entry, level);
    prev_head = head;
    prev_level = level;
  }
  void end();

 private:
  void start();
  // The level between the previous entry and this one.
  u16 level_to(const u8 *entry, const pb_key_head &head) const {
    // The first byte in which the keys differ, found in their heads where
    // they do not agree.
    u32 pos = 0;
    if (head.hi != prev_head.hi)
      pos = static_cast<u32>(__builtin_clzll(head.hi ^ prev_head.hi)) / 8;
    else if (head.lo != prev_head.lo)
      pos = 8 + static_cast<u32>(__builtin_clzll(head.lo ^ prev_head.lo)) / 8;
    else if (klen > 16 && memcmp2(entry + 16, last + 16, klen - 16, &pos) != 0)
      pos += 16;
    else
      pos = klen;
    return pos < klen && groups[pos] != 0 ? groups[pos] : deep;
  }
  void emit(u16 next) {
    if (by_ref) return emit_ref(next);
    velt::put_u16le(rec + static_cast<size_t>(held) * (ilen + kPtrExtra) + kPtrNext, next);
    if (++held == run) flush();
  }
  void keep(const u8 *entry, u16 level) {
    if (!by_ref) {
      // The entry's pointer record is begun in its place in rec at once:
      // its level to the next entry follows with that entry.
      u8 *r = rec + static_cast<size_t>(held) * (ilen + kPtrExtra);
      velt::put_u16le(r + kPtrPrev, level);
      copy_id(r + kPtrId, entry + klen);
      velt::put_u16le(r + kPtrId + ilen, 0);
      // Only the bytes past the heads are looked at again.
      if (klen <= 16) return;
    }
    if (in_place) {
      last = entry;
      return;
    }
    std::memcpy(prev, entry, klen + ilen);
    last = prev;
  }
  void copy_id(u8 *to, const u8 *from) const {
    if (ilen == 4)
      std::memcpy(to, from, 4);
    else
      std::memcpy(to, from, ilen);
  }
  void emit_ref(u16 next);
  void flush();
};
// The bytes of pointer records a disk pointer file's writer gathers.
inline constexpr u32 kPbPtrRunBytes = 32768;
