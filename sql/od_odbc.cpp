// The ODBC build's call layer.
#include "sql/od_odbc.h"

#include <dirent.h>
#include <pthread.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/mm.h"
#include "core/ss.h"
#include "fms/la.h"

namespace velt::sql {

sb_state od_st{};
u32 od_map_serial = 0;

namespace {

// The entry points, in the order they are resolved.
struct entries {
  decltype(&SQLError) Error;
  decltype(&SQLGetTypeInfo) GetTypeInfo;
  decltype(&SQLAllocConnect) AllocConnect;
  decltype(&SQLDriverConnect) DriverConnect;
  decltype(&SQLGetInfo) GetInfo;
  decltype(&SQLAllocStmt) AllocStmt;
  decltype(&SQLBindCol) BindCol;
  decltype(&SQLFetch) Fetch;
  decltype(&SQLCancel) Cancel;
  decltype(&SQLPrepare) Prepare;
  decltype(&SQLExecute) Execute;
  decltype(&SQLFreeStmt) FreeStmt;
  decltype(&SQLAllocEnv) AllocEnv;
  decltype(&SQLColumns) Columns;
  decltype(&SQLSetConnectOption) SetConnectOption;
  decltype(&SQLNumResultCols) NumResultCols;
  decltype(&SQLDescribeCol) DescribeCol;
  decltype(&SQLBindParameter) BindParameter;
  decltype(&SQLRowCount) RowCount;
  decltype(&SQLSetStmtOption) SetStmtOption;
  decltype(&SQLDisconnect) Disconnect;
  decltype(&SQLFreeConnect) FreeConnect;
  decltype(&SQLSetStmtAttr) SetStmtAttr;
  decltype(&SQLTransact) Transact;
  decltype(&SQLGetConnectOption) GetConnectOption;
};
entries odbc{};

struct entry_name {
  const char *name;
  void **slot;
};
const entry_name kEntries[] = {
    {"SQLError", reinterpret_cast<void **>(&odbc.Error)},
    {"SQLGetTypeInfo", reinterpret_cast<void **>(&odbc.GetTypeInfo)},
    {"SQLAllocConnect", reinterpret_cast<void **>(&odbc.AllocConnect)},
    {"SQLDriverConnect", reinterpret_cast<void **>(&odbc.DriverConnect)},
    {"SQLGetInfo", reinterpret_cast<void **>(&odbc.GetInfo)},
    {"SQLAllocStmt", reinterpret_cast<void **>(&odbc.AllocStmt)},
    {"SQLBindCol", reinterpret_cast<void **>(&odbc.BindCol)},
    {"SQLFetch", reinterpret_cast<void **>(&odbc.Fetch)},
    {"SQLCancel", reinterpret_cast<void **>(&odbc.Cancel)},
    {"SQLPrepare", reinterpret_cast<void **>(&odbc.Prepare)},
    {"SQLExecute", reinterpret_cast<void **>(&odbc.Execute)},
    {"SQLFreeStmt", reinterpret_cast<void **>(&odbc.FreeStmt)},
    {"SQLAllocEnv", reinterpret_cast<void **>(&odbc.AllocEnv)},
    {"SQLColumns", reinterpret_cast<void **>(&odbc.Columns)},
    {"SQLSetConnectOption", reinterpret_cast<void **>(&odbc.SetConnectOption)},
    {"SQLNumResultCols", reinterpret_cast<void **>(&odbc.NumResultCols)},
    {"SQLDescribeCol", reinterpret_cast<void **>(&odbc.DescribeCol)},
    {"SQLBindParameter", reinterpret_cast<void **>(&odbc.BindParameter)},
    {"SQLRowCount", reinterpret_cast<void **>(&odbc.RowCount)},
    {"SQLSetStmtOption", reinterpret_cast<void **>(&odbc.SetStmtOption)},
    {"SQLDisconnect", reinterpret_cast<void **>(&odbc.Disconnect)},
    {"SQLFreeConnect", reinterpret_cast<void **>(&odbc.FreeConnect)},
    {"SQLSetStmtAttr", reinterpret_cast<void **>(&odbc.SetStmtAttr)},
    {"SQLTransact", reinterpret_cast<void **>(&odbc.Transact)},
    {"SQLGetConnectOption", reinterpret_cast<void **>(&odbc.GetConnectOption)},
};

SQLHENV odbc_env = nullptr;
u32 opt_isolation = 1;
// The statements' query timeout in seconds (VELT_ODBC_TIMEOUT; 0: none).
constexpr u32 kDefaultTimeout = 60;
u32 opt_timeout = kDefaultTimeout;
bool opt_autocommit = false;
dsn_ent *dsn_list = nullptr;

void *zalloc(u32 n) {
  void *p = MM_ALLOC(mm_generic_pool(), n);
  if (p != nullptr) std::memset(p, 0, n);
  return p;
}

void sys_err_text(const char *fmt, const char *arg) {
  char text[600];
  std::snprintf(text, sizeof text, fmt, arg);
  la_sys_err(text, kFsUnexpected);
}

u32 xlate(arb *a, const void *who, dsncon *d, SQLHSTMT hstmt, dialect dbms);
// The status of the last connection that failed, until it is translated.
u32 conn_status = 0;

dialect dbms_of(SQLHDBC h) {
  char name[64] = {};
  SQLSMALLINT len = 0;
  if (!RS_OK(odbc.GetInfo(h, SQL_DBMS_NAME, name, sizeof name, &len))) return dialect::other;
  if (strncasecmp(name, "SQLite", 6) == 0) return dialect::sqlite;
  if (strncasecmp(name, "PostgreSQL", 10) == 0) return dialect::postgres;
  return dialect::other;
}

void prepare_dsncon(SQLHDBC h) {
  SQLUINTEGER iso = 0;
  if (RS_OK(odbc.GetInfo(h, SQL_TXN_ISOLATION_OPTION, &iso, sizeof iso, nullptr)) && (iso & opt_isolation) != 0) {
    dbg_log(od_st, kLogConn, "driver supported isolation level (%d)\n", static_cast<int>(opt_isolation));
    if (!RS_OK(odbc.SetConnectOption(h, SQL_TXN_ISOLATION, opt_isolation)))
      dbg_log(od_st, kLogConn, "unable to set SQL_TXN_ISOLATION_OPTION (%d)\n", static_cast<int>(opt_isolation));
  }
  if (opt_autocommit) {
    SQLUSMALLINT behaviour = 0;
    odbc.GetInfo(h, SQL_CURSOR_COMMIT_BEHAVIOR, &behaviour, sizeof behaviour, nullptr);
    const bool ok = RS_OK(odbc.SetConnectOption(h, SQL_AUTOCOMMIT, SQL_AUTOCOMMIT_ON));
    dbg_log(od_st, kLogConn, ok ? "set autocommit ok\n" : "set autocommit failed\n");
    dbg_log(od_st, kLogConn, "commit behavior = %d\n", behaviour);
  }
}

// The process's open sockets.
std::vector<int> socket_fds() {
  std::vector<int> fds;
  DIR *dir = opendir("/proc/self/fd");
  if (dir == nullptr) return fds;
  while (dirent *e = readdir(dir)) {
    char link[64] = {};
    const std::string path = std::string("/proc/self/fd/") + e->d_name;
    if (readlink(path.c_str(), link, sizeof link - 1) > 0 && std::strncmp(link, "socket:", 7) == 0)
      fds.push_back(std::atoi(e->d_name));
  }
  closedir(dir);
  return fds;
}

// The deadline of the statement that runs now. The query timeout asks the
// server to cancel the statement, which a server that has stopped
// answering never does: half a second after it, a watch thread shuts the
// connection's socket down, so that the driver's wait ends with the
// connection lost; the statement fails, and the next one connects again.
// The thread touches nothing but the socket and the watch. A call arms it
// without waking it: the thread sleeps until the deadline last armed
// (a later call's falls after it while the timeout stays) and only then
// looks again, so that only the first call after a quiet time, when the
// thread waits with no deadline at all, or a call of a shorter timeout
// has to wake it.
struct watch {
  std::mutex mu;
  std::condition_variable cv;
  bool armed = false;
  bool fired = false;
  bool idle = false;  // the thread waits for a deadline to come
  std::chrono::steady_clock::time_point deadline;
  int fd = -1;
};
watch *the_watch = nullptr;

void watch_loop(watch *w) {
  std::unique_lock<std::mutex> l(w->mu);
  for (;;) {
    if (!w->armed && std::chrono::steady_clock::now() >= w->deadline) {
      w->idle = true;
      w->cv.wait(l);
      w->idle = false;
      continue;
    }
    w->cv.wait_until(l, w->deadline);
    if (w->armed && std::chrono::steady_clock::now() >= w->deadline) {
      ::shutdown(w->fd, SHUT_RDWR);
      w->armed = false;
      w->fired = true;
    }
  }
}

// A child process has no watch thread: it starts its own (the parent's
// watch stays, unused).
watch *parents_watch = nullptr;
void forget_watch() {
  parents_watch = the_watch;
  the_watch = nullptr;
}

watch *get_watch() {
  if (the_watch == nullptr) {
    static bool registered = false;
    if (!registered) pthread_atfork(nullptr, nullptr, forget_watch);
    registered = true;
    // Never freed: the detached thread waits on it for the process's life.
    the_watch = new watch;
    std::thread(watch_loop, the_watch).detach();
  }
  return the_watch;
}

// Arms the deadline for one call of the driver on the connection.
class deadline {
 public:
  explicit deadline(dsncon *d) : d_(d) {
    if (d == nullptr || d->sock < 0 || opt_timeout == 0) return;
    w_ = get_watch();
    std::lock_guard<std::mutex> l(w_->mu);
    w_->fd = d->sock;
    w_->fired = false;
    const auto at =
        std::chrono::steady_clock::now() + std::chrono::seconds(opt_timeout) + std::chrono::milliseconds(500);
    // A shorter timeout set since may bring the deadline before the one the
    // thread sleeps toward.
    const bool wake = w_->idle || at < w_->deadline;
    w_->deadline = at;
    w_->armed = true;
    if (wake) w_->cv.notify_one();
  }
  ~deadline() {
    if (w_ == nullptr) return;
    bool fired;
    {
      std::lock_guard<std::mutex> l(w_->mu);
      w_->armed = false;
      fired = w_->fired;
      w_->fired = false;
    }
    if (fired) {
      la_sys_err("statement timed out", kFsUnexpected);
      d_->lost = true;
    }
  }
  deadline(const deadline &) = delete;
  deadline &operator=(const deadline &) = delete;

