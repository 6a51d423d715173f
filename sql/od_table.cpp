// The ODBC build's tables: structure file, create statement, type choice,
// indexes, column map and the table slots.
#include "sql/od_table.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/com.h"
#include "core/mark.h"
#include "core/mm.h"
#include "core/ref32.h"
#include "fms/fm.h"
#include "fms/la.h"
#include "sql/od_read.h"
#include "sql/sb_frame.h"

namespace velt::sql {

// Shared by the statements built in this namespace: values are gathered here before a run,
// exec_params sends them and then empties the list, so a caller must gather and run one statement
// before it starts the next.
param_list od_params;

namespace {

std::string fmt(const char *f, ...) __attribute__((format(printf, 1, 2)));
// Formats into a fixed 512-byte buffer, so a longer result is cut at 511 characters. Text that can
// grow with the number of columns is therefore built by appending short pieces to a std::string.
std::string fmt(const char *f, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, f);
  std::vsnprintf(buf, sizeof buf, f, ap);
  va_end(ap);
  return buf;
}

// The name is a fixed-width array that need not end in a NUL, so its end is found by stepping back
// over blanks and NULs. A name of blanks alone gives an empty string.
std::string elem_name(const DELEM *e) {
  u32 n = sizeof e->elem_name;
  while (n > 0 && (e->elem_name[n - 1] == ' ' || e->elem_name[n - 1] == '\0')) --n;
  return std::string(e->elem_name, n);
}

}  // namespace

namespace {

// The parameters of od_params bound to the running statement: in slots of
// its own buffer, bound only when the statement has none bound yet or a
// value no longer fits its slot or its type; otherwise the values are
// copied into the slots already bound.
bool bind_params(connect *c) {
  stmt_binds &sb = c->binds;
  const u32 n = static_cast<u32>(od_params.p.size());
  // When the counts differ the loop below does not run, so a slot beyond those already bound is
  // not read.
  bool same = sb.param_cnt == n;
  for (u32 i = 0; same && i < n; ++i) {
    const od_param &p = od_params.p[i];
    const param_slot &k = sb.params[i];
    same = p.len <= k.room && p.sql_type == k.sql_type && p.size == k.size && p.digits == k.digits;
  }
  if (!same) {
    dbg_log(od_st, kLogBind, "binding %u params for connect %p\n", n, static_cast<void *>(c));
    // The driver holds addresses inside these buffers from the last bind, so the old binding is
    // dropped before a buffer is freed. The count goes to zero at once: if a later step fails, the
    // next call sees nothing bound and starts afresh.
    if (sb.param_cnt != 0) od_reset_params(c);
    sb.param_cnt = 0;
    if (sb.param_room < n) {
      if (sb.params != nullptr) mm_free(sb.params);
      if (sb.ind != nullptr) mm_free(sb.ind);
      sb.params = static_cast<param_slot *>(sb_zalloc(static_cast<u32>(n * sizeof(param_slot))));
      sb.ind = static_cast<SQLLEN *>(sb_zalloc(static_cast<u32>(n * sizeof(SQLLEN))));
      // Both arrays must exist for the room to count. If either allocation fails the room is zero,
      // and the next call frees what is there and tries again.
      sb.param_room = sb.params != nullptr && sb.ind != nullptr ? n : 0;
      if (sb.param_room == 0) return false;
    }
    // Each slot takes the longest value its column size allows, and a sign,
    // a point and a spare byte, so that the next values fit it as a rule.
    u32 total = 0;
    for (u32 i = 0; i < n; ++i) {
      const od_param &p = od_params.p[i];
      // For a column size of 9 and a value of 4 bytes the room is max(4, 9 + 3) = 12. The size is
      // capped at 65536 so that a long text type does not claim a huge slot; a longer value still
      // gets its own length.
      const u32 room = std::max(p.len, static_cast<u32>(std::min<SQLULEN>(p.size, 65536)) + 3);
      sb.params[i] = param_slot{total, room, p.sql_type, p.digits, p.size};
      total += room;
    }
    // The offsets are settled in a first pass and the binding is done in a second, because the
    // driver is given addresses inside this buffer and it must not move once the first slot is
    // bound.
    if (sb.values_room < total) {
      if (sb.values != nullptr) mm_free(sb.values);
      sb.values = static_cast<char *>(sb_zalloc(total));
      sb.values_room = sb.values != nullptr ? total : 0;
      if (sb.values == nullptr) return false;
    }
    for (u32 i = 0; i < n; ++i) {
      const param_slot &k = sb.params[i];
      if (!RS_OK(od_bind_parameter(c, static_cast<SQLUSMALLINT>(i + 1), SQL_PARAM_INPUT, SQL_C_CHAR, k.sql_type, k.size,
                                   k.digits, sb.values + k.off, static_cast<SQLLEN>(k.room), &sb.ind[i]))) {
        // Some slots may already be bound here. They are released together, and the count is still
        // zero, so a half-bound statement is not taken for a usable one.
        od_reset_params(c);
        return false;
      }
    }
    sb.param_cnt = n;
  }
  // Runs for a fresh binding and for a reused one alike: the driver reads the slots and indicators
  // at execution, so copying new bytes is enough to run the statement with new values.
  for (u32 i = 0; i < n; ++i) {
    const od_param &p = od_params.p[i];
    std::memcpy(sb.values + sb.params[i].off, od_params.data.data() + p.off, p.len);
    sb.ind[i] = p.null ? SQL_NULL_DATA : static_cast<SQLLEN>(p.len);
  }
  return true;
}

}  // namespace

