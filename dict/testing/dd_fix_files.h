// The files of the file statements' tests, written as a dictionary compile
// leaves them (after dd_testing::test_application and the statement
// compiler's fixture application).
//
// Use the void helpers under ASSERT_NO_FATAL_FAILURE.
#pragma once

namespace dd_testing {

// TST's files (record and control areas from 2000060):
//   FONE (org 1, 10 bytes): FONE A, 10 characters.
//   FNUM (org 2, 12 bytes): FN BIN binary 4 at 0, FN PD packed 4 at 4.
//   FVAR (org 2, variable length, 20 bytes): FV TEXT.
//   FKEY (org 3, 40 bytes): key 0 FK CODE (6 at 0), key 1 FK NAME (10 at
//     6), FK NOTE (4 at 16, no key); the group FK GRP (element type 2) of
//     FK M1 (3 characters, 2 occurrences, at 20), the nested header FK SUB,
//     FK M2 (2 at 26), FK DT (an 8-byte binary date at 28) and the group
//     end FK GEND, its last member; the group FK BADG whose last member FK
//     NONE is not in the file.
//   FCLASS3 (class 3, org 2, 4 bytes): FC3 A.
//   FWIDE (org 3, no keys, 757 bytes): the groups FW MAX of FW M (1
//     character, 250 occurrences), FW SEGS of FW S (251 occurrences) and
//     FW BYTES of FW B (256 characters).
// Application 0DO (APPL record; its design files are memory files, left
// open) with DOFILE (org 1, FD A 10 characters);
// 0LA's OLDPATH (org 1, 28 bytes, OLD PATH) unless oldpath is false
// (0LA's work field SCANOPT FI NAM, 8 characters, is the predefined one).
void file_statements(bool oldpath = true);
// 0DO's memory design files alone, which live only in the process that
// writes them: a test on a copy of a root file_statements wrote writes them
// again.
void file_statements_memory();

}  // namespace dd_testing
