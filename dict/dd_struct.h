// The structure check of a data file and the two dictionaries of a
// restructure: the STRUCT file beside a data file (the FILE, INITIAL and
// ELEMENT records it was created with) compared with the application's
// current dictionary, the old dictionary made from the snapshot as memory
// files of application 0DO, and the new one from the current design files
// as memory files of 0DN.
#pragma once

#include <array>
#include <vector>

#include "core/base.h"
#include "fms/fms.h"

// The access blocks of one restructure, all null at the start; the
// restructure driver owns them.
struct restruct_ctx {
  arb *slot[15];
};

namespace velt::rs {

// Slots of restruct_ctx.
inline constexpr u32 kCurElem = 0;  // the application's ELEMENT design file
inline constexpr u32 kCurFile = 1;
inline constexpr u32 kCurInit = 2;
inline constexpr u32 kStruct = 3;  // the data file's STRUCT file
inline constexpr u32 kBitmap = 4;
inline constexpr u32 kOldElem = 5;  // 0DO memory copies
inline constexpr u32 kOldFile = 6;
inline constexpr u32 kOldInit = 7;
inline constexpr u32 kOldToken = 8;
inline constexpr u32 kNewElem = 10;  // 0DN memory copies
inline constexpr u32 kNewFile = 11;
inline constexpr u32 kNewInit = 12;
inline constexpr u32 kNewToken = 13;

// Verdicts and statuses of the check.
inline constexpr u32 kUnchanged = 104230;  // the structure is unchanged
inline constexpr u32 kNoEffect = 104240;   // changed without effect on the stored records
inline constexpr u32 kRewrite = 200630;    // the records must be rewritten
inline constexpr u32 kNotCompiled = 200300;
inline constexpr u32 kBadFile = 200860;

// Image bytes one INITIAL record carries; the key before them.
inline constexpr u16 kInitChunk = 1000;
inline constexpr u16 kInitKey = 13;
// INITIAL snapshot records of one image of a record length.
inline u32 init_chunks(u32 rec_len) { return (rec_len + kInitChunk - 1) / kInitChunk; }
// The stored length of INITIAL record i (from 0) of a snapshot of n_init
// records of a record length: 13 + 1000, or 13 + the rest for the last
// record of an image.
u16 init_rec_len(u32 i, u32 n_init, u32 rec_len);

// A STRUCT file read whole, in stored order: the counts, the FILE record,
// the INITIAL records, then the ELEMENT records, each as it was stored.
inline constexpr u16 kStructLen = 1016;
struct struct_snap {
  std::vector<std::array<u8, kStructLen>> recs;
  u32 n_init = 0;
  u32 n_elem = 0;
  const u8 *file_rec() const { return recs[1].data(); }
  const u8 *init_rec(u32 i) const { return recs[2 + i].data(); }
  const u8 *elem_rec(u32 i) const { return recs[2 + n_init + i].data(); }
};
// Reads the STRUCT file of the access block from its first record: false
// after the fatal report of a failed read, or with check when the snapshot
// disagrees with its own FILE record (its counts, an INITIAL record's key,
// an ELEMENT record's file). Without check the ELEMENT records are all
// those after the INITIAL records record 1 counts.
bool read_struct(arb *s, struct_snap *out, bool check = true);

}  // namespace velt::rs

// A disk file description without keys, 1016-byte records; the caller
// copies the data file's path in and sets its kind to 2.
void INIT_DSTRUCT_FDB(FDB *fdb);

// Compares the data file's STRUCT file (slot 3) with the current FILE,
// INITIAL and ELEMENT records (slots 1, 2, 0): 104230, 104240, 200630,
// 200300 (the dictionary is not compiled) or 200860 (the FILE record
// cannot be read, or the STRUCT file disagrees with its own FILE record:
// recorded through db_err when message files are given, no copy made).
// Fills slots 5 to 7. For application 0AD a verdict of 104240 stamps the
// STRUCT file's FILE record with the current structure date.
u32 comp_struct_fi(const log_path *lp, restruct_ctx *c, arb *msg1 = nullptr, arb *msg2 = nullptr);
// The 0DO FILE, ELEMENT and INITIAL copies of the STRUCT file (slots 6, 5,
// 7): false, with nothing created, when the snapshot's counts or records
// disagree with its FILE record.
bool bld_old_src_fi(restruct_ctx *c);
// The 0DN FILE, ELEMENT, INITIAL and TOKEN copies of the current
// dictionary and the 0DO TOKEN copy (slots 11, 10, 12, 13, 8): true, or
// false after a fatal report.
bool bld_new_src_fi(const log_path *lp, restruct_ctx *c);
// A new number of area kind 0 from the BITMAP file (slot 4): true, or false
// after a fatal report.
bool bit_search(restruct_ctx *c, u32 *n);

// The files of a restructure's check into a fresh context, at the process
// scope level: the FILE, ELEMENT and INITIAL design files (of 0AD version
// "00" for application 0AD), the data file's STRUCT file and the BITMAP
// design file into slots 1, 0, 2, 3 and 4. 0, or the outcome code of the
// file that failed (104070, 104050, 104100, 104200, 104000) with its
// status in *status.
u32 open_restruct_ctx(const log_path *lp, restruct_ctx *c, u32 *status);
// Closes every memory copy that exists (scratched) and the token cache's
// current TOKEN file; the design files stay open to the end of the
// process scope.
void close_restruct_copies(restruct_ctx *c);
