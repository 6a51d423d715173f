// Run-time items: what DEFINE's and UNDEFINE's instructions share.
//
// DEF_DETACH and DEF_ATTACH (40 bytes):
//   4 application id (3), 7 field name (22), 29 T/F level, 32 DEF_DETACH:
//   u32 0; DEF_ATTACH: the IRA index of the DEFINE record (its slot once
//   relocated), 36 u16 how R1 was loaded, 38 u16 how R2 was loaded.
// UNDEF (32 bytes): 4 application id, 7 field name, 29 selector 0 to 4.
// DEF_ADD_APP (4 bytes): no operands.
// R1 holds the occurrence and R2 the item number, as plain numbers.
#pragma once

#include "core/base.h"
#include "interp/ii_int.h"

namespace velt {

inline constexpr u32 kDefSize = 40;
inline constexpr u32 kUndefSize = 32;
inline constexpr u32 kDefAp = 4, kDefName = 7, kDefLevel = 29, kDefIra = 32;
inline constexpr u32 kUndefSel = 29;

// Item numbers are kept in 16 bits.
inline constexpr u32 kDefMaxNum = 0xFFFF;

// The messages of run-time items.
inline constexpr u32 kErrDefItem = 300250;     // no item number left, or the window refused the item
inline constexpr u32 kErrDefPlace = 300330;    // row, column or size outside the screen
inline constexpr u32 kErrDefNotRt = 300480;    // UNDEFINE of a number not above the compiled items
inline constexpr u32 kErrDefOpen = 100110;     // an ELEMENT file does not open
inline constexpr u32 kErrDefElem = 102080;     // an ELEMENT record is missing
inline constexpr u32 kErrDefAlpha = 102230;    // a display field over a field that is not alpha
inline constexpr u32 kErrDefData = 102300;     // the field's data is not in the process
inline constexpr u32 kErrDefMask = 102020;     // the numeric mask does not compile
inline constexpr u32 kErrDefOverlap = 101890;  // the item overlaps another
inline constexpr u32 kErrDefOcc = 102710;      // the occurrence is outside the field's

// The DEFINE record (115 bytes), which the process fills before DEFINE
// runs: row, column, rows and columns (i32, counted from 1), the display
// field (application and name; blank: none), the mask (blank or all NUL:
// none), then flags " ", "0" or "1", and the numeric option 0 to 4.
namespace def_rec {
inline constexpr u32 kLen = 115;
inline constexpr u32 kRow = 0, kCol = 4, kRows = 8, kCols = 12;
inline constexpr u32 kDsplAp = 16, kDsplName = 19, kMask = 41;
inline constexpr u32 kNumMask = 101;  // "1": the mask applies to a number too
inline constexpr u32 kInput = 102;    // " " left to what lies beneath, "0" display only, "1" input
inline constexpr u32 kBit4 = 103, kHidden = 104, kUline = 105, kBright = 106, kInverse = 107;
inline constexpr u32 kBlankOk = 109;
inline constexpr u32 kNumOpt = 112;   // binary 0 to 4; 2 aligns a number
inline constexpr u32 kNumDspl = 113;  // "1": a zero shows blank
inline constexpr u32 kRsv = 114;
}  // namespace def_rec

// The compiled item count of the process's module.
u32 def_compiled(const PCB *pcb);
// The live run-time item with the number, null when none.
def_itm *def_find(PCB *pcb, u32 num);

}  // namespace velt
