// Reading a table in key order: the select clauses that cover a key range
// (one after another on one cursor, each in key order, never an OR), the
// record-id where clause, and the start, read next and read slots.
//
// Key values travel as statement parameters: a node keeps its value's
// bytes in the query block's text and its parameter's type, and every
// clause binds them again in the order its markers stand.
#pragma once

#include <functional>
#include <string>

#include "sql/od_table.h"

namespace velt::sql {

inline constexpr u32 kMaxSegs = 16;

// Node kinds.
inline constexpr u32 kQBranch = 1, kQDone = 2, kQEqual = 3, kQStart = 4, kQStrictStart = 5, kQEnd = 6, kQStrictEnd = 7;

// How a node's value stands for a segment cut at the significant length.
inline constexpr u8 kWhole = 0, kPartText = 1, kPartNumber = 2;

struct qval {
  u16 off, len;  // bytes in the query block's text
  SQLSMALLINT sql_type;
  SQLULEN size;
  SQLSMALLINT digits;
  bool null;
};

struct qnode {
  u32 kind;
  u8 skip;
  qval v;    // the value; a cut text: the prefix; a cut number: the lowest
  qval v2;   // a cut text: its pattern; a cut number: the highest
  u8 part;   // kWhole, kPartText, kPartNumber
  u8 stage;  // a cut end under "up to": 0 below the prefix, 1 like it
  fld_map *column;
  u8 ascending;
  u8 same;
  qnode *parent, *left, *right;
  u8 like;
};

struct qry_blk {
  tbl_id *table;
  arb *request;
  STRM *stream;
  u8 key_num;  // the key the order by follows
  std::string text;
  qnode start[kMaxSegs];
  qnode end[kMaxSegs];
  qnode root;
  u8 preds;
  u8 start_cnt, end_cnt;
  u8 start_mode;    // 1 equal, 2 from, 3 after
  u8 end_mode;      // 1 equal, 4 up to, 5 before
  std::string cmd;  // the clause being built
  // The order by of key order_key of the file order_pfb, as the column
  // maps were then (od_map_serial).
  std::string order;
  int order_key = -1;
  const PFB *order_pfb = nullptr;
  u32 order_map = 0;
  bool refused;  // a key value no parameter can carry
  // The build's log and its key values (side 1 start, 2 end): the ODBC
  // build's when unset.
  const sb_state *st = nullptr;
  qval (*value)(qry_blk *q, fld_map *m, const u8 *src, u16 off, u16 limit, const u8 *null_rec, int side) = nullptr;
};

qry_blk *new_qry();
void free_qry(void *q);

// Significant length of the request's key value.
u16 lsb_to_len(const arb *a, const PFB *pfb, const KDB *kdb);
// Builds the nodes and the tree of a start; false (status set) when the
// request cannot be served.
bool append_where(arb *a, STRM *s, qry_blk *q);
void prep_tree(qry_blk *q, qnode *n, int side, u8 start_mode);
// The next clause's select into q->cmd and its values into od_params;
// false when the range is exhausted.
bool nxt_query_txt(qry_blk *q);
void walk_tree(qry_blk *q, qnode *n);
void emit(qry_blk *q, qnode *n);
void append_order(const arb *a, STRM *s, std::string *cmd);
// The record-id where clause of the request's record id (a record-id
// buffer) into cmd and od_params.
void append_rid(arb *a, STRM *s, std::string *cmd);

// Record id and hold buffers.
void copy_rid_val(const PFB *pfb, u8 *target, const u8 *rec);
void copy_rid(const PFB *pfb, u8 *buf, u32 state, const u8 *rec);
// A read of an exact key keeps its record (keep_exact); the next read next
// starts the stream after that key first (go_on_after, by the driver's
// start: false when that start fails).
void keep_exact(arb *a, STRM *s, bool read);
bool go_on_after(arb *a, STRM *s, u8 (*start)(arb *, STRM *));
void set_rid(arb *a, STRM *s, u32 state);
void set_hold(arb *a, STRM *s, u32 state);

// Refuses a file whose key has more segments than a clause can hold.
bool check_key_segs(const PFB *pfb);

u8 sb_start(arb *a, STRM *s);
u8 sb_rdnxt(arb *a, STRM *s);
u8 sb_read(arb *a, STRM *s);
u8 sb_release(arb *a, STRM *s);
// The record-id where clause of a primary-key value into cmd and od_params.
void rid_clause(tbl_id *t, const PFB *pfb, const u8 *val, std::string *cmd);
// The record-id where clause: each column of the primary key by name, its
// comparison and value from value(column, offset of its value in the
// record-id value); a date and time of eight bytes covers two segments.
void rid_clause_of(tbl_id *t, const PFB *pfb, std::string *cmd, const std::function<void(fld_map *, u16)> &value);

// Changes of the held row, and the row locks of the proxy lock file.
u8 sb_rewrite(arb *a, STRM *s);
u8 sb_del(arb *a, STRM *s);
bool do_locking(arb *a, STRM *s);
bool lock_proxy_rec(arb *a, STRM *s);
bool lock_rid(arb *a, STRM *s);
bool reread(arb *a, STRM *s);
// Not available in the ODBC build: a system error, false.
u8 rs_parse(connect *c, const char *text);
bool nxt_query_clause(arb *a, STRM *s, qry_blk *q);
void check_for_fast_io(arb *a, STRM *s);

}  // namespace velt::sql
