// What the ODBC driver costs: N records of 100 bytes with an 8-byte unique
// key (default 100000), inserted in random key order, read by random key,
// and read in key order through the whole file, three ways on each
// database:
//   (a) through the file manager on the ODBC driver (fm_write, fm_read
//       equal, fm_start and fm_rdnxt), a file of its own in the database;
//   (b) the database's own C library with prepared statements (SQLite's
//       C API; libpq for PostgreSQL), a table with the same primary key;
//   (c) the same loops over raw ODBC calls (SQLPrepare, SQLBindParameter,
//       SQLExecute, SQLFetch) through the same data source as (a).
// Every statement commits on its own (autocommit) on each road. SQLite's
// files run with synchronous=OFF and journal_mode=OFF: the C API by its
// pragmas, the data sources by their SyncPragma and JournalMode settings.
// PostgreSQL is the SQL tests' private cluster, started beforehand as CTest
// starts it (on a core of its own, which its server processes inherit);
// without it that part is left out with the reason:
//
//   taskset -c 6 sql/testing/pg_cluster.sh start build/sql/pg
//   taskset -c 5 build/bench/sql_bench [--records=N] [--load]
//   sql/testing/pg_cluster.sh stop build/sql/pg
//
// The ratios are operations per second of (a) over (b) and of (a) over (c),
// by the wall clock (PostgreSQL's work is done by its server process).
//
// With --load, the load of N records into an empty PostgreSQL table,
// three ways, instead:
//   (a) as the installation loads a file that a site's records send to a
//       database (veltutil -b): the records' writes through the file
//       manager on the ODBC driver as one load (kCtlLoad), sent a few
//       hundred a run of one prepared insert of that many rows, each run
//       its own transaction, a record on file refused by the table's
//       unique index;
//   (b) psql's \copy of the same rows from a file;
//   (c) psql running one insert statement a record (each committing on
//       its own).
// The ratios are records per second of (a) over (b) and of (a) over (c).
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <sql.h>
#include <sqlext.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_clock.h"
#include "core/com.h"
#include "core/os.h"
#include "core/region.h"
#include "core/testing/test_paths.h"
#include "fms/fm.h"
#include "fms/testing/fm_testing.h"
#include "sql/sql.h"
#include "sql/testing/sql_records.h"
#include "sql/testing/sql_testing.h"

