// A packed field narrowed by a restructure: four records around the limit
// of R AMOUNT's new picture "99.99" (97.50, 100.00, 997.50 and 1000.00).
// The three that the field cannot hold are reset with a warning each, even
// the two its three bytes could hold, and the verify of the new file finds
// every record sound.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/com.h"
#include "core/mark.h"
#include "dict/dd.h"
#include "dict/dd_int.h"
#include "dict/dd_rest.h"
#include "dict/mu.h"
#include "dict/testing/dd_files.h"
#include "dict/testing/dd_rest_engine.h"
#include "dict/testing/dd_rest_files.h"
#include "dict/testing/dd_rest_kit.h"
#include "fms/fm.h"
#include "fms/testing/fm_testing.h"
#include "interp/ii_rt.h"
#include "runtime/testing/rt_root.h"
#include "wm/wm.h"
#include "wm/wm_headless.h"
#include "wm/wm_testing.h"

using namespace dd_testing;
using namespace velt::rs;

namespace {
namespace dd_rest_fit_test {

constexpr u32 kRecords[] = {39, 40, 399, 400};

class RestFit : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(rest_engine_start(term));
    ASSERT_NO_FATAL_FAILURE(application("TST", "00"));
    for (const char *f : {"DOMAIN", "FIELD", "RECORD", "TOKEN"}) ASSERT_NO_FATAL_FAILURE(design_file("TST", "00", f));
    ASSERT_NO_FATAL_FAILURE(sysdir("TST", "00", "INITIAL"));
    ASSERT_NO_FATAL_FAILURE(compile("TST", rest_v1));
    FDB f;
    ASSERT_NO_FATAL_FAILURE(rest_native_fdb("", "RST", &path, &f));
    ASSERT_TRUE(FM_CREATE(&f, com->base_scope, 0, kFoCreateOpen, 0x0F, 0)) << f.status;
    for (const u32 i : kRecords) {
      u8 *b = fm_testing::buf(kRstLen1);
      std::memcpy(b, rest_rec1(i).data(), kRstLen1);
      ASSERT_TRUE(fm_testing::write_rec(f.fi_arb.get(), b, kRstLen1)) << i;
    }
    ASSERT_TRUE(FM_CLOSE(f.fi_arb.get(), kAoKeepId));
    ASSERT_NO_FATAL_FAILURE(message_files("TST", "00", &msg));
    // The second compile's structure date is a later moment.
    usleep(30000);
    ASSERT_NO_FATAL_FAILURE(compile("TST", rest_v2));
  }
  void TearDown() override {
    wm_testing::headless::uninstall();
    // Memory files of the process: a later test's compile would find this
    // one's records in them.
    for (arb *m : {msg.m1, msg.m2})
      if (m != nullptr) FM_CLOSE(m, kAoCloseDel);
  }
  static void compile(const char *app, void (*version)(const char *)) {
    ASSERT_NO_FATAL_FAILURE(version(app));
    const velt::dd_outcome o = velt::dd_compile(app, "00", "RST");
    ASSERT_TRUE(o.written) << numbers(o);
  }
  std::string texts() const {
    std::string s;
    for (const msg2_view &m : read_msg2(msg.m2)) s += std::to_string(m.number) + " " + m.text + "\n";
    return s;
  }

  wm_testing::headless term;
  messages msg;
  log_path path{};
};

TEST_F(RestFit, ValuesAboveTheNewPictureAreResetAndTheVerifyFindsTheFileSound) {
  ASSERT_EQ(db_restruct(nullptr, &path, msg.m1, msg.m2), kDone) << texts();
  EXPECT_EQ(rest_run_log(), std::vector<std::string>(3, "WARNING - R AMOUNT did not fit: set to its initial value"));
  rest_run_log().clear();
  EXPECT_EQ(db_vfy(nullptr, &path, nullptr, nullptr, nullptr), 0u) << texts();
  EXPECT_EQ(rest_run_log(), std::vector<std::string>{});
}

}  // namespace dd_rest_fit_test
}  // namespace
