// Output processes run through the invocation over the kit's fixtures: the
// pages, form feeds, headings and footings of the print file.
#include <gtest/gtest.h>

#include "proctypes/op.h"
#include "proctypes/testing/op_kit.h"

namespace {

using op_kit::frame;
using namespace velt;

TEST(OpPages, TwoHundredRecordsOnTwentyLinePagesWithTwoLineFootings) {
  ASSERT_NO_FATAL_FAILURE(op_kit::start());
  ASSERT_NO_FATAL_FAILURE(op_kit::define(
      "OPA", {{kFcDetail, 1, {"DETAIL"}}, {kFcPageFtg, 2, {"FOOT ONE", "FOOT TWO"}}}, op_kit::footing(2)));
  const op_kit::result r = op_kit::run("OPA", 200, "FORM20");
  EXPECT_EQ(r.status, 2u) << r.sys_errors;
  ASSERT_TRUE(r.printed) << r.sys_errors;
  const i32 n = op_kit::pages(r);
  // 18 body lines a page.
  EXPECT_EQ(n, (200 + 17) / 18);
  for (i32 p = 1; p <= n; ++p) {
    const std::vector<std::string> l = op_kit::page_lines(r, p);
    SCOPED_TRACE(p);
    ASSERT_GE(l.size(), 2u);
    EXPECT_EQ(l.size(), 20u);
  }
}

}  // namespace
