// The real databases of the SQL tests: SQLite through the data source
// velt_lite, and the PostgreSQL server the CTest fixture starts
// (pg_cluster.sh) through velt_pg, both reached through unixODBC with a
// configuration of the test program's own (ODBCSYSINI and ODBCINI point
// into its temporary folder; the system's /etc/odbc.ini is never read).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/base.h"

struct arb;
struct fms_fn;

namespace sql_testing {

inline constexpr const char *kLite = "velt_lite";
inline constexpr const char *kPg = "velt_pg";
// Both data sources, for tests that run on each.
inline constexpr const char *kSources[] = {kLite, kPg};
// The Oracle build (driver type 5) through the call interface's stand-in,
// on velt_pg's database: the group of its files, and a source of the tests
// whose database's own client is velt_pg's.
inline constexpr const char *kOra = "velt_ora";

// Writes this process's ODBC configuration once: the build tree's driver
// list and the data sources, velt_lite on a SQLite file of the process's
// temporary folder and velt_pg on a database of its own, made on the
// cluster when the process first asks for velt_pg or velt_ora (unavailable,
// source_entry, pg_conninfo, sql_files, bind_oracle, the clients) and
// dropped at exit. The folder is removed at exit.
void odbc_setup();
// The process's temporary folder (made by odbc_setup).
const std::string &tmp_dir();
// The SQL diagnostics log (VELT_SQL_CMD, in the temporary folder unless
// the process was started with one): nothing is written until a test turns
// a class on. The lines it gained since the last call, without the handle
// that starts each (whole: as written).
std::string new_log(bool whole = false);
// The system error texts written since the last call (the process's
// system error log, VELT_SYS_ERR_LOG, lies in its temporary folder; the
// configuration is written before the tests start).
std::string sys_errs();
// The settings of the data source's entry in the process's odbc.ini, one
// "Name = value" line each ("" for a source it does not define): another
// entry of the same database.
std::string source_entry(const char *dsn);
// libpq's connection settings for velt_pg's database.
std::string pg_conninfo();
// Why the data source cannot be used here ("" when it can).
std::string unavailable(const char *dsn);
// VELT_REQUIRE_SQL is set: a data source that cannot be used fails the
// test instead of skipping it.
bool required();

// On a started data root: the SYSDIR records of the files of the
// application in the database send them to the ODBC driver through an FMS
// group of driver type 6 named as the data source, whose controls name the
// data source and the proxy database PXY; each file's own controls are the text given. The
// DATABASE records of the database and of PXY. Use under
// ASSERT_NO_FATAL_FAILURE.
// A group of driver type 5 (the Oracle build) has no controls of its own.
void sql_files(const char *dsn, const char *db, const char *app, const std::vector<const char *> &files,
               const char *controls = "", u16 type = 6);

// Binds the Oracle build anew to the stand-in, with a logon of the tests'
// (the next table allocated logs on); its vector through *vec.
bool bind_oracle(const fms_fn **vec);

// The database's own client on the data source (the sqlite3 library on
// velt_lite's file, libpq on velt_pg's database): runs the statement and
// gives every row's values byte for byte, "<null>" for a NULL; a failure
// fails the test (the rows are then empty).
using rows = std::vector<std::vector<std::string>>;
rows db_rows(const char *dsn, const std::string &sql);
// Runs a statement that returns no rows; false (with the database's text
// in *why) when it fails.
bool db_exec(const char *dsn, const std::string &sql, std::string *why = nullptr);
// The same through the database's command-line client (sqlite3, psql) as a
// process of its own: another process's change; false (with the client's
// error output in *why) when it fails.
bool client_exec(const char *dsn, const std::string &sql, std::string *why = nullptr);

// The process ids of the lock records in the proxy lock file of the
// table that the SQL file's access block reads, in key order, by a scan
// (which misses records other processes added to a file this process
// opened empty); {-1} when the file cannot be read.
std::vector<long> lock_pids(arb *a);
// The process id of the lock record of the row whose primary-key value is
// given (a record-id value), 0 when there is none, -1 when the file cannot
// be read. An exact read, which sees the records other processes added.
long lock_pid(arb *a, const u8 *rid);

}  // namespace sql_testing

// Ends the test when the data source cannot be used: skipped with the
// reason, or failed under VELT_REQUIRE_SQL.
#define SQL_NEED(dsn)                                              \
  do {                                                             \
    const std::string sql_reason_ = sql_testing::unavailable(dsn); \
    if (!sql_reason_.empty()) {                                    \
      if (sql_testing::required()) FAIL() << sql_reason_;          \
      GTEST_SKIP() << sql_reason_;                                 \
    }                                                              \
  } while (0)
