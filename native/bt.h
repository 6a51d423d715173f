// The B-tree index file: beside each keyed native data file, "<data file>.key"
// holds up to 16 B-tree indexes ("keys") over its records. An index entry
// maps a key value, built from a record by the key's segments, to the
// record's position in the data file (its data seek). Several engine
// processes share one index file: every change runs under a one-byte lock
// on the index header, pages changed by another process are recognised by
// their age counters, and the locker field names the session that holds the
// header lock.
//
// bt_page.cpp: page input and output, page verification, the header, opening
// and access blocks, key definitions, key building and comparison, the
// header lock and the lock wait. bt_find.cpp: search, positioning, next.
// bt_update.cpp: insertion, deletion, balancing and page allocation.
//
// ---- Format (integers little-endian; a seek is a byte position, 0 = none,
// ---- since no page lies at position 0) --------------------------------------
//
// Header area, 0x600 bytes at position 0 (fields in the first 0x498 bytes,
// the rest written as zeros):
//   offset  size    field
//   0x000   2       version, 1 (signed); any other value, or a header that
//                   cannot be read in full, is invalid
//   0x002   2       age: +1 at every header write (wraps)
//   0x004   4       first page of the free-page list, 0 when empty
//   0x008   4       eofseek: where the next new page is appended (0x600 new)
//   0x00C   2       page size P, 0x800
//   0x00E   1       key count, 0 to 16
//   0x00F   1       in-use marker, 0 in every header this system writes
//   0x010   16x72   key table, one entry per key number; unused entries zero
//   0x490   4       locker: session number | 0x80000000 of the last process
//                   that took the header lock with lock tracking on; 0 none
//   0x494   4       reserved, zero
//   0x498   0x168   reserved, zero
//
// Key entry, 72 bytes:
//   0       4       root: seek of the key's root page
//   4       1       key number (the entry's own index)
//   5       1       segment count, 1 to 16
//   6       2       key length K: the sum of the segment lengths, at most 255
//   8       16x4    segments (unused ones zero): u8 type, u8 length (1-255),
//                   u16 record offset. Type: low four bits the kind (1 alpha,
//                   2 binary integer of 1, 2 or 4 bytes, 3 packed decimal,
//                   others compare equal); 0x40 unsigned binary; 0x80
//                   descending.
//
// Page, P bytes at 0x600 + k x P:
//   0       4       parent: seek of the parent page, 0 for the root
//   4       2       entry count n
//   6       2       age: +1 at every write of the page or of its head
//   8       n x E   entries, E = K + 8, ascending by bkeycmp: i32 DOWN (the
//                   child holding the keys below the entry; 0 in a leaf),
//                   i32 DSEEK (data seek), K bytes key value
//   8+nE    4       last DOWN: the child holding the keys above the last
//                   entry; 0 in a leaf
// Capacity M = (P - 12) / E. A free page keeps its old contents under the
// head {i32 next free page (0 ends the list), u16 0, u16 age}. A page taken
// into use is first written as P bytes of 0x82 under the head {0, 0, 1}.
//
// ---- Invariants of a tree at rest ---------------------------------------------
//  1. All DOWN fields of a page are 0 (a leaf) or all are non-zero.
//  2. All leaves lie at the same depth; the root has parent 0 and every other
//     page's parent field names the page whose DOWN list holds it.
//  3. Every page holds at most M - 1 entries (a page reaching M is rebalanced
//     at once); only the root may be empty.
//  4. Key values are unique within a key (a key with duplicates carries the
//     primary key's segments after its own).
//  5. The header's root field names the root; getroot repairs it under the
//     header lock when it names a page below the root.
// A damaged file is input: every seek, count and length read is checked,
// and a walk that visits more than kBtMaxDepth pages in a row ends with 12.
#pragma once

#include <bit>
#include <cstring>

#include "core/base.h"
#include "native/vev.h"

// ---- Format constants ------------------------------------------------------------

