// What the screen statements share: the predefined fields they read, the
// entry-level test, the window of the image shown; and the register loads.
#include "interp/ii_img.h"

#include <cstring>

#include "dict/pdf.h"
#include "interp/ii_err.h"
#include "process/pc_rec.h"

using namespace velt;

u8 velt::ii_entry_level(PCB *pcb) {
  const u8 *p = pcb_pdf(pcb, pdf::PDF6, pdf::kPdfEntryLevel + 1);
  return p != nullptr ? p[pdf::kPdfEntryLevel] : 0;
}

u8 velt::ii_phase(PCB *pcb) {
  const u8 *p = pcb_pdf(pcb, pdf::PDF6, pdf::kPdfInteractivePhase + 1);
  return p != nullptr ? p[pdf::kPdfInteractivePhase] : 0;
}

bool velt::ii_level_ok(PCB *pcb, const u8 *itm) {
  return itm[citm_rec::kMode] <= ii_entry_level(pcb) || ii_phase(pcb) == 7;
}

reg *velt::ii_img_window(PCB *pcb, u8 flag) {
  return fp_get_reg_point != nullptr ? static_cast<reg *>(fp_get_reg_point(pcb, flag)) : nullptr;
}

// ---- LD_REG_1 to LD_REG_4 ----

namespace {
template <int N>
void ld_reg(ii_regs *r) {
  r->r[N] = ii_u32(r, 4);
  PC_ADJUST(8, r);
}
}  // namespace

void inst_ld_reg_1(ii_call *, ii_regs *r) { ld_reg<0>(r); }
void inst_ld_reg_2(ii_call *, ii_regs *r) { ld_reg<1>(r); }
void inst_ld_reg_3(ii_call *, ii_regs *r) { ld_reg<2>(r); }
void inst_ld_reg_4(ii_call *, ii_regs *r) { ld_reg<3>(r); }