 private:
  dsncon *d_;
  watch *w_ = nullptr;
};

// Connects the handle of the data source (made here); false, with the
// reason kept for the caller's translation, when it cannot be made or
// connected.
bool connect_dsn(dsncon *d) {
  char in[64];
  std::snprintf(in, sizeof in, "DSN=%s", d->owner->name);
  SQLCHAR out[128];
  SQLSMALLINT out_len = 0;
  d->hdbc = nullptr;
  d->sock = -1;
  if (!RS_OK(odbc.AllocConnect(odbc_env, &d->hdbc))) return false;
  const std::vector<int> before = socket_fds();
  // No window to ask the user on: the data source must say everything.
  if (!RS_OK(odbc.DriverConnect(d->hdbc, nullptr, reinterpret_cast<SQLCHAR *>(in), SQL_NTS, out, sizeof out, &out_len,
                                SQL_DRIVER_NOPROMPT))) {
    conn_status = xlate(nullptr, d, d, nullptr, dialect::other);
    odbc.FreeConnect(d->hdbc);
    d->hdbc = nullptr;
    return false;
  }
  for (int fd : socket_fds())
    if (d->sock < 0 && std::find(before.begin(), before.end(), fd) == before.end()) d->sock = fd;
  prepare_dsncon(d->hdbc);
  return true;
}

// A statement handle on the connection, with the query timeout.
bool alloc_stmt(dsncon *d, SQLHSTMT *h) {
  if (!RS_OK(odbc.AllocStmt(d->hdbc, h))) return false;
  if (opt_timeout != 0 && !RS_OK(odbc.SetStmtOption(*h, SQL_QUERY_TIMEOUT, opt_timeout)))
    dbg_log(od_st, kLogConn, "unable to set the query timeout (%u)\n", opt_timeout);
  return true;
}

// A new connection handle of the data source, appended to it; null when it
// cannot be made or connected.
dsncon *new_dsncon(dsn_ent *e) {
  auto *d = static_cast<dsncon *>(zalloc(sizeof(dsncon)));
  if (d == nullptr) return nullptr;
  d->in_use = 1;
  d->owner = e;
  if (!connect_dsn(d)) {
    mm_free(d);
    return nullptr;
  }
  if (e->cons == nullptr) {
    SQLUSMALLINT active = 0, nonnull = 0;
    odbc.GetInfo(d->hdbc, SQL_ACTIVE_STATEMENTS, &active, sizeof active, nullptr);
    odbc.GetInfo(d->hdbc, SQL_NON_NULLABLE_COLUMNS, &nonnull, sizeof nonnull, nullptr);
    e->one_stmt = active == 1;
    e->not_null = nonnull == 1;
    e->dbms = dbms_of(d->hdbc);
  }
  dsncon **tail = &e->cons;
  while (*tail != nullptr) tail = &(*tail)->next;
  *tail = d;
  return d;
}

// The status of a pending diagnostic, the dialect's way. Only a unique
// key's violation is a duplicate key; the database's other refusals of a
// change (a check, a NOT NULL, a foreign key) are 200270.
u32 map_state(dialect dbms, const char *state, SQLINTEGER native, const char *msg) {
  if (dbms == dialect::sqlite) {
    // SQLITE_CONSTRAINT (19) covers every constraint; its text names which.
    const bool unique = std::strstr(msg, "UNIQUE constraint") != nullptr ||
                        std::strstr(msg, "PRIMARY KEY must be unique") != nullptr ||
                        std::strstr(msg, " not unique") != nullptr;
    if (unique) return kFsDupKey;
    if (native == 19 || std::strstr(msg, "constraint failed") != nullptr) return kFsDbRefused;
    if (std::strstr(msg, "already exists") != nullptr) return kFsExisted;
    if (std::strstr(msg, "no such table") != nullptr) return kFsNoFile;
  }
  if (std::strncmp(state, "23", 2) == 0) {
    // 23505 is the standard's unique violation; a data source of no known
    // dialect reports its duplicates with the class's general 23000.
    if (std::strcmp(state, "23505") == 0 || (dbms == dialect::other && std::strcmp(state, "23000") == 0))
      return kFsDupKey;
    return kFsDbRefused;
  }
  static const char *const existed[] = {"42P07", "42S01", "S0001"};
  static const char *const missing[] = {"42P01", "42S02", "S0002"};
  for (const char *s : existed)
    if (std::strcmp(state, s) == 0) return kFsExisted;
  for (const char *s : missing)
    if (std::strcmp(state, s) == 0) return kFsNoFile;
  return kFsUnexpected;
}

}  // namespace

namespace {

// A whole decimal number of the setting into *out; false (and one line in
// the system error log naming the setting and its value) when it is empty
// or not a number.
bool number_setting(const char *name, const char *value, u32 *out) {
  char *end = nullptr;
  const unsigned long n = std::strtoul(value, &end, 10);
  if (*value == '\0' || *end != '\0' || *value == '-') {
    char text[200];
    std::snprintf(text, sizeof text, "The setting %s=\"%.80s\" is not a number and is not used", name, value);
    la_sys_err(text, kFsUnexpected);
    return false;
  }
  *out = static_cast<u32>(n);
  return true;
}

}  // namespace

u8 rs_prepare(u32 *status) {
  *status = kFsUnexpected;
  opt_autocommit = std::getenv("VELT_ODBC_AUTOCOMMIT") != nullptr;
  if (const char *iso = std::getenv("VELT_ODBC_ISOLATION"); iso != nullptr) {
    // A setting that is not a number sets no level.
    if (!number_setting("VELT_ODBC_ISOLATION", iso, &opt_isolation)) opt_isolation = 0;
  }
  opt_timeout = kDefaultTimeout;
  if (const char *t = std::getenv("VELT_ODBC_TIMEOUT"); t != nullptr)
    number_setting("VELT_ODBC_TIMEOUT", t, &opt_timeout);
  const char *lib = std::getenv("VELT_ODBC_LIB");
  if (lib == nullptr || *lib == '\0') lib = "libodbc.so.2";
  void *h = ss_load_lib(nullptr, lib);
  if (h == nullptr) {
    sys_err_text("Unable to load the ODBC library %s", lib);
    return 0;
  }
  entries found{};
  for (const entry_name &e : kEntries) {
    void *fn = ss_load_fn(h, e.name);
    if (fn == nullptr) {
      sys_err_text("Unable to find address of %s function", e.name);
      return 0;
    }
    // The slots are those of found, at the same offsets as in odbc.
    *reinterpret_cast<void **>(reinterpret_cast<char *>(&found) +
                               (reinterpret_cast<char *>(e.slot) - reinterpret_cast<char *>(&odbc))) = fn;
  }
  SQLHENV env = nullptr;
  if (!RS_OK(found.AllocEnv(&env))) {
    sys_err_text("The ODBC library %s gives no environment", lib);
    return 0;
  }
  odbc = found;
  odbc_env = env;
  *status = 0;
  return 1;
}

void od_unbind() {
  odbc = entries{};
  odbc_env = nullptr;
  dsn_list = nullptr;
  od_st.orio_ready = false;
}

dsn_ent *dsn_first() { return dsn_list; }

dsncon *get_dsncon(const char *name) {
  dsn_ent *e = dsn_list;
  while (e != nullptr && std::strcmp(e->name, name) != 0) e = e->next;
  if (e == nullptr) {
    e = static_cast<dsn_ent *>(zalloc(sizeof(dsn_ent)));
    if (e == nullptr) return nullptr;
    std::snprintf(e->name, sizeof e->name, "%s", name);
    dsn_ent **tail = &dsn_list;
    while (*tail != nullptr) tail = &(*tail)->next;
    *tail = e;
    return new_dsncon(e);
  }
  // A data source whose first connection failed is tried again.
  if (e->cons == nullptr) return new_dsncon(e);
  if (!e->one_stmt) return e->cons;
  for (dsncon *d = e->cons; d != nullptr; d = d->next)
    if (!d->in_use) {
      d->in_use = 1;
      return d;
    }
  return new_dsncon(e);
}

connect *rs_logged_get_connect(const char *database, int site) {
  dsncon *d = get_dsncon(database);
  if (d == nullptr) return nullptr;
  dsn_ent *e = d->owner;
  for (connect *c = e->conns; c != nullptr; c = c->next)
    if (!c->in_use) {
      c->in_use = 1;
      c->con = d;
      dbg_log(od_st, kLogConn, "reuse at line %d - %p\n", site, static_cast<void *>(c));
      return c;
    }
  auto *c = static_cast<connect *>(zalloc(sizeof(connect)));
  if (c == nullptr) return nullptr;
  c->in_use = 1;
  c->con = d;
  if (!alloc_stmt(d, &c->hstmt)) {
    dbg_log(od_st, kLogConn, "alloc failed at line %d - %p\n", site, static_cast<void *>(c));
    conn_status = rs_xlate_stat(nullptr, nullptr, c);
    if (e->one_stmt) d->in_use = 0;
    mm_free(c);
    return nullptr;
  }
  if (e->types == nullptr) get_data_types(e, c);
  connect **tail = &e->conns;
  while (*tail != nullptr) tail = &(*tail)->next;
  *tail = c;
  dbg_log(od_st, kLogConn, "alloc at line %d - %p\n", site, static_cast<void *>(c));
  return c;
}

void rs_logged_free_connect(connect *c, int site) {
  if (c != nullptr) {
    if (c->hstmt != nullptr) odbc.Cancel(c->hstmt);
    if (c->cursor_state == kCursorOpen) rs_drop_cursor(c);
    c->in_use = 0;
    if (c->con != nullptr && c->con->owner->one_stmt) c->con->in_use = 0;
  }
  dbg_log(od_st, kLogConn, "freeing connect %p at line %d\n", static_cast<void *>(c), site);
}

bool check_connect(connect **slot, const char *database) {
  if (*slot == nullptr) *slot = rs_logged_get_connect(database, __LINE__);
  return *slot != nullptr;
}

namespace {

void forget_prepared(connect *c) {
  if (c->prepared != nullptr) mm_free(c->prepared);
  c->prepared = nullptr;
  c->reused = false;
}

void free_binds(stmt_binds *b) {
  if (b->params != nullptr) mm_free(b->params);
  if (b->values != nullptr) mm_free(b->values);
  if (b->ind != nullptr) mm_free(b->ind);
  *b = stmt_binds{};
}

// The kept statements of the connection go: their handles are freed
// unless the connection was lost (then they are gone with it).
void drop_kept(connect *c, bool free_handles) {
  for (u32 i = 0; i < c->kept_cnt; ++i) {
    if (free_handles && c->kept[i].hstmt != nullptr) odbc.FreeStmt(c->kept[i].hstmt, SQL_DROP);
    mm_free(c->kept[i].text);
    free_binds(&c->kept[i].binds);
  }
  c->kept_cnt = 0;
}

// The running statement becomes a kept one, with its bindings, the least
// recently used kept one going when there is no room; the connection then
// runs on a new handle. False (the statement stays the running one) when
// no handle can be had.
bool keep_running(connect *c) {
  SQLHSTMT fresh = nullptr;
  if (!alloc_stmt(c->con, &fresh)) return false;
  if (c->cursor_state == kCursorOpen) odbc.FreeStmt(c->hstmt, SQL_CLOSE);
  if (c->kept_cnt == kKeptStmts) {
    kept_stmt &last = c->kept[kKeptStmts - 1];
    odbc.FreeStmt(last.hstmt, SQL_DROP);
    mm_free(last.text);
    free_binds(&last.binds);
    --c->kept_cnt;
  }
  std::memmove(&c->kept[1], &c->kept[0], c->kept_cnt * sizeof(kept_stmt));
  c->kept[0] = {c->hstmt, c->prepared, c->binds};
  ++c->kept_cnt;
  c->hstmt = fresh;
  c->prepared = nullptr;
  c->cursor_state = 0;
  c->binds = stmt_binds{};
  return true;
}

// Runs the kept statement of the text instead of the running one, which is
// kept in its place; false when the connection keeps none of the text.
// Each keeps its bindings.
bool take_kept(connect *c, const char *text) {
  for (u32 i = 0; i < c->kept_cnt; ++i) {
    if (std::strcmp(c->kept[i].text, text) != 0) continue;
    const kept_stmt found = c->kept[i];
    std::memmove(&c->kept[1], &c->kept[0], i * sizeof(kept_stmt));
    if (c->cursor_state == kCursorOpen) odbc.FreeStmt(c->hstmt, SQL_CLOSE);
    if (c->prepared != nullptr) {
      c->kept[0] = {c->hstmt, c->prepared, c->binds};
    } else {
      // No text to keep: the slot goes, with the idle handle.
      std::memmove(&c->kept[0], &c->kept[1], c->kept_cnt * sizeof(kept_stmt) - sizeof(kept_stmt));
      --c->kept_cnt;
      odbc.FreeStmt(c->hstmt, SQL_DROP);
      free_binds(&c->binds);
    }
    c->hstmt = found.hstmt;
    c->prepared = found.text;
    c->binds = found.binds;
    c->cursor_state = 0;
    return true;
  }
  return false;
}

// Whether the text changes a table's definition.
bool is_ddl(const char *text) {
  while (*text == ' ') ++text;
  // Asked at every run: most texts are told by their first letter.
  switch (*text | 0x20) {
    case 'c':
      return strncasecmp(text, "create", 6) == 0;
    case 'd':
      return strncasecmp(text, "drop", 4) == 0;
    case 'a':
      return strncasecmp(text, "alter", 5) == 0;
    default:
      return false;
  }
}

// A connection the database ended is made again once, before the next
// statement on it: every statement handle of it is made anew (the texts
// they held prepared are prepared again when next run); the streams keep
// their connections, and the proxy lock file's holds are the file
// manager's and stay. False when it cannot be made again.
bool revive(connect *c) {
  dsncon *d = c->con;
  if (d == nullptr || !d->lost) return true;
  d->lost = false;
  dsn_ent *e = d->owner;
  for (connect *k = e->conns; k != nullptr; k = k->next) {
    if (k->con != d) continue;
    if (k->hstmt != nullptr) odbc.FreeStmt(k->hstmt, SQL_DROP);
    k->hstmt = nullptr;
    forget_prepared(k);
    drop_kept(k, true);
    k->cursor_state = 0;
    forget_binds(&k->binds);
  }
  if (d->hdbc != nullptr) {
    odbc.Disconnect(d->hdbc);
    odbc.FreeConnect(d->hdbc);
  }
  char text[200];
  const bool ok = connect_dsn(d);
  for (connect *k = e->conns; ok && k != nullptr; k = k->next)
    if (k->con == d && !alloc_stmt(d, &k->hstmt)) k->hstmt = nullptr;
  std::snprintf(text, sizeof text,
                ok ? "The connection to data source %s was lost: connected again"
                   : "The connection to data source %s was lost and could not be made again",
                e->name);
  la_sys_err(text, kFsUnexpected);
  if (!ok) d->lost = true;
  return ok && c->hstmt != nullptr;
}

// The statement's columns and parameters are bound no more.
void unbind(connect *c) {
  odbc.FreeStmt(c->hstmt, SQL_UNBIND);
  odbc.FreeStmt(c->hstmt, SQL_RESET_PARAMS);
  forget_binds(&c->binds);
}

// Prepares the text on the connection's statement unless it holds it
// prepared already; a statement run again keeps its columns and
// parameters bound.
bool prepare(connect *c, const char *text) {
  if (!revive(c)) return false;
  if (c->prepared != nullptr && std::strcmp(c->prepared, text) == 0) {
    c->reused = true;
    return true;
  }
  const bool many = !c->con->owner->one_stmt;
  if (many && take_kept(c, text)) {
    c->reused = true;
    return true;
  }
  // The text run last is kept, unless it changed a definition.
  if (!many || c->prepared == nullptr || is_ddl(c->prepared) || !keep_running(c)) forget_prepared(c);
  unbind(c);
  const deadline limit(c->con);
  if (!RS_OK(odbc.Prepare(c->hstmt, reinterpret_cast<SQLCHAR *>(const_cast<char *>(text)), SQL_NTS))) return false;
  const size_t n = std::strlen(text);
  c->prepared = static_cast<char *>(zalloc(static_cast<u32>(n + 1)));
  if (c->prepared != nullptr) std::memcpy(c->prepared, text, n);
  return true;
}

SQLRETURN execute(connect *c) {
  const deadline limit(c->con);
  return odbc.Execute(c->hstmt);
}

}  // namespace

bool rs_exec(connect *c, const char *text) {
  // Any statement on the data source: rows fetched ahead before it are
  // served no more as they came; this connection's are gone.
  ++c->con->owner->runs;
  c->fetched = 0;
  c->row_next = 0;
  c->rows_want = 0;
  c->one_row = false;
  if (text != nullptr && *text != '\0') {
    dbg_log(od_st, kLogExec, "%p - %s\n", static_cast<void *>(c), text);
    if (!prepare(c, text)) return false;
  }
  SQLRETURN r = execute(c);
  if (!RS_OK(r) && !c->con->lost && c->reused && c->prepared != nullptr && strncasecmp(c->prepared, "select", 6) == 0) {
    // The kept select may name a table dropped and made again: prepared
    // anew, it runs once more, and its own failure is the one reported. A
    // change is not run twice (a second wait for a held row).
    dbg_log(od_st, kLogErr, "%p - prepared again\n", static_cast<void *>(c));
    c->reused = false;
    // The columns are bound again to the statement prepared anew.
    odbc.FreeStmt(c->hstmt, SQL_UNBIND);
    c->binds.bound = 0;
    c->binds.bound_rec = nullptr;
    if (!RS_OK(odbc.Prepare(c->hstmt, reinterpret_cast<SQLCHAR *>(c->prepared), SQL_NTS))) {
      forget_prepared(c);
      return false;
    }
    r = execute(c);
  }
  c->reused = false;
  if (RS_OK(r)) c->cursor_state = kCursorOpen;
  if (c->prepared != nullptr && is_ddl(c->prepared)) {
    // A statement kept on a table defined anew would run against the old
    // definition.
    for (connect *k = c->con->owner->conns; k != nullptr; k = k->next) drop_kept(k, true);
  }
  return RS_OK(r);
}

void forget_binds(stmt_binds *b) {
  b->bound = 0;
  b->bound_rec = nullptr;
  b->param_cnt = 0;
}

bool rs_prepare_text(connect *c, const char *text) {
  dbg_log(od_st, kLogExec, "%p - %s\n", static_cast<void *>(c), text);
  return prepare(c, text);
}

bool rs_fetch(connect *c) {
  const deadline limit(c->con);
  return RS_OK(odbc.Fetch(c->hstmt));
}

bool bind_col(connect *c, u16 column, SQLSMALLINT value_type, void *buffer, SQLLEN length, SQLLEN *indicator) {
  static SQLLEN dummy;
  if (length == 0) {
    switch (value_type) {
      case SQL_C_FLOAT:
        length = 4;
        break;
      case SQL_C_DOUBLE:
        length = 8;
        break;
      case SQL_C_DATE:
      case SQL_C_TIME:
        length = 6;
        break;
      case SQL_C_TIMESTAMP:
        length = 16;
        break;
      case SQL_C_UTINYINT:
      case SQL_C_STINYINT:
      case SQL_C_BIT:
        length = 1;
        break;
      case SQL_C_ULONG:
      case SQL_C_SLONG:
        length = 4;
        break;
      case SQL_C_USHORT:
      case SQL_C_SSHORT:
        length = 2;
        break;
      default:
        la_sys_err("invalid type in bind_col", kFsUnexpected);
        return false;
    }
  }
  return RS_OK(odbc.BindCol(c->hstmt, column, value_type, buffer, length, indicator != nullptr ? indicator : &dummy));
}

// The statement stays prepared with its bindings, for its next run.
bool rs_drop_cursor(connect *c) {
  const bool ok = RS_OK(odbc.FreeStmt(c->hstmt, SQL_CLOSE));
  c->cursor_state = 0;
  return ok;
}

bool rs_cancel(connect *c) { return RS_OK(odbc.Cancel(c->hstmt)); }

bool get_data_types(dsn_ent *e, connect *c) {
  ++e->type_fetches;
  // The type list takes the statement's place.
  forget_prepared(c);
  if (!RS_OK(odbc.GetTypeInfo(c->hstmt, SQL_ALL_TYPES))) return false;
  type_info row{};
  odbc.BindCol(c->hstmt, 1, SQL_C_CHAR, row.name, sizeof row.name, nullptr);
  odbc.BindCol(c->hstmt, 2, SQL_C_SSHORT, &row.sql_type, 0, nullptr);
  odbc.BindCol(c->hstmt, 3, SQL_C_ULONG, &row.precision, 0, &row.ind_precision);
  odbc.BindCol(c->hstmt, 10, SQL_C_USHORT, &row.unsigned_attr, 0, &row.ind_unsigned);
  odbc.BindCol(c->hstmt, 12, SQL_C_USHORT, &row.auto_inc, 0, &row.ind_auto_inc);
  odbc.BindCol(c->hstmt, 14, SQL_C_SSHORT, &row.min_scale, 0, &row.ind_min_scale);
  odbc.BindCol(c->hstmt, 15, SQL_C_SSHORT, &row.max_scale, 0, &row.ind_max_scale);
  type_info **tail = &e->types;
  for (;;) {
    std::memset(&row, 0, sizeof row);
    if (!RS_OK(odbc.Fetch(c->hstmt))) break;
    if (row.ind_auto_inc != SQL_NULL_DATA && row.auto_inc == 1) continue;
    auto *t = static_cast<type_info *>(zalloc(sizeof(type_info)));
    if (t == nullptr) break;
    *t = row;
    t->has_len = row.sql_type == SQL_LONGVARCHAR || row.sql_type == SQL_CHAR || row.sql_type == SQL_VARCHAR;
    t->next = nullptr;
    *tail = t;
    tail = &t->next;
  }
  c->cursor_state = kCursorOpen;
  rs_drop_cursor(c);
  // The row bound above is this call's own.
  unbind(c);
  return true;
}

u32 rs_xlate_stat(arb *a, STRM *, connect *c) {
  // Without a statement to ask (a connection that could not be made again)
  // the failure is the connect's, never an end of file.
  if ((c == nullptr || c->hstmt == nullptr) && conn_status != 0) {
    const u32 status = conn_status;
    conn_status = 0;
    if (a != nullptr) a->status = status;
    return status;
  }
  if (c == nullptr) return xlate(a, nullptr, nullptr, nullptr, dialect::other);
  if (c->hstmt == nullptr) {
    if (a != nullptr) a->status = kFsUnexpected;
    return kFsUnexpected;
  }
  return xlate(a, c, c->con, c->hstmt, c->con->owner->dbms);
}

namespace {

// The states of a session the database ended or a server gone away: the
// connection exception class, and PostgreSQL's shutdown and crash states.
bool lost_state(const char *state) {
  return std::strncmp(state, "08", 2) == 0 || std::strcmp(state, "57P01") == 0 || std::strcmp(state, "57P02") == 0 ||
         std::strcmp(state, "57P03") == 0;
}

// A statement that ran out of its query timeout (the driver's own state, or
// PostgreSQL's cancel by its statement timeout).
bool timeout_state(const char *state) {
  return std::strcmp(state, "HYT00") == 0 || std::strcmp(state, "S1T00") == 0 || std::strcmp(state, "57014") == 0;
}

u32 xlate(arb *a, const void *who, dsncon *d, SQLHSTMT hstmt, dialect dbms) {
  SQLCHAR state[6] = {};
  SQLINTEGER native = 0;
  SQLCHAR msg[512] = {};
  SQLSMALLINT len = 0;
  SQLHDBC hdbc = d != nullptr ? d->hdbc : nullptr;
  const SQLRETURN r =
      odbc.Error != nullptr ? odbc.Error(odbc_env, hdbc, hstmt, state, &native, msg, sizeof msg, &len) : SQL_ERROR;
  // The statement that failed is not tried again; the next one connects
  // again first. A timed-out statement may have left the session waiting
  // on a server that does not answer: it is made again too.
  if (d != nullptr && hstmt != nullptr && r != SQL_NO_DATA_FOUND) {
    const char *st0 = reinterpret_cast<const char *>(state);
    if (timeout_state(st0)) la_sys_err("statement timed out", kFsUnexpected);
    if (lost_state(st0) || timeout_state(st0)) d->lost = true;
  }
  const char *st = reinterpret_cast<const char *>(state);
  const char *m = reinterpret_cast<const char *>(msg);
  dbg_log(od_st, kLogErr, "%p - sqlstat = %s - err = %s\n", who, st, m);
  u32 status;
  if (r == SQL_NO_DATA_FOUND) {
    status = kFsEof;
  } else {
    status = map_state(dbms, st, native, m);
    if (status == kFsUnexpected || status == kFsDbRefused) {
      const char *after = std::strrchr(m, ']');
      after = after != nullptr ? after + 1 : m;
      while (*after == ' ' || *after == ']') ++after;
      la_sys_err(*after != '\0' ? after : "the ODBC driver reports an error without a text", status);
    }
  }
  dbg_log(od_st, kLogErr, "%p received status of %d, mapped to %u\n", who, static_cast<int>(native), status);
  if (a != nullptr) a->status = status;
  return status;
}

}  // namespace

SQLRETURN od_bind_parameter(connect *c, SQLUSMALLINT n, SQLSMALLINT io, SQLSMALLINT ctype, SQLSMALLINT sqltype,
                            SQLULEN size, SQLSMALLINT digits, SQLPOINTER value, SQLLEN len, SQLLEN *ind) {
  return odbc.BindParameter(c->hstmt, n, io, ctype, sqltype, size, digits, value, len, ind);
}

bool od_autocommit(connect *c, bool *on) {
  SQLULEN v = SQL_AUTOCOMMIT_ON;
  if (!RS_OK(odbc.GetConnectOption(c->con->hdbc, SQL_AUTOCOMMIT, &v))) return false;
  *on = v != SQL_AUTOCOMMIT_OFF;
  return true;
}

bool od_set_autocommit(connect *c, bool on) {
  return RS_OK(odbc.SetConnectOption(c->con->hdbc, SQL_AUTOCOMMIT, on ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF));
}

bool od_end_tran(connect *c, bool commit) {
  // A rollback takes back rows fetched ahead since the changes.
  ++c->con->owner->runs;
  const deadline limit(c->con);
  return RS_OK(odbc.Transact(odbc_env, c->con->hdbc, commit ? SQL_COMMIT : SQL_ROLLBACK));
}

bool od_param_sets(connect *c, SQLULEN n, SQLUSMALLINT *status, SQLULEN *done) {
  const auto set = [&](SQLINTEGER attr, SQLPOINTER v) { return RS_OK(odbc.SetStmtAttr(c->hstmt, attr, v, 0)); };
  return set(SQL_ATTR_PARAM_STATUS_PTR, status) && set(SQL_ATTR_PARAMS_PROCESSED_PTR, done) &&
         set(SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(n));
}

bool od_row_array(connect *c, u32 rows, u32 row_size) {
  const bool many = rows > 1 && rows <= kRowsAhead;
  const auto set = [&](SQLINTEGER attr, SQLPOINTER v) { return RS_OK(odbc.SetStmtAttr(c->hstmt, attr, v, 0)); };
  const bool ok = set(SQL_ATTR_ROW_BIND_TYPE, reinterpret_cast<SQLPOINTER>(many ? SQLULEN{row_size} : SQLULEN{0})) &&
                  set(SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(many ? SQLULEN{rows} : SQLULEN{1})) &&
                  set(SQL_ATTR_ROWS_FETCHED_PTR, many ? &c->fetched : nullptr) &&
                  set(SQL_ATTR_ROW_STATUS_PTR, many ? c->row_status : nullptr);
  c->binds.array = ok && many ? rows : 0;
  c->binds.row_size = ok && many ? row_size : 0;
  if (!ok && many) {
    // Back to one row a fetch, whatever the driver took.
    set(SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(SQLULEN{1}));
    set(SQL_ATTR_ROW_BIND_TYPE, reinterpret_cast<SQLPOINTER>(SQLULEN{0}));
    set(SQL_ATTR_ROWS_FETCHED_PTR, nullptr);
    set(SQL_ATTR_ROW_STATUS_PTR, nullptr);
  }
  return ok;
}

void od_reset_params(connect *c) {
  odbc.FreeStmt(c->hstmt, SQL_RESET_PARAMS);
  c->binds.param_cnt = 0;
}

SQLRETURN od_row_count(connect *c, SQLLEN *rows) { return odbc.RowCount(c->hstmt, rows); }

SQLRETURN od_num_result_cols(connect *c, SQLSMALLINT *count) { return odbc.NumResultCols(c->hstmt, count); }

SQLRETURN od_describe_col(connect *c, SQLUSMALLINT n, char *name, SQLSMALLINT size, SQLSMALLINT *type,
                          SQLULEN *precision, SQLSMALLINT *nullable) {
  SQLSMALLINT len = 0, scale = 0;
  return odbc.DescribeCol(c->hstmt, n, reinterpret_cast<SQLCHAR *>(name), size, &len, type, precision, &scale,
                          nullable);
}

}  // namespace velt::sql
