// Lines of the sources cut into words, with the escapes of the message
// sources (see src.h).
#include <cstdio>

#include "data/reader/src.h"

namespace velt::src {

// The numbers take at most 24 characters, two of ten digits and four of punctuation, so b holds
// them.
std::string fault::text() const {
  char b[32];
  std::snprintf(b, sizeof b, ":%u:%u: ", line, col);
  return file + b + reason;
}

// Returns false so that a caller can fail in one statement; the file name stays as the caller set
// it.
bool fail_at(fault *f, u32 line, u32 col, const std::string &why) {
  f->line = line;
  f->col = col;
  f->reason = why;
  return false;
}

namespace {

int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Leaves the line number alone, as the cutters here see one line's text only: the caller fills it
// in.
bool bad(fault *f, u32 col, const char *why) {
  f->col = col;
  f->reason = why;
  return false;
}

// One escape at s[i] (a backslash): its byte into *out, i past it.
bool escape(const std::string &s, size_t *i, u32 col0, std::string *out, fault *f) {
  const size_t at = *i;
  if (at + 1 < s.size() && (s[at + 1] == '\\' || s[at + 1] == '"')) {
    out->push_back(s[at + 1]);
    *i = at + 2;
    return true;
  }
  // The length test comes first and keeps both digits inside s; \x40 gives 4 * 16 + 0 = 64, an @.
  if (at + 3 < s.size() && s[at + 1] == 'x' && hex(s[at + 2]) >= 0 && hex(s[at + 3]) >= 0) {
    out->push_back(static_cast<char>(hex(s[at + 2]) * 16 + hex(s[at + 3])));
    *i = at + 4;
    return true;
  }
  return bad(f, col0 + static_cast<u32>(at), "a backslash begins \\xNN, \\\\ or \\\"");
}

}  // namespace

// col is the column of s's first character in its line, so a fault at s[2] with col 5 is reported
// at 7. On failure out keeps what came before the bad escape.
bool unescape(const std::string &s, u32 col, std::string *out, fault *f) {
  out->clear();
  for (size_t i = 0; i < s.size();) {
    if (s[i] != '\\') {
      out->push_back(s[i++]);
      continue;
    }
    if (!escape(s, &i, col, out, f)) return false;
  }
  return true;
}

// Columns count from 1, which leaves 0 to say that the whole line is printable; a tab counts as
// unprintable.
u32 unprintable_col(const std::string &line) {
  for (size_t i = 0; i < line.size(); ++i) {
    const auto c = static_cast<unsigned char>(line[i]);
    if (c < 0x20 || c > 0x7E) return static_cast<u32>(i + 1);
  }
  return 0;
}

bool split(const std::string &line, std::vector<word> *out, fault *f) {
  out->clear();
  if (const u32 col = unprintable_col(line)) return bad(f, col, kUnprintable);
  size_t i = 0;
  while (i < line.size()) {
    if (line[i] == ' ') {
      ++i;
      continue;
    }
    // The column is taken before the quote is skipped, so a quoted word is placed at its opening
    // quote.
    word w{"", static_cast<u32>(i + 1)};
    const bool quoted = line[i] == '"';
    if (quoted) ++i;
    for (;;) {
      if (i >= line.size()) {
        if (quoted) return bad(f, w.col, "a quote that is not closed");
        break;
      }
      const char c = line[i];
      // Within an unquoted word a quote is plain text: ab"c is one word.
      if (quoted ? c == '"' : c == ' ') {
        if (quoted) {
          ++i;
          if (i < line.size() && line[i] != ' ') return bad(f, static_cast<u32>(i + 1), "a blank must follow a quote");
        }
        break;
      }
      // An escape is consumed whole, so \" does not close a quoted word and \x20 puts a blank into
      // an unquoted one.
      if (c == '\\') {
        if (!escape(line, &i, 1, &w.text, f)) return false;
        continue;
      }
      w.text.push_back(c);
      ++i;
    }
    // A pair of quotes with nothing between them still gives a word, an empty one.
    out->push_back(std::move(w));
  }
  return true;
}

}  // namespace velt::src
