// Tests of the em header's file form and of the routines that turn a
// module's numbers into references.
#include "process/em.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/com.h"
#include "core/mark.h"
#include "process/testing/pc_testing.h"

namespace {
namespace em_test {

// The run-time fields as the header's table gives them: {offset, length}.
const velt::em_range kRunTime[] = {{1140, 4}, {1144, 76}, {1220, 4}, {1268, 4}, {1272, 4}, {1276, 4},
                                   {1284, 4}, {1288, 4},  {1292, 4}, {1296, 4}, {1300, 4}, {1304, 4},
                                   {1308, 4}, {1332, 4},  {1336, 4}, {1340, 2}};

// True when the byte at offset i belongs to a run-time field. The ranges exclude their end: {1144,
// 76} covers 1144 to 1219, and 1220 belongs to the next entry.
bool run_time(u32 i) {
  for (auto r : kRunTime)
    if (i >= r.off && i < static_cast<u32>(r.off + r.len)) return true;
  return i == offsetof(em, relocated);  // our own marker, never in a file
}

TEST(EmHeader, TheFileFormZeroesExactlyTheRunTimeFieldsAndTheLoaderPutsPoolAndLevel) {
  auto *m = pc_testing::zalloc<em>();
  u8 *b = reinterpret_cast<u8 *>(m);
  // The pattern runs from 1 to 255 and then starts again, without ever giving 0 (offset 254 holds
  // 255, offset 255 holds 1). A zero in the file form can thus only be one that em_to_file put
  // there, the marker cleared next aside.
  for (u32 i = 0; i < kEmSize; ++i) b[i] = static_cast<u8>(i % 255 + 1);
  // The fill has also set the marker; it is cleared so that the module does not pass for a
  // relocated one.
  m->relocated = 0;
  std::vector<u8> file(kEmSize);
  velt::em_to_file(m, file.data());
  for (u32 i = 0; i < kEmSize; ++i) EXPECT_EQ(file[i], run_time(i) ? 0 : b[i]) << "offset " << i;

  auto *back = pc_testing::zalloc<em>();
  // The block came zeroed, so run-time bytes that the loader skipped would look right by chance.
  // Filled with 0xEE they differ from the zeros in the file.
  std::memset(back, 0xEE, kEmSize);
  mm_pool_rec *pool = mm_create_pool(nullptr, com->base_scope);
  velt::em_from_file(back, file.data(), pool, 3);
  EXPECT_EQ(back->pool.get(), pool);
  EXPECT_EQ(back->pool_level, 3u);
  const u8 *r = reinterpret_cast<const u8 *>(back);
  for (u32 i = 0; i < kEmSize; ++i) {
    // The bytes from pool up to cur_ep hold what the loader was given, not what the file says; the
    // two checks above cover them by field.
    if (i >= offsetof(em, pool) && i < offsetof(em, cur_ep)) continue;
    EXPECT_EQ(r[i], file[i]) << "offset " << i;
  }
  mm_destroy_pool(pool);
}

class EmRefs : public ::testing::Test {
 protected:
  // Runs before each test, after googletest has constructed the fixture with a fresh c, so no test
  // sees the constants or pages of another.
  void SetUp() override { pc_testing::start(); }

