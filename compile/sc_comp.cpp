// COMPUTE and TOTAL: one operation of a source on a destination in place,
// through the two entries of the calculation stack; binary arithmetic when
// both sides are binary, packed otherwise.
#include <cstring>

#include "compile/sc_arith.h"
#include "compile/sc_set.h"
#include "core/ut.h"
#include "process/pc_rec.h"
#include "types/delem.h"

using velt::put_u16le;

namespace {

constexpr u32 kMsgCompute = 101160;
constexpr u32 kMsgTotal = 101780;
constexpr u32 kMsgUnknownAp = 101910;
constexpr u8 kCnvLen = 16;  // the packed number CNV_SRC makes

const DELEM *el(const u8 *celem) { return reinterpret_cast<const DELEM *>(celem); }

bool is_bin(const DELEM *e) { return e->elem_type == ET_BIN; }

bool numeric_side(const DELEM *e) { return sc_stack_num(reinterpret_cast<const u8 *>(e)); }

// The operator; '1' is 'P' and '2' is 'M'; 0 for none.
u8 operator_of(u8 c) {
  if (c == '1') return 'P';
  if (c == '2') return 'M';
  return std::strchr("+-*/PM", c) != nullptr && c != 0 ? c : 0;
}

// A text source of type 1, which only the hash operators convert.
bool text_source(const DELEM *s, u8 oper) { return s->elem_type == ET_ALP && (oper == 'P' || oper == 'M'); }

// Whether the pair of sides can take the operator.
bool pair_ok(const DELEM *d, const DELEM *s, u8 oper) {
  if (!numeric_side(d)) return false;
  const bool text = text_source(s, oper);
  if (!text && !numeric_side(s)) return false;
  if (oper == 'P' && is_bin(d)) return false;
  if (oper == 'M' && is_bin(d) && !text && is_bin(s)) return false;
  return true;
}

u8 *emit6(sc_blk *sc, op code, u8 a, u8 b) {
  u8 *p = inst_alloc(6, nullptr, sc);
  if (p == nullptr) return nullptr;
  std::memset(p, 0, 8);
  put_u16le(p, static_cast<u16>(code));
  p[4] = a;
  p[5] = b;
  return p;
}

bool oprnd(sc_blk *sc, u8 sign, u8 type, u16 len, u8 which, u8 dec) {
  u8 *p = inst_alloc(10, nullptr, sc);
  if (p == nullptr) return false;
  std::memset(p, 0, 12);
  put_u16le(p, static_cast<u16>(op::COMPUTE_OPRND));
  p[4] = sign;
  p[5] = type;
  p[6] = static_cast<u8>(len);
  p[7] = which;
  p[8] = dec;
  return true;
}

// A reference that failed: an unknown application left its ABORT and the
// statement counts as compiled.
bool ref_failed(sc_blk *sc) { return sc->msg == kMsgUnknownAp || sc_report(sc, sc->msg); }

// The source, the operator and the code, for both statements; the
// destination is in register 1.
bool compute_rest(sc_blk *sc, const u8 *ops, const u8 *dst, u32 msg) {
  u8 src[velt::celem_rec::kLen];
  std::memcpy(src, dst, sizeof src);
  u8 kind = 0;
  if (!sc_cmpl_ref(sc, ops + fref::kLen, src, 2, &kind, 0)) return ref_failed(sc);
  sc->msg = msg;
  const u8 oper = operator_of(ops[2 * fref::kLen]);
  if (oper == 0 || !pair_ok(el(dst), el(src), oper)) return sc_report(sc, msg);
  const bool cnv = text_source(el(src), oper);
  if (cnv && !bld_compute_cnv(sc, src)) return sc_report(sc, msg);
  return bld_compute(sc, dst, src, oper, cnv) || sc_report(sc, msg);
}

bool has_totals(u8 owner_type) {
  return owner_type == 3 || owner_type == 4 || owner_type == 6 || owner_type == 7 || owner_type == 9;
}

}  // namespace

bool sc_stack_num(const u8 *celem) {
  const DELEM *e = el(celem);
  if (e->elem_type == ET_PD || e->elem_type == ET_PD_VAR) return true;
  return is_bin(e) && (e->elem_len == 1 || e->elem_len == 2 || e->elem_len == 4);
}

