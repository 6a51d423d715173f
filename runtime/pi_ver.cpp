// The version under which a process refers to an application.
#include "runtime/pi_ver.h"

#include "dict/pdf.h"
#include "fms/fm.h"
#include "fms/fms.h"
#include "interp/ii_err.h"

using namespace velt;

const char *pi_get_ver(PCB *pcb, const char *ap) {
  if (IS_ZOZ_AP(ap)) return "00";
  while (pcb != nullptr) {
    if (const u8 *pdf4 = pcb_pdf4(pcb, pdf::kPdfNextVersion + 2)) {
      const char *next = reinterpret_cast<const char *>(pdf4 + pdf::kPdfNextVersion);
      // Blank or zero bytes give no version: an area not yet set holds
      // zeros.
      if ((next[0] != ' ' && next[0] != 0) || (next[1] != ' ' && next[1] != 0)) return next;
    }
    PCB *parent = pcb->inv.parent.get();
    if (!IS_ZOZ_AP(pcb->inv.ap) || parent == nullptr) return pcb->inv.ver;
    pcb = parent;
  }
  return "  ";
}
