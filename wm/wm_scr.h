// What the start-up, the screen update and the show loop share: the base
// area's windows and files, the message line, the keymap in use, the
// terminal show block and the arrays handed to the terminal. One block per
// process, made by wm_init in the window manager's pool (the items bound to
// it keep ref32s to its fields); null before that.
#pragma once

#include <string>
#include <vector>

#include "wm/tm.h"
#include "wm/wm_int.h"

namespace velt {

struct wm_scr {
  u8 no_clock;  // the status line shows no clock
  // The status line: its window, its item and characteristic files, and the
  // clock item with the time it shows.
  reg *stat_reg;
  arb *stat_itm;
  arb *stat_chr;
  itm clock;
  u8 now[8];
  // The message line: its window, its text (C characters) and its item.
  reg *msg_reg;
  char *msg_txt;
  u16 msg_len;
  itm msg_itm;
  // The conversion errors of the show, and the text shown after the first
  // message when more wait.
  arb *cnv_errs;
  char more[80];
  u16 more_len;
  // The terminal.
  trm *term;
  tshow_blk tsb;
  tm_box *boxes;
  u32 box_cnt;
  tline_run *runs;
  u32 run_cap;
  // The keymap in use and the default ("DATA ENTRY").
  char km_name[10];
  u32 km_handle;
  u32 km_default;
  u8 km_any;  // a keymap name has been selected once
  // The status window of velt::wm_stat_line.
  reg *stat_win;
};
extern wm_scr *wm_s;

inline constexpr const char kDataEntry[] = "DATA ENTRY";

// The entries of the "DATA ENTRY" keymap in use, as last compiled.
std::vector<tkey_seq> &data_entry_keys();
// The keys named in braces as the terminal's layer names them (its
// kd_name_keys, which the start gives); without it, the names alone.
inline std::string (*wm_name_keys_point)(const std::string &text) = nullptr;
std::string wm_name_keys(const std::string &text);

// The keymap of the show block's name into the terminal show block.
void select_keymap(const show_blk *sb);
// Refreshes the clock's time and its display (unless there is no clock).
void refresh_clock();
// The texts of a message list, in order (records: sequence u32, class u16,
// length u16, text).
std::vector<std::string> msg_texts(arb *list);

}  // namespace velt

// The position part of a show block: the physical, logical and base
// positions and the cursor part, as the show loop's working copy.
struct wm_pos_part {
  ut_point phy;
  ut_point log;
  ut_point base;
  wm_curs curs;
};
static_assert(sizeof(wm_pos_part) == offsetof(show_blk, key) - offsetof(show_blk, phy_pos));

// The screen preparation and the update.
void prep_scr(show_blk *sb, arb *msgs, wm_pos_part *pp, u8 *curs_mode);
void pos(show_blk *sb, wm_pos_part *pp, u8 *curs_mode);
void upd_pos(show_blk *sb);
void upd_scr(show_blk *sb);
void reset_wnd(reg *w);
void upd_rect(const TRECT *r, treg *t, ut_point origin, ut_point from, ut_point to);
