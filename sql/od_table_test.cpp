// Tables of the ODBC build on SQLite and PostgreSQL, through the file
// manager: the create statements from the files' structure, the column
// map of tables made elsewhere, values written as parameters and read
// back, inserts, and the file-level slots; checked with the databases' own
// clients.
#include "sql/od_table.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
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
#include "native/testing/native_testing.h"
#include "sql/od_odbc.h"
#include "sql/or_oci.h"
#include "sql/sb_frame.h"
#include "sql/sql.h"
#include "sql/testing/sql_records.h"
#include "sql/testing/sql_testing.h"
#include "types/pd.h"

namespace table_tests {

using namespace velt::sql;
using namespace sql_records;
using sql_testing::db_exec;
using sql_testing::db_rows;

std::string golden(const char *name) {
  std::ifstream in(std::string(VELT_SOURCE_DIR) + "/sql/testing/fixtures/" + name);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string ora_text(const std::string &path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

using sql_testing::new_log;

// PCFA's primary key (dict/testing/dd_pcf_files.h).
const std::vector<field> kPcfaKey = {{"PA CODE", 1, 6, 1, 0, 0, false, "", 0, dd_testing::pcfa::kCode},
                                     {"PA NUMBER", 8, 5, 1, 9, 0, false, "", 0, dd_testing::pcfa::kNumber}};

// Every row of the table as the driver fetches it into records, in the
// order given.
std::vector<std::vector<u8>> fetch_all(arb *a, const std::string &order, u32 *status) {
  tbl_id *t = table_of(a);
  const PFB *pfb = velt::fm_cur_strm(a)->lfb->pfb.get();
  std::vector<std::vector<u8>> out;
  connect *c = rs_logged_get_connect(t->db_nam, __LINE__);
  EXPECT_NE(c, nullptr);
  if (c == nullptr) return out;
  EXPECT_TRUE(rs_exec(c, ("select * from " + std::string(t->tbl_nam) + " order by " + order).c_str()))
      << rs_xlate_stat(nullptr, nullptr, c) << " " << sql_testing::sys_errs();
  std::vector<u8> rec(pfb->rec_len, '#');
  EXPECT_TRUE(bind_buffer(t, rec.data(), c));
  *status = 0;
  for (;;) {
    std::fill(rec.begin(), rec.end(), '#');
    if (!rs_fetch(c)) break;
    sb_to_dd(t, pfb, rec.data(), status);
    out.push_back(rec);
  }
  rs_drop_cursor(c);
  rs_logged_free_connect(c, __LINE__);
  return out;
}

const fms_fn *g_vec = nullptr;

class Tables : public ::testing::TestWithParam<const char *> {
 protected:
  void SetUp() override {
    SQL_NEED(GetParam());
    every = fields_of("every.fields");
    other = fields_of("else.fields");
    db = lite() ? "DBL" : "DBP";
    // The data root and its records, once for the program.
    static bool made = false;
    if (!made) {
      made = true;
      ASSERT_NO_FATAL_FAILURE(tables_root());
      u32 ano = 2000901;
      const char *const prefixes[] = {"", "B ", "C ", "D ", "E "};
      int i = 0;
      for (const char *f : {"EVERY", "EVERYB", "EVERYC"})
        ASSERT_NO_FATAL_FAILURE(describe("SQB", f, every, ano += 2, prefixes[i++]));
      i = 0;
      for (const char *f : {"ELSEA", "ELSEB", "ELSEC", "ELSED", "ELSEE"})
        ASSERT_NO_FATAL_FAILURE(describe("SQB", f, other, ano += 2, prefixes[i++]));
      ASSERT_NO_FATAL_FAILURE(describe("SQB", "REFUSED", fields_of("refused.fields"), ano += 2));
      ASSERT_NO_FATAL_FAILURE(describe("SQB", "REFUSED3", fields_of("refused3.fields"), ano += 2));
      ASSERT_NO_FATAL_FAILURE(describe("SQB", "STAMPS", fields_of("stamp.fields"), ano += 2));
      for (const char *src : sql_testing::kSources) {
        const char *d = std::strcmp(src, sql_testing::kLite) == 0 ? "DBL" : "DBP";
        ASSERT_NO_FATAL_FAILURE(sql_testing::sql_files(src, d, "FST", {"PCFA"}));
        ASSERT_NO_FATAL_FAILURE(
            sql_testing::sql_files(src, d, "SQB", {"EVERY", "EVERYB", "EVERYC", "REFUSED", "REFUSED3", "STAMPS"}));
        for (const char *f : {"ELSEA", "ELSEB", "ELSEC", "ELSED", "ELSEE"}) {
          const std::string ctl = "table_name=" + velt_lower(f) + ":";
          ASSERT_NO_FATAL_FAILURE(sql_testing::sql_files(src, d, "SQB", {f}, ctl.c_str()));
        }
      }
    }
    ASSERT_TRUE(od_fm_init(&g_vec));
    fms_bind(kDrvOdbc, g_vec);
    for (const char *t : {"pcfa", "every", "everyb", "everyc", "elsea", "elseb", "elsec", "elsed", "elsee", "refused",
                          "refused3", "stamps"})
      ASSERT_TRUE(db_exec(GetParam(), std::string("drop table if exists ") + t));
    sql_testing::sys_errs();
    od_st.dbg_log_code = 0;
  }
  void TearDown() override { od_st.dbg_log_code = 0; }

  static std::string velt_lower(const char *s) {
    std::string t(s);
    for (char &c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return t;
  }
  bool lite() const { return std::strcmp(GetParam(), sql_testing::kLite) == 0; }
  const char *dsn() const { return GetParam(); }

  // Creates and opens the file (the create's status in *status).
  arb *create(FDB *fdb, u32 *status = nullptr) {
    const u8 ok = FM_CREATE(fdb, com->base_scope, 0, kFoCreateOpen, 0x0F, 0x0F);
    if (status != nullptr) *status = fdb->status;
    EXPECT_TRUE(ok) << fdb->status << " " << sql_testing::sys_errs();
    return ok ? fdb->fi_arb.get() : nullptr;
  }
  arb *open(FDB *fdb) {
    const u8 ok = FM_OPEN(fdb, com->base_scope, 0, 0x0F, 0x0F);
    EXPECT_TRUE(ok) << fdb->status << " " << sql_testing::sys_errs();
    return ok ? fdb->fi_arb.get() : nullptr;
  }
  FDB *every_fdb(const char *file = "EVERY") { return fdb_of(db, "SQB", file, every); }
  // Opens the file of a table made elsewhere, with the structure file a
  // create leaves; the open builds the map.
  arb *open_made_elsewhere(FDB *fdb) {
    make_struct(fdb);
    return open(fdb);
  }
  static void make_struct(FDB *fdb) {
    EXPECT_TRUE(get_struct_date(fdb));
    FDB sf;
    velt::fm_struct_fdb(fdb, &sf);
    EXPECT_TRUE(FM_CREATE(&sf, com->base_scope, 0, 0, 0x0F, 0x0F)) << sf.status;
  }

  // The load's case, run by its test with each way of sending the rows.
  void load_case();

  std::vector<field> every, other;
  const char *db = "";
};

INSTANTIATE_TEST_SUITE_P(Sources, Tables, ::testing::ValuesIn(sql_testing::kSources));

// The create statements of PCFA and of the file of every element type, as
// each data source is sent them.
TEST_P(Tables, CreateTextsFollowTheStructure) {
  new_log();
  od_st.dbg_log_code = kLogExec;
  arb *a = create(fdb_of(db, "FST", "PCFA", kPcfaKey, dd_testing::kPcfaLen));
  ASSERT_NE(a, nullptr);
  arb *e = create(every_fdb());
  ASSERT_NE(e, nullptr);
  od_st.dbg_log_code = 0;
  std::string sent;
  std::stringstream lines(new_log());
  // The catalogue queries are not part of the golden texts.
  for (std::string l; std::getline(lines, l);)
    if (l.rfind("select", 0) != 0) sent += l + "\n";
  EXPECT_EQ(sent, golden(lite() ? "create_lite.txt" : "create_pg.txt"));
  FM_CLOSE(a, 0);
  FM_CLOSE(e, 0);
}

// Every value a record can hold goes to the table as a parameter and comes
// back into the record byte for byte.
TEST_P(Tables, ValuesRoundTrip) {
  arb *a = create(every_fdb());
  ASSERT_NE(a, nullptr);
  const std::string odd = std::string("\xE9\xFC'\\") + std::string(1, '\0') + "x";
  std::vector<record> rows = every_values(every);
  new_log();
  od_st.dbg_log_code = kLogExec;
  for (record &r : rows) ASSERT_TRUE(write(a, r)) << a->status << " " << sql_testing::sys_errs();
  // The statements hold names, operators and markers only.
  std::string markers = "insert into every values ( ?";
  for (int i = 1; i < 21; ++i) markers += ", ?";
  EXPECT_EQ(new_log(), markers + " )\n" + markers + " )\n" + markers + " )\n");
  // The values, in their bare forms, go to their own class.
  od_st.dbg_log_code = kLogValues;
  ASSERT_TRUE(db_exec(dsn(), "delete from every where ev_amount < 0"));
  ASSERT_TRUE(write(a, rows[1]));
  od_st.dbg_log_code = 0;
  EXPECT_EQ(new_log(), "values ' ', '        ', ' ', 'X', ' ', ' ', ' ', NULL, '0', '0', '0', NULL, '" +
                           std::string(16, ' ') + "', '-.50', '0', NULL, '1999-12-31', '0', ' ', NULL, ' '\n");
  // A NUL byte inside a text is refused before anything is sent: no row.
  record nul = record(every).alpha("EV CODE", odd);
  EXPECT_FALSE(write(a, nul));
  EXPECT_EQ(a->status, kFsUnexpected);
  EXPECT_EQ(sql_testing::sys_errs(),
            "The value of column ev_code of table every holds a NUL byte, which the data source cannot keep");

  // What the database holds, by its own client.
  const sql_testing::rows got = db_rows(
      dsn(), "select ev_code, ev_day, ev_amount, ev_half, ev_pday, ev_time, ev_count from every order by ev_amount");
  const sql_testing::rows want = {
      {" ", "        ", lite() ? "-0.5" : "-0.50", "0", "1999-12-31", "<null>", lite() ? "0.0" : "0"},
      {"O'Neil", "20240131", lite() ? "0.0" : "0.00", "-7", "2024-01-31", "23:59:58", lite() ? "0.0" : "0"},
      {odd.substr(0, 4) + "yx", "19991231", lite() ? "12.5" : "12.50", "0", "<null>", "<null>",
       lite() ? "99999.0" : "99999"},
  };
  EXPECT_EQ(got, want);

  // A short text is completed from the file's null record image.
  PFB *pfb = velt::fm_cur_strm(a)->lfb->pfb.get();
  u8 *image = fm_testing::buf(rec_len(every));
  std::memset(image, '*', rec_len(every));
  pfb->null_rec = image;
  u32 status = 0;
  const std::vector<std::vector<u8>> imaged = fetch_all(a, "ev_amount", &status);
  pfb->null_rec = nullptr;
  ASSERT_FALSE(imaged.empty());
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(&imaged[0][0]), 6), " *****");

  // Back into records: the same bytes, but for the century the database
  // gives the date of century 0.
  const std::vector<std::vector<u8>> back = fetch_all(a, "ev_amount", &status);
  EXPECT_EQ(status, 0u) << sql_testing::sys_errs();
  record century = rows[1];
  century.date("EV PDAY", {19, 99, 12, 31});
  const std::vector<std::vector<u8>> expect = {century.r, rows[0].r, rows[2].r};
  ASSERT_EQ(back.size(), expect.size());
  for (size_t i = 0; i < back.size(); ++i) EXPECT_EQ(diff(every, back[i], expect[i]), "") << "row " << i;
  FM_CLOSE(a, 0);
}

// The empty date (every component 0) of every date field, in the key too,
// is written and comes back as the empty date; a date column holds it as
// the first day of year 1, which no other date is written as.
TEST_P(Tables, EmptyDatesComeBackEmpty) {
  arb *a = create(every_fdb());
  ASSERT_NE(a, nullptr);
  record r = record(every).alpha("EV CODE", "E1");
  for (const char *f : {"EV DAY", "EV JUL", "EV BJUL", "EV STAMP", "EV PJUL", "EV PDAY", "EV TIME"}) r.date(f, {0});
  ASSERT_TRUE(write(a, r)) << a->status << " " << sql_testing::sys_errs();
  EXPECT_EQ(db_rows(dsn(), "select ev_day, ev_jul, ev_bjul, ev_stamp, ev_pjul, ev_pday, ev_time from every"),
            (sql_testing::rows{{"00000000", "0001-01-01", "0001-01-01", std::string(16, '0'), "0001-01-01",
                                "0001-01-01", "00:00:00"}}));
  u32 status = 0;
  const std::vector<std::vector<u8>> back = fetch_all(a, "ev_code", &status);
  EXPECT_EQ(status, 0u) << sql_testing::sys_errs();
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(diff(every, back[0], r.r), "");
  FM_CLOSE(a, 0);
}

// A date and time field in a timestamp column of a table made elsewhere:
// a date and the empty date come back as they were written.
TEST_P(Tables, TimestampColumnsKeepDatesAndTheEmptyDate) {
  const std::vector<field> fs = fields_of("stamp.fields");
  std::string why;
  ASSERT_TRUE(db_exec(dsn(), "create table stamps (st_code varchar(4), st_when timestamp)", &why)) << why;
  arb *a = open_made_elsewhere(fdb_of(db, "SQB", "STAMPS", fs));
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->status, 0u);
  std::vector<record> rows = {record(fs).alpha("ST CODE", "T1").date("ST WHEN", {20, 24, 1, 31, 23, 59, 58, 7}),
                              record(fs).alpha("ST CODE", "T2").date("ST WHEN", {0})};
  for (record &r : rows) ASSERT_TRUE(write(a, r)) << a->status << " " << sql_testing::sys_errs();
  EXPECT_EQ(
      db_rows(dsn(), "select st_when from stamps order by st_code"),
      (sql_testing::rows{{"2024-01-31 23:59:58.07"}, {lite() ? "0001-01-01 00:00:00.00" : "0001-01-01 00:00:00"}}));
  u32 status = 0;
  const std::vector<std::vector<u8>> back = fetch_all(a, "st_code", &status);
  EXPECT_EQ(status, 0u) << sql_testing::sys_errs();
  ASSERT_EQ(back.size(), rows.size());
  for (size_t i = 0; i < back.size(); ++i) EXPECT_EQ(diff(fs, back[i], rows[i].r), "") << "row " << i;
  FM_CLOSE(a, 0);
}

TEST_P(Tables, InsertGivesTheRecordIdAndRefusesADuplicate) {
  arb *a = create(every_fdb());
  ASSERT_NE(a, nullptr);
  record r = record(every).alpha("EV CODE", "K1").date("EV DAY", {20, 24, 1, 31}).packed("EV AMOUNT", 1250);
  ASSERT_TRUE(write(a, r)) << a->status << " " << sql_testing::sys_errs();
  // The request's record id is the stream's: read, the primary key's
  // bytes.
  const tbl_id *t = table_of(a);
  ASSERT_EQ(a->rec_id.len, t->rid_len + kRidExtra);
  const u8 *rid = reinterpret_cast<const u8 *>(a->rec_id.str.get());
  EXPECT_EQ(velt::get_u32le(rid), 2u);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(rid + kRidHead), 14), "K1    20240131");
  EXPECT_FALSE(write(a, r));
  EXPECT_EQ(a->status, kFsDupKey);
  EXPECT_EQ(db_rows(dsn(), "select count(*) from every"), (sql_testing::rows{{"1"}}));
  // Packed keys with decimals order as numbers, also on SQLite.
  for (i32 v : {900, 10025, -5}) {
    record k = record(every).alpha("EV CODE", "K" + std::to_string(v)).packed("EV AMOUNT", v);
    ASSERT_TRUE(write(a, k)) << a->status << " " << sql_testing::sys_errs();
  }
  const sql_testing::rows order = db_rows(dsn(), "select ev_code from every where ev_amount > 8.5 order by ev_amount");
  EXPECT_EQ(order, (sql_testing::rows{{"K900"}, {"K1"}, {"K10025"}}));
  FM_CLOSE(a, 0);
  // A create that finds the table goes on to its column map.
  u32 status = 0;
  a = create(every_fdb(), &status);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(status, kFsExisted);
  EXPECT_NE(table_of(a)->map, nullptr);
  record more = record(every).alpha("EV CODE", "K2");
  EXPECT_TRUE(write(a, more)) << a->status << " " << sql_testing::sys_errs();
  FM_CLOSE(a, 0);
}

