// Operand loads: constants and data locations into the operand registers,
// occurrences, summary entries and their accumulators, the running scan's
// record, register offsets, the length registers; the shared routines of
// ii_ld.h.
//
// Invariants:
//   1. A register holds the ref32 of its operand's data; a relocated IRA
//      operand the ref32 of its slot, read at every run (the slot's data
//      address changes when the process's areas are swapped in).
//   2. A load that fails (an error, a missing table) leaves its register as
//      it was.
#include "interp/ii_ld.h"

#include <cstdio>
#include <cstring>

#include "core/com.h"
#include "core/mark.h"
#include "core/ss_path.h"
#include "fms/la.h"
#include "interp/ii_err.h"
#include "process/em.h"
#include "process/pl.h"
#include "types/pd.h"

using namespace velt;

namespace {

constexpr const char *kModule = "II";

// The register a family member sets: the opcode's distance from the
// family's first, in pairs.
int reg_of(const ii_regs *r, u16 first) { return ((ii_opcode(r->pc) & ~1u) - first) / 2; }

// A register number operand (1 to 4) as an index, -1 outside.
int reg_index(u8 n) { return n >= 1 && n <= 4 ? n - 1 : -1; }

// The register the byte at off names; outside 1 to 4 the system error of
// the routine, the instruction (size bytes) passed over and -1.
int reg_operand(ii_regs *r, u32 off, u32 size, const char *name) {
  const int n = reg_index(ii_u8(r, off));
  if (n >= 0) return n;
  sys_err(kModule, __LINE__, "%s() - unexpected case switch", name);
  PC_ADJUST(size, r);
  return -1;
}

void rloc_ira_at(ii_call *c, ii_regs *r) {
  ii_rloc_ira(c, r, 4);
  ii_rloc_done(c, r);
}

// ---- Loads of a family of four ----

constexpr u16 kCnst1 = 52, kIra1 = 60, kIraOcc1 = 68, kLdLen1 = 152, kLdLenVar1 = 160, kLdLenBin1 = 168;

void cnst_load(ii_regs *r) {
  r->r[reg_of(r, kCnst1)] = ii_u32(r, 4);
  PC_ADJUST(8, r);
}

void ira_load(ii_regs *r) {
  r->r[reg_of(r, kIra1)] = *ii_ptr<u32>(r, 4);
  PC_ADJUST(8, r);
}

void rloc_ira_occ(ii_call *c, ii_regs *r) {
  if (ii_u16(r, 12) == 0) ii_damage(c, r, "occurrence 0");
  rloc_ira_at(c, r);
}

void ira_occ_load(ii_regs *r) {
  r->r[reg_of(r, kIraOcc1)] = *ii_ptr<u32>(r, 4) + (ii_u16(r, 12) - 1u) * ii_u32(r, 8);
  PC_ADJUST(16, r);
}

void ld_len(ii_regs *r) {
  r->l[reg_of(r, kLdLen1)] = ii_u16(r, 4);
  PC_ADJUST(6, r);
}

// LD_LEN_PD_VAR and LD_LEN_BIN once the value is read.
void ld_len_of(ii_call *c, ii_regs *r, int n, i32 v) {
  const u16 low = ii_u16(r, 8), high = ii_u16(r, 10);
  if (v < 0 || v < low) {
    err_handler(r, c, kErrLenLow);
    return;
  }
  if (high != 0 && v > high) {
    err_handler(r, c, kErrLenHigh);
    return;
  }
  r->l[n] = v > 0xFFFF ? 0xFFFF : static_cast<u16>(v);
  PC_ADJUST(12, r);
}

void ld_len_var(ii_call *c, ii_regs *r) {
  i32 v = 0;
  if (!ii_var_bin(ii_ira_data(r, 4), &v)) {
    err_handler(r, c, kErrOverflow);
    return;
  }
  ld_len_of(c, r, reg_of(r, kLdLenVar1), v);
}

void ld_len_bin(ii_call *c, ii_regs *r) {
  ld_len_of(c, r, reg_of(r, kLdLenBin1), static_cast<i32>(get_u32le(ii_ira_data(r, 4))));
}

// OCC_PD and OCC_BIN once k is known.
void occ_add(ii_call *c, ii_regs *r, i32 k, const char *name) {
  const int n = reg_operand(r, 14, 16, name);
  if (n < 0) return;
  const u16 high = ii_u16(r, 12);
  if (k < 1 || (high != 0 && k > high)) {
    err_handler(r, c, kErrOccRange);
    return;
  }
  r->r[n] += static_cast<u32>(k - 1) * ii_u32(r, 8);
  PC_ADJUST(16, r);
}

}  // namespace

