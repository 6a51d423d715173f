// Record access with key maintenance against a model: variable-length
// records under four keys, adds, rewrites that change the length, deletes,
// close and reopen; the failed add that must leave no trace; null keys;
// record locks between two accesses; preload.
#include "native/brf.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "native/testing/dat_testing.h"
#include "native/vev.h"
#include "native/vev_flat.h"

namespace {
namespace brf_test {

using velt_test::dat_file;

// The record: key 0 the 8 characters at 0 (unique); key 1 an unsigned
// 4-byte number at 8 (duplicates; 0 is null); key 2 two characters at 12
// (duplicates); key 3 the 8 characters at 14 (unique); then filler.
constexpr u32 kMinLen = 22;

bt_keydesc key_desc(int k) {
  bt_keydesc d{};
  const bt_seg primary{kSegAlpha, 8, 0};
  switch (k) {
    case 0:
      d.seg_cnt = 1;
      d.segs[0] = primary;
      break;
    case 1:
      d.seg_cnt = 2;
      d.segs[0] = {static_cast<u8>(kSegBinary | kSegUnsigned), 4, 8};
      d.segs[1] = primary;
      break;
    case 2:
      d.seg_cnt = 2;
      d.segs[0] = {kSegAlpha, 2, 12};
      d.segs[1] = primary;
      break;
    default:
      d.seg_cnt = 1;
      d.segs[0] = {kSegAlpha, 8, 14};
      break;
  }
  return d;
}
constexpr u16 kOwnLen[4] = {8, 4, 2, 8};

// Key 1 leaves its null values (the zeros of the null record) out; the
// other keys index every record.
void declare(vev_access *a, bool create) {
  static const u8 null_rec[kMinLen] = {};
  for (int k = 0; k < 4; ++k) {
    bt_keydesc d = key_desc(k);
    const int st = brfsetkey(a, &d, create, k == 1, k == 1 ? null_rec : nullptr, kOwnLen[k]);
    ASSERT_TRUE(st == kVevOk || st == kBtKeyCreated) << k << " " << st;
  }
}

using record = std::vector<u8>;

std::string key_of(const record &r, int k) {
  switch (k) {
    case 0:
      return std::string(r.begin(), r.begin() + 8);
    case 1: {
      // Big-endian, so that the text orders as the number does.
      const u32 v = velt::get_u32le(r.data() + 8);
      std::string s(4, 0);
      for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(v >> (24 - 8 * i));
      return s + key_of(r, 0);
    }
    case 2:
      return std::string(r.begin() + 12, r.begin() + 14) + key_of(r, 0);
    default:
      return std::string(r.begin() + 14, r.begin() + 22);
  }
}

bool null_in(const record &r, int k) { return k == 1 && velt::get_u32le(r.data() + 8) == 0; }

struct model_run {
  std::mt19937 rng{12345};
  std::map<std::string, record> recs;  // by key 0
  u32 next_id = 0;

  std::string text8(u32 v, char lead) {
    char b[9];
    std::snprintf(b, sizeof b, "%c%07u", lead, v);
    return std::string(b, 8);
  }
  record make(const std::string &k0, const std::string &k3) {
    const u32 len = kMinLen + rng() % 200;
    record r(len);
    std::memcpy(r.data(), k0.data(), 8);
    velt::put_u32le(r.data() + 8, rng() % 8 == 0 ? 0 : rng() % 500);
    r[12] = static_cast<u8>('A' + rng() % 5);
    r[13] = static_cast<u8>('a' + rng() % 3);
    std::memcpy(r.data() + 14, k3.data(), 8);
    for (u32 i = kMinLen; i < len; ++i) r[i] = static_cast<u8>(rng());
    return r;
  }
  record fresh() {
    const u32 id = next_id++;
    return make(text8(id * 7919 % 1000003, 'K'), text8(id, 'U'));
  }

