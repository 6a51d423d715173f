// The terminal operations: the one road from the window manager to a
// screen. Two terminals implement them, the local terminal window and the
// network terminal server; each registers its table here when it starts,
// and every call chooses between them afresh: the network server's when the
// common area holds a terminal socket, else the local window's. An operation
// whose terminal (or slot) is not registered gives its neutral result: no
// keymap (handle 0), a failed line update, a show with no key.
//
// Blocks the network server sends as they stand have fixed layouts; their
// address fields are ref32s into the engine region.
#pragma once

#include "core/base.h"
#include "core/ref32.h"
#include "core/ut.h"

// The terminal block, one per process, filled by the attach operation: the
// instance, the screen rows and cols the window manager draws on, a second
// pair (0, 0 locally) and the terminal's full size.
struct trm {
  u32 instance;
  i32 rows;
  i32 cols;
  i32 rows2;
  i32 cols2;
  i32 full_rows;
  i32 full_cols;
};

// A box of the screen, in screen coordinates, with its kBox flags.
//   0 top  4 left  8 bottom  12 right  16 flags
struct tm_box {
  i32 top, left, bottom, right;
  u32 flags;
};
static_assert(sizeof(tm_box) == 20);

inline constexpr u32 kBoxArea = 0x40000000;     // a window's area: hides the box edges beneath
inline constexpr u32 kBoxOutside = 0x80000000;  // the frame lies outside the box's cells
inline constexpr u32 kBoxFrame = 0x8000000;     // frame
inline constexpr u32 kBoxTopRule = 0x10000000;  // line along the top
inline constexpr u32 kBoxBotRule = 0x20000000;  // line below the top row
inline constexpr u32 kBoxFromChr = 0x200000;    // drawn from a characteristic
inline constexpr u32 kBoxActive = 0x40000;      // window active
inline constexpr u32 kBoxScrolled = 0x10000;    // window with a scroll type
inline constexpr u32 kBoxChrBits = 0x40c0;      // copied from a box characteristic

// tshow_blk, 44 bytes, the show as the terminal sees it.
//   0 terminal block  4 mode (u8, 3 bytes not set)  8 keymap handle
//   12 cursor row  16 cursor col (in: where it goes; out: where it was)
//   20 client flags  24 reserved (carried unchanged)  28 key (0xFFFF none)
//   32 result flags  36 box count  40 boxes
struct tshow_blk {
  ref32<trm> trm_blk;
  u8 mode;
  u8 rsv_5[3];
  u32 keymap;
  i32 row;
  i32 col;
  u32 client;
  u32 rsv_24;
  u32 key;
  u32 result;
  u32 box_cnt;
  ref32<tm_box> boxes;
};
static_assert(sizeof(tshow_blk) == 44);
static_assert(offsetof(tshow_blk, mode) == 4 && offsetof(tshow_blk, keymap) == 8 && offsetof(tshow_blk, row) == 12);
static_assert(offsetof(tshow_blk, client) == 20 && offsetof(tshow_blk, key) == 28 && offsetof(tshow_blk, result) == 32);
static_assert(offsetof(tshow_blk, box_cnt) == 36 && offsetof(tshow_blk, boxes) == 40);

// Show modes (the show block's mode byte).
inline constexpr u8 kShowCompare = 0x20;  // exactly this value: compare with the kept copy
inline constexpr u8 kShowPoll = 0x01;     // poll for cancel only
inline constexpr u8 kShowRedraw = 0x02;   // redraw and draw the boxes
inline constexpr u8 kShowBeep = 0x04;
inline constexpr u8 kShowInput = 0x08;
inline constexpr u8 kShowKeep = 0x40;  // keep a copy of the screen when a key ends the input

// Result flags.
inline constexpr u32 kResKey = 1;    // a key was pressed
inline constexpr u32 kResClock = 2;  // refresh the clock and show again
inline constexpr u32 kResNone = 8;   // no key
inline constexpr u32 kTmNoKey = 0xFFFF;

// One attribute run of a line, 12 bytes.
struct tline_run {
  u16 col;
  u16 len;
  u32 attr;
  u8 colour;
  u8 rsv_9[3];
};
static_assert(sizeof(tline_run) == 12);

// One line update: len characters at (row, col) with their runs.
struct tline {
  u16 len;
  const char *text;
  i32 row;
  i32 col;
  const tline_run *runs;
  u16 run_cnt;
};

// tkey_seq, 52 bytes: a logical key and up to 25 key codes (0xFFFF ends the
// sequence early). A list ends with an entry whose logical code is 0xFFFF.
inline constexpr int kKeySeqLen = 25;
struct tkey_seq {
  u16 code;
  u16 keys[kKeySeqLen];
};
static_assert(sizeof(tkey_seq) == 52);
inline constexpr u16 kSeqEnd = 0xFFFF;

// Scroll directions.
inline constexpr u8 kScrollUp = 0;
inline constexpr u8 kScrollDown = 1;
inline constexpr u8 kScrollLeft = 2;
inline constexpr u8 kScrollRight = 3;

// The operations of one terminal. trm_detach and set_video_mode exist only
// on the local window; the window manager calls neither.
struct tm_ops {
  void (*init)(u8 sysparm_flag);
  void (*trm_attach)(trm *t);
  u8 (*trm_detach)();
  u32 (*keymap)(const char *name10, const tkey_seq *entries);
  u8 (*show)(tshow_blk *b);
  void (*scroll)(trm *t, ut_point pos, ut_point size, u8 dir, i32 count);
  u8 (*upd_scr)(trm *t, const tline *line);
  void (*suspend)();
  void (*resume)();
  void (*finish)(trm *t);
  void (*set_video_mode)();
};
static_assert(sizeof(tm_ops) == 11 * sizeof(void *));

namespace velt {

// Registration points: the local terminal window and the network terminal
// server set their tables when they start.
inline const tm_ops *tm_local_ops = nullptr;
inline const tm_ops *tmnet_srv_ops = nullptr;

// The table the next call goes to (by the common area's terminal socket),
// or null when that terminal is not registered.
const tm_ops *tm_current();

// The operations, each dispatched by tm_current().
void tm_op_init(u8 sysparm_flag);
void tm_op_trm_attach(trm *t);
u32 tm_op_keymap(const char *name10, const tkey_seq *entries);
u8 tm_op_show(tshow_blk *b);
void tm_op_scroll(trm *t, ut_point pos, ut_point size, u8 dir, i32 count);
u8 tm_op_upd_scr(trm *t, const tline *line);
void tm_op_suspend();
void tm_op_resume();
void tm_op_finish(trm *t);
// The local window's own two.
u8 tm_op_trm_detach();
void tm_op_set_video_mode();

}  // namespace velt
