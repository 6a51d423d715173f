// Run-time errors and the messages statements leave: the one routine every
// instruction handler reports an error through (err_handler), the warning
// and error lines of a process's message list (add_wrn_err), the small box
// about a file (mini_scr) and the free text of the run-time error display
// (tmp_scr).
#pragma once

#include "core/base.h"

struct PCB;
struct ii_call;
struct ii_regs;

// Run-time errors of the statements.
inline constexpr u32 kErrOverflow = 300540;  // numeric overflow; also every unhandled error's end status
inline constexpr u32 kErrAndUnset = 300390;  // AND at a level that holds no result yet
inline constexpr u32 kErrNoGosub = 300410;   // RETURN without GOSUB
inline constexpr u32 kErrLoopIdle = 100910;  // END LOOP of a loop that is not running
inline constexpr u32 kEndDbgCancel = 4;      // the debugger was left with CANCEL
inline constexpr u16 kOptionCancel = 0x116;  // CANCEL in OPTION

// Message classes of add_wrn_err.
inline constexpr u16 kMsgWarning = 1;
inline constexpr u16 kMsgError = 2;

// 0 when the program counter has been set (the ON OVERFLOW target, or the
// debugger let the user go on): the handler returns without touching it.
// Otherwise the event point ends and the scope unwinds with 300540, or 4
// with OPTION 0x116 after CANCEL in the debugger.
u8 err_handler(ii_regs *r, ii_call *c, u32 msg);

// Adds "<word> - <text>" to the process's current message list (cut to the
// list's line, at most 80 characters) and counts it in WARNINGS or ERRORS.
void add_wrn_err(PCB *pcb, u32 len, const char *text, u16 cls);

// The box of message msg about the file of the compiled file record cfi
// (application, version and name from its path); true when the user left
// it with CANCEL, false after ENTER.
bool mini_scr(ii_call *c, u32 msg, const u8 *cfi);

// Hands the text (at most 608 bytes kept) to the run-time error display as
// a free-text record: the display's answer, 0 when there is none.
u32 tmp_scr(PCB *pcb, const char *text, u32 len);

namespace velt {

// The error display record's free-text form.
inline constexpr u32 kErrRecLen = 1265;
inline constexpr u32 kErrRecKind = 48;  // 0xFF: free text
inline constexpr u32 kErrRecText = 49;
inline constexpr u32 kErrRecTextMax = 608;

// The flag word at the start of the PCB's per-run screen state; bit 4: a
// message was added, the next screen shows the list.
inline constexpr u32 kRunFlagMsg = 4;
u32 &pcb_run_flags(PCB *pcb);

// PDF4 of the process (its IRA record), null when the module has none or
// its area is shorter than need bytes.
u8 *pcb_pdf4(PCB *pcb, u32 need);
// The same for any predefined record (pdf::rec): the module's IRA slots 1
// to 14 are the records, each record then its control area.
u8 *pcb_pdf(PCB *pcb, u32 rec, u32 need);
// Stores CANCEL in the process's OPTION.
void pcb_set_option_cancel(PCB *pcb);

}  // namespace velt
