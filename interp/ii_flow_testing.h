// For the loop tests and the interpreter benchmark: stand-ins for the
// operand loads the loops' code needs, until their family fills the slots,
// a packed work variable written from its text, and the loop statements.
#pragma once

#include <cstdlib>
#include <cstring>
#include <vector>

#include "compile/testing/sc_testing.h"
#include "interp/ii_int.h"
#include "types/pd.h"

namespace ii_flow_testing {

// Opcodes 52 to 66: the register takes the constant's address, or the data
// its IRA slot holds.
template <int N, bool Ira>
void stand_load(ii_call *c, ii_regs *r) {
  if (ii_opcode(r->pc) % 2 == 0) {
    if (Ira)
      ii_rloc_ira(c, r, 4);
    else
      ii_rloc_cnst(c, r, 4);
    return ii_rloc_done(c, r);
  }
  r->r[N] = Ira ? *ii_ptr<u32>(r, 4) : ii_u32(r, 4);
  PC_ADJUST(8, r);
}
template <int N>
void stand_loads_of() {
  if (ii_inst_fns[52 + 2 * N] == inst_fns_err) ii_inst_fns[52 + 2 * N] = ii_inst_fns[53 + 2 * N] = stand_load<N, false>;
  if (ii_inst_fns[60 + 2 * N] == inst_fns_err) ii_inst_fns[60 + 2 * N] = ii_inst_fns[61 + 2 * N] = stand_load<N, true>;
}
inline void stand_loads() { stand_loads_of<0>(), stand_loads_of<1>(), stand_loads_of<2>(), stand_loads_of<3>(); }

// A packed work variable (8 bytes and its decimals) from its text; "e"
// then a number gives 1 with that many negative decimals. False when the
// text does not read.
inline bool put_var(u8 *p, const char *text) {
  std::memset(p, 0, 9);
  if (text[0] == 'e') {
    pd_cvp(p, 8, 1);
    p[8] = static_cast<u8>(static_cast<i8>(-std::atoi(text + 1)));
    return true;
  }
  pd_desc d{p, 8, 0, 0};
  if (!pd_cva(text, static_cast<u16>(std::strlen(text)), '.', &d)) return false;
  p[8] = d.dec;
  return true;
}

// BEG LOOP (verb 7) of the variable with the bounds from, to and step (work
// variables by name), or END LOOP (verb 31) of it without them.
inline sc_testing::stmt loop_stmt(u16 verb, const char *name, const char *from = nullptr, const char *to = nullptr,
                                  const char *step = nullptr) {
  sc_testing::stmt s(verb);
  s.text(0, name, 4);
  if (from != nullptr) {
    const char *v[3] = {from, to, step};
    // Four bytes a bound: its name's two characters, occurrence 1.
    std::vector<u8> raw(12, 0);
    for (size_t i = 0; i < 3; ++i) {
      raw[4 * i] = static_cast<u8>(v[i][0]);
      raw[4 * i + 1] = static_cast<u8>(v[i][1] ? v[i][1] : ' ');
      raw[4 * i + 2] = 1;
    }
    s.raw(4, raw);
  }
  return s;
}

}  // namespace ii_flow_testing
