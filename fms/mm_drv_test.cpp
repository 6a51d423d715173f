/*
 * Drives the in-memory driver through its fms_fn call table and checks return values, statuses,
 * record order and the driver's own file state. A typical test describes a file, creates it,
 * writes short text records through a stream, then reads, holds, rewrites or deletes them, often
 * with a second attached stream competing for the same record. A stream's arb carries key number,
 * record id and record area into a call and the status back out. Memory files outlive a close and
 * are found again by name, so tests take fresh names to stay apart. StartUpBindsTheDriver alone
 * calls fms_bind and fms_init; the other tests do neither.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/com.h"
#include "core/mark.h"
#include "fms/mm_file.h"
#include "fms/mm_moves.h"
#include "fms/testing/mm_harness.h"

namespace {
namespace mm_drv_test {

using namespace mm_harness;
using Recs = std::vector<std::string>;

// A file name no other file of the run has.
std::string fresh() {
  // The counter lasts for the whole process, so the first call gives F0000001 and the next
  // F0000002. Eight characters plus the terminator fit the 16-byte buffer.
  static int n = 0;
  char t[16];
  std::snprintf(t, sizeof t, "F%07d", ++n);
  return t;
}

// 12-byte records: a unique key in bytes 0-3, a key with duplicates in
// bytes 4-5, data behind.
FDB *people(const std::string &name = fresh()) {
  return describe("TST", name.c_str(), 12, false, 0, {{0, 0, {{0, 4}}}, {1, kKeyDups, {{4, 2}}}});
}

// Copies the bytes out, so the id stays usable after a later call puts another id in the same arb.
std::string rid_of(const arb *a) { return std::string(a->rec_id.str.get(), a->rec_id.len); }
void set_rid(arb *a, const std::string &rid) {
  // An empty id still asks for one byte, while the length stored below stays the true size, 0.
  char *t = reinterpret_cast<char *>(buffer(static_cast<u32>(rid.size() == 0 ? 1 : rid.size())));
  std::memcpy(t, rid.data(), rid.size());
  a->rec_id = len_str{static_cast<u16>(rid.size()), 0, t};
}

TEST(MemDriver, StartUpBindsTheDriver) {
  fms_bind(kDrvMemory, nullptr);
  ASSERT_TRUE(fms_init());
  const fms_fn *driver = fms_driver(kDrvMemory);
  ASSERT_NE(driver, nullptr);
  EXPECT_EQ(driver->type, kDrvMemory);
  file f;
  ASSERT_TRUE(open(people(), &f));
  EXPECT_EQ(f.fn()->type, kDrvMemory);
  // Checked apart from the comparison below, which two null pointers would also pass.
  EXPECT_NE(f.fn()->write, nullptr);
  EXPECT_EQ(f.fn()->write, driver->write);
  EXPECT_EQ(f.fn()->rdnxt, driver->rdnxt);
  EXPECT_EQ(f.fn()->alloc_id, &mm_alloc_id);
  EXPECT_EQ(f.fn()->ctl_arb, nullptr);
  EXPECT_EQ(f.fn()->transact, nullptr);
}

TEST(MemDriver, CreateOpenAndEmpty) {
  file f;
  ASSERT_TRUE(open(people("PEOPLE"), &f));
  const stream &m = f.master;
  // The file is described and opened logically but not yet created, so both calls must fail with
  // the same status.
  for (slot op : {&fms_fn::open, &fms_fn::locate}) {
    EXPECT_EQ(call(f, m, op), 0);
    EXPECT_EQ(m.a->status, kFsNoFile);
  }
  // nam gets a copy of the stream, so the name word it fills in does not touch the live one.
  STRM copy = *m.s;
  EXPECT_EQ(f.fn()->nam(m.a, &copy), 0);

  EXPECT_EQ(call(f, m, &fms_fn::create), 1);
  EXPECT_EQ(m.a->status, 0u);
  // Creating an existing file still returns 1; the status alone tells the two outcomes apart.
  EXPECT_EQ(call(f, m, &fms_fn::create), 1);
  EXPECT_EQ(m.a->status, kFsExisted);
  EXPECT_EQ(call(f, m, &fms_fn::open), 1);
  EXPECT_EQ(m.s->state, kStrmOpen);
  copy = *m.s;
  ASSERT_EQ(f.fn()->nam(m.a, &copy), 1);
  len_str name;
  // The name word holds the bytes of a len_str, which memcpy takes over without a pointer cast.
  // The name is the 3-byte prefix plus PEOPLE padded to 8, 11 characters in all.
  std::memcpy(&name, &copy.name_word, sizeof name);
  EXPECT_EQ(std::string(name.str.get(), name.len), "TSTPEOPLE  ");

  ASSERT_EQ(put(f, m, "AAAAx1"), 1);
  // Bytes 0-3 of a record id are the record number, little-endian, counted from 1.
  EXPECT_EQ(velt::get_u32le(m.a->rec_id.str.get()), 1u);
  // The last close with 0x200 empties the file; it must be created again.
  EXPECT_EQ(call(f, m, &fms_fn::close, kAoCloseDel), 1);
  EXPECT_EQ(call(f, m, &fms_fn::open), 0);
  EXPECT_EQ(m.a->status, kFsNoFile);
  EXPECT_EQ(call(f, m, &fms_fn::create), 1);
  EXPECT_EQ(m.a->status, 0u);
  EXPECT_EQ(scan(f, m, 0), Recs{});
  ASSERT_EQ(put(f, m, "BBBBx1"), 1);
  EXPECT_EQ(velt::get_u32le(m.a->rec_id.str.get()), 2u) << "record numbers are never reused";
}

TEST(MemDriver, UniqueKeyRefusesASecondRecordAndDuplicatesKeepTheirOrder) {
  file f = create(people());
  const stream &m = f.master;
  for (const char *r : {"CCCCx2", "AAAAx1", "BBBBx1"}) ASSERT_EQ(put(f, m, r), 1);
  EXPECT_EQ(put(f, m, "AAAAx3"), 0);
  EXPECT_EQ(m.a->status, kFsDupKey);
  // The refused write must leave no trace: not in the count, nor under either key in the scans
  // that follow.
  EXPECT_EQ(f.mf()->rec_cnt, 3u);
  EXPECT_EQ(scan(f, m, 0), (Recs{"AAAA", "BBBB", "CCCC"}));
  EXPECT_EQ(scan(f, m, 1, 6), (Recs{"AAAAx1", "BBBBx1", "CCCCx2"}));
  // 0000 sorts before AAAA on key 0, yet comes last among the x1 records on key 1. Duplicates
  // therefore follow the order of writing, not that of the unique key.
  ASSERT_EQ(put(f, m, "0000x1"), 1);
  EXPECT_EQ(scan(f, m, 1, 6), (Recs{"AAAAx1", "BBBBx1", "0000x1", "CCCCx2"}));
}

// A takes a hold on record B, another stream then reads it with a hold and
// does something to it, then A rewrites or deletes it.
TEST(MemDriver, HoldsTakenOverByAnotherStream) {
  enum Other { kRead, kRewriteSame, kRewriteNew, kDelete };
  enum Own { kRewrite, kDel };
  // With kAoHoldMode, A keeps its right as long as the record's content is unchanged: a mere read
  // or a rewrite with the same bytes does no harm, new bytes or a delete do. With a plain kAoHold,
  // the other stream's read with a hold is enough to make A fail.
  const struct {
    u16 hold;  // A's hold
    Other other;
    Own own;
    u8 ok;
  } cases[] = {
      {kAoHold | kAoHoldMode, kRewriteNew, kRewrite, 0},
      {kAoHold | kAoHoldMode, kRewriteNew, kDel, 0},
      {kAoHold | kAoHoldMode, kRewriteSame, kRewrite, 1},
      {kAoHold | kAoHoldMode, kRead, kRewrite, 1},
      {kAoHold | kAoHoldMode, kDelete, kRewrite, 0},
      {kAoHold, kRead, kRewrite, 0},
      {kAoHold, kRead, kDel, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << "hold " << c.hold << " other " << c.other << " own " << c.own);
    file f = create(people());
    stream a = f.master, b = attach(f);
    for (const char *r : {"AAAAx1", "BBBBx1", "CCCCx1"}) ASSERT_EQ(put(f, a, r), 1);
    ASSERT_EQ(get(f, a, "BBBB", 0, c.hold), 1);
    // Succeeds although A holds the record: a plain hold request takes the hold over.
    ASSERT_EQ(get(f, b, "BBBB", 0, kAoHold), 1);
    switch (c.other) {
      case kRead:
        break;
      case kRewriteSame:
        ASSERT_EQ(call(f, b, &fms_fn::rewrite), 1);
        break;
      case kRewriteNew:
        // Bytes 6-8 lie behind both keys, so the rewrite changes the content without moving the
        // record in an index.
        std::memcpy(b.rec + 6, "new", 3);
        ASSERT_EQ(call(f, b, &fms_fn::rewrite), 1);
        break;
      case kDelete:
        ASSERT_EQ(call(f, b, &fms_fn::del), 1);
        break;
    }
    set(f, a, "BBBBx2");
    u8 r = call(f, a, c.own == kRewrite ? &fms_fn::rewrite : &fms_fn::del);
    EXPECT_EQ(r, c.ok);
    if (!c.ok) {
      EXPECT_EQ(a.a->status, kFsNoHold);
    }
  }
}

TEST(MemDriver, RefusedHoldRepeatsTheRecordUnlessAskedToStepOn) {
  file f = create(people());
  stream a = f.master, c = attach(f);
  for (const char *r : {"AAAAx1", "BBBBx1", "CCCCx1"}) ASSERT_EQ(put(f, a, r), 1);
  ASSERT_EQ(get(f, a, "BBBB", 0, kAoHold), 1);

  // With kAoInRange added, a request for a held record is refused instead of taking the hold over.
  const u16 range = kAoHold | kAoInRange;
  EXPECT_EQ(get(f, c, "BBBB", 0, range), 0);
  EXPECT_EQ(c.a->status, kFsHeldHere);
  EXPECT_EQ(got(f, c).substr(0, 4), "BBBB") << "a refused record is delivered all the same";
  EXPECT_EQ(call(f, c, &fms_fn::release), 0) << "the refused reader holds nothing";
  EXPECT_EQ(c.a->status, kFsNoHold);

  // The failed read above used the same stream, so key and position are set anew before reading
  // on.
  c.a->key_num = 0;
  ASSERT_EQ(call(f, c, &fms_fn::start, kAoFirst), 1);
  // Four reads are allowed, but the list ends after AAAA because BBBB is still held by the other
  // stream.
  EXPECT_EQ(read_on(f, c, 4, range), Recs{"AAAA"});
  EXPECT_EQ(c.a->status, kFsHeldHere);
  // The refusal did not move the position on, so the same call meets BBBB again. With kAoSkipHeld
  // the next call passes it and delivers CCCC.
  EXPECT_EQ(call(f, c, &fms_fn::rdnxt, range), 0);
  EXPECT_EQ(got(f, c).substr(0, 4), "BBBB");
  EXPECT_EQ(call(f, c, &fms_fn::rdnxt, range | kAoSkipHeld), 1);
  EXPECT_EQ(got(f, c).substr(0, 4), "CCCC");
  // Without 0x1000 the hold is taken over: A's rewrite then fails.
  ASSERT_EQ(get(f, c, "BBBB", 0, kAoHold), 1);
  set(f, a, "BBBBx9");
  EXPECT_EQ(call(f, a, &fms_fn::rewrite), 0);
  EXPECT_EQ(a.a->status, kFsNoHold);
}

TEST(MemDriver, ReadByRecordIdAcceptsOnlyALiveRecordOfThisFile) {
  file f = create(people()), g = create(people());
  const stream &m = f.master;
  ASSERT_EQ(put(f, m, "AAAAx1"), 1);
  const std::string a_rid = rid_of(m.a);
  ASSERT_EQ(put(f, m, "BBBBx1"), 1);
  const std::string b_rid = rid_of(m.a);
  ASSERT_EQ(put(g, g.master, "GGGGx1"), 1);
  const std::string g_rid = rid_of(g.master.a);

  set_rid(m.a, b_rid);
  ASSERT_EQ(call(f, m, &fms_fn::read, kAoById), 1);
  EXPECT_EQ(got(f, m).substr(0, 4), "BBBB");
  ASSERT_EQ(get(f, m, "AAAA", 0), 1);
  ASSERT_EQ(call(f, m, &fms_fn::read, kAoById), 1) << "the id the last read left";
  EXPECT_EQ(got(f, m).substr(0, 4), "AAAA");

  ASSERT_EQ(get(f, m, "AAAA", 0, kAoHold), 1);
  ASSERT_EQ(call(f, m, &fms_fn::del), 1);
  ASSERT_EQ(put(f, m, "CCCCx1"), 1);  // takes A's fix entry under a new number
  const std::string c_rid = rid_of(m.a);
  // From byte 4 on the two ids are equal, so only the record number in bytes 0-3 tells the deleted
  // record from the one now in its entry.
  ASSERT_EQ(c_rid.substr(4), a_rid.substr(4));

  // Takes the id by value, so the caller's id stays intact, and moves the entry part in bytes 4-7.
  // From B's entry, 4 bytes on is still inside it and 8 bytes on is the next entry, unused because
  // C went into A's old one.
  auto shifted = [](std::string rid, int by) {
    velt::put_u32le(rid.data() + 4, velt::get_u32le(rid.data() + 4) + by);
    return rid;
  };
  const struct {
    const char *what;
    std::string rid;
  } refused[] = {
      {"deleted record", a_rid},
      {"another file's record", g_rid},
      {"inside an entry", shifted(b_rid, 4)},
      {"an entry never handed out", shifted(b_rid, 8)},
      {"no entry", std::string(8, '\0')},
      {"short id", b_rid.substr(0, 4)},
  };
  for (const auto &c : refused) {
    SCOPED_TRACE(c.what);
    set_rid(m.a, c.rid);
    EXPECT_EQ(call(f, m, &fms_fn::read, kAoById), 0);
    EXPECT_EQ(m.a->status, kFsNotFound);
  }
  // The refusals must not have harmed the live record, and its own id must still find it.
  set_rid(m.a, c_rid);
  ASSERT_EQ(call(f, m, &fms_fn::read, kAoById), 1);
  EXPECT_EQ(got(f, m).substr(0, 4), "CCCC");
}

TEST(MemDriver, FileWithoutKeysReadsPastFreeSlots) {
  file f = create(describe("TST", fresh().c_str(), 4, false, 0, {}));
  const stream &m = f.master;
  for (const char *r : {"R1", "R2", "R3", "R4", "R5"}) ASSERT_EQ(put(f, m, r), 1);
  // Without keys a record is addressed by its relative number, counted from 1. Each is read with a
  // hold first, which the delete relies on.
  for (u32 rrn : {1u, 3u}) {
    m.a->rrn = rrn;
    ASSERT_EQ(call(f, m, &fms_fn::read, kAoEqual | kAoHold), 1);
    ASSERT_EQ(call(f, m, &fms_fn::del), 1);
  }
  m.a->rrn = 1;
  EXPECT_EQ(call(f, m, &fms_fn::read, kAoEqual), 0);
  EXPECT_EQ(m.a->status, kFsEof);
  EXPECT_EQ(scan(f, m, 0, 2), (Recs{"R2", "R4", "R5"}));
  // Slots 1 and 3 were freed in that order, so R6 goes into slot 3 and shows up between R2 and R4.
  ASSERT_EQ(put(f, m, "R6"), 1);  // the last slot freed is filled first
  EXPECT_EQ(scan(f, m, 0, 2), (Recs{"R2", "R6", "R4", "R5"}));

  // At the end, a read-next without a hold keeps the hold it had.
  m.a->rrn = 5;
  // Slot 5 is the last one, so the read-next finds nothing. The release returning 1 proves that
  // the hold on R5 survived.
  ASSERT_EQ(call(f, m, &fms_fn::read, kAoEqual | kAoHold), 1);
  EXPECT_EQ(call(f, m, &fms_fn::rdnxt), 0);
  EXPECT_EQ(m.a->status, kFsEof);
  EXPECT_EQ(call(f, m, &fms_fn::release), 1);
}

TEST(MemDriver, StartPositionsForRecordsWrittenLater) {
  file f = create(people());
  const stream &m = f.master;
  for (const char *r : {"BBBBx1", "DDDDx1"}) ASSERT_EQ(put(f, m, r), 1);
  // Start needs no record with the given key: CCCC leaves the position between BBBB and DDDD, and
  // EEEE behind the last record, where a ZZZZ written later is still found. kAoAfter passes over
  // an equal key, and kAoMustFind turns a start with nothing at or behind the key into a failure.
  const struct {
    const char *key;
    u16 options;
    u8 ok;
    Recs rest;
  } cases[] = {
      {"CCCC", 0, 1, {"DDDD", "ZZZZ"}},
      {"BBBB", 0, 1, {"BBBB", "DDDD", "ZZZZ"}},
      {"BBBB", kAoAfter, 1, {"DDDD", "ZZZZ"}},
      {"EEEE", 0, 1, {"ZZZZ"}},
      {"EEEE", kAoMustFind, 0, {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.key);
    set(f, m, c.key);
    m.a->key_num = 0;
    EXPECT_EQ(call(f, m, &fms_fn::start, c.options), c.ok);
    // A stream of its own writes ZZZZ, so the position under test is not moved by the write.
    stream w = attach(f);
    ASSERT_EQ(put(f, w, "ZZZZx1"), 1);
    if (c.ok) {
      EXPECT_EQ(read_on(f, m), c.rest);
    }
    // Removes ZZZZ again, so each case begins with just BBBB and DDDD.
    ASSERT_EQ(get(f, w, "ZZZZ", 0, kAoHold), 1);
    ASSERT_EQ(call(f, w, &fms_fn::del), 1);
  }
}

TEST(MemDriver, FreeIdKeepsACreatedFileAndFreesAnUncreatedOne) {
  FDB *d = people();
  file f = create(d);
  ASSERT_EQ(put(f, f.master, "AAAAx1"), 1);
  mfb *kept = f.mf();
  close(f);
  file g;
  ASSERT_TRUE(open(d, &g));
  // The same mfb address and the record still in it show that closing the logical file did not
  // free the memory file.
  EXPECT_EQ(g.mf(), kept);
  EXPECT_EQ(scan(g, g.master, 0), Recs{"AAAA"});

  file h;
  ASSERT_TRUE(open(people("NEVER"), &h));
  close(h);
  // Looked up by the full 11-character name, padded with blanks. This file was opened but never
  // created, so closing it removes it.
  EXPECT_EQ(mm_find_pool("TSTNEVER   ", 0), nullptr);
}

// A second physical file that names the same memory file must describe it
// alike; a differing one is refused and the file stays as it was.
TEST(MemDriver, FileFoundByNameMustMatchTheDescriptor) {
  const std::string name = fresh();
  const char *n = name.c_str();
  file f = create(people(name));
  ASSERT_EQ(put(f, f.master, "AAAAx1"), 1);
  // Each refused row departs from people() in one property, so its status can be tied to that
  // property. The longer segment starts at 4 and runs 8 bytes, ending exactly at the record length
  // of 12, so only the segment comparison can object.
  const struct {
    const char *what;
    FDB *fdb;
    u32 status;
  } cases[] = {
      {"record length", describe("TST", n, 14, false, 0, {{0, 0, {{0, 4}}}, {1, kKeyDups, {{4, 2}}}}), kFsRecLen},
      {"variable length", describe("TST", n, 12, true, 0, {{0, 0, {{0, 4}}}, {1, kKeyDups, {{4, 2}}}}), kFsVarLen},
      {"key count", describe("TST", n, 12, false, 0, {{0, 0, {{0, 4}}}}), kFsKeyCount},
      {"segment length", describe("TST", n, 12, false, 0, {{0, 0, {{0, 4}}}, {1, kKeyDups, {{4, 8}}}}), kFsSegment},
      {"segment type", describe("TST", n, 12, false, 0, {{0, 0, {{0, 4}}}, {1, kKeyDups, {{4, 2, kStBinary}}}}),
       kFsSegment},
      {"key number", describe("TST", n, 12, false, 0, {{0, 0, {{0, 4}}}, {2, kKeyDups, {{4, 2}}}}), kFsKeySet},
      {"same", people(name), 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    file g;
    EXPECT_EQ(open(c.fdb, &g), c.status == 0);
    if (c.status != 0) {
      EXPECT_EQ(c.fdb->status, c.status);
    }
    EXPECT_EQ(f.mf()->rec_len, 12);
    EXPECT_EQ(scan(f, f.master, 1, 6), Recs{"AAAAx1"});
  }
}

// Emptying a file while streams stand on it and hold its records.
TEST(MemDriver, EmptyingLeavesNoStreamPointingIntoTheRecords) {
  // Captured from the start, so that a message from any step, the final close included, fails the
  // test.
  testing::internal::CaptureStderr();
  file f = create(people());
  // Each stream gets its own kind of tie to the records: held a hold with a saved image, after a
  // position between records, on a record found by the duplicate key and held.
  stream w = f.master, held = attach(f), after = attach(f), on = attach(f);
  for (const char *r : {"AAAAx1", "BBBBx1", "CCCCx1"}) ASSERT_EQ(put(f, w, r), 1);
  ASSERT_EQ(get(f, held, "BBBB", 0, kAoHold | kAoHoldMode), 1);
  ASSERT_EQ(get(f, w, "BBBB", 0, kAoHold), 1);
  std::memcpy(w.rec + 6, "new", 3);
  ASSERT_EQ(call(f, w, &fms_fn::rewrite), 1);  // held keeps a saved image
  set(f, after, "BBBA");
  after.a->key_num = 0;
  ASSERT_EQ(call(f, after, &fms_fn::start, kAoAfter), 1);
  ASSERT_EQ(get(f, on, "AAAAx1", 1, kAoHold), 1);

  // Emptying and writing again may put DDDD where an old record was. A stream with a stale pointer
  // could then read or rewrite it, so the loop below demands that each call fails.
  ASSERT_EQ(call(f, w, &fms_fn::close, kAoCloseDel), 1);
  ASSERT_EQ(call(f, w, &fms_fn::create), 1);
  ASSERT_EQ(put(f, w, "DDDDx1"), 1);
  for (const stream *s : {&held, &after, &on}) {
    EXPECT_EQ(call(f, *s, &fms_fn::rdnxt), 0);
    EXPECT_EQ(s->a->status, kFsNoPosition);
    EXPECT_EQ(call(f, *s, &fms_fn::release), 0);
    EXPECT_EQ(call(f, *s, &fms_fn::rewrite), 0);
  }
  EXPECT_EQ(scan(f, w, 0), Recs{"DDDD"});
  close(f);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(MemDriver, EveryOneOf255KeysIsMaintained) {
  std::vector<key> keys;
  for (int i = 0; i < 255; ++i) keys.push_back(key{static_cast<u8>(i), kKeyDups, {{static_cast<u16>(i), 1}}});
  auto *fdb = describe("TST", fresh().c_str(), 255, false, 0, {});
  // The descriptor is made without keys and 255 are hung on by hand. Key i is the single byte at
  // offset i, so the numbers run from 0 to 254 and the keys cover the whole record.
  auto *kdb = zalloc<KDB>(255 * sizeof(KDB));
  for (int i = 0; i < 255; ++i) {
    auto *sdb = zalloc<SDB>();
    init_sdb_func(sdb, 1, static_cast<u16>(i), 1, kStAlpha, kKeyOrder);
    INIT_KDB(&kdb[i], static_cast<u8>(i), kAscending, kKeyDups, sdb, 1);
  }
  fdb->kdb = kdb;
  fdb->key_cnt = 255;
  fdb->org = kOrgKeyed;
  file f = create(fdb);
  const stream &m = f.master;
  // The last byte differs from the rest, so key 254 orders the records a, b, c by their ends,
  // which is c, a, b by their first bytes. Key 0 gives a, b, c, so the first and last index cannot
  // be mistaken for each other.
  ASSERT_EQ(put(f, m, std::string(254, 'b') + "c"), 1);
  ASSERT_EQ(put(f, m, std::string(254, 'c') + "a"), 1);
  ASSERT_EQ(put(f, m, std::string(254, 'a') + "b"), 1);
  EXPECT_EQ(scan(f, m, 254, 1), (Recs{"c", "a", "b"}));
  EXPECT_EQ(scan(f, m, 0, 1), (Recs{"a", "b", "c"}));
}

TEST(MemDriver, VariableLengthRecordsKeepTheirLength) {
  file f = create(describe("TST", fresh().c_str(), 20, true, 0, {{0, 0, {{2, 4}}}}));
  const stream &m = f.master;
  // The shortest record must still hold the whole key: offset 2 plus length 4 makes 6.
  EXPECT_EQ(f.mf()->min_len, 6);
  ASSERT_EQ(put(f, m, "--AAAA1"), 1);
  ASSERT_EQ(put(f, m, "--BBBB123456789"), 1);
  ASSERT_EQ(get(f, m, "--BBBB", 0, kAoHold), 1);
  EXPECT_EQ(got(f, m), "--BBBB123456789");
  set(f, m, "--BBBB12");
  ASSERT_EQ(call(f, m, &fms_fn::rewrite), 1);
  ASSERT_EQ(get(f, m, "--AAAA", 0), 1);
  EXPECT_EQ(got(f, m), "--AAAA1");
  ASSERT_EQ(get(f, m, "--BBBB", 0), 1);
  EXPECT_EQ(got(f, m), "--BBBB12");

  testing::internal::CaptureStderr();
  // Four bytes are below the minimum of 6, so the write fails with a message and the record count
  // stays at 2.
  EXPECT_EQ(put(f, m, "--CC"), 0);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("mm_write() - record too short"), std::string::npos);
  EXPECT_EQ(f.mf()->rec_cnt, 2u);
}

TEST(MemDriver, PointerModeHandsImagesOver) {
  file f = create(people());
  const stream &m = f.master;
  // In pointer mode the write takes this image itself as the record, so it comes from the driver's
  // pool and has the full record length of 12.
  auto *img = static_cast<u8 *>(MM_ALLOC(pool(), 12));
  std::memcpy(img, "AAAAx1owned.", 12);
  m.a->rec = img;
  m.a->rec_len = 12;
  ASSERT_EQ(call(f, m, &fms_fn::write, kAoFast), 1);
  set(f, m, "AAAA");
  m.a->key_num = 0;
  ASSERT_EQ(call(f, m, &fms_fn::read, kAoEqual | kAoFast | kAoHold), 1);
  // The same address comes back, so neither the write nor the read made a copy.
  EXPECT_EQ(m.a->rec.get(), img);
  ASSERT_EQ(call(f, m, &fms_fn::del, kAoFast), 1);
  EXPECT_EQ(mm_header(img)->guard, kGuardLive) << "a delete in pointer mode leaves the image to the caller";
  // The delete gave the image back, so the test has to free it.
  mm_free(img);
}

// What keeps a record's address sees each change that moves a record's
// image or frees it: the count of moves differs after it.
TEST(MemDriver, EveryChangeThatMovesOrFreesARecordIsCounted) {
  const struct {
    const char *what;
    void (*change)(const file &f, const stream &m);
  } cases[] = {
      {"rewritten into a longer image",
       [](const file &f, const stream &m) {
         // The record grows from 7 to 296 bytes, within the maximum of 400, which forces a longer
         // image.
         ASSERT_EQ(get(f, m, "--AAAA", 0, kAoHold), 1);
         set(f, m, "--AAAA" + std::string(290, 'x'));
         ASSERT_EQ(call(f, m, &fms_fn::rewrite), 1);
         ASSERT_EQ(get(f, m, "--AAAA", 0, kAoFast), 1);
       }},
      {"deleted",
       [](const file &f, const stream &m) {
         ASSERT_EQ(get(f, m, "--AAAA", 0, kAoHold), 1);
         ASSERT_EQ(call(f, m, &fms_fn::del), 1);
       }},
      {"emptied by the last close with delete",
       [](const file &f, const stream &m) { ASSERT_EQ(call(f, m, &fms_fn::close, kAoCloseDel), 1); }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    file f = create(describe("TST", fresh().c_str(), 400, true, 0, {{0, 0, {{2, 4}}}}));
    const stream &m = f.master;
    ASSERT_EQ(put(f, m, "--AAAA1"), 1);
    ASSERT_EQ(get(f, m, "--AAAA", 0, kAoFast), 1);
    const u8 *img = m.a->rec.get();
    // Taken after the read, so that only the change itself can account for a difference.
    const u32 before = mm_rec_moves;
    ASSERT_NO_FATAL_FAILURE(c.change(f, m));
    EXPECT_NE(mm_rec_moves, before);
    // Only the rewritten record can still be found. The old address is compared but never
    // followed, as its image may be gone.
    if (get(f, m, "--AAAA", 0, kAoFast) == 1) {
      EXPECT_NE(m.a->rec.get(), img);
    }
  }
}

TEST(MemDriver, CloseOptionsEndStreamsAndHolds) {
  // Options 0 leaves stream states and the hold as they are; the other two set both streams idle
  // and drop the hold. The close goes through m, yet the hold belongs to s, so it must reach the
  // other streams of the logical file.
  const struct {
    u16 options;
    u8 master_state;  // of the stream of this logical file after the close
    u8 holds;         // holds left on the file
  } cases[] = {
      {0, kStrmOpen, 1},
      {kAoCloseOnly, kStrmIdle, 0},
      {kAoKeepId, kStrmIdle, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.options);
    file f = create(people());
    stream m = f.master, s = attach(f);
    ASSERT_EQ(put(f, m, "AAAAx1"), 1);
    ASSERT_EQ(get(f, s, "AAAA", 0, kAoHold), 1);
    ASSERT_EQ(call(f, m, &fms_fn::close, c.options), 1);
    EXPECT_EQ(m.s->state, c.master_state);
    EXPECT_EQ(s.s->state, c.master_state);
    EXPECT_EQ(f.mf()->holds.first ? 1 : 0, c.holds);
    // The open counts fall to 0 in each case, even where the streams stay in the open state.
    EXPECT_EQ(f.mf()->open_cnt, 0);
    EXPECT_EQ(f.pfb->open, 0);
  }
}

}  // namespace mm_drv_test
}  // namespace
