// SET: the destination's address into register 1, the source's into
// register 2, the null test, then the move or conversion that the pair of
// storage groups calls for and, for an alpha destination, the format step.
#include "compile/sc_set.h"

#include <cstring>

#include "core/mark.h"
#include "core/ut.h"
#include "process/pc_rec.h"
#include "types/delem.h"

namespace {

constexpr const char *kModule = "SC";
constexpr u32 kMsgSet = 101690;        // SET cannot store into or read from this type
constexpr u32 kMsgUnknownAp = 101910;  // the application is not known: ABORT at run time
constexpr u8 kPdWork = 16;             // the packed work area the date conversions fill
constexpr u8 kClassGroup = 2;          // field class of a group header

const DELEM *el(const u8 *celem) { return reinterpret_cast<const DELEM *>(celem); }

// The storage groups of the matrix.
enum grp : u8 { kAlpha, kDate, kBinary, kPacked, kLogic, kVar, kNone };

grp group_of(cnv_type t) {
  if (IS_ELEM_ALP(t)) return kAlpha;
  if (IS_ELEM_DATE(t)) return kDate;
  switch (t) {
    case ET_BIN:
      return kBinary;
    case ET_PD:
      return kPacked;
    case ET_LOG:
      return kLogic;
    case ET_PD_VAR:
      return kVar;
    default:
      return kNone;
  }
}

bool has_text_rules(const DELEM *e) {
  return e->token_len != 0 || e->fill_char != ' ' || !BLANK_MSK(e->elem_msk) || e->alignment != 0 ||
         e->wrap_flag != '0';
}

}  // namespace

bool sc_format_step(sc_blk *sc, const u8 *dst, const u8 *src, bool off) {
  const DELEM *s = el(src);
  const grp sg = group_of(s->elem_type);
  if (off) return true;
  if (sg != kLogic && !has_text_rules(el(dst)) && !has_text_rules(s)) return true;
  // Text already in the destination is edited in place; a type 13 source
  // is such text too.
  if (sg == kAlpha || (sg == kBinary && s->token_len != 0))
    return bld_alp_to_alp(sc, dst, s->token_len != 0 ? s->token_len : s->elem_len);
  return bld_fmt_alp(sc, dst, sg == kDate ? 2 : 1);
}

