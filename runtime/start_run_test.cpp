// The program's start on an installed root, run as the program runs
// (velt_runprobe: veltutil's start-up with recording process types on the
// headless test terminal): the first start's installation, the run's
// user, the start-up invocation, the end statuses and their exit codes,
// the forced runtime menu and the terminal emulator's hooks.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "core/ss.h"
#include "core/ss_path.h"
#include "core/testing/test_files.h"
#include "fms/fms_cat.h"
#include "fms/ut_pass.h"
#include "runtime/pi_rd.h"
#include "runtime/start.h"
#include "runtime/testing/rt_start.h"
#include "runtime/testing/rt_testing.h"
#include "wm/wm.h"

namespace {
namespace start_run_test {

using rt_testing::run_out;
using rt_testing::run_program;

const std::vector<std::string> kZobterm{"VELT_ZOBTERM=1"};

class StartRun : public ::testing::Test {
 protected:
  rt_testing::sa_files sa;
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(rt_testing::start_on_installed_root());
    // Processes the runs start: an input process and two subroutines of
    // 0AD, and the terminal emulator's two hooks.
    ASSERT_NO_FATAL_FAILURE(rt_testing::design_process("0AD", 2, "PROBE INPUT"));
    ASSERT_NO_FATAL_FAILURE(rt_testing::design_process("0AD", 6, "PROBE SUB"));
    ASSERT_NO_FATAL_FAILURE(rt_testing::design_process("0AD", 6, "PROBE EXIT"));
    ASSERT_NO_FATAL_FAILURE(rt_testing::design_process("0AD", 6, "ZOBTERM (STARTUP)"));
    ASSERT_NO_FATAL_FAILURE(rt_testing::design_process("0AD", 6, "ZOBTERM (EXIT)"));
  }
  // A USER record of the login name, id and fields.
  void user(const std::string &login, const char *id, std::initializer_list<rt_testing::rec_text> fields = {}) {
    if (sa.user == nullptr) sa.user = rt_testing::open_sa("USER", INIT_DUSR_FDB);
    u8 *r = rt_testing::blank_rec(velt::kUserLen, fields);
    std::memcpy(r, id, 3);
    std::memcpy(r + 3, login.data(), login.size());
    ASSERT_TRUE(rt_testing::put(sa.user, r, velt::kUserLen));
  }
  // The USER file as a new installation has it.
  void no_users() {
    if (sa.user != nullptr) {
      ASSERT_TRUE(FM_CLOSE(sa.user, 0));
    }
    sa.user = nullptr;
    ASSERT_NO_FATAL_FAILURE(rt_testing::fresh_file(INIT_DUSR_FDB));
  }
  // A session file of records of the lengths given, each an invocation
  // (application, version "00", type, name, new) with the database after it.
  void session(const char *id, std::vector<u16> lens, const char *db = "DB9") {
    FDB fdb{};
    INIT_FDB(&fdb, kClassDisk, 32767, 1, nullptr, 0);
    INIT_SRC_PATH(&fdb, "0LA", "00", id, kPathSess);
    std::filesystem::create_directories(rt_testing::root() + "/Sess");
    ASSERT_TRUE(FM_CREATE(&fdb, com->base_scope, 1, kFoSysdirOpt | kFoNoDict | kFoCreateOpen, 0x0F, 0x0F))
        << fdb.status;
    arb *a = fdb.fi_arb.get();
    pi_fill_invoc();
    for (u16 len : lens) {
      u8 *r = fm_testing::buf(len);
      std::memset(r, 0x5A, len);  // every address and count a run cannot use
      invoc v = pi_invoc;
      std::memcpy(v.ap, "0AD", 3);
      v.type = 2;
      ut_cpy_fill(v.name, "PROBE INPUT", 30);
      std::memcpy(r, &v, 48);
      std::memcpy(r + 64, reinterpret_cast<u8 *>(&v) + 64, 40);
      std::memcpy(r + 116, reinterpret_cast<u8 *>(&v) + 116, 4);
      std::memcpy(r + 124, reinterpret_cast<u8 *>(&v) + 124, 20);
      if (len >= 147) std::memcpy(r + 144, db, 3);
      ASSERT_TRUE(fm_testing::write_rec(a, r, len)) << a->status;
    }
    ASSERT_TRUE(FM_CLOSE(a, 0));
  }
  // The system parameter record (record 1), written over the one there.
  static void sysparm(std::initializer_list<rt_testing::rec_text> fields) {
    FDB fdb{};
    INIT_DSYSPARM_FDB(&fdb);
    ASSERT_TRUE(FM_OPEN(&fdb, com->base_scope, 0, 0x0F, 0x0F)) << fdb.status;
    arb *a = fdb.fi_arb.get();
    a->rec = fm_testing::buf(velt::kSysparmLen);
    a->max_len = a->rec_len = velt::kSysparmLen;
    a->rrn = 1;
    a->options = kAoHold;
    const bool there = fm_read(a) != 0;
    a->rec = rt_testing::blank_rec(velt::kSysparmLen, fields);
    a->rec_len = velt::kSysparmLen;
    a->options = 0;
    ASSERT_TRUE(there ? fm_rewrite(a) : fm_write(a)) << a->status;
    ASSERT_TRUE(FM_CLOSE(a, 0));
  }
  static std::vector<std::vector<u8>> appl() { return rt_testing::records_of(INIT_DAP_FDB, kApplLen); }
  // The system parameter record; empty when the file holds none.
  static std::vector<u8> sysparm_rec() {
    FDB fdb{};
    INIT_DSYSPARM_FDB(&fdb);
    if (!FM_OPEN(&fdb, com->base_scope, 0, 0x0F, 0x0F)) return {};
    arb *a = fdb.fi_arb.get();
    u8 *rec = fm_testing::buf(velt::kSysparmLen);
    a->rec = rec;
    a->max_len = velt::kSysparmLen;
    a->rrn = 1;
    a->options = 0;
    const bool there = fm_read(a) != 0;
    FM_CLOSE(a, 0);
    return there ? std::vector<u8>(rec, rec + velt::kSysparmLen) : std::vector<u8>{};
  }
  static void no_sysparm() {
    FDB fdb{};
    INIT_DSYSPARM_FDB(&fdb);
    ASSERT_TRUE(FM_OPEN(&fdb, com->base_scope, 0, 0x0F, 0x0F)) << fdb.status;
    fm_del_all(fdb.fi_arb.get());
    ASSERT_TRUE(FM_CLOSE(fdb.fi_arb.get(), 0));
  }
};

// The APPL record of a system application as the first start writes it,
// its stamps taken from the record given.
std::vector<u8> golden_appl(const char *ap, const char *desc, const std::vector<u8> &got, const char *ver = "00") {
  std::vector<u8> r(kApplLen, ' ');
  std::memcpy(&r[4], ap, 3);
  std::memcpy(&r[7], ver, 2);
  std::fill(&r[10], &r[14], 0);
  std::memcpy(&r[14], desc, std::strlen(desc));
  r[48] = r[49] = 0xFF;
  r[50] = r[51] = 0;
  std::copy(&r[44], &r[92], &r[92]);
  std::fill(&r[140], &r[145], 0);
  r[146] = 0;
  r[251] = 0;
  std::copy(&got[296], &got[312], &r[296]);
  return r;
}

TEST_F(StartRun, TheFirstStartInstallsTheSecondShowsTheMenu) {
  ASSERT_NO_FATAL_FAILURE(rt_testing::empty_file(INIT_DAP_FDB));
  const run_out first = run_program({});
  EXPECT_EQ(first.code, 0) << first.err;
  EXPECT_TRUE(first.has("start 6 0SA 00 INSTALL kind=2 family=1 parent=-")) << first.out;
  EXPECT_TRUE(first.has("end 6 0SA 00 INSTALL kind=2 family=1 parent=- status=2")) << first.out;
  EXPECT_EQ(first.lines("start"), 1) << "the start-up invocation ran too: " << first.out;
  // The four system applications' records, then the demonstration's,
  // which INSTALL enters because the installation holds its database.
  const std::vector<std::vector<u8>> recs = appl();
  ASSERT_EQ(recs.size(), 5u);
  EXPECT_TRUE(recs[4] == golden_appl("DEM", "Demonstration", recs[3], "01"))
      << "the demonstration's record is not stamped as the system applications' are";
  static const char *const kApps[][2] = {{"0AD", "Application Design"},
                                         {"0DB", "Database Management"},
                                         {"0LA", "Velt Runtime"},
                                         {"0SA", "System Administration"}};
  i32 fake[2];
  velt::time_stamp(2026, 12, 17, 12, 0, 0, 0, fake);
  for (size_t i = 0; i < 4; ++i) {
    const std::vector<u8> &got = recs[i];
    EXPECT_TRUE(got == golden_appl(kApps[i][0], kApps[i][1], got)) << kApps[i][0];
    EXPECT_EQ(std::memcmp(&got[296], &got[304], 8), 0) << kApps[i][0] << ": the two stamps differ";
    EXPECT_EQ(velt::get_u32le(&got[296]), static_cast<u32>(fake[0])) << kApps[i][0];
    const u32 t = velt::get_u32le(&got[300]);
    EXPECT_TRUE(t >= static_cast<u32>(fake[1]) && t < static_cast<u32>(fake[1]) + 360000) << t;
  }
  const run_out second = run_program({});
  EXPECT_EQ(second.code, 0) << second.err;
  EXPECT_TRUE(second.has("start 1 0LA 00 VELT MENU kind=2 family=1 parent=-")) << second.out;
  EXPECT_TRUE(second.has("main 1 module=1 pdf6=0LA/00/1/VELT MENU user= urec=- db= session=")) << second.out;
  EXPECT_FALSE(second.has("INSTALL")) << second.out;
  EXPECT_EQ(appl().size(), 5u);
}

// The first start's installation writes the system parameter record (no
// direct process, no hooks, defaults not set), and keeps a site's own.
TEST_F(StartRun, TheInstallationWritesTheSystemParametersAndKeepsASitesOwn) {
  ASSERT_NO_FATAL_FAILURE(no_sysparm());
  ASSERT_NO_FATAL_FAILURE(rt_testing::empty_file(INIT_DAP_FDB));
  const run_out first = run_program({});
  ASSERT_EQ(first.code, 0) << first.err;
  std::vector<u8> want(velt::kSysparmLen, ' ');
  want[73] = 0xFF;  // no direct process
  // The module cache's least residency and count kept: binary zero, its
  // defaults (blanks would read as 32 and 32: no module below residency 32
  // kept).
  want[201] = want[235] = 0;
  for (u32 block : {104u, 152u}) {
    want[block + 4] = want[block + 5] = 0xFF;
    want[block + 6] = want[block + 7] = 0;
  }
  const std::vector<u8> got = sysparm_rec();
  ASSERT_EQ(got.size(), want.size()) << "no system parameter record";
  for (u32 i = 0; i < want.size(); ++i) EXPECT_EQ(got[i], want[i]) << "byte " << i;
  // A site's record stays as it is over a second installation run.
  ASSERT_NO_FATAL_FAILURE(sysparm({{30, "DBH"}, {73, "X"}, {380, "0AD00"}, {385, "PROBE SUB"}}));
  const std::vector<u8> site = sysparm_rec();
  ASSERT_NO_FATAL_FAILURE(rt_testing::empty_file(INIT_DAP_FDB));
  const run_out again = run_program({});
  ASSERT_EQ(again.code, 0) << again.err;
  EXPECT_TRUE(again.has("end 6 0SA 00 INSTALL kind=2 family=1 parent=- status=2")) << again.out;
  EXPECT_TRUE(sysparm_rec() == site);
  EXPECT_EQ(appl().size(), 5u);
}

// An installation that does not end normally leaves APPL as it found it,
// so the next start tries again.
TEST_F(StartRun, AFailedInstallationIsTriedAgain) {
  ASSERT_NO_FATAL_FAILURE(rt_testing::empty_file(INIT_DAP_FDB));
  ASSERT_NO_FATAL_FAILURE(rt_testing::design_process("0SA", 6, "INSTALL", true));
  for (int run = 0; run < 2; ++run) {
    const run_out r = run_program({});
    EXPECT_EQ(r.code, velt::kExitInstall) << r.err;
    EXPECT_NE(r.err.find("VELT Startup Failure: The installation process 0SA INSTALL ended with status 4"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(r.has("VELT MENU")) << r.out;
    EXPECT_TRUE(appl().empty()) << "run " << run;
  }
}

TEST_F(StartRun, TheRunsUser) {
  const std::string me = rt_testing::login_name();
  ASSERT_FALSE(me.empty());
  const std::string user_path = rt_testing::root_file("0SA/Data/USER");
  struct {
    const char *what;
    std::function<void()> prepare;
    int code;
    const char *seen;  // in the output, or in standard error when the code is not 0
  } cases[] = {
      {"an empty USER file admits with a blank user", [] {}, 0, "user= urec=-"},
      {"a USER file whose users were all deleted admits nobody",
       [&] {
         user("someone-else", "OTH");
         fm_del_all(sa.user);
       },
       velt::kExitNoUser, velt::kDusrEmptied},
      {"one record of another login", [&] { user("someone-else", "OTH"); }, velt::kExitNoUser,
       "User System ID (root) not found in USER File"},
      {"the login's record", [&] { user(me, "ABC"); }, 0, "user=ABC urec=ABC"},
      {"no USER file admits with a blank user",
       [&] {
         std::filesystem::remove(user_path + ".dat");
         std::filesystem::remove(user_path + ".key");
       },
       0, "user= urec=-"},
      {"a USER file that cannot be read is refused",
       [&] {
         std::ofstream(user_path + ".key") << "an index";
         std::filesystem::create_directory(user_path + ".dat");
       },
       velt::kExitNoUser, "Cannot read the USER File"},
  };
  for (const auto &c : cases) {
    c.prepare();
    const run_out r = run_program({});
    EXPECT_EQ(r.code, c.code) << c.what << ": " << r.err;
    std::string seen = c.seen;
    if (const size_t at = seen.find("(root)"); at != std::string::npos) seen.replace(at, 6, "(" + me + ")");
    EXPECT_NE((c.code == 0 ? r.out : r.err).find(seen), std::string::npos) << c.what << ": " << r.out << r.err;
  }
}

// A run the login service starts takes the login it checked as its user,
// not the account it runs as (the data root's owner, which alone may hand
// one over).
TEST_F(StartRun, TheLoginServicesUserIsTheRunsUser) {
  ASSERT_NO_FATAL_FAILURE(user(rt_testing::login_name(), "ABC"));
  ASSERT_NO_FATAL_FAILURE(user("pat", "PLN"));
  struct {
    std::vector<std::string> args;
    int code;
    const char *seen;  // in the output, or in standard error when the code is not 0
  } cases[] = {
      {{"-login_user=pat"}, 0, "user=PLN urec=PLN"},
      {{"-login_user=nobody-here"}, velt::kExitNoUser, "User System ID (nobody-here) not found in USER File"},
      {{"-login_user=two words"}, velt::kExitNoUser, "-login_user= needs a login name"},
      {{}, 0, "user=ABC urec=ABC"},
  };
  for (const auto &c : cases) {
    const run_out r = run_program(c.args);
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0]);
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_NE((c.code == 0 ? r.out : r.err).find(c.seen), std::string::npos) << r.out << r.err;
  }
}

TEST_F(StartRun, TheStartUpInvocation) {
  const std::string me = rt_testing::login_name();
  struct {
    const char *what;
    std::vector<std::string> args;
    std::function<void()> prepare;
    const char *start;  // the start-up invocation's start line
    const char *seen;   // another line
  } cases[] = {
      {"the command line's application, type and name",
       {"-a=0AD", "-t=Input", "-p=PROBE INPUT"},
       [] {},
       "start 2 0AD 00 PROBE INPUT kind=2 family=1 parent=-",
       "main 2 module=1 pdf6=0AD/00/2/PROBE INPUT"},
      {"the command line's database",
       {"-d=DB5", "-a=0AD", "-t=Subroutine", "-p=PROBE SUB"},
       [] {},
       "start 6 0AD 00 PROBE SUB kind=2 family=1 parent=-",
       "db=DB5"},
      {"the user's start-up process",
       {},
       [&] {
         user(me, "ABC", {{153, "DB1"}, {156, "0AD"}, {159, "\x02"}, {160, "PROBE INPUT"}});
       },
       "start 2 0AD 00 PROBE INPUT kind=2 family=1 parent=- status=",
       "main 2 module=1 pdf6=0AD/00/2/PROBE INPUT user=ABC urec=ABC db=DB1"},
      {"a user without a start-up database starts the runtime menu",
       {},
       [&] {
         user(me, "ABC", {{156, "0AD"}, {159, "\x02"}, {160, "PROBE INPUT"}});
       },
       "start 1 0LA 00 VELT MENU",
       "user=ABC"},
      {"a session file without records: the command line's invocation, no session",
       {"-s=EMPTY", "-a=0AD", "-t=Input", "-p=PROBE INPUT"},
       [&] { session("EMPTY", {}); },
       "start 2 0AD 00 PROBE INPUT",
       "session=\n"},
      {"a session whose record is too short is none",
       {"-s=SHORT"},
       [&] { session("SHORT", {146}); },
       "start 1 0LA 00 VELT MENU",
       "session=\n"},
      {"a session's invocation and database, its addresses cleared",
       {"-s=FULL"},
       [&] { session("FULL", {147}); },
       "start 2 0AD 00 PROBE INPUT kind=2 family=1 parent=- status=0 lang= db=DB9",
       "resume FULL 0AD PROBE INPUT"},
  };
  for (const auto &c : cases) {
    ASSERT_NO_FATAL_FAILURE(no_users());
    c.prepare();
    const run_out r = run_program(c.args);
    EXPECT_EQ(r.code, 0) << c.what << ": " << r.err;
    EXPECT_TRUE(r.has(c.start)) << c.what << ": " << r.out << r.err;
    EXPECT_TRUE(r.has(c.seen)) << c.what << ": " << r.out;
  }
}

// How the start-up process's end status ends the program; the exit hook
// runs after every end but LOGOUT and leave.
TEST_F(StartRun, EndStatusesAndExitCodes) {
  struct {
    const char *ends, *keys;
    int code;
    bool exit_hook;
    const char *err;
  } cases[] = {
      {"1", "", 0, true, ""},
      {"2", "", 0, true, ""},
      {"3", "", 0, true, ""},
      {"4", "", 0, true, ""},
      {"24", "", 0, true, ""},
      {"25", "", 0, false, ""},
      {"20", "", 20, true, ""},
      {"200450", "", velt::kExitBigStatus, true, "the start-up process ended with status 200450"},
      // Before any show the report is answered CANCEL: the program still
      // ends with 37.
      {"37", "", 37, true, "An unrecoverable error has occurred (signal), exiting"},
  };
  for (const auto &c : cases) {
    const run_out r = run_program({}, {"VELT_ZOBTERM=1", std::string("VELT_RUNPROBE_ENDS=") + c.ends,
                                       std::string("VELT_RUNPROBE_KEYS=") + c.keys});
    const std::string what = std::string(c.ends) + " " + c.keys;
    EXPECT_EQ(r.code, c.code) << what << ": " << r.err;
    EXPECT_TRUE(r.has("end 1 0LA 00 VELT MENU kind=2 family=2 parent=- status=" + std::string(c.ends) + " "))
        << what << ": " << r.out;
    EXPECT_EQ(r.has("start 6 0AD 00 ZOBTERM (EXIT)"), c.exit_hook) << what << ": " << r.out;
    EXPECT_NE((r.out + r.err).find(c.err), std::string::npos) << what << ": " << r.out << r.err;
  }
}

// After an aborted start-up process the user's force flag brings up the
// runtime menu once, never in a background run. Without the flag, a
// process the command line names and the installation does not hold is
// refused before it starts.
TEST_F(StartRun, TheRuntimeMenuAfterAnAbort) {
  const std::string me = rt_testing::login_name();
  ASSERT_NO_FATAL_FAILURE(session("NONE", {}));
  struct {
    const char *what;
    std::vector<std::string> args;
    const char *ends;
    int menus;
    int unforced_code;  // the exit code without the force flag
  } cases[] = {
      {"a process that does not load", {"-a=0AD", "-t=Input", "-p=NO_SUCH_PROCESS"}, "4", 1, 20},
      {"a process that aborts, then the menu", {"-a=0AD", "-t=Input", "-p=PROBE INPUT"}, "4,4", 1, 0},
      {"a process that ends", {"-a=0AD", "-t=Input", "-p=PROBE INPUT"}, "3", 0, 0},
      {"a background run", {"-s=NONE", "-a=0AD", "-t=Input", "-p=NO_SUCH_PROCESS"}, "4", 0, 0},
  };
  for (bool force : {true, false}) {
    ASSERT_NO_FATAL_FAILURE(rt_testing::empty_file(INIT_DUSR_FDB));
    user(me, "ABC", {{266, force ? "1" : "0"}});
    for (const auto &c : cases) {
      const run_out r = run_program(c.args, {std::string("VELT_RUNPROBE_ENDS=") + c.ends});
      EXPECT_EQ(r.code, force ? 0 : c.unforced_code) << c.what << ": " << r.err;
      EXPECT_EQ(r.lines("start 1 0LA 00 VELT MENU"), force ? c.menus : 0) << c.what << ": " << r.out;
    }
  }
}

TEST_F(StartRun, TheTerminalEmulatorsHooks) {
  const std::vector<std::string> input{"-d=DB5", "-a=0AD", "-t=Input", "-p=PROBE INPUT"};
  // Without a system parameter record: 0AD's hooks, on a blank database.
  run_out r = run_program(input, kZobterm);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.lines("start"), 3) << r.out;
  EXPECT_EQ(r.out.rfind("start 6 0AD 00 ZOBTERM (STARTUP) kind=2 family=1 parent=- status=", 0), 0u) << r.out;
  EXPECT_TRUE(r.has("main 2 module=1 pdf6=0AD/00/2/PROBE INPUT user= urec=- db=DB5")) << r.out;
  EXPECT_TRUE(r.has("start 6 0AD 00 ZOBTERM (EXIT) kind=2 family=3 parent=-")) << r.out;
  EXPECT_EQ(r.lines("start 6 0AD 00 ZOBTERM"), 2) << r.out;
  EXPECT_TRUE(r.has("ZOBTERM (STARTUP) kind=2 family=1 parent=- status=2 lang= db=\n")) << r.out;
  // None without the switch, none in a background run.
  ASSERT_NO_FATAL_FAILURE(session("NONE", {}));
  EXPECT_EQ(run_program(input).lines("start 6"), 0);
  EXPECT_EQ(run_program({"-s=NONE", "-a=0AD", "-t=Input", "-p=PROBE INPUT"}, kZobterm).lines("start 6"), 0);
  // The system parameter record's hooks and database.
  ASSERT_NO_FATAL_FAILURE(sysparm({{30, "DBH"}, {380, "0AD"}, {383, "00"}, {385, "PROBE SUB"}, {475, "PROBE EXIT"}}));
  r = run_program(input, kZobterm);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out.rfind("start 6 0AD 00 PROBE SUB kind=2 family=1 parent=-", 0), 0u) << r.out;
  EXPECT_TRUE(r.has("end 6 0AD 00 PROBE SUB kind=2 family=1 parent=- status=2 lang= db=DBH")) << r.out;
  EXPECT_TRUE(r.has("db=DB5 session=")) << r.out;
  EXPECT_TRUE(r.has("start 6 0AD 00 PROBE EXIT kind=2 family=3 parent=- status=0 lang= db=DBH")) << r.out;
  // A record whose hooks name no process has none.
  ASSERT_NO_FATAL_FAILURE(sysparm({{30, "DBH"}, {380, "0AD"}, {383, "00"}}));
  r = run_program(input, kZobterm);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.lines("start"), 1) << r.out;
}

