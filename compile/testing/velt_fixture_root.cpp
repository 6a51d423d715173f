// Writes a fixture application into a data root once a build tree, so that
// each test starts on a copy of it instead of writing it again:
//   velt_fixture_root ROOT             the statement compiler's
//                                      (sc_testing::fixture_app)
//   velt_fixture_root --process ROOT   the process compiler's, on it
//                                      (pc_procs::application)
// ROOT is made afresh; ROOT.done is written beside it once every file is
// complete, so that a root an interrupted run left is never copied.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "compile/testing/sc_testing.h"
#include "core/os.h"
#include "core/region.h"
#include "dict/testing/dd_testing.h"
#include "process/testing/pc_procs.h"

int main(int argc, char **argv) {
  const bool process = argc == 3 && std::strcmp(argv[1], "--process") == 0;
  if ((argc != 2 && !process) || argv[argc - 1][0] == 0) {
    std::fprintf(stderr, "usage: velt_fixture_root [--process] ROOT\n");
    return 2;
  }
  namespace fs = std::filesystem;
  const std::string root = fs::absolute(argv[argc - 1]).string();
  std::error_code ec;
  fs::remove(root + ".done", ec);
  fs::remove_all(root, ec);
  if (!fs::create_directories(root, ec)) {
    std::fprintf(stderr, "velt_fixture_root: %s cannot be made: %s\n", root.c_str(), ec.message().c_str());
    return 1;
  }
  return velt::run_on_engine_thread([&] {
    static char prog[] = "velt_fixture_root";
    static char *args[] = {prog, nullptr};
    if (!os_init(1, args)) return 70;
    dd_testing::name_root(root.c_str());
    if (process) {
      pc_procs::build_application();
    } else {
      sc_testing::build_fixture_app();
    }
    if (::testing::Test::HasFailure()) {
      std::fprintf(stderr, "velt_fixture_root: the fixture application was not written in %s\n", root.c_str());
      return 1;
    }
    return dd_testing::copied_root_done(root) ? 0 : 1;
  });
}