namespace {

bool same_date(const DELEM *d, const DELEM *s) {
  return d->hi_digits == s->hi_digits && d->lo_digits == s->lo_digits && d->elem_len == s->elem_len &&
         d->elem_type == s->elem_type && std::memcmp(d->elem_msk, s->elem_msk, kMaskLen) == 0;
}

u8 cmprs_sign(const u8 *celem) { return el(celem)->signed_flag == '1' ? '1' : 0; }

bool to_alpha(sc_blk *sc, const u8 *dst, const u8 *src, const u8 *src_ref, grp sg, bool off) {
  const DELEM *d = el(dst);
  const DELEM *s = el(src);
  bool ok = true;
  switch (sg) {
    case kAlpha:
      ok = s->elem_len < d->elem_len ? bld_move_char_pad(sc, s->elem_len, static_cast<u16>(d->elem_len - s->elem_len))
                                     : bld_move_char(sc, d->elem_len);
      break;
    case kDate:
      ok = bld_cnv_date(sc, src, op::DATE_TO_ALP);
      break;
    case kBinary:
      ok = s->token_len != 0 ? bld_token_to_alp(sc, reinterpret_cast<const char *>(src_ref + fref::kAp), s->base_name,
                                                0, s->elem_len, d->elem_len)
                             : bld_num_to_alp(sc, src);
      break;
    case kPacked:
    case kVar:
      ok = bld_num_to_alp(sc, src);
      break;
    case kLogic:
      ok = bld_log_to_alp(sc) && bld_ld_len(sc, 1, 1);
      break;
    default:
      return false;
  }
  return ok && sc_format_step(sc, dst, src, off);
}

bool to_date(sc_blk *sc, const u8 *dst, const u8 *src, grp sg) {
  const DELEM *d = el(dst);
  const DELEM *s = el(src);
  switch (sg) {
    case kAlpha:
      return bld_alp_to_date(sc, dst, src);
    case kDate:
      if (d->lo_digits > s->hi_digits || s->lo_digits > d->hi_digits) return true;
      if (same_date(d, s)) return bld_move_char(sc, d->elem_len);
      return bld_date_to_date(sc, dst, src);
    case kBinary:
    case kPacked:
    case kVar:
      return bld_num_to_date(sc, dst, src);
    case kLogic:
      return bld_cnv_date(sc, dst, op::LOG_TO_DATE);
    default:
      return false;
  }
}

bool to_binary(sc_blk *sc, const u8 *dst, const u8 *src, grp sg) {
  const DELEM *d = el(dst);
  const DELEM *s = el(src);
  const u8 dsign = sc_signed(dst);
  switch (sg) {
    case kAlpha:
      return bld_alp_to_bin(sc, s->elem_len, dst) && bld_cmprs_bin(sc, static_cast<u8>(d->elem_len), cmprs_sign(dst));
    case kDate:
      return bld_cnv_date(sc, src, op::DATE_TO_PD) &&
             bld_set_pd_to_bin(sc, d->elem_len, dsign, d->lo_digits, 0, kPdWork, 0);
    case kBinary:
      return bld_set_bin_to_bin(sc, d->elem_len, dsign, d->lo_digits, s->elem_len, sc_signed(src), s->lo_digits);
    case kPacked:
      return bld_set_pd_to_bin(sc, d->elem_len, dsign, d->lo_digits, 0, s->elem_len, s->lo_digits);
    case kLogic:
      return bld_move_bin_log(sc, dst) && bld_cmprs_bin(sc, static_cast<u8>(d->elem_len), cmprs_sign(dst));
    case kVar:
      return bld_set_pd_to_bin(sc, d->elem_len, dsign, d->lo_digits, 1, s->elem_len, 0);
    default:
      return false;
  }
}

bool to_packed(sc_blk *sc, const u8 *dst, const u8 *src, grp sg) {
  const DELEM *d = el(dst);
  const DELEM *s = el(src);
  const u8 digits = sc_pd_digits(dst);
  switch (sg) {
    case kAlpha:
      return bld_move_pd_char(sc, s->elem_len, 1, d->lo_digits) && bld_unxpnd(sc, d->elem_len, digits);
    case kDate:
      return bld_cnv_date(sc, src, op::DATE_TO_PD) && bld_move_pd(sc, d->elem_len, kPdWork, digits);
    case kBinary:
      return bld_set_bin_to_pd(sc, s->elem_len, sc_signed(src), s->lo_digits, 0, d->elem_len, d->lo_digits, digits);
    case kPacked:
      if (d->lo_digits != s->lo_digits) return bld_move_pd_shft(sc, dst, src);
      // A copy only when every value of the source fits the target's digits.
      if (d->elem_len == s->elem_len && digits >= sc_pd_digits(src)) return bld_move_char(sc, d->elem_len);
      return bld_move_pd(sc, d->elem_len, s->elem_len, digits);
    case kLogic:
      return bld_move_fix_log(sc, dst);
    case kVar:
      return bld_move_fix_var(sc, dst);
    default:
      return false;
  }
}

bool to_logic(sc_blk *sc, const u8 *src, grp sg) {
  const DELEM *s = el(src);
  switch (sg) {
    case kAlpha:
      return bld_alp_to_log(sc);
    case kDate:
      return bld_cnv_date(sc, src, op::DATE_TO_LOG);
    case kBinary:
      return bld_bin_to_log(sc, static_cast<u8>(s->elem_len));
    case kPacked:
      return bld_pd_to_log(sc, ET_PD, static_cast<u8>(s->elem_len), s->lo_digits);
    case kLogic:
      return bld_move_log(sc);
    case kVar:
      return bld_pd_to_log(sc, ET_PD_VAR, static_cast<u8>(s->elem_len), 0);
    default:
      return false;
  }
}

bool to_var(sc_blk *sc, const u8 *dst, const u8 *src, grp sg) {
  const DELEM *d = el(dst);
  const DELEM *s = el(src);
  switch (sg) {
    case kAlpha:
      return bld_move_var_char(sc, src);
    case kDate:
      return bld_cnv_date(sc, src, op::DATE_TO_PD) && bld_move_var_fix(sc, kPdWork, 0);
    case kBinary:
      return bld_set_bin_to_pd(sc, s->elem_len, sc_signed(src), s->lo_digits, 1, d->elem_len, d->lo_digits, 0);
    case kPacked:
      return bld_move_var_fix(sc, static_cast<u8>(s->elem_len), s->lo_digits);
    case kLogic:
      return bld_move_var_log(sc);
    case kVar:
      return bld_move_char(sc, d->elem_len);
    default:
      return false;
  }
}

bool report(sc_blk *sc) { return sc_report(sc, sc->msg); }

}  // namespace

