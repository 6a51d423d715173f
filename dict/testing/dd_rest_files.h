// The restructure's fixture file RST in two dictionary versions, and its
// records.
//
// Version 1 (59 bytes, key R CODE): R CODE (binary 4 at 0), R NAME (alpha
// 10 at 4), R OLDNAME (alpha 3 at 14), R TAGS (alpha 3, 4 occurrences at
// 17), R AMOUNT (packed "9999.99", 4 bytes at 29), R D10 (alpha 10 at 33),
// R D16 (alpha 16 at 43).
// Version 2: R NAME widened to 20, R OLDNAME renamed R NEWNAME (its field
// identity kept), R TAGS with 10 occurrences, R AMOUNT narrowed to
// "99.99", R D10 and R D16 dates of century to day, and a new field R NEW
// (binary 2) at the end.
//
// Use the void helpers under ASSERT_NO_FATAL_FAILURE.
#pragma once

#include <string>
#include <vector>

#include "core/base.h"
#include "fms/fms.h"

namespace dd_testing {

inline constexpr u16 kRstLen1 = 59;
// The domains and version 1 of RST in the application (version "00").
void rest_v1(const char *app);
// RST's fields replaced by those of version 2.
void rest_v2(const char *app);
// RST's fields replaced by those of version 1 with R OLDNAME the primary
// key in place of R CODE: the records of rest_rec1 share its values.
void rest_v1_keyed_by_name(const char *app);
// Record i (from 1) of version 1: R CODE i, R NAME "NAME" and i, R OLDNAME
// "O" and i mod 100, R TAGS "T1" to "T4", R AMOUNT i x 2.50, R D10 and R
// D16 the date 2026-01-01 plus i mod 28 days as text ("2026-01-02", and
// in the universal form "2026010200000000").
std::vector<u8> rest_rec1(u32 i);
// A compiled file of TST in database db: its system-directory record, its
// data path in *path and its native description in *f (not yet created).
void rest_native_fdb(const char *db, const char *file, log_path *path, FDB *f);

}  // namespace dd_testing
