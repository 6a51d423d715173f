// Tests of whole-file copy and replace. The class-1 driver is the one of
// bind_disk with its rename reporting "can only copy" (200330), as a
// native rename across devices does; a write of a record starting "BAD"
// and a read of one starting "ERR" fail, and every scratch is logged.
// Each hook calls the slot it replaces, so that every test here holds on
// disk too with the native driver's slots under the same four hooks.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>

#include "core/com.h"
#include "fms/fm.h"
#include "fms/testing/fm_testing.h"

namespace {
namespace fm_copy_test {

using fm_testing::disk_fdb;
using fm_testing::records;
using fm_testing::write_rec;

std::string g_scratched;
bool g_faults = false;  // the write and read faults are armed
fms_fn g_bound;         // the class-1 driver's slots under the hooks

u8 copy_only_rename(LFB *o, LFB *n, void *) {
  o->status = n->status = kFsCopyOnly;
  return 0;
}
u8 refusing_write(arb *a, STRM *s) {
  if (g_faults && a->rec && std::memcmp(a->rec.get(), "BAD", 3) == 0) {
    a->status = kFsDupKey;
    return 0;
  }
  return g_bound.write(a, s);
}
u8 failing_rdnxt(arb *a, STRM *s) {
  if (!g_bound.rdnxt(a, s)) return 0;
  if (g_faults && std::memcmp(a->rec.get(), "ERR", 3) == 0) {
    a->status = kFsHeldElsewhere;
    return 0;
  }
  return 1;
}
u8 logged_scratch(arb *a, STRM *s) {
  g_scratched += std::string(s->lfb->lfn->path.file, 8) + ",";
  return g_bound.scratch(a, s);
}

class FmReplace : public ::testing::Test {
 protected:
  void SetUp() override {
    fm_testing::bind_disk();
    // Start-up binds the native driver afresh: the hooks go on after it.
    ASSERT_EQ(fm_testing::fresh_init(), 1);
    driver_.emplace();
    g_bound = driver_->table;
    driver_->table.rename = copy_only_rename;
    driver_->table.write = refusing_write;
    driver_->table.rdnxt = failing_rdnxt;
    driver_->table.scratch = logged_scratch;
    driver_->bind();
    for (const char *f : {"OLD", "NEW"}) fm_testing::add_sysdir("DB1", "TST", f);
    g_scratched.clear();
  }
  void TearDown() override { g_faults = false; }

  std::optional<fm_testing::driver_copy> driver_;

  // A new file of 8-byte records holding the texts.
  FDB *file(const char *name, std::initializer_list<const char *> texts) {
    FDB *fdb = disk_fdb(name, 8);
    FDB gone = *fdb;
    FM_SCRATCH(&gone, kFoScratch | kFoNoDict | kFoSysdirOpt);
    arb *a = fm_testing::make(fdb);
    EXPECT_NE(a, nullptr) << fdb->status;
    for (const char *t : texts) {
      u8 *r = fm_testing::buf(8);
      ut_cpy_fill(r, t, 8);
      EXPECT_TRUE(write_rec(a, r, 8)) << t;
    }
    EXPECT_TRUE(FM_CLOSE(a, 0));
    return fdb;
  }

