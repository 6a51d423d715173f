// The scripted fake of the database call interface (a libociw32.so of the
// tests): the 14 entries of oci.h answer from the script VELT_OCI_SCRIPT,
// read again at every call, and each call is recorded as one line of
// VELT_OCI_RECORD. It gives the texts and codes a real server cannot.
//
// Script lines, fields split by tabs:
//   <entry> <code> <match> <text>  the entry answers the code when the
//                                  cursor's statement (orlon: the user)
//                                  holds the match ("" any); oerhms gives
//                                  the text for that code
//   col <name> <type> <size> <null_ok>  a column odescr reports, in order
//   row <value>...                 a row ofetch gives, "<null>" for NULL
// With no rule an entry answers 0; ofetch past the rows 1403, odescr past
// the columns 1007. The record names no password, only whether one came.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "sql/oci/oci.h"

namespace {

using namespace velt::oci;

// A rule fits by substring: answer() searches the subject for match, and an empty match is found
// in any subject. Order in the script matters, since the first fitting rule wins.
struct rule {
  std::string entry;
  int code;
  std::string match;
  std::string text;
};

// The fields of cols and rows are kept without their leading keyword, so index 0 is the column's
// name or the row's first value.
struct script {
  std::vector<rule> rules;
  std::vector<std::vector<std::string>> cols;
  std::vector<std::vector<std::string>> rows;
};

// Empty fields are kept, so "a", two tabs and "b" give three fields. The result always has at
// least one field, which lets read_script() look at f[0] unchecked.
std::vector<std::string> split(const std::string &line) {
  std::vector<std::string> f;
  std::string cur;
  for (char c : line)
    if (c == '\t')
      f.push_back(cur), cur.clear();
    else
      cur += c;
  f.push_back(cur);
  return f;
}

script read_script() {
  script s;
  const char *p = std::getenv("VELT_OCI_SCRIPT");
  // With no script set, rules, columns and rows stay empty: answer() gives 0 and the first ofetch
  // reports no data.
  if (p == nullptr) return s;
  std::ifstream in(p);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    std::vector<std::string> f = split(line);
    if (f[0] == "col") {
      f.erase(f.begin());
      s.cols.push_back(f);
    } else if (f[0] == "row") {
      f.erase(f.begin());
      s.rows.push_back(f);
    } else if (f.size() >= 2) {
      // Pads a short rule with empty strings, so one that gives only entry and code fits any
      // subject and has no text. Fields past the fourth are dropped.
      f.resize(4);
      s.rules.push_back(rule{f[0], std::atoi(f[1].c_str()), f[2], f[3]});
    }
  }
  return s;
}

void record(const std::string &line) {
  const char *p = std::getenv("VELT_OCI_RECORD");
  if (p == nullptr) return;
  std::ofstream(p, std::ios::app) << line << "\n";
}

// State between the calls on one cursor area. Binds and defines hold the caller's pointers, not
// copies: oexec reads through the first and ofetch writes through the second, so those buffers
// must still be alive then.
struct cursor {
  std::string text;
  std::map<int, bind> binds;
  std::map<int, define> defines;
  size_t row = 0;
};

// Keyed by the address of the caller's area. The map is allocated once and never destroyed, so
// calls made while the process exits can still use it.
std::map<const uint8_t *, cursor> &cursors() {
  static auto *m = new std::map<const uint8_t *, cursor>;
  return *m;
}
std::string &last_user() {
  static auto *u = new std::string;
  return *u;
}

// The code the script gives the entry on the subject.
int answer(const script &s, const char *entry, const std::string &subject) {
  // The first fitting rule ends the search even when its code is 0, so a narrow rule with code 0
  // placed before a general one exempts its statements.
  for (const rule &r : s.rules)
    if (r.entry == entry && subject.find(r.match) != std::string::npos) return r.code;
  return 0;
}

int finish(uint8_t *area, int rc, uint32_t rows = 0) {
  set_area(area, rc, rows);
  return rc;
}

// A negative length means the text ends at its NUL; otherwise exactly len bytes are taken.
std::string text_of(const char *p, int len) {
  if (p == nullptr) return "";
  return len < 0 ? std::string(p) : std::string(p, static_cast<size_t>(len));
}

}  // namespace