// ---- Shared routines ----

bool velt::ii_pd_wide_call(u8 *wide, const u8 *src, u32 len) { return ii_pd_wide(wide, src, len); }

bool velt::ii_var_wide(const u8 *var, u8 *wide, i32 *dec) {
  *dec = ii_var_dec(var);
  if (!ii_pd_wide(wide, var, kVarLen)) return false;
  if (*dec >= 0) return true;
  if (!pd_shft(wide, kWideLen, -*dec)) return false;
  *dec = 0;
  return true;
}

bool velt::ii_var_bin(const u8 *var, i32 *value) {
  u8 w[kWideLen];
  i32 dec = 0;
  if (!ii_var_wide(var, w, &dec)) return false;
  if (dec > 0) pd_shft(w, kWideLen, -dec);
  *value = pd_cvb(w, kWideLen);
  return true;
}

bool velt::ii_pd_store(u8 *dst, u32 len, u32 digits, const u8 *src, u32 src_len) {
  if (digits != 0) {
    u32 n = 0;
    SIG_DIGITS(src, static_cast<u16>(src_len), n);
    if (n > digits) return false;
  }
  return pd_set(dst, len, src, src_len);
}

bool velt::NULL_RLOC(PCB *pcb, u8 *ref, u8 kind) {
  em *m = pcb != nullptr ? pcb->module.get() : nullptr;
  if (m == nullptr) return false;
  if (kind == 2) return CNST_RLOC(m, ref);
  return pl_cache_rloc(m, ref, 2) == 1;
}

void velt::ii_missing(ii_call *c, ii_regs *r, const char *what) {
  const em *m = c->pcb != nullptr ? c->pcb->module.get() : nullptr;
  char text[200];
  std::snprintf(text, sizeof text, "II: %.3s %.30s: %s at %08X, opcode %u\n", m != nullptr ? m->ap : "   ",
                m != nullptr ? m->name : "", what, r->pc != nullptr ? to_off(r->pc) : 0,
                r->pc != nullptr ? ii_opcode(r->pc) : 0);
  if (la_sys_err_point != nullptr) {
    la_sys_err_point(text, 0);
  } else {
    la_sys_err(text, 0);
  }
  unwind_to_frame(kEndFatal);
}

// ---- CNST_n, IRA_n, IRA_OCC_n ----

#define II_LD_FAMILY(n)                                                     \
  void rloc_cnst_##n(ii_call *c, ii_regs *r) {                              \
    ii_rloc_cnst(c, r, 4);                                                  \
    ii_rloc_done(c, r);                                                     \
  }                                                                         \
  void inst_cnst_##n(ii_call *, ii_regs *r) { cnst_load(r); }               \
  void rloc_ira_##n(ii_call *c, ii_regs *r) { rloc_ira_at(c, r); }          \
  void inst_ira_##n(ii_call *, ii_regs *r) { ira_load(r); }                 \
  void rloc_ira_occ_##n(ii_call *c, ii_regs *r) { rloc_ira_occ(c, r); }     \
  void inst_ira_occ_##n(ii_call *, ii_regs *r) { ira_occ_load(r); }         \
  void inst_ld_len##n(ii_call *, ii_regs *r) { ld_len(r); }                 \
  void rloc_ld_len_pd_var##n(ii_call *c, ii_regs *r) { rloc_ira_at(c, r); } \
  void inst_ld_len_pd_var##n(ii_call *c, ii_regs *r) { ld_len_var(c, r); }  \
  void rloc_ld_len_bin##n(ii_call *c, ii_regs *r) { rloc_ira_at(c, r); }    \
  void inst_ld_len_bin##n(ii_call *c, ii_regs *r) { ld_len_bin(c, r); }
