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
#include "core/mm.h"
#include "core/ut.h"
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

struct pc_blk;

// Statement records (STMT design file), 152 bytes, little-endian.
namespace dstmt {
inline constexpr u32 kLen = 152;
inline constexpr u32 kOwnerType = 0;  // 1 process type of the owner
inline constexpr u32 kOwnerName = 1;  // 30
inline constexpr u32 kCtx31 = 31;     // 1 owner context, not part of the group
inline constexpr u32 kCtx32 = 32;     // 4 u32 owner context
inline constexpr u32 kCtx36 = 36;     // 1
inline constexpr u32 kCtx37 = 37;     // 1
inline constexpr u32 kKey38 = 38;     // 2 characters, not part of the group
inline constexpr u32 kCtx40 = 40;     // 4 u32
inline constexpr u32 kEp = 44;        // 1 event point
inline constexpr u32 kKey45 = 45;     // 3 characters, not part of the group
inline constexpr u32 kSeq = 48;       // 4 u32 line number x 100
inline constexpr u32 kKeyLen = 52;    // the key part
inline constexpr u32 kStamps = 52;    // 26 the editor's stamps and users
inline constexpr u32 kTf = 78;        // 5 condition columns
inline constexpr u32 kVerb = 84;      // 2 u16
inline constexpr u32 kOps = 88;       // 64 operand area
inline constexpr u32 kOpsLen = 64;
}  // namespace dstmt

inline constexpr u16 kEventPoints = 120;
inline constexpr u8 kEpRangeChecks = 82;  // the items' generated range checks
inline constexpr u16 kVerbHeader = 86;    // each group's header record
inline constexpr u16 kLoopSlots = 26;

// A loop slot: the open BEG LOOP statements of one loop letter.
struct sc_loop {
  u8 *first;  // first and last exit operand waiting for END LOOP
  u8 *last;
  u8 stmt[dstmt::kLen];  // the last BEG LOOP statement
};

// The compiler block, one per compile (embedded in the compile block),
// cleared before use.
struct sc_blk {
  inst_addr cur;               // where the next instruction goes
  u8 *page;                    // the current page record, in place in the INST subfile
  PCB *pcb;                    // the compile's process control block; its module holds INST
  u32 msg;                     // message number of the current error; kQuiet silences
  arb *stmt;                   // the open statement file; its record is the statement
  inst_addr ep[kEventPoints];  // first instruction of each event point
  u8 *skip;                    // jump operand of a pending SET_IF_NULL, or null
  sc_loop pd_loops[kLoopSlots];
  sc_loop bin_loops[kLoopSlots];
  ut_list labels;    // known labels
  ut_list pending;   // labels waiting for the next statement's address
  u8 *tf_chain;      // head of the unresolved TFC/TFU branches
  ut_list beg_read;  // open BEG READ blocks
  u8 shift;          // T/F level of the current statement
  char prev_tf[5];   // condition columns of the last compiled statement
  pc_blk *pc;        // the owning compile
  u32 flags;         // kScAltImage
  u16 owner;         // owner number the caller stamps into TOC records
  u8 grp_seq;        // the compile's TOC group counter
};
// Flag bit: the statements referred to "ALTERNATE IMAGE NUMBER".
inline constexpr u32 kScAltImage = 1;
// The quiet marker of the message number field.
inline constexpr u32 kQuiet = 0xBEEF;

// Set when any statement of the current compile failed.
extern u8 cmpl_err;
// Condition columns inherited from enclosing COPY statements, and the event
// point of the COPY whose statements are being compiled.
extern char copy_tf[5];
extern u8 copy_ep;
// The compiler's memory pool (" SC_POOL   " at the base scope level).
extern mm_pool_rec *sc_pool;

// Makes the compiler's pool; once at start-up.
void sc_init();
// Compiles the statements from the statement file's current record to the
// end of its range (copy 0), or the first group of an included subroutine
// (copy 1). True when no statement failed.
bool sc_cmpl(sc_blk *sc, u8 copy);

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
