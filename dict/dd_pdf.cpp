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
#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "core/ut.h"
#include "dict/dd.h"
#include "dict/dd_elem.h"
#include "dict/pdf.h"
#include "fms/fms.h"

namespace velt::pdf {

namespace {

constexpr u16 kDomainLen = 584;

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

// A DOMAIN record: class 1 numeric, 2 date, 4 alpha; form the storage
// form; an alpha domain's length when it has no mask.
std::vector<u8> domain_rec(const std::string &name, u8 cls, u8 form, const std::string &mask, u16 len) {
  std::vector<u8> r(kDomainLen, ' ');
  r[0] = 0;
  ut_cpy_fill(r.data() + 1, name.c_str(), 22);
  std::memset(r.data() + 72, 0xFF, 8);  // not compiled
  put_u16le(r.data() + 80, len);
  r[82] = r[83] = cls;
  r[84] = 0;
  r[85] = form;
  ut_cpy_fill(r.data() + 86, mask.c_str(), 60);
  r[304] = r[305] = kRngNone;
  r[492] = 2;
  r[493] = 0;  // alpha sub-type: plain
  r[494] = 0;
  r[495] = '1';
  r[497] = '0';
  return r;
}

std::vector<u8> domain_of(const field &f) {
  const std::string name = domain_name(f);
  if (f.token[0] != 0) return domain_rec(name, 4, 2, "", 30);
  const std::string nines(f.digits, '9');
  switch (f.type) {
    case shape::A:
      return domain_rec(name, 4, 1, "", f.width);
    case shape::U:
      return domain_rec(name, 1, 1, nines, 0);
    case shape::S:
      return domain_rec(name, 1, 1, "-" + nines, 0);
    case shape::P:
      return domain_rec(name, 1, 2, "-" + nines + (f.decimals != 0 ? "." + std::string(f.decimals, '9') : ""), 0);
    case shape::D:
      return domain_rec(name, 2, 1, "0807060504030201", 0);
    case shape::W:
      return domain_rec(name, 1, 3, "", 0);
  }
  return {};
}

// A RECORD record of file class 0 (a record area, never opened).
std::vector<u8> record_rec(const record &d) {
  std::vector<u8> r(kRecordLen, ' ');
  ut_cpy_fill(r.data(), d.name, 8);
  r[kFiClass] = 0;
  r[kFiOrg] = kOrgSequential;
  r[kFiOption] = '0';
  r[kFiShr2] = r[kFiShr2 + 1] = 0;
  r[kFiVarLen] = '0';
  r[19] = r[20] = r[21] = '0';
  r[kFiShr] = static_cast<u8>(d.r);
  r[kFiShr + 1] = static_cast<u8>(d.c);
  r[kFiShr + 2] = static_cast<u8>(d.r);
  std::memset(r.data() + kFiRecLen, 0, kRecordLen - kFiRecLen);
  return r;
}

// A domain FIELD record. Field identities are {record + 1, sequence} and
// {0, n} for the work fields: unique, and the same in every build.
std::vector<u8> field_rec(const std::string &name, const char *file, u32 seq, const std::string &domain, u16 occurs,
                          i8 r, i8 c, u32 ident0) {
  std::vector<u8> v(kFieldLen, ' ');
  auto *e = reinterpret_cast<DELEM *>(v.data());
  e->elem_no = 0;
  e->wrk_flag = file[0] == 0 ? '1' : '0';
  ut_cpy_fill(e->elem_name, name.c_str(), 22);
  e->fld_class = kFcDomain;
  ut_cpy_fill(e->base_name, domain.c_str(), 22);
  e->elem_off = 0;
  e->elem_len = 0;
  e->occurs = occurs;
  ut_cpy_fill(e->fi_name, file, 8);
  e->seq_no = seq;
  e->add_stamp[0] = ident0;
  e->add_stamp[1] = seq;
  e->chg_stamp[0] = e->chg_stamp[1] = 0;
  stamp_clear(e->cmpl_stamp);
  e->opt_code = ' ';
  e->fld_opt1 = e->fld_opt2 = 0;
  e->shr_opt1 = r;
  e->shr_opt2 = c;
  e->shr_opt3 = r;
  e->usage_type = 1;
  e->key_type = 0xFF;
  e->key_no = 0xFF;
  e->key_dir = '+';
  e->dup_opt = ' ';
  e->lo_rng_op = e->hi_rng_op = kRngNone;
  v[525] = v[529] = v[531] = 0;
  v[kFldDomClass] = 0;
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
  d.domains.push_back(domain_rec(kFiller, 4, 1, "", 1));
  for (u8 n = 0; n < kRecCount; ++n) {
    const record &r = kRecords[n];
    d.records.push_back(record_rec(r));
    u32 seq = 0;
    u16 at = 0;
    auto filler = [&](u16 upto) {
      if (upto > at) d.fields.push_back(field_rec(filler_name(r, at), r.name, ++seq, kFiller, upto - at, 0, 0, n + 1u));
    };
    for (const field &f : kFields) {
      if (f.record != n) continue;
      filler(f.off);
      d.fields.push_back(field_rec(f.name, r.name, ++seq, domain_name(f), 1, 0, 0, n + 1u));
      at = static_cast<u16>(f.off + f.width);
    }
    filler(r.len);
  }
  u32 work = 0;
  for (const field &f : kFields) {
    if (f.record == kRecCount) d.fields.push_back(field_rec(f.name, "", ++work, domain_name(f), 1, f.r, f.c, 0));
  }
  return d;
}

}  // namespace velt::pdf
