// What the report manager's files share: the memory-file helpers over
// record pointers (fast reads hand back the stored record, whose fields
// outside the keys may be changed in place). A fast read leaves the access
// block's record length limit as it was: the driver sets it to the length
// of the record read, which would cut the next longer record written.
#pragma once

#include "query/rm.h"

// A compiled image as the report's runs use it: the image record and its
// stored item records (in key order: column, then row) and characteristic
// records (row, then column). The three files are written only while the
// image compiles and their records never move, so an image's records are
// found here once instead of through its files on every line.
struct rm_img_ent {
  ref32<img_blk> img;
  ref32<ref32<u8>> itms;
  ref32<ref32<u8>> chrs;
  u32 n_itm;  // in entry 0: the entries
  u32 n_chr;
  u8 floats;  // 1: an item of the image floats
  u8 unused21[3];
};

namespace velt::rmf {

inline constexpr char kModule[] = "RM";
inline constexpr u32 kRmFileOptions = 0x88B;
inline constexpr u32 kHint = 100;

// One key segment: offset, length, binary or alpha.
struct seg {
  u16 off;
  u16 len;
  u8 type;
};

// Creates a memory file "RM" + code of records up to len bytes at the
// scope, keyed on the segments (unique unless dups): its access block, or
// null with the status in *status.
arb *create(const char *code, u16 len, u8 var, const seg *segs, u8 nsegs, u8 dups, u32 scope, u32 hint, u32 *status);
// Writes the record: 1, or 0 with the status in the block.
u8 put(arb *a, const void *rec, u16 len);
// The stored record whose key equals that of keyrec, or null.
u8 *get(arb *a, const void *keyrec, u16 len, u16 options = 0);
// Positions at the first record at or after keyrec's key: the stored
// record, or null at the end (or on a failure, status not an end).
u8 *first(arb *a, const void *keyrec, u16 len);
u8 *next(arb *a);
// The status of a failed read is an end of file or a missing record.
bool is_end(u32 status);
// Deletes the record of keyrec's key: 1, or 0.
u8 del(arb *a, const void *keyrec, u16 len);
// Replaces the record of rec's key with rec: 1, or 0.
u8 rewrite(arb *a, const void *rec, u16 len);

// The image's entry, or null while it has none (before its compile ended).
inline const rm_img_ent *img_entry(const rpt_blk *r, u32 num) {
  const rm_img_ent *t = r->img_tab.get();
  return t != nullptr && num >= 1 && num <= t[0].n_itm && t[num].img ? &t[num] : nullptr;
}

// The soft-error log line.
void log(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace velt::rmf
