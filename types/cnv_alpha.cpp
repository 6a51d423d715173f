// Alpha conversion: clean text, literal masks, alignment with a fill
// character, field translation, token fields and word wrap.
//
// The clean text of a field is built in cv_buf, from the display rows or
// from the stored value; it is as long as the larger of rows x columns and
// the text, blank beyond the text. Mask placeholders are a blank, "#", "@",
// "&", "*" and "!"; every other mask character is a literal that stands in
// the text at its place. A token field stores a token id of 1, 2 or 4
// bytes (-1 the blank token) or, with token_as_text, the token's text; a
// field that keeps the token's text stores plain text that must be one of
// its group's tokens.
#include <algorithm>
#include <cstring>

#include "core/com.h"
#include "core/mm.h"
#include "types/cnv.h"

cv_wbuf cv_buf;
cv_wbuf cv_alt_buf;

namespace {

constexpr u32 kTokenText = 30;

char *grow(cv_wbuf &w, u32 need) {
  if (need == 0) need = 1;
  if (w.size < need) {
    if (w.ptr != nullptr) mm_free(w.ptr);
    w.ptr = static_cast<char *>(MM_ALLOC(velt::cv_pool(), need));
    w.size = need;
  }
  return w.ptr;
}

bool placeholder(char m) { return m == ' ' || m == '#' || m == '@' || m == '&' || m == '*' || m == '!'; }

// The mask that applies, or null.
const char *active_mask(const cnv_blk *b) {
  const cv_alp_sec &a = b->sec.alp;
  return a.no_msk || BLANK_MSK(a.msk) ? nullptr : a.msk;
}

u32 mask_length(const char *msk) { return msk == nullptr ? 0 : ut_buflen(msk, kMaskLen); }

char *row_at(const cnv_blk *b, u32 r) { return b->dspl.get() + static_cast<u64>(r) * b->pitch; }

bool is_token_field(const cnv_blk *b) { return b->sec.alp.token_grp != 0; }
// A token field whose value is a token id or the token's text, looked up.
bool looks_up_token(const cnv_blk *b) { return is_token_field(b) && !b->sec.alp.token_text; }

// Token ids are stored in 1, 2 or 4 bytes by the field's length.
u32 id_width(u16 len) { return len == 1 || len == 2 ? len : std::min<u32>(len, 4); }

i32 read_id(const u8 *p, u16 len) {
  const u32 n = id_width(len);
  u32 v = 0;
  for (u32 i = 0; i < n; ++i) v |= static_cast<u32>(p[i]) << (8 * i);
  if (n > 0 && n < 4 && (v >> (8 * n - 1)) & 1) v |= ~0u << (8 * n);
  return static_cast<i32>(v);
}

void write_id(u8 *p, u16 len, i32 id) {
  const u32 n = id_width(len);
  for (u32 i = 0; i < n; ++i) p[i] = static_cast<u8>(static_cast<u32>(id) >> (8 * i));
}

// A token of the block's group, or null.
const cv_token_rec *get_token(const cnv_blk *b, const char *text, u32 len_or_number, u8 exact) {
  if (velt::cv_get_token_point == nullptr) return nullptr;
  const u16 grp = static_cast<u16>(b->sec.alp.token_grp);
  const cv_token_rec *t = velt::cv_get_token_point(grp, text, len_or_number, exact);
  return t != nullptr && t->grp == grp ? t : nullptr;
}

// The translation runs a process whose own conversions may regrow cv_buf,
// so it works on a copy that goes back into cv_buf afterwards.
void translate(cnv_blk *b, const char *func) {
  const cv_alp_sec &a = b->sec.alp;
  if (a.xl_kind == 0 || velt::fm_xlate_fld_point == nullptr) return;
  const u32 n = cv_buf.len;
  char *copy = static_cast<char *>(MM_ALLOC(velt::cv_pool(), n > 0 ? n : 1));
  std::memcpy(copy, cv_buf.ptr, n);
  velt::fm_xlate_fld_point(a.xl_base, a.xl_lang, copy, n, a.xl_ap, a.xl_ver, a.xl_fld, func, a.xl_kind);
  std::memcpy(grow(cv_buf, n), copy, n);
  cv_buf.len = n;
  mm_free(copy);
}

// ---- Clean text ---------------------------------------------------------

struct cleaning {
  char *t;
  char fill;
  bool fill_removed = false;

