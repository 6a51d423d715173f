// The SQL tests' private ODBC configuration and their PostgreSQL database.
#include "sql/testing/sql_testing.h"

#include <fcntl.h>
#include <glob.h>
#include <libpq-fe.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <vector>

#include "core/testing/test_paths.h"
#include "core/ut.h"
#include "fms/fm.h"
#include "fms/fms_int.h"
#include "fms/testing/fm_testing.h"
#include "sql/or_oci.h"
#include "sql/sb.h"
#include "sql/sql.h"

namespace sql_testing {

namespace {

std::string g_dir;
std::string g_pg_reason = "the ODBC configuration is not written";
std::string g_pg_db;
std::string g_pg_socket;

std::string read_file(const std::string &path) {
  std::ifstream in(path);
  if (!in) return "";
  std::stringstream s;
  s << in.rdbuf();
  std::string t = s.str();
  while (!t.empty() && (t.back() == '\n' || t.back() == ' ')) t.pop_back();
  return t;
}

void replace(std::string &text, const std::string &from, const std::string &to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

std::string pg_bin(const char *name) {
  glob_t g{};
  std::string found;
  if (glob("/usr/lib/postgresql/*/bin", 0, nullptr, &g) == 0)
    for (size_t i = 0; i < g.gl_pathc; ++i) found = std::string(g.gl_pathv[i]) + "/" + name;
  globfree(&g);
  return found;
}

// The server's notices (a database that is not there to drop) are no news.
void no_notice(void *, const char *) {}

// Runs a statement on the cluster's own database velt (pg_cluster.sh
// makes it), over a session of this process: whether it succeeded. The
// test database is made and dropped so, without a client program started
// for each step.
bool pg_exec(const std::string &sql) {
  PGconn *c = PQconnectdb(("host=" + g_pg_socket + " dbname=velt user=velt").c_str());
  bool ok = PQstatus(c) == CONNECTION_OK;
  if (ok) {
    PQsetNoticeProcessor(c, no_notice, nullptr);
    PGresult *r = PQexec(c, sql.c_str());
    ok = PQresultStatus(r) == PGRES_COMMAND_OK;
    PQclear(r);
  }
  PQfinish(c);
  return ok;
}

// The test database dropped, its sessions ended first.
void pg_drop() { pg_exec("DROP DATABASE IF EXISTS " + g_pg_db + " WITH (FORCE)"); }

// Whether this process made its database (pg_ready).
bool g_pg_made = false;

void at_exit() {
  // The process's own sessions are still open: they are ended.
  if (g_pg_made) pg_drop();
  if (!g_dir.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(g_dir, ec);
  }
}

// The process's database on the cluster, made at the first use of velt_pg
// or velt_ora (most test processes of the programs that link this kit
// never reach the server, and a database made and dropped cost the server
// 70 ms of CPU for each): "" when it stands, else why not.
const std::string &pg_ready() {
  odbc_setup();
  if (g_pg_made || !g_pg_reason.empty() || g_pg_db.empty()) return g_pg_reason;
  pg_drop();
  // Copied file by file: a copy through the write-ahead log cost the
  // server a third more for each test process.
  if (pg_exec("CREATE DATABASE " + g_pg_db + " STRATEGY FILE_COPY"))
    g_pg_made = true;
  else
    g_pg_reason = "PostgreSQL: CREATE DATABASE " + g_pg_db + " failed";
  return g_pg_reason;
}

bool on_pg(const char *dsn) { return std::strcmp(dsn, kPg) == 0 || std::strcmp(dsn, kOra) == 0; }

// What a test of the program must leave as it found it, put back after
// each test: the tables it left open are closed (the next test's create or
// open of the same file would find this one's description, map and
// cursors). The native files of the tests' roots stay open, as their
// set-up left them.
class state_guard : public ::testing::EmptyTestEventListener {
 public:
  void OnTestStart(const ::testing::TestInfo &) override {
    open_.clear();
    for (MARB *m = velt::lst_first<MARB>(fm_marb); m != nullptr; m = velt::lst_next(m, &MARB::link)) open_.insert(m);
  }
  void OnTestEnd(const ::testing::TestInfo &) override {
    std::vector<arb *> left;
    for (MARB *m = velt::lst_first<MARB>(fm_marb); m != nullptr; m = velt::lst_next(m, &MARB::link)) {
      SARB *s = velt::lst_first<SARB>(m->sarbs);
      if (open_.count(m) == 0 && s != nullptr && s->ap.get() != nullptr && is_table(m)) left.push_back(s->ap.get());
    }
    for (auto it = left.rbegin(); it != left.rend(); ++it) FM_CLOSE(*it, 0);
  }

 private:
  // A table of either SQL build.
  static bool is_table(const MARB *m) {
    const LFB *l = velt::lst_first<LFB>(m->lfbs);
    const PFB *p = l != nullptr ? l->pfb.get() : nullptr;
    const fms_fn *fn = p != nullptr ? p->fn.get() : nullptr;
    return fn != nullptr && (fn->type == kDrvOdbc || fn->type == kDrvOracle);
  }
  std::set<const MARB *> open_;
};

}  // namespace

// Before any test: the system error log opens once, at the first text;
// the state each test must leave is watched.
[[maybe_unused]] const bool g_early =
    (odbc_setup(), ::testing::UnitTest::GetInstance()->listeners().Append(new state_guard), true);

void odbc_setup() {
  if (!g_dir.empty()) return;
  const char *tmp = std::getenv("TMPDIR");
  std::string templ = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/velt-sql.XXXXXX";
  if (mkdtemp(templ.data()) == nullptr) {
    g_pg_reason = "no temporary folder";
    return;
  }
  g_dir = templ;
  std::atexit(at_exit);

  const std::string pg = velt_test_bin("sql/pg");
  g_pg_socket = read_file(pg + "/socket");
  if (g_pg_socket.empty()) {
    const std::string why = read_file(pg + "/reason");
    g_pg_reason = "PostgreSQL: " + (why.empty() ? std::string("the cluster is not running (CTest's fixture "
                                                              "sql_pg_start starts it)")
                                                : why);
  } else {
    // Named now, for the configuration; made at the first use (pg_ready).
    g_pg_db = "velt_t" + std::to_string(getpid());
    g_pg_reason = "";
  }

  const std::string odbc = velt_test_bin("sql/odbc");
  std::filesystem::copy_file(odbc + "/odbcinst.ini", g_dir + "/odbcinst.ini");
  std::string ini = read_file(odbc + "/odbc.ini.in");
  replace(ini, "@LITE_DB@", g_dir + "/lite.db");
  replace(ini, "@PG_SOCKET@", g_pg_socket);
  replace(ini, "@PG_DB@", g_pg_db);
  std::ofstream(g_dir + "/odbc.ini") << ini << "\n";
  setenv("VELT_SYS_ERR_LOG", (g_dir + "/syserr.log").c_str(), 1);
  // The SQL diagnostics log, unless the test names its own.
  setenv("VELT_SQL_CMD", (g_dir + "/sql.log").c_str(), 0);
  // The Oracle build's stand-in logs on to the same database.
  if (!g_pg_socket.empty()) setenv("VELT_OCI_SERVER", ("host=" + g_pg_socket + " dbname=" + g_pg_db).c_str(), 1);
  setenv("ODBCSYSINI", g_dir.c_str(), 1);
  setenv("ODBCINI", (g_dir + "/odbc.ini").c_str(), 1);
}

std::string sys_errs() {
  static std::streamoff seen = 0;
  std::ifstream in(g_dir + "/syserr.log");
  if (!in) return "";
  in.seekg(0, std::ios::end);
  const std::streamoff end = in.tellg();
  if (end <= seen) return "";
  std::string t(static_cast<size_t>(end - seen), '\0');
  in.seekg(seen);
  in.read(t.data(), end - seen);
  seen = end;
  return t;
}

std::string new_log(bool whole) {
  static std::streamoff seen = 0;
  std::ifstream in(std::getenv("VELT_SQL_CMD"));
  std::stringstream all;
  all << in.rdbuf();
  const std::string t = all.str();
  std::string out;
  std::stringstream lines(t.size() > static_cast<size_t>(seen) ? t.substr(static_cast<size_t>(seen)) : "");
  seen = static_cast<std::streamoff>(t.size());
  if (whole) return lines.str();
  for (std::string l; std::getline(lines, l);) {
    const size_t at = l.find(" - ");
    out += (at != std::string::npos ? l.substr(at + 3) : l) + "\n";
  }
  return out;
}

const std::string &tmp_dir() {
  odbc_setup();
  return g_dir;
}

std::string source_entry(const char *dsn) {
  odbc_setup();
  if (on_pg(dsn)) pg_ready();
  std::ifstream in(g_dir + "/odbc.ini");
  std::string out;
  bool in_entry = false;
  for (std::string l; std::getline(in, l);) {
    if (!l.empty() && l[0] == '[')
      in_entry = l == "[" + std::string(dsn) + "]";
    else if (in_entry && !l.empty() && l[0] != '#')
      out += l + "\n";
  }
  return out;
}

std::string pg_conninfo() {
  pg_ready();
  return "host=" + g_pg_socket + " dbname=" + g_pg_db + " user=velt client_encoding=LATIN1";
}

std::string unavailable(const char *dsn) {
  odbc_setup();
  if (g_dir.empty()) return "no temporary folder";
  if (on_pg(dsn)) return pg_ready();
  return "";
}

bool bind_oracle(const fms_fn **vec) {
  pg_ready();
  // A transaction of the logon before ends first: it holds its tables.
  if (velt::sql::ora::logged_on()) fm_commit(kCommitForce);
  velt::sql::ora::ora_unbind();
  velt::sql::ora::or_st.orio_ready = false;
  velt::sql::ora::ora_lib_name = velt_test_bin("programs/libociw32.so");
  setenv("VELT_ORACLE_CONNECT", "velt/not-a-secret", 1);
  if (!or_fm_init(vec)) return false;
  fms_bind(kDrvOracle, *vec);
  return true;
}

namespace {

// Writes the record into the system file (made when missing); a record
// that is there already is left as it is.
void put(void (*init)(FDB *, KDB *, SDB *), const u8 *rec, u16 len) {
  velt::cat_file f(init);
  arb *a = f.open(com->base_scope, 0, 0x0F, 0x0F) ? f.file() : fm_testing::make(&f);
  ASSERT_NE(a, nullptr) << f.status();
  u8 *r = fm_testing::buf(len);
  std::memcpy(r, rec, len);
  if (!fm_testing::write_rec(a, r, len)) {
    ASSERT_EQ(a->status, kFsDupKey);
  }
}

}  // namespace

void sql_files(const char *dsn, const char *db, const char *app, const std::vector<const char *> &files,
               const char *controls, u16 type) {
  // The engine may reach a database its records name.
  if (on_pg(dsn)) pg_ready();
  std::vector<u8> dflt(kSysdfltLen, ' ');
  ut_cpy_fill(dflt.data(), dsn, 30);
  std::memcpy(dflt.data() + 30, &type, 2);
  const std::string group = type == kDrvOracle ? std::string() : std::string("dsn=") + dsn + ": proxy_db=PXY:";
  std::memcpy(dflt.data() + kSysdfltCtlOff, group.data(), group.size());
  ASSERT_NO_FATAL_FAILURE(put(INIT_DSYSDFLT_FDB, dflt.data(), kSysdfltLen));
  for (const char *id : {db, "PXY"}) {
    std::vector<u8> d(kDatabaseLen, ' ');
    ut_cpy_fill(d.data(), id, 3);
    ut_cpy_fill(d.data() + 3, app, 3);
    std::memcpy(d.data() + 6, "00", 2);
    ASSERT_NO_FATAL_FAILURE(put(INIT_DDB_FDB, d.data(), kDatabaseLen));
  }
  for (const char *file : files) {
    u8 *r = fm_testing::sysdir_rec(db, app, file);
    std::memcpy(r + 20, &type, 2);
    ut_cpy_fill(r + 22, dsn, 30);
    std::memcpy(r + 308, controls, std::strlen(controls));
    ASSERT_NO_FATAL_FAILURE(put(INIT_DSYSDIR_FDB, r, kSysdirLen));
  }
}

namespace {

// One connection of each client for the process.
sqlite3 *lite() {
  static sqlite3 *db = nullptr;
  if (db == nullptr && sqlite3_open((g_dir + "/lite.db").c_str(), &db) != SQLITE_OK) {
    sqlite3_close(db);
    db = nullptr;
  }
  if (db != nullptr) sqlite3_busy_timeout(db, 5000);
  return db;
}

PGconn *pg() {
  static PGconn *c = nullptr;
  if (c == nullptr) {
    c = PQconnectdb(pg_conninfo().c_str());
    if (PQstatus(c) != CONNECTION_OK) {
      PQfinish(c);
      c = nullptr;
    }
  }
  return c;
}

bool run(const char *dsn, const std::string &sql, rows *out, std::string *why) {
  if (std::strcmp(dsn, kLite) == 0) {
    sqlite3 *db = lite();
    sqlite3_stmt *st = nullptr;
    if (db == nullptr || sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
      if (why != nullptr) *why = db != nullptr ? sqlite3_errmsg(db) : "no SQLite file";
      return false;
    }
    int r;
    while ((r = sqlite3_step(st)) == SQLITE_ROW) {
      std::vector<std::string> row;
      for (int i = 0; i < sqlite3_column_count(st); ++i) {
        if (sqlite3_column_type(st, i) == SQLITE_NULL) {
          row.emplace_back("<null>");
          continue;
        }
        const auto *p = static_cast<const char *>(sqlite3_column_blob(st, i));
        row.emplace_back(p != nullptr ? p : "", static_cast<size_t>(sqlite3_column_bytes(st, i)));
      }
      if (out != nullptr) out->push_back(row);
    }
    if (r != SQLITE_DONE && why != nullptr) *why = sqlite3_errmsg(db);
    sqlite3_finalize(st);
    return r == SQLITE_DONE;
  }
  PGconn *c = pg();
  if (c == nullptr) {
    if (why != nullptr) *why = "no PostgreSQL connection";
    return false;
  }
  PGresult *res = PQexec(c, sql.c_str());
  const ExecStatusType st = PQresultStatus(res);
  const bool ok = st == PGRES_TUPLES_OK || st == PGRES_COMMAND_OK;
  if (!ok && why != nullptr) *why = PQresultErrorMessage(res);
  for (int i = 0; ok && out != nullptr && i < PQntuples(res); ++i) {
    std::vector<std::string> row;
    for (int j = 0; j < PQnfields(res); ++j)
      row.push_back(PQgetisnull(res, i, j) ? std::string("<null>")
                                           : std::string(PQgetvalue(res, i, j), PQgetlength(res, i, j)));
    out->push_back(row);
  }
  PQclear(res);
  return ok;
}

}  // namespace

rows db_rows(const char *dsn, const std::string &sql) {
  rows out;
  std::string why;
  EXPECT_TRUE(run(dsn, sql, &out, &why)) << dsn << ": " << sql << ": " << why;
  return out;
}

bool db_exec(const char *dsn, const std::string &sql, std::string *why) { return run(dsn, sql, nullptr, why); }

bool client_exec(const char *dsn, const std::string &sql, std::string *why) {
  odbc_setup();
  const bool lite_dsn = std::strcmp(dsn, kLite) == 0;
  if (!lite_dsn) pg_ready();
  const std::string db = g_dir + "/lite.db", psql = pg_bin("psql");
  std::vector<const char *> argv;
  if (lite_dsn)
    argv = {"sqlite3", "-bail", "-cmd", ".timeout 10000", db.c_str(), sql.c_str()};
  else
    argv = {psql.empty() ? "psql" : psql.c_str(),
            "-X",
            "-q",
            "-v",
            "ON_ERROR_STOP=1",
            "-h",
            g_pg_socket.c_str(),
            "-U",
            "velt",
            "-d",
            g_pg_db.c_str(),
            "-c",
            sql.c_str()};
  argv.push_back(nullptr);
  const std::string err = g_dir + "/client.err";
  const pid_t pid = fork();
  if (pid == 0) {
    const int out = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out >= 0) {
      dup2(out, 1);
      dup2(out, 2);
    }
    execvp(argv[0], const_cast<char **>(argv.data()));
    _exit(127);
  }
  int st = 0;
  const bool ok = pid > 0 && waitpid(pid, &st, 0) == pid && WIFEXITED(st) && WEXITSTATUS(st) == 0;
  if (!ok && why != nullptr) *why = read_file(err);
  return ok;
}

std::vector<long> lock_pids(arb *a) {
  const auto *b = static_cast<velt::sql::strm_blk *>(velt::fm_cur_strm(a)->drv.get());
  arb *p =
      b != nullptr && b->tbl->proxy_arb != nullptr ? FM_ATTACH(b->tbl->proxy_arb, fm_fad, com->base_scope) : nullptr;
  if (p == nullptr) return {-1};
  std::vector<long> out;
  p->rec = fm_testing::buf(p->max_len);
  p->rec_len = p->max_len;
  p->key_num = 0;
  p->options = kAoFirst;
  if (fm_start(p))
    for (p->options = 0; fm_rdnxt(p); p->options = 0) out.push_back(static_cast<long>(velt::get_u32le(p->rec.get())));
  fm_detach(p);
  return out;
}

long lock_pid(arb *a, const u8 *rid) {
  const auto *b = static_cast<velt::sql::strm_blk *>(velt::fm_cur_strm(a)->drv.get());
  arb *p =
      b != nullptr && b->tbl->proxy_arb != nullptr ? FM_ATTACH(b->tbl->proxy_arb, fm_fad, com->base_scope) : nullptr;
  if (p == nullptr) return -1;
  const u16 len = p->max_len;
  u8 *r = fm_testing::buf(len);
  std::memset(r, 0, len);
  std::memcpy(r + 5, rid, b->tbl->rid_len);
  p->rec = r;
  p->rec_len = len;
  p->key = len_str{static_cast<u16>(b->tbl->rid_len + 1), 0, reinterpret_cast<char *>(r + 4)};
  p->key_end = nullptr;
  p->key_num = 0;
  p->options = kAoEqual;
  const long pid = fm_read(p) ? static_cast<long>(velt::get_u32le(r)) : p->status == kFsNotFound ? 0 : -1;
  fm_detach(p);
  return pid;
}

bool required() {
  const char *r = std::getenv("VELT_REQUIRE_SQL");
  return r != nullptr && *r != '\0' && std::strcmp(r, "0") != 0;
}

}  // namespace sql_testing
