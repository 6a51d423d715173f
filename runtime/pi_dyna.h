// Dynamic keys: an input process's own order of its primary file, chosen at
// run time from fields on the screen. The fields form a list (a second
// addition of a field flips its order); the next read builds a temporary
// keyed memory file holding, for every readable record, the fields' values
// and the record id, and from then on the process's reads find records
// through it and its adds, changes and deletes keep it in step.
//
// The record operations below replace the file manager's for the primary
// file's reads and updates; for a process that is not an input process, or
// one without dynamic keys, each goes straight to the file manager. Each
// answers 1 or 0 (the status in the access block given).
#pragma once

#include "core/base.h"
#include "core/ref32.h"
#include "fms/fm.h"

namespace velt {
struct ii_args;

// The longest field name the list shows.
inline constexpr u32 kDynaNameLen = 62;

// A field of the list: where its value lies (the field's identity), its
// element type and length, its order ('+' ascending, '-' descending) and the
// name the list's message shows.
struct dyna_fld {
  ref32<u8> data;
  u8 type;
  u8 order;
  u16 len;
  char name[kDynaNameLen + 1];
  u8 pad67;
  ref32<dyna_fld> next;
};

// The dynamic keys of a PCB (its dynakey word): the temporary file on key
// 0 (the order) and a second path on key 1 (the record id), both null until
// the file is built; the temporary record's length and where the record id
// starts in it; the temporary record buffer; the field list.
struct dyna_blk {
  ref32<arb> tmp;
  ref32<arb> by_rid;
  u16 rec_len;
  u16 rid_off;
  ref32<u8> rec;
  ref32<dyna_fld> first;
  ref32<dyna_fld> last;
};

// Records read during a build before the user is asked whether to go on;
// VELT_DYNAKEY_PROMPT (decimal, 0x hexadecimal or leading-0 octal) replaces
// it.
inline constexpr u32 kDynaPromptDefault = 1000;
u32 dyna_prompt_limit();

// The message that lists the fields.
inline constexpr u32 kMsgDynaList = 300710;

}  // namespace velt

// Adds the field (a copy) to the PCB's list, or flips its order when the list
// has it; shows the list in the PCB's message list. A null field discards the
// dynamic keys. A field added to a built dynakey starts a new list. 1.
u8 pi_dyna_add(PCB *pcb, const velt::dyna_fld *f);
// PI_DYNA_BLD: adds each field of the PCB's PASS list (ascending, a name of
// 60 blanks). 1.
u8 pi_dyna_bld(PCB *pcb);
// The row of PI_DYNA_BLD: pi_dyna_bld of the calling PCB (the CALL's, else
// the innermost caller's).
u32 ifn_pi_dyna_bld(const velt::ii_args &a);
// Builds and fills the temporary file: its access block, or null (the
// dynamic keys discarded) when it cannot be made or the user cancelled.
arb *dyna_create(PCB *pcb);
// Fills the temporary file from the primary file: 1, or 0 when the user
// cancelled at the limit (or the build found no path to read the file by).
u8 dyna_populate(PCB *pcb);
// Asks the user (0LA's "CANCEL DYNAKEY"): 1 when the user cancels.
u8 cancel_dynakey(PCB *pcb);

u8 dyna_read(PCB *pcb, arb *a);
u8 dyna_rdnxt(PCB *pcb, arb *a);
u8 dyna_write(PCB *pcb, arb *a);
u8 dyna_rewrite(PCB *pcb, arb *a);
u8 dyna_del(PCB *pcb, arb *a);
