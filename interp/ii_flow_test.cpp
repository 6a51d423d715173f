// Tests of the control instructions the compiler does not emit in every
// form, one handler at a time over hand-made instructions: the T/F levels,
// AND and OR, GOSUB's masks, the ends and their statuses, TIMEOUT.
#include "interp/ii_flow.h"

#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

#include "core/com.h"
#include "core/mark.h"
#include "core/ss.h"
#include "core/ut.h"
#include "interp/ii_err.h"
#include "interp/testing/ii_testing.h"

void inst_chk_tf(ii_call *c, ii_regs *r);
void inst_gosub(ii_call *c, ii_regs *r);
void inst_return(ii_call *c, ii_regs *r);
void inst_end(ii_call *c, ii_regs *r);
void inst_exit(ii_call *c, ii_regs *r);
void inst_end_proc(ii_call *c, ii_regs *r);
void inst_logout(ii_call *c, ii_regs *r);
void inst_timeout(ii_call *c, ii_regs *r);
void inst_timeout_clr(ii_call *c, ii_regs *r);
void inst_trap(ii_call *c, ii_regs *r);

namespace {
namespace ii_flow_test {

using namespace velt;

// One instruction at the start of a zeroed code area, with the call and
// register blocks of a process without a module.
struct one {
  ii_call c{};
  ii_regs r{};
  u8 *code;
  one() {
    auto *pcb = static_cast<PCB *>(MM_ALLOC(mm_generic_pool(), sizeof(PCB)));
    std::memset(static_cast<void *>(pcb), 0, sizeof(PCB));
    c.pcb = pcb;
    code = static_cast<u8 *>(MM_ALLOC(mm_generic_pool(), 256));
    std::memset(code, 0, 256);
    r.pc = code;
    r.tf_msk = kTfBlank;
    r.lock_wait = -1;
  }
  // A relocated instruction address operand naming code + off.
  void target(u32 at, u32 off) { put_u32le(code + at, to_off(code + off)); }
  u32 pc() const { return static_cast<u32>(r.pc - code); }
  // Runs the handler under a scope frame: its end status.
  u32 run(ii_fn fn) {
    struct arg {
      one *o;
      ii_fn fn;
    } a{this, fn};
    return MARK(
        kMarkNested, +[](arg *x) { x->fn(&x->o->c, &x->o->r); }, &a, ut_cleanup);
  }
};

// Frees the GOSUB list as the end of an execution does.
void free_gosubs(ii_regs &r) {
  while (auto *g = static_cast<ii_gosub *>(r.gosub.first.get())) {
    ut_remove_from_lst(g, &g->link, &r.gosub);
    mm_free(g);
  }
}

class Flow : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(ii_testing::start()); }
};

TEST_F(Flow, SetTfRecordsALevelAndBlanksTheDeeperOnes) {
  static const struct {
    u32 mask, value, L, want;
    bool ok;
  } cases[] = {
      {kTfBlank, kTfFalse, 10, 0x2FF, true},
      {kTfBlank, kTfTrue, 2, 0x3FD, true},
      {kTfBlank, kTfTrue, 0, kTfBlank, true},
      // Level 1 T, then level 2 F: levels 3 to 5 blank again.
      {0x17F, kTfFalse, 8, 0x1BF, true},
      {0x155, kTfFalse, 8, 0x1BF, true},
      // No instruction names these.
      {0x155, kTfFalse, 7, 0x155, false},
      {0x155, kTfFalse, 12, 0x155, false},
  };
  for (const auto &t : cases) {
    one o;
    o.r.tf_msk = t.mask;
    EXPECT_EQ(SET_TF(t.value, t.L, &o.r), t.ok) << t.L;
    EXPECT_EQ(o.r.tf_msk, t.want) << std::hex << t.mask << " L" << std::dec << t.L;
  }
}

