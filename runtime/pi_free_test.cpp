// The release of a family's data areas: the records, the storage, the
// file blocks' streams and key buffers, the PCB's lists and tables, and
// the module's use count.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/mm.h"
#include "interp/ii_fi.h"
#include "runtime/pi_pcb.h"
#include "runtime/pi_shr.h"
#include "runtime/testing/rt_testing_shr.h"

namespace {
namespace pi_free_test {

using namespace velt;

struct figure {
  u32 total = 0, blocks = 0;
  bool operator==(const figure &o) const { return total == o.total && blocks == o.blocks; }
};
figure pool_figure() {
  figure f;
  mm_alloc_info(&f.total, &f.blocks, nullptr);
  return f;
}

bool live(const void *p) { return p != nullptr && mm_live_block(mm_header(const_cast<void *>(p))); }

bool held_anywhere(const PCB *pcb) {
  for (u8 cat = 0; cat < kShareCats; ++cat) {
    const std::vector<u32> h = rt_shr::holders_in(cat);
    if (std::find(h.begin(), h.end(), to_off(pcb)) != h.end()) return true;
  }
  return false;
}

class PiFree : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(rt_shr::start());
    // Shared and own fields, a file block and a read loop's private area.
    for (const char *name : {"SHFTOP", "SHFKID"}) {
      std::vector<sc_testing::stmt> s = rt_shr::kept_stmts();
      for (const char *f : {"S0", "S4", "S12"}) s.push_back(ii_ld_testing::set(f, f));
      ASSERT_NO_FATAL_FAILURE(rt_shr::define_stmts(name, 0, s));
    }
  }
};

TEST_F(PiFree, WithoutReleaseOnlyTheRecordsGo) {
  PCB *t = rt_shr::make_pcb("SHFTOP");
  ASSERT_EQ(rt_shr::shr_data(t), 1u);
  PCB *c = rt_shr::make_pcb("SHFKID", 0, t);
  ASSERT_EQ(rt_shr::shr_data(c), 1u);
  em *m = c->module.get();
  const u32 uses = m->use_cnt;
  u8 *own = rt_shr::area(c, "S0");
  ASSERT_TRUE(held_anywhere(c));
  pi_free_data(c, 0);
  EXPECT_FALSE(held_anywhere(c));
  EXPECT_EQ(m->use_cnt, uses - 1);
  EXPECT_TRUE(live(own));
  EXPECT_NE(c->ira.get(), nullptr);
  EXPECT_NE(c->msg_lists[0].get(), nullptr);
  EXPECT_TRUE(held_anywhere(t));
}

// A family started and released leaves the pools as they were. A first
// family runs before the count: the readers' first opens and the message
// lists' memory files stay for the processes after it.
TEST_F(PiFree, ReleasedFamilyLeavesThePoolFigure) {
  {
    PCB *t0 = rt_shr::make_pcb("SHFTOP");
    PCB *c0 = rt_shr::make_pcb("SHFKID", 0, t0);
    ASSERT_EQ(rt_shr::shr_data(t0), 1u);
    ASSERT_EQ(rt_shr::shr_data(c0), 1u);
    pi_free_data(c0, 1);
    pi_free_data(t0, 1);
  }
  PCB *t = rt_shr::make_pcb("SHFTOP");
  PCB *c = rt_shr::make_pcb("SHFKID", 0, t);
  const figure before = pool_figure();
  ASSERT_EQ(rt_shr::shr_data(t), 1u);
  ASSERT_EQ(rt_shr::shr_data(c), 1u);
  EXPECT_FALSE(pool_figure() == before);
  pi_free_data(c, 1);
  pi_free_data(t, 1);
  const figure after = pool_figure();
  EXPECT_EQ(after.total, before.total);
  EXPECT_EQ(after.blocks, before.blocks);
  for (PCB *p : {t, c}) {
    EXPECT_FALSE(held_anywhere(p));
    EXPECT_EQ(p->ira.get(), nullptr);
    for (const ref32<arb> &l : p->msg_lists) EXPECT_EQ(l.get(), nullptr);
    for (int k : {kArrFrames, kArrImages, kArrItems, kArrChildren}) EXPECT_EQ(p->arrays[k], 0u);
  }
}

