// The ODBC call layer against SQLite and PostgreSQL through unixODBC:
// statuses, the pools of statement and connection handles, the type list.
#include "sql/od_odbc.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/testing/test_paths.h"
#include "dict/testing/dd_testing.h"
#include "sql/testing/sql_testing.h"

namespace {
namespace od_odbc_test {

using namespace velt::sql;

// The SQL diagnostics log as it is now.
std::string log_text() {
  std::stringstream t;
  t << std::ifstream(std::getenv("VELT_SQL_CMD")).rdbuf();
  return t.str();
}

class Odbc : public ::testing::TestWithParam<const char *> {
 protected:
  void SetUp() override {
    SQL_NEED(GetParam());
    ASSERT_NO_FATAL_FAILURE(dd_testing::native_root());
    bind("libodbc.so.2");
  }
  static void bind(const std::string &lib) {
    if (od_st.orio_ready && lib == bound_) return;
    od_unbind();
    setenv("VELT_ODBC_LIB", lib.c_str(), 1);
    u32 status = 0;
    ASSERT_TRUE(rs_prepare(&status)) << lib << ": " << sql_testing::sys_errs();
    unsetenv("VELT_ODBC_LIB");
    od_st.orio_ready = true;
    bound_ = lib;
  }
  connect *take() {
    connect *c = rs_logged_get_connect(GetParam(), __LINE__);
    EXPECT_NE(c, nullptr) << GetParam() << ": " << sql_testing::sys_errs();
    return c;
  }
  // A statement that must succeed.
  void run(connect *c, const std::string &sql) {
    ASSERT_TRUE(rs_exec(c, sql.c_str())) << sql << ": " << rs_xlate_stat(nullptr, nullptr, c) << " "
                                         << sql_testing::sys_errs();
    rs_drop_cursor(c);
  }
  // A name of this test's own on the data source (SQLite's file and the
  // PostgreSQL database live as long as the process).
  std::string name(const char *base) {
    return std::string(base) + "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name()[0];
  }
  static inline std::string bound_;
};

// Only a key's violation says the key exists; the database's other
// refusals (a check, a NOT NULL) have a status of their own, with the
// database's text in the system error log, and change nothing.
TEST_P(Odbc, DatabaseErrorsBecomeFileStatuses) {
  connect *c = take();
  ASSERT_NE(c, nullptr);
  const std::string t = name("st_dup");
  run(c, "drop table if exists " + t);
  run(c, "create table " + t +
             " (k integer primary key, v varchar(4) check (v <> 'x'), u integer unique, n integer not null)");
  run(c, "insert into " + t + " values (1, 'a', 1, 1)");
  sql_testing::sys_errs();
  struct {
    std::string sql;
    u32 status;
    const char *logged;  // in the system error log, lower case; null: nothing
  } cases[] = {
      {"insert into " + t + " values (1, 'b', 2, 1)", kFsDupKey, nullptr},
      {"insert into " + t + " values (2, 'b', 1, 1)", kFsDupKey, nullptr},
      {"update " + t + " set u = 5, v = 'x' where k = 1", kFsDbRefused, "check constraint"},
      {"insert into " + t + " values (3, 'b', 3, null)", kFsDbRefused, "null"},
      {"create table " + t + " (k integer)", kFsExisted, nullptr},
      {"select * from st_missing_table", kFsNoFile, nullptr},
      {"insert into st_missing_table values (1)", kFsNoFile, nullptr},
  };
  for (const auto &k : cases) {
    EXPECT_FALSE(rs_exec(c, k.sql.c_str())) << k.sql;
    arb a{};
    EXPECT_EQ(rs_xlate_stat(&a, nullptr, c), k.status) << GetParam() << ": " << k.sql;
    EXPECT_EQ(a.status, k.status);
    rs_drop_cursor(c);
    std::string logged = sql_testing::sys_errs();
    for (char &ch : logged) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (k.logged == nullptr)
      EXPECT_EQ(logged, "") << k.sql;
    else
      EXPECT_NE(logged.find(k.logged), std::string::npos) << k.sql << ": " << logged;
  }
  EXPECT_EQ(sql_testing::db_rows(GetParam(), "select k, v, u, n from " + t), (sql_testing::rows{{"1", "a", "1", "1"}}));
}

TEST_P(Odbc, AnyOtherErrorIsUnexpectedWithTheDatabasesText) {
  connect *c = take();
  ASSERT_NE(c, nullptr);
  sql_testing::sys_errs();
  EXPECT_FALSE(rs_exec(c, "selec nothing"));
  EXPECT_EQ(rs_xlate_stat(nullptr, nullptr, c), kFsUnexpected);
  const std::string text = sql_testing::sys_errs();
  EXPECT_FALSE(text.empty());
  // The driver's and driver manager's bracketed names are cut off.
  EXPECT_EQ(text.find(']'), std::string::npos) << text;
  EXPECT_NE(text.find("syntax"), std::string::npos) << text;
  rs_drop_cursor(c);
}

TEST_P(Odbc, FetchPastTheLastRowIsEndOfFile) {
  connect *c = take();
  ASSERT_NE(c, nullptr);
  const std::string t = name("st_eof");
  run(c, "drop table if exists " + t);
  run(c, "create table " + t + " (k integer)");
  run(c, "insert into " + t + " values (7)");
  ASSERT_TRUE(rs_exec(c, ("select k from " + t).c_str()));
  SQLINTEGER k = 0;
  ASSERT_TRUE(bind_col(c, 1, SQL_C_SLONG, &k, 0, nullptr));
  ASSERT_TRUE(rs_fetch(c));
  EXPECT_EQ(k, 7);
  EXPECT_FALSE(rs_fetch(c));
  EXPECT_EQ(rs_xlate_stat(nullptr, nullptr, c), kFsEof);
  rs_drop_cursor(c);
  rs_logged_free_connect(c, __LINE__);
}

// A freed statement handle serves the next request of its data source;
// none is dropped.
TEST_P(Odbc, FreedStatementHandlesAreReused) {
  const std::string before = log_text();
  const u32 mask = od_st.dbg_log_code;
  od_st.dbg_log_code = kLogConn;
  connect *one = take();
  connect *two = take();
  ASSERT_NE(one, nullptr);
  ASSERT_NE(two, nullptr);
  EXPECT_NE(one, two);
  EXPECT_NE(one->hstmt, two->hstmt);
  SQLHSTMT h = one->hstmt;
  rs_logged_free_connect(one, __LINE__);
  connect *again = take();
  EXPECT_EQ(again, one);
  EXPECT_EQ(again->hstmt, h);
  run(again, "select 1");
  od_st.dbg_log_code = mask;
  rs_logged_free_connect(again, __LINE__);
  rs_logged_free_connect(two, __LINE__);
  char want[64];
  std::snprintf(want, sizeof want, " - %p\n", static_cast<void *>(one));
  const std::string added = log_text().substr(before.size());
  EXPECT_NE(added.find(std::string("reuse at line")), std::string::npos) << added;
  EXPECT_NE(added.find(want), std::string::npos) << added;
}

// A connection runs the texts it ran before on the statements it prepared
// them on, the least recently used going past kKeptStmts; a change of a
// table's definition drops the kept ones, and a statement run on a kept
// handle reads the table as it stands.
TEST_P(Odbc, StatementsAreKeptPreparedPerConnection) {
  connect *c = take();
  ASSERT_NE(c, nullptr);
  const std::string t = name("st_kept");
  run(c, "drop table if exists " + t);
  run(c, "create table " + t + " (k integer)");
  const auto text = [&](u32 i) { return "insert into " + t + " values (" + std::to_string(i) + ")"; };
  const auto kept = [&](const std::string &sql) {
    for (u32 i = 0; i < c->kept_cnt; ++i)
      if (sql == c->kept[i].text) return true;
    return false;
  };
  std::vector<SQLHSTMT> on;
  for (u32 i = 0; i <= kKeptStmts + 1; ++i) {
    run(c, text(i));
    on.push_back(c->hstmt);
  }
  EXPECT_EQ(c->kept_cnt, kKeptStmts);
  // The second text is still kept, on its own handle; the first went.
  EXPECT_FALSE(kept(text(0)));
  run(c, text(1));
  EXPECT_EQ(c->hstmt, on[1]);
  EXPECT_TRUE(kept(text(kKeptStmts + 1)));
  run(c, text(0));
  EXPECT_EQ(sql_testing::db_rows(GetParam(), "select count(*) from " + t + " where k = 1"), (sql_testing::rows{{"2"}}));
  // The table made again: no statement of the old one is kept.
  run(c, "drop table " + t);
  EXPECT_EQ(c->kept_cnt, 0u);
  run(c, "create table " + t + " (k integer, v integer)");
  run(c, text(5).substr(0, text(5).size() - 1) + ", 6)");
  EXPECT_EQ(sql_testing::db_rows(GetParam(), "select k, v from " + t), (sql_testing::rows{{"5", "6"}}));
  rs_logged_free_connect(c, __LINE__);
}

// The type list is fetched once per data source, with the first statement
// handle.
TEST_P(Odbc, TypeListOncePerDataSource) {
  connect *one = take();
  connect *two = take();
  ASSERT_NE(one, nullptr);
  ASSERT_NE(two, nullptr);
  dsn_ent *e = one->con->owner;
  EXPECT_STREQ(e->name, GetParam());
  EXPECT_EQ(e->type_fetches, 1u);
  ASSERT_NE(e->types, nullptr);
  bool has_char = false, has_decimal = false;
  const type_info *numeric = nullptr;
  for (const type_info *t = e->types; t != nullptr; t = t->next) {
    has_char |= t->sql_type == SQL_CHAR && t->has_len;
    has_decimal |= t->sql_type == SQL_NUMERIC || t->sql_type == SQL_DECIMAL;
    if (strcasecmp(t->name, "numeric") == 0) numeric = t;
  }
  EXPECT_TRUE(has_char);
  if (std::strcmp(GetParam(), sql_testing::kLite) == 0) {
    // SQLite keeps numbers as doubles: its "numeric" is type 8.
    EXPECT_FALSE(has_decimal);
    ASSERT_NE(numeric, nullptr);
    EXPECT_EQ(numeric->sql_type, SQL_DOUBLE);
  } else {
    EXPECT_TRUE(has_decimal);
  }
  rs_logged_free_connect(one, __LINE__);
  rs_logged_free_connect(two, __LINE__);
}

// A data source that takes one statement per connection gets a second
// connection handle for a second stream open at once, and a freed one
// serves again.
TEST_P(Odbc, OneStatementDataSourcesTakeAHandlePerStream) {
  ASSERT_NO_FATAL_FAILURE(bind(velt_test_bin("sql/libvelt_odbc_one_statement.so")));
  connect *one = take();
  connect *two = take();
  ASSERT_NE(one, nullptr);
  ASSERT_NE(two, nullptr);
  EXPECT_TRUE(one->con->owner->one_stmt);
  EXPECT_NE(one->con, two->con);
  EXPECT_NE(one->con->hdbc, two->con->hdbc);
  dsncon *first = one->con;
  rs_logged_free_connect(one, __LINE__);
  EXPECT_EQ(first->in_use, 0);
  connect *three = take();
  ASSERT_NE(three, nullptr);
  EXPECT_EQ(three->con, first);
  run(three, "select 1");
  run(two, "select 2");
  rs_logged_free_connect(three, __LINE__);
  rs_logged_free_connect(two, __LINE__);
  ASSERT_NO_FATAL_FAILURE(bind("libodbc.so.2"));
}

// A data source that cannot be connected gives no connection, and the
// request's status comes with the driver manager's reason; the entry stays
// and is tried again.
TEST_P(Odbc, UnknownDataSourceGivesNoConnection) {
  sql_testing::sys_errs();
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(rs_logged_get_connect("velt_none", __LINE__), nullptr);
    arb a{};
    EXPECT_EQ(rs_xlate_stat(&a, nullptr, nullptr), kFsUnexpected);
    EXPECT_EQ(a.status, kFsUnexpected);
    const std::string text = sql_testing::sys_errs();
    EXPECT_NE(text.find("not found"), std::string::npos) << text;
  }
}

// With VELT_ODBC_AUTOCOMMIT every new connection handle is set to commit
// each statement, and the log says so.
TEST_P(Odbc, AutocommitIsSetOnEachNewHandle) {
  const std::string before = log_text();
  setenv("VELT_ODBC_AUTOCOMMIT", "1", 1);
  bound_.clear();
  ASSERT_NO_FATAL_FAILURE(bind("libodbc.so.2"));
  unsetenv("VELT_ODBC_AUTOCOMMIT");
  const u32 mask = od_st.dbg_log_code;
  od_st.dbg_log_code = kLogConn;
  connect *c = take();
  od_st.dbg_log_code = mask;
  ASSERT_NE(c, nullptr);
  rs_logged_free_connect(c, __LINE__);
  const std::string added = log_text().substr(before.size());
  EXPECT_NE(added.find("set autocommit ok\ncommit behavior = "), std::string::npos) << added;
  bound_.clear();
  ASSERT_NO_FATAL_FAILURE(bind("libodbc.so.2"));
}

// The driver manager's own calls on a connection handle of the SQL
// driver, which the driver's call layer does not make.
struct manager {
  void *lib = dlopen("libodbc.so.2", RTLD_NOW);
  decltype(&SQLGetConnectAttr) get_attr =
      reinterpret_cast<decltype(&SQLGetConnectAttr)>(lib != nullptr ? dlsym(lib, "SQLGetConnectAttr") : nullptr);
  decltype(&SQLEndTran) end_tran =
      reinterpret_cast<decltype(&SQLEndTran)>(lib != nullptr ? dlsym(lib, "SQLEndTran") : nullptr);
};

// The first column of the statement's first row as text, "" when there is
// none.
std::string first_value(connect *c, const char *sql) {
  std::string v;
  if (rs_exec(c, sql)) {
    char buf[64] = {};
    SQLLEN ind = 0;
    if (bind_col(c, 1, SQL_C_CHAR, buf, sizeof buf, &ind) && rs_fetch(c)) v = buf;
  } else {
    rs_xlate_stat(nullptr, nullptr, c);
  }
  rs_drop_cursor(c);
  return v;
}

// VELT_ODBC_ISOLATION on each new connection handle: a level the data
// source offers is set (read back from the server where it can be), and
// one it lacks is passed by without a word (neither driver refuses a level
// it offers, so "unable to set" is never logged here).
TEST_P(Odbc, IsolationLevelTakesEffectOnEachNewHandle) {
  const bool pg = std::strcmp(GetParam(), sql_testing::kPg) == 0;
  struct iso_case {
    const char *level;
    const char *logged;
    const char *server;  // PostgreSQL's transaction_isolation
  };
  const std::vector<iso_case> cases =
      pg ? std::vector<iso_case>{{"8", "driver supported isolation level (8)\n", "serializable"},
                                 {"4", "driver supported isolation level (4)\n", "repeatable read"},
                                 {"16", "", "read committed"}}
         : std::vector<iso_case>{{"8", "driver supported isolation level (8)\n", ""}, {"2", "", ""}, {"1", "", ""}};
  manager m;
  ASSERT_NE(m.get_attr, nullptr);
  for (const iso_case &k : cases) {
    setenv("VELT_ODBC_ISOLATION", k.level, 1);
    bound_.clear();
    ASSERT_NO_FATAL_FAILURE(bind("libodbc.so.2"));
    unsetenv("VELT_ODBC_ISOLATION");
    sql_testing::new_log();
    const u32 mask = od_st.dbg_log_code;
    od_st.dbg_log_code = kLogConn;
    connect *c = take();
    od_st.dbg_log_code = mask;
    ASSERT_NE(c, nullptr);
    std::string logged;
    std::stringstream lines(sql_testing::new_log());
    for (std::string l; std::getline(lines, l);)
      if (l.find("isolation") != std::string::npos) logged += l + "\n";
    EXPECT_EQ(logged, k.logged) << k.level;
    SQLUINTEGER level = 0;
    ASSERT_TRUE(RS_OK(m.get_attr(c->con->hdbc, SQL_ATTR_TXN_ISOLATION, &level, 0, nullptr)));
    const bool set = k.logged[0] != '\0';
    EXPECT_EQ(std::to_string(level) == k.level, set) << k.level << ": " << level;
    if (pg) {
      EXPECT_EQ(first_value(c, "show transaction_isolation"), k.server) << k.level;
    }
    rs_logged_free_connect(c, __LINE__);
  }
  bound_.clear();
  ASSERT_NO_FATAL_FAILURE(bind("libodbc.so.2"));
}

// A change on a connection in manual-commit mode is not seen by another
// connection before its commit; VELT_ODBC_AUTOCOMMIT makes every new
// connection handle commit each statement, so that it is seen at once.
// Connections start in autocommit mode unless the data source says
// otherwise (the manual-commit driver manager plays one that does).
TEST_P(Odbc, AutocommitDecidesWhetherAnotherConnectionSeesAChangeAtOnce) {
  const std::string t = name("ac_seen");
  ASSERT_TRUE(sql_testing::db_exec(GetParam(), "drop table if exists " + t));
  ASSERT_TRUE(sql_testing::db_exec(GetParam(), "create table " + t + " (k integer)"));
  const std::string manual = velt_test_bin("sql/libvelt_odbc_manual_commit.so");
  struct ac_case {
    std::string lib;
    bool autocommit;
    const char *seen;            // by another connection, before any commit
    const char *after_rollback;  // once the connection rolls back
  };
  const ac_case cases[] = {{"libodbc.so.2", false, "1", "1"},
                           {"libodbc.so.2", true, "1", "1"},
                           {manual, false, "0", "0"},
                           {manual, true, "1", "1"}};
  manager m;
  ASSERT_NE(m.end_tran, nullptr);
  int n = 0;
  for (const ac_case &k : cases) {
    ++n;
    if (k.autocommit) setenv("VELT_ODBC_AUTOCOMMIT", "1", 1);
    bound_.clear();
    ASSERT_NO_FATAL_FAILURE(bind(k.lib));
    unsetenv("VELT_ODBC_AUTOCOMMIT");
    connect *c = take();
    ASSERT_NE(c, nullptr);
    const std::string where = t + " where k = " + std::to_string(n);
    ASSERT_NO_FATAL_FAILURE(run(c, "insert into " + t + " values (" + std::to_string(n) + ")"));
    const std::string why = k.lib + (k.autocommit ? " with" : " without") + " VELT_ODBC_AUTOCOMMIT";
    EXPECT_EQ(sql_testing::db_rows(GetParam(), "select count(*) from " + where), sql_testing::rows{{k.seen}}) << why;
    EXPECT_TRUE(RS_OK(m.end_tran(SQL_HANDLE_DBC, c->con->hdbc, SQL_ROLLBACK))) << why;
    EXPECT_EQ(sql_testing::db_rows(GetParam(), "select count(*) from " + where), sql_testing::rows{{k.after_rollback}})
        << why;
    rs_logged_free_connect(c, __LINE__);
  }
  bound_.clear();
  ASSERT_NO_FATAL_FAILURE(bind("libodbc.so.2"));
}

// A setting that is not a number sets nothing and says so once, naming
// the setting and its value.
TEST_P(Odbc, ASettingThatIsNoNumberIsNamedOnce) {
  for (const char *v : {"", "abc", "2x"}) {
    bound_.clear();
    setenv("VELT_ODBC_ISOLATION", v, 1);
    sql_testing::sys_errs();
    bind("libodbc.so.2");
    unsetenv("VELT_ODBC_ISOLATION");
    EXPECT_EQ(sql_testing::sys_errs(),
              std::string("The setting VELT_ODBC_ISOLATION=\"") + v + "\" is not a number and is not used");
    connect *c = take();
    ASSERT_NE(c, nullptr);
    run(c, "select 1");
    rs_logged_free_connect(c, __LINE__);
    EXPECT_EQ(sql_testing::sys_errs(), "") << v;
  }
  bound_.clear();
}

// A server that stops answering: the statement gives up after the query
// timeout (VELT_ODBC_TIMEOUT) with "statement timed out" in the system
// error log, and once the server answers again the next statement connects
// anew and runs.
TEST_P(Odbc, AStalledServerTimesOutAndTheNextStatementRuns) {
  if (std::strcmp(GetParam(), sql_testing::kPg) != 0) GTEST_SKIP() << "a database server's session";
  bound_.clear();
  setenv("VELT_ODBC_TIMEOUT", "2", 1);
  bind("libodbc.so.2");
  unsetenv("VELT_ODBC_TIMEOUT");
  bound_.clear();
  connect *c = take();
  ASSERT_NE(c, nullptr);
  run(c, "select 1");
  const sql_testing::rows pids = sql_testing::db_rows(
      GetParam(),
      "select pid from pg_stat_activity where datname = current_database() and pid <> pg_backend_pid() and "
      "backend_type = 'client backend'");
  ASSERT_FALSE(pids.empty());
  for (const auto &p : pids) ::kill(std::stoi(p[0]), SIGSTOP);
  // However the statement ends, the server goes on after five seconds.
  std::thread resume([&pids] {
    std::this_thread::sleep_for(std::chrono::seconds(5));
    for (const auto &p : pids) ::kill(std::stoi(p[0]), SIGCONT);
  });
  sql_testing::sys_errs();
  const auto start = std::chrono::steady_clock::now();
  const bool ran = rs_exec(c, "select 2");
  const auto took = std::chrono::steady_clock::now() - start;
  const u32 status = ran ? 0 : rs_xlate_stat(nullptr, nullptr, c);
  resume.join();
  EXPECT_FALSE(ran);
  EXPECT_EQ(status, kFsUnexpected);
  EXPECT_LT(took, std::chrono::seconds(3));
  EXPECT_NE(sql_testing::sys_errs().find("statement timed out"), std::string::npos);
  rs_drop_cursor(c);
  EXPECT_TRUE(rs_exec(c, "select 3")) << rs_xlate_stat(nullptr, nullptr, c) << " " << sql_testing::sys_errs();
  rs_drop_cursor(c);
  rs_logged_free_connect(c, __LINE__);
}

INSTANTIATE_TEST_SUITE_P(Sources, Odbc, ::testing::ValuesIn(sql_testing::kSources),
                         [](const auto &info) { return std::string(info.param); });

}  // namespace od_odbc_test
}  // namespace
