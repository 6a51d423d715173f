/*
 * Checks the pool memory manager through its calls: pool look-up, freeing by scope, the size
 * charged for a block, and its answers to damaged trailers, bad frees and refused requests. The
 * tests share one process-wide memory state and the switches in local_dbg_ctl. They therefore
 * compare totals with a value taken beforehand and put changed switches back. Error texts are
 * captured from standard error around the call that should report. Pools at the base scope survive
 * mm_clr_scope, so blocks left in them live on into later tests.
 */
#include "core/mm.h"

#include <gtest/gtest.h>

#include <string>

#include "core/com.h"
#include "core/mark.h"

#if defined(VELT_ASAN)
#include <sanitizer/asan_interface.h>
#endif

namespace {

// Writes past what the sanitizer lets the program touch, as a stray write
// of a faulty caller would; the pool layer must find it by its trailers.
__attribute__((noinline, no_sanitize("address"))) void stray_write(u8 *p, u8 v) {
  *reinterpret_cast<volatile u8 *>(p) = v;
}

// Counts the blocks of all pools together, so a caller must compare the result with an earlier
// count.
u32 pool_live_blocks() {
  u32 total = 0, count = 0;
  mm_alloc_info(&total, &count, "0");
  return count;
}

u32 total_bytes() {
  u32 total = 0, count = 0;
  mm_alloc_info(&total, &count, "0");
  return total;
}

// Sets the number of 4-byte trailers for as long as the object lives. It has to be made before the
// blocks under test, since the trailers are part of a block's charged size.
struct Trailers {
  explicit Trailers(u16 n) : saved(local_dbg_ctl.trailers) { local_dbg_ctl.trailers = n; }
  ~Trailers() { local_dbg_ctl.trailers = saved; }
  u16 saved;
};

}  // namespace

TEST(Pools, LookUpByNameAndScope) {
  const u32 base = com->base_scope;
  mm_pool_rec *a = mm_create_pool(" A POOL    ", 5);
  struct {
    const char *name;
    u32 scope;
    bool same_as_a;
  } cases[] = {
      {" A POOL    ", 5, true},                                 // same name, same scope
      {" A POOL    ", 6, false},                                // another scope
      {" A POOL    ", base, false}, {" B POOL    ", 5, false},  // another name
      {nullptr, 5, false},                                      // unnamed: always new
  };
  for (const auto &c : cases) {
    mm_pool_rec *p = mm_create_pool(c.name, c.scope);
    EXPECT_EQ(p == a, c.same_as_a) << (c.name ? c.name : "(null)") << " scope " << c.scope;
    EXPECT_EQ(p->guard, kGuardLive);
    EXPECT_EQ(p->scope, c.scope);
  }
  EXPECT_NE(mm_create_pool(nullptr, 5), mm_create_pool(nullptr, 5));
  EXPECT_EQ(mm_create_pool(" A POOL    ", base), mm_create_pool(" A POOL    ", base));
}

TEST(Pools, ClearScopeFreesExactlyTheDeeperPools) {
  const u32 base = com->base_scope;
  // Blocks left by earlier tests in base-scope pools are in this count and stay there. The last
  // comparison needs the deeper scopes to hold no such leftovers, because clearing scope 1 would
  // free them too.
  u32 before = pool_live_blocks();
  // One name at several scopes lands in one bucket, ordered by scope.
  for (u32 scope : {3u, 5u, 4u}) MM_ALLOC(mm_create_pool(" SCOPED    ", scope), 10);
  MM_ALLOC(mm_create_pool(" OTHER     ", 5), 10);
  MM_ALLOC(mm_create_pool(nullptr, 5), 10);
  mm_pool_rec *kept = mm_create_pool(" KEPT      ", base);
  MM_ALLOC(kept, 10);
  EXPECT_EQ(pool_live_blocks(), before + 6);

  mm_clr_scope(6);  // nothing at 6 or deeper
  EXPECT_EQ(pool_live_blocks(), before + 6);
  // Frees SCOPED at 5, OTHER and the unnamed pool, so 6 blocks become 3. SCOPED at 4 and at 3 go
  // with the next two clearings, leaving KEPT alone.
  mm_clr_scope(5);  // the three pools of scope 5
  EXPECT_EQ(pool_live_blocks(), before + 3);
  mm_clr_scope(4);
  EXPECT_EQ(pool_live_blocks(), before + 2);
  mm_clr_scope(1);  // never the base scope
  EXPECT_EQ(pool_live_blocks(), before + 1);
  EXPECT_EQ(kept->guard, kGuardLive);
  EXPECT_EQ(kept->blocks, 1u);
  // Pools freed by a scope are made anew on the next look-up.
  mm_pool_rec *again = mm_create_pool(" SCOPED    ", 5);
  EXPECT_EQ(again->blocks, 0u);
}

