// A driver manager for the binding tests: it passes every call the SQL
// driver makes on to the real one (libodbc.so.2), except that, built with
// VELT_SHIM_NO_COLUMNS, it has no SQLColumns, and, built with
// VELT_SHIM_ONE_STATEMENT, it answers SQL_ACTIVE_STATEMENTS with 1, and,
// built with VELT_SHIM_MANUAL_COMMIT, its connections start in manual-commit
// mode, as a data source may make them.
#include <dlfcn.h>
#include <sql.h>
#include <sqlext.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The static local opens the library on the first passed call and keeps that one handle for the
// life of the process; it is never closed, because the function pointers kept by the callers of
// next point into it.
void *real() {
  // RTLD_LOCAL keeps the real library's functions, which bear the same names as those below, out
  // of the global symbol scope.
  static void *h = dlopen("libodbc.so.2", RTLD_NOW | RTLD_LOCAL);
  if (h == nullptr) {
    std::fprintf(stderr, "odbc shim: %s\n", dlerror());
    std::abort();
  }
  return h;
}

// F is the pointer type to return. The lookup goes through the real library's handle because a
// plain call by name from here would reach the function defined below and recurse.
template <class F>
F next(const char *name) {
  void *f = dlsym(real(), name);
  // A name the real library lacks ends the process at the first call of that function, not at
  // load, so no caller gets a null pointer.
  if (f == nullptr) std::abort();
  return reinterpret_cast<F>(f);
}

}  // namespace

