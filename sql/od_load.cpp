// The load of a table of the ODBC build (kCtlLoad): the stream's writes
// wait in the load's buffers and go to the database together, as one run
// of one prepared insert, each run its own transaction. On SQLite and
// PostgreSQL the insert names the rows of a run in its values list, each
// value a parameter bound once to its slot; on another database it names
// one row and the run binds the rows as parameter arrays. PostgreSQL's
// ODBC driver takes arrays too, but sends their rows to the server one
// statement at a time, about a fifth of the rate of one insert of the
// rows.
//
// Every other change of the ODBC build commits on its own (the data
// source's autocommit). A load does not: each run of its insert, up to
// kLoadRows records, is a transaction, committed before the next one
// starts and at the load's end, with the connection in manual commit for
// that time only. A run the database refuses is rolled back whole and its
// records are sent again one at a time, each committed alone: a record on
// file is refused by the table's unique index with 200170 and the load goes
// on (kCtlLoadRefused names it), any other failure stops the load with the
// records before it in the table and their count in the block. PostgreSQL
// ends a transaction at its first failed statement, so that the records of
// a refused run are never kept in part.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "fms/fm.h"
#include "fms/la.h"
#include "sql/od_read.h"
#include "sql/od_table.h"
#include "sql/sb_frame.h"

