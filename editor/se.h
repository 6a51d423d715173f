// The statement editor's text layer: the spellings of the statement
// language, the statement element table, the rendering of a statement
// record as one line of text and the parsing of a line back into the
// record, with its dictionary checks.
//
// A statement line (80 characters outside the editor):
//   0-4   the condition columns
//   6-13  the verb's spelling
//   15-   the verb's template, each operand element over it at 15 + column
#pragma once

#include <cstddef>

#include "core/base.h"
#include "core/ref32.h"
#include "core/ut.h"
#include "editor/se_audit.h"
#include "fms/fms.h"
#include "fms/la.h"
#include "query/sp_se.h"
#include "types/date.h"
#include "wm/wm.h"

// ---- The statement element table ----

// Element types.
enum : u16 {
  kEtText = 1,
  kEtAppl = 2,
  kEtField = 3,
  kEtOcc = 4,
  kEtAppear = 5,
  kEtProc = 6,
  kEtInvoc = 7,
  kEtFail = 8,
  kEtRel = 9,
  kEtOper = 10,
  kEtYesNo = 11,
  kEtDigit = 12,
  kEtNumber = 13,
  kEtFile = 14,
  kEtRel78 = 15,
  kEtWork = 16,
  kEtLoop = 17,
  kEtDigit18 = 18,
  kEtArea = 19,
  kEtPassArea = 20,
  kEtNameLen = 21,
  kEtNum5 = 22,
  kEtFromInto = 23,
  kEtHold = 24,
  kEtHidden = 25,
};

// Element flags.
enum : u16 {
  kEfReq = 1,       // required
  kEfDflt = 2,      // filled with a default while a new statement is entered
  kEfYes = 4,       // yes/no default Y
  kEfNo = 8,        // yes/no default N
  kEfDigit1 = 0x80  // digit default 1
};

// One element row; a group of rows per verb ends with an all-zero row.
struct xme_row {
  u16 offset;  // in the 64-byte operand area
  u16 column;  // from the first operand column (line column 15)
  u16 len;     // stored bytes
  u16 width;   // shown characters
  u16 type;
  u16 flags;
};

inline constexpr u16 kNoVerb = 105;
inline constexpr u16 kVerbLabel = 42;
inline constexpr u16 kOperCol = 15;  // the first operand column of a line
inline constexpr u16 kLineLen = 80;
inline constexpr u16 kMaxElems = 10;

// The first row of each verb's group, filled by se_init.
extern const xme_row *xme_stmt_desc[kVerbs];

// ---- Spellings ----

// Texts of the pool SEPOOL; opcode_tbl (fms/la.h) holds the verbs.
extern char *area_spell_tbl[8];   // 1-7, terminated
extern char *temp_spell_tbl[3];   // 1-2, terminated
extern char *invoc_spell_tbl[3];  // 0-2, exactly 10 characters
extern char *drl_spell_tbl[kVerbs];

// Start-up: the element index, the pool SEPOOL, the spellings, the scan
// request, and the renderer points of the compile-error list and the
// statement listing.
void se_init();
void load_drl_spellings();
void load_spell(char **table, u32 index, u32 number, u32 len, const char *builtin);
// The built-in spelling of a verb, 8 characters, whatever the language.
const char *se_get_verb_spell(u16 verb);

// ---- The context of an editing run ----

struct se_line;
struct se_lines {
  ref32<se_line> head;
  ref32<se_line> tail;
};

// Editor modes.
enum : u16 {
  kSeBrowse = 0,
  kSeChange = 1,
  kSeAddVerb = 2,
  kSeAddOper = 4,
  kSeHighlight = 8,  // only while marks are drawn
  kSeDelRange = 0x10,
  kSeMoveRange = 0x20,
  kSeMoveTarget = 0x40,
  kSeCopyRange = 0x80,
  kSeCopyTarget = 0x100,
  kSeAuditAdd = kSeShowAdd,  // showing the add or change audit data
  kSeAuditChg = kSeShowChg,
};

