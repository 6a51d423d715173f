// The date statements: DATE ADD, DATE BTW, SET DATE, SET DAY and SET MNTH,
// each one instruction that carries the date blocks of its dates with their
// compiled masks.
#include <cstring>

#include "compile/sc_arith.h"
#include "compile/sc_set.h"
#include "core/mm.h"
#include "core/ut.h"
#include "process/pc_rec.h"
#include "types/delem.h"

using velt::put_u16le;
using velt::put_u32le;

namespace {

constexpr u32 kMsgDateAdd = 101200;
constexpr u32 kMsgDateBtw = 101210;
constexpr u32 kMsgSetDate = 101700;
constexpr u32 kMsgSetDay = 101710;
constexpr u32 kMsgSetMnth = 101720;
constexpr u32 kMsgUnknownAp = 101910;
constexpr u32 kMsgNotText = 102230;
constexpr u32 kMsgNotDate = 102380;
constexpr u32 kMsgMnthNotDate = 102390;
constexpr u32 kMsgComponents = 102410;
constexpr u32 kMsgNotNumber = 102930;

const DELEM *el(const u8 *celem) { return reinterpret_cast<const DELEM *>(celem); }

bool ref_failed(sc_blk *sc) { return sc->msg == kMsgUnknownAp || sc_report(sc, sc->msg); }

bool is_date(const u8 *celem) { return IS_ELEM_DATE(el(celem)->elem_type); }

// The unit table, by unit '1' to '8': the instructions of DATE ADD and DATE
// BTW and the factor into the instruction's own unit.
struct unit_row {
  op add, btw;
  u32 factor;
};
constexpr unit_row kUnits[8] = {
    {op::DATE_ADD_TH, op::DATE_BTW_TH, 1},    {op::DATE_ADD_TH, op::DATE_BTW_TH, 100},
    {op::DATE_ADD_TH, op::DATE_BTW_TH, 6000}, {op::DATE_ADD_TH, op::DATE_BTW_TH, 360000},
    {op::DATE_ADD_DD, op::DATE_BTW_DD, 1},    {op::DATE_ADD_MM, op::DATE_BTW_MM, 1},
    {op::DATE_ADD_MM, op::DATE_BTW_MM, 12},   {op::DATE_ADD_MM, op::DATE_BTW_MM, 1200},
};

// The unit's row; null for a unit outside '1' to '8'.
const unit_row *unit_of(u8 unit) { return unit >= '1' && unit <= '8' ? &kUnits[unit - '1'] : nullptr; }

// The unit lies between the date's lowest and highest component.
bool unit_fits(const u8 *celem, u8 unit) {
  const u8 n = static_cast<u8>(unit - '0');
  return unit >= '1' && unit <= '8' && n >= el(celem)->lo_digits && n <= el(celem)->hi_digits;
}

// A date of DATE BTW: a date whose components hold the unit, and at least
// the year for days; reports when not.
bool btw_date_ok(sc_blk *sc, const u8 *celem, u8 unit) {
  if (!is_date(celem)) return sc_report(sc, kMsgNotDate);
  if (!unit_fits(celem, unit) || (unit == '5' && el(celem)->hi_digits < 7)) return sc_report(sc, kMsgComponents);
  return true;
}

u8 *emit(sc_blk *sc, op code, u32 size) {
  u8 *p = inst_alloc(size, nullptr, sc);
  if (p == nullptr) return nullptr;
  std::memset(p, 0, (size + 3) & ~3u);
  put_u16le(p, static_cast<u16>(code));
  return p;
}

// An instruction of fixed bytes plus the date's compiled mask: its size at
// size_at, the date's block at blk_at, the mask at msk_at.
u8 *emit_dated(sc_blk *sc, op code, const u8 *date, u16 fixed, u16 size_at, u16 blk_at, u16 msk_at) {
  date_blk b;
  char msk[kMaskLen];
  sc_date_mask(date, &b, msk);
  const u16 size = static_cast<u16>(fixed + b.msk_len);
  u8 *p = emit(sc, code, size);
  if (p == nullptr) return nullptr;
  put_u16le(p + size_at, size);
  dblk::encode(p + blk_at, b);
  std::memcpy(p + msk_at, msk, b.msk_len);
  return p;
}

// A date reference that starts in the universal form, so that a constant
// date is read as one.
bool universal_ref(sc_blk *sc, const u8 *ref, u8 *celem, u8 reg) {
  std::memset(celem, 0, velt::celem_rec::kLen);
  auto *e = reinterpret_cast<DELEM *>(celem);
  SET_BLANK(e, sizeof *e);
  INIT_DATE_DELEM(e);
  u8 kind = 0;
  return sc_cmpl_ref(sc, ref, celem, reg, &kind, 0);
}

// SET DAY and SET MNTH: an alpha destination, a date covering the
// components the name needs.
bool cmpl_day_name(sc_blk *sc, u8 *stmt, bool day) {
  const u8 *ops = stmt + dstmt::kOps;
  sc->msg = day ? kMsgSetDay : kMsgSetMnth;
  u8 dst[velt::celem_rec::kLen];
  u8 kind = 0;
  if (!sc_cmpl_ref(sc, ops, dst, 1, &kind, kRefNoLit)) return ref_failed(sc);
  if (!IS_ELEM_ALP(el(dst)->elem_type)) return sc_report(sc, kMsgNotText);
  u8 date[velt::celem_rec::kLen];
  if (!universal_ref(sc, ops + fref::kLen, date, 2)) return ref_failed(sc);
  if (!is_date(date)) return sc_report(sc, day ? kMsgNotDate : kMsgMnthNotDate);
  const DELEM *d = el(date);
  const bool covers = day ? d->hi_digits >= 7 && d->lo_digits <= 5 : d->hi_digits >= 6 && d->lo_digits <= 6;
  if (!covers) return sc_report(sc, kMsgComponents);
  const u8 option = ops[2 * fref::kLen];
  const bool ok = day ? bld_set_day(sc, dst, date, option) : bld_set_mnth(sc, dst, date, option);
  return ok || sc_report(sc, sc->msg);
}

bool bld_day_name(sc_blk *sc, op code, const u8 *dst, const u8 *date, u8 option) {
  u8 *p = emit_dated(sc, code, date, 43, 4, 8, 41);
  if (p == nullptr) return false;
  put_u16le(p + 6, el(dst)->elem_len);
  p[40] = option == 'S' ? 1 : 0;
  return true;
}

}  // namespace

