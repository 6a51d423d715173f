// Control flow and the T/F levels: the prefix test and the branches over a
// statement, AND and OR short cuts, GOTO, GOSUB and RETURN, the packed and
// binary loops, the instructions that end the event point or the process,
// ON OVERFLOW, TIMEOUT and the register-length load.
//
// T/F mask: five levels of two bits, level 1 in bits 8-9 down to level 5 in
// bits 0-1; 1 true, 2 false, 3 blank (all blank 1023). A level L (2, 4, ...,
// 10) names the level whose bits are L-1 and L-2; L 0 names none.
//
// Loop work areas (the data area a loop's IRA operand names):
//   packed, 26 bytes: 0 end (8 packed, 1 decimals), 9 step (the same),
//     18 two bytes not used, 20 loop-back address (ref32, 0 while the loop
//     does not run), 24 expected comparison (i8: 1 ascending, -1
//     descending), 25 fast flag (1: variable, end and step whole numbers)
//   binary, 16 bytes: 0 end (i32), 4 step (i32), 8 loop-back address
//     (ref32), 12 expected comparison (i32)
#pragma once

#include <cstring>
#include <initializer_list>

#include "core/base.h"
#include "interp/ii_int.h"
#include "types/pd.h"

// The values of one level.
inline constexpr u32 kTfTrue = 1;
inline constexpr u32 kTfFalse = 2;
inline constexpr u32 kTfUnset = 3;

// Sets level L of the mask to value and every deeper level blank; L 0
// leaves the mask as it is. False, mask unchanged, for a level no
// instruction can name (odd, or above 10): the caller's module is damaged.
// The value of level L (unset for L 0).
u32 tf_level(u32 mask, u32 L);
// A level an instruction may name: 0, 2, 4, 6, 8 or 10.
inline bool tf_level_ok(u32 L) { return L <= 10 && L % 2 == 0; }
// The mask with level L (a level an instruction may name, not 0) set to
// value and every deeper level blank.
inline u32 tf_set(u32 mask, u32 value, u32 L) {
  u32 m = mask >> L;
  m = (m << 2) | value;
  m = (m << 8) | 0xFF;
  return (m << (L - 2)) >> 8;
}
// The levels of a mask that setting level L keeps: tf_set(mask, value, L)
// is (mask & tf_kept(L)) | tf_set(0, value, L).
inline u32 tf_kept(u32 L) { return ~((1u << L) - 1); }
inline bool SET_TF(u32 value, u32 L, ii_regs *r) {
  if (!tf_level_ok(L)) return false;
  if (L != 0) r->tf_msk = tf_set(r->tf_msk, value, L);
  return true;
}

// The value a test records for a comparison (below 0 less, 0 equal, above
// 0 greater) under a relational operator (0 to 7). The table lies outside
// the function, so that no call builds it afresh.
inline constexpr u8 kIiRel[3][8] = {
    {kTfFalse, kTfFalse, kTfFalse, kTfFalse, kTfTrue, kTfTrue, kTfTrue, kTfFalse},
    {kTfFalse, kTfTrue, kTfTrue, kTfFalse, kTfTrue, kTfFalse, kTfFalse, kTfFalse},
    {kTfFalse, kTfFalse, kTfTrue, kTfTrue, kTfFalse, kTfFalse, kTfTrue, kTfFalse},
};
constexpr u32 ii_rel_value(int cmp, u8 oper) { return kIiRel[cmp < 0 ? 0 : cmp == 0 ? 1 : 2][oper]; }
static_assert(ii_rel_value(0, 6) == kTfFalse && ii_rel_value(-1, 6) == kTfTrue && ii_rel_value(1, 7) == kTfFalse);

// A signed-flag byte of an instruction: tables hold 1, the builders '1'.
inline bool ii_signed(u8 flag) { return flag == 1 || flag == '1'; }

