// The fixture files of the SQL tests (sql/testing/fixtures/*.fields): their
// fields, their FILE and ELEMENT records in an application's dictionary,
// their file descriptors, records built field by field, and the data root
// the table tests share.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/com.h"
#include "core/testing/test_paths.h"
#include "core/ut.h"
#include "dict/dd.h"
#include "dict/testing/dd_pcf_files.h"
#include "dict/testing/dd_testing.h"
#include "fms/fm.h"
#include "fms/fms_cat.h"
#include "fms/testing/fm_testing.h"
#include "sql/sb_frame.h"
#include "types/date.h"
#include "types/pd.h"

namespace sql_records {

using velt::sql::tbl_id;
using velt::sql::tbl_of_pfb;

// One field of a fixture file (sql/testing/fixtures/*.fields).
struct field {
  std::string name;
  u8 type;
  u16 len, occurs;
  u8 hi, lo;
  bool sign;
  std::string mask;
  int key;  // -1: no key
  u16 off;
};

inline std::string trim(const std::string &s) {
  const size_t a = s.find_first_not_of(' ');
  if (a == std::string::npos) return "";
  return s.substr(a, s.find_last_not_of(' ') - a + 1);
}

inline std::vector<field> fields_of(const char *fixture) {
  std::ifstream in(std::string(VELT_SOURCE_DIR) + "/sql/testing/fixtures/" + fixture);
  std::vector<field> out;
  std::string line;
  u16 off = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> col;
    std::stringstream s(line);
    for (std::string c; std::getline(s, c, '|');) col.push_back(trim(c));
    field f{col[0],
            static_cast<u8>(std::stoi(col[1])),
            static_cast<u16>(std::stoi(col[2])),
            static_cast<u16>(std::stoi(col[3])),
            static_cast<u8>(std::stoi(col[4])),
            static_cast<u8>(std::stoi(col[5])),
            col[6] == "1",
            col[7],
            col[8] == "-" ? -1 : std::stoi(col[8]),
            off};
    off = static_cast<u16>(off + f.len * f.occurs);
    out.push_back(f);
  }
  EXPECT_FALSE(out.empty()) << fixture;
  return out;
}

inline u16 rec_len(const std::vector<field> &fs) {
  return static_cast<u16>(fs.back().off + fs.back().len * fs.back().occurs);
}

// The FILE record and the ELEMENT records of an application's file.
// Element names are the application's own: a second file of the same
// layout takes a prefix on each.
inline void describe(const char *app, const char *file, const std::vector<field> &fs, u32 ano,
                     const char *prefix = "") {
  dd_testing::file_def d{.name = file, .org = kOrgKeyed, .rec_len = rec_len(fs), .rec_ano = ano, .ctl_ano = ano + 1};
  ASSERT_NO_FATAL_FAILURE(dd_testing::write_design(app, "00", {d}, {}));
  velt::cat_file el(INIT_DELEM_FDB, app, "00");
  ASSERT_TRUE(el.open(com->base_scope, kFoSysdirOpt, 0x0F, 0x0F)) << el.status();
  u32 seq = 0;
  for (const field &f : fs) {
    const std::string name = prefix + f.name;
    dd_testing::elem_def e{.name = name.c_str(),
                           .file = file,
                           .seq = ++seq,
                           .ano = ano,
                           .type = f.type,
                           .off = f.off,
                           .len = f.len,
                           .occurs = f.occurs,
                           .fld_no = static_cast<u16>(seq)};
    auto *r = reinterpret_cast<DELEM *>(fm_testing::buf(sizeof(DELEM)));
    *r = dd_testing::elem_rec(e);
    r->hi_digits = f.hi;
    r->lo_digits = f.lo;
    r->signed_flag = f.sign ? '1' : '0';
    ut_cpy_fill(r->elem_msk, f.mask.c_str(), kMaskLen);
    r->key_no = r->key_type = f.key == 0 ? 0 : 0xFF;
    r->cmpl_stamp[0] = r->cmpl_stamp[1] = 0;
    ASSERT_TRUE(fm_testing::write_rec(el.file(), r, sizeof(DELEM))) << f.name << " " << el.file()->status;
  }
}

