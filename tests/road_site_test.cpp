// A site's own records of system administration given to
// scripts/install.sh: written into the new root after the kit, so that a
// site's FMS group (SYSDFLT) and directory records (SYSDIR) need no other
// tool, and the records the kit ships for a file they send to a database
// go into its table; a records file that does not read fails the
// installation with the fault.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "sql/testing/sql_testing.h"
#include "tests/road_kit.h"

namespace {

using road_kit::quote;
using road_kit::read;

// install.sh of the build's kit into r's root with the records file: its
// exit code, its output in *out. The data source velt_road is the SQL
// tests' PostgreSQL database, by an odbc.ini of r's folder.
int install(const road_kit::root &r, const std::string &records, std::string *out) {
  const std::string log = r.dir() + "/install.out";
  std::ofstream(r.dir() + "/odbc.ini") << "[velt_road]\n" << sql_testing::source_entry(sql_testing::kPg);
  const int code =
      std::system(("ODBCSYSINI=" + quote(sql_testing::tmp_dir()) + " ODBCINI=" + quote(r.dir() + "/odbc.ini") + " " +
                   quote(road_kit::source_dir() + "/scripts/install.sh") + " " + quote(road_kit::build_dir()) + " " +
                   quote(r.data()) + " " + quote(records) + " >" + quote(log) + " 2>&1")
                      .c_str());
  *out = read(log);
  return WIFEXITED(code) ? WEXITSTATUS(code) : -1;
}

// The README's records of a site that keeps DEM's CUSTOMER and CITY in
// PostgreSQL: installed twice over one root, the group and directory
// records are the site's, once each, and the cities the kit ships are the
// table's rows, once each; the flat utilities then refuse the file.
TEST(RoadSite, ASitesRecordsAreInstalledWithTheKit) {
  SQL_NEED(sql_testing::kPg);
  for (const char *t : {"customer", "city"})
    ASSERT_TRUE(sql_testing::db_exec(sql_testing::kPg, std::string("drop table if exists ") + t));
  road_kit::root r(false);
  ASSERT_TRUE(r.ok());
  const std::string records = road_kit::source_dir() + "/tests/fixtures/sql/DEM/sysadm.rec";
  std::string out;
  for (int pass = 0; pass < 2; ++pass) {
    ASSERT_EQ(install(r, records, &out), 0) << out;
    const std::string groups = road_kit::exported(r, "0SA/Data", "SYSDFLT");
    EXPECT_EQ(groups.substr(0, 9), "velt_road") << groups;
    EXPECT_EQ(std::count(groups.begin(), groups.end(), '\n'), 1) << groups;
    EXPECT_NE(groups.find("dsn=velt_road: proxy_db=PXY:"), std::string::npos) << groups;
    const std::string dirs = road_kit::exported(r, "0SA/Data", "SYSDIR");
    const size_t at = dirs.find("DEMDEM  CUSTOMER");
    ASSERT_NE(at, std::string::npos) << dirs;
    EXPECT_EQ(dirs.find("DEMDEM  CUSTOMER", at + 1), std::string::npos) << dirs;
    EXPECT_EQ(dirs.substr(at + 20, 12), std::string("\x06\0velt_road ", 12));
    EXPECT_EQ(sql_testing::db_rows(sql_testing::kPg, "select ct_code from city order by ct_code"),
              (sql_testing::rows{{"AMS"}, {"BER"}, {"LIS"}, {"OSL"}}))
        << "pass " << pass;
  }
  const road_kit::run_out e =
      road_kit::run({road_kit::veltutil(), "-e=" + r.data() + "/DEM/DEM/Data/CUSTOMER"}, r.env(), r.dir());
  EXPECT_EQ(e.code, 1);
  EXPECT_NE(e.err.find("keeps DEM/DEM/CUSTOMER in a database (driver type 6)"), std::string::npos) << e.err;

  // A records file with a field the dictionary lacks names its line.
  road_kit::root bad(false);
  ASSERT_TRUE(bad.ok());
  const std::string wrong = bad.dir() + "/site.rec";
  std::ofstream(wrong) << "[0SA SYSDFLT]\nSD FMS GROUP = velt_site\nSD NO SUCH FIELD = 6\n";
  EXPECT_EQ(install(bad, wrong, &out), 1) << out;
  EXPECT_NE(out.find("site.rec:3"), std::string::npos) << out;
  EXPECT_NE(out.find("could not be written into"), std::string::npos) << out;
}

}  // namespace
