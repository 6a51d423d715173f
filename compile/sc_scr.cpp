// The screen item statements and their builders (system errors of module
// "IBIMG").
#include "compile/sc_scr.h"

#include <cstring>

#include "compile/sc_set.h"
#include "core/mark.h"
#include "core/ut.h"
#include "process/pc.h"
#include "process/pc_rec.h"
#include "types/cnv.h"
#include "types/delem.h"

using namespace velt;

namespace {

constexpr const char *kModule = "IBIMG";

constexpr u32 kMsgLiteral = 102360;    // a literal or a field of usage type 1
constexpr u32 kMsgUnknownAp = 101910;  // the field's application is not known
constexpr u32 kMsgNoApp = 102260;      // the application is not installed
constexpr u32 kMsgOcc = 102720;        // the occurrence or appearance does not load
constexpr u32 kMsgForm2 = 102970;      // AT FIELD or POSITION of a field failed
constexpr u32 kMsgForm0 = 102770;      // AT FIELD or POSITION of nothing failed

// Verbs.
constexpr u16 kVAtField = 5;
constexpr u16 kVBlank = 9;
constexpr u16 kVDefine = 25;
constexpr u16 kVDisplay = 28;
constexpr u16 kVOkInput = 50;
constexpr u16 kVPosition = 56;

// The owner type of an output process and the frame type whose statements
// do not report.
constexpr u8 kOwnerOutput = 3;
constexpr u8 kFrameNoReport = 14;

// The characteristic verbs: message number and masks.
struct chr_row {
  u16 verb;
  u32 msg;
  u32 m1, m2, m3;
};
constexpr chr_row kChr[] = {
    {9, 101030, 0, 0, 0},   // BLANK: the display instructions
    {28, 101250, 0, 0, 0},  // DISPLAY
    {10, 101040, 0x200, 0x200, 0x40},
    {11, 101050, 0x40, 0x40, 0x200},
    {27, 101240, 0, 0x40, 0x200},
    {41, 101400, 0x80, 0x80, 0},
    {46, 101460, ~0x1045u, 0x1045, 0},
    {48, 101480, ~0x100u, 0x100, 0},
    {49, 101450, ~0x80u, 0x80, 0},
    {50, 101490, 0x1045, 0x1045, 0},
    {81, 101810, 0x100, 0x100, 0},
    {92, 101810, 0, 0, 0},
    {93, 101810, 0, 0, 0},
    {94, 101810, 0x100000, 0x100000, 0},
    {95, 101810, 0, 0, 0},
};

const chr_row *chr_of(u16 verb) {
  for (const chr_row &r : kChr)
    if (r.verb == verb) return &r;
  return nullptr;
}

// The event points with a screen: those of POSITION, DEFINE and UNDEFINE;
// the characteristic verbs also in 46; AT FIELD only in 43.
bool screen_ep(u8 ep, u16 verb) {
  if (verb == kVAtField) return ep == 43;
  switch (ep) {
    case 24:
    case 41:
    case 42:
    case 43:
    case 44:
    case 61:
    case 62:
      return true;
    case 46:
      return chr_of(verb) != nullptr;
    default:
      return false;
  }
}

// An occurrence or appearance operand: its kind (above 2 counts as 2) and
// number.
u16 kind_of(const u8 *operand) {
  const u16 k = get_u16le(operand + 2);
  return k > 2 ? 2 : k;
}
i16 number_of(const u8 *operand) { return static_cast<i16>(get_u16le(operand)); }

// What the operand area gives. For the characteristic verbs a literal 0
// is no occurrence or appearance either.
struct given {
  bool ap, fld, occ, app;
};
given given_of(const u8 *ops, bool chr) {
  auto counts = [&](const u8 *o) { return kind_of(o) != 2 && !(chr && kind_of(o) == 0 && number_of(o) == 0); };
  return {!ut_is_all(ops + scr::kAp, ' ', 3), !ut_is_all(ops + scr::kName, ' ', 22), counts(ops + scr::kOcc),
          counts(ops + scr::kApp)};
}

// The sets of operands a statement accepts: nothing, the application, the
// field, the occurrence, all four.
bool nested(const given &g) {
  if (!g.ap) return !g.fld && !g.occ && !g.app;
  if (!g.fld) return !g.occ && !g.app;
  return g.occ || !g.app;
}

u8 report_flag(const u8 *stmt) {
  return stmt[dstmt::kOwnerType] == kOwnerOutput && stmt[dstmt::kCtx31] != kFrameNoReport ? 1 : 0;
}

// The NUL-terminated application id of the operand area.
struct ap_text {
  char s[4];
};
ap_text ap_of(const u8 *ops) {
  return {{static_cast<char>(ops[scr::kAp]), static_cast<char>(ops[scr::kAp + 1]), static_cast<char>(ops[scr::kAp + 2]),
           0}};
}

bool sys_fault(u32 line, const char *text) {
  sys_err(kModule, line, "%s", text);
  return false;
}

u8 *emit(sc_blk *sc, op code, u32 size) {
  u8 *p = inst_alloc(size, nullptr, sc);
  if (p == nullptr) return nullptr;
  std::memset(p, 0, size);
  put_u16le(p, static_cast<u16>(code));
  return p;
}

// Application id and field name at +4 and +7 (each when given).
void names_at(u8 *p, const char *ap, const char *name) {
  if (ap != nullptr) std::memcpy(p + 4, ap, 3);
  if (name != nullptr) std::memcpy(p + 7, name, 22);
}

// The occurrence or appearance into address register reg so that it ends
// up holding the number: a work variable of the runtime application (form
// 1 binary, 2 packed), else the literal, 1 for none (form 0). -1 when the
// variable is not known (sc->msg the reference's message) or a load fails.
int load_reg(sc_blk *sc, const u8 *operand, u8 reg) {
  const u16 kind = kind_of(operand);
  if (kind != 1) return bld_ld_reg(sc, reg, kind == 0 ? number_of(operand) : 1) ? 0 : -1;
  u8 ref[fref::kLen];
  std::memset(ref, 0, sizeof ref);
  put_u16le(ref + fref::kOccKind, 2);
  std::memcpy(ref + fref::kAp, "0LA", 3);
  SET_BLANK(ref + fref::kName, 22);
  std::memcpy(ref + fref::kName, operand, 2);
  u8 var[celem_rec::kLen];
  u8 k = 0;
  if (!sc_cmpl_ref(sc, ref, var, 0, &k, 0)) return -1;
  if (!bld_ld_reg(sc, reg, 1)) return -1;
  const u32 ira = get_u32le(var + celem_rec::kIra);
  const bool binary = reinterpret_cast<const DELEM *>(var)->elem_type == ET_BIN;
  const bool ok = binary ? bld_occ_bin(sc, ira, reg, 1, 0) : bld_occ_pd(sc, ira, reg, 1, 0);
  return !ok ? -1 : binary ? 1 : 2;
}

// The number a DEF form carries: the literal, 1 for none.
u32 def_number(const u8 *operand) {
  return kind_of(operand) == 0 ? static_cast<u32>(static_cast<i32>(number_of(operand))) : 1;
}

bool is_dspl(u16 verb) { return verb == kVBlank || verb == kVDisplay; }

}  // namespace