// The file descriptor of a dictionary file: its keys from the fixture's
// key numbers (segments in field order), the dates looked up.
inline FDB *fdb_of(const char *db, const char *app, const char *file, const std::vector<field> &fs, u16 len = 0) {
  int keys = 0;
  for (const field &f : fs) keys = std::max(keys, f.key + 1);
  auto *kdb = static_cast<KDB *>(velt::fm_zalloc(sizeof(KDB) * 4));
  for (int k = 0; k < keys; ++k) {
    auto *sdb = static_cast<SDB *>(velt::fm_zalloc(sizeof(SDB) * 8));
    u8 n = 0;
    for (const field &f : fs)
      if (f.key == k) init_sdb_func(&sdb[n++], 1, f.off, f.len, kStAlpha, kKeyOrder);
    INIT_KDB(&kdb[k], static_cast<u8>(k), kAscending, k == 0 ? 0 : kKeyDups, sdb, n);
  }
  auto *fdb = static_cast<FDB *>(velt::fm_zalloc(sizeof(FDB)));
  INIT_FDB(fdb, kClassDisk, len != 0 ? len : rec_len(fs), 0, kdb, static_cast<u8>(keys));
  INIT_DB_PATH(fdb, db, app, "00", file, kPathData);
  return fdb;
}

// A record of a fixture file: alpha fields blank, numbers zero, dates
// unknown, logic "0".
struct record {
  const std::vector<field> *fs;
  std::vector<u8> r;

  explicit record(const std::vector<field> &f) : fs(&f), r(rec_len(f), ' ') {
    for (const field &x : f) {
      if (x.type == ET_BIN) std::memset(&r[x.off], 0, x.len);
      if (x.type == ET_PD) pd_cvp(&r[x.off], x.len, 0);
      if (x.type == ET_LOG) r[x.off] = '0';
      if (IS_ELEM_DATE(x.type) && x.type != ET_DATE_UNIV) date(x.name, {-1, -1, -1, -1, -1, -1, -1, -1});
    }
  }
  const field &at(const std::string &name) const {
    for (const field &x : *fs)
      if (x.name == name) return x;
    ADD_FAILURE() << "no field " << name;
    return fs->front();
  }
  record &alpha(const std::string &name, const std::string &v, u16 occ = 0) {
    const field &f = at(name);
    std::memset(&r[f.off + occ * f.len], ' ', f.len);
    std::memcpy(&r[f.off + occ * f.len], v.data(), std::min<size_t>(v.size(), f.len));
    return *this;
  }
  record &bin(const std::string &name, i32 v) {
    const field &f = at(name);
    for (u16 i = 0; i < f.len; ++i) r[f.off + i] = static_cast<u8>(static_cast<u32>(v) >> (8 * i));
    return *this;
  }
  // The value in units of the last decimal.
  record &packed(const std::string &name, i32 v) {
    const field &f = at(name);
    pd_cvp(&r[f.off], f.len, v);
    return *this;
  }
  // The components from century down; -1 for an unknown date.
  record &date(const std::string &name, std::vector<int> ud) {
    const field &f = at(name);
    char msk[kMaskLen];
    ut_cpy_fill(msk, f.mask.c_str(), kMaskLen);
    date_blk b{};
    b.msk = msk;
    b.msk_len = kMaskLen;
    b.hi = f.hi;
    b.lo = f.lo;
    b.type = f.type;
    b.ampm = 1;
    cv_cmpl_date_msk(&b);
    b.hi = f.hi;
    b.lo = f.lo;
    b.data = &r[f.off];
    b.len = f.len;
    ud.resize(8, 0);
    for (int i = 0; i < 8; ++i) b.ud[i] = static_cast<i8>(ud[i]);
    EXPECT_TRUE(cv_ston_date(&b)) << name;
    return *this;
  }
};

// The fields whose bytes differ, with both values in hex.
inline std::string diff(const std::vector<field> &fs, const std::vector<u8> &got, const std::vector<u8> &want) {
  std::string out;
  for (const field &f : fs) {
    const u32 n = f.len * f.occurs;
    if (std::memcmp(&got[f.off], &want[f.off], n) == 0) continue;
    out += f.name + ":";
    char b[4];
    for (u32 i = 0; i < n; ++i) std::snprintf(b, sizeof b, "%02x", got[f.off + i]), out += b;
    out += " not ";
    for (u32 i = 0; i < n; ++i) std::snprintf(b, sizeof b, "%02x", want[f.off + i]), out += b;
    out += "\n";
  }
  return out;
}

// The value table of every.fields: every field with a value; all blank
// with an unknown date in the key, minus one half and a date of century
// 0; Latin-1 bytes, a quote and a backslash inside the key.
inline std::vector<record> every_values(const std::vector<field> &every) {
  std::vector<record> rows;
  rows.push_back(record(every)
                     .alpha("EV CODE", "O'Neil")
                     .date("EV DAY", {20, 24, 1, 31})
                     .packed("EV AMOUNT", 0)
                     .bin("EV HALF", -7)
                     .bin("EV SHORT", 200)
                     .bin("EV LONG", -100000)
                     .packed("EV COUNT", 0)
                     .date("EV PDAY", {20, 24, 1, 31})
                     .date("EV JUL", {20, 24, 2, 29})
                     .date("EV STAMP", {20, 24, 1, 31, 23, 59, 58, 7})
                     .date("EV TIME", {0, 0, 0, 0, 23, 59, 58})
                     .alpha("EV FLAG", "1")
                     .alpha("EV NOTE", std::string(300, 'n')));
  rows.push_back(record(every).packed("EV AMOUNT", -50).date("EV PDAY", {0, 99, 12, 31}).alpha("CUST-NAME", "X", 1));
  rows.push_back(record(every)
                     .alpha("EV CODE", "\xE9\xFC'\\yx")
                     .date("EV DAY", {19, 99, 12, 31})
                     .packed("EV AMOUNT", 1250)
                     .packed("EV COUNT", 99999));
  return rows;
}

