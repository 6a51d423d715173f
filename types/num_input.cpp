// Numeric input: the display text of a numeric field read back into its
// binary, packed or packed work storage.
//
// Three readings, tried in this order, each giving digits, decimal places
// and a sign:
//   1. the mask reading: the text matched element by element against the
//      mask (region 1, "_", region 2, the digit field, region 3, then
//      region 4 from the end of the text), with only blanks between regions
//      3 and 4;
//   2. the plain reading: a number with at most one sign before or after it
//      and blanks around it;
//   3. the shown reading: the text is accepted when it is exactly what the
//      field shows for the value written in it (fill characters, a "-"
//      inside the digit field, the alignment's room, the sign words, one of
//      two currency signs), so that every displayed text reads back.
// The value is then scaled to the element's decimal places, checked against
// the element's digits and the storage range, and stored; any failure
// leaves the field as it was.
#include <algorithm>
#include <cstring>

#include "core/com.h"
#include "core/mark.h"
#include "types/num.h"

namespace {

constexpr u32 kWork = 16;       // the work value: 31 digits
constexpr u32 kShownMax = 256;  // longest display the shown reading checks
constexpr u32 kCopyMax = 64;    // longest packed field the shown reading copies

enum : u8 { kNoSign = 0, kNeg = 1, kOpen = 2, kClosed = 3 };

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The digits, decimal places and sign of one reading.
struct reading {
  char digits[4 * kMaskLen];
  u32 nint = 0, ndec = 0;
  u8 sign = kNoSign;
  bool add(char c) {
    if (nint + ndec >= sizeof digits) return false;
    digits[nint + ndec] = c;
    return true;
  }
  bool negative() const { return sign == kNeg || sign == kClosed; }
};

struct text_in {
  const char *t;
  u32 len;
  bool at(u32 pos, const char *w, u32 n) const { return n > 0 && pos + n <= len && std::memcmp(t + pos, w, n) == 0; }
  bool back(u32 end, u32 lo, const char *w, u32 n) const {
    return n > 0 && end >= lo + n && std::memcmp(t + end - n, w, n) == 0;
  }
  bool blank(u32 from, u32 to) const {
    for (u32 i = from; i < to; ++i)
      if (t[i] != ' ') return false;
    return true;
  }
};

// ---- The mask reading ---------------------------------------------------------------

class mask_reading {
 public:
  mask_reading(const cv_num_sec &n, const velt::num_layout &lay, const velt::num_lang &l, text_in t)
      : n_(n), lay_(lay), l_(l), t_(t) {}

  bool run(reading &r) {
    u32 pos = 0;
    if (!forward(0, pos, r) || !forward(1, pos, r) || !field(pos, r) || !forward(2, pos, r)) return false;
    u32 end = t_.len;
    while (end > pos && t_.t[end - 1] == ' ') --end;
    if (!backward(pos, end, r)) return false;
    return t_.blank(pos, end);
  }

 private:
  const cv_num_sec &n_;
  const velt::num_layout &lay_;
  const velt::num_lang &l_;
  text_in t_;
  bool cur_read_ = false;

  u32 elements(u32 region, velt::num_elem *out) const {
    u32 count = 0;
    for (u32 p = lay_.r_beg[region]; p < lay_.r_end[region];) {
      const velt::num_elem e = velt::num_elem_at(n_.msk, p, lay_.r_end[region]);
      if (e.kind != velt::num_el::split) out[count++] = e;
      p += e.len;
    }
    return count;
  }

  bool lit_match(char m, char c, u32 region) const {
    if (c == m) return true;
    if (m == '.') return c == l_.dec;
    if (m == ',') return c == (region == 2 ? l_.thou : l_.dec);
    return false;
  }