namespace {

constexpr u32 kRecLen = 100, kKeyLen = 8, kDataLen = kRecLen - kKeyLen;
size_t g_records = 100000;
bool g_load = false;

// The SQLite data sources of the run, beside the SQL tests' own: (a) and
// (c) each on a file of its own.
constexpr const char *kLiteFm = "velt_bench_fm";
constexpr const char *kLiteRaw = "velt_bench_raw";

struct rates {
  double insert = -1, read = -1, scan = -1;
};

struct workload {
  std::vector<std::string> keys;    // insert order
  std::vector<std::string> probes;  // random keys of the file
};

workload make_workload(size_t n) {
  std::vector<u64> k(n);
  std::iota(k.begin(), k.end(), 0);
  for (u64 &v : k) v = v * 997 % 100000000;  // distinct, spread over the key space
  std::mt19937_64 rng(42);
  std::shuffle(k.begin(), k.end(), rng);
  workload w;
  char b[16];
  for (u64 v : k) std::snprintf(b, sizeof b, "%08llu", static_cast<unsigned long long>(v)), w.keys.push_back(b);
  for (size_t i = 0; i < n; ++i) w.probes.push_back(w.keys[rng() % n]);
  return w;
}

// The record of a key: the key, then letters that follow from it.
void fill(const std::string &key, char *rec) {
  std::memcpy(rec, key.data(), kKeyLen);
  const unsigned seed = static_cast<unsigned>(std::strtoul(key.c_str(), nullptr, 10));
  for (u32 i = kKeyLen; i < kRecLen; ++i) rec[i] = static_cast<char>('a' + (seed + i) % 26);
}

double per_second(double since_ns, size_t n) { return static_cast<double>(n) * 1e9 / (bench::now_ns() - since_ns); }

// ---- (a) The file manager on the ODBC driver ----

const std::vector<sql_records::field> kFields = {{"BN KEY", 1, kKeyLen, 1, 0, 0, false, "", 0, 0},
                                                 {"BN DATA", 1, kDataLen, 1, 0, 0, false, "", -1, kKeyLen}};

void fm_road(const char *db, const workload &w, rates *out) {
  FDB *fdb = sql_records::fdb_of(db, "SQB", "BENCH", kFields);
  ASSERT_TRUE(FM_CREATE(fdb, com->base_scope, 0, kFoCreateOpen, 0x0F, 0x0F))
      << fdb->status << " " << sql_testing::sys_errs();
  arb *a = fdb->fi_arb.get();
  a->rec = fm_testing::buf(kRecLen);
  a->max_len = kRecLen;
  char *rec = reinterpret_cast<char *>(a->rec.get());
  double t = bench::now_ns();
  for (const std::string &k : w.keys) {
    fill(k, rec);
    a->rec_len = kRecLen;
    a->options = 0;
    ASSERT_TRUE(fm_write(a)) << "insert " << a->status << " " << sql_testing::sys_errs();
  }
  out->insert = per_second(t, w.keys.size());
  t = bench::now_ns();
  for (const std::string &k : w.probes) {
    std::memcpy(rec, k.data(), kKeyLen);
    a->rec_len = kRecLen;
    a->key_num = 0;
    a->key_end = nullptr;
    a->options = kAoEqual;
    ASSERT_TRUE(fm_read(a)) << "read " << k << " " << a->status << " " << sql_testing::sys_errs();
    ASSERT_EQ(std::memcmp(rec, k.data(), kKeyLen), 0);
  }
  out->read = per_second(t, w.probes.size());
  t = bench::now_ns();
  a->key_num = 0;
  a->key_end = nullptr;
  a->options = kAoFirst;
  ASSERT_TRUE(fm_start(a)) << a->status;
  size_t n = 0;
  for (a->options = 0; fm_rdnxt(a); a->options = 0) ++n;
  ASSERT_EQ(a->status, kFsEof);
  ASSERT_EQ(n, w.keys.size());
  out->scan = per_second(t, n);
  ASSERT_TRUE(FM_CLOSE(a, 0)) << a->status;
}

// ---- (c) Raw ODBC calls ----

#define ODBC_OK(call, handle_type, handle)                                        \
  do {                                                                            \
    const SQLRETURN r_ = (call);                                                  \
    ASSERT_TRUE(SQL_SUCCEEDED(r_)) << #call << ": " << diag(handle_type, handle); \
  } while (0)

std::string diag(SQLSMALLINT type, SQLHANDLE h) {
  SQLCHAR state[8] = {}, text[512] = {};
  SQLINTEGER native = 0;
  SQLSMALLINT len = 0;
  if (!SQL_SUCCEEDED(SQLGetDiagRec(type, h, 1, state, &native, text, sizeof text, &len))) return "no diagnostics";
  return std::string(reinterpret_cast<char *>(state)) + " " + reinterpret_cast<char *>(text);
}

struct odbc_conn {
  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;
  ~odbc_conn() {
    if (dbc != SQL_NULL_HDBC) SQLDisconnect(dbc), SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    if (env != SQL_NULL_HENV) SQLFreeHandle(SQL_HANDLE_ENV, env);
  }
};

void odbc_road(const char *dsn, const workload &w, rates *out) {
  odbc_conn c;
  ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &c.env)));
  ODBC_OK(SQLSetEnvAttr(c.env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0), SQL_HANDLE_ENV,
          c.env);
  ODBC_OK(SQLAllocHandle(SQL_HANDLE_DBC, c.env, &c.dbc), SQL_HANDLE_ENV, c.env);
  const std::string in = std::string("DSN=") + dsn + ";";
  ODBC_OK(SQLDriverConnect(c.dbc, nullptr, reinterpret_cast<SQLCHAR *>(const_cast<char *>(in.c_str())), SQL_NTS,
                           nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT),
          SQL_HANDLE_DBC, c.dbc);
  SQLHSTMT st = SQL_NULL_HSTMT;
  ODBC_OK(SQLAllocHandle(SQL_HANDLE_STMT, c.dbc, &st), SQL_HANDLE_DBC, c.dbc);
  auto exec = [&](const char *sql) {
    return SQLExecDirect(st, reinterpret_cast<SQLCHAR *>(const_cast<char *>(sql)), SQL_NTS);
  };
  exec("drop table if exists rawt");
  ODBC_OK(exec("create table rawt (k varchar(8) not null primary key, d varchar(92) null)"), SQL_HANDLE_STMT, st);

  char k[kKeyLen + 1] = {}, d[kDataLen + 1] = {}, rec[kRecLen];
  SQLLEN k_ind = kKeyLen, d_ind = kDataLen;
  ODBC_OK(
      SQLPrepare(st, reinterpret_cast<SQLCHAR *>(const_cast<char *>("insert into rawt (k, d) values (?, ?)")), SQL_NTS),
      SQL_HANDLE_STMT, st);
  ODBC_OK(SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, kKeyLen, 0, k, sizeof k, &k_ind),
          SQL_HANDLE_STMT, st);
  ODBC_OK(SQLBindParameter(st, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, kDataLen, 0, d, sizeof d, &d_ind),
          SQL_HANDLE_STMT, st);
  double t = bench::now_ns();
  for (const std::string &key : w.keys) {
    fill(key, rec);
    std::memcpy(k, rec, kKeyLen);
    std::memcpy(d, rec + kKeyLen, kDataLen);
    ODBC_OK(SQLExecute(st), SQL_HANDLE_STMT, st);
  }
  out->insert = per_second(t, w.keys.size());
  SQLFreeStmt(st, SQL_RESET_PARAMS);

  SQLLEN k_out = 0, d_out = 0;
  char k_got[kKeyLen + 1], d_got[kDataLen + 1];
  ODBC_OK(SQLPrepare(st, reinterpret_cast<SQLCHAR *>(const_cast<char *>("select k, d from rawt where k = ?")), SQL_NTS),
          SQL_HANDLE_STMT, st);
  ODBC_OK(SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, kKeyLen, 0, k, sizeof k, &k_ind),
          SQL_HANDLE_STMT, st);
  ODBC_OK(SQLBindCol(st, 1, SQL_C_CHAR, k_got, sizeof k_got, &k_out), SQL_HANDLE_STMT, st);
  ODBC_OK(SQLBindCol(st, 2, SQL_C_CHAR, d_got, sizeof d_got, &d_out), SQL_HANDLE_STMT, st);
  t = bench::now_ns();
  for (const std::string &key : w.probes) {
    std::memcpy(k, key.data(), kKeyLen);
    ODBC_OK(SQLExecute(st), SQL_HANDLE_STMT, st);
    ODBC_OK(SQLFetch(st), SQL_HANDLE_STMT, st);
    ASSERT_EQ(std::memcmp(k_got, k, kKeyLen), 0);
    SQLCloseCursor(st);
  }
  out->read = per_second(t, w.probes.size());
  SQLFreeStmt(st, SQL_RESET_PARAMS);

  t = bench::now_ns();
  ODBC_OK(exec("select k, d from rawt order by k"), SQL_HANDLE_STMT, st);
  size_t n = 0;
  SQLRETURN r;
  while (SQL_SUCCEEDED(r = SQLFetch(st))) ++n;
  ASSERT_EQ(r, SQL_NO_DATA) << diag(SQL_HANDLE_STMT, st);
  ASSERT_EQ(n, w.keys.size());
  out->scan = per_second(t, n);
  SQLCloseCursor(st);
  SQLFreeHandle(SQL_HANDLE_STMT, st);
}

