// The address of a piece of a process's data, from the module's data
// locations.
#pragma once

#include "core/base.h"

struct PCB;

// The first data location of the module with application ap, area kind
// id / 1000000, element number id % 1000000, location type type and offset
// 0 in its area: its IRA index goes into *slot (when given) and the answer
// is the slot's data plus offset. Null when there is no such location, its
// slot holds nothing, or offset lies outside the location's size (negative,
// at or past it).
u8 *pi_find_addr(PCB *pcb, const char *ap, u32 id, u8 type, i32 offset, u32 *slot = nullptr);
