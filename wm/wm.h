// The window manager: surfaces, windows, text regions, items and
// characteristics on a character screen, the rectangle bookkeeping that says
// which window shows where, the screen map built from the surfaces shown,
// and the locating of a screen cell.
//
// The folder calls core/ (pools, lists, scope frames, system errors, the
// common area), types/ (conversion blocks and cv_itoe) and fms/ (memory
// files through the file operations, checkstat). The terminal is reached
// later through the terminal operations; nothing here draws.
//
// Every 4-byte address field below is a ref32: the blocks they name (windows,
// surfaces, text regions, stored items, display text) lie in the engine
// region, in the window manager's pools or in memory files.
//
// Coordinates are 1-based signed rows and columns; rectangles are
// inclusive (bottom = top + rows - 1).
#pragma once

#include <string>

#include "core/base.h"
#include "core/mm.h"
#include "core/ref32.h"
#include "core/ut.h"
#include "fms/fms.h"
#include "types/cnv.h"

struct srf;
struct reg;
struct treg;

// ---- Statuses -------------------------------------------------------------

inline constexpr u32 kWmOffSurface = 103300;  // the window lies off its surface
inline constexpr u32 kWmNoRegion = 200780;    // no text region with that number
inline constexpr u32 kWmItmStart = 101880;    // an item starts outside the region
inline constexpr u32 kWmItmEnd = 101900;      // an item ends outside the region
inline constexpr u32 kWmItmRead = 101870;     // the given item file ended with an error
inline constexpr u32 kWmChrStart = 100020;    // a characteristic starts outside the region
inline constexpr u32 kWmChrEnd = 100030;      // a characteristic ends outside the region
inline constexpr u32 kWmChrItem = 100010;     // a characteristic's item is not stored
inline constexpr u32 kWmChrRead = 100000;     // the given characteristic file ended with an error
inline constexpr u32 kWmNoItem = 200730;      // no item file, or no item at the position

// Attribute bits the window manager itself reads.
inline constexpr u32 kAttrBadCnv = 0x200;   // an item whose text failed to convert
inline constexpr u32 kAttrBox = 0x8000000;  // the characteristic is a box

// Row flags of a text region.
inline constexpr u8 kRowText = 0x04;
inline constexpr u8 kRowChr = 0x08;
inline constexpr u8 kRowNew = kRowText | kRowChr;

// Window flags.
inline constexpr u8 kRegLayout = 0x01;    // lay the regions out again
inline constexpr u8 kRegLaidOut = 0x02;   // laid out in this update
inline constexpr u8 kRegInactive = 0x10;  // drawn as inactive

// Surface kinds of the screen map.
inline constexpr u8 kSrfPhysical = 4;
inline constexpr u8 kSrfLogical = 5;
inline constexpr u8 kSrfBase = 7;

// The largest coordinate: the unbounded plane of a surface ends here.
inline constexpr i32 kPlaneMax = 0x7FFFFFFF;

// ---- Window description -----------------------------------------------------

// wnd, nine 32-bit words filled by the caller (usually with INIT_WND).
//   0 handle (out)  4 row  8 col  12 rows  16 cols  20 region rows
//   24 region cols  28 scroll type, frame, top rule, bottom rule (u8 each)
//   32 status (out)
struct wnd {
  ref32<reg> handle;
  i32 row;
  i32 col;
  i32 rows;
  i32 cols;
  i32 reg_rows;
  i32 reg_cols;
  u8 scroll;
  u8 frame;
  u8 top_rule;
  u8 bottom_rule;
  u32 status;
};
static_assert(sizeof(wnd) == 9 * 4);
static_assert(offsetof(wnd, reg_cols) == 24 && offsetof(wnd, scroll) == 28 && offsetof(wnd, status) == 32);

// The description of a surface: handle (out), rows, cols (0: the main area).
struct srf_desc {
  ref32<srf> handle;
  i32 rows;
  i32 cols;
};
static_assert(sizeof(srf_desc) == 12);