// ---- Builders ----

bool bld_msks(u16 verb, u32 *first, u32 *second, u32 *third) {
  const chr_row *r = chr_of(verb);
  if (r == nullptr || is_dspl(verb)) return sys_fault(__LINE__, "bld_msks() - not a characteristic verb");
  *first = r->m1;
  *second = r->m2;
  *third = r->m3;
  return true;
}

bool bld_ld_reg(sc_blk *sc, u8 reg, i16 value) {
  if (reg < 1 || reg > 4) return sys_fault(__LINE__, "bld_ld_reg() - bad register number");
  u8 *p = emit(sc, static_cast<op>(static_cast<u16>(op::LD_REG_1) + 2 * (reg - 1)), 8);
  if (p == nullptr) return false;
  put_u32le(p + 4, static_cast<u32>(static_cast<i32>(value)));
  return true;
}

bool bld_pos(sc_blk *sc, const char *ap, const char *name, const u8 *occ, const u8 *app, bool position) {
  // The form of what is given.
  int form = -1;
  if (ap == nullptr)
    form = name == nullptr && occ == nullptr && app == nullptr ? 0 : -1;
  else if (name == nullptr)
    form = occ == nullptr && app == nullptr && !position ? 1 : -1;
  else if (occ == nullptr)
    form = app == nullptr ? 2 : -1;
  else
    form = app == nullptr ? 3 : 4;
  if (form < 0) return false;
  // An occurrence or appearance that does not load leaves no stale
  // register behind.
  if (occ != nullptr && !cmpl_ndx(sc, occ, 1, 0, 0)) {
    sc->msg = kMsgOcc;
    return false;
  }
  if (app != nullptr && !cmpl_ndx(sc, app, 2, 0, 0)) {
    sc->msg = kMsgOcc;
    return false;
  }
  static constexpr op kAt[] = {op::AT_FIELD_0, op::AT_FIELD_1, op::AT_FIELD_2, op::AT_FIELD_3, op::AT_FIELD_4};
  static constexpr op kPos[] = {op::POSITION_0, op::POSITION_0, op::POSITION_2, op::POSITION_3, op::POSITION_4};
  u8 *p = emit(sc, position ? kPos[form] : kAt[form], 32);
  if (p == nullptr) return false;
  names_at(p, ap, name);
  p[29] = sc->shift;
  return true;
}

