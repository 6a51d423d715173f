// Statement records, the STMT design file and the fixture application.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "compile/testing/sc_testing.h"
#include "core/com.h"
#include "core/ut.h"
#include "dict/testing/dd_testing.h"
#include "fms/fms.h"
#include "fms/fms_cat.h"
#include "fms/testing/fm_testing.h"
#include "process/pc_err.h"
#include "types/num.h"

namespace sc_testing {

using namespace velt;

namespace {
// The compile-error list is a memory file of the whole process, dropped
// with the others: the next entry makes it again.
[[maybe_unused]] const bool g_forget_errors = dd_testing::forget_at_fresh_root([] { cmpl_err_arb = nullptr; });
}  // namespace

// Blanks the whole record first and then zeroes the binary fields, since blanks left in them would
// read as large numbers rather than as 0. The setters return the statement, so a test chains just
// the ones it needs. tf must have at least five readable characters, because exactly five are
// copied without a terminator.
stmt::stmt(u16 verb, const char *tf) {
  SET_BLANK(rec, sizeof rec);
  // Six bytes take in the four-byte value at kCtx32 and the single bytes kCtx36 and kCtx37 that
  // ctx sets.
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
// Sets all four fields at once: an argument left out is stored as its default 0, so a second call
// with only c32 clears what the first put in the other three.
stmt &stmt::ctx(u32 c32, u8 c36, u8 c37, u32 c40) {
  put_u32le(rec + dstmt::kCtx32, c32);
  rec[dstmt::kCtx36] = c36;
  rec[dstmt::kCtx37] = c37;
  put_u32le(rec + dstmt::kCtx40, c40);
  return *this;
}
// The two keys are copied by fixed length, not up to a terminator, so k38 needs two readable
// characters and k45 three, with the blanks written out where a key is shorter.
stmt &stmt::keys(u8 k31, const char *k38, const char *k45) {
  rec[dstmt::kCtx31] = k31;
  std::memcpy(rec + dstmt::kKey38, k38, 2);
  std::memcpy(rec + dstmt::kKey45, k45, 3);
  return *this;
}
// Builds a field reference at offset at of the operand area. Nothing checks the offset, so the
// caller must keep the whole reference inside the area. A negative occurrence is stored as its
// 16-bit two's complement: -1 becomes 0xFFFF.
stmt &stmt::ref(u32 at, const char *ap, const char *name, i16 occ, u16 kind) {
  u8 *r = rec + dstmt::kOps + at;
  put_u16le(r + fref::kOcc, static_cast<u16>(occ));
  put_u16le(r + fref::kOccKind, kind);
  ut_cpy_fill(r + fref::kAp, ap, 3);
  ut_cpy_fill(r + fref::kName, name, 22);
  return *this;
}
// Makes a reference of occurrence kind 1, whose occurrence comes from a variable. The variable's
// two characters go into the first bytes of the reference after ref has run, so that nothing ref
// stores can overwrite them.
stmt &stmt::occ_var(u32 at, const char *ap, const char *name, const char *var) {
  ref(at, ap, name, 0, 1);
  u8 *r = rec + dstmt::kOps + at;
  ut_cpy_fill(r, var, 2);
  return *this;
}
// A literal is a reference of occurrence kind 2 with an empty application, and its text sits in
// the name field, which takes 22 characters.
stmt &stmt::lit(u32 at, const char *t) { return ref(at, "", t, 0, 2); }
stmt &stmt::text(u32 at, const char *t, u32 width) {
  ut_cpy_fill(rec + dstmt::kOps + at, t, width);
  return *this;
}
// Copies exactly the bytes given, without filling: the operand bytes after them keep what the
// constructor or an earlier setter left there.
stmt &stmt::raw(u32 at, const std::vector<u8> &bytes) {
  std::memcpy(rec + dstmt::kOps + at, bytes.data(), bytes.size());
  return *this;
}

// Only the key bytes come from s; the verb is the header's, and operands keep the constructor's
// blanks. The sequence is zeroed after the copy so that one brought over with the key does not
// stay in the header.
stmt header_of(const stmt &s) {
  stmt h(kVHeader);
  std::memcpy(h.rec, s.rec, dstmt::kKeyLen);
  put_u32le(h.rec + dstmt::kSeq, 0);
  return h;
}

// Adds the statements to the design file without clearing it, so several owners can be written one
// after another. A failed write ends the helper, and the statements before it stay in the file.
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
    // Counts each entry of the list, headers and statements with their own sequence included. A
    // header followed by two unnumbered statements gives 0, 200 and 300; an unnumbered one, one of
    // sequence 250 and another unnumbered one give 100, 250 and 300.
    ++n;
    u8 *r = fm_testing::buf(dstmt::kLen);
    std::memcpy(r, s.rec, dstmt::kLen);
    // The number goes into the buffer's copy, so the caller's statements keep their sequence 0.
    // Headers are left out because 0 is their proper sequence.
    if (get_u32le(r + dstmt::kSeq) == 0 && get_u16le(r + dstmt::kVerb) != kVHeader) put_u32le(r + dstmt::kSeq, 100 * n);
    ASSERT_TRUE(fm_testing::write_rec(f.file(), r, dstmt::kLen)) << "statement " << n << " " << f.file()->status;
  }
}

