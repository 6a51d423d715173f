// The Oracle build of the SQL driver: driver type 5, the frame over the
// call layer of sql/or_oci.h. A table's columns get fixed types, values go
// to the statement by position (":n"), and a date column takes and gives
// the 14 digits YYYYMMDDHH24MISS.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/mm.h"
#include "fms/fm.h"
#include "fms/la.h"
#include "sql/od_read.h"
#include "sql/od_table.h"
#include "sql/or_oci.h"
#include "sql/or_trx.h"
#include "sql/sb_frame.h"

namespace velt::sql::ora {

namespace {

std::string or_fmt(const char *f, ...) __attribute__((format(printf, 1, 2)));
std::string or_fmt(const char *f, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, f);
  std::vsnprintf(buf, sizeof buf, f, ap);
  va_end(ap);
  return buf;
}

tbl_id *or_tbl(STRM *s) { return tbl_of_pfb(s->lfb->pfb.get()); }
connect **or_slot(velt::sql::connect **slot) { return reinterpret_cast<connect **>(slot); }
connect *or_conn(velt::sql::connect *c) { return reinterpret_cast<connect *>(c); }

bool or_key_start(const PFB *pfb, u32 off) {
  const PKB *k = pfb->pkb.get();
  for (u16 i = 0; k != nullptr && i < pfb->key_cnt; ++i)
    if (k[i].cnt > 0 && k[i].ssb.get()[0].offset == off) return true;
  return false;
}

// The column type and null clause of the element; false when it has none.
bool or_bld_col(const PFB *pfb, const DELEM *e, std::string *stmt) {
  const u8 type = e->elem_type;
  const bool key = or_key_start(pfb, e->elem_off);
  bool not_null = key;
  if (IS_ELEM_ALP(type) || IS_ELEM_LOG(type)) {
    *stmt += or_fmt(" varchar(%d)", e->elem_len);
  } else if (is_date_elem(e) && e->hi_digits == 8 && e->lo_digits == 2) {
    // A full date that starts a key: kept as its 14 digits unless
    // VELT_RDBMS_NDK says how a DATE column keeps its unknown date.
    const char *ndk = std::getenv("VELT_RDBMS_NDK");
    if (key && ndk == nullptr) {
      *stmt += or_fmt(" varchar(%d)", 14);
    } else {
      *stmt += " date";
      if (key && std::strcmp(ndk, "NULL") == 0) not_null = false;
    }
  } else if (is_date_elem(e) || type == ET_DATE_UNIV) {
    *stmt += or_fmt(" varchar(%d)", (e->hi_digits - e->lo_digits) * 2 + 2);
  } else if (type == ET_BIN && (e->elem_len == 1 || e->elem_len == 2 || e->elem_len == 4)) {
    *stmt += e->elem_len == 1 ? " number(3,0)" : e->elem_len == 2 ? " number(5,0)" : " number(10,0)";
  } else if (type == ET_PD) {
    *stmt += or_fmt(" numeric(%d,%d) ", e->hi_digits + e->lo_digits, e->lo_digits);
  } else {
    return false;
  }
  *stmt += not_null ? " not null" : " null";
  return true;
}

// The entry of the column and its element; false when they do not fit.
bool or_bld_map(tbl_id *t, fld_map *m, const DELEM *e, const col_desc &c) {
  m->type = e->elem_type;
  m->len = e->elem_len;
  m->col_type = static_cast<i16>(c.type);
  m->col_size = c.size;
  m->nullable = c.nullable;
  m->sign = e->signed_flag == '1';
  m->hi = e->hi_digits;
  m->lo = e->lo_digits;
  std::memcpy(m->elem_nam, e->elem_name, sizeof m->elem_nam);
  switch (c.type) {
    case 1:
    case 5:
    case 9:
    case 96:
    case 97:
    case oci::kIntDate:
      m->bind_type = oci::kExtString;
      if (is_date_elem(e)) {
        if (!map_date(t, m, e, oci::kExtString, (c.type == oci::kIntDate ? 14 : c.size) + 1)) return false;
      } else {
        if (c.size != e->elem_len) return false;
        // Fetched with its NUL into a slot, then into the field with blanks.
        m->cnv = cnv_fn::text;
        if (!map_slot(t, m, e->elem_len + 1)) return false;
      }
      break;
    case 2:
    case 4:
    case 6:
    case 7:
      if (!map_money(t, m, e, e->hi_digits + e->lo_digits + 3)) return false;
      m->bind_type = oci::kExtString;
      break;
    default:
      return false;
  }
  m->col_no = static_cast<i16>(++t->col_cnt);
  return true;
}

fld_map *or_get_map(tbl_id *t, struct_arb *s, u32 *status) {
  free_map(t);
  connect *c = rs_logged_get_connect(t->db_nam, __LINE__);
  if (c == nullptr) {
    *status = rs_xlate_stat(nullptr, nullptr, nullptr);
    return nullptr;
  }
  const std::vector<col_desc> cols = rs_query_catalog(c, t->tbl_nam);
  if (cols.empty()) *status = rs_xlate_stat(nullptr, nullptr, c);
  rs_logged_free_connect(c, __LINE__);
  fld_map *head = nullptr, *tail = nullptr;
  u32 index = 0;
  DELEM cur{};
  bool have = false;
  u16 occ = 0;
  for (const col_desc &d : cols) {
    if (!have || occ >= (cur.occurs == 0 ? 1 : cur.occurs)) {
      const DELEM *e = get_nxt_delem(s, &index, s->count);
      if (e == nullptr) {
        t->map = head;
        free_map(t);
        *status = kFsNoStructRec;
        return nullptr;
      }
      cur = *e;
      have = true;
      occ = 0;
    }
    ++occ;
    auto *m = static_cast<fld_map *>(sb_zalloc(sizeof(fld_map)));
    m->cnv_off = -1;
    std::snprintf(m->col_nam, sizeof m->col_nam, "%s", d.name);
    if (!or_bld_map(t, m, &cur, d)) {
      // Unbound, the column would show blank and a change would overwrite
      // it: the table is refused.
      refuse_column(t->tbl_nam, d.name, d.size, &cur);
      mm_free(m);
      t->map = head;
      free_map(t);
      *status = kFsNoStructRec;
      return nullptr;
    }
    m->pos = static_cast<u16>(m->col_no);
    m->off = cur.elem_off + (occ - 1u) * cur.elem_len;
    dbg_log(or_st, kLogMap, "fld_map: %s -> %*.*s\n", m->col_nam, 22, 22, cur.elem_name);
    m->prev = tail;
    (tail != nullptr ? tail->next : head) = m;
    tail = m;
  }
  t->map = head;
  if (cols.empty()) return nullptr;
  if (t->cnv_size != 0) t->cnv_buf = static_cast<u8 *>(sb_zalloc(t->cnv_size));
  if (t->col_cnt != 0) t->ind = sb_zalloc(static_cast<u32>(t->col_cnt * sizeof(ind_entry)));
  return head;
}

// The values of a statement, bound by position when it runs.
struct or_values {
  std::vector<std::string> text;
  std::vector<i16> ind;
  // The marker of the next value of the column, its value from the field;
  // true when the value is NULL.
  bool add(const tbl_id *t, const fld_map *m, const u8 *f, const u8 *null_rec, std::string *cmd) {
    std::string v;
    bool null = false;
    if (m->cnv == cnv_fn::date) {
      if (!rs_date_2_sb(&v, f, const_cast<fld_map *>(m), kBare)) v.clear();
      // The unknown date of a column that keeps the 14 digits of a full
      // date: the alternate null date when one is set, else NULL; a text
      // column that takes no NULL keeps it as blanks.
      const bool date_col = m->col_type == oci::kIntDate;
      const bool full = date_col || (m->hi == 8 && m->lo == 2 && m->cnv_len == 15);
      if (full && v.find_first_not_of(' ') == std::string::npos) {
        if (alternate_null_date[0] != 0)
          v = alternate_null_date;
        else if (date_col || m->nullable != 0)
          null = true;
      }
    } else if (m->type == ET_BIN) {
      v = std::to_string(bin_value(f, m->len, m->sign != 0));
    } else if (m->type == ET_PD) {
      v = packed_text(f, m->len, m->lo);
    } else if (m->type == ET_LOG) {
      // As the ODBC build writes it: "1" for true, "0" for any other byte.
      v = f[0] == '1' ? "1" : "0";
    } else {
      u32 n = m->len;
      while (n > 1 && f[n - 1] == ' ') --n;
      v.assign(reinterpret_cast<const char *>(f), n);
    }
    // A nullable column takes NULL for the field's null value (numbers
    // only without no_num_nulls).
    const bool number = m->type == ET_BIN || m->type == ET_PD;
    if (m->nullable != 0 && !(number && t->no_num_nulls != 0) && is_fld_null(f, null_rec, m)) null = true;
    text.push_back(v);
    ind.push_back(null ? -1 : 0);
    const std::string marker = or_fmt(":%u", static_cast<unsigned>(text.size()));
    *cmd += m->col_type == oci::kIntDate ? "TO_DATE( " + marker + ", 'YYYYMMDDHH24MISS')" : marker;
    return null;
  }
  // The value last added leaves the statement and the list.
  void drop_last() {
    text.pop_back();
    ind.pop_back();
  }
  bool bind(connect *c) {
    for (size_t i = 0; i < text.size(); ++i) {
      dbg_log(or_st, kLogValues, ":%u = %s\n", static_cast<unsigned>(i + 1), ind[i] < 0 ? "NULL" : text[i].c_str());
      if (ora_dyn_fns.obndrn(c->cda, static_cast<int>(i + 1), text[i].data(), static_cast<int>(text[i].size()),
                             oci::kExtChar, -1, &ind[i], nullptr, -1, -1) != 0)
        return false;
    }
    return true;
  }
};

bool or_run(connect *c, const std::string &stmt, or_values *v) {
  dbg_log(or_st, kLogExec, "%p - %s\n", static_cast<void *>(c), stmt.c_str());
  if (!rs_parse(c, stmt.c_str())) return false;
  if (v != nullptr && !v->bind(c)) return false;
  return ora_dyn_fns.oexec(c->cda) == 0;
}

// The unknown date into the field.
bool or_unknown_date(fld_map *m, u8 *f) {
  std::memset(m->date->ud, 0xFF, 8);
  m->date->data = f;
  m->date->len = m->len;
  return cv_ston_date(m->date) != 0;
}

// The fetched row into the record.
bool or_to_dd(tbl_id *t, const PFB *pfb, u8 *rec, u32 *status) {
  const auto *map = static_cast<const fld_map *>(t->map);
  auto *ind = static_cast<ind_entry *>(t->ind);
  if ((*status = or_check_fetched(t, map, ind)) != 0) return false;
  const u8 *null_rec = pfb->null_rec.get();
  for (auto *m = static_cast<fld_map *>(t->map); m != nullptr; m = m->next) {
    if (m->col_no < 1) continue;
    u8 *f = rec + m->off;
    const u8 *slot = t->cnv_buf + m->cnv_off;
    bool fits = true;
    if (rs_is_null(ind[m->col_no - 1])) {
      if (m->cnv == cnv_fn::date) {
        or_unknown_date(m, f);
      } else {
        for (u16 i = 0; i < m->len; ++i) f[i] = null_rec != nullptr ? null_rec[m->off + i] : ' ';
      }
    } else if (m->cnv == cnv_fn::text) {
      const size_t n = std::strlen(reinterpret_cast<const char *>(slot));
      std::memcpy(f, slot, n);
      for (u16 i = static_cast<u16>(n); i < m->len; ++i) f[i] = null_rec != nullptr ? null_rec[m->off + i] : ' ';
    } else if (m->cnv == cnv_fn::date) {
      // A text that begins with the alternate null date is the unknown date.
      const size_t n = std::strlen(alternate_null_date);
      if (n != 0 && std::strncmp(reinterpret_cast<const char *>(slot), alternate_null_date, n) == 0) {
        fits = or_unknown_date(m, f);
      } else {
        fits = rs_date_2_dd(f, slot, m);
      }
    } else {
      fits = sb_mny_2_dd(f, slot, m);
    }
    if (!fits) {
      sys_err(__FILE__, __LINE__, "The value of column %s of table %s does not fit its field", m->col_nam, t->tbl_nam);
      *status = kFsUnexpected;
      return false;
    }
  }
  return true;
}

void or_sys_text(const std::string &text) { la_sys_err(text.c_str(), kFsUnexpected); }

strm_blk *or_blk(STRM *s) { return static_cast<strm_blk *>(s->drv.get()); }

bool is_key_text(const fld_map *m) {
  return m->type == ET_ALP || m->type == ET_ALP_ITEM || m->type == ET_ALP_NOCNV || m->type == ET_DATE_UNIV;
}

// A key value of a clause: its text in the query block's text, the
// column's type, and NULL for the null value on a side whose mode is equal
// (the NULL rewrite makes it IS NULL). A key cut inside a text is a
// pattern whose own "%", "_" and "!" are escaped.
qval or_key_value(qry_blk *q, fld_map *m, const u8 *src, u16 off, u16 limit, const u8 *null_rec, int side) {
  const u8 *f = src + off;
  std::string text;
  bool null = false;
  if (limit != 0 && limit < m->len && is_key_text(m)) {
    // Only the bytes of the cut are there.
    u32 n = limit;
    while (n > 1 && f[n - 1] == ' ') --n;
    for (u32 i = 0; i < n; ++i) {
      const char ch = static_cast<char>(f[i]);
      if (ch == '%' || ch == '_' || ch == '!') text += '!';
      text += ch;
    }
    text += "%";
  } else {
    or_values v;
    std::string marker;
    null = v.add(q->table, m, f, null_rec, &marker);
    text = v.text[0];
  }
  const bool equal = side == 1 ? q->start_mode == 1 : q->end_mode == 1;
  // The call interface takes no NUL byte inside a text.
  if (text.find('\0') != std::string::npos) q->refused = true;
  qval k{static_cast<u16>(q->text.size()), static_cast<u16>(text.size()), m->col_type, 0, 0, null && equal};
  q->text += text;
  return k;
}

qry_blk *or_qry(void **slot) {
  if (*slot == nullptr) {
    qry_blk *q = new_qry();
    q->st = &or_st;
    q->value = or_key_value;
    *slot = q;
  }
  return static_cast<qry_blk *>(*slot);
}

// The cursor and query block of the request: the table's for a request by
// record id, else the stream's.
struct or_cursor {
  velt::sql::connect **slot;
  qry_blk *q;
};

or_cursor or_cursor_of(arb *a, STRM *s) {
  strm_blk *b = or_blk(s);
  if ((a->options & kAoById) != 0) return {&b->tbl->rid_conn, or_qry(&b->tbl->rid_qry)};
  return {&b->conn, or_qry(&b->qry)};
}

// The clause the tree wrote, with its values: each marker becomes ":n"
// (a date column's inside TO_DATE) bound to its value, a NULL value the
// word NULL.
std::string or_clause(const std::string &cmd, or_values *v) {
  std::string out;
  size_t p = 0;
  bool quoted = false;
  for (const char ch : cmd) {
    if (ch == '\'') quoted = !quoted;
    if (ch != '?' || quoted || p >= od_params.p.size()) {
      out += ch;
      continue;
    }
    const od_param &k = od_params.p[p++];
    if (k.null) {
      out += "NULL";
      continue;
    }
    v->text.push_back(od_params.data.substr(k.off, k.len));
    v->ind.push_back(0);
    const std::string marker = or_fmt(":%u", static_cast<unsigned>(v->text.size()));
    out += k.sql_type == oci::kIntDate ? "TO_DATE( " + marker + ", 'YYYYMMDDHH24MISS')" : marker;
  }
  od_params.clear();
  return out;
}

// The record-id where clause of a primary-key value: each column equal to
// its value, a NULL value compared with IS NULL.
void or_rid_clause(tbl_id *t, const PFB *pfb, const u8 *val, std::string *cmd, or_values *v) {
  rid_clause_of(t, pfb, cmd, [&](fld_map *m, u16 at) {
    std::string marker;
    if (v->add(t, m, val + at, pfb->null_rec.get(), &marker)) {
      v->drop_last();
      *cmd += " = NULL";
    } else {
      *cmd += " = " + marker;
    }
  });
}

// The record-id where clause of the request's record id (a record-id
// buffer), which becomes the stream's.
void or_append_rid(arb *a, STRM *s, std::string *cmd, or_values *v) {
  strm_blk *b = or_blk(s);
  tbl_id *t = b->tbl;
  const u32 size = t->rid_len + kRidExtra;
  const auto *given = reinterpret_cast<const u8 *>(a->rec_id.str.get());
  if (given != nullptr && given != b->rid) std::memcpy(b->rid, given, a->rec_id.len < size ? a->rec_id.len : size);
  if (get_u32le(b->rid) == 1) return;
  or_rid_clause(t, s->lfb->pfb.get(), b->rid + kRidHead, cmd, v);
}

std::string or_select_head(const tbl_id *t) {
  std::string cmd = or_fmt("select * from %s ", t->tbl_nam);
  if (t->select_hint != nullptr) cmd += std::string(t->select_hint) + " ";
  return cmd;
}

// Runs a select through the command buffer, which it must fit, after the
// NULL rewrite; the cursor is open after it.
bool or_select(arb *a, STRM *s, connect *c, std::string text, or_values *v) {
  fixup_nulls(&text);
  if (text.size() + 1 > or_st.cmd_buf_size) {
    or_sys_text(or_fmt("The select statement of %s needs a command buffer of %u bytes", or_blk(s)->tbl->tbl_nam,
                       static_cast<unsigned>(text.size() + 1)));
    a->status = kFsUnexpected;
    return false;
  }
  std::memcpy(or_st.cmd_buf, text.c_str(), text.size() + 1);
  c->bound = 0;
  if (!or_run(c, or_st.cmd_buf, v)) {
    c->cursor_state = 0;
    rs_xlate_stat(a, s, c);
    return false;
  }
  c->cursor_state = 2;
  return true;
}

// Every mapped column of the cursor into its slot of the conversion
// buffer, once per statement.
bool or_define(tbl_id *t, connect *c) {
  if (c->bound != 0) return true;
  auto *ind = static_cast<ind_entry *>(t->ind);
  for (auto *m = static_cast<fld_map *>(t->map); m != nullptr; m = m->next)
    if (m->col_no > 0 && !rs_bind(c, m, &ind[m->col_no - 1], t->cnv_buf + m->cnv_off, m->cnv_len)) return false;
  c->bound = 1;
  return true;
}

void or_set_hold(arb *a, STRM *s, u32 state) {
  dbg_log(or_st, kLogStart, "setting hold for %p, %p to type %d\n", static_cast<void *>(a), static_cast<void *>(s),
          static_cast<int>(state));
  copy_rid(s->lfb->pfb.get(), or_blk(s)->hold, state, a->rec.get());
}

// The indexes of the file's keys; the first that fails ends them, not
// reported.
void or_bld_keys(tbl_id *t, const PFB *pfb, connect *c) {
  for (u16 i = 0; pfb->kdb.get() != nullptr && i < pfb->key_cnt; ++i)
    if (!rs_exec(c, key_index_text(t, pfb, i).c_str())) {
      rs_xlate_stat(nullptr, nullptr, c);
      return;
    }
}

void or_drop_keys(const tbl_id *t, const PFB *pfb, connect *c) {
  for (u16 i = 0; i < pfb->key_cnt; ++i)
    if (!rs_exec(c, or_fmt("drop index %s_%d", t->tbl_nam, i).c_str())) {
      rs_xlate_stat(nullptr, nullptr, c);
      return;
    }
}

}  // namespace

