// Scans: the list from which a user picks a record for the field under the
// cursor. What every scan shares: the scan types, the scan state of each
// scanned field, the scan block the DRL dialog keeps between the
// scan-list routines, the rows those routines write, the checked handles
// the block holds, and the record-security test.
//
// The routines are called from a child of the SCAN process, which is a
// child of the scanned process: the scanned process is the caller's
// grandparent.
#pragma once

#include <cstddef>

#include "core/base.h"
#include "query/sp_se.h"

struct PCB;
struct arb;

namespace velt {

// ---- Scan types ----
inline constexpr u8 kScanPrimary = 1;  // the scanned process's primary file
inline constexpr u8 kScanLookup = 2;   // the field's look-up file
inline constexpr u8 kScanToken = 3;    // the TOKEN design file, one token group
inline constexpr u8 kScanStmt = 4;     // a file of a SCAN statement
inline constexpr u8 kScanQuery = 5;    // a query process's primary file
inline constexpr u8 kScanRelated = 6;  // a file of the scanned process's parent
inline constexpr u8 kScanEditor = 16;  // an editor request not yet resolved
inline constexpr u8 kScanAppl = 17;    // editor request kinds 1 to 4
inline constexpr u8 kScanFields = 18;
inline constexpr u8 kScanFiles = 19;
inline constexpr u8 kScanProcs = 20;

// ---- Scan state: a 20-byte record per scanned field ----
namespace scan_info_rec {
inline constexpr u32 kPrev = 0;     // ref32 the previous record of the list
inline constexpr u32 kNext = 4;     // ref32 the next record
inline constexpr u32 kProc = 8;     // ref32 the scanned process
inline constexpr u32 kItem = 12;    // u32 the field's item number (0: no current field)
inline constexpr u32 kChoice = 16;  // 3 remembered choices
inline constexpr u32 kLen = 20;
}  // namespace scan_info_rec

// The records of the editor's request kinds 1 to 5 (entry 0 unused), from
// the generic pool of the base scope: they last the whole run.
inline u8 *se_scan_info[6] = {};

// The foundation process of a process: the first upward whose owner flag
// is set, else the topmost; none for none.
PCB *sp_foundation(PCB *pcb);
// The process a scan-list routine serves: the caller's parent's parent.
PCB *sp_scanned(PCB *caller);
// The scanned process's current field item number (0: none).
u16 sp_item_no(PCB *scanned);
// The scan state record of (scanned, item) on its foundation's list, or
// null. With make, one is created with the three choices and linked
// (null only when the process has no foundation).
u8 *sp_info(PCB *scanned, u16 item, bool make, const u8 choices[3]);
// The editor's record of a request kind (1 to 5); with make created with
// the choices when missing. Null for another kind.
u8 *sp_se_info(u8 kind, bool make, const u8 choices[3]);

// ---- The scan block the DRL code keeps between the calls, 500 bytes ----
namespace scan_blk {
inline constexpr u32 kStatus = 0;      // u32 1: end reached; 0x116: end without taking back
inline constexpr u32 kFile = 4;        // handle: the scan file's own access block
inline constexpr u32 kAtt = 8;         // handle: the access block attached for the scan
inline constexpr u32 kCfi = 12;        // handle: the compiled file record, or 0
inline constexpr u32 kCtl = 16;        // handle: the scan control file
inline constexpr u32 kTag = 20;        // handle: the tag file
inline constexpr u32 kFldCnt = 24;     // u32 fields listed
inline constexpr u32 kFldWid = 28;     // u32 their width so far
inline constexpr u32 kLines = 32;      // u32 display lines since the last start
inline constexpr u32 kAp = 36;         // 3 the scan file's application
inline constexpr u32 kVer = 39;        // 2 its version
inline constexpr u32 kFiNam = 41;      // 8 its name
inline constexpr u32 kHead1 = 49;      // 132 heading lines
inline constexpr u32 kHead2 = 181;     // 132
inline constexpr u32 kHead3 = 313;     // 132
inline constexpr u32 kKeyNo = 445;     // u8 the chosen access path
inline constexpr u32 kType = 446;      // u8 the scan type
inline constexpr u32 kPhase = 447;     // u8 the scanned process's phase at the listing
inline constexpr u32 kProcAp = 448;    // 3 the scanned process's application
inline constexpr u32 kProcVer = 451;   // 2
inline constexpr u32 kProcType = 453;  // u8
inline constexpr u32 kProcNam = 454;   // 30
inline constexpr u32 kItem = 484;      // u32 the scanned item (0: none), or the editor's kind
inline constexpr u32 kStamp = 488;     // 8 the scanned process's design stamp
inline constexpr u32 kPathVal = 496;   // u32 the chosen access path's value
inline constexpr u32 kLen = 500;
}  // namespace scan_blk
inline constexpr u32 kScanCols = 132;
inline constexpr u32 kScanCancel = 0x116;

// ---- The scan's own files ----
//
// The scan control file: one 212-byte record per field shown or used as a
// key, keyed by the field's offset in the scan file's record.
namespace scan_ctl_rec {
inline constexpr u32 kOff = 0;  // u16 offset in the scan file's record (the key)
inline constexpr u32 kCol = 2;  // u16 column in the display line
inline constexpr u32 kLen = 4;  // u16 length in the record; 0: a key field not shown
inline constexpr u32 kBlk = 8;  // the field's conversion block
inline constexpr u32 kRecLen = 212;
}  // namespace scan_ctl_rec
// The tag file: u32 line number (the key) and the record id, record-id
// length + 7 bytes.
inline constexpr u16 kScanTagLen = 255 + 7;
// A display line: u16 line number, the selection flag ('1' chosen), the
// 132 columns.
inline constexpr u32 kScanLineLen = 3 + kScanCols;
// An empty memory file of records of len bytes keyed by the binary number
// of key_len bytes at 0, ascending, no duplicates, with a record buffer;
// its name starts with the two characters.
arb *sp_memory_file(const char *name, u16 len, u16 key_len, u32 scope);
// The two files, empty, at the scope level.
arb *sp_tag_create(u32 scope);
arb *sp_ctl_create(u32 scope);

// ---- Rows the routines write into the caller's work files ----
namespace scan_fi_row {
inline constexpr u32 kOrd = 0;     // u32
inline constexpr u32 kType = 4;    // u8 scan type
inline constexpr u32 kStmt = 5;    // u8 position in the scan-statement list (type 4)
inline constexpr u32 kLabel = 6;   // 30
inline constexpr u32 kAp = 36;     // 3
inline constexpr u32 kVer = 39;    // 2
inline constexpr u32 kDb = 41;     // 3
inline constexpr u32 kFiNam = 44;  // 8
inline constexpr u32 kLen = 52;
}  // namespace scan_fi_row
namespace scan_path_row {
inline constexpr u32 kOrd = 0;    // u32
inline constexpr u32 kKeyNo = 4;  // u8
inline constexpr u32 kCur = 5;    // '1': the key the scan file is read by
inline constexpr u32 kLabel = 6;  // 30
inline constexpr u32 kVal = 36;   // u32 the key element's number
inline constexpr u32 kLen = 40;
}  // namespace scan_path_row
namespace scan_fld_row {
inline constexpr u32 kOrd = 0;       // u32
inline constexpr u32 kOrder = 4;     // u16 proposed display order, 0: past column 132
inline constexpr u32 kDsplLen = 6;   // u16
inline constexpr u32 kHeadWid = 8;   // u16
inline constexpr u32 kOff = 10;      // u16 offset in the scan file's record
inline constexpr u32 kAp = 12;       // 3
inline constexpr u32 kVer = 15;      // 2
inline constexpr u32 kElem = 17;     // 22
inline constexpr u32 kLabel = 39;    // 30
inline constexpr u32 kKeyFlag = 69;  // '1': a key field of the chosen path
inline constexpr u32 kLen = 70;
}  // namespace scan_fld_row

// The start-value record: ten slots of 32 characters from byte 556, slot
// i for the i-th key field of the access path.
inline constexpr u32 kStartVals = 556;
inline constexpr u32 kStartSlots = 10;
inline constexpr u32 kStartSlotLen = 32;
inline constexpr u32 kStartRecLen = kStartVals + kStartSlots * kStartSlotLen;

// ---- Handles ----
//
// The block's handle words are written into a record the DRL code owns
// and may change, so they never hold an engine address: each is a token
// of a slot of this run's handle table (slot index and generation) that
// names one scanned process, the scan it belongs to and what it holds. A
// word that names no live slot of the process, a slot of another kind, or
// a slot of another scan than the block's other words name, is refused.
// The scan file's own access block is the process's (file) or one opened
// for the scan, which its end closes (own_file). An engine-driven scan
// keeps one word, the token of its run-time block (rt).
enum class sp_kind : u8 { none, arb, cfi, ctl, tag, file, own_file, rt };
// A new token for the object of the scanned process, of the scan the
// block's live words name (a new scan when they name none, or without a
// block).
u32 sp_handle_new(PCB *scanned, const u8 *blk, sp_kind kind, void *obj);
// The object a token of the block names, or null (with a system-log line
// naming the routine) when it names nothing live of the process and kind,
// or another word of the block (when there is one) names another scan of
// the process. 0 is no handle: null without a line.
void *sp_handle(PCB *scanned, const u8 *blk, u32 token, sp_kind kind, const char *routine);
// The kind of what a live token of the process names, none for none.
sp_kind sp_handle_kind(PCB *scanned, u32 token);
// The slot goes: its token names nothing from now on.
void sp_handle_drop(u32 token);
// Every slot of the process goes (its scans end with it), and the files
// its scans made are closed.
void sp_handle_drop_all(PCB *scanned);

// ---- Record security ----
//
// Whether a record of a file whose compiled record puts a security-class
// code at cls_off (-1: none) may be shown under the profile (null: no
// profile): a blank code is unrestricted, a class past the profile's map
// is refused.
bool sp_rec_allowed(const u8 *prof, i32 cls_off, const u8 *rec);

// Fills the scan-list routines' rows of the internal function table.
void sp_register();
void sp_page_register();
void sp_take_register();
void sp_fis_register();

}  // namespace velt
