// Records of design and system-administration files as NAME = value lines
// (see src.h).
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string_view>

#include "core/com.h"
#include "core/ss_path.h"
#include "core/ut.h"
#include "data/reader/src.h"
#include "dict/bs.h"
#include "dict/bs_int.h"
#include "dict/dd.h"
#include "dict/dd_elem.h"
#include "dict/dd_int.h"
#include "fms/fm.h"
#include "fms/fms_cat.h"
#include "fms/la.h"
#include "term/tm_keydef.h"
#include "types/cnv.h"
#include "types/date.h"
#include "types/num.h"

namespace velt::src {

namespace {

constexpr u16 kChunk = 1000;
constexpr u16 kInitHead = 13;
// PARAM's record, as 0AD's dictionary lays it out and the runtime reads it.
constexpr u16 kParamRecLen = 232;
constexpr u16 kSortRecLen = 108;

// A file of the dictionary: its record length and initial image, and its
// elements by name.
struct layout {
  std::vector<u8> image;
  std::map<std::string, DELEM> elems;
};

struct reader {
  const char *app;
  std::vector<built_record> *out;
  fault *f;
  cat_file fi{INIT_DFI_FDB, app, app_version(app)};
  cat_file el{INIT_DELEM_FDB, app, app_version(app)};
  cat_file in{INIT_DINIT_FDB, app, app_version(app)};
  bool opened = false;
  u32 line = 0;
  std::map<std::string, layout> files = {};
  layout *cur = nullptr;
  std::set<std::string> set_here = {};

