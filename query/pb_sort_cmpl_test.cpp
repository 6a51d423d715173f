// The sort key and identifier of a query compiled from its QSORT records
// over FST's PCFS: the parts of the statements in force, a group's members
// as parts of one group, dates of 8 bytes, the identifier, and the parts
// bound to the query process's fields.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/com.h"
#include "core/mark.h"
#include "core/ref32.h"
#include "interp/ii_call.h"
#include "interp/testing/ii_testing.h"
#include "query/pb_fqry.h"
#include "query/pb_key.h"
#include "query/pb_sort.h"
#include "query/testing/pb_testing.h"

namespace {

using namespace velt;
using So = pb_testing::sort;

class PbSortCmpl : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(pb_testing::start()); }
  void TearDown() override {
    for (u16 i = 0; i < ii_ifn_rows(); ++i) ii_ifn_point(i) = ii_ifn_bound(i);
  }
};

// "group:type:length@offset" of every part, descending marked "-".
std::string sort_layout(const FQRY *q) {
  std::string out;
  for (u32 i = 0; i < q->n_parts; ++i) {
    const pb_kpart &p = q->parts.get()[i];
    out += std::to_string(p.group) + ":" + std::to_string(p.type) + ":" + std::to_string(p.len) + "@" +
           std::to_string(p.off) + (p.order == '-' ? "-" : "") + " ";
  }
  return out;
}

TEST_F(PbSortCmpl, PartsOfTheStatementsInForce) {
  const struct {
    const char *name;
    std::vector<So> sorts;
    const char *layout;
    u8 groups;
  } cases[] = {
      {"PB K NONE", {}, "0:0:4@0 ", 0},
      {"PB K GROUP", {{1, "PS KEY"}}, "1:1:4@0 1:5:3@4 1:11:1@7 0:0:4@8 ", 1},
      {"PB K DATES", {{1, "PS DALP", '-'}, {2, "PS DBIN"}}, "1:7:8@0- 2:7:8@8 0:0:4@16 ", 2},
      {"PB K SKIPPED",
       {{0, "PS NAME"}, {1, "PS B4S"}, {2, "PS PODD", '+', false}, {3, "PS VAR", '-'}},
       "1:5:5@0 2:12:18@5- 0:0:4@23 ",
       2},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    pb_testing::spec s;
    s.name = c.name;
    s.sorts = c.sorts;
    pb_testing::query qr(s);
    ASSERT_TRUE(qr.compile());
    EXPECT_EQ(sort_layout(qr.q), c.layout);
    EXPECT_EQ(qr.q->n_groups, c.groups);
    // No identifier file: the record address.
    EXPECT_EQ(qr.q->rec_addr, 1);
    EXPECT_EQ(qr.q->n_id_parts, 0);
  }
}

// The key parts read the query process's own fields.
TEST_F(PbSortCmpl, PartsAreBoundToTheQueryProcesssFields) {
  pb_testing::spec s;
  s.name = "PB K BOUND";
  s.sorts = {{1, "PS NAME"}, {2, "PS KEY"}, {3, "PS INIT"}, {4, "PS B4S"}};
  pb_testing::query qr(s);
  ASSERT_TRUE(qr.compile());
  ASSERT_EQ(qr.q->n_parts, 7u);
  const pb_kpart *p = qr.q->parts.get();
  EXPECT_EQ(p[0].data, to_off(qr.p->field("FST", "PS NAME")));
  EXPECT_EQ(p[1].data, to_off(qr.p->field("FST", "PS CODE")));
  EXPECT_EQ(p[3].data, to_off(qr.p->field("FST", "PS FLAG")));
  // A field with a null value takes its initial value from the file's
  // record image; one without has none.
  EXPECT_EQ(p[4].null_len, 2);
  EXPECT_NE(p[4].null_val.get(), nullptr);
  EXPECT_EQ(p[5].null_len, 0);
}

TEST_F(PbSortCmpl, AnUnknownSortFieldFailsTheCompile) {
  pb_testing::spec s;
  s.name = "PB K UNKNOWN";
  s.sorts = {{1, "PS NO SUCH"}};
  pb_testing::query qr(s);
  struct job {
    pb_testing::query *qr;
    bool ok;
  } j{&qr, true};
  ut_dbg[0] = 0;
  const u32 st = MARK(
      kMarkNested, +[](job *p) { p->ok = p->qr->compile(); }, &j, clean_stub);
  EXPECT_TRUE(st != kEndNormal || !j.ok);
  EXPECT_NE(std::string(ut_dbg).find("bad sort field name"), std::string::npos) << ut_dbg;
}

}  // namespace
