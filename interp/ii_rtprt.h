// The print-preview routines of the internal function table: a process
// that an output process invoked shows its parent's print file page by
// page, searches it, and opens the record behind a printed line. The print
// manager's readers and the report are reached through points the report
// writer fills; unset, there is no print file and no report.
#pragma once

#include "interp/ii_call.h"
#include "query/pm_prt.h"

struct arb;
struct PCB;

namespace velt {

// The print manager's close, open, positioned read and next read of a
// print control block: 1, or 0 (unset: 0 with the block's status 2).
inline u8 (*pm_open_point)(prt_blk *b) = nullptr;
inline u8 (*pm_close_point)(prt_blk *b) = nullptr;
inline u8 (*pm_read_point)(prt_blk *b, prt_line *l) = nullptr;
inline u8 (*pm_rdnxt_point)(prt_blk *b, prt_line *l) = nullptr;

// What a process's report gives these routines.
struct rm_report {
  prt_blk *prt = nullptr;  // its print control block
  u16 width = 0;           // its line width
  arb *browse = nullptr;   // its BROWSE file, or null
};
// The report of an output process: false (unset too) when it has none.
inline bool (*rm_report_point)(PCB *pcb, rm_report *out) = nullptr;

// The print preview's argument block, a group field of the caller.
namespace prt_browse {
inline constexpr u32 kPage = 0;        // u32 page to show
inline constexpr u32 kCell = 4;        // ref32 of the cell naming the prt_blk
inline constexpr u32 kLoaded = 8;      // u16 lines loaded into the work file
inline constexpr u32 kName = 10;       // 8: print file name
inline constexpr u32 kText = 18;       // 50: search text
inline constexpr u32 kMatchLine = 68;  // u16, 0: none
inline constexpr u32 kMatchCol = 70;   // u16, from 1
inline constexpr u32 kFromLine = 72;   // u16, 0: the page's first line
inline constexpr u32 kFromCol = 74;    // u16 column offset in that line, used once
inline constexpr u32 kNoSearch = 76;   // "1": searching is off
inline constexpr u32 kLen = 77;
}  // namespace prt_browse

// A record of the line work file: line number, text, one attribute word
// per column.
namespace prt_work {
inline constexpr u32 kLine = 0;
inline constexpr u32 kText = 2;
inline constexpr u32 kAttr = 260;
inline constexpr u32 kLen = kAttr + 4 * kPrtCols;
}  // namespace prt_work

// The primary key of the record a browse process started by RT_PRT_BROWSE
// shows first (the pending browse start), and whether one is pending.
inline u8 rt_browse_buf[82] = {};
inline bool rt_browse_pending = false;

}  // namespace velt

u32 rt_print_setup(const velt::ii_args &a);
u32 rt_populate_print(const velt::ii_args &a);
u32 rt_scan_print(const velt::ii_args &a);
// Starts the browse process of the file behind a printed line (page,
// line, third field) with the line's primary key pending.
u32 rt_prt_browse(const velt::ii_args &a);
