// Tests of the pool diagnostics: the report files' formats on two pools,
// pool names, notes, and the safety of the report directory.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>

#include "core/com.h"
#include "core/mark.h"
#include "core/mm.h"
#include "core/testing/test_files.h"

namespace {

using velt_test::read_file;

// A data root of its own and two pools at a deeper scope, A with blocks of
// 10 and 3 bytes, B with one of 7.
class PoolDiag : public testing::Test {
 protected:
  // The scope lies above the base scope so that TearDown can free both pools with one mm_clr_scope
  // call. The requested sizes add up to 13 bytes in a_ and 7 in b_, the sums the dump test
  // expects.
  void SetUp() override {
    dir_ = velt_test::make_temp_dir("velt_mmdbg");
    ASSERT_FALSE(dir_.empty());
    root_ = std::make_unique<velt_test::scoped_data_root>(dir_);
    scope_ = com->base_scope + 7;
    a_ = mm_create_pool(" A POOL    ", scope_);
    b_ = mm_create_pool(" B POOL    ", scope_);
    MM_ALLOC(a_, 10);
    MM_ALLOC(a_, 3);
    MM_ALLOC(b_, 7);
  }
  void TearDown() override {
    mm_clr_scope(scope_);
    root_.reset();
    std::system(("rm -rf " + dir_).c_str());
  }
  // Returns the whole text of one report. An absent report is expected to read as empty text,
  // which the refusal cases at the end rely on.
  std::string file(const char *name) const { return read_file(dir_ + "/diag/" + name); }

