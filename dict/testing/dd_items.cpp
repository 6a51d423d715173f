// The compiled dictionaries of the attribute and screen item statements'
// tests.
#include "dict/testing/dd_items.h"

#include <vector>

#include "dict/testing/dd_testing.h"

namespace dd_testing {

// Each element row repeats its file's name and that file's rec_ano, so the two tables must change
// together: 2000092 ties AF CODE to AF. Sequences start again at 1 in each file.
void attr_files() {
  // A keys pair matches the key element's sequence and its number of fields: {1, 1} is the single
  // field at sequence 1, ATTRFILE ID or BIGKEY ID.
  const std::vector<file_def> files = {
      {.name = "ATTRFILE", .org = kOrgKeyed, .rec_len = 40, .rec_ano = 2000090, .ctl_ano = 2000091, .keys = {{1, 1}}},
      {.name = "AF", .rec_len = 24, .rec_ano = 2000092, .ctl_ano = 2000093},
      {.name = "CLASHF", .rec_len = 20, .rec_ano = 2000094, .ctl_ano = 2000095},
      {.name = "BIGKEY", .org = kOrgKeyed, .rec_len = 140, .rec_ano = 2000096, .ctl_ano = 2000097, .keys = {{1, 1}}},
  };
  // The group, its end, the substring and the synonym take no bytes of their own and so have no
  // fld_no. The group stands directly before its member and the end directly after it (sequences
  // 3, 4 and 5), and its offset 16 and length 4 are those of ATTRFILE NUM. The numbered fields
  // fill the record: 6 + 10 + 4 + 20 = 40.
  const std::vector<elem_def> elems = {
      {.name = "ATTRFILE ID",
       .file = "ATTRFILE",
       .seq = 1,
       .ano = 2000090,
       .off = 0,
       .len = 6,
       .fld_no = 1,
       .key_no = 0,
       .key_type = 0},
      {.name = "ATTRFILE ABCDEFGHIJKLM",
       .file = "ATTRFILE",
       .seq = 2,
       .ano = 2000090,
       .off = 6,
       .len = 10,
       .fld_no = 2},
      {.name = "ATTRFILE GRP",
       .file = "ATTRFILE",
       .seq = 3,
       .ano = 2000090,
       .cls = kFcGroup,
       .base = "ATTRFILE NUM",
       .off = 16,
       .len = 4},
      {.name = "ATTRFILE NUM",
       .file = "ATTRFILE",
       .seq = 4,
       .ano = 2000090,
       .type = ET_BIN,
       .off = 16,
       .len = 4,
       .fld_no = 3,
       .digits = 9},
      {.name = "ATTRFILE GRP END",
       .file = "ATTRFILE",
       .seq = 5,
       .ano = 2000090,
       .cls = kFcGroupEnd,
       .base = "ATTRFILE GRP"},
      {.name = "ATTRFILE SUB",
       .file = "ATTRFILE",
       .seq = 6,
       .ano = 2000090,
       .cls = kFcSubstr,
       .base = "ATTRFILE ID",
       .off = 2,
       .len = 2},
      {.name = "ATTRFILE SYN",
       .file = "ATTRFILE",
       .seq = 7,
       .ano = 2000090,
       .cls = kFcSynonym,
       .base = "ATTRFILE ID",
       .len = 6},
      {.name = "ATTRFILE NOTE", .file = "ATTRFILE", .seq = 8, .ano = 2000090, .off = 20, .len = 20, .fld_no = 4},
      {.name = "AF ABCDEFGHIJKLMNOPQRS", .file = "AF", .seq = 1, .ano = 2000092, .off = 0, .len = 10, .fld_no = 1},
      {.name = "AF CODE", .file = "AF", .seq = 2, .ano = 2000092, .off = 10, .len = 4, .fld_no = 2},
      {.name = "CLASHF ATTRIBUTENAMES1", .file = "CLASHF", .seq = 1, .ano = 2000094, .len = 10, .fld_no = 1},
      {.name = "CLASHF ATTRIBUTENAMES2", .file = "CLASHF", .seq = 2, .ano = 2000094, .off = 10, .len = 10, .fld_no = 2},
      {.name = "BIGKEY ID",
       .file = "BIGKEY",
       .seq = 1,
       .ano = 2000096,
       .len = 130,
       .fld_no = 1,
       .key_no = 0,
       .key_type = 0},
      {.name = "BIGKEY NOTE", .file = "BIGKEY", .seq = 2, .ano = 2000096, .off = 130, .len = 10, .fld_no = 2},
  };
  ASSERT_NO_FATAL_FAILURE(write_design("TST", "00", files, elems));
}

// Writes to two applications, the file to 0LA and the work field to TST. A failed write of the
// file ends the function before the work field is written.
void screen_files() {
  const std::vector<file_def> files = {{.name = "DEFINE", .rec_len = 115, .rec_ano = 1000091, .ctl_ano = 1000092}};
  struct fld {
    const char *name;
    u16 off, len;
    bool binary;
  };
  // The order of the rows sets the element and field numbers, so a row put in the middle renumbers
  // those after it. Bytes 108, 110 and 111 belong to no row.
  static const fld kFields[] = {
      {"DEFINE ROW", 0, 4, true},          {"DEFINE COLUMN", 4, 4, true},      {"DEFINE ROWS", 8, 4, true},
      {"DEFINE COLUMNS", 12, 4, true},     {"DEFINE DSPL AP", 16, 3, false},   {"DEFINE DSPL FIELD", 19, 22, false},
      {"DEFINE MASK", 41, 60, false},      {"DEFINE NUM MASK", 101, 1, false}, {"DEFINE INPUT", 102, 1, false},
      {"DEFINE BIT4", 103, 1, false},      {"DEFINE HIDDEN", 104, 1, false},   {"DEFINE ULINE", 105, 1, false},
      {"DEFINE BRIGHT", 106, 1, false},    {"DEFINE INVERSE", 107, 1, false},  {"DEFINE BLANK OK", 109, 1, false},
      {"DEFINE NUM OPTION", 112, 1, true}, {"DEFINE NUM DSPL", 113, 1, false}, {"DEFINE RESERVED", 114, 1, false},
  };
  std::vector<elem_def> elems;
  u32 seq = 0;
  for (const fld &f : kFields) {
    ++seq;
    // With no group in the file, sequence and field number run together. A binary field gets 9
    // digits for 4 bytes, as DEFINE ROW, and 1 for a single byte, as DEFINE NUM OPTION; character
    // fields get 0.
    elems.push_back({.name = f.name,
                     .file = "DEFINE",
                     .seq = seq,
                     .ano = 1000091,
                     .type = f.binary ? cnv_type{ET_BIN} : cnv_type{ET_ALP},
                     .off = f.off,
                     .len = f.len,
                     .fld_no = static_cast<u16>(seq),
                     .digits = static_cast<u8>(f.binary ? (f.len == 1 ? 1 : 9) : 0)});
  }
  ASSERT_NO_FATAL_FAILURE(write_design("0LA", "00", files, elems));
  // A work field of usage type 1, which OK INPUT refuses.
  ASSERT_NO_FATAL_FAILURE(
      write_design("TST", "00", {}, {{.name = "WUSAGE1", .ano = 4000090, .len = 4, .usage = 1, .wrk = '1'}}));
}

}  // namespace dd_testing
