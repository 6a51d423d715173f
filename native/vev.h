// The native file handle layer: every data file and index file that the
// native layer opens is a slot of one process-wide table, fd_cache. The
// upper layers hold slot numbers only; the operating-system handle behind a
// slot may be closed ("parked") to stay under VELT_MAX_FILES and is reopened
// on the next access. The same layer takes and releases the one-byte locks
// through which several engine processes share a file, and keeps, per slot,
// the list of lock positions it holds.
//
// This folder calls core/ (pools, lists, system errors, the data root, the
// common area) and types/ (the packed compare). It is one of the few places
// that call the operating system: files by open/pread/pwrite with 64-bit
// offsets inside, byte locks by open-file-description locks.
//
// Invariants:
//  1. A slot is in use while path[0] is not NUL. A used slot is open
//     (os_handle > 0) or parked (os_handle 0); a free slot has handle 0,
//     lock count 0 and an empty lock list.
//  2. fd_cache_cnt is the number of slots whose handle is open.
//  3. A slot whose lock count is not 0 is never parked: its locks belong to
//     its open file description and would end with it.
//  4. Every slot keeps its own file position; reads and writes go by
//     offset, so parking and reopening never move it.
//  5. lock_cnt is the length of the slot's lock list.
//  6. A slot's mapping belongs to its open handle: parking or closing the
//     slot unmaps it, so that a reopened name never reads an old file.
//  7. A slot holding share bytes (share_acc or share_deny not 0) is never
//     parked either; closing the slot ends them.
//  8. A slot with a sequential buffer (seq not null) is never parked, and
//     its file has no other writer: seq_size is the file's size. The
//     buffer holds either bytes written and not yet in the file (seq_dirty)
//     or bytes read ahead; any other access to the file writes the first
//     out before it. After vev_seq_restart (seq_over) the file's bytes
//     past seq_size are no longer its own: no read answers them, and they
//     go when the slot is closed or truncated.
//  9. A slot's writable mapping (put_map) belongs to its open handle as
//     the read mapping does, and is made only while put_on or while this
//     process holds the slot's header lock in the kernel; put_size is
//     never more than the file's size: the file's size when the mapping
//     was made, raised by this slot's own writes past it.
//
// Byte locks: a lock "at position p" is an exclusive lock of the single byte
// p + 0x3FFFFFFF (computed in 64 bits), where no data is ever read or
// written. Open-file-description locks conflict between two slots of one
// process as between processes, survive the closing of another handle of
// the same file, and end when their own slot is closed or the process ends.
//
// A waiting lock blocks in the kernel, a round at a time (the bound of the
// waiting sequence), so that the holder's release hands it on at once. To
// let waiting processes take turns, a waiter first queues on the lock's
// turnstile byte (p + 0x3FFFFFFF + 2^31, beyond every shadow byte) and a
// process asking again for a lock it has just let go goes straight to the
// byte only while nobody queues there.
//
// Share bytes: what the opens of one process may do with a data file and
// what they deny others is announced by shared locks of single bytes at
// kShareBase and above, beyond every shadow and turnstile byte: byte
// kShareBase + b for access bit b (1 read, 2 add, 4 change, 8 delete) that
// an open here may use, kShareBase + 4 + b for a bit it denies. A gate byte
// (kShareBase + 8), locked exclusively for a moment, makes the check of the
// other processes' bytes and the taking of new ones one step between
// processes. A process that ends loses its share bytes with its handles.
// Every open of a data file also holds the open byte (kShareBase + 9)
// shared, whatever its masks: a process that finds no other holder has the
// file to itself.
#pragma once

#include <cstdarg>
#include <cstdio>

#include "core/base.h"
#include "core/mark.h"
#include "core/ref32.h"
#include "core/ut.h"

// ---- The slot table ----------------------------------------------------------