// ---- (b) SQLite's C API ----

void sqlite_road(const workload &w, rates *out) {
  sqlite3 *db = nullptr;
  const std::string path = sql_testing::tmp_dir() + "/capi.db";
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  auto exec = [&](const char *sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr); };
  ASSERT_EQ(exec("pragma synchronous=OFF"), SQLITE_OK);
  ASSERT_EQ(exec("pragma journal_mode=OFF"), SQLITE_OK);
  ASSERT_EQ(exec("create table capi (k varchar(8) not null primary key, d varchar(92) null)"), SQLITE_OK)
      << sqlite3_errmsg(db);
  sqlite3_stmt *ins = nullptr, *sel = nullptr, *scan = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "insert into capi (k, d) values (?, ?)", -1, &ins, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_prepare_v2(db, "select k, d from capi where k = ?", -1, &sel, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_prepare_v2(db, "select k, d from capi order by k", -1, &scan, nullptr), SQLITE_OK);
  char rec[kRecLen], got[kRecLen];
  double t = bench::now_ns();
  for (const std::string &k : w.keys) {
    fill(k, rec);
    sqlite3_bind_text(ins, 1, rec, kKeyLen, SQLITE_STATIC);
    sqlite3_bind_text(ins, 2, rec + kKeyLen, kDataLen, SQLITE_STATIC);
    ASSERT_EQ(sqlite3_step(ins), SQLITE_DONE) << sqlite3_errmsg(db);
    sqlite3_reset(ins);
  }
  out->insert = per_second(t, w.keys.size());
  t = bench::now_ns();
  for (const std::string &k : w.probes) {
    sqlite3_bind_text(sel, 1, k.data(), kKeyLen, SQLITE_STATIC);
    ASSERT_EQ(sqlite3_step(sel), SQLITE_ROW);
    std::memcpy(got, sqlite3_column_text(sel, 0), kKeyLen);
    std::memcpy(got + kKeyLen, sqlite3_column_text(sel, 1), kDataLen);
    ASSERT_EQ(std::memcmp(got, k.data(), kKeyLen), 0);
    sqlite3_reset(sel);
  }
  out->read = per_second(t, w.probes.size());
  t = bench::now_ns();
  size_t n = 0;
  for (; sqlite3_step(scan) == SQLITE_ROW; ++n) {
    std::memcpy(got, sqlite3_column_text(scan, 0), kKeyLen);
    std::memcpy(got + kKeyLen, sqlite3_column_text(scan, 1), kDataLen);
  }
  ASSERT_EQ(n, w.keys.size());
  out->scan = per_second(t, n);
  for (sqlite3_stmt *s : {ins, sel, scan}) sqlite3_finalize(s);
  sqlite3_close(db);
}

