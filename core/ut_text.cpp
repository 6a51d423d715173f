// Text buffers, fixed-width text routines, hex dump, rectangle subdivision
// and the security class code.
#include <algorithm>
#include <bit>
#include <cctype>
#include <cstring>

#include "core/com.h"
#include "core/mark.h"
#include "core/mm.h"
#include "core/ut.h"

// Returns null when either dimension is 0 or the product exceeds 0x7FFFFFFF, after giving back the
// record already allocated. The product is taken in 64 bits: 65537 by 65536 would wrap to 65536 in
// 32 bits and pass the test.
bg *ut_alloc_bg(mm_pool_rec *pool, u32 rows, u32 cols) {
  auto *b = static_cast<bg *>(MM_ALLOC(pool, sizeof(bg)));
  u64 n = static_cast<u64>(rows) * cols;
  if (n == 0 || n > 0x7FFFFFFF) {
    mm_free(b);
    return nullptr;
  }
  auto *t = static_cast<char *>(MM_ALLOC(pool, static_cast<u32>(n)));
  SET_BLANK(t, static_cast<u32>(n));
  b->text = t;
  b->rows = rows;
  b->cols = cols;
  return b;
}

// The text is freed first because its reference lies in the record. The result is null in every
// case, so a caller can assign it to its own pointer.
bg *ut_free_bg(bg *b) {
  if (b == nullptr) return nullptr;
  if (b->text) mm_free(b->text.get());
  mm_free(b);
  return nullptr;
}

namespace {

// Where a copy into row/col may go, or null when nothing may be written.
char *bg_at(bg *b, u32 row, u32 col) {
  if (b == nullptr || !b->text || b->rows == 0 || b->cols == 0) return nullptr;
  if (row == 0 || col == 0 || row > b->rows || col > b->cols) return nullptr;
  // Rows and columns count from 1: with 6 columns, row 2 column 1 is offset 6.
  return b->text.get() + static_cast<u64>(row - 1) * b->cols + (col - 1);
}

}  // namespace

// The text is cut at the end of the row, never carried into the next. Neither an end of string nor
// padding is written, so the rest of the row keeps its old contents.
void ut_bg_ncpy(bg *b, const char *text, u32 row, u32 col, u32 max) {
  char *at = bg_at(b, row, col);
  if (at == nullptr || text == nullptr) return;
  u32 room = b->cols - (col - 1);
  u32 n = static_cast<u32>(strnlen(text, std::min(room, max)));
  std::memcpy(at, text, n);
}

void ut_bg_cpy(bg *b, const char *text, u32 row, u32 col) { ut_bg_ncpy(b, text, row, col, 0xFFFFFFFFu); }

void ut_bg_center(bg *b, const char *text, u32 row) {
  char *at = bg_at(b, row, 1);
  if (at == nullptr || text == nullptr) return;
  u32 n = static_cast<u32>(strnlen(text, b->cols));
  ut_center(at, b->cols, text, n);
}

namespace {

// Multiplied by a byte value this repeats it in all eight bytes; a byte is at most 255, so nothing
// carries over.
constexpr u64 kOnes = 0x0101010101010101ULL;

}  // namespace

u32 ut_buflen(const void *buf, u32 len) {
  const u8 *p = static_cast<const u8 *>(buf);
  // Eight bytes at a time from the end: the last that is no blank found in
  // the first word that holds one.
  while (len >= 8) {
    // The copy allows a word to be read at any alignment.
    u64 w;
    std::memcpy(&w, p + len - 8, 8);
    const u64 other = w ^ (kOnes * ' ');
    if (other == 0) {
      len -= 8;
      continue;
    }
    // On a little-endian machine the highest byte of the word is the last in memory, so the
    // highest set bit marks the last nonblank. For ab and six blanks that is bit 14, and 14 / 8 +
    // 1 gives 2. Other byte orders leave the word to the byte loop below.
    if constexpr (std::endian::native == std::endian::little)
      return len - 8 + static_cast<u32>(63 - __builtin_clzll(other)) / 8 + 1;
    break;
  }
  while (len > 0 && p[len - 1] == ' ') --len;
  return len;
}

// Trailing blanks do not count towards the length, and text wider than the field is cut at its
// end. An odd spare position falls on the right; bytes around the text are not touched.
void ut_center(void *field, u32 width, const void *text, u32 text_len) {
  u32 n = ut_buflen(text, text_len);
  if (n > width) n = width;
  std::memcpy(static_cast<u8 *>(field) + (width - n) / 2, text, n);
}

// Copies the shorter of the two lengths and returns it, without padding. U copies the bytes as
// they are, L lowers all of them, and C lowers all but the first, which is not raised. Another
// code reports an error and returns 0 with the target unchanged.
u32 ut_cpy_case(char code, void *target, u32 target_len, const void *source, u32 source_len) {
  u32 n = std::min(target_len, source_len);
  auto *t = static_cast<u8 *>(target);
  auto *s = static_cast<const u8 *>(source);
  switch (code) {
    case 'U':
      std::memmove(t, s, n);
      break;
    case 'L':
      for (u32 i = 0; i < n; ++i) t[i] = static_cast<u8>(std::tolower(s[i]));
      break;
    case 'C':
      for (u32 i = 0; i < n; ++i) t[i] = i == 0 ? s[0] : static_cast<u8>(std::tolower(s[i]));
      break;
    default:
      velt::sys_err("UT", __LINE__, "cpy_case() - bad cnv type");
      return 0;
  }
  return n;
}

