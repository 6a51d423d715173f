// The date instructions that change or compare dates: SET DATE, the add
// instructions (months, days, time units), the differences, SET DAY and
// SET MNTH, and the routines the conversions share.
#include <algorithm>
#include <cstring>

#include "compile/sc_set.h"
#include "core/com.h"
#include "core/mark.h"
#include "core/ss.h"
#include "core/ut.h"
#include "dict/pdf.h"
#include "interp/ii_date_int.h"
#include "interp/ii_err.h"
#include "interp/ii_flow.h"
#include "interp/ii_ld.h"
#include "types/pd.h"

using namespace velt;
using namespace velt::idate;

namespace {

constexpr const char *kModule = "II";
constexpr i64 kDayHund = 8640000;
// January of year 9999, counted in months from January of year 0.
constexpr i64 kLastMonth = 119988;
// 31 December 9999 as a day number.
constexpr i64 kLastDay = 3652425;
// The binary stamp's day word is the day number less this.
constexpr i64 kStampBias = 370;
constexpr u32 kMaskMax = 60;

bool date_type(u8 t) { return t == 3 || t == 4 || t == 6 || t == 7 || t == 9 || t == 10 || t == 15; }

bool in_range(const date_blk &b, int n) { return b.lo <= n && n <= b.hi; }

}  // namespace

// ---- Shared routines ----

void clear_parts(date_blk *b) {
  if (is_null(*b)) return;
  for (int n = 1; n <= 8; ++n)
    if (!in_range(*b, n)) b->ud[8 - n] = n == 5 || n == 6 ? 1 : 0;
}

i32 LAST_DAY(i32 year, i32 month) {
  switch (month) {
    case 4:
    case 6:
    case 9:
    case 11:
      return 30;
    case 2:
      if (year % 400 == 0) return 29;
      if (year % 100 == 0) return 28;
      return year % 4 == 0 ? 29 : 28;
    default:
      return 31;
  }
}

void limit_parts(date_blk *b) {
  if (is_null(*b)) return;
  clear_parts(b);
  i8 *ud = b->ud;
  auto hold = [&](int n, int low, int high) {
    if (!in_range(*b, n)) return;
    i8 &v = ud[8 - n];
    v = static_cast<i8>(std::clamp<int>(v, low, high));
  };
  hold(8, 0, 99);
  hold(7, 0, 99);
  hold(6, 1, 12);
  hold(5, 1, LAST_DAY(ud[0] * 100 + ud[1], ud[2]));
  hold(4, 0, 23);
  hold(3, 0, 59);
  hold(2, 0, 59);
  hold(1, 0, 99);
}

u8 STD_TO_GREG_BIN(const date_blk *b, void *out8) {
  date_blk t = *b;
  t.data = static_cast<u8 *>(out8);
  t.len = 8;
  t.type = 7;
  t.julian = 0;
  t.hi = 8;
  t.lo = 1;
  return cv_ston_date(&t);
}