// ---- (b) libpq ----

void libpq_road(const workload &w, rates *out) {
  PGconn *c = PQconnectdb(sql_testing::pg_conninfo().c_str());
  ASSERT_EQ(PQstatus(c), CONNECTION_OK) << PQerrorMessage(c);
  auto ok = [&](PGresult *r) {
    const ExecStatusType s = PQresultStatus(r);
    const bool good = s == PGRES_COMMAND_OK || s == PGRES_TUPLES_OK;
    if (!good) ADD_FAILURE() << PQresultErrorMessage(r);
    PQclear(r);
    return good;
  };
  ASSERT_TRUE(ok(PQexec(c, "create table lpq (k varchar(8) not null primary key, d varchar(92) null)")));
  ASSERT_TRUE(ok(PQprepare(c, "ins", "insert into lpq (k, d) values ($1, $2)", 2, nullptr)));
  ASSERT_TRUE(ok(PQprepare(c, "sel", "select k, d from lpq where k = $1", 1, nullptr)));
  char rec[kRecLen + 1], got[kRecLen];
  char k[kKeyLen + 1] = {}, d[kDataLen + 1] = {};
  const char *vals[2] = {k, d};
  double t = bench::now_ns();
  for (const std::string &key : w.keys) {
    fill(key, rec);
    std::memcpy(k, rec, kKeyLen);
    std::memcpy(d, rec + kKeyLen, kDataLen);
    ASSERT_TRUE(ok(PQexecPrepared(c, "ins", 2, vals, nullptr, nullptr, 0)));
  }
  out->insert = per_second(t, w.keys.size());
  t = bench::now_ns();
  for (const std::string &key : w.probes) {
    std::memcpy(k, key.data(), kKeyLen);
    PGresult *r = PQexecPrepared(c, "sel", 1, vals, nullptr, nullptr, 0);
    ASSERT_EQ(PQntuples(r), 1) << PQresultErrorMessage(r);
    std::memcpy(got, PQgetvalue(r, 0, 0), kKeyLen);
    std::memcpy(got + kKeyLen, PQgetvalue(r, 0, 1), kDataLen);
    PQclear(r);
    ASSERT_EQ(std::memcmp(got, k, kKeyLen), 0);
  }
  out->read = per_second(t, w.probes.size());
  t = bench::now_ns();
  PGresult *r = PQexec(c, "select k, d from lpq order by k");
  const int n = PQntuples(r);
  for (int i = 0; i < n; ++i) {
    std::memcpy(got, PQgetvalue(r, i, 0), kKeyLen);
    std::memcpy(got + kKeyLen, PQgetvalue(r, i, 1), kDataLen);
  }
  PQclear(r);
  ASSERT_EQ(static_cast<size_t>(n), w.keys.size());
  out->scan = per_second(t, static_cast<size_t>(n));
  PQfinish(c);
}

