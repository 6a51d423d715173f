// The restructure and the verify end to end: the statements of the
// generated process for the fixture pair as the statement editor shows
// them (golden text), and runs on native files of an installed root.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/com.h"
#include "core/mark.h"
#include "core/testing/test_paths.h"
#include "core/ut.h"
#include "dict/dd.h"
#include "dict/dd_int.h"
#include "dict/dd_rest.h"
#include "dict/mu.h"
#include "dict/testing/dd_files.h"
#include "dict/testing/dd_rest_engine.h"
#include "dict/testing/dd_rest_files.h"
#include "dict/testing/dd_rest_kit.h"
#include "editor/se.h"
#include "fms/fm.h"
#include "fms/fms_cat.h"
#include "fms/la.h"
#include "fms/testing/fm_testing.h"
#include "process/pc_err.h"
#include "types/date.h"

using namespace dd_testing;
using namespace velt::rs;

namespace {

using dd_testing::rest_listing;

std::string trimmed(std::string s) {
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

std::string golden_path(const char *name) { return std::string(VELT_SOURCE_DIR) + "/dict/testing/" + name; }

void expect_golden(const std::string &got, const char *name) {
  const std::string path = golden_path(name);
  if (std::getenv("VELT_UPDATE_GOLDEN") != nullptr) {
    std::ofstream(path) << got;
    return;
  }
  std::ifstream in(path);
  std::stringstream want;
  want << in.rdbuf();
  EXPECT_EQ(got, want.str()) << "golden " << path << " (VELT_UPDATE_GOLDEN=1 writes it)";
}

// Version 1 of the fixture compiled, RST's system-directory record, the
// data file's path and its native description (not yet created).
void compile_v1(log_path *path, FDB *f) {
  ASSERT_NO_FATAL_FAILURE(rest_v1("TST"));
  const velt::dd_outcome o = velt::dd_compile("TST", "00", "RST");
  ASSERT_TRUE(o.written) << numbers(o);
  ASSERT_NO_FATAL_FAILURE(rest_native_fdb("", "RST", path, f));
}

// The fixture pair on a scratch root: version 1 compiled with its data
// file created, then version 2 compiled over it.
class RestList : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("VELT_TRAP_RESTRUCT");
    unsetenv("VELT_VFY_RESTRUCT");
    unsetenv("DD_SUMMARY_FILE");
    // The clock, for the structure dates of the two compiles.
    cv_date_register();
    // The data file an earlier test of the process made would be found.
    ASSERT_NO_FATAL_FAILURE(empty_native_root());
    ASSERT_NO_FATAL_FAILURE(empty_app("TST", true));
    FDB f;
    ASSERT_NO_FATAL_FAILURE(compile_v1(&path, &f));
    ASSERT_TRUE(FM_CREATE(&f, com->base_scope, 0, 0, 0x0F, 0)) << f.status;
    // The second compile's structure date is a later moment.
    usleep(30000);
    ASSERT_NO_FATAL_FAILURE(rest_v2("TST"));
    const velt::dd_outcome o = velt::dd_compile("TST", "00", "RST");
    ASSERT_TRUE(o.written) << numbers(o);
  }
  std::string statements() {
    u32 status = 0;
    EXPECT_EQ(open_restruct_ctx(&path, &ctx, &status), 0u) << status;
    EXPECT_EQ(comp_struct_fi(&path, &ctx), kRewrite);
    EXPECT_TRUE(bld_new_src_fi(&path, &ctx));
    struct {
      FDB fdb;
      KDB kdb[kCatKeys];
      SDB sdb[kCatSegs];
    } d{};
    INIT_DSTMT_FDB(&d.fdb, d.kdb, d.sdb, "0DN", "00");
    d.fdb.fi_class = kClassMemory;
    EXPECT_TRUE(FM_CREATE(&d.fdb, com->level, 0, kFoCreateOpen, 0x0F, 0x0F)) << d.fdb.status;
    auto *b = reinterpret_cast<stmt_buf *>(fm_testing::buf(sizeof(stmt_buf)));
    b->stmt = d.fdb.fi_arb.get();
    bld_restruct_stmts(b, &path, &ctx);
    std::string listing = rest_listing(b->stmt);
    FM_CLOSE(b->stmt, kAoCloseDel);
    return listing;
  }
  // The memory copies of the check are the process's: a later test's
  // check would add to them.
  void TearDown() override { close_restruct_copies(&ctx); }
  log_path path{};
  restruct_ctx ctx{};
};

// Counterparts by name and identity, a loop to the smaller count, dates
// from alpha 10 (none) and 16 (moved), a warning after each reset, the
// key kept across the initial image.
TEST_F(RestList, TheRestructureOfTheFixturePair) { expect_golden(statements(), "dd_rest_list.txt"); }

