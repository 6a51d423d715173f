// The record-service file driver: files kept by an external record
// management service, which the driver describes file by file, key by key
// and record access by record access in control blocks (file, record,
// name and key blocks) and drives through fifteen service operations.
//
// The service is not part of this program: its operations (rms_svc.cpp)
// answer kRmsNoService until a build that supplies one sets
// velt::rms_service. The driver (rms_drv.cpp) is one table of slots that
// carries no driver type; nothing in the start-up calls vrms_init or binds
// the table, and driver selection never picks it.
//
// The control blocks go only to the in-process service, so they keep
// natural layouts (field order as the service expects; real pointers).
//
// Driver blocks:
//   rms_id      one per operating-system path: the key blocks, the segment
//               copies with their swap marks, the FAB blocks; the physical
//               file's identity (u16 part 4, u32 part the block).
//   fab_block   one per path, access and share in use: the file block; the
//               logical file's two driver words (4 and the block).
//   rab_block   one per stream: two record blocks, the hold and the
//               position; the stream's driver block.
#pragma once

#include "core/base.h"
#include "core/ut.h"
#include "fms/fms.h"
#include "fms/fms_int.h"

// ---- Service statuses -----------------------------------------------------------

// A status with the lowest bit set is a success.
inline bool rms_ok(u32 status) { return (status & 1) != 0; }
// What the empty service layer answers: a failure with no code of its own.
inline constexpr u32 kRmsNoService = 0;
inline constexpr u32 kRmsSuccess = 0x00001;
inline constexpr u32 kRmsCreated = 0x10619;    // create made a new file
inline constexpr u32 kRmsNoLock = 0x18021;     // get succeeded, record not locked
inline constexpr u32 kRmsNoLock2 = 0x18029;    // the same, second form
inline constexpr u32 kRmsLocked = 0x182AA;     // get failed: the record is locked
inline constexpr u32 kRmsNoDir = 0x1C04A;      // create failed: a directory is missing
inline constexpr u32 kRmsNoCurrent = 0x181A0;  // no current record
inline constexpr u32 kRmsTooBig = 0x181A8;     // record larger than the buffer
inline constexpr u32 kRmsNotFound = 0x18262;   // no record with that key or id
inline constexpr u32 kRmsEof = 0x1827A;        // end of file
inline constexpr u32 kRmsExists = 0x18282;     // the file exists
inline constexpr u32 kRmsNoFile = 0x18292;     // the file does not exist
inline constexpr u32 kRmsBadSize = 0x1841C;    // record size invalid for the file
inline constexpr u32 kRmsDupKey = 0x184EC;     // duplicate key
inline constexpr u32 kRmsRecLen = 0x186A4;     // record length; keeps the sub-status

// ---- Control blocks ---------------------------------------------------------------

inline constexpr u8 kRabId = 1;
inline constexpr u8 kNamId = 2;
inline constexpr u8 kFabId = 3;
inline constexpr u8 kXabKeyCode = 21;
inline constexpr int kXabSegs = 8;
inline constexpr u16 kRidMax = 255;

// Name block.
struct NAM {
  u8 id;          // kNamId
  u8 exp_size;    // room of the expanded-string buffer (255)
  char *exp_buf;  // the expanded name, written by parse
  u32 word;       // cleared before parse
  u8 part_len;    // after parse: the part of the name rename compares
  const char *part;
};

// Key block, one per key.
struct XAB {
  u8 code;  // kXabKeyCode
  XAB *next;
  u8 flags;  // kXab*
  u8 dtype;  // data type of a one-segment key; 0 or 0x20 with more
  u8 seg_cnt;
  u8 key_size;  // sum of the segment sizes
  u8 key_num;
  u16 pos[kXabSegs];
  u8 size[kXabSegs];
  u8 stype[kXabSegs];  // data type of each segment of a key of several
};

// Key block flags.
inline constexpr u8 kXabDups = 0x01;    // duplicate values allowed
inline constexpr u8 kXabAltChg = 0x02;  // an alternate key whose value may change
inline constexpr u8 kXabDescr = 0x08;   // set on every key described
inline constexpr u8 kXabTyped = 0x10;   // segments carry their own data types
inline constexpr u8 kXabAttr40 = 0x40;  // cleared by attribute flag 0x02 (primary) or 0x04
inline constexpr u8 kXabPrim80 = 0x80;  // primary key, cleared by attribute flag 0x01

// Key data types (plus kDtDescending for a descending key or segment).
inline constexpr u8 kDtString = 0;
inline constexpr u8 kDtInt16 = 1;
inline constexpr u8 kDtUint16 = 2;
inline constexpr u8 kDtInt32 = 3;
inline constexpr u8 kDtUint32 = 4;
inline constexpr u8 kDtPacked = 5;
inline constexpr u8 kDtDescending = 0x20;

