// The action log on an installed root: CHECK CUSTOMERS, an action process
// of the demonstration's application added by the fixture
// (tests/fixtures/alog/sources), warns of each of its customers (the
// fixture's fifty, then the twelve the demonstration ships);
// when its run ends, CONSTRAIN ALOG ID shows the run's log and its child
// STANDARD ACTION LOG prints it, a line of the print file for each
// message: the label, the primary file, the record's key and, one blank
// after the key, the text.
// The fixture's system parameters keep the print file (print mode KEEP).
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/road_kit.h"

namespace {

// The print files the runs left under the root, each as text.
std::vector<std::string> alog_print_files(const road_kit::root &r) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto &e : std::filesystem::recursive_directory_iterator(r.data() + "/PRINT", ec))
    if (e.is_regular_file() && e.path().extension() != ".cfg") out.push_back(road_kit::read(e.path().string()));
  return out;
}

std::string padded(std::string s, size_t n) {
  s.resize(n, ' ');
  return s;
}

// A root with the fixture's sources, after its installation run.
class AlogRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(r.ok()) << r.log();
    const road_kit::run_out first = road_kit::run({road_kit::runprobe()}, r.env(), r.dir());
    ASSERT_EQ(first.code, 0) << first.out << first.err;
  }
  road_kit::root r{true, road_kit::source_dir() + "/tests/fixtures/alog/sources"};
};

TEST_F(AlogRoad, EachCustomersMessageIsPrintedOnceThroughTheLogsOwnProcesses) {
  const road_kit::run_out run =
      road_kit::run({road_kit::runprobe(), "-d=DEM", "-a=DEM", "-t=Action", "-p=CHECK_CUSTOMERS"}, r.env(), r.dir());
  EXPECT_EQ(run.code, 0) << run.out << run.err;
  const auto lines = [&](const std::string &start) {
    int n = 0;
    for (size_t at = run.out.find(start); at != std::string::npos; at = run.out.find(start, at + 1))
      if (at == 0 || run.out[at - 1] == '\n') ++n;
    return n;
  };
  EXPECT_EQ(lines("start 4 0LA 00 CONSTRAIN ALOG ID kind=2 "), 1) << run.out;
  EXPECT_EQ(lines("end 4 0LA 00 CONSTRAIN ALOG ID kind=2 family=2 parent=DEM/CHECK CUSTOMERS status=2 "), 1) << run.out;
  EXPECT_EQ(lines("end 3 0LA 00 STANDARD ACTION LOG kind=0 "), 1) << run.out;
  EXPECT_EQ(lines("end 4 DEM 01 CHECK CUSTOMERS "), 1) << run.out;
  EXPECT_EQ(run.out.find("syserr"), std::string::npos) << run.out;
  EXPECT_EQ(road_kit::read(r.sys_err_log()), "");
  const std::vector<std::string> prints = alog_print_files(r);
  ASSERT_EQ(prints.size(), 1u);
  // Every line printed is a line of the log.
  std::vector<std::string> logged;
  for (size_t at = 0; at < prints[0].size();) {
    size_t end = prints[0].find('\n', at);
    if (end == std::string::npos) end = prints[0].size();
    std::string l = prints[0].substr(at, end - at);
    while (!l.empty() && (l.back() == '\f' || l.back() == ' ')) l.pop_back();
    if (!l.empty()) logged.push_back(l);
    at = end + 1;
  }
  std::vector<std::string> codes;
  for (int i = 1; i <= 50; ++i) {
    char code[16];
    std::snprintf(code, sizeof code, "C%03d", i);
    codes.push_back(code);
  }
  for (const road_kit::customer &c : road_kit::shipped_customers()) codes.push_back(c[0]);
  ASSERT_EQ(logged.size(), codes.size()) << prints[0];
  for (size_t i = 0; i < codes.size(); ++i)
    EXPECT_EQ(logged[i], padded("Record", 18) + " CUSTOMER " + codes[i] + " WARNING - Customer checked");
}

// With action-log option 1 the run's messages are shown by ACTION LOG,
// the first at once, the next at NEXT RECORD; END leaves it, and the run
// ends with 2, nothing printed.
TEST_F(AlogRoad, WithOptionOneTheActionLogShowsTheMessages) {
  const road_kit::run_out run =
      road_kit::run({road_kit::runprobe(), "-d=DEM", "-a=DEM", "-t=Action", "-p=CHECK_CUSTOMERS_ON_SCREEN"},
                    r.env({"VELT_RUNPROBE_KEYS=NEXT RECORD,END", "VELT_RUNPROBE_SCREEN=1"}), r.dir());
  EXPECT_EQ(run.code, 0) << run.out << run.err;
  // The invocations and the rows of the log's screens.
  std::string shown;
  for (size_t at = 0; at < run.out.size();) {
    size_t end = run.out.find('\n', at);
    if (end == std::string::npos) end = run.out.size();
    const std::string l = run.out.substr(at, end - at);
    if (l.rfind("start ", 0) == 0 || l.rfind("end ", 0) == 0) shown += l.substr(0, l.find(" kind=")) + "\n";
    if (l.rfind("row 4 ", 0) == 0 || l.rfind("row 6 ", 0) == 0) shown += l + "\n";
    at = end + 1;
  }
  EXPECT_EQ(shown,
            "start 4 DEM 01 CHECK CUSTOMERS ON SCREEN\n"
            "start 2 0LA 00 ACTION LOG\n"
            "row 4  Line 1\n"
            "row 6  WARNING - Customer checked\n"
            "row 4  Line 2\n"
            "row 6  WARNING - Customer checked\n"
            "end 2 0LA 00 ACTION LOG\n"
            "end 4 DEM 01 CHECK CUSTOMERS ON SCREEN\n");
  EXPECT_NE(run.out.find("end 4 DEM 01 CHECK CUSTOMERS ON SCREEN kind=2 family=1 parent=- status=2 "),
            std::string::npos)
      << run.out;
  EXPECT_EQ(run.out.find("syserr"), std::string::npos) << run.out;
  EXPECT_EQ(road_kit::read(r.sys_err_log()), "");
  EXPECT_TRUE(alog_print_files(r).empty());
}

}  // namespace
