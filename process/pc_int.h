// Record access shared by the process compiler's routines: exact reads by
// key into a buffer or in place, and writes.
#pragma once

#include <initializer_list>

#include "core/base.h"
#include "fms/fms.h"
#include "process/pc.h"
#include "process/pc_rec.h"
#include "types/delem.h"

namespace velt {

inline constexpr const char *kPcModule = "PC";

// Process types by bit, and the sets of types with frames, with images
// and with a query.
constexpr u32 pc_types(std::initializer_list<int> list) {
  u32 bits = 0;
  for (int t : list) bits |= 1u << t;
  return bits;
}
inline constexpr u32 kPcAll = ~0u;
inline constexpr u32 kPcFrames = pc_types({1, 2, 3, 4, 5, 7, 8, 9, 10});
inline constexpr u32 kPcImages = pc_types({1, 2, 3, 7, 8, 9, 10});
inline constexpr u32 kPcQuery = pc_types({5});
// True when the type is in the set.
constexpr bool pc_type_in(u32 bits, u8 type) { return type < 32 && (bits & (1u << type)) != 0; }

// Header statuses of the design files a compile reads.
inline constexpr u32 kPcUnknownAp = 101910;   // no APPL record
inline constexpr u32 kPcNoElemFile = 102070;  // no ELEMENT design file
inline constexpr u32 kPcNoFileFile = 102090;  // no FILE design file
inline constexpr u32 kPcNoFile = 102100;      // no FILE record

// Reads the record whose key key_num the buffer holds, exactly, into the
// buffer (len bytes at most). False with the status in the access block.
bool pc_read_key(arb *a, u8 key_num, u8 *buf, u16 len, u16 options = 0);
// The same read in place (memory files): the record's address, or null.
u8 *pc_read_at(arb *a, u8 key_num, u8 *proto, u16 options = 0);
// Writes len bytes; options kAoFast keeps the caller's pointer.
bool pc_write(arb *a, const u8 *rec, u16 len, u16 options = 0);

// The design file of a CAP slot, opened on first use; null on failure.
arb *pc_src_file(pc_blk *pc, u8 *cap, cap_slot s);
// Reads the FILE record of the file (8 bytes) into fr (its full length)
// and answers the ELEMENT design file; null with the header status set when
// either file or the record is missing.
arb *pc_file_src(pc_blk *pc, em *m, u8 *cap, const char *file, u8 *fr);
// Reads the element of the file with the sequence number, by key 2.
bool pc_read_elem_seq(arb *el, const char *file, u32 seq, DELEM *e);

// Fills the three sharing tables (pc_init).
void pc_fill_area_tables();
// Lists the token group of a binary token element once.
void pc_add_ctok(em *m, const char *ap, const DELEM *e);
// The compile block pc_prep last prepared: the one compile of the process.
inline pc_blk *pc_current = nullptr;

// An access path over the records whose key key_num begins with the len
// bytes (stored form), at the scope level; null with the status in a.
arb *pc_attach_prefix(arb *a, u8 key_num, const u8 *prefix, u16 len, u32 scope);
// An access path over the records whose key key_num lies, in its first len
// bytes, from lo to hi.
arb *pc_attach_range(arb *a, u8 key_num, const u8 *lo, const u8 *hi, u16 len, u32 scope);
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
