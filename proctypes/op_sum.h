// The summary table of output and batch processes, the total items and
// column headings of an output process's detail frames, and the standard
// page and column headings built from them.
#pragma once

#include "core/base.h"
#include "types/pd.h"

struct PCB;
struct rpt_blk;

namespace velt {

// ---- The summary table ----
//
// One 28-byte entry a summed field (the interpreter's sum_ent layout): the
// roll target (the ancestor's entry level 0 rolls into, 0 none), the
// buckets (one 9-byte pd_var a range level, 0 none), the last level (u16),
// then for an auto total the child's SUM_REF record, the child's PCB and
// its compiled item and image.
namespace sum_tbl_ent {
inline constexpr u32 kTarget = 0, kBuckets = 4, kLast = 8, kSumRef = 12, kPcb = 16, kItm = 20, kImg = 24;
inline constexpr u32 kLen = 28;
}  // namespace sum_tbl_ent

// Builds or rebuilds the process's summary table.
void op_bld_sum(PCB *pcb);
// Rolls the buckets of the current range level outwards; level 0 into the
// roll target. A sum whose integer part needs more than 15 digits ends the
// process with 300540.
void op_sum_roll(PCB *pcb);
// Registers the total items and column headings of the process's detail
// frames and invokes its automatic child output processes.
void oitm_rec(PCB *pcb);

// The bucket a summary item of the process shows now: its entry's bucket
// of the current range level, or the roll target's last bucket for an
// entry without buckets; null when it has neither.
const pd_var *op_sum_item_bucket(PCB *pcb, const u8 *itm);

// Adds b into t at the larger of their scales: a sum past 15 digits keeps
// its 15 most significant digits with the scale lowered by the digits
// dropped. False, t unchanged, when its integer part needs more than 15
// digits.
bool op_sum_add(pd_var *t, const pd_var *b);

// ---- Standard headings ----

// Builds the page heading lines of the report's standard record, or
// refreshes the page number, and the column heading lines.
void gen_std_pgh(PCB *pcb);
// Builds the column heading lines from the STDHITM file.
void gen_std_colh(PCB *pcb);
// Keeps the page's column headings of the standard record (its image
// counter, column owners, heading line count, column heading area and
// heading mode) before range column headings take the record, unless
// range column headings hold it already.
void keep_page_colh(rpt_blk *r);
// Puts the kept column headings back when range column headings hold the
// record: before a page is headed.
void put_back_page_colh(rpt_blk *r);
// Writes the current date and time into the record's date text.
void gen_std_date(PCB *pcb, u8 *std);
// Forgets the date mask of the environment read once a run (tests).
void gen_std_mask_reset();

// Fills the output processes' summary and heading routines and the
// interpreter's summary table point.
void op_sum_register();

}  // namespace velt
