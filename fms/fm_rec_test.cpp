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
    ASSERT_TRUE(fm_testing::fresh_book());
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

// A read next keeps to what its options ask on a stream with no
// restriction too: equal keys (here the first two bytes of key 0), the
// identifier of the record it stands on.
TEST_F(FmRec, ReadNextKeepsToEqualKeysAndToTheIdentifier) {
  arb *a = open("KEEP");
  for (const char *t : {"AAAA", "AABB", "ABAA"}) ASSERT_TRUE(put(a, t));
  char part[2] = {'A', 'A'};
  struct {
    u16 options;
    const char *want;
  } cases[] = {
      {0, "AAAA AABB ABAA #200360"},
      {kAoEqual, "AAAA AABB #200360"},
      {kAoKeepId, "AAAA #200360"},
  };
  for (const auto &c : cases) {
    a->key_num = 0;
    a->options = kAoFirst;
    ASSERT_TRUE(fm_start(a));
    a->options = 0;
    std::string got = next(a) + " ";
    for (;;) {
      a->key = len_str{2, 0, part};
      a->options = c.options;
      const u8 r = fm_rdnxt(a);
      a->key = len_str{};
      if (!r) break;
      got += std::string(reinterpret_cast<const char *>(a->rec.get()), 4) + " ";
    }
    EXPECT_EQ(got + "#" + std::to_string(a->status), c.want) << c.options;
  }
}

// A short record of a variable-length file comes with the file's null
// values behind it from a read next as from a read.
TEST_F(FmRec, ReadNextFillsTheNullTailOfAShortRecord) {
  FDB *fdb = fm_testing::describe("VARN", 1, 1);
  ASSERT_TRUE(FM_CREATE(fdb, com->base_scope, 10, kFoCreateOpen, 0x0F, 0x0F)) << fdb->status;
  arb *a = fm_testing::open_arb(fdb);
  a->max_len = 20;
  PFB *pfb = velt::fm_cur_strm(a)->lfb->pfb.get();
  auto *image = static_cast<u8 *>(velt::fm_zalloc(20));
  std::memcpy(image, "....nnnnnnnnnnnnnnnn", 20);
  pfb->null_rec = image;
  a->rec_len = 0;
  // Written trimmed to the last byte that differs from the image.
  ASSERT_TRUE(put(a, "AAAAxxnnnnnnnnnnnnnn"));
  ASSERT_TRUE(put(a, "BBBByyyynnnnnnnnnnnn"));
  a->key_num = 0;
  a->options = kAoFirst;
  ASSERT_TRUE(fm_start(a));
  for (const char *want : {"AAAAxxnnnnnnnnnnnnnn", "BBBByyyynnnnnnnnnnnn"}) {
    std::memset(a->rec.get(), '?', 20);
    a->options = 0;
    ASSERT_TRUE(fm_rdnxt(a)) << a->status;
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(a->rec.get()), 20), want);
  }
  pfb->null_rec = nullptr;
}

// A driver slot that answers the next g_held_times read nexts with a hold
// status, the record left where it was, and reads on afterwards.
u32 g_held_status = 0;
u32 g_held_times = 0;
u8 (*g_real_rdnxt)(arb *, STRM *) = nullptr;

u8 rdnxt_held(arb *a, STRM *s) {
  if (g_held_times == 0) return g_real_rdnxt(a, s);
  --g_held_times;
  a->status = g_held_status;
  return 0;
}

// A record held elsewhere is asked for once more when the caller waits
// for holds, one held by another path of this process unless the caller
// reads inside a range, and never more than once; otherwise the read next
// fails with the status.
TEST_F(FmRec, AReadNextThatMeetsAHeldRecordAsksOnceMoreAsTheCallerWaits) {
  const std::string elsewhere = "#" + std::to_string(kFsHeldElsewhere);
  const std::string here = "#" + std::to_string(kFsHeldHere);
  struct {
    u32 status;
    u32 wait;
    u16 options;
    u32 times;
    std::string want;
  } cases[] = {
      {kFsHeldElsewhere, kWaitForever, 0, 1, "BBBB"},
      {kFsHeldElsewhere, kWaitForever, 0, 2, elsewhere},
      {kFsHeldElsewhere, 0, 0, 1, elsewhere},
      {kFsHeldHere, 0, 0, 1, "BBBB"},
      {kFsHeldHere, 0, 0, 2, here},
      {kFsHeldHere, 0, kAoInRange, 1, here},
  };
  // The first description binds the test program's disk driver, which the
  // slot then wraps.
  (void)fm_testing::describe("HELD", 1);
  fm_testing::driver_copy driver(fm_testing::bind_disk_driver != nullptr ? kDrvNative : kDrvMemory);
  g_real_rdnxt = driver.table.rdnxt;
  driver.table.rdnxt = rdnxt_held;
  driver.bind();
  arb *a = open("HELD");
  for (const char *t : {"AAAA", "BBBB"}) ASSERT_TRUE(put(a, t));
  for (const auto &c : cases) {
    a->key_num = 0;
    a->options = kAoFirst;
    ASSERT_TRUE(fm_start(a));
    ASSERT_EQ(next(a), "AAAA");
    g_held_status = c.status;
    g_held_times = c.times;
    a->lock_wait = c.wait;
    a->options = c.options;
    const u8 r = fm_rdnxt(a);
    EXPECT_EQ(r ? std::string(reinterpret_cast<const char *>(a->rec.get()), 4) : "#" + std::to_string(a->status),
              c.want)
        << c.status << " " << c.wait << " " << c.options << " " << c.times;
    g_held_times = 0;
  }
  a->lock_wait = 0;
  EXPECT_TRUE(FM_CLOSE(a, 0));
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
