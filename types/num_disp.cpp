// Numeric display: the stored value of a binary, packed or packed work
// field turned into its text under the block's numeric mask.
//
// The value is read into a 16-byte packed work value, rounded to the mask's
// decimal positions, and laid out in two steps. The field text fills the
// mask's digit field: integer positions above the value's digits show their
// fill (a 9 is dropped and counted, 8 a blank, * an asterisk, 0 a zero; a
// separator among them is dropped, blank, an asterisk or a separator by its
// run). A negative value under a mask without a sign indicator needs one of
// those positions for its "-": the last fill position before the first
// digit shows it, so the "-" stands against the digits. The output line
// then takes region 1, region 2, the field text, region 3 and region 4, with
// the dropped positions (and, right-aligned, the sign characters left out)
// as room on the side the alignment says.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/com.h"
#include "core/mark.h"
#include "types/num.h"

u8 cv_200_behavior = 1;
u8 cv_220_behavior = 1;

namespace {

constexpr u32 kWork = 16;   // the work value: 31 digits
constexpr u32 kLine = 256;  // the output line; a mask of 60 characters needs at most 190

bool is_neg(const u8 *pd) { return (pd[kWork - 1] & 0x0F) == (com->pd_m1[7] & 0x0F); }

// Digit k of the work value, counted from its last digit; 0 beyond it.
char digit_at(const u8 *pd, u32 k) {
  if (k >= 2 * kWork - 1) return '0';
  const u8 b = pd[kWork - 1 - (k + 1) / 2];
  return static_cast<char>('0' + ((k & 1) ? (b & 0x0F) : (b >> 4)));
}

u32 binary_width(u8 kind) { return kind <= kNumU1 ? 1 : kind <= kNumU2 ? 2 : 4; }

// The value as the display reads it: the work value and its decimal places.
struct work_value {
  u8 pd[kWork];
  u32 dec;
};

bool read_value(const cnv_blk *b, const cv_num_sec &n, const u8 *v, work_value &w) {
  w.dec = n.dec_digits;
  bool ok = true;
  switch (n.kind) {
    case kNumS1:
      ok = pd_cvp(w.pd, kWork, static_cast<i8>(v[0]));
      break;
    case kNumU1:
      ok = pd_cvpu(w.pd, kWork, v[0]);
      break;
    case kNumS2:
      ok = pd_cvp(w.pd, kWork, static_cast<i16>(velt::get_u16le(v)));
      break;
    case kNumU2:
      ok = pd_cvpu(w.pd, kWork, velt::get_u16le(v));
      break;
    case kNumS4:
      ok = pd_cvp(w.pd, kWork, static_cast<i32>(velt::get_u32le(v)));
      break;
    case kNumU4:
      ok = pd_cvpu(w.pd, kWork, velt::get_u32le(v));
      break;
    case kNumPd:
      if (b->int_len == 0 || !pd_set(w.pd, kWork, v, b->int_len)) {
        velt::sys_err("NUM_DISP", __LINE__, "num_itoe() - pd_set failed");
        return false;
      }
      return true;
    case kNumPdVar:
      pd_set(w.pd, kWork, v, 8);
      w.dec = v[8];
      if (velt::pd_sig_digits(w.pd, kWork) == 0) w.dec = n.dec_pos;
      return true;
    default:
      return false;
  }
  if (!ok) velt::sys_err("NUM_DISP", __LINE__, "num_itoe() - pd_cvp failed");
  return ok;
}

// The value equals the block's constant (binary bytes, packed values, and
// for a work variable its decimal places too).
bool equals_constant(const cnv_blk *b, const cv_num_sec &n, const u8 *v, const u8 *c) {
  switch (n.kind) {
    case kNumPd:
      return b->int_len > 0 && pd_cmp(v, b->int_len, c, b->int_len) == 0;
    case kNumPdVar:
      return pd_cmp(v, 8, c, 8) == 0 && v[8] == c[8];
    default:
      return std::memcmp(v, c, binary_width(n.kind)) == 0;
  }
}

// The digit field filled from the value, in neutral form ("," and ".").
struct field_text {
  char text[2 * kMaskLen];
  u32 len = 0;
  u32 dropped = 0;  // positions left out (9s and their separators)
};

void build_field(const cv_num_sec &n, const velt::num_layout &lay, const work_value &w, u32 int_digits, bool minus,
                 field_text &f) {
  const char *m = n.msk;
  u32 remaining = n.int_pos, left = int_digits, k = int_digits + w.dec;
  bool placed = false, minus_due = minus;
  // The last fill position: its index in the text, or dropped.
  u32 last_fill = 0;
  bool last_dropped = false;
  auto fill = [&](char c) {
    if (c == 0) {
      ++f.dropped;
      last_dropped = true;
    } else {
      last_fill = f.len;
      last_dropped = false;
      f.text[f.len++] = c;
    }
  };
  auto place_minus = [&] {
    if (!minus_due) return;
    minus_due = false;
    if (last_dropped) {
      --f.dropped;
      f.text[f.len++] = '-';
    } else {
      f.text[last_fill] = '-';
    }
  };
  char run = '9';
  for (u32 p = lay.fs; p < lay.ip; ++p) {
    const char c = m[p];
    if (c == ',') {
      if (placed)
        f.text[f.len++] = ',';
      else
        fill(run == '9' ? 0 : run == '8' ? ' ' : run == '*' ? '*' : ',');
      continue;
    }
    run = c;
    if (remaining > left) {
      fill(c == '9' ? 0 : c == '8' ? ' ' : c);
    } else {
      if (!placed) place_minus();
      f.text[f.len++] = digit_at(w.pd, --k);
      placed = true;
      --left;
    }
    --remaining;
  }
  place_minus();
  if (!n.point) return;
  f.text[f.len++] = '.';
  u32 shown = 0;
  for (; shown < w.dec; ++shown) f.text[f.len++] = digit_at(w.pd, --k);
  for (u32 p = lay.ip + 1 + shown; p < lay.fe; ++p) {
    const char c = m[p];
    if (c == '9')
      ++f.dropped;
    else
      f.text[f.len++] = c == '8' ? ' ' : c;
  }
}

// The output line being assembled.
struct line_out {
  char text[kLine];
  char *pos = text;
  line_out() { std::memset(text, ' ', kLine); }
  void skip(u32 n) { pos += n; }
};

void copy_region(line_out &line, const cv_num_sec &n, u32 beg, u32 end, bool negative, bool keep_room, bool cur_shown) {
  const char *msk = n.msk + beg;
  const char *msk_end = n.msk + end;
  while (msk < msk_end) {
    if (*msk == '_') {
      ++msk;
      continue;
    }
    mskcpy(line.pos, msk, msk_end, negative, keep_room, cur_shown);
  }
}

void show_unknown(char *out, u32 len, u32 *status) {
  std::memset(out, '?', len);
  *status = kCvNumOvfl;
}

}  // namespace

