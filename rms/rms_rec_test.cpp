// Tests of the record-service driver's record side through the file
// manager, over the in-memory service: keyed and sequential reads, writes,
// rewrites and deletes, record locks and their take-over between streams,
// watched holds, and first-record starts.
#include "core/mark.h"
#include "rms/testing/rms_mem_svc.h"

namespace {

using mm_harness::key;
using rms_mem::kOpts;

// 12-byte records: key 0 over bytes 0-3, key 1 over bytes 4-7 with
// duplicates.
class RmsRecords : public rms_mem::Bound {
 protected:
  // The base fixture must bind the driver and the service before a file can be created. The
  // records go in out of key order (BBBB, AAAA, CCCC), so key order and insertion order give
  // different scans.
  void SetUp() override {
    Bound::SetUp();
    fdb_ = describe("REC", 12, {{0, 0, {{0, 4}}}, {1, kKeyDups, {{4, 4}}}});
    a_ = create(fdb_);
    ASSERT_NE(a_, nullptr) << fdb_->status;
    for (const char *r : {"BBBBxxxx0001", "AAAAyyyy0002", "CCCCxxxx0003"}) ASSERT_TRUE(put(a_, r)) << a_->status;
    // Each call adds the text in ut_dbg and a semicolon to errors(), so a test can look for one
    // message or check that none came.
    velt::sys_err_box_cancel_point = [](const char *, u32) {
      errors() += std::string(ut_dbg) + ";";
      return false;
    };
  }
  void TearDown() override {
    velt::sys_err_box_cancel_point = nullptr;
    // The string is static and outlives the fixture; left filled, it would show these messages to
    // the next test.
    errors().clear();
    Bound::TearDown();
  }

  static std::string &errors() {
    static std::string e;
    return e;
  }

  // A second open of the file: its own stream on the shared file block.
  arb *second() {
    // Repeats the definition from SetUp so that both opens agree on the keys. The new arb gets its
    // own record buffer, so a read through it leaves the record area of a_ alone.
    FDB *f = describe("REC", 12, {{0, 0, {{0, 4}}}, {1, kKeyDups, {{4, 4}}}});
    EXPECT_TRUE(FM_OPEN(f, com->base_scope, kOpts, 0x0F, 0x0F)) << f->status;
    arb *b = f->fi_arb.get();
    b->rec = mm_harness::buffer(12);
    return b;
  }

  static u8 put(arb *a, const char *text) {
    std::memcpy(a->rec.get(), text, 12);
    a->options = 0;
    return fm_write(a);
  }

  // Blanks the whole record area first, so that bytes of an earlier record can't pass for a
  // result. The value goes to offset 0 for key 0 and to offset 4 for key 1, where the segments
  // lie.
  static u8 read(arb *a, const char *key, u16 options, u8 key_num = 0) {
    std::memset(a->rec.get(), ' ', 12);
    std::memcpy(a->rec.get() + (key_num == 0 ? 0 : 4), key, 4);
    a->key_num = key_num;
    a->key_end = nullptr;
    a->options = options;
    return fm_read(a);
  }

  // The # keeps a status apart from record text, so both fit one expected string: 200360 becomes
  // "#200360".
  static std::string status_of(const arb *a) {
    char t[16];
    std::snprintf(t, sizeof t, "#%u", a->status);
    return t;
  }

  static std::string rec(const arb *a) { return std::string(reinterpret_cast<const char *>(a->rec.get()), 12); }

  // Read next until the end: the records' first words, then the status.
  static std::string scan(arb *a) {
    std::string out;
    // The limit of ten stops a read next that never ends. Such a scan returns without a status and
    // so fails its comparison.
    for (int i = 0; i < 10; ++i) {
      a->options = 0;
      if (!fm_rdnxt(a)) return out + status_of(a);
      out += rec(a).substr(0, 4) + " ";
    }
    return out;
  }

  std::string path() const {
    const rms_id *id = velt::id_of(velt::fm_cur_strm(a_)->lfb->pfb.get());
    return std::string(id->path, id->path_len);
  }
  const rms_mem::record *stored(const char *key) {
    // Looks in the service itself, past the driver. The pointer leads into the service's map and
    // holds only until that record is erased.
    for (const auto &[s, r] : svc.at(path()).recs)
      if (std::memcmp(r.data.data(), key, 4) == 0) return &r;
    return nullptr;
  }
  rab_block *blk(const arb *a) { return velt::rab_of(velt::fm_cur_strm(a)); }

