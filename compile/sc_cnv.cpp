// CNV BIN (numbers to and from the raw bytes of a short text field) and
// CNV TEXT (a field, all occurrences of a field, or every field of a
// record, to or from display text), each instruction carrying the whole
// conversion block of its field.
#include <cstring>
#include <vector>

#include "compile/sc_set.h"
#include "core/mark.h"
#include "core/ut.h"
#include "fms/fm.h"
#include "fms/fms.h"
#include "process/pc.h"
#include "process/pc_err.h"
#include "process/pc_int.h"
#include "process/pc_rec.h"
#include "types/delem.h"
#include "types/num.h"

using velt::get_u16le;
using velt::get_u32le;
using velt::put_u16le;
using velt::put_u32le;

namespace {

constexpr u32 kMsgCnvBin = 101100;
constexpr u32 kMsgCnvText = 101120;
constexpr u32 kMsgUnknownAp = 101910;
constexpr u32 kMsgTooLong = 102250;
constexpr u32 kMsgNumber = 102320;
constexpr u32 kMsgLiteral = 102360;
constexpr u32 kMsgKind = 102660;
constexpr u32 kMsgTooBig = 200120;
constexpr u32 kMsgNoRoom = 100690;
constexpr u16 kLitName = 22;

const DELEM *el(const u8 *celem) { return reinterpret_cast<const DELEM *>(celem); }

bool report(sc_blk *sc, u32 msg) { return sc_report(sc, msg); }

bool is_lit(const u8 *ref) { return ut_is_all(ref + fref::kAp, ' ', 3); }

// The application id of a reference, or null when blank.
const char *ap_of(const u8 *ref, char *buf) {
  if (is_lit(ref)) return nullptr;
  std::memcpy(buf, ref + fref::kAp, 3);
  buf[3] = 0;
  return buf;
}

// The whole number of a CNV BIN constant: blanks, an optional sign before
// or after the digits, blanks. 0 with *value set, or the message.
u32 read_number(const char *text, u32 len, u32 *value) {
  u32 i = 0;
  while (i < len && text[i] == ' ') ++i;
  if (i == len) return kMsgNumber;
  bool negative = false, lead = false;
  if (text[i] == '-' || text[i] == '+') {
    negative = text[i] == '-';
    lead = true;
    ++i;
  }
  if (i == len || text[i] < '0' || text[i] > '9') return kMsgNumber;
  u64 v = 0;
  for (; i < len && text[i] >= '0' && text[i] <= '9'; ++i) {
    v = v * 10 + static_cast<u64>(text[i] - '0');
    if (v > 0xFFFFFFFFull) return kMsgTooBig;
  }
  if (!lead && i < len && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  for (; i < len; ++i)
    if (text[i] != ' ') return kMsgNumber;
  if (negative && v > 2147483647ull) return kMsgNumber;
  *value = negative ? static_cast<u32>(-static_cast<i64>(v)) : static_cast<u32>(v);
  return 0;
}

}  // namespace

bool ib_celem_to_cnv(sc_blk *sc, const u8 *celem, cnv_blk *out, const char *ap) {
  em *m = sc->pcb->module.get();
  const char mod_ap[4] = {m->ap[0], m->ap[1], m->ap[2], 0};
  const char ver[3] = {m->ver[0], m->ver[1], 0};
  const DELEM *e = el(celem);
  sitm s{};
  cv_bld_sitm(&s, e, nullptr, ap != nullptr ? ap : mod_ap, ver);
  // One display item of the field's length at row 1, column 1.
  const u16 len = e->token_len != 0 ? e->token_len : e->elem_len;
  s.row = 1;
  s.col = 1;
  s.rows = 1;
  s.cols = len;
  // A number without a display mask of its own keeps the edit mask that
  // stands for it.
  const bool number = IS_ELEM_NUM(s.type);
  if (!number) std::memcpy(s.dspl_msk, e->elem_dspl_msk, kMaskLen);
  s.align = e->alignment;
  if (!cv_cmpl(out, &s, nullptr)) return false;
  // The text keeps every decimal a binary or packed field holds: a mask
  // with fewer is widened to them, keeping its integer positions. A work
  // variable carries its decimals in its value.
  const cv_num_sec *n = num_sec(out);
  if (number && s.type != ET_PD_VAR && n->dec_pos < s.lo) {
    s.msk_fixed = 0;
    s.extra_int = static_cast<u8>(n->int_pos > s.hi ? n->int_pos - s.hi : 0);
    if (!cv_cmpl(out, &s, nullptr)) return false;
  }
  // Compiled, not loaded: the instruction points the block at the field.
  out->int_addr = nullptr;
  out->alt_addr = nullptr;
  out->cnst_addr = nullptr;
  out->dspl = nullptr;
  out->int_ind = 0;
  out->alt_ind = 0;
  return true;
}

bool bld_cnv_bin(sc_blk *sc, const u8 *dst, const u8 *src, u8 is_cnst, u32 value, const char *ap) {
  const DELEM *d = el(dst);
  const DELEM *s = el(src);
  cnv_blk b{};
  if (IS_ELEM_NUM(d->elem_type)) {
    if (!ib_celem_to_cnv(sc, src, &b, ap)) return false;
    u8 *p = inst_alloc(216, nullptr, sc);
    if (p == nullptr) return false;
    std::memset(p, 0, 216);
    put_u16le(p, static_cast<u16>(op::CNV_BIN_N_A));
    p[4] = d->elem_type;
    p[5] = static_cast<u8>(d->elem_len);
    p[6] = is_cnst ? 0 : d->lo_digits;
    p[7] = d->elem_type == ET_PD ? sc_pd_digits(dst) : 0;
    std::memcpy(p + 8, &b, sizeof b);
    p[212] = static_cast<u8>(s->elem_len);
    p[213] = is_cnst ? 1 : 0;
    return true;
  }
  if (!ib_celem_to_cnv(sc, dst, &b, ap)) return false;
  u8 *p = inst_alloc(220, nullptr, sc);
  if (p == nullptr) return false;
  std::memset(p, 0, 220);
  put_u16le(p, static_cast<u16>(op::CNV_BIN_A_N));
  std::memcpy(p + 4, &b, sizeof b);
  p[208] = static_cast<u8>(d->elem_len);
  p[209] = s->elem_type;
  p[210] = static_cast<u8>(s->elem_len);
  p[211] = is_cnst ? 0 : s->lo_digits;
  p[212] = is_cnst ? 1 : 0;
  put_u32le(p + 216, is_cnst ? value : 0);
  return true;
}

bool cmpl_cnv_bin(sc_blk *sc, u8 *stmt) {
  const u8 *ops = stmt + dstmt::kOps;
  const u8 *op2 = ops + fref::kLen;
  sc->msg = kMsgCnvBin;
  u8 kind = 0;
  // 1. The destination.
  u8 dst[velt::celem_rec::kLen];
  if (!sc_cmpl_ref(sc, ops, dst, 1, &kind, kRefNoLit)) return sc->msg == kMsgUnknownAp || report(sc, sc->msg);
  // 2. The source; a constant is text.
  u8 src[velt::celem_rec::kLen];
  std::memcpy(src, dst, sizeof src);
  const bool lit = is_lit(op2);
  if (lit) sc_alpha_start(src);
  if (!sc_cmpl_ref(sc, op2, src, 2, &kind, 0)) return sc->msg == kMsgUnknownAp || report(sc, sc->msg);
  const cnv_type dt = el(dst)->elem_type;
  const cnv_type st = el(src)->elem_type;
  u32 value = 0;
  char ap_buf[4];
  const char *ap;
  if (IS_ELEM_NUM(dt)) {
    // 3. Raw bytes of at most 4 characters into a number.
    if (!lit && !IS_ELEM_ALP(st)) return report(sc, kMsgKind);
    if (el(src)->elem_len > 4) return report(sc, kMsgTooLong);
    ap = ap_of(op2, ap_buf);
  } else if (IS_ELEM_ALP(dt)) {
    // 4. A number, or a constant read from the operand's name.
    if (!lit && !IS_ELEM_NUM(st)) return report(sc, kMsgKind);
    if (lit) {
      const u32 msg = read_number(reinterpret_cast<const char *>(op2 + fref::kName), kLitName, &value);
      if (msg != 0) return report(sc, msg);
    }
    ap = ap_of(ops, ap_buf);
  } else {
    // 5.
    return report(sc, kMsgKind);
  }
  // 6.
  return bld_cnv_bin(sc, dst, src, lit ? 1 : 0, value, ap) || report(sc, kMsgCnvBin);
}

bool bld_cnv_text(sc_blk *sc, const u8 *op1, const u8 *op2, u8 counted, u16 occs, u8 dir, u8 rec_mode, const char *ap1,
                  const char *ap2, u32 *cols) {
  const u8 *fld = dir == 0 ? op1 : op2;
  const u8 *txt = dir == 0 ? op2 : op1;
  cnv_blk b{};
  if (!ib_celem_to_cnv(sc, fld, &b, dir == 0 ? ap1 : ap2)) return false;
  const u16 occ_len = counted == 0 ? 0 : el(counted == 1 ? op1 : op2)->elem_len;
  const bool token_alpha = b.cnv_type == ET_ALP && b.sec.alp.token_grp != 0;
  if (!token_alpha) {
    // A counted field takes the length of all its occurrences.
    auto len_of = [&](const u8 *c) {
      const bool all = (counted == 1 && c == op1) || (counted == 2 && c == op2);
      return static_cast<u32>(el(c)->elem_len) * (all ? occs + 1u : 1u);
    };
    const u32 tlen = len_of(txt);
    const u32 flen = len_of(fld);
    if (!rec_mode) b.dspl_len = static_cast<u16>(tlen);
    // Text takes the smaller of the two lengths; any other field keeps its
    // storage length and the width of its display mask.
    if (IS_ELEM_ALP(b.cnv_type)) {
      const u32 n = flen < tlen ? flen : tlen;
      b.int_len = static_cast<u16>(n);
      b.cols = n;
    }
    if (dir == 1 && counted != 0) {
      b.rows = occs + 1u;
      b.cols = occ_len;
      b.pitch = occ_len;
      if (counted == 1 && IS_ELEM_ALP(b.cnv_type)) b.sec.alp.align |= kAlnWord;
    }
  }
  u8 *p = inst_alloc(260, nullptr, sc);
  if (p == nullptr) return false;
  std::memset(p, 0, 260);
  put_u16le(p, static_cast<u16>(op::CNV_TEXT));
  put_u32le(p + 4, sc->shift);
  std::memcpy(p + 8, &b, sizeof b);
  p[212] = static_cast<u8>(occ_len);
  p[213] = counted == 1 ? 1 : 0;
  p[214] = dir;
  p[215] = rec_mode;
  std::memcpy(p + 216, el(op1)->elem_name, 22);
  std::memcpy(p + 238, el(op2)->elem_name, 22);
  if (cols != nullptr) *cols = b.cols;
  return true;
}

namespace {

// A reference to occurrence occ of the field of the reference (kind 2: none).
void with_occ(u8 *out, const u8 *ref, i16 occ, u16 kind) {
  std::memcpy(out, ref, fref::kLen);
  put_u16le(out + fref::kOcc, static_cast<u16>(occ));
  put_u16le(out + fref::kOccKind, kind);
}

// The further occurrences of the field of a reference.
u16 further_occs(sc_blk *sc, const u8 *ref) {
  char ap[4];
  ap_of(ref, ap);
  char name[22];
  std::memcpy(name, ref + fref::kName, 22);
  u8 tmp[velt::celem_rec::kLen];
  u16 n = 0;
  while (n < 0xFFFE && pc_fld(ap, name, static_cast<u16>(n + 2), tmp, sc->pc)) ++n;
  return n;
}

bool no_occ(const u8 *ref) { return get_u16le(ref + fref::kOcc) == 0 && get_u16le(ref + fref::kOccKind) == 0; }

bool field_mode(sc_blk *sc, const u8 *op1, const u8 *op2, const u8 *c1) {
  // 1. The field given without an occurrence goes over all of them.
  u8 counted = 0;
  u16 occs = 0;
  if (no_occ(op1)) {
    occs = further_occs(sc, op1);
    counted = occs > 0 ? 1 : 0;
  } else if (no_occ(op2)) {
    occs = further_occs(sc, op2);
    counted = occs > 0 ? 2 : 0;
  }
  // 2. An alpha operand 1 is the text, and must be plain text.
  u8 dir = 0;
  if (IS_ELEM_ALP(el(c1)->elem_type)) {
    const DELEM *t = el(c1);
    if ((t->elem_type != ET_ALP && t->elem_type != ET_ALP_ITEM) || t->token_len != 0 || t->wrap_flag == '1' ||
        !BLANK_MSK(t->elem_dspl_msk))
      return report(sc, kMsgCnvText);
    dir = 1;
  }
  // 3. Both into their registers.
  u8 r1[velt::celem_rec::kLen], r2[velt::celem_rec::kLen];
  u8 kind = 0;
  if (!sc_cmpl_ref(sc, op1, r1, 1, &kind, kRefNoLit) || !sc_cmpl_ref(sc, op2, r2, 2, &kind, kRefNoLit))
    return report(sc, sc->msg);
  // 4.
  char a1[4], a2[4];
  return bld_cnv_text(sc, r1, r2, counted, occs, dir, 0, ap_of(op1, a1), ap_of(op2, a2), nullptr) ||
         report(sc, kMsgCnvText);
}

bool record_mode(sc_blk *sc, u8 *stmt, const u8 *op1, const u8 *op2, bool f1, bool f2) {
  if (!f1 && !f2) return report(sc, sc->msg);
  // The record side: operand 1 (the destination) or operand 2 (the source).
  const u8 dir = f1 ? 1 : 0;
  const u8 *rec_ref = dir == 0 ? op1 : op2;
  const u8 *txt_ref = dir == 0 ? op2 : op1;
  const u8 txt_reg = dir == 0 ? 2 : 1;
  const u8 fld_reg = dir == 0 ? 1 : 2;
  char ap[4];
  ap_of(rec_ref, ap);
  em *m = sc->pc->m;
  u8 *cap = pc_ap(ap, m);
  char file[9];
  std::memcpy(file, rec_ref + fref::kName, 8);
  file[8] = 0;
  u8 *cfi = nullptr;
  if (cap == nullptr || !pc_fi(cap, file, &cfi, sc->pc)) return report(sc, static_cast<u32>(m->status));
  u8 txt[velt::celem_rec::kLen];
  u8 kind = 0;
  if (!sc_cmpl_ref(sc, txt_ref, txt, 0, &kind, kRefNoLit)) return report(sc, sc->msg);
  u8 *slot = cap + velt::cap_rec::kSlots + 4 * velt::kSlotElement;
  arb *ea = static_cast<arb *>(velt::from_off(get_u32le(slot)));
  if (ea == nullptr) ea = pc_open_src(sc->pc, cap, slot);
  if (ea == nullptr) return report(sc, kMsgCnvText);
  // The file's elements in sequence order.
  DELEM e;
  SET_BLANK(&e, sizeof e);
  std::memcpy(e.fi_name, rec_ref + fref::kName, 8);
  e.seq_no = 0;
  ea->rec = reinterpret_cast<u8 *>(&e);
  ea->max_len = sizeof e;
  ea->key_num = 2;
  ea->key_end = nullptr;
  ea->options = 0;
  std::vector<DELEM> elems;
  if (fm_start(ea)) {
    for (;;) {
      ea->rec = reinterpret_cast<u8 *>(&e);
      ea->max_len = sizeof e;
      ea->options = 0;
      if (!fm_rdnxt(ea) || std::memcmp(e.fi_name, rec_ref + fref::kName, 8) != 0) break;
      if (e.fld_class >= 2 && e.fld_class <= 5) continue;
      elems.push_back(e);
    }
  }
  u32 off = 0;
  bool ok = true;
  for (const DELEM &d : elems) {
    u8 ref[fref::kLen];
    with_occ(ref, rec_ref, 0, 2);
    std::memcpy(ref + fref::kName, d.elem_name, 22);
    u8 fld[velt::celem_rec::kLen];
    // An element that does not compile has no conversion: its error
    // names it, and nothing stands in its place.
    if (!sc_cmpl_ref(sc, ref, fld, fld_reg, &kind, 0)) {
      pc_add_cmpl_err(sc->pc, kCeStmt, stmt, static_cast<i32>(kMsgCnvText), d.elem_name, 22);
      ok = false;
      continue;
    }
    u8 t[velt::celem_rec::kLen];
    u32 cols = 0;
    const bool done = sc_cmpl_ref(sc, txt_ref, t, txt_reg, &kind, kRefNoLit) && bld_offset_reg(sc, txt_reg, off) &&
                      bld_cnv_text(sc, dir == 0 ? fld : t, dir == 0 ? t : fld, 0, 0, dir, 1, ap, ap, &cols);
    if (!done) return report(sc, kMsgCnvText);
    off += cols + 1;
  }
  if (off > el(txt)->elem_len) return report(sc, kMsgNoRoom);
  return ok;
}

}  // namespace

bool cmpl_cnv_text(sc_blk *sc, u8 *stmt) {
  const u8 *ops = stmt + dstmt::kOps;
  const u8 *op1 = ops;
  const u8 *op2 = ops + fref::kLen;
  sc->msg = kMsgCnvText;
  if (is_lit(op1) || is_lit(op2)) return report(sc, kMsgLiteral);
  // 1. The applications, then each operand as a field.
  for (const u8 *r : {op1, op2}) {
    char ap[4];
    ap_of(r, ap);
    if (pc_ap(ap, sc->pc->m) == nullptr) return bld_abort(sc, kMsgUnknownAp) || report(sc, kMsgCnvText);
  }
  u8 c1[velt::celem_rec::kLen], c2[velt::celem_rec::kLen];
  u8 kind = 0;
  const bool f1 = sc_cmpl_ref(sc, op1, c1, 0, &kind, kRefNoLit);
  const bool f2 = sc_cmpl_ref(sc, op2, c2, 0, &kind, kRefNoLit);
  if (f1 && f2) return field_mode(sc, op1, op2, c1);
  sc->msg = kMsgCnvText;
  return record_mode(sc, stmt, op1, op2, f1, f2);
}