II_LD_FAMILY(1)
II_LD_FAMILY(2)
II_LD_FAMILY(3)
II_LD_FAMILY(4)
#undef II_LD_FAMILY

// ---- Occurrences ----

void rloc_occ_pd(ii_call *c, ii_regs *r) { rloc_ira_at(c, r); }
void inst_occ_pd(ii_call *c, ii_regs *r) {
  // The value rounded half up to a whole number: 2.5 is occurrence 3.
  u8 *s1 = r->s[0];
  i32 dec = 0;
  if (!ii_var_wide(ii_ira_data(r, 4), s1, &dec)) {
    err_handler(r, c, kErrOverflow);
    return;
  }
  if (dec > 0) pd_shft(s1, kWideLen, -dec);
  bool ok = true;
  const i32 k = pd_cvb(s1, kWideLen, &ok);
  occ_add(c, r, ok ? k : 0, "inst_occ_pd");
}

void rloc_occ_bin(ii_call *c, ii_regs *r) { rloc_ira_at(c, r); }
void inst_occ_bin(ii_call *c, ii_regs *r) {
  occ_add(c, r, static_cast<i32>(get_u32le(ii_ira_data(r, 4))), "inst_occ_bin");
}

// ---- Summary entries ----

void inst_ira_sum(ii_call *c, ii_regs *r) {
  const int n = reg_operand(r, 8, 12, "inst_ira_sum");
  if (n < 0) return;
  u32 count = 0;
  u16 level = 0;
  u8 *tbl = ii_sum_tbl_point != nullptr ? ii_sum_tbl_point(c->pcb, &count, &level) : nullptr;
  if (tbl == nullptr) ii_missing(c, r, "inst_ira_sum(): no summary table");
  const u32 entry = ii_u32(r, 4);
  if (entry >= count) ii_missing(c, r, "inst_ira_sum(): no such summary entry");
  r->r[n] = to_off(tbl + entry * sum_ent::kLen);
  PC_ADJUST(12, r);
}

void inst_ira_bucket(ii_call *c, ii_regs *r) {
  const int n = reg_operand(r, 4, 6, "inst_ira_bucket");
  if (n < 0) return;
  u32 count = 0;
  u16 level = 0;
  if (ii_sum_tbl_point == nullptr || ii_sum_tbl_point(c->pcb, &count, &level) == nullptr)
    ii_missing(c, r, "inst_ira_bucket(): no summary table");
  const u8 *e = static_cast<const u8 *>(from_off(r->r[n]));
  if (e == nullptr) ii_missing(c, r, "inst_ira_bucket(): no summary entry");
  u32 base = get_u32le(e + sum_ent::kBase);
  u32 index = level;
  if (base == 0) {
    const u8 *linked = static_cast<const u8 *>(from_off(get_u32le(e + sum_ent::kLink)));
    if (linked == nullptr || get_u32le(linked + sum_ent::kBase) == 0)
      ii_missing(c, r, "inst_ira_bucket(): no accumulators");
    base = get_u32le(linked + sum_ent::kBase);
    index = get_u16le(linked + sum_ent::kIndex);
  }
  r->r[n] = base + sum_ent::kAccLen * index;
  PC_ADJUST(6, r);
}

// ---- The running scan's record ----

void inst_ira_scan(ii_call *c, ii_regs *r) {
  const int n = reg_operand(r, 4, 8, "inst_ira_scan");
  if (n < 0) return;
  const auto *a = static_cast<const arb *>(c->pcb->cur_scan.get());
  const u8 *rec = a != nullptr ? a->rec.get() : nullptr;
  if (rec == nullptr) ii_missing(c, r, "inst_ira_scan(): no scan-statement record");
  const u32 area = get_u32le(rec + scan_stmt::kArea);
  if (area == 0) ii_missing(c, r, "inst_ira_scan(): no running scan");
  r->r[n] = area + ii_u16(r, 6);
  PC_ADJUST(8, r);
}

// ---- Register offset ----

void inst_offset_reg(ii_call *, ii_regs *r) {
  const int n = reg_index(ii_u8(r, 8));
  if (n >= 0) r->r[n] += ii_u32(r, 4);
  PC_ADJUST(12, r);
}