// A level set over any mask keeps the levels above it and leaves the rest
// as set over a mask of none: what the kept tests of a selection take as
// one step.
TEST_F(Flow, SetTfKeepsTheLevelsAboveAndSetsTheSameBitsOverAnyMask) {
  for (u32 L = 2; L <= 10; L += 2)
    for (u32 value = kTfTrue; value <= kTfUnset; ++value)
      for (u32 mask = 0; mask <= kTfBlank; ++mask)
        ASSERT_EQ(tf_set(mask, value, L), (mask & tf_kept(L)) | tf_set(0, value, L))
            << std::hex << mask << " L" << std::dec << L << " value " << value;
}

TEST_F(Flow, AndAndOrSkipTheTestTheirLevelDecides) {
  constexpr u32 kJump = 1, kNext = 2;
  static const struct {
    u32 mask, L;
    u8 is_or;
    u32 want;  // kJump, kNext or an end status
  } cases[] = {
      {0x17F, 10, 1, kJump},            // OR after T: skipped
      {0x27F, 10, 1, kNext},            // OR after F: tested
      {kTfBlank, 10, 1, kNext},         // OR on blank: tested
      {0x17F, 10, 0, kNext},            // AND after T: tested
      {0x27F, 10, 0, kJump},            // AND after F: skipped
      {0x15F, 8, 0, kNext},             // level 2 T
      {kTfBlank, 10, 0, kErrOverflow},  // AND on blank: 300390 ends the process
      // Five filled columns give level 0: no result there.
      {0x155, 0, 0, kErrOverflow},
      {0x155, 0, 1, kNext},
  };
  for (const auto &t : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << t.mask << " L" << std::dec << t.L << " or " << int(t.is_or));
    one o;
    put_u16le(o.code, 501);
    o.target(4, 64);
    put_u32le(o.code + 8, t.L);
    o.code[12] = t.is_or;
    o.r.tf_msk = t.mask;
    const u32 end = o.run(inst_chk_tf);
    if (t.want == kJump || t.want == kNext) {
      EXPECT_EQ(end, kEndNormal);
      EXPECT_EQ(o.pc(), t.want == kJump ? 64u : 16u);
      EXPECT_EQ(o.r.tf_msk, t.mask);
    } else {
      EXPECT_EQ(end, t.want);
    }
  }
}

TEST_F(Flow, GosubRunsWithBlankLevelsAndReturnRestoresTheMask) {
  one o;
  // 0: GOSUB to 32, back at 12; 32: GOSUB to 64, back at 44; 64: RETURN.
  put_u16le(o.code, 19);
  o.target(4, 32);
  o.target(8, 12);
  put_u16le(o.code + 32, 19);
  o.target(36, 64);
  o.target(40, 44);
  o.r.tf_msk = 0x17F;
  ASSERT_EQ(o.run(inst_gosub), kEndNormal);
  EXPECT_EQ(o.pc(), 32u);
  EXPECT_EQ(o.r.tf_msk, kTfBlank);
  o.r.tf_msk = 0x2FF;
  ASSERT_EQ(o.run(inst_gosub), kEndNormal);
  EXPECT_EQ(o.pc(), 64u);
  ASSERT_EQ(o.run(inst_return), kEndNormal);
  EXPECT_EQ(o.pc(), 44u);
  EXPECT_EQ(o.r.tf_msk, 0x2FFu);
  ASSERT_EQ(o.run(inst_return), kEndNormal);
  EXPECT_EQ(o.pc(), 12u);
  EXPECT_EQ(o.r.tf_msk, 0x17Fu);
  // RETURN without GOSUB ends with 300540, even under ON OVERFLOW (the
  // nodes the two RETURNs left spare are none in use).
  o.r.overflow = o.code + 128;
  EXPECT_EQ(o.run(inst_return), kErrOverflow);
  free_gosubs(o.r);
}

