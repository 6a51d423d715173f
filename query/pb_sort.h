// The sort key compile: the compiled sort elements (records of the memory
// file "PB"/"SE", one per field, a group field giving one per member, the
// closing element last) laid out as the key part descriptors and the
// group table of a built query.
#pragma once

#include "core/base.h"

struct FQRY;
struct FDB;

// SORT_ELEM, 616 bytes.
namespace pb_se {
inline constexpr u32 kLen = 616;
inline constexpr u32 kGroup = 0;  // u8: the statement's place among those in force; 0 closing
inline constexpr u32 kOrder = 1;  // '+' or '-'
inline constexpr u32 kAp = 2;     // 3
inline constexpr u32 kCelem = 8;  // 604: the field's compiled element
inline constexpr u32 kOcc = 612;  // u16
}  // namespace pb_se

// Most sort statements in force: the group number and count are one byte,
// and a group's break needs the number after it.
inline constexpr u32 kPbMaxGroups = 254;
// Message: the query has more sort statements in force than its key can
// tell apart.
inline constexpr u32 kPbMsgTooManySorts = 115990;

// Describes the SORT_ELEM memory file: memory class, fixed 616-byte
// records, no keys.
void INIT_SORT_ELEM_FDB(FDB *fdb);

// True when groups sort statements in force fit the key; otherwise the
// message, with the query's application id and name, as a system error
// and false.
bool pb_sort_groups_fit(const FQRY *q, u32 groups);

// Lays out the key of the n elements (the closing element last) with
// groups statements in force into the block, from its pool: the
// descriptors, their count, the key length, the group table and the group
// count. Date parts get their compiled mask. False (after the message) for
// too many groups; an element type that cannot be sorted is a system error.
bool pb_lay_key(FQRY *q, const u8 *elems, u32 n, u32 groups);

struct pb_kpart;

// Compiles the query's sort statements in force (QSORT, restricted to the
// query) into the key layout, and decides its identifier (tag mode: the
// primary file's record address or primary key; no identifier file: the
// record address; else the identifier field's parts). False for a sort
// field that does not compile ("bad sort field name") or a group whose
// ELEMENT file does not open.
bool cmpl_sort(FQRY *q);
// The part's null value: the field's initial value from its file's record
// prototype or its work field's initial-value constant; none for a numeric
// field without a null value.
void get_null_val(FQRY *q, const u8 *se, pb_kpart *kp);