inline constexpr i32 kBtHdrArea = 0x600;
inline constexpr u32 kBtHdrLen = 0x498;
inline constexpr i32 kBtPageSize = 0x800;
inline constexpr int kBtRunLeaves = 8;  // leaves a scan's locked step reads ahead
inline constexpr u32 kBtPageHead = 8;
inline constexpr int kBtMaxKeys = 16;
inline constexpr int kBtMaxSegs = 16;
inline constexpr u32 kBtKeyEntry = 72;
inline constexpr u32 kBtSegEntry = 4;
inline constexpr u32 kBtMaxKeyLen = 255;
inline constexpr u8 kBtNewPageFill = 0x82;

// Header fields.
inline constexpr u32 kHdrVersion = 0x000;
inline constexpr u32 kHdrAge = 0x002;
inline constexpr u32 kHdrFree = 0x004;
inline constexpr u32 kHdrEof = 0x008;
inline constexpr u32 kHdrPageSize = 0x00C;
inline constexpr u32 kHdrKeyCount = 0x00E;
inline constexpr u32 kHdrInUse = 0x00F;
inline constexpr u32 kHdrKeys = 0x010;
inline constexpr u32 kHdrLocker = 0x490;
// Key entry fields.
inline constexpr u32 kKeyRoot = 0;
inline constexpr u32 kKeyNum = 4;
inline constexpr u32 kKeySegCnt = 5;
inline constexpr u32 kKeyLen = 6;
inline constexpr u32 kKeySegs = 8;
// Segment entry fields.
inline constexpr u32 kSegType = 0;
inline constexpr u32 kSegLen = 1;
inline constexpr u32 kSegOffset = 2;
// Page fields.
inline constexpr u32 kPgParent = 0;
inline constexpr u32 kPgCount = 4;
inline constexpr u32 kPgAge = 6;
inline constexpr u32 kPgEntries = 8;

static_assert(kHdrKeys + kBtMaxKeys * kBtKeyEntry == kHdrLocker);
static_assert(kHdrLocker + 4 + 4 == kBtHdrLen);
static_assert(kBtHdrLen + 0x168 == static_cast<u32>(kBtHdrArea));
static_assert(kKeySegs + kBtMaxSegs * kBtSegEntry == kBtKeyEntry);
static_assert(kPgEntries == kBtPageHead);
// Capacity M of a page for a key of length K: entries of K + 8 bytes after
// the page head and the last DOWN field.
constexpr int bt_page_capacity(u32 key_len) { return static_cast<int>((kBtPageSize - 12) / (key_len + 8)); }
static_assert(bt_page_capacity(kBtMaxKeyLen) == 7, "a page holds at least 7 entries of the longest key");

// Segment kinds and type bits.
inline constexpr u8 kSegKindMask = 0x0F;
inline constexpr u8 kSegAlpha = 1;
inline constexpr u8 kSegBinary = 2;
inline constexpr u8 kSegPacked = 3;
inline constexpr u8 kSegUnsigned = 0x40;
inline constexpr u8 kSegDescending = 0x80;

// ---- Statuses -----------------------------------------------------------------------

inline constexpr int kBtOk = 0;
inline constexpr int kBtInvalid = 1;  // not a valid access block
inline constexpr int kBtNoFile = 3;   // index missing (no create), or header invalid
inline constexpr int kBtShortRead = 5;
inline constexpr int kBtSeekFailed = 6;
inline constexpr int kBtEnd = 8;  // no next entry, or no key selected
inline constexpr int kBtNotFound = 9;
inline constexpr int kBtDuplicate = 10;
inline constexpr int kBtNoMemory = 11;
inline constexpr int kBtDamaged = 12;
inline constexpr int kBtKeyCreated = 18;  // success
inline constexpr int kBtNoKey = 19;       // no such key definition, or 16 keys already
inline constexpr int kBtDiskFull = 22;
inline constexpr int kBtTooManyFiles = 23;
inline constexpr int kBtSysErr = 24;  // other system error, the index in use, a bad entry copy

