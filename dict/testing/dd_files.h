// Design records for the compile of files, domains and work fields: FIELD,
// RECORD, DOMAIN and TOKEN rows written into an application's design files,
// and the applications the compile's tests (and the transfer's and the
// bootstrap's) take: ORDERS, a file of every storage type, a
// variable-length file, a 2500-byte record, domains that refer to another
// application and to 0LA, work fields.
//
// Use the void helpers under ASSERT_NO_FATAL_FAILURE.
#pragma once

#include <string>
#include <vector>

#include "dict/testing/dd_testing.h"

namespace dd_testing {

// One FIELD record (604 bytes); a substring's start and length in start
// and len. Its field identity is unique unless ident is given.
struct field_def {
  const char *name;
  const char *file = "";  // blank: a work field
  u32 seq = 0;
  u8 cls = kFcDomain;
  const char *base = "";  // domain, base field, or the group's last field
  u16 occurs = 1;
  u8 key_type = 0xFF;
  u8 key_no = 0xFF;
  char dir = '+';
  char dup = ' ';
  u16 start = 0;
  u16 len = 0;
  u8 usage = 0;  // plain; 1 a field no statement sets
  i8 shr1 = 1, shr2 = 1, shr3 = 1;
  u32 ident = 0;
  u32 elem_no = 0;
};
std::vector<u8> field_rec(const field_def &d);

// One RECORD record (212 bytes).
struct record_def {
  const char *name;
  u8 cls = kClassDisk;
  u8 org = kOrgKeyed;
  char var = '0';
  i8 shr1 = 1, shr2 = 1, shr3 = 1;
  char option = '0';  // '1': the second element number takes the smaller share bytes
};
std::vector<u8> record_rec(const record_def &d);

// Rows written into the application's design files (version "00").
void add_fields(const char *app, const std::vector<field_def> &rows);
void add_records(const char *app, const std::vector<record_def> &rows);
void add_domains(const char *app, const std::vector<domain> &rows);
void add_tokens(const char *app, const char *dom, const std::vector<std::string> &texts);

// A data root with 0AD's dictionary and the application with all its
// design files, empty. compile_makes: ELEMENT, FILE and BITMAP are left
// for the compile to make (with their structure files, which the file
// manager's create of a data file reads).
void empty_app(const char *app, bool compile_makes = false);

// The domains of the fixtures: N2 (binary 2, "999"), N4 (binary 4), NNEG
// (binary 2, null -1), NAME10 (alpha 10), CODE3 (alpha 3), WHEN8 (an
// 8-byte binary date and time), PACKED (packed 4), FLAG (logic), COLOUR
// (a token domain with RED, GREEN), TEXT2498, A256, A150 and A44 (alpha of
// those lengths), N1 (binary 1), DAY4 (a 4-byte binary date of century to
// day).
void std_domains(const char *app);

// ORDERS: the SUMMARY example, a 2-byte primary key ORDER NO and a 10-byte
// ORDER NAME.
void orders(const char *app);
// ALLTYPES: every storage type, occurrences, a synonym, a substring, a key
// on a plain field with duplicates, a group key with occurrences and an
// 8-byte date, a key of key type 2 with a null value that is not zeros, and
// a date of century to day at offset 108 (112 bytes).
void alltypes(const char *app);
// VARLEN: a variable-length keyed file; BIG: a 2500-byte record.
void varlen(const char *app);
void big(const char *app);
// KEYS12: twelve keys: K0 to K10 (binary 4 at 0 to 40; K0 the primary
// key, the others with duplicates) and K11 (a signed binary 2 at 44,
// duplicates).
void twelve_keys(const char *app);
// REL1: a file of organisation 1 (one record by number): a binary number,
// a packed amount and a name.
void relative(const char *app);
// Work fields WCOUNT and WNAME.
void work_fields(const char *app);
// Application OTH with domain ODOM (alpha 6) and token domain OCOL; 0LA's
// domain LADOM; and in app REFDOM to ODOM, REFCOL to OCOL, REFLA to 0LA's
// LADOM.
void ref_domains(const char *app);

// Changes n bytes at off of a stored FIELD record; removes one.
void set_field(const char *app, const char *name, u16 off, const void *v, u16 n);
void del_field(const char *app, const char *name);

// The stored records after a compile.
std::vector<u8> file_rec_of(const char *app, const char *file);  // empty: none
std::vector<DELEM> elems_of(const char *app, const char *file);  // key 2 order
std::vector<u8> field_of(const char *app, const char *name);
std::vector<u8> domain_of(const char *app, u8 cls, const char *name);
// Every INITIAL record of the file in key order: kind, chunk, bytes.
struct init_chunk {
  u8 kind;
  u32 chunk;
  std::vector<u8> bytes;
};
std::vector<init_chunk> inits_of(const char *app, const char *file);
// Every record of a design file, in key 0 order, as bytes.
std::vector<std::vector<u8>> all_of(const char *app, const char *file);

// A shell command's exit status (-1 when it did not exit) and standard
// output.
struct run_result {
  int status = -1;
  std::string out;
};
run_result run_command(const std::string &cmd);

// The message numbers of a compile's outcome, each followed by a blank.
std::string numbers(const velt::dd_outcome &o);

}  // namespace dd_testing
