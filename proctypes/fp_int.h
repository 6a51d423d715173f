// What the frame processor's sources share: the predefined fields they
// read and write, the run-time trace, event points and the damaged-module
// exit.
#pragma once

#include "core/base.h"
#include "core/invoc.h"
#include "core/mm.h"
#include "dict/pdf.h"
#include "fms/fm.h"
#include "interp/ii.h"
#include "process/pc_pcb_scr.h"

namespace velt::fp {

// A predefined field of the process (record, offset, width), null when the
// process has no such record.
u8 *field(PCB *pcb, pdf::rec r, u16 off, u16 width);
// A one-byte field's value, 0 when the process has none.
u8 byte_of(PCB *pcb, pdf::rec r, u16 off);
void set_byte(PCB *pcb, pdf::rec r, u16 off, u8 v);
inline u8 phase(PCB *pcb) { return byte_of(pcb, pdf::PDF6, pdf::kPdfInteractivePhase); }
inline u8 entry_level(PCB *pcb) { return byte_of(pcb, pdf::PDF6, pdf::kPdfEntryLevel); }
inline u8 op_phase(PCB *pcb) { return byte_of(pcb, pdf::PDF5, pdf::kPdfOperationalPhase); }
// NEXT CHILD ID and INCLUDE CHILDREN (null without PDF4).
u8 *next_child_id(PCB *pcb);
u8 *include_children(PCB *pcb);

// The run-time trace (nothing while none is open): the serial written.
u32 trace(u32 code, u32 serial, u32 msg, PCB *pcb, const void *datum = nullptr);
// Closes the level the serial opened, writing nothing.
void trace_close(u32 serial, PCB *pcb);

// A module whose numbers name nothing: the system error with the text
// (naming the process), the module out of the cache, the process ended
// with 4.
[[noreturn]] void damaged(PCB *pcb, const char *what, u32 number);

// A terminal emulator's hook (the start-of-image or the after-child
// invocation) run as a new family under the process, with the hook
// database in the process's database field while it runs: only while the
// hooks are on, the current frame takes input and an image is current.
void zobterm_hook(PCB *pcb, invoc *h);

// A message's text into buf, blank-padded to size: its length without
// trailing blanks.
u32 msg_text(u32 number, char *buf, u32 size);

// A status line's text of cols columns from the pool: blanks with VELT_MSG
// centred, when it is set.
char *status_text(mm_pool_rec *pool, u32 cols);

// The frame table's size.
u32 frame_count(PCB *pcb);
// The frame-table entry of an ordinal, after the checks (a damaged module
// otherwise).
frm_ent *frame(PCB *pcb, u32 ordinal, const char *who);

// The frame's images lie in the image table (a damaged module otherwise).
void check_images(PCB *pcb, const u8 *frm);

}  // namespace velt::fp
