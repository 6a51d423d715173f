// Shared inside the folder: the 64-bit number reader behind bin_etoi and the
// field message of an element.
#pragma once

#include "core/base.h"

struct dd_blk;
struct dd_elem;

namespace velt::dd {

// Reads len characters of numeric text scaled to dec decimals into a
// 64-bit value; false with the message number in *status.
bool etoi(const char *text, u16 len, u8 dec, u8 sign, i64 *value, u32 *status);
// bin_etoi into 32 bits (signed when sign is set), read back as 64 bits.
bool etoi32(const char *text, u16 len, u8 dec, u8 sign, i64 *value, u32 *status);
// Records a message against the element's field.
void field_err(dd_blk *b, const dd_elem *e, u32 number);

}  // namespace velt::dd

using velt::get_u16le;
using velt::get_u32le;
using velt::put_u16le;
using velt::put_u32le;
