// Mask parsing: the storage type, length, sign, digits or date components
// and token attributes of a domain field's element; and bin_etoi, the
// converter of numeric text that the parser, the range checks and the
// record images share.
#include <cstring>

#include "core/com.h"
#include "core/mark.h"
#include "core/ut.h"
#include "dict/dd.h"
#include "dict/dd_elem.h"
#include "dict/dd_int.h"
#include "fms/fm.h"
#include "types/date.h"

namespace velt::dd {

// Converts numeric text to scaled integers and derives an element's storage from its domain
// record. etoi parses the text, bin_etoi checks the result against a width and stores it, and
// etoi32 reads a stored 4-byte value back as 64 bits. parse_msk chooses the numeric, date, logical
// or alpha path by the domain's class. Each path writes straight into the element, so after a
// false return the element may be partly filled.
bool etoi(const char *text, u16 len, u8 dec, u8 sign, i64 *value, u32 *status) {
  u64 v = 0;
  u32 frac = 0;
  bool point = false, neg = false;
  for (u16 i = 0; i < len; ++i) {
    const char c = text[i];
    if (c >= '0' && c <= '9') {
      // Past 18 digits nothing a field holds can be meant.
      if (v > 99999999999999999ULL) {
        *status = kDdNoFit;
        return false;
      }
      // The limit tests the value, not the character count, so leading zeros are free. With v at
      // most 17 nines, the result stays below 10^18.
      v = v * 10 + static_cast<u64>(c - '0');
      if (point) ++frac;
    } else if (c == '-') {
      // The minus is accepted at any position, so "5-" reads as -5.
      neg = true;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      *status = 100350;
      return false;
    }
  }
  if (frac > dec) {
    *status = 100790;
    return false;
  }
  // The check above must come first, because this unsigned subtraction would wrap if frac exceeded
  // dec. For "1.5" with dec 2, frac is 1, scale is 1 and 15 becomes 150.
  const u32 scale = dec - frac;
  if (scale > 9) {
    *status = kDdNoFit;
    return false;
  }
  for (u32 i = 0; i < scale; ++i) v *= 10;
  if (v > (1ULL << 62)) {
    *status = kDdNoFit;
    return false;
  }
  // neg records the character, not the value, so even "-0" is refused for an unsigned target.
  if (neg && sign == 0) {
    *status = 100550;
    return false;
  }
  *value = neg ? -static_cast<i64>(v) : static_cast<i64>(v);
  return true;
}

bool etoi32(const char *text, u16 len, u8 dec, u8 sign, i64 *value, u32 *status) {
  u8 raw[4];
  if (!bin_etoi(text, raw, dec, len, 4, sign, status)) return false;
  // The same four bytes mean different values by sign: 0xFFFFFFFF widens to -1 when signed and to
  // 4294967295 when not.
  const u32 u = get_u32le(raw);
  *value = sign ? static_cast<i64>(static_cast<i32>(u)) : static_cast<i64>(u);
  return true;
}

void field_err(dd_blk *b, const dd_elem *e, u32 number) { dd_err(b, number, kDdField, e->elem.elem_name); }

}  // namespace velt::dd

using velt::dd::field_err;

// Parsing and the range check both finish before value is written, so a failure leaves the
// caller's bytes as they were. Width 0 is treated as 4 bytes; a width outside 0, 1, 2 and 4 is a
// system error.
bool bin_etoi(const char *text, void *value, u8 dec, u16 len, u8 width, u8 sign, u32 *status) {
  i64 v = 0;
  if (!velt::dd::etoi(text, len, dec, sign, &v, status)) return false;
  i64 lo, hi;
  switch (width) {
    case 1:
      lo = sign ? -128 : 0;
      hi = sign ? 127 : 255;
      break;
    case 2:
      lo = sign ? -32768 : 0;
      hi = sign ? 32767 : 65535;
      break;
    case 0:
    case 4:
      lo = sign ? -2147483648LL : 0;
      hi = sign ? 2147483647LL : 4294967295LL;
      break;
    default:
      velt::sys_err("DD2", __LINE__,
                    sign ? "dd2, bin_etoi entered default in switch" : "dd2, bin_etoi entered default in switch2");
      *status = kDdNoFit;
      return false;
  }
  if (v < lo || v > hi) {
    *status = kDdNoFit;
    return false;
  }
  u8 *out = static_cast<u8 *>(value);
  if (width == 1)
    out[0] = static_cast<u8>(v);
  else if (width == 2)
    put_u16le(out, static_cast<u16>(v));
  else
    put_u32le(out, static_cast<u32>(v));
  return true;
}

