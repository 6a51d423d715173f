// The native driver through the file manager: holds and the commit check,
// the take-over of a lock between two streams and the recoverable re-check,
// keys rebuilt when the index file is gone, scratch and rename, the status
// translation and the statistics.
#include "native/u_drv.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/com.h"
#include "core/mark.h"
#include "core/ut.h"
#include "fms/fm.h"
#include "fms/mm_file.h"
#include "fms/testing/fm_testing.h"
#include "fms/testing/mm_harness.h"
#include "native/testing/native_testing.h"

namespace {
namespace u_drv_test {

class UDrv : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(fm_testing::bind_disk_driver, nullptr);
    velt::mm_bind();
    fm_testing::bind_disk_driver();
    ASSERT_TRUE(fm_testing::fresh_book());
  }
  void TearDown() override { fm_testing::end_disk_files(); }

  FDB *fdb(const char *file, u8 keys = 2) { return fm_testing::describe(file, keys); }
  arb *create(const char *file, u8 keys = 2) {
    FDB *f = fdb(file, keys);
    EXPECT_TRUE(FM_CREATE(f, com->base_scope, 10, kFoCreateOpen, 0x0F, 0x0F)) << f->status;
    return fm_testing::open_arb(f);
  }
  arb *open(const char *file, u8 keys = 2) {
    FDB *f = fdb(file, keys);
    EXPECT_TRUE(FM_OPEN(f, com->base_scope, 0, 0x0F, 0x0F)) << f->status;
    return f->fi_arb ? fm_testing::open_arb(f) : nullptr;
  }
  // Reads the record of key 0 value k (4 characters) with the options.
  bool read(arb *a, const char *k, u16 options) {
    ut_cpy_fill(a->rec.get(), k, 20);
    a->key_num = 0;
    a->key_end = nullptr;
    a->options = static_cast<u16>(kAoEqual | options);
    return fm_read(a);
  }
  bool rewrite(arb *a, const char *text) {
    ut_cpy_fill(a->rec.get(), text, 20);
    a->options = 0;
    return fm_rewrite(a);
  }
  std::string rec(const arb *a) { return std::string(reinterpret_cast<const char *>(a->rec.get()), 20); }
  std::string os_path(arb *a) {
    len_str n;
    if (!fm_nam(a, &n)) return "";
    return std::string(n.str.get(), n.len);
  }
  std::vector<std::string> scan(arb *a, u8 key) {
    std::vector<std::string> out;
    a->key_num = key;
    a->options = kAoFirst;
    if (!fm_start(a)) return out;
    for (;;) {
      a->options = 0;
      if (!fm_rdnxt(a)) break;
      out.push_back(rec(a).substr(0, 8));
    }
    EXPECT_EQ(a->status, kFsEof);
    return out;
  }
};

TEST_F(UDrv, TheCommitCheckFailsWhileARecordIsHeld) {
  arb *a = create("HOLD");
  ASSERT_TRUE(fm_testing::put(a, "AAAAbbbb"));
  EXPECT_TRUE(fm_commit(0));
  ASSERT_TRUE(read(a, "AAAA", kAoHold));
  EXPECT_FALSE(fm_commit(0));
  ASSERT_TRUE(fm_release(a));
  EXPECT_TRUE(fm_commit(0));
  // A hold marked exempt stays out of the check.
  ASSERT_TRUE(read(a, "AAAA", kAoHold));
  STRM *s = velt::fm_cur_strm(a);
  ASSERT_TRUE(fms_driver(kDrvNative)->ctl_arb(a, s, 0));
  EXPECT_TRUE(fm_commit(0));
  EXPECT_FALSE(fms_driver(kDrvNative)->ctl_arb(a, s, 1));
  EXPECT_TRUE(FM_CLOSE(a, 0));
}

TEST_F(UDrv, AnUpdateNeedsAHold) {
  arb *a = create("NOHOLD");
  ASSERT_TRUE(fm_testing::put(a, "AAAAbbbb"));
  ASSERT_TRUE(read(a, "AAAA", 0));
  EXPECT_FALSE(rewrite(a, "AAAAcccc"));
  EXPECT_EQ(a->status, kFsNoHold);
  a->options = 0;
  EXPECT_FALSE(fm_del(a));
  EXPECT_EQ(a->status, kFsNoHold);
  ASSERT_TRUE(read(a, "AAAA", 0));
  EXPECT_EQ(rec(a).substr(0, 8), "AAAAbbbb");
}