  // Matches one element at pos (forwards) or before end (backwards, never
  // below lo); a passed-over element takes no text.
  bool element(const velt::num_elem &e, u32 region, bool fwd, u32 &pos, u32 lo, reading &r) {
    auto has = [&](const char *w, u32 n) { return fwd ? t_.at(pos, w, n) : t_.back(pos, lo, w, n); };
    auto take = [&](u32 n) { pos = fwd ? pos + n : pos - n; };
    switch (e.kind) {
      case velt::num_el::word: {
        // The mask's own word marks a negative value, the other word the
        // one shown for a value that is not.
        const bool credit = e.c == 'c';
        if (r.sign != kNoSign) return true;
        if (has(credit ? "cr" : "dr", 2) || has(credit ? l_.credit : l_.debit, 2)) {
          r.sign = kNeg;
          take(2);
        } else if (has(credit ? "dr" : "cr", 2) || has(credit ? l_.debit : l_.credit, 2)) {
          take(2);
        }
        return true;
      }
      case velt::num_el::sign: {
        const char c = e.c;
        if (!has(&c, 1)) return true;
        if (c == '-' || c == '(' || c == '<') {
          if (r.sign != kNoSign) return true;
          r.sign = c == '-' ? kNeg : kOpen;
        } else {
          if (r.sign != kOpen) return false;
          r.sign = kClosed;
        }
        take(1);
        return true;
      }
      case velt::num_el::cur:
        // Either of two currency signs may carry the symbol.
        if (has(l_.cur, l_.cur_len)) {
          cur_read_ = true;
          take(l_.cur_len);
        }
        return true;
      default: {
        const u32 at = fwd ? pos : pos - 1;
        if ((fwd ? pos >= t_.len : pos <= lo) || !lit_match(e.c, t_.t[at], region)) return false;
        take(1);
        return true;
      }
    }
  }

  bool forward(u32 region, u32 &pos, reading &r) {
    velt::num_elem el[kMaskLen];
    const u32 count = elements(region, el);
    for (u32 i = 0; i < count; ++i)
      if (!element(el[i], region, true, pos, 0, r)) return false;
    return true;
  }

  bool backward(u32 lo, u32 &end, reading &r) {
    velt::num_elem el[kMaskLen];
    const u32 count = elements(3, el);
    for (u32 i = count; i-- > 0;)
      if (!element(el[i], 3, false, end, lo, r)) return false;
    return true;
  }

