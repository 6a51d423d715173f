// The demonstration's menu from VELT MENU's option 2 on a fresh root:
// its five options in order, the cities' screen, and the customer list,
// whose print file PRINT ON SCREEN shows before it is handed to the
// print dispatch program (which keeps it here: no printer is set up), its
// lines holding every customer the export gives once and the total of
// their credit limits; option 4's query, its selection typed, and the
// customers it finds.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "tests/road_kit.h"

namespace {

// The print files under the root's PRINT folder (option and log files
// aside), each as text.
std::vector<std::string> print_files(const road_kit::root &r) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto &e : std::filesystem::recursive_directory_iterator(r.data() + "/PRINT", ec))
    if (e.is_regular_file() && e.path().extension() != ".cfg" && e.path().extension() != ".log")
      out.push_back(road_kit::read(e.path().string()));
  return out;
}

// Cents as the report shows an amount: units, a point and two digits.
std::string amount(long cents) {
  char b[32];
  std::snprintf(b, sizeof b, "%ld.%02ld", cents / 100, cents % 100);
  return b;
}

// The root through its installation run, then veltutil on it in the
// session, VELT MENU's option 2 typed: the demonstration's menu shown.
// Under ASSERT_NO_FATAL_FAILURE.
void open_demonstration(const road_kit::root &r, road_kit::session &s) {
  ASSERT_TRUE(r.ok()) << r.log();
  ASSERT_EQ(road_kit::installation_run(r), 0);
  ASSERT_TRUE(s.start(road_kit::quote(road_kit::veltutil()), r.env()));
  ASSERT_TRUE(s.wait_for("2  Demonstration")) << s.screen();
  s.keys("F2 2");
  ASSERT_TRUE(s.wait_for("5  Raise credit limits")) << s.screen();
}

TEST(DemoMenu, OptionTwoOpensTheDemonstrationAndItsCustomerListIsPrinted) {
  if (!road_kit::have_tmux()) GTEST_SKIP() << "tmux is not installed";
  road_kit::root r;
  road_kit::session s(r.dir());
  ASSERT_NO_FATAL_FAILURE(open_demonstration(r, s));
  const std::vector<std::string> options = {"1  Customers", "2  Cities", "3  Customer list", "4  Find customers",
                                            "5  Raise credit limits"};
  for (size_t i = 0; i < options.size(); ++i)
    EXPECT_EQ(s.row(5 + static_cast<int>(i)), std::string(10, ' ') + options[i]);
  // The cities' screen, and back.
  s.keys("F2 2");
  ASSERT_TRUE(s.wait_for("Cities")) << s.screen();
  ASSERT_TRUE(s.wait_gone("Raise credit limits")) << s.screen();
  s.keys("F4");
  ASSERT_TRUE(s.wait_for("Raise credit limits")) << s.screen();
  // The customer list: its first page on the screen, then back.
  s.keys("F2 3");
  ASSERT_TRUE(s.wait_for("Print file")) << s.screen();
  EXPECT_TRUE(s.has("Customer list")) << s.screen();
  EXPECT_TRUE(s.has("C101   Nordic Timber")) << s.screen();
  s.keys("F4");
  ASSERT_TRUE(s.wait_for("Raise credit limits")) << s.screen();
  s.keys("F4");
  ASSERT_TRUE(s.wait_for("9  End")) << s.screen();
  s.keys("F2 9");
  EXPECT_EQ(s.exit_code(), 0);
  EXPECT_EQ(road_kit::read(r.sys_err_log()), "");

  const std::vector<road_kit::customer> shipped = road_kit::customers(r);
  ASSERT_EQ(shipped, road_kit::shipped_customers());
  const std::vector<std::string> prints = print_files(r);
  ASSERT_EQ(prints.size(), 1u);
  const std::string &p = prints[0];
  // The shipped cities' names, which the lines give for the code.
  const std::map<std::string, std::string> cities = {
      {"AMS", "Amsterdam"}, {"BER", "Berlin"}, {"LIS", "Lisbon"}, {"OSL", "Oslo"}};
  long total = 0;
  for (const road_kit::customer &c : shipped) {
    ASSERT_EQ(c.size(), 5u) << c[0];
    total += std::stol(c[3]);
    const std::string code = c[0] + std::string(7 - c[0].size(), ' ') + c[1];
    const size_t at = p.find(code);
    ASSERT_NE(at, std::string::npos) << code << "\n" << p;
    EXPECT_EQ(p.find(code, at + 1), std::string::npos) << code;
    const std::string line = p.substr(at, p.find('\n', at) - at);
    const std::string city = cities.at(c[2]);
    EXPECT_NE(line.find(" " + city + std::string(12 - city.size(), ' ') + " " + amount(std::stol(c[3])) + " "),
              std::string::npos)
        << line;
  }
  EXPECT_NE(p.find("Total"), std::string::npos) << p;
  EXPECT_NE(p.find(" " + amount(total)), std::string::npos) << p;
}

}  // namespace

