// The pending queries: the query suspend files that finished query
// processes left at their scope levels and that no query build has read
// yet, registered in the pending-query file "QP"/"PN" so that they go with
// their level, pass to a submitted process's level, and travel through a
// session file.
//
// The pending-query file: a memory file of the base scope level, fixed
// 28-byte records, each the logical path of a suspend file; one unique key
// (u32 scope level at 0 binary, application id at 4, file name at 9), so
// that the records of one level lie together.
//
// The session file's section: for each pending query of the level its
// 28-byte path, then the suspend file as the stream writer puts a memory
// file (a 4-byte count, then the records); after the last, one 1-byte
// record holding 1.
#pragma once

#include "core/base.h"

struct arb;
struct FDB;

namespace velt {
// Records are added, read by key and deleted through the first; the second
// walks one level. Null before the file is made.
inline arb *qp_pend_arb = nullptr;
inline arb *pend_seq_arb = nullptr;

// Fills the pending-query points of the process runtime's submit, suspend
// and resume and of the query builder.
void qp_pend_register();
}  // namespace velt

// Creates the pending-query file at the base scope level and attaches its
// second path; nothing when it exists already.
void qp_pend_init();
// Deletes the registrations of the level.
void qp_clr_scope(u32 level);
// Copies the pending queries of the source level, their suspend files and
// the level's query specification files (once) to the destination level.
void qp_copy_pend(u32 dst, u32 src);
// Copies the memory file of the descriptor (its path) from the source
// level to the destination level.
void copy_fi(u32 dst, u32 src, FDB *fdb);
// Writes the pending queries of the level into the session stream, then the
// end record.
void qp_save_pend(arb *session, u32 level);
// Reads them back from the stream up to the end record, made and
// registered at the level: null, or what is damaged in the section (a
// record neither a path nor the end record, a suspend file whose records
// the stream does not hold, the end of the stream before the end record).
const char *qp_load_pend(arb *session, u32 level);
