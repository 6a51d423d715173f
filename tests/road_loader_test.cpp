// The loader's windows: veltutil on a root just installed compiles each
// process the first time it runs and saves its module, and meanwhile the
// screen says so ("Compiling ~1 ~2 ... Please Wait", then "Saving ..."),
// the process's title and type centred on one row; the window goes again
// once the module is built or saved. Skipped without tmux: what the
// terminal was sent is the screen's.
#include <gtest/gtest.h>

#include <string>

#include "tests/road_kit.h"

namespace {
namespace road_loader_test {

using road_kit::quote;
using road_kit::read;

TEST(RoadLoader, AProcessCompiledAndSavedOnItsFirstRunShowsBothWindows) {
  if (!road_kit::have_tmux()) GTEST_SKIP() << "tmux is not installed";
  road_kit::root r;
  ASSERT_TRUE(r.ok()) << r.log();
  ASSERT_EQ(road_kit::installation_run(r), 0);
  road_kit::session s(r.dir());
  ASSERT_TRUE(s.start(quote(road_kit::veltutil()), r.env()));
  ASSERT_TRUE(s.wait_for("Velt Runtime")) << s.screen();
  const std::string sent = r.dir() + "/sent.out";
  s.pipe_to(sent);
  s.keys("F2 1");
  ASSERT_TRUE(s.wait_for("1  Users")) << s.screen();
  const std::string out = read(sent);
  EXPECT_NE(out.find("Compiling System administration MENU ... Please Wait"), std::string::npos) << out;
  EXPECT_NE(out.find("Saving System administration MENU ... Please Wait"), std::string::npos) << out;
  EXPECT_FALSE(s.has("Please Wait")) << s.screen();
  EXPECT_EQ(read(r.sys_err_log()), "");
}

}  // namespace road_loader_test
}  // namespace