TEST_F(UDrv, AnotherStreamTakesTheLockAndTheFirstMustRecover) {
  static const struct {
    const char *name;
    const char *file;
    u16 first_hold;
    bool second_changes;
    bool second_keeps;  // the second stream still holds the record
    u32 status;         // of the first stream's rewrite, 0 success
  } cases[] = {
      {"plain hold is lost", "TAKE1", kAoHold, false, false, kFsNoHold},
      {"recoverable, unchanged", "TAKE2", kAoHold | kAoHoldMode, false, false, 0},
      {"recoverable, changed", "TAKE3", kAoHold | kAoHoldMode, true, false, 200570},
      // Taken back from the second stream and compared, the record is
      // read into the driver's own buffer: the first stream's new image is
      // what is written.
      {"recoverable, still held by the other", "TAKE4", kAoHold | kAoHoldMode, false, true, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    arb *a = create(c.file);
    ASSERT_TRUE(fm_testing::put(a, "AAAAbbbb"));
    arb *b = open(c.file);
    ASSERT_NE(b, nullptr);
    ASSERT_TRUE(read(a, "AAAA", c.first_hold));
    ASSERT_TRUE(read(b, "AAAA", kAoHold)) << b->status;
    if (c.second_changes) {
      ASSERT_TRUE(rewrite(b, "AAAAzzzz"));
    } else if (!c.second_keeps) {
      ASSERT_TRUE(fm_release(b));
    }
    EXPECT_EQ(rewrite(a, "AAAAcccc"), c.status == 0) << a->status;
    if (c.status != 0) {
      EXPECT_EQ(a->status, c.status);
    }
    ASSERT_TRUE(read(b, "AAAA", 0));
    EXPECT_EQ(rec(b).substr(0, 8), c.status == 0 ? "AAAAcccc" : c.second_changes ? "AAAAzzzz" : "AAAAbbbb");
    // A lock taken over is refused when the access asks so.
    ASSERT_TRUE(read(a, "AAAA", kAoHold));
    EXPECT_FALSE(read(b, "AAAA", kAoHold | kAoInRange));
    EXPECT_EQ(b->status, kFsHeldHere);
    EXPECT_TRUE(FM_CLOSE(b, 0));
    EXPECT_TRUE(FM_CLOSE(a, 0));
  }
}

// Files that track their locks: the driver's own alloc_id is handed a
// SYSDIR record whose controls ask so (its path fields are blank).
const fms_fn *g_native;
u8 tracking_alloc_id(LFB *lfb, const len_str *host, const len_str *root, const u8 *, const u8 *dflt) {
  static u8 dir[kSysdirLen];
  std::memset(dir, ' ', sizeof dir);
  std::memcpy(dir + 308, "track_locks", 11);
  return g_native->alloc_id(lfb, host, root, dir, dflt);
}
// Unwinds the write that marks a tracked lock: the first write of a read
// that takes a lock.
int unwinding_write(int, i32) { velt::unwind_to_frame(kEndCancel); }

// A read that meets a record another stream of this process holds takes it
// over and reads it again by its record number; the options and record id
// of that re-read go as arguments, so the caller's access block is as the
// caller left it, also when the re-read unwinds.
TEST_F(UDrv, ALockedReadThatRetriesLeavesTheCallersBlockAsItWas) {
  fdb("RETRY");  // the first description binds the driver: the copy goes on after it
  fm_testing::driver_copy tracking;
  g_native = tracking.real;
  tracking.table.alloc_id = tracking_alloc_id;
  tracking.bind();
  arb *a = create("RETRY");
  ASSERT_TRUE(fm_testing::put(a, "AAAAbbbb"));
  ASSERT_TRUE(fm_testing::put(a, "BBBBcccc"));
  static arb *b;
  b = open("RETRY");
  ASSERT_NE(b, nullptr);
  auto *key = static_cast<char *>(velt::fm_zalloc(4));
  std::memcpy(key, "AAAA", 4);

  // By key: the record comes, the first stream's hold is gone.
  ASSERT_TRUE(read(a, "AAAA", kAoHold));
  b->key = len_str{4, 0, key};
  b->key_num = 0;
  b->options = kAoKeyArea | kAoEqual | kAoHold;
  const len_str stream_id = b->rec_id;
  ASSERT_TRUE(fm_read(b)) << b->status;
  EXPECT_EQ(rec(b).substr(0, 8), "AAAAbbbb");
  EXPECT_EQ(b->options, kAoKeyArea | kAoEqual | kAoHold);
  EXPECT_EQ(b->key.str.get(), key);
  EXPECT_EQ(b->key.len, 4);
  EXPECT_EQ(b->key_num, 0);
  EXPECT_EQ(b->rec_id.str.get(), stream_id.str.get());
  EXPECT_FALSE(rewrite(a, "AAAAcccc"));
  EXPECT_EQ(a->status, kFsNoHold);
  ASSERT_TRUE(fm_release(b));

  // By the caller's own record id, and the re-read unwinds.
  ASSERT_TRUE(read(a, "AAAA", kAoHold));
  auto *id = static_cast<char *>(velt::fm_zalloc(4));
  std::memcpy(id, a->rec_id.str.get(), 4);
  b->rec_id = len_str{4, 0, id};
  b->options = kAoById | kAoEqual | kAoHold;
  velt::vev_write_fault_point = unwinding_write;
  const u32 end = MARK(
      kMarkNested, +[](void *) { fm_read(b); }, nullptr, ut_cleanup);
  velt::vev_write_fault_point = nullptr;
  EXPECT_EQ(end, kEndCancel);
  EXPECT_EQ(b->options, kAoById | kAoEqual | kAoHold);
  EXPECT_EQ(b->rec_id.str.get(), id);
  EXPECT_EQ(b->rec_id.len, 4);
  EXPECT_EQ(b->key.str.get(), key);
  EXPECT_EQ(b->key_num, 0);
}

// Reads by record id: each record as the file holds it, one another stream
// added included, into the caller's buffer or the driver's own (kAoFast);
// the stream's key position kept for its next read next; a deleted record
// not found; a hold asked for taken, so that another stream's hold meets
// it, while a read without hold still gives the record.
TEST_F(UDrv, AReadByIdGivesTheRecordAndKeepsTheKeyPosition) {
  arb *a = create("BYID");
  const char *texts[] = {"AAAAaaaa", "BBBBbbbb", "CCCCcccc", "DDDDdddd", "EEEEeeee"};
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(fm_testing::put(a, texts[i]));
  arb *b = open("BYID");
  ASSERT_NE(b, nullptr);
  ASSERT_TRUE(fm_testing::put(b, texts[4]));
  std::vector<u32> ids;
  for (const char *t : texts) {
    ASSERT_TRUE(read(b, std::string(t, 4).c_str(), 0)) << t;
    u32 id;
    std::memcpy(&id, b->rec_id.str.get(), 4);
    ids.push_back(id);
  }
  auto *id_buf = static_cast<u8 *>(velt::fm_zalloc(4));
  auto by_id = [&](arb *x, int i, u16 options) {
    std::memcpy(id_buf, &ids[static_cast<size_t>(i)], 4);
    x->rec_id = len_str{4, 0, reinterpret_cast<char *>(id_buf)};
    x->options = static_cast<u16>(kAoById | options);
    return fm_read(x) != 0;
  };
  for (int i : {4, 0, 3, 1, 2}) {
    ASSERT_TRUE(by_id(a, i, 0)) << i << " " << a->status;
    EXPECT_EQ(rec(a).substr(0, 8), texts[i]);
    EXPECT_EQ(a->rrn, ids[static_cast<size_t>(i)] + 1);
  }
  // Read next goes on from the key position, whatever was read by id.
  a->key_num = 0;
  a->options = kAoFirst;
  ASSERT_TRUE(fm_start(a));
  a->options = 0;
  ASSERT_TRUE(fm_rdnxt(a));
  EXPECT_EQ(rec(a).substr(0, 8), texts[0]);
  ASSERT_TRUE(by_id(a, 3, 0));
  a->options = 0;
  ASSERT_TRUE(fm_rdnxt(a));
  EXPECT_EQ(rec(a).substr(0, 8), texts[1]);
  // Held by a: b's hold meets it, b's plain read does not.
  ASSERT_TRUE(by_id(a, 1, kAoHold));
  EXPECT_FALSE(by_id(b, 1, kAoHold | kAoInRange));
  EXPECT_EQ(b->status, kFsHeldHere);
  ASSERT_TRUE(by_id(b, 1, 0)) << b->status;
  EXPECT_EQ(rec(b).substr(0, 8), texts[1]);
  ASSERT_TRUE(fm_release(a));
  // Deleted: not found.
  ASSERT_TRUE(read(a, "CCCC", kAoHold));
  a->options = 0;
  ASSERT_TRUE(fm_del(a));
  EXPECT_FALSE(by_id(b, 2, 0));
  EXPECT_EQ(b->status, kFsNotFound);
  // Into the driver's own buffer.
  u8 *own = b->rec.get();
  ASSERT_TRUE(by_id(b, 4, kAoFast));
  EXPECT_NE(b->rec.get(), own);
  EXPECT_EQ(rec(b).substr(0, 8), texts[4]);
  b->rec = own;
  mm_free(id_buf);
  EXPECT_TRUE(FM_CLOSE(b, 0));
  EXPECT_TRUE(FM_CLOSE(a, 0));
}

// A read next goes by the key the access block names at that read: a scan
// by the second key steps in its order; after a change of key part way
// through a scan the read next has no position (it searches neither key
// from the other's bytes), until a start on the new key.
TEST_F(UDrv, AReadNextGoesByTheKeyOfItsOwnCall) {
  arb *a = create("SWITCH");
  for (const char *t : {"AAAA0003", "BBBB0001", "CCCC0004", "DDDD0002"}) ASSERT_TRUE(fm_testing::put(a, t));
  EXPECT_EQ(scan(a, 2), (std::vector<std::string>{"BBBB0001", "DDDD0002", "AAAA0003", "CCCC0004"}));
  a->key_num = 0;
  a->options = kAoFirst;
  ASSERT_TRUE(fm_start(a));
  for (const char *t : {"AAAA0003", "BBBB0001"}) {
    a->options = 0;
    ASSERT_TRUE(fm_rdnxt(a)) << a->status;
    EXPECT_EQ(rec(a).substr(0, 8), t);
  }
  a->key_num = 2;
  a->options = 0;
  EXPECT_FALSE(fm_rdnxt(a)) << rec(a).substr(0, 8);
  EXPECT_EQ(a->status, kFsNoPosition);
  a->options = kAoFirst;
  ASSERT_TRUE(fm_start(a));
  a->options = 0;
  ASSERT_TRUE(fm_rdnxt(a)) << a->status;
  EXPECT_EQ(rec(a).substr(0, 8), "BBBB0001");
  EXPECT_TRUE(FM_CLOSE(a, 0));
}

TEST_F(UDrv, KeysAreRebuiltWhenTheIndexFileIsGone) {
  arb *a = create("REBUILD");
  const char *recs[] = {"DDDDaaaa", "BBBBcccc", "CCCCbbbb", "AAAAcccc"};
  for (const char *r : recs) ASSERT_TRUE(fm_testing::put(a, r));
  const std::string path = os_path(a);
  ASSERT_FALSE(path.empty());
  EXPECT_TRUE(FM_CLOSE(a, 0));
  ASSERT_EQ(std::remove((path + ".key").c_str()), 0);
  std::vector<std::string> shown;
  static std::vector<std::string> *g_shown;
  g_shown = &shown;
  velt::wm_add_stat_point = [](const char *t) { g_shown->push_back(t); };
  arb *b = open("REBUILD");
  velt::wm_add_stat_point = nullptr;
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(shown,
            std::vector<std::string>{"Performing Some Routine Maintenance (Rebuilding Data Index) ... Please Wait"});
  EXPECT_EQ(scan(b, 0), (std::vector<std::string>{"AAAAcccc", "BBBBcccc", "CCCCbbbb", "DDDDaaaa"}));
  EXPECT_EQ(scan(b, 2), (std::vector<std::string>{"DDDDaaaa", "CCCCbbbb", "AAAAcccc", "BBBBcccc"}));
}

// The first file of a directory makes the directory: no system error on
// the way, the file there and empty.
TEST_F(UDrv, TheFirstFileOfANewDirectoryIsCreatedWithoutASystemError) {
  velt_test::soft_errors soft;
  arb *a = create("FIRST");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(soft.texts, std::vector<std::string>{});
  const std::string path = os_path(a);
  struct stat st;
  EXPECT_EQ(stat((path + ".key").c_str(), &st), 0) << path;
  EXPECT_EQ(scan(a, 0), std::vector<std::string>{});
}

// Relocate puts the file's path into the driver text of a SYSDIR record,
// as the remote driver does; a record without room for it is refused.
TEST_F(UDrv, RelocateCopiesThePathIntoTheDriverText) {
  arb *a = create("RELOC");
  const std::string path = os_path(a);
  ASSERT_FALSE(path.empty());
  arb *r = mm_harness::zalloc<arb>();
  r->rec = mm_harness::buffer(kSysdirLen);
  r->max_len = kSysdirLen;
  SET_BLANK(r->rec.get(), kSysdirLen);
  const fms_fn *fn = velt::fm_cur_strm(a)->lfb->pfb->fn.get();
  ASSERT_TRUE(fn->relocate(r, velt::fm_cur_strm(a))) << r->status;
  const char *text = reinterpret_cast<const char *>(r->rec.get()) + kSysdirPathOff;
  EXPECT_EQ(std::string(text, path.size()), path);
  EXPECT_EQ(text[path.size()], ' ');
  r->max_len = 100;
  EXPECT_FALSE(fn->relocate(r, velt::fm_cur_strm(a)));
  EXPECT_EQ(r->status, 200650u);
}

TEST_F(UDrv, ScratchAndStatuses) {
  arb *a = create("SCR");
  ASSERT_TRUE(fm_testing::put(a, "AAAA"));
  const std::string path = os_path(a);
  FDB *open_one = fdb("SCR");
  EXPECT_FALSE(FM_SCRATCH(open_one, 0));
  EXPECT_EQ(open_one->status, 200470u) << "an open file is not scratched";
  EXPECT_TRUE(FM_CLOSE(a, 0));
  FDB *f = fdb("SCR");
  EXPECT_TRUE(FM_SCRATCH(f, 0)) << f->status;
  struct stat st;
  EXPECT_NE(stat((path + ".dat").c_str(), &st), 0);
  EXPECT_NE(stat((path + ".key").c_str(), &st), 0);
  FDB *again = fdb("SCR");
  EXPECT_TRUE(FM_SCRATCH(again, 0));
  EXPECT_FALSE(FM_OPEN(fdb("SCR"), com->base_scope, 0, 0x0F, 0x0F));

  static const struct {
    int code;
    u32 status;
  } table[] = {{0, 0},       {3, 200340},  {8, 200360},  {9, 200450},  {10, 200170}, {12, 200510},
               {16, 200450}, {17, 200360}, {19, 200230}, {20, 200390}, {24, 200650}, {99, 200650}};
  for (const auto &t : table) EXPECT_EQ(convert_btree_error(nullptr, t.code), t.status) << t.code;
}

// Each code of the data and the index layers gives the status it has
// always given (the numbers reach files and screens); the two layers share
// one space of numbers, and a code of both gives one status. 22 and 23 end
// the program (UProcess.AFullDiskEndsTheProgramWithItsPath).
TEST_F(UDrv, EveryCodeOfBothLayersGivesItsStatus) {
  static const struct {
    int code;
    u32 status;
  } table[] = {
      {kVevOk, 0},
      {kBtOk, 0},
      {kBtInvalid, 200190},
      {2, 200460},
      {kVevNoFile, 200340},
      {kBtNoFile, 200340},
      {kVevShortWrite, 200380},
      {kVevDenied, 200560},
      {kBtShortRead, 200560},
      {kVevSeek, 200650},
      {kBtSeekFailed, 200650},
      {kVevBusy, 200390},
      {kVevEnd, 200360},
      {kBtEnd, 200360},
      {kVevNoPos, 200450},
      {kBtNotFound, 200450},
      {kVevDupKey, 200170},
      {kBtDuplicate, 200170},
      {kVevNoMemory, 200650},
      {kBtNoMemory, 200650},
      {kVevFormat, 200510},
      {kBtDamaged, 200510},
      {13, 200410},
      {14, 200360},
      {kVevLockHeld, 200420},
      {kVevDeleted, 200450},
      {kVevShort, 200360},
      {kBtKeyCreated, 200230},
      {kBtNoKey, 200230},
      {kVevLocked, 200390},
      {21, 200650},
      {kVevSysErr, 200650},
      {kBtSysErr, 200650},
      {25, 200650},
      {-1, 200650},
      {1000, 200650},
  };
  for (const auto &t : table) {
    arb a{};
    a.sub_status = 7;
    EXPECT_EQ(convert_btree_error(&a, t.code), t.status) << t.code;
    EXPECT_EQ(a.status, t.status) << t.code;
    EXPECT_EQ(a.sub_status, 7u) << t.code;
  }
}

TEST_F(UDrv, AKeyOfTooManySegmentsIsRefused) {
  KDB primary{}, dup{};
  SDB segs[17];
  for (u16 i = 0; i < 17; ++i) init_sdb_func(&segs[i], i, i, 1, kStAlpha, kKeyOrder);
  INIT_KDB(&primary, 0, kAscending, 0, segs, 7);
  INIT_KDB(&dup, 1, kAscending, kKeyDups, segs, 10);
  bt_keydesc d;
  EXPECT_EQ(fill_bkey_from_kdb(&dup, &primary, &d), kBtNoKey);
  INIT_KDB(&dup, 1, kDescending, kKeyDups, segs, 9);
  ASSERT_EQ(fill_bkey_from_kdb(&dup, &primary, &d), 0);
  EXPECT_EQ(d.seg_cnt, 16);
  EXPECT_EQ(d.segs[0].type, kSegAlpha | kSegDescending) << "a descending key inverts its segments";
  EXPECT_EQ(d.segs[9].type, kSegAlpha) << "the primary key's own order";
}

// A start at a key no record has positions the stream before the first
// record above it, whether or not it asked for the exact key (without
// "must find"); with "must find" the exact start fails.
TEST_F(UDrv, AStartAtAMissingKeyReadsOnFromTheNextRecord) {
  arb *a = create("STARTAT");
  for (const char *r : {"A100xxxx", "B100xxxx", "B200xxxx", "C100xxxx"}) ASSERT_TRUE(fm_testing::put(a, r));
  ASSERT_TRUE(read(a, "C100", 0));  // the stream stands elsewhere first
  const struct {
    const char *key;
    u16 options;
    const char *first;  // "" when the start fails
  } rows[] = {
      {"B000", 0, "B100"},        {"B000", kAoEqual, "B100"},
      {"B100", kAoEqual, "B100"}, {"B000", kAoEqual | kAoMustFind, ""},
      {"D000", kAoEqual, "-"},                                 // at the end: the read meets the end
      {"D000", 0, "-"},           {"B000", kAoEqual, "B100"},  // after a start that met the end
  };
  for (const auto &r : rows) {
    ut_cpy_fill(a->rec.get(), r.key, 20);
    a->key_num = 0;
    a->key_end = nullptr;
    a->options = r.options;
    const bool started = fm_start(a);
    EXPECT_EQ(started, *r.first != '\0') << r.key << " " << r.options;
    if (!started) continue;
    a->options = 0;
    const bool got = fm_rdnxt(a);
    EXPECT_EQ(got ? rec(a).substr(0, 4) : std::string("-"), r.first) << r.key << " " << r.options;
  }
}

// A read next in a file without index goes on from the record read last,
// whatever its options; one at the end leaves the record number as they
// set it: as it was, 1 for the first record, one on for the one after. A
// held one holds its record.
TEST_F(UDrv, AReadNextWithoutIndexAtTheEndLeavesTheNumberItsOptionsSet) {
  arb *a = create("NOIXEND", 0);
  for (const char *t : {"R1", "R2", "R3"}) ASSERT_TRUE(fm_testing::put(a, t));
  const struct {
    u16 options;
    u32 rrn;
  } cases[] = {{0, 3}, {kAoFirst, 1}, {kAoAfter, 4}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.options);
    a->key_num = 0;
    a->options = kAoFirst;
    ASSERT_TRUE(fm_start(a)) << a->status;
    a->options = 0;
    ASSERT_TRUE(fm_rdnxt(a)) << a->status;
    for (const char *t : {"R2", "R3"}) {
      a->options = c.options;
      ASSERT_TRUE(fm_rdnxt(a)) << a->status;
      EXPECT_EQ(rec(a).substr(0, 2), t);
    }
    EXPECT_EQ(a->rrn, 3u);
    a->options = c.options;
    EXPECT_FALSE(fm_rdnxt(a));
    EXPECT_EQ(a->status, kFsEof);
    EXPECT_EQ(a->rrn, c.rrn);
  }
  // A held read next takes the lock of its record: another stream meets
  // the record held.
  a->options = kAoFirst;
  ASSERT_TRUE(fm_start(a)) << a->status;
  a->options = kAoHold;
  ASSERT_TRUE(fm_rdnxt(a)) << a->status;
  arb *b = open("NOIXEND", 0);
  ASSERT_NE(b, nullptr);
  b->key_num = 0;
  b->options = kAoFirst;
  ASSERT_TRUE(fm_start(b)) << b->status;
  b->options = kAoHold | kAoInRange;
  EXPECT_FALSE(fm_rdnxt(b));
  EXPECT_EQ(b->status, kFsHeldHere);
  EXPECT_TRUE(FM_CLOSE(b, 0));
  EXPECT_TRUE(FM_CLOSE(a, 0));
}

