// Query processes through the real invocation: the set-up by the query
// option, the dialogs' end statuses, the suspend file, the ELEMENT files
// of the selection dialog.
#include "proctypes/qp.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "process/pc_rec.h"
#include "proctypes/testing/pt_kit.h"
#include "proctypes/testing/qp_kit.h"

namespace {
namespace qp_test {

using namespace velt;

class Qp : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(qp_kit::start());
    pt_kit::reset();
  }
};

// The comparand of a QSLCT record, trailing blanks dropped.
std::string comparand(const std::string &rec) {
  std::string c = rec.substr(qslct_rec::kName2, 30);
  while (!c.empty() && c.back() == ' ') c.pop_back();
  return c;
}

// Two runs of one query process at one level; the first run's selection
// dialog changes the first comparand to ZZZ.
TEST_F(Qp, OptionsOnTheFirstAndSecondRun) {
  struct {
    const char *query;
    u8 option;
    bool automatic;
    u8 settled;
    const char *second;  // the second run's first comparand ("" no records)
    bool suspended;
    u32 status;
    const char *dialogs;
  } rows[] = {
      {qp_kit::kSel, 1, false, 1, "R02", true, 2, "QSLCT EDIT/0 QSLCT EDIT/0"},
      {qp_kit::kSel, 2, false, 2, "", false, 2, ""},
      {qp_kit::kSel, 3, false, 3, "ZZZ", true, 2, "QSLCT EDIT/0 QSLCT EDIT/0"},
      {qp_kit::kSel, 4, false, 4, "ZZZ", true, 2, "QSLCT EDIT/0 QSLCT EDIT/0"},
      {qp_kit::kSel, 7, false, 1, "R02", true, 2, "QSLCT EDIT/0 QSLCT EDIT/0"},
      // No option given: the module's default (none: 1; QP DFLT3's 3).
      {qp_kit::kSel, 0, false, 1, "R02", true, 2, "QSLCT EDIT/0 QSLCT EDIT/0"},
      {qp_kit::kSel, 255, false, 1, "R02", true, 2, "QSLCT EDIT/0 QSLCT EDIT/0"},
      {qp_kit::kDflt3, 0, false, 3, "ZZZ", true, 2, "QSLCT EDIT/0 QSLCT EDIT/0"},
      {qp_kit::kDflt3, 255, false, 3, "ZZZ", true, 2, "QSLCT EDIT/0 QSLCT EDIT/0"},
      // An automatic run rebuilds with 1 and runs no dialog.
      {qp_kit::kDflt3, 3, true, 1, "R02", true, 1, ""},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(std::string(r.query) + " option " + std::to_string(r.option) + (r.automatic ? " automatic" : ""));
    qp_kit::comparand = "ZZZ";
    const std::vector<qp_kit::result> got = qp_kit::run({{r.query, r.option}, {r.query, r.option}}, r.automatic);
    ASSERT_EQ(got.size(), 2u) << qp_kit::host_status;
    for (const qp_kit::result &g : got) {
      EXPECT_EQ(g.option, r.settled);
      EXPECT_EQ(g.suspended, r.suspended);
      EXPECT_EQ(g.status, r.status);
      EXPECT_EQ(g.qparm.empty(), r.option == kQoNone);
    }
    EXPECT_EQ(qp_kit::dialogs, r.dialogs);
    EXPECT_EQ(got[1].qslct.empty() ? "" : comparand(got[1].qslct[0]), r.second);
  }
}

TEST_F(Qp, TheQparmRecordComesFromTheModule) {
  const std::vector<qp_kit::result> got = qp_kit::run({{qp_kit::kBoth, 1}, {qp_kit::kNone, 1}});
  ASSERT_EQ(got.size(), 2u);
  const std::string &q = got[0].qparm;
  ASSERT_EQ(q.size(), qparm_rec::kLen);
  EXPECT_EQ(q.substr(qparm_rec::kAp, 33), "TST" + std::string(qp_kit::kBoth) + std::string(30 - 7, ' '));
  EXPECT_EQ(q.substr(qparm_rec::kVer, 2), "00");
  EXPECT_EQ(q.substr(qparm_rec::kLimit, 4), std::string("\x01\0\0\0", 4));
  EXPECT_EQ(q.substr(qparm_rec::kExpr8, qparm_rec::kExprLen), std::string(qparm_rec::kExprLen, ' '));
  EXPECT_EQ(got[0].qslct.size(), 2u);
  EXPECT_EQ(got[0].qsort.size(), 1u);
  // The fixed selection's expression, blank padded.
  const std::vector<qp_kit::result> fixed = qp_kit::run({{qp_kit::kFixed, 1}});
  ASSERT_EQ(fixed.size(), 1u);
  EXPECT_EQ(fixed[0].qparm.substr(qparm_rec::kExpr9, qparm_rec::kExprLen),
            "3" + std::string(qparm_rec::kExprLen - 1, ' '));
  // Without frames: no records but QPARM's, a zero sort limit.
  EXPECT_TRUE(got[1].qslct.empty());
  EXPECT_TRUE(got[1].qsort.empty());
  ASSERT_EQ(got[1].qparm.size(), qparm_rec::kLen);
  EXPECT_EQ(got[1].qparm.substr(qparm_rec::kLimit, 4), std::string(4, '\0'));
}

