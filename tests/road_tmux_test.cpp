// The road a new user walks, on a real terminal: tmux runs scripts/demo.sh
// as a fresh checkout runs it (the build's programs, an empty data root:
// the kit installed, the installation run, then veltutil), the test types
// the keys and reads the screen. The runtime menu, the administration
// screen through option 1 and back, the end through option 9 and through
// END; a second run of the script goes straight to the menu. After each
// run the terminal is the shell's again, no crash report is in the data
// root and the system error log is empty. Skipped without tmux.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fms/fms_damage.h"
#include "fms/la.h"
#include "runtime/testing/rt_start.h"
#include "tests/road_kit.h"

namespace {

using road_kit::read;
using road_kit::session;

constexpr char kMenuTitle[] = "Velt Runtime";
constexpr char kAdminStub[] = "F2 and the option's number; F4 or Ctrl-P returns to the menu";

class DemoRoad : public ::testing::Test {
 protected:
  road_kit::root r{false};
  void SetUp() override {
    if (!road_kit::have_tmux()) GTEST_SKIP() << "tmux is not installed";
    ASSERT_TRUE(r.ok());
  }
  // scripts/demo.sh with the build's programs and the root under the
  // test's folder, its arguments and more settings given.
  bool demo(session &s, const std::string &args = "", const std::vector<std::string> &more = {}) const {
    std::vector<std::string> env{"VELT_DEMO_BUILD=" + road_kit::build_dir(), "VELT_DEMO_ROOT=" + r.data()};
    env.insert(env.end(), more.begin(), more.end());
    return s.start(road_kit::quote(road_kit::source_dir() + "/scripts/demo.sh") + (args.empty() ? "" : " " + args),
                   r.env(env));
  }
  // The menu's screen: its image and the status line of MENU ENTRY.
  static void shows_menu(const session &s) {
    ASSERT_TRUE(s.wait_for(kMenuTitle)) << s.screen();
    EXPECT_TRUE(s.wait_for("MENU ENTRY")) << s.screen();
    EXPECT_NE(s.screen().find("1  System administration"), std::string::npos) << s.screen();
    EXPECT_NE(s.screen().find("2  Demonstration"), std::string::npos) << s.screen();
    EXPECT_NE(s.screen().find("9  End"), std::string::npos) << s.screen();
    EXPECT_NE(s.row(24).find("MENU ENTRY"), std::string::npos) << s.screen();
  }
  // From key entry: three customers added (C001 Alice Andersen, C002 Bob
  // Berg, C003 Bob Adams), then change mode at key entry again.
  static void add_three(const session &s) {
    s.keys("M-1");
    ASSERT_TRUE(s.wait_for("Input ADD")) << s.screen();
    for (const auto &[keys, city] : {std::pair{"C001 Tab 'Alice Andersen' Tab AMS", "Amsterdam"},
                                     {"C002 Tab 'Bob Berg' Tab BER", "Berlin"},
                                     {"C003 Tab 'Bob Adams' Tab LIS", "Lisbon"}}) {
      s.keys(std::string(keys) + " Tab 1500 Tab ACTIVE Enter");
      ASSERT_TRUE(s.wait_for(city)) << s.screen();
      s.keys("Enter");
      ASSERT_TRUE(s.wait_gone(city)) << s.screen();
    }
    s.keys("M-4");
    ASSERT_TRUE(s.wait_for("CHG/KEY")) << s.screen();
  }
  // The program ended with 0 and gave the terminal back: line mode with
  // echo, the full screen left; nothing went wrong on the way.
  void ended_cleanly(const session &s) const {
    EXPECT_EQ(s.exit_code(), 0) << s.screen();
    EXPECT_EQ(s.modes_after(), "icanon echo");
    EXPECT_TRUE(s.wait_for("ENDED")) << s.screen();
    EXPECT_FALSE(s.has(kMenuTitle)) << s.screen();
    EXPECT_EQ(read(r.crash_report()), "");
    EXPECT_EQ(read(r.sys_err_log()), "");
  }
};

TEST_F(DemoRoad, TheMenuAnOptionAndTheEnd) {
  {
    session s(r.dir());
    ASSERT_TRUE(demo(s));
    ASSERT_NO_FATAL_FAILURE(shows_menu(s));
    const std::string menu = s.screen();
    // PREV IMAGE on the top-level menu changes nothing.
    s.keys("C-p");
    usleep(500000);
    EXPECT_FALSE(s.ended());
    EXPECT_TRUE(s.wait_screen(menu)) << s.screen() << "\nand not\n" << menu;
    s.keys("F2 1");
    ASSERT_TRUE(s.wait_for(kAdminStub)) << s.screen();
    EXPECT_FALSE(s.has(kMenuTitle)) << s.screen();
    s.keys("F4");  // END on the administration screen: the menu again
    ASSERT_TRUE(s.wait_for(kMenuTitle)) << s.screen();
    EXPECT_TRUE(s.wait_screen(menu)) << s.screen() << "\nand not\n" << menu;
    s.keys("F2 9");
    ASSERT_NO_FATAL_FAILURE(ended_cleanly(s));
    EXPECT_TRUE(s.has("demo.sh: the installation run in " + r.data())) << s.screen();
  }
  // Again: no installation run, the menu at once; END ends it.
  session s(r.dir());
  ASSERT_TRUE(demo(s));
  ASSERT_NO_FATAL_FAILURE(shows_menu(s));
  s.keys("F4");
  ASSERT_NO_FATAL_FAILURE(ended_cleanly(s));
  EXPECT_FALSE(s.has("installation run")) << s.screen();
}

// VELT MENU's option 2 runs the demonstration's CUSTOMERS in its database
// and application, in change mode at key entry; END brings the menu back
// as it was, F2 9 ends the run. The command line's form starts it at
// once. A second run needs no installation run.
TEST_F(DemoRoad, TheDemonstrationFromTheMenuAndFromTheCommandLine) {
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    session s(r.dir());
    ASSERT_TRUE(demo(s));
    ASSERT_NO_FATAL_FAILURE(shows_menu(s));
    const std::string menu = s.screen();
    road_kit::to_customers(s);
    ASSERT_TRUE(s.wait_for("CHG/KEY")) << s.screen();
    EXPECT_TRUE(s.has("Customers")) << s.screen();
    EXPECT_NE(s.row(22).find("DATABASE: DEM"), std::string::npos) << s.screen();
    EXPECT_NE(s.row(22).find("APPLICATION: DEM 01"), std::string::npos) << s.screen();
    EXPECT_NE(s.row(24).find("CHG/KEY"), std::string::npos) << s.screen();
    road_kit::from_customers(s);
    ASSERT_TRUE(s.wait_for(kMenuTitle)) << s.screen();
    EXPECT_TRUE(s.wait_screen(menu)) << s.screen() << "\nand not\n" << menu;
    s.keys("F2 9");
    ASSERT_NO_FATAL_FAILURE(ended_cleanly(s));
    EXPECT_EQ(s.has("installation run"), run == 0) << s.screen();
  }
  session s(r.dir());
  ASSERT_TRUE(demo(s, "-d=DEM -a=DEM -t=Input -p=CUSTOMERS"));
  ASSERT_TRUE(s.wait_for("CHG/KEY")) << s.screen();
  EXPECT_NE(s.row(22).find("DATABASE: DEM"), std::string::npos) << s.screen();
  s.keys("F4");
  ASSERT_NO_FATAL_FAILURE(ended_cleanly(s));
}

