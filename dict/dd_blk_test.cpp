// The compile call's set-up and wind-down and its findings, on design files
// of the native driver.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/com.h"
#include "core/mark.h"
#include "core/ut.h"
#include "dict/dd.h"
#include "dict/testing/dd_testing.h"
#include "fms/fm.h"
#include "fms/la.h"

namespace {

// The kits of this program forget all they keep of an earlier start: each
// test starts afresh, run whole as well as one a process.
[[maybe_unused]] const bool g_fresh_starts = (dd_testing::fresh_starts = true);

using dd_testing::app_fixture;

// System errors reported while one lives, answered continue.
struct reports {
  // Static because the hook is a plain function pointer and its lambda cannot capture the object.
  // Two living objects would therefore share one target.
  static inline std::string *seen = nullptr;
  std::string texts;
  // Collects each report's text from ut_dbg, with a bar after it, so a test can search for a part
  // of it. The target is set before the hook that writes to it.
  reports() {
    seen = &texts;
    velt::sys_err_box_cancel_point = [](const char *, u32) {
      *seen += std::string(ut_dbg) + "|";
      return false;
    };
  }
  // Runs before texts is destroyed, so no later report is appended to a dead string.
  ~reports() { velt::sys_err_box_cancel_point = nullptr; }
};

// Asks la_xlate for the text, so the tests compare with the catalogue and do not repeat its
// wording. The null pointer says that the class is not wanted.
std::string text_of(u32 number) {
  char buf[kMsg2TextLen];
  len_str out{kMsg2TextLen, 0, buf};
  std::memset(buf, ' ', sizeof buf);
  const u32 n = la_xlate(number, &out, nullptr);
  return std::string(buf, n);
}

// Walks the file system's own list of physical files, which shows whether a file was really opened
// or closed, whatever the register says.
u32 physical_files() {
  u32 n = 0;
  for (PFB *p = velt::lst_first<PFB>(fm_pfb); p != nullptr; p = velt::lst_next(p, &PFB::all_link)) ++n;
  return n;
}

// Counts the rows of the register. An empty register fails at fm_start and gives 0, and this works
// after dd_end too because the register file itself stays open.
u32 open_records() {
  arb *o = velt::dd::open_arb;
  dd_open_rec r{};
  o->key_num = 0;
  o->key_end = nullptr;
  o->options = kAoFirst;
  if (!fm_start(o)) return 0;
  u32 n = 0;
  for (;;) {
    o->rec = reinterpret_cast<u8 *>(&r);
    o->options = 0;
    if (!fm_rdnxt(o)) break;
    ++n;
  }
  return n;
}

TEST(DdErr, MessagesCountRaiseTheClassAndCarryKindNameAndText) {
  dd_blk b;
  app_fixture f;
  ASSERT_NO_FATAL_FAILURE(f.build(&b));
  // The name has 22 letters, but as a file it must be cut to ABCDEFGH and blank-filled; the field
  // name below is kept whole.
  dd_err(&b, 100040, kDdFile, "ABCDEFGHIJKLMNOPQRSTUV");
  dd_err(&b, 100045, kDdField, "FIELD_NAME_OF_22_CHARS");
  const auto m1 = dd_testing::read_msg1(f.msg.m1, "TST00TESTFILE");
  ASSERT_TRUE(m1.found);
  // dd_begin put the row with a count of 0, so two messages make 2. Their classes are 1 and 2, and
  // the higher one stays.
  EXPECT_EQ(m1.count, 2u);
  EXPECT_EQ(m1.max_class, 2u);
  const auto m2 = dd_testing::read_msg2(f.msg.m2);
  ASSERT_EQ(m2.size(), 2u);
  static const struct {
    u32 seq;
    u8 kind;
    const char *obj;
    u32 number;
    u16 cls;
  } want[] = {
      {1, kDdFile, "ABCDEFGH              ", 100040, 1},
      {2, kDdField, "FIELD_NAME_OF_22_CHARS", 100045, 2},
  };
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(m2[i].seq, want[i].seq);
    EXPECT_EQ(m2[i].kind, want[i].kind);
    EXPECT_EQ(m2[i].obj, want[i].obj);
    EXPECT_EQ(m2[i].number, want[i].number);
    EXPECT_EQ(m2[i].cls, want[i].cls);
    // Comparing whole strings checks text_len as well as the text.
    EXPECT_EQ(m2[i].text, text_of(want[i].number));
    EXPECT_FALSE(m2[i].text.empty());
  }
  velt::dd_end(&b);
}

