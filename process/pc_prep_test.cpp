// Tests of the compile preparation: which subfiles each process type gets,
// and what a second preparation keeps.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/com.h"
#include "process/pc.h"
#include "process/testing/pc_testing.h"
#include "types/cnv.h"

namespace {
namespace pc_prep_test {

// Runs pc_prep on compile blocks of different process types and checks which file handles,
// counters and languages it leaves in the module header and the block. Each test starts the
// environment anew and makes its own compile object; one prepares the same object twice to see
// what is kept. TearDown clears pi_get_dparm_point because it is a global hook that a test may
// replace, and a later test would otherwise get that test's PARAM record.
class PcPrep : public ::testing::Test {
 protected:
  void SetUp() override { pc_testing::start(); }
  void TearDown() override { velt::pi_get_dparm_point = nullptr; }
};

// The subfiles present in the module after a preparation, by name.
std::string present(const em *m) {
  // names[i] labels m->sub[i], so this list must keep the order of the em_sub values. A new
  // subfile without a name here leaves a null pointer, from which no std::string may be built.
  static const char *names[kEmSubs] = {"CAP",   "CFI",  "CFLD", "INST",  "CIMG",    "CFRM", "CCHR",
                                       "CCHLD", "CITM", "CTOK", "CLIB",  "RECURSE", "LOC",  "CNST",
                                       "KDB",   "SDB",  "CDLU", "QSLCT", "QSORT"};
  std::string s;
  for (int i = 0; i < kEmSubs; ++i)
    if (m->sub[i]) s += std::string(names[i]) + " ";
  if (m->pk) s += "PK ";
  if (m->sum_ref) s += "SUM_REF ";
  if (m->scan) s += "SCAN ";
  if (m->toc) s += "TOC ";
  if (m->trap) s += "TRAP ";
  return s;
}

// The lists mirror the type masks in kSteps: type 4 gets frames but no images, type 5 frames and
// the two query files, type 12 only what all types get. Names appear in the order present() walks
// the handles, not in the order of creation. INST, RECURSE and LOC are missing throughout because
// no step fills them.
TEST_F(PcPrep, EachProcessTypeGetsItsSubfiles) {
  const std::string base = "CAP CFI CFLD CCHLD CTOK CLIB CNST KDB SDB ";
  const std::string tail = "PK SCAN TOC TRAP ";
  const std::string images = "CAP CFI CFLD CIMG CFRM CCHR CCHLD CITM CTOK CLIB CNST KDB SDB CDLU ";
  struct {
    u8 type;
    std::string subs;
    bool tdlu;
  } cases[] = {
      {1, images + tail, true},
      {2, images + tail, true},
      {3, images + "PK SUM_REF SCAN TOC TRAP ", true},
      {4, "CAP CFI CFLD CFRM CCHLD CTOK CLIB CNST KDB SDB PK SUM_REF SCAN TOC TRAP ", false},
      {5, "CAP CFI CFLD CFRM CCHLD CTOK CLIB CNST KDB SDB QSLCT QSORT " + tail, false},
      {6, base + "PK SUM_REF SCAN TOC TRAP ", false},
      {7, images + "PK SUM_REF SCAN TOC TRAP ", true},
      {8, images + tail, true},
      {9, images + "PK SUM_REF SCAN TOC TRAP ", true},
      {10, images + tail, true},
      {12, base + tail, false},
  };
  for (auto &k : cases) {
    // A new compile for each type is needed, since run_step skips a subfile whose handle is
    // already filled.
    pc_testing::compile c(k.type);
    ASSERT_EQ(pc_prep(c.pc), 1);
    EXPECT_EQ(present(c.m), k.subs) << "type " << int(k.type);
    EXPECT_NE(c.pc->tdlf, nullptr) << "type " << int(k.type);
    EXPECT_EQ(c.pc->tdlu != nullptr, k.tdlu) << "type " << int(k.type);
  }
}

TEST_F(PcPrep, TheHeaderAndTheBlockGetTheLanguagesThePcfAndAPool) {
  pc_testing::compile c(2);
  std::memcpy(c.dproc + velt::dproc::kPcfAp, "APP", 3);
  std::memcpy(c.dproc + velt::dproc::kPcfFile, "CUSTOMER", 8);
  // A nonzero start value makes the later check for 0 prove the reset, which happens only for
  // types that get the tdlu file.
  c.pc->dlu_cnt = 9;
  ASSERT_EQ(pc_prep(c.pc), 1);
  EXPECT_EQ(std::string(c.m->lang, 3), "00 ");
  EXPECT_EQ(std::string(c.m->pcf_ap, 3), "APP");
  EXPECT_EQ(std::string(c.m->pcf_file, 8), "CUSTOMER");
  EXPECT_EQ(std::string(c.pc->ap_lang, 3), "   ") << "no PARAM record: three blanks";
  EXPECT_EQ(c.pc->level, com->level);
  EXPECT_NE(c.pc->pool, nullptr);
  EXPECT_EQ(c.pc->dlu_cnt, 0);

  // Static storage lets the lambda below use the buffer without a capture; with one it could not
  // be assigned to a plain function pointer.
  static u8 parm[64];
  std::memset(parm, ' ', sizeof parm);
  std::memcpy(parm + velt::dparm::kLang, "DE ", 3);
  velt::pi_get_dparm_point = [](const char *ap, const char *ver) -> const u8 * {
    // Answering only for TST and 00 also checks the arguments: with another application or version
    // pc_prep would store three blanks.
    return std::memcmp(ap, "TST", 3) == 0 && std::memcmp(ver, "00", 2) == 0 ? parm : nullptr;
  };
  pc_testing::compile d(2);
  ASSERT_EQ(pc_prep(d.pc), 1);
  EXPECT_EQ(std::string(d.pc->ap_lang, 3), "DE ");
}

TEST_F(PcPrep, ASecondPreparationKeepsTheSubfilesAndMakesANewDataLocationFile) {
  pc_testing::compile c(3);
  ASSERT_EQ(pc_prep(c.pc), 1);
  arb *cap = c.m->sub[kEmCap].get();
  u8 *rec = pc_testing::zalloc<u8>(124);
  std::memcpy(rec, "0LA", 3);
  cap->rec = rec;
  cap->options = 0;
  ASSERT_TRUE(fm_write(cap));
  arb *tdlf = c.pc->tdlf;
  arb *sum_ref = c.m->sum_ref.get();
  // These counters differ in when they are cleared. run_step zeroes sum_cnt and tot_itm before it
  // tests the handle, so they are reset though sum_ref is kept, but toc_cnt only after creating
  // the file.
  c.m->sum_cnt = 4;
  c.m->tot_itm = 1;
  c.m->toc_cnt = 5;

  ASSERT_EQ(pc_prep(c.pc), 1);
  EXPECT_EQ(c.m->sub[kEmCap].get(), cap);
  EXPECT_EQ(c.m->sum_ref.get(), sum_ref);
  // handle_of gives null for the tdlf step, so nothing stops it from creating a new file on each
  // preparation.
  EXPECT_NE(c.pc->tdlf, tdlf);
  EXPECT_EQ(c.m->sum_cnt, 0);
  EXPECT_EQ(c.m->tot_itm, 0);
  EXPECT_EQ(c.m->toc_cnt, 5u) << "an existing TOC file keeps its count";
  // Reading the record back shows that the contents survived, not just the handle.
  cap->options = kAoFirst;
  ASSERT_TRUE(fm_start(cap));
  const u8 *r = fm_rdnxt_fast(cap, 0);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(r), 3), "0LA");
}

}  // namespace pc_prep_test
}  // namespace
