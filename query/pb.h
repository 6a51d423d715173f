// The query builder's services that other subsystems call.
#pragma once

#include "core/base.h"

// The PROCESS design record of the application's process of this type and
// 30-character name, in one static record that the next call overwrites;
// null on a failed open or read, with the file manager's status in *status
// when it is given.
const u8 *pb_get_dproc(const char *app, const char *ver, u8 type, const char *name, u32 *status);

struct arb;
struct log_path;
struct PCB;
struct fm_att_req;

// A query stream's group level: the level word that a read next sets with
// a group start or group end (the access block's sub-status).
u32 pb_level(const arb *a);

// Stores the selected-record count (u32) and the four characters of the
// query process's data area 17 of a query stream; starts the stream first
// when its query is not built yet. Always true.
u8 pb_get_info(arb *a, u8 *out);
// Shuts down the built query of the application and name at the scope
// level of the pool of the process that heads the process's family.
void pb_cleanup(PCB *pcb, const char *app, const char *name);
// Runs the query processes of the request's query entries that have
// neither a built query nor a pending suspend file.
void pb_auto_setup(PCB *pcb, fm_att_req *req);

namespace velt {
// The pending-query file of the query processes' suspend files. Unset:
// a path is accepted and nothing kept, none is found, nothing is cleared.
// add answers 0 (or 200170 when the path is there already) or the failure
// status; take answers whether the path was there, taking it away.
inline u32 (*qp_add_pend_point)(const log_path *path) = nullptr;
inline bool (*qp_take_pend_point)(const log_path *path) = nullptr;
inline void (*qp_clr_scope_point)(u32 level) = nullptr;
// pb_get_info, for the output and action processes.
inline u8 (*pb_get_info_point)(arb *a, u8 *out) = nullptr;
}  // namespace velt
