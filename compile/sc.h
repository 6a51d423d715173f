// The statement compiler's shared layer: the opcode list, the compiler
// block, the instruction pages of a module's INST subfile with their
// allocator, and the operand loaders that put an operand's address into
// one of the four address registers.
//
// Instruction layout in a page (little-endian; pages are saved in the EM
// file):
//   0  2  opcode, the even number of its pair when compiled
//   2  1  debugger flags, 0 when compiled
//   3  1  padding
//   4  .  operands, laid out by the instruction's builder
// Every instruction starts on a 4-byte boundary and none straddles a page:
// a page holds at most 2016 bytes of instructions, and one that cannot take
// the next ends with BNB (8 bytes, at most at 2016) naming offset 0 of the
// next page. Page records of a memory file never move, so a pointer into
// an earlier page stays valid for later patching.
//
// This folder (compile/) calls the process compiler (process/) and is
// called by it; the two are linked as one pair.
#pragma once

#include <iterator>

#include "core/base.h"
#include "fms/fm.h"
#include "process/em.h"

// The opcodes, by the names the compiler uses (the even, relocation form).
enum class op : u16 {
#define OPCODE(number, table_name, name) name = number,
#include "compile/opcodes.def"
#undef OPCODE
};

namespace velt {
// The pairs of the list, for its checks: every number is even, below the
// 782 names of the instruction-name table, and given once.
inline constexpr u16 kOpcodes[] = {
#define OPCODE(number, table_name, name) number,
#include "compile/opcodes.def"
#undef OPCODE
};
constexpr bool opcodes_sound() {
  for (size_t i = 0; i < std::size(kOpcodes); ++i) {
    if (kOpcodes[i] % 2 != 0 || kOpcodes[i] >= 782) return false;
    for (size_t j = 0; j < i; ++j)
      if (kOpcodes[j] == kOpcodes[i]) return false;
  }
  return true;
}
static_assert(opcodes_sound(), "an opcode of compile/opcodes.def is odd, too large or given twice");
}  // namespace velt

// The compiler block: the fields the instruction layer uses.
struct sc_blk {
  inst_addr cur;  // where the next instruction goes
  u8 *page;       // the current page record, in place in the INST subfile
  PCB *pcb;       // the compile's process control block; its module holds INST
};

// Creates the module's INST subfile at the base scope level with its first
// page (record 1, zeroed), and sets the current address to 1:0. Failures are
// file-error reports (module "SC"); 0 then.
u8 sc_inst_create(sc_blk *sc);

// A new instruction of size bytes (rounded up to a multiple of 4) at the
// current address, its first 4 bytes zero; *addr (when given) receives its
// address. Starts a new page when the instruction would end beyond byte
// 2016. A size of 0 or above 2016 is a system error ("SC"): null then.
u8 *inst_alloc(u32 size, inst_addr *addr, sc_blk *sc);

// ---- Operand loaders ----
//
// Each emits one instruction (its even opcode, operands in place) and
// answers true. A null compiler block or operand pointer, a register outside
// 1 to 4, an occurrence of 0 or a length of 0 is a fault of the calling
// compiler: a system error (module "IB"), and false.
bool bld_cnst(sc_blk *sc, const u32 *cnst, u8 reg);
bool bld_ira(sc_blk *sc, const u32 *ira, u8 reg);
bool bld_ira_occ(sc_blk *sc, u32 ira, u32 elem_len, u16 occ, u8 reg);
bool bld_occ_bin(sc_blk *sc, u32 ira, u8 reg, u32 elem_len, u16 max_occ);
bool bld_occ_pd(sc_blk *sc, u32 ira, u8 reg, u32 elem_len, u16 max_occ);
bool bld_ira_sum(sc_blk *sc, u16 sum, u8 reg);
bool bld_ira_bucket(sc_blk *sc, u8 reg);
bool bld_scan_ira(sc_blk *sc, u16 offset, u8 reg);
bool bld_offset_reg(sc_blk *sc, u8 reg, u32 offset);
bool bld_cmprs_bin(sc_blk *sc, u8 len, u8 sign);
bool bld_abort(sc_blk *sc, u32 msg);
bool bld_addr_len(sc_blk *sc, u8 reg, u8 len);
