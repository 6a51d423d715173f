// The end of a print file: the option file, deletion, the dispatch
// program started with its three words and left running, and the
// dispatch script handing the file to lp.
#include <dirent.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <new>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/com.h"
#include "core/mm.h"
#include "core/ss.h"
#include "core/ss_path.h"
#include "core/testing/test_files.h"
#include "query/pm.h"
#include "query/testing/pm_testing.h"
#include "types/date.h"

namespace {
namespace pm_disp_test {

namespace fs = std::filesystem;
using pm_testing::line;

using pm_testing::exists;
using pm_testing::lines_of;

// lstat describes a link itself and not its target. A missing path gives 0, the same answer as a
// file whose mode bits are all clear.
u32 mode_of(const std::string &p) {
  struct stat st {};
  return lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Waits up to ten seconds for the file.
bool appears(const std::string &p) {
  for (int i = 0; i < 1000; ++i) {
    if (exists(p)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// A global, because the hook that SetUp installs is a lambda without captures and so can't reach
// the fixture. reset() empties it, so counts are per case and not per test.
std::vector<std::string> g_log;

class PmDisp : public ::testing::Test {
 public:
  void SetUp() override {
    top = velt_test::make_temp_dir("velt_pm_disp");
    ASSERT_FALSE(top.empty());
    // The blank in the folder's name shows that paths reach the dispatch program as whole words;
    // split at blanks, the list compared in the three-word test would be longer.
    root_dir = top + "/my root";
    prt_dir = root_dir + "/prt/";
    ASSERT_TRUE(fs::create_directories(prt_dir));
    root.emplace(root_dir);
    // The value must end in "/": pm_dir copies it as it stands, and pm_bld appends the file name
    // directly to it.
    setenv("VELT_PRT_FI_DIR", prt_dir.c_str(), 1);
    // A bare name. The dispatch test expects the program to be started as root_dir + "/fakespool",
    // so the name is looked up in the data root, where the next line puts the copy.
    setenv("VELT_PRT_SCRIPT", "fakespool", 1);
    fs::copy_file(pm_testing::fake_spool(), root_dir + "/fakespool");
    cv_date_register();
    g_log.clear();
    velt::la_sys_err_point = [](const char *text, u32) { g_log.push_back(text); };
    b = new (MM_ALLOC(mm_generic_pool(), sizeof(prt_blk))) prt_blk{};
    reset();
  }
  // A block as a report leaves it: blank texts, SPOOL, SCRATCH, one copy.
  void reset() {
    g_log.clear();
    std::memset(b, ' ', sizeof *b);
    // The blanks just filled in would make this reference non-null, and pm_bld would then try to
    // close a file that doesn't exist.
    b->file = nullptr;
    // All ones stands for no date: the case that leaves it so expects an empty "-date=" line.
    b->date[0] = 0xFFFFFFFFu;
    b->mode = 2;
    b->disposition = 1;
    b->copies = 1;
    b->dispatch = 1;
    b->status = 0;
    b->notify = b->banner = b->printer_flag = 0;
  }
  void TearDown() override {
    // The open file hangs off the block, so it is closed before the block is freed; otherwise its
    // descriptor and memory would have no owner left.
    if (b->file) pm_close(b);
    mm_free(b);
    velt::la_sys_err_point = nullptr;
    velt::pm_write_fault_point = nullptr;
    unsetenv("VELT_PRT_FI_DIR");
    unsetenv("VELT_PRT_SCRIPT");
    unsetenv("FAKE_SPOOL_SLEEP");
    root.reset();
    std::error_code ec;
    fs::remove_all(top, ec);
  }
  // A new print file holding text (none: an empty file): its path.
  std::string make(const std::string &text = "hello") {
    // pm_bld fills all 255 bytes, padded with blanks and without a terminating zero. That is why
    // the path returned is put together from prt_dir and the eight characters of the name.
    char path[255];
    EXPECT_EQ(pm_bld(b, path), 1);
    // An empty text must skip the write altogether: a line with advance 1 puts down a line feed
    // even without text, and the file would no longer be empty.
    if (!text.empty()) {
      const line l(kPrtAdvance, 1, text);
      EXPECT_EQ(pm_write(b, &l.l), 1);
    }
    return prt_dir + std::string(b->name, 8);
  }
  // Fills a fixed-width field the way the block keeps text: padded with blanks, cut at n, no
  // terminating zero.
  static void put(char *field, size_t n, const std::string &v) {
    std::memset(field, ' ', n);
    std::memcpy(field, v.data(), std::min(n, v.size()));
  }
  std::string top, root_dir, prt_dir;
  std::optional<velt_test::scoped_data_root> root;
  prt_blk *b = nullptr;
};

TEST_F(PmDisp, CleanupAsItsOptionsSay) {
  struct {
    const char *what;
    std::function<void(prt_blk *)> set;
    bool empty;
    bool file, cfg;  // there afterwards
    std::vector<std::string> lines;
  } cases[] = {
      {"mode 0, disposition 9, copies 0",
       [](prt_blk *p) { p->mode = 0, p->disposition = 9, p->copies = 0; },
       false,
       true,
       true,
       {"-mode=HOLD", "-disposition=SCRATCH", "-copies=1"}},
      {"copies 255", [](prt_blk *p) { p->copies = 255; }, false, true, true, {"-copies=1"}},
      {"SAVE on an empty file", [](prt_blk *p) { p->disposition = 2; }, true, true, true, {"-disposition=SCRATCH"}},
      {"SAVE", [](prt_blk *p) { p->disposition = 2; }, false, true, true, {"-disposition=SAVE"}},
      {"dispatch 0", [](prt_blk *p) { p->dispatch = 0; }, false, false, false, {}},
      {"KEEP", [](prt_blk *p) { p->mode = 3; }, false, true, true, {"-mode=KEEP"}},
      {"format blank, no date", [](prt_blk *) {}, false, true, true, {"-format=", "-date="}},
      {"a line feed in a value",
       [](prt_blk *p) { put(p->printer_id, sizeof p->printer_id, "id\n-mode=ONLINE\r\t"); },
       false,
       true,
       true,
       {"-printer_id=id -mode=ONLINE"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    reset();
    // Nothing may start but in the cases that dispatch: a missing program
    // leaves a line in the system log.
    setenv("VELT_PRT_SCRIPT", "no such program", 1);
    const std::string path = make(c.empty ? "" : "hello");
    // The options are set after the file is built and written; neither pm_bld nor pm_write looks
    // at them, so they matter to pm_cleanup alone.
    c.set(b);
    EXPECT_EQ(pm_cleanup(b), 1);
    EXPECT_EQ(b->status, 0u);
    EXPECT_FALSE(b->file);
    EXPECT_EQ(exists(path), c.file);
    EXPECT_EQ(exists(path + ".cfg"), c.cfg);
    // A start is expected where an option file was written and the mode isn't 3 (KEEP). With
    // dispatch 0 both files are gone and nothing starts.
    const bool starts = c.cfg && b->mode != 3;
    EXPECT_EQ(g_log.size(), starts ? 1u : 0u) << "a start was tried";
    if (c.cfg) {
      const std::vector<std::string> got = lines_of(velt_test::read_file(path + ".cfg"));
      // The count also guards the line feed case: a feed let through from printer_id would add an
      // eighteenth line, a second "-mode=". Instead it becomes a blank, and the control characters
      // at the end are dropped.
      EXPECT_EQ(got.size(), 17u) << "every line, no more";
      for (const std::string &want : c.lines) EXPECT_NE(std::find(got.begin(), got.end(), want), got.end()) << want;
      EXPECT_EQ(mode_of(path + ".cfg"), 0600u);
    }
  }
}

TEST_F(PmDisp, TheOptionFileInFull) {
  const std::string path = make();
  b->mode = 1, b->disposition = 3, b->copies = 2, b->notify = 1, b->banner = 0;
  put(b->format, sizeof b->format, "ABC");
  put(b->priority, sizeof b->priority, "5");
  i32 stamp[2];
  velt::time_stamp(2026, 12, 19, 16, 30, 5, 120, stamp);
  b->date[0] = static_cast<u32>(stamp[0]), b->date[1] = static_cast<u32>(stamp[1]);
  // A stand-alone user record of blanks with only the login set; the five bytes at kUserLoginOff
  // must lie within the 100 allocated.
  auto *user = static_cast<u8 *>(MM_ALLOC(mm_generic_pool(), 100));
  std::memset(user, ' ', 100);
  std::memcpy(user + velt::kUserLoginOff, "alice", 5);
  const ref32<u8> saved = com->user_rec;
  com->user_rec = user;
  put(b->printer_name, sizeof b->printer_name, "PRN1");
  put(b->printer_id, sizeof b->printer_id, "Printer one");
  put(b->printer_control, sizeof b->printer_control, "ctl");
  put(b->printer_queue, sizeof b->printer_queue, "q1");
  put(b->form_name, sizeof b->form_name, "FORM1");
  put(b->form_id, sizeof b->form_id, "Form one");
  put(b->form_control, sizeof b->form_control, "fctl");
  put(b->report_options, sizeof b->report_options, "opt=1");
  setenv("VELT_PRT_SCRIPT", "no such program", 1);
  // The result is kept and checked only after com->user_rec is put back and the record freed, so
  // the shared area doesn't point at freed memory whatever the checks say.
  const u8 done = pm_cleanup(b);
  com->user_rec = saved;
  mm_free(user);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(velt_test::read_file(path + ".cfg"), pm_testing::golden("options.hex"));
}

TEST_F(PmDisp, FailuresKeepThePrintFile) {
  // No file.
  EXPECT_EQ(pm_cleanup(b), 0);
  EXPECT_EQ(b->status, kPrtNoOpenFile);
  struct {
    const char *what;
    std::function<void(const std::string &)> set;
    // The status is a base code plus the errno: EISDIR for a folder opened for writing, ELOOP as
    // open answers for a link under O_NOFOLLOW.
    u32 status;
  } cases[] = {
      {"a folder in the option file's place", [](const std::string &p) { fs::create_directory(p + ".cfg"); },
       kPrtCfgFailed + EISDIR},
      {"a link in the option file's place",
       [](const std::string &p) { fs::create_symlink(p + ".elsewhere", p + ".cfg"); }, kPrtCfgFailed + ELOOP},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = make();
    c.set(path);
    EXPECT_EQ(pm_cleanup(b), 0);
    EXPECT_EQ(b->status, c.status);
    EXPECT_EQ(velt_test::read_file(path), "\nhello");
    // Had the link been followed, its target would have been created here.
    EXPECT_FALSE(exists(path + ".elsewhere"));
    EXPECT_TRUE(g_log.empty()) << "nothing started";
  }
}

ssize_t no_space(int, const void *, size_t) {
  errno = ENOSPC;
  return -1;
}

TEST_F(PmDisp, AFailedWriteDispatchesNothing) {
  // Starts with an empty buffer, which the count of fitting lines below relies on.
  const std::string path = make("");
  const line l(kPrtAdvance, 1, std::string(kPrtCols, 'x'));
  velt::pm_write_fault_point = no_space;
  // A line feed and the line's columns each write: the first write past
  // the buffer's bytes sends them, and fails.
  const u32 fit = kPrtBufLen / (kPrtCols + 1);
  // Counts the writes accepted. The limit of fit + 2 ends the loop even if no write is refused, so
  // a regression shows as a wrong count and not as a hang.
  u32 writes = 0;
  while (writes < fit + 2 && pm_write(b, &l.l) == 1) ++writes;
  EXPECT_EQ(writes, fit) << "the next fills the buffer, whose write fails";
  // Writing would work again from here on, but the error stays in the file, so pm_cleanup must
  // still report it and go no further.
  velt::pm_write_fault_point = nullptr;
  EXPECT_EQ(pm_cleanup(b), 0);
  EXPECT_EQ(b->status, kPrtWriteFailed + ENOSPC);
  EXPECT_FALSE(b->file);
  EXPECT_TRUE(exists(path));
  EXPECT_FALSE(exists(path + ".cfg"));
  // The fake program leaves its words in this file when it runs, so its absence shows that none
  // was started.
  EXPECT_FALSE(exists(root_dir + "/args"));
  EXPECT_TRUE(g_log.empty());
}

// The zombie children of this process.
int zombies() {
  int n = 0;
  const std::string me = std::to_string(getpid());
  for (const auto &e : fs::directory_iterator("/proc")) {
    std::ifstream in(e.path() / "stat");
    std::string stat;
    // Entries of /proc that are no process have no readable stat line, and a process may end
    // between the listing and the read; both are passed over.
    if (!std::getline(in, stat)) continue;
    // The program's name stands in parentheses and may itself hold blanks or ")", so the fields
    // are counted from the last one. In "12 (a b) Z 7" the state is "Z" and the parent 7.
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    std::string state, ppid;
    rest >> state >> ppid;
    if (state == "Z" && ppid == me) ++n;
  }
  return n;
}

TEST_F(PmDisp, TheDispatchProgramGetsThreeWordsAndRunsOnItsOwn) {
  const std::string path = make();
  // Holds the fake program back, so that "done" can't be there yet when pm_cleanup returns, unless
  // it waited for the program.
  setenv("FAKE_SPOOL_SLEEP", "1", 1);
  EXPECT_EQ(pm_cleanup(b), 1);
  EXPECT_FALSE(exists(root_dir + "/done")) << "pm_cleanup waited for the program";
  ASSERT_TRUE(appears(root_dir + "/done"));
  EXPECT_EQ(lines_of(velt_test::read_file(root_dir + "/args")),
            (std::vector<std::string>{root_dir + "/fakespool", "-config=" + path + ".cfg", path}));
  EXPECT_EQ(velt_test::read_file(root_dir + "/spooled.prt"), "\nhello");
  EXPECT_EQ(velt_test::read_file(root_dir + "/spooled.cfg"), velt_test::read_file(path + ".cfg"));
  int left = 1;
  // A child that has ended stays a zombie until it is reaped, which may come a little after "done"
  // appears; this allows about five seconds.
  for (int i = 0; i < 500 && (left = zombies()) > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(left, 0);
  EXPECT_TRUE(g_log.empty());
}

TEST_F(PmDisp, AMissingDispatchProgramIsLogged) {
  setenv("VELT_PRT_SCRIPT", "nospool", 1);
  const std::string path = make();
  // A program that can't be started doesn't make pm_cleanup fail: it answers 1, logs one line
  // naming the program and the print file, and leaves both files in place.
  EXPECT_EQ(pm_cleanup(b), 1);
  ASSERT_EQ(g_log.size(), 1u);
  EXPECT_NE(g_log[0].find(root_dir + "/nospool"), std::string::npos) << g_log[0];
  EXPECT_NE(g_log[0].find(path), std::string::npos) << g_log[0];
  EXPECT_TRUE(exists(path));
  EXPECT_TRUE(exists(path + ".cfg"));
}

}  // namespace pm_disp_test
}  // namespace
