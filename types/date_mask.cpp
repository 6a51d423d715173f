// Date masks: the chunk reader, the compiler into token form, and the
// translation between the typed and the stored form.
//
// Three forms of one mask (60 characters, blank-padded):
//   typed   digit groups (88 blank-filled, 08 zero-filled; 555 and 005 the
//           day of the year) and words of the current language;
//   stored  the typed form with each first language word, and an ordinal
//           suffix after the day, as a token; repeated elements quoted;
//   token   what the conversions walk: every kept element a token of three
//           characters (tilde, code, fill or case letter), literal text as
//           it stands in the mask.
//
//   code  element               width  kept by the compiler when
//   1-8   component n           2      lo <= n <= hi
//   J     day of the year       3      hi >= 6 and lo <= 5 (marks month, day)
//   M, m  month abbr., name     3, 10  hi >= 6 and lo <= 6 (marks month)
//   D, d  weekday abbr., name   3, 10  hi >= 7 and lo <= 5
//   A     AM/PM word            2      hi >= 4 and lo <= 4, when allowed
//   S     ordinal suffix        2      hi >= 5 and lo <= 5
//
// A double quote starts literal text that runs to the next one; a backslash
// makes the next character literal. Neither has display width.
#include <cstring>

#include "core/com.h"
#include "core/mark.h"
#include "core/ut.h"
#include "types/date.h"
#include "types/date_int.h"

namespace {

using velt::date::case_letter;
using velt::date::kMaskWidth;
using velt::date::mask_length;

u32 token_width(char code) {
  switch (code) {
    case 'J':
    case 'M':
    case 'D':
      return 3;
    case 'm':
    case 'd':
      return 10;
    default:
      return 2;
  }
}

bool is_component(char c) { return c >= '1' && c <= '8'; }

void set_token(chunk *c, char code, char fill, u32 src_len) {
  c->code = code;
  c->fill = fill;
  c->src_len = src_len;
  c->width = token_width(code);
}

// A language word of n characters at pos.
bool word_at(chunk *c, const char *pos, u32 left, const char *word, u32 n, char code) {
  if (n == 0 || n > left || (cmp_case(pos, word, n) & 0xFF) != 0) return false;
  set_token(c, code, case_letter(pos), n);
  return true;
}

bool language_word(chunk *c, const char *pos, u32 left) {
  for (int i = 1; i <= 12; ++i)
    if (word_at(c, pos, left, com->month_name[i], com->month_len[i], 'm')) return true;
  for (int i = 1; i <= 7; ++i)
    if (word_at(c, pos, left, com->day_name[i], com->day_len[i], 'd')) return true;
  for (int i = 1; i <= 12; ++i)
    if (word_at(c, pos, left, com->month_abbr[i], 3, 'M')) return true;
  for (int i = 1; i <= 7; ++i)
    if (word_at(c, pos, left, com->day_abbr[i], 3, 'D')) return true;
  return word_at(c, pos, left, com->am, 2, 'A') || word_at(c, pos, left, com->pm, 2, 'A');
}

bool is_suffix(const char *p) {
  const char a = static_cast<char>(p[0] & ~0x20), b = static_cast<char>(p[1] & ~0x20);
  return (a == 'S' && b == 'T') || (a == 'N' && b == 'D') || (a == 'R' && b == 'D') || (a == 'T' && b == 'H');
}

// An output mask of at most 60 characters; a write beyond them spoils it.
struct mask_out {
  char text[kMaskWidth];
  u32 len = 0;
  bool full = false;

  void put(const char *s, u32 n) {
    if (len + n > kMaskWidth) {
      full = true;
      return;
    }
    std::memcpy(text + len, s, n);
    len += n;
  }
  void put(char c) { put(&c, 1); }
  void token(char code, char letter) {
    const char t[3] = {'~', code, letter};
    put(t, 3);
  }
  void quoted(const char *s, u32 n) {
    put('"');
    put(s, n);
    put('"');
  }
  // Copies the result over the 60 characters of the mask.
  void store(char *msk) const {
    std::memcpy(msk, text, len);
    std::memset(msk + len, ' ', kMaskWidth - len);
  }
};

// The DRL functions: status 2 first, the mask and status 1 on success.
u8 finish(dat_msk_arg *a, const mask_out &out) {
  if (out.full) return 0;
  out.store(a->msk);
  a->status = 1;
  return 1;
}

}  // namespace

