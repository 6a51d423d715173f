// The sort key's layout from compiled sort elements: the closing counter
// alone, a group's members as parts of one group, dates of every storage
// form as 8 bytes, and the most sort statements a key can group.
#include "query/pb_sort.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/com.h"
#include "core/mark.h"
#include "core/mm.h"
#include "interp/ii_call.h"
#include "process/pc_rec.h"
#include "query/pb_fqry.h"
#include "query/pb_key.h"
#include "query/testing/pb_testing.h"
#include "types/delem.h"

namespace {
namespace pb_sort_test {

using namespace velt;

// One compiled element: group, order, element type, stored length, digits.
struct elem {
  u8 group;
  char order;
  u8 type;
  u16 len;
  u8 hi = 0, lo = 0;
  const char *mask = "";
};

class PbSort : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(pb_testing::start());
    pool = mm_create_pool(" PB SORT   ", com->level);
    q = static_cast<FQRY *>(MM_ALLOC(pool, sizeof(FQRY)));
    std::memset(q, 0, sizeof *q);
    q->pool = pool;
    std::memcpy(q->qry.inv.ap, "FST", 3);
    std::memcpy(q->qry.inv.name, pb_testing::name30("SORTED QUERY").data(), 30);
  }
  void TearDown() override {
    for (u16 i = 0; i < ii_ifn_rows(); ++i) ii_ifn_point(i) = ii_ifn_bound(i);
  }
  // The records of the elements, the closing element added.
  u8 *records(std::vector<elem> es) {
    es.push_back({0, '+', 0, 0});
    auto *recs = static_cast<u8 *>(MM_ALLOC(pool, pb_se::kLen * es.size()));
    std::memset(recs, 0, pb_se::kLen * es.size());
    for (size_t i = 0; i < es.size(); ++i) {
      u8 *r = recs + i * pb_se::kLen;
      r[pb_se::kGroup] = es[i].group;
      r[pb_se::kOrder] = static_cast<u8>(es[i].order);
      auto *e = reinterpret_cast<DELEM *>(r + pb_se::kCelem);
      std::memset(e->elem_msk, ' ', sizeof e->elem_msk);
      std::memcpy(e->elem_msk, es[i].mask, std::strlen(es[i].mask));
      e->elem_type = es[i].type;
      e->elem_len = es[i].len;
      e->hi_digits = es[i].hi;
      e->lo_digits = es[i].lo;
      e->fld_class = 1;
      put_u32le(r + pb_se::kCelem + celem_rec::kIra, static_cast<u32>(i + 1));
    }
    n = static_cast<u32>(es.size());
    return recs;
  }
  // "group:type:length@offset" of every part, and the group table as digits.
  std::string layout() {
    std::string out;
    for (u32 i = 0; i < q->n_parts; ++i) {
      const pb_kpart &p = q->parts.get()[i];
      out += std::to_string(p.group) + ":" + std::to_string(p.type) + ":" + std::to_string(p.len) + "@" +
             std::to_string(p.off) + (p.order == '-' ? "-" : "") + " ";
    }
    out += "|";
    for (u32 i = 0; i < q->key_len; ++i) out += static_cast<char>('0' + q->groups.get()[i]);
    return out;
  }
  mm_pool_rec *pool = nullptr;
  FQRY *q = nullptr;
  u32 n = 0;
};

TEST_F(PbSort, LayoutOfTheParts) {
  const struct {
    const char *name;
    std::vector<elem> elems;
    u32 groups;
    const char *layout;
  } cases[] = {
      {"no sort statement", {}, 0, "0:0:4@0 |0000"},
      {"a group of three members",
       {{1, '+', 1, 2}, {1, '+', 5, 1}, {1, '+', 11, 1}},
       1,
       "1:1:2@0 1:5:2@2 1:11:1@4 0:0:4@5 |111110000"},
      {"dates in every form, descending",
       {{1, '-', 3, 8, 8, 5, "08070605"},
        {2, '+', 6, 4, 8, 5, "08070605"},
        {3, '+', 9, 5, 8, 5, "08070605"},
        {4, '+', 15, 16, 8, 1}},
       4,
       "1:7:8@0- 2:7:8@8 3:7:8@16 4:7:8@24 0:0:4@32 |111111112222222233333333444444440000"},
      {"packed and scaled numbers",
       {{1, '+', 8, 3, 3, 2}, {2, '+', 12, 4, 4}},
       2,
       "1:8:4@0 2:12:8@4 0:0:4@12 |1111222222220000"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const u8 *recs = records(c.elems);
    ASSERT_TRUE(pb_lay_key(q, recs, n, c.groups));
    EXPECT_EQ(layout(), c.layout);
    EXPECT_EQ(q->n_groups, c.groups);
    for (u32 i = 0; i < q->n_parts; ++i) {
      const pb_kpart &p = q->parts.get()[i];
      EXPECT_EQ(p.data, i + 1);
      EXPECT_EQ(p.type == kPbKeyDate, p.date.get() != nullptr);
    }
  }
}

// A group number and the group count are a byte each and the break after a
// group needs the next number: 254 statements in force fit, 255 fail with
// the query named.
TEST_F(PbSort, MostGroupsAKeyTells) {
  std::vector<elem> es;
  for (u32 g = 1; g <= 255; ++g) es.push_back({static_cast<u8>(g), '+', 11, 1});
  es.pop_back();
  const u8 *recs = records(es);
  ASSERT_TRUE(pb_lay_key(q, recs, n, 254));
  EXPECT_EQ(q->n_groups, 254);
  EXPECT_EQ(q->groups.get()[253], 254);
  struct job {
    FQRY *q;
    const u8 *recs;
    u32 n;
    bool ok;
  } j{q, recs, n, true};
  ut_dbg[0] = 0;
  const u32 st = MARK(
      kMarkNested, +[](job *p) { p->ok = pb_lay_key(p->q, p->recs, p->n, 255); }, &j, clean_stub);
  EXPECT_TRUE(st != kEndNormal || !j.ok);
  const std::string text(ut_dbg);
  EXPECT_NE(text.find("more than 254 sort statements"), std::string::npos) << text;
  EXPECT_NE(text.find("FST SORTED QUERY"), std::string::npos) << text;
}

}  // namespace pb_sort_test
}  // namespace
