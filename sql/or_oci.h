// The Oracle build's call layer: the call interface loaded at run time as
// "ociw32" (its 14 entries, sql/oci/oci.h), the one logon of the process
// with its session settings, the pooled cursors, the transaction
// primitive on the logon, and the translation of a return code into a
// file status.
#pragma once

#include <vector>

#include "core/base.h"
#include "sql/oci/oci.h"
#include "sql/sb.h"

namespace velt::sql {
struct col_desc;  // sql/od_table.h
struct fld_map;
}  // namespace velt::sql

namespace velt::sql::ora {

// A pooled cursor.
struct connect {
  u8 in_use;
  connect *next;  // in connect_list
  u32 zero;
  u8 cda[oci::kAreaSize];
  u32 cursor_state;
  u32 cursor_num;
  u8 bound;  // bound-buffer mark
};

// The entries, in the order they are resolved.
struct dyn_fns {
  oci::oopen_fn oopen;
  oci::odefin_fn odefin;
  oci::ofetch_fn ofetch;
  oci::oparse_fn oparse;
  oci::oexec_fn oexec;
  oci::orlon_fn orlon;
  oci::ocon_fn ocon;
  oci::oerhms_fn oerhms;
  oci::odescr_fn odescr;
  oci::ocan_fn ocan;
  oci::obndrn_fn obndrn;
  oci::ocof_fn ocof;
  oci::ocom_fn ocom;
  oci::orol_fn orol;
};

inline constexpr u32 kLoginLen = 32;  // 31 characters and a NUL

// The Oracle build's state.
extern sb_state or_st;
extern dyn_fns ora_dyn_fns;
extern u8 lda[oci::kAreaSize];
extern u8 hda[oci::kHostAreaSize];
extern char login_nam[kLoginLen];
extern char login_pwd[kLoginLen];
extern bool first_rows;
// VELT_RDBMS_NDK, or empty when unset, "NULL" or "MANDATORY".
extern char alternate_null_date[kNameLen];
// 2 autocommit on, 3 off, as this driver last set it.
extern u8 commit_mode;
// What a record change does about committing: 1 queue, 2 at once, 3 wait.
extern u8 comp_mode;
extern bool auto_commit_pending;
// 0x20 a read with hold locks its row; 2 it only marks the record held.
extern u8 cur_trx_iso_lvl;
// The library bound (tests name another by its path).
extern const char *ora_lib_name;

// The FMS Controls of the build: rows 0 to 33, keywords in their exact
// case, ";" ends a statement, the logon values go to login_nam and
// login_pwd.
extern const ctl_build kOracleCtl;

// Sets a logon value; a value of more than 31 characters is refused with
// a system error text (it is never cut, nor shown).
bool set_login(char (&slot)[kLoginLen], const char *value, const char *what);
// The logon string of VELT_ORACLE_CONNECT, when set, into login_nam.
void read_connect();
// Appends the storage clause of the table's storage options to the create
// statement in the buffer of the size; false (nothing appended) when it
// would not fit.
bool rs_adjust_create(const tbl_id *t, char *stmt, u32 size);
// A column's indicator entry: the returned length, the indicator (0 a
// value, -1 none, above 0 the length of a value cut to its slot) and the
// column's return code.
struct ind_entry {
  u16 rlen;
  i16 ind;
  u16 rcode;
};
// Defines the entry's column (its column number and external type) on the
// cursor into the target of the length; length 0 takes the field's.
bool rs_bind(connect *c, const fld_map *m, ind_entry *ind, void *target, i32 length);
// No value: the indicator is below 0. A value cut to its slot is not a
// missing value (see or_check_fetched).
inline bool rs_is_null(const ind_entry &e) { return e.ind < 0; }
// 0 when every mapped column of the fetched row came whole; 200650 with a
// system error text naming the table and the first column cut to its slot.
u32 or_check_fetched(const tbl_id *t, const fld_map *map, const ind_entry *ind);
// The columns of the table as the cursor describes them (at most 512);
// none when its catalogue query fails.
std::vector<col_desc> rs_query_catalog(connect *c, const char *table);
// Binds the library, logs on and sets the session up; the status is
// 200650 on failure, 0 on success. Done once per process.
u8 rs_prepare(u32 *status);
// Forgets the binding and the logon (tests that bind another library);
// cursors already made are not freed.
void ora_unbind();
bool logged_on();
connect *rs_logged_get_connect(const char *database, int site);
void rs_logged_free_connect(connect *c, int site);
bool check_connect(connect **slot, const char *database);
bool rs_exec(connect *c, const char *text);
bool rs_parse(connect *c, const char *text);
bool rs_fetch(connect *c);
bool rs_cancel(connect *c);
bool rs_post_exec(connect *c);
bool rs_drop_cursor(connect *c);
// The status of the cursor's return code; into the access block's status
// when one is given.
u32 rs_xlate_stat(arb *a, STRM *s, connect *c);
// The text of the code into the caller's buffer and the system error log.
void xlate_stat(const char *label, int code, char *buf, int size);
// The transaction primitive on the logon (0 commit, 1 rollback, 2 and 3
// autocommit on and off, 4 and 5 how a hold holds); false when a call
// failed.
bool or_trx_ctl(int op, char *buf, int size);
// Every hold with its lock becomes a hold without.
void forfeit_all_locks();

}  // namespace velt::sql::ora
