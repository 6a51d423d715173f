// The local terminal: the engine's 24 x 80 character screen on the user's
// own terminal, through ncursesw. This folder owns the screen buffer and its
// updates, the key input (terminal keys decoded into 16-bit key codes, key
// codes turned into logical keys through a trie per keymap), the type-ahead
// list, the show and edit cycle, the screen print, the shell around the
// screen (colours, box edges, the mouse, the menus drawn over the screen,
// the per-user profile velt.ini), and the test scripts, key recording,
// macros and snapshots. The network terminal (net_*, tmnet_*) lives here
// too, in files of its own.
//
// Engine text is single-byte Latin-1; cells go out as UTF-8 (Latin-1 code
// points are the first 256 of Unicode) and typed characters outside
// Latin-1 beep and are dropped.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "core/ss.h"
#include "wm/tm.h"

struct wm_ed;

// ---- Key codes ----
// A key code is a character 1-255, or 0x100 plus a virtual-key number with
// 0x200 for Shift, 0x400 for Ctrl and 0x800 for Alt. Keymaps are written in
// these codes.
inline constexpr u16 kKcKey = 0x100;
inline constexpr u16 kKcShift = 0x200;
inline constexpr u16 kKcCtrl = 0x400;
inline constexpr u16 kKcAlt = 0x800;
inline constexpr u16 kKcBack = 0x108;
inline constexpr u16 kKcTab = 0x109;
inline constexpr u16 kKcReturn = 0x10D;
inline constexpr u16 kKcEscape = 0x11B;
inline constexpr u16 kKcSpace = 0x120;
inline constexpr u16 kKcPgUp = 0x121;
inline constexpr u16 kKcPgDn = 0x122;
inline constexpr u16 kKcEnd = 0x123;
inline constexpr u16 kKcHome = 0x124;
inline constexpr u16 kKcLeft = 0x125;
inline constexpr u16 kKcUp = 0x126;
inline constexpr u16 kKcRight = 0x127;
inline constexpr u16 kKcDown = 0x128;
inline constexpr u16 kKcInsert = 0x12D;
inline constexpr u16 kKcDelete = 0x12E;
inline constexpr u16 kKcPad0 = 0x160;  // keypad 0-9, then * + , - . /
inline constexpr u16 kKcPadLast = 0x16F;
inline constexpr u16 kKcF1 = 0x170;  // F1 to F24 follow on
inline constexpr u16 kKcF10 = 0x179;
inline constexpr u16 kKcBackTab = kKcShift | kKcTab;
inline constexpr u16 kKcCtrlLeft = kKcCtrl | kKcLeft;
inline constexpr u16 kKcCtrlRight = kKcCtrl | kKcRight;
inline constexpr u16 kKcCommand = 0xFFFF;  // a command: its logical key is in the option

// ---- Logical keys of the terminal's own ----
inline constexpr u16 kKeyRepaint = 20012;
inline constexpr u16 kKeyClickCell = 20023;
inline constexpr u16 kKeyDoubleClick = 20024;
inline constexpr u16 kKeyWait = 20028;
inline constexpr u16 kKeyBeepWait = 20029;
inline constexpr u16 kKeyPause = 20030;
inline constexpr u16 kKeyAutoTab = 20031;
inline constexpr u16 kKeyWordRight = 20032;
inline constexpr u16 kKeyWordLeft = 20033;

// Attribute bits of a screen cell.
inline constexpr u16 kCellInput = 0x0003;
inline constexpr u16 kCellStart = 0x000C;
inline constexpr u16 kCellNoEcho = 0x0030;
inline constexpr u16 kCellUnder = 0x0100;
inline constexpr u16 kCellUpper = 0x0400;
inline constexpr u16 kCellRaised = 0x3000;

