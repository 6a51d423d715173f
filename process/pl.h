// The module loader: the module of an invocation from the cache, from its
// EM file once the design's stamps are checked, or from a compile saved by
// the save rules, relocated and cached; the EM and DBG files; the release
// of a module.
#pragma once

#include <cstdio>

#include "core/base.h"
#include "core/ref32.h"
#include "fms/fm.h"
#include "fms/fms.h"
#include "process/em.h"

namespace velt {
// The module cache, made by the loader's start-up; null until then (a
// purged module then has no cache record to delete).
inline arb *pl_cache_arb = nullptr;
// Modules in the cache.
inline u32 pl_cache_cnt = 0;

// The runtime's file-failure report of a starting process (the PCB, the
// file's descriptor, the message and the file's status); it unwinds. Unset:
// a checkstat report, and the caller goes on with 0.
inline u8 (*pi_fi_err_point)(PCB *pcb, const FDB *fdb, u32 msg, u32 status) = nullptr;

// The invocation's end of a module: use count - 1; at 0 a module no longer
// in the cache is freed.
void pl_release(em *m);
// A module found damaged while it runs: out of the cache and its EM file
// removed at once, freed at its last release.
void pl_drop_damaged(em *m);
// Tells each step of pl_get: "cache hit", "loaded", "compiled", "saved";
// unset, nothing (velt_scdump --get lists them).
inline void (*pl_step_point)(const char *step, const em *m) = nullptr;
// Tests: the busy wait's sleep (seconds; null: the real one) and its bound.
inline void (*pl_sleep_point)(u32 seconds) = nullptr;
inline u32 pl_busy_limit = 60;
}  // namespace velt

// ---- Loader and cache ----

// Once at start-up after pc_init: the loader pool, the cache, the trace file
// of VELT_DBG_VFY.
void pl_init();
// The PCB's module: 1 when the PCB's module pointer holds a usable module,
// else 0 with the reason in the PCB's end status.
u8 pl_get(PCB *pcb, u8 show_err);
// The cached module of the PCB's invocation (verified when asked): 1 with
// the module in the PCB and its use count raised, or 0.
u8 cache_get(PCB *pcb, const u8 *dproc, u8 verify);
// Puts the PCB's module into the cache: 1, or 0 on failure.
u8 cache_put(PCB *pcb);
// 1 when the module may be used as it is; 0 when it was purged (or taken
// out of the cache while in use: status 6) or must be re-saved (status 1).
u8 verify_em(em *m, u8 kind, const u8 *dproc, arb *em_fi, const char *lang);
// Takes the module out of the cache and frees it: 1 (also when it was not
// there), 0 with status 7 (in use) or 8 (resident).
u8 pl_discard(em *m);
// The internal functions PL_BLD (7 when cached, else pl_get's answer) and
// PL_SCRATCH (1 when the saved module is deleted, else 0 with *status).
u8 pl_bld(PCB *caller, const char *ap, const char *ver, u8 type, const char *name, const char *show);
u8 pl_scratch(PCB *caller, const char *ap, const char *ver, u8 type, const char *name, u32 *status);
// The PROCESS record of {ap, ver, type, name}: 1 when read; the file status
// in *status, the file's path in path (28 bytes) when given and not read.
u8 read_dproc(const char *ap, const char *ver, u8 type, const char *name, u8 *rec, u8 *path, u32 *status);
// The PROCESS record of the PCB's invocation: 1, or 0 after the report.
u8 get_dproc(PCB *pcb, u8 *rec);
// The cache listing.
void pl_dump(std::FILE *out);
void dump_fi_nam(std::FILE *out, arb *a, const char *label);

// ---- EM and DBG files ----

// The 8-character name of an 8-byte stamp {day, hundredths}. 1.
u8 pl_gen_nam(void *unused, const u32 stamp[2], char out[8]);
// True when a freshly compiled module of the PROCESS record is saved.
bool dflt_save_em(const u8 *dproc, const PCB *pcb);
// Saves the module: 1 when saved or given up quietly, 0 when the EM file did
// not close (status in the header).
u8 pl_put(em *m);
// Writes the DBG file and the module into the open EM file: 1, or 0 with the
// status in the header.
u8 write_em(arb *em_fi, em *m);
// The module's EM file as the PROCESS record's stamp names it.
void INIT_EM_FDB(FDB *fdb, const em *m);
// Loads the saved module of the PROCESS record for the PCB: 1 with the
// module in the PCB, else 0 with the reason in the PCB's end status.
u8 load_em(const u8 *dproc, PCB *pcb);

// ---- Relocation ----

// Relocates the PCB's module: 1, or 0 when a reference names nothing (a
// damaged module, which the caller drops).
u8 pl_rloc(PCB *pcb);
// Replaces the file-buffer reference {u16 file number, u16 offset} by the
// address of that byte of the file's INITIAL (kind 1) or NULL image. 1, or
// 0 untouched.
u8 pl_cache_rloc(em *m, u8 *operand, u8 kind);

// Frees the module when no invocation holds it: purge_em without scratch or
// EM file, then the header block itself when free_hdr is set. 1, or 0 with
// status 7 when the use count is not 0.
u8 pl_free(em *m, u8 free_hdr);
// Releases everything the module owns: its INITIAL and NULL images, the EM
// file given (closed, and deleted with scratch set), every subfile, the dlf
// array and the IRA table, its pool and its cache record. Status 6; 1.
u8 purge_em(em *m, u8 scratch, arb *em_fi);
// Gives back the cached INITIAL and NULL record images of each compiled
// file and clears their references in the CFI records. 1.
u8 remove_init_null(em *m);
// Closes and scratches the subfile and clears the handle; nothing without a
// handle. A failure is a file-error report "bad EM subfile scratch".
void TRASH_FILE(ref32<arb> *handle);