// Without values the text is run directly. With values it is prepared, the slots are bound or
// refilled, and the null text passed to rs_exec runs what was just prepared. The list is emptied
// on success and on failure, so no value leaks into the next statement.
bool exec_params(connect *c, const std::string &text) {
  const bool have = !od_params.p.empty();
  bool ok;
  if (!have) {
    ok = rs_exec(c, text.c_str());
  } else {
    ok = rs_prepare_text(c, text.c_str()) && bind_params(c);
    // The values are shown only when the log takes them.
    if (ok && (od_st.dbg_log_code & kLogValues) != 0 && cmd_log() != nullptr) {
      std::string shown;
      for (size_t i = 0; i < od_params.p.size(); ++i) {
        const od_param &p = od_params.p[i];
        if (i > 0) shown += ", ";
        shown += p.null ? std::string("NULL") : "'" + std::string(od_params.data.data() + p.off, p.len) + "'";
      }
      dbg_log(od_st, kLogValues, "%p - values %s\n", static_cast<void *>(c), shown.c_str());
    }
    if (ok) ok = rs_exec(c, nullptr);
  }
  od_params.clear();
  return ok;
}

namespace {

void sys_text(const std::string &text) { la_sys_err(text.c_str(), kFsUnexpected); }

tbl_id *tbl_of(STRM *s) { return tbl_of_pfb(s->lfb->pfb.get()); }

}  // namespace

// ---- Structure file ----

struct_arb *open_struct(const log_path *path, const u32 *struct_date) {
  arb *a = ::get_struct_arb(path, struct_date);
  if (a == nullptr) return nullptr;
  const u8 *head = MADDR(a, 1);
  auto *s = head != nullptr ? static_cast<struct_arb *>(sb_zalloc(sizeof(struct_arb))) : nullptr;
  // One test covers an unreadable first record and a failed allocation. The file is closed here
  // because there is no block yet to own it; after a successful return the caller must give the
  // block to close_struct.
  if (s == nullptr) {
    FM_CLOSE(a, 0);
    return nullptr;
  }
  s->a = a;
  // The first record starts with two little-endian 32-bit numbers: how many records to skip before
  // the fields, and how many field records follow. next_field relies on both.
  s->skip = get_u32le(head);
  s->count = get_u32le(head + 4);
  return s;
}

// Null is accepted, so error paths can call this without knowing whether the file was opened. A
// failed close is reported, but the block is freed all the same.
void close_struct(struct_arb *s) {
  if (s == nullptr) return;
  if (!FM_CLOSE(s->a, 0)) checkstat(s->a->status, "can't close struct", __FILE__, __LINE__);
  mm_free(s);
}

namespace {
// Two buffers, so that peeking at the next field does not overwrite the current one. A returned
// pointer is good until the next call of the same function; a caller that needs the field longer
// must copy it.
DELEM g_cur, g_peek;

// Returns the next record whose class is 1, passing over the others, and leaves the index just
// after it. Null means either the end or an unreadable record. The search stops at the smaller of
// the caller's count and the file's own.
const DELEM *next_field(struct_arb *s, u32 *index, u32 count, DELEM *out) {
  while (*index < count && *index < s->count) {
    // Field records begin after the header part: with a skip of 2, index 0 is record 5. With no
    // file attached, the fields are read from memory and the skip does not apply.
    const u8 *r = s->a != nullptr ? MADDR(s->a, 3 + s->skip + *index) : reinterpret_cast<const u8 *>(s->mem + *index);
    ++*index;
    if (r == nullptr) return nullptr;
    std::memcpy(out, r, sizeof(DELEM));
    if (out->fld_class == 1) return out;
  }
  return nullptr;
}
}  // namespace

const DELEM *get_nxt_delem(struct_arb *s, u32 *index, u32 count) { return next_field(s, index, count, &g_cur); }

const DELEM *peek_nxt_delem(struct_arb *s, u32 *index, u32 count) {
  // The search moves a copy of the index, so the caller's position stays where it was.
  u32 i = *index;
  return next_field(s, &i, count, &g_peek);
}

// ---- Names ----

void fix_nam(const DELEM *e, char *out) {
  // Turns a field name into a column name: "CUST-NO" becomes "cust_no". At most 28 characters are
  // kept, so with the final NUL a 32-byte buffer still has room for a suffix such as "_12" from
  // adj_nam.
  const std::string n = elem_name(e);
  u32 i = 0;
  for (; i < n.size() && i < 28; ++i) {
    const u8 ch = static_cast<u8>(n[i]);
    // The range test comes first, so bytes of 0x80 and above become underscores whatever the
    // locale says about them.
    out[i] = ch < 0x80 && std::isalnum(ch) != 0 ? static_cast<char>(std::tolower(ch)) : '_';
  }
  out[i] = '\0';
}

// Makes the columns of a repeating field distinct: "amt" with occurrence 3 becomes "amt_3". Zero
// stands for a field that does not repeat and leaves the name alone. The buffer must be 32 bytes
// long, as the remaining room is counted from that.
void adj_nam(char *name, u16 occurrence) {
  if (occurrence == 0) return;
  const size_t n = std::strlen(name);
  std::snprintf(name + n, 32 - n, "_%u", static_cast<unsigned>(occurrence));
}

// ---- Types ----

bool is_key_seg(const tbl_id *, const PFB *pfb, const connect *, u32 off) {
  // A match needs the offset at which a segment starts. With a segment at offset 10, a field at 10
  // is a key field and a field at 12 inside that segment is not.
  const KDB *k = pfb->kdb.get();
  for (u16 i = 0; k != nullptr && i < pfb->key_cnt; ++i) {
    const SDB *sdb = k[i].sdb.get();
    for (u8 j = 0; sdb != nullptr && j < k[i].seg_cnt; ++j)
      if (sdb[j].offset == off) return true;
  }
  return false;
}

// Returns the first entry that passes, so the order of the data source's type list decides between
// equals. A type with no stated precision is passed over, even for precision 0. A negative scale
// means that the caller does not care about scale.
const type_info *search_types(const dsn_ent *e, SQLSMALLINT sql_type, u32 precision, u8 unsigned_byte, int scale) {
  for (const type_info *t = e->types; t != nullptr; t = t->next) {
    if (t->sql_type != sql_type) continue;
    if (t->ind_unsigned != SQL_NULL_DATA && t->unsigned_attr == unsigned_byte) continue;
    if (t->ind_precision == SQL_NULL_DATA || t->precision < precision) continue;
    if (scale >= 0) {
      // A bound the driver left NULL counts as 0, so a type that states no scale range is accepted
      // for scale 0 alone.
      const int lo = t->ind_min_scale == SQL_NULL_DATA ? 0 : t->min_scale;
      const int hi = t->ind_max_scale == SQL_NULL_DATA ? 0 : t->max_scale;
      if (scale < lo || scale > hi) continue;
    }
    return t;
  }
  return nullptr;
}

