// The fuzz target of the ODBC build's column map: a table's columns as any
// database catalogue may describe them (any SQL type, any precision, in
// any number), over a file of fields of every element type the dictionary
// compiles, then a row fetched into the map's bindings as a driver writes
// it (every byte and length a driver may give, NULLs) and converted into
// the record, and the record's values made statement parameters again.
//
// The map either refuses the table (status 200280, no map) or ties every
// column to a place inside the record or inside the conversion buffer,
// each bound column's value type fitting the place it is fetched into;
// the conversion of a fetched row writes nothing outside its fields.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/com.h"
#include "core/mm.h"
#include "core/region.h"
#include "fms/fms.h"
#include "sql/fuzz/sql_fuzz.h"
#include "sql/od_table.h"

using namespace velt::sql;

namespace {

[[noreturn]] void fail(const char *what, const fld_map *m) {
  std::fprintf(stderr, "sb_map_fuzz: %s", what);
  if (m != nullptr)
    std::fprintf(stderr, " (column %s: type %d size %d, field type %u length %u, bind %d, slot %d+%d)", m->col_nam,
                 m->col_type, static_cast<int>(m->col_size), m->type, m->len, static_cast<int>(m->bind_type),
                 static_cast<int>(m->cnv_off), static_cast<int>(m->cnv_len));
  std::fprintf(stderr, "\n");
  std::abort();
}

// The fields a compiled file can hold: element type, length, highest and
// lowest digit or component, signed, storage mask.
struct kind {
  u8 type;
  u16 len;
  u8 hi, lo;
  bool sign;
  const char *mask;
};
constexpr kind kKinds[] = {
    {ET_ALP, 6, 0, 0, false, ""},
    {ET_ALP, 1, 0, 0, false, ""},
    {ET_ALP, 300, 0, 0, false, ""},
    {ET_ALP_ITEM, 4, 0, 0, false, ""},
    {ET_ALP_NOCNV, 3, 0, 0, false, ""},
    {ET_DATE_ALP, 8, 8, 5, false, "08070605"},
    {ET_DATE_ALP, 6, 4, 2, false, "040302"},
    {ET_DATE_ALP_JUL, 7, 8, 5, false, "0807005"},
    {ET_BIN, 1, 2, 0, false, ""},
    {ET_BIN, 1, 2, 0, true, ""},
    {ET_BIN, 2, 4, 0, true, ""},
    {ET_BIN, 4, 9, 0, true, ""},
    {ET_BIN, 4, 9, 0, false, ""},
    {ET_DATE_BIN_JUL, 4, 8, 5, false, "0807005"},
    {ET_DATE_BIN, 8, 8, 1, false, "0807-06-05 04:03:02.01"},
    {ET_DATE_BIN, 4, 8, 5, false, "08070605"},
    {ET_PD, 5, 7, 2, true, ""},
    {ET_PD, 3, 5, 0, false, ""},
    {ET_PD, 10, 17, 2, true, ""},
    {ET_DATE_PD_JUL, 4, 8, 5, false, "0807005"},
    {ET_DATE_PD, 5, 8, 5, false, "08070605"},
    {ET_LOG, 1, 0, 0, false, ""},
    {ET_DATE_UNIV, 16, 8, 1, false, ""},
};
constexpr size_t kKindCount = sizeof kKinds / sizeof kKinds[0];

// The SQL data types a catalogue gives, and some it should not.
constexpr i32 kTypes[] = {
    SQL_CHAR,     SQL_VARCHAR,   SQL_LONGVARCHAR, SQL_NUMERIC, SQL_DECIMAL,   SQL_FLOAT,     SQL_REAL,
    SQL_DOUBLE,   SQL_TYPE_DATE, SQL_DATE,        SQL_TIME,    SQL_TIMESTAMP, SQL_BIT,       SQL_TINYINT,
    SQL_SMALLINT, SQL_INTEGER,   SQL_BIGINT,      SQL_BINARY,  SQL_VARBINARY, -9 /* wide */, 0};
constexpr size_t kTypeCount = sizeof kTypes / sizeof kTypes[0];

// The bytes of the input, taken in turn; zero once they are used up.
struct input {
  const std::uint8_t *p;
  std::size_t n;
  u8 byte() {
    if (n == 0) return 0;
    --n;
    return *p++;
  }
  u16 word() { return static_cast<u16>(byte() | byte() << 8); }
};

// The bytes a fixed-size value type writes, 0 for one written to its
// buffer's length.
u32 ctype_size(i32 t) {
  switch (t) {
    case SQL_C_STINYINT:
    case SQL_C_UTINYINT:
    case SQL_C_TINYINT:
    case SQL_C_BIT:
      return 1;
    case SQL_C_SSHORT:
    case SQL_C_USHORT:
    case SQL_C_SHORT:
      return 2;
    case SQL_C_SLONG:
    case SQL_C_ULONG:
    case SQL_C_LONG:
    case SQL_C_FLOAT:
      return 4;
    case SQL_C_DOUBLE:
    case SQL_C_SBIGINT:
    case SQL_C_UBIGINT:
      return 8;
    case SQL_C_DATE:
    case SQL_C_TIME:
    case SQL_C_TYPE_DATE:
    case SQL_C_TYPE_TIME:
      return 6;
    case SQL_C_TIMESTAMP:
    case SQL_C_TYPE_TIMESTAMP:
      return 16;
    case SQL_C_CHAR:
    case SQL_C_BINARY:
      return 0;
    default:
      return 0xFFFF;
  }
}

constexpr u8 kGuard = 0xA5;
constexpr u32 kGuardLen = 32;

int one_input(const std::uint8_t *data, std::size_t size) {
  input in{data, size};
  // The file: its fields from the kinds, one after the other.
  const u32 n_elems = 1 + in.byte() % 12;
  std::vector<DELEM> elems(n_elems);
  u32 rec_len = 0;
  for (DELEM &e : elems) {
    std::memset(&e, 0, sizeof e);
    const kind &k = kKinds[in.byte() % kKindCount];
    const u8 how = in.byte();
    e.fld_class = (how & 0xE0) == 0xE0 ? static_cast<u8>(2 + how % 4) : 1;
    std::snprintf(e.elem_name, sizeof e.elem_name, "F%u", static_cast<unsigned>(&e - elems.data()));
    e.elem_type = k.type;
    e.elem_len = k.len;
    e.occurs = static_cast<u16>(1 + (how & 0x10 ? how % 3 : 0));
    e.hi_digits = k.hi;
    e.lo_digits = k.lo;
    e.signed_flag = k.sign ? '1' : '0';
    std::memset(e.elem_msk, ' ', kMaskLen);
    std::memcpy(e.elem_msk, k.mask, std::strlen(k.mask));
    e.elem_off = static_cast<u16>(rec_len);
    if (e.fld_class == 1) rec_len += static_cast<u32>(e.elem_len) * e.occurs;
  }
  if (rec_len == 0) rec_len = 1;
  // The table's columns as the catalogue gives them.
  const u32 n_cols = 1 + in.byte() % 24;
  std::vector<col_desc> cols(n_cols);
  for (col_desc &c : cols) {
    std::memset(&c, 0, sizeof c);
    std::snprintf(c.name, sizeof c.name, "c%u", static_cast<unsigned>(&c - cols.data()));
    const u8 t = in.byte();
    c.type = t < 0xF0 ? kTypes[t % kTypeCount] : static_cast<i8>(in.byte());
    const u8 how = in.byte();
    const u16 w = in.word();
    // Mostly sizes near the fields', some of any size.
    c.size = how < 0x80 ? static_cast<i32>(w % 320) : how < 0xF0 ? static_cast<i32>(w % 24) : static_cast<i16>(w);
    c.nullable = how & 1;
  }

  tbl_id t{};
  std::strcpy(t.tbl_nam, "fuzz");
  struct_arb s{nullptr, 0, n_elems, elems.data()};
  u32 status = 0;
  bool refused = false;
  fld_map *head = map_columns(&t, &s, cols, 0, &status, &refused);
  if (head == nullptr) {
    if (status != kFsNoStructRec) fail("a map refused without 200280", nullptr);
    if (t.map != nullptr || t.cnv_buf != nullptr || t.ind != nullptr) fail("a refused map left its buffers", nullptr);
    return 0;
  }
  if (status != 0) fail("a map built with a status", nullptr);

  // Every entry inside the record; the bound ones numbered in turn, each
  // fetched into a place its value type fits.
  i16 next_col = 1;
  for (const fld_map *m = head; m != nullptr; m = m->next) {
    if (m->off + m->len > rec_len) fail("an entry outside the record", m);
    if (m->col_no < 0) {
      if (m->cnv_off >= 0) fail("an unbound entry with a slot", m);
      continue;
    }
    if (m->col_no != next_col++) fail("the bound columns out of turn", m);
    if (m->pos < 1 || m->pos > n_cols) fail("a bind position outside the row", m);
    if (m->cnv != cnv_fn::none && m->cnv_off < 0) fail("a converted column without a slot", m);
    const u32 room = m->cnv_off >= 0 ? static_cast<u32>(m->cnv_len) : m->len;
    if (m->cnv_off >= 0 && (m->cnv_len <= 0 || m->cnv_off + m->cnv_len > t.cnv_size))
      fail("a slot outside the conversion buffer", m);
    const u32 fixed = ctype_size(m->bind_type);
    if (fixed == 0xFFFF) fail("an unknown value type", m);
    if (fixed > room) fail("a value type wider than its place", m);
    if (m->cnv == cnv_fn::date && m->date == nullptr) fail("a date without its block", m);
    if (m->cnv == cnv_fn::money && m->num == nullptr) fail("a number without its descriptor", m);
  }
  if (next_col - 1 != t.col_cnt) fail("the column count differs from the bound columns", nullptr);

  // A row as a driver fetches it: into the record or the slot, each place
  // written at most to its length (text with its NUL inside it), and an
  // indicator of the value's length, NULL, or no total.
  std::vector<u8> rec(rec_len + kGuardLen, kGuard);
  std::vector<u8> cnv(t.cnv_size + kGuardLen, kGuard);
  std::vector<SQLLEN> ind(t.col_cnt + 1u);
  u8 *pool_cnv = t.cnv_buf;
  t.cnv_buf = cnv.data();
  for (u32 i = 0; i < rec_len; ++i) rec[i] = in.byte();
  for (const fld_map *m = head; m != nullptr; m = m->next) {
    if (m->col_no < 0) continue;
    u8 *place = m->cnv_off >= 0 ? cnv.data() + m->cnv_off : rec.data() + m->off;
    const u32 room = m->cnv_off >= 0 ? static_cast<u32>(m->cnv_len) : m->len;
    const u8 how = in.byte();
    SQLLEN &n = ind[static_cast<size_t>(m->col_no - 1)];
    if (how >= 0xF8) {
      n = SQL_NULL_DATA;
      continue;
    }
    const u32 fixed = ctype_size(m->bind_type);
    const bool text = m->bind_type == SQL_C_CHAR;
    u32 wrote = fixed != 0 ? fixed : in.byte() % (room + 1);
    if (text && wrote == room) wrote = room - 1;
    for (u32 i = 0; i < wrote; ++i) {
      // Text mostly of digits, blanks and signs, as numbers and dates are.
      const u8 b = in.byte();
      place[i] = text && (b & 0x80) == 0 ? static_cast<u8>("0123456789 -.+"[b % 14]) : b;
      if (text && place[i] == 0) place[i] = '0';
    }
    if (text) place[wrote] = 0;
    // The value's whole length: what was written, or more (cut), or no
    // total.
    n = how < 0xC0 ? static_cast<SQLLEN>(wrote) : how < 0xF0 ? static_cast<SQLLEN>(wrote + in.byte()) : SQL_NO_TOTAL;
  }
  void *pool_ind = t.ind;
  t.ind = ind.data();
  std::vector<u8> before = rec;
  sb_to_dd(&t, nullptr, rec.data(), &status);
  for (u32 i = rec_len; i < rec.size(); ++i)
    if (rec[i] != kGuard) fail("the fetch wrote past the record", nullptr);
  for (u32 i = t.cnv_size; i < cnv.size(); ++i)
    if (cnv[i] != kGuard) fail("the fetch wrote past the conversion buffer", nullptr);
  // Only the mapped fields change.
  std::vector<bool> mapped(rec_len, false);
  for (const fld_map *m = head; m != nullptr; m = m->next)
    if (m->col_no > 0)
      for (u32 i = 0; i < m->len; ++i) mapped[m->off + i] = true;
  for (u32 i = 0; i < rec_len; ++i)
    if (!mapped[i] && rec[i] != before[i]) fail("the fetch changed a byte of no field", nullptr);

  // The record's values as statement parameters, each from its field.
  od_params.clear();
  std::string cmd;
  for (fld_map *m = head; m != nullptr; m = m->next) {
    if (m->col_no < 0) continue;
    fld_val v{m, static_cast<u16>(m->off), 0, rec.data(), nullptr, 0, kMarker};
    append_fld(&t, v, &cmd);
  }
  for (const od_param &p : od_params.p)
    if (!p.null && p.off + p.len > od_params.data.size()) fail("a parameter outside its data", nullptr);
  od_params.clear();

  t.cnv_buf = pool_cnv;
  t.ind = pool_ind;
  free_map(&t);
  return 0;
}

}  // namespace

int main(int argc, char **argv) { return sql_fuzz_main(argc, argv, one_input); }