  bool fail(u32 col, const std::string &why) { return fail_at(f, line, col, why); }
  bool open() {
    if (opened) return true;
    for (cat_file *c : {&fi, &el, &in})
      if (!c->open(com->base_scope, kFoNoDict | kFoSysdirOpt, 1, 0x0F))
        return fail(0, std::string("the dictionary of ") + app + " cannot be opened (status " +
                           std::to_string(c->status()) + ")");
    opened = true;
    return true;
  }
  bool begin(const std::string &name, u32 col);
  bool field(const std::string &text);
};

bool reader::begin(const std::string &name, u32 col) {
  if (name.empty() || name.size() > 8) return fail(col, "a file name of 1 to 8 characters");
  if (!open()) return false;
  auto it = files.find(name);
  if (it == files.end()) {
    alignas(8) u8 r[kFileRecLen + kInitHead + kChunk];
    std::memset(r, ' ', kFileRecLen);
    ut_cpy_fill(reinterpret_cast<char *>(r), name.c_str(), 8);
    if (!dd::rd(fi.file(), r, kFileRecLen, 0, kAoEqual)) return fail(col, "no compiled file " + name + " in " + app);
    layout l;
    const u16 len = get_u16le(r + kFiRecLen);
    l.image.assign(len, ' ');
    for (u32 c = 1, from = 0; from < len; ++c, from += kChunk) {
      u8 *ir = r + kFileRecLen;
      std::memset(ir, 0, kInitHead + kChunk);
      ut_cpy_fill(reinterpret_cast<char *>(ir), name.c_str(), 8);
      ir[8] = kImgInitial;
      put_u32le(ir + 9, c);
      if (!dd::rd(in.file(), ir, kInitHead + kChunk, 0, kAoEqual))
        return fail(col, "no initial image of " + name + " in " + app);
      std::memcpy(l.image.data() + from, ir + kInitHead, len - from < kChunk ? len - from : kChunk);
    }
    it = files.emplace(name, std::move(l)).first;
  }
  out->push_back({name, line, it->second.image});
  cur = &it->second;
  set_here.clear();
  return true;
}

bool reader::field(const std::string &text) {
  if (cur == nullptr) return fail(1, "a field before any [FILE] line");
  const size_t eq = text.find(" =");
  if (eq == std::string::npos || eq == 0 || (eq + 2 < text.size() && text[eq + 2] != ' '))
    return fail(1, "a line is [FILE] or NAME = value");
  std::string name = text.substr(0, eq);
  u32 occ = 1;
  if (name.back() == ')') {
    const size_t open = name.rfind('(');
    char *end = nullptr;
    const unsigned long n = open == std::string::npos ? 0 : std::strtoul(name.c_str() + open + 1, &end, 10);
    if (n == 0 || n > 32767 || end != name.c_str() + name.size() - 1)
      return fail(static_cast<u32>(open == std::string::npos ? 1 : open + 1), "an occurrence is (1) to (32767)");
    occ = static_cast<u32>(n);
    name.resize(open);
  }
  const u32 vcol = static_cast<u32>(eq + 4);
  std::string value;
  if (!unescape(eq + 3 < text.size() ? text.substr(eq + 3) : std::string(), vcol, &value, f)) {
    f->line = line;
    return false;
  }
  if (name.size() > 22) return fail(1, "a field name of at most 22 characters");
  const built_record &rec = out->back();
  auto it = cur->elems.find(name);
  if (it == cur->elems.end()) {
    alignas(8) DELEM e;
    SET_BLANK(&e, sizeof e);
    ut_cpy_fill(e.elem_name, name.c_str(), sizeof e.elem_name);
    char fname[8];
    ut_cpy_fill(fname, rec.file.c_str(), 8);
    if (!dd::rd(el.file(), &e, sizeof e, 0, kAoEqual) || std::memcmp(e.fi_name, fname, 8) != 0 ||
        e.fld_class == kFcGroup || e.fld_class == kFcGroupEnd)
      return fail(1, "no field " + name + " in " + rec.file);
    it = cur->elems.emplace(name, e).first;
  }
  const DELEM &e = it->second;
  if (occ > e.occurs) return fail(1, name + " has " + std::to_string(e.occurs) + " occurrences");
  if (!set_here.insert(name + "(" + std::to_string(occ) + ")").second) return fail(1, name + " set twice");
  const u32 off = e.elem_off + (occ - 1) * e.elem_len;
  std::vector<u8> &bytes = out->back().bytes;
  if (off + e.elem_len > bytes.size()) return fail(1, name + " lies past the record");
  if (IS_ELEM_ALP(e.elem_type) && e.token_len == 0 && value.size() > e.elem_len)
    return fail(vcol, "longer than the " + std::to_string(e.elem_len) + " characters of " + name);
  DELEM d = e;
  const char a[4] = {app[0], app[1], app[2], 0};
  cnv_blk b{};
  cv_get_cnv(&b, &d, a, app_version(a));
  // The engine's stack lies in its region, where the conversions want
  // their areas.
  alignas(8) u8 internal[2048];
  char shown[512];
  if (e.elem_len > sizeof internal || value.size() > sizeof shown) return fail(vcol, "a value too long");
  const u32 width = b.dspl_len > value.size() ? b.dspl_len : static_cast<u32>(value.size());
  std::memset(shown, ' ', sizeof shown);
  std::memcpy(shown, value.data(), value.size());
  std::memcpy(internal, bytes.data() + off, e.elem_len);
  b.dspl = shown;
  b.dspl_len = static_cast<u16>(width < sizeof shown ? width : sizeof shown);
  b.int_addr = internal;
  b.int_ind = 0;
  if (!cv_etoi(&b)) return fail(vcol, "\"" + value + "\" does not convert to " + name);
  // A token field takes any text, unknown ones as the blank token (-1):
  // in a source that is a fault.
  // A screen takes the nearest token for a text it does not know; a
  // source names its token exactly.
  if (e.token_len != 0 && !value.empty()) {
    const cv_token_rec *t = cv_get_token_point == nullptr
                                ? nullptr
                                : cv_get_token_point(static_cast<u16>(b.sec.alp.token_grp), value.data(),
                                                     static_cast<u32>(value.size()), 1);
    if (t == nullptr || std::string(t->text, ut_buflen(t->text, sizeof t->text)) != value)
      return fail(vcol, "\"" + value + "\" is no token of " + std::string(e.base_name, ut_buflen(e.base_name, 22)));
  }
  std::memcpy(bytes.data() + off, internal, e.elem_len);
  return true;
}

}  // namespace

bool read_records(const char *dict_app, const std::string &file, const std::string &text,
                  std::vector<built_record> *out, fault *f, const char *only) {
  out->clear();
  f->file = file;
  // One reader for each dictionary: the source's application's, and
  // 0AD's for the records of design files. On the stack: the file manager
  // wants its blocks in the engine's region.
  reader own{dict_app, out, f}, design{"0AD", out, f}, sa{"0SA", out, f};
  // An added application's sources also give records of system
  // administration's data files ([0SA FILE]).
  const bool added = std::string(app_version(dict_app)) != "00";
  reader *r = &own;
  bool passed = false;
  return each_line(text, [&](u32 line, const std::string &l) {
    r->line = line;
    if (l.empty() || l[0] == '#') return true;
    if (passed && l[0] != '[') return true;
    if (const u32 col = unprintable_col(l)) return fail_at(f, line, col, kUnprintable);
    if (l.back() == ' ') return fail_at(f, line, static_cast<u32>(l.size()), "a blank at the end of the line");
    if (l[0] != '[') return r->field(l);
    if (l.back() != ']') return fail_at(f, line, static_cast<u32>(l.size()), "a [FILE] line ends with ]");
    std::string name = l.substr(1, l.size() - 2), app = dict_app;
    if (name.size() > 4 && name[3] == ' ') {
      app = name.substr(0, 3);
      name = name.substr(4);
      if (app != "0AD" && !(added && app == "0SA"))
        return fail_at(f, line, 2,
                       added ? "a record of another dictionary is a design file's or system administration's: [0AD "
                               "FILE] or [0SA FILE]"
                             : "a record of another dictionary is a design file's: [0AD FILE]");
    }
    r = app == dict_app ? &own : app == "0SA" ? &sa : &design;
    passed = only != nullptr && app != only;
    if (passed) return true;
    r->line = line;
    if (!r->begin(name, app == dict_app ? 2u : 6u)) return false;
    // 0AD's files are the design files of version "00": its own records
    // are design records, written into its own design files.
    if (app != dict_app || app == "0AD") out->back().dict_app = app;
    return true;
  });
}

}  // namespace velt::src

