// The restructure and the verify called from an application's own process:
// velt_ddc runs its subroutine as a process of TST, on a copy of the
// installed root that holds the fixture file RST (version 1, in database
// DB1 of TST).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/com.h"
#include "core/testing/test_files.h"
#include "core/testing/test_paths.h"
#include "dict/dd.h"
#include "dict/dd_int.h"
#include "dict/mu.h"
#include "dict/testing/dd_files.h"
#include "dict/testing/dd_rest_files.h"
#include "dict/testing/dd_testing.h"
#include "fms/fm.h"
#include "fms/fms_cat.h"
#include "fms/testing/fm_testing.h"
#include "process/testing/pc_procs.h"
#include "runtime/testing/rt_root.h"
#include "runtime/testing/rt_testing.h"

extern char **environ;

using namespace dd_testing;

namespace {
namespace dd_rest_app_test {

constexpr u32 kRecords = 100;

// The interpreter's log line for a CALL of a routine that serves the system
// applications only, from TST's process.
std::string refused(const char *routine) {
  return std::string("logged: CALL ") + routine +
         " refused: it serves the system applications only, the caller is of TST\n";
}

class RestApp : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(rt_testing::start_run_on_installed_root());
    ASSERT_NO_FATAL_FAILURE(application("TST", "00"));
    for (const char *f : kDesignFiles) {
      if (std::strcmp(f, "ELEMENT") != 0 && std::strcmp(f, "FILE") != 0 && std::strcmp(f, "BITMAP") != 0 &&
          std::strcmp(f, "TOKEN") != 0) {
        ASSERT_NO_FATAL_FAILURE(design_file("TST", "00", f));
      }
    }
    ASSERT_NO_FATAL_FAILURE(sysdir("TST", "00", "INITIAL"));
    // The design files a process of TST is compiled from, made with their
    // structure files as the design tools make them.
    for (const pc_procs::design_row &d : pc_procs::kDesign) ASSERT_NO_FATAL_FAILURE(pc_procs::put(d.name, {}, "TST"));
    for (const pc_procs::design_row &d : {pc_procs::design_row{"TOKEN", INIT_DTOKEN_FDB}, {"STMT", INIT_DSTMT_FDB}}) {
      ASSERT_NO_FATAL_FAILURE(sysdir("TST", "00", d.name));
      velt::cat_file t(d.init, "TST", "00");
      ASSERT_TRUE(t.create(com->base_scope, 0, kFoCreateOpen, 0x0F, 0x0F)) << d.name << " " << t.status();
    }
    ASSERT_NO_FATAL_FAILURE(rest_v1("TST"));
    const velt::dd_outcome o = velt::dd_compile("TST", "00", "RST");
    ASSERT_TRUE(o.written) << numbers(o);
    arb *ddb = rt_testing::open_sa("DATABASE", INIT_DDB_FDB);
    ASSERT_NE(ddb, nullptr);
    ASSERT_TRUE(
        rt_testing::put(ddb, rt_testing::blank_rec(kDatabaseLen, {{0, "DB1"}, {3, "TST"}, {6, "00"}}), kDatabaseLen));
    ASSERT_TRUE(FM_CLOSE(ddb, 0));
    log_path rst{};
    FDB f;
    ASSERT_NO_FATAL_FAILURE(rest_native_fdb("DB1", "RST", &rst, &f));
    ASSERT_TRUE(FM_CREATE(&f, com->base_scope, 0, kFoCreateOpen, 0x0F, 0)) << f.status;
    for (u32 i = 1; i <= kRecords; ++i) {
      u8 *b = fm_testing::buf(kRstLen1);
      std::memcpy(b, rest_rec1(i).data(), kRstLen1);
      ASSERT_TRUE(fm_testing::write_rec(f.fi_arb.get(), b, kRstLen1)) << i;
    }
    ASSERT_TRUE(FM_CLOSE(f.fi_arb.get(), kAoKeepId));
  }
  // The root's files whose path holds the text, with their bytes.
  static std::map<std::string, std::string> files(const std::string &part) {
    std::map<std::string, std::string> out;
    for (const auto &e : std::filesystem::recursive_directory_iterator(rt_testing::root())) {
      const std::string name = e.path().string();
      if (e.is_regular_file() && name.find(part) != std::string::npos) out[name] = velt_test::read_file(name);
    }
    return out;
  }
  // Every record of the system directory, in key order.
  static std::vector<std::string> sysdir_recs() {
    velt::cat_file d(INIT_DSYSDIR_FDB);
    EXPECT_TRUE(d.open(com->base_scope, kFoNoDict, 1, 0x0F)) << d.status();
    std::vector<std::string> out;
    u8 *r = fm_testing::buf(kSysdirLen);
    if (velt::dd::first(d.file(), 0)) {
      while (velt::dd::next(d.file(), r, kSysdirLen)) out.emplace_back(reinterpret_cast<char *>(r), kSysdirLen);
    }
    return out;
  }
  // velt_ddc's command on this root as a process of its own: its output
  // (errors after "--- errors"), and its exit code.
  static std::string ddc(std::vector<std::string> args, int *code) {
    const std::string dir = velt_test::make_temp_dir("ddc");
    args.insert(args.begin(), VELT_DDC);
    std::vector<std::string> env;
    for (char **e = environ; *e != nullptr; ++e) env.emplace_back(*e);
    const pid_t pid = velt_test::spawn_to_files(args, env, dir, dir + "/out", dir + "/err");
    int st = 0;
    EXPECT_GT(pid, 0);
    if (pid > 0) waitpid(pid, &st, 0);
    *code = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    std::string out = velt_test::read_file(dir + "/out");
    const std::string err = velt_test::read_file(dir + "/err");
    if (!err.empty()) out += "--- errors\n" + err;
    std::filesystem::remove_all(dir);
    return out;
  }
};

