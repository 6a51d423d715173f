// Tests of the bookkeeping, driver selection, file operations and structure
// files. Until the native driver is part of the program, class-1 files run
// on the memory driver's slots bound as the native vector; their memory
// files are named by application and file, so the path kind goes into the
// name to keep a data file and its structure file apart.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/com.h"
#include "fms/fm.h"
#include "fms/fms_cat.h"
#include "fms/testing/fm_testing.h"

namespace {
namespace fm_ops_test {

using fm_testing::buf;
using fm_testing::write_rec;

// Fills a fixed-width field with no terminator. The padding has to be blanks: a search record made
// from "KEY1" finds the record "KEY1    one" only because bytes 4-7 of its key come out as blanks.
void put_text(void *at, const char *text, u32 width) { ut_cpy_fill(at, text, width); }

// A descriptor with one alpha key over the first 8 bytes.
FDB *data_fdb(const char *db, const char *app, const char *ver, const char *file, u8 fi_class = kClassDisk,
              u16 rec_len = 50) {
  // The three blocks are allocated, not local, because the returned descriptor points to the key
  // block, which in turn refers to the segment block; they must outlive this call.
  auto *fdb = static_cast<FDB *>(velt::fm_zalloc(sizeof(FDB)));
  auto *kdb = static_cast<KDB *>(velt::fm_zalloc(sizeof(KDB)));
  auto *sdb = static_cast<SDB *>(velt::fm_zalloc(sizeof(SDB)));
  init_sdb_func(sdb, 1, 0, 8, kStAlpha, kKeyOrder);
  INIT_KDB(kdb, 0, kAscending, 0, sdb, 1);
  // A rec_len under 8 leaves the key segment hanging past the record, and create_pfb then refuses
  // the descriptor with kFsSegment.
  INIT_FDB(fdb, fi_class, rec_len, 0, kdb, 1);
  INIT_DB_PATH(fdb, db, app, ver, file, kPathData);
  return fdb;
}

// The system-administration files open, empty, as start-up leaves them.
class FmFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    fm_testing::bind_disk();
    ASSERT_TRUE(fm_testing::fresh_book());
  }

  // The default options leave the new file open (kFoCreateOpen), build no structure file
  // (kFoNoDict) and accept a file without a SYSDIR record (kFoSysdirOpt). EXPECT stands here
  // because gtest's ASSERT macros need a function returning void, so a failed create still goes on
  // to return fi_arb.
  arb *create(FDB *fdb, u32 options = kFoCreateOpen | kFoNoDict | kFoSysdirOpt) {
    EXPECT_TRUE(FM_CREATE(fdb, com->base_scope, 0, options, 0x0F, 0x0F)) << fdb->status;
    return fdb->fi_arb.get();
  }
  // A catalogue file, made through its owner and kept open for the rest of
  // the test.
  template <class... Params, class... Args>
  static arb *create(void (*init)(FDB *, KDB *, SDB *, Params...), Args... args) {
    // The owner is a local object, so release() has to hand the open file out before the owner
    // goes out of scope.
    velt::cat_file f(init, args...);
    EXPECT_NE(fm_testing::make(&f), nullptr) << f.status();
    return f.release();
  }

  // Sets the global handles that add_sysdir, add_sysdflt and add_database write through, so it
  // must run before them. The handle add_cache uses, fm_cache_arb, is not set here.
  void open_system_files() {
    fm_dsysdir_arb = create(INIT_DSYSDIR_FDB);
    fm_dsysdflt_arb = create(INIT_DSYSDFLT_FDB);
    fm_dap_arb = create(INIT_DAP_FDB);
    fm_ddb_arb = create(INIT_DDB_FDB);
  }

  void add_sysdir(const char *db, const char *app, const char *ver, const char *file, u16 type, const char *group = "",
                  char verify = ' ', const char *redirect = "", u32 date = kDateUnknown) {
    // Layout used: database 0-2, application 3-5, version 6-7, file 8-15, a zeroed word 16-19,
    // driver type 20-21, group 22-51, redirect database 564-566, verify flag 567, date 568-575.
    // The blanking comes first so that unset text fields are blank; the binary fields must be
    // written after it, or they would hold blanks read as numbers.
    u8 *r = buf(kSysdirLen);
    SET_BLANK(r, kSysdirLen);
    put_text(r, db, 3);
    put_text(r + 3, app, 3);
    put_text(r + 6, ver, 2);
    put_text(r + 8, file, 8);
    std::memset(r + 16, 0, 4);
    std::memcpy(r + 20, &type, 2);
    put_text(r + 22, group, 30);
    put_text(r + 564, redirect, 3);
    r[567] = static_cast<u8>(verify);
    // Both words of the 8-byte date take the same value, so a test can name a date by a single
    // number.
    const u32 d[2] = {date, date};
    std::memcpy(r + 568, d, 8);
    ASSERT_TRUE(write_rec(fm_dsysdir_arb, r, kSysdirLen));
  }

  // A group may have several records that differ in driver type: FmSelect writes G6 once for ODBC
  // and once for native.
  void add_sysdflt(const char *group, u16 type, char verify = ' ') {
    u8 *r = buf(kSysdfltLen);
    SET_BLANK(r, kSysdfltLen);
    put_text(r, group, 30);
    std::memcpy(r + 30, &type, 2);
    r[32] = static_cast<u8>(verify);
    ASSERT_TRUE(write_rec(fm_dsysdflt_arb, r, kSysdfltLen));
  }