// A file created as a sort's work file gathers its writes: they go out
// before its first start, and a write out that fails there, or at the
// close, fails that operation with the write's status (a full disk ends
// the program as any write's does); before a read the records stay until
// the disk takes them.
TEST_F(UDrv, AWorkFilesGatheredWritesGoOutBeforeItsReadsAndAtItsClose) {
  FDB *f = fdb("WORKSEQ", 0);
  ASSERT_TRUE(FM_CREATE(f, com->base_scope, 10, kFoCreateOpen | kFoSequential, 0x0F, 0)) << f->status;
  arb *a = fm_testing::open_arb(f);
  const std::string path = os_path(a) + ".dat";
  std::vector<std::string> model;
  char text[21];
  for (int i = 0; i < 4000; ++i) {
    std::snprintf(text, sizeof text, "R%07d", i);
    ASSERT_TRUE(fm_testing::put(a, text)) << a->status;
    model.push_back(text);
  }
  static int refuse;
  refuse = EIO;
  velt::vev_write_fault_point = [](int, i32) { return refuse; };
  a->key_num = 0;
  a->options = kAoFirst;
  EXPECT_FALSE(fm_start(a));
  EXPECT_EQ(a->status, kFsUnexpected);
  refuse = 0;
  EXPECT_EQ(scan(a, 0), model);

  ASSERT_TRUE(fm_testing::put(a, "LAST"));
  model.push_back("LAST");
  refuse = EIO;
  EXPECT_FALSE(FM_CLOSE(a, kAoKeepId));
  EXPECT_EQ(a->status, kFsUnexpected);  // readable after the failed close
  velt::vev_write_fault_point = nullptr;
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 4000 * 20);

  arb *b = open("WORKSEQ", 0);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(scan(b, 0).size(), 4000u);
  EXPECT_TRUE(FM_CLOSE(b, 0));
}
// A run of records written at once to a work file that the disk refuses
// fails with the status of its write: the run's own write when the run
// does not fit the gathering buffer, else the write out at the close.
TEST_F(UDrv, ARunOfRecordsTheDiskRefusesFailsWithItsWritesStatus) {
  const struct {
    const char *file;
    u32 n;
    bool run_fails;
  } cases[] = {{"RUNFAILS", 3, false}, {"RUNFAILM", 5000, true}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.file);
    FDB *f = fdb(c.file, 0);
    ASSERT_TRUE(FM_CREATE(f, com->base_scope, 10, kFoCreateOpen | kFoSequential, 0x0F, 0)) << f->status;
    arb *a = fm_testing::open_arb(f);
    ASSERT_TRUE(fm_testing::put(a, "FIRST"));
    auto *run = static_cast<u8 *>(velt::fm_zalloc(c.n * 20));
    std::memset(run, 'R', c.n * 20);
    velt::vev_write_fault_point = [](int, i32) { return EIO; };
    a->rec_len = 20;
    EXPECT_EQ(velt::fm_write_run(a, run, c.n), c.run_fails ? 0 : 1);
    if (!c.run_fails) {
      EXPECT_FALSE(FM_CLOSE(a, kAoKeepId));
    }
    EXPECT_EQ(a->status, kFsUnexpected);
    velt::vev_write_fault_point = nullptr;
    (void)FM_CLOSE(a, kAoCloseDel);
  }
}

