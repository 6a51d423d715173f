// The background run of a session whose file cannot be read back, as
// veltutil runs it on an installed root: the message, the file gone, exit
// code 22, and the job never ran.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/ss_path.h"
#include "runtime/pi_invoc.h"
#include "runtime/pi_susp.h"
#include "runtime/start.h"
#include "runtime/testing/rt_start.h"
#include "runtime/testing/rt_testing.h"
#include "runtime/testing/rt_testing_susp.h"

namespace {
namespace pi_susp_run_test {

using namespace velt;

// Each row is written as a session file by this process, then read by a separate veltutil run, so
// the checks see only its exit code, its error output and what is left on disk.
TEST(PiSuspRun, ADamagedSessionEndsTheBackgroundRunBeforeTheJob) {
  ASSERT_NO_FATAL_FAILURE(rt_testing::start_on_installed_root());
  ASSERT_NO_FATAL_FAILURE(rt_testing::design_process("0AD", 2, "PROBE INPUT"));
  std::filesystem::create_directories(rt_testing::root() + "/Sess");
  pi_fill_invoc();
  invoc v = pi_invoc;
  std::memcpy(v.ap, "0AD", 3);
  std::memcpy(v.ver, "00", 2);
  v.type = 2;
  ut_cpy_fill(v.name, "PROBE INPUT", 30);
  // The zero fill also leaves the u32 constraint total at kSessConsTotal (148) at 0, so both rows
  // share a full-length header and differ only in what follows it.
  rt_susp::bytes head(kSessHeadLen, 0);
  std::memcpy(head.data(), &v, sizeof v);
  std::memcpy(head.data() + kSessDb, "   ", 3);
  struct row {
    const char *what;
    std::vector<rt_susp::bytes> recs;
    const char *said;
  } rows[] = {
      {"the file ends after its header", {head}, "is damaged (constraints): the file ends early"},
      {"constraint counts past their record", {head, {2, 0, 0, 0}}, "the counts disagree with the record"},
  };
  int n = 0;
  for (const row &r : rows) {
    // Seven letters and one digit give exactly the 8 characters of a session id; an eleventh row
    // would make it 9.
    const std::string id = "BADSESS" + std::to_string(n++);
    ASSERT_TRUE(rt_susp::write("0AD", "00", id.c_str(), r.recs)) << r.what;
    const rt_testing::run_out out = rt_testing::run_program({"-session=" + id}, {}, "veltutil");
    EXPECT_EQ(out.code, kExitBadSession) << r.what << ": " << out.err;
    EXPECT_NE(out.err.find(r.said), std::string::npos) << r.what << ": " << out.err;
    EXPECT_NE(out.err.find(id), std::string::npos) << r.what << ": " << out.err;
    EXPECT_TRUE(rt_susp::records("0AD", "00", id.c_str()).empty()) << r.what;
  }
}

}  // namespace pi_susp_run_test
}  // namespace