// With the trap asked for each event point begins with one, and the
// numbering takes it in.
TEST_F(RestList, WithTraps) {
  setenv("VELT_TRAP_RESTRUCT", "", 1);
  expect_golden(statements(), "dd_rest_list_trap.txt");
  unsetenv("VELT_TRAP_RESTRUCT");
}

}  // namespace

// ---- Runs on native files of the installed root ----------------------------------

#include "interp/ii_rt.h"
#include "native/vev.h"
#include "runtime/pi_pcf.h"
#include "runtime/pi_types.h"
#include "runtime/testing/rt_root.h"
#include "wm/wm.h"
#include "wm/wm_headless.h"
#include "wm/wm_testing.h"

extern char **environ;

namespace {

constexpr u32 kRecords = 1000;

using dd_testing::rest_run_log;

class RestRun : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(dd_testing::rest_engine_start(term, fail_read));
    ASSERT_NO_FATAL_FAILURE(application("TST", "00"));
    for (const char *f : kDesignFiles) {
      if (std::strcmp(f, "ELEMENT") != 0 && std::strcmp(f, "FILE") != 0 && std::strcmp(f, "BITMAP") != 0) {
        ASSERT_NO_FATAL_FAILURE(design_file("TST", "00", f));
      }
    }
    ASSERT_NO_FATAL_FAILURE(sysdir("TST", "00", "INITIAL"));
    FDB f;
    ASSERT_NO_FATAL_FAILURE(compile_v1(&path, &f));
    ASSERT_TRUE(FM_CREATE(&f, com->base_scope, 0, kFoCreateOpen, 0x0F, 0)) << f.status;
    arb *a = f.fi_arb.get();
    for (u32 i = 1; i <= kRecords; ++i) {
      const std::vector<u8> r = record(i);
      u8 *b = fm_testing::buf(kRstLen1);
      std::memcpy(b, r.data(), kRstLen1);
      ASSERT_TRUE(fm_testing::write_rec(a, b, kRstLen1)) << i << " " << a->status;
    }
    ASSERT_TRUE(FM_CLOSE(a, kAoKeepId));
    ASSERT_NO_FATAL_FAILURE(message_files("TST", "00", &msg));
  }
  void version2() {
    usleep(30000);
    ASSERT_NO_FATAL_FAILURE(rest_v2("TST"));
    const velt::dd_outcome o = velt::dd_compile("TST", "00", "RST");
    ASSERT_TRUE(o.written) << numbers(o);
  }
  // Record i as written before the run: that of rest_rec1, with R D16 of
  // record bad_date in the form of R D10, not a date of the universal form.
  // Record bad_amount has an amount beyond its picture (12345.00). With
  // blank_names every tenth record's R OLDNAME is blank.
  std::vector<u8> record(u32 i) const {
    std::vector<u8> r = rest_rec1(i);
    if (i == bad_date) std::memcpy(r.data() + 43, "2026-01-02      ", 16);
    if (i == bad_amount) std::memcpy(r.data() + 29, "\x12\x34\x50\x0C", 4);
    if (blank_names && i % 10 == 0) std::memcpy(r.data() + 14, "   ", 3);
    return r;
  }
  // The file under its STRUCT file of the old layout, every record as
  // written before the run.
  void expect_old_file() {
    FDB f = fm_fdb;
    ASSERT_TRUE(mu_bld_native_fdb(&f, &path, 2, nullptr, nullptr)) << f.status;
    EXPECT_EQ(f.rec_len, kRstLen1);
    ASSERT_TRUE(FM_OPEN(&f, com->base_scope, kFoNoDict, 1, 0x0F)) << f.status;
    arb *a = f.fi_arb.get();
    ASSERT_TRUE(velt::dd::first(a, 0));
    u32 n = 0;
    u8 *rec = fm_testing::buf(kRstLen1);
    while (velt::dd::next(a, rec, kRstLen1)) {
      ++n;
      EXPECT_EQ(std::memcmp(rec, record(n).data(), kRstLen1), 0) << n;
    }
    EXPECT_EQ(n, kRecords);
    FM_CLOSE(a, kAoKeepId);
  }
  static DELEM elem(const char *name) {
    velt::cat_file d(INIT_DELEM_FDB, "TST", "00");
    DELEM e;
    SET_BLANK(&e, sizeof e);
    EXPECT_TRUE(d.open(com->base_scope, kFoNoDict, 1, 0x0F));
    auto *b = reinterpret_cast<DELEM *>(fm_testing::buf(sizeof(DELEM)));
    SET_BLANK(b, sizeof *b);
    ut_cpy_fill(b->elem_name, name, 22);
    EXPECT_TRUE(velt::dd::rd(d.file(), b, sizeof *b, 0, kAoEqual)) << name;
    std::memcpy(&e, b, sizeof e);
    return e;
  }
  std::string texts() {
    std::string s;
    for (const msg2_view &m : read_msg2(msg.m2)) s += std::to_string(m.number) + " " + trimmed(m.text) + "\n";
    return s;
  }

  void TearDown() override {
    velt::vev_write_fault_point = nullptr;
    wm_testing::headless::uninstall();
    // The message files are memory files of the process: a later test's
    // compile would find this one's records in them.
    for (arb *m : {msg.m1, msg.m2})
      if (m != nullptr) FM_CLOSE(m, kAoCloseDel);
  }

  // Every file of the root by its path from the root, with its bytes.
  static std::map<std::string, std::string> root_files() {
    namespace fs = std::filesystem;
    std::map<std::string, std::string> out;
    const fs::path root(rt_testing::root());
    for (const auto &e : fs::recursive_directory_iterator(root)) {
      if (!e.is_regular_file()) continue;
      std::ifstream in(e.path(), std::ios::binary);
      std::stringstream b;
      b << in.rdbuf();
      out[fs::relative(e.path(), root).string()] = b.str();
    }
    return out;
  }
  // The files of the root whose name holds RST.
  static std::map<std::string, std::string> rst_files() {
    std::map<std::string, std::string> out;
    for (auto &[name, bytes] : root_files())
      if (name.find("RST") != std::string::npos) out[name] = bytes;
    return out;
  }
  // The root's file names that were not there before.
  // The files that were not there before, but for the journals of pairs
  // this process still holds open (a journal stays beside its pair until
  // the last close).
  static std::vector<std::string> new_names(const std::map<std::string, std::string> &before) {
    std::vector<std::string> out;
    for (const auto &f : root_files())
      if (before.count(f.first) == 0 && !f.first.ends_with(".jnl")) out.push_back(f.first);
    return out;
  }
  // RST's system-directory record of the application; "" when there is none.
  std::string sysdir_rec(const char *app) const {
    velt::cat_file d(INIT_DSYSDIR_FDB);
    EXPECT_TRUE(d.open(com->base_scope, kFoNoDict, 1, 0x0F)) << d.status();
    constexpr u16 kLen = 576;
    u8 *r = fm_testing::buf(kLen);
    SET_BLANK(r, kLen);
    std::memcpy(r, path.db, 3);
    std::memcpy(r + 3, app, 3);
    std::memcpy(r + 8, path.file, 8);
    if (!velt::dd::rd(d.file(), r, kLen, 0, kAoEqual)) return "";
    return std::string(reinterpret_cast<char *>(r), kLen);
  }
  // The old file, its index and its STRUCT file as they were, and nothing
  // left of the run: no new file, no SYSDIR record of 0DN, RST's as it was.
  static void expect_same(const std::map<std::string, std::string> &got,
                          const std::map<std::string, std::string> &want) {
    std::string names_got, names_want;
    for (const auto &f : got) names_got += f.first + " ";
    for (const auto &f : want) names_want += f.first + " ";
    ASSERT_EQ(names_got, names_want);
    for (const auto &f : want) EXPECT_TRUE(got.at(f.first) == f.second) << f.first << " changed";
  }
  void expect_kept(const std::map<std::string, std::string> &all, const std::map<std::string, std::string> &rst,
                   const std::string &dir) {
    ASSERT_NO_FATAL_FAILURE(expect_same(rst_files(), rst));
    EXPECT_EQ(new_names(all), std::vector<std::string>{});
    EXPECT_EQ(sysdir_rec(path.app), dir);
    EXPECT_EQ(sysdir_rec("0DN"), "");
    EXPECT_FALSE(read_msg2(msg.m2).empty());
    ASSERT_NO_FATAL_FAILURE(expect_old_file());
  }

  u32 bad_date = 0;
  u32 bad_amount = 0;
  bool blank_names = false;
  u32 fail_read = 0;
  wm_testing::headless term;
  messages msg;
  log_path path{};
};

