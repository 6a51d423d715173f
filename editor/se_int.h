// What the editing run's files share: the item and characteristic records
// it writes, the option line, and the constants of the group and screen.
#pragma once

#include <vector>

#include "core/base.h"
#include "editor/se.h"

namespace sei {

inline constexpr const char *kModule = "SE";
// The group of a statement record: its key without the sequence number.
inline constexpr u32 kGroupLen = 48;
inline constexpr u32 kAttrOptStandard = 0x100;
inline constexpr u32 kAttrOptInverse = 0x80;
inline constexpr char kMenu1[] = "                                                                                ";
inline constexpr char kMenu2[] = "  1) Toolbox     2) Move     3) Copy     4) Search     5) Replace     6) XCopy  ";

// Every editor global, as a nested run (a child process, a nested editor)
// may leave them: kept at construction, the four dictionary files then
// cleared when asked (what the nested run opens must not take the place of
// the editor's), all put back by restore().
struct kept_globals {
  explicit kept_globals(bool clear_files);
  void restore() const;
  se_request *context;
  char app[3], ver[2];
  PCB *pcb;
  u8 slate;
  srf *phy;
  arb *files[4];
  reg *warn[2];
  char *help;
  u8 checking;
  char prompt_text[80];
  u8 old;
  se_scan_req scan;
  se_line *range_line;
  u16 range_row;
  u32 range_sno;
  u8 xcopy;
};

// Runs the 0AD process "DRL EDITOR (...)" of the name and process type (6
// the browse, 2 the group chooser) as a child of pcb, with the surfaces of
// pcb's own invocation; keep: with the editor's globals kept around it and
// the dictionary files cleared for it. Its end status.
u32 run_drl_editor(PCB *pcb, const char *name, u8 type, bool keep);

// The loop statements whose partners the browse finds.
inline constexpr u16 kVerbBegLoop = 7, kVerbBegRead = 8, kVerbEndLoop = 31, kVerbEndRead = 33;

// IF, AND, OR and SET keep a token literal.
inline bool is_token_verb(u16 v) { return v == 3 || v == 38 || v == 52 || v == 69; }
// Verbs whose operand is free text: entered in the other case than the rest.
inline bool free_text_verb(u16 v) { return v == 0 || v == 1 || v == 14 || v == 34 || v == 45 || v == 83; }

// text cut or blank-padded to width.
void put_text(char *to, const char *text, u32 width);
bool put_rec(arb *a, void *rec, u16 len);
// Every record of a characteristic file, in order (none: true).
bool read_chrs(arb *a, std::vector<chr> *out);
// A characteristic of one row over cols columns from col, bound to the
// item there or not.
bool put_chr(arb *a, i32 row, i32 col, i32 cols, u32 attr, bool bound);
// An alpha item of width characters at (row, col) over data.
bool put_alpha(arb *a, i32 row, i32 col, u16 width, char *data);
// The typed text of window line k from its row buffers into line_text.
void compose_row(se_ctx *c, u16 k);
// A line's characteristics into stmt_chr as its rendering builds them: a
// verb of free text takes upper-case entry the other way round.
bool line_chr(se_ctx *c, u8 *rec);
// The option line's texts, and the option line updated on the screen.
void opt_texts(se_ctx *c, const char *t1, const char *t2);
bool opt_update(se_ctx *c);

}  // namespace sei

// ---- Refused lines and unknown references ----
//
// Shared by the commands that re-read typed lines: change mode, add mode
// and replace.

// OPTION 88: a line the parser refuses is accepted as parsed while set.
extern u8 force_accept;
// The statement warned last (152 bytes); zeros when a command starts.
extern u8 dstmt_last[152];

// Highlights the error column col (screen columns, 1 the first condition
// column) of the statement shown at screen row row (2 the first statement
// row), and start, when not 0, as the start of the refused value; sets the
// bell and puts the cursor on the error column. The highlight stays until
// se_clear_error, which the next show cycle calls before anything else.
void se_mark_error(se_ctx *ctx, u16 row, u8 *stmt, u16 col, u16 start = 0);
void se_clear_error(se_ctx *ctx);
// Forgets a pending highlight whose line is no longer shown.
void se_drop_error();

// A command starts: nothing warned yet.
void se_warn_begin();
// After the parser read the statement of the line at screen row row
// (accepted: its result; col: the column it reported): the warning of a
// line naming an unknown application or file (soft_col_set of the
// context). A statement not yet warned in this command, or changed since,
// is warned (window, bell, cursor at row and col) and counts as refused;
// one warned and unchanged passes. True when the line counts as accepted;
// always while force_accept is set.
bool se_warn_unknown(se_ctx *ctx, const u8 *stmt, bool accepted, u16 row, u16 col);
// The warning of a line naming an unknown file (file) or application shown
// again, the bell and the cursor at row and col.
void se_warn_show(se_ctx *ctx, bool file, u16 row, u16 col);
// Takes a shown warning off the screen.
void se_warn_end();

struct invoc;

namespace velt {
// Fills the internal routine SE_EDIT (se_register).
void se_edit_register();
// Runs the process of the name (by default the design application's input
// process) as a child of pcb one scope level deeper, with the two screen
// handles and, when not 0, the option flag: its end status.
u32 se_run_child(PCB *pcb, const char *name, void *surface1, void *surface2, char option, const char *app = "0AD",
                 u8 type = 2);
// Tests only: answers the child in place of running it.
inline void (*se_child_seam)(invoc *inv) = nullptr;
// Tests only: called before each show of the command loop, standing for the
// commands that change lines; true marks the lines changed.
inline bool (*se_loop_seam)(se_ctx *ctx) = nullptr;
}  // namespace velt

// The prompt of an external copy's source editor, its second line kept
// while it marks.
inline constexpr char kXcopyStart[] =
    " Start XCopy Where?       RETURN (Current Line)               4)Search          ";
inline constexpr char kXcopyCancel[] =
    "                          Cancel (Cancel XCopy)                                 ";

// ---- DRLEPASS ----
//
// The exchange with the design application's editor processes: the memory
// file DRLEPASS of 0AD "00" on the design path of the request's application
// and version, one 64-byte record by record number holding a request. It is
// opened anew for each command, made at the base level with no level in its
// path, so that the processes opening it by its name open the editor's.

namespace velt {
struct se_pass {
  arb *file = nullptr;
  bool had = false;  // record 1 was read, with hold: the write rewrites it
  se_request rec{};  // the record buffer
};
// Opens DRLEPASS for the request's application and version, reads its
// record 1 with hold (noting whether it read) and puts a copy of req into
// the buffer. False when the file does not open.
bool se_pass_open(se_pass *p, const se_request *req);
// The buffer as record 1: added when the first read failed, else
// rewritten. False when that fails.
bool se_pass_write(se_pass *p);
// Record 1 read back without hold into the buffer. False when it fails.
bool se_pass_read(se_pass *p);
// Closes the file (none open: true). False when the close fails.
bool se_pass_close(se_pass *p);

// The context block an external copy's source editor runs in: the calling
// editor's, kept meanwhile in xcopy_ed; null outside one.
inline se_ctx *xcopy_ctx = nullptr;

// The records of a paste buffer (count of them) as new lines before the
// target, the first taking its sequence number and the lines from it on
// renumbered after them, or appended without one; each stamped as added,
// and with key (52 bytes, the group key and a sequence) over its own first
// when given. what: the text of a failed start.
void se_paste(se_ctx *c, arb *buf, u32 count, se_line *target, const u8 *key, const char *what);
}  // namespace velt