// The insert runs again on its statement after a refused one and between
// the table's other statements on the same connection (the locked re-read
// of a read with hold, the update of the held row, the delete).
TEST_P(Tables, InsertsRunBetweenTheTablesOtherStatements) {
  arb *a = create(every_fdb());
  ASSERT_NE(a, nullptr);
  const auto row = [&](const char *code, i32 amount) {
    return record(every).alpha("EV CODE", code).packed("EV AMOUNT", amount);
  };
  record k1 = row("K1", 100), k2 = row("K2", 200), k3 = row("K3", 300);
  ASSERT_TRUE(write(a, k1)) << a->status << " " << sql_testing::sys_errs();
  EXPECT_FALSE(write(a, k1));
  EXPECT_EQ(a->status, kFsDupKey);
  ASSERT_TRUE(write(a, k2)) << a->status << " " << sql_testing::sys_errs();
  for (bool del : {false, true}) {
    SCOPED_TRACE(del ? "delete" : "rewrite");
    record &held = del ? k2 : k1;
    a->rec = fm_testing::buf(static_cast<u32>(held.r.size()));
    std::memcpy(a->rec.get(), held.r.data(), held.r.size());
    a->rec_len = static_cast<u16>(held.r.size());
    a->key_num = 0;
    a->key_end = nullptr;
    a->options = kAoEqual | kAoHold;
    ASSERT_TRUE(fm_read(a)) << a->status << " " << sql_testing::sys_errs();
    record changed = row("K1", 150);
    if (!del) std::memcpy(a->rec.get(), changed.r.data(), changed.r.size());
    a->options = 0;
    ASSERT_TRUE(del ? fm_del(a) : fm_rewrite(a)) << a->status << " " << sql_testing::sys_errs();
    EXPECT_FALSE(write(a, k1));
    EXPECT_EQ(a->status, kFsDupKey);
    record &next = del ? k2 : k3;
    ASSERT_TRUE(write(a, next)) << a->status << " " << sql_testing::sys_errs();
  }
  EXPECT_EQ(db_rows(dsn(), "select ev_code, cast(ev_amount * 100 as integer) from every order by ev_code"),
            (sql_testing::rows{{"K1", "150"}, {"K2", "200"}, {"K3", "300"}}));
  FM_CLOSE(a, 0);
}

