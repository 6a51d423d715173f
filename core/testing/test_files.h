// Small file helpers shared by the core tests.
#pragma once

#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <string>

namespace velt_test {

// The whole text of a file ("" when it cannot be read).
inline std::string read_file(const std::string &path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A new empty directory under /tmp ("" when none can be made).
inline std::string make_temp_dir(const char *prefix) {
  std::string tmpl = std::string("/tmp/") + prefix + "_XXXXXX";
  return mkdtemp(tmpl.data()) != nullptr ? tmpl : "";
}

}  // namespace velt_test
