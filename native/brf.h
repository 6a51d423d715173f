// The native data file ("<path>.dat") and the record layer on it: opening
// and closing a file pair (data file and its index "<path>.key"), the
// header, record numbers and positions, record space with free lists kept
// by record length, the upgrade of older versions, and the record accesses
// that read, add, rewrite and delete records with every key of the index
// kept in step.
//
// vev_dat.cpp: file pairs, the header, numbering and walking, space, the
// upgrade. brf.cpp: accesses, record locks, reads, writes, key maintenance,
// null keys, key declaration and building, preload.
//
// ---- Format (integers little-endian; positions are byte offsets, 32-bit) ----
//
// Header, bytes 0-511 (only the first 16 carry values, the rest zero):
//   0   u16  flags: 1 fixed-length records, 2 the version field is valid
//   2   u16  version: 2 current; 0 (no flag 2) and 1 are upgraded on open
//   4   i32  record length of a fixed-length file, 0 for variable length
//   8   i32  free list: the first free record block, 0 none
//   12  i32  end of data: where the next appended record starts (512 new)
// Record at position s, 16 + L bytes, records back to back from 512:
//   0   u8   status: 0 active; bit 0 deleted; bit 1 being written (and
//            every free record block)
//   1   u8   age: +1 (wrapping) each time the space is reused
//   2   u16  L, the data length
//   4   i32  link: own position (active; or the locking session | 2^31
//            under lock tracking); the next deleted record of the same
//            length (deleted); own position (free record block, or space
//            being written), but see "Moving a record" below
//   8   i32  record number
//   12  L    data
//   12+L i32 trailer, L again (the file can be walked backwards)
// Free record block: status 2, data beginning with a 496-byte body:
//   0   i32       next free record block, 0 for the last
//   4   82 x i32  chain heads, 0 empty
//   332 82 x u16  the length each chain serves
// Its data length is 496 (variable-length file), r (fixed, r >= 496), or
// r + k(r + 16) with k = ceil((496 - r) / (r + 16)) so that it covers k + 1
// record places of a fixed-length file. A length has at most one slot.
// Flat file: a fixed-length file without index has no header and no record
// headers; record n is the r bytes at n x r.
//
// Record numbers: variable length, the index in file order of every record
// and block (a reused space keeps its number); fixed with index, (s - 512)
// / (r + 16); flat, s / r.
//
// Locks: the data file header (a waiting lock at position 0) is held while
// a record is added, moved or deleted, and the free lists and the end of
// data are reread under it; a held record is locked at its position; both
// are taken before the index header lock.
//
// Invariants between processes (each is what a reader or a key rebuild
// after a stopped writer relies on):
//  1. Space being written (status 2, other than free record blocks) exists
//     only while its writer holds the data file header lock. A key may lead
//     to it then; a reader waits for that lock and looks again.
//  2. A record's data is complete before a key leads to its position.
//  3. Exactly one copy of a record is active at any time, on disk after
//     every single write. Moving a record (a rewrite to another length):
//     the new copy is written whole, status 2, link = the old copy's
//     position; the keys move to it; the old copy is deleted with its link
//     naming the new copy (not yet on a free chain); the new copy is
//     committed; the old space goes on its free chain. After a stop, the
//     key rebuild commits a new copy that its deleted old copy names, and
//     frees every other copy being written.
//  4. A deleted record is on the free chain of its length, except in the
//     steps of 3 and of freeing, under the header lock; the key rebuild
//     chains those a stopped writer left.
//  5. A read by key takes the record at the entry's data seek only when it
//     is active and its key is the entry's own; otherwise the entry is
//     looked up again, so a key never leads to another record's data. A
//     record lock, once held, is checked the same way.
#pragma once

#include "core/mm.h"
#include "native/bt.h"

// ---- Format constants -----------------------------------------------------------