// Search modes (bits): equal, greater; neither counts as equal.
inline constexpr int kSeekEqual = 2;
inline constexpr int kSeekGreater = 4;
inline constexpr int kSeekAtOrAfter = 6;
// Access block states: the current entry equals the key value last sought,
// or is the first entry after it.
inline constexpr u8 kStateEqual = 2;
inline constexpr u8 kStateAfter = 4;
// bopen flags.
inline constexpr int kBtCreate = 4;
// bt_file flags.
inline constexpr u32 kBtTrackLocks = 1;
// Access block options: the valid bit.
inline constexpr u16 kBfidValid = 0x8000;
// Page reference kinds.
inline constexpr u8 kRefHeader = 2;
inline constexpr u8 kRefPage = 3;
inline constexpr u8 kRefHead = 4;
// Lock kinds of bt_share (they choose the wait text).
inline constexpr int kLockAnalyser = 0;
inline constexpr int kLockIndexHdr = 1;
inline constexpr int kLockDataHdr = 2;
inline constexpr int kLockRecord = 3;
inline constexpr int kLockFlatRecord = 4;
// Longest run of pages a walk may visit before the file counts as damaged;
// a 2 GiB index has fewer than 2^20 pages, so a real tree is at most about
// 20 levels high.
inline constexpr int kBtMaxDepth = 64;
// The length that makes getlkey fill every segment of a record.
inline constexpr u32 kBtWholeRecord = 0x7FFF;

// ---- Blocks ---------------------------------------------------------------------------

// The open index file (generic pool, base scope level).
struct bt_file {
  int handle;         // slot of the handle layer
  u32 access_cnt;     // access blocks open on it
  u32 flags;          // kBtTrackLocks
  u8 hdr[kBtHdrLen];  // the header as last read or written
  bool hdr_fresh;     // hdr was read under the header lock just taken
  bool hdr_due;       // the lock was taken for a step without reading the
                      // header: the first read under it checks the in-use marker
  bool run_hold;      // no other process can have the file open: a change
                      // may keep the header lock for the next (bt_run_hold)
  bool run_held;      // the header lock kept since the last change, hdr current
};

// One buffer for page input and output.
struct page_ref {
  u8 *buf;
  u32 len;
  i32 cur;  // seek of the area held
  u16 age;  // its age when read; 0 = nothing held
  u8 kind;  // kRefHeader (0x498 bytes), kRefPage (P), kRefHead (8)
};

// An access path on an index (generic pool, base scope level).
struct bfid {
  bt_file *file;
  i32 key_idx;       // the selected key, -1 none
  i32 pos_key;       // the key the position was established on, -1 none
  u8 state;          // kStateEqual, kStateAfter
  u16 status;        // of the last operation
  u16 options;       // given at creation, with kBfidValid
  i32 last_seek;     // page held in bwork, -1 none
  i16 place;         // current entry in that page, -1 none
  i32 dseek;         // data seek of the current entry, -1 none
  u8 key[256];       // the current key value
  page_ref work;     // bwork: the access block's own page buffer
  u16 depth;         // nesting of rebalancing steps
  bool edge;         // the last search ended where a page read without the
                     // header lock may have missed entries (see bseek)
  bool work_whole;   // bwork was read whole under the header lock and is
                     // unchanged since in memory (see bnext)
  page_ref ahead;    // a step that stops on an entry of a page above the
  bool ahead_whole;  // leaves reads the leaf the next step goes down to,
                     // under the same lock (see bnext)
  // The same step reads the leaves after that one (up to kBtRunLeaves of
  // them, children of the same page) under its lock: run holds the page
  // above (first) and the leaves, run_seek and run_age their seeks and ages
  // when read, run_n how many it holds (0: none), run_first the child index
  // of the first leaf in the page above. Allocated at the first use.
  u8 *run;
  i32 run_seek[1 + kBtRunLeaves];
  u16 run_age[1 + kBtRunLeaves];
  u8 run_n;
  i16 run_first;
};

// A key description for bsetkey: the 68 bytes of a key entry from the key
// number on.
struct bt_seg {
  u8 type;
  u8 len;
  u16 poffs;
};
struct bt_keydesc {
  u8 key_num;  // filled by bsetkey
  u8 seg_cnt;
  u16 key_len;  // filled by bsetkey
  bt_seg segs[kBtMaxSegs];
};
static_assert(sizeof(bt_seg) == kBtSegEntry && sizeof(bt_keydesc) == kBtKeyEntry - 4);