// A load sends its records together, many a run: a record on file
// (before the load, sent twice in one run, or in an earlier run) is
// refused with 200170 and named by the number of its write, and every other
// record is in the table; a record the database refuses for another reason
// stops the load at the write that sent its run, with the records before
// it in the table and their count.
TEST_P(Tables, ALoadSendsItsRecordsTogetherAndNamesTheRefused) {
  for (bool arrays : {false, true}) {
    SCOPED_TRACE(arrays ? "parameter arrays" : "one insert of the rows");
    ASSERT_TRUE(db_exec(dsn(), "drop table if exists every"));
    od_load_arrays = arrays;
    load_case();
    od_load_arrays = false;
    if (HasFatalFailure()) return;
  }
}

void Tables::load_case() {
  arb *a = create(every_fdb());
  ASSERT_NE(a, nullptr);
  const auto code = [](u32 i) {
    char c[8];
    std::snprintf(c, sizeof c, "L%05u", i);
    return std::string(c);
  };
  record before = record(every).alpha("EV CODE", code(7)).packed("EV AMOUNT", 7);
  ASSERT_TRUE(write(a, before)) << a->status << " " << sql_testing::sys_errs();
  STRM *s = velt::fm_cur_strm(a);
  const auto ctl = [&](u32 c) { return s->fn->ctl_arb != nullptr && s->fn->ctl_arb(a, s, c) != 0; };
  std::vector<u32> refused;
  const auto take = [&] {
    while (ctl(kCtlLoadRefused)) {
      EXPECT_EQ(a->status, kFsDupKey);
      refused.push_back(a->rrn);
    }
  };
  ASSERT_TRUE(ctl(kCtlLoad));
  std::vector<u32> codes;
  for (u32 i = 0; i < 2500; ++i) {
    codes.push_back(i);
    if (i == 100) codes.push_back(i);
  }
  codes.push_back(1500);
  for (u32 i : codes) {
    record r = record(every).alpha("EV CODE", code(i)).packed("EV AMOUNT", static_cast<i32>(i));
    ASSERT_TRUE(write(a, r)) << i << " " << a->status << " " << sql_testing::sys_errs();
    take();
  }
  ASSERT_TRUE(ctl(kCtlLoadEnd)) << a->status << " " << sql_testing::sys_errs();
  EXPECT_EQ(a->rrn, 2499u);
  take();
  EXPECT_EQ(refused, (std::vector<u32>{8, 102, 2502}));
  EXPECT_EQ(db_rows(dsn(), "select count(*), min(ev_code), max(ev_code) from every"),
            (sql_testing::rows{{"2500", "L00000", "L02499"}}));
  EXPECT_EQ(db_rows(dsn(), "select ev_amount from every where ev_code = 'L00008'"), (sql_testing::rows{{"0.08"}}));
  // After the load, a write goes alone again.
  EXPECT_FALSE(write(a, before));
  EXPECT_EQ(a->status, kFsDupKey);
  sql_testing::sys_errs();

  // A record refused by a rule of the database stops the load.
  std::string why;
  ASSERT_TRUE(db_exec(dsn(), "delete from every", &why)) << why;
  ASSERT_TRUE(db_exec(dsn(),
                      lite() ? "create trigger every_bad before insert on every when new.ev_code = 'L01234' "
                               "begin select raise(abort, 'no such code'); end"
                             : "alter table every add constraint every_bad check (ev_code <> 'L01234')",
                      &why))
      << why;
  ASSERT_TRUE(ctl(kCtlLoad));
  u32 failed = 0;
  for (u32 i = 0; i < 2500 && failed == 0; ++i) {
    record r = record(every).alpha("EV CODE", code(i));
    if (!write(a, r)) failed = i + 1;
  }
  // The write that sent the run of the record refused.
  EXPECT_GE(failed, 1235u);
  EXPECT_EQ(a->status, kFsDbRefused);
  EXPECT_EQ(a->rrn, 1234u);
  EXPECT_EQ(db_rows(dsn(), "select count(*), max(ev_code) from every"), (sql_testing::rows{{"1234", "L01233"}}));
  EXPECT_TRUE(ctl(kCtlLoadEnd));
  EXPECT_EQ(a->rrn, 1234u);
  EXPECT_FALSE(ctl(kCtlLoadRefused));
  FM_CLOSE(a, 0);
  EXPECT_NE(sql_testing::sys_errs(), "");
}

// A field that no column can hold is refused before the create is sent.
TEST_P(Tables, FieldsWithoutAColumnTypeAreRefused) {
  struct {
    const char *file, *fixture, *text;
  } cases[] = {
      {"REFUSED", "refused.fields", "The field RF VAR (element type 12, length 9) has no column type"},
      {"REFUSED3", "refused3.fields", "The field RT BIN (element type 5, length 3) has no column type"},
  };
  for (const auto &c : cases) {
    FDB *fdb = fdb_of(db, "SQB", c.file, fields_of(c.fixture));
    EXPECT_FALSE(FM_CREATE(fdb, com->base_scope, 0, kFoCreateOpen, 0x0F, 0x0F)) << c.file;
    EXPECT_EQ(fdb->status, kFsUnexpected) << c.file;
    EXPECT_EQ(sql_testing::sys_errs(), c.text);
    std::string why;
    EXPECT_FALSE(db_exec(dsn(), "select * from " + velt_lower(c.file), &why)) << c.file;
  }
}