inline constexpr i32 kDatHdrLen = 512;
inline constexpr u32 kDatHdrFields = 16;
inline constexpr u32 kRecHdrLen = 12;
inline constexpr i32 kRecOverhead = 16;  // header and trailer
inline constexpr u32 kFrbBodyLen = 496;
inline constexpr int kFrbSlots = 82;
inline constexpr u32 kFrbHeads = 4;
inline constexpr u32 kFrbLens = 4 + kFrbSlots * 4;
static_assert(kFrbLens + kFrbSlots * 2 == kFrbBodyLen);
static_assert(kDatHdrFields + kFrbBodyLen == static_cast<u32>(kDatHdrLen));

inline constexpr u16 kDatFixed = 1;
inline constexpr u16 kDatVersioned = 2;
inline constexpr u16 kDatVersion = 2;
inline constexpr u16 kDatNoHeader = 0xFFFF;  // in memory only: no readable header

inline constexpr u16 kRecMaxLen = 0x7FFF;  // the longest record data

inline constexpr u8 kRecDeleted = 1;
inline constexpr u8 kRecWriting = 2;

// brfopen options (handed to the index open as well).
inline constexpr int kBrfCreate = 4;
inline constexpr int kBrfNoIndex = 16;

// ---- Statuses (the index layer's codes share this space) ----------------------------

inline constexpr int kVevOk = 0;
inline constexpr int kVevNoFile = 3;  // after an open with create: the file was created
inline constexpr int kVevShortWrite = 4;
inline constexpr int kVevDenied = 5;
inline constexpr int kVevSeek = 6;
inline constexpr int kVevBusy = 7;
inline constexpr int kVevEnd = 8;  // no current record number; end of the records
inline constexpr int kVevNoPos = 9;
inline constexpr int kVevDupKey = 10;
inline constexpr int kVevNoMemory = 11;
inline constexpr int kVevFormat = 12;  // not version 2, or an index of another version
inline constexpr int kVevLockHeld = 15;
inline constexpr int kVevDeleted = 16;
inline constexpr int kVevShort = 17;
inline constexpr int kVevLocked = 20;
inline constexpr int kVevDiskFull = 22;
inline constexpr int kVevTooManyFiles = 23;
inline constexpr int kVevSysErr = 24;

// ---- Blocks ------------------------------------------------------------------------

struct vev_hdr {
  u16 flags;
  u16 version;
  i32 rec_len;
  i32 free_list;
  i32 eod;
};

// A record header as read or to be written.
struct vev_rec {
  u8 status;
  u8 age;
  u16 len;
  i32 link;
  i32 number;
};

// One open file pair (generic pool, base scope level).
struct vev_file {
  u32 access_cnt;
  int slot;  // the data file's slot, -1 after closing
  vev_hdr hdr;
  bt_file *index;            // null without index
  i32 rec_len;               // the caller's: > 0 fixed length
  bool flat;                 // fixed length without index
  u8 *null_key[kBtMaxKeys];  // null-key images, each the key's length, or null
  u16 null_len[kBtMaxKeys];  // bytes of the image that are compared
  bool run_hold;             // no other process can have the pair open (brfrunhold)
  bool run_held;             // the data file header lock kept from the last change
  int jnl_slot;              // the change journal's slot, -1 not open
  u64 dat_id;                // the data file's identity, 0 until the journal asks
};

// Lock flags of an access.
inline constexpr u32 kLkAsk = 2;        // lock the record of the next read
inline constexpr u32 kLkHeld = 4;       // a record lock is held
inline constexpr u32 kLkWait = 8;       // wait for that lock
inline constexpr u32 kLkExempt = 0x10;  // the held lock stays out of the commit check

