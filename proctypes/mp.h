// The menu process (type 1): runs frame 1 and the chain after it through
// the frame processor, gives each frame with a border its frame window,
// and keeps the menu's status line (bottom row of the base area): the
// keymap label, the keymap name the image shows with ("MENU ENTRY" or
// "DATA ENTRY") and the text of VELT_MSG centred.
#pragma once

#include "core/base.h"
#include "fms/fm.h"
#include "process/pc_pcb_scr.h"
#include "wm/wm.h"

namespace velt {

// Messages of the status line: the input status line's second label and
// the keymap label (each taken without its trailing blanks).
inline constexpr u32 kMsgInputLabel = 300520;
inline constexpr u32 kMsgKeymapLabel = 300530;
// Room a label line keeps besides the two labels.
inline constexpr i32 kMpLabelRoom = 21;
// Width of the keymap name.
inline constexpr u16 kMpKeymapLen = 10;

// What every menu process of the run shares, made once by mp_init in the
// pool " MPPOOL    " at the base scope level.
struct mp_state {
  mm_pool_rec *pool;
  wnd stat_wnd;     // the status window: row 3 of the base area, one row, the terminal's width
  char *stat_text;  // the status line's text, cols characters
  i32 cols;
  bool label;                     // the keymap label stands at the start of the line
  itm keymap;                     // the keymap name, pointed at each process's field in turn
  char blank_name[kMpKeymapLen];  // shown by a process without a keymap name field
};
// Null before mp_init.
inline mp_state *mp_s = nullptr;

// Fills the menu row of the process types and the menus' initialiser
// among the start-up's; the frame processor's start-of-frame hook of
// menus.
void mp_register();

}  // namespace velt

// Start-up, once: the pool, the status window's description and text, the
// keymap item.
void mp_init();
// Attaches the process's status window on the base area and shows the
// status line in it.
void mp_setup(PCB *pcb);
// The main routine: frame 1 with the chain after it; ends only by
// unwinding the process's scope (5 when the user backed out of the menu,
// 4 after any other completion of the frame).
[[noreturn]] void mp_exec(PCB *pcb);
// Start of a frame: a frame whose window has a border gets its frame
// window, once.
void mp_sof(PCB *pcb, velt::frm_ent *e);
// Shows the process's keymap name on its status line again.
void mp_upd_stat(PCB *pcb);
// Detaches the image and frame windows of every frame of the menu.
void mp_cleanup(PCB *pcb);