namespace {
// The order of the types is a preference: the whole list is searched for the first type before the
// second is tried.
const type_info *first_of(const dsn_ent *e, std::initializer_list<SQLSMALLINT> types, u32 prec, u8 sign, int scale) {
  for (SQLSMALLINT ty : types)
    if (const type_info *t = search_types(e, ty, prec, sign, scale)) return t;
  return nullptr;
}
}  // namespace

// What a and b mean depends on the kind: a length for text, digits before and after the point for
// a number, bytes for an integer, the high and low digit positions for a date. When no native type
// is found the choice falls back to a character type.
const type_info *get_dsn_type(const dsn_ent *e, col_kind kind, u32 a, u32 b, u8 sign) {
  switch (kind) {
    case col_kind::character:
      return first_of(e, {SQL_VARCHAR, SQL_CHAR, SQL_LONGVARCHAR}, a, 0, -1);
    case col_kind::numeric: {
      const u32 p = (a + b) % 256;
      if (const type_info *t = first_of(e, {SQL_NUMERIC, SQL_DECIMAL}, p, sign, static_cast<int>(b))) return t;
      // For whole numbers an approximate type will do, provided its stated precision covers the
      // digits.
      if (b == 0)
        if (const type_info *t = first_of(e, {SQL_REAL, SQL_FLOAT, SQL_DOUBLE}, p, sign, -1)) return t;
      // Without an exact decimal type a floating type keeps 15 digits
      // exactly, and its values order as numbers.
      if (b != 0 && p <= 15)
        if (const type_info *t = first_of(e, {SQL_DOUBLE, SQL_FLOAT, SQL_REAL}, p, sign, -1)) return t;
      return get_dsn_type(e, col_kind::character, a + 2, 0, 0);
    }
    case col_kind::integer:
      if (a == 1) {
        if (const type_info *t = first_of(e, {SQL_TINYINT, SQL_SMALLINT, SQL_INTEGER}, 0, sign, -1)) return t;
        return get_dsn_type(e, col_kind::character, 1, 0, 0);
      }
      if (a == 2) {
        if (const type_info *t = first_of(e, {SQL_SMALLINT, SQL_INTEGER}, 0, sign, -1)) return t;
        // Five digits hold 65535; a signed field needs one more place for the minus, as in -32768.
        // The four-byte case below does the same with ten digits.
        return get_dsn_type(e, col_kind::character, 5u + (sign == '1'), 0, 0);
      }
      if (const type_info *t = first_of(e, {SQL_INTEGER}, 0, sign, -1)) return t;
      return get_dsn_type(e, col_kind::character, 10u + (sign == '1'), 0, 0);
    case col_kind::date: {
      const type_info *t = nullptr;
      if (a == 8 && b == 5) t = first_of(e, {SQL_DATE}, 0, 0, -1);
      if (a == 4 && b == 2) t = first_of(e, {SQL_TIME}, 0, 0, -1);
      // Other ranges have no native type here and are kept as text, two characters for each
      // position: a = 8 and b = 2 give (8 - 2) * 2 + 2 = 14.
      return t != nullptr ? t : get_dsn_type(e, col_kind::character, (a - b) * 2 + 2, 0, 0);
    }
  }
  return nullptr;
}

bool is_date_elem(const DELEM *e) {
  const u8 t = e->elem_type;
  return t == 3 || t == 4 || t == 6 || t == 7 || t == 9 || t == 10;
}

// Appends the type part of one column to the create statement, the name being there already. The
// element's offset must be that of the occurrence being written, since it decides whether the
// column counts as a key column.
bool rs_bld_col(tbl_id *t, connect *c, PFB *pfb, const DELEM *e, std::string *stmt, u32 *status) {
  const dsn_ent *d = c->con->owner;
  const u8 type = e->elem_type;
  const u32 sign = e->signed_flag == '1' ? 1 : 0;
  const bool key = is_key_seg(t, pfb, c, e->elem_off);
  const type_info *ty = nullptr;
  u32 width = 0;
  bool numeric = false;
  if (IS_ELEM_ALP(type) || IS_ELEM_LOG(type) || type == ET_DATE_UNIV) {
    width = e->elem_len;
    ty = get_dsn_type(d, col_kind::character, width, 0, 0);
  } else if (is_date_elem(e)) {
    width = (e->hi_digits - e->lo_digits) * 2u + 2;
    // A date that starts a key segment cannot be NULL: its unknown date is
    // kept as text.
    ty = key ? get_dsn_type(d, col_kind::character, width, 0, 0)
             : get_dsn_type(d, col_kind::date, e->hi_digits, e->lo_digits, 0);
  } else if (type == ET_BIN && (e->elem_len == 1 || e->elem_len == 2 || e->elem_len == 4)) {
    // The digits of the largest unsigned value of 1, 2 or 4 bytes (255, 65535, 4294967295), and
    // one place for a sign. The width is written out only if the chosen type takes a length.
    width = (e->elem_len == 1 ? 3 : e->elem_len == 2 ? 5 : 10) + sign;
    ty = get_dsn_type(d, col_kind::integer, e->elem_len, 0, static_cast<u8>(e->signed_flag));
  } else if (type == ET_PD) {
    // The width of the number as text: 7 digits before the point, 2 after it, the point and a sign
    // make 11. An exact decimal type is instead declared by its digits, here (9,2).
    width = e->hi_digits + e->lo_digits + (e->lo_digits != 0 ? 1 : 0) + sign;
    numeric = true;
    ty = get_dsn_type(d, col_kind::numeric, e->hi_digits, e->lo_digits, static_cast<u8>(e->signed_flag));
  } else {
    sys_text(
        fmt("The field %s (element type %d, length %d) has no column type", elem_name(e).c_str(), type, e->elem_len));
    *status = kFsUnexpected;
    return false;
  }
  if (ty == nullptr) return true;
  if (ty->has_len && ty->sql_type != SQL_LONGVARCHAR)
    *stmt += fmt(" %s(%u)", ty->name, width);
  else if (numeric && (ty->sql_type == SQL_NUMERIC || ty->sql_type == SQL_DECIMAL))
    *stmt += fmt(" %s(%d,%d)", ty->name, e->hi_digits + e->lo_digits, e->lo_digits);
  else
    *stmt += fmt(" %s", ty->name);
  // The clause is written only for data sources flagged for it: key columns then refuse NULL and
  // the others allow it explicitly.
  if (d->not_null) *stmt += key ? " not null" : " null";
  return true;
}

