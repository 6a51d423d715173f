// The ODBC build's column values: a record field as a statement parameter,
// the columns bound for fetching and a fetched row back into the record.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/com.h"
#include "core/mm.h"
#include "fms/la.h"
#include "sql/od_table.h"
#include "sql/sb_frame.h"
#include "types/pd.h"
#include "types/pd_int.h"

namespace velt::sql {

namespace {

// Component k (8 century .. 1 hundredths) of a universal date.
inline int comp(const i8 *ud, int k) { return ud[8 - k]; }

bool is_empty_date(const i8 *ud) {
  for (int i = 0; i < 8; ++i)
    if (ud[i] != 0) return false;
  return true;
}

// The empty date in a date or timestamp column.
constexpr const char *kEmptyDate = "0001-01-01";
constexpr const char *kEmptyTimestamp = "0001-01-01 00:00:00.00";

}  // namespace

void add_param(const fld_map *m, std::string_view value, bool null) {
  od_param p{};
  p.off = static_cast<u32>(od_params.data.size());
  p.len = static_cast<u32>(value.size());
  p.null = null;
  p.sql_type = m->col_type != 0 ? m->col_type : SQL_VARCHAR;
  switch (p.sql_type) {
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_LONGVARCHAR:
      // The column's size, so that the statement's next values bind alike;
      // a longer value (a pattern) its own length.
      p.size = std::max<SQLULEN>({value.size(), m->col_size > 0 ? static_cast<SQLULEN>(m->col_size) : 0, 1});
      break;
    case SQL_NUMERIC:
    case SQL_DECIMAL:
      p.size = m->col_size > 0 ? static_cast<SQLULEN>(m->col_size) : 38;
      p.digits = m->lo;
      break;
    case SQL_DATE:
      p.size = 10;
      break;
    case SQL_TIME:
      p.size = 8;
      break;
    case SQL_TIMESTAMP:
      p.size = 22;
      p.digits = 2;
      break;
    default:
      p.size = m->col_size > 0 ? static_cast<SQLULEN>(m->col_size) : 15;
  }
  od_params.data += value;
  od_params.p.push_back(p);
}

i64 bin_value(const u8 *f, u16 len, bool sign) {
  switch (len) {
    case 1:
      return sign ? static_cast<i8>(f[0]) : f[0];
    case 2: {
      const u16 v = static_cast<u16>(f[0] | f[1] << 8);
      return sign ? static_cast<i16>(v) : v;
    }
    case 4: {
      const u32 v = get_u32le(f);
      return sign ? static_cast<i64>(static_cast<i32>(v)) : static_cast<i64>(v);
    }
    default:
      return 0;
  }
}

std::string packed_text(const u8 *f, u16 len, u8 dec) {
  std::string digits;
  for (u32 i = 0; i < 2u * len - 1; ++i) {
    const u8 b = f[i / 2];
    const u8 d = (i % 2 == 0) ? b >> 4 : b & 0x0F;
    digits += static_cast<char>('0' + (d > 9 ? 9 : d));
  }
  const bool neg = (f[len - 1] & 0x0F) == pdi::neg_nibble();
  // Leading zeros go, but the decimals are always written.
  size_t lead = 0;
  while (lead + dec < digits.size() && digits[lead] == '0') ++lead;
  std::string whole = digits.substr(lead, digits.size() - lead - dec);
  const std::string frac = digits.substr(digits.size() - dec);
  std::string out = neg ? "-" : "";
  out += whole;
  if (dec != 0) out += "." + frac;
  if (whole.empty() && dec == 0) out = "0";
  return out;
}

bool is_fld_null(const u8 *field, const u8 *null_rec, const fld_map *m) {
  if (m->type == ET_ALP) {
    bool blank = true;
    for (u16 i = 0; i < m->len && blank; ++i) blank = field[i] == ' ';
    if (blank) return true;
  }
  return null_rec != nullptr && std::memcmp(field, null_rec + m->off, m->len) == 0;
}

bool rs_date_2_sb(std::string *out, const u8 *field, fld_map *m, u8) {
  date_blk *b = m->date;
  if (b == nullptr) return false;
  b->data = const_cast<u8 *>(field);
  b->len = m->len;
  std::memset(b->ud, 0, sizeof b->ud);
  cv_ntos_date(b);
  char buf[64];
  if (b->ud[0] == kUdUnknown) {
    // A date or time column takes no blanks: its unknown date is NULL.
    if (m->bind_type == SQL_C_DATE || m->bind_type == SQL_C_TIME || m->bind_type == SQL_C_TIMESTAMP) return false;
    out->assign(static_cast<size_t>(m->hi - m->lo + 1) * 2, ' ');
    return true;
  }
  const i8 *u = b->ud;
  if (is_empty_date(u) && (m->bind_type == SQL_C_DATE || m->bind_type == SQL_C_TIMESTAMP)) {
    // A date column takes no month or day 0: the empty date is the first
    // day of year 1, which no other date is written as (century 0 is the
    // 1900s).
    *out = m->bind_type == SQL_C_DATE ? kEmptyDate : kEmptyTimestamp;
    return true;
  }
  if (m->bind_type == SQL_C_DATE) {
    std::snprintf(buf, sizeof buf, "%02d%02d-%02d-%02d", u[0] == 0 ? 19 : u[0], u[1], u[2], u[3]);
  } else if (m->bind_type == SQL_C_TIME) {
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", u[4], u[5], u[6]);
  } else if (m->bind_type == SQL_C_TIMESTAMP) {
    std::snprintf(buf, sizeof buf, "%02d%02d-%02d-%02d %02d:%02d:%02d.%02d", u[0] == 0 ? 19 : u[0], u[1], u[2], u[3],
                  u[4], u[5], u[6], u[7]);
  } else {
    buf[0] = '\0';
    for (int k = m->hi; k >= m->lo && k >= 1; --k) {
      const size_t n = std::strlen(buf);
      std::snprintf(buf + n, sizeof buf - n, "%02d", comp(u, k));
    }
  }
  *out = buf;
  return true;
}

bool append_fld(tbl_id *, const fld_val &v, std::string *cmd) {
  fld_map *m = v.map;
  const u8 *f = v.src + v.off;
  std::string text;
  bool null = false;
  bool like = false;
  switch (m->type) {
    case ET_ALP:
    case ET_ALP_ITEM:
    case ET_ALP_NOCNV:
    case ET_DATE_UNIV: {
      u32 n = m->len;
      const bool partial = v.limit != 0 && v.limit < m->len;
      if (partial) n = v.limit;
      while (n > 1 && f[n - 1] == ' ') --n;
      if (n == 0) n = 1;
      // Neither data source keeps a NUL byte of a text through its driver:
      // PostgreSQL refuses it and SQLite's cuts the fetched value there.
      if (std::memchr(f, '\0', n) != nullptr && od_params.refused.empty()) od_params.refused = m->col_nam;
      if (!partial) {
        // The field's own bytes are the value.
        add_param(m, std::string_view(reinterpret_cast<const char *>(f), n), false);
        *cmd += '?';
        return false;
      }
      // The value is a pattern: its own "%", "_" and "!" are escaped.
      for (u32 i = 0; i < n; ++i) {
        const char ch = static_cast<char>(f[i]);
        if (ch == '%' || ch == '_' || ch == '!') text += '!';
        text += ch;
      }
      text += '%';
      like = true;
      break;
    }
    case ET_LOG:
      text = f[0] == '1' ? "1" : "0";
      break;
    case ET_BIN:
      text = std::to_string(bin_value(f, m->len, m->sign != 0));
      break;
    case ET_PD:
      text = packed_text(f, m->len, m->lo);
      break;
    default:
      if (!rs_date_2_sb(&text, f, m, v.mode)) null = true;
  }
  add_param(m, text, null);
  *cmd += like ? "? escape '!'" : "?";
  return null;
}

void fixup_nulls(std::string *text) {
  // A statement that names no NULL, as a keyed read's, has nothing to mend.
  if (memmem(text->data(), text->size(), " NULL", 5) == nullptr) return;
  bool quoted = false;
  for (size_t i = 0; i < text->size(); ++i) {
    const char ch = (*text)[i];
    if (ch == '\'') {
      quoted = !quoted;
      continue;
    }
    if (quoted || text->compare(i + 1, 5, " NULL") != 0) continue;
    if (ch == '=' && i > 0 && (*text)[i - 1] == ' ') {
      // "x = NULL" becomes "x IS NULL".
      text->replace(i, 1, "IS");
      ++i;
    } else if (ch == '<' || ch == '>') {
      text->replace(i, 1, "IS NOT");
      i += 5;
    }
  }
}

bool rs_bind(connect *c, u16 column, fld_map *m, SQLLEN *ind, void *target, u32 length) {
  dbg_log(od_st, kLogBind, "binding col %d to %p for connect %p\n", column, target, static_cast<void *>(c));
  return bind_col(c, column, static_cast<SQLSMALLINT>(m->bind_type), target, length != 0 ? length : m->len, ind);
}

bool bind_buffer(tbl_id *t, u8 *rec, connect *c) {
  stmt_binds &sb = c->binds;
  if ((od_st.dbg_log_code & kLogBuf) != 0)
    dbg_log(od_st, kLogBuf, "%p - bind_buffer to %p (was %p)\n", static_cast<void *>(c), static_cast<void *>(rec),
            static_cast<void *>(sb.bound_rec));
  if (sb.bound != 0 && sb.bound_rec == rec && sb.bound_tbl == t && sb.bound_map == od_map_serial && sb.array == 0)
    return true;
  if (t->map == nullptr) {
    la_sys_err("NULL map", kFsUnexpected);
    return false;
  }
  // A statement that fetched arrays of rows goes back to one a fetch.
  if (sb.array != 0 && !od_row_array(c, 1, 0)) return false;
  auto *ind = static_cast<SQLLEN *>(t->ind);
  for (auto *m = static_cast<fld_map *>(t->map); m != nullptr; m = m->next) {
    if (m->col_no <= 0) continue;
    void *target = m->cnv_off < 0 ? static_cast<void *>(rec + m->off) : static_cast<void *>(t->cnv_buf + m->cnv_off);
    const u32 len = m->cnv_off < 0 ? m->len : static_cast<u32>(m->cnv_len);
    // Bound by its position in the row: a column the map does not know
    // keeps its place.
    if (!rs_bind(c, m->pos, m, &ind[m->col_no - 1], target, len)) return false;
  }
  sb.bound = 1;
  sb.bound_rec = rec;
  sb.bound_tbl = t;
  sb.bound_map = od_map_serial;
  return true;
}

row_shape row_shape_of(const tbl_id *t, u32 rec_len) {
  const auto up = [](u32 n) { return (n + 7u) & ~7u; };
  row_shape r{};
  r.cnv_off = up(rec_len);
  r.ind_off = up(r.cnv_off + t->cnv_size);
  r.size = r.ind_off + static_cast<u32>(t->col_cnt * sizeof(SQLLEN));
  return r;
}

bool bind_rows(tbl_id *t, u32 rec_len, connect *c, u32 rows) {
  stmt_binds &sb = c->binds;
  const row_shape r = row_shape_of(t, rec_len);
  if (t->map == nullptr || rows < 2) return false;
  const bool bound = sb.bound != 0 && sb.bound_rec == c->rows && sb.bound_tbl == t && sb.bound_map == od_map_serial &&
                     sb.row_size == r.size && static_cast<u64>(r.size) * rows <= c->rows_room;
  if (!bound) {
    if (static_cast<u64>(r.size) * rows > c->rows_room) {
      if (c->rows != nullptr) mm_free(c->rows);
      c->rows = static_cast<u8 *>(sb_zalloc(r.size * rows));
      c->rows_room = c->rows != nullptr ? r.size * rows : 0;
      if (c->rows == nullptr) return false;
    }
    sb.bound = 0;
    u8 *base = c->rows;
    auto *ind = reinterpret_cast<SQLLEN *>(base + r.ind_off);
    for (auto *m = static_cast<fld_map *>(t->map); m != nullptr; m = m->next) {
      if (m->col_no <= 0) continue;
      if (m->cnv_off < 0 && m->off + m->len > rec_len) return false;
      void *target =
          m->cnv_off < 0 ? static_cast<void *>(base + m->off) : static_cast<void *>(base + r.cnv_off + m->cnv_off);
      const u32 len = m->cnv_off < 0 ? m->len : static_cast<u32>(m->cnv_len);
      if (!rs_bind(c, m->pos, m, &ind[m->col_no - 1], target, len)) return false;
    }
    sb.bound = 1;
    sb.bound_rec = c->rows;
    sb.bound_tbl = t;
    sb.bound_map = od_map_serial;
    sb.array = 0;
  }
  if (sb.array == rows && sb.row_size == r.size) return true;
  return od_row_array(c, rows, r.size);
}

bool rs_is_null(const fld_map *, const SQLLEN *ind) { return *ind == SQL_NULL_DATA; }

bool rs_date_2_dd(u8 *field, const u8 *slot, fld_map *m) {
  date_blk *b = m->date;
  i8 *u = b->ud;
  std::memset(u, 0, 8);
  if (m->bind_type == SQL_C_DATE || m->bind_type == SQL_C_TIMESTAMP) {
    const int year = static_cast<i16>(slot[0] | slot[1] << 8);
    u[0] = static_cast<i8>(year / 100);
    u[1] = static_cast<i8>(year % 100);
    u[2] = static_cast<i8>(slot[2] | slot[3] << 8);
    u[3] = static_cast<i8>(slot[4] | slot[5] << 8);
    if (m->bind_type == SQL_C_TIMESTAMP) {
      u[4] = static_cast<i8>(slot[6] | slot[7] << 8);
      u[5] = static_cast<i8>(slot[8] | slot[9] << 8);
      u[6] = static_cast<i8>(slot[10] | slot[11] << 8);
      u[7] = static_cast<i8>(get_u32le(slot + 12) / 10000000u);
    }
    // The first day of year 1 at midnight is the empty date.
    if (year == 1 && u[2] == 1 && u[3] == 1 && u[4] == 0 && u[5] == 0 && u[6] == 0 && u[7] == 0) std::memset(u, 0, 8);
  } else if (m->bind_type == SQL_C_TIME) {
    u[4] = static_cast<i8>(slot[0] | slot[1] << 8);
    u[5] = static_cast<i8>(slot[2] | slot[3] << 8);
    u[6] = static_cast<i8>(slot[4] | slot[5] << 8);
  } else {
    const char *p = reinterpret_cast<const char *>(slot);
    const size_t n = std::strlen(p);
    size_t at = 0;
    for (int k = 8; k >= 1; --k) {
      if (k > m->hi || k < m->lo) continue;
      if (at + 2 > n || p[at] == ' ') {
        std::memset(u, 0xFF, 8);
        break;
      }
      if (p[at] < '0' || p[at] > '9' || p[at + 1] < '0' || p[at + 1] > '9') return false;
      u[8 - k] = static_cast<i8>((p[at] - '0') * 10 + (p[at + 1] - '0'));
      at += 2;
    }
  }
  b->data = field;
  b->len = m->len;
  return cv_ston_date(b) != 0;
}

bool sb_mny_2_dd(u8 *field, const u8 *slot, fld_map *m) {
  const char *p = reinterpret_cast<const char *>(slot);
  const size_t n = std::strlen(p);
  if (m->type == ET_BIN) {
    i64 v = 0;
    bool neg = false;
    for (size_t i = 0; i < n; ++i) {
      if (p[i] == '-') neg = true;
      if (p[i] == '.') return false;
      if (p[i] < '0' || p[i] > '9') continue;
      v = v * 10 + (p[i] - '0');
      if (v > (i64{1} << 33)) return false;
    }
    if (neg) v = -v;
    const u32 bits = m->len * 8u;
    const i64 lo = m->sign ? -(i64{1} << (bits - 1)) : 0;
    const i64 hi = m->sign ? (i64{1} << (bits - 1)) - 1 : (i64{1} << bits) - 1;
    if ((m->len != 1 && m->len != 2 && m->len != 4) || v < lo || v > hi) return false;
    for (u16 i = 0; i < m->len; ++i) field[i] = static_cast<u8>(static_cast<u64>(v) >> (8 * i));
    return true;
  }
  // Packed: the digits from the right into a wide value, rescaled to the
  // element's decimals; the field changes only when the result fits it.
  constexpr u32 kWide = 20;
  u8 pd[kWide] = {};
  const u16 len = m->len;
  if (len == 0 || len > kWide) return false;
  const u32 room = 2u * kWide - 1;
  u32 digits = 0;
  int text_dec = 0;
  bool neg = false;
  for (size_t i = n; i-- > 0;) {
    const char ch = p[i];
    if (ch == '-') {
      neg = true;
    } else if (ch == '.') {
      text_dec = static_cast<int>(digits);
    } else if (ch == ' ') {
      continue;
    } else if (ch >= '0' && ch <= '9') {
      if (digits >= room) {
        if (ch != '0') return false;
        ++digits;
        continue;
      }
      // The units digit goes into the last byte's high nibble.
      const u32 pos = kWide - 1 - (digits + 1) / 2;
      pd[pos] = static_cast<u8>(pd[pos] | (digits % 2 == 0 ? (ch - '0') << 4 : ch - '0'));
      ++digits;
    } else {
      return false;
    }
  }
  pd[kWide - 1] = static_cast<u8>((pd[kWide - 1] & 0xF0) | (neg ? pdi::neg_nibble() : pdi::pos_nibble()));
  const int shift = static_cast<int>(m->lo) - text_dec;
  if (shift != 0 && !pd_shft(pd, kWide, shift)) return false;
  return pd_set(field, len, pd, kWide);
}

namespace {

// The row fetched: the record image its directly bound columns are in (the
// record itself when they were bound there), the conversion slots and the
// indicators.
bool to_dd(tbl_id *t, const PFB *pfb, u8 *rec, const u8 *image, const u8 *cnv_buf, const SQLLEN *ind, u32 *status) {
  if (t->map == nullptr) {
    la_sys_err("NULL map", kFsUnexpected);
    *status = kFsUnexpected;
    return false;
  }
  const u8 *null_rec = pfb != nullptr ? pfb->null_rec.get() : nullptr;
  bool ok = true;
  for (auto *m = static_cast<fld_map *>(t->map); m != nullptr; m = m->next) {
    if (m->col_no <= 0) continue;
    u8 *f = rec + m->off;
    const SQLLEN got = ind[m->col_no - 1];
    // A column bound into a row image other than the record: its bytes
    // come over as the driver wrote them.
    if (image != rec && m->cnv_off < 0 && got != SQL_NULL_DATA) std::memcpy(f, image + m->off, m->len);
    bool fits = true;
    if (rs_is_null(m, &ind[m->col_no - 1])) {
      if (m->cnv == cnv_fn::date) {
        // A date column's NULL is the unknown date.
        std::memset(m->date->ud, 0xFF, 8);
        m->date->data = f;
        m->date->len = m->len;
        cv_ston_date(m->date);
      } else if (null_rec != nullptr) {
        std::memcpy(f, null_rec + m->off, m->len);
      }
    } else if (m->cnv == cnv_fn::text) {
      // The bytes as the column holds them, the rest of the field from the
      // null record image or blanks; a value longer than the field (or
      // of a length the driver could not tell) does not fit it.
      const u8 *slot = cnv_buf + m->cnv_off;
      if (got > m->len || got < 0) {
        fits = false;
      } else {
        std::memcpy(f, slot, static_cast<size_t>(got));
        for (u16 i = static_cast<u16>(got); i < m->len; ++i) f[i] = null_rec != nullptr ? null_rec[m->off + i] : ' ';
      }
    } else if (m->cnv != cnv_fn::none) {
      const u8 *slot = cnv_buf + m->cnv_off;
      // A text cut to its slot is no value the field can hold.
      if (m->bind_type == SQL_C_CHAR && (got >= m->cnv_len || got < 0)) fits = false;
      if (fits) fits = m->cnv == cnv_fn::date ? rs_date_2_dd(f, slot, m) : sb_mny_2_dd(f, slot, m);
    } else if ((got > m->len || got < 0) && m->bind_type == SQL_C_BINARY) {
      fits = false;
    } else if (got < m->len && got >= 0) {
      for (u16 i = static_cast<u16>(got); i < m->len; ++i) f[i] = null_rec != nullptr ? null_rec[m->off + i] : ' ';
    }
    if (!fits) {
      char text[200];
      std::snprintf(text, sizeof text, "The value of column %s of table %s does not fit its field", m->col_nam,
                    t->tbl_nam);
      la_sys_err(text, kFsUnexpected);
      *status = kFsUnexpected;
      ok = false;
    }
  }
  if ((od_st.dbg_log_code & kLogValues) != 0) dbg_log(od_st, kLogValues, "%p - fetched row\n", static_cast<void *>(t));
  return ok;
}

}  // namespace

bool sb_to_dd(tbl_id *t, const PFB *pfb, u8 *rec, u32 *status) {
  return to_dd(t, pfb, rec, rec, t->cnv_buf, static_cast<const SQLLEN *>(t->ind), status);
}

bool sb_row_to_dd(tbl_id *t, const PFB *pfb, u8 *rec, const connect *c, u32 i, u32 *status) {
  const row_shape r = row_shape_of(t, pfb->rec_len);
  const u8 *row = c->rows + static_cast<size_t>(i) * r.size;
  return to_dd(t, pfb, rec, row, row + r.cnv_off, reinterpret_cast<const SQLLEN *>(row + r.ind_off), status);
}

}  // namespace velt::sql