u8 or_create(arb *a, STRM *s) {
  a->status = 0;
  LFB *lfb = s->lfb.get();
  PFB *pfb = lfb->pfb.get();
  tbl_id *t = or_tbl(s);
  if (t == nullptr) return a->status = kFsNotAttached, 0;
  struct_arb *sa = open_struct(&lfb->lfn->path, pfb->struct_date);
  if (sa == nullptr) return a->status = kFsNoFile, 0;
  std::string stmt = or_fmt("create table %s (", t->tbl_nam);
  u32 index = 0;
  bool first = true;
  while (const DELEM *e = get_nxt_delem(sa, &index, sa->count)) {
    const DELEM el = *e;
    for (u16 o = 1; o <= (el.occurs == 0 ? 1 : el.occurs); ++o) {
      if (!first) stmt += ", ";
      first = false;
      char name[32];
      fix_nam(&el, name);
      adj_nam(name, el.occurs > 1 ? o : 0);
      stmt += name;
      DELEM occ = el;
      occ.elem_off = static_cast<u16>(el.elem_off + (o - 1u) * el.elem_len);
      or_bld_col(pfb, &occ, &stmt);
    }
  }
  close_struct(sa);
  stmt += ")";
  char tail[1024];
  tail[0] = 0;
  if (!rs_adjust_create(t, tail, sizeof tail)) return a->status = kFsUnexpected, 0;
  stmt += tail;
  if (stmt.size() + 1 >= or_st.cmd_buf_size) {
    sys_err(__FILE__, __LINE__, "The create statement of %s needs a command buffer of %u bytes", t->tbl_nam,
            static_cast<unsigned>(stmt.size() + 2));
    return a->status = kFsUnexpected, 0;
  }
  connect *c = rs_logged_get_connect(t->db_nam, __LINE__);
  if (c == nullptr) return rs_xlate_stat(a, s, nullptr), 0;
  if (!rs_exec(c, stmt.c_str()) && rs_xlate_stat(a, s, c) != kFsExisted) {
    rs_logged_free_connect(c, __LINE__);
    return 0;
  }
  rs_logged_free_connect(c, __LINE__);
  sa = open_struct(&lfb->lfn->path, pfb->struct_date);
  if (sa == nullptr) return a->status = kFsNoFile, 0;
  u32 status = 0;
  const fld_map *m = or_get_map(t, sa, &status);
  close_struct(sa);
  if (m == nullptr) return a->status = status != 0 ? status : kFsNoStructRec, 0;
  if (a->status == 0) a->status = status;
  if (connect *k = rs_logged_get_connect(t->db_nam, __LINE__)) {
    or_bld_keys(t, pfb, k);
    rs_logged_free_connect(k, __LINE__);
  }
  if ((lfb->options & kFoCreateOpen) != 0) {
    auto *b = static_cast<strm_blk *>(s->drv.get());
    if (b == nullptr || !check_connect(or_slot(&b->conn), t->db_nam)) {
      pfb->open = 0;
      return rs_xlate_stat(a, s, nullptr), 0;
    }
    pfb->open = 1;
    s->state = 2;
    lfb->options &= ~(0x100u | 0x400u);
    ++t->opens;
  }
  return 1;
}

