// The batch processes' runs through the real invocation and the action log
// they leave: its lines, the process that shows it, and what stays of its
// files after each run.
#include "proctypes/ap.h"

#include <gtest/gtest.h>

#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "compile/testing/sc_fix_file.h"
#include "core/mm.h"
#include "core/ss.h"
#include "dict/testing/dd_query.h"
#include "fms/fms_int.h"
#include "fms/la.h"
#include "fms/testing/fm_fail_read.h"
#include "process/pc_rec.h"
#include "process/testing/pc_procs.h"
#include "proctypes/op.h"
#include "proctypes/testing/im_testing.h"
#include "proctypes/testing/op_kit.h"
#include "proctypes/testing/pt_kit.h"
#include "proctypes/testing/qp_kit.h"
#include "runtime/pi_types.h"

using namespace velt;

namespace {
namespace ap_test {

class Batch : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(op_kit::start_batch());
    op_kit::batch_text = nullptr;
    op_kit::show_end = 2;
    op_kit::cancel_ok = '0';
    op_kit::can_cancel = false;
  }
  void TearDown() override {
    op_kit::batch_text = nullptr;
    dbg_ctl_word &= ~kDbgCtlBreak;
  }
};

std::string label(u32 n) { return pt_kit::message(n); }

// A job without a primary file that warns with its name on its one pass.
op_kit::batch_def warning_job() {
  op_kit::batch_def d;
  d.type = kTypeJob;
  d.pcf = false;
  d.messages = 2;
  return d;
}

std::string line(const std::string &lbl, const char *proc, const char *file, const std::string &rec,
                 const std::string &text, char first = '1') {
  return lbl + "|" + proc + "|" + file + "|" + rec + "|" + text + "|" + first;
}

// Every record's message, or none at all, of an action and an update
// process: one show of one log or none, and nothing of the log left
// either way.
TEST_F(Batch, ARunsMessagesAreShownOnceInOneLogAndLeaveNothingBehind) {
  op_kit::batch_def update;
  update.type = kTypeUpdate;
  ASSERT_NO_FATAL_FAILURE(op_kit::define_batch("AP50"));
  ASSERT_NO_FATAL_FAILURE(op_kit::define_batch("UP50", update));
  const struct {
    const char *name;
    u8 type;
    const char *text;
    size_t shows, lines;
  } rows[] = {{"AP50", kTypeAction, "W", 1, 50}, {"AP50", kTypeAction, "", 0, 0}, {"UP50", kTypeUpdate, "W", 1, 50}};
  for (const auto &x : rows) {
    SCOPED_TRACE(testing::Message() << x.name << " " << x.text);
    op_kit::batch_text = [&](u32) { return std::string(x.text); };
    const op_kit::batch_result r = op_kit::run_batch(x.name, 50, x.type);
    EXPECT_EQ(r.status, 2u);
    EXPECT_TRUE(r.sys_errors.empty()) << r.sys_errors;
    ASSERT_EQ(r.shown.size(), x.shows);
    EXPECT_EQ(r.log_left, 0u);
    EXPECT_EQ(r.fam_left, 0u);
    if (x.shows == 0) continue;
    ASSERT_EQ(r.shown[0].size(), x.lines);
    EXPECT_EQ(r.shown[0].front(), line(label(kAlogRecord), x.name, "PCFA", "R01/ 1", "WARNING - TENTH"));
    EXPECT_EQ(r.shown[0].back(), line(label(kAlogRecord), x.name, "PCFA", "R50/ 50", "WARNING - TENTH"));
  }
}

