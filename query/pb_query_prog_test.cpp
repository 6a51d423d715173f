// velt_query run as a separate process: a small query's reports, one a
// line, in memory and through the work files, and its bad arguments.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/testing/test_files.h"
#include "core/testing/test_paths.h"

namespace {
namespace pb_query_prog_test {

struct prog_run {
  int exit = -1;
  std::string out, err;
};

prog_run run_query(const std::string &dir, std::vector<std::string> args, const std::string &run_mem) {
  args.insert(args.begin(), velt_test_bin("query/velt_query"));
  std::vector<std::string> envs = {std::string("VELT_TEST_BIN_DIR=") + velt_test_bin_dir(),
                                   std::string("VELT_SOURCE_DIR=") + velt_test_source_dir()};
  if (!run_mem.empty()) envs.push_back("VELT_RUN_MEM=" + run_mem);
  if (const char *asan = std::getenv("ASAN_OPTIONS")) envs.push_back(std::string("ASAN_OPTIONS=") + asan);
  prog_run r;
  const pid_t pid = velt_test::spawn_to_files(args, envs, dir, dir + "/q.out", dir + "/q.err");
  int status = 0;
  if (pid > 0 && waitpid(pid, &status, 0) == pid) r.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.out = velt_test::read_file(dir + "/q.out");
  r.err = velt_test::read_file(dir + "/q.err");
  return r;
}

TEST(VeltQuery, PrintsTheReportsOfASmallQueryOneALine) {
  const std::string dir = velt_test::make_temp_dir("velt_query");
  ASSERT_FALSE(dir.empty());
  std::ofstream(dir + "/rows") << "000001 B 5 X\n000002 AA 3 Y\n000003 AA 7 X\n000004 MM 1 X\n"
                                  "000005 B 9 X\n000006 AA 7 X\n000007 AA 2 X\n";
  const std::vector<std::string> args = {"QPROG", "rows",     "-s", "PA GROUP,6,MM", "-s", "PA TEXT,6,Y",
                                         "-k",    "PA GROUP", "-k", "PA AMOUNT-"};
  // Group starts and ends by level, the records by group then amount
  // descending; the same lines in memory and through the work files (room
  // for one entry a run).
  const std::string want =
      "200620 0\n200620 1\n200620 2\n200350 000003 AA 7\n200350 000006 AA 7\n200370 2\n200620 2\n"
      "200350 000007 AA 2\n200370 2\n200370 1\n200620 1\n200620 2\n200350 000005 B 9\n200370 2\n200620 2\n"
      "200350 000001 B 5\n200370 2\n200370 1\n200370 0\n200360\n";
  for (const char *mem : {"", "65280", "1"}) {
    SCOPED_TRACE(mem);
    const prog_run r = run_query(dir, args, mem);
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(r.out, want);
  }
  // A selection that finds nothing ends the first read, no group report.
  const prog_run none = run_query(dir, {"QNONE", "rows", "-s", "PA GROUP,1,ZZ"}, "");
  EXPECT_EQ(none.exit, 0) << none.err;
  EXPECT_EQ(none.out, "200360\n");
  // Bad arguments: a clear error, exit 2.
  const struct {
    std::vector<std::string> args;
    const char *err;
  } bad[] = {{{"QBAD"}, "usage"},
             {{"QBAD", "missing"}, "cannot be read"},
             {{"QBAD", "rows", "-s", "PA GROUP"}, "usage"},
             {{"QBAD", "rows", "-s", "PA GROUP,9,X"}, "usage"},
             {{"QBAD", "rows", "-x", "y"}, "usage"}};
  for (const auto &b : bad) {
    const prog_run r = run_query(dir, b.args, "");
    EXPECT_EQ(r.exit, 2) << b.args.size();
    EXPECT_NE(r.err.find(b.err), std::string::npos) << r.err;
  }
  std::filesystem::remove_all(dir);
}

}  // namespace pb_query_prog_test
}  // namespace
