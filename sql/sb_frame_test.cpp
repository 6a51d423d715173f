// The SQL driver's frame in the ODBC build: table id records, the proxy
// lock file, the stream blocks and the binding of the driver manager, on a
// native data root.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/com.h"
#include "core/mark.h"
#include "core/testing/test_paths.h"
#include "core/ut.h"
#include "dict/testing/dd_testing.h"
#include "fms/fm.h"
#include "fms/la.h"
#include "fms/testing/fm_testing.h"
#include "sql/od_odbc.h"
#include "sql/sb.h"
#include "sql/sql.h"
#include "sql/testing/sql_testing.h"

namespace {
namespace sb_frame_test {

using namespace velt::sql;

std::string last_sys_err() { return sql_testing::sys_errs(); }
void clear_sys_err() { sql_testing::sys_errs(); }

// A SYSDIR record sending the file to the ODBC driver, its controls given;
// a SYSDFLT record of group "SQLG" with the group's controls.
u8 *sysdir(const char *controls) {
  u8 *r = static_cast<u8 *>(velt::fm_zalloc(kSysdirLen));
  SET_BLANK(r, kSysdirLen);
  std::memset(r + 16, 0, 4);
  const u16 type = kDrvOdbc;
  std::memcpy(r + 20, &type, 2);
  ut_cpy_fill(r + 22, "SQLG", 30);
  std::memset(r + 568, 0, 8);
  std::memcpy(r + 308, controls, std::strlen(controls));
  return r;
}
u8 *sysdflt(const char *controls) {
  u8 *r = static_cast<u8 *>(velt::fm_zalloc(kSysdfltLen));
  SET_BLANK(r, kSysdfltLen);
  ut_cpy_fill(r, "SQLG", 30);
  const u16 type = kDrvOdbc;
  std::memcpy(r + 30, &type, 2);
  std::memcpy(r + kSysdfltCtlOff, controls, std::strlen(controls));
  return r;
}

// A logical file and its physical file as the file manager hands them to
// alloc_id: primary key of two extents (6 and 5 bytes).
LFB *file(const char *app, const char *name, const char *db = "DB1") {
  auto *ssb = static_cast<SSB *>(velt::fm_zalloc(2 * sizeof(SSB)));
  ssb[0] = {0, 6, 0, '+'};
  ssb[1] = {6, 5, 0, '+'};
  auto *pkb = static_cast<PKB *>(velt::fm_zalloc(sizeof(PKB)));
  pkb->ssb = ssb;
  pkb->cnt = 2;
  auto *pfb = static_cast<PFB *>(velt::fm_zalloc(sizeof(PFB)));
  pfb->pkb = pkb;
  pfb->key_cnt = 1;
  pfb->rec_len = 116;
  pfb->fi_class = kClassDisk;
  pfb->org = kOrgKeyed;
  auto *lfn = static_cast<LFN *>(velt::fm_zalloc(sizeof(LFN)));
  lfn->pfb = pfb;
  std::memcpy(lfn->path.app, app, 3);
  std::memcpy(lfn->path.ver, "00", 2);
  ut_cpy_fill(lfn->path.file, name, 8);
  ut_cpy_fill(lfn->path.db, db, 3);
  SET_BLANK(lfn->path.src_app, 5);
  lfn->path.kind = kPathData;
  auto *lfb = static_cast<LFB *>(velt::fm_zalloc(sizeof(LFB)));
  lfb->pfb = pfb;
  lfb->lfn = lfn;
  return lfb;
}

tbl_id *tbl_of(const LFB *lfb) {
  const PFB *p = lfb->pfb.get();
  return p->id16 == sizeof(tbl_id) ? static_cast<tbl_id *>(velt::from_off(p->id32)) : nullptr;
}

const fms_fn *g_vec = nullptr;

class Frame : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { sql_testing::odbc_setup(); }
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(dd_testing::native_root());
    ASSERT_TRUE(od_fm_init(&g_vec));
  }
  u8 alloc(LFB *lfb, const u8 *dir, const u8 *dflt) {
    lfb->status = 0;
    return g_vec->alloc_id(lfb, &com->inst_paths[0], &com->inst_paths[1], dir, dflt);
  }
};