// The customer file kept through CUSTOMERS as a user keeps it: three
// customers added (the third's city code first one CITY does not hold:
// 300210, the cursor back on the code), one read at key entry and
// changed, one deleted once acknowledged (ACK DEL: GO, then DELETE MODE),
// NEXT RECORD past the last (300670). Afterwards the file is sound and
// holds exactly what the road left; a second run finds them.
TEST_F(DemoRoad, CustomersAddedFoundChangedAndDeleted) {
  const std::string code_at = "25,3", city_at = "25,5";
  // The record's screen is empty again, the cursor on the code.
  const auto fresh = [&](const session &s) {
    for (int i = 0; i < 100; ++i) {
      if (s.cursor().find(code_at) == 0 && s.row(4).find("C0") == std::string::npos) return true;
      usleep(100000);
    }
    return false;
  };
  {
    session s(r.dir());
    ASSERT_TRUE(demo(s));
    ASSERT_NO_FATAL_FAILURE(shows_menu(s));
    road_kit::to_customers(s);
    ASSERT_TRUE(s.wait_for("CHG/KEY")) << s.screen();
    s.keys("M-1");
    ASSERT_TRUE(s.wait_for("Input ADD")) << s.screen();
    ASSERT_TRUE(fresh(s)) << s.screen();
    s.keys("C001 Tab 'Alice Andersen' Tab AMS Tab 1500 Tab ACTIVE Enter");
    ASSERT_TRUE(s.wait_for("Amsterdam")) << s.screen();
    s.keys("Enter");
    ASSERT_TRUE(fresh(s)) << s.screen();
    s.keys("C002 Tab 'Bob Berg' Tab BER Tab 2000 Tab 'ON HOLD' Enter");
    ASSERT_TRUE(s.wait_for("Berlin")) << s.screen();
    s.keys("Enter");
    ASSERT_TRUE(fresh(s)) << s.screen();
    s.keys("C003 Tab 'Carla Costa' Tab XXX Tab 300 Tab CLOSED Enter");
    ASSERT_TRUE(s.wait_for("does not hold this key: enter another")) << s.screen();
    EXPECT_EQ(s.cursor().substr(0, city_at.size()), city_at) << s.screen();
    s.keys("LIS Enter");
    ASSERT_TRUE(s.wait_for("Lisbon")) << s.screen();
    for (int i = 0; i < 3 && !fresh(s); ++i) s.keys("Enter");
    ASSERT_TRUE(fresh(s)) << s.screen();
    // Change mode, key entry: the code reads the record; a new credit
    // limit is saved, and the record is shown again as it now is, still
    // in change mode.
    s.keys("M-4");
    ASSERT_TRUE(s.wait_for("CHG/KEY")) << s.screen();
    s.keys("C002 Enter");
    ASSERT_TRUE(s.wait_for("Bob Berg")) << s.screen();
    EXPECT_TRUE(s.has("Berlin")) << s.screen();
    s.keys("Tab Tab Tab 2500 Enter");
    ASSERT_TRUE(s.wait_for("Customer C002 changed")) << s.screen();
    EXPECT_TRUE(s.has("Credit limit   2500.00")) << s.screen();
    EXPECT_NE(s.row(24).find("Input CHG"), std::string::npos) << s.screen();
    EXPECT_EQ(s.row(24).find("CHG/KEY"), std::string::npos) << s.screen();
    // Delete mode: the record shown, deleted once acknowledged.
    s.keys("M-2");
    ASSERT_TRUE(s.wait_for("DEL/KEY")) << s.screen();
    s.keys("C003 Enter");
    ASSERT_TRUE(s.wait_for("Press ACK DEL (F1 Alt-2) to delete the record shown")) << s.screen();
    EXPECT_TRUE(s.has("Carla Costa")) << s.screen();
    s.keys("F1 M-2");
    ASSERT_TRUE(s.wait_for("DEL/KEY")) << s.screen();
    ASSERT_TRUE(fresh(s)) << s.screen();
    // NEXT RECORD from the first record, then past the last.
    s.keys("M-4");
    ASSERT_TRUE(s.wait_for("CHG/KEY")) << s.screen();
    s.keys("C001 Enter");
    ASSERT_TRUE(s.wait_for("Alice Andersen")) << s.screen();
    EXPECT_TRUE(s.has("ACTIVE")) << s.screen();
    s.keys("C-n");
    ASSERT_TRUE(s.wait_for("Bob Berg")) << s.screen();
    EXPECT_TRUE(s.has("2500.00")) << s.screen();
    EXPECT_TRUE(s.has("ON HOLD")) << s.screen();
    // The last customer is the last the demonstration ships.
    s.keys("M-4");
    ASSERT_TRUE(s.wait_for("CHG/KEY")) << s.screen();
    s.keys("C112 Enter");
    ASSERT_TRUE(s.wait_for("Alfama Azulejos")) << s.screen();
    s.keys("C-n");
    ASSERT_TRUE(s.wait_for("WARNING - No more records")) << s.screen();
    road_kit::from_customers(s);
    ASSERT_TRUE(s.wait_for(kMenuTitle)) << s.screen();
    s.keys("F2 9");
    ASSERT_NO_FATAL_FAILURE(ended_cleanly(s));
  }
  // The file is sound and holds the two customers the road left.
  const std::string flat = r.dir() + "/flat";
  std::filesystem::create_directories(flat);
  for (const char *ext : {".dat", ".key"})
    std::filesystem::copy_file(r.data() + "/DEM/DEM/Data/CUSTOMER" + ext, flat + "/CUSTOMER" + ext);
  const road_kit::run_out v = road_kit::run({road_kit::veltutil(), "-v=CUSTOMER"}, r.env(), flat);
  // (-v= exits 1 for a sound file and prints nothing.)
  EXPECT_EQ(v.code, 1) << v.out << v.err;
  EXPECT_EQ(v.out + v.err, "");
  const road_kit::run_out e = road_kit::run({road_kit::veltutil(), "-e=CUSTOMER"}, r.env(), flat);
  ASSERT_EQ(e.code, 0) << e.out << e.err;
  // (Beside the customers the demonstration ships, which the export
  // writes first.)
  std::vector<std::string> held;
  std::istringstream in(read(flat + "/CUSTOMER"));
  const std::vector<road_kit::customer> shipped = road_kit::shipped_customers();
  for (std::string l; std::getline(in, l);)
    if (std::none_of(shipped.begin(), shipped.end(),
                     [&](const road_kit::customer &c) { return l.rfind(c[0], 0) == 0; }))
      held.push_back(l.substr(0, 40));
  EXPECT_EQ(held, (std::vector<std::string>{"C001  Alice Andersen                AMS ",
                                            "C002  Bob Berg                      BER "}));
  // Again: no installation run, the records still there.
  session s(r.dir());
  ASSERT_TRUE(demo(s));
  ASSERT_NO_FATAL_FAILURE(shows_menu(s));
  road_kit::to_customers(s);
  ASSERT_TRUE(s.wait_for("CHG/KEY")) << s.screen();
  s.keys("C002 Enter");
  ASSERT_TRUE(s.wait_for("Bob Berg")) << s.screen();
  EXPECT_TRUE(s.has("2500.00")) << s.screen();
  road_kit::from_customers(s);
  ASSERT_TRUE(s.wait_for(kMenuTitle)) << s.screen();
  s.keys("F2 9");
  ASSERT_NO_FATAL_FAILURE(ended_cleanly(s));
  EXPECT_FALSE(s.has("installation run")) << s.screen();
}

