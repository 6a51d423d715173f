// The handler table and the instruction-name table, both from the one
// opcode list of compile/opcodes.def.
#include <cstring>

#include "interp/ii_int.h"

// Every routine the list names.
#define OPCODE(number, table_name, name, rloc, inst, layout) \
  void rloc(ii_call *c, ii_regs *r);                         \
  void inst(ii_call *c, ii_regs *r);
#include "compile/opcodes.def"
#undef OPCODE

namespace {

// One pair of opcodes: number is the even code of the rloc half, and number + 1 is the inst half.
// A row numbered 6 fills names 6 and 7, sits at by_pair[3], and answers opcode 7 with inst.
struct row {
  u16 number;
  const char *rloc_name;
  const char *inst_name;
  ii_fn rloc;
  ii_fn inst;
};
constexpr row kRows[] = {
#define OPCODE(number, table_name, name, rloc, inst, layout) \
  {number, "RLOC_" #table_name, "INST_" #table_name, &rloc, &inst},
#include "compile/opcodes.def"
#undef OPCODE
};

// Codes that no row claims keep a null name.
constexpr std::array<const char *, kIiNames> names() {
  std::array<const char *, kIiNames> n{};
  for (const row &r : kRows) {
    n[r.number] = r.rloc_name;
    n[r.number + 1] = r.inst_name;
  }
  return n;
}

const row *row_of(u16 opcode) {
  // Built once, on the first call; a pair without a row stays null, so callers must test the
  // result.
  static const std::array<const row *, kIiNames / 2> by_pair = [] {
    std::array<const row *, kIiNames / 2> a{};
    for (const row &r : kRows) a[r.number / 2] = &r;
    return a;
  }();
  return opcode < kIiNames ? by_pair[opcode / 2] : nullptr;
}

}  // namespace

const std::array<const char *, kIiNames> inst_nam = names();
ii_fn ii_inst_fns[kIiSlots];

ii_fn ii_listed_fn(u16 opcode) {
  // An opcode past the slots and one without a row both end in inst_fns_err, so the caller gets a
  // handler either way.
  const row *r = opcode < kIiSlots ? row_of(opcode) : nullptr;
  if (r == nullptr) return inst_fns_err;
  return opcode % 2 == 0 ? r->rloc : r->inst;
}
