// Tests of the file-manager diagnostics on three open files of the test's
// own beside the file manager's tables, and of the note report's memory
// file lines.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/com.h"
#include "core/testing/test_files.h"
#include "fms/fm.h"
#include "fms/testing/fm_testing.h"

namespace {
namespace fm_dbg_test {

using velt_test::read_file;

// Fixture that opens three disk files of 20-byte records inside a temporary data root, so the
// listings have known rows to show beside the file manager's own tables. The tests take ids,
// classes and addresses from the live blocks, because those values differ from run to run.
class FmDiag : public testing::Test {
 protected:
  void SetUp() override {
    fm_testing::bind_disk();
    ASSERT_EQ(fm_testing::fresh_init(), 1);
    dir_ = velt_test::make_temp_dir("velt_fmdbg");
    ASSERT_FALSE(dir_.empty());
    // The root must be in place before the dumps run, since file() looks for their reports under
    // dir_/diag.
    root_ = std::make_unique<velt_test::scoped_data_root>(dir_);
    const char *names[3] = {"DIAGA", "DIAGB", "DIAGC"};
    for (int i = 0; i < 3; ++i) {
      // The index shapes each file: i is the key count and only index 2 has variable length. So
      // DIAGA has no key, DIAGB has one, and DIAGC has two keys and var(T).
      fdb_[i] = fm_testing::describe(names[i], static_cast<u8>(i), static_cast<u8>(i == 2));
      a_[i] = fm_testing::make(fdb_[i]);
      ASSERT_NE(a_[i], nullptr) << fdb_[i]->status;
    }
  }
  void TearDown() override {
    // The data root is given back before its directory is deleted, so it never points at a removed
    // path.
    root_.reset();
    std::system(("rm -rf " + dir_).c_str());
  }
  const PFB *pfb(int i) const { return velt::fm_cur_strm(a_[i])->lfb->pfb.get(); }
  std::string file(const char *name) const { return read_file(dir_ + "/diag/" + name); }