TEST_F(Frame, ControlsNameTheTable) {
  struct {
    const char *app, *name, *dir, *dflt, *table, *db;
  } cases[] = {
      // The group's controls, then the file's; "*" keeps only the group's.
      {"FST", "CTLA", "table_name=file_t:", "proxy_db=PXY: dsn=grp:", "file_t", "grp"},
      {"FST", "CTLB", "*table_name=((((:", "proxy_db=PXY: table_name=grp_t:", "grp_t", "velt"},
      // Controls without table_name leave the file's name.
      {"FST", "CTLC", "dsn=other:", "proxy_db=PXY:", "ctlc", "other"},
      {"FST", "CTLD", "", "proxy_db=PXY:", "ctld", "velt"},
      // A restructure's new copy is TMP_ and the file's name, whatever the
      // controls say.
      {"0DN", "CUST", "table_name=other:", "proxy_db=PXY:", "TMP_CUST", "velt"},
  };
  for (const auto &c : cases) {
    LFB *lfb = file(c.app, c.name);
    ASSERT_TRUE(alloc(lfb, sysdir(c.dir), sysdflt(c.dflt))) << c.name << ": " << last_sys_err();
    tbl_id *t = tbl_of(lfb);
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(t->tbl_nam, c.table) << c.name;
    EXPECT_STREQ(t->slct_nam, c.table) << c.name;
    EXPECT_STREQ(t->db_nam, c.db) << c.name;
    EXPECT_EQ(t->rid_len, 11) << c.name;
  }
}

TEST_F(Frame, ControlsThatDoNotParseMakeNoTable) {
  struct {
    const char *name, *dir, *dflt, *text;
  } cases[] = {
      {"BADG", "", "proxy_db=PXY: table_name abc:", "Missing '=' in FMS Group \"SQLG\" near \"abc:\""},
      {"BADD", "table_name=$ucase():", "proxy_db=PXY:", "Function requires operand in FMS Controls near \"$ucase():\""},
      {"BADP", "login_pwd=tiger:", "proxy_db=PXY:", "Password in the clear in FMS Controls"},
  };
  for (const auto &c : cases) {
    LFB *lfb = file("FST", c.name);
    EXPECT_FALSE(alloc(lfb, sysdir(c.dir), sysdflt(c.dflt))) << c.name;
    EXPECT_EQ(lfb->status, kFsUnexpected) << c.name;
    EXPECT_EQ(last_sys_err(), c.text) << c.name;
    EXPECT_EQ(tbl_of(lfb), nullptr) << c.name;
  }
}

TEST_F(Frame, NoProxyDatabaseNoTable) {
  LFB *lfb = file("FST", "NOPROXY");
  EXPECT_FALSE(alloc(lfb, sysdir("table_name=t:"), sysdflt("")));
  EXPECT_EQ(tbl_of(lfb), nullptr);
  EXPECT_NE(std::string(ut_dbg).find("You Must Provide A Proxy Database For This File"), std::string::npos) << ut_dbg;
}

