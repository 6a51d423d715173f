// The test kit of VERIFY, PRINT and the property statements: labelled
// fields of every kind VERIFY checks, processes with a frame whose event
// point 21 holds PRINT, the system error log in a file, and the ATRIBUTE
// property file of TST with a reader of its records.
//
// Use the void helpers under ASSERT_NO_FATAL_FAILURE.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "compile/testing/sc_testing.h"
#include "interp/testing/ii_testing.h"

namespace ii_vfy_testing {

inline constexpr u16 kVVerify = 96;
inline constexpr u16 kVPrint = 57;

// ii_ld_testing::start (its token field BTOK of domain COLOUR: RED 1,
// GREEN 2, BLUE 3), the range fields of the compiler's kit (RHIGH: at
// most 100, label "HIGH LIMIT"), the property fixture's files of
// dd_testing::attr_files (ATTRFILE keyed by ATTRFILE ID, 6 characters; AF;
// BIGKEY) and these TST work fields, each labelled:
//   VLOG logic "ACTIVE FLAG"; VP52 packed 4 bytes 5.2 "PRICE"; VP3 packed
//   3 bytes described with 6 digits "COUNT"; VVAR a packed work variable
//   "WORK VALUE"; VDALP alpha date DD/MM/CCYY "START DATE"; VDBIN binary
//   date and time "STAMP"; VDPD packed date CCYYMMDD "DUE DATE"; VDUNIV
//   universal "WHEN"; VTOK binary 2, a token field of domain COLOUR,
//   "COLOUR CODE"; VNUM binary 4 signed, 7.2 under the display
//   mask "9,999,999.99-", "AMOUNT"; VBIG packed 11 bytes of 20 digits
//   under the display mask "99999", "BIG NUMBER".
// The system error log goes to a file of its own (VELT_SYS_ERR_LOG).
// A blank APPL record serves the date fields' compile.
void start();
// Takes the points and the log away.
void stop();
// Everything the log holds so far.
std::string sys_err_log();

// VERIFY of a TST field with the failure action.
sc_testing::stmt verify(const char *name, u8 action);
// PRINT of a TST field at the first column, rows and columns given.
sc_testing::stmt print(const char *field, i16 col, i16 rows, i16 cols);

// Writes a date (universal components, century first) in the field's
// storage form; false when it does not store.
bool store_date(u8 *field, const char *name, const i8 ud[8]);

// A process of the type with frame 1 (type 1) whose event point 21 holds
// the statements, defined and loaded.
struct framed {
  framed(u8 type, const char *name, std::vector<sc_testing::stmt> stmts);
  // Runs frame 1's event point 21 under a scope frame: the end status.
  u32 run();
  std::unique_ptr<ii_testing::process> p;
};

// ii_testing::define, then the process built once so that the record
// images of the files it names are in the record cache, as a loaded
// process needs them.
void define_with_images(const char *name, std::vector<sc_testing::stmt> stmts);

// Gives every location inside an area its slot where the loaded process
// left it without one (a field past the first location's length, as the
// second field of a record whose first field alone sized its area).
void locations_inside_areas(ii_testing::process &p);

// ---- The property file ----

// Makes TST's ATRIBUTE file (empty).
void make_property_file();
// Its records, "object|name|value" each with trailing blanks cut, in key
// order.
std::vector<std::string> properties();

}  // namespace ii_vfy_testing