// Fills exactly width bytes and adds no end of string; a longer source is cut.
void ut_cpy_fill(void *target, const char *source, u32 width) {
  u32 n = static_cast<u32>(strnlen(source, width));
  std::memcpy(target, source, n);
  std::memset(static_cast<u8 *>(target) + n, ' ', width - n);
}

// Compares whole words, then the remaining bytes singly. Byte order does not matter, as all bytes
// of the pattern are equal. An empty area counts as true.
bool ut_is_all(const void *area, u8 byte, u32 n) {
  const u8 *p = static_cast<const u8 *>(area);
  const u64 all = kOnes * byte;
  u32 i = 0;
  for (; i + 8 <= n; i += 8) {
    u64 w;
    std::memcpy(&w, p + i, 8);
    if (w != all) return false;
  }
  for (; i < n; ++i)
    if (p[i] != byte) return false;
  return true;
}

const void *ut_memchr(const void *area, u8 byte, u32 n) { return std::memchr(area, byte, n); }

// Unlike ut_memchr this looks at no more than the first 65535 bytes.
const void *ut_find_chr(u8 byte, const void *area, u32 n) { return std::memchr(area, byte, std::min<u32>(n, 0xFFFF)); }

void ut_itoa(void *target, u8 width, u32 value) {
  if (width > 10) return;
  auto *t = static_cast<char *>(target);
  // Digits are written from the right, so 12345 in width 3 leaves 345 and 42 in width 5 becomes
  // 00042. The signed index lets width 0 end the loop at once.
  for (int i = width - 1; i >= 0; --i) {
    t[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
}

// Only grows the buffer. The old one is freed before the new one is allocated, so its text is lost
// and pointers to it no longer hold. The length is kept in 16 bits, hence the limit; a larger
// request leaves the buffer as it was.
void ut_chk_buf(len_str *s, u32 n) {
  if (s->len >= n) return;
  if (n > 0xFFFF) {
    velt::sys_err("UT", __LINE__, "ut_chk_buf - %u bytes exceed a counted text", n);
    return;
  }
  if (s->str) mm_free(s->str.get());
  s->str = static_cast<char *>(MM_ALLOC(mm_generic_pool(), n));
  s->len = static_cast<u16>(n);
}

void ut_hex_dump(std::FILE *stream, const void *area, u32 length) {
  std::FILE *f = stream != nullptr ? stream : stdout;
  const u8 *p = static_cast<const u8 *>(area);
  char chars[17];
  std::memset(chars, ' ', 16);
  chars[16] = 0;
  std::fprintf(f, "        ");
  std::fprintf(f, "  0  1  2  3  4  5  6  7  8  9  A  B  C  D  E  F\n");
  for (u32 i = 0; i < length; ++i) {
    if (i % 16 == 0 && i != 0) {
      std::fprintf(f, "%s\n", chars);
      std::memset(chars, ' ', 16);
    }
    if (i % 16 == 0) std::fprintf(f, "%6X   ", i);
    std::fprintf(f, "%02x ", p[i]);
    chars[i % 16] = (p[i] < 0x20 || p[i] > 0x7E) ? '.' : static_cast<char>(p[i]);
  }
  // The outer remainder keeps a full last row from getting 16 places of padding: length 17 gives
  // 15, length 16 gives 0.
  for (u32 i = (16 - length % 16) % 16; i > 0; --i) std::fprintf(f, "   ");
  std::fprintf(f, "%s\n", chars);
}

// Entry 0 receives the overlap, and the entries after it the parts of B outside A, which count
// numbers without the overlap. Up to four parts can arise, so the record needs five entries.
// Bounds are inclusive, and disjoint rectangles return false before anything is written.
bool ut_subdiv(ut_point a_tl, ut_point a_br, ut_point b_tl, ut_point b_br, ut_subdiv_rec *out) {
  if (b_br.row < a_tl.row || a_br.row < b_tl.row || b_br.col < a_tl.col || a_br.col < b_tl.col) return false;
  out->tl[0] = {std::max(a_tl.row, b_tl.row), std::max(a_tl.col, b_tl.col)};
  out->br[0] = {std::min(a_br.row, b_br.row), std::min(a_br.col, b_br.col)};
  int n = 0;
  if (b_tl.row < a_tl.row) {
    ++n;
    out->tl[n] = {b_tl.row, b_tl.col};
    out->br[n] = {a_tl.row - 1, b_br.col};
  }
  if (b_br.row > a_br.row) {
    ++n;
    out->tl[n] = {a_br.row + 1, b_tl.col};
    out->br[n] = {b_br.row, b_br.col};
  }
  if (b_tl.col < a_tl.col) {
    ++n;
    // The parts above and below take the full width of B, so the side parts keep to the rows of
    // the overlap and no cell is covered twice.
    out->tl[n] = {out->tl[0].row, b_tl.col};
    out->br[n] = {out->br[0].row, a_tl.col - 1};
  }
  if (b_br.col > a_br.col) {
    ++n;
    out->tl[n] = {out->tl[0].row, a_br.col + 1};
    out->br[n] = {out->br[0].row, b_br.col};
  }
  out->count = n;
  return true;
}

// Reads exactly four bytes and needs no end of string. Characters other than digits are skipped,
// so the result lies between 0 and 9999, or is -1 for four blanks.
i32 ut_xlate_secr(const char *code) {
  if (std::memcmp(code, "    ", 4) == 0) return -1;
  i32 v = 0;
  for (int i = 0; i < 4; ++i)
    if (code[i] >= '0' && code[i] <= '9') v = v * 10 + (code[i] - '0');
  return v;
}
