// Design records of a dictionary as its sources give them: DOMAIN, RECORD,
// FIELD and TOKEN images, ready to be written into an application's design
// files and compiled. What a source does not give is as a new record of
// the design tools leaves it: blank texts, no ranges, not compiled.
#pragma once

#include <string>
#include <vector>

#include "core/base.h"

namespace velt::dd_rec {

inline constexpr u16 kDomainLen = 584;
inline constexpr u16 kTokenLen = 60;

// A DOMAIN record. cls: 1 numeric, 2 date, 3 logic, 4 alpha; form: the
// storage form (numbers 1 binary, 2 packed, 3 work variable; alpha 1
// text, 2 token); len: an alpha domain's length when it has no mask.
struct domain_def {
  std::string name = {};
  u8 cls = 4;
  u8 form = 1;
  std::string mask = {};
  std::string null = {};
  u16 len = 0;
};
std::vector<u8> domain(const domain_def &d);

// A RECORD record. cls: 0 a record area never opened, 1 disk, 2 memory;
// r, c, s the share bytes (FILE offsets 97, 96, 95).
struct record_def {
  std::string name = {};
  u8 cls = 1;
  u8 org = 3;
  bool var = false;
  i8 r = 1, c = 1, s = 1;
  // Kept at a share category (r, c) of its own: a scoped file found at
  // that category's holder (kept_r 0: not kept).
  i8 kept_r = 0, kept_c = 0;
  // The description (30 characters; blank when not given).
  std::string desc = {};
};
std::vector<u8> record(const record_def &d);

// A FIELD record. kind: 1 domain field, 2 group header (base its last
// member), 4 substring (start from 1, len), 5 synonym; base the domain or
// the base field. file blank: a work field, with its share classes r, c.
// ident: the field identity, unique in the application. init: the
// field's initial value text (at most 60 characters; blank: the
// domain's).
struct field_def {
  std::string name = {};
  std::string file = {};
  u32 seq = 0;
  u8 kind = 1;
  std::string base = {};
  u16 occurs = 1;
  u16 start = 0, len = 0;
  u8 key_type = 0xFF, key_no = 0xFF;
  char dir = '+', dup = ' ';
  char opt = ' ';  // option code: '1' offers the field's key as an access path
  u8 opt2 = 0;     // field option 2: 1 a scan of the file shows the field
  i8 r = 1, c = 1;
  u32 ident[2] = {0, 0};
  std::string init = {};
};
std::vector<u8> field(const field_def &d);

// The field identity of a source's field: two hashes of its name, which
// is unique in the application. A field keeps its identity while its name
// stays, wherever the source moves it, so that the structure comparison
// of a rebuild knows it again.
void ident_of(const std::string &name, u32 out[2]);

// A TOKEN record of a domain's group.
std::vector<u8> token(const std::string &group, u32 number, const std::string &text);

}  // namespace velt::dd_rec
