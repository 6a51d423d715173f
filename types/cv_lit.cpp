// Literal constants: the decimal number reader, the binary store and the
// literal-to-value conversion of logic, binary, packed, alpha and date fields.
#include <cstring>
#include <string>

#include "core/com.h"
#include "core/mark.h"
#include "core/mm.h"
#include "core/ut.h"
#include "types/date.h"
#include "types/date_int.h"
#include "types/delem.h"
#include "types/lit.h"
#include "types/num.h"
#include "types/pd.h"

namespace {

constexpr const char *kModule = "CV_LIT";
constexpr u32 kMaxDigits = 31;

// The sign nibbles are read from the last byte of the shared packed 1 and -1, so packed literals
// carry the same signs as those constants.
u8 pos_nibble() { return com->pd_1[7] & 0x0F; }
u8 neg_nibble() { return com->pd_m1[7] & 0x0F; }

// 31 digits (most significant first, left-padded with zeros) and a sign
// into 16 packed bytes.
void pack(u8 out[16], const std::string &digits, bool negative) {
  // The text must have at most 31 digits, or the unsigned subtraction wraps. get_number trims its
  // digits before it packs them.
  std::string d(kMaxDigits - digits.size(), '0');
  d += digits;
  for (u32 i = 0; i < 15; ++i) out[i] = static_cast<u8>(((d[2 * i] - '0') << 4) | (d[2 * i + 1] - '0'));
  // The last byte pairs the 31st digit with the sign; the 15 bytes before it hold two digits each.
  out[15] = static_cast<u8>(((d[30] - '0') << 4) | (negative ? neg_nibble() : pos_nibble()));
}

// Rounds half away from zero while dropping the last n digits.
std::string cut_round(const std::string &d, u32 n) {
  // Dropping as many digits as there are can still round up to 1: "7" less one digit gives "1",
  // "4" gives nothing. If more digits go than exist, the value is below half and vanishes.
  if (n >= d.size()) return n == d.size() && !d.empty() && d[0] >= '5' ? "1" : "";
  std::string kept = d.substr(0, d.size() - n);
  if (n != 0 && d[d.size() - n] >= '5') {
    // The carry runs through the nines: "1996" less one digit becomes "200". If nothing but nines
    // is kept, as with "996", a digit is added in front and the result is "100".
    int i = static_cast<int>(kept.size()) - 1;
    while (i >= 0 && kept[i] == '9') kept[i--] = '0';
    if (i < 0)
      kept.insert(kept.begin(), '1');
    else
      ++kept[i];
  }
  return kept;
}

// With a pool each value gets storage of its own. Without one the shared buffer is reused and
// grows when needed, so the result holds only until the next call that uses the same buffer. An
// empty value still gets one byte.
void *alloc(mm_pool_rec *pool, u32 n, cv_wbuf &buf) {
  if (pool != nullptr) return MM_ALLOC(pool, n != 0 ? n : 1);
  if (buf.size < n || buf.ptr == nullptr) {
    if (buf.ptr != nullptr) mm_free(buf.ptr);
    buf.ptr = static_cast<char *>(MM_ALLOC(velt::cv_pool(), n != 0 ? n : 1));
    buf.size = n != 0 ? n : 1;
  }
  return buf.ptr;
}

// The group of a shared small constant: -1, 0, 1, 2, 10 as 0 to 4; -1 none.
int small_group(u32 magnitude, bool negative) {
  // Takes the magnitude and the sign apart. A negative zero counts as plain zero, and of the
  // negative numbers just -1 has a constant.
  if (negative) return magnitude == 1 ? 0 : magnitude == 0 ? 1 : -1;
  switch (magnitude) {
    case 0:
      return 1;
    case 1:
      return 2;
    case 2:
      return 3;
    case 10:
      return 4;
    default:
      return -1;
  }
}

const u8 *shared_pd(int group) {
  // The order must match the groups of small_group. The caller has to rule out -1 before the
  // lookup.
  const u8 *slots[5] = {com->pd_m1, com->pd_0, com->pd_1, com->pd_2, com->pd_10};
  return slots[group];
}

// A packed constant of the literal's own size.
u8 own_packed(cnv_blk *b, const cv_num_rec &r, u8 valid, mm_pool_rec *pool) {
  b->cnv_type = ET_PD;
  const u32 digits = static_cast<u32>(r.int_digits) + r.dec_places;
  // Two digits to a byte plus the sign nibble: 4 and 5 digits both take 3 bytes, with a zero
  // nibble in front for the even count.
  b->int_len = static_cast<u16>(digits / 2 + 1);
  cv_num_sec *n = num_sec(b);
  n->kind = 7;
  n->tot_digits = static_cast<u8>(digits);
  n->int_digits = r.int_digits;
  n->dec_digits = r.dec_places;
  n->null_flag = 0;
  // By now r.sign means "is negative" and no longer "may be negative", so the new constant is
  // marked signed just when the literal is below zero.
  n->signed_flag = r.sign;
  void *v = alloc(pool, b->int_len, cv_buf);
  b->int_addr = v;
  b->int_ind = 0;
  // An invalid literal stops before pd_set, so the block has its address and length but the value
  // bytes are not written. Callers must go by the result.
  return valid && pd_set(v, b->int_len, r.pd, 16) ? 1 : 0;
}

// The universal tokens of every component, three characters each from the
// century down.
constexpr const char *kUniversalTokens = "~8Z~7Z~6Z~5Z~4Z~3Z~2Z~1Z";

// A date field's conversion block rebuilt as a binary date of the range
// hi..lo.
void own_bin_date(cnv_blk *b, u8 hi, u8 lo) {
  cv_dat_sec &t = b->sec.dat;
  // Three characters for each component: 8..5 takes the first 12 characters of the token text,
  // 4..1 the 12 that start at offset 12.
  const u32 len = static_cast<u32>(hi - lo + 1) * 3;
  SET_BLANK(t.msk, kMaskLen);
  std::memcpy(t.msk, kUniversalTokens + (8 - hi) * 3, len);
  t.msk_len = static_cast<u8>(len);
  t.julian = 0;
  t.ampm = 0;
  t.input = 0;
  t.hi = hi;
  t.lo = lo;
  b->cnv_type = ET_DATE_BIN;
  // Four bytes for the day number if the range reaches the day or above, four more for the time if
  // it goes down to the hour or below. 8..5 takes 4 bytes, 8..1 takes 8.
  b->int_len = static_cast<u16>((hi >= 5 ? 4 : 0) + (lo <= 4 ? 4 : 0));
}

// Forces the components of a date that the field holds into their ranges;
// century, year and hundredths stay as they are.
void force_date(i8 ud[8], u8 hi, u8 lo) {
  if (velt::date::is_empty(ud)) return;
  auto held = [&](int n) { return lo <= n && n <= hi; };
  auto limit = [](i8 &v, int low, int high) {
    if (v < low) v = static_cast<i8>(low);
    if (v > high) v = static_cast<i8>(high);
  };
  // The month is forced before the day, because the day's limit depends on it. 31 February 2024
  // becomes the 29th; without a month in the range the limit is 31.
  if (held(6)) limit(ud[2], 1, 12);
  if (held(5)) {
    const i64 year = static_cast<i64>(ud[0]) * 100 + ud[1];
    limit(ud[3], 1, held(6) ? velt::date::month_days(ud[2], year) : 31);
  }
  if (held(4) && ud[4] > 23) ud[4] = 23;
  if (held(3) && ud[5] > 59) ud[5] = 59;
  if (held(2) && ud[6] > 59) ud[6] = 59;
}

// A date literal in universal date text.
u8 date_literal(cnv_blk *b, const char *text, u32 len, u8 fit, mm_pool_rec *pool) {
  date_blk lit{};
  UNIVERSAL_DATE(&lit, const_cast<char *>(text), static_cast<u16>(len));
  const u8 valid = text != nullptr ? cv_ntos_date(&lit) : 0;
  cv_dat_sec &t = b->sec.dat;
  // A text that named no components keeps the field's range.
  const bool covers = lit.hi == 0 || (t.hi <= lit.hi && t.lo >= lit.lo);
  // The unknown dates filled with 0xFF or 0xBF have a negative first component and skip this step.
  // For a field of 8..1 a literal of 8..5 doesn't cover the range: without fit the field takes the
  // literal's range, with fit it keeps its own and the components are limited.
  if (lit.ud[0] >= 0 && !covers) {
    if (!fit)
      own_bin_date(b, lit.hi, lit.lo);
    else
      force_date(lit.ud, t.hi, t.lo);
  }
  // Must follow the range step, since own_bin_date changes int_len. The address is set for an
  // invalid literal as well.
  b->int_addr = alloc(pool, b->int_len, cv_buf);
  b->int_ind = 0;
  if (!valid) return 0;
  date_blk out{};
  INT_DATE(&out, b, 1);
  // INT_DATE has just described the target, so the date read from the literal is carried over
  // before cv_ston_date writes it.
  std::memcpy(out.ud, lit.ud, sizeof out.ud);
  return cv_ston_date(&out);
}

}  // namespace

