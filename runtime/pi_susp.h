// A submitted process in the background: its session file (written by
// pi_suspend, read back by pi_resume in the background engine that the
// suspend starts), and the snapshots of a file-event process's data areas
// (pi_store_data, pi_restore_data) that the file manager takes around its
// event points.
//
// The session file: a keyless disk file of variable-length records (at
// most 32767 bytes), path kind 7, named by the 8-character session id.
// Records, every number little-endian:
//
//   header, 152 bytes: the invocation record (144) as a new invocation
//     (kind 2) without submit flag, surfaces, parent or constraint words
//     (104, 108, 112, 120 all 0); the process's database (PDF5) at 144; a
//     byte of padding; at 148 the u32 total length of its constraint values;
//   the constraints: u16 value count, u16 text length, a 6-byte field-map
//     entry per value, then the values end to end (count 0: 4 bytes);
//   the pending queries of the process's pool scope, then a 1-byte record 1;
//   per open session temporary file: its FDB (72 bytes), with keys its
//     KDBs (one record, 12 bytes each) and per key its SDBs (one record, 8
//     bytes each), then its records in stream form;
//   the 4-byte record "SAAS";
//   per share category 0 .. 12: the u32 category number, then per SAA
//     record of the process at it the record (32 + 16 x count bytes) and
//     one record of the entry's size per entry that has data or a link.
#pragma once

#include "core/base.h"
#include "core/invoc.h"
#include "fms/fms.h"

struct PCB;

namespace velt {

inline constexpr u16 kSessRecMax = 32767;
inline constexpr u16 kSessHeadLen = 152;
inline constexpr u32 kSessDb = 144;
inline constexpr u32 kSessCnsTotal = 148;
// The constraint record: count, text length, then the entries.
inline constexpr u16 kSessCnsHead = 4;
inline constexpr char kSessSaas[4] = {'S', 'A', 'A', 'S'};
// Added to the parent's messages when the background run cannot start.
inline constexpr u32 kMsgNoBackground = 111990;

// Describes the session file of the id for the process's application and
// version, with the options every use of it takes.
void pi_sess_fdb(FDB *fdb, const char *ap, const char *ver, const char *id8);
// The invocation as a session file holds it: a new invocation without
// submit flag, surfaces, parent or constraint words.
void pi_sess_invoc(invoc *v);
// Writes the session file of the PCB under a fresh id (into id8); every
// failure is fatal. The file is closed.
void pi_write_session(PCB *pcb, char *id8);
// The clock the session id is made of (tests hold it); unset, the
// program clock.
inline void (*pi_susp_clock_point)(u32 stamp[2]) = nullptr;
// Fills the points: the suspend, the resume and the snapshots.
void pi_susp_set_points();

}  // namespace velt

// Writes the session file and starts its background run. The end status
// of the invocation: 2 once the run has started; 4 when it cannot start
// (the file removed, message 111990 to the parent).
u32 pi_suspend(PCB *pcb);
// Reads the session file of the 8-character id into the starting PCB; a
// damaged or short file is fatal, and the process never runs. The file is
// removed in every case.
void pi_resume(PCB *pcb, const char *id8);
// The snapshot of the PCB's data areas into the buffer of avail bytes,
// and back.
void pi_store_data(PCB *pcb, u8 *buf, u32 avail);
void pi_restore_data(PCB *pcb, const u8 *buf, u32 avail);
// The STF file: a memory file of 72-byte file descriptors, one key over
// the descriptor's logical path.
void INIT_STF_FDB(FDB *fdb, KDB *kdb, SDB *sdb);
