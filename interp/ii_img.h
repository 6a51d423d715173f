// The screen statements: AT FIELD and POSITION, the characteristic
// statements, DISPLAY and BLANK, the register loads, the message
// statements and REFRESH. They work on the compiled items of the image the
// process shows (the module's CITM subfile, key 1: image, application,
// field, occurrence, then row and column) through the window of that
// image, or through the report an output process fills.
#pragma once

#include "core/base.h"
#include "interp/ii_int.h"

struct chr;

namespace velt {

// ---- Registration points. Unset, each gives what is said. ----

// The process's security profile has the class. Unset: refused.
inline u8 (*pi_chk_secr_point)(PCB *pcb, i32 cls) = nullptr;
// The report image the output process fills takes the characteristic (its
// region word the image's region) under the mask, or the item (a copy of
// its CITM record, region word the image's region) with the attributes
// under the mask. Unset: nothing changes.
inline u8 (*rm_upd_chr_point)(PCB *pcb, chr *c, u32 mask) = nullptr;
inline u8 (*rm_upd_itm_point)(PCB *pcb, u8 *itm, u32 attr, u32 mask) = nullptr;
// BROWSE: the browse record of the item (its column) for the primary
// file's current key, written to the report's browse file. Unset: no
// browse record.
inline void (*rm_browse_point)(PCB *pcb, const u8 *itm) = nullptr;

// ---- Shared by the screen statements ----

// ENTRY LEVEL and INTERACTIVE PHASE (0 without PDF6).
u8 ii_entry_level(PCB *pcb);
u8 ii_phase(PCB *pcb);
// The item's entry level passes: not above ENTRY LEVEL, or phase 7.
bool ii_level_ok(PCB *pcb, const u8 *itm);
// The window of the image the process shows (the frame processor's; flag
// 1: its region made the image's first), or null.
reg *ii_img_window(PCB *pcb, u8 flag);

// An occurrence or appearance the compiler leaves 0 means 1.
inline u32 ii_one_if_zero(u32 n) { return n == 0 ? 1 : n; }

// A path over the current image's items whose key 1 begins with the len
// bytes of key (image, application, field, occurrence), positioned at the
// first; null after the internal inconsistency what.
arb *ii_itm_path(ii_call *c, const u8 *key, u16 len, const char *what);
// The key-1 prefix of the image and field: 4 + 3 + 22 + 2 bytes.
inline constexpr u16 kItmKeyLen = 31;
void ii_itm_key(u8 *key, u32 img_seq, const char *ap, const char *name, u16 occ);

}  // namespace velt

// The appearance of the field occurrence among the compiled items of the
// current image, or null (no current image, no such item).
u8 *find_citm(ii_call *c, const char *ap, const char *name, u32 occ, u32 app);