// A job run as a plain child writes into its parent's log under its own
// name, shown once at the parent's end; one invoked as a new family shows
// a log of its own each time. Run again, the plain child's lines go to the
// new run's log, and no family record stays behind.
TEST_F(Batch, APlainChildJobLogsIntoItsParentsLogRunAfterRun) {
  const op_kit::batch_def job = warning_job();
  ASSERT_NO_FATAL_FAILURE(op_kit::define_batch("APJ", job));
  for (const u8 kind : {0, 2}) {
    SCOPED_TRACE(static_cast<int>(kind));
    const std::string parent = kind == 0 ? "APP" : "APN";
    op_kit::batch_def d;
    d.child_type = kTypeJob;
    d.child = "APJ";
    d.child_kind = kind;
    ASSERT_NO_FATAL_FAILURE(op_kit::define_batch(parent.c_str(), d));
    const std::string job_line = line(label(kAlogRecord), "APJ", "", "", "WARNING - APJ");
    u32 last_id = 0;
    for (int run = 0; run < 2; ++run) {
      SCOPED_TRACE(run);
      op_kit::batch_text = [](u32 n) { return std::string(n == 2 ? "W" : ""); };
      const op_kit::batch_result r = op_kit::run_batch(parent.c_str(), 3);
      EXPECT_EQ(r.status, 2u);
      EXPECT_TRUE(r.sys_errors.empty()) << r.sys_errors;
      const std::string own = line(label(kAlogRecord), parent.c_str(), "PCFA", "R02/ 2", "WARNING - TENTH");
      if (kind == 0) {
        ASSERT_EQ(r.shown.size(), 1u);
        EXPECT_EQ(r.shown[0], (std::vector<std::string>{job_line, job_line, own, job_line}));
      } else {
        ASSERT_EQ(r.shown.size(), 4u);
        for (int i : {0, 1, 2}) EXPECT_EQ(r.shown[i], std::vector<std::string>{job_line});
        EXPECT_EQ(r.shown[3], std::vector<std::string>{own});
      }
      EXPECT_GT(r.shown_ids.back(), last_id);
      last_id = r.shown_ids.back();
      EXPECT_EQ(r.log_left, 0u);
      EXPECT_EQ(r.families, std::vector<std::string>{});
    }
  }
}

// The end status: the abort-on-errors flag with one error, the status of
// the process that showed the log, and option 1's ACTION LOG in place of
// the standard log.
TEST_F(Batch, TheEndStatusFollowsErrorsTheShowAndTheActionLog) {
  const struct {
    const char *what;
    char abort, alog;
    u32 show_end, status;
    std::vector<std::string> codes;
    u32 lines;
  } rows[] = {
      {"one error, abort flag", '1', '0', 2, 4, {"    "}, 2}, {"one error, no flag", '0', '0', 2, 2, {"    "}, 2},
      {"the show ends with 4", '0', '0', 4, 4, {"    "}, 2},  {"the show ends with 37", '0', '0', 37, 37, {"    "}, 2},
      {"the show ends with 5", '0', '0', 5, 2, {"    "}, 2},  {"action log option 1", '1', '1', 2, 4, {"ACT "}, 0},
  };
  int n = 0;
  for (const auto &x : rows) {
    SCOPED_TRACE(x.what);
    const std::string name = "APE" + std::to_string(n++);
    op_kit::batch_def d;
    d.abort = x.abort;
    d.alog = x.alog;
    ASSERT_NO_FATAL_FAILURE(op_kit::define_batch(name.c_str(), d));
    op_kit::batch_text = [](u32 n) { return std::string(n == 3 ? "E" : n == 10 ? "W" : ""); };
    op_kit::show_end = x.show_end;
    ap_act_log_proc = {"TST", kTypeAction, op_kit::kShowLog};
    const op_kit::batch_result r = op_kit::run_batch(name.c_str(), 12);
    EXPECT_EQ(r.status, x.status);
    EXPECT_EQ(r.show_codes, x.codes);
    if (x.alog == '0') {
      ASSERT_EQ(r.shown.size(), 1u);
      ASSERT_EQ(r.shown[0].size(), x.lines);
      EXPECT_EQ(r.shown[0][0], line(label(kAlogRecord), name.c_str(), "PCFA", "R03/ 3", "ERROR - BAD"));
    }
    EXPECT_EQ(r.log_left, 0u);
  }
}

// A pending break stops the loop only after a record, with CANCEL OK "1"
// and an invocation that may be cancelled.
TEST_F(Batch, CancelStopsTheLoopOnlyAfterARecordWhenAllowed) {
  op_kit::batch_def none;
  none.pcf = false;
  none.messages = 0;
  ASSERT_NO_FATAL_FAILURE(op_kit::define_batch("APCN", none));
  // No event point code: the interpreter takes a pending break as the
  // debugger's.
  none.pcf = true;
  ASSERT_NO_FATAL_FAILURE(op_kit::define_batch("APC", none));
  // With event point code the interpreter leaves the break to the loop.
  none.messages = 1;
  ASSERT_NO_FATAL_FAILURE(op_kit::define_batch("APCE", none));
  // The loop clears a break it has tested; without a primary file it
  // ends before its first test.
  const struct {
    const char *name;
    char ok;
    bool can;
    u32 status;
    bool left = false;
  } rows[] = {{"APCN", '1', true, 2, true}, {"APC", '1', true, 4},  {"APC", '0', true, 2},  {"APC", '1', false, 2},
              {"APCE", '1', true, 4},       {"APCE", '0', true, 2}, {"APCE", '1', false, 2}};
  for (const auto &x : rows) {
    SCOPED_TRACE(testing::Message() << x.name << " " << x.ok << " " << x.can);
    op_kit::cancel_ok = x.ok;
    op_kit::can_cancel = x.can;
    op_kit::before_batch = [](PCB *) { dbg_ctl_word |= kDbgCtlBreak; };
    const op_kit::batch_result r = op_kit::run_batch(x.name, 5);
    EXPECT_EQ((dbg_ctl_word & kDbgCtlBreak) != 0, x.left);
    dbg_ctl_word &= ~kDbgCtlBreak;
    op_kit::before_batch = nullptr;
    EXPECT_EQ(r.status, x.status) << r.sys_errors;
  }
}

