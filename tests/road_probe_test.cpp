// The road of a new installation through velt_runprobe (veltutil's
// start-up, the menus registered as veltutil registers them, every
// invocation traced) on a copy of the installed root, answering the shows
// from a key script: the runtime menu, its administration option and back,
// and its end, each invocation with its kind, family, parent and end
// status, and the program's exit code.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/testing/rt_start.h"

namespace {

using rt_testing::run_out;

class RoadProbe : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(rt_testing::start_on_installed_root()); }
};

constexpr char kMenu[] = "1 0LA 00 VELT MENU kind=2 family=1 parent=- ";
constexpr char kStub[] = "1 0SA 00 SYSTEM ADMINISTRATION kind=0 family=1 parent=0LA/VELT MENU ";
constexpr char kLogout[] = "6 0LA 00 LOGOUT kind=0 family=1 parent=0LA/VELT MENU ";

// The lines of the invocations' trace, in order, without what follows the
// end status (language and database).
std::vector<std::string> invocations(const run_out &r) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < r.out.size()) {
    size_t end = r.out.find('\n', at);
    if (end == std::string::npos) end = r.out.size();
    std::string l = r.out.substr(at, end - at);
    at = end + 1;
    if (l.rfind("start ", 0) != 0 && l.rfind("end ", 0) != 0) continue;
    const size_t st = l.find(" status=");
    // A start's status is whatever the invocation record held before.
    if (l[0] == 's') l.erase(st + 1);
    if (l[0] == 'e') l.erase(l.find(' ', st + 1) + 1);
    out.push_back(l);
  }
  return out;
}

std::string start(const char *who) { return std::string("start ") + who; }
std::string end(const char *who, int status) {
  return std::string("end ") + who + "status=" + std::to_string(status) + " ";
}

TEST_F(RoadProbe, TheMenuAnOptionAndTheEnd) {
  struct {
    const char *keys;
    std::vector<std::string> want;
  } cases[] = {
      // Option 1 and back with END, then option 9 logs out: 24 through the
      // menu to the program, which ends normally.
      {"1,END,9", {start(kMenu), start(kStub), end(kStub, 2), start(kLogout), end(kLogout, 24), end(kMenu, 24)}},
      // PREV IMAGE leaves the stub with 5; END on the menu ends it with 2.
      {"1,PREV IMAGE,END", {start(kMenu), start(kStub), end(kStub, 5), end(kMenu, 2)}},
      {"END", {start(kMenu), end(kMenu, 2)}},
      {"9", {start(kMenu), start(kLogout), end(kLogout, 24), end(kMenu, 24)}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.keys);
    std::vector<std::string> env = rt_testing::quiet_env();
    env.push_back(std::string("VELT_RUNPROBE_KEYS=") + c.keys);
    const run_out r = rt_testing::run_program({}, env);
    EXPECT_EQ(r.code, 0) << r.err << r.out;
    EXPECT_EQ(invocations(r), c.want) << r.out;
    EXPECT_FALSE(r.has("syserr")) << r.out;
    EXPECT_EQ(rt_testing::trouble(), "");
  }
}

// The SQL drivers bind their client library at the first table: a program
// whose ODBC library is missing still starts and shows its menu.
TEST_F(RoadProbe, NoOdbcLibraryStillShowsTheMenu) {
  std::vector<std::string> env = rt_testing::quiet_env();
  env.push_back("VELT_RUNPROBE_KEYS=END");
  env.push_back("VELT_ODBC_LIB=/nonexistent/libnoodbc.so");
  const run_out r = rt_testing::run_program({}, env);
  EXPECT_EQ(r.code, 0) << r.err << r.out;
  EXPECT_EQ(invocations(r), (std::vector<std::string>{start(kMenu), end(kMenu, 2)})) << r.out;
  EXPECT_FALSE(r.has("syserr")) << r.out;
}

}  // namespace
