#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/com.h"
#include "fms/mm_file.h"
#include "fms/testing/mm_harness.h"

namespace {
namespace mm_ndx_test {

using namespace mm_harness;
using Recs = std::vector<std::string>;
using velt::mmf::first_mib;
using velt::mmf::key_of;
using velt::mmf::last_mib;
using velt::mmf::mib_used;

std::string fresh() {
  static int n = 0;
  char t[16];
  std::snprintf(t, sizeof t, "N%07d", ++n);
  return t;
}

// 8-byte records with one key over bytes 0-3.
FDB *plain(u32 hint, u8 flags = 0, const std::string &name = fresh()) {
  return describe("TST", name.c_str(), 8, false, hint, {{0, flags, {{0, 4}}}});
}

TEST(MemIndex, BlockSizeFromTheSizeHint) {
  const struct { u32 hint, size; } cases[] = {{0, 25}, {1, 1}, {499, 499}, {500, 500}, {100000, 500}};
  for (const auto &c : cases) {
    file f = create(plain(c.hint));
    EXPECT_EQ(f.mf()->blk_size, c.size) << c.hint;
  }
}

// Which paths name the same memory file: the application id (the source
// application for "0AD") and file name at the same scope.
TEST(MemIndex, PathsNamingOneMemoryFile) {
  auto path = [](const char *app, const char *src, const char *ver, const char *db, u8 kind, u32 scope) {
    FDB *d = describe(app, "SHARED", 8, false, 0, {{0, 0, {{0, 4}}}}, scope);
    std::memcpy(d->path.src_app, src, 3);
    std::memcpy(d->path.ver, ver, 2);
    std::memcpy(d->path.db, db, 3);
    d->path.kind = kind;
    return d;
  };
  const u32 deeper = com->base_scope + 4;
  file base = create(path("XYZ", "   ", "00", "   ", kPathData, 0));
  ASSERT_EQ(put(base, base.master, "AAAA"), 1);
  EXPECT_NE(mm_find_pool("XYZSHARED  ", 0), nullptr);
  const struct {
    const char *what;
    FDB *fdb;
    bool same;
  } cases[] = {
      {"other version, database and kind", path("XYZ", "   ", "07", "DB1", kPathNewdata, 0), true},
      {"design file of the application", path("0AD", "XYZ", "00", "   ", kPathData, 0), true},
      {"design file of another application", path("0AD", "QQQ", "00", "   ", kPathData, 0), false},
      {"another application", path("XYQ", "XYZ", "00", "   ", kPathData, 0), false},
      {"another scope", path("XYZ", "   ", "00", "   ", kPathData, deeper), false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    file f;
    ASSERT_TRUE(open(c.fdb, &f));
    EXPECT_EQ(f.mf() == base.mf(), c.same);
    if (!c.same) {
      EXPECT_FALSE(f.mf()->created);
    }
  }
  // Each memory file names its fix pool after itself.
  const char *id = static_cast<const char *>(base.mf()->fix_pool->owner.get());
  EXPECT_STREQ(id, "IDfix_pool for XYZSHARED  ");
  EXPECT_EQ(base.mf()->rec_pool->owner.get(), base.mf());
}

// With blocks of 25, the 26th record opens a second block holding one
// entry, whether it goes at the end or in the middle (the last entry then
// moves on); deleting it frees the block again.
TEST(MemIndex, TheRecordAfterAFullBlockOpensTheNextBlock) {
  const struct {
    const char *twenty_sixth;
    const char *in_second;  // the entry the second block holds
  } cases[] = {{"0099", "0099"}, {"0001", "0048"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.twenty_sixth);
    file f = create(plain(0));
    const stream &m = f.master;
    mm_key *k = key_of(f.mf(), 0);
    Recs want;
    char rec[16];
    for (int i = 0; i < 25; ++i) {
      std::snprintf(rec, sizeof rec, "%04d", i * 2);
      ASSERT_EQ(put(f, m, rec), 1);
      want.push_back(rec);
    }
    EXPECT_EQ(first_mib(k), last_mib(k));
    ASSERT_EQ(put(f, m, c.twenty_sixth), 1);
    mib *second = last_mib(k);
    ASSERT_NE(second, first_mib(k));
    EXPECT_EQ(second->seq, 2u);
    EXPECT_EQ(mib_used(f.mf(), k, second), 1u);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(velt::mmf::slots(second)[0]->img.get()), 4), c.in_second);
    EXPECT_EQ(velt::mmf::slots(second)[1].off, 0u);
    Recs all = want;
    all.push_back(c.twenty_sixth);
    std::sort(all.begin(), all.end());
    EXPECT_EQ(scan(f, m, 0), all);
    ASSERT_EQ(get(f, m, c.twenty_sixth, 0, kAoHold), 1);
    ASSERT_EQ(call(f, m, &fms_fn::del), 1);
    EXPECT_EQ(first_mib(k), last_mib(k)) << "the emptied last block is freed";
    EXPECT_EQ(scan(f, m, 0), want);
  }
}

// Searches over blocks of three: first equal, first greater, partial keys.
TEST(MemIndex, SearchFindsTheFirstEqualOrGreaterEntry) {
  file f = create(describe("TST", fresh().c_str(), 8, false, 3, {{0, kKeyDups, {{0, 4}}}}));
  const stream &m = f.master;
  for (const char *r : {"AB10", "AB20", "AB20b", "AB20c", "AB30", "AC10", "AC10b", "AD00", "AD00b", "AE00"})
    ASSERT_EQ(put(f, m, r), 1);
  const struct {
    const char *key;
    u8 partial;  // bytes of the key that count; 0 all
    u16 options;
    u32 status;      // 0: found
    const char *at;  // the entry at the position (also for 200450), or null
  } cases[] = {
      {"AB20", 0, kAoEqual, 0, "AB20    "},
      {"AB20", 0, 0, 0, "AB20    "},
      {"AB25", 0, 0, 0, "AB30    "},
      {"AB25", 0, kAoEqual, kFsNotFound, "AB30    "},
      {"AB20", 0, kAoAfter, 0, "AB30    "},
      {"AD00", 0, kAoAfter, 0, "AE00    "},
      {"AC", 2, kAoEqual, 0, "AC10    "},
      {"AD", 2, 0, 0, "AD00    "},
      {"A", 1, kAoEqual, 0, "AB10    "},
      {"AA", 2, kAoEqual, kFsNotFound, "AB10    "},
      {"AE00", 0, kAoAfter, kFsEof, nullptr},
      {"AF00", 0, 0, kFsEof, nullptr},
      {"AF00", 0, kAoEqual, kFsNotFound, nullptr},
      {"AF", 2, kAoEqual, kFsEof, nullptr},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.key << " options " << c.options);
    set(f, m, c.key);
    m.a->key_num = 0;
    m.a->options = c.options;
    m.a->key_end = c.partial != 0 ? m.rec + c.partial - 1 : nullptr;
    mm_pos p;
    const bool found = velt::mmf::get_pos(m.a, m.s, &p);
    EXPECT_EQ(found, c.status == 0);
    if (c.status != 0) {
      EXPECT_EQ(m.a->status, c.status);
    }
    if (c.at == nullptr) {
      EXPECT_EQ(p.blk, nullptr);
    } else {
      ASSERT_NE(p.blk, nullptr);
      EXPECT_EQ(std::string(reinterpret_cast<const char *>(velt::mmf::entry_at(p)->img.get()), 8), c.at);
    }
  }
  m.a->key_end = nullptr;
}

