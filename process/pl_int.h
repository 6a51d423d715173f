// What the loader's files share among themselves: its pool, the APPL and
// system parameter records it reads, the verification trace.
#pragma once

#include <cstdio>

#include "core/base.h"
#include "core/mm.h"
#include "process/em.h"

namespace velt {

// The loader pool " PL_POOL" at the base scope level: headers and IRA
// tables.
mm_pool_rec *pl_pool();
// The APPL record of the application and version (a buffer the next call
// overwrites), or null without one or without an APPL file.
const u8 *pl_read_appl(const char *ap, const char *ver);
// The verification trace of VELT_DBG_VFY, or null.
inline std::FILE *pl_vfy_fp = nullptr;
// The cached module of the header's key (in place), or null.
em *pl_cache_find(const em *key);
// Deletes the module's own cache record when it has one: one less in the
// count.
void pl_cache_delete(em *m);
// Detaches the item and characteristic paths of every image.
void pl_detach_images(em *m);

// Walks the file from its first record by the key.
bool pl_start(arb *a, u8 key_num = 0);

// Messages of the loader.
inline constexpr u32 kPlNoImage = 200130;  // a record image could not be had
inline constexpr u32 kPlNoProc = 200140;   // the PROCESS record could not be read

// CFI offsets of the two cached record images (0 until obtained).
inline constexpr u32 kCfiInitImg = 76;
inline constexpr u32 kCfiNullImg = 80;

// ---- CLIB subfile record, 48 bytes: one included subroutine ----
namespace clib_rec {
inline constexpr u32 kAp = 0;      // 3, key 1 with the name
inline constexpr u32 kName = 3;    // 30
inline constexpr u32 kSeq = 36;    // u32 key 0
inline constexpr u32 kStamp = 40;  // 8 the PROCESS record's modification stamp
}  // namespace clib_rec

// APPL record: the save options of process types 1 to 6.
inline constexpr u32 kApplSave = 290;
// System parameter record.
namespace dsysparm {
inline constexpr u32 kMinRes = 201;   // i8 minimum residency kept, -1: 15
inline constexpr u32 kMaxCnt = 235;   // u8 modules kept, 0: 15
inline constexpr u32 kSave0SA = 346;  // "0": no save of 0SA's processes
inline constexpr u32 kSave0LA = 347;
inline constexpr u32 kSave0AD = 348;
inline constexpr u32 kSave = 349;  // save options of process types 1 to 6
}  // namespace dsysparm

}  // namespace velt
