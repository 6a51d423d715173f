// The module loader's release of a module: what a failed compile frees and
// what the cache's discard and the verification's purge build on.
#pragma once

#include "core/base.h"
#include "core/ref32.h"
#include "fms/fms.h"
#include "process/em.h"

namespace velt {
// The module cache, made by the loader's start-up; null until then (a
// purged module then has no cache record to delete).
inline arb *pl_cache_arb = nullptr;
}  // namespace velt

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