bool bld_compute_cnv(sc_blk *sc, const u8 *src) {
  const u16 len = el(src)->elem_len;
  return emit6(sc, op::CNV_SRC, len > 255 ? 255 : static_cast<u8>(len), 0) != nullptr;
}

bool bld_compute_eval(sc_blk *sc, u8 oper, const u8 *dst, const u8 *src) {
  const DELEM *d = el(dst);
  const u8 dec = d->lo_digits;
  const bool dbin = is_bin(d);
  const bool sbin = is_bin(el(src));
  if (oper == '=') {
    if (dbin && sbin) return emit6(sc, op::BIN_EQ, 0, dec) != nullptr;
    if (dbin) return emit6(sc, op::BIN_PD_EQ, 0, dec) != nullptr;
    // A fixed packed field's digits (a work variable's are its own).
    return emit6(sc, op::PD_EQ, d->elem_type == ET_PD ? sc_pd_digits(dst) : 0, dec) != nullptr;
  }
  if ((oper == 'P' && dbin) || (oper == 'M' && dbin && sbin)) return false;
  if (dbin != sbin && emit6(sc, op::ALTER_ELEM, dbin ? 0 : 1, 0) == nullptr) return false;
  const u8 digits = static_cast<u8>(d->hi_digits + d->lo_digits);
  switch (oper) {
    case 'P':
      return emit6(sc, op::PD_HASH_ADD, digits, dec) != nullptr;
    case 'M':
      return emit6(sc, op::PD_HASH_SUB, digits, dec) != nullptr;
    default:
      break;
  }
  const u8 n = oper == '+' ? 1 : oper == '-' ? 2 : oper == '*' ? 3 : oper == '/' ? 4 : 0;
  if (n == 0) return false;
  if (dbin && sbin) return emit6(sc, op::BIN_MATH, n, dec) != nullptr;
  static constexpr op kPd[] = {op::PD_ADD, op::PD_SUB, op::PD_MUL, op::PD_DIV};
  return emit6(sc, kPd[n - 1], 0, dec) != nullptr;
}

bool bld_compute(sc_blk *sc, const u8 *dst, const u8 *src, u8 oper, bool cnv) {
  const DELEM *d = el(dst);
  const DELEM *s = el(src);
  if (!oprnd(sc, sc_signed(dst), d->elem_type, d->elem_len, 1, d->lo_digits)) return false;
  // A converted text source is a 16-byte packed number without decimals.
  u8 conv[velt::celem_rec::kLen];
  if (cnv) {
    std::memcpy(conv, src, sizeof conv);
    auto *c = reinterpret_cast<DELEM *>(conv);
    c->elem_type = ET_PD;
    c->elem_len = kCnvLen;
    c->lo_digits = 0;
    c->signed_flag = '0';
    src = conv;
    s = c;
  }
  if (!oprnd(sc, sc_signed(src), s->elem_type, s->elem_len, 2, s->lo_digits)) return false;
  return bld_compute_eval(sc, oper, dst, src) && bld_compute_eval(sc, '=', dst, src);
}

bool cmpl_compute(sc_blk *sc, u8 *stmt) {
  const u8 *ops = stmt + dstmt::kOps;
  sc->msg = kMsgCompute;
  u8 dst[velt::celem_rec::kLen];
  u8 kind = 0;
  if (!sc_cmpl_ref(sc, ops, dst, 1, &kind, kRefNoLit)) return ref_failed(sc);
  return compute_rest(sc, ops, dst, kMsgCompute);
}

bool cmpl_total(sc_blk *sc, u8 *stmt) {
  const u8 *ops = stmt + dstmt::kOps;
  sc->msg = kMsgTotal;
  if (!has_totals(stmt[dstmt::kOwnerType])) return bld_nop(sc) || sc_report(sc, kMsgTotal);
  u8 dst[velt::celem_rec::kLen];
  if (!sc_cmpl_sum(sc, ops, dst, 1, 0)) return ref_failed(sc);
  // The total is a packed work variable of 9 bytes with its field's decimals.
  auto *d = reinterpret_cast<DELEM *>(dst);
  d->elem_type = ET_PD_VAR;
  d->elem_len = 9;
  d->fld_class = 1;
  d->token_len = 0;
  return compute_rest(sc, ops, dst, kMsgTotal);
}
