// The data file format and its space: a new file's bytes, record space
// reused by length through the free record blocks, numbering and walking,
// flat files, and the upgrade of older versions.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "native/brf.h"
#include "native/testing/dat_testing.h"

namespace {
namespace vev_dat_test {

using velt_test::dat_file;

std::vector<u8> header_bytes(u16 flags, i32 rec_len, i32 free_list, i32 eod) {
  std::vector<u8> h(kDatHdrLen, 0);
  velt::put_u16le(h.data(), flags);
  velt::put_u16le(h.data() + 2, 2);
  velt::put_u32le(h.data() + 4, static_cast<u32>(rec_len));
  velt::put_u32le(h.data() + 8, static_cast<u32>(free_list));
  velt::put_u32le(h.data() + 12, static_cast<u32>(eod));
  return h;
}

TEST(DatFile, ANewFileIsExactlyItsHeader) {
  static const struct {
    i32 rec_len;
    bool keyed;
    u16 flags;
  } cases[] = {{0, false, 2}, {0, true, 2}, {100, true, 3}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.rec_len);
    dat_file d(c.rec_len, c.keyed);
    ASSERT_NE(d.a, nullptr);
    EXPECT_EQ(d.open_status, kVevNoFile) << "created";
    EXPECT_EQ(d.size(), 512u);
    EXPECT_EQ(d.bytes(0, 512), header_bytes(c.flags, c.rec_len, 0, 512));
    EXPECT_EQ(brfrcdcnt(d.a), 0);
    const i32 pos = d.add(c.rec_len > 0 ? c.rec_len : 7);
    EXPECT_EQ(pos, 512);
    EXPECT_EQ(d.a->cur_rcd, 0);
    const vev_rec r = d.rec_at(512);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.link, 512);
    EXPECT_EQ(r.number, 0);
  }
}

TEST(DatFile, FreedSpaceIsReusedByLength) {
  dat_file d;
  const i32 p1 = d.add(30);
  const i32 other = d.add(31);
  const i32 p2 = d.add(30);
  const i32 n2 = d.a->cur_rcd;
  ASSERT_EQ(vev_rcd_free(d.a, p1, false), kVevOk);
  ASSERT_EQ(vev_rcd_free(d.a, p2, false), kVevOk);
  // One free record block at the end of data, its slot 0 serving 30, the
  // later record at the head, linked to the earlier one.
  const i32 blk = d.hdr_i32(8);
  EXPECT_EQ(blk, p2 + 16 + 30);
  const vev_rec b = d.rec_at(blk);
  EXPECT_EQ(b.status, kRecWriting);
  EXPECT_EQ(b.len, kFrbBodyLen);
  EXPECT_EQ(d.hdr_i32(blk + 12 + 4), p2);
  EXPECT_EQ(velt::get_u16le(d.bytes(blk + 12 + 332, 2).data()), 30);
  EXPECT_EQ(d.rec_at(p2).status, kRecDeleted);
  EXPECT_EQ(d.rec_at(p2).link, p1);
  EXPECT_EQ(d.rec_at(p1).link, 0);

  const u32 size = d.size();
  EXPECT_EQ(d.add(30, 'y'), p2);
  EXPECT_EQ(d.a->cur_rcd, n2) << "a reused space keeps its number";
  EXPECT_EQ(d.rec_at(p2).age, 1);
  EXPECT_EQ(d.hdr_i32(blk + 12 + 4), p1);
  EXPECT_EQ(d.add(30, 'z'), p1);
  EXPECT_EQ(d.add(30), static_cast<i32>(size)) << "chain empty: appended";
  EXPECT_EQ(d.add(31), static_cast<i32>(size) + 46);
  (void)other;
}