// A sort's work file emptied on its stream (kCtlSeqRestart) holds only the
// records written after it, read back and once closed and opened again;
// a file that does not gather its writes, or has keys, refuses and keeps
// its records.
TEST_F(UDrv, AWorkFileEmptiedInPlaceHoldsOnlyItsNewRecords) {
  const struct {
    const char *file;
    u8 keys;
    u32 options;
    bool emptied;
  } cases[] = {{"EMPTYSEQ", 0, kFoSequential, true}, {"EMPTYPLN", 0, 0, false}, {"EMPTYKEY", 2, kFoSequential, false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.file);
    FDB *f = fdb(c.file, c.keys);
    ASSERT_TRUE(FM_CREATE(f, com->base_scope, 10, kFoCreateOpen | c.options, 0x0F, 0)) << f->status;
    arb *a = fm_testing::open_arb(f);
    const std::string path = os_path(a) + ".dat";
    std::vector<std::string> old, fresh;
    char text[21];
    for (int i = 0; i < 4000; ++i) {
      std::snprintf(text, sizeof text, "%04dOLDR", i);
      ASSERT_TRUE(fm_testing::put(a, text)) << a->status;
      old.push_back(text);
    }
    ASSERT_EQ(scan(a, 0), old);
    STRM *s = velt::fm_cur_strm(a);
    ASSERT_EQ(fms_driver(kDrvNative)->ctl_arb(a, s, kCtlSeqRestart), c.emptied ? 1 : 0);
    a->rec_len = 20;  // the scan's end left none
    if (c.emptied)
      for (int i = 0; i < 3; ++i) {
        std::snprintf(text, sizeof text, "%04dNEWR", i);
        ASSERT_TRUE(fm_testing::put(a, text)) << a->status;
        fresh.push_back(text);
      }
    const std::vector<std::string> &want = c.emptied ? fresh : old;
    EXPECT_EQ(scan(a, 0), want);
    EXPECT_TRUE(FM_CLOSE(a, kAoKeepId));
    if (c.keys == 0) {
      struct stat st;
      ASSERT_EQ(stat(path.c_str(), &st), 0);
      EXPECT_EQ(st.st_size, static_cast<off_t>(want.size() * 20));
    }
    arb *b = open(c.file, c.keys);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(scan(b, 0), want);
    EXPECT_TRUE(FM_CLOSE(b, kAoCloseDel));
  }
}