// Writes one FILE record and one ELEMENT record that belong together: for "STMT" and 950, the file
// STMT and its element STMT_KEY of number 950. Both 0AD files are opened and never created here,
// so dictionary_0ad must have run before.
void dictionary_entry(const char *file, u32 no) {
  cat_file fi(INIT_DFI_FDB, "0AD", "00");
  cat_file el(INIT_DELEM_FDB, "0AD", "00");
  ASSERT_TRUE(fi.open(com->base_scope, kFoSysdirOpt, 0x0F, 0x0F)) << fi.status();
  ASSERT_TRUE(el.open(com->base_scope, kFoSysdirOpt, 0x0F, 0x0F)) << el.status();
  // One eight-byte stamp, a zero and the file's fixed structure date, serves as compile and
  // structure date of the file and as compile stamp of the element, so the three agree.
  const u32 date[2] = {0, dd_testing::fixed_struct_date(file)};
  u8 *r = fm_testing::buf(kFileRecLen);
  SET_BLANK(r, kFileRecLen);
  ut_cpy_fill(r, file, 8);
  r[12] = kClassDisk;
  // Both element numbers of the file name the same element, the only one written for it.
  put_u32le(r + kFiElemNo1, no);
  put_u32le(r + kFiElemNo2, no);
  std::memcpy(r + kFiCmplDate, date, 8);
  std::memcpy(r + kFiStructDate, date, 8);
  ASSERT_TRUE(fm_testing::write_rec(fi.file(), r, kFileRecLen)) << fi.file()->status;
  auto *e = reinterpret_cast<DELEM *>(fm_testing::buf(sizeof(DELEM)));
  SET_BLANK(e, sizeof *e);
  e->elem_no = no;
  e->wrk_flag = '0';
  ut_cpy_fill(e->elem_name, (std::string(file) + "_KEY").c_str(), sizeof e->elem_name);
  ut_cpy_fill(e->fi_name, file, sizeof e->fi_name);
  e->seq_no = 1;
  e->add_stamp[0] = no;
  e->add_stamp[1] = 0x0AD;
  std::memcpy(e->cmpl_stamp, date, 8);
  ASSERT_TRUE(fm_testing::write_rec(el.file(), e, sizeof *e)) << el.file()->status;
}

