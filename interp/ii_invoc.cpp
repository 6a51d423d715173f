// INVOKE: another process run as a child, related or new invocation of the
// running one, waited for; only a fatal end (37) fails the statement.
#include <cstring>

#include "core/invoc.h"
#include "core/mark.h"
#include "core/ss.h"
#include "core/ut.h"
#include "dict/pdf.h"
#include "fms/fm.h"
#include "interp/ii_call.h"
#include "interp/ii_err.h"
#include "interp/ii_flow.h"
#include "process/pc_err.h"

using namespace velt;

namespace {

// Maps types 1 to 6 onto table slots 0 to 5, so 2 gives INPUT FAILED; 0 or anything above 6, such
// as 88, takes the general text.
const char *failure_text(u8 type) {
  static const char *const kTexts[] = {"MENU FAILED",   "INPUT FAILED", "OUTPUT FAILED",
                                       "ACTION FAILED", "QUERY FAILED", "SUBROUTINE FAILED"};
  return type >= 1 && type <= 6 ? kTexts[type - 1] : "INVOCATION FAILED";
}

}  // namespace

void inst_invoc(ii_call *c, ii_regs *r) {
  PCB *pcb = c->pcb;
  const u32 L = ii_u32(r, 4);
  const u8 type = ii_u8(r, 8);
  const char *ap = reinterpret_cast<const char *>(r->pc + 9);
  // Neither operand is terminated: the application fills bytes 9 to 11 and the name bytes 12 to
  // 41, so both are compared and copied by length.
  const char *name = reinterpret_cast<const char *>(r->pc + 12);
  const u8 kind = ii_u8(r, 42);
  const u8 chain = ii_u8(r, 43);
  const u8 action = ii_u8(r, 44);
  // The record lies in the engine region: the process runtime keeps
  // references to it.
  auto *inv = static_cast<invoc *>(MM_ALLOC(mm_generic_pool(), sizeof(invoc)));
  std::memset(static_cast<void *>(inv), 0, sizeof *inv);
  // This copy must precede the stores below, which override it; a field not set there keeps the
  // copied value, or zero when pi_invoc_point is null.
  if (pi_invoc_point != nullptr) std::memcpy(static_cast<void *>(inv), pi_invoc_point, sizeof *inv);
  if (kind == 0) {
    inv->surface1 = pcb->inv.surface1;
    inv->surface2 = pcb->inv.surface2;
  }
  const u8 *pdf4 = pcb_pdf4(pcb, pdf::kPdfNextProcessName + 30);
  std::memcpy(
      inv->ap,
      ut_is_all(ap, ' ', 3) && pdf4 != nullptr ? pdf4 + pdf::kPdfNextApplication : reinterpret_cast<const u8 *>(ap), 3);
  // The version has no operand in the statement: a non-blank NEXT VERSION wins, otherwise the
  // running process's own version is used.
  if (pdf4 != nullptr && !ut_is_all(pdf4 + pdf::kPdfNextVersion, ' ', 2))
    std::memcpy(inv->ver, pdf4 + pdf::kPdfNextVersion, 2);
  else
    std::memcpy(inv->ver, pcb->inv.ver, 2);
  std::memcpy(inv->name,
              ut_is_all(name, ' ', 30) && pdf4 != nullptr ? pdf4 + pdf::kPdfNextProcessName
                                                          : reinterpret_cast<const u8 *>(name),
              30);
  inv->type = type;
  inv->kind = kind;
  inv->parent = pcb;
  inv->chain = chain == '1' ? 2 : 1;
  // Starting from the fatal end makes the statement fail when no process runtime is set.
  u32 end = kEndFatal;
  if (pi_exec_point != nullptr) {
    try {
      pi_exec_point(inv);
    } catch (...) {
      // An exception skips the mm_free below, so the record is released here before it travels on.
      mm_free(inv);
      throw;
    }
    // The status must be read before the record is freed.
    end = inv->end_status;
  }
  mm_free(inv);
  if (end == kEndFatal) {
    ss_reset_sig_handler();
    ii_fail_action(c, r, L, action, failure_text(type));
  } else {
    SET_TF(kTfTrue, L, r);
  }
  PC_ADJUST(52, r);
}
