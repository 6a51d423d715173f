// The Oracle build's call layer: through the scripted fake for the texts
// and codes a server cannot give, and through the stand-in on the tests'
// PostgreSQL database.
#include "sql/or_oci.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "core/mm.h"
#include "core/testing/test_paths.h"
#include "sql/od_table.h"
#include "sql/or_trx.h"
#include "sql/sql.h"
#include "sql/testing/sql_testing.h"

namespace {
namespace or_oci_test {

using namespace velt::sql;
using namespace velt::sql::ora;
namespace oci = velt::oci;
using velt::sql::ora::check_connect;
using velt::sql::ora::connect;
using velt::sql::ora::rs_bind;
using velt::sql::ora::rs_exec;
using velt::sql::ora::rs_fetch;
using velt::sql::ora::rs_is_null;
using velt::sql::ora::rs_logged_free_connect;
using velt::sql::ora::rs_logged_get_connect;
using velt::sql::ora::rs_prepare;
using velt::sql::ora::rs_query_catalog;
using velt::sql::ora::rs_xlate_stat;

// Tests the call layer at two levels that share the driver's global state. OraFake binds a fake
// library that answers from a script file and writes the calls it gets to a record file, so a test
// can force a return code and compare the exact sequence of calls. OraPg builds on it but binds a
// library that runs the statements on PostgreSQL, and checks the outcome through a separate
// database session. Reading the record also deletes it, so a test that compares calls first throws
// away those of the logon. Each test ends by unbinding, which lets the next one bind its own
// library.
std::string ora_file(const std::string &path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Binds the library of the path anew with the logon values given.
u32 ora_bind(const char *lib, const char *name, const char *pwd = "", u32 dbg = 0) {
  // Without this rs_prepare would find the driver still bound and return at once, with the old
  // library in place.
  ora_unbind();
  ora_lib_name = lib;
  or_st.dbg_log_code = dbg;
  set_login(login_nam, name, "logon name");
  set_login(login_pwd, pwd, "logon password");
  // Starts at a value that is neither success nor kFsUnexpected, so what is returned was written
  // by rs_prepare.
  u32 status = 1;
  rs_prepare(&status);
  return status;
}

// The fake with a script of its own; record() gives the calls recorded
// since the last call.
class OraFake : public ::testing::Test {
 protected:
  // Each test starts with no scripted answers, no recorded calls and an error log already read
  // out, so that what it finds later is its own doing.
  void SetUp() override {
    sql_testing::odbc_setup();
    script_ = sql_testing::tmp_dir() + "/oci.script";
    record_ = sql_testing::tmp_dir() + "/oci.record";
    setenv("VELT_OCI_SCRIPT", script_.c_str(), 1);
    setenv("VELT_OCI_RECORD", record_.c_str(), 1);
    script("");
    std::remove(record_.c_str());
    sql_testing::sys_errs();
  }
  void TearDown() override { ora_unbind(); }
  void script(const std::string &text) { std::ofstream(script_) << text; }
  // Deletes the file after reading, so two calls in a row split the recorded calls into before and
  // after.
  std::string record() {
    std::string r = ora_file(record_);
    std::remove(record_.c_str());
    return r;
  }
  static const char *fake() { return velt_test_bin("sql/oci/fake/libociw32.so"); }
  std::string script_, record_;
};

// The record is compared as a whole text, so an extra, missing or reordered session statement
// fails the case. The third case, one below kLogTrace, shows that other log classes do not turn
// the SQL trace on.
TEST_F(OraFake, LogonRunsTheSessionStatementsOnceAndTheTraceOnlyWithItsClass) {
  struct {
    u32 dbg;
    bool first_rows;
    const char *parses;
  } cases[] = {
      {0, false,
       "oparse alter session set nls_date_format = 'YYYYMMDDHH24MISS'\n"
       "oparse alter session set nls_numeric_characters = '.,'\n"},
      {kLogTrace, true,
       "oparse alter session set nls_date_format = 'YYYYMMDDHH24MISS'\n"
       "oparse alter session set nls_numeric_characters = '.,'\n"
       "oparse alter session set optimizer_goal = first_rows\n"
       "oparse alter session set sql_trace = true\n"},
      {kLogTrace - 1, false,
       "oparse alter session set nls_date_format = 'YYYYMMDDHH24MISS'\n"
       "oparse alter session set nls_numeric_characters = '.,'\n"},
  };
  for (const auto &c : cases) {
    if (c.first_rows)
      setenv("VELT_ORACLE_FIRST_ROWS", "1", 1);
    else
      unsetenv("VELT_ORACLE_FIRST_ROWS");
    ASSERT_EQ(ora_bind(fake(), "scott/tiger", "", c.dbg), 0u);
    u32 status = 1;
    EXPECT_EQ(rs_prepare(&status), 1);  // bound: no second logon
    EXPECT_EQ(status, 0u);
    std::string parses;
    std::stringstream lines(record());
    // Only the parsed texts are kept, since the logon also records its orlon, oopen and oexec
    // calls. Had the second rs_prepare logged on again, each text would appear twice.
    for (std::string l; std::getline(lines, l);)
      if (l.rfind("oparse", 0) == 0) parses += l + "\n";
    EXPECT_EQ(parses, c.parses) << c.dbg;
    EXPECT_EQ(commit_mode, 2);
  }
  unsetenv("VELT_ORACLE_FIRST_ROWS");
}

// A password can come in its own slot or behind a slash in the name. The fake records
// "password=given" for both, which shows that it arrived without writing it down.
TEST_F(OraFake, LogonTakesThePasswordApartAndNeverShowsIt) {
  ASSERT_EQ(ora_bind(fake(), "scott", "tiger"), 0u);
  // An rfind from position 0 that returns 0 means that the record starts with this text: the logon
  // is the first call and the opening of a cursor the next.
  EXPECT_EQ(record().rfind("orlon user=scott password=given\noopen\n", 0), 0u);
  ASSERT_EQ(ora_bind(fake(), "scott/tiger"), 0u);
  std::string r = record();
  EXPECT_EQ(r.rfind("orlon user=scott password=given\n", 0), 0u) << r;
  EXPECT_EQ(r.find("tiger"), std::string::npos);

  // A script line names the entry, then the code it is to return, and ends with the text that
  // oerhms gives for it.
  script("orlon\t1017\t\tinvalid username/password; logon denied\n");
  EXPECT_EQ(ora_bind(fake(), "scott/wrong"), kFsUnexpected);
  EXPECT_FALSE(logged_on());
  const std::string errs = sql_testing::sys_errs();
  EXPECT_NE(errs.find("invalid username/password; logon denied (1017)"), std::string::npos) << errs;
  // The password was part of the logon string, so this checks that the string itself does not get
  // into the error text.
  EXPECT_EQ(errs.find("wrong"), std::string::npos);
}

// The boundary from both sides: 31 characters fill a slot of 32 with its NUL, and 32 characters
// are refused. The refusal of the password stays marked until set_login is next called for it,
// which ora_bind does.
TEST_F(OraFake, LogonValuesOfMoreThan31CharactersAreRefusedUncut) {
  const std::string fits(31, 'u'), over = std::string(31, 'p') + "Z";
  EXPECT_TRUE(set_login(login_nam, fits.c_str(), "logon name"));
  EXPECT_EQ(login_nam, fits);
  EXPECT_TRUE(sql_testing::sys_errs().empty());
  EXPECT_FALSE(set_login(login_pwd, over.c_str(), "logon password"));
  EXPECT_STREQ(login_pwd, "");
  const std::string errs = sql_testing::sys_errs();
  EXPECT_NE(errs.find("the logon password is longer than 31 characters"), std::string::npos) << errs;
  // The message names the value that was refused but must not quote any of it.
  EXPECT_EQ(errs.find("ppp"), std::string::npos);
}

// Two cases bring the name through the environment and two through the Controls. An environment
// value that is too long shows up only in rs_prepare, so parsing still succeeds; one in the
// Controls fails the parse, and the mark it leaves also stops the later logon.
TEST_F(OraFake, ALogonValueTooLongIsNeverTriedNorCut) {
  const std::string fits(31, 'u'), over = std::string(31, 'c') + "Z";
  struct {
    const char *connect;
    const char *controls;
    int parsed;
    bool logon;
  } cases[] = {
      {fits.c_str(), "", kParseOk, true},
      {over.c_str(), "", kParseOk, false},
      {nullptr, "login_name=scott;", kParseOk, true},
      {nullptr, "login_name=scottscottscottscottscottscottscott;", kParseSyntax, false},
  };
  for (const auto &c : cases) {
    ora_unbind();
    // Setting both values anew clears the refusal marks of the case before, which ora_unbind does
    // not touch.
    set_login(login_nam, "", "logon name");
    set_login(login_pwd, "", "logon password");
    if (c.connect != nullptr)
      setenv("VELT_ORACLE_CONNECT", c.connect, 1);
    else
      unsetenv("VELT_ORACLE_CONNECT");
    // The Controls are a field of kCtlLen characters padded with blanks, not a string that ends at
    // its NUL, so the short text is laid over a blank one.
    std::string text(kCtlLen, ' ');
    std::memcpy(text.data(), c.controls, std::strlen(c.controls));
    tbl_id t{};
    log_path lp{};
    u32 at = 0;
    EXPECT_EQ(parse_ctl(kOracleCtl, &t, &lp, text.c_str(), 1, &at), c.parsed) << c.controls;
    ora_lib_name = fake();
    u32 status = 1;
    EXPECT_EQ(rs_prepare(&status), c.logon ? 1 : 0) << c.controls;
    const std::string calls = record(), errs = sql_testing::sys_errs();
    // The orlon call in the record tells whether a logon was tried at all, which the result of
    // rs_prepare alone would not show.
    EXPECT_EQ(calls.find("orlon") != std::string::npos, c.logon) << calls;
    EXPECT_EQ(errs.find("ccc"), std::string::npos) << errs;
    EXPECT_EQ(errs.find("scott"), std::string::npos) << errs;
    if (!c.logon) {
      EXPECT_NE(errs.find("longer than 31 characters"), std::string::npos) << errs;
    }
  }
  unsetenv("VELT_ORACLE_CONNECT");
}

// The clause follows the driver's own order of options, not the order in the Controls: maxtrans,
// freelist_groups and next come out as next, freelist groups, maxtrans. A tablespace alone gives
// no storage brackets.
TEST_F(OraFake, StorageOptionsOfTheControlsMakeTheStorageClause) {
  const struct {
    const char *controls;
    const char *clause;
  } cases[] = {
      {"tablespace=users; initial=10K;", "tablespace users storage( initial 10K )"},
      {"tablespace=users;", "tablespace users "},
      {"maxtrans=8; freelist_groups=2; next=5K;", "storage( next 5K freelist groups 2 maxtrans 8 )"},
      {"initial=1K; next=2K; pctincrease=0; minextents=1; maxextents=9; pctfree=10; pctused=40; freelists=3; "
       "freelist_groups=2; initrans=1; maxtrans=4;",
       "storage( initial 1K next 2K pctincrease 0 minextents 1 maxextents 9 pctfree 10 pctused 40 freelists 3 "
       "freelist groups 2 initrans 1 maxtrans 4 )"},
      {"", ""},
  };
  for (const auto &c : cases) {
    std::string text(kCtlLen, ' ');
    std::memcpy(text.data(), c.controls, std::strlen(c.controls));
    tbl_id t{};
    log_path lp{};
    u32 at = 0;
    ASSERT_EQ(parse_ctl(kOracleCtl, &t, &lp, text.c_str(), 1, &at), kParseOk) << c.controls;
    // The statement is already in the buffer, because rs_adjust_create appends to what it finds
    // there.
    char stmt[512] = "create table cust (k1 varchar(14) not null)";
    ASSERT_TRUE(rs_adjust_create(&t, stmt, sizeof stmt));
    EXPECT_EQ(std::string(stmt), std::string("create table cust (k1 varchar(14) not null)") + c.clause);
    // The statement has 43 characters, so 4 more fit beside the NUL. The shortest clause,
    // "tablespace users " with its 17, would make 60 and is refused.
    char small[48] = "create table cust (k1 varchar(14) not null)";
    if (c.clause[0] != 0) {
      EXPECT_FALSE(rs_adjust_create(&t, small, sizeof small));
    }
    // The parsed options are allocated strings that belong to the table entry, so the test has to
    // free them.
    for (char *o : t.storage)
      if (o != nullptr) mm_free(o);
  }
  // A storage option that is not one word of letters, digits, "_", "$"
  // or "#" never reaches the create statement.
  for (const char *controls :
       {"tablespace=users quota;", "initial=10K/2;", "next=1 -- x;", "tablespace=9users;", "maxtrans=;"}) {
    std::string text(kCtlLen, ' ');
    std::memcpy(text.data(), controls, std::strlen(controls));
    tbl_id t{};
    log_path lp{};
    u32 at = 0;
    EXPECT_EQ(parse_ctl(kOracleCtl, &t, &lp, text.c_str(), 1, &at), kParseBadName) << controls;
    // A refused parse must leave no option behind, or rs_adjust_create would still put it into a
    // statement.
    for (char *o : t.storage) {
      EXPECT_EQ(o, nullptr) << controls;
      if (o != nullptr) mm_free(o);
    }
  }
  // Keywords in their exact case.
  std::string text(kCtlLen, ' ');
  // The 17 is the length of the text without its NUL. The capital T is enough to make the keyword
  // unknown, as kOracleCtl asks for the exact case.
  std::memcpy(text.data(), "Tablespace=users;", 17);
  tbl_id t{};
  log_path lp{};
  u32 at = 0;
  EXPECT_EQ(parse_ctl(kOracleCtl, &t, &lp, text.c_str(), 1, &at), kParseNoKeyword);
}

// Covers each code of the driver's table, and 3113 as one that is not in it. The fake makes the
// execute fail with the code, and rs_xlate_stat then reads it from the cursor.
TEST_F(OraFake, ReturnCodesBecomeStatuses) {
  const struct {
    int rc;
    u32 status;
  } cases[] = {{1, kFsDupKey},    {54, kFsHeldElsewhere}, {233, 100460},       {911, kFsNoDatabase}, {942, kFsNoFile},
               {955, kFsExisted}, {1105, kFsNoSpace},     {1403, kFsNotFound}, {3113, kFsUnexpected}};
  ASSERT_EQ(ora_bind(fake(), "scott/tiger"), 0u);
  connect *c = nullptr;
  ASSERT_TRUE(check_connect(&c, nullptr));
  for (const auto &k : cases) {
    script("oexec\t" + std::to_string(k.rc) + "\tsel\tthe text of " + std::to_string(k.rc) + "\n");
    // Reads the log out, so that the messages checked below come from this code alone.
    sql_testing::sys_errs();
    EXPECT_FALSE(rs_exec(c, "select 1 from t"));
    arb a{};
    EXPECT_EQ(rs_xlate_stat(&a, nullptr, c), k.status) << k.rc;
    EXPECT_EQ(a.status, k.status);
    const std::string errs = sql_testing::sys_errs();
    // Only a code without an entry in the table is worth a log line; the known ones are ordinary
    // outcomes for a caller and must leave the log empty.
    if (k.status == kFsUnexpected) {
      EXPECT_NE(errs.find("the text of 3113 (3113)"), std::string::npos) << errs;
    } else {
      EXPECT_EQ(errs, "") << k.rc;
    }
  }
  // With no cursor there is no code to look up, and the general failure is the answer.
  EXPECT_EQ(rs_xlate_stat(nullptr, nullptr, nullptr), kFsUnexpected);
  rs_logged_free_connect(c, 0);
}

// Two scripted columns, each with name, type, size and null flag. The second name has 40
// characters, to show that it is cut to 31 without spilling over.
TEST_F(OraFake, TheCatalogueDescribesColumnsUntil1007) {
  ASSERT_EQ(ora_bind(fake(), "scott/tiger"), 0u);
  connect *c = nullptr;
  ASSERT_TRUE(check_connect(&c, nullptr));
  const std::string long_name(40, 'n');
  script("col\tcust_id\t96\t8\t0\ncol\t" + long_name + "\t2\t22\t1\n");
  // Drops the calls of the logon, so that the exact sequence below starts with the catalogue
  // query.
  record();
  std::vector<col_desc> cols = rs_query_catalog(c, "cust");
  ASSERT_EQ(cols.size(), 2u);
  EXPECT_STREQ(cols[0].name, "cust_id");
  EXPECT_EQ(cols[0].type, 96);
  EXPECT_EQ(cols[0].size, 8);
  EXPECT_EQ(cols[0].nullable, 0);
  EXPECT_EQ(std::string(cols[1].name), long_name.substr(0, 31));
  EXPECT_EQ(cols[1].nullable, 1);
  // The third odescr is the one that fails and ends the loop, and the closing ocan shows that the
  // cursor is released even though no row was fetched.
  EXPECT_EQ(record(), "oparse select * from cust where 1 != 1\noexec\nodescr 1\nodescr 2\nodescr 3\nocan\n");
  script("oparse\t942\t\tno such table\n");
  // A table that does not exist gives an empty list and not an error, so a caller has to tell the
  // two apart by the cursor's code.
  EXPECT_TRUE(rs_query_catalog(c, "cust").empty());
  rs_logged_free_connect(c, 0);
}

// Three rows against the same two fields: both values fit, the second is null, the second is too
// long. A null is a good row; a cut value fails it, and the two must not be confused.
TEST_F(OraFake, AValueCutToItsSlotFailsTheRowAndANullIsNoValue) {
  ASSERT_EQ(ora_bind(fake(), "scott/tiger"), 0u);
  connect *c = nullptr;
  ASSERT_TRUE(check_connect(&c, nullptr));
  fld_map name{}, city{};
  std::snprintf(name.col_nam, sizeof name.col_nam, "%s", "name");
  // Column numbers count from 1 and pick the indicator entry, so this field uses ind[0] and city
  // uses ind[1].
  name.col_no = 1;
  name.len = 4;
  name.bind_type = oci::kExtChar;
  name.next = &city;
  std::snprintf(city.col_nam, sizeof city.col_nam, "%s", "city");
  city.col_no = 2;
  city.len = 6;
  city.bind_type = oci::kExtChar;
  tbl_id t{};
  std::snprintf(t.tbl_nam, sizeof t.tbl_nam, "%s", "cust");
  const struct {
    const char *row;
    u32 status;
    bool city_null;
    const char *sys_err;
  } cases[] = {
      {"row\tAnn\tOslo\n", 0, false, ""},
      {"row\tAnn\t<null>\n", 0, true, ""},
      {"row\tAnn\tStavanger\n", kFsUnexpected, false, "cust.city: the value of 9 bytes does not fit its 6"},
  };
  for (const auto &k : cases) {
    script(k.row);
    // One record buffer for both fields: name takes bytes 0 to 3, city bytes 4 to 9.
    char rec[10];
    ind_entry ind[2]{};
    ASSERT_TRUE(rs_exec(c, "select name, city from cust"));
    // The length of 0 makes rs_bind take the field's own, 4 here and 6 for city. The buffers have
    // to be defined before the fetch that fills them.
    ASSERT_TRUE(rs_bind(c, &name, &ind[0], rec, 0));
    ASSERT_TRUE(rs_bind(c, &city, &ind[1], rec + 4, 0));
    ASSERT_TRUE(rs_fetch(c));
    sql_testing::sys_errs();
    // "Stavanger" has 9 bytes for a slot of 6, so the indicator comes back as 9. That is above 0,
    // which makes the row fail, and not below 0, so rs_is_null stays false.
    EXPECT_EQ(or_check_fetched(&t, &name, ind), k.status) << k.row;
    EXPECT_EQ(rs_is_null(ind[1]), k.city_null) << k.row;
    EXPECT_FALSE(rs_is_null(ind[0]));
    const std::string errs = sql_testing::sys_errs();
    if (k.sys_err[0] == 0) {
      EXPECT_EQ(errs, "");
    } else {
      EXPECT_NE(errs.find(k.sys_err), std::string::npos) << errs;
    }
  }
  // Shows that the 6 came from the field and reached the library.
  EXPECT_NE(record().find("odefin 2 type 1 length 6\n"), std::string::npos);
  rs_logged_free_connect(c, 0);
}

// The logon has given its own cursor back, so the first request reuses it and only the second
// opens one. A cursor that is freed comes back as the same pointer.
TEST_F(OraFake, CursorsArePooledAndReused) {
  ASSERT_EQ(ora_bind(fake(), "scott/tiger"), 0u);
  record();
  connect *a = rs_logged_get_connect(nullptr, 1);
  connect *b = rs_logged_get_connect(nullptr, 2);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  rs_logged_free_connect(a, 3);
  EXPECT_EQ(rs_logged_get_connect(nullptr, 4), a);
  EXPECT_EQ(record(), "oopen\n");  // the logon's cursor, then one more
  // Both cursors are in use at this point, so the next request has to open a new one, and the
  // scripted failure must come out as a null.
  script("oopen\t1001\t\tno cursor\n");
  EXPECT_EQ(rs_logged_get_connect(nullptr, 5), nullptr);
}

// The rows run in order, each starting from the mode the one before left. The first commit finds
// autocommit on after the logon and records ocof before ocom; the second records ocom alone. After
// code 2 has turned it on again, the next rollback starts with ocof once more.
TEST_F(OraFake, TransactionPrimitiveFollowsTheCommitMode) {
  ASSERT_EQ(ora_bind(fake(), "scott/tiger"), 0u);
  record();
  const struct {
    int op;
    const char *script;
    bool ok;
    const char *calls;
    u8 commit_mode;
    u8 iso;
  } cases[] = {
      {0, "", true, "ocof\nocom\n", 3, 0x20},
      {0, "", true, "ocom\n", 3, 0x20},
      {1, "", true, "orol\n", 3, 0x20},
      {2, "", true, "ocon\n", 2, 0x20},
      {1, "", true, "ocof\norol\n", 3, 0x20},
      {2, "ocon\t3114\t\tnot connected\n", false, "ocon\noerhms 3114\n", 2, 0x20},
      // The steps after a failing call still run.
      {0, "ocof\t3114\t\tnot connected\nocom\t3114\t\tnot connected\n", false, "ocof\noerhms 3114\nocom\noerhms 3114\n",
       3, 0x20},
      {3, "", true, "ocof\n", 3, 0x20},
      {4, "", true, "", 3, 2},
      {5, "", true, "", 3, 0x20},
      {9, "", true, "", 3, 0x20},
  };
  for (const auto &c : cases) {
    script(c.script);
    // Only looked at after a failure, since a successful call leaves it unwritten.
    char buf[256];
    EXPECT_EQ(or_trx_ctl(c.op, buf, sizeof buf), c.ok) << c.op;
    // The oerhms entries show that each failing call had its text looked up. A commit whose two
    // calls both fail therefore records four.
    EXPECT_EQ(record(), c.calls) << c.op;
    EXPECT_EQ(commit_mode, c.commit_mode) << c.op;
    EXPECT_EQ(cur_trx_iso_lvl, c.iso) << c.op;
    if (!c.ok) {
      EXPECT_STREQ(buf, "not connected");
    }
  }
}

// With no table open a commit succeeds in each phase without a call to the library, even when one
// is queued. A rollback cannot keep its promise and is refused with a message.
TEST_F(OraFake, WithoutALogonACommitHasNothingToDoAndARollbackIsRefused) {
  ora_unbind();
  for (u32 phase : {0u, 1u, 2u}) EXPECT_EQ(sb_transact(1, phase, nullptr), 1) << phase;
  // A queued commit alone must not make phase 2 reach for a library that is not bound.
  auto_commit_pending = true;
  EXPECT_EQ(sb_transact(1, 2, nullptr), 1);
  auto_commit_pending = false;
  // An empty record proves that the answers above came without a single call.
  EXPECT_EQ(record(), "");
  EXPECT_EQ(sb_transact(2, 0, nullptr), 0);
  EXPECT_NE(sql_testing::sys_errs().find("no Oracle table is open: nothing was rolled back"), std::string::npos);
}

// The cases form one story and depend on their order. A change queues a commit, and the lock on
// the hold makes phase 0 say no. The rollback turns the hold's 3 into 2, so phase 0 then agrees.
// Phase 2 carries out the queued commit and makes no call when none is queued.
TEST_F(OraFake, TheTransactSlotCommitsRollsBackAndSetsTheMode) {
  ASSERT_EQ(ora_bind(fake(), "scott/tiger"), 0u);
  record();
  comp_mode = 1;
  auto_commit_pending = false;
  // The first four bytes are the hold word that forfeit_all_locks reads: 3 is a hold with its
  // lock.
  u8 hold[8] = {};
  velt::put_u32le(hold, 3);
  strm_blk b{};
  b.hold = hold;
  tbl_id t{};
  std::snprintf(t.path, sizeof t.path, "%s", "DB1/CUST");
  t.strms = &b;
  // The driver finds holds by walking this list, so the local table and block are hung into it.
  // They have to be taken out again before the test returns, as they live on its stack.
  or_st.idlist = &t;
  const struct {
    const char *what;
    u32 op, phase;
    u8 mode;  // the argument of 6
    u8 want;
    const char *calls;
    bool pending;
    const char *sys_err;
  } cases[] = {
      {"a change queues a commit", 0, 0, 0, 1, "", true, ""},
      {"a hold with its lock vetoes", 1, 0, 0, 0, "", true, ""},
      {"a rollback keeps the queued commit", 2, 0, 0, 1, "ocof\norol\n", true, ""},
      {"the hold was given up", 1, 0, 0, 1, "", true, ""},
      {"phase 2 carries the queued commit out", 1, 2, 0, 1, "ocom\n", false, ""},
      {"phase 2 with none makes no call", 1, 2, 0, 1, "", false, ""},
      {"phase 1 commits", 1, 1, 0, 1, "ocom\n", false, ""},
      {"another phase", 1, 9, 0, 0, "", false, "invalid commit phase (9)"},
      {"mode 2 is refused", 6, 0, 2, 0, "", false, ""},
      {"mode 3 is taken", 6, 0, 3, 1, "", false, ""},
      {"code 3", 3, 0, 0, 0, "", false, "invalid trx ctl (3)"},
      {"code 4", 4, 0, 0, 0, "", false, "invalid trx ctl (4)"},
      {"code 5", 5, 0, 0, 0, "", false, "invalid trx ctl (5)"},
  };
  for (const auto &c : cases) {
    u8 mode = c.mode;
    // Code 0 is the test's own sign for a record change, which goes through handle_auto_commit;
    // that gives no result to check, so 1 stands in for it. Code 6 alone needs its argument.
    const u8 got = c.op == 0 ? (handle_auto_commit(), 1) : sb_transact(c.op, c.phase, c.op == 6 ? &mode : nullptr);
    EXPECT_EQ(got, c.want) << c.what;
    EXPECT_EQ(record(), c.calls) << c.what;
    EXPECT_EQ(auto_commit_pending, c.pending) << c.what;
    const std::string errs = sql_testing::sys_errs();
    if (c.sys_err[0] == 0) {
      EXPECT_EQ(errs, "") << c.what;
    } else {
      EXPECT_NE(errs.find(c.sys_err), std::string::npos) << c.what << ": " << errs;
    }
  }
  // The rollback in the third case changed this word, and nothing later put the lock back.
  EXPECT_EQ(velt::get_u32le(hold), 2u);
  // Mode 3 was taken and the refused mode 2 left no trace. It is set back to 1 below, because
  // ora_unbind does not reset it.
  EXPECT_EQ(comp_mode, 3);
  or_st.idlist = nullptr;
  comp_mode = 1;
}

// ---- the stand-in on PostgreSQL ----

class OraPg : public OraFake {
 protected:
  void SetUp() override {
    OraFake::SetUp();
    log_ = sql_testing::tmp_dir() + "/oci.log";
    // The 0 keeps a log path that is already in the environment, so log_ is used only when none is
    // set.
    setenv("VELT_OCI_LOG", log_.c_str(), 0);
    SQL_NEED(sql_testing::kPg);
    ASSERT_EQ(ora_bind(velt_test_bin("programs/libociw32.so"), "velt/not-a-secret"), 0u);
    ASSERT_TRUE(check_connect(&c_, nullptr));
  }
  // The cursor goes back before the base class unbinds, while the pool it belongs to still exists.
  // It is null when the setup stopped before getting one.
  void TearDown() override {
    if (c_ != nullptr) rs_logged_free_connect(c_, 0);
    OraFake::TearDown();
  }
  int rc() const { return oci::area_rc(c_->cda); }
  // Runs the text on the cursor; its return code.
  int run(const char *text) {
    // The result is not looked at, because the cursor's own code says more. A null text executes
    // the statement parsed last.
    rs_exec(c_, text);
    return rc();
  }
  connect *c_ = nullptr;
  std::string log_;
};

// Takes the kinds of statement the driver sends, in Oracle's syntax, through a whole life: create,
// insert by text and by bound values, describe, fetch and rename. What arrived is checked on the
// PostgreSQL side.
TEST_F(OraPg, TheDriversTextsRunOnPostgreSQL) {
  SQL_NEED(sql_testing::kPg);
  // Clears away what an earlier run on the same database may have left.
  run("drop table if exists ora_t1");
  run("drop table if exists ora_t2");
  ASSERT_EQ(run("create table ora_t1 (k1 varchar(14) not null, amt number(9,2) null, d1 date null, "
                "note varchar(8) null) tablespace users storage( initial 10K )"),
            0);
  // Shows how the Oracle types arrive: number(9,2) as numeric with 9 and 2, and date as a
  // timestamp, since an Oracle date also has a time of day.
  EXPECT_EQ(sql_testing::db_rows(sql_testing::kPg,
                                 "select column_name, data_type, numeric_precision, numeric_scale, is_nullable "
                                 "from information_schema.columns where table_name = 'ora_t1' order by 1"),
            (sql_testing::rows{{"amt", "numeric", "9", "2", "YES"},
                               {"d1", "timestamp without time zone", "<null>", "<null>", "YES"},
                               {"k1", "character varying", "<null>", "<null>", "NO"},
                               {"note", "character varying", "<null>", "<null>", "YES"}}));
  // The last literal holds a doubled quote and a ":1" that must stay text and not be taken for a
  // bound value.
  EXPECT_EQ(run("insert into ora_t1 values ('A', 12.5, TO_DATE('20261219220324', 'YYYYMMDDHH24MISS'), "
                "'it''s :1')"),
            0);
  EXPECT_EQ(oci::area_rows(c_->cda), 1u);
  // Values bound by position; one NULL.
  ASSERT_TRUE(rs_parse(c_, "insert into ora_t1 values (:1, :2, TO_DATE( :3, 'YYYYMMDDHH24MISS'), :4)"));
  const char *k = "B", *amt = "7", *d = "19991231235959";
  // An indicator of -1 sends a null whatever the value pointer says; 0 sends the value.
  int16_t null_ind = -1, ind = 0;
  EXPECT_EQ(ora_dyn_fns.obndrn(c_->cda, 1, k, 1, oci::kExtChar, -1, &ind, nullptr, -1, -1), 0);
  EXPECT_EQ(ora_dyn_fns.obndrn(c_->cda, 2, amt, 1, oci::kExtChar, -1, &ind, nullptr, -1, -1), 0);
  EXPECT_EQ(ora_dyn_fns.obndrn(c_->cda, 3, d, 14, oci::kExtChar, -1, &ind, nullptr, -1, -1), 0);
  EXPECT_EQ(ora_dyn_fns.obndrn(c_->cda, 4, nullptr, -1, oci::kExtChar, -1, &null_ind, nullptr, -1, -1), 0);
  // Executes the parsed insert with the values just bound. Passing the text again would parse anew
  // instead.
  EXPECT_EQ(run(nullptr), 0) << ora_file(log_);
  // Needed before the check, because db_rows looks from another session and sees committed rows
  // only.
  ASSERT_EQ(ora_dyn_fns.ocom(lda), 0);
  EXPECT_EQ(sql_testing::db_rows(sql_testing::kPg, "select k1, amt, d1, note from ora_t1 order by k1"),
            (sql_testing::rows{{"A", "12.50", "2026-12-19 22:03:24", "it's :1"},
                               {"B", "7.00", "1999-12-31 23:59:59", "<null>"}}));

  // The catalogue of a select, and its rows through defined buffers.
  ASSERT_EQ(run("select * from ora_t1 where 1 != 1"), 0);
  const struct {
    const char *name;
    int16_t type;
    int32_t size;
    int16_t null_ok;
  } cols[] = {{"k1", oci::kIntVarchar, 14, 0},
              {"amt", oci::kIntNumber, 22, 1},
              {"d1", oci::kIntDate, 7, 1},
              {"note", oci::kIntVarchar, 8, 1}};
  // Goes one position past the four columns, to see the code that ends the loop in
  // rs_query_catalog.
  for (int pos = 1; pos <= 5; ++pos) {
    int32_t size = 0, dsize = 0, name_len = 31;
    int16_t type = 0, prec = 0, scale = 0, null_ok = -1;
    char name[32] = {};
    const int r = ora_dyn_fns.odescr(c_->cda, pos, &size, &type, name, &name_len, &dsize, &prec, &scale, &null_ok);
    if (pos == 5) {
      EXPECT_EQ(r, oci::kRcNoColumn);
      break;
    }
    const auto &col = cols[pos - 1];
    EXPECT_EQ(r, 0);
    // The length that comes back bounds the name, so the check does not depend on a NUL after it.
    EXPECT_EQ(std::string(name, static_cast<size_t>(name_len)), col.name);
    EXPECT_EQ(type, col.type) << col.name;
    EXPECT_EQ(size, col.size) << col.name;
    EXPECT_EQ(null_ok, col.null_ok) << col.name;
  }
  ASSERT_EQ(run("select k1, amt, d1, note from ora_t1 order by k1"), 0);
  // d1 has room for the 14 digits of a date and a NUL. note is too short for the first row's 7
  // characters on purpose.
  char k1[4], amt_s[8], d1[15], note[4];
  struct slot {
    int16_t ind;
    uint16_t len, rc;
  } s[4];
  ASSERT_EQ(
      ora_dyn_fns.odefin(c_->cda, 1, k1, sizeof k1, oci::kExtChar, 0, &s[0].ind, nullptr, -1, -1, &s[0].len, &s[0].rc),
      0);
  ASSERT_EQ(ora_dyn_fns.odefin(c_->cda, 2, amt_s, sizeof amt_s, oci::kExtString, 0, &s[1].ind, nullptr, -1, -1,
                               &s[1].len, &s[1].rc),
            0);
  ASSERT_EQ(ora_dyn_fns.odefin(c_->cda, 3, d1, sizeof d1, oci::kExtString, 0, &s[2].ind, nullptr, -1, -1, &s[2].len,
                               &s[2].rc),
            0);
  ASSERT_EQ(ora_dyn_fns.odefin(c_->cda, 4, note, sizeof note, oci::kExtChar, 0, &s[3].ind, nullptr, -1, -1, &s[3].len,
                               &s[3].rc),
            0);
  ASSERT_TRUE(rs_fetch(c_));
  // A kExtChar value has no NUL behind it, so it is read by its returned length; the kExtString
  // columns can be compared as strings.
  EXPECT_EQ(std::string(k1, s[0].len), "A");
  EXPECT_STREQ(amt_s, "12.50");
  EXPECT_STREQ(d1, "20261219220324");
  // "it's :1" is longer than its 4 bytes: cut, the indicator its length.
  EXPECT_EQ(std::string(note, s[3].len), "it's");
  EXPECT_EQ(s[3].ind, 7);
  EXPECT_EQ(s[3].rc, oci::kRcTruncated);
  ASSERT_TRUE(rs_fetch(c_));
  EXPECT_STREQ(d1, "19991231235959");
  // The second row's note is the null bound above, and its indicator replaces the 7 left by the
  // first row.
  EXPECT_EQ(s[3].ind, -1);
  EXPECT_EQ(s[0].ind, 0);
  // There were two rows, so the third fetch fails. Its code means the end of the data and becomes
  // kFsNotFound, which is not logged as an error.
  EXPECT_FALSE(rs_fetch(c_));
  EXPECT_EQ(rc(), oci::kRcNoData);
  EXPECT_EQ(rs_xlate_stat(nullptr, nullptr, c_), kFsNotFound);

  EXPECT_EQ(run("rename ora_t1 to ora_t2"), 0);
  EXPECT_EQ(sql_testing::db_rows(sql_testing::kPg, "select count(*) from ora_t2"), (sql_testing::rows{{"2"}}));
}

// The errors come from a real database here, so this checks the step before the driver's table:
// PostgreSQL's own errors have to arrive as the Oracle codes it knows.
TEST_F(OraPg, DatabaseErrorsGiveTheirCodes) {
  SQL_NEED(sql_testing::kPg);
  run("drop table if exists ora_e");
  // The primary key is what makes the second insert of 'a' a duplicate.
  ASSERT_EQ(run("create table ora_e (k varchar(4) not null primary key)"), 0);
  ASSERT_EQ(run("insert into ora_e values ('a')"), 0);
  const struct {
    const char *text;
    int rc;
    u32 status;
  } cases[] = {
      {"insert into ora_e values ('a')", oci::kRcDuplicate, kFsDupKey},
      {"select * from ora_none", oci::kRcNoTable, kFsNoFile},
      {"create table ora_e (k varchar(4))", oci::kRcTableExists, kFsExisted},
      {"select nonsense from", oci::kRcOther, kFsUnexpected},
  };
  for (const auto &k : cases) {
    sql_testing::sys_errs();
    EXPECT_EQ(run(k.text), k.rc) << k.text;
    EXPECT_EQ(rs_xlate_stat(nullptr, nullptr, c_), k.status) << k.text;
    const std::string errs = sql_testing::sys_errs();
    // The syntax error arrives as the general code 20000, which the driver's table does not have,
    // so its text must be in the log.
    if (k.status == kFsUnexpected) {
      EXPECT_NE(errs.find("syntax error at end of input (20000)"), std::string::npos) << errs;
    }
  }
  // Each failure undid itself alone: the row before them is there after
  // the commit.
  char buf[256];
  EXPECT_TRUE(or_trx_ctl(0, buf, sizeof buf));
  EXPECT_EQ(sql_testing::db_rows(sql_testing::kPg, "select k from ora_e"), (sql_testing::rows{{"a"}}));
}

// Follows four rows seen from a second session. 'a' shows after its commit, 'b' goes with the
// rollback, 'c' waits with autocommit off and shows once it is on, and 'd' shows at once.
TEST_F(OraPg, ChangesWaitForTheCommitOrGoWithTheRollback) {
  SQL_NEED(sql_testing::kPg);
  run("drop table if exists ora_x");
  ASSERT_EQ(run("create table ora_x (k varchar(4) not null)"), 0);
  char buf[256];
  // Also commits the new table, without which the other session could not read it.
  ASSERT_TRUE(or_trx_ctl(0, buf, sizeof buf));  // autocommit off
  // Reads over the tests' own connection, so it sees what is committed and nothing the cursor
  // still has pending.
  const auto seen = [] { return sql_testing::db_rows(sql_testing::kPg, "select k from ora_x order by k"); };
  ASSERT_EQ(run("insert into ora_x values ('a')"), 0);
  EXPECT_EQ(seen(), sql_testing::rows{});
  EXPECT_TRUE(or_trx_ctl(0, buf, sizeof buf));
  EXPECT_EQ(seen(), (sql_testing::rows{{"a"}}));
  ASSERT_EQ(run("insert into ora_x values ('b')"), 0);
  EXPECT_TRUE(or_trx_ctl(1, buf, sizeof buf));
  EXPECT_EQ(seen(), (sql_testing::rows{{"a"}}));
  // Autocommit on: a change is seen at once, a pending one with it.
  ASSERT_TRUE(or_trx_ctl(3, buf, sizeof buf));
  ASSERT_EQ(run("insert into ora_x values ('c')"), 0);
  ASSERT_TRUE(or_trx_ctl(2, buf, sizeof buf));
  ASSERT_EQ(run("insert into ora_x values ('d')"), 0);
  EXPECT_EQ(seen(), (sql_testing::rows{{"a"}, {"c"}, {"d"}}));
}

// One session takes the row lock over the tests' own connection and the driver asks for the same
// row, first with nowait and then without.
TEST_F(OraPg, ARowAnotherSessionHoldsIsRefusedAtOnceWithNowaitAndWaitedForWithout) {
  SQL_NEED(sql_testing::kPg);
  run("drop table if exists ora_l");
  ASSERT_EQ(run("create table ora_l (k varchar(4) not null)"), 0);
  ASSERT_EQ(run("insert into ora_l values ('a')"), 0);
  char buf[256];
  // The row has to be committed, or the other session would not see it and would lock nothing.
  ASSERT_TRUE(or_trx_ctl(0, buf, sizeof buf));
  ASSERT_TRUE(sql_testing::db_exec(sql_testing::kPg, "begin"));
  ASSERT_TRUE(sql_testing::db_exec(sql_testing::kPg, "select * from ora_l for update"));
  EXPECT_EQ(run("select * from ora_l where k = 'a' for update nowait"), oci::kRcBusy);
  EXPECT_EQ(rs_xlate_stat(nullptr, nullptr, c_), kFsHeldElsewhere);
  ASSERT_TRUE(sql_testing::db_exec(sql_testing::kPg, "rollback"));
  // With the lock gone the same text succeeds, so the refusal came from the lock and not from the
  // statement.
  EXPECT_EQ(run("select * from ora_l where k = 'a' for update nowait"), 0);
  // Gives up the lock just taken. Otherwise the other session's select below would itself have to
  // wait.
  EXPECT_TRUE(or_trx_ctl(1, buf, sizeof buf));

  // Without nowait the read waits until the other session lets go.
  ASSERT_TRUE(sql_testing::db_exec(sql_testing::kPg, "begin"));
  ASSERT_TRUE(sql_testing::db_exec(sql_testing::kPg, "select * from ora_l for update"));
  int waited = -1;
  // The read blocks its caller, so it runs in a thread while this one watches and later releases
  // the row.
  std::thread reader([&] { waited = run("select * from ora_l where k = 'a' for update"); });
  bool waiting = false;
  // Asks the server, for up to about 10 seconds (1000 turns of 10 ms), whether a session of this
  // database waits for a lock. This is firmer than a fixed sleep, which could end before the read
  // has begun.
  for (int i = 0; i < 1000 && !waiting; ++i) {
    waiting = sql_testing::db_rows(sql_testing::kPg,
                                   "select count(*) from pg_stat_activity where wait_event_type = 'Lock' "
                                   "and datname = current_database()") == sql_testing::rows{{"1"}};
    if (!waiting) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(waiting);
  EXPECT_EQ(waited, -1);
  // Must come before the join: the reader waits for this lock, and joining first would never end.
  ASSERT_TRUE(sql_testing::db_exec(sql_testing::kPg, "rollback"));
  reader.join();
  EXPECT_EQ(waited, 0);
  EXPECT_TRUE(or_trx_ctl(1, buf, sizeof buf));
}

// The logon of the setup has already written to the log. The user name must be there, which proves
// the right file was read, and the password that followed the slash must not.
TEST_F(OraPg, TheLogHoldsNoPassword) {
  SQL_NEED(sql_testing::kPg);
  // The log is opened at the stand-in's first line: set before it loads.
  const std::string log = ora_file(log_);
  EXPECT_NE(log.find("orlon velt\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("not-a-secret"), std::string::npos) << log;
}

}  // namespace or_oci_test
}  // namespace

namespace {
namespace or_oci_test {

// The other process of the queued-commit test: a row inserted in mode 1,
// its commit queued, then a normal exit (the exit handler commits) or a
// kill (nothing commits).
TEST_F(OraFake, DISABLED_QueuedCommitThenExit) {
  // Set by the parent test alone, so a run that includes disabled tests without it skips here.
  const char *server = std::getenv("VELT_ORA_PARENT_SERVER");
  if (server == nullptr) GTEST_SKIP() << "the other process of AQueuedCommitIsCarriedOutAtANormalExitOnly";
  setenv("VELT_OCI_SERVER", server, 1);
  const fms_fn *vec = nullptr;
  ASSERT_TRUE(or_fm_init(&vec));
  ASSERT_EQ(ora_bind(velt_test_bin("programs/libociw32.so"), "velt/not-a-secret"), 0u);
  connect *c = nullptr;
  ASSERT_TRUE(check_connect(&c, nullptr));
  const std::string insert = std::string("insert into qexit values ('") + std::getenv("VELT_ORA_KEY") + "')";
  ASSERT_TRUE(rs_exec(c, insert.c_str()));
  // In mode 1 a change queues its commit instead of making it, so the row is still uncommitted
  // when the process ends.
  comp_mode = 1;
  handle_auto_commit();
  ASSERT_TRUE(auto_commit_pending);
  // SIGKILL cannot be caught, so no exit handler gets to run and the server drops the open
  // transaction.
  if (std::getenv("VELT_ORA_KILL") != nullptr) raise(SIGKILL);
  // Runs the registered exit handlers, which _exit would skip; the queued commit depends on them.
  std::exit(0);
}

// The commit is due only when a process ends, so each case needs a process of its own. The second
// case starts with the first one's row in the table and must add nothing to it.
TEST_F(OraPg, AQueuedCommitIsCarriedOutAtANormalExitOnly) {
  ASSERT_TRUE(sql_testing::db_exec(sql_testing::kPg, "drop table if exists qexit"));
  ASSERT_TRUE(sql_testing::db_exec(sql_testing::kPg, "create table qexit (k varchar(4))"));
  const std::string server = std::getenv("VELT_OCI_SERVER");
  const struct {
    const char *key;
    bool kill;
    const char *rows;  // the keys in the table after the process
  } cases[] = {{"ok", false, "ok"}, {"lost", true, "ok"}};
  for (const auto &k : cases) {
    SCOPED_TRACE(k.key);
    const pid_t pid = fork();
    if (pid == 0) {
      setenv("VELT_ORA_PARENT_SERVER", server.c_str(), 1);
      setenv("VELT_ORA_KEY", k.key, 1);
      if (k.kill) setenv("VELT_ORA_KILL", "1", 1);
      // Starts the test program afresh instead of going on in the forked copy, which would share
      // the parent's database connection.
      execl("/proc/self/exe", "velt_sql_tests", "--gtest_filter=OraFake.DISABLED_QueuedCommitThenExit",
            "--gtest_also_run_disabled_tests", static_cast<char *>(nullptr));
      // Reached only when the program could not be started. The 127 makes the parent's check of
      // the exit code fail, and _exit keeps the copy from running the parent's exit handlers.
      _exit(127);
    }
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    if (k.kill) {
      // Makes sure that the child died by the signal, since a child that failed earlier would also
      // leave no row.
      ASSERT_TRUE(WIFSIGNALED(st));
    } else {
      ASSERT_TRUE(WIFEXITED(st));
      ASSERT_EQ(WEXITSTATUS(st), 0);
    }
    std::string keys;
    // The keys are joined in order, so a wrongly committed second row would give "lostok" instead
    // of "ok".
    for (const auto &r : sql_testing::db_rows(sql_testing::kPg, "select k from qexit order by k")) keys += r[0];
    EXPECT_EQ(keys, k.rows);
  }
}

}  // namespace or_oci_test
}  // namespace