// The dialogs of the entry screen: SELECT KEY offers the primary key's
// path and the name's, which the dictionary marks, over the record's
// screen with the cursor on the first row's mark and the keys on the last
// row (no row over the key numbers, nothing over the rule under the work
// area); CANCEL leaves the path as it was; HELP ON ITEM shows the help
// of the field under the cursor; on access path 2 a name's first letters
// read the first customer whose name begins with them, NEXT RECORD the
// next by name.
TEST_F(DemoRoad, TheAccessPathsAndTheHelpOfAField) {
  session s(r.dir());
  ASSERT_TRUE(demo(s));
  ASSERT_NO_FATAL_FAILURE(shows_menu(s));
  road_kit::to_customers(s);
  ASSERT_TRUE(s.wait_for("CHG/KEY")) << s.screen();
  const std::string rule = s.row(21);
  s.keys("F3");
  // The dialog's last row: its title is also the loader's window's while it is
  // compiled.
  ASSERT_TRUE(s.wait_for("CANCEL (F1 F4) takes none")) << s.screen();
  EXPECT_EQ(s.row(2).substr(0, 15), "     1  CU CODE") << s.screen();
  EXPECT_EQ(s.row(3).substr(0, 15), "     2  CU NAME") << s.screen();
  EXPECT_EQ(s.row(19), "") << s.screen();
  EXPECT_EQ(s.row(20), " Up/Down to a path, ENTER (Return) takes it; CANCEL (F1 F4) takes none") << s.screen();
  EXPECT_EQ(s.row(21), rule) << s.screen();
  EXPECT_EQ(s.cursor(), "1,1\n") << s.screen();
  s.keys("F1 F4");
  ASSERT_TRUE(s.wait_for("CHG/KEY")) << s.screen();
  ASSERT_NO_FATAL_FAILURE(add_three(s));
  s.keys("C001 Enter");
  ASSERT_TRUE(s.wait_for("Alice Andersen")) << s.screen();
  s.keys("M-h");
  ASSERT_TRUE(s.wait_for("Entry level")) << s.screen();
  EXPECT_TRUE(s.has("DEM CU CODE")) << s.screen();
  s.keys("Enter");
  ASSERT_TRUE(s.wait_for("Customers")) << s.screen();
  // Access path 2: Down to its row, ENTER.
  s.keys("M-4");
  ASSERT_TRUE(s.wait_for("CHG/KEY")) << s.screen();
  s.keys("F3");
  ASSERT_TRUE(s.wait_for("takes none")) << s.screen();
  s.keys("Down Enter");
  ASSERT_TRUE(s.wait_gone("Access path")) << s.screen();
  ASSERT_TRUE(s.wait_for("CHG/KEY")) << s.screen();
  EXPECT_EQ(s.cursor(), "25,4\n") << "the name's item takes the key\n" << s.screen();
  s.keys("'Bob Adams' Enter");
  // (The name typed shows before the record read by it.)
  ASSERT_TRUE(s.wait_for("Bob Adams")) << s.screen();
  EXPECT_TRUE(s.wait_for("C003")) << s.screen();
  s.keys("C-n");
  ASSERT_TRUE(s.wait_for("Bob Berg")) << s.screen();
  EXPECT_TRUE(s.has("C002")) << s.screen();
  road_kit::from_customers(s);
  ASSERT_TRUE(s.wait_for(kMenuTitle)) << s.screen();
  s.keys("F2 9");
  ASSERT_NO_FATAL_FAILURE(ended_cleanly(s));
}

