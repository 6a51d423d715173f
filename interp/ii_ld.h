// Operand loads, moves and the routines the numeric handlers share: the
// signed decimals of a packed work variable, the range test WILL_FIT, the
// relocation of a null reference, the summary table and the scan-statement
// record the loads read.
//
// A packed work variable is 8 packed bytes (15 digits) and a decimals byte
// read as a signed count: 2 means the packed integer / 10^2, -4 the packed
// integer x 10^4 (what CALC_EQ leaves for more than 15 integer digits).
// Every reader of such a value goes through ii_var_wide or ii_var_bin, so a
// negative count never reaches a routine that takes it unsigned.
#pragma once

#include "core/base.h"
#include "interp/ii_int.h"
#include "types/pd.h"

namespace velt {

// The length of a packed temporary of the scratch areas: 31 digits.
inline constexpr u32 kWideLen = 16;
// The packed part and the decimals byte of a work variable.
inline constexpr u32 kVarLen = 8;
inline constexpr u32 kVarDec = 8;
// Run-time errors of the loads.
inline constexpr u32 kErrOccRange = 102710;  // occurrence below 1 or above the highest
inline constexpr u32 kErrLenLow = 300370;    // length below its lowest value, or negative
inline constexpr u32 kErrLenHigh = 300360;   // length above its highest value

// pd_set of a packed value of len bytes into the 16 bytes at wide: one of
// 1 to 16 bytes in two words, negative zero made positive, without a
// library call; any other through pd_set.
[[gnu::always_inline]] inline bool ii_pd_wide(u8 *wide, const u8 *src, u32 len) {
  if (len == 0 || len > kWideLen) return pd_set(wide, kWideLen, src, len);
  const u64 hi = pdi::load_word(src, len, 1), lo = pdi::load_word(src, len, 0);
  pdi::put_be64(wide, hi);
  pdi::put_be64(wide + 8, hi == 0 && lo == pdi::neg_nibble() ? pdi::pos_nibble() : lo);
  return true;
}

// ii_pd_wide out of line, for the execution loop's steps, which it would
// otherwise lengthen.
bool ii_pd_wide_call(u8 *wide, const u8 *src, u32 len);

// The decimals byte of a work variable, signed.
inline i32 ii_var_dec(const u8 *var) { return static_cast<i8>(var[kVarDec]); }

// The work variable's value as a 16-byte packed wide with its decimal count
// *dec, never negative: a negative count multiplies the value by 10^-count
// and gives 0. False when that passes 31 digits (the caller raises 300540).
bool ii_var_wide(const u8 *var, u8 *wide, i32 *dec);

// The work variable's value rounded to an integer (half away from zero) and
// limited to the signed 32-bit range; false as ii_var_wide.
bool ii_var_bin(const u8 *var, i32 *value);

// The store into a fixed packed field. Its instruction carries the field's
// count of digits beside its length (0: as many as the bytes hold): a
// field of an even count keeps its first nibble 0, so a value of one digit
// more fits the bytes but not the field. False, the field unchanged, when
// the value of src_len bytes has a significant digit the field cannot
// hold.
bool ii_pd_store(u8 *dst, u32 len, u32 digits, const u8 *src, u32 src_len);

// low <= value <= high, signed 32-bit.
inline bool WILL_FIT(i32 value, i32 low, i32 high) { return low <= value && value <= high; }

// Relocates a null reference in place: kind 2 a constant number, any other
// kind {u16 compiled-file number, u16 offset} into the file's cached NULL
// image. False, untouched, when it names nothing.
bool NULL_RLOC(PCB *pcb, u8 *ref, u8 kind);

// Ends the process with 37 after logging what is missing (the routine's
// name and the instruction's address and opcode); the module stays cached.
[[noreturn]] void ii_missing(ii_call *c, ii_regs *r, const char *what);

// ---- The summary table of an output process ----
//
// Entries of 28 bytes, one per summary reference of the module:
//   0  ref32 the linked entry, or 0
//   4  ref32 the accumulators (9-byte packed, one per total level), or 0
//   8  u16   the index of the linked entry's accumulator
namespace sum_ent {
inline constexpr u32 kLink = 0;
inline constexpr u32 kBase = 4;
inline constexpr u32 kIndex = 8;
inline constexpr u32 kLen = 28;
inline constexpr u32 kAccLen = 9;
}  // namespace sum_ent

// The process's summary table as the output process builds it: its first
// entry (null: none), the count of entries in *count and the current total
// level in *level. Unset: no table.
inline u8 *(*ii_sum_tbl_point)(PCB *pcb, u32 *count, u16 *level) = nullptr;

// ---- The scan-statement record ----
//
// One 80-byte record per file a SCAN statement names, in the process's
// scan-statement file (the memory file whose access block is the PCB's
// current scan, key the file number); the scan routines set the record area
// of the running scan, which IRA_SCAN reads from the access block's record
// buffer.
namespace scan_stmt {
inline constexpr u32 kFile = 0;   // u16 the file's number in the compiled-file table
inline constexpr u32 kFiBlk = 2;  // the file's run-time file block as it stood
inline constexpr u32 kFiBlkLen = 46;
inline constexpr u32 kPath = 48;  // the completed 28-byte logical path
inline constexpr u32 kPathLen = 28;
inline constexpr u32 kArea = 76;  // ref32 the record area of the running scan, 0 until set
inline constexpr u32 kLen = 80;
}  // namespace scan_stmt

}  // namespace velt
