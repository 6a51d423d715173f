// The file manager's interface: the descriptors every file is described by
// (FDB, KDB, SDB), the access block a caller reads and writes through (arb),
// the driver vector (fms_fn) and the driver registry, the file level's
// status numbers, the fatal-report routines, key transfer and comparison,
// and the catalogue of the engine's own files.
//
// The folder calls core/ (pools, lists, scope frames, paths, host services)
// and types/ (the packed compare). Drivers, the message layer and the query
// builder come later and reach it through the registration points at the
// end of this header.
//
// Every 4-byte address field is a ref32, so a descriptor, access block or
// key area whose address goes into one must lie in the engine region (the
// engine stack, a pool, or the region's static area).
#pragma once

#include "core/base.h"
#include "core/ref32.h"
#include "core/ss_path.h"

struct FDB;
struct KDB;
struct SDB;
struct arb;
struct LFB;
struct PFB;
struct STRM;
struct SARB;
struct SSB;
struct fscb;

// ---- Segment and key descriptors -------------------------------------------

// Storage types of a key segment.
inline constexpr u8 kStAlpha = 1;
inline constexpr u8 kStAlpha2 = 2;
inline constexpr u8 kStPacked = 4;
inline constexpr u8 kStBinary = 8;
// Added to the binary type: the file manager compares the segment as a
// signed integer (4-byte segments compare as signed either way).
inline constexpr u8 kStSigned = 0x80;

// Orders and key directions.
inline constexpr u8 kAscending = '+';
inline constexpr u8 kDescending = '-';
inline constexpr u8 kKeyOrder = ' ';  // segment order: the key's direction

// SDB, segment descriptor, 8 bytes.
struct SDB {
  u16 fld_num;  // field number
  u16 offset;   // offset of the segment in the record
  u16 length;
  u8 type;   // storage type
  u8 order;  // '+', '-', or blank for the key's direction
};
static_assert(sizeof(SDB) == 8);

// Key flags.
inline constexpr u8 kKeyDups = 0x01;    // duplicate keys allowed
inline constexpr u8 kKeyNoNull = 0x02;  // records whose key is null are not indexed
inline constexpr u8 kKeyLazy = 0x08;    // the memory driver builds the index on first use

// KDB, key descriptor, 12 bytes.
struct KDB {
  u8 key_num;  // 0 is the primary key; numbers need not be contiguous
  u8 dir;      // '+' or '-'
  u8 key_len;  // 0: the sum of the segment lengths; else it must equal that sum
  u8 flags;
  u8 seg_cnt;
  u8 filler[3];
  ref32<SDB> sdb;
};
static_assert(sizeof(KDB) == 12 && offsetof(KDB, sdb) == 8);

// ---- File descriptor ---------------------------------------------------------

// File classes and organisations.
inline constexpr u8 kClassDisk = 1;
inline constexpr u8 kClassMemory = 2;
inline constexpr u8 kOrgRelative = 1;  // by relative record number, no keys
inline constexpr u8 kOrgSequential = 2;
inline constexpr u8 kOrgKeyed = 3;

// File options (the FDB options word; less kFoJoin, the logical file's).
inline constexpr u32 kFoScopedTmp = 0x00000001;   // scratched when the scope in the path's first word ends
inline constexpr u32 kFoCreateOpen = 0x00000002;  // create leaves the file open, its arb in the FDB
inline constexpr u32 kFoVerify = 0x00000040;      // logical file: verify the structure before use
inline constexpr u32 kFoNoDict = 0x00000080;      // no structure file, no SYSDIR lookup for design files
inline constexpr u32 kFoDriver = 0x00000100;      // passed on to the drivers
inline constexpr u32 kFoJoin = 0x00000200;        // join the master access of the FDB's arb; logical file: joined
inline constexpr u32 kFoNoActivate = 0x00000400;  // bind the stream, open at the first record operation
inline constexpr u32 kFoSysdirOpt = 0x00000800;   // a missing SYSDIR record is no error
inline constexpr u32 kFoStructFile = 0x00001000;  // create of a structure file
inline constexpr u32 kFoScratch = 0x00010000;     // scratch without structure lookup or check
inline constexpr u32 kFoEvents = 0x00020000;      // run the file process at file events
// The records are written once in order, then read once in order from the
// first, by this process alone (a sort's work file): the driver may gather
// them in a buffer of its own.
inline constexpr u32 kFoSequential = 0x00040000;

