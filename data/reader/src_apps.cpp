// The dictionaries of the system applications from their sources folder
// (see src.h).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "core/com.h"
#include "core/ss_path.h"
#include "core/ut.h"
#include "data/reader/src.h"
#include "dict/bs.h"
#include "dict/dd.h"
#include "dict/dd_int.h"
#include "dict/pdf.h"
#include "editor/se.h"
#include "fms/fm.h"
#include "fms/fms_cat.h"
#include "fms/la.h"

namespace velt::src {

namespace {

const char *const kApps[] = {"0AD", "0LA", "0SA", "0DB"};

// The design files a dictionary compile reads and writes.
const char *const kDictFiles[] = {"DOMAIN", "FIELD", "RECORD", "TOKEN", "FILE", "ELEMENT", "INITIAL", "BITMAP"};

// Whether the file's first ELEMENT record (key 2: file, sequence) carries
// the FILE record's compile stamp.
bool has_elements(arb *el, const u8 *file_rec) {
  alignas(8) DELEM e;
  SET_BLANK(&e, sizeof e);
  std::memcpy(e.fi_name, file_rec, 8);
  e.seq_no = 0;
  if (!dd::at(el, &e, sizeof e, 2) || !dd::next(el, &e, sizeof e)) return false;
  return std::memcmp(e.fi_name, file_rec, 8) == 0 && std::memcmp(e.cmpl_stamp, file_rec + kFiCmplDate, 8) == 0;
}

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
    // A record already there keeps its numbers; compiled (its elements
    // carry its compile stamp) it stays as it is, else (the language
    // build's) it takes the fixed date.
    const bool there = dd::rd(fi.file(), r, kFileRecLen, 0, kAoEqual | kAoHold) != 0;
    if (there && has_elements(el.file(), r)) {
      fm_release(fi.file());
      continue;
    }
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

// Every dictionary design file of the application, made when missing
// while 0AD's entries are the minimal ones: the structure file a create
// builds comes from 0AD's entries as they are at that moment.
bool design_files(const char *app, fault *f) {
  using init_fn = void (*)(FDB *, KDB *, SDB *, const char *, const char *);
  static const init_fn kInits[] = {INIT_DDOM_FDB, INIT_DFLD_FDB,  INIT_DREC_FDB,  INIT_DTOKEN_FDB,
                                   INIT_DFI_FDB,  INIT_DELEM_FDB, INIT_DINIT_FDB, INIT_DBITMAP_FDB};
  for (init_fn init : kInits) {
    cat_file d(init, app, app_version(app));
    if (d.open(com->base_scope, kFoNoDict | kFoSysdirOpt, 1, 0x0F)) continue;
    if (!d.create(com->base_scope, 0, kFoCreateOpen | kFoSysdirOpt, 0x0F, 0x0F))
      return fail_at(
          f, 0, 0,
          std::string("a design file of ") + app + " cannot be made (status " + std::to_string(d.status()) + ")");
  }
  return true;
}

// The operating-system path of the application's SUMMARY text.
std::string summary_path(const char *app) {
  FDB fdb{};
  INIT_SRC_PATH(&fdb, app, app_version(app), "SUMMARY", kPathData);
  const len_str *p = ss_bld_path(&fdb.path, nullptr, &com->inst_paths[1], nullptr, nullptr);
  return p != nullptr ? std::string(p->str.get()) : std::string();
}

// Removes the application's SUMMARY text: the compile appends to it, and
// each build writes it afresh.
void summary_afresh(const char *app) {
  const std::string p = summary_path(app);
  if (!p.empty()) std::remove(p.c_str());
}

// The compile writes a SUMMARY only when it compiles a file: an
// application whose source gives none still ships its SUMMARY, the header
// alone, which the bootstrap reads as "nothing to install".
bool summary_header(const char *app, fault *f) {
  const std::string p = summary_path(app);
  if (p.empty() || std::filesystem::exists(p)) return true;
  std::ofstream out(p, std::ios::binary);
  out << "1\n";
  if (!out.flush()) return fail_at(f, 0, 0, std::string("the SUMMARY of ") + app + " cannot be written");
  return true;
}

// Selects language "00" for the messages of the compile and the statement
// editor's words: false while its MESSAGE file does not open.
bool select_language() {
  char lang[3] = {'0', '0', ' '};
  return la_slct(lang, com->base_scope);
}

bool slurp(const std::filesystem::path &p, std::string *out) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return false;
  std::stringstream s;
  s << in.rdbuf();
  *out = s.str();
  return true;
}

// The added applications' versions, by id.
std::map<std::string, std::string> &versions() {
  static std::map<std::string, std::string> v;
  return v;
}

// The value of a NAME = value line, or empty.
std::string value_of(const std::string &line, const char *name) {
  const std::string head = std::string(name) + " = ";
  return line.compare(0, head.size(), head) == 0 ? line.substr(head.size()) : std::string();
}

}  // namespace

