// The demonstration with its files kept in a database: a root whose kit
// binds DEM's CUSTOMER and CITY to the ODBC driver (driver type 6) by the
// records of tests/fixtures/sql/ (SYSDIR records in the FMS group
// velt_road, whose controls name the data source and the proxy database),
// installed by veltutil -b as every root is. The recorded demonstration
// run plays on it as on a native root: the same screens, and afterwards the
// table holds what the native root's file holds, field by field. On
// PostgreSQL the road goes on: a server stopped under a running engine
// (a cluster of the test's own), and two engines with roots of their own
// whose row locks meet in one proxy database on a remote file server.
// Skipped without tmux.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "sql/testing/sql_testing.h"
#include "tests/road_kit.h"

namespace {

namespace fs = std::filesystem;
using road_kit::quote;
using road_kit::read;

// The recorded runs that keep customers (tests/fixtures/road/): added,
// changed, one deleted, read through; then a second run reads the change
// back.
const std::vector<road_kit::recorded_run> kKeep = {{"demo-keep", nullptr, {{18, "Alice Andersen"}}},
                                                   {"demo-again", nullptr, {{3, "Credit limit   2500.00"}}}};

std::string road_fixtures() { return road_kit::source_dir() + "/tests/fixtures/road"; }

// The settings that let veltutil reach the data source velt_road: the SQL
// tests' driver list, and the root's own odbc.ini; the SQL log of every
// class in the root's folder.
std::vector<std::string> odbc_env(const road_kit::root &r) {
  return {"ODBCSYSINI=" + sql_testing::tmp_dir(), "ODBCINI=" + r.dir() + "/odbc.ini",
          "VELT_SQL_CMD=" + r.dir() + "/sql.log", "VELT_DBG_CODE=0xFFFFFFFF"};
}

// The password of the data source's user, which only its odbc.ini entry
// carries: one of this process's own, so that no other text holds it.
const std::string &source_pwd() {
  static const std::string pwd = "Rd" + std::to_string(getpid()) + "x" + std::to_string(time(nullptr)) + "Q";
  return pwd;
}

// The logs of the run on r show no password of the data source: neither
// the system error log nor the SQL log (a failure names the log and
// shows nothing of it).
void expect_no_pwd(const road_kit::root &r) {
  for (const std::string &log : {r.sys_err_log(), r.dir() + "/sql.log"})
    EXPECT_EQ(read(log).find(source_pwd()), std::string::npos) << log << " shows the password";
}

// The root of r's folder installed from a kit of its own: the build's
// staging root without the demonstration, built again with the
// demonstration whose records of system administration are the fixture's,
// then installed by scripts/install.sh with the data source velt_road
// defined by the entry given. The records given in place of the fixture's
// (its text as sysadm_text() gives it, changed). False, with the account
// in *log, when a step fails.
std::string sysadm_text() { return read(road_kit::source_dir() + "/tests/fixtures/sql/DEM/sysadm.rec"); }

bool install_sql_root(const road_kit::root &r, const std::string &entry, std::string *log,
                      const std::string &records = sysadm_text()) {
  std::ofstream(r.dir() + "/odbc.ini") << "[velt_road]\n" << entry;
  std::ofstream(r.dir() + "/sysadm.rec") << records;
  const std::string src = road_kit::source_dir(), b = r.dir() + "/build", stage = r.dir() + "/staging",
                    demo = r.dir() + "/demo", out = r.dir() + "/kit.out";
  std::string sh =
      "set -e; mkdir -p " + quote(b + "/data") + " " + quote(b + "/programs") + " " + quote(demo) + "; cp -R " +
      quote(src + "/data/demo/.") + " " + quote(demo) + "; cp " + quote(r.dir() + "/sysadm.rec") + " " +
      quote(demo + "/DEM/") + "; cp -R " + quote(road_kit::build_dir() + "/data/staging") + " " + quote(stage) +
      "; ln -s " + quote(road_kit::veltutil()) + " " + quote(b + "/programs/veltutil") + "; for d in " + quote(stage) +
      "/[0-9][0-9]/* " + quote(stage) +
      "/???; do case ${d##*/} in 0AD|0LA|0SA|0DB) ;; *) rm -rf \"$d\";; esac; done; rm -f " + quote(stage) +
      "/0SA/Data/DATABASE.* " + quote(stage) + "/0SA/Data/DBXAP.*; VELTPATH=" + quote(stage) + " " +
      quote(VELT_MKDATA) + " --apps " + quote(src + "/data/sysapps") + " --with " + quote(demo) +
      "; VELTPATH=" + quote(stage) + " " + quote(VELT_MKDATA) + " --kit " + quote(b + "/data/kit") + "; ";
  for (const std::string &e : odbc_env(r))
    sh += "export " + e.substr(0, e.find('=') + 1) + quote(e.substr(e.find('=') + 1)) + "; ";
  sh += quote(src + "/scripts/install.sh") + " " + quote(b) + " " + quote(r.data());
  const bool ok = std::system(("(" + sh + ") >" + quote(out) + " 2>&1").c_str()) == 0;
  *log = read(out);
  return ok;
}

using road_kit::customer;

// The same fields of the table's rows, read by the database's own client.
std::vector<customer> table_customers(const char *dsn) {
  std::vector<customer> out;
  for (const auto &row : sql_testing::db_rows(
           dsn,
           "select cu_code, cu_name, cu_city, cast(round(cu_credit * 100) as integer), cu_status from customer "
           "order by cu_code"))
    out.push_back({road_kit::trimmed(row[0]), road_kit::trimmed(row[1]), road_kit::trimmed(row[2]), row[3], row[4]});
  return out;
}

class RoadSql : public ::testing::TestWithParam<const char *> {
 protected:
  void SetUp() override {
    if (!road_kit::have_tmux()) GTEST_SKIP() << "tmux is not installed";
    SQL_NEED(GetParam());
  }
  // The recorded runs played on the root with the settings given; their
  // screens are the recording's.
  // After each run the logs are checked for the password when check is
  // set.
  static void keep(const road_kit::root &r, const std::vector<std::string> &env, bool check = false) {
    {
      // The installation run: the first start on the terminal.
      road_kit::session s(r.dir());
      ASSERT_TRUE(s.start(quote(road_kit::veltutil()), r.env(env)));
      ASSERT_EQ(s.exit_code(), 0) << s.screen();
    }
    if (check) expect_no_pwd(r);
    ASSERT_NO_FATAL_FAILURE(
        road_kit::play_recorded(r, road_fixtures(), kKeep, [&](const std::vector<std::string> &more, const char *) {
          std::vector<std::string> all = env;
          all.insert(all.end(), more.begin(), more.end());
          road_kit::expect_clean_run(r, quote(road_kit::veltutil()), all, "Velt Runtime", nullptr);
          if (check) expect_no_pwd(r);
        }));
  }
};

INSTANTIATE_TEST_SUITE_P(Sources, RoadSql, ::testing::ValuesIn(sql_testing::kSources));

// The data source velt_road is the SQL tests' SQLite file or PostgreSQL
// database, whose own client then reads the tables. Its user has a
// password, which the entry carries; no log shows it.
TEST_P(RoadSql, TheDemonstrationKeepsItsCustomersAsInNativeFiles) {
  const char *dsn = GetParam();
  if (std::string(dsn) == sql_testing::kPg) {
    ASSERT_TRUE(sql_testing::db_exec(dsn, "alter role velt password '" + source_pwd() + "'"));
  }
  for (const char *t : {"customer", "city"})
    ASSERT_TRUE(sql_testing::db_exec(dsn, std::string("drop table if exists ") + t));
  road_kit::root native;
  ASSERT_TRUE(native.ok()) << native.log();
  ASSERT_NO_FATAL_FAILURE(keep(native, {}));

  road_kit::root r(false);
  std::string log;
  ASSERT_TRUE(install_sql_root(r, sql_testing::source_entry(dsn) + "Password = " + source_pwd() + "\n", &log)) << log;
  EXPECT_EQ(log.find(source_pwd()), std::string::npos) << "the installation's account shows the password";
  expect_no_pwd(r);
  // The cities the kit ships went into the table.
  EXPECT_EQ(sql_testing::db_rows(dsn, "select ct_code from city order by ct_code"),
            (sql_testing::rows{{"AMS"}, {"BER"}, {"LIS"}, {"OSL"}}));
  ASSERT_NO_FATAL_FAILURE(keep(r, odbc_env(r), true));
  for (const road_kit::recorded_run &w : kKeep)
    EXPECT_EQ(read(r.dir() + "/" + w.name + "/actual/snapshot"), read(native.dir() + "/" + w.name + "/actual/snapshot"))
        << w.name;

  // The two the runs kept beside the twelve the demonstration ships (the
  // export in the file's order, the table's rows by code).
  std::vector<customer> want = road_kit::customers(native);
  std::sort(want.begin(), want.end());
  ASSERT_EQ(want.size(), 2u + road_kit::shipped_customers().size()) << want[0][0];
  EXPECT_EQ(table_customers(dsn), want);
  EXPECT_EQ(sql_testing::db_rows(dsn, "select count(*) from customer"),
            (sql_testing::rows{{std::to_string(want.size())}}));
  // No native file of the customers: the rows are the file.
  EXPECT_FALSE(fs::exists(r.data() + "/DEM/DEM/Data/CUSTOMER.dat"));
}

// A PostgreSQL cluster of the test's own (sql/testing/pg_cluster.sh in a
// folder of the root's), which the test may stop and start again; stopped
// and removed with the object. why() says why it did not start.
class own_cluster {
 public:
  explicit own_cluster(std::string dir) : dir_(std::move(dir)) {
    ok_ = ctl("start") && !read(dir_ + "/socket").empty();
    if (!ok_) why_ = "PostgreSQL: " + read(dir_ + "/reason");
  }
  ~own_cluster() { ctl("stop"); }
  own_cluster(const own_cluster &) = delete;
  own_cluster &operator=(const own_cluster &) = delete;
  bool ok() const { return ok_; }
  const std::string &why() const { return why_; }
  // The entry of a data source on its database velt.
  std::string socket() const {
    std::string socket = read(dir_ + "/socket");
    while (!socket.empty() && socket.back() == '\n') socket.pop_back();
    return socket;
  }
  std::string entry() const {
    return "Driver = velt_postgresql\nServername = " + socket() +
           "\nDatabase = velt\nUsername = velt\nConnSettings = SET client_encoding TO 'LATIN1'\n";
  }
  // Stopped as an administrator stops it (its sessions ended), and started
  // again.
  bool halt() const { return ctl("halt"); }
  bool resume() const { return ctl("resume"); }
  // The rows of a query through psql, unaligned, one a line.
  std::string query(const std::string &sql) const {
    return road_kit::shell("psql -X -A -t -h " + quote(socket()) + " -U velt -d velt -c " + quote(sql) + " 2>&1");
  }

