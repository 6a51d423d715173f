// The demonstration's menu from VELT MENU's option 2 on a fresh root:
// its five options in order, the cities' screen, and the customer list,
// whose print file PRINT ON SCREEN shows before it is handed to the
// print dispatch program (which keeps it where no spooler answers, and
// hands it to a private scheduler's printer where one does), its lines
// holding every customer the export gives once in city order, each city's
// subtotal and the total of the credit limits; option 4's query, its
// selection typed, and the customers it finds.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "query/testing/pm_cups.h"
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

// From the demonstration's menu back to VELT MENU and out: the program
// ends well, with no system error logged. Under ASSERT_NO_FATAL_FAILURE.
void close_demonstration(road_kit::session &s, const road_kit::root &r) {
  s.keys("F4");
  ASSERT_TRUE(s.wait_for("9  End")) << s.screen();
  s.keys("F2 9");
  EXPECT_EQ(s.exit_code(), 0);
  EXPECT_EQ(road_kit::read(r.sys_err_log()), "");
}

// The customer list's lines as they come back from its print file (or a
// printer's copy): under the standard page heading (its title and page
// number), every customer of the export once, with its city's name, its
// credit limit and its status, the customers in the order of their city
// (their codes in order within it), after the last of a city its subtotal
// line, and the total of every limit at the end.
void expect_customer_list(const std::string &p, const std::vector<road_kit::customer> &shipped) {
  EXPECT_NE(p.find("\n                                 Customer list\n"), std::string::npos) << p;
  EXPECT_NE(p.find("Page 00001\n"), std::string::npos) << p;
  // The shipped cities' names, which the lines give for the code.
  const std::map<std::string, std::string> cities = {
      {"AMS", "Amsterdam"}, {"BER", "Berlin"}, {"LIS", "Lisbon"}, {"OSL", "Oslo"}};
  std::map<std::string, std::vector<const road_kit::customer *>> by_city;
  long total = 0;
  for (const road_kit::customer &c : shipped) {
    ASSERT_EQ(c.size(), 5u) << c[0];
    by_city[c[2]].push_back(&c);
    total += std::stol(c[3]);
  }
  size_t from = 0;
  for (const auto &[code, custs] : by_city) {
    const std::string city = cities.at(code);
    long sub = 0;
    for (const road_kit::customer *c : custs) {
      const std::string head = (*c)[0] + std::string(7 - (*c)[0].size(), ' ') + (*c)[1];
      const size_t at = p.find("\n" + head);
      ASSERT_NE(at, std::string::npos) << head << "\n" << p;
      EXPECT_EQ(p.find("\n" + head, at + 1), std::string::npos) << head;
      EXPECT_GT(at, from) << head << " out of its city's order\n" << p;
      from = at;
      const std::string line = p.substr(at + 1, p.find('\n', at + 1) - at - 1);
      const std::string status = (*c)[4] == "1" ? "ACTIVE" : (*c)[4] == "2" ? "ON HOLD" : "CLOSED";
      EXPECT_NE(line.find(" " + city + std::string(12 - city.size(), ' ') + " " + amount(std::stol((*c)[3])) + " "),
                std::string::npos)
          << line;
      EXPECT_EQ(line.substr(63), status) << line;
      sub += std::stol((*c)[3]);
    }
    // The city's subtotal follows its last customer, under the limits.
    const std::string label = "       Subtotal " + city;
    const std::string want = label + std::string(51 - label.size(), ' ') + amount(sub) + "\n";
    const size_t at = p.find("\n" + want);
    EXPECT_NE(at, std::string::npos) << want << p;
    EXPECT_GT(at, from) << want << p;
    EXPECT_EQ(p.find("\n" + label, at + 1), std::string::npos) << want;
    from = at;
  }
  const std::string want = "       Total" + std::string(39, ' ') + amount(total);
  const size_t at = p.find("\n" + want);
  EXPECT_NE(at, std::string::npos) << want << "\n" << p;
  EXPECT_GT(at, from) << p;
}

