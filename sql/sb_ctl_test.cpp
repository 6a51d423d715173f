// The FMS Controls language of the ODBC build.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/ut.h"
#include "dict/testing/dd_testing.h"
#include "sql/sb.h"

namespace {
namespace sb_ctl_test {

using namespace velt::sql;

// A 256-character field holding the text, blank filled.
std::string field(const char *text) {
  std::string f(kCtlLen, ' ');
  std::memcpy(f.data(), text, std::strlen(text));
  return f;
}

log_path cust_path() {
  log_path p{};
  std::memcpy(p.app, "FST", 3);
  std::memcpy(p.ver, "00", 2);
  ut_cpy_fill(p.file, "CUST", 8);
  std::memcpy(p.db, "DB1", 3);
  p.kind = kPathData;
  return p;
}

struct parsed {
  int code;
  u32 at;
  tbl_id t;
};

parsed parse(const char *text) {
  parsed r{};
  std::strcpy(r.t.tbl_nam, "cust");
  std::strcpy(r.t.db_nam, "velt");
  std::memset(r.t.proxy_db, ' ', 3);
  const log_path p = cust_path();
  const std::string f = field(text);
  r.code = parse_ctl(kOdbcCtl, &r.t, &p, f.data(), 4711, &r.at);
  return r;
}

TEST(Controls, StatementsAndTheirFailures) {
  struct {
    const char *text;
    int code;
    const char *table;
    const char *db;
    u32 at;  // where parsing stopped (failures only)
  } cases[] = {
      {"table_name = $lcase($file)_t: dsn = sales:", kParseOk, "cust_t", "sales", 0},
      {"terminator=;: table_name=abc;", kParseOk, "abc", "velt", 0},
      {"TABLE_NAME=abc:", kParseOk, "abc", "velt", 0},
      {"table_name=sales.cust_t:", kParseOk, "sales.cust_t", "velt", 0},
      {"table_name=$ucase($appl$version)_$pid: database=$db:", kParseOk, "FST00_4711", "DB1", 0},
      {"table_name = abc :", kParseOk, "abc ", "velt", 0},
      {"databasex=x:", kParseNoEqual, "cust", "velt", 8},
      {"table_name abc:", kParseNoEqual, "cust", "velt", 11},
      {"table_name=abc", kParseNoTerm, "cust", "velt", kCtlLen},
      {"table_name=$upcase(x):", kParseNoKeyword, "cust", "velt", 11},
      {"table_name=$ucase():", kParseNoOperand, "cust", "velt", 11},
      {"table_name=$ucase(abc:", kParseNoParen, "cust", "velt", 21},
      {"table_name=ab)c:", kParseNoTerm, "cust", "velt", 13},
      {"dsn=first: bogus=1: table_name=x:", kParseNoKeyword, "cust", "first", 11},
      {"$db = anything:", kParseOk, "cust", "velt", 0},
      {"table_name=abcdefghijklmnopqrstuvwxyz0123456789:", kParseOk, "abcdefghijklmnopqrstuvwxyz012", "velt", 0},
      {"", kParseOk, "cust", "velt", 0},
  };
  for (const auto &c : cases) {
    const parsed r = parse(c.text);
    EXPECT_EQ(r.code, c.code) << c.text << ": " << parse_err_txt(r.code);
    EXPECT_STREQ(r.t.tbl_nam, c.table) << c.text;
    EXPECT_STREQ(r.t.db_nam, c.db) << c.text;
    if (c.code != kParseOk) {
      EXPECT_EQ(r.at, c.at) << c.text;
    }
  }
}

// A table name goes into SQL text as it stands, so only a name the
// database takes as an identifier is kept; any other is refused and the
// table keeps its name.
TEST(Controls, ATableNameSqlCannotCarryIsRefused) {
  const char *refused[] = {
      "table_name=a(b)c:",
      "table_name=cust where 1=1 or x:",
      "table_name=cust;drop table users:",
      "table_name=\"cust\":",
      "table_name=cust--:",
      "table_name=9cust:",
      "table_name=sales..cust:",
      "table_name=.cust:",
      "table_name=cust.:",
      "table_name=:",
      "table_name=cust\xe9:",
  };
  for (const char *text : refused) {
    const parsed r = parse(text);
    EXPECT_EQ(r.code, kParseBadName) << text;
    EXPECT_STREQ(r.t.tbl_nam, "cust") << text;
  }
  EXPECT_STREQ(parse_err_txt(kParseBadName), "Name the database cannot take");
  const parsed ok = parse("table_name=T_1#x:");
  EXPECT_EQ(ok.code, kParseOk);
  EXPECT_STREQ(ok.t.tbl_nam, "T_1#x");
}

TEST(Controls, FlagsProxyAndHint) {
  struct {
    const char *text;
    u8 nulls;
    const char *proxy;
    const char *hint;
  } cases[] = {
      {"no_num_nulls=yes:", 1, "   ", nullptr}, {"no_num_nulls=yes: no_num_nulls=no:", 0, "   ", nullptr},
      {"no_num_nulls=T:", 1, "   ", nullptr},   {"proxy_db=PXYZ:", 0, "PXY", nullptr},
      {"proxy_db=P:", 0, "P  ", nullptr},       {"select_hint=/*+ first */:", 0, "   ", "/*+ first */ "},
  };
  for (const auto &c : cases) {
    parsed r = parse(c.text);
    EXPECT_EQ(r.code, kParseOk) << c.text;
    EXPECT_EQ(r.t.no_num_nulls, c.nulls) << c.text;
    EXPECT_EQ(std::string(r.t.proxy_db, 3), c.proxy) << c.text;
    if (c.hint == nullptr) {
      EXPECT_EQ(r.t.select_hint, nullptr) << c.text;
    } else {
      EXPECT_STREQ(r.t.select_hint, c.hint) << c.text;
    }
  }
}

TEST(Controls, ResultTexts) {
  const char *want[] = {"Undefined State", "Parse OK",           "Missing Keyword", "Missing '='",
                        "Syntax Error",    "Missing terminator", "Missing ')'",     "Function requires operand"};
  for (int i = 0; i < 8; ++i) EXPECT_STREQ(parse_err_txt(i), want[i]);
}

// A password never stands in controls as text: a logon password must come
// from the password store, a logon name carries none, and a stored password
// goes nowhere else.
TEST(Controls, PasswordsInTheClearAreRefused) {
  // $pwd( reads the password store through the file manager.
  ASSERT_NO_FATAL_FAILURE(dd_testing::native_root());
  struct {
    const char *text;
    int code;
  } cases[] = {
      {"login_pwd=secret:", kParseClearPwd},
      {"login_pwd=x$pwd(scott):", kParseClearPwd},
      {"login_name=scott/tiger:", kParseClearPwd},
      {"login_name=scott:", kParseOk},
      {"login_pwd=$pwd(nobody):", kParseOk},
      // A stored password would show in every statement naming the table.
      {"table_name=$pwd(nobody):", kParseClearPwd},
      {"dsn=x$pwd(nobody)y:", kParseClearPwd},
      {"table_name=t: login_pwd=tiger: dsn=later:", kParseClearPwd},
  };
  for (const auto &c : cases) EXPECT_EQ(parse(c.text).code, c.code) << c.text;
  // The statements before the refused one have taken effect, the later not.
  const parsed r = parse("table_name=t: login_pwd=tiger: dsn=later:");
  EXPECT_STREQ(r.t.tbl_nam, "t");
  EXPECT_STREQ(r.t.db_nam, "velt");
}

}  // namespace sb_ctl_test
}  // namespace