u8 or_open(arb *a, STRM *s) {
  LFB *lfb = s->lfb.get();
  if ((lfb->options & kFoNoActivate) != 0) return 1;
  tbl_id *t = or_tbl(s);
  auto *b = static_cast<strm_blk *>(s->drv.get());
  if (t == nullptr || b == nullptr) return a->status = kFsNotAttached, 0;
  if (!check_connect(or_slot(&b->conn), t->db_nam)) return rs_xlate_stat(a, s, nullptr), 0;
  if (t->map == nullptr) {
    struct_arb *sa = open_struct(&lfb->lfn->path, lfb->pfb->struct_date);
    if (sa == nullptr) return a->status = kFsNoStructFile, 0;
    u32 status = 0;
    const fld_map *m = or_get_map(t, sa, &status);
    close_struct(sa);
    if (m == nullptr) return a->status = status == kFsNoFile || status == 0 ? kFsNoFile : status, 0;
    a->status = status;
  }
  ++t->opens;
  lfb->pfb->open = 1;
  s->state = 2;
  return 1;
}

u8 or_write(arb *a, STRM *s) {
  tbl_id *t = or_tbl(s);
  if (t == nullptr) return a->status = kFsNotAttached, 0;
  if (t->map == nullptr) {
    sys_err(__FILE__, __LINE__, "NULL map");
    return a->status = kFsUnexpected, 0;
  }
  const PFB *pfb = s->lfb->pfb.get();
  std::string stmt = or_fmt("insert into %s values ( ", t->tbl_nam);
  or_values v;
  for (auto *m = static_cast<fld_map *>(t->map); m != nullptr; m = m->next) {
    if (m->col_no < 0) continue;
    if (!v.text.empty()) stmt += ", ";
    v.add(t, m, a->rec.get() + m->off, pfb->null_rec.get(), &stmt);
  }
  stmt += " )";
  connect *c = rs_logged_get_connect(t->db_nam, __LINE__);
  if (c == nullptr) return rs_xlate_stat(a, s, nullptr), 0;
  const bool ok = or_run(c, stmt, &v);
  if (!ok) rs_xlate_stat(a, s, c);
  rs_logged_free_connect(c, __LINE__);
  handle_auto_commit();
  fm_commit(2);
  if (!ok) return 0;
  a->status = 0;
  set_rid(a, s, 2);
  return 1;
}

