// The sources' readers' tests: a table of bad sources and the fault each
// must give.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "data/reader/src.h"

namespace src_testing {

struct bad {
  const char *text;
  u32 line, col;
  const char *reason;  // a part of the reason
};

// Runs read(text, &fault) for each case: it must fail at the case's place
// with a reason that holds the case's words.
template <size_t N, class Read>
void expect_faults(const bad (&cases)[N], Read read) {
  for (const bad &c : cases) {
    velt::src::fault f;
    EXPECT_FALSE(read(c.text, &f)) << c.text;
    EXPECT_EQ(f.line, c.line) << c.text << f.text();
    EXPECT_EQ(f.col, c.col) << c.text << f.text();
    EXPECT_NE(f.reason.find(c.reason), std::string::npos) << c.text << f.text();
  }
}

}  // namespace src_testing
