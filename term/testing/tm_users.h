// The terminal tests' USER files on the native driver's files, as the
// engine keeps them (a deleted record keeps its place): bound before the
// password store's test root is made (ut_pass_testing::user_root).
#pragma once

#include "fms/testing/fm_testing.h"
#include "native/u_drv.h"

namespace tm_testing {

inline void bind_native_files() {
  fm_testing::bind_disk_driver = [] {
    velt::u_bind();
    unix_fm_init();
  };
}

}  // namespace tm_testing
