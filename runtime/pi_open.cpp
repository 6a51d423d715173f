// Opening a process's files and the routines over its record areas.
#include "runtime/pi_open.h"

void pi_open_fi(PCB *) {}
void bld_rng(PCB *) {}
u8 *pi_find_rec(PCB *, const char *, const char *) { return nullptr; }
void pi_set_cns(PCB *, u8 *) {}
void pi_upd_stat(PCB *) {}
void pi_set_sys(PCB *, const log_path *) {}
void pi_set_mode(PCB *, u8, u8, const char *) {}
void velt::pi_open_register() {}
