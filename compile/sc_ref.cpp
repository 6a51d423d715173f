// Statement operands: the 30-byte field reference compiled into a celem
// and loaded into an address register, literal constants converted to the
// type of their target, summary buckets, and a file's primary key field.
#include <cstring>

#include "compile/sc.h"
#include "core/mark.h"
#include "core/mm.h"
#include "core/ut.h"
#include "process/pc.h"
#include "process/pc_int.h"
#include "process/pc_rec.h"
#include "types/cnv.h"
#include "types/delem.h"
#include "types/lit.h"

using namespace velt;

namespace {

constexpr const char *kModule = "SC";
constexpr u32 kMsgLiteral = 102360;    // a literal constant where a field is required
constexpr u32 kMsgLoad = 100900;       // the load could not be emitted
constexpr u32 kMsgOcc = 102720;        // occurrence out of range or not found
constexpr u32 kMsgOccInst = 102730;    // the occurrence instruction could not be emitted
constexpr u32 kMsgConvert = 102520;    // the literal does not convert
constexpr u32 kMsgUnknownAp = 101910;  // the application is not known
constexpr u32 kSumEntryLen = 28;
constexpr char kAltImage[] = "ALTERNATE IMAGE NUMBER";
// The text of a literal reaches at most to the end of its reference.
constexpr u16 kLitMax = fref::kLen - fref::kName;

const DELEM *elem(const u8 *celem) { return reinterpret_cast<const DELEM *>(celem); }
u32 *slot_of(u8 *celem) { return reinterpret_cast<u32 *>(celem + celem_rec::kIra); }

struct names {
  char ap[4];
  char name[22];
};
names names_of(const u8 *ref) {
  names n{};
  std::memcpy(n.ap, ref + fref::kAp, 3);
  std::memcpy(n.name, ref + fref::kName, 22);
  return n;
}

// Occurrence kinds above 2 (a TEMP reference's blank bytes, the
// transfer's 3) mean no occurrence.
u16 occ_kind(const u8 *ref) {
  const u16 k = get_u16le(ref + fref::kOccKind);
  return k > 2 ? 2 : k;
}

// Compiles the field with pc_fld: the unknown application, with a
// register, compiles into ABORT 101910 so that the statement fails at run
// time.
bool compile_field(sc_blk *sc, const names &n, u8 *celem, u8 reg) {
  em *m = sc->pcb->module.get();
  if (pc_fld(n.ap, n.name, 0, celem, sc->pc)) return true;
  if (m->status == static_cast<i32>(kMsgUnknownAp)) {
    if (reg != 0) {
      put_u32le(celem + celem_rec::kIra, 0);
      bld_abort(sc, kMsgUnknownAp);
    }
    sc->msg = kMsgUnknownAp;
  } else {
    sc->msg = static_cast<u32>(m->status);
  }
  return false;
}

// The occurrence variable of a reference of kind 1: the predefined field
// whose 1- or 2-character name stands at the reference's start.
bool occ_var(sc_blk *sc, const u8 *ref, u8 *var) {
  char name[22];
  SET_BLANK(name, 22);
  std::memcpy(name, ref + fref::kOcc, 2);
  return pc_fld("0LA", name, 0, var, sc->pc);
}

bool fail(sc_blk *sc, u32 msg) {
  sc->msg = msg;
  return false;
}

}  // namespace