// The entry settings through SET ATTRIBS (GO, then SELECT): the process's
// default reads no next record, shown as "0", and asks for the exact key,
// shown as "1"; with "1" given for the first, finishing a
// record reads the next one, and past the last NEXT RECORD's 300670 comes
// with key entry.
TEST_F(DemoRoad, TheEntrySettingsReadOnAfterEachRecord) {
  session s(r.dir());
  ASSERT_TRUE(demo(s));
  ASSERT_NO_FATAL_FAILURE(shows_menu(s));
  road_kit::to_customers(s);
  ASSERT_TRUE(s.wait_for("CHG/KEY")) << s.screen();
  ASSERT_NO_FATAL_FAILURE(add_three(s));
  // As designed: back to key entry after the record.
  s.keys("C001 Enter");
  ASSERT_TRUE(s.wait_for("Alice Andersen")) << s.screen();
  s.keys("Enter");
  ASSERT_TRUE(s.wait_gone("Alice Andersen")) << s.screen();
  EXPECT_TRUE(s.wait_for("CHG/KEY")) << s.screen();
  s.keys("C001 Enter");
  ASSERT_TRUE(s.wait_for("Alice Andersen")) << s.screen();
  s.keys("F1 F3");
  // The dialog's last row: its title is also the loader's window's while it is
  // compiled.
  ASSERT_TRUE(s.wait_for("CANCEL (F1 F4) keeps them as they were")) << s.screen();
  EXPECT_EQ(s.row(4).substr(57), "0") << s.screen();
  EXPECT_EQ(s.row(5).substr(57), "1") << s.screen();
  EXPECT_FALSE(s.has("ERROR")) << s.screen();
  EXPECT_EQ(s.cursor(), "57,3\n") << s.screen();
  s.keys("1 Enter");
  ASSERT_TRUE(s.wait_gone("Entry settings")) << s.screen();
  ASSERT_TRUE(s.wait_for("Alice Andersen")) << s.screen();
  // Read on through the customers added, then those the demonstration
  // ships.
  std::vector<std::string> names = {"Bob Berg", "Bob Adams"};
  for (const road_kit::customer &c : road_kit::shipped_customers()) names.push_back(c[1]);
  for (const std::string &next : names) {
    s.keys("Enter");
    ASSERT_TRUE(s.wait_for(next)) << s.screen();
    EXPECT_NE(s.row(24).find("Input CHG"), std::string::npos) << s.screen();
    EXPECT_EQ(s.row(24).find("CHG/KEY"), std::string::npos) << s.screen();
  }
  s.keys("Enter");
  ASSERT_TRUE(s.wait_for("WARNING - No more records")) << s.screen();
  EXPECT_TRUE(s.wait_for("CHG/KEY")) << s.screen();
  road_kit::from_customers(s);
  ASSERT_TRUE(s.wait_for(kMenuTitle)) << s.screen();
  s.keys("F2 9");
  ASSERT_NO_FATAL_FAILURE(ended_cleanly(s));
}