  // The group at byte 332 is what a file falls back on when its SYSDIR record names none. In
  // FmSelect, FN has a blank group and gets the defaults of G1 through DB1.
  void add_database(const char *db, const char *group, const char *shared = "AA") {
    u8 *r = buf(kDatabaseLen);
    SET_BLANK(r, kDatabaseLen);
    put_text(r, db, 3);
    put_text(r + 6, shared, 2);
    put_text(r + 332, group, 30);
    ASSERT_TRUE(write_rec(fm_ddb_arb, r, kDatabaseLen));
  }

  // The version is fixed at "00", and the date pair sits at bytes 16-23, after the 13 bytes of
  // application, version and file.
  void add_cache(const char *app, const char *file, u32 date) {
    u8 *r = buf(kDateCacheLen);
    put_text(r, app, 3);
    put_text(r + 3, "00", 2);
    put_text(r + 5, file, 8);
    const u32 d[2] = {date, date};
    std::memcpy(r + 16, d, 8);
    ASSERT_TRUE(write_rec(fm_cache_arb, r, kDateCacheLen));
  }
};

// ---- Bookkeeping ----

TEST_F(FmFiles, TwoOpensShareTheBlocksAndADifferentLengthFailsWhileOpen) {
  FDB *first = data_fdb("", "TST", "00", "MEMF", kClassMemory);
  arb *a1 = create(first);
  u8 *rec = buf(50);
  // The key covers bytes 0-7, "KEY1" and four blanks, so "one" starts at byte 8 as plain data.
  put_text(rec, "KEY1    one", 50);
  ASSERT_TRUE(write_rec(a1, rec, 50));

  FDB *second = data_fdb("", "TST", "00", "MEMF", kClassMemory);
  ASSERT_TRUE(FM_OPEN(second, com->base_scope, 0, 0x0F, 0x0F));
  arb *a2 = second->fi_arb.get();
  LFB *l1 = velt::fm_cur_strm(a1)->lfb.get();
  LFB *l2 = velt::fm_cur_strm(a2)->lfb.get();
  // Each open gets its own LFB, while the PFB and the LFN are shared between opens of the same
  // path.
  EXPECT_NE(l1, l2);
  EXPECT_EQ(l1->pfb.get(), l2->pfb.get());
  EXPECT_EQ(l1->lfn.get(), l2->lfn.get());

  // One byte more than the 50 of the open file is enough for a refusal. The status is read from
  // the descriptor, since the failed open gives no handle to ask.
  FDB *longer = data_fdb("", "TST", "00", "MEMF", kClassMemory, 51);
  EXPECT_FALSE(FM_OPEN(longer, com->base_scope, 0, 0x0F, 0x0F));
  EXPECT_EQ(longer->status, kFsRecLen);

  // Closing both drops the blocks and their table records; a new open
  // builds them again and finds the record.
  EXPECT_TRUE(FM_CLOSE(a2, 0));
  EXPECT_TRUE(FM_CLOSE(a1, 0));
  FDB *again = data_fdb("", "TST", "00", "MEMF", kClassMemory);
  ASSERT_TRUE(FM_OPEN(again, com->base_scope, 0, 0x0F, 0x0F));
  arb *a3 = again->fi_arb.get();
  // The same buffer becomes the search record: the text after the key is blanked, so a match on
  // "one" below must come from the stored record.
  put_text(rec, "KEY1", 50);
  PROTO_FULL(a3, 0, rec);
  const u8 *got = fm_read_fast(a3, kAoEqual);
  ASSERT_NE(got, nullptr) << a3->status;
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(got), 11), "KEY1    one");
  EXPECT_TRUE(FM_CLOSE(a3, 0));
}

TEST_F(FmFiles, ComparisonSegmentsMergeOnlyContiguousBytesInOneOrder) {
  // Segments are number, offset, length, type, order; the wanted entries are offset, length,
  // comparison, order. Bytes 0-2 and 3-4, both alpha and ascending, become one comparison of 5
  // bytes. A binary segment between them gets its own entry although the bytes touch, and a
  // segment at 4 after one ending at 2 stays apart. A descending segment in a descending key comes
  // out ascending, and a blank order in an ascending key counts as ascending.
  static const struct {
    const char *name;
    u8 dir;
    SDB segs[3];
    u8 seg_cnt;
    SSB want[3];
    u8 want_cnt;
  } cases[] = {
      {"two alpha merge", '+', {{1, 0, 3, kStAlpha, ' '}, {2, 3, 2, kStAlpha, '+'}}, 2, {{0, 5, kCmpBytes, '+'}}, 1},
      {"binary splits",
       '+',
       {{1, 0, 3, kStAlpha, ' '}, {2, 3, 2, kStBinary, '+'}, {3, 5, 2, kStAlpha, '+'}},
       3,
       {{0, 3, kCmpBytes, '+'}, {3, 2, kCmpU16, '+'}, {5, 2, kCmpBytes, '+'}},
       3},
      {"descending key inverts", '-', {{1, 0, 4, kStBinary | kStSigned, '-'}}, 1, {{0, 4, kCmpI32s, '+'}}, 1},
      {"gap splits",
       '+',
       {{1, 0, 2, kStAlpha, '+'}, {2, 4, 2, kStAlpha, '+'}},
       2,
       {{0, 2, kCmpBytes, '+'}, {4, 2, kCmpBytes, '+'}},
       2},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // The whole three-entry array is copied whatever the case uses; seg_cnt tells INIT_KDB how
    // many entries count.
    auto *sdb = static_cast<SDB *>(velt::fm_zalloc(sizeof c.segs));
    std::memcpy(sdb, c.segs, sizeof c.segs);
    auto *kdb = static_cast<KDB *>(velt::fm_zalloc(sizeof(KDB)));
    INIT_KDB(kdb, 0, c.dir, 0, sdb, c.seg_cnt);
    auto *fdb = static_cast<FDB *>(velt::fm_zalloc(sizeof(FDB)));
    // A record length of 20 keeps every segment inside the record, the furthest ending at byte 7,
    // so the bounds check cannot interfere.
    INIT_FDB(fdb, kClassMemory, 20, 0, kdb, 1);
    PFB *pfb = create_pfb(fdb);
    ASSERT_NE(pfb, nullptr);
    const PKB &pkb = pfb->pkb.get()[0];
    // This must be an ASSERT: the loop below indexes the ssb array up to want_cnt and would run
    // past its end if fewer entries had been built.
    ASSERT_EQ(pkb.cnt, c.want_cnt);
    for (u8 i = 0; i < c.want_cnt; ++i) {
      const SSB &s = pkb.ssb.get()[i];
      EXPECT_EQ(s.offset, c.want[i].offset);
      EXPECT_EQ(s.length, c.want[i].length);
      EXPECT_EQ(s.type, c.want[i].type);
      EXPECT_EQ(s.order, c.want[i].order);
    }
  }
}

