// Statement records, the STMT design file and the fixture application.
#include <gtest/gtest.h>

#include <cstring>

#include "compile/testing/sc_testing.h"
#include "core/com.h"
#include "core/ut.h"
#include "dict/testing/dd_testing.h"
#include "fms/fms.h"
#include "fms/fms_cat.h"
#include "fms/testing/fm_testing.h"
#include "types/num.h"

namespace sc_testing {

using namespace velt;

stmt::stmt(u16 verb, const char *tf) {
  SET_BLANK(rec, sizeof rec);
  std::memset(rec + dstmt::kCtx32, 0, 6);
  std::memset(rec + dstmt::kCtx40, 0, 4);
  rec[dstmt::kCtx31] = 0;
  put_u32le(rec + dstmt::kSeq, 0);
  owner(2, "TPROC");
  ep(1);
  std::memcpy(rec + dstmt::kTf, tf, 5);
  put_u16le(rec + dstmt::kVerb, verb);
}

stmt &stmt::owner(u8 type, const char *name) {
  rec[dstmt::kOwnerType] = type;
  ut_cpy_fill(rec + dstmt::kOwnerName, name, 30);
  return *this;
}
stmt &stmt::ep(u8 e) {
  rec[dstmt::kEp] = e;
  return *this;
}
stmt &stmt::seq(u32 s) {
  put_u32le(rec + dstmt::kSeq, s);
  return *this;
}
stmt &stmt::ctx(u32 c32, u8 c36, u8 c37, u32 c40) {
  put_u32le(rec + dstmt::kCtx32, c32);
  rec[dstmt::kCtx36] = c36;
  rec[dstmt::kCtx37] = c37;
  put_u32le(rec + dstmt::kCtx40, c40);
  return *this;
}
stmt &stmt::keys(u8 k31, const char *k38, const char *k45) {
  rec[dstmt::kCtx31] = k31;
  std::memcpy(rec + dstmt::kKey38, k38, 2);
  std::memcpy(rec + dstmt::kKey45, k45, 3);
  return *this;
}
stmt &stmt::ref(u32 at, const char *ap, const char *name, i16 occ, u16 kind) {
  u8 *r = rec + dstmt::kOps + at;
  put_u16le(r + fref::kOcc, static_cast<u16>(occ));
  put_u16le(r + fref::kOccKind, kind);
  ut_cpy_fill(r + fref::kAp, ap, 3);
  ut_cpy_fill(r + fref::kName, name, 22);
  return *this;
}
stmt &stmt::occ_var(u32 at, const char *ap, const char *name, const char *var) {
  ref(at, ap, name, 0, 1);
  u8 *r = rec + dstmt::kOps + at;
  ut_cpy_fill(r, var, 2);
  return *this;
}
stmt &stmt::lit(u32 at, const char *t) { return ref(at, "", t, 0, 2); }
stmt &stmt::text(u32 at, const char *t, u32 width) {
  ut_cpy_fill(rec + dstmt::kOps + at, t, width);
  return *this;
}
stmt &stmt::raw(u32 at, const std::vector<u8> &bytes) {
  std::memcpy(rec + dstmt::kOps + at, bytes.data(), bytes.size());
  return *this;
}

stmt header_of(const stmt &s) {
  stmt h(kVHeader);
  std::memcpy(h.rec, s.rec, dstmt::kKeyLen);
  put_u32le(h.rec + dstmt::kSeq, 0);
  return h;
}

void write_stmts(const std::vector<stmt> &stmts, const char *ap, const char *ver) {
  ASSERT_NO_FATAL_FAILURE(dd_testing::sysdir(ap, ver, "STMT"));
  cat_file f(INIT_DSTMT_FDB, ap, ver);
  if (!f.open(com->base_scope, kFoSysdirOpt, 0x0F, 0x0F)) {
    // Made with its structure file, as the design tools make it.
    ASSERT_TRUE(f.create(com->base_scope, 0, kFoCreateOpen, 0x0F, 0x0F)) << f.status();
  }
  ASSERT_NE(f.file(), nullptr);
  u32 n = 0;
  for (const stmt &s : stmts) {
    ++n;
    u8 *r = fm_testing::buf(dstmt::kLen);
    std::memcpy(r, s.rec, dstmt::kLen);
    if (get_u32le(r + dstmt::kSeq) == 0 && get_u16le(r + dstmt::kVerb) != kVHeader) put_u32le(r + dstmt::kSeq, 100 * n);
    ASSERT_TRUE(fm_testing::write_rec(f.file(), r, dstmt::kLen)) << "statement " << n << " " << f.file()->status;
  }
}

namespace {

// 0AD's FILE and ELEMENT records of the STMT design file, as the
// dictionary's own entries of the other design files.
void dictionary_stmt() {
  cat_file fi(INIT_DFI_FDB, "0AD", "00");
  cat_file el(INIT_DELEM_FDB, "0AD", "00");
  ASSERT_TRUE(fi.open(com->base_scope, kFoSysdirOpt, 0x0F, 0x0F)) << fi.status();
  ASSERT_TRUE(el.open(com->base_scope, kFoSysdirOpt, 0x0F, 0x0F)) << el.status();
  const u32 date[2] = {0, dd_testing::fixed_struct_date("STMT")};
  u8 *r = fm_testing::buf(kFileRecLen);
  SET_BLANK(r, kFileRecLen);
  ut_cpy_fill(r, "STMT", 8);
  r[12] = kClassDisk;
  put_u32le(r + kFiElemNo1, 950);
  put_u32le(r + kFiElemNo2, 950);
  std::memcpy(r + kFiCmplDate, date, 8);
  std::memcpy(r + kFiStructDate, date, 8);
  ASSERT_TRUE(fm_testing::write_rec(fi.file(), r, kFileRecLen)) << fi.file()->status;
  auto *e = reinterpret_cast<DELEM *>(fm_testing::buf(sizeof(DELEM)));
  SET_BLANK(e, sizeof *e);
  e->elem_no = 950;
  e->wrk_flag = '0';
  ut_cpy_fill(e->elem_name, "STMT_KEY", sizeof e->elem_name);
  ut_cpy_fill(e->fi_name, "STMT", sizeof e->fi_name);
  e->seq_no = 1;
  e->add_stamp[0] = 950;
  e->add_stamp[1] = 0x0AD;
  std::memcpy(e->cmpl_stamp, date, 8);
  ASSERT_TRUE(fm_testing::write_rec(el.file(), e, sizeof *e)) << el.file()->status;
}

}  // namespace

void fixture_app() {
  ASSERT_NO_FATAL_FAILURE(dd_testing::native_root());
  ASSERT_NO_FATAL_FAILURE(dd_testing::dictionary_0ad());
  ASSERT_NO_FATAL_FAILURE(dictionary_stmt());
  ASSERT_NO_FATAL_FAILURE(dd_testing::la_predefined());
  ASSERT_NO_FATAL_FAILURE(dd_testing::test_application());
  cv_num_register();
  // 0LA's work fields.
  static std::vector<std::string> names;
  names.clear();
  names.reserve(60);
  std::vector<dd_testing::elem_def> la;
  u32 ano = 4000001;
  for (char c = 'A'; c <= 'Z'; ++c) {
    names.push_back(std::string(1, c));
    la.push_back({.name = names.back().c_str(), .ano = ano++, .type = ET_PD_VAR, .len = 9, .wrk = '1', .digits = 15});
    names.push_back(std::string(1, c) + "I");
    la.push_back({.name = names.back().c_str(), .ano = ano++, .type = ET_BIN, .len = 4, .wrk = '1', .digits = 9});
  }
  la.push_back({.name = "TEMP ALPHA", .ano = ano++, .len = 60, .wrk = '1'});
  la.push_back({.name = "TEMP BINRY", .ano = ano++, .type = ET_BIN, .len = 4, .wrk = '1', .digits = 9});
  la.push_back({.name = "TEMP PACKD", .ano = ano++, .type = ET_PD_VAR, .len = 9, .wrk = '1', .digits = 15});
  la.push_back({.name = "TEXT AT POSITION", .ano = ano++, .type = ET_BIN, .len = 4, .wrk = '1', .digits = 9});
  la.push_back({.name = "ALTERNATE IMAGE NUMBER", .ano = ano++, .type = ET_BIN, .len = 2, .wrk = '1', .digits = 4});
  ASSERT_NO_FATAL_FAILURE(dd_testing::write_design("0LA", "00", {}, la));
  // TST's additions.
  const std::vector<dd_testing::file_def> files = {
      {.name = "SCFILE", .rec_len = 30, .rec_ano = 2000010, .ctl_ano = 2000011}};
  const std::vector<dd_testing::elem_def> tst = {
      {.name = "SCNUM",
       .file = "SCFILE",
       .seq = 1,
       .ano = 2000010,
       .type = ET_BIN,
       .off = 0,
       .len = 4,
       .fld_no = 1,
       .null = "7",
       .digits = 9},
      {.name = "SCLIST", .file = "SCFILE", .seq = 2, .ano = 2000010, .off = 4, .len = 4, .occurs = 5, .fld_no = 2},
      {.name = "WLIST", .ano = 4000010, .len = 6, .occurs = 5, .wrk = '1'},
  };
  ASSERT_NO_FATAL_FAILURE(dd_testing::write_design("TST", "00", files, tst));
  // The tokens of domain COLOUR.
  ASSERT_NO_FATAL_FAILURE(dd_testing::sysdir("TST", "00", "TOKEN"));
  cat_file tok(INIT_DTOKEN_FDB, "TST", "00");
  ASSERT_TRUE(tok.create(com->base_scope, 0, kFoCreateOpen, 0x0F, 0x0F)) << tok.status();
  u32 n = 0;
  for (const char *t : {"RED", "GREEN", "BLUE"})
    ASSERT_NO_FATAL_FAILURE(dd_testing::add_token(tok.file(), "COLOUR", ++n, t));
}

}  // namespace sc_testing