// Two users on one root: while the first holds a customer in change
// mode, the second reads it in inquire phase with 200530; once the first
// has left, the second changes it.
TEST_F(DemoRoad, TwoUsersOneCustomer) {
  // Row 24 ends with the change phase's mode item.
  const auto in_change = [](const session &s) {
    for (int i = 0; i < 100; ++i) {
      std::string l = s.row(24);
      while (!l.empty() && l.back() == ' ') l.pop_back();
      if (l.size() >= 9 && l.compare(l.size() - 9, 9, "Input CHG") == 0) return true;
      usleep(100000);
    }
    return false;
  };
  session a(r.dir());
  ASSERT_TRUE(demo(a));
  ASSERT_NO_FATAL_FAILURE(shows_menu(a));
  road_kit::to_customers(a);
  ASSERT_TRUE(a.wait_for("CHG/KEY")) << a.screen();
  a.keys("M-1");
  ASSERT_TRUE(a.wait_for("Input ADD")) << a.screen();
  a.keys("C001 Tab 'Alice Andersen' Tab AMS Tab 1500 Tab ACTIVE Enter");
  ASSERT_TRUE(a.wait_for("Amsterdam")) << a.screen();
  a.keys("Enter");
  ASSERT_TRUE(a.wait_gone("Alice Andersen")) << a.screen();
  a.keys("M-4");
  ASSERT_TRUE(a.wait_for("CHG/KEY")) << a.screen();
  a.keys("C001 Enter");
  ASSERT_TRUE(a.wait_for("Alice Andersen")) << a.screen();
  ASSERT_TRUE(in_change(a)) << a.screen();
  session b(r.dir());
  ASSERT_TRUE(b.start(road_kit::quote(road_kit::veltutil()), r.env()));
  ASSERT_NO_FATAL_FAILURE(shows_menu(b));
  road_kit::to_customers(b);
  ASSERT_TRUE(b.wait_for("CHG/KEY")) << b.screen();
  b.keys("C001 Enter");
  ASSERT_TRUE(b.wait_for("The record is in use by another user")) << b.screen();
  EXPECT_TRUE(b.has("Alice Andersen")) << b.screen();
  EXPECT_NE(b.row(24).find("CHG/INQ"), std::string::npos) << b.screen();
  // The first leaves; the second reads the customer again and changes it.
  road_kit::from_customers(a);
  ASSERT_TRUE(a.wait_for(kMenuTitle)) << a.screen();
  a.keys("F2 9");
  ASSERT_NO_FATAL_FAILURE(ended_cleanly(a));
  b.keys("Enter");
  ASSERT_TRUE(b.wait_for("CHG/KEY")) << b.screen();
  b.keys("C001 Enter");
  ASSERT_TRUE(in_change(b)) << b.screen();
  EXPECT_FALSE(b.has("in use")) << b.screen();
  b.keys("Tab Tab Tab 1800 Enter");
  ASSERT_TRUE(b.wait_for("Customer C001 changed")) << b.screen();
  EXPECT_TRUE(b.has("1800.00")) << b.screen();
  road_kit::from_customers(b);
  ASSERT_TRUE(b.wait_for(kMenuTitle)) << b.screen();
  b.keys("F2 9");
  ASSERT_NO_FATAL_FAILURE(ended_cleanly(b));
}

