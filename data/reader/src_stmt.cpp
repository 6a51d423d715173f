// Statement groups of a statements source, parsed and rendered by the
// statement editor and stored as its END stores a group (see src.h).
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>

#include "compile/sc.h"
#include "core/com.h"
#include "core/ut.h"
#include "data/reader/src.h"
#include "editor/se.h"
#include "fms/fm.h"
#include "fms/fms_cat.h"

namespace velt::src {

namespace {

// The leading bytes of a record that all statements of a group share. They identify the group when
// duplicates are looked for.
constexpr u32 kGroupLen = 48;
constexpr u8 kOutput = 3;

// The process types by their names in language "00"; 11 has none.
const struct {
  // Number 11 can still be written as a number, since group_line falls back to 1 to 12 when no
  // name matches.
  const char *name;
  u8 type;
} kTypes[] = {{"MENU", 1},   {"INPUT", 2}, {"OUTPUT", 3},  {"ACTION", 4},  {"QUERY", 5},        {"SUBROUTINE", 6},
              {"UPDATE", 7}, {"JOB", 8},   {"INQUIRY", 9}, {"STATUS", 10}, {"FILE PROCESS", 12}};

// The event points the editor names.
bool known_ep(u32 e) {
  return (e >= 1 && e <= 11) || (e >= 21 && e <= 25) || (e >= 41 && e <= 44) || e == 61 || e == 62;
}

bool number(const word &w, u32 max, u32 *out) {
  char *end = nullptr;
  const unsigned long n = std::strtoul(w.text.c_str(), &end, 10);
  // strtoul alone would take leading blanks and a sign, so the first character must be a digit,
  // and the end check refuses a tail as in "12a". The result is left untouched on failure.
  if (w.text.empty() || w.text.size() > 10 || *end != 0 || w.text[0] < '0' || w.text[0] > '9' || n > max) return false;
  *out = static_cast<u32>(n);
  return true;
}

// "group TYPE NAME EP [K1 [K2 [K3 [K4 [K5]]]]]".
bool group_line(const std::vector<word> &w, u32 line, stmt_group *g, fault *f) {
  // Kept so that store_statements can point at this line when the group cannot be written.
  g->line = line;
  if (w.size() < 4 || w.size() > 9)
    return fail_at(f, line, 1, "a group line is group TYPE NAME EP [K1 [K2 [K3 [K4 [K5]]]]]");
  u32 type = 0;
  for (const auto &t : kTypes)
    if (w[1].text == t.name) type = t.type;
  // Type 0 means that no name matched. The word is then read as a number, so OUTPUT and 3 give the
  // same key, while 0 itself is refused.
  if (type == 0 && (!number(w[1], 12, &type) || type == 0))
    return fail_at(f, line, w[1].col, "unknown owner type \"" + w[1].text + "\" (a process type's name, or 1 to 12)");
  if (w[2].text.empty() || w[2].text.size() > 30)
    return fail_at(f, line, w[2].col, "an owner name of 1 to 30 characters");
  u32 ep = 0;
  if (!number(w[3], 255, &ep) || !known_ep(ep))
    return fail_at(f, line, w[3].col,
                   "unknown event point \"" + w[3].text + "\" (1 to 11, 21 to 25, 41 to 44, 61, 62)");
  // The key fields: frame type, frame, image, image byte, child.
  static const u32 kMax[] = {255, 0xFFFFFFFF, 255, 255, 0xFFFFFFFF};
  // Key fields left off the end of the line stay 0: "group MENU X 1 5" gives 5, 0, 0, 0, 0.
  u32 k[5] = {};
  for (size_t i = 4; i < w.size(); ++i)
    if (!number(w[i], kMax[i - 4], &k[i - 4]))
      return fail_at(f, line, w[i].col, "a key field of 0 to " + std::to_string(kMax[i - 4]));
  // The whole key is compared byte by byte later, so bytes that no field below fills need a fixed
  // value too.
  SET_BLANK(g->key, sizeof g->key);
  g->key[dstmt::kOwnerType] = static_cast<u8>(type);
  ut_cpy_fill(g->key + dstmt::kOwnerName, w[2].text.c_str(), 30);
  g->key[dstmt::kCtx31] = static_cast<u8>(k[0]);
  put_u32le(g->key + dstmt::kCtx32, k[1]);
  g->key[dstmt::kCtx36] = static_cast<u8>(k[2]);
  g->key[dstmt::kCtx37] = static_cast<u8>(k[3]);
  put_u32le(g->key + dstmt::kCtx40, k[4]);
  g->key[dstmt::kEp] = static_cast<u8>(ep);
  // Only OUTPUT groups set this. judge_line hands it to the editor both for parsing and for
  // rendering.
  g->bold = type == kOutput;
  return true;
}

// The line with its escapes resolved, each byte's source column kept.
bool statement_line(const std::string &l, u32 line, stmt_line *out, fault *f) {
  out->line = line;
  for (size_t i = 0; i < l.size();) {
    // An escape is taken as one piece, four characters for \x and its two digits, two for the
    // others. The line A\x42C becomes ABC with the columns 1, 2 and 6.
    const size_t n = l[i] != '\\' ? 1 : i + 1 < l.size() && l[i + 1] == 'x' ? 4 : 2;
    std::string b;
    if (!unescape(l.substr(i, n), static_cast<u32>(i + 1), &b, f)) {
      // unescape is given the column but not the line, so the line is filled in here.
      f->line = line;
      return false;
    }
    out->text += b;
    out->cols.push_back(static_cast<u32>(i + 1));
    i += n;
  }
  // The fault points at the source column of the first byte past the limit, which lies further
  // right than the limit when escapes come before it.
  if (out->text.size() > kLineLen)
    return fail_at(f, line, out->cols[kLineLen], "a statement line of at most 80 columns");
  // The blanks the source leaves out follow its last column.
  for (u32 c = static_cast<u32>(l.size()) + 1; out->text.size() < kLineLen; ++c) {
    // Text and columns both grow to kLineLen, because judge_line copies that many bytes and looks
    // up a source column for whichever screen column the editor reports.
    out->text.push_back(' ');
    out->cols.push_back(c);
  }
  return true;
}

std::string trimmed(std::string s) {
  // For a text of blanks only, find_last_not_of gives npos, and adding 1 wraps it to 0, so
  // everything is erased.
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

// What stands at the screen column where the parser refused: the
// condition, the verb or the element there.
std::string refused_at(const std::string &text, u16 verb, u16 col) {
  // The column counts from 1. A column of 0 wraps to a huge start and gives the empty text below.
  u32 from = col - 1u, width = 1;
  if (col == 1) {
    width = 5;
  } else if (col == 7) {
    width = 8;
  } else if (verb < kNoVerb) {
    // The verb indexes the table, hence the check against kNoVerb. The rows end at type 0, and the
    // 1 added turns their column into a screen column. If no visible row starts there, one
    // character is shown.
    for (const xme_row *e = xme_stmt_desc[verb]; e->type != 0; ++e)
      if (e->type != kEtHidden && e->column + kOperCol + 1u == col) width = e->width;
  }
  if (from >= text.size()) return "";
  return trimmed(text.substr(from, width));
}

// The audit fields of a statement no edit run added: added before audit
// data was kept, never changed, no users.
void no_audit(u8 *rec) {
  std::memset(rec + dstmt::kStamps, 0xFF, 16);
  SET_BLANK(rec + dstmt::kStamps + 16, 6);
}

// Accepts a line only if the editor can parse it and then renders the resulting record as exactly
// the same text. The record is handed out only when both succeed.
bool judge_line(const stmt_group &g, const stmt_line &l, std::vector<u8> *out, fault *f) {
  char work[kLineLen];
  // The editor works on a copy, so the source text stays as it was for the fault message and the
  // comparison below.
  std::memcpy(work, l.text.data(), kLineLen);
  // The record as the editor begins a new statement: the group's key,
  // sequence 0, then the parse.
  alignas(8) u8 rec[dstmt::kLen];
  // Blanks come first, so that each byte has a set value before the key, the sequence and the
  // parse overwrite their parts.
  SET_BLANK(rec, sizeof rec);
  std::memcpy(rec, g.key, kGroupLen);
  put_u32le(rec + dstmt::kSeq, 0);
  no_audit(rec);
  se_ctx c{};
  c.line_len = kLineLen;
  c.line_text = work;
  c.bold_names = g.bold ? 1 : 0;
  u16 col = 0, start = 0;
  if (!se_degen_stmt(&c, rec, &col, &start)) {
    // A refusal without a column is reported at the start of the line.
    const u32 i = col > 0 ? col - 1u : 0;
    return fail_at(f, l.line, l.cols[i],
                   "the statement editor refuses the statement at \"" +
                       refused_at(l.text, get_u16le(rec + dstmt::kVerb), col) + "\"");
  }
  char shown[kLineLen];
  se_ctx r{};
  r.line_len = kLineLen;
  r.line_text = shown;
  r.bold_names = c.bold_names;
  se_gen_stmt(&r, rec, 0, false);
  const std::string back(shown, kLineLen);
  if (back != l.text) {
    // Both texts are kLineLen long and differ, so the search for the first difference ends inside
    // them.
    u32 i = 0;
    while (back[i] == l.text[i]) ++i;
    return fail_at(f, l.line, l.cols[i], "the editor writes this statement \"" + trimmed(back) + "\"");
  }
  out->assign(rec, rec + dstmt::kLen);
  return true;
}

std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

}  // namespace

// Checks the form of the lines only and replaces any groups already in the result. The groups get
// their records later, from judge_statements.
bool read_statements(const std::string &file, const std::string &text, statements *out, fault *f) {
  out->file = file;
  out->groups.clear();
  f->file = file;
  std::set<std::string> keys;
  return each_line(text, [&](u32 n, const std::string &l) {
    if (l.empty() || l[0] == '#') return true;
    if (const u32 col = unprintable_col(l)) return fail_at(f, n, col, kUnprintable);
    if (l.back() == ' ') return fail_at(f, n, static_cast<u32>(l.size()), "a blank at the end of the line");
    if (l.rfind("group ", 0) == 0) {
      std::vector<word> w;
      if (!split(l, &w, f)) {
        f->line = n;
        return false;
      }
      stmt_group g{};
      if (!group_line(w, n, &g, f)) return false;
      // The built keys are compared, not the words, so "group MENU X 1" and "group 1 X 1 0" count
      // as the same group.
      if (!keys.insert(std::string(reinterpret_cast<const char *>(g.key), kGroupLen)).second)
        return fail_at(f, n, 1, "a group given twice");
      out->groups.push_back(std::move(g));
      return true;
    }
    if (out->groups.empty()) return fail_at(f, n, 1, "a statement before any group line");
    stmt_line s{};
    if (!statement_line(l, n, &s, f)) return false;
    out->groups.back().lines.push_back(std::move(s));
    return true;
  });
}

// Fills each group's records, one per line and in line order, as store_statements needs them. The
// first refused line stops the work.
bool judge_statements(const char *app, statements *s, fault *f) {
  f->file = s->file;
  if (const u8 e = se_text_begin(app, app_version(app)); e != 0)
    return fail_at(
        f, 0, 0,
        std::string("the ELEMENT and TOKEN files of ") + app + " and 0LA do not open (" + std::to_string(e) + ")");
  bool ok = true;
  for (stmt_group &g : s->groups) {
    g.records.assign(g.lines.size(), {});
    for (size_t i = 0; ok && i < g.lines.size(); ++i) ok = judge_line(g, g.lines[i], &g.records[i], f);
    if (!ok) break;
  }
  // Reached after a refused line as well, so the text files opened above are given back either
  // way.
  se_text_end();
  return ok;
}

// Expects groups that judge_statements has filled, since it writes their records and does not look
// at the lines.
bool store_statements(const char *app, const statements &s, fault *f) {
  f->file = s.file;
  f->line = f->col = 0;
  cat_file d(INIT_DSTMT_FDB, app, app_version(app));
  d.fdb()->struct_date[0] = d.fdb()->struct_date[1] = 0;
  // Opening is tried only after creating has failed, and the fault is raised when both fail.
  if (!d.create(com->base_scope, 0, kFoCreateOpen | kFoNoDict | kFoSysdirOpt, 0x0F, 0x0F) &&
      !d.open(com->base_scope, kFoNoDict | kFoSysdirOpt, 0x0F, 0x0F))
    return fail_at(f, 0, 0,
                   std::string("the STMT design file of ") + app + " cannot be opened (status " +
                       std::to_string(d.status()) + ")");
  arb *a = d.file();
  // The token literals go back to their numbers through the editor's files.
  if (const u8 e = se_text_begin(app, app_version(app)); e != 0)
    return fail_at(f, 0, 0, std::string("the ELEMENT and TOKEN files of ") + app + " do not open");
  // Declared after the check, so the editor's files are closed on each return from here on, but
  // not when they failed to open.
  struct text_end {
    ~text_end() { se_text_end(); }
  } ends;
  // Holds pointers into the records of the groups, used once to work out the wanted file contents
  // and again to save.
  std::vector<std::vector<const u8 *>> lines;
  std::vector<std::string> want;
  for (const stmt_group &g : s.groups) {
    lines.emplace_back();
    for (const std::vector<u8> &r : g.records) lines.back().push_back(r.data());
    // A group takes one record more than it has statements: two statements give three wanted
    // records, and a group without statements still gives one.
    std::vector<u8> recs((g.records.size() + 1) * dstmt::kLen);
    se_group_records(g.key, lines.back().data(), static_cast<u32>(g.records.size()), recs.data());
    for (size_t i = 0; i < recs.size(); i += dstmt::kLen)
      want.emplace_back(reinterpret_cast<const char *>(recs.data() + i), dstmt::kLen);
  }
  // A file that holds these records already keeps every byte.
  if (held_records(a) == sorted(want)) return true;
  // The source holds every statement of the application: an earlier
  // build's groups go first.
  a->key_num = 0;
  a->key_end = nullptr;
  a->options = 0;
  // Not found is no fault here, since a file with no records has nothing to remove.
  if (!fm_del_all(a) && a->status != kFsNotFound)
    return fail_at(
        f, 0, 0,
        std::string("the STMT records of ") + app + " cannot be removed (status " + std::to_string(a->status) + ")");
  for (size_t i = 0; i < s.groups.size(); ++i) {
    const stmt_group &g = s.groups[i];
    if (!se_save_group(a, g.key, lines[i].data(), static_cast<u32>(lines[i].size())))
      return fail_at(f, g.line, 1,
                     std::string("the group cannot be written into the STMT design file of ") + app + " (status " +
                         std::to_string(a->status) + ")");
  }
  return true;
}

}  // namespace velt::src