// Settings (binit): pad partial search segments with zeros (unless
// VELT_PART_SEG), verify pages and the in-use marker (unless VELT_VERIFY_IO
// begins with "0").
extern bool pad_partial_keys;
extern bool vfy_io;

// ---- Operations (bt_page.cpp) ----------------------------------------------------

bool binit();
// Opens an index file (flag kBtCreate creates it when missing): the file,
// or null with the status. Status 0 valid header; 3 invalid header (the file
// is still returned, its header image fresh with version -1).
bt_file *bopen(int *status, const char *path, int flags);
// Closes and frees the file once no access block remains.
void bclose(bt_file *file);
// A new access block with no key selected and no position (null, status 11).
bfid *baccess(int *status, bt_file *file, u16 options);
// 0, or -1 for a block that is not a valid access block.
int bdeaccess(bfid *b);
// Finds (0) or, with create, defines (18) the key whose segments match the
// description, and selects it; 19 when missing without create or when 16
// keys exist; 12 when the header cannot be read again.
int bsetkey(bfid *b, bt_keydesc *desc, bool create);
// Selects key (a key other than the position's forgets the position).
inline int bsetkeyN(bfid *b, int key);
// The key value of the key from source (packed: segments back to back; else
// at their record offsets), filling the segments that begin below length,
// which counts the key value's bytes (a segment it cuts is padded with
// zeros unless pad_partial_keys is off): their number.
int getlkey(const bt_file *file, int key, const void *source, u32 length, u8 *out, bool packed);
// Negative, 0 or positive as a sorts before, with or after b on the first n
// segments of the selected key.
int bkeycmp(const bfid *b, const u8 *a, int n, const u8 *bkey);

void bhdrinit(bfid *b);
bool bhdrread(bfid *b);
bool bhdrwrite(bfid *b);
// bhdrread without the header image as a result; false when it failed.
bool bhdrcheck(bfid *b);

// The header lock around an operation; block false leaves the operation
// undone (the caller reports 24).
bool block(bfid *b, bool write);
// keep: a change that went well, whose lock a run of changes may keep.
void bunlock(bfid *b, bool write, bool keep = false);
// While no other process can have the file open (its data file's share
// bytes deny every access to others), a run of changes takes the header
// lock and reads the header once: the lock a change took is kept for the
// next change, and let go by anything else that takes it, by the end of
// the hold, by bt_run_end and by the close. Not with lock tracking, whose
// changes record the locker each.
void bt_run_hold(bt_file *f, bool on);
void bt_run_end(bt_file *f);
// The header lock for a step from a position (bnext): the header is read
// only when the step needs it (a new search from the root), since an
// unchanged page proves the position; block otherwise.
bool block_step(bfid *b);
// After the first header read under a step's lock: false (status 24, the
// soft error recorded) when the in-use marker is set.
bool chk_step_in_use(bfid *b);
// The header lock for a search looked at again (bseek): only the lock, with
// neither the in-use check nor the locker, which do not concern searches.
bool block_search(bfid *b);
// Locks or unlocks the byte at the slot's position, a waiting lock waiting
// round after round with the status line until it succeeds, fails otherwise
// or a break is requested.
bool bt_share(int slot, bool wait, bool lock, int kind);
// The wait text for a lock of that kind at the slot's position; true.
bool get_locker(int slot, char *text, u32 size, int kind);
// Shows (text) or removes (null) the lock-wait status line.
void bt_upd_stat(const char *text);

// Page input and output, page verification, the in-use marker, the length.
bool biread(bfid *b, page_ref *ref, i32 seek, bool *changed);
bool biwrite(bfid *b, i32 seek, u8 *buffer, u32 length, int kind);
// Header images this process has written or begun again (biwrite of a
// header, bhdrinit): what an index keeps of its pages' places is good only
// while it stays.
extern u32 bt_hdr_changes;
void chk_page(bfid *b, const u8 *page, i32 seek);
bool chk_in_use(bfid *b);
void upd_in_use(bfid *b);
i32 get_fi_len(bfid *b);
int seek_cmp(const void *a, const void *b);

// ---- Search and positioning (bt_find.cpp) ---------------------------------------------

