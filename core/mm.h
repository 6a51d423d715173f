// Memory pools: all dynamic memory of the engine comes from named pools tied
// to scope levels. Blocks record the caller's source file and line, a serial
// number and a note id, and may carry guard trailers behind the user bytes.
//
// Invariants:
//  1. A live pool (guard 0xBABE) is in exactly one registry bucket, in the
//     list of all live pools and blocks, and in the set of live pools.
//  2. A live block (guard 0xBABE) is in its pool's block list and in the list
//     of all live pools and blocks, and while blocks are tracked (the pool
//     check of VELT_CHECK_MEM, a sanitizer build) in the set of live blocks;
//     nothing else frees it.
//  3. Buckets 0-127 hold pools at or below the base scope, 128-255 deeper
//     ones; each bucket is ordered by descending scope, then descending name,
//     unnamed pools after the named pools of their scope.
//  4. A block's charged size is header + even size + 4 x trailers, and the
//     manager's total is the sum over live blocks.
// Validity of a pool address is decided from the set of live pools. A block
// address passed to a free or a trailer check is decided from the set of
// live blocks while blocks are tracked, else by the guard word of its header
// inside the engine region (an allocation and a free then cost no look-up);
// mm_live_block decides from the live blocks either way, never by reading
// memory that may already be freed.
#pragma once

#include "core/base.h"
#include "core/ref32.h"
#include "core/ut.h"

inline constexpr u32 kGuardLive = 0xBABE;
inline constexpr u32 kGuardFreed = 0xFFFF4541;

struct mm_pool_rec {
  ut_link all;  // list of all live pools and blocks
  u32 guard;
  u32 bytes;   // charged bytes of its live blocks
  u32 blocks;  // number of live blocks
  u16 scope;
  char name[11];
  ref32<void> owner;      // memory file block, or an "ID..." text
  ref32<ut_list> bucket;  // registry bucket holding the pool
  ut_link bucket_link;
  ut_list block_list;
};
static_assert(sizeof(mm_pool_rec) == 60);

struct mm_block {
  ut_link all;  // list of all live pools and blocks
  u32 guard;
  u32 size;      // size the caller asked for
  u32 reserved;  // 0
  u32 serial;    // call_cnt after its increment
  const char *file;
  u16 line;
  u8 note_id;
  u8 watch;
  ref32<mm_pool_rec> pool;
  ut_link pool_link;
};
static_assert(sizeof(mm_block) == 48);

// The manager's control block.
struct mm_dbg_ctl {
  u8 check;
  ut_list all;
  u32 total;
  u16 trailers;
  u8 zero_fill;
};

extern mm_dbg_ctl local_dbg_ctl;
extern u32 call_cnt;
extern u8 note_id;
extern mm_pool_rec *mm_pool_id;
extern ut_list *mm_pool;  // the registry: 256 buckets

u8 mm_init();
mm_pool_rec *mm_create_pool(const char *name, u32 scope);
void *mm_dbg_alloc(mm_pool_rec *pool, u32 size, const char *file, u32 line);
void mm_free(void *addr);
void mm_destroy_pool(mm_pool_rec *pool);
void mm_clr_scope(u32 level);
u8 mm_alloc_info(u32 *total, u32 *count, const char *flag);
void dbg_mm();

inline void *MM_EXT(mm_block *h) { return h == nullptr ? nullptr : reinterpret_cast<u8 *>(h) + sizeof(mm_block); }
inline mm_block *mm_header(void *user) {
  return reinterpret_cast<mm_block *>(static_cast<u8 *>(user) - sizeof(mm_block));
}

// Name hash of the registry (also used by the memory-file pool lookup).
u32 mm_name_hash(const char *name);

#define MM_ALLOC(pool, size) mm_dbg_alloc((pool), (size), __FILE__, __LINE__)
#define MM_ALLOC_ARRAY(pool, n, size) \
  mm_dbg_alloc((pool), static_cast<u32>((((n) + 1) & ~1u) * (size)), __FILE__, __LINE__)
#define MM_ALLOC_STR(pool, str, n) velt::mm_alloc_str((pool), (str), (n), __FILE__, __LINE__)

inline void SET_BLANK(void *buf, u32 n) { std::memset(buf, ' ', n); }

// The generic pool " <DADADIV> " at the base scope.
mm_pool_rec *mm_generic_pool();

namespace velt {
char *mm_alloc_str(mm_pool_rec *pool, len_str *s, u16 n, const char *file, u32 line);

// Registration points of the memory manager.
// Appends the full allocation report to "pool.dmp"; set by the diagnostics.
inline void (*mm_alloc_report)() = nullptr;
// The module cache's own part of the allocation report; set by the loader.
inline void (*pl_dump_point)(std::FILE *out) = nullptr;
// Tells the memory-file driver's blocks in the note report: true when the
// block at user (size bytes) is a memory file block, or holds a reference
// to one in its first word, with that file's record pool, record count and
// record length. Set by the memory-file driver.
inline bool (*mm_memfile_of)(const void *user, u32 size, mm_pool_rec **pool, u32 *recs, u32 *rec_len) = nullptr;

// Whether an address is a live block header or pool of the manager; decided
// from the live sets without reading the memory.
bool mm_live_block(const void *header);
bool mm_live_pool(const void *pool);

// Opens a diagnostic report file (pool.dmp, mark.chk, the file manager's
// dumps) in the directory "diag" of the data root, created 0700 when
// missing. Neither the directory nor the file is reached through a link,
// and the directory must be ours and closed to others. append: add to the
// end, else start the file anew. Null, with the reason on standard error,
// when the data root is unknown or the file cannot be opened safely.
std::FILE *dbg_open_report(const char *name, bool append);
}  // namespace velt

// ---- Pool diagnostics ----

// The stack address recorded by the program's start-up; null while unknown.
extern void *mm_bottom_of_stack;

// The pool's name and scope as one text, in a static buffer that each call
// overwrites.
const char *pool_nam(mm_pool_rec *pool);
// Names a pool by "ID" and the text, kept in the pool itself; the text's length.
u32 mm_identify_pool(mm_pool_rec *pool, const char *text);
u8 dbg_pool(mm_pool_rec *pool);
bool dbg_trailer(mm_block *header);
u8 dbg_lst_chk();
void dbg_note(void *user);
mm_block *dbg_free_watch(void *user);
bool dbg_find_mem(mm_block *header);
u8 dbg_mark(u8 note);
u8 dbg_chk_mark(u8 note);
// The blocks held that do not carry note, and their bytes in *bytes (what
// dbg_chk_mark lists).
u32 dbg_count_unmarked(u8 note, u32 *bytes);
u32 dbg_dump_pool(mm_pool_rec *pool);
void dbg_alloc(u8 full);
u32 dbg_find_note(u8 note, u8 new_note);
void *mm_memcpy(void *to, const void *from, u32 n);
void *mm_memset(void *to, int byte, u32 n);
