// Two engine processes on one row of a table, on SQLite and PostgreSQL:
// the runtime's compiled fixture process PCFA INPUT run by a second
// process (velt_sql_pcf) on FST's PCFA, which its SYSDIR record binds to
// the ODBC driver, while this process looks at the table and its proxy
// lock file.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/com.h"
#include "core/testing/test_paths.h"
#include "core/ut.h"
#include "dict/testing/dd_pcf_files.h"
#include "fms/fm.h"
#include "fms/testing/fm_testing.h"
#include "native/testing/native_testing.h"
#include "process/testing/pc_testing.h"
#include "runtime/testing/rt_testing_pcf.h"
#include "sql/od_odbc.h"
#include "sql/sb_frame.h"
#include "sql/sql.h"
#include "sql/testing/sql_records.h"
#include "sql/testing/sql_testing.h"
#include "types/pd.h"

namespace {

namespace pa = dd_testing::pcfa;
using sql_records::pcfa_fdb;
using sql_records::pcfa_rec;

const char *db_of(const char *dsn) {
  return std::strcmp(dsn, sql_testing::kLite) == 0 ? "DBL" : std::strcmp(dsn, sql_testing::kOra) == 0 ? "DBO" : "DBP";
}
bool is_ora(const char *dsn) { return std::strcmp(dsn, sql_testing::kOra) == 0; }

std::string root_dir() {
  const len_str &root = com->inst_paths[1];
  return std::string(root.str.get(), root.len);
}

// The second engine process: PCFA INPUT over the record of the key, in the
// database, its SQL diagnostics log a file of its own.
std::unique_ptr<velt_test::child> pcf(const char *db, const std::vector<u8> &key, const char *mode,
                                      const std::string &signal = "-", u32 times = 1) {
  const std::string log = sql_testing::tmp_dir() + "/pcf-" + mode + ".log";
  const std::string mine = std::getenv("VELT_SQL_CMD");
  setenv("VELT_SQL_CMD", log.c_str(), 1);
  auto c = std::make_unique<velt_test::child>(std::vector<std::string>{
      velt_test_bin("sql/pcf/velt_sql_pcf"), root_dir(), rt_testing::kPcfaInput, pc_testing::hex(key.data(), 11),
      std::to_string(pa::kCount), std::to_string(times), mode, signal, db});
  setenv("VELT_SQL_CMD", mine.c_str(), 1);
  return c;
}

// The run's lines up to its "done" line.
std::vector<std::string> rest(velt_test::child &c) {
  std::vector<std::string> out;
  for (std::string l = c.read_line(); !l.empty(); l = c.read_line()) {
    out.push_back(l);
    if (l.rfind("done", 0) == 0) break;
  }
  return out;
}

// veltutil with one option, standard input from the text: its exit code
// and standard error.
std::pair<int, std::string> veltutil(const std::string &option, const std::string &input) {
  const std::string dir = sql_testing::tmp_dir();
  std::ofstream(dir + "/vu.in") << input;
  const std::string cmd =
      "'" + std::string(VELT_VELTUTIL) + "' '" + option + "' <'" + dir + "/vu.in' >/dev/null 2>'" + dir + "/vu.err'";
  const int st = std::system(cmd.c_str());
  std::ifstream err(dir + "/vu.err");
  std::string text((std::istreambuf_iterator<char>(err)), std::istreambuf_iterator<char>());
  return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, text};
}

// The native data file of the proxy lock file of FST's PCFA.
std::string proxy_file() {
  for (const auto &e : std::filesystem::recursive_directory_iterator(root_dir())) {
    const std::string p = e.path().string();
    if (p.find("PXY") != std::string::npos && e.path().filename() == "PCFA.dat") return p;
  }
  return "";
}