  // Leading fill characters (blanks between them passed over) become blanks.
  void blank_leading_fill(u32 n) {
    for (u32 i = 0; i < n && (t[i] == fill || t[i] == ' '); ++i)
      if (t[i] == fill) t[i] = ' ', fill_removed = true;
  }
  void blank_trailing_fill(u32 n) {
    for (u32 i = n; i > 0 && (t[i - 1] == fill || t[i - 1] == ' '); --i)
      if (t[i - 1] == fill) t[i - 1] = ' ', fill_removed = true;
  }
  void note_fill() {
    if (fill != ' ') fill_removed = true;
  }
};

// With a mask: literal positions are dropped; while leading fill is removed
// a fill character goes (a blank for the alignment as entered) and so does
// a blank (kept as entered). Returns the characters kept.
u32 clean_masked(cleaning &c, u32 n, const char *msk, bool entered, bool lead) {
  u32 o = 0;
  for (u32 i = 0; i < n; ++i) {
    const char ch = c.t[i];
    if (!placeholder(i < kMaskLen ? msk[i] : ' ')) continue;
    if (lead) {
      if (ch == c.fill) {
        c.note_fill();
        if (entered) c.t[o++] = ' ';
        continue;
      }
      if (ch == ' ') {
        if (entered) c.t[o++] = ' ';
        continue;
      }
      lead = false;
    }
    c.t[o++] = ch;
  }
  return o;
}

// Without a mask, in word mode or for an alignment other than as entered:
// leading blanks (and leading fill while it is removed) are dropped; in word
// mode runs of blanks fold into one, a paragraph mark takes the place of the
// blank before it and the blanks after it go, since the row break stands
// for them.
u32 clean_free(cleaning &c, u32 n, bool word, bool lead) {
  const char para = com->para_mark;
  bool started = false;
  u32 o = 0;
  for (u32 i = 0; i < n; ++i) {
    const char ch = c.t[i];
    if (lead) {
      if (ch == c.fill || ch == ' ') {
        if (ch == c.fill) c.note_fill();
        continue;
      }
      lead = false;
    }
    if (!started) {
      if (ch == ' ') continue;
      started = true;
    }
    if (word && ch == ' ') {
      if (o > 0 && (c.t[o - 1] == ' ' || c.t[o - 1] == para)) continue;
    } else if (word && ch == para) {
      if (o > 0 && c.t[o - 1] == ' ') {
        c.t[o - 1] = para;
        continue;
      }
    }
    c.t[o++] = ch;
  }
  return o;
}

// ---- Word wrap ------------------------------------------------------------

void place(const cnv_blk *b, u32 r, u32 width, const char *text, u32 len, u8 align) {
  align_txt(row_at(b, r), width, text, len, align, b->sec.alp.fill);
}

void copy_row(const cnv_blk *b, u32 r, const char *text, u32 len) {
  char *row = row_at(b, r);
  std::memset(row, ' ', b->cols);
  std::memcpy(row, text, std::min(len, b->cols));
}

}  // namespace

// ---- Placing text ---------------------------------------------------------------

void align_txt(char *dst, u32 d, const char *text, u32 text_len, u8 align, char fill) {
  std::memset(dst, ' ', d);
  if (align & kAlnEntered) {
    std::memcpy(dst, text, std::min(d, text_len));
  } else {
    const u32 n = std::min(ut_buflen(text, text_len), d);
    u32 start = 0;
    if (align & kAlnCentre)
      start = (d - n + 1) / 2;
    else if (align & kAlnRight)
      start = d - n;
    const u32 blanks = static_cast<u32>(std::count(text, text + n, ' '));
    if ((align & kAlnSpread) && blanks > 0) {
      const u32 each = (d - n) / blanks;
      u32 extra = (d - n) % blanks, o = 0;
      for (u32 i = 0; i < n; ++i) {
        dst[o++] = text[i];
        if (text[i] != ' ') continue;
        o += each;
        if (extra > 0) ++o, --extra;
      }
    } else {
      std::memcpy(dst + start, text, n);
    }
  }
  if (fill == ' ') return;
  if (align & (kAlnEntered | kAlnRight | kAlnCentre))
    for (u32 i = 0; i < d && dst[i] == ' '; ++i) dst[i] = fill;
  if (align & (kAlnEntered | kAlnLeft | kAlnCentre))
    for (u32 i = d; i > 0 && dst[i - 1] == ' '; --i) dst[i - 1] = fill;
}

