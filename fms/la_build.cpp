// The build step of the authored data: the message texts of language "00"
// (data/messages/00.msg) into the MESSAGE file of 0LA "00", the token groups
// (data/tokens/tokens.src) into the TOKEN design file of 0LA "00", and the
// FILE design records whose structure dates the opens of those files and of
// the token cache's DOMAIN and ELEMENT files look up. Formats of both
// sources are in data/README.md.
//
// The FILE records of 0AD's design files and of 0LA's MESSAGE come from
// the compiled dictionaries: taken from a root that holds them (the system
// applications' staging root), or left to the compile that follows in
// this root.
//
// Rebuilding replaces the MESSAGE and TOKEN files whole (each is built
// beside the old one and then takes its place, so a stopped build never
// leaves a part of one) and rewrites the FILE records in place, so the step
// can run again over an installed root.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/com.h"
#include "core/mm.h"
#include "core/ss.h"
#include "core/ss_path.h"
#include "core/ut.h"
#include "fms/fm.h"
#include "fms/fms_cat.h"
#include "fms/la.h"

namespace velt {
namespace {

constexpr u16 kFileRecLen = cat_rec_len("FILE");
constexpr u16 kFiStructDate = 132;

// 0AD's design files whose FILE records the opens of the files built here
// read: FILE itself, TOKEN, and the token cache's DOMAIN, ELEMENT and
// INITIAL.
const char *const kAdFiles[] = {"FILE", "TOKEN", "DOMAIN", "ELEMENT", "INITIAL"};
// 0LA's file whose FILE record the language's open reads.
const char *const kLaFiles[] = {"MESSAGE"};

struct message {
  u32 number;
  u32 cls;
  std::string text;
};
struct token {
  std::string group;
  u32 number;
  std::string text;
};

struct reporter {
  char *err;
  u32 len;
  bool fail(const char *fmt, ...) __attribute__((format(printf, 2, 3))) {
    va_list ap;
    va_start(ap, fmt);
    if (err != nullptr && len != 0) std::vsnprintf(err, len, fmt, ap);
    va_end(ap);
    return false;
  }
};

bool read_lines(const char *path, std::vector<std::string> *lines) {
  std::FILE *f = std::fopen(path, "rb");
  if (f == nullptr) return false;
  std::string cur;
  for (int c; (c = std::fgetc(f)) != EOF;) {
    if (c == '\n') {
      if (!cur.empty() && cur.back() == '\r') cur.pop_back();
      lines->push_back(cur);
      cur.clear();
    } else {
      cur += static_cast<char>(c);
    }
  }
  if (!cur.empty()) lines->push_back(cur);
  std::fclose(f);
  return true;
}

int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Resolves \xNN and \\; false on any other escape or a byte outside
// printable ASCII.
bool unescape(const std::string &in, std::string *out) {
  out->clear();
  for (size_t i = 0; i < in.size(); ++i) {
    const char c = in[i];
    if (c < 0x20 || c > 0x7E) return false;
    if (c != '\\') {
      *out += c;
      continue;
    }
    if (i + 1 < in.size() && in[i + 1] == '\\') {
      *out += '\\';
      ++i;
      continue;
    }
    if (i + 3 < in.size() && in[i + 1] == 'x' && hex(in[i + 2]) >= 0 && hex(in[i + 3]) >= 0) {
      *out += static_cast<char>(hex(in[i + 2]) * 16 + hex(in[i + 3]));
      i += 3;
      continue;
    }
    return false;
  }
  return true;
}

bool skip(const std::string &l) { return l.empty() || l[0] == '#'; }

// Reads the decimal number at pos (1 to 10 digits, no leading zero).
bool number_at(const std::string &l, size_t *pos, u32 *out) {
  size_t p = *pos;
  u64 v = 0;
  while (p < l.size() && l[p] >= '0' && l[p] <= '9' && p - *pos < 10) v = v * 10 + static_cast<u64>(l[p++] - '0');
  if (p == *pos || v > 0xFFFFFFFFu || (l[*pos] == '0' && p - *pos > 1)) return false;
  *pos = p;
  *out = static_cast<u32>(v);
  return true;
}

bool parse_messages(const char *path, std::vector<message> *out, reporter r) {
  std::vector<std::string> lines;
  if (!read_lines(path, &lines)) return r.fail("%s: cannot be read", path);
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string &l = lines[i];
    if (skip(l)) continue;
    const size_t line = i + 1;
    size_t p = 0;
    message m{};
    if (!number_at(l, &p, &m.number) || m.number > 999999)
      return r.fail("%s:%zu: a message number of 1 to 6 digits", path, line);
    const size_t after = p;
    while (p < l.size() && l[p] == ' ') ++p;
    if (p == after || p >= l.size() || l[p] < '0' || l[p] > '9')
      return r.fail("%s:%zu: a blank and a class digit after the number", path, line);
    m.cls = static_cast<u32>(l[p++] - '0');
    if (p < l.size() && l[p] != ' ') return r.fail("%s:%zu: one blank after the class", path, line);
    const std::string raw = p < l.size() ? l.substr(p + 1) : std::string();
    if (!raw.empty() && raw.back() == ' ') return r.fail("%s:%zu: the text ends in a blank", path, line);
    if (!unescape(raw, &m.text)) return r.fail("%s:%zu: a bad escape or a byte outside printable ASCII", path, line);
    if (m.text.size() > kMsgTextMax) return r.fail("%s:%zu: the text is longer than 500 characters", path, line);
    if (!out->empty() && out->back().number >= m.number)
      return r.fail("%s:%zu: message %u is out of order or repeated", path, line, m.number);
    out->push_back(std::move(m));
  }
  return true;
}

bool parse_tokens(const char *path, std::vector<token> *out, reporter r) {
  std::vector<std::string> lines;
  if (!read_lines(path, &lines)) return r.fail("%s: cannot be read", path);
  std::string group;
  size_t first_of_group = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string &l = lines[i];
    if (skip(l)) continue;
    const size_t line = i + 1;
    if (l[0] == '[') {
      if (l.back() != ']' || l.size() < 3 || l.size() - 2 > 22)
        return r.fail("%s:%zu: a group name of 1 to 22 characters in brackets", path, line);
      const std::string g = l.substr(1, l.size() - 2);
      if (!group.empty() && g <= group) return r.fail("%s:%zu: group %s is out of order", path, line, g.c_str());
      group = g;
      first_of_group = out->size();
      continue;
    }
    if (group.empty()) return r.fail("%s:%zu: a token before the first group", path, line);
    size_t p = 0;
    token t{group, 0, {}};
    if (!number_at(l, &p, &t.number)) return r.fail("%s:%zu: a token number", path, line);
    const size_t after = p;
    while (p < l.size() && l[p] == ' ') ++p;
    if (p == after || p >= l.size()) return r.fail("%s:%zu: a blank and a text after the number", path, line);
    const std::string raw = l.substr(p);
    if (raw.back() == ' ') return r.fail("%s:%zu: the text ends in a blank", path, line);
    if (!unescape(raw, &t.text) || t.text.size() > 30)
      return r.fail("%s:%zu: a text of at most 30 characters with valid escapes", path, line);
    if (out->size() > first_of_group && out->back().number >= t.number)
      return r.fail("%s:%zu: token %u is out of order or repeated", path, line, t.number);
    for (size_t k = first_of_group; k < out->size(); ++k)
      if ((*out)[k].text == t.text) return r.fail("%s:%zu: text %s repeated in its group", path, line, t.text.c_str());
    out->push_back(std::move(t));
  }
  return true;
}