const char *app_version(const char *app) {
  const auto it = versions().find(std::string(app, ut_buflen(app, 3)));
  return it != versions().end() ? it->second.c_str() : "00";
}

bool add_applications(const std::string &dir, std::vector<added_app> *out, fault *f) {
  out->clear();
  std::vector<std::filesystem::path> folders;
  std::error_code ec;
  for (const auto &e : std::filesystem::directory_iterator(dir, ec))
    if (e.is_directory()) folders.push_back(e.path());
  if (ec) {
    f->file = dir;
    return fail_at(f, 0, 0, "cannot be read: " + ec.message());
  }
  std::sort(folders.begin(), folders.end());
  for (const std::filesystem::path &p : folders) {
    const std::string app = p.filename().string();
    f->file = p.string();
    if (app.size() != 3 ||
        std::find_if(std::begin(kApps), std::end(kApps), [&](const char *s) { return app == s; }) != std::end(kApps))
      return fail_at(f, 0, 0, "an added application's folder is named by its id of 3 characters, not a system one");
    // The version and database of the DATABASE record that names the
    // application, read from the text: its records are built later.
    added_app a{app, "", ""};
    std::vector<std::filesystem::path> recs;
    for (const auto &e : std::filesystem::directory_iterator(p, ec))
      if (e.is_regular_file() && e.path().extension() == ".rec") recs.push_back(e.path());
    std::sort(recs.begin(), recs.end());
    for (const std::filesystem::path &r : recs) {
      std::string text;
      if (!slurp(r, &text)) continue;
      bool in_db = false;
      std::string db, ap, ver;
      const auto take = [&] {
        if (in_db && ap == app && a.db.empty() && db.size() == 3 && ver.size() == 2) {
          a.db = db;
          a.ver = ver;
        }
        db.clear();
        ap.clear();
        ver.clear();
      };
      each_line(text, [&](u32, const std::string &l) {
        if (!l.empty() && l[0] == '[') {
          take();
          in_db = l == "[0SA DATABASE]";
        } else if (in_db) {
          if (const std::string v = value_of(l, "DB ID"); !v.empty()) db = v;
          if (const std::string v = value_of(l, "DB APPLICATION"); !v.empty()) ap = v;
          if (const std::string v = value_of(l, "DB VERSION"); !v.empty()) ver = v;
        }
        return true;
      });
      take();
    }
    if (a.ver.empty())
      return fail_at(f, 0, 0, "no [0SA DATABASE] record of application " + app + " gives its database and version");
    versions()[app] = a.ver;
    // The build's own opens of its files take an APPL record of its id
    // and version: the APPL file stays as the kit ships it.
    static const bs_appl_standin standin;
    bs_appl_standin::add(a.app, a.ver);
    out->push_back(a);
  }
  return true;
}

