// The file statements over the fixture application FST: IF EXIST, OPEN,
// CLOSE, CREATE, SCRATCH, the completion of a path and the failure report.
#include "interp/ii_fi.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>

#include "core/com.h"
#include "dict/pdf.h"
#include "fms/fm.h"
#include "fms/fms.h"
#include "fms/fms_cat.h"
#include "fms/la.h"
#include "fms/testing/fm_testing.h"
#include "interp/ii_err.h"
#include "interp/testing/ii_testing_fi.h"
#include "process/em.h"
#include "process/pc_rec.h"
#include "runtime/pi_cfi.h"
#include "wm/wm_headless.h"
#include "wm/wm_keys.h"
#include "wm/wm_testing.h"

namespace {
namespace ii_fi_test {

using namespace velt;
using namespace sc_testing;
using ii_testing_fi::fst;
using ii_testing_fi::proc;

// The statements' option bytes.
const std::vector<u8> kOpen{'1', 0};  // OPEN, CREATE: shared, no action
const std::vector<u8> kNoAction{0};   // SCRATCH, WRITE, IF EXIST

class IiFile : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(ii_testing_fi::start()); }

  static std::string text(const u8 *p, size_t n) { return std::string(reinterpret_cast<const char *>(p), n); }
  static std::string msg(u32 number) {
    char b[79];
    std::memset(b, ' ', sizeof b);
    char *t = static_cast<char *>(MM_ALLOC(mm_generic_pool(), sizeof b));
    std::memset(t, ' ', sizeof b);
    len_str out{sizeof b, 0, t};
    la_xlate(number, &out, nullptr);
    return std::string(t, sizeof b);
  }
};

TEST_F(IiFile, CreateWriteReadOfAKeyedFile) {
  proc p("FCRW", {fst(kVCreate, "FSTKEY", kOpen).ep(1), fst(kVWrite, "FSTKEY", kNoAction).ep(2),
                  read_stmt(kVRead, "FSTKEY", 0, 0, "FS CODE", "FST").ep(3)});
  ASSERT_TRUE(p.loaded);
  EXPECT_EQ(p.ep(1), 1u);
  EXPECT_EQ(p.tf(), 'T') << p.status();
  u8 *rec = p.rec("FST", "FSTKEY");
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(p.fi("FST", "FSTKEY")->fi_arb->rec.get(), rec) << "the access block reads into the record area";
  const std::string want = ii_testing_fi::rec_text({"A001", "SMITH", "01", "    "});
  std::memcpy(rec, want.data(), 32);
  EXPECT_EQ(p.ep(2), 1u);
  EXPECT_EQ(p.tf(), 'T') << p.status();
  std::memset(rec, ' ', 32);
  std::memcpy(rec, "A001", 4);
  EXPECT_EQ(p.ep(3), 1u);
  EXPECT_EQ(p.tf(), 'T') << p.status();
  EXPECT_EQ(text(rec, 32), want);
}

// The compiled file of a block is the record the running module's CFI file
// holds under the block's key, whichever blocks of whichever modules ask and
// in whatever order, also once module records may have moved; a block that
// names none has none.
TEST_F(IiFile, TheCompiledFileOfABlockIsTheModulesRecordOfItsKey) {
  const char *const files[] = {"FSTKEY", "FSTREL", "FSTONE", "FSTMEM"};
  const auto stmts = [&files] {
    std::vector<stmt> v;
    u16 ep = 1;
    for (const char *f : files) v.push_back(fst(kVOpen, f, kOpen).ep(ep++));
    return v;
  };
  proc a("FCFIA", stmts()), b("FCFIB", stmts());
  ASSERT_TRUE(a.loaded && b.loaded);
  for (int round = 0; round < 3; ++round) {
    if (round == 2) ++em_cfi_epoch;
    for (const char *f : files) {
      const u8 *seen[2] = {};
      int i = 0;
      for (proc *p : {&a, &b}) {
        fi_blk *fi = p->fi("FST", f);
        ASSERT_NE(fi, nullptr) << f;
        const u8 *want = pi_get_cfi(p->pcb->module.get(), fi->cfi.get());
        ASSERT_NE(want, nullptr) << f;
        EXPECT_EQ(std::memcmp(want + cfi_rec::kFile, f, 6), 0) << f;
        ii_call c{};
        c.pcb = p->pcb;
        EXPECT_EQ(ii_fi_cfi(&c, fi), want) << f << " round " << round;
        seen[i++] = want;
      }
      EXPECT_NE(seen[0], seen[1]) << f << ": each module has its own records";
    }
  }
  fi_blk none{};
  ii_call c{};
  c.pcb = a.pcb;
  EXPECT_EQ(ii_fi_cfi(&c, &none), nullptr);
}