// Structure date word meaning "unknown".
inline constexpr u32 kDateUnknown = 0xFFFFFFFF;

// FDB, file descriptor block, 72 bytes, filled by the caller.
struct FDB {
  log_path path;
  ref32<KDB> kdb;  // one per key
  u8 key_cnt;
  u32 size_hint;  // expected number of records
  u16 rec_len;    // maximum record length
  u8 var_len;     // 1: variable-length records
  u8 attr;        // attribute flags 0x02 and 0x04
  u8 fi_class;
  u8 org;
  u8 access;
  u8 share;
  u32 options;
  u32 struct_date[2];  // both kDateUnknown: the file manager looks the stamp up
  ref32<arb> fi_arb;   // out: the master arb of an open; in, with kFoJoin: the arb to join
  u32 status;
  u32 sub_status;
};
static_assert(sizeof(FDB) == 72);
static_assert(offsetof(FDB, kdb) == 28 && offsetof(FDB, key_cnt) == 32 && offsetof(FDB, size_hint) == 36);
static_assert(offsetof(FDB, rec_len) == 40 && offsetof(FDB, options) == 48 && offsetof(FDB, struct_date) == 52);
static_assert(offsetof(FDB, fi_arb) == 60 && offsetof(FDB, status) == 64 && offsetof(FDB, sub_status) == 68);

// ---- Access block ------------------------------------------------------------

// Access options (the arb options word).
inline constexpr u16 kAoById = 0x0001;       // access by record id
inline constexpr u16 kAoKeyArea = 0x0002;    // the key value field holds the key in stored form
inline constexpr u16 kAoFirst = 0x0004;      // position at the first record
inline constexpr u16 kAoEqual = 0x0008;      // exact key match
inline constexpr u16 kAoAfter = 0x0010;      // strictly after the key value
inline constexpr u16 kAoMustFind = 0x0020;   // a start that finds no record fails
inline constexpr u16 kAoHold = 0x0040;       // hold the record read
inline constexpr u16 kAoHoldMode = 0x0080;   // hold variant, passed with kAoHold
inline constexpr u16 kAoFast = 0x0100;       // memory files exchange record pointers
inline constexpr u16 kAoCloseDel = 0x0200;   // close: delete once physically closed
inline constexpr u16 kAoKeepId = 0x0400;     // read: keep to the record id; close: close physically now
inline constexpr u16 kAoCloseOnly = 0x0800;  // close: driver close only
inline constexpr u16 kAoInRange = 0x1000;    // positioning inside a range: a record held here fails at once
inline constexpr u16 kAoSkipHeld = 0x2000;   // set and tested by read next
inline constexpr u16 kAoDefer = 0x4000;      // memory files defer index maintenance
inline constexpr u16 kAoInherit = 0x8000;    // passed to every arb attached from this one

// Lock wait: wait for a record another process holds.
inline constexpr u32 kWaitForever = 0xFFFFFFFF;

// arb, access request block: one access path to an open file. It follows its
// SARB in one allocation and is created only by the file manager.
struct arb {
  ref32<SARB> owner;
  len_str rec_id;  // the driver's identifier of the current record
  u16 max_len;     // the physical file's record length
  ref32<u8> rec;   // record buffer
  u16 rec_len;     // length of the record read or to be written
  u32 rrn;         // relative record number
  len_str key;     // key value for positioning
  u8 key_num;
  ref32<u8> key_end;  // last byte of a partial key inside the record buffer; null: whole key
  u16 options;
  u32 lock_wait;
  u32 status;
  u32 sub_status;
  char lang1[3];  // the two languages field translation runs between
  char lang2[3];
};
static_assert(sizeof(arb) == 68);
static_assert(offsetof(arb, rec_id) == 4 && offsetof(arb, rec) == 16 && offsetof(arb, key) == 28);
static_assert(offsetof(arb, key_end) == 40 && offsetof(arb, status) == 52 && offsetof(arb, lang2) == 63);

// ---- Driver vector -----------------------------------------------------------

// Driver types.
inline constexpr u16 kDrvNative = 1;
inline constexpr u16 kDrvMemory = 2;
inline constexpr u16 kDrvSql = 4;  // no driver of this type exists
inline constexpr u16 kDrvOracle = 5;
inline constexpr u16 kDrvOdbc = 6;
inline constexpr u16 kDrvRemote = 7;

