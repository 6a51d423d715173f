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

// An access path over the records whose key key_num begins with the len
// bytes (stored form), at the scope level; null with the status in a.
arb *pc_attach_prefix(arb *a, u8 key_num, const u8 *prefix, u16 len, u32 scope);
// Reads the first record of the path into a buffer of the compile's pool
// (len bytes); false when there is none.
bool pc_first(pc_blk *pc, arb *a, u16 len);

// ---- The statement compiler, as the process compiler calls it ----

// Links the compiler block to the compile and its PCB.
void pc_stmt_link(pc_blk *pc);
// Compiles one owner's statements from the current record of the path
// (owner_seq: the frame sequence, 0 for the process): true when none
// failed.
bool pc_stmt_cmpl(pc_blk *pc, arb *stmt, u32 owner_seq);
// The event-point entries the last compile left, 0 to 119.
const inst_addr *pc_stmt_ep(pc_blk *pc);
// True when the last compile's statements referred to the predefined field
// "ALTERNATE IMAGE NUMBER".
bool pc_stmt_alt_img(pc_blk *pc);

}  // namespace velt