  bool field(u32 &pos, reading &r) {
    const char *t = t_.t;
    const u32 len = t_.len;
    const char first = lay_.fs < lay_.fe ? n_.msk[lay_.fs] : 0;
    if (first == '9' || first == '8' || first == '0') {
      if (pos >= len || !is_digit(t[pos])) return false;
      u32 seps = 0;
      while (pos < len) {
        if (is_digit(t[pos])) {
          if (r.nint == n_.int_pos || !r.add(t[pos])) return false;
          ++r.nint;
          ++pos;
        } else if (n_.seps && t[pos] == l_.thou && pos + 3 < len && is_digit(t[pos + 1]) && is_digit(t[pos + 2]) &&
                   is_digit(t[pos + 3])) {
          ++seps;
          ++pos;
        } else {
          break;
        }
      }
      if (seps > 0 && seps != (r.nint - 1) / 3) return false;
    }
    if (n_.point) {
      if (pos >= len || t[pos] != l_.dec) return false;
      ++pos;
      while (pos < len && is_digit(t[pos])) {
        if (r.ndec == n_.dec_pos || !r.add(t[pos])) return false;
        ++r.ndec;
        ++pos;
      }
    }
    return r.nint + r.ndec > 0;
  }
};

// ---- The plain reading -----------------------------------------------------------------

bool plain_reading(const cv_num_sec &n, const velt::num_lang &l, text_in in, reading &r) {
  const char *t = in.t;
  const u32 len = in.len;
  u32 pos = 0;
  auto blanks = [&] {
    while (pos < len && t[pos] == ' ') ++pos;
  };
  auto at = [&](u32 p) { return p < len ? t[p] : '\0'; };
  blanks();
  if (at(pos) == '-' || part_of("(<", at(pos))) {
    r.sign = at(pos) == '-' ? kNeg : kOpen;
    ++pos;
    blanks();
  }
  if (!is_digit(at(pos)) && at(pos) != l.dec) return false;
  while (is_digit(at(pos))) {
    if (r.nint == n.int_pos || !r.add(t[pos])) return false;
    ++r.nint;
    ++pos;
  }
  if (at(pos) == l.dec) {
    ++pos;
    while (is_digit(at(pos))) {
      if (r.ndec == n.dec_pos || !r.add(t[pos])) return false;
      ++r.ndec;
      ++pos;
    }
  }
  if (r.sign == kNoSign && at(pos) == '-') {
    r.sign = kNeg;
    ++pos;
    blanks();
  } else if (r.sign == kOpen && part_of(")>", at(pos))) {
    r.sign = kClosed;
    ++pos;
    blanks();
  }
  return in.blank(pos, len) && r.nint + r.ndec > 0;
}

// ---- Scaling, checks and storing ----------------------------------------------------------

u32 binary_width(u8 kind) { return kind <= kNumU1 ? 1 : kind <= kNumU2 ? 2 : 4; }

struct range {
  i64 min, max;
};
range binary_range(u8 kind) {
  switch (kind) {
    case kNumS1:
      return {-128, 127};
    case kNumU1:
      return {0, 255};
    case kNumS2:
      return {-32768, 32767};
    case kNumU2:
      return {0, 65535};
    case kNumS4:
      return {-2147483648LL, 2147483647LL};
    default:
      return {0, 4294967295LL};
  }
}

// The magnitude of a value of at most 18 digits.
i64 magnitude(const u8 *pd) {
  i64 v = 0;
  for (u32 k = 2 * kWork - 1; k-- > 0;) {
    const u8 b = pd[kWork - 1 - (k + 1) / 2];
    v = v * 10 + ((k & 1) ? (b & 0x0F) : (b >> 4));
  }
  return v;
}

// Scales, checks and stores one reading into dst, the field or a copy of
// it. 1, or the status of the failure (dst unchanged).
u32 store(const cnv_blk *b, const cv_num_sec &n, reading r, u8 *dst) {
  // Trailing zero decimals a work variable cannot keep change nothing.
  if (n.kind == kNumPdVar)
    while (r.ndec > n.dec_digits && r.digits[r.nint + r.ndec - 1] == '0') --r.ndec;

  u8 w[kWork] = {};
  const u32 total = r.nint + r.ndec;
  u32 first = 0;
  while (first < total && r.digits[first] == '0') ++first;
  if (total - first > 2 * kWork - 1) return kCvNumBig;
  for (u32 i = first; i < total; ++i) {
    const u32 k = total - 1 - i;  // digit k from the last
    u8 &byte = w[kWork - 1 - (k + 1) / 2];
    const u8 d = static_cast<u8>(r.digits[i] - '0');
    byte = static_cast<u8>((k & 1) ? (byte | d) : (byte | (d << 4)));
  }
  const bool any = first < total;
  w[kWork - 1] = static_cast<u8>(w[kWork - 1] | ((r.negative() && any ? com->pd_m1[7] : com->pd_1[7]) & 0x0F));

  u32 dec = r.ndec;
  if (n.kind == kNumPdVar) {
    if (dec > n.dec_digits) return kCvNumBig;
  } else {
    if (dec > n.dec_digits)
      pd_shft(w, kWork, -static_cast<int>(dec - n.dec_digits));
    else if (!pd_shft(w, kWork, static_cast<int>(n.dec_digits - dec)))
      return kCvNumBig;
    dec = n.dec_digits;
  }
  const u32 sig = velt::pd_sig_digits(w, kWork);
  if (sig > dec && sig - dec > n.int_digits) return kCvNumBig;
  const bool negative = sig > 0 && (w[kWork - 1] & 0x0F) == (com->pd_m1[7] & 0x0F);

  switch (n.kind) {
    case kNumPd: {
      if (negative && !n.signed_flag) return kCvNumSmall;
      if (sig > std::min<u32>(2u * b->int_len - 1, 2 * kWork - 1)) return kCvNumBig;
      pd_set(dst, b->int_len, w, kWork);
      return 1;
    }
    case kNumPdVar:
      if (sig > 15) return kCvNumBig;
      pd_set(dst, 8, w, kWork);
      dst[8] = static_cast<u8>(dec);
      return 1;
    default: {
      const range lim = binary_range(n.kind);
      if (sig > 18) return negative ? kCvNumSmall : kCvNumBig;
      const i64 v = negative ? -magnitude(w) : magnitude(w);
      if (v > lim.max) return kCvNumBig;
      if (v < lim.min) return kCvNumSmall;
      const u32 bits = static_cast<u32>(static_cast<u64>(v));
      const u32 width = binary_width(n.kind);
      for (u32 i = 0; i < width; ++i) dst[i] = static_cast<u8>(bits >> (8 * i));
      return 1;
    }
  }
}

// The field's value for blank text: the constant with the null flag, else
// zero.
void store_blank(const cnv_blk *b, const cv_num_sec &n, u8 *dst) {
  const u8 *cnst = static_cast<const u8 *>(b->cnst_addr.get());
  const bool use = n.null_flag && cnst != nullptr;
  switch (n.kind) {
    case kNumPd:
      if (use)
        pd_set(dst, b->int_len, cnst, b->int_len);
      else
        pd_cvp(dst, b->int_len, 0);
      break;
    case kNumPdVar:
      if (use) {
        std::memcpy(dst, cnst, sizeof(pd_var));
      } else {
        pd_cvp(dst, 8, 0);
        dst[8] = 0;
      }
      break;
    default:
      if (use)
        std::memcpy(dst, cnst, binary_width(n.kind));
      else
        std::memset(dst, 0, binary_width(n.kind));
      break;
  }
}

// ---- The shown reading --------------------------------------------------------------------

// Characters the digit field shows besides digits: fill, separators and the
// "-" of a mask without a sign indicator.
bool field_char(char c, const velt::num_lang &l) {
  return c == ' ' || c == '*' || c == '-' || c == l.thou || c == l.dec;
}

bool is_shown(const cnv_blk *b, const cv_num_sec &n, text_in in, const reading &r) {
  u8 copy[kCopyMax];
  if (store(b, n, r, copy) != 1) return false;
  char shown[kShownMax];
  u32 status = 0;
  return velt::num_show(b, copy, shown, &status) && std::memcmp(shown, in.t, in.len) == 0;
}

// Finds the value whose display is the text: each run of digits the text
// holds (with what lies between them in a digit field) is tried as the
// value, positive and negative.
bool shown_reading(const cnv_blk *b, const cv_num_sec &n, const velt::num_lang &l, text_in in, reading &out) {
  if (in.len > kShownMax || b->int_len > kCopyMax) return false;
  u32 dp[kShownMax], count = 0;
  for (u32 i = 0; i < in.len; ++i)
    if (is_digit(in.t[i])) dp[count++] = i;
  for (u32 i = 0; i < count; ++i) {
    u32 seps = 0, sep_at = 0;
    for (u32 j = i; j < count && j - i < std::min<u32>(n.digits, sizeof reading::digits); ++j) {
      bool bad = false;
      if (j > i)
        for (u32 p = dp[j - 1] + 1; p < dp[j]; ++p) {
          if (!field_char(in.t[p], l)) bad = true;
          if (in.t[p] == l.dec) {
            ++seps;
            sep_at = j;
          }
        }
      if (bad || seps > 1) break;
      // Digits before the point: at the separator between them, else all
      // of them, or none when the point stands just before the first.
      u32 splits[2], nsplit = 0;
      if (seps == 1) {
        splits[nsplit++] = sep_at - i;
      } else {
        splits[nsplit++] = j - i + 1;
        if (dp[i] > 0 && in.t[dp[i] - 1] == l.dec) splits[nsplit++] = 0;
      }
      for (u32 s = 0; s < nsplit; ++s)
        for (u8 sign : {kNoSign, kNeg}) {
          reading r;
          for (u32 k = i; k <= j; ++k) r.digits[k - i] = in.t[dp[k]];
          r.nint = splits[s];
          r.ndec = j - i + 1 - splits[s];
          r.sign = sign;
          if (is_shown(b, n, in, r)) {
            out = r;
            return true;
          }
        }
    }
  }
  return false;
}

}  // namespace

