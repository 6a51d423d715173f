// The interpreter's handler side: the register block of one execution, the
// handler signature and table, the instruction-name table, and what every
// handler uses to read its operands, relocate them and move on.
//
// An instruction as a handler sees it (little-endian, 4-byte aligned):
//   0  2  opcode: even (RLOC form) until its first run relocated it, then odd
//   2  1  debugger flags (kIiStmt, kIiBreak, kIiStop, kIiOnce)
//   3  1  not used
//   4  .  operands
// A handler does one of four things: advances the program counter past its
// instruction (PC_ADJUST), stores a branch target in it, sets the done flag,
// or leaves by unwinding.
//
// Relocation on first run (the RLOC/INST scheme): the RLOC handler of a pair
// rewrites its operands in place with ii_rloc_inst, ii_rloc_ira and
// ii_rloc_cnst, makes the opcode odd (ii_rloc_done) and runs the INST
// handler once itself. A number that names nothing is damage: the
// instruction stays even, the module is dropped and the process ends with
// 37 (ii_damage). Relocated operands hold ref32s; an INST handler takes a
// pointer from one with ii_ptr (one load and an add).
#pragma once

#include <array>
#include <cstddef>
#include <cstdio>

#include "core/base.h"
#include "core/mm.h"
#include "core/ref32.h"
#include "core/ut.h"
#include "interp/ii.h"
#include "wm/wm.h"

struct def_itm;

// ---- The register block ----

// A GOSUB node (from the interpreter pool): appended at the end of the
// GOSUB list, taken from its end by RETURN; RETURN may leave a few nodes
// spare at the list's end (ret null) for the next GOSUBs (ii_flow.cpp).
struct ii_gosub {
  ut_link link;
  u8 *ret;  // the instruction after the GOSUB; null in a spare node
  u32 tf;   // the T/F mask at the GOSUB
};

// A node of the open-loop list (from the interpreter pool): the read loop's
// marker, which is zeroed when the event point ends.
struct ii_open_loop {
  ii_open_loop *next;
  u32 *marker;
};

// An element of the calculation stack.
struct ii_calc_elem {
  u8 *addr;  // the field the element was loaded from
  u8 kind;   // 5 binary, 8 packed, 12 packed work variable
  i8 dec;    // decimal places (may be negative)
  u8 uns;    // 1: an unsigned binary value
  u8 size;   // 4, 8, 16 or the field's length
  u8 value[16];
  // The packed value as an integer, held only while the value's bytes are
  // the ones num_of was made from (elem_num); any write to value drops it.
  i64 num;
  u64 num_of[2];
};

inline constexpr u32 kIiCalcDepth = 30;

// One per execution of an event point. The registers, lengths, scratch
// areas and the calculation stack are not initialised at entry.
struct ii_regs {
  u32 itm_flag;         // run-time item flag, 1 at entry
  u32 tf_msk;           // T/F mask, 1023 at entry
  ut_list gosub;        // GOSUB nodes (ii_gosub), empty at entry
  u8 *pc;               // the current instruction
  u32 r[4];             // R1 to R4: as a rule the ref32 of operand data
  u16 l[4];             // L1 to L4: their lengths
  u8 s[4][32];          // S1 to S4: scratch areas
  u8 done;              // bit 1: the event point ends
  ii_open_loop *loops;  // the open read loops, empty at entry
  u8 *timeout;          // TIMEOUT target, null at entry
  i32 lock_wait;        // seconds; -1 at entry
  i16 calc_depth;
  ii_calc_elem calc[kIiCalcDepth];
  u8 *overflow;  // ON OVERFLOW target, null at entry
};

// The handler of a slot.
using ii_fn = void (*)(ii_call *c, ii_regs *r);

// ---- The instruction ----

inline constexpr u16 kIiSlots = 781;  // opcodes 0 to 780
inline constexpr u16 kIiNames = 782;  // 0 to 781
// The debugger flag bits of byte 2.
inline constexpr u8 kIiStmt = 1;   // first instruction of a statement
inline constexpr u8 kIiBreak = 2;  // breakpoint
inline constexpr u8 kIiStop = 4;   // stop mark
inline constexpr u8 kIiOnce = 8;   // one-time breakpoint
// The done flag.
inline constexpr u8 kIiDone = 1;

// The handler table, preset by ii_init from compile/opcodes.def; tests may
// replace slots.
extern ii_fn ii_inst_fns[kIiSlots];
// "RLOC_<name>" for even opcodes, "INST_<name>" for odd ones.
extern const std::array<const char *, kIiNames> inst_nam;
// The handler table as the list gives it (what ii_init presets).
ii_fn ii_listed_fn(u16 opcode);