bool sc_cmpl_ref(sc_blk *sc, const u8 *ref, u8 *celem, u8 reg, u8 *kind, u32 flags) {
  // 1. A literal constant.
  if (ut_is_all(ref + fref::kAp, ' ', 3)) {
    *kind = kRefLiteral;
    if (flags & kRefNoLit) return fail(sc, kMsgLiteral);
    u16 len = (flags & kRefLitLen) ? get_u16le(ref + fref::kOcc) : 22;
    if (len > kLitMax) len = kLitMax;
    if (!sc_cmpl_cnst(sc, reinterpret_cast<const char *>(ref + fref::kName), len, celem,
                      (flags & kRefKeepType) ? 1 : 0))
      return false;
    if (reg != 0 && !bld_cnst(sc, slot_of(celem), reg)) return fail(sc, kMsgLoad);
    return true;
  }
  // 2. A predefined field of the runtime application, or a field.
  const names n = names_of(ref);
  *kind = std::memcmp(n.ap, "0LA", 3) == 0 ? kRefPredef : kRefField;
  if (*kind == kRefPredef && std::memcmp(n.name, kAltImage, sizeof kAltImage - 1) == 0) sc->flags |= kScAltImage;
  // 3. The field.
  if (!compile_field(sc, n, celem, reg)) return false;
  const DELEM *e = elem(celem);
  // 4. A field of usage type 1 where only fields are allowed.
  if (flags == kRefNoLit && e->usage_type == 1) return fail(sc, kMsgLiteral);
  // 5. A copy of the data area instead of the field's own.
  if (flags == 8 || flags == 22)
    put_u32le(celem + celem_rec::kIra, pc_get_ira(sc->pc, n.ap, e->elem_no, flags == 8 ? 3 : 2, e->elem_off));
  // 6. The occurrence.
  const u16 okind = occ_kind(ref);
  const i16 occ = static_cast<i16>(get_u16le(ref + fref::kOcc));
  if (okind != 1) {
    if (okind == 2 || occ == 0 || occ == 1) {
      if (reg != 0 && !bld_ira(sc, slot_of(celem), reg)) return fail(sc, kMsgOcc);
      return true;
    }
    // A negative occurrence would address before the field.
    if (occ < 0 || occ > e->occurs) return fail(sc, kMsgOcc);
    if (reg != 0 && !bld_ira_occ(sc, get_u32le(celem + celem_rec::kIra), e->elem_len, static_cast<u16>(occ), reg))
      return fail(sc, kMsgOcc);
    return true;
  }
  if (reg != 0 && !bld_ira(sc, slot_of(celem), reg)) return fail(sc, kMsgLoad);
  u8 var[celem_rec::kLen];
  if (!occ_var(sc, ref, var)) return fail(sc, kMsgOcc);
  if (reg == 0) return true;
  const u32 vira = get_u32le(var + celem_rec::kIra);
  const bool ok = elem(var)->elem_type == ET_BIN ? bld_occ_bin(sc, vira, reg, e->elem_len, e->occurs)
                                                 : bld_occ_pd(sc, vira, reg, e->elem_len, e->occurs);
  return ok || fail(sc, kMsgOccInst);
}

bool sc_cmpl_cnst(sc_blk *sc, const char *text, u16 len, u8 *celem, u8 keep) {
  em *m = sc->pcb->module.get();
  auto *e = reinterpret_cast<DELEM *>(celem);
  const bool blank = ut_is_all(text, ' ', len);
  // 2. A blank literal for a work field: its null value.
  if (blank && e->wrk_flag == '1') {
    put_u32le(celem + celem_rec::kIra, get_u32le(celem + celem_rec::kNull));
    return true;
  }
  // 3. The target's conversion.
  const char ap[4] = {m->ap[0], m->ap[1], m->ap[2], 0};
  const char ver[3] = {m->ver[0], m->ver[1], 0};
  DELEM target = *e;
  cnv_blk b{};
  if (!cv_get_cnv(&b, &target, ap, ver)) {
    sys_err(kModule, __LINE__, "sc_cmpl_cnst() - bad celem");
    return false;
  }
  // 4. The literal of a token field is the token number: a signed binary.
  if (IS_ELEM_ALP(b.cnv_type) && b.sec.alp.token_grp != 0 && b.sec.alp.token_text == 0) {
    DELEM num;
    const u8 digits = e->elem_len == 1 ? 3 : e->elem_len == 2 ? 5 : 10;
    INIT_NUM_DELEM(&num, e->elem_len, digits);
    SET_BLANK(num.null_text, sizeof num.null_text);
    std::memcpy(num.null_text, "-1", 2);
    b = cnv_blk{};
    cv_get_cnv(&b, &num, ap, ver);
    keep = 1;
  } else if (IS_ELEM_ALP(b.cnv_type)) {
    b.sec.alp.token_grp = 0;
    b.sec.alp.token_kind = 0;
  }
  // 5. A blank literal for a numeric field with a null value.
  const char *src = text;
  u16 src_len = len;
  if (blank && IS_ELEM_NUM(e->elem_type) && e->null_text[0] != ' ') {
    src = e->null_text;
    src_len = sizeof e->null_text;
  }
  // 6. The conversion, into the module's pool.
  char *copy = static_cast<char *>(MM_ALLOC(sc->pc->pool, src_len));
  std::memcpy(copy, src, src_len);
  b.dspl = copy;
  b.dspl_len = src_len;
  u8 shared = 0;
  if (!cv_get_universal(&b, keep, &shared, m->pool.get())) {
    put_u32le(celem + celem_rec::kIra, 0);
    sc->msg = kMsgConvert;
    return false;
  }
  // 7. Without keep type the celem takes the constant's own form.
  if (!keep) {
    e->elem_type = static_cast<cnv_type>(b.cnv_type);
    e->elem_len = b.int_len;
    if (IS_ELEM_DATE(b.cnv_type)) {
      e->hi_digits = b.sec.dat.hi;
      e->lo_digits = b.sec.dat.lo;
      std::memcpy(e->elem_msk, b.sec.dat.msk, sizeof e->elem_msk);
    } else if (IS_ELEM_NUM(b.cnv_type)) {
      e->hi_digits = b.sec.num[2];
      e->lo_digits = b.sec.num[3];
    } else if (IS_ELEM_ALP(b.cnv_type)) {
      std::memcpy(e->elem_msk, b.sec.alp.msk, sizeof e->elem_msk);
      e->fill_char = b.sec.alp.fill;
    }
  }
  // 8. The constant.
  put_u32le(celem + celem_rec::kIra, pc_put_cnst(m, static_cast<const u8 *>(b.int_addr.get()), b.int_len, shared));
  return true;
}