// Without a primary file the detail frame runs once, its line without a
// file or record.
TEST_F(Batch, WithoutAPrimaryFileTheDetailFrameRunsOnce) {
  op_kit::batch_def d;
  d.pcf = false;
  d.messages = 2;
  ASSERT_NO_FATAL_FAILURE(op_kit::define_batch("APNP", d));
  const op_kit::batch_result r = op_kit::run_batch("APNP", 0);
  EXPECT_EQ(r.status, 2u);
  ASSERT_EQ(r.shown.size(), 1u);
  EXPECT_EQ(r.shown[0], std::vector<std::string>{line(label(kAlogRecord), "APNP", "", "", "WARNING - APNP")});
}

// The process that shows a log (and its child that prints it) opens the
// log's files as their dictionary names them, memory files of 0LA whose
// path names no scope level: they are the engine's own files, not empty
// ones of the process.
TEST_F(Batch, TheLogsFilesOpenedByTheirNamesAreTheEnginesOwn) {
  FDB fam{}, log{}, id{};
  KDB kdb[1];
  SDB sdb[3];
  INIT_ALOGFAM_FDB(&fam, kdb, sdb, 0);
  INIT_STDALOG_FDB(&log, kdb, sdb, 0);
  INIT_ALOGID_FDB(&id, 0);
  const struct {
    FDB *fdb;
    arb *engine;
  } rows[] = {{&fam, ap_fi.fam}, {&log, ap_fi.log}, {&id, ap_fi.id}};
  for (const auto &x : rows) {
    SCOPED_TRACE(std::string(x.fdb->path.file, 8));
    x.fdb->path.scope = 0;
    ASSERT_TRUE(FM_OPEN(x.fdb, com->level, 0, 0x0F, 0x0F)) << x.fdb->status;
    arb *a = x.fdb->fi_arb.get();
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->owner->cur->lfb->pfb.get(), x.engine->owner->cur->lfb->pfb.get());
    EXPECT_TRUE(FM_CLOSE(a, 0));
  }
}

// A read that fails in the middle is no end of the work: the status goes
// into the log after the records before it, and the run ends with 4.
TEST_F(Batch, AReadThatFailsInTheMiddleIsLoggedAndEndsWith4) {
  ASSERT_NO_FATAL_FAILURE(op_kit::define_batch("APRF"));
  op_kit::batch_text = [](u32 n) { return std::string(n == 2 ? "W" : ""); };
  fm_testing::failing_rdnxt::at = 4;
  fm_testing::failing_rdnxt::fail = kFsSvcResource;
  op_kit::before_batch = [](PCB *pcb) { ASSERT_TRUE(fm_testing::failing_rdnxt::lay_over(pcb->pcf_arb.get())); };
  const op_kit::batch_result r = op_kit::run_batch("APRF", 6);
  op_kit::before_batch = nullptr;
  EXPECT_EQ(r.status, 4u);
  ASSERT_EQ(r.shown.size(), 1u);
  ASSERT_EQ(r.shown[0].size(), 2u);
  EXPECT_EQ(r.shown[0][0], line(label(kAlogRecord), "APRF", "PCFA", "R02/ 2", "WARNING - TENTH"));
  // The status's message as the process's list keeps it.
  const std::string head = label(kAlogEnd) + "|APRF|PCFA|R03/ 3|";
  ASSERT_EQ(r.shown[0][1].substr(0, head.size()), head);
  const std::string text = r.shown[0][1].substr(head.size(), r.shown[0][1].size() - head.size() - 2);
  EXPECT_GT(text.size(), 8u);
  EXPECT_EQ(pt_kit::message(kFsSvcResource).substr(0, text.size()), text);
  EXPECT_EQ(r.log_left, 0u);
}