TEST_F(StartRun, WithoutLanguage00TheProgramEnds) {
  for (const char *ext : {".dat", ".key"}) std::filesystem::remove(rt_testing::root_file("00/0LA/Data/MESSAGE") + ext);
  const run_out r = run_program({}, kZobterm);
  EXPECT_EQ(r.code, velt::kExitNoLanguage) << r.err;
  EXPECT_NE(r.err.find("Unable to open System Administration files"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
}

// veltutil itself: a foreground run needs a terminal; a background run
// starts without one.
TEST_F(StartRun, ATerminalForTheForegroundOnly) {
  ASSERT_NO_FATAL_FAILURE(rt_testing::empty_file(INIT_DAP_FDB));
  ASSERT_NO_FATAL_FAILURE(session("NONE", {}));
  const run_out fg = run_program({}, {}, "veltutil");
  EXPECT_EQ(fg.code, velt::kExitWmInit) << fg.err;
  EXPECT_NE(fg.err.find("VELT Startup Failure: Unable to Initialize Window Manager"), std::string::npos) << fg.err;
  EXPECT_TRUE(appl().empty());
  const run_out bg = run_program({"-s=NONE"}, {}, "veltutil");
  EXPECT_EQ(bg.code, 0) << bg.err;
  EXPECT_EQ(appl().size(), 5u) << "the installation ran in the background";
}

// ---- Damaged system files ----

// The bytes of a file of the copy.
std::string bytes_of(const char *rel) { return velt_test::read_file(rt_testing::root_file(rel)); }
// Writes bytes over a file of the copy in its place (this process's own
// handles on it stay valid) and cuts it to their length.
void put_bytes(const char *rel, const std::string &b) {
  const std::string path = rt_testing::root_file(rel);
  std::FILE *f = std::fopen(path.c_str(), "r+b");
  ASSERT_NE(f, nullptr) << path;
  ASSERT_EQ(std::fwrite(b.data(), 1, b.size(), f), b.size());
  std::fclose(f);
  std::filesystem::resize_file(path, b.size());
}

class StartDamaged : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(rt_testing::start_on_installed_root()); }
  // A background run of veltutil, which needs no terminal.
  static run_out veltutil(std::vector<std::string> args = {}) {
    args.insert(args.begin(), "-s=NONE");
    return run_program(args, {}, "veltutil");
  }
  // What a run said of a file refused as damaged.
  static std::string named(const char *rel) {
    return "VELT Startup Failure: " + rt_testing::root_file(rel) + ": damaged data file: ";
  }
};

