// Properties: named text values of objects, kept in the ATRIBUTE property
// files (one per application and database), each opened once and cached
// for the rest of the run.
#pragma once

#include "core/base.h"
#include "fms/fms.h"

namespace velt {
inline constexpr u16 kPropLen = 406;
inline constexpr u32 kPropClass = 0;    // 8: object class
inline constexpr u32 kPropObject = 8;   // 128: object name
inline constexpr u32 kPropName = 136;   // 14: property name
inline constexpr u32 kPropValue = 150;  // 256: the value
inline constexpr u32 kPropObjectLen = 128;
inline constexpr u32 kPropValueLen = 256;
}  // namespace velt

// The property record: 406 bytes, one unique key of class, object name and
// property name (the path is the caller's).
void INIT_DPROP_FDB(FDB *fdb, KDB *kdb, SDB *sdb);
// The property file of the application, version and database (blank:
// none); null when it cannot be opened. 0SA's lies on the system
// administration path whatever the database.
arb *pi_get_prop_arb(const char *app, const char *ver, const char *db, u32 scope);
// An object name longer than 128 characters is refused by every operation:
// GET gives blanks and 0, the others 0.
// 1 when found; the value, or 256 blanks.
u8 pi_get_prop(arb *a, const char *cls, const char *obj, u32 len, const char *prop, char *value);
// Stores the value; an all-blank value deletes the property.
u8 pi_put_prop(arb *a, const char *cls, const char *obj, u32 len, const char *prop, const char *value);
// 1 when deleted or not there.
u8 pi_del_prop(arb *a, const char *cls, const char *obj, u32 len, const char *prop);
// Renames, over the first len characters, every property from {class, old
// name, property} on whose object name begins with the old name; 0 when a
// rewrite failed.
u8 pi_move_prop(arb *a, const char *cls, const char *new_obj, u32 len, const char *prop, const char *old_obj);
// A property of a system object, its first out_len characters (or blanks).
u8 pi_get_sa_prop(const char *cls, const char *obj, u32 len, const char *prop, char *out, u32 out_len);