// The windows of an editing run, in the order of their descriptions.
enum : u8 { kSeWndCtx, kSeWndStmt, kSeWndOpt, kSeWndHelp, kSeWndEp, kSeWndBlank, kSeWndSrch, kSeWndRepl, kSeWnds };

// The context block of an editing run (zeroed at its start); a renderer
// or parser outside a run fills only the line's fields it uses.
struct se_ctx {
  struct srf *srf;  // the editor's surface; the show's second surface is srf2
  struct srf *srf2;
  show_blk show;
  char *text_buf;  // a scratch text of screen size
  wnd wnd_desc[kSeWnds];
  reg *ctx_wnd, *stmt_wnd, *opt_wnd, *help_wnd_k, *ep_wnd, *blank_wnd, *srch_wnd, *repl_wnd;
  // The screen form of a window line: the item and characteristic work
  // files (itm and chr records of the window manager) and the buffers the
  // items are bound to, 5, 8 and 64 bytes a line.
  arb *ctx_itm, *stmt_itm, *opt_itm, *srch_itm, *repl_itm, *help_itm;
  arb *ctx_chr, *stmt_chr, *opt_chr, *srch_chr, *repl_chr, *help_chr;
  arb *stmt_arb;  // the statement file
  arb *buf_arb;   // the paste buffer
  u8 *new_stmt;   // an empty statement of the group
  char *cond_buf;
  char *verb_buf;
  char *oper_buf;
  char *opt_text1, *opt_text2;  // the option line's two rows
  // The audit trail's fields and its links to this run.
  se_audit audit;
  char srch_text[30], repl_text[30];
  u32 range_beg, range_end, buf_count;
  se_line *top_line;
  u16 mode;
  se_lines lines;
  u16 rows;  // statement rows
  u32 line_count;
  u16 cur_row, cur_col;
  se_line *last_line;
  u8 clear_marks;
  u8 upcase;
  u16 line_len;
  char *line_text;
  u8 end_shown;
  u8 bold_names;
  u8 soft_col_set;
  u8 soft_col_is_file;
  ut_list browse_stack;  // the lines the browse jumped from, the last on top
};

// The request of an editing run, as the calling process passes it.
struct se_request {
  char app[3];  // the application edited
  char ver[2];
  char owner[30];  // the owner of the group, its process name
  u8 owner_type;   // its process type
  u8 key1;
  u8 reserved1[3];
  u32 key2;
  u8 key3;
  u8 key4;
  u8 reserved2[2];
  u32 key5;
  u8 ep;           // the event point
  u8 changed;      // out: 1 when the lines were changed
  u8 memory_file;  // 1: the statements live in the memory file "MSTMT   "
  u8 error;        // out: why the run did not start
  u32 start_seq;   // the stored sequence number shown first; 0 the top
  u32 start_msg;   // a message shown with the first display; 0 none
};
static_assert(sizeof(se_request) == 64 && offsetof(se_request, owner_type) == 35 && offsetof(se_request, key2) == 40 &&
              offsetof(se_request, key3) == 44 && offsetof(se_request, key5) == 48 && offsetof(se_request, ep) == 52 &&
              offsetof(se_request, changed) == 53 && offsetof(se_request, memory_file) == 54 &&
              offsetof(se_request, error) == 55 && offsetof(se_request, start_seq) == 56 &&
              offsetof(se_request, start_msg) == 60);

// The request of the running editing run; null outside one.
extern se_request *se_context;
namespace velt {
// Called as a run ends, with its request: what the graphical client's
// requests opened on the run (a list left before its end) is closed.
inline void (*se_end_point)(const se_request *req) = nullptr;
}  // namespace velt
// The version of the request, or null for none.
const char *se_get_ver(const se_request *req);

// ---- The line list ----

// The pool SEPOOL.
extern mm_pool_rec *se_pool;

// A line of the edited group in SEPOOL: its own copy of the statement
// record, which carries the line's position as its sequence number.
struct se_line {
  ref32<se_line> prev;
  ref32<se_line> next;
  ref32<u8> rec;
};
static_assert(sizeof(se_line) == 12);
// A new line holding a copy of the record, appended at the tail.
void NEW_LINE(se_line **out, const u8 *rec, se_lines *list);
// Unlinks the line and frees it with its record.
void OLD_LINE(se_line *line, se_lines *list);

