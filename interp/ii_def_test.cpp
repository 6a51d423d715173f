// Run-time items' numbers and their removal: DEF_ADD_APP and DEF_DETACH on
// a process of the screen fixture, UNDEFINE compiled into image 1's event
// point on the image stand-in, over live run-time items in the window.
#include "interp/ii_def.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "compile/sc.h"
#include "compile/testing/sc_items.h"
#include "core/mark.h"
#include "dict/pdf.h"
#include "interp/ii.h"
#include "interp/ii_err.h"
#include "interp/ii_flow.h"
#include "interp/testing/ii_testing_img.h"
#include "process/em.h"
#include "process/pc_rec.h"
#include "process/testing/pc_dict.h"

namespace {
namespace ii_def_test {

using namespace velt;
using namespace ii_testing;
using sc_testing::item_stmt;
using sc_testing::lit_n;
using sc_testing::stmt;

// The message of the last run-time error the debugger stand-in took.
u32 g_msg = 0;

class Def : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ii_testing::start());
    g_msg = 0;
    ii_testing::catch_errors(&g_msg);
  }
  void TearDown() override { ii_testing::release_errors(); }

  void up(std::vector<stmt> stmts = {}) { ASSERT_NO_FATAL_FAILURE(screen_up(&s, std::move(stmts), 43)); }

  // A live run-time item: a copy of the first NAME item at (row, col) in
  // the window, numbered num, for the statement field ap, name, occ.
  def_itm *live(u16 num, const char *ap, const char *name, u16 occ, i32 row, i32 col) {
    auto *d = static_cast<def_itm *>(MM_ALLOC(ii_pool, sizeof(def_itm)));
    std::memset(static_cast<void *>(d), 0, sizeof *d);
    std::memcpy(d->itm, s->item(kItmName1), sizeof d->itm);
    put_u32le(d->itm + citm_rec::kRow, static_cast<u32>(row));
    put_u32le(d->itm + citm_rec::kCol, static_cast<u32>(col));
    put_u32le(d->itm + citm_rec::kLastRow, static_cast<u32>(row));
    put_u32le(d->itm + citm_rec::kLastCol, static_cast<u32>(col + 9));
    put_u16le(d->itm + citm_rec::kOcc, occ);
    std::memcpy(d->ap, ap, 3);
    ut_cpy_fill(d->name, name, sizeof d->name);
    d->num = num;
    d->bits = get_u32le(d->itm + citm_rec::kAttr);
    EXPECT_EQ(wm_insert_itm(s->w, reinterpret_cast<itm *>(d->itm), d->bits, 0xFFFFFFFF, 0), 1) << s->w->status;
    ut_add_to_lst(d, &d->link, ii_itm_list(s->p.pcb));
    return d;
  }
  std::vector<u16> numbers() const {
    std::vector<u16> n;
    for (auto *d = static_cast<def_itm *>(ii_itm_list(s->p.pcb)->first.get()); d != nullptr;
         d = static_cast<def_itm *>(d->link.next.get()))
      n.push_back(d->num);
    return n;
  }

  // Runs one instruction (opcode, then its operands from byte 4) with the
  // registers given under a scope frame: the scope's end status.
  struct one {
    Def *t;
    ii_regs r{};
    ii_call c{};
    u8 *inst = nullptr;
  };
  static void run_one(one *o) {
    o->r.pc = o->inst;
    ii_inst_fns[ii_opcode(o->inst)](&o->c, &o->r);
  }
  // Byte 29 is the T/F level of DEF_DETACH, the selector of UNDEF.
  u32 exec(one *o, u16 opcode, u8 b29 = 10) {
    // Room for the operands of the largest, whatever the size.
    o->inst = static_cast<u8 *>(MM_ALLOC(mm_generic_pool(), kDefSize));
    std::memset(o->inst, 0, kDefSize);
    put_u16le(o->inst, opcode);
    std::memcpy(o->inst + kDefAp, "TST", 3);
    ut_cpy_fill(reinterpret_cast<char *>(o->inst + kDefName), "A10", 22);
    o->inst[kDefLevel] = b29;
    o->c.pcb = s->p.pcb;
    o->r.tf_msk = kTfBlank;
    g_msg = 0;
    return MARK(kMarkNested, run_one, o, ut_cleanup);
  }

  std::unique_ptr<screen> s;
};

// DEF_ADD_APP: the lowest number above the compiled items that no
// run-time item has, and none past 16 bits.
TEST_F(Def, AddAppChoosesTheLowestFreeNumber) {
  ASSERT_NO_FATAL_FAILURE(up());
  s->p.m->itm_cnt = 12;
  struct row {
    const char *what;
    std::vector<u16> live;
    u16 compiled;
    u32 want;  // the number, or the message
  } rows[] = {
      {"the first after 12 compiled items", {}, 12, 13},
      {"13 and 14 live", {13, 14}, 12, 15},
      {"13 given back", {14}, 12, 13},
      {"a gap further on", {13, 15}, 12, 14},
      {"numbers below the compiled count do not count", {3}, 12, 13},
      {"the last number", {}, 65534, 65535},
      {"the last number taken", {65535}, 65534, kErrDefItem},
      {"65535 compiled items", {}, 65535, kErrDefItem},
  };
  for (const row &c : rows) {
    SCOPED_TRACE(c.what);
    s->p.m->itm_cnt = c.compiled;
    i32 at = 2;
    for (u16 n : c.live) live(n, "TST", "A10", 1, 6, at += 12);
    one o{this};
    o.r.r[1] = 77;
    const u32 end = exec(&o, static_cast<u16>(op::DEF_ADD_APP) + 1);
    if (c.want == kErrDefItem) {
      EXPECT_EQ(end, kErrOverflow);
      EXPECT_EQ(g_msg, kErrDefItem);
      EXPECT_EQ(o.r.r[1], 77u);
    } else {
      EXPECT_EQ(end, kEndNormal);
      EXPECT_EQ(o.r.r[1], c.want);
      EXPECT_EQ(o.r.itm_flag, 1u);
      EXPECT_EQ(o.r.pc, o.inst + 4);
    }
    while (auto *d = static_cast<def_itm *>(ii_itm_list(s->p.pcb)->first.get())) undef_itm(&o.c, d);
  }
}