// Tables made elsewhere open when their columns line up with the fields.
TEST_P(Tables, TablesMadeElsewhereMapByPosition) {
  const std::string amt = "numeric(5,1)";
  const std::string blob = lite() ? "blob" : "bytea";
  struct {
    const char *file;
    std::string columns;
    u32 status;  // of the open
    int bound;   // columns bound
    bool fits;   // the row fetched fits the record
  } cases[] = {
      {"ELSEA", "el_code varchar(4), el_bin smallint, el_pic varchar(4), el_amt " + amt + ", el_name varchar(5)", 0, 5,
       true},
      // A name column longer, then shorter, than its field (a column
      // widened or narrowed by hand): the table is refused, as its names
      // would show blank and a change would overwrite them.
      {"ELSEB", "el_code varchar(4), el_bin smallint, el_pic varchar(4), el_amt " + amt + ", el_name varchar(7)",
       kFsNoStructRec, 4, true},
      {"ELSEE", "el_code varchar(4), el_bin smallint, el_pic varchar(4), el_amt " + amt + ", el_name varchar(3)",
       kFsNoStructRec, 4, true},
      // A column of a type the map does not know takes no number; the
      // columns after it are fetched from their own places.
      {"ELSEC", "el_code varchar(4), el_bin smallint, el_pic " + blob + ", el_amt " + amt + ", el_name varchar(5)", 0,
       4, true},
      // A value the field cannot hold fails the read.
      {"ELSED", "el_code varchar(4), el_bin smallint, el_pic varchar(4), el_amt numeric(12,1), el_name varchar(5)", 0,
       5, false},
  };
  for (const auto &c : cases) {
    const std::string t = velt_lower(c.file);
    std::string why;
    ASSERT_TRUE(db_exec(dsn(), "create table " + t + " (" + c.columns + ")", &why)) << why;
    const std::string pic = c.columns.find(blob) != std::string::npos ? (lite() ? "x'0001'" : "'\\x0001'") : "'PIC'";
    const std::string value = c.fits ? "12.5" : "123456.5";
    ASSERT_TRUE(db_exec(dsn(), "insert into " + t + " values ('C1', -3, " + pic + ", " + value + ", 'Nm')", &why))
        << why;
    FDB *fdb = fdb_of(db, "SQB", c.file, other);
    if (c.status != 0) {
      make_struct(fdb);
      sql_testing::sys_errs();
      EXPECT_FALSE(FM_OPEN(fdb, com->base_scope, 0, 0x0F, 0x0F)) << c.file;
      EXPECT_EQ(fdb->status, c.status) << c.file;
      // The fields of ELSEB and ELSEE carry the prefixes "B " and "E ".
      const std::string size = c.columns.substr(c.columns.rfind('(') + 1, 1);
      EXPECT_EQ(sql_testing::sys_errs(), "Column el_name of table " + t + " (size " + size + ") cannot hold field " +
                                             c.file[4] + " EL NAME of 5 bytes: the table is not opened");
      continue;
    }
    arb *a = open_made_elsewhere(fdb);
    ASSERT_NE(a, nullptr) << c.file;
    EXPECT_EQ(a->status, c.status) << c.file;
    tbl_id *tb = table_of(a);
    ASSERT_NE(tb->map, nullptr) << c.file;
    EXPECT_EQ(tb->col_cnt, c.bound) << c.file;
    sql_testing::sys_errs();
    u32 status = 0;
    const std::vector<std::vector<u8>> rows = fetch_all(a, "el_code", &status);
    ASSERT_EQ(rows.size(), 1u) << c.file;
    EXPECT_EQ(status, c.fits ? 0u : kFsUnexpected) << c.file;
    if (c.fits) {
      // The column not bound leaves its field as it was.
      record want = record(other).alpha("EL CODE", "C1").bin("EL BIN", -3).packed("EL AMT", 125);
      want.alpha("EL PIC", "PIC").alpha("EL NAME", "Nm");
      const char *unbound = c.bound == 5 ? nullptr : "EL PIC";
      if (unbound != nullptr) std::memset(&want.r[want.at(unbound).off], '#', want.at(unbound).len);
      EXPECT_EQ(diff(other, rows[0], want.r), "") << c.file;
    } else {
      EXPECT_EQ(sql_testing::sys_errs(), "The value of column el_amt of table " + t + " does not fit its field");
    }
    FM_CLOSE(a, 0);
  }
}

// The indexes of a table, by name.
sql_testing::rows indexes(const char *dsn, const std::string &table) {
  return db_rows(
      dsn, std::strcmp(dsn, sql_testing::kLite) == 0
               ? "select name from sqlite_master where type = 'index' and tbl_name = '" + table + "' order by name"
               : "select indexname from pg_indexes where tablename = '" + table + "' order by indexname");
}

TEST_P(Tables, FileLevelSlots) {
  arb *a = create(every_fdb("EVERYB"));
  ASSERT_NE(a, nullptr);
  record r = record(every).alpha("EV CODE", "R1");
  ASSERT_TRUE(write(a, r)) << a->status << " " << sql_testing::sys_errs();
  // Two logical files on one table: closing one lowers the open count.
  arb *b = open(every_fdb("EVERYB"));
  ASSERT_NE(b, nullptr);
  tbl_id *t = table_of(a);
  EXPECT_EQ(table_of(b), t);
  EXPECT_EQ(t->opens, 2u);
  ASSERT_TRUE(FM_CLOSE(b, 0));
  EXPECT_EQ(t->opens, 1u);
  EXPECT_EQ(db_rows(dsn(), "select count(*) from everyb"), (sql_testing::rows{{"1"}}));
  // Relocate hands back the table's path.
  STRM *s = velt::fm_cur_strm(a);
  std::vector<char> path(kPathLen, '#');
  arb req = *a;
  req.rec = reinterpret_cast<u8 *>(fm_testing::buf(kPathLen));
  req.max_len = kPathLen;
  ASSERT_TRUE(g_vec->relocate(&req, s));
  EXPECT_STREQ(reinterpret_cast<const char *>(req.rec.get()), t->path);
  // Rename: the rows and the indexes go with the table's new name.
  FDB *to = every_fdb("EVERYC");
  ASSERT_TRUE(FM_OPEN(to, com->base_scope, kFoNoActivate, 0x0F, 0x0F)) << to->status;
  ASSERT_TRUE(g_vec->rename(velt::fm_cur_strm(to->fi_arb.get())->lfb.get(), s->lfb.get(), nullptr))
      << sql_testing::sys_errs();
  EXPECT_EQ(db_rows(dsn(), "select b_ev_code from everyc"), (sql_testing::rows{{"R1"}}));
  EXPECT_EQ(indexes(dsn(), "everyc"), (sql_testing::rows{{"everyc_0"}, {"everyc_1"}}));
  std::string why;
  EXPECT_FALSE(db_exec(dsn(), "select * from everyb", &why));
  // A rename onto a table that exists fails on both files.
  ASSERT_TRUE(db_exec(dsn(), "create table everyb (x integer)", &why)) << why;
  EXPECT_FALSE(g_vec->rename(s->lfb.get(), velt::fm_cur_strm(to->fi_arb.get())->lfb.get(), nullptr));
  EXPECT_EQ(s->lfb->status, kFsCopyOnly);
  EXPECT_EQ(db_rows(dsn(), "select b_ev_code from everyc"), (sql_testing::rows{{"R1"}}));
  FM_CLOSE(to->fi_arb.get(), 0);
  FM_CLOSE(a, 0);
  // Scratch drops the table; so does a close that asks for it.
  FDB *c = every_fdb("EVERYC");
  EXPECT_TRUE(FM_SCRATCH(c, kFoScratch)) << c->status << " " << sql_testing::sys_errs();
  EXPECT_FALSE(db_exec(dsn(), "select * from everyc", &why));
  arb *e = create(every_fdb());
  ASSERT_NE(e, nullptr);
  EXPECT_TRUE(FM_CLOSE(e, kAoCloseDel));
  EXPECT_FALSE(db_exec(dsn(), "select * from every", &why));
}

// The tables whose names start with "_", as a replace's aside table is
// named.
sql_testing::rows aside_tables(const char *dsn) {
  return db_rows(dsn, std::strcmp(dsn, sql_testing::kLite) == 0
                          ? "select name from sqlite_master where type = 'table' and substr(name, 1, 1) = '_'"
                          : "select tablename from pg_tables where substr(tablename, 1, 1) = '_'");
}

