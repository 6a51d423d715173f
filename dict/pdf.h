// The predefined fields of the runtime application 0LA, from dict/pdf.def:
// the records PDF0 and PDF2 to PDF7 (IRA slots 1 to 14, record then
// control area), the work fields that follow them, and the offset of each
// field the engine reaches by record and offset.
//
//   velt::pdf::kPdfMode           offset of MODE in PDF6
//   velt::pdf::kPdfModeLen        its width
//   velt::pdf::rec_len(PDF6)      the record's length
//
// The table is checked here when the engine compiles: every field lies
// inside its record and no two fields of one record share a byte, a
// binary or packed field's width is the one its digits give, and a record
// or work field's share classes make a category 0 to 12.
#pragma once

#include <cstddef>
#include <vector>

#include "core/base.h"

namespace velt::pdf {

// How a field's value is stored (the type column).
enum class shape : u8 {
  A,  // alpha
  U,  // unsigned binary
  S,  // signed binary
  P,  // packed decimal
  D,  // binary date and time: day number and time, 8 bytes
  W,  // packed work variable: 8 bytes and a decimals byte
};

enum rec : u8 {
#define PDF_RECORD(name, len, r, c, why) name,
#define PDF_FIELD(...)
#define PDF_WORK(...)
#include "dict/pdf.def"
#undef PDF_RECORD
#undef PDF_FIELD
#undef PDF_WORK
  kRecCount
};

struct record {
  const char *name;
  u16 len;
  i8 r, c;  // share classes
  const char *why;
};

// One field. A work field has record kRecCount and offset 0.
struct field {
  const char *name;
  bool trace;
  rec record;
  u16 off;
  u16 width;
  shape type;
  u8 digits, decimals;
  const char *token;  // "" none
  i8 r, c;            // work fields: share classes
};

inline constexpr record kRecords[] = {
#define PDF_RECORD(name, len, r, c, why) {#name, len, r, c, why},
#define PDF_FIELD(...)
#define PDF_WORK(...)
#include "dict/pdf.def"
#undef PDF_RECORD
#undef PDF_FIELD
#undef PDF_WORK
};

#define PDF_RECORD(...)
#define PDF_FIELD(name, trace, rc, off, width, type, digits, dec, token, k) \
  {name, trace != 0, rc, off, width, shape::type, digits, dec, token, 0, 0},
#define PDF_WORK(name, trace, width, type, digits, dec, token, r, c, k) \
  {name, trace != 0, kRecCount, 0, width, shape::type, digits, dec, token, r, c},
inline constexpr field kFields[] = {
#include "dict/pdf.def"
};
#undef PDF_RECORD
#undef PDF_FIELD
#undef PDF_WORK

// Offsets and widths of the record fields; widths of the work fields.
#define PDF_RECORD(...)
#define PDF_FIELD(name, trace, rc, off, width, type, digits, dec, token, k) \
  inline constexpr u16 k = off;                                             \
  inline constexpr u16 k##Len = width;
#define PDF_WORK(name, trace, width, type, digits, dec, token, r, c, k) inline constexpr u16 k##Len = width;
#include "dict/pdf.def"
#undef PDF_RECORD
#undef PDF_FIELD
#undef PDF_WORK

constexpr u16 rec_len(rec r) { return kRecords[r].len; }

// Share category of classes (r, c): 4 x (r - 1) + c + 1, 0 when r is 0
// or less; -1 for classes no category has.
constexpr int category(i8 r, i8 c) {
  if (r < -1 || r > 3 || c < -1 || c > 3) return -1;
  return r >= 1 && c >= 0 ? 4 * (r - 1) + c + 1 : 0;
}

// The width a binary of these digits takes (what the dictionary compile
// gives a domain of that many digits), 0 for more than 10.
constexpr u16 bin_width(u8 digits, bool sign) {
  if (digits > 10) return 0;
  u64 max = 1;
  for (u8 i = 0; i < digits && i < 10; ++i) max *= 10;
  --max;
  if (sign) return max <= 127 ? 1 : max <= 32767 ? 2 : 4;
  return max <= 255 ? 1 : max <= 65535 ? 2 : 4;
}

// Whether a field's width is the one its type gives. A token field's
// width comes from its group's highest number; 1, 2 or 4.
constexpr bool width_ok(const field &f) {
  if (f.token[0] != 0) return f.type == shape::U && (f.width == 1 || f.width == 2 || f.width == 4);
  switch (f.type) {
    case shape::A:
      return f.width >= 1 && f.digits == 0 && f.decimals == 0;
    case shape::U:
      return f.decimals == 0 && f.digits >= 1 && bin_width(f.digits, false) == f.width;
    case shape::S:
      return f.decimals == 0 && f.digits >= 1 && bin_width(f.digits, true) == f.width;
    case shape::P:
      return f.digits + f.decimals <= 15 && (f.digits + f.decimals + 2) / 2 == f.width;
    case shape::D:
      return f.width == 8;
    case shape::W:
      return f.width == 9;
  }
  return false;
}

// Every record field inside its record, no two fields of a record on the
// same bytes, widths as their types give, share classes that make a
// category. Takes any table, so that a check of a broken one can be
// compiled too.
template <size_t N>
constexpr bool table_ok(const field (&t)[N]) {
  for (size_t i = 0; i < N; ++i) {
    const field &f = t[i];
    if (!width_ok(f)) return false;
    if (f.record == kRecCount) {
      if (f.off != 0 || category(f.r, f.c) < 0) return false;
      continue;
    }
    if (f.record > kRecCount || f.off + f.width > kRecords[f.record].len) return false;
    for (size_t j = 0; j < i; ++j) {
      const field &g = t[j];
      if (g.record == f.record && g.off < f.off + f.width && f.off < g.off + g.width) return false;
    }
  }
  for (const record &r : kRecords)
    if (category(r.r, r.c) < 0) return false;
  return true;
}

static_assert(table_ok(kFields), "dict/pdf.def: a field outside its record, on another's bytes, or of a wrong width");

// The module's IRA slots 1 to 14 are these records in this order.
static_assert(kRecCount == 7);

// 0LA's design records for the table, in the order they are written: the
// DOMAIN records (one per width and type, the token groups' and the
// fillers'), a RECORD record per record, and the FIELD records (each
// record's fields in sequence with fillers naming the gaps, then the work
// fields). Compiled, they give the records and work fields above.
struct design {
  std::vector<std::vector<u8>> domains, records, fields;
};
design design_records();

}  // namespace velt::pdf
