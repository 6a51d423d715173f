// The restructure and the verify of a data file: the driver that checks
// the structure, writes a DRL process that copies (or checks) every record,
// has it compiled and run, and puts the new file in place; and the
// statement builders of the generated processes, written one 152-byte
// statement record at a time into the STMT memory file of application 0DN.
#pragma once

#include "core/base.h"
#include "core/ss_path.h"
#include "dict/dd_struct.h"
#include "fms/fm.h"
#include "fms/fms.h"

struct PCB;

// ---- Outcome codes ------------------------------------------------------------

namespace velt::rs {
inline constexpr u32 kNoBitmap = 104000;
inline constexpr u32 kNoElemFile = 104050;
inline constexpr u32 kNoFileFile = 104070;
inline constexpr u32 kNoInitFile = 104100;
inline constexpr u32 kNoStruct = 104200;
inline constexpr u32 kNoOldFile = 104210;
inline constexpr u32 kNoNewFile = 104220;
inline constexpr u32 kAborted = 104250;
inline constexpr u32 kDone = 104260;
inline constexpr u32 kNotWritten = 300490;
inline constexpr u32 kVfyWarnings = 1220;
}  // namespace velt::rs

// ---- Statement records ----------------------------------------------------------

namespace velt::rs {

inline constexpr u16 kStmtLen = 152;
// Offsets of the statement record the builders set.
inline constexpr u32 kStEp = 44;
inline constexpr u32 kStSeq = 48;
inline constexpr u32 kStCond = 78;
inline constexpr u32 kStVerb = 84;
inline constexpr u32 kStOps = 88;
inline constexpr u32 kStOpsLen = 64;

// Verb numbers.
inline constexpr u16 kBegLoop = 7, kClose = 15, kCreate = 22, kEnd = 29, kEndLoop = 31, kEndProc = 32, kGoto = 37,
                     kIf = 38, kLabel = 42, kOpen = 51, kOverflow = 54, kRead = 59, kRestore = 62, kRewriteV = 64,
                     kSet = 69, kStore = 75, kTrap = 80, kWarning = 83, kWrite = 84, kVerify = 96;
// Relations of IF.
inline constexpr u16 kEq = 1, kNe = 6;
// STORE and RESTORE options.
inline constexpr u8 kOneField = 1, kWholeRec = 3, kInitRec = 6, kInitField = 7;

// An occurrence of a field reference: a literal (kind 0), a loop variable
// named by two letters (kind 1), or none (kind 2).
struct occ {
  u8 value[2];
  u16 kind;
};
inline constexpr occ kNoOcc{{0, 0}, 2};
inline constexpr occ kOcc1{{1, 0}, 0};
inline constexpr occ kLoopAI{{'A', 'I'}, 1};

// The record buffer of the statements being written and the STMT file.
struct stmt_buf {
  u8 rec[kStmtLen];
  arb *stmt;
};

// Starts the statements of an event point: the record's fixed part, the
// event point and the sequence 0 (the verify's event points go on from
// its sequence).
void stmt_begin(stmt_buf *b, u8 ep, bool renumber = true);

}  // namespace velt::rs

using velt::rs::occ;
using velt::rs::stmt_buf;

// The builders: each fills the verb and operands, adds 1 to the sequence
// and adds the record (a fatal report with its text when that fails). A
// condition is "F", "T", "TF" or null (blank). Names are NUL-ended and
// padded here; a null source application makes the source a constant.
void bld_full_set(stmt_buf *b, const char *tap, const char *tname, const occ &tocc, const char *sap, const char *sname,
                  const occ &socc, const char *cond);
void bld_token_set(stmt_buf *b, const char *tap, const char *tname, const occ &tocc, i32 value, const char *cond);
void bld_pdf_set(stmt_buf *b, const char *name, const char *value, u32 count);
void bld_if_stmt(stmt_buf *b, const char *tap, const char *tname, const occ &tocc, const char *sap, const char *sname,
                 const occ &socc, const char *cond, u16 relation);