// The restructure's routine stores the number and no object; the class of
// MESSAGE1 is the highest of all its writers'.
TEST(DdErr, DbErrStoresTheNumberAndClearsKindAndName) {
  dd_blk b;
  app_fixture f;
  ASSERT_NO_FATAL_FAILURE(f.build(&b));
  // The message of class 2 comes first, so the class 1 message that follows shows that the highest
  // class is not lowered.
  dd_err(&b, 100045, kDdField, "FIELD_NAME_OF_22_CHARS");
  FDB fdb{};
  INIT_SRC_PATH(&fdb, "TST", "00", "TESTFILE", kPathData);
  // Set after INIT_SRC_PATH so that the database name is not overwritten by the path's set-up.
  std::memcpy(fdb.path.db, "DB1", 3);
  db_err(100040, &fdb.path, f.msg.m1, f.msg.m2);
  const auto m1 = dd_testing::read_msg1(f.msg.m1, "TST00TESTFILE");
  // A count of 2 proves that db_err built the same 13-character key from the path as dd_err took
  // from the block.
  EXPECT_EQ(m1.count, 2u);
  EXPECT_EQ(m1.max_class, 2u);
  const auto m2 = dd_testing::read_msg2(f.msg.m2);
  ASSERT_EQ(m2.size(), 2u);
  EXPECT_EQ(m2[1].number, 100040u);
  EXPECT_EQ(m2[1].kind, 0);
  EXPECT_EQ(m2[1].obj, std::string(22, ' '));
  EXPECT_EQ(m2[1].text, text_of(100040));
  velt::dd_end(&b);
}

TEST(DdBegin, ASecondCallWhileMessage1HoldsTheKeyIsAFatalReport) {
  dd_blk b;
  app_fixture f;
  ASSERT_NO_FATAL_FAILURE(f.build(&b));
  // Winds the first call down but leaves its MESSAGE1 row in place, and that row is what the
  // second call runs into.
  velt::dd_end(&b);
  reports r;
  dd_blk again;
  // The put of the same unique key fails; with the report answered continue, dd_begin returns
  // false instead of ending the program.
  EXPECT_FALSE(velt::dd_begin(&again, nullptr, "TST00TESTFILE", f.msg.m1, f.msg.m2));
  EXPECT_NE(r.texts.find("Bad MSG1 read "), std::string::npos) << r.texts;
  velt::dd_end(&again);
}

TEST(DdBegin, ADesignFileOpensOnceAndNoneStaysOpenAfterTheCall) {
  dd_blk b;
  app_fixture f;
  ASSERT_NO_FATAL_FAILURE(f.build(&b));
  // Taken while the call is active, so it includes the design files and the work files.
  const u32 during = physical_files();
  // One row for each of the seven entries of kDesign, TOKEN included, since the fixture supplies
  // it.
  EXPECT_EQ(open_records(), 7u);
  dd_fdb d{};
  KDB kdb[kCatKeys];
  SDB sdb[kCatSegs];
  INIT_DDOM_FDB(&d.fdb, kdb, sdb, "TST", "00");
  // A fresh descriptor for DOMAIN yields the arb the block already has; the unchanged counts below
  // show that nothing was opened for it.
  EXPECT_EQ(open_dsgn_fi(&d.fdb, "TST00"), b.dom);
  EXPECT_EQ(open_records(), 7u);
  EXPECT_EQ(physical_files(), during);
  velt::dd_end(&b);
  EXPECT_EQ(open_records(), 0u);
  // Exactly the seven design files go; the work files of the call remain open.
  EXPECT_EQ(physical_files(), during - 7);
  EXPECT_EQ(b.dom, nullptr);
}

