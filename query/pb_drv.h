// The query file driver: the stream block of a query stream, the driver
// vector and its slots, the table of built queries and the clearing of a
// scope level's queries.
#pragma once

#include <cstddef>

#include "core/base.h"
#include "core/ref32.h"
#include "core/ut.h"
#include "fms/fm.h"
#include "fms/fms_int.h"
#include "query/pb_fqry.h"

struct mm_pool_rec;
struct pb_qfi_blk;

// The block of one query stream, the stream's driver block (44 bytes).
struct pb_strm_blk {
  ref32<FQRY> qry;
  u32 reads;           // pointer records read next, for the hints of the records they point at
  u16 id_len;          // length of the current pointer record's record id
  u8 pad10[2];         //
  ref32<u8> id_copy;   // copy of that record id; null until the first pointer read
  ref32<arb> ptr_arb;  // the stream's path on the pointer file; null until the first start or read
  ref32<arb> id_arb;   // the stream's path on the identifier file
  u8 breaks;           // 1: group starts and ends are reported (0 in tag mode)
  u8 state;            // read-next state, 1 to 6
  u16 pending;         // level to the next record
  u16 current;         // level of the next group report
  u8 held;             // the current record came held: 1 here, 2 elsewhere
  u8 var_len;          // the query file holds variable-length records (its block's flag, kept at attach)
  ut_link link;        // in the query's list of streams
  ref32<u8> ahead;     // pointer records read ahead of the one served; null until the first read
};
static_assert(sizeof(pb_strm_blk) == 44);
static_assert(offsetof(pb_strm_blk, id_copy) == 12 && offsetof(pb_strm_blk, ptr_arb) == 16);
static_assert(offsetof(pb_strm_blk, breaks) == 24 && offsetof(pb_strm_blk, current) == 28);
static_assert(offsetof(pb_strm_blk, link) == 32);

// A pointer record: the two levels, the identifier, 2 reserved bytes.
inline constexpr u16 kPtrPrev = 0;
inline constexpr u16 kPtrNext = 2;
inline constexpr u16 kPtrId = 4;
inline constexpr u16 kPtrExtra = 6;
// The levels of a pointer record of the records a scan tagged.
inline constexpr u16 kPtrTagLevel = 0xFFFF;

// Statuses of a query stream's read next: a group start, a record, a
// group end (the level in the caller's sub-status, pb_level), the end of
// the query; and the query that cannot be found or built.
inline constexpr u32 kPbGroupStart = 200620;
inline constexpr u32 kPbRecord = 200350;
inline constexpr u32 kPbGroupEnd = 200370;
inline constexpr u32 kPbEnd = 200360;
inline constexpr u32 kPbNoQuery = 200650;

// The process-wide state: the table of built queries (null until the
// first look-up), the driver's pool, the progress switch, the instance
// counter.
extern arb *pb_fqry_arb;
extern mm_pool_rec *pb_pool_id;
extern u8 pb_show_progress;
extern u32 pb_qry_id;
// The driver vector, in the engine region (a stream keeps its address).
extern fms_fn *pb_fms_fn;

u8 pb_init();
u8 pb_attach(arb *a, STRM *s, fm_att_req *req);
u8 pb_start(arb *a, STRM *s);
u8 pb_rdnxt(arb *a, STRM *s);
u8 pb_read(arb *a, STRM *s);
u8 read_pcf(arb *a, pb_strm_blk *sb, const u8 *ptr);
u8 pb_write(arb *a, STRM *s);
u8 pb_rewrite(arb *a, STRM *s);
u8 pb_del(arb *a, STRM *s);
u8 pb_release(arb *a, STRM *s);
u8 pb_close(arb *a, STRM *s);
u8 pb_detach(arb *a, STRM *s);
void pb_clr_scope(u32 level);
void pb_shutdown(FQRY *q);
// Gives back the query's selection module: its use count, and the module
// with its files and pool when that was the last use.
void pb_drop_slct(FQRY *q);

// The built query of the key, or null; the table is created on the first
// call.
FQRY *find_fqry(const char *app, const char *name, u32 level);
// Enters a built query into the table by reference (fatal on failure).
void pb_add_fqry(FQRY *q);
// Builds a query from the query process's suspend file; null when it
// cannot be built (the cause in the system-error log).
FQRY *pb_bld_fqry(const fscb *rst, arb *base, u32 qry_id, SCB *chain);

// Restricts the query's primary-file path (from base, else the query
// process's own) by the query block, the constraint block and the caller's
// chain past its leading query blocks, in that order; the new path
// replaces the query process's (and the identifier file's when that was
// the primary file's). Without a chain a given base becomes the path.
// False when the path cannot be attached.
struct SCB;
namespace velt {
struct pcf_scb_qry;
struct pcf_scb_cns;
}  // namespace velt
bool cns_pcf(FQRY *q, velt::pcf_scb_qry *qry, velt::pcf_scb_cns *cns, SCB *chain, arb *base);
// Copies the query's QPARM record and its QSORT and QSLCT records, in
// key order, from the build's specification files into the block.
void copy_specs(FQRY *q, const pb_qfi_blk *files);
// Whether the specification records of the restriction's query at its
// scope level are those copied into the block: the same QPARM record and
// the same QSLCT and QSORT records, none more, none fewer.
bool pb_compatible(FQRY *q, const fscb *rst);

// The progress line of a query's phase (1 selecting, 3 output, 4 the
// output has ended), while pb_show_progress is on; the status window of
// the line (null when none is shown); the window's attach at a scope
// level and its removal (nothing for null).
struct reg;
void pb_upd_progress(u8 phase, FQRY *q);
reg *pb_progress_win();
reg *add_stat(u32 scope);
void del_stat(reg *w);
namespace velt {
// Tests: each text the progress line shows.
inline void (*pb_progress_seen_point)(const char *text) = nullptr;
}  // namespace velt

// The query stream's block, or null when the stream is no query stream.
inline pb_strm_blk *pb_strm(const STRM *s) {
  return s != nullptr && pb_fms_fn != nullptr && s->fn.get() == pb_fms_fn ? static_cast<pb_strm_blk *>(s->drv.get())
                                                                          : nullptr;
}
// The query's streams (the FQRY's list head).
inline ut_list *pb_streams(FQRY *q) { return reinterpret_cast<ut_list *>(q->streams); }