namespace velt::sql {

namespace {

// The records one run of the insert sends at most.
constexpr u32 kLoadRows = 1000;
// The parameters one run's insert may have: SQLite's limit; on
// PostgreSQL far below the server's, with at most kPgRunBytes of values,
// as its ODBC driver loses its place in the server's answer to a statement
// of some 7,400 parameters or 400 kB of values (and a run of a few hundred
// rows goes as fast as one of thousands).
constexpr u32 kLiteParams = 32766;
constexpr u32 kPgParams = 2000;
constexpr u32 kPgRunBytes = 32768;

struct load_col {
  u32 off;   // of the column's first row in values
  u32 room;  // bytes a row of it takes
  SQLSMALLINT sql_type;
  SQLSMALLINT digits;
  SQLULEN size;
};

struct od_load {
  connect *c = nullptr;
  tbl_id *t = nullptr;
  std::string text;  // the insert
  std::vector<load_col> cols;
  std::vector<char> values;  // column by column, kLoadRows rows each
  std::vector<SQLLEN> ind;   // column i's rows from i * kLoadRows
  std::vector<SQLUSMALLINT> row_status;
  SQLULEN done = 0;
  u32 ords[kLoadRows] = {};        // the number of each waiting row's write
  u32 rows = 0;                    // rows waiting
  u32 writes = 0;                  // writes of the load so far
  u32 loaded = 0;                  // records of the load in the table
  bool arrays = true;              // the driver takes parameter arrays
  u32 max_params = 0;              // the rows of a run go in the insert's values list (0: as arrays)
  u32 max_bytes = 0;               // the bytes of values a run may send (0: no bound)
  u32 per_run = kLoadRows;         // the rows a run sends
  std::string multi;               // the insert of per_run rows
  SQLHSTMT multi_bound = nullptr;  // the handle its parameters are bound to
  u32 multi_rows = 0;              // the rows it was bound for
  bool ended = false;              // kCtlLoadEnd came: the refused ones may still be taken
  SQLHSTMT bound = nullptr;        // the handle the arrays are bound to, from row 0
  std::deque<u32> refused;         // the writes refused as duplicates, not yet named
};

strm_blk *load_blk(STRM *s) { return static_cast<strm_blk *>(s->drv.get()); }

// Binds the columns' rows from first on (first > 0: that row alone).
bool bind_rows(od_load *l, u32 first) {
  connect *c = l->c;
  for (u32 i = 0; i < l->cols.size(); ++i) {
    const load_col &k = l->cols[i];
    if (!RS_OK(od_bind_parameter(c, static_cast<SQLUSMALLINT>(i + 1), SQL_PARAM_INPUT, SQL_C_CHAR, k.sql_type, k.size,
                                 k.digits, l->values.data() + k.off + static_cast<size_t>(first) * k.room,
                                 static_cast<SQLLEN>(k.room), &l->ind[static_cast<size_t>(i) * kLoadRows + first])))
      return false;
  }
  l->bound = first == 0 ? c->hstmt : nullptr;
  return true;
}

// The slots of the record's values (in od_params): each column takes the
// longest value its size allows, so that the next records fit as a rule.
void lay_out(od_load *l) {
  const u32 n = static_cast<u32>(od_params.p.size());
  l->cols.resize(n);
  u32 total = 0;
  for (u32 i = 0; i < n; ++i) {
    const od_param &p = od_params.p[i];
    const u32 room = std::max(p.len, static_cast<u32>(std::min<SQLULEN>(p.size, 65536)) + 3);
    l->cols[i] = load_col{total * kLoadRows, room, p.sql_type, p.digits, p.size};
    total += room;
  }
  l->values.assign(static_cast<size_t>(total) * kLoadRows, '\0');
  l->ind.assign(static_cast<size_t>(n) * kLoadRows, 0);
  l->row_status.assign(kLoadRows, 0);
  l->bound = nullptr;
  l->multi_bound = nullptr;
  l->multi.clear();
  l->per_run = kLoadRows;
  if (l->max_params != 0 && n != 0) l->per_run = std::max<u32>(1, std::min(kLoadRows, l->max_params / n));
  if (l->max_bytes != 0 && total != 0) l->per_run = std::max<u32>(1, std::min(l->per_run, l->max_bytes / total));
}

// The insert of the rows: the one-row insert's values list, rows times.
std::string rows_text(const std::string &one, u32 rows) {
  const size_t at = one.rfind('(');
  if (at == std::string::npos) return one;
  const std::string row = one.substr(at);
  std::string text = one.substr(0, at);
  text.reserve(text.size() + rows * (row.size() + 2));
  for (u32 j = 0; j < rows; ++j) {
    if (j != 0) text += ", ";
    text += row;
  }
  return text;
}

// The waiting rows in one run of the insert of their count.
bool run_multi(od_load *l) {
  connect *c = l->c;
  if (l->rows == l->per_run && l->multi.empty()) l->multi = rows_text(l->text, l->per_run);
  const std::string text = l->rows == l->per_run ? l->multi : rows_text(l->text, l->rows);
  if (!rs_prepare_text(c, text.c_str())) return false;
  if (l->multi_bound != c->hstmt || l->multi_rows != l->rows) {
    l->multi_bound = nullptr;
    const u32 n = static_cast<u32>(l->cols.size());
    for (u32 j = 0; j < l->rows; ++j)
      for (u32 i = 0; i < n; ++i) {
        const load_col &k = l->cols[i];
        if (!RS_OK(od_bind_parameter(c, static_cast<SQLUSMALLINT>(j * n + i + 1), SQL_PARAM_INPUT, SQL_C_CHAR,
                                     k.sql_type, k.size, k.digits,
                                     l->values.data() + k.off + static_cast<size_t>(j) * k.room,
                                     static_cast<SQLLEN>(k.room), &l->ind[static_cast<size_t>(i) * kLoadRows + j])))
          return false;
      }
    l->multi_bound = c->hstmt;
    l->multi_rows = l->rows;
  }
  const bool ok = rs_exec(c, nullptr);
  rs_drop_cursor(c);
  return ok && od_end_tran(c, true);
}

bool fits(const od_load *l) {
  if (l->cols.size() != od_params.p.size()) return false;
  for (u32 i = 0; i < l->cols.size(); ++i) {
    const od_param &p = od_params.p[i];
    const load_col &k = l->cols[i];
    if (p.len > k.room || p.sql_type != k.sql_type || p.size != k.size || p.digits != k.digits) return false;
  }
  return true;
}

// The waiting rows in one run of the insert: true when the database took
// every one of them.
bool run_arrays(od_load *l) {
  connect *c = l->c;
  if (!rs_prepare_text(c, l->text.c_str())) return false;
  if (l->bound != c->hstmt && !bind_rows(l, 0)) return false;
  l->done = 0;
  std::fill(l->row_status.begin(), l->row_status.end(), SQL_PARAM_UNUSED);
  if (!od_param_sets(c, l->rows, l->row_status.data(), &l->done)) {
    l->arrays = false;
    return false;
  }
  bool ok = rs_exec(c, nullptr);
  rs_drop_cursor(c);
  ok = ok && l->done == l->rows;
  for (u32 j = 0; ok && j < l->rows; ++j)
    ok = l->row_status[j] == SQL_PARAM_SUCCESS || l->row_status[j] == SQL_PARAM_SUCCESS_WITH_INFO;
  return ok && od_end_tran(c, true);
}

// The waiting rows one at a time, each committed alone: a duplicate is
// named and passed over, another failure stops with the status in the
// block.
bool run_rows(arb *a, od_load *l) {
  connect *c = l->c;
  if (!rs_prepare_text(c, l->text.c_str())) return rs_xlate_stat(a, nullptr, c), false;
  if (l->arrays) od_param_sets(c, 1, l->row_status.data(), &l->done);
  for (u32 j = 0; j < l->rows; ++j) {
    if (!bind_rows(l, j)) return rs_xlate_stat(a, nullptr, c), false;
    const bool ok = rs_exec(c, nullptr);
    // The statement's own failure, before its close clears it.
    const u32 st = ok ? 0 : rs_xlate_stat(a, nullptr, c);
    rs_drop_cursor(c);
    if (ok && od_end_tran(c, true)) {
      ++l->loaded;
      continue;
    }
    od_end_tran(c, false);
    if (st == kFsDupKey) {
      l->refused.push_back(l->ords[j]);
      continue;
    }
    if (ok) la_sys_err("The commit of a load's record failed", kFsUnexpected);
    a->status = ok ? kFsUnexpected : st;
    return false;
  }
  return true;
}

// Sends the rows that wait; false (the status in the block, the records
// in the table in rrn) when the load stops.
bool send(arb *a, od_load *l) {
  if (l->rows == 0) return true;
  connect *c = l->c;
  bool was_on = true;
  bool ok = od_autocommit(c, &was_on) && od_set_autocommit(c, false);
  if (!ok) {
    rs_xlate_stat(a, nullptr, c);
  } else if (l->max_params != 0 ? run_multi(l) : l->arrays && run_arrays(l)) {
    l->loaded += l->rows;
  } else {
    // The run goes whole; its records are sent again one by one.
    od_end_tran(c, false);
    ok = run_rows(a, l);
    l->bound = nullptr;
  }
  if (was_on) od_set_autocommit(c, true);
  l->rows = 0;
  a->rrn = l->loaded;
  return ok;
}

// The load ends: what waits is sent, the statement is put back to one
// set of parameters, bound anew when next run, and given back. The
// records refused may still be taken until the stream's next write.
bool finish(arb *a, od_load *l) {
  a->rrn = l->loaded;
  if (l->ended) return true;
  const bool ok = send(a, l);
  a->rrn = l->loaded;
  connect *c = l->c;
  od_param_sets(c, 1, nullptr, nullptr);
  od_reset_params(c);
  rs_logged_free_connect(c, __LINE__);
  l->c = nullptr;
  l->ended = true;
  return ok;
}

}  // namespace

bool od_load_arrays = false;

bool load_write(arb *a, STRM *s, const std::string &text, u8 *result) {
  strm_blk *b = load_blk(s);
  auto *l = b != nullptr ? static_cast<od_load *>(b->load) : nullptr;
  if (l == nullptr) return false;
  if (l->ended) {
    delete l;
    b->load = nullptr;
    return false;
  }
  *result = 0;
  if (l->text != text || !fits(l)) {
    if (!send(a, l)) {
      od_params.clear();
      return true;
    }
    l->text = text;
    lay_out(l);
  }
  const u32 j = l->rows;
  for (u32 i = 0; i < l->cols.size(); ++i) {
    const od_param &p = od_params.p[i];
    const load_col &k = l->cols[i];
    std::memcpy(l->values.data() + k.off + static_cast<size_t>(j) * k.room, od_params.data.data() + p.off, p.len);
    l->ind[static_cast<size_t>(i) * kLoadRows + j] = p.null ? SQL_NULL_DATA : static_cast<SQLLEN>(p.len);
  }
  od_params.clear();
  l->ords[j] = ++l->writes;
  ++l->rows;
  if (l->rows == l->per_run && !send(a, l)) return true;
  a->status = 0;
  *result = 1;
  return true;
}

u8 sb_load_ctl(arb *a, STRM *s, u32 code) {
  strm_blk *b = load_blk(s);
  if (b == nullptr) return 0;
  auto *l = static_cast<od_load *>(b->load);
  switch (code) {
    case kCtlLoad: {
      if (l != nullptr && !l->ended) return 1;
      delete l;
      b->load = nullptr;
      tbl_id *t = b->tbl;
      connect *c = rs_logged_get_connect(t->db_nam, __LINE__);
      if (c == nullptr) return 0;
      l = new od_load;
      l->c = c;
      l->t = t;
      const dialect d = od_load_arrays ? dialect::other : c->con->owner->dbms;
      l->max_params = d == dialect::sqlite ? kLiteParams : d == dialect::postgres ? kPgParams : 0;
      if (d == dialect::postgres) l->max_bytes = kPgRunBytes;
      if (l->max_params != 0) l->arrays = false;
      b->load = l;
      return 1;
    }
    case kCtlLoadRefused:
      if (l == nullptr || l->refused.empty()) {
        a->rrn = 0;
        return 0;
      }
      a->rrn = l->refused.front();
      a->status = kFsDupKey;
      l->refused.pop_front();
      return 1;
    case kCtlLoadEnd:
      if (l == nullptr) return 1;
      return finish(a, l) ? 1 : 0;
    default:
      return 0;
  }
}

void sb_end_load(strm_blk *b) {
  auto *l = static_cast<od_load *>(b->load);
  if (l == nullptr) return;
  // No caller to take a failure or a refused record: the system log does.
  arb a{};
  const size_t refused = l->refused.size();
  const bool ok = finish(&a, l);
  b->load = nullptr;
  delete l;
  char text[200];
  if (refused != 0) {
    std::snprintf(text, sizeof text, "The load of table %s had %zu records refused as already on file", b->tbl->tbl_nam,
                  refused);
    la_sys_err(text, kFsDupKey);
  }
  if (!ok) {
    std::snprintf(text, sizeof text, "The load of table %s stopped with status %u: %u records are in the table",
                  b->tbl->tbl_nam, static_cast<unsigned>(a.status), static_cast<unsigned>(a.rrn));
    la_sys_err(text, a.status);
  }
}

}  // namespace velt::sql