// A deleted record whose header does not check (its record number or its
// link damaged) is not given to a new record: the add appends, the soft
// error names the place, and every record stays where its number says.
TEST(DatFile, ADeletedRecordWhoseHeaderDoesNotCheckIsNotReused) {
  static const struct {
    const char *what;
    i32 rec_len;
    u32 field;  // of the record header
    u32 value;
  } cases[] = {
      {"variable, number", 0, 8, 999},
      {"variable, link", 0, 4, 7},
      {"fixed, number", 30, 8, 999},
      {"fixed, link", 30, 4, 600},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    dat_file d(c.rec_len, c.rec_len > 0);
    std::vector<i32> at;
    for (int i = 0; i < 5; ++i) at.push_back(d.add(30, static_cast<u8>('a' + i)));
    ASSERT_EQ(vev_rcd_free(d.a, at[2], false), kVevOk);
    std::vector<u8> v(4);
    velt::put_u32le(v.data(), c.value);
    d.patch(static_cast<u32>(at[2]) + c.field, v);
    const u32 size = d.size();
    velt_test::soft_errors soft;
    EXPECT_EQ(d.add(30, 'y'), static_cast<i32>(size));
    EXPECT_FALSE(soft.texts.empty());
    EXPECT_EQ(d.rec_at(at[2]).status, kRecDeleted);
    // The records by their numbers: the four left and the new one (a walk
    // by number in a variable-length file stops at the damaged number).
    if (c.rec_len == 0 && c.field == 8) continue;
    std::string seen;
    for (i32 n = 0; n < brfrcdcnt(d.a); ++n) {
      u8 buf[30];
      u32 len = 0;
      d.a->cur_rcd = n;
      if (brfget(d.a, buf, sizeof buf, &len) == kVevOk) seen += static_cast<char>(buf[0]);
    }
    EXPECT_EQ(seen, "abdey");
  }
}

// The count of the records in file order: neither deleted records nor the
// free record block that holds their space count.
TEST(DatFile, TheLiveCountLeavesOutFreedSpace) {
  dat_file d;
  EXPECT_EQ(brflive(d.path.c_str()), 0);
  std::vector<i32> at;
  for (int i = 0; i < 5; ++i) at.push_back(d.add(30 + i % 2));
  EXPECT_EQ(brflive(d.path.c_str()), 5);
  ASSERT_EQ(vev_rcd_free(d.a, at[1], false), kVevOk);
  ASSERT_EQ(vev_rcd_free(d.a, at[3], false), kVevOk);
  ASSERT_EQ(d.rec_at(d.hdr_i32(8)).status, kRecWriting) << "a free record block";
  EXPECT_EQ(brflive(d.path.c_str()), 3);
  EXPECT_EQ(brflive((d.path + "-none").c_str()), -1);
}

// In a fixed-length file the free record block takes whole record places
// (one, or several for short records): a walk by number steps over it to
// the records after it, also when the file is opened again with its length
// or without one (taken from the header).
TEST(DatFile, AWalkByNumberStepsOverTheFreeRecordBlock) {
  for (const i32 rec_len : {20, 152, 600}) {
    SCOPED_TRACE(rec_len);
    dat_file d(rec_len, true);
    for (u8 c : {'a', 'b', 'c'}) ASSERT_GT(d.add(static_cast<u32>(rec_len), c), 0);
    d.a->cur_rcd = 1;
    ASSERT_EQ(brfdelete(d.a), kVevOk);
    ASSERT_NE(d.hdr_i32(8), 0) << "a free record block";
    // 'd' takes the freed place, 'e' and 'f' lie past the block.
    for (u8 c : {'d', 'e', 'f'}) d.add(static_cast<u32>(rec_len), c);
    for (const i32 reopened : {-1, rec_len, 0}) {
      if (reopened >= 0) {
        d.close();
        d.open(reopened, reopened > 0, false);
      }
      std::vector<u8> buf(static_cast<size_t>(rec_len));
      std::string seen;
      u32 len = 0;
      d.a->last_rcd = -1;
      while (brfnext(d.a, buf.data(), static_cast<u32>(buf.size()), &len) == kVevOk) seen += static_cast<char>(buf[0]);
      EXPECT_EQ(d.a->status, kVevEnd) << reopened;
      EXPECT_EQ(seen, "adcef") << reopened;
    }
  }
}

// Writes that fail, counted from the arming: the n-th fails with EIO.
int g_fail_at = 0;
int fail_nth_write(int, i32) { return --g_fail_at == 0 ? EIO : 0; }