  FDB *fdb_ = nullptr;
  arb *a_ = nullptr;
};

TEST_F(RmsRecords, KeyedReadsAndReadNextFollowTheKeys) {
  // With options 0 the read takes the first key at or after the value: BBBA finds BBBB. On key 1,
  // xxxx finds BBBB, the earlier inserted of two duplicates; read next then gives CCCC with the
  // same value and AAAA with yyyy.
  static const struct {
    const char *key;
    u16 options;
    u8 key_num;
    const char *rec;  // or "#status"
    const char *then;
  } cases[] = {
      {"BBBB", kAoEqual, 0, "BBBBxxxx0001", "CCCC #200360"},
      {"BBBA", 0, 0, "BBBBxxxx0001", "CCCC #200360"},
      {"BBBB", kAoAfter, 0, "CCCCxxxx0003", "#200360"},
      {"BBBA", kAoEqual, 0, "#200450", ""},
      {"ZZZZ", 0, 0, "#200450", ""},
      {"xxxx", kAoEqual, 1, "BBBBxxxx0001", "CCCC AAAA #200360"},
      {"yyyy", kAoEqual, 1, "AAAAyyyy0002", "#200360"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.key);
    const u8 ok = read(a_, c.key, c.options, c.key_num);
    EXPECT_EQ(ok ? rec(a_) : status_of(a_), c.rec);
    if (ok) {
      EXPECT_EQ(scan(a_), c.then);
    }
  }
  // The start only positions the stream, so the scan after it must still deliver the first record,
  // AAAA.
  a_->options = kAoFirst;
  a_->key_num = 0;
  ASSERT_TRUE(fm_start(a_));
  EXPECT_EQ(scan(a_), "AAAA BBBB CCCC #200360");
}

TEST_F(RmsRecords, WriteRewriteAndDelete) {
  ASSERT_TRUE(put(a_, "DDDDzzzz0004"));
  // The record id of an indexed file is its primary key, here four bytes.
  EXPECT_EQ(a_->rec_id.len, 4);
  EXPECT_EQ(std::string(a_->rec_id.str.get(), 4), "DDDD");
  EXPECT_FALSE(put(a_, "BBBBzzzz0009"));
  EXPECT_EQ(a_->status, kFsDupKey);

  EXPECT_FALSE(fm_rewrite(a_)) << "no hold";
  EXPECT_EQ(a_->status, kFsNoHold);
  ASSERT_TRUE(read(a_, "BBBB", kAoEqual | kAoHold));
  // Only bytes 4-7 change, so the primary key stays. DDDD already has zzzz there, which key 1
  // accepts because it allows duplicates.
  std::memcpy(a_->rec.get() + 4, "zzzz", 4);
  a_->options = 0;
  ASSERT_TRUE(fm_rewrite(a_)) << a_->status;
  EXPECT_EQ(std::string(stored("BBBB")->data.begin(), stored("BBBB")->data.end()), "BBBBzzzz0001");
  EXPECT_EQ(stored("BBBB")->owner, nullptr) << "the rewrite ends the lock";

  ASSERT_TRUE(read(a_, "AAAA", kAoEqual | kAoHold));
  ASSERT_TRUE(fm_del(a_)) << a_->status;
  EXPECT_EQ(stored("AAAA"), nullptr);
  // The first delete used up the hold, so a second one has nothing to work on.
  EXPECT_FALSE(fm_del(a_));
  EXPECT_EQ(a_->status, kFsNoHold);
}

TEST_F(RmsRecords, AHeldRecordIsTakenOverByAnotherStreamUnlessInRange) {
  arb *b = second();
  ASSERT_TRUE(read(a_, "BBBB", kAoEqual | kAoHold));
  ASSERT_EQ(blk(a_)->hold, kHoldLock);

  // With kAoInRange the other stream's lock is respected: b is refused, and a_ keeps its hold.
  EXPECT_FALSE(read(b, "BBBB", kAoEqual | kAoHold | kAoInRange));
  EXPECT_EQ(b->status, kFsHeldHere);
  EXPECT_EQ(rec(b), "BBBBxxxx0001") << "the record is delivered all the same";
  EXPECT_EQ(blk(a_)->hold, kHoldLock);

  ASSERT_TRUE(read(b, "BBBB", kAoEqual | kAoHold)) << b->status;
  EXPECT_EQ(blk(b)->hold, kHoldLock);
  EXPECT_EQ(blk(a_)->hold, 0) << "the first stream lost its lock";
  // Three views must agree after the take-over: b's block holds the lock, a_'s block has none, and
  // the service names b's record block as owner.
  EXPECT_EQ(stored("BBBB")->owner, blk(b)->held);
  a_->options = 0;
  EXPECT_FALSE(fm_rewrite(a_));
  EXPECT_EQ(a_->status, kFsNoHold);
  ASSERT_TRUE(fm_release(b));
  EXPECT_EQ(stored("BBBB")->owner, nullptr);
}

TEST_F(RmsRecords, ARecordLockedByAnotherProcess) {
  svc.lock_foreign(path(), {'B', 'B', 'B', 'B'}, false);
  EXPECT_FALSE(read(a_, "BBBB", kAoEqual | kAoHold));
  EXPECT_EQ(a_->status, kFsHeldElsewhere);
  // The retry state makes the following read next try the same record again instead of passing it.
  EXPECT_EQ(blk(a_)->pos_state, kPosRetry);

  // Read next meets it again until it is skipped.
  a_->options = kAoHold;
  EXPECT_FALSE(fm_rdnxt(a_));
  EXPECT_EQ(a_->status, kFsHeldElsewhere);
  EXPECT_EQ(rec(a_), "BBBBxxxx0001");
  // Skipping moves on in key order, from BBBB to CCCC.
  a_->options = kAoHold | kAoSkipHeld;
  ASSERT_TRUE(fm_rdnxt(a_)) << a_->status;
  EXPECT_EQ(rec(a_), "CCCCxxxx0003");

  // Waiting without limit gets the lock once the other process lets go.
  svc.lock_foreign(path(), {'A', 'A', 'A', 'A'}, true);
  // The lock on AAAA was set to yield, and the service hands such a lock only to a get that waits.
  a_->lock_wait = kWaitForever;
  ASSERT_TRUE(read(a_, "AAAA", kAoEqual | kAoHold)) << a_->status;
  EXPECT_EQ(blk(a_)->hold, kHoldLock);
}

TEST_F(RmsRecords, AWatchedRewriteThatChangesThePrimaryKeyMovesTheRecord) {
  ASSERT_TRUE(read(a_, "BBBB", kAoEqual | kAoHold | kAoHoldMode));
  ASSERT_EQ(blk(a_)->hold, kHoldLock | kHoldWatch);
  // The service's update refuses a changed primary key, so this rewrite can't be a plain update:
  // BBBB must go and DDDD must appear.
  std::memcpy(a_->rec.get(), "DDDD", 4);
  a_->options = 0;
  ASSERT_TRUE(fm_rewrite(a_)) << a_->status;
  EXPECT_EQ(stored("BBBB"), nullptr);
  ASSERT_NE(stored("DDDD"), nullptr);
  EXPECT_EQ(std::string(a_->rec_id.str.get(), 4), "DDDD");

  // A put that fails puts the old record back.
  ASSERT_TRUE(read(a_, "DDDD", kAoEqual | kAoHold | kAoHoldMode));
  // CCCC already exists, so the new record is refused as a duplicate after the old one has been
  // removed. DDDD must be back afterwards, with no message in errors().
  std::memcpy(a_->rec.get(), "CCCC", 4);
  EXPECT_FALSE(fm_rewrite(a_));
  EXPECT_EQ(a_->status, kFsDupKey);
  EXPECT_NE(stored("DDDD"), nullptr);
  EXPECT_TRUE(errors().empty()) << errors();
}

TEST_F(RmsRecords, AFailedPutBackIsReported) {
  ASSERT_TRUE(read(a_, "BBBB", kAoEqual | kAoHold | kAoHoldMode));
  std::memcpy(a_->rec.get(), "DDDD", 4);
  a_->options = 0;
  // Two refusals are needed: one for the put of DDDD, one for the put-back of BBBB. With only one,
  // the put-back would succeed and nothing would be reported.
  svc.fail_puts = 2;
  EXPECT_FALSE(fm_rewrite(a_));
  EXPECT_EQ(a_->status, kFsNoSpace);
  EXPECT_NE(errors().find("put-back of the held record failed"), std::string::npos) << errors();
}

TEST_F(RmsRecords, AWatchedRecordChangedWhileItsLockWasLostIsRefused) {
  ASSERT_TRUE(read(a_, "BBBB", kAoEqual | kAoHold | kAoHoldMode));
  // Closing the file under the stream keeps the image and loses the lock.
  FDB *f = describe("REC", 12, {{0, 0, {{0, 4}}}, {1, kKeyDups, {{4, 4}}}});
  ASSERT_TRUE(FM_OPEN(f, com->base_scope, kOpts, 0x0F, 0x0F));
  arb *b = f->fi_arb.get();
  b->rec = mm_harness::buffer(12);
  b->options = kAoKeepId;
  // Both streams share the file block, so closing through b also ends a_'s stream in the service
  // and frees its lock. Only the watch is left in a_'s hold.
  ASSERT_TRUE(vrms_driver()->close(b, velt::fm_cur_strm(b)));
  EXPECT_EQ(blk(a_)->hold, kHoldWatch);
  STRM *s = velt::fm_cur_strm(a_);
  ASSERT_TRUE(vrms_driver()->open(a_, s)) << a_->status;
  const u8 saved[12] = {'B', 'B', 'B', 'B', 'x', 'x', 'x', 'x', '0', '0', '0', '1'};

  // Unchanged: the rewrite goes through.
  std::memcpy(a_->rec.get(), saved, 12);
  // The stored record still equals the image taken at the read, so the rewrite is allowed without
  // a lock. Only the last four bytes differ, 0001 becoming 0007.
  std::memcpy(a_->rec.get() + 8, "0007", 4);
  a_->options = 0;
  ASSERT_TRUE(vrms_driver()->rewrite(a_, s)) << a_->status;
  EXPECT_EQ(std::string(stored("BBBB")->data.begin(), stored("BBBB")->data.end()), "BBBBxxxx0007");

  // Changed meanwhile: 200570.
  ASSERT_TRUE(read(a_, "BBBB", kAoEqual | kAoHold | kAoHoldMode));
  ASSERT_TRUE(vrms_driver()->close(b, velt::fm_cur_strm(b)));
  ASSERT_TRUE(vrms_driver()->open(a_, s));
  // Changes the stored record behind the driver's back, from BBBBxxxx0007 to BBBBxxxx9007, so it
  // no longer matches the watched image.
  const_cast<rms_mem::record *>(stored("BBBB"))->data[8] = '9';
  std::memcpy(a_->rec.get() + 8, "0008", 4);
  EXPECT_FALSE(vrms_driver()->rewrite(a_, s));
  EXPECT_EQ(a_->status, kFsChanged);
  // The refusal drops the watch too; the record must be read again before another rewrite.
  EXPECT_EQ(blk(a_)->hold, 0);
}

TEST_F(RmsRecords, FirstRecordStartsBeginAtTheLowestValueOfTheLeadingType) {
  // A descending key sorts its highest value first, so its search starts at 0xFF bytes where an
  // ascending one starts at 0x00.
  static const struct {
    const char *name;
    key k;
    u8 first;  // the first key byte searched from
  } cases[] = {
      {"ascending string", {0, 0, {{0, 4}}}, 0x00},
      {"descending string", {0, 0, {{0, 4}}, '-'}, 0xFF},
      {"descending two segments", {0, 0, {{0, 2}, {2, 2}}, '-'}, 0xFF},
      {"signed 4 descending", {0, 0, {{0, 4, kStBinary | kStSigned}}, '-'}, 0xFF},
  };
  cisam_segreq = 1;
  int n = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    char file[16];
    // Each case needs a new name, FST0 to FST3: the service opens an existing name with its old
    // keys instead of taking the new ones.
    std::snprintf(file, sizeof file, "FST%d", n++);
    arb *a = create(describe(file, 12, {c.k}));
    ASSERT_NE(a, nullptr);
    a->options = kAoFirst;
    a->key_num = 0;
    ASSERT_TRUE(fm_start(a));
    EXPECT_EQ(rms_contig_key[0], c.first);
  }
  // 0x7FFFFFFF for a descending signed 4-byte key.
  u32 v;
  // Reads the search key left by the last case of the loop, so the signed case must stay last in
  // the table.
  std::memcpy(&v, rms_contig_key, 4);
  EXPECT_EQ(v, 0x7FFFFFFFu);
  cisam_segreq = 0;
}

