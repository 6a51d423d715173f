// Packed decimal interchange: packed numbers with decimal places to and from
// doubles, packed work variables to integers, and plain text to packed.
#include <charconv>
#include <cmath>
#include <cstdio>

#include "types/pd.h"
#include "types/pd_int.h"

using namespace velt::pdi;

namespace {

// The nine-digit groups of a value of at most 16 bytes whose digits are all
// 0 to 9, from the units digit up, read off its two halves in binary;
// false for any other value.
bool groups_of(const u8 *p, u32 len, u32 g[4]) {
  if (len == 0 || len > 16) return false;
  const u128 w = load_be128(p, len) >> 4;
  if (bad_digits(w)) return false;
  const u64 lo = bcd16_to_bin(static_cast<u64>(w)), hi = bcd16_to_bin(static_cast<u64>(w >> 64));
  g[0] = static_cast<u32>(lo % 1000000000);
  g[1] = static_cast<u32>(lo / 1000000000 + hi % 100 * 10000000);
  g[2] = static_cast<u32>(hi / 100 % 1000000000);
  g[3] = static_cast<u32>(hi / 100000000000);
  return true;
}

}  // namespace

double pd_to_float(const pd_desc *d) {
  // Nine-digit groups from the units digit up, each scaled into the total;
  // then one division by ten per decimal place. (The groups past the value's
  // digits are zero and add nothing.)
  const u8 *p = d->pd;
  const u32 len = d->len, digits = 2 * len - 1;
  double total = 0.0, scale = 1.0;
  if (u32 g[4]; groups_of(p, len, g)) {
    for (const u32 group : g) {
      total += group * scale;
      scale *= 1e9;
    }
    for (u32 i = 0; i < d->dec; ++i) total /= 10.0;
    return is_neg(p, len) ? -total : total;
  }
  u32 group = 0, weight = 1, in_group = 0;
  for (u32 k = 0; k < digits; ++k) {
    group += dig(p, len, k) * weight;
    weight *= 10;
    if (++in_group == 9) {
      total += group * scale;
      scale *= 1e9;
      group = 0;
      weight = 1;
      in_group = 0;
    }
  }
  if (in_group != 0) total += group * scale;
  for (u32 i = 0; i < d->dec; ++i) total /= 10.0;
  return is_neg(p, len) ? -total : total;
}

bool pd_from_float(pd_desc *d, double v) {
  if (!std::isfinite(v)) return false;
  // The largest double has 309 integer digits; at most 255 decimals follow.
  // The text printf's "%.*f" gives, without its cost.
  char text[640];
  const std::to_chars_result t =
      std::to_chars(text, text + sizeof text, std::fabs(v), std::chars_format::fixed, static_cast<int>(d->dec));
  if (t.ec != std::errc()) return false;
  const int n = static_cast<int>(t.ptr - text);
  char digits[640];
  u32 nd = 0;
  for (int i = 0; i < n; ++i)
    if (text[i] >= '0' && text[i] <= '9' && (nd > 0 || text[i] != '0')) digits[nd++] = text[i];
  const u32 len = d->len;
  if (nd > 2 * len - 1) return false;
  // A value that rounds to zero is positive zero.
  const bool negative = v < 0 && nd > 0;
  u8 *p = d->pd;
  std::memset(p, 0, len);
  for (u32 k = 0; k < nd; ++k) set_dig(p, len, k, static_cast<u8>(digits[nd - 1 - k] - '0'));
  p[len - 1] = static_cast<u8>((p[len - 1] & 0xF0) | (negative ? neg_nibble() : pos_nibble()));
  d->neg = negative;
  return true;
}

i32 pd_var_bin(const pd_var *v) {
  u8 t[8];
  std::memcpy(t, v->pd, 8);
  pd_shft(t, 8, -static_cast<int>(v->dec));
  return pd_cvb(t, 8);
}

namespace {

// The text reader's states, read from the right: 1 nothing but blanks yet;
// 2 digits; 3 sign to the left of the digits; 4 sign to the left of a number
// with a decimal point; 5 digits to the left of a decimal point; 6 blanks to
// the left of a complete number; 7 a sign at the right end; 8 a decimal point
// to the left of a right-end sign; 9 a decimal point at the right end;
// 10 digits to the left of a right-end sign; 11 digits to the left of a
// decimal point, with a right-end sign. 0 is the error state.
enum cva_class { kBlank, kDigit, kSign, kPoint };
constexpr u8 kCvaNext[12][4] = {
    // blank digit sign point
    {0, 0, 0, 0},    // 0
    {1, 2, 7, 9},    // 1
    {6, 2, 3, 5},    // 2
    {6, 0, 0, 4},    // 3
    {6, 0, 0, 0},    // 4
    {6, 5, 4, 0},    // 5
    {6, 0, 0, 0},    // 6
    {0, 10, 0, 8},   // 7
    {0, 11, 0, 0},   // 8
    {0, 5, 0, 0},    // 9
    {6, 10, 0, 11},  // 10
    {6, 11, 0, 0},   // 11
};

void set_sign(u8 *p, u32 len, u8 nibble) { p[len - 1] = static_cast<u8>((p[len - 1] & 0xF0) | nibble); }

}  // namespace

bool pd_cva(const char *text, u16 len, char dec_char, pd_desc *d) {
  u8 *p = d->pd;
  const u32 plen = d->len, positions = 2 * plen - 1;
  set_pos_zero(p, plen);
  bool error = false, negative = false;
  u32 next_digit = 0, since_point = 0, dec = 0;
  u8 state = 1;
  for (u32 i = len; i-- > 0;) {
    const char c = text[i];
    cva_class cls;
    if (c == ' ') {
      cls = kBlank;
    } else if (c >= '0' && c <= '9') {
      cls = kDigit;
    } else if (c == '+' || c == '-') {
      cls = kSign;
    } else if (c == dec_char || c == '.' || (com->dec_sep != 0 && c == static_cast<char>(com->dec_sep))) {
      cls = kPoint;
    } else {
      error = true;  // the result is false, but the scan goes on
      continue;
    }
    state = kCvaNext[state][cls];
    if (state == 0) break;
    switch (cls) {
      case kDigit:
        if (next_digit == positions) {
          state = 0;
          break;
        }
        set_dig(p, plen, next_digit++, static_cast<u8>(c - '0'));
        ++since_point;
        break;
      case kSign:
        if (c == '-') {
          negative = true;
          set_sign(p, plen, neg_nibble());
        }
        break;
      case kPoint:
        dec = since_point;
        since_point = 0;
        break;
      case kBlank:
        break;
    }
    if (state == 0) break;
  }
  if (error || state == 0 || dec > 255) return false;
  if (negative && sig_digits(p, plen) == 0) {
    negative = false;
    set_sign(p, plen, pos_nibble());
  }
  d->dec = static_cast<u8>(dec);
  d->neg = negative;
  return true;
}
