// The image editor: the IE block a design process passes, the editor's
// state, loading an image into work files and windows (IE_INIT), the image
// window's items and characteristic runs, saving and leaving.
//
// An editor's state is reached from its IE block through a handle (slot
// and generation of the table of live editors), never through an address
// the design process could forge: ie_state_of answers null for a zeroed,
// forged or stale handle.
#pragma once

#include <cstddef>

#include "core/base.h"

struct arb;
struct PCB;
struct reg;
struct srf;
struct mm_pool_rec;
struct itm;
struct FDB;
struct KDB;
struct SDB;
struct show_blk;
struct ie_gui_req;

namespace velt {

// ---- The IE block, 28 bytes of the design process's data ----
struct ie_blk {
  char ap[3];    // application of the image
  char ver[2];   // version
  char lang[3];  // language to edit; blanks: the application's own
  i32 row;       // cursor row when IE_EDIT returned
  i32 col;       // cursor column
  u8 cmd;        // command byte
  char edit;     // "1": editing allowed
  u8 rsv_18[2];
  u32 msg;    // message to show at the next IE_EDIT; 0 none
  u32 state;  // the editor's handle
};
static_assert(sizeof(ie_blk) == 28);
static_assert(offsetof(ie_blk, lang) == 5 && offsetof(ie_blk, row) == 8 && offsetof(ie_blk, col) == 12);
static_assert(offsetof(ie_blk, cmd) == 16 && offsetof(ie_blk, edit) == 17 && offsetof(ie_blk, msg) == 20);
static_assert(offsetof(ie_blk, state) == 24);

// Command bytes.
inline constexpr u8 kIeInitDone = 99;
inline constexpr u8 kIeSaved = 255;
inline constexpr u8 kIeCancelled = 254;
inline constexpr u8 kIeOption11 = 253;

// ---- Records ----

// The IMAGE record as the editor reads it: the 37-byte image key, its
// size, and the ten cursor positions (row, column pairs of i32) in the 80
// bytes at 104; 32767 in both is unset.
namespace ie_img {
inline constexpr u32 kKeyLen = 37;
inline constexpr u32 kRows = 0x50;
inline constexpr u32 kCols = 0x54;
inline constexpr u32 kCurs = 0x68;
inline constexpr u32 kCursCnt = 10;
inline constexpr i32 kUnset = 32767;
}  // namespace ie_img

// The key that ROW, ITEM and CHR records share: image key, three bytes (a
// ROW record's language), row, column.
namespace ie_key {
inline constexpr u32 kLang = 37;
inline constexpr u32 kRow = 40;
inline constexpr u32 kCol = 44;
inline constexpr u32 kLen = 48;
}  // namespace ie_key

// ROW record: key to the row, 250 characters, two blanks.
namespace ie_row {
inline constexpr u32 kLen = 296;
inline constexpr u32 kText = 44;
inline constexpr u32 kTextLen = 250;
}  // namespace ie_row

// ITEM work record: the ITEM record, then the display rows and columns.
namespace ie_itm {
inline constexpr u32 kItemLen = 204;
inline constexpr u32 kLen = 212;
inline constexpr u32 kRows = 48;
inline constexpr u32 kCols = 52;
inline constexpr u32 kAp = 61;
inline constexpr u32 kName = 64;
inline constexpr u32 kOcc = 86;  // u16
inline constexpr u32 kFlag88 = 88, kFlag90 = 90, kFlag91 = 91, kFlag92 = 92;
inline constexpr u32 kDsplRows = 204;
inline constexpr u32 kDsplCols = 208;
inline constexpr i32 kAuto = 32767;
}  // namespace ie_itm

// CHR record.
namespace ie_chr {
inline constexpr u32 kLen = 64;
inline constexpr u32 kRows = 48;
inline constexpr u32 kCols = 52;
inline constexpr u32 kFlag56 = 56, kFlag57 = 57, kFlag58 = 58, kFlag59 = 59;
inline constexpr u32 kColour = 60;
inline constexpr u32 kBox = 61;
}  // namespace ie_chr

// CURS_POS record: the item's field and ordinal, ten flags.
namespace ie_curs {
inline constexpr u32 kLen = 40;
inline constexpr u32 kAp = 0;
inline constexpr u32 kName = 3;
inline constexpr u32 kBlank = 25;
inline constexpr u32 kOcc = 26;  // u16
inline constexpr u32 kOrd = 28;  // u16
inline constexpr u32 kFlags = 30;
inline constexpr u32 kKeyLen = 30;
}  // namespace ie_curs

// EXCEPT record: a translation exception of a design text; for an image
// row, the owner is the image key, three blanks and the row.
namespace ie_xc {
inline constexpr u32 kLen = 2196;
inline constexpr u32 kKind = 0;    // "ROW     "
inline constexpr u32 kField = 8;   // "ROW TXT", 22 characters
inline constexpr u32 kOwner = 32;  // 80 bytes
inline constexpr u32 kRow = 72;    // i32
inline constexpr u32 kLang = 112;
inline constexpr u32 kOne = 115;
inline constexpr u32 kCol = 116;     // u16
inline constexpr u32 kCount = 142;   // u16, the exception's length
inline constexpr u32 kRowKey = 112;  // the key prefix of one image row
inline constexpr i32 kNoCol = 32767;
}  // namespace ie_xc

// ---- The editor ----

inline constexpr u8 kIeLevels = 9;
inline constexpr i32 kIeMaxRows = 50;
inline constexpr i32 kIeMaxCols = 250;
inline constexpr u8 kIePopups = 7;

struct ie_state {
  srf *srf1, *srf2;
  u8 exit_flag;
  u8 view_flag;
  arb *lchr;      // IE_LCHR
  arb *chr_dsgn;  // CHR design file
  arb *chr_work;  // CHR work copy
  arb *pchr;      // IE_PCHR
  arb *echr;      // exception characteristics
  arb *except;    // EXCEPT work file
  arb *litm;      // IE_LITM
  arb *itm_dsgn;  // ITEM design file
  arb *itm_work;  // ITEM work file
  arb *pitm;      // IE_PITM
  arb *row_work;  // ROW work file
  arb *row_dsgn;  // ROW design file
  arb *elem;      // ELEMENT design file
  arb *curs;      // IE_CURS
  arb *msgs;      // message list
  reg *img_wnd;
  reg *bg_wnd;
  reg *popup[kIePopups];
  reg *popup_rm;  // the pop-up to remove after the next key
  u8 *image;      // the IMAGE record of the current call
  u8 *item_buf;   // the item buffer of the current call
  // The editor's own.
  ie_blk *blk;
  u32 handle;
  u8 level;
  i32 rows, cols;  // the image's size
};

// Editors in progress: the nesting level (0 none), the row buffers of
// every level (line[level - 1][row - 1]), the running editor's IE block,
// the pool.
inline u8 recurs_lvl = 0;
inline char *line[kIeLevels][kIeMaxRows] = {};
inline ie_blk *last_ie = nullptr;
inline mm_pool_rec *ie_pool = nullptr;
// ie_row and ie_col: the two bytes at ie_rowcol(), in the engine region
// where the Row/Col items reach them.
u8 *ie_rowcol();

// The state of a live editor whose handle the block holds, else null.
ie_state *ie_state_of(const ie_blk *blk);

// IE_INIT: loads the image into the work files (ROW, ITEM: empty on entry)
// and the editor's files and windows; 1, or 0 with a message in the
// process's list when a tenth editor or an image outside 1 to 50 rows or
// 1 to 250 columns is asked for (nothing allocated).
u32 ie_init(PCB *pcb, u8 *image, arb *itm_work, ie_blk *blk, arb *row_work, arb *except);

// The row buffers into the ROW work file.
void upd_row(ie_state *ie, const u8 *image);
// Saves the image into the design files: true when every write took;
// after a failed write the design files hold what they held before, the
// exit flag stays clear and the failure is in the editor's message list.
bool scr_save(ie_state *ie, u8 *image);
// Leaves the editor with the command (253 OPTION 11, 254 CANCEL, 255 END
// with a save before it): the command byte set, everything freed.
void ie_leave(ie_state *ie, u8 *image, u8 command);

// The image window's items and characteristics.
void populate_itm(ie_state *ie, const u8 *image);
bool populate_chr(ie_state *ie, const u8 *image, bool typing);
// The image without characteristics or items: one base run per row, no
// typing.
void populate_bare(ie_state *ie);
// Exception characteristics: filled by the exception view's builder.
inline void (*populate_echr_point)(ie_state *ie, const u8 *image) = nullptr;
bool check_bounds(i32 img_rows, i32 img_cols, i32 row, i32 col, i32 rows, i32 cols);
bool get_itm_dspl_size(ie_state *ie, u8 *witm, const u8 *image);

// The compiled item of the pop-up windows' Row/Col numbers: a one-byte
// binary of three digits.
void BIN8_PREP(itm *i);

// The pop-up windows' item and characteristic streams, restricted to one
// window number.
arb *get_citms(ie_state *ie, u32 window);
arb *get_cchrs(ie_state *ie, u32 window);

// Descriptors of the design process's ITEM work file (keys 0 and 1), ROW
// work file and of the CURS_POS file.
void INIT_IE_ITM_FDB(FDB *fdb, KDB *kdb, SDB *sdb);
void INIT_IE_ROW_FDB(FDB *fdb, KDB *kdb, SDB *sdb);
void INIT_CURS_POS_FDB(FDB *fdb, KDB *kdb, SDB *sdb);

// IE_EDIT: applies the command byte, then runs the key loop until a key
// needs the design process (the command byte says what) or ends the
// editor; 1. A block without a live editor gets 254, nothing touched.
u32 ie_edit(PCB *pcb, u8 *image, u8 *item_buf, u8 *curs_buf, arb *itm_work, u8 *chr_buf, ie_blk *blk, arb *row_work,
            arb *except);
// Puts the ITEM work record on the image: its size computed, the row text
// under it blanked. An item with a blank field name is dropped (true); one
// not wholly inside the image is refused with 101890 in the editor's
// message list, nothing changed (false).
bool add_itm(ie_state *ie, const u8 *image, u8 *witm);
// Lays the CHR buffer over the CHR work copy: a box written over the one
// of its corner, a range merged column by column into one-row records.
// One not wholly inside the image is refused with 101950 in the editor's
// message list, nothing changed (false).
bool add_chr(ie_state *ie, const u8 *image, const u8 *cbuf);
// The item of row r whose span (its column to one past its last) holds c
// removed into the item buffer: true when there was one.
bool del_itm(ie_state *ie, u8 *item_buf, i32 r, i32 c);

// A rectangle of the image marked from the cursor: its top row, left
// column, rows and columns.
struct ie_rect {
  i32 row, col, rows, cols;
};
// Marks a rectangle with the prompt pop-up window (5 characteristics, 6
// translation exceptions, 7 boxes): the start corner the cursor, the end
// corner where ENTER or NEXT RECORD leaves it, lowered into the image;
// with recompute, the characteristics without typing while the prompt
// stands. False when CANCEL or END left the prompt.
bool mark_rect(ie_state *ie, show_blk &sb, u32 window, ie_rect *rc, bool recompute = true);
// OPTION 13 and 14: the marked rectangle in the characteristic buffer
// with the command byte 2 (the flags of the characteristic under the
// start corner) or 10 (the box of the same corner, as it is); true when
// IE_EDIT returns to the design process, also after CANCEL or END (the
// command byte unchanged). A box may not begin in column 1: message
// 200650 and false.
bool scr_def_chr(ie_state *ie, show_blk &sb, const u8 *image, u8 *cbuf);
bool scr_def_box(ie_state *ie, show_blk &sb, const u8 *image, u8 *cbuf);

// OPTION 94: SELECT PREVIEW LANGUAGE of 0AD as a child of the calling
// process; unless it ended with 4, the saved image in the language it
// chose, shown without editing by an editor one level deeper (nothing
// when nine run). The running editor is last_ie again afterwards.
void scr_preview(ie_state *ie, PCB *pcb, u8 *image, u8 *item_buf, u8 *curs_buf, u8 *chr_buf);

// The line and character moves, centring and translation exceptions of
// the key loop, with the cursor in the show block; unset, their keys do
// nothing. OPTION 6, 7 (after the ROW work file is rewritten) and 8;
// OPTION 1 and 2 (the key), false when refused (the loop beeps); OPTION 5;
// OPTION 95 (after the ROW work file is rewritten), true when IE_EDIT
// returns to the design process.
inline u32 (*scr_delete_line_point)(ie_state *ie, show_blk &sb, u8 *image) = nullptr;
inline void (*scr_insert_line_point)(ie_state *ie, show_blk &sb, u8 *image) = nullptr;
inline u32 (*scr_mv_lines_point)(ie_state *ie, show_blk &sb, u8 *image) = nullptr;
inline u32 (*scr_mv_char_point)(ie_state *ie, show_blk &sb, u8 *image, u16 key) = nullptr;
inline void (*scr_center_point)(ie_state *ie, show_blk &sb, u8 *image) = nullptr;
inline bool (*scr_def_except_point)(ie_state *ie, show_blk &sb, u8 *image, u8 *cbuf) = nullptr;

// The line and character moves (OPTION 6, 7, 8, 1 and 2), centring
// (OPTION 5) and OPTION 95 that the points above reach; ie_register sets
// them.
u32 scr_delete_line(ie_state *ie, show_blk &sb, u8 *image);
void scr_insert_line(ie_state *ie, show_blk &sb, u8 *image);
u32 scr_mv_char(ie_state *ie, show_blk &sb, u8 *image, u16 key);
u32 scr_mv_lines(ie_state *ie, show_blk &sb, u8 *image);
void scr_center(ie_state *ie, show_blk &sb, u8 *image);
// OPTION 95: the exit flag set; the marked rectangle in the
// characteristic buffer's key and size with the command byte 9, or the
// command byte unchanged after CANCEL or END; true.
bool scr_def_except(ie_state *ie, show_blk &sb, u8 *image, u8 *cbuf);

// Translation exceptions. An EXCEPT record prepared for an image row:
// kind, field name and blanks (bytes 0 to 119); the image key when given, the language
// (blanks when null), the row and column only when given (non-null).
void prep_dxcept(u8 *rec, const u8 *image, const i32 *row, const i32 *col, const char *lang);
// An empty holding file of the EXCEPT layout, open; null on failure.
arb *create_tmp_xcept(ie_state *ie);
// Every exception of the image row, in every language, deleted.
void delete_except_row(ie_state *ie, const u8 *image, i32 row);
// The exceptions of one image row changed: with col kNoCol each moves to
// the row + delta; else only those starting in col, which grow by delta
// when col is target, else start delta columns further. An exception
// pushed past the image's last column loses its last character; one whose
// length reaches 0 is deleted.
void move_except_row(ie_state *ie, const u8 *image, i32 row, i32 col, i32 delta, i32 target);
// The exception characteristic file rebuilt from the EXCEPT work file:
// one characteristic for each row-text exception's stretch.
void populate_echr(ie_state *ie, const u8 *image);
// The layout of the editor's EXCEPT holding file and of a design
// process's EXCEPT work file.
void INIT_IE_XCEPT_FDB(FDB *fdb, KDB *kdb, SDB *sdb);

// The requests of a graphical terminal client (term/tmnet_srv.h) to the
// running editor, which the network terminal server's handlers make while
// it waits for a key. ie_get_info: 1 which editor runs (kind and handle;
// 0 when none), 2 the item at a cell, 3, 4 and 5 the next application,
// file or field of a list (0 at its end, which closes it). ie_gui_edit,
// on the running image editor's block only: 6 move, 7 cut, 8 nothing, 9
// the dropped field into the item buffer, 10 resize; 0 with the error
// (1 not placed, 2 editing not allowed, 3 no item) when refused.
bool ie_get_info(ie_gui_req *q);
bool ie_gui_edit(ie_gui_req *q);
// A list a client's caller left open, closed: an editor ends.
void ie_gui_end();

// Message numbers of the editor.
inline constexpr u32 kIeMsgLevels = 114990;    // a tenth editor
inline constexpr u32 kIeMsgSize = 114991;      // image too large
inline constexpr u32 kIeMsgName = 309720;      // the image's name line
inline constexpr u32 kIeMsgKeys = 309730;      // the key line
inline constexpr u32 kIeMsgNotSaved = 114992;  // a save that failed

// Fills the rows IE_INIT and IE_EDIT of the internal function table and
// the network terminal server's points of the graphical client.
void ie_register();
void ie_edit_register();
void ie_move_register();
void ie_gui_register();

}  // namespace velt
