// What the debugger's files share: the screen's build and release, and the
// scope level a process's debug block keeps its files and surfaces at.
#pragma once

#include <string>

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

// The message's text, cut or blank-padded to width.
std::string dbg_msg_text(u32 number, u32 width);
// The option window's two rows from text (two screen widths), written with
// the characteristic file given (or none).
bool dbg_opt_rows(dbg_blk *d, const std::string &text, arb *chrs);
// The option window as the legend of the stop screen.
bool dbg_legend(dbg_blk *d);

// The debug block of the call block's process.
inline dbg_blk *dbg_of(const PCB *pcb) { return static_cast<dbg_blk *>(pcb->dbg.get()); }

}  // namespace velt
