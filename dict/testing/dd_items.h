// Compiled dictionaries of the attribute and screen item statements'
// tests, written straight into the design files (dd_testing::write_design).
//
// Use the void helpers under ASSERT_NO_FATAL_FAILURE.
#pragma once

namespace dd_testing {

// Files of application TST (version "00") whose field names start with the
// file's name and a blank, as the dictionary names a file's fields:
//   ATTRFILE (keyed, record area 2000090, 40 bytes): primary key ATTRFILE
//     ID (6 characters at 0); ATTRFILE ABCDEFGHIJKLM (22 characters of
//     name, 10 at 6); the group ATTRFILE GRP of ATTRFILE NUM (binary 4 at
//     16) with its end ATTRFILE GRP END; substring ATTRFILE SUB and
//     synonym ATTRFILE SYN of ATTRFILE ID; ATTRFILE NOTE (20 at 20).
//   AF (no keys, 2000092, 24 bytes): AF ABCDEFGHIJKLMNOPQRS (22
//     characters, 10 at 0) and AF CODE (4 at 10); its 14-character
//     attribute names ABCDEFGHIJKLMN and CODE.
//   CLASHF (no keys, 2000094, 20 bytes): CLASHF ATTRIBUTENAMES1 and CLASHF
//     ATTRIBUTENAMES2, whose attribute names meet in 14 characters.
//   BIGKEY (keyed, 2000096, 140 bytes): primary key BIGKEY ID of 130
//     characters and BIGKEY NOTE (10 at 130).
void attr_files();

// The runtime application's file "DEFINE  " (record area 1000091, 115
// bytes): row, column, rows and columns (binary 4 at 0, 4, 8, 12), the
// display field's application (3 at 16) and name (22 at 19), the mask (60
// at 41) and the flags of 101 to 114; TST's work field WUSAGE1 (4
// characters, usage type 1).
void screen_files();

}  // namespace dd_testing
