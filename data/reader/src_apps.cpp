// The dictionaries of the system applications from their sources folder
// (see src.h).
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/com.h"
#include "core/ut.h"
#include "data/reader/src.h"
#include "dict/dd.h"
#include "dict/dd_int.h"
#include "dict/pdf.h"
#include "fms/fm.h"
#include "fms/fms_cat.h"

namespace velt::src {

namespace {

const char *const kApps[] = {"0AD", "0LA", "0SA", "0DB"};

// The design files a dictionary compile reads and writes.
const char *const kDictFiles[] = {"DOMAIN", "FIELD", "RECORD", "TOKEN", "FILE", "ELEMENT", "INITIAL", "BITMAP"};

// 0AD's FILE and ELEMENT entries for the dictionary's own design files, as
// a first compile needs them before 0AD's dictionary is compiled: each
// file's fixed structure date, an element carrying it as its compile
// stamp. Entries already there are kept.
bool minimal_0ad(fault *f) {
  cat_file fi(INIT_DFI_FDB, "0AD", "00");
  cat_file el(INIT_DELEM_FDB, "0AD", "00");
  for (cat_file *c : {&fi, &el}) {
    c->fdb()->struct_date[0] = c->fdb()->struct_date[1] = 0;
    if (!c->create(com->base_scope, 0, kFoCreateOpen | kFoNoDict | kFoSysdirOpt, 0x0F, 0x0F) &&
        !c->open(com->base_scope, kFoNoDict | kFoSysdirOpt, 0x0F, 0x0F))
      return fail_at(f, 0, 0,
                     "0AD's FILE or ELEMENT design file cannot be opened (status " + std::to_string(c->status()) + ")");
  }
  u32 n = 900;
  for (const char *name : kDictFiles) {
    ++n;
    char padded[8];
    ut_cpy_fill(padded, name, 8);
    const u32 date[2] = {0, dd_fixed_struct_date(padded)};
    alignas(8) u8 r[kFileRecLen];
    SET_BLANK(r, kFileRecLen);
    std::memcpy(r, padded, 8);
    // A record already there (the language build's) keeps its numbers and
    // takes the fixed date.
    const bool there = dd::rd(fi.file(), r, kFileRecLen, 0, kAoEqual | kAoHold) != 0;
    if (!there) {
      SET_BLANK(r, kFileRecLen);
      std::memcpy(r, padded, 8);
      r[12] = kClassDisk;
      put_u32le(r + kFiElemNo1, n);
      put_u32le(r + kFiElemNo2, n);
    }
    std::memcpy(r + kFiCmplDate, date, 8);
    std::memcpy(r + kFiStructDate, date, 8);
    if (!(there ? dd::reput(fi.file(), r, kFileRecLen) : dd::put(fi.file(), r, kFileRecLen)))
      return fail_at(f, 0, 0, std::string("0AD's FILE record of ") + name + " cannot be written");
    alignas(8) DELEM e;
    SET_BLANK(&e, sizeof e);
    ut_cpy_fill(e.elem_name, (std::string(name) + " KEY").c_str(), sizeof e.elem_name);
    if (dd::rd(el.file(), &e, sizeof e, 0, kAoEqual)) continue;
    SET_BLANK(&e, sizeof e);
    e.elem_no = get_u32le(r + kFiElemNo1);
    e.wrk_flag = '0';
    ut_cpy_fill(e.elem_name, (std::string(name) + " KEY").c_str(), sizeof e.elem_name);
    std::memcpy(e.fi_name, padded, 8);
    e.seq_no = 1;
    e.add_stamp[0] = e.elem_no;
    e.add_stamp[1] = 0x0AD;
    std::memcpy(e.cmpl_stamp, date, 8);
    if (!dd::put(el.file(), &e, sizeof e))
      return fail_at(f, 0, 0, std::string("0AD's ELEMENT entry of ") + name + " cannot be written");
  }
  cat_file in(INIT_DINIT_FDB, "0AD", "00");
  in.fdb()->struct_date[0] = in.fdb()->struct_date[1] = 0;
  if (!in.create(com->base_scope, 0, kFoCreateOpen | kFoNoDict | kFoSysdirOpt, 0x0F, 0x0F) &&
      !in.open(com->base_scope, kFoNoDict | kFoSysdirOpt, 0x0F, 0x0F))
    return fail_at(f, 0, 0, "0AD's INITIAL design file cannot be opened");
  return true;
}

bool slurp(const std::filesystem::path &p, std::string *out) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return false;
  std::stringstream s;
  s << in.rdbuf();
  *out = s.str();
  return true;
}

}  // namespace

bool build_apps(const std::string &dir, fault *f) {
  f->file = dir;
  if (!minimal_0ad(f)) return false;
  for (const char *app : kApps) {
    const std::filesystem::path src = std::filesystem::path(dir) / app / "dict.src";
    dictionary d;
    std::string text;
    const bool given = slurp(src, &text);
    if (given && !read_dictionary(src.string(), text, &d, f)) return false;
    if (std::strcmp(app, "0LA") == 0) {
      // The predefined fields: from the engine's table, in no source.
      const pdf::design p = pdf::design_records();
      d.domains.insert(d.domains.end(), p.domains.begin(), p.domains.end());
      d.records.insert(d.records.end(), p.records.begin(), p.records.end());
      d.fields.insert(d.fields.end(), p.fields.begin(), p.fields.end());
      for (const pdf::record &r : pdf::kRecords) d.files.emplace_back(r.name);
      d.work = true;
    }
    if (!given && d.fields.empty() && d.domains.empty()) continue;
    if (!build_dictionary(app, d, given ? src.string() : std::string(app) + " (predefined fields)", f)) return false;
  }
  return true;
}

}  // namespace velt::src