inline constexpr int kFdCacheSlots = 1024;
inline constexpr int kVevPathMax = 256;  // path bytes with the NUL
// The shadow byte of a lock position lies this far beyond it.
inline constexpr i64 kLockShadow = 0x3FFFFFFF;
// The first share byte (above every shadow byte and its turnstile).
inline constexpr i64 kShareBase = 1LL << 34;

// Open flags of velt_open (the file is always opened read-write, binary,
// shared for reading and writing with every other process).
inline constexpr int kVevRdWr = 0x0002;
inline constexpr int kVevCreate = 0x0100;
// With kVevCreate: only a file that does not exist yet is created; an
// existing one fails with EEXIST.
inline constexpr int kVevExcl = 0x0200;

// One held byte lock, from the generic pool at the base scope level.
struct vev_lock {
  i32 pos;       // the position the lock stands for (not its shadow byte)
  ut_link link;  // the slot's list, in the order the locks were taken
};

struct fd_slot {
  int os_handle;           // > 0 open; 0 parked or free
  char path[kVevPathMax];  // "" marks a free slot
  int flags;               // open flags less kVevCreate, for reopening
  u32 lock_cnt;
  u32 last_use;    // fd_last_hit at the slot's last access
  ut_list locks;   // of vev_lock
  i64 pos;         // the slot's own file position
  const u8 *map;   // a read-only shared mapping of the file's first map_len
  u64 map_len;     // bytes, or null; dropped with the handle
  bool map_off;    // the file cannot be mapped: reads go by pread
  u8 share_acc;    // the access bits whose share bytes the slot holds
  u8 share_deny;   // the denied bits whose share bytes the slot holds
  bool open_mark;  // holds the open byte, which a reopen takes again
  u8 *seq;         // the sequential buffer (vev_seq_on), or null
  i64 seq_at;      // the file offset of its first byte
  i32 seq_len;     // the bytes it holds
  bool seq_dirty;  // they are written bytes the file does not have yet
  i64 seq_size;    // the file's size while the buffer is on
  bool seq_over;   // the file may hold bytes past seq_size (vev_seq_restart)
  bool put_on;     // writes inside the file go into put_map (vev_put_mapped)
  u8 *put_map;     // a writable shared mapping of the file's first put_len
  u64 put_len;     // bytes (more than it holds), or null
  i64 put_size;    // bytes of the file that a copy into put_map may reach
  bool put_off;    // writes go by pwrite whatever put_on says (vev_put_by_call)
};

extern fd_slot fd_cache[kFdCacheSlots];
extern u32 fd_cache_cnt;       // slots whose handle is open
extern u32 fd_cache_max;       // most handles kept open; 0 until the first open
extern u32 fd_last_hit;        // the use counter
extern u32 fd_cache_free_cnt;  // handles one freeing pass closes: 1
// The diagnostic log (VELT_FD_CACHE_LOG) and its class mask
// (VELT_FD_CACHE_CODE): class 1 cache events, class 2 the lock lists.
extern std::FILE *fd_cache_log_fi;
extern u32 fd_cache_log_mask;
// True unless VELT_VERIFY_EOF is set; the data file layer's start-up sets it.
extern bool suppress_verify_eof;
// Set when a waiting lock gave up after its full sequence of attempts;
// cleared by bt_share before it starts to wait.
extern bool bt_lock_timed_out;

// ---- Files (vev_io.cpp) --------------------------------------------------------