// ---- Switches -----------------------------------------------------------------------

void velt::num_read_switches() {
  static bool read = false;
  if (read) return;
  read = true;
  cv_200_behavior = std::getenv("VELT_184_MASKS") == nullptr;
  cv_220_behavior = std::getenv("VELT_200_ALIGNMENT") == nullptr;
}

// ---- Mask elements ---------------------------------------------------------------------

u32 mskcpy(char *&out, const char *&msk, const char *msk_end, u8 negative, u8 keep_room, u8 cur_shown) {
  const velt::num_elem e = velt::num_elem_at(msk, 0, static_cast<u32>(msk_end - msk));
  const velt::num_lang l = velt::num_lang_get();
  switch (e.kind) {
    case velt::num_el::cur:
      if (cur_shown) {
        std::memcpy(out, l.cur, l.cur_len);
        out += l.cur_len;
      }
      break;
    case velt::num_el::sign:
      if (negative)
        *out++ = e.c;
      else if (keep_room)
        *out++ = ' ';
      break;
    case velt::num_el::word: {
      const bool credit = (e.c == 'c') == (negative != 0);
      std::memcpy(out, credit ? l.credit : l.debit, 2);
      out += 2;
      break;
    }
    default:
      *out++ = e.c;
      break;
  }
  msk += e.len;
  return e.len;
}

u32 compute_msk_chars(const cv_num_sec *n, u8 negative) {
  auto sign_char = [](char c) { return c == '(' || c == '-' || c == '<'; };
  auto digit_char = [](char c) { return c == '9' || c == '8' || c == '*' || c == '0'; };
  if (cv_220_behavior) {
    // The sign characters ahead of the digit field, which region 2 leaves
    // out; a trailing sign keeps a blank of its own, so counting it would
    // push a value that fits past the display's edge.
    if (negative && n->sign_kind != kSignNone) return 0;
    u32 count = 0;
    for (u32 p = 0; p < kMaskLen; ++p) {
      const char c = n->msk[p];
      if (digit_char(c) || (c == '.' && p + 1 < kMaskLen && digit_char(n->msk[p + 1]))) break;
      if (sign_char(c)) ++count;
    }
    return count;
  }
  // The older alignment moves negative values only, by the sign characters
  // before the first "."; a "-" of a mask without a sign indicator takes a
  // position of the field, so it needs no room.
  if (!negative) return 0;
  u32 count = 0;
  for (u32 p = 0; p < kMaskLen && n->msk[p] != '.'; ++p)
    if (sign_char(n->msk[p])) ++count;
  return count;
}

