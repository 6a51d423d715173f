// The B-tree against a model: random keys inserted, found exactly and by
// their leading segments, found by order and walked with next, rewritten
// and deleted, with the file's tree checked by an independent walk
// throughout.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <vector>

#include "native/bt.h"
#include "native/testing/native_testing.h"

namespace {
namespace bt_model_test {

using velt_test::index_file;
using velt_test::tkey;
using velt_test::trec;
using model_t = std::map<tkey, i32>;

// Order on the first n segments (the filler is always zero).
int cmp_n(const tkey &x, const tkey &y, int n) {
  if (x.a != y.a) return x.a < y.a ? -1 : 1;
  if (n >= 2 && x.b != y.b) return x.b < y.b ? -1 : 1;
  if (n >= 3 && x.c != y.c) return x.c < y.c ? -1 : 1;
  return 0;
}

// What a search of mode on n segments must find.
model_t::const_iterator expected(const model_t &m, int mode, const tkey &k, int n) {
  auto it = std::find_if(m.begin(), m.end(), [&](const auto &e) {
    int c = cmp_n(e.first, k, n);
    return mode == kSeekGreater ? c > 0 : c >= 0;
  });
  if (mode == kSeekEqual && it != m.end() && cmp_n(it->first, k, n) != 0) return m.end();
  return it;
}

struct layout {
  bool long_key;
  int segs;
  u32 len;
};

class BtModel : public ::testing::TestWithParam<bool> {
 protected:
  layout lay() const { return GetParam() ? layout{true, 4, 255} : layout{false, 3, 8}; }

  // The file's tree holds exactly the model, and every page is in the tree
  // or on the free list.
  void check_tree(const index_file &ix, const model_t &m) {
    velt_test::tree_walk w(ix);
    ASSERT_EQ(w.fault, "");
    ASSERT_EQ(w.entries.size(), m.size());
    size_t i = 0;
    for (const auto &[k, ds] : m) {
      trec r(k);
      ASSERT_TRUE(std::equal(w.entries[i].first.begin(), w.entries[i].first.end(), r.bytes)) << i;
      ASSERT_EQ(w.entries[i].second, ds) << i;
      ++i;
    }
    EXPECT_EQ(static_cast<int>(w.pages.size() + w.free_pages.size()), w.pages_total());
  }

  // Searches in each mode on one, two and all segments, each followed by
  // one next.
  void check_searches(const index_file &ix, const model_t &m, std::mt19937 &rng, velt_test::key_gen &probe) {
    const layout l = lay();
    std::vector<tkey> keys;
    for (const auto &e : m) keys.push_back(e.first);
    for (int q = 0; q < 24; ++q) {
      const tkey k = (q % 2 == 0 && !keys.empty()) ? keys[rng() % keys.size()] : probe.next();
      trec r(k);
      for (int n : {1, 2, l.segs}) {
        const u32 len = n == 1 ? 2 : n == 2 ? 4 : l.len;
        for (int mode : {kSeekEqual, kSeekGreater, kSeekAtOrAfter}) {
          auto it = expected(m, mode, k, n);
          int st = bseek(ix.b, mode, r.bytes, len, true);
          SCOPED_TRACE(testing::Message() << "mode " << mode << " n " << n << " q " << q);
          if (it == m.end()) {
            EXPECT_TRUE(st == kBtNotFound || st == kBtEnd) << st;
            continue;
          }
          ASSERT_EQ(st, kBtOk);
          EXPECT_EQ(ix.b->dseek, it->second);
          ++it;
          st = bnext(ix.b);
          if (it == m.end()) {
            EXPECT_EQ(st, kBtEnd);
          } else {
            ASSERT_EQ(st, kBtOk);
            EXPECT_EQ(ix.b->dseek, it->second);
          }
        }
      }
    }
  }

