// Opening an application's data element design file.
#include <cstring>

#include "core/com.h"
#include "fms/fms_cat.h"
#include "interp/ii.h"

// Only the first three bytes are compared, so app needs no terminator.
bool ii_sys_app(const char *app) {
  static const char *const kSys[] = {"0LA", "0SA", "0AD", "0DB"};
  for (const char *s : kSys)
    if (std::memcmp(app, s, 3) == 0) return true;
  return false;
}

arb *ii_open_delem_fi(const char *app, const char *ver) {
  const char a[4] = {app[0], app[1], app[2], 0};
  // A system application such as 0SA gets version 00, and ver is then not read.
  const char v[3] = {ii_sys_app(app) ? '0' : ver[0], ii_sys_app(app) ? '0' : ver[1], 0};
  velt::cat_file f(INIT_DELEM_FDB, a, v);
  // Any open status but 1 gives the caller null.
  if (f.open(com->base_scope, kFoSysdirOpt, 1, 0x0F) != 1) return nullptr;
  return f.release();
}
