// The runtime services' state for the whole run and the run-time error
// display: the ERROR display file every run-time error reaches the user
// through, the compile-error list and its display invocation, and rt_err,
// which writes the error record and runs the runtime application's process
// "ERROR MESSAGE" over it.
//
// Error display record, 1265 bytes, blank-filled before any field is set:
//    0   1  message class (1 warning, 2 or 3 error; blank for raw text)
//    1   3  application shown for the failing file
//    4   8  file name
//   12   3  database of the failing file
//   15   3  application of the process
//   18  30  process name
//   48   1  process type; 0xFF for a free text of the interpreter
//   49 608  first text
//  657 608  second text (a file's sub-status), else blank
#pragma once

#include "core/base.h"

struct PCB;
struct arb;

namespace velt {
inline constexpr u32 kErrRecClass = 0;
inline constexpr u32 kErrRecFileAp = 1;
inline constexpr u32 kErrRecFile = 4;
inline constexpr u32 kErrRecDb = 12;
inline constexpr u32 kErrRecAp = 15;
inline constexpr u32 kErrRecName = 18;
inline constexpr u32 kErrRecText2 = 657;

// Whether a process type has a main routine (the process types' table).
// Unset: none has, and rt_err shows the record's texts itself.
inline bool (*pi_type_has_main_point)(u8 type) = nullptr;
}  // namespace velt

// The ERROR display file's access block, from rt_init to the end of the
// run; null before.
extern arb *err_dspl_arb;

// Once at start-up, after the loader: creates the ERROR display file at the
// base scope level, makes the compile-error list's file and display
// invocation (one of each for the run), and fills the interpreter's point
// of the error display and the file manager's file-process points.
void rt_init();

// Shows the error record rec (1265 bytes) with pcb as the parent of the
// error process: writes it as record 1 of the ERROR display file and runs
// "ERROR MESSAGE" of 0LA on two new surfaces. Returns once that process has
// ended, unless it ended with 37, which unwinds the caller's scope with 37.
// While the input process type has no main routine, the record's two texts
// are shown in the message window instead, until a key. Called again while
// its own display runs, it shows the first text as a system error and
// returns. The key that left the message window, else 0.
u16 rt_err(PCB *pcb, const u8 *rec);