u8 put(arb *a, u8 *rec, u16 len) {
  a->rec = rec;
  a->rec_len = len;
  a->options = 0;
  return fm_write(a);
}

u8 read_at(arb *a, u8 *rec, const char *name, u16 options) {
  SET_BLANK(rec, kFileRecLen);
  ut_cpy_fill(rec, name, 8);
  a->rec = rec;
  a->max_len = kFileRecLen;
  a->key_num = 0;
  a->key_end = nullptr;
  a->options = options;
  return fm_read(a);
}

// The FILE design file of an application of this root, made when missing.
bool open_dfi(cat_file *d, const char *app, reporter r) {
  d->fdb()->struct_date[0] = d->fdb()->struct_date[1] = 0;
  if (!d->create(com->base_scope, 0, kFoCreateOpen | kFoNoDict | kFoSysdirOpt, 0x0F, 0x0F))
    return r.fail("the FILE design file of %s cannot be created (status %u)", app, d->status());
  return true;
}

// Writes whole FILE design records, each replacing the one of its name.
bool put_file_recs(const char *app, const std::vector<std::vector<u8>> &recs, reporter r) {
  cat_file d(INIT_DFI_FDB, app, "00");
  if (!open_dfi(&d, app, r)) return false;
  arb *a = d.file();
  bool ok = true;
  for (const std::vector<u8> &want : recs) {
    u8 rec[kFileRecLen];
    std::memcpy(rec, want.data(), kFileRecLen);
    if (put(a, rec, kFileRecLen)) continue;
    const std::string name(reinterpret_cast<const char *>(want.data()), 8);
    if (a->status != kFsDupKey) {
      ok = r.fail("FILE record %s of %s cannot be written (status %u)", name.c_str(), app, a->status);
      break;
    }
    u8 old[kFileRecLen];
    if (!read_at(a, old, name.c_str(), kAoEqual | kAoHold)) {
      ok = r.fail("FILE record %s of %s cannot be read (status %u)", name.c_str(), app, a->status);
      break;
    }
    std::memcpy(old, want.data(), kFileRecLen);
    a->rec = old;
    a->rec_len = kFileRecLen;
    a->options = 0;
    if (!fm_rewrite(a))
      ok = r.fail("FILE record %s of %s cannot be rewritten (status %u)", name.c_str(), app, a->status);
  }
  d.close();
  return ok;
}

