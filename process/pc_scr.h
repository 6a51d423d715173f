// The screen side of a compile: compiled items with their generated range
// checks and totals, lookups, characteristics. pc_img (pc.h) runs them.
#pragma once

#include "core/base.h"
#include "fms/fms.h"
#include "process/pc.h"

struct reg;
struct chr;

// ---- Items ----

// The ITEM design records of the process into CITM records; errors go to
// the compile-error list (kind 5).
void pc_itm(pc_blk *pc);
// Writes range check n (1 to 5) of the item into the statement file when
// the field has it, advancing *seq: true when one was written.
bool write_stmt(arb *st, const u8 *ditm, const u8 *celem, u32 *seq, u8 n);
// Writes the item's TOTAL statement into the total file, advancing *seq.
void write_tot_stmt(pc_blk *pc, arb *tot, const u8 *ditm, u32 *seq);
// True for a token item (logged when VELT_TOKEN_ITEM_LOG names a file) and
// for an item with a lookup.
bool can_scan(const u8 *citm, u8 lkp_kind);

// ---- Lookups ----

// The working record of the lookup file (the CFI record, in place): kind 1
// opens a new lookup (closing an open one first), kind 2 continues the open
// one; null for kind 2 without an open lookup.
u8 *get_tdlu(pc_blk *pc, u8 *cfi, u8 kind);
// Adds the stored item to the lookup, from its design record.
void append_dlu(pc_blk *pc, u8 *citm, u8 *tdlu, const u8 *ditm);
// Writes the CDLU of the lookup and drops its working record.
void finish_dlu(pc_blk *pc, u8 *tdlu);
// Fills a new working record for the kind-1 item that opens it (item
// number item_num): the key field's compiled element and the design's
// lookup options.
namespace velt {
void open_dlu(u8 *tdlu, const u8 *key_celem, u16 item_num, const u8 *ditm);
}
// Closes every lookup still open, its last item marked complete.
void pc_close_dlus(pc_blk *pc);

// ---- Characteristics ----

// The CHR design records of the process into CCHR records (kind 6 errors).
void pc_chr(pc_blk *pc);
// The item's characteristic pieces, merged into the CCHR file and applied
// to the window, each when given; pair A is (bits_a, mask_a), pair B
// (bits_b, mask_b).
void pc_itm_chr(const u8 *citm, arb *cchr, reg *w, u32 bits_a, u32 mask_a, u32 bits_b, u32 mask_b);
// Merges the characteristic into the CCHR file under the mask: false when it
// met another item's characteristic (nothing of it stored then).
bool subdiv_cchr(const chr *c, arb *cchr, u32 mask);

// The SCAN statement's hook: does nothing.
void pc_add_scan(pc_blk *pc, const u8 *stmt, const u8 *celem);
