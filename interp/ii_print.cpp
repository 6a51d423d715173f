// PRINT (8 bytes: +4 the text's length; R1 the text, L2 the first column,
// L3 the rows, L4 the columns). Outside an output or inquiry process it
// does nothing.
#include "interp/ii_print.h"

#include "fms/fm.h"
#include "interp/ii_err.h"
#include "interp/ii_flow.h"

using namespace velt;

namespace {

constexpr u32 kSize = 8;
constexpr u8 kTypeOutput = 3;
constexpr u8 kTypeInquiry = 9;

bool in_range(u16 v, u16 max) { return v >= 1 && v <= max; }

}  // namespace

void inst_print(ii_call *c, ii_regs *r) {
  PCB *pcb = c->pcb;
  if (pcb->inv.type != kTypeOutput && pcb->inv.type != kTypeInquiry) return PC_ADJUST(kSize, r);
  const u16 col = r->l[1], rows = r->l[2], cols = r->l[3];
  if (r->r[0] == 0 || !in_range(col, kPrintMaxCol) || !in_range(rows, kPrintMaxRows) ||
      !in_range(cols, kPrintMaxCols) || op_print_point == nullptr ||
      op_print_point(pcb, ii_reg(r, 0), ii_u32(r, 4), col, rows, cols) == 0) {
    err_handler(r, c, kErrPrint);
    return;
  }
  PC_ADJUST(kSize, r);
}
