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
#include "fms/fms_cat.h"
#include "fms/testing/fm_testing.h"
#include "types/num.h"

namespace {

using sc_testing::stmt;

std::string bytes(const stmt &s) { return std::string(reinterpret_cast<const char *>(s.rec), dstmt::kLen) + "|"; }

// The group of TPROC's event point 1 saved over three old lines: its header
// and the new lines numbered from 100, the token literal back to its
// number; the group of event point 2 beside it untouched.
TEST(SeSave, TheGroupTakesThePlaceOfItsOldRecordsAlone) {
  ASSERT_NO_FATAL_FAILURE(dd_testing::native_root());
  ASSERT_NO_FATAL_FAILURE(dd_testing::se_application());
  ASSERT_NO_FATAL_FAILURE(sc_testing::dictionary_entry("STMT", 951));
  cv_num_register();
  se_init();
  ASSERT_EQ(velt::se_text_begin("ABC", "00"), 0);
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
  velt::se_text_end();
}

}  // namespace
