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
        map_date(t, m, e, oci::kExtString, (c.type == oci::kIntDate ? 14 : c.size) + 1);
      } else {
        if (c.size != e->elem_len) return false;
        // Fetched with its NUL into a slot, then into the field with blanks.
        m->cnv = cnv_fn::text;
        map_slot(t, m, e->elem_len + 1);
      }
      break;
    case 2:
    case 4:
    case 6:
    case 7:
      map_money(t, m, e, e->hi_digits + e->lo_digits + 3);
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
      *status = kFsNoStructRec;
      m->col_no = -1;
      m->type = cur.elem_type;
      m->len = cur.elem_len;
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

u8 or_unsupported(arb *a, const char *what) {
  sys_err(__FILE__, __LINE__, "The Oracle build does not %s a record", what);
  return a->status = kFsUnexpected, 0;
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
  return 1;
}

// A read of the row whose primary key the record holds.
u8 or_read(arb *a, STRM *s) {
  tbl_id *t = or_tbl(s);
  if (t == nullptr || t->map == nullptr) return a->status = kFsNotAttached, 0;
  const PFB *pfb = s->lfb->pfb.get();
  const PKB *k = pfb->pkb.get();
  if (k == nullptr || pfb->key_cnt == 0 || k[0].cnt == 0 || a->key_num != 0 ||
      (a->options & (kAoById | kAoKeyArea | kAoFirst | kAoAfter | kAoHold)) != 0)
    return or_unsupported(a, "read but by the primary key in the record");
  std::string stmt = or_fmt("select * from %s where ( ", t->tbl_nam);
  or_values v;
  for (u16 i = 0; i < k[0].cnt; ++i) {
    fld_map *m = off_to_map(t, k[0].ssb.get()[i].offset);
    if (m == nullptr) return or_unsupported(a, "read by a key of no column");
    if (i != 0) stmt += " and ";
    stmt += m->col_nam;
    // A key value that is NULL is compared with IS NULL.
    std::string marker;
    if (v.add(t, m, a->rec.get() + m->off, pfb->null_rec.get(), &marker)) {
      v.drop_last();
      stmt += " IS NULL";
    } else {
      stmt += " = " + marker;
    }
  }
  stmt += " )";
  connect *c = rs_logged_get_connect(t->db_nam, __LINE__);
  if (c == nullptr) return rs_xlate_stat(a, s, nullptr), 0;
  auto *ind = static_cast<ind_entry *>(t->ind);
  bool ok = or_run(c, stmt, &v);
  for (auto *m = static_cast<fld_map *>(t->map); ok && m != nullptr; m = m->next)
    if (m->col_no > 0) ok = rs_bind(c, m, &ind[m->col_no - 1], t->cnv_buf + m->cnv_off, m->cnv_len);
  if (ok) ok = rs_fetch(c);
  if (!ok) {
    rs_xlate_stat(a, s, c);
    rs_cancel(c);
    rs_logged_free_connect(c, __LINE__);
    return 0;
  }
  rs_cancel(c);
  rs_logged_free_connect(c, __LINE__);
  u32 status = 0;
  if (!or_to_dd(t, pfb, a->rec.get(), &status)) return a->status = status, 0;
  a->status = 0;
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
  static u8 create(arb *a, STRM *s) { return or_create(a, s); }
  static u8 open(arb *a, STRM *s) { return or_open(a, s); }
  static u8 write(arb *a, STRM *s) { return or_write(a, s); }
  static u8 scratch(arb *a, STRM *s) { return or_scratch(a, s); }
  static u8 relocate(arb *a, STRM *s) { return sb_relocate(a, s); }
  static u8 rename(LFB *to, LFB *, void *) { return to->status = kFsCopyOnly, 0; }
  static void free_map(tbl_id *t) { velt::sql::free_map(t); }
  static void free_qry(void *q) { velt::sql::free_qry(q); }
  static u8 start(arb *a, STRM *) { return or_unsupported(a, "start"); }
  static u8 rdnxt(arb *a, STRM *) { return or_unsupported(a, "read on"); }
  static u8 read(arb *a, STRM *s) { return or_read(a, s); }
  static u8 release(arb *, STRM *) { return 1; }
  static u8 rewrite(arb *a, STRM *) { return or_unsupported(a, "rewrite"); }
  static u8 del(arb *a, STRM *) { return or_unsupported(a, "delete"); }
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