// An OPEN of a file that was never created, under each failure action.
TEST_F(IiFile, TheFailureReportOverActionsZeroToThree) {
  static const struct {
    u8 action;
    u32 warnings, errors, end;
  } cases[] = {{0, 0, 0, 1}, {1, 1, 0, 1}, {2, 0, 1, 1}};
  for (const auto &c : cases) {
    SCOPED_TRACE(static_cast<int>(c.action));
    const std::string name = "FFAIL" + std::to_string(c.action);
    proc p(name.c_str(), {fst(kVOpen, "FSTREL", {'1', c.action}).ep(1)});
    ASSERT_TRUE(p.loaded);
    EXPECT_EQ(p.ep(1), c.end);
    const u32 status = p.status();
    EXPECT_NE(status, 0u) << "the file manager's status";
    EXPECT_EQ(text(reinterpret_cast<const u8 *>(ii_fi_msg), 79), msg(status));
    const u8 *pdf4 = p.pdf(pdf::PDF4);
    EXPECT_EQ(get_u32le(pdf4 + pdf::kPdfWarnings), c.warnings);
    EXPECT_EQ(get_u32le(pdf4 + pdf::kPdfErrors), c.errors);
    EXPECT_EQ(p.tf(), 'F');
  }
}

// Failure action 3 on the headless terminal: the box about the file, then
// the process is cancelled.
class IiFileBox : public IiFile {
 protected:
  wm_testing::headless term;

  void SetUp() override {
    IiFile::SetUp();
    wm_testing::screen_settings();
    term.install();
    term.shots.clear();
    ASSERT_NO_FATAL_FAILURE(wm_testing::data_entry_keymap());
    u32 status = 0;
    ASSERT_EQ(wm_init(&status), 1) << status;
  }
  void TearDown() override {
    wm_finish();
    wm_testing::screen_reset();
  }
};

TEST_F(IiFileBox, ActionThreeShowsTheBoxAndCancels) {
  proc p("FFAIL3", {fst(kVOpen, "FSTREL", {'1', 3}).ep(1)});
  ASSERT_TRUE(p.loaded);
  term.script.push_back({1, 1, "", kKeyEnter});
  EXPECT_EQ(p.ep(1), 3u);
  EXPECT_TRUE(term.script.empty()) << "the box waited for a key";
  ASSERT_EQ(term.shots.size(), 1u);
  bool named = false;
  for (const std::string &row : term.shots[0]) named = named || row.find("FST") != std::string::npos;
  EXPECT_TRUE(named) << "the box names the file";
  const u8 *pdf4 = p.pdf(pdf::PDF4);
  EXPECT_EQ(get_u16le(pdf4 + pdf::kPdfOption), kOptionCancel);
  EXPECT_EQ(get_u32le(pdf4 + pdf::kPdfWarnings) + get_u32le(pdf4 + pdf::kPdfErrors), 0u);
}

