// CANCEL during a report whose CANCEL OK is "0": veltutil starts the
// output process LIST CUSTOMERS SLOWLY of the demonstration's application
// (tests/fixtures/cancel/sources, added to this root alone), whose detail
// frame's event point code keeps each of its ten customers a while; the
// user presses CANCEL (Escape while the engine works) once the report
// runs. The report goes on to its end: every customer is printed, and the
// program ends normally. The fixture's system parameters keep the print
// file (print mode KEEP). Skipped without tmux: the break request comes
// from the terminal.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/road_kit.h"

namespace {
namespace road_cancel_test {

using road_kit::quote;
using road_kit::read;

// The print files the run left under the root, each as text.
std::vector<std::string> print_files(const road_kit::root &r) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto &e : std::filesystem::recursive_directory_iterator(r.data() + "/PRINT", ec))
    if (e.is_regular_file() && e.path().filename().string().rfind("PRTFI", 0) == 0 && e.path().extension() != ".cfg")
      out.push_back(read(e.path().string()));
  return out;
}

TEST(RoadCancel, CancelDuringAReportWhoseCancelOkIsZeroPrintsEveryRecord) {
  if (!road_kit::have_tmux()) GTEST_SKIP() << "tmux is not installed";
  road_kit::root r{true, road_kit::source_dir() + "/tests/fixtures/cancel/sources"};
  ASSERT_TRUE(r.ok()) << r.log();
  ASSERT_EQ(road_kit::installation_run(r), 0);
  road_kit::session s(r.dir());
  ASSERT_TRUE(s.start(quote(road_kit::veltutil()) + " -d=DEM -a=DEM -t=Output '-p=LIST CUSTOMERS SLOWLY'", r.env()));
  ASSERT_TRUE(s.wait_for("Listing the customers slowly")) << s.screen();
  s.keys("Escape");
  EXPECT_EQ(s.exit_code(), 0) << s.screen();
  EXPECT_EQ(read(r.crash_report()), "");
  EXPECT_EQ(read(r.sys_err_log()), "");
  const std::vector<std::string> prints = print_files(r);
  ASSERT_EQ(prints.size(), 1u);
  for (int i = 1; i <= 10; ++i) {
    char line[32];
    std::snprintf(line, sizeof line, "Customer C%03d", i);
    EXPECT_NE(prints[0].find(line), std::string::npos) << line << "\n" << prints[0];
  }
}

// Ctrl-C while the engine works is CANCEL: alone it is the same break
// request, which this report goes on past to its end; a second one within
// two seconds ends the program with exit status 130 and the terminal given
// back to the shell, as SIGINT sent from outside does.
TEST(RoadCancel, CtrlCWhileTheEngineWorksIsCancelAndASecondOneOrSigintEndsTheProgram) {
  if (!road_kit::have_tmux()) GTEST_SKIP() << "tmux is not installed";
  road_kit::root r{true, road_kit::source_dir() + "/tests/fixtures/cancel/sources"};
  ASSERT_TRUE(r.ok()) << r.log();
  ASSERT_EQ(road_kit::installation_run(r), 0);
  static const struct {
    const char *what;
    const char *keys;  // "" for SIGINT sent to the program
    int exit_code;
  } cases[] = {
      {"one Ctrl-C", "C-c", 0},
      {"two Ctrl-C", "C-c C-c", 130},
      {"SIGINT", "", 130},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    road_kit::session s(r.dir());
    // The program writes its process id first (the shell's, which it then
    // takes over).
    const std::string pid_file = r.dir() + "/veltutil.pid";
    std::remove(pid_file.c_str());
    const std::string run = "echo $$ >" + quote(pid_file) + "; exec " + quote(road_kit::veltutil()) +
                            " -d=DEM -a=DEM -t=Output '-p=LIST CUSTOMERS SLOWLY'";
    ASSERT_TRUE(s.start("sh -c " + quote(run), r.env()));
    ASSERT_TRUE(s.wait_for("Listing the customers slowly")) << s.screen();
    if (*c.keys != '\0') {
      s.keys(c.keys);
    } else {
      const pid_t pid = static_cast<pid_t>(std::atol(read(pid_file).c_str()));
      ASSERT_GT(pid, 1);
      ASSERT_EQ(::kill(pid, SIGINT), 0);
    }
    EXPECT_EQ(s.exit_code(), c.exit_code) << s.screen();
    EXPECT_EQ(s.modes_after(), "icanon echo") << s.screen();
    EXPECT_EQ(read(r.crash_report()), "");
    if (c.exit_code == 0) {
      const std::vector<std::string> prints = print_files(r);
      ASSERT_FALSE(prints.empty());
      EXPECT_NE(prints.back().find("Customer C010"), std::string::npos) << prints.back();
    }
  }
}

}  // namespace road_cancel_test
}  // namespace