// fms_fn, driver vector: the driver type in the first word, then 25
// operation slots in this order. A slot answers 1 for success, 0 for failure
// with the status in the block named; an empty slot is null. Slots 6 and 9
// are filled by no driver, relocate (18) is called by nothing and ctl_arb
// (24) by no operation of the file manager.
struct fms_fn {
  u16 type;
  u8 (*alloc_fi)(LFB *lfb, const u8 *sysdir, const u8 *sysdflt);  // status in the LFB
  // identifies the physical file and fills its identity; host and root are
  // the common area's installation paths 1 and 2
  u8 (*alloc_id)(LFB *lfb, const len_str *host, const len_str *root, const u8 *sysdir, const u8 *sysdflt);
  u8 (*attach)(arb *a, STRM *s);
  u8 (*create)(arb *a, STRM *s);  // an existing file succeeds with 200160 in the arb
  u8 (*close)(arb *a, STRM *s);   // close options in the arb
  void *slot6;
  u8 (*del)(arb *a, STRM *s);
  u8 (*detach)(arb *a, STRM *s);
  void *slot9;
  u8 (*free_fi)(LFB *lfb);        // a failure is a system error
  u8 (*free_id)(PFB *pfb);        // a failure is a system error
  u8 (*locate)(arb *a, STRM *s);  // success: the file exists
  u8 (*nam)(arb *a, STRM *copy);  // the name as a len_str over the copy's third and fourth fields
  u8 (*open)(arb *a, STRM *s);
  u8 (*rdnxt)(arb *a, STRM *s);
  u8 (*read)(arb *a, STRM *s);
  u8 (*release)(arb *a, STRM *s);  // both null: release every hold of the driver
  u8 (*relocate)(arb *a, STRM *s);
  u8 (*rename)(LFB *old_lfb, LFB *new_lfb, void *unused);  // 200330: the driver can only copy
  u8 (*rewrite)(arb *a, STRM *s);
  u8 (*scratch)(arb *a, STRM *s);
  u8 (*start)(arb *a, STRM *s);
  u8 (*write)(arb *a, STRM *s);
  u8 (*ctl_arb)(arb *a, STRM *s, u32 value);  // kCtlHoldExempt, kCtlSeqRestart, kCtlOpenAlone, kCtlLoad...
  u8 (*transact)(u32 one, u32 mode, void *unused);
};
// ctl_arb's codes: the record held marked exempt from the commit check;
// a sort's work file (kFoSequential, open on one stream) emptied to be
// written again from its start, in place (0 where the driver cannot: the
// file is then as it was); whether the stream's file is open in no other
// process (0 where the driver cannot tell).
inline constexpr u32 kCtlHoldExempt = 0;
inline constexpr u32 kCtlSeqRestart = 1;
inline constexpr u32 kCtlOpenAlone = 2;
// A load: from kCtlLoad on, the stream's writes may wait and go to the file
// together (0 where the driver has no such load: each write goes alone, as
// before); a write that answers 1 is accepted, and a record the file then
// refuses as a duplicate is given by kCtlLoadRefused, one a call, its
// status in the block and the number of its write in the load (from 1) in
// rrn (0: none left). kCtlLoadEnd sends the writes that wait and ends the
// load, as the stream's close does. A write or end that fails leaves in
// rrn the count of the load's records the file holds.
inline constexpr u32 kCtlLoad = 3;
inline constexpr u32 kCtlLoadRefused = 4;
inline constexpr u32 kCtlLoadEnd = 5;

// The slots after the type word. Every driver's table asserts the count it
// names, so that a new slot is seen by each of them.
inline constexpr int kFmsSlots = 25;
static_assert(sizeof(fms_fn) == (1 + kFmsSlots) * sizeof(void *), "the driver vector is 26 words");
static_assert(offsetof(fms_fn, alloc_fi) == 1 * sizeof(void *) && offsetof(fms_fn, close) == 5 * sizeof(void *));
static_assert(offsetof(fms_fn, free_fi) == 10 * sizeof(void *) && offsetof(fms_fn, open) == 14 * sizeof(void *));
static_assert(offsetof(fms_fn, release) == 17 * sizeof(void *) && offsetof(fms_fn, rename) == 19 * sizeof(void *));
static_assert(offsetof(fms_fn, transact) == 25 * sizeof(void *));