// File organisations and record formats.
inline constexpr u8 kRmsOrgSeq = 0x00;
inline constexpr u8 kRmsOrgRel = 0x10;
inline constexpr u8 kRmsOrgIdx = 0x20;
inline constexpr u8 kRfmFixed = 1;
inline constexpr u8 kRfmVar = 2;

// File block.
struct FAB {
  u8 id;     // kFabId
  u16 ifi;   // internal file id, non-zero while open
  u32 fop;   // file options
  u32 stv;   // the service's secondary status
  u32 alq;   // allocation in 512-byte blocks
  u8 fac;    // access
  u8 shr;    // share
  u8 org;    // kRmsOrg*
  u8 rfm;    // kRfm*
  XAB *xab;  // first key block
  NAM *nam;
  const char *fna;  // file name
  u8 fns;           // its size
  u16 mrs;          // maximum record size
};

// Record access modes.
inline constexpr u8 kRacSeq = 0;
inline constexpr u8 kRacKey = 1;
inline constexpr u8 kRacRid = 2;

// Record options the driver sets.
inline constexpr u32 kRopNoLock = 0x100008;       // get or find without lock
inline constexpr u32 kRopLockNoWait = 0x80008;    // lock, no waiting; read a locked record unlocked
inline constexpr u32 kRopReLockNoWait = 0x80000;  // re-read of a watched record
inline constexpr u32 kRopLockWait = 0xA0000;      // lock, waiting without limit
inline constexpr u32 kRopLockTmo = 0x20A0008;     // lock, waiting up to the timeout
inline constexpr u32 kRopReLockTmo = 0x20A0000;   // re-read of a watched record
inline constexpr u32 kRopKeyGe = 0x200000;
inline constexpr u32 kRopKeyGt = 0x400000;
inline constexpr u32 kRopSeqA = 0x200;
inline constexpr u32 kRopSeqB = 0x400;
inline constexpr u32 kRopConnect = 0x100;
// The bits the lock requests are made of.
inline constexpr u32 kRopLock = 0x80000;
inline constexpr u32 kRopWait = 0x20000;
inline constexpr u32 kRopTimeout = 0x2000000;
inline constexpr u32 kRopReadLocked = 0x8;
inline constexpr u32 kRopNoLockBit = 0x100000;

// Record block.
struct RAB {
  u8 id;    // kRabId
  u16 isi;  // non-zero while connected
  u32 rop;  // record options
  u32 stv;
  u8 rfa[kRidMax];  // the service's id of the current record
  u8 rac;           // kRac*
  u8 tmo;           // timeout in seconds
  u16 usz;          // user buffer size
  u16 rsz;          // record size
  u8 *ubf;          // where a get places the record
  const u8 *rbf;    // what put and update write
  const u8 *kbf;    // key buffer
  u8 ksz;
  u8 krf;  // key of reference
  u8 mbf;  // multi-buffer count
  u8 mbc;  // multi-block count
  FAB *fab;
};

// ---- Service operations -------------------------------------------------------------

// The service a build supplies. Each operation returns its status.
struct rms_ops {
  u32 (*open)(FAB *fab);
  u32 (*create)(FAB *fab);
  u32 (*close)(FAB *fab);
  u32 (*erase)(FAB *fab);
  u32 (*parse)(FAB *fab);
  u32 (*search)(FAB *fab);
  u32 (*rename)(FAB *old_fab, FAB *new_fab);
  u32 (*connect)(RAB *rab);
  u32 (*disconnect)(RAB *rab);
  u32 (*get)(RAB *rab);
  u32 (*find)(RAB *rab);
  u32 (*put)(RAB *rab);
  u32 (*update)(RAB *rab);
  u32 (*del)(RAB *rab);
  u32 (*release)(RAB *rab);
};

u32 RMS_OPEN(FAB *fab);
u32 RMS_CREATE(FAB *fab);
u32 RMS_CLOSE(FAB *fab);
u32 RMS_ERASE(FAB *fab);
u32 RMS_PARSE(FAB *fab);
u32 RMS_SEARCH(FAB *fab);
// Renames the first block's file to the second block's name.
u32 RMS_RENAME(FAB *old_fab, FAB *new_fab);
u32 RMS_CONNECT(RAB *rab);
u32 RMS_DISCONNECT(RAB *rab);
u32 RMS_GET(RAB *rab);
u32 RMS_FIND(RAB *rab);
u32 RMS_PUT(RAB *rab);
u32 RMS_UPDATE(RAB *rab);
u32 RMS_DELETE(RAB *rab);
u32 RMS_RELEASE(RAB *rab);

namespace velt {
// The record service; null: none, and every operation answers kRmsNoService.
inline const rms_ops *rms_service = nullptr;
}  // namespace velt

// ---- Driver blocks ---------------------------------------------------------------------

// Swap marks of a segment copy.
inline constexpr u8 kSegSwapped = 0x01;  // the field is swapped (or the segment is packed)
inline constexpr u8 kSegSwaps = 0x02;    // this segment reverses the field in records