// A search key gathered out of a value (getlkey) and the number of its
// segments filled: gathered once, then searched for as often as needed.
struct bt_sought {
  u8 key[256];
  int n;
};
// The selected key's search key out of a value, as getlkey gathers it.
void bt_gather(const bfid *b, const void *value, u32 length, bool packed, bt_sought *out);
// Searches for a key value (bt_gather's), looked at again under the header
// lock when the answer lies at a page's edge.
int bseek_key(bfid *b, int mode, const bt_sought &sought);
// bt_gather, then bseek_key.
int bseek(bfid *b, int mode, const void *value, u32 length, bool packed);
int bfirst(bfid *b);
int bnext(bfid *b);
int bsync(bfid *b, int mode);
// bnext's step to the next entry of the leaf the position stands on, in
// two halves, for a reader that confirms the page's age in the file in the
// same look as its record's (vev_map_visit_if): bt_leaf_peek gives the
// entry after the position, when bnext would take it without the lock
// once the page still has its age, leaving the position as it is (with
// bytewise, the caller knows that the key's values compare as their bytes
// do: every segment alpha and ascending, back to back over the key's
// length; g is the key's geometry, geometry(b)); bt_leaf_take takes it,
// once the age is confirmed. (Both inline, below.)
struct bt_leaf_step;
inline void bt_leaf_take(bfid *b, const bt_leaf_step &step);
// The data seek of the entry that a scan meets d entries after the last of
// the leaf it stands on, as the run of leaves read under the last locked
// step holds them (d 0: the entry of the page above; from 1, the entries of
// the next leaf), or -1 where the run does not say. Only a hint of where a
// coming record lies: the steps themselves check every page as before.
i32 bt_seek_beyond(const bfid *b, int d);
int getroot(bfid *b);
int findkey(bfid *b, const u8 *key, int n, int *index);
// The search down the tree for the first n segments of key, which is not the
// position's own key value (the search moves the position).
int blseek(bfid *b, int mode, const u8 *key, int n);
int skipnext(bfid *b, i32 *dseek);
int bufirst(bfid *b);
// Positions on the last entry of the key (the caller holds the header
// lock): 8 when it has none.
int bulast(bfid *b);
int bunext(bfid *b);

// ---- Update (bt_update.cpp) -----------------------------------------------------------------

int binsert(bfid *b, const void *record, i32 dseek);
int bdelete(bfid *b, const void *record, i32 dseek);
int bmove_rec(bfid *b, const void *record, i32 old_seek, i32 new_seek);
int breinsert(bfid *b, const void *old_record, const void *new_record, i32 old_seek, i32 new_seek);
int buinsert(bfid *b, const void *record, i32 dseek);
// Whether buinsert of the record would find its key value in the tree of
// the current key: kBtDuplicate when it would, kBtOk when not (the tree
// unchanged), else the failure of the search.
int buhas(bfid *b, const void *record);
int budelete(bfid *b, const void *record, i32 dseek);
int bumove_rec(bfid *b, const void *record, i32 old_seek, i32 new_seek);
// breinsert's move under a header lock the caller holds.
int bureinsert(bfid *b, const void *old_record, const void *new_record, i32 old_seek, i32 new_seek);
int deletekey(bfid *b, i32 page_seek, u8 *page, int index);
void brebalance(bfid *b, i32 parent_seek, i32 page_seek);
void balance_empty(bfid *b, i32 parent_seek, i32 page_seek, u8 *page);
void balance_full(bfid *b, i32 parent_seek, i32 page_seek, u8 *page);
void balance_empty_1(bfid *b, i32 parent_seek, i32 page_seek, u8 *page, u8 *q, u8 *l, u8 *r);
void balance_full_1(bfid *b, i32 parent_seek, i32 page_seek, u8 *page, u8 *q, u8 *l, u8 *r);
void balance_split(bfid *b, i32 page_seek, u8 *page);
void balance_split_1(bfid *b, i32 page_seek, u8 *page, u8 *q, u8 *y);
bool rotate_left(bfid *b, u8 *q, int s, u8 *l, u8 *r, int m);
bool rotate_right(bfid *b, u8 *q, int s, u8 *l, u8 *r, int m);
int findlink(bfid *b, const u8 *page, i32 child);
bool set_parent_page(bfid *b, i32 page_seek, i32 parent_seek);
i32 bpage_alloc(bfid *b);
void bpage_free(bfid *b, i32 page_seek);