// The context line of a request in text (len characters, at least two
// widths), returned in its first width: the owner and, by event point, its
// key fields on the left; its process type's name and "(" the event
// point's name ")" at the right end ("???" for an event point without one).
char *set_context_line(char *text, u32 len, const se_request *req, u16 width);
// The language's name of a process type into area (at most size
// characters, optionally upper-cased); the length written.
u16 alp_proc_type(char *area, u16 size, u8 type, bool upcase);

// The editor's globals: the edited application and version, its ELEMENT
// and TOKEN files and those of 0LA, and whether the dictionary checks run.
extern char se_app[3];
extern char se_ver[2];
extern arb *cur_delem_arb;
extern arb *cur_dtoken_arb;
extern arb *lang_delem_arb;
extern arb *lang_dtoken_arb;
extern u8 edit_checking;

// ---- The editing run ----

struct PCB;

// The editor's globals besides the dictionary files: one editor is active
// at a time (the toolbox keeps and restores them around a nested one).
extern PCB *the_pcb;    // the calling process
extern u8 clean_slate;  // 1 until a loaded group proves not empty
extern struct srf *phy_srf;
extern reg *unknown_ap_reg;  // the two warning windows
extern reg *unknown_fi_reg;
extern char *help_msg;  // the help line's text
extern char prompt[80];
extern u8 old_version;

// SE_EDIT: one editing run of the request's statement group from its
// first display to END or CANCEL (true, changed set), or false when it
// could not start (error set); nothing of the run is left behind.
bool se_edit(PCB *pcb, se_request *req);
// The statement file of an application and version: its STMT design file,
// or the memory file "MSTMT   " of the same layout.
void INIT_SE_STMT_FDB(FDB *fdb, KDB *kdb, SDB *sdb, const char *app, const char *ver, bool memory);

// A window described by desc (its region rows, columns and scroll type
// kept when set) attached to the surface at the base scope level; null
// when it cannot be.
reg *make_window(wnd *desc, i32 row, i32 col, i32 rows, i32 cols, struct srf *surface);
// A memory file of the description under a unique temporary name at the
// base scope level, reading into rec; null when it cannot be made.
arb *make_work_file(FDB *fdb, u8 *rec);
// The option line's two characteristics in standard or inverse video.
void opt_standard(se_ctx *ctx);
void opt_inverse(se_ctx *ctx);
// Loads the request's group into the line list and places the start line.
void process_stmts(se_ctx *ctx);
// OPTION 10: no lines; OPTION 11: the group as stored.
void clear(se_ctx *ctx);
void restore(se_ctx *ctx);
// Gives back everything a run made: windows, surfaces, files, buffers.
void cleanup(se_ctx *ctx);

// The statement window from top_line; one line into window slot k.
bool asm_scr(se_ctx *ctx);
bool asm_stmt(se_ctx *ctx, u16 k, u8 *rec);
// Paging by the key in show; one line forward; one line back.
bool scroll(se_ctx *ctx);
bool scroll_down(se_ctx *ctx);
bool scroll_up(se_ctx *ctx);
bool sane_cursor(se_ctx *ctx);
// The key in show mapped to an editor command.
bool option_override(se_ctx *ctx);
bool hilight_range(se_ctx *ctx);
bool cancel(se_ctx *ctx);

// ---- Ranges and the paste buffer ----