// ---- The records the applications ship in their data files ------------------------

namespace velt::src {

namespace {

constexpr u16 kMsgTextMax = kMsgRecLen - 8;

const char *const kShippingApps[] = {"0AD", "0LA", "0SA", "0DB"};

// SYSDIR: application 3/3, version 6/2, file 8/8, structure date 568/8.
constexpr u16 kDirApp = 3, kDirVer = 6, kDirFile = 8, kDirDate = 568;

// The records of one data file of an application, and where they come
// from (for a fault that concerns the file as a whole).
struct shipment {
  const char *app;
  std::string file;
  std::string source;
  std::vector<std::vector<u8>> recs;
  std::vector<u32> lines;  // each record's line in the source; 0: none
};

// The operating-system path of a log path's file, or empty.
std::string os_file(FDB *fdb) {
  const len_str *p = ss_bld_path(&fdb->path, nullptr, &com->inst_paths[1], nullptr, nullptr);
  return p != nullptr && p->len != 0 ? std::string(p->str.get()) : std::string();
}

// The SYSDIR record takes the structure date of the FILE record it names
// in the dictionary of app and ver.
bool date_by_file(std::vector<u8> *r, const char *app, const char *ver, u32 line, fault *f) {
  const std::string name(r->begin() + kDirFile, r->begin() + kDirFile + 8);
  cat_file fi(INIT_DFI_FDB, app, ver);
  alignas(8) u8 rec[kFileRecLen];
  SET_BLANK(rec, kFileRecLen);
  std::memcpy(rec, name.data(), 8);
  if (!fi.open(com->base_scope, kFoNoDict | kFoSysdirOpt, 1, 0x0F) || !dd::rd(fi.file(), rec, kFileRecLen, 0, kAoEqual))
    return fail_at(f, line, 0,
                   "no FILE record of " + name.substr(0, ut_buflen(name.data(), 8)) + " in " + std::string(app));
  std::memcpy(r->data() + kDirDate, rec + kFiStructDate, 8);
  return true;
}

// Every SYSDIR record takes the structure date of the FILE record it
// names, in the dictionary of that system application.
bool dated(shipment *s, fault *f) {
  for (size_t i = 0; i < s->recs.size(); ++i) {
    std::vector<u8> &r = s->recs[i];
    const std::string app(r.begin() + kDirApp, r.begin() + kDirApp + 3);
    const std::string name(r.begin() + kDirFile, r.begin() + kDirFile + 8);
    const bool system = std::find(std::begin(kShippingApps), std::end(kShippingApps), app) != std::end(kShippingApps);
    const std::string ver(r.begin() + kDirVer, r.begin() + kDirVer + 2), own = app_version(app.c_str());
    // A data file (version blank), or a design file of an added
    // application (its version), which 0AD's dictionary describes.
    const bool design = !system && own != "00" && ver == own;
    if ((!system && own == "00") || (ver != "  " && !design))
      return fail_at(f, s->lines[i], 0,
                     "a shipped SYSDIR record names a file of 0SA, 0LA, 0AD, 0DB or an added application, version "
                     "blank, or a design file of an added application, its version");
    if (!date_by_file(&r, design ? "0AD" : app.c_str(), design ? "00" : own.c_str(), s->lines[i], f)) return false;
  }
  return true;
}

// A site's SYSDIR records: a design file (a version) takes its date from
// 0AD's dictionary, a data file of an application from the dictionary of
// the version its database's DATABASE record names.
bool site_dated(shipment *s, fault *f) {
  for (size_t i = 0; i < s->recs.size(); ++i) {
    std::vector<u8> &r = s->recs[i];
    const std::string db(r.begin(), r.begin() + 3), app(r.begin() + kDirApp, r.begin() + kDirApp + 3),
        ver(r.begin() + kDirVer, r.begin() + kDirVer + 2);
    if (ver != "  ") {
      if (!date_by_file(&r, "0AD", "00", s->lines[i], f)) return false;
      continue;
    }
    cat_file dbs(INIT_DDB_FDB);
    alignas(8) u8 rec[kDatabaseLen];
    SET_BLANK(rec, kDatabaseLen);
    std::memcpy(rec, db.data(), 3);
    if (!dbs.open(com->base_scope, kFoNoDict | kFoSysdirOpt, 1, 0x0F) ||
        !dd::rd(dbs.file(), rec, kDatabaseLen, 0, kAoEqual))
      return fail_at(f, s->lines[i], 0, "no DATABASE record of " + db + " for the SYSDIR record");
    const std::string data_ver(reinterpret_cast<const char *>(rec) + 6, 2);
    if (!date_by_file(&r, app.c_str(), data_ver.c_str(), s->lines[i], f)) return false;
  }
  return true;
}

// The messages of a message source: NUMBER CLASS TEXT a line, sorted by
// number (data/README.md).
bool read_messages(const std::string &file, const std::string &text, shipment *s, fault *f) {
  f->file = file;
  u32 last = 0;
  return each_line(text, [&](u32 n, const std::string &l) {
    if (l.empty() || l[0] == '#') return true;
    if (const u32 col = unprintable_col(l)) return fail_at(f, n, col, kUnprintable);
    size_t p = 0;
    while (p < l.size() && p < 7 && l[p] >= '0' && l[p] <= '9') ++p;
    if (p == 0 || p > 6 || (l[0] == '0' && p > 1)) return fail_at(f, n, 1, "a message number of 1 to 6 digits");
    const u32 number = static_cast<u32>(std::strtoul(l.substr(0, p).c_str(), nullptr, 10));
    if (s->recs.size() != 0 && number <= last)
      return fail_at(f, n, 1, "message " + std::to_string(number) + " is out of order or repeated");
    const size_t after = p;
    while (p < l.size() && l[p] == ' ') ++p;
    if (p == after || p >= l.size() || l[p] < '0' || l[p] > '9')
      return fail_at(f, n, static_cast<u32>(p + 1), "a blank and a class digit after the number");
    const u32 cls = static_cast<u32>(l[p++] - '0');
    if (p < l.size() && l[p] != ' ') return fail_at(f, n, static_cast<u32>(p + 1), "one blank after the class");
    if (l.back() == ' ') return fail_at(f, n, static_cast<u32>(l.size()), "a blank at the end of the line");
    const u32 col = static_cast<u32>(p + 2);
    std::string t;
    if (p + 1 < l.size()) {
      const std::string raw = l.substr(p + 1);
      if (raw.find("\\\"") != std::string::npos)
        return fail_at(f, n, col + static_cast<u32>(raw.find("\\\"")), "a backslash begins \\xNN or \\\\");
      if (!unescape(raw, col, &t, f)) {
        f->line = n;
        return false;
      }
    }
    if (t.size() > kMsgTextMax) return fail_at(f, n, col, "a text longer than 500 characters");
    std::vector<u8> r(8 + t.size());
    put_u32le(r.data(), number);
    put_u32le(r.data() + 4, cls);
    std::memcpy(r.data() + 8, t.data(), t.size());
    s->recs.push_back(std::move(r));
    s->lines.push_back(n);
    last = number;
    return true;
  });
}

// The all-user default keymaps of the key assignment, as the keyboard
// definition builds them.
bool read_keymaps(const std::string &file, shipment *s, fault *f) {
  f->file = file;
  kd_assignment a;
  std::vector<kd_record> recs;
  char err[256] = {};
  if (!kd_read_assignment(file.c_str(), &a, err, sizeof err) || !kd_default_records(a, &recs, err, sizeof err))
    return fail_at(f, 0, 0, err);
  for (const kd_record &r : recs) s->recs.emplace_back(r.begin(), r.end());
  s->lines.assign(s->recs.size(), 0);
  return true;
}

// The records sources of an application's folder (*.rec, by name), by
// file: those of its data files, or (design) those of its design files.
bool read_sources(const std::string &dir, const char *app, std::vector<shipment> *out, fault *f, bool design = false,
                  const char *only = nullptr) {
  std::vector<std::filesystem::path> srcs;
  std::error_code ec;
  for (const auto &e : std::filesystem::directory_iterator(std::filesystem::path(dir) / app, ec))
    if (e.is_regular_file() && e.path().extension() == ".rec") srcs.push_back(e.path());
  std::sort(srcs.begin(), srcs.end());
  for (const std::filesystem::path &p : srcs) {
    std::string text;
    if (!bs_read_text(p.string().c_str(), &text)) {
      f->file = p.string();
      return fail_at(f, 0, 0, "cannot be read");
    }
    std::vector<built_record> recs;
    if (!read_records(app, p.string(), text, &recs, f, only)) return false;
    for (built_record &r : recs) {
      // A design file's record (0AD's), or one of a data file: the
      // application's own, or system administration's.
      if ((r.dict_app == "0AD") != design) continue;
      const char *to = r.dict_app == "0SA" ? "0SA" : app;
      auto it = std::find_if(out->begin(), out->end(),
                             [&](const shipment &s) { return std::strcmp(s.app, to) == 0 && s.file == r.file; });
      if (it == out->end()) it = out->insert(out->end(), shipment{to, r.file, p.string(), {}, {}});
      it->recs.push_back(std::move(r.bytes));
      it->lines.push_back(r.line);
    }
  }
  return true;
}

// The file of the application's SUMMARY, or false.
bool summary_file(const char *app, const std::string &name, bs_file *out) {
  FDB fdb = fm_fdb;
  INIT_SRC_PATH(&fdb, app, app_version(app), "SUMMARY", kPathData);
  std::string text;
  if (!bs_read_text(os_file(&fdb).c_str(), &text)) return false;
  bs_summary sum(text.data(), text.size());
  if (!sum.header()) return false;
  while (sum.next(out) == kBsFile)
    if (std::string(out->name, ut_buflen(out->name, 8)) == name) return true;
  return false;
}

struct fill_ctx {
  const shipment *s;
  size_t written = 0;
};

bool fill(arb *a, void *c) {
  auto *x = static_cast<fill_ctx *>(c);
  for (; x->written < x->s->recs.size(); ++x->written) {
    const std::vector<u8> &r = x->s->recs[x->written];
    // Record buffers of the file manager lie in the engine's region: the
    // stack.
    alignas(8) u8 b[kBsMaxRec + 1];
    std::memcpy(b, r.data(), r.size());
    a->rec = b;
    a->rec_len = static_cast<u16>(r.size());
    a->options = 0;
    if (!fm_write(a)) return false;
  }
  return true;
}

// Writes the shipment's file whole, described as the bootstrap describes
// it; a file that holds these records already is left as it is, so that a
// second build changes no byte of it.
bool ship(shipment *s, const std::vector<added_app> &added_dbs, fault *f) {
  f->file = s->source;
  bs_file sf;
  if (!summary_file(s->app, s->file, &sf) || sf.cls != kClassDisk)
    return fail_at(f, s->lines.empty() ? 0 : s->lines[0], 0,
                   s->file + " is no disk file in the SUMMARY of " + std::string(s->app));
  bs_desc d{};
  bs_describe(sf, &d);
  if (std::strcmp(s->app, "0SA") == 0)
    INIT_SA_PATH(&d.fdb, s->file.c_str(), kPathData);
  else if (std::strcmp(s->app, "0LA") == 0)
    INIT_LA_PATH(&d.fdb, "00", s->file.c_str(), kPathData);
  else if (const auto it =
               std::find_if(added_dbs.begin(), added_dbs.end(), [&](const added_app &a) { return a.app == s->app; });
           it != added_dbs.end())
    INIT_DB_PATH(&d.fdb, it->db.c_str(), s->app, "  ", s->file.c_str(), kPathData);
  else
    return fail_at(f, 0, 0, std::string(s->app) + " has no data files of its own");
  for (const std::vector<u8> &r : s->recs)
    if (r.size() > static_cast<size_t>(sf.rec_len) || (sf.var_len == 0 && r.size() != static_cast<size_t>(sf.rec_len)))
      return fail_at(f, 0, 0, "a record of " + s->file + " is not of its record length");
  if (s->file == "SYSDIR" && !dated(s, f)) return false;
  std::vector<std::vector<u8>> there;
  const std::string dat = os_file(&d.fdb);
  const bool read = bs::walk(dat.c_str(), bs::is_flat(sf), static_cast<u32>(sf.rec_len), [&](u8 *rec, u32 len) {
    there.emplace_back(rec, rec + len);
    return true;
  });
  std::vector<std::vector<u8>> want = s->recs;
  auto text = [](const std::vector<u8> &r) {
    return std::string_view(reinterpret_cast<const char *>(r.data()), r.size());
  };
  const auto by_text = [&](const std::vector<u8> &a, const std::vector<u8> &b) { return text(a) < text(b); };
  std::sort(there.begin(), there.end(), by_text);
  std::sort(want.begin(), want.end(), by_text);
  if (read && std::equal(there.begin(), there.end(), want.begin(), want.end(),
                         [&](const std::vector<u8> &a, const std::vector<u8> &b) { return text(a) == text(b); }))
    return true;
  fill_ctx c{s};
  if (fm_build_whole(&d.fdb, static_cast<u32>(s->recs.size()), kFoNoDict | kFoSysdirOpt, fill, &c)) return true;
  const u32 line = c.written < s->lines.size() ? s->lines[c.written] : 0;
  return fail_at(f, line, 0,
                 "the " + s->file + " file of " + s->app + " cannot be built (status " + std::to_string(d.fdb.status) +
                     (d.fdb.status == kFsDupKey ? ": a key given twice" : "") + ")");
}

// An application's parameters: one record, read by its number.
void init_dparm(FDB *fdb, KDB *, SDB *, const char *app, const char *ver) {
  INIT_FDB(fdb, kClassDisk, kParamRecLen, 0, nullptr, 0);
  fdb->org = kOrgRelative;
  INIT_SRC_PATH(fdb, app, ver, "PARAM   ", kPathData);
}

// SORT, keyed by its owner, its frame and its sequence.
void init_dsort(FDB *fdb, KDB *kdb, SDB *sdb, const char *app, const char *ver) {
  static const u16 kOff[] = {0, 1, 31, 32, 36}, kLen[] = {1, 30, 1, 4, 4};
  for (u16 i = 0; i < 5; ++i)
    init_sdb_func(&sdb[i], static_cast<u16>(i + 1), kOff[i], kLen[i], i == 1 ? kStAlpha : kStBinary, kAscending);
  INIT_KDB(kdb, 0, kAscending, 0, sdb, 5);
  INIT_FDB(fdb, kClassDisk, kSortRecLen, 0, kdb, 1);
  INIT_SRC_PATH(fdb, app, ver, "SORT", kPathData);
}

// The design files a records source may fill: the others come from the
// dictionary, images and statements sources.
const struct {
  const char *name;
  design_init init;
} kDesignFiles[] = {{"PROCESS", INIT_DPROC_FDB}, {"FRAME", INIT_DFRM_FDB}, {"CHILD", INIT_DCHLD_FDB},
                    {"SELECT", INIT_DSLCT_FDB},  {"SORT", init_dsort},     {"CHR", INIT_DCHR_FDB},
                    {"PARAM", init_dparm}};

}  // namespace

bool build_designs(const std::string &dir, std::span<const char *const> apps, fault *f) {
  cv_num_register();
  cv_date_register();
  std::vector<shipment> v;
  for (const char *app : apps)
    if (!read_sources(dir, app, &v, f, true, "0AD")) return false;
  std::vector<design_init> inits;
  for (const shipment &s : v) {
    const auto *d =
        std::find_if(std::begin(kDesignFiles), std::end(kDesignFiles), [&](const auto &k) { return s.file == k.name; });
    f->file = s.source;
    if (d == std::end(kDesignFiles))
      return fail_at(f, s.lines[0], 0,
                     "a records source gives PROCESS, FRAME, CHILD, SELECT, SORT, CHR or PARAM records, not " + s.file);
    inits.push_back(d->init);
  }
  for (size_t i = 0; i < v.size(); ++i) {
    f->file = v[i].source;
    f->line = f->col = 0;
    if (!write_all(v[i].app, inits[i], v[i].recs, v[i].file.c_str(), true, f)) return false;
  }
  return true;
}

bool build_site(const std::string &source, fault *f) {
  cv_num_register();
  cv_date_register();
  f->file = source;
  std::string text;
  if (!bs_read_text(source.c_str(), &text)) return fail_at(f, 0, 0, "cannot be read");
  // Every record is one of system administration's: [0SA FILE] reads as
  // the dictionary's own [FILE].
  std::string own;
  each_line(text, [&](u32, const std::string &l) {
    own += l.rfind("[0SA ", 0) == 0 ? "[" + l.substr(5) : l;
    own += '\n';
    return true;
  });
  std::vector<built_record> recs;
  if (!read_records("0SA", source, own, &recs, f)) return false;
  std::vector<shipment> v;
  for (built_record &r : recs) {
    if (!r.dict_app.empty() && r.dict_app != "0SA")
      return fail_at(f, r.line, 1, "a site's records are system administration's: [0SA FILE]");
    auto it = std::find_if(v.begin(), v.end(), [&](const shipment &s) { return s.file == r.file; });
    if (it == v.end()) it = v.insert(v.end(), shipment{"0SA", r.file, source, {}, {}});
    it->recs.push_back(std::move(r.bytes));
    it->lines.push_back(r.line);
  }
  for (shipment &s : v) {
    bs_file sf;
    if (!summary_file("0SA", s.file, &sf) || sf.cls != kClassDisk)
      return fail_at(f, s.lines[0], 0, s.file + " is no disk file in the SUMMARY of 0SA");
    if (s.file == "SYSDIR" && !site_dated(&s, f)) return false;
    bs_desc d{};
    bs_describe(sf, &d);
    INIT_SA_PATH(&d.fdb, s.file.c_str(), kPathData);
    // Made when the kit brought no such file.
    if (!FM_CREATE(&d.fdb, com->base_scope, 0, kFoNoDict | kFoSysdirOpt | kFoCreateOpen, 0x0F, 0x0F))
      return fail_at(f, s.lines[0], 0,
                     "the " + s.file + " file of 0SA cannot be opened (status " + std::to_string(d.fdb.status) + ")");
    arb *a = d.fdb.fi_arb.get();
    for (size_t i = 0; i < s.recs.size(); ++i) {
      alignas(8) u8 b[kBsMaxRec + 1];
      const std::vector<u8> &r = s.recs[i];
      std::memcpy(b, r.data(), r.size());
      a->rec = b;
      a->rec_len = static_cast<u16>(r.size());
      a->options = 0;
      bool ok = fm_write(a) != 0;
      // A record of the same key: the site's takes its place.
      if (!ok && a->status == kFsDupKey) {
        alignas(8) u8 old[kBsMaxRec + 1];
        std::memcpy(old, r.data(), r.size());
        if (dd::rd(a, old, static_cast<u16>(sizeof old), 0, kAoEqual | kAoHold)) {
          a->rec = b;
          a->rec_len = static_cast<u16>(r.size());
          a->options = 0;
          ok = fm_rewrite(a) != 0;
        }
      }
      if (!ok) {
        const u32 status = a->status;
        FM_CLOSE(a, 0);
        return fail_at(f, s.lines[i], 0,
                       "the record cannot be written into " + s.file + " (status " + std::to_string(status) + ")");
      }
    }
    if (!FM_CLOSE(a, 0)) return fail_at(f, 0, 0, "the " + s.file + " file of 0SA cannot be closed");
  }
  return true;
}

namespace {

// The system directory as the shipment just wrote it, for the time the
// added applications' records are read (a fresh root had none when the
// file manager started, and a file built whole is a new file); the file
// manager's own access block is put back afterwards, so that the data
// files are built as the kit ships them, on the native driver.
class sysdir_as_shipped {
 public:
  sysdir_as_shipped() : was_(fm_dsysdir_arb) {
    cat_file d(INIT_DSYSDIR_FDB);
    if (!d.open(com->base_scope, kFoNoActivate | kFoDriver | kFoNoDict, 0x0F, 0x0F)) return;
    now_ = d.release();
    fm_dsysdir_arb = now_;
  }
  ~sysdir_as_shipped() {
    if (now_ != nullptr) FM_CLOSE(now_, 0);
    fm_dsysdir_arb = was_;
  }
  sysdir_as_shipped(const sysdir_as_shipped &) = delete;
  sysdir_as_shipped &operator=(const sysdir_as_shipped &) = delete;
  bool ok() const { return now_ != nullptr; }

