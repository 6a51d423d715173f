// The PCB's tables and the initial contents of a starting process's own
// data areas, on fixture processes compiled and loaded as an invocation
// loads them.
#include "runtime/pi_pcb.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/com.h"
#include "dict/testing/dd_query.h"
#include "dict/testing/dd_screen.h"
#include "fms/la.h"
#include "interp/testing/ii_testing.h"
#include "interp/testing/ii_testing_ld.h"
#include "process/pc_int.h"
#include "runtime/pi_invoc.h"
#include "runtime/testing/rt_testing_pcb.h"

namespace {
namespace pi_pcb_test {

using namespace velt;
using rt_testing::starting;

constexpr u32 kTriple = 4000901;  // 3 occurrences of 10 characters, initially "ABC"
constexpr u32 kSingle = 4000902;  // 8 characters, initially "QQ"
constexpr u32 kA300 = 4000020 + 37;
constexpr u32 kScfile = 2000010;

class PiPcb : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ii_testing::start());
    pi_init();
    ASSERT_NO_FATAL_FAILURE(pc_procs::put_elems(
        "TST",
        {dd_testing::elem_rec({.name = "WTRIPLE", .ano = kTriple, .len = 10, .occurs = 3, .wrk = '1', .init = "ABC"}),
         dd_testing::elem_rec({.name = "WSINGLE", .ano = kSingle, .len = 8, .wrk = '1', .init = "QQ"})}));
  }
  // A subroutine whose statements name the fields.
  pl_testing::bytes areas_process() {
    EXPECT_NO_FATAL_FAILURE(ii_testing::define(
        "AREAS", {ii_ld_testing::set("A300", "WTRIPLE").ep(1), ii_ld_testing::set("A300", "WSINGLE").ep(1),
                  ii_ld_testing::set("A300", "SCNUM").ep(1)}));
    return compiled(pc_procs::proc(6, "AREAS"));
  }
  // The process compiled once, its files' record images cached.
  static pl_testing::bytes compiled(pl_testing::bytes d) {
    pc_run::built b = pc_run::build(d);
    EXPECT_TRUE(b.ok) << b.errs << " status " << (b.m != nullptr ? b.m->status : -1) << " " << ut_dbg;
    if (b.ok) pl_testing::seed_images(b.m);
    return d;
  }
  // An input process of two frames (the first scrolling when scroll is
  // set, both when both is), an image on each, an item of A10 on the first
  // image and two children of the second frame.
  pl_testing::bytes screens_process(bool both = false) {
    using dd_screen::byte;
    using dd_screen::le32;
    const char *name = "SCREENS";
    // A scrolling frame takes its rows from its stack of images.
    const std::string plain = le32(2) + le32(2) + le32(5) + le32(40), stacked = le32(2) + le32(2) + le32(0) + le32(0);
    const dd_screen::patch small = {{0x50, le32(1) + le32(10)}};
    const dd_screen::owner f1{2, name, 1, 1, 1}, f2{2, name, 1, 2, 1};
    EXPECT_NO_FATAL_FAILURE(pc_procs::put(
        "FRAME",
        {pc_procs::frame(2, name, 1, 1, {{dfrm::kRow, stacked}, {dfrm::kStack, byte(1)}}),
         pc_procs::frame(2, name, 1, 2, {{dfrm::kRow, both ? stacked : plain}, {dfrm::kStack, byte(both ? 1 : 0)}})}));
    EXPECT_NO_FATAL_FAILURE(pc_procs::put("IMAGE", {dd_screen::image(f1, small), dd_screen::image(f2, small)}));
    EXPECT_NO_FATAL_FAILURE(pc_procs::put("ROW", {dd_screen::row(f1, 1, "ONE"), dd_screen::row(f2, 1, "TWO")}));
    EXPECT_NO_FATAL_FAILURE(pc_procs::put("ITEM", {dd_screen::item(f1, 1, 5, "TST", "A10")}));
    const dd_screen::owner c{2, name, 1, 2, 0};
    EXPECT_NO_FATAL_FAILURE(pc_procs::put("CHILD", {dd_query::child(c, 0, 1, 1, "TST", "ORDER LINES"),
                                                    dd_query::child(c, 0, 2, 1, "TST", "ORDER HEADS")}));
    return compiled(pl_testing::process(2, name, 9200));
  }
  // The compiled field record of a work field.
  static u8 *cfld(em *m, const char *name) {
    u8 key[cfld_rec::kLen] = {};
    std::memcpy(key + cfld_rec::kAp, "TST", 3);
    ut_cpy_fill(key + cfld_rec::kName, name, 22);
    return pc_read_at(m->sub[kEmCfld].get(), 0, key);
  }
};

