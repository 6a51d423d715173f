/*
 * Tests the yield step against a fake terminal and real signals, and the dump thread in separate
 * processes. The fixture points the engine's hooks at lambdas that log into the current
 * fake_terminal, and removes them again after each test. Signal handlers and the quit flag outlast
 * a test, so what a quit signal does depends on whether one was raised before in the same process.
 * The dump tests start a program with its own data root, wait until it is ready, send the dump
 * signal and then read the files it left there.
 */
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/com.h"
#include "core/ss.h"
#include "core/testing/test_files.h"
#include "core/testing/test_paths.h"

extern char **environ;

namespace {

using velt_test::read_file;

// A fake terminal: the next event it reports, and what the yield step did.
struct fake_terminal {
  // What the fake poll returns: 1 is a key, 0 nothing, 2 some other event.
  int next_kind = 0;
  u32 next_key = 0;
  int polls = 0;
  bool yielding_seen = false;
  std::vector<u32> typeahead;
  std::vector<int> dbg_ops;
};
// The hooks are plain function pointers, so their lambdas can capture nothing and reach the
// fixture's terminal through this global.
fake_terminal *g_term = nullptr;

class Yield : public testing::Test {
 protected:
  void SetUp() override {
    g_term = &term_;
    velt::tm_poll_point = [](velt::tm_key_msg *out) {
      ++g_term->polls;
      g_term->yielding_seen = ss_yielding != 0;
      out->key = g_term->next_key;
      int kind = g_term->next_kind;
      // An event is handed out once; without the reset the next step would see the same key again.
      g_term->next_kind = 0;
      return kind;
    };
    velt::tm_add_typeahead_point = [](const velt::tm_key_msg *m) { g_term->typeahead.push_back(m->key); };
    velt::dbg_ctl_point = [](int op) { g_term->dbg_ops.push_back(op); };
  }
  void TearDown() override {
    velt::tm_poll_point = nullptr;
    velt::tm_add_typeahead_point = nullptr;
    velt::dbg_ctl_point = nullptr;
    velt::tmnet_srv_ping_point = nullptr;
    com->net_socket = 0;
    g_term = nullptr;
  }
  fake_terminal term_;
};

TEST_F(Yield, EventsOfTheTerminal) {
  struct {
    const char *what;
    int kind;
    u32 key;
    bool result;
    bool queued;
    bool breaks;
  } cases[] = {
      {"nothing pending", 0, 0, true, false, false},
      {"another event", 2, 0, true, false, false},
      {"a key", 1, 'a', false, true, false},
      {"CANCEL", 1, velt::kKeyCancel, false, true, true},
  };
  for (const auto &c : cases) {
    term_ = fake_terminal{};
    term_.next_kind = c.kind;
    term_.next_key = c.key;
    EXPECT_EQ(ss_yield(), c.result) << c.what;
    // ss_yielding must be set while the poll runs and be back at 0 after the step, whichever way
    // the step returned.
    EXPECT_TRUE(term_.yielding_seen) << c.what;
    EXPECT_EQ(ss_yielding, 0) << c.what;
    EXPECT_EQ(term_.typeahead, c.queued ? std::vector<u32>{c.key} : std::vector<u32>{}) << c.what;
    EXPECT_EQ(term_.dbg_ops, c.breaks ? std::vector<int>{velt::kDbgBreak} : std::vector<int>{}) << c.what;
  }
}

TEST_F(Yield, SignalsOfTheTerminal) {
  ss_catch_terminal_signals();
  raise(SIGINT);
  EXPECT_TRUE(ss_yield());
  EXPECT_EQ(term_.dbg_ops, std::vector<int>{velt::kDbgBreak});

  // A quit request is taken without handling an event.
  EXPECT_FALSE(ss_quit_requested());
  raise(SIGTERM);
  term_.next_kind = 1;
  term_.next_key = 'x';
  // The quit is taken before the poll, so 'x' stays in the fake terminal for the next step. The
  // quit flag then stands at 2, which still counts as requested but no longer makes a step return
  // false.
  EXPECT_FALSE(ss_yield());
  EXPECT_EQ(term_.polls, 1);  // only the first step polled
  EXPECT_TRUE(term_.typeahead.empty());
  EXPECT_TRUE(ss_quit_requested());
  EXPECT_FALSE(ss_yield());  // the pending key now
  EXPECT_EQ(term_.typeahead, std::vector<u32>{'x'});
}

TEST_F(Yield, WithoutADebuggerABreakSetsTheControlWord) {
  velt::dbg_ctl_point = nullptr;
  velt::dbg_ctl_word = 0;
  term_.next_kind = 1;
  term_.next_key = velt::kKeyCancel;
  EXPECT_FALSE(ss_yield());
  EXPECT_EQ(velt::dbg_ctl_word, velt::kDbgCtlBreak);
  velt::dbg_ctl_word = 0;
}

TEST_F(Yield, SecondSignalEndsAProgramThatDoesNotYield) {
  // Each child starts afresh: a request an earlier test of this process
  // took would make the first signal the second.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // With no yield step between them the second SIGINT finds the flag still set; the handler
  // restores the default action and raises the signal again, which ends the child.
  EXPECT_EXIT(
      {
        ss_catch_terminal_signals();
        raise(SIGINT);
        raise(SIGINT);
      },
      testing::KilledBySignal(SIGINT), "");
  // A yield step clears a break but moves a quit only to "taken", so that flag stays nonzero.
  // SIGHUP and SIGTERM share it, and the second of them ends the child even after a yield.
  EXPECT_EXIT(
      {
        ss_catch_terminal_signals();
        raise(SIGHUP);
        ss_yield();
        raise(SIGTERM);
      },
      testing::KilledBySignal(SIGTERM), "");
}

// Without a terminal to poll the step still takes a break or quit request
// and still pings a network terminal.
TEST_F(Yield, WithoutATerminalToPollRequestsAndThePingAreTaken) {
  velt::tm_poll_point = nullptr;
  ss_catch_terminal_signals();
  raise(SIGINT);
  EXPECT_TRUE(ss_yield());
  EXPECT_EQ(term_.dbg_ops, std::vector<int>{velt::kDbgBreak});
  EXPECT_TRUE(ss_yield());
  EXPECT_EQ(term_.dbg_ops.size(), 1u);
  // (A quit request is taken once in a program's life.)
  if (!ss_quit_requested()) {
    raise(SIGHUP);
    // False once, from the step that takes the request, then true again because nothing is pending
    // or polled.
    EXPECT_FALSE(ss_yield());
    EXPECT_TRUE(ss_yield());
  }
  velt::tmnet_srv_ping_point = [] { return false; };
  com->net_socket = 7;
  EXPECT_EXIT(ss_yield(), testing::ExitedWithCode(velt::kExitLostClient), "");
}

TEST_F(Yield, LostNetworkClientEndsTheProgram) {
  velt::tmnet_srv_ping_point = [] { return true; };
  com->net_socket = 7;
  EXPECT_TRUE(ss_yield());
  velt::tmnet_srv_ping_point = [] { return false; };
  EXPECT_EXIT(ss_yield(), testing::ExitedWithCode(velt::kExitLostClient), "");
  // A local terminal is never pinged.
  com->net_socket = 0;
  // The failing ping is still installed, so a step that reached it would end the test process.
  EXPECT_TRUE(ss_yield());
}

// Without a terminal a step with nothing pending ends at once; what is
// pending is still taken, each request by the step that follows it.
TEST_F(Yield, WithoutATerminalWhatIsPendingIsStillTaken) {
  velt::tm_poll_point = nullptr;
  EXPECT_TRUE(ss_yield());
  EXPECT_TRUE(term_.dbg_ops.empty());

  ss_catch_terminal_signals();
  raise(SIGINT);
  EXPECT_TRUE(ss_yield());
  EXPECT_EQ(term_.dbg_ops, std::vector<int>{velt::kDbgBreak});

  velt::tmnet_srv_ping_point = [] {
    ++g_term->polls;
    return true;
  };
  com->net_socket = 7;
  EXPECT_TRUE(ss_yield());
  EXPECT_EQ(term_.polls, 1);  // the network client pinged
  com->net_socket = 0;
  EXPECT_TRUE(ss_yield());
  EXPECT_EQ(term_.polls, 1);

  // A second quit request in one process ends it: this one only where the
  // test runs alone.
  if (!ss_quit_requested()) {
    raise(SIGTERM);
    EXPECT_FALSE(ss_yield());
    EXPECT_TRUE(ss_quit_requested());
  }
  EXPECT_EQ(ss_yielding, 0);
}

TEST(DumpThread, DumpSignalIsIgnoredWithoutTheThread) {
  // With the variable set, the engine's setup would install a dump handler instead of ignoring the
  // signal.
  ASSERT_EQ(std::getenv("VELT_DEBUG_THREAD"), nullptr);
  raise(velt::kDumpSignal);
  SUCCEED();
}

// Reads one line from the descriptor, waiting at most `seconds`.
std::string read_line(int fd, int seconds) {
  // Bytes are read one at a time so that nothing after the newline is lost to the next call. The
  // suffixes make a timeout or a closed pipe differ from the expected words.
  std::string line;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, seconds * 1000) <= 0) return line + "<no answer>";
    char c;
    if (read(fd, &c, 1) != 1) return line + "<closed>";
    if (c == '\n') return line;
    line += c;
  }
}