// The run compiles the generated process, opens the old file from OLDPATH,
// creates the new one, converts every record and puts the new file in
// place: each field as the new layout has it, an amount too large for the
// narrowed field reset with a warning, and the file's STRUCT record that of
// the new dictionary, so a second run finds nothing to do.
TEST_F(RestRun, EveryRecordInTheNewLayout) {
  ASSERT_NO_FATAL_FAILURE(version2());
  const auto before = root_files();
  const std::string dir = sysdir_rec("TST");
  ASSERT_NE(dir, "");
  const u32 r = db_restruct(nullptr, &path, msg.m1, msg.m2);
  ASSERT_EQ(r, kDone) << texts();
  // Nothing of the run is left: the system directory as it was, no file
  // beside the old ones.
  EXPECT_EQ(sysdir_rec("TST"), dir);
  EXPECT_EQ(sysdir_rec("0DN"), "");
  EXPECT_EQ(new_names(before), std::vector<std::string>{});
  // The file manager's own check finds the new data file sound.
  int checked = 0;
  for (const auto &[name, bytes] : rst_files()) {
    if (name.find("/Data/") == std::string::npos || name.compare(name.size() - 4, 4, ".dat") != 0) continue;
    ++checked;
    const std::filesystem::path f = std::filesystem::path(rt_testing::root()) / name;
    const std::string cmd = "cd '" + f.parent_path().string() + "' && '" + std::getenv("VELT_TEST_BIN_DIR") +
                            "/programs/veltutil' '-v=" + f.filename().string() + "' >veltutil.out 2>&1";
    const int st = std::system(cmd.c_str());
    std::ifstream in(f.parent_path() / "veltutil.out");
    std::stringstream said;
    said << in.rdbuf();
    std::filesystem::remove(f.parent_path() / "veltutil.out");
    EXPECT_EQ(WIFEXITED(st) ? WEXITSTATUS(st) : -1, 1) << name << ": " << said.str();
    EXPECT_EQ(said.str(), "") << name;
  }
  EXPECT_EQ(checked, 1);
  const DELEM name = elem("R NAME"), renamed = elem("R NEWNAME"), tags = elem("R TAGS"), amount = elem("R AMOUNT"),
              d10 = elem("R D10"), d16 = elem("R D16"), added = elem("R NEW");
  ASSERT_EQ(name.elem_len, 20);
  ASSERT_EQ(tags.occurs, 10);
  FDB f = fm_fdb;
  ASSERT_TRUE(mu_bld_native_fdb(&f, &path, 2, nullptr, nullptr)) << f.status;
  ASSERT_TRUE(FM_OPEN(&f, com->base_scope, kFoNoDict, 1, 0x0F)) << f.status;
  arb *a = f.fi_arb.get();
  ASSERT_TRUE(velt::dd::first(a, 0));
  u32 n = 0, reset = 0;
  u8 *rec = fm_testing::buf(f.rec_len);
  while (velt::dd::next(a, rec, f.rec_len)) {
    ++n;
    SCOPED_TRACE(n);
    const std::vector<u8> old = rest_rec1(n);
    EXPECT_EQ(get_u32le(rec), n);
    // Moved, widened: the old text and blanks.
    std::string want(reinterpret_cast<const char *>(old.data() + 4), 10);
    want.resize(20, ' ');
    EXPECT_EQ(std::string(reinterpret_cast<char *>(rec) + name.elem_off, 20), want);
    EXPECT_EQ(std::memcmp(rec + renamed.elem_off, old.data() + 14, 3), 0);
    // The first four occurrences moved, the others initial.
    EXPECT_EQ(std::memcmp(rec + tags.elem_off, old.data() + 17, 12), 0);
    EXPECT_TRUE(ut_is_all(rec + tags.elem_off + 12, ' ', 18));
    // Narrowed to "99.99", three bytes, four digits and the sign: a value
    // that does not fit is reset to the initial zero.
    const u8 *p = rec + amount.elem_off;
    const u32 hundredths = n * 250;
    const u32 got =
        (p[0] >> 4) * 10000u + (p[0] & 0x0F) * 1000u + (p[1] >> 4) * 100u + (p[1] & 0x0F) * 10u + (p[2] >> 4);
    if (hundredths <= 9999) {
      EXPECT_EQ(got, hundredths);
    } else {
      ++reset;
      EXPECT_EQ(got, 0u);
    }
    // A date from alpha 10 is not moved; from alpha 16 it is.
    EXPECT_NE(std::memcmp(rec + d16.elem_off, rec + d10.elem_off, 4), 0);
    EXPECT_EQ(get_u16le(rec + added.elem_off), 0);
  }
  EXPECT_EQ(n, kRecords);
  EXPECT_EQ(reset, kRecords - 39);
  EXPECT_EQ(rest_run_log().size(), reset);
  if (!rest_run_log().empty()) {
    EXPECT_EQ(rest_run_log().front(), "WARNING - R AMOUNT did not fit: set to its initial value");
  }
  FM_CLOSE(a, kAoKeepId);
  // A second restructure finds nothing to do.
  EXPECT_EQ(db_restruct(nullptr, &path, msg.m1, msg.m2), kUnchanged) << texts();
}

