// The primary files of the record operations' tests.
#include "dict/testing/dd_pcf_files.h"

#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "core/com.h"
#include "core/ut.h"
#include "dict/testing/dd_testing.h"
#include "fms/fms.h"
#include "fms/fms_cat.h"
#include "fms/testing/fm_testing.h"

namespace dd_testing {

namespace {

// The FILE record with its special roles (element sequences by FILE
// offset) into TST's FILE design file.
void put_file(const file_def &d, const std::vector<std::pair<u16, u32>> &roles) {
  // The roles are patched in before the record is written: {148, 10} stores sequence 10, PA COUNT,
  // as four little-endian bytes at 148 to 151. An empty list leaves the record as file_rec built
  // it.
  std::vector<u8> r = file_rec(d);
  for (const auto &[off, seq] : roles) velt::put_u32le(r.data() + off, seq);
  velt::cat_file fi(INIT_DFI_FDB, "FST", "00");
  ASSERT_TRUE(fi.open(com->base_scope, kFoSysdirOpt, 0x0F, 0x0F)) << fi.status();
  u8 *rec = fm_testing::buf(kFileRecLen);
  std::memcpy(rec, r.data(), kFileRecLen);
  ASSERT_TRUE(fm_testing::write_rec(fi.file(), rec, kFileRecLen)) << fi.file()->status;
}

// Writes to FST's ELEMENT design file only, in the vector's order; the first record that fails
// ends the function.
void put_elems(const std::vector<DELEM> &elems) {
  velt::cat_file el(INIT_DELEM_FDB, "FST", "00");
  ASSERT_TRUE(el.open(com->base_scope, kFoSysdirOpt, 0x0F, 0x0F)) << el.status();
  for (const DELEM &d : elems) {
    auto *e = reinterpret_cast<DELEM *>(fm_testing::buf(sizeof(DELEM)));
    *e = d;
    ASSERT_TRUE(fm_testing::write_rec(el.file(), e, sizeof *e)) << el.file()->status;
  }
}

// The ELEMENT records of a file's fields, key 0 the first, as a data
// file's create takes them.
template <size_t N>
std::vector<DELEM> file_elems(const elem_def (&defs)[N], const char *file, u32 ano) {
  // The rows leave out file and ano; both are filled into a copy of each row, so the table stays
  // as it is.
  std::vector<DELEM> elems;
  for (elem_def d : defs) {
    d.file = file;
    d.ano = ano;
    DELEM e = elem_rec(d);
    // Only the first row is forced to key 0. The others keep what elem_rec made of their own key
    // fields, which PN PACKED needs for key 1.
    if (d.seq == 1) e.key_type = e.key_no = 0;
    e.cmpl_stamp[0] = e.cmpl_stamp[1] = 0;
    elems.push_back(e);
  }
  return elems;
}

}  // namespace

// The element rows of the three files are gathered in one list, the twin's derived from PCFA's,
// and the design records are written only at the end. A change to a PCFA row up to sequence 12
// therefore changes PCFP too.
void pcf_files() {
  using namespace pcfa;
  // The pair {1, 2} is the group at sequence 1 with its two fields, PA CODE and PA NUMBER.
  // special1 is the sequence of the security-class field, PA CLASS, and must follow it if the rows
  // are renumbered.
  const file_def a{.name = "PCFA",
                   .org = kOrgKeyed,
                   .rec_len = kPcfaLen,
                   .rec_ano = 2000301,
                   .ctl_ano = 2000302,
                   .keys = {{1, 2}},
                   .special1 = 5};
  const file_def l{
      .name = "PCFL", .org = kOrgKeyed, .rec_len = kPcflLen, .rec_ano = 2000303, .ctl_ano = 2000304, .keys = {{1, 2}}};
  // The twin can take PCFA's special1 and roles because its rows keep PCFA's sequences.
  const file_def p{.name = "PCFP",
                   .org = kOrgKeyed,
                   .rec_len = kPcfpLen,
                   .rec_ano = 2000305,
                   .ctl_ano = 2000306,
                   .keys = {{1, 2}},
                   .special1 = 5};
  // PCFA's fields: new ones go at the end of the list.
  const elem_def defs[] = {
      {.name = "PA KEY", .seq = 1, .cls = kFcGroup, .base = "PA END", .len = 11, .key_no = 0, .key_type = 0},
      {.name = "PA CODE", .seq = 2, .off = kCode, .len = 6, .fld_no = 1},
      {.name = "PA NUMBER", .seq = 3, .type = ET_PD, .off = kNumber, .len = 5, .fld_no = 2, .digits = 9},
      {.name = "PA END", .seq = 4, .cls = kFcGroupEnd, .off = 11, .len = 0},
      {.name = "PA CLASS", .seq = 5, .off = kClass, .len = 4, .fld_no = 3},
      {.name = "PA USER", .seq = 6, .off = kUser, .len = 3, .fld_no = 4, .usage = 3},
      {.name = "PA CHG ON", .seq = 7, .type = ET_DATE_BIN, .off = kChgOn, .len = 8, .fld_no = 5, .usage = 3},
      {.name = "PA ADD ON", .seq = 8, .type = ET_DATE_ALP, .off = kAddOn, .len = 8, .fld_no = 6, .usage = 2},
      {.name = "PA NO DEL", .seq = 9, .type = ET_LOG, .off = kNoDel, .len = 1, .fld_no = 7, .usage = 2},
      {.name = "PA COUNT", .seq = 10, .type = ET_BIN, .off = kCount, .len = 2, .fld_no = 8, .usage = 2, .digits = 4},
      {.name = "PA OCC", .seq = 11, .off = kOcc, .len = 4, .occurs = 5, .fld_no = 9},
      {.name = "PA TEXT", .seq = 12, .off = kText, .len = 50, .fld_no = 10},
      {.name = "PA AMOUNT", .seq = 13, .type = ET_PD, .off = kAmount, .len = 5, .fld_no = 11, .digits = 9},
      {.name = "PA GROUP", .seq = 14, .off = kGroup, .len = 4, .fld_no = 12},
  };
  // The group's length is the sum of its fields, 6 + 2 = 8, which is also the offset of PL END and
  // PL QTY; PL QTY's 4 bytes bring the record to 12, kPcflLen.
  const elem_def lines[] = {
      {.name = "PL KEY", .seq = 1, .cls = kFcGroup, .base = "PL END", .len = 8, .key_no = 0, .key_type = 0},
      {.name = "PL CODE", .seq = 2, .off = 0, .len = 6, .fld_no = 1},
      {.name = "PL LINE", .seq = 3, .type = ET_BIN, .off = 6, .len = 2, .fld_no = 2, .digits = 4},
      {.name = "PL END", .seq = 4, .cls = kFcGroupEnd, .off = 8, .len = 0},
      {.name = "PL QTY", .seq = 5, .off = 8, .len = 4, .fld_no = 3},
  };
  std::vector<DELEM> elems;
  // The date masks by the dates' element sequences (PCFA's and the twin's).
  auto add = [&](elem_def d, const char *file, u32 ano) {
    d.file = file;
    d.ano = ano;
    DELEM e = elem_rec(d);
    // Overrides the key fields of every row: sequence 1, the key group, gets 0 and the rest 0xFF.
    // A row with a second key would lose it here, though not in file_elems.
    e.key_type = e.key_no = 0xFF;
    if (d.seq == 1) e.key_type = e.key_no = 0;
    const bool dated = std::strcmp(file, "PCFL") != 0;
    if (dated && d.seq == 8) {
      // hi_digits and lo_digits are the first and last pair of the mask: 08 down to 05 gives 8 and
      // 5, and the longer mask below, 08 down to 01, gives 8 and 1.
      ut_cpy_fill(e.elem_msk, "08070605", kMaskLen);
      e.hi_digits = 8;
      e.lo_digits = 5;
    }
    if (dated && d.seq == 7) {
      ut_cpy_fill(e.elem_msk, "0807-06-05 04:03:02.01", kMaskLen);
      e.hi_digits = 8;
      e.lo_digits = 1;
    }
    // A data file's create checks its elements' compile stamp.
    e.cmpl_stamp[0] = e.cmpl_stamp[1] = 0;
    elems.push_back(e);
  };
  for (const elem_def &d : defs) add(d, "PCFA", 2000301);
  for (const elem_def &d : lines) add(d, "PCFL", 2000303);
  // The twin: PCFA's first twelve fields renamed "PP ...", its count a
  // packed field of 3 bytes.
  std::vector<std::string> names;
  // t.name points into names while a group's base is pushed behind it; without the reserved room
  // that push could move the strings and leave t.name dangling. Two strings a row is the upper
  // bound: 28 for PCFA's 14 rows, of which 13 are used.
  names.reserve(2 * std::size(defs));
  for (const elem_def &d : defs) {
    // Leaves out PA AMOUNT and PA GROUP, sequences 13 and 14, so the twin ends with PP TEXT: 57 +
    // 50 = 107, kPcfpLen.
    if (d.seq > kPcfpFields) continue;
    elem_def t = d;
    names.push_back("PP" + std::string(d.name).substr(2));
    t.name = names.back().c_str();
    // The base is renamed as well, PA END to PP END, so that the twin's group names an element of
    // its own file.
    if (d.cls == kFcGroup) {
      names.push_back("PP" + std::string(d.base).substr(2));
      t.base = names.back().c_str();
    }
    // Packed decimal holds two digits a byte, less a half byte for the sign, so 3 bytes give 2 * 3
    // - 1 = 5 digits.
    if (d.seq == 10) {
      t.type = ET_PD;
      t.len = kPcfpCountLen;
      t.digits = 5;
    }
    add(t, "PCFP", 2000305);
  }
  // Roles: logic 2 (140), numeric 2 (148), date 2 and 3 (156, 160), the
  // user field for both alpha roles (164, 168).
  const std::vector<std::pair<u16, u32>> roles = {{140, 9}, {148, 10}, {156, 8}, {160, 7}, {164, 6}, {168, 6}};
  ASSERT_NO_FATAL_FAILURE(put_file(a, roles));
  ASSERT_NO_FATAL_FAILURE(put_file(l, {}));
  ASSERT_NO_FATAL_FAILURE(put_file(p, roles));
  ASSERT_NO_FATAL_FAILURE(put_elems(elems));
  for (const char *f : {"PCFA", "PCFL", "PCFP"}) fm_testing::add_sysdir("   ", "FST", f);
}

void pcf_submit_files() {
  using namespace pcfo;
  const file_def o{
      .name = "PCFO", .org = kOrgKeyed, .rec_len = kPcfoLen, .rec_ano = 2000307, .ctl_ano = 2000308, .keys = {{1, 2}}};
  const elem_def defs[] = {
      {.name = "PO KEY", .seq = 1, .cls = kFcGroup, .base = "PO END", .len = 8, .key_no = 0, .key_type = 0},
      {.name = "PO PASS", .seq = 2, .off = kPass, .len = 4, .fld_no = 1},
      {.name = "PO TMP", .seq = 3, .off = kTmp, .len = 4, .fld_no = 2},
      {.name = "PO END", .seq = 4, .cls = kFcGroupEnd, .off = 8, .len = 0},
      {.name = "PO PD", .seq = 5, .type = ET_PD, .off = kPd, .len = 5, .fld_no = 3, .digits = 9},
      {.name = "PO BIN", .seq = 6, .type = ET_BIN, .off = kBin, .len = 4, .fld_no = 4, .digits = 9},
      {.name = "PO TEXT", .seq = 7, .off = kText, .len = kTextLen, .fld_no = 5},
  };
  ASSERT_NO_FATAL_FAILURE(put_file(o, {}));
  ASSERT_NO_FATAL_FAILURE(put_elems(file_elems(defs, "PCFO", 2000307)));
  // Also in database DB1, where the submitted child's run finds it.
  for (const char *db : {"   ", "DB1"}) fm_testing::add_sysdir(db, "FST", "PCFO");
  // These have the types, lengths and digits of PO PASS, PO PD, PO BIN and PO TEXT, so a value
  // fits its output field unchanged; keep both tables in step. Work fields belong to no file and
  // so give no file, sequence or offset.
  const elem_def work[] = {
      {.name = "SU PASS", .ano = 901, .len = 4, .wrk = '1', .shr1 = 3, .shr2 = 3, .shr3 = 0},
      {.name = "SU PD", .ano = 902, .type = ET_PD, .len = 5, .wrk = '1', .shr1 = 3, .shr2 = 3, .shr3 = 0, .digits = 9},
      {.name = "SU BIN",
       .ano = 903,
       .type = ET_BIN,
       .len = 4,
       .wrk = '1',
       .shr1 = 3,
       .shr2 = 3,
       .shr3 = 0,
       .digits = 9},
      {.name = "SU TEXT", .ano = 904, .len = kTextLen, .wrk = '1', .shr1 = 3, .shr2 = 3, .shr3 = 0},
  };
  // put_elems writes to FST, so TST's ELEMENT file is opened here. The compile stamps stay as
  // elem_rec makes them, since no data file is created from these elements.
  velt::cat_file el(INIT_DELEM_FDB, "TST", "00");
  ASSERT_TRUE(el.open(com->base_scope, kFoSysdirOpt, 0x0F, 0x0F)) << el.status();
  for (const elem_def &d : work) {
    auto *e = reinterpret_cast<DELEM *>(fm_testing::buf(sizeof(DELEM)));
    *e = elem_rec(d);
    ASSERT_TRUE(fm_testing::write_rec(el.file(), e, sizeof *e)) << d.name << " " << el.file()->status;
  }
}

}  // namespace dd_testing