// What a read by key checks of its record, from the key's definition
// (valid while the index header holds that definition, kept beside it): the
// highest byte the key reads of a record, and where its segments lie back
// to back in the record in key order, the first one's offset (-1 when they
// do not), and whether its values compare as their bytes do (every
// segment alpha and ascending, the segments filling the key's length).
// The plan stands while the entry's first 4 bytes and its segments are
// what they were (nothing else of it goes into the plan).
struct vev_key_plan {
  u8 def[kBtKeyEntry - kKeyNum];  // the key entry from the key number on
  u32 ext;
  i32 span;
  bool bytewise;
  bool made;         // def holds what the plan was made from
  velt::bt::geom g;  // the key's entry geometry, which def's first word fixes
};

// One record access (generic pool, base scope level).
struct vev_access {
  vev_file *file;
  bfid *ix;  // null without index
  u32 lock_flags;
  int status;
  int mode;
  i32 cur_rcd;   // current record number; the driver's record id points here
  i32 last_rcd;  // number of the record last read or written
  i32 cur_pos;   // its position
  i32 lock_pos;  // position of the held record lock, -1 none
  bool packed;   // key search option: the key is given packed
  u8 *preload;
  u32 preload_pos;
  u32 preload_size;
  i64 advised_to;  // a scan asked the system to read the data file up to here
  // A scan's entry into its current leaf (the monotonic clock, ns; 0 none)
  // and the leaf's entries; the thread's count of pages read from the disk
  // at the scan's last look at it (-1 none); whether it asks the system for
  // the pages of each leaf's records as it enters the leaf (the records
  // came slowly from the disk), and the leaves entered so asking.
  i64 leaf_at;
  i64 leaf_faults;
  i32 leaf_recs;
  bool leaf_ahead;
  u8 leaves_ahead;
  vev_key_plan plan;  // of the key a scan last stepped by
};

// A saved index position.
struct vev_pos {
  i32 last_seek;
  i32 dseek;
  i16 place;
  i32 pos_key;
  u8 state;
  u8 key[255];
};

// ---- The change journal (vev_jnl.cpp) ---------------------------------------------
//
// Every add, rewrite and delete of a pair (but for a flat file's) runs
// under the data file header lock as one change, and before the change
// writes over a byte of the data or index file that the file held when it
// began, it keeps that byte's old value in "<path>.jnl" (written, and with
// VELT_SYNC synced, before the write it covers). The change's end marks the
// journal empty. A journal that is not empty when the header lock is
// taken, or when the pair is opened, was left by a writer that stopped:
// the bytes it kept go back (the index header lock held too), the files
// are cut to their sizes at the change's start when no other process has
// them open, and a soft system error names the file. A change that fails
// goes back the same way, so that it leaves the pair as it found it.
//
// Journal (little-endian): a 40-byte head {"VJNL", u32 nonce (0: empty),
// i64 data file size, i64 index file size (-1 none), u64 the data file's
// identity (a journal of another file of the name is stale), u32 check,
// u32 0},
// then entries {u32 nonce, u32 file (0 data, 1 index), i64 position, u32
// length, u32 check, length bytes}; the first entry whose nonce or check
// does not hold ends the list.

// VELT_SYNC set (and not "0"): a change puts its journal on the disk before
// the pair's bytes change, and the pair's bytes before the journal is
// emptied, so that it also outlasts a stop of the whole system.
extern bool vev_sync;
// Starts the change of the access's pair, the data file header lock held:
// first puts back what a stopped change left. 0, or the failure of that;
// *started says whether this change has the journal (none while another
// change runs, for a flat file, or where no journal can be made).
int vev_jnl_begin(vev_access *a, bool *started = nullptr);
// Ends the change: a status of 0 keeps what it wrote; a failure puts it
// back. The status, unchanged.
int vev_jnl_end(vev_access *a, int st);
// With the data file header lock held by a reader that met an entry
// leading elsewhere than its record: a change left part way goes back.
void vev_jnl_settle(vev_access *a);
// Forgets the change of an unwind: its journal stays for the next change
// to put back.
void vev_jnl_abandon(vev_file *f);
// At the open of the pair (path without extension): a journal left by a
// stopped writer is put back under the data file header lock.
void vev_jnl_open(vev_file *f, const char *path);
// At the close: the journal's slot closed, and the empty journal removed
// when no other process has the pair open.
void vev_jnl_close(vev_file *f);
// The journal's name beside a pair's path (without extension) into out.
void vev_jnl_name(const char *path, char *out, u32 room);

