// Linked into the print preview's tests to run them again on the print
// manager's own reader: each stand's bytes become the print file PRTFI000
// of a scratch print folder (VELT_PRT_FI_DIR), removed at exit.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/testing/test_files.h"
#include "interp/testing/ii_testing_prt.h"
#include "query/pm.h"

namespace {

std::string g_dir;

void remove_dir() {
  std::error_code ec;
  if (!g_dir.empty()) std::filesystem::remove_all(g_dir, ec);
}

bool real_reader(const std::string &bytes, prt_blk &blk, ii_testing::prt_reader *out) {
  if (g_dir.empty()) {
    g_dir = velt_test::make_temp_dir("velt_pm_reader");
    if (g_dir.empty()) return false;
    std::atexit(remove_dir);
  }
  setenv("VELT_PRT_FI_DIR", (g_dir + "/").c_str(), 1);
  std::ofstream(g_dir + "/PRTFI000", std::ios::binary | std::ios::trunc) << bytes;
  if (!pm_open(&blk)) return false;
  *out = {pm_open, pm_close, pm_read, pm_rdnxt};
  return true;
}

[[maybe_unused]] const bool g_bound = (ii_testing::prt_real_reader = real_reader, true);

}  // namespace