bool bld_chr_all(sc_blk *sc, u16 verb, u8 report) {
  u32 m[3];
  if (!bld_msks(verb, &m[0], &m[1], &m[2])) return false;
  u8 *p = emit(sc, op::CHR_ALL, 56);
  if (p == nullptr) return false;
  put_u32le(p + 24, m[0]);
  put_u32le(p + 44, m[1]);
  put_u32le(p + 48, m[2]);
  p[52] = report;
  put_u16le(p + 54, verb);
  return true;
}

bool bld_chr_def(sc_blk *sc, u16 verb, const u8 *ref, const u8 *app, u8 report) {
  u32 m[3];
  if (!bld_msks(verb, &m[0], &m[1], &m[2])) return false;
  u8 *p = emit(sc, op::CHR_DEF, 92);
  if (p == nullptr) return false;
  std::memcpy(p + 4, ref + fref::kAp, 3);
  std::memcpy(p + 7, ref + fref::kName, 22);
  put_u32le(p + 32, def_number(ref + fref::kOcc));
  put_u32le(p + 36, def_number(app));
  put_u32le(p + 60, m[0]);
  put_u32le(p + 80, m[1]);
  put_u32le(p + 84, m[2]);
  p[88] = report;
  put_u16le(p + 90, verb);
  return true;
}

bool bld_chr_var(sc_blk *sc, u16 verb, const u8 *ref, u8 report) {
  u32 m[3];
  if (!bld_msks(verb, &m[0], &m[1], &m[2])) return false;
  u8 *p = emit(sc, op::CHR_VAR, 80);
  if (p == nullptr) return false;
  put_u32le(p + 24, m[0]);
  put_u32le(p + 44, m[1]);
  put_u32le(p + 48, m[2]);
  std::memcpy(p + 52, ref + fref::kAp, 3);
  std::memcpy(p + 55, ref + fref::kName, 22);
  p[77] = report;
  put_u16le(p + 78, verb);
  return true;
}

bool bld_dspl_all(sc_blk *sc, u16 verb, u8 report) {
  if (!is_dspl(verb)) return false;
  u8 *p = emit(sc, op::DSPL_ALL, 8);
  if (p == nullptr) return false;
  p[4] = verb == kVBlank ? 1 : 0;
  p[5] = report;
  return true;
}

bool bld_dspl_def(sc_blk *sc, u16 verb, const u8 *ref, const u8 *app, u8 report) {
  if (!is_dspl(verb)) return false;
  u8 *p = emit(sc, op::DSPL_DEF, 44);
  if (p == nullptr) return false;
  std::memcpy(p + 4, ref + fref::kAp, 3);
  std::memcpy(p + 7, ref + fref::kName, 22);
  put_u32le(p + 32, def_number(ref + fref::kOcc));
  put_u32le(p + 36, def_number(app));
  p[40] = verb == kVBlank ? 1 : 0;
  p[41] = report;
  return true;
}