namespace dd_testing {

void pcf_seq_files() {
  using namespace pcfn;
  // The second pair goes by element sequence, not field number: PN PACKED is sequence 5 but field
  // 3, and the 1 is its single field.
  const file_def n{.name = "PCFN",
                   .org = kOrgKeyed,
                   .rec_len = kPcfnLen,
                   .rec_ano = 2000309,
                   .ctl_ano = 2000310,
                   .keys = {{1, 2}, {5, 1}}};
  const elem_def defs[] = {
      {.name = "PN KEY", .seq = 1, .cls = kFcGroup, .base = "PN END", .len = 7, .key_no = 0, .key_type = 0},
      {.name = "PN CODE", .seq = 2, .off = kCode, .len = 6, .fld_no = 1},
      {.name = "PN BYTE", .seq = 3, .type = ET_BIN, .off = kByte, .len = 1, .fld_no = 2, .digits = 3},
      {.name = "PN END", .seq = 4, .cls = kFcGroupEnd, .off = 7, .len = 0},
      {.name = "PN PACKED",
       .seq = 5,
       .type = ET_PD,
       .off = kPacked,
       .len = 2,
       .fld_no = 3,
       .key_no = 1,
       .key_type = 0,
       .digits = 3},
      {.name = "PN QTY", .seq = 6, .off = kQty, .len = 4, .fld_no = 4},
  };
  ASSERT_NO_FATAL_FAILURE(put_file(n, {}));
  ASSERT_NO_FATAL_FAILURE(put_elems(file_elems(defs, "PCFN", 2000309)));
  for (const char *db : {"   ", "DB1"}) fm_testing::add_sysdir(db, "FST", "PCFN");
}

void pcf_rel_files() {
  const file_def r{.name = "PCFR", .org = kOrgRelative, .rec_len = kPcfrLen, .rec_ano = 2000311, .ctl_ano = 2000312};
  ASSERT_NO_FATAL_FAILURE(put_file(r, {}));
  // Built without file_elems, which would mark sequence 1 as key 0 in a file that has no keys. The
  // one field fills the record, so both lengths are kPcfrLen.
  DELEM e = elem_rec({.name = "PR TEXT", .file = "PCFR", .seq = 1, .ano = 2000311, .len = kPcfrLen, .fld_no = 1});
  e.cmpl_stamp[0] = e.cmpl_stamp[1] = 0;
  ASSERT_NO_FATAL_FAILURE(put_elems({e}));
  for (const char *db : {"   ", "DB1"}) fm_testing::add_sysdir(db, "FST", "PCFR");
}

}  // namespace dd_testing
