// The predefined fields of a starting process and the scan control blocks
// of its primary file.
#include "runtime/pi_pcb.h"

void init_pdf(PCB *) {}
void bld_pcf_scb(PCB *) {}
void INIT_CDB_FDB(FDB *, KDB *, SDB *) {}
