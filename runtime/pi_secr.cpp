// Execution security: the class test of a security profile, the check of a
// new process and the later tests of statements, items and fields.
#include <cstring>

#include "core/com.h"
#include "core/ut.h"
#include "dict/pdf.h"
#include "interp/ii_err.h"
#include "process/em.h"
#include "runtime/pi_exec.h"
#include "runtime/pi_rd.h"

using namespace velt;

namespace {

constexpr u8 kPhaseSecured = 2;
// The classes the profile's bit map holds.
constexpr i32 kLastClass = static_cast<i32>((kProfLen - kProfClasses) * 8) - 1;
static_assert(kLastClass == 10207);

const char *blank3() { return com->blanks; }

}  // namespace

// Class n is bit n mod 8 (from the least significant) of byte n div 8 of
// the map; a class outside the map is refused.
u8 velt::class_allowed(const u8 *prof, i32 cls) {
  if (cls < 0 || cls > kLastClass) return 0;
  return (prof[kProfClasses + cls / 8] >> (cls % 8)) & 1;
}

u8 chk_exec_secr(PCB *pcb, PCB *parent) {
  const char *db = blank3();
  if (parent != nullptr) {
    const u8 *pdf3 = pcb_pdf(parent, pdf::PDF3, pdf::kPdfSelectedDatabase + 3);
    const u8 *pdf5 = pcb_pdf(parent, pdf::PDF5, pdf::kPdfProcessDatabase + 3);
    if (pcb->inv.kind == 2 && pdf3 != nullptr && pdf3[pdf::kPdfSelectedDatabase] != ' ')
      db = reinterpret_cast<const char *>(pdf3 + pdf::kPdfSelectedDatabase);
    else if (pdf5 != nullptr)
      db = reinterpret_cast<const char *>(pdf5 + pdf::kPdfProcessDatabase);
  }
  const u8 *user = com->user_rec.get();
  pi_attach_dprof(pcb, user != nullptr ? reinterpret_cast<const char *>(user + kUsrProfile) : com->blanks, db);
  const u8 *prof = pcb->prof.get();
  if (prof == nullptr) return 1;
  if (!ut_is_all(db, ' ', 3)) {
    const u8 *dbxap = pi_get_ddbxap(db, pcb->inv.ap);
    if (dbxap == nullptr) return 0;
    if (dbxap[6] != kPhaseSecured) return 1;
  }
  const em *m = pcb->module.get();
  const i32 cls = m != nullptr ? m->exec_secr : -1;
  return cls == -1 ? 1 : class_allowed(prof, cls);
}

u8 pi_chk_secr(i32 cls, PCB *pcb) {
  if (cls == -1 || pcb == nullptr || pcb->prof.get() == nullptr) return 1;
  const u8 *pdf5 = pcb_pdf(pcb, pdf::PDF5, pdf::kPdfOperationalPhase + 1);
  if (pdf5 == nullptr || pdf5[pdf::kPdfOperationalPhase] != kPhaseSecured) return 1;
  return class_allowed(pcb->prof.get(), cls);
}
