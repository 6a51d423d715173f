// Numeric masks: the analysis into regions and digit field, the set-up of a
// block's numeric section with the mask resized to the element's digits,
// and the translation of masks between neutral form and the language's.
#include <algorithm>
#include <cstring>

#include "core/com.h"
#include "core/mark.h"
#include "types/num.h"

namespace {

// Checks numeric masks character by character, fits them to an element's digits and rewrites them
// between the neutral characters and a language's own. num_analyse is the centre: it takes the
// mask and the right flag from the section, clears the old shape, fills in the new one and can
// hand back a layout of positions. set_cnv_num picks the storage kind, analyses and resizes the
// mask when it has to follow the element, and then analyses the result again, so the stored shape
// matches the stored mask. The two translation routines share num_lang_get and check no mask
// syntax.
bool is_digit_char(char c) { return c == '9' || c == '8' || c == '*' || c == '0'; }

// Rank in the order 9, 8, *, 0.
int rank(char c) {
  switch (c) {
    case '9':
      return 0;
    case '8':
      return 1;
    case '*':
      return 2;
    default:
      return 3;
  }
}

// Position after the last character that is neither blank nor NUL.
u32 mask_length(const char *m) {
  u32 n = kMaskLen;
  while (n > 0 && (m[n - 1] == ' ' || m[n - 1] == '\0')) --n;
  return n;
}

// The integer part of a digit field from p: runs of 9s, 8s, asterisks and
// 0s, each with its separators. False for a misplaced separator.
bool read_int_part(const char *m, u32 len, u32 &p, cv_num_sec *n) {
  u32 since = 0;  // digit characters since the field's start or the last group
  bool grouped = false;
  // One pass handles one kind of character, in the order 9, 8, *, 0. A character out of order ends
  // the field here without an error; num_analyse then meets it as a second digit field and refuses
  // the mask, as with "89".
  for (char run : {'9', '8', '*', '0'}) {
    while (p < len) {
      if (m[p] == run) {
        if (grouped) return false;  // a fourth digit character after a group
        ++since;
        ++n->int_pos;
        ++p;
      } else if (m[p] == ',') {
        // At most three digit characters may stand before a separator, and a full group must
        // follow it inside the mask. The length test comes first so that is_ddd reads no character
        // beyond the mask.
        if (since > 3 || p + 3 >= len || !is_ddd(m + p + 1)) return false;
        n->seps = 1;
        // The group is taken whole, whatever the current run, so order is checked only inside it:
        // "0,999" passes with four integer positions.
        n->int_pos = static_cast<u8>(n->int_pos + 3);
        p += 4;
        since = 0;
        grouped = true;
      } else {
        break;
      }
    }
  }
  return true;
}

void read_dec_part(const char *m, u32 len, u32 &p, cv_num_sec *n) {
  // A point directly after the integer part belongs to the field even with no digits behind it, so
  // "999." has point set and dec_pos 0.
  if (p >= len || m[p] != '.') return;
  n->point = 1;
  ++p;
  // The order is the reverse of the integer part's: "0*89" is read in full, while in "9.90" the
  // last 0 is left over and num_analyse refuses it.
  for (char run : {'0', '*', '8', '9'})
    while (p < len && m[p] == run) {
      ++n->dec_pos;
      ++p;
    }
}

void clear_shape(cv_num_sec *n) {
  // Only results of the analysis are cleared. The mask itself and the right flag are its inputs
  // and must survive.
  n->msk_len = n->digits = n->int_pos = n->dec_pos = 0;
  n->sign_kind = n->cur_count = n->point = n->seps = 0;
  std::memset(n->regions, 0, sizeof n->regions);
}

void blank_mask_report(const cv_num_sec *n) {
  // Reports only; set_cnv_num carries on, and a blank mask then analyses as valid with length 0.
  if (BLANK_MSK(n->msk)) velt::sys_err("NUM_MASK", __LINE__, "set_cnv_num() - blank mask not allowed");
}

// Rewrites the section's mask for new_int integer and new_dec decimal
// positions; the analysis of the old mask is in n and lay.
void resize_mask(cv_num_sec *n, const velt::num_layout &lay, u32 new_int, u32 new_dec) {
  const char *m = n->msk;
  const u32 len = n->msk_len;
  // The new mask is built apart because m still points into the mask being replaced. put drops
  // what exceeds the buffer, and the copy at the end cuts to kMaskLen.
  char out[3 * kMaskLen];
  u32 o = 0;
  auto put = [&](char c) {
    if (o < sizeof out) out[o++] = c;
  };
  // A mask without a digit field is copied as it is.
  if (lay.fs >= len) {
    std::memcpy(out, m, len);
    o = len;
  } else {
    // Added positions repeat the field's outermost character on their side. Where that is the
    // point, as in ".99" on the left, a 9 is used.
    const char lead = m[lay.fs] == '.' ? '9' : m[lay.fs];
    const char trail = m[lay.fe - 1] == '.' ? '9' : m[lay.fe - 1];
    for (u32 p = 0; p < lay.fs; ++p) put(m[p]);

    const i32 old_int = n->int_pos, want_int = static_cast<i32>(new_int);
    u32 p = lay.fs;
    if (want_int > old_int) {
      for (i32 pos = want_int; pos > old_int; --pos) {
        put(lead);
        // Positions count from the units digit as 1, so a separator follows positions 4, 7 and so
        // on. Growing "9,999" to 7 puts "9,", "9", "9" before the old text, giving "9,999,999". A
        // mask without separators gets none.
        if (n->seps && pos > 1 && (pos - 1) % 3 == 0) put(',');
      }
    } else {
      i32 skip_digits = old_int - want_int;
      // Separators to drop are the difference between those needed before and after. From 4
      // positions to 2 that is 3/3 - 1/3 = 1, so "9,999" loses "9,9" and leaves "99"; the
      // separator behind the last dropped digit goes too.
      i32 skip_seps = n->seps ? (old_int - 1) / 3 - (want_int - 1) / 3 : 0;
      while (p < lay.ip) {
        if (m[p] == ',' && skip_seps > 0)
          --skip_seps;
        else if (m[p] != ',' && skip_digits > 0)
          --skip_digits;
        else
          break;
        ++p;
      }
    }
    for (; p < lay.ip; ++p) put(m[p]);

    // An existing point stays even when no decimals remain: "9,999.99" with 4 and 0 digits becomes
    // "9,999.".
    if (n->point || new_dec > 0) put('.');
    // Without a point there are no old decimals to copy, so starting at the field's end makes the
    // first loop do nothing and trail fills every new position.
    const u32 dec_from = n->point ? lay.ip + 1u : lay.fe;
    u32 d = 0;
    for (; d < new_dec && dec_from + d < lay.fe; ++d) put(m[dec_from + d]);
    for (; d < new_dec; ++d) put(trail);
    for (p = lay.fe; p < len; ++p) put(m[p]);
  }
  // Blanks go in first so that nothing of a longer old mask is left behind the new one.
  SET_BLANK(n->msk, kMaskLen);
  std::memcpy(n->msk, out, std::min<u32>(o, kMaskLen));
}

// A run of one language word at text, or 0.
bool starts(const char *text, u32 left, const char *word, u32 n) {
  return n > 0 && left >= n && std::memcmp(text, word, n) == 0;
}

}  // namespace

