// The process compiler: the compile block and the compile preparation (the
// descriptors of every module subfile, made once per run, and the subfiles
// and working files made for each compile).
#pragma once

#include "compile/sc.h"
#include "core/base.h"
#include "core/mm.h"
#include "fms/fm.h"
#include "process/em.h"

// The compile block, one per compile, cleared before use.
struct pc_blk {
  mm_pool_rec *pool;  // anonymous pool at the compile's scope level
  u32 level;          // the compile's scope level
  u8 *dproc;          // the PROCESS record being compiled
  u8 *cap;            // CAP record of the process's own application
  u32 err_cnt;        // compile errors recorded so far
  em *m;              // the module being built
  PCB *pcb;           // the invocation's process control block
  sc_blk sc;          // the statement compiler's block
  char ap[3];
  char ver[2];
  u16 dlu_cnt;      // number of the next lookup
  arb *tdlu;        // the compile's lookup working file
  arb *tdlf;        // the compile's data-location file
  u8 show_err;      // show the compile-error list when the compile fails
  char lang[3];     // language code of the module, from the PCB
  char ap_lang[3];  // language of the application (PARAM record; blank: none)
};

// Builds the descriptors of every module subfile and compile-time file;
// once at start-up.
void pc_init();
// Creates the subfiles the process type needs (a handle already set is kept),
// the compile's temporary files and pool, and copies the language and the
// PCF reference into the header. Always 1; a failed create is a file-error
// report (module "PC").
u8 pc_prep(pc_blk *pc);
// Creates a memory file from a private copy of the descriptor (no size
// hint, options 0x883, access and share 15) at the base scope level: its
// access block, or null; *result receives the create's answer and, when
// given, *status the status the create left in the copy.
arb *CREATE_EM_FI(FDB fdb, u8 *result, u32 *status = nullptr);
// The compile-time files that are not subfiles of the module.
void INIT_TRAP_FDB(FDB *fdb);
void INIT_TSTMT_FDB(FDB *fdb, KDB *kdb, SDB *sdb);
void INIT_TDLU_FDB(FDB *fdb, KDB *kdb, SDB *sdb);

namespace velt {

// The descriptors pc_init builds, by file.
enum pc_desc : u8 {
  kPdCap,
  kPdCfi,
  kPdCfld,
  kPdDlf,
  kPdCchld,
  kPdCchr,
  kPdCfrm,
  kPdCimg,
  kPdCitm,
  kPdClib,
  kPdCdlu,
  kPdTdlu,
  kPdTstmt,
  kPdPk,
  kPdCtok,
  kPdSumRef,
  kPdScan,
  kPdCnst,
  kPdCnv,
  kPdInst,
  kPdKdb,
  kPdSdb,
  kPdToc,
  kPdTrap,
  kPdQslct,
  kPdQsort,
  kPdCount
};
// One of them (after pc_init); the caller copies it before a create.
const FDB *pc_fdb(pc_desc d);

}  // namespace velt