void apply_msk(char *dst, const char *text, u32 text_len, const char *msk, u8 align, char fill) {
  const u32 m = mask_length(msk);
  if (align & kAlnRight) {
    u32 first = 0, last = ut_buflen(text, text_len);
    while (first < last && text[first] == ' ') ++first;
    for (u32 j = m; j > 0; --j) {
      const char mc = msk[j - 1];
      if (!placeholder(mc))
        dst[j - 1] = mc;
      else
        dst[j - 1] = last > first ? text[--last] : fill;
    }
    return;
  }
  const u32 tl = ut_buflen(text, text_len);
  u32 lead = 0;
  while (lead < tl && text[lead] == ' ') ++lead;
  const bool fill_lead = !(align & kAlnLeft);
  for (u32 j = 0, ti = 0; j < m; ++j) {
    const char mc = msk[j];
    if (!placeholder(mc)) {
      dst[j] = mc;
    } else if (ti < tl) {
      dst[j] = fill_lead && ti < lead ? fill : text[ti];
      ++ti;
    } else {
      dst[j] = fill;
    }
  }
}

// ---- Clean text -------------------------------------------------------------------

u32 bld_buf(cnv_blk *b, u32 source) {
  const cv_alp_sec &a = b->sec.alp;
  const u32 area = b->rows * b->cols;
  const char *text = nullptr;
  u32 tl = 0, result = 0;
  if (source == 1) {
    tl = area;
  } else {
    if (b->dspl_src == 2) return 2;
    if (b->dspl_src == 3) return 3;
    const u8 *p = static_cast<const u8 *>(get_int_addr_dspl(b));
    if (p == nullptr) return 3;
    if (looks_up_token(b)) {
      const cv_token_rec *t =
          b->token_as_text ? get_token(b, reinterpret_cast<const char *>(p), std::min<u32>(b->int_len, kTokenText), 1)
                           : get_token(b, nullptr, static_cast<u32>(read_id(p, b->int_len)), 1);
      if (t == nullptr) return 3;
      if (t->number == -1) return 2;
      text = t->text;
      tl = kTokenText;
    } else {
      text = reinterpret_cast<const char *>(p);
      tl = b->int_len;
    }
    result = b->dspl_src;
  }

  const u32 n = std::max(area, tl);
  char *t = grow(cv_buf, n);
  cv_buf.len = n;
  std::memset(t, ' ', n);
  if (source == 1) {
    // The display holds dspl_len characters, row by row; the rest of the
    // area reads as blanks.
    const u32 shown = std::min<u32>(area, b->dspl_len);
    for (u32 r = 0; r < b->rows && r * b->cols < shown; ++r)
      std::memcpy(t + r * b->cols, row_at(b, r), std::min(b->cols, shown - r * b->cols));
  } else {
    std::memcpy(t, text, tl);
  }

  const u8 al = a.align & ~kAlnWord;
  const bool word = a.align & kAlnWord, entered = al & kAlnEntered;
  const bool lead = !word && (al & (kAlnEntered | kAlnRight | kAlnCentre));
  const bool trail = !word && (al & (kAlnEntered | kAlnLeft | kAlnCentre));
  const char *msk = active_mask(b);
  cleaning c{t, a.fill};
  u32 kept = tl;
  if (msk != nullptr)
    kept = clean_masked(c, tl, msk, entered, lead);
  else if (word || !entered)
    kept = clean_free(c, tl, word, lead);
  else if (a.fill != ' ' && lead)
    c.blank_leading_fill(tl);
  std::memset(t + kept, ' ', n - kept);
  if (a.fill != ' ' && trail) c.blank_trailing_fill(n);

  if (ut_is_all(t, ' ', n)) {
    if (!c.fill_removed) return 2;
    t[0] = a.fill;
  }
  return result;
}

