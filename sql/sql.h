// The SQL file drivers: tables of an SQL database as files of driver type 6
// (ODBC). The file manager reaches them only through the vector that
// od_fm_init hands back; sql_register makes it part of the program.
#pragma once

#include "core/base.h"

struct fms_fn;

// Initialises the ODBC build and hands back its vector; true.
u8 od_fm_init(const fms_fn **vec);
// Initialises the Oracle build (driver type 5) and hands back its vector;
// true.
u8 or_fm_init(const fms_fn **vec);

namespace velt {
// Fills od_fm_init_point and or_fm_init_point (fms/fms.h), from veltutil_register().
void sql_register();
}  // namespace velt
