// Start, read next and read of the ODBC build: the cursor that serves a
// request, the clauses of its range one after another on that cursor, the
// record-id where clause, and the record id and hold of each row read.
#include "sql/od_read.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "core/mark.h"
#include "core/mm.h"
#include "fms/fm.h"
#include "fms/la.h"
#include "sql/sb_frame.h"

namespace velt::sql {

namespace {

strm_blk *blk_of(STRM *s) { return static_cast<strm_blk *>(s->drv.get()); }

// The cursor and query block of the request: the table's for a request by
// record id, else the stream's.
struct cursor_ref {
  connect **slot;
  qry_blk *q;
};

cursor_ref cursor_of(arb *a, STRM *s) {
  strm_blk *b = blk_of(s);
  tbl_id *t = b->tbl;
  if ((a->options & kAoById) != 0) {
    if (t->rid_qry == nullptr) t->rid_qry = new_qry();
    return {&t->rid_conn, static_cast<qry_blk *>(t->rid_qry)};
  }
  if (b->qry == nullptr) b->qry = new_qry();
  return {&b->conn, static_cast<qry_blk *>(b->qry)};
}

// Runs the statement in q->cmd with the parameters in od_params: the
// text goes through the command buffer, which it must fit.
bool run(arb *a, STRM *s, connect *c, std::string &text) {
  fixup_nulls(&text);
  if (text.size() + 1 > od_st.cmd_buf_size) {
    char why[200];
    std::snprintf(why, sizeof why, "The select statement of %s needs a command buffer of %u bytes",
                  blk_of(s)->tbl->tbl_nam, static_cast<unsigned>(text.size() + 1));
    la_sys_err(why, kFsUnexpected);
    od_params.clear();
    a->status = kFsUnexpected;
    return false;
  }
  std::memcpy(od_st.cmd_buf, text.c_str(), text.size() + 1);
  if (!exec_params(c, od_st.cmd_buf)) {
    c->cursor_state = 0;
    rs_xlate_stat(a, s, c);
    return false;
  }
  c->cursor_state = kCursorOpen;
  return true;
}

std::string select_head(const tbl_id *t) {
  std::string cmd = "select * from ";
  cmd += t->tbl_nam;
  cmd += " ";
  if (t->select_hint != nullptr) {
    cmd += t->select_hint;
    cmd += " ";
  }
  return cmd;
}

}  // namespace

void copy_rid_val(const PFB *pfb, u8 *target, const u8 *rec) {
  if (pfb->pkb.get() == nullptr || pfb->key_cnt == 0) return;
  const PKB &k = pfb->pkb.get()[0];
  u32 at = 0;
  for (u16 i = 0; i < k.cnt; ++i) {
    const SSB &e = k.ssb.get()[i];
    std::memcpy(target + at, rec + e.offset, e.length);
    at += e.length;
  }
}

void copy_rid(const PFB *pfb, u8 *buf, u32 state, const u8 *rec) {
  put_u32le(buf, state);
  if (state >= 2) copy_rid_val(pfb, buf + kRidHead, rec);
}

void set_rid(arb *a, STRM *s, u32 state) {
  strm_blk *b = blk_of(s);
  copy_rid(s->lfb->pfb.get(), b->rid, state, a->rec.get());
  // The record id travels in the request's record id; its key value stays
  // the caller's, which a read next among equal keys compares with.
  a->rec_id.str = reinterpret_cast<char *>(b->rid);
  a->rec_id.len = static_cast<u16>(b->tbl->rid_len + kRidExtra);
}

void set_hold(arb *a, STRM *s, u32 state) {
  strm_blk *b = blk_of(s);
  if ((od_st.dbg_log_code & kLogStart) != 0)
    dbg_log(od_st, kLogStart, "setting hold for %p, %p to type %d\n", static_cast<void *>(a), static_cast<void *>(s),
            static_cast<int>(state));
  if (state < 2) {
    put_u32le(b->hold, state);
    return;
  }
  copy_rid(s->lfb->pfb.get(), b->hold, state, a->rec.get());
}

void append_rid(arb *a, STRM *s, std::string *cmd) {
  strm_blk *b = blk_of(s);
  tbl_id *t = b->tbl;
  const PFB *pfb = s->lfb->pfb.get();
  const u32 size = t->rid_len + kRidExtra;
  const auto *given = reinterpret_cast<const u8 *>(a->rec_id.str.get());
  if (given != nullptr && given != b->rid) std::memcpy(b->rid, given, a->rec_id.len < size ? a->rec_id.len : size);
  if (get_u32le(b->rid) == 1) return;
  rid_clause(t, pfb, b->rid + kRidHead, cmd);
}

void check_for_fast_io(arb *a, STRM *s) {
  if ((a->options & kAoFast) == 0) return;
  strm_blk *b = blk_of(s);
  const u32 need = a->rec_len != 0 ? a->rec_len : s->lfb->pfb->rec_len;
  if (b->fast_buf == nullptr || b->fast_size < need) {
    if (b->fast_buf != nullptr) mm_free(b->fast_buf);
    b->fast_buf = static_cast<u8 *>(sb_zalloc(need));
    b->fast_size = b->fast_buf != nullptr ? need : 0;
  }
  if (b->fast_buf == nullptr) return;
  a->rec_len = static_cast<u16>(need);
  a->rec = b->fast_buf;
}

u8 sb_start(arb *a, STRM *s) {
  strm_blk *b = blk_of(s);
  if (b == nullptr) return a->status = kFsNotAttached, 0;
  b->after_size = 0;
  tbl_id *t = b->tbl;
  const bool by_id = (a->options & kAoById) != 0;
  cursor_ref r = cursor_of(a, s);
  if ((od_st.dbg_log_code & kLogStart) != 0)
    dbg_log(od_st, kLogStart, by_id ? "%p - sb_start( ARB_REC_ID )\n" : "%p - sb_start()\n",
            static_cast<void *>(*r.slot));
  if (!check_connect(r.slot, t->db_nam)) {
    rs_xlate_stat(a, s, nullptr);
    return 0;
  }
  connect *c = *r.slot;
  if (c->cursor_state != 0) {
    if ((od_st.dbg_log_code & kLogStart) != 0)
      dbg_log(od_st, kLogStart, "%p - dropping cursor_%d\n", static_cast<void *>(c), static_cast<int>(c->cursor_num));
    rs_drop_cursor(c);
  }
  qry_blk *q = r.q;
  std::string cmd;
  if (by_id) {
    q->root = qnode{};
    q->root.kind = kQDone;
    q->text.clear();
    od_params.clear();
    cmd = select_head(t);
    append_rid(a, s, &cmd);
  } else {
    if (!append_where(a, s, q)) return 0;
    if (!nxt_query_txt(q)) {
      // An empty range: the stream is positioned on nothing.
      rs_logged_free_connect(c, __LINE__);
      *r.slot = nullptr;
      set_rid(a, s, 1);
      a->status = 0;
      return 1;
    }
  }
  if (!run(a, s, c, by_id ? cmd : q->cmd)) return 0;
  set_rid(a, s, 1);
  a->status = 0;
  return 1;
}

bool nxt_query_clause(arb *a, STRM *s, qry_blk *q) {
  if (q->root.kind == kQDone || q->table == nullptr) return false;
  if (!nxt_query_txt(q)) return false;
  cursor_ref r = cursor_of(a, s);
  if (*r.slot == nullptr) return false;
  dbg_log(od_st, kLogQuery, "%p - nxt_query executing %s\n", static_cast<void *>(q), q->cmd.c_str());
  if (!run(a, s, *r.slot, q->cmd)) return false;
  set_rid(a, s, 1);
  return true;
}

namespace {

// A read next without hold fetches rows ahead: a few at first, twice as
// many each time while no statement runs on the data source between, up
// to kRowsAhead and kAheadBytes a fetch, so that a drop costs at most a
// few dozen reads by record id. A read with hold fetches one row (and
// locks and reads it again); a read by key or record id too.
constexpr u32 kAheadFirst = 8;
constexpr u32 kAheadBytes = 64 * 1024;

u32 rows_to_ask(const connect *c, u32 row_size) {
  if (c->one_row || row_size == 0) return 1;
  u32 most = kAheadBytes / row_size;
  if (most > kRowsAhead) most = kRowsAhead;
  const u32 want = c->rows_want == 0 ? kAheadFirst : c->rows_want;
  return want < most ? want : most;
}

// Whether row i of the connection's last fetch came whole.
bool row_ok(const connect *c, u32 i) {
  const SQLUSMALLINT st = c->row_status[i];
  return st == SQL_ROW_SUCCESS || st == SQL_ROW_SUCCESS_WITH_INFO;
}

// A row of the last fetch that did not come whole: its status (an error
// where the driver gives none), and the rows fetched with it are dropped.
u8 row_failed(arb *a, STRM *s, connect *c) {
  rs_xlate_stat(a, s, c);
  if (a->status == 0 || a->status == kFsEof) a->status = kFsUnexpected;
  c->fetched = c->row_next = 0;
  return 0;
}

// The read next of the slot (ahead: rows may be fetched ahead, as for a
// read next; a read serves one row).
u8 rdnxt(arb *a, STRM *s, bool ahead) {
  strm_blk *b = blk_of(s);
  if (b == nullptr) return a->status = kFsNotAttached, 0;
  tbl_id *t = b->tbl;
  const PFB *pfb = s->lfb->pfb.get();
  const bool by_id = (a->options & kAoById) != 0;
  const bool hold = (a->options & kAoHold) != 0;
  // The next row fetched ahead while no statement has run since, with no
  // hold to end and no exact read to go on after (and no log to write):
  // served at once.
  if (connect *c = b->conn; ahead && !by_id && !hold && c != nullptr && c->row_next < c->fetched && !c->one_row &&
                            c->rows_runs == c->con->owner->runs && b->after_size == 0 && get_u32le(b->hold) != 3 &&
                            (od_st.dbg_log_code & kLogStart) == 0 && row_ok(c, c->row_next)) {
    check_for_fast_io(a, s);
    u32 status = 0;
    if (!sb_row_to_dd(t, pfb, a->rec.get(), c, c->row_next++, &status)) return a->status = status, 0;
    set_rid(a, s, 2);
    put_u32le(b->hold, 0);
    a->status = 0;
    return 1;
  }
  cursor_ref r = cursor_of(a, s);
  if ((od_st.dbg_log_code & kLogStart) != 0)
    dbg_log(od_st, kLogStart, by_id ? "%p - sb_rdnxt( ARB_REC_ID )\n" : "%p - sb_rdnxt()\n",
            static_cast<void *>(*r.slot));
  sb_release(a, s);
  if (!go_on_after(a, s, sb_start)) return 0;
  for (;;) {
    connect *c = *r.slot;
    if (c == nullptr) return a->status = kFsEof, 0;
    check_for_fast_io(a, s);
    u32 status = 0;
    // A row fetched ahead is served as it came while no statement has run
    // on the data source since; after one, it and the rest of its fetch
    // are read again by record id, and the cursor gives one row a fetch.
    bool as_now = true;
    if (c->row_next < c->fetched) {
      const u32 i = c->row_next++;
      if (c->rows_runs != c->con->owner->runs) c->one_row = true;
      as_now = !c->one_row;
      if (!row_ok(c, i)) return row_failed(a, s, c);
      if (!sb_row_to_dd(t, pfb, a->rec.get(), c, i, &status)) return a->status = status, 0;
    } else {
      const u32 want = ahead && !by_id && !hold ? rows_to_ask(c, row_shape_of(t, pfb->rec_len).size) : 1;
      const bool rows = want > 1 && bind_rows(t, pfb->rec_len, c, want);
      if (!rows && !bind_buffer(t, a->rec.get(), c)) return a->status = kFsUnexpected, 0;
      c->fetched = c->row_next = 0;
      if ((od_st.dbg_log_code & kLogFetch) != 0)
        dbg_log(od_st, kLogFetch, "%p - fetch cursor_%d\n", static_cast<void *>(c), static_cast<int>(c->cursor_num));
      if (!rs_fetch(c) || (rows && c->fetched == 0)) {
        const u32 st = rs_xlate_stat(a, s, c);
        if (st == 0 || st == kFsNotFound) a->status = kFsEof;
        if ((od_st.dbg_log_code & kLogFetch) != 0)
          dbg_log(od_st, kLogFetch, "%p - failed - dropping cursor_%d\n", static_cast<void *>(c),
                  static_cast<int>(c->cursor_num));
        c->fetched = c->row_next = 0;
        c->cursor_state = 3;
        rs_drop_cursor(c);
        const u32 why = a->status;
        if (why == kFsEof && nxt_query_clause(a, s, r.q)) continue;
        rs_logged_free_connect(c, __LINE__);
        *r.slot = nullptr;
        return 0;
      }
      if (rows) {
        if (c->fetched > want) c->fetched = want;
        c->row_next = 1;
        c->rows_runs = c->con->owner->runs;
        c->rows_want = want * 2;
        if (!row_ok(c, 0)) return row_failed(a, s, c);
        if (!sb_row_to_dd(t, pfb, a->rec.get(), c, 0, &status)) return a->status = status, 0;
      } else if (!sb_to_dd(t, pfb, a->rec.get(), &status)) {
        return a->status = status, 0;
      }
    }
    set_rid(a, s, 2);
    if (by_id) {
      if ((od_st.dbg_log_code & kLogFetch) != 0)
        dbg_log(od_st, kLogFetch, "%p - ok - dropping RID cursor_%d\n", static_cast<void *>(c),
                static_cast<int>(c->cursor_num));
      rs_drop_cursor(c);
    }
    if (!hold) {
      set_hold(a, s, 0);
      if (!as_now && !reread(a, s)) {
        // A row gone since it was fetched passes on to the next.
        if (a->status == kFsNotFound) continue;
        return 0;
      }
      a->status = 0;
      return 1;
    }
    // The row is locked and read again under its lock; a row gone
    // meanwhile passes on to the next.
    set_hold(a, s, 0);
    if (!lock_proxy_rec(a, s)) return 0;
    put_u32le(b->hold, 3);
    if (reread(a, s)) {
      set_hold(a, s, 3);
      a->status = 0;
      return 1;
    }
    const u32 why = a->status;
    sb_release(a, s);
    a->status = why;
    if (why != kFsNotFound || by_id) return 0;
  }
}

}  // namespace

u8 sb_rdnxt(arb *a, STRM *s) { return rdnxt(a, s, true); }

// After an exact read the stream goes on after the key read, as a native
// file's index does: a read next gives the next key, not the end of the
// equal key's query. The read keeps the record; the first read next
// starts the stream after its key.
void keep_exact(arb *a, STRM *s, bool read) {
  auto *b = static_cast<strm_blk *>(s->drv.get());
  if (b == nullptr) return;
  if (!read || (a->options & (kAoEqual | kAoById)) != kAoEqual) {
    b->after_size = 0;
    return;
  }
  const u32 len = s->lfb->pfb->rec_len;
  if (b->after == nullptr || b->after_room < len) {
    if (b->after != nullptr) mm_free(b->after);
    b->after = static_cast<u8 *>(sb_zalloc(len));
    b->after_room = b->after != nullptr ? len : 0;
  }
  b->after_size = b->after != nullptr ? len : 0;
  if (b->after != nullptr) std::memcpy(b->after, a->rec.get(), len);
}

bool go_on_after(arb *a, STRM *s, u8 (*start)(arb *, STRM *)) {
  auto *b = static_cast<strm_blk *>(s->drv.get());
  if (b == nullptr || b->after_size == 0 || (a->options & kAoById) != 0) return true;
  const u32 len = b->after_size;
  b->after_size = 0;
  std::vector<u8> rec(a->rec.get(), a->rec.get() + len);
  std::memcpy(a->rec.get(), b->after, len);
  const u16 options = a->options;
  a->options = static_cast<u16>((options & ~(kAoEqual | kAoHold | kAoKeyArea)) | kAoAfter);
  const u8 ok = start(a, s);
  a->options = options;
  std::memcpy(a->rec.get(), rec.data(), len);
  return ok != 0;
}

u8 sb_read(arb *a, STRM *s) {
  strm_blk *b = blk_of(s);
  if (b == nullptr) return a->status = kFsNotAttached, 0;
  if ((od_st.dbg_log_code & kLogStart) != 0)
    dbg_log(od_st, kLogStart, " - sb_read( %p or %p)\n", static_cast<void *>(a), static_cast<void *>(s));
  sb_release(a, s);
  if (!sb_start(a, s)) return 0;
  const u8 ok = rdnxt(a, s, false);
  if (ok == 0 && a->status == kFsEof) a->status = kFsNotFound;
  keep_exact(a, s, ok != 0);
  tbl_id *t = b->tbl;
  if ((a->options & kAoById) != 0 && t->rid_conn != nullptr && t->rid_conn->cursor_state != 0)
    rs_drop_cursor(t->rid_conn);
  return ok;
}

}  // namespace velt::sql
