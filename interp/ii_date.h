// The date instructions: SET DATE, DATE ADD, DATE BTW, SET DAY, SET MNTH
// and the conversions of SET between dates and numbers, logicals, alpha
// text and other dates.
//
// Every instruction carries the 32-byte date block of each date it names
// (compile/sc_set.h's layout) with the compiled mask text behind it.
// Relocation points each block's mask slot at its mask text and checks the
// block; every run reads the block into a date_blk of its own (changes stay
// in that copy) with the field's address from R1 or R2, reads the stored
// date into its universal date, works there, and writes the result back in
// the field's storage form. A date that cannot be read, written or computed
// is run-time error 102540, the target left as it was.
//
// Calendar limits: months from January of year 0 to January 9999, day
// numbers from 1 (1 January of year 0) to 31 December 9999; every
// computation is made in 64 bits and checked against them.
#pragma once

#include "core/base.h"
#include "types/date.h"

// A date that cannot be read, written or computed.
inline constexpr u32 kErrDate = 102540;

// For a date that is not unknown: every component outside the block's
// highest-lowest range becomes 0, month and day 1.
void clear_parts(date_blk *b);
// For a date that is not unknown: the components inside the range held to
// their limits (century and year 0 to 99, month 1 to 12, day 1 to the
// month's last day, hour 0 to 23, minute and second 0 to 59, hundredths 0
// to 99), those outside it reset as clear_parts does.
void limit_parts(date_blk *b);
// The last day of the month (1 to 12) of the year (CCYY).
i32 LAST_DAY(i32 year, i32 month);
// The block's universal date as an 8-byte binary date and time (storage
// type 7, the whole range); the writer's answer.
u8 STD_TO_GREG_BIN(const date_blk *b, void *out8);
