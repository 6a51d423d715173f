/*
 * Checks how command texts become argument lists, how programs and background sessions are started
 * with them, and how library entries are resolved and called. Word splitting is tested directly
 * through velt::run_words and velt::submit_words; the spawn tests start helper programs that
 * report what they received in a file named by an environment variable. The library tests install
 * a test library under a temporary data root, resolve entries with ss_dyn_load and call them
 * through os_call. The process environment, the host time hook and one region buffer are shared by
 * the tests.
 */
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/com.h"
#include "core/mm.h"
#include "core/os.h"
#include "core/region.h"
#include "core/ss.h"
#include "core/testing/sample_job.h"
#include "core/testing/test_files.h"
#include "core/testing/test_paths.h"

extern char **environ;

namespace {

using velt_test::read_file;
using velt_test::sample_job;
using words_t = std::vector<std::string>;

words_t lines_of(const std::string &text) {
  words_t out;
  std::stringstream s(text);
  for (std::string line; std::getline(s, line);) out.push_back(line);
  return out;
}

std::string dir_of(const std::string &path) { return path.substr(0, path.rfind('/')); }

// Waits for a file that another process writes, at most `seconds`.
bool wait_for_file(const std::string &path, int seconds) {
  // Each round sleeps 10 ms, so 30 seconds make 3000 rounds. Only the file's existence is tested,
  // so a caller that reads the content needs a writer that has finished or that renames the
  // complete file into place.
  for (int i = 0; i < seconds * 100; ++i) {
    if (access(path.c_str(), F_OK) == 0) return true;
    usleep(10000);
  }
  return false;
}

// A text of the engine region for a len_str.
len_str region_text(const std::string &text) {
  // The buffer is allocated once and shared by later calls, so a new text overwrites that of a
  // len_str made before. A text must fit its 8192 bytes, and no NUL is added: readers go by len.
  static char *buf = static_cast<char *>(velt::region_static_alloc(8192));
  std::memcpy(buf, text.data(), text.size());
  len_str s{};
  s.len = static_cast<u16>(text.size());
  s.str = buf;
  return s;
}

class TempDir : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = velt_test::make_temp_dir("velt_prog");
    ASSERT_FALSE(dir_.empty());
  }
  void TearDown() override {
    unsetenv("VELT_ECHO_FILE");
    unsetenv("VELT_ECHO_EXIT");
    std::system(("rm -rf " + dir_).c_str());
  }
  std::string dir_;
};