// ---- Surface and window ------------------------------------------------------

struct srf {
  i32 rows;
  i32 cols;
  i32 cur_row;  // last cursor on this surface
  i32 cur_col;
  i32 pan_row;  // added to logical coordinates to give screen coordinates
  i32 pan_col;
  ref32<arb> rect;  // the RECT file
  ref32<arb> unc;   // the same file restricted to uncovered rectangles
  u8 changed;       // the screen map must be rebuilt
  u32 scope;
  u16 wnd_cnt;
  ut_list wnds;  // attach order, through reg::slink
  ut_link link;  // the global surface list
};

// reg, a window: this fixed part, then the fill marks, 16 bytes per region
// column (the previous (row, col) pairs of every column, then the current).
struct reg {
  // Text-region bookkeeping.
  u16 reg_no;    // the region to work on; 0 none
  i32 txt_rows;  // size of the next written text; 0 the region size
  i32 txt_cols;
  u16 min_rows;  // rows of the current region that must show
  u16 reg_cnt;
  u16 last_no;    // number of the last placed region
  u16 cut_rows;   // scroll types 3 and 4: visible rows of a cut last region
  u16 free_rows;  // rows still free after the last placed region
  u8 more;        // how much lies beyond the window when free_rows is 0
  u32 status;     // first problem of the last operation; 0 none
  wnd d;          // the description; d.row and d.col are the top and left
  i32 bottom;
  i32 right;
  u8 flags;       // kReg...
  u16 grid_cols;  // region columns
  u16 grid_rows;  // region rows
  i32 use_rows;   // region rows x grid rows
  i32 use_cols;   // region cols x grid cols
  u16 cur_no;     // cache of find_treg: number and region
  ref32<treg> cur_treg;
  ref32<treg> last_treg;  // the last placed region
  ref32<srf> surface;
  ref32<arb> itm_arb;   // TITM file
  ref32<arb> chr_arb;   // TCHR file, for writes
  ref32<arb> chr2_arb;  // TCHR file, for lookups and scans
  u32 scope;
  ref32<mm_pool_rec> pool;
  ref32<treg> first;
  ref32<treg> last;
  ut_link glink;  // the global window list
  ut_link slink;  // its surface's window list
};

// The fill marks of a window: the previous marks (which 0) or the current
// ones (which 1), one pair per region column.
inline ut_point *wm_marks(reg *r, int which) { return reinterpret_cast<ut_point *>(r + 1) + which * r->grid_cols; }

// ---- Text region -----------------------------------------------------------

// treg, one block of this header, a flag byte per row and the characters,
// rows x cols, row after row.
struct treg {
  ref32<reg> owner;
  i32 top, left, bottom, right;  // on the surface, set by the screen update
  i32 old_top, old_left, old_bottom, old_right;
  i32 rows;
  i32 cols;
  u16 old_col_no;
  u16 col_no;    // grid column, 1-based; 0 not placed
  u16 row;       // first window row inside the grid column
  u16 vis_rows;  // rows shown
  ref32<treg> prev;
  ref32<treg> next;
};
inline u8 *treg_flags(treg *t) { return reinterpret_cast<u8 *>(t + 1); }
inline char *treg_text(treg *t) { return reinterpret_cast<char *>(t + 1) + t->rows; }

// ---- Items and characteristics -------------------------------------------------

// itm, 228 bytes: the first 228 bytes of a compiled item.
//   0 region number (in TITM: the text region)  4 row  8 col
//   12 conversion block (204)  216 needs conversion  220 change indicator
//   224 a word carried unchanged
struct itm {
  u32 region;
  i32 row;
  i32 col;
  cnv_blk cnv;
  u8 needs_cnv;
  u8 rsv_217[3];
  ref32<u8> chg_ind;  // set to 2 when typed text converted
  u32 extra;
};
static_assert(sizeof(itm) == 228);
static_assert(offsetof(itm, cnv) == 12 && offsetof(itm, needs_cnv) == 216 && offsetof(itm, chg_ind) == 220);