// Writes the record through the file manager.
inline u8 write(arb *a, record &rec) {
  a->rec = fm_testing::buf(static_cast<u32>(rec.r.size()));
  std::memcpy(a->rec.get(), rec.r.data(), rec.r.size());
  a->rec_len = static_cast<u16>(rec.r.size());
  a->options = 0;
  return fm_write(a);
}

// Reads the row whose primary key the record holds (equal) into *got.
inline bool read_key(arb *a, const record &k, std::vector<u8> *got) {
  a->rec = fm_testing::buf(static_cast<u32>(k.r.size()));
  std::memcpy(a->rec.get(), k.r.data(), k.r.size());
  a->rec_len = static_cast<u16>(k.r.size());
  a->key_num = 0;
  a->options = kAoEqual;
  const bool ok = fm_read(a) != 0;
  got->assign(a->rec.get(), a->rec.get() + k.r.size());
  return ok;
}

inline tbl_id *table_of(arb *a) { return tbl_of_pfb(velt::fm_cur_strm(a)->lfb->pfb.get()); }

// The data root of the table tests, made once for the program: the
// dictionary application 0AD, the applications FST (with PCFA and the
// runtime's fixture files) and SQB, each with its INITIAL file and that
// file's structure. The tests describe their own files of SQB on it.
inline void tables_root() {
  static bool made = false;
  if (made) return;
  made = true;
  ASSERT_NO_FATAL_FAILURE(dd_testing::native_root());
  ASSERT_NO_FATAL_FAILURE(dd_testing::dictionary_0ad());
  for (const char *app : {"FST", "SQB"}) ASSERT_NO_FATAL_FAILURE(dd_testing::application(app, "00"));
  ASSERT_NO_FATAL_FAILURE(dd_testing::write_design("FST", "00", {}, {}));
  for (const char *app : {"FST", "SQB"}) {
    ASSERT_NO_FATAL_FAILURE(dd_testing::sysdir(app, "00", "INITIAL"));
    // With its structure file, as the dictionary compile makes it.
    velt::cat_file init(INIT_DINIT_FDB, app, "00");
    ASSERT_TRUE(init.create(com->base_scope, 0, kFoCreateOpen, 0x0F, 0x0F)) << init.status();
  }
  ASSERT_NO_FATAL_FAILURE(dd_testing::pcf_files());
}

// A PCFA record: code, packed number and text; a zero change stamp.
inline std::vector<u8> pcfa_rec(const char *code, i32 number, const char *text) {
  std::vector<u8> r(dd_testing::kPcfaLen, ' ');
  ut_cpy_fill(&r[dd_testing::pcfa::kCode], code, 6);
  pd_cvp(&r[dd_testing::pcfa::kNumber], 5, number);
  std::memset(&r[dd_testing::pcfa::kChgOn], 0, 8);
  r[dd_testing::pcfa::kNoDel] = '0';
  std::memset(&r[dd_testing::pcfa::kCount], 0, 2);
  ut_cpy_fill(&r[dd_testing::pcfa::kText], text, 50);
  pd_cvp(&r[dd_testing::pcfa::kAmount], 5, 0);
  return r;
}

// PCFA in the database, keyed on its code and number.
inline FDB *pcfa_fdb(const char *db) {
  auto *sdb = static_cast<SDB *>(velt::fm_zalloc(2 * sizeof(SDB)));
  init_sdb_func(&sdb[0], 1, dd_testing::pcfa::kCode, 6, kStAlpha, kKeyOrder);
  init_sdb_func(&sdb[1], 2, dd_testing::pcfa::kNumber, 5, kStAlpha, kKeyOrder);
  auto *kdb = static_cast<KDB *>(velt::fm_zalloc(sizeof(KDB)));
  INIT_KDB(kdb, 0, kAscending, 0, sdb, 2);
  auto *fdb = static_cast<FDB *>(velt::fm_zalloc(sizeof(FDB)));
  INIT_FDB(fdb, kClassDisk, dd_testing::kPcfaLen, 0, kdb, 1);
  INIT_DB_PATH(fdb, db, "FST", "00", "PCFA", kPathData);
  return fdb;
}

}  // namespace sql_records
