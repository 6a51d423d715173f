// Tests of the instruction pages through the module's real INST memory file.
#include <gtest/gtest.h>

#include <cstring>

#include "compile/sc.h"
#include "process/testing/pc_testing.h"

namespace {

// Checks where inst_alloc places instructions and how it passes from one page to the next, by
// looking at both the returned addresses and the page records read back from the file. Each test
// starts with an empty page 1; put allocates and hands back the address, so a test can fill pages
// by size alone.
class InstPages : public ::testing::Test {
 protected:
  void SetUp() override {
    pc_testing::start();
    ASSERT_EQ(sc_inst_create(c.sc()), 1);
  }
  arb *inst() { return c.m->sub[kEmInst].get(); }
  // Allocates and returns the address.
  inst_addr put(u32 size) {
    // A failed allocation does not write the address, so {0, 0} comes back, which no real
    // instruction has since pages count from 1.
    inst_addr a{0, 0};
    EXPECT_NE(inst_alloc(size, &a, c.sc()), nullptr);
    return a;
  }
  pc_testing::compile c;
};

TEST_F(InstPages, TheFirstInstructionIsAtPageOneOffsetZero) {
  u8 *p1 = MADDR(inst(), 1);
  ASSERT_NE(p1, nullptr);
  inst_addr a{};
  EXPECT_EQ(inst_alloc(4, &a, c.sc()), p1);
  EXPECT_EQ(a.page, 1);
  EXPECT_EQ(a.off, 0);
  // A new page is zeroed.
  for (int i = 0; i < kPageLen; ++i) ASSERT_EQ(p1[i], 0) << i;
}

TEST_F(InstPages, AFullPageEndsWithABranchToTheNextPage) {
  inst_addr last{};
  // 504 instructions of 4 bytes fill the 2016 usable bytes exactly, the last at 2012; the next one
  // forces the branch.
  for (int i = 0; i < 504; ++i) last = put(4);
  EXPECT_EQ(last.page, 1);
  EXPECT_EQ(last.off, 2012);
  const inst_addr next = put(4);
  EXPECT_EQ(next.page, 2);
  EXPECT_EQ(next.off, 0);
  // Read again from the file, because the compile's own page pointer has moved on to page 2.
  const u8 *p1 = MADDR(inst(), 1);
  ASSERT_NE(p1, nullptr);
  // BNB 464 at 2016 naming {2, 0}.
  EXPECT_EQ(pc_testing::hex(p1 + 2016, 8), "d001000002000000");
  EXPECT_EQ(c.sc()->cur.page, 2);
  EXPECT_EQ(c.sc()->cur.off, 4);
}

TEST_F(InstPages, AnInstructionEndingAt2016StaysAndOneByteMoreStartsAPage) {
  struct {
    u32 first, second;
    u16 page, off;
  } cases[] = {
      {2000, 16, 1, 2000},  // ends exactly at 2016
      {2000, 17, 2, 0},     // rounds to 20: one page on
      {2012, 5, 2, 0},      // 5 takes 8
      {2008, 6, 1, 2008},   // 6 takes 8 and still fits
  };
  for (auto &k : cases) {
    // A fresh compile for each case, so that first starts at offset 0.
    pc_testing::compile d;
    ASSERT_EQ(sc_inst_create(d.sc()), 1);
    ASSERT_NE(inst_alloc(k.first, nullptr, d.sc()), nullptr);
    inst_addr a{};
    ASSERT_NE(inst_alloc(k.second, &a, d.sc()), nullptr);
    EXPECT_EQ(a.page, k.page) << k.first << "+" << k.second;
    EXPECT_EQ(a.off, k.off) << k.first << "+" << k.second;
  }
}

TEST_F(InstPages, ASixByteRequestTakesEight) {
  put(6);
  EXPECT_EQ(put(4).off, 8);
}

TEST_F(InstPages, PointersIntoPageOneHoldAfterAHundredPages) {
  u8 *first = inst_alloc(8, nullptr, c.sc());
  ASSERT_NE(first, nullptr);
  velt::put_u32le(first + 4, 0xA5A5A5A5);
  // Page 1 has only 2008 bytes left, so each of these requests opens a page of its own: 2 up to
  // 101.
  for (int i = 0; i < 100; ++i) put(kPageUse);
  EXPECT_EQ(c.sc()->cur.page, 101);
  // sc_patch_skip writes through such an old pointer, so a record that moved would lose the patch.
  EXPECT_EQ(MADDR(inst(), 1), first);
  EXPECT_EQ(velt::get_u32le(first + 4), 0xA5A5A5A5u);
  // Patching through the old pointer lands in the page record.
  velt::put_u32le(first + 4, 7);
  EXPECT_EQ(velt::get_u32le(MADDR(inst(), 1) + 4), 7u);
}

TEST_F(InstPages, ARequestAbovePageUseIsASystemErrorAndNothingMoves) {
  testing::internal::CaptureStderr();
  // The limit applies to the size as asked for, before rounding: 2017 is refused, not taken as
  // 2020.
  EXPECT_EQ(inst_alloc(kPageUse + 1, nullptr, c.sc()), nullptr);
  EXPECT_EQ(inst_alloc(0, nullptr, c.sc()), nullptr);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("SC - inst_alloc() - bad instruction size 2017"), std::string::npos) << err;
  EXPECT_NE(err.find("bad instruction size 0"), std::string::npos) << err;
  EXPECT_EQ(c.sc()->cur.page, 1);
  EXPECT_EQ(c.sc()->cur.off, 0);
  EXPECT_EQ(put(kPageUse).off, 0);
}

}  // namespace
