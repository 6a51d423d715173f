// Host services: the ss_ routines through which the engine reaches the
// operating system for the clock, the user, the terminal, programs and
// libraries. Nothing outside core/ (and the terminal, the native file layer
// and the sockets) calls the platform directly.
#pragma once

#include "core/base.h"

// Start-up of the host services, run by os_init.
bool ss_init();
// The local date and time as a binary date stamp: i32 day word, then i32
// hundredths of a second since midnight.
void ss_time(void *target8);
// Terminal number of the process.
u8 ss_trm_id();
