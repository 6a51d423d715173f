// The compile of a file through dd_compile, on design files of the native
// driver: the stored FILE, ELEMENT and INITIAL records and the messages.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "core/com.h"
#include "core/ss_path.h"
#include "core/ut.h"
#include "dict/dd.h"
#include "dict/dd_elem.h"
#include "dict/testing/dd_files.h"

using namespace dd_testing;

namespace {

std::string summary_path() {
  FDB fdb{};
  INIT_SRC_PATH(&fdb, "TST", "00", "SUMMARY", kPathData);
  const len_str *p = ss_bld_path(&fdb.path, nullptr, &com->inst_paths[1], nullptr, nullptr);
  return p != nullptr ? std::string(p->str.get()) : std::string();
}

std::string slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string pad(const char *s, size_t n) {
  std::string r(s);
  r.resize(n, ' ');
  return r;
}

class FileCompile : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("DD_SUMMARY_FILE");
    unsetenv("VELT_ALLOW_MISALIGNS");
    ASSERT_NO_FATAL_FAILURE(empty_app("TST"));
    ASSERT_NO_FATAL_FAILURE(std_domains("TST"));
  }
  void TearDown() override { unsetenv("DD_SUMMARY_FILE"); }
};

TEST_F(FileCompile, OrdersGivesTheSummaryExample) {
  ASSERT_NO_FATAL_FAILURE(orders("TST"));
  setenv("DD_SUMMARY_FILE", "1", 1);
  std::remove(summary_path().c_str());
  velt::dd_outcome o = velt::dd_compile("TST", "00", "ORDERS");
  EXPECT_TRUE(o.written);
  EXPECT_FALSE(o.fatal);
  EXPECT_EQ(numbers(o), "");
  const std::string no = pad("ORDER NO", 22);
  const std::string name = pad("ORDER NAME", 22);
  const std::string expected =
      "1\n"
      "FILE:  ORDERS   1 3 0 12 0 1 2\n"
      "KEY:  " +
      no +
      " + 0 21 1\n"
      "SEGMENT:  " +
      no + " + 1 0 2 8\n" + no + " 1 5 0 2\n" + name + " 1 1 2 10\n" +
      "000020202020202020202020\n"
      "000020202020202020202020\n";
  EXPECT_EQ(slurp(summary_path()), expected);
}

}  // namespace