namespace velt {

inline constexpr int kScrRows = 24;
inline constexpr int kScrCols = 80;
inline constexpr int kScrCells = kScrRows * kScrCols;

// The screen buffer: characters and attribute words, 25 rows of 81 (the
// last row and column spare), and the boxes of the last show.
struct tm_screen {
  char ch[25][81];
  u16 attr[25][81];
  std::vector<tm_box> boxes;
};
extern tm_screen scr, scr_bak;
extern bool tm_auto_tab_out;
extern u32 tm_beeps;  // beeps since start (the test program reports them)

// What a command read from the terminal carries: a logical key and, for a
// click, the 0-based cell.
struct tm_cmd {
  u16 option = 0;
  i32 row = -1, col = -1;
};

// The terminal device under the key input and the screen: ncursesw in the
// program, a scripted stand-in in tests.
struct tm_device {
  // Waits for the next key: a key code, kKcCommand with *cmd filled, or 0
  // when the input has ended.
  u16 (*read)(tm_cmd *cmd);
  // One waiting key code without waiting, or 0.
  u16 (*poll)();
  void (*beep)();
  // Cells of the screen buffer changed (0-based block).
  void (*paint)(int row, int col, int rows, int cols);
  // Brings the terminal up to date with the cursor at the 0-based cell.
  void (*flush)(int row, int col);
  // Writes the bytes to the terminal as they stand, after the screen is up
  // to date (a terminal emulator's own sequences); null: the device has
  // no such path.
  void (*raw_write)(const char *bytes, size_t n);
  // Waits for one byte of input as it arrives, before any key decoding:
  // 0 to 255, or -1 once the input has ended; null as above.
  int (*read_byte)();
};
inline const tm_device *tm_dev = nullptr;
// A descriptor whose hang-up ends the terminal's key wait as the end of
// input does (the network client's connection: a lost engine is told at
// once, not at the next key); -1 for none.
inline int tm_watch_fd = -1;

// The edit block of a screen cell: the window manager's, unless a network
// terminal client keeps the screen (it sets this point to its own).
inline u8 (*tm_get_ed_point)(ut_point pos, wm_ed *out) = nullptr;
// The logical key of an option name clicked on the screen (0x116 for
// none): the built-in names, unless a network terminal client asks the
// engine (it sets this point).
inline u16 (*tm_opt_key_point)(const std::string &name) = nullptr;

// The local terminal's operations (filled into tm_local_ops by
// tm_local_register) and the curses device they start.
extern const tm_ops tm_local_table;
void tm_local_register();
const tm_device *tm_curses_device();
// Ends curses and gives the terminal back (also at exit, and through
// end_restore_point when the program is ended); what was written to
// standard error meanwhile is written out on the terminal then.
void tm_curses_end();
// Why the terminal could not be started (no terminal, no terminal type,
// a type the terminal database lacks), or null.
const char *tm_curses_failure();

void tm_beep();

// ---- Keys (tm_keys.cpp) ----
// Type-ahead: key codes taken while the engine yields, read back in order.
void tm_add_typeahead(const tm_key_msg *msg);
bool get_typeahead(tm_key_msg *out);
void tm_clear_typeahead();
// The next key code (type-ahead first); kKcCommand with the command's
// logical key in *option and the clicked cell in *row, *col.
u16 wait_for_key(u16 *option, i32 *row, i32 *col);
// Builds or replaces the keymap of that name; its handle, 0 on failure.
u32 tm_keymap(const char *name10, const tkey_seq *entries);
// The next logical key (*logical true) or data character through the
// keymap's trie.
u16 get_a_c(u32 keymap, bool *logical, i32 *row, i32 *col);
// How many keymaps are kept, and whether one of that name is.
u32 tm_keymap_count();
bool tm_keymap_kept(const char *name10);
void tm_forget_keymaps();

// ---- Screen (tm_show.cpp) ----
u8 tm_show(tshow_blk *b);
u8 tm_upd_scr(trm *t, const tline *line);
void tm_scroll(trm *t, ut_point pos, ut_point size, u8 dir, i32 count);
bool compare_scr(const tm_screen &a, const tm_screen &b);
void tm_clear_screen();
// Writes the screen's text to a new file under the data root and starts
// the dispatch program on it; false when nothing could be printed.
bool print_screen();
// The dispatch program of screen prints: <data root>/spoolrun when it is
// executable, else a built-in script that hands the file to lp.
std::vector<std::string> tm_print_argv(const char *file);

// ---- Shell (tm_shell.cpp) ----
// Colour group of an attribute word (0 normal, 1 raised field, 2 dark red,
// 3 inactive caption, 4 active caption, 5 highlight).
int slct_attr(u16 attr);
// The box-edge map of the screen's boxes: 0x01 top, 0x02 left, 0x04 bottom,
// 0x08 right, 0x10 active close box, 0x20 inactive close box, 0x40 edge of
// a one-line characteristic frame.
extern u8 owner[25][81];
void decorate();
// The box-drawing character shown in a blank cell by the edge map (0 none).
wchar_t edge_glyph(int row, int col);
// Whether the cell shows the edge of a window's frame over its character:
// a window's frame is drawn whole over the windows beneath it.
bool edge_over_text(int row, int col);
// A logical key from a click on the screen text (an option number followed
// by ")", or an option name), or 0xFFFF.
u16 click_key(int row, int col);
// A menu, drawn over the screen: its items and their logical keys.
struct tm_menu_item {
  const char *text;  // "&" before the key letter
  u16 key;           // 0: a submenu
  const struct tm_menu *sub;
};
struct tm_menu {
  const char *title;
  std::vector<tm_menu_item> items;
};
const tm_menu &tm_options_menu();
const tm_menu &tm_appearance_menu();
const tm_menu &tm_context_menu();

// The per-user profile: $XDG_CONFIG_HOME/velt/velt.ini (else
// ~/.config/velt/velt.ini), sections "[name]" of "key=value" lines.
std::string tm_profile_path();
bool get_uid(std::string *section);
bool get_profile_string(const char *section, const char *key, std::string *value);
bool put_profile_string(const char *section, const char *key, const char *value);
void get_profile_bool(const char *key, bool *flag);
void put_profile_bool(const char *key, bool flag);

// ---- Scripts, recording, macros, snapshots (tm_script.cpp) ----
struct script_entry {
  u32 type;
  u32 value;
};
static_assert(sizeof(script_entry) == 8);
inline constexpr u32 kSeEnd = 0, kSeKey = 1, kSeText = 2, kSeChar = 4, kSeDirective = 6;
// The placeholder recorded for keys typed into no-echo fields.
inline constexpr const char *kSecretLine = "#$VELT_SCRIPT_SECRET";

// Reads the settings; the script of "-z <file>" (tm_script_arg) or
// VELT_SCRIPT_IN plays from the first key.
extern const char *tm_script_arg;
void init_script();
// Compiles the script file and starts playing it; false when nothing could
// be compiled.
bool cmpl_script(std::FILE *f);
// The compiled script and literal table.
const std::vector<script_entry> &tm_script();
const std::string &tm_lit_tbl();
bool get_script(u16 *key, bool *logical);
bool tm_playing();
void record(u16 key, bool logical, bool secret);
void snapshot(u16 key, int row, int col);
// The macro key and macro start inside the edit cycle: true when the key
// was taken.
bool tm_macro_key(u32 keymap);
bool tm_start_macro(u16 key);
void tm_script_reset();
// Option name of a logical key and back (0x116 for an unknown name).
std::string tm_opt_name(u16 key);
u16 tm_opt_key(const std::string &name);

}  // namespace velt