// A reuse whose record header cannot be written puts the space back at
// the head of its chain; the next record of that length takes it.
TEST(DatFile, AFailedReuseKeepsTheSpace) {
  dat_file d;
  const i32 p = d.add(30);
  d.add(31);
  ASSERT_EQ(vev_rcd_free(d.a, p, false), kVevOk);
  const u32 size = d.size();
  // The first write takes the space off its chain, the second fails.
  g_fail_at = 2;
  velt::vev_write_fault_point = fail_nth_write;
  EXPECT_EQ(d.add(30, 'y'), -1);
  velt::vev_write_fault_point = nullptr;
  EXPECT_EQ(d.a->status, kVevShortWrite);
  EXPECT_EQ(d.rec_at(p).status, kRecDeleted);
  EXPECT_EQ(d.add(30, 'z'), p);
  EXPECT_EQ(d.size(), size);
}

// A run of appends leaves the bytes that the same records added one at a
// time leave; a full disk at any of its writes keeps the records before in
// order, and the one being added is not read.
TEST(DatFile, ARunOfAppendsWritesWhatSingleAppendsWrite) {
  const std::vector<u32> lens = {5, 0, 3000, 1, 65535, 17};
  std::vector<u8> recs;
  for (size_t i = 0; i < lens.size(); ++i) recs.insert(recs.end(), lens[i], static_cast<u8>('a' + i));
  dat_file one, run;
  for (size_t i = 0, at = 0; i < lens.size(); at += lens[i], ++i)
    ASSERT_EQ(brfput(one.a, recs.data() + at, lens[i]), kVevOk);
  u32 added = 0;
  ASSERT_EQ(brfput_run(run.a, recs.data(), lens.data(), static_cast<u32>(lens.size()), &added), kVevOk);
  EXPECT_EQ(added, lens.size());
  EXPECT_EQ(run.a->last_rcd, static_cast<i32>(lens.size()) - 1);
  one.close();
  run.close();
  ASSERT_EQ(run.size(), one.size());
  EXPECT_TRUE(run.bytes(0, run.size()) == one.bytes(0, one.size()));
  const u32 too_long[] = {3, 0x10000};
  EXPECT_EQ(brfput_run(dat_file().a, recs.data(), too_long, 2, &added), kVevShort);
  EXPECT_EQ(added, 1u);

  // The records the file holds after a failed run, in their order: the
  // count the run reported.
  auto holds = [&](dat_file &d, u32 reported, const std::string &what) {
    d.close();
    d.open(0, false, false);
    std::vector<u8> buf(0x10000);
    u32 len, count = 0, at = 0;
    while (brfnext(d.a, buf.data(), static_cast<u32>(buf.size()), &len) == kVevOk) {
      ASSERT_LT(count, lens.size()) << what;
      EXPECT_EQ(len, lens[count]) << what;
      EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + len, recs.begin() + at)) << what;
      at += lens[count++];
    }
    EXPECT_EQ(d.a->status, kVevEnd) << what;
    EXPECT_EQ(count, reported) << what;
  };
  // A full disk at the run's write or at the header's: none of the run.
  for (int n = 1; n <= 2; ++n) {
    dat_file d;
    g_fail_at = n;
    velt::vev_write_fault_point = [](int, i32) { return --g_fail_at == 0 ? ENOSPC : 0; };
    const int st = brfput_run(d.a, recs.data(), lens.data(), static_cast<u32>(lens.size()), &added);
    velt::vev_write_fault_point = nullptr;
    EXPECT_EQ(st, kVevDiskFull) << n;
    EXPECT_EQ(added, 0u) << n;
    holds(d, added, "write " + std::to_string(n));
  }
  // A run's write that the disk cuts short (a file size limit stands for
  // it) keeps the whole records before the cut.
  signal(SIGXFSZ, SIG_IGN);
  rlimit old{};
  getrlimit(RLIMIT_FSIZE, &old);
  u32 begin = 0;
  for (size_t i = 0; i < lens.size(); ++i) {
    for (const u32 into : {0u, 1u, kRecOverhead + lens[i] - 1}) {
      dat_file d;
      const u32 base = static_cast<u32>(d.size());
      rlimit cut = old;
      cut.rlim_cur = base + begin + into;
      ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &cut), 0);
      const int st = brfput_run(d.a, recs.data(), lens.data(), static_cast<u32>(lens.size()), &added);
      setrlimit(RLIMIT_FSIZE, &old);
      const std::string what = "cut " + std::to_string(into) + " bytes into record " + std::to_string(i);
      EXPECT_EQ(st, kVevDiskFull) << what;
      EXPECT_EQ(added, i) << what;
      holds(d, added, what);
    }
    begin += kRecOverhead + lens[i];
  }
  signal(SIGXFSZ, SIG_DFL);
}

