// Record access shared by the process compiler's routines: exact reads by
// key into a buffer or in place, and writes.
#pragma once

#include "core/base.h"
#include "fms/fms.h"
#include "process/pc.h"
#include "types/delem.h"

namespace velt {

inline constexpr const char *kPcModule = "PC";

// Reads the record whose key key_num the buffer holds, exactly, into the
// buffer (len bytes at most). False with the status in the access block.
bool pc_read_key(arb *a, u8 key_num, u8 *buf, u16 len, u16 options = 0);
// The same read in place (memory files): the record's address, or null.
u8 *pc_read_at(arb *a, u8 key_num, u8 *proto, u16 options = 0);
// Writes len bytes; options kAoFast keeps the caller's pointer.
bool pc_write(arb *a, const u8 *rec, u16 len, u16 options = 0);

// Fills the three sharing tables (pc_init).
void pc_fill_area_tables();
// Lists the token group of a binary token element once.
void pc_add_ctok(em *m, const char *ap, const DELEM *e);
// The compile block pc_prep last prepared: the one compile of the process.
inline pc_blk *pc_current = nullptr;

}  // namespace velt
