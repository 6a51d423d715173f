// The query builder's services that other subsystems call.
#pragma once

#include "core/base.h"

// The PROCESS design record of the application's process of this type and
// 30-character name, in one static record that the next call overwrites;
// null on a failed open or read, with the file manager's status in *status
// when it is given.
const u8 *pb_get_dproc(const char *app, const char *ver, u8 type, const char *name, u32 *status);