// chr, 40 bytes, a characteristic as callers give it.
//   0 region  4 row  8 col  12 rows  16 cols  20 attributes  24 colour
//   28 item row (0: not bound)  32 item col  36 not used
struct chr {
  u32 region;
  i32 row;
  i32 col;
  i32 rows;
  i32 cols;
  u32 attr;
  u8 colour;
  u8 rsv_25[3];
  i32 item_row;
  i32 item_col;
  u32 rsv_36;
};
static_assert(sizeof(chr) == 40);
static_assert(offsetof(chr, attr) == 20 && offsetof(chr, colour) == 24 && offsetof(chr, item_row) == 28);

// ---- Records of the window manager's memory files ---------------------------------

// RECT, 36 bytes, one piece of a surface's plane.
//   0 covering window (0 uncovered)  4 owner (0 background)  8 top  12 left
//   16 bottom  20 right  24 rows  28 cols  32 changed
// Key 0 unique (owner, top, left); key 1 (covering, top, left) and key 2
// (covering, bottom, right) with duplicates.
struct RECT {
  ref32<reg> cover;
  ref32<reg> owner;
  i32 top, left, bottom, right;
  i32 rows, cols;
  u8 changed;
  u8 rsv_33[3];
};
static_assert(sizeof(RECT) == 36 && offsetof(RECT, changed) == 32);

// TRECT, 56 bytes, one rectangle of the screen map.
//   0..35 as RECT, in the coordinates of the surface shown  36 surface kind
//   40 screen top  44 screen left  48 screen bottom  52 screen right
// Key 0 unique (screen bottom, screen right).
struct TRECT {
  ref32<reg> cover;
  ref32<reg> owner;
  i32 top, left, bottom, right;
  i32 rows, cols;
  u8 changed;
  u8 rsv_33[3];
  u8 kind;
  u8 rsv_37[3];
  i32 stop, sleft, sbottom, sright;
};
static_assert(sizeof(TRECT) == 56 && offsetof(TRECT, kind) == 36 && offsetof(TRECT, stop) == 40);

// TKEYMAP, 16 bytes: keymap name, terminal keymap handle. Key 0 the name.
struct TKEYMAP {
  char name[10];
  u8 rsv_10[2];
  u32 handle;
};
static_assert(sizeof(TKEYMAP) == 16 && offsetof(TKEYMAP, handle) == 12);

// TITM, 236 bytes: the item (region word: the text region), end row, end
// col. Key 0 unique (region, row, col).
struct TITM {
  itm it;
  i32 end_row;
  i32 end_col;
};
static_assert(sizeof(TITM) == 236 && offsetof(TITM, end_row) == 228);

// TCHR, 40 bytes, one run (or one box) of a text region.
//   0 region  4 row  8 col  12 end row  16 end col  20 width  24 attributes
//   28 colour  32 bound item (TITM record)  36 its needs-conversion byte
// Key 0 (region, row, col) ascending, key 1 the same descending; both unique.
struct TCHR {
  ref32<treg> region;
  i32 row, col, end_row, end_col, width;
  u32 attr;
  u8 colour;
  u8 rsv_29[3];
  ref32<TITM> item;
  ref32<u8> flag;
};
static_assert(sizeof(TCHR) == 40 && offsetof(TCHR, colour) == 28 && offsetof(TCHR, item) == 32);

// ---- Show block ----------------------------------------------------------------

// The cursor part that locating fills.
struct wm_curs {
  ref32<reg> curs_reg;
  ut_point wpos;  // relative to the window's origin
  ut_point tpos;  // inside the text region
  ut_point ipos;  // first cell of the item under the cursor
};
static_assert(sizeof(wm_curs) == 28);