// The driver registry. A driver is one constant table of slots, bound to
// its type by one call: the native and memory drivers' own (unix_fm_init
// and velt::mm_bind, which fms_init makes), for types 4 to 7 fms_init with
// the table their initialisers hand back. A test binds another table through the same
// call. Null leaves the type without a driver; types outside 1 to 7 are
// not kept.
void fms_bind(u16 type, const fms_fn *table);
// The table bound to a type, or null.
const fms_fn *fms_driver(u16 type);

namespace velt {
// The memory driver's registration: binds its table as type 2 (fms_init
// calls it; so do tests that use memory files without the start-up).
void mm_bind();
}  // namespace velt

// Initialises the drivers in their fixed order: memory, native, type 4,
// Oracle, remote, ODBC, the query builder. 0 as soon as one fails; a driver
// that is not part of the program is left out (its type keeps its binding).
u8 fms_init();
// The type-4 initialiser: stores null and answers 1.
u8 sb_fm_init(const fms_fn **vec);
// Binds the physical file of the logical file to a driver vector: class 0
// fails; a memory file gets the memory driver whatever the type; types 4 to
// 7 take their driver (none: failure); every other type the native driver.
// A vector no driver has filled counts as none. The caller turns 0 into
// 200220 or a system error.
u8 fms_slct(LFB *lfb, u16 type);
// Runs transact(1, mode, 0) of the type-4, Oracle and ODBC drivers that
// have the slot, then of the native driver; every call is made, and the
// answer is 1 only when all of them succeeded. Without a native transact
// slot (no native driver) the commit fails.
u8 fms_commit(u32 mode);
// Releases every record hold of the type-4, Oracle, ODBC and remote drivers
// and of the native driver (release with null arb and stream).
void fms_release_all();

// ---- Descriptor templates and constructors -------------------------------------

// Filled once at start-up (velt::fm_fill_templates) and copied by the
// constructors.
extern FDB fm_fdb;
extern KDB fm_kdb;
extern SDB fm_sdb;

// Copies fm_fdb, then stores the key descriptors, key count, class, record
// length and variable flag; with key count 0 the organisation becomes 2.
void INIT_FDB(FDB *fdb, u8 fi_class, u16 rec_len, u8 var_len, KDB *kdb, u8 key_cnt);
// Copies fm_kdb, then stores the five values.
void INIT_KDB(KDB *kdb, u8 key_num, u8 dir, u8 flags, SDB *sdb, u8 seg_cnt);
// Stores the five fields.
void init_sdb_func(SDB *sdb, u16 fld_num, u16 offset, u16 length, u8 type, u8 order);

// ---- File-level wrappers and access shortcuts ---------------------------------

struct fm_att_req;

// Store their extra arguments in the descriptor or access block and run the
// file operation; the arb of an open or create is in the FDB.
u8 FM_OPEN(FDB *fdb, u32 scope, u32 options, u8 access, u8 share);
u8 FM_CREATE(FDB *fdb, u32 scope, u32 size_hint, u32 options, u8 access, u8 share);
// The new secondary arb, or null with the status in the given arb.
arb *FM_ATTACH(arb *a, fm_att_req *req, u32 scope);
u8 FM_CLOSE(arb *a, u16 options);
u8 FM_SCRATCH(FDB *fdb, u32 options);
// Read with the given options plus the fast option: the record's address,
// or null on failure.
u8 *fm_read_fast(arb *a, u16 options);
u8 *fm_rdnxt_fast(arb *a, u16 options);
// Stores the relative record number and reads it fast.
u8 *MADDR(arb *a, u32 rrn);
// Sets the key number and the record buffer holding the key fields, and
// clears the partial key end: the next read uses the whole key.
void PROTO_FULL(arb *a, u8 key_num, u8 *buffer);

// ---- Status numbers ------------------------------------------------------------