// The file manager's replace: the new file's rows stand under the old
// file's name, the old rows are gone and no table is left aside.
TEST_P(Tables, ReplaceLeavesTheNewRowsUnderTheOldName) {
  const auto file = [&](const char *name, std::initializer_list<const char *> codes) {
    arb *a = create(every_fdb(name));
    ASSERT_NE(a, nullptr);
    for (const char *code : codes) {
      record r = record(every).alpha("EV CODE", code);
      ASSERT_TRUE(write(a, r)) << code << " " << a->status << " " << sql_testing::sys_errs();
    }
    ASSERT_TRUE(FM_CLOSE(a, 0));
  };
  ASSERT_NO_FATAL_FAILURE(file("EVERY", {"OLD1", "OLD2"}));
  ASSERT_NO_FATAL_FAILURE(file("EVERYB", {"NEW1", "NEW2", "NEW3"}));
  FDB *old_fdb = every_fdb();
  FDB *new_fdb = every_fdb("EVERYB");
  ASSERT_TRUE(fm_replace(old_fdb, new_fdb, 0))
      << old_fdb->status << " " << new_fdb->status << " " << sql_testing::sys_errs();
  EXPECT_EQ(db_rows(dsn(), "select b_ev_code from every order by b_ev_code"),
            (sql_testing::rows{{"NEW1"}, {"NEW2"}, {"NEW3"}}));
  EXPECT_EQ(indexes(dsn(), "every"), (sql_testing::rows{{"every_0"}, {"every_1"}}));
  std::string why;
  EXPECT_FALSE(db_exec(dsn(), "select * from everyb", &why));
  EXPECT_EQ(aside_tables(dsn()), sql_testing::rows{});
}

// A partial key is a pattern whose own "%", "_" and "!" match only
// themselves.
TEST_P(Tables, PartialKeysEscapeTheirPattern) {
  arb *a = create(every_fdb());
  ASSERT_NE(a, nullptr);
  for (const char *code : {"AB1", "AB%", "A_B", "ABC", "XAB", "A!B"}) {
    record r = record(every).alpha("EV CODE", code);
    ASSERT_TRUE(write(a, r)) << code << " " << a->status;
  }
  tbl_id *t = table_of(a);
  fld_map *m = off_to_map(t, 0);
  ASSERT_NE(m, nullptr);
  struct {
    const char *key;
    u16 limit;
    std::vector<std::string> found;
  } cases[] = {
      {"AB", 2, {"AB%", "AB1", "ABC"}},
      {"AB%", 3, {"AB%"}},
      {"A_", 2, {"A_B"}},
      {"A!", 2, {"A!B"}},
  };
  connect *c = rs_logged_get_connect(t->db_nam, __LINE__);
  ASSERT_NE(c, nullptr);
  for (const auto &k : cases) {
    record key = record(every).alpha("EV CODE", k.key);
    std::string stmt = "select ev_code from every where ev_code like ";
    append_fld(t, {m, 0, k.limit, key.r.data(), nullptr, 0, kBare}, &stmt);
    stmt += " order by ev_code";
    EXPECT_EQ(stmt, "select ev_code from every where ev_code like ? escape '!' order by ev_code");
    ASSERT_TRUE(exec_params(c, stmt)) << rs_xlate_stat(nullptr, nullptr, c) << sql_testing::sys_errs();
    char buf[16];
    SQLLEN ind = 0;
    ASSERT_TRUE(bind_col(c, 1, SQL_C_CHAR, buf, sizeof buf, &ind));
    std::vector<std::string> found;
    while (rs_fetch(c)) found.emplace_back(buf, static_cast<size_t>(ind));
    rs_drop_cursor(c);
    EXPECT_EQ(found, k.found) << k.key;
  }
  rs_logged_free_connect(c, __LINE__);
  FM_CLOSE(a, 0);
}

// A fetched number becomes the field's value at the field's decimals, or
// fails with the field as it was.
TEST(TableValues, FetchedNumbersFitTheirFields) {
  ASSERT_NO_FATAL_FAILURE(dd_testing::native_root());
  struct {
    u8 type;
    u16 len;
    u8 dec;
    bool sign;
    const char *text;
    bool ok;
    i32 value;  // in units of the last decimal
  } cases[] = {
      {ET_PD, 5, 2, true, "12.5", true, 1250},      {ET_PD, 5, 2, true, "12.345", true, 1235},
      {ET_PD, 5, 2, true, "-0.5", true, -50},       {ET_PD, 5, 2, true, "1234567.891", true, 123456789},
      {ET_PD, 3, 0, false, "99999.0", true, 99999}, {ET_PD, 5, 2, true, "12345678.9", false, 0},
      {ET_PD, 3, 0, false, "100000", false, 0},     {ET_PD, 5, 2, true, "1e5", false, 0},
      {ET_BIN, 2, 0, true, "-7", true, -7},         {ET_BIN, 2, 0, true, "40000", false, 0},
      {ET_BIN, 2, 0, true, "1.5", false, 0},        {ET_BIN, 1, 0, false, "255", true, 255},
      {ET_BIN, 1, 0, false, "256", false, 0},       {ET_BIN, 4, 0, true, "-2147483648", true, INT32_MIN},
  };
  for (const auto &c : cases) {
    fld_map m{};
    m.type = c.type;
    m.len = c.len;
    m.lo = c.dec;
    m.sign = c.sign;
    u8 field[8], want[8];
    std::memset(field, 0xAA, sizeof field);
    std::memset(want, 0xAA, sizeof want);
    if (c.ok && c.type == ET_PD) pd_cvp(want, c.len, c.value);
    for (u16 i = 0; c.ok && c.type == ET_BIN && i < c.len; ++i)
      want[i] = static_cast<u8>(static_cast<u32>(c.value) >> (8 * i));
    EXPECT_EQ(sb_mny_2_dd(field, reinterpret_cast<const u8 *>(c.text), &m), c.ok) << c.text;
    EXPECT_EQ(std::memcmp(field, want, sizeof field), 0) << c.text;
  }
}

// The map of a table whose column the database describes: a column whose
// values its field cannot take, or whose slot no conversion buffer holds,
// refuses the table; an integer column of a packed field takes its value
// as text.
TEST(TableValues, ColumnsTheirFieldsCannotTakeRefuseTheMap) {
  ASSERT_NO_FATAL_FAILURE(dd_testing::native_root());
  struct {
    const char *what;
    u8 type;
    u16 len;
    u8 hi, lo;
    const char *mask;
    i32 col_type, col_size;
    bool mapped;
    i32 bind_type;  // of a mapped column
  } cases[] = {
      {"binary number, integer", ET_BIN, 2, 4, 0, "", SQL_SMALLINT, 5, true, SQL_C_SSHORT},
      {"packed number, integer", ET_PD, 3, 4, 1, "", SQL_INTEGER, 10, true, SQL_C_CHAR},
      {"alpha, integer", ET_ALP, 4, 0, 0, "", SQL_INTEGER, 10, false, 0},
      {"alpha, numeric", ET_ALP, 4, 0, 0, "", SQL_NUMERIC, 5, false, 0},
      {"alpha, date", ET_ALP, 8, 0, 0, "", SQL_DATE, 10, false, 0},
      {"date, text", ET_DATE_ALP, 8, 8, 5, "08070605", SQL_VARCHAR, 8, true, SQL_C_CHAR},
      {"date, text of no size", ET_DATE_ALP, 8, 8, 5, "08070605", SQL_VARCHAR, -4, false, 0},
      {"date, text wider than any slot", ET_DATE_ALP, 8, 8, 5, "08070605", SQL_LONGVARCHAR, 70000, false, 0},
      {"packed number, text wider than any slot", ET_PD, 3, 4, 1, "", SQL_VARCHAR, 65535, false, 0},
  };
  for (const auto &c : cases) {
    DELEM e{};
    std::memcpy(e.elem_name, "EL F", 4);
    e.fld_class = 1;
    e.elem_type = c.type;
    e.elem_len = c.len;
    e.occurs = 1;
    e.hi_digits = c.hi;
    e.lo_digits = c.lo;
    e.signed_flag = '1';
    ut_cpy_fill(e.elem_msk, c.mask, kMaskLen);
    col_desc col{};
    std::strcpy(col.name, "el_f");
    col.type = c.col_type;
    col.size = c.col_size;
    tbl_id t{};
    std::strcpy(t.tbl_nam, "made");
    struct_arb s{nullptr, 0, 1, &e};
    u32 status = 0;
    bool refused = false;
    sql_testing::sys_errs();
    const fld_map *m = map_columns(&t, &s, {col}, 0, &status, &refused);
    EXPECT_EQ(m != nullptr, c.mapped) << c.what;
    if (m != nullptr) {
      EXPECT_EQ(m->bind_type, c.bind_type) << c.what;
      EXPECT_EQ(status, 0u) << c.what;
    } else {
      EXPECT_EQ(status, kFsNoStructRec) << c.what;
      EXPECT_TRUE(refused) << c.what;
      EXPECT_NE(sql_testing::sys_errs().find("Column el_f of table made"), std::string::npos) << c.what;
    }
    free_map(&t);
  }
}