bool cmpl_set(sc_blk *sc, u8 *stmt) {
  const u8 *ops = stmt + dstmt::kOps;
  return cmpl_set_move(sc, ops, ops + fref::kLen, false);
}

bool cmpl_set_move(sc_blk *sc, const u8 *dst_ref, const u8 *src_ref, bool scan) {
  // 1.
  sc->msg = kMsgSet;
  sc->skip = nullptr;
  // 2. The destination.
  u8 dst[velt::celem_rec::kLen];
  u8 kind = 0;
  if (!sc_cmpl_ref(sc, dst_ref, dst, 1, &kind, kRefNoLit)) return sc->msg == kMsgUnknownAp || report(sc);
  // 3. The source, starting from the destination so that a constant can
  // take its type; a date destination converts a constant at run time.
  u8 src[velt::celem_rec::kLen];
  std::memcpy(src, dst, sizeof src);
  const grp dg = group_of(el(dst)->elem_type);
  const u32 flags = scan || dg == kDate ? 0 : kRefKeepType;
  // A constant for a date stays text, read as a date at run time.
  const bool date_lit = dg == kDate && ut_is_all(src_ref + fref::kAp, ' ', 3);
  if (date_lit) sc_alpha_start(src);
  if (!sc_cmpl_ref(sc, src_ref, src, scan ? 0 : 2, &kind, flags)) return sc->msg == kMsgUnknownAp || report(sc);
  // 5. A scan column from the scan record.
  if (scan && !bld_scan_ira(sc, el(src)->elem_off, 2)) return report(sc);
  const grp sg = group_of(el(src)->elem_type);
  // 8. Types outside the matrix on either side.
  if (dg == kNone || sg == kNone) {
    sc->msg = kMsgSet;
    return report(sc);
  }
  // 6. A group header is never formatted.
  const bool fmt_off = el(dst)->fld_class == kClassGroup || el(src)->fld_class == kClassGroup;
  // 7.
  // A constant is never null: there is nothing to test.
  if (!(dg == kDate && (sg == kDate || date_lit)) && !bld_set_if_null(sc, src, dst)) return report(sc);
  bool ok = false;
  switch (dg) {
    case kAlpha:
      ok = to_alpha(sc, dst, src, src_ref, sg, fmt_off);
      break;
    case kDate:
      ok = to_date(sc, dst, src, sg);
      break;
    case kBinary:
      ok = to_binary(sc, dst, src, sg);
      break;
    case kPacked:
      ok = to_packed(sc, dst, src, sg);
      break;
    case kLogic:
      ok = to_logic(sc, src, sg);
      break;
    case kVar:
      ok = to_var(sc, dst, src, sg);
      break;
    default:
      velt::sys_err(kModule, __LINE__, "cmpl_set() - unexpected case switch");
  }
  if (!ok) return report(sc);
  // 9.
  sc_patch_skip(sc);
  return true;
}
