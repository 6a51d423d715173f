// A starting process's data areas: which IRA slots point into storage its
// family shares, which into storage of its own (initialised, or receiving a
// value its parent passes), kept in one SAA table per share category; and
// their release when the process's family goes.
//
// Share category L (0 to 12) of an element: 0 is never shared; for 1 to 12,
// L = 4 * (r - 1) + c + 1, where r (1 to 3) says how far the area reaches
// (child invocations, also related ones, also new ones) and c (0 to 3) how
// small a receive setting still shares it.
//
// SAA record: a 32-byte header and one 16-byte entry per element number
// 1 .. count; entry n lies at byte 16 + 16 * n, so that the space of entry 0
// is inside the header and stays zero. The tables keep the record block
// itself (written with option 0x100, read back by reference): a delete that
// keeps the block uses 0x100, a delete that ends a record lets the table
// free it.
#pragma once

#include <cstddef>
#include <vector>

#include "core/base.h"
#include "core/ref32.h"

struct PCB;
struct em;
struct fi_blk;
struct arb;

struct saa_ent {
  ref32<u8> data;  // the area's own storage, or null
  ref32<u8> link;  // another process's storage: a passed value or shared storage relayed on
  u8 type;         // the dlf's area type
  u8 state;        // 0 nothing to receive, 1 a passed value waits, 2 keep (a resumed session)
  u8 pass;         // the dlf's pass flags
  u8 relay;        // the dlf's relay flags; 0x01 handed on from further up, 0x02 owns the link
  u16 size;
  u8 pad[2];
};
static_assert(sizeof(saa_ent) == 16 && offsetof(saa_ent, type) == 8 && offsetof(saa_ent, size) == 12);

struct saa {
  ref32<PCB> holder;  // 0: key part 1 (binary)
  u32 count;          // 4
  char ap[3];         // 8: key part 2
  char ver[2];        // 11: key part 3
  u8 flags;           // 13: the pass flags of the entries allocated, ORed
  u8 pad[18];
  // Entry n (1 .. count); no check of n.
  saa_ent *ent(u32 n) { return reinterpret_cast<saa_ent *>(reinterpret_cast<u8 *>(this) + 16 + 16 * n); }
};
static_assert(sizeof(saa) == 32 && offsetof(saa, ap) == 8 && offsetof(saa, ver) == 11 && offsetof(saa, flags) == 13);

namespace velt {

// Bytes of a record of n entries.
inline constexpr u32 saa_size(u32 n) { return 32 + 16 * n; }

// Pass bits and receive bits of a dlf's pass flags.
inline constexpr u8 kPassBits = 0x70;
inline constexpr u8 kRecvBits = 0x0E;
// Run-time relay bits of an entry.
inline constexpr u8 kRelayHanded = 0x01;
inline constexpr u8 kRelayOwns = 0x02;

// Invocation kinds as the rule tables index them.
inline constexpr u8 kInvChild = 0;
inline constexpr u8 kInvRelated = 1;
inline constexpr u8 kInvNew = 2;

// The rule tables, filled by pi_tbl_init: the pass mask by invocation kind,
// the receive mask by receive setting, and 1 where a category is not shared
// with the parent (kind, receive setting, category).
extern u8 pi_pass_mask[3];
extern u8 pi_recv_mask[3];
extern u8 pi_not_shared[3][3][13];

// Resumes the submitted session of the 8-character id into the starting
// PCB. Unset: a set session id is a system error and the invocation ends
// with 4, so that no process starts without its suspended data.
inline void (*pi_resume_point)(PCB *pcb, const char *session) = nullptr;
// Told that a process's data goes for good (pi_free_data with release),
// so that what other subsystems keep for it goes too. Unset: nothing.
inline void (*pi_release_point)(PCB *pcb) = nullptr;
// Copies the pending queries of one pool scope level to another. Unset:
// nothing, since no pending query exists without the query subsystem.
inline void (*qp_copy_pend_point)(u32 from_scope, u32 to_scope) = nullptr;
// Writes the pending queries of a pool scope level into the session file's
// stream, ending with the 1-byte record 1, and reads them back (the end
// record included) at another level, answering null, or what is damaged in
// the section, which ends the resume as a damaged session file. Unset: the
// suspend writes the end record alone and the resume reads up to it.
inline void (*qp_save_pend_point)(arb *session, u32 scope) = nullptr;
inline const char *(*qp_load_pend_point)(arb *session, u32 scope) = nullptr;

// Ends the invocation of a module found damaged while its areas are made:
// a system error naming the process and the number, the module dropped from
// the cache, then an unwind with end status 4.
[[noreturn]] void pi_damaged(PCB *pcb, const char *what, u32 number);

}  // namespace velt

// Fills the three rule tables and takes the trace log's setting
// (VELT_SAA_LOG) anew; once, from pi_init, before the SAA tables are made.
void pi_tbl_init();

// Prepares every data area of a starting process: the pools, the holders,
// one address per IRA slot, the predefined fields, the security profile and
// the primary file's scan blocks. Returns the bytes of element and private
// areas newly allocated.
u32 pi_shr_data(PCB *pcb, u32 pool_scope, u32 sub_scope);

// The holder's record for an application at a category, made or enlarged
// to the module's highest element number of the category.
saa *pi_get_saa(em *m, const char *ap, PCB *holder, u8 cat);

// Sets the 13 holder and source references and takes over the parent's
// passed values for every category the PCB holds itself.
void target_pcbs(PCB *pcb);
// Resets the PCB's own records of a category and takes over what the
// parent passes at it.
void copy_saas(PCB *pcb, u8 cat);

// The compiled file record of an fi_blk location (area type 1).
u8 *get_cfi(em *m, const u8 *dlf);
// Copies a file kept at a share category into the fi_blk's own scope
// level from the source process's copy at src_scope; an existing
// destination is left as it is.
void copy_fi(PCB *src, fi_blk *fi, u32 src_scope);

// An 11-byte pool name: the first 7 bytes of name, then the 4 bytes of n as
// stored in memory.
void UNIQUE_POOL_NAM(char *out, const char *name, u32 n);

// Removes the PCB's SAA records and gives its module back; with release
// set also frees the storage of the areas, closes the files and message
// lists and frees the PCB's arrays.
void pi_free_data(PCB *pcb, u32 release);
// Deletes the PCB's message lists (each once, its memory file with it) and
// clears their pointers: the PCB's family does so when it discards the PCB.
// A list another process lent it for a run is back with its owner by then.
void pi_free_msgs(PCB *pcb);

// Every record the holder has at the table of the category the stream
// reads, in key order.
std::vector<saa *> pi_held_saas(arb *a, const PCB *holder);