// The FILE design record of a file of this root; false when there is none.
bool file_rec(const char *app, const char *name, u8 *rec) {
  cat_file d(INIT_DFI_FDB, app, "00");
  d.fdb()->struct_date[0] = d.fdb()->struct_date[1] = 0;
  if (!d.open(com->base_scope, kFoNoDict | kFoSysdirOpt, 1, 0x0F)) return false;
  const bool found = read_at(d.file(), rec, name, kAoEqual) != 0;
  d.close();
  return found;
}

// The FILE records of the named files from an export of a compiled
// dictionary (la_dict_export) in the data root dict_root, which any
// driver's root can take.
template <size_t N>
bool dict_recs(const char *dict_root, const char *file, const char *app, const char *const (&names)[N],
               std::vector<std::vector<u8>> *out, reporter r) {
  const std::string path = std::string(dict_root) + "/" + file;
  std::FILE *f = std::fopen(path.c_str(), "rb");
  if (f == nullptr)
    return r.fail("%s holds no compiled dictionary of %s (velt_mkdata --apps builds one)", dict_root, app);
  std::vector<std::vector<u8>> all;
  u8 rec[kFileRecLen];
  size_t got;
  while ((got = std::fread(rec, 1, kFileRecLen, f)) == kFileRecLen) all.emplace_back(rec, rec + kFileRecLen);
  std::fclose(f);
  if (got != 0) return r.fail("%s ends inside a record", path.c_str());
  for (const char *name : names) {
    char key[8];
    ut_cpy_fill(key, name, 8);
    bool found = false;
    for (const std::vector<u8> &x : all)
      if (!found && std::memcmp(x.data(), key, 8) == 0) out->push_back(x), found = true;
    if (!found) return r.fail("%s has no FILE record of %s", path.c_str(), name);
  }
  return true;
}

// The structure date of the file's FILE record in this root; the empty
// date while its dictionary is still to be compiled here.
void date_of(const char *app, const char *name, u8 *date) {
  u8 rec[kFileRecLen];
  if (file_rec(app, name, rec))
    std::memcpy(date, rec + kFiStructDate, 8);
  else
    std::memset(date, 0, 8);
}

// The records of a file built whole, and how far the build got: the
// count of records written once fill has run (the failed one's index on a
// failure), -1 while the file was not yet created.
template <class Item>
struct build {
  const std::vector<Item> *items;
  long written = -1;
};

bool put_message(arb *a, const message &m) {
  u8 rec[kMsgRecLen];
  put_u32le(rec, m.number);
  put_u32le(rec + 4, m.cls);
  std::memcpy(rec + 8, m.text.data(), m.text.size());
  return put(a, rec, static_cast<u16>(8 + m.text.size()));
}

bool put_token(arb *a, const token &t) {
  u8 rec[kTokenRecLen];
  SET_BLANK(rec, kTokenRecLen);
  rec[0] = 0;
  std::memcpy(rec + 1, t.group.data(), t.group.size());
  put_u32le(rec + 24, t.number);
  std::memcpy(rec + 28, t.text.data(), t.text.size());
  rec[58] = rec[59] = 0;
  return put(a, rec, kTokenRecLen);
}