// ---- The load (--load) ----

void bench_root();

// The installation's load of the records into the file of the database:
// the writes as one load of the file's driver (kCtlLoad), a record already
// on file named after its write.
double fm_load(const char *db, const workload &w) {
  FDB *fdb = sql_records::fdb_of(db, "SQB", "BENCH", kFields);
  if (!FM_CREATE(fdb, com->base_scope, 0, kFoCreateOpen, 0x0F, 0x0F)) {
    ADD_FAILURE() << fdb->status << " " << sql_testing::sys_errs();
    return -1;
  }
  arb *a = fdb->fi_arb.get();
  a->rec = fm_testing::buf(kRecLen);
  a->max_len = kRecLen;
  char *rec = reinterpret_cast<char *>(a->rec.get());
  STRM *s = velt::fm_cur_strm(a);
  const auto ctl = [&](u32 code) { return s->fn->ctl_arb != nullptr && s->fn->ctl_arb(a, s, code) != 0; };
  const double t = bench::now_ns();
  EXPECT_TRUE(ctl(kCtlLoad));
  for (const std::string &k : w.keys) {
    fill(k, rec);
    a->rec_len = kRecLen;
    a->options = 0;
    if (!fm_write(a)) {
      ADD_FAILURE() << "insert " << a->status << " " << sql_testing::sys_errs();
      break;
    }
    while (ctl(kCtlLoadRefused)) ADD_FAILURE() << "refused " << a->rrn;
  }
  EXPECT_TRUE(ctl(kCtlLoadEnd)) << a->status << " " << sql_testing::sys_errs();
  const double r = per_second(t, w.keys.size());
  EXPECT_EQ(a->rrn, w.keys.size());
  while (ctl(kCtlLoadRefused)) ADD_FAILURE() << "refused " << a->rrn;
  FM_CLOSE(a, 0);
  return r;
}

// psql on the SQL tests' database with the script: records per second,
// -1 when it fails.
double psql_load(const std::string &table, const std::string &script, size_t n) {
  const std::string file = sql_testing::tmp_dir() + "/load.sql";
  std::ofstream(file) << "create table " << table << " (k varchar(8) not null primary key, d varchar(92) null);\n"
                      << script;
  const std::string cmd = "psql -X -q -v ON_ERROR_STOP=1 '" + sql_testing::pg_conninfo() + "' -f " + file;
  // The table is made in the same run: its own time is not a record's.
  const double t = bench::now_ns();
  if (std::system((cmd + " >/dev/null").c_str()) != 0) {
    ADD_FAILURE() << cmd;
    return -1;
  }
  return per_second(t, n);
}

void load_run() {
  ASSERT_NO_FATAL_FAILURE(bench_root());
  const std::string why = sql_testing::unavailable(sql_testing::kPg);
  if (!why.empty()) {
    std::printf("\nPostgreSQL left out: %s\n", why.c_str());
    return;
  }
  const workload w = make_workload(g_records);
  const double a = fm_load("DBP", w);
  char rec[kRecLen + 1] = {};
  std::string rows, inserts;
  for (const std::string &k : w.keys) {
    fill(k, rec);
    rows += std::string(rec, kKeyLen) + "\t" + std::string(rec + kKeyLen, kDataLen) + "\n";
    inserts += "insert into lone values ('" + std::string(rec, kKeyLen) + "', '" +
               std::string(rec + kKeyLen, kDataLen) + "');\n";
  }
  const std::string data = sql_testing::tmp_dir() + "/load.tsv";
  std::ofstream(data) << rows;
  const double b = psql_load("lcopy", "\\copy lcopy from '" + data + "'\n", w.keys.size());
  const double c = psql_load("lone", inserts, w.keys.size());
  std::printf("\nPostgreSQL load, %zu records (records per second)\n", g_records);
  std::printf("%-14s %14s %16s %8s %8s %s\n", "installation", "psql \\copy", "psql one insert", "(a)/(b)", "(a)/(c)",
              "targets");
  std::printf("%-14.0f %14.0f %16.0f %8.2f %8.2f %s\n", a, b, c, a / b, a / c, "0.50 or 5.00");
  std::fflush(stdout);
}

// ---- The run ----