// An application without ELEMENT, FILE and BITMAP files gets them created,
// each with its structure file from the 0AD dictionary.
TEST(DdBegin, MissingElementFileAndBitmapFilesAreCreated) {
  ASSERT_NO_FATAL_FAILURE(dd_testing::native_root());
  ASSERT_NO_FATAL_FAILURE(dd_testing::dictionary_0ad());
  ASSERT_NO_FATAL_FAILURE(dd_testing::application("TST", "00"));
  // These are the four files that kDesign does not create, so they must exist beforehand.
  for (const char *file : {"DOMAIN", "FIELD", "RECORD", "TOKEN"})
    ASSERT_NO_FATAL_FAILURE(dd_testing::design_file("TST", "00", file));
  dd_testing::messages m;
  ASSERT_NO_FATAL_FAILURE(dd_testing::message_files("TST", "00", &m));
  dd_blk b;
  ASSERT_TRUE(velt::dd_begin(&b, nullptr, "TST00TESTFILE", m.m1, m.m2));
  EXPECT_NE(b.elem, nullptr);
  EXPECT_NE(b.fi, nullptr);
  EXPECT_NE(b.bitmap, nullptr);
  // Creating a file is not a finding: no message is counted.
  EXPECT_EQ(dd_testing::read_msg1(m.m1, "TST00TESTFILE").count, 0u);
  velt::dd_end(&b);
  using init_fn = void (*)(FDB *, KDB *, SDB *, const char *, const char *);
  // Looks for the files after dd_end, so they must have outlived the call.
  for (init_fn init : {init_fn{INIT_DELEM_FDB}, init_fn{INIT_DFI_FDB}, init_fn{INIT_DBITMAP_FDB}}) {
    velt::cat_file c(init, "TST", "00");
    FDB sf;
    velt::fm_struct_fdb(c.fdb(), &sf);
    EXPECT_TRUE(fm_locate(c.fdb())) << c.fdb()->path.file;
    EXPECT_TRUE(fm_locate(&sf)) << c.fdb()->path.file;
  }
}

// A missing RECORD file: the fatal report, then message 100160 when the
// report is answered continue; with nobody to answer, the report cancels.
TEST(DdBegin, AMissingRecordFileIsReportedThenRecordedOrCancels) {
  ASSERT_NO_FATAL_FAILURE(dd_testing::native_root());
  ASSERT_NO_FATAL_FAILURE(dd_testing::dictionary_0ad());
  ASSERT_NO_FATAL_FAILURE(dd_testing::application("TST", "00"));
  for (const char *file : {"ELEMENT", "DOMAIN", "FIELD", "FILE", "BITMAP", "TOKEN"})
    ASSERT_NO_FATAL_FAILURE(dd_testing::design_file("TST", "00", file));
  // Static so that the captureless function given to MARK below can use it.
  static dd_testing::messages m;
  ASSERT_NO_FATAL_FAILURE(dd_testing::message_files("TST", "00", &m));
  {
    reports r;
    dd_blk b;
    // The report is answered continue, so the call gets as far as recording the message.
    EXPECT_FALSE(velt::dd_begin(&b, nullptr, "TST00TESTFILE", m.m1, m.m2));
    velt::dd_end(&b);
    EXPECT_NE(r.texts.find("Cannot open RECORD file "), std::string::npos) << r.texts;
    const auto m2 = dd_testing::read_msg2(m.m2);
    ASSERT_EQ(m2.size(), 1u);
    EXPECT_EQ(m2[0].number, 100160u);
    EXPECT_EQ(m2[0].kind, kDdFile);
    // open_design passes no name, so the object is blank; the slot's file is told by the number
    // alone.
    EXPECT_EQ(m2[0].obj, std::string(22, ' '));
  }
  testing::internal::CaptureStderr();
  // No reports object lives here, so the hook is null and the report cancels. MARK catches that
  // and returns the way the call ended.
  const u32 status = MARK(
      kMarkNested,
      +[](void *) {
        dd_blk b;
        // Uses another 13-character key because MESSAGE1 already holds TST00TESTFILE, which would
        // stop the call before it reached the RECORD file.
        velt::dd_begin(&b, nullptr, "TST00SECOND  ", m.m1, m.m2);
        ADD_FAILURE() << "the report went on";
      },
      nullptr, ut_cleanup);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, kEndCancel);
  EXPECT_NE(err.find("Cannot open RECORD file "), std::string::npos) << err;
}

}  // namespace