// The key prefixes that the search compares first order as the keys do
// whenever they differ, for whole records and for leading parts of a stored
// key, over byte segments rising and falling, apart in the record, longer
// than a prefix, before a segment of another compare type, and in a key of
// falling direction.
TEST(MemIndex, KeyPrefixesOrderAsTheirKeys) {
  const u8 kInt = kStBinary | kStSigned;
  const std::vector<key> layouts = {
      {0, kKeyDups, {{0, 10}}},
      {0, kKeyDups, {{0, 3}, {5, 2, kStAlpha, kDescending}, {3, 2}}},
      {0, kKeyDups, {{0, 2}, {4, 2, kInt}, {2, 2}}},
      {0, kKeyDups, {{1, 4}}, kDescending},
  };
  std::mt19937 rng(11);
  const u8 bytes[] = {0x00, 0x01, 'A', 'B', 0x7F, 0x80, 0xFE, 0xFF};
  for (size_t l = 0; l < layouts.size(); ++l) {
    SCOPED_TRACE(testing::Message() << "layout " << l);
    file f = create(describe("TST", fresh().c_str(), 10, false, 5, {layouts[l]}));
    const mm_key *k = key_of(f.mf(), 0);
    std::vector<std::string> recs(120, std::string(10, '\0'));
    for (std::string &r : recs)
      for (char &c : r) c = static_cast<char>(bytes[rng() % 4 + (rng() % 2) * 4]);
    const auto *ssb = k->ssb.get();
    for (const std::string &x : recs) {
      const u8 *a = reinterpret_cast<const u8 *>(x.data());
      // The stored form of x's key: its segments back to back.
      u8 stored[16];
      u32 n = 0;
      for (u16 j = 0; j < k->seg_cnt; n += ssb[j].length, ++j)
        std::memcpy(stored + n, a + ssb[j].offset, ssb[j].length);
      for (const std::string &y : recs) {
        const u8 *b = reinterpret_cast<const u8 *>(y.data());
        for (u16 len = 1; len <= k->key_len; ++len) {
          const velt::mmf::sval v{stored, 1, len};
          const u32 take = len < k->pfx_len ? len : k->pfx_len;
          const u64 mask = take == 0 ? 0 : ~u64{0} << (64 - 8 * take);
          const u64 pa = velt::mmf::key_pfx(k, v) & mask, pb = velt::mmf::rec_pfx(k, b) & mask;
          const i32 c = velt::mmf::key_cmp(k, v, b);
          if (pa != pb) {
            ASSERT_EQ(pa < pb ? -1 : 1, c) << "length " << len;
          } else if (len <= k->pfx_len) {
            ASSERT_EQ(c, 0) << "length " << len;
          }
        }
        const u64 ra = velt::mmf::rec_pfx(k, a), rb = velt::mmf::rec_pfx(k, b);
        const i32 c = velt::mmf::rec_cmp(k, a, b);
        if (ra != rb) {
          ASSERT_EQ(ra < rb ? -1 : 1, c);
        }
        if (c == 0) {
          ASSERT_EQ(ra, rb);
        }
      }
    }
  }
}