// A system file whose header or records are not those of any version ends
// the start naming it, and nothing is written into it: no upgrade of a
// version that does not exist, no free lists made of garbage lengths.
TEST_F(StartDamaged, ADamagedSystemFileIsNamedAndLeftAsItWas) {
  const char *const files[] = {"0SA/Data/DFLTMAP.dat", "00/0LA/Data/MESSAGE.dat", "0SA/Data/KEYMAP.dat",
                               "0SA/Data/USER.dat"};
  struct damage {
    const char *what;
    std::string (*bytes)(std::string delivered);
  } damages[] = {
      {"version 3 ending at 1 GiB",
       [](std::string b) {
         b[2] = 3;
         b[3] = 0;
         velt::put_u32le(reinterpret_cast<u8 *>(b.data()) + 12, 1u << 30);
         return b;
       }},
      {"160 KB of random bytes",
       [](std::string) {
         std::mt19937 gen(92);
         std::string b(160 * 1024, '\0');
         for (char &c : b) c = static_cast<char>(gen());
         return b;
       }},
  };
  for (const char *file : files) {
    const std::string delivered = bytes_of(file);
    ASSERT_GE(delivered.size(), 512u) << file;
    for (const damage &d : damages) {
      SCOPED_TRACE(std::string(file) + ", " + d.what);
      const std::string bad = d.bytes(delivered);
      ASSERT_NO_FATAL_FAILURE(put_bytes(file, bad));
      const run_out r = veltutil();
      EXPECT_EQ(r.code, velt::kExitDamaged) << r.err;
      EXPECT_NE(r.err.find(named(file)), std::string::npos) << r.err;
      EXPECT_TRUE(bytes_of(file) == bad) << "the file was written into";
      ASSERT_NO_FATAL_FAILURE(put_bytes(file, delivered));
    }
  }
}