TEST(TableValues, ComparisonsWithNullAreRewritten) {
  struct {
    const char *in, *out;
  } cases[] = {
      {"where ( k1 = NULL )", "where ( k1 IS NULL )"},
      {"where ( k1 > NULL and k2 < NULL )", "where ( k1 IS NOT NULL and k2 IS NOT NULL )"},
      {"where ( k1 = 'A = NULL' )", "where ( k1 = 'A = NULL' )"},
  };
  for (const auto &c : cases) {
    std::string text = c.in;
    fixup_nulls(&text);
    EXPECT_EQ(text, c.out);
  }
}

}  // namespace table_tests

namespace table_tests {

// The Oracle build through the file manager on the PostgreSQL cluster,
// with the call interface's stand-in.
class OraTables : public Tables {
 protected:
  void SetUp() override {
    Tables::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ora = fields_of("ora.fields");
    static bool made = false;
    if (!made) {
      made = true;
      ASSERT_NO_FATAL_FAILURE(describe("SQB", "ORAROW", ora, 2000991));
      ASSERT_NO_FATAL_FAILURE(describe("SQB", "ORAKEY", fields_of("orakey.fields"), 2000993));
      ASSERT_NO_FATAL_FAILURE(describe("SQB", "ORAROWB", ora, 2000995, "B "));
      ASSERT_NO_FATAL_FAILURE(
          sql_testing::sql_files("velt_ora", "DBO", "SQB", {"ORAROW", "ORAKEY", "ORAROWB"}, "", kDrvOracle));
    }
    ASSERT_TRUE(sql_testing::bind_oracle(&vec));
    for (const char *t : {"orarow", "orakey", "orarowb"})
      ASSERT_TRUE(db_exec(dsn(), std::string("drop table if exists ") + t));
  }
  void TearDown() override {
    fm_commit(kCommitForce);
    unsetenv("VELT_RDBMS_NDK");
    velt::sql::ora::or_st.dbg_log_code = 0;
    Tables::TearDown();
  }
  // Reads the row of the code into a record.
  bool read(arb *a, const char *code, std::vector<u8> *got) {
    record key(ora);
    key.alpha("OR CODE", code);
    return read(a, key, got);
  }
  bool read(arb *a, const record &key, std::vector<u8> *got) { return read_key(a, key, got); }
  // The statements of the log since the last call that begin with the
  // text.
  static std::string sent(const std::string &begin) {
    std::string out;
    std::stringstream lines(new_log());
    for (std::string l; std::getline(lines, l);)
      if (l.rfind(begin, 0) == 0) out += l + "\n";
    return out;
  }
  std::vector<field> ora;
  const fms_fn *vec = nullptr;
};

INSTANTIATE_TEST_SUITE_P(Pg, OraTables, ::testing::Values(sql_testing::kPg));

// A type-5 file: its table created with the fixed column types, a row
// written with its values bound by position and read back by its key.
TEST_P(OraTables, ARowWrittenIsReadBackThroughTheFileManager) {
  new_log();
  velt::sql::ora::or_st.dbg_log_code = kLogExec;
  arb *a = create(fdb_of("DBO", "SQB", "ORAROW", ora));
  ASSERT_NE(a, nullptr);
  record r = record(ora)
                 .alpha("OR CODE", "A1")
                 .alpha("OR NAME", "O'Neil")
                 .packed("OR AMOUNT", -1234567)
                 .bin("OR HALF", -7)
                 .date("OR WHEN", {20, 24, 2, 29, 23, 59, 58});
  ASSERT_TRUE(write(a, r)) << a->status << " " << sql_testing::sys_errs();
  const std::string log = new_log();
  EXPECT_NE(log.find("create table orarow (or_code varchar(6) not null, or_name varchar(14) null, or_amount "
                     "numeric(9,2)  null, or_half number(5,0) null, or_when date null)"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("insert into orarow values ( :1, :2, :3, :4, TO_DATE( :5, 'YYYYMMDDHH24MISS') )"),
            std::string::npos)
      << log;
  EXPECT_EQ(db_rows(dsn(), "select or_code, or_name, or_amount, or_half, or_when from orarow"),
            (sql_testing::rows{{"A1", "O'Neil", "-12345.67", "-7", "2024-02-29 23:59:58"}}));
  std::vector<u8> got;
  ASSERT_TRUE(read(a, "A1", &got)) << a->status << " " << sql_testing::sys_errs();
  EXPECT_EQ(diff(ora, got, r.r), "");
  EXPECT_FALSE(read(a, "A2", &got));
  EXPECT_EQ(a->status, kFsNotFound);
  // A blank name and the unknown date are NULL in their nullable columns,
  // and come back blank and unknown.
  record blank = record(ora).alpha("OR CODE", "B1");
  ASSERT_TRUE(write(a, blank)) << a->status << " " << sql_testing::sys_errs();
  EXPECT_EQ(db_rows(dsn(), "select or_name, or_amount, or_when from orarow where or_code = 'B1'"),
            (sql_testing::rows{{"<null>", "0.00", "<null>"}}));
  ASSERT_TRUE(read(a, "B1", &got)) << a->status << " " << sql_testing::sys_errs();
  EXPECT_EQ(diff(ora, got, blank.r), "");
}

// A full date that starts the key, by VELT_RDBMS_NDK: its column, and how
// its unknown date is kept, found again by its key and read back unknown.
TEST_P(OraTables, AnUnknownDateInTheKeyFollowsTheNullDateSetting) {
  const std::vector<field> key = fields_of("orakey.fields");
  const std::string blanks(14, ' ');
  const struct {
    const char *ndk;  // null: unset
    const char *column;
    const char *kept;
  } cases[] = {
      {nullptr, "ok_when varchar(14) not null", blanks.c_str()},
      {"NULL", "ok_when date null", "<null>"},
      {"MANDATORY", "ok_when date not null", nullptr},
      {"19000101000000", "ok_when date not null", "1900-01-01 00:00:00"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.ndk != nullptr ? c.ndk : "unset");
    // The reads of the case before end their transaction, which holds the
    // table.
    fm_commit(kCommitForce);
    ASSERT_TRUE(db_exec(dsn(), "drop table if exists orakey"));
    if (c.ndk != nullptr)
      setenv("VELT_RDBMS_NDK", c.ndk, 1);
    else
      unsetenv("VELT_RDBMS_NDK");
    velt::sql::ora::ora_unbind();
    velt::sql::ora::or_st.orio_ready = false;
    new_log();
    velt::sql::ora::or_st.dbg_log_code = kLogExec;
    arb *a = create(fdb_of("DBO", "SQB", "ORAKEY", key));
    ASSERT_NE(a, nullptr);
    const std::string log = new_log();
    EXPECT_NE(log.find(c.column), std::string::npos) << log;
    record unknown = record(key).alpha("OK NAME", "U");
    record known = record(key).alpha("OK NAME", "K").date("OK WHEN", {20, 24, 1, 31, 23, 59, 59});
    ASSERT_TRUE(write(a, known)) << a->status << " " << sql_testing::sys_errs();
    // A DATE column that takes no NULL has nowhere to keep the unknown date.
    EXPECT_EQ(write(a, unknown) != 0, c.kept != nullptr) << a->status << " " << sql_testing::sys_errs();
    sql_testing::sys_errs();
    if (c.kept == nullptr) {
      FM_CLOSE(a, 0);
      continue;
    }
    EXPECT_EQ(db_rows(dsn(), "select ok_when from orakey where ok_name = 'U'"), (sql_testing::rows{{c.kept}}));
    std::vector<u8> got;
    for (const record *r : {&known, &unknown}) {
      record k = record(key);
      std::memcpy(&k.r[0], &r->r[0], 14);
      ASSERT_TRUE(read(a, k, &got)) << a->status << " " << sql_testing::sys_errs();
      EXPECT_EQ(diff(key, got, r->r), "");
    }
    FM_CLOSE(a, 0);
  }
}

}  // namespace table_tests

namespace table_tests {

// A key value equal to the null value is NULL on an equal side, and the
// NULL rewrite compares it with IS NULL; a value that reads "= NULL" is a
// value like any other.
TEST_P(OraTables, AKeyOfTheNullValueIsComparedWithIsNull) {
  setenv("VELT_RDBMS_NDK", "NULL", 1);
  const std::vector<field> key = fields_of("orakey.fields");
  arb *k = create(fdb_of("DBO", "SQB", "ORAKEY", key));
  ASSERT_NE(k, nullptr);
  arb *r = create(fdb_of("DBO", "SQB", "ORAROW", ora));
  ASSERT_NE(r, nullptr);
  record unknown = record(key).alpha("OK NAME", "U");
  record known = record(key).alpha("OK NAME", "K").date("OK WHEN", {20, 24, 1, 31, 23, 59, 59});
  record odd = record(ora).alpha("OR CODE", "= NULL").alpha("OR NAME", "odd");
  for (auto [a, rec] : {std::pair{k, &unknown}, std::pair{k, &known}, std::pair{r, &odd}})
    ASSERT_TRUE(write(a, *rec)) << a->status << " " << sql_testing::sys_errs();
  const struct {
    arb *a;
    const record *rec;
    const char *text;
  } cases[] = {
      {k, &unknown, "select * from orakey where (ok_when IS NULL) order by ok_when \n"},
      {k, &known, "select * from orakey where (ok_when = TO_DATE( :1, 'YYYYMMDDHH24MISS')) order by ok_when \n"},
      {r, &odd, "select * from orarow where (or_code = :1) order by or_code \n"},
  };
  for (const auto &c : cases) {
    new_log();
    velt::sql::ora::or_st.dbg_log_code = kLogExec;
    std::vector<u8> got;
    const bool found = read(c.a, *c.rec, &got);
    velt::sql::ora::or_st.dbg_log_code = 0;
    EXPECT_TRUE(found) << c.text << " " << c.a->status << " " << sql_testing::sys_errs();
    EXPECT_EQ(sent("select"), c.text);
    EXPECT_EQ(got, c.rec->r) << c.text;
  }
  FM_CLOSE(k, 0);
  FM_CLOSE(r, 0);
}

// A rename moves the table with its rows and its indexes, and gives the
// inserted row's record id; a rename onto a table that is there fails on
// both files and the source keeps its indexes.
TEST_P(OraTables, ARenameTakesTheIndexesAlong) {
  arb *a = create(fdb_of("DBO", "SQB", "ORAROW", ora));
  ASSERT_NE(a, nullptr);
  record r = record(ora).alpha("OR CODE", "R1");
  ASSERT_TRUE(write(a, r)) << a->status << " " << sql_testing::sys_errs();
  const u8 *rid = reinterpret_cast<const u8 *>(a->rec_id.str.get());
  ASSERT_NE(rid, nullptr);
  EXPECT_EQ(velt::get_u32le(rid), 2u);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(rid + kRidHead), 6), "R1    ");
  EXPECT_EQ(db_rows(dsn(), "select indexname from pg_indexes where tablename = 'orarow'"),
            (sql_testing::rows{{"orarow_0"}}));
  STRM *s = velt::fm_cur_strm(a);
  FDB *to = fdb_of("DBO", "SQB", "ORAROWB", ora);
  ASSERT_TRUE(FM_OPEN(to, com->base_scope, kFoNoActivate, 0x0F, 0x0F)) << to->status;
  LFB *target = velt::fm_cur_strm(to->fi_arb.get())->lfb.get();
  ASSERT_TRUE(vec->rename(target, s->lfb.get(), nullptr)) << sql_testing::sys_errs();
  EXPECT_EQ(db_rows(dsn(), "select or_code from orarowb"), (sql_testing::rows{{"R1"}}));
  EXPECT_EQ(db_rows(dsn(), "select indexname from pg_indexes where tablename = 'orarowb'"),
            (sql_testing::rows{{"orarowb_0"}}));
  std::string why;
  EXPECT_FALSE(db_exec(dsn(), "select * from orarow", &why));
  ASSERT_TRUE(db_exec(dsn(), "create table orarow (x integer)", &why)) << why;
  EXPECT_FALSE(vec->rename(s->lfb.get(), target, nullptr));
  EXPECT_EQ(s->lfb->status, kFsCopyOnly);
  EXPECT_EQ(target->status, kFsCopyOnly);
  EXPECT_EQ(db_rows(dsn(), "select or_code from orarowb"), (sql_testing::rows{{"R1"}}));
  EXPECT_EQ(db_rows(dsn(), "select indexname from pg_indexes where tablename = 'orarowb'"),
            (sql_testing::rows{{"orarowb_0"}}));
  FM_CLOSE(to->fi_arb.get(), 0);
  FM_CLOSE(a, 0);
}

