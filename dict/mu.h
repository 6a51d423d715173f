// Native data files as the dictionary describes them: the file descriptor
// with its key and segment descriptors from the FILE and ELEMENT records
// (source 1: the design files; source 2: the file's structure file), for
// the transfer and the runtime's file services.
#pragma once

#include "core/base.h"
#include "core/mm.h"
#include "fms/fms.h"

namespace velt {

// The transfer pool: the descriptors' key and segment arrays live in it for
// the run. Made at the base level on first need when the transfer's start
// has not made it.
inline mm_pool_rec *mu_pool = nullptr;
mm_pool_rec *mu_pool_get();

// The NULL record image of a native data file from its structure file (the
// point behind the verifier's null keys): false when there is none.
bool dd_struct_null_rec(const char *data_path, u8 *out, u32 room, u32 *len);

// The NULL record image of the data file of the path from its structure
// file, rec_len bytes: false when the structure file has none of that
// length.
bool mu_struct_null_image(const log_path *lp, u8 *out, u16 rec_len);

// The transfer as before its start, for a start of the file manager after
// the memory files of an earlier one were dropped: its memory files (the
// MSK file, the ELEMENT file of the last structure file read) forgotten
// without a close, its pool gone.
void mu_forget_start();

}  // namespace velt

// Fills fdb for the file of the path; false with the status in fdb (a key
// that cannot be described is recorded in the message files).
bool mu_bld_native_fdb(FDB *fdb, const log_path *lp, u8 source, arb *msg1, arb *msg2);
// One key's descriptor and its segments, never more than seg_cnt of them;
// false when the key's element is missing or its members give another
// count of segments (status 200300 in el).
bool bld_kdb(arb *el, const char *file, u32 seq, u8 seg_cnt, u16 key_len, KDB *kdb, SDB *sdb);
// The file's element records: the ELEMENT design file (source 1), or a
// memory file filled from the structure file (source 2); null after the
// report.
arb *open_struct_fi(const log_path *lp, u8 source, arb *msg1, arb *msg2);
// The native file described from its structure file, open; null with the
// status in fdb.
arb *open_native_fi(bool to_native, FDB *fdb, const log_path *lp, arb *msg1, arb *msg2);