// DEF_DETACH: a given number above the compiled items and free lets the
// item be made; any other is the system error (answered), FALSE at the
// level, and the DEF_ATTACH that follows does nothing; again alike.
TEST_F(Def, DetachChecksAGivenNumber) {
  ASSERT_NO_FATAL_FAILURE(up());
  s->p.m->itm_cnt = 12;
  live(13, "TST", "A10", 1, 6, 2);
  struct row {
    u32 num;
    bool ok;
  } rows[] = {{14, true}, {65535, true}, {13, false}, {12, false}, {1, false}, {0, false}, {65536 + 14, false}};
  for (const row &c : rows) {
    for (int again = 0; again < 2; ++again) {
      SCOPED_TRACE(std::to_string(c.num) + (again != 0 ? " again" : ""));
      pc_dict::reports seen;
      one o{this};
      o.r.r[1] = c.num;
      o.r.itm_flag = 7;
      EXPECT_EQ(exec(&o, static_cast<u16>(op::DEF_DETACH) + 1), kEndNormal);
      EXPECT_EQ(o.r.pc, o.inst + kDefSize);
      EXPECT_EQ(o.r.itm_flag, c.ok ? 1u : 0u);
      EXPECT_EQ(tf_level(o.r.tf_msk, 10), c.ok ? kTfUnset : kTfFalse);
      EXPECT_EQ(seen.texts.find("can't modify DEFINE record") != std::string::npos, !c.ok) << seen.texts;
      EXPECT_EQ(numbers(), std::vector<u16>{13});
    }
  }
}

// UNDEFINE compiled in image 1's event point, each selector over the same
// live items: what stays, and the window's items afterwards.
TEST_F(Def, UndefineBySelector) {
  struct row {
    const char *what;
    stmt st;
    std::vector<u16> stay;
    u32 msg;
  } rows[] = {
      {"no operands: all", item_stmt(sc_testing::kVUndefine), {}, 0},
      {"the application", item_stmt(sc_testing::kVUndefine, "TST"), {12}, 0},
      {"the field", item_stmt(sc_testing::kVUndefine, "TST", "WLIST"), {10, 12}, 0},
      {"the occurrence", item_stmt(sc_testing::kVUndefine, "TST", "WLIST", lit_n(2)), {8, 10, 12}, 0},
      {"the number", item_stmt(sc_testing::kVUndefine, "TST", "WLIST", lit_n(1), lit_n(8)), {9, 10, 12}, 0},
      {"a number of another field",
       item_stmt(sc_testing::kVUndefine, "TST", "WLIST", lit_n(1), lit_n(10)),
       {8, 9, 10, 12},
       0},
      {"a compiled number",
       item_stmt(sc_testing::kVUndefine, "TST", "WLIST", lit_n(1), lit_n(7)),
       {8, 9, 10, 12},
       kErrDefNotRt},
  };
  for (const row &c : rows) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(up({c.st}));
    ASSERT_EQ(def_compiled(s->p.pcb), 7u);
    live(8, "TST", "WLIST", 1, 6, 2);
    live(9, "TST", "WLIST", 2, 6, 14);
    live(10, "TST", "A10", 2, 6, 26);
    live(12, "XYZ", "WLIST", 1, 6, 38);
    const u32 end = s->run(43);
    EXPECT_EQ(end, c.msg != 0 ? kErrOverflow : kEndNormal);
    EXPECT_EQ(g_msg, c.msg);
    EXPECT_EQ(numbers(), c.stay);
    // The window holds the items that stay, no others.
    const i32 cols[] = {2, 14, 26, 38};
    const u16 nums[] = {8, 9, 10, 12};
    for (int i = 0; i < 4; ++i) {
      const bool kept = std::find(c.stay.begin(), c.stay.end(), nums[i]) != c.stay.end();
      EXPECT_EQ(wm_remove_itm(s->w, ut_point{6, cols[i]}, 0, 0), kept ? 1 : 0) << nums[i];
    }
    s.reset();
  }
}

// Item numbers and occurrences are kept in 16 bits: UNDEF of a wider one
// removes nothing.
TEST_F(Def, UndefineOfANumberPast16BitsRemovesNothing) {
  ASSERT_NO_FATAL_FAILURE(up());
  live(8, "TST", "A10", 1, 6, 2);
  for (u8 sel : {3, 4}) {
    SCOPED_TRACE(sel);
    one o{this};
    o.r.r[0] = sel == 3 ? 0x10001 : 1;
    o.r.r[1] = sel == 4 ? 0x10008 : 8;
    EXPECT_EQ(exec(&o, static_cast<u16>(op::UNDEF) + 1, sel), kEndNormal);
    EXPECT_EQ(o.r.pc, o.inst + kUndefSize);
    EXPECT_EQ(numbers(), std::vector<u16>{8});
  }
}

}  // namespace ii_def_test
}  // namespace
