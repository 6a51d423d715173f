/*
 * Checks the driver registry, start-up, commit and release, the descriptor templates and the fatal
 * reports. Fake drivers, numbered from 1, append their calls to one shared log and fail on
 * request, so a test compares the order and extent of the calls as one string. The fixture binds
 * the fakes before a test and puts the earlier bindings back after it. Files are bound through
 * fms_slct, and calling the bound vector's open tells by its result which driver was reached. The
 * template and report tests need no fakes and compare fields or captured output.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/mark.h"
#include "fms/fms.h"
#include "fms/fms_int.h"

namespace {
namespace fms_drv_test {

// Fake driver slots that write what was called into one log.
std::string g_log;
u8 g_fail_at = 0;  // the driver (by the number below) whose calls fail

// The name is logged before the outcome is decided, so a failing call still shows in the log. Ids
// start at 1, which lets 0 in g_fail_at mean that no driver fails.
u8 say(const char *name, u8 id) {
  g_log += name;
  g_log += ' ';
  return g_fail_at == id ? 0 : 1;
}

template <u8 Id>
u8 fake_transact(u32 one, u32 mode, void *unused) {
  // Indexed by Id, so a fake with this slot must be numbered 5 or less.
  static const char *names[] = {"", "native", "sql", "oracle", "odbc", "remote"};
  // The arguments go in front of the name: transact(1, 2, null) on the SQL fake logs "1,2:sql ". A
  // third argument that is not null would add "!" and break the comparison.
  g_log += std::to_string(one) + "," + std::to_string(mode) + (unused ? "!" : "") + ":";
  return say(names[Id], Id);
}
template <u8 Id>
u8 fake_release(arb *a, STRM *s) {
  static const char *names[] = {"", "native", "sql", "oracle", "odbc", "remote"};
  // The driver's name is logged only when both blocks are null, the form that asks for all holds
  // to be released.
  return say(a == nullptr && s == nullptr ? names[Id] : "(blocks given)", Id);
}
template <u8 Id>
u8 fake_open(arb *, STRM *) {
  // The result identifies the driver. No name is looked up here, so the memory fake can use 9.
  return Id;
}

template <u8 Id>
constexpr fms_fn fake_vector() {
  // The type stays 0 here; fms_region_vector writes the real one into its copy.
  fms_fn v{};
  v.open = fake_open<Id>;
  v.release = fake_release<Id>;
  v.transact = fake_transact<Id>;
  return v;
}
const fms_fn kSql = fake_vector<2>();
const fms_fn kOracle = fake_vector<3>();
const fms_fn kOdbc = fake_vector<4>();
const fms_fn kRemote = fake_vector<5>();
// The registry holds its address, so commit and release see a changed slot at once, while a file
// sees it only after the next fms_slct refreshes the region copy.
fms_fn g_native;  // the native fake, which the tests change

class Drivers : public testing::Test {
 protected:
  // A member because the registry keeps a pointer to it; TearDown binds the earlier vector again
  // before the fixture goes away.
  fms_fn memory;
  // The drivers bound before, bound again at the end.
  std::vector<std::pair<u16, const fms_fn *>> found;
  void SetUp() override {
    // Must run before the first fms_bind below, or the fakes would be saved as the earlier
    // drivers. A type with no driver is saved as null and unbound again later.
    for (u16 t : {kDrvNative, kDrvMemory, kDrvSql, kDrvOracle, kDrvOdbc, kDrvRemote})
      found.emplace_back(t, fms_driver(t));
    g_log.clear();
    g_fail_at = 0;
    g_native = fake_vector<1>();
    fms_bind(kDrvNative, &g_native);
    memory = fms_fn{};
    // One filled slot is enough for fms_slct to accept the vector.
    memory.open = fake_open<9>;
    fms_bind(kDrvMemory, &memory);
    fms_bind(kDrvSql, &kSql);
    fms_bind(kDrvOracle, &kOracle);
    fms_bind(kDrvOdbc, &kOdbc);
    fms_bind(kDrvRemote, &kRemote);
  }
  void TearDown() override {
    for (const auto &[t, fn] : found) fms_bind(t, fn);
  }
};

// A driver bound again with tables of its own, more often than there are
// region copies, still binds each file to the table last bound.
TEST_F(Drivers, ADriverBoundAgainAndAgainStillBindsItsFiles) {
  // 40 tables against 16 region copies. Each table has its own address and so asks for a copy of
  // its own; once none is free, a copy of this type whose table is no longer the bound one is
  // taken over.
  std::vector<fms_fn> tables(40, fake_vector<1>());
  for (fms_fn &t : tables) {
    // Binding comes before selecting: it is what makes the previous table's copy free to be
    // reused.
    fms_bind(kDrvNative, &t);
    PFB pfb{};
    LFB lfb{};
    lfb.pfb = &pfb;
    pfb.fi_class = 1;
    ASSERT_EQ(fms_slct(&lfb, kDrvNative), 1) << &t - tables.data();
    EXPECT_EQ(pfb.fn->open(nullptr, nullptr), 1);
  }
}

TEST_F(Drivers, BindingByClassAndType) {
  // SQL and Oracle stay types of their own when unbound: fms_slct refuses them and does not fall
  // back to the native driver.
  fms_bind(kDrvOracle, nullptr);
  fms_bind(kDrvSql, nullptr);
  struct {
    u8 fi_class;
    u16 type;
    u8 ok;
    u16 bound_type;
    u8 open;  // which driver's open the bound vector calls
  } cases[] = {
      {0, 1, 0, 0, 0},                   // class 0 has no driver
      {2, 7, 1, 2, 9},                   // a memory file gets the memory vector whatever is asked
      {2, 1, 1, 2, 9}, {1, 4, 0, 0, 0},  // type 4 has no driver
      {1, 5, 0, 0, 0},                   // no Oracle driver
      {1, 6, 1, 6, 4}, {1, 7, 1, 7, 5}, {1, 1, 1, 1, 1}, {1, 0, 1, 1, 1},  // every other type is native
      {1, 3, 1, 1, 1}, {1, 9, 1, 1, 1}, {3, 7, 1, 7, 5},                   // any other class goes by type
  };
  for (const auto &c : cases) {
    PFB pfb{};
    LFB lfb{};
    lfb.pfb = &pfb;
    pfb.fi_class = c.fi_class;
    EXPECT_EQ(fms_slct(&lfb, c.type), c.ok) << "class " << int(c.fi_class) << " type " << c.type;
    if (!c.ok) {
      // A refused selection leaves the vector reference as it was, here null from the fresh block.
      EXPECT_FALSE(pfb.fn) << "class " << int(c.fi_class) << " type " << c.type;
      continue;
    }
    EXPECT_EQ(pfb.fn->type, c.bound_type) << "class " << int(c.fi_class) << " type " << c.type;
    EXPECT_EQ(pfb.fn->open(nullptr, nullptr), c.open) << "class " << int(c.fi_class) << " type " << c.type;
  }
}

TEST_F(Drivers, AVectorNoDriverFilledBindsNothing) {
  PFB pfb{};
  LFB lfb{};
  lfb.pfb = &pfb;
  pfb.fi_class = kClassDisk;
  // Still bound, but with no slot filled: a registered address alone does not make a driver.
  g_native = fms_fn{};
  EXPECT_EQ(fms_slct(&lfb, kDrvNative), 0);
  // The memory class overrides the requested native type, so this second half tests the memory
  // vector.
  pfb.fi_class = kClassMemory;
  memory = fms_fn{};
  EXPECT_EQ(fms_slct(&lfb, kDrvNative), 0);
  EXPECT_FALSE(pfb.fn);
}

TEST_F(Drivers, TypesOutsideTheRegistryAreNotKept) {
  fms_bind(0, &kSql);
  // This is type 8, one past the last index of the registry's table, so the bind must be dropped
  // and not stored.
  fms_bind(kDrvRemote + 1, &kSql);
  EXPECT_EQ(fms_driver(0), nullptr);
  EXPECT_EQ(fms_driver(kDrvRemote + 1), nullptr);
  EXPECT_EQ(fms_driver(kDrvNative), &g_native);
  EXPECT_EQ(fms_driver(kDrvSql), &kSql);
}

TEST_F(Drivers, ABoundFileSeesTheVectorAsLastBound) {
  // Tests bind the memory driver's slots as the native vector: a rebinding
  // refreshes the region copy the physical file keeps.
  PFB pfb{};
  LFB lfb{};
  lfb.pfb = &pfb;
  pfb.fi_class = kClassDisk;
  ASSERT_EQ(fms_slct(&lfb, kDrvNative), 1);
  fms_fn *first = pfb.fn.get();
  // Changes the source only; the region copy keeps the old open until the next fms_slct.
  g_native.open = fake_open<9>;
  ASSERT_EQ(fms_slct(&lfb, kDrvNative), 1);
  // The same source and type find the same copy, which is overwritten in place, so other files
  // bound to it see the new slots too.
  EXPECT_EQ(pfb.fn.get(), first);
  EXPECT_EQ(pfb.fn->open(nullptr, nullptr), 9);
  EXPECT_EQ(pfb.fn->type, kDrvNative);
}

TEST_F(Drivers, CommitCallsEveryTransactSlot) {
  struct {
    u8 fail_at;
    bool native;  // the native driver has a transact slot
    u8 want;
    const char *log;
  } cases[] = {
      {0, true, 1, "1,2:sql 1,2:oracle 1,2:odbc 1,2:native "},
      {3, true, 0, "1,2:sql 1,2:oracle 1,2:odbc 1,2:native "},  // the rest still run
      {1, true, 0, "1,2:sql 1,2:oracle 1,2:odbc 1,2:native "},
      {0, false, 0, "1,2:sql 1,2:oracle 1,2:odbc "},  // no native driver: no commit
  };
  for (const auto &c : cases) {
    g_log.clear();
    g_fail_at = c.fail_at;
    // No new bind is needed, as fms_commit reads the slot through the registry's pointer.
    g_native.transact = c.native ? fake_transact<1> : nullptr;
    EXPECT_EQ(fms_commit(2), c.want) << c.log;
    EXPECT_EQ(g_log, c.log);
  }
  // Drivers without a vector or a transact slot are passed over; the remote
  // driver takes no part in a commit.
  g_log.clear();
  g_native.transact = fake_transact<1>;
  fms_bind(kDrvSql, nullptr);
  // A copy, since kOdbc is constant and shared by the other tests.
  fms_fn odbc = kOdbc;
  odbc.transact = nullptr;
  fms_bind(kDrvOdbc, &odbc);
  EXPECT_EQ(fms_commit(0), 1);
  EXPECT_EQ(g_log, "1,0:oracle 1,0:native ");
}

TEST_F(Drivers, ReleaseAllReachesTheRemoteDriver) {
  fms_release_all();
  // The native driver comes last, after the remote one.
  EXPECT_EQ(g_log, "sql oracle odbc remote native ");
  g_log.clear();
  fms_bind(kDrvOracle, nullptr);
  // A driver without a release slot is skipped, as is the unbound Oracle type.
  g_native.release = nullptr;
  fms_release_all();
  EXPECT_EQ(g_log, "sql odbc remote ");
}

// Initialisers that log their call and fail when asked.
u8 init_native() { return say("native", 1); }
u8 init_oracle(const fms_fn **v) {
  *v = &kOracle;
  return say("oracle", 3);
}
u8 init_odbc(const fms_fn **v) {
  *v = &kOdbc;
  return say("odbc", 4);
}
u8 init_remote(const fms_fn **v) {
  *v = &kRemote;
  return say("remote", 5);
}
u8 init_query() { return say("query", 6); }

TEST_F(Drivers, StartUpInOrderUntilAFailure) {
  velt::unix_fm_init_point = init_native;
  velt::or_fm_init_point = init_oracle;
  velt::od_fm_init_point = init_odbc;
  velt::net_fm_init_point = init_remote;
  velt::pb_init_point = init_query;
  struct {
    u8 fail_at;
    u8 want;
    const char *log;
  } cases[] = {
      {0, 1, "native oracle remote odbc query "},
      {1, 0, "native "},
      {5, 0, "native oracle remote "},
      {6, 0, "native oracle remote odbc query "},
  };
  // The numbers are the fakes' ids, not their place in the order: failing 5 stops at the remote
  // driver, before ODBC with id 4 is tried.
  for (const auto &c : cases) {
    g_log.clear();
    g_fail_at = c.fail_at;
    EXPECT_EQ(fms_init(), c.want) << c.log;
    EXPECT_EQ(g_log, c.log);
    // The SQL initialiser hands back null, which replaces the fake from SetUp in the first case.
    // The case that fails at the native driver never gets that far and relies on this.
    EXPECT_EQ(fms_driver(kDrvSql), nullptr);  // type 4 stays empty
  }
  // A driver that is not part of the program is left out.
  velt::or_fm_init_point = nullptr;
  velt::pb_init_point = nullptr;
  // A missing initialiser leaves its type untouched, so the Oracle table bound by the cases above
  // has to be cleared by hand.
  fms_bind(kDrvOracle, nullptr);
  g_log.clear();
  g_fail_at = 0;
  EXPECT_EQ(fms_init(), 1);
  EXPECT_EQ(g_log, "native remote odbc ");
  EXPECT_EQ(fms_driver(kDrvOracle), nullptr);
}

TEST(Templates, ConstructorsCopyThem) {
  velt::fm_fill_templates();
  KDB kdb[1];
  SDB sdb[1];
  FDB fdb;
  // Filled with a pattern so that a field the constructor failed to set would not pass as zero.
  std::memset(&fdb, 0x55, sizeof fdb);
  INIT_FDB(&fdb, kClassMemory, 100, 1, kdb, 1);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(&fdb.path) + 4, 24),
            "   00" + std::string(14, ' ') + "00\x01  ");  // blank names, versions "00", kind 1
  EXPECT_EQ(fdb.path.scope, 0u);
  EXPECT_EQ(fdb.kdb.get(), kdb);
  EXPECT_EQ(fdb.key_cnt, 1);
  EXPECT_EQ(fdb.fi_class, kClassMemory);
  EXPECT_EQ(fdb.rec_len, 100);
  EXPECT_EQ(fdb.var_len, 1);
  EXPECT_EQ(fdb.org, kOrgKeyed);  // keys: the template's organisation stays
  EXPECT_EQ(fdb.access, 0x0F);
  EXPECT_EQ(fdb.share, 0x0F);
  EXPECT_EQ(fdb.struct_date[0], kDateUnknown);
  EXPECT_EQ(fdb.struct_date[1], kDateUnknown);
  EXPECT_EQ(fdb.options | fdb.size_hint | fdb.status | fdb.sub_status, 0u);
  EXPECT_FALSE(fdb.fi_arb);
  // The same block is used again: the whole template is copied first, so nothing of the keyed
  // descriptor remains.
  INIT_FDB(&fdb, kClassDisk, 10, 0, nullptr, 0);
  EXPECT_EQ(fdb.org, kOrgSequential);  // no keys

  std::memset(kdb, 0x55, sizeof kdb);
  INIT_KDB(kdb, 2, '-', kKeyDups, sdb, 3);
  EXPECT_EQ(kdb->key_num, 2);
  EXPECT_EQ(kdb->dir, '-');
  // INIT_KDB takes no key length; the 0 comes from the template and replaces the pattern.
  EXPECT_EQ(kdb->key_len, 0);
  EXPECT_EQ(kdb->flags, kKeyDups);
  EXPECT_EQ(kdb->seg_cnt, 3);
  EXPECT_EQ(kdb->sdb.get(), sdb);
  EXPECT_EQ(fm_sdb.type, kStAlpha);
  EXPECT_EQ(fm_sdb.order, ' ');
}

TEST(FatalReports, CheckstatShowsTheStatusText) {
  // With no translator set, checkstat takes the text from the status table and puts the number
  // before it.
  testing::internal::CaptureStderr();
  checkstat(kFsRecLen, "can't write pfb", "FMTEST", 7);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "FMTEST - can't write pfb - 200260 the record length differs from the open file\n");

  // The translator writes no closing null; checkstat prints just the count it returns, here 22
  // characters for "ERROR - message 200340".
  velt::la_xlate_point = [](u32 number, len_str *out, u16 *) -> u32 {
    char text[64];
    int n = std::snprintf(text, sizeof text, "ERROR - message %u", number);
    std::memset(out->str.get(), ' ', out->len);
    std::memcpy(out->str.get(), text, n);
    return static_cast<u32>(n);
  };
  testing::internal::CaptureStderr();
  checkstat(kFsNoFile, "can't open", "FMTEST", 8);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "FMTEST - can't open - ERROR - message 200340\n");
  velt::la_xlate_point = nullptr;
}

TEST(FatalReports, CheckFiByApplication) {
  KDB kdb[kCatKeys];
  SDB sdb[kCatSegs];
  velt::fm_fill_templates();
  struct {
    const char *what;
    void (*build)(FDB *, KDB *, SDB *);
    // Only the low byte decides: 0x100 & 0xFF is 0, so 0x100 is reported like 0, while 1 prints
    // nothing.
    u32 result;
    const char *out;
    // Filled only for an application other than 0AD, 0LA and 0SA, the one branch of check_fi that
    // goes on to os_sys_err.
    const char *err;
  } cases[] = {
      {"success", [](FDB *f, KDB *k, SDB *s) { INIT_DUSR_FDB(f, k, s); }, 1, "", ""},
      {"system administration", [](FDB *f, KDB *k, SDB *s) { INIT_DUSR_FDB(f, k, s); }, 0,
       "CHECK_FI - open it\nAP  : 0SA\nVER : 00\nNAME: USER    \n", ""},
      {"only the low byte counts", [](FDB *f, KDB *k, SDB *s) { INIT_DUSR_FDB(f, k, s); }, 0x100,
       "CHECK_FI - open it\nAP  : 0SA\nVER : 00\nNAME: USER    \n", ""},
      {"language", [](FDB *f, KDB *, SDB *) { INIT_ERR_FDB(f); }, 0,
       "CHECK_FI - open it\nAP  : 0LA\nVER : 00\nNAME: ERROR   \n", ""},
      {"design", [](FDB *f, KDB *k, SDB *s) { INIT_DELEM_FDB(f, k, s, "ORD", "01"); }, 0,
       "CHECK_FI - open it\nSRC AP : ORD\nSRC VER: 01\nNAME   : ELEMENT \n", ""},
      {"memory file of no application", [](FDB *f, KDB *k, SDB *s) { INIT_IFNS_FDB(f, k, s); }, 0,
       "CHECK_FI - open it\nDB  :   I\nAP  :  II\nVER : 00\nNAME:         \n",
       "fms_drv_test.cpp - No message string for #200340\n"},
  };
  for (const auto &c : cases) {
    FDB fdb;
    c.build(&fdb, kdb, sdb);
    // Shows only in the last case, where the status text goes to standard error.
    fdb.status = kFsNoFile;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    CHECK_FI(c.result, &fdb, "open it");
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out) << c.what;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err) << c.what;
  }
}

}  // namespace fms_drv_test
}  // namespace