// A key's segment descriptor as the driver keeps it.
struct rms_seg {
  SDB sdb;
  u8 mark;
};

struct rms_id {
  u16 path_len;
  char *path;  // NUL-terminated
  XAB *xabs;
  u8 xab_cnt;
  u16 key_map[256];  // per key number: index of its first segment copy
  u8 key_segs[256];  // per key number: its number of segment copies
  u16 swap_cnt;      // segment count when a field is swapped, else 0
  rms_seg *segs;
  u16 seg_cnt;
  u16 open_cnt;  // FAB blocks open
  u16 pfb_cnt;   // physical file blocks bound to it
  u16 rec_len;
  u8 *rec_buf;  // record length: swapped and fast records
  ut_list fabs;
  ut_link link;  // in rms_id_head
};

struct fab_block {
  FAB fab;
  u32 use_cnt;  // logical files using it
  u8 open;
  ut_list rabs;
  ut_link link;  // in its id block's list
  rms_id *id;
};

// Position states.
inline constexpr u8 kPosNone = 0;
inline constexpr u8 kPosSet = 1;
inline constexpr u8 kPosRetry = 2;  // a hold was refused: read the record again
// Hold states.
inline constexpr u8 kHoldLock = 0x01;
inline constexpr u8 kHoldWatch = 0x02;

struct rab_block {
  STRM *strm;
  RAB rab1;  // sequential, keyed and start access
  RAB rab2;  // reads by record id and re-reads; connected on first use
  RAB *held;
  u8 pos_state;
  u8 pos_key;
  u16 saved_key_len;
  u8 *saved_key;
  u8 hold;
  u8 saved_rid[kRidMax];
  u16 img_len;
  u8 *img;
  ut_link link;  // in its FAB block's list
  fab_block *fb;
  u16 rid_len;
};

// ---- Globals ------------------------------------------------------------------------------

extern ut_list rms_id_head;
extern u16 rms_seq_buf_size;
extern u16 rms_idx_buf_cnt;
extern u8 cisam_segreq;
extern u32 *vrms_err;  // [2] in the region: the last failing service status, the block's status value
extern u8 rms_contig_key[256];
extern NAM rms_dflt_nam;
extern FAB rms_dflt_fab;
extern RAB rms_dflt_rab;
extern XAB rms_dflt_xab;

// SYSDIR: the FMS controls text.
inline constexpr u32 kSysdirCtlOff = 308;

// ---- Operations ---------------------------------------------------------------------------

// Empties rms_id_head, makes the default blocks and reads VELT_ISKEYSEG. 1.
u8 vrms_init();
// The driver's table, for fms_bind (its type word is 0).
const fms_fn *vrms_driver();

// Block kinds convert_err accepts.
inline constexpr u8 kBlkFab = kFabId;
inline constexpr u8 kBlkRab = kRabId;
// Turns a failed service status into the access block's status; block is
// a FAB or RAB (its first byte names which).
void convert_err(arb *a, u32 status, const void *block);
// The file-level status of a failed service status.
u32 rms_status(u32 status);

// Key blocks of the first FAB block of a path; false with the status in
// the logical file.
u8 create_xabkey(LFB *lfb, rms_id *id, const u8 *sysdir, const u8 *sysdflt);
u8 iskeyseg(const u8 *sysdir, const u8 *sysdflt);

namespace velt {
// The driver blocks of a logical file and of a stream.
inline fab_block *fab_of(const LFB *lfb) { return static_cast<fab_block *>(from_off(lfb->drv[1])); }
inline rms_id *id_of(const PFB *pfb) { return static_cast<rms_id *>(from_off(pfb->id32)); }
inline rab_block *rab_of(const STRM *s) { return static_cast<rab_block *>(s->drv.get()); }
// Walking the blocks' lists.
inline rms_id *first_id() { return static_cast<rms_id *>(rms_id_head.first.get()); }
inline rms_id *next_id(const rms_id *i) { return static_cast<rms_id *>(i->link.next.get()); }
inline fab_block *first_fab(const rms_id *i) { return static_cast<fab_block *>(i->fabs.first.get()); }
inline fab_block *next_fab(const fab_block *f) { return static_cast<fab_block *>(f->link.next.get()); }
inline rab_block *first_rab(const fab_block *f) { return static_cast<rab_block *>(f->rabs.first.get()); }
inline rab_block *next_rab(const rab_block *r) { return static_cast<rab_block *>(r->link.next.get()); }
// The key block of a key number, or null.
XAB *xab_of(const rms_id *id, u8 key_num);
// Byte-reverses the swapped binary fields of a record (to or from the
// service's form), or of a key in stored form.
void swap_rec(const rms_id *id, u8 *rec, u16 len);
void swap_key(const rms_id *id, u8 key_num, u8 *key, u16 len);
}  // namespace velt