TEST(RunWords, OptionsProgramAndParameters) {
  // `wait` tells whether /W was given. It is compared only for accepted commands, so its value in
  // a refused row has no effect.
  struct {
    const char *command;
    bool ok, wait;
    words_t words;
  } cases[] = {
      {"/W prog a b", true, true, {"prog", "a", "b"}},
      {"  /x /w prog", true, true, {"prog"}},
      {"/X prog", true, false, {"prog"}},
      {"prog \"b c\"  d", true, false, {"prog", "b c", "d"}},
      {"\"/opt/my tools/prog\" a", true, false, {"/opt/my tools/prog", "a"}},
      {"/usr/bin/prog x", true, false, {"/usr/bin/prog", "x"}},  // a path, not an option
      {"/W /usr/bin/prog x", true, true, {"/usr/bin/prog", "x"}},
      {"prog a\\\"b", true, false, {"prog", "a\"b"}},
      {"prog \"say \\\"hi\\\"\"", true, false, {"prog", "say \"hi\""}},
      {"prog ab\"c d\"e", true, false, {"prog", "abc de"}},
      {"prog \"\" x", true, false, {"prog", "", "x"}},
      {"prog 'a b'", true, false, {"prog", "'a", "b'"}},  // no shell: single quotes are text
      {"prog a;rm -rf x", true, false, {"prog", "a;rm", "-rf", "x"}},
      {"", false, false, {}},
      {"   ", false, false, {}},
      {"/W", false, true, {}},
      {"\"\" a", false, false, {}},
  };
  for (const auto &c : cases) {
    char buf[1024];
    char *words[64];
    bool wait = false;
    bool ok = velt::run_words(c.command, static_cast<u32>(std::strlen(c.command)), &wait, buf, sizeof buf, words, 64);
    EXPECT_EQ(ok, c.ok) << c.command;
    if (!ok || !c.ok) continue;
    EXPECT_EQ(wait, c.wait) << c.command;
    words_t got;
    for (char **w = words; *w != nullptr; ++w) got.push_back(*w);
    EXPECT_EQ(got, c.words) << c.command;
  }
  // The longest command is 1023 characters.
  std::string longest = "prog " + std::string(1018, 'x');
  // "prog " and 1018 letters make 1023 characters, which with a closing NUL fill the 1024 bytes of
  // buf; one more letter is refused.
  std::string too_long = longest + "x";
  char buf[1024];
  char *words[8];
  bool wait;
  EXPECT_TRUE(velt::run_words(longest.c_str(), 1023, &wait, buf, sizeof buf, words, 8));
  EXPECT_FALSE(velt::run_words(too_long.c_str(), 1024, &wait, buf, sizeof buf, words, 8));
  // The command ends at a NUL inside its length.
  ASSERT_TRUE(velt::run_words("prog a\0b", 8, &wait, buf, sizeof buf, words, 8));
  // The 8 bytes passed are "prog a", a NUL and "b", so "b" may show up neither in the second word
  // nor as a third.
  EXPECT_STREQ(words[1], "a");
  EXPECT_EQ(words[2], nullptr);
}

TEST_F(TempDir, RunPassesExactlyTheWordsAndReturnsTheExitCode) {
  std::string out = dir_ + "/args";
  setenv("VELT_ECHO_FILE", out.c_str(), 1);
  setenv("VELT_ECHO_EXIT", "7", 1);
  // After the C++ escapes the command holds th\"ree, a lone ; and $HOME. No shell reads it, so the
  // last two must arrive unchanged as words.
  len_str cmd = region_text(std::string("/W ") + VELT_ECHO_ARGS + " one \"two words\" th\\\"ree ; $HOME");
  i32 code = -1;
  ASSERT_TRUE(os_spawn(&cmd, &code));
  // Getting 7 shows that the call waited for the child and passed on its exit status; because it
  // waited, the file can be read at once.
  EXPECT_EQ(code, 7);
  EXPECT_EQ(lines_of(read_file(out)), (words_t{"one", "two words", "th\"ree", ";", "$HOME"}));
}

TEST_F(TempDir, RunFindsTheProgramThroughPath) {
  std::string out = dir_ + "/args";
  setenv("VELT_ECHO_FILE", out.c_str(), 1);
  std::string saved = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
  setenv("PATH", (dir_of(VELT_ECHO_ARGS) + ":/usr/bin:/bin").c_str(), 1);
  len_str cmd = region_text("/W \"velt_echo_args\" x");
  i32 code = -1;
  // EXPECT rather than ASSERT, so a failed start still reaches the line that restores PATH.
  EXPECT_TRUE(ss_spawn(&cmd, &code));
  setenv("PATH", saved.c_str(), 1);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(lines_of(read_file(out)), words_t{"x"});

  // A program that cannot be found is a failure; the exit code is untouched.
  cmd = region_text("/W velt_no_such_program_here x");
  code = -1;
  EXPECT_FALSE(ss_spawn(&cmd, &code));
  EXPECT_EQ(code, -1);
}

