// The Oracle build through the file manager on the call interface's
// scripted fake: the texts it sends (create statements, inserts with their
// bound values, reads by key), the rows it fetches back into records, and
// the file manager's commits reaching its transact slot. The fake answers
// the catalogue from its script and records every call. Then the value
// table through the stand-in on the tests' PostgreSQL cluster.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/com.h"
#include "core/testing/test_paths.h"
#include "fms/fm.h"
#include "fms/testing/fm_testing.h"
#include "sql/or_oci.h"
#include "sql/or_trx.h"
#include "sql/sb_frame.h"
#include "sql/sql.h"
#include "sql/testing/sql_records.h"
#include "sql/testing/sql_testing.h"
#include "types/pd.h"

namespace ora_texts {

using namespace sql_records;
namespace ora = velt::sql::ora;

std::string file_text(const std::string &path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The catalogue the fake describes for ORATX (its columns as the create
// makes them), and for ORAFD by how its date key is kept.
const char *const kTextCols =
    "col\tot_code\t1\t10\t0\ncol\tot_amount\t2\t22\t1\ncol\tot_when\t12\t7\t1\ncol\tot_name\t1\t8\t1\n";
const char *const kKeyText = "col\tf_ok_when\t1\t14\t0\ncol\tf_ok_name\t1\t4\t1\n";
const char *const kKeyDate = "col\tf_ok_when\t12\t7\t1\ncol\tf_ok_name\t1\t4\t1\n";

class OraTexts : public ::testing::Test {
 protected:
  void SetUp() override {
    sql_testing::odbc_setup();
    text = fields_of("oratext.fields");
    key = fields_of("orakey.fields");
    static bool made = false;
    if (!made) {
      made = true;
      ASSERT_NO_FATAL_FAILURE(tables_root());
      ASSERT_NO_FATAL_FAILURE(describe("SQB", "ORATX", text, 2001901));
      ASSERT_NO_FATAL_FAILURE(describe("SQB", "ORAFD", key, 2001903, "F "));
      ASSERT_NO_FATAL_FAILURE(
          sql_testing::sql_files("velt_ora", "DBF", "SQB", {"ORATX"}, "tablespace=users; initial=10K;", kDrvOracle));
      ASSERT_NO_FATAL_FAILURE(sql_testing::sql_files("velt_ora", "DBF", "SQB", {"ORAFD"}, "", kDrvOracle));
      ASSERT_NO_FATAL_FAILURE(describe("SQB", "ORAEV", fields_of("every.fields"), 2001905, "O "));
      ASSERT_NO_FATAL_FAILURE(sql_testing::sql_files("velt_ora", "DBF", "SQB", {"ORAEV"}, "", kDrvOracle));
    }
    script_ = sql_testing::tmp_dir() + "/oci-texts.script";
    record_ = sql_testing::tmp_dir() + "/oci-texts.record";
    setenv("VELT_OCI_SCRIPT", script_.c_str(), 1);
    setenv("VELT_OCI_RECORD", record_.c_str(), 1);
    setenv("VELT_ORACLE_CONNECT", "velt/not-a-secret", 1);
    unsetenv("VELT_RDBMS_NDK");
    script("");
    bind_anew();
    sql_testing::sys_errs();
  }
  void TearDown() override {
    fm_commit(kCommitForce);
    unsetenv("VELT_RDBMS_NDK");
    unsetenv("VELT_OCI_SCRIPT");
    unsetenv("VELT_OCI_RECORD");
    ora::comp_mode = 1;
    ora::auto_commit_pending = false;
    ora::ora_unbind();
    ora::or_st.orio_ready = false;
  }
  // The fake is bound again at the next table allocation, reading the
  // settings of the moment.
  void bind_anew(const char *lib = "sql/oci/fake/libociw32.so") {
    ora::ora_unbind();
    ora::or_st.orio_ready = false;
    ora::ora_lib_name = velt_test_bin(lib);
    const fms_fn *vec = nullptr;
    ASSERT_TRUE(or_fm_init(&vec));
    fms_bind(kDrvOracle, vec);
  }
  void script(const std::string &s) { std::ofstream(script_) << s; }
  // The calls recorded since the last look.
  std::string calls() {
    const std::string r = file_text(record_);
    std::remove(record_.c_str());
    return r;
  }
  // Creates and opens the file on the catalogue given; its calls from the
  // create statement on (the logon's are not part of it).
  arb *create(FDB *fdb, const char *cols, std::string *sent) {
    script(cols);
    calls();
    const u8 ok = FM_CREATE(fdb, com->base_scope, 0, kFoCreateOpen, 0x0F, 0x0F);
    EXPECT_TRUE(ok) << fdb->status << " " << sql_testing::sys_errs();
    const std::string r = calls();
    const size_t at = r.find("oparse create");
    *sent = at == std::string::npos ? r : r.substr(at);
    return ok ? fdb->fi_arb.get() : nullptr;
  }
  std::vector<field> text, key;
  std::string script_, record_;
};

// The create, insert and read texts of a table, with the values bound by
// position as the fake receives them.
TEST_F(OraTexts, CreateInsertAndReadTexts) {
  std::string sent;
  arb *a = create(fdb_of("DBF", "SQB", "ORATX", text), kTextCols, &sent);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(sent,
            "oparse create table oratx (ot_code varchar(10) not null, ot_amount numeric(9,2)  null, ot_when date "
            "null, ot_name varchar(8) null)tablespace users storage( initial 10K )\n"
            "oexec\n"
            "oparse select * from oratx where 1 != 1\n"
            "oexec\n"
            "odescr 1\nodescr 2\nodescr 3\nodescr 4\nodescr 5\n"
            "ocan\n"
            "oparse create unique index oratx_0 on oratx( ot_code )\n"
            "oexec\n");
  const struct {
    const char *what;
    record r;
    const char *calls;
  } writes[] = {
      {"a full date as its 14 digits",
       record(text)
           .alpha("OT CODE", "A1")
           .packed("OT AMOUNT", -1234567)
           .date("OT WHEN", {20, 24, 1, 31, 23, 59, 59})
           .alpha("OT NAME", "O'Neil"),
       "oparse insert into oratx values ( :1, :2, TO_DATE( :3, 'YYYYMMDDHH24MISS'), :4 )\n"
       "oexec :1='A1' :2='-12345.67' :3='20240131235959' :4='O'Neil'\n"},
      {"the null values of nullable columns", record(text).alpha("OT CODE", "B1"),
       "oparse insert into oratx values ( :1, :2, TO_DATE( :3, 'YYYYMMDDHH24MISS'), :4 )\n"
       "oexec :1='B1' :2='.00' :3=NULL :4=NULL\n"},
  };
  for (const auto &w : writes) {
    record r = w.r;
    ASSERT_TRUE(write(a, r)) << w.what << ": " << a->status << " " << sql_testing::sys_errs();
    // The cursor the pool opens for it and the commit that follows the
    // change are not part of the texts.
    std::string got;
    std::stringstream lines(calls());
    for (std::string l; std::getline(lines, l);)
      if (l != "oopen" && l != "ocof" && l != "ocom") got += l + "\n";
    EXPECT_EQ(got, w.calls) << w.what;
  }
  // A key that reads like a comparison with NULL is a bound value: the
  // text is the same for every key.
  std::vector<u8> row;
  script(std::string(kTextCols) + "row\tA = NULL\t1.5\t20240131235959\tx\n");
  ASSERT_TRUE(read_key(a, record(text).alpha("OT CODE", "A = NULL"), &row))
      << a->status << " " << sql_testing::sys_errs();
  EXPECT_EQ(calls(),
            "oparse select * from oratx where (ot_code = :1) order by ot_code \n"
            "oexec :1='A = NULL'\n"
            "odefin 1 type 97 length 11\nodefin 2 type 97 length 12\nodefin 3 type 97 length 15\n"
            "odefin 4 type 97 length 9\n"
            "ofetch\n");
  FM_CLOSE(a, 0);
}

TEST_F(OraTexts, AFullDateKeyFollowsTheNullDateSetting) {
  const struct {
    const char *ndk;  // null: unset
    const char *cols;
    const char *create;
    const char *unknown_write;  // the binds of a row with the unknown date
    const char *unknown_read;   // the select of its key
  } cases[] = {
      {nullptr, kKeyText, "oparse create table orafd (f_ok_when varchar(14) not null, f_ok_name varchar(4) null)\n",
       "oexec :1='              ' :2='U'\n", "oparse select * from orafd where (f_ok_when = :1) order by f_ok_when \n"},
      {"NULL", kKeyDate, "oparse create table orafd (f_ok_when date null, f_ok_name varchar(4) null)\n",
       "oexec :1=NULL :2='U'\n", "oparse select * from orafd where (f_ok_when IS NULL) order by f_ok_when \n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.ndk != nullptr ? c.ndk : "unset");
    if (c.ndk != nullptr)
      setenv("VELT_RDBMS_NDK", c.ndk, 1);
    else
      unsetenv("VELT_RDBMS_NDK");
    ASSERT_NO_FATAL_FAILURE(bind_anew());
    std::string sent;
    arb *a = create(fdb_of("DBF", "SQB", "ORAFD", key), c.cols, &sent);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(sent.substr(0, sent.find('\n') + 1), c.create);
    record unknown = record(key).alpha("OK NAME", "U");
    ASSERT_TRUE(write(a, unknown)) << a->status << " " << sql_testing::sys_errs();
    const std::string w = calls();
    EXPECT_NE(w.find(c.unknown_write), std::string::npos) << w;
    std::vector<u8> row;
    script(std::string(c.cols) + "row\t" + (c.ndk != nullptr ? "<null>" : "              ") + "\tU\n");
    record k(key);
    ASSERT_TRUE(read_key(a, k, &row)) << a->status << " " << sql_testing::sys_errs();
    const std::string r = calls();
    EXPECT_EQ(r.substr(0, r.find('\n') + 1), c.unknown_read);
    EXPECT_EQ(diff(key, row, unknown.r), "");
    FM_CLOSE(a, 0);
  }
}

// A fetched number takes the field's decimals, rounded half up, whatever
// decimals its text has; a value longer than its slot fails the read with
// the table and column named.
TEST_F(OraTexts, FetchedValuesTakeTheFieldsForm) {
  std::string sent;
  arb *a = create(fdb_of("DBF", "SQB", "ORATX", text), kTextCols, &sent);
  ASSERT_NE(a, nullptr);
  const struct {
    const char *amount;
    const char *name;
    i32 want;  // hundredths
    u32 status;
    const char *sys_err;
  } cases[] = {
      {"12.345", "Ann", 1235, 0, ""},
      {"12.344", "Ann", 1234, 0, ""},
      {"0.005", "Ann", 1, 0, ""},
      {"12.5", "Ann", 1250, 0, ""},
      {"7", "Ann", 700, 0, ""},
      {"1.5", "Annabella", 0, kFsUnexpected, "oratx.ot_name: the value of 9 bytes does not fit its 8"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.amount);
    script(std::string(kTextCols) + "row\tK\t" + c.amount + "\t20240131235959\t" + c.name + "\n");
    std::vector<u8> row;
    EXPECT_EQ(read_key(a, record(text).alpha("OT CODE", "K"), &row), c.status == 0);
    EXPECT_EQ(a->status, c.status);
    const std::string errs = sql_testing::sys_errs();
    if (c.status != 0) {
      EXPECT_NE(errs.find(c.sys_err), std::string::npos) << errs;
      continue;
    }
    EXPECT_EQ(errs, "");
    record want = record(text)
                      .alpha("OT CODE", "K")
                      .packed("OT AMOUNT", c.want)
                      .date("OT WHEN", {20, 24, 1, 31, 23, 59, 59})
                      .alpha("OT NAME", c.name);
    EXPECT_EQ(diff(text, row, want.r), "");
  }
  FM_CLOSE(a, 0);
}

}  // namespace ora_texts

namespace ora_texts {

// The file manager's commits and the transaction codes on a table of the
// build, step by step: what each answers and which calls reach the
// database.
TEST_F(OraTexts, CommitsRollbacksAndModesReachTheDatabaseAsTheyShould) {
  std::string sent;
  arb *a = create(fdb_of("DBF", "SQB", "ORATX", text), kTextCols, &sent);
  ASSERT_NE(a, nullptr);
  ASSERT_TRUE(fm_commit(kCommitForce));  // autocommit off, as after a first commit
  auto *b = static_cast<velt::sql::strm_blk *>(velt::fm_cur_strm(a)->drv.get());
  ASSERT_NE(b, nullptr);
  ASSERT_NE(b->hold, nullptr);
  enum act { commit0, commit1, commit2, change, hold, unhold, code };
  const struct {
    const char *what;
    act a;
    u32 arg;  // the commit's mode, the code, or the mode byte of code 6
    // The answer; the native driver answers every mode-2 commit with
    // failure, which the callers do not look at.
    u8 want;
    const char *calls;  // but the insert's own
    bool pending;
    const char *sys_err;
  } steps[] = {
      {"a commit with nothing queued makes no call", commit2, 0, 0, "", false, ""},
      {"a record held with its lock", hold, 0, 1, "", false, ""},
      {"a change in mode 1 queues its commit; the hold vetoes it", change, 0, 1, "", true, ""},
      {"the vote fails while the record is held", commit0, 0, 0, "", true, ""},
      {"nor does a queued commit pass the vote", commit2, 0, 0, "", true, ""},
      {"a rollback keeps the queued commit and gives the lock up", code, 2, 1, "orol\n", true, ""},
      {"so the queued commit is carried out", commit2, 0, 0, "ocom\n", false, ""},
      {"and only once", commit2, 0, 0, "", false, ""},
      {"mode 2 is refused", code, 6, 0, "", false, ""},
      {"so a change still commits at once", change, 1, 1, "ocom\n", false, ""},
      {"mode 3 is taken", code, 6, 1, "", false, ""},
      {"a change then waits", change, 3, 1, "", false, ""},
      {"for no queued commit", commit2, 0, 0, "", false, ""},
      {"but for the explicit one", commit1, 0, 1, "ocom\n", false, ""},
      {"a mode of 0 is refused too", code, 6, 0, "", false, ""},
      {"code 3", code, 3, 0, "", false, "invalid trx ctl (3)"},
      {"code 4", code, 4, 0, "", false, "invalid trx ctl (4)"},
      {"code 5", code, 5, 0, "", false, "invalid trx ctl (5)"},
      {"code 9", code, 9, 0, "", false, "invalid trx ctl (9)"},
      {"a record held again", hold, 0, 1, "", false, ""},
      {"vetoes a commit with nothing queued too", commit0, 0, 0, "", false, ""},
      {"its lock given up", unhold, 0, 1, "", false, ""},
      {"the vote then passes and commits", commit0, 0, 1, "ocom\n", false, ""},
  };
  int n = 0;
  u8 mode_byte[] = {2, 3, 0};
  int next_mode = 0;
  for (const auto &s : steps) {
    SCOPED_TRACE(s.what);
    calls();
    u8 got = 0;
    switch (s.a) {
      case commit0:
        got = fm_commit(0);
        break;
      case commit1:
        got = fm_commit(kCommitForce);
        break;
      case commit2:
        got = fm_commit(2);
        break;
      case change: {
        record r = record(text).alpha("OT CODE", ("C" + std::to_string(++n)).c_str());
        got = write(a, r);
        break;
      }
      case hold:
        velt::put_u32le(b->hold, 3);
        got = 1;
        break;
      case unhold:
        velt::put_u32le(b->hold, 2);
        got = 1;
        break;
      case code:
        got = s.arg == 6 ? ora::sb_transact(6, 0, &mode_byte[next_mode++]) : ora::sb_transact(s.arg, 0, nullptr);
        break;
    }
    EXPECT_EQ(got, s.want);
    std::string made;
    std::stringstream lines(calls());
    for (std::string l; std::getline(lines, l);)
      if (l.rfind("oparse insert", 0) != 0 && l.rfind("oexec", 0) != 0 && l != "oopen") made += l + "\n";
    EXPECT_EQ(made, s.calls);
    EXPECT_EQ(ora::auto_commit_pending, s.pending);
    const std::string errs = sql_testing::sys_errs();
    if (s.sys_err[0] == 0) {
      EXPECT_EQ(errs, "");
    } else {
      EXPECT_NE(errs.find(s.sys_err), std::string::npos) << errs;
    }
  }
  EXPECT_EQ(ora::comp_mode, 3);
  FM_CLOSE(a, 0);
}

}  // namespace ora_texts

namespace ora_texts {

// The value table of the ODBC build's round trip, through the Oracle build
// on PostgreSQL with the call interface's stand-in: each record written
// and read back by its key byte for byte, and what the database holds.
class OraValues : public OraTexts {
 protected:
  void SetUp() override {
    SQL_NEED(sql_testing::kPg);
    OraTexts::SetUp();
    if (HasFatalFailure()) return;
    unsetenv("VELT_OCI_SCRIPT");
    unsetenv("VELT_OCI_RECORD");
    ASSERT_NO_FATAL_FAILURE(bind_anew("programs/libociw32.so"));
    every = fields_of("every.fields");
    ASSERT_TRUE(sql_testing::db_exec(sql_testing::kPg, "drop table if exists oraev"));
  }
  std::vector<field> every;
};

TEST_F(OraValues, EveryValueComesBackAsItWasWritten) {
  FDB *fdb = fdb_of("DBF", "SQB", "ORAEV", every);
  ASSERT_TRUE(FM_CREATE(fdb, com->base_scope, 0, kFoCreateOpen, 0x0F, 0x0F))
      << fdb->status << " " << sql_testing::sys_errs();
  arb *a = fdb->fi_arb.get();
  const std::string odd = "\xE9\xFC'\\yx";
  const std::vector<record> values = every_values(every);
  // What the database holds of each, in the order of their amounts: code,
  // day, amount, half, pday, time, count, note's length. Without a null
  // record image only a blank text is NULL; an unknown date in a text
  // column is blanks.
  const struct {
    const record &r;
    std::vector<std::string> held;
  } rows[] = {
      {values[1], {" ", "        ", "-0.50", "0", "00991231", "      ", "0", "<null>", "0"}},
      {values[0], {"O'Neil", "20240131", "0.00", "-7", "20240131", "235958", "0", "300", "1"}},
      {values[2], {odd, "19991231", "12.50", "0", "        ", "      ", "99999", "<null>", "0"}},
  };
  sql_testing::rows held;
  for (const auto &row : rows) {
    record r = row.r;
    SCOPED_TRACE(row.held[0]);
    // A logic field is written as the ODBC build writes it: "1" for true,
    // "0" for any other byte.
    const bool odd_flag = &row.r == &values[2];
    if (odd_flag) r.alpha("EV FLAG", "N");
    ASSERT_TRUE(write(a, r)) << a->status << " " << sql_testing::sys_errs();
    if (odd_flag) r.alpha("EV FLAG", "0");
    record k(every);
    std::memcpy(&k.r[0], &r.r[0], 14);
    std::vector<u8> got;
    ASSERT_TRUE(read_key(a, k, &got)) << a->status << " " << sql_testing::sys_errs();
    EXPECT_EQ(diff(every, got, r.r), "");
    held.push_back(row.held);
  }
  EXPECT_EQ(sql_testing::db_rows(sql_testing::kPg,
                                 "select o_ev_code, o_ev_day, o_ev_amount, o_ev_half, o_ev_pday, o_ev_time, "
                                 "o_ev_count, length(o_ev_note), o_ev_flag from oraev order by o_ev_amount"),
            held);
  // A short text is completed from the file's null record image.
  PFB *pfb = velt::fm_cur_strm(a)->lfb->pfb.get();
  u8 *image = fm_testing::buf(rec_len(every));
  std::memset(image, '*', rec_len(every));
  pfb->null_rec = image;
  std::vector<u8> imaged;
  const bool read_imaged = read_key(a, record(every), &imaged);
  pfb->null_rec = nullptr;
  ASSERT_TRUE(read_imaged) << a->status << " " << sql_testing::sys_errs();
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(imaged.data()), 6), " *****");
  // A NUL byte inside a text: refused, and no row.
  record nul = record(every).alpha("EV CODE", std::string("ab") + std::string(1, '\0') + "cd");
  EXPECT_FALSE(write(a, nul));
  EXPECT_EQ(a->status, kFsUnexpected);
  EXPECT_EQ(sql_testing::sys_errs(), "the value bound to :1 holds a NUL byte, which the server cannot keep (20000)");
  EXPECT_EQ(sql_testing::db_rows(sql_testing::kPg, "select count(*) from oraev where o_ev_code like 'ab%'"),
            (sql_testing::rows{{"0"}}));
  FM_CLOSE(a, 0);
}

}  // namespace ora_texts
