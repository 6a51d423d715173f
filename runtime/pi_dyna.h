// The primary file's record operations as the dynamic keys see them: each
// goes to the file manager on the stream given; the answer is the file
// manager's.
#pragma once

#include "core/base.h"
#include "fms/fm.h"

u8 dyna_read(PCB *pcb, arb *a);
u8 dyna_rdnxt(PCB *pcb, arb *a);
u8 dyna_write(PCB *pcb, arb *a);
u8 dyna_rewrite(PCB *pcb, arb *a);
u8 dyna_del(PCB *pcb, arb *a);