u8 get_token(chunk *c, const char *pos, u32 left, u8 token_form) {
  if (left == 0) return 0;
  if (pos[0] == '~') {
    if (left >= 3) {
      const char code = pos[1], letter = pos[2];
      if ((is_component(code) || code == 'J') && (letter == 'Z' || letter == 'B')) {
        set_token(c, code, letter, 3);
        return 1;
      }
      if (std::strchr("ASMmDd", code) != nullptr && code != 0 && (letter == 'U' || letter == 'L' || letter == 'C')) {
        set_token(c, code, letter, 3);
        return 1;
      }
    }
    c->code = '~';
    c->fill = 0;
    c->src_len = 1;
    c->width = 1;
    return 1;
  }
  if (left < 2) return 0;
  if ((pos[0] == pos[1] || pos[0] == '0') && is_component(pos[1])) {
    const char fill = pos[0] != '0' ? 'B' : 'Z';
    if (pos[1] == '5' && left >= 3 && pos[2] == '5')
      set_token(c, 'J', fill, 3);
    else
      set_token(c, pos[1], fill, 2);
    return 1;
  }
  if (left >= 3 && std::memcmp(pos, "005", 3) == 0) {
    set_token(c, 'J', 'Z', 3);
    return 1;
  }
  return !token_form && language_word(c, pos, left);
}

chunk *cv_get_chunk(const char *pos, u32 left, u8 token_form) {
  static chunk g;
  if (get_token(&g, pos, left, token_form)) return &g;
  chunk probe;
  u32 i = 0, w = 0;
  bool quoted = false;
  while (i < left) {
    if (!quoted && i > 0 && get_token(&probe, pos + i, left - i, token_form)) break;
    const char ch = pos[i++];
    if (ch == '"') {
      quoted = !quoted;
    } else if (ch == '\\') {
      if (i < left) {
        if (w < sizeof g.text) g.text[w++] = pos[i];
        ++i;
      }
    } else if (w < sizeof g.text) {
      g.text[w++] = ch;
    }
  }
  g.src_len = i;
  g.width = w;
  g.code = 'L';
  g.fill = 0;
  return &g;
}

u32 cv_cmpl_date_msk(date_blk *b) {
  const u32 len = mask_length(b->msk, b->msk_len);
  const bool allow_ampm = b->ampm == 1;
  const int hi = b->hi, lo = b->lo;
  bool marked[9] = {};
  u8 julian = 0, ampm = 1;

  // The output may pass 60 characters before the end cuts it back.
  char out[2 * kMaskWidth];
  u32 olen = 0, width = 0;
  u32 pend_start = 0, pend_len = 0, pend_width = 0;  // literal text before the first token
  bool seen_token = false, last_kept = false;
  u32 kept_len = 0, kept_width = 0;  // the output up to the last kept token

  for (u32 pos = 0; pos < len;) {
    const chunk *c = cv_get_chunk(b->msk + pos, len - pos, 1);
    const u32 src = c->src_len;
    if (c->code == 'L') {
      if (!seen_token) {
        if (pend_len == 0) pend_start = pos;
        pend_len += src;
        pend_width += c->width;
      } else if (last_kept) {
        std::memcpy(out + olen, b->msk + pos, src);
        olen += src;
        width += c->width;
      }
      pos += src;
      continue;
    }
    bool keep;
    switch (c->code) {
      case 'J':
        keep = hi >= 6 && lo <= 5;
        break;
      case 'M':
      case 'm':
        keep = hi >= 6 && lo <= 6;
        break;
      case 'D':
      case 'd':
        keep = hi >= 7 && lo <= 5;
        break;
      case 'A':
        keep = hi >= 4 && lo <= 4 && allow_ampm;
        break;
      case 'S':
        keep = hi >= 5 && lo <= 5;
        break;
      default:
        if (!is_component(c->code)) {
          velt::sys_err("DATE_MASK", __LINE__, "cv_cmpl_date_msk() - bad mask token");
          pos += src;
          continue;
        }
        keep = lo <= c->code - '0' && c->code - '0' <= hi;
    }
    const char code = c->code, letter = c->fill;
    seen_token = true;
    if (keep) {
      std::memcpy(out + olen, b->msk + pend_start, pend_len);
      olen += pend_len;
      width += pend_width;
      out[olen++] = '~';
      out[olen++] = code;
      out[olen++] = letter;
      width += token_width(code);
      if (is_component(code)) marked[code - '0'] = true;
      if (code == 'J') {
        marked[6] = marked[5] = true;
        julian = 1;
      }
      if (code == 'M' || code == 'm') marked[6] = true;
      if (code == 'A') ampm = 0;
      kept_len = olen;
      kept_width = width;
    }
    pend_len = pend_width = 0;
    last_kept = keep;
    pos += src;
  }
  // What follows the last kept token goes when the last token was dropped.
  if (!last_kept) {
    olen = kept_len;
    width = kept_width;
  }
  if (olen > kMaskWidth) {
    // The token form does not fit the field: the mask is unusable.
    b->hi = b->lo = 0;
    return 0;
  }

  int top = 0, bottom = 0;
  for (int n = 8; n >= 1; --n) {
    if (!marked[n]) continue;
    if (top == 0) top = n;
    bottom = n;
  }
  for (int n = bottom; n <= top && top != 0; ++n)
    if (!marked[n]) top = bottom = 0;

  std::memcpy(b->msk, out, olen);
  std::memset(b->msk + olen, ' ', kMaskWidth - olen);
  b->msk_len = static_cast<u16>(mask_length(b->msk, kMaskWidth));
  b->hi = static_cast<u8>(top);
  b->lo = static_cast<u8>(bottom);
  b->julian = julian;
  b->ampm = ampm;
  for (int n = 1; n <= 8; ++n) b->ud[8 - n] = marked[n] ? 1 : 0;

  const u32 bin_len = top == 0 ? 0 : top < 5 || bottom > 4 ? 4 : 8;
  const u32 pd_len = top == 0 ? 0 : static_cast<u32>(top - bottom) + 2;
  switch (b->type) {
    case 1:
      b->type = julian ? 3 : 4;
      return width;
    case 3:
    case 4:
      return width;
    case 5:
      b->type = julian ? 6 : 7;
      return bin_len;
    case 6:
    case 7:
      return bin_len;
    case 8:
      b->type = julian ? 9 : 10;
      return pd_len;
    case 9:
    case 10:
      return pd_len;
    case 15:
      return 16;
    default:
      velt::sys_err("DATE_MASK", __LINE__, "cv_cmpl_date_msk() - bad storage type");
      return 0;
  }
}