extern "C" {

int orlon(uint8_t *lda, uint8_t *, const char *uid, int uidl, const char *pswd, int pswdl, int) {
  std::string user = text_of(uid, uidl);
  bool pwd = pswd != nullptr && !text_of(pswd, pswdl).empty();
  // The user may come as "user/password". For "ann/x" the slash is at 3 and 4 < 5, so a password
  // counts as given; for "ann/" it does not. The cut must come before the record and the rule
  // match, so that neither sees the password.
  size_t slash = user.find('/');
  if (slash != std::string::npos) {
    pwd = pwd || slash + 1 < user.size();
    user.resize(slash);
  }
  last_user() = user;
  record("orlon user=" + user + " password=" + (pwd ? "given" : "none"));
  return finish(lda, answer(read_script(), "orlon", user));
}

int oopen(uint8_t *cda, uint8_t *, const char *, int, int, const char *, int) {
  record("oopen");
  // Replaces whatever an earlier cursor at the same address left behind.
  cursors()[cda] = cursor{};
  return finish(cda, answer(read_script(), "oopen", ""));
}

int oparse(uint8_t *cda, const char *sql, int32_t sqll, int defflg, uint32_t lngflg) {
  cursor &c = cursors()[cda];
  c.text = text_of(sql, sqll);
  // A new statement must not inherit the binds and defines of the one before it.
  c.binds.clear();
  c.defines.clear();
  record("oparse " + c.text + (defflg != 0 || lngflg != 1 ? " (deferred or another language)" : ""));
  return finish(cda, answer(read_script(), "oparse", c.text));
}

int obndrn(uint8_t *cda, int sqlvn, const void *progv, int progvl, int ftype, int, int16_t *indp, const char *, int,
           int) {
  cursor &c = cursors()[cda];
  c.binds[sqlvn] = bind{progv, progvl, ftype, indp};
  return finish(cda, answer(read_script(), "obndrn", c.text));
}

int odefin(uint8_t *cda, int pos, void *buf, int bufl, int ftype, int, int16_t *indp, const char *, int, int,
           uint16_t *rlen, uint16_t *rcode) {
  cursor &c = cursors()[cda];
  c.defines[pos] = define{buf, bufl, ftype, indp, rlen, rcode};
  record("odefin " + std::to_string(pos) + " type " + std::to_string(ftype) + " length " + std::to_string(bufl));
  return finish(cda, answer(read_script(), "odefin", c.text));
}

int oexec(uint8_t *cda) {
  cursor &c = cursors()[cda];
  std::string line = "oexec";
  // The map is ordered by number, so the record lists binds ascending whatever order they were
  // bound in.
  for (const auto &[n, b] : c.binds) {
    line += " :" + std::to_string(n) + "=";
    // The indicator is tested first, so a NULL bind's value pointer is never followed.
    if (b.ind != nullptr && *b.ind < 0)
      line += "NULL";
    else if (b.type == kExtInt && b.len == 4)
      line += std::to_string(*static_cast<const int32_t *>(b.value));
    else
      line += "'" + text_of(static_cast<const char *>(b.value), b.len) + "'";
  }
  record(line);
  c.row = 0;
  return finish(cda, answer(read_script(), "oexec", c.text));
}

int ofetch(uint8_t *cda) {
  cursor &c = cursors()[cda];
  record("ofetch");
  script s = read_script();
  // A scripted code comes before the rows and leaves the position where it is, so no row is lost
  // to it.
  if (int rc = answer(s, "ofetch", c.text)) return finish(cda, rc);
  // The position lives in the cursor while the rows are read anew. With two rows, the third fetch
  // gives kRcNoData and a count of 2.
  if (c.row >= s.rows.size()) return finish(cda, kRcNoData, static_cast<uint32_t>(c.row));
  const std::vector<std::string> &row = s.rows[c.row++];
  for (const auto &[pos, d] : c.defines) {
    if (pos < 1 || static_cast<size_t>(pos) > row.size()) continue;
    const std::string &v = row[static_cast<size_t>(pos - 1)];
    // A NULL sets only the indicator and the column code; the buffer and returned length keep
    // their old contents.
    if (v == "<null>") {
      if (d.ind != nullptr) *d.ind = -1;
      if (d.rcode != nullptr) *d.rcode = kRcNullFetched;
      continue;
    }
    int16_t ind = 0;
    uint16_t rc = 0;
    size_t n = v.size();
    if (d.type == kExtInt) {
      int32_t x = std::atoi(v.c_str());
      std::memcpy(d.buf, &x, 4);
      n = 4;
    } else {
      // A string type keeps one byte for its NUL. With length 5, "abcdef" has room 4: the buffer
      // gets "abcd", the indicator the full length 6, the returned length 4 and the column code
      // kRcTruncated.
      const size_t room = static_cast<size_t>(d.type == kExtString ? d.len - 1 : d.len);
      if (n > room) ind = static_cast<int16_t>(n), rc = kRcTruncated, n = room;
      std::memcpy(d.buf, v.data(), n);
      if (d.type == kExtString) static_cast<char *>(d.buf)[n] = 0;
    }
    if (d.ind != nullptr) *d.ind = ind;
    if (d.rlen != nullptr) *d.rlen = static_cast<uint16_t>(n);
    if (d.rcode != nullptr) *d.rcode = rc;
  }
  // Truncation shows only in the column's own code and indicator; the call itself still answers 0.
  return finish(cda, 0, static_cast<uint32_t>(c.row));
}

int odescr(uint8_t *cda, int pos, int32_t *dbsize, int16_t *dbtype, char *cbuf, int32_t *cbufl, int32_t *dsize,
           int16_t *prec, int16_t *scale, int16_t *nullok) {
  record("odescr " + std::to_string(pos));
  script s = read_script();
  if (pos < 1 || static_cast<size_t>(pos) > s.cols.size()) return finish(cda, kRcNoColumn);
  std::vector<std::string> col = s.cols[static_cast<size_t>(pos - 1)];
  // A column line may leave out trailing fields; they become empty and read as 0.
  col.resize(4);
  if (dbsize != nullptr) *dbsize = std::atoi(col[2].c_str());
  if (dbtype != nullptr) *dbtype = static_cast<int16_t>(std::atoi(col[1].c_str()));
  if (dsize != nullptr) *dsize = std::atoi(col[2].c_str());
  if (prec != nullptr) *prec = 0;
  if (scale != nullptr) *scale = 0;
  if (nullok != nullptr) *nullok = static_cast<int16_t>(std::atoi(col[3].c_str()));
  if (cbuf != nullptr && cbufl != nullptr) {
    int32_t n = static_cast<int32_t>(col[0].size());
    // cbufl carries the buffer's capacity in and the copied length out. "SALARY" with capacity 4
    // gives "SALA" and 4, with no NUL added.
    if (n > *cbufl) n = *cbufl;
    std::memcpy(cbuf, col[0].data(), static_cast<size_t>(n));
    *cbufl = n;
  }
  return finish(cda, 0);
}

int ocan(uint8_t *cda) {
  record("ocan");
  return finish(cda, answer(read_script(), "ocan", cursors()[cda].text));
}

// The subject is empty here, as in oopen, ocof, ocom and orol, so only a rule with an empty match
// can fit.
int ocon(uint8_t *lda) {
  record("ocon");
  return finish(lda, answer(read_script(), "ocon", ""));
}
int ocof(uint8_t *lda) {
  record("ocof");
  return finish(lda, answer(read_script(), "ocof", ""));
}
int ocom(uint8_t *lda) {
  record("ocom");
  return finish(lda, answer(read_script(), "ocom", ""));
}
int orol(uint8_t *lda) {
  record("orol");
  return finish(lda, answer(read_script(), "orol", ""));
}

int oerhms(uint8_t *, int16_t rcode, char *buf, int bufsiz) {
  record("oerhms " + std::to_string(rcode));
  if (buf == nullptr || bufsiz <= 0) return 0;
  std::string text = "error " + std::to_string(rcode);
  // Looks rules up by code alone, whatever their entry; the first with a text wins, otherwise
  // "error" and the number is given.
  for (const rule &r : read_script().rules)
    if (r.code == rcode && !r.text.empty()) {
      text = r.text;
      break;
    }
  // snprintf returns the full length even when it cuts, so the result is capped at what was
  // stored: 15 characters into 10 bytes return 9.
  int n = std::snprintf(buf, static_cast<size_t>(bufsiz), "%s", text.c_str());
  return n < bufsiz ? n : bufsiz - 1;
}

}  // extern "C"