// The start-up the command line names: the documented forms start their
// process, words the options do not know stay for the start-up process
// (the menu comes), and a bad or missing one is refused before any screen,
// with words that name it and a non-zero exit.
TEST_F(DemoRoad, TheCommandLineStartsWhatItNamesOrRefusesAtOnce) {
  struct {
    const char *args;
    const char *shows;  // a text of the screen it stops on
    int code;           // -1: the screen stays up (F4 ends it)
  } cases[] = {
      {"-t=Menu -a=0LA -p=VELT_MENU", kMenuTitle, -1},
      {"-a=0SA -t=Menu -p=SYSTEM_ADMINISTRATION", kAdminStub, -1},
      {"-z", kMenuTitle, -1},
      {"foo", kMenuTitle, -1},
      {"-d=FOO", "VELT Startup Failure: Database FOO is not defined", 20},
      {"-a=XYZ", "VELT Startup Failure: Application XYZ is not defined", 20},
      {"-a=0LA", "No default process could be found: application 0LA", 20},
      {"-a=0SA -t=Menu -p=NO_SUCH", "Process \"NO SUCH\" of type 1 of application 0SA", 20},
      {"-a=AB", "-a=AB: the option needs an application id of 3 characters", 23},
      {"-t=Bogus", "-t=Bogus: the option needs a process type", 23},
      {"-p=X", "-p=X: the option needs an application (-a=) and a process type", 23},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.args);
    session s(r.dir());
    ASSERT_TRUE(demo(s, c.args));
    ASSERT_TRUE(s.wait_for(c.shows)) << s.screen();
    if (c.code < 0) {
      EXPECT_TRUE(s.wait_for("MENU ENTRY")) << s.screen();
      // The start-up process itself: END ends the program.
      s.keys("F4");
      ASSERT_NO_FATAL_FAILURE(ended_cleanly(s));
      continue;
    }
    EXPECT_EQ(s.exit_code(), c.code) << s.screen();
    EXPECT_EQ(s.modes_after(), "icanon echo");
    EXPECT_EQ(read(r.crash_report()), "");
    EXPECT_EQ(read(r.sys_err_log()), "");
    // Refused before the screen: nothing of it was drawn.
    EXPECT_FALSE(s.has("MENU ENTRY")) << s.screen();
    if (c.code == 23) {
      EXPECT_TRUE(s.has("Restrictions:")) << "the usage text comes first\n" << s.screen();
    }
  }
}