// Through a query with breaks on PA CODE: the designer's heading and
// footing frames of the level run at each group (the heading's automatic
// child, a job, logs a line into the run's log; the footing's adds a
// message to the process's list, logged with the next record, the last
// group's at the end); without designer's frames no frame runs at the
// breaks.
constexpr u32 kMsgFooting = 1300;

TEST(BatchBreaks, TheLevelsFramesRunAtEachGroupAndNoneIsGenerated) {
  ASSERT_NO_FATAL_FAILURE(op_kit::start_batch(true));
  const op_kit::batch_def job = warning_job();
  ASSERT_NO_FATAL_FAILURE(op_kit::define_batch("APH", job));
  ASSERT_NO_FATAL_FAILURE(pt_kit::define_child("APFK"));
  const pc_procs::patch of_code = {{dfrm::kBrkAp, "FST"}, {dfrm::kBrkName, std::string("PA CODE").append(15, ' ')}};
  op_kit::batch_def d;
  d.messages = 0;
  d.more = {{kFcRngHdg, 2, {"HDG"}, of_code}, {kFcRngFtg, 3, {"FTG"}, of_code}};
  ASSERT_NO_FATAL_FAILURE(op_kit::define_batch("APBRK", d));
  ASSERT_NO_FATAL_FAILURE(pc_procs::put(
      "CHILD", {dd_query::child({kTypeAction, "APBRK", kFcRngHdg, 2, 0}, 0, 1, kTypeJob, "TST", "APH"),
                dd_query::child({kTypeAction, "APBRK", kFcRngFtg, 3, 0}, 0, 2, pt_kit::kChildType, "TST", "APFK")}));
  d.more.clear();
  ASSERT_NO_FATAL_FAILURE(op_kit::define_batch("APBRK0", d));
  // Four records: C1 twice, then C2 and C3.
  op_kit::before_batch = [](PCB *) {
    pt_kit::on_child = [](PCB *c) { la_add_msg(0, c->inv.parent->msg_lists[0].get(), kMsgFooting, 0); };
  };
  const op_kit::batch_result r = op_kit::run_batch("APBRK", 4, kTypeAction, qp_kit::kBreak);
  op_kit::before_batch = nullptr;
  EXPECT_EQ(r.status, 2u) << r.sys_errors;
  ASSERT_EQ(r.shown.size(), 1u) << r.sys_errors;
  std::vector<std::string> got;
  for (const std::string &l : r.shown[0]) got.push_back(l.substr(0, l.find('|', l.find('|') + 1)));
  const std::string rec = label(kAlogRecord) + "|", end = label(kAlogEnd) + "|";
  EXPECT_EQ(got, (std::vector<std::string>{rec + "APH", rec + "APH", rec + "APBRK", rec + "APH", rec + "APBRK",
                                           end + "APBRK"}));
  EXPECT_EQ(r.log_left, 0u);
  EXPECT_EQ(r.fam_left, 0u);
  const op_kit::batch_result none = op_kit::run_batch("APBRK0", 4, kTypeAction, qp_kit::kBreak);
  EXPECT_EQ(none.status, 2u) << none.sys_errors;
  EXPECT_EQ(none.shown.size(), 0u);
  EXPECT_EQ(pt_kit::log().find("child STANDARD"), std::string::npos) << pt_kit::log();
}

// A status process owns its log and is no batch parent: a job it runs as
// a plain child shows a log of its own each time; with action-log option 1
// the ACTION LOG is told the status process by its code.
TEST_F(Batch, AStatusProcessOwnsItsLogAndIsNoBatchParent) {
  const op_kit::batch_def job = warning_job();
  ASSERT_NO_FATAL_FAILURE(op_kit::define_batch("APSJ", job));
  op_kit::batch_def st;
  st.type = kTypeStatus;
  st.child_type = kTypeJob;
  st.child = "APSJ";
  ASSERT_NO_FATAL_FAILURE(op_kit::define_batch("APST", st));
  op_kit::batch_text = [](u32 n) { return std::string(n == 2 ? "W" : ""); };
  const op_kit::batch_result r = op_kit::run_batch("APST", 3, kTypeStatus);
  EXPECT_EQ(r.status, 2u) << r.sys_errors;
  const std::string job_line = line(label(kAlogRecord), "APSJ", "", "", "WARNING - APSJ");
  ASSERT_EQ(r.shown.size(), 4u);
  for (int i : {0, 1, 2}) EXPECT_EQ(r.shown[i], std::vector<std::string>{job_line});
  EXPECT_EQ(r.shown[3],
            std::vector<std::string>{line(label(kAlogRecord), "APST", "PCFA", "R02/ 2", "WARNING - TENTH")});
  EXPECT_EQ(r.log_left, 0u);
  EXPECT_EQ(r.fam_left, 0u);
  st.child.clear();
  st.alog = '1';
  ASSERT_NO_FATAL_FAILURE(op_kit::define_batch("APS1", st));
  ap_act_log_proc = {"TST", kTypeAction, op_kit::kShowLog};
  const op_kit::batch_result one = op_kit::run_batch("APS1", 3, kTypeStatus);
  EXPECT_EQ(one.status, 2u) << one.sys_errors;
  EXPECT_EQ(one.show_codes, std::vector<std::string>{"STAT"});
}

