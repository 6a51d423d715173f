// err_handler: where a run-time error goes. An overflow under ON OVERFLOW
// continues at the target; otherwise the debugger may take the error stop
// and let the user go on; failing that the event point ends and the scope
// unwinds.
#include "core/mark.h"
#include "dict/pdf.h"
#include "fms/fm.h"
#include "interp/ii.h"
#include "interp/ii_err.h"
#include "interp/ii_int.h"

using namespace velt;

namespace {

constexpr u32 kKeyAgain = 100;  // the debugger screen asks to be shown again

}  // namespace

u8 err_handler(ii_regs *r, ii_call *c, u32 msg) {
  if (msg == kErrOverflow && r->overflow != nullptr) {
    r->pc = r->overflow;
    return 0;
  }
  PCB *pcb = c->pcb;
  u32 key = 0;
  auto *dbg = static_cast<dbg_blk_head *>(pcb->dbg.get());
  if (dbg_init_point != nullptr && dbg_init_point(pcb, 1) && (dbg = static_cast<dbg_blk_head *>(pcb->dbg.get()))) {
    dbg->err_stop = 1;
    dbg->err_msg = msg;
    for (;;) {
      const bool shown = dbg_stmt_point != nullptr && dbg_stmt_point(c, r, &key) != 0;
      // The user chose to go on: the instruction at the program counter
      // runs next.
      if (dbg->err_stop == 0) return 0;
      if (!(shown && key == kKeyAgain)) break;
    }
    dbg->err_stop = 0;
  }
  ii_end_ep(c, r);
  if (key == kOptionCancel) {
    pcb_set_option_cancel(pcb);
    unwind_to_frame(kEndDbgCancel);
  }
  unwind_to_frame(kErrOverflow);
}
