#include "dict/testing/se_fixture.h"

#include <cstring>

#include "core/com.h"
#include "core/mm.h"
#include "core/ut.h"
#include "dict/dd.h"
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
  ASSERT_TRUE(fi.open(com->base_scope, kFoSysdirOpt | kFoNoDict, 0x0F, 0x0F)) << fi.status();
  ASSERT_TRUE(el.open(com->base_scope, kFoSysdirOpt | kFoNoDict, 0x0F, 0x0F)) << el.status();
  const u32 date[2] = {0, fixed_struct_date("PROCESS")};
  u8 *r = fm_testing::buf(kFileRecLen);
  SET_BLANK(r, kFileRecLen);
  ut_cpy_fill(r, "PROCESS", 8);
  r[12] = kClassDisk;
  velt::put_u32le(r + kFiElemNo1, 950);
  velt::put_u32le(r + kFiElemNo2, 950);
  std::memcpy(r + kFiCmplDate, date, 8);
  std::memcpy(r + kFiStructDate, date, 8);
  ASSERT_TRUE(fm_testing::write_rec(fi.file(), r, kFileRecLen)) << fi.file()->status;
  auto *e = reinterpret_cast<DELEM *>(fm_testing::buf(sizeof(DELEM)));
  SET_BLANK(e, sizeof *e);
  e->elem_no = 950;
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
  ASSERT_NO_FATAL_FAILURE(sysdir(app, "00", name));
  ASSERT_TRUE(f->create(com->base_scope, 0, kFoCreateOpen, 0x0F, 0x0F)) << name << " " << f->status();
}

}  // namespace

void se_application() {
  ASSERT_NO_FATAL_FAILURE(dictionary_0ad());
  ASSERT_TRUE(fm_testing::add_appl("ABC", "00")) << fm_dap_arb->status;
  const std::vector<file_def> files = {
      {.name = "CUST1", .org = kOrgRelative, .rec_len = 20, .rec_ano = 2000001, .ctl_ano = 2000002},
      {.name = "CUST2", .org = kOrgSequential, .rec_len = 20, .rec_ano = 2000003, .ctl_ano = 2000004},
      {.name = "CUST3", .org = kOrgKeyed, .rec_len = 100, .rec_ano = 2000005, .ctl_ano = 2000006, .keys = {{1, 1}}},
  };
  const std::vector<elem_def> elems = {
      {.name = "C1 KEY", .file = "CUST1", .seq = 1, .ano = 2000001, .len = 4, .key_no = 0, .key_type = 0},
      {.name = "C1 DATA", .file = "CUST1", .seq = 2, .ano = 2000001, .off = 4, .len = 16},
      {.name = "C2 KEY", .file = "CUST2", .seq = 1, .ano = 2000003, .len = 4, .key_no = 0, .key_type = 0},
      {.name = "C2 DATA", .file = "CUST2", .seq = 2, .ano = 2000003, .off = 4, .len = 16},
      {.name = "CUSTOMER", .file = "CUST3", .seq = 1, .ano = 2000005, .len = 20, .key_no = 0, .key_type = 0},
      {.name = "BALANCE", .file = "CUST3", .seq = 2, .ano = 2000005, .type = ET_BIN, .off = 20, .len = 4, .digits = 9},
      {.name = "NAMES", .file = "CUST3", .seq = 3, .ano = 2000005, .off = 24, .len = 10, .occurs = 5},
      {.name = "COLOUR",
       .file = "CUST3",
       .seq = 4,
       .ano = 2000005,
       .base = "COLOUR",
       .type = ET_BIN,
       .off = 74,
       .len = 2,
       .token_len = 10,
       .digits = 5},
      {.name = "WHEN", .file = "CUST3", .seq = 5, .ano = 2000005, .type = ET_DATE_BIN, .off = 76, .len = 4},
      {.name = "FLAG", .file = "CUST3", .seq = 6, .ano = 2000005, .type = ET_LOG, .off = 80, .len = 1},
  };
  ASSERT_NO_FATAL_FAILURE(write_design("ABC", "00", files, elems));
  const std::vector<elem_def> la = {
      {.name = "LIMIT", .ano = 4000001, .type = ET_BIN, .len = 4, .wrk = '1', .digits = 9},
      {.name = "MODE", .ano = 4000002, .len = 1, .wrk = '1'},
  };
  ASSERT_NO_FATAL_FAILURE(write_design("0LA", "00", {}, la));
  // The token group and the subroutine.
  {
    velt::cat_file t(INIT_DTOKEN_FDB, "ABC", "00");
    ASSERT_NO_FATAL_FAILURE(made(&t, "ABC", "TOKEN"));
    u32 n = 1;
    for (const char *text : {"RED", "GREEN", "BLUE"}) ASSERT_NO_FATAL_FAILURE(add_token(t.file(), "COLOUR", n++, text));
  }
  ASSERT_NO_FATAL_FAILURE(process_0ad());
  velt::cat_file p(INIT_DPROC_FDB, "ABC", "00");
  ASSERT_NO_FATAL_FAILURE(made(&p, "ABC", "PROCESS"));
  constexpr u16 kLen = velt::cat_rec_len("PROCESS");
  u8 *r = fm_testing::buf(kLen);
  SET_BLANK(r, kLen);
  r[0] = 6;
  ut_cpy_fill(r + 1, "CALC TAX", 30);
  ASSERT_TRUE(fm_testing::write_rec(p.file(), r, kLen)) << p.file()->status;
}

}  // namespace dd_testing
