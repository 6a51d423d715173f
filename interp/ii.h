// The statement interpreter's services that the debugger and the editors
// share.
#pragma once

#include "core/base.h"
#include "fms/fms.h"

// True for the system's own applications, whose design files are version
// "00".
bool ii_sys_app(const char *app);
// The application's ELEMENT design file opened for reading at the base scope
// level (version "00" for the system's own applications, else ver), or null.
arb *ii_open_delem_fi(const char *app, const char *ver);
