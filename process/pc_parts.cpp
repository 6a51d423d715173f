// The compilers of children, selections and queries, as far as
// they are built: a process without design records of their kind compiles,
// one with such records does not.
#include "process/pc.h"
#include "process/pc_int.h"
#include "process/pc_rec.h"

namespace velt {
namespace {

// True when the process has no record in the design file of the slot (the
// slot holds the path over the process's records, or nothing).
bool none_of(pc_blk *pc, cap_slot s, u16 len) {
  if (pc->cap == nullptr) return true;
  arb *a = static_cast<arb *>(from_off(get_u32le(pc->cap + cap_rec::kSlots + 4 * s)));
  return a == nullptr || !pc_first(pc, a, len);
}

}  // namespace
}  // namespace velt

using namespace velt;

bool pc_slct(pc_blk *pc) { return none_of(pc, kSlotSelect, cat_rec_len("SELECT")); }
