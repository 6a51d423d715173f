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

#include <cstddef>

#include "core/base.h"
#include "core/mm.h"
#include "core/ut.h"
#include "fms/fm.h"
#include "fms/la.h"
#include "process/em.h"

// The opcodes, by the names the compiler uses (the even, relocation form).
enum class op : u16 {
#define OPCODE(number, table_name, name, rloc, inst, layout) name = number,
#include "compile/opcodes.def"
#undef OPCODE
};

namespace velt {
// The pairs of the list, for its checks: every number is even, below the
// 782 names of the instruction-name table, and given once; every pair of
// the table has its row.
inline constexpr u16 kOpcodes[] = {
#define OPCODE(number, table_name, name, rloc, inst, layout) number,
#include "compile/opcodes.def"
#undef OPCODE
};
inline constexpr size_t kOpcodeCount = sizeof kOpcodes / sizeof kOpcodes[0];
constexpr bool opcodes_sound() {
  for (size_t i = 0; i < kOpcodeCount; ++i) {
    if (kOpcodes[i] % 2 != 0 || kOpcodes[i] >= 782) return false;
    for (size_t j = 0; j < i; ++j)
      if (kOpcodes[j] == kOpcodes[i]) return false;
  }
  return true;
}
static_assert(opcodes_sound(), "an opcode of compile/opcodes.def is odd, too large or given twice");
static_assert(kOpcodeCount == 391, "compile/opcodes.def lacks a pair");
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
inline constexpr u32 kAddStamp = 56;  // 8 added: i32 day number (-1: before audit data was kept), i32 hundredths
inline constexpr u32 kChgStamp = 64;  // 8 last changed, the same form; all 0xFF: never changed
inline constexpr u32 kAddUser = 72;   // 3 user id of the run that added it
inline constexpr u32 kChgUser = 75;   // 3 user id of the run that changed it last; blanks: never changed
inline constexpr u32 kTf = 78;        // 5 condition columns
inline constexpr u32 kVerb = 84;      // 2 u16
inline constexpr u32 kOps = 88;       // 64 operand area
inline constexpr u32 kOpsLen = 64;
}  // namespace dstmt

// The 30-byte field reference of statement operands.
namespace fref {
inline constexpr u32 kLen = 30;
inline constexpr u32 kOcc = 0;      // i16 literal occurrence; kind 1: the variable's name
inline constexpr u32 kOccKind = 2;  // u16 0 literal, 1 in a variable, 2 none
inline constexpr u32 kAp = 4;       // 3, blank for a literal constant
inline constexpr u32 kName = 7;     // 22 field name, or the constant's text
}  // namespace fref

// A label block, from the compile's pool.
struct sc_label {
  ut_link link;         // in the known or the pending list
  ref32<u8> ref_first;  // first and last operand referring to the label
  ref32<u8> ref_last;
  u32 addr;    // inst_addr {page, offset}; 0xFFFFFFFF not placed
  u8 gosub;    // the latest reference was a GOSUB
  char ap[3];  // an external subroutine's application
  char name[30];
  u8 stmt[152];  // the statement that created it
  u8 pad[2];
};
static_assert(sizeof(sc_label) == 208);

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
  u8 toc[12];        // the TOC record of the group being compiled
  u32 invoc_cnt;     // invocations compiled into the module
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
// Compiles one group; true when another follows (copy 0 only).
bool cmpl_ep(sc_blk *sc, u8 copy);
// Records a compile error of the current statement (kind 7).
void sc_err(sc_blk *sc, u32 msg);

// A statement's compile routine; true when it compiled.
using cmpl_fn = bool (*)(sc_blk *sc, u8 *stmt);
// The compile routines by verb number (0 to 104).
extern const cmpl_fn cmpl_fns[kVerbs];
// Verbs without instructions: compile nothing, true.
bool cmpl_dummy(sc_blk *sc, u8 *stmt);
// "*" and "**": nothing; the next statement takes a fresh branch.
bool cmpl_comment(sc_blk *sc, u8 *stmt);
// TRAP: one TRAP instruction (101800).
bool cmpl_trap(sc_blk *sc, u8 *stmt);
// Verbs whose compile is not built yet: compile error 101990, false.
bool cmpl_unbuilt(sc_blk *sc, u8 *stmt);
// END (flag 0) or END_STMT (flag 1); NOP; TRAP.
bool bld_end(sc_blk *sc, u8 flag);
bool bld_nop(sc_blk *sc);
bool bld_trap(sc_blk *sc);
// Places the event point's labels and compiles the external subroutines
// of GOSUBs to labels it does not define; true when no error was reported.
bool label_cleanup(sc_blk *sc);

// ---- Condition columns and branches ----

// The 10-bit mask of five condition columns; sets the result shift.
u32 sc_tf_no(sc_blk *sc, const char *cols);
// Mask a with each level at which a is 11 replaced by b's bits there.
u32 sc_tf_combined(u32 a, u32 b);
// Emits the branch a statement with these columns needs and resolves what
// the new condition allows.
void bld_br(sc_blk *sc, const char *cols);
// Resolves chained branches; here is the branch bld_br emitted (page
// 0xFFFF: none), kind 0 none, 1 TFU, 2 TFC.
void sc_tf_resolve(sc_blk *sc, u32 mask, inst_addr here, u8 kind);
// Gives every pending label the address here (the current address when
// here names none, stored back into here).
bool sc_resolve_labels(sc_blk *sc, inst_addr *here);
// The header of a comparison instruction with the current result shift.
u8 *sc_gen_if_comp(sc_blk *sc, u8 oper, u16 opcode, u16 verb, u16 len);
// BR_COND with target 0; *at (when given) points at the instruction.
bool bld_br_cond(sc_blk *sc, u8 **at);

// ---- Statement operands ----

// Operand kinds of sc_cmpl_ref.
inline constexpr u8 kRefField = 0;
inline constexpr u8 kRefPredef = 1;
inline constexpr u8 kRefLiteral = 2;
// Flags of sc_cmpl_ref.
inline constexpr u32 kRefNoLit = 1;
inline constexpr u32 kRefKeepType = 4;
inline constexpr u32 kRefLitLen = 0x20;

// Compiles a 30-byte field reference into the 604-byte celem and, with a
// register (1 to 4), loads its address. False with sc->msg telling why.
bool sc_cmpl_ref(sc_blk *sc, const u8 *ref, u8 *celem, u8 reg, u8 *kind, u32 flags);
// A literal converted to the celem's type and stored as a constant; its
// number in the celem's operand slot.
bool sc_cmpl_cnst(sc_blk *sc, const char *text, u16 len, u8 *celem, u8 keep);
// A field's summary bucket into the register.
bool sc_cmpl_sum(sc_blk *sc, const u8 *ref, u8 *celem, u8 reg, u8 sum_kind);
// A reference (kind 2) to the primary key field of the file.
bool sc_get_primary_key(sc_blk *sc, u8 *ref, const char *ap, const char *file);

// ---- Debugger tables and the statement listing ----

// Starts the TOC record of a group of event point ep.
void sc_toc_start(sc_blk *sc, u8 ep, u8 owner_type);
// Completes and appends it.
void sc_toc_end(sc_blk *sc);
// Appends the trap record of a statement.
void sc_trap_rec(sc_blk *sc, inst_addr at, u32 seq);
// SC_STMT_LIST: the statements of one group as lines of the output file.
bool sc_stmt_list(PCB *pcb, u8 *parm, arb *out);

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
