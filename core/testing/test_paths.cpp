#include "core/testing/test_paths.h"

#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>

// The folders the build tree was configured for (a generated file of the
// build tree, the only object that names them).
extern const char *const velt_configured_source_dir;
extern const char *const velt_configured_bin_dir;

namespace {

const char *from_env(const char *name, const char *dflt) {
  const char *v = std::getenv(name);
  return v != nullptr && *v != 0 ? v : dflt;
}

}  // namespace

const char *velt_test_source_dir() { return from_env("VELT_SOURCE_DIR", velt_configured_source_dir); }

const char *velt_test_bin_dir() { return from_env("VELT_TEST_BIN_DIR", velt_configured_bin_dir); }

const char *velt_test_bin(const char *rel) {
  // Each path is made once and kept for the run: callers hold the pointer.
  static std::mutex mu;
  static std::deque<std::string> paths;
  std::string p = std::string(velt_test_bin_dir()) + "/" + rel;
  std::lock_guard<std::mutex> hold(mu);
  for (const std::string &k : paths)
    if (k == p) return k.c_str();
  return paths.emplace_back(std::move(p)).c_str();
}
