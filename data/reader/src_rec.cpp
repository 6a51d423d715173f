// Records of design and system-administration files as NAME = value lines
// (see src.h).
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>

#include "core/com.h"
#include "core/ut.h"
#include "data/reader/src.h"
#include "dict/dd.h"
#include "dict/dd_elem.h"
#include "dict/dd_int.h"
#include "fms/fm.h"
#include "fms/fms_cat.h"
#include "types/cnv.h"

namespace velt::src {

namespace {

constexpr u16 kChunk = 1000;
constexpr u16 kInitHead = 13;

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
  cat_file fi{INIT_DFI_FDB, app, "00"};
  cat_file el{INIT_DELEM_FDB, app, "00"};
  cat_file in{INIT_DINIT_FDB, app, "00"};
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
  cv_get_cnv(&b, &d, a, "00");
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
                  std::vector<built_record> *out, fault *f) {
  out->clear();
  f->file = file;
  reader r{dict_app, out, f};
  return each_line(text, [&](u32 n, const std::string &l) {
    r.line = n;
    if (l.empty() || l[0] == '#') return true;
    for (size_t i = 0; i < l.size(); ++i) {
      const auto c = static_cast<unsigned char>(l[i]);
      if (c < 0x20 || c > 0x7E) return r.fail(static_cast<u32>(i + 1), "a byte outside printable ASCII (write \\xNN)");
    }
    if (l.back() == ' ') return r.fail(static_cast<u32>(l.size()), "a blank at the end of the line");
    if (l[0] != '[') return r.field(l);
    if (l.back() != ']') return r.fail(static_cast<u32>(l.size()), "a [FILE] line ends with ]");
    return r.begin(l.substr(1, l.size() - 2), 2);
  });
}

}  // namespace velt::src
