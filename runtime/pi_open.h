// Opening a process's files before its first event point: every file its
// module lists that is to be open at start, the primary file's stream and
// key, and the range table of a process started from a query. Beside it the
// small routines over a running process's record areas and system record:
// a file's record area, the constraint values copied into a record, the
// status-line update, and the system-record and mode fields of a file
// process.
#pragma once

#include "core/base.h"
#include "core/ss_path.h"

struct PCB;
struct arb;
struct fm_att_req;

// Range entry, 68 bytes: one field the query's sort records mark for
// ranges (the table lives in the process pool; the PCB keeps its address
// and count).
struct rng_ent {
  char ap[3];
  char elem[22];
  u8 pad25;
  u16 level;
  char label[30];
  u8 flags[5];  // 0 or 1
  u8 work[5];   // the output process's
};
static_assert(sizeof(rng_ent) == 68);

// Opens or creates the process's files from its module's CFI table, points
// each open file's record buffer at its record area, recognises the primary
// file and (not for a file process) attaches its stream, chooses its key and
// positions it at the first record; an output, update or action process
// started from a query gets its range table. A reported failure goes to the
// file-failure report of a starting process, which unwinds with 4.
void pi_open_fi(PCB *pcb);
namespace velt {
// The primary stream of a process whose primary file was not open at its
// start and is open now (its OPEN statement): attached, keyed and at its
// first record as the start's open does. Nothing when the process has no
// primary file block, already has the stream or is a file process.
void pi_open_pcf(PCB *pcb);
}  // namespace velt
// The range table of the process from its query's sort records (none
// unless the primary stream is a query stream with breaks).
void bld_rng(PCB *pcb);
// The record area of the process's file (application id, 8-character
// name), or null when the module has no such file.
u8 *pi_find_rec(PCB *pcb, const char *ap, const char *file);
// Copies the process's constraint values into the primary-file record rec.
// A value offset or length past the values or past the record is a damaged
// module: the system error, nothing copied, and the module leaves the
// cache.
void pi_set_cns(PCB *pcb, u8 *rec);
// Sets the run's current database, application and version from the first
// process up the parents that is not of the runtime application, and
// refreshes the status line of the process's type.
void pi_upd_stat(PCB *pcb);
// A file process at a file event: links its module to the block (the
// module's data addresses become the block's) and stores the file's
// database, source application and source version in its system record.
void pi_set_sys(PCB *pcb, const log_path *path);
// The same process's mode, interactive phase and the 4-character caller.
void pi_set_mode(PCB *pcb, u8 mode, u8 phase, const char *caller);

namespace velt {
// Whether the stream is a query stream whose breaks flag is set. Unset:
// no, and no range table is built.
inline bool (*pb_breaks_point)(arb *strm) = nullptr;
// The query builder's adjustment of the primary stream's attach request.
// Unset: the request stays as it is.
inline void (*pb_auto_setup_point)(PCB *pcb, fm_att_req *req) = nullptr;
// The status-line refresh of the menu and input process types (the
// process types' table fills it). Unset: nothing is refreshed.
inline void (*pi_type_stat_point)(PCB *pcb) = nullptr;
// Fills the file manager's file-process points with the routines above.
void pi_open_register();
}  // namespace velt
