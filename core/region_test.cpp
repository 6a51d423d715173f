/*
 * Checks that a local variable, the common area and pool blocks up to 64 MiB lie in the region,
 * and that ref32 offsets turn back into the pointers they came from.
 */
#include "core/region.h"

#include <gtest/gtest.h>

#include "core/com.h"
#include "core/mm.h"
#include "core/ref32.h"

TEST(Region, EngineStackPoolsAndCommonAreaLieInside) {
  int local = 0;
  EXPECT_TRUE(velt::on_engine_thread());
  EXPECT_TRUE(velt::in_region(&local));
  EXPECT_TRUE(velt::in_region(com));
  mm_pool_rec *p = mm_create_pool(" TEST      ", com->base_scope);
  for (u32 size : {1u, 7u, 4096u, 1u << 20, 64u << 20}) {
    void *b = MM_ALLOC(p, size);
    EXPECT_TRUE(velt::in_region(b)) << size;
    // The last byte is tested too, since a block could start inside the region and run past its
    // end.
    EXPECT_TRUE(velt::in_region(static_cast<u8 *>(b) + size - 1)) << size;
    mm_free(b);
  }
  mm_destroy_pool(p);
}

TEST(Region, Ref32RoundTripsAndZeroIsNull) {
  mm_pool_rec *p = mm_create_pool(nullptr, com->base_scope);
  auto *x = static_cast<int *>(MM_ALLOC(p, sizeof(int)));
  ref32<int> r = x;
  // Offset 0 is kept for null, so a live block must not get it.
  EXPECT_NE(r.off, 0u);
  EXPECT_EQ(r.get(), x);
  EXPECT_EQ(ref32<int>::from_raw(r.off).get(), x);
  ref32<int> n = nullptr;
  EXPECT_EQ(n.off, 0u);
  EXPECT_EQ(n.get(), nullptr);
  EXPECT_FALSE(n);
  ref32<int> z{};
  EXPECT_EQ(z.get(), nullptr);
  mm_destroy_pool(p);
}
