// Image execution: runs one image of the current frame of an interactive
// process (every frame of a menu or input process, the key-entry frame of
// an output or inquiry process) and turns the user's key into a frame
// result for the frame processor.
#pragma once

#include "core/base.h"

struct PCB;

// Runs the image of the PCB's current frame; the frame processor has set the
// current frame, its frame-table entry and ENTRY LEVEL. Returns a frame
// result (5, 21, 22, 23, 27 to 31, 33, 35, 36); END and CANCEL unwind with
// 2 and 4. The routines it uses are in proctypes/im.h.
i32 exec_img(PCB *pcb);