void clear_ext(cnv_blk *b, u32 result) {
  const char *msk = result == 3 ? active_mask(b) : nullptr;
  for (u32 r = 0; r < b->rows; ++r) {
    char *row = row_at(b, r);
    for (u32 c = 0; c < b->cols; ++c) {
      const u32 k = r * b->cols + c;
      if (result != 3)
        row[c] = ' ';
      else
        row[c] = msk != nullptr && k < kMaskLen && !placeholder(msk[k]) ? msk[k] : '?';
    }
  }
}

// ---- Word wrap --------------------------------------------------------------------

void wrap_itoe(cnv_blk *b) {
  const cv_alp_sec &a = b->sec.alp;
  char *t = cv_buf.ptr;
  const u32 n = std::min<u32>(cv_buf.len, b->int_len);
  const u32 cols = b->cols, rows = b->rows;
  const u8 al = a.align & ~kAlnWord;
  const bool hidden = a.hide_marks;
  const char para = com->para_mark;

  for (u32 r = 0, p = 0; r < rows && p < n;) {
    const u32 win = std::min(cols, n - p);
    i64 mark = -1, blank = -1;
    for (u32 i = 0; i < win; ++i) {
      if (t[p + i] == para) {
        mark = i;
        break;
      }
      if (t[p + i] == ' ') blank = i;
    }
    if (mark >= 0) {
      const u32 k = static_cast<u32>(mark);
      if (hidden) t[p + k] = ' ';
      if (al & kAlnSpread) {
        place(b, r, cols, t + p, k + 1, kAlnLeft);
        p += k + 1;
      } else if ((al & kAlnRight) && k + 1 == cols && !hidden) {
        place(b, r, cols, t + p, k, al);
        p += k;
      } else {
        place(b, r, cols, t + p, k + 1, al);
        p += k + 1;
      }
      ++r;
      continue;
    }
    if (blank >= 0) {
      const u32 k = static_cast<u32>(blank);
      place(b, r, (al & kAlnSpread) && cols > 1 ? cols - 1 : cols, t + p, k, al);
      p += k + 1;
      ++r;
      continue;
    }
    if (win < cols) {
      // The text ends inside the row: its last word is the row.
      place(b, r, cols, t + p, win, al);
      p += win;
      ++r;
      continue;
    }

    // A word longer than the row.
    u32 e = p;
    while (e < n && t[e] != ' ' && t[e] != para) ++e;
    u32 w = e - p;
    const bool mark_ends = e < n && t[e] == para;
    if (al & kAlnRight) {
      if (mark_ends && !hidden && (w + 1) % cols != 0) ++w;
      const u32 first = w % cols;
      if (first != 0) {
        place(b, r, cols, t + p, first, al);
        p += first;
        w -= first;
        ++r;
      } else {
        ++r;
        if (r < rows) {
          copy_row(b, r, t + p, cols);
          p += cols;
          w -= cols;
          ++r;
        }
      }
    }
    while (w >= cols && r < rows) {
      copy_row(b, r, t + p, cols);
      p += cols;
      w -= cols;
      ++r;
    }
    if ((al & kAlnCentre) && w > 0 && r < rows) {
      copy_row(b, r, t + p, w);
      p += w;
      if (mark_ends) {
        if (!hidden) row_at(b, r)[w] = para;
        ++p;
      }
      ++r;
    }
  }

  if (!hidden) return;
  for (u32 r = 0; r < rows; ++r) {
    char *row = row_at(b, r);
    for (u32 c = 0; c < cols; ++c)
      if (row[c] == com->join_char) row[c] = ' ';
  }
}

// ---- The converters -----------------------------------------------------------------

