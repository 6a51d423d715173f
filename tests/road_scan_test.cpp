// The SCAN key on the demonstration's CUSTOMERS screen, through
// velt_runprobe on a copy of the installed root after its installation
// run: the runtime's SCAN runs SCAN LIST, whose set-up asks for the file
// (SCAN SELECT FILE), the access path (SELECT ACCESS PATH) and the key
// values (SCAN KEY VALUE) only where there is a choice, shows the lines
// under the file's headings and takes the line the user marks back into
// the screen. Three customers are added first, C001 to C003 in Amsterdam,
// Berlin and Lisbon.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "fms/fms_cat.h"
#include "runtime/testing/rt_start.h"
#include "tests/road_kit.h"

namespace {

using rt_testing::run_out;

// A customer added in ADD MODE: its code, name, city, credit limit.
std::string add(const char *code, const char *name, const char *city, const char *credit) {
  return std::string("4.26=") + code + ":TAB,5.26=" + name + ":TAB,6.26=" + city + ":TAB,7.26=" + credit +
         ":TAB,8.26=ACTIVE:ENTER,ENTER";
}

// Rows of the screens velt_runprobe wrote.
struct ScanRoadRows {
  static std::string row(const std::map<int, std::string> &s, int n) { return s.count(n) ? s.at(n) : ""; }
  // The CUSTOMERS screen the run showed last before leaving it.
  static std::map<int, std::string> last_customers(const std::vector<std::map<int, std::string>> &shown) {
    std::map<int, std::string> last;
    for (const auto &s : shown)
      if (row(s, 2).find("Customers") != std::string::npos && row(s, 4).find("Code") != std::string::npos) last = s;
    return last;
  }
  // The first screen shown after the (last) scan list ended.
  static std::map<int, std::string> after_scan(const run_out &r) {
    const size_t at = r.out.rfind("\nend 2 0LA 00 SCAN LIST ");
    if (at == std::string::npos) return {};
    run_out rest;
    rest.out = r.out.substr(at);
    const auto shown = rest.screens();
    return shown.empty() ? std::map<int, std::string>{} : shown[0];
  }
};

class ScanRoad : public ::testing::Test, protected ScanRoadRows {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(rt_testing::start_on_installed_root());
    // The installation run: the demonstration's APPL record.
    ASSERT_NO_FATAL_FAILURE(rt_testing::empty_file(INIT_DAP_FDB));
    const run_out first = rt_testing::run_program({});
    ASSERT_EQ(first.code, 0) << first.err;
    const run_out added = road("ADD MODE," + add("C001", "Alice Andersen", "AMS", "1500") + "," +
                               add("C002", "Bob Berg", "BER", "2000") + "," + add("C003", "Carla Costa", "LIS", "300"));
    ASSERT_EQ(first.code, 0) << first.out;
    ASSERT_EQ(rt_testing::trouble(), "");
  }
  // VELT MENU's option 2, the demonstration's option 1 and the keys in
  // CUSTOMERS, END back to each menu and END.
  static run_out road(const std::string &keys) {
    std::vector<std::string> env = rt_testing::quiet_env();
    env.push_back("VELT_RUNPROBE_KEYS=2,1," + keys + ",END,END,END");
    env.push_back("VELT_RUNPROBE_SCREEN=1");
    return rt_testing::run_program({}, env);
  }
  // The dialogs of the scan's set-up a run started, in order.
  static std::string dialogs(const run_out &r) {
    std::string out;
    for (const char *d : {"SCAN SELECT FILE", "SELECT ACCESS PATH", "SCAN KEY VALUE", "SCAN LIST"}) {
      const int n = r.lines(std::string("start 2 0LA 00 ") + d + " ");
      if (n != 0) out += std::string(out.empty() ? "" : ", ") + d + (n > 1 ? " x" + std::to_string(n) : "");
    }
    return out;
  }
  // The first screen whose row 1 reads the text (SCAN LIST's label).
  static const std::map<int, std::string> *list_screen(const std::vector<std::map<int, std::string>> &shown,
                                                       const std::string &label) {
    for (const auto &s : shown)
      if (row(s, 1).find(label) != std::string::npos && row(s, 20).find("Up/Down, ENTER") != std::string::npos)
        return &s;
    return nullptr;
  }
};

