// The process runtime's records and tables: the template invocation every
// caller copies, the PCB table, the 13 SAA tables, the property-file cache
// and the hook table, all made once by pi_init at the base scope level.
#pragma once

#include "core/base.h"
#include "core/invoc.h"
#include "fms/fm.h"
#include "fms/fms.h"

struct mm_pool_rec;

namespace velt {
inline constexpr int kShareCats = 13;
// HOOK and hook-table records.
inline constexpr u16 kHookLen = 82;
inline constexpr u32 kHookActive = 81;  // "1": the hook applies
inline constexpr u32 kHookUser = 39;    // user selector (blank: any user)
inline constexpr u16 kSaaLen = 32;
inline constexpr u16 kPropCacheLen = 16;
// Keys and segments of the largest of these tables.
inline constexpr int kPiMaxKeys = 2;
inline constexpr int kPiMaxSegs = 7;
}  // namespace velt

// The template invocation, filled by pi_init; nothing writes it later.
extern invoc pi_invoc;
// " PIPOOL    " at the base scope level; PCBs come from it.
extern mm_pool_rec *pi_pool;
extern arb *pi_pcb_arb;
extern arb *pi_saa_arb[velt::kShareCats];
extern arb *pi_saa_sarb[velt::kShareCats];
extern arb *pi_prop_cache;
extern arb *mhook_arb;
extern u16 pi_nxt_family;
// Set by pi_init from the presence of VELT_184_IPC and VELT_ACCESS_ALL_FILES.
extern u8 use_subproc_for_related;
extern u8 access_all_files;

// The table descriptions: each fills the caller's FDB, its KDB array and
// SDB array (at most kPiMaxKeys and kPiMaxSegs entries).
void INIT_PCB_FDB(FDB *fdb, KDB *kdb, SDB *sdb);
void INIT_SAA_FDB(FDB *fdb, KDB *kdb, SDB *sdb);
void INIT_PROP_CACHE_FDB(FDB *fdb, KDB *kdb, SDB *sdb);
void INIT_MHOOK_FDB(FDB *fdb, KDB *kdb, SDB *sdb);
void INIT_DHOOK_FDB(FDB *fdb, KDB *kdb, SDB *sdb);

// Fills pi_invoc with the template values (character fields from the
// common area's blanks).
void pi_fill_invoc();
// Fills the hook table from the HOOK file: the active records for every
// user or for this run's user. No HOOK file: the table stays empty.
void fill_mhook(arb *hooks);
// The runtime's start-up: the pool, the template, the SAA tables, the PCB
// table, the switches, the property cache and the hook table; then the
// points other subsystems reach the readers and the template through.
void pi_init();