// The statuses the file level sets or tests. Their texts are records of the
// language MESSAGE file; the meanings here serve the reports made before
// the messages are readable. Numbers reach files and screens: never change one.
#define FMS_STATUSES(X)                                                                      \
  X(kFsExisted, 200160, "the file already existed")                                          \
  X(kFsDupKey, 200170, "duplicate key on write")                                             \
  X(kFsNoAppl, 200180, "the file's application has no APPL record")                          \
  X(kFsNoDatabase, 200190, "the file's database has no DATABASE record")                     \
  X(kFsBadRedirect, 200200, "a SYSDIR redirection cannot be followed")                       \
  X(kFsNoFileRec, 200210, "the file has no FILE design record")                              \
  X(kFsNoDriver, 200220, "no driver serves the selected driver type")                        \
  X(kFsKeyNum, 200230, "a key number does not exist in the open file")                       \
  X(kFsKeyDir, 200240, "a key's direction differs from the open file")                       \
  X(kFsImageLen, 200250, "the record image does not match the file's record length")         \
  X(kFsRecLen, 200260, "the record length differs from the open file")                       \
  X(kFsDbRefused, 200270, "the database refused the change (a constraint other than a key)") \
  X(kFsNoStructRec, 200280, "the structure file holds no FILE record")                       \
  X(kFsBadFormat, 200290, "the file's format is not one its driver can use")                 \
  X(kFsNotCompiled, 200300, "the file's structure is not compiled or carries another stamp") \
  X(kFsAttr, 200310, "the attribute flags differ from the open file")                        \
  X(kFsSvcResource, 200320, "the record service ran out of resources")                       \
  X(kFsCopyOnly, 200330, "the driver cannot rename the file, only copy it")                  \
  X(kFsNoFile, 200340, "the file does not exist")                                            \
  X(kFsEof, 200360, "end of file")                                                           \
  X(kFsNoSpace, 200380, "no space left for the file")                                        \
  X(kFsBusy, 200390, "the file is in use and cannot be opened")                              \
  X(kFsKeyCount, 200400, "the key count differs from the open file")                         \
  X(kFsKeyLen, 200410, "a key's length differs from the sum of its segments")                \
  X(kFsNotAttached, 200420, "the access block is not attached")                              \
  X(kFsNoDesign, 200430, "the application's FILE design file cannot be opened")              \
  X(kFsKeySet, 200440, "the set of key numbers differs from the open file")                  \
  X(kFsNotFound, 200450, "record not found")                                                 \
  X(kFsNotKeyed, 200460, "the file is not keyed")                                            \
  X(kFsIsOpen, 200470, "the file is open and cannot be scratched")                           \
  X(kFsNoStream, 200480, "the access block has no current stream")                           \
  X(kFsNoSysdir, 200490, "the file has no SYSDIR record")                                    \
  X(kFsOrg, 200510, "the organisation differs from the open file")                           \
  X(kFsHeldHere, 200520, "the record is held by another access path of this process")        \
  X(kFsHeldElsewhere, 200530, "the record is held by another session")                       \
  X(kFsNoPosition, 200540, "no current position for a read next")                            \
  X(kFsLoginRefused, 200550, "the remote file server refused the login")                     \
  X(kFsDenied, 200560, "access to the file is denied")                                       \
  X(kFsChanged, 200570, "the held record was changed while its lock was lost")               \
  X(kFsNoHold, 200580, "no hold, or the held record was changed by another stream")          \
  X(kFsRecSize, 200590, "the record's size does not fit the file or the buffer")             \
  X(kFsSegCount, 200600, "a key's segment count differs from the open file")                 \
  X(kFsSegment, 200610, "a key segment differs from the open file")                          \
  X(kFsStamp, 200630, "the structure stamps differ")                                         \
  X(kFsNoStructFile, 200640, "the structure file of the data file does not exist")           \
  X(kFsUnexpected, 200650, "an unexpected failure of the driver or the system")              \
  X(kFsLockFail, 200660, "the record lock could not be taken")                               \
  X(kFsManySegs, 200670, "a key has more than 8 segments for its driver")                    \
  X(kFsVarLen, 200690, "the variable-length flag differs from the open file")                \
  X(kFsBadKey, 200700, "the key given is not valid for the file")                            \
  X(kFsRefused, 200710, "the record service refused the request")                            \
  X(kFsNullKey, 200850, "the driver cannot describe a key whose null keys are not indexed")

#define FMS_STATUS_CONST(name, number, meaning) inline constexpr u32 name = number;
FMS_STATUSES(FMS_STATUS_CONST)
#undef FMS_STATUS_CONST

// ---- Fatal reports -------------------------------------------------------------

// Reports a failed file-manager call the caller cannot survive: the status's
// message text after the caller's text, through os_sys_err (which continues
// or unwinds to the current scope).
void checkstat(u32 status, const char *text, const char *module, u32 line);

