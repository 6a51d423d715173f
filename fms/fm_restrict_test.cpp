// Tests of reads within key ranges, the null tail and trimmed writes on
// memory files.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/com.h"
#include "core/mark.h"
#include "fms/fm.h"
#include "fms/testing/fm_testing.h"

namespace {
namespace fm_restrict_test {

class FmRestrict : public ::testing::Test {
 protected:
  void SetUp() override {
    velt::mm_bind();
    ASSERT_TRUE(fm_testing::fresh_book());
  }

  // 20-byte records (variable when var is set), key 0 over bytes 0-3,
  // key 2 over bytes 4-7 with duplicates.
  arb *create(const char *file, u8 var = 0) {
    FDB *fdb = fm_testing::describe(file, 2, var);
    EXPECT_TRUE(FM_CREATE(fdb, com->base_scope, 10, kFoCreateOpen, 0x0F, 0x0F)) << fdb->status;
    arb *a = fm_testing::open_arb(fdb);
    a->max_len = 20;
    return a;
  }

  // An access block on a with the range [lo, hi] of the key, hi excluded
  // when excl is set; an empty bound is none.
  arb *range(arb *a, u8 key_num, const char *lo, const char *hi, u8 excl = 0) {
    auto *scb = static_cast<SCB *>(velt::fm_zalloc(sizeof(SCB)));
    scb->type = kScbRange;
    scb->range.key_num = key_num;
    auto bound = [](const char *t) {
      const u16 n = static_cast<u16>(std::strlen(t));
      auto *p = static_cast<char *>(velt::fm_zalloc(n + 1));
      std::memcpy(p, t, n);
      return len_str{n, 0, n != 0 ? p : nullptr};
    };
    scb->range.lo = bound(lo);
    scb->range.hi = bound(hi);
    scb->range.hi_flags = excl;
    auto *req = static_cast<fm_att_req *>(velt::fm_zalloc(sizeof(fm_att_req)));
    req->scb = scb;
    arb *b = FM_ATTACH(a, req, com->base_scope);
    EXPECT_NE(b, nullptr);
    b->rec = static_cast<u8 *>(velt::fm_zalloc(20));
    b->max_len = 20;
    return b;
  }

