// The bootstrap's statement operand table against the statement editor's
// element table: every 4-byte operand element (occurrence, appearance,
// number, work variable, loop value) of every verb, and nothing else.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "dict/bs.h"
#include "dict/testing/dd_testing.h"
#include "editor/se.h"

namespace {

// The operand area's place in the statement record.
constexpr u16 kOperands = 88;

TEST(BootStatements, TheOperandTableFollowsTheElementTable) {
  ASSERT_NO_FATAL_FAILURE(dd_testing::native_root());
  se_init();
  for (u16 v = 0; v < kVerbs; ++v) {
    std::vector<u16> want;
    for (const xme_row *e = xme_stmt_desc[v]; e != nullptr && e->type != 0; ++e) {
      if (e->type == kEtOcc || e->type == kEtAppear || e->type == kEtNumber || e->type == kEtWork || e->type == kEtLoop)
        want.push_back(static_cast<u16>(kOperands + e->offset));
    }
    u16 off[4];
    const u8 n = velt::bs_stmt_operands(v, off);
    std::vector<u16> got(off, off + n);
    std::sort(want.begin(), want.end());
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, want) << "verb " << v;
  }
}

}  // namespace
