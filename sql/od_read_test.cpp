// Reading SQL tables in key order on SQLite and PostgreSQL: the clauses a
// start sends, the statuses of start, read next and read, fast i/o, and
// the same records in the same order as from a native file with the same
// data.
#include "sql/od_read.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "core/com.h"
#include "core/testing/test_paths.h"
#include "core/ut.h"
#include "dict/testing/dd_pcf_files.h"
#include "dict/testing/dd_testing.h"
#include "fms/fm.h"
#include "fms/fms_cat.h"
#include "fms/testing/fm_testing.h"
#include "native/vev.h"
#include "sql/od_odbc.h"
#include "sql/or_oci.h"
#include "sql/sb_frame.h"
#include "sql/sql.h"
#include "sql/testing/sql_conform.h"
#include "sql/testing/sql_testing.h"
#include "types/pd.h"

namespace read_tests {

using namespace velt::sql;
using sql_conform::request;

// The range file: a key of an alpha, a packed number with two decimals
// and a descending binary, then a text.
struct fld {
  const char *name;
  u8 type;
  u16 off, len;
  u8 hi, lo;
  u8 st, order;
};
const fld kRange[] = {{"RG NAME", ET_ALP, 0, 6, 0, 0, kStAlpha, '+'},
                      {"RG AMOUNT", ET_PD, 6, 4, 7, 2, kStAlpha, '+'},
                      {"RG SEQ", ET_BIN, 10, 2, 4, 0, kStBinary, '-'},
                      {"RG TEXT", ET_ALP, 12, 8, 0, 0, 0, 0}};
constexpr u16 kRangeLen = 20;
// A file whose key has a date and time over two segments.
const fld kStamp[] = {{"ST CODE", ET_ALP, 0, 4, 0, 0, kStAlpha, '+'},
                      {"ST WHEN", ET_DATE_BIN, 4, 8, 8, 1, kStAlpha, '+'},
                      {"ST TEXT", ET_ALP, 12, 4, 0, 0, 0, 0}};
constexpr u16 kStampLen = 16;

void describe(const char *file, const fld *fs, size_t n, u16 len, u32 ano) {
  dd_testing::file_def d{.name = file, .org = kOrgKeyed, .rec_len = len, .rec_ano = ano, .ctl_ano = ano + 1};
  ASSERT_NO_FATAL_FAILURE(dd_testing::write_design("SQR", "00", {d}, {}));
  velt::cat_file el(INIT_DELEM_FDB, "SQR", "00");
  ASSERT_TRUE(el.open(com->base_scope, kFoSysdirOpt, 0x0F, 0x0F)) << el.status();
  for (u32 i = 0; i < n; ++i) {
    const fld &f = fs[i];
    dd_testing::elem_def e{.name = f.name,
                           .file = file,
                           .seq = i + 1,
                           .ano = ano,
                           .type = f.type,
                           .off = f.off,
                           .len = f.len,
                           .fld_no = static_cast<u16>(i + 1)};
    auto *r = reinterpret_cast<DELEM *>(fm_testing::buf(sizeof(DELEM)));
    *r = dd_testing::elem_rec(e);
    r->hi_digits = f.hi;
    r->lo_digits = f.lo;
    r->signed_flag = '0';
    ut_cpy_fill(r->elem_msk, f.type == ET_DATE_BIN ? "0807-06-05 04:03:02.01" : "", kMaskLen);
    r->key_no = r->key_type = f.st != 0 ? 0 : 0xFF;
    r->cmpl_stamp[0] = r->cmpl_stamp[1] = 0;
    ASSERT_TRUE(fm_testing::write_rec(el.file(), r, sizeof(DELEM))) << f.name << " " << el.file()->status;
  }
}

// The file's key 0 from the fields that have a storage type; the date
// and time takes two segments of four bytes.
FDB *fdb_of(const char *db, const char *file, const fld *fs, size_t n, u16 len, u8 segs_extra = 0,
            const char *app = "SQR") {
  auto *sdb = static_cast<SDB *>(velt::fm_zalloc(sizeof(SDB) * 24));
  u8 cnt = 0;
  for (size_t i = 0; i < n; ++i) {
    const fld &f = fs[i];
    if (f.st == 0) continue;
    if (f.type == ET_DATE_BIN) {
      init_sdb_func(&sdb[cnt++], static_cast<u16>(i + 1), f.off, 4, kStAlpha, f.order);
      init_sdb_func(&sdb[cnt++], static_cast<u16>(i + 1), static_cast<u16>(f.off + 4), 4, kStAlpha, f.order);
    } else {
      init_sdb_func(&sdb[cnt++], static_cast<u16>(i + 1), f.off, f.len, f.st, f.order);
    }
  }
  // Further one-byte segments over the text, for a key too long to read.
  for (u8 i = 0; i < segs_extra; ++i)
    init_sdb_func(&sdb[cnt++], 4, static_cast<u16>(fs[n - 1].off + i % fs[n - 1].len), 1, kStAlpha, '+');
  auto *kdb = static_cast<KDB *>(velt::fm_zalloc(sizeof(KDB)));
  INIT_KDB(kdb, 0, kAscending, 0, sdb, cnt);
  auto *fdb = static_cast<FDB *>(velt::fm_zalloc(sizeof(FDB)));
  INIT_FDB(fdb, kClassDisk, len, 0, kdb, 1);
  INIT_DB_PATH(fdb, db, app, "00", file, kPathData);
  return fdb;
}

// A record of the range file.
std::vector<u8> range_rec(const std::string &name, i32 cents, u16 seq, const std::string &text = "") {
  std::vector<u8> r(kRangeLen, ' ');
  std::memcpy(r.data(), name.data(), std::min<size_t>(name.size(), 6));
  pd_cvp(&r[6], 4, cents);
  r[10] = static_cast<u8>(seq);
  r[11] = static_cast<u8>(seq >> 8);
  std::memcpy(&r[12], text.data(), std::min<size_t>(text.size(), 8));
  return r;
}
// The key of a range record in its stored form.
std::vector<u8> range_key(const std::string &name, i32 cents, u16 seq) {
  std::vector<u8> r = range_rec(name, cents, seq);
  r.resize(12);
  return r;
}

u8 put(arb *a, const std::vector<u8> &rec) {
  a->rec = fm_testing::buf(static_cast<u32>(rec.size()));
  std::memcpy(a->rec.get(), rec.data(), rec.size());
  a->rec_len = static_cast<u16>(rec.size());
  a->options = 0;
  return fm_write(a);
}

// Sets up a read of the range file's record by the key, with the options.
void ask_key(arb *a, u16 options, const std::vector<u8> &key) {
  a->rec = fm_testing::buf(kRangeLen);
  std::memcpy(a->rec.get(), key.data(), key.size());
  auto *k = static_cast<char *>(velt::fm_zalloc(static_cast<u32>(key.size())));
  std::memcpy(k, key.data(), key.size());
  a->key = len_str{static_cast<u16>(key.size()), 0, k};
  a->key_end = nullptr;
  a->key_num = 0;
  a->rec_len = kRangeLen;
  a->options = options;
}

using sql_testing::new_log;

std::string golden(const char *name) {
  std::ifstream in(std::string(VELT_SOURCE_DIR) + "/sql/testing/fixtures/" + name);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

const fms_fn *g_vec = nullptr;

class Reads : public ::testing::TestWithParam<const char *> {
 protected:
  void SetUp() override {
    SQL_NEED(GetParam());
    static bool made = false;
    if (!made) {
      made = true;
      ASSERT_NO_FATAL_FAILURE(dd_testing::native_root());
      ASSERT_NO_FATAL_FAILURE(dd_testing::dictionary_0ad());
      ASSERT_NO_FATAL_FAILURE(dd_testing::application("SQR", "00"));
      ASSERT_NO_FATAL_FAILURE(dd_testing::sysdir("SQR", "00", "INITIAL"));
      velt::cat_file init(INIT_DINIT_FDB, "SQR", "00");
      ASSERT_TRUE(init.create(com->base_scope, 0, kFoCreateOpen, 0x0F, 0x0F)) << init.status();
      ASSERT_NO_FATAL_FAILURE(describe("RANGE", kRange, 4, kRangeLen, 2000951));
      ASSERT_NO_FATAL_FAILURE(describe("STAMP", kStamp, 3, kStampLen, 2000953));
      // The native database of the same application.
      velt::cat_file dbs(INIT_DDB_FDB);
      arb *d = dbs.open(com->base_scope, 0, 0x0F, 0x0F) ? dbs.file() : fm_testing::make(&dbs);
      ASSERT_NE(d, nullptr) << dbs.status();
      u8 *rec = fm_testing::buf(kDatabaseLen);
      std::memset(rec, ' ', kDatabaseLen);
      std::memcpy(rec, "DBNSQR00", 8);
      ASSERT_TRUE(fm_testing::write_rec(d, rec, kDatabaseLen)) << d->status;
      ASSERT_NO_FATAL_FAILURE(dd_testing::application("FST", "00"));
      ASSERT_NO_FATAL_FAILURE(dd_testing::write_design("FST", "00", {}, {}));
      ASSERT_NO_FATAL_FAILURE(dd_testing::sysdir("FST", "00", "INITIAL"));
      velt::cat_file fst(INIT_DINIT_FDB, "FST", "00");
      ASSERT_TRUE(fst.create(com->base_scope, 0, kFoCreateOpen, 0x0F, 0x0F)) << fst.status();
      ASSERT_NO_FATAL_FAILURE(dd_testing::pcf_files());
      for (const char *src : sql_testing::kSources) {
        const char *d = std::strcmp(src, sql_testing::kLite) == 0 ? "DBL" : "DBP";
        ASSERT_NO_FATAL_FAILURE(sql_testing::sql_files(src, d, "FST", {"PCFA"}));
        ASSERT_NO_FATAL_FAILURE(sql_testing::sql_files(src, d, "SQR", {"RANGE", "STAMP"}));
      }
      ASSERT_NO_FATAL_FAILURE(sql_testing::sql_files(sql_testing::kOra, "DBO", "FST", {"PCFA"}, "", kDrvOracle));
      ASSERT_NO_FATAL_FAILURE(
          sql_testing::sql_files(sql_testing::kOra, "DBO", "SQR", {"RANGE", "STAMP"}, "", kDrvOracle));
      velt::cat_file dir(INIT_DSYSDIR_FDB);
      arb *sd = dir.open(com->base_scope, 0, 0x0F, 0x0F) ? dir.file() : fm_testing::make(&dir);
      ASSERT_NE(sd, nullptr) << dir.status();
      ASSERT_TRUE(fm_testing::write_rec(sd, fm_testing::sysdir_rec("DBN", "SQR", "RANGE"), kSysdirLen));
    }
    ASSERT_TRUE(od_fm_init(&g_vec));
    fms_bind(kDrvOdbc, g_vec);
    if (ora()) {
      ASSERT_TRUE(sql_testing::bind_oracle(&g_vec));
    }
    for (const char *t : {"range", "stamp", "pcfa"})
      ASSERT_TRUE(sql_testing::db_exec(GetParam(), std::string("drop table if exists ") + t));
    // The native twin of the range table starts empty too.
    FM_SCRATCH(fdb_of("DBN", "RANGE", kRange, 4, kRangeLen), kFoScratch);
    sql_testing::sys_errs();
    build_st().dbg_log_code = 0;
  }
  void TearDown() override {
    // The Oracle build's transaction ends: it holds the tables it read.
    if (ora()) fm_commit(kCommitForce);
    build_st().dbg_log_code = 0;
  }
  bool ora() const { return std::strcmp(GetParam(), sql_testing::kOra) == 0; }
  const char *db() const { return std::strcmp(GetParam(), sql_testing::kLite) == 0 ? "DBL" : ora() ? "DBO" : "DBP"; }
  // The state of the build under test, and its initialiser run again.
  sb_state &build_st() const { return ora() ? velt::sql::ora::or_st : od_st; }
  bool init() { return (ora() ? or_fm_init(&g_vec) : od_fm_init(&g_vec)) != 0; }

  arb *create(FDB *fdb) {
    const u8 ok = FM_CREATE(fdb, com->base_scope, 0, kFoCreateOpen, 0x0F, 0x0F);
    EXPECT_TRUE(ok) << fdb->status << " " << sql_testing::sys_errs();
    return ok ? fdb->fi_arb.get() : nullptr;
  }
  arb *range_file(const char *db_name) { return create(fdb_of(db_name, "RANGE", kRange, 4, kRangeLen)); }
  // The range file with the rows written (null when it fails).
  arb *range_with(const std::vector<std::vector<u8>> &rows) {
    arb *a = range_file(db());
    for (size_t i = 0; a != nullptr && i < rows.size(); ++i)
      if (!put(a, rows[i])) {
        ADD_FAILURE() << a->status << " " << sql_testing::sys_errs();
        return nullptr;
      }
    return a;
  }
};

INSTANTIATE_TEST_SUITE_P(Sources, Reads, ::testing::ValuesIn(sql_testing::kSources));
INSTANTIATE_TEST_SUITE_P(Oracle, Reads, ::testing::Values(sql_testing::kOra));

// A case of the ODBC build's proxy lock file, which the Oracle build has
// not: it locks rows in the database.
#define ODBC_BUILD_ONLY()                                                            \
  do {                                                                               \
    if (ora()) GTEST_SKIP() << "the ODBC build's proxy lock file and its log lines"; \
  } while (0)

// Every clause a start and its read next send on an empty table, with the
// values bound to its markers.
TEST_P(Reads, ClauseTexts) {
  arb *a = range_file(db());
  ASSERT_NE(a, nullptr);
  const std::vector<u8> start = range_key("BB", 1234, 7);
  const std::vector<u8> end = range_key("DD", 5600, 3);
  const std::vector<request> table = {
      {"range over three segments", 0, start, -1, end, kRstRange},
      {"no end", 0, start},
      {"after", kAoAfter, start},
      {"equal", kAoEqual, start},
      {"shared first segment", 0, start, -1, range_key("BB", 9900, 1), kRstRange},
      {"first record, no end", kAoFirst, start},
      {"start and end equal on two segments", 0, start, 9, {start.begin(), start.begin() + 10}, kRstRange},
      {"12 and 123 on the first segment", 0, range_key("12", 0, 0), -1, range_key("123", 0, 0), kRstRange},
      {"partial key, from", 0, range_key("SM", 0, 0), 1},
      {"partial key, after", kAoAfter, range_key("SM", 0, 0), 1},
      {"partial key, equal", kAoEqual, range_key("SM", 0, 0), 1},
      {"first record up to a prefix", kAoFirst, start, -1, {'S'}, kRstRange},
      {"first record before a prefix", kAoFirst, start, -1, {'S'}, kRstRange, kRngExcl},
      {"equal to a prefix", kAoFirst, start, -1, {'S', 'M'}, kRstRange, kRngSingle},
      {"prefix restriction", 0, start, -1, {'B', 'B', ' ', ' ', ' ', ' '}, kRstMatch, 0, 100000, 6},
      {"partial packed number, from", 0, range_key("BB", 1234, 0), 7},
      {"end excluded", kAoFirst, start, -1, end, kRstRange, kRngExcl},
  };
  std::string got;
  for (const request &r : table) {
    new_log();
    build_st().dbg_log_code = kLogExec | kLogValues;
    sql_conform::run(a, r);
    build_st().dbg_log_code = 0;
    got += "# " + std::string(r.name) + "\n" + new_log();
  }
  // A date and time over two segments: one predicate, one order column.
  arb *st = create(fdb_of(db(), "STAMP", kStamp, 3, kStampLen));
  ASSERT_NE(st, nullptr);
  std::vector<u8> when(kStampLen, 0);
  std::memcpy(when.data(), "AB  ", 4);
  new_log();
  build_st().dbg_log_code = kLogExec;
  sql_conform::run(st, {"date and time", 0, when});
  build_st().dbg_log_code = 0;
  got += "# date and time over two segments\n" + new_log();
  EXPECT_EQ(got, golden(ora() ? "clauses_ora.txt" : "clauses.txt"));
  FM_CLOSE(a, 0);
  FM_CLOSE(st, 0);
}

// The range file's record set: every name with every amount and number,
// so that each value repeats.
std::vector<std::vector<u8>> range_set() {
  std::vector<std::vector<u8>> out;
  for (const char *name : {"AB", "S", "SM", "SMITH", "SMYTH", "S_M", "S%M", "ZED"})
    for (i32 a = 0; a < 50; ++a)
      for (u16 q = 0; q < 5; ++q)
        out.push_back(
            range_rec(name, (a * 7919) % 100000, static_cast<u16>(q * 300), std::string(name) + std::to_string(a)));
  return out;
}

// The requests of the range file, with and without end conditions.
TEST_P(Reads, RangeFileReadsAsNative) {
  arb *sql = range_file(db());
  arb *native = range_file("DBN");
  ASSERT_NE(sql, nullptr);
  ASSERT_NE(native, nullptr);
  for (const std::vector<u8> &r : range_set()) {
    ASSERT_TRUE(put(sql, r)) << sql->status << " " << sql_testing::sys_errs();
    ASSERT_TRUE(put(native, r)) << native->status;
  }
  const std::vector<u8> smith = range_key("SMITH", (10 * 7919) % 100000, 600);
  const std::vector<u8> cut = range_key("SM", 0, 0);
  const std::vector<u8> amount = range_key("SMYTH", (20 * 7919) % 100000, 0);
  const request across{"range from, up to", 0, smith, -1, amount, kRstRange};
  const std::vector<request> table = {
      {"first record", kAoFirst, smith},
      {"from", 0, smith},
      {"after", kAoAfter, smith},
      // A read next keeps to equal keys of a key area.
      {"equal", kAoKeyArea | kAoEqual, smith},
      {"equal, missing", kAoKeyArea | kAoEqual, range_key("SMITH", 1, 1)},
      {"stored key", kAoKeyArea, smith},
      {"stored key cut inside the alpha", kAoKeyArea, cut, 1},
      {"stored key cut inside the packed", kAoKeyArea | kAoAfter, amount, 7},
      {"cut alpha, from", 0, cut, 1},
      {"cut alpha, after", kAoAfter, cut, 1},
      {"cut alpha, equal", kAoKeyArea | kAoEqual, cut, 1},
      {"cut alpha with a wildcard", kAoKeyArea | kAoEqual, range_key("S_", 0, 0), 1},
      {"cut alpha with a percent", kAoAfter, range_key("S%", 0, 0), 1},
      {"cut packed, from", 0, amount, 7},
      {"cut packed, after", kAoAfter, amount, 7},
      {"cut packed, equal", kAoKeyArea | kAoEqual, amount, 7},
      {"range up to", kAoFirst, smith, -1, amount, kRstRange},
      across,
      {"range single", kAoFirst, smith, -1, smith, kRstRange, kRngSingle},
      {"range excluded", 0, cut, 1, amount, kRstRange, kRngExcl},
      {"first segment shared with the end, from", 0, smith, 5, smith, kRstRange},
      {"first segment shared with the end past its rows", 0, smith, 5, range_key("SMITH", 99999, 0), kRstRange, 0,
       1000},
      {"first segment shared with the end, after", kAoAfter, smith, 5, smith, kRstRange},
      {"first segment shared with the end, equal", kAoKeyArea | kAoEqual, smith, 5, smith, kRstRange},
      {"range up to a prefix", kAoFirst, smith, -1, {'S'}, kRstRange},
      {"range before a prefix", kAoFirst, smith, -1, {'S'}, kRstRange, kRngExcl},
      {"range up to a cut packed", 0, cut, 1, {amount.begin(), amount.begin() + 8}, kRstRange},
      {"prefix", 0, cut, 1, {'S', 'M', 'I', 'T', 'H', ' '}, kRstMatch, 0, 100000, 6},
      {"prefix, first record", kAoFirst, cut, -1, {'S', '_', 'M', ' ', ' ', ' '}, kRstMatch, 0, 100000, 6},
      {"prefix, equal", kAoKeyArea | kAoEqual, smith, 5, {'S', 'M', 'I', 'T', 'H', ' '}, kRstMatch, 0, 100000, 6},
  };
  ASSERT_NO_FATAL_FAILURE(sql_conform::same_reads(native, sql, table));
  // A range over three segments takes at most five statements.
  new_log();
  build_st().dbg_log_code = kLogExec;
  sql_conform::run(sql, across);
  build_st().dbg_log_code = 0;
  std::stringstream sent(new_log());
  int selects = 0;
  for (std::string l; std::getline(sent, l);) selects += l.rfind("select", 0) == 0 ? 1 : 0;
  EXPECT_LE(selects, 5);
  // Without end conditions in the clauses.
  setenv("VELT_NO_END_CONSTRAINTS", "1", 1);
  ASSERT_TRUE(init());
  EXPECT_FALSE(build_st().use_end_constraints);
  ASSERT_NO_FATAL_FAILURE(sql_conform::same_reads(native, sql, table));
  unsetenv("VELT_NO_END_CONSTRAINTS");
  ASSERT_TRUE(init());
  FM_CLOSE(sql, 0);
  FM_CLOSE(native, 0);
}

// Reads that end: an equal key not there, a record id, the next clause in
// the same call, the end that sends nothing, a read that asks for a hold.
TEST_P(Reads, ReadStatuses) {
  arb *a = range_file(db());
  ASSERT_NE(a, nullptr);
  for (const std::vector<u8> &r : {range_rec("BB", 100, 5), range_rec("BB", 200, 1), range_rec("CC", 0, 0)})
    ASSERT_TRUE(put(a, r)) << a->status << " " << sql_testing::sys_errs();
  auto ask = [&](u16 options, const std::vector<u8> &key) { ask_key(a, options, key); };
  auto text_of = [&]() { return std::string(reinterpret_cast<const char *>(a->rec.get()), 6); };
  // An equal key that is not there: read 200450, read next 200360.
  ask(kAoKeyArea | kAoEqual, range_key("BB", 150, 0));
  EXPECT_FALSE(fm_read(a));
  EXPECT_EQ(a->status, kFsNotFound);
  ask(kAoKeyArea | kAoEqual, range_key("BB", 150, 0));
  ASSERT_TRUE(fm_start(a)) << a->status;
  a->options = kAoKeyArea | kAoEqual;
  EXPECT_FALSE(fm_rdnxt(a));
  EXPECT_EQ(a->status, kFsEof);

  // By record id: the row, then a key no row has.
  ask(kAoKeyArea | kAoEqual, range_key("BB", 200, 1));
  ASSERT_TRUE(fm_read(a)) << a->status << " " << sql_testing::sys_errs();
  std::vector<u8> rid(a->rec_id.str.get(), a->rec_id.str.get() + a->rec_id.len);
  EXPECT_EQ(velt::get_u32le(rid.data()), 2u);
  ask(kAoFirst, range_key("CC", 0, 0));
  ASSERT_TRUE(fm_read(a));
  EXPECT_EQ(text_of(), "BB    ");
  a->rec_id = len_str{static_cast<u16>(rid.size()), 0, reinterpret_cast<char *>(fm_testing::buf(rid.size()))};
  std::memcpy(a->rec_id.str.get(), rid.data(), rid.size());
  a->options = kAoById;
  ASSERT_TRUE(fm_read(a)) << a->status << " " << sql_testing::sys_errs();
  EXPECT_EQ(std::vector<u8>(a->rec.get(), a->rec.get() + kRangeLen), range_rec("BB", 200, 1));
  rid[kRidHead] = 'Z';
  std::memcpy(a->rec_id.str.get(), rid.data(), rid.size());
  a->options = kAoById;
  EXPECT_FALSE(fm_read(a));
  EXPECT_EQ(a->status, kFsNotFound);

  // From (BB, 1.00, 5): the first clause holds one row; the next read runs
  // the next clause and returns its first row; the range takes at most
  // five statements for three segments; past the end nothing is sent.
  ask(0, range_key("BB", 100, 5));
  new_log();
  build_st().dbg_log_code = kLogExec;
  ASSERT_TRUE(fm_start(a)) << a->status;
  a->options = 0;
  ASSERT_TRUE(fm_rdnxt(a));
  EXPECT_EQ(std::vector<u8>(a->rec.get(), a->rec.get() + kRangeLen), range_rec("BB", 100, 5));
  new_log();
  build_st().dbg_log_code = kLogExec | kLogQuery;
  a->options = 0;
  ASSERT_TRUE(fm_rdnxt(a)) << a->status;
  build_st().dbg_log_code = kLogExec;
  EXPECT_EQ(std::vector<u8>(a->rec.get(), a->rec.get() + kRangeLen), range_rec("BB", 200, 1));
  const std::string next = ora() ? "select * from range where (rg_name = :1 and rg_amount > :2) order by rg_name, "
                                   "rg_amount, rg_seq desc \n"
                                 : "select * from range where (rg_name = ? and rg_amount > ?) order by rg_name, "
                                   "rg_amount, rg_seq desc \n";
  EXPECT_EQ(new_log(), "nxt_query executing " + next + next);
  a->options = 0;
  ASSERT_TRUE(fm_rdnxt(a));
  EXPECT_EQ(text_of(), "CC    ");
  a->options = 0;
  EXPECT_FALSE(fm_rdnxt(a));
  EXPECT_EQ(a->status, kFsEof);
  new_log();
  a->options = 0;
  EXPECT_FALSE(fm_rdnxt(a));
  EXPECT_FALSE(g_vec->rdnxt(a, velt::fm_cur_strm(a)));
  EXPECT_EQ(a->status, kFsEof);
  EXPECT_EQ(new_log(), "");
  build_st().dbg_log_code = 0;

  // A read that holds its record: held and locked until released.
  ask(kAoKeyArea | kAoEqual | kAoHold, range_key("BB", 200, 1));
  ASSERT_TRUE(fm_read(a)) << a->status << " " << sql_testing::sys_errs();
  const strm_blk *b = static_cast<strm_blk *>(velt::fm_cur_strm(a)->drv.get());
  EXPECT_EQ(velt::get_u32le(b->hold), 3u);
  EXPECT_EQ(std::vector<u8>(a->rec.get(), a->rec.get() + kRangeLen), range_rec("BB", 200, 1));
  EXPECT_TRUE(fm_release(a));
  EXPECT_EQ(velt::get_u32le(b->hold), 0u);
  FM_CLOSE(a, 0);
}

// After an exact read a read next goes on with the next key, as in a
// native file; the record read keeps its record id.
TEST_P(Reads, AnExactReadGoesOnAfterItsKey) {
  arb *a = range_file(db());
  ASSERT_NE(a, nullptr);
  for (const std::vector<u8> &r : {range_rec("BB", 100, 5), range_rec("BB", 200, 1), range_rec("CC", 0, 0)})
    ASSERT_TRUE(put(a, r)) << a->status << " " << sql_testing::sys_errs();
  ask_key(a, kAoKeyArea | kAoEqual, range_key("BB", 100, 5));
  ASSERT_TRUE(fm_read(a)) << a->status << " " << sql_testing::sys_errs();
  EXPECT_EQ(std::vector<u8>(a->rec.get(), a->rec.get() + kRangeLen), range_rec("BB", 100, 5));
  EXPECT_EQ(velt::get_u32le(reinterpret_cast<const u8 *>(a->rec_id.str.get())), 2u);
  for (const std::vector<u8> &want : {range_rec("BB", 200, 1), range_rec("CC", 0, 0)}) {
    a->options = 0;
    ASSERT_TRUE(fm_rdnxt(a)) << a->status << " " << sql_testing::sys_errs();
    EXPECT_EQ(std::vector<u8>(a->rec.get(), a->rec.get() + kRangeLen), want);
  }
  a->options = 0;
  EXPECT_FALSE(fm_rdnxt(a));
  EXPECT_EQ(a->status, kFsEof);
  FM_CLOSE(a, 0);
}

// A keyed read run again into the same record buffer finds its columns
// and its parameters bound from the read before, also after a read
// through the file on the same connection's other statement; a read into
// another buffer binds the columns to that one. Each read gives its own
// row.
TEST_P(Reads, ColumnsAndParametersStayBoundFromOneReadToTheNext) {
  ODBC_BUILD_ONLY();
  arb *a = range_file(db());
  ASSERT_NE(a, nullptr);
  const std::vector<std::vector<u8>> rows = {range_rec("BB", 100, 5, "first"), range_rec("CC", 200, 1, "second")};
  for (const std::vector<u8> &r : rows) ASSERT_TRUE(put(a, r)) << a->status << " " << sql_testing::sys_errs();
  ask_key(a, kAoKeyArea | kAoEqual, range_key("BB", 100, 5));
  // The bind lines of the log the call wrote.
  const auto logged = [&](const std::function<bool()> &call) {
    new_log();
    build_st().dbg_log_code = kLogBind;
    const bool ok = call();
    build_st().dbg_log_code = 0;
    EXPECT_TRUE(ok) << a->status << " " << sql_testing::sys_errs();
    return new_log();
  };
  // Reads the row of the key into the record buffer the request has.
  auto read_row = [&](const std::vector<u8> &want, std::string *binds) {
    std::memcpy(a->rec.get(), want.data(), 12);
    std::memcpy(const_cast<char *>(a->key.str.get()), want.data(), 12);
    a->rec_len = kRangeLen;
    a->options = kAoKeyArea | kAoEqual;
    *binds = logged([&] { return fm_read(a) != 0; });
    EXPECT_EQ(std::vector<u8>(a->rec.get(), a->rec.get() + kRangeLen), want);
  };
  const auto lines = [](const std::string &log, const char *what) {
    size_t n = 0;
    for (size_t at = log.find(what); at != std::string::npos; at = log.find(what, at + 1)) ++n;
    return n;
  };
  std::string binds;
  ASSERT_NO_FATAL_FAILURE(read_row(rows[0], &binds));
  const size_t columns = lines(binds, "binding col");
  EXPECT_GT(columns, 0u) << binds;
  EXPECT_EQ(lines(binds, "params for connect"), 1u) << binds;
  for (const std::vector<u8> &r : {rows[1], rows[0], rows[1]}) {
    ASSERT_NO_FATAL_FAILURE(read_row(r, &binds));
    EXPECT_EQ(lines(binds, "binding"), 0u) << binds;
  }
  // The file read through from its first key, on the stream's other
  // statement, then the keyed read again: nothing bound anew.
  std::memcpy(a->rec.get(), rows[0].data(), kRangeLen);
  a->options = 0;
  a->rec_len = kRangeLen;
  ASSERT_TRUE(fm_start(a)) << a->status << " " << sql_testing::sys_errs();
  for (const std::vector<u8> &r : rows) {
    a->options = 0;
    ASSERT_TRUE(fm_rdnxt(a)) << a->status << " " << sql_testing::sys_errs();
    EXPECT_EQ(std::vector<u8>(a->rec.get(), a->rec.get() + kRangeLen), r);
  }
  ask_key(a, kAoKeyArea | kAoEqual, range_key("BB", 100, 5));
  ASSERT_NO_FATAL_FAILURE(read_row(rows[0], &binds));
  ASSERT_NO_FATAL_FAILURE(read_row(rows[1], &binds));
  EXPECT_EQ(lines(binds, "binding"), 0u) << binds;
  // Another record buffer: bound again, to it.
  ask_key(a, kAoKeyArea | kAoEqual, range_key("CC", 200, 1));
  ASSERT_NO_FATAL_FAILURE(read_row(rows[1], &binds));
  EXPECT_EQ(lines(binds, "binding col"), columns) << binds;
  FM_CLOSE(a, 0);
  EXPECT_EQ(sql_testing::sys_errs(), "");
}

// The statement of a keyed read is kept from one read to the next: a table
// dropped and made again between two reads (by the database's own client,
// under the open file) reads its new row, prepared anew where the kept
// statement no longer runs.
TEST_P(Reads, KeyedReadAfterTheTableIsMadeAgain) {
  ODBC_BUILD_ONLY();
  arb *a = range_file(db());
  ASSERT_NE(a, nullptr);
  ASSERT_TRUE(put(a, range_rec("BB", 200, 1, "before"))) << a->status << " " << sql_testing::sys_errs();
  const std::vector<u8> key = range_key("BB", 200, 1);
  auto read_key = [&]() {
    ask_key(a, kAoKeyArea | kAoEqual, key);
    return fm_read(a) ? std::string(reinterpret_cast<const char *>(a->rec.get()), kRangeLen) : "?";
  };
  const auto text = [](const char *t) {
    const std::vector<u8> r = range_rec("BB", 200, 1, t);
    return std::string(r.begin(), r.end());
  };
  for (int i = 0; i < 2; ++i) ASSERT_EQ(read_key(), text("before")) << a->status << " " << sql_testing::sys_errs();
  std::vector<std::string> again;
  if (std::strcmp(GetParam(), sql_testing::kLite) == 0)
    again = {"drop table range",
             sql_testing::db_rows(GetParam(), "select sql from sqlite_master where name = 'range'")[0][0]};
  else
    // Made again with a wider text column: a statement prepared on the
    // old table no longer runs ("cached plan must not change result type").
    again = {"create table range_n (like range including all)",
             "alter table range_n alter column rg_text type varchar(18)", "drop table range",
             "alter table range_n rename to range"};
  again.emplace_back("insert into range values ('BB', 2.00, 1, 'after')");
  for (const std::string &sql : again) {
    std::string why;
    ASSERT_TRUE(sql_testing::db_exec(GetParam(), sql, &why)) << sql << ": " << why;
  }
  EXPECT_EQ(read_key(), text("after")) << a->status << " " << sql_testing::sys_errs();
  FM_CLOSE(a, 0);
  EXPECT_EQ(sql_testing::sys_errs(), "");
}

// A key of more segments than a clause holds is refused before anything
// is sent.
TEST_P(Reads, WideKeyIsRefused) {
  // RANGE's proxy lock file holds its key's record id: the file of the
  // other key starts without one and leaves none behind.
  const auto no_proxy = [] {
    FDB *proxy = fdb_of("PXY", "RANGE", kRange, 4, kRangeLen);
    EXPECT_TRUE(FM_SCRATCH(proxy, kFoScratch | kFoNoDict | kFoSysdirOpt) || proxy->status == kFsNoFile)
        << proxy->status;
  };
  no_proxy();
  new_log();
  build_st().dbg_log_code = kLogExec;
  FDB *wide = fdb_of(db(), "RANGE", kRange, 4, kRangeLen, 14);
  EXPECT_FALSE(FM_CREATE(wide, com->base_scope, 0, kFoCreateOpen, 0x0F, 0x0F));
  build_st().dbg_log_code = 0;
  EXPECT_EQ(wide->status, kFsUnexpected);
  const std::string errs = sql_testing::sys_errs();
  EXPECT_NE(errs.find("Key 0 has 17 segments"), std::string::npos) << errs;
  EXPECT_EQ(new_log(), "");
  no_proxy();
}

// A select longer than the command buffer is refused with the length it
// needs, and never sent.
TEST_P(Reads, LongSelectIsRefused) {
  arb *a = range_file(db());
  ASSERT_NE(a, nullptr);
  const u32 size = build_st().cmd_buf_size;
  build_st().cmd_buf_size = 60;
  new_log();
  build_st().dbg_log_code = kLogExec;
  const sql_conform::outcome o = sql_conform::run(a, {"from", 0, range_key("BB", 0, 0)});
  build_st().dbg_log_code = 0;
  build_st().cmd_buf_size = size;
  EXPECT_EQ(o.end, kFsUnexpected);
  EXPECT_EQ(new_log(), "");
  const std::string errs = sql_testing::sys_errs();
  // Its markers are "?" or ":n".
  const std::string need = ora() ? "119" : "116";
  EXPECT_NE(errs.find("The select statement of range needs a command buffer of " + need + " bytes"), std::string::npos)
      << errs;
  FM_CLOSE(a, 0);
}

// PCFA's key: the code and the number.
const fld kPcfa[] = {{"PA CODE", ET_ALP, dd_testing::pcfa::kCode, 6, 0, 0, kStAlpha, '+'},
                     {"PA NUMBER", ET_PD, dd_testing::pcfa::kNumber, 5, 9, 0, kStAlpha, '+'},
                     {"PA TEXT", ET_ALP, dd_testing::pcfa::kText, 50, 0, 0, 0, 0}};

// PCFA's 10,000 records, natively and in the table; a scan with fast i/o
// binds the columns once at most (the rows it fetches ahead stay bound
// from an earlier run of its statement) and reads into the stream's own
// buffer.
TEST_P(Reads, PcfaReadsAsNative) {
  arb *sql = create(fdb_of(db(), "PCFA", kPcfa, 3, dd_testing::kPcfaLen, 0, "FST"));
  // The native twin starts empty.
  FM_SCRATCH(fdb_of("   ", "PCFA", kPcfa, 3, dd_testing::kPcfaLen, 0, "FST"), kFoScratch);
  arb *native = create(fdb_of("   ", "PCFA", kPcfa, 3, dd_testing::kPcfaLen, 0, "FST"));
  ASSERT_NE(sql, nullptr);
  ASSERT_NE(native, nullptr);
  // Blank texts, zero numbers, a zero time stamp, no date.
  auto pcfa = [&](const std::string &code, i32 number) {
    using namespace dd_testing::pcfa;
    std::vector<u8> r(dd_testing::kPcfaLen, ' ');
    std::memset(&r[kChgOn], 0, 8);
    std::memset(&r[kCount], 0, 2);
    r[kNoDel] = '0';
    pd_cvp(&r[kAmount], 5, 0);
    std::memset(&r[0], ' ', 6);
    std::memcpy(&r[0], code.data(), code.size());
    pd_cvp(&r[dd_testing::pcfa::kNumber], 5, number);
    const std::string text = code + "/" + std::to_string(number);
    std::memcpy(&r[dd_testing::pcfa::kText], text.data(), text.size());
    return r;
  };
  for (int c = 0; c < 20; ++c)
    for (i32 n = 0; n < 500; ++n) {
      const std::vector<u8> r = pcfa(std::string(1, static_cast<char>('A' + c)) + std::to_string(c % 3), n * 13);
      ASSERT_TRUE(put(sql, r)) << sql->status << " " << sql_testing::sys_errs();
      ASSERT_TRUE(put(native, r)) << native->status;
    }
  const std::vector<u8> mid = pcfa("K1", 13 * 250);
  const std::vector<request> table = {
      {"first record", kAoFirst, mid},
      {"from", 0, mid},
      {"after", kAoAfter, mid},
      {"equal", kAoKeyArea | kAoEqual, mid},
      {"cut code", 0, pcfa("K", 0), 0},
      {"cut number", kAoAfter, mid, 8},
      {"up to", kAoFirst, mid, -1, pcfa("C2", 26), kRstRange},
  };
  ASSERT_NO_FATAL_FAILURE(sql_conform::same_reads(native, sql, table));

  // One scan with fast i/o: one pass of bindings over the columns, or none.
  new_log();
  build_st().dbg_log_code = kLogBind;
  const sql_conform::outcome all = sql_conform::run(sql, {"fast", static_cast<u16>(kAoFirst | kAoFast), mid});
  build_st().dbg_log_code = 0;
  EXPECT_EQ(all.recs.size(), 10000u);
  EXPECT_EQ(all.end, kFsEof);
  const strm_blk *b = static_cast<strm_blk *>(velt::fm_cur_strm(sql)->drv.get());
  EXPECT_EQ(sql->rec.get(), b->fast_buf);
  EXPECT_EQ(b->fast_size, dd_testing::kPcfaLen);
  std::string binds;
  const tbl_id *t = tbl_of_pfb(velt::fm_cur_strm(sql)->lfb->pfb.get());
  for (auto *m = static_cast<fld_map *>(t->map); m != nullptr; m = m->next)
    if (m->col_no > 0) binds += "binding col " + std::to_string(m->pos) + "\n";
  std::string got;
  std::stringstream lines(new_log());
  for (std::string l; std::getline(lines, l);)
    if (l.rfind("binding col", 0) == 0) got += l.substr(0, l.find(" to ")) + "\n";
  if (!got.empty()) {
    EXPECT_EQ(got, binds);
  }
  FM_CLOSE(sql, 0);
  FM_CLOSE(native, 0);
}

// ---- Changes of held rows ----

// The range file with three rows, and a request that reads by key.
struct held {
  arb *a;
  void ask(u16 options, const std::vector<u8> &key) const {
    ask_key(a, options, key);
    a->lock_wait = 0;
  }
  bool read_held(const std::vector<u8> &rec) const {
    ask(kAoKeyArea | kAoEqual | kAoHold, {rec.begin(), rec.begin() + 12});
    return fm_read(a) != 0;
  }
  void set(const std::vector<u8> &rec) const {
    std::memcpy(a->rec.get(), rec.data(), rec.size());
    a->rec_len = kRangeLen;
    a->options = 0;
  }
  const strm_blk *blk() const { return static_cast<strm_blk *>(velt::fm_cur_strm(a)->drv.get()); }
  u32 hold() const { return velt::get_u32le(blk()->hold); }
};

// The lock records of the table's proxy lock file.
int lock_recs(arb *a) {
  const std::vector<long> pids = sql_testing::lock_pids(a);
  return pids == std::vector<long>{-1} ? -1 : static_cast<int>(pids.size());
}

// Three rows of the range file, in key order BB 100, BB 200, CC.
struct three_rows {
  std::vector<u8> bb1 = range_rec("BB", 100, 5, "one"), bb2 = range_rec("BB", 200, 1, "two"),
                  cc = range_rec("CC", 0, 0, "three");
};

// The rows as the database's own client sees them: name, seq and text.
std::string table_text(const char *dsn) {
  std::string out;
  for (const auto &r : sql_testing::db_rows(dsn, "select rg_name, rg_seq, rg_text from range order by rg_name, rg_seq"))
    out += r[0].substr(0, r[0].find_last_not_of(' ') + 1) + "/" + r[1] + "/" +
           r[2].substr(0, r[2].find_last_not_of(' ') + 1) + ";";
  return out;
}

// Each case reads a row with hold, may do something in between, and
// rewrites or deletes it with the record given: the status and the rows
// as the database's own client reads them after.
TEST_P(Reads, ChangesOfHeldRows) {
  const three_rows r3;
  const std::vector<u8> &kBb1 = r3.bb1, &kBb2 = r3.bb2, &kCc = r3.cc;
  struct change_case {
    const char *name;
    int between;  // 0 nothing, 1 a start on the stream, 2 release all locks, 3 the row deleted by another process, 4 no
                  // hold, 5 the row changed by another process, 6 the row read with a NULL text
    bool del;
    std::vector<u8> rec;
    u32 status;
    const char *rows;
    // The Oracle build's answers where they differ: the row it holds is
    // locked in the database, and another process's delete waits for it.
    u32 ora_status = 0;
    const char *ora_rows = nullptr;
  };
  const std::vector<change_case> table = {
      {"rewrite", 0, false, range_rec("BB", 200, 1, "new"), 0, "BB/1/new;BB/5/one;CC/0/three;"},
      {"rewrite after a start", 1, false, range_rec("BB", 200, 1, "new"), 0, "BB/1/new;BB/5/one;CC/0/three;"},
      {"rewrite to a new key", 0, false, range_rec("DD", 7, 9, "moved"), 0, "BB/5/one;CC/0/three;DD/9/moved;"},
      {"rewrite to a key another row has", 0, false, kCc, kFsDupKey, "BB/1/two;BB/5/one;CC/0/three;"},
      {"rewrite after all locks are given up", 2, false, range_rec("BB", 200, 1, "new"), 0,
       "BB/1/new;BB/5/one;CC/0/three;"},
      {"rewrite of a row deleted elsewhere", 3, false, range_rec("BB", 200, 1, "new"), kFsChanged,
       "BB/5/one;CC/0/three;", 0, "BB/1/new;BB/5/one;CC/0/three;"},
      // Another user's change since the read is never overwritten.
      {"rewrite of a row changed elsewhere", 5, false, range_rec("BB", 200, 1, "new"), kFsChanged,
       "BB/1/psql;BB/5/one;CC/0/three;", 0, "BB/1/new;BB/5/one;CC/0/three;"},
      {"rewrite of a row read with a NULL", 6, false, range_rec("BB", 200, 1, "new"), 0,
       "BB/1/new;BB/5/one;CC/0/three;"},
      {"rewrite without a hold", 4, false, range_rec("BB", 200, 1, "new"), kFsNoHold, "BB/1/two;BB/5/one;CC/0/three;"},
      {"delete", 0, true, kBb2, 0, "BB/5/one;CC/0/three;"},
      {"delete after a start", 1, true, kBb2, 0, "BB/5/one;CC/0/three;"},
      {"delete of a row deleted elsewhere", 3, true, kBb2, kFsChanged, "BB/5/one;CC/0/three;", 0,
       "BB/5/one;CC/0/three;"},
      {"delete of a row changed elsewhere", 5, true, kBb2, kFsChanged, "BB/1/psql;BB/5/one;CC/0/three;", 0,
       "BB/5/one;CC/0/three;"},
      {"delete without a hold", 4, true, kBb2, kFsNoHold, "BB/1/two;BB/5/one;CC/0/three;"},
  };
  arb *a = range_file(db());
  ASSERT_NE(a, nullptr);
  const held h{a};
  for (const change_case &c : table) {
    ASSERT_TRUE(sql_testing::db_exec(GetParam(), "delete from range"));
    for (const std::vector<u8> &r : {kBb1, kBb2, kCc}) ASSERT_TRUE(put(a, r)) << a->status;
    if (c.between == 6) {
      ASSERT_TRUE(sql_testing::db_exec(GetParam(), "update range set rg_text = null where rg_seq = 1"));
    }
    if (c.between == 4) {
      h.ask(kAoKeyArea | kAoEqual, {kBb2.begin(), kBb2.begin() + 12});
      ASSERT_TRUE(fm_read(a)) << c.name;
    } else {
      ASSERT_TRUE(h.read_held(kBb2)) << c.name << " " << a->status << " " << sql_testing::sys_errs();
      EXPECT_EQ(h.hold(), 3u) << c.name;
    }
    if (c.between == 1) {
      h.ask(kAoFirst, range_key("AA", 0, 0));
      ASSERT_TRUE(fm_start(a)) << c.name;
    }
    if (c.between == 2) {
      ASSERT_TRUE(fm_release(nullptr));
      EXPECT_EQ(h.hold(), 2u) << c.name;
      if (!ora()) {
        EXPECT_EQ(lock_recs(a), 0) << c.name;
      }
    }
    if (c.between == 3 || c.between == 5) {
      const std::string other =
          c.between == 3 ? "delete from range where rg_seq = 1" : "update range set rg_text = 'psql' where rg_seq = 1";
      std::string why;
      if (!ora()) {
        ASSERT_TRUE(sql_testing::client_exec(GetParam(), other, &why)) << why;
      } else {
        EXPECT_FALSE(sql_testing::client_exec(GetParam(), "set lock_timeout = 500; " + other, &why));
        EXPECT_NE(why.find("lock timeout"), std::string::npos) << why;
      }
    }
    const bool differs = ora() && c.ora_rows != nullptr;
    const u32 status = differs ? c.ora_status : c.status;
    h.set(c.rec);
    new_log();
    build_st().dbg_log_code = kLogExec;
    const u8 ok = c.del ? fm_del(a) : fm_rewrite(a);
    build_st().dbg_log_code = 0;
    const std::string sent = new_log();
    EXPECT_EQ(ok != 0, status == 0) << c.name;
    EXPECT_EQ(a->status, status) << c.name << " " << sql_testing::sys_errs();
    EXPECT_EQ(table_text(GetParam()), differs ? c.ora_rows : c.rows) << c.name;
    EXPECT_EQ(h.hold(), 0u) << c.name;
    if (!ora()) {
      EXPECT_EQ(lock_recs(a), 0) << c.name;
    }
    // The ODBC build also names the values the row had when read.
    const std::string kept = c.between == 6 ? " and rg_text is null" : " and rg_text = ?";
    if (c.between == 4) {
      EXPECT_EQ(sent, "") << c.name;
    } else if (c.del) {
      EXPECT_EQ(sent, ora() ? "delete from range  where ( rg_name = :1 and rg_amount = :2 and rg_seq = :3 )\n"
                            : "delete from range  where ( rg_name = ? and rg_amount = ? and rg_seq = ? )" + kept + "\n")
          << c.name;
    } else {
      EXPECT_EQ(sent, ora() ? "update range set rg_name = :1, rg_amount = :2, rg_seq = :3, rg_text = :4 where ( "
                              "rg_name = :5 and rg_amount = :6 and rg_seq = :7 )\n"
                            : "update range set rg_name = ?, rg_amount = ?, rg_seq = ?, rg_text = ? where ( rg_name = "
                              "? and rg_amount = ? and rg_seq = ? )" +
                                  kept + "\n")
          << c.name;
    }
  }
  FM_CLOSE(a, 0);
}

// Two streams of one process: the second read with hold takes the lock
// from the first, unless it honours holds; the lock record is the row's
// one record of the proxy lock file.
TEST_P(Reads, SecondStreamTakesTheLock) {
  ODBC_BUILD_ONLY();
  const three_rows r3;
  const std::vector<u8> &kBb1 = r3.bb1, &kBb2 = r3.bb2, &kCc = r3.cc;
  arb *a = range_file(db());
  ASSERT_NE(a, nullptr);
  for (const std::vector<u8> &r : {kBb1, kBb2, kCc}) ASSERT_TRUE(put(a, r)) << a->status;
  arb *b = FM_ATTACH(a, fm_fad, com->base_scope);
  ASSERT_NE(b, nullptr);
  const held one{a}, two{b};
  ASSERT_TRUE(one.read_held(kBb2)) << a->status << " " << sql_testing::sys_errs();
  EXPECT_EQ(lock_recs(a), 1);
  two.ask(kAoKeyArea | kAoEqual | kAoHold | kAoInRange, {kBb2.begin(), kBb2.begin() + 12});
  EXPECT_FALSE(fm_read(b));
  EXPECT_EQ(b->status, kFsHeldHere);
  EXPECT_EQ(one.hold(), 3u);
  EXPECT_EQ(two.hold(), 0u);
  new_log();
  build_st().dbg_log_code = kLogSteal;
  ASSERT_TRUE(two.read_held(kBb2)) << b->status << " " << sql_testing::sys_errs();
  build_st().dbg_log_code = 0;
  EXPECT_NE(new_log().find("trying to steal lock from"), std::string::npos);
  EXPECT_EQ(one.hold(), 2u);
  EXPECT_EQ(two.hold(), 3u);
  EXPECT_EQ(lock_recs(a), 1);
  // The first stream's rewrite takes the lock back.
  one.set(range_rec("BB", 200, 1, "first"));
  ASSERT_TRUE(fm_rewrite(a)) << a->status << " " << sql_testing::sys_errs();
  EXPECT_EQ(two.hold(), 2u);
  EXPECT_EQ(lock_recs(a), 0);
  EXPECT_EQ(table_text(GetParam()), "BB/1/first;BB/5/one;CC/0/three;");
  fm_detach(b);
  FM_CLOSE(a, 0);
}

// A proxy lock file that refuses every write: the lock fails after its
// rounds with a system error naming the table, and nothing is held.
TEST_P(Reads, RefusedLockWrite) {
  ODBC_BUILD_ONLY();
  const three_rows r3;
  const std::vector<u8> &kBb1 = r3.bb1, &kBb2 = r3.bb2, &kCc = r3.cc;
  arb *a = range_file(db());
  ASSERT_NE(a, nullptr);
  for (const std::vector<u8> &r : {kBb1, kBb2, kCc}) ASSERT_TRUE(put(a, r)) << a->status;
  const held h{a};
  sql_testing::sys_errs();
  velt::vev_write_fault_point = [](int, i32) { return EIO; };
  const bool ok = h.read_held(kBb2);
  velt::vev_write_fault_point = nullptr;
  EXPECT_FALSE(ok);
  EXPECT_EQ(a->status, kFsLockFail);
  const std::string errs = sql_testing::sys_errs();
  EXPECT_NE(errs.find("The row lock of table range could not be taken"), std::string::npos) << errs;
  EXPECT_EQ(h.hold(), 0u);
  EXPECT_EQ(lock_recs(a), 0);
  FM_CLOSE(a, 0);
}

// A row deleted after the fetch and before its locked re-read, through
// another connection of this process or by another process (the
// database's command-line client): the read next returns the following
// row.
TEST_P(Reads, HeldReadPassesOverAGoneRow) {
  const three_rows r3;
  const std::vector<u8> &kBb1 = r3.bb1, &kBb2 = r3.bb2, &kCc = r3.cc;
  arb *a = range_file(db());
  ASSERT_NE(a, nullptr);
  for (auto *deleter : {&sql_testing::db_exec, &sql_testing::client_exec}) {
    ASSERT_TRUE(sql_testing::db_exec(GetParam(), "delete from range"));
    for (const std::vector<u8> &r : {kBb1, kBb2, kCc}) ASSERT_TRUE(put(a, r)) << a->status;
    const held h{a};
    h.ask(kAoFirst, range_key("AA", 0, 0));
    ASSERT_TRUE(fm_start(a));
    a->options = kAoHold;
    ASSERT_TRUE(fm_rdnxt(a)) << a->status;
    EXPECT_EQ(std::vector<u8>(a->rec.get(), a->rec.get() + kRangeLen), kBb1);
    // The stream's cursor has fetched its rows; the next goes meanwhile.
    std::string why;
    ASSERT_TRUE(deleter(GetParam(), "delete from range where rg_seq = 1", &why)) << why;
    a->options = kAoHold;
    ASSERT_TRUE(fm_rdnxt(a)) << a->status << " " << sql_testing::sys_errs();
    EXPECT_EQ(std::vector<u8>(a->rec.get(), a->rec.get() + kRangeLen), kCc);
    EXPECT_EQ(h.hold(), 3u);
    if (!ora()) {
      EXPECT_EQ(lock_recs(a), 1);
    }
    ASSERT_TRUE(fm_release(a));
  }
  FM_CLOSE(a, 0);
}

// A read next without hold fetches rows ahead; a statement run on the data
// source after they came drops them, so that each is read again before it
// is served: after a rewrite through another file of the table, a start on
// another stream, or a read with hold, the next rows are as the database
// now has them (changed by the database's own client, another process),
// and the scan still gives every row once, in key order.
TEST_P(Reads, RowsFetchedAheadAreDroppedAtAStatement) {
  ODBC_BUILD_ONLY();
  constexpr int kRows = 12;
  std::vector<std::vector<u8>> rows;
  for (int i = 0; i < kRows; ++i) rows.push_back(range_rec("R" + std::to_string(10 + i), 100, 1, "old"));
  arb *a = range_with(rows);
  ASSERT_NE(a, nullptr);
  arb *b = FM_ATTACH(a, fm_fad, com->base_scope);
  ASSERT_NE(b, nullptr);
  const held one{a}, two{b};
  const auto text = [](const arb *r) { return std::string(reinterpret_cast<const char *>(r->rec.get()) + 12, 8); };
  const auto name = [](const arb *r) { return std::string(reinterpret_cast<const char *>(r->rec.get()), 3); };
  const auto by_client = [&](const char *row, const char *value) {
    std::string why;
    EXPECT_TRUE(sql_testing::client_exec(
        GetParam(), std::string("update range set rg_text = '") + value + "' where rg_name = '" + row + "'", &why))
        << why;
  };
  struct drop_case {
    const char *name;
    // Between the first row and the second: 0 a rewrite of the second row
    // through the other stream; 1 a start on the other stream, then the
    // client's change of the second row; 2 the client's change, then the
    // second row read with hold; 3 a start of this stream on the sixth row.
    int between;
    const char *second;  // the second row read: its name and text
    const char *text;
  };
  const std::vector<drop_case> table = {
      {"rewrite through another file", 0, "R11", "moved   "},
      {"start on another stream", 1, "R11", "client  "},
      {"read with hold", 2, "R11", "client  "},
      {"start of the stream", 3, "R15", "old     "},
  };
  for (const drop_case &c : table) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(sql_testing::db_exec(GetParam(), "update range set rg_text = 'old'"));
    one.ask(kAoFirst, range_key("AA", 0, 0));
    ASSERT_TRUE(fm_start(a)) << a->status;
    a->options = 0;
    ASSERT_TRUE(fm_rdnxt(a)) << a->status << " " << sql_testing::sys_errs();
    EXPECT_EQ(name(a), "R10");
    const connect *cur = static_cast<strm_blk *>(velt::fm_cur_strm(a)->drv.get())->conn;
    ASSERT_NE(cur, nullptr);
    EXPECT_GT(cur->fetched, 1u) << "rows fetched ahead";
    u16 next_options = 0;
    if (c.between == 0) {
      ASSERT_TRUE(two.read_held(rows[1])) << b->status;
      two.set(range_rec("R11", 100, 1, "moved"));
      ASSERT_TRUE(fm_rewrite(b)) << b->status << " " << sql_testing::sys_errs();
    } else if (c.between == 1) {
      two.ask(kAoFirst, range_key("AA", 0, 0));
      ASSERT_TRUE(fm_start(b)) << b->status;
      by_client("R11", "client");
    } else if (c.between == 2) {
      by_client("R11", "client");
      next_options = kAoHold;
    } else {
      one.ask(kAoKeyArea, range_key("R15", 100, 1));
      ASSERT_TRUE(fm_start(a)) << a->status;
    }
    a->options = next_options;
    ASSERT_TRUE(fm_rdnxt(a)) << a->status << " " << sql_testing::sys_errs();
    EXPECT_EQ(name(a), c.second);
    EXPECT_EQ(text(a), c.text);
    if (c.between == 2) {
      EXPECT_EQ(one.hold(), 3u);
    }
    std::string seen = name(a);
    for (a->options = 0; fm_rdnxt(a); a->options = 0) seen += "," + name(a);
    EXPECT_EQ(a->status, kFsEof) << sql_testing::sys_errs();
    std::string want;
    for (int i = c.between == 3 ? 5 : 1; i < kRows; ++i) want += (want.empty() ? "R" : ",R") + std::to_string(10 + i);
    EXPECT_EQ(seen, want);
  }
  fm_detach(b);
  FM_CLOSE(a, 0);
}

// The lines of the diagnostics log written since the last call, every
// address (and null pointer) as "P", without the clause builder's dumps of
// its values (class 8 too).
std::string masked_log() {
  std::string out = new_log(true);
  for (size_t at = out.find("(nil)"); at != std::string::npos; at = out.find("(nil)")) out.replace(at, 5, "P");
  std::string m;
  std::stringstream lines(out);
  for (std::string l; std::getline(lines, l);) {
    if (l.rfind("calling append_fld", 0) == 0 || l.rfind("  ", 0) == 0) continue;
    for (size_t i = 0; i < l.size();) {
      if (l.compare(i, 2, "0x") == 0) {
        m += 'P';
        for (i += 2; i < l.size() && std::isxdigit(static_cast<unsigned char>(l[i])) != 0; ++i) {
        }
      } else {
        m += l[i++];
      }
    }
    m += '\n';
  }
  return m;
}

// The cursor and hold lines (class 8), with the fetch lines (class 4) and
// those of a lock taken from another stream (0x2000), of each step: a read
// with hold, its release, a read by record id, a start over an open
// cursor, and a second stream's read with hold that takes the lock or,
// honouring holds, fails.
TEST_P(Reads, CursorHoldAndStealLinesOfTheLog) {
  ODBC_BUILD_ONLY();
  const three_rows r3;
  arb *a = range_with({r3.bb1, r3.bb2, r3.cc});
  ASSERT_NE(a, nullptr);
  arb *other = FM_ATTACH(a, fm_fad, com->base_scope);
  ASSERT_NE(other, nullptr);
  const held h{a}, two{other};
  masked_log();
  build_st().dbg_log_code = kLogStart | kLogFetch | kLogSteal;
  struct step {
    const char *name;
    std::function<void()> run;
    std::string lines;
  };
  // A second stream's read with hold of the row the first holds.
  const std::string second =
      " - sb_read( P or P)\nP - sb_start()\nP - dropping cursor_0\nP - sb_rdnxt()\nP - fetch cursor_0\n"
      "setting hold for P, P to type 0\nP - trying to steal lock from P for P\n";
  const std::vector<step> steps = {
      {"read with hold", [&] { EXPECT_TRUE(h.read_held(r3.bb2)) << a->status; },
       " - sb_read( P or P)\n"
       "P - sb_start()\n"
       "P - sb_rdnxt()\n"
       "P - fetch cursor_0\n"
       "setting hold for P, P to type 0\n"
       "P - sb_start( ARB_REC_ID )\n"
       "setting hold for P, P to type 3\n"},
      {"release", [&] { EXPECT_TRUE(fm_release(a)); }, "releasing P, P, P - type 3\n"},
      {"read by record id",
       [&] {
         // The record id the read left in the request.
         a->options = kAoById;
         EXPECT_TRUE(fm_read(a)) << a->status;
       },
       " - sb_read( P or P)\n"
       "P - sb_start( ARB_REC_ID )\n"
       "P - sb_rdnxt( ARB_REC_ID )\n"
       "P - fetch cursor_0\n"
       "P - ok - dropping RID cursor_0\n"
       "setting hold for P, P to type 0\n"},
      {"start over an open cursor",
       [&] {
         h.ask(kAoFirst, range_key("AA", 0, 0));
         EXPECT_TRUE(fm_start(a));
         h.ask(kAoFirst, range_key("AA", 0, 0));
         EXPECT_TRUE(fm_start(a));
       },
       "P - sb_start()\n"
       "P - dropping cursor_0\n"
       "P - sb_start()\n"
       "P - dropping cursor_0\n"},
      {"second stream honouring holds",
       [&] {
         EXPECT_TRUE(h.read_held(r3.bb2)) << a->status;
         two.ask(kAoKeyArea | kAoEqual | kAoHold | kAoInRange, {r3.bb2.begin(), r3.bb2.begin() + 12});
         EXPECT_FALSE(fm_read(other));
         masked_log();
         two.ask(kAoKeyArea | kAoEqual | kAoHold | kAoInRange, {r3.bb2.begin(), r3.bb2.begin() + 12});
         EXPECT_FALSE(fm_read(other));
       },
       second + "P - oops, supposed to honor holds - failing\n"},
      // The first stream's hold then goes to state 2.
      {"second stream taking the lock",
       [&] {
         two.ask(kAoKeyArea | kAoEqual | kAoHold, {r3.bb2.begin(), r3.bb2.begin() + 12});
         EXPECT_TRUE(fm_read(other)) << other->status;
       },
       second + "P - sb_start( ARB_REC_ID )\nsetting hold for P, P to type 3\n"},
  };
  for (const step &st : steps) {
    masked_log();
    st.run();
    EXPECT_EQ(masked_log(), st.lines) << st.name;
  }
  build_st().dbg_log_code = 0;
  EXPECT_EQ(h.hold(), 2u);
  fm_detach(other);
  FM_CLOSE(a, 0);
}

// The ODBC build takes no part in the file manager's commits: it has no
// transact slot, and its changes queue a commit that nothing takes up (the
// data source commits each statement); rs_parse is not part of it.
TEST_P(Reads, CommitsPassTheOdbcBuildBy) {
  ODBC_BUILD_ONLY();
  const three_rows r3;
  arb *a = range_with({r3.bb1, r3.bb2, r3.cc});
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(g_vec->transact, nullptr);
  const held h{a};
  ASSERT_TRUE(h.read_held(r3.bb2)) << a->status;
  h.set(range_rec("BB", 200, 1, "new"));
  new_log();
  build_st().dbg_log_code = kLogTrx;
  ASSERT_TRUE(fm_rewrite(a)) << a->status;
  build_st().dbg_log_code = 0;
  EXPECT_EQ(new_log(), "queueing commit request\n");  // "handle_auto_commit - " cut off
  EXPECT_EQ(table_text(GetParam()), "BB/1/new;BB/5/one;CC/0/three;");
  sql_testing::sys_errs();
  EXPECT_EQ(rs_parse(nullptr, "select 1"), 0);
  EXPECT_NE(sql_testing::sys_errs().find("odbc version of rs_parse() not implemented"), std::string::npos);
  FM_CLOSE(a, 0);
}

// A held row's number column of a floating type on SQLite (PCFA's amount
// is a double there, an exact numeric on PostgreSQL): the row unchanged is
// rewritten, the row another process changed since the read is not.
TEST_P(Reads, AHeldRowsNumberIsComparedAsItReads) {
  ODBC_BUILD_ONLY();
  arb *a = create(fdb_of(db(), "PCFA", kPcfa, 3, dd_testing::kPcfaLen, 0, "FST"));
  ASSERT_NE(a, nullptr);
  auto row = [](const char *code, i32 amount) {
    using namespace dd_testing::pcfa;
    std::vector<u8> r(dd_testing::kPcfaLen, ' ');
    std::memset(&r[kChgOn], 0, 8);
    std::memset(&r[kCount], 0, 2);
    r[kNoDel] = '0';
    std::memcpy(&r[kCode], code, std::strlen(code));
    pd_cvp(&r[kNumber], 5, 1);
    pd_cvp(&r[kAmount], 5, amount);
    return r;
  };
  const std::vector<u8> kept = row("KEPT", 987654321), changed = row("CHG", -12345);
  for (const std::vector<u8> *r : {&kept, &changed})
    ASSERT_TRUE(put(a, *r)) << a->status << " " << sql_testing::sys_errs();
  for (const auto &[rec, other, status] :
       {std::tuple{&kept, "", 0u},
        std::tuple{&changed, "update pcfa set pa_amount = 5 where pa_code = 'CHG'", kFsChanged}}) {
    SCOPED_TRACE(reinterpret_cast<const char *>(rec->data()));
    ask_key(a, kAoKeyArea | kAoEqual | kAoHold, {rec->begin(), rec->begin() + 11});
    a->rec = fm_testing::buf(dd_testing::kPcfaLen);
    std::memcpy(a->rec.get(), rec->data(), 11);
    a->rec_len = dd_testing::kPcfaLen;
    a->lock_wait = 0;
    ASSERT_TRUE(fm_read(a)) << a->status << " " << sql_testing::sys_errs();
    std::string why;
    if (*other != 0) {
      ASSERT_TRUE(sql_testing::client_exec(GetParam(), other, &why)) << why;
    }
    std::vector<u8> now = *rec;
    std::memcpy(&now[dd_testing::pcfa::kText], "rewritten", 9);
    std::memcpy(a->rec.get(), now.data(), now.size());
    a->rec_len = dd_testing::kPcfaLen;
    a->options = 0;
    EXPECT_EQ(fm_rewrite(a) != 0, status == 0);
    EXPECT_EQ(a->status, status) << sql_testing::sys_errs();
  }
  EXPECT_EQ(sql_testing::db_rows(GetParam(),
                                 "select pa_code, cast(pa_amount as integer), pa_text from pcfa order by pa_code"),
            (sql_testing::rows{{"CHG", "5", " "}, {"KEPT", "987654321", "rewritten"}}));
  FM_CLOSE(a, 0);
}

// The call-interface build's counterparts of the ODBC build's own cases
// above: its row locks are the database's, taken by the locked re-read,
// and its changes wait for its transact slot.
#define ORACLE_BUILD_ONLY()                                                              \
  do {                                                                                   \
    if (!ora()) GTEST_SKIP() << "the call-interface build's row locks and transactions"; \
  } while (0)

// A table dropped and made again by another session once the engine's
// transaction has ended: the next keyed read finds the new table's row.
TEST_P(Reads, OracleKeyedReadAfterTheTableIsMadeAgain) {
  ORACLE_BUILD_ONLY();
  arb *a = range_file(db());
  ASSERT_NE(a, nullptr);
  ASSERT_TRUE(put(a, range_rec("BB", 200, 1, "before"))) << a->status << " " << sql_testing::sys_errs();
  const std::vector<u8> key = range_key("BB", 200, 1);
  auto read_text = [&]() {
    ask_key(a, kAoKeyArea | kAoEqual, key);
    return fm_read(a) ? std::string(reinterpret_cast<const char *>(a->rec.get()) + 12, 6) : "?";
  };
  EXPECT_EQ(read_text(), "before") << a->status << " " << sql_testing::sys_errs();
  ASSERT_TRUE(fm_commit(kCommitForce));
  for (const char *sql : {"create table range_n (like range including all)", "drop table range",
                          "alter table range_n rename to range", "insert into range values ('BB', 2.00, 1, 'after')"}) {
    std::string why;
    ASSERT_TRUE(sql_testing::db_exec(GetParam(), sql, &why)) << sql << ": " << why;
  }
  EXPECT_EQ(read_text(), "after ") << a->status << " " << sql_testing::sys_errs();
  FM_CLOSE(a, 0);
}

// A read with hold locks its row in the database by the re-read for
// update, at once refused (nowait) without a lock wait; the log names it.
TEST_P(Reads, OracleHeldReadLocksByTheReread) {
  ORACLE_BUILD_ONLY();
  const three_rows r3;
  arb *a = range_with({r3.bb1, r3.bb2, r3.cc});
  ASSERT_NE(a, nullptr);
  ASSERT_TRUE(fm_commit(kCommitForce));
  const held h{a};
  new_log();
  build_st().dbg_log_code = kLogExec;
  ASSERT_TRUE(h.read_held(r3.bb2)) << a->status << " " << sql_testing::sys_errs();
  build_st().dbg_log_code = 0;
  EXPECT_NE(new_log().find(" for update nowait"), std::string::npos);
  EXPECT_EQ(h.hold(), 3u);
  // A second stream of the process is the same session: its read with hold
  // of the row takes no lock from the first.
  arb *b = FM_ATTACH(a, fm_fad, com->base_scope);
  ASSERT_NE(b, nullptr);
  const held two{b};
  EXPECT_TRUE(two.read_held(r3.bb2)) << b->status << " " << sql_testing::sys_errs();
  EXPECT_EQ(two.hold(), 3u);
  EXPECT_EQ(h.hold(), 3u);
  // Another session cannot change the row while it is held.
  std::string why;
  EXPECT_FALSE(
      sql_testing::client_exec(GetParam(), "set lock_timeout = 300; delete from range where rg_seq = 1", &why));
  EXPECT_NE(why.find("lock timeout"), std::string::npos) << why;
  ASSERT_TRUE(fm_commit(kCommitForce));
  EXPECT_TRUE(sql_testing::client_exec(GetParam(), "set lock_timeout = 300; delete from range where rg_seq = 1", &why))
      << why;
  fm_detach(b);
  FM_CLOSE(a, 0);
}

// The call-interface build takes part in the file manager's commits: it
// has a transact slot, and in the default commit mode the commit its
// change queues is carried out as the change ends its hold, so another
// session sees the row at once and may change it.
TEST_P(Reads, OracleCommitsCarryTheChanges) {
  ORACLE_BUILD_ONLY();
  const three_rows r3;
  arb *a = range_with({r3.bb1, r3.bb2, r3.cc});
  ASSERT_NE(a, nullptr);
  ASSERT_TRUE(fm_commit(kCommitForce));
  EXPECT_NE(g_vec->transact, nullptr);
  const held h{a};
  ASSERT_TRUE(h.read_held(r3.bb2)) << a->status;
  h.set(range_rec("BB", 200, 1, "new"));
  ASSERT_TRUE(fm_rewrite(a)) << a->status << " " << sql_testing::sys_errs();
  EXPECT_EQ(table_text(GetParam()), "BB/1/new;BB/5/one;CC/0/three;");
  std::string why;
  EXPECT_TRUE(sql_testing::client_exec(GetParam(), "set lock_timeout = 300; delete from range where rg_seq = 1", &why))
      << why;
  FM_CLOSE(a, 0);
}

// A table whose primary key is not unique there: a change that touches
// two rows is a system error, not a success.
TEST_P(Reads, ChangeOfTwoRowsIsRefused) {
  const three_rows r3;
  arb *a = range_file(db());
  ASSERT_NE(a, nullptr);
  ASSERT_TRUE(sql_testing::db_exec(GetParam(), "drop index range_0"));
  for (const std::vector<u8> &r : {r3.bb2, r3.bb2}) ASSERT_TRUE(put(a, r)) << a->status;
  const held h{a};
  ASSERT_TRUE(h.read_held(r3.bb2)) << a->status << " " << sql_testing::sys_errs();
  h.set(range_rec("BB", 200, 1, "new"));
  sql_testing::sys_errs();
  EXPECT_FALSE(fm_rewrite(a));
  EXPECT_EQ(a->status, kFsUnexpected);
  const std::string errs = sql_testing::sys_errs();
  EXPECT_NE(errs.find("A change of one row of table range changed 2 rows"), std::string::npos) << errs;
  EXPECT_EQ(h.hold(), 0u);
  FM_CLOSE(a, 0);
}

// The engine's PostgreSQL sessions other than the test's own.
const char *const kOtherSessions =
    "select pid from pg_stat_activity where datname = current_database() and pid <> pg_backend_pid() and "
    "backend_type = 'client backend'";

// A session the database ends: the read that meets it fails and is not
// tried again; the next read connects again (the system log says so) and
// finds its row.
TEST_P(Reads, AReadAfterTheSessionEndedConnectsAgain) {
  if (std::strcmp(GetParam(), sql_testing::kPg) != 0) GTEST_SKIP() << "a database server's session";
  const three_rows r3;
  arb *a = range_with({r3.bb1, r3.bb2, r3.cc});
  ASSERT_NE(a, nullptr);
  const held h{a};
  sql_testing::sys_errs();
  ASSERT_FALSE(sql_testing::db_rows(GetParam(), kOtherSessions).empty());
  sql_testing::db_rows(GetParam(), std::string("select pg_terminate_backend(pid) from (") + kOtherSessions + ") s");
  h.ask(kAoKeyArea | kAoEqual, {r3.bb2.begin(), r3.bb2.begin() + 12});
  EXPECT_FALSE(fm_read(a));
  EXPECT_EQ(a->status, kFsUnexpected);
  EXPECT_NE(sql_testing::sys_errs(), "");
  h.ask(kAoKeyArea | kAoEqual, {r3.bb2.begin(), r3.bb2.begin() + 12});
  ASSERT_TRUE(fm_read(a)) << a->status << " " << sql_testing::sys_errs();
  EXPECT_EQ(std::vector<u8>(a->rec.get(), a->rec.get() + kRangeLen), r3.bb2);
  EXPECT_NE(sql_testing::sys_errs().find("The connection to data source velt_pg was lost: connected again"),
            std::string::npos);
  FM_CLOSE(a, 0);
}

}  // namespace read_tests
