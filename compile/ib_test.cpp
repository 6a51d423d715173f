// Tests of the operand loaders: the bytes each emits, and the system error
// each argument fault gives.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "compile/sc.h"
#include "process/testing/pc_testing.h"

namespace {

// Runs the operand loaders from tables of calls and compares what they leave in the instruction
// page with literal bytes. Each test has a compile of its own, whose instruction file SetUp
// creates, so the cursor starts at page 1, offset 0. The first test lets its calls follow one
// another on that page, each starting where the last one ended. The second gives each call a
// single bad argument and expects false, the exact message and a cursor that has not moved.
class Loaders : public ::testing::Test {
 protected:
  void SetUp() override {
    pc_testing::start();
    // A fatal failure here keeps the test body from running without an instruction page.
    ASSERT_EQ(sc_inst_create(c.sc()), 1);
  }
  pc_testing::compile c;
};

TEST_F(Loaders, EachWritesItsEvenOpcodeAndOperandsInPlace) {
  // Static, so that the lambdas can take their addresses without a capture. The loaders want a
  // pointer but store the number itself.
  static const u32 k7 = 7, k65001 = 65001, ira9 = 9;
  struct {
    const char *name;
    std::function<bool(sc_blk *)> call;
    // The whole instruction in hex, with its padding to a multiple of four. Numbers stand low byte
    // first: 65001 is 0xFDE9 and reads e9fd0000.
    const char *bytes;
  } cases[] = {
      {"bld_cnst r1", [](sc_blk *s) { return bld_cnst(s, &k7, 1); }, "3400000007000000"},
      {"bld_cnst r4", [](sc_blk *s) { return bld_cnst(s, &k65001, 4); }, "3a000000e9fd0000"},
      {"bld_ira r1", [](sc_blk *s) { return bld_ira(s, &ira9, 1); }, "3c00000009000000"},
      {"bld_ira r3", [](sc_blk *s) { return bld_ira(s, &ira9, 3); }, "4000000009000000"},
      {"bld_ira_occ r2", [](sc_blk *s) { return bld_ira_occ(s, 9, 20, 3, 2); },
       "4600000009000000140000000300"
       "0000"},
      {"bld_ira_occ r4", [](sc_blk *s) { return bld_ira_occ(s, 1, 1, 1, 4); },
       "4a00000001000000010000000100"
       "0000"},
      {"bld_occ_bin", [](sc_blk *s) { return bld_occ_bin(s, 12, 3, 30, 5); }, "4e0000000c0000001e00000005000300"},
      {"bld_occ_pd", [](sc_blk *s) { return bld_occ_pd(s, 12, 1, 30, 0); }, "4c0000000c0000001e00000000000100"},
      {"bld_ira_sum", [](sc_blk *s) { return bld_ira_sum(s, 0x1234, 2); }, "b80000003412000002000000"},
      {"bld_ira_bucket", [](sc_blk *s) { return bld_ira_bucket(s, 4); }, "ba00000004000000"},
      {"bld_scan_ira", [](sc_blk *s) { return bld_scan_ira(s, 0x0102, 3); }, "bc00000003000201"},
      {"bld_offset_reg", [](sc_blk *s) { return bld_offset_reg(s, 2, 0x10203); },
       "8a02000003020100"
       "02000000"},
      {"bld_cmprs_bin", [](sc_blk *s) { return bld_cmprs_bin(s, 2, '1'); }, "5e00000002310000"},
      {"bld_abort", [](sc_blk *s) { return bld_abort(s, 102260); },
       "32000000748f0100"
       "00000000"},
      {"bld_addr_len", [](sc_blk *s) { return bld_addr_len(s, 1, 22); }, "0800000001160000"},
  };
  for (auto &k : cases) {
    // Taken before the call, as the loader moves the cursor past its own instruction.
    const inst_addr at = c.sc()->cur;
    ASSERT_TRUE(k.call(c.sc())) << k.name;
    const std::string want = k.bytes;
    // Good only while the table stays within page 1; its cases take 164 bytes together.
    const u8 *p = c.sc()->page + at.off;
    EXPECT_EQ(pc_testing::hex(p, want.size() / 2), want) << k.name;
    EXPECT_EQ(c.sc()->cur.off - at.off, want.size() / 2) << k.name;
    // A register's opcode lies a multiple of two above the first of its family, so an odd one
    // betrays a wrong step.
    EXPECT_EQ(velt::get_u16le(p) % 2, 0) << k.name;
    EXPECT_EQ(p[2], 0) << k.name;
  }
}

TEST_F(Loaders, EachArgumentFaultIsASystemErrorOfIbAndEmitsNothing) {
  static const u32 k1 = 1;
  struct {
    std::function<bool(sc_blk *)> call;
    const char *text;
  } cases[] = {
      {[](sc_blk *) { return bld_cnst(nullptr, &k1, 1); }, "bld_cnst() - NULL sc pointer"},
      {[](sc_blk *s) { return bld_cnst(s, nullptr, 1); }, "bld_cnst() - NULL addr pointer"},
      {[](sc_blk *s) { return bld_cnst(s, &k1, 0); }, "bad register number"},
      {[](sc_blk *) { return bld_ira(nullptr, &k1, 1); }, "NULL sc pointer"},
      {[](sc_blk *s) { return bld_ira(s, nullptr, 1); }, "NULL addr pointer"},
      {[](sc_blk *s) { return bld_ira(s, &k1, 5); }, "bad register number"},
      {[](sc_blk *s) { return bld_ira_occ(s, 1, 4, 0, 1); }, "bad occurrence number"},
      {[](sc_blk *s) { return bld_ira_occ(s, 1, 0, 1, 1); }, "bad field length"},
      {[](sc_blk *s) { return bld_ira_occ(s, 1, 4, 1, 9); }, "bad register number"},
      {[](sc_blk *s) { return bld_occ_bin(s, 1, 1, 0, 3); }, "bad field length"},
      {[](sc_blk *s) { return bld_occ_pd(s, 1, 0, 4, 3); }, "bad register number"},
      {[](sc_blk *) { return bld_occ_pd(nullptr, 1, 1, 4, 3); }, "NULL sc pointer"},
      {[](sc_blk *s) { return bld_ira_sum(s, 1, 0); }, "bad register number"},
      {[](sc_blk *s) { return bld_ira_bucket(s, 5); }, "bad register number"},
      {[](sc_blk *s) { return bld_scan_ira(s, 4, 0); }, "bad register number"},
      {[](sc_blk *s) { return bld_offset_reg(s, 0, 4); }, "bad register number"},
      {[](sc_blk *s) { return bld_cmprs_bin(s, 0, '1'); }, "bad length"},
      {[](sc_blk *) { return bld_abort(nullptr, 1); }, "NULL sc pointer"},
      {[](sc_blk *s) { return bld_addr_len(s, 1, 0); }, "bad length"},
      {[](sc_blk *s) { return bld_addr_len(s, 7, 1); }, "bad register number"},
  };
  for (auto &k : cases) {
    testing::internal::CaptureStderr();
    EXPECT_FALSE(k.call(c.sc())) << k.text;
    // Compared as a whole, so a second message from the same call fails as well.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string("IB - ") + k.text + "\n");
    // The cases share one compile, so an instruction emitted by one of them would show here.
    EXPECT_EQ(c.sc()->cur.off, 0) << k.text;
  }
}

}  // namespace
