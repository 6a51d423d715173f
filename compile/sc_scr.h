// The screen item statements: AT FIELD and POSITION, the characteristic
// verbs with BLANK and DISPLAY, DEFINE and UNDEFINE. They compile only in
// the event points that have a screen and into one NOP elsewhere.
//
// Operand area shared by the verbs:
//   0  i16 occurrence   2  u16 its kind (0 literal, 1 in the work variable
//   named at 0, 2 none; above 2 counts as 2)   4  application id (3)
//   7  field name (22)  30 i16 appearance   32 u16 its kind, coded alike
// A field reference is the first 30 bytes; an occurrence or appearance
// operand the 4 bytes of its number and kind.
#pragma once

#include "compile/sc.h"
#include "core/base.h"

namespace scr {
inline constexpr u32 kOcc = 0;
inline constexpr u32 kAp = 4;
inline constexpr u32 kName = 7;
inline constexpr u32 kApp = 30;
}  // namespace scr

// Verb-table routines: AT FIELD and POSITION; the characteristic verbs,
// BLANK and DISPLAY (the scan's generated routine uses it for DISPLAY);
// DEFINE and UNDEFINE.
bool cmpl_pos(sc_blk *sc, u8 *stmt);
bool cmpl_chr(sc_blk *sc, u8 *stmt);
bool cmpl_def(sc_blk *sc, u8 *stmt);

// The occurrence into length register 1, the appearance into length
// register 2, then the AT_FIELD or POSITION form of what is given (null:
// not given). False for a combination without a form (POSITION of the
// application alone), and with sc->msg 102720 when an occurrence or
// appearance does not load.
bool bld_pos(sc_blk *sc, const char *ap, const char *name, const u8 *occ, const u8 *app, bool position);
// The characteristic instructions of a verb and the display instructions of
// BLANK and DISPLAY (false for another verb): all items, the item of a
// literal occurrence and appearance, or the item whose occurrence and
// appearance registers 1 and 2 hold.
bool bld_chr_all(sc_blk *sc, u16 verb, u8 report);
bool bld_chr_def(sc_blk *sc, u16 verb, const u8 *ref, const u8 *app, u8 report);
bool bld_chr_var(sc_blk *sc, u16 verb, const u8 *ref, u8 report);
bool bld_dspl_all(sc_blk *sc, u16 verb, u8 report);
bool bld_dspl_def(sc_blk *sc, u16 verb, const u8 *ref, const u8 *app, u8 report);
bool bld_dspl_var(sc_blk *sc, u16 verb, const u8 *ref, u8 report);
// The three attribute masks of a characteristic verb; another verb is a
// system error (false).
bool bld_msks(u16 verb, u32 *first, u32 *second, u32 *third);
// LD_REG_n of the number, sign-extended; a register outside 1 to 4 is a
// system error (false).
bool bld_ld_reg(sc_blk *sc, u8 reg, i16 value);
// DEFINE: the occurrence into register 1, the appearance (when given) into
// register 2 with DEF_DETACH, else DEF_ADD_APP, then DEF_ATTACH with the
// DEFINE record's data location. False when application, field or
// occurrence is missing or a work variable is not known.
bool bld_def(sc_blk *sc, const char *ap, const char *name, const u8 *occ, const u8 *app, u32 define_ira);
// UNDEFINE: the given occurrence and appearance into registers 1 and 2,
// then UNDEF with the scope of what is given; false for a combination
// that has no scope or a work variable that is not known.
bool bld_undef(sc_blk *sc, const char *ap, const char *name, const u8 *occ, const u8 *app);
