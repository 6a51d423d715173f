// The message statements MESSAGE, WARNING, ERROR, CANCEL and REFRESH: a
// literal text stored as a constant of the module, or, for a text that
// names a field of the runtime application ("TEMP ..."), that field's data
// location.
#include <cstring>

#include "compile/sc_ctl.h"
#include "compile/sc_set.h"
#include "core/com.h"
#include "core/mark.h"
#include "core/mm.h"
#include "core/ut.h"
#include "process/pc.h"
#include "process/pc_rec.h"
#include "types/delem.h"

using velt::get_u16le;
using velt::get_u32le;
using velt::put_u16le;
using velt::put_u32le;

namespace {

constexpr u32 kMsgNoField = 102080;  // the field does not exist
constexpr u16 kVRefresh = 104;

struct msg_verb {
  u16 verb;
  u32 msg;
  u32 cls;
};
constexpr msg_verb kVerbs[] = {{14, 101080, 3}, {34, 101310, 2}, {45, 101440, 0}, {83, 101830, 1}, {104, 101440, 0}};

const msg_verb *verb_of(u16 verb) {
  for (const msg_verb &v : kVerbs)
    if (v.verb == verb) return &v;
  return nullptr;
}

// TEMP: the runtime application's field named by the first 22 characters
// into register 1; false with sc->msg when it does not compile.
bool temp_field(sc_blk *sc, const u8 *text, u32 *ira, u16 *len) {
  u8 ref[fref::kLen];
  SET_BLANK(ref, sizeof ref);
  std::memcpy(ref + fref::kAp, "0LA", 3);
  std::memcpy(ref + fref::kName, text, 22);
  u8 celem[velt::celem_rec::kLen] = {};
  u8 kind = 0;
  if (!sc_cmpl_ref(sc, ref, celem, 1, &kind, 2)) return false;
  *ira = get_u32le(celem + velt::celem_rec::kIra);
  *len = reinterpret_cast<const DELEM *>(celem)->elem_len;
  return true;
}

}  // namespace

bool bld_msg(sc_blk *sc, const u32 *where, u16 len, u16 verb, u8 field) {
  const msg_verb *v = verb_of(verb);
  if (v == nullptr || where == nullptr) return false;
  const bool refresh = verb == kVRefresh;
  u8 *p = sc_emit(sc, refresh ? op::REFRESH : field ? op::MSG_TMP : op::MSG_CNST, 16);
  if (p == nullptr) return false;
  put_u32le(p + 4, *where);
  put_u16le(p + 8, len);
  put_u32le(p + 12, refresh ? (field ? 0 : 1) : v->cls);
  return true;
}

bool cmpl_msg(sc_blk *sc, u8 *stmt) {
  const u16 verb = get_u16le(stmt + dstmt::kVerb);
  const msg_verb *v = verb_of(verb);
  if (v == nullptr) return sc_report(sc, 101990);
  sc->msg = v->msg;
  const u8 *text = stmt + dstmt::kOps;
  if (std::memcmp(text, "TEMP", 4) == 0) {
    u32 ira = 0;
    u16 len = 0;
    if (temp_field(sc, text, &ira, &len)) return bld_msg(sc, &ira, len, verb, 1) || sc_report(sc, v->msg);
    // A text that merely begins with TEMP is a literal; other failures are
    // errors of the statement.
    if (sc->msg != kMsgNoField) return sc_report(sc, sc->msg != 0 ? sc->msg : v->msg);
    sc->msg = v->msg;
  }
  em *m = sc->pcb->module.get();
  u16 n = static_cast<u16>(ut_buflen(text, dstmt::kOpsLen));
  u32 cnst;
  if (n == 0) {
    cnst = pc_put_cnst(m, reinterpret_cast<const u8 *>(com->blanks), 1, 1);
    n = 1;
  } else {
    auto *copy = static_cast<u8 *>(MM_ALLOC(m->pool.get(), n));
    std::memcpy(copy, text, n);
    cnst = pc_put_cnst(m, copy, n, 0);
  }
  if (cnst == 0) return sc_report(sc, v->msg);
  return bld_msg(sc, &cnst, n, verb, 0) || sc_report(sc, v->msg);
}
