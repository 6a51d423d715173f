// The files of the file statements' tests.
#include "dict/testing/dd_fix_files.h"

#include <gtest/gtest.h>

#include <cstring>

#include "core/com.h"
#include "dict/testing/dd_testing.h"
#include "fms/fms.h"
#include "fms/fms_cat.h"
#include "fms/testing/fm_testing.h"

namespace dd_testing {

namespace {

// The class that other_class puts into FCLASS3's FILE record.
constexpr u8 kClassOther = 3;

// A FILE record of a class the test gives, into the application's FILE
// design file.
void other_class(const file_def &d) {
  std::vector<u8> r = file_rec(d);
  // file_rec fills in the whole record first; only the class byte at 12 is then replaced.
  r[12] = kClassOther;
  // The target is fixed to TST, version "00", whatever the file_def says.
  velt::cat_file fi(INIT_DFI_FDB, "TST", "00");
  ASSERT_TRUE(fi.open(com->base_scope, kFoSysdirOpt, 0x0F, 0x0F)) << fi.status();
  u8 *rec = fm_testing::buf(kFileRecLen);
  std::memcpy(rec, r.data(), kFileRecLen);
  ASSERT_TRUE(fm_testing::write_rec(fi.file(), rec, kFileRecLen)) << fi.file()->status;
}

}  // namespace

// Writes TST's files first, then 0DO and last 0LA. The area numbers are set by hand and must not
// meet: 0DO has 2000001 and 2000002, TST 2000060 to 2000071, 0LA 2000101 and 2000102.
void file_statements(bool oldpath) {
  // Each file takes two numbers in a row, record area then control area. The gap at 2000068 and
  // 2000069 belongs to FCLASS3, which is written apart. FWIDE's 757 bytes are its three groups end
  // to end: 250 + 251 + 256.
  const std::vector<file_def> files = {
      {.name = "FONE", .org = 1, .rec_len = 10, .rec_ano = 2000060, .ctl_ano = 2000061},
      {.name = "FNUM", .org = 2, .rec_len = 12, .rec_ano = 2000062, .ctl_ano = 2000063},
      {.name = "FVAR", .org = 2, .rec_len = 20, .rec_ano = 2000064, .ctl_ano = 2000065, .var = '1'},
      {.name = "FKEY", .org = 3, .rec_len = 40, .rec_ano = 2000066, .ctl_ano = 2000067, .keys = {{1, 1}, {2, 1}}},
      {.name = "FWIDE", .org = 3, .rec_len = 757, .rec_ano = 2000070, .ctl_ano = 2000071},
  };
  // An element's ano must equal its file's rec_ano. fld_no counts occurrences, not rows: FK M1 is
  // 4 with two occurrences, so FK M2 is 6; FW M starts at 1 with 250, so FW S is 251 and FW B 502.
  // Group headers and the group end have no fld_no. FK GRP's 16 bytes are its members' 2 x 3 + 2 +
  // 8, from 20 to 36, where FK GEND stands with length 0.
  const std::vector<elem_def> elems = {
      {.name = "FONE A", .file = "FONE", .seq = 1, .ano = 2000060, .len = 10, .fld_no = 1},
      {.name = "FN BIN", .file = "FNUM", .seq = 1, .ano = 2000062, .type = ET_BIN, .len = 4, .fld_no = 1, .digits = 9},
      {.name = "FN PD",
       .file = "FNUM",
       .seq = 2,
       .ano = 2000062,
       .type = ET_PD,
       .off = 4,
       .len = 4,
       .fld_no = 2,
       .digits = 7},
      {.name = "FV TEXT", .file = "FVAR", .seq = 1, .ano = 2000064, .len = 20, .fld_no = 1},
      {.name = "FK CODE", .file = "FKEY", .seq = 1, .ano = 2000066, .len = 6, .fld_no = 1, .key_no = 0, .key_type = 0},
      {.name = "FK NAME",
       .file = "FKEY",
       .seq = 2,
       .ano = 2000066,
       .off = 6,
       .len = 10,
       .fld_no = 2,
       .key_no = 1,
       .key_type = 1},
      {.name = "FK NOTE", .file = "FKEY", .seq = 3, .ano = 2000066, .off = 16, .len = 4, .fld_no = 3},
      {.name = "FK GRP",
       .file = "FKEY",
       .seq = 4,
       .ano = 2000066,
       .cls = kFcGroup,
       .base = "FK GEND",
       .type = ET_ALP_ITEM,
       .off = 20,
       .len = 16},
      {.name = "FK M1", .file = "FKEY", .seq = 5, .ano = 2000066, .off = 20, .len = 3, .occurs = 2, .fld_no = 4},
      {.name = "FK SUB",
       .file = "FKEY",
       .seq = 6,
       .ano = 2000066,
       .cls = kFcGroup,
       .base = "FK M2",
       .off = 26,
       .len = 2},
      {.name = "FK M2", .file = "FKEY", .seq = 7, .ano = 2000066, .off = 26, .len = 2, .fld_no = 6},
      {.name = "FK DT",
       .file = "FKEY",
       .seq = 8,
       .ano = 2000066,
       .type = ET_DATE_BIN,
       .off = 28,
       .len = 8,
       .fld_no = 7},
      {.name = "FK GEND", .file = "FKEY", .seq = 9, .ano = 2000066, .cls = kFcGroupEnd, .off = 36, .len = 0},
      {.name = "FK BADG",
       .file = "FKEY",
       .seq = 10,
       .ano = 2000066,
       .cls = kFcGroup,
       .base = "FK NONE",
       .type = ET_ALP_ITEM,
       .off = 16,
       .len = 4},
      {.name = "FC3 A", .file = "FCLASS3", .seq = 1, .ano = 2000068, .len = 4, .fld_no = 1},
      // Groups at and beyond the interpreter's 250 segments and 255 bytes.
      {.name = "FW MAX",
       .file = "FWIDE",
       .seq = 1,
       .ano = 2000070,
       .cls = kFcGroup,
       .base = "FW M",
       .type = ET_ALP_ITEM,
       .len = 250},
      {.name = "FW M", .file = "FWIDE", .seq = 2, .ano = 2000070, .len = 1, .occurs = 250, .fld_no = 1},
      {.name = "FW SEGS",
       .file = "FWIDE",
       .seq = 3,
       .ano = 2000070,
       .cls = kFcGroup,
       .base = "FW S",
       .type = ET_ALP_ITEM,
       .off = 250,
       .len = 251},
      {.name = "FW S", .file = "FWIDE", .seq = 4, .ano = 2000070, .off = 250, .len = 1, .occurs = 251, .fld_no = 251},
      {.name = "FW BYTES",
       .file = "FWIDE",
       .seq = 5,
       .ano = 2000070,
       .cls = kFcGroup,
       .base = "FW B",
       .type = ET_ALP_ITEM,
       .off = 501,
       .len = 256},
      {.name = "FW B", .file = "FWIDE", .seq = 6, .ano = 2000070, .off = 501, .len = 256, .fld_no = 502},
  };
  ASSERT_NO_FATAL_FAILURE(write_design("TST", "00", files, elems));
  // FCLASS3 has its element FC3 A in the list above, but its FILE record comes from here because
  // it needs the other class. other_class opens TST's FILE design file, so that file has to exist
  // by now.
  ASSERT_NO_FATAL_FAILURE(
      other_class({.name = "FCLASS3", .org = 2, .rec_len = 4, .rec_ano = 2000068, .ctl_ano = 2000069}));
  // The application comes before its design files, which file_statements_memory then writes.
  ASSERT_NO_FATAL_FAILURE(application("0DO", "00"));
  ASSERT_NO_FATAL_FAILURE(file_statements_memory());
  std::vector<file_def> la;
  // Numbered above the predefined fields' areas.
  std::vector<elem_def> la_elems;
  // Without oldpath both lists stay empty, but write_design still runs for 0LA, so the application
  // has its design files and only OLDPATH is missing.
  if (oldpath) {
    la.push_back({.name = "OLDPATH", .org = 1, .rec_len = 28, .rec_ano = 2000101, .ctl_ano = 2000102});
    la_elems.push_back({.name = "OLD PATH", .file = "OLDPATH", .seq = 1, .ano = 2000101, .len = 28, .fld_no = 1});
  }
  ASSERT_NO_FATAL_FAILURE(write_design("0LA", "00", la, la_elems));
}

void file_statements_memory() {
  // kClassMemory is what sets this call apart from those for TST and 0LA, which leave the class at
  // its default. The 0DO application must already be there, as it is in a copied root.
  ASSERT_NO_FATAL_FAILURE(write_design(
      "0DO", "00", {{.name = "DOFILE", .org = 1, .rec_len = 10, .rec_ano = 2000001, .ctl_ano = 2000002}},
      {{.name = "FD A", .file = "DOFILE", .seq = 1, .ano = 2000001, .len = 10, .fld_no = 1}}, kClassMemory));
}

}  // namespace dd_testing
