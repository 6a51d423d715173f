// Tests of the test kit's decoder: the faults it finds in pages.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "compile/testing/sc_testing.h"
#include "process/pc.h"

namespace {

using namespace sc_testing;
using velt::put_u16le;
using velt::put_u32le;

// Builds instruction pages by hand, damages them in one place and compares the decoder's fault
// text with the expected one; sound pages must give an empty text. The cases write through the
// pointer emit() returns, or through page1() for a BNB that inst_alloc placed itself. An address
// operand is a 2-byte page at offset 4 and a 2-byte offset at 6.
class Decoder : public ::testing::Test {
 public:
  void SetUp() override {
    pc_testing::start();
    ASSERT_EQ(sc_inst_create(c.sc()), 1);
  }
  u8 *emit(op code, u32 size) {
    u8 *p = inst_alloc(size, nullptr, c.sc());
    put_u16le(p, static_cast<u16>(code));
    return p;
  }
  u8 *page1() { return MADDR(c.m->sub[kEmInst].get(), 1); }
  std::string fault() {
    std::string err;
    decode(c.m, c.sc()->cur, &err);
    return err;
  }
  pc_testing::compile c;
};

TEST_F(Decoder, FindsEachFaultOfThePages) {
  struct {
    const char *what;
    std::function<void(Decoder *)> build;
    const char *fault;
  } cases[] = {
      {"sound pages over a BNB, targets of no page and undefined",
       [](Decoder *d) {
         // 504 TRAPs of 4 bytes fill the page up to 2016, so the TFC goes to page 2.
         for (int i = 0; i < 504; ++i) d->emit(op::TRAP, 4);
         u8 *t = d->emit(op::TFC, 12);
         put_u16le(t + 4, kNoPage);
         u8 *g = d->emit(op::TFU, 12);
         put_u32le(g + 4, 0xFFFFFFFF);
         d->emit(op::END, 4);
       },
       ""},
      {"an odd opcode", [](Decoder *d) { put_u16le(d->emit(op::TRAP, 4), 451); }, "1:0 odd opcode 451"},
      {"an opcode without a row", [](Decoder *d) { put_u16le(d->emit(op::TRAP, 4), 996); },
       "1:0 opcode 996 has no row"},
      {"code past 2016",
       [](Decoder *d) {
         // 503 TRAPs end at 2012 and 8 more bytes would pass 2016, so the BNB comes early. As a
         // 12-byte TFC it would reach 2024.
         for (int i = 0; i < 503; ++i) d->emit(op::TRAP, 4);
         d->emit(op::TRAP, 8);  // page 2: the BNB stands at 1:2012
         put_u16le(d->page1() + 2012, static_cast<u16>(op::TFC));
       },
       "1:2012 code past 2016"},
      {"a BNB to another page",
       [](Decoder *d) {
         for (int i = 0; i < 504; ++i) d->emit(op::TRAP, 4);
         d->emit(op::TRAP, 4);
         put_u16le(d->page1() + 2016 + 4, 3);
       },
       "1:2016 BNB not to the next page"},
      {"an address inside an instruction",
       [](Decoder *d) {
         u8 *t = d->emit(op::TFC, 12);
         d->emit(op::END, 4);
         // Offset 4 lies within the TFC, which covers 0 to 11.
         put_u16le(t + 4, 1);
         put_u16le(t + 6, 4);
       },
       "1:0 TFC target=1:4 names no instruction"},
  };
  for (auto &k : cases) {
    // Dropping the subfile first keeps the pages of one case out of the next.
    c.m->sub[kEmInst] = nullptr;
    ASSERT_EQ(sc_inst_create(c.sc()), 1);
    k.build(this);
    EXPECT_EQ(fault(), k.fault) << k.what;
  }
}

}  // namespace