TEST(Pools, ChargedSizeAndBlockFields) {
  Trailers t(3);
  mm_pool_rec *p = mm_create_pool(" SIZES     ", com->base_scope);
  u32 before = total_bytes();
  u32 serial = call_cnt;
  void *b = MM_ALLOC(p, 7);
  // The 7 bytes are rounded up to 8 and three trailers add 12, so the charge is the block header
  // plus 20.
  EXPECT_EQ(total_bytes() - before, sizeof(mm_block) + 8 + 4 * 3);
  EXPECT_EQ(p->bytes, sizeof(mm_block) + 8 + 4 * 3);
  mm_block *h = mm_header(b);
  EXPECT_EQ(h->size, 7u);
  EXPECT_EQ(h->serial, serial + 1);
  EXPECT_EQ(h->pool.get(), p);
  EXPECT_EQ(MM_EXT(h), b);
  EXPECT_EQ(MM_EXT(nullptr), nullptr);
  // The recorded size is 40 and not the plain product 3 * 10 = 30.
  EXPECT_EQ(mm_header(MM_ALLOC_ARRAY(p, 3, 10))->size, 40u);
  mm_free(b);
  EXPECT_EQ(p->blocks, 1u);
  mm_destroy_pool(p);
  EXPECT_EQ(total_bytes(), before);
}

TEST(Pools, OverwrittenTrailerIsReportedAndTheBlockStillFreed) {
  Trailers t(2);
  mm_pool_rec *p = mm_create_pool(" TRAILERS  ", com->base_scope);
  for (u32 size : {7u, 8u}) {
    u8 *b = static_cast<u8 *>(MM_ALLOC(p, size));
    u32 blocks = p->blocks;
    // Sizes 7 and 8 both round to offset 8, where the first trailer begins.
    stray_write(b + ((size + 1) & ~1u), 0x55);  // first byte past the even-rounded area
    testing::internal::CaptureStderr();
    mm_free(b);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "MM - mm_free() - corrupted trailer\n") << size;
    EXPECT_EQ(p->blocks, blocks - 1);
  }
  // The rounding byte of an odd size is not guarded; writing it is silent.
  u8 *b = static_cast<u8 *>(MM_ALLOC(p, 7));
  stray_write(b + 7, 0x55);
  testing::internal::CaptureStderr();
  mm_free(b);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(Pools, BadFreesAreRecognisedWithoutTouchingFreedMemory) {
  mm_pool_rec *p = mm_create_pool(" FREES     ", com->base_scope);
  void *b = MM_ALLOC(p, 16);
  mm_free(b);
  u8 local[64] = {};
  // The array address leaves room for a would-be block header on the array's own zero bytes. The
  // last row points 2 bytes into a live block, which is allocated while the table is built; it
  // must not land on b's address, or the first row would free a live block.
  struct {
    void *addr;
    const char *text;
  } cases[] = {
      {b, "MM - mm_free() - attempting to free freed memory\n"},
      {local + sizeof(mm_block), "MM - mm_free() - attempting to free unallocated memory\n"},
      {static_cast<u8 *>(MM_ALLOC(p, 16)) + 2, "MM - mm_free() - attempting to free unallocated memory\n"},
  };
  for (const auto &c : cases) {
    u32 blocks = p->blocks;
    testing::internal::CaptureStderr();
    mm_free(c.addr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.text);
    EXPECT_EQ(p->blocks, blocks);
  }
}