// The record works both ways. On entry it describes the field: its digits, whether a sign is
// allowed, and in scale whether to force its decimal places. On return it describes the literal:
// its digits, whether it is negative, and whether it matches the field. It is filled in even when
// the result is 0.
u8 get_number(cv_num_rec *r, const char *text, u32 len) {
  u32 i = 0;
  while (i < len && text[i] == ' ') ++i;
  bool negative = false, lead_sign = false, overflow = false;
  if (i < len && (text[i] == '+' || text[i] == '-')) {
    negative = text[i++] == '-';
    lead_sign = true;
  }
  std::string digits;  // significant digits, integer then decimal
  u32 ints = 0, decs = 0;
  bool any = false;
  for (; i < len && text[i] >= '0' && text[i] <= '9'; ++i) {
    any = true;
    // Leading zeros are neither kept nor counted, so they don't use up the 31 digits: "0007" has
    // one integer digit.
    if (digits.empty() && text[i] == '0') continue;
    if (digits.size() == kMaxDigits) overflow = true;
    digits += text[i];
    ++ints;
  }
  if (i < len && (text[i] == '.' || text[i] == ',')) {
    for (++i; i < len && text[i] >= '0' && text[i] <= '9'; ++i) {
      any = true;
      // Decimal digits beyond the 31st are dropped without an error, while too many integer digits
      // make the number invalid.
      if (digits.size() + (digits.empty() ? decs : 0) >= kMaxDigits) continue;
      // A zero right after the point is counted but not kept while there are no other digits: 0.05
      // has the digits "5" and two decimal places.
      if (digits.empty() && text[i] == '0') {
        ++decs;
        continue;
      }
      digits += text[i];
      ++decs;
    }
    // Trailing zeros of the decimal places go.
    while (decs != 0 && !digits.empty() && digits.back() == '0') {
      // 2.50 becomes "25" with one place. The loop ends when no places are left, so the zeros of
      // 100 stay.
      digits.pop_back();
      --decs;
    }
    if (digits.empty()) decs = 0;
  }
  // A trailing sign is taken only if none stood in front; with both, the second one is left over
  // and makes the text invalid.
  if (!lead_sign && i < len && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  const u8 field_int = r->int_digits, field_dec = r->dec_places;
  bool bad = overflow;
  // Zero loses its sign and counts as one integer digit, or as one decimal place if the field has
  // no integer digits.
  if (digits.empty()) {
    negative = false;
    ints = field_int == 0 ? 0 : 1;
    decs = field_int == 0 ? 1 : 0;
    (void)any;
  }
  if (negative && !r->sign) bad = true;
  // Scale to the field.
  if ((decs > field_dec && r->scale) || (decs < field_dec && (ints <= field_int || r->scale))) {
    if (decs > field_dec) {
      // With two places in the field, 1.235 has the digits "1235"; dropping one with rounding
      // gives "124", that is 1.24.
      digits = cut_round(digits, decs - field_dec);
      ints = static_cast<u32>(digits.size());
    } else {
      // Zeros make up the missing places: 2.5 in a field with two becomes "250".
      digits.append(field_dec - decs, '0');
      if (digits.size() > kMaxDigits) bad = true;
    }
    decs = field_dec;
    if (ints + decs > kMaxDigits) ints = kMaxDigits - decs;
  }
  // Keeps the lowest 31 digits, as many as pack() can take.
  if (digits.size() > kMaxDigits) digits.erase(0, digits.size() - kMaxDigits);
  while (!digits.empty() && digits[0] == '0') digits.erase(0, 1);
  if (digits.empty()) negative = false;
  pack(r->pd, digits, negative);
  r->int_digits = static_cast<u8>(ints);
  r->dec_places = static_cast<u8>(decs);
  r->scale = decs == field_dec && ints <= field_int ? 1 : 0;
  // The magnitude of all digits.
  u64 m = 0;
  bool wrapped = false;
  for (char c : digits) {
    m = m * 10 + static_cast<u64>(c - '0');
    // Remembered at once, because 31 digits can overflow even the 64-bit sum, and its final value
    // would then prove nothing.
    if (m > 0xFFFFFFFFull) wrapped = true;
  }
  // The magnitude is that of the scaled digits without a point, so 2.5 with two places gives 250.
  r->bin = static_cast<u32>(m);
  bool fits = !wrapped;
  switch (r->bin_len) {
    case 1:
      fits = fits && m <= 0xFF;
      break;
    case 2:
      fits = fits && m <= 0xFFFF;
      break;
    case 4:
      break;
    default:
      velt::sys_err(kModule, __LINE__, "Illegal bin nbr length (%s)", "cv_lit.cpp");
      break;
  }
  // r->sign still says here whether the field is signed. An unsigned field takes no negative
  // number and nothing above 2147483647. The flag gets its new meaning, "is negative", only after
  // this test.
  if (!r->sign) fits = fits && !negative && m <= 2147483647u;
  r->bin_fits = fits ? 1 : 0;
  r->sign = negative ? 1 : 0;
  // Only blanks may follow the number. This also catches letters, a second point and a second
  // sign.
  for (; i < len; ++i)
    if (text[i] != ' ') bad = true;
  return bad ? 0 : 1;
}

// Stores the number and reads it back to see whether it survived: 300 in one byte comes back as 44
// and gives 0, while -128 comes back whole. A positive number is read back unsigned, so the caller
// has to check the upper limit of a signed field.
u8 put_bin(void *addr, u32 len, u32 magnitude, u8 negative) {
  const u32 v = negative ? 0u - magnitude : magnitude;
  u8 *p = static_cast<u8 *>(addr);
  i64 back;
  if (len == 1) {
    p[0] = static_cast<u8>(v);
    back = negative ? -static_cast<i64>(static_cast<i8>(p[0])) : p[0];
  } else if (len == 2) {
    velt::put_u16le(p, static_cast<u16>(v));
    back = negative ? -static_cast<i64>(static_cast<i16>(velt::get_u16le(p))) : velt::get_u16le(p);
  } else {
    velt::put_u32le(p, v);
    back = negative ? -static_cast<i64>(static_cast<i32>(velt::get_u32le(p))) : velt::get_u32le(p);
  }
  return back == static_cast<i64>(magnitude) ? 1 : 0;
}

// With fit the value takes the field's type and length; without it the literal may get a type and
// length of its own, written back into the block. *shared becomes 1 when int_addr leads to a
// constant in com, which other fields use too and must not be written through.
u8 cv_get_universal(cnv_blk *b, u8 fit, u8 *shared, mm_pool_rec *pool) {
  const char *text = b->dspl.get();
  const u32 len = text != nullptr ? b->dspl_len : 0;
  u8 dummy;
  if (shared == nullptr) shared = &dummy;
  *shared = 0;
  const cv_num_sec *ns = num_sec(b);
  cv_num_rec r{};

  switch (b->cnv_type) {
    case ET_LOG: {
      if (fit && b->int_len != 1) velt::sys_err(kModule, __LINE__, "cv_get_universal() - bad logic length");
      const char c = len != 0 ? text[0] : ' ';
      const char *yes = com->logic_in, *no = com->logic_in + 2;
      // 'Y' and 'N' are accepted in any language, unless the language uses that letter for the
      // opposite answer.
      const bool no_yn = no[0] != 'Y' && no[0] != 'y' && no[1] != 'Y' && no[1] != 'y';
      const bool yes_nn = yes[0] != 'N' && yes[0] != 'n' && yes[1] != 'N' && yes[1] != 'n';
      u8 valid = 1;
      if (c == no[0] || c == no[1] || c == '0' || ((c == 'N' || c == 'n') && yes_nn)) {
        b->int_addr = &com->logic_false;
      } else if (c == ' ') {
        b->int_addr = com->blanks;
      } else {
        // Anything that is neither no nor blank points to the true constant, so the block has an
        // address even when the text is invalid; the result tells the difference.
        b->int_addr = &com->logic_true;
        valid = c == yes[0] || c == yes[1] || c == '1' || ((c == 'Y' || c == 'y') && no_yn);
      }
      for (u32 i = 1; i < len; ++i)
        if (text[i] != ' ') valid = 0;
      b->int_len = 1;
      *shared = 1;
      return valid;
    }
    case ET_BIN: {
      r.int_digits = ns->int_digits;
      r.dec_places = ns->dec_digits;
      r.sign = ns->signed_flag;
      r.bin_len = static_cast<u8>(b->int_len);
      r.scale = fit;
      const u8 valid = get_number(&r, text, len);
      // Without fit the literal stays binary only if its places match and it fits. Otherwise it
      // becomes packed: 2.5 for a field without decimal places takes two digits in 2 bytes.
      if (fit || (r.scale && r.bin_fits)) {
        const bool negative = r.sign != 0;
        // Compares the scaled number, so 0.10 in a field with two decimal places uses the shared
        // 10.
        if (int g = small_group(r.bin, negative); g >= 0 && b->int_len <= 4) {
          b->int_addr = com->bin[g][b->int_len];
          *shared = 1;
          return valid;
        }
        void *v = alloc(pool, b->int_len, cv_buf);
        b->int_addr = v;
        b->int_ind = 0;
        u32 limit = 0;
        const bool is_signed = ns->signed_flag != 0;
        if (is_signed) limit = b->int_len == 1 ? 127u : b->int_len == 2 ? 32767u : 2147483647u;
        // A signed field reaches one further below zero than above: one byte holds -128 but not
        // 128. put_bin alone would accept 200 there, because it reads a positive number back
        // unsigned.
        const bool fits =
            r.bin_fits && !(negative && !is_signed) && (!is_signed || r.bin <= limit + (negative ? 1u : 0u));
        const u8 stored = put_bin(v, b->int_len, r.bin, negative);
        return valid && stored && fits ? 1 : 0;
      }
      return own_packed(b, r, valid, pool);
    }
    case ET_PD: {
      r.int_digits = ns->int_digits;
      r.dec_places = ns->dec_digits;
      r.sign = ns->signed_flag;
      // Used here just to get a 32-bit magnitude for the lookup of the shared constants; the value
      // itself comes from r.pd.
      r.bin_len = 4;
      r.scale = fit;
      const u8 valid = get_number(&r, text, len);
      if (!fit) return own_packed(b, r, valid, pool);
      const int g = small_group(r.bin, r.sign != 0);
      if (r.bin_fits && b->int_len <= 8 && g >= 0 && r.dec_places == 0) {
        // The shared constants are 8 bytes with the sign in the last one. A shorter field points
        // at their tail: a length of 3 starts at offset 5.
        b->int_addr = const_cast<u8 *>(shared_pd(g)) + (8 - b->int_len);
        *shared = 1;
        return valid;
      }
      void *v = alloc(pool, b->int_len, cv_buf);
      b->int_addr = v;
      b->int_ind = 0;
      return valid && pd_set(v, b->int_len, r.pd, 16) ? 1 : 0;
    }
    case ET_PD_VAR: {
      r.int_digits = 15;
      r.dec_places = 0;
      r.sign = 1;
      r.bin_len = 4;
      // Not scaled, because this type stores the number of decimal places with each value.
      r.scale = 0;
      const u8 valid = get_number(&r, text, len);
      if (!fit) return own_packed(b, r, valid, pool);
      if (b->int_len != 9) velt::sys_err(kModule, __LINE__, "cv_get_universal() - bad pd var length");
      // The 8-byte value holds 15 digits: decimal places beyond them go.
      const u32 total = static_cast<u32>(r.int_digits) + r.dec_places;
      // 12 integer digits and 6 decimal places make 18, so 3 places go. No more than the decimal
      // places are cut, and integer digits stay.
      if (total > 15) {
        const u32 cut = total - 15 < r.dec_places ? total - 15 : r.dec_places;
        pd_shft(r.pd, 16, -static_cast<int>(cut));
        // Keeps the binary magnitude in step with the shifted packed digits, since the lookup of
        // the small constants goes by it.
        for (u32 k = 0; k < cut; ++k) r.bin /= 10;
        r.dec_places = static_cast<u8>(r.dec_places - cut);
      }
      const int g = small_group(r.bin, r.sign != 0);
      if (r.dec_places == 0 && r.bin_fits && g >= 0) {
        b->int_addr = const_cast<u8 *>(shared_pd(g));
        *shared = 1;
        return valid;
      }
      auto *v = static_cast<u8 *>(alloc(pool, 9, cv_buf));
      b->int_addr = v;
      b->int_ind = 0;
      const bool set = pd_set(v, 8, r.pd, 16);
      // The ninth byte holds the decimal places: 2.5 is stored as packed 25 followed by 1.
      v[8] = r.dec_places;
      return valid && set ? 1 : 0;
    }
    case ET_ALP:
    case ET_ALP_ITEM: {
      cv_alp_sec &a = b->sec.alp;
      // Such a field stores the number of a token and not its text, so its value is binary
      // although the type is alpha.
      const bool token = a.token_kind != -1 && !a.token_text;
      const bool blank = ut_is_all(text, ' ', len);
      if (blank && (token || b->int_len <= 256 || !fit)) {
        if (!fit) b->int_len = 1;
        // A blank token is stored as -1, the first group of the binary constants, in the field's
        // length up to 4 bytes. Other blank text uses the shared blanks.
        b->int_addr = token ? static_cast<void *>(com->bin[0][b->int_len <= 4 ? b->int_len : 4]) : com->blanks;
        *shared = 1;
        return 1;
      }
      if (!fit && !token) {
        b->int_len = static_cast<u16>(ut_buflen(text, len));
        void *v = alloc(pool, b->int_len, cv_alt_buf);
        std::memcpy(v, text, b->int_len);
        b->int_addr = v;
        b->int_ind = 0;
        // The literal's characters are now the value as they stand, so the field's mask, alignment
        // and fill are taken out of the block.
        a.no_msk = 0;
        a.hide_marks = 0;
        a.align = 1;
        a.fill = ' ';
        a.alp_opt = 2;
        SET_BLANK(a.msk, kMaskLen);
        return 1;
      }
      // Without fit a token number gets the full four bytes.
      if (token && !fit) b->int_len = 4;
      // The value goes where the alpha conversion's own text buffer is not.
      b->int_addr = alloc(pool, b->int_len, cv_alt_buf);
      b->int_ind = 0;
      // The literal is already the block's display text, so the ordinary input conversion can read
      // it and store into the address just set.
      return cv_etoi(b);
    }
    default:
      if (IS_ELEM_DATE(b->cnv_type)) return date_literal(b, text, len, fit, pool);
      velt::sys_err(kModule, __LINE__, "cv_get_universal() - bad cnv_type");
      return 0;
  }
}