u8 or_scratch(arb *a, STRM *s) {
  tbl_id *t = or_tbl(s);
  if (t == nullptr) return a->status = kFsNotAttached, 0;
  connect *c = rs_logged_get_connect(t->db_nam, __LINE__);
  if (c == nullptr) return rs_xlate_stat(a, s, nullptr), 0;
  const bool ok = rs_exec(c, or_fmt("drop table %s", t->tbl_nam).c_str());
  if (!ok) rs_xlate_stat(a, s, c);
  rs_logged_free_connect(c, __LINE__);
  free_map(t);
  return ok ? 1 : 0;
}

u8 or_release(arb *a, STRM *s) {
  if (a == nullptr && s == nullptr) {
    // Every lock is given up; the holds are remembered.
    forfeit_all_locks();
    return 1;
  }
  strm_blk *b = s != nullptr ? or_blk(s) : nullptr;
  if (b == nullptr || get_u32le(b->hold) != 3) return 1;
  dbg_log(or_st, kLogStart, "releasing %p, %p, %p - type %d\n", static_cast<void *>(a), static_cast<void *>(s),
          static_cast<void *>(b), 3);
  // The row's lock ends with the transaction: its commit is queued.
  if (comp_mode == 1) handle_auto_commit();
  put_u32le(b->hold, 0);
  fm_commit(2);
  return 1;
}