  // The records of a file by name, or "#status" when it cannot be opened.
  std::string contents(const char *name) {
    FDB *fdb = disk_fdb(name, 8);
    if (!FM_OPEN(fdb, com->base_scope, fdb->options, 0x0F, 0x0F)) return "#" + std::to_string(fdb->status);
    arb *a = fdb->fi_arb.get();
    std::string r = records(a);
    FM_CLOSE(a, 0);
    return r;
  }
};

TEST_F(FmReplace, ACopyOnlyDriverCopiesTheRecordsAndScratchesTheNewFile) {
  FDB *old_fdb = file("OLD", {"A1", "A2"});
  FDB *new_fdb = file("NEW", {"B1", "B2", "B3"});
  g_scratched.clear();
  ASSERT_EQ(fm_replace(old_fdb, new_fdb, 0), 1) << old_fdb->status << " " << new_fdb->status;
  EXPECT_EQ(contents("OLD"), "B1      |B2      |B3      |");
  EXPECT_EQ(contents("NEW"), "#" + std::to_string(kFsNoFile));
  EXPECT_EQ(std::string(old_fdb->path.file, 8), "OLD     ");
  // The old records waited aside until the new ones were in place.
  ASSERT_EQ(g_scratched.size(), 27u) << g_scratched;
  EXPECT_EQ(g_scratched.substr(0, 18), "OLD     ,NEW     ,");
  EXPECT_EQ(g_scratched[18], '#');
}

TEST_F(FmReplace, AFailedCopyPutsTheOldRecordsBack) {
  struct {
    const char *why;
    const char *bad;  // a record of the new file
    u32 status;       // in the old descriptor
  } cases[] = {
      {"a write of the copy fails", "BAD", kFsDupKey},
      {"a read of the copy fails", "ERR", kFsHeldElsewhere},
  };
  for (auto &c : cases) {
    FDB *old_fdb = file("OLD", {"A1", "A2"});
    FDB *new_fdb = file("NEW", {"B1", c.bad, "B3"});
    g_faults = true;
    EXPECT_EQ(fm_replace(old_fdb, new_fdb, 0), 0) << c.why;
    g_faults = false;
    EXPECT_EQ(old_fdb->status | new_fdb->status, c.status) << c.why;
    EXPECT_EQ(contents("OLD"), "A1      |A2      |") << c.why;
    EXPECT_NE(contents("NEW")[0], '#') << c.why;
    EXPECT_EQ(std::string(old_fdb->path.file, 8), "OLD     ") << c.why;
    EXPECT_EQ(old_fdb->rec_len, 8) << c.why;
    // Nothing is left open.
    for (auto *p = velt::lst_first<PFB>(fm_pfb); p != nullptr; p = velt::lst_next(p, &PFB::all_link))
      EXPECT_FALSE(p->fi_class == kClassDisk && p->lfbs.first && p->rec_len == 8) << c.why;
  }
}

TEST_F(FmReplace, DiscardDeletesTheNewFileAndLeavesTheOld) {
  FDB *old_fdb = file("OLD", {"A1"});
  FDB *new_fdb = file("NEW", {"B1"});
  ASSERT_EQ(fm_replace(old_fdb, new_fdb, 1), 1);
  EXPECT_EQ(contents("OLD"), "A1      |");
  EXPECT_EQ(contents("NEW"), "#" + std::to_string(kFsNoFile));
}

TEST_F(FmReplace, ACopyThatFailsToReadClosesBothFiles) {
  FDB *from = file("NEW", {"B1", "ERR", "B3"});
  FDB *to = file("OLD", {});
  g_faults = true;
  EXPECT_EQ(fm_copy(to, from), 0);
  g_faults = false;
  EXPECT_EQ(from->status, kFsHeldElsewhere);
  for (auto *p = velt::lst_first<PFB>(fm_pfb); p != nullptr; p = velt::lst_next(p, &PFB::all_link))
    EXPECT_FALSE(p->fi_class == kClassDisk && p->lfbs.first && p->rec_len == 8);
  EXPECT_EQ(contents("OLD"), "B1      |B3      |");
}

// A file built whole: the old file, when there is one, keeps its records
// until the new ones are all written, and no file of the working name is
// left behind, whether the build succeeds or fails.
TEST_F(FmReplace, ABuildWholeReplacesTheFileOnlyOnceEveryRecordIsWritten) {
  struct {
    const char *what;
    std::initializer_list<const char *> old_recs;  // empty: no old file
    std::initializer_list<const char *> stale;     // what a stopped build left
    std::initializer_list<const char *> recs;
    u8 result;
    const char *after;
  } cases[] = {
      {"over an old file", {"A1", "A2"}, {}, {"B1", "B2", "B3"}, 1, "B1      |B2      |B3      |"},
      {"a failed write", {"A1", "A2"}, {}, {"B1", "BAD"}, 0, "A1      |A2      |"},
      {"with no old file", {}, {}, {"B1"}, 1, "B1      |"},
      {"after a stopped build", {"A1"}, {"S1", "S2"}, {"B1"}, 1, "B1      |"},
  };
  const auto fill = [](arb *a, void *ctx) {
    for (const char *t : *static_cast<std::initializer_list<const char *> *>(ctx)) {
      u8 *r = fm_testing::buf(8);
      ut_cpy_fill(r, t, 8);
      if (!write_rec(a, r, 8)) return false;
    }
    return true;
  };
  for (auto &c : cases) {
    FDB *gone = disk_fdb("OLD", 8);
    FM_SCRATCH(gone, kFoScratch | kFoNoDict | kFoSysdirOpt);
    if (c.old_recs.size() > 0) file("OLD", c.old_recs);
    if (c.stale.size() > 0) file("~OLD", c.stale);
    g_faults = true;
    FDB *fdb = disk_fdb("OLD", 8);
    EXPECT_EQ(velt::fm_build_whole(fdb, 4, kFoNoDict | kFoSysdirOpt, fill, &c.recs), c.result) << c.what;
    g_faults = false;
    if (c.result == 0) {
      EXPECT_EQ(fdb->status, kFsDupKey) << c.what;
    }
    EXPECT_EQ(contents("OLD"), c.after) << c.what;
    EXPECT_EQ(contents("~OLD"), "#" + std::to_string(kFsNoFile)) << c.what;
  }
}

}  // namespace fm_copy_test
}  // namespace

