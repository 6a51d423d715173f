// Shared by the tests that need the messages: a file manager on a fresh
// data root with the MESSAGE and TOKEN files built from the project's own
// sources, as the build step writes them.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "fms/fm.h"
#include "fms/la.h"
#include "fms/testing/fm_testing.h"

namespace la_testing {

// A file of the checkout.
inline std::string source(const char *rel) { return std::string(VELT_SOURCE_DIR) + "/" + rel; }

// Starts the file manager, builds the files and loads the token cache; with
// select, language "00" is selected at the base scope. Use under
// ASSERT_NO_FATAL_FAILURE.
inline void built_root(bool select) {
  fm_testing::bind_disk();
  ASSERT_EQ(fm_init(), 1);
  velt::la_register();
  char err[256];
  ASSERT_TRUE(velt::la_build_data(source("data/messages/00.msg").c_str(), source("data/tokens/tokens.src").c_str(), err,
                                  sizeof err))
      << err;
  cv_init();
  if (!select) return;
  char lang[3] = {'0', '0', ' '};
  ASSERT_TRUE(la_slct(lang, com->base_scope));
}

}  // namespace la_testing
