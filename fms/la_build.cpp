// The build step of the authored data: the message texts of language "00"
// (data/messages/00.msg) into the MESSAGE file of 0LA "00", the token groups
// (data/tokens/tokens.src) into the TOKEN design file of 0LA "00", and the
// FILE design records whose structure dates the opens of those files and of
// the token cache's DOMAIN and ELEMENT files look up. Formats of both
// sources are in data/README.md.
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
#include "core/ut.h"
#include "fms/fm.h"
#include "fms/fms_cat.h"
#include "fms/la.h"

namespace velt {
namespace {

// The structure date of the files built here: fixed, so that a rebuild
// leaves every recorded date as it was.
constexpr u32 kBuiltDate[2] = {739000, 0};
constexpr u16 kFileRecLen = cat_rec_len("FILE");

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

// Writes the FILE design records of an application's files, replacing any
// that are there.
bool put_file_recs(const char *app, const char *const *files, u32 n, u32 first_id, reporter r) {
  cat_file d(INIT_DFI_FDB, app, "00");
  d.fdb()->struct_date[0] = d.fdb()->struct_date[1] = 0;
  if (!d.create(com->base_scope, 0, kFoCreateOpen | kFoNoDict | kFoSysdirOpt, 0x0F, 0x0F))
    return r.fail("the FILE design file of %s cannot be created (status %u)", app, d.status());
  arb *a = d.file();
  bool ok = true;
  for (u32 i = 0; i < n && ok; ++i) {
    u8 rec[kFileRecLen];
    SET_BLANK(rec, kFileRecLen);
    ut_cpy_fill(rec, files[i], 8);
    rec[12] = kClassDisk;
    // Keys 1 and 2 are unique numbers.
    put_u32le(rec + 100, first_id + i);
    put_u32le(rec + 104, first_id + i);
    std::memcpy(rec + 124, kBuiltDate, 8);
    std::memcpy(rec + 132, kBuiltDate, 8);
    if (put(a, rec, kFileRecLen)) continue;
    if (a->status != kFsDupKey) {
      ok = r.fail("FILE record %s of %s cannot be written (status %u)", files[i], app, a->status);
      break;
    }
    u8 old[kFileRecLen];
    std::memcpy(old, rec, 8);
    a->rec = old;
    a->max_len = kFileRecLen;
    a->key_num = 0;
    a->key_end = nullptr;
    a->options = kAoEqual | kAoHold;
    if (!fm_read(a)) {
      ok = r.fail("FILE record %s of %s cannot be read (status %u)", files[i], app, a->status);
      break;
    }
    std::memcpy(old + 12, rec + 12, 1);
    std::memcpy(old + 124, kBuiltDate, 8);
    std::memcpy(old + 132, kBuiltDate, 8);
    a->rec = old;
    a->rec_len = kFileRecLen;
    a->options = 0;
    if (!fm_rewrite(a)) ok = r.fail("FILE record %s of %s cannot be rewritten (status %u)", files[i], app, a->status);
  }
  d.close();
  return ok;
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
bool build_file(FDB *fdb, const std::vector<Item> &items, reporter r, const char *what, Describe describe) {
  std::memcpy(fdb->struct_date, kBuiltDate, 8);
  build<Item> b{&items};
  if (fm_build_whole(fdb, static_cast<u32>(items.size()), kFoNoDict, put_all<Item, Put>, &b)) return true;
  if (b.written < 0) return r.fail("the %s file cannot be created (status %u)", what, fdb->status);
  if (static_cast<size_t>(b.written) < items.size())
    return r.fail("%s cannot be written (status %u)", describe(items[static_cast<size_t>(b.written)]).c_str(),
                  fdb->status);
  return r.fail("the new %s file cannot take the old one's place (status %u)", what, fdb->status);
}

}  // namespace

bool la_build_data(const char *msg_src, const char *token_src, char *err, u32 err_len) {
  reporter r{err, err_len};
  if (err != nullptr && err_len != 0) err[0] = 0;
  std::vector<message> msgs;
  std::vector<token> toks;
  if (!parse_messages(msg_src, &msgs, r) || !parse_tokens(token_src, &toks, r)) return false;

  static const char *const kAdFiles[] = {"FILE", "TOKEN", "DOMAIN", "ELEMENT", "INITIAL"};
  static const char *const kLaFiles[] = {"MESSAGE"};
  if (!put_file_recs("0AD", kAdFiles, 5, 1, r) || !put_file_recs("0LA", kLaFiles, 1, 1, r)) return false;

  cat_file mf(INIT_DMSG_FDB, "00");
  if (!build_file<message, put_message>(mf.fdb(), msgs, r, "MESSAGE",
                                        [](const message &m) { return "message " + std::to_string(m.number); }))
    return false;

  cat_file tf(INIT_DTOKEN_FDB, "0LA", "00");
  return build_file<token, put_token>(
      tf.fdb(), toks, r, "TOKEN", [](const token &t) { return "token " + t.group + " " + std::to_string(t.number); });
}

}  // namespace velt