  static std::string text(const arb *a) { return std::string(reinterpret_cast<const char *>(a->rec.get()), 8); }
};

void put(arb *a, const char *t) {
  ut_cpy_fill(a->rec.get(), t, 20);
  a->options = 0;
  ASSERT_TRUE(fm_write(a)) << a->status;
}

// The whole scan of an access block in the order of a key: records joined
// by blanks, then the status that ended it.
std::string scan(arb *a, u8 key_num) {
  std::string out;
  a->key_num = key_num;
  a->options = kAoFirst;
  if (!fm_start(a)) return "start#" + std::to_string(a->status);
  for (;;) {
    a->options = 0;
    if (!fm_rdnxt(a)) return out + "#" + std::to_string(a->status);
    out += std::string(reinterpret_cast<const char *>(a->rec.get()), 8) + " ";
  }
}

TEST_F(FmRestrict, ReadNextKeepsToTheRange) {
  arb *a = create("RNG");
  for (const char *r : {"AAAAyyyy", "BBBBxxxx", "CCCCzzzz", "DDDDxxxx", "EEEEwwww"}) put(a, r);
  struct row {
    u8 range_key;
    const char *lo, *hi;
    u8 excl;
    u8 read_key;
    const char *expect;
  };
  const row rows[] = {
      {0, "BBBB", "DDDD", 0, 0, "BBBBxxxx CCCCzzzz DDDDxxxx #200360"},
      {0, "BBBB", "DDDD", kRngExcl, 0, "BBBBxxxx CCCCzzzz #200360"},
      {0, "B", "C", 0, 0, "BBBBxxxx CCCCzzzz #200360"},  // partial bounds
      {0, "", "BBBB", 0, 0, "AAAAyyyy BBBBxxxx #200360"},
      {0, "DDDD", "", 0, 0, "DDDDxxxx EEEEwwww #200360"},
      {0, "FFFF", "", 0, 0, "#200360"},
      // A range on key 2 read on key 0 skips what lies outside.
      {2, "xxxx", "yyyy", 0, 0, "AAAAyyyy BBBBxxxx DDDDxxxx #200360"},
      {2, "xxxx", "yyyy", 0, 2, "BBBBxxxx DDDDxxxx AAAAyyyy #200360"},
  };
  for (const row &r : rows) {
    arb *b = range(a, r.range_key, r.lo, r.hi, r.excl);
    EXPECT_EQ(scan(b, r.read_key), r.expect) << r.lo << "-" << r.hi << " on " << int(r.read_key);
    EXPECT_TRUE(fm_detach(b));
  }
}

// An access block restricted to a range leaves nothing of the file
// manager's behind when it is detached: the copies of its bounds go too
// (a window manager's surface takes one over its rectangles).
TEST_F(FmRestrict, ADetachedRangeLeavesNoBlockBehind) {
  arb *a = create("RNGFREE");
  put(a, "AAAAyyyy");
  const struct { const char *lo, *hi; } rows[] = {{"AAAA", "CCCC"}, {"BBBB", ""}, {"A", "A"}};
  for (const auto &r : rows) {
    SCOPED_TRACE(std::string(r.lo) + "-" + r.hi);
    const u32 before = fm_pool_id->blocks;
    arb *b = range(a, 0, r.lo, r.hi);
    ASSERT_NE(b, nullptr);
    ASSERT_TRUE(fm_detach(b));
    // What stays is the helper's own: the request, its SCB, the two bound
    // texts and the record buffer.
    EXPECT_EQ(fm_pool_id->blocks, before + 5);
  }
}

TEST_F(FmRestrict, ReadsWithinTheRange) {
  arb *a = create("RRD");
  for (const char *r : {"AAAA", "BBBB", "CCCC", "DDDD", "EEEE"}) put(a, r);
  arb *b = range(a, 0, "BBBB", "DDDD");
  struct row {
    const char *key;
    u16 options;
    const char *expect;  // the record read, or the status
  };
  // An equal key before the range is read again at the range's start.
  const row rows[] = {
      {"CCCC", kAoEqual, "CCCC"}, {"AAAA", kAoEqual, "BBBB"}, {"EEEE", kAoEqual, "#200450"}, {"AAAA", 0, "BBBB"},
      {"EEEE", 0, "#200360"},     {"", kAoFirst, "BBBB"},     {"DDDD", kAoEqual, "DDDD"},    {"C", 0, "CCCC"},
  };
  for (const row &r : rows) {
    ut_cpy_fill(b->rec.get(), r.key, 20);
    b->key_num = 0;
    b->key = len_str{};
    b->key_end = std::strlen(r.key) == 1 ? b->rec.get() : nullptr;
    b->options = r.options;
    const std::string got = fm_read(b) ? text(b).substr(0, 4) : "#" + std::to_string(b->status);
    EXPECT_EQ(got, r.expect) << r.key << " " << r.options;
  }
  // A start before the range reads on from its first record.
  ut_cpy_fill(b->rec.get(), "AAAA", 20);
  b->key_end = nullptr;
  b->options = 0;
  ASSERT_TRUE(fm_start(b));
  b->options = 0;
  ASSERT_TRUE(fm_rdnxt(b));
  EXPECT_EQ(text(b).substr(0, 4), "BBBB");
}

TEST_F(FmRestrict, AShortRecordIsTrimmedOnWriteAndRestoredOnRead) {
  arb *a = create("VAR", 1);
  PFB *pfb = velt::fm_cur_strm(a)->lfb->pfb.get();
  auto *image = static_cast<u8 *>(velt::fm_zalloc(20));
  std::memcpy(image, "....nnnnnnnnnnnnnnnn", 20);
  pfb->null_rec = image;
  ut_cpy_fill(a->rec.get(), "AAAAxxxxyynnnnnnnnnn", 20);
  // Trimmed to the last byte that differs from the image, never into the
  // keys; a rewrite keeps at least 1 byte.
  EXPECT_EQ(velt::fm_trim_len(a, pfb, false), 10);
  std::memcpy(a->rec.get(), "....nnnnnnnnnnnnnnnn", 20);
  EXPECT_EQ(velt::fm_trim_len(a, pfb, false), 8);
  // An access block whose record length is 0 asks for the trimmed
  // length (an open gives it the file's record length, written as it
  // stands).
  EXPECT_EQ(a->rec_len, 20);
  a->rec_len = 0;
  put(a, "AAAAxxxxyynnnnnnnnnn");
  EXPECT_EQ(a->rec_len, 0);
  ut_cpy_fill(a->rec.get(), "AAAA", 20);
  a->options = kAoEqual;
  ASSERT_TRUE(fm_read(a));
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(a->rec.get()), 20), "AAAAxxxxyynnnnnnnnnn");
  EXPECT_EQ(a->rec_len, 10);

