// Look-ups of an image: a key the user enters in the image's key items
// reads a record of another file, whose fields the image's display items
// show; a missing record is silent or a message that puts the cursor back
// on the key, as the designer chose.
//
// Each compiled look-up (process/pc_rec.h, cdlu_rec) keeps its state in
// the loaded module between calls; the items are the PCB's item table's.
#pragma once

#include "core/base.h"
#include "fms/fm.h"

// Runs the look-ups and display items of the current image at the entry
// levels the phase allows (prev_level: the level below the current one in
// the add phase, none in key entry): true when an item was shown again;
// *ok false when a look-up failed with a message.
bool fp_dlu_exec(PCB *pcb, bool prev_level, bool *ok);
// The first item of the current image, in item order, that is a key item
// of a look-up; null without one.
u8 *find_first_lookup(PCB *pcb);
// The module's compiled look-up number n (in place), null for 0; a
// number without a record is a file error through checkstat.
u8 *get_cdlu(PCB *pcb, u16 n);
// Runs the look-up of the key item: false when the record is missing and
// the look-up's failure action asks for a message.
bool do_lookup(PCB *pcb, u8 *key_item);
// Shows the display item from its look-up's record (constants, question
// marks or nothing by the look-up's state and the profile).
void auto_dspl(PCB *pcb, u8 *dsp_item);

namespace velt {

// The failure messages of a missing record: the file's title their one
// parameter.
inline constexpr u32 kMsgLuMissing = 300630;
inline constexpr u32 kMsgLuNoKey = 300210;

// Image execution's look-up point: mode 1 the display look-ups (the level
// below), mode 0 those that check the entry.
void lu_register();

}  // namespace velt