bool build_apps(const std::string &dir, fault *f, const std::string &added) {
  f->file = dir;
  // Every source is read before anything is written: a fault leaves the
  // root as it was.
  struct app_src {
    const char *app;
    std::string file;
    dictionary d;
    bool given;
    statements stmts;
    bool has_stmts;
  };
  std::vector<app_src> apps;
  std::vector<added_app> more;
  if (!added.empty() && !add_applications(added, &more, f)) return false;
  f->file = dir;
  // Each application's folder: the system applications', then the added.
  std::vector<const char *> ids(std::begin(kApps), std::end(kApps));
  std::vector<std::string> folders(ids.size(), dir);
  for (const added_app &a : more) {
    ids.push_back(a.app.c_str());
    folders.push_back(added);
  }
  for (size_t i = 0; i < ids.size(); ++i) {
    const char *app = ids[i];
    const std::string &dir = folders[i];
    const std::filesystem::path src = std::filesystem::path(dir) / app / "dict.src";
    app_src a{app, src.string(), {}, false, {}, false};
    std::string text;
    a.given = slurp(src, &text);
    if (a.given && !read_dictionary(a.file, text, &a.d, f)) return false;
    const std::filesystem::path st = std::filesystem::path(dir) / app / "stmts.src";
    a.has_stmts = slurp(st, &text);
    if (a.has_stmts && !read_statements(st.string(), text, &a.stmts, f)) return false;
    if (std::strcmp(app, "0LA") == 0) {
      // The predefined fields: from the engine's table, in no source.
      const pdf::design p = pdf::design_records();
      a.d.domains.insert(a.d.domains.end(), p.domains.begin(), p.domains.end());
      a.d.records.insert(a.d.records.end(), p.records.begin(), p.records.end());
      a.d.fields.insert(a.d.fields.end(), p.fields.begin(), p.fields.end());
      for (const pdf::record &r : pdf::kRecords) a.d.files.emplace_back(r.name);
      a.d.work = true;
      if (!a.given) a.file = "0LA (predefined fields)";
    }
    if (a.has_stmts && !a.given && a.d.fields.empty()) {
      f->file = st.string();
      return fail_at(f, 0, 0, "statements need the application's dictionary source beside them");
    }
    if (a.given || !a.d.fields.empty()) apps.push_back(std::move(a));
  }
  // The compile describes every file it writes in the SUMMARY, which the
  // kit carries.
  setenv("DD_SUMMARY_FILE", "1", 1);
  if (!minimal_0ad(f)) return false;
  for (const char *app : ids)
    if (!design_files(app, f)) return false;
  // The language, for the compile's messages and the statement editor's
  // words: its MESSAGE file opens by 0LA's FILE record, which the first
  // build of a root compiles here, before anything else.
  bool language = select_language();
  for (const app_src &a : apps)
    if (!language && std::strcmp(a.app, "0LA") == 0 &&
        std::find(a.d.files.begin(), a.d.files.end(), "MESSAGE") != a.d.files.end()) {
      if (!build_dictionary(a.app, a.d, a.file, f, "MESSAGE")) return false;
      language = select_language();
    }
  u64 digest = 0xCBF29CE484222325ull;
  for (const app_src &a : apps) {
    digest = dictionary_digest(a.d, digest);
    if (!built_before(a.app, digest)) {
      summary_afresh(a.app);
      if (!build_dictionary(a.app, a.d, a.file, f) || !summary_header(a.app, f) || !mark_built(a.app, digest, f))
        return false;
    }
    if (!language) language = select_language();
  }
  if (!language && std::any_of(apps.begin(), apps.end(), [](const app_src &a) { return a.has_stmts; })) {
    f->file = dir;
    return fail_at(f, 0, 0, "statements need the language, whose MESSAGE file 0LA's dictionary describes");
  }
  // The design records of the records sources, which statements may name.
  const std::span<const char *const> added_ids(ids.data() + std::size(kApps), more.size());
  if (!build_designs(dir, kApps, f) || !build_designs(added, added_ids, f)) return false;
  // The statements, judged against the dictionaries just built before any
  // image or group is stored; the groups stored last.
  if (std::any_of(apps.begin(), apps.end(), [](const app_src &a) { return a.has_stmts; })) se_init();
  for (app_src &a : apps)
    if (a.has_stmts && !judge_statements(a.app, &a.stmts, f)) return false;
  // The images, over the layouts of 0AD's dictionary just built.
  if (!build_images(dir, kApps, f) || !build_images(added, added_ids, f)) return false;
  for (const app_src &a : apps)
    if (a.has_stmts && !store_statements(a.app, a.stmts, f)) return false;
  return true;
}

}  // namespace velt::src