// Where the range being marked began: the window's top line and the cursor
// row then, and the marked line's sequence number. Program-wide, like the
// state of an external copy (0 none, 1 waiting for its start mark, 2 for
// its end mark, 3 its range in the paste buffer); the toolbox keeps them
// around a nested editor.
extern se_line *respecify_line;
extern u16 respecify_row;
extern u32 respecify_sno;
extern u8 xcopy_opt;
// ENTER in an external copy's source editor: the start mark, then the end
// mark, which puts the range into the paste buffer (xcopy_opt 3).
bool xcopy(se_ctx *ctx);
// OPTION 6: another group chosen through 0AD's chooser, a range of it
// marked in a source editor on it and pasted at the line the user names.
// False when the exchange with the chooser fails, else true.
bool external_copy(se_ctx *ctx, PCB *pcb, se_request *req);
// The external copy in progress: the calling editor's context block, and
// the source editor's paste buffer with its record count once handed over.
extern se_ctx xcopy_ed;
extern arb *xcopy_buf_arb;
extern u32 xcopy_buf_rec_cnt;
// The start of a DELETE, MOVE or COPY range (mode set by the key mapping):
// its prompt, the mark on the line at the cursor.
bool del_move_copy(se_ctx *ctx);
// ENTER in a marking mode: the range to the cursor, a delete of more than
// one line confirmed, then the range deleted, or kept in the paste buffer
// for its placing.
bool exec(se_ctx *ctx);
// ENTER in a placing mode: the paste buffer's lines before the line at the
// cursor (MOVE: the range taken out first; never onto itself).
bool use_buf(se_ctx *ctx);
// OPTION 7 in a placing mode: the window and the mark as the range began,
// in its marking mode again.
bool respecify(se_ctx *ctx);
// The line at the cursor row, or none below the last line; the variant
// stops on the last line.
se_line *se_get_cur_line(se_ctx *ctx);
se_line *se_get_cur_line_or_last(se_ctx *ctx);
// The first LABEL from the window's top line on whose 30-character name is
// name, its place from 1 at the top line in *pos; none above the window.
se_line *se_find_label(se_ctx *ctx, const char *name, u32 *pos);
// From the line itself towards the tail (forward) or the head, the first
// line of the verb whose key is key: the loop letter of BEG and END LOOP (4
// bytes), the application and file of BEG and END READ (8 bytes), nothing
// for another verb.
se_line *se_find_loop(se_ctx *ctx, u16 verb, const u8 *key, se_line *from, u8 forward);
// The window moved to show the line near its middle, or as low as the end
// of the list needs, the cursor on it; redrawn.
void se_center_around_line(se_ctx *ctx, i32 unused, se_line *line);
// The two child processes, the calling process as their parent.
bool help(se_ctx *ctx, PCB *pcb);
bool toolbox(se_ctx *ctx, PCB *pcb);
// END and CANCEL: on END with changes the group written back. False when
// the statement file refused it: the stored group is as it was, the error
// reported, and the run goes on with its lines.
bool save(se_ctx *ctx, bool unchanged, PCB *pcb);

// Editor commands the key mapping makes of keys.
enum : u16 {
  kSeIgnore = 100,
  kSePasteCopy = 0x65,  // ENTER choosing a copy's target
  kSePasteMove = 0x66,  // ENTER choosing a move's target
  kSeCmdChange = 0x67,
  kSeCmdRange = 0x68,
  kSeCmdExecute = 0x69,
  kSeCmdXcopy = 0x6a,
  kSeCmdAdd = 0x6b,
  kSeCmdRespecify = 0x6c,
};

// ---- Browse ----

// A jump's starting line in a context's browse stack (its list of these
// nodes, in SEPOOL, the last pushed last).
struct se_browse_node {
  ref32<se_line> line;
  ut_link link;
};
static_assert(sizeof(se_browse_node) == 12);

// OPTION 94: the statement at the cursor followed (a loop's partner or a
// label: the window moved there; a process, field or file: its design shown
// by 0AD's DRL EDITOR (BROWSE); otherwise a group chosen by DRL EDITOR
// (XCOPY) edited in a nested editor). False when DRLEPASS fails or the
// chooser's exchange does; after a nested editor, its result.
bool browse_drl(se_ctx *ctx, PCB *pcb, se_request *req);
// PREV IMAGE: the window back on the line the last jump started from; false
// when there is none or it is no longer in the group.
bool browse_pop(se_ctx *ctx);
// A jump from one line to another: from kept on the stack, the window
// centred on found.
void se_browse_stack(se_ctx *ctx, se_line *found, se_line *from);
// The element under the cursor column of the line's statement: its type (0
// none); for an application id its 3 characters into app; for a field its
// 22-character name into name and the application id before it into app;
// for a file its 8-character name blank-padded to 22 and the application.
u8 get_fld_info(se_ctx *ctx, se_line *line, char *app, char *name);
namespace velt {
// The run's browse stack given back.
void se_browse_end(se_ctx *ctx);
// A line being freed leaves every browse stack.
void se_browse_forget(const se_line *line);
}  // namespace velt

