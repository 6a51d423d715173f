// The process-context routines of the runtime services.
#pragma once

#include "core/base.h"

struct PCB;

// The default print and submit dispositions of a new process: each PDF0
// disposition field from the first of the USER record of its user, the
// DBXAP record of its database and application, the DATABASE record of db
// and the SYSPARM record that sets it; a field none sets keeps its value.
// A process of the system's own applications that has a parent looks
// DBXAP up under its parent's application.
void rt_dflt_disp(PCB *pcb, const char *db);