namespace velt::idate {

void rloc_blocks(ii_call *c, ii_regs *r, const layout &l) {
  const u32 size = ii_u16(r, l.size_at);
  u32 mask = l.mask_at;
  for (u32 at : l.blocks) {
    const u8 *blk = r->pc + at;
    const u16 n = get_u16le(blk + dblk::kMskLen);
    const u8 hi = blk[dblk::kHi], lo = blk[dblk::kLo];
    if (!date_type(blk[dblk::kType]) || lo < 1 || hi > 8 || lo > hi || n > kMaskMax || mask + n > size)
      ii_damage(c, r, "bad date block");
    mask += n;
  }
  mask = l.mask_at;
  for (u32 at : l.blocks) {
    put_u32le(r->pc + at + dblk::kMsk, to_off(r->pc + mask));
    mask += get_u16le(r->pc + at + dblk::kMskLen);
  }
  ii_rloc_done(c, r);
}

date_blk block(const ii_regs *r, u32 off, u8 *data) {
  date_blk b = dblk::decode(r->pc + off);
  b.msk = static_cast<char *>(from_off(get_u32le(r->pc + off + dblk::kMsk)));
  b.data = data;
  // The stored value is read into the universal date: nothing of the page's.
  std::memset(b.ud, 0, sizeof b.ud);
  return b;
}

void fail(ii_call *c, ii_regs *r) { err_handler(r, c, kErrDate); }

bool is_empty(const date_blk &b) { return ut_is_all(b.ud, 0, sizeof b.ud); }

void supply_century(date_blk *b) {
  if (b->hi < 8 && cv_date_pivot(0, b, nullptr)) b->hi = 8;
}

bool clock_now(i8 ud[8]) {
  i32 stamp[2];
  os_velt_time(stamp);
  date_blk t{};
  if (!GREG_BIN_TO_STD(&t, stamp)) return false;
  std::memcpy(ud, t.ud, 8);
  return true;
}

bool pd_is_negative(const u8 *p, u32 len) { return (p[len - 1] & 0x0F) == (com->pd_m1[7] & 0x0F); }

bool pd_value(const u8 *p, u32 len, int dec, bool round, i64 *out) {
  constexpr u32 kWide = 16;
  if (len < 1 || len > kWide) return false;
  u8 v[kWide];
  if (!pd_set(v, kWide, p, len)) return false;
  if (dec != 0) {
    // Right shifts never fail; a left shift past 31 digits does.
    const bool ok = round || dec < 0 ? pd_shft(v, kWide, -dec) : pd_shftn(v, kWide, -dec);
    if (!ok) return false;
  }
  if (pd_sig_digits(v, kWide) > 18) return false;
  i64 n = 0;
  for (u32 i = 0; i < 2 * kWide - 1; ++i) {
    const u8 byte = v[i / 2];
    n = n * 10 + (i % 2 == 0 ? byte >> 4 : byte & 0x0F);
  }
  *out = pd_is_negative(v, kWide) ? -n : n;
  return true;
}

bool pd_put(u8 *p, u32 len, i64 v) {
  u64 m = v < 0 ? 0 - static_cast<u64>(v) : static_cast<u64>(v);
  std::memset(p, 0, len);
  // Digit i of the 2 len - 1, the units digit last, high nibbles first.
  for (u32 i = 2 * len - 1; i-- > 0;) {
    const u8 d = static_cast<u8>(m % 10);
    m /= 10;
    p[i / 2] |= i % 2 == 0 ? static_cast<u8>(d << 4) : d;
  }
  p[len - 1] |= (v < 0 ? com->pd_m1 : com->pd_1)[7] & 0x0F;
  return m == 0;
}

}  // namespace velt::idate