// ---- Field access shared by the three files -----------------------------------

// A 32-bit load and store at any byte alignment.
inline u32 getaddr(const void *p) { return velt::get_u32le(p); }
inline void putaddr(void *p, u32 v) { velt::put_u32le(p, v); }

namespace velt::bt {

inline i32 get_i32(const void *p) { return static_cast<i32>(getaddr(p)); }
inline void put_i32(void *p, i32 v) { putaddr(p, static_cast<u32>(v)); }

// The selected key's entry in the header image.
inline const u8 *key_entry(const bt_file *f, int key) { return f->hdr + kHdrKeys + key * kBtKeyEntry; }
inline int key_count(const bt_file *f) { return f->hdr[kHdrKeyCount]; }

// Entry geometry of the selected key: K, E = K + 8, M.
struct geom {
  u32 K;
  u32 E;
  int M;
};
inline geom geometry(const bfid *b) {
  u32 k = b->key_idx >= 0 && b->key_idx < kBtMaxKeys ? get_u16le(key_entry(b->file, b->key_idx) + kKeyLen) : 0;
  if (k > kBtMaxKeyLen) k = kBtMaxKeyLen;
  return {k, k + 8, bt_page_capacity(k)};
}
inline int seg_count(const bfid *b) {
  return b->key_idx >= 0 && b->key_idx < kBtMaxKeys ? key_entry(b->file, b->key_idx)[kKeySegCnt] : 0;
}

// Page fields.
inline i32 parent(const u8 *pg) { return get_i32(pg + kPgParent); }
inline int count(const u8 *pg) { return get_u16le(pg + kPgCount); }
inline void set_count(u8 *pg, int n) { put_u16le(pg + kPgCount, static_cast<u16>(n)); }
inline u8 *entry(u8 *pg, int i, const geom &g) { return pg + kPgEntries + i * g.E; }
inline const u8 *entry(const u8 *pg, int i, const geom &g) { return pg + kPgEntries + i * g.E; }
inline i32 down(const u8 *pg, int i, const geom &g) { return get_i32(entry(pg, i, g)); }
inline i32 dseek_of(const u8 *pg, int i, const geom &g) { return get_i32(entry(pg, i, g) + 4); }
inline const u8 *key_of(const u8 *pg, int i, const geom &g) { return entry(pg, i, g) + 8; }
// Unit i: DSEEK[i], key[i], DOWN[i + 1], E bytes from entry i + 4.
inline u8 *unit(u8 *pg, int i, const geom &g) { return entry(pg, i, g) + 4; }

}  // namespace velt::bt

// The entry bt_leaf_peek found: its place in the work page (of count
// entries), key value (in the work page), data seek, and the page's age
// in the file to confirm.
struct bt_leaf_step {
  velt::bt::geom g;
  int next;
  int count;
  const u8 *key;
  i32 dseek;
  vev_map_guard age;
};