// ---- Indexes ----

fld_map *off_to_map(tbl_id *t, u32 off) {
  // Entries with an empty column name are the fillers added by map_columns. They have an offset
  // but no column, so they must not end up in an index.
  for (auto *m = static_cast<fld_map *>(t->map); m != nullptr; m = m->next)
    if (m->off == off && m->col_nam[0] != '\0') return m;
  return nullptr;
}

// For a table cust whose first key has two segments this gives "create unique index cust_0 on
// cust( id, name )". The number in the name is the key's position, and rs_drop_keys builds the
// same name again. The caller must pass a position below the key count.
std::string key_index_text(tbl_id *t, const PFB *pfb, u16 i) {
  const KDB *k = pfb->kdb.get();
  std::string s =
      fmt("create %s index %s_%d on %s", (k[i].flags & kKeyDups) != 0 ? " " : "unique", t->tbl_nam, i, t->tbl_nam);
  const SDB *sdb = k[i].sdb.get();
  bool first = true;
  for (u8 j = 0; sdb != nullptr && j < k[i].seg_cnt; ++j) {
    const fld_map *m = off_to_map(t, sdb[j].offset);
    if (m == nullptr) continue;  // the second word of an 8-byte binary date
    s += fmt("%c %s", first ? '(' : ',', m->col_nam);
    first = false;
  }
  s += " )";
  return s;
}

// Needs the column map, because key segments are known by offset and the map gives their column
// names. It stops at the first index that fails; those made before it stay.
bool rs_bld_keys(tbl_id *t, PFB *pfb, connect *c) {
  if (t->map == nullptr) {
    sys_text("NULL map");
    return false;
  }
  const KDB *k = pfb->kdb.get();
  for (u16 i = 0; k != nullptr && i < pfb->key_cnt; ++i) {
    const std::string s = key_index_text(t, pfb, i);
    const bool ok = rs_exec(c, s.c_str());
    // The error is read before the cursor is dropped: in ODBC a later call on the same statement
    // replaces its diagnostics.
    if (!ok) rs_xlate_stat(nullptr, nullptr, c);
    rs_drop_cursor(c);
    if (!ok) return false;
  }
  return true;
}

// The index names hold the table's name, so this must run while the slot still names the table
// under which the indexes were made.
bool rs_drop_keys(tbl_id *t, const PFB *pfb, connect *c) {
  for (u16 i = 0; i < pfb->key_cnt; ++i) {
    const bool ok = rs_exec(c, fmt("drop index %s_%d", t->tbl_nam, i).c_str());
    if (!ok) rs_xlate_stat(nullptr, nullptr, c);
    rs_drop_cursor(c);
    if (!ok) return false;
  }
  return true;
}

// ---- Column map ----

std::vector<col_desc> rs_query_catalog(tbl_id *t, u32 *status) {
  std::vector<col_desc> cols;
  connect *c = t->work_conn;
  // The condition is false for every row, so no data comes back, yet the result still describes
  // each column. The columns come in table order, which map_columns depends on to pair them with
  // fields.
  if (!rs_exec(c, fmt("select * from %s where 1 > 2", t->tbl_nam).c_str())) {
    *status = rs_xlate_stat(nullptr, nullptr, c);
    rs_drop_cursor(c);
    return cols;
  }
  // Stays 0 if the count cannot be had. The empty list then makes map_columns report a missing
  // structure record.
  SQLSMALLINT n = 0;
  od_num_result_cols(c, &n);
  for (SQLSMALLINT i = 1; i <= n; ++i) {
    col_desc d{};
    SQLSMALLINT type = 0, nullable = 0;
    SQLULEN prec = 0;
    if (!RS_OK(od_describe_col(c, static_cast<SQLUSMALLINT>(i), d.name, sizeof d.name, &type, &prec, &nullable))) break;
    d.type = type;
    d.size = static_cast<i32>(prec);
    d.nullable = nullable == SQL_NULLABLE;
    cols.push_back(d);
  }
  rs_drop_cursor(c);
  return cols;
}

bool rs_align_chk(i32 col_type, i32, struct_arb *, u32, u32) {
  return col_type == SQL_INTEGER || col_type == SQL_SMALLINT;
}

namespace {

// Picks the C type by the field's width and sign, so the driver writes exactly as many bytes as
// the field has. Other widths get the caller's fallback.
SQLSMALLINT int_ctype(const DELEM *e, SQLSMALLINT fallback) {
  const bool s = e->signed_flag == '1';
  switch (e->elem_len) {
    case 1:
      return s ? SQL_C_STINYINT : SQL_C_UTINYINT;
    case 2:
      return s ? SQL_C_SSHORT : SQL_C_USHORT;
    case 4:
      return s ? SQL_C_SLONG : SQL_C_ULONG;
    default:
      return fallback;
  }
}

}  // namespace

bool map_slot(tbl_id *t, fld_map *m, i32 len) {
  // A column of no size, or one whose slot would take the buffer past
  // what its offsets reach, cannot be fetched.
  if (len < 2 || t->cnv_size + len > 0xFFFF) return false;
  // Slots are handed out one after another: with 20 bytes used, a slot of 11 starts at 20 and the
  // next at 31. Only the offset is recorded, as the buffer is allocated after the last column is
  // mapped.
  m->cnv_off = t->cnv_size;
  m->cnv_len = len;
  t->cnv_size = static_cast<u16>(t->cnv_size + len);
  return true;
}