namespace velt {

// Packed and binary loop work areas.
namespace loop_pd {
inline constexpr u32 kEnd = 0;
inline constexpr u32 kStep = 9;
inline constexpr u32 kBack = 20;
inline constexpr u32 kExpect = 24;
inline constexpr u32 kFast = 25;
inline constexpr u32 kLen = 26;
}  // namespace loop_pd
namespace loop_bin {
inline constexpr u32 kEnd = 0;
inline constexpr u32 kStep = 4;
inline constexpr u32 kBack = 8;
inline constexpr u32 kExpect = 12;
inline constexpr u32 kLen = 16;
}  // namespace loop_bin

// Relocates the instruction addresses at the given offsets and the IRA
// index at ira (0: none), then makes the opcode odd and runs the INST
// handler; a number that names nothing is damage.
void ii_rloc(ii_call *c, ii_regs *r, std::initializer_list<u32> addrs, u32 ira = 0);

// The data of a relocated IRA operand: its slot's area.
inline u8 *ii_area(const ii_regs *r, u32 off) { return static_cast<u8 *>(from_off_nn(*ii_ptr<u32>(r, off))); }
// The operand data register i (0 to 3) addresses, and setting it.
inline u8 *ii_reg(const ii_regs *r, int i) { return static_cast<u8 *>(from_off_nn(r->r[i])); }
inline void ii_set_reg(ii_regs *r, int i, const void *p) { r->r[i] = to_off(p); }

// END_LOOP_BIN's turn of a running loop (pc the instruction, var the
// variable, area its work area): the loop goes back with the variable
// stepped while the next value lies between the variable and the end, else
// it ends past the instruction. The instruction to run next.
[[gnu::always_inline]] inline u8 *ii_end_loop_bin_step(u8 *pc, u8 *var, u8 *area) {
  const i64 next =
      static_cast<i64>(static_cast<i32>(get_u32le(var))) + static_cast<i32>(get_u32le(area + loop_bin::kStep));
  const i64 end = static_cast<i32>(get_u32le(area + loop_bin::kEnd));
  const i64 expect = static_cast<i32>(get_u32le(area + loop_bin::kExpect));
  if ((next > end) - (next < end) == expect) {
    put_u32le(area + loop_bin::kBack, 0);
    return pc + 8;
  }
  put_u32le(var, static_cast<u32>(static_cast<i32>(next)));
  return static_cast<u8 *>(from_off_nn(get_u32le(area + loop_bin::kBack)));
}
inline void ii_end_loop_bin_turn(ii_regs *r, u8 *area) { r->pc = ii_end_loop_bin_step(r->pc, ii_reg(r, 0), area); }

// END_LOOP_PD's turn of a running loop whose variable, end and step are
// 8-byte values at the same decimals (whole numbers among them), in the
// 8-byte forms (pc the instruction, var the variable, len its register's
// length): the instruction to run next; null, nothing changed, where that
// does not hold or the sum overflows, which the handler's general path
// takes.
[[gnu::always_inline]] inline u8 *ii_end_loop_pd_step(u8 *pc, u8 *var, u16 len) {
  u8 *area = static_cast<u8 *>(from_off_nn(*static_cast<u32 *>(from_off_nn(get_u32le(pc + 4)))));
  const u32 back = get_u32le(area + loop_pd::kBack);
  if (back == 0 || len != 9 || var[8] != area[loop_pd::kEnd + 8] || var[8] != area[loop_pd::kStep + 8]) return nullptr;
  u8 sum[8];
  std::memcpy(sum, var, 8);
  if (!pd_fast_add(sum, area + loop_pd::kStep)) return nullptr;
  if (pd_fast_cmp(sum, area + loop_pd::kEnd) != static_cast<i8>(area[loop_pd::kExpect])) {
    std::memcpy(var, sum, 8);
    return static_cast<u8 *>(from_off_nn(back));
  }
  put_u32le(area + loop_pd::kBack, 0);
  return pc + 8;
}
inline bool ii_end_loop_pd_fast(ii_regs *r) {
  u8 *next = ii_end_loop_pd_step(r->pc, ii_reg(r, 0), r->l[0]);
  if (next == nullptr) return false;
  r->pc = next;
  return true;
}

}  // namespace velt
