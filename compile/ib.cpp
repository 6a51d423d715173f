// The operand loaders: one instruction each, putting the address of a
// constant, a data location, an occurrence, a summary bucket or a scan
// field into an address register, and the few small instructions the
// compilers share with them. A bad argument is a fault of the calling
// compiler, reported as a system error of module "IB".
#include "compile/sc.h"
#include "core/mark.h"

namespace {

constexpr const char *kModule = "IB";

bool fault(u32 line, const char *text) {
  velt::sys_err(kModule, line, "%s", text);
  return false;
}

// The checks every loader makes first, in the order the texts give them.
#define IB_CHECK(cond, text) \
  if (!(cond)) return fault(__LINE__, text)

bool reg_ok(u8 reg) { return reg >= 1 && reg <= 4; }

// A new instruction of the opcode: its operand bytes, or null.
u8 *emit(sc_blk *sc, op code, u32 size) {
  u8 *p = inst_alloc(size, nullptr, sc);
  if (p != nullptr) velt::put_u16le(p, static_cast<u16>(code));
  return p;
}

// Register n's form of a four-register family.
op nth(op first, u8 reg) { return static_cast<op>(static_cast<u16>(first) + 2 * (reg - 1)); }

bool occ(sc_blk *sc, op code, u32 ira, u8 reg, u32 elem_len, u16 max_occ) {
  IB_CHECK(sc != nullptr, "NULL sc pointer");
  IB_CHECK(reg_ok(reg), "bad register number");
  IB_CHECK(elem_len != 0, "bad field length");
  u8 *p = emit(sc, code, 16);
  if (p == nullptr) return false;
  velt::put_u32le(p + 4, ira);
  velt::put_u32le(p + 8, elem_len);
  velt::put_u16le(p + 12, max_occ);
  p[14] = reg;
  return true;
}

}  // namespace

using velt::put_u16le;
using velt::put_u32le;

namespace {

// CNST_n and IRA_n: the number the pointer gives, for register n.
bool reg_number(sc_blk *sc, const u32 *number, u8 reg, op first, const char *no_sc, const char *no_addr) {
  IB_CHECK(sc != nullptr, no_sc);
  IB_CHECK(number != nullptr, no_addr);
  IB_CHECK(reg_ok(reg), "bad register number");
  u8 *p = emit(sc, nth(first, reg), 8);
  if (p == nullptr) return false;
  put_u32le(p + 4, *number);
  return true;
}

}  // namespace

bool bld_cnst(sc_blk *sc, const u32 *cnst, u8 reg) {
  return reg_number(sc, cnst, reg, op::CNST_1, "bld_cnst() - NULL sc pointer", "bld_cnst() - NULL addr pointer");
}

bool bld_ira(sc_blk *sc, const u32 *ira, u8 reg) {
  return reg_number(sc, ira, reg, op::IRA_1, "NULL sc pointer", "NULL addr pointer");
}

bool bld_ira_occ(sc_blk *sc, u32 ira, u32 elem_len, u16 occ, u8 reg) {
  IB_CHECK(sc != nullptr, "NULL sc pointer");
  IB_CHECK(reg_ok(reg), "bad register number");
  IB_CHECK(elem_len != 0, "bad field length");
  IB_CHECK(occ != 0, "bad occurrence number");
  u8 *p = emit(sc, nth(op::IRA_OCC_1, reg), 16);
  if (p == nullptr) return false;
  put_u32le(p + 4, ira);
  put_u32le(p + 8, elem_len);
  put_u16le(p + 12, occ);
  return true;
}

bool bld_occ_bin(sc_blk *sc, u32 ira, u8 reg, u32 elem_len, u16 max_occ) {
  return occ(sc, op::OCC_BIN, ira, reg, elem_len, max_occ);
}

bool bld_occ_pd(sc_blk *sc, u32 ira, u8 reg, u32 elem_len, u16 max_occ) {
  return occ(sc, op::OCC_PD, ira, reg, elem_len, max_occ);
}

bool bld_ira_sum(sc_blk *sc, u16 sum, u8 reg) {
  IB_CHECK(sc != nullptr, "NULL sc pointer");
  IB_CHECK(reg_ok(reg), "bad register number");
  u8 *p = emit(sc, op::IRA_SUM, 12);
  if (p == nullptr) return false;
  put_u32le(p + 4, sum);
  p[8] = reg;
  return true;
}

bool bld_ira_bucket(sc_blk *sc, u8 reg) {
  IB_CHECK(sc != nullptr, "NULL sc pointer");
  IB_CHECK(reg_ok(reg), "bad register number");
  u8 *p = emit(sc, op::IRA_BUCKET, 8);
  if (p == nullptr) return false;
  p[4] = reg;
  return true;
}

bool bld_scan_ira(sc_blk *sc, u16 offset, u8 reg) {
  IB_CHECK(sc != nullptr, "NULL sc pointer");
  IB_CHECK(reg_ok(reg), "bad register number");
  u8 *p = emit(sc, op::IRA_SCAN, 8);
  if (p == nullptr) return false;
  p[4] = reg;
  put_u16le(p + 6, offset);
  return true;
}

bool bld_offset_reg(sc_blk *sc, u8 reg, u32 offset) {
  IB_CHECK(sc != nullptr, "NULL sc pointer");
  IB_CHECK(reg_ok(reg), "bad register number");
  u8 *p = emit(sc, op::OFFSET_REG, 12);
  if (p == nullptr) return false;
  put_u32le(p + 4, offset);
  p[8] = reg;
  return true;
}

bool bld_cmprs_bin(sc_blk *sc, u8 len, u8 sign) {
  IB_CHECK(sc != nullptr, "NULL sc pointer");
  IB_CHECK(len != 0, "bad length");
  u8 *p = emit(sc, op::CMPRS_BIN, 8);
  if (p == nullptr) return false;
  p[4] = len;
  p[5] = sign;
  return true;
}

bool bld_abort(sc_blk *sc, u32 msg) {
  IB_CHECK(sc != nullptr, "NULL sc pointer");
  u8 *p = emit(sc, op::ABORT, 12);
  if (p == nullptr) return false;
  put_u32le(p + 4, msg);
  put_u32le(p + 8, 0);
  return true;
}

bool bld_addr_len(sc_blk *sc, u8 reg, u8 len) {
  IB_CHECK(sc != nullptr, "NULL sc pointer");
  IB_CHECK(reg_ok(reg), "bad register number");
  IB_CHECK(len != 0, "bad length");
  u8 *p = emit(sc, op::SET_ADDR_LEN, 8);
  if (p == nullptr) return false;
  p[4] = reg;
  p[5] = len;
  return true;
}