// The zombie children of this process.
int zombie_children() {
  int n = 0;
  DIR *d = opendir("/proc");
  // -1 is not 0, so a /proc that cannot be opened fails the caller's check instead of passing as
  // no zombies.
  if (d == nullptr) return -1;
  while (dirent *e = readdir(d)) {
    std::string stat = read_file(std::string("/proc/") + e->d_name + "/stat");
    // The program name stands in parentheses and may itself hold a ')', so the fields are taken
    // from after the last one: "12 (a) b) Z 77" gives state Z and parent 77. Entries that are no
    // process have no such line and are skipped.
    size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::stringstream rest(stat.substr(close + 2));
    char state = 0;
    long ppid = 0;
    rest >> state >> ppid;
    if (ppid == getpid() && state == 'Z') ++n;
  }
  closedir(d);
  return n;
}

TEST_F(TempDir, RunWithoutWaitingLeavesNoZombie) {
  std::string out = dir_ + "/args";
  setenv("VELT_ECHO_FILE", out.c_str(), 1);
  len_str cmd = region_text(std::string(VELT_ECHO_ARGS) + " quick");
  i32 code = -5;
  ASSERT_TRUE(ss_spawn(&cmd, &code));
  EXPECT_EQ(code, -5);
  ASSERT_TRUE(wait_for_file(out, 30));
  int zombies = -1;
  // The file shows only that the child ran. It may be a zombie for a moment until it is collected,
  // so the count is polled for up to 30 seconds.
  for (int i = 0; i < 3000 && (zombies = zombie_children()) != 0; ++i) usleep(10000);
  EXPECT_EQ(zombies, 0);
}

TEST_F(TempDir, ProgramsInheritNoDescriptorsBeyondTheStandardOnes) {
  // A data file opened without close-on-exec, as a lock holder would be.
  int fd = open((dir_ + "/data").c_str(), O_CREAT | O_RDWR, 0600);
  ASSERT_GE(fd, 0);
  // A fixed number lets the shell command name the descriptor, and dup2 leaves the copy without
  // close-on-exec, so an ordinary exec would pass it on.
  ASSERT_EQ(dup2(fd, 57), 57);
  len_str cmd = region_text("/W /bin/sh -c \"test -e /proc/self/fd/57\"");
  i32 code = -1;
  ASSERT_TRUE(ss_spawn(&cmd, &code));
  // test gives 1 when the path does not exist and 0 when it does, so 1 means that descriptor 57
  // did not reach the shell.
  EXPECT_EQ(code, 1);
  close(57);
  close(fd);
}

TEST(SubmitWords, CommandOfTheBackgroundSession) {
  static bool (*const fake_time)(len_str *, const void *) = [](len_str *t, const void *) {
    std::memcpy(t->str.get(), "2024022913050947", 16);
    return true;
  };
  // The rows fix how job fields become text: print mode 2 gives SPOOL, 0 INVALID and -1 nothing;
  // notify '1' gives Yes, 'n' No and a blank nothing. A day of -1 means no start date, while a
  // real day without host_time makes the whole call fail.
  struct {
    const char *what;
    const char *script;
    i8 mode;
    char notify;
    i32 day;
    bool (*host_time)(len_str *, const void *);
    bool ok;
    words_t words;
  } cases[] = {
      {"no script", nullptr, 2, '1', -1, nullptr, true, {"/opt/velt/veltutil", "-session=SESS0001"}},
      {"script",
       "bg.sh",
       2,
       '1',
       -1,
       nullptr,
       true,
       {"/srv/data/bg.sh", "-image=/opt/velt/veltutil", "-session=SESS0001", "-mode=SPOOL", "-notify=Yes",
        "-date=", "-priority=HIGH", "-queue=_NIGHT", "-user=alice smith"}},
      {"no print mode, blank notify",
       "bg.sh",
       -1,
       ' ',
       -1,
       nullptr,
       true,
       {"/srv/data/bg.sh", "-image=/opt/velt/veltutil", "-session=SESS0001",
        "-mode=", "-notify=", "-date=", "-priority=HIGH", "-queue=_NIGHT", "-user=alice smith"}},
      {"start date",
       "bg.sh",
       0,
       'n',
       738941,
       fake_time,
       true,
       {"/srv/data/bg.sh", "-image=/opt/velt/veltutil", "-session=SESS0001", "-mode=INVALID", "-notify=No",
        "-date=2024022913050947", "-priority=HIGH", "-queue=_NIGHT", "-user=alice smith"}},
      {"start date without conversions", "bg.sh", 0, 'n', 738941, nullptr, false, {}},
  };
  for (const auto &c : cases) {
    ss_job job = sample_job();
    job.print_mode = c.mode;
    job.notify = c.notify;
    job.start_day = c.day;
    velt::ss_host_time_point = c.host_time;
    char buf[2048];
    char *words[16];
    bool ok =
        velt::submit_words("SESS0001", &job, c.script, "/srv/data", "/opt/velt/veltutil", buf, sizeof buf, words, 16);
    // The hook is global, so it is cleared before a `continue` can leave the round.
    velt::ss_host_time_point = nullptr;
    EXPECT_EQ(ok, c.ok) << c.what;
    if (!ok) continue;
    words_t got;
    for (char **w = words; *w != nullptr; ++w) got.push_back(*w);
    EXPECT_EQ(got, c.words) << c.what;
  }
}

