// The executor over compiled fixture processes: relocation on the first
// run, the instruction trace, page chaining.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "core/com.h"
#include "core/mark.h"
#include "interp/testing/ii_testing.h"

namespace {

using namespace velt;

class IiExec : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(ii_testing::start()); }
};

TEST_F(IiExec, AGotoRunsAndEndsTheEventPoint) {
  ASSERT_TRUE(ii_testing::define_fixture("goto-trap"));
  ii_testing::process p("goto-trap");
  ASSERT_EQ(p.load(), 1) << p.pcb->inv.end_status;
  bool ran = false;
  EXPECT_EQ(p.run(1, kTfBlank, &ran), kEndNormal);
  EXPECT_TRUE(ran);
  EXPECT_EQ(p.run(2, kTfBlank, &ran), kEndNormal);
  EXPECT_FALSE(ran);
}

// The address of {page, offset} of the module's pages, as the trace
// prints it.
u32 addr(const em *m, u16 page, u16 off) {
  u8 a[4];
  put_u16le(a, page);
  put_u16le(a + 2, off);
  EXPECT_TRUE(INST_RLOC(a, m->sub[kEmInst].get()));
  return get_u32le(a);
}

std::string line(u32 at, const char *name) {
  char b[128];
  std::snprintf(b, sizeof b, "%08X       -%-24s - 00000000 00000000 00000000 00000000\r\n", at, name);
  return b;
}

std::string slurp(std::FILE *f) {
  std::fflush(f);
  std::rewind(f);
  std::string s;
  char b[4096];
  for (size_t n; (n = std::fread(b, 1, sizeof b, f)) > 0;) s.append(b, n);
  return s;
}

TEST_F(IiExec, TheSecondRunTracesTheRelocatedForms) {
  ASSERT_TRUE(ii_testing::define_fixture("goto-trap"));
  ii_testing::process p("goto-trap");
  ASSERT_EQ(p.load(), 1) << p.pcb->inv.end_status;
  ASSERT_EQ(p.run(1), kEndNormal);
  ii_trace = std::tmpfile();
  ASSERT_EQ(p.run(1), kEndNormal);
  const std::string got = slurp(ii_trace);
  std::fclose(ii_trace);
  ii_trace = nullptr;
  const em *m = p.m;
  const std::string want = std::string("(06) TST goto-trap                      - 1\r\n") +
                           line(addr(m, 1, 0), "RLOC_TRAP") + line(addr(m, 1, 4), "INST_GOTO") +
                           line(addr(m, 1, 16), "RLOC_TRAP") + line(addr(m, 1, 20), "RLOC_END");
  EXPECT_EQ(got, want);
}

}  // namespace
