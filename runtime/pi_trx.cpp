// PI_TRX_CTL: the code, the file and the argument from the PASS list, and
// the one operation they name.
#include "runtime/pi_trx.h"

#include <vector>

#include "fms/fm.h"
#include "interp/ii_call.h"
#include "types/delem.h"
#include "types/pd.h"

using namespace velt;

namespace {

// A passed value as a code: by its element type and length.
u32 code_of(const ii_passed &p) {
  const u8 *d = p.data;
  if (d == nullptr) return 0;
  switch (p.type) {
    case ET_BIN:
      if (p.len == 1) return d[0];
      if (p.len == 2) return get_u16le(d);
      if (p.len == 4) return get_u32le(d);
      return 0;
    case ET_PD:
      return p.len != 0 ? static_cast<u32>(pd_cvb(d, p.len)) : 0;
    case ET_PD_VAR:
      return p.len >= sizeof(pd_var) ? static_cast<u32>(pd_var_bin(reinterpret_cast<const pd_var *>(d))) : 0;
    default:
      return 0;
  }
}

}  // namespace

u32 pi_trx_ctl(PCB *pcb) {
  const u32 n = ii_pass_list(pcb, nullptr, 0);
  std::vector<ii_passed> items(n);
  const u32 got = ii_pass_list(pcb, items.data(), n);
  u32 code = 0;
  void *arg = nullptr;
  arb *file = nullptr;
  bool file_passed = false;
  for (u32 i = 0; i < got && i < n; ++i) {
    const ii_passed &p = items[i];
    if (p.kind == kPassFile) {
      file = ii_passed_file(p);
      file_passed = true;
      continue;
    }
    if (!pass_is_data(p.kind)) continue;
    if (code == 0) {
      code = code_of(p);
    } else if (code == kTrxMode) {
      arg = p.data;
    }
  }
  switch (code) {
    case kTrxCommit:
      return fm_commit(kCommitForce);
    case kTrxRelease:
      // A passed file that is not open releases nothing, not every hold.
      if (file_passed && file == nullptr) return 0;
      return fm_release(file);
    case kTrxMode:
      return sb_transact_point != nullptr ? sb_transact_point(code, 0, arg) : 0;
    default:
      return sb_transact_point != nullptr ? sb_transact_point(code, 0, nullptr) : 0;
  }
}

u32 ifn_pi_trx_ctl(const ii_args &a) {
  PCB *pcb = a.pcb != nullptr ? a.pcb : ii_current_caller();
  return pcb != nullptr ? pi_trx_ctl(pcb) : 0;
}
