// The statements of the attribute and screen item tests, and their named
// fixtures "attrs" and "screen".
#pragma once

#include <string>
#include <vector>

#include "compile/testing/sc_testing.h"

namespace sc_testing {

inline constexpr u16 kVAtField = 5;
inline constexpr u16 kVBlank = 9;
inline constexpr u16 kVBlink = 10;
inline constexpr u16 kVBright = 11;
inline constexpr u16 kVDefine = 25;
inline constexpr u16 kVDim = 27;
inline constexpr u16 kVDisplay = 28;
inline constexpr u16 kVInverse = 41;
inline constexpr u16 kVNoInput = 46;
inline constexpr u16 kVNoUline = 48;
inline constexpr u16 kVNormal = 49;
inline constexpr u16 kVOkInput = 50;
inline constexpr u16 kVPosition = 56;
inline constexpr u16 kVUline = 81;
inline constexpr u16 kVUndefine = 82;
inline constexpr u16 kVFont = 92;
inline constexpr u16 kVColor = 93;
inline constexpr u16 kVPicture = 94;
inline constexpr u16 kVBrowse = 95;
inline constexpr u16 kVGetAttr = 97;
inline constexpr u16 kVPutAttr = 98;
inline constexpr u16 kVDelAttr = 99;
inline constexpr u16 kVMoveAttr = 100;
inline constexpr u16 kVGetAttrs = 101;
inline constexpr u16 kVPutAttrs = 102;
inline constexpr u16 kVDelAttrs = 103;

// An occurrence or appearance operand: a literal (kind 0), a work variable
// of 0LA (kind 1, its name), none (kind 2).
struct num {
  i16 n = 0;
  u16 kind = 2;
  const char *var = "";
};
inline num lit_n(i16 n) { return {n, 0, ""}; }
inline num var_n(const char *v) { return {0, 1, v}; }

// A screen item statement of the field (blank application and name when
// null), in event point 43.
stmt item_stmt(u16 verb, const char *ap = nullptr, const char *name = nullptr, num occ = {}, num app = {});

// GETATTR target = file's attribute; PUTATTR and MOVEATTR file's
// attribute = field (a literal when fld_ap is blank); DELATTR; the record
// statements of two files.
stmt getattr_stmt(const char *fld_ap, const char *fld, const char *ap, const char *file, const char *attr);
stmt putattr_stmt(u16 verb, const char *ap, const char *file, const char *attr, const char *fld_ap, const char *fld);
stmt delattr_stmt(const char *ap, const char *file, const char *attr);
stmt attrs_stmt(u16 verb, const char *ap1, const char *file1, const char *ap2, const char *file2);

// What velt_scdump (the program's path) prints for a named fixture, and
// its exit status.
std::string scdump_fixture(const char *program, const char *name, int *status);

// The list with the named fixtures attrs and screen.
std::vector<named> with_items(std::vector<named> v);

}  // namespace sc_testing