template <class Item, bool (*Put)(arb *, const Item &)>
bool put_all(arb *a, void *ctx) {
  auto *b = static_cast<build<Item> *>(ctx);
  for (b->written = 0; static_cast<size_t>(b->written) < b->items->size(); ++b->written)
    if (!Put(a, (*b->items)[static_cast<size_t>(b->written)])) return false;
  return true;
}

// Builds the file whole from the items (fm_build_whole): an old file stays
// as it was until the new one is complete. False after the report of the
// step that failed; describe names the item that failed to be written.
template <class Item, bool (*Put)(arb *, const Item &), class Describe>
bool build_file(FDB *fdb, const u8 *date, const std::vector<Item> &items, reporter r, const char *what,
                Describe describe) {
  std::memcpy(fdb->struct_date, date, 8);
  build<Item> b{&items};
  if (fm_build_whole(fdb, static_cast<u32>(items.size()), kFoNoDict, put_all<Item, Put>, &b)) return true;
  if (b.written < 0) return r.fail("the %s file cannot be created (status %u)", what, fdb->status);
  if (static_cast<size_t>(b.written) < items.size())
    return r.fail("%s cannot be written (status %u)", describe(items[static_cast<size_t>(b.written)]).c_str(),
                  fdb->status);
  return r.fail("the new %s file cannot take the old one's place (status %u)", what, fdb->status);
}

}  // namespace

bool la_build_data(const char *msg_src, const char *token_src, const char *dict_root, char *err, u32 err_len) {
  reporter r{err, err_len};
  if (err != nullptr && err_len != 0) err[0] = 0;
  std::vector<message> msgs;
  std::vector<token> toks;
  if (!parse_messages(msg_src, &msgs, r) || !parse_tokens(token_src, &toks, r)) return false;

  if (dict_root != nullptr) {
    std::vector<std::vector<u8>> ad, la;
    if (!dict_recs(dict_root, kLaDictExport, "0AD", kAdFiles, &ad, r) ||
        !dict_recs(dict_root, kLaMsgExport, "0LA", kLaFiles, &la, r) || !put_file_recs("0AD", ad, r) ||
        !put_file_recs("0LA", la, r))
      return false;
  }
  u8 date[8];
  date_of("0LA", "MESSAGE", date);
  cat_file mf(INIT_DMSG_FDB, "00");
  if (!build_file<message, put_message>(mf.fdb(), date, msgs, r, "MESSAGE",
                                        [](const message &m) { return "message " + std::to_string(m.number); }))
    return false;
  date_of("0AD", "TOKEN", date);
  cat_file tf(INIT_DTOKEN_FDB, "0LA", "00");
  return build_file<token, put_token>(tf.fdb(), date, toks, r, "TOKEN", [](const token &t) {
    return "token " + t.group + " " + std::to_string(t.number);
  });
}

namespace {

// Writes one export: the FILE records of the application's named files.
template <size_t N>
bool export_recs(const char *app, const char *const (&names)[N], const char *file, reporter r) {
  const std::string path = std::string(com->inst_paths[1].str.get(), com->inst_paths[1].len) + "/" + file;
  std::string bytes;
  for (const char *name : names) {
    u8 rec[kFileRecLen];
    if (!file_rec(app, name, rec)) return r.fail("%s's dictionary has no FILE record of %s", app, name);
    bytes.append(reinterpret_cast<const char *>(rec), kFileRecLen);
  }
  // Written aside and renamed, so that a reader finds the old export or
  // the new one.
  const std::string aside = path + "~";
  std::FILE *f = ss_open_export(aside.c_str());
  if (f == nullptr) return r.fail("%s cannot be written", aside.c_str());
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  if (std::fclose(f) != 0 || !written || std::rename(aside.c_str(), path.c_str()) != 0) {
    std::remove(aside.c_str());
    return r.fail("%s cannot be written", path.c_str());
  }
  return true;
}

}  // namespace

bool la_dict_export(char *err, u32 err_len) {
  reporter r{err, err_len};
  if (err != nullptr && err_len != 0) err[0] = 0;
  return export_recs("0AD", kAdFiles, kLaDictExport, r) && export_recs("0LA", kLaFiles, kLaMsgExport, r);
}

}  // namespace velt