// PCFA's null record image as a dictionary compile leaves it, blank, in
// place of the kit's zeros (a text column's value completes its field from
// the image), for the processes that read it from the INITIAL file.
void blank_null_image() {
  velt::cat_file in(INIT_DINIT_FDB, "FST", "00");
  ASSERT_TRUE(in.open(com->base_scope, kFoSysdirOpt, 0x0F, 0x0F)) << in.status();
  arb *a = in.file();
  const u16 len = 13 + dd_testing::kPcfaLen;
  u8 *r = fm_testing::buf(len);
  std::memset(r, 0, len);
  std::memcpy(r, "PCFA    ", 8);
  r[8] = kImgNull;
  a->rec = r;
  a->rec_len = len;
  a->key_num = 0;
  a->key_end = nullptr;
  a->options = kAoEqual | kAoHold;
  ASSERT_TRUE(fm_read(a)) << a->status;
  std::memset(r + 13, ' ', dd_testing::kPcfaLen);
  a->rec_len = len;
  a->options = 0;
  ASSERT_TRUE(fm_rewrite(a)) << a->status;
}

const fms_fn *g_vec = nullptr;

class TwoProcesses : public ::testing::TestWithParam<const char *> {
 protected:
  void SetUp() override {
    SQL_NEED(GetParam());
    static bool made = false;
    if (!made) {
      made = true;
      ASSERT_NO_FATAL_FAILURE(rt_testing::pcf_start());
      ASSERT_NO_FATAL_FAILURE(blank_null_image());
      for (const char *src : sql_testing::kSources)
        ASSERT_NO_FATAL_FAILURE(sql_testing::sql_files(src, db_of(src), "FST", {"PCFA"}));
      ASSERT_NO_FATAL_FAILURE(sql_testing::sql_files(sql_testing::kOra, "DBO", "FST", {"PCFA"}, "", kDrvOracle));
      // The other processes find the call interface's stand-in.
      const std::string lib = velt_test_bin("programs/libociw32.so");
      setenv("LD_LIBRARY_PATH", lib.substr(0, lib.rfind('/')).c_str(), 1);
    }
    ASSERT_TRUE(od_fm_init(&g_vec));
    fms_bind(kDrvOdbc, g_vec);
    if (is_ora(GetParam())) {
      ASSERT_TRUE(sql_testing::bind_oracle(&g_vec));
    }
    ASSERT_TRUE(sql_testing::db_exec(GetParam(), "drop table if exists pcfa"));
    sql_testing::sys_errs();
  }
  // The table with the record, open in this process.
  arb *table(const std::vector<u8> &rec) {
    FDB *fdb = pcfa_fdb(db_of(GetParam()));
    if (!FM_CREATE(fdb, com->base_scope, 0, kFoCreateOpen, 0x0F, 0x0F)) {
      ADD_FAILURE() << fdb->status << " " << sql_testing::sys_errs();
      return nullptr;
    }
    arb *a = fdb->fi_arb.get();
    // This process's cached image as the INITIAL file now has it.
    if (u8 *img = velt::fm_cur_strm(a)->lfb->pfb->null_rec.get()) std::memset(img, ' ', dd_testing::kPcfaLen);
    a->rec = fm_testing::buf(dd_testing::kPcfaLen);
    std::memcpy(a->rec.get(), rec.data(), rec.size());
    a->rec_len = dd_testing::kPcfaLen;
    a->options = 0;
    EXPECT_TRUE(fm_write(a)) << a->status << " " << sql_testing::sys_errs();
    return a;
  }
  void TearDown() override {
    // The Oracle build's transaction ends: it holds the table.
    if (is_ora(GetParam())) fm_commit(kCommitForce);
  }
  bool ora() const { return is_ora(GetParam()); }
};

INSTANTIATE_TEST_SUITE_P(Sources, TwoProcesses, ::testing::ValuesIn(sql_testing::kSources),
                         [](const auto &info) { return std::string(info.param); });
// The Oracle build locks rows in the database: no proxy lock file, and a
// killed holder's lock ends with its session.
INSTANTIATE_TEST_SUITE_P(Oracle, TwoProcesses, ::testing::Values(sql_testing::kOra),
                         [](const auto &info) { return std::string(info.param); });

// The active records of the proxy lock file of FST's PCFA, as the file
// analyser counts them in a process of its own.
std::string proxy_count() {
  const std::string px = proxy_file();
  if (px.empty()) return "no proxy lock file";
  std::string said = veltutil("-an=" + px.substr(0, px.size() - 4), "count rec\n").second;
  const size_t at = said.find(" active records");
  return at != std::string::npos ? said.substr(0, at).substr(said.find_first_not_of("VEV> ")) : said;
}