bool bld_dspl_var(sc_blk *sc, u16 verb, const u8 *ref, u8 report) {
  if (!is_dspl(verb)) return false;
  u8 *p = emit(sc, op::DSPL_VAR, 32);
  if (p == nullptr) return false;
  p[4] = verb == kVBlank ? 1 : 0;
  std::memcpy(p + 5, ref + fref::kAp, 3);
  std::memcpy(p + 8, ref + fref::kName, 22);
  p[30] = report;
  return true;
}

bool bld_def(sc_blk *sc, const char *ap, const char *name, const u8 *occ, const u8 *app, u32 define_ira) {
  if (ap == nullptr || name == nullptr || occ == nullptr) return false;
  const int occ_form = load_reg(sc, occ, 1);
  if (occ_form < 0) return false;
  int app_form = 0;
  if (app == nullptr) {
    if (emit(sc, op::DEF_ADD_APP, 4) == nullptr) return false;
  } else {
    app_form = load_reg(sc, app, 2);
    if (app_form < 0) return false;
    u8 *p = emit(sc, op::DEF_DETACH, 40);
    if (p == nullptr) return false;
    names_at(p, ap, name);
    p[29] = sc->shift;
  }
  u8 *p = emit(sc, op::DEF_ATTACH, 40);
  if (p == nullptr) return false;
  names_at(p, ap, name);
  p[29] = sc->shift;
  put_u32le(p + 32, define_ira);
  put_u16le(p + 36, static_cast<u16>(occ_form));
  put_u16le(p + 38, static_cast<u16>(app_form));
  return true;
}

bool bld_undef(sc_blk *sc, const char *ap, const char *name, const u8 *occ, const u8 *app) {
  const given g{ap != nullptr, name != nullptr, occ != nullptr, app != nullptr};
  if (!nested(g)) return false;
  const u8 scope = !g.ap ? 0 : !g.fld ? 1 : !g.occ ? 2 : !g.app ? 3 : 4;
  if (occ != nullptr && load_reg(sc, occ, 1) < 0) return false;
  if (app != nullptr && load_reg(sc, app, 2) < 0) return false;
  u8 *p = emit(sc, op::UNDEF, 32);
  if (p == nullptr) return false;
  names_at(p, ap, name);
  p[29] = scope;
  return true;
}

// ---- Compile routines ----

bool cmpl_pos(sc_blk *sc, u8 *stmt) {
  const u8 *ops = stmt + dstmt::kOps;
  const u16 verb = get_u16le(stmt + dstmt::kVerb);
  const bool position = verb == kVPosition;
  const u32 msg = position ? 101560 : 100990;
  sc->msg = msg;
  // 1.
  if (!screen_ep(stmt[dstmt::kEp], verb)) return bld_nop(sc) || sc_report(sc, msg);
  // 2. POSITION takes a field with any occurrence and appearance; a given
  // appearance without an occurrence is not used.
  const given g = given_of(ops, false);
  const bool accepted = position ? (!g.ap && !g.fld && !g.occ && !g.app) || (g.ap && g.fld) : nested(g);
  if (!accepted) return sc_report(sc, msg);
  // 3.
  if (!g.ap) return bld_pos(sc, nullptr, nullptr, nullptr, nullptr, position) || sc_report(sc, kMsgForm0);
  // 4.
  const ap_text ap = ap_of(ops);
  if (pc_ap(ap.s, sc->pcb->module.get()) == nullptr) return sc_report(sc, kMsgNoApp);
  if (!g.fld) return bld_pos(sc, ap.s, nullptr, nullptr, nullptr, position) || sc_report(sc, kMsgNoApp);
  // 5.
  u8 celem[celem_rec::kLen];
  u8 kind = 0;
  if (!sc_cmpl_ref(sc, ops, celem, 0, &kind, 0)) return sc_report(sc, sc->msg);
  // 6.
  const char *name = reinterpret_cast<const char *>(ops + scr::kName);
  if (!g.occ) return bld_pos(sc, ap.s, name, nullptr, nullptr, position) || sc_report(sc, kMsgForm2);
  if (!g.app) return bld_pos(sc, ap.s, name, ops + scr::kOcc, nullptr, position) || sc_report(sc, kMsgOcc);
  return bld_pos(sc, ap.s, name, ops + scr::kOcc, ops + scr::kApp, position) || sc_report(sc, sc->msg);
}