namespace {

// ---- The add instructions ----
//
//   +4 u16 size, +8 u32 the unit (months or hundredths), +12 amount kind
//   (5 binary, 8 packed, 12 work variable), +13 its length, +14 signed,
//   +15 its decimals, +16 the date's block, +48 its mask.

constexpr layout kAdd{4, {16}, 48};
constexpr u32 kAddBlock = 16;

// The amount (R2) in whole units, its decimals rounded away half up; false
// when it is beyond 64 bits.
bool add_amount(const ii_regs *r, i64 *out) {
  const u8 *p = ii_reg(r, 1);
  const u8 kind = ii_u8(r, 12), len = ii_u8(r, 13);
  const int dec = ii_u8(r, 15);
  switch (kind) {
    case 5: {
      i64 v;
      if (len == 1)
        v = ii_signed(ii_u8(r, 14)) ? static_cast<i8>(p[0]) : p[0];
      else if (len == 2)
        v = ii_signed(ii_u8(r, 14)) ? static_cast<i16>(get_u16le(p)) : get_u16le(p);
      else if (len == 4)
        v = static_cast<i32>(get_u32le(p));
      else
        break;
      if (dec == 0) {
        *out = v;
        return true;
      }
      if (dec > 18) {
        *out = 0;
        return true;
      }
      i64 scale = 1;
      for (int i = 0; i < dec; ++i) scale *= 10;
      const i64 whole = (v < 0 ? -v : v) / scale + ((v < 0 ? -v : v) % scale * 2 >= scale ? 1 : 0);
      *out = v < 0 ? -whole : whole;
      return true;
    }
    case 8:
      return pd_value(p, len, dec, true, out);
    case 12: {
      // Through the work variables' signed decimals.
      u8 wide[kWideLen];
      i32 var_dec = 0;
      return ii_var_wide(p, wide, &var_dec) && pd_value(wide, kWideLen, var_dec, true, out);
    }
    default:
      break;
  }
  sys_err(kModule, __LINE__, "inst_date_add() - bad amount kind %u or length %u", kind, len);
  return false;
}

// Reads the date of an add instruction with the parts outside its range
// cleared: 0 failed (102540 reported), 1 nothing to do (an unknown or empty
// date stays as it is), 2 the date in *b and the amount in *amount.
int add_start(ii_call *c, ii_regs *r, date_blk *b, i64 *amount, bool century) {
  *b = block(r, kAddBlock, ii_reg(r, 0));
  if (!cv_ntos_date(b)) return fail(c, r), 0;
  if (is_null(*b)) return 1;
  if (century) supply_century(b);
  clear_parts(b);
  if (is_empty(*b)) return 1;
  if (!add_amount(r, amount)) return fail(c, r), 0;
  return 2;
}

// The date as a day number and the hundredths of its day.
void to_days(const date_blk &b, i64 *day, i64 *time) {
  u8 st[8];
  STD_TO_GREG_BIN(&b, st);
  *day = static_cast<i32>(get_u32le(st)) + kStampBias;
  *time = static_cast<i32>(get_u32le(st + 4));
}

// Back from a day number and hundredths into the block (the field's own
// range restored, the parts outside it cleared) and into the field.
void from_days(ii_call *c, ii_regs *r, date_blk *b, u8 field_hi, i64 day, i64 time) {
  if (day < 1 || day > kLastDay) return fail(c, r);
  u8 st[8];
  put_u32le(st, static_cast<u32>(static_cast<i32>(day - kStampBias)));
  put_u32le(st + 4, static_cast<u32>(time));
  date_blk t{};
  if (!GREG_BIN_TO_STD(&t, st)) return fail(c, r);
  std::memcpy(b->ud, t.ud, 8);
  b->hi = field_hi;
  clear_parts(b);
  if (!cv_ston_date(b)) return fail(c, r);
  next(r, 4);
}

}  // namespace

void rloc_date_add_mm(ii_call *c, ii_regs *r) {
  if (ii_u32(r, 8) == 0) ii_damage(c, r, "no months per unit");
  rloc_blocks(c, r, kAdd);
}

void inst_date_add_mm(ii_call *c, ii_regs *r) {
  date_blk b;
  i64 amount = 0;
  const int go = add_start(c, r, &b, &amount, true);
  if (go == 0) return;
  if (go == 2) {
    i8 *ud = b.ud;
    const i64 m = (ud[0] * 100 + ud[1]) * 12 + std::max<int>(ud[2], 1) - 1;
    i64 delta, m2;
    if (__builtin_mul_overflow(amount, static_cast<i64>(ii_u32(r, 8)), &delta) ||
        __builtin_add_overflow(m, delta, &m2) || m2 < 0 || m2 > kLastMonth)
      return fail(c, r);
    const i32 year = static_cast<i32>(m2 / 12), month = static_cast<i32>(m2 % 12 + 1);
    ud[0] = static_cast<i8>(year / 100);
    ud[1] = static_cast<i8>(year % 100);
    ud[2] = static_cast<i8>(month);
    ud[3] = static_cast<i8>(std::min<int>(ud[3], LAST_DAY(year, month)));
    clear_parts(&b);
    if (!cv_ston_date(&b)) return fail(c, r);
  }
  next(r, 4);
}

void rloc_date_add_dd(ii_call *c, ii_regs *r) { rloc_blocks(c, r, kAdd); }

void rloc_date_add_th(ii_call *c, ii_regs *r) {
  if (ii_u32(r, 8) == 0) ii_damage(c, r, "no hundredths per unit");
  rloc_blocks(c, r, kAdd);
}