u8 or_start(arb *a, STRM *s) {
  strm_blk *b = or_blk(s);
  if (b == nullptr) return a->status = kFsNotAttached, 0;
  b->after_size = 0;
  tbl_id *t = b->tbl;
  const bool by_id = (a->options & kAoById) != 0;
  or_cursor r = or_cursor_of(a, s);
  dbg_log(or_st, kLogStart, by_id ? "%p - sb_start( ARB_REC_ID )\n" : "%p - sb_start()\n",
          static_cast<void *>(*r.slot));
  if (!check_connect(or_slot(r.slot), t->db_nam)) return rs_xlate_stat(a, s, nullptr), 0;
  connect *c = or_conn(*r.slot);
  if (c->cursor_state != 0) {
    dbg_log(or_st, kLogStart, "%p - dropping cursor_%d\n", static_cast<void *>(c), static_cast<int>(c->cursor_num));
    rs_drop_cursor(c);
    c->cursor_state = 0;
  }
  qry_blk *q = r.q;
  or_values v;
  std::string cmd;
  if (by_id) {
    q->root = qnode{};
    q->root.kind = kQDone;
    q->text.clear();
    cmd = or_select_head(t);
    or_append_rid(a, s, &cmd, &v);
  } else {
    if (!append_where(a, s, q)) return 0;
    if (!nxt_query_txt(q)) {
      // An empty range: the stream is positioned on nothing.
      rs_logged_free_connect(c, __LINE__);
      *r.slot = nullptr;
      set_rid(a, s, 1);
      return a->status = 0, 1;
    }
    cmd = or_clause(q->cmd, &v);
  }
  if (!or_select(a, s, c, cmd, &v)) return 0;
  set_rid(a, s, 1);
  return a->status = 0, 1;
}

