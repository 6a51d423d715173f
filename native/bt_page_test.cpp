// The index file: its formats as golden bytes, key definitions, key
// building and comparison, the page age check, page verification, the
// header lock with the in-use marker and the locker, and damaged files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/com.h"
#include "core/os.h"
#include "core/ss_path.h"
#include "core/testing/test_files.h"
#include "native/bt.h"
#include "native/testing/native_testing.h"

namespace {
namespace bt_page_test {

using velt_test::index_file;
using velt_test::soft_errors;
using velt_test::tkey;
using velt_test::trec;

std::vector<u8> from_hex(const char *hex) {
  std::vector<u8> v;
  for (const char *p = hex; *p != 0;) {
    if (*p == ' ') {
      ++p;
      continue;
    }
    v.push_back(static_cast<u8>(std::stoi(std::string(p, 2), nullptr, 16)));
    p += 2;
  }
  return v;
}

// The break request as the debugger would raise it.
bool g_break = false;
u32 break_bits() { return g_break ? velt::kDbgBreakBit : 0; }

// Keys e0..e6 (or more) of the long layout in a tree of two levels:
// root [e3] over [e0 e1 e2] and [e4 e5 e6]; ei has data seek 16 (i + 1).
struct two_levels {
  index_file ix{true};
  std::vector<tkey> keys;
  explicit two_levels(std::vector<tkey> k = {}) : keys(std::move(k)) {
    for (u32 i = 0; keys.size() < 7; ++i) keys.push_back(tkey{{'A', 'A'}, 0, i});
    for (size_t i = 0; i < keys.size(); ++i) {
      trec r(keys[i]);
      binsert(ix.b, r.bytes, static_cast<i32>(16 * (i + 1)));
    }
  }
  i32 root() const { return velt_test::tree_walk(ix).root; }
  i32 child(int i) const {
    velt_test::tree_walk w(ix);
    return w.pages.at(w.root).downs[i];
  }
  int seek(const tkey &k, int mode, u32 len) {
    trec r(k);
    return bseek(ix.b, mode, r.bytes, len, true);
  }
};

TEST(BtFormat, NewIndexHeaderAndFirstPage) {
  index_file ix;
  ASSERT_EQ(ix.created, kBtKeyCreated);
  std::vector<u8> want(0xE00, 0);
  // version 1, age 3 (three header writes), no free page, eofseek 0xE00,
  // page size 0x800, one key; key 0: root 0x600, three segments, K = 8.
  std::vector<u8> head = from_hex(
      "0100 0300 00000000 000e0000 0008 01 00"
      "00060000 00 03 0800 01020000 02020200 42040400");
  std::copy(head.begin(), head.end(), want.begin());
  want[0x606] = 1;  // the root: an empty leaf of age 1
  EXPECT_EQ(ix.bytes(0, 0x1000), want);
}

TEST(BtKeys, DefinitionsFoundAndMade) {
  index_file ix;
  bt_keydesc k1 = velt_test::test_key(false);
  k1.segs[0].poffs = 10;
  bt_keydesc k2{};
  k2.seg_cnt = 1;
  k2.segs[0] = {kSegPacked, 5, 20};
  ASSERT_EQ(bsetkey(ix.b, &k1, true), kBtKeyCreated);
  ASSERT_EQ(bsetkey(ix.b, &k2, true), kBtKeyCreated);
  EXPECT_EQ(k2.key_num, 2);
  EXPECT_EQ(k2.key_len, 5);
  EXPECT_EQ(ix.hdr_i32(kHdrEof), 0x600 + 3 * 0x800);
  for (int k = 0; k < 3; ++k) {
    const i32 root = ix.hdr_i32(kHdrKeys + k * kBtKeyEntry + kKeyRoot);
    EXPECT_EQ(root, 0x600 + k * 0x800);
    EXPECT_EQ(ix.bytes(root, 8), from_hex("00000000 0000 0100")) << k;
  }

  // The same description again selects key 2 and writes nothing.
  const i32 age = ix.bytes(kHdrAge, 2)[0];
  bt_keydesc again = k2;
  again.key_num = 0;
  EXPECT_EQ(bsetkey(ix.b, &again, false), kBtOk);
  EXPECT_EQ(again.key_num, 2);
  EXPECT_EQ(ix.b->key_idx, 2);
  EXPECT_EQ(ix.bytes(kHdrAge, 2)[0], age);

  bt_keydesc other = k2;
  other.segs[0].len = 6;
  EXPECT_EQ(bsetkey(ix.b, &other, false), kBtNoKey);
  EXPECT_EQ(ix.b->status, kBtNoKey);

  for (u16 off = 30; velt::bt::key_count(ix.f) < kBtMaxKeys; ++off) {
    other.segs[0].poffs = off;
    ASSERT_EQ(bsetkey(ix.b, &other, true), kBtKeyCreated);
  }
  other.segs[0].poffs = 99;
  EXPECT_EQ(bsetkey(ix.b, &other, true), kBtNoKey);
}

// An access block on an in-memory header with one key of these segments.
struct key_setup {
  bt_file f{};
  bfid b{};
  explicit key_setup(std::initializer_list<bt_seg> segs) {
    f.hdr[kHdrKeyCount] = 1;
    u8 *e = f.hdr + kHdrKeys;
    u16 len = 0;
    for (const bt_seg &s : segs) {
      u8 *seg = e + kKeySegs + e[kKeySegCnt]++ * kBtSegEntry;
      seg[kSegType] = s.type;
      seg[kSegLen] = s.len;
      velt::put_u16le(seg + kSegOffset, s.poffs);
      len = static_cast<u16>(len + s.len);
    }
    velt::put_u16le(e + kKeyLen, len);
    b.file = &f;
    b.key_idx = 0;
  }
};

TEST(BtKeys, Comparison) {
  struct {
    const char *what;
    u8 type, len;
    const char *a, *b;  // hex
    int sign;
  } cases[] = {
      {"alpha bytes are unsigned: a after B", kSegAlpha, 1, "61", "42", 1},
      {"alpha, first byte decides", kSegAlpha, 3, "414243", "414244", -1},
      {"signed 2-byte 0xFFFF before 1", kSegBinary, 2, "ffff", "0100", -1},
      {"unsigned 2-byte 0xFFFF after 1", kSegBinary | kSegUnsigned, 2, "ffff", "0100", 1},
      {"signed 1-byte", kSegBinary, 1, "ff", "01", -1},
      {"signed 4-byte", kSegBinary, 4, "00000080", "00000000", -1},
      {"unsigned 4-byte", kSegBinary | kSegUnsigned, 4, "00000080", "00000000", 1},
      {"4-byte by value, not by bytes", kSegBinary, 4, "00010000", "ff000000", 1},
      {"descending alpha", kSegAlpha | kSegDescending, 1, "61", "42", -1},
      {"descending binary", kSegBinary | kSegDescending, 2, "ffff", "0100", 1},
      {"packed +5 after -7", kSegPacked, 3, "00005c", "00007d", 1},
      {"packed by value", kSegPacked, 2, "012c", "100c", -1},
      {"other kinds compare equal", 5, 2, "0102", "0304", 0},
  };
  for (const auto &c : cases) {
    key_setup k({{c.type, c.len, 0}});
    std::vector<u8> a = from_hex(c.a), b = from_hex(c.b);
    int r = bkeycmp(&k.b, a.data(), 1, b.data());
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.what;
  }

  // A binary segment of another length is a system error and counts as equal.
  velt_test::sys_errors errors;
  key_setup odd({{kSegBinary, 3, 0}});
  const u8 x[3] = {1, 2, 3}, y[3] = {3, 2, 1};
  EXPECT_EQ(bkeycmp(&odd.b, x, 1, y), 0);
  EXPECT_EQ(errors.texts, std::vector<std::string>{"bt bkeycmp, invalid switch case"});

  // Only the segments asked for count.
  key_setup two({{kSegAlpha, 1, 0}, {kSegAlpha, 1, 1}});
  const u8 p[2] = {'a', 'x'}, q[2] = {'a', 'y'};
  EXPECT_EQ(bkeycmp(&two.b, p, 1, q), 0);
  EXPECT_LT(bkeycmp(&two.b, p, 2, q), 0);
  EXPECT_LT(bkeycmp(&two.b, p, 9, q), 0);  // at most the key's segments
}

// The word-at-a-time compares and copy of the leaf step answer as memcmp
// and memcpy do at every length a key has up to 40 bytes and every place
// of the first difference, either way round (the last word of a length
// overlaps the one before it).
TEST(BtKeys, WordCompareAndCopyAnswerAsTheLibraryDoes) {
  u8 x[48], y[48];
  for (u32 n = 0; n <= 40; ++n) {
    for (u32 i = 0; i < n; ++i) x[i] = static_cast<u8>(0x31 + 7 * i);
    std::memcpy(y, x, n);
    EXPECT_TRUE(velt::bt::same_bytes(x, y, n)) << n;
    EXPECT_FALSE(velt::bt::bytes_before(x, y, n)) << n;
    for (u32 d = 0; d < n; ++d) {
      for (const u8 other : {u8{0x00}, u8{0xFF}}) {
        std::memcpy(y, x, n);
        y[d] = other;
        // Bytes after the difference that order the other way.
        for (u32 i = d + 1; i < n; ++i) y[i] = static_cast<u8>(other == 0 ? 0xFF : 0x00);
        SCOPED_TRACE(testing::Message() << "length " << n << ", difference at " << d << ", " << int(other));
        EXPECT_FALSE(velt::bt::same_bytes(x, y, n));
        EXPECT_EQ(velt::bt::bytes_before(x, y, n), std::memcmp(x, y, n) < 0);
        EXPECT_EQ(velt::bt::bytes_before(y, x, n), std::memcmp(y, x, n) < 0);
      }
    }
    u8 to[48] = {};
    velt::bt::copy_key(to, x, n);
    EXPECT_EQ(std::memcmp(to, x, n), 0) << n;
    EXPECT_EQ(to[n], 0) << n;
  }
}

TEST(BtKeys, Building) {
  struct {
    const char *what;
    bool pad, packed;
    u32 length;
    const char *key;  // the 8 key bytes, hex
    int filled;
  } cases[] = {
      {"a short value is padded with zeros", true, true, 3, "6162630000 000000", 1},
      {"unpadded, the segment comes from the source", false, true, 3, "6162636465 000000", 1},
      {"a value of both segments", true, true, 8, "6162636465 666768", 2},
      {"the second segment begun", true, true, 6, "6162636465 660000", 2},
      {"at the record offsets", true, false, kBtWholeRecord, "6364656667 616263", 2},
      {"a record's key cut after its sixth byte", true, false, 6, "6364656667 610000", 2},
      {"a record's key of its first segment", true, false, 5, "6364656667 000000", 1},
      {"nothing given", true, true, 0, "0000000000 000000", 0},
  };
  for (const auto &c : cases) {
    bt_file f{};
    f.hdr[kHdrKeyCount] = 1;
    u8 *e = f.hdr + kHdrKeys;
    e[kKeySegCnt] = 2;
    velt::put_u16le(e + kKeyLen, 8);
    const u8 segs[] = {kSegAlpha, 5, 2, 0, kSegAlpha, 3, 0, 0};  // "cdefg" and "abc" of a record
    std::memcpy(e + kKeySegs, segs, sizeof segs);
    pad_partial_keys = c.pad;
    u8 out[8] = {};
    EXPECT_EQ(getlkey(&f, 0, "abcdefgh", c.length, out, c.packed), c.filled) << c.what;
    EXPECT_EQ(std::vector<u8>(out, out + 8), from_hex(c.key)) << c.what;
  }
  pad_partial_keys = true;
}

TEST(BtPages, AgeCheckSeesAnotherWriter) {
  index_file ix;
  trec r1(tkey{{'A', 'A'}, 1, 1});
  ASSERT_EQ(binsert(ix.b, r1.bytes, 16), kBtOk);
  std::vector<u8> buf(kBtPageSize);
  page_ref ref{buf.data(), static_cast<u32>(kBtPageSize), 0, 0, kRefPage};
  bool changed = false;
  ASSERT_TRUE(biread(ix.b, &ref, kBtHdrArea, &changed));
  EXPECT_TRUE(changed);
  ASSERT_TRUE(biread(ix.b, &ref, kBtHdrArea, &changed));
  EXPECT_FALSE(changed);

  // Another open of the file (another slot) adds an entry to the page.
  int st;
  bt_file *f2 = bopen(&st, ix.path.c_str(), 0);
  ASSERT_EQ(st, kBtOk);
  bfid *b2 = baccess(&st, f2, 0);
  bsetkeyN(b2, 0);
  trec r2(tkey{{'A', 'A'}, 1, 2});
  ASSERT_EQ(binsert(b2, r2.bytes, 32), kBtOk);
  ASSERT_TRUE(biread(ix.b, &ref, kBtHdrArea, &changed));
  EXPECT_TRUE(changed);
  EXPECT_EQ(velt::bt::count(buf.data()), 2);
  bdeaccess(b2);
  bclose(f2);
}

TEST(BtPages, VerificationBeforeWrite) {
  index_file ix;  // K = 8, the file 0xE00 bytes long
  struct {
    const char *what;
    std::vector<i32> downs;  // n + 1 (all 0: a leaf)
    std::vector<i32> dseeks;
    std::vector<std::string> errors;
  } cases[] = {
      {"a sound leaf", {0, 0, 0, 0}, {16, 32, 48}, {}},
      {"one pair of equal data seeks is accepted", {0, 0, 0, 0}, {16, 16, 48}, {}},
      {"a second pair is not", {0, 0, 0, 0, 0}, {16, 16, 48, 48}, {"Duplicate dseeks at 1536 (" + ix.path + ")"}},
      {"a link past the end", {0x100, 0x1000, 0x200}, {16, 32}, {"bad downlink"}},
      {"a link to the page itself", {0x100, 0x600, 0x200}, {16, 32}, {"recursive index structure"}},
      {"two equal links", {0x100, 0x100, 0x200}, {16, 32}, {"Duplicate downlinks at 1536 (" + ix.path + ")"}},
      {"the last link is not examined", {0x100, 0x200, 0x5000}, {16, 32}, {}},
  };
  for (const auto &c : cases) {
    std::vector<u8> page(kBtPageSize, 0);
    const int n = static_cast<int>(c.dseeks.size());
    velt::put_u16le(page.data() + kPgCount, static_cast<u16>(n));
    for (int i = 0; i <= n; ++i) velt::put_u32le(page.data() + 8 + 16 * i, static_cast<u32>(c.downs[i]));
    for (int i = 0; i < n; ++i) velt::put_u32le(page.data() + 12 + 16 * i, static_cast<u32>(c.dseeks[i]));
    velt_test::sys_errors errors;
    chk_page(ix.b, page.data(), kBtHdrArea);
    EXPECT_EQ(errors.texts, c.errors) << c.what;
    vfy_io = false;
    chk_page(ix.b, page.data(), kBtHdrArea);
    vfy_io = true;
    EXPECT_EQ(errors.texts, c.errors) << c.what << ", unverified";
  }
}

// A page of n entries with the given links (n + 1 down links, all 0 for
// a leaf), laid out for K = 8.
std::vector<u8> links_page(const std::vector<i32> &downs, const std::vector<i32> &dseeks) {
  std::vector<u8> page(kBtPageSize, 0);
  const int n = static_cast<int>(dseeks.size());
  velt::put_u16le(page.data() + kPgCount, static_cast<u16>(n));
  for (int i = 0; i <= n; ++i) velt::put_u32le(page.data() + 8 + 16 * i, static_cast<u32>(downs[i]));
  for (int i = 0; i < n; ++i) velt::put_u32le(page.data() + 12 + 16 * i, static_cast<u32>(dseeks[i]));
  return page;
}

TEST(BtPages, VerificationReportsEachDuplicatePairInValueOrder) {
  index_file ix;  // K = 8, the file 0xE00 bytes long, the page at 1536
  const std::string downs = "Duplicate downlinks at 1536 (" + ix.path + ")";
  const std::string dseeks = "Duplicate dseeks at 1536 (" + ix.path + ")";
  const std::vector<i32> leaf(8, 0);
  struct {
    const char *what;
    std::vector<i32> downs;
    std::vector<i32> dseeks;
    std::vector<std::string> errors;
  } cases[] = {
      {"no pair", leaf, {64, 16, 48, 32}, {}},
      {"one pair of data seeks, apart", leaf, {16, 32, 48, 16}, {}},
      {"two pairs of data seeks", leaf, {48, 16, 48, 16}, {dseeks}},
      {"three equal data seeks", leaf, {16, 48, 16, 16}, {dseeks}},
      {"three pairs of data seeks", leaf, {64, 16, 64, 32, 16, 32}, {dseeks, dseeks}},
      {"four equal data seeks", leaf, {7, 7, 7, 7}, {dseeks, dseeks}},
      {"one pair of down links", {0x100, 0x200, 0x100, 0x300}, {16, 32, 48}, {downs}},
      {"two pairs of down links", {0x200, 0x100, 0x200, 0x100, 0x700}, {16, 32, 48, 64}, {downs, downs}},
      {"three pairs of down links",
       {0x300, 0x100, 0x200, 0x300, 0x100, 0x200, 0x700},
       {1, 2, 3, 4, 5, 6},
       {downs, downs, downs}},
      {"down links before data seeks at one place",
       {0x500, 0x500, 0x100, 0x100, 0x700},
       {900, 900, 10, 10},
       {downs, downs, dseeks}},
      {"the higher values reported later",
       {0x300, 0x100, 0x300, 0x200, 0x300, 0x700},
       {9, 5, 5, 7, 5},
       {dseeks, downs, downs}},
      {"both kinds, three pairs each",
       {0x400, 0x100, 0x400, 0x100, 0x200, 0x200, 0x700},
       {30, 30, 20, 20, 10, 10},
       {downs, downs, dseeks, downs, dseeks}},
  };
  for (const auto &c : cases) {
    const std::vector<u8> page = links_page(c.downs, c.dseeks);
    velt_test::sys_errors errors;
    chk_page(ix.b, page.data(), kBtHdrArea);
    EXPECT_EQ(errors.texts, c.errors) << c.what;
  }
}

TEST(BtHeader, InUseMarkerStopsLockedOperations) {
  two_levels t;
  t.ix.patch(kHdrInUse, {1});
  trec r(t.keys[2]);
  const std::string text = "File closed while a transaction was in progress - please check integrity";
  struct {
    const char *what;
    int (*op)(bfid *, const trec &);
  } ops[] = {
      {"insert",
       [](bfid *b, const trec &) {
         return binsert(b, trec(tkey{{'Z', 'Z'}, 0, 0}).bytes, 999);
       }},
      {"delete", [](bfid *b, const trec &rec) { return bdelete(b, rec.bytes, 48); }},
      {"first", [](bfid *b, const trec &) { return bfirst(b); }},
      {"next", [](bfid *b, const trec &) { return bnext(b); }},
  };
  for (const auto &o : ops) {
    soft_errors soft;
    EXPECT_EQ(o.op(t.ix.b, r), kBtSysErr) << o.what;
    EXPECT_EQ(soft.texts, std::vector<std::string>{text}) << o.what;
    EXPECT_EQ(get_lock(t.ix.f->handle, 0), nullptr) << o.what << ": the header lock is released";
  }
  {
    // Searches are not affected, not even a miss, which is looked at again
    // under the lock.
    soft_errors soft;
    EXPECT_EQ(t.seek(t.keys[2], kSeekEqual, 255), kBtOk);
    EXPECT_EQ(t.ix.b->dseek, 48);
    EXPECT_EQ(t.seek(tkey{{'Z', 'Z'}, 0, 0}, kSeekEqual, 255), kBtNotFound);
    EXPECT_EQ(soft.texts, std::vector<std::string>{});
  }

  vfy_io = false;
  EXPECT_EQ(ops[0].op(t.ix.b, r), kBtOk);
  vfy_io = true;
}

// A step whose page changed searches again from the header, and the
// in-use marker found there stops it as the lock would have.
TEST(BtHeader, InUseMarkerStopsAStepThatSearchesAgain) {
  two_levels t;
  ASSERT_EQ(bfirst(t.ix.b), kBtOk);
  ASSERT_EQ(binsert(t.ix.b, trec(tkey{{'Z', 'Z'}, 0, 0}).bytes, 999), kBtOk);
  t.ix.patch(kHdrInUse, {1});
  soft_errors soft;
  EXPECT_EQ(bnext(t.ix.b), kBtSysErr);
  EXPECT_EQ(soft.texts,
            std::vector<std::string>{"File closed while a transaction was in progress - please check integrity"});
  EXPECT_EQ(get_lock(t.ix.f->handle, 0), nullptr) << "the header lock is released";
}

TEST(BtHeader, LockerRecordedWithTracking) {
  for (bool track : {false, true}) {
    index_file ix;
    if (track) ix.f->flags |= kBtTrackLocks;
    std::memcpy(com->user_id, "QRS", 3);
    trec r(tkey{{'A', 'A'}, 0, 1});
    ASSERT_EQ(binsert(ix.b, r.bytes, 16), kBtOk);
    EXPECT_EQ(static_cast<u32>(ix.hdr_i32(kHdrLocker)), track ? (vev_session_no() | kLockerBit) : 0u);
    char uid[3] = {};
    EXPECT_EQ(vev_session_user(vev_session_no(), uid), track);
    if (track) {
      EXPECT_EQ(std::string(uid, 3), "QRS");
      velt::session_unregister();
    }
  }
}

TEST(BtHeader, InvalidHeadersOpenWithStatus3) {
  struct {
    const char *what;
    u32 off;
    std::vector<u8> bytes;
  } cases[] = {
      {"version 2", kHdrVersion, {2, 0}},
      {"page size 0x400", kHdrPageSize, {0, 4}},
      {"17 keys", kHdrKeyCount, {17}},
      {"key length not the sum of its segments", kHdrKeys + kKeyLen, {9, 0}},
      {"no segments", kHdrKeys + kKeySegCnt, {0}},
      {"a root between pages", kHdrKeys + kKeyRoot, {1, 6, 0, 0}},
      {"eofseek inside the header area", kHdrEof, {0, 1, 0, 0}},
      {"a free page past the end", kHdrFree, {0, 0x16, 0, 0}},
  };
  for (const auto &c : cases) {
    index_file ix;
    ix.patch(c.off, c.bytes);
    int st = -1;
    bt_file *f = bopen(&st, ix.path.c_str(), 0);
    EXPECT_EQ(st, kBtNoFile) << c.what;
    ASSERT_NE(f, nullptr) << c.what;
    EXPECT_EQ(velt::get_u16le(f->hdr + kHdrVersion), 0xFFFF) << c.what;
    bclose(f);
  }

  std::string dir = velt_test::scratch_dir();
  int st = -1;
  EXPECT_EQ(bopen(&st, (dir + "/missing.key").c_str(), 0), nullptr);
  EXPECT_EQ(st, kBtNoFile);
  soft_errors soft;
  EXPECT_EQ(bopen(&st, dir.c_str(), kBtCreate), nullptr);  // a directory
  EXPECT_EQ(st, kBtSysErr);
  EXPECT_EQ(soft.texts.size(), 1u);
  rmdir(dir.c_str());
}

// An operation whose header lock cannot be taken is not carried out: 24.
TEST(BtHeader, LockNotTakenGives24) {
  two_levels t;
  int st;
  bt_file *f2 = bopen(&st, t.ix.path.c_str(), 0);
  bfid *holder = baccess(&st, f2, 0);
  ASSERT_TRUE(block(holder, false));  // another slot of this process holds it
  velt::lock_retry_ms = 1;
  velt::dbg_ctl_bits_point = break_bits;
  g_break = true;
  trec r(t.keys[1]);
  struct {
    const char *what;
    int (*op)(bfid *, const trec &);
  } ops[] = {
      {"insert", [](bfid *b, const trec &rec) { return binsert(b, rec.bytes, 999); }},
      {"delete", [](bfid *b, const trec &rec) { return bdelete(b, rec.bytes, 32); }},
      {"move", [](bfid *b, const trec &rec) { return bmove_rec(b, rec.bytes, 32, 40); }},
      {"first", [](bfid *b, const trec &) { return bfirst(b); }},
      {"next", [](bfid *b, const trec &) { return bnext(b); }},
  };
  const std::vector<u8> before = t.ix.bytes(0, t.ix.file_size());
  for (const auto &o : ops) {
    velt_test::sys_errors errors;
    EXPECT_EQ(o.op(t.ix.b, r), kBtSysErr) << o.what;
    EXPECT_EQ(errors.texts, std::vector<std::string>{"unable to lock header for " + t.ix.path + " - errno = 4"})
        << o.what;
  }
  EXPECT_EQ(t.ix.bytes(0, t.ix.file_size()), before);
  g_break = false;
  velt::dbg_ctl_bits_point = nullptr;
  bunlock(holder, false);
  bdeaccess(holder);
  bclose(f2);
}

// A header that cannot be read again ends the operation with 12 and is
// never overwritten from an empty key table.
TEST(BtHeader, FailedRereadGives12) {
  two_levels t;
  t.ix.f->flags |= kBtTrackLocks;
  t.ix.patch(kHdrVersion, {7, 0});
  const std::vector<u8> before = t.ix.bytes(0, t.ix.file_size());
  trec r(t.keys[1]);
  struct {
    const char *what;
    int (*op)(bfid *, const trec &);
  } ops[] = {
      {"insert",
       [](bfid *b, const trec &) {
         return binsert(b, trec(tkey{{'Z', 'Z'}, 0, 0}).bytes, 999);
       }},
      {"delete", [](bfid *b, const trec &rec) { return bdelete(b, rec.bytes, 32); }},
      {"search", [](bfid *b, const trec &rec) { return bseek(b, kSeekEqual, rec.bytes, 255, true); }},
      {"first", [](bfid *b, const trec &) { return bfirst(b); }},
      {"next", [](bfid *b, const trec &) { return bnext(b); }},
      {"key definition",
       [](bfid *b, const trec &) {
         bt_keydesc d = velt_test::test_key(false);
         return bsetkey(b, &d, true);
       }},
  };
  for (const auto &o : ops) EXPECT_EQ(o.op(t.ix.b, r), kBtDamaged) << o.what;
  EXPECT_EQ(t.ix.bytes(0, t.ix.file_size()), before);
}

TEST(BtFirst, EmptyIndexIsTheEnd) {
  index_file ix;
  EXPECT_EQ(bfirst(ix.b), kBtEnd);
  EXPECT_EQ(ix.b->dseek, -1);
  trec r(tkey{{'A', 'A'}, 0, 1});
  ASSERT_EQ(binsert(ix.b, r.bytes, 16), kBtOk);
  ASSERT_EQ(bfirst(ix.b), kBtOk);
  EXPECT_EQ(ix.b->dseek, 16);
  ASSERT_EQ(bdelete(ix.b, r.bytes, 16), kBtOk);
  EXPECT_EQ(bfirst(ix.b), kBtEnd);
  EXPECT_EQ(ix.b->dseek, -1);  // not the deleted record's
}

// A partial key equal to a separator: "greater" goes on past every entry
// equal on the given segments.
TEST(BtSearch, PartialKeyModes) {
  const tkey aa{{'A', 'A'}, 0, 0}, bb{{'B', 'B'}, 0, 0}, cc{{'C', 'C'}, 0, 0};
  std::vector<tkey> keys;
  for (u32 i = 0; i < 3; ++i) keys.push_back(tkey{{'A', 'A'}, 0, i});
  for (u32 i = 0; i < 4; ++i) keys.push_back(tkey{{'B', 'B'}, 0, i});
  two_levels t(keys);  // root [BB/0] over [AA AA AA] and [BB BB BB]
  ASSERT_EQ(velt_test::tree_walk(t.ix).pages.at(t.root()).dseeks, std::vector<i32>{64});
  struct {
    const char *what;
    tkey key;
    int mode;
    u32 len;
    int status;
    i32 dseek;
  } cases[] = {
      {"equal finds the first of the equal entries", bb, kSeekEqual, 2, kBtOk, 64},
      {"equal or greater likewise", bb, kSeekAtOrAfter, 2, kBtOk, 64},
      {"greater than AA is the separator", aa, kSeekGreater, 2, kBtOk, 64},
      {"greater than BB: none", bb, kSeekGreater, 2, kBtNotFound, 0},
      {"greater than BB/0/1 on all segments", tkey{{'B', 'B'}, 0, 1}, kSeekGreater, 255, kBtOk, 96},
      {"greater than CC: none", cc, kSeekGreater, 2, kBtEnd, 0},
      {"a value of no segments: equal is the first entry", cc, kSeekEqual, 0, kBtOk, 16},
      {"likewise equal or greater", cc, kSeekAtOrAfter, 0, kBtOk, 16},
      {"greater runs to the end", cc, kSeekGreater, 0, kBtNotFound, 0},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(t.seek(c.key, c.mode, c.len), c.status) << c.what;
    if (c.status == kBtOk) {
      EXPECT_EQ(t.ix.b->dseek, c.dseek) << c.what;
    }
  }
  trec r(cc);
  ASSERT_EQ(binsert(t.ix.b, r.bytes, 128), kBtOk);
  EXPECT_EQ(t.seek(bb, kSeekGreater, 2), kBtOk);
  EXPECT_EQ(t.ix.b->dseek, 128);
}

// A position survives changes by another access path: next delivers the
// entry that now follows the current key value.
TEST(BtSearch, NextAfterTheEntryWasDeleted) {
  two_levels t;
  int st;
  bt_file *f2 = bopen(&st, t.ix.path.c_str(), 0);
  bfid *other = baccess(&st, f2, 0);
  bsetkeyN(other, 0);
  ASSERT_EQ(t.seek(t.keys[2], kSeekEqual, 255), kBtOk);
  trec r2(t.keys[2]), r3(t.keys[3]);
  ASSERT_EQ(bdelete(other, r2.bytes, 48), kBtOk);
  ASSERT_EQ(bnext(t.ix.b), kBtOk);
  EXPECT_EQ(t.ix.b->dseek, 64);
  ASSERT_EQ(bdelete(other, r3.bytes, 64), kBtOk);  // the root's separator
  ASSERT_EQ(bnext(t.ix.b), kBtOk);
  EXPECT_EQ(t.ix.b->dseek, 80);

  // A rewrite onto a key that exists is refused and deletes nothing.
  trec r4(t.keys[4]), r5(t.keys[5]);
  EXPECT_EQ(breinsert(t.ix.b, r4.bytes, r5.bytes, 80, 200), kBtDuplicate);
  EXPECT_EQ(t.seek(t.keys[4], kSeekEqual, 255), kBtOk);
  EXPECT_EQ(t.ix.b->dseek, 80);
  bdeaccess(other);
  bclose(f2);
}

// Damaged links end a walk with 12 instead of looping.
TEST(BtDamage, CyclesAndMissingLinks) {
  struct {
    const char *what;
    u32 off;           // the root's field patched
    bool root_itself;  // it then names the root, else the root's first child
  } cases[] = {
      {"the root's parent is its child", kPgParent, false},
      {"the root's first link is the root", kPgEntries, true},
  };
  for (const auto &c : cases) {
    two_levels t;
    const i32 target = c.root_itself ? t.root() : t.child(0);
    std::vector<u8> v(4);
    velt::put_u32le(v.data(), static_cast<u32>(target));
    t.ix.patch(static_cast<u32>(t.root()) + c.off, v);
    EXPECT_EQ(t.seek(t.keys[1], kSeekEqual, 255), kBtDamaged) << c.what;
    EXPECT_EQ(binsert(t.ix.b, trec(tkey{{'0', '0'}, 0, 0}).bytes, 999), kBtDamaged) << c.what;
    EXPECT_EQ(bfirst(t.ix.b), kBtDamaged) << c.what;
  }

  // A leaf whose parent does not list it: next cannot climb from it.
  two_levels t;
  std::vector<u8> v(4);
  velt::put_u32le(v.data(), static_cast<u32>(t.child(0)));
  t.ix.patch(static_cast<u32>(t.child(1)) + kPgParent, v);
  ASSERT_EQ(t.seek(t.keys[6], kSeekEqual, 255), kBtOk);
  EXPECT_EQ(bnext(t.ix.b), kBtDamaged);

  // A page with more entries than it can hold.
  two_levels u;
  u.ix.patch(static_cast<u32>(u.root()) + kPgCount, {9, 0});
  EXPECT_EQ(u.seek(u.keys[1], kSeekEqual, 255), kBtDamaged);
}

// A free-page list that leads back into itself: the page reached a second
// time is in use by then; the list is dropped (a soft error naming the
// file) and pages come from the end of the file, the tree stays whole.
TEST(BtDamage, AFreePageListThatRunsIntoAPageInUseIsDropped) {
  index_file ix(true);
  std::vector<tkey> keys;
  for (u32 i = 0; i < 80; ++i) keys.push_back(tkey{{'A', 'A'}, 0, i});
  for (size_t i = 0; i < keys.size(); ++i) ASSERT_EQ(binsert(ix.b, trec(keys[i]).bytes, 16 * (i + 1)), kBtOk);
  for (size_t i = 0; i < 70; ++i) ASSERT_EQ(bdelete(ix.b, trec(keys[i]).bytes, 16 * (i + 1)), kBtOk);
  const std::vector<i32> free_pages = velt_test::tree_walk(ix).free_pages;
  ASSERT_GE(free_pages.size(), 2u);
  // The second free page leads back to the first.
  std::vector<u8> v(4);
  velt::put_u32le(v.data(), static_cast<u32>(free_pages[0]));
  ix.patch(static_cast<u32>(free_pages[1]) + kPgParent, v);
  soft_errors soft;
  for (size_t i = 0; i < 70; ++i) ASSERT_EQ(binsert(ix.b, trec(keys[i]).bytes, 16 * (i + 1)), kBtOk) << i;
  velt_test::tree_walk w(ix);
  EXPECT_EQ(w.fault, "");
  EXPECT_EQ(w.entries.size(), keys.size());
  ASSERT_EQ(soft.texts.size(), 1u);
  EXPECT_NE(soft.texts[0].find(ix.path + " - free page list broken at "), std::string::npos) << soft.texts[0];
  for (size_t i = 0; i < keys.size(); ++i)
    EXPECT_EQ(bseek(ix.b, kSeekEqual, trec(keys[i]).bytes, kBtWholeRecord, false), kBtOk) << i;
}

// An entry that is not in its page is never copied: the report of a bad
// copy, a record in skipnext.out under the data root, and 24.
TEST(BtDamage, NextIntoAnEmptyLeaf) {
  two_levels t;
  t.ix.patch(static_cast<u32>(t.child(1)) + kPgCount, {0, 0});
  // A data root of its own: other tests' reports go to theirs.
  const velt_test::scoped_data_root own(velt_test::scratch_dir());
  static std::string reported;
  velt::except_dump_point = [](const char *text, const velt::fault_info *) { reported = text; };
  const std::string out = std::string(velt::data_root()) + "/skipnext.out";
  struct stat st {};
  const off_t before = stat(out.c_str(), &st) == 0 ? st.st_size : 0;
  ASSERT_EQ(t.seek(t.keys[3], kSeekEqual, 255), kBtOk);  // the root's entry
  EXPECT_EQ(bnext(t.ix.b), kBtSysErr);
  velt::except_dump_point = nullptr;
  EXPECT_EQ(reported, "skipnext(1) threw exception\n");
  std::FILE *f = std::fopen(out.c_str(), "r");
  ASSERT_NE(f, nullptr);
  std::fseek(f, before, SEEK_SET);
  std::string record;
  for (int c; (c = std::fgetc(f)) != EOF;) record += static_cast<char>(c);
  std::fclose(f);
  for (const char *line : {"path        = 1\n", "place       = 0\n", "setlen      = 263\n", "curkeylen   = 255\n",
                           "bad dst     = 0\n", "bad src     = 1\n"})
    EXPECT_NE(record.find(line), std::string::npos) << line;
}

TEST(BtLockWait, TextNamesTheHolder) {
  std::string dir = velt_test::scratch_dir();
  const std::string path = dir + "/f";
  int slot = velt_open(path.c_str(), kVevRdWr | kVevCreate);
  std::memcpy(com->user_id, "XYZ", 3);
  vev_session_register();
  // A process that has ended: its registry entry is stale.
  pid_t gone = fork();
  if (gone == 0) _exit(0);
  waitpid(gone, nullptr, 0);
  char entry[512];
  velt::session_path(entry, sizeof entry, velt::data_root(), static_cast<u32>(gone));
  std::FILE *e = std::fopen(entry, "w");
  ASSERT_NE(e, nullptr);
  std::fputs("DED\n", e);
  std::fclose(e);

  struct {
    const char *what;
    int kind;
    u32 holder;  // the record header's link field, or the header's locker
    std::string text;
  } cases[] = {
      {"a record held by a registered session", kLockRecord, vev_session_no() | kLockerBit,
       "Waiting for lock held by XYZ in " + path},
      {"a session without an entry", kLockRecord, 1 | kLockerBit, "Waiting for lock held by session 1 in " + path},
      {"an ended session", kLockRecord, static_cast<u32>(gone) | kLockerBit,
       "Waiting for lock held by session " + std::to_string(gone) + " in " + path},
      {"a link without the holder bit", kLockRecord, 5, "Waiting for a lock in " + path + "..."},
      {"the index header's locker", kLockIndexHdr, vev_session_no() | kLockerBit,
       "Waiting for lock held by XYZ in " + path},
      {"the data header names nobody", kLockDataHdr, vev_session_no() | kLockerBit,
       "Waiting for a lock in " + path + "..."},
      {"nor does the analyser's lock", kLockAnalyser, vev_session_no() | kLockerBit,
       "Waiting for a lock in " + path + "..."},
  };
  for (const auto &c : cases) {
    std::vector<u8> bytes(kBtHdrLen + 100, 0);
    const u32 at = c.kind == kLockIndexHdr ? kHdrLocker : 100 + 4;  // the record lies at 100
    velt::put_u32le(bytes.data() + at, c.holder);
    velt_seek(slot, 0, 0);
    velt_write(slot, bytes.data(), static_cast<i32>(bytes.size()));
    velt_seek(slot, 100, 0);
    char text[257];
    EXPECT_TRUE(get_locker(slot, text, sizeof text, c.kind));
    EXPECT_EQ(text, c.text) << c.what;
    EXPECT_EQ(velt_seek(slot, 0, 1), 100) << c.what;
  }
  char small[11];
  get_locker(slot, small, sizeof small, kLockAnalyser);
  EXPECT_STREQ(small, "Waiting fo");
  velt::session_unregister();
  unlink(entry);
  velt_close(slot);
  unlink(path.c_str());
  rmdir(dir.c_str());
}

TEST(BtLockWait, StatusLineFitsTheTerminal) {
  static std::vector<std::string> shown;
  velt::bt_stat_line_point = [](const char *text) { shown.push_back(text != nullptr ? text : "<removed>"); };
  struct {
    u32 cols;
    const char *text;
    const char *shown;
  } cases[] = {
      {40, "Waiting for a lock in /d/t.key...", "Waiting for a lock in /d/t.key..."},
      {30, "Waiting for a lock in /data/app/Data/file.key...", "Waiting for a lock in /.../fil"},
      {40, "Waiting for a lock in /data/app/Data/file.key...", "Waiting for a lock in /.../file.key..."},
      {20, "Waiting for a lock in file.key...", "Waiting for a lock i"},
      {0, "no terminal width: as it is", "no terminal width: as it is"},
  };
  const u32 cols = com->trm_cols;
  for (const auto &c : cases) {
    shown.clear();
    com->trm_cols = c.cols;
    bt_upd_stat(c.text);
    bt_upd_stat(nullptr);
    EXPECT_EQ(shown, (std::vector<std::string>{c.shown, "<removed>"})) << c.text;
  }
  com->trm_cols = cols;
  velt::bt_stat_line_point = nullptr;
}

TEST(BtSettings, FromTheEnvironment) {
  struct {
    const char *part_seg;
    const char *verify_io;
    bool pad, verify;
  } cases[] = {
      {nullptr, nullptr, true, true},
      {"1", "0", false, false},
      {"", "1", false, true},
      {nullptr, "01", true, false},
  };
  for (const auto &c : cases) {
    c.part_seg ? setenv("VELT_PART_SEG", c.part_seg, 1) : unsetenv("VELT_PART_SEG");
    c.verify_io ? setenv("VELT_VERIFY_IO", c.verify_io, 1) : unsetenv("VELT_VERIFY_IO");
    EXPECT_TRUE(binit());
    EXPECT_EQ(pad_partial_keys, c.pad);
    EXPECT_EQ(vfy_io, c.verify);
  }
  unsetenv("VELT_PART_SEG");
  unsetenv("VELT_VERIFY_IO");
  binit();
}

}  // namespace bt_page_test
}  // namespace