// A key built on first use, and keys whose maintenance a change under
// option 0x4000 defers, come out of the rebuild in key order; equal keys
// in the order of the heap sort.
TEST(MemIndex, DeferredIndexRebuildsInKeyOrder) {
  std::mt19937 rng(5);
  // Distinct keys: an index that is not built checks no uniqueness.
  std::vector<std::string> keys;
  for (int i = 0; i < 300; ++i) {
    char t[16];
    std::snprintf(t, sizeof t, "%04d", i * 7);
    keys.push_back(t);
  }
  std::shuffle(keys.begin(), keys.end(), rng);
  file eager = create(plain(7)), lazy = create(plain(7, kKeyLazy)), deferred = create(plain(7));
  for (const std::string &k : keys) {
    ASSERT_EQ(put(eager, eager.master, k), 1);
    ASSERT_EQ(put(lazy, lazy.master, k), 1);
    ASSERT_EQ(put(deferred, deferred.master, k, kAoDefer), 1);
  }
  EXPECT_TRUE(key_of(lazy.mf(), 0)->flags & kMkStale);
  EXPECT_TRUE(key_of(deferred.mf(), 0)->flags & kMkStale);
  const Recs order = scan(eager, eager.master, 0);
  EXPECT_EQ(scan(lazy, lazy.master, 0), order);
  EXPECT_EQ(scan(deferred, deferred.master, 0), order);
  EXPECT_FALSE(key_of(deferred.mf(), 0)->flags & kMkStale);

  // A key that is never built lazily ignores the descriptor's flag.
  file never = create(plain(7, kKeyLazy | kKeyNoNull));
  EXPECT_FALSE(key_of(never.mf(), 0)->flags & kMkStale);
  ASSERT_EQ(put(never, never.master, "0002", kAoDefer), 1);
  EXPECT_FALSE(key_of(never.mf(), 0)->flags & kMkStale);
  // A delete under 0x4000 leaves the index to the next use.
  stream t = attach(lazy);
  ASSERT_EQ(get(lazy, t, "0007", 0, kAoHold), 1);
  ASSERT_EQ(call(lazy, t, &fms_fn::start, kAoFirst), 1);  // no position, the hold kept
  ASSERT_EQ(call(lazy, t, &fms_fn::del, kAoDefer), 1);
  EXPECT_TRUE(key_of(lazy.mf(), 0)->flags & kMkStale);
  Recs less = order;
  less.erase(std::find(less.begin(), less.end(), "0007"));
  EXPECT_EQ(scan(lazy, lazy.master, 0), less);
  // A positioned stream keeps its key maintained under 0x4000.
  stream s = attach(deferred);
  set(deferred, s, "0000");
  s.a->key_num = 0;
  ASSERT_EQ(call(deferred, s, &fms_fn::start), 1);
  ASSERT_EQ(put(deferred, deferred.master, "0001", kAoDefer), 1);
  EXPECT_FALSE(key_of(deferred.mf(), 0)->flags & kMkStale);

  // Written in the order A1 B2 A3 B4 A5: the heap sort gives A5 A3 A1 B4 B2.
  file dups = create(describe("TST", fresh().c_str(), 8, false, 3, {{0, kKeyDups | kKeyLazy, {{0, 1}}}}));
  for (const char *r : {"A1", "B2", "A3", "B4", "A5"}) ASSERT_EQ(put(dups, dups.master, r), 1);
  EXPECT_EQ(scan(dups, dups.master, 0, 2), (Recs{"A5", "A3", "A1", "B4", "B2"}));
  file written = create(describe("TST", fresh().c_str(), 8, false, 3, {{0, kKeyDups, {{0, 1}}}}));
  for (const char *r : {"A1", "B2", "A3", "B4", "A5"}) ASSERT_EQ(put(written, written.master, r), 1);
  EXPECT_EQ(scan(written, written.master, 0, 2), (Recs{"A1", "A3", "A5", "B2", "B4"}));
}