u8 part_of(const char *set, char c) { return c != '\0' && std::strchr(set, c) != nullptr; }

u8 num_etoi(cnv_blk *b) {
  const cv_num_sec &n = *num_sec(b);
  u8 *field = static_cast<u8 *>(velt::cv_field_addr(b));
  if (field == nullptr) {
    b->status = kCvNoValue;
    return 0;
  }
  if (n.kind < kNumS1 || n.kind > kNumPdVar || (n.kind == kNumPd && b->int_len == 0)) {
    velt::sys_err("NUM_INPUT", __LINE__, "cvnum, num_etoi entered default in switch");
    b->status = kCvTypeCnv;
    return 0;
  }
  const text_in in{b->dspl.get(), b->dspl_len};
  if (in.blank(0, in.len)) {
    store_blank(b, n, field);
    return 1;
  }

  velt::num_read_switches();
  cv_num_sec shape = n;
  velt::num_layout lay;
  const velt::num_lang l = velt::num_lang_get();
  reading r;
  bool read = velt::num_analyse(&shape, &lay) && mask_reading(shape, lay, l, in).run(r) && r.sign != kOpen;
  if (!read) {
    r = reading{};
    read = plain_reading(shape, l, in, r) && r.sign != kOpen;
  }
  if (!read) read = shown_reading(b, shape, l, in, r);
  if (!read) {
    b->status = kCvNumText;
    return 0;
  }
  const u32 status = store(b, shape, r, field);
  if (status != 1) {
    b->status = status;
    return 0;
  }
  return 1;
}