// The number is fetched as text into a slot and converted from there. The slot is taken before the
// descriptor is allocated: on failure map_columns frees the bare entry alone, so nothing may hang
// from it yet.
bool map_money(tbl_id *t, fld_map *m, const DELEM *e, i32 len) {
  m->bind_type = SQL_C_CHAR;
  m->cnv = cnv_fn::money;
  if (!map_slot(t, m, len)) return false;
  m->num = static_cast<num_desc *>(sb_zalloc(sizeof(num_desc)));
  m->num->len = static_cast<u8>(e->elem_len);
  m->num->dec = e->lo_digits;
  return true;
}

bool map_date(tbl_id *t, fld_map *m, const DELEM *e, i32 bind, i32 len) {
  m->bind_type = bind;
  m->cnv = cnv_fn::date;
  if (!map_slot(t, m, len)) return false;
  auto *b = static_cast<date_blk *>(sb_zalloc(sizeof(date_blk)));
  // The block needs its own copy of the mask, because the element passed in is a buffer that
  // map_columns overwrites with the next field. free_map releases the mask and the block.
  auto *msk = static_cast<char *>(sb_zalloc(kMaskLen));
  std::memcpy(msk, e->elem_msk, kMaskLen);
  b->len = e->elem_len;
  b->msk = msk;
  b->msk_len = kMaskLen;
  b->hi = e->hi_digits;
  b->lo = e->lo_digits;
  b->type = e->elem_type;
  b->ampm = 1;
  cv_cmpl_date_msk(b);
  // The block keeps the field's own range.
  b->hi = e->hi_digits;
  b->lo = e->lo_digits;
  m->date = b;
  return true;
}

// Decides how one column is fetched into one field. False means that the pair does not fit and the
// table must be refused. Any allocation under the entry has to come after the last check that can
// fail, since the caller then frees the entry alone.
bool rs_bld_map(tbl_id *t, fld_map *m, const DELEM *e, const col_desc &c) {
  m->type = e->elem_type;
  m->len = e->elem_len;
  m->col_type = static_cast<i16>(c.type);
  m->col_size = c.size;
  m->sign = e->signed_flag == '1';
  m->hi = e->hi_digits;
  m->lo = e->lo_digits;
  std::memcpy(m->elem_nam, e->elem_name, sizeof m->elem_nam);
  bool bound = true;
  switch (c.type) {
    case SQL_NUMERIC:
    case SQL_DECIMAL:
    case SQL_FLOAT:
    case SQL_REAL:
    case SQL_DOUBLE:
      // A number's text converts into a number field only.
      if (e->elem_type != ET_PD && e->elem_type != ET_BIN) return false;
      // The digits and three more bytes for a sign, a point and the closing NUL: 7 and 2 digits
      // need 12.
      if (!map_money(t, m, e, e->hi_digits + e->lo_digits + 3)) return false;
      break;
    case SQL_DATE:
    case SQL_TIME:
    case SQL_TIMESTAMP:
      // And a date's parts into a date field only.
      if (!is_date_elem(e)) return false;
      // The slot lengths are the sizes of the ODBC structures: three 16-bit parts make 6 bytes for
      // a date or a time, and a timestamp has six of them and a 32-bit fraction, 16 bytes.
      if (!map_date(t, m, e,
                    c.type == SQL_DATE   ? SQL_C_DATE
                    : c.type == SQL_TIME ? SQL_C_TIME
                                         : SQL_C_TIMESTAMP,
                    c.type == SQL_TIMESTAMP ? 16 : 6))
        return false;
      break;
    case SQL_BIT:
      m->bind_type = SQL_C_BINARY;
      break;
    case SQL_TINYINT:
    case SQL_SMALLINT:
    case SQL_INTEGER:
      // Fetched straight only into a binary number of the value's width;
      // a packed number takes the value as text. Into any other field the
      // driver's integer would not be the field's value, or not fit it.
      if (e->elem_type == ET_PD) {
        if (!map_money(t, m, e, e->hi_digits + e->lo_digits + 3)) return false;
      } else if (e->elem_type == ET_BIN && (e->elem_len == 1 || e->elem_len == 2 || e->elem_len == 4)) {
        // No slot is taken: the C type matches the field's width, so the value needs no
        // conversion, and the slot offset stays at -1.
        m->bind_type = int_ctype(e, static_cast<SQLSMALLINT>(c.type));
      } else {
        return false;
      }
      break;
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_LONGVARCHAR:
      if (IS_ELEM_ALP(e->elem_type) || IS_ELEM_LOG(e->elem_type) || e->elem_type == ET_DATE_UNIV) {
        // A long text column may be longer than its field.
        const bool fits = c.type == SQL_LONGVARCHAR ? c.size >= e->elem_len : c.size == e->elem_len;
        // An ordinary text column must be exactly as long as the field: for 30 bytes, columns of
        // 29 and of 31 are both refused.
        if (!fits) return false;
        // Fetched as text: a driver may take a text column's bytes for hex
        // digits when asked for binary data.
        m->bind_type = SQL_C_CHAR;
        m->cnv = cnv_fn::text;
        // The extra byte takes the NUL that the driver puts after character data.
        if (!map_slot(t, m, e->elem_len + 1)) return false;
      } else if (is_date_elem(e)) {
        if (!map_date(t, m, e, SQL_C_CHAR, c.size + 1)) return false;
      } else if (e->elem_type == ET_BIN) {
        m->bind_type = int_ctype(e, static_cast<SQLSMALLINT>(c.type));
      } else if (e->elem_type == ET_PD) {
        if (!map_money(t, m, e, c.size + 1)) return false;
      } else {
        return false;
      }
      break;
    default:
      m->bind_type = SQL_C_BINARY;
      // A column of some other type keeps its place in the map but gets no number, so insert_text
      // and sb_write both pass over it.
      bound = false;
  }
  // Numbers run from 1 over the bound columns only, and the count later sizes the indicator array.
  m->col_no = bound ? static_cast<i16>(++t->col_cnt) : -1;
  return true;
}