  std::string dir_;
  std::unique_ptr<velt_test::scoped_data_root> root_;
  FDB *fdb_[3] = {};
  arb *a_[3] = {};
};

// The text has each wanted line, after the line's counter.
void expect_lines(const std::string &text, const std::vector<std::string> &want) {
  // The added newline pins the end of the line, while the start stays open because the counter
  // depends on how many table rows come first.
  for (const std::string &w : want) EXPECT_NE(text.find(w + "\n"), std::string::npos) << w << "\n" << text;
}

TEST_F(FmDiag, DumpsToFilesLeaveFourFilesOfTheirFormats) {
  dbg_dump_all(1);
  std::vector<std::string> pfbs, lfns;
  char line[200];
  for (int i = 0; i < 3; ++i) {
    const PFB *p = pfb(i);
    std::snprintf(line, sizeof line, ": %08X (%03d) keys(%d), len(020), var(%c) type(%d) org(%d)", p->id32, p->id16, i,
                  i == 2 ? 'T' : 'F', p->fi_class, p->org);
    pfbs.push_back(line);
    std::snprintf(line, sizeof line, " pfb: 0x%08X - TST 00 (    00) DIAG%c        00000 ", velt::to_off(p), 'A' + i);
    lfns.push_back(line);
  }
  expect_lines(file("pfb.out"), pfbs);
  expect_lines(file("lfn.out"), lfns);
  // These two dumps open their report and close it unwritten, so the files must exist yet hold no
  // text; stat checks the existence separately.
  EXPECT_EQ(file("lfb.out"), "");
  EXPECT_EQ(file("sarb.out"), "");
  struct stat st {};
  EXPECT_EQ(stat((dir_ + "/diag/lfb.out").c_str(), &st), 0);
  EXPECT_EQ(stat((dir_ + "/diag/sarb.out").c_str(), &st), 0);
}

TEST_F(FmDiag, ListingsShowTheOpenFilesAndTheirLogicalFiles) {
  testing::internal::CaptureStdout();
  dbg_fm();
  // With records 0 the dump returns after the logical names and attaches no second access block.
  dbg_dump_fi(a_[0], 0);
  dbg_fm_short();
  const std::string out = testing::internal::GetCapturedStdout();
  const PFB *p = pfb(1);
  const LFB *l = velt::fm_cur_strm(a_[1])->lfb.get();
  char want[400];
  // One string spans both rows, which also proves that the LFB is listed directly under its own
  // PFB.
  std::snprintf(want, sizeof want,
                "%08X TST 00 DIAGB              00     01    00020    %d     %d\n\n"
                "    LFB      AP/VER FILENAME DB  SRC AP/VER  SCOPE  ACC  SHR  OPT\n"
                "    -------- ------ -------- --- ----------  -----  ---  ---  ---\n"
                "%08X TST 00 DIAGB              00     %05d  0F   0F   %02X\n\n",
                velt::to_off(p), p->fi_class, p->org, velt::to_off(l), l->scope, l->options);
  EXPECT_NE(out.find(want), std::string::npos) << out;
  std::snprintf(want, sizeof want,
                "\nPFB: (address 0x%08X)\n     Keys: 0 - Variable Length: N - Record Length: 20\n"
                "       Logical Names -\n     TST (   ) DIAGA   \n",
                velt::to_off(pfb(0)));
  EXPECT_NE(out.find(want), std::string::npos) << out;
  EXPECT_NE(out.find("TST 00 DIAGC        00000 \n"), std::string::npos) << out;
}

TEST_F(FmDiag, APhysicalFileWithoutALogicalNameIsUnknown) {
  PFB *p = const_cast<PFB *>(pfb(2));
  const log_path saved = velt::fm_cur_strm(a_[2])->lfb->lfn->path;
  // Take its name out of the logical-name table for the listing.
  LFN *n = velt::fm_cur_strm(a_[2])->lfb->lfn.get();
  const ref32<PFB> own = n->pfb;
  // each_name stops at the first record whose pfb is another one, so with the reference cleared
  // dbg_fm gets no name and takes its unknown branch.
  n->pfb = nullptr;
  testing::internal::CaptureStdout();
  dbg_fm();
  const std::string out = testing::internal::GetCapturedStdout();
  // The reference goes back before the checks, so the table is whole again whatever they find.
  n->pfb = own;
  char want[120];
  std::snprintf(want, sizeof want, "%08X Unknown Logical Path Name       02    00020    %d     %d\n\n", velt::to_off(p),
                p->fi_class, p->org);
  EXPECT_NE(out.find(want), std::string::npos) << out;
  EXPECT_EQ(std::memcmp(&saved, &n->path, sizeof saved), 0);
}

TEST_F(FmDiag, ListChecksWalkEveryListQuietly) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  dbg_fm_lst();
  // dbg_marb_lst walks the LFBs without a callback, so dbg_fm_lst never reaches their stream
  // lists; they are checked here one by one.
  for (arb *a : a_) EXPECT_TRUE(dbg_lfb_lst(velt::fm_cur_strm(a)->lfb.get()));
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  char want[40];
  std::snprintf(want, sizeof want, "pfb: 0x%08x:\nTST (   ) DIAGC   \n", velt::to_off(pfb(2)));
  EXPECT_NE(out.find(want), std::string::npos) << out;
}

TEST_F(FmDiag, TheNoteReportNamesMemoryFiles) {
  dbg_find_note(0, 77);
  FDB *fdb = fm_testing::describe("NOTED", 1);
  fdb->fi_class = kClassMemory;
  arb *a = fm_testing::make(fdb);
  ASSERT_NE(a, nullptr) << fdb->status;
  a->rec = fm_testing::buf(20);
  ASSERT_TRUE(fm_testing::put(a, "0001"));
  ASSERT_TRUE(fm_testing::put(a, "0002"));
  // The report runs while the file is still open, because memfile_of answers only for a live block
  // with a live record pool. Two puts of 20-byte records give (2 * 20).
  dbg_find_note(77, 0);
  const std::string text = file("pool.dmp");
  EXPECT_NE(text.find("\t\tmfb -> TSTNOTED   (scope 0) (2 * 20)\n"), std::string::npos) << text;
  FM_CLOSE(a, 0);
}

}  // namespace fm_dbg_test
}  // namespace