  // The store holds the trimmed length: a fast read delivers the stored
  // image itself, 10 bytes, and fills no tail (a memory file's own; the
  // native driver hands over its buffer with its capacity).
  u8 *own = a->rec.get();
  a->options = kAoEqual | kAoFast;
  ASSERT_TRUE(fm_read(a));
  EXPECT_EQ(a->rec_len, 10);
  if (fm_testing::bind_disk_driver == nullptr) {
    EXPECT_EQ(a->max_len, 10);
  }
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(a->rec.get()), 10), "AAAAxxxxyy");
  a->rec = own;
  a->max_len = 20;

  // A given length above the file's is refused.
  a->rec_len = 21;
  a->options = 0;
  EXPECT_FALSE(fm_write(a));
  EXPECT_EQ(a->status, kFsRecLen);
  pfb->null_rec = nullptr;
}

// Key 0 of three segments out of record order: bytes 4-5, then 0-1, then
// 2-3, so a stored key "AABBCC" is the record "BBCCAA".
TEST_F(FmRestrict, ReadNextKeepsToPartialBoundsOverSeveralSegments) {
  auto *sdb = static_cast<SDB *>(velt::fm_zalloc(3 * sizeof(SDB)));
  auto *kdb = static_cast<KDB *>(velt::fm_zalloc(sizeof(KDB)));
  auto *fdb = static_cast<FDB *>(velt::fm_zalloc(sizeof(FDB)));
  init_sdb_func(&sdb[0], 1, 4, 2, kStAlpha, kKeyOrder);
  init_sdb_func(&sdb[1], 2, 0, 2, kStAlpha, kKeyOrder);
  init_sdb_func(&sdb[2], 3, 2, 2, kStAlpha, kKeyOrder);
  INIT_KDB(kdb, 0, kAscending, 0, sdb, 3);
  INIT_FDB(fdb, kClassMemory, 20, 0, kdb, 1);
  INIT_DB_PATH(fdb, "", "TST", "00", "SEG", kPathData);
  ASSERT_TRUE(FM_CREATE(fdb, com->base_scope, 10, kFoCreateOpen, 0x0F, 0x0F)) << fdb->status;
  arb *a = fdb->fi_arb.get();
  a->rec = static_cast<u8 *>(velt::fm_zalloc(20));
  a->max_len = 20;
  auto record = [](const std::string &k) { return k.substr(2, 4) + k.substr(0, 2); };
  for (const char *k : {"BB1111", "AA0022", "AB0000", "AA0011", "BA0000", "AA1100"}) put(a, record(k).c_str());
  struct row {
    const char *lo, *hi;
    u8 excl;
    const char *expect;  // stored keys in order, then the ending status
  };
  const row rows[] = {
      {"AA", "AA", 0, "AA0011 AA0022 AA1100 #200360"},         // first segment only
      {"AA0", "AA0", 0, "AA0011 AA0022 #200360"},              // into the second segment
      {"AA002", "AB", 0, "AA0022 AA1100 AB0000 #200360"},      // into the third, to a whole segment
      {"AA", "AB", kRngExcl, "AA0011 AA0022 AA1100 #200360"},  // a partial end excluded
      {"AA0011", "AA1100", kRngExcl, "AA0011 AA0022 #200360"},
      {"", "AA0011", 0, "AA0011 #200360"},  // the file's first record
      {"", "AA00", 0, "AA0011 AA0022 #200360"},
      {"BB1111", "", 0, "BB1111 #200360"},  // the file's last record
      {"BA", "", 0, "BA0000 BB1111 #200360"},
      {"BB2", "", 0, "#200360"},
      {"A", "A", kRngExcl, "#200360"},
  };
  for (const row &r : rows) {
    arb *b = range(a, 0, r.lo, r.hi, r.excl);
    std::string got;
    b->key_num = 0;
    b->options = kAoFirst;
    ASSERT_TRUE(fm_start(b)) << b->status;
    for (;;) {
      b->options = 0;
      if (!fm_rdnxt(b)) {
        got += "#" + std::to_string(b->status);
        break;
      }
      const std::string rec(reinterpret_cast<const char *>(b->rec.get()), 6);
      got += rec.substr(4, 2) + rec.substr(0, 4) + " ";
    }
    EXPECT_EQ(got, r.expect) << r.lo << "-" << r.hi << " " << int(r.excl);
    EXPECT_TRUE(fm_detach(b));
  }
}