// show_blk, 120 bytes, owned by the caller of the show.
//   0 mode  1 keymap name (10)  12 physical surface  16 logical surface
//   20 view top, left, bottom, right  36 second top, left, bottom, right
//   52 cursor mode  56 physical position  64 logical position
//   72 base position  80 cursor part (28)  108 key  112 result flags
//   116 client flags
struct show_blk {
  u8 mode;
  char keymap[10];
  u8 rsv_11;
  ref32<srf> phy;
  ref32<srf> log;
  i32 view_top, view_left, view_bottom, view_right;
  i32 sec_top, sec_left, sec_bottom, sec_right;
  u8 curs_mode;
  u8 rsv_53[3];
  ut_point phy_pos;
  ut_point log_pos;
  ut_point base_pos;
  wm_curs curs;
  u32 key;
  u32 result;
  u32 client;
};
static_assert(sizeof(show_blk) == 120);
static_assert(offsetof(show_blk, phy) == 12 && offsetof(show_blk, curs_mode) == 52 && offsetof(show_blk, curs) == 80);
static_assert(offsetof(show_blk, key) == 108 && offsetof(show_blk, client) == 116);

// ---- The window manager's state ----------------------------------------------------

struct xwm {
  mm_pool_rec *pool;  // " WM" at the base scope
  arb *trect;         // the screen map
  arb *tkeymap;
  ut_list srfs;  // by scope level, through srf::link
  ut_list wnds;  // by scope level, through reg::glink
  // The surfaces and pan of the last screen map.
  srf *map_phy;
  srf *map_log;
  i32 map_pan_row;
  i32 map_pan_col;
  u8 mapped;  // a screen map has been built
};
extern xwm wm_x;

// ---- Surfaces and windows -------------------------------------------------------------

u8 wm_create_srf(srf_desc *d, u32 scope);
srf *WM__CREATE_SRF(srf_desc *d, u32 scope);
u8 wm_destroy_srf(srf *s);
u8 wm_attach(wnd *w, srf *s, u32 scope);
reg *WM__ATTACH(wnd *w, srf *s, u32 scope);
u8 wm_reattach(reg *r, srf *s, ut_point pos);
u8 wm_detach(reg *r, u8 free_flag);
u8 wm_actv(reg *r);
u8 wm_deactv(reg *r);
void wm_clr_scope(u32 level);

void INIT_WND(wnd *w, i32 row, i32 col, i32 rows, i32 cols, u8 frame);
void ALP_PREP(itm *i);
void ALPHA_PREP(itm *i);
void SET_ITM(itm *i, u16 len, i32 col, void *data);
void CHR_PREP(chr *c);
void SET_CHR(chr *c, i32 col, i32 width);

// File descriptions of the records above; kdb and sdb hold at least 3 keys
// and 3 segments per key.
void INIT_RECT_FDB(FDB *fdb, KDB *kdb, SDB *sdb);
void INIT_TRECT_FDB(FDB *fdb, KDB *kdb, SDB *sdb);
void INIT_TKEYMAP_FDB(FDB *fdb, KDB *kdb, SDB *sdb);
void INIT_TITM_FDB(FDB *fdb, KDB *kdb, SDB *sdb);
void INIT_TCHR_FDB(FDB *fdb, KDB *kdb, SDB *sdb);
inline constexpr u8 kWmFdbKeys = 3;
inline constexpr u8 kWmFdbSegs = 9;

// ---- Rectangles, screen map, locating ------------------------------------------------

void make_rect(reg *w);
void give_back(reg *w, srf *s);
void merge_rect(srf *s);
void limit_rect(srf *s);
u8 min_height(srf *s, i32 row, u32 *minimum);
// The uncovered rectangle holding (row, col), copied into out; 0 for none.
u8 find_rect(srf *s, i32 row, i32 col, RECT *out);
// The screen-map rectangle holding a screen cell; 0 for none.
u8 find_trect(i32 row, i32 col, TRECT *out);
void reset_srf(show_blk *sb);
void bld_log_trect(const TRECT *hole, srf *l);