TEST(DumpThread, DumpRequestWritesTheThreadAndItsFilesUnderTheDataRoot) {
  // The second round puts a symbolic link at vev.out. The dump opens that path with O_NOFOLLOW, so
  // the open fails and the output goes to standard error: the link's target must stay empty, while
  // the crash report is still written.
  for (bool link : {false, true}) {
    std::string root = velt_test::make_temp_dir("velt_dump");
    ASSERT_FALSE(root.empty());
    std::string target = root + "/elsewhere";
    if (link) {
      std::ofstream(target.c_str());
      ASSERT_EQ(symlink(target.c_str(), (root + "/vev.out").c_str()), 0);
    }
    setenv("VELTPATH", root.c_str(), 1);
    setenv("VELT_DEBUG_THREAD", "1", 1);
    int out[2];
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    std::string helper = VELT_CORE_HELPER;
    char *prog = helper.data(), mode[] = "dump";
    char *argv[] = {prog, mode, nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, prog, &fa, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    unsetenv("VELT_DEBUG_THREAD");
    unsetenv("VELTPATH");
    // With the parent's write end closed, a helper that dies gives end of file at once instead of
    // a wait of 60 seconds.
    close(out[1]);

    // The helper must be prepared for the signal before it comes, so its "ready" is awaited first.
    EXPECT_EQ(read_line(out[0], 60), "ready");
    kill(pid, velt::kDumpSignal);
    EXPECT_EQ(read_line(out[0], 60), "dumped");
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    close(out[0]);

    std::string report = read_file(root + "/velt_core_helper.STK");
    EXPECT_NE(report.find("DivEduva compiled on "), std::string::npos) << report;
    EXPECT_NE(report.find("Process ID = " + std::to_string(pid) + "\n"), std::string::npos) << report;
    // The inner search gives the start for the outer one, so the name counts only from the call
    // stack on; without "Call stack:" the outer search starts at npos and fails too.
    EXPECT_NE(report.find("velt_helper_idle", report.find("Call stack:")), std::string::npos) << report;
    if (link) {
      EXPECT_EQ(read_file(target), "");
    } else {
      EXPECT_EQ(read_file(root + "/vev.out"), "native files: none open\n");
      struct stat st {};
      ASSERT_EQ(stat((root + "/vev.out").c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    std::system(("rm -rf " + root).c_str());
  }
}

// The threads of a process, and whether one of them waits in write(2).
bool writing_with_threads(pid_t pid, int threads, bool *unreadable) {
  std::string task = "/proc/" + std::to_string(pid) + "/task";
  DIR *d = opendir(task.c_str());
  if (d == nullptr) return false;
  int n = 0;
  bool writing = false;
  while (dirent *e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    ++n;
    // The first word of this file is the number of the system call the thread is blocked in; on
    // x86-64, 1 is write.
    std::ifstream in(task + "/" + e->d_name + "/syscall");
    std::string call;
    if (!(in >> call)) *unreadable = true;
    if (call == "1") writing = true;
  }
  closedir(d);
  return writing && n >= threads;
}

TEST(DumpThread, RunningVeltutilAnswersTheDumpSignal) {
  std::string veltutil =
      std::string(std::getenv("VELT_TEST_BIN_DIR") != nullptr ? std::getenv("VELT_TEST_BIN_DIR") : ".") +
      "/programs/veltutil";
  if (access(veltutil.c_str(), X_OK) != 0) GTEST_SKIP() << "no " << veltutil;
  std::string root = velt_test::make_temp_dir("velt_dumpu");
  ASSERT_FALSE(root.empty());
  // veltutil keeps running while its output cannot be written: a full pipe.
  int out[2];
  ASSERT_EQ(pipe2(out, O_CLOEXEC | O_NONBLOCK), 0);
  char junk[4096] = {};
  // Blocks of 4096 bytes go into a pipe whole or not at all, so some room can be left over; the
  // single bytes that follow use it up until the non-blocking write fails.
  while (write(out[1], junk, sizeof junk) > 0) {
  }
  while (write(out[1], junk, 1) > 0) {
  }
  // The child's copies share the status flags of this pipe end, so clearing O_NONBLOCK here makes
  // the child's write block instead of fail.
  fcntl(out[1], F_SETFL, 0);
  setenv("VELTPATH", root.c_str(), 1);
  setenv("VELT_DEBUG_THREAD", "1", 1);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, out[1], 2);
  char *argv[] = {veltutil.data(), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, veltutil.c_str(), &fa, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&fa);
  unsetenv("VELT_DEBUG_THREAD");
  unsetenv("VELTPATH");

  // Started (the waiting main thread, the engine thread, the dump thread)
  // and stopped in its first write.
  bool unreadable = false, running = false;
  // Waits up to 60 seconds; a system call file that cannot be read ends the wait early, and the
  // test is then skipped.
  for (int i = 0; i < 6000 && !(running = writing_with_threads(pid, 3, &unreadable)) && !unreadable; ++i) usleep(10000);
  if (running) {
    kill(pid, velt::kDumpSignal);
    for (int i = 0; i < 6000 && read_file(root + "/veltutil.STK").find("velt_main") == std::string::npos; ++i)
      usleep(10000);
  }
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  // The read end stays open until the child is gone: with no reader left, its blocked write would
  // end with SIGPIPE or an error.
  close(out[0]);
  close(out[1]);
  if (unreadable && !running) GTEST_SKIP() << "the threads' system calls cannot be read here";
  ASSERT_TRUE(running);
  std::string report = read_file(root + "/veltutil.STK");
  EXPECT_NE(report.find("DivEduva compiled on "), std::string::npos) << report;
  EXPECT_NE(report.find("Process ID = " + std::to_string(pid) + "\n"), std::string::npos) << report;
  EXPECT_NE(report.find("velt_main", report.find("Call stack:")), std::string::npos) << report;
  struct stat st {};
  ASSERT_EQ(stat((root + "/vev.out").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::system(("rm -rf " + root).c_str());
}

}  // namespace
