// The engine-driven scan: RT_SCAN_SETUP chooses the scan file and the
// access path, lays out 80 columns and asks for the key values itself,
// each through a dialog of the runtime application that reads and writes
// record 1 of the ENTRY file; RT_POPULATE_SCAN fills one page;
// RT_SCAN_CLEANUP takes the chosen line back (or, for a query process,
// every marked line as a query tag) and releases the scan.
//
// Called from a child of the SCAN process as the scan-list routines are
// (query/sp.h): the scanned process is the caller's grandparent.
//
//   RT_SCAN_SETUP     scan record (>= 325 bytes, by address), ENTRY file
//   RT_POPULATE_SCAN  scan record, display work file
//   RT_SCAN_CLEANUP   scan record, display work file
// Each returns 1; the set-up 0 when an ELEMENT or TOKEN design file it
// needs cannot be opened. The scan record's status byte tells the rest.
#pragma once

#include <cstddef>

#include "core/base.h"
#include "core/ref32.h"

struct PCB;
struct arb;

namespace velt {

// ---- The scan record the DRL code passes to the three calls ----
namespace rt_scan_rec {
inline constexpr u32 kAp = 0;        // 3 the scan file's application
inline constexpr u32 kFiNam = 3;     // 8 its name ("TOKEN   " for a token scan)
inline constexpr u32 kTitle = 11;    // 30 title of a look-up or process file
inline constexpr u32 kHead1 = 41;    // 80 heading line 1
inline constexpr u32 kHead2 = 121;   // 80 heading line 2
inline constexpr u32 kStatus = 201;  // u8 (below)
inline constexpr u32 kVer = 202;     // 2 the scan file's version
inline constexpr u32 kLines = 204;   // u16 lines written since the set-up
inline constexpr u32 kChosen = 206;  // u16 the line the user chose (0: none)
inline constexpr u32 kType = 208;    // u8 scan type; on entry ' ' asks file and path again, '!' the path
inline constexpr u32 kLabel = 209;   // 30 label of the chosen file
inline constexpr u32 kNoKeys = 239;  // '1': start at the current record, no key values asked
inline constexpr u32 kRtb = 240;     // u32 checked token of the run-time block (0: none)
inline constexpr u32 kHead3 = 244;   // 80 heading line 3
inline constexpr u32 kPage = 324;    // u8 lines per page
inline constexpr u32 kLen = 325;
}  // namespace rt_scan_rec
inline constexpr u32 kRtCols = 80;
// Status byte values.
inline constexpr u8 kRtReady = 0;
inline constexpr u8 kRtEnd = 1;        // the end of the scan file was reached
inline constexpr u8 kRtRestart = 2;    // set by the DRL code: from the first record again
inline constexpr u8 kRtKeysOff = 254;  // the key values were cancelled
inline constexpr u8 kRtNoScan = 255;
// Set by the DRL code: the scanned process's scan-statement list stays.
inline constexpr u8 kRtKeepList1 = ' ', kRtKeepList2 = '!';

// ---- The run-time block, owned by the routines between set-up and clean-up ----
struct rt_blk {
  ref32<arb> ctl;   // the scan control file
  ref32<arb> att;   // the access block attached for the scan
  ref32<arb> tag;   // the tag file
  ref32<arb> file;  // the scan file's own access block
  u16 val_off;      // offset of the value taken back (look-up key, token id or text)
  u16 val_len;      // its length
  u16 cls_off;      // offset of the security class in the record, 0xFFFF: none
  u16 key_len;      // total length of the access path's key fields
  ref32<u8> first;  // u16 length and the id of the first record shown (restart)
};
static_assert(sizeof(rt_blk) == 28);
static_assert(offsetof(rt_blk, ctl) == 0 && offsetof(rt_blk, att) == 4 && offsetof(rt_blk, tag) == 8);
static_assert(offsetof(rt_blk, file) == 12 && offsetof(rt_blk, val_off) == 16 && offsetof(rt_blk, val_len) == 18);
static_assert(offsetof(rt_blk, cls_off) == 20 && offsetof(rt_blk, key_len) == 22 && offsetof(rt_blk, first) == 24);

// ---- The display work file's line ----
namespace rt_line {
inline constexpr u32 kNo = 0;    // u16 line number (the key)
inline constexpr u32 kFlag = 4;  // '0' written; any other value: chosen
inline constexpr u32 kText = 5;  // 80 characters
inline constexpr u32 kLen = kText + kRtCols;
}  // namespace rt_line
// The tag file: u16 line number (the key) and the record id.
inline constexpr u16 kRtTagLen = 255 + 2;

// Runs the dialog process of the runtime application of the name as a
// child of the scanned process, backup allowed when asked: its end status
// (37 corrupt, 4 aborted, any other accepts the dialog's answer). Tests
// put their own dialog in the point.
u32 rt_scan_dialog(PCB *scanned, const char *name, bool backup);
inline u32 (*rt_scan_dialog_point)(PCB *scanned, const char *name, bool backup) = rt_scan_dialog;

// The QTAG file a query process's scan writes its tags into: the one the
// query's build reads, at the level where the query is pending, made when
// missing (the query process fills it). Unset: the file the runtime bound
// to the module's compiled record of the runtime application's QTAG.
inline arb *(*rt_qtag_file_point)(PCB *query) = nullptr;

// Fills the three rows of the internal function table.
void rt_scan_register();
// Releases the run-time block of a scan whose scanned process has gone,
// without taking anything back.
void rt_scan_drop(void *scan);

}  // namespace velt
