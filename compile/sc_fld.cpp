// The other field statements: SET TEMP (substrings through a temporary
// text field), SET TOT (a total into a field), STORE and RESTORE (a field
// or a record and its save copy), APPEND, and the position operands that
// load the length registers.
#include <cstring>

#include "compile/sc_set.h"
#include "core/mark.h"
#include "core/ut.h"
#include "fms/fms.h"
#include "process/pc.h"
#include "process/pc_rec.h"
#include "types/delem.h"

using velt::get_u16le;
using velt::get_u32le;

namespace {

// Turns field statements into instructions. Each compiler puts its own message into sc->msg as the
// default, then compiles its references so that the destination goes to register 1 and the source
// to register 2. The builder called last emits the instruction that works on those registers, with
// lengths taken from the compiled descriptors. Failures end in report, except an unknown
// application, which counts as compiled.
constexpr u32 kMsgSetTemp = 101730;
constexpr u32 kMsgSetTot = 101740;
constexpr u32 kMsgStore = 101750;
constexpr u32 kMsgRestore = 101620;
constexpr u32 kMsgAppend = 100980;
// Also a marker: ref_failed looks for this number in sc->msg to tell a compiled ABORT from a real
// failure.
constexpr u32 kMsgUnknownAp = 101910;
constexpr u32 kMsgNotText = 102230;
constexpr u32 kMsgNoAp = 102270;
constexpr u32 kMsgFile = 102440;
constexpr u32 kMsgKeyword = 102460;
constexpr u32 kMsgLiteral = 102360;
constexpr u32 kMsgOption = 102960;
constexpr u16 kVerbStore = 75;

const DELEM *el(const u8 *celem) { return reinterpret_cast<const DELEM *>(celem); }

bool report(sc_blk *sc) { return sc_report(sc, sc->msg); }
bool report(sc_blk *sc, u32 msg) { return sc_report(sc, msg); }

// A failed reference: an unknown application left its ABORT and succeeds.
bool ref_failed(sc_blk *sc) { return sc->msg == kMsgUnknownAp || report(sc); }

// The owner types whose statements hold totals: output, action,
// subroutine, update and inquiry processes.
bool has_totals(u8 owner_type) {
  return owner_type == 3 || owner_type == 4 || owner_type == 6 || owner_type == 7 || owner_type == 9;
}

}  // namespace

// Loads a position or count into length register reg. The operand is two bytes of value or name,
// then two bytes of kind: 1 is a variable of application 0LA, 0 a constant checked here, and any
// other kind loads min. It returns false without reporting, so the caller must report.
bool cmpl_ndx(sc_blk *sc, const u8 *pos, u8 reg, u16 min, u16 max) {
  const i16 value = static_cast<i16>(get_u16le(pos));
  const u16 kind = get_u16le(pos + 2);
  if (kind == 1) {
    char name[22];
    SET_BLANK(name, sizeof name);
    std::memcpy(name, pos, 2);
    u8 var[velt::celem_rec::kLen];
    if (!pc_fld("0LA", name, 0, var, sc->pc)) return false;
    const u32 ira = get_u32le(var + velt::celem_rec::kIra);
    return el(var)->elem_type == ET_BIN ? bld_ld_len_bin(sc, ira, reg, min, max)
                                        : bld_ld_len_pd_var(sc, ira, reg, min, max);
  }
  if (kind == 0) {
    // A max of 0 means no upper limit. The value was read as signed, so with min 0 the bytes FF FF
    // give -1 and are refused.
    if (value < static_cast<i32>(min) || (max != 0 && value > static_cast<i32>(max))) return false;
    return bld_ld_len(sc, static_cast<u16>(value), reg);
  }
  return bld_ld_len(sc, min, reg);
}