TEST_F(FmFiles, AKeyLengthThatIsNotTheSegmentSumIsRefused) {
  FDB *fdb = data_fdb("", "TST", "00", "BADKEY", kClassMemory);
  // The single segment is 8 bytes long, so a key length of 9 disagrees with the sum by one.
  fdb->kdb->key_len = 9;
  EXPECT_EQ(create_pfb(fdb), nullptr);
  EXPECT_EQ(fdb->status, kFsKeyLen);
}

TEST_F(FmFiles, AKeySegmentBeyondTheRecordIsRefused) {
  FDB *fdb = data_fdb("", "TST", "00", "PASTEND", kClassMemory, 6);  // key over bytes 0-7
  EXPECT_EQ(create_pfb(fdb), nullptr);
  EXPECT_EQ(fdb->status, kFsSegment);
  // The boundary case: the segment ends at 0 + 8 = 8, equal to the record length, and is accepted.
  // With 6 the same end lies past the record.
  FDB *fits = data_fdb("", "TST", "00", "FITS", kClassMemory, 8);
  EXPECT_NE(create_pfb(fits), nullptr);
}

TEST_F(FmFiles, AttachDetachAndCloseWithoutStream) {
  arb *a = create(data_fdb("", "TST", "00", "ATT", kClassMemory));
  // The handle comes from a create, not from FM_ATTACH, so there is no attachment to undo; the
  // call fails and leaves the file open for the steps below.
  EXPECT_FALSE(fm_detach(a));
  EXPECT_EQ(a->status, kFsNotAttached);
  auto *req = static_cast<fm_att_req *>(velt::fm_zalloc(sizeof(fm_att_req)));
  // The attached path carries the scope it was given, one above that of the file's opener, which
  // shows that the scope is not simply inherited.
  arb *b = FM_ATTACH(a, req, com->base_scope + 1);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->owner->scope, com->base_scope + 1);
  EXPECT_TRUE(fm_detach(b));
  u8 *rec = buf(50);
  put_text(rec, "AFTER", 50);
  // Writing through the first handle after the detach proves that dropping the path left the file
  // itself open.
  EXPECT_TRUE(write_rec(a, rec, 50));
  EXPECT_EQ(fm_path(nullptr), nullptr);
  EXPECT_EQ(std::memcmp(fm_path(a)->file, "ATT     ", 8), 0);

  STRM *cur = a->owner->cur.get();
  // Taking the current stream away makes the close succeed with kFsNoStream as its status. The
  // owner survives that close, so the saved pointer can be put back and the second close can end
  // the real stream.
  a->owner->cur = nullptr;
  EXPECT_TRUE(FM_CLOSE(a, 0));
  EXPECT_EQ(a->status, kFsNoStream);
  a->owner->cur = cur;
  EXPECT_TRUE(FM_CLOSE(a, 0));
}

TEST_F(FmFiles, AJoinNeedsTheMastersStructureDate) {
  arb *master = create(data_fdb("", "TST", "00", "JOINA", kClassMemory));
  ASSERT_TRUE(FM_CREATE(data_fdb("", "TST", "00", "JOINB", kClassMemory), com->base_scope, 0, 0, 0x0F, 0x0F));
  FDB *other = data_fdb("", "TST", "00", "JOINB", kClassMemory);
  // A date pair of 1, 1 differs from the master's, so the join is refused with kFsStamp. The
  // second descriptor below keeps the date it was set up with, as the master's did, and is let in.
  other->struct_date[0] = other->struct_date[1] = 1;
  // With kFoJoin, fi_arb is an input naming the master to join; in a plain open it is where the
  // new handle comes back.
  other->fi_arb = master;
  EXPECT_FALSE(FM_OPEN(other, com->base_scope, kFoJoin, 0x0F, 0x0F));
  EXPECT_EQ(other->status, kFsStamp);

  FDB *joined = data_fdb("", "TST", "00", "JOINB", kClassMemory);
  joined->fi_arb = master;
  ASSERT_TRUE(FM_OPEN(joined, com->base_scope, kFoJoin, 0x0F, 0x0F)) << joined->status;
  // After the join the master's current stream is the file joined last, so its path reads JOINB
  // and not JOINA.
  STRM *cur = velt::fm_cur_strm(master);
  ASSERT_NE(cur, nullptr);
  EXPECT_EQ(std::memcmp(cur->lfb->lfn->path.file, "JOINB   ", 8), 0);
}

