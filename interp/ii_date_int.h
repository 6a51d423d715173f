// What the date instructions' handlers share: the date blocks of the
// current instruction, their relocation, the century supply, the amounts
// and numbers read from packed and binary fields, and packed results.
#pragma once

#include <initializer_list>

#include "interp/ii_date.h"
#include "interp/ii_int.h"

namespace velt::idate {

// The layout of one instruction kind: where its size is, its blocks in the
// order of their masks, where the first mask starts, and its fixed bytes.
struct layout {
  u32 size_at;
  std::initializer_list<u32> blocks;
  u32 mask_at;
};

// Points each block's mask slot at its mask text, checks the blocks (a
// storage type of a date, a component range within 8 to 1, masks inside
// the instruction), then makes the instruction odd and runs it. A block
// that breaks the rules is damage.
void rloc_blocks(ii_call *c, ii_regs *r, const layout &l);

// The instruction's block at off, with the stored value at data.
date_blk block(const ii_regs *r, u32 off, u8 *data);
// The instruction's size at off: the program counter moves past it.
inline void next(ii_regs *r, u32 size_at) { PC_ADJUST(ii_u16(r, size_at), r); }
// Reports 102540.
void fail(ii_call *c, ii_regs *r);

inline bool is_null(const date_blk &b) { return b.ud[0] < 0; }
bool is_empty(const date_blk &b);
// The century of a block that has a year but none: by cv_date_pivot, the
// highest component then 8.
void supply_century(date_blk *b);
// The clock's moment as a universal date; false when it reads as none.
bool clock_now(i8 ud[8]);

// A packed value (len 1 to 16) as a 64-bit integer after moving its
// decimal point dec places left (dec may be negative: the value times
// 10^-dec), rounded half away from zero (round) or truncated; false when
// the result does not fit 18 digits or the length is none.
bool pd_value(const u8 *p, u32 len, int dec, bool round, i64 *out);
// The value's sign: true when its sign nibble is the negative one.
bool pd_is_negative(const u8 *p, u32 len);
// Writes v as a packed value of len bytes; false when it does not fit.
bool pd_put(u8 *p, u32 len, i64 v);

}  // namespace velt::idate