  // Every key read in order against the model.
  void check(vev_access *a) {
    for (int k = 0; k < 4; ++k) {
      SCOPED_TRACE("key " + std::to_string(k));
      std::vector<std::pair<std::string, const record *>> want;
      for (const auto &[k0, r] : recs)
        if (!null_in(r, k)) want.emplace_back(key_of(r, k), &r);
      std::sort(want.begin(), want.end());
      ASSERT_EQ(brfsetkeyN(a, k), kVevOk);
      std::vector<u8> buf(300);
      u32 len = 0;
      int st = brffirst(a, buf.data(), static_cast<u32>(buf.size()), &len);
      size_t i = 0;
      for (; st == kVevOk; ++i) {
        ASSERT_LT(i, want.size());
        ASSERT_EQ(record(buf.begin(), buf.begin() + len), *want[i].second) << i;
        st = brfnext(a, buf.data(), static_cast<u32>(buf.size()), &len);
      }
      EXPECT_EQ(st, kBtEnd);
      EXPECT_EQ(i, want.size());
    }
  }

  // Adds n new records, with a key 1 value that is never null when asked.
  void add(vev_access *a, int n, bool never_null = false) {
    for (int i = 0; i < n; ++i) {
      record r = fresh();
      if (never_null) velt::put_u32le(r.data() + 8, 1 + static_cast<u32>(i));
      ASSERT_EQ(brfput(a, r.data(), static_cast<u32>(r.size())), kVevOk);
      recs[key_of(r, 0)] = r;
    }
  }

