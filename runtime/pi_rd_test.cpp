// The readers' points, the APPL date mask in a date conversion, and each
// PCB's own security profile (the readers' cache rules are seen on an
// installed root, pi_rd_root_test.cpp).
#include "runtime/pi_rd.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/com.h"
#include "core/mm.h"
#include "dict/testing/dd_testing.h"
#include "runtime/pi_invoc.h"
#include "runtime/testing/rt_testing.h"
#include "types/cnv.h"

namespace {
namespace pi_rd_test {

// A profile id blank-padded to 30.
std::string prof_id(const char *id) {
  std::string s(30, ' ');
  s.replace(0, std::strlen(id), id);
  return s;
}

class PiRd : public ::testing::Test {
 protected:
  rt_testing::sa_files sa;
  void SetUp() override {
    // No system file of an earlier test of the process: an empty scratch
    // root. The memory files stay: the engine's own (the interpreter's
    // function names, the compile-error list) hold theirs for the run.
    ASSERT_NO_FATAL_FAILURE(dd_testing::empty_scratch_root());
    fm_testing::bind_disk();
    ASSERT_TRUE(velt::fm_book_init());
    rt_testing::open_system_files();
  }
};

bool allows(const u8 *prof, int cls) { return (prof[velt::kProfClasses + cls / 8] >> (cls % 8)) & 1; }

TEST_F(PiRd, PointsFilled) {
  velt::pi_set_points();
  EXPECT_EQ(velt::pi_get_dap_point, &pi_get_dap);
  EXPECT_EQ(velt::pi_get_dsysparm_point, &pi_get_dsysparm);
  EXPECT_EQ(velt::pi_get_dparm_point, &pi_get_dparm);
  EXPECT_NE(velt::pi_get_ddb_point, nullptr);
  EXPECT_EQ(velt::pi_invoc_point, reinterpret_cast<const u8 *>(&pi_invoc));
  ASSERT_TRUE(sa.add_database("DB1"));
  EXPECT_NE(velt::pi_get_ddb_point("DB1"), nullptr);
}

// The SYSPARM record is read once a start: the runtime's next start reads
// it again, as the file then has it.
TEST_F(PiRd, AStartReadsTheSystemParametersAgain) {
  velt::pi_set_points();
  ASSERT_TRUE(sa.add_sysparm({{30, "HD1"}}));
  const u8 *first = pi_get_dsysparm();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(first) + 30, 3), "HD1");
  ASSERT_TRUE(sa.add_sysparm({{30, "HD2"}}));
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(pi_get_dsysparm()) + 30, 3), "HD1");
  velt::pi_set_points();
  const u8 *again = pi_get_dsysparm();
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(again) + 30, 3), "HD2");
}

TEST_F(PiRd, ApplDateMaskReachesADateConversion) {
  velt::pi_set_points();
  ASSERT_TRUE(rt_testing::put(fm_dap_arb, rt_testing::blank_rec(kApplLen, {{4, "APP"}, {7, "01"}, {188, "8877-06-05"}}),
                              kApplLen));
  DELEM d;
  std::memset(static_cast<void *>(&d), 0, sizeof d);
  INIT_ALP_DELEM(&d, 10);
  d.elem_type = ET_DATE_ALP;
  d.hi_digits = 8;
  d.lo_digits = 5;
  ut_cpy_fill(d.elem_msk, "8877/06/05", kMaskLen);
  ut_cpy_fill(d.elem_dspl_msk, "", kMaskLen);
  sitm s{};
  ASSERT_EQ(cv_bld_sitm(&s, &d, nullptr, "APP", "01"), 1);
  EXPECT_EQ(std::string(s.dspl_msk, 10), "8877-06-05");
}

// ---- Each PCB's own profile ----

TEST_F(PiRd, TwoPcbsKeepTheirOwnClassMaps) {
  pi_init();
  const std::string p = prof_id("P");
  ASSERT_TRUE(sa.add_profile(p.c_str(), "DB1", {3}));
  ASSERT_TRUE(sa.add_profile(p.c_str(), "DB2", {5}));
  PCB one{}, two{};
  velt::pi_attach_dprof(&one, p.c_str(), "DB1");
  velt::pi_attach_dprof(&two, p.c_str(), "DB2");
  ASSERT_NE(one.prof.get(), nullptr);
  ASSERT_NE(two.prof.get(), nullptr);
  EXPECT_NE(one.prof.get(), two.prof.get());
  EXPECT_TRUE(allows(one.prof.get(), 3));
  EXPECT_FALSE(allows(one.prof.get(), 5));
  EXPECT_TRUE(allows(two.prof.get(), 5));
  EXPECT_FALSE(allows(two.prof.get(), 3));
  // The same pair again keeps the block; the reader's buffer has moved on.
  u8 *kept = one.prof.get();
  velt::pi_attach_dprof(&one, p.c_str(), "DB1");
  EXPECT_EQ(one.prof.get(), kept);
  EXPECT_TRUE(allows(one.prof.get(), 3));
  velt::pi_free_dprof(&one);
  velt::pi_free_dprof(&two);
  EXPECT_EQ(one.prof.get(), nullptr);
}

TEST_F(PiRd, ProfileFileMissingFailsClosed) {
  pi_init();
  PCB pcb{};
  velt::pi_attach_dprof(&pcb, prof_id("P").c_str(), "DB1");
  ASSERT_NE(pcb.prof.get(), nullptr);
  for (int c = 0; c < 64; ++c) EXPECT_FALSE(allows(pcb.prof.get(), c)) << c;
  velt::pi_free_dprof(&pcb);
}

TEST_F(PiRd, ProfileFailsClosed) {
  pi_init();
  ASSERT_TRUE(sa.add_profile(prof_id("P").c_str(), "DB1", {3}));
  struct row {
    const char *id;
    bool profile;  // a block is attached
  };
  const row rows[] = {{"", false}, {"GHOST", true}};
  for (const row &r : rows) {
    PCB pcb{};
    velt::pi_attach_dprof(&pcb, prof_id(r.id).c_str(), "DB1");
    ASSERT_EQ(pcb.prof.get() != nullptr, r.profile) << r.id;
    if (pcb.prof.get() == nullptr) continue;
    for (int c = 0; c < 64; ++c) EXPECT_FALSE(allows(pcb.prof.get(), c)) << r.id << " class " << c;
    velt::pi_free_dprof(&pcb);
  }
  // A named profile whose record is then found replaces the empty map.
  PCB pcb{};
  velt::pi_attach_dprof(&pcb, prof_id("GHOST").c_str(), "DB1");
  velt::pi_attach_dprof(&pcb, prof_id("P").c_str(), "DB1");
  EXPECT_TRUE(allows(pcb.prof.get(), 3));
  velt::pi_free_dprof(&pcb);
}

}  // namespace pi_rd_test
}  // namespace
