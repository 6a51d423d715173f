// DEFINE's item numbers and UNDEFINE: DEF_ADD_APP chooses a free number,
// DEF_DETACH checks a given one, UNDEF removes the matching run-time items.
#include "interp/ii_def.h"

#include <cstring>

#include "core/mark.h"
#include "interp/ii_err.h"
#include "interp/ii_flow.h"
#include "process/em.h"
#include "process/pc_rec.h"

using namespace velt;

namespace {

constexpr const char *kModule = "II";
constexpr u32 kAddSize = 4;

def_itm *first_item(PCB *pcb) { return static_cast<def_itm *>(ii_itm_list(pcb)->first.get()); }
def_itm *next_item(const def_itm *d) { return static_cast<def_itm *>(d->link.next.get()); }

}  // namespace

u32 velt::def_compiled(const PCB *pcb) {
  const em *m = pcb->module.get();
  return m != nullptr ? m->itm_cnt : 0;
}

def_itm *velt::def_find(PCB *pcb, u32 num) {
  for (def_itm *d = first_item(pcb); d != nullptr; d = next_item(d))
    if (d->num == num) return d;
  return nullptr;
}

// The lowest number above the compiled items that no run-time item has.
void inst_def_add_app(ii_call *c, ii_regs *r) {
  u32 n = def_compiled(c->pcb) + 1;
  while (n <= kDefMaxNum && def_find(c->pcb, n) != nullptr) ++n;
  if (n > kDefMaxNum) {
    err_handler(r, c, kErrDefItem);
    return;
  }
  r->r[1] = n;
  r->itm_flag = 1;
  PC_ADJUST(kAddSize, r);
}

// A given number must be above the compiled items and free; else the
// DEF_ATTACH that follows does nothing. A number past 16 bits would be
// kept as another one's: it is refused alike.
void inst_def_detach(ii_call *c, ii_regs *r) {
  const u32 n = r->r[1];
  if (n <= kDefMaxNum && n > def_compiled(c->pcb) && def_find(c->pcb, n) == nullptr) {
    r->itm_flag = 1;
  } else {
    sys_err(kModule, __LINE__, "ii_exec() - can't modify DEFINE record");
    if (!SET_TF(kTfFalse, ii_u8(r, kDefLevel), r)) ii_damage(c, r, "T/F level outside the mask");
    r->itm_flag = 0;
  }
  PC_ADJUST(kDefSize, r);
}

void inst_undef(ii_call *c, ii_regs *r) {
  const u8 sel = ii_u8(r, kUndefSel);
  if (sel > 4) ii_damage(c, r, "UNDEF selector outside 0 to 4");
  if (sel == 4 && (r->r[1] & 0xFFFF) <= def_compiled(c->pcb)) {
    err_handler(r, c, kErrDefNotRt);
    return;
  }
  const u8 *ap = r->pc + kDefAp;
  const u8 *name = r->pc + kDefName;
  // Items keep their occurrence and number in 16 bits: a wider register
  // names none of them.
  const u32 occ = r->r[0], num = r->r[1];
  for (def_itm *d = first_item(c->pcb); d != nullptr;) {
    def_itm *next = next_item(d);
    bool match = true;
    if (sel >= 1) match = std::memcmp(d->ap, ap, sizeof d->ap) == 0;
    if (sel >= 2) match = match && std::memcmp(d->name, name, sizeof d->name) == 0;
    if (sel == 3) match = match && get_u16le(d->itm + citm_rec::kOcc) == occ;
    if (sel == 4) match = match && d->num == num;
    if (match) undef_itm(c, d);
    d = next;
  }
  PC_ADJUST(kUndefSize, r);
}
