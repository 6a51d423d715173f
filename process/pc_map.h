// The field map between two elements: both are cut into fragments that
// line up (a group into its member fields, in file order, nested groups
// flattened), one 16-byte record per fragment.
#pragma once

#include "core/base.h"
#include "fms/fms.h"
#include "process/pc.h"
#include "types/delem.h"

// A map record, 16 bytes.
namespace map_rec {
inline constexpr u32 kLen = 16;
inline constexpr u32 kSrcOff = 0;   // i32 source offset, -1 when the source is exhausted
inline constexpr u32 kDstOff = 4;   // i32 destination offset, -1 likewise
inline constexpr u32 kSrcType = 8;  // u16 source element's field number, 0 when exhausted
inline constexpr u32 kDstType = 10;
inline constexpr u32 kLength = 12;  // u16 fragment length
}  // namespace map_rec

// What the caller fills in; the elements are only read.
struct mcc_blk {
  pc_blk *pc;  // the compile: its module finds each side's application
  const char *src_ap;
  const DELEM *src;
  const char *dst_ap;
  const DELEM *dst;
  arb *map;      // keyless memory file of 16-byte records
  u32 frag_cnt;  // output
};

// Writes the map records; a null block is a system error.
void pc_bld_map(mcc_blk *b);
// The next plain field of a group from the path (positioned in the group,
// over the ELEMENT records of one file, each read into rec), or null; more
// is cleared when the group has ended or the path has no more records.
const DELEM *get_nxt_frag(const char *last, arb *path, DELEM *rec, u8 *more);