// Option 5 on a root whose system parameters keep the print files (print
// mode KEEP, as the action-log road's fixture gives them): ACTIVE and 10
// raise the credit limit of every ACTIVE customer by a tenth, rounded to
// the cent, and no other; the action log printed holds a line for each
// customer raised.
TEST(DemoMenu, RaiseCreditLimitsRaisesTheStatusTypedAndLogsEachCustomer) {
  if (!road_kit::have_tmux()) GTEST_SKIP() << "tmux is not installed";
  namespace fs = std::filesystem;
  const std::string added = fs::temp_directory_path() / ("velt_raise_added_" + std::to_string(::getpid()));
  fs::create_directories(added + "/0SA");
  fs::copy_file(road_kit::source_dir() + "/tests/fixtures/alog/sources/0SA/sysparm.rec", added + "/0SA/sysparm.rec",
                fs::copy_options::overwrite_existing);
  road_kit::root r(true, added);
  fs::remove_all(added);
  road_kit::session s(r.dir());
  ASSERT_NO_FATAL_FAILURE(open_demonstration(r, s));
  s.keys("F2 5");
  ASSERT_TRUE(s.wait_for("Customers of status")) << s.screen();
  s.keys("ACTIVE Tab 10 Enter");
  ASSERT_TRUE(s.wait_for("Raised by             10")) << s.screen();
  s.keys("F4");
  ASSERT_TRUE(s.wait_for("5  Raise credit limits")) << s.screen();
  s.keys("F4");
  ASSERT_TRUE(s.wait_for("9  End")) << s.screen();
  s.keys("F2 9");
  EXPECT_EQ(s.exit_code(), 0);
  EXPECT_EQ(road_kit::read(r.sys_err_log()), "");

  std::vector<road_kit::customer> want = road_kit::shipped_customers();
  std::vector<std::string> lines;
  for (road_kit::customer &c : want) {
    if (c[4] != "1") continue;
    const long before = std::stol(c[3]), after = (before * 110 + 50) / 100;
    lines.push_back("CUSTOMER " + c[0] + " CREDIT LIMIT RAISED");
    c[3] = std::to_string(after);
  }
  EXPECT_EQ(road_kit::customers(r), want);
  const std::vector<std::string> prints = print_files(r);
  ASSERT_EQ(prints.size(), 1u);
  // The log's lines, their blanks run together and in capitals.
  std::string log;
  bool blank = false;
  for (char ch : prints[0]) {
    if (ch == ' ') {
      blank = true;
      continue;
    }
    if (blank && !log.empty() && log.back() != '\n' && ch != '\n') log += ' ';
    blank = false;
    log += static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  }
  for (const std::string &l : lines) EXPECT_NE(log.find(l), std::string::npos) << l << "\n" << prints[0];
  size_t logged = 0;
  for (size_t at = 0; (at = log.find("CREDIT LIMIT RAISED", at)) != std::string::npos; ++at) ++logged;
  EXPECT_EQ(logged, lines.size()) << prints[0];
}