bool bld_date_add(sc_blk *sc, const u8 *date, const u8 *num, u32 factor, op code) {
  u8 *p = emit_dated(sc, code, date, 51, 4, 16, 48);
  if (p == nullptr) return false;
  const DELEM *n = el(num);
  put_u32le(p + 8, factor);
  p[12] = n->elem_type;
  p[13] = static_cast<u8>(n->elem_len);
  p[14] = sc_signed(num);
  p[15] = n->lo_digits;
  return true;
}

bool bld_date_btw(sc_blk *sc, const u8 *first, const u8 *second, u32 factor, op code) {
  date_blk b1, b2;
  char m1[kMaskLen], m2[kMaskLen];
  sc_date_mask(first, &b1, m1);
  sc_date_mask(second, &b2, m2);
  const u16 size = static_cast<u16>(79 + b1.msk_len + b2.msk_len);
  u8 *p = emit(sc, code, size);
  if (p == nullptr) return false;
  put_u16le(p + 4, size);
  dblk::encode(p + 8, b1);
  dblk::encode(p + 40, b2);
  put_u32le(p + 72, factor);
  std::memcpy(p + 76, m1, b1.msk_len);
  std::memcpy(p + 76 + b1.msk_len, m2, b2.msk_len);
  return true;
}

bool bld_set_date(sc_blk *sc, const u8 *date) { return emit_dated(sc, op::SET_DATE, date, 39, 36, 4, 38) != nullptr; }

