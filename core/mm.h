// Memory pools: all dynamic memory of the engine comes from named pools tied
// to scope levels. Blocks record the caller's source file and line, a serial
// number and a note id, and may carry guard trailers behind the user bytes.
//
// Invariants:
//  1. A live pool (guard 0xBABE) is in exactly one registry bucket, in the
//     list of all live pools and blocks, and in the set of live pools.
//  2. A live block (guard 0xBABE) is in its pool's block list, in the list of
//     all live pools and blocks and in the set of live blocks; nothing else
//     frees it.
//  3. Buckets 0-127 hold pools at or below the base scope, 128-255 deeper
//     ones; each bucket is ordered by descending scope, then descending name,
//     unnamed pools after the named pools of their scope.
//  4. A block's charged size is header + even size + 4 x trailers, and the
//     manager's total is the sum over live blocks.
// Validity of a pool or block address is decided from the live sets, never
// by reading memory that may already be freed.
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
  ref32<void> owner;     // memory file block, or an "ID..." text
  ref32<ut_list> bucket; // registry bucket holding the pool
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
inline mm_block *mm_header(void *user) { return reinterpret_cast<mm_block *>(static_cast<u8 *>(user) - sizeof(mm_block)); }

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
// Fills the memory-file driver vector; set by the memory-file driver.
inline void (*mm_fill_memfile_vector)() = nullptr;
// Appends the full allocation report to "pool.dmp"; set by the diagnostics.
inline void (*mm_alloc_report)() = nullptr;
}  // namespace velt
