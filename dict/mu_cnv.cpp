// The conversion of one field between its native form and its portable
// text, by layout element type, and the transfer's reading of native
// records. A value that cannot be carried exactly refuses its record.
#include <cstdlib>
#include <cstring>

#include "core/com.h"
#include "core/mark.h"
#include "core/ut.h"
#include "dict/dd_int.h"
#include "dict/mu_xfer.h"
#include "fms/la.h"
#include "types/date.h"

using namespace velt::dd;

namespace velt {
bool msk_get(u8 cls, u16 off, date_blk *b, char *mask60);
}

namespace {

constexpr const char *kModule = "MU";

bool fault(u32 why) {
  velt::cnv_fault = why;
  return false;
}

i64 get_int(const u8 *p, u16 len, bool sign) {
  if (len == 1) return sign ? static_cast<i8>(p[0]) : p[0];
  if (len == 2) return sign ? static_cast<i16>(get_u16le(p)) : get_u16le(p);
  return sign ? static_cast<i32>(get_u32le(p)) : get_u32le(p);
}

// The range of a native integer field.
void range_of(u16 len, bool sign, i64 *lo, i64 *hi) {
  // For two bytes bits is 16, so the signed range is -32768 to 32767 and the unsigned one 0 to
  // 65535; the shifts are done in i64 so that 32 bits do not overflow.
  const int bits = len == 1 ? 8 : len == 2 ? 16 : 32;
  *lo = sign ? -(i64{1} << (bits - 1)) : 0;
  *hi = sign ? (i64{1} << (bits - 1)) - 1 : (i64{1} << bits) - 1;
}

void put_int(u8 *p, u16 len, i64 v) {
  if (len == 1)
    p[0] = static_cast<u8>(v);
  else if (len == 2)
    put_u16le(p, static_cast<u16>(v));
  else
    put_u32le(p, static_cast<u32>(v));
}

// Writes |v| in n digits at out; false when they do not fit.
bool put_digits_of(char *out, u32 n, u64 v) {
  // Fills from the right, with leading zeros. What is left of v is the part that did not fit: 1234
  // in three digits writes 234 and leaves 1, hence false. The digits are written even then.
  for (u32 i = n; i > 0; --i) {
    out[i - 1] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  return v == 0;
}

// Reads n characters of digits (leading blanks allowed); false at any
// other character.
bool get_digits_of(const char *in, u32 n, u64 *v) {
  // A blank after the first digit is refused, while a field of nothing but blanks reads as 0.
  u32 i = 0;
  while (i < n && in[i] == ' ') ++i;
  u64 r = 0;
  for (; i < n; ++i) {
    if (in[i] < '0' || in[i] > '9') return false;
    // Tested before the multiplication: r is at most 2^60 here, so r * 10 + 9 still fits in a u64
    // and cannot wrap to a small value.
    if (r > (u64{1} << 60)) return false;
    r = r * 10 + static_cast<u64>(in[i] - '0');
  }
  *v = r;
  return true;
}

// The sign codes are taken from the eighth byte of the packed constants in com, so that fields
// written here carry the same signs as those constants.
u8 neg_nibble() { return com->pd_m1[7] & 0x0F; }
u8 pos_nibble() { return com->pd_1[7] & 0x0F; }

// The nibbles of a packed field, high first, sign last.
u8 nib(const u8 *p, u32 i) { return (i & 1) == 0 ? p[i / 2] >> 4 : p[i / 2] & 0x0F; }
void set_nib(u8 *p, u32 i, u8 v) {
  if ((i & 1) == 0)
    p[i / 2] = static_cast<u8>((p[i / 2] & 0x0F) | (v << 4));
  else
    p[i / 2] = static_cast<u8>((p[i / 2] & 0xF0) | (v & 0x0F));
}

// The digits of a packed field of len bytes: 2 len - 1 digits and a sign.
bool pd_digits(const u8 *p, u16 len, char *digits, bool *neg) {
  // Four bytes hold seven digits. A sign nibble other than the negative one counts as plus; a
  // digit nibble above 9 gives false with no reason recorded, which is left to the caller.
  const u32 n = 2u * len - 1;
  for (u32 i = 0; i < n; ++i) {
    const u8 d = nib(p, i);
    if (d > 9) return false;
    digits[i] = static_cast<char>('0' + d);
  }
  *neg = nib(p, n) == neg_nibble();
  return true;
}

// Stores n digits right-aligned into a packed field of len bytes.
bool pd_store(u8 *p, u16 len, const char *digits, u32 n, bool neg) {
  std::memset(p, 0, len);
  const u32 room = 2u * len - 1;
  u32 skip = 0;
  // Digits beyond the room may be dropped just when they are leading zeros. Three bytes have room
  // for five: 0012345 is stored as 12345, 0112345 is refused. The field is already zeroed by then,
  // so a refusal does not keep its old content.
  while (n > room) {
    if (digits[skip] != '0') return fault(kMuTooLarge);
    ++skip;
    --n;
  }
  for (u32 i = 0; i < n; ++i) set_nib(p, room - n + i, static_cast<u8>(digits[skip + i] - '0'));
  set_nib(p, room, neg ? neg_nibble() : pos_nibble());
  return true;
}

// The native bytes are split into date components by the field's mask (b), then put together again
// as a universal text of 16 characters through a copy (u), from which the field takes its part.
bool date_to_port(const TME *e, u8 cls, const u8 *native, char *out) {
  date_blk b{};
  char m[60];
  if (!velt::msk_get(cls, e->n_off, &b, m)) return fault(kMuBadDate);
  b.data = const_cast<u8 *>(native + e->n_off);
  b.len = e->n_len;
  if (!cv_ntos_date(&b)) return fault(kMuBadDate);
  char text[16];
  date_blk u = b;
  UNIVERSAL_DATE(&u, text, 16);
  if (!cv_ston_date(&u)) return fault(kMuBadDate);
  // The text has two characters a component, numbered from 8 down. With p1 = 6 and a width of 4
  // the field takes characters 4 to 7, which are components 6 and 5.
  const u32 at = (8u - e->p1) * 2u;
  if (at + e->p_len > 16) return fault(kMuBadDate);
  std::memcpy(out, text + at, e->p_len);
  return true;
}

bool port_to_date(const TME *e, u8 cls, u8 *native, const char *in) {
  date_blk b{};
  char m[60];
  if (!velt::msk_get(cls, e->n_off, &b, m)) return fault(kMuBadDate);
  char text[16];
  bool blank = true;
  for (u16 i = 0; i < e->p_len; ++i) blank = blank && in[i] == ' ';
  const u32 at = (8u - e->p1) * 2u;
  // A text that begins with 0+ stands for a date of zeros, a blank one for a blank date. In other
  // texts the places the field does not carry are filled with dashes.
  if (e->p_len >= 2 && in[0] == '0' && in[1] == '+') {
    std::memset(text, '0', 16);
  } else if (blank) {
    std::memset(text, ' ', 16);
  } else {
    if (at + e->p_len > 16) return fault(kMuBadDate);
    std::memset(text, '-', 16);
    std::memcpy(text + at, in, e->p_len);
  }
  date_blk u = b;
  UNIVERSAL_DATE(&u, text, 16);
  bool ok = cv_ntos_date(&u) != 0;
  // Each component the text carries must have read as a value.
  const bool given = !blank && !(e->p_len >= 2 && in[0] == '0' && in[1] == '+');
  for (u32 c = e->p2; ok && given && c <= e->p1 && c >= 1 && c <= 8; ++c)
    ok = u.ud[8 - c] != kUdBad && u.ud[8 - c] != kUdUnknown;
  if (ok) {
    std::memcpy(b.ud, u.ud, 8);
  } else {
    // With VELT_PORTABLE_DATE set in the environment, a text that cannot be read becomes the empty
    // date; without it the record is refused.
    if (std::getenv("VELT_PORTABLE_DATE") == nullptr) return fault(kMuBadDate);
    std::memset(b.ud, 0, 8);  // the empty date
  }
  // The native form is built in tmp and copied over at the end, so a refused date leaves the
  // record's bytes as they were.
  u8 tmp[64];
  if (e->n_len > sizeof tmp) return fault(kMuBadDate);
  b.data = tmp;
  b.len = e->n_len;
  std::memset(tmp, 0, e->n_len);
  if (!cv_ston_date(&b)) {
    if (std::getenv("VELT_PORTABLE_DATE") == nullptr) return fault(kMuBadDate);
    std::memset(b.ud, 0, 8);
    if (!cv_ston_date(&b)) return fault(kMuBadDate);
  }
  std::memcpy(native + e->n_off, tmp, e->n_len);
  return true;
}

// A packed work variable: 8 packed bytes (15 digits and the sign) and the
// scale byte; in text a digits, '.', b digits and the sign.
bool pdvar_to_port(const TME *e, const u8 *p, char *out) {
  if (e->n_len < 2) return fault(kMuBadPacked);
  const u16 plen = static_cast<u16>(e->n_len - 1);
  char d[64];
  bool neg = false;
  if (!pd_digits(p, plen, d, &neg)) return fault(kMuBadPacked);
  // With a field of 9 bytes there are 15 digits; a scale of 2 leaves 13 for the integer part. For
  // p1 = 9 and p2 = 4 the digits 000000000012345 become 000000123.4500+, after the first four were
  // found to be zeros.
  const u32 n = 2u * plen - 1;
  const u32 scale = p[plen];
  if (scale > n) return fault(kMuBadPacked);
  const u32 ints = n - scale;
  // The integer digits that do not fit must be zeros, and so must the
  // decimals beyond b.
  for (u32 i = 0; i + e->p1 < ints; ++i)
    if (d[i] != '0') return fault(kMuTooWide);
  for (u32 i = e->p2; i < scale; ++i)
    if (d[ints + i] != '0') return fault(kMuTooWide);
  for (u32 i = 0; i < e->p1; ++i) {
    const i64 src = static_cast<i64>(ints) - e->p1 + i;
    out[i] = src < 0 ? '0' : d[src];
  }
  out[e->p1] = '.';
  for (u32 i = 0; i < e->p2; ++i) out[e->p1 + 1 + i] = i < scale ? d[ints + i] : '0';
  out[e->p1 + 1 + e->p2] = neg ? '-' : '+';
  return true;
}

// Not a mirror to the byte: the scale stored is the number of digits that follow the point in the
// text, so 000000123.4500+ comes back with scale 4 whatever scale it had before. The value is the
// same.
bool port_to_pdvar(const TME *e, u8 *p, const char *in) {
  if (e->n_len < 2) return fault(kMuBadPacked);
  const u16 plen = static_cast<u16>(e->n_len - 1);
  char d[64];
  u32 n = 0;
  u32 scale = 0;
  bool point = false;
  for (u32 i = 0; i < static_cast<u32>(e->p1) + 1 + e->p2; ++i) {
    const char ch = in[i];
    if (ch == '.' && !point) {
      point = true;
      continue;
    }
    if (ch < '0' || ch > '9') return fault(kMuNotDigit);
    if (n >= sizeof d) return fault(kMuTooLarge);
    d[n++] = ch;
    if (point) ++scale;
  }
  const char sign = in[e->p1 + 1 + e->p2];
  if (sign != '+' && sign != '-') return fault(kMuNotDigit);
  if (!pd_store(p, plen, d, n, sign == '-')) return false;
  p[plen] = static_cast<u8>(scale);
  return true;
}

}  // namespace

namespace velt {

bool native_to_port(const TME *e, u8 cls, const u8 *native, char *port) {
  const u8 *n = native + e->n_off;
  char *out = port + e->p_off;
  const u16 w = e->p_len;
  // Cleared for each field, so that after a false return cnv_fault tells the reason for this field
  // and not for an earlier one.
  cnv_fault = 0;
  bool ok = true;
  switch (e->type) {
    case kTmVerb: {
      const u16 v = get_u16le(n);
      std::memset(out, ' ', w);
      if (v < kVerbs) {
        const size_t l = std::strlen(kVerbSpell[v]);
        std::memcpy(out, kVerbSpell[v], l < w ? l : w);
      }
      break;
    }
    case kTmAlpha:
    case kTmPrefix:
      std::memcpy(out, n, w);
      break;
    case kTmSigned:
    case kTmUnsigned: {
      if (w == 0) break;
      const i64 v = get_int(n, e->n_len, e->type == kTmSigned);
      out[w - 1] = v < 0 ? '-' : '+';
      // The sign takes the last position, so w - 1 are left for digits. The value was widened to
      // i64, so even the lowest 32-bit number can be negated.
      ok = put_digits_of(out, w - 1u, static_cast<u64>(v < 0 ? -v : v)) || fault(kMuTooWide);
      break;
    }
    // Up to the width's digits less one as an unsigned number; above, the
    // sign's position takes a digit too.
    case kTmCount: {
      if (w == 0) break;
      const u64 v = static_cast<u64>(get_int(n, e->n_len, false));
      out[w - 1] = '+';
      // In a width of 3, 99 gives 99+ and 123 gives 123: the second call overwrites the sign and
      // the digits of the failed first one. 1234 is refused.
      if (!put_digits_of(out, w - 1u, v)) ok = put_digits_of(out, w, v) || fault(kMuTooWide);
      break;
    }
    // A flag never set (a zero byte, as the dictionary leaves the flags of
    // other element types) travels as '0', so that it comes back as it was.
    case kTmLogic:
      out[0] = n[0] == '1' ? 'Y' : n[0] == '0' ? 'N' : n[0] == 0 ? '0' : ' ';
      break;
    case kTmPacked: {
      char d[64];
      bool neg = false;
      if (e->n_len == 0 || e->n_len > 32 || !pd_digits(n, e->n_len, d, &neg)) {
        ok = fault(kMuBadPacked);
        break;
      }
      const u32 have = 2u * e->n_len - 1;
      const u32 want = static_cast<u32>(e->p1) + e->p2;
      // The text has no decimal point; p1 + p2 digits are taken from the right. Three bytes with
      // p1 = 2 and p2 = 2 have five digits for four places, so the first must be zero.
      for (u32 i = 0; i + want < have; ++i)
        if (d[i] != '0') ok = fault(kMuTooWide);
      for (u32 i = 0; i < want; ++i) {
        const i64 src = static_cast<i64>(have) - want + i;
        out[i] = src < 0 ? '0' : d[src];
      }
      out[want] = neg ? '-' : '+';
      break;
    }
    case kTmOccur: {
      // The second word says how to read the first: 2 blank, 3 ALL, 1 two characters, another
      // value a signed number.
      const u16 kind = get_u16le(n + 2);
      std::memset(out, ' ', w);
      if (kind == 2) break;
      if (kind == 3) {
        std::memcpy(out, "ALL", 3);
      } else if (kind == 1) {
        out[0] = static_cast<char>(n[0]);
        out[1] = static_cast<char>(n[1]);
      } else {
        const i64 v = static_cast<i16>(get_u16le(n));
        out[w - 1] = v < 0 ? '-' : '+';
        ok = put_digits_of(out, w - 1u, static_cast<u64>(v < 0 ? -v : v)) || fault(kMuTooWide);
      }
      break;
    }
    case kTmPackedVar:
      ok = pdvar_to_port(e, n, out);
      break;
    case kTmUniv:
      std::memcpy(out, n, w < e->n_len ? w : e->n_len);
      break;
    default:
      if (e->type >= kTmDateFirst && e->type <= kTmDateLast) {
        ok = date_to_port(e, cls, native, out);
      } else {
        sys_err(kModule, __LINE__, "native_to_port() - bad data type");
      }
  }
  // The text needs one byte beyond the field's width for this separator.
  out[w] = ' ';
  return ok;
}

bool port_to_native(const TME *e, u8 cls, u8 *native, const char *port) {
  u8 *n = native + e->n_off;
  const char *in = port + e->p_off;
  const u16 w = e->p_len;
  cnv_fault = 0;
  switch (e->type) {
    case kTmVerb: {
      bool blank = true;
      for (u16 i = 0; i < w; ++i) blank = blank && in[i] == ' ';
      if (blank) {
        put_u16le(n, 0xFFFF);
        return true;
      }
      for (u16 v = 0; v < kVerbs; ++v) {
        char s[8];
        ut_cpy_fill(s, kVerbSpell[v], sizeof s);
        if (std::memcmp(s, in, w < 8 ? w : 8) == 0) {
          put_u16le(n, v);
          return true;
        }
      }
      return fault(kMuBadVerb);
    }
    case kTmAlpha:
    case kTmPrefix:
      std::memcpy(n, in, w);
      return true;
    case kTmSigned:
    case kTmUnsigned: {
      if (w == 0) return true;
      const char sign = in[w - 1];
      if (sign != '+' && sign != '-') return fault(kMuNotDigit);
      if (sign == '-' && e->type == kTmUnsigned) return fault(kMuNegUnsigned);
      u64 v = 0;
      if (!get_digits_of(in, w - 1u, &v)) return fault(kMuNotDigit);
      i64 lo = 0, hi = 0;
      range_of(e->n_len, e->type == kTmSigned, &lo, &hi);
      // The sign is applied before the range test, since the two limits differ: in one signed byte
      // 128- is accepted and 128+ refused.
      const i64 s = sign == '-' ? -static_cast<i64>(v) : static_cast<i64>(v);
      if (s < lo || s > hi) return fault(kMuTooLarge);
      put_int(n, e->n_len, s);
      return true;
    }
    case kTmCount: {
      if (w == 0) return true;
      const char last = in[w - 1];
      if (last == '-') return fault(kMuNegUnsigned);
      u64 v = 0;
      // Without a plus at the end the whole width is digits, the form native_to_port uses when the
      // number needs the sign's place.
      if (!get_digits_of(in, last == '+' ? w - 1u : w, &v)) return fault(kMuNotDigit);
      i64 lo = 0, hi = 0;
      range_of(e->n_len, false, &lo, &hi);
      if (static_cast<i64>(v) > hi) return fault(kMuTooLarge);
      put_int(n, e->n_len, static_cast<i64>(v));
      return true;
    }
    case kTmLogic:
      n[0] = in[0] == 'Y' ? '1' : in[0] == 'N' ? '0' : in[0] == '0' ? 0 : ' ';
      return true;
    case kTmPacked: {
      const u32 cnt = static_cast<u32>(e->p1) + e->p2;
      for (u32 i = 0; i < cnt; ++i)
        if (in[i] < '0' || in[i] > '9') return fault(kMuBadPacked);
      const char sign = in[cnt];
      if (sign != '+' && sign != '-') return fault(kMuNotDigit);
      if (e->n_len == 0 || e->n_len > 32) return fault(kMuBadPacked);
      return pd_store(n, e->n_len, in, cnt, sign == '-');
    }
    case kTmOccur: {
      bool blank = true;
      for (u16 i = 0; i < w; ++i) blank = blank && in[i] == ' ';
      // The order of the tests matters: ALL begins with a letter and would otherwise be stored as
      // two characters.
      if (blank) {
        put_u16le(n, 0);
        put_u16le(n + 2, 2);
      } else if (std::memcmp(in, "ALL", 3) == 0) {
        put_u16le(n, 0);
        put_u16le(n + 2, 3);
      } else if ((in[0] >= 'A' && in[0] <= 'Z') || (in[0] >= 'a' && in[0] <= 'z')) {
        n[0] = static_cast<u8>(in[0]);
        n[1] = static_cast<u8>(in[1]);
        put_u16le(n + 2, 1);
      } else {
        const char sign = in[w - 1];
        u64 v = 0;
        if ((sign != '+' && sign != '-') || !get_digits_of(in, w - 1u, &v)) return fault(kMuNotDigit);
        const i64 s = sign == '-' ? -static_cast<i64>(v) : static_cast<i64>(v);
        if (s < -32768 || s > 32767) return fault(kMuTooLarge);
        put_u16le(n, static_cast<u16>(s));
        put_u16le(n + 2, 0);
      }
      return true;
    }
    case kTmPackedVar:
      return port_to_pdvar(e, n, in);
    case kTmUniv:
      std::memcpy(n, in, w < e->n_len ? w : e->n_len);
      return true;
    default:
      if (e->type >= kTmDateFirst && e->type <= kTmDateLast) return port_to_date(e, cls, native, in);
      sys_err(kModule, __LINE__, "port_to_native() - bad data type");
      return true;
  }
}

// False means the end of the file or an error already given to checkstat; a->status tells them
// apart. A record of the wrong size is traced as a warning and still returned as read.
bool rdnxt_native_fi(arb *a) {
  a->options = 0;
  if (fm_rdnxt(a)) return true;
  if (a->status == kFsEof) return false;
  if (a->status == kFsRecSize) {
    std::snprintf(ut_dbg, sizeof ut_dbg, "Warning ! Incorrect record size, larger than %d", a->max_len);
    const u8 t = com->trace;
    com->trace = 1;
    TRACE();
    com->trace = t;
    return true;
  }
  checkstat(a->status, "rdnxt_native_fi() - Cannot read NATIVE file\n", kModule, __LINE__);
  return false;
}

}  // namespace velt
