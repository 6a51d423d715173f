// The stand-in of the database call interface (libociw32.so): the 14
// entries of oci.h on a PostgreSQL server through libpq. The logon takes
// the user and password from its arguments and the server from the
// setting VELT_OCI_SERVER, a libpq connection text without them. The
// driver's statements are rewritten for PostgreSQL; the session settings
// it asks for are answered here. Every statement of a transaction runs
// under a savepoint, so that a failing one is undone alone and the work
// before it stays. VELT_OCI_LOG names a log of the calls (mode 0600, never
// through a link) that holds no password.
#include <fcntl.h>
#include <libpq-fe.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "sql/oci/oci.h"

namespace {

using namespace velt::oci;

// ---- the log ----

int log_fd() {
  // The static initialiser runs once, at the first call, so the setting is read a single time. An
  // unset or empty name, or a failed open, leaves -1 for the life of the process, which log_line
  // takes as no log.
  static int fd = [] {
    const char *p = std::getenv("VELT_OCI_LOG");
    if (p == nullptr || *p == 0) return -1;
    return open(p, O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
  }();
  return fd;
}

// The attribute sits on a separate declaration because GCC does not accept it on a definition. It
// has the arguments checked against the format at compile time.
void log_line(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void log_line(const char *fmt, ...) {
  if (log_fd() < 0) return;
  char buf[2048];
  va_list ap;
  va_start(ap, fmt);
  int n = std::vsnprintf(buf, sizeof buf - 1, fmt, ap);
  va_end(ap);
  if (n < 0) return;
  // vsnprintf returns the length the text would have had, so a long one is brought back to what
  // was stored. With 2048 bytes at most 2046 characters are kept, the newline goes to index 2046
  // over the NUL, and 2047 bytes are written.
  if (n > static_cast<int>(sizeof buf) - 2) n = sizeof buf - 2;
  buf[n++] = '\n';
  ssize_t w = write(log_fd(), buf, static_cast<size_t>(n));
  (void)w;
}

// ---- logons and cursors ----

struct logon {
  PGconn *conn = nullptr;
  bool autocommit = false;
  // The code and text of the last failure belong together: oerhms gives the text out only when it
  // is asked for this same code.
  int last_rc = 0;
  std::string last_text;
  // Counts the cursor names given out on this logon. It is never lowered, so a later cursor cannot
  // get the name of an earlier one.
  unsigned cursors = 0;
};

// One result column as describe found it. mod is the server's type modifier, from which odescr
// works out length, precision and scale.
struct column {
  std::string name;
  Oid type;
  int mod;
  bool null_ok;
};

// What is kept for one cda between calls. oparse resets the statement part, obndrn and odefin
// store the caller's pointers without copying the values, oexec fills res and ofetch walks it by
// row.
struct cursor {
  logon *lg = nullptr;
  std::string name;  // of its prepared statement
  bool prepared = false;
  bool session = false;  // a session setting: answered here
  bool ddl = false;      // a change of the schema
  // The highest marker number in the text, not how often markers occur: a statement using :1 twice
  // and :3 once has 3, and oexec then wants 1, 2 and 3 bound.
  int params = 0;
  std::map<int, bind> binds;
  // Ordered by column position, so ofetch fills the columns from left to right and reports the
  // first one that fails.
  std::map<int, define> defines;
  bool described = false;
  std::vector<column> cols;
  PGresult *res = nullptr;
  int row = 0;
};

// The area's address is the key, so a caller must pass the same area in each call and not move it.
// The map is allocated and never destroyed, so it still exists for calls made while the program's
// static objects are being torn down.
std::map<const uint8_t *, logon *> &logons() {
  static auto *m = new std::map<const uint8_t *, logon *>;
  return *m;
}
std::map<const uint8_t *, cursor *> &cursors() {
  static auto *m = new std::map<const uint8_t *, cursor *>;
  return *m;
}

// Looks the area up without adding it, unlike the operator[] in orlon. A logon found here may
// still have no connection, which callers check for themselves.
logon *find_logon(const uint8_t *lda) {
  auto it = logons().find(lda);
  return it == logons().end() ? nullptr : it->second;
}

// Gives the caller the code both ways, in the area and as the return value, so an entry ends with
// a return of this call.
int finish(uint8_t *area, int rc, uint32_t rows) {
  set_area(area, rc, rows);
  return rc;
}

// The code of a failed result, its text kept on the logon.
int fail_with(logon *lg, const PGresult *r, const char *what) {
  // The state and message come from the result itself, because guarded has run its savepoint
  // command by now and the connection's own message may speak of that one instead.
  const char *state = r != nullptr ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
  const char *msg = r != nullptr ? PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
  std::string s = state != nullptr ? state : "";
  int rc = kRcOther;
  static const std::pair<const char *, int> table[] = {{"23505", kRcDuplicate},
                                                       {"55P03", kRcBusy},
                                                       {"42P01", kRcNoTable},
                                                       {"42P07", kRcTableExists},
                                                       {"53100", kRcNoSpace}};
  // A state that is not in the table leaves kRcOther, so the driver can tell apart just the
  // failures listed here.
  for (const auto &[st, code] : table)
    if (s == st) rc = code;
  lg->last_rc = rc;
  lg->last_text = msg != nullptr ? msg : PQerrorMessage(lg->conn);
  while (!lg->last_text.empty() && (lg->last_text.back() == '\n' || lg->last_text.back() == ' '))
    lg->last_text.pop_back();
  log_line("%s failed: %d (%s) %s", what, rc, s.c_str(), lg->last_text.c_str());
  return rc;
}

// An empty query, a fatal error or a null result counts as failed: PQresultStatus gives a status
// other than these two for each.
bool ok(const PGresult *r) {
  ExecStatusType t = PQresultStatus(r);
  return t == PGRES_COMMAND_OK || t == PGRES_TUPLES_OK;
}

// Runs a command of our own; true when it succeeded.
bool run(logon *lg, const char *text) {
  PGresult *r = PQexec(lg->conn, text);
  bool good = ok(r);
  PQclear(r);
  return good;
}

// Runs one step of a statement: a change of the schema on its own; in
// manual-commit mode a transaction is
// opened first; within a transaction the step has a savepoint of its own,
// so that its failure undoes it alone; in autocommit mode a transaction
// left open is committed with it.
template <class F>
PGresult *guarded(logon *lg, bool ddl, F step) {
  // The step then runs with no transaction open, so the server commits it by itself. As oparse
  // also comes through here, preparing a change of the schema already commits the work before it.
  if (ddl) {
    // A change of the schema commits the work before it, and itself.
    if (PQtransactionStatus(lg->conn) == PQTRANS_INTRANS) run(lg, "COMMIT");
    return step();
  }
  // Must come before in_trx is read: after BEGIN the state is INTRANS, and so the first statement
  // of a transaction gets its savepoint too.
  if (!lg->autocommit && PQtransactionStatus(lg->conn) == PQTRANS_IDLE) run(lg, "BEGIN");
  const bool in_trx = PQtransactionStatus(lg->conn) == PQTRANS_INTRANS;
  if (in_trx) run(lg, "SAVEPOINT velt_stmt");
  PGresult *r = step();
  // After a failed step the server refuses further commands in the transaction until it is rolled
  // back to the savepoint. The result r is separate from the connection, so running these commands
  // does not disturb it.
  if (in_trx) run(lg, ok(r) ? "RELEASE SAVEPOINT velt_stmt" : "ROLLBACK TO SAVEPOINT velt_stmt");
  // Reached with a transaction open when ocon switched the mode in mid-transaction: the next
  // successful statement commits the earlier work along with its own. A failed one leaves the
  // transaction open.
  if (ok(r) && lg->autocommit && PQtransactionStatus(lg->conn) == PQTRANS_INTRANS) run(lg, "COMMIT");
  return r;
}

// ---- the statement texts ----

bool ident(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$'; }

// The word (case-blind) at i, standing alone.
bool word_at(const std::string &s, size_t i, const char *w) {
  // w must be given in lower case, as only the text is lowered. Because '_' and '$' count as word
  // characters, "number" is found in "a number(5)" but not in "order_number".
  size_t n = std::strlen(w);
  if (i + n > s.size() || (i > 0 && ident(s[i - 1])) || (i + n < s.size() && ident(s[i + n]))) return false;
  for (size_t k = 0; k < n; ++k)
    if (std::tolower(static_cast<unsigned char>(s[i + k])) != w[k]) return false;
  return true;
}

size_t skip_blanks(const std::string &s, size_t i) {
  while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  return i;
}

// The driver's statement in PostgreSQL's words; *params the highest
// :n marker. Literals and quoted names stay as they are.
std::string velt_oci_to_pg(const std::string &in, int *params) {
  *params = 0;
  size_t lead = skip_blanks(in, 0);
  // Only the first word is looked at, and the offset of 6 is the length of "create". The flags
  // decide whether "date" is a column type below and whether the end of the text is dropped.
  const bool create = word_at(in, lead, "create");
  const bool create_table = create && word_at(in, skip_blanks(in, lead + 6), "table");
  std::string out;
  std::vector<int> to_date_depth;  // the depths of open TO_DATE calls
  int depth = 0;
  // A position in out, not in, since the replacements change lengths. It stays npos when no
  // parenthesis closes at the top level, and then nothing is cut.
  size_t last_close = std::string::npos;  // in out, after the first top-level ")"
  for (size_t i = 0; i < in.size();) {
    char c = in[i];
    // A doubled quote belongs to the literal, so the scan steps over both: 'it''s' is copied as
    // one piece. Markers and words inside it are thus never replaced, and its parentheses do not
    // change depth.
    if (c == '\'' || c == '"') {
      size_t j = i + 1;
      while (j < in.size() && !(in[j] == c && (j + 1 >= in.size() || in[j + 1] != c))) j += in[j] == c ? 2 : 1;
      out.append(in, i, j + 1 - i);
      i = j + 1;
      continue;
    }
    // The look at the character before keeps the second colon of a "::" from starting a marker.
    // ":12" becomes "$12" and raises *params to at least 12.
    if (c == ':' && i + 1 < in.size() && std::isdigit(static_cast<unsigned char>(in[i + 1])) &&
        (i == 0 || in[i - 1] != ':')) {
      size_t j = i + 1;
      while (j < in.size() && std::isdigit(static_cast<unsigned char>(in[j]))) ++j;
      int n = std::atoi(in.c_str() + i + 1);
      if (n > *params) *params = n;
      out += '$';
      out.append(in, i + 1, j - i - 1);
      i = j;
      continue;
    }
    if (c == '(') ++depth;
    if (c == ')') {
      out += c;
      ++i;
      // The comparison comes before depth is lowered, so it matches the parenthesis that opened
      // the call. In "to_date(:1, 'x')" 1 is pushed at depth 0, the closing parenthesis is met at
      // depth 1, and the text becomes "to_timestamp($1, 'x')::timestamp(0)".
      if (!to_date_depth.empty() && to_date_depth.back() == depth) {
        out += "::timestamp(0)";
        to_date_depth.pop_back();
      }
      // Taken after any cast was added, so a later cut keeps the cast.
      if (--depth == 0 && last_close == std::string::npos) last_close = out.size();
      continue;
    }
    if (word_at(in, i, "number")) {
      out += "numeric";
      i += 6;
      continue;
    }
    if (word_at(in, i, "to_date") && skip_blanks(in, i + 7) < in.size() && in[skip_blanks(in, i + 7)] == '(') {
      out += "to_timestamp";
      i += 7;
      // The opening parenthesis has not been read yet, hence depth + 1. A stack is needed because
      // one call may stand inside the arguments of another.
      to_date_depth.push_back(depth + 1);
      continue;
    }
    // Depth 1 is the column list itself. "create table t (a number(5), b date) x" becomes "create
    // table t (a numeric(5), b timestamp(0))". The parentheses of the added text go straight to
    // out and are not counted in depth.
    if (create_table && depth == 1 && word_at(in, i, "date") && i > 0 &&
        std::isspace(static_cast<unsigned char>(in[i - 1]))) {
      out += "timestamp(0)";
      i += 4;
      continue;
    }
    out += c;
    ++i;
  }
  // The storage clause after a create's closing parenthesis.
  if (create && last_close != std::string::npos) out.resize(last_close);
  // rename a to b
  lead = skip_blanks(out, 0);
  // PostgreSQL has no statement of this form. "rename a to b" comes out as "alter table a rename
  // to b", which oparse then recognises as a change of the schema by its first word.
  if (word_at(out, lead, "rename")) {
    size_t a = skip_blanks(out, lead + 6);
    size_t a_end = a;
    while (a_end < out.size() && !std::isspace(static_cast<unsigned char>(out[a_end]))) ++a_end;
    size_t to = skip_blanks(out, a_end);
    if (word_at(out, to, "to"))
      out = "alter table " + out.substr(a, a_end - a) + " rename to " + out.substr(skip_blanks(out, to + 2));
  }
  return out;
}

// The session settings the driver asks for: answered here.
bool velt_oci_session(const std::string &in) {
  // Must be asked before the text is rewritten and sorted: as an ordinary "alter" it would count
  // as a change of the schema and commit the open work.
  size_t i = skip_blanks(in, 0);
  return word_at(in, i, "alter") && word_at(in, skip_blanks(in, i + 5), "session");
}

// PostgreSQL's value as the driver reads it: a date and time as the 14
// digits YYYYMMDDHH24MISS.
std::string fetched_text(const char *v, Oid type) {
  std::string s = v;
  // The first 19 characters leave out fractions of a second, and the missing digits are filled
  // with zeros: "2024-03-05 14:07:09.5" gives 20240305140709 and "2024-03-05" gives
  // 20240305000000.
  if ((type == 1114 || type == 1082) && s.size() >= 10) {
    std::string d;
    for (char c : s.substr(0, 19))
      if (std::isdigit(static_cast<unsigned char>(c))) d += c;
    d.resize(14, '0');
    return d;
  }
  return s;
}

bool describe(cursor *c) {
  // The description holds until the next oparse clears the flag, so repeated odescr calls cost one
  // round of queries.
  if (c->described) return true;
  if (!c->prepared) return false;
  PGresult *r = PQdescribePrepared(c->lg->conn, c->name.c_str());
  if (!ok(r)) {
    fail_with(c->lg, r, "describe");
    PQclear(r);
    return false;
  }
  c->cols.clear();
  for (int i = 0; i < PQnfields(r); ++i) {
    column col{PQfname(r, i), PQftype(r, i), PQfmod(r, i), true};
    Oid tbl = PQftable(r, i);
    int att = PQftablecol(r, i);
    // A computed column comes from no table and has no such entry, so it keeps null_ok true. For a
    // table's column the catalogue is asked, as the description of the statement does not tell.
    if (tbl != InvalidOid && att > 0) {
      std::string q = "select attnotnull from pg_attribute where attrelid = " + std::to_string(tbl) +
                      " and attnum = " + std::to_string(att);
      PGresult *n = PQexec(c->lg->conn, q.c_str());
      if (PQresultStatus(n) == PGRES_TUPLES_OK && PQntuples(n) == 1) col.null_ok = PQgetvalue(n, 0, 0)[0] != 't';
      PQclear(n);
    }
    c->cols.push_back(col);
  }
  PQclear(r);
  c->described = true;
  return true;
}

// A cursor whose logon has lost its connection is treated like an unknown one, so entries that get
// a cursor from here may use the connection without a further check.
cursor *find_cursor(const uint8_t *cda) {
  auto it = cursors().find(cda);
  return it == cursors().end() || it->second->lg->conn == nullptr ? nullptr : it->second;
}

// A value defined for a column, from its text; the column's return code.
int put_value(const define &d, const char *v, bool null, Oid type) {
  // For a NULL the buffer is left as it was. With an indicator the call succeeds and -1 tells of
  // the NULL; without one the column's code becomes the call's.
  if (null) {
    if (d.ind != nullptr) *d.ind = -1;
    if (d.rlen != nullptr) *d.rlen = 0;
    if (d.rcode != nullptr) *d.rcode = kRcNullFetched;
    return d.ind != nullptr ? 0 : kRcNullFetched;
  }
  std::string s = fetched_text(v, type);
  int rc = 0;
  int16_t ind = 0;
  uint16_t len = 0;
  if (d.type == kExtInt) {
    // The text is read as a number and rounded to the nearest integer, halves away from zero:
    // "2.5" gives 3. Text that holds no number leaves end at the start and does not fit.
    char *end = nullptr;
    errno = 0;
    long double x = std::strtold(s.c_str(), &end);
    long long n = std::llroundl(x);
    bool fits = errno == 0 && end != s.c_str();
    switch (d.len) {
      case 1:
        fits = fits && n >= INT8_MIN && n <= INT8_MAX;
        break;
      case 2:
        fits = fits && n >= INT16_MIN && n <= INT16_MAX;
        break;
      case 4:
        fits = fits && n >= INT32_MIN && n <= INT32_MAX;
        break;
      case 8:
        break;
      default:
        fits = false;
    }
    // Leaves before anything is written: buffer, indicator, length and column code keep their old
    // contents.
    if (!fits) return kRcOther;
    int8_t i8 = static_cast<int8_t>(n);
    int16_t i16 = static_cast<int16_t>(n);
    int32_t i32 = static_cast<int32_t>(n);
    int64_t i64 = n;
    std::memcpy(d.buf,
                d.len == 1   ? static_cast<void *>(&i8)
                : d.len == 2 ? static_cast<void *>(&i16)
                : d.len == 4 ? static_cast<void *>(&i32)
                             : static_cast<void *>(&i64),
                static_cast<size_t>(d.len));
    len = static_cast<uint16_t>(d.len);
  } else {
    // A string keeps one byte for its NUL. With a length of 10, a value of 12 characters is stored
    // as 9 and the NUL, the indicator gets the full 12 and the column's code is kRcTruncated.
    const int room = d.type == kExtString ? d.len - 1 : d.len;
    int n = static_cast<int>(s.size());
    if (n > room) {
      ind = static_cast<int16_t>(n > INT16_MAX ? INT16_MAX : n);
      rc = kRcTruncated;
      n = room < 0 ? 0 : room;
    }
    std::memcpy(d.buf, s.data(), static_cast<size_t>(n));
    if (d.type == kExtString && d.len > 0) static_cast<char *>(d.buf)[n] = 0;
    len = static_cast<uint16_t>(n);
  }
  if (d.ind != nullptr) *d.ind = ind;
  if (d.rlen != nullptr) *d.rlen = len;
  if (d.rcode != nullptr) *d.rcode = static_cast<uint16_t>(rc);
  // A cut value fails the call only when there is no indicator to tell of it; the column's own
  // code carries it in both cases.
  return rc != 0 && d.ind == nullptr ? rc : 0;
}

// A negative length means the text ends at its NUL; otherwise exactly len bytes are taken.
std::string login_part(const char *p, int len) {
  if (p == nullptr) return "";
  return len < 0 ? std::string(p) : std::string(p, static_cast<size_t>(len));
}

}  // namespace

extern "C" {

int orlon(uint8_t *lda, uint8_t *hda, const char *uid, int uidl, const char *pswd, int pswdl, int) {
  (void)hda;
  // A reference into the map, so the new logon is stored by the assignment. A repeated logon on
  // the same area keeps the object, as cursors point to it, and replaces just its connection.
  logon *&lg = logons()[lda];
  if (lg == nullptr) lg = new logon;
  if (lg->conn != nullptr) PQfinish(lg->conn), lg->conn = nullptr;
  std::string user = login_part(uid, uidl);
  std::string pwd = login_part(pswd, pswdl);
  if (pswd == nullptr || pwd.empty()) {
    size_t slash = user.find('/');
    // The password may come within the user, as "app/pw". It is cut off here, before the log lines
    // below, so that they show "app" alone. The copy has to be made before the resize.
    if (slash != std::string::npos) pwd = user.substr(slash + 1), user.resize(slash);
  }
  const char *server = std::getenv("VELT_OCI_SERVER");
  if (server == nullptr || *server == 0) {
    lg->last_rc = kRcOther;
    lg->last_text = "VELT_OCI_SERVER is not set: there is no server to log on to";
    log_line("orlon %s: %s", user.c_str(), lg->last_text.c_str());
    return finish(lda, kRcOther, 0);
  }
  const char *keys[] = {"dbname", "user", "password", "client_encoding", nullptr};
  // The last argument of PQconnectdbParams has the server text expanded in the place of dbname, so
  // the user and password listed after it win over any in that text. LATIN1 has one byte per
  // character, so lengths in bytes and in characters agree.
  const char *vals[] = {server, user.c_str(), pwd.c_str(), "LATIN1", nullptr};
  // The list ends at its first null key, so the encoding moves up into the password's place
  // instead of leaving a gap.
  if (pwd.empty()) keys[2] = "client_encoding", vals[2] = "LATIN1", keys[3] = nullptr;
  lg->conn = PQconnectdbParams(keys, vals, 1);
  if (PQstatus(lg->conn) != CONNECTION_OK) {
    lg->last_rc = kRcOther;
    // Copied before PQfinish, which frees the message with the connection.
    lg->last_text = PQerrorMessage(lg->conn);
    while (!lg->last_text.empty() && (lg->last_text.back() == '\n' || lg->last_text.back() == ' '))
      lg->last_text.pop_back();
    PQfinish(lg->conn);
    lg->conn = nullptr;
    log_line("orlon %s failed: %s", user.c_str(), lg->last_text.c_str());
    return finish(lda, kRcOther, 0);
  }
  // A new logon starts in manual-commit mode, whatever mode the area had before.
  lg->autocommit = false;
  PQsetNoticeProcessor(
      lg->conn, [](void *, const char *m) { log_line("notice: %s", m); }, nullptr);
  log_line("orlon %s", user.c_str());
  return finish(lda, 0, 0);
}

int oopen(uint8_t *cda, uint8_t *lda, const char *, int, int, const char *, int) {
  logon *lg = find_logon(lda);
  if (lg == nullptr || lg->conn == nullptr) return finish(cda, kRcNotLoggedOn, 0);
  // Opening an area again keeps its cursor and the name of its prepared statement; only the logon
  // it belongs to is set anew.
  cursor *&c = cursors()[cda];
  if (c == nullptr) {
    c = new cursor;
    c->name = "velt_c" + std::to_string(++lg->cursors);
  }
  c->lg = lg;
  return finish(cda, 0, 0);
}

int oparse(uint8_t *cda, const char *sql, int32_t sqll, int, uint32_t) {
  cursor *c = find_cursor(cda);
  if (c == nullptr) return finish(cda, kRcNoCursor, 0);
  std::string text = sqll < 0 ? std::string(sql) : std::string(sql, static_cast<size_t>(sqll));
  if (c->res != nullptr) PQclear(c->res), c->res = nullptr;
  // The server refuses to prepare a name that is still in use, and the cursor keeps one name for
  // all its statements.
  if (c->prepared) run(c->lg, ("DEALLOCATE " + c->name).c_str());
  c->prepared = c->described = false;
  // Markers and columns belong to the old text, so binding and defining have to follow oparse.
  c->binds.clear();
  c->defines.clear();
  c->session = velt_oci_session(text);
  if (c->session) {
    log_line("oparse %s: answered", text.c_str());
    return finish(cda, 0, 0);
  }
  std::string pg = velt_oci_to_pg(text, &c->params);
  // The rewritten text is examined, not the driver's: a rename is by now an "alter table" and so
  // is found by the list.
  const size_t lead = skip_blanks(pg, 0);
  c->ddl = false;
  for (const char *w : {"create", "drop", "alter", "truncate"}) c->ddl = c->ddl || word_at(pg, lead, w);
  log_line("oparse %s", pg.c_str());
  PGresult *r = guarded(c->lg, c->ddl, [&] { return PQprepare(c->lg->conn, c->name.c_str(), pg.c_str(), 0, nullptr); });
  int rc = ok(r) ? 0 : fail_with(c->lg, r, "oparse");
  c->prepared = rc == 0;
  PQclear(r);
  return finish(cda, rc, 0);
}

int obndrn(uint8_t *cda, int sqlvn, const void *progv, int progvl, int ftype, int, int16_t *indp, const char *, int,
           int) {
  cursor *c = find_cursor(cda);
  if (c == nullptr) return finish(cda, kRcNoCursor, 0);
  // The marker is checked against the count from oparse, so a bind before it, or beyond the
  // highest marker, is refused.
  if (sqlvn < 1 || sqlvn > c->params || (ftype != kExtChar && ftype != kExtString && ftype != kExtInt))
    return finish(cda, kRcBadBind, 0);
  c->binds[sqlvn] = bind{progv, progvl, ftype, indp};
  return finish(cda, 0, 0);
}

int odefin(uint8_t *cda, int pos, void *buf, int bufl, int ftype, int, int16_t *indp, const char *, int, int,
           uint16_t *rlen, uint16_t *rcode) {
  cursor *c = find_cursor(cda);
  if (c == nullptr) return finish(cda, kRcNoCursor, 0);
  if (pos < 1 || buf == nullptr || bufl <= 0 || (ftype != kExtChar && ftype != kExtString && ftype != kExtInt))
    return finish(cda, kRcBadBind, 0);
  // Only the addresses are kept. The buffer and the variables for indicator, length and code must
  // live until the last ofetch that uses them.
  c->defines[pos] = define{buf, bufl, ftype, indp, rlen, rcode};
  return finish(cda, 0, 0);
}

int oexec(uint8_t *cda) {
  cursor *c = find_cursor(cda);
  if (c == nullptr) return finish(cda, kRcNoCursor, 0);
  if (c->session) return finish(cda, 0, 0);
  if (!c->prepared) return finish(cda, kRcNoCursor, 0);
  if (c->res != nullptr) PQclear(c->res), c->res = nullptr;
  std::vector<std::string> vals(static_cast<size_t>(c->params));
  // These point into the strings of vals, which therefore keeps its size from here on. An entry
  // left null is sent as an SQL NULL.
  std::vector<const char *> ptrs(static_cast<size_t>(c->params), nullptr);
  for (int n = 1; n <= c->params; ++n) {
    auto it = c->binds.find(n);
    if (it == c->binds.end()) {
      c->lg->last_rc = kRcBadBind;
      c->lg->last_text = "not all variables bound";
      return finish(cda, kRcBadBind, 0);
    }
    const bind &b = it->second;
    // Values and indicators are read at this moment, not when bound, so a caller may change them
    // and run the cursor again without binding anew.
    if (b.ind != nullptr && *b.ind < 0) continue;
    std::string &v = vals[static_cast<size_t>(n - 1)];
    if (b.type == kExtInt) {
      long long x = b.len == 1   ? *static_cast<const int8_t *>(b.value)
                    : b.len == 2 ? *static_cast<const int16_t *>(b.value)
                    : b.len == 4 ? *static_cast<const int32_t *>(b.value)
                                 : *static_cast<const int64_t *>(b.value);
      v = std::to_string(x);
    } else if (b.type == kExtString || b.len < 0) {
      const char *p = static_cast<const char *>(b.value);
      v = b.len < 0 ? std::string(p) : std::string(p, strnlen(p, static_cast<size_t>(b.len)));
    } else {
      v.assign(static_cast<const char *>(b.value), static_cast<size_t>(b.len));
      // The server takes a value as far as its first NUL byte: a value
      // holding one is refused rather than kept cut.
      if (v.find('\0') != std::string::npos) {
        c->lg->last_rc = kRcOther;
        c->lg->last_text =
            "the value bound to :" + std::to_string(n) + " holds a NUL byte, which the server cannot keep";
        log_line("oexec refused: %s", c->lg->last_text.c_str());
        return finish(cda, kRcOther, 0);
      }
    }
    ptrs[static_cast<size_t>(n - 1)] = v.c_str();
  }
  // Without lengths and formats the parameters go as NUL-terminated text, and the final 0 asks for
  // results as text, which put_value relies on.
  PGresult *r = guarded(c->lg, c->ddl, [&] {
    return PQexecPrepared(c->lg->conn, c->name.c_str(), c->params, ptrs.data(), nullptr, nullptr, 0);
  });
  if (!ok(r)) {
    int rc = fail_with(c->lg, r, "oexec");
    PQclear(r);
    return finish(cda, rc, 0);
  }
  uint32_t rows = 0;
  // A query's rows are all held in res and its row count is reported as 0; ofetch counts them as
  // it goes. Otherwise the server's count is used, and its empty text for a change of the schema
  // reads as 0.
  if (PQresultStatus(r) == PGRES_TUPLES_OK) {
    c->res = r;
    c->row = 0;
  } else {
    rows = static_cast<uint32_t>(std::strtoul(PQcmdTuples(r), nullptr, 10));
    PQclear(r);
  }
  return finish(cda, 0, rows);
}

int ofetch(uint8_t *cda) {
  cursor *c = find_cursor(cda);
  if (c == nullptr) return finish(cda, kRcNoCursor, 0);
  if (c->res == nullptr) return finish(cda, kRcNoData, 0);
  // The end is reported with the number of rows fetched in all; asking again gives the same answer
  // until the next oexec, oparse or ocan.
  if (c->row >= PQntuples(c->res)) return finish(cda, kRcNoData, static_cast<uint32_t>(c->row));
  int rc = 0;
  for (const auto &[pos, d] : c->defines) {
    // A buffer defined for a position the result does not have is passed over and left unchanged.
    if (pos > PQnfields(c->res)) continue;
    const int f = pos - 1;
    int crc = put_value(d, PQgetvalue(c->res, c->row, f), PQgetisnull(c->res, c->row, f) != 0, PQftype(c->res, f));
    if (crc != 0 && rc == 0) rc = crc;
  }
  if (rc == kRcOther) {
    c->lg->last_rc = kRcOther;
    c->lg->last_text = "a fetched number does not fit its integer";
  }
  // The row counts as fetched even when a column failed, so the next call goes on with the
  // following one.
  ++c->row;
  return finish(cda, rc, static_cast<uint32_t>(c->row));
}

int odescr(uint8_t *cda, int pos, int32_t *dbsize, int16_t *dbtype, char *cbuf, int32_t *cbufl, int32_t *dsize,
           int16_t *prec, int16_t *scale, int16_t *nullok) {
  cursor *c = find_cursor(cda);
  if (c == nullptr) return finish(cda, kRcNoCursor, 0);
  // Works from the prepared statement, so columns can be described before oexec has run.
  if (!describe(c)) return finish(cda, c->lg->last_rc != 0 ? c->lg->last_rc : kRcNoCursor, 0);
  if (pos < 1 || pos > static_cast<int>(c->cols.size())) return finish(cda, kRcNoColumn, 0);
  const column &col = c->cols[static_cast<size_t>(pos - 1)];
  int32_t size = 22, disp = 40;
  int16_t type = kIntNumber, p = 0, s = 0;
  switch (col.type) {
    case 1043:
    case 25:
      type = kIntVarchar;
      // The modifier is the declared length plus 4: 34 means 30 characters. Without a declared
      // length it is -1, and 4000 is reported.
      size = disp = col.mod > 4 ? col.mod - 4 : 4000;
      break;
    case 1042:
      type = kIntChar;
      size = disp = col.mod > 4 ? col.mod - 4 : 1;
      break;
    case 1114:
    case 1082:
      type = kIntDate;
      size = 7;
      // The 14 digits that fetched_text makes of a date, so a buffer of this size holds one uncut.
      disp = 14;
      break;
    case 1700:
      // The modifier less 4 has the precision in its upper and the scale in its lower 16 bits:
      // 458758 gives 458754, which is 7 * 65536 + 2, so precision 7 and scale 2. Without a
      // modifier both stay 0.
      if (col.mod >= 4) p = static_cast<int16_t>((col.mod - 4) >> 16), s = static_cast<int16_t>((col.mod - 4) & 0xffff);
      break;
    case 21:
      p = 5;
      break;
    case 23:
      p = 10;
      break;
    case 20:
      p = 19;
      break;
    default:
      break;
  }
  if (dbsize != nullptr) *dbsize = size;
  if (dbtype != nullptr) *dbtype = type;
  if (dsize != nullptr) *dsize = disp;
  if (prec != nullptr) *prec = p;
  if (scale != nullptr) *scale = s;
  if (nullok != nullptr) *nullok = col.null_ok ? 1 : 0;
  if (cbuf != nullptr && cbufl != nullptr) {
    // *cbufl is the room on entry and the stored length on return. The name is cut to the room and
    // gets no NUL.
    int32_t n = static_cast<int32_t>(col.name.size());
    if (n > *cbufl) n = *cbufl;
    std::memcpy(cbuf, col.name.data(), static_cast<size_t>(n));
    *cbufl = n;
  }
  return finish(cda, 0, 0);
}

int ocan(uint8_t *cda) {
  cursor *c = find_cursor(cda);
  if (c == nullptr) return finish(cda, kRcNoCursor, 0);
  // Drops the rows but keeps the prepared statement with its binds and defines, so oexec may
  // follow without a new oparse.
  if (c->res != nullptr) PQclear(c->res), c->res = nullptr;
  return finish(cda, 0, 0);
}

namespace {
int trx(uint8_t *lda, const char *what) {
  logon *lg = find_logon(lda);
  if (lg == nullptr || lg->conn == nullptr) return finish(lda, kRcNotLoggedOn, 0);
  // With no transaction open there is nothing to end, and the call succeeds without going to the
  // server.
  if (PQtransactionStatus(lg->conn) == PQTRANS_IDLE) return finish(lda, 0, 0);
  PGresult *r = PQexec(lg->conn, what);
  int rc = ok(r) ? 0 : fail_with(lg, r, what);
  PQclear(r);
  return finish(lda, rc, 0);
}
int set_autocommit(uint8_t *lda, bool on) {
  logon *lg = find_logon(lda);
  if (lg == nullptr || lg->conn == nullptr) return finish(lda, kRcNotLoggedOn, 0);
  // Changes the flag alone. Work already open stays open until guarded commits it with the next
  // statement or the driver calls ocom or orol.
  lg->autocommit = on;
  return finish(lda, 0, 0);
}
}  // namespace

int ocom(uint8_t *lda) { return trx(lda, "COMMIT"); }
int orol(uint8_t *lda) { return trx(lda, "ROLLBACK"); }
int ocon(uint8_t *lda) { return set_autocommit(lda, true); }
int ocof(uint8_t *lda) { return set_autocommit(lda, false); }

int oerhms(uint8_t *lda, int16_t rcode, char *buf, int bufsiz) {
  if (buf == nullptr || bufsiz <= 0) return 0;
  logon *lg = find_logon(lda);
  std::string text;
  // The stored text is used only if it belongs to the code asked for; otherwise an older failure
  // would be shown under another code. Codes that are set without a text get the fixed ones below.
  if (lg != nullptr && lg->last_rc == rcode && !lg->last_text.empty())
    text = lg->last_text;
  else if (rcode == kRcNoData)
    text = "no data found";
  else if (rcode == kRcNoColumn)
    text = "variable not in select list";
  else if (rcode == kRcNotLoggedOn)
    text = "not logged on";
  else
    text = "error " + std::to_string(rcode);
  int n = std::snprintf(buf, static_cast<size_t>(bufsiz), "%s", text.c_str());
  // Returns the length now in the buffer without its NUL: 50 characters in a buffer of 20 give 19.
  return n < bufsiz ? n : bufsiz - 1;
}

}  // extern "C"
