// A text translated into the process's language: veltutil starts the
// subroutine CUSTOMERS IN FRENCH of the demonstration's application
// (tests/fixtures/xlate/sources, added to this root alone), which runs
// CUSTOMERS with French as its next language. The application's texts
// are English (its PARAM record), and CUSTOMERS greets the user at its
// start; the language application's TRANSLAT file holds the French of
// that greeting, so TRANSLATE FIELD puts it on the screen in French. A
// text the file does not hold stays as it is: the messages of an add keep
// their English. Skipped without tmux.
#include <gtest/gtest.h>

#include <string>

#include "tests/road_kit.h"

namespace {
namespace road_xlate_test {

using road_kit::quote;
using road_kit::read;

TEST(RoadXlate, AMessageOfTheApplicationShowsInTheLanguageOfTheProcess) {
  if (!road_kit::have_tmux()) GTEST_SKIP() << "tmux is not installed";
  road_kit::root r{true, road_kit::source_dir() + "/tests/fixtures/xlate/sources"};
  ASSERT_TRUE(r.ok()) << r.log();
  ASSERT_EQ(road_kit::installation_run(r), 0);
  road_kit::session s(r.dir());
  ASSERT_TRUE(s.start(quote(road_kit::veltutil()) + " -d=DEM -a=DEM -t=Subroutine '-p=CUSTOMERS IN FRENCH'", r.env()));
  ASSERT_TRUE(s.wait_for("Bienvenue chez les clients")) << s.screen();
  EXPECT_FALSE(s.has("Welcome to the customers")) << s.screen();
  EXPECT_EQ(read(r.crash_report()), "");
  EXPECT_EQ(read(r.sys_err_log()), "");
}

}  // namespace road_xlate_test
}  // namespace