// ---- Language words -----------------------------------------------------------------

velt::num_lang velt::num_lang_get() {
  num_lang l{};
  // A zero separator in the common area means unset and takes the neutral character.
  l.dec = com->dec_sep != 0 ? static_cast<char>(com->dec_sep) : '.';
  l.thou = com->thou_sep != 0 ? static_cast<char>(com->thou_sep) : ',';
  std::memcpy(l.cur, com->currency, 3);
  l.cur_len = std::min<u32>(com->currency_len, 3);
  while (l.cur_len > 0 && l.cur[l.cur_len - 1] == ' ') --l.cur_len;
  // The currency word has at least one character after this, so matching it in cv_xlate_num_msk
  // always moves forward.
  if (l.cur_len == 0) {
    std::memcpy(l.cur, "$  ", 3);
    l.cur_len = 1;
  }
  l.place = com->currency_place;
  std::memcpy(l.debit, com->debit, 2);
  std::memcpy(l.credit, com->credit, 2);
  return l;
}

// ---- Analysis -----------------------------------------------------------------------

u8 is_ddd(const char *three) {
  for (int i = 0; i < 3; ++i) {
    if (!is_digit_char(three[i])) return 0;
    // Ranks may stay equal or rise, not fall: "998" has 0, 0, 1 and passes, "989" has 0, 1, 0 and
    // fails.
    if (i > 0 && rank(three[i]) < rank(three[i - 1])) return 0;
  }
  return 1;
}

// Regions are numbered from 1 but stored from index 0; a number outside 1 to 4 changes nothing and
// gives 0.
u8 add_to_count(cv_num_sec *n, u32 region) {
  if (region < 1 || region > 4) return 0;
  ++n->regions[region - 1];
  return 1;
}

velt::num_elem velt::num_elem_at(const char *msk, u32 pos, u32 end) {
  const char c = msk[pos];
  switch (c) {
    case '$':
      return {num_el::cur, c, 1};
    case '(':
    case ')':
    case '<':
    case '>':
    case '-':
      return {num_el::sign, c, 1};
    case '_':
      return {num_el::split, c, 1};
    case 'c':
    case 'd':
      // Only lower-case "cr" and "dr" are words, and both letters must lie before end. "CR" is
      // read as two literals.
      if (pos + 1 < end && msk[pos + 1] == 'r') return {num_el::word, c, 2};
      return {num_el::lit, c, 1};
    default:
      return {num_el::lit, c, 1};
  }
}