// Expands to two statements that end in a return, so it must come last in a body. The static makes
// the lookup once per function: PASS(SQLFetch, s) finds "SQLFetch" on the first call and from then
// on just returns fn(s).
#define PASS(name, ...)                                \
  static const auto fn = next<decltype(&name)>(#name); \
  return fn(__VA_ARGS__)

extern "C" {

// Handles are the real manager's own, passed through unchanged, so errors of earlier calls can be
// read here with them.
SQLRETURN SQL_API SQLError(SQLHENV e, SQLHDBC c, SQLHSTMT s, SQLCHAR *st, SQLINTEGER *n, SQLCHAR *m, SQLSMALLINT l,
                           SQLSMALLINT *ol) {
  PASS(SQLError, e, c, s, st, n, m, l, ol);
}
SQLRETURN SQL_API SQLGetTypeInfo(SQLHSTMT s, SQLSMALLINT t) { PASS(SQLGetTypeInfo, s, t); }
SQLRETURN SQL_API SQLAllocConnect(SQLHENV e, SQLHDBC *c) { PASS(SQLAllocConnect, e, c); }
SQLRETURN SQL_API SQLDriverConnect(SQLHDBC c, SQLHWND w, SQLCHAR *in, SQLSMALLINT il, SQLCHAR *out, SQLSMALLINT ol,
                                   SQLSMALLINT *pl, SQLUSMALLINT how) {
  // Written out instead of using PASS, since the result is needed before returning.
  static const auto fn = next<decltype(&SQLDriverConnect)>("SQLDriverConnect");
  const SQLRETURN r = fn(c, w, in, il, out, ol, pl, how);
#ifdef VELT_SHIM_MANUAL_COMMIT
  static const auto set = next<decltype(&SQLSetConnectOption)>("SQLSetConnectOption");
  // Only a connection that was made is switched; if the switch fails, the caller sees SQL_ERROR.
  // Otherwise r goes back as it came, SQL_SUCCESS_WITH_INFO included.
  if (SQL_SUCCEEDED(r) && !SQL_SUCCEEDED(set(c, SQL_AUTOCOMMIT, SQL_AUTOCOMMIT_OFF))) return SQL_ERROR;
#endif
  return r;
}
SQLRETURN SQL_API SQLGetInfo(SQLHDBC c, SQLUSMALLINT what, SQLPOINTER v, SQLSMALLINT l, SQLSMALLINT *ol) {
#ifdef VELT_SHIM_ONE_STATEMENT
  // Answered without asking the real manager; v must have room for an SQLUSMALLINT. Other values
  // of what fall through to it.
  if (what == SQL_ACTIVE_STATEMENTS) {
    *static_cast<SQLUSMALLINT *>(v) = 1;
    return SQL_SUCCESS;
  }
#endif
  PASS(SQLGetInfo, c, what, v, l, ol);
}
SQLRETURN SQL_API SQLAllocStmt(SQLHDBC c, SQLHSTMT *s) { PASS(SQLAllocStmt, c, s); }
SQLRETURN SQL_API SQLBindCol(SQLHSTMT s, SQLUSMALLINT n, SQLSMALLINT t, SQLPOINTER v, SQLLEN l, SQLLEN *ind) {
  PASS(SQLBindCol, s, n, t, v, l, ind);
}
SQLRETURN SQL_API SQLFetch(SQLHSTMT s) { PASS(SQLFetch, s); }
SQLRETURN SQL_API SQLCancel(SQLHSTMT s) { PASS(SQLCancel, s); }
SQLRETURN SQL_API SQLPrepare(SQLHSTMT s, SQLCHAR *t, SQLINTEGER l) { PASS(SQLPrepare, s, t, l); }
SQLRETURN SQL_API SQLExecute(SQLHSTMT s) { PASS(SQLExecute, s); }
SQLRETURN SQL_API SQLFreeStmt(SQLHSTMT s, SQLUSMALLINT o) { PASS(SQLFreeStmt, s, o); }
SQLRETURN SQL_API SQLAllocEnv(SQLHENV *e) { PASS(SQLAllocEnv, e); }
#ifndef VELT_SHIM_NO_COLUMNS
// Leaving out the whole definition makes the lookup by name fail while binding, before any call.
SQLRETURN SQL_API SQLColumns(SQLHSTMT s, SQLCHAR *c, SQLSMALLINT cl, SQLCHAR *sc, SQLSMALLINT sl, SQLCHAR *t,
                             SQLSMALLINT tl, SQLCHAR *co, SQLSMALLINT col) {
  PASS(SQLColumns, s, c, cl, sc, sl, t, tl, co, col);
}
#endif
// Passed on in each build, so a caller can turn autocommit back on after a manual-commit connect.
SQLRETURN SQL_API SQLSetConnectOption(SQLHDBC c, SQLUSMALLINT o, SQLULEN v) { PASS(SQLSetConnectOption, c, o, v); }
SQLRETURN SQL_API SQLNumResultCols(SQLHSTMT s, SQLSMALLINT *n) { PASS(SQLNumResultCols, s, n); }
SQLRETURN SQL_API SQLDescribeCol(SQLHSTMT s, SQLUSMALLINT n, SQLCHAR *nm, SQLSMALLINT l, SQLSMALLINT *nl,
                                 SQLSMALLINT *t, SQLULEN *sz, SQLSMALLINT *d, SQLSMALLINT *nu) {
  PASS(SQLDescribeCol, s, n, nm, l, nl, t, sz, d, nu);
}
SQLRETURN SQL_API SQLBindParameter(SQLHSTMT s, SQLUSMALLINT n, SQLSMALLINT io, SQLSMALLINT ct, SQLSMALLINT st,
                                   SQLULEN sz, SQLSMALLINT d, SQLPOINTER v, SQLLEN l, SQLLEN *ind) {
  PASS(SQLBindParameter, s, n, io, ct, st, sz, d, v, l, ind);
}
SQLRETURN SQL_API SQLRowCount(SQLHSTMT s, SQLLEN *n) { PASS(SQLRowCount, s, n); }
SQLRETURN SQL_API SQLSetStmtOption(SQLHSTMT s, SQLUSMALLINT o, SQLULEN v) { PASS(SQLSetStmtOption, s, o, v); }
SQLRETURN SQL_API SQLDisconnect(SQLHDBC c) { PASS(SQLDisconnect, c); }
SQLRETURN SQL_API SQLFreeConnect(SQLHDBC c) { PASS(SQLFreeConnect, c); }
SQLRETURN SQL_API SQLSetStmtAttr(SQLHSTMT s, SQLINTEGER a, SQLPOINTER v, SQLINTEGER l) {
  PASS(SQLSetStmtAttr, s, a, v, l);
}
SQLRETURN SQL_API SQLTransact(SQLHENV e, SQLHDBC c, SQLUSMALLINT t) { PASS(SQLTransact, e, c, t); }
SQLRETURN SQL_API SQLGetConnectOption(SQLHDBC c, SQLUSMALLINT o, SQLPOINTER v) { PASS(SQLGetConnectOption, c, o, v); }

}  // extern "C"
