// The dictionary text of an application: domains with their token groups,
// files with their fields in record order, work fields. One object a line:
//
//   domain NAME alpha LENGTH
//   domain NAME numeric MASK [null TEXT]       binary
//   domain NAME packed MASK [null TEXT]
//   domain NAME variable                       packed work variable
//   domain NAME date MASK
//   domain NAME logic
//   domain NAME token [MASK]                   the token lines that follow
//   token NUMBER TEXT                          are its group
//   file NAME area|disk|memory relative|sequential|keyed [variable] [share R C [S]]
//        [kept R C]                            kept at share category R, C
//        [description TEXT]                    what lists of files show
//   field NAME DOMAIN [OPTION...]              a field of the last file
//   group NAME LAST [OPTION...]                header of the fields up to LAST
//   synonym NAME BASE [occurs N]
//   substring NAME BASE START LENGTH
//   filler LENGTH                              unnamed bytes
//   work NAME DOMAIN [occurs N] [share R C]
//
// Field options: occurs N; key primary; key alternate [N] (key kind N, 1
// when not given); descending; duplicates or unique (neither: the
// compile's default); path (the field's key is offered as an access path);
// scan (field option 2: a scan of the file shows the field). A field's
// offset is the record length so far (the compile lays them out), so
// fillers name the gaps.
#include <cstdlib>
#include <set>

#include "data/reader/src.h"
#include "dict/dd_elem.h"
#include "dict/dd_rec.h"
#include "fms/fms.h"

namespace velt::src {

namespace {

constexpr const char *kFiller = "FILLER";

struct reader {
  const std::string &file;
  dictionary *out;
  fault *f;
  u32 line = 0;
  std::vector<word> w = {};
  size_t at = 0;  // next word
  std::string token_group = {};
  std::string cur_file = {};
  u32 seq = 0;
  bool filler_domain = false;
  std::set<std::string> domains = {};
  std::set<std::string> names = {};  // fields and work fields
  std::set<std::string> files = {};

  bool fail(u32 col, const std::string &why) { return fail_at(f, line, col, why); }
  u32 col() const { return at < w.size() ? w[at].col : (w.empty() ? 1 : w.back().col); }
  bool more() const { return at < w.size(); }
  bool next(std::string *s, const char *what) {
    if (!more()) return fail(col(), std::string("missing ") + what);
    *s = w[at++].text;
    return true;
  }
  bool name(std::string *s, const char *what, size_t max) {
    const u32 c = col();
    if (!next(s, what)) return false;
    if (s->empty() || s->size() > max)
      return fail(c, std::string(what) + " of 1 to " + std::to_string(max) + " characters");
    return true;
  }
  bool number(u32 *v, const char *what, u32 lo, u32 hi) {
    const u32 c = col();
    std::string s;
    if (!next(&s, what)) return false;
    char *end = nullptr;
    const unsigned long n = std::strtoul(s.c_str(), &end, 10);
    if (s.empty() || *end != 0 || s[0] == '-' || s[0] == '+' || n < lo || n > hi)
      return fail(c, std::string(what) + " must be a number from " + std::to_string(lo) + " to " + std::to_string(hi));
    *v = static_cast<u32>(n);
    return true;
  }
  bool share(i8 *r, i8 *c) {
    u32 a = 0, b = 0;
    if (!number(&a, "share class r", 0, 3) || !number(&b, "share class c", 0, 3)) return false;
    *r = static_cast<i8>(a);
    *c = static_cast<i8>(b);
    return true;
  }
  bool done() { return more() ? fail(col(), "unexpected \"" + w[at].text + "\"") : true; }
  void remember(const std::string &n, u32 c) { out->objects.emplace(n, place{line, c}); }

