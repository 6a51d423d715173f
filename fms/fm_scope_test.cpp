// Tests of scope clean-up, delete-all and commit on memory files.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/com.h"
#include "core/mark.h"
#include "fms/fm.h"
#include "fms/testing/fm_testing.h"

namespace {
namespace fm_scope_test {

std::string g_errors;

class FmScope : public ::testing::Test {
 protected:
  void SetUp() override {
    velt::mm_bind();
    ASSERT_TRUE(fm_testing::fresh_book());
    velt::fm_scope_register();
    g_errors.clear();
    velt::sys_err_box_cancel_point = [](const char *, u32) {
      g_errors += std::string(ut_dbg) + ";";
      return false;
    };
  }
  void TearDown() override { velt::sys_err_box_cancel_point = nullptr; }
};

using fm_testing::open_arb;
using fm_testing::put;

FDB *describe(const char *file, u8 key_cnt, u32 scope = 0) { return fm_testing::describe(file, key_cnt, 0, scope); }

std::string scan(arb *a) {
  std::string out;
  a->options = kAoFirst;
  a->key_num = 0;
  if (!fm_start(a)) return "#" + std::to_string(a->status);
  for (;;) {
    a->options = 0;
    if (!fm_rdnxt(a)) break;
    out += std::string(reinterpret_cast<const char *>(a->rec.get()), 4) + " ";
  }
  return out;
}

bool pfb_with_len(u16 rec_len) {
  for (auto *p = velt::lst_first<PFB>(fm_pfb); p != nullptr; p = velt::lst_next(p, &PFB::all_link))
    if (p->rec_len == rec_len) return true;
  return false;
}

TEST_F(FmScope, ATemporaryFileGoesWithTheLevelOfItsScopeNotWithTheLevelThatClosedIt) {
  static u32 outer;
  static bool after_inner;
  MARK(
      kMarkNested,
      +[](void *) {
        outer = com->level;
        FDB *tmp = describe("TMP", 1, outer);
        ASSERT_TRUE(FM_CREATE(tmp, outer, 0, tmp->options | kFoCreateOpen, 0x0F, 0x0F)) << tmp->status;
        ASSERT_TRUE(FM_CLOSE(tmp->fi_arb.get(), 0));
        MARK(
            kMarkNested,
            +[](void *) {
              FDB *again = describe("TMP", 1, outer);
              ASSERT_TRUE(FM_OPEN(again, com->level, again->options, 0x0F, 0x0F)) << again->status;
              ASSERT_TRUE(put(open_arb(again), "AAAA"));
              ASSERT_TRUE(FM_CLOSE(again->fi_arb.get(), 0));
            },
            nullptr, ut_cleanup);
        FDB *still = describe("TMP", 1, outer);
        after_inner = FM_OPEN(still, outer, still->options, 0x0F, 0x0F) != 0;
        if (after_inner) {
          EXPECT_EQ(scan(open_arb(still)), "AAAA ");
        }
        // Left open: the level's end closes it before the scratch.
      },
      nullptr, ut_cleanup);
  EXPECT_TRUE(after_inner);
  EXPECT_EQ(g_errors, "");
  FDB *gone = describe("TMP", 1, outer);
  EXPECT_FALSE(FM_OPEN(gone, outer, gone->options, 0x0F, 0x0F));
  EXPECT_EQ(gone->status, kFsNoFile);
  EXPECT_EQ(g_errors, "");
}

// An open that finds no scoped temporary file leaves nothing of it: a
// create of the name afterwards takes its own record length, whatever the
// failed open's description said.
TEST_F(FmScope, AFailedOpenOfAMissingTemporaryDoesNotTieItsName) {
  const u32 scope = com->base_scope;
  FDB *missing = describe("TMPLEN", 1, scope);
  EXPECT_FALSE(FM_OPEN(missing, scope, missing->options, 0x0F, 0x0F));
  EXPECT_EQ(missing->status, kFsNoFile);
  FDB *made = describe("TMPLEN", 1, scope);
  made->rec_len = 30;
  ASSERT_TRUE(FM_CREATE(made, scope, 0, made->options | kFoCreateOpen, 0x0F, 0x0F)) << made->status;
  arb *a = open_arb(made);
  a->max_len = 30;
  ASSERT_TRUE(put(a, "AAAA"));
  EXPECT_EQ(scan(a), "AAAA ");
  EXPECT_TRUE(FM_CLOSE(a, kAoCloseDel));
  EXPECT_EQ(g_errors, "");
}

// A level's files close with it however deep it lies against the levels
// that ended before it, one file or two a level, and a level that opened
// nothing closes nothing of its caller's.
TEST_F(FmScope, EachLevelClosesItsOwnFilesWhicheverLevelsEndedBefore) {
  static int left, files;
  const auto count_pfbs = [] {
    int n = 0;
    for (auto *p = velt::lst_first<PFB>(fm_pfb); p != nullptr; p = velt::lst_next(p, &PFB::all_link)) ++n;
    return n;
  };
  const int before = count_pfbs();
  static void (*nest)(void *) = nullptr;
  nest = +[](void *) {
    if (--left > 0) {
      MARK(kMarkNested, nest, nullptr, ut_cleanup);
      return;
    }
    for (int i = 0; i < files; ++i) {
      FDB *tmp = describe(i == 0 ? "TMPA" : "TMPB", 1, com->level);
      ASSERT_TRUE(FM_CREATE(tmp, com->level, 0, tmp->options | kFoCreateOpen, 0x0F, 0x0F)) << tmp->status;
    }
  };
  const struct { int depth, files; } cases[] = {{3, 1}, {1, 1}, {4, 2}, {4, 0}, {2, 2}, {5, 1}, {1, 0}};
  for (const auto &c : cases) {
    left = c.depth;
    files = c.files;
    MARK(kMarkNested, nest, nullptr, ut_cleanup);
    EXPECT_EQ(count_pfbs(), before) << c.depth << " " << c.files;
    for (auto *e = velt::lst_first<fm_clean>(fm_clean_lst); e != nullptr; e = velt::lst_next(e, &fm_clean::link))
      EXPECT_LE(e->scope, com->level) << c.depth;
  }
  // A file of the caller's level outlives the levels below it that opened none.
  FDB *mine = describe("MINE", 1, com->level);
  ASSERT_TRUE(FM_CREATE(mine, com->level, 0, mine->options | kFoCreateOpen, 0x0F, 0x0F)) << mine->status;
  const int with_mine = count_pfbs();
  left = 3;
  files = 0;
  MARK(kMarkNested, nest, nullptr, ut_cleanup);
  EXPECT_EQ(count_pfbs(), with_mine);
  EXPECT_TRUE(put(open_arb(mine), "AAAA"));
  EXPECT_TRUE(FM_CLOSE(mine->fi_arb.get(), 0));
  EXPECT_EQ(g_errors, "");
}

TEST_F(FmScope, ALevelClosesItsFilesAndDetachesItsAttachesOnly) {
  static arb *master;
  static bool attach_ok;
  MARK(
      kMarkNested,
      +[](void *) {
        FDB *fdb = describe("KEEP", 1);
        fdb->rec_len = 37;
        ASSERT_TRUE(FM_CREATE(fdb, com->level, 0, kFoCreateOpen, 0x0F, 0x0F)) << fdb->status;
        master = open_arb(fdb);
        ASSERT_TRUE(put(master, "AAAA"));
        MARK(
            kMarkNested,
            +[](void *) {
              arb *b = FM_ATTACH(master, fm_fad, com->level);
              attach_ok = b != nullptr;
            },
            nullptr, ut_cleanup);
        // The attach has gone, the master still reads and writes.
        EXPECT_EQ(master->owner->marb->sarbs.first.get(), master->owner.get());
        EXPECT_EQ(master->owner->marb->sarbs.last.get(), master->owner.get());
        EXPECT_TRUE(put(master, "BBBB"));
        EXPECT_EQ(scan(master), "AAAA BBBB ");
      },
      nullptr, ut_cleanup);
  EXPECT_TRUE(attach_ok);
  EXPECT_EQ(g_errors, "");
  // The permanent file was closed and its block freed.
  EXPECT_FALSE(pfb_with_len(37));
  for (auto *c = velt::lst_first<fm_clean>(fm_clean_lst); c != nullptr; c = velt::lst_next(c, &fm_clean::link))
    EXPECT_LE(c->scope, com->level);
}

// Every record goes, keyed or not: a report's sequential column heading
// file is emptied as a keyed one is.
TEST_F(FmScope, DeleteAllEmptiesKeyedAndSequentialFiles) {
  FDB *keyed = describe("KEYED", 2);
  ASSERT_TRUE(FM_CREATE(keyed, com->base_scope, 0, kFoCreateOpen, 0x0F, 0x0F));
  arb *k = open_arb(keyed);
  // The memory driver knows at hand when its file holds nothing; another
  // driver never says so.
  const bool memory = velt::fm_cur_strm(k)->fn->type == kDrvMemory;
  EXPECT_EQ(velt::fm_holds_none(k), memory);
  for (const char *r : {"AAAAxxxx", "BBBByyyy", "CCCCxxxx"}) ASSERT_TRUE(put(k, r));
  EXPECT_FALSE(velt::fm_holds_none(k));
  u8 *buffer = k->rec.get();
  EXPECT_TRUE(fm_del_all(k));
  EXPECT_EQ(k->rec.get(), buffer);
  EXPECT_EQ(scan(k), "");
  EXPECT_EQ(velt::fm_holds_none(k), memory);
  // An empty file is deleted all the same, and takes records again (at
  // the file's length: the scan's end of file left none).
  EXPECT_TRUE(fm_del_all(k));
  k->rec_len = keyed->rec_len;
  ASSERT_TRUE(put(k, "DDDDxxxx"));
  EXPECT_EQ(scan(k), "DDDD ");

  FDB *seq = describe("SEQ", 0);
  ASSERT_TRUE(FM_CREATE(seq, com->base_scope, 0, kFoCreateOpen, 0x0F, 0x0F));
  arb *s = open_arb(seq);
  for (const char *r : {"AAAA", "BBBB", "CCCC"}) ASSERT_TRUE(put(s, r));
  if (fm_testing::bind_disk_driver != nullptr) {
    // The native driver keeps a flat file's records in place and refuses
    // their delete: the call fails with its status, the records stay.
    EXPECT_FALSE(fm_del_all(s));
    EXPECT_NE(s->status, 0u);
    EXPECT_EQ(scan(s), "AAAA BBBB CCCC ");
    return;
  }
  EXPECT_TRUE(fm_del_all(s)) << s->status;
  EXPECT_EQ(scan(s), "");
  // Written again, the records read back in the order written.
  for (const char *r : {"DDDD", "EEEE"}) ASSERT_TRUE(put(s, r));
  EXPECT_EQ(scan(s), "DDDD EEEE ");
}

// The native driver's transact slot, recording its passes.
std::string g_passes;
u32 g_fail_pass;
u8 record_transact(u32, u32 mode, void *) {
  g_passes += std::to_string(mode);
  return mode == g_fail_pass ? 0 : 1;
}

TEST_F(FmScope, CommitRunsThePassesInOrder) {
  struct row {
    u32 mode;
    u32 fail_pass;  // 9: none
    const char *passes;
    u8 result;
    bool error;
  };
  const row rows[] = {
      {0, 9, "01", 1, false}, {0, 0, "0", 0, false}, {0, 1, "01", 0, false}, {1, 9, "1", 1, false},
      {2, 9, "02", 1, false}, {2, 0, "0", 0, false}, {7, 9, "1", 1, true},
  };
  fm_testing::driver_copy driver;
  driver.table.transact = record_transact;
  driver.bind();
  for (const row &r : rows) {
    g_passes.clear();
    g_errors.clear();
    g_fail_pass = r.fail_pass;
    EXPECT_EQ(fm_commit(r.mode), r.result) << r.mode << " " << r.fail_pass;
    EXPECT_EQ(g_passes, r.passes) << r.mode << " " << r.fail_pass;
    EXPECT_EQ(g_errors.find("invalid commit mode") != std::string::npos, r.error) << r.mode;
  }
}

// A scoped temporary memory file that is not there keeps the blocks of a
// failed open (idle). Opened under another path that names the same memory
// file (another version) and a descriptor that differs only where the
// memory file does not look (the attribute flags), the idle block goes and
// the memory file that the new block names stays.
TEST_F(FmScope, AnIdleBlockOfTheSameFileGoesAndItsMemoryFileStays) {
  MARK(
      kMarkNested,
      +[](void *) {
        const u32 level = com->level;
        FDB *gone = describe("IDLE", 1, level);
        ASSERT_FALSE(FM_OPEN(gone, level, gone->options, 0x0F, 0x0F));
        FDB *other = describe("IDLE", 1, level);
        std::memcpy(other->path.ver, "01", 2);
        other->attr = 0x02;
        ASSERT_TRUE(FM_CREATE(other, level, 0, other->options | kFoCreateOpen, 0x0F, 0x0F)) << other->status;
        ASSERT_TRUE(put(open_arb(other), "BBBB"));
        EXPECT_EQ(scan(open_arb(other)), "BBBB ");
      },
      nullptr, ut_cleanup);
  EXPECT_EQ(g_errors, "");
}

}  // namespace fm_scope_test
}  // namespace
