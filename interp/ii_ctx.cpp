// The process-context routines of the runtime services.
#include "interp/ii_ctx.h"

#include "core/mark.h"
#include "fms/fm.h"
#include "fms/fms.h"
#include "runtime/pi_pcb.h"
#include "runtime/pi_rd.h"

using namespace velt;

namespace {
constexpr char kModule[] = "RT";
}  // namespace

// A null argument is reported through sys_err and a missing PDF or user slot returns silently;
// either way PDF0 is left as it was.
void rt_dflt_disp(PCB *pcb, const char *db) {
  if (pcb == nullptr) {
    sys_err(kModule, __LINE__, "NULL pcb pointer");
    return;
  }
  if (db == nullptr) {
    sys_err(kModule, __LINE__, "NULL database ID pointer");
    return;
  }
  u8 *pdf0 = pi_pdf(pcb, pdf::PDF0, pdf::kPdfSubmitBanner + 1);
  const u8 *pdf5 = pi_pdf(pcb, pdf::PDF5, pdf::kPdfProcessDatabase + 3);
  const u8 *pdf6 = pi_pdf(pcb, pdf::PDF6, pdf::kPdfProcessApplication + 3);
  const u8 *user_id = pi_slot(pcb, kSlotUserId, pdf::kPdfUserIdLen);
  if (pdf0 == nullptr || pdf5 == nullptr || pdf6 == nullptr || user_id == nullptr) return;
  const char *app = reinterpret_cast<const char *>(pdf6 + pdf::kPdfProcessApplication);
  // Only the application is swapped, the database still coming from this process's own PDF5. The
  // search goes up one level, and without the parent's PDF6 the process's own application stays.
  if (PCB *parent = pcb->inv.parent.get(); parent != nullptr && IS_ZOZ_AP(app)) {
    if (const u8 *p6 = pi_pdf(parent, pdf::PDF6, pdf::kPdfProcessApplication + 3))
      app = reinterpret_cast<const char *>(p6 + pdf::kPdfProcessApplication);
  }
  // Row order is the precedence, user first and system last. DBXAP is keyed by the database in
  // PDF5 but DATABASE by the db argument, so the two can differ.
  const disp_src srcs[] = {
      {pi_get_dusr(reinterpret_cast<const char *>(user_id)), kUsrDisp1, kUsrDisp2},
      {pi_get_ddbxap(reinterpret_cast<const char *>(pdf5 + pdf::kPdfProcessDatabase), app), kDbxapDisp1, kDbxapDisp2},
      {pi_get_ddb(db), kDdbDisp1, kDdbDisp2},
      {pi_get_dsysparm(), kSysparmDisp1, kSysparmDisp2},
  };
  // The count must match the rows of srcs.
  pi_set_disp(pdf0, srcs, 4);
}
