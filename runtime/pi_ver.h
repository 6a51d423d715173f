// The version under which a process refers to an application.
#pragma once

#include "core/base.h"

struct PCB;

// The two characters of the version (not terminated): "00" for a system
// application; else the process's NEXT VERSION when it is not blank; else,
// for a process of a system application that has a parent, the parent's
// answer; else the process's own version. Blank for no process.
const char *pi_get_ver(PCB *pcb, const char *ap);