// A file block's stream is closed and its key buffers freed with it.
TEST_F(PiFree, FileBlocksCloseTheirStreams) {
  PCB *t = rt_shr::make_pcb("SHFTOP");
  ASSERT_EQ(rt_shr::shr_data(t), 1u);
  auto *fi = reinterpret_cast<fi_blk *>(pi_slot(t, 2, sizeof(fi_blk)));
  ASSERT_NE(fi, nullptr);
  FDB fdb;
  INIT_FDB(&fdb, kClassMemory, 10, 0, nullptr, 0);
  INIT_UNIQUE_PATH(&fdb, "PI", "TF", kPathData);
  ASSERT_TRUE(FM_CREATE(&fdb, com->base_scope, 1, kFoCreateOpen, 0x0F, 0x0F)) << fdb.status;
  arb *a = fdb.fi_arb.get();
  fi->fi_arb = a;
  fi->beg_key = static_cast<u8 *>(MM_ALLOC(pi_pool, kIiKeyMax));
  fi->end_key = static_cast<u8 *>(MM_ALLOC(pi_pool, kIiKeyMax));
  const u8 *beg = fi->beg_key.get(), *end = fi->end_key.get();
  // The access block lives in its stream block.
  const void *stream = a->owner.get();
  ASSERT_TRUE(live(stream));
  pi_free_data(t, 1);
  EXPECT_FALSE(live(stream));
  EXPECT_FALSE(live(beg));
  EXPECT_FALSE(live(end));
  EXPECT_FALSE(live(fi));
}

}  // namespace pi_free_test
}  // namespace

#include "fms/fms_int.h"

namespace {
namespace pi_free_test {

// A file's process gets its areas at the open event, the file manager
// their size; the close event releases them.
TEST_F(PiFree, FileProcessGetsItsAreasAtOpenAndFreesThemAtClose) {
  (void)pl_testing::process(12, rt_shr::kKeptFile, 9400, pc_procs::pcf("TST", rt_shr::kKeptFile));
  auto open_close = [](u32 *size, u32 *areas, PCB **proc) {
    FDB f;
    INIT_FDB(&f, kClassMemory, 4, 0, nullptr, 0);
    std::memset(&f.path, ' ', sizeof f.path);
    f.path.scope = 0;
    std::memcpy(f.path.app, "TST", 3);
    std::memcpy(f.path.ver, "00", 2);
    ut_cpy_fill(f.path.file, rt_shr::kKeptFile, 8);
    f.path.kind = kPathData;
    FDB g = f;
    ASSERT_TRUE(FM_CREATE(&g, com->base_scope, 1, kFoCreateOpen, 0x0F, 0x0F)) << g.status;
    ASSERT_TRUE(FM_CLOSE(g.fi_arb.get(), 0));
    ASSERT_TRUE(FM_OPEN(&f, com->base_scope, kFoEvents, 0x0F, 0x0F)) << f.status;
    arb *a = f.fi_arb.get();
    const PFB *pfb = fm_cur_strm(a)->lfb->pfb.get();
    auto *pcb = static_cast<PCB *>(pfb->fproc.get());
    ASSERT_NE(pcb, nullptr);
    *proc = pcb;
    *size = pfb->shr_data;
    // What a fresh process makes: every area at offset 0 but the file
    // blocks.
    *areas = 0;
    const em *m = pcb->module.get();
    for (u32 i = 0; i < m->dlf_cnt; ++i) {
      const u8 *d = m->dlf.get() + static_cast<size_t>(i) * dlf_rec::kLen;
      if (get_u32le(d + dlf_rec::kOff) != 0) continue;
      if (d[dlf_rec::kType] != kLocCtl) *areas += get_u32le(d + dlf_rec::kSize);
      EXPECT_NE(pcb->ira.get()[get_u32le(d + dlf_rec::kIra)], 0u) << i;
    }
    EXPECT_TRUE(held_anywhere(pcb));
    ASSERT_TRUE(FM_CLOSE(a, 0));
  };
  u32 size = 0, areas = 0;
  PCB *pcb = nullptr;
  ASSERT_NO_FATAL_FAILURE(open_close(&size, &areas, &pcb));
  const figure before = pool_figure();
  ASSERT_NO_FATAL_FAILURE(open_close(&size, &areas, &pcb));
  EXPECT_EQ(size, areas);
  EXPECT_GT(size, 0u);
  EXPECT_FALSE(held_anywhere(pcb));
  const figure after = pool_figure();
  EXPECT_EQ(after.total, before.total);
  EXPECT_EQ(after.blocks, before.blocks);
}

}  // namespace pi_free_test
}  // namespace