TEST(Pools, RefusedRequestsUnwindWithCancel) {
  // Static, so that the lambda needs no capture and still converts to a plain function pointer.
  // The separate assignment looks the pool up on each run of the test.
  static mm_pool_rec *pool;
  pool = mm_create_pool(" REFUSED   ", com->base_scope);
  struct {
    void (*fn)(void *);
    const char *text;
  } cases[] = {
      {[](void *) { MM_ALLOC(nullptr, 8); }, "MM - mm_alloc() - no pool specified\n"},
      {[](void *) {
         static u8 fake[sizeof(mm_pool_rec)];
         MM_ALLOC(reinterpret_cast<mm_pool_rec *>(fake), 8);
       },
       "MM - mm_alloc() - invalid pool id\n"},
      {[](void *) { MM_ALLOC(pool, 0xF0000000u); }, "MM - mm_alloc - panic out of memory\n"},
  };
  for (const auto &c : cases) {
    testing::internal::CaptureStderr();
    // A refused request does not return to the function that made it: MARK ends with kEndCancel
    // instead.
    EXPECT_EQ(MARK(kMarkNested, c.fn, nullptr, ut_cleanup), kEndCancel);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.text);
  }
  // A zero-byte request is reported, and served when continued.
  testing::internal::CaptureStderr();
  void *z = MM_ALLOC(pool, 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "MM - mm_alloc() - zero bytes requested\n");
  EXPECT_NE(z, nullptr);
  mm_free(z);
}

TEST(Pools, AllocInfoCountsTheRemainingPoolsAfterAScope) {
  u32 total0 = 0, count0 = 0;
  mm_alloc_info(&total0, &count0, "0");
  mm_pool_rec *kept = mm_create_pool(" KEEP      ", com->base_scope);
  void *k = MM_ALLOC(kept, 100);
  mm_pool_rec *deep = mm_create_pool(" DEEP      ", 9);
  for (int i = 0; i < 5; ++i) MM_ALLOC(deep, 30);
  mm_clr_scope(9);
  u32 total = 0, count = 0;
  EXPECT_EQ(mm_alloc_info(&total, &count, "0"), 1);
  EXPECT_EQ(count, count0 + 1);
  // The requested 100 bytes are even, so the sum needs no rounding; with three trailers the charge
  // is 100 + 12 plus the block header.
  EXPECT_EQ(total, total0 + mm_header(k)->size + sizeof(mm_block) + 4u * local_dbg_ctl.trailers);
}

TEST(Pools, FullCheckFindsADamagedTrailerAtTheNextAllocation) {
  Trailers t(1);
  mm_pool_rec *p = mm_create_pool(" CHECKED   ", com->base_scope);
  u8 *b = static_cast<u8 *>(MM_ALLOC(p, 4));
  stray_write(b + 4, 0);
  // Switched on just for the next request, whose check of the existing blocks must find b damaged.
  // It has to go off again because b stays allocated and would be reported by later allocations.
  local_dbg_ctl.check = 1;
  testing::internal::CaptureStderr();
  MM_ALLOC(p, 4);
  std::string err = testing::internal::GetCapturedStderr();
  local_dbg_ctl.check = 0;
  EXPECT_NE(err.find("MM - dbg_trailer() - corrupted trailer\n"), std::string::npos) << err;
  EXPECT_NE(err.find("UT - link verify - bad element (#1) of Memory List\n"), std::string::npos) << err;
}

TEST(Pools, ZeroFillClearsNewBlocks) {
  mm_pool_rec *p = mm_create_pool(" ZERO      ", com->base_scope);
  u8 *b = static_cast<u8 *>(MM_ALLOC(p, 64));
  // Leaves a pattern behind, so that memory handed out a second time would show it if the zero
  // fill did not run.
  std::memset(b, 0xAB, 64);
  mm_free(b);
  local_dbg_ctl.zero_fill = 1;
  u8 *c = static_cast<u8 *>(MM_ALLOC(p, 64));
  local_dbg_ctl.zero_fill = 0;
  EXPECT_TRUE(ut_is_all(c, 0, 64));
}

#if defined(VELT_ASAN)
TEST(Pools, SanitizerSeesTrailersAndFreedBlocksAsPoisoned) {
  Trailers t(2);
  mm_pool_rec *p = mm_create_pool(" POISON    ", com->base_scope);
  u8 *b = static_cast<u8 *>(MM_ALLOC(p, 16));
  EXPECT_FALSE(__asan_address_is_poisoned(b + 15));
  EXPECT_TRUE(__asan_address_is_poisoned(b + 16));
  // Two trailers of 4 bytes follow the 16 usable ones, so 23 is the last guarded byte. The query
  // looks at the sanitizer's state without reading the address, which is why it may be asked about
  // a freed block.
  EXPECT_TRUE(__asan_address_is_poisoned(b + 23));
  mm_free(b);
  EXPECT_TRUE(__asan_address_is_poisoned(b));
}
#endif