u8 alp_etoi(cnv_blk *b) {
  const cv_alp_sec &a = b->sec.alp;
  u8 *f = static_cast<u8 *>(velt::cv_field_addr(b));
  if (f == nullptr) {
    b->status = kCvNoValue;
    return 0;
  }
  const bool stores_id = looks_up_token(b) && !b->token_as_text;
  std::memset(f, stores_id ? 0xFF : ' ', b->int_len);

  if (bld_buf(b, 1) == 2) {
    b->status = 1;
    return 1;
  }
  translate(b, "DTOB");

  if (!looks_up_token(b)) {
    const char *msk = BLANK_MSK(a.msk) ? nullptr : a.msk;
    char *field = reinterpret_cast<char *>(f);
    if (msk == nullptr) {
      const bool word = a.align & kAlnWord;
      align_txt(field, b->int_len, cv_buf.ptr, cv_buf.len, word ? kAlnEntered : a.align, word ? ' ' : a.fill);
    } else if (!a.no_msk) {
      // The masked text is written whole, then as much as the field holds.
      char *tmp = grow(cv_alt_buf, kMaskLen);
      apply_msk(tmp, cv_buf.ptr, cv_buf.len, msk, a.align, a.fill);
      std::memcpy(field, tmp, std::min<u32>(mask_length(msk), b->int_len));
    } else {
      align_txt(field, b->int_len, cv_buf.ptr, cv_buf.len, a.align, a.fill);
    }
    if (is_token_field(b) && get_token(b, field, std::min<u32>(b->int_len, kTokenText), 1) == nullptr) {
      b->status = kCvToken;
      return 0;
    }
    b->status = 1;
    return 1;
  }

  // The first token not below the text is taken only when the text begins
  // it: PINK finds PINKISH, but never the RED that follows it.
  const u32 typed = std::min<u32>(cv_buf.len, kTokenText);
  const cv_token_rec *t = get_token(b, cv_buf.ptr, typed, 0);
  if (t != nullptr && std::memcmp(t->text, cv_buf.ptr, ut_buflen(cv_buf.ptr, typed)) != 0) t = nullptr;
  const i32 id = t != nullptr ? t->number : -1;
  if (b->token_as_text) {
    if (id != -1) std::memcpy(f, t->text, std::min<u32>(b->int_len, kTokenText));
  } else {
    write_id(f, b->int_len, id);
  }
  b->status = 1;
  return 1;
}

u8 alp_itoe(cnv_blk *b) {
  const cv_alp_sec &a = b->sec.alp;
  const u32 r = bld_buf(b, 0);
  clear_ext(b, r);
  if (r == 2 || r == 3) {
    b->status = 1;
    return 1;
  }
  translate(b, "BTOD");

  if (a.align & kAlnWord) {
    wrap_itoe(b);
  } else if (const char *msk = active_mask(b); msk != nullptr) {
    const u32 m = mask_length(msk);
    if (m > b->cols) {
      char *tmp = grow(cv_alt_buf, m);
      apply_msk(tmp, cv_buf.ptr, cv_buf.len, msk, a.align, a.fill);
      for (u32 row = 0; row < b->rows && row * b->cols < m; ++row)
        std::memcpy(row_at(b, row), tmp + row * b->cols, std::min(b->cols, m - row * b->cols));
    } else {
      apply_msk(row_at(b, 0), cv_buf.ptr, cv_buf.len, msk, a.align, a.fill);
    }
  } else if (b->rows == 1) {
    align_txt(row_at(b, 0), b->cols, cv_buf.ptr, cv_buf.len, a.align, a.fill);
  } else {
    const u32 area = b->rows * b->cols;
    const char *src = cv_buf.ptr;
    if (!(a.align & (kAlnEntered | kAlnLeft))) {
      char *tmp = grow(cv_alt_buf, area);
      align_txt(tmp, area, cv_buf.ptr, cv_buf.len, a.align, a.fill);
      src = tmp;
    }
    for (u32 row = 0; row < b->rows; ++row) std::memcpy(row_at(b, row), src + row * b->cols, b->cols);
  }
  b->status = 1;
  return 1;
}
