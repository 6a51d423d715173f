// The query process's two dialogs as the program runs them: velt_runprobe
// (veltutil's start-up, every process type registered) on the process
// types' kit's root with the system applications installed beside it. A
// menu of TST runs the query processes of the query kit (qp_kit.h) and a
// list of PCFA through each; the runtime's own QSLCT EDIT and QSORT EDIT
// answer the keys the test gives, and the list shows the records the
// query then gives.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "fms/fm.h"
#include "process/pc_rec.h"
#include "process/testing/pc_procs.h"
#include "proctypes/op.h"
#include "proctypes/qp.h"
#include "proctypes/testing/op_kit.h"
#include "proctypes/testing/pt_kit.h"
#include "proctypes/testing/qp_kit.h"
#include "runtime/testing/rt_start.h"
#include "runtime/testing/rt_testing_pcf.h"
#include "runtime/testing/rt_testing_susp.h"

namespace {
namespace qp_run_test {

using namespace velt;
using rt_testing::run_out;

constexpr const char *kMenu = "QP MENU", *kList = "QP LIST", *kReport = "QP REPORT";
// The menu's options: the query processes, each of which the user may
// back out of (9: QP SEL without), the list of PCFA through each (7:
// through none), (10) the report of PCFA through QP SEL submitted to
// the background, and (11, 12) QP SCAN, whose scan flag runs SCAN, and
// the list through it.
struct option {
  u16 key;
  u8 type;
  const char *name, *query;
  bool backup;
};
constexpr option kOptions[] = {
    {1, kTypeQuery, qp_kit::kSel, "", true},        {2, kTypeQuery, qp_kit::kBoth, "", true},
    {3, kTypeQuery, qp_kit::kSort, "", true},       {4, kTypeInput, kList, qp_kit::kSel, false},
    {5, kTypeInput, kList, qp_kit::kBoth, false},   {6, kTypeInput, kList, qp_kit::kSort, false},
    {7, kTypeOutput, kReport, qp_kit::kSel, false}, {8, kTypeQuery, qp_kit::kBadExpr, "", true},
    {9, kTypeQuery, qp_kit::kSel, "", false},       {10, kTypeOutput, kReport, qp_kit::kSel, false},
    {11, kTypeQuery, qp_kit::kScan, "", true},      {12, kTypeInput, kList, qp_kit::kScan, false},
};
// The list's keys: every record, one a show, then back to the menu.
constexpr const char *kListKeys = "NEXT RECORD,NEXT RECORD,NEXT RECORD,END";

class QpRun : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(qp_kit::start());
    // The list: a record of PCFA a show, its code at the start of row 2,
    // from the first record on.
    using pc_procs::operator+;
    ASSERT_NO_FATAL_FAILURE(pt_kit::define(
        kTypeInput, kList, {{1, {.images = 1, .img_rows = 1, .img_cols = 80, .code_item = true, .key = true}}}, {},
        {pt_kit::set_pdf("AUTO READNEXT", "1").ep(1)},
        pc_procs::pcf("FST", "PCFA") + pc_procs::patch{{dproc::kChgOk, "1"}, {dproc::kDfltMode, "4"}}));
    std::vector<pt_kit::child_def> opts;
    for (const option &o : kOptions) {
      // The option's number, and the query a list reads PCFA through.
      pc_procs::patch p{{pt_kit::dchld::kOption, std::string(1, static_cast<char>(o.key))},
                        {pt_kit::dchld::kBackup, o.backup ? "1" : "0"}};
      if (o.key == 10) p.push_back({pt_kit::dchld::kSubmit, "1"});
      if (*o.query != 0) {
        std::string q(o.query);
        q.resize(30, ' ');
        p.push_back({pt_kit::dchld::kQuery, "TST" + q});
      }
      opts.push_back({1, 1, static_cast<i32>(o.key), o.type, "TST", o.name, p});
    }
    // The menu's children that are submitted leave for the background.
    ASSERT_NO_FATAL_FAILURE(
        pt_kit::define(kTypeMenu, kMenu, {{1, {.images = 1}}}, opts, {pt_kit::set_pdf("SUBMIT PROCESS", "1").ep(1)}));
    // The report: a line for each record of PCFA ("DETAIL", its code from
    // column 20) on pages of the form QPFORM, the print file kept.
    std::vector<sc_testing::stmt> print;
    for (const auto &[field, value] :
         {std::pair{"PRINT FORM ID", "QPFORM"}, {"PRINT DISPATCH", "1"}, {"PRINT MODE", "3"}})
      print.push_back(pt_kit::set_pdf(field, value).ep(1));
    ASSERT_NO_FATAL_FAILURE(op_kit::define(kReport, {{kFcDetail, 1, {"DETAIL"}}}, {}, false, print));
    ASSERT_TRUE(op_kit::put_form("QPFORM", 60));
    {
      // PCFA's records R01 to R03, written where this process finds the
      // file and copied to DB1's, which the run reads.
      rt_testing::pcf_proc list(kList);
      ASSERT_TRUE(list.opened);
      ASSERT_NO_FATAL_FAILURE(pt_kit::put_records(list.pcb, {1, 2, 3}));
    }
    rt_testing::system_appl_records();
    u8 *r = fm_testing::buf(kApplLen);
    SET_BLANK(r, kApplLen);
    std::memcpy(r + 4, "TST", 3);
    std::memcpy(r + 7, "00", 2);
    fm_testing::write_rec(fm_dap_arb, r, kApplLen);
    ASSERT_NO_FATAL_FAILURE(rt_testing::add_installed_files({"0SA", "0LA"}));
    for (const char *ext : {".dat", ".key"}) {
      std::error_code ec;
      std::filesystem::copy_file(rt_testing::root() + "/FST/Data/PCFA" + ext,
                                 rt_testing::root() + "/DB1/FST/Data/PCFA" + ext,
                                 std::filesystem::copy_options::overwrite_existing, ec);
      ASSERT_FALSE(ec) << ec.message();
    }
  }
  static run_out run(const std::string &keys, std::vector<std::string> env = {}) {
    env.push_back("VELT_RUNPROBE_KEYS=" + keys);
    env.push_back("VELT_RUNPROBE_SCREEN=1");
    const std::vector<std::string> quiet = rt_testing::quiet_env();
    env.insert(env.end(), quiet.begin(), quiet.end());
    return rt_testing::run_program({"-a=TST", "-d=DB1", "-t=Menu", "-p=QP_MENU"}, env);
  }
};