// A record of a file without keys is named by its number.
TEST_F(Batch, ARecordOfAFileWithoutKeysIsNamedByItsNumber) {
  op_kit::batch_def d;
  d.file = "PCFR";
  d.messages = 2;
  ASSERT_NO_FATAL_FAILURE(op_kit::define_batch("APRN", d));
  const op_kit::batch_result r = op_kit::run_batch("APRN", 3);
  EXPECT_EQ(r.status, 2u) << r.sys_errors;
  ASSERT_EQ(r.shown.size(), 1u);
  std::vector<std::string> want;
  for (const char *id : {"Record ID 1", "Record ID 2", "Record ID 3"})
    want.push_back(line(label(kAlogRecord), "APRN", "PCFR", id, "WARNING - APRN"));
  EXPECT_EQ(r.shown[0], want);
}

// The progress window, row 8 of 24 with the text centred: the text given,
// message 1300 for a blank text, none for two double quotes, and none for
// the blank text of a plain child of a batch process. What the screen
// shows is seen from the kit's child of the detail frame.
TEST_F(Batch, TheProgressWindowShowsTheTextOrNone) {
  im_testing::screen_run screen;
  ASSERT_NO_FATAL_FAILURE(pt_kit::define_child("APFK"));
  op_kit::batch_def job;
  job.type = kTypeJob;
  job.pcf = false;
  job.messages = 0;
  job.child_type = pt_kit::kChildType;
  job.child = "APFK";
  ASSERT_NO_FATAL_FAILURE(op_kit::define_batch("APGJ", job));
  const struct {
    const char *progress;
    bool child;
    std::string want;
  } rows[] = {{"\"\"", false, ""},
              {"\"\"", true, ""},
              {"Counting the records", false, "Counting the records"},
              {"", false, pt_kit::message(1300)}};
  // (The rows without a window first: the headless screen keeps what a
  // window showed after it went.)
  int n = 0;
  for (const auto &x : rows) {
    SCOPED_TRACE(testing::Message() << x.progress << " " << x.child);
    const std::string name = "APG" + std::to_string(n++);
    op_kit::batch_def d = job;
    d.type = kTypeAction;
    d.progress = x.progress;
    if (x.child) {
      d.child_type = kTypeJob;
      d.child = "APGJ";
    }
    ASSERT_NO_FATAL_FAILURE(op_kit::define_batch(name.c_str(), d));
    static std::vector<std::string> seen;
    seen.clear();
    op_kit::before_batch = [&](PCB *) {
      pt_kit::on_child = [&](PCB *c) {
        std::string row = screen.term.row_text(8);
        row.erase(row.find_last_not_of(' ') + 1);
        seen.push_back(row + (c->inv.parent->batch_wnd.get() != nullptr ? "|window" : "|none"));
      };
    };
    const op_kit::batch_result r = op_kit::run_batch(name.c_str(), 0);
    op_kit::before_batch = nullptr;
    EXPECT_EQ(r.status, 2u) << r.sys_errors;
    const std::string want =
        x.want.empty() ? "|none" : std::string((80 - x.want.size()) / 2 - 1, ' ') + x.want + "|window";
    EXPECT_EQ(seen, std::vector<std::string>{want});
  }
}