bool cmpl_chr(sc_blk *sc, u8 *stmt) {
  const u8 *ops = stmt + dstmt::kOps;
  const u16 verb = get_u16le(stmt + dstmt::kVerb);
  const chr_row *row = chr_of(verb);
  if (row == nullptr) return sys_fault(__LINE__, "cmpl_chr() - not a characteristic verb");
  const u32 msg = row->msg;
  sc->msg = msg;
  // 1.
  if (!screen_ep(stmt[dstmt::kEp], verb)) return bld_nop(sc) || sc_report(sc, msg);
  // 2.
  const given g = given_of(ops, true);
  if (g.ap != g.fld || (!g.ap && (g.occ || g.app))) return sc_report(sc, msg);
  const u8 report = report_flag(stmt);
  const bool dspl = is_dspl(verb);
  // 3.
  if (!g.ap) return (dspl ? bld_dspl_all(sc, verb, report) : bld_chr_all(sc, verb, report)) || sc_report(sc, msg);
  // 4. A field of an application that is not installed: nothing to show.
  u8 celem[celem_rec::kLen];
  u8 kind = 0;
  if (!sc_cmpl_ref(sc, ops, celem, 0, &kind, verb == kVOkInput ? kRefNoLit : 2)) {
    if (sc->msg == kMsgUnknownAp) return bld_nop(sc) || sc_report(sc, msg);
    return sc_report(sc, sc->msg);
  }
  if (kind == kRefLiteral) return sc_report(sc, kMsgLiteral);
  // 5. Literal numbers, or none.
  const u16 ok = kind_of(ops + scr::kOcc);
  const u16 ak = kind_of(ops + scr::kApp);
  if (ok != 1 && ak != 1) {
    const bool built = dspl ? bld_dspl_def(sc, verb, ops, ops + scr::kApp, report)
                            : bld_chr_def(sc, verb, ops, ops + scr::kApp, report);
    return built || sc_report(sc, msg);
  }
  // 6. The registers, then the form that reads them.
  sc->msg = msg;
  if (load_reg(sc, ops + scr::kOcc, 1) < 0 || load_reg(sc, ops + scr::kApp, 2) < 0) return sc_report(sc, sc->msg);
  const bool built = dspl ? bld_dspl_var(sc, verb, ops, report) : bld_chr_var(sc, verb, ops, report);
  return built || sc_report(sc, msg);
}

bool cmpl_def(sc_blk *sc, u8 *stmt) {
  const u8 *ops = stmt + dstmt::kOps;
  const u16 verb = get_u16le(stmt + dstmt::kVerb);
  const bool define = verb == kVDefine;
  const u32 msg = define ? 101220 : 101820;
  sc->msg = msg;
  em *m = sc->pcb->module.get();
  // 1.
  if (!screen_ep(stmt[dstmt::kEp], verb)) return bld_nop(sc) || sc_report(sc, msg);
  // 2.
  const given g = given_of(ops, false);
  const bool accepted = define ? g.ap && g.fld && g.occ : nested(g);
  if (!accepted) return sc_report(sc, msg);
  // 3.
  const ap_text ap = ap_of(ops);
  if (g.ap && pc_ap(ap.s, m) == nullptr) return sc_report(sc, msg);
  if (g.fld) {
    u8 celem[celem_rec::kLen];
    u8 kind = 0;
    if (!sc_cmpl_ref(sc, ops, celem, 0, &kind, 0)) return sc_report(sc, sc->msg);
  }
  const char *name = reinterpret_cast<const char *>(ops + scr::kName);
  // 4. A work variable that is not known is a fault of the design.
  if (!define) {
    const bool built = bld_undef(sc, g.ap ? ap.s : nullptr, g.fld ? name : nullptr, g.occ ? ops + scr::kOcc : nullptr,
                                 g.app ? ops + scr::kApp : nullptr);
    return built || sc_report(sc, msg);
  }
  // 5. The DEFINE record of the runtime application.
  u8 *la = pc_ap("0LA", m);
  u8 *cfi = nullptr;
  if (la == nullptr || !pc_fi(la, "DEFINE  ", &cfi, sc->pc)) return sc_report(sc, msg);
  const bool built =
      bld_def(sc, ap.s, name, ops + scr::kOcc, g.app ? ops + scr::kApp : nullptr, get_u32le(cfi + cfi_rec::kRecIra));
  return built || sc_report(sc, msg);
}