// Opens path (flags kVevRdWr, optionally | kVevCreate, | kVevExcl) in the first free
// slot: the slot number, or -1 with errno set (ENFILE when every slot is in
// use, ENAMETOOLONG for a path of 256 bytes or more).
int velt_open(const char *path, int flags);
// Releases the slot's locks, writes out its sequential buffer, closes its
// handle and frees it: the close result, 0 when the handle was parked, -1
// with errno when the buffer's bytes did not all go out.
int velt_close(int slot);
// At the slot's position, which moves on by the bytes transferred: their
// number, or -1. A write that the disk cannot hold returns what it wrote
// with errno ENOSPC. Every write first asks velt::vev_write_fault_point.
i32 velt_read(int slot, void *buffer, i32 count);
// velt_read at pos (which becomes the slot's position) out of a read-only
// shared mapping of the file, which sees every write of every process as a
// read does, with no system call while the bytes lie within what is mapped;
// the mapping grows with the file. -1 (errno kept) when the file cannot be
// mapped: the caller reads instead. Files only grow here but for an index
// built again (vev_truncate drops the mapping); a file that another program
// cut shorter than what is mapped gives -1 too, with a soft system error
// naming it, and the mapping is dropped: the caller's read finds the end.
i32 vev_map_read(int slot, i32 pos, void *buffer, i32 count);
// The two bytes at pos as a little-endian number, as vev_map_read reads
// them, with no call beyond the look itself while they lie within what is
// mapped: false when they cannot be read so.
bool vev_map_u16(int slot, i32 pos, u16 *out);
// Runs look over the mapped bytes at pos, up to count of them (n: those the
// file holds), without copying them: look's answer (at least 0), or -1 when
// the file cannot be mapped or was cut under the look (as vev_map_read
// says); look must only read the bytes, and may be cut off part way.
int vev_map_visit(int slot, i32 pos, i32 count, int (*look)(const u8 *bytes, i32 n, void *ctx), void *ctx);
// Two bytes of a file that must still hold a value (little-endian) for a
// look at another file to be taken: a page's age, say.
struct vev_map_guard {
  int slot;
  i32 pos;
  u16 want;
};
inline constexpr int kVevMapMoved = -2;
// vev_map_visit of slot's bytes under a guard looked at first, in the same
// guarded look: look's answer; kVevMapMoved (look not run) when the guard's
// bytes do not hold its value or do not lie within what is mapped of its
// file already; -1 as vev_map_visit says, for either file.
int vev_map_visit_if(const vev_map_guard &guard, int slot, i32 pos, i32 count,
                     int (*look)(const u8 *bytes, i32 n, void *ctx), void *ctx);
// vev_map_visit_if with the look inline, for a reader that runs it at
// every step (a scan): only where the slot's mapping holds all count bytes
// and the guard's file its two bytes already (no call to the system, no
// growth of a mapping); else kVevMapAway, nothing looked at, and the
// caller looks by vev_map_visit_if. look(bytes) sees count bytes; it must
// only read them, and copy them only by vev_map_copy (a fault inside a
// call the compiler takes as one that cannot throw could not leave it).
// The guard and the look run inline: a load of theirs that faults leaves
// as map_fault (the engine's -fnon-call-exceptions; see the body).
inline constexpr int kVevMapAway = -3;
template <class Look>
int vev_map_look_if(const vev_map_guard &guard, int slot, i32 pos, i32 count, Look &look);
// vev_map_look_if without a guard, for a read whose place follows from
// what it asks alone (a record by its number): only where the slot's
// mapping holds all count bytes already, else kVevMapAway and nothing
// looked at; -1 when the file was cut under the look (vev_map_visit's
// -1). The look's rules are vev_map_look_if's.
template <class Look>
int vev_map_look(int slot, i32 pos, i32 count, Look &look);
// The copy out of a mapping that a look may make.
extern void *(*volatile vev_map_copy)(void *, const void *, size_t);
// A look at the slot's mapping met the file cut below what is mapped: the
// soft error naming it, the mapping dropped (vev_map_read's -1).
void vev_map_cut(int slot, i32 pos);
// Copies the count bytes at pos where they lie within what is mapped
// already: true, or false (nothing mapped there, or the file was cut under
// the look, as vev_map_read says). No call to the system, and the slot's
// position stays.
bool vev_map_peek(int slot, i32 pos, void *out, i32 count);
// Asks the processor to bring the mapped bytes at pos (len of them, at
// most kMostPrefetch) into its cache, when they lie within what is mapped;
// nothing else.
inline constexpr i32 kMostPrefetch = 512;
inline void vev_map_prefetch(int slot, i32 pos, i32 len);
// Asks the system to read the file's pages under the mapped bytes at pos
// (len of them, cut at what is mapped) into its cache ahead of their use;
// nothing else.
void vev_map_advise(int slot, i32 pos, i32 len);
// Enters the file's pages under the mapped bytes at pos (len of them, cut
// at what is mapped) into the mapping, reading those the system's cache
// lacks, so that looks at them take no page fault; nothing else.
void vev_map_populate(int slot, i32 pos, i32 len);
i32 velt_write(int slot, const void *buffer, i32 count);
// While on (for a file that no other process can open, so that no other
// writer cuts it), a write that lies wholly inside the file is a copy into
// a writable shared mapping of the file in place of a pwrite: readers see
// its bytes as they see a pwrite's (the same pages of the system's cache),
// and a process killed after it leaves them in the file as it would leave
// a pwrite's. A write that reaches past the end goes by pwrite. A copy that
// faults (the file cut all the same) drops the mapping and the write goes
// by pwrite; vev_write_fault_point is asked as for every write.
void vev_put_mapped(int slot, bool on);
// While one lives, the slot's writes go by pwrite even when mapped writes
// are on (its mapping kept): for a write that a killed process must leave
// whole or not at all, such as a record's data rewritten in place with
// nothing marking it as being written. A pwrite inside one page is never
// left half done by a kill; a copy into the mapping can stop at any byte.
class vev_put_by_call {
 public:
  explicit vev_put_by_call(int slot);
  ~vev_put_by_call();
  vev_put_by_call(const vev_put_by_call &) = delete;
  vev_put_by_call &operator=(const vev_put_by_call &) = delete;