void bld_fi_stmt(stmt_buf *b, u16 verb, const log_path *path);
void bld_read_stmt(stmt_buf *b, const char *app, const char *file, const char *key, u8 hold, const char *cond);
void bld_read_entry_stmt(stmt_buf *b);
void bld_msg_stmt(stmt_buf *b, u16 verb, const char *text, const char *cond);
void bld_end_stmt(stmt_buf *b, u16 verb, const char *cond);
void bld_trap_stmt(stmt_buf *b, const char *cond);
void bld_overflow_stmt(stmt_buf *b, const char *label, const char *cond);
void bld_goto_stmt(stmt_buf *b, const char *label, const char *cond);
void bld_label_stmt(stmt_buf *b, const char *label);
void bld_store_stmt(stmt_buf *b, u8 option, const char *name, const occ *o, const char *cond, const char *app);
void bld_restore_stmt(stmt_buf *b, u8 option, const char *name, const occ *o, const char *cond, const char *app);
void bld_write_stmt(stmt_buf *b, const log_path *path);
void bld_eop_rewrite(stmt_buf *b);
void bld_eop_re_store(stmt_buf *b, u16 verb);
void bld_loop(stmt_buf *b, const char *new_name, const char *old_name, u16 n);

// The lists: the restructure's event points 1, 3 and 6 (its first two
// statements), and the whole verify process (byte A '1': the
// validation-file checks; byte B '0': blank values skipped in them).
void bld_sop(stmt_buf *b, const log_path *path);
void bld_post_pcf_read(stmt_buf *b, const log_path *path, restruct_ctx *c);
void bld_eop(stmt_buf *b, const log_path *path);
void bld_vfy_ep(stmt_buf *b, log_path *path, u8 byte_a, u8 byte_b);
// The end of the restructure's event point 6, after bld_eop: the ENTRY
// record read afresh and rewritten with the values the process gave it.
void bld_eop_entry(stmt_buf *b);
// Every statement of the restructure process into the STMT file of the
// buffer: the three lists and the end of event point 6.
void bld_restruct_stmts(stmt_buf *b, const log_path *path, restruct_ctx *c);

// ---- The run's outcome ----------------------------------------------------------

namespace velt::rs {

// The outcome the generated processes leave in the runtime's ENTRY work
// record (INIT_ENTRY_FDB): the outcome code and the file-manager status
// behind a failure. Record 1 read or rewritten (a failure is a fatal report
// "Can't read ENTRY").
struct entry_out {
  i32 stat1;
  i32 stat2;
};
bool entry_read(entry_out *e);
bool entry_write(const entry_out &e);

// The runtime predefined record PDF5: the process's database at 0, the
// current application and version at 124 and 127.
inline constexpr u32 kPdf5Db = 0;
inline constexpr u32 kPdf5CurAp = 124;
inline constexpr u32 kPdf5Len = 129;

}  // namespace velt::rs

// ---- The restructure and the verify ------------------------------------------------

// The restructure of the file of the path (DB_RESTRUCT): its outcome code;
// the findings in the caller's MESSAGE1 and MESSAGE2 files. The caller has
// run the transfer's set-up. For application 0SA the path's version
// becomes "00".
u32 db_restruct(PCB *caller, log_path *path, arb *m1, arb *m2);
// The verify of the file of the path (DB_VFY): 0, 1220 when it gave
// warnings, or another outcome code. byte A '1' asks for the
// validation-file checks, byte B '0' skips blank values in them; pdf5 is
// the caller's PDF5 record (null: none), pointed at the file's data for
// the run.
u32 db_vfy(PCB *caller, log_path *path, const u8 *byte_a, const u8 *byte_b, u8 *pdf5);
// Builds, runs and applies the restructure: true.
bool restruct_fi(const log_path *path, restruct_ctx *c, PCB *caller);
// The generated process's design files, its run, the new file put in place
// (or the old one kept) and the system directory put back: the last
// close's result, false when the compiled process cannot be had.
bool bld_proc(const log_path *path, restruct_ctx *c, PCB *caller);
// An APPL record of (a, v) with a fresh change stamp.
void add_dap(const char *a, const char *v);
// The verify's design memory files of (app, ver).
void create_src_fi(const char *app, const char *ver, arb **proc, arb **frame, arb **stmt, arb **param);