TEST(DatFile, LongRecordsAndManyLengths) {
  dat_file d;
  const i32 big = d.add(40000);
  ASSERT_EQ(vev_rcd_free(d.a, big, false), kVevOk);
  EXPECT_EQ(d.add(40000), big);
  // More lengths than one block has slots: a second block is chained.
  std::vector<i32> pos;
  for (u32 len = 1; len <= 90; ++len) pos.push_back(d.add(len));
  for (i32 p : pos) ASSERT_EQ(vev_rcd_free(d.a, p, false), kVevOk);
  const i32 first = d.hdr_i32(8);
  const i32 second = d.hdr_i32(first + 12);
  EXPECT_NE(second, 0);
  for (u32 len = 90; len >= 1; --len) EXPECT_EQ(d.add(len), pos[len - 1]) << len;
}

TEST(DatFile, FixedLengthBlocksCoverWholeRecordPlaces) {
  static const struct {
    i32 r;
    u16 frb;
    i32 skip;
  } cases[] = {{100, 564, 5}, {500, 500, 1}, {496, 496, 1}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.r);
    dat_file d(c.r, true);
    const i32 p0 = d.add(c.r);
    d.add(c.r);
    ASSERT_EQ(vev_rcd_free(d.a, p0, false), kVevOk);
    const i32 blk = d.hdr_i32(8);
    EXPECT_EQ(blk, 512 + 2 * (c.r + 16));
    EXPECT_EQ(d.rec_at(blk).len, c.frb);
    EXPECT_EQ(d.rec_at(blk).number, 2);
    d.add(c.r, 'a');  // reuses record 0
    EXPECT_EQ(d.a->cur_rcd, 0);
    d.add(c.r, 'b');
    EXPECT_EQ(d.a->cur_rcd, 2 + c.skip);
    EXPECT_EQ(brffindrcd(d.a, 2 + c.skip), d.a->cur_pos);
  }
}

TEST(DatFile, FlatFilesHaveNoHeaderAndCannotDelete) {
  dat_file d(20, false);
  ASSERT_TRUE(d.f->flat);
  EXPECT_EQ(d.size(), 0u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(d.add(20, static_cast<u8>('a' + i)), 20 * i);
  EXPECT_EQ(d.size(), 60u);
  EXPECT_EQ(brfrcdcnt(d.a), 3);
  EXPECT_EQ(d.bytes(40, 20), std::vector<u8>(20, 'c'));
  EXPECT_EQ(brfdelete(d.a), kVevShort);
  EXPECT_EQ(vev_rcd_free(d.a, 0, false), kVevShort);
}

// A flat file read by record number, without and with a record lock: each
// record's bytes as the file holds them now (another program's change
// included), as much of them as the buffer takes; past the end, no record.
TEST(DatFile, AFlatFileIsReadByNumberAsTheFileHoldsIt) {
  dat_file d(20, false);
  ASSERT_TRUE(d.f->flat);
  for (int i = 0; i < 6; ++i) d.add(20, static_cast<u8>('a' + i));
  d.patch(60, std::vector<u8>(20, 'Z'));
  struct read_case {
    i32 n;
    u32 room;
    int status;
    std::string bytes;
  };
  const read_case cases[] = {
      {0, 20, kVevOk, std::string(20, 'a')},
      {5, 20, kVevOk, std::string(20, 'f')},
      {3, 20, kVevOk, std::string(20, 'Z')},
      {1, 7, kVevOk, std::string(7, 'b')},
      {6, 20, kVevShort, ""},
  };
  for (const u32 lock : {0u, static_cast<u32>(kLkAsk)}) {
    for (const read_case &c : cases) {
      SCOPED_TRACE(std::to_string(c.n) + " lock " + std::to_string(lock));
      u8 buf[20] = {};
      u32 len = 0;
      d.a->lock_flags = lock;
      d.a->cur_rcd = c.n;
      ASSERT_EQ(brfget(d.a, buf, c.room, &len), c.status);
      if (c.status != kVevOk) continue;
      EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), len), c.bytes);
      EXPECT_EQ(d.a->cur_pos, c.n * 20);
      EXPECT_EQ(d.a->last_rcd, c.n);
      EXPECT_EQ((d.a->lock_flags & kLkHeld) != 0, lock != 0) << "a lock asked for is taken";
      brfunlock(d.a);
    }
  }
  // A record the file has grown by since it was read last.
  d.a->lock_flags = 0;
  d.add(20, 'g');
  u8 buf[20] = {};
  u32 len = 0;
  d.a->cur_rcd = 6;
  ASSERT_EQ(brfget(d.a, buf, sizeof buf, &len), kVevOk);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), len), std::string(20, 'g'));
}