// A run of read nexts of a file without keys in one call gives each record
// as its read next would, with its record number and record id, and
// leaves the path as the read next of the last: the reads next go on from
// there to the end. A run the driver does not take that way reads nothing
// and moves nothing: one that reaches past the end of the file, of a path
// not yet on a record, holding one or asking with other options, of a file
// with keys or one whose writes are still gathered.
TEST_F(UDrv, ARunOfReadsNextGivesEachRecordAsItsReadNextWouldOrNone) {
  enum class way { plain, held, other_options, unpositioned, keyed, gathered };
  const struct {
    const char *file;
    way how;
    u32 before, n;  // records read one at a time first, the run's length
    bool taken;
  } cases[] = {
      {"RNXA", way::plain, 1, 16, true},         {"RNXB", way::plain, 3, 37, true},
      {"RNXC", way::plain, 3, 38, false},        {"RNXD", way::held, 2, 4, false},
      {"RNXE", way::other_options, 2, 4, false}, {"RNXF", way::unpositioned, 0, 4, false},
      {"RNXG", way::keyed, 2, 4, false},         {"RNXH", way::gathered, 2, 4, false},
  };
  constexpr u32 kRecs = 40, kLen = 20, kStride = kLen + 6 + 8;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.file);
    const u8 keys = c.how == way::keyed ? 1 : 0;
    FDB *f = fdb(c.file, keys);
    const u32 opts = kFoCreateOpen | (c.how == way::gathered ? kFoSequential : 0);
    ASSERT_TRUE(FM_CREATE(f, com->base_scope, 10, opts, 0x0F, 0)) << f->status;
    arb *a = fm_testing::open_arb(f);
    std::vector<std::string> model;
    char text[21];
    for (u32 i = 0; i < kRecs; ++i) {
      std::snprintf(text, sizeof text, "%04uRNXT", i);
      ASSERT_TRUE(fm_testing::put(a, text)) << a->status;
      model.push_back(text);
    }
    a->key_num = 0;
    a->options = kAoFirst;
    if (c.how != way::unpositioned) {
      ASSERT_TRUE(fm_start(a)) << a->status;
    }
    for (u32 i = 0; i < c.before; ++i) {
      a->options = c.how == way::held && i + 1 == c.before ? kAoHold : 0;
      ASSERT_TRUE(fm_rdnxt(a)) << a->status;
    }
    std::vector<u8> out(kStride * c.n, 0xEE);
    a->options = c.how == way::other_options ? kAoFast | kAoKeyArea : kAoFast;
    a->max_len = kLen;
    const u32 got = velt::fm_rdnxt_run(a, out.data(), c.n, kStride);
    u32 at = c.before;
    if (c.taken) {
      ASSERT_EQ(got, c.n);
      for (u32 i = 0; i < c.n; ++i, ++at) {
        const u8 *e = out.data() + i * kStride;
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(e), 8), model[at]);
        EXPECT_EQ(velt::get_u32le(e + kLen), at + 1);
        EXPECT_EQ(velt::get_u16le(e + kLen + 4), 4);
        EXPECT_EQ(velt::get_u32le(e + kLen + 6), at);
      }
      EXPECT_EQ(rec(a).substr(0, 8), model[at - 1]);
      EXPECT_EQ(a->rrn, at);
      ASSERT_EQ(a->rec_id.len, 4);
      EXPECT_EQ(velt::get_u32le(reinterpret_cast<const u8 *>(a->rec_id.str.get())), at - 1);
      EXPECT_EQ(a->status, 0u);
    } else {
      EXPECT_EQ(got, 0u);
      EXPECT_EQ(out, std::vector<u8>(kStride * c.n, 0xEE));
      if (c.how == way::held) {
        EXPECT_TRUE(fm_release(a));
      }
    }
    std::vector<std::string> rest;
    for (a->options = 0; fm_rdnxt(a); a->options = 0) rest.push_back(rec(a).substr(0, 8));
    const bool none = c.how == way::unpositioned;
    EXPECT_EQ(a->status, none ? kFsNoPosition : kFsEof);
    EXPECT_EQ(rest, std::vector<std::string>(model.begin() + (none ? kRecs : at), model.end()));
    EXPECT_TRUE(FM_CLOSE(a, kAoCloseDel));
  }
}

}  // namespace u_drv_test
}  // namespace