namespace velt::bt {

// A position where a page may lie.
inline bool page_seek_ok(i32 seek) {
  return seek >= kBtHdrArea && (seek - kBtHdrArea) % kBtPageSize == 0 && seek <= INT32_MAX - kBtPageSize;
}

// The undo record of one change of a tree (bt_update.cpp). While it runs,
// the first write of each page and of the header keeps the image it
// replaces, and every failure of a read, a write or a check is noted; a
// change that failed puts the images back, so that it either completes or
// leaves the tree as it found it.
struct journal;
inline journal *active_journal = nullptr;
// biwrite asks before a write at seek; false when no image could be kept
// (the write is then refused).
bool journal_keep(bfid *b, i32 seek);
void journal_failed(int status);
// Statuses that say a step failed (a read, a write, memory, a damaged page).
inline bool is_failure(int status) {
  return status == kBtShortRead || status == kBtSeekFailed || status == kBtNoMemory || status == kBtDamaged ||
         status == kBtDiskFull || status == kBtTooManyFiles || status == kBtSysErr;
}

// Sets the status and returns it; stop returns false.
inline int fail(bfid *b, int status) {
  b->status = static_cast<u16>(status);
  if (active_journal != nullptr && is_failure(status)) journal_failed(status);
  return status;
}
inline bool stop(bfid *b, int status) {
  fail(b, status);
  return false;
}

// Reads a page into ref (kind kRefPage) and checks its entry count against
// the selected key's capacity (12 when it cannot hold its entries).
bool read_page(bfid *b, page_ref *ref, i32 seek, bool *changed = nullptr);
// Reads a page into the work page and makes it the current page.
bool work_on(bfid *b, i32 seek);
// Whether this process holds the index header lock.
bool holds_header_lock(const bfid *b);
// Records a soft system error (la_sys_err).
void record_sys_err(const char *text);

// Runs an operation under the header lock (write: a change, which records
// the locker again when it ends; step: a step from a position, block_step);
// 24 when the lock cannot be taken.
template <class Op>
int run_locked(bfid *b, bool write, bool step, Op op) {
  if ((b->options & kBfidValid) == 0) return fail(b, kBtInvalid);
  if (!(step ? block_step(b) : block(b, write))) return fail(b, kBtSysErr);
  const int st = op();
  bunlock(b, write, !is_failure(st));
  return fail(b, st);
}
template <class Op>
int under_lock(bfid *b, bool write, Op op) {
  return run_locked(b, write, false, op);
}
template <class Op>
int under_step_lock(bfid *b, Op op) {
  return run_locked(b, false, true, op);
}

// A temporary page buffer of P bytes from the generic pool, freed with the
// owner; null when none could be had.
struct temp_page {
  u8 *p;
  explicit temp_page(bool zeroed = false);
  ~temp_page();
  temp_page(const temp_page &) = delete;
  temp_page &operator=(const temp_page &) = delete;
};

}  // namespace velt::bt

// ---- The step to the next entry of a leaf ---------------------------------------------
//
// A scan takes it at every record, so it is kept here, inline: the key
// values it compares and copies are short, and a word at a time does them
// in a few instructions where a call to the library starts up first.

