// Range checks: a domain's ranges narrow the bounds of a binary element; a
// field's own low and high range values are checked by its domain's class.
#include <cstring>

#include "core/mark.h"
#include "core/ut.h"
#include "dict/dd.h"
#include "dict/dd_elem.h"
#include "dict/dd_int.h"
#include "types/date.h"

using velt::dd::field_err;

namespace {

constexpr u16 kRngLen = 30;

bool blank(const char *v, u32 n) { return ut_buflen(v, n) == 0; }

// Takes the first 16 characters of a 30-character range value; whatever follows them has no say in
// the answer.
bool univ_date(const char *value) {
  char text[16];
  std::memcpy(text, value, 16);
  date_blk d{};
  UNIVERSAL_DATE(&d, text, 16);
  return cv_ntos_date(&d) != 0;
}

}  // namespace

// Converts the value to an integer scaled by the element's decimals ("1.5" with two decimals gives
// 150), then moves *min or *max inward. A value that would widen a bound leaves it alone, except
// that kRngEqual sets both without looking at them. A blank value succeeds and changes nothing.
bool vfy_dom_rng(dd_blk *b, const char *value, u8 op, dd_elem *e, i64 *min, i64 *max) {
  const u16 len = static_cast<u16>(ut_buflen(value, kRngLen));
  if (len == 0) return true;
  i64 v = 0;
  u32 st = 0;
  if (!velt::dd::etoi32(value, len, e->elem.lo_digits, e->msk_signed, &v, &st)) {
    field_err(b, e, st);
    return false;
  }
  const bool sign = e->elem.signed_flag == '1';
  switch (op) {
    case kRngEqual:
      *min = *max = v;
      break;
    // Without the sign flag a lower limit is accepted but *min stays as it was: at least 10 on
    // 0..999 still gives 0..999. Upper limits apply with or without a sign.
    case kRngAtLeast:
      if (sign && v > *min) *min = v;
      break;
    // An exclusive limit is stored as an inclusive one, so greater than -5 gives -4. The sum is
    // formed in 64 bits: 2147483647 gives 2147483648, a minimum above the maximum, instead of
    // wrapping round.
    case kRngGreater:
      if (sign && v >= *min) *min = v + 1;
      break;
    case kRngAtMost:
      if (v < *max) *max = v;
      break;
    case kRngLess:
      if (v <= *max) *max = v - 1;
      break;
    default:
      velt::sys_err("DD2", __LINE__, "dd2, vfy_dom_rng entered default in switch");
      break;
  }
  return true;
}

// Gathers errors instead of stopping at the first, so one value can give several messages; only a
// failed conversion of a binary value returns at once.
bool vfy_no_rng(dd_blk *b, const char *value, dd_elem *e) {
  const u16 len = static_cast<u16>(ut_buflen(value, kRngLen));
  if (len == 0) return true;
  bool ok = true;
  u32 int_digits = 0, frac = 0;
  bool point = false, minus = false;
  for (u16 i = 0; i < len; ++i) {
    const char c = value[i];
    if (c >= '0' && c <= '9') {
      ++(point ? frac : int_digits);
    } else if (c == '.') {
      point = true;
    } else if (c == '-') {
      minus = true;
    } else {
      field_err(b, e, 100490);
      ok = false;
    }
  }
  const DELEM &d = e->elem;
  // Digits are counted as written, leading zeros included: "0005" counts as four.
  if (int_digits > e->msk_int_digits) {
    field_err(b, e, 100520);
    ok = false;
  }
  if (frac > d.lo_digits) {
    field_err(b, e, 100510);
    ok = false;
  }
  if (minus && !e->msk_signed) {
    field_err(b, e, 100530);
    ok = false;
  }
  if (d.elem_type == ET_BIN) {
    i64 v = 0;
    u32 st = 0;
    if (!velt::dd::etoi32(value, len, d.lo_digits, e->msk_signed, &v, &st)) {
      field_err(b, e, st);
      return false;
    }
    // Only lengths 1 and 2 can fail here. An unsigned byte refuses 300, and a signed one takes
    // -128 to 127.
    const bool fits = e->msk_signed ? (d.elem_len == 1   ? v >= -128 && v <= 127
                                       : d.elem_len == 2 ? v >= -32768 && v <= 32767
                                                         : true)
                                    : (d.elem_len == 1   ? v <= 255
                                       : d.elem_len == 2 ? v <= 65535
                                                         : true);
    if (!fits) {
      field_err(b, e, 100680);
      ok = false;
    }
  }
  return ok;
}

bool vfy_fld_rng(dd_blk *b, const u8 *fld, const u8 *dom, dd_elem *e) {
  const char *lo = reinterpret_cast<const char *>(fld + offsetof(DELEM, lo_rng_val));
  const char *hi = reinterpret_cast<const char *>(fld + offsetof(DELEM, hi_rng_val));
  const u8 lo_op = fld[offsetof(DELEM, lo_rng_op)], hi_op = fld[offsetof(DELEM, hi_rng_op)];
  switch (dom[83]) {
    case 1: {
      // Both calls are made before the && so that a bad low value does not hide the messages for
      // the high one.
      const bool a = vfy_no_rng(b, lo, e);
      const bool c = vfy_no_rng(b, hi, e);
      return a && c;
    }
    case 2:
      // An operator of kRngNone switches the date check off for its side. Two bad dates still give
      // a single message.
      if ((lo_op != kRngNone && !univ_date(lo)) || (hi_op != kRngNone && !univ_date(hi))) {
        field_err(b, e, 100320);
        return false;
      }
      return true;
    case 3:
      return true;
    case 4: {
      if (blank(lo, kRngLen) && blank(hi, kRngLen)) return true;
      if (dom[84] != 0) {
        dd_err(b, 100620, kDdDomain, reinterpret_cast<const char *>(dom + 1));
        return false;
      }
      if (ut_buflen(lo, kRngLen) > e->elem.elem_len || ut_buflen(hi, kRngLen) > e->elem.elem_len) {
        field_err(b, e, 100070);
        return false;
      }
      return true;
    }
    default:
      velt::sys_err("DD2", __LINE__, "dd2, vfy_fld_rng entered default in switch");
      return true;
  }
}
