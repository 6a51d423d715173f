// The runtime's readers of the system records: one static buffer per
// record type holding the last record asked for, with the cache rule of
// each type. A returned record stays valid until the same reader is asked
// for another key.
#pragma once

#include "core/base.h"
#include "fms/fm.h"
#include "fms/fms.h"
#include "fms/fms_cat.h"

namespace velt {
inline constexpr u16 kParamLen = 232;
inline constexpr u16 kSysparmLen = cat_rec_len("SYSPARM");
inline constexpr u16 kProfLen = cat_rec_len("PROFILE");
inline constexpr u16 kDbxapLen = cat_rec_len("DBXAP");
inline constexpr u16 kUserLen = cat_rec_len("USER");
// Fields the runtime reads.
inline constexpr u32 kProfClasses = 64;  // PROFILE: execution-security class bit map
inline constexpr u32 kUsrProfile = 123;  // USER: security profile id (30)
inline constexpr u32 kParamLang = 35;    // PARAM: language of the application's texts (3)
inline constexpr u32 kApplDateMask = 188;
inline constexpr u32 kSysparmTerm = 355;  // SYSPARM: the terminal flag
}  // namespace velt

// Describes an application's PARAM file: one record, no keys.
void INIT_DPARM_FDB(FDB *fdb, const char *app, const char *ver);

const u8 *pi_get_dap(const char *app, const char *ver);
// A blank database: null without a read. A missing one stays missing.
const u8 *pi_get_ddb(const char *db);
// A null database empties the cache and gives null.
const u8 *pi_get_ddbxap(const char *db, const char *app);
// Read at every call.
const u8 *pi_get_dparm(const char *app, const char *ver);
// The record of the pair, else the profile's all-databases record.
const u8 *pi_get_dprof(const char *prof, const char *db);
const u8 *pi_get_dsysparm();
const u8 *pi_get_dusr(const char *usr);

namespace velt {
// Gives the PCB its own copy of the security profile for the profile id
// and database (30 and 3 characters), read again only when the pair
// changes: a blank profile id is no profile (null, every class allowed); a
// named profile that cannot be read gives an empty class map (every class
// refused). The copy is one block from the runtime's pool per PCB.
void pi_attach_dprof(PCB *pcb, const char *prof, const char *db);
// Frees the PCB's copy (the PCB is discarded or refused).
void pi_free_dprof(PCB *pcb);
// Fills the file manager's, the conversions' and the path builder's points
// with the readers and the template invocation; the readers' records of an
// earlier start are forgotten.
void pi_set_points();
}  // namespace velt
