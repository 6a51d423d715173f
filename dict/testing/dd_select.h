// The dictionary and SELECT design records of the child-constraint and
// field-map tests.
//
// Use the void helpers under ASSERT_NO_FATAL_FAILURE.
#pragma once

#include <vector>

#include "core/base.h"

namespace dd_testing {

// Files of application TST (version "00"):
//   CHF (keyed, record area 2000110, 44 bytes): primary key the group CHF
//     KEY of CHF A (4 at 0, field number 1) and CHF B (6 at 4, 2), unique;
//     key 1 CHF D (4 at 10, 4) with duplicates; the group CHF G (10 at 14)
//     of CHF G1 (4 at 14, 5) and the nested group CHF GN of CHF G2 (6 at
//     18, 6), both ending at CHF G2; CHF OCC (4 at 24, 3 occurrences, 7);
//     CHF HIGH (4 at 36, field number 300); last in the file the group
//     CHF BAD (4 at 40) whose last field CHF NONE does not exist.
//   PAR (no keys, 2000112, 44 bytes): PAR X (4 at 0, 1), PAR Y (6 at 4,
//     2), PAR TEN (10 at 10, 3), PAR LONG (12 at 20, 4), PAR OCC (4 at
//     32, 2 occurrences, 5), PAR NUM (binary 4 at 40, 6).
void select_files();

// One SELECT design record (144 bytes) of process type 2 "SELTEST": the
// child of frame (type 1, number 1), no image, identifier id; the target
// field of TST; the source of application src_ap (blank: src is a
// constant's text).
struct select_def {
  i32 id = 1;
  const char *target = "";
  u16 tocc = 0;
  const char *src_ap = "TST";
  const char *src = "";
  u16 socc = 0;
  char flag = ' ';
  u8 img = 0;
  u8 img_chld = 0;
};
std::vector<u8> select_rec(const select_def &d);

}  // namespace dd_testing
