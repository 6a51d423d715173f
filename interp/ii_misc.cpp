// The debugger's stop routine and TRAP, the COPY markers and the
// instructions that do nothing.
#include "core/com.h"
#include "core/mark.h"
#include "core/ss.h"
#include "dict/pdf.h"
#include "fms/fm.h"
#include "interp/ii.h"
#include "interp/ii_err.h"
#include "interp/ii_flow.h"

using namespace velt;

namespace {

constexpr int kDbgStepOn = 5;        // sets the step bits 0x10001
constexpr int kDbgStepOff = 6;       // clears step bit 1
constexpr int kDbgStmtModeOff = 12;  // clears the bits 0x20000 and 0x40000

}  // namespace

// Stops in the debugger when it takes the process; the program counter is
// left where it is, so the instruction stopped at runs next.
void inst_step_break(ii_call *c, ii_regs *r) {
  PCB *pcb = c->pcb;
  if (dbg_init_point == nullptr || !dbg_init_point(pcb, 0)) {
    ii_dbg_ctl(kDbgStepOff);
    if (dbg_cleanup_point != nullptr) dbg_cleanup_point(pcb);
    return;
  }
  ii_dbg_ctl(kDbgStepOn);
  ii_dbg_ctl(kDbgStmtModeOff);
  u32 key = 0;
  if (dbg_stmt_point != nullptr && dbg_stmt_point(c, r, &key) && key == kOptionCancel) {
    pcb_set_option_cancel(pcb);
    unwind_to_frame(kEndDbgCancel);
  }
}

void inst_trap(ii_call *c, ii_regs *r) {
  // A breakpoint on the TRAP has had its stop already.
  if (com->no_dbg_traps == 0 && !(r->pc[2] & kIiBreak)) inst_step_break(c, r);
  PC_ADJUST(4, r);
}

void rloc_copy(ii_call *c, ii_regs *r) { ii_rloc(c, r, {4}); }
void inst_copy(ii_call *, ii_regs *r) { PC_ADJUST(12, r); }
void inst_end_copy(ii_call *, ii_regs *r) { PC_ADJUST(4, r); }
void inst_ghost_nop(ii_call *, ii_regs *r) { PC_ADJUST(4, r); }