namespace {

// The fields of the field statements' tests: work fields of TST from area
// 4000020 on, written as the dictionary compile leaves them (word-wrap
// flag '0', text attributes blank unless a field sets them).
struct sc_field {
  const char *name;
  cnv_type type;
  u16 len;
  // For a number, the digits before and after the decimal point: 7 and 2 for B4S. For a date, the
  // highest and lowest date part kept: 8 and 5 for DYMD, whose mask uses parts 8 to 5.
  u8 hi = 0, lo = 0;
  char sign = '0';
  // Used for types that are not numeric; field_set ignores it for numbers.
  const char *msk = "";
  const char *null = "";
  u8 align = 0;
  char wrap = '0';
  u8 cls = 1;
};

// Adds the table's fields to TST's element file, which must exist already because it is only
// opened.
void field_set() {
  static const sc_field kFields[] = {
      {"A4", ET_ALP, 4},
      {"A5", ET_ALP, 5},
      {"A6", ET_ALP, 6},
      {"A10", ET_ALP, 10},
      {"A12", ET_ALP, 12},
      {"AMSK", ET_ALP, 10, 0, 0, '0', "XXX-XXX"},
      {"ALEFT", ET_ALP, 10, 0, 0, '0', "", "", 1},
      {"AJUST", ET_ALP, 10, 0, 0, '0', "", "", 2},
      {"ARIGHT", ET_ALP, 10, 0, 0, '0', "", "", 3},
      {"ACENTRE", ET_ALP, 10, 0, 0, '0', "", "", 4},
      {"AWRAP", ET_ALP, 10, 0, 0, '0', "", "", 0, '1'},
      {"AGROUP", ET_ALP, 10, 0, 0, '0', "", "", 0, '0', 2},
      {"AT1", ET_ALP, 1},
      {"B1S", ET_BIN, 1, 2, 0, '1'},
      {"B1U", ET_BIN, 1, 1, 0, '0'},
      {"B2U", ET_BIN, 2, 3, 1, '0'},
      {"B4S", ET_BIN, 4, 7, 2, '1'},
      {"B4N", ET_BIN, 4, 9, 0, '1', "", "0"},
      {"B4F", ET_BIN, 4, 0, 2, '0'},
      {"P5", ET_PD, 5, 7, 2, '1'},
      {"P5D3", ET_PD, 5, 6, 3, '1'},
      {"P8", ET_PD, 8, 13, 2, '1'},
      {"L", ET_LOG, 1},
      {"V", ET_PD_VAR, 9, 15, 0, '1'},
      {"DDATE", ET_DATE_ALP, 10, 8, 5, '0', "~5Z/~6Z/~8Z~7Z"},
      {"DDATE2", ET_DATE_ALP, 10, 8, 5, '0', "~5Z/~6Z/~8Z~7Z"},
      {"DYMD", ET_DATE_ALP, 8, 8, 5, '0', "~8Z~7Z~6Z~5Z"},
      {"DTIME", ET_DATE_ALP, 5, 4, 3, '0', "~4Z:~3Z"},
      {"DAMPM", ET_DATE_ALP, 8, 4, 3, '0', "~4B:~3Z ~AL"},
      {"DJUL", ET_DATE_ALP_JUL, 7, 8, 5, '0', "~8Z~7Z~JZ"},
      {"DFULL", ET_DATE_ALP, 16, 8, 1, '0', "~8Z~7Z~6Z~5Z~4Z~3Z~2Z~1Z"},
      {"DBIN", ET_DATE_BIN, 8, 8, 1, '0', "~8Z~7Z~6Z~5Z~4Z~3Z~2Z~1Z"},
      {"DPD", ET_DATE_PD, 5, 8, 5, '0', "~8Z~7Z~6Z~5Z"},
      {"DUNIV", ET_DATE_UNIV, 16, 8, 1, '0', "~8Z~7Z~6Z~5Z~4Z~3Z~2Z~1Z"},
      // The arithmetic and date statements'.
      {"B8S", ET_BIN, 8, 15, 2, '1'},
      {"P52", ET_PD, 4, 5, 2, '1'},
      {"AT2", ET_ALP_ITEM, 10},
      {"A300", ET_ALP, 300},
      {"DYM", ET_DATE_ALP, 6, 8, 6, '0', "~8Z~7Z~6Z"},
      {"DMD", ET_DATE_ALP, 4, 6, 5, '0', "~6Z~5Z"},
  };
  cat_file el(INIT_DELEM_FDB, "TST", "00");
  ASSERT_TRUE(el.open(com->base_scope, kFoSysdirOpt, 0x0F, 0x0F)) << el.status();
  // Area numbers follow the position in the table: A4 gets 4000020, A5 4000021 and AMSK 4000025. A
  // row put in the middle moves the number of each field after it, so new rows belong at the end.
  u32 ano = 4000020;
  for (const sc_field &f : kFields) {
    // elem_rec is given the plain binary or alpha type for the numeric and alpha kinds, and other
    // types as they are. The field's exact type is put in afterwards.
    const cnv_type base = IS_ELEM_NUM(f.type) ? cnv_type{ET_BIN} : IS_ELEM_ALP(f.type) ? cnv_type{ET_ALP} : f.type;
    auto *e = reinterpret_cast<DELEM *>(fm_testing::buf(sizeof(DELEM)));
    *e = dd_testing::elem_rec({.name = f.name,
                               .ano = ano++,
                               .cls = f.cls,
                               .type = base,
                               .len = f.len,
                               .wrk = '1',
                               .null = f.null,
                               .digits = f.hi});
    // These settings must follow the assignment of the whole record above, which would otherwise
    // overwrite them.
    e->elem_type = f.type;
    e->hi_digits = f.hi;
    e->lo_digits = f.lo;
    e->signed_flag = f.sign;
    e->alignment = f.align;
    e->wrap_flag = f.wrap;
    e->fill_char = ' ';
    // A numeric field keeps the mask elem_rec built. Any other field gets the table's, and an
    // empty one there replaces whatever elem_rec had set.
    if (!IS_ELEM_NUM(f.type)) ut_cpy_fill(e->elem_msk, f.msk, kMaskLen);
    ASSERT_TRUE(fm_testing::write_rec(el.file(), e, sizeof *e)) << f.name << " " << el.file()->status;
  }
}

}  // namespace

