// Binding the selection's data location entries: the query process's own
// areas for the entries the query module has, new areas for the others,
// inner entries at their offset; the key and identifier parts then at
// their data; and the order of the entries.
#include "query/pb_bind.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/com.h"
#include "core/mark.h"
#include "core/mm.h"
#include "core/ref32.h"
#include "interp/ii_call.h"
#include "process/pc_rec.h"
#include "query/pb_fqry.h"
#include "query/pb_key.h"
#include "query/testing/pb_testing.h"

namespace {
namespace pb_bind_test {

using namespace velt;

// Readable form of one data location entry, which entries() packs into record bytes. An off of 0
// gives the entry an area of its own; any other off places it inside the preceding own area. The
// idx is the table slot its address belongs to.
struct entry {
  u8 kind;
  const char *ap;
  u32 num;
  u8 type;
  i32 off;
  u32 size;
  u32 idx;
};

class PbBind : public ::testing::Test {
 protected:
  void SetUp() override {
    // Leaves SetUp when start() records a fatal failure, so com->level below is not read after a
    // failed start.
    ASSERT_NO_FATAL_FAILURE(pb_testing::start());
    pool = mm_create_pool(" PB BIND   ", com->level);
  }
  void TearDown() override {
    // Puts every row's point back to its bound value, so a change made during one test does not
    // carry into the next.
    for (u16 i = 0; i < ii_ifn_rows(); ++i) ii_ifn_point(i) = ii_ifn_bound(i);
  }
  // Packs the entries in the order given, without sorting, so a test passing several to
  // pb_bind_areas must list them in comp_dlf order. The array belongs to the pool.
  u8 *entries(const std::vector<entry> &es) {
    // One record more than needed, left zero, so an empty list still allocates something.
    auto *p = static_cast<u8 *>(MM_ALLOC(pool, dlf_rec::kLen * (es.size() + 1)));
    std::memset(p, 0, dlf_rec::kLen * (es.size() + 1));
    for (size_t i = 0; i < es.size(); ++i) {
      u8 *e = p + i * dlf_rec::kLen;
      e[dlf_rec::kKind] = es[i].kind;
      // Three bytes without the terminator, so ap needs at least three characters.
      std::memcpy(e + dlf_rec::kAp, es[i].ap, 3);
      put_u32le(e + dlf_rec::kNum, es[i].num);
      put_u32le(e + dlf_rec::kOff, static_cast<u32>(es[i].off));
      put_u32le(e + dlf_rec::kSize, es[i].size);
      put_u32le(e + dlf_rec::kIra, es[i].idx);
      e[dlf_rec::kType] = es[i].type;
    }
    return p;
  }
  mm_pool_rec *pool = nullptr;
};

TEST_F(PbBind, CompareOrdersByEveryPart) {
  const entry base{1, "FST", 100, 0, 0, 8, 1};
  const struct {
    const char *name;
    entry b;
    // The result with base as the first argument: 255 means that base sorts before b.
    u8 want;
  } cases[] = {
      {"equal, size and index aside", {1, "FST", 100, 0, 0, 99, 7}, 0},
      {"kind", {2, "FST", 1, 0, 0, 8, 1}, 255},
      {"application", {1, "FSU", 1, 0, 0, 8, 1}, 255},
      {"element", {1, "FST", 99, 0, 0, 8, 1}, 1},
      {"location type", {1, "FST", 100, 1, 0, 8, 1}, 255},
      {"offset", {1, "FST", 100, 0, 4, 8, 1}, 255},
      {"element before type", {1, "FST", 101, 0, 0, 8, 1}, 255},
  };
  const u8 *a = entries({base});
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const u8 *b = entries({c.b});
    EXPECT_EQ(comp_dlf(a, b), c.want);
    // Swapping the arguments must mirror the result: 1 becomes 255, 255 becomes 1, and 0 stays.
    EXPECT_EQ(comp_dlf(b, a), c.want == 0 ? 0 : c.want == 1 ? 255 : 1);
  }
}

TEST_F(PbBind, SharedAreasNewAreasAndParts) {
  auto *qa1 = static_cast<u8 *>(MM_ALLOC(pool, 40));
  auto *qa2 = static_cast<u8 *>(MM_ALLOC(pool, 80));
  std::memset(qa1, 'a', 40);
  std::memset(qa2, 'b', 80);
  // Slot 0 is null, so the query entries' indexes 1 and 2 select qa1 and qa2.
  u32 qtable[3] = {0, to_off(qa1), to_off(qa2)};
  const u8 *qry = entries({{1, "FST", 100, 0, 0, 40, 1}, {1, "FST", 200, 1, 0, 80, 2}});
  // Entries 1 and 5 match query entries. Entry 2 lies 8 bytes into entry 1's area, and entry 4
  // lies 4 bytes into entry 3's new one. Entry 6 sorts last despite its low element number,
  // because kind is compared first.
  const u8 *sel = entries({{1, "FST", 100, 0, 0, 40, 1},
                           {1, "FST", 100, 0, 8, 4, 2},
                           {1, "FST", 150, 0, 0, 16, 3},
                           {1, "FST", 150, 0, 4, 2, 4},
                           {1, "FST", 200, 1, 0, 80, 5},
                           {2, "FST", 5, 0, 0, 12, 6}});
  u32 table[7] = {};
  ASSERT_TRUE(pb_bind_areas(sel, 6, qry, 2, qtable, 3, table, 7, pool));
  EXPECT_EQ(table[0], 0u);
  EXPECT_EQ(table[1], to_off(qa1));
  EXPECT_EQ(table[2], to_off(qa1 + 8));
  EXPECT_EQ(table[5], to_off(qa2));
  for (u32 i : {3u, 6u}) {
    EXPECT_NE(table[i], 0u);
    EXPECT_NE(table[i], to_off(qa1));
    EXPECT_NE(table[i], to_off(qa2));
  }
  EXPECT_NE(table[3], table[6]);
  EXPECT_EQ(table[4], table[3] + 4);
  // The selection reads what the query process's area holds now.
  qa1[8] = 'Z';
  EXPECT_EQ(*static_cast<u8 *>(from_off(table[2])), 'Z');

  // The key parts and identifier parts at their data.
  auto *q = static_cast<FQRY *>(MM_ALLOC(pool, sizeof(FQRY)));
  std::memset(q, 0, sizeof *q);
  auto *parts = static_cast<pb_kpart *>(MM_ALLOC(pool, 2 * sizeof(pb_kpart)));
  std::memset(parts, 0, 2 * sizeof(pb_kpart));
  // Only the first part gets an index. The second keeps 0 from the memset, which the null slot 0
  // must leave at 0.
  parts[0].data = 2;
  q->parts = parts;
  q->n_parts = 2;
  auto *ids = static_cast<pb_id_part *>(MM_ALLOC(pool, sizeof(pb_id_part)));
  *ids = {5, 8, 0};
  q->id_parts = reinterpret_cast<u8 *>(ids);
  q->n_id_parts = 1;
  ASSERT_TRUE(pb_bind_parts(q, table, 7));
  EXPECT_EQ(parts[0].data, to_off(qa1 + 8));
  EXPECT_EQ(parts[1].data, 0u);
  EXPECT_EQ(ids->data, to_off(qa2));
}

// An index outside the table (a module comes from a file) is refused.
TEST_F(PbBind, IndexOutsideTheTableIsRefused) {
  // Two slots make 0 and 1 the valid indexes, so 9 fails against the data-area table and 5 against
  // this one.
  u32 qtable[2] = {0, 0};
  const struct {
    const char *name;
    entry sel, qry;
  } cases[] = {
      {"selection index", {1, "FST", 100, 0, 0, 4, 9}, {1, "FST", 100, 0, 0, 4, 1}},
      {"query index", {1, "FST", 100, 0, 0, 4, 1}, {1, "FST", 100, 0, 0, 4, 5}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // MARK hands its step a single pointer, so the inputs and the result travel together. Since ok
    // starts true, false can only come from the call itself.
    struct job {
      const u8 *sel, *qry;
      u32 *qtable;
      mm_pool_rec *pool;
      bool ok;
    } j{entries({c.sel}), entries({c.qry}), qtable, pool, true};
    // The refusal raises a system error, which may unwind instead of returning. The nested scope
    // contains that, and either outcome passes.
    const u32 st = MARK(
        kMarkNested,
        +[](job *p) {
          u32 t[2] = {};
          p->ok = pb_bind_areas(p->sel, 1, p->qry, 1, p->qtable, 2, t, 2, p->pool);
        },
        &j, clean_stub);
    EXPECT_TRUE(st != kEndNormal || !j.ok);
  }
}

}  // namespace pb_bind_test
}  // namespace