bool sc_cmpl_sum(sc_blk *sc, const u8 *ref, u8 *celem, u8 reg, u8 sum_kind) {
  if (ut_is_all(ref + fref::kAp, ' ', 3)) return fail(sc, kMsgLiteral);
  const names n = names_of(ref);
  if (!compile_field(sc, n, celem, reg)) return false;
  const DELEM *e = elem(celem);
  const u16 okind = occ_kind(ref);
  const i16 occ = static_cast<i16>(get_u16le(ref + fref::kOcc));
  if (okind == 0 && (occ < 0 || occ > e->occurs)) return fail(sc, kMsgOcc);
  const u16 pass = okind == 0 && occ > 1 ? static_cast<u16>(occ) : 1;
  const u16 sum = pc_sum_ref(n.ap, celem, pass, sum_kind, sc->pc);
  if (!bld_ira_sum(sc, sum, reg)) return fail(sc, kMsgOcc);
  if (okind == 1) {
    u8 var[celem_rec::kLen];
    if (!occ_var(sc, ref, var)) return fail(sc, kMsgOcc);
    const u32 vira = get_u32le(var + celem_rec::kIra);
    const bool ok = elem(var)->elem_type == ET_BIN ? bld_occ_bin(sc, vira, reg, kSumEntryLen, e->occurs)
                                                   : bld_occ_pd(sc, vira, reg, kSumEntryLen, e->occurs);
    if (!ok) return fail(sc, kMsgOccInst);
  }
  return bld_ira_bucket(sc, reg);
}

bool sc_get_primary_key(sc_blk *sc, u8 *ref, const char *ap, const char *file) {
  em *m = sc->pcb->module.get();
  const char apz[4] = {ap[0], ap[1], ap[2], 0};
  u8 *cap = pc_ap(apz, m);
  if (cap == nullptr) {
    m->status = static_cast<i32>(kMsgUnknownAp);
    return false;
  }
  auto design = [&](cap_slot s) {
    u8 *slot = cap + cap_rec::kSlots + 4 * s;
    arb *a = static_cast<arb *>(from_off(get_u32le(slot)));
    return a != nullptr ? a : pc_open_src(sc->pc, cap, slot);
  };
  arb *el = design(kSlotElement);
  arb *fi = design(kSlotFile);
  if (el == nullptr || fi == nullptr) return false;
  u8 frec[dfile::kLen];
  SET_BLANK(frec, sizeof frec);
  std::memcpy(frec + dfile::kName, file, 8);
  if (!pc_read_key(fi, 0, frec, sizeof frec) || frec[dfile::kKeyCnt] == 0) return false;
  DELEM e;
  std::memcpy(e.fi_name, file, 8);
  e.seq_no = get_u32le(frec + dfile::kKeySeq);
  if (!pc_read_key(el, 2, reinterpret_cast<u8 *>(&e), sizeof e)) return false;
  std::memset(ref, 0, fref::kLen);
  put_u16le(ref + fref::kOccKind, 2);
  std::memcpy(ref + fref::kAp, ap, 3);
  std::memcpy(ref + fref::kName, e.elem_name, 22);
  ref[fref::kLen - 1] = ' ';
  return true;
}