// With VELT_VFY_RESTRUCT a file whose layout is unchanged is rewritten:
// every record byte for byte.
TEST_F(RestRun, AnUnchangedLayoutRewrittenWhenAsked) {
  setenv("VELT_VFY_RESTRUCT", "1", 1);
  const u32 r = db_restruct(nullptr, &path, msg.m1, msg.m2);
  unsetenv("VELT_VFY_RESTRUCT");
  EXPECT_EQ(r, kDone) << texts();
  ASSERT_NO_FATAL_FAILURE(expect_old_file());
}

// A restructure with nothing to do rewrites the STRUCT file through the
// file create; a create that leaves none is a failure, not 104230.
TEST_F(RestRun, AStructFileTheCreateDidNotWriteIsAFailure) {
  const auto create = velt::rt_create_point;
  velt::rt_create_point = [](void *, const log_path *, arb *, arb *, const char *) -> u8 { return 0; };
  const u32 r = db_restruct(nullptr, &path, msg.m1, msg.m2);
  velt::rt_create_point = create;
  EXPECT_EQ(r, kBadFile) << texts();
  EXPECT_FALSE(read_msg2(msg.m2).empty());
}

class RestRunBadDate : public RestRun {
 protected:
  RestRunBadDate() { bad_date = 500; }
};