// The next clause of the range on the stream's cursor; false when there
// is none or it fails.
bool or_next_clause(arb *a, STRM *s, qry_blk *q, connect *c) {
  if (q->root.kind == kQDone || q->table == nullptr || !nxt_query_txt(q)) return false;
  or_values v;
  const std::string cmd = or_clause(q->cmd, &v);
  dbg_log(or_st, kLogQuery, "%p - nxt_query executing %s\n", static_cast<void *>(q), cmd.c_str());
  if (!or_select(a, s, c, cmd, &v)) return false;
  set_rid(a, s, 1);
  return true;
}

// The stream's current row selected again by its record id on the table's
// record-id cursor, for update: locked, and at once refused (nowait) when
// the request's lock wait is 0.
bool or_reread(arb *a, STRM *s) {
  strm_blk *b = or_blk(s);
  tbl_id *t = b->tbl;
  const u16 options = a->options;
  a->options = static_cast<u16>((options | kAoById) & ~(kAoFirst | kAoHold));
  a->rec_id.str = reinterpret_cast<char *>(b->rid);
  a->rec_id.len = static_cast<u16>(t->rid_len + kRidExtra);
  bool ok = check_connect(or_slot(&t->rid_conn), t->db_nam);
  if (!ok) rs_xlate_stat(a, s, nullptr);
  connect *c = or_conn(t->rid_conn);
  if (ok) {
    or_values v;
    std::string cmd = or_select_head(t);
    or_append_rid(a, s, &cmd, &v);
    cmd += " for update";
    if (a->lock_wait == 0) cmd += " nowait";
    ok = or_select(a, s, c, cmd, &v);
  }
  if (ok && !or_define(t, c)) {
    a->status = kFsUnexpected;
    ok = false;
  } else if (ok && !rs_fetch(c)) {
    const u32 st = rs_xlate_stat(a, s, c);
    if (st == 0 || st == kFsEof) a->status = kFsNotFound;
    c->cursor_state = 1;
    ok = false;
  } else if (ok) {
    // The lock stays; the cursor's further rows go.
    rs_post_exec(c);
    c->cursor_state = 0;
    u32 status = 0;
    ok = or_to_dd(t, s->lfb->pfb.get(), a->rec.get(), &status);
    if (!ok) a->status = status;
  }
  a->options = options;
  if (ok) set_rid(a, s, 2);
  return ok;
}

