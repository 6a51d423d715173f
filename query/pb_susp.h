// The query suspend file: the snapshot of a query process that a query
// build reconstructs the process from. A memory file (class 2) of
// variable-length records of up to 32767 bytes, without keys, path kind 7
// of the process's application and version, named by the loader's name of
// the module's file stamp, at the scope level where the query is pending.
//
// Records, every number little-endian:
//   the header, 120 bytes (offsets below);
//   with constraint values: the values (their total length), then the
//     field map (6 bytes a value);
//   one record for each data location with an area of its own, in order:
//     areas and copies (location types 0, 2, 3) their bytes, a file
//     (type 1) the 28-byte logical path of its compiled file record (a
//     session temporary file's level as the file records it).
#pragma once

#include "core/base.h"

struct arb;
struct FDB;
struct PCB;

namespace velt::susp_hdr {
inline constexpr u16 kLen = 120;
inline constexpr u32 kAp = 0;         // 3
inline constexpr u32 kName = 3;       // 30
inline constexpr u32 kType = 33;      // 1: 5
inline constexpr u32 kStamp = 36;     // 8: the module's modification stamp
inline constexpr u32 kQryAp = 44;     // 3: the query on the process's own primary file, blank none
inline constexpr u32 kQryName = 47;   // 30
inline constexpr u32 kQryOpt1 = 77;   // 1
inline constexpr u32 kQryOpt2 = 78;   // 1: its reuse mode
inline constexpr u32 kCnsCount = 80;  // u32
inline constexpr u32 kCnsTotal = 84;  // u32
inline constexpr u32 kTag = 88;       // 1: 1 tag mode
inline constexpr u32 kProf = 89;      // 30: the user's security profile id, blank none
}  // namespace velt::susp_hdr
static_assert(velt::susp_hdr::kProf + 30 + 1 == velt::susp_hdr::kLen);

inline constexpr u16 kSuspRecMax = 32767;

// Describes the suspend file of the process (application, version, the
// 8-character name from the stamp) at the scope level.
void pb_susp_fdb(FDB *fdb, const char *ap, const char *ver, const u32 stamp[2], u32 level);
// Creates the process's suspend file (an old one of the path scratched) at
// the pool level of the holder of its category-7 areas and registers it as
// pending; its access block. A failed create is the process's file error
// 300230.
arb *create_suspend(PCB *pcb);
// Writes the process's suspend file and closes it.
void suspend(PCB *pcb);

struct FQRY;
struct fscb;
namespace velt {
struct pcf_scb_qry;
struct pcf_scb_cns;
}  // namespace velt

// Runs the restriction's query process as a child in automatic mode under
// the parent (null: none); its end writes the suspend file.
void invoke_setup(const fscb *rst, PCB *parent);
// Reads the restriction's query suspend file into the query's process
// control block: the header, the query block and constraint block it
// hands back (null when the header names none), tag mode, the module
// loaded in the run's language, the data-area table with an area of its
// own for every location (a file's area with its own copy of the compiled
// file record, the path from the file, marked to be opened at the query's
// level, on a master of its own), the profile;
// the file then goes. A file whose header or records do not fit the
// module (another stamp, a record of another length) counts as none.
// Without a file the query process runs once and the file is looked for
// again. False when there is no such process or no fitting file; the
// cause is in the system-error log. The query process's files are opened
// at their areas' level, the query's paths on the primary and identifier
// files attached at its level (the identifier file's is the primary file's
// when the module names none).
bool read_suspend(FQRY *q, const fscb *rst, velt::pcf_scb_cns **cns, velt::pcf_scb_qry **qry);
// Gives back what read_suspend took: the query's paths on the primary and
// identifier files, the query process's opened files, the module's use
// count.
void pb_unload(FQRY *q);