// GOSUB and RETURN in any order give back the return points and masks in
// reverse, whatever nodes RETURN keeps spare; RETURN with none in use is
// 300540; freeing the list (as the end of an execution does) gives the pool
// back every node.
TEST_F(Flow, GosubsAndReturnsInAnyOrderReturnInReverse) {
  // G: GOSUB from the next of eight places; R: RETURN.
  static const char *const cases[] = {
      "GR",
      "GRGRGRGR",
      "GGRR",
      "GGRRGGRR",
      "GGGGGGGRRRRRRR",
      "GGGGGGGRRRRRRRGGGGGGGRRRRRRR",
      "GGRGRGRRGR",
      "GGGGGGRRRRRRGRGGRRGGGRRR",
      "GRR",
      "GGGGGGRRRRRRR",
      "GGGGGGGRRGGRRRRRGRRR",
  };
  for (const char *seq : cases) {
    one o;
    // GOSUB i at 16 i (target 200, back at 16 i + 12); RETURN at 200.
    for (u32 i = 0; i < 8; ++i) {
      put_u16le(o.code + 16 * i, 19);
      o.target(16 * i + 4, 200);
      o.target(16 * i + 8, 16 * i + 12);
    }
    put_u16le(o.code + 200, 31);
    const u32 blocks = ii_pool->blocks;
    std::vector<std::pair<u32, u32>> model;  // back at, mask
    u32 at = 0, step = 0;
    bool failed = false;
    for (const char *k = seq; *k != 0 && !failed; ++k, ++step) {
      const u32 mask = 0x100u | (step & 0xFF);
      o.r.tf_msk = mask;
      if (*k == 'G') {
        o.r.pc = o.code + 16 * (at % 8);
        ASSERT_EQ(o.run(inst_gosub), kEndNormal) << seq << " " << step;
        model.emplace_back(16 * (at % 8) + 12, mask);
        ++at;
        EXPECT_EQ(o.pc(), 200u) << seq << " " << step;
        EXPECT_EQ(o.r.tf_msk, kTfBlank) << seq << " " << step;
      } else {
        o.r.pc = o.code + 200;
        const u32 end = o.run(inst_return);
        if (model.empty()) {
          EXPECT_EQ(end, kErrOverflow) << seq << " " << step;
          failed = true;
          continue;
        }
        ASSERT_EQ(end, kEndNormal) << seq << " " << step;
        EXPECT_EQ(o.pc(), model.back().first) << seq << " " << step;
        EXPECT_EQ(o.r.tf_msk, model.back().second) << seq << " " << step;
        model.pop_back();
      }
    }
    EXPECT_TRUE(failed || model.empty()) << seq;
    free_gosubs(o.r);
    EXPECT_EQ(ii_pool->blocks, blocks) << seq;
  }
}

TEST_F(Flow, EndsLeaveTheirStatuses) {
  static const struct {
    ii_fn fn;
    u8 kind;     // the invocation's
    u8 variant;  // LOGOUT's byte
    u32 want;
  } cases[] = {
      {inst_exit, 0, 0, 3},    {inst_exit, 1, 0, 2},    {inst_exit, 2, 0, 2},         {inst_end_proc, 0, 0, 2},
      {inst_logout, 2, 0, 24}, {inst_logout, 2, 1, 25}, {inst_end, 2, 0, kEndNormal},
  };
  for (const auto &t : cases) {
    one o;
    o.c.pcb->inv.kind = t.kind;
    o.code[4] = t.variant;
    o.r.tf_msk = 0x1BF;
    EXPECT_EQ(o.run(t.fn), t.want) << int(t.kind) << " " << int(t.variant);
    // END hands the mask back and ends the event point.
    if (t.fn == inst_end) {
      EXPECT_EQ(o.c.tf, 0x1BFu);
      EXPECT_EQ(o.r.done & kIiDone, kIiDone);
    }
  }
}

