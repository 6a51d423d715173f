// The dispatch script (scripts/spoolrun): the lp words it builds from an
// option file, what it keeps and logs, and a report's print file through
// a private scheduler into a file device.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <new>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/testing/test_files.h"
#include "core/testing/test_paths.h"
#include "query/pm.h"
#include "query/testing/pm_cups.h"
#include "query/testing/pm_testing.h"

namespace {
namespace pm_spool_test {

namespace fs = std::filesystem;

// Runs the shell script as a child process and judges it by its exit code, the files it leaves and
// the words the lp on its PATH received. The PmSpool tests use a stub lp that only records its
// arguments, so each case can choose lp's exit code or take lp away. The PmCups test goes the
// whole way: pm_bld, pm_write and pm_cleanup make and dispatch a print file, and the test polls
// until the expected bytes come out. Each test gets a fresh fixture, so nothing carries over
// between tests.
std::string spoolrun() { return std::string(VELT_SOURCE_DIR) + "/scripts/spoolrun"; }

using pm_testing::exists;
using pm_testing::lines_of;

// A failed spawn or wait gives -1 and death by a signal gives 128 plus its number, so signal 9
// reads as 137. Neither can pass for the 0 or 1 the tests expect.
int wait_exit(pid_t pid) {
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// An option file as pm_cleanup writes it, with some values changed.
std::string options(const std::map<std::string, std::string> &set) {
  // This array fixes the order of the lines. A key in set that is not listed here is silently
  // dropped, so a new option has to be added here as well.
  const char *names[] = {"mode",          "disposition", "copies",  "notify",       "banner",     "format",
                         "priority",      "date",        "user",    "printer_name", "printer_id", "printer_ctl",
                         "printer_queue", "form_name",   "form_id", "form_ctl",     "rpt_options"};
  const std::map<std::string, std::string> base = {
      {"mode", "SPOOL"}, {"disposition", "SAVE"}, {"copies", "1"}, {"notify", "No"}, {"banner", "No"}};
  std::string o;
  for (const char *n : names) {
    auto it = set.find(n);
    auto b = base.find(n);
    // A changed value wins over the base, and a name in neither gets an empty value: with only
    // copies set to 3, the output has "-copies=3", "-mode=SPOOL" and "-priority=".
    o += std::string("-") + n + "=" + (it != set.end() ? it->second : b != base.end() ? b->second : "") + "\n";
  }
  return o;
}

class PmSpool : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = velt_test::make_temp_dir("velt_pm_spool");
    ASSERT_FALSE(dir.empty());
    bin = dir + "/bin";
    fs::create_directories(bin);
    // A recording lp: its arguments into lp.args, exit code LP_EXIT.
    std::ofstream(bin + "/lp") << "#!/bin/sh\n: >\"" << dir << "/lp.args\"\n"
                               << "for a in \"$@\"; do printf '%s\\n' \"$a\" >>\"" << dir << "/lp.args\"; done\n"
                               << "exit ${LP_EXIT:-0}\n";
    // The stream created the script without execute permission, which it needs to be run as a
    // command.
    fs::permissions(bin + "/lp", fs::perms::owner_all);
    // run passes a PATH of one folder, so rm has to be linked into it to be found by name.
    fs::create_symlink("/bin/rm", bin + "/rm");
    file = dir + "/PRTFI000";
  }
  void TearDown() override {
    std::error_code ec;
    // The error_code form does not throw, so a failed removal cannot end the test program.
    fs::remove_all(dir, ec);
  }
  // Runs spoolrun on the print file and this option file: its exit code.
  int run(const std::string &cfg, const std::string &path, const std::string &lp_exit = "0") {
    // Both files are written anew for each run, because a run with SCRATCH may have removed them.
    std::ofstream(file) << "\nhello";
    std::ofstream(file + ".cfg") << cfg;
    return wait_exit(velt_test::spawn_to_files({"/bin/sh", spoolrun(), "-config=" + file + ".cfg", file},
                                               {"PATH=" + path, "LP_EXIT=" + lp_exit}, dir, dir + "/out",
                                               dir + "/err"));
  }
  std::string dir, bin, file;
};

TEST_F(PmSpool, LpGetsTheOptionsAsWords) {
  const std::vector<std::string> tail = {"-t", "PRTFI000"};
  // Each case gives the changed options and the words expected around the fixed title. The first
  // sets both a queue and a printer name: the queue must win, and "q 1" must stay one word despite
  // its blank.
  struct {
    const char *what;
    std::map<std::string, std::string> set;
    std::vector<std::string> words;  // before the title
    std::vector<std::string> after;  // after it, before "--" and the file
  } cases[] = {
      {"the queue",
       {{"printer_queue", "q 1"}, {"printer_name", "PRN"}},
       {"-d", "q 1", "-n", "1"},
       {"-o", "job-sheets=none"}},
      {"the printer's name", {{"printer_name", "PRN"}}, {"-d", "PRN", "-n", "1"}, {"-o", "job-sheets=none"}},
      {"the default", {}, {"-n", "1"}, {"-o", "job-sheets=none"}},
      {"copies", {{"copies", "3"}}, {"-n", "3"}, {"-o", "job-sheets=none"}},
      {"HOLD", {{"mode", "HOLD"}}, {"-n", "1"}, {"-H", "hold", "-o", "job-sheets=none"}},
      {"a banner", {{"banner", "Yes"}}, {"-n", "1"}, {"-o", "job-sheets=standard"}},
      {"priority 5", {{"priority", "5"}}, {"-n", "1"}, {"-q", "5", "-o", "job-sheets=none"}},
      {"priority abc", {{"priority", "abc"}}, {"-n", "1"}, {"-o", "job-sheets=none"}},
      {"priority 500", {{"priority", "500"}}, {"-n", "1"}, {"-o", "job-sheets=none"}},
      {"other values left out", {{"copies", "$(touch x)"}, {"banner", "maybe"}}, {}, {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // Stops here on failure, since lp.args could still hold the words of the case before.
    ASSERT_EQ(run(options(c.set), bin), 0) << velt_test::read_file(dir + "/err");
    std::vector<std::string> want = c.words;
    want.insert(want.end(), tail.begin(), tail.end());
    want.insert(want.end(), c.after.begin(), c.after.end());
    want.insert(want.end(), {"--", file});
    // The whole list is compared, so an extra, missing, split or reordered word fails the case.
    EXPECT_EQ(lines_of(velt_test::read_file(dir + "/lp.args")), want);
    EXPECT_TRUE(exists(file)) << "SAVE keeps it";
  }
  EXPECT_FALSE(exists(dir + "/x"));
}

TEST_F(PmSpool, ScratchRemovesBothOnceLpTookTheJob) {
  // lp chooses between the folder with the stub and an empty one. Only SCRATCH with a successful
  // lp may lose the files; both failures must keep them, exit with 1 and log the file's path.
  struct {
    const char *what;
    std::string disposition, lp_exit;
    bool lp;
    int exit;
    bool kept, logged;
  } cases[] = {
      {"SCRATCH", "SCRATCH", "0", true, 0, false, false},
      {"REQUEUE", "REQUEUE", "0", true, 0, true, false},
      {"lp fails", "SCRATCH", "1", true, 1, true, true},
      {"lp missing", "SCRATCH", "0", false, 1, true, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // Without this, the line logged by "lp fails" would also satisfy "lp missing".
    fs::remove(dir + "/spoolrun.log");
    const std::string nolp = dir + "/nolp";
    fs::create_directories(nolp);
    EXPECT_EQ(run(options({{"disposition", c.disposition}}), c.lp ? bin : nolp, c.lp_exit), c.exit);
    EXPECT_EQ(exists(file), c.kept);
    EXPECT_EQ(exists(file + ".cfg"), c.kept);
    const std::string log = velt_test::read_file(dir + "/spoolrun.log");
    EXPECT_EQ(log.find(file) != std::string::npos, c.logged) << log;
    if (c.logged) {
      struct stat st {};
      ASSERT_EQ(stat((dir + "/spoolrun.log").c_str(), &st), 0);
      // The mask drops the file type but keeps the special bits, so the mode must be exactly read
      // and write for the owner.
      EXPECT_EQ(st.st_mode & 07777, 0600u);
    }
  }
}

TEST_F(PmSpool, AScreenPrintGoesToTheDefaultDestination) {
  // The terminal's screen print hands the root's spoolrun a file alone.
  for (const char *lp_exit : {"0", "1"}) {
    SCOPED_TRACE(lp_exit);
    std::ofstream(file) << "screen";
    const int rc = wait_exit(velt_test::spawn_to_files({"/bin/sh", spoolrun(), file},
                                                       {"PATH=" + bin, std::string("LP_EXIT=") + lp_exit}, dir,
                                                       dir + "/out", dir + "/err"));
    const bool taken = lp_exit[0] == '0';
    EXPECT_EQ(rc, taken ? 0 : 1);
    // With no option file there is no title, copy count or destination, only the end-of-options
    // mark and the file.
    EXPECT_EQ(lines_of(velt_test::read_file(dir + "/lp.args")), (std::vector<std::string>{"--", file}));
    EXPECT_EQ(exists(file), !taken);
  }
  EXPECT_NE(velt_test::read_file(dir + "/spoolrun.log").find(file), std::string::npos);
}

// ---- A private scheduler ----

// The private scheduler cannot be used here: the test is skipped with the
// reason, or fails under VELT_REQUIRE_PRINT.
#define CUPS_UNAVAILABLE(why)                                 \
  do {                                                        \
    std::ostringstream reason_;                               \
    reason_ << why;                                           \
    if (pm_testing::cups_required()) FAIL() << reason_.str(); \
    GTEST_SKIP() << reason_.str();                            \
  } while (false)

class PmCups : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string why = cups.start();
    // The macro returns from SetUp, so the paths below are read only from a scheduler that
    // started, and the test body does not run otherwise.
    if (!why.empty()) CUPS_UNAVAILABLE(why);
    dir = cups.dir();
    sock = cups.sock();
    out = cups.out();
  }
  pm_testing::private_cups cups;
  std::string dir, sock, out;
};

TEST_F(PmCups, AReportsPrintFileReachesTheQueuesDevice) {
  // An installation's root with its dispatch program; the report's print
  // file in the print folder, ended as a report ends it.
  const std::string root_dir = dir + "/root";
  fs::create_directories(root_dir);
  fs::copy_file(spoolrun(), root_dir + "/spoolrun");
  const velt_test::scoped_data_root root(root_dir);
  setenv("VELT_PRT_FI_DIR", (dir + "/out/").c_str(), 1);
  setenv("CUPS_SERVER", sock.c_str(), 1);
  auto *b = new (MM_ALLOC(mm_generic_pool(), sizeof(prt_blk))) prt_blk{};
  // Blanks fill the text fields, but also turn every number into a pattern of 0x20 bytes. That is
  // why the reference, the date and the numeric options are set one by one below.
  std::memset(b, ' ', sizeof *b);
  b->file = nullptr;
  b->date[0] = 0xFFFFFFFFu;
  b->mode = 2, b->disposition = 1, b->copies = 1, b->dispatch = 1, b->banner = 0, b->notify = 0, b->status = 0;
  // Copies four characters without a terminator; the rest of the 30 stay blank.
  std::memcpy(b->printer_queue, "velt", 4);
  char path[255];
  ASSERT_EQ(pm_bld(b, path), 1);
  // The name fills all 8 characters with no terminator, so its length is given. It is copied out
  // while the block still exists.
  const std::string file = dir + "/out/" + std::string(b->name, 8);
  const pm_testing::line eject(kPrtEject, 0), one(kPrtSkip, 1, "line 1"), three(kPrtSkip, 3, "line 3");
  for (const pm_testing::line *l : {&eject, &one, &three, &eject, &one, &three}) ASSERT_EQ(pm_write(b, &l->l), 1);
  const u8 ended = pm_cleanup(b);
  // The environment and the block are put back before the result is asserted, so a failed
  // pm_cleanup does not leave them behind.
  unsetenv("CUPS_SERVER");
  unsetenv("VELT_PRT_FI_DIR");
  mm_free(b);
  ASSERT_EQ(ended, 1);
  const std::string bytes = pm_testing::golden("two_pages.hex");
  std::string got;
  // Printing and removal go on after pm_cleanup returns, so the loop waits for both the full
  // output and the file's disappearance. It gives up after 1000 sleeps of 20 ms, about 20 seconds,
  // and the checks below then report what is wrong.
  for (int i = 0; i < 1000 && (got != bytes || exists(file)); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    got = velt_test::read_file(out);
  }
  EXPECT_EQ(got, bytes) << velt_test::read_file(dir + "/out/spoolrun.log")
                        << velt_test::read_file(dir + "/log/error_log");
  EXPECT_FALSE(exists(file)) << "SCRATCH once the job was taken";
  EXPECT_FALSE(exists(file + ".cfg"));
}

}  // namespace pm_spool_test
}  // namespace
