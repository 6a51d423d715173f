// Design records from their sources' fields (see dd_rec.h).
#include "dict/dd_rec.h"

#include <algorithm>
#include <cstring>

#include "core/ut.h"
#include "dict/dd.h"
#include "dict/dd_elem.h"

namespace velt::dd_rec {

std::vector<u8> domain(const domain_def &d) {
  std::vector<u8> r(kDomainLen, ' ');
  r[0] = 0;
  ut_cpy_fill(r.data() + 1, d.name.c_str(), 22);
  std::memset(r.data() + 72, 0xFF, 8);  // not compiled
  put_u16le(r.data() + 80, d.len);
  r[82] = r[83] = d.cls;
  r[84] = 0;
  r[85] = d.form;
  ut_cpy_fill(r.data() + 86, d.mask.c_str(), 60);
  r[304] = r[305] = kRngNone;
  ut_cpy_fill(r.data() + 459, d.null.c_str(), 33);
  r[492] = 2;
  r[493] = 0;  // alpha sub-type: plain
  r[494] = 0;
  r[495] = '1';
  r[497] = '0';
  return r;
}

std::vector<u8> record(const record_def &d) {
  std::vector<u8> r(kRecordLen, ' ');
  ut_cpy_fill(r.data(), d.name.c_str(), 8);
  r[kFiClass] = d.cls;
  r[kFiOrg] = d.org;
  r[kFiOption] = d.kept_r != 0 ? '1' : '0';
  r[kFiShr2] = static_cast<u8>(d.kept_r);
  r[kFiShr2 + 1] = static_cast<u8>(d.kept_c);
  r[kFiVarLen] = d.var ? '1' : '0';
  ut_cpy_fill(r.data() + kFiDesc, d.desc.c_str(), 30);
  r[19] = r[20] = r[21] = '0';
  r[kFiShr] = static_cast<u8>(d.s);
  r[kFiShr + 1] = static_cast<u8>(d.c);
  r[kFiShr + 2] = static_cast<u8>(d.r);
  std::memset(r.data() + kFiRecLen, 0, kRecordLen - kFiRecLen);
  return r;
}

std::vector<u8> field(const field_def &d) {
  std::vector<u8> v(kFieldLen, ' ');
  auto *e = reinterpret_cast<DELEM *>(v.data());
  e->elem_no = 0;
  e->wrk_flag = d.file.empty() ? '1' : '0';
  ut_cpy_fill(e->elem_name, d.name.c_str(), 22);
  e->fld_class = d.kind;
  ut_cpy_fill(e->base_name, d.base.c_str(), 22);
  e->elem_off = d.start;
  e->elem_len = d.len;
  e->occurs = d.occurs;
  ut_cpy_fill(e->fi_name, d.file.c_str(), 8);
  e->seq_no = d.seq;
  e->add_stamp[0] = d.ident[0];
  e->add_stamp[1] = d.ident[1];
  e->chg_stamp[0] = e->chg_stamp[1] = 0;
  stamp_clear(e->cmpl_stamp);
  e->opt_code = d.opt;
  e->fld_opt1 = 0;
  e->fld_opt2 = d.opt2;
  e->shr_opt1 = d.r;
  e->shr_opt2 = d.c;
  e->shr_opt3 = d.r;
  // Plain usage: no special role in the file, and a field statements may
  // set and items may take input into. Usage 1 is the field no statement
  // sets and no item takes input into (the compiler refuses it as a
  // destination and shows its items only).
  e->usage_type = 0;
  e->key_type = d.key_type;
  e->key_no = d.key_no;
  e->key_dir = d.dir;
  e->dup_opt = d.dup;
  e->lo_rng_op = e->hi_rng_op = kRngNone;
  v[525] = v[529] = v[531] = 0;
  v[kFldDomClass] = 0;
  std::memcpy(v.data() + kFldInit, d.init.data(), std::min<size_t>(d.init.size(), kFldInitLen));
  return v;
}

void ident_of(const std::string &name, u32 out[2]) {
  // FNV-1a over the name, then over the name read backwards.
  u32 a = 2166136261u, b = 2166136261u;
  for (char c : name) a = (a ^ static_cast<u8>(c)) * 16777619u;
  for (auto it = name.rbegin(); it != name.rend(); ++it) b = (b ^ static_cast<u8>(*it)) * 16777619u;
  out[0] = a;
  out[1] = b;
}

std::vector<u8> token(const std::string &group, u32 number, const std::string &text) {
  std::vector<u8> r(kTokenLen, ' ');
  r[0] = 0;
  ut_cpy_fill(r.data() + 1, group.c_str(), 22);
  put_u32le(r.data() + 24, number);
  ut_cpy_fill(r.data() + 28, text.c_str(), 30);
  r[58] = r[59] = 0;
  return r;
}

}  // namespace velt::dd_rec