// A file opened to join (with no master named it has its own) keeps no
// reference to a path on it once the path is detached: its close after
// the path's goes through its own master.
TEST_F(FmFiles, AJoinedFilesCloseOutlivesThePathsOnIt) {
  ASSERT_TRUE(FM_CREATE(data_fdb("", "TST", "00", "JOINC", kClassMemory), com->base_scope, 0, 0, 0x0F, 0x0F));
  FDB *f = data_fdb("", "TST", "00", "JOINC", kClassMemory);
  ASSERT_TRUE(FM_OPEN(f, com->base_scope, kFoJoin, 0x0F, 0x0F)) << f->status;
  arb *a = f->fi_arb.get();
  // A zeroed request carries no key range, and one request serves both attachments.
  fm_att_req req{};
  arb *path = FM_ATTACH(a, &req, com->base_scope);
  ASSERT_NE(path, nullptr);
  // This path is attached to another path, not to the file's own handle. The two are detached
  // innermost first, and the file is closed last.
  arb *on_path = FM_ATTACH(path, &req, com->base_scope);
  ASSERT_NE(on_path, nullptr);
  EXPECT_TRUE(fm_detach(on_path));
  EXPECT_TRUE(fm_detach(path));
  EXPECT_TRUE(FM_CLOSE(a, 0)) << a->status;
}

TEST_F(FmFiles, AttachWithAKeyRangeCopiesItsBounds) {
  arb *a = create(data_fdb("", "TST", "00", "RANGE", kClassMemory));
  auto *lo = static_cast<char *>(velt::fm_zalloc(8));
  std::memcpy(lo, "BBBBBBBB", 8);
  auto *scb = static_cast<SCB *>(velt::fm_zalloc(sizeof(SCB)));
  scb->type = kScbRange;
  scb->range.key_num = 0;
  // The extra bit 0x40 is there to be dropped: the flags kept with the attachment must equal
  // kRngSingle alone.
  scb->range.lo_flags = kRngSingle | 0x40;
  scb->range.lo = len_str{8, 0, lo};
  auto *req = static_cast<fm_att_req *>(velt::fm_zalloc(sizeof(fm_att_req)));
  req->scb = scb;
  arb *b = FM_ATTACH(a, req, com->base_scope);
  ASSERT_NE(b, nullptr);
  // Overwriting the caller's bytes after the attach tells a copy from a kept pointer; the stored
  // bound must still read as eight letters B.
  std::memcpy(lo, "XXXXXXXX", 8);
  const fscb *f = b->owner->rst.get();
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->type, kRstRange);
  EXPECT_EQ(f->range.lo_flags, kRngSingle);
  EXPECT_EQ(std::string(f->range.lo.str.get(), f->range.lo.len), "BBBBBBBB");
  // No upper bound was given, so none may appear in the stored range.
  EXPECT_FALSE(f->range.hi.str);
  EXPECT_TRUE(fm_detach(b));
}

// ---- Driver selection ----

class FmSelect : public FmFiles {
 protected:
  // The base SetUp has to come first, because the fakes are copied from the driver it binds as
  // native, and open_system_files must precede the add calls that use its handles.
  void SetUp() override {
    FmFiles::SetUp();
    open_system_files();
    // Fakes of the ODBC and remote drivers: the memory slots again.
    static fms_fn odbc, remote;
    // The tables are static so that they still exist after SetUp returns, while the test bodies
    // run. They are copied afresh for each test.
    odbc = *fms_driver(kDrvNative);
    remote = *fms_driver(kDrvNative);
    fms_bind(kDrvOdbc, &odbc);
    fms_bind(kDrvRemote, &remote);
    add_database("DB1", "G1");
    add_database("DB2", "");
    add_database("DB3", "");
    add_sysdflt("G1", kDrvNative, '1');
    add_sysdflt("G6", kDrvOdbc);
    add_sysdflt("G6", kDrvNative);
    // The version is left blank, and the rows below ask for version "01": a SYSDIR record with a
    // blank version serves them.
    add_sysdir("DB1", "APP", "", "F6", kDrvOdbc, "G6");
    add_sysdir("DB1", "APP", "", "F4", kDrvSql, "G6");
    add_sysdir("DB1", "APP", "", "FN", kDrvNative);
    // FR in DB1 points to DB2, and the FR record there points on to DB3. One redirect is followed;
    // the second gives kFsBadRedirect.
    add_sysdir("DB1", "APP", "", "FR", kDrvNative, "", ' ', "DB2");
    add_sysdir("DB2", "APP", "", "FR", kDrvNative, "", ' ', "DB3");
  }
  // The bindings and the data server name are global to the program, so they are reset here, or
  // later tests would select the fakes.
  void TearDown() override {
    fms_bind(kDrvOdbc, nullptr);
    fms_bind(kDrvRemote, nullptr);
    velt::fm_set_data_server(nullptr);
  }

  // When ok is 0, status is compared and the fields after it are ignored; when ok is 1, it is the
  // other way round. dir and dflt tell whether a SYSDIR and a SYSDFLT record are expected to come
  // back.
  struct row {
    const char *name;
    const char *db, *app, *ver, *file, *src_app, *src_ver;
    u8 kind;
    u8 fi_class;
    u32 options;
    u8 ok;
    u32 status;
    u16 type;
    bool dir, dflt, verify;
  };