  // ASSERT_NE needs a function returning void. When it fails it ends this helper, not the test
  // that called it.
  void constants(u16 n) { ASSERT_NE(pc_testing::constants(c.m, n), nullptr); }
  pc_testing::compile c;
};

// Relocates a copy of the number; the reference it became, or 0 when the
// routine refused (the operand then unchanged).
template <class F>
u32 relocate(u32 number, F f) {
  // The routines rewrite a four-byte little-endian operand in place, so the number is put into a
  // buffer of that form and read back from it.
  u8 op[4];
  velt::put_u32le(op, number);
  if (!f(op)) {
    EXPECT_EQ(velt::get_u32le(op), number);
    return 0;
  }
  return velt::get_u32le(op);
}

TEST_F(EmRefs, ConstantNumbersBecomeTheirRecordOrTheCommonAreasByte) {
  constants(3);
  const u32 com_off = velt::to_off(com);
  // A common-area number is kCnstCom plus a byte offset, so last is the first number past the area
  // and last - 1 names its final byte.
  const u32 size = sizeof(com_area), last = kCnstCom + size;
  struct {
    u32 number;
    u32 want;  // 0: refused
  } cases[] = {
      {1, velt::to_off(MADDR(c.m->sub[kEmCnst].get(), 1))},
      {3, velt::to_off(MADDR(c.m->sub[kEmCnst].get(), 3))},
      {0, 0},
      {4, 0},      // count + 1
      {64999, 0},  // below 65000 and above the count
      {kCnstCom, com_off},
      {last - 1, com_off + size - 1},
      {last, 0},  // past the common area
      {0xFFFFFFFF, 0},
  };
  for (auto &k : cases) EXPECT_EQ(relocate(k.number, [&](u8 *op) { return CNST_RLOC(c.m, op); }), k.want) << k.number;
  // The relocated reference reads the record with one load and an add.
  EXPECT_EQ(velt::get_u32le(velt::from_off_nn(cases[1].want)), 3u);
}

TEST_F(EmRefs, AConstantNumberOfAModuleWithoutConstantsIsRefused) {
  // The count alone would admit number 1. No constants were made here, so the refusal has to come
  // from the absent subfile and not from the range test.
  c.m->cnst_cnt = 2;
  EXPECT_EQ(relocate(1, [&](u8 *op) { return CNST_RLOC(c.m, op); }), 0u);
}

TEST_F(EmRefs, InstructionAddressesBecomeThePageRecordPlusTheOffset) {
  ASSERT_EQ(sc_inst_create(c.sc()), 1);
  // Takes all the usable space of page 1, which forces the next allocation onto a new page.
  inst_alloc(kPageUse, nullptr, c.sc());
  inst_alloc(4, nullptr, c.sc());  // page 2
  arb *inst = c.m->sub[kEmInst].get();
  const u32 p1 = velt::to_off(MADDR(inst, 1)), p2 = velt::to_off(MADDR(inst, 2));
  // The page number is in the low 16 bits and the offset in the high 16: addr(2, 8) is 0x00080002
  // and must become the address of page record 2 plus 8.
  auto addr = [](u16 page, u16 off) { return static_cast<u32>(page) | static_cast<u32>(off) << 16; };
  struct {
    // Only pages 1 and 2 exist, so pages 0, 3 and 0xFFFF are refused. On an existing page offset
    // 2016 is still accepted, while 2 and 2020 are not.
    u32 number;
    u32 want;
  } cases[] = {
      {addr(1, 0), p1}, {addr(2, 8), p2 + 8}, {addr(2, 2016), p2 + 2016}, {addr(0, 0), 0},
      {addr(3, 0), 0},  {addr(1, 2), 0},      {addr(1, 2020), 0},         {addr(0xFFFF, 0), 0},
  };
  for (auto &k : cases)
    EXPECT_EQ(relocate(k.number, [&](u8 *op) { return INST_RLOC(op, inst); }), k.want) << std::hex << k.number;
}

TEST_F(EmRefs, IraIndexesBecomeTheirSlot) {
  c.m->dlf_cnt = 2;
  EXPECT_EQ(relocate(1, [&](u8 *op) { return velt::em_ira_slot(c.m, op); }), 0u);  // no table yet
  // Two locations need three slots, because indexes count from 1 and slot 0 belongs to none. Index
  // 0 is therefore refused although its memory exists, and 3 is refused as above dlf_cnt.
  auto *ira = pc_testing::zalloc<u32>(3 * 4);
  c.m->ira = ira;
  struct {
    u32 number, want;
  } cases[] = {{1, velt::to_off(&ira[1])}, {2, velt::to_off(&ira[2])}, {0, 0}, {3, 0}};
  for (auto &k : cases)
    EXPECT_EQ(relocate(k.number, [&](u8 *op) { return velt::em_ira_slot(c.m, op); }), k.want) << k.number;
}

TEST(EmRefsFault, AReferenceOfZeroTakenWithoutTheNullTestFaultsInsideAScope) {
  // Static, because the function handed to MARK is a plain function pointer and cannot capture a
  // local variable.
  static u32 seen = 0;
  // MARK runs the function in a nested scope and returns how it ended. The volatile access keeps
  // the compiler from dropping the load, which has to happen for the fault to occur.
  const u32 end = MARK(
      kMarkNested, +[](void *) { seen = *static_cast<volatile u32 *>(velt::from_off_nn(0)); }, nullptr, [](u32) {});
  // The fault must come back as the scope's end code, with the test process still running after
  // it.
  EXPECT_EQ(end, kEndFatal);
  EXPECT_EQ(seen, 0u);
}

TEST(EmHeader, AReportProcessCountsOnlyWhenItIsAnotherProcess) {
  struct {
    const char *ap, *name;
    bool want;
  } cases[] = {
      {"   ", "", false},       // blank
      {"TST", "MAIN", false},   // the module's own
      {"OTH", "MAIN", true},    // another application alone
      {"TST", "REPORT", true},  // another name
      {"OTH", "", false},       // a blank name whatever the application
  };
  auto *m = pc_testing::zalloc<em>();
  // The module stays TST/MAIN for all cases; only the report fields change.
  std::memcpy(m->ap, "TST", 3);
  ut_cpy_fill(m->name, "MAIN", 30);
  // Both report fields are written anew in each pass, the name filled to its 30 characters, so
  // nothing of a longer name stays behind for the next case.
  for (auto &k : cases) {
    std::memcpy(m->rpt_ap, k.ap, 3);
    ut_cpy_fill(m->rpt_name, k.name, 30);
    EXPECT_EQ(HAS_RPT_PROC(m), k.want) << k.ap << "/" << k.name;
  }
}

}  // namespace em_test
}  // namespace
