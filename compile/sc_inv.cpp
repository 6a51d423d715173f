// The statements that start something outside the event point: the
// invocations of other processes, RUN of a command, CALL of a routine and
// PASS of data to the next of them. Invocations, RUN and CALL are testing
// statements: their level is false when the action fails at run time.
#include <cstring>
#include <iterator>

#include "compile/sc_ctl.h"
#include "compile/sc_set.h"
#include "core/mark.h"
#include "core/ut.h"
#include "fms/fms.h"
#include "process/pc.h"
#include "process/pc_rec.h"
#include "types/delem.h"

using velt::get_u16le;
using velt::get_u32le;
using velt::put_u32le;

namespace {

constexpr u32 kMsgInvocHere = 100890;  // no invocation in a query or file process
constexpr u32 kMsgInvocKind = 100895;
constexpr u32 kMsgYesNo = 102620;
constexpr u32 kMsgFailOpt = 102630;
constexpr u32 kMsgRun = 101650;
constexpr u32 kMsgCall = 101070;
constexpr u32 kMsgPass = 101550;
constexpr u32 kMsgUnknownAp = 101910;
constexpr u8 kQueryProc = 5;
constexpr u8 kFileProc = 12;

u8 *emit(sc_blk *sc, op code, u32 size) { return sc_emit(sc, code, size); }
bool report(sc_blk *sc, u32 msg) { return sc_report(sc, msg); }

bool yes_no_ok(u8 c) { return c == '1' || c == '0' || c == ' '; }

// The process type of each invocation verb: MENU, INPUT, OUTPUT, ACTION,
// QUERY, SUBR, UPDATE, JOB, INQUIRY, STATUS, DISP.
u8 proc_type(u16 verb) {
  static constexpr u16 kVerbsByType[] = {44, 40, 53, 2, 58, 76, 87, 88, 89, 90, 91};
  for (u8 t = 0; t < std::size(kVerbsByType); ++t)
    if (kVerbsByType[t] == verb) return static_cast<u8>(t + 1);
  return 0;
}

// RUN and CALL: the options, then the command or routine name (a literal
// is 22 characters of alpha) into register 1; its length.
bool options_and_name(sc_blk *sc, const u8 *o, u8 yes_no, u8 fail, u32 msg, u32 *len) {
  if (!yes_no_ok(yes_no)) return report(sc, kMsgYesNo);
  if (fail > 3) return report(sc, kMsgFailOpt);
  u8 celem[velt::celem_rec::kLen];
  sc_alpha_start(celem);
  u8 kind = 0;
  if (!sc_cmpl_ref(sc, o, celem, 1, &kind, kRefKeepType | 2)) {
    if (sc->msg == kMsgUnknownAp) return true;
    return report(sc, sc->msg != 0 ? sc->msg : msg);
  }
  *len = reinterpret_cast<const DELEM *>(celem)->elem_len;
  return true;
}

}  // namespace

bool bld_invoc(sc_blk *sc, u8 type, const char *ap, const char *name, u8 kind, u8 yes_no, u8 fail, u32 number) {
  u8 *p = emit(sc, op::INVOC, 52);
  if (p == nullptr) return false;
  put_u32le(p + 4, sc->shift);
  p[8] = type;
  std::memcpy(p + 9, ap, 3);
  std::memcpy(p + 12, name, 30);
  p[42] = kind;
  p[43] = yes_no;
  p[44] = fail;
  put_u32le(p + 48, number);
  return true;
}

namespace {

bool run_or_call(sc_blk *sc, op code, u8 opt, u8 yes_no, u8 fail, u32 len) {
  u8 *p = emit(sc, code, 16);
  if (p == nullptr) return false;
  put_u32le(p + 4, sc->shift);
  p[8] = opt;
  p[9] = yes_no;
  p[10] = fail;
  put_u32le(p + 12, len);
  return true;
}

}  // namespace

// RUN carries the yes/no option as 1 or 0, CALL as it was written.
bool bld_run(sc_blk *sc, u8 opt, u8 yes_no, u8 fail, u32 len) {
  return run_or_call(sc, op::RUN, opt, yes_no == '1' ? 1 : 0, fail, len);
}

bool bld_call(sc_blk *sc, u8 opt, u8 yes_no, u8 fail, u32 len) {
  return run_or_call(sc, op::CALL, opt, yes_no, fail, len);
}

bool bld_pass(sc_blk *sc, const u8 *blk, u32 ira) {
  u8 *p = emit(sc, op::PASS, 36);
  if (p == nullptr) return false;
  std::memcpy(p + 4, blk, 32);
  put_u32le(p + 28, ira);
  return true;
}

bool cmpl_proc(sc_blk *sc, u8 *stmt) {
  const u8 *o = stmt + dstmt::kOps;
  const u8 type = proc_type(get_u16le(stmt + dstmt::kVerb));
  const u8 here = sc->pcb->module->type;
  if (here == kQueryProc || here == kFileProc) return report(sc, kMsgInvocHere);
  if (o[33] > 2) return report(sc, kMsgInvocKind);
  if (!yes_no_ok(o[34])) return report(sc, kMsgYesNo);
  if (o[35] > 3) return report(sc, kMsgFailOpt);
  ++sc->invoc_cnt;
  if (bld_invoc(sc, type, reinterpret_cast<const char *>(o), reinterpret_cast<const char *>(o + 3), o[33], o[34], o[35],
                sc->invoc_cnt))
    return true;
  return report(sc, kMsgInvocKind);
}