  // Builds by hand the blocks that slct_fms reads, so that the choice of driver is tested without
  // opening a file. The LFB and the LFN must point to the same PFB, since the chosen driver is
  // read back from it.
  void check(const row &r) {
    SCOPED_TRACE(r.name);
    FDB *fdb = data_fdb(r.db, r.app, r.ver, r.file, r.fi_class);
    put_text(fdb->path.src_app, r.src_app, 3);
    put_text(fdb->path.src_ver, r.src_ver, 2);
    fdb->path.kind = r.kind;
    PFB *pfb = create_pfb(fdb);
    auto *lfn = static_cast<LFN *>(velt::fm_zalloc(sizeof(LFN)));
    lfn->path = fdb->path;
    lfn->pfb = pfb;
    auto *lfb = static_cast<LFB *>(velt::fm_zalloc(sizeof(LFB)));
    lfb->pfb = pfb;
    lfb->lfn = lfn;
    lfb->options = r.options;
    u8 *dflt = buf(kSysdfltLen);
    u8 *dir = buf(kSysdirLen);
    // Both pointers go in by address and start out non-null. The selection sets one to null when
    // no such record applies, which is what the dir and dflt checks below rely on.
    ASSERT_EQ(slct_fms(lfb, &dflt, &dir), r.ok);
    if (!r.ok) {
      EXPECT_EQ(lfb->status, r.status);
      return;
    }
    ASSERT_TRUE(pfb->fn);
    EXPECT_EQ(pfb->fn->type, r.type);
    EXPECT_EQ(dir != nullptr, r.dir);
    EXPECT_EQ(dflt != nullptr, r.dflt);
    EXPECT_EQ((lfb->options & kFoVerify) != 0, r.verify);
  }
};

TEST_F(FmSelect, DriverByRecordKindAndApplication) {
  // F6 shows how the inputs weigh up. Its record says ODBC, so kind 1 gets the ODBC driver; kind 5
  // gets the native one from the same record, with the native G6 default to go with it; class 2
  // gets the memory driver and no record at all. The verify flags of F6 and G6 are blank, and the
  // result still has verification on.
  static const row rows[] = {
      {"data file of an ODBC record", "DB1", "APP", "01", "F6", "", "", 1, 1, 0, 1, 0, kDrvOdbc, true, true, true},
      {"portable data is native", "DB1", "APP", "01", "F6", "", "", 5, 1, 0, 1, 0, kDrvNative, true, true, true},
      {"type 4 has no driver", "DB1", "APP", "01", "F4", "", "", 1, 1, 0, 0, kFsNoDriver, 0, false, false, false},
      {"group of the database", "DB1", "APP", "01", "FN", "", "", 1, 1, 0, 1, 0, kDrvNative, true, true, true},
      {"redirected twice", "DB1", "APP", "01", "FR", "", "", 1, 1, 0, 0, kFsBadRedirect, 0, false, false, false},
      {"no SYSDIR record", "DB1", "APP", "01", "NONE", "", "", 1, 1, 0, 0, kFsNoSysdir, 0, false, false, false},
      {"SYSDIR optional", "DB1", "APP", "01", "NONE", "", "", 1, 1, kFoSysdirOpt, 1, 0, kDrvNative, false, false, true},
      {"0DB has no files", "DB1", "0DB", "00", "ANY", "", "", 1, 1, 0, 0, kFsNoAppl, 0, false, false, false},
      {"own design file", "", "0AD", "00", "FILE", "0SA", "00", 1, 1, 0, 1, 0, kDrvNative, false, false, false},
      {"SYSDIR itself", "", "0SA", "00", "SYSDIR", "", "", 1, 1, 0, 1, 0, kDrvNative, false, false, false},
      {"memory file", "DB1", "APP", "01", "F6", "", "", 1, 2, 0, 1, 0, kDrvMemory, false, false, false},
  };
  for (const row &r : rows) check(r);
}

// Without a native driver a file that would be native fails its selection
// (after the system error) instead of being left unbound.
TEST_F(FmSelect, NoNativeDriverFailsTheSelection) {
  fm_testing::driver_copy none;
  // An empty function table is bound as the native driver, which the selection must treat as
  // having none.
  none.table = fms_fn{};
  none.bind();
  // The first three rows repeat inputs that succeed in DriverByRecordKindAndApplication, so the
  // missing driver alone accounts for the failures.
  static const row rows[] = {
      {"group of the database", "DB1", "APP", "01", "FN", "", "", 1, 1, 0, 0, kFsNoDriver, 0, false, false, false},
      {"own design file", "", "0AD", "00", "FILE", "0SA", "00", 1, 1, 0, 0, kFsNoDriver, 0, false, false, false},
      {"SYSDIR itself", "", "0SA", "00", "SYSDIR", "", "", 1, 1, 0, 0, kFsNoDriver, 0, false, false, false},
      {"module file", "", "0AD", "00", "MOD", "0SA", "00", 3, 1, 0, 0, kFsNoDriver, 0, false, false, false},
  };
  for (const row &r : rows) check(r);
}

