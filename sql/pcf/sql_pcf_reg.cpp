// The ODBC driver registered before the second process's file manager
// starts, as the program's registration list does.
#include "sql/sql.h"

namespace {
[[maybe_unused]] const bool g_registered = (velt::sql_register(), true);
}  // namespace
