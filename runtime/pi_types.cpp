// The rows of the process types and the invocation's calls through them.
#include "runtime/pi_types.h"

#include "core/mark.h"
#include "core/ss.h"
#include "core/ut.h"
#include "fms/fm.h"

using namespace velt;

namespace {

constexpr char kModule[] = "pi_types";
constexpr u32 kEndEnd = 2;
constexpr u32 kEndAbort = 4;

// The row of a known type; null after the system error for another.
const pi_type_fns *row(const PCB *pcb) {
  const u8 type = pcb->inv.type;
  // The range test comes before the indexing: pi_types has 11 entries, so type 11 would read past
  // its end.
  if (pi_known_type(type)) return &pi_types[type];
  sys_err(kModule, __LINE__, "invoc_proc() - bad proc. type");
  return nullptr;
}

struct report {
  const char *module;
  u32 line;
  const char *text;
};

// The text goes through "%s" so that a percent sign in it is not taken as a format.
void show(report *r) { sys_err(r->module, r->line, "%s", r->text); }

}  // namespace

void velt::pi_fail(const char *module, u32 line, const char *text, u32 status) {
  report r{module, line, text};
  // The nested frame catches a CANCEL's unwind; its result is dropped, so the unwind below still
  // carries the given status.
  MARK(kMarkNested, show, &r, ut_cleanup);
  unwind_to_frame(status);
}

bool pi_break_is_loops(const PCB *pcb) {
  while (pcb != nullptr && pcb->inv.type == kTypeSubr) pcb = pcb->inv.parent.get();
  // Type 6 under 6 under 3 gives true, under 2 false; a chain of only subroutines runs out at
  // null, also false.
  return pcb != nullptr && pi_loop_type(pcb->inv.type);
}

bool pi_loop_break(const u8 *cancel_ok) {
  if ((dbg_ctl_word & kDbgCtlBreak) == 0) return false;
  // Cleared before CANCEL OK is looked at, so a refused request does not come up again at the next
  // record.
  dbg_ctl_word &= ~kDbgCtlBreak;
  return cancel_ok != nullptr && cancel_ok[0] == '1';
}

void pi_type_setup(PCB *pcb, void **work) {
  if (const pi_type_fns *f = row(pcb); f != nullptr && f->setup != nullptr) f->setup(pcb, work);
}

u32 pi_type_cleanup(PCB *pcb, void *work) {
  const pi_type_fns *f = row(pcb);
  return f != nullptr && f->cleanup != nullptr ? f->cleanup(pcb, work) : 0;
}

void pi_type_upd_stat(PCB *pcb) {
  if (const pi_type_fns *f = row(pcb); f != nullptr && f->upd_stat != nullptr) f->upd_stat(pcb);
}

void pi_type_main(PCB *pcb) {
  const u8 type = pcb->inv.type;
  if (type == kTypeSubr) unwind_to_frame(kEndEnd);
  void (*fn)(PCB *) = nullptr;
  if (pi_known_type(type)) {
    const pi_type_fns &f = pi_types[type];
    // No fallback to exec: type 2 with auto_mode 1 and no auto_exec leaves fn null, while type 4
    // takes exec.
    fn = pi_has_auto(type) && pcb->inv.auto_mode != 0 ? f.auto_exec : f.exec;
  }
  if (fn == nullptr) pi_fail(kModule, __LINE__, "invoc_proc() - bad proc type", kEndAbort);
  fn(pcb);
}