TEST_F(FmSelect, DataServerTakesDataDesignAndStructureFiles) {
  velt::fm_set_data_server("dataserver");
  // The server overrides the SYSDIR record: F6 is marked ODBC and still goes remote. A SYSDIR
  // record comes back, but no SYSDFLT record, and verification is off. Class 2 and kind 3 files
  // are left where they were.
  static const row rows[] = {
      {"data file", "DB1", "APP", "01", "F6", "", "", 1, 1, 0, 1, 0, kDrvRemote, true, false, false},
      {"design file", "", "0AD", "00", "FILE", "APP", "01", 1, 1, 0, 1, 0, kDrvRemote, true, false, false},
      {"structure file", "DB1", "APP", "01", "F6", "", "", 2, 1, 0, 1, 0, kDrvRemote, true, false, false},
      {"memory file", "DB1", "APP", "01", "F6", "", "", 1, 2, 0, 1, 0, kDrvMemory, false, false, false},
      {"module file", "", "0AD", "00", "MOD", "0SA", "00", 3, 1, 0, 1, 0, kDrvNative, false, false, false},
  };
  for (const row &r : rows) check(r);
  u8 *dflt = buf(kSysdfltLen);
  u8 *dir = buf(kSysdirLen);
  FDB *fdb = data_fdb("DB1", "APP", "01", "F6");
  PFB *pfb = create_pfb(fdb);
  auto *lfn = static_cast<LFN *>(velt::fm_zalloc(sizeof(LFN)));
  lfn->path = fdb->path;
  auto *lfb = static_cast<LFB *>(velt::fm_zalloc(sizeof(LFB)));
  lfb->pfb = pfb;
  lfb->lfn = lfn;
  // Called directly this time because check() does not hand back the directory record, whose
  // contents are examined next.
  ASSERT_TRUE(slct_fms(lfb, &dflt, &dir));
  // The server name starts at byte 52, right after the group at 22-51. Comparing 11 bytes covers
  // the 10 letters and one blank, so the padding is tested too.
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(dir + 52), 11), "dataserver ");
  // Byte 567 is the verify flag that add_sysdir also sets; '0' agrees with the rows above, which
  // expect no verification.
  EXPECT_EQ(dir[567], '0');
}

TEST_F(FmSelect, TwoPathsOfOnePhysicalFileShareItsBlock) {
  // The memory slots name a file by application and file name, so the same
  // file in two databases is one physical file; on disk they are two.
  if (fm_testing::bind_disk_driver != nullptr) GTEST_SKIP() << "two paths on disk are two files";
  add_sysdir("DB1", "APP", "", "SAME", kDrvNative, "G1");
  add_sysdir("DB2", "APP", "", "SAME", kDrvNative, "G1");
  FDB *one = data_fdb("DB1", "APP", "01", "SAME");
  ASSERT_TRUE(FM_CREATE(one, com->base_scope, 0, kFoCreateOpen | kFoNoDict, 0x0F, 0x0F)) << one->status;
  FDB *two = data_fdb("DB2", "APP", "01", "SAME");
  ASSERT_TRUE(FM_OPEN(two, com->base_scope, kFoNoDict, 0x0F, 0x0F)) << two->status;
  LFB *l1 = velt::fm_cur_strm(one->fi_arb.get())->lfb.get();
  LFB *l2 = velt::fm_cur_strm(two->fi_arb.get())->lfb.get();
  // Sharing is decided per physical file for the PFB and per path for the LFN, so two databases
  // give one PFB and two LFNs.
  EXPECT_EQ(l1->pfb.get(), l2->pfb.get());
  EXPECT_NE(l1->lfn.get(), l2->lfn.get());
  EXPECT_TRUE(FM_CLOSE(two->fi_arb.get(), 0));
  EXPECT_TRUE(FM_CLOSE(one->fi_arb.get(), 0));
  // Opening by the second path once both are closed checks that the shared block leaves nothing
  // behind to hinder a later open.
  FDB *again = data_fdb("DB2", "APP", "01", "SAME");
  ASSERT_TRUE(FM_OPEN(again, com->base_scope, kFoNoDict, 0x0F, 0x0F)) << again->status;
  EXPECT_TRUE(FM_CLOSE(again->fi_arb.get(), 0));
}

// ---- Structure files ----

class FmStruct : public FmFiles {
 protected:
  void SetUp() override {
    FmFiles::SetUp();
    open_system_files();
    for (const char *f : {"FILE", "INITIAL", "ELEMENT"}) add_cache("0AD", f, 7);
    // The three design files belong to application 0SA, version 00, the same application as the
    // files sa_fdb describes, so the records written by describe() apply to them.
    dfi = create(INIT_DFI_FDB, "0SA", "00");
    dinit = create(INIT_DINIT_FDB, "0SA", "00");
    delem = create(INIT_DELEM_FDB, "0SA", "00");
  }

  // A FILE record with its compile stamp and structure date, an INITIAL
  // and an ELEMENT record of the file, and its SYSDIR record.
  void describe(const char *file, u32 stamp, u32 date) {
    // The parts must agree: the FILE and ELEMENT records carry the same stamp, and the SYSDIR
    // record the same date as the FILE record. OpenChecksTheStructureFile depends on this, as it
    // later changes just the FILE record.
    u8 *r = buf(304);
    SET_BLANK(r, 304);
    put_text(r, file, 8);
    r[12] = kClassDisk;
    const u32 s[2] = {stamp, stamp}, d[2] = {date, date};
    std::memcpy(r + 124, s, 8);
    std::memcpy(r + 132, d, 8);
    // Copies four letters from the second on, "ESTF" for TESTF and "ESTG" for TESTG, so the files
    // differ here. The name needs at least five characters, or the copy would take in bytes past
    // its text.
    std::memcpy(r + 100, file + 1, 4);
    std::memcpy(r + 104, file + 1, 4);
    ASSERT_TRUE(write_rec(dfi, r, 304));
    u8 *i = buf(1013);
    put_text(i, file, 8);
    // Just the first 20 bytes of the buffer are written, so this INITIAL record is far shorter
    // than the 1013 allocated.
    ASSERT_TRUE(write_rec(dinit, i, 20));
    u8 *e = buf(592);
    SET_BLANK(e, 592);
    put_text(e + 5, file, 22);
    put_text(e + 56, file, 8);
    std::memcpy(e + 84, s, 8);
    std::memcpy(e + 68, &date, 4);
    std::memcpy(e + 72, file + 1, 4);
    ASSERT_TRUE(write_rec(delem, e, 592));
    add_sysdir("", "0SA", "", file, kDrvNative, "", '1', "", date);
  }