void LOG_TO_PHY(ut_point *out, ut_point in, const srf *l);
void PHY_TO_LOG(ut_point *out, ut_point in, const srf *l);
void SRF_TO_PHY(ut_point *out, ut_point in, const TRECT *t);

u8 wm_locate(srf *tsrf, const ut_point *local_pos, wm_curs *curs);
// out of find_wreg: region number, region, text row and col.
struct wreg_pos {
  u16 reg_no;
  treg *t;
  i32 row;
  i32 col;
};
u8 find_wreg(wreg_pos *out, ut_point pos, reg *w);
TCHR *find_tchr(reg *w, treg *t, ut_point pos);
u8 reg_to_srf(ut_point *out, ut_point pos, treg *t);
u8 scroll_to_pos(ut_point *out, ut_point pos, treg *t);

// ---- Text regions ---------------------------------------------------------------------

u8 wm_write_reg(reg *r, const char *text, arb *items, arb *chrs);
u8 wm_del_reg(reg *r, u16 n);
treg *find_treg(reg *r, u16 n);
u8 SET_CUR_REG(reg *r);
void insert_reg(treg *t);
void get_rel_pos(treg *prev, treg *next);
void adjust_reg_pos(treg *t);
void scroll_reg(treg *t);

// ---- Items and characteristics ------------------------------------------------------------

u8 wm_insert_itm(reg *r, itm *i, u32 attr, u32 mask, u8 colour);
u8 wm_remove_itm(reg *r, ut_point pos, u32 mask, u8 colour);
u8 wm_upd_itm(reg *r, itm *i, u32 attr, u32 mask, u8 colour);
// The text an item's cells show now, as typed before any conversion shows
// its value again; 0 when the window holds no such item.
u8 wm_itm_text(reg *r, const itm *i, std::string *out);
TITM *upd_titm(reg *r, itm *i);
u8 wm_upd_chr(reg *r, chr *c, u32 mask);
u8 wm_upd_reg(reg *r, arb *items, arb *chrs);
void upd_tchr(reg *r, TCHR *run, u32 mask);

// ---- Start-up, keymaps and the terminal pass-throughs --------------------------------

inline constexpr u32 kWmNoKeymap = 300530;  // no "DATA ENTRY" keymap for the terminal and user
// The terminal could not be attached (the block stays unfilled): a status of
// the start-up's own, with no message of its number.
inline constexpr u32 kWmNoTerminal = 0xFFFF0001;

struct trm;

// KEYMAP and DFLTMAP record, 548 bytes (a stored record, little-endian).
//   0 terminal type (10)  10 user id (3; blanks: every user)  13 mode (10)
//   23 a blank  24 sequence number (u16)  26 ten logical codes (i16; the
//   first negative one ends the list)  46 ten key sequences of 25 codes
//   (u16; 0xFFFF ends one)  546 not used
namespace keymap_rec {
inline constexpr u32 kLen = 548;
inline constexpr u32 kType = 0;
inline constexpr u32 kUser = 10;
inline constexpr u32 kMode = 13;
inline constexpr u32 kSeq = 24;
inline constexpr u32 kCodes = 26;
inline constexpr u32 kKeys = 46;
inline constexpr int kEntries = 10;
}  // namespace keymap_rec

// 1, or 0 with the failure status stored through status.
u8 wm_init(u32 *status);
// Compiles the keymap records the access reaches (one terminal type and
// user id), in key order.
void cmpl_keymap(arb *a);
void wm_finish();
// Whether wm_init has given the run its screen state (a run that never
// started the window manager has no screen to show).
bool wm_started();
void wm_suspend();
void wm_resume();
void wm_trm_attach(trm *t);

// ---- The show ---------------------------------------------------------------------------