// A restriction asks the driver for another read than the caller's (the
// range's start instead of a key before it, say), but only for that call:
// the caller's options, key, key number and wait are in place afterwards,
// also when the driver's call unwinds.
TEST_F(FmRestrict, TheCallersRequestIsInPlaceAfterTheDriversCall) {
  arb *a = create("REQ");
  for (const char *r : {"AAAA", "BBBB", "CCCC", "DDDD"}) put(a, r);
  auto *key = static_cast<char *>(velt::fm_zalloc(4));
  std::memcpy(key, "AAAA", 4);
  struct row {
    const char *what;
    u8 (*call)(arb *);
    u16 options;
    const char *expect;  // the record read
  };
  const row rows[] = {
      {"read of a key before the range", fm_read, kAoKeyArea | kAoEqual, "BBBB"},
      {"first start", fm_start, kAoFirst, nullptr},
      {"read next that positions at the range's start", fm_rdnxt, 0, "BBBB"},
  };
  for (const row &r : rows) {
    arb *b = range(a, 0, "BBBB", "CCCC");
    b->key = len_str{4, 0, key};
    b->key_num = 0;
    b->key_end = nullptr;
    b->lock_wait = 7;
    b->options = r.options;
    ASSERT_TRUE(r.call(b)) << r.what << " " << b->status;
    if (r.expect != nullptr) {
      EXPECT_EQ(text(b).substr(0, 4), r.expect) << r.what;
    }
    EXPECT_EQ(b->options, r.options) << r.what;
    EXPECT_EQ(b->key.str.get(), key) << r.what;
    EXPECT_EQ(b->key.len, 4) << r.what;
    EXPECT_EQ(b->key_num, 0) << r.what;
    EXPECT_EQ(b->lock_wait, 7u) << r.what;
    EXPECT_TRUE(fm_detach(b));
  }

  // A read slot that unwinds while the range's start stands in the block.
  static arb *b;
  b = range(a, 0, "BBBB", "CCCC");
  b->key = len_str{4, 0, key};
  b->key_num = 0;
  b->lock_wait = 7;
  b->options = kAoKeyArea | kAoEqual;
  fms_fn *bound = velt::fm_cur_strm(b)->fn.get();
  const fms_fn saved = *bound;
  bound->read = [](arb *, STRM *) -> u8 { velt::unwind_to_frame(kEndCancel); };
  EXPECT_EQ(MARK(
                kMarkNested, +[](void *) { fm_read(b); }, nullptr, ut_cleanup),
            kEndCancel);
  *bound = saved;
  EXPECT_EQ(b->options, kAoKeyArea | kAoEqual);
  EXPECT_EQ(b->key.str.get(), key);
  EXPECT_EQ(b->lock_wait, 7u);
  EXPECT_TRUE(fm_detach(b));
}

}  // namespace fm_restrict_test
}  // namespace
