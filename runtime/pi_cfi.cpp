// A file's CFI record by its key, and record-level read security.
#include "runtime/pi_cfi.h"

#include <cstring>

#include "core/ref32.h"
#include "core/ut.h"
#include "fms/fm.h"
#include "process/em.h"
#include "process/pc_int.h"
#include "process/pc_rec.h"

using namespace velt;

namespace {

// A security class code is four characters.
constexpr u32 kClassLen = 4;

}  // namespace

u8 *velt::pcb_profile(const PCB *pcb) {
  return static_cast<u8 *>(from_off(get_u32le(reinterpret_cast<const u8 *>(pcb) + kPcbProfile)));
}

void velt::pcb_set_profile(PCB *pcb, const u8 *profile) {
  put_u32le(reinterpret_cast<u8 *>(pcb) + kPcbProfile, profile != nullptr ? to_off(profile) : 0);
}

u8 *pi_get_cfi(const em *m, const u8 *key) {
  arb *cfis = m != nullptr ? m->sub[kEmCfi].get() : nullptr;
  if (cfis == nullptr || key == nullptr) return nullptr;
  // The read takes the key fields from its buffer: a copy, so that the
  // caller's bytes stay as they are.
  u8 proto[cfi_rec::kLen];
  std::memset(proto, ' ', sizeof proto);
  std::memcpy(proto + cfi_rec::kAp, key + cfi_rec::kAp, 3);
  std::memcpy(proto + cfi_rec::kFile, key + cfi_rec::kFile, 8);
  return pc_read_at(cfis, 0, proto);
}

u8 pi_chk_acc_secr(PCB *pcb, const u8 *rec, i32 offset) {
  if (offset < 0 || rec == nullptr) return 1;
  const u8 *profile = pcb != nullptr ? pcb_profile(pcb) : nullptr;
  if (profile == nullptr) return 1;
  const em *m = pcb->module.get();
  if (m != nullptr && m->acc_secr != 0) return 1;
  char code[kClassLen];
  std::memcpy(code, rec + offset, kClassLen);
  const i32 n = ut_xlate_secr(code);
  if (n < 0) return 1;
  return (profile[kProfileClassMap + n / 8] >> (n % 8)) & 1;
}