void print(const char *title, const rates &a, const rates &b, const char *b_name, const rates &c,
           const std::vector<double> &targets_b) {
  std::printf("\n%s, %zu records (operations per second)\n", title, g_records);
  std::printf("%-12s %12s %12s %12s %8s %8s %8s\n", "", "file manager", b_name, "raw ODBC", "(a)/(b)", "(a)/(c)",
              "targets");
  const struct {
    const char *name;
    double rates::*f;
  } ops[] = {{"insert", &rates::insert}, {"keyed read", &rates::read}, {"read next", &rates::scan}};
  for (size_t i = 0; i < 3; ++i) {
    const double x = a.*ops[i].f, y = b.*ops[i].f, z = c.*ops[i].f;
    char target[32] = "-";
    if (!targets_b.empty()) std::snprintf(target, sizeof target, "%.2f/0.60", targets_b[i]);
    std::printf("%-12s %12.0f %12.0f %12.0f %8.2f %8.2f %8s\n", ops[i].name, x, y, z, x / y, x / z, target);
  }
  std::fflush(stdout);
}

// The run's own SQLite data sources, beside the SQL tests' ones.
void add_sources() {
  std::ofstream ini(sql_testing::tmp_dir() + "/odbc.ini", std::ios::app);
  for (const char *dsn : {kLiteFm, kLiteRaw})
    ini << "[" << dsn << "]\nDriver = velt_sqlite3\nDatabase = " << sql_testing::tmp_dir() << "/" << dsn
        << ".db\nSyncPragma = OFF\nJournalMode = OFF\n\n";
}

void bench_root() {
  ASSERT_NO_FATAL_FAILURE(sql_records::tables_root());
  ASSERT_NO_FATAL_FAILURE(sql_records::describe("SQB", "BENCH", kFields, 2000801));
  ASSERT_NO_FATAL_FAILURE(sql_testing::sql_files(kLiteFm, "DBL", "SQB", {"BENCH"}));
  ASSERT_NO_FATAL_FAILURE(sql_testing::sql_files(sql_testing::kPg, "DBP", "SQB", {"BENCH"}));
  const fms_fn *vec = nullptr;
  ASSERT_TRUE(od_fm_init(&vec));
  fms_bind(kDrvOdbc, vec);
}

TEST(SqlBench, ThreeRoads) {
  if (g_load) {
    ASSERT_NO_FATAL_FAILURE(load_run());
    return;
  }
  add_sources();
  ASSERT_NO_FATAL_FAILURE(bench_root());
  const workload w = make_workload(g_records);
  rates a, b, c;
  ASSERT_NO_FATAL_FAILURE(fm_road("DBL", w, &a));
  ASSERT_NO_FATAL_FAILURE(sqlite_road(w, &b));
  ASSERT_NO_FATAL_FAILURE(odbc_road(kLiteRaw, w, &c));
  print("SQLite (synchronous=OFF, journal_mode=OFF)", a, b, "SQLite C API", c, {0.5, 0.25, 0.2});

  const std::string why = sql_testing::unavailable(sql_testing::kPg);
  if (!why.empty()) {
    std::printf("\nPostgreSQL left out: %s\n", why.c_str());
    return;
  }
  ASSERT_NO_FATAL_FAILURE(fm_road("DBP", w, &a));
  ASSERT_NO_FATAL_FAILURE(libpq_road(w, &b));
  ASSERT_NO_FATAL_FAILURE(odbc_road(sql_testing::kPg, w, &c));
  print("PostgreSQL (the data source's default fetch: UseDeclareFetch=0, each result whole)", a, b, "libpq", c, {});
}

}  // namespace

int main(int argc, char **argv) {
  testing::InitGoogleTest(&argc, argv);
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    char *end = nullptr;
    if (a == "--load") {
      g_load = true;
      continue;
    }
    if (a.rfind("--records=", 0) == 0) g_records = std::strtoul(a.c_str() + 10, &end, 10);
    if (a.rfind("--records=", 0) != 0 || *end != 0 || g_records == 0) {
      std::fprintf(stderr, "usage: sql_bench [--records=N] [--load]\n");
      return 64;
    }
  }
  return velt::run_on_engine_thread([&] {
    static char prog[] = "sql_bench";
    static char *args[] = {prog, nullptr};
    if (!os_init(1, args)) return 70;
    return RUN_ALL_TESTS();
  });
}
