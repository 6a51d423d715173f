// The test program velt_ddc run as its own process: the fixture written
// into a data root, then compiles there by name, each with its exit status
// and its MESSAGE2 lines.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/testing/test_paths.h"
#include "dict/testing/dd_files.h"
#include "native/testing/native_testing.h"

namespace {

using dd_testing::run_result;

run_result run(const std::string &args, const char *env = "") {
  return dd_testing::run_command(std::string(env) + VELT_DDC + " " + args + " 2>/dev/null");
}

TEST(Ddc, WritesTheFixtureThenCompilesByName) {
  const std::string root = velt_test::scratch_dir();
  ASSERT_FALSE(root.empty());
  ASSERT_EQ(run(root + " write").status, 0);
  struct row {
    const char *args;
    int status;
    const char *line;  // a line the output holds, or ""
  };
  const row rows[] = {
      {"TST ORDERS", 0, "ORDERS   (file)\n"},
      {"TST ORDERS", 0, ""},  // up to date
      {"TST ALLTYPES", 0, "A GROUP                (group header)"},
      {"TST VARLEN", 0, ""},
      {"TST BIG", 0, ""},
      {"TST '*'", 0, "WNAME                  (work field)"},
      {"TST ''", 0, ""},
      {"TST NOSUCH", 1, "100250 3 NOSUCH: ERROR - The file has no RECORD design record\n"},
      {"XYZ ORDERS", 3, ""},  // no such application
  };
  for (const row &w : rows) {
    SCOPED_TRACE(w.args);
    const run_result r = run(root + " " + w.args);
    EXPECT_EQ(r.status, w.status) << r.out;
    EXPECT_NE(r.out.find(w.line), std::string::npos) << r.out;
  }
  // Asked for, the SUMMARY of a file compiled though it is up to date.
  EXPECT_EQ(run(root + " TST ORDERS", "DD_SUMMARY_FILE=1 ").status, 0);
  std::ifstream sum(root + "/00/TST/Data/SUMMARY");
  std::stringstream text;
  text << sum.rdbuf();
  EXPECT_NE(text.str().find("ORDERS"), std::string::npos) << text.str();
  EXPECT_EQ(run(root + " TS").status, 2);
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
}

}  // namespace
