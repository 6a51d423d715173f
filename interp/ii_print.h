// PRINT: an ad-hoc line in the report of an output or inquiry process.
// The interpreter checks the statement's dimensions; the report block, its
// ad-hoc image and the page belong to the output process, which does the
// printing through the point below.
#pragma once

#include "core/base.h"

struct PCB;

// Limits of PRINT's dimensions.
inline constexpr u16 kPrintMaxCol = 255;
inline constexpr u16 kPrintMaxRows = 21;
inline constexpr u16 kPrintMaxCols = 255;
// The statement's run-time error: no text, no report block, or a
// dimension out of range.
inline constexpr u32 kErrPrint = 300170;

namespace velt {

// Prints len characters of text as an image of rows x cols characters at
// the first column col in the report of the process: 1, or 0 when the
// process has no report block. Unset: 0.
inline u8 (*op_print_point)(PCB *pcb, const u8 *text, u32 len, u16 col, u16 rows, u16 cols) = nullptr;

}  // namespace velt
