// Writing a statement group back into the statement file.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "compile/sc.h"
#include "compile/testing/sc_testing.h"
#include "core/com.h"
#include "dict/testing/dd_testing.h"
#include "dict/testing/se_fixture.h"
#include "editor/se.h"
#include "editor/testing/se_kit.h"
#include "fms/fms_cat.h"
#include "fms/fms_int.h"
#include "fms/testing/fm_testing.h"
#include "types/num.h"

namespace {

using sc_testing::stmt;

// The root with application ABC and its statement file, made once a
// program; the editor's dictionary files open for each test.
class SeSave : public ::testing::Test {
 protected:
  void SetUp() override {
    static bool ready = false;
    if (!ready) {
      ASSERT_NO_FATAL_FAILURE(dd_testing::native_root());
      ASSERT_NO_FATAL_FAILURE(dd_testing::se_application());
      ASSERT_NO_FATAL_FAILURE(sc_testing::dictionary_entry("STMT", 951));
      cv_num_register();
      se_init();
      ready = true;
    }
    ASSERT_EQ(velt::se_text_begin("ABC", "00"), 0);
  }
  void TearDown() override { velt::se_text_end(); }
};

std::string bytes(const stmt &s) { return std::string(reinterpret_cast<const char *>(s.rec), dstmt::kLen) + "|"; }

// The group of TPROC's event point 1 saved over three old lines: its header
// and the new lines numbered from 100, the token literal back to its
// number; the group of event point 2 beside it untouched.
TEST_F(SeSave, TheGroupTakesThePlaceOfItsOldRecordsAlone) {
  const stmt old(0), other = stmt(0).ep(2).text(0, "KEPT", 64);
  ASSERT_NO_FATAL_FAILURE(sc_testing::write_stmts(
      {sc_testing::header_of(old), old, old, old, sc_testing::header_of(other), other}, "ABC", "00"));

  stmt set(69), note(0);
  set.ref(0, "ABC", "COLOUR", 0, 2).lit(30, "GREEN");
  note.text(0, "NEW", 64);
  velt::cat_file f(INIT_DSTMT_FDB, "ABC", "00");
  ASSERT_TRUE(f.open(com->base_scope, kFoSysdirOpt, 0x0F, 0x0F)) << f.status();
  const u8 *lines[] = {set.rec, note.rec};
  ASSERT_TRUE(se_save_group(f.file(), old.rec, lines, 2)) << f.file()->status;

  stmt set_saved = set;
  set_saved.seq(100).lit(30, "02");
  const std::string want = bytes(sc_testing::header_of(old)) + bytes(set_saved) + bytes(stmt(note).seq(200)) +
                           bytes(sc_testing::header_of(other)) + bytes(stmt(other).seq(600));
  EXPECT_EQ(fm_testing::records(f.file()), want);
}

using se_kit::failing_change;

// A save refused part way leaves the stored group as it was and says so
// with the refusal's status; the same save then goes through.
TEST_F(SeSave, ARefusedSaveLeavesTheStoredGroupAsItWas) {
  const stmt a = stmt(0).ep(3).text(0, "A", 64).seq(100), b = stmt(a).text(0, "B", 64).seq(200),
             c = stmt(a).text(0, "C", 64).seq(300);
  const stmt other = stmt(0).ep(4).text(0, "KEPT", 64).seq(600);
  ASSERT_NO_FATAL_FAILURE(
      sc_testing::write_stmts({sc_testing::header_of(a), a, b, c, sc_testing::header_of(other), other}, "ABC", "00"));
  velt::cat_file f(INIT_DSTMT_FDB, "ABC", "00");
  ASSERT_TRUE(f.open(com->base_scope, kFoSysdirOpt, 0x0F, 0x0F)) << f.status();
  const std::string stored = fm_testing::records(f.file());

  stmt added = stmt(a).text(0, "ADDED", 64);
  const u8 *lines[] = {a.rec, added.rec, b.rec, c.rec};
  struct {
    u32 del_at, write_at;
  } const cases[] = {{1, 0}, {3, 0}, {0, 1}, {0, 3}, {0, 5}};
  for (const auto &k : cases) {
    SCOPED_TRACE("delete " + std::to_string(k.del_at) + " write " + std::to_string(k.write_at));
    {
      failing_change fault(f.file(), k.del_at, k.write_at);
      EXPECT_FALSE(se_save_group(f.file(), a.rec, lines, 4));
      EXPECT_EQ(f.file()->status, 22u);
    }
    EXPECT_EQ(fm_testing::records(f.file()), stored);
  }
  ASSERT_TRUE(se_save_group(f.file(), a.rec, lines, 4)) << f.file()->status;
  const std::string old_group = bytes(sc_testing::header_of(a)) + bytes(a) + bytes(b) + bytes(c);
  std::string want = stored;
  ASSERT_NE(want.find(old_group), std::string::npos);
  want.replace(want.find(old_group), old_group.size(),
               bytes(sc_testing::header_of(a)) + bytes(a) + bytes(stmt(added).seq(200)) + bytes(stmt(b).seq(300)) +
                   bytes(stmt(c).seq(400)));
  EXPECT_EQ(fm_testing::records(f.file()), want);
}

}  // namespace