u8 or_rdnxt(arb *a, STRM *s) {
  strm_blk *b = or_blk(s);
  if (b == nullptr) return a->status = kFsNotAttached, 0;
  tbl_id *t = b->tbl;
  const PFB *pfb = s->lfb->pfb.get();
  const bool by_id = (a->options & kAoById) != 0;
  or_cursor r = or_cursor_of(a, s);
  dbg_log(or_st, kLogStart, by_id ? "%p - sb_rdnxt( ARB_REC_ID )\n" : "%p - sb_rdnxt()\n",
          static_cast<void *>(*r.slot));
  or_release(a, s);
  if (!go_on_after(a, s, or_start)) return 0;
  for (;;) {
    connect *c = or_conn(*r.slot);
    if (c == nullptr) return a->status = kFsEof, 0;
    check_for_fast_io(a, s);
    if (t->map == nullptr || !or_define(t, c)) return a->status = kFsUnexpected, 0;
    dbg_log(or_st, kLogFetch, "%p - fetch cursor_%d\n", static_cast<void *>(c), static_cast<int>(c->cursor_num));
    if (!rs_fetch(c)) {
      const u32 st = rs_xlate_stat(a, s, c);
      if (st == 0 || st == kFsNotFound) a->status = kFsEof;
      dbg_log(or_st, kLogFetch, "%p - failed - dropping cursor_%d\n", static_cast<void *>(c),
              static_cast<int>(c->cursor_num));
      c->cursor_state = 3;
      rs_drop_cursor(c);
      if (a->status == kFsEof && or_next_clause(a, s, r.q, c)) continue;
      c->cursor_state = 0;
      rs_logged_free_connect(c, __LINE__);
      *r.slot = nullptr;
      return 0;
    }
    u32 status = 0;
    if (!or_to_dd(t, pfb, a->rec.get(), &status)) return a->status = status, 0;
    set_rid(a, s, 2);
    if (by_id) {
      dbg_log(or_st, kLogFetch, "%p - ok - dropping RID cursor_%d\n", static_cast<void *>(c),
              static_cast<int>(c->cursor_num));
      rs_drop_cursor(c);
    }
    if ((a->options & kAoHold) == 0 || cur_trx_iso_lvl != 0x20) {
      // No hold, or one that only marks the record held.
      or_set_hold(a, s, (a->options & kAoHold) == 0 ? 0 : 3);
      return a->status = 0, 1;
    }
    // The row is locked by its re-read; a row gone meanwhile passes on to
    // the next.
    or_set_hold(a, s, 0);
    if (or_reread(a, s)) {
      or_set_hold(a, s, 3);
      return a->status = 0, 1;
    }
    if (a->status != kFsNotFound || by_id) return 0;
  }
}

u8 or_read(arb *a, STRM *s) {
  if (or_blk(s) == nullptr) return a->status = kFsNotAttached, 0;
  dbg_log(or_st, kLogStart, " - sb_read( %p or %p)\n", static_cast<void *>(a), static_cast<void *>(s));
  or_release(a, s);
  if (!or_start(a, s)) return 0;
  const u8 ok = or_rdnxt(a, s);
  if (ok == 0 && a->status == kFsEof) a->status = kFsNotFound;
  keep_exact(a, s, ok != 0);
  return ok;
}

// The update or delete of the held row: the statement names the row by
// the hold's record id, and succeeds when it changed exactly that row.
u8 or_change(arb *a, STRM *s, bool update) {
  strm_blk *b = or_blk(s);
  if (b == nullptr) return a->status = kFsNotAttached, 0;
  tbl_id *t = b->tbl;
  const PFB *pfb = s->lfb->pfb.get();
  const u32 hold = get_u32le(b->hold);
  // A hold whose lock was given up takes it again: the row's lock is the
  // change itself.
  if (hold == 2)
    put_u32le(b->hold, 3);
  else if (hold != 3)
    return a->status = kFsNoHold, 0;
  const auto fail = [&](u32 status) {
    if (status != 0) a->status = status;
    or_release(a, s);
    return static_cast<u8>(0);
  };
  if (!check_connect(or_slot(&t->rid_conn), t->db_nam)) return fail(rs_xlate_stat(a, s, nullptr));
  if (t->map == nullptr) {
    or_sys_text("NULL map");
    return fail(kFsUnexpected);
  }
  or_values v;
  std::string stmt = or_fmt(update ? "update %s " : "delete from %s ", t->tbl_nam);
  for (auto *m = update ? static_cast<fld_map *>(t->map) : nullptr; m != nullptr; m = m->next) {
    if (m->col_no < 0) continue;
    stmt += v.text.empty() ? "set " : ", ";
    stmt += m->col_nam;
    stmt += " = ";
    v.add(t, m, a->rec.get() + m->off, pfb->null_rec.get(), &stmt);
  }
  const size_t before = stmt.size();
  or_rid_clause(t, pfb, b->hold + kRidHead, &stmt, &v);
  if (stmt.size() == before) {
    or_sys_text(or_fmt("A change of table %s names no row and is not sent", t->tbl_nam));
    return fail(kFsNoHold);
  }
  connect *c = or_conn(t->rid_conn);
  bool ok = or_run(c, stmt, &v);
  c->cursor_state = 0;
  if (!ok) {
    rs_xlate_stat(a, s, c);
  } else if (const u32 rows = oci::area_rows(c->cda); rows != 1) {
    if (rows == 0) {
      a->status = kFsNotFound;
    } else {
      or_sys_text(or_fmt("A change of one row of table %s changed %u rows", t->tbl_nam, static_cast<unsigned>(rows)));
      a->status = kFsUnexpected;
    }
    ok = false;
  }
  handle_auto_commit();
  or_release(a, s);
  if (!ok) return 0;
  return a->status = 0, 1;
}