// A text with a NUL byte, which the stand-in's server cannot keep, is
// refused with the server's reason, never cut at the NUL.
TEST_P(OraTables, AValueWithANulByteIsRefusedNotCut) {
  arb *a = create(fdb_of("DBO", "SQB", "ORAROW", ora));
  ASSERT_NE(a, nullptr);
  record r = record(ora).alpha("OR CODE", "N1").alpha("OR NAME", std::string("ab") + '\0' + "cd");
  sql_testing::sys_errs();
  EXPECT_FALSE(write(a, r));
  EXPECT_EQ(a->status, kFsUnexpected);
  const std::string errs = sql_testing::sys_errs();
  EXPECT_NE(errs.find("the value bound to :2 holds a NUL byte, which the server cannot keep"), std::string::npos)
      << errs;
  EXPECT_EQ(db_rows(dsn(), "select count(*) from orarow"), sql_testing::rows{{"0"}});
  FM_CLOSE(a, 0);
}

// The file manager's replace on the Oracle build: the new file's rows and
// indexes stand under the old file's name, and nothing is left aside.
TEST_P(OraTables, AReplaceLeavesTheNewRowsUnderTheOldName) {
  const auto file = [&](const char *name, std::initializer_list<const char *> codes) {
    arb *a = create(fdb_of("DBO", "SQB", name, ora));
    ASSERT_NE(a, nullptr);
    for (const char *code : codes) {
      record r = record(ora).alpha("OR CODE", code);
      ASSERT_TRUE(write(a, r)) << code << " " << a->status << " " << sql_testing::sys_errs();
    }
    ASSERT_TRUE(FM_CLOSE(a, 0));
  };
  ASSERT_NO_FATAL_FAILURE(file("ORAROW", {"OLD1", "OLD2"}));
  ASSERT_NO_FATAL_FAILURE(file("ORAROWB", {"NEW1", "NEW2", "NEW3"}));
  FDB *old_fdb = fdb_of("DBO", "SQB", "ORAROW", ora);
  FDB *new_fdb = fdb_of("DBO", "SQB", "ORAROWB", ora);
  ASSERT_TRUE(fm_replace(old_fdb, new_fdb, 0))
      << old_fdb->status << " " << new_fdb->status << " " << sql_testing::sys_errs();
  EXPECT_EQ(db_rows(dsn(), "select b_or_code from orarow order by b_or_code"),
            (sql_testing::rows{{"NEW1"}, {"NEW2"}, {"NEW3"}}));
  EXPECT_EQ(db_rows(dsn(), "select indexname from pg_indexes where tablename = 'orarow'"),
            (sql_testing::rows{{"orarow_0"}}));
  std::string why;
  EXPECT_FALSE(db_exec(dsn(), "select * from orarowb", &why));
  EXPECT_EQ(db_rows(dsn(), "select tablename from pg_tables where substr(tablename, 1, 1) = '_'"), sql_testing::rows{});
}

