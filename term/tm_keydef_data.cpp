// The default keymaps: the key assignment of data/keymaps/default.keys
// read, checked with the keyboard definition's rules as the dialogue would
// check a user's keys, and written as the DFLTMAP records of each terminal
// type it lists (all users, "MENU ENTRY" and "DATA ENTRY").
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "core/com.h"
#include "fms/fm.h"
#include "fms/fms_cat.h"
#include "term/tm_keydef.h"
#include "term/tm_local.h"
#include "wm/wm.h"
#include "wm/wm_keys.h"
#include "wm/wm_scr.h"

namespace velt {

// The keyboard definition's records are the KEYMAP and DFLTMAP records.
static_assert(kKdRecLen == cat_rec_len("KEYMAP") && kKdRecLen == cat_rec_len("DFLTMAP"));

namespace {

// Gives false back so that a check can report and leave in one statement, as in "return
// fail(...)". A null or zero-length buffer drops the text, and a longer text is cut to fit. The
// attribute lets the compiler check the arguments against the format, counted from parameter 3.
bool fail(char *err, u32 len, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
bool fail(char *err, u32 len, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  if (err != nullptr && len != 0) std::vsnprintf(err, len, fmt, ap);
  va_end(ap);
  return false;
}

// Blanks and tabs go from both ends, a carriage return from the end only, so a source with CR LF
// line ends reads like one with LF. A text of nothing but blanks gives an empty string.
std::string trim(const std::string &s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r')) --e;
  return s.substr(b, e - b);
}

struct named_code {
  const char *name;
  u16 code;
  const char *cap;
};
// Read in three directions: name to code, code to screen text and code to capability. The lookups
// by code take the first match, so two rows with the same code would hide the second. The function
// key rows count up from kKcF1.
constexpr named_code kNamed[] = {
    {"UP", kKcUp, "kcuu1"},         {"DOWN", kKcDown, "kcud1"},    {"LEFT", kKcLeft, "kcub1"},
    {"RIGHT", kKcRight, "kcuf1"},   {"BACKSPACE", kKcBack, "kbs"}, {"TAB", kKcTab, nullptr},
    {"RETURN", kKcReturn, nullptr}, {"F1", kKcF1, "kf1"},          {"F2", kKcF1 + 1, "kf2"},
    {"F3", kKcF1 + 2, "kf3"},       {"F4", kKcF1 + 3, "kf4"},      {"F5", kKcF1 + 4, "kf5"},
    {"F6", kKcF1 + 5, "kf6"},       {"F7", kKcF1 + 6, "kf7"},      {"F8", kKcF1 + 7, "kf8"},
    {"F9", kKcF1 + 8, "kf9"},       {"F10", kKcF1 + 9, "kf10"},    {"F11", kKcF1 + 10, "kf11"},
    {"F12", kKcF1 + 11, "kf12"},
};

}  // namespace

// Names match exactly, upper case included. When no form fits, *code is left as it was.
bool kd_code_of(const std::string &name, u16 *code) {
  for (const named_code &n : kNamed)
    if (name == n.name) {
      *code = n.code;
      return true;
    }
  if (name.size() == 1 && name[0] >= '0' && name[0] <= '9') {
    *code = static_cast<u16>(name[0]);
    return true;
  }
  // The low five bits of the letter are its control code: 'D' is 0x44, which gives 4, and A to Z
  // give 1 to 26.
  if (name.size() == 6 && name.compare(0, 5, "CTRL-") == 0 && name[5] >= 'A' && name[5] <= 'Z') {
    *code = static_cast<u16>(name[5] & 0x1F);
    return true;
  }
  if (name.size() == 5 && name.compare(0, 4, "ALT-") == 0 &&
      ((name[4] >= 'A' && name[4] <= 'Z') || (name[4] >= '0' && name[4] <= '9'))) {
    *code = static_cast<u16>(kKcAlt | kKcKey | name[4]);
    return true;
  }
  return false;
}

// The table is asked first, so a control code that is also a named key shows the key's name and
// not "Ctrl-" with a letter.
std::string kd_code_text(u16 code) {
  for (const named_code &n : kNamed) {
    if (n.code != code) continue;
    std::string t = n.name;
    // "F1" as it is; "UP" as "Up".
    if (t[0] != 'F') std::transform(t.begin() + 1, t.end(), t.begin() + 1, [](char c) { return c - 'A' + 'a'; });
    return t;
  }
  if (code >= '0' && code <= '9') return std::string(1, static_cast<char>(code));
  if (code >= 1 && code <= 26) return std::string("Ctrl-") + static_cast<char>('A' + code - 1);
  const u16 ch = code & 0xFF;
  // The high byte must be exactly the two Alt bits; a code with other bits set there falls through
  // to the empty text.
  if ((code & ~0xFF) == (kKcAlt | kKcKey) && ((ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9')))
    return std::string("Alt-") + static_cast<char>(ch);
  return "";
}

// A sequence is shown whole or left out: a partial one would tell the user to press keys that do
// not give the logical key.
std::string kd_keys_of(const std::vector<tkey_seq> &entries, u16 logical) {
  std::string out;
  for (const tkey_seq &e : entries) {
    if (e.code != logical) continue;
    std::string seq;
    for (u16 k : e.keys) {
      if (k == kSeqEnd) break;
      const std::string t = kd_code_text(k);
      if (t.empty()) {
        // Emptying the text makes the test after the loop skip this entry, including keys already
        // named before the one without a name.
        seq.clear();
        break;
      }
      seq += (seq.empty() ? "" : " ") + t;
    }
    if (!seq.empty()) out += (out.empty() ? "" : " or ") + seq;
  }
  return out;
}

namespace {

// The code of a logical key's name or of "OPTION n" (0 to 99); false for
// any other name.
bool key_code(const std::string &name, u16 *code) {
  for (const wm_key_name &k : wm_key_names)
    if (name == k.name) {
      *code = k.code;
      return true;
    }
  constexpr std::string_view kOption = "OPTION ";
  // One or two characters must follow the prefix, so "OPTION 7" and "OPTION 07" both give 7, while
  // "OPTION 100" is refused before its digits are read.
  if (name.size() <= kOption.size() || name.size() > kOption.size() + 2 ||
      name.compare(0, kOption.size(), kOption) != 0)
    return false;
  u16 n = 0;
  for (size_t i = kOption.size(); i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') return false;
    n = static_cast<u16>(n * 10 + (name[i] - '0'));
  }
  *code = n;
  return true;
}

}  // namespace

// Copies the text piece by piece, with "at" marking the first character not yet copied. The key
// lookup is made afresh for each name, so the result follows the keymap in use at the time of the
// call.
std::string kd_name_keys(const std::string &text) {
  std::string out;
  size_t at = 0;
  for (size_t open; (open = text.find('{', at)) != std::string::npos;) {
    const size_t close = text.find('}', open);
    // A brace that is not closed ends the search; the rest, brace included, is copied unchanged by
    // the return.
    if (close == std::string::npos) break;
    const std::string name = text.substr(open + 1, close - open - 1);
    out += text.substr(at, open - at);
    // Moved on before the name is looked up, so the branch for an unknown name also goes past its
    // closing brace and the loop advances.
    at = close + 1;
    u16 code = 0;
    if (!key_code(name, &code)) {
      out += "{" + name + "}";
      continue;
    }
    const std::string keys = kd_keys_of(data_entry_keys(), code);
    out += keys.empty() ? name : name + " (" + keys + ")";
  }
  return out + text.substr(at);
}

const char *kd_code_cap(u16 code) {
  for (const named_code &n : kNamed)
    if (n.code == code) return n.cap;
  return nullptr;
}

// Lines are "NAME: VALUE", in any order, with empty lines and those starting with # skipped. Each
// of the 37 keys must come exactly once, and at least one terminal type must be given. On failure
// *out may be partly filled and is not to be used.
bool kd_read_assignment(const char *path, kd_assignment *out, char *err, u32 err_len) {
  std::FILE *f = std::fopen(path, "rb");
  if (f == nullptr) return fail(err, err_len, "%s: cannot be read", path);
  // Tells a key not yet given from one given before; the sequences in out->keys are not cleared,
  // so they cannot show it.
  bool seen[kKdKeys] = {};
  out->terms.clear();
  char buf[256];
  bool ok = true;
  for (u32 line = 1; ok && std::fgets(buf, sizeof buf, f) != nullptr; ++line) {
    const std::string l =
        trim(buf[0] != '\0' && buf[std::strlen(buf) - 1] == '\n' ? std::string(buf, std::strlen(buf) - 1)
                                                                 : std::string(buf));
    if (l.empty() || l[0] == '#') continue;
    const size_t colon = l.find(':');
    if (colon == std::string::npos) {
      // Errors inside the loop set ok and leave it, instead of returning, so that the file is
      // closed in one place below.
      ok = fail(err, err_len, "%s:%u: NAME: VALUE expected", path, line);
      break;
    }
    const std::string name = trim(l.substr(0, colon)), value = trim(l.substr(colon + 1));
    if (name == "terminal") {
      if (value.empty() || value.size() > 64 || value.find(' ') != std::string::npos)
        ok = fail(err, err_len, "%s:%u: a terminal type of one word", path, line);
      else
        out->terms.push_back(value);
      // Skips the key lookup; after a bad terminal type the loop's own test of ok ends the
      // reading.
      continue;
    }
    const int k = kd_key_index(name);
    u16 code = 0;
    if (k < 0)
      ok = fail(err, err_len, "%s:%u: %s is not a key of the keyboard definition", path, line, name.c_str());
    else if (seen[k])
      ok = fail(err, err_len, "%s:%u: %s is given twice", path, line, name.c_str());
    else if (!kd_code_of(value, &code))
      ok = fail(err, err_len, "%s:%u: %s is not a key code", path, line, value.c_str());
    if (!ok) break;
    seen[k] = true;
    out->keys[k] = kd_press(code);
  }
  std::fclose(f);
  if (!ok) return false;
  for (int k = 0; k < kKdKeys; ++k)
    if (!seen[k]) return fail(err, err_len, "%s: the key %s is not given", path, kd_key_names[k]);
  if (out->terms.empty()) return fail(err, err_len, "%s: no terminal type", path);
  return true;
}

// The checks run in a fixed order and the first failure is the one reported. *out is cleared only
// once all have passed, so a refused assignment leaves it unchanged.
bool kd_default_records(const kd_assignment &a, std::vector<kd_record> *out, char *err, u32 err_len) {
  // The printable-character warning of the dialogue.
  for (int k = 0; k < 25; ++k)
    if (a.keys[k].c[0] >= 0x21 && a.keys[k].c[0] <= 0xFF)
      return fail(err, err_len, "the key %s begins with a character that data entry needs", kd_key_names[k]);
  // Checked before the combinations are built, so that the message names the two physical keys and
  // not some pair of combinations made from them.
  int j = 0, i = 0;
  if (kd_dupe_keys(a.keys, &j, &i))
    return fail(err, err_len, "the keys %s and %s are identical", kd_key_names[j], kd_key_names[i]);
  std::vector<kd_overflow> dropped;
  std::vector<kd_combo> list = kd_make_all(a.keys, &dropped);
  if (!dropped.empty()) return fail(err, err_len, "the combination %s has too many key codes", dropped[0].name);
  const auto conflicts = kd_conflicts(list);
  // The conflict holds positions in the list as built, so its names must be taken before the sort
  // moves the entries.
  if (!conflicts.empty()) {
    const kd_conflict &c = conflicts[0];
    return fail(err, err_len, "%s combinations %s and %s", c.duplicate ? "duplicate" : "conflicting", list[c.j].name,
                list[c.i].name);
  }
  kd_sort(&list);
  out->clear();
  for (const std::string &t : a.terms) {
    // One byte more than the type needs: kd_term_type fills 10 characters, and the zero after them
    // ends the string for kd_records.
    char type[11] = {};
    kd_term_type(t.c_str(), type);
    for (const char *mode : {"MENU ENTRY", "DATA ENTRY"}) {
      // The empty user is blank-filled to three characters, which marks the keymap as one for all
      // users.
      const auto recs = kd_records(list, type, "", mode);
      out->insert(out->end(), recs.begin(), recs.end());
    }
  }
  return true;
}

// Stops at the first write that fails; the records before it have been written by then. Each is
// written from a copy, since the access takes a pointer it could write through and the caller's
// records are const.
bool kd_write_records(arb *a, const std::vector<kd_record> &recs, u32 *status) {
  for (const kd_record &r : recs) {
    kd_record copy = r;
    a->rec = copy.data();
    a->rec_len = kKdRecLen;
    a->options = 0;
    if (!fm_write(a)) {
      if (status != nullptr) *status = a->status;
      return false;
    }
  }
  return true;
}

// The source is read and checked in full before the file is touched, so a bad assignment leaves
// the old DFLTMAP as it is.
bool kd_build_dfltmap(const char *path, char *err, u32 err_len) {
  kd_assignment a;
  std::vector<kd_record> recs;
  if (!kd_read_assignment(path, &a, err, err_len) || !kd_default_records(a, &recs, err, err_len)) return false;
  cat_file dfltmap(INIT_DDFLTMAP_FDB);
  FDB &fdb = *dfltmap.fdb();
  // Built beside the old file, which stays until the new one is whole.
  struct fill_ctx {
    const std::vector<kd_record> *recs;
    int reached = 0;  // 1 created, 2 every record written
  } ctx{&recs};
  // Captures nothing, so it can be passed as a plain function; the records and the progress mark
  // travel through the void pointer.
  const auto fill = [](arb *f, void *c) {
    auto *x = static_cast<fill_ctx *>(c);
    x->reached = 1;
    if (!kd_write_records(f, *x->recs, nullptr)) return false;
    x->reached = 2;
    return true;
  };
  if (fm_build_whole(&fdb, static_cast<u32>(recs.size()), kFoNoDict | kFoSysdirOpt, fill, &ctx)) return true;
  static const char *const kWhat[] = {"the DFLTMAP file cannot be created", "a DFLTMAP record cannot be written",
                                      "the new DFLTMAP file cannot take the old one's place"};
  // The progress mark picks the text: 0 when fill was not called, 1 when a record failed, 2 when
  // all were written but the build still failed. The order of kWhat must match these values.
  return fail(err, err_len, "%s (status %u)", kWhat[ctx.reached], fdb.status);
}

}  // namespace velt

namespace velt {

namespace {

// Reads and holds the record whose key the buffer holds.
u8 read_held(arb *a, u8 *rec) {
  // The one buffer serves twice: its key fields say which record is wanted, and a successful read
  // then overwrites it with the stored record.
  a->rec = rec;
  a->max_len = kKdRecLen;
  a->key_num = 0;
  a->key_end = nullptr;
  a->options = kAoEqual | kAoHold;
  return fm_read(a);
}

}  // namespace

// Works through one mode at a time, so a failure in "DATA ENTRY" leaves "MENU ENTRY" already
// replaced.
bool kd_store(arb *a, const std::vector<kd_combo> &sorted, const char *type, const char *user, u32 *status) {
  const auto failed = [&] {
    if (status != nullptr) *status = a->status;
    return false;
  };
  for (const char *mode : {"MENU ENTRY", "DATA ENTRY"}) {
    const auto recs = kd_records(sorted, type, user, mode);
    for (const kd_record &r : recs) {
      kd_record rec = r;
      a->rec = rec.data();
      a->rec_len = kKdRecLen;
      a->options = 0;
      if (fm_write(a)) continue;
      // A duplicate key is the expected sign that an older keymap has this record; any other
      // status is a real failure.
      if (a->status != kFsDupKey) return failed();
      // Starts as a copy of the new record only to supply the key; the read replaces it with the
      // old contents, while rec keeps the new ones.
      kd_record old = r;
      if (!read_held(a, old.data())) return failed();
      // read_held pointed the access at the old record, so it must be turned back to the new one
      // or the old contents would be rewritten.
      a->rec = rec.data();
      a->rec_len = kKdRecLen;
      a->options = 0;
      if (!fm_rewrite(a)) return failed();
    }
    // The old keymap's records beyond the new ones.
    kd_record key = recs.back();
    // With 18 new records over an old keymap of 20, numbers 19 and 20 are deleted and the search
    // for 21 ends the loop. Records are taken to be numbered without gaps, as the first missing
    // number stops it. The test for 0 ends the loop if the 16-bit number wraps.
    for (u16 seq = static_cast<u16>(recs.size() + 1); seq != 0; ++seq) {
      put_u16le(key.data() + keymap_rec::kSeq, seq);
      if (!read_held(a, key.data())) {
        if (a->status == kFsNotFound || a->status == kFsEof) break;
        return failed();
      }
      // Deletes the record that read_held has just read and held, so the read must come directly
      // before it.
      if (!fm_del(a)) return failed();
    }
  }
  return true;
}

}  // namespace velt