// Shows the screen and returns the user's answer in the show block; the
// message list (a memory file of the messages subsystem) may be null.
// The compare result in compare mode, else 1.
u8 wm_show(show_blk *sb, arb *msgs);
u8 pan_scr(show_blk *sb, u32 key);
void etoi(srf *s, ut_point *entry, u8 *curs_mode, u8 kind);
TITM *find_titm(show_blk *sb, reg **w);
u8 split_itm(show_blk *sb);
u8 join_itm(show_blk *sb);
u8 redspl_itm(show_blk *sb);
struct wm_pos_part;
u8 end_parag(show_blk *sb, wm_pos_part *pp, u8 *curs_mode);

// What the terminals learn of the input item at a screen cell.
struct wm_ed {
  char *text;   // the item's cell at the position
  u32 cells;    // cells from there to the item's end, within the screen rectangle
  u8 *changed;  // the item's needs-conversion byte
  u8 numeric;   // the item shows a number
  u8 more;      // the item goes on in the row below
};
u8 wm_get_ed(ut_point pos, wm_ed *out);
struct wm_itm_info {
  i32 row, col;  // the item's first cell on the screen
  i32 rows, cols;
  void *value;  // the stored value
  u16 int_len;
  u8 type;
  u8 opt1, opt2;  // alignment bits (alpha), date options (dates), alignment and fill (numbers)
  u8 extra;
  ref32<void> *field;  // the conversion block's field address
};
u8 wm_get_itm(ut_point pos, wm_itm_info *out);

// A text centred on the bottom screen row, or null before the first show;
// the window's shows, as it comes and as it goes, leave the cursor and the
// last key as the screen had them.
reg *wm_add_stat(const len_str *text);
void wm_del_stat(reg *w);

namespace velt {

// Creates the window manager's pool and its TRECT and TKEYMAP files; part of
// the window manager's start-up. 0 when a file cannot be made.
u8 wm_state_init();
// Fills MARK's windows step with wm_clr_scope; part of the window manager's
// start-up.
void wm_scope_register();
// The screen's rows and columns (the terminal's, 24 x 80 before it is known).
i32 wm_rows();
i32 wm_cols();

// One status line at a time on the bottom row: the text (cut to the
// screen's width) replaces the one shown; null removes it. Fills the
// native files' status-line points.
void wm_stat_line(const char *text);
// The system-error window: 1 continue, 0 cancel, -1 not shown.
int sys_err_window(const char *module, u32 line);
// The message window: count rows of cols characters each, one message a
// row, with the prompt centred on the bottom row, shown until ENTER, END or
// CANCEL, the key returned (CANCEL as well when the show ends without a
// key). With no screen, or in a background run, the rows and the prompt go
// to standard error and the answer is ENTER. The messages' show point while
// the window manager runs.
u16 wm_show_msg(const char *rows, u32 count, u32 cols, const char *prompt, u32 prompt_len);

// Exit codes of the window manager's fatal ends.
inline constexpr int kExitShowNoKeymap = 3;  // the first show found no keymap
inline constexpr int kExitNoKeymap = 11;     // the start-up found no keymap for the terminal and user
inline constexpr int kExitWmInit = 12;       // the window manager could not start

// Registration points of the messages subsystem: a message list of that
// line width at a scope level, a class-3 message added to a list, and the
// list shown in a window of its own (the key that ended it through key).
inline arb *(*la_create_fi_point)(u16 width, u32 scope) = nullptr;
inline void (*la_add_msg_point)(arb *list, u32 number, u32 seq) = nullptr;
inline void (*la_show_msg_point)(arb *list, u32 *key) = nullptr;
// The system parameter record: the runtime's (types/cnv.h
// pi_get_dsysparm_point); its byte at kSysparmTrmFlag goes to the
// terminal's init.
inline constexpr u32 kSysparmTrmFlag = 0x163;

}  // namespace velt