// While one process holds the row, another's read with hold waits its lock
// wait and gets 200530; once the holder is killed, its lock record is
// stale, and the next process to hold the row takes it over; the proxy
// lock file verifies sound and keeps no record after the last release.
// The Oracle build has no proxy lock file: the killed holder's row lock
// goes with its session.
TEST_P(TwoProcesses, AHeldRowIsRefusedThenTheStaleLockIsTakenOver) {
  const std::vector<u8> rec = pcfa_rec("H", 123456789, "HELD TEXT");
  arb *a = table(rec);
  ASSERT_NE(a, nullptr);
  const char *db = db_of(GetParam());
  const std::string signal = sql_testing::tmp_dir() + "/held.signal";
  std::remove(signal.c_str());
  auto holder = pcf(db, rec, "hold", signal);
  ASSERT_EQ(holder->read_line(), "read 1 0 0");
  ASSERT_EQ(holder->read_line(), "held");
  const long first = holder->pid();
  if (!ora()) {
    EXPECT_EQ(sql_testing::lock_pid(a, rec.data()), first);
    EXPECT_EQ(proxy_count(), "1");
  }

  // This process's read with hold through the file manager is refused too.
  a->rec = fm_testing::buf(dd_testing::kPcfaLen);
  std::memcpy(a->rec.get(), rec.data(), 11);
  a->key_num = 0;
  a->key_end = nullptr;
  a->lock_wait = 0;
  a->options = kAoEqual | kAoHold;
  EXPECT_FALSE(fm_read(a));
  EXPECT_EQ(a->status, kFsHeldElsewhere);

  auto reader = pcf(db, rec, "read");
  EXPECT_EQ(reader->read_line(), "read 0 32 200530");
  EXPECT_EQ(reader->read_line(), "phase 3");
  EXPECT_EQ(rest(*reader).back(), "done 1");
  if (!ora()) {
    EXPECT_EQ(sql_testing::lock_pid(a, rec.data()), first);
  }

  // Killed while it holds: its lock record stays, held by nobody.
  ASSERT_EQ(kill(holder->pid(), SIGKILL), 0);
  EXPECT_EQ(holder->wait(), -1);
  if (!ora()) {
    EXPECT_EQ(sql_testing::lock_pid(a, rec.data()), first);
  }

  const std::string again = sql_testing::tmp_dir() + "/again.signal";
  std::remove(again.c_str());
  auto taker = pcf(db, rec, "hold", again);
  ASSERT_EQ(taker->read_line(), "read 1 0 0");
  ASSERT_EQ(taker->read_line(), "held");
  if (!ora()) {
    EXPECT_EQ(sql_testing::lock_pid(a, rec.data()), taker->pid());
    EXPECT_EQ(proxy_count(), "1");
  }
  std::ofstream(again) << "go\n";
  EXPECT_EQ(taker->read_line(), "rewrite 1 0 0");
  EXPECT_EQ(taker->read_line(), "released");
  EXPECT_EQ(taker->read_line(), "done 1");
  EXPECT_EQ(taker->wait(), 0);
  // The process's rewrite changed its one row, the text as it was.
  EXPECT_EQ(sql_testing::db_rows(GetParam(), "select count(*), max(pa_text) from pcfa"),
            (sql_testing::rows{{"1", "HELD TEXT"}}));
  if (!ora()) {
    EXPECT_EQ(sql_testing::lock_pid(a, rec.data()), 0);
    EXPECT_EQ(proxy_count(), "0");
  }
  FM_CLOSE(a, 0);
  if (!ora()) {
    const auto verified = veltutil("-v=" + proxy_file(), "");
    EXPECT_EQ(verified.first, 1) << verified.second;
  }
}