// After each child the record the process stands on is read again, by its
// record id and held, when the process may change its primary file: the
// REWRITE after the child (its event point 62) rewrites the record as the
// file has it, and a child that left another key in the record area does
// not change what the log names. A process that only reads its file reads
// nothing again.
TEST_F(Batch, AfterAChildTheCurrentRecordIsReadAgainWhenItMayChange) {
  ASSERT_NO_FATAL_FAILURE(pt_kit::define_child("APFK"));
  const struct {
    bool rewrite;
    const char *rec;
  } rows[] = {{true, "R01/ 1"}, {false, "ZZZ/ 1"}};
  int n = 0;
  for (const auto &x : rows) {
    SCOPED_TRACE(x.rewrite);
    const std::string name = "APV" + std::to_string(n++);
    op_kit::batch_def d;
    d.type = kTypeUpdate;
    d.child_type = pt_kit::kChildType;
    d.child = "APFK";
    if (x.rewrite) {
      sc_testing::stmt s = sc_testing::file_stmt(sc_testing::kVRewrite, "FST", "PCFA", {0});
      d.code.push_back(s.ep(62).keys(kFcDetail, "  ", "   ").ctx(1, 0, 0, 1));
    }
    ASSERT_NO_FATAL_FAILURE(op_kit::define_batch(name.c_str(), d));
    op_kit::batch_text = [](u32 n) { return std::string(n == 1 ? "W" : ""); };
    op_kit::before_batch = [](PCB *) {
      pt_kit::on_child = [](PCB *c) { std::memcpy(c->inv.parent->pcf_arb->rec.get(), "ZZZ", 3); };
    };
    const op_kit::batch_result r = op_kit::run_batch(name.c_str(), 1, kTypeUpdate);
    op_kit::before_batch = nullptr;
    EXPECT_EQ(r.status, 2u) << r.sys_errors;
    ASSERT_EQ(r.shown.size(), 1u);
    EXPECT_EQ(r.shown[0],
              std::vector<std::string>{line(label(kAlogRecord), name.c_str(), "PCFA", x.rec, "WARNING - TENTH")});
  }
}

// With action-log option 1 each show has an ACTLOG of its own, made
// before it and gone after it: a second run shows as the first did.
TEST_F(Batch, EachShowOfOptionOneHasAnActlogOfItsOwn) {
  op_kit::batch_def d;
  d.alog = '1';
  ASSERT_NO_FATAL_FAILURE(op_kit::define_batch("APA1", d));
  ap_act_log_proc = {"TST", kTypeAction, op_kit::kShowLog};
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    const op_kit::batch_result r = op_kit::run_batch("APA1", 10);
    EXPECT_EQ(r.status, 2u);
    EXPECT_TRUE(r.sys_errors.empty()) << r.sys_errors;
    EXPECT_EQ(r.show_codes, std::vector<std::string>{"ACT "});
    FDB f{};
    KDB kdb[1];
    SDB sdb[1];
    INIT_ACTLOG_FDB(&f, kdb, sdb, 0);
    EXPECT_FALSE(FM_OPEN(&f, com->level, 0, 0x0F, 0x0F));
  }
}

// The pools of the registry: every memory file holds two.
u32 live_pools() {
  u32 n = 0;
  for (const ut_list &b : std::span(mm_pool, 256))
    for (auto *p = static_cast<mm_pool_rec *>(b.first.get()); p != nullptr;
         p = static_cast<mm_pool_rec *>(p->bucket_link.next.get()))
      ++n;
  return n;
}

// A run made again and again leaves the registry as the first run left it:
// the process's message lists and its two surfaces (and those of the log's
// show) go with the invocation.
TEST_F(Batch, ARunAgainLeavesNoMemoryFileOrPoolBehind) {
  op_kit::batch_def update;
  update.type = kTypeUpdate;
  ASSERT_NO_FATAL_FAILURE(op_kit::define_batch("AP50"));
  ASSERT_NO_FATAL_FAILURE(op_kit::define_batch("UP50", update));
  ASSERT_NO_FATAL_FAILURE(op_kit::define_batch("APJ", warning_job()));
  const struct {
    const char *name;
    u8 type;
    size_t shows;
  } rows[] = {{"AP50", kTypeAction, 1}, {"UP50", kTypeUpdate, 1}, {"APJ", kTypeJob, 1}};
  for (const auto &x : rows) {
    SCOPED_TRACE(x.name);
    u32 first = 0;
    for (int run = 0; run < 3; ++run) {
      SCOPED_TRACE(run);
      const op_kit::batch_result r = op_kit::run_batch(x.name, 20, x.type);
      EXPECT_EQ(r.status, 2u);
      EXPECT_TRUE(r.sys_errors.empty()) << r.sys_errors;
      EXPECT_EQ(r.shown.size(), x.shows);
      if (run == 0) first = live_pools();
      EXPECT_EQ(live_pools(), first);
    }
  }
}

}  // namespace ap_test
}  // namespace
