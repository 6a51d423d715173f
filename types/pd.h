// Packed decimal values: arithmetic, comparison, resizing, shifts, integer
// conversions, and the interchange with floating point and plain text.
//
// Format. A value of n bytes (n at least 1) holds 2n-1 decimal digits, most
// significant first, two a byte with the high nibble first. The high nibble of
// the last byte is the units digit and its low nibble the sign nibble:
//
//   byte     0        1             n-1
//   nibbles  d(2n-2) d(2n-3) ...   d(0) sign
//
// A value is negative exactly when its sign nibble is the run's negative
// nibble; any other nibble counts as non-negative. Results are written with
// the run's positive or negative nibble, the low nibbles of the common area's
// packed constants 1 and -1 (pd_init_com_constants). Digits are not checked:
// a digit nibble above 9 gives an unspecified value, never a fault.
//
// The routines work in place on storage the caller owns, allocate nothing,
// know nothing of decimal places and report overflow or failure only through
// a false result. The first operand is also the destination.
#pragma once

#include "core/base.h"

// ---- Arithmetic --------------------------------------------------------

// dst becomes dst + src or dst - src; false on overflow, dst then holding the
// low-order digits of the result with its sign.
bool pd_add(void *dst, u32 dst_len, const void *src, u32 src_len);
bool pd_sub(void *dst, u32 dst_len, const void *src, u32 src_len);
// The equal-length forms.
bool pd_fix_add(void *dst, const void *src, u32 len);
bool pd_fix_sub(void *dst, const void *src, u32 len);

// dst becomes dst x src; false on overflow, dst holding the low-order digits.
// Operands of more than 32 significant digits give false, dst unchanged.
bool pd_mul(void *dst, u32 dst_len, const void *src, u32 src_len);

// dst becomes the quotient dst / divisor, exact in decimal. Without rem the
// quotient is rounded half up when positive and truncated when negative; with
// rem it is truncated and rem receives the remainder (the dividend's sign).
// A zero quotient or remainder is positive zero. False, dst unchanged, for a
// zero divisor, an operand of more than 38 significant digits or a quotient
// that does not fit; false with the quotient stored when the remainder does
// not fit rem.
bool pd_div(void *dst, u32 dst_len, const void *divisor, u32 divisor_len, void *rem, u32 rem_len);

// -1, 0 or 1 as a is less than, equal to or greater than b. Negative zero
// orders below positive zero; non-negative values with different sign
// nibbles compare unequal.
i8 pd_cmp(const void *a, u32 a_len, const void *b, u32 b_len);

// Copies src into dst of another length; false, dst unchanged, when src has a
// significant digit dst cannot hold. Negative zero becomes positive zero.
bool pd_set(void *dst, u32 dst_len, const void *src, u32 src_len);

// Multiplies by 10^n (n > 0) or divides by 10^-n (n < 0); pd_shft rounds a
// right shift half away from zero, pd_shftn truncates it. A right shift is
// always true; a left shift is false on overflow.
bool pd_shft(void *p, u32 len, int n);
bool pd_shftn(void *p, u32 len, int n);

// ---- Integer conversions -----------------------------------------------

// The value as a 32-bit integer. A value outside the type's range gives the
// nearest limit and, when ok is given, false in *ok (else true).
i32 pd_cvb(const void *p, u32 len, bool *ok = nullptr);
u32 pd_cvbu(const void *p, u32 len, bool *ok = nullptr);

// Stores an integer; zero is positive zero. False when it needs more than
// 2 len - 1 digits, the field then holding the low-order digits.
bool pd_cvp(void *p, u32 len, i32 value);
bool pd_cvpu(void *p, u32 len, u32 value);

// ---- Fixed 8-byte forms (15 digits) ------------------------------------

// Inline, below: the counted loops step and test with them on every turn.
inline bool pd_fast_add(void *a, const void *b);
inline bool pd_fast_sub(void *a, const void *b);
void pd_fast_set(void *dst, const void *src);  // copies the 8 bytes as they are
inline i8 pd_fast_cmp(const void *a, const void *b);

// ---- Significant digits ------------------------------------------------

namespace velt {
u16 pd_sig_digits(const void *p, u16 len);
}
// Writes the number of significant digits of the value (0 for zero) to count.
template <class Count>
inline void SIG_DIGITS(const void *p, u16 len, Count &count) {
  count = static_cast<Count>(velt::pd_sig_digits(p, len));
}

// ---- Common-area constants ---------------------------------------------

// Fills the packed constants -1, 0, 1, 2, 10 and 8,640,000 of the common area
// with the given sign nibbles; the constants 1 and -1 carry the nibbles every
// routine reads. Start-up calls it once, after clearing the area.
void pd_init_com_constants(u8 pos_nibble, u8 neg_nibble);

// ---- Interchange -------------------------------------------------------

// Packed number descriptor: a value with decimal places, in caller storage.
struct pd_desc {
  u8 *pd;  // the packed digits
  u8 len;  // byte length of pd
  u8 dec;  // decimal places: input of the float conversions, output of pd_cva
  u8 neg;  // 1 negative, 0 otherwise: output of pd_from_float and pd_cva
};

// Packed work variable (element type 12): an 8-byte value and its decimal
// places; the value is the packed integer divided by 10^dec.
struct pd_var {
  u8 pd[8];
  u8 dec;
};
static_assert(sizeof(pd_var) == 9);

// The value as a double (negative zero gives -0.0).
double pd_to_float(const pd_desc *d);

// Stores v rounded to d->dec decimal places and sets d->neg. False, nothing
// written, when it does not fit or is not finite. A value that rounds to
// zero is stored as positive zero.
bool pd_from_float(pd_desc *d, double v);

// The value rounded to an integer (half away from zero), clamped to the
// signed 32-bit range.
i32 pd_var_bin(const pd_var *v);

// Reads plain text (blanks, one sign before or after the digits, at most one
// decimal point) into d->pd; on success sets d->dec and d->neg. False on a
// syntax error or too many digits; d->dec and d->neg are then unchanged and
// d->pd holds what was read. A zero result is positive zero.
bool pd_cva(const char *text, u16 len, char dec_char, pd_desc *d);

// ---- The fixed 8-byte forms' bodies ------------------------------------

#include "types/pd_int.h"

// One word each where small_add_sub can, else the general routine.
[[gnu::always_inline]] inline bool pd_fast_add(void *a, const void *b) {
  return velt::pdi::small_add_sub(static_cast<u8 *>(a), 8, static_cast<const u8 *>(b), 8, false) ||
         velt::pdi::fast_add_sub_rest(a, b, false);
}
[[gnu::always_inline]] inline bool pd_fast_sub(void *a, const void *b) {
  return velt::pdi::small_add_sub(static_cast<u8 *>(a), 8, static_cast<const u8 *>(b), 8, true) ||
         velt::pdi::fast_add_sub_rest(a, b, true);
}

// The 8-byte order is the words' order, the sign nibbles included, turned
// round for two negatives: exactly pd_cmp's for every pair of values.
[[gnu::always_inline]] inline i8 pd_fast_cmp(const void *a, const void *b) {
  const u64 x = velt::pdi::be64(static_cast<const u8 *>(a)), y = velt::pdi::be64(static_cast<const u8 *>(b));
  const u8 neg = velt::pdi::neg_nibble();
  const bool an = (x & 0x0F) == neg, bn = (y & 0x0F) == neg;
  if (an != bn) return an ? -1 : 1;
  const int r = (x > y) - (x < y);
  return static_cast<i8>(an ? -r : r);
}