void refuse_column(const char *table, const char *column, i32 size, const DELEM *e) {
  la_sys_err(fmt("Column %s of table %s (size %d) cannot hold field %s of %u bytes: the table is not opened", column,
                 table, static_cast<int>(size), elem_name(e).c_str(), static_cast<unsigned>(e->elem_len))
                 .c_str(),
             kFsNoStructRec);
}

// Returns the slot to its state before mapping and may be called when there is no map. The used
// size and the column count must go back to zero, because the next map counts on from them.
void free_map(tbl_id *t) {
  ++od_map_serial;
  auto *m = static_cast<fld_map *>(t->map);
  while (m != nullptr) {
    fld_map *next = m->next;
    if (m->date != nullptr) {
      mm_free(m->date->msk);
      mm_free(m->date);
    }
    if (m->num != nullptr) mm_free(m->num);
    mm_free(m);
    m = next;
  }
  t->map = nullptr;
  // The insert text was made from this map and would not match the next one. It came from new,
  // unlike the blocks around it, hence the different release.
  delete t->ins_text;
  t->ins_text = nullptr;
  if (t->cnv_buf != nullptr) mm_free(t->cnv_buf);
  if (t->ind != nullptr) mm_free(t->ind);
  t->cnv_buf = nullptr;
  t->ind = nullptr;
  t->cnv_size = 0;
  t->col_cnt = 0;
}

fld_map *get_map(tbl_id *t, struct_arb *s, u32 *status, bool *refused) {
  // The old map goes first, so a failed connection leaves the table without a map rather than with
  // an outdated one.
  free_map(t);
  if (!check_connect(&t->work_conn, t->db_nam)) {
    *status = rs_xlate_stat(nullptr, nullptr, nullptr);
    return nullptr;
  }
  u32 failed = 0;
  const std::vector<col_desc> cols = rs_query_catalog(t, &failed);
  fld_map *head = map_columns(t, s, cols, failed, status, refused);
  // The connection serves the catalog query only; the finished map does not depend on it.
  rs_logged_free_connect(t->work_conn, __LINE__);
  t->work_conn = nullptr;
  return head;
}

fld_map *map_columns(tbl_id *t, struct_arb *s, const std::vector<col_desc> &cols, u32 failed, u32 *status,
                     bool *refused) {
  free_map(t);
  fld_map *head = nullptr, *tail = nullptr;
  auto append = [&](fld_map *m) {
    m->prev = tail;
    if (tail != nullptr)
      tail->next = m;
    else
      head = m;
    tail = m;
  };
  u32 index = 0;
  const DELEM *e = nullptr;
  DELEM cur{};
  u16 occ = 0;
  u32 off = 0;
  bool ok = true;
  for (size_t i = 0; i < cols.size(); ++i) {
    const col_desc &c = cols[i];
    // Columns and fields are walked side by side, and a repeating field supplies one column for
    // each occurrence. An occurrence count of 0 acts as 1, as it does in sb_create. Running out of
    // fields before columns fails the whole map.
    if (e == nullptr || occ >= e->occurs) {
      e = get_nxt_delem(s, &index, s->count);
      if (e == nullptr) {
        ok = false;
        break;
      }
      // Copied because the returned field lies in a shared buffer that the next get_nxt_delem
      // overwrites.
      cur = *e;
      e = &cur;
      occ = 0;
      off = cur.elem_off;
    }
    ++occ;
    auto *m = static_cast<fld_map *>(sb_zalloc(sizeof(fld_map)));
    m->cnv_off = -1;
    std::snprintf(m->col_nam, sizeof m->col_nam, "%s", c.name);
    if (rs_align_chk(c.type, c.size, s, index, s->count) && c.size > 0) {
      // The distance from the field's offset to the next multiple of the column's size: size 10
      // and offset 6 give 4. A text field of exactly that length in front of an integer column is
      // taken as filler.
      const u32 k = static_cast<u32>(c.size - static_cast<i32>(off % static_cast<u32>(c.size))) % 256;
      if (k != 0 && occ == 1 && cur.elem_type == ET_ALP && cur.elem_len == k) {
        // The filler gets an entry with its offset and length but no column name or number, and
        // the column itself goes to the field after it.
        auto *f = static_cast<fld_map *>(sb_zalloc(sizeof(fld_map)));
        f->col_no = -1;
        f->cnv_off = -1;
        f->off = off;
        f->len = cur.elem_len;
        f->type = ET_ALP;
        append(f);
        const DELEM *n = get_nxt_delem(s, &index, s->count);
        if (n == nullptr) {
          mm_free(m);
          ok = false;
          break;
        }
        // The pointer e still refers to this copy, so the occurrence count checked next time round
        // is the new field's. The current occurrence stays 1, as this is that field's first
        // column.
        cur = *n;
        off = cur.elem_off;
      }
    }
    if (!rs_bld_map(t, m, e, c)) {
      // A column left unbound would show its field blank and a change
      // would overwrite the database's value: the table is refused.
      refuse_column(t->tbl_nam, c.name, c.size, &cur);
      // The entry is not in the list yet, so free_map would not reach it.
      mm_free(m);
      if (refused != nullptr) *refused = true;
      ok = false;
      break;
    }
    // The position counts every column of the table from 1, whereas col_no counts the bound ones,
    // so the two differ after an unbound column.
    m->pos = static_cast<u16>(i + 1);
    // A field at offset 10 with 4-byte occurrences puts its third column at 10 + 2 * 4 = 18.
    m->off = off + (occ - 1u) * cur.elem_len;
    dbg_log(od_st, kLogMap, "fld_map: %s -> %*.*s\n", m->col_nam, 22, 22, cur.elem_name);
    dbg_log(od_st, kLogMap, "  len = %03d, col_no = %03d, type = %d, off = %d, nullable = %c\n", m->len, m->col_no,
            m->type, static_cast<int>(m->off), m->nullable != 0 ? 'Y' : 'N');
    append(m);
  }
  // The list is attached even after a failure, because free_map finds the entries through the
  // slot.
  t->map = head;
  if (!ok) {
    free_map(t);
    *status = kFsNoStructRec;
  } else if (cols.empty()) {
    *status = failed != 0 ? failed : kFsNoStructRec;
  } else {
    // Allocated only now, when the total of the slots and the number of bound columns are final.
    if (t->cnv_size != 0) t->cnv_buf = static_cast<u8 *>(sb_zalloc(t->cnv_size));
    if (t->col_cnt != 0) t->ind = sb_zalloc(static_cast<u32>(t->col_cnt * sizeof(SQLLEN)));
  }
  return static_cast<fld_map *>(t->map);
}

