// The statement interpreter: the entries that run an event point's code,
// the call block they fill, the interpreter's start-up, and its services
// that the debugger and the editors share.
#pragma once

#include "core/base.h"
#include "fms/fm.h"
#include "fms/fms.h"
#include "process/em.h"

// The call block of one execution of an event point: filled by the entries
// below, read by the executor and by every instruction handler.
struct ii_regs;

struct ii_call {
  PCB *pcb;        // the running process
  u32 entry;       // inst_addr of the first instruction, then its ref32
  u32 errs;        // error messages added during the execution
  u32 wrns;        // warning messages added
  u16 ep;          // the event point
  u16 pad;         // not used
  u32 tf;          // T/F result: 1023, or the mask END and EXIT COND leave
  arb *cur_msgs;   // the process's current message list, at entry
  arb *prev_msgs;  // its previous one
  u16 flag9;       // cleared at entry
};

// Every level of a T/F mask blank.
inline constexpr u32 kTfBlank = 1023;

// Once at start-up after the statement compiler's: the instruction trace of
// VELT_INST_TRACE, the interpreter pool, the handler table, the traps switch
// of VELT_DB_TRAPS, and the points below that the interpreter fills.
void ii_init();

// Runs the code of an event point. All five clear the call block's counts
// and answer false without running anything when the entry's page is
// 0xFFFF (no code); else they run it and answer true.
bool II_EXEC_ANY(PCB *pcb, u16 ep, ii_call *c);
// The process's own event points 1 to 11.
bool II_EXEC_PROC(PCB *pcb, u16 ep, ii_call *c);
// The current frame's (21 to 25), the current image's (41 to 46), a child
// record's (61 and 62) event points.
bool II_EXEC_FRM(PCB *pcb, u16 ep, ii_call *c);
bool II_EXEC_IMG(PCB *pcb, u16 ep, ii_call *c);
bool II_EXEC_CHLD(PCB *pcb, const u8 *child, u16 ep, ii_call *c);
// An entry the caller gives (file processes, scans).
bool II_EXEC_MISC(PCB *pcb, u16 ep, ii_call *c, inst_addr entry);
// An entry that an earlier run already relocated: the ref32 that run left
// in its call block's entry. The module stays loaded between the runs (its
// code lies where the first run found it); the entry is not looked up again.
bool II_EXEC_REF(PCB *pcb, u16 ep, ii_call *c, u32 ref);
// The text tests of an entry run by II_EXEC_REF, decoded once and kept by
// the caller in a block of its pool (freed with the pool).
struct ii_tests;
ii_tests *ii_tests_new(mm_pool_rec *pool);
// II_EXEC_REF, the tests from the entry, where they make one, run from
// kept while nothing looks at their instructions. check: whether the
// instructions are compared with the copy kept of them, as at the first run
// of a stretch of runs through which the caller holds them unchanged.
bool II_EXEC_REF(PCB *pcb, u16 ep, ii_call *c, u32 ref, ii_tests *kept, bool check);

// The argument block of ii_proc_exec, the form run under a scope frame.
struct ii_proc_args {
  PCB *pcb;
  ii_call *call;
  u16 ep;
  bool result;
};
bool ii_proc_exec(ii_proc_args *a);

// The execution loop over the call block's entry (filled). Its answer is
// not used.
u32 ii_exec(ii_call *c);

// True for the system's own applications, whose design files are version
// "00".
bool ii_sys_app(const char *app);
// The application's ELEMENT design file opened for reading at the base scope
// level (version "00" for the system's own applications, else ver), or null.
arb *ii_open_delem_fi(const char *app, const char *ver);

// The start of the debugger's block of a process (PCB dbg): the fields the
// interpreter uses.
struct dbg_blk_head {
  u8 err_stop;  // the debugger stops at run-time errors
  u8 pad[3];
  u32 err_msg;  // the message number of the error shown
  i32 cur[2];   // the current-statement markers; -1 none
};

namespace velt {

// ---- Registration points of the debugger, the frame processor, the
// runtime services and the run-time trace. Unset, each gives what is said.

// The debugger takes the process (true), with the flag of the caller.
// Unset: false.
inline bool (*dbg_init_point)(PCB *pcb, int flag) = nullptr;
// Shows the debugger at the current statement of the call block's process,
// with the registers (the debugger may set the program counter): 1 with
// the command the user left it by in *key. Unset: 0.
inline u8 (*dbg_stmt_point)(ii_call *c, ii_regs *r, u32 *key) = nullptr;
// A watched field changed. Unset: false.
inline bool (*dbg_chk_watches_point)(PCB *pcb) = nullptr;
// The window of the image the process shows (flag 1: the current one).
// Unset: null.
inline void *(*fp_get_reg_point)(PCB *pcb, u8 flag) = nullptr;
// The run-time error display of the error record (rec, len bytes): the key
// it was left by. Unset: nothing is shown, 0.
inline u32 (*rt_err_point)(PCB *pcb, const u8 *rec, u32 len) = nullptr;
// The run-time trace entry: flags, the entry's handle (0 at the entry
// itself), the message, the process and the call block; the handle of a
// traced entry, 0 when nothing is traced. Unset: 0.
inline u32 (*trace_velt_point)(u32 flags, u32 handle, u32 msg, PCB *pcb, ii_call *c) = nullptr;

}  // namespace velt
