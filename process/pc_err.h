// The compile-error list: every design fault a compile finds is one entry
// of the CMPLERR memory file, and a failed compile shows the list by running
// the runtime application's process "EM BUILD ERRORS".
#pragma once

#include "core/base.h"
#include "core/invoc.h"
#include "core/ref32.h"
#include "fms/fm.h"
#include "fms/fms.h"
#include "process/pc.h"

// Entry kinds: the design record passed with an error.
enum cmpl_err_kind : u16 {
  kCeProcess = 1,  // PROCESS, 440 bytes copied
  kCeFrame = 2,    // FRAME, 976
  kCeImage = 3,    // IMAGE, 228
  kCeChild = 4,    // CHILD, 188
  kCeItem = 5,     // ITEM, 204
  kCeChr = 6,      // CHR, 64
  kCeStmt = 7,     // STMT, 152, and the statement's line
  kCeSelect = 8,   // SELECT, 144
  kCeSort = 9,     // SORT, 108
};

namespace velt {

// The list's file and the invocation that shows it, for the whole run at
// the base scope level. The runtime's start-up makes them; until it has,
// the first entry or display makes them the same way (pc_cmpl_err_init).
inline arb *cmpl_err_arb = nullptr;
inline invoc *cmpl_err_invoc = nullptr;
// Makes whichever of the two is missing: the file created at the base
// scope level (size hint 1, options 2, masks 15 and 15; a failure is a
// fatal report), the invocation a copy of the process runtime's template
// for 0LA "00" input process "EM BUILD ERRORS", kind 2 (a new family).
void pc_cmpl_err_init();

// The statement editor's line renderer: writes the display line of the
// statement record into out (its length and buffer), given the editor's
// 1296-byte context cleared, line number 0 and spelling flag 0. Unset: a
// statement entry's line stays blank.
inline void (*se_gen_stmt_point)(void *ctx, len_str *out, const u8 *stmt, u16 line, u8 spelling) = nullptr;
// The statement editor's token conversion: the token number in the literal
// of an IF, AND, OR or SET statement on a token field becomes its text
// (direction 1). Unset: token numbers stay.
inline void (*cnv_token_point)(u8 *stmt, const char *ver, u8 direction, u8 flag) = nullptr;
// The process runtime's run of an invocation to its end is
// velt::pi_exec_point (fms/fm.h); unset, the list is not shown.

}  // namespace velt

// Appends one entry for the compile: kind and its design record, the
// message number and a text (null: blank; cut at 22 characters). The first
// entry of a compile removes the entries an earlier compile of the process
// left. An unknown kind is a system error (the entry is added without a
// record copy); a failed write a fatal report "can't add CMPL_ERR".
void pc_add_cmpl_err(pc_blk *pc, u16 kind, const void *rec, i32 msg, const char *text, u16 text_len);
// Shows the list through the display invocation: no parent, two new
// surfaces at the current scope frame's level; returns when it ends.
void pc_show_cmpl_err();