// The interpreter pool (" IIPOOL    ", base level), made by ii_init.
inline mm_pool_rec *ii_pool = nullptr;
// The instruction trace file of VELT_INST_TRACE; null: no trace.
inline std::FILE *ii_trace = nullptr;

inline u16 ii_opcode(const u8 *pc) { return velt::get_u16le(pc); }

// Moves past the instruction: n rounded up to a multiple of 4.
inline void PC_ADJUST(u32 n, ii_regs *r) { r->pc += (n + 3) & ~3u; }

// Operands of the current instruction.
inline u8 ii_u8(const ii_regs *r, u32 off) { return r->pc[off]; }
inline u16 ii_u16(const ii_regs *r, u32 off) { return velt::get_u16le(r->pc + off); }
inline u32 ii_u32(const ii_regs *r, u32 off) { return velt::get_u32le(r->pc + off); }
inline i32 ii_i32(const ii_regs *r, u32 off) { return static_cast<i32>(velt::get_u32le(r->pc + off)); }
// The pointer a relocated operand holds.
template <class T = u8>
inline T *ii_ptr(const ii_regs *r, u32 off) {
  return static_cast<T *>(velt::from_off_nn(velt::get_u32le(r->pc + off)));
}
// A relocated IRA operand: the data its slot holds now (null while unset).
inline u8 *ii_ira_data(const ii_regs *r, u32 off) { return static_cast<u8 *>(velt::from_off(*ii_ptr<u32>(r, off))); }

// ---- Relocation (RLOC handlers) ----

// The operand at off of the current instruction, relocated in place: an
// instruction address (page 0xFFFF, when none is allowed, becomes 0), an
// IRA index, a constant number. Damage when it names nothing.
void ii_rloc_inst(ii_call *c, ii_regs *r, u32 off, bool none_ok = false);
void ii_rloc_ira(ii_call *c, ii_regs *r, u32 off);
void ii_rloc_cnst(ii_call *c, ii_regs *r, u32 off);
// Makes the instruction odd and runs its INST handler.
void ii_rloc_done(ii_call *c, ii_regs *r);
// A damaged module: logged (address and opcode, no question asked), the
// module out of the cache with its EM file deleted, the process ended with
// 37.
[[noreturn]] void ii_damage(ii_call *c, ii_regs *r, const char *what);

// ---- Shared routines ----

// The handler of every slot without one: the system error "Missing II
// function ".
void inst_fns_err(ii_call *c, ii_regs *r);
// BNB: the next page's first instruction.
void rloc_bnb(ii_call *c, ii_regs *r);
void inst_bnb(ii_call *c, ii_regs *r);
// The end of an event point, early or normal: the debugger's statement
// markers reset, the open-loop list emptied (each marker zeroed).
void ii_end_ep(ii_call *c, ii_regs *r);
// The five-character picture of a T/F mask, levels 5 to 1 ("-", "T", "F"
// and " " for the values 0 to 3), in a static buffer that the next call
// overwrites.
const char *tf_msk_to_str(u32 msk);
// Removes one run-time item of the process: out of its list, out of the
// window of the image it shows, freed.
void undef_itm(ii_call *c, def_itm *item);
// The window manager's removal of an item (tests replace it).
inline u8 (*ii_remove_itm_fn)(reg *r, ut_point pos, u32 mask, u8 colour) = wm_remove_itm;

// The run-time item record, one per item a DEFINE made (500 bytes from the
// interpreter pool); the PCB's list of them is the ut_list at arrays[6].
struct def_itm {
  u8 itm[392];    // the item record as inserted into the window (CITM layout)
  char ver[2];    // the display field's application version
  char ap[3];     // the statement's field: its application
  char name[22];  // and name
  u8 pad419;
  u16 num;  // item number
  u8 pad422[2];
  u32 bits;  // value bits of the item
  u8 zero;
  u8 pad429[3];
  ut_link link;  // in the PCB's list
  u8 pad440[60];
};
static_assert(sizeof(def_itm) == 500 && offsetof(def_itm, num) == 420 && offsetof(def_itm, link) == 432);
// The PCB's list of run-time items.
inline ut_list *ii_itm_list(PCB *pcb) { return reinterpret_cast<ut_list *>(&pcb->arrays[6]); }

// The debugger's control word operations (dbg_ctl): through dbg_ctl_point
// when set, else on the word itself.
void ii_dbg_ctl(int op);
// The debugger's control bits of the stop decision.
inline constexpr u32 kDbgStepAll = 0x20000;
inline constexpr u32 kDbgToEnd = 4;
inline constexpr u32 kDbgToReturn = 2;

// The arithmetic module's start-up: the switches VELT_OLD_PD_MUL and
// VELT_NO_NEG_INT (its handlers are the list's).
void ii_math_init();
