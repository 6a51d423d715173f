// The arithmetic of CALC and COMPUTE: the calculation stack's elements, the
// routines both statements share (the 31-digit product with precision
// reduction, the interchange with doubles, exact binary arithmetic, the
// stores into binary fields) and the module's two switches.
//
// An element's value (ii_calc_elem::value):
//   kind 5 (binary): a 64-bit signed integer in its first 8 bytes, the
//     field's number read by its own sign (a 4-byte unsigned field up to
//     4294967295 stays positive);
//   kinds 8 and 12: a 16-byte packed number of 31 digits.
// dec is the element's decimal places, a signed count: a negative count
// means the value is a multiple of that power of ten.
#pragma once

#include "core/base.h"
#include "interp/ii_int.h"

// Element kinds.
inline constexpr u8 kCalcBin = 5;
inline constexpr u8 kCalcPd = 8;
inline constexpr u8 kCalcVar = 12;
inline constexpr u32 kCalcPdLen = 16;

namespace velt {

// The module's switches, read by ii_math_init: VELT_OLD_PD_MUL (CALC's
// inline multiplication, decimals aligned before every operation) and
// VELT_NO_NEG_INT (the binary stores refuse negatives in signed fields).
inline bool ii_old_pd_mul = false;
inline bool ii_no_neg_int = false;

// A binary element's value, and setting it.
i64 elem_bin(const ii_calc_elem *e);
void set_elem_bin(ii_calc_elem *e, i64 v);
// A binary element as a packed one of the same decimals (kind 8).
void elem_to_pd(ii_calc_elem *e);

// A packed work variable's 8 packed bytes as the element's 16-byte value
// (the decimals are the caller's).
void elem_load_var(ii_calc_elem *e, const u8 *var);
// first +/- second of two packed elements of equal decimals; false on
// overflow.
bool elem_add_sub(ii_calc_elem *first, const ii_calc_elem *second, bool sub);
// True when the packed value has at most 15 digits: its last 8 bytes are
// then the value as an 8-byte packed number.
bool elem_short(const ii_calc_elem *e);

// Packed values of at most 18 digits as 64-bit integers. The packed value
// stays what every other reader reads; its integer is made at first use and
// kept by the results below, as long as the value's bytes are unchanged.
inline constexpr i64 kElemNumMax = 999999999999999999;  // 18 digits
// The packed element's value as an integer: false for more than 18 digits,
// a negative zero, a digit above 9 or a sign nibble not the run's own.
bool elem_num(ii_calc_elem *e, i64 *v);
// The integer the element holds beside its value, made by elem_num or the
// results below while the value's bytes stand; false where it holds none.
bool elem_held_num(const ii_calc_elem *e, i64 *v);
// The value v (|v| at most kElemNumMax) into the packed element.
void set_elem_num(ii_calc_elem *e, i64 v);
// first +/- second of two packed elements as integers, the one with fewer
// decimals first taking the other's as elem_align does; false, nothing
// changed, where an operand or the result does not fit 18 digits or the
// result is zero, which the packed routines then work out. A binary
// element is taken as packed, and left packed (as elem_to_pd leaves it)
// where the result is taken. (At equal
// decimals the packed routines' 128-bit words are as quick: the handlers
// take this where the decimals differ.)
bool elem_num_add_sub(ii_calc_elem *first, ii_calc_elem *second, bool sub);
// PD_EQ's stores by the packed routines: the element shifted to dec
// decimals and set into a packed field of size bytes (at most digits
// significant digits when digits is not 0); the element into the work
// variable at e->addr, 15 significant digits kept (the value rounded half
// away from zero). False on overflow, the field unchanged.
bool elem_store_pd(ii_calc_elem *e, u8 *field, u32 size, u32 digits, int dec);
bool elem_store_var(ii_calc_elem *e);
// The same stores worked out as integers where the element holds its
// integer (elem_held_num: the arithmetic above left it): each leaves the
// field and the element as the packed routines leave them, and is false,
// nothing changed, where the element holds none, the result does not fit
// 18 digits, is zero or would not fit the field: the packed routines then
// store it or raise the overflow.
bool elem_num_store_pd(ii_calc_elem *e, u8 *field, u32 size, u32 digits, int dec);
bool elem_num_store_var(ii_calc_elem *e);
// first = first x second as integers as common_pd_mul gives it; false,
// nothing changed, where an operand or the product does not fit 18 digits
// or the product is zero.
bool elem_num_mul(ii_calc_elem *first, ii_calc_elem *second);  // a binary element as above
// first = first / second as the float routine gives it (each as
// OPRND_TO_FLOAT makes it, their quotient as FLOAT_TO_OPRND keeps it),
// worked out from their integers without the packed conversions; false,
// nothing changed, where an operand does not fit 18 digits or has negative
// decimals, the divisor is zero or the quotient is 10^15 or more.
bool elem_num_div(ii_calc_elem *first, ii_calc_elem *second);  // a binary element as above

// Shifts a packed element's value left by n digits (n > 0, false on
// overflow) or right by -n digits, rounding half away from zero; the
// decimals follow. n 0 does nothing.
bool elem_shift(ii_calc_elem *e, int n);
// Aligns the decimals of two packed elements: the one with fewer is
// shifted left and takes the other's. *s receives the significant digits
// of the shifted one before the shift, -1 when neither moved. False on
// overflow.
bool elem_align(ii_calc_elem *a, ii_calc_elem *b, int *s = nullptr);

// The element as a double: a binary's integer, else its packed value with
// its decimals (a negative count multiplies).
double OPRND_TO_FLOAT(const ii_calc_elem *e);
// The double into the element's 16-byte value with 15 decimals, then
// limit_digits; false, value unchanged, when it is not finite or its
// magnitude is 10^16 or more.
bool FLOAT_TO_OPRND(double v, ii_calc_elem *e);
// Keeps 15 significant digits of a value of 16 to 30 (16 of one of 31),
// rounding, then drops trailing zero decimals. Nothing when ok is false.
bool limit_digits(ii_calc_elem *e, bool ok);
// first = first x second with precision reduction; false when the product
// cannot be made to fit.
bool common_pd_mul(ii_calc_elem *first, ii_calc_elem *second);

// Exact binary arithmetic: first op second (1 add, 2 subtract, 3 multiply,
// 4 divide, 5 set), each value with its own decimals, the result in the
// first's decimals, rounded as pd_div rounds (half up when positive,
// truncated when negative). False for a zero divisor, another operator, or
// decimals beyond 18.
bool bin_math(i64 *first, i64 second, u8 oper, int dec2, int dec1);

// CALC's instructions in their common cases, shared by their handlers and
// the execution loop, which runs them in place: RESET_CALC_STACK;
// CALC_OPRND of a field; CALC_2_OPS of two binary values, or + - * where
// the values (a binary one taken as packed) are packed integers of at most
// 18 digits whose result is not zero and keeps to 18 digits; CALC_EQ of a
// binary value, or of a packed one within 18 digits (shifted to no
// decimals as the handler shifts it), into a binary work variable. Each gives the instruction after its own, or null
// where the handler's general path (or its error or damage) must run,
// having changed nothing that path does not change the same way.
u8 *ii_calc_reset_step(ii_regs *r, u8 *pc);
u8 *ii_calc_oprnd_step(ii_regs *r, u8 *pc);
u8 *ii_calc_2_ops_step(ii_regs *r, u8 *pc);
u8 *ii_calc_eq_step(ii_regs *r, u8 *pc);
// PD_MUL or PD_DIV (div) of COMPUTE's two packed elements as integers
// (elem_num_mul, elem_num_div); null where the handler's packed routine,
// its error or its damage must run.
u8 *ii_pd_mul_div_step(ii_regs *r, u8 *pc, bool div);
// PD_EQ of a result that holds its integer (the integer forms above made
// it) by the integer stores, as the handler takes them first; null where
// the packed stores, the overflow or the damage must run.
u8 *ii_pd_eq_num_step(ii_regs *r, u8 *pc);
// IF_BIN of the two binary fields R1 and R2 in forms 1 to 36 at their
// decimals, its level set; null where the handler's checks, damage or its
// order of a form outside the table must run.
u8 *ii_if_bin_step(ii_regs *r, u8 *pc);
// IF_DAT (relocated) of the dates R1 and R2 through their blocks' masks,
// its level set; null where a date does not read (the handler reports it)
// or the handler's damage must run.
u8 *ii_if_dat_step(ii_regs *r, u8 *pc);
// ALTER_ELEM: the top element (byte 4 not 0) or the one below it made
// packed where it is binary; null where the stack does not hold it.
u8 *ii_alter_elem_step(ii_regs *r, u8 *pc);

// CALC's statement worked out as integers: an element as the steps above
// leave it, its value the integer of a binary one or of a packed one
// within 18 digits.
struct ii_calc_num {
  u8 *addr;
  i64 v;
  i8 dec;
  u8 kind, uns, size;
  // A packed operand as CALC_OPRND loaded it: the field's 8 bytes then,
  // kept while v stands as loaded.
  bool loaded;
  u64 bytes;
};
// The element n as the steps leave it in the calculation stack's e.
void ii_calc_num_put(const ii_calc_num &n, ii_calc_elem *e);
// CALC_OPRND of the field of the given kind, CALC_2_OPS of the two and
// CALC_EQ of res into dst's field (res shifted to no decimals as the
// handler shifts it) as their steps work them out; false,
// nothing changed, where the step would give null or the value is a
// packed one that is no integer of 18 digits (the step then runs on the
// stack as the elements leave it).
bool ii_calc_num_oprnd(ii_calc_num *e, u8 kind, u8 *field);
bool ii_calc_num_2_ops(ii_calc_num *first, ii_calc_num *second, u8 oper);
bool ii_calc_num_eq(const ii_calc_num *dst, ii_calc_num *res);

// Stores v into a binary field of 1, 2 or 4 bytes: false, field unchanged,
// when the size and sign cannot hold it (with VELT_NO_NEG_INT, a negative
// in a signed field too) or the size is another.
bool bin_store(u8 *field, u8 size, bool is_signed, i64 v);

}  // namespace velt