// The codes the list showed, in order, each once (the list's image shows
// a record's code at the start of screen row 2; the menu's does not).
std::string listed(const run_out &r) {
  std::string out, last;
  for (const auto &s : r.screens()) {
    const std::string row = s.count(2) != 0 ? s.at(2) : "";
    if (row.size() < 3 || row[0] != 'R' || row.substr(0, 3) == last) continue;
    last = row.substr(0, 3);
    out += (out.empty() ? "" : " ") + last;
  }
  return out;
}

// The screens a dialog of the query process showed, from its start line
// to its end line.
std::vector<std::map<int, std::string>> dialog_screens(const run_out &r, const char *dialog, const char *query) {
  const std::string start = std::string("start 2 0LA 00 ") + dialog + " kind=0 family=1 parent=TST/" + query + " ";
  const size_t from = r.out.find(start);
  if (from == std::string::npos) return {};
  const size_t to = r.out.find(std::string("end 2 0LA 00 ") + dialog, from);
  run_out part;
  part.out = r.out.substr(from, to == std::string::npos ? std::string::npos : to - from);
  return part.screens();
}

// A query process's end line with its status.
std::string query_ended(const char *name, u32 status) {
  return std::string("end 5 TST 00 ") + name + " kind=0 family=1 parent=TST/QP MENU status=" + std::to_string(status) +
         " ";
}

// QSLCT EDIT shows the query process's selection statements, a row each;
// the comparand the user types is what a list reading PCFA through the
// query then gets.
TEST_F(QpRun, TheSelectionDialogsChangeIsWhatTheListReads) {
  const struct {
    const char *keys;  // in the selection dialog
    const char *listed;
  } cases[] = {
      {"END", "R02"},
      {"3.39=R03:ENTER,END", "R03"},
      {"3.39=R09:ENTER,END", ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.keys);
    const run_out r = run(std::string("1,") + c.keys + ",4," + kListKeys + ",END");
    EXPECT_TRUE(r.has("end 2 0LA 00 QSLCT EDIT kind=0 family=1 parent=TST/QP SEL status=2 ")) << r.out;
    EXPECT_TRUE(r.has(query_ended(qp_kit::kSel, 2))) << r.out;
    EXPECT_EQ(listed(r), c.listed) << r.out;
    EXPECT_FALSE(r.has("syserr")) << r.out;
    EXPECT_EQ(rt_testing::trouble(), "");
  }
}