TEST_F(Flow, TimeoutReadsEachFormOfItsValue) {
  static const struct {
    u8 type, len, sign;
    std::vector<u8> value;
    i32 want;
  } cases[] = {
      {5, 4, 1, {0xFB, 0xFF, 0xFF, 0xFF}, 0},    // signed -5: no wait
      {5, 4, '1', {0xFB, 0xFF, 0xFF, 0xFF}, 0},  // the builders' flag
      {5, 1, 0, {0xFB}, 251},                    // unsigned
      {5, 2, 1, {0x2C, 0x01}, 300},
      {5, 4, 0, {0xFF, 0xFF, 0xFF, 0xFF}, INT32_MAX},
      {12, 9, 0, {0, 0, 0, 0, 0, 0, 0x02, 0x7C, 1}, 2},  // work variable 2.7
      {12, 9, 0, {0, 0, 0, 0, 0, 0, 0x02, 0x7D, 1}, 0},  // -2.7
      {8, 3, 0, {0x00, 0x02, 0x7C}, 27},                 // fixed packed: no decimals
  };
  for (const auto &t : cases) {
    SCOPED_TRACE(testing::Message() << int(t.type) << "/" << int(t.len) << "/" << int(t.sign) << " " << t.want);
    one o;
    put_u16le(o.code, 35);
    o.target(4, 64);
    o.code[8] = t.type;
    o.code[9] = t.len;
    o.code[10] = t.sign;
    std::memcpy(o.code + 128, t.value.data(), t.value.size());
    ii_set_reg(&o.r, 0, o.code + 128);
    ASSERT_EQ(o.run(inst_timeout), kEndNormal);
    EXPECT_EQ(o.r.lock_wait, t.want);
    EXPECT_EQ(o.r.timeout, o.code + 64);
    EXPECT_EQ(o.pc(), 12u);
    ASSERT_EQ(o.run(inst_timeout_clr), kEndNormal);
    EXPECT_EQ(o.r.lock_wait, -1);
    EXPECT_EQ(o.r.timeout, nullptr);
  }
}

// The debugger a TRAP stops in: whether it takes the process, the key it
// is left with, and what it was asked.
struct trap_dbg {
  bool takes = true;
  u32 key = 0x130;
  int inits = 0, shows = 0;
  std::vector<int> ops;
};
trap_dbg &tdbg() {
  static trap_dbg d;
  return d;
}

TEST_F(Flow, ATrapStopsInTheDebuggerUnlessSuppressedOrABreakpointHadItsStop) {
  dbg_init_point = [](PCB *, int flag) {
    ++tdbg().inits;
    return flag == 0 && tdbg().takes;
  };
  dbg_stmt_point = [](ii_call *, ii_regs *, u32 *key) -> u8 {
    ++tdbg().shows;
    *key = tdbg().key;
    return 1;
  };
  dbg_ctl_point = [](int op) { tdbg().ops.push_back(op); };
  static const struct {
    const char *what;
    u8 suppressed, flags;
    bool takes;
    u32 key;
    int shows;
    std::vector<int> ops;
    u32 end;
  } cases[] = {
      {"traps suppressed", 1, 0, true, 0x130, 0, {}, kEndNormal},
      {"a breakpoint on the TRAP", 0, kIiBreak, true, 0x130, 0, {}, kEndNormal},
      {"a stop", 0, 0, true, 0x130, 1, {5, 12}, kEndNormal},
      {"the debugger does not take it", 0, 0, false, 0x130, 0, {6}, kEndNormal},
      {"CANCEL in the debugger", 0, 0, true, kOptionCancel, 1, {5, 12}, kEndDbgCancel},
  };
  const u8 saved = com->no_dbg_traps;
  for (const auto &t : cases) {
    SCOPED_TRACE(t.what);
    tdbg() = trap_dbg{t.takes, t.key, 0, 0, {}};
    com->no_dbg_traps = t.suppressed;
    one o;
    put_u16le(o.code, 450);
    o.code[2] = t.flags;
    EXPECT_EQ(o.run(inst_trap), t.end);
    EXPECT_EQ(tdbg().shows, t.shows);
    EXPECT_EQ(tdbg().ops, t.ops);
    if (t.end == kEndNormal) {
      EXPECT_EQ(o.pc(), 4u);
    }
  }
  com->no_dbg_traps = saved;
  dbg_init_point = nullptr;
  dbg_stmt_point = nullptr;
  dbg_ctl_point = nullptr;
}

}  // namespace ii_flow_test
}  // namespace
