// The PCB's message lists and tables, and the initial contents of a
// process's own data areas.
#include "runtime/pi_pcb.h"

void init_pcb(PCB *) {}
void init_area(u8 *, PCB *, const u8 *) {}
