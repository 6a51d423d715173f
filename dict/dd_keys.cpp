// The one rule by which a key's members become key segments, shared by the
// file compile, the SUMMARY file, the native file description and the
// process compiler.
#include "dict/dd_elem.h"

namespace velt {

namespace {

// Lays out a key's members as segments and tells how many numbered fields an element takes.
// dd_key_segs walks the members in order, skips group markers and uses dd_part_count to space the
// field numbers of repeated occurrences. Binary storage of 8 bytes becomes two 4-byte segments.
bool binary_storage(cnv_type t) { return t == ET_BIN || t == ET_DATE_BIN_JUL || t == ET_DATE_BIN; }

}  // namespace

u16 dd_part_count(const DELEM *e) {
  if (e->fld_class != kFcDomain) return 0;
  const cnv_type t = e->elem_type;
  if ((t == ET_DATE_BIN_JUL || t == ET_DATE_BIN) && e->elem_len == 8) return 2;
  if (t == ET_PD_VAR) return 2;
  if (t == ET_DATE_PD_JUL && e->lo_digits < 5) return 2;
  return 1;
}

u16 dd_key_segs(const DELEM *const *members, u16 count, u8 order, SDB *out, u16 room) {
  u16 n = 0;
  auto add = [&](u16 fld, u16 off, u16 len, u8 type) {
    // The count rises even when nothing is written, so a call with null out gives the size needed.
    if (out != nullptr && n < room) init_sdb_func(&out[n], fld, off, len, type, order);
    ++n;
  };
  for (u16 i = 0; i < count; ++i) {
    const DELEM *e = members[i];
    if (e->fld_class == kFcGroup || e->fld_class == kFcGroupEnd) continue;
    const bool binary = binary_storage(e->elem_type);
    const bool split = binary && e->elem_len == 8;
    u16 cols = dd_part_count(e);
    if (split && cols < 2) cols = 2;
    if (cols == 0) cols = 1;
    const u16 occurs = e->occurs == 0 ? 1 : e->occurs;
    for (u16 j = 0; j < occurs; ++j) {
      // Field numbers step by cols even where one segment is written: a two-part work variable
      // with two occurrences from field 1 gives fields 1 and 3.
      const u16 fld = static_cast<u16>(e->fld_no + j * cols);
      const u16 off = static_cast<u16>(e->elem_off + j * e->elem_len);
      if (split) {
        add(fld, off, 4, kStBinary);
        add(static_cast<u16>(fld + 1), static_cast<u16>(off + 4), 4, kStBinary);
      } else {
        add(fld, off, e->elem_len, binary ? kStBinary : kStAlpha);
      }
    }
  }
  return n;
}

}  // namespace velt