// Without TIMEOUT an OPEN that meets the lock shows the box: ENTER goes on
// with F, CANCEL cancels. With TIMEOUT it goes to the label, no box, and
// no failure action either way.
TEST_F(IiFileBox, TheLockWaitBoxOrTheTimeoutLabel) {
  proc p("FLOCK",
         {fst(kVOpen, "FSTKEY", {'1', 1}).ep(1), sc_testing::stmt(77).text(0, "L1", 30).ref(30, "FST", "FR NO").ep(2),
          fst(kVOpen, "FSTKEY", {'1', 1}).ep(2), fst(kVCreate, "FSTONE", kOpen).ep(2),
          ii_testing::label(ii_testing::kVLabel, "L1").ep(2)});
  ASSERT_TRUE(p.loaded);
  // The open of FSTKEY meets a lock it cannot take.
  fm_testing::failing_open lock("FSTKEY", kFsLockFail);
  const u8 *pdf4 = p.pdf(pdf::PDF4);
  term.script.push_back({1, 1, "", kKeyEnter});
  EXPECT_EQ(p.ep(1), 1u);
  EXPECT_TRUE(term.script.empty());
  EXPECT_EQ(term.shots.size(), 1u);
  EXPECT_EQ(p.tf(), 'F');
  EXPECT_EQ(p.status(), kFsLockFail);
  EXPECT_EQ(get_u32le(pdf4 + pdf::kPdfWarnings), 0u);
  term.shots.clear();
  term.script.push_back({1, 1, "", ::kKeyCancel});
  EXPECT_EQ(p.ep(1), 3u);
  EXPECT_EQ(get_u16le(pdf4 + pdf::kPdfOption), kOptionCancel);
  term.shots.clear();
  put_u16le(p.field("FST", "FR NO"), 1);
  EXPECT_EQ(p.ep(2), 1u);
  EXPECT_TRUE(term.shots.empty()) << "no box";
  EXPECT_EQ(p.tf(), 'F');
  EXPECT_EQ(p.status(), kFsLockFail);
  EXPECT_EQ(p.fi("FST", "FSTONE")->fi_arb.get(), nullptr) << "the CREATE after the OPEN was passed over";
  EXPECT_EQ(get_u32le(pdf4 + pdf::kPdfWarnings), 0u);
}

TEST_F(IiFile, IfExistOfAnUnknownAMissingAndAPresentFile) {
  proc p("FEXIST", {fst(kVIfExist, "NOFILE", {1}).ep(1), fst(kVIfExist, "FSTONE", kNoAction).ep(2),
                    fst(kVCreate, "FSTONE", kOpen).ep(3), fst(kVIfExist, "FSTONE", kNoAction).ep(4)});
  ASSERT_TRUE(p.loaded);
  EXPECT_EQ(p.ep(1), 1u);
  EXPECT_EQ(p.tf(), 'F');
  EXPECT_EQ(p.status(), kFsNoAppl);
  EXPECT_EQ(get_u32le(p.pdf(pdf::PDF4) + pdf::kPdfWarnings), 1u) << "its failure action";
  EXPECT_EQ(p.ep(2), 1u);
  EXPECT_EQ(p.tf(), 'F');
  EXPECT_EQ(p.status(), kIiNoFile);
  EXPECT_EQ(p.ep(3), 1u);
  EXPECT_EQ(p.tf(), 'T') << p.status();
  EXPECT_EQ(p.ep(4), 1u);
  EXPECT_EQ(p.tf(), 'T');
}

TEST_F(IiFile, CloseOpenScratchAndReadAfterClose) {
  proc p("FCLOSE", {fst(kVClose, "FSTKEY").ep(1), fst(kVCreate, "FSTKEY", kOpen).ep(2), fst(kVClose, "FSTKEY").ep(3),
                    fst(kVOpen, "FSTKEY", kOpen).ep(4), read_stmt(kVRead, "FSTKEY", 0, 0, "FS CODE", "FST").ep(5),
                    fst(kVScratch, "FSTKEY", kNoAction).ep(6), fst(kVScratch, "FSTMEM", kNoAction).ep(7),
                    fst(kVScratch, "FSTREL", kNoAction).ep(8)});
  ASSERT_TRUE(p.loaded);
  fi_blk *fi = p.fi("FST", "FSTKEY");
  EXPECT_EQ(p.ep(1), 1u) << "a file never opened is ignored";
  EXPECT_EQ(fi->fi_arb.get(), nullptr);
  ASSERT_EQ(p.ep(2), 1u);
  ASSERT_EQ(p.tf(), 'T') << p.status();
  arb *first = fi->fi_arb.get();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(p.ep(3), 1u);
  EXPECT_EQ(fi->fi_arb.get(), first) << "CLOSE keeps the block";
  // A READ on the closed file fails with the file manager's status.
  std::memcpy(p.rec("FST", "FSTKEY"), "A001", 4);
  EXPECT_EQ(p.ep(5), 1u);
  EXPECT_EQ(p.tf(), 'F');
  EXPECT_NE(p.status(), 0u);
  EXPECT_EQ(p.ep(4), 1u);
  EXPECT_EQ(p.tf(), 'T') << p.status();
  EXPECT_EQ(fi->fi_arb.get(), first) << "OPEN attaches the same access block again";
  EXPECT_EQ(p.ep(6), 1u);
  EXPECT_EQ(p.tf(), 'T') << p.status();
  EXPECT_EQ(p.ep(7), 1u);
  // A memory file never made: the file manager's 200340 counts as done.
  EXPECT_EQ(p.tf(), 'T') << "a file that does not exist is scratched: " << p.status();
  // A disk file never made has neither its data file nor its structure
  // file: nothing to scratch either.
  EXPECT_EQ(p.ep(8), 1u);
  EXPECT_EQ(p.tf(), 'T') << p.status();
}