 private:
  bool ctl(const char *cmd) const {
    return std::system((quote(road_kit::source_dir() + "/sql/testing/pg_cluster.sh") + " " + cmd + " " + quote(dir_) +
                        " >>" + quote(dir_ + ".out") + " 2>&1")
                           .c_str()) == 0;
  }
  std::string dir_, why_;
  bool ok_ = false;
};

// The input process CUSTOMERS of the runtime menu, as a user starts it on
// the root: its key entry in change mode.
void customers(const road_kit::session &s) {
  ASSERT_TRUE(s.wait_for("MENU ENTRY")) << s.screen();
  road_kit::to_customers(s);
  ASSERT_TRUE(s.wait_for("CHG/KEY")) << s.screen();
}

// From CUSTOMERS' key entry: the customer C001 (Alice Andersen of AMS,
// credit limit 1500, ACTIVE) added, then read in change mode: held on the
// screen.
void add_and_hold(const road_kit::session &s) {
  s.keys("M-1");
  ASSERT_TRUE(s.wait_for("Input ADD")) << s.screen();
  s.keys("C001 Tab 'Alice Andersen' Tab AMS Tab 1500 Tab ACTIVE Enter");
  ASSERT_TRUE(s.wait_for("Amsterdam")) << s.screen();
  s.keys("Enter");
  ASSERT_TRUE(s.wait_gone("Alice")) << s.screen();
  s.keys("M-4");
  ASSERT_TRUE(s.wait_for("CHG/KEY")) << s.screen();
  s.keys("C001 Enter");
  ASSERT_TRUE(s.wait_for("Alice Andersen")) << s.screen();
}

// Ends CUSTOMERS and the menu: the engine ends 0 and gives the terminal
// back, without a crash report.
void leave(const road_kit::root &r, const road_kit::session &s) {
  road_kit::from_customers(s);
  ASSERT_TRUE(s.wait_for("MENU ENTRY")) << s.screen();
  s.keys("F2 9");
  EXPECT_EQ(s.exit_code(), 0) << s.screen();
  EXPECT_EQ(s.modes_after(), "icanon echo");
  EXPECT_EQ(read(r.crash_report()), "");
}

// The text with each occurrence of from replaced by to.
std::string replaced(std::string text, const std::string &from, const std::string &to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// The server stopped under a running CUSTOMERS: the change of the record
// on the screen and the next read at key entry fail with the database's
// text on the screen and in the system error log, nothing is taken for
// done, and the engine ends normally. Started again, the next run reads
// the customer as it was. The change fails in its look-up into CITY (the
// kit's records), or, with CITY native, in its rewrite.
TEST(RoadSqlServer, TheServerStoppedUnderTheInputProcess) {
  if (!road_kit::have_tmux()) GTEST_SKIP() << "tmux is not installed";
  SQL_NEED(sql_testing::kPg);
  const struct {
    const char *what;
    std::string records;
  } cases[] = {
      {"the look-up into CITY", sysadm_text()},
      {"the rewrite",
       replaced(sysadm_text(), "CITY\nSYSDIR DRIVER = 6\nSYSDIR FMS GROUP = velt_road", "CITY\nSYSDIR DRIVER = 1")},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    road_kit::root r(false);
    own_cluster pg(r.dir() + "/pg");
    if (!pg.ok()) {
      if (sql_testing::required()) FAIL() << pg.why();
      GTEST_SKIP() << pg.why();
    }
    std::string log;
    ASSERT_TRUE(install_sql_root(r, pg.entry(), &log, c.records)) << log;
    ASSERT_EQ(road_kit::installation_run(r), 0);
    // The statement the stop cut fails with the driver's "connection
    // lost", or, where an earlier statement of the action found it lost,
    // with the failed attempt to connect again ("... was lost and could
    // not be made again").
    const auto lost = [](const std::string &text) {
      return text.find("connection lost") != std::string::npos || text.find("was lost") != std::string::npos;
    };
    {
      road_kit::session s(r.dir());
      ASSERT_TRUE(s.start(quote(road_kit::veltutil()), r.env(odbc_env(r))));
      ASSERT_NO_FATAL_FAILURE(customers(s));
      ASSERT_NO_FATAL_FAILURE(add_and_hold(s));
      ASSERT_TRUE(pg.halt());
      // The change of the record shown, then a read at key entry.
      s.keys("Tab Tab Tab 2500 Enter");
      ASSERT_TRUE(s.wait_for("ERROR - *")) << s.screen();
      EXPECT_TRUE(lost(s.row(23))) << s.screen();
      EXPECT_FALSE(s.has("does not hold this key")) << s.screen();
      const std::string first = read(r.sys_err_log());
      EXPECT_TRUE(lost(first)) << first;
      s.keys("M-4");
      ASSERT_TRUE(s.wait_for("CHG/KEY")) << s.screen();
      s.keys("C001 Enter");
      ASSERT_TRUE(s.wait_for("ERROR - *")) << s.screen();
      EXPECT_TRUE(lost(s.row(23))) << s.screen();
      EXPECT_GT(read(r.sys_err_log()).size(), first.size());
      EXPECT_FALSE(s.has("Alice")) << s.screen();
      ASSERT_NO_FATAL_FAILURE(leave(r, s));
    }
    ASSERT_TRUE(pg.resume());
    road_kit::session s(r.dir());
    ASSERT_TRUE(s.start(quote(road_kit::veltutil()), r.env(odbc_env(r))));
    ASSERT_NO_FATAL_FAILURE(customers(s));
    s.keys("C001 Enter");
    ASSERT_TRUE(s.wait_for("Alice Andersen")) << s.screen();
    EXPECT_TRUE(s.has("1500.00")) << s.screen();
    ASSERT_NO_FATAL_FAILURE(leave(r, s));
    EXPECT_EQ(read(r.sys_err_log()), "");
    EXPECT_EQ(pg.query("select cu_code, cu_credit from customer where cu_code < 'C100'"), "C001|1500.00\n");
  }
}

// The shared proxy database: a remote file server (veltlogin on loopback,
// port 0) over a root of its own, which serves the login proxy (no
// password, no profile) the files of PXY. The service never runs as root:
// a root test runs it as nobody on a root that account owns. Stopped with
// the object.
class proxy_server {
 public:
  proxy_server() {
    const std::string records = read(road_kit::source_dir() + "/data/demo/DEM/sysadm.rec") +
                                "\n[0SA DATABASE]\nDB ID = PXY\nDB APPLICATION = DEM\nDB VERSION = 01\n"
                                "\n[0SA USER]\nUSER ID = PXU\nUSER LOGIN = proxy\n";
    if (!install_sql_root(root_, "", &why_, records)) return;
    std::vector<std::string> argv;
    if (::geteuid() == 0) {
      argv = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
      if (std::system(("chown -R 65534:65534 " + quote(root_.dir())).c_str()) != 0) {
        why_ = "the server's root cannot be given to nobody";
        return;
      }
    }
    argv.push_back(road_kit::veltlogin());
    argv.push_back("--listen=127.0.0.1:0");
    const std::string log = root_.dir() + "/svc.txt", mark = "listening on 127.0.0.1:";
    pid_ = road_kit::start(argv, root_.env(), root_.dir(), root_.dir() + "/svc.out", log);
    for (int i = 0; i < 600 && read(log).find(mark) == std::string::npos; ++i) usleep(50000);
    const std::string text = read(log);
    const size_t at = text.find(mark);
    if (at == std::string::npos) {
      why_ = "the file server did not start: " + text;
      return;
    }
    port_ = text.substr(at + mark.size(), text.find_first_not_of("0123456789", at + mark.size()) - at - mark.size());
  }
  ~proxy_server() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  proxy_server(const proxy_server &) = delete;
  proxy_server &operator=(const proxy_server &) = delete;
  bool ok() const { return !port_.empty(); }
  const std::string &why() const { return why_; }
  const road_kit::root &root() const { return root_; }
  // The fixture's records with the proxy database on this server: PXY's
  // FMS group names the remote driver at proxy@127.0.0.1:port, and its
  // files go to that driver.
  std::string client_records() const {
    std::string t = replaced(sysadm_text(), "DB ID = PXY\n", "DB ID = PXY\nDB FMS GROUP = velt_proxy\n");
    t += "\n[0SA SYSDFLT]\nSD FMS GROUP = velt_proxy\nSD DRIVER = 7\nSD PATH = proxy@127.0.0.1:" + port_ + "\n";
    for (const char *f : {"CUSTOMER", "CITY"})
      t += std::string("\n[0SA SYSDIR]\nSYSDIR DATABASE = PXY\nSYSDIR APPLICATION = DEM\nSYSDIR NAME = ") + f +
           "\nSYSDIR DRIVER = 7\nSYSDIR VERIFY = 0\n";
    return t;
  }

 private:
  road_kit::root root_{false};
  std::string why_, port_;
  pid_t pid_ = -1;
};

// Two engines with data roots of their own on one PostgreSQL database,
// their row locks in the proxy database on the file server: while one
// holds a customer on its change screen, the other's read of it for a
// change is refused with 200530's text; after the first saves its change
// and ends, the second's change goes through, and the row holds both.
TEST(RoadSqlServer, TwoEnginesMeetInTheSharedProxyDatabase) {
  if (!road_kit::have_tmux()) GTEST_SKIP() << "tmux is not installed";
  const char *dsn = sql_testing::kPg;
  SQL_NEED(dsn);
  for (const char *t : {"customer", "city"})
    ASSERT_TRUE(sql_testing::db_exec(dsn, std::string("drop table if exists ") + t));
  proxy_server server;
  ASSERT_TRUE(server.ok()) << server.why();
  road_kit::root a(false), b(false);
  for (const road_kit::root *r : {&a, &b}) {
    std::string log;
    ASSERT_TRUE(install_sql_root(*r, sql_testing::source_entry(dsn), &log, server.client_records())) << log;
    ASSERT_EQ(road_kit::installation_run(*r), 0);
  }
  road_kit::session first(a.dir()), second(b.dir());
  ASSERT_TRUE(first.start(quote(road_kit::veltutil()), a.env(odbc_env(a))));
  ASSERT_TRUE(second.start(quote(road_kit::veltutil()), b.env(odbc_env(b))));
  ASSERT_NO_FATAL_FAILURE(customers(first));
  ASSERT_NO_FATAL_FAILURE(customers(second));
  ASSERT_NO_FATAL_FAILURE(add_and_hold(first));

  second.keys("C001 Enter");
  ASSERT_TRUE(second.wait_for("The record is in use by another user")) << second.screen();
  // Shown for inquiry only.
  EXPECT_TRUE(second.has("Input CHG/INQ")) << second.screen();

  first.keys("Tab Tab Tab 2500 Enter");
  ASSERT_TRUE(first.wait_for("Customer C001 changed")) << first.screen();
  ASSERT_NO_FATAL_FAILURE(leave(a, first));

  // The record shown for inquiry is left for key entry.
  second.keys("Enter");
  ASSERT_TRUE(second.wait_for("Input CHG/KEY")) << second.screen();
  second.keys("C001 Enter");
  ASSERT_TRUE(second.wait_for("2500.00")) << second.screen();
  second.keys("Tab Tab Tab Tab 'ON HOLD' Enter");
  ASSERT_TRUE(second.wait_for("Customer C001 changed")) << second.screen();
  ASSERT_NO_FATAL_FAILURE(leave(b, second));
  // (Beside the customers the demonstration ships, as shipped.)
  std::vector<customer> kept = table_customers(dsn);
  const std::vector<customer> shipped = road_kit::shipped_customers();
  std::erase_if(kept, [&](const customer &c) { return std::find(shipped.begin(), shipped.end(), c) != shipped.end(); });
  EXPECT_EQ(kept, (std::vector<customer>{{"C001", "Alice Andersen", "AMS", "250000", "2"}}));
  // The locks were the server's: neither engine's root has a proxy file.
  for (const road_kit::root *r : {&a, &b}) {
    EXPECT_EQ(read(r->sys_err_log()), "");
    EXPECT_FALSE(fs::exists(r->data() + "/PXY")) << r->data();
  }
  EXPECT_TRUE(fs::exists(server.root().data() + "/PXY/DEM/Data/CUSTOMER.dat"));
  // The server's sessions ended as a client's end ends them.
  EXPECT_EQ(read(server.root().crash_report()), "");
  EXPECT_EQ(read(server.root().sys_err_log()), "");
}

// The demonstration's option 5 over the customers' table, whose database
// refuses the change of C105 (a trigger of the test's): RAISE LIMITS
// raises the ACTIVE customers before it and stops at the refusal; the
// rows of C105 and of every customer after it stay as shipped, and the
// action log, shown and kept, gives each raise, the line of C105 with the
// refusal's message and the summary that the run stopped.
TEST(RoadSqlRaise, ARewriteTheDatabaseRefusesStopsTheRunAndTheLogNamesIt) {
  if (!road_kit::have_tmux()) GTEST_SKIP() << "tmux is not installed";
  SQL_NEED(sql_testing::kLite);
  const char *dsn = sql_testing::kLite;
  for (const char *t : {"customer", "city"})
    ASSERT_TRUE(sql_testing::db_exec(dsn, std::string("drop table if exists ") + t));
  road_kit::root r(false);
  std::string log;
  ASSERT_TRUE(install_sql_root(r, sql_testing::source_entry(dsn), &log)) << log;
  // No spooler answers: the dispatch program keeps the log's print file.
  std::vector<std::string> env = odbc_env(r);
  env.push_back("CUPS_SERVER=" + r.dir() + "/no-spooler.sock");
  {
    road_kit::session s(r.dir());
    ASSERT_TRUE(s.start(quote(road_kit::veltutil()), r.env(env)));
    ASSERT_EQ(s.exit_code(), 0) << s.screen();
  }
  std::string why;
  ASSERT_TRUE(sql_testing::db_exec(dsn,
                                   "create trigger refuse_c105 before update on customer when old.cu_code = 'C105' "
                                   "begin select raise(abort, 'C105 is kept as it is'); end",
                                   &why))
      << why;
  road_kit::session s(r.dir());
  ASSERT_TRUE(s.start(quote(road_kit::veltutil()), r.env(env)));
  ASSERT_TRUE(s.wait_for("2  Demonstration")) << s.screen();
  s.keys("F2 2");
  ASSERT_TRUE(s.wait_for("5  Raise credit limits")) << s.screen();
  s.keys("F2 5");
  ASSERT_TRUE(s.wait_for("Customers of status")) << s.screen();
  s.keys("ACTIVE Tab 10 Enter");
  // The log on the screen; END goes back.
  ASSERT_TRUE(s.wait_for("Stopped: 3 credit limits raised, by 7075.05")) << s.screen();
  EXPECT_TRUE(s.has("CUSTOMER C105 ERROR - The database refused the change")) << s.screen();
  s.keys("F4");
  ASSERT_TRUE(s.wait_for("Raised by             10")) << s.screen();
  s.keys("F4");
  ASSERT_TRUE(s.wait_for("5  Raise credit limits")) << s.screen();
  s.keys("F4");
  ASSERT_TRUE(s.wait_for("9  End")) << s.screen();
  s.keys("F2 9");
  EXPECT_EQ(s.exit_code(), 0) << s.screen();

  // C101 to C103 raised; C105 refused; nothing after it raised.
  std::vector<customer> want = road_kit::shipped_customers();
  std::sort(want.begin(), want.end());
  std::vector<std::string> raised;
  for (customer &c : want) {
    if (c[4] != "1" || c[0] >= "C105") continue;
    c[3] = std::to_string((std::stol(c[3]) * 110 + 50) / 100);
    raised.push_back(c[0]);
  }
  ASSERT_EQ(raised, (std::vector<std::string>{"C101", "C102", "C103"}));
  EXPECT_EQ(table_customers(dsn), want);

  std::vector<std::string> prints;
  std::error_code ec;
  for (const auto &e : fs::recursive_directory_iterator(r.data() + "/PRINT", ec))
    if (e.is_regular_file() && e.path().extension() != ".cfg" && e.path().extension() != ".log")
      prints.push_back(read(e.path().string()));
  ASSERT_EQ(prints.size(), 1u);
  const std::string &p = prints[0];
  for (const std::string &c : raised) EXPECT_NE(p.find("CUSTOMER " + c), std::string::npos) << c << "\n" << p;
  // The refused customer's line gives the refusal; no line after it a
  // raise; the summary last.
  const size_t refused = p.find("CUSTOMER C105");
  ASSERT_NE(refused, std::string::npos) << p;
  const std::string line = p.substr(refused, p.find('\n', refused) - refused);
  EXPECT_NE(line.find(" ERROR - The database refused the change"), std::string::npos) << line;
  EXPECT_EQ(line.find("ERROR - ERROR"), std::string::npos) << line;
  const size_t end = p.find("\nEnd of run ", refused);
  ASSERT_NE(end, std::string::npos) << p;
  EXPECT_EQ(p.find("\nRecord ", refused), std::string::npos) << "a record after the refused one\n" << p;
  EXPECT_NE(p.find("Stopped: 3 credit limits raised, by 7075.05", end), std::string::npos) << p;
}

}  // namespace