// VELT MENU says how to choose; an option key that names no option and a
// key that is no option leave the screen as it was, and the cursor keys
// have nowhere to go on it.
TEST_F(DemoRoad, TheMenuSaysHowToChooseAndIgnoresWhatNamesNoOption) {
  session s(r.dir());
  ASSERT_TRUE(demo(s));
  ASSERT_NO_FATAL_FAILURE(shows_menu(s));
  EXPECT_TRUE(s.has("F2 and the option's number; F4 ends")) << s.screen();
  const std::string menu = s.screen(), at = s.cursor();
  for (const char *keys : {"F2 5", "1", "Up", "Left"}) {
    SCOPED_TRACE(keys);
    s.keys(keys);
    usleep(500000);
    EXPECT_FALSE(s.ended());
    EXPECT_TRUE(s.wait_screen(menu)) << s.screen() << "\nand not\n" << menu;
    EXPECT_EQ(s.cursor(), at);
  }
  s.keys("F2 1");
  ASSERT_TRUE(s.wait_for(kAdminStub)) << s.screen();
  EXPECT_TRUE(s.has("1  Users")) << s.screen();
  s.keys("F4");  // END on the administration screen: the menu again
  ASSERT_TRUE(s.wait_for(kMenuTitle)) << s.screen();
  s.keys("F4");
  ASSERT_NO_FATAL_FAILURE(ended_cleanly(s));
}

// A terminal that cannot place the cursor is refused even with the keymap
// of another type, and the terminal is given back; on vt100 the rule under
// the work area is drawn with the terminal's own line characters, never in
// UTF-8.
TEST_F(DemoRoad, TerminalsThatCannotShowTheScreenOrItsLines) {
  {
    session s(r.dir());
    ASSERT_TRUE(demo(s, "-m=xterm", {"TERM=dumb"}));
    EXPECT_EQ(s.exit_code(), 12) << s.screen();
    EXPECT_TRUE(s.has("the terminal type \"dumb\" cannot place the cursor")) << s.screen();
    EXPECT_EQ(s.modes_after(), "icanon echo");
    EXPECT_EQ(read(r.crash_report()), "");
    EXPECT_EQ(read(r.sys_err_log()), "");
  }
  session s(r.dir());
  const std::string bytes = r.dir() + "/vt100.out";
  ASSERT_TRUE(demo(s, "-m=xterm", {"TERM=vt100", "LANG=C.UTF-8", "LC_ALL=C.UTF-8"}));
  s.pipe_to(bytes);
  ASSERT_NO_FATAL_FAILURE(shows_menu(s));
  s.keys("F4");
  // (vt100 has no screen of its own to leave: the menu stays in view.)
  EXPECT_EQ(s.exit_code(), 0) << s.screen();
  EXPECT_EQ(s.modes_after(), "icanon echo");
  EXPECT_EQ(read(r.crash_report()), "");
  EXPECT_EQ(read(r.sys_err_log()), "");
  const std::string out = read(bytes);
  EXPECT_NE(out.find("Velt Runtime"), std::string::npos);
  EXPECT_EQ(out.find("\xE2\x94"), std::string::npos) << "box drawing in UTF-8";
  // vt100's own line characters: its second character set, shifted in.
  EXPECT_NE(out.find("\x1B)0"), std::string::npos);
  EXPECT_NE(out.find("\x0Eqqqq"), std::string::npos);
}

// Settings of scripts/demo.sh that cannot serve are refused with one line
// before anything is built or installed; a damaged system file stops the
// installation with the last lines of its account, which name the file,
// and where the whole account is.
TEST_F(DemoRoad, BadSettingsAndADamagedInstallationAreToldInAFewLines) {
  const std::string demo = road_kit::source_dir() + "/scripts/demo.sh", file = r.dir() + "/a-file";
  std::ofstream(file) << "x\n";
  const std::string build = "VELT_DEMO_BUILD=" + road_kit::build_dir();
  const struct {
    std::vector<std::string> env;
    std::string says;
  } cases[] = {
      {{build, "VELT_DEMO_ROOT=" + file}, "demo.sh: VELT_DEMO_ROOT=" + file + " is not a directory\n"},
      {{"VELT_DEMO_BUILD=" + r.dir(), "VELT_DEMO_ROOT=" + r.data()},
       "demo.sh: VELT_DEMO_BUILD=" + r.dir() + " is not a build tree"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.says);
    const road_kit::run_out o = road_kit::run({demo}, r.env(c.env), r.dir());
    EXPECT_EQ(o.code, 1) << o.err;
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err.find(c.says), 0u) << o.err;
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
    EXPECT_FALSE(std::filesystem::exists(r.data())) << "nothing was installed";
  }
  // An APPL file of random bytes in the root.
  std::filesystem::create_directories(r.data() + "/0SA/Data");
  std::filesystem::copy(road_kit::build_dir() + "/data/kit", r.data(), std::filesystem::copy_options::recursive);
  std::string noise(8192, '\0');
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>((i * 7919 + 13) % 251);
  std::ofstream(r.data() + "/0SA/Data/APPL.dat", std::ios::binary) << noise;
  const road_kit::run_out o = road_kit::run(
      {road_kit::source_dir() + "/scripts/install.sh", road_kit::build_dir(), r.data()}, r.env(), r.dir());
  EXPECT_EQ(o.code, 1) << o.err;
  EXPECT_NE(o.err.find(" of " + r.data() + "/0SA/Data/APPL "), std::string::npos) << o.err;
  EXPECT_NE(o.err.find("the whole account is in " + r.data() + "/install.log"), std::string::npos) << o.err;
  EXPECT_LE(std::count(o.err.begin(), o.err.end(), '\n'), 21) << o.err;
}