// A data file that is there with its structure file missing or damaged is
// no file that is not there: SCRATCH fails and the data file stays.
TEST_F(IiFile, ScratchOfADataFileWithoutASoundStructureFileFails) {
  static const struct {
    const char *name;
    bool remove;
  } cases[] = {{"FSCRS1", true}, {"FSCRS2", false}};
  for (const auto &k : cases) {
    SCOPED_TRACE(k.name);
    proc p(k.name, {fst(kVCreate, "FSTONE", kOpen).ep(1), fst(kVClose, "FSTONE").ep(2),
                    fst(kVScratch, "FSTONE", kNoAction).ep(3)});
    ASSERT_TRUE(p.loaded);
    ASSERT_EQ(p.ep(1), 1u);
    ASSERT_EQ(p.tf(), 'T') << p.status();
    EXPECT_EQ(p.ep(2), 1u);
    ii_call c{};
    c.pcb = p.pcb;
    FDB data;
    ii_fi_fdb(&c, p.fi("FST", "FSTONE"), p.fi("FST", "FSTONE")->cfi.get(), &data);
    FDB sf;
    fm_struct_fdb(&data, &sf);
    if (k.remove) {
      ASSERT_TRUE(FM_SCRATCH(&sf, 0)) << sf.status;
    } else {
      ASSERT_TRUE(FM_OPEN(&sf, com->base_scope, 0, 0x0F, 0x0F)) << sf.status;
      len_str n;
      ASSERT_TRUE(fm_nam(sf.fi_arb.get(), &n));
      const std::string os = std::string(n.str.get(), n.len) + ".dat";
      ASSERT_TRUE(FM_CLOSE(sf.fi_arb.get(), 0));
      std::ofstream(os, std::ios::trunc) << "not a structure file";
    }
    EXPECT_EQ(p.ep(3), 1u);
    EXPECT_EQ(p.tf(), 'F');
    if (k.remove) {
      EXPECT_EQ(p.status(), kFsNoStructFile);
    }
    EXPECT_NE(p.status(), kFsNoFile);
    FDB probe = data;
    probe.options |= kFoNoDict;
    EXPECT_TRUE(fm_locate(&probe)) << "the data file stays: " << probe.status;
  }
}

// The NEXT fields are one-shot; a memory file has no database; a design
// file of a system application is version "00".
TEST_F(IiFile, PrepPathConsumesTheNextFields) {
  proc p("FPATH", {fst(kVOpen, "FSTKEY", kOpen).ep(1), fst(kVCreate, "FSTMEM", kOpen).ep(2)});
  ASSERT_TRUE(p.loaded);
  u8 *pdf4 = p.pdf(pdf::PDF4);
  u8 *pdf5 = p.pdf(pdf::PDF5);
  std::memcpy(pdf5 + pdf::kPdfProcessDatabase, "DB5", 3);
  auto fdb_of = [&](const char *file) {
    FDB f;
    std::memcpy(&f, p.fi("FST", file)->cfi.get(), sizeof f);
    return f;
  };
  // NEXT DATABASE serves one statement.
  std::memcpy(pdf4 + pdf::kPdfNextDatabase, "DB9", 3);
  FDB f = fdb_of("FSTKEY");
  prep_path(p.pcb, &f);
  EXPECT_EQ(text(reinterpret_cast<u8 *>(f.path.db), 3), "DB9");
  EXPECT_EQ(text(pdf4 + pdf::kPdfNextDatabase, 3), "   ");
  f = fdb_of("FSTKEY");
  prep_path(p.pcb, &f);
  EXPECT_EQ(text(reinterpret_cast<u8 *>(f.path.db), 3), "DB5");
  // A memory file: blank, and NEXT DATABASE stays for the next statement.
  std::memcpy(pdf4 + pdf::kPdfNextDatabase, "DB9", 3);
  f = fdb_of("FSTMEM");
  prep_path(p.pcb, &f);
  EXPECT_EQ(text(reinterpret_cast<u8 *>(f.path.db), 3), "   ");
  EXPECT_EQ(text(pdf4 + pdf::kPdfNextDatabase, 3), "DB9");
  // A failing OPEN consumes it all the same, and the next language too.
  std::memcpy(pdf4 + pdf::kPdfNextLanguage, "FRA", 3);
  EXPECT_EQ(p.ep(1), 1u);
  EXPECT_EQ(p.tf(), 'F');
  EXPECT_EQ(text(pdf4 + pdf::kPdfNextDatabase, 3), "   ");
  EXPECT_EQ(text(pdf4 + pdf::kPdfNextLanguage, 3), "   ");
  // The memory file is made whatever NEXT DATABASE holds.
  std::memcpy(pdf4 + pdf::kPdfNextDatabase, "DB9", 3);
  EXPECT_EQ(p.ep(2), 1u);
  EXPECT_EQ(p.tf(), 'T') << p.status();
  // A 0AD file for NEXT APPLICATION 0SA takes version "00".
  FDB d = fdb_of("FSTKEY");
  std::memcpy(d.path.app, "0AD", 3);
  std::memcpy(pdf4 + pdf::kPdfNextApplication, "0SA", 3);
  std::memcpy(pdf4 + pdf::kPdfNextVersion, "07", 2);
  prep_path(p.pcb, &d);
  EXPECT_EQ(text(reinterpret_cast<u8 *>(d.path.src_app), 5), "0SA00");
  EXPECT_EQ(text(pdf4 + pdf::kPdfNextApplication, 5), "     ");
}