TEST_F(RmsRecords, AKeyValueLongerThanTheKeyIsRefused) {
  u8 *k = mm_harness::buffer(300);
  std::memset(k, 'B', 300);
  // With kAoKeyArea the value comes from a_->key instead of the record area, so its length is the
  // caller's: 300 bytes against a 4-byte key.
  a_->key = len_str{300, 0, reinterpret_cast<char *>(k)};
  a_->options = kAoKeyArea;
  a_->key_num = 0;
  EXPECT_FALSE(fm_read(a_));
  EXPECT_EQ(a_->status, kFsKeyLen);
  // The same call with a fitting length succeeds, which shows that the length alone caused the
  // refusal.
  a_->key.len = 4;
  std::memcpy(k, "CCCC", 4);
  EXPECT_TRUE(fm_read(a_)) << a_->status;
}

}  // namespace

namespace {

TEST_F(RmsRecords, AVariableRecordLongerThanTheFileIsRefused) {
  STRM *s = velt::fm_cur_strm(a_);
  // The driver's file block and the service's file each keep a record format, and both must say
  // variable or one side would still insist on 12 bytes.
  velt::fab_of(s->lfb.get())->fab.rfm = kRfmVar;
  svc.at(path()).rfm = kRfmVar;
  std::memcpy(a_->rec.get(), "EEEExxxx0005", 12);
  a_->options = 0;
  a_->rec_len = 13;
  EXPECT_FALSE(vrms_driver()->write(a_, s));
  EXPECT_EQ(a_->status, kFsRecLen);
  // Six bytes are within the limit of 12 and still cover key 0; the service stores just EEEExx.
  a_->rec_len = 6;
  ASSERT_TRUE(vrms_driver()->write(a_, s)) << a_->status;
  EXPECT_EQ(stored("EEEE")->data.size(), 6u);
}

}  // namespace
