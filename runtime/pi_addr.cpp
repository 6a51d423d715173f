// The address of a piece of a process's data.
#include "runtime/pi_addr.h"

#include <cstring>

#include "core/ref32.h"
#include "fms/fm.h"
#include "process/em.h"
#include "process/pc_rec.h"

using namespace velt;

// Scans the module's data locations in order and follows the first match through its IRA entry to
// the data. If that match fails a later check the answer is null; further matches are not tried.
u8 *pi_find_addr(PCB *pcb, const char *ap, u32 id, u8 type, i32 offset, u32 *slot) {
  const em *m = pcb != nullptr ? pcb->module.get() : nullptr;
  if (m == nullptr || ap == nullptr || m->ira.get() == nullptr || m->dlf.get() == nullptr) return nullptr;
  // Id 1000005 splits into kind 1 and element number 5.
  const u8 kind = static_cast<u8>(id / 1000000);
  const u32 num = id % 1000000;
  // The bound is inclusive: dlf_cnt is the last index.
  for (u32 i = 0; i <= m->dlf_cnt; ++i) {
    const u8 *d = m->dlf.get() + static_cast<size_t>(i) * dlf_rec::kLen;
    if (d[dlf_rec::kKind] != kind || get_u32le(d + dlf_rec::kNum) != num || d[dlf_rec::kType] != type ||
        get_u32le(d + dlf_rec::kOff) != 0 || std::memcmp(d + dlf_rec::kAp, ap, 3) != 0)
      continue;
    const u32 ira = get_u32le(d + dlf_rec::kIra);
    // An offset outside the area would reach the next area or past them all.
    if (offset < 0 || static_cast<u32>(offset) >= get_u32le(d + dlf_rec::kSize) || ira > m->dlf_cnt) return nullptr;
    auto *data = static_cast<u8 *>(from_off(m->ira.get()[ira]));
    if (data == nullptr) return nullptr;
    // Set only on success, so a null answer leaves the caller's value unchanged.
    if (slot != nullptr) *slot = ira;
    return data + offset;
  }
  return nullptr;
}