  void check_scan(const index_file &ix, const model_t &m) {
    int st = bfirst(ix.b);
    for (const auto &e : m) {
      ASSERT_EQ(st, kBtOk);
      ASSERT_EQ(ix.b->dseek, e.second);
      st = bnext(ix.b);
    }
    EXPECT_EQ(st, kBtEnd);
  }
};

TEST_P(BtModel, InsertSearchRewriteDelete) {
  velt_test::sys_errors errors;
  index_file ix(lay().long_key);
  ASSERT_EQ(ix.created, kBtKeyCreated);
  model_t m;
  std::mt19937 rng(99);
  velt_test::key_gen gen(7);
  velt_test::key_gen probe(8);
  const int n = GetParam() ? 1200 : 2400;
  i32 next_seek = 16;

  for (int i = 0; i < n; ++i) {
    tkey k = gen.next();
    trec r(k);
    int st = binsert(ix.b, r.bytes, next_seek);
    if (m.count(k) != 0) {
      ASSERT_EQ(st, kBtDuplicate) << i;  // equal key values are unique in a tree
    } else {
      ASSERT_EQ(st, kBtOk) << i;
      m[k] = next_seek;
    }
    next_seek += 16;
    if (i % 300 == 299) {
      check_tree(ix, m);
      check_searches(ix, m, rng, probe);
    }
  }
  check_scan(ix, m);
  EXPECT_GE(velt_test::tree_walk(ix).height, GetParam() ? 4 : 2);  // the walk met inner pages

  // Rewrites: the same key at a new data seek, or a new key.
  std::vector<tkey> keys;
  for (const auto &e : m) keys.push_back(e.first);
  std::shuffle(keys.begin(), keys.end(), rng);
  for (size_t i = 0; i < keys.size() / 4; ++i) {
    const tkey old = keys[i];
    tkey nw = i % 2 == 0 ? old : gen.next();
    if (nw != old && m.count(nw) != 0) continue;
    trec ro(old), rn(nw);
    ASSERT_EQ(breinsert(ix.b, ro.bytes, rn.bytes, m[old], next_seek), kBtOk) << i;
    m.erase(old);
    m[nw] = next_seek;
    keys[i] = nw;
    next_seek += 16;
  }
  check_tree(ix, m);
  check_searches(ix, m, rng, probe);

  // Deletions, with refusals of entries that are not there.
  keys.clear();
  for (const auto &e : m) keys.push_back(e.first);
  std::shuffle(keys.begin(), keys.end(), rng);
  for (size_t i = 0; i < keys.size(); ++i) {
    trec r(keys[i]);
    const bool refusals = i % 50 == 0;
    if (refusals) {
      EXPECT_EQ(bdelete(ix.b, r.bytes, m[keys[i]] + 1), kBtNotFound);
    }
    ASSERT_EQ(bdelete(ix.b, r.bytes, m[keys[i]]), kBtOk) << i;
    if (refusals) {
      EXPECT_EQ(bdelete(ix.b, r.bytes, m[keys[i]]), kBtNotFound);
    }
    m.erase(keys[i]);
    if (i % 300 == 150) {
      check_tree(ix, m);
      check_searches(ix, m, rng, probe);
    }
  }

  // One empty root leaf remains; the other pages are free.
  velt_test::tree_walk empty(ix);
  ASSERT_EQ(empty.fault, "");
  EXPECT_EQ(empty.height, 1);
  EXPECT_EQ(empty.pages.size(), 1u);
  EXPECT_TRUE(empty.entries.empty());
  EXPECT_EQ(static_cast<int>(empty.free_pages.size()), empty.pages_total() - 1);
  EXPECT_EQ(bfirst(ix.b), kBtEnd);

  // New entries take freed pages before the file grows.
  const i32 eof = ix.hdr_i32(kHdrEof);
  for (int i = 0; i < n / 2; ++i) {
    tkey k = gen.next();
    trec r(k);
    if (m.count(k) != 0) continue;
    ASSERT_EQ(binsert(ix.b, r.bytes, next_seek), kBtOk);
    m[k] = next_seek;
    next_seek += 16;
  }
  check_tree(ix, m);
  EXPECT_EQ(ix.hdr_i32(kHdrEof), eof);

  EXPECT_TRUE(errors.texts.empty()) << errors.texts.front();
}

INSTANTIATE_TEST_SUITE_P(Layouts, BtModel, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "LongKeySevenPerPage" : "EightByteKey"; });

// A root leaf of seven entries of a 255-byte key splits into the root [e3]
// over [e0 e1 e2] and [e4 e5 e6], two new pages at the end of the file.
TEST(BtSplit, RootOfSevenEntries) {
  index_file ix(true);
  const i32 eof = ix.hdr_i32(kHdrEof);
  std::vector<trec> e;
  for (u32 i = 0; i < 7; ++i) e.emplace_back(tkey{{'A', 'A'}, 0, i});
  for (u32 i = 0; i < 7; ++i) ASSERT_EQ(binsert(ix.b, e[i].bytes, 16 * (i + 1)), kBtOk);
  velt_test::tree_walk w(ix);
  ASSERT_EQ(w.fault, "");
  EXPECT_EQ(ix.hdr_i32(kHdrEof), eof + 2 * kBtPageSize);
  EXPECT_NE(w.root, kBtHdrArea);
  const auto &root = w.pages.at(w.root);
  ASSERT_EQ(root.dseeks, (std::vector<i32>{64}));
  const auto &left = w.pages.at(root.downs[0]);
  const auto &right = w.pages.at(root.downs[1]);
  EXPECT_EQ(root.downs[0], kBtHdrArea);  // the old root keeps the lower half
  EXPECT_EQ(left.dseeks, (std::vector<i32>{16, 32, 48}));
  EXPECT_EQ(right.dseeks, (std::vector<i32>{80, 96, 112}));
  EXPECT_EQ(left.parent, w.root);
  EXPECT_EQ(right.parent, w.root);
}

}  // namespace bt_model_test
}  // namespace