// Takes the ready-made root when there is one and builds the files otherwise. Both ways end with
// the numeric conversions registered: that belongs to the running process and does not come with
// copied files, so the copying branch does it itself.
void fixture_app() {
  bool copied = false;
  ASSERT_NO_FATAL_FAILURE(dd_testing::copied_root(kFixtureRoot, &copied));
  if (!copied) {
    ASSERT_NO_FATAL_FAILURE(build_fixture_app());
    return;
  }
  cv_num_register();
}

// The order matters: the root comes first, then the 0AD dictionary that dictionary_entry opens,
// then the applications whose files the later steps extend.
void build_fixture_app() {
  ASSERT_NO_FATAL_FAILURE(dd_testing::native_root());
  ASSERT_NO_FATAL_FAILURE(dd_testing::dictionary_0ad());
  ASSERT_NO_FATAL_FAILURE(dictionary_entry("STMT", 950));
  ASSERT_NO_FATAL_FAILURE(dd_testing::la_predefined());
  ASSERT_NO_FATAL_FAILURE(dd_testing::test_application());
  cv_num_register();
  // 0LA's temporary text fields, beside the table's work fields.
  std::vector<dd_testing::elem_def> la;
  // The three fields take 4000101, 4000102 and 4000103 in the order they are pushed.
  u32 ano = 4000101;
  la.push_back({.name = "TEMP ALPHA", .ano = ano++, .len = 60, .wrk = '1'});
  la.push_back({.name = "TEMP BINRY", .ano = ano++, .type = ET_BIN, .len = 4, .wrk = '1', .digits = 9});
  la.push_back({.name = "TEMP PACKD", .ano = ano++, .type = ET_PD_VAR, .len = 9, .wrk = '1', .digits = 15});
  ASSERT_NO_FATAL_FAILURE(dd_testing::write_design("0LA", "00", {}, la));
  // TST's additions.
  const std::vector<dd_testing::file_def> files = {
      {.name = "SCFILE", .rec_len = 38, .rec_ano = 2000010, .ctl_ano = 2000011},
      {.name = "CTFILE", .rec_len = 6, .rec_ano = 2000020, .ctl_ano = 2000021},
      {.name = "CTBADF", .rec_len = 6, .rec_ano = 2000022, .ctl_ano = 2000023}};
  // SCFILE's fields fill its 38 bytes without a gap: SCNUM 0 to 3, SCLIST 5 times 4 bytes from 4
  // to 23, SCA13 24 to 29, SCNONE 30 to 33, SCZERO 34 to 37. SCLIST's five occurrences also take
  // field numbers 2 to 6, which is why SCA13 has 7. A changed length or occurrence count means
  // moving the offsets after it and rec_len.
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
      {.name = "SCA13",
       .file = "SCFILE",
       .seq = 3,
       .ano = 2000010,
       .type = ET_ALP_NOCNV,
       .off = 24,
       .len = 6,
       .fld_no = 7},
      {.name = "SCNONE", .file = "SCFILE", .seq = 4, .ano = 2000010, .type = ET_NONE, .off = 30, .len = 4, .fld_no = 8},
      {.name = "SCZERO", .file = "SCFILE", .seq = 5, .ano = 2000010, .type = 0, .off = 34, .len = 4, .fld_no = 9},
      {.name = "WLIST", .ano = 4000010, .len = 6, .occurs = 5, .wrk = '1'},
      // CTFILE: a group of a binary and a text, with a substring and a
      // synonym of the text.
      {.name = "CT GROUP", .file = "CTFILE", .seq = 1, .ano = 2000020, .cls = 2, .base = "CTCODE", .len = 6},
      {.name = "CTNUM", .file = "CTFILE", .seq = 2, .ano = 2000020, .type = ET_BIN, .len = 2, .fld_no = 1, .digits = 4},
      {.name = "CTCODE", .file = "CTFILE", .seq = 3, .ano = 2000020, .off = 2, .len = 4, .fld_no = 2},
      {.name = "CT END", .file = "CTFILE", .seq = 4, .ano = 2000020, .cls = 3, .base = "CT GROUP"},
      {.name = "CTSUB", .file = "CTFILE", .seq = 5, .ano = 2000020, .cls = 4, .base = "CTCODE", .off = 2, .len = 2},
      {.name = "CTSYN", .file = "CTFILE", .seq = 6, .ano = 2000020, .cls = 5, .base = "CTCODE", .off = 2, .len = 4},
      // CTBADF: a field of no occurrences, which no reference compiles.
      {.name = "CTBAD", .file = "CTBADF", .seq = 1, .ano = 2000022, .len = 2, .occurs = 0, .fld_no = 1},
      {.name = "CTOK", .file = "CTBADF", .seq = 2, .ano = 2000022, .off = 2, .len = 4, .fld_no = 2},
  };
  ASSERT_NO_FATAL_FAILURE(dd_testing::write_design("TST", "00", files, tst));
  // The tokens of domain COLOUR.
  ASSERT_NO_FATAL_FAILURE(dd_testing::sysdir("TST", "00", "TOKEN"));
  cat_file tok(INIT_DTOKEN_FDB, "TST", "00");
  ASSERT_TRUE(tok.create(com->base_scope, 0, kFoCreateOpen, 0x0F, 0x0F)) << tok.status();
  u32 n = 0;
  // The tokens are numbered from 1 in list order: RED 1, GREEN 2, BLUE 3.
  for (const char *t : {"RED", "GREEN", "BLUE"})
    ASSERT_NO_FATAL_FAILURE(dd_testing::add_token(tok.file(), "COLOUR", ++n, t));
  // Runs after write_design and test_application, since it opens TST's element file without making
  // it.
  ASSERT_NO_FATAL_FAILURE(field_set());
  ASSERT_NO_FATAL_FAILURE(query_files());
}

}  // namespace sc_testing
