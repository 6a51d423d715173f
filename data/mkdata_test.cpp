// velt_mkdata over a data root that is already installed: the MESSAGE,
// TOKEN and DFLTMAP files are built again whole while every other file of
// the root stays byte for byte, and a run killed at any moment leaves each
// of the three files as the old one or the new one, never a part or a mix
// of the two. The "old" root is built from sources with one record more in
// each file (and a terminal type fewer), so that old and new bytes differ.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "core/testing/test_files.h"
#include "core/testing/test_paths.h"

extern char **environ;

namespace {

namespace fs = std::filesystem;
using velt_test::read_file;

const std::string kSrc = std::string(VELT_SOURCE_DIR) + "/data/";

// The three built files, by their path under the data root.
const char *const kBuilt[] = {"00/0LA/Data/MESSAGE", "00/0LA/Data/TOKEN", "0SA/Data/DFLTMAP"};

struct sources {
  std::string msg, tok, keys;
};

// Starts velt_mkdata over the root with the sources, its standard output
// and error into the file out.
pid_t start(const std::string &root, const sources &s, const std::string &out) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  std::vector<std::string> env{"VELTPATH=" + root};
  for (char **e = environ; *e != nullptr; ++e)
    if (std::strncmp(*e, "VELTPATH=", 9) != 0) env.emplace_back(*e);
  std::vector<char *> envp, argv;
  for (auto &e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  // 0AD's FILE records from the build tree's staging root, as data.build
  // takes them.
  const char *bin = std::getenv("VELT_TEST_BIN_DIR");
  std::string prog = VELT_MKDATA, msg = s.msg, tok = s.tok, keys = s.keys, dict = "--dict",
              staging = std::string(bin != nullptr ? bin : ".") + "/data/staging";
  argv = {prog.data(), msg.data(), tok.data(), keys.data(), dict.data(), staging.data(), nullptr};
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, prog.c_str(), &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  return rc == 0 ? pid : -1;
}

int wait_for(pid_t pid) {
  int st = 0;
  if (waitpid(pid, &st, 0) != pid) return -1;
  return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

// A run to its end: the exit code, and its output in *out.
int mkdata(const std::string &root, const sources &s, std::string *out = nullptr) {
  const std::string log = root + ".out";
  const pid_t pid = start(root, s, log);
  const int rc = pid > 0 ? wait_for(pid) : -1;
  if (out != nullptr) *out = read_file(log);
  std::remove(log.c_str());
  return rc;
}

// Every file under the directory, by relative path, with its bytes.
std::map<std::string, std::string> files_of(const std::string &dir) {
  std::map<std::string, std::string> m;
  for (const auto &e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) m[fs::relative(e.path(), dir).string()] = read_file(e.path().string());
  return m;
}

class Mkdata : public ::testing::Test {
 protected:
  std::string dir;
  sources now{kSrc + "messages/00.msg", kSrc + "tokens/tokens.src", kSrc + "keymaps/default.keys"};
  sources old;

  void SetUp() override {
    dir = velt_test::make_temp_dir("velt_mkdata");
    ASSERT_FALSE(dir.empty());
    old = {dir + "/old.msg", dir + "/old.src", dir + "/old.keys"};
    std::ofstream(old.msg) << read_file(now.msg) << "999990 0 A text of the old build\n";
    std::ofstream(old.tok) << read_file(now.tok) << "\n[ZZ OLD]\n1 OLD TOKEN\n";
    std::string keys = read_file(now.keys);
    const size_t vt = keys.find("terminal: vt100\n");
    ASSERT_NE(vt, std::string::npos);
    std::ofstream(old.keys) << keys.erase(vt, 16);
  }
  void TearDown() override { fs::remove_all(dir); }

  // The three files' pairs of a root built afresh from the sources.
  std::map<std::string, std::string> built_from(const sources &s, const std::string &name) {
    const std::string root = dir + "/" + name;
    std::string out;
    EXPECT_EQ(mkdata(root, s, &out), 0) << out;
    std::map<std::string, std::string> m;
    for (const char *f : kBuilt)
      for (const char *ext : {".dat", ".key"}) m[std::string(f) + ext] = read_file(root + "/" + f + ext);
    return m;
  }
};

TEST_F(Mkdata, ARunOverAnInstalledRootRebuildsTheThreeFilesWholeAndKeepsEveryOtherFile) {
  const auto fresh = built_from(now, "fresh");
  const std::string root = dir + "/root";
  std::string out;
  ASSERT_EQ(mkdata(root, old, &out), 0) << out;
  // What an installation adds: keymaps written by the keyboard definition
  // (a real keymap pair), a USER file and an application's data.
  fs::copy_file(root + "/0SA/Data/DFLTMAP.dat", root + "/0SA/Data/KEYMAP.dat");
  fs::copy_file(root + "/0SA/Data/DFLTMAP.key", root + "/0SA/Data/KEYMAP.key");
  std::ofstream(root + "/0SA/Data/USER.dat") << "the users of the site";
  std::ofstream(root + "/0SA/Data/USER.key") << "their index";
  fs::create_directories(root + "/00/APP/Data");
  std::ofstream(root + "/00/APP/Data/ORDERS.dat") << "application records";
  auto before = files_of(root);

  for (int run = 0; run < 2; ++run) {
    ASSERT_EQ(mkdata(root, now, &out), 0) << out;
    EXPECT_EQ(out, "velt_mkdata: MESSAGE, TOKEN and DFLTMAP built in " + root + "\n");
  }
  auto after = files_of(root);
  // The three files are the fresh build's bytes: replaced whole, nothing of
  // the old records merged in.
  for (const auto &[name, bytes] : fresh) {
    EXPECT_EQ(after[name], bytes) << name;
    after.erase(name);
    before.erase(name);
  }
  // The FILE design records are rewritten in place; every other file is
  // as it was, and no working file is left beside them.
  for (const char *f :
       {"00/0AD/Data/FILE.dat", "00/0AD/Data/FILE.key", "00/0LA/Data/FILE.dat", "00/0LA/Data/FILE.key"}) {
    EXPECT_EQ(after.erase(f), 1u) << f;
    before.erase(f);
  }
  EXPECT_EQ(after.at("0SA/Data/KEYMAP.dat"), before.at("0SA/Data/KEYMAP.dat"));
  EXPECT_EQ(after.at("0SA/Data/KEYMAP.key"), before.at("0SA/Data/KEYMAP.key"));
  EXPECT_EQ(after, before);
}

TEST_F(Mkdata, AKilledRunLeavesEachFileTheOldOneOrTheNewOneWhole) {
  const auto fresh = built_from(now, "fresh");
  const auto older = built_from(old, "older");
  // How long a whole run takes here, to spread the kills over it.
  const std::string timed = dir + "/timed";
  fs::copy(dir + "/older", timed, fs::copy_options::recursive);
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_EQ(mkdata(timed, now), 0);
  const long run_us =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count();

  constexpr int kKills = 16;
  int killed = 0;
  for (int i = 0; i < kKills; ++i) {
    const std::string root = dir + "/k" + std::to_string(i);
    fs::copy(dir + "/older", root, fs::copy_options::recursive);
    const pid_t pid = start(root, now, root + ".out");
    ASSERT_GT(pid, 0);
    const long delay = run_us * i / kKills;
    timespec ts{delay / 1000000, (delay % 1000000) * 1000};
    nanosleep(&ts, nullptr);
    kill(pid, SIGKILL);
    killed += wait_for(pid) == 128 + SIGKILL;
    for (const char *f : kBuilt) {
      const std::string dat = root + "/" + f + ".dat", key = root + "/" + f + ".key";
      const std::string d = f + std::string(".dat"), k = f + std::string(".key");
      if (!fs::exists(dat)) continue;  // moved aside in the middle of the swap
      const bool is_old = read_file(dat) == older.at(d), is_new = read_file(dat) == fresh.at(d);
      EXPECT_TRUE(is_old || is_new) << f << " after a kill at " << delay << " us";
      // A data file without its index opens with the index built again.
      if (fs::exists(key)) {
        EXPECT_EQ(read_file(key), is_new ? fresh.at(k) : older.at(k)) << f;
      }
    }
    // The next run builds over whatever the killed one left.
    std::string out;
    ASSERT_EQ(mkdata(root, now, &out), 0) << out;
    for (const auto &[name, bytes] : fresh) EXPECT_EQ(read_file(root + "/" + name), bytes) << name;
    for (const auto &entry : files_of(root)) EXPECT_EQ(entry.first.find("/~"), std::string::npos) << entry.first;
  }
  EXPECT_GT(killed, 0);
}

// A root that cannot hold the files is named as the cause and nothing is
// built: one that is a file, one this account cannot write (as nobody, for
// a root test: the superuser writes anywhere).
TEST_F(Mkdata, ARootThatIsAFileOrReadOnlyIsNamedAsTheCause) {
  const std::string file = dir + "/plain", ro = dir + "/ro";
  std::ofstream(file) << "not a directory";
  fs::create_directory(ro);
  fs::permissions(ro, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read | fs::perms::group_exec |
                          fs::perms::others_read | fs::perms::others_exec);
  const bool as_root = ::geteuid() == 0;
  if (as_root && std::system("command -v setpriv >/dev/null 2>&1") != 0) GTEST_SKIP() << "root without setpriv";
  fs::permissions(dir, fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
  // nobody is of the read-only root's group, so that the start takes it
  // for an account of the installation and the cause is the write.
  if (as_root) {
    ASSERT_EQ(::chown(ro.c_str(), static_cast<uid_t>(-1), 65534), 0);
  }
  static const struct {
    const char *root;
    const char *cause;
  } cases[] = {{"/plain", " is not a directory (VELTPATH)"}, {"/ro", " cannot be written by this account"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.root);
    const std::string root = dir + c.root, log = dir + "/run.txt";
    const std::string as =
        as_root && std::string(c.root) == "/ro" ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
    const std::string cmd = "VELTPATH=" + root + " " + as + VELT_MKDATA + " " + now.msg + " " + now.tok + " " +
                            now.keys + " >" + log + " 2>&1";
    const int rc = std::system(cmd.c_str());
    const std::string out = read_file(log);
    EXPECT_EQ(WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, 3) << out;
    EXPECT_NE(out.find("velt_mkdata: the data root " + root + c.cause), std::string::npos) << out;
    EXPECT_EQ(out.find("design file"), std::string::npos) << out;
  }
  EXPECT_EQ(read_file(file), "not a directory");
  EXPECT_TRUE(fs::is_empty(ro));
}

// A run that fails on a source, before or after the files it builds first,
// leaves the installed root as it was: no working file beside the files.
TEST_F(Mkdata, AFailedRunLeavesTheRootAsItWasWithoutWorkingFiles) {
  const std::string root = dir + "/root";
  std::string out;
  ASSERT_EQ(mkdata(root, now, &out), 0) << out;
  const auto before = files_of(root);
  std::ofstream(dir + "/bad.msg") << read_file(now.msg) << "not a message\n";
  std::ofstream(dir + "/bad.keys") << read_file(now.keys) << "not a key line\n";
  static const struct {
    const char *what;
    bool bad_msg, bad_keys;
  } cases[] = {{"a bad message source", true, false}, {"a bad keymap source", false, true}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const sources s{c.bad_msg ? dir + "/bad.msg" : now.msg, now.tok, c.bad_keys ? dir + "/bad.keys" : now.keys};
    EXPECT_EQ(mkdata(root, s, &out), 3) << out;
    const auto after = files_of(root);
    for (const auto &entry : after) EXPECT_EQ(entry.first.find('~'), std::string::npos) << entry.first;
    for (const char *f : kBuilt)
      for (const char *ext : {".dat", ".key"}) {
        const std::string name = std::string(f) + ext;
        EXPECT_EQ(after.count(name), 1u) << name;
        if (c.bad_msg && after.count(name) == 1) {
          EXPECT_EQ(after.at(name), before.at(name)) << name;
        }
      }
  }
}

// Two runs on one root: the second waits while the first holds the root's
// lock (held here by the test), then builds.
TEST_F(Mkdata, ASecondRunOnARootWaitsForTheFirst) {
  const std::string root = dir + "/root";
  fs::create_directory(root);
  const int held = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  const std::string log = dir + "/run.txt";
  const pid_t pid = start(root, now, log);
  ASSERT_GT(pid, 0);
  for (int i = 0; i < 600 && read_file(log).find("waiting for another velt_mkdata") == std::string::npos; ++i)
    usleep(50000);
  EXPECT_NE(read_file(log).find("velt_mkdata: waiting for another velt_mkdata on " + root), std::string::npos)
      << read_file(log);
  EXPECT_TRUE(fs::is_empty(root));  // nothing built while the other holds it
  ::close(held);
  EXPECT_EQ(wait_for(pid), 0) << read_file(log);
  for (const char *f : kBuilt) EXPECT_TRUE(fs::exists(root + "/" + f + ".dat")) << f;
}

}  // namespace