u8 cv_xlate_dat_msk(void *arg) {
  auto *a = static_cast<dat_msk_arg *>(arg);
  a->status = 2;
  const char *msk = a->msk;
  const u32 len = mask_length(msk, kMaskWidth);
  mask_out out;
  bool seen[9] = {}, julian = false, day_word = false, ampm_word = false;
  bool after_day = false;
  for (u32 pos = 0; pos < len;) {
    if (after_day) {
      after_day = false;
      if (len - pos >= 2 && msk[pos] != '~' && is_suffix(msk + pos)) {
        out.token('S', case_letter(msk + pos));
        pos += 2;
        continue;
      }
    }
    const chunk *c = cv_get_chunk(msk + pos, len - pos, 0);
    const char *src = msk + pos;
    const u32 n = c->src_len;
    if (src[0] == '~') return 0;  // already stored, or a stray tilde
    bool *first = nullptr;
    switch (c->code) {
      case 'L':
        out.put(src, n);
        break;
      case 'J':
        if (!julian && !seen[6]) {
          out.put(src, n);
          julian = seen[6] = true;
          after_day = true;
        } else {
          out.quoted(src, n);
        }
        break;
      case 'M':
      case 'm':
        first = &seen[6];
        break;
      case 'D':
      case 'd':
        first = &day_word;
        break;
      case 'A':
        first = &ampm_word;
        break;
      default:
        if (!is_component(c->code)) return 0;
        if (!seen[c->code - '0']) {
          out.put(src, n);
          seen[c->code - '0'] = true;
          after_day = c->code == '5';
        } else {
          out.quoted(src, n);
        }
    }
    if (first != nullptr) {
      if (!*first)
        out.token(c->code, c->fill);
      else
        out.quoted(src, n);
      *first = true;
    }
    if (out.full) return 0;
    pos += n;
  }
  return finish(a, out);
}

u8 cv_unxlate_dat_msk(void *arg) {
  auto *a = static_cast<dat_msk_arg *>(arg);
  a->status = 2;
  const char *msk = a->msk;
  const u32 len = mask_length(msk, kMaskWidth);
  mask_out out;
  bool after_day = false;
  for (u32 pos = 0; pos < len;) {
    const bool suffix_allowed = after_day;
    after_day = false;
    const chunk *c = cv_get_chunk(msk + pos, len - pos, 0);
    const char *src = msk + pos;
    const u32 n = c->src_len;
    char word[10];
    u32 wlen = 0;
    if (src[0] == '~') {
      switch (c->code) {
        case 'A':
          std::memcpy(word, com->am, wlen = 2);
          break;
        case 'D':
          std::memcpy(word, com->day_abbr[1], wlen = 3);
          break;
        case 'd':
          std::memcpy(word, com->day_name[1], wlen = com->day_len[1]);
          break;
        case 'M':
          std::memcpy(word, com->month_abbr[1], wlen = 3);
          break;
        case 'm':
          std::memcpy(word, com->month_name[1], wlen = com->month_len[1]);
          break;
        case 'S':
          if (!suffix_allowed || len - pos < 3) return 0;
          std::memcpy(word, "TH", wlen = 2);
          break;
        default:
          return 0;  // components stay digit groups in the stored form
      }
      char cased[10];
      out.put(cased, ut_cpy_case(c->fill, cased, sizeof cased, word, wlen));
    } else {
      switch (c->code) {
        case 'L':
          out.put(src, n);
          break;
        case 'J':
          out.put(c->fill == 'Z' ? "005" : "555", 3);
          after_day = true;
          break;
        case 'M':
        case 'm':
        case 'D':
        case 'd':
        case 'A':
          out.quoted(src, n);
          break;  // a plain word stays literal
        default: {
          if (!is_component(c->code)) return 0;
          const char group[2] = {c->fill == 'Z' ? '0' : c->code, c->code};
          out.put(group, 2);
          after_day = c->code == '5';
        }
      }
    }
    if (out.full) return 0;
    pos += n;
  }
  return finish(a, out);
}
