// Writes a fixture application into a data root once a build tree, so that
// each test starts on a copy of it instead of writing it again:
//   velt_fixture_root ROOT                 the statement compiler's
//                                          (sc_testing::fixture_app)
//   velt_fixture_root --process ROOT       the process compiler's, on it
//                                          (pc_procs::application)
//   velt_fixture_root --interp ROOT        the interpreter's, on that
//                                          (ii_testing::start)
//   velt_fixture_root --interp-file ROOT   its file statements', on that
//                                          (ii_testing_fi::start)
// ROOT is made afresh; ROOT.done is written beside it once every file is
// complete, so that a root an interrupted run left is never copied. It
// holds what a test on a copy cannot read from the files: the next add
// stamp and the files whose record images the build seeded.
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
#include "interp/testing/ii_testing.h"
#include "interp/testing/ii_testing_fi.h"
#include "process/testing/pc_procs.h"
#include "process/testing/pl_testing.h"

namespace {

struct fixture_kind {
  const char *option;  // null: none
  void (*build)();
};
const fixture_kind kKinds[] = {
    {nullptr, [] { sc_testing::build_fixture_app(); }},
    {"--process", [] { pc_procs::build_application(); }},
    {"--interp", [] { ii_testing::start(); }},
    {"--interp-file", [] { ii_testing_fi::start(); }},
};

}  // namespace

int main(int argc, char **argv) {
  const fixture_kind *kind = nullptr;
  for (const fixture_kind &k : kKinds)
    if (k.option == nullptr ? argc == 2 : argc == 3 && std::strcmp(argv[1], k.option) == 0) kind = &k;
  if (kind == nullptr || argv[argc - 1][0] == 0) {
    std::fprintf(stderr, "usage: velt_fixture_root [--process|--interp|--interp-file] ROOT\n");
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
    kind->build();
    if (::testing::Test::HasFailure()) {
      std::fprintf(stderr, "velt_fixture_root: the fixture application was not written in %s\n", root.c_str());
      return 1;
    }
    return dd_testing::copied_root_done(root, pl_testing::image_text(pl_testing::seeded())) ? 0 : 1;
  });
}