TEST_F(Qp, TheDialogsEndStatuses) {
  struct {
    const char *what;
    const char *query;
    std::vector<u32> slct, sort, scan;
    u32 status;
    const char *dialogs;
  } rows[] = {
      {"selection 5 ends the query", qp_kit::kBoth, {5}, {}, {}, 5, "QSLCT EDIT/0"},
      {"sort 5 goes back to the selection",
       qp_kit::kBoth,
       {2, 2},
       {5, 2},
       {},
       2,
       "QSLCT EDIT/0 QSORT EDIT/1 QSLCT EDIT/0 QSORT EDIT/1"},
      {"selection 4 ends at once", qp_kit::kBoth, {4}, {}, {}, 4, "QSLCT EDIT/0"},
      {"selection 37 ends at once", qp_kit::kBoth, {37}, {}, {}, 37, "QSLCT EDIT/0"},
      {"sort 4 ends at once", qp_kit::kBoth, {2}, {4}, {}, 4, "QSLCT EDIT/0 QSORT EDIT/1"},
      {"sort 37 ends at once", qp_kit::kBoth, {2}, {37}, {}, 37, "QSLCT EDIT/0 QSORT EDIT/1"},
      {"sort alone: its own option, 5 ends", qp_kit::kSort, {}, {5}, {}, 5, "QSORT EDIT/0"},
      {"the fixed selection runs no dialog", qp_kit::kFixed, {}, {}, {}, 1, ""},
      {"neither frame", qp_kit::kNone, {}, {}, {}, 1, ""},
      {"scan 4 ends the query", qp_kit::kScan, {}, {}, {4}, 4, "SCAN/0"},
      {"scan 2 returns normally", qp_kit::kScan, {}, {}, {2}, 1, "SCAN/0"},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.what);
    pt_kit::ends[qp_kit::kSlctEdit] = r.slct;
    pt_kit::ends[qp_kit::kSortEdit] = r.sort;
    pt_kit::ends[qp_kit::kScanProc] = r.scan;
    const std::vector<qp_kit::result> got = qp_kit::run({{r.query, 1}});
    ASSERT_EQ(got.size(), 1u) << qp_kit::host_status;
    EXPECT_TRUE(pt_kit::sys_errors.empty()) << pt_kit::sys_errors[0];
    EXPECT_EQ(got[0].status, r.status);
    EXPECT_EQ(qp_kit::dialogs, r.dialogs);
    EXPECT_TRUE(got[0].suspended);
  }
}

// Two query processes at one level: option 3 of the second keeps nothing
// of the first's.
TEST_F(Qp, TwoQueryProcessesAtOneLevelKeepTheirOwnRecords) {
  qp_kit::comparand = "ZZZ";
  const std::vector<qp_kit::result> got =
      qp_kit::run({{qp_kit::kSel, 3}, {qp_kit::kBoth, 3}, {qp_kit::kSel, 3}, {qp_kit::kBoth, 3}});
  ASSERT_EQ(got.size(), 4u);
  for (size_t i : {1u, 3u}) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].qparm.substr(qparm_rec::kName, 7), qp_kit::kBoth);
    ASSERT_EQ(got[i].qslct.size(), 2u);
    EXPECT_EQ(comparand(got[i].qslct[0]), "R02");
    EXPECT_EQ(got[i].qsort.size(), 1u);
  }
  // The first keeps the change its own dialog made.
  ASSERT_EQ(got[2].qslct.size(), 2u);
  EXPECT_EQ(comparand(got[2].qslct[0]), "ZZZ");
}

TEST_F(Qp, TheSelectionDialogsElementFilesAreOpenWhileItRuns) {
  const std::vector<qp_kit::result> got = qp_kit::run({{qp_kit::kSel, 1}});
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(qp_kit::open_apps, "0LA FST");
  EXPECT_EQ(got[0].open_records, 0u);
}

// A dialog that unwinds the query process (LOGOUT) leaves no OPEN record
// behind.
TEST_F(Qp, AnUnwoundQueryProcessLeavesNoOpenRecord) {
  pt_kit::ends[qp_kit::kSlctEdit] = {24};
  const std::vector<qp_kit::result> got = qp_kit::run({{qp_kit::kSel, 1}});
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(qp_kit::open_apps, "0LA FST");
  EXPECT_EQ(got[0].open_records, 0u);
}

// A process reading PCFA through the query gets the records of the
// selection as the dialog left it.
TEST_F(Qp, AProcessReadsTheRecordsOfTheEditedSelection) {
  struct {
    const char *comparand;  // the dialog's change, "" none
    const char *read;
  } rows[] = {{"", "R02"}, {"R03", "R03"}, {"R09", ""}};
  for (const auto &r : rows) {
    SCOPED_TRACE(r.comparand);
    qp_kit::comparand = r.comparand;
    const std::vector<qp_kit::result> got = qp_kit::run({{qp_kit::kSel, 1}, {qp_kit::kReader, 0}}, false, qp_kit::kSel);
    ASSERT_EQ(got.size(), 1u) << qp_kit::host_status;
    EXPECT_EQ(qp_kit::read, r.read);
    EXPECT_TRUE(pt_kit::sys_errors.empty()) << pt_kit::sys_errors[0];
  }
}

// Option 2 shuts down the query built for the process; 3 leaves it.
TEST_F(Qp, OptionTwoShutsDownTheBuiltQuery) {
  for (u8 option : {kQoNone, kQoKeep}) {
    SCOPED_TRACE(static_cast<int>(option));
    const std::vector<qp_kit::result> got =
        qp_kit::run({{qp_kit::kSel, 1}, {qp_kit::kReader, 0}, {qp_kit::kSel, option}}, false, qp_kit::kSel);
    ASSERT_EQ(got.size(), 2u) << qp_kit::host_status;
    EXPECT_EQ(qp_kit::read, "R02");
    EXPECT_EQ(got[1].built, option != kQoNone);
    EXPECT_EQ(got[1].status, 2u);  // END, from the process or its dialog
  }
}

}  // namespace qp_test
}  // namespace