 private:
  int slot_;
  bool was_;
};
// Reads count bytes at pos without moving the slot's position, past any
// sequential buffer: the bytes read (fewer at the file's end), or -1.
i32 vev_pread(int slot, i64 pos, void *buffer, i32 count);
// The file's size as the system has it (for a slot whose writes go into
// its mapping, vev_put_mapped, the size its writes gave it), or -1; with
// id, the file's identity (its device and inode, one number) too.
i64 vev_size(int slot, u64 *id = nullptr);
// Asks the system to put the file's data on the disk: 0 or the errno.
int vev_datasync(int slot);
// Whether the slot gathers its writes (vev_seq_on).
bool vev_seq_is_on(int slot);
// Cuts the slot's file to len bytes (its mapping dropped): 0 or the errno.
// Only for a file no other process has open.
int vev_truncate(int slot, i32 len);
// Origin 0 start, 1 current position, 2 end: the new position, or -1 (a
// position below 0 or beyond 2^31 - 1 is refused).
i32 velt_seek(int slot, i32 offset, int origin);
// Stamps the slot and returns its handle, reopening a parked slot; -1 for a
// free or unknown slot (EBADF) or a failed reopen.
int check_fd(int slot);
// The slot's path ("" for a free or unknown slot).
const char *vev_handle_nam(int slot);
// A file written once in order and then read once in order, by this
// process alone (a sort's work file), gathers its writes in a buffer of
// the slot, kVevSeqBuf bytes, written out in one write when the next would
// not fit or not continue them, before any read, truncation or seek to the
// end and at close; its reads take the bytes from blocks of that size
// read ahead, and its size is kept here, so that no access asks the
// system for it. A write that fails to go out fails the write, read or
// close that sent it with the write's errno, and the bytes it did not
// write stay in the buffer. vev_write_fault_point is asked for the writes
// that go out, not for the bytes gathered. 0 or the errno.
inline constexpr i32 kVevSeqBuf = 64 * 1024;
int vev_seq_on(int slot);
// Empties a slot's file with the buffer for writing it again from its
// start: its size becomes 0 and the position 0, the bytes gathered go
// unwritten, but the file keeps its space until the slot is closed or
// truncated, so that the new bytes are written over pages the system
// holds already rather than into new ones. 0, or EINVAL for a slot
// without the buffer.
int vev_seq_restart(int slot);
// Writes the bytes gathered out: 0 (also for a slot without the buffer),
// or the errno of the write that failed or fell short.
inline int vev_flush(int slot);
int vev_flush_out(int slot);
// Forgets the bytes gathered unwritten (and an emptied file's bytes past
// its size), for a file about to be removed.
void vev_seq_drop(int slot);
// A file by its name, apart from the slots: whether it is there, its
// removal and its new name (the answers 0 or the platform error).
bool vev_exists(const char *path);
// Whether the name is a plain file or names nothing (not a directory,
// device or other kind of file).
bool vev_plain_or_missing(const char *path);
int vev_remove(const char *path);
int vev_rename(const char *from, const char *to);
// The same onto a free name only: EEXIST when the name has a file.
int vev_rename_free(const char *from, const char *to);
// The platform open of the cache: read-write, close-on-exec, mode 0666 less
// the umask when created; never handle 0.
int dosio_open(const char *path, int flags);
// Does nothing while suppress_verify_eof; else reports the system error
// "Invalid eof(%d,%d) on %s" when the file's size is not `expected`.
void verify_eof(int slot, i32 expected);
// Releases every lock of every used slot and closes it (the lock nodes are
// left to their pools).
void vev_close_files();
// The same, and removes this session's entry from the session registry.
// Registered to run at exit.
void vev_close_all_files();
// Writes the process's open files and their locks. Reads the table only:
// the dump thread calls it while the engine thread is stopped.
void vev_dump_files(std::FILE *stream);
// Opens <data root>/<name> to append a diagnostic record (mode 0600, never
// through a link); standard error while the data root is not known or the
// file cannot be opened. vev_close_report ends the record.
std::FILE *vev_open_report(const char *name);
void vev_close_report(std::FILE *report);
// Writes one line to the diagnostic log when class & the mask is not 0.
void dbg_log(u32 cls, const char *format, ...) __attribute__((format(printf, 2, 3)));