// Option 3 from the menu: the first page of the list on the screen
// (PRINT ON SCREEN), END hands it on; back to VELT MENU and out.
void run_customer_list(road_kit::session &s, const road_kit::root &r) {
  s.keys("F2 3");
  ASSERT_TRUE(s.wait_for("END (Ctrl-E or F4) done, CANCEL (F1 F4) discards")) << s.screen();
  EXPECT_TRUE(s.has("Customer list")) << s.screen();
  EXPECT_TRUE(s.has("Page 00001")) << s.screen();
  EXPECT_TRUE(s.has("C103   Canal House Antiques")) << s.screen();
  EXPECT_TRUE(s.has("       Subtotal Amsterdam")) << s.screen();
  s.keys("F4");
  ASSERT_TRUE(s.wait_for("Raise credit limits")) << s.screen();
  ASSERT_NO_FATAL_FAILURE(close_demonstration(s, r));
}

TEST(DemoMenu, OptionTwoOpensTheDemonstrationAndItsCustomerListIsPrinted) {
  if (!road_kit::have_tmux()) GTEST_SKIP() << "tmux is not installed";
  road_kit::root r;
  road_kit::session s(r.dir());
  // No spooler answers: the dispatch program keeps the print file.
  std::vector<std::string> env = r.env();
  env.push_back("CUPS_SERVER=" + r.dir() + "/no-spooler.sock");
  ASSERT_TRUE(r.ok()) << r.log();
  ASSERT_EQ(road_kit::installation_run(r), 0);
  ASSERT_TRUE(s.start(road_kit::quote(road_kit::veltutil()), env));
  ASSERT_TRUE(s.wait_for("2  Demonstration")) << s.screen();
  s.keys("F2 2");
  ASSERT_TRUE(s.wait_for("5  Raise credit limits")) << s.screen();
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
  ASSERT_NO_FATAL_FAILURE(run_customer_list(s, r));

  const std::vector<road_kit::customer> shipped = road_kit::customers(r);
  ASSERT_EQ(shipped, road_kit::shipped_customers());
  const std::vector<std::string> prints = print_files(r);
  ASSERT_EQ(prints.size(), 1u);
  expect_customer_list(prints[0], shipped);
}

// The same list through a private scheduler whose default queue prints
// into a file: what the printer got holds the same lines, and the print
// file, taken by the spooler, is gone (the shipped disposition SCRATCH).
TEST(DemoMenu, TheCustomerListReachesThePrinter) {
  if (!road_kit::have_tmux()) GTEST_SKIP() << "tmux is not installed";
  pm_testing::private_cups cups;
  if (const std::string why = cups.start(); !why.empty()) {
    if (pm_testing::cups_required()) FAIL() << why;
    GTEST_SKIP() << why;
  }
  road_kit::root r;
  road_kit::session s(r.dir());
  std::vector<std::string> env = r.env();
  env.push_back("CUPS_SERVER=" + cups.sock());
  ASSERT_TRUE(r.ok()) << r.log();
  ASSERT_EQ(road_kit::installation_run(r), 0);
  ASSERT_TRUE(s.start(road_kit::quote(road_kit::veltutil()), env));
  ASSERT_TRUE(s.wait_for("2  Demonstration")) << s.screen();
  s.keys("F2 2");
  ASSERT_TRUE(s.wait_for("5  Raise credit limits")) << s.screen();
  ASSERT_NO_FATAL_FAILURE(run_customer_list(s, r));
  const std::string printed = cups.printed();
  ASSERT_FALSE(printed.empty()) << cups.log();
  expect_customer_list(printed, road_kit::shipped_customers());
  std::vector<std::string> left;
  for (int i = 0; i < 250 && !(left = print_files(r)).empty(); ++i) usleep(20000);
  EXPECT_TRUE(left.empty()) << left.size() << " print files left";
}

}  // namespace

