// PRINT compiled into a frame's event point 21 and run in an output
// process and an input process: the dimensions it refuses and what it
// hands the output process.
#include "interp/ii_print.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/mark.h"
#include "interp/ii_err.h"
#include "interp/testing/ii_testing_ld.h"
#include "interp/testing/ii_testing_vfy.h"

namespace {
namespace ii_print_test {

using namespace velt;
using namespace ii_vfy_testing;

constexpr u8 kOutput = 3;
constexpr u8 kInput = 2;
constexpr u8 kInquiry = 9;

// What the output process was given.
struct printed {
  PCB *pcb = nullptr;
  std::string text;
  u16 col = 0, rows = 0, cols = 0;
  int calls = 0;
};
printed g_printed;

u8 record(PCB *pcb, const u8 *text, u32 len, u16 col, u16 rows, u16 cols) {
  g_printed.pcb = pcb;
  g_printed.text.assign(reinterpret_cast<const char *>(text), len);
  g_printed.col = col;
  g_printed.rows = rows;
  g_printed.cols = cols;
  ++g_printed.calls;
  return 1;
}

u32 g_error = 0;

class Print : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(start());
    ii_testing::catch_errors(&g_error);
    g_printed = printed{};
    g_error = 0;
  }
  void TearDown() override {
    op_print_point = nullptr;
    ii_testing::release_errors();
    stop();
  }
  // The process of one PRINT of A10, its text set.
  std::unique_ptr<framed> load(u8 type, const char *name, i16 col, i16 rows, i16 cols) {
    auto f = std::make_unique<framed>(type, name, std::vector<sc_testing::stmt>{print("A10", col, rows, cols)});
    u8 *a10 = f->p->field("TST", "A10");
    EXPECT_NE(a10, nullptr);
    if (a10 != nullptr) std::memcpy(a10, "HELLO     ", 10);
    return f;
  }
};

TEST_F(Print, AnInputProcessAdvancesAndDoesNothing) {
  op_print_point = record;
  auto f = load(kInput, "PRTIN", 1, 2, 10);
  EXPECT_EQ(f->run(), kEndNormal);
  EXPECT_TRUE(f->p->ran);
  EXPECT_EQ(g_printed.calls, 0);
  EXPECT_EQ(g_error, 0u);
}

// An output process and an inquiry.
TEST_F(Print, TheOutputProcessGetsTheLine) {
  op_print_point = record;
  for (u8 type : {kOutput, kInquiry}) {
    SCOPED_TRACE(type);
    g_printed = printed{};
    auto f = load(type, ("PRTOUT" + std::to_string(type)).c_str(), 3, 2, 10);
    EXPECT_EQ(f->run(), kEndNormal);
    EXPECT_EQ(g_error, 0u);
    ASSERT_EQ(g_printed.calls, 1);
    EXPECT_EQ(g_printed.pcb, f->p->pcb);
    EXPECT_EQ(g_printed.text, "HELLO     ");
    EXPECT_EQ(g_printed.col, 3);
    EXPECT_EQ(g_printed.rows, 2);
    EXPECT_EQ(g_printed.cols, 10);
  }
}

// Dimensions out of range, and an output process without a report block
// (the point answers 0, or is not set), are the statement's error.
TEST_F(Print, RefusedDimensionsAndNoReportBlock) {
  struct row {
    const char *what;
    i16 col, rows, cols;
    u8 (*point)(PCB *, const u8 *, u32, u16, u16, u16);
  } rows[] = {
      {"22 rows", 1, 22, 10, record},
      {"0 columns", 1, 2, 0, record},
      {"256 columns", 1, 2, 256, record},
      {"column 0", 0, 2, 10, record},
      {"no report block", 1, 2, 10, [](PCB *, const u8 *, u32, u16, u16, u16) -> u8 { return 0; }},
      {"the point unset", 1, 2, 10, nullptr},
  };
  int n = 0;
  for (const row &x : rows) {
    SCOPED_TRACE(x.what);
    g_error = 0;
    g_printed = printed{};
    op_print_point = x.point;
    auto f = load(kOutput, ("PRTBAD" + std::to_string(n++)).c_str(), x.col, x.rows, x.cols);
    EXPECT_EQ(f->run(), kErrOverflow);
    EXPECT_EQ(g_error, kErrPrint);
    EXPECT_EQ(g_printed.calls, 0);
  }
}

// A crafted PRINT without a text.
TEST_F(Print, NoText) {
  op_print_point = record;
  ii_ld_testing::bench1 b;
  b.pcb->inv.type = kOutput;
  b.r->l[1] = 1;
  b.r->l[2] = 2;
  b.r->l[3] = 10;
  const ii_ld_testing::crafted i(471, ii_ld_testing::le32(5));
  b.r->pc = i.at;
  b.exec(i);
  EXPECT_EQ(g_error, kErrPrint);
  EXPECT_EQ(g_printed.calls, 0);
}

}  // namespace ii_print_test
}  // namespace
