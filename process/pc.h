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
  u8 failed;        // the compile fails at its end (a design file would not open)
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

// ---- Compiled applications and files ----

// The APPL file's access block, kept in the common area: the one the file
// manager's start-up opened, else opened here (read access) once; null
// when it cannot be opened.
arb *open_dap();
// The CAP record of the application (in place in the CAP subfile), made on
// first use; null with header status 101910 when the application has no
// APPL record and is not one of the system's own.
u8 *pc_ap(const char *ap, em *m);
// The CFI record of the application's file (in place), made on first use
// with its key descriptors, segments and data locations: 1, or 0 with the
// header status 102090 (no FILE design file), 102100 (no FILE record),
// 102070 (no ELEMENT design file) or 200300 (a key's segments disagree
// with the FILE record's count).
u8 pc_fi(u8 *cap, const char *file, u8 **cfi, pc_blk *pc);
// Opens the design file of a CAP slot (cap_slot) for the compile and keeps
// its handle in the slot; null on failure (header status 102100; the
// compile is marked failed unless the file does not exist).
arb *pc_open_src(pc_blk *pc, u8 *cap, u8 *slot);

// ---- Data locations and compiled fields ----

// The IRA index of the data location (a 28-byte dlf record), made on first
// use; the location's application must have a CAP record.
u32 add_dlf(pc_blk *pc, u8 *dlf);
// The IRA index of a location of area number ano: type 0 and the copies
// 2 to 4 at an offset (after the area was compiled), 5 and 6 private
// areas; 0 after a system error.
u32 pc_get_ira(pc_blk *pc, const char *ap, u32 ano, u8 type, i32 off);
// Compiles a reference to occurrence occ (0 means 1) of a field into the
// 604-byte block; false with the header status set.
bool pc_fld(const char *ap, const char *name, u16 occ, u8 *celem, pc_blk *pc);
// Compiles the work field of the block's ELEMENT record into CFLD; false
// with status 100460 or 100380.
bool pc_wrk(const char *ap, u8 *celem, pc_blk *pc);

// ---- Constants, scans, summaries, compiled-object lookups ----

// The constant number of the bytes: stored in CNST (from 1), or with
// in_com set 65000 + their offset in the common area.
u32 pc_put_cnst(em *m, const u8 *bytes, u16 len, u8 in_com);
// Registers the scan elements of the file once per module; with primary
// set also the names of its access paths.
void pc_scan(u8 *cap, pc_blk *pc, u8 *cfi, u8 primary);
// The summary number of the field occurrence (all occurrences numbered
// together on first use); kind 2 marks it asked for by a total item.
u16 pc_sum_ref(const char *ap, u8 *celem, u16 occ, u8 kind, pc_blk *pc);
u8 *pc_find_cfrm(pc_blk *pc, u8 type, u32 num);
u8 *pc_find_cimg(pc_blk *pc, u8 *cfrm, u8 num);
u8 *pc_find_cchld(pc_blk *pc, u8 *cfrm, u8 *cimg, u32 id, u8 img_chld);

// ---- The compile driver ----

// Compiles the process of the PROCESS record for the PCB: 1 with the
// module in the PCB, else 0 with the PCB's end status set (101910 for an
// application without APPL record; the compile's message number).
u8 build_em(u8 *dproc, PCB *pcb, u8 show_err);
// Runs pc_bld one scope level deeper: true when it ended normally.
bool pc_cmpl(pc_blk *pc);
// The compile, in its fixed order; unwinds with 200140 after a fault.
void pc_bld(pc_blk *pc);
// Ends a compile: the dlf array from the data-location file (in key order,
// one zeroed entry after the last), the working files scratched.
void pc_cmpl_finish(pc_blk *pc);
// One PK record per key segment of the compiled file, keys in order.
void bld_seg_fi(pc_blk *pc, arb *pk, u8 *cfi);
// Closes and scratches the subfile when it has no record, clearing the
// handle.
void SCRATCH_IF_EMPTY(ref32<arb> *handle);
// The IMAGE and SORT design files.
void INIT_DIMG_FDB(FDB *fdb, KDB *kdb, SDB *sdb, const char *app, const char *ver);
void INIT_DSORT_FDB(FDB *fdb, KDB *kdb, SDB *sdb, const char *app, const char *ver);
void INIT_DSORT_KDB(KDB *kdb, SDB *sdb);

// The PCF's access, special-role positions, scan elements, CFLD records
// and key conversions: 1, or 0 with header status 102090, 102100 or 102070.
u8 pc_pcf(u8 *cap, u8 *cfi, pc_blk *pc);
// The compiled frames of the process: true when no design fault was found.
bool pc_frm(pc_blk *pc);
// The compiled images with their items, characteristics and statements:
// true when they added no compile error and no statement compile failed.
bool pc_img(pc_blk *pc);
// The compiled children of the frames and images, with their statements
// and constraints; the constraints of every child from its SELECT records;
// a query's default selection and sort records. Each is true when it added
// no compile error.
bool pc_chld(pc_blk *pc);
bool pc_slct(pc_blk *pc);
bool pc_qry(pc_blk *pc);

namespace velt {

// The sharing codes of data locations: the shared code of an option, the
// private code and the control-area kind of a pair. Options outside -1 to
// 3 count as 0. Filled by pc_init.
u8 pc_shr_code(i8 s);
u8 pc_priv_code(i8 a, i8 b);
u8 pc_ctl_kind(i8 a, i8 b);
// Clears the lookup caches of compiled frames, images and children.
void pc_reset_finds();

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