// Reports a failed open or create (low byte of result 0) on standard output;
// for files of other than the system's own applications 0AD, 0LA and 0SA it
// then raises a system error with the text of the FDB's status.
#define CHECK_FI(result, fdb, text) velt::check_fi((result), (fdb), (text), __FILE_NAME__, __LINE__)

// ---- Keys, positions and ranges --------------------------------------------------

// Argument of the key transfer and compare routines. A value in record form
// has each segment at its record offset; in stored form the segments follow
// one another without gaps in key order.
struct seg_xfer {
  u8 *first;         // destination of a copy, left operand of a compare
  const u8 *second;  // source of a copy, right operand of a compare
  u8 first_stored;   // 1 stored form, 0 record form
  u8 second_stored;
  u8 limit;  // stored-form bytes that take part; 0 the whole key
  u8 seg_cnt;
  const SSB *segs;  // compare segments, in key order
};

// Compare types of a compare segment.
inline constexpr u8 kCmpU8 = 1;
inline constexpr u8 kCmpU16 = 2;
inline constexpr u8 kCmpI32 = 3;
inline constexpr u8 kCmpPacked = 4;
inline constexpr u8 kCmpI8 = 5;
inline constexpr u8 kCmpI16 = 6;
inline constexpr u8 kCmpI32s = 7;
inline constexpr u8 kCmpBytes = 8;

// Copies the second value into the first.
void fm_cpy(const seg_xfer *x);
// Compares first with second, segment by segment: -1, 0 or 1.
i32 fm_cmp(const seg_xfer *x);
// Compares one segment value by compare type; order '+' gives the sign of
// a - b, any other order the inverted sign. Integers are read byte-wise,
// never beyond the length given.
i32 seg_cmp(u8 type, const u8 *a, const u8 *b, u16 length, u8 order);
// The stored-form length of a partial key whose last significant byte lies
// at lsb inside the record; a mark in no segment gives the whole length.
u16 fm_lsb_to_len(const u8 *record, const u8 *lsb, u16 seg_cnt, const SSB *segs);

// The search key an access block gives over a key with these compare
// segments, whose stored length (the sum of the segment lengths) is full:
// with from_area the key area, in stored form, over at most full bytes;
// else the record buffer, in record form, over full bytes cut at the key
// end when one is marked. len counts the stored-form bytes that take part
// (fewer than full make a partial key). A key area without text, or no
// record buffer, gives a null value of length 0. The access block is only
// read.
struct fm_key_value {
  const u8 *val;
  u8 stored;  // 1 stored form, 0 record form
  u16 len;
};
fm_key_value fm_search_key(const arb *a, bool from_area, const SSB *segs, u16 seg_cnt, u16 full);

// The access block's key in stored form, by the compare segments of its key
// number. With no key area (null text) the answer is the requested key's
// stored length (the marked partial length, or the whole key); otherwise the
// record buffer's key goes into the key area and the answer is its length.
u16 fm_cmprs(arb *a);
// Copies the key area back into the key fields of the record buffer.
void fm_uncmprs(arb *a);
// Compares the key fields of the record buffer with the key area, over the
// key area's length: -1, 0 or 1.
i32 fm_key_cmp(arb *a);
namespace velt {
// fm_cmprs, fm_uncmprs and fm_key_cmp over a key area given apart from the
// access block's own, which stays as it is (fm_uncmprs writes the record
// buffer only).
u16 cmprs_into(const arb *a, const len_str &area);
void uncmprs_from(const arb *a, const len_str &area);
i32 key_cmp_with(const arb *a, const len_str &area);
}  // namespace velt

// Answers of chk_pos and verify_pos_req.
inline constexpr u8 kPosOut = 0;  // outside; chk_pos: no later record can qualify
inline constexpr u8 kPosIn = 1;
inline constexpr u8 kPosLater = 2;  // chk_pos: outside, later records may; verify: before the start
// Decides for the record in the buffer against the access block's
// restriction chain; next is 0 after a read, 1 after a read next.
u8 chk_pos(arb *a, u8 next);
// Decides for a requested key before a read or start; for 2 the
// restriction's start goes to *start. The access block keeps its request.
u8 verify_pos_req(arb *a, fscb *f, len_str *start);
// The prefix a field-match restriction imposes on a key: its length (0:
// none), with length and address in *out.
u16 find_prefix(arb *a, fscb *f, len_str *out, u8 key_num);