// Two query processes at one level: the second's dialog shows its own
// statements only, not the first's changed ones, and each list reads
// through its own query.
TEST_F(QpRun, TheSelectionDialogShowsItsQueryProcesssStatementsOnly) {
  const run_out r =
      run(std::string("2,3.39=R77:ENTER,END,END,1,ENTER,ENTER,END,4,") + kListKeys + ",5," + kListKeys + ",END");
  EXPECT_TRUE(r.has(query_ended(qp_kit::kBoth, 2))) << r.out;
  EXPECT_TRUE(r.has(query_ended(qp_kit::kSel, 2))) << r.out;
  const auto shown = dialog_screens(r, "QSLCT EDIT", qp_kit::kSel);
  ASSERT_FALSE(shown.empty()) << r.out;
  std::map<int, std::string> rows;
  for (const auto &s : shown)
    for (int row = 3; row <= 20; ++row)
      if (s.count(row) != 0) rows[row] = s.at(row);
  EXPECT_EQ(rows, (std::map<int, std::string>{{3, " 1          PA CODE                1  R02"},
                                              {4, " 2          PA CODE                3  R00"}}))
      << r.out;
  // Every statement from the dialog's first show on.
  std::map<int, std::string> first;
  for (int row = 3; row <= 4; ++row)
    if (shown[0].count(row) != 0) first[row] = shown[0].at(row);
  EXPECT_EQ(first, rows) << r.out;
  // QP SEL's list gets its own selection, QP BOTH's its changed one.
  EXPECT_EQ(listed(r), "R02") << r.out;
  EXPECT_FALSE(r.has("syserr")) << r.out;
  EXPECT_EQ(rt_testing::trouble(), "");
}

// The keys that end the dialogs, and how the query process ends: PREV
// IMAGE in the selection ends the query with 5, CANCEL with 4; PREV IMAGE
// in the sort goes back to the selection (the sort alone ends with 5).
TEST_F(QpRun, TheDialogsEndingKeys) {
  const struct {
    const char *keys;
    const char *query;
    u32 status;
    int selections;  // QSLCT EDIT runs
  } cases[] = {
      {"1,PREV IMAGE", qp_kit::kSel, 5, 1},
      {"1,CANCEL", qp_kit::kSel, 4, 1},
      {"3,PREV IMAGE", qp_kit::kSort, 5, 0},
      {"3,CANCEL", qp_kit::kSort, 4, 0},
      {"2,END,CANCEL", qp_kit::kBoth, 4, 1},
      {"2,CANCEL", qp_kit::kBoth, 4, 1},
      {"2,END,PREV IMAGE,END,END", qp_kit::kBoth, 2, 2},
      // A query process the user may not back out of: PREV IMAGE stays.
      {"9,PREV IMAGE,END", qp_kit::kSel, 2, 1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.keys);
    const run_out r = run(std::string(c.keys) + ",END");
    EXPECT_TRUE(r.has(query_ended(c.query, c.status))) << r.out;
    EXPECT_EQ(r.lines("start 2 0LA 00 QSLCT EDIT"), c.selections) << r.out;
    EXPECT_FALSE(r.has("syserr")) << r.out;
    EXPECT_EQ(rt_testing::trouble(), "");
  }
}

// A selection expression that does not read: END shows why it is refused
// and the dialog goes on; CANCEL then ends it.
TEST_F(QpRun, AnExpressionThatDoesNotReadRefusesEnd) {
  const run_out r = run("8,END,CANCEL,END");
  EXPECT_TRUE(r.has("end 2 0LA 00 QSLCT EDIT kind=0 family=1 parent=TST/QP BADX status=4 ")) << r.out;
  EXPECT_TRUE(r.has(query_ended(qp_kit::kBadExpr, 4))) << r.out;
  const auto shown = dialog_screens(r, "QSLCT EDIT", qp_kit::kBadExpr);
  ASSERT_EQ(shown.size(), 2u) << r.out;
  EXPECT_EQ(shown[0].count(23), 0u) << r.out;
  EXPECT_NE(shown[1].count(23) != 0 ? shown[1].at(23).find("A selection expression does not read: END is refused")
                                    : std::string::npos,
            std::string::npos)
      << r.out;
  EXPECT_EQ(rt_testing::trouble(), "");
}

// QSORT EDIT: the order the user gives is the order a list reading PCFA
// through the query gets.
TEST_F(QpRun, TheSortDialogsOrderIsWhatTheListReads) {
  const struct {
    const char *keys;
    const char *listed;
  } cases[] = {{"END", "R01 R02 R03"}, {"3.36=-:ENTER,END", "R03 R02 R01"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.keys);
    const run_out r = run(std::string("3,") + c.keys + ",6," + kListKeys + ",END");
    EXPECT_TRUE(r.has("end 2 0LA 00 QSORT EDIT kind=0 family=1 parent=TST/QP SORT status=2 ")) << r.out;
    EXPECT_TRUE(r.has(query_ended(qp_kit::kSort, 2))) << r.out;
    EXPECT_EQ(listed(r), c.listed) << r.out;
    EXPECT_FALSE(r.has("syserr")) << r.out;
    EXPECT_EQ(rt_testing::trouble(), "");
  }
}