namespace {

// DATE_ADD_DD (whole days, the century supplied) and DATE_ADD_TH (time
// units of the instruction's hundredths) on the day number and the time of
// day.
void add_to_days(ii_call *c, ii_regs *r, bool whole_days) {
  date_blk b;
  i64 amount = 0;
  const u8 field_hi = ii_u8(r, kAddBlock + dblk::kHi);
  const int go = add_start(c, r, &b, &amount, whole_days);
  if (go == 0) return;
  if (go == 1) return next(r, 4);
  i64 day, time;
  to_days(b, &day, &time);
  i64 days = amount;
  if (!whole_days) {
    // Whole days truncated, the rest into the time of day with its borrow
    // or carry.
    i64 total;
    if (__builtin_mul_overflow(amount, static_cast<i64>(ii_u32(r, 8)), &total)) return fail(c, r);
    time += total % kDayHund;
    days = total / kDayHund;
    if (time < 0) {
      time += kDayHund;
      --days;
    } else if (time >= kDayHund) {
      time -= kDayHund;
      ++days;
    }
  }
  if (__builtin_add_overflow(day, days, &day)) return fail(c, r);
  from_days(c, r, &b, field_hi, day, time);
}

}  // namespace

void inst_date_add_dd(ii_call *c, ii_regs *r) { add_to_days(c, r, true); }
void inst_date_add_th(ii_call *c, ii_regs *r) { add_to_days(c, r, false); }

// ---- The differences ----
//
//   +4 u16 size, +8 the first date's block (R1), +40 the second's (R2), +72
//   u32 the unit, +76 the first mask then the second. The result, second
//   minus first, goes into the packed field DATE BTW RESULT of PDF4.

namespace {

constexpr layout kBtw{4, {8, 40}, 76};

// Both dates read, with their centuries supplied and set to their common
// range; false when 102540 was reported.
bool btw_start(ii_call *c, ii_regs *r, date_blk *b1, date_blk *b2) {
  *b1 = block(r, 8, ii_reg(r, 0));
  *b2 = block(r, 40, ii_reg(r, 1));
  if (!cv_ntos_date(b1) || !cv_ntos_date(b2) || is_null(*b1) || is_null(*b2)) return fail(c, r), false;
  supply_century(b1);
  supply_century(b2);
  const u8 hi = std::min(b1->hi, b2->hi), lo = std::max(b1->lo, b2->lo);
  for (date_blk *b : {b1, b2}) {
    b->hi = hi;
    b->lo = lo;
    clear_parts(b);
  }
  return true;
}

void btw_store(ii_call *c, ii_regs *r, const u8 *value16) {
  u8 *pdf4 = pcb_pdf4(c->pcb, pdf::kPdfDateBtwResult + 8);
  if (pdf4 == nullptr) ii_damage(c, r, "no DATE BTW RESULT");
  if (!pd_set(pdf4 + pdf::kPdfDateBtwResult, 8, value16, 16)) return fail(c, r);
  next(r, 4);
}

void btw_store(ii_call *c, ii_regs *r, i64 v) {
  u8 p[16];
  pd_put(p, sizeof p, v);
  btw_store(c, r, p);
}

void rloc_btw_unit(ii_call *c, ii_regs *r) {
  if (ii_u32(r, 72) == 0) ii_damage(c, r, "no unit of the difference");
  rloc_blocks(c, r, kBtw);
}

}  // namespace

void rloc_date_btw_mm(ii_call *c, ii_regs *r) { rloc_btw_unit(c, r); }

void inst_date_btw_mm(ii_call *c, ii_regs *r) {
  date_blk b1, b2;
  if (!btw_start(c, r, &b1, &b2)) return;
  const i8 *u1 = b1.ud, *u2 = b2.ud;
  i64 months = ((u2[0] * 100 + u2[1]) - (u1[0] * 100 + u1[1])) * 12 + (u2[2] - u1[2]);
  // Day and time of day, compared as bytes; two last days of their months
  // count as the same day.
  u8 t1[5], t2[5];
  std::memcpy(t1, u1 + 3, 5);
  std::memcpy(t2, u2 + 3, 5);
  if (u1[3] == LAST_DAY(u1[0] * 100 + u1[1], u1[2]) && u2[3] == LAST_DAY(u2[0] * 100 + u2[1], u2[2])) t2[0] = t1[0];
  const int order = std::memcmp(t1, t2, 5);
  if (months > 0 && order > 0) --months;
  if (months < 0 && order < 0) ++months;
  btw_store(c, r, months / static_cast<i64>(ii_u32(r, 72)));
}

