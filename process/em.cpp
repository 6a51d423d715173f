// The routines that turn a module's numbers into references, and the
// header's file form.
#include "process/em.h"

#include <cassert>
#include <cstring>

#include "core/com.h"
#include "core/ut.h"

// Swaps a number held in a 4-byte field for the ref32 of what it names, and copies the header to
// and from its file form. The relocators share one contract: every check comes before the single
// write, so a false answer leaves the field as it was. Nothing marks a field as done, so each must
// be relocated once only; a second pass would read an address as a number.
bool CNST_RLOC(const em *m, u8 *operand) {
  const u32 n = velt::get_u32le(operand);
  const u8 *target;
  if (n >= kCnstCom) {
    if (n - kCnstCom >= sizeof(com_area)) return false;
    target = reinterpret_cast<const u8 *>(com) + (n - kCnstCom);
  } else {
    arb *cnst = m->sub[kEmCnst].get();
    if (n == 0 || n > m->cnst_cnt || cnst == nullptr) return false;
    target = MADDR(cnst, n);
    if (target == nullptr) return false;
  }
  velt::put_u32le(operand, velt::to_off(target));
  return true;
}

bool INST_RLOC(u8 *operand, arb *inst) {
  const u16 page = velt::get_u16le(operand);
  const u16 off = velt::get_u16le(operand + 2);
  // Offset 2016 passes, the end of the ordinary instructions; 2014 fails because it is not a
  // multiple of 4.
  if (page == 0 || page == kNoPage || off % 4 != 0 || off > kPageUse || inst == nullptr) return false;
  const u8 *rec = MADDR(inst, page);
  if (rec == nullptr) return false;
  velt::put_u32le(operand, velt::to_off(rec + off));
  return true;
}

bool HAS_RPT_PROC(const em *m) {
  if (ut_is_all(m->rpt_name, ' ', sizeof m->rpt_name)) return false;
  // A process of the same name under another ap still counts as a different one.
  return std::memcmp(m->rpt_name, m->name, sizeof m->name) != 0 || std::memcmp(m->rpt_ap, m->ap, sizeof m->ap) != 0;
}

bool velt::em_ira_slot(const em *m, u8 *field) {
  const u32 i = get_u32le(field);
  u32 *ira = m->ira.get();
  // The table has dlf_cnt + 1 slots, so index dlf_cnt is valid.
  if (i == 0 || i > m->dlf_cnt || ira == nullptr) return false;
  put_u32le(field, to_off(&ira[i]));
  return true;
}

namespace {

void clear_run_time(u8 *bytes) {
  for (const velt::em_range &r : velt::kEmRunTime) std::memset(bytes + r.off, 0, r.len);
}

}  // namespace

void velt::em_to_file(const em *m, u8 *out) {
  assert(!m->relocated && "only an unrelocated module is saved");
  std::memcpy(out, m, kEmSize);
  clear_run_time(out);
}

void velt::em_from_file(em *m, const u8 *rec, mm_pool_rec *pool, u32 level) {
  std::memcpy(m, rec, kEmSize);
  // Must precede the two stores below: pool and level lie in the cleared range at 1332.
  clear_run_time(reinterpret_cast<u8 *>(m));
  m->pool = pool;
  m->pool_level = level;
}
