// The record operations of the primary file through the dynamic keys.
#include "runtime/pi_dyna.h"

u8 dyna_read(PCB *, arb *a) { return fm_read(a); }
u8 dyna_rdnxt(PCB *, arb *a) { return fm_rdnxt(a); }
u8 dyna_write(PCB *, arb *a) { return fm_write(a); }
u8 dyna_rewrite(PCB *, arb *a) { return fm_rewrite(a); }
u8 dyna_del(PCB *, arb *a) { return fm_del(a); }
