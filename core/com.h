// The common area: the one process-wide block every part of the engine
// reads. Compiled modules address its fields as 65000 + offset, so the field
// order and positions are fixed and pinned below. It lives inside the engine
// region and is reached through the global pointer com.
#pragma once

#include "core/base.h"
#include "core/ref32.h"
#include "core/ut.h"

// One scope frame per level. The unwind is a C++ exception caught by MARK,
// so the frame keeps no saved machine context; it keeps the enclosing
// level's scopes and the reset list of its own level.
struct mark_frame {
  u32 saved_proc_scope;
  u32 saved_mark_scope;
  ut_list reset;
};
static_assert(sizeof(mark_frame) == 16);

inline constexpr u32 kMarkFrames = 256;

struct com_area {
  // 1. Packed constants -1, 0, 1, 2, 10, 8,640,000: 8 bytes and a spare each.
  u8 pd_m1[9];
  u8 pd_0[9];
  u8 pd_1[9];
  u8 pd_2[9];
  u8 pd_10[9];
  u8 pd_day[9];
  // 2. Binary constants -1, 0, 1, 2, 10: five 4-byte slots each, indexed by
  //    binary length 0 to 4 (slots 1, 2 and 4 hold the value).
  alignas(4) u8 bin[5][5][4];
  // 3. Logic characters.
  char logic_true;
  char logic_false;
  // 4. 256 blanks.
  char blanks[256];
  // 5. User id.
  char user_id[3];
  // 6. Powers of ten.
  u32 pow10[10];
  // 7. Scope fields.
  u32 base_scope;
  u32 proc_scope;
  u32 mark_scope;
  u32 level;
  u32 subproc_scope;
  u8 background;
  mark_frame frames[kMarkFrames];
  // 8. Mark status and trace flag.
  u32 mark_status;
  u8 trace;
  // Fields 9 onwards are added here in their order.
};

// Offsets that compiled modules rely on.
static_assert(offsetof(com_area, pd_m1) == 0);
static_assert(offsetof(com_area, pd_0) == 9);
static_assert(offsetof(com_area, pd_1) == 18);
static_assert(offsetof(com_area, pd_day) == 45);
static_assert(offsetof(com_area, bin) == 56);
static_assert(offsetof(com_area, logic_true) == 156);
static_assert(offsetof(com_area, logic_false) == 157);
static_assert(offsetof(com_area, blanks) == 158);
static_assert(offsetof(com_area, user_id) == 414);
static_assert(offsetof(com_area, pow10) == 420);
static_assert(offsetof(com_area, base_scope) == 460);
static_assert(offsetof(com_area, level) == 472);
static_assert(offsetof(com_area, background) == 480);
static_assert(offsetof(com_area, frames) == 484);
static_assert(offsetof(com_area, mark_status) == 4580);
static_assert(offsetof(com_area, trace) == 4584);

extern com_area *com;

namespace velt {
// Places the common area in the region's static area (once) and clears it.
com_area *com_alloc();
}  // namespace velt