bool cmpl_run(sc_blk *sc, u8 *stmt) {
  const u8 *o = stmt + dstmt::kOps;
  u32 len = 0;
  if (!options_and_name(sc, o, o[30], o[31], kMsgRun, &len)) return false;
  if (len == 0) return true;  // an unknown application: its ABORT runs
  return bld_run(sc, 0, o[30], o[31], len) || report(sc, kMsgRun);
}

bool cmpl_call(sc_blk *sc, u8 *stmt) {
  const u8 *o = stmt + dstmt::kOps;
  u32 len = 0;
  if (!options_and_name(sc, o, o[31], o[32], kMsgCall, &len)) return false;
  if (len == 0) return true;
  return bld_call(sc, o[30], o[31], o[32], len) || report(sc, kMsgCall);
}

namespace {

// The application's compiled record, or null with ABORT msg compiled in
// its place.
u8 *app_or_abort(sc_blk *sc, const u8 *ref, u32 msg) {
  const char ap[4] = {static_cast<char>(ref[fref::kAp]), static_cast<char>(ref[fref::kAp + 1]),
                      static_cast<char>(ref[fref::kAp + 2]), 0};
  u8 *cap = pc_ap(ap, sc->pcb->module.get());
  if (cap == nullptr) bld_abort(sc, msg);
  return cap;
}

// Area kinds of the passed data by pass kind.
u8 area_kind(u8 kind) {
  switch (kind) {
    case 5:
    case 4:
      return velt::kLocCopy2;
    case 7:
    case 6:
      return velt::kLocCopy;
    default:
      return velt::kLocArea;
  }
}

}  // namespace

bool cmpl_pass(sc_blk *sc, u8 *stmt) {
  const u8 *o = stmt + dstmt::kOps;
  const u8 kind = o[30];
  u8 blk[32] = {};
  std::memcpy(blk + 4, o + fref::kAp, 3);
  blk[28] = kind;
  blk[29] = o[31] == '1' ? 1 : 0;
  u32 ira = 0;
  switch (kind) {
    case 1:
    case 5:
    case 7: {
      u8 celem[velt::celem_rec::kLen] = {};
      u8 rkind = 0;
      if (!ut_is_all(o + fref::kAp, ' ', 3) && app_or_abort(sc, o, kMsgUnknownAp) == nullptr) return true;
      if (!sc_cmpl_ref(sc, o, celem, 0, &rkind, o[31] == '1' ? kRefNoLit : 2))
        return report(sc, sc->msg != 0 ? sc->msg : kMsgPass);
      const auto *e = reinterpret_cast<const DELEM *>(celem);
      if (rkind == kRefLiteral) {
        ira = get_u32le(celem + velt::celem_rec::kIra);
        blk[29] = 0;
      } else {
        const char ap[4] = {static_cast<char>(o[fref::kAp]), static_cast<char>(o[fref::kAp + 1]),
                            static_cast<char>(o[fref::kAp + 2]), 0};
        ira = pc_get_ira(sc->pc, ap, e->elem_no, area_kind(kind), e->elem_off);
        if (ira == 0 || !bld_ira(sc, &ira, 1)) return report(sc, kMsgPass);
        put_u32le(blk + 12, e->elem_off);
        blk[16] = static_cast<u8>(e->elem_type);
      }
      put_u32le(blk + 20, e->elem_len);
      break;
    }
    case 2:
    case 3:
    case 4:
    case 6: {
      u8 *cap = kind == 2 ? app_or_abort(sc, o, kMsgPass) : nullptr;
      if (kind == 2 && cap == nullptr) return true;
      if (kind != 2) {
        const char ap[4] = {static_cast<char>(o[fref::kAp]), static_cast<char>(o[fref::kAp + 1]),
                            static_cast<char>(o[fref::kAp + 2]), 0};
        cap = pc_ap(ap, sc->pcb->module.get());
        if (cap == nullptr) return report(sc, kMsgPass);
      }
      char file[9] = {};
      std::memcpy(file, o + fref::kName, 8);
      u8 *cfi = nullptr;
      if (!pc_fi(cap, file, &cfi, sc->pc) || cfi == nullptr) return report(sc, kMsgPass);
      auto *fdb = reinterpret_cast<FDB *>(cfi + velt::cfi_rec::kFdb);
      if (kind == 2) {
        fdb->access |= 0x0F;
        ira = get_u32le(cfi + velt::cfi_rec::kCtlIra);
      } else {
        const char ap[4] = {static_cast<char>(o[fref::kAp]), static_cast<char>(o[fref::kAp + 1]),
                            static_cast<char>(o[fref::kAp + 2]), 0};
        ira = pc_get_ira(sc->pc, ap, get_u32le(cfi + velt::cfi_rec::kRecAno), area_kind(kind), 0);
      }
      put_u32le(blk + 20, fdb->rec_len);
      break;
    }
    default:
      return report(sc, kMsgPass);
  }
  return bld_pass(sc, blk, ira) || report(sc, kMsgPass);
}