  void set_file_date(const char *file, u32 date) {
    u8 *r = buf(304);
    put_text(r, file, 8);
    // One buffer serves as search key and record area: the name in bytes 0-7 finds the record, and
    // the read fills in the rest. The rewrite thus changes the date pair at 132-139 and keeps the
    // other fields.
    dfi->rec = r;
    dfi->key_num = 0;
    dfi->key_end = nullptr;
    // The record is read with hold because it is rewritten below; the options are cleared in
    // between so that the read flags do not carry over into the rewrite.
    dfi->options = kAoEqual | kAoHold;
    ASSERT_TRUE(fm_read(dfi));
    const u32 d[2] = {date, date};
    std::memcpy(r + 132, d, 8);
    dfi->options = 0;
    ASSERT_TRUE(fm_rewrite(dfi));
  }

  FDB *sa_fdb(const char *file) {
    FDB *fdb = data_fdb("", "0SA", "00", file);
    INIT_SA_PATH(fdb, file, kPathData);
    return fdb;
  }

  // Returns 0 for a successful open and the descriptor's status otherwise. A file that did open is
  // closed again, so one case cannot affect the next.
  u32 open_status(const char *file, u32 options) {
    FDB *fdb = sa_fdb(file);
    if (!FM_OPEN(fdb, com->base_scope, options, 0x0F, 0x0F)) return fdb->status;
    EXPECT_TRUE(FM_CLOSE(fdb->fi_arb.get(), 0));
    return 0;
  }

  arb *dfi = nullptr, *dinit = nullptr, *delem = nullptr;
};

TEST_F(FmStruct, CreateBuildsTheStructureFile) {
  describe("TESTF", 1, 5);
  FDB *fdb = sa_fdb("TESTF");
  ASSERT_TRUE(FM_CREATE(fdb, com->base_scope, 0, kFoCreateOpen, 0x0F, 0x0F)) << fdb->status;
  // The descriptor started without this date; the create took it from the FILE record, where
  // describe() put 5.
  EXPECT_EQ(fdb->struct_date[0], 5u);
  ASSERT_TRUE(FM_CLOSE(fdb->fi_arb.get(), 0));

  FDB *sf = static_cast<FDB *>(velt::fm_zalloc(sizeof(FDB)));
  // The structure file's descriptor is derived from that of its data file, so a fresh descriptor
  // for TESTF is enough to find it.
  velt::fm_struct_fdb(sa_fdb("TESTF"), sf);
  ASSERT_TRUE(FM_OPEN(sf, com->base_scope, 0, 0x0F, 0x0F)) << sf->status;
  arb *a = sf->fi_arb.get();
  // Record 1 holds two counts, both 1 here, in keeping with the single INITIAL and ELEMENT records
  // written by describe(). The FILE record is at 2 and the ELEMENT record at 4.
  const u8 *counts = MADDR(a, 1);
  ASSERT_NE(counts, nullptr);
  u32 n[2];
  std::memcpy(n, counts, 8);
  EXPECT_EQ(n[0], 1u);
  EXPECT_EQ(n[1], 1u);
  const u8 *file_rec = MADDR(a, 2);
  ASSERT_NE(file_rec, nullptr);
  EXPECT_EQ(std::memcmp(file_rec, "TESTF   ", 8), 0);
  const u8 *elem = MADDR(a, 4);
  ASSERT_NE(elem, nullptr);
  EXPECT_EQ(std::memcmp(elem + 56, "TESTF   ", 8), 0);
  EXPECT_TRUE(FM_CLOSE(a, 0));

  EXPECT_EQ(open_status("TESTF", 0), 0u);
}

// A creator that stopped between making the structure file and writing
// its records left it empty: with nobody else holding it open, the next
// create builds it at once instead of waiting for the records.
TEST_F(FmStruct, AnEmptyStructureFileNobodyHoldsIsBuiltAtOnce) {
  if (fm_testing::bind_disk_driver == nullptr) GTEST_SKIP() << "only files on disk tell who holds them open";
  describe("TESTF", 1, 5);
  FDB *sf = static_cast<FDB *>(velt::fm_zalloc(sizeof(FDB)));
  velt::fm_struct_fdb(sa_fdb("TESTF"), sf);
  // Marks the descriptor as a structure file for the direct fm__create call, which makes the file
  // but writes none of its records.
  sf->options |= kFoStructFile;
  ASSERT_TRUE(fm__create(sf, com->base_scope)) << sf->status;
  FDB *fdb = sa_fdb("TESTF");
  ASSERT_TRUE(FM_CREATE(fdb, com->base_scope, 0, 0, 0x0F, 0x0F)) << fdb->status;
  EXPECT_EQ(open_status("TESTF", 0), 0u);
}

TEST_F(FmStruct, OpenChecksTheStructureFile) {
  describe("TESTF", 1, 5);
  describe("TESTG", 1, 5);
  ASSERT_TRUE(FM_CREATE(sa_fdb("TESTF"), com->base_scope, 0, 0, 0x0F, 0x0F));
  ASSERT_TRUE(FM_CREATE(sa_fdb("TESTG"), com->base_scope, 0, kFoNoDict, 0x0F, 0x0F));
  // The structure file of TESTF was built with date 5; moving the FILE record to 6 makes it stale.
  // TESTG was created with kFoNoDict and has no structure file to compare.
  set_file_date("TESTF", 6);
  // kFoNoActivate excuses a missing structure file but not a stale one: TESTG then opens, while
  // TESTF fails with kFsStamp either way.
  static const struct {
    const char *file;
    u32 options;
    u32 status;
  } cases[] = {
      {"TESTF", 0, kFsStamp},
      {"TESTF", kFoNoActivate, kFsStamp},
      {"TESTG", 0, kFsNoStructFile},
      {"TESTG", kFoNoActivate, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + std::to_string(c.options));
    EXPECT_EQ(open_status(c.file, c.options), c.status);
  }
}