// A look some records past the one read last, in a fixed-length file with
// and without record headers: the bytes of those records while they lie
// before the end, nothing past it or beyond the record's length.
TEST(DatFile, ALookAheadGivesTheBytesOfTheRecordsSomePlacesOn) {
  // Records 'a' to 'j' of rec_len bytes, record 2 ('c') read last; records
  // of 100 bytes lie too far apart for one look at several.
  const struct {
    i32 rec_len;
    u32 ahead, count, off, len;
    const char *want;  // a byte of each record given
  } cases[] = {
      {20, 3, 1, 16, 4, "f"},       {20, 7, 1, 0, 4, "j"},          {20, 8, 1, 0, 4, ""},
      {20, 1, 1, 17, 4, ""},        {20, 1, 4, 2, 3, "defg"},       {20, 5, 4, 0, 4, "hij"},
      {20, 1, 7, 0, 20, "defghij"}, {100, 1, 7, 0, 100, "defghij"}, {100, 4, 8, 96, 4, "ghij"},
  };
  for (const bool keyed : {false, true})
    for (const i32 rec_len : {20, 100}) {
      SCOPED_TRACE(std::to_string(keyed) + " " + std::to_string(rec_len));
      dat_file d(rec_len, keyed);
      ASSERT_EQ(d.f->flat, !keyed);
      for (int i = 0; i < 10; ++i) d.add(static_cast<u32>(rec_len), static_cast<u8>('a' + i));
      u8 buf[100];
      u32 len = 0;
      d.a->cur_rcd = 2;
      ASSERT_EQ(brfget(d.a, buf, sizeof buf, &len), kVevOk);
      for (const auto &c : cases) {
        if (c.rec_len != rec_len) continue;
        SCOPED_TRACE(std::to_string(c.ahead) + "+" + std::to_string(c.count));
        std::vector<u8> got(c.count * c.len, 0);
        const u32 n = brfpeek(d.a, c.ahead, c.count, c.off, got.data(), c.len);
        ASSERT_EQ(n, std::strlen(c.want));
        for (u32 i = 0; i < n; ++i)
          EXPECT_EQ(std::vector<u8>(got.begin() + i * c.len, got.begin() + (i + 1) * c.len),
                    std::vector<u8>(c.len, static_cast<u8>(c.want[i])));
      }
    }
}

// A read by number straight out of the mapping: a record the mapping holds,
// one added after the mapping was made and lying past it, a deleted one,
// one being written and one whose trailer is not its length.
TEST(DatFile, ADirectReadByNumberGivesTheRecordOrItsStatus) {
  enum class harm { none, deleted, writing, trailer };
  const struct {
    i32 n;
    harm h;
    int status;  // kVevOk with the record's bytes
  } cases[] = {
      {2, harm::none, kVevOk},         {150, harm::none, kVevOk},      {3, harm::deleted, kVevDeleted},
      {4, harm::writing, kVevDeleted}, {5, harm::trailer, kBtDamaged}, {140, harm::trailer, kBtDamaged},
  };
  dat_file d(20, true);
  auto fill = [](i32 n) { return static_cast<u8>('a' + n % 26); };
  for (i32 i = 0; i < 10; ++i) d.add(20, fill(i));
  u8 buf[20];
  u32 len = 0;
  // Mapped now, at ten records: the records added next lie past the mapping.
  ASSERT_TRUE(brfget_direct(d.a, 0, buf, sizeof buf, &len));
  for (i32 i = 10; i < 160; ++i) d.add(20, fill(i));
  for (const auto &c : cases) {
    const u32 at = static_cast<u32>(kDatHdrLen + c.n * (20 + kRecOverhead));
    if (c.h == harm::deleted) d.patch(at, {kRecDeleted});
    if (c.h == harm::writing) d.patch(at, {kRecWriting});
    if (c.h == harm::trailer) d.patch(at + kRecHdrLen + 20, {21, 0, 0, 0});
  }
  for (const auto &c : cases) {
    SCOPED_TRACE(c.n);
    std::memset(buf, 0, sizeof buf);
    len = 0;
    const bool read = brfget_direct(d.a, c.n, buf, sizeof buf, &len);
    EXPECT_EQ(read, c.status == kVevOk);
    if (c.status == kVevOk) {
      EXPECT_EQ(len, 20u);
      EXPECT_EQ(std::vector<u8>(buf, buf + 20), std::vector<u8>(20, fill(c.n)));
      EXPECT_EQ(d.a->cur_rcd, c.n);
    } else {
      EXPECT_EQ(d.a->status, c.status);
    }
  }
}

