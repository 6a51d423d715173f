// The one end of the program: the terminal given back before the last
// word, the exit code kept, and the hook a test catches it with.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "core/os.h"

namespace {

struct ended {
  int code;
  std::string message;
};

TEST(OsEnd, TheTerminalIsGivenBackBeforeTheLastWordAndTheCodeIsKept) {
  EXPECT_EXIT(
      {
        velt::end_restore_point = [] { std::fputs("[terminal given back]\n", stderr); };
        std::printf("unflushed output\n");
        velt::os_end_program(12, "Startup Failure: %s", "the data root is missing");
      },
      testing::ExitedWithCode(12), "\\[terminal given back\\]\nStartup Failure: the data root is missing\n");
  EXPECT_EXIT(velt::os_end_program(-1), testing::ExitedWithCode(255), "^$");
}

TEST(OsEnd, ATestCatchesTheEndThroughItsHook) {
  velt::end_program_point = [](int code, const char *message) { throw ended{code, message}; };
  bool restored = false;
  static bool *seen = &restored;
  velt::end_restore_point = [] { *seen = true; };
  try {
    velt::os_end_program(3, "Keymap Missing for this Terminal/User (terminal type %s)", "VT100");
    ADD_FAILURE() << "returned";
  } catch (const ended &e) {
    EXPECT_EQ(e.code, 3);
    EXPECT_EQ(e.message, "Keymap Missing for this Terminal/User (terminal type VT100)");
  }
  EXPECT_FALSE(restored);  // the program goes on: its terminal stays
  velt::end_program_point = nullptr;
  velt::end_restore_point = nullptr;
}

}  // namespace