TEST_F(FmStruct, ScratchDeletesTheStructureFileToo) {
  describe("TESTF", 1, 5);
  ASSERT_TRUE(FM_CREATE(sa_fdb("TESTF"), com->base_scope, 0, 0, 0x0F, 0x0F));
  FDB *sf = static_cast<FDB *>(velt::fm_zalloc(sizeof(FDB)));
  velt::fm_struct_fdb(sa_fdb("TESTF"), sf);
  // Finding the structure file before the scratch gives the later failed search its meaning.
  EXPECT_TRUE(fm_locate(sf));
  FDB *fdb = sa_fdb("TESTF");
  EXPECT_TRUE(FM_SCRATCH(fdb, 0)) << fdb->status;
  EXPECT_FALSE(fm_locate(sf));
  FDB *gone = sa_fdb("TESTF");
  EXPECT_FALSE(fm_locate(gone));
}

TEST_F(FmStruct, AFileNeverCompiledIsNotCreated) {
  // An unknown compile stamp marks the file as never compiled. The structure date of 5 is valid,
  // so the stamp alone causes the refusal.
  describe("TESTH", kDateUnknown, 5);
  FDB *fdb = sa_fdb("TESTH");
  EXPECT_FALSE(FM_CREATE(fdb, com->base_scope, 0, kFoCreateOpen, 0x0F, 0x0F));
  EXPECT_EQ(fdb->status, kFsNotCompiled);
  // The structure file that could not be built is gone.
  FDB *sf = static_cast<FDB *>(velt::fm_zalloc(sizeof(FDB)));
  velt::fm_struct_fdb(sa_fdb("TESTH"), sf);
  EXPECT_FALSE(fm_locate(sf));
}

// No add_cache call comes first, so these opens have no cached date to go by and must succeed all
// the same.
TEST_F(FmFiles, SystemFilesOpenWithAnEmptyDateCache) {
  velt::cat_file sysdir(INIT_DSYSDIR_FDB);
  EXPECT_TRUE(sysdir.open(com->base_scope, 0x00000580, 0x0F, 0x0F)) << sysdir.status();
  velt::cat_file dfi(INIT_DFI_FDB, "0SA", "00");
  EXPECT_TRUE(dfi.open(com->base_scope, 0x00000580, 0x0F, 0x0F)) << dfi.status();
}

}  // namespace fm_ops_test
}  // namespace

namespace {
namespace fm_ops_test {

// Log of the hook calls in order: the event point as a number, "f" for a release. It is global
// because lambdas converted to plain function pointers cannot capture a local.
std::string g_events;
// Its address merely serves as a non-null module for the loader hook to return.
u8 g_module;

TEST_F(FmFiles, TwoOpensWithEventsReleaseTheReplacedProcessAndCloseOnce) {
  velt::pl_get_point = [](void *, u32) -> void * { return &g_module; };
  velt::ii_proc_exec_point = [](void *, void *, u16 point) -> u32 {
    g_events += std::to_string(point);
    return 1;
  };
  velt::pi_free_data_point = [](void *, u32) { g_events += "f"; };
  ASSERT_TRUE(FM_CREATE(data_fdb("", "TST", "00", "EVT", kClassMemory), com->base_scope, 0, 0, 0x0F, 0x0F));
  FDB *one = data_fdb("", "TST", "00", "EVT", kClassMemory);
  FDB *two = data_fdb("", "TST", "00", "EVT", kClassMemory);
  ASSERT_TRUE(FM_OPEN(one, com->base_scope, kFoEvents, 0x0F, 0x0F));
  ASSERT_TRUE(FM_OPEN(two, com->base_scope, kFoEvents, 0x0F, 0x0F));
  // The first open logs 1; the second releases the process it replaces, f, and logs 1 again.
  EXPECT_EQ(g_events, "1f1");
  EXPECT_TRUE(FM_CLOSE(two->fi_arb.get(), 0));
  // Closing one of two opens logs nothing. The last close runs point 6 and then releases the
  // process, which adds "6f".
  EXPECT_EQ(g_events, "1f1");
  EXPECT_TRUE(FM_CLOSE(one->fi_arb.get(), 0));
  EXPECT_EQ(g_events, "1f16f");
  // The hooks are global and must be cleared, since the next test depends on there being no
  // loader.
  velt::pl_get_point = nullptr;
  velt::ii_proc_exec_point = nullptr;
  velt::pi_free_data_point = nullptr;
}

// Without a loader no file process exists: the open runs no event.
TEST_F(FmFiles, EventsWithoutALoaderRunNothing) {
  ASSERT_TRUE(FM_CREATE(data_fdb("", "TST", "00", "EVT", kClassMemory), com->base_scope, 0, 0, 0x0F, 0x0F));
  FDB *one = data_fdb("", "TST", "00", "EVT", kClassMemory);
  ASSERT_TRUE(FM_OPEN(one, com->base_scope, kFoEvents, 0x0F, 0x0F));
  // The open was asked for events, but the option is gone from the LFB.
  EXPECT_FALSE(velt::fm_cur_strm(one->fi_arb.get())->lfb->options & kFoEvents);
  EXPECT_TRUE(FM_CLOSE(one->fi_arb.get(), 0));
}

}  // namespace fm_ops_test
}  // namespace