std::string text(const u8 *p, u32 n) { return std::string(reinterpret_cast<const char *>(p), n); }

TEST_F(PiPcb, AreasStartAsTheirInitialisationKindSays) {
  starting s(areas_process(), 2);
  ASSERT_TRUE(s.load());
  ASSERT_EQ(s.bring_up(), kEndNormal);
  const std::string abc = "ABC       ";
  struct row {
    const char *what;
    u32 area;
    std::string want;
  } rows[] = {
      {"three occurrences each get the constant", kTriple, abc + abc + abc},
      {"one occurrence", kSingle, "QQ      "},
      {"300 characters of the blank constant", kA300, std::string(300, ' ')},
      {"a file's record from its INITIAL image", kScfile, "I" + std::string(37, '\0')},
  };
  for (const row &r : rows) {
    const u8 *a = s.area(r.area);
    ASSERT_NE(a, nullptr) << r.what;
    EXPECT_EQ(text(a, static_cast<u32>(r.want.size())), r.want) << r.what;
  }
}

TEST_F(PiPcb, OtherKindsAreZeroed) {
  starting s(areas_process(), 2);
  ASSERT_TRUE(s.load());
  ASSERT_EQ(s.bring_up(), kEndNormal);
  for (u8 kind : {0, 3, 0xFF}) {
    u8 d[dlf_rec::kLen] = {};
    put_u32le(d + dlf_rec::kSize, 12);
    d[dlf_rec::kInit] = kind;
    u8 area[12];
    std::memset(area, 'x', sizeof area);
    init_area(area, s.pcb, d);
    EXPECT_EQ(text(area, 12), std::string(12, '\0')) << int(kind);
  }
}

TEST_F(PiPcb, AnOccurrenceCountOfZeroIsOne) {
  starting s(areas_process(), 2);
  ASSERT_TRUE(s.load());
  put_u16le(cfld(s.m, "WSINGLE") + cfld_rec::kOccurs, 0);
  ASSERT_EQ(s.bring_up(), kEndNormal);
  EXPECT_EQ(text(s.area(kSingle), 8), "QQ      ");
}

TEST_F(PiPcb, AnInitialValueOfNoConstantIsADamagedModule) {
  starting s(areas_process(), 2);
  ASSERT_TRUE(s.load());
  // The module's constants end before the field's.
  const u32 init = get_u16le(cfld(s.m, "WSINGLE") + cfld_rec::kInit);
  ASSERT_LT(init, kCnstCom);
  s.m->cnst_cnt = static_cast<u16>(init - 1);
  EXPECT_EQ(s.bring_up(), 4u);
}

// The number a compiled record of the subfile carries, by which its table
// holds it.
u32 number_of(const u8 *r, em_sub sub) {
  switch (sub) {
    case kEmCfrm:
      return get_u32le(r + cfrm_rec::kSeq);
    case kEmCimg:
      return get_u32le(r + cimg_rec::kSeq);
    case kEmCchld:
      return get_u32le(r + cchld_rec::kNum);
    default:
      return get_u16le(r + citm_rec::kNum);
  }
}

