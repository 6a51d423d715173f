// What the debugger's files share: the screen's build and release, and the
// scope level a process's debug block keeps its files and surfaces at.
#pragma once

#include "debug/dbg.h"
#include "fms/fm.h"

namespace velt {

// The level the invocation of the process runs at: what the block opens
// lives as long as the invocation.
inline u32 dbg_level(const PCB *pcb) { return pcb->pool ? pcb->pool->scope : com->level; }

// Builds the debugger's surfaces, windows and work files into the block;
// false, with what it made left for dbg_scr_free, when one cannot be made.
bool dbg_scr_build(PCB *pcb, dbg_blk *d);
// Releases what dbg_scr_build made (whatever part of it); each failure is
// a fatal file-manager error.
void dbg_scr_free(dbg_blk *d);

}  // namespace velt