  std::string dir_;
  std::unique_ptr<velt_test::scoped_data_root> root_;
  u32 scope_ = 0;
  mm_pool_rec *a_ = nullptr;
  mm_pool_rec *b_ = nullptr;
};

TEST_F(PoolDiag, DumpPoolWritesTheBlocksAndTheirSumAnew) {
  // Dumping b_ first shows that the report is replaced: the text compared below holds nothing of
  // that first dump.
  ASSERT_EQ(dbg_dump_pool(b_), 7u);
  ASSERT_EQ(dbg_dump_pool(a_), 13u);
  // The title carries a_->bytes, the charged size with block headers, rounding and trailers, so it
  // is taken from the pool. The closing line sums the requested sizes, 10 + 3 = 13.
  const std::string want = "Pool contents ( A POOL    ) - " + std::to_string(a_->bytes) +
                           " bytes\n"
                           "0x00000000 - 10 bytes\n"
                           "0x00000000 - 3 bytes\n"
                           " A POOL     - 13 bytes\n";
  EXPECT_EQ(file("pool.dmp"), want);
  struct stat st {};
  ASSERT_EQ(stat((dir_ + "/diag").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(stat((dir_ + "/diag/pool.dmp").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(PoolDiag, MarkCheckListsTheBlocksMadeSinceTheMark) {
  ASSERT_EQ(dbg_mark(9), 1);
  ASSERT_EQ(dbg_chk_mark(9), 1);
  // The blocks from SetUp are older than the mark, so the first check lists nothing; after the
  // 5-byte request the second lists that block alone.
  EXPECT_EQ(file("mark.chk"), "");
  MM_ALLOC(b_, 5);
  ASSERT_EQ(dbg_chk_mark(9), 1);
  EXPECT_EQ(file("mark.chk"),
            " B POOL     - 0x00000000 - 5 bytes\n"
            "wasted bytes --> 5\n");
}

TEST_F(PoolDiag, AllocationReportListsEveryPoolAndTheModuleCache) {
  velt::pl_dump_point = [](std::FILE *f) { std::fputs("module cache\n", f); };
  // With no stack bottom recorded, the stack line is expected to show 0, which makes the report's
  // head predictable.
  mm_bottom_of_stack = nullptr;
  const u8 before = note_id;
  u32 total = 0, count = 0;
  mm_alloc_info(&total, &count, "1");
  velt::pl_dump_point = nullptr;
  // The full report advances note_id by one; the cast makes the expected value wrap as the u8
  // itself does, from 255 to 0.
  EXPECT_EQ(note_id, static_cast<u8>(before + 1));
  const std::string text = file("pool.dmp");
  char head[512];
  std::snprintf(head, sizeof head,
                "\nTotal Memory Allocated:  %u\nCurrent Proc Scope:      %u\nCurrent Subproc Scope:   %u\n"
                "Current Mark Scope:      %u\nApproximate Stack Usage: 0\n\n",
                local_dbg_ctl.total, com->proc_scope, com->mark_scope, com->level);
  EXPECT_EQ(text.substr(0, std::strlen(head)), head);
  char line[128];
  std::snprintf(line, sizeof line, "%08u bytes in 0002 blocks at scope %03u Pool Name:   A POOL    \n", a_->bytes,
                scope_);
  EXPECT_NE(text.find(line), std::string::npos) << text;
  std::snprintf(line, sizeof line, "%08u bytes in 0001 blocks at scope %03u Pool Name:   B POOL    \n", b_->bytes,
                scope_);
  EXPECT_NE(text.find(line), std::string::npos) << text;
  EXPECT_EQ(text.substr(text.size() - 13), "module cache\n");
  // Without the full flag the report stops after the stack line; appended.
  dbg_alloc(0);
  EXPECT_EQ(file("pool.dmp").size(), text.size() + std::strlen(head));
}

TEST_F(PoolDiag, NoteReportListsTheNotedBlocksThenSetsTheNewNote) {
  dbg_mark(0);
  // Looking for note 0 lists nothing and returns 0, so this call serves to set the note that the
  // next block will carry.
  ASSERT_EQ(dbg_find_note(0, 5), 0u);
  EXPECT_EQ(file("pool.dmp"), "new note id = 5\n");
  void *p = MM_ALLOC(b_, 6);
  // Must stay directly below the allocation, since the report names the line of the MM_ALLOC call.
  const int line = __LINE__ - 1;
  EXPECT_EQ(mm_header(p)->note_id, 5);
  ASSERT_EQ(dbg_find_note(5, 0), 6u);
  // Begins with the line of the earlier dbg_find_note call, because this report is appended to the
  // file.
  const std::string want = std::string("new note id = 5\nlooking for mark 5\n  5 - 0006 bytes allocated from ") +
                           __FILE__ + ", line " + std::to_string(line) + " - pool  B POOL    (scope " +
                           std::to_string(scope_) + ")\nwasted bytes --> 6, overhead = 48\nnew note id = 0\n";
  EXPECT_EQ(file("pool.dmp"), want);
}

TEST_F(PoolDiag, PoolNames) {
  mm_pool_rec *zero = mm_create_pool("\0\0\0\0\0\0\0\0\0\0\0", 3);
  mm_pool_rec *named = mm_create_pool(nullptr, scope_);
  mm_identify_pool(named, "fix_pool for TSTFILE    ");
  struct {
    mm_pool_rec *pool;
    std::string want;
  } cases[] = {
      {mm_generic_pool(), " <DADADIV> (scope " + std::to_string(com->base_scope) + ")"},
      {zero, "0000000000000000000000(scope3)"},
      {named, "0000000000000000000000(scope" + std::to_string(scope_) + ") ID --> fix_pool for TSTFILE    "},
      {a_, " A POOL    (scope " + std::to_string(scope_) + ")"},
  };
  for (const auto &c : cases) EXPECT_EQ(pool_nam(c.pool), c.want);
  // This pool sits at scope 3, below the fixture's scope of at least 7, so TearDown would not free
  // it.
  mm_destroy_pool(zero);
}

TEST_F(PoolDiag, WatchAndNoteRefuseAddressesThatAreNoLiveBlock) {
  void *live = MM_ALLOC(a_, 4);
  void *gone = MM_ALLOC(a_, 4);
  mm_free(gone);
  EXPECT_TRUE(dbg_find_mem(mm_header(live)));
  EXPECT_FALSE(dbg_find_mem(mm_header(gone)));
  EXPECT_EQ(dbg_free_watch(live), mm_header(live));
  EXPECT_EQ(mm_header(live)->watch, 1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(dbg_free_watch(gone), nullptr);
  dbg_note(gone);
  dbg_note(live);
  // One message comes from dbg_free_watch and one from dbg_note, both for the freed block; noting
  // the live block must add nothing.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "MM - pointer has not been allocated\nMM - pointer has not been allocated\n");
  mm_header(live)->watch = 0;
  const u8 on = local_dbg_ctl.check;
  // The switch flips with each call and its new state is returned: starting from 0 the calls give
  // 1, then 0. The second call thus restores the setting for later tests.
  EXPECT_EQ(dbg_lst_chk(), on ? 0 : 1);
  EXPECT_EQ(dbg_lst_chk(), on);
  EXPECT_EQ(dbg_pool(a_), 1);
}

// The report directory and files are never reached through a link, and a
// directory others may write is refused.
TEST_F(PoolDiag, ReportsRefuseLinksAndOpenDirectories) {
  const std::string target = dir_ + "/elsewhere";
  ASSERT_EQ(mkdir(target.c_str(), 0700), 0);
  struct {
    const char *what;
    void (*arrange)(const std::string &dir, const std::string &target);
  } cases[] = {
      {"directory link",
       [](const std::string &d, const std::string &t) { ASSERT_EQ(symlink(t.c_str(), (d + "/diag").c_str()), 0); }},
      {"file link",
       [](const std::string &d, const std::string &t) {
         ASSERT_EQ(mkdir((d + "/diag").c_str(), 0700), 0);
         ASSERT_EQ(symlink((t + "/victim").c_str(), (d + "/diag/pool.dmp").c_str()), 0);
       }},
      {"open directory",
       [](const std::string &d, const std::string &) {
         ASSERT_EQ(mkdir((d + "/diag").c_str(), 0700), 0);
         // The mode is set by chmod because mkdir's mode is cut by the umask; with 022, a request
         // for 0777 would give 0755.
         ASSERT_EQ(chmod((d + "/diag").c_str(), 0777), 0);
       }},
  };
  for (const auto &c : cases) {
    // The previous case leaves a link or a directory under this name. Removing a link this way
    // leaves its target in place.
    std::system(("rm -rf " + dir_ + "/diag").c_str());
    c.arrange(dir_, target);
    testing::internal::CaptureStderr();
    EXPECT_EQ(dbg_dump_pool(a_), 0u) << c.what;
    EXPECT_NE(testing::internal::GetCapturedStderr().find("pool.dmp: "), std::string::npos) << c.what;
    // A followed directory link would put the report in the target directory, a followed file link
    // would create victim, and an accepted open directory would hold the report itself. All three
    // places are read in each case.
    EXPECT_EQ(read_file(target + "/pool.dmp"), "") << c.what;
    EXPECT_EQ(read_file(target + "/victim"), "") << c.what;
    EXPECT_EQ(file("pool.dmp"), "") << c.what;
  }
}

}  // namespace