 private:
  arb *was_, *now_ = nullptr;
};

}  // namespace

bool build_shipped(const shipped_sources &src, fault *f) {
  // Values convert as a screen converts them.
  cv_num_register();
  cv_date_register();
  std::vector<shipment> v;
  if (!src.messages.empty()) {
    shipment s{"0LA", "MESSAGE", src.messages, {}, {}};
    std::string text;
    if (!bs_read_text(src.messages.c_str(), &text)) {
      f->file = src.messages;
      return fail_at(f, 0, 0, "cannot be read");
    }
    if (!read_messages(src.messages, text, &s, f)) return false;
    v.push_back(std::move(s));
  }
  if (!src.keymaps.empty()) {
    shipment s{"0SA", "DFLTMAP", src.keymaps, {}, {}};
    if (!read_keymaps(src.keymaps, &s, f)) return false;
    v.push_back(std::move(s));
  }
  for (const char *app : kShippingApps)
    if (!read_sources(src.dir, app, &v, f)) return false;
  std::vector<added_app> added;
  if (!src.added.empty() && !add_applications(src.added, &added, f)) return false;
  // An added application's records of system administration first: its
  // data files find their database through them, and its values through
  // its dictionary files, which its directory records let open (a token
  // field's text through its TOKEN file).
  for (const added_app &a : added)
    if (!read_sources(src.added, a.app.c_str(), &v, f, false, "0SA")) return false;
  for (shipment &s : v)
    if (!ship(&s, added, f)) return false;
  v.clear();
  if (!added.empty()) {
    const sysdir_as_shipped dir;
    if (!dir.ok()) {
      f->file = src.added;
      return fail_at(f, 0, 0, "the SYSDIR file of 0SA cannot be opened");
    }
    for (const added_app &a : added)
      if (!read_sources(src.added, a.app.c_str(), &v, f, false, a.app.c_str())) return false;
  }
  for (shipment &s : v)
    if (!ship(&s, added, f)) return false;
  return true;
}

}  // namespace velt::src