// A read with hold locks its row by a re-read for update (nowait without a
// lock wait) at the locking level, and only marks the record held below
// it; either way the release ends the hold.
TEST_P(OraTables, AHoldLocksItsRowOnlyAtTheLockingLevel) {
  arb *a = create(fdb_of("DBO", "SQB", "ORAROW", ora));
  ASSERT_NE(a, nullptr);
  record r = record(ora).alpha("OR CODE", "L1");
  ASSERT_TRUE(write(a, r)) << a->status << " " << sql_testing::sys_errs();
  const struct {
    u8 level;
    u16 lock_wait;
    const char *reread;
  } cases[] = {
      {0x20, 0, "select * from orarow  where ( or_code = :1 ) for update nowait\n"},
      {0x20, 5, "select * from orarow  where ( or_code = :1 ) for update\n"},
      {2, 0, ""},
  };
  for (const auto &c : cases) {
    velt::sql::ora::cur_trx_iso_lvl = c.level;
    new_log();
    velt::sql::ora::or_st.dbg_log_code = kLogExec;
    a->rec = fm_testing::buf(static_cast<u32>(r.r.size()));
    std::memcpy(a->rec.get(), r.r.data(), r.r.size());
    a->key_num = 0;
    a->key_end = nullptr;
    a->options = kAoEqual | kAoHold;
    a->lock_wait = c.lock_wait;
    EXPECT_TRUE(fm_read(a)) << a->status << " " << sql_testing::sys_errs();
    velt::sql::ora::or_st.dbg_log_code = 0;
    velt::sql::ora::cur_trx_iso_lvl = 0x20;
    const auto *b = static_cast<const strm_blk *>(velt::fm_cur_strm(a)->drv.get());
    EXPECT_EQ(velt::get_u32le(b->hold), 3u) << c.reread;
    std::stringstream lines(new_log());
    std::string reread;
    for (std::string l; std::getline(lines, l);)
      if (l.find("for update") != std::string::npos) reread += l + "\n";
    EXPECT_EQ(reread, c.reread);
    EXPECT_TRUE(fm_release(a));
    EXPECT_EQ(velt::get_u32le(b->hold), 0u);
  }
  FM_CLOSE(a, 0);
}

// ---- two engine processes on one table ----

// The other process of the two-process cases (VELT_ORA_CHILD names its
// part), on this process's database (VELT_ORA_SERVER): it opens ORAROW,
// and each line it writes for the test begins with "ora ".
//   read0, readwait: reads H1 with hold, lock wait 0 or 5; "read ok status".
//   queued: reads H1 with hold, writes the row of VELT_ORA_KEY, "queued",
//   then ends normally at the line it reads.
TEST_P(OraTables, DISABLED_OtherProcess) {
  const char *part = std::getenv("VELT_ORA_CHILD");
  if (part == nullptr) GTEST_SKIP() << "the other process of the two-process cases";
  setenv("VELT_OCI_SERVER", std::getenv("VELT_ORA_SERVER"), 1);
  velt::sql::ora::or_st.dbg_log_code = kLogErr | kLogExec;
  arb *a = open_made_elsewhere(fdb_of("DBO", "SQB", "ORAROW", ora));
  ASSERT_NE(a, nullptr);
  record h1 = record(ora).alpha("OR CODE", "H1");
  a->rec = fm_testing::buf(static_cast<u32>(h1.r.size()));
  std::memcpy(a->rec.get(), h1.r.data(), h1.r.size());
  a->rec_len = static_cast<u16>(h1.r.size());
  a->key_num = 0;
  a->key_end = nullptr;
  a->options = kAoEqual | kAoHold;
  a->lock_wait = std::strcmp(part, "read0") == 0 ? 0 : 5;
  const u8 ok = fm_read(a);
  std::printf("ora read %d %u\n", ok, static_cast<unsigned>(a->status));
  std::fflush(stdout);
  if (std::strcmp(part, "queued") == 0) {
    record q = record(ora).alpha("OR CODE", std::getenv("VELT_ORA_KEY"));
    ASSERT_TRUE(write(a, q)) << a->status;
    std::printf("ora queued\n");
    std::fflush(stdout);
    std::string line;
    std::getline(std::cin, line);
    std::exit(0);
  }
}

class OraProcesses : public OraTables {
 protected:
  void SetUp() override {
    OraTables::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    a = create(fdb_of("DBO", "SQB", "ORAROW", ora));
    ASSERT_NE(a, nullptr);
    record h1 = record(ora).alpha("OR CODE", "H1");
    ASSERT_TRUE(write(a, h1)) << a->status << " " << sql_testing::sys_errs();
  }
  void TearDown() override {
    if (a != nullptr) FM_CLOSE(a, 0);
    OraTables::TearDown();
  }
  // The other process in its part, its diagnostics log the file given.
  static std::unique_ptr<velt_test::child> other(const char *part, const std::string &log, const char *key = "") {
    const std::string mine = std::getenv("VELT_SQL_CMD");
    setenv("VELT_SQL_CMD", log.c_str(), 1);
    setenv("VELT_ORA_CHILD", part, 1);
    setenv("VELT_ORA_KEY", key, 1);
    setenv("VELT_ORA_SERVER", std::getenv("VELT_OCI_SERVER"), 1);
    auto c = std::make_unique<velt_test::child>(
        std::vector<std::string>{velt_test_bin("sql/velt_sql_tests"), "--gtest_also_run_disabled_tests",
                                 "--gtest_filter=*OraTables.DISABLED_OtherProcess*"});
    setenv("VELT_SQL_CMD", mine.c_str(), 1);
    unsetenv("VELT_ORA_CHILD");
    return c;
  }
  // The next line of the other process meant for the test ("" at its end).
  static std::string said(velt_test::child &c) {
    for (std::string l = c.read_line();; l = c.read_line()) {
      if (l.empty() || l.rfind("ora ", 0) == 0) return l;
    }
  }
  // Reads H1 with hold in this process.
  void hold() {
    record h1 = record(ora).alpha("OR CODE", "H1");
    a->rec = fm_testing::buf(static_cast<u32>(h1.r.size()));
    std::memcpy(a->rec.get(), h1.r.data(), h1.r.size());
    a->rec_len = static_cast<u16>(h1.r.size());
    a->key_num = 0;
    a->options = kAoEqual | kAoHold;
    a->lock_wait = 0;
    ASSERT_TRUE(fm_read(a)) << a->status << " " << sql_testing::sys_errs();
  }
  arb *a = nullptr;
};

INSTANTIATE_TEST_SUITE_P(Pg, OraProcesses, ::testing::Values(sql_testing::kPg));

// While this process holds H1, the other's read with hold and lock wait 0
// is refused at once (54, then 200530); with a lock wait it waits until
// this process lets the row go, then reads it.
TEST_P(OraProcesses, AHeldRowIsRefusedAtOnceWithoutALockWaitAndWaitedForWithOne) {
  ASSERT_NO_FATAL_FAILURE(hold());
  const std::string log = sql_testing::tmp_dir() + "/other-read0.log";
  auto refused = other("read0", log);
  EXPECT_EQ(said(*refused), "ora read 0 200530");
  EXPECT_EQ(refused->wait(), 0);
  const std::string text = ora_text(log);
  EXPECT_NE(text.find("received status of 54\n"), std::string::npos) << text;
  EXPECT_NE(text.find("for update nowait\n"), std::string::npos) << text;

  auto waiting = other("readwait", sql_testing::tmp_dir() + "/other-wait.log");
  bool blocked = false;
  for (int i = 0; i < 2000 && !blocked; ++i) {
    blocked = db_rows(dsn(),
                      "select count(*) from pg_stat_activity where wait_event_type = 'Lock' and "
                      "datname = current_database()") == sql_testing::rows{{"1"}};
    if (!blocked) usleep(10000);
  }
  // Waiting on the row's lock, it has not read.
  EXPECT_TRUE(blocked);
  ASSERT_TRUE(fm_release(a));
  EXPECT_EQ(said(*waiting), "ora read 1 0");
  EXPECT_EQ(waiting->wait(), 0);
}

// A row written while the process holds another: its commit waits behind
// the hold. After a normal end the exit handler has committed it; after a
// kill the server has rolled it back.
TEST_P(OraProcesses, ACommitQueuedBehindAHeldRecordIsCarriedOutAtANormalEndOnly) {
  const struct {
    const char *key;
    bool kill;
    const char *after;
  } cases[] = {{"Q1", false, "1"}, {"Q2", true, "0"}};
  for (const auto &c : cases) {
    auto p = other("queued", sql_testing::tmp_dir() + "/other-queued.log", c.key);
    EXPECT_EQ(said(*p), "ora read 1 0") << c.key;
    ASSERT_EQ(said(*p), "ora queued") << c.key;
    const std::string count = std::string("select count(*) from orarow where or_code = '") + c.key + "'";
    EXPECT_EQ(db_rows(dsn(), count), sql_testing::rows{{"0"}}) << c.key;
    if (c.kill) {
      ASSERT_EQ(kill(p->pid(), SIGKILL), 0);
      EXPECT_EQ(p->wait(), -1);
    } else {
      p->send_line("end");
      EXPECT_EQ(p->wait(), 0);
    }
    EXPECT_EQ(db_rows(dsn(), count), sql_testing::rows{{c.after}}) << c.key;
  }
}

}  // namespace table_tests
