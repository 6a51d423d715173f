// The debugger's control word and its watches.
//
// dbg_ctl changes the control word (dbg_ctl_word, core/ss.h) by operation;
// every invocation runs with its own step state: the runner pushes the
// caller's word before the process's first event point and pops it after
// its last, one saved word per level of nesting.
//
// A watch keeps a saved copy of one occurrence of a field of its owner's
// data; while the watch bit is set the interpreter compares every watch
// before each instruction (dbg_chk_watches), and a change records the field
// in ENTRY record 1, runs "WATCH TRIGGER" and stops the interpreter there.
//
// The debug block of a process (dbg_init, dbg_cleanup) holds the module's
// statement map from its DBG file, the statement and ELEMENT files and the
// debugger's own screen; dbg_init marks every statement's first
// instruction with flag 1, which the interpreter stops at.
#pragma once

#include "core/base.h"
#include "core/ref32.h"
#include "core/ut.h"
#include "interp/ii.h"
#include "wm/wm.h"

struct PCB;
struct arb;
struct se_ctx;
struct invoc;
struct em;

namespace velt {

// The bits of the control word.
inline constexpr u32 kDbgStepping = 0x1;
inline constexpr u32 kDbgActive = 0x10000;
inline constexpr u32 kDbgWatches = 0x1000000;
// What a push keeps, and operation 3.
// (kDbgEntryKeeps, what operation 3 keeps, is in core/ss.h.)
inline constexpr u32 kDbgInherited = 0x1ff0000;

// The operations 1 to 15; any other is a system error, the word unchanged.
void dbg_ctl(int op);
// The stack pointer: the number of words the pushes saved.
u32 dbg_ctl_sp();
// Back to the word 0 and an empty stack (tests).
void dbg_ctl_reset();

// A watch, from the interpreter's pool; the list watch_head in the order
// the watches were added.
struct dbg_watch {
  u32 len;           // bytes of one occurrence
  ref32<u8> value;   // the occurrence in the owner's data
  ref32<u8> saved;   // its copy
  ref32<PCB> owner;  // the process the watch belongs to
  ut_link link;      // in watch_head
  char ap[3];        // the field's application
  char name[22];     // its name, blank-padded
  u32 occ;           // 1-based
};
inline ut_list watch_head{};

// A watch on occurrence occ (0 counts as 1) of the field of application
// ap (3 characters) named name (up to 22, blank-padded) in owner's data:
// false, nothing added, when the ELEMENT file, the field, its data in the
// owner or the occurrence's bytes inside the field's area are missing.
bool add_watch(PCB *owner, const char *ap, const char *name, u32 occ);
// Writes one 28-byte watch list record per watch to the open file.
void dbg_populate_watch(arb *a);
// Removes the owner's watches; the watch bit goes with the last watch.
void cleanup_watches(PCB *owner);
// Compares every watch with its copy; true when one changed.
bool dbg_chk_watches(PCB *pcb);

// The watch list record.
namespace watch_rec {
inline constexpr u32 kLen = 28, kAp = 0, kName = 3, kOcc = 26;
}  // namespace watch_rec
// The ENTRY record 1 fields a fired watch sets.
namespace entry_watch {
inline constexpr u32 kOcc = 3, kAp = 531, kName = 534;
}  // namespace entry_watch

// Runs a fired watch's WATCH TRIGGER invocation; tests record it here
// instead. Unset: the process runtime runs it as a child.
inline void (*dbg_trigger_run_point)(invoc *inv) = nullptr;

// ---- The statement map ----
//
// DBG file, path kind 4 under the module's application and version, named
// by the module's file stamp; records of at most 16 bytes, no keys:
//   record 1  16 bytes: u32 stamp day, u32 stamp hundredths, u32 TOC
//             count, u32 trap count
//   then      TOC count TOC records, then trap count trap records, 12
//             bytes each, in the order of the module's TOC and TRAP
//             subfiles; nothing after them.
// TOC record: 0 event point, 1 TOC index (0, 1, ... in compile order), 2
//   u16 frame, image, child or library reference, 4 u32 index of the
//   group's first trap record, 8 u32 index of its last (one below the
//   first for a group without statements).
// Trap record: 0 the statement's first instruction {u16 page, u16 offset}
//   (0 for a statement without code), in memory its ref32 once relocated;
//   4 u32 sequence; 8 u16 event point; 10 u8 TOC index; 11 not set.
// The file is input: a count must match the records, a TOC index lie
// below the TOC count, a group's range inside the trap records and every
// address name an instruction of the module, or debugging is refused.
struct dbg_toc {
  u8 ep;
  u8 idx;
  u16 ref;
  u32 first;
  u32 last;
};
struct trap_blk {
  u32 addr;
  u32 seq;
  u16 ep;
  u8 toc;
  u8 rsv;
};
static_assert(sizeof(dbg_toc) == 12 && sizeof(trap_blk) == 12);
inline constexpr u32 kDbgHdrLen = 16;
inline constexpr u32 kDbgRecLen = 12;

// One field line of the field window.
struct dbg_fld_line {
  char ap[3];
  char name[22];
  char occ[3];
  char value[80];
};

// The debug block: the interpreter's head first, the rest the debugger's.
struct dbg_blk {
  dbg_blk_head head;  // cur[0], cur[1]: first and last trap of the range listed
  char stmt_ap[3];    // application of the statement file open; blank at first
  arb *stmt;          // its STMT design file
  u32 trap_cnt;
  trap_blk *traps;    // in file order
  trap_blk **sorted;  // by instruction address
  u32 toc_cnt;
  dbg_toc *toc;  // by TOC index
  srf *srf1;
  srf *srf2;  // carries the four windows
  reg *hdr_w;
  arb *hdr_itm;
  arb *hdr_chr;
  u8 itm_rec[392];  // the record buffer of every item file (CITM layout)
  u8 chr_rec[40];   // and of every characteristic file (CCHR layout)
  reg *stmt_w;
  arb *cur_chr;   // the current line
  arb *stop_chr;  // a line execution will stop at
  arb *err_chr;   // the current line of an error stop
  reg *fld_w;
  arb *title_chr;
  arb *fld_itm[2];
  arb *fld_chr[2];
  reg *opt_w;
  // Header values.
  char tf[5];
  char name[30];
  char type_name[6];
  u32 frame;
  u8 image;
  u32 child;
  char ep_name[18];
  char *line;  // one screen row
  u32 stmt_rows;
  dbg_fld_line fl[2];
  arb *elem_cur;  // ELEMENT file of the current field's application
  char elem_ap[3];
  char elem_ver[2];
  arb *elem_la;  // ELEMENT file of 0LA
  // Listing state.
  u8 *cache[2];
  u32 cache_cnt[2];
  dbg_toc cache_toc;
  u16 cache_ep;
  u16 cache_idx;
  u32 page_beg;
  u32 page_end;
  u32 cur_row;
  u32 skipped;
  u16 cache2_idx;  // TOC index of the second cache
  u8 opt_err;      // the option window shows an error stop's rows
  u8 pad_opt;
};

// One statement of a listing cache: its trap record (index in file order),
// its display attribute word and its rendered text (all zero until first
// rendered).
struct dbg_entry {
  u32 trap;
  u32 attr;
  char text[80];
};

// Prepares (or reuses) the process's debug block; flag 1 at a run-time
// error stop. False, with nothing left behind and no message, when the
// process cannot be debugged.
bool dbg_init(PCB *pcb, int flag);
// Marks the last statement of the event point listed with flag 4.
bool dbg_custom(PCB *pcb);
// Removes the process's watches and releases its debug block.
void dbg_cleanup(PCB *pcb);

// Comparators of the sort and the search of the address-sorted pointers.
int trap_cmp_addr(const void *a, const void *b);
int trap_find_addr(const void *addr, const void *trap);
// The trap record of the statement whose first instruction is at addr (a
// ref32), with its file-order index; null for none.
trap_blk *find_trap(dbg_blk *d, u32 addr, u32 *index);
// The statement that holds the instruction at addr, looked for back to
// the start of the page before addr's; null for none.
trap_blk *find_prev_trap(em *m, dbg_blk *d, u32 addr, u32 *index);

// The window manager's SET_ITM and SET_CHR over the debugger's records.
void SET_CITM_PTR(u8 *item, u16 len, i32 col, void *data);
void SET_CCHR_PTR(u8 *chr, i32 col, i32 width);

// ---- The stop screen ----

// The commands dbg_stmt answers with (beside OPTION 0 to 3, ENTER and
// CANCEL, which are their keys' codes).
inline constexpr u32 kDbgAgain = 0x65;  // shown again at the statement now current
inline constexpr u32 kDbgNoShow = 100;  // nothing could be shown

// The stop screen at the program counter: true with the command in *cmd;
// false when an error stop cannot be shown (reported once), so that the
// error ends the event point as it does without the debugger.
bool dbg_stmt(ii_call *c, ii_regs *r, u32 *cmd);
// One display of the stop screen and its key loop.
bool dbg_stmt_guts(ii_call *c, ii_regs *r, u32 *cmd);
// Lists the TOC's statements from *start (entry index in the listing,
// lowered to the last page's start), current marks the statement at entry
// cur (or none past the page); the current statement's STMT record (else
// the first listed one's) into stmt_out; the show block's cursor row on
// the current one.
bool asm_dbg_scr(ii_call *c, const dbg_toc *toc, u32 *start, u32 cur, u8 *stmt_out, show_blk *sb);
// The header: T/F picture, event point name, frame, image and child.
void upd_stat_reg(PCB *pcb, ii_regs *r, const u8 *stmt);
// Renders the statement of the trap record (null: a blank line) into the
// block's line buffer; a statement that cannot be read gives "?"s.
bool get_trap_dstmt(ii_call *c, dbg_blk *d, const dbg_toc *toc, const trap_blk *t, se_ctx *ctx);
// The statement group key of the TOC (52 bytes, sequence left to the
// caller), with the statement file of its application open.
bool bld_key(ii_call *c, const dbg_toc *toc, u8 *key);
// The process type number (1 to 12) of a type name (6 characters); 0 none.
u8 proc_type_match(const char *name);
// Sets the attribute of the characteristic {0, row, col} of the file on
// the field window's current row; an odd attribute takes the input bits.
void upd_chr(dbg_blk *d, arb *chrs, i32 row, i32 col, u32 attr);

// Runs "WATCH FIELD" or "STACK (EDIT)" on the debugger's screen; tests
// record it here instead. Unset: the process runtime runs it as a child.
inline void (*dbg_child_run_point)(invoc *inv) = nullptr;

// ---- The field lines ----

// Field flags of a line.
inline constexpr u8 kFldRaw = 1;
inline constexpr u8 kFldPlain = 2;

// Fills both field lines from the statement's field operands and shows
// them; false when its verb names no fields.
bool set_data_val(ii_call *c, const u8 *stmt, u8 *flags1, u8 *flags2);
// Converts field line 1 or 2 between its field and its value text: dir 1
// to the display, 0 to the field. False, nothing converted or written,
// when the field, its ELEMENT record or the occurrence is not found or
// the occurrence lies outside the field.
bool cnv_fld_val(ii_call *c, int line, int dir, u8 *flags);
// A token number as the second operand's constant of SET, IF, AND and OR
// becomes the token's text.
void cv_token(ii_call *c, u8 *stmt);

// Fills the debugger's points: dbg_ctl, the watch check, dbg_init, the
// clean-up of an ending process and the three internal routines.
void dbg_register();

}  // namespace velt
