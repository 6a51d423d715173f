// Small file helpers shared by the core tests.
#pragma once

#include <stdlib.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "core/com.h"
#include "core/region.h"

namespace velt_test {

// The whole text of a file ("" when it cannot be read).
inline std::string read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A new empty directory under /tmp ("" when none can be made).
inline std::string make_temp_dir(const char *prefix) {
  std::string tmpl = std::string("/tmp/") + prefix + "_XXXXXX";
  return mkdtemp(tmpl.data()) != nullptr ? tmpl : "";
}

// Makes dir the data root for as long as it lives; the root it replaced
// comes back after.
class scoped_data_root {
 public:
  explicit scoped_data_root(const std::string &dir) : saved_(com->inst_paths[1]) {
    char *text = static_cast<char *>(velt::region_static_alloc(dir.size() + 1));
    std::memcpy(text, dir.c_str(), dir.size() + 1);
    com->inst_paths[1].len = static_cast<u16>(dir.size());
    com->inst_paths[1].str = text;
  }
  ~scoped_data_root() { com->inst_paths[1] = saved_; }
  scoped_data_root(const scoped_data_root &) = delete;
  scoped_data_root &operator=(const scoped_data_root &) = delete;

 private:
  len_str saved_;
};

}  // namespace velt_test
