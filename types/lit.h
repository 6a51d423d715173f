// Literal constants: a number, yes/no letter, quoted text, token text or
// universal date text written in a statement, turned into the internal value
// of a field through the field's conversion block. Small numbers and blanks
// are not copied: the block points at the shared constants of the common
// area, which nothing that points there may write or free.
#pragma once

#include "core/base.h"
#include "types/cnv.h"

struct mm_pool_rec;

// The number record of get_number.
struct cv_num_rec {
  u32 bin;        // out: the magnitude of all digits as an unsigned integer
  u8 bin_len;     // in: 1, 2 or 4, the binary size to test
  u8 bin_fits;    // out
  u8 sign;        // in: the field takes negative values; out: the number is negative
  u8 pd[16];      // out: 31 digits and a sign nibble
  u8 int_digits;  // in: the field's; out: the literal's, leading zeros not counted
  u8 dec_places;  // in: the field's; out: the literal's after scaling
  u8 scale;       // in: the fit flag; out: the scale equals the field's
};

u8 get_number(cv_num_rec *r, const char *text, u32 len);
u8 put_bin(void *addr, u32 len, u32 magnitude, u8 negative);
// 1 when the literal in the block's display is valid and its value stored
// (int_addr); *shared gets 1 when int_addr points into the common area.
u8 cv_get_universal(cnv_blk *b, u8 fit, u8 *shared, mm_pool_rec *pool);
