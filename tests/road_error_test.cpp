// The run-time error display: the error process ERROR MESSAGE, a
// one-record input process over the ERROR file, shows the error's class
// word, the failing file and process and both texts, each over its rows;
// ENTER, END or CANCEL brings back the screen it was shown over. On a copy
// of the installed root whose runtime menu offers, as option 1, a process
// that has no PROCESS record, run through velt_runprobe with a key script,
// every screen that waits written.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/base.h"
#include "fms/fm.h"
#include "fms/la.h"
#include "runtime/testing/rt_start.h"

namespace {

using rt_testing::run_out;

constexpr u32 kNoProcess = 200140;
// The display's rows: the class word, the file and process, then eight
// rows of 76 columns for each text.
constexpr int kClassRow = 1, kWhoRow = 2, kFirstRow = 4, kSecondRow = 13, kTextRows = 8, kTextWidth = 76;

// The message's text in the copy's language file replaced by another.
void msg_fdb(FDB *fdb, KDB *kdb, SDB *sdb) { INIT_DMSG_FDB(fdb, kdb, sdb, "00"); }
void put_message(u32 number, const std::string &text) {
  velt::cat_file f(msg_fdb);
  ASSERT_TRUE(f.open(com->base_scope, kFoSysdirOpt, 0x0F, 0x0F)) << f.status();
  arb *a = f.file();
  const u16 len = static_cast<u16>(8 + text.size());
  u8 *r = fm_testing::buf(len);
  velt::put_u32le(r, number);
  a->rec = r;
  a->max_len = len;
  a->key_num = 0;
  a->key_end = nullptr;
  a->options = kAoEqual | kAoHold;
  ASSERT_TRUE(fm_read(a)) << a->status;
  a->options = 0;
  ASSERT_TRUE(fm_del(a)) << a->status;
  std::memcpy(r + 8, text.data(), text.size());
  ASSERT_TRUE(fm_testing::write_rec(a, r, len)) << a->status;
}

// A text's rows as the display shows them from the row given, each cut to
// its last character that is not blank; rows left blank absent.
std::map<int, std::string> text_rows(int first, const std::string &text) {
  std::map<int, std::string> rows;
  for (int n = 0; n < kTextRows && static_cast<size_t>(n * kTextWidth) < text.size(); ++n) {
    std::string row = " " + text.substr(static_cast<size_t>(n * kTextWidth), kTextWidth);
    row.erase(row.find_last_not_of(' ') + 1);
    if (row.size() > 1) rows[first + n] = row;
  }
  return rows;
}

class RoadError : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(rt_testing::start_on_installed_root());
    // Option 1 of the runtime menu names the administration screen: its
    // PROCESS record goes, so the loader cannot find the process.
    ASSERT_NO_FATAL_FAILURE(rt_testing::design_process("0SA", 1, "SYSTEM ADMINISTRATION", true));
  }
};

// The loader's report of the missing PROCESS record (200140, and the
// file's status below it) on ERROR MESSAGE's screen: the class word, the
// design file and the process, each text from its first row; ENTER, END or
// CANCEL brings the menu back as it was, and END (F4) on the menu ends the
// program normally. A text longer than a row is wrapped over its rows.
TEST_F(RoadError, AnOptionWithoutItsProcessShowsTheLoadersReport) {
  char text[512], status[512];
  ASSERT_NE(la_get_str(text, sizeof text, kNoProcess), nullptr);
  ASSERT_NE(la_get_str(status, sizeof status, kFsNotFound), nullptr);
  const char *const cases[] = {"1,ENTER,END", "1,END,END", "1,CANCEL,END"};
  for (const char *keys : cases) {
    SCOPED_TRACE(keys);
    std::vector<std::string> env = rt_testing::quiet_env();
    env.push_back(std::string("VELT_RUNPROBE_KEYS=") + keys);
    env.push_back("VELT_RUNPROBE_SCREEN=1");
    const run_out r = rt_testing::run_program({}, env);
    EXPECT_EQ(r.code, 0) << r.err << r.out;
    EXPECT_TRUE(r.has("start 2 0LA 00 ERROR MESSAGE kind=2 family=2 parent=0LA/VELT MENU ")) << r.out;
    // Nothing of the option ran: the loader found no process to run.
    EXPECT_FALSE(r.has("start 2 0SA")) << r.out;
    EXPECT_FALSE(r.has("syserr")) << r.out;
    EXPECT_EQ(rt_testing::trouble(), "") << "the report is a run-time error, not a system error";
    const auto shown = r.screens();
    ASSERT_EQ(shown.size(), 3u) << r.out;
    EXPECT_EQ(shown[0].count(2) ? shown[0].at(2).find("Velt Runtime") : std::string::npos, 34u) << r.out;
    const std::map<int, std::string> &err = shown[1];
    auto row = [&](int n) { return err.count(n) ? err.at(n) : std::string(); };
    EXPECT_EQ(row(kClassRow), " ERROR") << r.out;
    EXPECT_EQ(row(kWhoRow), " Application 0SA  File PROCESS    Process 0SA SYSTEM ADMINISTRATION") << r.out;
    EXPECT_EQ(row(kFirstRow), std::string(" ERROR - ") + text) << r.out;
    EXPECT_EQ(row(kSecondRow), std::string(" ERROR - ") + status) << r.out;
    EXPECT_TRUE(r.has("end 2 0LA 00 ERROR MESSAGE kind=2 family=2 parent=0LA/VELT MENU status=2 ")) << r.out;
    EXPECT_EQ(shown[2], shown[0]) << r.out;
    EXPECT_TRUE(r.has("end 1 0LA 00 VELT MENU kind=2 family=1 parent=- status=2 ")) << r.out;
  }

  // A text longer than a row goes on over the rows below it, 76 columns
  // each, up to its end; the second text keeps its own rows.
  std::string words;
  for (int n = 1; words.size() < 480; ++n) words += "word" + std::to_string(n) + " ";
  words.erase(words.find_last_not_of(' ') + 1);
  ASSERT_NO_FATAL_FAILURE(put_message(kNoProcess, words));
  std::vector<std::string> env = rt_testing::quiet_env();
  env.push_back("VELT_RUNPROBE_KEYS=1,ENTER,END");
  env.push_back("VELT_RUNPROBE_SCREEN=1");
  const run_out r = rt_testing::run_program({}, env);
  EXPECT_EQ(r.code, 0) << r.err << r.out;
  const auto shown = r.screens();
  ASSERT_EQ(shown.size(), 3u) << r.out;
  EXPECT_EQ(shown[1].count(kWhoRow), 1u) << r.out;
  std::map<int, std::string> want = text_rows(kFirstRow, "ERROR - " + words);
  ASSERT_EQ(want.size(), 7u);
  want[kSecondRow] = std::string(" ERROR - ") + status;
  std::map<int, std::string> got;
  for (const auto &[n, t] : shown[1])
    if (n >= kFirstRow && n < kSecondRow + kTextRows) got[n] = t;
  EXPECT_EQ(got, want) << r.out;
  EXPECT_EQ(rt_testing::trouble(), "");
}

}  // namespace