TEST_F(TempDir, SubmitStartsADetachedCopyOrTheSiteScript) {
  std::string script = dir_ + "/bg.sh";
  {
    std::ofstream s(script);
    // The arguments are printed before `set --` replaces them with the fields of the stat file.
    // The sixth field is the session id, which equals the shell's pid only in a session leader;
    // otherwise the group fails, mv is skipped and the output never appears. The rename also keeps
    // the waiting test from reading half a file.
    s << "#!/bin/sh\n"
         "out=\"$VELT_HELPER_OUT\"\n"
         "{ printf '%s\\n' \"$0\" \"$@\"; set -- $(cat /proc/$$/stat); [ \"$6\" = \"$$\" ] && echo leader=1; } "
         "> \"$out.tmp\" && mv \"$out.tmp\" \"$out\"\n";
  }
  chmod(script.c_str(), 0700);
  struct {
    const char *script;
    words_t expect;
  } cases[] = {
      {nullptr, {VELT_CORE_HELPER, "-session=SESS0001", "leader=1"}},
      {"bg.sh",
       {script, std::string("-image=") + VELT_CORE_HELPER, "-session=SESS0001", "-mode=SPOOL", "-notify=Yes",
        "-date=", "-priority=HIGH", "-queue=_NIGHT", "-user=alice smith", "leader=1"}},
  };
  int n = 0;
  for (const auto &c : cases) {
    // A file name per case keeps the wait from being satisfied by the output of the case before.
    std::string out = dir_ + "/resumed" + std::to_string(n++);
    setenv("VELTPATH", dir_.c_str(), 1);
    setenv("VELT_HELPER_OUT", out.c_str(), 1);
    if (c.script != nullptr) setenv("VELT_BG_SCRIPT", c.script, 1);
    std::string helper = VELT_CORE_HELPER;
    char *prog = helper.data(), mode[] = "submit", session[] = "SESS0001";
    char *argv[] = {prog, mode, session, nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, prog, nullptr, nullptr, argv, environ), 0);
    // The child got its copy of the environment when it was started, so the variables can go at
    // once and leave later tests alone.
    unsetenv("VELTPATH");
    unsetenv("VELT_HELPER_OUT");
    unsetenv("VELT_BG_SCRIPT");
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // waitpid covered only the submitting helper. The session it started runs detached, so its
    // output file is the sign to wait for.
    ASSERT_TRUE(wait_for_file(out, 30)) << (c.script != nullptr ? c.script : "copy");
    EXPECT_EQ(lines_of(read_file(out)), c.expect);
  }
}