void rloc_date_btw_dd(ii_call *c, ii_regs *r) { rloc_blocks(c, r, kBtw); }

void inst_date_btw_dd(ii_call *c, ii_regs *r) {
  date_blk b1, b2;
  if (!btw_start(c, r, &b1, &b2)) return;
  i64 d1, t1, d2, t2;
  to_days(b1, &d1, &t1);
  to_days(b2, &d2, &t2);
  i64 days = d2 - d1;
  if (days > 0 && t1 > t2) --days;
  if (days < 0 && t1 < t2) ++days;
  btw_store(c, r, days);
}

void rloc_date_btw_th(ii_call *c, ii_regs *r) { rloc_btw_unit(c, r); }

void inst_date_btw_th(ii_call *c, ii_regs *r) {
  date_blk b1, b2;
  if (!btw_start(c, r, &b1, &b2)) return;
  i64 d1, t1, d2, t2;
  to_days(b1, &d1, &t1);
  to_days(b2, &d2, &t2);
  u8 diff[16], unit[8];
  pd_put(diff, sizeof diff, (d2 - d1) * kDayHund + (t2 - t1));
  pd_put(unit, sizeof unit, ii_u32(r, 72));
  // Rounded half up when positive, truncated when negative.
  if (!pd_div(diff, sizeof diff, unit, sizeof unit, nullptr, 0)) return fail(c, r);
  btw_store(c, r, diff);
}

// ---- SET DATE ----
//
//   +4 the target's block (R1), +36 u16 size, +38 its mask.

void rloc_set_date(ii_call *c, ii_regs *r) { rloc_blocks(c, r, {36, {4}, 38}); }

void inst_set_date(ii_call *c, ii_regs *r) {
  date_blk b = block(r, 4, ii_reg(r, 0));
  if (!clock_now(b.ud)) return fail(c, r);
  clear_parts(&b);
  if (!cv_ston_date(&b)) return fail(c, r);
  next(r, 36);
}

// ---- SET DAY and SET MNTH ----
//
//   +4 u16 size, +6 u16 the target's length (R1), +8 the date's block (R2),
//   +40 1 for the abbreviation, +41 the mask.

namespace {

constexpr layout kName{4, {8}, 41};

// The word (3 characters, or the name's used length) into the blanked
// target, first character kept and the rest in lower case.
void put_name(ii_regs *r, const char *abbr, const char *name, u16 name_len) {
  u8 *out = ii_reg(r, 0);
  const u16 len = ii_u16(r, 6);
  std::memset(out, ' ', len);
  if (abbr == nullptr) return;
  if (ii_u8(r, 40) == 1)
    ut_cpy_case('C', out, len, abbr, 3);
  else
    ut_cpy_case('C', out, len, name, std::min<u16>(name_len, 10));
}

}  // namespace

void rloc_set_day(ii_call *c, ii_regs *r) { rloc_blocks(c, r, kName); }

void inst_set_day(ii_call *c, ii_regs *r) {
  date_blk b = block(r, 8, ii_reg(r, 1));
  if (!cv_ntos_date(&b)) return fail(c, r);
  // A year without its century takes the pivot's, else this century.
  if (!is_null(b) && b.hi < 8 && b.ud[2] > 0) {
    if (!cv_date_pivot(0, &b, nullptr)) b.ud[0] = date_items_century(b.ud[1], false);
    b.hi = 8;
  }
  const int day = date_weekday(cv_get_days(&b, 0));
  if (day > 0)
    put_name(r, com->day_abbr[day], com->day_name[day], com->day_len[day]);
  else
    put_name(r, nullptr, nullptr, 0);
  next(r, 4);
}

void rloc_set_mnth(ii_call *c, ii_regs *r) { rloc_blocks(c, r, kName); }

void inst_set_mnth(ii_call *c, ii_regs *r) {
  date_blk b = block(r, 8, ii_reg(r, 1));
  if (!cv_ntos_date(&b)) return fail(c, r);
  const int m = b.ud[2];
  if (m >= 1 && m <= 12)
    put_name(r, com->month_abbr[m], com->month_name[m], com->month_len[m]);
  else
    put_name(r, nullptr, nullptr, 0);
  next(r, 4);
}