// A stream on a record that moves in its key's order, or goes, reads on
// from the old place: the records after it, in the order they then stand,
// also when more changes come before it reads on.
TEST(MemIndex, AStreamReadsOnFromWhereItsRecordWas) {
  struct change {
    const char *old;  // the record changed (null: a new record)
    const char *now;  // its new image (null: deleted)
  };
  const struct {
    const char *what;
    u8 flags;
    Recs recs;
    const char *on;  // the record the stream has read
    std::vector<change> changes;
    Recs rest;  // what the stream reads next
  } cases[] = {
      {"moved to the end", 0, {"B1", "C1", "D1", "E1"}, "C1", {{"C1", "Z1"}}, {"D1", "E1", "Z1"}},
      {"moved forward", 0, {"B1", "C1", "E1", "G1"}, "C1", {{"C1", "F1"}}, {"E1", "F1", "G1"}},
      {"moved back", 0, {"B1", "C1", "D1", "E1"}, "D1", {{"D1", "A1"}}, {"E1"}},
      {"keeps its slot", 0, {"B1", "D1", "E1"}, "D1", {{"D1", "C1"}}, {"E1"}},
      {"keeps its slot, key up", 0, {"B1", "D1", "F1"}, "D1", {{"D1", "E1"}}, {"E1", "F1"}},
      {"last moved back", 0, {"B1", "C1", "D1"}, "D1", {{"D1", "A1"}}, {}},
      {"deleted", 0, {"B1", "C1", "D1"}, "C1", {{"C1", nullptr}}, {"D1"}},
      {"last deleted", 0, {"B1", "C1"}, "C1", {{"C1", nullptr}}, {}},
      {"deleted, then the next one",
       0,
       {"B1", "D1", "F1", "H1"},
       "D1",
       {{"D1", nullptr}, {"F1", nullptr}, {nullptr, "E1"}},
       {"E1", "H1"}},
      {"deleted, then the last one",
       0,
       {"B1", "D1", "F1"},
       "D1",
       {{"D1", nullptr}, {"F1", nullptr}, {nullptr, "E1"}},
       {"E1"}},
      {"deleted, then the next one moved back",
       0,
       {"B1", "D1", "F1", "H1"},
       "D1",
       {{"D1", nullptr}, {"F1", "E1"}},
       {"E1", "H1"}},
      {"deleted, then one written behind it",
       0,
       {"B1", "D1", "F1"},
       "D1",
       {{"D1", nullptr}, {nullptr, "E1"}},
       {"E1", "F1"}},
      {"deleted, then one moved in behind it",
       0,
       {"A1", "B1", "D1", "F1"},
       "D1",
       {{"D1", nullptr}, {"A1", "E1"}},
       {"E1", "F1"}},
      {"duplicate moved back", kKeyDups, {"A1", "C1", "C2", "D1"}, "C1", {{"C1", "A2"}}, {"C2", "D1"}},
      {"duplicate moved forward", kKeyDups, {"A1", "C1", "C2", "D1"}, "C1", {{"C1", "Z1"}}, {"C2", "D1", "Z1"}},
      {"last duplicate moved back", kKeyDups, {"A1", "C1", "C2", "D1"}, "C2", {{"C2", "A2"}}, {"D1"}},
      {"last duplicate deleted", kKeyDups, {"A1", "C1", "C2"}, "C2", {{"C2", nullptr}}, {}},
      {"single duplicate deleted", kKeyDups, {"A1", "C1", "D1"}, "C1", {{"C1", nullptr}}, {"D1"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    file f = create(describe("TST", fresh().c_str(), 4, false, 2, {{0, c.flags, {{0, 1}}}}));
    stream reader = f.master, writer = attach(f);
    for (const std::string &r : c.recs) ASSERT_EQ(put(f, writer, r), 1);
    reader.a->key_num = 0;
    ASSERT_EQ(call(f, reader, &fms_fn::start, kAoFirst), 1);
    std::string last;
    while (last != c.on && call(f, reader, &fms_fn::rdnxt)) last = got(f, reader).substr(0, 2);
    ASSERT_EQ(last, c.on);
    for (const change &ch : c.changes) {
      if (ch.old == nullptr) {
        ASSERT_EQ(put(f, writer, ch.now), 1);
        continue;
      }
      // The writer finds the record through its own key value.
      set(f, writer, ch.old);
      writer.a->key_num = 0;
      ASSERT_EQ(call(f, writer, &fms_fn::start), 1);
      do {
        ASSERT_EQ(call(f, writer, &fms_fn::rdnxt, kAoHold), 1);
      } while (got(f, writer).substr(0, 2) != ch.old);
      if (ch.now != nullptr) {
        set(f, writer, ch.now);
        ASSERT_EQ(call(f, writer, &fms_fn::rewrite), 1);
      } else {
        ASSERT_EQ(call(f, writer, &fms_fn::del), 1);
      }
    }
    EXPECT_EQ(read_on(f, reader, 2), c.rest);
  }
}

}  // namespace mm_ndx_test
}  // namespace