// Operands: position in the temporary field at 0, count at 4, keyword at 8, position in the field
// at 12, the field's reference at 16, and five characters of the temporary field's name at 46.
bool cmpl_set_temp(sc_blk *sc, u8 *stmt) {
  const u8 *ops = stmt + dstmt::kOps;
  sc->msg = kMsgSetTemp;
  // 1. The direction.
  bool from;
  if (std::memcmp(ops + 8, "FROM", 4) == 0)
    from = true;
  else if (std::memcmp(ops + 8, "INTO", 4) == 0)
    from = false;
  else
    return report(sc, kMsgKeyword);
  // FROM copies the field into the temporary field, so the field is the source in register 2; INTO
  // reverses the roles.
  const u8 fld_reg = from ? 2 : 1;
  // 2. The field.
  u8 fld[velt::celem_rec::kLen];
  sc_alpha_start(fld);
  u8 kind = 0;
  if (!sc_cmpl_ref(sc, ops + 16, fld, fld_reg, &kind, from ? 0 : kRefNoLit)) return ref_failed(sc);
  const cnv_type t = el(fld)->elem_type;
  if (t != ET_ALP && t != ET_ALP_NOCNV && t != ET_DATE_ALP_JUL && t != ET_DATE_ALP) return report(sc, kMsgSetTemp);
  // 3. The temporary field.
  u8 ref[fref::kLen];
  std::memset(ref, 0, sizeof ref);
  velt::put_u16le(ref + fref::kOccKind, 2);
  std::memcpy(ref + fref::kAp, "0LA", 3);
  SET_BLANK(ref + fref::kName, 22);
  std::memcpy(ref + fref::kName, "TEMP ", 5);
  // The characters 00001 give the name TEMP 00001, padded with blanks to 22.
  std::memcpy(ref + fref::kName + 5, ops + 46, 5);
  u8 tmp[velt::celem_rec::kLen];
  if (!sc_cmpl_ref(sc, ref, tmp, from ? 1 : 2, &kind, from ? kRefNoLit : 0)) return ref_failed(sc);
  // 4. The positions and the count.
  sc->msg = kMsgSetTemp;
  const u8 *dst_pos = from ? ops : ops + 12;
  const u8 *src_pos = from ? ops + 12 : ops;
  // Register 1 gets the destination's position, 2 the source's and 3 the count. With both limits
  // 0, a constant only has to be non-negative.
  if (!cmpl_ndx(sc, dst_pos, 1, 0, 0) || !cmpl_ndx(sc, src_pos, 2, 0, 0) || !cmpl_ndx(sc, ops + 4, 3, 0, 0))
    return report(sc, kMsgSetTemp);
  // 5.
  const u8 *dst = from ? tmp : fld;
  const u8 *src = from ? fld : tmp;
  return bld_set_temp(sc, el(dst)->elem_len, el(src)->elem_len) || report(sc, kMsgSetTemp);
}

// An owner without totals gets a no-operation and counts as compiled. Otherwise sc->skip is
// cleared before the operands and patched after the conversion, so a jump recorded there lands
// behind the whole assignment.
bool cmpl_set_tot(sc_blk *sc, u8 *stmt) {
  const u8 *ops = stmt + dstmt::kOps;
  sc->msg = kMsgSetTot;
  // 1. Only owners with totals.
  if (!has_totals(stmt[dstmt::kOwnerType])) return bld_nop(sc) || report(sc);
  // 2.
  sc->skip = nullptr;
  u8 dst[velt::celem_rec::kLen];
  u8 kind = 0;
  if (!sc_cmpl_ref(sc, ops, dst, 1, &kind, kRefNoLit)) return ref_failed(sc);
  u8 src[velt::celem_rec::kLen];
  if (!sc_cmpl_sum(sc, ops + fref::kLen, src, 2, 0)) return ref_failed(sc);
  // 3. The bucket is a packed work variable of 9 bytes.
  auto *s = reinterpret_cast<DELEM *>(src);
  // Replaces the type and length that sc_cmpl_sum left, because the conversions below must read
  // the bucket as it is stored.
  s->elem_type = ET_PD_VAR;
  s->elem_len = 9;
  s->fld_class = 1;
  s->token_len = 0;
  // 4.
  if (!bld_set_if_null(sc, src, dst)) return report(sc);
  // 5.
  const DELEM *d = el(dst);
  const cnv_type t = d->elem_type;
  bool ok;
  if (IS_ELEM_ALP(t))
    ok = bld_num_to_alp(sc, src) && sc_format_step(sc, dst, src, d->fld_class == 2);
  else if (IS_ELEM_DATE(t))
    ok = bld_num_to_date(sc, dst, src);
  else if (t == ET_BIN)
    ok = bld_set_pd_to_bin(sc, d->elem_len, sc_signed(dst), d->lo_digits, 1, 9, 0);
  else if (t == ET_PD)
    ok = bld_move_fix_var(sc, dst);
  else if (t == ET_LOG)
    ok = bld_pd_to_log(sc, ET_PD_VAR, 9, 0);
  else if (t == ET_PD_VAR)
    ok = bld_move_char(sc, d->elem_len);
  else
    return report(sc, kMsgSetTot);
  if (!ok) return report(sc);
  // 6.
  sc_patch_skip(sc);
  return true;
}