TEST(DatFile, WalkByNumberFromTheNearestKnownRecord) {
  dat_file d;
  std::vector<i32> pos;
  for (u32 i = 0; i < 600; ++i) pos.push_back(d.add(1 + i % 37));
  const i32 cases[] = {0, 499, 500, 599, 250, 1, 598};
  for (i32 n : cases) EXPECT_EQ(brffindrcd(d.a, n), pos[static_cast<size_t>(n)]) << n;
  EXPECT_EQ(brffindrcd(d.a, 600), -1);
  EXPECT_EQ(d.a->status, kVevEnd);
  EXPECT_EQ(brfrcdcnt(d.a), 600);
}

// A damaged file whose record numbers go back: a number lying between two
// neighbours is not found, and the walk does not go back and forth.
TEST(DatFile, AWalkOverNumbersOutOfOrderEnds) {
  dat_file d;
  d.add(4);
  const i32 p1 = d.add(4);
  const i32 p2 = d.add(4);
  // Numbers 0, 5, 3 in file order.
  d.patch(static_cast<u32>(p1 + 8), {5, 0, 0, 0});
  d.patch(static_cast<u32>(p2 + 8), {3, 0, 0, 0});
  d.a->last_rcd = 0;
  EXPECT_EQ(brffindrcd(d.a, 4), -1);
  EXPECT_EQ(d.a->status, kVevEnd);
  d.a->last_rcd = 0;
  EXPECT_EQ(brffindrcd(d.a, 5), p1);
}

// A file of version 0 or 1: three records of lengths 5, 9 and 5 written
// with the old layout, the middle one deleted, the last one left being
// written; a header without the version flag (0) or with version 1.
std::vector<u8> older_file(int version) {
  std::vector<u8> file = header_bytes(version == 0 ? 0 : 2, 0, 0, 0);
  velt::put_u16le(file.data() + 2, static_cast<u16>(version));
  const u8 statuses[] = {0, kRecDeleted, kRecWriting};
  const u16 lens[] = {5, 9, 5};
  for (int i = 0; i < 3; ++i) {
    std::vector<u8> r(16 + lens[i], 'a');
    r[0] = statuses[i];
    r[1] = 0;
    if (version == 0) {
      velt::put_u16le(r.data() + 2, 0);
      velt::put_u16le(r.data() + 4, lens[i]);
      velt::put_u16le(r.data() + 6, 0);
    } else {
      velt::put_u16le(r.data() + 2, lens[i]);
      velt::put_u32le(r.data() + 4, static_cast<u32>(file.size()));
    }
    velt::put_u32le(r.data() + 8, static_cast<u32>(i));
    velt::put_u32le(r.data() + 12 + lens[i], lens[i]);
    file.insert(file.end(), r.begin(), r.end());
  }
  if (version == 1) velt::put_u32le(file.data() + 12, static_cast<u32>(file.size()));
  return file;
}