// The verify of the fixture file, which agrees with its dictionary, through
// 0DB's subroutine and through the same subroutine as a process of TST:
// DB_VFY serves both (MU_INIT, which serves the system applications only,
// is refused to TST and logged).
TEST_F(RestApp, TheVerifyServesAnApplicationsProcess) {
  const struct {
    std::vector<std::string> owner;
    std::string out;
  } cases[] = {
      {{}, "outcome 0\n"},
      {{"--app", "TST"}, refused("MU_INIT") + "outcome 0\n"},
  };
  for (const auto &c : cases) {
    std::vector<std::string> args = {"verify"};
    args.insert(args.end(), c.owner.begin(), c.owner.end());
    args.insert(args.end(), {rt_testing::root(), "TST", "00", "RST", "DB1", "1", "0"});
    int code = -1;
    EXPECT_EQ(ddc(args, &code), c.out) << args[1];
    EXPECT_EQ(code, 0) << args[1];
  }
}

// The restructure of a file whose layout changed, asked from a process of
// TST: the interpreter refuses the CALL (logged, the routine not run, the
// subroutine ends as usual), and nothing of the file or the system
// directory changes. Through 0DB the same file is then restructured.
TEST_F(RestApp, TheRestructureIsRefusedToAnApplicationsProcess) {
  usleep(30000);
  ASSERT_NO_FATAL_FAILURE(rest_v2("TST"));
  const velt::dd_outcome o = velt::dd_compile("TST", "00", "RST");
  ASSERT_TRUE(o.written) << numbers(o);
  const auto rst = files("RST");
  ASSERT_FALSE(rst.empty());
  const auto sysdir = sysdir_recs();
  const auto names = files("");
  int code = -1;
  EXPECT_EQ(ddc({"restruct", "--app", "TST", rt_testing::root(), "TST", "00", "RST", "DB1"}, &code),
            refused("MU_INIT") + refused("DB_RESTRUCT") + "not called, end 2\n");
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(files("RST") == rst);
  EXPECT_TRUE(sysdir_recs() == sysdir);
  for (const auto &f : files(""))
    if (names.count(f.first) == 0) ADD_FAILURE() << f.first << " is new";
  const std::string out = ddc({"restruct", rt_testing::root(), "TST", "00", "RST", "DB1"}, &code);
  EXPECT_EQ(out.substr(0, out.find('\n')), "outcome 104260") << out;
}

// The verify and the restructure of the DB1 file through 0DB with no
// database selected, as for a database administrator who chose none: the
// generated process works on the file of the path's database, and the
// caller's selected, process and current databases are as they were (the
// command names any it finds changed). The verify of the restructured file
// then finds it sound.
TEST_F(RestApp, AFileOfADatabaseNoneSelected) {
  const std::string root = rt_testing::root();
  const std::vector<std::string> verify = {"verify", "--no-select", root, "TST", "00", "RST", "DB1", "1", "0"};
  int code = -1;
  EXPECT_EQ(ddc(verify, &code), "outcome 0\n");
  EXPECT_EQ(code, 0);
  usleep(30000);
  ASSERT_NO_FATAL_FAILURE(rest_v2("TST"));
  const velt::dd_outcome o = velt::dd_compile("TST", "00", "RST");
  ASSERT_TRUE(o.written) << numbers(o);
  const std::string out = ddc({"restruct", "--no-select", root, "TST", "00", "RST", "DB1"}, &code);
  EXPECT_EQ(out.substr(0, out.find('\n')), "outcome 104260") << out;
  EXPECT_EQ(out.find("changed"), std::string::npos) << out;
  EXPECT_EQ(ddc(verify, &code), "outcome 0\n");
}

// The verify of TST's FILE design file (a file of 0AD whose source
// application is TST) through 0DB, for the command's user "DDC" without a
// user record and with one whose current application is another: the
// generated process, a family of its own, checks TST's file, which agrees
// with 0AD's dictionary, and the caller's current application and version
// and its databases are as they were.
TEST_F(RestApp, ADesignFileOfTheSourceApplication) {
  // The user's current application and version, null: no user record (the
  // first case, before the record is written).
  for (const char *user_app : {static_cast<const char *>(nullptr), "XYZ00"}) {
    if (user_app != nullptr) {
      arb *user = rt_testing::open_sa("USER", INIT_DUSR_FDB);
      ASSERT_NE(user, nullptr);
      constexpr u16 kLen = velt::cat_rec_len("USER");
      ASSERT_TRUE(rt_testing::put(user, rt_testing::blank_rec(kLen, {{0, "DDC"}, {3, "DDC"}, {190, user_app}}), kLen));
      ASSERT_TRUE(FM_CLOSE(user, kAoKeepId));
    }
    int code = -1;
    EXPECT_EQ(ddc({"verify", "--source", "TST", "00", rt_testing::root(), "0AD", "00", "FILE", "", "1", "0"}, &code),
              "outcome 0\n")
        << (user_app != nullptr ? user_app : "no user");
    EXPECT_EQ(code, 0);
  }
}

}  // namespace dd_rest_app_test
}  // namespace