// Option 5 on a root whose system parameters keep the print files (print
// mode KEEP, as the action-log road's fixture gives them): ACTIVE and 10
// raise the credit limit of every ACTIVE customer by a tenth, rounded to
// the cent, and no other. When the run ends PRINT ON SCREEN shows its
// action log: a line for each customer raised with its limit before and
// after, and last the number of limits raised and the sum of the raises.
// END leaves it for the screen the run was started from; the print file
// holds the same lines.
TEST(DemoMenu, RaiseCreditLimitsRaisesTheStatusTypedAndShowsTheLog) {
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

  std::vector<road_kit::customer> want = road_kit::shipped_customers();
  std::vector<std::string> lines;
  long raised = 0;
  std::string last_read;
  for (road_kit::customer &c : want) {
    if (c[4] != "1") continue;
    const long before = std::stol(c[3]), after = (before * 110 + 50) / 100;
    lines.push_back("Record             CUSTOMER " + c[0] + " Credit limit raised from " + amount(before) + " to " +
                    amount(after));
    raised += after - before;
    c[3] = std::to_string(after);
  }
  for (const road_kit::customer &c : want) last_read = std::max(last_read, c[0]);
  // The summary at the end, on the line of the last customer read: how
  // many, and the sum of the raises.
  const std::string summary = "End of run         CUSTOMER " + last_read + " " + std::to_string(lines.size()) +
                              " credit limits raised, by " + amount(raised) + " in all";

  s.keys("F2 5");
  ASSERT_TRUE(s.wait_for("Customers of status")) << s.screen();
  EXPECT_TRUE(s.has("ENTER (Return) raises them and shows the log")) << s.screen();
  s.keys("ACTIVE Tab 10 Enter");
  ASSERT_TRUE(s.wait_for(") next page")) << s.screen();
  ASSERT_TRUE(s.wait_for(summary)) << summary << "\n" << s.screen();
  for (const std::string &l : lines) EXPECT_TRUE(s.has(l)) << l << "\n" << s.screen();
  size_t shown = 0;
  for (int row = 1; row <= 24; ++row) shown += s.row(row).find("Credit limit raised") != std::string::npos;
  EXPECT_EQ(shown, lines.size()) << s.screen();
  // END: back on the screen the run was started from, which says the log
  // was shown.
  s.keys("F4");
  ASSERT_TRUE(s.wait_for("The run's log, a line a customer, was shown")) << s.screen();
  EXPECT_TRUE(s.has("Raised by             10")) << s.screen();
  s.keys("F4");
  ASSERT_TRUE(s.wait_for("5  Raise credit limits")) << s.screen();
  ASSERT_NO_FATAL_FAILURE(close_demonstration(s, r));

  EXPECT_EQ(road_kit::customers(r), want);
  // The print file the log was shown from stays, with the same lines.
  const std::vector<std::string> prints = print_files(r);
  ASSERT_EQ(prints.size(), 1u);
  std::vector<std::string> printed;
  for (size_t at = 0; at < prints[0].size();) {
    size_t nl = prints[0].find('\n', at);
    if (nl == std::string::npos) nl = prints[0].size();
    std::string l = prints[0].substr(at, nl - at);
    while (!l.empty() && (l.back() == ' ' || l.back() == '\f')) l.pop_back();
    if (!l.empty()) printed.push_back(l);
    at = nl + 1;
  }
  lines.push_back(summary);
  EXPECT_EQ(printed, lines) << prints[0];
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
      ASSERT_TRUE(s.wait_for("Your selection found no customer: END (Ctrl-E or F4) returns")) << s.screen();
    } else {
      ASSERT_TRUE(s.wait_for("The customers your selection found, by name: OPTION 3 (F2 3) lists them")) << s.screen();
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
      ASSERT_TRUE(s.wait_for("END (Ctrl-E or F4) done, CANCEL (F1 F4) discards")) << s.screen();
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
  ASSERT_NO_FATAL_FAILURE(close_demonstration(s, r));
}
