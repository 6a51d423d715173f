// Tests of the record level's unrestricted operations on memory files.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/com.h"
#include "fms/fm.h"
#include "fms/testing/fm_testing.h"

namespace {
namespace fm_rec_test {

class FmRec : public ::testing::Test {
 protected:
  void SetUp() override {
    velt::mm_bind();
    ASSERT_TRUE(velt::fm_book_init());
  }

  // A keyed memory file of 20-byte records, key over the first 4 bytes
  // (key count 0: sequential), open with its master arb.
  arb *open(const char *file, u8 key_cnt = 1) {
    FDB *fdb = fm_testing::describe(file, key_cnt);
    EXPECT_TRUE(FM_CREATE(fdb, com->base_scope, 10, kFoCreateOpen, 0x0F, 0x0F)) << fdb->status;
    return fm_testing::open_arb(fdb);
  }

  u8 put(arb *a, const char *text) { return fm_testing::put(a, text); }

  std::string next(arb *a) {
    a->options = 0;
    if (!fm_rdnxt(a)) return "#" + std::to_string(a->status);
    return std::string(reinterpret_cast<const char *>(a->rec.get()), 4);
  }
};

TEST_F(FmRec, ReadNextStartsAtTheFirstRecordAfterOpenButNotAfterAWrite) {
  arb *a = open("RECS");
  ASSERT_TRUE(put(a, "BBBB"));
  ASSERT_TRUE(put(a, "AAAA"));
  EXPECT_EQ(next(a), "#" + std::to_string(kFsNoPosition));
  ASSERT_TRUE(FM_CLOSE(a, 0));

  FDB *fdb = fm_testing::describe("RECS", 1);
  ASSERT_TRUE(FM_OPEN(fdb, com->base_scope, 0, 0x0F, 0x0F));
  a = fm_testing::open_arb(fdb);
  EXPECT_EQ(next(a), "AAAA");
  EXPECT_EQ(next(a), "BBBB");
  EXPECT_EQ(next(a), "#" + std::to_string(kFsEof));

  // A failed equal read leaves no position either.
  ut_cpy_fill(a->rec.get(), "CCCC", 20);
  PROTO_FULL(a, 0, a->rec.get());
  EXPECT_EQ(fm_read_fast(a, kAoEqual), nullptr);
  EXPECT_EQ(a->status, kFsNotFound);
  EXPECT_EQ(next(a), "#" + std::to_string(kFsNoPosition));
}

TEST_F(FmRec, RewriteAndDeleteTheHeldRecord) {
  arb *a = open("HOLD");
  ASSERT_TRUE(put(a, "AAAAold"));
  ut_cpy_fill(a->rec.get(), "AAAA", 20);
  a->key_num = 0;
  a->options = kAoEqual | kAoHold;
  ASSERT_TRUE(fm_read(a));
  ut_cpy_fill(a->rec.get(), "AAAAnew", 20);
  a->options = 0;
  ASSERT_TRUE(fm_rewrite(a));
  a->options = kAoEqual | kAoHold;
  ASSERT_TRUE(fm_read(a));
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(a->rec.get()), 7), "AAAAnew");
  a->options = 0;
  ASSERT_TRUE(fm_del(a));
  a->options = kAoEqual;
  EXPECT_FALSE(fm_read(a));
  EXPECT_EQ(a->status, kFsNotFound);
}

TEST_F(FmRec, DeleteNeedsAKeyedFileAndEveryOperationAStream) {
  arb *seq = open("SEQ", 0);
  ASSERT_TRUE(put(seq, "AAAA"));
  EXPECT_FALSE(fm_del(seq));
  EXPECT_EQ(seq->status, kFsNotKeyed);
  EXPECT_NE(MADDR(seq, 1), nullptr);

  seq->owner->cur = nullptr;
  for (u8 (*op)(arb *) : {fm_read, fm_rdnxt, fm_start, fm_write, fm_rewrite, fm_del, fm_release}) {
    seq->status = 0;
    EXPECT_FALSE(op(seq));
    EXPECT_EQ(seq->status, kFsNoStream);
  }
}

// A run of records goes in as each of its records' writes would: after
// the records written before it and before the one written after it, read
// back in order, on a file without keys or with one, open to others or
// not, of one record or of more than a buffer's worth.
TEST_F(FmRec, ARunOfRecordsIsWrittenAsEachOfItsRecordsWouldBe) {
  const struct {
    const char *file;
    u8 keys;
    u8 share;
    u32 before, n;
  } cases[] = {
      {"RUNA", 0, 0, 0, 1},    {"RUNB", 0, 0, 0, 5000}, {"RUNC", 0, 0, 2, 3},
      {"RUND", 0, 0x0F, 1, 7}, {"RUNE", 1, 0, 1, 40},   {"RUNF", 0, 0, 3, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.file);
    FDB *fdb = fm_testing::describe(c.file, c.keys);
    ASSERT_TRUE(FM_CREATE(fdb, com->base_scope, 10, kFoCreateOpen, 0x0F, c.share)) << fdb->status;
    arb *a = fm_testing::open_arb(fdb);
    std::vector<std::string> model;
    char text[21];
    const auto name = [&](u32 i) {
      std::snprintf(text, sizeof text, "%04u%04u", i, c.n);
      model.push_back(text);
      return text;
    };
    u32 i = 0;
    for (; i < c.before; ++i) ASSERT_TRUE(put(a, name(i)));
    auto *run = static_cast<u8 *>(velt::fm_zalloc(c.n * 20 + 1));
    for (u32 j = 0; j < c.n; ++j, ++i) ut_cpy_fill(run + j * 20, name(i), 20);
    u8 *own = a->rec.get();
    a->rec_len = 20;
    ASSERT_TRUE(velt::fm_write_run(a, run, c.n)) << a->status;
    EXPECT_EQ(a->rec.get(), own);
    ASSERT_TRUE(put(a, name(i)));
    ASSERT_TRUE(FM_CLOSE(a, 0));

    fdb = fm_testing::describe(c.file, c.keys);
    ASSERT_TRUE(FM_OPEN(fdb, com->base_scope, 0, 0x0F, 0x0F)) << fdb->status;
    a = fm_testing::open_arb(fdb);
    std::vector<std::string> got;
    for (a->options = 0; fm_rdnxt(a); a->options = 0) got.emplace_back(reinterpret_cast<const char *>(a->rec.get()), 8);
    EXPECT_EQ(a->status, kFsEof);
    EXPECT_EQ(got, model);
    ASSERT_TRUE(FM_CLOSE(a, 0));
  }
}

}  // namespace fm_rec_test
}  // namespace