// ---- File pairs, header, numbering, space (vev_dat.cpp) ------------------------------

// Reads VELT_PRELOAD_MAX and VELT_VERIFY_EOF and starts the index layer.
void brfinit();
// The largest file a preload reads (VELT_PRELOAD_MAX; unset: no limit).
extern u32 vev_preload_max;

// Opens "<path>.key" (unless kBrfNoIndex) and "<path>.dat": the file, or
// null with the status. With kBrfCreate a missing data file is created when
// there is no index or the index is new (status 3; a process that another
// beat to it opens that one's file, status 0). rec_len > 0: fixed.
vev_file *brfopen(int *status, const char *path, int options, i32 rec_len, bool hdr_lock);
// Closes and frees the pair once no access is open on it.
void brfclose(vev_file *file);
// While on (the data file's share bytes deny other processes every access,
// so that no other process has the pair open), a run of changes takes the
// data file header lock and the index header lock once: each is kept from
// one change to the next, and let go when the hold ends, when anything
// else takes it, by brfrunend and at the close.
void brfrunhold(vev_file *file, bool on);
void brfrunend(vev_file *file);
int brfgethdr(vev_file *file);
int brfputhdr(vev_file *file);
void brfinithdr(vev_hdr *hdr, i32 rec_len);
// Whether the file, of another version than 2, is an earlier version that
// can be upgraded, read without a write: a readable header of version 0 or
// 1 whose fields fit the file, and every record inside its end whole (its
// length in its trailer) with a known status; or an empty file. Else the
// damage status, the soft error naming the file and the position.
int vev_check_old(vev_access *a);
// Upgrades the file to version 2 (free lists rebuilt) once vev_check_old
// finds it sound; status in the access.
bool vev_upd_ver(vev_access *a);
// The number the next appended record gets; -1 on failure.
i32 brfrcdcnt(vev_access *a);
// The position of record number n; -1 on failure (8 beyond the last record
// of a variable-length file).
i32 brffindrcd(vev_access *a, i32 n);
// Asks the count records whose numbers are at ids (four bytes each, back to
// back) into the processor's cache, each where its place follows from its
// number alone (a fixed-length file) and lies before the end of data held;
// reads of them follow. Nothing is read or checked.
void brfhint(const vev_access *a, const u8 *ids, u32 count);
// The len bytes at off of each of the count records from ahead places
// after the one the access read last on, in a fixed-length file, where they
// lie mapped before the end of data held: into out back to back, and how
// many records gave them (those before the first that cannot). A look
// only: nothing is read, moved or checked, and the bytes are the record's
// only once a read gives them.
u32 brfpeek(const vev_access *a, u32 ahead, u32 count, u32 off, u8 *out, u32 len);
// The records of the data file of path (without its extension) that are
// committed and not deleted, counted in file order without the index: a record the index
// does not reach is counted too. -1 when the file cannot be read to its end
// or is of an earlier format.
i64 brflive(const char *path);
// The same count on an open file, by its header as last read.
i64 vev_live(vev_file *f);
// The deleted records of an open file (of a file that held records once),
// by its header as last read: 0 for a file without index, whose deletes
// leave no mark; -1 as for vev_live.
i64 vev_deleted(vev_file *f);
// Space of length len: reused by exact length (reuse) or appended; the new
// record's header (status 2, link its position) in *out. With data (given
// bytes of it, zeros up to len), the header and data (and the trailer of
// appended space) are written in one call, and *data_written says so.
// replaces: the position of the record whose new copy this space is; the
// header on disk then names it in its link until the copy is committed.
int vev_rcd_alloc(vev_access *a, u16 len, vev_rec *out, bool reuse, bool keep_hdr, const u8 *data = nullptr,
                  u32 given = 0, bool *data_written = nullptr, i32 replaces = 0);
