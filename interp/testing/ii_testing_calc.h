// The arithmetic and test statements' part of the interpreter's test kit:
// further TST work fields, and fields of a running process set and read
// as text by their kind.
//
// Values as text (set and get alike):
//   binary fields: the stored integer, "-5", "40000";
//   packed fields: the stored digits as an integer (P5 holding 1.00 is
//     "100");
//   work variables: "digits/decimals" ("333333333333333/15"); set from
//     that form or from the number's text ("0.5", "e16" for 1 with 16
//     negative decimals);
//   alpha and date fields: the text, blank-padded.
#pragma once

#include <span>
#include <string>

#include "interp/testing/ii_testing.h"
#include "types/delem.h"

namespace ii_testing {

// TST work fields beside the fixture application's:
//   C2U binary 2 unsigned (5 digits), C2S binary 2 signed (3.1), C2H
//   binary 2 signed (3.2), C4S
//   binary 4 signed (9 digits), C3P packed 2 bytes (3 digits), DYMDH date
//   "~7Z~6Z~5Z~4Z" (alpha 8, year to hour), DYMD6 date "~7Z~6Z~5Z" (alpha
//   6, year to day), D8A and D8B dates "~8Z~7Z~6Z~5Z" (alpha 8, century to
//   day), A2 and A30 alpha.
void calc_fields();

// TST work fields written into TST's ELEMENT file, their area numbers
// from ano on; false when the file does not open or a write fails.
// Numbers have no masks; dates and texts the storage and display mask.
struct work_field {
  const char *name;
  cnv_type type;
  u16 len;
  u8 hi, lo;  // numbers: integer and decimal digits
  char sign;  // '1' signed
  const char *msk = "";
  u16 occurs = 1;
};
bool write_work_fields(std::span<const work_field> fields, u32 ano);

// The alpha conversions' work buffers grown to 512 bytes at least and
// filled with 0xFF, as a long conversion before would leave them.
void dirty_work_buffers();

// The kind of a field as the setters read it: 'b' binary signed, 'u'
// binary unsigned, 'p' packed, 'v' work variable, 'a' alpha or date.
char field_kind(const char *ap, const char *name);

// "AP.NAME" or "NAME" (TST; the 0LA work variables A to Z and AI to ZI by
// their names alone).
struct field_ref {
  std::string ap;
  std::string name;
};
field_ref field_of(const std::string &spec);

// Sets the field of the running process from its text; false when the
// module has no such field or the text does not fit.
bool set_field(process &p, const std::string &spec, const std::string &text);
// The field's value as text; "?" when the module has no such field.
std::string get_field(process &p, const std::string &spec);
// A work variable's value as text ("digits/decimals").
std::string var_text(const u8 *var);
// The field's bytes, for a test that it did not change.
std::string field_bytes(process &p, const std::string &spec);

}  // namespace ii_testing