bool rs_create_extra() { return true; }

// ---- Slots ----

u8 handle_auto_commit(u32 mode) {
  if (mode == 1) dbg_log(od_st, kLogTrx, "handle_auto_commit - queueing commit request\n");
  return 1;
}

// Writes the create statement from the structure file, runs it, then maps the new table's columns
// and makes its indexes. The mapping has to follow the creation because it asks the database for
// the columns, and the indexes need the map.
u8 sb_create(arb *a, STRM *s) {
  a->status = 0;
  LFB *lfb = s->lfb.get();
  PFB *pfb = lfb->pfb.get();
  tbl_id *t = tbl_of(s);
  if (t == nullptr) return a->status = kFsNotAttached, 0;
  struct_arb *sa = open_struct(&lfb->lfn->path, pfb->struct_date);
  if (sa == nullptr) return a->status = kFsNoFile, 0;
  connect *c = rs_logged_get_connect(t->db_nam, __LINE__);
  if (c == nullptr) {
    rs_xlate_stat(a, s, nullptr);
    close_struct(sa);
    return 0;
  }
  // Releases what is held at the time of the failure. A status of 0 leaves a->status as an earlier
  // call set it.
  auto fail = [&](u32 status) {
    if (status != 0) a->status = status;
    rs_logged_free_connect(c, __LINE__);
    close_struct(sa);
    return static_cast<u8>(0);
  };
  std::string stmt = fmt("create table %s (", t->tbl_nam);
  u32 index = 0;
  bool first = true;
  while (const DELEM *e = get_nxt_delem(sa, &index, sa->count)) {
    const DELEM el = *e;
    for (u16 o = 1; o <= (el.occurs == 0 ? 1 : el.occurs); ++o) {
      if (!first) stmt += ", ";
      first = false;
      char name[32];
      fix_nam(&el, name);
      // Only a repeating field gets a suffix: three occurrences of "amt" become amt_1, amt_2 and
      // amt_3.
      adj_nam(name, el.occurs > 1 ? o : 0);
      stmt += name;
      if (stmt.size() + 1 >= od_st.cmd_buf_size) {
        sys_err(__FILE__, __LINE__, "The create statement of %s needs a command buffer of %u bytes", t->tbl_nam,
                static_cast<unsigned>(stmt.size() + 2));
        return fail(kFsUnexpected);
      }
      u32 status = 0;
      DELEM occ = el;
      // Each occurrence is given its own offset, so that a key segment starting at the third one,
      // say, marks that column alone.
      occ.elem_off = static_cast<u16>(el.elem_off + (o - 1u) * el.elem_len);
      if (!rs_bld_col(t, c, pfb, &occ, &stmt, &status)) return fail(status);
    }
  }
  close_struct(sa);
  // Cleared so that a failure from here on does not close the file a second time.
  sa = nullptr;
  stmt += ")";
  if (!rs_exec(c, stmt.c_str())) {
    const u32 status = rs_xlate_stat(a, s, c);
    rs_drop_cursor(c);
    // A table that already exists is not a failure: its columns are mapped and its indexes
    // requested as for a new one.
    if (status != kFsExisted) return fail(0);
  } else {
    rs_drop_cursor(c);
  }
  sa = open_struct(&lfb->lfn->path, pfb->struct_date);
  if (sa == nullptr) return fail(kFsNoFile);
  u32 status = 0;
  if (get_map(t, sa, &status) == nullptr) return fail(status);
  if (a->status == 0) a->status = status;
  rs_bld_keys(t, pfb, c);
  rs_logged_free_connect(c, __LINE__);
  close_struct(sa);
  if ((lfb->options & kFoCreateOpen) != 0) {
    auto *b = static_cast<strm_blk *>(s->drv.get());
    if (b == nullptr || !check_connect(&b->conn, t->db_nam)) {
      pfb->open = 0;
      rs_xlate_stat(a, s, nullptr);
      return 0;
    }
    pfb->open = 1;
    s->state = 2;
    lfb->options &= ~(0x100u | 0x400u);
    ++t->opens;
  }
  return 1;
}

u8 sb_open(arb *a, STRM *s) {
  LFB *lfb = s->lfb.get();
  // A stream opened without activation succeeds at once, with no connection, no map and no change
  // to the open count.
  if ((lfb->options & kFoNoActivate) != 0) return 1;
  tbl_id *t = tbl_of(s);
  auto *b = static_cast<strm_blk *>(s->drv.get());
  if (t == nullptr || b == nullptr) return a->status = kFsNotAttached, 0;
  if (!check_connect(&b->conn, t->db_nam)) {
    rs_xlate_stat(a, s, nullptr);
    return 0;
  }
  // The map belongs to the table slot, not to the stream, so a later open reuses it until free_map
  // drops it.
  if (t->map == nullptr) {
    struct_arb *sa = open_struct(&lfb->lfn->path, lfb->pfb->struct_date);
    if (sa == nullptr) return a->status = kFsNoStructFile, 0;
    u32 status = 0;
    bool refused = false;
    const fld_map *m = get_map(t, sa, &status, &refused);
    close_struct(sa);
    // A column that does not fit its field is reported differently from a table that could not be
    // mapped for another reason.
    if (m == nullptr) return a->status = refused ? kFsNoStructRec : kFsNoFile, 0;
    a->status = status;
  }
  ++t->opens;
  lfb->pfb->open = 1;
  s->state = 2;
  return 1;
}