// ---- Display ------------------------------------------------------------------------------

namespace {

// Lays out the value under the mask of shape n into out (len characters).
bool show_value(const cv_num_sec &n, const velt::num_layout &lay, work_value &w, char *out, u32 len, u32 *status) {
  if (w.dec > n.dec_pos) {
    pd_shft(w.pd, kWork, -static_cast<int>(w.dec - n.dec_pos));
    w.dec = n.dec_pos;
  }
  const u32 sig = velt::pd_sig_digits(w.pd, kWork);
  const bool negative = sig > 0 && is_neg(w.pd);
  const u32 digits = std::max<u32>(std::max<u32>(sig, 1), w.dec);
  const u32 int_digits = digits - w.dec;
  const bool minus = negative && n.sign_kind == kSignNone;
  if (int_digits > n.int_pos || (minus && int_digits >= n.int_pos)) {
    show_unknown(out, len, status);
    return false;
  }
  if (sig == 0 && n.blank_zero) {
    std::memset(out, ' ', len);
    return true;
  }

  field_text f;
  build_field(n, lay, w, int_digits, minus, f);

  const velt::num_lang l = velt::num_lang_get();
  const bool right = n.right != 0;
  const bool lead_cur = !(n.cur_count == 2 && l.place != 0);
  const bool trail_cur = !(n.cur_count == 2 && l.place != 1);
  line_out line;
  copy_region(line, n, lay.r_beg[0], lay.r_end[0], negative, true, lead_cur);
  if (cv_200_behavior && right) {
    const u32 hidden = compute_msk_chars(&n, negative);
    line.skip(cv_220_behavior ? f.dropped + hidden : f.dropped > hidden ? f.dropped - hidden : 0);
  }
  copy_region(line, n, lay.r_beg[1], lay.r_end[1], negative, !right, lead_cur);
  if (!cv_200_behavior && right) line.skip(f.dropped);
  for (u32 i = 0; i < f.len; ++i) {
    const char c = f.text[i];
    *line.pos++ = c == '.' ? l.dec : c == ',' ? l.thou : c;
  }
  copy_region(line, n, lay.r_beg[2], lay.r_end[2], negative, right, trail_cur);
  if (!right) line.skip(f.dropped);
  copy_region(line, n, lay.r_beg[3], lay.r_end[3], negative, true, trail_cur);

  u32 used = static_cast<u32>(line.pos - line.text);
  while (used > 0 && line.text[used - 1] == ' ') --used;
  if (used > len) {
    show_unknown(out, len, status);
    return false;
  }
  std::memcpy(out, line.text, std::min(len, kLine));
  if (len > kLine) std::memset(out + kLine, ' ', len - kLine);
  return true;
}

}  // namespace

bool velt::num_show(const cnv_blk *b, const void *value, char *out, u32 *status) {
  const cv_num_sec &n = *num_sec(b);
  const u32 len = b->dspl_len;
  const u8 *v = static_cast<const u8 *>(value);
  const u8 *cnst = static_cast<const u8 *>(b->cnst_addr.get());
  if (n.null_flag && cnst != nullptr && equals_constant(b, n, v, cnst)) {
    std::memset(out, ' ', len);
    return true;
  }
  // The shape is taken again from the mask, so a block whose stored counts
  // disagree with its mask never lays out more than the mask holds.
  cv_num_sec shape = n;
  num_layout lay;
  work_value w;
  if (!num_analyse(&shape, &lay) || !read_value(b, shape, v, w)) {
    show_unknown(out, len, status);
    return false;
  }
  return show_value(shape, lay, w, out, len, status);
}

u8 num_itoe(cnv_blk *b) {
  velt::num_read_switches();
  char *dspl = b->dspl.get();
  const void *value = get_int_addr_dspl(b);
  if (value == nullptr) {
    std::memset(dspl, '?', b->dspl_len);
    return 0;
  }
  if (b->dspl_src == 2) {
    std::memset(dspl, ' ', b->dspl_len);
    return 1;
  }
  u32 status = 0;
  if (!velt::num_show(b, value, dspl, &status)) {
    b->status = status;
    return 0;
  }
  return 1;
}

void cv_num_register() {
  velt::set_cnv_num_point = set_cnv_num;
  velt::num_etoi_point = num_etoi;
  velt::num_itoe_point = num_itoe;
}