bool bld_set_day(sc_blk *sc, const u8 *dst, const u8 *date, u8 option) {
  return bld_day_name(sc, op::SET_DAY, dst, date, option);
}

bool bld_set_mnth(sc_blk *sc, const u8 *dst, const u8 *date, u8 option) {
  return bld_day_name(sc, op::SET_MNTH, dst, date, option);
}

bool cmpl_date_add(sc_blk *sc, u8 *stmt) {
  const u8 *ops = stmt + dstmt::kOps;
  sc->msg = kMsgDateAdd;
  const u8 unit = ops[2 * fref::kLen];
  // 1. The date.
  u8 date[velt::celem_rec::kLen];
  u8 kind = 0;
  if (!sc_cmpl_ref(sc, ops, date, 1, &kind, kRefNoLit)) return ref_failed(sc);
  if (!is_date(date)) return sc_report(sc, kMsgNotDate);
  if (!unit_fits(date, unit)) return sc_report(sc, kMsgComponents);
  // 2. The number; a constant is a 4-byte binary of 10 digits.
  u8 num[velt::celem_rec::kLen];
  std::memset(num, 0, sizeof num);
  auto *n = reinterpret_cast<DELEM *>(num);
  SET_BLANK(n, sizeof *n);
  INIT_NUM_DELEM(n, 4, 10);
  const u8 *num_ref = ops + fref::kLen;
  const bool cnst = ut_is_all(num_ref + fref::kAp, ' ', 3);
  if (!sc_cmpl_ref(sc, num_ref, num, 2, &kind, cnst ? kRefKeepType : 0)) return ref_failed(sc);
  if (!sc_stack_num(num)) return sc_report(sc, kMsgNotNumber);
  // 4.
  const unit_row *u = unit_of(unit);
  if (u == nullptr) return sc_report(sc, kMsgDateAdd);
  return bld_date_add(sc, date, num, u->factor, u->add) || sc_report(sc, kMsgDateAdd);
}

bool cmpl_date_btw(sc_blk *sc, u8 *stmt) {
  const u8 *ops = stmt + dstmt::kOps;
  sc->msg = kMsgDateBtw;
  const u8 unit = ops[2 * fref::kLen];
  // 1. Both dates, the first read in the universal form when a constant,
  // the second from a copy of the first's reference.
  u8 first[velt::celem_rec::kLen];
  if (!universal_ref(sc, ops, first, 1)) return ref_failed(sc);
  if (!btw_date_ok(sc, first, unit)) return false;
  u8 second[velt::celem_rec::kLen];
  std::memcpy(second, first, sizeof second);
  u8 kind = 0;
  if (!sc_cmpl_ref(sc, ops + fref::kLen, second, 2, &kind, 0)) return ref_failed(sc);
  if (!btw_date_ok(sc, second, unit)) return false;
  // 3.
  const unit_row *u = unit_of(unit);
  if (u == nullptr) return sc_report(sc, kMsgDateBtw);
  return bld_date_btw(sc, first, second, u->factor, u->btw) || sc_report(sc, kMsgDateBtw);
}

bool cmpl_set_date(sc_blk *sc, u8 *stmt) {
  const u8 *ops = stmt + dstmt::kOps;
  sc->msg = kMsgSetDate;
  u8 date[velt::celem_rec::kLen];
  u8 kind = 0;
  if (!sc_cmpl_ref(sc, ops, date, 1, &kind, kRefNoLit)) return ref_failed(sc);
  if (!is_date(date)) return sc_report(sc, kMsgNotDate);
  return bld_set_date(sc, date) || sc_report(sc, kMsgSetDate);
}

bool cmpl_set_day(sc_blk *sc, u8 *stmt) { return cmpl_day_name(sc, stmt, true); }
bool cmpl_set_mnth(sc_blk *sc, u8 *stmt) { return cmpl_day_name(sc, stmt, false); }