// Option 4 on a fresh root, run again for each selection: the statements'
// comparands typed on QSLCT EDIT's rows (TAB to the comparand, ENTER
// takes the row), END runs the query, and FOUND CUSTOMERS lists exactly
// the shipped customers the selection gives, one a row, in name order, the
// message line saying they are the selection's (or that there are none).
// Status A (ACTIVE by its first letter) and city OSL; the credit limits
// from 10000 to 30000 (GE and LE); a status no token begins with. After
// the first, option 3 prints the customer list over the same query: those
// customers alone.
TEST(DemoMenu, FindCustomersListsTheSelectionInNameOrder) {
  if (!road_kit::have_tmux()) GTEST_SKIP() << "tmux is not installed";
  road_kit::root r;
  road_kit::session s(r.dir());
  ASSERT_NO_FATAL_FAILURE(open_demonstration(r, s));
  using pick = bool (*)(const road_kit::customer &);
  const struct {
    const char *name, *keys, *typed;
    pick picked;
  } cases[] = {
      {"status A and city OSL", "Tab A Enter Tab OSL Enter", "CU CITY                1  OSL",
       [](const road_kit::customer &c) { return c[4] == "1" && c[2] == "OSL"; }},
      {"credit limits from 10000 to 30000", "Enter Enter Tab 10000 Enter Tab 30000 Enter",
       "CU CREDIT              4  30000",
       [](const road_kit::customer &c) { return std::stol(c[3]) >= 1000000 && std::stol(c[3]) <= 3000000; }},
      {"status X", "Tab X Enter", "CU STATUS              1  X", [](const road_kit::customer &) { return false; }},
  };
  auto line_of = [](const road_kit::customer &c) {
    return std::string(10, ' ') + c[0] + std::string(7 - c[0].size(), ' ') + c[1];
  };
  bool listed = false;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    s.keys("F2 4");
    ASSERT_TRUE(s.wait_for("CU CREDIT              4")) << s.screen();
    EXPECT_EQ(s.row(3), " 1          CU STATUS              1") << s.screen();
    EXPECT_EQ(s.row(4), " 2          CU CITY                1") << s.screen();
    s.keys(c.keys);
    ASSERT_TRUE(s.wait_for(c.typed)) << s.screen();
    s.keys("F4");
    ASSERT_TRUE(s.wait_gone("CU CREDIT")) << s.screen();

    std::vector<road_kit::customer> want;
    for (const road_kit::customer &k : road_kit::shipped_customers())
      if (c.picked(k)) want.push_back(k);
    std::sort(want.begin(), want.end(), [](const auto &a, const auto &b) { return a[1] < b[1]; });
    if (want.empty()) {
      ASSERT_TRUE(s.wait_for("Your selection found no customer: F4 returns")) << s.screen();
    } else {
      ASSERT_TRUE(s.wait_for("The customers your selection found, by name: F2 3 lists them")) << s.screen();
    }
    for (size_t i = 0; i < want.size(); ++i) {
      const std::string row = s.row(5 + static_cast<int>(i));
      EXPECT_EQ(row.rfind(line_of(want[i]), 0), 0u) << row << "\n" << s.screen();
      EXPECT_NE(row.find(" " + want[i][2] + "  " + amount(std::stol(want[i][3]))), std::string::npos) << row;
    }
    for (const road_kit::customer &k : road_kit::shipped_customers()) {
      if (c.picked(k)) continue;
      EXPECT_FALSE(s.has(k[1])) << k[1] << "\n" << s.screen();
    }
    if (!want.empty() && !listed) {
      // The customer list over the same query.
      listed = true;
      s.keys("F2 3");
      ASSERT_TRUE(s.wait_for("Print file")) << s.screen();
      long total = 0;
      for (const road_kit::customer &k : want) {
        EXPECT_TRUE(s.has(k[0] + std::string(7 - k[0].size(), ' ') + k[1])) << s.screen();
        total += std::stol(k[3]);
      }
      EXPECT_TRUE(s.has(" " + amount(total))) << s.screen();
      for (const road_kit::customer &k : road_kit::shipped_customers()) {
        if (c.picked(k)) continue;
        EXPECT_FALSE(s.has(k[1])) << k[1] << "\n" << s.screen();
      }
      s.keys("F4");
      ASSERT_TRUE(s.wait_for(line_of(want.back()))) << s.screen();
    }
    s.keys("F4");
    ASSERT_TRUE(s.wait_for("5  Raise credit limits")) << s.screen();
  }
  s.keys("F4");
  ASSERT_TRUE(s.wait_for("9  End")) << s.screen();
  s.keys("F2 9");
  EXPECT_EQ(s.exit_code(), 0);
  EXPECT_EQ(road_kit::read(r.sys_err_log()), "");
}