TEST_F(Frame, OneRecordPerPathAndOneProxyFilePerTable) {
  const u8 *dir = sysdir("");
  const u8 *dflt = sysdflt("proxy_db=PXY:");
  LFB *one = file("FST", "SHARED");
  LFB *two = file("FST", "SHARED");
  ASSERT_TRUE(alloc(one, dir, dflt)) << last_sys_err();
  ASSERT_TRUE(alloc(two, dir, dflt)) << last_sys_err();
  tbl_id *t = tbl_of(one);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(tbl_of(two), t);
  ASSERT_NE(t->proxy_arb, nullptr);
  // The lock file lies on the table's logical path in the proxy database,
  // with room for the process id, a byte and the record id.
  log_path *pp = fm_path(t->proxy_arb);
  ASSERT_NE(pp, nullptr);
  EXPECT_EQ(std::string(pp->db, 3), "PXY");
  EXPECT_EQ(std::string(pp->file, 8), "SHARED  ");
  EXPECT_EQ(t->proxy_arb->max_len, t->rid_len + 7);
  const len_str *os = ss_bld_path(pp, nullptr, &com->inst_paths[1], nullptr, nullptr);
  ASSERT_NE(os, nullptr);
  EXPECT_TRUE(std::filesystem::exists(std::string(os->str.get()) + ".dat")) << os->str.get();
  EXPECT_NE(std::string(os->str.get()).find("/PXY/"), std::string::npos) << os->str.get();
  // Both logical files join the record; closing one of them only lowers
  // the open count.
  ASSERT_TRUE(g_vec->alloc_fi(one, nullptr, nullptr));
  ASSERT_TRUE(g_vec->alloc_fi(two, nullptr, nullptr));
  EXPECT_EQ(t->files, 2u);
  STRM *s = static_cast<STRM *>(velt::fm_zalloc(sizeof(STRM)));
  s->lfb = one;
  arb *a = static_cast<arb *>(velt::fm_zalloc(sizeof(arb)));
  ASSERT_TRUE(g_vec->attach(a, s));
  auto *b = static_cast<strm_blk *>(s->drv.get());
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(s->state, 0);  // no connection until open or start
  EXPECT_EQ(velt::get_u32le(b->rid + 4), t->rid_len + kRidExtra);
  EXPECT_EQ(a->rec_id.len, t->rid_len + kRidExtra);
  EXPECT_EQ(velt::get_u32le(b->lock_rec), static_cast<u32>(getpid()));
  EXPECT_NE(b->proxy, nullptr);
  t->opens = 2;
  a->options = 0;
  ASSERT_TRUE(g_vec->close(a, s));
  EXPECT_EQ(t->opens, 1u);
  ASSERT_TRUE(g_vec->detach(a, s));
  EXPECT_EQ(t->strms, nullptr);
}

TEST_F(Frame, CommandBufferHasItsFloor) {
  struct {
    const char *value;
    u32 size;
  } cases[] = {{"100", 2048}, {"4096", 4096}, {nullptr, 16384}};
  for (const auto &c : cases) {
    if (c.value != nullptr)
      setenv("VELT_SQL_BUFFER", c.value, 1);
    else
      unsetenv("VELT_SQL_BUFFER");
    ASSERT_TRUE(od_fm_init(&g_vec));
    EXPECT_EQ(od_st.cmd_buf_size, c.size) << (c.value != nullptr ? c.value : "unset");
  }
  unsetenv("VELT_SQL_BUFFER");
}

// Binding waits for the first table; a library that cannot serve fails
// that table's allocation with a text naming what is missing, and the next
// allocation binds again.
TEST_F(Frame, BindingIsTriedAgainUntilItHolds) {
  od_unbind();
  struct {
    std::string lib;
    u8 ok;
    std::string text;
  } cases[] = {
      {"/nonexistent/libnoodbc.so", 0, "Unable to load the ODBC library /nonexistent/libnoodbc.so"},
      {velt_test_bin("sql/libvelt_odbc_no_columns.so"), 0, "Unable to find address of SQLColumns function"},
      {"libodbc.so.2", 1, ""},
  };
  int i = 0;
  for (const auto &c : cases) {
    setenv("VELT_ODBC_LIB", c.lib.c_str(), 1);
    clear_sys_err();
    LFB *lfb = file("FST", ("BIND" + std::to_string(i++)).c_str());
    EXPECT_EQ(alloc(lfb, sysdir(""), sysdflt("proxy_db=PXY:")), c.ok) << c.lib;
    EXPECT_EQ(lfb->status, c.ok ? 0u : kFsUnexpected) << c.lib;
    if (!c.ok) {
      EXPECT_EQ(last_sys_err(), c.text);
    }
    EXPECT_EQ(od_st.orio_ready, c.ok != 0) << c.lib;
  }
  unsetenv("VELT_ODBC_LIB");
}

// Without a driver manager the program still starts (binding waits for
// the first table); the first open of a table fails with the library named.
TEST_F(Frame, FirstOpenWithoutALibraryNamesIt) {
  od_unbind();
  fms_bind(kDrvOdbc, g_vec);
  ASSERT_NO_FATAL_FAILURE(sql_testing::sql_files(sql_testing::kLite, "DB1", "TST", {"SQLOPEN"}));
  setenv("VELT_ODBC_LIB", "/nonexistent/libnoodbc.so", 1);
  clear_sys_err();
  FDB *fdb = fm_testing::disk_fdb("SQLOPEN", 116);
  fdb->options = kFoNoDict;
  EXPECT_FALSE(FM_OPEN(fdb, com->base_scope, fdb->options, 0x0F, 0x0F));
  EXPECT_EQ(fdb->status, kFsUnexpected);
  EXPECT_NE(last_sys_err().find("Unable to load the ODBC library /nonexistent/libnoodbc.so"), std::string::npos);
  unsetenv("VELT_ODBC_LIB");
}

