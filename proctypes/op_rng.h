// Range frames of the output processes and the subheading, subtotal and
// range column heading work files their generated frames print.
#pragma once

#include "core/base.h"

struct PCB;

namespace velt {
// The runtime application's output processes a generated frame invokes.
inline constexpr const char *kStdSubheading = "STANDARD SUBHEADING", *kStdSubtotal = "STANDARD SUBTOTAL";
// Fills the range routines of the output processes' table.
void op_rng_register();
}  // namespace velt

// The frame to run for the range level's heading (kind 1) or footing (2):
// a designer's frame of that class for the level's range field, else one
// generated when the level asks for it, else 0.
u32 load_rng_frm_no(PCB *pcb, u16 level, u8 kind);
// The designer's frame of the class for the level's range field (level 0:
// the whole run's), 0 none: never a generated one.
u32 load_rng_frm_designed(PCB *pcb, u16 level, u8 kind);
// 1 when the range layout (levels, fields, occurrences, heading and footing
// flags) changed since the previous run; the generated frames are gone.
u8 chk_rng(PCB *pcb);
// STDHSUB for the group that starts: the range field's label, its value,
// then the descriptive fields of the record it looks up.
void fill_osub(PCB *pcb);
// STDTSUM for the group that ends: label, title, then the subtotals.
void fill_osum(PCB *pcb);
// The subtotal records of the level: each summed item of the detail frames
// and each auto total, at its column within the report width. An entry
// without buckets or with fewer levels writes none.
void osum_rec(PCB *pcb, u16 level);
// STDHITM rebuilt with the detail frames' column headings (heading mode 2).
void fill_rng_colh(PCB *pcb);
