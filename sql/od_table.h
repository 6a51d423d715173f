// The ODBC build's tables: the create statement and its indexes from the
// file's structure file, the column map that ties every table column to
// its place in the record, the values of a record as statement parameters
// and the fetched row back into the record, and the table slots of the
// driver vector (create, open, insert, rename, relocate, scratch).
//
// Statement texts hold only names, operators and parameter markers: every
// record value goes to the statement's parameter list (od_params) and is
// bound with an explicit length when the statement runs, so that no value
// can change what the statement says.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "sql/od_odbc.h"
#include "types/date.h"
#include "types/delem.h"

namespace velt::sql {

// The converter of a fetched column.
// text: a character column fetched as text into its slot, then copied
// into the field byte for byte.
enum class cnv_fn : u8 { none, date, money, text };

// Numeric descriptor of a number converted as text.
struct num_desc {
  u32 zero;
  u8 len;  // field length
  u8 dec;  // decimals
  u8 pad;
};

// Column map entry: one per table column, in the table's column order; a
// filler entry (no name) stands for an alignment field of the record.
struct fld_map {
  char col_nam[32];
  fld_map *prev, *next;
  i16 col_no;  // 1-based among the bound columns; -1: not bound
  u16 pos;     // the column's position in the table's rows (bind position)
  u32 off;     // record offset of the field occurrence
  u8 type;     // element type
  u16 len;     // field length
  i32 bind_type;
  i32 cnv_off;  // slot in the conversion buffer, -1: bound into the record
  i32 cnv_len;
  cnv_fn cnv;
  date_blk *date;
  num_desc *num;
  u8 nullable;
  i16 col_type;  // the column's SQL data type
  i32 col_size;  // and its precision
  u8 sign;       // the element's sign byte is "1"
  u8 hi, lo;     // numbers: digits and decimals; dates: component range
  char elem_nam[22];
};

// Catalogue column descriptor.
struct col_desc {
  char name[32];
  i32 type;
  i32 size;
  u8 nullable;
};

// One parameter of the statement being built: its bytes in the list's data,
// or NULL.
struct od_param {
  u32 off;
  u32 len;
  bool null;
  SQLSMALLINT sql_type;
  SQLULEN size;
  SQLSMALLINT digits;
};
struct param_list {
  std::string data;
  std::vector<od_param> p;
  // The first column whose value no text column can keep (a NUL byte in
  // an alpha value), or empty.
  std::string refused;
  void clear() {
    data.clear();
    p.clear();
    refused.clear();
  }
};
extern param_list od_params;
// Runs the statement with the values in od_params bound to its markers
// (class 0x1 logs the text, 0x800 the values); the list is cleared.
bool exec_params(connect *c, const std::string &text);

// The structure file of a table: opened on the file's logical path with
// path kind 2, passed over up to its first element record.
struct struct_arb {
  arb *a;     // null: the element records are mem's
  u32 skip;   // records between the FILE record and the first element
  u32 count;  // element records
  const DELEM *mem;
};

// Opens the structure file through the file manager's get_struct_arb
// (null when it cannot be opened).
struct_arb *open_struct(const log_path *path, const u32 *struct_date);
void close_struct(struct_arb *s);
// The next field element from *index on (group headers, group ends,
// substrings and synonyms are passed over); *index moves past it. Null at
// the end. peek_nxt_delem leaves *index.
const DELEM *get_nxt_delem(struct_arb *s, u32 *index, u32 count);
const DELEM *peek_nxt_delem(struct_arb *s, u32 *index, u32 count);

// The column name of an element's occurrence (1-based; 0 when the element
// has one): lower case, every character but letters, digits and "_"
// becomes "_", "_%d" after it for an element of several occurrences.
void fix_nam(const DELEM *e, char *out);
void adj_nam(char *name, u16 occurrence);

// True when a field starting at the record offset starts a key segment.
bool is_key_seg(const tbl_id *t, const PFB *pfb, const connect *c, u32 off);
// The column map entry at the record offset, or null.
fld_map *off_to_map(tbl_id *t, u32 off);

// The data source's type for the SQL data type family; null when none.
const type_info *search_types(const dsn_ent *e, SQLSMALLINT sql_type, u32 precision, u8 unsigned_byte, int scale);
enum class col_kind : u8 { character, numeric, integer, date };
const type_info *get_dsn_type(const dsn_ent *e, col_kind kind, u32 a, u32 b, u8 sign);

// Appends one column's type and null clause to the statement; false when
// the element type has no column type (the status says why).
bool rs_bld_col(tbl_id *t, connect *c, PFB *pfb, const DELEM *e, std::string *stmt, u32 *status);
// The create statement of the index of key i (of the PFB's key
// descriptors); the table has its column map.
std::string key_index_text(tbl_id *t, const PFB *pfb, u16 i);
// Creates the indexes of the file's keys; false at the first that fails.
bool rs_bld_keys(tbl_id *t, PFB *pfb, connect *c);
// Drops the indexes of the table (names from the table id record).
bool rs_drop_keys(tbl_id *t, const PFB *pfb, connect *c);
// The table's columns as the database describes them.
std::vector<col_desc> rs_query_catalog(tbl_id *t, u32 *status);
bool rs_align_chk(i32 col_type, i32 col_size, struct_arb *s, u32 index, u32 count);
bool rs_bld_map(tbl_id *t, fld_map *m, const DELEM *e, const col_desc &c);
// The entry's slot of the length in the conversion buffer; a number
// converted as text through a slot; a date with its date block, bound with
// the type given, through a slot. False when no slot of the length fits
// the buffer (a column of no size, or far wider than any value of its
// field).
bool map_slot(tbl_id *t, fld_map *m, i32 len);
bool map_money(tbl_id *t, fld_map *m, const DELEM *e, i32 len);
bool map_date(tbl_id *t, fld_map *m, const DELEM *e, i32 bind, i32 len);
// Builds the table's column map from its structure; the first entry, or
// null with the status set. A column that cannot hold its field builds no
// map (status 200280, *refused set, the system log names table and column).
fld_map *get_map(tbl_id *t, struct_arb *s, u32 *status, bool *refused = nullptr);
// The same from the catalogue's columns (failed: the catalogue query's
// status, when it found none).
fld_map *map_columns(tbl_id *t, struct_arb *s, const std::vector<col_desc> &cols, u32 failed, u32 *status,
                     bool *refused = nullptr);
// The system-log line of a column that cannot hold its field.
void refuse_column(const char *table, const char *column, i32 size, const DELEM *e);
void free_map(tbl_id *t);
bool rs_create_extra();

// ---- Values ----

// Value modes.
inline constexpr u8 kLiteral = 0, kBare = 1, kMarker = 2;
struct fld_val {
  fld_map *map;
  u16 off;    // offset of the value in the source
  u16 limit;  // 0: the whole field; else a partial last key segment
  const u8 *src;
  const u8 *null_rec;
  u8 null_test;
  u8 mode;
};
// Adds a value of the entry's column to od_params (its marker is the
// caller's).
void add_param(const fld_map *m, std::string_view value, bool null);
// Writes the parameter marker of one value into the command text and the
// value into od_params; true when it is a NULL.
bool append_fld(tbl_id *t, const fld_val &v, std::string *cmd);
// The text of a date field in bare form into out; false when the field
// holds no date a column can take.
bool rs_date_2_sb(std::string *out, const u8 *field, fld_map *m, u8 mode);
bool is_fld_null(const u8 *field, const u8 *null_rec, const fld_map *m);
// The value of a binary number field of 1, 2 or 4 bytes, and the decimal
// text of a packed field with its decimals.
i64 bin_value(const u8 *f, u16 len, bool sign);
std::string packed_text(const u8 *f, u16 len, u8 dec);
// Rewrites "= NULL" to "IS NULL" and "< NULL", "> NULL" to "IS NOT NULL"
// outside quoted literals; the text grows.
void fixup_nulls(std::string *text);
bool is_date_elem(const DELEM *e);

bool bind_buffer(tbl_id *t, u8 *rec, connect *c);
bool rs_bind(connect *c, u16 column, fld_map *m, SQLLEN *ind, void *target, u32 length);
bool rs_is_null(const fld_map *m, const SQLLEN *ind);
// Converts the fetched row into the record; false (status 200650 and a
// system error naming table and column) when a value does not fit its
// field.
bool sb_to_dd(tbl_id *t, const PFB *pfb, u8 *rec, u32 *status);

// A row of an array of rows fetched at once, bound row-wise: the record
// image its directly bound columns land in, then the conversion slots,
// then the indicators (od_read.cpp serves read next from such rows).
struct row_shape {
  u32 cnv_off, ind_off, size;
};
row_shape row_shape_of(const tbl_id *t, u32 rec_len);
// Binds the columns of the connection's statement row-wise to the rows of
// its row buffer (c->rows, made or grown to rows rows) and sets the array
// of rows; false when the buffer cannot be had or the driver refuses.
bool bind_rows(tbl_id *t, u32 rec_len, connect *c, u32 rows);
// Converts row i of the connection's row buffer into the record, as
// sb_to_dd converts a row fetched into it.
bool sb_row_to_dd(tbl_id *t, const PFB *pfb, u8 *rec, const connect *c, u32 i, u32 *status);
bool rs_date_2_dd(u8 *field, const u8 *slot, fld_map *m);
bool sb_mny_2_dd(u8 *field, const u8 *slot, fld_map *m);

// ---- Slots ----
u8 sb_create(arb *a, STRM *s);
u8 sb_open(arb *a, STRM *s);
u8 sb_write(arb *a, STRM *s);
// The load of a stream: kCtlLoad, kCtlLoadRefused and kCtlLoadEnd (0 for
// any other code).
u8 sb_load_ctl(arb *a, STRM *s, u32 code);
// Ends the stream's load, where one runs, as kCtlLoadEnd does; a failure
// goes to the system log.
void sb_end_load(strm_blk *b);
// The write of a stream in a load: the record, whose values od_params
// holds for the insert text, waits with the others (*result as the write's
// answer); false when the stream runs no load.
bool load_write(arb *a, STRM *s, const std::string &text, u8 *result);
// For the tests: a load started now binds its rows as parameter arrays,
// as on a database other than SQLite and PostgreSQL.
extern bool od_load_arrays;
u8 sb_scratch(arb *a, STRM *s);
u8 sb_relocate(arb *a, STRM *s);
u8 sb_rename(LFB *target, LFB *source, void *unused);
// The commit step after a change (the ODBC build queues a commit).
u8 handle_auto_commit(u32 mode);

}  // namespace velt::sql