namespace {

// The insert's text: "insert into %s values ( ?, ... )", a marker for each
// mapped column in map order; made once for the column map.
const std::string &insert_text(tbl_id *t) {
  // The text holds markers and no values, so one copy serves each insert until free_map deletes it
  // with the map.
  if (t->ins_text != nullptr) return *t->ins_text;
  auto *stmt = new std::string(fmt("insert into %s ", t->tbl_nam));
  bool first = true;
  for (const auto *m = static_cast<const fld_map *>(t->map); m != nullptr; m = m->next) {
    if (m->col_no < 0) continue;
    *stmt += first ? "values ( ?" : ", ?";
    first = false;
  }
  *stmt += " )";
  t->ins_text = stmt;
  return *stmt;
}

}  // namespace

// Inserts the record through the slot's own connection for this work. The values are gathered
// first; then load_write may take the row, and otherwise the insert is run here.
u8 sb_write(arb *a, STRM *s) {
  tbl_id *t = tbl_of(s);
  if (t == nullptr) return a->status = kFsNotAttached, 0;
  if (!check_connect(&t->rid_conn, t->db_nam)) {
    rs_xlate_stat(a, s, nullptr);
    return 0;
  }
  if (t->map == nullptr) {
    sys_text("NULL map");
    return a->status = kFsUnexpected, 0;
  }
  const PFB *pfb = s->lfb->pfb.get();
  const std::string &stmt = insert_text(t);
  // The values only: each marker of the text is a "?" (whole fields).
  std::string markers;
  // The list is shared, so values left by a statement that was built but not run would shift those
  // of this row.
  od_params.clear();
  for (auto *m = static_cast<fld_map *>(t->map); m != nullptr; m = m->next) {
    // The same test and the same order as in insert_text: the n-th value must belong to the n-th
    // marker.
    if (m->col_no < 0) continue;
    fld_val v{m, static_cast<u16>(m->off), 0, a->rec.get(), pfb->null_rec.get(), 1, kBare};
    append_fld(t, v, &markers);
    markers.clear();
  }
  if (!od_params.refused.empty()) {
    sys_text(fmt("The value of column %s of table %s holds a NUL byte, which the data source cannot keep",
                 od_params.refused.c_str(), t->tbl_nam));
    od_params.clear();
    return a->status = kFsUnexpected, 0;
  }
  u8 queued = 0;
  // When load_write takes the row, its queued flag is also the result, and the row id is set only
  // if the flag is not 0.
  if (load_write(a, s, stmt, &queued)) {
    if (queued != 0) set_rid(a, s, 2);
    return queued;
  }
  connect *c = t->rid_conn;
  const bool ok = exec_params(c, stmt);
  if (ok) {
    // An insert opens no cursor: the statement stays as it ran, to run
    // again with the next values.
    c->cursor_state = 0;
  } else {
    rs_xlate_stat(a, s, c);
    rs_drop_cursor(c);
  }
  handle_auto_commit(1);
  fm_commit(2);
  if (!ok) return 0;
  a->status = 0;
  set_rid(a, s, 2);
  return 1;
}

u8 sb_scratch(arb *a, STRM *s) {
  tbl_id *t = tbl_of(s);
  if (t == nullptr) return a->status = kFsNotAttached, 0;
  if (!check_connect(&t->work_conn, t->db_nam)) {
    rs_xlate_stat(a, s, nullptr);
    return 0;
  }
  connect *c = t->work_conn;
  const bool ok = rs_exec(c, fmt("drop table %s", t->tbl_nam).c_str());
  if (!ok) rs_xlate_stat(a, s, c);
  rs_drop_cursor(c);
  rs_logged_free_connect(c, __LINE__);
  t->work_conn = nullptr;
  // The map is dropped even if the table could not be, and the next open builds it again from the
  // database.
  free_map(t);
  return ok ? 1 : 0;
}

u8 sb_relocate(arb *a, STRM *s) {
  const tbl_id *t = tbl_of(s);
  if (t == nullptr || a->rec.get() == nullptr) return 1;
  const u32 room = a->max_len != 0 ? a->max_len : kPathLen;
  const u32 n = static_cast<u32>(std::strlen(t->path)) + 1;
  // The length includes the closing NUL. A path too long for the record is cut to the room there
  // is and then has no NUL. A maximum length of 0 stands for kPathLen.
  std::memcpy(a->rec.get(), t->path, n < room ? n : room);
  return 1;
}

u8 sb_rename(LFB *target, LFB *source, void *) {
  tbl_id *to = tbl_of_pfb(target->pfb.get());
  tbl_id *from = tbl_of_pfb(source->pfb.get());
  if (to == nullptr || from == nullptr) {
    target->status = source->status = kFsCopyOnly;
    return 0;
  }
  connect *c = rs_logged_get_connect(from->db_nam, __LINE__);
  if (c == nullptr) {
    target->status = source->status = rs_xlate_stat(nullptr, nullptr, nullptr);
    return 0;
  }
  // The index names contain the old table name, so the indexes are dropped before the rename and
  // made again after it.
  rs_drop_keys(from, source->pfb.get(), c);
  const std::string text = c->con->owner->dbms == dialect::other
                               ? fmt("{ call sp_rename (%s, %s) }", from->tbl_nam, to->tbl_nam)
                               : fmt("alter table %s rename to %s", from->tbl_nam, to->tbl_nam);
  const bool ok = rs_exec(c, text.c_str());
  if (!ok) rs_xlate_stat(nullptr, nullptr, c);
  rs_drop_cursor(c);
  if (!ok) {
    rs_logged_free_connect(c, __LINE__);
    target->status = source->status = kFsCopyOnly;
    return 0;
  }
  // The renamed table keeps its column map and takes its indexes under
  // its new name.
  if (to->map == nullptr) {
    struct_arb *sa = open_struct(&source->lfn->path, source->pfb->struct_date);
    u32 status = 0;
    if (sa != nullptr) get_map(to, sa, &status);
    close_struct(sa);
  }
  if (to->map != nullptr) rs_bld_keys(to, target->pfb.get(), c);
  // The old name no longer has a table behind it, so its map must not be used again.
  free_map(from);
  rs_logged_free_connect(c, __LINE__);
  return 1;
}

}  // namespace velt::sql