// A failed run keeps the old file and says so: the outcome, a MESSAGE2
// record, the STRUCT file and the records as they were. The run stops on
// the record whose date text cannot be converted.
TEST_F(RestRunBadDate, AFailedRunKeepsTheOldFile) {
  ASSERT_NO_FATAL_FAILURE(version2());
  const u32 r = db_restruct(nullptr, &path, msg.m1, msg.m2);
  EXPECT_NE(r, kDone);
  EXPECT_FALSE(read_msg2(msg.m2).empty());
  ASSERT_NO_FATAL_FAILURE(expect_old_file());
}

// A new key that the old records repeat: the write of the second record
// with a key fails, and the old file stays as it was.
TEST_F(RestRun, ANewKeyThatRecordsRepeatKeepsTheOldFile) {
  usleep(30000);
  ASSERT_NO_FATAL_FAILURE(rest_v1_keyed_by_name("TST"));
  const velt::dd_outcome o = velt::dd_compile("TST", "00", "RST");
  ASSERT_TRUE(o.written) << numbers(o);
  const auto all = root_files();
  const auto rst = rst_files();
  const std::string dir = sysdir_rec("TST");
  EXPECT_EQ(db_restruct(nullptr, &path, msg.m1, msg.m2), kNotWritten) << texts();
  ASSERT_NO_FATAL_FAILURE(expect_kept(all, rst, dir));
}

// A record in the middle of the old file whose key no longer agrees with
// its index entry: the copy's read-next meets the entry and reports the
// pair damaged, the run ends there, and the old files stay as they were.
TEST_F(RestRun, ADamagedRecordInTheMiddleKeepsTheOldFile) {
  ASSERT_NO_FATAL_FAILURE(version2());
  std::string dat;
  for (const auto &[name, bytes] : rst_files())
    if (name.find("/Data/") != std::string::npos && name.compare(name.size() - 4, 4, ".dat") == 0) dat = name;
  ASSERT_FALSE(dat.empty());
  const std::string file = rt_testing::root() + "/" + dat;
  std::string bytes = rst_files().at(dat);
  const std::vector<u8> mid = record(kRecords / 2);
  const size_t at = bytes.find(std::string(mid.begin(), mid.end()));
  ASSERT_NE(at, std::string::npos);
  bytes[at] = static_cast<char>(bytes[at] ^ 0x40);
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << bytes;
  }
  const auto all = root_files();
  const auto rst = rst_files();
  EXPECT_EQ(db_restruct(nullptr, &path, msg.m1, msg.m2), kAborted) << texts();
  ASSERT_NO_FATAL_FAILURE(expect_same(rst_files(), rst));
  EXPECT_EQ(new_names(all), std::vector<std::string>{});
  EXPECT_EQ(sysdir_rec("0DN"), "");
}

// The new files cannot be put in place (the old STRUCT file's copy aside,
// the replace's first step, cannot be written): 200860, and the old data
// and STRUCT files are both back.
TEST_F(RestRun, AFailedReplaceKeepsBothOldFiles) {
  ASSERT_NO_FATAL_FAILURE(version2());
  const auto all = root_files();
  const auto rst = rst_files();
  const std::string dir = sysdir_rec("TST");
  velt::vev_write_fault_point = [](int slot, i32) {
    return std::strstr(vev_handle_nam(slot), "/Struct/~") != nullptr ? EIO : 0;
  };
  const u32 r = db_restruct(nullptr, &path, msg.m1, msg.m2);
  velt::vev_write_fault_point = nullptr;
  EXPECT_EQ(r, kBadFile) << texts();
  ASSERT_NO_FATAL_FAILURE(expect_kept(all, rst, dir));
}

// For 0SA the version is "00", written back into the caller's path; a file
// of 0AD keys its first-level message by the application it designs.
TEST_F(RestRun, TheSystemApplicationsPaths) {
  log_path sa = path;
  std::memcpy(sa.app, "0SA", 3);
  std::memcpy(sa.ver, "07", 2);
  std::memcpy(sa.file, "HOOK    ", 8);
  SET_BLANK(sa.db, 3);
  db_restruct(nullptr, &sa, msg.m1, msg.m2);
  EXPECT_EQ(std::string(sa.ver, 2), "00");
  EXPECT_TRUE(read_msg1(msg.m1, "0SA00HOOK    ").found);
  log_path ad = path;
  std::memcpy(ad.app, "0AD", 3);
  std::memcpy(ad.src_app, "TST", 3);
  std::memcpy(ad.src_ver, "00", 2);
  std::memcpy(ad.file, "ELEMENT ", 8);
  db_restruct(nullptr, &ad, msg.m1, msg.m2);
  EXPECT_TRUE(read_msg1(msg.m1, "TST00ELEMENT ").found) << texts();
  EXPECT_FALSE(read_msg1(msg.m1, "0AD00ELEMENT ").found);
}

