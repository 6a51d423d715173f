// The runtime services' start-up and the run-time error display.
#include "interp/ii_rt.h"

arb *err_dspl_arb = nullptr;

void rt_init() {}
void rt_err(PCB *, const u8 *) {}
