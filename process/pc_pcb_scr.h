// The screen state of a running process as the interpreter's screen
// statements, the frame processor and the process runtime share it: the
// PCB's per-run block is the window manager's show block, the word after
// the message lists says the image's text changed, and beside the PCB lie
// the item-state table, the frame table and the input scroll block.
//
// Show block fields in their PCB roles:
//   mode        show mode; bit kShowBeep: a message was added (the bell)
//   curs_mode   cursor request kind the next show honours: 1 curs.ipos in
//               curs.curs_reg, 4 phy_pos, 0 none
//   curs.tpos   the cursor's row and column (0 0: no position known)
//   curs.curs_reg  the window the cursor is in
#pragma once

#include <cstddef>

#include "core/base.h"
#include "core/ref32.h"
#include "core/ut.h"
#include "fms/fm.h"
#include "wm/wm.h"

namespace velt {

static_assert(sizeof(show_blk) == sizeof(PCB::run_state));

// The cursor request kinds.
inline constexpr u8 kCursNone = 0;
inline constexpr u8 kCursItem = 1;   // curs.ipos in curs.curs_reg
inline constexpr u8 kCursSaved = 2;  // curs.tpos in curs.curs_reg
inline constexpr u8 kCursPhy = 4;    // phy_pos

inline show_blk *pcb_show(PCB *p) { return reinterpret_cast<show_blk *>(p->run_state); }
// 1 when a statement changed the text an item shows.
inline u32 &pcb_img_changed(PCB *p) { return p->frm_work; }

// An item-state entry, one per compiled item of the process, found by the
// item's number (CITM kNum, from 1).
struct itm_state {
  ref32<u8> itm;  // the CITM record
  u8 dspl_mode;   // 0 nothing, 1 restore the saved value, 2 clear
  u8 dspl_sig;    // the frame processor shows the item again
  u8 chg_sig;     // changed on the screen
  u8 dup;         // carried to the next record in add mode
  u8 input;       // 1: a characteristic of the item takes input
  u8 pad9[3];
  u32 mask;  // the characteristics are re-applied under it; all ones at start
};
static_assert(sizeof(itm_state) == 16 && offsetof(itm_state, input) == 8 && offsetof(itm_state, mask) == 12);

// A frame-table entry, one per compiled frame, by its sequence from 1.
struct frm_ent {
  ref32<u8> frm;       // the CFRM record
  ref32<void> holder;  // the frame window: a record whose first word is the window
  u16 img;             // the image whose window is attached
  u8 entry_level;      // copied into ENTRY LEVEL when the frame starts
  u8 pad11[5];
};
static_assert(sizeof(frm_ent) == 16);

// A record of the scrolling window: a node of the scroll block's tag
// list, in the order read, followed by the record's id (len bytes).
struct iscroll_tag {
  ref32<iscroll_tag> prev;
  ref32<iscroll_tag> next;
  u16 len;
  u8 pad10[2];
};
static_assert(sizeof(iscroll_tag) == 12);
inline u8 *tag_rid(iscroll_tag *t) { return reinterpret_cast<u8 *>(t + 1); }

// The scroll block of an input process with a scrolling frame (PCB
// scroll), 24 bytes.
struct iscroll {
  ref32<frm_ent> frame;  // the scrolling frame's entry
  ref32<void> tag;       // the current record's tag (an iscroll_tag)
  u16 cur_row;           // the region of the window the event point runs for; 0 append
  u16 draw_row;          // compared with the window's current region in phase 5
  u8 locked;             // the current record is held by another user
  u8 end_reached;        // the primary stream was read to its end for the window
  u8 pad14[2];
  ref32<iscroll_tag> first;  // the tag list
  ref32<iscroll_tag> last;
};
static_assert(offsetof(iscroll, cur_row) == 8 && offsetof(iscroll, locked) == 12 && offsetof(iscroll, first) == 16 &&
              sizeof(iscroll) == 24);

// The tables kept beside the PCB (its arrays words).
inline frm_ent *pcb_frames(PCB *p) { return static_cast<frm_ent *>(from_off(p->arrays[0])); }
inline itm_state *pcb_itm_states(PCB *p) { return static_cast<itm_state *>(from_off(p->arrays[3])); }
inline iscroll *pcb_scroll(PCB *p) { return static_cast<iscroll *>(p->scroll.get()); }

// The window a frame-table entry's holder names, or null.
inline reg *frm_ent_window(const frm_ent *e) {
  const auto *h = static_cast<const ref32<reg> *>(e != nullptr ? e->holder.get() : nullptr);
  return h != nullptr ? h->get() : nullptr;
}

}  // namespace velt