TEST_F(TempDir, SubmitThatCannotStartSaysSo) {
  // A script that is missing, and one that may not be run.
  std::string locked = dir_ + "/locked.sh";
  { std::ofstream(locked) << "#!/bin/sh\nexit 0\n"; }
  // Without an execute bit the start is refused even when the tests run as root.
  chmod(locked.c_str(), 0600);
  for (const char *script : {"missing.sh", "locked.sh"}) {
    setenv("VELTPATH", dir_.c_str(), 1);
    setenv("VELT_BG_SCRIPT", script, 1);
    std::string helper = VELT_CORE_HELPER;
    char *prog = helper.data(), mode[] = "submit", session[] = "SESS0002";
    char *argv[] = {prog, mode, session, nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, prog, nullptr, nullptr, argv, environ), 0);
    unsetenv("VELTPATH");
    unsetenv("VELT_BG_SCRIPT");
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << script << " " << status;
  }
}

// Calls an entry through the argument vector, as the CALL statement does.
i32 call(void *entry, u8 conv, const std::vector<uintptr_t> &args) {
  // Braces make this a vector of one element that holds the count, not a vector of that size. For
  // {4, 5} it becomes {2, 4, 5}: the count first, then the arguments.
  std::vector<uintptr_t> v{args.size()};
  v.insert(v.end(), args.begin(), args.end());
  return os_call(entry, v.data(), conv);
}

// A data root whose lib/ holds the test library as libvelt_calltest.so.
class DynLoad : public TempDir {
 protected:
  void SetUp() override {
    TempDir::SetUp();
    ASSERT_EQ(mkdir((dir_ + "/lib").c_str(), 0755), 0);
    installed_ = dir_ + "/lib/libvelt_calltest.so";
    ASSERT_EQ(std::system(("cp " + std::string(VELT_CALLTEST_LIB) + " " + installed_).c_str()), 0);
    root_ = std::make_unique<velt_test::scoped_data_root>(dir_);
  }
  void TearDown() override {
    root_.reset();
    TempDir::TearDown();
  }
  std::string installed_;
  std::unique_ptr<velt_test::scoped_data_root> root_;
};

