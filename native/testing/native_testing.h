// Shared by the native tests and their helper program: the test key layout
// with its records and random key values, scratch directories, the capture
// of system errors, and a child process driven line by line.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/mark.h"
#include "core/ss_path.h"
#include "native/bt.h"

extern char **environ;

namespace velt_test {

// The test key: alpha 2 bytes, signed binary 2, unsigned binary 4, and, for
// the long layout, an alpha filler that makes K = 255 and so M = 7.
inline constexpr u8 kFillerLen = 247;

inline bt_keydesc test_key(bool long_key) {
  bt_keydesc d{};
  d.seg_cnt = long_key ? 4 : 3;
  d.segs[0] = {kSegAlpha, 2, 0};
  d.segs[1] = {kSegBinary, 2, 2};
  d.segs[2] = {static_cast<u8>(kSegBinary | kSegUnsigned), 4, 4};
  if (long_key) d.segs[3] = {kSegAlpha, kFillerLen, 8};
  return d;
}

// A key value of the test layout; it orders as the tuple does.
struct tkey {
  std::array<u8, 2> a;
  i16 b;
  u32 c;
  auto operator<=>(const tkey &) const = default;
};

// The record of a key value: the segments at their offsets, the filler
// zero. Large enough for either layout.
struct trec {
  u8 bytes[8 + kFillerLen] = {};
  explicit trec(const tkey &k) {
    bytes[0] = k.a[0];
    bytes[1] = k.a[1];
    velt::put_u16le(bytes + 2, static_cast<u16>(k.b));
    velt::put_u32le(bytes + 4, k.c);
  }
};

// Random key values whose leading segments are often shared.
struct key_gen {
  std::mt19937 rng;
  explicit key_gen(u32 seed) : rng(seed) {}
  tkey next() {
    static const std::array<u8, 2> firsts[] = {{'A', 'A'}, {'A', 'b'}, {'z', 'z'}, {0xE9, 'a'}, {'B', 0}};
    static const i16 seconds[] = {-32768, -3, -1, 0, 1, 2, 32767};
    tkey k;
    k.a = firsts[rng() % 5];
    k.b = seconds[rng() % 7];
    u32 r = rng();
    k.c = (r & 1) != 0 ? r : r % 64;  // small values collide, large ones pass 2^31
    return k;
  }
};

// The scratch directories this process made, removed when it exits (not
// by a child it forked, which may exit while the test still works there).
struct scratch_made {
  pid_t owner = ::getpid();
  std::vector<std::string> dirs;
  static scratch_made &get() {
    static scratch_made *m = [] {
      auto *made = new scratch_made;
      std::atexit([] {
        scratch_made &s = get();
        if (::getpid() != s.owner) return;
        for (const std::string &d : s.dirs) {
          std::error_code ec;
          std::filesystem::remove_all(d, ec);
        }
      });
      return made;
    }();
    return *m;
  }
};

// A fresh scratch directory for one test, gone when the test's process
// exits.
inline std::string scratch_dir() {
  const char *tmp = std::getenv("TMPDIR");
  std::string tmpl = std::string(tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/vevXXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back(0);
  if (mkdtemp(buf.data()) == nullptr) return "";
  scratch_made::get().dirs.emplace_back(buf.data());
  return buf.data();
}

// System errors reported while one of these lives.
struct sys_errors {
  static inline std::vector<std::string> *seen = nullptr;
  std::vector<std::string> texts;
  sys_errors() {
    seen = &texts;
    velt::sys_err_box_cancel_point = [](const char *, u32) {
      if (seen != nullptr) seen->push_back(ut_dbg);
      return false;
    };
  }
  ~sys_errors() {
    velt::sys_err_box_cancel_point = nullptr;
    seen = nullptr;
  }
  sys_errors(const sys_errors &) = delete;
  sys_errors &operator=(const sys_errors &) = delete;
};

// Soft system errors (la_sys_err) reported while one of these lives.
struct soft_errors {
  static inline std::vector<std::string> *seen = nullptr;
  std::vector<std::string> texts;
  soft_errors() {
    seen = &texts;
    velt::la_sys_err_point = [](const char *text, u32) { seen->push_back(text); };
  }
  ~soft_errors() {
    velt::la_sys_err_point = nullptr;
    seen = nullptr;
  }
  soft_errors(const soft_errors &) = delete;
  soft_errors &operator=(const soft_errors &) = delete;
};

// A child process whose standard input and output are pipes.
class child {
 public:
  explicit child(const std::vector<std::string> &args) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    std::vector<char *> argv;
    for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    close(in[0]);
    close(out[1]);
    to_ = in[1];
    from_ = out[0];
  }
  ~child() {
    if (to_ >= 0) close(to_);
    if (from_ >= 0) close(from_);
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  child(const child &) = delete;
  child &operator=(const child &) = delete;

  pid_t pid() const { return pid_; }
  // The next line the child writes ("" when it ends first). It waits for
  // the line or the child's end however long a loaded machine takes: the
  // test runner's time limit is the guard against a hung child.
  std::string read_line() {
    std::string line;
    for (;;) {
      pollfd p{from_, POLLIN, 0};
      const int r = poll(&p, 1, -1);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return line;
      char c;
      if (read(from_, &c, 1) != 1) return line;
      if (c == '\n') return line;
      line += c;
    }
  }
  // Whether the child has written something not read yet.
  bool ready() const {
    pollfd p{from_, POLLIN, 0};
    return poll(&p, 1, 0) > 0;
  }
  // A child that has ended already fails the write (EPIPE) instead of
  // ending this process with SIGPIPE.
  void send_line(const std::string &line) {
    std::string l = line + "\n";
    sigset_t pipe_set, old;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_set, &old);
    if (write(to_, l.data(), l.size()) < 0 && errno == EPIPE) {
      const timespec none{0, 0};
      sigtimedwait(&pipe_set, nullptr, &none);
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
  }
  // The exit code once the child has ended of itself, within a minute;
  // -1 when it has not (it is killed as this ends). The wait is a guard
  // against a hung child, not a measure.
  int exit_code() {
    int st = 0;
    for (int i = 0; i < 1200 && pid_ > 0; ++i) {
      if (waitpid(pid_, &st, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
      }
      usleep(50000);
    }
    return -1;
  }
  // The exit code, or -1.
  int wait() {
    int st = 0;
    pid_t p = pid_;
    pid_ = -1;
    if (p <= 0 || waitpid(p, &st, 0) != p) return -1;
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }

 private:
  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
};

// A new index file in a scratch directory with the test key defined.
struct index_file {
  std::string dir;
  std::string path;
  bt_file *f = nullptr;
  bfid *b = nullptr;
  int created = -1;  // bsetkey's result: 18
  explicit index_file(bool long_key = false) : dir(scratch_dir()), path(dir + "/t.key") {
    int st;
    f = bopen(&st, path.c_str(), kBtCreate);
    if (f == nullptr) return;
    b = baccess(&st, f, 0);
    bhdrinit(b);
    bhdrwrite(b);
    bt_keydesc d = test_key(long_key);
    created = bsetkey(b, &d, true);
  }
  ~index_file() {
    if (b != nullptr) bdeaccess(b);
    if (f != nullptr) bclose(f);
    unlink(path.c_str());
    rmdir(dir.c_str());
  }
  index_file(const index_file &) = delete;
  index_file &operator=(const index_file &) = delete;
  u32 file_size() const {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<u32>(st.st_size) : 0;
  }
  // A header field of the file as it is on disk.
  i32 hdr_i32(u32 off) const { return static_cast<i32>(velt::get_u32le(bytes(off, 4).data())); }
  std::vector<u8> bytes(u32 off, u32 n) const {
    std::vector<u8> v(n);
    int fd = open(path.c_str(), O_RDONLY);
    ssize_t got = fd >= 0 ? pread(fd, v.data(), n, off) : -1;
    if (fd >= 0) close(fd);
    v.resize(got > 0 ? static_cast<size_t>(got) : 0);
    return v;
  }
  void patch(u32 off, const std::vector<u8> &v) const {
    int fd = open(path.c_str(), O_WRONLY);
    if (fd >= 0 && pwrite(fd, v.data(), v.size(), off) < 0) {
    }
    if (fd >= 0) close(fd);
  }
};

// The selected key's tree as the file holds it, walked without the engine's
// code, with the first fault it breaks of the tree's invariants.
struct tree_walk {
  struct page {
    i32 parent;
    std::vector<i32> downs;  // n + 1
    std::vector<std::vector<u8>> keys;
    std::vector<i32> dseeks;
  };
  std::map<i32, page> pages;                             // reachable pages
  std::vector<std::pair<std::vector<u8>, i32>> entries;  // in order
  std::vector<i32> free_pages;
  i32 root = 0;
  int height = 0;
  i32 eof = 0;
  std::string fault;

  explicit tree_walk(const index_file &ix) {
    const bfid *b = ix.b;
    std::vector<u8> data = ix.bytes(0, ix.file_size());
    if (data.size() < static_cast<size_t>(kBtHdrArea)) {
      fault = "short file";
      return;
    }
    const u8 *ke = data.data() + kHdrKeys + b->key_idx * kBtKeyEntry;
    const u32 K = velt::get_u16le(ke + kKeyLen);
    const u32 E = K + 8;
    const int M = static_cast<int>((kBtPageSize - 12) / E);
    const int full = ke[kKeySegCnt];
    eof = static_cast<i32>(velt::get_u32le(data.data() + kHdrEof));
    root = static_cast<i32>(velt::get_u32le(ke + kKeyRoot));
    auto at = [&](i32 seek) -> const u8 * {
      if (seek < kBtHdrArea || (seek - kBtHdrArea) % kBtPageSize != 0 || seek + kBtPageSize > eof ||
          static_cast<size_t>(seek + kBtPageSize) > data.size())
        return nullptr;
      return data.data() + seek;
    };
    int leaf_depth = -1;
    std::function<void(i32, i32, int)> walk = [&](i32 seek, i32 parent, int depth) {
      if (!fault.empty()) return;
      const u8 *pg = at(seek);
      if (pg == nullptr || pages.count(seek) != 0 || depth > 40) {
        fault = "bad or repeated page " + std::to_string(seek);
        return;
      }
      page &p = pages[seek];
      p.parent = static_cast<i32>(velt::get_u32le(pg));
      const int n = velt::get_u16le(pg + kPgCount);
      if (p.parent != parent) fault = "parent of " + std::to_string(seek);
      if (n > M - 1) fault = "full page " + std::to_string(seek);
      if (n == 0 && parent != 0) fault = "empty page " + std::to_string(seek);
      for (int i = 0; i <= n && n <= M; ++i) p.downs.push_back(static_cast<i32>(velt::get_u32le(pg + 8 + i * E)));
      for (int i = 0; i < n && n <= M; ++i) {
        p.dseeks.push_back(static_cast<i32>(velt::get_u32le(pg + 8 + i * E + 4)));
        p.keys.emplace_back(pg + 8 + i * E + 8, pg + 8 + i * E + 8 + K);
      }
      if (!fault.empty()) return;
      const bool leaf = p.downs[0] == 0;
      for (i32 d : p.downs)
        if ((d == 0) != leaf) fault = "mixed page " + std::to_string(seek);
      if (leaf) {
        if (leaf_depth < 0) leaf_depth = depth;
        if (leaf_depth != depth) fault = "leaf depth at " + std::to_string(seek);
      }
      const page copy = p;  // the map may rehash nothing, but keep it simple
      for (int i = 0; i <= n && fault.empty(); ++i) {
        if (!leaf) walk(copy.downs[i], seek, depth + 1);
        if (i < n) entries.emplace_back(copy.keys[i], copy.dseeks[i]);
      }
    };
    walk(root, 0, 1);
    height = leaf_depth;
    for (size_t i = 1; i < entries.size() && fault.empty(); ++i)
      if (bkeycmp(b, entries[i - 1].first.data(), full, entries[i].first.data()) >= 0) fault = "order";
    for (i32 f = static_cast<i32>(velt::get_u32le(data.data() + kHdrFree)); f != 0 && fault.empty();) {
      const u8 *pg = at(f);
      if (pg == nullptr || pages.count(f) != 0 || free_pages.size() > 100000) {
        fault = "bad free page " + std::to_string(f);
        break;
      }
      free_pages.push_back(f);
      f = static_cast<i32>(velt::get_u32le(pg));
    }
  }
  // Pages of the file, and whether each is in the tree or the free list once.
  int pages_total() const { return (eof - kBtHdrArea) / kBtPageSize; }
};

}  // namespace velt_test