namespace velt::bt {

// The 8 bytes at p as the host's word; as a number that orders as memcmp
// orders the bytes (big-endian), of 8 bytes and of 4.
inline u64 word_at(const u8 *p) {
  u64 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline u64 order_word_at(const u8 *p) {
  if constexpr (std::endian::native == std::endian::little) return __builtin_bswap64(word_at(p));
  return word_at(p);
}
inline u32 order_half_at(const u8 *p) {
  u32 v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::little) return __builtin_bswap32(v);
  return v;
}

// Whether the n bytes at x and y are the same: words, the last one
// overlapping the one before it (the first three words written out, as the
// keys of most files are no longer). Only loads (no call), so that a look
// at a file's mapping may use it inside its guard.
inline bool same_bytes(const u8 *x, const u8 *y, u32 n) {
  if (n >= 8) {
    u64 diff = (word_at(x) ^ word_at(y)) | (word_at(x + n - 8) ^ word_at(y + n - 8));
    if (n > 16) {
      diff |= word_at(x + 8) ^ word_at(y + 8);
      for (u32 i = 16; i + 8 < n; i += 8) diff |= word_at(x + i) ^ word_at(y + i);
    }
    return diff == 0;
  }
  if (n >= 4) return ((get_u32le(x) ^ get_u32le(y)) | (get_u32le(x + n - 4) ^ get_u32le(y + n - 4))) == 0;
  for (u32 i = 0; i < n; ++i)
    if (x[i] != y[i]) return false;
  return true;
}

// Whether the n bytes at x sort before those at y, byte by byte (as
// memcmp orders them): big-endian words, the last overlapping the one
// before it (the bytes they share are equal by then).
inline bool bytes_before(const u8 *x, const u8 *y, u32 n) {
  u32 i = 0;
  if (n >= 8) {
    const u64 p = order_word_at(x), q = order_word_at(y);
    if (p != q || n == 8) return p < q;
    for (i = 8; i + 8 < n; i += 8) {
      const u64 r = order_word_at(x + i), t = order_word_at(y + i);
      if (r != t) return r < t;
    }
    return order_word_at(x + n - 8) < order_word_at(y + n - 8);
  }
  if (n >= 4) {
    const u32 p = order_half_at(x), q = order_half_at(y);
    if (p != q) return p < q;
    return order_half_at(x + n - 4) < order_half_at(y + n - 4);
  }
  for (; i < n; ++i)
    if (x[i] != y[i]) return x[i] < y[i];
  return false;
}

// Copies a key value of n bytes (at most kBtMaxKeyLen) in words, the last
// word overlapping the one before it: the compiler's own copy of a length
// it knows only at run time is a string move, whose start-up costs more
// than a short key's copy at every step of a scan.
inline void copy_key(u8 *to, const u8 *from, u32 n) {
  if (n >= 8) {
    std::memcpy(to, from, 8);
    if (n > 16) std::memcpy(to + 8, from + 8, 8);
    for (u32 i = 16; i + 8 < n; i += 8) std::memcpy(to + i, from + i, 8);
    std::memcpy(to + n - 8, from + n - 8, 8);
  } else if (n >= 4) {
    std::memcpy(to, from, 4);
    std::memcpy(to + n - 4, from + n - 4, 4);
  } else {
    for (u32 i = 0; i < n; ++i) to[i] = from[i];
  }
}

// Makes entry i of the work page the position.
inline void take(bfid *b, int i, const geom &g) {
  copy_key(b->key, key_of(b->work.buf, i, g), g.K);
  b->place = static_cast<i16>(i);
  b->dseek = dseek_of(b->work.buf, i, g);
}

// Whether the position is entry place of the work page, which was read
// whole under the lock and has n entries, at most a page's capacity.
inline bool on_whole_page(const bfid *b, const geom &g, int *n) {
  if ((b->options & kBfidValid) == 0 || b->key_idx < 0 || b->place < 0 || !b->work_whole || b->work.age == 0 ||
      b->work.cur != b->last_seek || !page_seek_ok(b->last_seek))
    return false;
  const u8 *pg = b->work.buf;
  *n = count(pg);
  return b->place < *n && *n <= g.M && dseek_of(pg, b->place, g) == b->dseek &&
         same_bytes(key_of(pg, b->place, g), b->key, g.K);
}

// Whether the entry after the position in the work page, a leaf, comes
// after it in key order (bytewise: the key's values compare as their bytes
// do).
inline bool next_in_leaf(const bfid *b, const geom &g, int n, bool bytewise = false) {
  const u8 *pg = b->work.buf;
  const int next = b->place + 1;
  if (next >= n || down(pg, 0, g) != 0) return false;
  const u8 *key = key_of(pg, next, g);
  return bytewise ? bytes_before(b->key, key, g.K) : bkeycmp(b, b->key, seg_count(b), key) < 0;
}

inline void take_next(bfid *b, const geom &g) {
  take(b, b->place + 1, g);
  b->state = kStateEqual;
}

}  // namespace velt::bt

inline int bsetkeyN(bfid *b, int key) {
  if (key != b->pos_key) {
    b->place = -1;
    b->dseek = -1;
  }
  b->pos_key = b->key_idx = key;
  return velt::bt::fail(b, kBtOk);
}

[[gnu::always_inline]] inline bool bt_leaf_peek(const bfid *b, const velt::bt::geom &g, bool bytewise,
                                                bt_leaf_step *out) {
  using namespace velt::bt;
  int n;
  if (!on_whole_page(b, g, &n) || !next_in_leaf(b, g, n, bytewise)) return false;
  out->g = g;
  out->next = b->place + 1;
  out->count = n;
  out->key = key_of(b->work.buf, out->next, g);
  out->dseek = dseek_of(b->work.buf, out->next, g);
  out->age = {b->file->handle, b->last_seek + static_cast<i32>(kPgAge), b->work.age};
  return true;
}

inline void bt_leaf_take(bfid *b, const bt_leaf_step &step) {
  velt::bt::take_next(b, step.g);
  velt::bt::fail(b, kBtOk);
}