// Both verbs share this body: STORE reads the field through register 2 and writes the copy through
// 1, RESTORE swaps them. The option byte behind the reference picks the form: 1 and 7 a field, 3
// and 6 a whole record.
bool cmpl_xxstore(sc_blk *sc, u8 *stmt) {
  const u8 *ops = stmt + dstmt::kOps;
  const bool store = get_u16le(stmt + dstmt::kVerb) == kVerbStore;
  sc->msg = store ? kMsgStore : kMsgRestore;
  const u8 fld_reg = store ? 2 : 1;
  const u8 copy_reg = store ? 1 : 2;
  const u8 option = ops[fref::kLen];
  u8 kind = 0;
  // 1. A field and its save copy.
  if (option == 1 || option == 7) {
    // A constant has no save copy to write (nor may RESTORE write it).
    if (ut_is_all(ops + fref::kAp, ' ', 3)) return report(sc, kMsgLiteral);
    u8 fld[velt::celem_rec::kLen];
    if (!sc_cmpl_ref(sc, ops, fld, fld_reg, &kind, store ? 0 : kRefNoLit)) return ref_failed(sc);
    u8 copy[velt::celem_rec::kLen];
    // The same reference is compiled a second time, now for the save copy; options 1 and 7 ask for
    // it with different flags.
    if (!sc_cmpl_ref(sc, ops, copy, copy_reg, &kind, option == 1 ? 8 : 22)) return ref_failed(sc);
    return bld_move_char(sc, el(fld)->elem_len) || report(sc);
  }
  // 2. A record and its save copy.
  if (option == 3 || option == 6) {
    if (ut_is_all(ops + fref::kAp, ' ', 3)) return report(sc, kMsgNoAp);
    // Only 8 characters are used as the file name below. Without this test a longer name would be
    // cut and could match another file.
    if (!ut_is_all(ops + fref::kName + 8, ' ', 22 - 8)) return report(sc, kMsgFile);
    const char ap[4] = {static_cast<char>(ops[fref::kAp]), static_cast<char>(ops[fref::kAp + 1]),
                        static_cast<char>(ops[fref::kAp + 2]), 0};
    u8 *cap = pc_ap(ap, sc->pc->m);
    if (cap == nullptr) return bld_abort(sc, kMsgUnknownAp) || report(sc);
    char file[9];
    std::memcpy(file, ops + fref::kName, 8);
    file[8] = 0;
    u8 *cfi = nullptr;
    if (!pc_fi(cap, file, &cfi, sc->pc)) return report(sc, kMsgFile);
    const u32 ano = get_u32le(cfi + velt::cfi_rec::kRecAno);
    const u16 len = reinterpret_cast<const FDB *>(cfi + velt::cfi_rec::kFdb)->rec_len;
    const u32 rec = pc_get_ira(sc->pc, ap, ano, 0, 0);
    // Same record element, other area: the fourth argument is 0 for the record itself, and 3 or 2
    // for its copy under option 3 or 6.
    const u32 copy = pc_get_ira(sc->pc, ap, ano, option == 3 ? 3 : 2, 0);
    const bool ok = bld_ira(sc, &rec, fld_reg) && bld_ira(sc, &copy, copy_reg) && bld_move_char(sc, len);
    return ok || report(sc);
  }
  // 3.
  return report(sc, kMsgOption);
}

bool cmpl_append(sc_blk *sc, u8 *stmt) {
  const u8 *ops = stmt + dstmt::kOps;
  sc->msg = kMsgAppend;
  u8 dst[velt::celem_rec::kLen];
  u8 kind = 0;
  // 1.
  if (!sc_cmpl_ref(sc, ops, dst, 1, &kind, kRefNoLit)) return ref_failed(sc);
  if (!IS_ELEM_ALP(el(dst)->elem_type)) return report(sc, kMsgNotText);
  // 2. A constant keeps its own text.
  u8 src[velt::celem_rec::kLen];
  // The source's descriptor starts as the destination's, so a constant has a text type to start
  // from.
  std::memcpy(src, dst, sizeof src);
  if (!sc_cmpl_ref(sc, ops + fref::kLen, src, 2, &kind, 0)) return ref_failed(sc);
  if (!IS_ELEM_ALP(el(src)->elem_type)) return report(sc, kMsgNotText);
  // 3.
  return bld_append(sc, el(dst)->elem_len, el(src)->elem_len, ops[2 * fref::kLen]) || report(sc);
}
