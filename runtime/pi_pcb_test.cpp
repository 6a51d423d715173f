// The PCB's tables and the initial contents of a starting process's own
// data areas, on fixture processes compiled and loaded as an invocation
// loads them.
#include "runtime/pi_pcb.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/com.h"
#include "interp/testing/ii_testing.h"
#include "interp/testing/ii_testing_ld.h"
#include "process/pc_int.h"
#include "runtime/testing/rt_testing_pcb.h"

namespace {

using namespace velt;
using rt_testing::starting;

constexpr u32 kTriple = 4000901;  // 3 occurrences of 10 characters, initially "ABC"
constexpr u32 kSingle = 4000902;  // 8 characters, initially "QQ"
constexpr u32 kA300 = 4000020 + 37;
constexpr u32 kScfile = 2000010;

class PiPcb : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ii_testing::start());
    ASSERT_NO_FATAL_FAILURE(pc_procs::put_elems(
        "TST",
        {dd_testing::elem_rec({.name = "WTRIPLE", .ano = kTriple, .len = 10, .occurs = 3, .wrk = '1', .init = "ABC"}),
         dd_testing::elem_rec({.name = "WSINGLE", .ano = kSingle, .len = 8, .wrk = '1', .init = "QQ"})}));
  }
  // A subroutine whose statements name the fields.
  pl_testing::bytes areas_process() {
    EXPECT_NO_FATAL_FAILURE(ii_testing::define(
        "AREAS", {ii_ld_testing::set("A300", "WTRIPLE").ep(1), ii_ld_testing::set("A300", "WSINGLE").ep(1),
                  ii_ld_testing::set("A300", "SCNUM").ep(1)}));
    return compiled(pc_procs::proc(6, "AREAS"));
  }
  // The process compiled once, its files' record images cached.
  static pl_testing::bytes compiled(pl_testing::bytes d) {
    pc_run::built b = pc_run::build(d);
    EXPECT_TRUE(b.ok) << b.errs;
    if (b.ok) pl_testing::seed_images(b.m);
    return d;
  }
  // The compiled field record of a work field.
  static u8 *cfld(em *m, const char *name) {
    u8 key[cfld_rec::kLen] = {};
    std::memcpy(key + cfld_rec::kAp, "TST", 3);
    ut_cpy_fill(key + cfld_rec::kName, name, 22);
    return pc_read_at(m->sub[kEmCfld].get(), 0, key);
  }
};

std::string text(const u8 *p, u32 n) { return std::string(reinterpret_cast<const char *>(p), n); }

TEST_F(PiPcb, AreasStartAsTheirInitialisationKindSays) {
  starting s(areas_process(), 2);
  ASSERT_TRUE(s.load());
  ASSERT_EQ(s.bring_up(), kEndNormal);
  const std::string abc = "ABC       ";
  struct row {
    const char *what;
    u32 area;
    std::string want;
  } rows[] = {
      {"three occurrences each get the constant", kTriple, abc + abc + abc},
      {"one occurrence", kSingle, "QQ      "},
      {"300 characters of the blank constant", kA300, std::string(300, ' ')},
      {"a file's record from its INITIAL image", kScfile, "I" + std::string(37, '\0')},
  };
  for (const row &r : rows) {
    const u8 *a = s.area(r.area);
    ASSERT_NE(a, nullptr) << r.what;
    EXPECT_EQ(text(a, static_cast<u32>(r.want.size())), r.want) << r.what;
  }
}

TEST_F(PiPcb, OtherKindsAreZeroed) {
  starting s(areas_process(), 2);
  ASSERT_TRUE(s.load());
  ASSERT_EQ(s.bring_up(), kEndNormal);
  for (u8 kind : {0, 3, 0xFF}) {
    u8 d[dlf_rec::kLen] = {};
    put_u32le(d + dlf_rec::kSize, 12);
    d[dlf_rec::kInit] = kind;
    u8 area[12];
    std::memset(area, 'x', sizeof area);
    init_area(area, s.pcb, d);
    EXPECT_EQ(text(area, 12), std::string(12, '\0')) << int(kind);
  }
}

TEST_F(PiPcb, AnOccurrenceCountOfZeroIsOne) {
  starting s(areas_process(), 2);
  ASSERT_TRUE(s.load());
  put_u16le(cfld(s.m, "WSINGLE") + cfld_rec::kOccurs, 0);
  ASSERT_EQ(s.bring_up(), kEndNormal);
  EXPECT_EQ(text(s.area(kSingle), 8), "QQ      ");
}

TEST_F(PiPcb, AnInitialValueOfNoConstantIsADamagedModule) {
  starting s(areas_process(), 2);
  ASSERT_TRUE(s.load());
  // The module's constants end before the field's.
  const u32 init = get_u16le(cfld(s.m, "WSINGLE") + cfld_rec::kInit);
  ASSERT_LT(init, kCnstCom);
  s.m->cnst_cnt = static_cast<u16>(init - 1);
  EXPECT_EQ(s.bring_up(), 4u);
}

}  // namespace