TEST_F(PiPcb, TablesHoldEachRecordAtItsNumber) {
  starting s(screens_process(), 2);
  ASSERT_TRUE(s.load());
  ASSERT_EQ(s.bring_up(), kEndNormal);
  PCB *p = s.pcb;
  em *m = s.m;
  ASSERT_EQ(m->frm_cnt, 2);
  ASSERT_EQ(m->chld_cnt, 2);
  ASSERT_GE(m->itm_cnt, 1);
  struct table {
    em_sub sub;
    u32 entries;  // of the table
    u8 *(*rec)(PCB *, u32);
  } tables[] = {
      {kEmCfrm, m->frm_cnt + 1u, [](PCB *q, u32 n) { return pcb_frames(q)[n].frm.get(); }},
      {kEmCimg, m->img_seq, [](PCB *q, u32 n) { return pcb_images(q)[n].img.get(); }},
      {kEmCitm, m->itm_cnt + 1u, [](PCB *q, u32 n) { return n == 0 ? nullptr : pcb_itm_states(q)[n - 1].itm.get(); }},
      {kEmCchld, m->chld_cnt + 2u, [](PCB *q, u32 n) { return pcb_children(q)[n].chld.get(); }},
  };
  for (const table &t : tables) {
    SCOPED_TRACE(t.sub);
    std::vector<bool> seen(t.entries);
    arb *a = m->sub[t.sub].get();
    a->key_num = 0;
    a->key_end = nullptr;
    a->options = kAoFirst;
    ASSERT_TRUE(fm_start(a));
    u32 recs = 0;
    while (u8 *r = fm_rdnxt_fast(a, 0)) {
      const u32 n = number_of(r, t.sub);
      ASSERT_LT(n, t.entries);
      EXPECT_EQ(t.rec(p, n), r) << "number " << n;
      seen[n] = true;
      ++recs;
    }
    EXPECT_GT(recs, 0u);
    for (u32 n = 0; n < t.entries; ++n) {
      if (!seen[n]) {
        EXPECT_EQ(t.rec(p, n), nullptr) << "number " << n;
      }
    }
  }
  // An item starts with its designed duplicate flag, nothing else set.
  const itm_state &e = pcb_itm_states(p)[0];
  EXPECT_EQ(e.dup, e.itm.get()[kCitmDup]);
  EXPECT_EQ(e.dspl_mode + e.dspl_sig + e.chg_sig + e.input, 0);
  // The scrolling frame's entry in the input scroll block.
  ASSERT_NE(pcb_scroll(p), nullptr);
  EXPECT_EQ(pcb_scroll(p)->frame.get(), &pcb_frames(p)[1]);
  EXPECT_EQ(pcb_scroll(p)->cur_row, 0);
  // Five message lists of lines as wide as the message line, an IRA value
  // array of every location and the word of the layout it was made for.
  for (const auto &l : p->msg_lists) {
    ASSERT_NE(l.get(), nullptr);
    EXPECT_EQ(la_list_rec_len(l.get()), 8u + 80u);
  }
  EXPECT_EQ(mm_header(p->ira.get())->size, (m->dlf_cnt + 2) * 4);
  EXPECT_TRUE(pcb_fits(p));
}

TEST_F(PiPcb, OnlyAnInputProcessGetsAScrollBlock) {
  starting s(screens_process(), 2);
  ASSERT_TRUE(s.load());
  s.m->type = 3;
  ASSERT_EQ(s.bring_up(), kEndNormal);
  EXPECT_EQ(s.pcb->scroll.get(), nullptr);
}

TEST_F(PiPcb, ASecondScrollingFrameIsASystemError) {
  starting s(screens_process(true), 2);
  ASSERT_TRUE(s.load());
  // Answered CANCEL, as every system error is without a window.
  EXPECT_EQ(s.bring_up(), kEndCancel);
  EXPECT_NE(std::string(ut_dbg).find("pcb_iscroll already set"), std::string::npos) << ut_dbg;
}

TEST_F(PiPcb, AModuleWithoutChildrenHasTwoChildEntries) {
  starting s(areas_process(), 2);
  ASSERT_TRUE(s.load());
  ASSERT_EQ(s.m->chld_cnt, 0);
  ASSERT_EQ(s.bring_up(), kEndNormal);
  ASSERT_NE(pcb_children(s.pcb), nullptr);
  EXPECT_EQ(mm_header(pcb_children(s.pcb))->size, 2 * sizeof(chld_ent));
  EXPECT_EQ(pcb_children(s.pcb)[0].chld.get(), nullptr);
  EXPECT_EQ(pcb_children(s.pcb)[1].chld.get(), nullptr);
  EXPECT_EQ(pcb_frames(s.pcb), nullptr);
  EXPECT_EQ(pcb_images(s.pcb), nullptr);
  EXPECT_EQ(pcb_itm_states(s.pcb), nullptr);
}

TEST_F(PiPcb, ANumberPastItsTableIsADamagedModule) {
  struct row {
    em_sub sub;
    u16 len;
    u32 at;    // where the record keeps its number
    u32 past;  // the first number past the table
  } rows[] = {{kEmCfrm, cfrm_rec::kLen, cfrm_rec::kSeq, 3},
              {kEmCimg, cimg_rec::kLen, cimg_rec::kSeq, 3},
              {kEmCchld, cchld_rec::kLen, cchld_rec::kNum, 4}};
  pl_testing::bytes d = screens_process();
  for (const row &r : rows) {
    SCOPED_TRACE(r.sub);
    starting s(d, 2);
    ASSERT_TRUE(s.load());
    u8 *rec = static_cast<u8 *>(MM_ALLOC(mm_generic_pool(), r.len));
    std::memset(rec, 0, r.len);
    put_u32le(rec + r.at, r.past);
    ASSERT_TRUE(pc_write(s.m->sub[r.sub].get(), rec, r.len));
    EXPECT_EQ(s.bring_up(), 4u);
  }
}

}  // namespace pi_pcb_test
}  // namespace