// ---- Byte locks (vev_lock.cpp) -------------------------------------------------

// Locks (lock true) or unlocks one byte at the slot's position (its shadow
// byte). A waiting lock waits in the kernel for up to 9 pauses of
// lock_retry_ms (the time of 10 attempts a pause apart) and then fails with
// errno EINTR and bt_lock_timed_out set; a non-waiting lock makes one
// attempt (errno EAGAIN when held elsewhere). The position is unchanged.
bool dosio_lock(int slot, bool wait, bool lock);
// Lets the kernel lock of the slot's position 0 go when this process kept
// it past its release (see vev_lock.cpp); a close or park of the slot, and
// a change of its share bytes, call it first.
void vev_keep_end(int slot);
// While this process holds the kernel lock of the slot's position 0 (the
// header lock: every write that makes the file longer takes it), the
// file's size as this process knows it (-1: not known yet), which only its
// own writes change; null while it does not hold it. write: the caller
// writes the file under the lock (which may then be kept past its
// release).
i64 *vev_keep_size(int slot, bool write = false);
// The slot's lock list: add_lock appends, get_lock finds the first node of
// a position (or null), del_lock unlinks and frees it.
void add_lock(int slot, i32 pos);
vev_lock *get_lock(int slot, i32 pos);
void del_lock(int slot, i32 pos);
// Always true; the data file layer calls it after opening a data file.
bool lock_hdr(int slot);
// Makes the slot hold the share bytes of exactly these masks (4 bits each:
// what opens of this process may do, what they deny others). New bytes are
// taken only when no other process holds a byte that conflicts: an access
// bit another denies, or a denied bit another may use; then nothing is
// changed and the answer is false with errno EAGAIN (another error of the
// platform's lock calls comes with its errno). Dropping bytes never fails.
bool vev_share_set(int slot, u8 access, u8 deny);
// The open byte (kShareBase + 9): every open of a data file holds it
// shared, so that a process can tell whether it alone has the file open.
// vev_open_mark takes it for the slot (false with errno when it cannot);
// vev_open_alone is true when no other open file description holds it.
bool vev_open_mark(int slot);
bool vev_open_alone(int slot);

