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
#include "fms/fms.h"
#include "fms/la.h"
#include "query/sp_se.h"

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

// ---- The context of a line ----

struct se_ctx {
  u16 line_len;
  char *line_text;
  u8 mode;  // 1 change, 2 add (verb entry), 4 add (operand entry), 8 highlight
  u8 upcase;
  u8 bold_names;
  u8 soft_col_set;
  u8 soft_col_is_file;
  u16 cur_row;
  // The screen form of a window line: the item and characteristic work
  // files (itm and chr records of the window manager) and the buffers the
  // items are bound to, 5, 8 and 64 bytes a line.
  arb *stmt_itm;
  arb *stmt_chr;
  char *cond_buf;
  char *verb_buf;
  char *oper_buf;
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
struct se_lines {
  ref32<se_line> head;
  ref32<se_line> tail;
};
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
