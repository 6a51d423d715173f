// The whole design road in one run, as a designer walks it from VELT MENU's
// option 3 on a new installation: the application TRY version 01 added,
// a domain, the file CONTACT with CODE (its key) and NAME, compiled; the
// database DB1 with TRY in it, CONTACT's directory record there and the
// data file created; the input process CONTACT MAINT over CONTACT with
// its frame and image 1, painted in the image editor (the labels, then
// each item from ADD MODE and the item screen), END saving it; a statement
// at event point 2 setting NAME's default; the build, and the run in DB1,
// where a record is added. Then the data file holds the record, and a
// second start finds TRY and shows the record through the process; a
// third adds two contacts, designs the small report CONTACT LIST over
// CONTACT with its print name, builds and runs it, and its print file,
// named by the print name, holds a line for each contact; an output
// process designed without a frame is not run: the run screen says what
// it lacks; then a small query with a selection by GT and a descending
// sort, designed on the screens, gives the report run through it the
// contacts it selects in its order.
//
//   - DesignRoad: scripts/demo.sh under tmux on a fresh root, the road's
//     keys typed in their steps, each step waiting for the text the
//     screen shows when it has been taken;
//   - DesignRoadScript: the same road in recorded terminal scripts played
//     in order on one root (tests/fixtures/design/road-*), compared with
//     the kept snapshots; DISABLED_Record records them again.
//
// Each run ends cleanly: no crash report under the data root, nothing in
// the system error log. Skipped without tmux.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/road_kit.h"