  bool domain();
  bool token();
  bool file_line();
  bool field(const std::string &kind);
  bool line_of(const std::string &text);
};

bool reader::domain() {
  const u32 c = col();
  std::string n, kind;
  if (!name(&n, "domain name", 22) || !next(&kind, "domain kind")) return false;
  if (!domains.insert(n).second) return fail(c, "domain " + n + " given twice");
  dd_rec::domain_def d{.name = n};
  token_group.clear();
  if (kind == "alpha") {
    u32 len = 0;
    if (!number(&len, "length", 1, 32767)) return false;
    d.len = static_cast<u16>(len);
  } else if (kind == "numeric" || kind == "packed" || kind == "date") {
    d.cls = kind == "date" ? 2 : 1;
    d.form = kind == "packed" ? 2 : 1;
    if (!name(&d.mask, "mask", 60)) return false;
    if (kind != "date" && more() && w[at].text == "null") {
      ++at;
      if (!name(&d.null, "null value", 33)) return false;
    }
  } else if (kind == "variable") {
    d.cls = 1;
    d.form = 3;
  } else if (kind == "logic") {
    d.cls = 3;
  } else if (kind == "token") {
    d.form = 2;
    if (more() && !name(&d.mask, "mask", 60)) return false;
    if (d.mask.empty()) d.len = 30;  // the token texts' width
    token_group = n;
  } else {
    return fail(w[at - 1].col, "unknown domain kind \"" + kind + "\"");
  }
  if (!done()) return false;
  if (n == kFiller) filler_domain = true;
  remember(n, c);
  out->domains.push_back(dd_rec::domain(d));
  return true;
}

bool reader::token() {
  if (token_group.empty()) return fail(1, "a token outside a token domain");
  u32 n = 0;
  std::string t;
  if (!number(&n, "token number", 0, 0x7FFFFFFF) || !name(&t, "token text", 30) || !done()) return false;
  out->tokens.push_back(dd_rec::token(token_group, n, t));
  return true;
}

bool reader::file_line() {
  const u32 c = col();
  std::string n, cls, org;
  if (!name(&n, "file name", 8) || !next(&cls, "file class") || !next(&org, "organisation")) return false;
  if (!files.insert(n).second) return fail(c, "file " + n + " given twice");
  dd_rec::record_def r{.name = n};
  static const char *const kClasses[] = {"area", "disk", "memory"};
  static const char *const kOrgs[] = {"relative", "sequential", "keyed"};
  r.cls = 0xFF;
  for (u8 i = 0; i < 3; ++i)
    if (cls == kClasses[i]) r.cls = i;
  if (r.cls == 0xFF) return fail(w[2].col, "file class is area, disk or memory");
  r.org = 0;
  for (u8 i = 0; i < 3; ++i)
    if (org == kOrgs[i]) r.org = static_cast<u8>(i + 1);
  if (r.org == 0) return fail(w[3].col, "organisation is relative, sequential or keyed");
  while (more()) {
    const std::string o = w[at++].text;
    if (o == "variable") {
      r.var = true;
    } else if (o == "share") {
      if (!share(&r.r, &r.c)) return false;
      r.s = r.r;
      if (more()) {
        u32 s = 0;
        if (!number(&s, "share byte", 0, 3)) return false;
        r.s = static_cast<i8>(s);
      }
    } else if (o == "description") {
      if (!name(&r.desc, "description", 30)) return false;
    } else if (o == "kept") {
      u32 kr = 0, kc = 0;
      if (!number(&kr, "kept class r", 1, 3) || !number(&kc, "kept class c", 0, 3)) return false;
      r.kept_r = static_cast<i8>(kr);
      r.kept_c = static_cast<i8>(kc);
    } else {
      return fail(w[at - 1].col, "unexpected \"" + o + "\"");
    }
  }
  remember(n, c);
  out->records.push_back(dd_rec::record(r));
  out->files.push_back(n);
  cur_file = n;
  seq = 0;
  token_group.clear();
  return true;
}

bool reader::field(const std::string &kind) {
  const bool work = kind == "work";
  if (cur_file.empty() && !work) return fail(1, kind + " before any file");
  token_group.clear();
  const u32 c = col();
  dd_rec::field_def d{.file = work ? "" : cur_file};
  if (kind == "filler") {
    u32 len = 0;
    if (!number(&len, "length", 1, 32767) || !done()) return false;
    if (!filler_domain) {
      out->domains.push_back(dd_rec::domain({.name = kFiller, .len = 1}));
      domains.insert(kFiller);
      filler_domain = true;
    }
    d.name = cur_file + " FILLER " + std::to_string(seq + 1);
    d.base = kFiller;
    d.occurs = static_cast<u16>(len);
  } else {
    if (!name(&d.name, "field name", 22) || !name(&d.base, kind == "field" || work ? "domain" : "base field", 22))
      return false;
    if (!names.insert(d.name).second) return fail(c, "field " + d.name + " given twice");
    d.kind = kind == "field" || work ? kFcDomain
             : kind == "group"       ? kFcGroup
             : kind == "synonym"     ? kFcSynonym
                                     : kFcSubstr;
    if (d.kind == kFcDomain && !domains.count(d.base)) return fail(w[at - 1].col, "unknown domain " + d.base);
    if (d.kind != kFcDomain && d.kind != kFcGroup && !names.count(d.base))
      return fail(w[at - 1].col, "unknown base field " + d.base);
    if (d.kind == kFcSubstr) {
      u32 s = 0, l = 0;
      if (!number(&s, "start", 1, 32767) || !number(&l, "length", 1, 32767)) return false;
      d.start = static_cast<u16>(s);
      d.len = static_cast<u16>(l);
    }
    while (more()) {
      const std::string o = w[at++].text;
      u32 n = 0;
      if (o == "occurs") {
        if (!number(&n, "occurrences", 1, 32767)) return false;
        d.occurs = static_cast<u16>(n);
      } else if (work && o == "share") {
        if (!share(&d.r, &d.c)) return false;
      } else if (!work && o == "key" && more() && w[at].text == "primary") {
        ++at;
        d.key_type = 0;
        d.key_no = 0;
      } else if (!work && o == "key" && more() && w[at].text == "alternate") {
        ++at;
        d.key_type = 1;
        if (more() && w[at].text[0] >= '0' && w[at].text[0] <= '9') {
          if (!number(&n, "key kind", 1, 254)) return false;
          d.key_type = static_cast<u8>(n);
        }
      } else if (o == "descending") {
        d.dir = '-';
      } else if (o == "duplicates") {
        d.dup = '1';
      } else if (o == "unique") {
        d.dup = '0';
      } else if (!work && o == "path") {
        d.opt = '1';
      } else if (!work && o == "scan") {
        d.opt2 = 1;
      } else {
        return fail(w[at - 1].col, "unexpected \"" + o + "\"");
      }
    }
  }
  if (work)
    out->work = true;
  else
    d.seq = ++seq;
  dd_rec::ident_of(d.name, d.ident);
  remember(d.name, c);
  out->fields.push_back(dd_rec::field(d));
  return true;
}

bool reader::line_of(const std::string &text) {
  if (text.empty() || text[0] == '#') return true;
  if (!split(text, &w, f)) {
    f->line = line;
    return false;
  }
  if (w.empty()) return fail(static_cast<u32>(text.size()), "a line of blanks");
  if (text.back() == ' ') return fail(static_cast<u32>(text.size()), "a blank at the end of the line");
  at = 1;
  const std::string &k = w[0].text;
  if (k == "domain") return domain();
  if (k == "token") return token();
  if (k == "file") return file_line();
  if (k == "field" || k == "group" || k == "synonym" || k == "substring" || k == "filler" || k == "work")
    return field(k);
  return fail(1, "unknown line \"" + k + "\"");
}

}  // namespace

bool read_dictionary(const std::string &file, const std::string &text, dictionary *out, fault *f) {
  *out = {};
  f->file = file;
  reader r{file, out, f};
  return each_line(text, [&](u32 n, const std::string &l) {
    r.line = n;
    return r.line_of(l);
  });
}

}  // namespace velt::src
