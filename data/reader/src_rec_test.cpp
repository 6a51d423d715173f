// Records as NAME = value lines over the test application's dictionary,
// compiled as a system application's (0DB): values converted into the fields' bytes over the initial
// image, and the faults of bad lines with their line and column.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "core/testing/test_paths.h"
#include "data/reader/src.h"
#include "data/reader/testing/src_testing.h"
#include "dict/dd.h"
#include "dict/testing/dd_files.h"
#include "fms/la.h"
#include "types/num.h"

using namespace dd_testing;

namespace {

// Each test starts with an application 0DB whose files were just compiled from the test dictionary
// source, so read_records has real field offsets, types and tokens to work with. The tests build
// their expected bytes on the initial image kept here.
class Records : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(empty_app("0DB"));
    velt::la_register();
    cv_init();
    cv_num_register();
    std::ifstream in(std::string(VELT_SOURCE_DIR) + "/dict/testing/sysapps/TST/dict.src");
    std::stringstream s;
    s << in.rdbuf();
    velt::src::dictionary d;
    velt::src::fault f;
    ASSERT_TRUE(velt::src::read_dictionary("dict.src", s.str(), &d, &f)) << f.text();
    ASSERT_TRUE(velt::src::build_dictionary("0DB", d, "dict.src", &f)) << f.text();
    // The image can only be fetched once build_dictionary has compiled ALLTYPES. If a step above
    // fails, the fatal assert ends the setup before this line.
    initial = inits_of("0DB", "ALLTYPES").at(0).bytes;
  }
  std::vector<u8> initial;
};

TEST_F(Records, ValuesLandInTheirFieldsOverTheInitialImage) {
  const std::string text =
      "# two records\n"
      "[ALLTYPES]\n"
      "A CODE = 1234\n"
      "A NAME = Wid\\x67et\n"
      "A TAGS(2) = XYZ\n"
      "A COLOUR = GREEN\n"
      "[ALLTYPES]\n"
      "A CODE = 7\n";
  std::vector<velt::src::built_record> out;
  velt::src::fault f;
  ASSERT_TRUE(velt::src::read_records("0DB", "t.rec", text, &out, &f)) << f.text();
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].file, "ALLTYPES");
  // A record's line is that of its [ALLTYPES] header. The comment line is counted too, which makes
  // it 2.
  EXPECT_EQ(out[0].line, 2u);
  // The expected image changes only the bytes the text sets: the code as a little-endian number at
  // 0, the name blank-filled to 10 bytes at 16 with \x67 read as g, the second tag at 29, and
  // GREEN stored as 2 at 62.
  std::vector<u8> want = initial;
  velt::put_u32le(want.data() + 0, 1234);
  std::memcpy(want.data() + 16, "Widget    ", 10);
  std::memcpy(want.data() + 29, "XYZ", 3);
  want[62] = 2;
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(out[0].bytes[i], want[i]) << i;
  // Starting again from the initial image shows that nothing of the first record carries over into
  // the second.
  want = initial;
  velt::put_u32le(want.data() + 0, 7);
  EXPECT_EQ(out[1].bytes, want);
}

// Each case gives the text, then the line, the column and a piece of the message expected. Columns
// count from 1, so in "A CODE = abc" the value stands at 10. GRE is refused although GREEN exists,
// so a token must be given in full.
TEST_F(Records, BadLinesNameLineAndColumn) {
  static const src_testing::bad kCases[] = {
      {"A CODE = 1\n", 1, 1, "before any [FILE]"},
      {"[NOSUCH]\n", 1, 2, "no compiled file NOSUCH"},
      {"[ALLTYPES\n", 1, 9, "ends with ]"},
      {"[ALLTYPES]\nA NOPE = 1\n", 2, 1, "no field A NOPE in ALLTYPES"},
      {"[ALLTYPES]\nORDER NO = 1\n", 2, 1, "no field ORDER NO in ALLTYPES"},
      {"[ALLTYPES]\nA CODE = abc\n", 2, 10, "does not convert"},
      {"[ALLTYPES]\nA COLOUR = PURPLE\n", 2, 12, "no token of COLOUR"},
      {"[ALLTYPES]\nA COLOUR = GRE\n", 2, 12, "no token of COLOUR"},
      {"[ALLTYPES]\nA NAME = ABCDEFGHIJK\n", 2, 10, "longer than the 10 characters"},
      {"[ALLTYPES]\nA TAGS(4) = X\n", 2, 1, "has 3 occurrences"},
      {"[ALLTYPES]\nA TAGS(0) = X\n", 2, 7, "an occurrence is"},
      {"[ALLTYPES]\nA CODE = 1\nA CODE = 2\n", 3, 1, "set twice"},
      {"[ALLTYPES]\nA CODE 1\n", 2, 1, "NAME = value"},
      {"[ALLTYPES]\nA NAME = x\\y\n", 2, 11, "backslash"},
      {"[ALLTYPES]\nA NAME = x \n", 2, 11, "blank at the end"},
  };
  src_testing::expect_faults(kCases, [](const char *text, velt::src::fault *f) {
    std::vector<velt::src::built_record> out;
    return velt::src::read_records("0DB", "t.rec", text, &out, f);
  });
}

}  // namespace
