// The built query: one 3072-byte record of the memory file "PB"/"FQ" per
// query process, scope level and application, kept by reference, with the
// compiled selection, the sort key layout and the identifier description;
// and the build block that exists while a query is built.
//
// Every pointer field is a ref32 and every offset is pinned below.
#pragma once

#include <cstddef>

#include "compile/sc.h"
#include "core/base.h"
#include "core/ref32.h"
#include "fms/fm.h"
#include "process/pc.h"
#include "process/pc_rec.h"
#include "query/pb_parse.h"

struct pb_kpart;

// Entry address of a query without selection (low 16 bits).
inline constexpr u32 kPbNoSelection = 0xFFFF;

struct FQRY {
  u32 built;                // 0: set by the build pass when it starts
  ref32<void> bld;          // 4: the build work block while it runs
  u32 ep_status;            // 8: status when the selection cannot be built
  ref32<mm_pool_rec> pool;  // 12: the query's pool
  PCB slct;                 // 16: the selection context
  u32 slct_entry;           // 656: entry address; kPbNoSelection in the low 16 bits: none
  u32 n_selected;           // 660
  u32 n_ev_rejected;        // 664: rejected by the query module's event code
  u32 n_sel_rejected;       // 668: rejected by the selection
  u32 n_output;             // 672: delivered in the output phase
  ref32<u8> id_parts;       // 676: identifier parts, u32 data location and u16 length each
  u16 n_id_parts;           // 680: 0 for a record address or a primary key
  u16 id_key;               // 682: key number of the identifier field
  ref32<arb> id_arb;        // 684: the identifier file's access block
  u16 id_len;               // 688
  u8 n_groups;              // 690: sort statements in force
  u8 pad691;
  u32 n_parts;            // 692: sort key parts
  u32 key_len;            // 696: without the identifier
  ref32<pb_kpart> parts;  // 700
  ref32<u8> groups;       // 704: the group number of each key byte
  ref32<u8> coll;         // 708: collating table of alpha parts
  ref32<FQRY> hidden;     // 712: the query this one refines, out of the table; null none
  ref32<void> run;        // 716: the sort's run block
  u8 pad720[4];
  ref32<void> dist;  // 724: distribution block
  u8 pad728[4];
  ref32<void> merge;                // 732: merge block
  PCB qry;                          // 736: the query process's control block
  u32 qry_id;                       // 1376: instance number
  u32 level;                        // 1380: scope level (key)
  ref32<arb> ptr_arb;               // 1384: the pointer file
  ref32<arb> qtag_arb;              // 1388: QTAG (tag mode)
  u8 qparm[velt::qparm_rec::kLen];  // 1392: copy of the QPARM record
  ref32<u8> qsorts;                 // 3036: QSORT copies, 92 bytes each, in key order
  ref32<u8> qslcts;                 // 3040: QSLCT copies, 112 bytes each
  u32 n_qsorts;                     // 3044
  u32 n_qslcts;                     // 3048
  u8 tag_mode;                      // 3052: 1 for the records tagged in a scan
  u8 pad3053[3];
  u32 zero;     // 3056
  u8 rec_addr;  // 3060: 1 when the identifier is a record address
  u8 pad3061[3];
  ref32<void> streams[2];  // 3064: head of the attached query streams
};
static_assert(sizeof(FQRY) == 3072);
static_assert(offsetof(FQRY, bld) == 4 && offsetof(FQRY, ep_status) == 8 && offsetof(FQRY, pool) == 12);
static_assert(offsetof(FQRY, slct) == 16 && offsetof(FQRY, slct_entry) == 656 && offsetof(FQRY, n_selected) == 660);
static_assert(offsetof(FQRY, n_ev_rejected) == 664 && offsetof(FQRY, n_sel_rejected) == 668);
static_assert(offsetof(FQRY, n_output) == 672 && offsetof(FQRY, id_parts) == 676 && offsetof(FQRY, n_id_parts) == 680);
static_assert(offsetof(FQRY, id_key) == 682 && offsetof(FQRY, id_arb) == 684 && offsetof(FQRY, id_len) == 688);
static_assert(offsetof(FQRY, n_groups) == 690 && offsetof(FQRY, n_parts) == 692 && offsetof(FQRY, key_len) == 696);
static_assert(offsetof(FQRY, parts) == 700 && offsetof(FQRY, groups) == 704 && offsetof(FQRY, coll) == 708);
static_assert(offsetof(FQRY, hidden) == 712 && offsetof(FQRY, run) == 716 && offsetof(FQRY, dist) == 724 &&
              offsetof(FQRY, merge) == 732);
static_assert(offsetof(FQRY, qry) == 736 && offsetof(FQRY, qry) + offsetof(PCB, inv) == 740);
static_assert(offsetof(FQRY, slct) + offsetof(PCB, module) == 240 && offsetof(FQRY, slct) + offsetof(PCB, ira) == 352);
static_assert(offsetof(FQRY, qry) + offsetof(PCB, module) == 960 && offsetof(FQRY, qry) + offsetof(PCB, ira) == 1072);
static_assert(offsetof(FQRY, qry) + offsetof(PCB, prof) == 1368);
static_assert(offsetof(FQRY, qry_id) == 1376 && offsetof(FQRY, level) == 1380 && offsetof(FQRY, ptr_arb) == 1384);
static_assert(offsetof(FQRY, qtag_arb) == 1388 && offsetof(FQRY, qparm) == 1392 && offsetof(FQRY, qsorts) == 3036);
static_assert(offsetof(FQRY, qslcts) == 3040 && offsetof(FQRY, n_qsorts) == 3044 && offsetof(FQRY, n_qslcts) == 3048);
static_assert(offsetof(FQRY, tag_mode) == 3052 && offsetof(FQRY, zero) == 3056 && offsetof(FQRY, rec_addr) == 3060);
static_assert(offsetof(FQRY, streams) == 3064);

// The build block, in the order the query files are read by the parse
// (pb_qfi_blk first): the four specification files and the pool, the
// process compile (whose statement compile it holds) and the selection's
// pseudo process record.
struct pb_bld {
  pb_qfi_blk files;
  pc_blk pc;
  u8 dproc[velt::dproc::kLen];
};