// SCAN on a field of the screen, by where the cursor is and the phase: the
// dialogs the set-up runs, the list's label, headings and lines, and what
// the screen shows once the marked line is taken back.
// - City in ADD MODE: two files (the city look-up, the customers of the
//   SCAN statement): the file is asked, CITY's one key asks no path, its
//   key values are asked; the city marked goes into the city's item, and
//   the next ENTER shows the city's name before the record is added.
// - Code in key entry, the primary file chosen: no path, no key values
//   (the scan starts at the current record); the customer marked is read
//   and shown whole (the image ends to read it).
// - Code in key entry, the customers of the SCAN statement: CUSTOMER's two
//   keys ask for the path; the code marked goes into the code's item by the
//   statement, nothing is read.
// - City in ADD MODE, the customers of the SCAN statement chosen: the
//   statement takes the code marked into the code and nothing else of the
//   customer into the record being added.
// - Credit limit in ADD MODE: one file (the customers of the SCAN
//   statement), not asked; its two keys ask for the path; the statement
//   takes the code marked into the code.
// - City, the key values cancelled: the list never shows, the screen is
//   left as it was.
TEST_F(ScanRoad, AScanListsTheFileChosenAndTakesTheMarkedLineBack) {
  const struct {
    const char *name, *keys, *dialogs, *label;
    std::vector<std::pair<int, std::string>> list;   // rows of the list
    std::vector<std::pair<int, std::string>> after;  // rows of CUSTOMERS after it
  } cases[] = {
      {"city",
       "ADD MODE,4.26=C004:TAB,5.26=Dora Dahl:TAB,6.26=:SCAN,ENTER,ENTER,7.1=X:ENTER,ENTER",
       "SCAN SELECT FILE, SCAN KEY VALUE, SCAN LIST",
       "Cities",
       {{3, "  CT CODE  CT NAME"},
        {5, "  AMS      Amsterdam"},
        {6, "  BER      Berlin"},
        {7, "  LIS      Lisbon"},
        {8, "  OSL      Oslo"}},
       {{4, "          Code           C004"}, {6, "          City           LIS   Lisbon"}}},
      {"code, primary",
       "4.26=:SCAN,ENTER,6.1=X:ENTER",
       "SCAN SELECT FILE, SCAN LIST",
       "Customers",
       {{3, "  CU CODE  CU NAME                        CU CITY"},
        {5, "  C001     Alice Andersen                 AMS"},
        {6, "  C002     Bob Berg                       BER"},
        {7, "  C003     Carla Costa                    LIS"}},
       {{4, "          Code           C002"},
        {5, "          Name           Bob Berg"},
        {6, "          City           BER   Berlin"},
        {7, "          Credit limit   2000.00"}}},
      {"code, statement",
       "4.26=:SCAN,3.2=:ENTER,ENTER,ENTER,7.1=X:ENTER",
       "SCAN SELECT FILE, SELECT ACCESS PATH, SCAN KEY VALUE, SCAN LIST",
       "Customers",
       {{5, "  C001     Alice Andersen                 AMS"}, {7, "  C003     Carla Costa                    LIS"}},
       {{4, "          Code           C003"}, {5, "          Name"}}},
      {"city, customers of the statement",
       "ADD MODE,4.26=C004:TAB,5.26=Dora Dahl:TAB,6.26=:SCAN,3.2=:ENTER,ENTER,ENTER,6.1=X:ENTER",
       "SCAN SELECT FILE, SELECT ACCESS PATH, SCAN KEY VALUE, SCAN LIST",
       "Customers",
       {{6, "  C002     Bob Berg                       BER"}},
       {{4, "          Code           C002"},
        {5, "          Name           Dora Dahl"},
        {6, "          City"},
        {7, "          Credit limit   .00"},
        {8, "          Status"}}},
      {"credit limit, one file",
       "ADD MODE,4.26=C004:TAB,7.26=:SCAN,ENTER,ENTER,5.1=X:ENTER",
       "SELECT ACCESS PATH, SCAN KEY VALUE, SCAN LIST",
       "Customers",
       {{5, "  C001     Alice Andersen                 AMS"}},
       {{4, "          Code           C001"}}},
      {"city, key values cancelled",
       "ADD MODE,4.26=C004:TAB,5.26=Dora Dahl:TAB,6.26=:SCAN,ENTER,CANCEL",
       "SCAN SELECT FILE, SCAN KEY VALUE, SCAN LIST",
       "",
       {},
       {{4, "          Code           C004"}, {6, "          City"}}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const run_out r = road(c.keys);
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(dialogs(r), c.dialogs) << r.out;
    const auto shown = r.screens();
    if (*c.label != 0) {
      const std::map<int, std::string> *list = list_screen(shown, c.label);
      ASSERT_NE(list, nullptr) << r.out;
      // The headings of the fields shown, and the line of '=' under them.
      EXPECT_EQ(row(*list, 4).substr(0, 11), "  ======== ") << r.out;
      for (const auto &[n, text] : c.list) EXPECT_EQ(row(*list, n), text) << r.out;
      EXPECT_TRUE(r.has("end 2 0LA 00 SCAN LIST kind=0 family=2 parent=0LA/SCAN status=2 ")) << r.out;
    } else {
      // The set-up ended the list at once (4), before its first show.
      EXPECT_TRUE(r.has("end 2 0LA 00 SCAN KEY VALUE kind=0 family=2 parent=DEM/CUSTOMERS status=4 ")) << r.out;
      EXPECT_TRUE(r.has("end 2 0LA 00 SCAN LIST kind=0 family=2 parent=0LA/SCAN status=4 ")) << r.out;
      EXPECT_EQ(list_screen(shown, "Cities"), nullptr) << r.out;
    }
    const std::map<int, std::string> after = last_customers(shown);
    for (const auto &[n, text] : c.after) EXPECT_EQ(row(after, n), text) << r.out;
    EXPECT_FALSE(r.has("syserr")) << r.out;
    EXPECT_EQ(rt_testing::trouble(), "");
  }
}

// The list's keys, and the second scan of the same field: NEXT RECORD past
// the last line warns and keeps the page, PREV IMAGE shows the first page
// again, CANCEL ends without a pick (the code typed stays). The city's
// second scan, on the next customer, reads the file and the path chosen
// the first time without asking (only the key values are asked again).
TEST_F(ScanRoad, TheListPagesAndTheFieldsSecondScanKeepsItsChoices) {
  const run_out r = road(
      "ADD MODE,4.26=C004:TAB,5.26=Dora Dahl:TAB,6.26=:SCAN,3.2=:ENTER,ENTER,ENTER,NEXT RECORD,PREV IMAGE,CANCEL,"
      "6.26=OSL:ENTER,ENTER,4.26=C005:TAB,5.26=Erik Eng:TAB,6.26=:SCAN,ENTER,CANCEL");
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(dialogs(r), "SCAN SELECT FILE, SELECT ACCESS PATH, SCAN KEY VALUE x2, SCAN LIST x2") << r.out;
  const auto shown = r.screens();
  std::vector<const std::map<int, std::string> *> lists;
  for (const auto &s : shown)
    if (row(s, 20).find("Up/Down, ENTER") != std::string::npos) lists.push_back(&s);
  // Each list's shows: the first page, the warning, the first page again;
  // then the second scan's first page.
  ASSERT_EQ(lists.size(), 4u) << r.out;
  for (const auto *l : lists) {
    EXPECT_EQ(row(*l, 1), std::string(25, ' ') + "Customers") << r.out;
    EXPECT_EQ(row(*l, 5), "  C001     Alice Andersen                 AMS") << r.out;
    EXPECT_EQ(row(*l, 7), "  C003     Carla Costa                    LIS") << r.out;
  }
  EXPECT_NE(row(*lists[1], 23).find("No more lines: the last line is shown"), std::string::npos) << r.out;
  EXPECT_EQ(row(*lists[2], 23), "") << r.out;
  // The second customer's list shows the one added after the first list.
  EXPECT_EQ(row(*lists[3], 8), "  C004     Dora Dahl                      OSL") << r.out;
  EXPECT_EQ(r.lines("end 2 0LA 00 SCAN LIST kind=0 family=2 parent=0LA/SCAN status=4 "), 2) << r.out;
  EXPECT_FALSE(r.has("syserr")) << r.out;
  EXPECT_EQ(rt_testing::trouble(), "");
}

// CUSTOMERS with a second SCAN statement, on CITY (the name of a city into
// the customer's name), beside the demonstration's own on CUSTOMER (the
// code into the code): a fixture kit of the demonstration with the
// statement added. A scan of the city offers the look-up and both files
// of the statements; the line picked in one of them runs its statement
// alone, so that only that file's target changes.
TEST(ScanRoadTwoFiles, APickFillsOnlyTheChosenFilesTargets) {
  namespace fs = std::filesystem;
  const std::string added = fs::temp_directory_path() / ("velt_scan_added_" + std::to_string(::getpid()));
  fs::create_directories(added + "/DEM");
  std::ofstream(added + "/DEM/stmts.src") << "\n# The second file's statement, at each first show of the image.\n"
                                             "group INPUT CUSTOMERS 42 1 1 1\n"
                                             "      SCAN     DEM CU NAME                    =  DEM CT NAME\n";
  road_kit::root r(true, added);
  fs::remove_all(added);
  ASSERT_TRUE(r.ok()) << r.log();
  const auto probe = [&](const std::string &keys) {
    const road_kit::run_out o =
        road_kit::run({road_kit::runprobe()}, r.env({"VELT_RUNPROBE_KEYS=" + keys, "VELT_RUNPROBE_SCREEN=1"}), r.dir());
    run_out out;
    out.code = o.code;
    out.out = o.out;
    out.err = o.err;
    return out;
  };
  ASSERT_EQ(probe("").code, 0);  // the installation run
  // One customer, added once: a record a run adds stays for the next.
  const run_out first = probe(
      "2,1,ADD MODE,4.26=C001:TAB,5.26=Alice "
      "Andersen:TAB,6.26=AMS:TAB,7.26=1500:TAB,8.26=ACTIVE:ENTER,ENTER,END,END,END");
  ASSERT_EQ(first.code, 0) << first.out;
  const std::string code = "2,1,ADD MODE,4.26=C004:TAB,5.26=Dora Dahl:TAB,6.26=:SCAN,";
  const struct {
    const char *name, *keys;
    const char *code, *customer;  // the code's and the name's rows after it
  } cases[] = {
      {"cities of the statement", "4.2=:ENTER,ENTER,6.1=X:ENTER", "C004", "Berlin"},
      {"customers of the statement", "3.2=:ENTER,ENTER,ENTER,5.1=X:ENTER", "C001", "Dora Dahl"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const run_out o = probe(code + c.keys + ",END,END,END,END");
    EXPECT_EQ(o.code, 0) << o.out;
    const auto shown = o.screens();
    const std::map<int, std::string> *files = nullptr;
    for (const auto &s : shown)
      if (ScanRoadRows::row(s, 1).find("Scan file") != std::string::npos) files = &s;
    ASSERT_NE(files, nullptr) << o.out;
    EXPECT_EQ(ScanRoadRows::row(*files, 2), "     1  Cities") << o.out;
    EXPECT_EQ(ScanRoadRows::row(*files, 3), "     2  Customers") << o.out;
    EXPECT_EQ(ScanRoadRows::row(*files, 4), "     3  Cities (SCAN statement)") << o.out;
    const std::map<int, std::string> after = ScanRoadRows::after_scan(o);
    EXPECT_EQ(ScanRoadRows::row(after, 4), std::string("          Code           ") + c.code) << o.out;
    EXPECT_EQ(ScanRoadRows::row(after, 5), std::string("          Name           ") + c.customer) << o.out;
    // Neither statement's pick fills the rest of the record being added.
    EXPECT_EQ(ScanRoadRows::row(after, 6), "          City") << o.out;
    EXPECT_EQ(ScanRoadRows::row(after, 7), "          Credit limit   .00") << o.out;
    EXPECT_EQ(ScanRoadRows::row(after, 8), "          Status") << o.out;
    EXPECT_FALSE(o.has("syserr")) << o.out;
  }
  EXPECT_EQ(road_kit::read(r.crash_report()), "");
  EXPECT_EQ(road_kit::read(r.sys_err_log()), "");
}

}  // namespace