// The report submitted after the query process ran: the background run
// (the site's script running veltutil with the session) reads PCFA
// through the query the session carried, with the selection as the user
// left it, and does not run the query process again (which would select
// by the module's statements).
TEST_F(QpRun, ASubmittedReportReadsThroughTheQueryItCarries) {
  const std::string root = rt_testing::root(), prints = root + "/prints/";
  std::filesystem::create_directories(prints);
  ASSERT_TRUE(rt_susp::write_bg_script(root + "/bg-qp.sh", root + "/bg-",
                                       "VELTPATH=\"" + root + "\" VELT_PRT_FI_DIR=\"" + prints + "\" \"" +
                                           std::getenv("VELT_TEST_BIN_DIR") +
                                           "/programs/veltutil\" \"-session=$id\" > \"$out.out\" 2> \"$out.err\"\n" +
                                           "echo $? > \"$out.tmp\" && mv \"$out.tmp\" \"$out.exit\"\n"));
  const run_out r = run("1,3.39=R03:ENTER,END,10,END", {"VELT_BG_SCRIPT=bg-qp.sh"});
  EXPECT_TRUE(r.has(query_ended(qp_kit::kSel, 2))) << r.out;
  // The report leaves for the background at once, in a family of its own.
  EXPECT_TRUE(r.has("end 3 TST 00 QP REPORT kind=0 family=2 parent=TST/QP MENU ")) << r.out;
  EXPECT_EQ(r.lines("start 5 TST 00 QP SEL"), 1) << r.out;
  // The background run, once it has ended (a minute at most).
  std::string exit, err;
  for (int i = 0; i < 6000 && exit.empty(); ++i) {
    for (const auto &e : std::filesystem::directory_iterator(root))
      if (e.path().extension() == ".exit") {
        exit = velt_test::read_file(e.path().string());
        err = velt_test::read_file(e.path().parent_path() / e.path().stem() += ".err");
      }
    if (exit.empty()) usleep(10000);
  }
  EXPECT_EQ(exit, "0\n") << err;
  std::string printed;
  std::error_code ec;
  for (const auto &e : std::filesystem::directory_iterator(prints, ec))
    if (e.path().extension() != ".cfg") printed += velt_test::read_file(e.path().string());
  EXPECT_EQ(printed, "\nDETAIL             R03") << r.out;
  EXPECT_EQ(rt_testing::trouble(), "");
}

// A report of PCFA through the query: a line for each record the edited
// selection gives, none for where the query's groups start and end.
TEST_F(QpRun, AReportPrintsALineForEachRecordTheQueryGives) {
  const std::string root = rt_testing::root(), prints = root + "/prints/";
  std::filesystem::create_directories(prints);
  const run_out r = run("1,3.39=R03:ENTER,END,7,END", {"VELT_PRT_FI_DIR=" + prints});
  std::string printed;
  std::error_code ec;
  for (const auto &e : std::filesystem::directory_iterator(prints, ec))
    if (e.path().extension() != ".cfg") printed += velt_test::read_file(e.path().string());
  EXPECT_EQ(printed, "\nDETAIL             R03") << r.out;
  EXPECT_EQ(rt_testing::trouble(), "");
}

// QP SCAN's scan flag runs the runtime's SCAN after its selection: SCAN
// LIST shows PCFA's records (the query process's primary file, through
// the key values asked) and every line the user marks becomes a query tag,
// numbered from 0 in the lines' order, so that a list reading PCFA through
// the query then gets exactly the records marked, in order (TAB goes from
// mark to mark, the page keeping them); with no line marked no tag is
// written and the list gets none, nor after CANCEL. The query process
// ends as one without dialogs (1).
TEST_F(QpRun, TheLinesMarkedInTheQuerysScanAreWhatTheListReads) {
  const struct {
    const char *marks;  // the keys in SCAN LIST
    const char *listed;
    u32 ended;  // SCAN LIST's end status
  } cases[] = {
      {"5.1=X:TAB,6.1=X:TAB,7.1=X:ENTER", "R01 R02 R03", 2},
      {"5.1=X:TAB,7.1=X:ENTER", "R01 R03", 2},
      {"6.1=X:TAB,6.1= :ENTER", "", 2},
      {"ENTER", "", 2},
      // Marked, kept past the last page, then CANCEL: no tag either.
      {"5.1=X:NEXT RECORD,CANCEL", "", 4},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.marks);
    const run_out r = run(std::string("11,ENTER,") + c.marks + ",12," + kListKeys + ",END");
    EXPECT_TRUE(r.has("end 2 0LA 00 SCAN LIST kind=0 family=1 parent=0LA/SCAN status=" + std::to_string(c.ended) + " "))
        << r.out;
    EXPECT_TRUE(r.has(query_ended(qp_kit::kScan, 1))) << r.out;
    EXPECT_EQ(listed(r), c.listed) << r.out;
    EXPECT_FALSE(r.has("syserr")) << r.out;
    EXPECT_EQ(rt_testing::trouble(), "");
  }
}

}  // namespace qp_run_test
}  // namespace