TEST_F(DynLoad, ResolvesEntriesOnceAndCallsThemWithTheirArguments) {
  len_str text = region_text("velt_calltest, velt_calltest_eight");
  void *entry = nullptr;
  u8 conv = 9;
  ASSERT_TRUE(ss_dyn_load(&text, &entry, &conv));
  EXPECT_EQ(conv, 1);
  EXPECT_EQ(call(entry, conv, {11, 22, 33, 44, 55, 66, 77, 88}), 8);
  // RTLD_NOLOAD gives a handle only if the library is already loaded, which shows that ss_dyn_load
  // took the installed copy. It adds a reference, which the dlclose at the end drops.
  void *handle = dlopen(installed_.c_str(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(handle, nullptr);
  auto *seen = static_cast<uintptr_t *>(dlsym(handle, "velt_calltest_seen"));
  EXPECT_EQ(std::vector<uintptr_t>(seen, seen + 8), (std::vector<uintptr_t>{11, 22, 33, 44, 55, 66, 77, 88}));

  // The second resolve is served by the entry cache: one element holds the text.
  void *again = nullptr;
  ASSERT_TRUE(ss_dyn_load(&text, &again, &conv));
  EXPECT_EQ(again, entry);
  int elements = 0;
  for (void *e = dyn_fns.first.get(); e != nullptr; e = static_cast<ut_link *>(e)->next.get()) ++elements;
  EXPECT_EQ(elements, 1);

  // Sixteen arguments in order; a pointer argument reaches its field.
  text = region_text("velt_calltest%velt_calltest_sixteen");
  ASSERT_TRUE(ss_dyn_load(&text, &entry, &conv));
  std::vector<uintptr_t> sixteen;
  // Gives 1001, 2002 and so on up to 16016, all distinct, so a swapped or dropped argument shows.
  for (uintptr_t i = 1; i <= 16; ++i) sixteen.push_back(i * 1000 + i);
  EXPECT_EQ(call(entry, conv, sixteen), 16);
  EXPECT_EQ(std::vector<uintptr_t>(seen, seen + 16), sixteen);
  text = region_text("velt_calltest,velt_calltest_store");
  ASSERT_TRUE(ss_dyn_load(&text, &entry, &conv));
  int field = 0;
  EXPECT_EQ(call(entry, conv, {reinterpret_cast<uintptr_t>(&field), 4711}), 1);
  EXPECT_EQ(field, 4711);

  // More than sixteen are refused without a call.
  int *count = static_cast<int *>(dlsym(handle, "velt_calltest_count"));
  *count = -1;
  std::vector<uintptr_t> seventeen(17, 1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(call(entry, conv, seventeen), 0);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("at most 16"), std::string::npos);
  EXPECT_EQ(*count, -1);
  dlclose(handle);
}

TEST_F(DynLoad, OnlyTheInstallationsLibrariesAndTheirOwnEntries) {
  ASSERT_EQ(std::system(("cp " + installed_ + " " + dir_ + "/lib/velt_plain.so").c_str()), 0);
  struct {
    std::string text;
    bool ok;
    i32 result;  // of a call without arguments
  } cases[] = {
      {" velt_calltest , velt_calltest_none", true, 5},     // lib<name>.so
      {"velt_plain,velt_calltest_none", true, 5},           // <name>.so
      {"velt_plain.so,velt_calltest_none", true, 5},        // the name as given
      {"velt_calltest,", true, 42},                         // the default entry
      {"velt_calltest,velt_calltest_none,extra", true, 5},  // the entry ends at a further comma
      {"velt_calltest", false, 0},                          // no separator
      {"velt_no_such_library,entry", false, 0},
      {"velt_calltest,velt_no_such_entry", false, 0},
      {",velt_calltest_none", false, 0},
      // Outside lib/: a directory in the name, a system library by its
      // name, the full path of the library itself.
      {"lib/velt_calltest,velt_calltest_none", false, 0},
      {"../lib/velt_calltest,velt_calltest_none", false, 0},
      {"..,velt_calltest_none", false, 0},
      {installed_ + ",velt_calltest_none", false, 0},
      {"libc.so.6,getpid", false, 0},
      // An entry of a library it depends on is not its own.
      {"velt_calltest,getpid", false, 0},
  };
  for (const auto &c : cases) {
    len_str text = region_text(c.text);
    void *entry = nullptr;
    u8 conv = 0;
    EXPECT_EQ(ss_dyn_load(&text, &entry, &conv), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(call(entry, conv, {}), c.result) << c.text;
    }
  }
  EXPECT_EQ(ss_load_lib(nullptr, "velt_no_such_library"), nullptr);
  EXPECT_EQ(ss_load_fn(nullptr, "x"), nullptr);
}

// Gives 1 only if b is a + 1, so the result depends on both arguments and their order: 4 and 5
// give 1, while 5 and 4 would give 0.
u8 engine_routine(uintptr_t a, uintptr_t b) { return a + 1 == b ? 1 : 0; }

TEST(SsCall, EngineRoutinesGiveTheirByteResult) {
  void *routine = reinterpret_cast<void *>(&engine_routine);
  // A u8 return defines only the low byte of the result register, so the call has to widen that
  // byte for these compares to hold.
  EXPECT_EQ(call(routine, 0, {4, 5}), 1);
  EXPECT_EQ(call(routine, 0, {4, 9}), 0);
}

TEST(SsFindDelim, MovesPastTheDelimiter) {
  // The caller's pointer itself is moved: from "ab=cd" to "cd", and without a delimiter to the
  // closing NUL, so the rest is empty rather than null.
  struct {
    const char *text;
    char delim;
    const char *rest;
  } cases[] = {{"ab=cd", '=', "cd"}, {"abcd", '=', ""}, {"=x", '=', "x"}, {"", '=', ""}};
  for (const auto &c : cases) {
    const char *p = c.text;
    ss_find_delim(&p, c.delim);
    EXPECT_STREQ(p, c.rest) << c.text;
  }
}

}  // namespace