namespace {

// Byte offsets into the raw domain record. The two range operators are neighbouring bytes, and
// their values lie 30 bytes apart.
constexpr u16 kDomLen = 80;  // u16 length of alpha domains
constexpr u16 kDomClass = 83;
constexpr u16 kDomForm = 85;
constexpr u16 kDomNull = 459;
constexpr u16 kDomRngOp = 304;
constexpr u16 kDomRngVal = 306;
constexpr u16 kDomAlpCode = 492;
constexpr u16 kDomSubType = 493;
constexpr u16 kDomAlign = 494;
constexpr u16 kDomAlpFlag = 495;
constexpr u16 kDomFill = 496;

void dom_err(dd_blk *b, const u8 *dom, u32 number) {
  dd_err(b, number, kDdDomain, reinterpret_cast<const char *>(dom + 1));
}

// Counts the digits of the mask and of the null value, takes the wider integer part, then picks
// the storage. A work variable returns before the mask is read, so its mask may be blank.
bool numeric(dd_blk *b, dd_elem *e, const u8 *dom) {
  DELEM &d = e->elem;
  const u8 form = dom[kDomForm];
  if (form == 3) {
    d.elem_type = ET_PD_VAR;
    d.elem_len = 9;
    d.hi_digits = 15;
    d.lo_digits = 15;
    d.signed_flag = '1';
    return true;
  }
  d.lo_digits = 0;
  e->msk_int_digits = 0;
  e->msk_signed = 0;
  const u32 m = ut_buflen(d.elem_msk, kMaskLen);
  if (m == 0) {
    field_err(b, e, 100420);
    return false;
  }
  bool point = false;
  for (u32 i = 0; i < m; ++i) {
    const char c = d.elem_msk[i];
    if (c == '(' || c == ')' || c == '-' || c == '<' || c == '>') {
      e->msk_signed = 1;
    } else if (c == '*' || c == '0' || c == '8' || c == '9') {
      // Other characters take up mask space without counting as digits: "9,999.99" gives 4 integer
      // digits and 2 decimals.
      if (point)
        ++d.lo_digits;
      else
        ++e->msk_int_digits;
    } else if (c == '.') {
      point = true;
    }
  }
  const char *null = reinterpret_cast<const char *>(dom + kDomNull);
  const u16 nl = static_cast<u16>(ut_buflen(null, 33));
  e->null_int_digits = 0;
  e->null_neg = 0;
  for (u16 i = 0, counting = 1; i < nl; ++i) {
    if (null[i] == '.') counting = 0;
    if (null[i] == '-') e->null_neg = 1;
    if (counting && null[i] >= '0' && null[i] <= '9') ++e->null_int_digits;
  }
  // The null value must fit the element too: mask "99" with null "1000" gives 4 integer digits.
  d.hi_digits = e->msk_int_digits > e->null_int_digits ? e->msk_int_digits : e->null_int_digits;
  d.signed_flag = e->null_neg || e->msk_signed ? '1' : '0';
  if (d.hi_digits + d.lo_digits > 15) {
    field_err(b, e, 102150);
    return false;
  }
  if (form == 2) {
    d.elem_type = ET_PD;
    // Two digits share a byte and the sign takes a half byte, rounded up: "9999.99" has 6 digits
    // and needs (6 + 2) / 2 = 4 bytes.
    d.elem_len = static_cast<u16>((d.hi_digits + d.lo_digits + 2) / 2);
    return true;
  }
  if (form != 1) {
    d.elem_type = 0;
    return true;
  }
  d.elem_type = ET_BIN;
  const bool sign = d.signed_flag == '1';
  // The stored value is scaled to the decimals: its digits are all of them.
  const u32 digits = d.hi_digits + d.lo_digits;
  i64 max, min;
  // Below ten digits the limit is all nines, such as 999 for three. Ten digits can pass what 32
  // bits hold, so from there the limits are those of the 4-byte type.
  if (digits < 10) {
    max = 1;
    for (u32 i = 0; i < digits; ++i) max *= 10;
    --max;
    min = sign ? -max : 0;
  } else {
    max = sign ? 2147483647LL : 4294967295LL;
    min = sign ? -2147483648LL : 0;
  }
  if (nl != 0) {
    i64 v = 0;
    u32 st = 0;
    if (!velt::dd::etoi32(null, nl, d.lo_digits, e->null_neg, &v, &st)) {
      dom_err(b, dom, st);
      return false;
    }
    if (v > max) max = v;
    if (v < min) min = v;
  }
  // The range rules can tighten min and max, so they must run before the length is chosen. Mask
  // "999" alone needs 2 bytes, but limits of 10 and 200 fit in 1.
  for (int r = 0; r < 2; ++r) {
    const u8 op = dom[kDomRngOp + r];
    if (op == kRngNone) continue;
    if (!vfy_dom_rng(b, reinterpret_cast<const char *>(dom + kDomRngVal + 30 * r), op, e, &min, &max)) return false;
  }
  if (sign)
    d.elem_len = max <= 127 && min >= -128 ? 1 : max <= 32767 && min >= -32768 ? 2 : 4;
  else
    d.elem_len = max <= 255 ? 1 : max <= 65535 ? 2 : 4;
  return true;
}

// Compiles a copy of the storage mask for the range and storage type.
u32 compile(const char *mask, u8 hi, u8 lo, u8 type, date_blk *db) {
  char msk[kMaskLen];
  std::memcpy(msk, mask, kMaskLen);
  *db = date_blk{};
  // The compiler gets a writable pointer, so it works on the local copy and the element's mask
  // stays unchanged.
  db->msk = msk;
  db->msk_len = kMaskLen;
  db->hi = hi;
  db->lo = lo;
  db->type = type;
  db->ampm = 1;
  const u32 len = cv_cmpl_date_msk(db);
  // The copy ends with this call, so the caller's block must not keep pointing at it.
  db->msk = nullptr;
  return len;
}

bool date(dd_blk *b, dd_elem *e, const u8 *dom) {
  DELEM &d = e->elem;
  u8 type;
  switch (dom[kDomForm]) {
    case 1:
      type = ET_BIN;
      break;
    case 2:
      type = ET_PD;
      break;
    case 3:
      type = ET_ALP;
      break;
    default:
      d.elem_type = 0;
      return true;
  }
  // The conversions compile the mask for the element's own range: the
  // components the mask holds, read over the whole range, must compile to
  // the same length again.
  date_blk db;
  // The widest range, 8 down to 1, goes in, and db comes back with the range found: "08070605"
  // gives 8 and 5.
  const u32 len = compile(d.elem_msk, 8, 1, type, &db);
  date_blk dc;
  const u32 again = len != 0 ? compile(d.elem_msk, db.hi, db.lo, db.type, &dc) : 0;
  if (len == 0 || again != len) {
    field_err(b, e, 102150);
    return false;
  }
  // The compile replaces the plain storage type passed in with a specific date type, which is the
  // one the element keeps.
  d.elem_type = db.type;
  d.elem_len = static_cast<u16>(len);
  d.hi_digits = db.hi;
  d.lo_digits = db.lo;
  return true;
}

// The TOKEN records of the domain: whether it has any, and the highest
// token number.
bool tokens(dd_blk *b, const u8 *dom, bool all, u32 *highest, bool *any) {
  *any = false;
  *highest = 0;
  if (b->token == nullptr) return true;
  arb *s = b->token;
  // The full scan reads through an attached path of its own, detached after the loop; the quick
  // probe uses the shared one.
  if (all) {
    fm_att_req req{};
    s = FM_ATTACH(b->token, &req, com->level);
    if (s == nullptr) {
      checkstat(b->token->status, "Bad token attach ", "DD2", __LINE__);
      return false;
    }
  }
  u8 rec[60];
  // Zeros behind the name make this the lowest key for the domain, so the scan starts at its first
  // token.
  std::memset(rec, 0, sizeof rec);
  std::memcpy(rec + 1, dom + 1, 22);
  s->rec = rec;
  s->max_len = sizeof rec;
  s->key_num = 0;
  s->key_end = rec + 22;
  s->options = 0;
  if (fm_start(s)) {
    for (;;) {
      s->rec = rec;
      s->max_len = sizeof rec;
      s->options = 0;
      if (!fm_rdnxt(s) || rec[0] != 0 || std::memcmp(rec + 1, dom + 1, 22) != 0) break;
      *any = true;
      const u32 n = get_u32le(rec + 24);
      if (n > *highest) *highest = n;
      // A probe stops at the first hit, so its highest is just that record's number; only a full
      // scan gives the true maximum.
      if (!all) break;
    }
  }
  if (all) fm_detach(s);
  return true;
}

bool alpha(dd_blk *b, dd_elem *e, const u8 *dom) {
  DELEM &d = e->elem;
  bool any = false;
  u32 highest = 0;
  if (!tokens(b, dom, false, &highest, &any)) return false;
  d.elem_len = 0;
  d.elem_type = ET_ALP;
  const u16 dom_len = get_u16le(dom + kDomLen);
  switch (dom[kDomSubType]) {
    case 0: {
      d.alp_cnv_code = dom[kDomAlpCode];
      d.alignment = dom[kDomAlign];
      d.alp_cnv_flag = static_cast<char>(dom[kDomAlpFlag]);
      d.fill_char = static_cast<char>(dom[kDomFill]);
      const u32 m = ut_buflen(d.elem_msk, kMaskLen);
      const u8 form = dom[kDomForm];
      if (form == 1) {
        d.elem_len = static_cast<u16>(m != 0 ? m : dom_len);
        if (any) d.token_len = d.elem_len;
      } else if (form == 2 || form == 3) {
        u16 n = 0;
        // Stars do not count toward the token text: "**XXXX" gives a length of 4.
        for (u32 i = 0; i < m; ++i)
          if (d.elem_msk[i] != '*') ++n;
        d.token_len = m != 0 ? n : dom_len;
        d.elem_type = ET_BIN;
        d.signed_flag = '1';
        if (b->token == nullptr) {
          dom_err(b, dom, 100780);
          return false;
        }
        if (!tokens(b, dom, true, &highest, &any)) return false;
        static const struct {
          u32 upto;
          u8 len, digits;
        } kWidth[] = {{9, 1, 1},     {99, 1, 2},    {127, 1, 3},    {999, 2, 3},        {9999, 2, 4},
                      {32767, 2, 5}, {99999, 4, 5}, {999999, 4, 6}, {0xFFFFFFFF, 4, 10}};
        d.lo_digits = 0;
        // Rows ascend and the first that fits wins; the last covers the whole u32 range, so a row
        // is always found. A highest token of 150 passes 127 and takes the 999 row: 2 bytes, 3
        // digits.
        for (const auto &w : kWidth) {
          if (highest > w.upto) continue;
          d.elem_len = w.len;
          d.hi_digits = w.digits;
          break;
        }
      } else {
        dom_err(b, dom, 100560);
        return false;
      }
      break;
    }
    case 1:
    case 2:
    case 3: {
      // Sub-types of a fixed shape: length, conversion code, alignment,
      // conversion flag, fill.
      static const struct {
        u16 len;
        u8 code, align;
        char flag, fill;
      } kSub[] = {{4, 0, 2, '0', '0'}, {3, 1, 1, '0', ' '}, {0, 1, 1, '1', ' '}};
      const auto &t = kSub[dom[kDomSubType] - 1];
      // Sub-type 3 takes its length from the domain, or 256 when the domain gives none; the
      // table's 0 for it is not used.
      d.elem_len = dom[kDomSubType] == 3 ? (dom_len != 0 ? dom_len : 256) : t.len;
      d.alp_cnv_code = t.code;
      d.alignment = t.align;
      d.alp_cnv_flag = t.flag;
      d.fill_char = t.fill;
      break;
    }
    default:
      field_err(b, e, 100360);
      return false;
  }
  // Catches an alpha domain with both a blank mask and a zero length.
  if (d.elem_len == 0) {
    field_err(b, e, 102650);
    return false;
  }
  return true;
}

}  // namespace

// The caller must have copied the mask into elem_msk, since the numeric, date and alpha paths read
// it there and not from dom. Members a path does not set, such as signed_flag for a date, keep the
// caller's value.
bool parse_msk(dd_blk *b, dd_elem *e, const u8 *dom) {
  switch (dom[kDomClass]) {
    case 1:
      return numeric(b, e, dom);
    case 2:
      return date(b, e, dom);
    case 3:
      e->elem.elem_type = ET_LOG;
      e->elem.elem_len = 1;
      return true;
    case 4:
      return alpha(b, e, dom);
    default:
      dom_err(b, dom, 100100);
      return false;
  }
}