// Three automatic runs add 1 ten times each to one row's counter, each
// waiting for the others' locks: no update is lost.
TEST_P(TwoProcesses, AutomaticRunsLoseNoUpdate) {
  const std::vector<u8> rec = pcfa_rec("I", 123456789, "COUNTED");
  arb *a = table(rec);
  ASSERT_NE(a, nullptr);
  const char *db = db_of(GetParam());
  // A first run compiles and saves the module, which the three then load.
  EXPECT_EQ(rest(*pcf(db, rec, "auto", "-", 0)), std::vector<std::string>{"done 1"});
  std::vector<std::unique_ptr<velt_test::child>> runs;
  for (int i = 0; i < 3; ++i) runs.push_back(pcf(db, rec, "auto", "-", 10));
  for (auto &r : runs) {
    const std::vector<std::string> lines = rest(*r);
    const std::string all = ::testing::PrintToString(lines);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "read 1 0 0"), 10) << all;
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "rewrite 1 0 0"), 10) << all;
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "done 1");
  }
  EXPECT_EQ(sql_testing::db_rows(GetParam(), "select pa_count from pcfa"), sql_testing::rows{{"30"}});
  if (!ora()) {
    EXPECT_EQ(proxy_count(), "0");
  }
  FM_CLOSE(a, 0);
}

// This process reads the table in key order, its read next fetching rows
// ahead; meanwhile another process's automatic run adds 1 to the third
// row's counter. The read next without hold serves the second row as it
// came; the read with hold of the third reads it again under its lock and
// has the new count; the scan gives every row once.
TEST_P(TwoProcesses, AHeldReadAfterRowsFetchedAheadReadsTheRowAgain) {
  if (ora()) GTEST_SKIP() << "the Oracle build fetches one row at a time";
  std::vector<std::vector<u8>> recs;
  for (i32 i = 0; i < 10; ++i) recs.push_back(pcfa_rec("J", 1000 + i, "AHEAD"));
  arb *a = table(recs[0]);
  ASSERT_NE(a, nullptr);
  for (size_t i = 1; i < recs.size(); ++i) {
    std::memcpy(a->rec.get(), recs[i].data(), recs[i].size());
    a->rec_len = dd_testing::kPcfaLen;
    a->options = 0;
    ASSERT_TRUE(fm_write(a)) << a->status << " " << sql_testing::sys_errs();
  }
  const char *db = db_of(GetParam());
  // A first run compiles and saves the module.
  EXPECT_EQ(rest(*pcf(db, recs[0], "auto", "-", 0)), std::vector<std::string>{"done 1"});
  const auto number = [&] { return pd_cvb(a->rec.get() + pa::kNumber, 5); };
  const auto count = [&] { return a->rec.get()[pa::kCount] | a->rec.get()[pa::kCount + 1] << 8; };
  a->key_num = 0;
  a->key_end = nullptr;
  a->options = kAoFirst;
  ASSERT_TRUE(fm_start(a)) << a->status;
  a->options = 0;
  ASSERT_TRUE(fm_rdnxt(a)) << a->status << " " << sql_testing::sys_errs();
  EXPECT_EQ(number(), 1000);
  const auto *conn = static_cast<velt::sql::strm_blk *>(velt::fm_cur_strm(a)->drv.get())->conn;
  ASSERT_NE(conn, nullptr);
  EXPECT_GT(conn->fetched, 2u) << "rows fetched ahead";

  auto run = pcf(db, recs[2], "auto", "-", 1);
  const std::vector<std::string> lines = rest(*run);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "rewrite 1 0 0"), 1) << ::testing::PrintToString(lines);
  EXPECT_EQ(run->wait(), 0);
  ASSERT_EQ(sql_testing::db_rows(GetParam(), "select pa_count from pcfa where pa_number = 1002"),
            sql_testing::rows{{"1"}});

  a->options = 0;
  ASSERT_TRUE(fm_rdnxt(a)) << a->status;
  EXPECT_EQ(number(), 1001);
  a->options = kAoHold;
  a->lock_wait = 0;
  ASSERT_TRUE(fm_rdnxt(a)) << a->status << " " << sql_testing::sys_errs();
  EXPECT_EQ(number(), 1002);
  EXPECT_EQ(count(), 1);
  ASSERT_TRUE(fm_release(a));
  int more = 0;
  for (a->options = 0; fm_rdnxt(a); a->options = 0) EXPECT_EQ(number(), 1003 + more++);
  EXPECT_EQ(a->status, kFsEof);
  EXPECT_EQ(more, 7);
  FM_CLOSE(a, 0);
}

}  // namespace
