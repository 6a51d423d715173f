// The ODBC build's call layer: the driver manager loaded at run time
// (VELT_ODBC_LIB, default libodbc.so.2), its data sources with their pooled
// connection handles and statement handles, the type list of each data
// source, and the translation of a pending error into a file status.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <string>

#include "core/base.h"
#include "sql/sb.h"

namespace velt::sql {

// How a data source's errors read; from SQLGetInfo(SQL_DBMS_NAME).
enum class dialect : u8 { other, sqlite, postgres };

struct dsn_ent;
struct dsncon {
  SQLHDBC hdbc;
  u8 in_use;
  // The database ended the session (or the server went away): the next
  // statement on it connects again first.
  bool lost;
  // The socket the driver connected for it (-1: none seen), which the
  // statement deadline shuts down when the server stops answering.
  int sock;
  dsncon *next;
  dsn_ent *owner;
};

struct type_info {
  char name[128];
  SQLSMALLINT sql_type;
  SQLUINTEGER precision;
  SQLUSMALLINT unsigned_attr;
  SQLUSMALLINT auto_inc;
  SQLSMALLINT min_scale;
  SQLSMALLINT max_scale;
  SQLLEN ind_precision, ind_unsigned, ind_auto_inc, ind_min_scale, ind_max_scale;
  bool has_len;
  type_info *next;
};

// One parameter as bound to a statement: its slot in the statement's own
// value buffer and what it was bound as.
struct param_slot {
  u32 off;
  u32 room;
  SQLSMALLINT sql_type;
  SQLSMALLINT digits;
  SQLULEN size;
};

// What a statement handle has bound, which stays with the handle while the
// statement is kept and run again. The columns: to the record buffer, the
// table's conversion slots and indicators, as the table's column map was
// when they were bound. The parameters: slots of the statement's own value
// buffer with their indicators; a run whose values fit their slots, of the
// same types, copies them there and binds nothing.
struct stmt_binds {
  u8 bound;           // bound-buffer mark
  u8 *bound_rec;      // the record buffer the columns are bound to
  tbl_id *bound_tbl;  // the table whose slots they are bound to
  u32 bound_map;      // the column maps' serial then (od_map_serial)
  param_slot *params;
  u32 param_cnt;   // parameters bound (0: none)
  u32 param_room;  // slots params and ind have room for
  char *values;
  u32 values_room;
  SQLLEN *ind;
  // The columns bound row-wise for an array of rows (od_row_array): the
  // array's size (0 or 1: one row a fetch, bound column-wise) and the
  // size of a row.
  u32 array;
  u32 row_size;
};

// A statement the connection keeps prepared beside the one it runs: its
// handle, text and bindings.
struct kept_stmt {
  SQLHSTMT hstmt;
  char *text;
  stmt_binds binds;
};
// The statements a connection keeps prepared beside the one it runs, the
// last used first; the least recently used goes when another comes.
inline constexpr u32 kKeptStmts = 8;
// The most rows one fetch of a read next brings.
inline constexpr u32 kRowsAhead = 64;

struct connect {
  u8 in_use;
  connect *next;  // in the data source's connections
  // The running statement's columns and parameters stay bound from one
  // run of it to the next.
  stmt_binds binds;
  SQLHSTMT hstmt;
  u32 cursor_state;  // 2: a cursor is open
  u32 cursor_num;
  dsncon *con;
  char *prepared;  // the text the statement holds prepared, null when none
  bool reused;     // the statement to run was prepared before, not anew
  kept_stmt kept[kKeptStmts];
  u32 kept_cnt;
  // Rows a read next fetched ahead (od_read.cpp): the buffer the columns
  // are bound to row-wise and its size, the rows the last fetch brought
  // (the driver counts them here), the next one to serve, the data
  // source's count of statements when they came, the rows the next fetch
  // asks for, and whether rows ahead were dropped since the statement ran
  // (then one row a fetch until it runs again). Every statement run on
  // the connection drops them.
  u8 *rows;
  u32 rows_room;
  SQLULEN fetched;
  SQLUSMALLINT row_status[kRowsAhead];
  u32 row_next;
  u32 rows_runs;
  u32 rows_want;
  bool one_row;
};

struct dsn_ent {
  char name[36];
  dsn_ent *next;
  type_info *types;
  u32 type_fetches;  // times the type list was fetched
  connect *conns;
  bool one_stmt;
  bool not_null;
  dialect dbms;
  dsncon *cons;
  // Statements run on the data source's connections: rows fetched ahead
  // before the last one are no longer served as they came.
  u32 runs;
};

inline constexpr u32 kCursorOpen = 2;

// Counts the column maps freed: a map made again may put the conversion
// slots and indicators elsewhere, so columns bound before are bound again.
extern u32 od_map_serial;

// The ODBC build's state.
extern sb_state od_st;

// Binds the driver manager once (entry points, environment); the status
// is 200650 on failure, 0 on success.
u8 rs_prepare(u32 *status);
// Forgets the binding (tests that bind another library): no environment,
// no data sources; handles already made are not freed.
void od_unbind();
// The data source connection handle of the name (made on demand), or null.
dsncon *get_dsncon(const char *name);
// A pooled statement handle of the data source, marked in use; null when
// none can be had. site names the caller in the log.
connect *rs_logged_get_connect(const char *database, int site);
void rs_logged_free_connect(connect *c, int site);
// Fills an empty slot; false when no connection can be had.
bool check_connect(connect **slot, const char *database);
bool rs_exec(connect *c, const char *text);
// Columns and parameters bound to the running statement no more; its
// value buffer stays for the next binding.
void forget_binds(stmt_binds *b);
// Prepares the text (logged in class 0x1) without running it; rs_exec with
// no text then runs it. A connection keeps the statements it prepared
// last (up to kKeptStmts besides the one it runs, on a data source that
// takes more than one statement at a time) and runs a text it keeps
// without preparing it again; a kept select that fails to run is prepared
// anew and run once more (a table made again since). A statement that
// changes a table's definition (create, drop, alter) drops every kept
// statement of its data source.
bool rs_prepare_text(connect *c, const char *text);
bool rs_fetch(connect *c);
bool bind_col(connect *c, u16 column, SQLSMALLINT value_type, void *buffer, SQLLEN length, SQLLEN *indicator);
bool rs_drop_cursor(connect *c);
bool rs_cancel(connect *c);
bool get_data_types(dsn_ent *e, connect *c);
// The status of the pending error of the connection (or of the
// environment when null); into the access block's status when one is given.
u32 rs_xlate_stat(arb *a, STRM *s, connect *c);
// The data source entries, first made first.
dsn_ent *dsn_first();
// The statement and row count calls later parts use.
SQLRETURN od_bind_parameter(connect *c, SQLUSMALLINT n, SQLSMALLINT io, SQLSMALLINT ctype, SQLSMALLINT sqltype,
                            SQLULEN size, SQLSMALLINT digits, SQLPOINTER value, SQLLEN len, SQLLEN *ind);
// Whether the connection of the statement commits each statement itself.
bool od_autocommit(connect *c, bool *on);
bool od_set_autocommit(connect *c, bool on);
// Commits or rolls back the transaction of the statement's connection.
bool od_end_tran(connect *c, bool commit);
// The next runs of the running statement take n sets of parameters (bound
// column-wise), each set's outcome in status[i] and the sets run in *done;
// false where the driver takes one set only. n 1 and null pointers put
// the statement back to one set.
bool od_param_sets(connect *c, SQLULEN n, SQLUSMALLINT *status, SQLULEN *done);
// The next fetches of the running statement bring up to rows rows, bound
// row-wise at row_size bytes a row, and count them in c->fetched; rows 1
// (or 0) puts it back to one row a fetch, bound column-wise.
bool od_row_array(connect *c, u32 rows, u32 row_size);
// The parameters bound to the running statement are bound no more.
void od_reset_params(connect *c);
SQLRETURN od_row_count(connect *c, SQLLEN *rows);
SQLRETURN od_num_result_cols(connect *c, SQLSMALLINT *count);
SQLRETURN od_describe_col(connect *c, SQLUSMALLINT n, char *name, SQLSMALLINT size, SQLSMALLINT *type,
                          SQLULEN *precision, SQLSMALLINT *nullable);

inline bool RS_OK(SQLRETURN r) { return r == SQL_SUCCESS || r == SQL_SUCCESS_WITH_INFO; }

}  // namespace velt::sql