// Region 1 lies before a leading "_", 2 runs up to the digit field, 3 follows the field and 4
// follows a trailing split. On false the section may hold a partly filled shape and lay is not
// written.
bool velt::num_analyse(cv_num_sec *n, num_layout *lay) {
  clear_shape(n);
  const char *m = n->msk;
  const u32 len = mask_length(m);
  n->msk_len = static_cast<u8>(len);

  constexpr u32 kUnset = 0xFF;
  u32 region = 1, split1 = kUnset, split3 = kUnset;
  u32 fs = len, ip = len, fe = len;
  char bracket = 0;  // the open "(" or "<"
  bool indicator = false, lead_cur = false, trail_split = false, field = false;

  for (u32 p = 0; p < len;) {
    const char c = m[p];
    // A point opens the field only when a digit character follows; otherwise it is a literal here.
    if (is_digit_char(c) || (c == '.' && p + 1 < len && is_digit_char(m[p + 1]))) {
      if (region > 2) return false;
      // With no leading "_", everything so far belongs next to the digits, so its count moves from
      // region 1 to 2. In "No.9" the two letters end up in region 2.
      if (split1 == kUnset) {
        n->regions[1] = static_cast<u8>(n->regions[1] + n->regions[0]);
        n->regions[0] = 0;
        split1 = 0;
      }
      field = true;
      fs = p;
      region = 3;
      if (!read_int_part(m, len, p, n)) return false;
      ip = p;
      read_dec_part(m, len, p, n);
      fe = p;
      if (!n->point) ip = fe;
      continue;
    }
    const num_elem e = num_elem_at(m, p, len);
    switch (e.kind) {
      case num_el::cur:
        if (region <= 2) {
          if (n->cur_count != 0) return false;
          n->cur_count = 1;
          lead_cur = true;
        } else if (n->cur_count == 0) {
          // A trailing currency is accepted once, and gives a count of 2 only if one stood in
          // front. "9,999$$" fails at the second "$".
          n->cur_count = 1;
        } else if (n->cur_count == 1 && lead_cur) {
          n->cur_count = 2;
        } else {
          return false;
        }
        break;
      case num_el::sign:
      case num_el::word:
        if (c == '(' || c == '<') {
          if (indicator || bracket != 0 || region > 2) return false;
          bracket = c;
          break;
        }
        if (c == ')' || c == '>') {
          if (bracket != (c == ')' ? '(' : '<') || region < 3) return false;
          bracket = 0;
          n->sign_kind = kSignBracket;
        } else {  // "-" or a cr/dr word
          if (indicator || bracket != 0) return false;
          indicator = true;
          n->sign_kind = kSignMinus;
        }
        // A right-aligned display keeps a trailing sign at its edge.
        if (n->right && region == 3) {
          region = 4;
          split3 = p;
        }
        // A word takes two character positions; this counts the first and the common step below
        // the second.
        if (e.len == 2) add_to_count(n, region);
        break;
      case num_el::split:
        if (region == 1) {
          region = 2;
          split1 = p;
        } else if (region == 3) {
          region = 4;
          split3 = p;
          trail_split = true;
        } else if (region == 4 && !trail_split) {
          trail_split = true;
        } else {
          return false;
        }
        p += e.len;
        // Skips the common count, so a "_" is in no region's total although it lies inside the
        // layout's range for region 2 or 4.
        continue;
      case num_el::lit:
        break;
    }
    add_to_count(n, region);
    p += e.len;
  }
  if (bracket != 0) return false;
  n->digits = static_cast<u8>(n->int_pos + n->dec_pos);

  if (lay != nullptr) {
    if (split1 == kUnset) split1 = field ? 0 : len;
    // The four region starts come first, then the four ends. "AB_$999.99_XY" gives 0-2, 2-4, 10-10
    // and 10-13, ends excluded.
    if (split3 == kUnset) split3 = len;
    *lay = num_layout{{0, static_cast<u8>(split1), static_cast<u8>(fe), static_cast<u8>(split3)},
                      {static_cast<u8>(split1), static_cast<u8>(fs), static_cast<u8>(split3), static_cast<u8>(len)},
                      static_cast<u8>(fs),
                      static_cast<u8>(ip),
                      static_cast<u8>(fe)};
  }
  return true;
}

u8 cv_num_msk(cnv_blk *b) { return velt::num_analyse(num_sec(b), nullptr) ? 1 : 0; }

// ---- Set-up ---------------------------------------------------------------------------

