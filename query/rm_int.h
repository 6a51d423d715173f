// What the report manager's files share: the memory-file helpers over
// record pointers (fast reads hand back the stored record, whose fields
// outside the keys may be changed in place). A fast read leaves the access
// block's record length limit as it was: the driver sets it to the length
// of the record read, which would cut the next longer record written.
#pragma once

#include "query/rm.h"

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

// The soft-error log line.
void log(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace velt::rmf
