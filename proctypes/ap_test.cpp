// The batch processes' runs through the real invocation and the action log
// they leave: its lines, the process that shows it, and what stays of its
// files after each run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/ss.h"
#include "fms/testing/fm_testing.h"
#include "proctypes/ap.h"
#include "proctypes/testing/op_kit.h"
#include "proctypes/testing/pt_kit.h"
#include "runtime/pi_types.h"

using namespace velt;

namespace {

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
  static std::string label(u32 n) { return pt_kit::message(n); }
};

std::string line(const std::string &lbl, const char *proc, const char *file, const std::string &rec,
                 const std::string &text, char first = '1') {
  return lbl + "|" + proc + "|" + file + "|" + rec + "|" + text + "|" + first;
}

TEST_F(Batch, EachRecordsMessagesGoIntoOneLogShownOnceAndEmptiedAfter) {
  ASSERT_NO_FATAL_FAILURE(op_kit::define_batch("AP50"));
  op_kit::batch_text = [](u32) { return std::string("W"); };
  const op_kit::batch_result r = op_kit::run_batch("AP50", 50);
  EXPECT_EQ(r.status, 2u) << r.sys_errors;
  ASSERT_EQ(r.shown.size(), 1u) << r.sys_errors;
  ASSERT_EQ(r.shown[0].size(), 50u);
  EXPECT_EQ(r.shown[0].front(), line(label(kAlogRecord), "AP50", "PCFA", "R01/ 1", "WARNING - TENTH"));
  EXPECT_EQ(r.log_left, 0u);
  EXPECT_EQ(r.fam_left, 0u);
  EXPECT_TRUE(r.sys_errors.empty()) << r.sys_errors;
}

}  // namespace
