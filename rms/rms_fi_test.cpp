// Tests of the record-service driver's file side: key blocks built from the
// descriptors, typed key segments, byte-reversed binary key fields, status
// conversion, the file slots over the in-memory service, and a start-up
// that leaves the driver unbound.
#include <cstdlib>

#include "fms/testing/mm_harness.h"
#include "rms/testing/rms_mem_svc.h"

namespace {

using mm_harness::key;
using mm_harness::seg;

using rms_mem::kOpts;

class RmsFiles : public rms_mem::Bound {
 protected:
  void TearDown() override {
    // One test leaves cisam_segreq at 1 after its last pass. TearDown runs even when an ASSERT
    // ends a test early, so the next test on this fixture starts with typed segments off.
    cisam_segreq = 0;
    Bound::TearDown();
  }
};

// ---- Key blocks from descriptors ----

struct xab_case {
  const char *name;
  bool typed;
  std::vector<key> keys;
  // 0 means the create must succeed and its key block is compared. With any other value the loop
  // stops at the status, so sizes and dtype are never looked at and stay empty or 0 in those rows.
  u32 status;             // of the create
  std::vector<u8> sizes;  // of key 0's key block segments
  u8 dtype;               // key 0's data type
};

// Each row is created through the file manager, then key 0's block is read back from the file id.
// Segments merge only when they touch, run in the same order and typed segments are off: {0,4} and
// {4,4} give one segment of 8, while {0,4} and {5,4} stay 4 and 4. The nine-segment row leaves a
// byte between segments so that none can merge below the limit of eight.
TEST_F(RmsFiles, KeyBlocksFollowTheDescriptors) {
  const std::vector<xab_case> cases = {
      {"adjacent alpha merge", false, {{0, 0, {{0, 4}, {4, 4}}}}, 0, {8}, kDtString},
      {"typed segments stay apart", true, {{0, 0, {{0, 4}, {4, 4}}}}, 0, {4, 4}, kDtString},
      {"orders stay apart", false, {{0, 0, {{0, 4}, {4, 4, kStAlpha, '-'}}}}, 0, {4, 4}, kDtString},
      {"a gap stays apart", false, {{0, 0, {{0, 4}, {5, 4}}}}, 0, {4, 4}, kDtString},
      {"descending key", false, {{0, 0, {{0, 4}}, '-'}}, 0, {4}, kDtString | kDtDescending},
      {"binary untyped is a string", false, {{0, 0, {{0, 2, kStBinary}}}}, 0, {2}, kDtString},
      {"binary typed", true, {{0, 0, {{0, 2, kStBinary}}}}, 0, {2}, kDtUint16},
      {"signed 4 typed", true, {{0, 0, {{0, 4, kStBinary | kStSigned}}}}, 0, {4}, kDtInt32},
      {"packed typed", true, {{0, 0, {{0, 4, kStPacked}}}}, 0, {4}, kDtPacked},
      {"nine segments",
       false,
       {{0, 0, {{0, 1}, {2, 1}, {4, 1}, {6, 1}, {8, 1}, {10, 1}, {12, 1}, {14, 1}, {16, 1}}}},
       kFsManySegs,
       {},
       0},
      {"eight segments",
       false,
       {{0, 0, {{0, 1}, {2, 1}, {4, 1}, {6, 1}, {8, 1}, {10, 1}, {12, 1}, {14, 1}}}},
       0,
       {1, 1, 1, 1, 1, 1, 1, 1},
       kDtString},
      {"null keys not indexed", false, {{0, 0, {{0, 4}}}, {1, kKeyNoNull, {{4, 4}}}}, kFsNullKey, {}, 0},
      {"a key over 255 bytes", false, {{0, 0, {{0, 200}, {200, 100}}}}, kFsKeyLen, {}, 0},
  };
  int n = 0;
  for (const xab_case &c : cases) {
    SCOPED_TRACE(c.name);
    // Set for untyped rows too, because the value of the row before would otherwise still be in
    // force.
    cisam_segreq = c.typed ? 1 : 0;
    char file[16];
    // A name of its own for each row keeps a create from meeting the file an earlier row left
    // behind, which would give kFsExisted.
    std::snprintf(file, sizeof file, "XAB%d", n++);
    FDB *fdb = describe(file, 400, c.keys);
    arb *a = create(fdb);
    // A refused create returns no access block, so the status has to be read from the descriptor.
    if (c.status != 0) {
      EXPECT_EQ(a, nullptr);
      EXPECT_EQ(fdb->status, c.status);
      continue;
    }
    ASSERT_NE(a, nullptr) << fdb->status;
    const XAB *x = velt::xab_of(id_of_arb(a), 0);
    ASSERT_NE(x, nullptr);
    // The vector is cut at seg_cnt, so this one comparison checks both the number of segments and
    // their sizes.
    EXPECT_EQ(std::vector<u8>(x->size, x->size + x->seg_cnt), c.sizes);
    EXPECT_EQ(x->dtype, c.dtype);
    EXPECT_EQ((x->flags & kXabTyped) != 0, c.typed);
  }
}

TEST_F(RmsFiles, KeyFlagsAndTheServiceKeyOfADuplicateKey) {
  // Key 1 allows duplicates and is made unique to the service by the
  // primary key appended; key 2 allows duplicates as they are.
  FDB *fdb = describe("FLAGS", 20, {{0, 0, {{0, 4}}}, {1, kKeyDups | 0x10, {{4, 4}}}, {2, kKeyDups, {{8, 4}}}});
  arb *a = create(fdb);
  ASSERT_NE(a, nullptr) << fdb->status;
  const rms_id *id = id_of_arb(a);
  const XAB *k0 = velt::xab_of(id, 0), *k1 = velt::xab_of(id, 1), *k2 = velt::xab_of(id, 2);
  // The flags are compared whole, so an extra bit fails as surely as a missing one. Only key 0
  // carries kXabPrim80, and only the other two carry kXabAltChg.
  EXPECT_EQ(k0->flags, kXabDescr | kXabPrim80 | kXabAttr40);
  EXPECT_EQ(k1->flags, kXabDescr | kXabAltChg | kXabAttr40);
  EXPECT_EQ(k2->flags, kXabDups | kXabDescr | kXabAltChg | kXabAttr40);
  // The second segment is the appended primary key: its position is 0, where key 0 lies, and the
  // size becomes 4 + 4 = 8. With that the key is unique to the service, which is why kXabDups is
  // absent from k1's flags above.
  EXPECT_EQ(k1->seg_cnt, 2);
  EXPECT_EQ(k1->pos[1], 0);
  EXPECT_EQ(k1->key_size, 8);
  EXPECT_EQ(k0->next, k1);
  EXPECT_EQ(k2->next, nullptr);
}

TEST(RmsKeySeg, TheSwitchOrTheControlsTextTurnTypedSegmentsOn) {
  const rms_mem::kept_state kept;
  std::vector<u8> dir(kSysdirLen, ' '), dflt(kSysdfltLen, ' ');
  // The text is placed 10 bytes into one controls area and 247 bytes into the other, so a check of
  // the start alone would not find it.
  std::memcpy(dir.data() + kSysdirCtlOff + 10, "ISKEYSEG", 8);
  std::memcpy(dflt.data() + kSysdfltCtlOff + 247, "ISKEYSEG", 8);
  std::vector<u8> plain(kSysdirLen, ' ');
  std::memcpy(plain.data() + kSysdirPathOff, "ISKEYSEG", 8);  // the path text is not the controls
  EXPECT_TRUE(iskeyseg(dir.data(), nullptr));
  EXPECT_TRUE(iskeyseg(nullptr, dflt.data()));
  EXPECT_FALSE(iskeyseg(plain.data(), nullptr));
  EXPECT_FALSE(iskeyseg(nullptr, nullptr));

  // The variable has to be set before vrms_init, which takes its value over. The switch then stays
  // on after unsetenv, until the next vrms_init finds the variable gone.
  setenv("VELT_ISKEYSEG", "1", 1);
  vrms_init();
  unsetenv("VELT_ISKEYSEG");
  EXPECT_TRUE(iskeyseg(nullptr, nullptr));
  vrms_init();
  EXPECT_FALSE(iskeyseg(nullptr, nullptr));
}

// ---- Binary key fields ----

TEST_F(RmsFiles, BinaryKeyFieldsRoundTripWithTypedSegmentsOnAndOff) {
  for (const bool typed : {false, true}) {
    SCOPED_TRACE(typed ? "typed" : "untyped");
    cisam_segreq = typed ? 1 : 0;
    // Key 0 and key 1 share the 2-byte field at 0; key 2 is a 4-byte field.
    FDB *fdb =
        describe(typed ? "BINT" : "BINU", 12,
                 {{0, 0, {{0, 2, kStBinary}}}, {1, kKeyDups, {{0, 2, kStBinary}}}, {2, kKeyDups, {{4, 4, kStBinary}}}});
    arb *a = create(fdb);
    ASSERT_NE(a, nullptr) << fdb->status;
    // The binary fields hold unequal bytes, so a reversal that is missed, or done twice, shows in
    // the stored record.
    const u8 rec[12] = {0x01, 0x02, 'a', 'b', 0x11, 0x12, 0x13, 0x14, 'c', 'd', 'e', 'f'};
    std::memcpy(a->rec.get(), rec, 12);
    a->options = 0;
    ASSERT_TRUE(fm_write(a)) << a->status;
    EXPECT_EQ(0, std::memcmp(a->rec.get(), rec, 12)) << "the caller's record is left alone";

    const rms_mem::record &stored = svc.at(path_of(a)).recs.begin()->second;
    // An untyped key is a string to the service and is compared byte by byte, so binary fields are
    // stored reversed: 01 02 becomes 02 01 and 11 12 13 14 becomes 14 13 12 11. The field at 0
    // belongs to two keys but must be turned once only, as a second turn would bring back 01 02.
    // Typed keys are stored as they come.
    const std::vector<u8> seen =
        typed ? std::vector<u8>(rec, rec + 12)
              : std::vector<u8>{0x02, 0x01, 'a', 'b', 0x14, 0x13, 0x12, 0x11, 'c', 'd', 'e', 'f'};
    EXPECT_EQ(stored.data, seen);

    for (const u8 k : {0, 1, 2}) {
      std::memset(a->rec.get(), 0, 12);
      // Only the first 8 bytes are given, which cover the key fields at 0 and 4. The last four,
      // 'c' to 'f', can match afterwards only if the read really delivered the record.
      std::memcpy(a->rec.get(), rec, 8);
      a->key_num = k;
      // Without a key end the whole key is used, and with kAoEqual as the sole option it is taken
      // from the record area in the caller's byte order. The driver must therefore reverse the key
      // as it did the stored field, or the exact match fails.
      a->key_end = nullptr;
      a->options = kAoEqual;
      ASSERT_TRUE(fm_read(a)) << int(k) << " " << a->status;
      EXPECT_EQ(0, std::memcmp(a->rec.get(), rec, 12)) << int(k);
    }
  }
}

// ---- Status conversion ----

TEST(RmsStatus, ServiceStatusesConvert) {
  const rms_mem::kept_state kept;
  static const struct {
    u32 code, status;
  } cases[] = {
      {0x181A0, 200580}, {0x181A8, 200590}, {0x1841C, 200590}, {0x185D4, 200590}, {0x181B0, 200660},
      {0x18262, 200450}, {0x182B2, 200450}, {0x185CC, 200450}, {0x1865C, 200450}, {0x18272, 200700},
      {0x1827A, 200360}, {0x18282, 200160}, {0x1828A, 200390}, {0x18292, 200340}, {0x184C4, 200340},
      {0x184CC, 200340}, {0x184F4, 200340}, {0x1C04A, 200340}, {0x1829A, 200560}, {0x182AA, 200530},
      {0x182BA, 200710}, {0x1849C, 200290}, {0x184B4, 200540}, {0x184EC, 200170}, {0x1852C, 200210},
      {0x185BC, 200210}, {0x185F4, 200210}, {0x186D4, 200210}, {0x18544, 200380}, {0x1859C, 200230},
      {0x185A4, 200410}, {0x186A4, 200260}, {0x187D4, 200320}, {0x18000, 200650}, {kRmsNoService, 200650},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(rms_status(c.code), c.status) << std::hex << c.code;
    // A converted status must also have a message text, so a new row here needs one in the file
    // manager too.
    EXPECT_NE(velt::fms_status_text(c.status), nullptr) << c.status;
  }

  // The default blocks copied below are filled in by vrms_init, so it comes first.
  vrms_init();
  arb *a = mm_harness::zalloc<arb>();
  FAB fab = rms_dflt_fab;
  fab.stv = 77;
  convert_err(a, 0x18292, &fab);
  EXPECT_EQ(a->status, kFsNoFile);
  // The sub-status is not a code here but an offset that leads to vrms_err, where the service's
  // status and the block's stv stand side by side.
  const u32 *err = static_cast<const u32 *>(velt::from_off(a->sub_status));
  ASSERT_EQ(err, vrms_err);
  EXPECT_EQ(err[0], 0x18292u);
  EXPECT_EQ(err[1], 77u);
  // 5 is only a marker: it would be overwritten if the record-length status stored a sub-status as
  // the others do.
  a->sub_status = 5;
  RAB rab = rms_dflt_rab;
  convert_err(a, kRmsRecLen, &rab);
  EXPECT_EQ(a->status, kFsRecLen);
  EXPECT_EQ(a->sub_status, 5u) << "the record-length status keeps the sub-status";
}

TEST(RmsService, WithoutAServiceEveryOperationFails) {
  velt::rms_service = nullptr;
  FAB fab = rms_dflt_fab;
  RAB rab = rms_dflt_rab;
  // All the calls in the braces run before the first check, on blocks that were never opened or
  // connected.
  for (u32 st : {RMS_OPEN(&fab), RMS_CREATE(&fab), RMS_CLOSE(&fab), RMS_ERASE(&fab), RMS_PARSE(&fab), RMS_SEARCH(&fab),
                 RMS_RENAME(&fab, &fab), RMS_CONNECT(&rab), RMS_DISCONNECT(&rab), RMS_GET(&rab), RMS_FIND(&rab),
                 RMS_PUT(&rab), RMS_UPDATE(&rab), RMS_DELETE(&rab), RMS_RELEASE(&rab)}) {
    EXPECT_FALSE(rms_ok(st));
    EXPECT_EQ(rms_status(st), kFsUnexpected);
  }
}

// ---- File slots ----

TEST_F(RmsFiles, CreateMakesTheMissingDirectoryAndASecondCreateFindsTheFile) {
  FDB *fdb = describe("MKDIR", 20, {{0, 0, {{0, 4}}}});
  arb *a = create(fdb);
  ASSERT_NE(a, nullptr) << fdb->status;
  const std::string path = path_of(a);
  struct stat sb;
  EXPECT_EQ(stat(path.substr(0, path.rfind('/')).c_str(), &sb), 0);
  // A search from the end limited to position 0 matches only a prefix, so this checks that the
  // path lies under the test's own directory.
  EXPECT_EQ(path.rfind(dir_, 0), 0u) << path;
  EXPECT_TRUE(svc.files.count(path));
  ASSERT_TRUE(FM_CLOSE(a, kAoKeepId));

  FDB *again = describe("MKDIR", 20, {{0, 0, {{0, 4}}}});
  // Finding the file already there counts as success: the call returns true and only the status
  // tells it from a fresh create.
  ASSERT_TRUE(FM_CREATE(again, com->base_scope, 0, kFoNoDict | kFoSysdirOpt, 0x0F, 0x0F));
  EXPECT_EQ(again->status, kFsExisted);
}

TEST_F(RmsFiles, TwoOpensWithOneShareShareABlockAndAnotherShareGetsItsOwn) {
  FDB *fdb = describe("SHARE", 20, {{0, 0, {{0, 4}}}});
  arb *a = create(fdb);
  ASSERT_NE(a, nullptr) << fdb->status;
  FDB *same = describe("SHARE", 20, {{0, 0, {{0, 4}}}});
  ASSERT_TRUE(FM_OPEN(same, com->base_scope, kOpts, 0x0F, 0x0F)) << same->status;
  FDB *other = describe("SHARE", 20, {{0, 0, {{0, 4}}}});
  ASSERT_TRUE(FM_OPEN(other, com->base_scope, kOpts, 0x0F, 0x01)) << other->status;
  const fab_block *f1 = velt::fab_of(velt::fm_cur_strm(a)->lfb.get());
  const fab_block *f2 = velt::fab_of(velt::fm_cur_strm(same->fi_arb.get())->lfb.get());
  const fab_block *f3 = velt::fab_of(velt::fm_cur_strm(other->fi_arb.get())->lfb.get());
  EXPECT_EQ(f1, f2);
  // The create and the second open count as two uses; the third open has another share and is not
  // among them.
  EXPECT_EQ(f1->use_cnt, 2u);
  EXPECT_NE(f1, f3);
  EXPECT_EQ(f3->fab.shr, 0x02 | 0x10);
  // The key blocks belong to the file and not to one file block, so letting go of f3 must not free
  // the chain f1 still uses.
  EXPECT_EQ(f3->fab.xab, f1->fab.xab);
}

TEST_F(RmsFiles, ScratchRefusesAnOpenFileAndSucceedsOnAMissingOne) {
  FDB *fdb = describe("SCR", 20, {{0, 0, {{0, 4}}}});
  arb *a = create(fdb);
  ASSERT_NE(a, nullptr) << fdb->status;
  STRM *s = velt::fm_cur_strm(a);
  // The driver's slot is called directly, so the refusal seen is the driver's own.
  EXPECT_FALSE(vrms_driver()->scratch(a, s));
  EXPECT_EQ(a->status, kFsKeySet);
  const std::string path = path_of(a);
  ASSERT_TRUE(FM_CLOSE(a, 0));
  FDB *gone = describe("SCR", 20, {{0, 0, {{0, 4}}}});
  EXPECT_TRUE(FM_SCRATCH(gone, kOpts)) << gone->status;
  EXPECT_FALSE(svc.files.count(path));
  FDB *again = describe("SCR", 20, {{0, 0, {{0, 4}}}});
  EXPECT_TRUE(FM_SCRATCH(again, kOpts)) << again->status;
}

TEST_F(RmsFiles, LocateNameAndRelocate) {
  FDB *fdb = describe("LOC", 20, {{0, 0, {{0, 4}}}});
  ASSERT_TRUE(FM_CREATE(fdb, com->base_scope, 0, kFoNoDict | kFoSysdirOpt, 0x0F, 0x0F)) << fdb->status;
  FDB *probe = describe("LOC", 20, {{0, 0, {{0, 4}}}});
  EXPECT_TRUE(fm_locate(probe)) << probe->status;
  FDB *missing = describe("NOLOC", 20, {{0, 0, {{0, 4}}}});
  EXPECT_FALSE(fm_locate(missing));

  FDB *open = describe("LOC", 20, {{0, 0, {{0, 4}}}});
  ASSERT_TRUE(FM_OPEN(open, com->base_scope, kOpts, 0x0F, 0x0F));
  arb *a = open->fi_arb.get();
  len_str name{};
  ASSERT_TRUE(fm_nam(a, &name));
  EXPECT_EQ(std::string(name.str.get(), name.len), path_of(a));

  // The driver text of a SYSDIR record gets the path.
  arb *r = mm_harness::zalloc<arb>();
  r->rec = mm_harness::buffer(kSysdirLen);
  r->max_len = kSysdirLen;
  SET_BLANK(r->rec.get(), kSysdirLen);
  ASSERT_TRUE(vrms_driver()->relocate(r, velt::fm_cur_strm(a)));
  EXPECT_EQ(std::string(reinterpret_cast<char *>(r->rec.get()) + kSysdirPathOff, name.len), path_of(a));
  // The path is written without a terminator, and the rest of the field keeps its blanks.
  EXPECT_EQ(r->rec.get()[kSysdirPathOff + name.len], ' ');
  r->max_len = 100;  // a record too short for the driver text
  EXPECT_FALSE(vrms_driver()->relocate(r, velt::fm_cur_strm(a)));
}

TEST_F(RmsFiles, RenameWithinAPartAndAcrossParts) {
  FDB *fdb = describe("OLD", 20, {{0, 0, {{0, 4}}}});
  arb *a = create(fdb);
  ASSERT_NE(a, nullptr);
  FDB *fdb2 = describe("NEW", 20, {{0, 0, {{0, 4}}}});
  arb *b = create(fdb2);
  ASSERT_NE(b, nullptr);
  LFB *l1 = velt::fm_cur_strm(a)->lfb.get();
  LFB *l2 = velt::fm_cur_strm(b)->lfb.get();
  const std::string p1 = path_of(a), p2 = path_of(b);
  // The target name has to be free in the service, while the first logical file still knows its
  // path.
  svc.files.erase(p1);
  // The second logical file's file takes the first one's name.
  ASSERT_TRUE(vrms_driver()->rename(l1, l2, nullptr)) << l1->status << " " << l2->status;
  EXPECT_TRUE(svc.files.count(p1));
  EXPECT_FALSE(svc.files.count(p2));

  // Another first directory: the file manager must copy.
  rms_id *id2 = velt::id_of(l2->pfb.get());
  // Only the path kept in memory is swapped, which is enough to make the two first directories
  // differ; no file is moved.
  char *saved = id2->path;
  const u16 saved_len = id2->path_len;
  static char elsewhere[] = "/elsewhere/NEW";
  id2->path = elsewhere;
  id2->path_len = sizeof elsewhere - 1;
  EXPECT_FALSE(vrms_driver()->rename(l1, l2, nullptr));
  EXPECT_EQ(l1->status, kFsCopyOnly);
  // The id must point at its own path again before the fixture tears down, not at the static
  // array.
  id2->path = saved;
  id2->path_len = saved_len;
}

// ---- Start-up ----

TEST(RmsStartUp, TheDriverStartRoutinesLeaveItUnbound) {
  const rms_mem::kept_state kept;
  ASSERT_TRUE(fms_init());
  ASSERT_TRUE(velt::fm_book_init());
  EXPECT_EQ(rms_dflt_fab.id, 0) << "nothing ran vrms_init";
  const fms_fn *rms = vrms_driver();
  for (u16 type = kDrvNative; type <= kDrvRemote; ++type) {
    const fms_fn *v = fms_driver(type);
    if (v == nullptr) continue;
    EXPECT_NE(v, rms) << type;
    // The routines are compared as well as the tables, since a copy of the table would have
    // another address but the same routines.
    EXPECT_NE(v->open, rms->open) << type;
    EXPECT_NE(v->read, rms->read) << type;
  }
  vrms_init();
  EXPECT_EQ(rms_dflt_fab.id, kFabId);
  EXPECT_EQ(rms->type, 0) << "the table carries no driver type";
  EXPECT_NE(rms->open, nullptr);
}

}  // namespace
