// What the scan-list routines share among themselves.
#pragma once

#include "core/base.h"
#include "interp/ii_call.h"

struct PCB;

namespace velt {

// The scan block passed as value i: the caller's field by address, at
// least its 500 bytes; else null.
u8 *sp_scan_block(const ii_args &a, u32 i);
// The process's interactive phase (1 add, 6 key entry), 0 without one.
u8 sp_phase(PCB *pcb);

}  // namespace velt
