/*
 * Runs the listing and the check of the indexes on small files with two entries to an index block,
 * so that three records fill one block and start a second. The listing is compared as a whole. For
 * the check, a position or a block link is damaged in place, the report is looked for on stderr
 * and the saved copy is put back, since later cases need an intact file.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/mm.h"
#include "fms/mm_file.h"
#include "fms/testing/mm_harness.h"

namespace {
namespace mm_chk_test {

using namespace mm_harness;

// The text with every run of eight hexadecimal digits (an address) masked.
std::string masked(std::string t) {
  auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); };
  for (size_t i = 0; i + 8 <= t.size(); ++i) {
    size_t n = 0;
    while (i + n < t.size() && hex(t[i + n])) ++n;
    // Only a run of exactly eight is an address: the 0 of 0x is a run of one and stays. The mask
    // is as long as the run, so the index remains valid.
    if (n == 8) t.replace(i, 8, "########");
    i += n;
  }
  return t;
}

TEST(MemChecks, ListingOfTheIndexes) {
  file f = create(describe("TST", "LISTING", 4, false, 2, {{3, 0, {{0, 2}}}}));
  // Written out of key order: AA comes first in the index but has record id 2.
  for (const char *r : {"BB", "AA", "CC"}) ASSERT_EQ(put(f, f.master, r), 1);
  testing::internal::CaptureStdout();
  dbg_mib(f.mf());
  const std::string out = masked(testing::internal::GetCapturedStdout());
  const std::string rows = "\n     Rec. No.   FIX Ptr    Rec. ID    Rec. Ptr";
  EXPECT_EQ(out,
            "\nMemory File:  TST LISTING     Ptr's / MIB:  2     No. of Keys:  1\n"
            "\n  Key No.: 3      No. of Recs: 3\n"
            "\n     MIB Block No.:  1  (addr: 0x########)" +
                rows +
                "            1   ########         2    ########\n"
                "            2   ########         1    ########\n"
                "\n     MIB Block No.:  2  (addr: 0x########)" +
                rows + "            3   ########         3    ########\n");
}

// Damage that the index check reports; each case is put right again.
TEST(MemChecks, IndexCheckReportsDamagedPositions) {
  file f = create(describe("TST", "CHECKED", 4, false, 2, {{0, 0, {{0, 2}}}}));
  file other = create(describe("TST", "OTHERS", 4, false, 2, {{0, 0, {{0, 2}}}}));
  for (const char *r : {"AA", "BB", "CC"}) ASSERT_EQ(put(f, f.master, r), 1);
  ASSERT_EQ(get(f, f.master, "CC", 0), 1);  // on the last block's only entry
  // The position is slot 0 of the second block, which has one entry in use; slot 1 is therefore
  // the first one out of range.
  mpb *m = velt::mmf::mpb_of(f.master.s);
  mm_key *k = velt::mmf::key_of(f.mf(), 0);
  mib *first = velt::mmf::first_mib(k);
  const struct {
    const char *what;
    void (*damage)(mpb *m, mib *first, mfb *other);
    const char *report;
  } cases[] = {
      {"beyond the used slots", [](mpb *m, mib *, mfb *) { m->slot = 1; }, "mpb_ndx beyond eof: 1 (max 1)"},
      {"block of no index", [](mpb *m, mib *, mfb *o) { m->blk = o; }, "bad mib pointer (3)"},
      {"another file's position", [](mpb *m, mib *, mfb *o) { m->mf = o; }, "invalid mpb_mfb"},
      {"broken block list", [](mpb *, mib *b, mfb *) { velt::mmf::next_mib(b)->link.prev = nullptr; },
       "bad element (#2) of Mib list"},
  };
  const mpb saved = *m;
  const ut_link link = velt::mmf::next_mib(first)->link;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    testing::internal::CaptureStderr();
    // A silent check before each damage proves that the case before was fully undone.
    dbg_ndx_chk(f.mf());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    c.damage(m, first, other.mf());
    testing::internal::CaptureStderr();
    dbg_ndx_chk(f.mf());
    EXPECT_NE(testing::internal::GetCapturedStderr().find(c.report), std::string::npos);
    *m = saved;
    velt::mmf::next_mib(first)->link = link;
  }

  // With the pool check flag set, an index change checks first.
  m->slot = 1;
  local_dbg_ctl.check = 1;
  testing::internal::CaptureStderr();
  // A second stream writes, and the write succeeds because the check only reports. If DD joined
  // CC's block before the check ran, slot 1 would be in use and nothing reported.
  ASSERT_EQ(put(f, attach(f), "DD"), 1);
  local_dbg_ctl.check = 0;
  EXPECT_NE(testing::internal::GetCapturedStderr().find("mpb_ndx beyond eof"), std::string::npos);
  *m = saved;
}

}  // namespace mm_chk_test
}  // namespace