namespace {

using road_kit::quote;
using road_kit::read;

// ---- The road's steps ----
//
// Keys in tmux's names, "~TEXT~" waiting for a text between two keys
// ("~-TEXT~" for it to go); each step starts and ends on APPLICATION
// DESIGN's menu.
namespace dr_steps {

constexpr char kMenu[] = "~11 Run a process~ ";
constexpr char kOpen[] = "F2 3 ~Application design~ ";
constexpr char kLeave[] = "F4 ~Velt Runtime~ F2 9";
constexpr char kSelect[] = "F2 1 ~Design applications~ TRY Tab 01 Enter ~Try application~ F4 ~11 Run a process~ ";
// TRY added, its domain, CONTACT with its two fields, the compile.
constexpr char kDictionary[] =
    "F2 1 ~Design applications~ M-1 ~Input ADD~ TRY Tab 01 Tab 'Try application' Enter ~-Try application~ "
    "F4 ~11 Run a process~ "
    "F2 2 ~Design domains~ M-1 ~Input ADD~ 'TRY TEXT' Tab 4 Tab 1 Tab 20 Enter ~-TRY TEXT~ F4 ~11 Run a process~ "
    "F2 3 ~Design records~ M-1 ~Input ADD~ CONTACT Tab 1 Tab 3 Tab Contacts Enter ~-Contacts~ "
    "M-4 ~CHG/KEY~ CONTACT Enter ~Contacts~ F2 1 ~Fields of a record~ M-1 ~Input ADD~ "
    "1 Tab CODE Tab 1 Tab 'TRY TEXT' Tab Tab 0 Tab 0 Enter ~-CODE~ "
    "2 Tab NAME Tab 1 Tab 'TRY TEXT' Enter ~-NAME~ F4 ~Design records~ F4 ~11 Run a process~ "
    "F2 5 ~Compile a file~ ~DATA ENTRY~ CONTACT Enter ~Messages            0~ F4 ~11 Run a process~ ";
// DB1 holding TRY 01, TRY in phase 1 there (in phase 2 every item is
// protected), CONTACT's directory record in
// DB1, the data file created.
constexpr char kDatabase[] =
    "F2 6 ~Database management~ F2 1 ~the database's applications~ M-1 ~Input ADD~ D B 1 Tab T R Y Tab 0 1 Enter F4 "
    "~3  Create file~ F2 1 ~the database's applications~ D B 1 Enter ~version 01~ F2 1 ~Database applications~ "
    "M-1 ~Input ADD~ T R Y Tab 1 Enter F4 ~OPTION 1 (F2 1) the database's~ F4 ~3  Create file~ "
    "F2 2 ~System directory~ M-1 ~Input ADD~ D B 1 Tab T R Y Tab Tab C O N T A C T Tab 1 Tab Tab Tab 0 Enter "
    "~-CONTACT~ F4 "
    "~3  Create file~ F2 3 ~ENTER (Return) creates~ D B 1 Tab T R Y Tab 0 1 Tab C O N T A C T Enter ~The file was "
    "created~ F4 "
    "~3  Create "
    "file~ F4 "
    "~11 Run a process~ ";
// CONTACT MAINT (input, over TRY's CONTACT by CODE, starting in add mode)
// and its frame 1; image 1 of 8 rows of 60 columns, painted: "Code:" and
// "Name:", then at column 8 of each row an item from ADD MODE, its field
// named on the item screen; END saves it.
constexpr char kProcess[] =
    "F2 7 ~Design processes~ M-1 ~Input ADD~ 2 Tab 'CONTACT MAINT' Tab Contacts Tab TRY Tab CONTACT Tab CODE "
    "Tab 1 Tab 1 Tab 1 Tab 1 Tab 1 Enter ~-Contacts~ M-4 ~CHG/KEY~ 2 Tab 'CONTACT MAINT' Enter ~Contacts~ "
    "F2 1 ~Process frames~ M-1 ~Input ADD~ 1 Tab 1 Tab 1 Tab 1 Tab 1 Tab 1 Tab 21 Tab 80 Tab 0 Tab 1 Enter "
    "~-Columns  80~ F4 ~Design processes~ F4 ~11 Run a process~ "
    "F2 8 ~Design images~ M-1 ~Input ADD~ 2 Tab 'CONTACT MAINT' Tab 1 Tab 1 Tab 1 Tab 1 Tab 1 Tab 8 Tab 60 "
    "Tab 32767 Tab 32767 Tab 0 Tab 0 Enter ~-CONTACT MAINT~ M-4 ~CHG/KEY~ 2 Tab 'CONTACT MAINT' Tab 1 Tab 1 "
    "Tab 1 Enter ~columns 60~ F2 1 ~-Design images~ C o d e : Enter N a m e : Up Right Right M-1 ~Image item~ "
    "Tab CODE Enter ~-Image item~ Down M-1 ~Image item~ Tab NAME Enter ~-Image item~ F4 ~Design images~ F4 "
    "~11 Run a process~ ";
// The group of event point 2 (Set Default Values) of CONTACT MAINT: a SET
// of NAME to a literal, the next insert cancelled, END stores the group
// and goes back to the statement screen.
constexpr char kStatement[] =
    "F2 9 ~Design statements~ 2 Tab 'CONTACT MAINT' Tab Process Tab Tab Tab Tab Tab Tab 'Set Default Values' "
    "Enter ~(Set Default Values)~ M-1 SET Enter Tab Tab NAME Tab Tab Space Space Space Tab 'NEW CONTACT' Enter "
    "~Upper/Lower~ F1 F4 ~XCopy~ F4 ~Design statements~ F4 ~11 Run a process~ ";
// The build, then the run in DB1: the image shows NAME's default; the
// code typed, ENTER adds the record, END goes back.
constexpr char kBuildRun[] =
    "F2 F2 1 0 ~Build process~ 2 Tab 'CONTACT MAINT' Enter ~The process was built~ F4 ~11 Run a process~ "
    "F2 F2 1 1 ~Run process~ 2 Tab 'CONTACT MAINT' Tab DB1 Enter ~NEW CONTACT~ K001 Enter ~-K001~ F4 "
    "~ENTER (Return) runs~ F4 ~11 Run a process~ ";

// Two more contacts, K002 and K003, added through CONTACT MAINT.
constexpr char kMoreContacts[] =
    "F2 F2 1 1 ~Run process~ 2 Tab 'CONTACT MAINT' Tab DB1 Enter ~NEW CONTACT~ K002 Enter ~-K002~ ~NEW CONTACT~ "
    "K003 Enter ~-K003~ F4 ~ENTER (Return) runs~ F4 ~11 Run a process~ ";

// A small report, CONTACT LIST (output, over CONTACT by CODE, its print
// name CLIST): its detail frame (type 0) of one row and its image 1 of
// one row, painted with CODE at column 1 and NAME at column 22; built,
// then run in DB1, where it prints a line for each contact into its
// print file.
constexpr char kReport[] =
    "F2 7 ~Design processes~ M-1 ~Input ADD~ 3 Tab 'CONTACT LIST' Tab 'Contact list' Tab TRY Tab CONTACT Tab CODE "
    "Tab Tab Tab Tab Tab Tab Tab CLIST Enter ~-Contact list~ M-4 ~CHG/KEY~ 3 Tab 'CONTACT LIST' Enter ~Contact list~ "
    "F2 1 ~Process frames~ M-1 ~Input ADD~ 0 Tab 1 Tab 1 Tab 0 Tab 1 Tab 1 Tab 1 Tab 80 Tab 0 Tab 0 Enter "
    "~-Columns  80~ F4 ~Design processes~ F4 ~11 Run a process~ "
    "F2 8 ~Design images~ M-1 ~Input ADD~ 3 Tab 'CONTACT LIST' Tab 0 Tab 1 Tab 1 Tab 1 Tab 1 Tab 1 Tab 60 "
    "Tab 32767 Tab 32767 Tab 0 Tab 0 Enter ~-CONTACT LIST~ M-4 ~CHG/KEY~ 3 Tab 'CONTACT LIST' Tab 0 Tab 1 "
    "Tab 1 Enter ~columns 60~ F2 1 ~-Design images~ M-1 ~Image item~ Tab CODE Enter ~-Image item~ "
    "Right Right Right Right Right Right Right Right Right Right Right Right Right Right Right Right Right Right "
    "Right Right Right M-1 ~Image item~ Tab NAME Enter ~-Image item~ F4 ~Design images~ F4 ~11 Run a process~ "
    "F2 F2 1 0 ~Build process~ 3 Tab 'CONTACT LIST' Enter ~The process was built~ F4 ~11 Run a process~ "
    "F2 F2 1 1 ~Run process~ 3 Tab 'CONTACT LIST' Tab DB1 Enter ~ENTER (Return) runs~ F4 ~11 Run a process~ ";

// An output process BARE LIST over CONTACT designed without a frame, then
// given a detail frame without an image: each time the run screen says
// what its design lacks instead of running it.
constexpr char kBareReport[] =
    "F2 7 ~Design processes~ M-1 ~Input ADD~ 3 Tab 'BARE LIST' Tab 'Bare list' Tab TRY Tab CONTACT Tab CODE "
    "Enter ~-Bare list~ F4 ~11 Run a process~ "
    "F2 F2 1 1 ~Run process~ 3 Tab 'BARE LIST' Tab DB1 Enter "
    "~Nothing prints: the process has no detail or heading frame~ F4 ~11 Run a process~ "
    "F2 7 ~Design processes~ M-4 ~CHG/KEY~ 3 Tab 'BARE LIST' Enter ~Bare list~ "
    "F2 1 ~Process frames~ M-1 ~Input ADD~ 0 Tab 1 Tab 1 Tab 0 Tab 1 Tab 1 Tab 1 Tab 80 Tab 0 Tab 0 Enter "
    "~-Columns  80~ F4 ~Design processes~ F4 ~11 Run a process~ "
    "F2 F2 1 1 ~Run process~ 3 Tab 'BARE LIST' Tab DB1 Enter "
    "~Nothing prints: a frame of the process has no image 1~ F4 ~11 Run a process~ ";

// A small query, CONTACT PICK (query, over CONTACT): its fixed selection
// frame (type 9) with the statement CODE GT K001 (relation 3, the source
// a constant), and its sort frame (type 7, sort limit 1) sorting by CODE
// descending. CONTACT FIND (action, no primary file) runs CONTACT LIST
// through it from its detail frame; built and run, the report prints the
// contacts the query selected in its order.
constexpr char kQuery[] =
    "F2 7 ~Design processes~ M-1 ~Input ADD~ 5 Tab 'CONTACT PICK' Tab 'Contact pick' Tab TRY Tab CONTACT Tab CODE "
    "Enter ~-Contact pick~ M-4 ~CHG/KEY~ 5 Tab 'CONTACT PICK' Enter ~Contact pick~ "
    "F2 1 ~Process frames~ M-1 ~Input ADD~ 9 Tab 1 Tab 1 Tab 0 Tab 1 Tab 1 Tab 1 Tab 80 Tab 0 Tab 0 Enter "
    "~-Columns  80~ M-1 ~Input ADD~ 7 Tab 2 Tab 1 Tab 0 Tab 1 Tab 1 Tab 1 Tab 80 Tab 0 Tab 0 Tab 1 Enter "
    "~-Columns  80~ F4 ~Design processes~ "
    "F2 3 ~Process selections~ M-1 ~Input ADD~ 9 Tab 1 Tab 0 Tab 0 Tab 0 Tab 1 Tab Tab TRY Tab CODE Tab 0 Tab Tab "
    "K001 Tab 0 Tab 3 Enter ~-K001~ F4 ~Design processes~ "
    "F2 4 ~Process sorts~ M-1 ~Input ADD~ 7 Tab 2 Tab 1 Tab TRY Tab CODE Tab 0 Tab - Enter ~-CODE~ F4 "
    "~Design processes~ F4 ~11 Run a process~ "
    "F2 7 ~Design processes~ M-1 ~Input ADD~ 4 Tab 'CONTACT FIND' Tab 'Contact find' Enter ~-Contact find~ "
    "M-4 ~CHG/KEY~ 4 Tab 'CONTACT FIND' Enter ~Contact find~ "
    "F2 1 ~Process frames~ M-1 ~Input ADD~ 0 Tab 1 Tab 1 Tab 0 Tab 1 Tab 1 Tab 1 Tab 80 Tab 0 Tab 0 Enter "
    "~-Columns  80~ F4 ~Design processes~ "
    "F2 2 ~Process children~ M-1 ~Input ADD~ 0 Tab 1 Tab 0 Tab 0 Tab 1 Tab 3 Tab TRY Tab 'CONTACT LIST' Tab Tab 0 "
    "Tab 0 Tab 0 Tab 0 Tab TRY Tab 'CONTACT PICK' Enter ~-CONTACT PICK~ F4 ~Design processes~ F4 ~11 Run a process~ "
    "F2 F2 1 0 ~Build process~ 5 Tab 'CONTACT PICK' Enter ~The process was built~ F4 ~11 Run a process~ "
    "F2 F2 1 0 ~Build process~ 4 Tab 'CONTACT FIND' Enter ~The process was built~ F4 ~11 Run a process~ "
    "F2 F2 1 1 ~Run process~ 4 Tab 'CONTACT FIND' Tab DB1 Enter ~ENTER (Return) runs~ F4 ~11 Run a process~ ";

}  // namespace dr_steps

// What the road leaves on the root.
class DesignRoadRecords {
 protected:
  explicit DesignRoadRecords(const road_kit::root &root) : root_(root) {}
  // The records of a design file of TRY, one a line.
  std::string design(const char *file) const { return road_kit::exported(root_, "01/TRY/Data", file); }
  // The records of CONTACT MAINT in the file: those beginning with its
  // key (process type 2, its name).
  std::vector<std::string> of_process(const char *file) const {
    const std::string all = design(file);
    std::vector<std::string> out;
    const std::string key = "\x02" + std::string("CONTACT MAINT") + std::string(17, ' ');
    for (size_t at = 0, nl; (nl = all.find('\n', at)) != std::string::npos; at = nl + 1)
      if (all.compare(at, key.size(), key) == 0) out.push_back(all.substr(at, nl - at));
    return out;
  }
  // The road's design records, read back: the process over CONTACT by
  // CODE, its frame, its image, the two items at column 8 of rows 1 and
  // 2, and its group of event point 2 with the SET of NAME.
  void expect_design() const {
    const std::vector<std::string> process = of_process("PROCESS");
    ASSERT_EQ(process.size(), 1u) << design("PROCESS");
    EXPECT_NE(process[0].find("TRYCONTACT"), std::string::npos) << process[0];
    EXPECT_NE(process[0].find("CODE"), std::string::npos) << process[0];
    EXPECT_EQ(of_process("FRAME").size(), 1u);
    EXPECT_EQ(of_process("IMAGE").size(), 1u);
    std::vector<std::string> items;
    for (const std::string &it : of_process("ITEM"))
      items.push_back(std::to_string(static_cast<unsigned char>(it[40])) + "," +
                      std::to_string(static_cast<unsigned char>(it[44])) + " " + it.substr(61, 7));
    EXPECT_EQ(items, (std::vector<std::string>{"1,8 TRYCODE", "2,8 TRYNAME"}));
    const std::string rows = design("ROW");
    for (const char *label : {"Code:", "Name:"}) EXPECT_NE(rows.find(label), std::string::npos) << label;
    // The group: its header names the process, a line sets NAME.
    const std::string all = design("STMT");
    EXPECT_NE(all.find("\x02" + std::string("CONTACT MAINT") + std::string(17, ' ')), std::string::npos) << all;
    EXPECT_NE(all.find("TRYNAME"), std::string::npos) << all;
    EXPECT_NE(all.find("NEW CONTACT"), std::string::npos) << all;
  }
  // The record the run added: CODE as typed, NAME as event point 2 set it.
  void expect_record() const {
    EXPECT_EQ(road_kit::exported(root_, "DB1/TRY/Data", "CONTACT"),
              "K001" + std::string(16, ' ') + "NEW CONTACT" + std::string(9, ' ') + "\n");
  }
  const road_kit::root &root_;
};

// ---- scripts/demo.sh under tmux ----

class DesignRoad : public ::testing::Test, protected DesignRoadRecords {
 protected:
  DesignRoad() : DesignRoadRecords(r_) {}
  void SetUp() override {
    if (!road_kit::have_tmux()) GTEST_SKIP() << "tmux is not installed";
    ASSERT_TRUE(r_.ok()) << r_.log();
  }
  // scripts/demo.sh with the build's programs on the root.
  bool demo(road_kit::session &s) const {
    return s.start(quote(road_kit::source_dir() + "/scripts/demo.sh"),
                   r_.env({"VELT_DEMO_BUILD=" + road_kit::build_dir(), "VELT_DEMO_ROOT=" + r_.data()}));
  }
  // After a run: it ended 0, gave the terminal back, left no trouble.
  void expect_clean(const road_kit::session &s) const {
    EXPECT_EQ(s.exit_code(), 0) << s.screen();
    EXPECT_EQ(s.modes_after(), "icanon echo");
    EXPECT_EQ(read(r_.crash_report()), "");
    EXPECT_EQ(read(r_.sys_err_log()), "");
  }
  road_kit::root r_{false};
};

TEST_F(DesignRoad, FromANewInstallationToARunningProcessInOneRun) {
  {
    road_kit::session s(r_.dir());
    ASSERT_TRUE(demo(s));
    ASSERT_TRUE(s.wait_for("3  Application design")) << s.screen();
    using namespace dr_steps;
    for (const char *step : {kOpen, kDictionary, kDatabase, kProcess, kStatement, kBuildRun, kLeave}) {
      SCOPED_TRACE(step);
      ASSERT_NO_FATAL_FAILURE(road_kit::type_steps(s, step));
    }
    expect_clean(s);
  }
  ASSERT_NO_FATAL_FAILURE(expect_design());
  expect_record();
  // Started again: TRY is there to choose, and the process shows the
  // record read by its key in change mode.
  {
    road_kit::session s(r_.dir());
    ASSERT_TRUE(demo(s));
    ASSERT_TRUE(s.wait_for("3  Application design")) << s.screen();
    ASSERT_NO_FATAL_FAILURE(road_kit::type_steps(s, std::string(dr_steps::kOpen) + dr_steps::kSelect +
                                                        "F2 F2 1 1 ~Run process~ 2 Tab 'CONTACT MAINT' Tab DB1 Enter "
                                                        "~NEW CONTACT~ M-4 ~CHG/KEY~ K001 Enter ~Input CHG\n~"));
    EXPECT_NE(s.screen().find("Code:  K001\nName:  NEW CONTACT"), std::string::npos) << s.screen();
    ASSERT_NO_FATAL_FAILURE(
        road_kit::type_steps(s, std::string("F4 ~ENTER (Return) runs~ F4 ") + dr_steps::kMenu + dr_steps::kLeave));
    expect_clean(s);
  }
  expect_record();
  // A third start: the small report designed, built and run writes its
  // print file, which a new installation's print options keep where no
  // spooler takes it: a line of the record, its code and its name.
  {
    road_kit::session s(r_.dir());
    ASSERT_TRUE(s.start(quote(road_kit::source_dir() + "/scripts/demo.sh"),
                        r_.env({"VELT_DEMO_BUILD=" + road_kit::build_dir(), "VELT_DEMO_ROOT=" + r_.data(),
                                "CUPS_SERVER=" + r_.dir() + "/no-spooler.sock"})));
    ASSERT_TRUE(s.wait_for("3  Application design")) << s.screen();
    ASSERT_NO_FATAL_FAILURE(road_kit::type_steps(s, std::string(dr_steps::kOpen) + dr_steps::kSelect +
                                                        dr_steps::kMoreContacts + dr_steps::kReport +
                                                        dr_steps::kBareReport + dr_steps::kQuery + dr_steps::kLeave));
    expect_clean(s);
  }
  // The print files by name: the report's print name begins each.
  std::map<std::string, std::string> prints;
  std::error_code ec;
  for (const auto &e : std::filesystem::recursive_directory_iterator(r_.data() + "/PRINT", ec))
    if (e.is_regular_file() && e.path().extension() != ".cfg" && e.path().extension() != ".log")
      prints[e.path().filename().string()] = read(e.path().string());
  ASSERT_EQ(prints.size(), 2u);
  ASSERT_EQ(prints.count("CLIST000"), 1u) << prints.begin()->first;
  ASSERT_EQ(prints.count("CLIST001"), 1u) << prints.rbegin()->first;
  // The report over the whole file: a line for each contact by its key,
  // each item at the column it was painted at: the code at 1, the name at
  // 22.
  const std::string &all = prints["CLIST000"];
  const size_t line = all.find("\nK001");
  ASSERT_NE(line, std::string::npos) << all;
  const std::string printed = all.substr(line + 1, all.find('\n', line + 1) - line - 1);
  EXPECT_EQ(printed.substr(0, printed.find_last_not_of(" \f") + 1), "K001" + std::string(17, ' ') + "NEW CONTACT")
      << all;
  EXPECT_LT(line, all.find("\nK002")) << all;
  EXPECT_LT(all.find("\nK002"), all.find("\nK003")) << all;
  EXPECT_NE(all.find("\nK003"), std::string::npos) << all;
  // Through the query: the codes past K001, the highest first.
  const std::string &picked = prints["CLIST001"];
  EXPECT_EQ(picked.find("K001"), std::string::npos) << picked;
  const size_t k3 = picked.find("\nK003");
  ASSERT_NE(k3, std::string::npos) << picked;
  EXPECT_LT(k3, picked.find("\nK002")) << picked;
  EXPECT_NE(picked.find("\nK002"), std::string::npos) << picked;
}

// ---- The recorded scripts ----

// The road's runs, in order on one root (each screen as the key it names
// found it).
const std::vector<road_kit::recorded_run> kDrRuns = {
    {"road-dictionary", nullptr, {}}, {"road-database", nullptr, {}},  {"road-process", nullptr, {}},
    {"road-statement", nullptr, {}},  {"road-build-run", nullptr, {}},
};

std::string dr_keys(const std::string &name) {
  using namespace dr_steps;
  const std::string open = std::string(kOpen) + (name == "road-dictionary" ? "" : kSelect);
  const char *step = name == "road-dictionary"  ? kDictionary
                     : name == "road-database"  ? kDatabase
                     : name == "road-process"   ? kProcess
                     : name == "road-statement" ? kStatement
                                                : kBuildRun;
  return open + step + kLeave;
}

class DesignRoadScript : public ::testing::Test, protected DesignRoadRecords {
 protected:
  DesignRoadScript() : DesignRoadRecords(r_) {}
  void SetUp() override {
    if (!road_kit::have_tmux()) GTEST_SKIP() << "tmux is not installed";
    ASSERT_TRUE(r_.ok()) << r_.log();
    ASSERT_EQ(road_kit::installation_run(r_), 0);
    EXPECT_EQ(read(r_.sys_err_log()), "");
  }
  static std::string fixtures() { return road_kit::source_dir() + "/tests/fixtures/design"; }
  road_kit::run_with run() const {
    return [this](const std::vector<std::string> &env, const char *keys) {
      road_kit::run_in_steps(r_, quote(road_kit::veltutil()), env, "Velt Runtime", keys);
    };
  }
  static std::vector<road_kit::recorded_run> runs(std::vector<std::string> *keys) {
    std::vector<road_kit::recorded_run> out = kDrRuns;
    keys->clear();
    for (const road_kit::recorded_run &w : out) keys->push_back(dr_keys(w.name));
    for (size_t i = 0; i < out.size(); ++i) out[i].keys = (*keys)[i].c_str();
    return out;
  }
  road_kit::root r_;
};

// The runs give their snapshots, and leave the road's records.
TEST_F(DesignRoadScript, TheRecordedRoadGivesItsSnapshotsAndRecords) {
  std::vector<std::string> keys;
  ASSERT_NO_FATAL_FAILURE(road_kit::play_recorded(r_, fixtures(), runs(&keys), run()));
  ASSERT_NO_FATAL_FAILURE(expect_design());
  expect_record();
}

// Records the fixtures again. Run by hand:
//   build/tests/velt_road_tests --gtest_also_run_disabled_tests
//   --gtest_filter=DesignRoadScript.DISABLED_Record
TEST_F(DesignRoadScript, DISABLED_Record) {
  std::vector<std::string> keys;
  road_kit::record_runs(r_, fixtures(), runs(&keys), run());
}

}  // namespace