// ---- velt_ddc: the restructure through 0DB's subroutine, another process ----

// velt_ddc run on this process's root, as a process of its own.
class ddc_run {
 public:
  explicit ddc_run(std::vector<std::string> args) {
    args.insert(args.begin(), VELT_DDC);
    const size_t at = args.size() > 2 && args[2] == "--list" ? 3 : 2;
    args.insert(args.begin() + static_cast<long>(at), rt_testing::root());
    int in[2], out[2];
    EXPECT_EQ(pipe(in), 0);
    EXPECT_EQ(pipe(out), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, in[1]);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    EXPECT_EQ(posix_spawn(&pid_, VELT_DDC, &fa, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    close(in[0]);
    close(out[1]);
    to_ = fdopen(in[1], "w");
    from_ = fdopen(out[0], "r");
  }
  ~ddc_run() { finish(); }
  // The next line of its output, "" at its end.
  std::string line() {
    char b[1024];
    if (std::fgets(b, sizeof b, from_) == nullptr) return "";
    std::string s(b);
    if (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
  }
  // The rest of its output, and its exit code.
  std::string rest() {
    std::string all;
    for (std::string l = line(); !l.empty() || !std::feof(from_); l = line()) all += l + "\n";
    return all;
  }
  int finish() {
    if (pid_ <= 0) return code_;
    if (to_ != nullptr) std::fclose(to_), to_ = nullptr;
    int st = 0;
    waitpid(pid_, &st, 0);
    pid_ = 0;
    if (from_ != nullptr) std::fclose(from_), from_ = nullptr;
    return code_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }

 private:
  pid_t pid_ = 0;
  int code_ = -1;
  std::FILE *to_ = nullptr;
  std::FILE *from_ = nullptr;
};

std::string ddc_all(std::vector<std::string> args, int *code) {
  ddc_run r(std::move(args));
  const std::string out = r.rest();
  *code = r.finish();
  return out;
}

// The verify and the restructure as the system applications start them:
// 0DB's subroutine calls MU_INIT and DB_VFY or DB_RESTRUCT in a process of
// its own. The verify of the file under its own layout finds nothing; the
// restructure's statements are those of the golden listing, and its run
// converts the file, keeping a warning for each reset.
TEST_F(RestRun, ThroughTheDatabaseApplicationsSubroutine) {
  int code = -1;
  EXPECT_EQ(ddc_all({"verify", "TST", "00", "RST", "", "1", "0"}, &code), "outcome 0\n");
  EXPECT_EQ(code, 0);
  ASSERT_NO_FATAL_FAILURE(version2());
  expect_golden(ddc_all({"restruct", "--list", "TST", "00", "RST", ""}, &code), "dd_rest_list.txt");
  EXPECT_EQ(code, 0);
  const auto before = root_files();
  const std::string dir = sysdir_rec("TST");
  const std::string out = ddc_all({"restruct", "TST", "00", "RST", ""}, &code);
  EXPECT_EQ(code, 0) << out;
  ASSERT_EQ(out.substr(0, out.find('\n')), "outcome 104260") << out;
  size_t kept = 0;
  for (size_t at = out.find("kept: WARNING - R AMOUNT did not fit"); at != std::string::npos;
       at = out.find("kept: WARNING - R AMOUNT did not fit", at + 1))
    ++kept;
  EXPECT_EQ(kept, kRecords - 39);
  EXPECT_EQ(sysdir_rec("TST"), dir);
  EXPECT_EQ(sysdir_rec("0DN"), "");
  for (const std::string &n : new_names(before)) EXPECT_NE(n.find("0DB"), std::string::npos) << n << " was left";
  FDB f = fm_fdb;
  ASSERT_TRUE(mu_bld_native_fdb(&f, &path, 2, nullptr, nullptr)) << f.status;
  EXPECT_NE(f.rec_len, kRstLen1);
  EXPECT_EQ(ddc_all({"restruct", "TST", "00", "RST", ""}, &code).substr(0, 15), "outcome 104230\n");
}

class RestRunStopped : public RestRun {
 protected:
  RestRunStopped() { fail_read = 600; }
};

// A run whose read fails before the last record is aborted, the status in
// its log: the partial copy is not put in place and the old file is kept.
TEST_F(RestRunStopped, APartialCopyIsNotPutInPlace) {
  ASSERT_NO_FATAL_FAILURE(version2());
  EXPECT_EQ(db_restruct(nullptr, &path, msg.m1, msg.m2), kAborted) << texts();
  ASSERT_NO_FATAL_FAILURE(expect_old_file());
  char text[256];
  ASSERT_NE(la_get_str(text, sizeof text, kFsSvcResource), nullptr);
  ASSERT_FALSE(rest_run_log().empty());
  EXPECT_EQ(rest_run_log().back(), ("ERROR - " + std::string(text)).substr(0, rest_run_log().back().size()));
  EXPECT_GT(rest_run_log().back().size(), 8u);
}

// A verify of a file whose records all agree with the dictionary ends with
// no outcome and leaves the file as it was.
TEST_F(RestRun, AVerifyOfAFileThatAgrees) {
  EXPECT_EQ(db_vfy(nullptr, &path, nullptr, nullptr, nullptr), 0u) << texts();
  EXPECT_TRUE(rest_run_log().empty());
}

class RestRunBadAmount : public RestRun {
 protected:
  RestRunBadAmount() { bad_amount = 700; }
};

// A record that fails its VERIFY gives a warning and the verify's outcome
// says so.
TEST_F(RestRunBadAmount, AVerifyWarnsOfARecordThatDoesNotAgree) {
  EXPECT_EQ(db_vfy(nullptr, &path, nullptr, nullptr, nullptr), kVfyWarnings) << texts();
  EXPECT_EQ(rest_run_log().size(), 1u);
}

class RestRunValidated : public RestRun {
 protected:
  RestRunValidated() { blank_names = true; }
  // The validation file RSV (key V CODE, alpha 3) with the codes O01 to
  // O49, and R OLDNAME's element naming it as its validation file.
  void validation_file() {
    ASSERT_NO_FATAL_FAILURE(add_records("TST", {{"RSV"}}));
    ASSERT_NO_FATAL_FAILURE(
        add_fields("TST", {{.name = "V CODE", .file = "RSV", .seq = 1, .base = "CODE3", .key_type = 0, .key_no = 0}}));
    const velt::dd_outcome o = velt::dd_compile("TST", "00", "RSV");
    ASSERT_TRUE(o.written) << numbers(o);
    log_path rsv{};
    FDB f;
    ASSERT_NO_FATAL_FAILURE(rest_native_fdb("", "RSV", &rsv, &f));
    ASSERT_TRUE(FM_CREATE(&f, com->base_scope, 0, kFoCreateOpen, 0x0F, 0)) << f.status;
    for (u32 i = 1; i <= 49; ++i) {
      u8 *b = fm_testing::buf(3);
      char code[8];
      std::snprintf(code, sizeof code, "O%02u", i);
      std::memcpy(b, code, 3);
      ASSERT_TRUE(fm_testing::write_rec(f.fi_arb.get(), b, 3)) << i;
    }
    ASSERT_TRUE(FM_CLOSE(f.fi_arb.get(), kAoKeepId));
    velt::cat_file d(INIT_DELEM_FDB, "TST", "00");
    ASSERT_TRUE(d.open(com->base_scope, kFoNoDict, 0x0F, 0x0F)) << d.status();
    auto *e = reinterpret_cast<DELEM *>(fm_testing::buf(sizeof(DELEM)));
    SET_BLANK(e, sizeof *e);
    ut_cpy_fill(e->elem_name, "R OLDNAME", 22);
    ASSERT_TRUE(velt::dd::rd(d.file(), e, sizeof *e, 0, kAoEqual | kAoHold));
    ut_cpy_fill(e->lkp_app, "TST", 3);
    ut_cpy_fill(e->lkp_fi, "RSV", 8);
    ut_cpy_fill(e->lkp_fld, "V CODE", 22);
    ASSERT_TRUE(velt::dd::reput(d.file(), e, sizeof *e)) << d.file()->status;
  }
  // The warnings of the verify with byte A '1' and the byte B.
  size_t warnings(u8 byte_b) {
    rest_run_log().clear();
    const u8 a = '1';
    EXPECT_EQ(db_vfy(nullptr, &path, &a, &byte_b, nullptr), kVfyWarnings) << texts();
    for (const std::string &w : rest_run_log()) EXPECT_EQ(w, "WARNING - R OLDNAME does not match existing V CODE") << w;
    return rest_run_log().size();
  }
};

// The verify with the validation-file checks: a warning for each record
// whose R OLDNAME is not a code of RSV (O50 to O99 but for the tens, 45 a
// hundred records); byte B '0' passes the blank ones over, any other byte
// counts them too (one record in ten).
TEST_F(RestRunValidated, AVerifyWarnsOfEachValueItsValidationFileLacks) {
  ASSERT_NO_FATAL_FAILURE(validation_file());
  EXPECT_EQ(warnings('0'), 450u);
  EXPECT_EQ(warnings('1'), 550u);
  // Without byte A '1' the values are not looked up.
  rest_run_log().clear();
  EXPECT_EQ(db_vfy(nullptr, &path, nullptr, nullptr, nullptr), 0u) << texts();
}

// ---- Another process has the old file open for update ----

// A process of its own (a copy of this one) opens the file through the file
// manager for update, letting others do what the share mask says, and
// keeps it open until told; its end closes it.
class update_holder {
 public:
  update_holder(const log_path &path, u8 share) {
    int up[2], down[2];
    if (pipe(up) != 0 || pipe(down) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(up[0]);
      close(down[1]);
      FDB f = fm_fdb;
      char said = 'x';
      if (mu_bld_native_fdb(&f, &path, 2, nullptr, nullptr) && FM_OPEN(&f, com->base_scope, kFoNoDict, 0x0F, share))
        said = 'o';
      if (write(up[1], &said, 1) != 1 || read(down[0], &said, 1) < 0) _exit(3);
      _exit(said == 'o' ? 0 : 4);
    }
    close(up[1]);
    close(down[0]);
    from_ = up[0];
    to_ = down[1];
  }
  ~update_holder() { end(); }
  update_holder(const update_holder &) = delete;
  update_holder &operator=(const update_holder &) = delete;
  bool opened() {
    char c = 0;
    return pid_ > 0 && read(from_, &c, 1) == 1 && c == 'o';
  }
  // Its exit code, or -1.
  int end() {
    if (pid_ <= 0) return code_;
    close(to_);
    close(from_);
    int st = 0;
    waitpid(pid_, &st, 0);
    pid_ = 0;
    return code_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }

 private:
  pid_t pid_ = 0;
  int from_ = -1, to_ = -1;
  int code_ = -1;
};

// While another process has the file open for update, the generated
// process cannot open the old file (it lets others only read): 104210 with
// a MESSAGE2 record, the old data, index and STRUCT files as they were.
// Once that process has closed the file the same restructure goes through.
// The verify opens its file as the compiled process describes it, for
// anything and letting others do anything: it gives 104210 while another
// process's open lets others only read.
TEST_F(RestRun, AFileAnotherProcessHasOpenForUpdateIsNotRestructured) {
  {
    update_holder reader_only(path, 0x01);
    ASSERT_TRUE(reader_only.opened());
    EXPECT_EQ(db_vfy(nullptr, &path, nullptr, nullptr, nullptr), kNoOldFile) << texts();
    EXPECT_EQ(reader_only.end(), 0);
  }
  update_holder holder(path, 0x0F);
  ASSERT_TRUE(holder.opened());
  ASSERT_NO_FATAL_FAILURE(version2());
  const auto all = root_files();
  const auto rst = rst_files();
  const std::string dir = sysdir_rec("TST");
  EXPECT_EQ(db_restruct(nullptr, &path, msg.m1, msg.m2), kNoOldFile) << texts();
  ASSERT_NO_FATAL_FAILURE(expect_kept(all, rst, dir));
  EXPECT_EQ(holder.end(), 0);
  EXPECT_EQ(db_restruct(nullptr, &path, msg.m1, msg.m2), kDone) << texts();
}

// Whether a process other than the holders of the data file's share bytes
// would be refused an open that adds records: another open file
// description asks the kernel about the byte that denies adding.
bool adding_denied(const std::string &dat) {
  const int fd = open(dat.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = kShareBase + 4 + 1;
  fl.l_len = 1;
  const bool held = fcntl(fd, F_OFD_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
  close(fd);
  return held;
}

// The generated process closes the old file when it ends; from then until
// the new file has taken its place the restructure itself keeps it open,
// letting others only read: an update slipped in there would be lost with
// the old file. Looked at when the replace starts (its first write, the
// STRUCT file's copy set aside).
TEST_F(RestRun, TheOldFileStaysClosedToUpdatesUntilItIsReplaced) {
  ASSERT_NO_FATAL_FAILURE(version2());
  static std::string dat;
  static int seen;
  dat.clear();
  for (const auto &f : rst_files())
    if (f.first.find("Data/") != std::string::npos && f.first.ends_with(".dat"))
      dat = rt_testing::root() + "/" + f.first;
  ASSERT_FALSE(dat.empty());
  seen = -1;
  velt::vev_write_fault_point = [](int slot, i32) {
    if (seen < 0 && std::strstr(vev_handle_nam(slot), "/Struct/~") != nullptr) seen = adding_denied(dat) ? 1 : 0;
    return 0;
  };
  const u32 r = db_restruct(nullptr, &path, msg.m1, msg.m2);
  velt::vev_write_fault_point = nullptr;
  EXPECT_EQ(r, kDone) << texts();
  EXPECT_EQ(seen, 1);
  EXPECT_FALSE(adding_denied(dat));
}

}  // namespace