TEST(DatFile, OlderVersionsAreUpgraded) {
  for (int version : {0, 1}) {
    SCOPED_TRACE(version);
    dat_file d;
    d.close();
    const std::vector<u8> file = older_file(version);
    const i32 eod = static_cast<i32>(file.size());
    d.patch(0, file);
    d.open(0, false, false);
    ASSERT_NE(d.a, nullptr);
    EXPECT_EQ(d.f->hdr.version, 2);
    EXPECT_EQ(d.hdr_i32(0) & 0xFFFF0000, 2 << 16);
    const i32 p1 = 512 + 21, p2 = p1 + 25;
    EXPECT_EQ(d.rec_at(p1).len, 9);
    EXPECT_EQ(d.hdr_i32(8), eod) << "a new block beyond the old end";
    // Both freed records are reused by length.
    EXPECT_EQ(d.add(9), p1);
    EXPECT_EQ(d.add(5), p2);
    u8 buf[16];
    u32 len;
    d.a->cur_rcd = 0;
    ASSERT_EQ(brfget(d.a, buf, sizeof buf, &len), kVevOk);
    EXPECT_EQ(len, 5u);
  }
}

// A file that is no sound earlier version is not written into: its
// upgrade fails with the damage status and leaves every byte (and the
// size) as it was.
TEST(DatFile, OnlyASoundEarlierVersionIsUpgraded) {
  using bytes = std::vector<u8>;
  const bytes v1 = older_file(1), v0 = older_file(0);
  const u32 rec2 = 512 + 21;  // the deleted record of v1
  auto with = [](bytes b, u32 off, u32 value, int width = 4) {
    if (width == 4) velt::put_u32le(b.data() + off, value);
    if (width == 2) velt::put_u16le(b.data() + off, static_cast<u16>(value));
    if (width == 1) b[off] = static_cast<u8>(value);
    return b;
  };
  std::mt19937 gen(92);
  bytes noise(4096);
  for (u8 &c : noise) c = static_cast<u8>(gen());
  bytes v0_tail = v0;
  v0_tail.insert(v0_tail.end(), {1, 2, 3});
  const struct {
    const char *what;
    bytes file;
  } cases[] = {
      {"version 3", with(v1, 2, 3, 2)},
      {"version 3 ending at 1 GiB", with(with(v1, 2, 3, 2), 12, 1u << 30)},
      {"an end of data past the file", with(v1, 12, static_cast<u32>(v1.size()) + 16)},
      {"an end of data inside the header", with(v1, 12, 100)},
      {"an end of data inside a record", with(v1, 12, rec2 + 8)},
      {"flags of no meaning", with(v1, 0, 0x0102, 2)},
      {"a fixed length without its flag", with(v1, 4, 5)},
      {"a free list outside the data", with(v1, 8, 0x7FFF0000)},
      {"a record length past the end", with(v1, rec2 + 2, 0x7000, 2)},
      {"a record length over the longest", with(v1, rec2 + 2, 0x9000, 2)},
      {"a trailer that is not the length", with(v1, rec2 + 12 + 9, 8)},
      {"a status of no meaning", with(v1, rec2, 0x81, 1)},
      {"version 0 ending in part of a record", v0_tail},
      {"version 0 with a trailer that is not the length", with(v0, 512 + 12 + 5, 6)},
      {"a header cut short", bytes(v1.begin(), v1.begin() + 9)},
      {"4 KB of random bytes", noise},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    dat_file d;
    d.close();
    std::remove(d.dat().c_str());
    d.patch(0, c.file);
    d.open(0, false, false);
    ASSERT_NE(d.a, nullptr);
    EXPECT_NE(d.f->hdr.version, kDatVersion);
    EXPECT_EQ(d.a->status, kBtDamaged);
    d.close();
    EXPECT_EQ(d.bytes(0, d.size() + 1), c.file);
  }
}

TEST(DatFile, ZeroLengthRecordsAreReadable) {
  dat_file d;
  d.add(3);
  const i32 p = d.add(0);
  ASSERT_GT(p, 0);
  d.add(4);
  u8 buf[8];
  u32 len = 99;
  d.a->cur_rcd = 1;
  EXPECT_EQ(brfget(d.a, buf, sizeof buf, &len), kVevOk);
  EXPECT_EQ(len, 0u);
  ASSERT_EQ(brffirst(d.a, buf, sizeof buf, &len), kVevOk);
  int seen = 1;
  while (brfnext(d.a, buf, sizeof buf, &len) == kVevOk) ++seen;
  EXPECT_EQ(seen, 3);
  EXPECT_EQ(d.a->status, kVevEnd);
}

}  // namespace vev_dat_test
}  // namespace