namespace {
namespace fm_copy_test {

// Memory files cannot be renamed: a replace copies the new records into
// the old file and removes the new one.
TEST(FmReplaceMemory, TheOldFileGetsTheNewRecords) {
  velt::mm_bind();
  ASSERT_TRUE(fm_testing::fresh_book());
  const auto file = [](const char *name, std::initializer_list<const char *> texts) {
    FDB *fdb = fm_testing::describe(name, 1, 0, com->base_scope);
    EXPECT_TRUE(FM_CREATE(fdb, com->base_scope, 10, kFoCreateOpen | fdb->options, 0x0F, 0x0F)) << fdb->status;
    arb *a = fm_testing::open_arb(fdb);
    for (const char *t : texts) EXPECT_TRUE(fm_testing::put(a, t)) << a->status;
    EXPECT_TRUE(FM_CLOSE(a, 0));
    return fdb;
  };
  FDB *old_fdb = file("MOLD", {"A1", "A2"});
  FDB *new_fdb = file("MNEW", {"B1", "B2", "B3"});
  ASSERT_EQ(fm_replace(old_fdb, new_fdb, 0), 1) << old_fdb->status << " " << new_fdb->status;
  ASSERT_TRUE(FM_OPEN(old_fdb, com->base_scope, old_fdb->options, 0x0F, 0x0F)) << old_fdb->status;
  arb *a = old_fdb->fi_arb.get();
  a->rec = fm_testing::buf(20);
  a->max_len = 20;
  std::string got;
  for (const char *t : {"B1", "B2", "B3"}) {
    ut_cpy_fill(a->rec.get(), t, 20);
    a->key_num = 0;
    a->key_end = nullptr;
    a->options = kAoEqual;
    if (fm_read(a)) got += std::string(reinterpret_cast<const char *>(a->rec.get()), 2) + ",";
  }
  EXPECT_EQ(got, "B1,B2,B3,");
  ut_cpy_fill(a->rec.get(), "A1", 20);
  a->options = kAoEqual;
  EXPECT_FALSE(fm_read(a));
  FM_CLOSE(a, 0);
}

}  // namespace fm_copy_test
}  // namespace
