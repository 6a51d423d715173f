// The operating-system layer: start-up of the common area and the host
// services, and the thin os_ entry points the rest of the engine calls.
#pragma once

#include "core/base.h"

extern char **os_argv;

// Operating-system start-up: fills the common area, starts the host
// services and the file manager. Runs once, on the engine thread.
bool os_init(int argc, char **argv);

// Days and hundredths of a second added to the host clock.
extern i32 os_fake_time_off[2];

namespace velt {
// The data root directory (NUL-terminated), or null while the installation
// paths are not known yet.
const char *data_root();

// Registration point of the file manager's start-up; until the file manager
// exists the start-up only starts the memory manager.
inline bool (*fm_init_point)() = nullptr;
}  // namespace velt