// A system file cut short, MESSAGE here, is mended at the start, and said
// so: the first screen's message line tells that files were mended, and
// standard error names the file once the screen is given back; the next
// start finds it sound and says nothing.
TEST(RoadMend, ACutMessageFileIsMendedAndTheFirstScreenSaysSo) {
  if (!road_kit::have_tmux()) GTEST_SKIP() << "tmux is not installed";
  road_kit::root r;
  ASSERT_TRUE(r.ok()) << r.log();
  ASSERT_EQ(road_kit::installation_run(r), 0);
  const std::string message = r.data() + "/00/0LA/Data/MESSAGE.dat", err = r.dir() + "/err.txt";
  std::filesystem::resize_file(message, std::filesystem::file_size(message) * 3 / 4);
  for (const bool cut : {true, false}) {
    SCOPED_TRACE(cut ? "cut" : "mended");
    session s(r.dir());
    ASSERT_TRUE(s.start(road_kit::quote(road_kit::veltutil()) + " 2>" + road_kit::quote(err), r.env()));
    ASSERT_TRUE(s.wait_for("MENU ENTRY")) << s.screen();
    ASSERT_TRUE(s.wait_for(kMenuTitle)) << s.screen();
    EXPECT_EQ(s.row(23).find(velt::kMendNotice) != std::string::npos, cut) << s.screen();
    s.keys("F4");
    EXPECT_EQ(s.exit_code(), 0) << s.screen();
    EXPECT_EQ(
        read(err),
        cut ? "velt: " + message + " was damaged and has been mended: its index was built again from its data\n" : "");
  }
}

// The run-time error display on the terminal: on a root whose menu
// offers, as option 1, a process without its PROCESS record, F2 1 shows
// ERROR MESSAGE's screen with the loader's report (200140's text), clear
// of the rule under the work area; ENTER brings the menu back as it was,
// END ends the program as always, and nothing went wrong on the way.
class DemoRoadError : public ::testing::Test {
 protected:
  road_kit::root r{false};
  void SetUp() override {
    if (!road_kit::have_tmux()) GTEST_SKIP() << "tmux is not installed";
    ASSERT_TRUE(r.ok());
    ASSERT_NO_FATAL_FAILURE(rt_testing::start_on_installed_root());
    ASSERT_NO_FATAL_FAILURE(rt_testing::design_process("0SA", 1, "SYSTEM ADMINISTRATION", true));
  }
};

TEST_F(DemoRoadError, AnOptionWithoutItsProcessShowsTheErrorDisplay) {
  char text[512];
  ASSERT_NE(la_get_str(text, sizeof text, 200140), nullptr);
  session s(r.dir());
  ASSERT_TRUE(s.start(road_kit::quote(road_kit::veltutil()),
                      r.env({"VELTPATH=" + rt_testing::root(), "VELT_SYS_ERR_LOG=" + rt_testing::soft_err_log()})));
  ASSERT_TRUE(s.wait_for("MENU ENTRY")) << s.screen();
  ASSERT_TRUE(s.wait_for(kMenuTitle)) << s.screen();
  const std::string menu = s.screen(), rule = s.row(21);
  s.keys("F2 1");
  ASSERT_TRUE(s.wait_for(std::string("ERROR - ") + text)) << s.screen();
  EXPECT_EQ(s.row(1), " ERROR") << s.screen();
  EXPECT_NE(s.row(2).find("Process 0SA SYSTEM ADMINISTRATION"), std::string::npos) << s.screen();
  EXPECT_EQ(s.row(3), " ENTER (Return), END (Ctrl-E or F4) or CANCEL (F1 F4) to go on") << s.screen();
  EXPECT_EQ(s.row(21), rule) << "nothing over the rule under the work area\n" << s.screen();
  s.keys("Enter");
  ASSERT_TRUE(s.wait_screen(menu)) << s.screen() << "\nand not\n" << menu;
  s.keys("F4");
  EXPECT_EQ(s.exit_code(), 0) << s.screen();
  EXPECT_EQ(s.modes_after(), "icanon echo");
  EXPECT_TRUE(s.wait_for("ENDED")) << s.screen();
  EXPECT_EQ(rt_testing::trouble(), "");
}

}  // namespace