  // Positions on the record of key 0 k0 with key 0 current.
  int seek(vev_access *a, const std::string &k0) {
    std::vector<u8> buf(300);
    u32 len;
    brfsetkeyN(a, 0);
    return brfseek(a, k0.data(), 8, kSeekEqual, buf.data(), static_cast<u32>(buf.size()), &len);
  }
};

// The open pair with its four keys declared (made, with create); alone:
// held as a file no other process can open (its header locks kept from one
// change to the next, its writes inside the files copies into their
// mappings, an insert taking the leaf its uniqueness search found).
void prepare(dat_file &d, bool alone, bool create) {
  ASSERT_NE(d.a, nullptr);
  brfrunhold(d.f, alone);
  d.a->packed = true;
  declare(d.a, create);
}

void four_keys(bool alone) {
  dat_file d(0, true);
  prepare(d, alone, true);
  model_run m;
  for (int i = 0; i < 10000; ++i) {
    record r = m.fresh();
    ASSERT_EQ(brfput(d.a, r.data(), static_cast<u32>(r.size())), kVevOk) << i;
    m.recs[key_of(r, 0)] = r;
  }
  m.check(d.a);

  // Rewrites that change the length and the other keys' values; then
  // deletes of every other record.
  std::vector<std::string> ids;
  for (const auto &[k0, r] : m.recs) ids.push_back(k0);
  for (size_t i = 0; i < ids.size(); i += 3) {
    record &old = m.recs[ids[i]];
    record r = m.make(ids[i], key_of(old, 3));
    ASSERT_EQ(m.seek(d.a, ids[i]), kVevOk);
    ASSERT_EQ(brfrewrite(d.a, r.data(), static_cast<u32>(r.size())), kVevOk) << i;
    old = r;
  }
  for (size_t i = 0; i < ids.size(); i += 2) {
    ASSERT_EQ(m.seek(d.a, ids[i]), kVevOk);
    ASSERT_EQ(brfdelete(d.a), kVevOk) << i;
    m.recs.erase(ids[i]);
  }
  m.check(d.a);

  d.close();
  d.open(0, true, false);
  prepare(d, alone, false);
  m.check(d.a);
  // New records take the freed space.
  const u32 size = d.size();
  for (int i = 0; i < 2000; ++i) {
    record r = m.fresh();
    ASSERT_EQ(brfput(d.a, r.data(), static_cast<u32>(r.size())), kVevOk);
    m.recs[key_of(r, 0)] = r;
  }
  EXPECT_EQ(d.size(), size);
  m.check(d.a);
  EXPECT_EQ(brfanal(d.path.c_str(), false), 1);
}

TEST(BrfModel, FourKeysFollowAddsRewritesDeletesAndReopen) { four_keys(false); }
TEST(BrfModel, FourKeysFollowAddsRewritesDeletesAndReopenOfAFileHeldAlone) { four_keys(true); }

// In a file held alone an insert takes the leaf and place that the add's
// uniqueness search found; after an add that failed past its search, and
// deletes that changed that leaf, a rewrite to the value searched for
// looks its place up again.
TEST(BrfModel, AnInsertLooksItsPlaceUpAgainOnceTheLeafOfTheLastSearchChanged) {
  dat_file d(0, true);
  prepare(d, true, true);
  model_run m;
  m.add(d.a, 40);
  static int data_slot;
  data_slot = d.f->slot;
  velt::vev_write_fault_point = [](int slot, i32) { return slot == data_slot ? ENOSPC : 0; };
  record lost = m.fresh();  // its key 3 value lies past every other
  EXPECT_NE(brfput(d.a, lost.data(), static_cast<u32>(lost.size())), kVevOk);
  velt::vev_write_fault_point = nullptr;
  std::vector<std::string> ids;
  for (const auto &[k0, r] : m.recs) ids.push_back(k0);
  for (size_t i = 1; i < ids.size(); i += 2) {
    ASSERT_EQ(m.seek(d.a, ids[i]), kVevOk);
    ASSERT_EQ(brfdelete(d.a), kVevOk);
    m.recs.erase(ids[i]);
  }
  record &old = m.recs[ids[0]];
  record r = old;
  std::memcpy(r.data() + 14, lost.data() + 14, 8);
  ASSERT_EQ(m.seek(d.a, ids[0]), kVevOk);
  ASSERT_EQ(brfrewrite(d.a, r.data(), static_cast<u32>(r.size())), kVevOk);
  old = r;
  m.check(d.a);
  EXPECT_EQ(brfanal(d.path.c_str(), false), 1);
}

TEST(BrfModel, ADuplicateInTheUniqueKeyLeavesNoTrace) {
  dat_file d(0, true);
  d.a->packed = true;
  declare(d.a, true);
  model_run m;
  for (int i = 0; i < 50; ++i) {
    record r = m.fresh();
    ASSERT_EQ(brfput(d.a, r.data(), static_cast<u32>(r.size())), kVevOk);
    m.recs[key_of(r, 0)] = r;
  }
  // A freed space of the new record's length first, so that reuse shows.
  record dup = m.make(m.text8(999999, 'K'), key_of(m.recs.begin()->second, 3));
  velt::put_u32le(dup.data() + 8, 7);
  ASSERT_EQ(brfsetkeyN(d.a, 0), kVevOk);
  const u32 size = d.size();
  EXPECT_EQ(brfput(d.a, dup.data(), static_cast<u32>(dup.size())), kBtDuplicate);
  EXPECT_EQ(d.a->ix->key_idx, 0) << "key 0 is still current";
  m.check(d.a);  // no entry in keys 1 and 2, none in key 0
  // The space is free again: a record of the same length reuses it.
  record r = m.fresh();
  r.resize(dup.size());
  const i32 freed = static_cast<i32>(size);
  ASSERT_EQ(brfput(d.a, r.data(), static_cast<u32>(r.size())), kVevOk);
  EXPECT_EQ(d.a->cur_pos, freed);
  m.recs[key_of(r, 0)] = r;
  m.check(d.a);
}

// A refused add leaves every byte of the data file as it was: no space
// appended and freed (a free record block), no deleted record reused (its
// age and data), whichever key holds the value already.
TEST(BrfModel, ARefusedAddLeavesTheDataFileAsItWas) {
  static const struct {
    const char *what;
    bool freed;  // a deleted record of the new record's length is there
    int key;     // the key whose value the new record repeats
  } cases[] = {
      {"appended, key 0 repeated", false, 0},
      {"appended, key 3 repeated", false, 3},
      {"reused, key 0 repeated", true, 0},
      {"reused, key 3 repeated", true, 3},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    dat_file d(0, true);
    d.a->packed = true;
    declare(d.a, true);
    model_run m;
    for (int i = 0; i < 20; ++i) {
      record r = m.fresh();
      ASSERT_EQ(brfput(d.a, r.data(), static_cast<u32>(r.size())), kVevOk);
      m.recs[key_of(r, 0)] = r;
    }
    const record &first = m.recs.begin()->second;
    record dup =
        c.key == 0 ? m.make(key_of(first, 0), m.text8(999999, 'U')) : m.make(m.text8(999999, 'K'), key_of(first, 3));
    if (c.freed) {
      record gone = m.fresh();
      gone.resize(dup.size());
      ASSERT_EQ(brfput(d.a, gone.data(), static_cast<u32>(gone.size())), kVevOk);
      ASSERT_EQ(brfdelete(d.a), kVevOk);
    }
    const std::vector<u8> before = d.bytes(0, d.size());
    EXPECT_EQ(brfput(d.a, dup.data(), static_cast<u32>(dup.size())), kBtDuplicate);
    EXPECT_EQ(d.bytes(0, d.size()), before);
    m.check(d.a);
  }
}

// A delete on a full disk, failed at each of its writes in turn (the disk
// then stays full: every later write that makes a file longer fails too),
// and on a free list that is damaged: it reports the status it ends with,
// and the pair stays sound without a key rebuild, the record wholly there
// under every key or wholly deleted.
TEST(BrfModel, ADeleteCutShortLeavesThePairSound) {
  static u32 writes, fail_at;
  velt::vev_write_fault_point = [](int slot, i32 count) {
    ++writes;
    if (fail_at == 0 || writes < fail_at) return 0;
    if (writes == fail_at) return ENOSPC;
    struct stat st;
    const int h = check_fd(slot);
    return h >= 0 && fstat(h, &st) == 0 && fd_cache[slot].pos + count > st.st_size ? ENOSPC : 0;
  };
  bool done = false;
  for (u32 n = 1; !done && n < 200; ++n) {
    SCOPED_TRACE("write " + std::to_string(n));
    dat_file d(0, true);
    d.a->packed = true;
    declare(d.a, true);
    model_run m;
    m.add(d.a, 30, true);
    // The file's first delete appends its free record block.
    const std::string k0 = std::next(m.recs.begin(), 7)->first;
    ASSERT_EQ(m.seek(d.a, k0), kVevOk);
    writes = 0;
    fail_at = n;
    const int st = brfdelete(d.a);
    fail_at = 0;
    done = writes < n;
    if (done) {
      EXPECT_EQ(st, kVevOk);
    } else {
      EXPECT_TRUE(st == kVevDiskFull || st == kVevSysErr || st == kVevShortWrite) << st;
    }
    // The record is there under every key, or under none.
    if (m.seek(d.a, k0) != kVevOk) m.recs.erase(k0);
    m.check(d.a);
    d.close();
    testing::internal::CaptureStdout();
    const int verdict = brfanal(d.path.c_str(), false);
    const std::string said = testing::internal::GetCapturedStdout();
    EXPECT_EQ(verdict, 1) << said;
  }
  EXPECT_TRUE(done);
  velt::vev_write_fault_point = nullptr;
  // A free list that leads onto a record: the delete says so and leaves
  // the record and its keys.
  dat_file d(0, true);
  d.a->packed = true;
  declare(d.a, true);
  model_run m;
  m.add(d.a, 5, true);
  std::vector<u8> hdr = d.bytes(0, 16);
  velt::put_u32le(hdr.data() + 8, kDatHdrLen);
  d.patch(0, hdr);
  const std::string k0 = m.recs.begin()->first;
  ASSERT_EQ(m.seek(d.a, k0), kVevOk);
  velt_test::soft_errors soft;
  EXPECT_EQ(brfdelete(d.a), kBtDamaged);
  EXPECT_EQ(m.seek(d.a, k0), kVevOk);
  m.check(d.a);
}

// A file of 3000 records with its keys, and a scan in key order ten
// records into it: the scan's status.
int scan_into_cut_file(dat_file &d, model_run &m, std::vector<u8> &buf, u32 *len) {
  d.a->packed = true;
  declare(d.a, true);
  m.add(d.a, 3000);
  if (brfsetkeyN(d.a, 0) != kVevOk) return -1;
  int st = brffirst(d.a, buf.data(), static_cast<u32>(buf.size()), len);
  for (int i = 0; i < 10 && st == kVevOk; ++i) st = brfnext(d.a, buf.data(), static_cast<u32>(buf.size()), len);
  return st;
}

// A short record rewritten in a fixed-length file by a process killed at
// each of the rewrite's writes in turn: the record reads back wholly old or
// wholly new (the new data, then zeros), never the new data over the old
// record's tail.
TEST(BrfModel, AShortRewriteKilledAtAnyWriteLeavesTheRecordOldOrNew) {
  constexpr u32 kLen = 32, kGiven = 10;
  static const std::vector<u8> old_rec(kLen, 'A');
  static std::vector<u8> new_rec;
  new_rec.assign(kLen, 0);
  std::memset(new_rec.data(), 'B', kGiven);
  bool done = false;
  for (u32 n = 1; !done && n < 20; ++n) {
    SCOPED_TRACE("killed at write " + std::to_string(n));
    dat_file d(kLen, false);
    ASSERT_GE(d.add(kLen, 'A'), 0);
    static u32 writes, kill_at;
    static int slot;
    writes = 0;
    kill_at = n;
    slot = d.f->slot;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      velt::vev_write_fault_point = [](int s, i32) {
        if (s == slot && ++writes == kill_at) _exit(9);
        return 0;
      };
      u8 buf[kLen];
      u32 len = 0;
      if (brffirst(d.a, buf, kLen, &len) != kVevOk) _exit(2);
      _exit(brfrewrite(d.a, new_rec.data(), kGiven) == kVevOk ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    const int code = WEXITSTATUS(status);
    ASSERT_TRUE(code == 0 || code == 9) << code;
    done = code == 0;
    d.close();
    d.open(kLen, false, false);
    std::vector<u8> got(kLen);
    u32 len = 0;
    ASSERT_EQ(brffirst(d.a, got.data(), kLen, &len), kVevOk);
    got.resize(len);
    EXPECT_TRUE(got == old_rec || got == new_rec) << std::string(got.begin(), got.end());
  }
  EXPECT_TRUE(done);
}

// Another program cuts the data file short while a scan in key order reads
// it through the file's mapping: the read beyond the new end gives the
// scan a status, not a signal, and says so; the scan has delivered only
// records the file still holds.
TEST(BrfModel, AScanOfAFileAnotherProgramCutsEndsWithAStatus) {
  dat_file d(0, true);
  model_run m;
  std::vector<u8> buf(300);
  u32 len = 0;
  int st = scan_into_cut_file(d, m, buf, &len);
  ASSERT_EQ(st, kVevOk);
  constexpr i32 kCut = 8192;
  ASSERT_EQ(std::system(("truncate -s " + std::to_string(kCut) + " '" + d.dat() + "'").c_str()), 0);
  velt_test::soft_errors soft;
  size_t more = 0;
  while ((st = brfnext(d.a, buf.data(), static_cast<u32>(buf.size()), &len)) == kVevOk) {
    EXPECT_LT(d.a->cur_pos, kCut);
    ++more;
  }
  EXPECT_EQ(st, kBtDamaged);
  EXPECT_LT(more, m.recs.size());
  ASSERT_FALSE(soft.texts.empty());
  EXPECT_EQ(soft.texts[0].rfind(d.dat() + " - cut short under its reader at ", 0), 0u) << soft.texts[0];
}

// The same with the index cut short under the scan, the pages the scan
// stands on gone: a status, not a signal, and a soft error naming it.
TEST(BrfModel, AScanOfAnIndexAnotherProgramCutsEndsWithAStatus) {
  dat_file d(0, true);
  model_run m;
  std::vector<u8> buf(300);
  u32 len = 0;
  int st = scan_into_cut_file(d, m, buf, &len);
  ASSERT_EQ(st, kVevOk);
  const std::string key = d.path + ".key";
  ASSERT_EQ(std::system(("truncate -s " + std::to_string(kBtHdrArea) + " '" + key + "'").c_str()), 0);
  velt_test::soft_errors soft;
  size_t more = 0;
  while ((st = brfnext(d.a, buf.data(), static_cast<u32>(buf.size()), &len)) == kVevOk) ++more;
  EXPECT_EQ(st, kBtShortRead);
  EXPECT_LT(more, m.recs.size());
  ASSERT_FALSE(soft.texts.empty());
  EXPECT_EQ(soft.texts[0].rfind(key + " - cut short under its reader at ", 0), 0u) << soft.texts[0];
}

TEST(BrfModel, NullKeysFromTheNullRecordAndKeysBuiltFromData) {
  dat_file d(0, true);
  d.a->packed = true;
  // Records first, keys declared afterwards: the new keys are built from
  // the data, without the null ones.
  model_run m;
  std::vector<record> rs;
  for (int i = 0; i < 40; ++i) rs.push_back(m.fresh());
  for (const record &r : rs) ASSERT_EQ(brfput(d.a, r.data(), static_cast<u32>(r.size())), kVevOk);
  for (const record &r : rs) m.recs[key_of(r, 0)] = r;
  declare(d.a, true);
  m.check(d.a);
  // A rewrite from null to not null and back keeps key 1 exact.
  const std::string id = m.recs.begin()->first;
  for (u32 v : {0u, 5u, 0u}) {
    record r = m.recs[id];
    velt::put_u32le(r.data() + 8, v);
    ASSERT_EQ(m.seek(d.a, id), kVevOk);
    ASSERT_EQ(brfrewrite(d.a, r.data(), static_cast<u32>(r.size())), kVevOk);
    m.recs[id] = r;
    m.check(d.a);
  }
  // With the null record's image: key 2 value "Aa" is null.
  d.close();
  d.open(0, true, false);
  d.a->packed = true;
  declare(d.a, false);
  record null_rec(kMinLen, 0);
  null_rec[12] = 'A';
  null_rec[13] = 'a';
  bt_keydesc k2 = key_desc(2);
  ASSERT_EQ(brfsetkey(d.a, &k2, false, true, null_rec.data(), kOwnLen[2]), kVevOk);
  record r = m.fresh();
  r[12] = 'A';
  r[13] = 'a';
  ASSERT_EQ(brfput(d.a, r.data(), static_cast<u32>(r.size())), kVevOk);
  ASSERT_EQ(brfsetkeyN(d.a, 2), kVevOk);
  std::vector<u8> buf(300);
  u32 len;
  int st = brffirst(d.a, buf.data(), 300, &len);
  for (; st == kVevOk; st = brfnext(d.a, buf.data(), 300, &len))
    EXPECT_NE(std::memcmp(buf.data(), r.data(), 8), 0) << "the null key has no entry";
  // A key that does not leave null values out indexes a key of zeros.
  record zeros = m.make(std::string(8, '\0'), m.text8(999999, 'Z'));
  ASSERT_EQ(brfput(d.a, zeros.data(), static_cast<u32>(zeros.size())), kVevOk);
  ASSERT_EQ(m.seek(d.a, std::string(8, '\0')), kVevOk);
  std::memcpy(zeros.data() + 14, m.text8(999998, 'Z').data(), 8);
  EXPECT_EQ(brfput(d.a, zeros.data(), static_cast<u32>(zeros.size())), kVevDupKey) << "and keeps it unique";
}

TEST(BrfLocks, ASecondAccessGetsTheDataAndStatus20) {
  dat_file d(0, true);
  d.a->packed = true;
  declare(d.a, true);
  model_run m;
  record r = m.fresh();
  ASSERT_EQ(brfput(d.a, r.data(), static_cast<u32>(r.size())), kVevOk);
  int st;
  vev_access *b = brfaccess(&st, d.f, 0, false);
  ASSERT_NE(b, nullptr);
  b->packed = true;
  std::vector<u8> buf(300);
  u32 len;
  d.a->lock_flags = kLkAsk;
  ASSERT_EQ(m.seek(d.a, key_of(r, 0)), kVevOk);
  EXPECT_TRUE(d.a->lock_flags & kLkHeld);
  b->lock_flags = kLkAsk;
  brfsetkeyN(b, 0);
  EXPECT_EQ(brfseek(b, r.data(), 8, kSeekEqual, buf.data(), 300, &len), kVevLocked);
  EXPECT_EQ(record(buf.begin(), buf.begin() + len), r);
  d.a->lock_flags |= kLkAsk;
  EXPECT_EQ(brflock(d.a, d.a->cur_pos), kVevLockHeld);
  brfunlock(d.a);
  b->lock_flags = kLkAsk;
  EXPECT_EQ(brfseek(b, r.data(), 8, kSeekEqual, buf.data(), 300, &len), kVevOk);
  brfdeaccess(b);
}

TEST(BrfPreload, AFileWithoutIndexIsReadFromMemory) {
  dat_file d;
  for (u32 i = 0; i < 5; ++i) d.add(3 + i, static_cast<u8>('a' + i));
  d.a->cur_rcd = 2;
  d.a->lock_flags = 0;
  ASSERT_EQ(brfdelete(d.a), kVevOk);
  vev_preload(d.a);
  ASSERT_NE(d.a->preload, nullptr);
  d.add(9, 'z');  // not in the preloaded image
  u8 buf[16];
  u32 len;
  ASSERT_EQ(brffirst(d.a, buf, sizeof buf, &len), kVevOk);
  std::string seen;
  while (brfnext(d.a, buf, sizeof buf, &len) == kVevOk) seen += static_cast<char>(buf[0]);
  EXPECT_EQ(seen, "abde");
  EXPECT_EQ(d.a->status, kVevEnd);
}

}  // namespace brf_test
}  // namespace
