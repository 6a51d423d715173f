// What the scan-list routines share among themselves.
#pragma once

#include "core/base.h"
#include "interp/ii_call.h"

namespace velt {

// The scan block passed as value i: the caller's field by address, at
// least its 500 bytes; else null.
u8 *sp_scan_block(const ii_args &a, u32 i);

}  // namespace velt