// The table under the target's name: the source's indexes go, the table is
// renamed, and the indexes come again under the new name; a rename that
// fails (both files 200330) gives the source its indexes back.
u8 or_rename(LFB *target, LFB *source, void *) {
  tbl_id *to = tbl_of_pfb(target->pfb.get());
  tbl_id *from = tbl_of_pfb(source->pfb.get());
  if (to == nullptr || from == nullptr) return target->status = source->status = kFsCopyOnly, 0;
  connect *c = rs_logged_get_connect(from->db_nam, __LINE__);
  if (c == nullptr) return target->status = source->status = rs_xlate_stat(nullptr, nullptr, nullptr), 0;
  or_drop_keys(from, source->pfb.get(), c);
  if (!rs_exec(c, or_fmt("rename %s to %s", from->tbl_nam, to->tbl_nam).c_str())) {
    rs_xlate_stat(nullptr, nullptr, c);
    if (from->map != nullptr) or_bld_keys(from, source->pfb.get(), c);
    rs_logged_free_connect(c, __LINE__);
    return target->status = source->status = kFsCopyOnly, 0;
  }
  if (to->map == nullptr) {
    struct_arb *sa = open_struct(&source->lfn->path, source->pfb->struct_date);
    u32 status = 0;
    if (sa != nullptr) or_get_map(to, sa, &status);
    close_struct(sa);
  }
  if (to->map != nullptr) or_bld_keys(to, target->pfb.get(), c);
  free_map(from);
  rs_logged_free_connect(c, __LINE__);
  return 1;
}

struct oracle_build {
  static constexpr u16 kType = kDrvOracle;
  static constexpr bool kProxy = false;
  static const ctl_build &ctl() { return kOracleCtl; }
  static sb_state &st() { return or_st; }
  static u8 prepare(u32 *status) { return rs_prepare(status); }
  static bool check_connect(velt::sql::connect **slot, const char *db) {
    return velt::sql::ora::check_connect(or_slot(slot), db);
  }
  static void free_connect(velt::sql::connect *c, int site) { rs_logged_free_connect(or_conn(c), site); }
  static u32 xlate(arb *a, STRM *s, velt::sql::connect *c) { return rs_xlate_stat(a, s, or_conn(c)); }
  static u8 create(arb *a, STRM *s) {
    if (!check_key_segs(s->lfb->pfb.get())) return a->status = kFsUnexpected, 0;
    return or_create(a, s);
  }
  static u8 open(arb *a, STRM *s) {
    if (!check_key_segs(s->lfb->pfb.get())) return a->status = kFsUnexpected, 0;
    return or_open(a, s);
  }
  static u8 write(arb *a, STRM *s) { return or_write(a, s); }
  static u8 scratch(arb *a, STRM *s) { return or_scratch(a, s); }
  static u8 relocate(arb *a, STRM *s) { return sb_relocate(a, s); }
  static u8 rename(LFB *to, LFB *from, void *unused) { return or_rename(to, from, unused); }
  static void free_map(tbl_id *t) { velt::sql::free_map(t); }
  static void free_qry(void *q) { velt::sql::free_qry(q); }
  static u8 start(arb *a, STRM *s) { return or_start(a, s); }
  static u8 rdnxt(arb *a, STRM *s) { return or_rdnxt(a, s); }
  static u8 read(arb *a, STRM *s) { return or_read(a, s); }
  static u8 release(arb *a, STRM *s) { return or_release(a, s); }
  static u8 rewrite(arb *a, STRM *s) { return or_change(a, s, true); }
  static u8 del(arb *a, STRM *s) { return or_change(a, s, false); }
  static u8 init_db() { return 1; }
  static u8 transact(u32 op, u32 phase, void *arg) { return sb_transact(op, phase, arg); }
};

}  // namespace velt::sql::ora

u8 or_fm_init(const fms_fn **vec) {
  static bool registered = false;
  if (!registered) {
    registered = true;
    std::atexit(velt::sql::ora::or_exit_commit);
  }
  return velt::sql::frame<velt::sql::ora::oracle_build>::init(vec);
}
