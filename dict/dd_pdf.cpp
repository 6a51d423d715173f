// 0LA's DOMAIN, RECORD and FIELD records for the predefined fields of
// dict/pdf.def. No text source holds them: the table is the one source of
// both the engine's offsets and the dictionary.
//
// Domains are named by shape: "PDF A<width>" alpha, "PDF U<digits>" and
// "PDF S<digits>" binaries of that many digits (signed with S), "PDF
// P<digits>.<decimals>" packed, "PDF DATE TIME" the 8-byte day and time,
// "PDF VARIABLE" the packed work variable, "PDF FILLER" one byte of an
// unnamed gap (a filler field takes the gap's length in occurrences); a
// token field's domain is its group's, a token domain.
#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <string_view>

#include "dict/dd_rec.h"
#include "dict/pdf.h"
#include "fms/fms.h"
#include "types/delem.h"

namespace velt::pdf {

namespace {

std::string domain_name(const field &f) {
  if (f.token[0] != 0) return f.token;
  switch (f.type) {
    case shape::A:
      return "PDF A" + std::to_string(f.width);
    case shape::U:
      return "PDF U" + std::to_string(f.digits);
    case shape::S:
      return "PDF S" + std::to_string(f.digits);
    case shape::P:
      return "PDF P" + std::to_string(f.digits) + "." + std::to_string(f.decimals);
    case shape::D:
      return "PDF DATE TIME";
    case shape::W:
      return "PDF VARIABLE";
  }
  return "";
}

const char *const kFiller = "PDF FILLER";

std::vector<u8> domain_of(const field &f) {
  dd_rec::domain_def d{.name = domain_name(f)};
  const std::string nines(f.digits, '9');
  if (f.token[0] != 0) {
    d.form = 2;
    d.len = 30;
    return dd_rec::domain(d);
  }
  switch (f.type) {
    case shape::A:
      d.len = f.width;
      break;
    case shape::U:
      d = {.name = d.name, .cls = 1, .mask = nines};
      break;
    case shape::S:
      d = {.name = d.name, .cls = 1, .mask = "-" + nines};
      break;
    case shape::P:
      d = {.name = d.name,
           .cls = 1,
           .form = 2,
           .mask = "-" + nines + (f.decimals != 0 ? "." + std::string(f.decimals, '9') : "")};
      break;
    case shape::D:
      d = {.name = d.name, .cls = 2, .mask = "0807060504030201"};
      break;
    case shape::W:
      // A mask of its digits, as every number the engine shows or sets.
      d = {.name = d.name, .cls = 1, .form = 3, .mask = "-" + nines};
      break;
  }
  return dd_rec::domain(d);
}

// The initial values of the fields a process reads before anything sets
// them: no mode and no phase (token 0 of their groups), and the children
// included. Every other field starts from its domain's NULL value.
struct initial {
  const char *field, *text;
};
constexpr initial kInitial[] = {
    {"MODE", "NONE"},
    {"INTERACTIVE PHASE", "NONE"},
    {"INCLUDE CHILDREN", "1"},
};

constexpr bool names_a_field(const char *name) {
  for (const field &f : kFields)
    if (std::string_view(f.name) == name) return true;
  return false;
}
static_assert(std::all_of(std::begin(kInitial), std::end(kInitial),
                          [](const initial &i) { return names_a_field(i.field); }),
              "an initial value of no predefined field");

std::string initial_text(const std::string &name) {
  for (const initial &i : kInitial)
    if (name == i.field) return i.text;
  return {};
}

std::vector<u8> field_rec(const std::string &name, const char *file, u32 seq, const std::string &domain, u16 occurs,
                          i8 r, i8 c) {
  dd_rec::field_def d{.name = name,
                      .file = file,
                      .seq = seq,
                      .base = domain,
                      .occurs = occurs,
                      .r = r,
                      .c = c,
                      .init = initial_text(name)};
  dd_rec::ident_of(name, d.ident);
  std::vector<u8> v = dd_rec::field(d);
  // No special role, as 0: the statement compiler takes an element of
  // usage type 1 for a literal, and these fields are set and looped on.
  v[offsetof(DELEM, usage_type)] = 0;
  return v;
}

std::string filler_name(const record &r, u16 off) {
  char b[23];
  std::snprintf(b, sizeof b, "%s FILLER %04u", r.name, static_cast<unsigned>(off));
  return b;
}

}  // namespace

design design_records() {
  design d;
  std::set<std::string> named;
  for (const field &f : kFields) {
    if (named.insert(domain_name(f)).second) d.domains.push_back(domain_of(f));
  }
  d.domains.push_back(dd_rec::domain({.name = kFiller, .len = 1}));
  for (u8 n = 0; n < kRecCount; ++n) {
    const record &r = kRecords[n];
    // Class 0: a record area, never opened.
    d.records.push_back(
        dd_rec::record({.name = r.name, .cls = 0, .org = kOrgSequential, .r = r.r, .c = r.c, .s = r.r}));
    u32 seq = 0;
    u16 at = 0;
    auto filler = [&](u16 upto) {
      if (upto > at) d.fields.push_back(field_rec(filler_name(r, at), r.name, ++seq, kFiller, upto - at, 0, 0));
    };
    for (const field &f : kFields) {
      if (f.record != n) continue;
      filler(f.off);
      d.fields.push_back(field_rec(f.name, r.name, ++seq, domain_name(f), 1, 0, 0));
      at = static_cast<u16>(f.off + f.width);
    }
    filler(r.len);
  }
  u32 work = 0;
  for (const field &f : kFields) {
    if (f.record == kRecCount) d.fields.push_back(field_rec(f.name, "", ++work, domain_name(f), 1, f.r, f.c));
  }
  return d;
}

}  // namespace velt::pdf
