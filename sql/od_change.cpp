// Changes of the ODBC build: the update and delete of the held row, the
// row locks kept as records of the table's native proxy lock file, the
// locked re-read of a row and the end of a hold.
//
// A change always names its row: the where clause comes from the primary
// key of the stream's hold, and a change with no such clause is never
// sent. It also names the row's values as they were read under the lock,
// so that a row another user changed meanwhile is not overwritten. The
// database's answer decides the status, and a change succeeds only when it
// touched exactly one row (none: 200570).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "core/mark.h"
#include "core/mm.h"
#include "fms/fm.h"
#include "fms/la.h"
#include "sql/od_read.h"
#include "sql/sb_frame.h"

namespace velt::sql {

namespace {

strm_blk *blk_of(STRM *s) { return static_cast<strm_blk *>(s->drv.get()); }

// Rounds of the lock protocol before a row counts as unlockable.
// A row lock is tried again while other processes win the race for it (the
// record there, then gone or stale), up to kLockRaces rounds; a write
// refused for any other reason is tried kLockRounds times.
constexpr int kLockRounds = 5;
constexpr int kLockRaces = 10000;

void sys_text(const char *fmt, const char *table) {
  char why[240];
  std::snprintf(why, sizeof why, fmt, table);
  la_sys_err(why, kFsUnexpected);
}

// The lock record read with hold through the stream's proxy request into
// out (the key of the stream's lock record).
bool read_lock(arb *a, strm_blk *b, u8 *out, u16 len) {
  arb *p = b->proxy;
  std::memcpy(out, b->lock_rec, len);
  p->rec = out;
  p->rec_len = len;
  p->key = len_str{static_cast<u16>(b->tbl->rid_len + 1), 0, reinterpret_cast<char *>(out + 4)};
  p->key_end = nullptr;
  p->key_num = 0;
  p->options = kAoHold | kAoEqual;
  p->lock_wait = a->lock_wait;
  return fm_read(p) != 0;
}

// Deletes the record the proxy request holds.
bool del_lock(strm_blk *b) {
  b->proxy->options = 0;
  return fm_del(b->proxy) != 0;
}

// Keeps the row just read under its lock: the record and which of its
// bound columns were NULL (the table's indicators of the fetch).
void keep_row(strm_blk *b, const tbl_id *t, const u8 *rec, u32 len) {
  if (b->kept == nullptr || b->kept_len != len) {
    if (b->kept != nullptr) mm_free(b->kept);
    b->kept = static_cast<u8 *>(sb_zalloc(len));
    b->kept_len = b->kept != nullptr ? len : 0;
  }
  if (b->kept_null == nullptr || b->kept_cols != t->col_cnt) {
    if (b->kept_null != nullptr) mm_free(b->kept_null);
    b->kept_null = t->col_cnt != 0 ? static_cast<u8 *>(sb_zalloc(t->col_cnt)) : nullptr;
    b->kept_cols = b->kept_null != nullptr ? t->col_cnt : 0;
  }
  if (b->kept == nullptr || (t->col_cnt != 0 && b->kept_null == nullptr)) {
    b->kept_len = 0;
    return;
  }
  std::memcpy(b->kept, rec, len);
  const auto *ind = static_cast<const SQLLEN *>(t->ind);
  for (u32 i = 0; i < b->kept_cols; ++i) b->kept_null[i] = ind != nullptr && ind[i] == SQL_NULL_DATA;
}

// The kept row's values as conditions after the record-id clause: a row
// another user changed since it was read matches no more. A column NULL
// when read must still be NULL; a floating column must still hold a value
// that reads as the field's (its own bits may not come back through the
// field's decimals); every other column its value. Every value is a
// parameter.
void kept_clause(tbl_id *t, const strm_blk *b, const PFB *pfb, std::string *cmd) {
  if (b->kept == nullptr || b->kept_len == 0) return;
  const int ki = pfb_key(pfb, 0);
  auto in_key = [&](const fld_map *m) {
    const KDB &k = pfb->kdb.get()[ki];
    for (u8 i = 0; i < k.seg_cnt; ++i)
      if (k.sdb.get()[i].offset == m->off) return true;
    return false;
  };
  for (auto *m = static_cast<fld_map *>(t->map); m != nullptr; m = m->next) {
    if (m->col_no < 0 || static_cast<u32>(m->col_no) > b->kept_cols || m->off + m->len > b->kept_len) continue;
    // The record-id clause compares the key's columns already.
    if (ki >= 0 && in_key(m)) continue;
    *cmd += " and ";
    *cmd += m->col_nam;
    if (b->kept_null[m->col_no - 1] != 0) {
      *cmd += " is null";
      continue;
    }
    const bool floating = m->col_type == SQL_FLOAT || m->col_type == SQL_REAL || m->col_type == SQL_DOUBLE;
    if (floating && m->type == ET_PD) {
      const long double v = std::strtold(packed_text(b->kept + m->off, m->len, m->lo).c_str(), nullptr);
      long double half = 0.5L;
      for (u8 i = 0; i < m->lo; ++i) half /= 10;
      char lo[64], hi[64];
      std::snprintf(lo, sizeof lo, "%.*Lf", m->lo + 1, v - half);
      std::snprintf(hi, sizeof hi, "%.*Lf", m->lo + 1, v + half);
      add_param(m, lo, false);
      add_param(m, hi, false);
      *cmd += " between ? and ?";
      continue;
    }
    *cmd += " = ";
    append_fld(t, fld_val{m, static_cast<u16>(m->off), 0, b->kept, pfb->null_rec.get(), 0, kBare}, cmd);
  }
}

}  // namespace

void rid_clause_of(tbl_id *t, const PFB *pfb, std::string *cmd, const std::function<void(fld_map *, u16)> &value) {
  const int ki = pfb_key(pfb, 0);
  if (ki < 0) return;
  const KDB &k = pfb->kdb.get()[ki];
  const SDB *sdb = k.sdb.get();
  u16 at = 0;
  for (u8 i = 0; i < k.seg_cnt && at < t->rid_len; ++i) {
    fld_map *m = off_to_map(t, sdb[i].offset);
    if (m == nullptr) break;
    *cmd += i == 0 ? " where ( " : " and ";
    *cmd += m->col_nam;
    value(m, at);
    u16 n = sdb[i].length;
    if (m->type == ET_DATE_BIN && m->len == 8 && i + 1 < k.seg_cnt) n = static_cast<u16>(n + sdb[++i].length);
    at = static_cast<u16>(at + n);
  }
  if (at != 0) *cmd += " )";
}

void rid_clause(tbl_id *t, const PFB *pfb, const u8 *val, std::string *cmd) {
  rid_clause_of(t, pfb, cmd, [&](fld_map *m, u16 at) {
    *cmd += " = ";
    append_fld(t, fld_val{m, at, 0, val, pfb->null_rec.get(), 0, kBare}, cmd);
  });
}

u8 rs_parse(connect *, const char *) {
  la_sys_err("odbc version of rs_parse() not implemented", kFsUnexpected);
  return 0;
}

bool do_locking(arb *a, STRM *s) {
  strm_blk *b = blk_of(s);
  tbl_id *t = b->tbl;
  // A stream of this process that holds the row gives its lock up.
  for (strm_blk *o = t->strms; o != nullptr; o = o->next) {
    if (o == b || get_u32le(o->hold) != 3 || o->lock_rec == nullptr) continue;
    if (std::memcmp(o->lock_rec + 5, b->lock_rec + 5, t->rid_len) != 0) continue;
    dbg_log(od_st, kLogSteal, "%p - trying to steal lock from %p for %p\n", static_cast<void *>(b),
            static_cast<void *>(o), static_cast<void *>(a));
    if ((a->options & kAoInRange) != 0) {
      dbg_log(od_st, kLogSteal, "%p - oops, supposed to honor holds - failing\n", static_cast<void *>(b));
      return a->status = kFsHeldHere, false;
    }
    if (o->proxy != nullptr) fm_release(o->proxy);
    put_u32le(o->hold, 2);
  }
  if (b->proxy == nullptr || b->lock_rec == nullptr) {
    sys_text("The proxy lock file of table %s is not attached", t->tbl_nam);
    return a->status = kFsLockFail, false;
  }
  const u16 len = static_cast<u16>(t->rid_len + 7);
  put_u32le(b->lock_rec, od_st.my_pid);
  b->lock_rec[4] = 0;
  auto *got = static_cast<u8 *>(sb_zalloc(len));
  auto *mine = static_cast<u8 *>(sb_zalloc(len));
  if (got == nullptr || mine == nullptr) {
    if (got != nullptr) mm_free(got);
    if (mine != nullptr) mm_free(mine);
    return a->status = kFsUnexpected, false;
  }
  arb *p = b->proxy;
  u32 result = kFsLockFail;
  bool done = false;
  int refused = 0;
  for (int round = 0; round < kLockRaces && refused < kLockRounds && !done; ++round) {
    std::memcpy(mine, b->lock_rec, len);
    p->rec = mine;
    p->rec_len = len;
    p->options = 0;
    if (fm_write(p) == 0) {
      if (p->status != kFsDupKey) ++refused;
      // A lock record for the row exists: stale when nobody holds it.
      if (read_lock(a, b, got, len)) {
        if (!del_lock(b)) checkstat(p->status, "can't delete stale lock", __FILE__, __LINE__);
        continue;
      }
      const u32 st = p->status;
      if (st == kFsNotFound || st == kFsUnexpected) continue;
      result = st == kFsHeldHere || st == kFsHeldElsewhere || st == kFsLockFail ? st : kFsUnexpected;
      done = true;
      break;
    }
    if (!read_lock(a, b, got, len)) {
      const u32 st = p->status;
      if (st == kFsLockFail) {
        result = st;
        done = true;
        break;
      }
      if (st != kFsNotFound && st != kFsHeldElsewhere)
        checkstat(st, "locking write ok, read failed", __FILE__, __LINE__);
      continue;
    }
    if (get_u32le(got) == od_st.my_pid) {
      result = 0;
      done = true;
      break;
    }
    if (!del_lock(b)) checkstat(p->status, "can't delete lock1", __FILE__, __LINE__);
  }
  mm_free(got);
  mm_free(mine);
  if (!done) {
    char why[200];
    std::snprintf(why, sizeof why, "The row lock of table %s could not be taken in %d rounds", t->tbl_nam, kLockRounds);
    la_sys_err(why, kFsLockFail);
  }
  a->status = result;
  return result == 0;
}

bool lock_proxy_rec(arb *a, STRM *s) {
  strm_blk *b = blk_of(s);
  if (b->lock_rec == nullptr) return do_locking(a, s);
  std::memset(b->lock_rec + 5, 0, b->tbl->rid_len);
  copy_rid_val(s->lfb->pfb.get(), b->lock_rec + 5, a->rec.get());
  return do_locking(a, s);
}

bool lock_rid(arb *a, STRM *s) {
  strm_blk *b = blk_of(s);
  if (b->lock_rec != nullptr) std::memcpy(b->lock_rec + 5, b->hold + kRidHead, b->tbl->rid_len);
  return do_locking(a, s);
}

bool reread(arb *a, STRM *s) {
  strm_blk *b = blk_of(s);
  tbl_id *t = b->tbl;
  const u16 options = a->options;
  a->options = static_cast<u16>((options | kAoById) & ~(kAoFirst | kAoHold));
  a->rec_id.str = reinterpret_cast<char *>(b->rid);
  a->rec_id.len = static_cast<u16>(t->rid_len + kRidExtra);
  bool ok = sb_start(a, s) != 0;
  connect *c = t->rid_conn;
  if (ok && c != nullptr) {
    if (!bind_buffer(t, a->rec.get(), c)) {
      a->status = kFsUnexpected;
      ok = false;
    } else if (!rs_fetch(c)) {
      const u32 st = rs_xlate_stat(a, s, c);
      if (st == 0 || st == kFsEof || st == kFsNotFound) a->status = kFsNotFound;
      c->cursor_state = 1;
      ok = false;
    } else {
      u32 status = 0;
      ok = sb_to_dd(t, s->lfb->pfb.get(), a->rec.get(), &status);
      if (!ok) a->status = status;
      if (ok) keep_row(b, t, a->rec.get(), s->lfb->pfb->rec_len);
      c->cursor_state = 3;
    }
    rs_drop_cursor(c);
  }
  a->options = options;
  if (ok) set_rid(a, s, 2);
  return ok;
}

u8 sb_release(arb *a, STRM *s) {
  if (a == nullptr && s == nullptr) {
    // Every lock of every table is given up; the holds are remembered.
    for (tbl_id *t = od_st.idlist; t != nullptr; t = t->next)
      for (strm_blk *b = t->strms; b != nullptr; b = b->next)
        if (get_u32le(b->hold) == 3) {
          if (b->proxy != nullptr && b->lock_rec != nullptr && !del_lock(b))
            checkstat(b->proxy->status, "release - can't delete proxy", __FILE__, __LINE__);
          put_u32le(b->hold, 2);
        }
    return 1;
  }
  strm_blk *b = s != nullptr ? blk_of(s) : nullptr;
  if (b == nullptr || get_u32le(b->hold) != 3) return 1;
  dbg_log(od_st, kLogStart, "releasing %p, %p, %p - type %d\n", static_cast<void *>(a), static_cast<void *>(s),
          static_cast<void *>(b), 3);
  if (b->proxy != nullptr && b->lock_rec != nullptr && !del_lock(b))
    checkstat(b->proxy->status, "release - can't delete proxy", __FILE__, __LINE__);
  put_u32le(b->hold, 0);
  fm_commit(2);
  return 1;
}

namespace {

// The update or delete of the held row: the hold's lock, the statement
// with the hold's where clause, and exactly one row changed.
u8 change(arb *a, STRM *s, bool update) {
  strm_blk *b = blk_of(s);
  if (b == nullptr) return a->status = kFsNotAttached, 0;
  tbl_id *t = b->tbl;
  const PFB *pfb = s->lfb->pfb.get();
  const u32 hold = get_u32le(b->hold);
  if (hold == 2) {
    if (!lock_rid(a, s)) return 0;
    put_u32le(b->hold, 3);
  } else if (hold != 3) {
    return a->status = kFsNoHold, 0;
  }
  if (!check_connect(&t->rid_conn, t->db_nam)) {
    rs_xlate_stat(a, s, nullptr);
    sb_release(a, s);
    return 0;
  }
  if (t->map == nullptr) {
    la_sys_err("NULL map", kFsUnexpected);
    sb_release(a, s);
    return a->status = kFsUnexpected, 0;
  }
  od_params.clear();
  std::string stmt = update ? "update " : "delete from ";
  stmt += t->tbl_nam;
  stmt += " ";
  bool first = true;
  for (auto *m = update ? static_cast<fld_map *>(t->map) : nullptr; m != nullptr; m = m->next) {
    if (m->col_no < 0) continue;
    stmt += first ? "set " : ", ";
    first = false;
    stmt += m->col_nam;
    stmt += " = ";
    fld_val v{m, static_cast<u16>(m->off), 0, a->rec.get(), pfb->null_rec.get(), 1, kBare};
    append_fld(t, v, &stmt);
  }
  const size_t before = stmt.size();
  rid_clause(t, pfb, b->hold + kRidHead, &stmt);
  if (stmt.size() != before) kept_clause(t, b, pfb, &stmt);
  if (stmt.size() == before || !od_params.refused.empty()) {
    if (stmt.size() == before) {
      sys_text("A change of table %s names no row and is not sent", t->tbl_nam);
      a->status = kFsNoHold;
    } else {
      char why[240];
      std::snprintf(why, sizeof why,
                    "The value of column %s of table %s holds a NUL byte, which the data source cannot keep",
                    od_params.refused.c_str(), t->tbl_nam);
      la_sys_err(why, kFsUnexpected);
      a->status = kFsUnexpected;
    }
    od_params.clear();
    sb_release(a, s);
    return 0;
  }
  connect *c = t->rid_conn;
  bool ok = exec_params(c, stmt);
  if (!ok) {
    rs_xlate_stat(a, s, c);
  } else {
    SQLLEN rows = -1;
    if (!RS_OK(od_row_count(c, &rows))) {
      rs_xlate_stat(a, s, c);
      ok = false;
    } else if (rows == 0) {
      // The row is gone, or another user changed it since it was read.
      a->status = kFsChanged;
      ok = false;
    } else if (rows != 1) {
      char why[240];
      std::snprintf(why, sizeof why, "A change of one row of table %s changed %ld rows", t->tbl_nam,
                    static_cast<long>(rows));
      la_sys_err(why, kFsUnexpected);
      a->status = kFsUnexpected;
      ok = false;
    }
  }
  rs_drop_cursor(c);
  handle_auto_commit(1);
  sb_release(a, s);
  if (!ok) return 0;
  a->status = 0;
  return 1;
}

}  // namespace

u8 sb_rewrite(arb *a, STRM *s) { return change(a, s, true); }
u8 sb_del(arb *a, STRM *s) { return change(a, s, false); }

}  // namespace velt::sql
