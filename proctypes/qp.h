// The query process (process type 5): the set-up of its specification
// files by the query option, the main routine that lets the user edit the
// selection and the sort in the runtime application's two dialogs (or runs
// SCAN for a query over tagged records), the clean-up that leaves the
// query suspend file, and the ELEMENT files the selection dialog reads.
//
// The OPEN file "QP"/"OP": a memory file of the base scope level, fixed
// 12-byte records, one unique key (u32 at 0 binary, 3 characters at 4):
//   0  u32  the query process's PCB (its ref32)
//   4  3    application id
//   7  1    filler
//   8  u32  the access block (ref32) of that application's ELEMENT file
#pragma once

#include "core/base.h"
#include "process/pc_rec.h"
#include "runtime/pi_pcb.h"

struct arb;
struct em;
struct PCB;

namespace velt {

// Frame types of a query process.
inline constexpr u8 kFrmSort = 7;    // the sort statements
inline constexpr u8 kFrmSelect = 8;  // the selection the user may change
inline constexpr u8 kFrmFixed = 9;   // the selection the designer fixed
// A compiled frame takes part (a dialog runs for it) when this byte is not 0.
inline constexpr u32 kCfrmInUse = cfrm_rec::kFlagA;
// The compiled frame byte that gives QPARM's option byte (selection frame).
inline constexpr u32 kCfrmSelectOpt = cfrm_rec::kTextFlag;

// The query option: the one-byte work field of IRA slot 15 (0LA's DEFAULT
// MODE row of dict/pdf.def, which a query process reads as its option).
inline constexpr u32 kSlotQueryOption = kSlotDefaultMode;
inline constexpr u8 kQoRebuild = 1;  // rebuild the specification from the module
inline constexpr u8 kQoNone = 2;     // no query: clear the specification
inline constexpr u8 kQoKeep = 3;     // 3 and 4 keep an earlier run's specification
inline constexpr u8 kQoKeep4 = 4;

// The OPEN record.
namespace qp_open_rec {
inline constexpr u32 kPcb = 0, kAp = 4, kFiller = 7, kArb = 8;
inline constexpr u16 kLen = 12;
}  // namespace qp_open_rec

// The three children a query process runs: application, process type and
// name (0LA's input processes QSLCT EDIT and QSORT EDIT, subroutine SCAN),
// and the specification file a dialog edits (0LA's, 8 characters; blank:
// none), whose records it is restricted to the query process's own.
struct qp_child {
  char ap[3];
  u8 type;
  char name[30];
  char file[8];
};
struct qp_children {
  qp_child slct, sort, scan;
};
// Set by qp_init (kept when set already: a test points them elsewhere).
inline qp_children *qp_chld = nullptr;

// The OPEN file's access block; null before qp_init.
inline arb *qp_open_arb = nullptr;

// Fills the query row of pi_types and start_init_points[kInitQueries].
void qp_register();

namespace qp {
// Runs a child of the query process (kind 0 gets the query process's
// surfaces): its end status. A child given a specification file (null or
// blank: none) reads only the query process's records of it.
u32 invoc_chld(PCB *pcb, const char *ap, const char *name, u8 type, u8 kind, u8 option, const char *file = nullptr);
// Runs the scan process: its end status.
u32 scan(PCB *pcb);
}  // namespace qp

}  // namespace velt

// Creates the OPEN file (fatal "can't create open"); the children's
// invocations.
void qp_init();
// The specification files by the query option (settled and kept in slot
// 15): option 2 clears this process's records and shuts down its built
// query; 3 and 4 keep this process's own QPARM record when there is one;
// anything else rebuilds from the module.
void qp_setup(PCB *pcb, void **work);
// The main routine; ends by unwinding with the last child's end status (0
// as 1), except after a scan that neither aborted nor failed.
void qp_exec(PCB *pcb);
// The main routine of an automatic run: nothing.
void qp_auto(PCB *pcb);
// Closes the process's ELEMENT files and removes its OPEN records, then
// writes the suspend file unless the option is 2. Always 0.
u32 qp_cleanup(PCB *pcb, void *work);
bool chk_refs();
// The QPARM record (1644 bytes) of the module.
void bld_qparm(em *m, u8 *qparm);
// The module's compiled frame of the type (and number when given); null
// without one.
u8 *find_cfrm(em *m, u8 type, const u32 *num);
// The access block the runtime opened for one of the process's
// specification files (8-character name); fatal "can't find qfi cfi".
arb *get_qfi_arb(PCB *pcb, const char *name);
// Deletes the query process's records (application id, 30-character name)
// of a specification file.
void purge_qfi_recs(arb *a, const char *ap, const char *name);
// Copies every record of a module subfile (null: nothing) into a
// specification file; false when a read or write failed.
bool copy_qfi(arb *dst, arb *src);
// Opens the ELEMENT files of 0LA and of each application the process's
// QSLCT records name, each once, recorded in the OPEN file; close_dds
// closes them and removes the records.
void open_dds(PCB *pcb);
void close_dds(PCB *pcb);
