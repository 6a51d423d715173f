// Print files read back: lines of raw bytes, records with their
// overstrikes turned back into attribute bits, positioning on a page or a
// line.
//
// A record is a form feed (control 1, no text) or a text line with the line
// feeds before it as its advance (control 2). Decoding a text line's bytes:
// - "BS _" underlines the last character (0x100);
// - "BS c", c the last character again, makes it bold (0x40);
// - "BS m" or "BS w" (the mask text's second and third characters) makes it
//   a blank with 0x1000; on such a column "BS a" (the first) is the mask's
//   next pass and keeps to that column;
// - any other backspace is dropped alone, so is one before the first
//   character; every other byte is the next column, at most 255 of them.
#include <errno.h>
#include <unistd.h>

#include <cstring>

#include "query/pm.h"

namespace {

constexpr u32 kMaskBit = 0x1000;

// The raw line being decoded: outside the engine region, so that the
// sanitizer sees its bounds.
char g_raw[kPrtRawMax + 1];

prt_file *open_file(prt_blk *b) {
  prt_file *f = b->file.get();
  return f != nullptr && f->fd >= 0 ? f : nullptr;
}

u8 saturated(u32 v) { return v > 255 ? 255 : static_cast<u8>(v); }

// The mask text the reader looks for: the block's, "amw" when it has none.
struct mask {
  char text[5];
  u32 len;
  explicit mask(const prt_blk *b) {
    len = b->mask_len < sizeof text ? b->mask_len : sizeof text;
    if (len == 0) {
      std::memcpy(text, "amw  ", sizeof text);
      len = 3;
    } else {
      std::memcpy(text, b->mask_text, sizeof text);
    }
  }
  bool later(char c) const {
    for (u32 i = 1; i < len; ++i)
      if (text[i] == c) return true;
    return false;
  }
};

// Decodes n raw bytes into the line's text and words: the columns decoded.
u16 decode(const prt_blk *b, const char *raw, u32 n, prt_line *l) {
  const mask m(b);
  char text[kPrtCols];
  u32 words[kPrtCols] = {};
  u32 cols = 0;
  for (u32 i = 0; i < n;) {
    const char c = raw[i];
    if (c != '\b') {
      if (cols == kPrtCols) break;  // the rest of a longer line is dropped
      text[cols] = c;
      words[cols++] = 0;
      ++i;
      continue;
    }
    if (i + 1 >= n || cols == 0) {
      ++i;
      continue;
    }
    const char next = raw[i + 1];
    u32 &w = words[cols - 1];
    char &last = text[cols - 1];
    if (next == '_') {
      w |= kPrtUnderline;
    } else if (next == last) {
      w |= kPrtBold;
    } else if ((w & kMaskBit) != 0 && next == m.text[0]) {
      w |= kPrtBold;
    } else if (m.later(next)) {
      last = ' ';
      w |= kMaskBit;
    } else {
      ++i;
      continue;
    }
    i += 2;
  }
  if (char *t = l->text.get()) std::memcpy(t, text, cols);
  if (u32 *out = l->words.get()) std::memcpy(out, words, sizeof words);
  return static_cast<u16>(cols);
}

// Moves the read position to offset, whose line count is given.
void seek(prt_file *f, i32 offset, i32 line_count) {
  lseek(f->fd, offset, SEEK_SET);
  read_line(f, nullptr, 0);
  f->offset = offset;
  f->line_start_offset = offset;
  f->line_count = line_count;
}

void seek_start(prt_blk *b, prt_file *f) {
  seek(f, 0, 0);
  f->page = 1;
  f->page_start_line = 0;
  f->page_start_offset = 0;
  b->page_lines = 0;
}

void seek_page(prt_blk *b, prt_file *f) {
  seek(f, f->page_start_offset, f->page_start_line);
  b->page_lines = 0;
}

}  // namespace

u32 read_line(prt_file *f, char *target, u32 room) {
  if (target == nullptr || room < 2) {
    f->got = 0;
    f->at = 0;
    if (target != nullptr && room > 0) target[0] = 0;
    return 0;
  }
  u32 n = 0;
  for (;;) {
    if (f->at >= f->got) {
      ssize_t got;
      do got = read(f->fd, f->buf, sizeof f->buf);
      while (got < 0 && errno == EINTR);
      f->at = 0;
      f->got = got > 0 ? static_cast<i32>(got) : 0;
      if (got <= 0) break;
    }
    const char c = static_cast<char>(f->buf[f->at]);
    if (c == '\n' || c == '\f') {
      if (n == 0) {
        target[n++] = c;
        ++f->at;
      }
      break;
    }
    if (n + 1 >= room) break;
    target[n++] = c;
    ++f->at;
  }
  f->offset += static_cast<i32>(n);
  target[n] = 0;
  return n;
}

u8 pm_rdnxt(prt_blk *b, prt_line *l) {
  prt_file *f = open_file(b);
  if (f == nullptr) {
    b->status = kPrtNoFile;
    return 0;
  }
  f->line_start_offset = f->offset;
  u32 n = read_line(f, g_raw, sizeof g_raw);
  l->control = kPrtAdvance;
  l->advance = 0;
  l->width = 0;
  u32 advance = 0;
  for (;;) {
    if (n == 0) {
      b->status = kPrtEnd;
      return 0;
    }
    if (g_raw[0] == '\n') {
      l->advance = saturated(++advance);
      ++f->line_count;
      b->page_lines = saturated(b->page_lines + 1u);
      f->line_start_offset = f->offset;
      n = read_line(f, g_raw, sizeof g_raw);
      continue;
    }
    if (g_raw[0] == '\f') {
      l->control = kPrtEject;
      ++f->page;
      ++f->line_count;
      f->page_start_line = f->line_count;
      f->line_start_offset = f->page_start_offset = f->offset;
      b->page_lines = 0;
    } else {
      l->width = decode(b, g_raw, n, l);
    }
    break;
  }
  b->page = f->page;
  b->line = f->line_count;
  b->status = 0;
  return 1;
}

u8 pm_read(prt_blk *b, prt_line *l) {
  prt_file *f = open_file(b);
  if (f == nullptr) {
    b->status = kPrtNoFile;
    return 0;
  }
  if (b->page == 0) {
    const i32 target = b->line;
    if (target < f->line_count || f->line_count == 0)
      seek_start(b, f);
    else if (target >= f->page_start_line && target <= f->line_count)
      seek_page(b, f);
    while (f->line_count != target)
      if (!pm_rdnxt(b, l)) return 0;
    return 1;
  }
  const i32 target = b->page;
  if (target < f->page || f->page == 0)
    seek_start(b, f);
  else if (target == f->page && f->page_start_line <= f->line_count)
    seek_page(b, f);
  do {
    if (!pm_rdnxt(b, l)) return 0;
  } while (f->page != target);
  return 1;
}