u8 set_cnv_num(cnv_blk *b, const sitm *s) {
  cv_num_sec *n = num_sec(b);
  n->right = s->align == 2;
  b->int_len = s->len;

  if (s->type == ET_BIN && (s->len == 1 || s->len == 2 || s->len == 4)) {
    const u8 base = s->len == 1 ? kNumS1 : s->len == 2 ? kNumS2 : kNumS4;
    // Relies on each unsigned kind being the number after its signed one.
    n->kind = static_cast<u8>(s->is_signed ? base : base + 1);
  } else if (s->type == ET_PD && s->len > 0) {
    // A packed value needs at least its sign byte.
    n->kind = kNumPd;
  } else if (s->type == ET_PD_VAR && s->len >= sizeof(pd_var)) {
    // The work variable is its 8 digit bytes and the decimal-places byte.
    n->kind = kNumPdVar;
  } else {
    b->status = kCvNumType;
    return 0;
  }

  n->int_digits = s->hi;
  n->dec_digits = s->lo;
  n->tot_digits = static_cast<u8>(s->hi + s->lo);
  n->signed_flag = s->is_signed;
  std::memcpy(n->msk, s->dspl_msk, kMaskLen);

  // A fixed mask with no extra integer positions skips the resizing and is only analysed below.
  if (!s->msk_fixed || s->extra_int != 0) {
    blank_mask_report(n);
    velt::num_layout lay;
    if (!velt::num_analyse(n, &lay)) {
      b->status = kCvNumMsk;
      return 0;
    }
    // The extra positions are added to the mask's own count when it is fixed, else to the
    // element's: a fixed "9,999.99" with 2 extra gets 4 + 2 = 6 integer positions.
    const u32 new_int = (s->msk_fixed ? n->int_pos : s->hi) + u32{s->extra_int};
    const u32 new_dec = s->msk_fixed ? n->dec_pos : s->lo;
    resize_mask(n, lay, new_int, new_dec);
  }

  blank_mask_report(n);
  // Resizing changes the counts and may cut the mask at kMaskLen, for instance before a closing
  // bracket, so the shape is worked out again and can still be refused.
  if (!velt::num_analyse(n, nullptr)) {
    b->status = kCvNumMsk;
    return 0;
  }
  b->rows = 1;
  b->cols = n->msk_len;
  n->null_flag = s->null_opt;
  n->blank_zero = s->blank_zero;
  return 1;
}

// ---- Translation ------------------------------------------------------------------------

u8 cv_xlate_num_msk(void *arg) {
  auto *a = static_cast<num_msk_arg *>(arg);
  const velt::num_lang l = velt::num_lang_get();
  const u32 len = mask_length(a->msk);
  char out[kMaskLen];
  SET_BLANK(out, kMaskLen);
  u32 o = 0;
  for (u32 p = 0; p < len && o < kMaskLen;) {
    const char *t = a->msk + p;
    const u32 left = len - p;
    // The currency is matched before single characters, or the point in "Kr." could be taken for a
    // separator.
    if (starts(t, left, l.cur, l.cur_len)) {
      out[o++] = '$';
      p += l.cur_len;
    } else if (starts(t, left, l.credit, 2) || starts(t, left, l.debit, 2)) {
      if (o + 2 > kMaskLen) break;
      out[o++] = starts(t, left, l.credit, 2) ? 'c' : 'd';
      out[o++] = 'r';
      p += 2;
    } else {
      out[o++] = *t == l.dec ? '.' : *t == l.thou ? ',' : *t;
      ++p;
    }
  }
  std::memcpy(a->msk, out, kMaskLen);
  a->status = 1;
  return 1;
}

u8 cv_unxlate_num_msk(void *arg) {
  auto *a = static_cast<num_msk_arg *>(arg);
  const velt::num_lang l = velt::num_lang_get();
  const u32 len = mask_length(a->msk);
  // The loop may start a three-character currency at the last mask position; the three spare bytes
  // take the overrun, and the final copy cuts it off.
  char out[kMaskLen + 3];
  SET_BLANK(out, sizeof out);
  u32 o = 0;
  for (u32 p = 0; p < len && o < kMaskLen;) {
    const velt::num_elem e = velt::num_elem_at(a->msk, p, len);
    if (e.kind == velt::num_el::cur) {
      std::memcpy(out + o, l.cur, l.cur_len);
      o += l.cur_len;
    } else if (e.kind == velt::num_el::word) {
      std::memcpy(out + o, e.c == 'c' ? l.credit : l.debit, 2);
      o += 2;
    } else {
      const char c = a->msk[p];
      out[o++] = c == '.' ? l.dec : c == ',' ? l.thou : c;
    }
    p += e.len;
  }
  std::memcpy(a->msk, out, kMaskLen);
  a->status = 1;
  return 1;
}
