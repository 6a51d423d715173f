// The runtime's compile-error list EM BUILD ERRORS as the program runs it
// (velt_runprobe on a copy of the installed root, its shows answered from
// a key script): an input process of 0AD whose image names two fields no
// dictionary holds does not compile, and the list shows the compile's
// errors.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "dict/testing/dd_screen.h"
#include "process/pc_rec.h"
#include "process/testing/pc_procs.h"
#include "proctypes/testing/pt_kit.h"
#include "runtime/testing/rt_start.h"

namespace {
namespace ip_build_errors_test {

constexpr char kBroken[] = "BUILD ERRS";

class BuildErrorsRun : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(rt_testing::start_on_installed_root());
    std::vector<u8> proc = pc_procs::proc(2, kBroken);
    proc[velt::dproc::kSave] = '0';
    ASSERT_NO_FATAL_FAILURE(pc_procs::put("PROCESS", {proc}, "0AD"));
    // Frame 1 waits for the user, in rows 1 to 21.
    const pc_procs::patch frame{
        {velt::dfrm::kImgMode, dd_screen::byte(1) + "1"},
        {velt::dfrm::kRow, dd_screen::le32(1) + dd_screen::le32(1) + dd_screen::le32(21) + dd_screen::le32(80)}};
    ASSERT_NO_FATAL_FAILURE(pc_procs::put("FRAME", {pc_procs::frame(2, kBroken, 1, 1, frame)}, "0AD"));
    const dd_screen::owner o{2, kBroken, 1, 1, 1};
    ASSERT_NO_FATAL_FAILURE(pc_procs::put("IMAGE", {dd_screen::image(o, dd_screen::at(1, 1, 5, 40))}, "0AD"));
    ASSERT_NO_FATAL_FAILURE(pc_procs::put(
        "ITEM", {dd_screen::item(o, 2, 1, "0AD", "NO SUCH ONE"), dd_screen::item(o, 3, 1, "0AD", "NO SUCH TWO")},
        "0AD"));
  }
};

// The list opens on the compile's first error, NEXT RECORD shows the next
// and past the last says there is none, END leaves it.
TEST_F(BuildErrorsRun, TheListShowsEachErrorAndEndLeaves) {
  const rt_testing::run_out r = rt_testing::run_program(
      {"-a=0AD", "-t=Input", std::string("-p=BUILD_ERRS")},
      {"VELT_RUNPROBE_KEYS=NEXT RECORD,NEXT RECORD,END,ENTER", "VELT_RUNPROBE_SCREEN=1", rt_testing::quiet_env()[0]});
  EXPECT_TRUE(r.has("start 2 0LA 00 EM BUILD ERRORS kind=2")) << r.out << r.err;
  EXPECT_TRUE(r.has("end 2 0LA 00 EM BUILD ERRORS kind=2 family=2 parent=- status=2 ")) << r.out;
  EXPECT_FALSE(r.has("syserr")) << r.out;
  const auto shown = r.screens();
  ASSERT_EQ(shown.size(), 3u) << r.out;
  // Each error's show: the process, the message and the field it names.
  for (size_t n = 0; n < 2; ++n) {
    const auto &s = shown[n];
    EXPECT_EQ(s.count(4) ? s.at(4) : "", " Process 0AD BUILD ERRS                      Error 102080") << r.out;
    EXPECT_EQ(s.count(6) ? s.at(6) : "", n == 0 ? " NO SUCH ONE" : " NO SUCH TWO") << r.out;
  }
  EXPECT_NE(shown[2].count(23) ? shown[2].at(23).find(pt_kit::message(300670)) : std::string::npos, std::string::npos)
      << r.out;
  EXPECT_EQ(rt_testing::trouble(), "");
}

}  // namespace ip_build_errors_test
}  // namespace