// The file manager's open reaches the table its records name: the group's
// data source, the file's own table name, the proxy lock file.
std::string g_opened;
u8 (*g_open)(arb *, STRM *) = nullptr;
TEST_F(Frame, RecordsSendAFileToItsTable) {
  fms_fn seen = *g_vec;
  g_open = g_vec->open;
  seen.open = [](arb *a, STRM *s) {
    const tbl_id *t = tbl_of(s->lfb.get());
    g_opened =
        t != nullptr ? std::string(t->tbl_nam) + "@" + t->db_nam + (t->proxy_arb != nullptr ? " proxy" : "") : "";
    return g_open(a, s);
  };
  fms_bind(kDrvOdbc, &seen);
  for (const char *dsn : sql_testing::kSources) {
    const bool lite = std::strcmp(dsn, sql_testing::kLite) == 0;
    const std::string file = std::string("SQLT") + (lite ? "L" : "P");
    ASSERT_NO_FATAL_FAILURE(sql_testing::sql_files(dsn, "DB1", "TST", {file.c_str()}, "table_name=$lcase($file)_t:"));
    FDB *fdb = fm_testing::disk_fdb(file.c_str(), 116);
    fdb->options = kFoNoDict;
    g_opened.clear();
    // The record operations come with the next steps of the driver.
    EXPECT_FALSE(FM_OPEN(fdb, com->base_scope, fdb->options, 0x0F, 0x0F));
    EXPECT_EQ(g_opened, std::string("sqlt") + (lite ? "l" : "p") + "_t@" + dsn + " proxy");
  }
  fms_bind(kDrvOdbc, g_vec);
}

// The other process of the statistics test: two tables allocated, then
// the end of the process.
TEST_F(Frame, DISABLED_TwoTablesThenExit) {
  if (std::getenv("VELT_SQL_STATS_CHILD") == nullptr) GTEST_SKIP() << "the other process of StatisticsAtExit";
  ASSERT_TRUE(alloc(file("FST", "STATA"), sysdir("table_name=stat_a:"), sysdflt("proxy_db=PXY:")));
  ASSERT_TRUE(alloc(file("FST", "STATB"), sysdir("table_name=stat_b:"), sysdflt("proxy_db=PXY:")));
}

// Every table's counters are written at exit when the class is on, into a
// log only its owner reads.
TEST_F(Frame, StatisticsAtExit) {
  const std::string log = sql_testing::tmp_dir() + "/stats.log";
  const pid_t pid = fork();
  if (pid == 0) {
    setenv("VELT_SQL_CMD", log.c_str(), 1);
    setenv("VELT_DBG_CODE", "0x10000", 1);
    setenv("VELT_SQL_STATS_CHILD", "1", 1);
    execl("/proc/self/exe", "velt_sql_tests", "--gtest_filter=Frame.DISABLED_TwoTablesThenExit",
          "--gtest_also_run_disabled_tests", static_cast<char *>(nullptr));
    _exit(127);
  }
  int st = 0;
  ASSERT_EQ(waitpid(pid, &st, 0), pid);
  ASSERT_TRUE(WIFEXITED(st));
  ASSERT_EQ(WEXITSTATUS(st), 0);
  std::ifstream in(log);
  std::stringstream text;
  text << in.rdbuf();
  std::string want;
  for (const char *t : {"stat_a", "stat_b"}) {
    want += std::string("Stats for ") + t + "\n";
    for (int i = 0; i < 12; ++i) {
      char line[32];
      std::snprintf(line, sizeof line, " %02d - %05d\n", i, 0);
      want += line;
    }
  }
  EXPECT_EQ(text.str(), want);
  EXPECT_EQ(std::filesystem::status(log).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

}  // namespace sb_frame_test
}  // namespace