// ---- Sessions ------------------------------------------------------------------
//
// The session number of this engine process is its process id (never 0;
// distinct among the processes that share the data files on this host). The
// session registry lets a waiting process name the user of a lock holder:
// one file a session, <data root>/Sessions/<session number>, holding the
// session's 3-character user id. It is written when the process first
// records itself as a locker (again when its user id has changed since) and
// removed at exit.

inline constexpr u32 kLockerBit = 0x80000000u;  // marks a session number stored as a holder

// This process's session number.
u32 vev_session_no();
// Writes (or rewrites) this session's registry entry with the user id of the
// common area, when the data root is known and it is not written yet.
void vev_session_register();
// The user id of a session from the registry: false when the session has no
// readable entry or its process no longer runs.
bool vev_session_user(u32 session, char uid[3]);

namespace velt {

// Registration points of this layer.
// Window manager: shows (text) or removes (null) the lock-wait status line;
// the text is already cut to the terminal's width. Unset, a text goes to
// standard error (utility modes run before the window manager).
inline void (*bt_stat_line_point)(const char *text) = nullptr;
// Debugger: the control word; bit kDbgBreakBit is the break request. Unset,
// no break is requested.
inline u32 (*dbg_ctl_bits_point)() = nullptr;
inline constexpr u32 kDbgBreakBit = 0x40000;

// The pause of a waiting lock's sequence (a waiting round lasts
// kLockAttempts - 1 of them); tests shorten it.
inline u32 lock_retry_ms = 1000;
inline constexpr int kLockAttempts = 10;
// Tests: called in a lock wait as the waiter takes its place in the queue
// (queued true: it holds the lock's turnstile, so that a release gives the
// lock to it next, and blocks for the lock itself) and as it leaves it
// (false: it has the lock, or its waiting round ran out).
inline void (*lock_queue_point)(bool queued) = nullptr;

// Tests: asked before every write of the handle layer with the slot and the
// byte count. 0 lets the write go on; any other value fails it with that
// errno before a byte is written (a test that stands for a killed writer
// ends the process there instead).
inline int (*vev_write_fault_point)(int slot, i32 count) = nullptr;
// The change journal of the data file layer: while a change of a file
// pair runs, asked before every write of the handle layer with the slot,
// its position and the byte count, so that the bytes the write replaces
// are kept first. 0 lets the write go on; any other value fails it with
// that errno before a byte is written.
inline int (*vev_jnl_keep_point)(int slot, i64 pos, i32 count) = nullptr;
// Tests: asked before every rename and removal of a file by its name
// (vev_rename, vev_remove) with the path; a test that stands for a killed
// process ends it there.
inline void (*vev_name_fault_point)(const char *path) = nullptr;

// The dictionary: the NULL record image of a data file (its path, with or
// without extension) into out (room bytes), its length in *len; false for
// none. The verifier takes a key's null value from it; unset or none, a
// null key is all zeros.
inline bool (*vev_null_rec_point)(const char *data_path, u8 *out, u32 room, u32 *len) = nullptr;

// The registry entry of a session number under a data root.
void session_path(char *out, u32 room, const char *root, u32 session);
// Removes this session's registry entry, when this process wrote it.
void session_unregister();

}  // namespace velt

// ---- Inline steps ------------------------------------------------------------------

// Without the buffer (every file but a sort's work file) no call.
inline int vev_flush(int slot) {
  return slot >= 0 && slot < kFdCacheSlots && fd_cache[slot].seq != nullptr ? vev_flush_out(slot) : 0;
}