// Appends count records past the end of data of a variable-length file
// without index, the data file header lock held by the caller: the records
// as single appends leave them, in one write past the end of data, then
// the header's new end of data in one more. A write cut short keeps the
// whole records it wrote (the header covers those); a header that cannot
// be written keeps none of the run. The records follow one another in
// recs, lens[i] bytes each; *added counts those the file holds. One longer
// than 65535 bytes ends the run before it (kVevShort).
int vev_append_run(vev_access *a, const u8 *recs, const u32 *lens, u32 count, u32 *added);
// Puts the record at pos on the free list of its length.
int vev_rcd_free(vev_access *a, i32 pos, bool keep_hdr);
// Makes sure the free lists can take space of length len with no more
// than writes in place: the free record block it needs is appended now.
// 12 on a damaged free list, the failed write's status; nothing else is
// changed.
int vev_rcd_room(vev_access *a, u16 len);
// Under the data file header lock, before the keys are built from the
// data: settles what a writer stopped half way left. The new copy of a
// moved record whose old copy is already deleted is committed; space still
// being written (other than free record blocks) and deleted records on no
// free chain go on the free lists.
int vev_repair(vev_access *a);
// Before the keys are built again from the data: every record from 512 to
// the end of data must end in its trailer, with a status of active,
// deleted or being written (and the file's length in a fixed-length file);
// else the data is damaged (12, with a soft error naming the file and the
// place). A data file cut short ends with its last whole record: the end
// of data becomes its end and the free lists are built again.
int vev_data_walk(vev_access *a);
// Whether pos is a free record block of the file's chain (header as held).
bool vev_is_block(vev_access *a, i32 pos);

// ---- Record access (brf.cpp) -----------------------------------------------------------

vev_access *brfaccess(int *status, vev_file *file, int mode, bool track);
// Whether the index belongs to the data, judged on a sample of a few page
// and record reads: the end of data within the file, the data's last
// record (through the trailer at the end of data) and the last active one
// among the few before it found by each key at its position, and the
// first and last entries of each key leading to their own active records
// inside the end of data.
bool brfagrees(vev_access *a);
void brfdeaccess(vev_access *a);
// Declares a key (creating it and building its entries from the data when
// create; 18 then); own_len is the byte length of the key's own segments,
// which alone decide whether a record's key is null.
int brfsetkey(vev_access *a, bt_keydesc *desc, bool create, bool null_flag, const u8 *null_rec, u16 own_len);
inline int brfsetkeyN(vev_access *a, int key);
int brfget(vev_access *a, u8 *buf, u32 size, u32 *len);
// Record number n of a fixed-length file with record headers, read as
// brfget reads it without a lock, straight out of the file's mapping: true
// when it is there, sound and active, with it in buf and the access on it
// as after brfget. False for anything else (a lock held or asked for, a
// record deleted, damaged, past the end of data held or not mapped): the
// caller reads it by brfget, which gives the status.
bool brfget_direct(vev_access *a, i32 n, u8 *buf, u32 size, u32 *len);
// The count records after the last one read of a flat file, as brfnext of
// each in turn reads them without a lock, straight out of the file's
// mapping: each record's bytes to out, stride bytes apart (a stride of at
// least the record length), the access on the last of them. count when the
// mapping holds them all; else 0, nothing read and the access as it was (a
// lock held or asked for, a file of another kind, the end of the file or
// of its mapping among them): the caller reads them one at a time, which
// gives every status.
u32 brfnext_flat_run(vev_access *a, u8 *out, u32 count, u32 stride);
int brffirst(vev_access *a, u8 *buf, u32 size, u32 *len);
int brfnext(vev_access *a, u8 *buf, u32 size, u32 *len);
int brfseek(vev_access *a, const void *key, u32 key_len, int mode, u8 *buf, u32 size, u32 *len);
int brfsetcur(vev_access *a);
int brfput(vev_access *a, const u8 *rec, u32 len);
int brfrewrite(vev_access *a, const u8 *rec, u32 len);
// Adds count records (lens[i] bytes each, one after another in recs) in
// order, as brfput does one at a time; a variable-length file without
// index takes them under one take of the data file header lock. *added
// counts those added; the status is the first failure's.
int brfput_run(vev_access *a, const u8 *recs, const u32 *lens, u32 count, u32 *added);
// Adds count records of the file's fixed length, back to back in recs, at
// the end of a file without index, as brfput does one at a time; once this
// process keeps the header lock of a flat file from an add (brfrunhold: no
// other process has it open), the rest go out in one write. *added counts
// those added; the status is the first failure's.
int brfput_fixed(vev_access *a, const u8 *recs, u32 count, u32 *added);