// ---- Typing statements ----

// Change mode from its start to its end: 1.
u8 edit(se_ctx *ctx);
// Add mode for one new line at cur_row; returns with the show block's key
// ENTER (the line added) or CANCEL (the line taken out again).
void insert(se_ctx *ctx);
// The help line for the element under the cursor (phase 0: a new line's
// verb is typed; 1 otherwise), or the editor's general help: 1.
u8 velt_help(u8 phase, se_ctx *ctx);

// SCAN. The characters of the scan value the caller copies into the line.
extern u16 scan_len;
// The area names the area choosers offer, 14 characters each.
extern const char area_tbl[7][15];
// The element type under the show block's cursor column in the statement
// (0 none); app (3 characters, optional): the nearest application element
// at or before it; pos (optional): its operand column + 1.
u8 get_xme_type(se_ctx *ctx, u8 *stmt, char *app, u16 *pos);
// Offers the legal values of the element under the cursor (phase 0: the
// verb of a new line; 1 the operands): 0 nothing chosen, else the 1-based
// operand position at which scan_len characters of the scan value belong
// (1 after a keyword: the 8 characters belong in the verb).
u8 drl_scan(u8 phase, se_ctx *ctx);
// The area choosers (index into area_tbl) and the keyword chooser (a verb
// number); -1 when the user left it or it could not be built.
i8 scan_for_area(se_ctx *ctx, u8 interprocess);
i8 scan_for_opc(se_ctx *ctx);

// ---- Rendering ----

bool se_gen_stmt(se_ctx *ctx, u8 *stmt, u16 line, bool no_verb);
void put_occ(char *at, const u8 *occ);
bool asm_stmt_chr(se_ctx *ctx, u8 *stmt);
void cnv_token(u8 *stmt, const char *ver, u8 direction, bool editor_files);

// ---- Parsing ----

bool se_degen_stmt(se_ctx *ctx, u8 *stmt, u16 *col, u16 *start);
bool get_occ(const char *text, u8 *occ, u16 type);
bool opt_req(const u8 *stmt, const u8 *states, u16 *col);
bool is_pdf(const char *app, const char *field);
// An exact read by key into rec (its key fields set); false when it fails.
bool se_read_key(arb *a, u8 key, void *rec, u16 len);

// ---- Saving ----

// Writes a statement group into the statement file as END writes it: every
// record of the group (key: its first 48 bytes) is deleted, then the
// group's header (verb 86, sequence 0, blank but for the key) and each line
// in list order are written, numbered 100, 200, ..., the token literal of
// IF, AND, OR and SET converted back to its number through the editor's
// files. False with the status of the first failed delete or write: the
// group's old records are then put back as they were.
bool se_save_group(arb *stmt_file, const u8 *key, const u8 *const *lines, u32 count);
// The records se_save_group writes for the group, into out (count + 1
// records of 152 bytes): the header, then the lines.
void se_group_records(const u8 *key, const u8 *const *lines, u32 count, u8 *out);

namespace velt {
// For callers without the editor: the edited application and version, the
// four dictionary files opened as the editor opens them. 0 on success, else
// 6 to 9 (the ELEMENT file of the application, of 0LA, the TOKEN file of
// the application, of 0LA).
u8 se_text_begin(const char *app, const char *ver);
void se_text_end();
// Fills the renderer points of the compile-error list and the statement
// listing (process/pc_err.h).
void se_register();
// The message holding the name of event point ep of a process of the type
// (6 a subroutine); 0 for an event point without a name (shown "???").
u32 se_ep_name_msg(u16 ep, u8 type);
}  // namespace velt