inline void vev_map_prefetch(int slot, i32 pos, i32 len) {
  if (slot < 0 || slot >= kFdCacheSlots || pos < 0 || len <= 0) return;
  const fd_slot &s = fd_cache[slot];
  const u64 end = static_cast<u64>(pos) + static_cast<u64>(len < kMostPrefetch ? len : kMostPrefetch);
  if (s.map == nullptr || end > s.map_len) return;
  // Every cache line the bytes touch: a record seldom starts on a line.
  for (u64 at = static_cast<u64>(pos) & ~u64{63}; at < end; at += 64) __builtin_prefetch(s.map + at);
}

template <class Look>
int vev_map_look(int slot, i32 pos, i32 count, Look &look) {
  if (slot < 0 || slot >= kFdCacheSlots || pos < 0 || count < 0) return kVevMapAway;
  fd_slot &s = fd_cache[slot];
  // A mapping goes with its handle (see vev_map_look_if).
  if (s.seq != nullptr || s.map == nullptr || static_cast<u64>(pos) + static_cast<u64>(count) > s.map_len)
    return kVevMapAway;
  s.last_use = fd_last_hit++;
  int got;
  {
    velt::map_look open;
    try {
#if defined(__clang__)
      // As in vev_map_look_if: under clang a fault leaves through a call.
      int (*volatile run)(Look &, const u8 *) = [](Look &l, const u8 *bytes) { return l(bytes); };
      got = run(look, s.map + pos);
#else
      got = look(s.map + pos);
#endif
    } catch (const velt::map_fault &) {
      vev_map_cut(slot, pos);
      return -1;
    }
  }
  s.pos = pos + count;
  return got;
}

template <class Look>
int vev_map_look_if(const vev_map_guard &guard, int slot, i32 pos, i32 count, Look &look) {
  if (slot < 0 || slot >= kFdCacheSlots || guard.slot < 0 || guard.slot >= kFdCacheSlots || pos < 0 || count < 0 ||
      guard.pos < 0)
    return kVevMapAway;
  fd_slot &s = fd_cache[slot];
  fd_slot &gs = fd_cache[guard.slot];
  // A mapping goes with its handle, and a handle with its slot's path: a
  // slot that has one is in use.
  if (s.seq != nullptr || s.map == nullptr || static_cast<u64>(pos) + static_cast<u64>(count) > s.map_len)
    return kVevMapAway;
  if (gs.map == nullptr || static_cast<u64>(guard.pos) + 2 > gs.map_len) return kVevMapAway;
  s.last_use = fd_last_hit++;
  gs.last_use = fd_last_hit++;
  int got = kVevMapMoved;
  volatile bool at_guard = true;  // which file the look was at when cut
  {
    velt::map_look open;
    try {
#if defined(__clang__)
      // A load that faults throws where it stands only under GCC's
      // -fnon-call-exceptions, which the engine is built with; clang takes
      // no load for a throw, so there the guard and the look run in a call
      // it cannot see into, and a fault leaves through that call.
      int (*volatile run)(Look &, const u8 *, u16, const u8 *, volatile bool *) =
          [](Look &l, const u8 *at, u16 want, const u8 *bytes, volatile bool *guarded) {
            if (velt::get_u16le(at) != want) return kVevMapMoved;
            *guarded = false;
            return l(bytes);
          };
      got = run(look, gs.map + guard.pos, guard.want, s.map + pos, &at_guard);
#else
      if (velt::get_u16le(gs.map + guard.pos) == guard.want) {
        at_guard = false;
        got = look(s.map + pos);
      }
#endif
    } catch (const velt::map_fault &) {
      vev_map_cut(at_guard ? guard.slot : slot, at_guard ? guard.pos : pos);
      return -1;
    }
  }
  if (!at_guard) s.pos = pos + count;
  return got;
}