int brfdelete(vev_access *a);
int brflock(vev_access *a, i32 pos);
// Lets the held record lock go (none held: nothing to do, inline).
inline void brfunlock(vev_access *a);
void brfunlock_held(vev_access *a);
// Reads a variable-length file without index into memory when it fits.
void vev_preload(vev_access *a);
void vev_save_pos(const bfid *b, vev_pos *out);
void vev_restore_pos(bfid *b, const vev_pos *in);
// Sets up the null-key image of a key that leaves null keys out (flag): the
// key built from null_rec, or zeros without one; without the flag the key
// has no image and indexes every record.
void brfnullkey(vev_file *file, int key, bool flag, const u8 *null_rec, u16 own_len);

namespace velt::vev {

// Statuses leave through here: stored in the access, returned.
inline int fail(vev_access *a, int status) {
  a->status = status;
  return status;
}

}  // namespace velt::vev

inline void brfunlock(vev_access *a) {
  if ((a->lock_flags & kLkHeld) != 0) brfunlock_held(a);
}

// Selects the key the access reads by (a read next steps by it).
inline int brfsetkeyN(vev_access *a, int key) {
  if (a->ix == nullptr || key < 0 || key >= velt::bt::key_count(a->file->index)) return velt::vev::fail(a, kBtNoKey);
  return velt::vev::fail(a, bsetkeyN(a->ix, key));
}

namespace velt::vev {

// Record headers and the file header in their on-disk form.
void decode_rec(const u8 *p, vev_rec *r);
void encode_rec(const vev_rec &r, u8 *p);
void decode_hdr(const u8 *p, vev_hdr *h);
void encode_hdr(const vev_hdr &h, u8 *p);

// Positioned transfers of the data file: 0, or 6 (seek), 17 (short read),
// the given status for a short write (22 when the disk is full).
int read_at(int slot, i32 pos, void *buf, u32 n);
int write_at(int slot, i32 pos, const void *buf, u32 n, int short_status);
// The status of a damaged data file (12): the soft error names the file,
// what went wrong and the position.
int damaged(int slot, i32 pos, const char *what = "free list");
// Records a soft system error with the platform's text.
void record_errno(const char *path, int err);
// The status of a failed write: 22 disk full, else the given one (24 also
// records the platform's text).
int write_failure(int slot, int err, int status);

// A growable work buffer from the generic pool.
struct work_buf {
  u8 *p = nullptr;
  u32 room = 0;
  u8 *get(u32 n) {
    if (n < 1) n = 1;
    if (n > room) {
      u8 *q = static_cast<u8 *>(MM_ALLOC(mm_generic_pool(), n));
      if (q == nullptr) return nullptr;
      if (p != nullptr) mm_free(p);
      p = q;
      room = n;
    }
    return p;
  }
};

}  // namespace velt::vev
