// Statements of the file statements, ranges, read loops and SCAN over the
// files of dict/testing/dd_fix_files.h, and their named fixtures.
#pragma once

#include <vector>

#include "compile/testing/sc_testing.h"

namespace sc_testing {

inline constexpr u16 kVBegAt = 6;
inline constexpr u16 kVBegRead = 8;
inline constexpr u16 kVClose = 15;
inline constexpr u16 kVCreate = 22;
inline constexpr u16 kVDelete = 26;
inline constexpr u16 kVEndAt = 30;
inline constexpr u16 kVEndRead = 33;
inline constexpr u16 kVIfExist = 39;
inline constexpr u16 kVOpen = 51;
inline constexpr u16 kVRead = 59;
inline constexpr u16 kVReadNext = 60;
inline constexpr u16 kVRewrite = 64;
inline constexpr u16 kVScan = 66;
inline constexpr u16 kVScratch = 67;
inline constexpr u16 kVWrite = 84;

// A file statement of the application's file with the option bytes from
// offset 11 on.
stmt file_stmt(u16 verb, const char *ap, const char *file, const std::vector<u8> &opts = {});
// READ or READNEXT with HOLD, FAIL and the KEY IS text.
stmt read_stmt(u16 verb, const char *file, u8 hold, u8 fail, const char *key, const char *ap = "TST");
// BEG READ with HOLD and KEY IS; END READ.
stmt beg_read(const char *file, const char *key = "", u8 hold = 0, const char *ap = "TST");
stmt end_read(const char *file, const char *ap = "TST");
// BEG AT or END AT with the range operator and the value (a field of
// vap, or a literal when vap is blank).
stmt at_stmt(u16 verb, const char *file, u8 oper, const char *vap, const char *value, const char *ap = "TST");
// SCAN target = scanned (fields of TST unless given).
stmt scan_stmt(const char *target, const char *scanned, const char *sap = "TST", i16 occ = 0);

// The list with the named fixtures files, read-loop, read-open and scan.
std::vector<named> with_files(std::vector<named> v);

}  // namespace sc_testing
