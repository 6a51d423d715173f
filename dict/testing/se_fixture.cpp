/*
 * Builds the ABC and 0LA applications in the data root as design records, then runs the dictionary
 * compile over them, so each step relies on records written by the ones before it. Domains come
 * first, then the tokens, records and fields that name them, and the compile last. The PROCESS
 * file is made separately, after its entries are in the 0AD dictionary. A fatal gtest assertion
 * returns only from the function it stands in, so helper calls are wrapped in
 * ASSERT_NO_FATAL_FAILURE to stop the whole build at the first failure.
 */
#include "dict/testing/se_fixture.h"

#include <cstring>
#include <string>

#include "core/com.h"
#include "core/mm.h"
#include "core/ut.h"
#include "dict/dd.h"
#include "dict/testing/dd_files.h"
#include "dict/testing/dd_testing.h"
#include "fms/fm.h"
#include "fms/fms_cat.h"
#include "fms/testing/fm_testing.h"

namespace dd_testing {
namespace {

// 0AD's FILE and ELEMENT entries of the PROCESS design file, which the
// create of its structure file reads.
void process_0ad() {
  velt::cat_file fi(INIT_DFI_FDB, "0AD", "00");
  velt::cat_file el(INIT_DELEM_FDB, "0AD", "00");
  // Both files are opened, not created, so 0AD's dictionary must already be in the root.
  ASSERT_TRUE(fi.open(com->base_scope, kFoSysdirOpt | kFoNoDict, 0x0F, 0x0F)) << fi.status();
  ASSERT_TRUE(el.open(com->base_scope, kFoSysdirOpt | kFoNoDict, 0x0F, 0x0F)) << el.status();
  // The same eight bytes, a zero word and then the fixed structure date, go into both dates of the
  // FILE record and the compile stamp of the ELEMENT record, so the three agree.
  const u32 date[2] = {0, fixed_struct_date("PROCESS")};
  u8 *r = fm_testing::buf(kFileRecLen);
  SET_BLANK(r, kFileRecLen);
  ut_cpy_fill(r, "PROCESS", 8);
  r[12] = kClassDisk;
  // Both numbers are 950 because the file has one element; elem_no and add_stamp[0] below must
  // change with them.
  velt::put_u32le(r + kFiElemNo1, 950);
  velt::put_u32le(r + kFiElemNo2, 950);
  std::memcpy(r + kFiCmplDate, date, 8);
  std::memcpy(r + kFiStructDate, date, 8);
  ASSERT_TRUE(fm_testing::write_rec(fi.file(), r, kFileRecLen)) << fi.file()->status;
  auto *e = reinterpret_cast<DELEM *>(fm_testing::buf(sizeof(DELEM)));
  SET_BLANK(e, sizeof *e);
  e->elem_no = 950;
  // The flag is the character '0', not a binary zero.
  e->wrk_flag = '0';
  ut_cpy_fill(e->elem_name, "PROCESS_KEY", sizeof e->elem_name);
  ut_cpy_fill(e->fi_name, "PROCESS", sizeof e->fi_name);
  e->seq_no = 1;
  e->add_stamp[0] = 950;
  e->add_stamp[1] = 0x0AD;
  std::memcpy(e->cmpl_stamp, date, 8);
  ASSERT_TRUE(fm_testing::write_rec(el.file(), e, sizeof *e)) << el.file()->status;
}

// A design file with its structure file, as the design tools make it.
void made(velt::cat_file *f, const char *app, const char *name) {
  // The caller must have built f for the same app and name; nothing here compares them. After the
  // create, f is open and ready for writing.
  ASSERT_NO_FATAL_FAILURE(sysdir(app, "00", name));
  ASSERT_TRUE(f->create(com->base_scope, 0, kFoCreateOpen, 0x0F, 0x0F)) << name << " " << f->status();
}

// The application's design files as the design tools leave them: ELEMENT,
// FILE and BITMAP are the compile's to make.
void design_app(const char *app) {
  ASSERT_NO_FATAL_FAILURE(application(app, "00"));
  for (const char *f : {"DOMAIN", "FIELD", "RECORD"}) ASSERT_NO_FATAL_FAILURE(design_file(app, "00", f));
  ASSERT_NO_FATAL_FAILURE(sysdir(app, "00", "INITIAL"));
  velt::cat_file t(INIT_DTOKEN_FDB, app, "00");
  ASSERT_NO_FATAL_FAILURE(made(&t, app, "TOKEN"));
}

// The dictionary compile of each name (a file, or "*" for the work fields).
void compiled(const char *app, std::initializer_list<const char *> names) {
  for (const char *n : names) {
    const velt::dd_outcome o = velt::dd_compile(app, "00", n);
    ASSERT_TRUE(o.written) << app << " " << n << ": " << numbers(o);
    // A compile that wrote its file still fails here if numbers(o) gives anything.
    ASSERT_EQ(numbers(o), "") << app << " " << n;
  }
}

}  // namespace

// A failure returns early and leaves the records written so far in the root.
void se_application() {
  ASSERT_NO_FATAL_FAILURE(dictionary_0ad());
  ASSERT_NO_FATAL_FAILURE(design_app("ABC"));
  // N9's nine digits reach 999999999, which fits a 4-byte binary; COLOUR's ten X's match its token
  // length of 10.
  ASSERT_NO_FATAL_FAILURE(add_domains("ABC", {
                                                 {"A4", 4, 1, "", "", 4},
                                                 {"A10", 4, 1, "", "", 10},
                                                 {"A16", 4, 1, "", "", 16},
                                                 {"A20", 4, 1, "", "", 20},
                                                 {"A32", 4, 1, "", "", 32},
                                                 {"N9", 1, 1, "999999999"},
                                                 {"COLOUR", 4, 2, "**XXXXXXXXXX"},
                                                 {"DATE", 2, 1, "08070605"},
                                                 {"FLAG", 3, 1, ""},
                                             }));
  // Order matters: the tokens count from 1, so BLUE is 3, and an insertion would renumber those
  // after it.
  ASSERT_NO_FATAL_FAILURE(add_tokens("ABC", "COLOUR", {"RED", "GREEN", "BLUE"}));
  ASSERT_NO_FATAL_FAILURE(add_records("ABC", {
                                                 {.name = "CUST1", .org = kOrgRelative},
                                                 {.name = "CUST2", .org = kOrgSequential},
                                                 {.name = "CUST3", .org = kOrgKeyed},
                                             }));
  // The sixth value is the number of occurrences: 5 makes NAMES five alpha 10 items. Each domain
  // named here must be among those added above.
  ASSERT_NO_FATAL_FAILURE(add_fields("ABC", {
                                                {"C1 KEY", "CUST1", 1, kFcDomain, "A4", 1, 0, 0},
                                                {"C1 DATA", "CUST1", 2, kFcDomain, "A16"},
                                                {"C2 KEY", "CUST2", 1, kFcDomain, "A4", 1, 0, 0},
                                                {"C2 DATA", "CUST2", 2, kFcDomain, "A16"},
                                                {"CUSTOMER", "CUST3", 1, kFcDomain, "A20", 1, 0, 0},
                                                {"BALANCE", "CUST3", 2, kFcDomain, "N9"},
                                                {"NAMES", "CUST3", 3, kFcDomain, "A10", 5},
                                                {"COLOUR", "CUST3", 4, kFcDomain, "COLOUR"},
                                                // FLAG before WHEN keeps the date on 4 bytes.
                                                {"FLAG", "CUST3", 5, kFcDomain, "FLAG"},
                                                {"WHEN", "CUST3", 6, kFcDomain, "DATE"},
                                                {"REMARK", "CUST3", 7, kFcDomain, "A32"},
                                            }));
  ASSERT_NO_FATAL_FAILURE(compiled("ABC", {"CUST1", "CUST2", "CUST3"}));
  // 0LA's work fields.
  ASSERT_NO_FATAL_FAILURE(design_app("0LA"));
  // 0LA gets an N9 of its own, since the one above was added under ABC.
  ASSERT_NO_FATAL_FAILURE(add_domains("0LA", {{"N9", 1, 1, "999999999"}, {"A1", 4, 1, "", "", 1}}));
  ASSERT_NO_FATAL_FAILURE(add_fields("0LA", {{.name = "LIMIT", .base = "N9"}, {.name = "MODE", .base = "A1"}}));
  ASSERT_NO_FATAL_FAILURE(compiled("0LA", {"*"}));
  // The subroutine.
  ASSERT_NO_FATAL_FAILURE(process_0ad());
  velt::cat_file p(INIT_DPROC_FDB, "ABC", "00");
  ASSERT_NO_FATAL_FAILURE(made(&p, "ABC", "PROCESS"));
  constexpr u16 kLen = velt::cat_rec_len("PROCESS");
  u8 *r = fm_testing::buf(kLen);
  SET_BLANK(r, kLen);
  // Byte 0 holds the process type in binary; the name follows in bytes 1 to 30, and the rest of
  // the record stays blank.
  r[0] = 6;
  ut_cpy_fill(r + 1, "CALC TAX", 30);
  ASSERT_TRUE(fm_testing::write_rec(p.file(), r, kLen)) << p.file()->status;
}

}  // namespace dd_testing