// OPEN of a 0DO file takes the path of the OLDPATH record in hand.
TEST_F(IiFile, OpenOfA0doFileTakesTheOldpathRecord) {
  proc p("FOLD", {fst(kVCreate, "FSTONE", kOpen).ep(1), file_stmt(kVOpen, "0DO", "DOFILE", kOpen).ep(2)});
  ASSERT_TRUE(p.loaded);
  ASSERT_EQ(p.ep(1), 1u);
  ASSERT_EQ(p.tf(), 'T') << p.status();
  u8 *old = p.rec("0LA", "OLDPATH");
  ASSERT_NE(old, nullptr);
  // An OLDPATH record naming nothing: the open fails.
  std::memset(old, ' ', 28);
  EXPECT_EQ(p.ep(2), 1u);
  EXPECT_EQ(p.tf(), 'F');
  // The path of FSTONE as its create completed it.
  ii_call c{};
  c.pcb = p.pcb;
  FDB f;
  ii_fi_fdb(&c, p.fi("FST", "FSTONE"), p.fi("FST", "FSTONE")->cfi.get(), &f);
  std::memcpy(old, &f.path, 28);
  EXPECT_EQ(p.ep(2), 1u);
  EXPECT_EQ(p.tf(), 'T') << p.status();
}

TEST_F(IiFile, CreateTakesItsSizeHintFromTheSystemDirectory) {
  FDB f{};
  INIT_DB_PATH(&f, "   ", "FST", "00", "FSTKEY", kPathData);
  EXPECT_EQ(ii_size_hint(&f), 0u) << "the record's size field is 0";
  INIT_DB_PATH(&f, "   ", "FST", "00", "NOREC", kPathData);
  EXPECT_EQ(ii_size_hint(&f), 0u) << "no record";
  u8 *r = fm_testing::sysdir_rec("   ", "FST", "SIZED");
  put_u32le(r + 16, 4321);
  ASSERT_TRUE(fm_testing::write_rec(fm_dsysdir_arb, r, kSysdirLen));
  INIT_DB_PATH(&f, "   ", "FST", "00", "SIZED", kPathData);
  EXPECT_EQ(ii_size_hint(&f), 4321u);
  // A design file goes by its source application and version.
  r = fm_testing::sysdir_rec("   ", "FST", "DSIZED");
  std::memcpy(r + 6, "00", 2);
  put_u32le(r + 16, 77);
  ASSERT_TRUE(fm_testing::write_rec(fm_dsysdir_arb, r, kSysdirLen)) << fm_dsysdir_arb->status;
  INIT_SRC_PATH(&f, "FST", "00", "DSIZED", kPathData);
  EXPECT_EQ(ii_size_hint(&f), 77u);
}

}  // namespace ii_fi_test
}  // namespace