// Records that no key reaches (the index is another file's: an empty
// installation's) are no empty file: APPL never runs the installation
// again, and a USER file holding users admits nobody without asking. The
// open may rebuild such an index from the data, or the start-up refuse
// the file; either way nothing is written into the data.
TEST_F(StartDamaged, RecordsNoKeyReachesAreNoEmptyFile) {
  const std::string empty_user_key = velt_test::read_file(rt_testing::installed_root() + "/0SA/Data/USER.key");
  const std::string empty_appl_key = velt_test::read_file(rt_testing::installed_root() + "/0SA/Data/APPL.key");
  ASSERT_FALSE(empty_user_key.empty());
  ASSERT_FALSE(empty_appl_key.empty());
  ASSERT_EQ(rt_testing::records_of(INIT_DAP_FDB, kApplLen).size(), 4u);
  {
    rt_testing::sa_files sa;
    ASSERT_TRUE(sa.add_user("ZZZ"));
    FM_CLOSE(sa.user, 0);
  }
  const std::string appl = bytes_of("0SA/Data/APPL.dat"), user = bytes_of("0SA/Data/USER.dat");
  ASSERT_NO_FATAL_FAILURE(put_bytes("0SA/Data/USER.key", empty_user_key));
  // The local login refuses (it has no terminal to ask on once the index
  // is the data's again); the start-up names the file.
  run_out r = run_program({"-login"}, {}, "veltutil");
  EXPECT_EQ(r.code, 255) << r.err;
  EXPECT_TRUE(r.err.find("nobody can log in") != std::string::npos ||
              r.err.find("the login needs a terminal") != std::string::npos)
      << r.err;
  r = run_program({});
  EXPECT_TRUE(r.code == velt::kExitNoUser || r.err.find(named("0SA/Data/USER.dat")) != std::string::npos) << r.err;
  EXPECT_TRUE(bytes_of("0SA/Data/USER.dat") == user) << "USER was written into";
  ASSERT_NO_FATAL_FAILURE(
      put_bytes("0SA/Data/USER.dat", velt_test::read_file(rt_testing::installed_root() + "/0SA/Data/USER.dat")));
  // APPL: its records hidden, then its header of no version.
  ASSERT_NO_FATAL_FAILURE(put_bytes("0SA/Data/APPL.key", empty_appl_key));
  r = run_program({});
  EXPECT_FALSE(r.has("INSTALL")) << r.out;
  if (r.code != 0) {
    EXPECT_NE(r.err.find(named("0SA/Data/APPL.dat")), std::string::npos) << r.err;
  }
  EXPECT_TRUE(bytes_of("0SA/Data/APPL.dat") == appl) << "APPL was written into";
  std::string bad = appl;
  bad[2] = 3;
  ASSERT_NO_FATAL_FAILURE(put_bytes("0SA/Data/APPL.dat", bad));
  r = run_program({});
  EXPECT_EQ(r.code, velt::kExitDamaged) << r.err;
  EXPECT_NE(r.err.find(named("0SA/Data/APPL.dat")), std::string::npos) << r.err;
  EXPECT_FALSE(r.has("INSTALL")) << r.out;
  EXPECT_TRUE(bytes_of("0SA/Data/APPL.dat") == bad) << "APPL was written into";
}

}  // namespace start_run_test
}  // namespace
