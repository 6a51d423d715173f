// The Oracle build's call layer.
#include "sql/or_oci.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/mm.h"
#include "core/ss.h"
#include "fms/la.h"
#include "sql/od_table.h"

namespace velt::sql::ora {

// Drives the database through function pointers loaded at run time, with one logon area, lda, for
// the whole process. rs_prepare has to succeed first: it fills ora_dyn_fns, logs on, and borrows a
// cursor to run the session statements. After that a caller takes a cursor with check_connect,
// runs text with rs_exec, points buffers at columns with rs_bind, fetches, and gives the cursor
// back to the pool. A failing call leaves its code in the cursor's area, where rs_xlate_stat picks
// it up. Commit and rollback act on lda and so cover the work of every cursor.
sb_state or_st{};
dyn_fns ora_dyn_fns{};
u8 lda[oci::kAreaSize];
u8 hda[oci::kHostAreaSize];
char login_nam[kLoginLen];
char login_pwd[kLoginLen];
bool first_rows = false;
char alternate_null_date[kNameLen];
u8 commit_mode = 2;
u8 comp_mode = 1;
bool auto_commit_pending = false;
u8 cur_trx_iso_lvl = 0x20;
const char *ora_lib_name = "ociw32";

namespace {

connect *connect_list = nullptr;
bool bound = false;

void *lib = nullptr;

// The order must be that of the members of dyn_fns, because rs_prepare stores the addresses by
// index. The assert below compares the counts and would not notice two swapped names.
const char *const kEntryNames[] = {"oopen",  "odefin", "ofetch", "oparse", "oexec", "orlon", "ocon",
                                   "oerhms", "odescr", "ocan",   "obndrn", "ocof",  "ocom",  "orol"};
static_assert(sizeof kEntryNames / sizeof kEntryNames[0] == sizeof(dyn_fns) / sizeof(void *));

void sys_err(const char *text) { la_sys_err(text, kFsUnexpected); }

// The text of a code, with the code, into the system error log.
void sys_err_code(const char *text, int code) {
  char line[600];
  std::snprintf(line, sizeof line, "%s (%d)", text, code);
  sys_err(line);
}

// The buffer is emptied first, so a caller gets an empty text when oerhms is not resolved. The
// last byte is then set to NUL, which needs a size of at least 1.
void error_text(int code, char *buf, int size) {
  buf[0] = 0;
  if (ora_dyn_fns.oerhms != nullptr) ora_dyn_fns.oerhms(lda, static_cast<int16_t>(code), buf, size);
  buf[size - 1] = 0;
}

bool run_session(connect *c, const char *text) {
  return ora_dyn_fns.oparse(c->cda, text, -1, 0, 1) == 0 && ora_dyn_fns.oexec(c->cda) == 0;
}

}  // namespace

namespace {

// A logon value refused: no logon is tried until it is set anew.
bool refused[2];

// The value comes with a length and is not taken to end in a NUL, so it is copied and ended here
// before set_login measures it. A which of 0 is the logon name; another number is the password.
bool ctl_login(int which, const char *value, u32 len) {
  char v[kCtlLen + 1];
  std::snprintf(v, sizeof v, "%.*s", static_cast<int>(len), value);
  const bool ok = which == 0 ? set_login(login_nam, v, "logon name") : set_login(login_pwd, v, "logon password");
  std::memset(v, 0, sizeof v);
  return ok;
}

}  // namespace

const ctl_build kOracleCtl{34, true, ';', false, ctl_login};

// rs_prepare calls this only while login_nam is empty, so a name set earlier wins over the
// environment. A value that is too long marks the name as refused.
void read_connect() {
  const char *v = std::getenv("VELT_ORACLE_CONNECT");
  if (v != nullptr) set_login(login_nam, v, "logon string of VELT_ORACLE_CONNECT");
}

// The clause is built whole before the statement is touched, which is why a clause that does not
// fit leaves the statement as it was. Options users and 10K in the first two places give
// "tablespace users storage( initial 10K )".
bool rs_adjust_create(const tbl_id *t, char *stmt, u32 size) {
  static const char *const kFormats[kStorageOptions] = {
      "tablespace %s ", "initial %s ", "next %s ",      "pctincrease %s ",     "minextents %s ", "maxextents %s ",
      "pctfree %s ",    "pctused %s ", "freelists %s ", "freelist groups %s ", "initrans %s ",   "maxtrans %s "};
  std::string clause;
  char part[kCtlLen + 32];
  if (t->storage[0] != nullptr) std::snprintf(part, sizeof part, kFormats[0], t->storage[0]), clause += part;
  bool any = false;
  // Place 0, the tablespace, stands outside the brackets. Without this test a table with only a
  // tablespace would get an empty "storage( )".
  for (int i = 1; i < kStorageOptions; ++i) any = any || t->storage[i] != nullptr;
  if (any) {
    clause += "storage( ";
    for (int i = 1; i < kStorageOptions; ++i)
      if (t->storage[i] != nullptr) std::snprintf(part, sizeof part, kFormats[i], t->storage[i]), clause += part;
    clause += ")";
  }
  const size_t used = std::strlen(stmt);
  // Equality is refused too, since the NUL needs a byte: 43 characters in a buffer of 48 leave
  // room for 4 more.
  if (used + clause.size() >= size) return false;
  std::memcpy(stmt + used, clause.c_str(), clause.size() + 1);
  return true;
}

// The library keeps the addresses and fills them at each fetch, so the target and the entry must
// outlive the last rs_fetch on this cursor.
bool rs_bind(connect *c, const fld_map *m, ind_entry *ind, void *target, i32 length) {
  dbg_log(or_st, kLogBind, "binding col %d to %p for connect %p\n", m->col_no, target, static_cast<void *>(c));
  return ora_dyn_fns.odefin(c->cda, m->col_no, target, length != 0 ? length : m->len, m->bind_type, 0,
                            ind != nullptr ? &ind->ind : nullptr, nullptr, -1, -1,
                            ind != nullptr ? &ind->rlen : nullptr, ind != nullptr ? &ind->rcode : nullptr) == 0;
}

// To be called after a fetch, with ind holding one entry per column number: column 1 is ind[0].
// Fields with a column number below 1 are not part of the select and are passed over. A value of 9
// bytes in a slot of 6 comes back with ind 9 and rlen 6, and both go into the message.
u32 or_check_fetched(const tbl_id *t, const fld_map *map, const ind_entry *ind) {
  for (const fld_map *m = map; m != nullptr; m = m->next) {
    if (m->col_no < 1) continue;
    const ind_entry &e = ind[m->col_no - 1];
    if (e.ind > 0 || e.rcode == oci::kRcTruncated) {
      char text[200];
      std::snprintf(text, sizeof text, "%s.%s: the value of %d bytes does not fit its %d", t->tbl_nam, m->col_nam,
                    static_cast<int>(e.ind), static_cast<int>(e.rlen));
      sys_err(text);
      return kFsUnexpected;
    }
  }
  return 0;
}

// The condition is never true, so the query yields no rows but still leaves the cursor able to
// describe its columns. The first odescr call that fails, as it does past the last column, ends
// the list.
std::vector<col_desc> rs_query_catalog(connect *c, const char *table) {
  std::vector<col_desc> cols;
  char text[kNameLen + 40];
  std::snprintf(text, sizeof text, "select * from %s where 1 != 1", table);
  if (!rs_exec(c, text)) return cols;
  for (int pos = 1; pos <= 512; ++pos) {
    // name_len goes in as the room for the name and comes back as its length.
    int32_t size = 0, dsize = 0, name_len = 31;
    int16_t type = 0, prec = 0, scale = 0, null_ok = 0;
    col_desc d{};
    if (ora_dyn_fns.odescr(c->cda, pos, &size, &type, d.name, &name_len, &dsize, &prec, &scale, &null_ok) != 0) break;
    // The length is held between 0 and 31 before it serves as an index: 40 ends the name at 31, a
    // negative length at 0.
    d.name[name_len < 0 ? 0 : name_len > 31 ? 31 : name_len] = 0;
    d.type = type;
    d.size = size;
    d.nullable = null_ok != 0 ? 1 : 0;
    dbg_log(or_st, kLogMap, "odescr() returned %s - type = %d, max_size = %d, null_ok = %d\n", d.name, d.type,
            static_cast<int>(d.size), null_ok);
    cols.push_back(d);
  }
  rs_cancel(c);
  return cols;
}

// The address of the slot tells which refusal mark applies: login_pwd has the second, another slot
// the first. The mark is cleared at the start, so a good value undoes an earlier refusal. A
// refused value leaves the slot empty.
bool set_login(char (&slot)[kLoginLen], const char *value, const char *what) {
  refused[&slot == &login_pwd ? 1 : 0] = false;
  if (std::strlen(value) >= kLoginLen) {
    refused[&slot == &login_pwd ? 1 : 0] = true;
    char text[120];
    std::snprintf(text, sizeof text, "the %s is longer than %u characters: the logon is refused", what, kLoginLen - 1);
    sys_err(text);
    slot[0] = 0;
    return false;
  }
  std::snprintf(slot, kLoginLen, "%s", value);
  return true;
}

bool logged_on() { return bound; }

// The logon values and their refusal marks are kept, so the next rs_prepare uses them unless
// set_login is called in between.
void ora_unbind() {
  bound = false;
  lib = nullptr;
  ora_dyn_fns = dyn_fns{};
  connect_list = nullptr;
  std::memset(lda, 0, sizeof lda);
}

u8 rs_prepare(u32 *status) {
  *status = kFsUnexpected;
  if (bound) return *status = 0, 1;
  // This comes before the test of the marks because reading the environment can itself set one.
  if (login_nam[0] == 0) read_connect();
  // A refused value has left its slot empty; without this test the logon would go out with that
  // empty value.
  if (refused[0] || refused[1]) return 0;
  lib = ss_load_lib(nullptr, ora_lib_name);
  if (lib == nullptr) {
    sys_err("Can't load OCIW32");
    return 0;
  }
  // The struct is filled as if it were an array of pointers, which holds as long as each member of
  // dyn_fns is one function pointer.
  void **slots = reinterpret_cast<void **>(&ora_dyn_fns);
  for (size_t i = 0; i < sizeof kEntryNames / sizeof kEntryNames[0]; ++i) {
    slots[i] = ss_load_fn(lib, kEntryNames[i]);
    if (slots[i] == nullptr) {
      char text[80];
      std::snprintf(text, sizeof text, "Unable to find address of %s function", kEntryNames[i]);
      sys_err(text);
      // One missing entry clears them all, so no half-filled table is left to call through.
      ora_dyn_fns = dyn_fns{};
      return 0;
    }
  }
  first_rows = std::getenv("VELT_ORACLE_FIRST_ROWS") != nullptr;
  const char *ndk = std::getenv("VELT_RDBMS_NDK");
  alternate_null_date[0] = 0;
  if (ndk != nullptr && std::strcmp(ndk, "NULL") != 0 && std::strcmp(ndk, "MANDATORY") != 0)
    std::snprintf(alternate_null_date, sizeof alternate_null_date, "%s", ndk);
  std::memset(lda, 0, sizeof lda);
  // The lengths of -1 say that the strings end in a NUL. With no separate password a null goes in
  // its place, and the name may carry it, as in "scott/tiger".
  const int rc = ora_dyn_fns.orlon(lda, hda, login_nam, -1, login_pwd[0] != 0 ? login_pwd : nullptr, -1, 0);
  if (rc != 0) {
    char text[512];
    error_text(rc, text, sizeof text);
    sys_err_code(text, rc);
    return 0;
  }
  commit_mode = 2;
  // Has to be set before check_connect, since rs_logged_get_connect hands out nothing while it is
  // false. It is taken back when no cursor can be opened.
  bound = true;
  connect *c = nullptr;
  if (!check_connect(&c, nullptr)) {
    bound = false;
    return 0;
  }
  run_session(c, "alter session set nls_date_format = 'YYYYMMDDHH24MISS'");
  run_session(c, "alter session set nls_numeric_characters = '.,'");
  if (first_rows) run_session(c, "alter session set optimizer_goal = first_rows");
  if ((or_st.dbg_log_code & kLogTrace) != 0) run_session(c, "alter session set sql_trace = true");
  rs_logged_free_connect(c, __LINE__);
  *status = 0;
  return 1;
}

// Gives the first idle cursor of the list, or opens a new one. The walk leaves tail at the last
// link, so a new cursor is added at the end.
connect *rs_logged_get_connect(const char *, int site) {
  if (!bound) return nullptr;
  connect **tail = &connect_list;
  for (connect *c = connect_list; c != nullptr; c = c->next) {
    tail = &c->next;
    if (c->in_use == 0) {
      c->in_use = 1;
      dbg_log(or_st, kLogConn, "reuse at line %d - %p\n", site, static_cast<void *>(c));
      return c;
    }
  }
  auto *c = static_cast<connect *>(MM_ALLOC(mm_generic_pool(), sizeof(connect)));
  if (c == nullptr) return nullptr;
  std::memset(c, 0, sizeof *c);
  c->in_use = 1;
  // A cursor joins the list only after oopen has succeeded; a failed one is freed, and the list
  // never holds a cursor that is not open.
  if (ora_dyn_fns.oopen(c->cda, lda, nullptr, -1, -1, nullptr, -1) != 0) {
    dbg_log(or_st, kLogConn, "alloc failed at line %d - %p\n", site, static_cast<void *>(c));
    mm_free(c);
    return nullptr;
  }
  *tail = c;
  dbg_log(or_st, kLogConn, "alloc at line %d - %p\n", site, static_cast<void *>(c));
  return c;
}

// The cursor stays open and in the list; clearing the mark is what lets the next caller have it. A
// null is only logged.
void rs_logged_free_connect(connect *c, int site) {
  if (c != nullptr) c->in_use = 0;
  dbg_log(or_st, kLogConn, "freed at line %d - %p\n", site, static_cast<void *>(c));
}

// A slot that already has a cursor keeps it, so repeated calls cost nothing.
bool check_connect(connect **slot, const char *database) {
  if (*slot == nullptr) *slot = rs_logged_get_connect(database, __LINE__);
  return *slot != nullptr;
}

// A null or empty text skips the parse and executes what the cursor last parsed, which is how a
// statement runs after rs_parse and the binding of its values.
bool rs_exec(connect *c, const char *text) {
  dbg_log(or_st, kLogExec, "%p - %s\n", static_cast<void *>(c), text != nullptr ? text : "<null>");
  c->bound = 0;
  if (text != nullptr && *text != 0 && ora_dyn_fns.oparse(c->cda, text, -1, 0, 1) != 0) return false;
  return ora_dyn_fns.oexec(c->cda) == 0;
}

bool rs_parse(connect *c, const char *text) { return ora_dyn_fns.oparse(c->cda, text, -1, 0, 1) == 0; }

bool rs_fetch(connect *c) { return ora_dyn_fns.ofetch(c->cda) == 0; }

bool rs_cancel(connect *c) { return ora_dyn_fns.ocan(c->cda) == 0; }

bool rs_post_exec(connect *c) { return rs_cancel(c); }

bool rs_drop_cursor(connect *) { return true; }

// For use right after a failed call, while the cursor's area still has its code. Codes in the
// table are expected outcomes and stay out of the system error log; another code is logged with
// its text and becomes kFsUnexpected. So does a null cursor, without a log entry.
u32 rs_xlate_stat(arb *a, STRM *, connect *c) {
  u32 status = kFsUnexpected;
  if (c != nullptr) {
    const int rc = oci::area_rc(c->cda);
    dbg_log(or_st, kLogErr, "%p received status of %d\n", static_cast<void *>(c), rc);
    static const struct {
      int rc;
      u32 status;
    } kMap[] = {{oci::kRcDuplicate, kFsDupKey}, {oci::kRcBusy, kFsHeldElsewhere}, {233, 100460},
                {911, kFsNoDatabase},           {oci::kRcNoTable, kFsNoFile},     {oci::kRcTableExists, kFsExisted},
                {oci::kRcNoSpace, kFsNoSpace},  {oci::kRcNoData, kFsNotFound}};
    bool known = false;
    for (const auto &m : kMap)
      if (m.rc == rc) status = m.status, known = true;
    if (!known) {
      char text[512];
      error_text(rc, text, sizeof text);
      sys_err_code(text, rc);
      dbg_log(or_st, kLogErr, "%p - UNRECOGNIZED status %d - %s\n", static_cast<void *>(c), rc, text);
    }
  }
  if (a != nullptr) a->status = status;
  return status;
}

void xlate_stat(const char *label, int code, char *buf, int size) {
  error_text(code, buf, size);
  sys_err_code(buf, code);
  dbg_log(or_st, kLogErr, "%s - UNRECOGNIZED status %d - %s\n", label, code, buf);
}

// The end of a transaction releases the database's row locks, so a hold word of 3, with lock,
// drops to 2. Other values are left alone.
void forfeit_all_locks() {
  for (tbl_id *t = or_st.idlist; t != nullptr; t = t->next)
    for (strm_blk *b = t->strms; b != nullptr; b = b->next)
      if (b->hold != nullptr && get_u32le(b->hold) == 3) put_u32le(b->hold, 2);
}

bool or_trx_ctl(int op, char *buf, int size) {
  bool ok = true;
  // The return value only tells that a call failed; the code is read from lda. When two calls
  // fail, buf ends up with the text of the second.
  auto call = [&](int rc, const char *label) {
    if (rc != 0) ok = false, xlate_stat(label, oci::area_rc(lda), buf, size);
  };
  switch (op) {
    case 0:
    case 1:
      // With autocommit on, it is switched off first and stays off, so a second commit in a row
      // makes the ocom call alone.
      if (commit_mode == 2) {
        call(ora_dyn_fns.ocof(lda), op == 0 ? "COMMIT - disable autocommit" : "ROLLBACK - disable autocommit");
        commit_mode = 3;
      }
      call(op == 0 ? ora_dyn_fns.ocom(lda) : ora_dyn_fns.orol(lda), op == 0 ? "COMMIT" : "ROLLBACK");
      forfeit_all_locks();
      break;
    case 2:
      call(ora_dyn_fns.ocon(lda), "ENABLE AUTOCOMMIT");
      commit_mode = 2;
      break;
    case 3:
      call(ora_dyn_fns.ocof(lda), "DISABLE AUTOCOMMIT");
      commit_mode = 3;
      break;
    // Codes 4 and 5 only change how later reads with hold behave and make no call to the database.
    case 4:
      cur_trx_iso_lvl = 2;
      break;
    case 5:
      cur_trx_iso_lvl = 0x20;
      break;
    default:
      break;
  }
  return ok;
}

}  // namespace velt::sql::ora