// ---- Catalogue of the engine's own files -------------------------------------------

// Path initialisers. Texts are fixed-width fields: a shorter text ends at a
// NUL and is blank-padded.
void INIT_SA_PATH(FDB *fdb, const char *file, u8 kind);
void INIT_SRC_PATH(FDB *fdb, const char *app, const char *ver, const char *file, u8 kind);
void INIT_DB_PATH(FDB *fdb, const char *db, const char *app, const char *ver, const char *file, u8 kind);
void INIT_LA_PATH(FDB *fdb, const char *ver, const char *file, u8 kind);
void INIT_TMP_PATH(FDB *fdb, const char *app, const char *ver, const char *file, u32 scope);
void INIT_UNIQUE_PATH(FDB *fdb, const char *prefix, const char *code, u8 kind);

// The most key and segment descriptors a constructor below fills: arrays of
// these sizes serve every one of them.
inline constexpr u8 kCatKeys = 5;
inline constexpr u8 kCatSegs = 11;

// System administration files.
void INIT_DAP_FDB(FDB *fdb, KDB *kdb, SDB *sdb);
void INIT_DDB_FDB(FDB *fdb, KDB *kdb, SDB *sdb);
void INIT_DDBXAP_FDB(FDB *fdb, KDB *kdb, SDB *sdb);
void INIT_DUSR_FDB(FDB *fdb, KDB *kdb, SDB *sdb);
void INIT_DPROF_FDB(FDB *fdb, KDB *kdb, SDB *sdb);
void INIT_DPRTR_FDB(FDB *fdb, KDB *kdb, SDB *sdb);
void INIT_DFORM_FDB(FDB *fdb, KDB *kdb, SDB *sdb);
void INIT_DKEYMAP_FDB(FDB *fdb, KDB *kdb, SDB *sdb);
void INIT_DDFLTMAP_FDB(FDB *fdb, KDB *kdb, SDB *sdb);
void INIT_DSYSDIR_FDB(FDB *fdb, KDB *kdb, SDB *sdb);
void INIT_DSYSDFLT_FDB(FDB *fdb, KDB *kdb, SDB *sdb);
void INIT_DSYSPARM_FDB(FDB *fdb);

// The runtime's ENTRY work file (application 0LA, version "00"): a memory
// file of one 940-byte record, through which the engine and the runtime's
// own processes hand values to each other. The generated restructure and
// verify processes leave their outcome code and the file-manager status
// behind a failure in the two 32-bit fields at 884 and 888.
inline constexpr u16 kEntryLen = 940;
inline constexpr u32 kEntryStat1 = 884;
inline constexpr u32 kEntryStat2 = 888;
void INIT_ENTRY_FDB(FDB *fdb);
namespace velt {
// ENTRY layouts of SET ENTRY ATTRIBUTES and SELECT ACCESS PATH.
namespace entry_rec {
inline constexpr u32 kAutoReadnext = 0, kExactKey = 1, kDup = 2;
inline constexpr u32 kLine = 3, kKeyNames = 4, kKeyNamesLen = 540, kKeyNums = 514;
inline constexpr u32 kKeyNameLen = 30, kMaxKeys = 17;
// The engine-driven scan's exchange with SCAN SELECT FILE, SELECT ACCESS
// PATH and SCAN KEY VALUE: the choice texts at kKeyNames (files or
// paths), at kKeyNums a file choice's place in the scan-statement list or
// a path's key number, kLine the chosen path; the key element
// (application and name), the ten key-value slots, the chosen file (from
// 1, 0 none), each file choice's scan type and the version.
inline constexpr u32 kKeyElemAp = 531, kKeyElemName = 534, kKeyVals = 556, kKeyValLen = 32, kKeyValCnt = 10;
inline constexpr u32 kChosenFile = 876, kScanTypes = 877, kVersion = 936;
}  // namespace entry_rec
}  // namespace velt

