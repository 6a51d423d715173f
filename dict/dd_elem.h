// The element block of the MELEM memory file: an ELEMENT record and the
// working fields only the compile uses; the rule by which a key's members
// become key segments; the element routines of the compile (masks, ranges,
// record images).
#pragma once

#include <cstddef>

#include "core/base.h"
#include "fms/fms.h"
#include "types/delem.h"

struct dd_blk;

// Element block, 600 bytes: the ELEMENT record, then 8 compile-only bytes
// that are never written to the ELEMENT file.
struct dd_elem {
  DELEM elem;
  u8 null_neg;         // 592 the null value text holds a minus sign
  u8 msk_signed;       // 593 the numeric storage mask holds a sign position
  u8 null_int_digits;  // 594 digits of the null value before its decimal point
  u8 msk_int_digits;   // 595 digit positions of the storage mask before its decimal point
  u16 part_cnt;        // 596 columns one occurrence counts as
  u8 spare[2];         // 598
};
static_assert(sizeof(dd_elem) == 600);
static_assert(offsetof(dd_elem, null_neg) == 592 && offsetof(dd_elem, msk_signed) == 593 &&
              offsetof(dd_elem, null_int_digits) == 594 && offsetof(dd_elem, msk_int_digits) == 595 &&
              offsetof(dd_elem, part_cnt) == 596 && offsetof(dd_elem, spare) == 598);

// Field classes (ELEMENT offset 27).
inline constexpr u8 kFcDomain = 1;
inline constexpr u8 kFcGroup = 2;
inline constexpr u8 kFcGroupEnd = 3;
inline constexpr u8 kFcSubstr = 4;
inline constexpr u8 kFcSynonym = 5;

// Range operators of fields and domains.
inline constexpr u8 kRngEqual = 1;
inline constexpr u8 kRngAtLeast = 2;
inline constexpr u8 kRngGreater = 3;
inline constexpr u8 kRngAtMost = 4;
inline constexpr u8 kRngLess = 5;
inline constexpr u8 kRngNone = 0xFF;

namespace velt {

// The columns one occurrence of the element counts as: 2 for an 8-byte
// binary date (date and time words), a packed work variable and a Julian
// packed date whose lowest component is below 5; 1 for every other domain
// field; 0 for group headers and ends, substrings and synonyms (as a key
// member each of these counts one column per occurrence).
u16 dd_part_count(const DELEM *e);

// The key segments of a key whose members are given in order (one field,
// or a group's members). Each member gives one segment per occurrence j:
// offset + j x length, field number + j x its columns per occurrence; an
// 8-byte binary (types 5 to 7) gives two 4-byte binary segments, the second
// at field number + 1 and offset + 4. Group headers and ends give nothing.
// Segment type 8 for binary storage (types 5, 6, 7), 1 for every other;
// every segment takes the order given. Writes at most room segments into
// out (null: none) and answers how many the key has.
u16 dd_key_segs(const DELEM *const *members, u16 count, u8 order, SDB *out, u16 room);

}  // namespace velt

// ---- The element of a field -----------------------------------------------------

// The element block of a domain field (class 1) from its DOMAIN record
// (584 bytes, compiled) and FIELD record (604 bytes). Runs every step even
// after a faulty mask, null value or range and then answers false; the
// messages are in the compile's message files. The caller sets the offset,
// the part count, the area number and the field number.
bool bld_elem(dd_blk *b, const u8 *dom, const u8 *fld, dd_elem *e);
// The element block of a group header, group end, substring or synonym
// from its FIELD record; for a substring or synonym the block already holds
// the base field's element. A group header is alpha (type 1), unsigned.
// Always true.
bool cpy_elem(const u8 *fld, dd_elem *e);
// Records the element's special role (its usage type) in the FILE record
// being compiled, by the domain class; false with the message when the role
// is already taken.
bool fi_usage_type(dd_blk *b, u8 *fi, const dd_elem *e, u8 dom_class);

// ---- Mask parsing, ranges and record images ------------------------------------

// Status of a number that does not fit the field asked for.
inline constexpr u32 kDdNoFit = 100860;

// Converts len characters of text (digits, one '.', '-') to an integer scaled
// to dec decimal places, stored in width bytes (1, 2, 0 or 4); a nonzero
// sign allows a minus sign. False with the message number in *status.
bool bin_etoi(const char *text, void *value, u8 dec, u16 len, u8 width, u8 sign, u32 *status);

// The physical attributes of a domain field's element from its domain
// record (DOMAIN, 584 bytes). False after a message.
bool parse_msk(dd_blk *b, dd_elem *e, const u8 *dom);

// Narrows the bounds of a binary element by one domain range.
bool vfy_dom_rng(dd_blk *b, const char *value, u8 op, dd_elem *e, i64 *min, i64 *max);
// Checks the field's own low and high range values by its domain's class.
bool vfy_fld_rng(dd_blk *b, const u8 *fld, const u8 *dom, dd_elem *e);
// Checks one numeric range value against the element.
bool vfy_no_rng(dd_blk *b, const char *value, dd_elem *e);

// The NULL and INITIAL slots of the element in the compile block's images.
bool null_etoi(dd_blk *b, dd_elem *e);
bool init_etoi(dd_blk *b, dd_elem *e);
