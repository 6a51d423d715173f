// GET, PUT, DELETE and MOVE PROPERTY: named values kept beside a file's
// records in the ATRIBUTE file of the file's application. The object class
// is the file's name, the object name the primary key as the record area
// holds it.
//
// The instructions (no operand is relocated; one handler serves both
// opcodes of each pair):
//   4  3  the file's application    7  8  the file's name
//  15 14  the property's name      32  4  the primary key's length
//  36 204 GET and PUT: the value field's conversion block (240 bytes in
//         all; DELETE and MOVE end at 36)
// R1 addresses the value field (MOVE: the old key), R2 the primary key.
// A token field's group is loaded on the first run, which makes the opcode
// odd. PUT, DELETE and MOVE report nothing of the property file; none of
// the four sets T/F or the status field.
#include <cstddef>
#include <cstring>

#include "core/mm.h"
#include "dict/pdf.h"
#include "fms/fm.h"
#include "interp/ii_err.h"
#include "interp/ii_fi.h"
#include "interp/ii_flow.h"
#include "runtime/pi_prop.h"
#include "types/cnv.h"

using namespace velt;

namespace {

constexpr u32 kLongSize = 240;
constexpr u32 kShortSize = 36;
constexpr u32 kBlkAt = 36;
constexpr u32 kGrpAt = kBlkAt + offsetof(cnv_blk, sec.alp.token_grp);

struct prop_ops {
  const char *cls;
  const char *name;
  u32 key_len;
  arb *file;  // null: no property file, nothing done
};

// The operands and the property file of the application for the process's
// version and database.
prop_ops operands(ii_call *c, ii_regs *r) {
  PCB *pcb = c->pcb;
  char db[3] = {' ', ' ', ' '};
  if (const u8 *pdf5 = pcb_pdf(pcb, pdf::PDF5, pdf::kPdfProcessDatabase + 3))
    std::memcpy(db, pdf5 + pdf::kPdfProcessDatabase, 3);
  const auto *ap = reinterpret_cast<const char *>(r->pc + 4);
  return {reinterpret_cast<const char *>(r->pc + 7), reinterpret_cast<const char *>(r->pc + 15), ii_u32(r, 32),
          pi_get_prop_arb(ap, pcb->inv.ver, db, ii_proc_scope(c))};
}

const char *reg_text(const ii_regs *r, int i) { return static_cast<const char *>(from_off(r->r[i])); }

// The first run: a token field's group into the page's block, the opcode
// made odd.
void first_run(ii_call *c, ii_regs *r) {
  if (ii_opcode(r->pc) % 2 != 0) return;
  cnv_blk b;
  std::memcpy(static_cast<void *>(&b), r->pc + kBlkAt, sizeof b);
  const cv_alp_sec &a = b.sec.alp;
  if (b.cnv_type == ET_ALP && a.token_grp != 0 && cv_load_token_point != nullptr) {
    const u16 grp = cv_load_token_point(a.token_ap, c->pcb->inv.ver, static_cast<u8>(a.token_kind), a.token_name);
    if (grp != 0) put_u32le(r->pc + kGrpAt, grp);
  }
  put_u16le(r->pc, static_cast<u16>(ii_opcode(r->pc) | 1));
}

// The page's block, copied out and pointed at the value field and a
// 256-character display.
cnv_blk value_block(const ii_regs *r, char *dspl) {
  cnv_blk b;
  std::memcpy(static_cast<void *>(&b), r->pc + kBlkAt, sizeof b);
  b.int_addr = ii_reg(r, 0);
  b.int_ind = 0;
  b.alt_addr = nullptr;
  b.alt_ind = 0;
  b.dspl = dspl;
  b.dspl_src = 0;
  b.dspl_len = static_cast<u16>(kPropValueLen);
  b.rows = 1;
  b.cols = kPropValueLen;
  b.pitch = kPropValueLen;
  b.status = 1;
  return b;
}

}  // namespace

void inst_getprop(ii_call *c, ii_regs *r) {
  first_run(c, r);
  const prop_ops o = operands(c, r);
  char value[kPropValueLen];
  pi_get_prop(o.file, o.cls, reg_text(r, 1), o.key_len, o.name, value);
  cnv_blk b = value_block(r, value);
  if (!cv_etoi(&b)) {
    err_handler(r, c, b.status);
    return;
  }
  PC_ADJUST(kLongSize, r);
}

void inst_putprop(ii_call *c, ii_regs *r) {
  first_run(c, r);
  char value[kPropValueLen];
  std::memset(value, ' ', sizeof value);
  cnv_blk b = value_block(r, value);
  if (!cv_itoe(&b)) {
    err_handler(r, c, b.status);
    return;
  }
  const prop_ops o = operands(c, r);
  pi_put_prop(o.file, o.cls, reg_text(r, 1), o.key_len, o.name, value);
  PC_ADJUST(kLongSize, r);
}

void inst_delprop(ii_call *c, ii_regs *r) {
  const prop_ops o = operands(c, r);
  pi_del_prop(o.file, o.cls, reg_text(r, 1), o.key_len, o.name);
  PC_ADJUST(kShortSize, r);
}

void inst_moveprop(ii_call *c, ii_regs *r) {
  const prop_ops o = operands(c, r);
  pi_move_prop(o.file, o.cls, reg_text(r, 1), o.key_len, o.name, reg_text(r, 0));
  PC_ADJUST(kShortSize, r);
}