// Design files of application app, version ver.
void INIT_DBITMAP_FDB(FDB *fdb, KDB *kdb, SDB *sdb, const char *app, const char *ver);
void INIT_DCHLD_FDB(FDB *fdb, KDB *kdb, SDB *sdb, const char *app, const char *ver);
void INIT_DCHR_FDB(FDB *fdb, KDB *kdb, SDB *sdb, const char *app, const char *ver);
void INIT_DDOM_FDB(FDB *fdb, KDB *kdb, SDB *sdb, const char *app, const char *ver);
void INIT_DELEM_FDB(FDB *fdb, KDB *kdb, SDB *sdb, const char *app, const char *ver);
// The translation exceptions of an application's design texts.
void INIT_DXCEPT_FDB(FDB *fdb, KDB *kdb, SDB *sdb, const char *app, const char *ver);
void INIT_DFI_FDB(FDB *fdb, KDB *kdb, SDB *sdb, const char *app, const char *ver);
void INIT_DFLD_FDB(FDB *fdb, KDB *kdb, SDB *sdb, const char *app, const char *ver);
void INIT_DFRM_FDB(FDB *fdb, KDB *kdb, SDB *sdb, const char *app, const char *ver);
void INIT_DINIT_FDB(FDB *fdb, KDB *kdb, SDB *sdb, const char *app, const char *ver);
void INIT_DITM_FDB(FDB *fdb, KDB *kdb, SDB *sdb, const char *app, const char *ver);
void INIT_DPROC_FDB(FDB *fdb, KDB *kdb, SDB *sdb, const char *app, const char *ver);
void INIT_DREC_FDB(FDB *fdb, KDB *kdb, SDB *sdb, const char *app, const char *ver);
void INIT_DROW_FDB(FDB *fdb, KDB *kdb, SDB *sdb, const char *app, const char *ver);
void INIT_DSLCT_FDB(FDB *fdb, KDB *kdb, SDB *sdb, const char *app, const char *ver);
void INIT_DSTMT_FDB(FDB *fdb, KDB *kdb, SDB *sdb, const char *app, const char *ver);
void INIT_DTOKEN_FDB(FDB *fdb, KDB *kdb, SDB *sdb, const char *app, const char *ver);

// Work files of the language application, the interpreter and the query
// builder; the query temporaries carry the caller's scope in their path.
void INIT_ERR_FDB(FDB *fdb);
// The compile-error list of the process compiler (one unique key: the
// process, then the number of the error within its compile).
void INIT_CMPL_ERR_FDB(FDB *fdb, KDB *kdb, SDB *sdb);
void INIT_IFNS_FDB(FDB *fdb, KDB *kdb, SDB *sdb);
void INIT_INST_FDB(FDB *fdb);
void INIT_TOC_FDB(FDB *fdb);
void INIT_QPARM_FDB(FDB *fdb, KDB *kdb, SDB *sdb, u32 scope);
void INIT_QSLCT_FDB(FDB *fdb, KDB *kdb, SDB *sdb, u32 scope);
void INIT_QSORT_FDB(FDB *fdb, KDB *kdb, SDB *sdb, u32 scope);
void INIT_QTAG_FDB(FDB *fdb, KDB *kdb, SDB *sdb, u32 scope);

// 1 when the 3-character id is one of the system's own applications.
u8 IS_ZOZ_AP(const char *app);

namespace velt {

// Fills the templates fm_fdb, fm_kdb and fm_sdb; run by the file manager's
// start-up before any constructor.
void fm_fill_templates();

// The engine-region copy of a driver vector, with type in its first word.
// Physical files and streams keep their vector in a 4-byte field, so the
// vector they are bound to is this copy; each call refreshes it from v.
// Null when no more vectors can be kept.
fms_fn *fms_region_vector(const fms_fn *v, u16 type);

// The meaning of a file-level status, or null for another number.
const char *fms_status_text(u32 status);

// CHECK_FI with the caller's module and line.
void check_fi(u32 result, const FDB *fdb, const char *text, const char *module, u32 line);

// Registration points. Each driver sets its initialiser when it is part of
// the program; fms_init calls the ones that are set, in its fixed order.
// binds the native driver
inline u8 (*unix_fm_init_point)() = nullptr;
// each stores its table through the pointer it is given; fms_init binds it
inline u8 (*or_fm_init_point)(const fms_fn **vec) = nullptr;
inline u8 (*net_fm_init_point)(const fms_fn **vec) = nullptr;
inline u8 (*od_fm_init_point)(const fms_fn **vec) = nullptr;
// fills the query builder's vector
inline u8 (*pb_init_point)() = nullptr;
// The message layer's la_xlate (number, output or null, class out or null)
// -> length. Unset, checkstat shows the status number and its meaning.
inline u32 (*la_xlate_point)(u32 number, len_str *out, u16 *cls) = nullptr;

}  // namespace velt
