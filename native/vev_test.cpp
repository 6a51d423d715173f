// The handle layer inside one process: positions, parking and reopening
// under a handle limit, the slot table's and the platform's limits, byte
// locks between slots, the lock lists, the listing and the exit release.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/com.h"
#include "core/mark.h"
#include "core/mm.h"
#include "core/ss.h"
#include "core/ut.h"
#include "native/bt.h"
#include "native/testing/native_testing.h"

namespace {
namespace vev_test {

// A scratch directory with files of known contents; the handle settings are
// read again from the environment at the next open.
struct files {
  std::string dir = velt_test::scratch_dir();
  explicit files(const char *max_files = nullptr, const char *log_code = nullptr) {
    set("VELT_MAX_FILES", max_files);
    set("VELT_FD_CACHE_CODE", log_code);
    setenv("VELT_FD_CACHE_LOG", log().c_str(), 1);
    fd_cache_max = 0;
  }
  ~files() {
    vev_close_all_files();
    unsetenv("VELT_MAX_FILES");
    unsetenv("VELT_FD_CACHE_CODE");
    unsetenv("VELT_FD_CACHE_LOG");
    fd_cache_max = 0;
    // The log the settings opened goes too, so that the next test finds
    // the handles as this one found them.
    if (fd_cache_log_fi != nullptr) std::fclose(fd_cache_log_fi);
    fd_cache_log_fi = nullptr;
    std::system(("rm -rf '" + dir + "'").c_str());
  }
  files(const files &) = delete;
  files &operator=(const files &) = delete;
  static void set(const char *name, const char *value) {
    if (value != nullptr)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  std::string log() const { return dir + "/fd.log"; }
  std::string make(const std::string &name, const std::string &text) const {
    std::string p = dir + "/" + name;
    std::ofstream(p) << text;
    return p;
  }
  std::string log_text() const {
    std::ifstream in(log());
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
};

std::string read_at(int slot, i32 pos, i32 n) {
  std::string s(static_cast<size_t>(n), '\0');
  if (velt_seek(slot, pos, 0) != pos) return "<seek>";
  i32 got = velt_read(slot, s.data(), n);
  s.resize(got < 0 ? 0 : static_cast<size_t>(got));
  return s;
}

TEST(VevFiles, ReadWriteAndSeekBySlotPosition) {
  files fs;
  std::string p = fs.make("a", "0123456789");
  int s = velt_open(p.c_str(), kVevRdWr);
  ASSERT_GE(s, 0);
  EXPECT_EQ(std::string(vev_handle_nam(s)), p);
  struct {
    const char *what;
    i32 offset;
    int origin;
    i32 result;
  } seeks[] = {
      {"from the start", 4, 0, 4},
      {"on from there", 3, 1, 7},
      {"back", -2, 1, 5},
      {"from the end", -1, 2, 9},
      {"past the end", 6, 2, 16},
      {"before the start", -1, 0, -1},
      {"beyond 2^31 - 1", INT32_MAX, 1, -1},
      {"an unknown origin", 0, 3, -1},
  };
  velt_seek(s, 0, 0);
  for (const auto &c : seeks) EXPECT_EQ(velt_seek(s, c.offset, c.origin), c.result) << c.what;

  EXPECT_EQ(read_at(s, 8, 5), "89");  // a short read at the end
  EXPECT_EQ(velt_seek(s, 0, 1), 10);
  velt_seek(s, 2, 0);
  EXPECT_EQ(velt_write(s, "ab", 2), 2);
  EXPECT_EQ(velt_seek(s, 0, 1), 4);
  EXPECT_EQ(read_at(s, 0, 10), "01ab456789");
  velt_seek(s, INT32_MAX - 1, 0);
  EXPECT_EQ(velt_write(s, "ab", 2), -1);  // would pass 2^31 - 1
  EXPECT_EQ(errno, EFBIG);
  EXPECT_EQ(velt_close(s), 0);
  EXPECT_EQ(velt_read(s, nullptr, 1), -1);
  EXPECT_EQ(errno, EBADF);

  std::string long_path(300, 'x');
  EXPECT_EQ(velt_open(long_path.c_str(), kVevRdWr), -1);
  EXPECT_EQ(errno, ENAMETOOLONG);
  EXPECT_EQ(velt_open((fs.dir + "/none").c_str(), kVevRdWr), -1);
  EXPECT_EQ(errno, ENOENT);
  int made = velt_open((fs.dir + "/made").c_str(), kVevRdWr | kVevCreate);
  EXPECT_GE(made, 0);
  EXPECT_EQ(fd_cache[made].flags, kVevRdWr);  // reopened without create
}

// With VELT_MAX_FILES=2 the least recently used slot without locks is parked
// and reopened on its next access, at its own position.
// A file by its name: there or not, removed, renamed; a failure gives the
// platform error.
TEST(VevFiles, ExistenceRemovalAndRenamingByName) {
  files f;
  const std::string a = f.make("a.dat", "A");
  const std::string b = f.dir + "/b.dat";
  EXPECT_TRUE(vev_exists(a.c_str()));
  EXPECT_FALSE(vev_exists(b.c_str()));
  EXPECT_EQ(vev_rename(a.c_str(), b.c_str()), 0);
  EXPECT_FALSE(vev_exists(a.c_str()));
  EXPECT_TRUE(vev_exists(b.c_str()));
  EXPECT_EQ(vev_rename(a.c_str(), b.c_str()), ENOENT);
  EXPECT_EQ(vev_remove(b.c_str()), 0);
  EXPECT_FALSE(vev_exists(b.c_str()));
  EXPECT_EQ(vev_remove(b.c_str()), ENOENT);
  EXPECT_EQ(vev_rename(f.make("c.dat", "C").c_str(), (f.dir + "/no/such/dir").c_str()), ENOENT);
}

TEST(VevCache, ParksTheLeastRecentlyUsedUnlockedSlot) {
  files fs("2", "3");
  const std::string pa = fs.make("a", "AAAA"), pb = fs.make("b", "BBBB"), pc = fs.make("c", "CCCC");
  int b = velt_open(pb.c_str(), kVevRdWr);
  ASSERT_TRUE(bt_share(b, false, true, kLockAnalyser));  // the oldest, but locked
  int a = velt_open(pa.c_str(), kVevRdWr);
  velt_seek(a, 1, 0);
  int c = velt_open(pc.c_str(), kVevRdWr);
  ASSERT_GE(c, 0);
  EXPECT_EQ(fd_cache[a].os_handle, 0);
  EXPECT_GT(fd_cache[b].os_handle, 0);
  EXPECT_EQ(fd_cache_cnt, 2u);

  char buf[3];
  ASSERT_EQ(velt_read(a, buf, 3), 3);  // reopened at its position; c parked
  EXPECT_EQ(std::string(buf, 3), "AAA");
  EXPECT_EQ(fd_cache[c].os_handle, 0);
  EXPECT_EQ(read_at(c, 0, 4), "CCCC");
  EXPECT_EQ(fd_cache[a].os_handle, 0);
  EXPECT_GT(fd_cache[b].os_handle, 0);

  const std::string log = fs.log_text();
  const std::vector<std::string> lines = {"fd_cache_max = 2\n",
                                          "Adding lock at 0 to 1 for " + pb + "\n",
                                          "2 >= 2 - freeing 1 fd's\n",
                                          "Bypassing for locks " + pb + "\n",
                                          "Freed slot " + std::to_string(a) + " - " + pa + "\n",
                                          "reopening slot " + std::to_string(a) + " - " + pa + "\n",
                                          "free_fd returning 1\n"};
  for (const std::string &line : lines) EXPECT_NE(log.find(line), std::string::npos) << line;
}

// A mapped read reads what a read would: bytes another handle wrote, the
// file's growth, a short read at the end; a slot parked and reopened reads
// the file its name now names, not the one it had mapped.
TEST(VevCache, AMappedReadReadsWhatAReadWould) {
  files fs("2");
  const std::string pa = fs.make("a", "0123456789");
  const int a = velt_open(pa.c_str(), kVevRdWr);
  const int w = velt_open(pa.c_str(), kVevRdWr);
  ASSERT_GE(a, 0);
  ASSERT_GE(w, 0);
  auto mapped = [&](i32 pos, i32 n) {
    std::string s(static_cast<size_t>(n), '\0');
    const i32 got = vev_map_read(a, pos, s.data(), n);
    s.resize(got < 0 ? 0 : static_cast<size_t>(got));
    return s;
  };
  EXPECT_EQ(mapped(2, 3), "234");
  EXPECT_EQ(velt_seek(a, 0, 1), 5);  // the position moves as a read's does
  velt_seek(w, 4, 0);
  ASSERT_EQ(velt_write(w, "ab", 2), 2);
  EXPECT_EQ(mapped(3, 4), "3ab6");
  velt_seek(w, 10, 0);
  ASSERT_EQ(velt_write(w, "XYZ", 3), 3);  // grows the file past the mapping
  EXPECT_EQ(mapped(8, 10), "89XYZ");
  EXPECT_EQ(mapped(13, 4), "");
  EXPECT_EQ(fd_cache[a].map_len, 13u);

  // a is parked (now the least recently used slot), its name given to
  // another file.
  velt_seek(w, 0, 0);
  const std::string pb = fs.make("b", "new file");
  ASSERT_GE(velt_open(pb.c_str(), kVevRdWr), 0);
  EXPECT_EQ(fd_cache[a].os_handle, 0);
  EXPECT_EQ(fd_cache[a].map, nullptr);
  ASSERT_EQ(vev_rename(pb.c_str(), pa.c_str()), 0);
  EXPECT_EQ(mapped(0, 20), "new file");
}

// The two-byte look at the mapping reads what a mapped read reads: within
// the mapping, after the file grew, past its end (false), on a parked slot,
// and on a file another program cut under the mapping (false with the soft
// error, never a signal).
TEST(VevCache, ATwoByteLookReadsWhatAMappedReadReads) {
  files fs("2");
  const std::string pa = fs.make("a", std::string(3 * 4096, 'x'));
  const int a = velt_open(pa.c_str(), kVevRdWr);
  const int w = velt_open(pa.c_str(), kVevRdWr);
  ASSERT_GE(a, 0);
  ASSERT_GE(w, 0);
  auto put = [&](i32 pos, const char *two) {
    velt_seek(w, pos, 0);
    ASSERT_EQ(velt_write(w, two, 2), 2);
  };
  put(100, "ab");
  u16 v = 0;
  ASSERT_TRUE(vev_map_u16(a, 100, &v));
  EXPECT_EQ(v, 'a' | 'b' << 8);
  EXPECT_EQ(velt_seek(a, 0, 1), 102);
  put(3 * 4096, "cd");  // grows the file past the mapping
  const struct {
    i32 pos;
    bool ok;
    u16 want;
  } cases[] = {
      {3 * 4096, true, 'c' | 'd' << 8}, {3 * 4096 + 1, false, 0}, {-1, false, 0}, {8000, true, 'x' | 'x' << 8}};
  for (const auto &c : cases) {
    v = 0;
    EXPECT_EQ(vev_map_u16(a, c.pos, &v), c.ok) << c.pos;
    EXPECT_EQ(v, c.want) << c.pos;
  }
  ASSERT_EQ(truncate(pa.c_str(), 4096), 0);
  velt_test::soft_errors soft;
  EXPECT_FALSE(vev_map_u16(a, 8192, &v));
  ASSERT_EQ(soft.texts.size(), 1u);
  EXPECT_EQ(soft.texts[0], pa + " - cut short under its reader at 8192");
  EXPECT_TRUE(vev_map_u16(a, 100, &v));  // a new mapping of what the file holds
  EXPECT_EQ(v, 'a' | 'b' << 8);
}

__attribute__((no_sanitize("undefined"))) void writes_through_null(void *) {
  *static_cast<volatile int *>(nullptr) = 1;
}

// A look at a mapping guards its own look only, however the look ends: a
// frame entered inside a look takes the fault of its function (37) and the
// look goes on; an unwind out of a look leaves no guard behind, so a later
// fault in a frame unwinds that frame; a look inside a look leaves the outer
// one guarded, whose fault on a file cut under it ends it with the soft error.
TEST(VevCache, AGuardedLookGuardsItsOwnLookOnly) {
  files fs("4");
  const std::string pa = fs.make("a", std::string(3 * 4096, 'x'));
  const std::string pb = fs.make("b", std::string(4096, 'y'));
  const int a = velt_open(pa.c_str(), kVevRdWr);
  const int b = velt_open(pb.c_str(), kVevRdWr);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  static u32 inner_end;
  inner_end = 0;
  const auto frame_inside = +[](const u8 *, i32, void *) {
    inner_end = MARK(kMarkNested, writes_through_null, nullptr, ut_cleanup);
    return 5;
  };
  const u32 level = com->level;
  EXPECT_EQ(vev_map_visit(a, 0, 10, frame_inside, nullptr), 5);
  EXPECT_EQ(inner_end, kEndFatal);
  EXPECT_EQ(com->level, level);

  const auto unwinds = +[](void *p) {
    vev_map_visit(
        *static_cast<int *>(p), 0, 10, +[](const u8 *, i32, void *) -> int { velt::unwind_to_frame(24); }, nullptr);
  };
  int slot = a;
  EXPECT_EQ(MARK(kMarkNested, unwinds, &slot, ut_cleanup), 24u);
  EXPECT_EQ(MARK(kMarkNested, writes_through_null, nullptr, ut_cleanup), kEndFatal);
  EXPECT_EQ(com->level, level);

  ASSERT_EQ(vev_map_visit(
                a, 0, 3 * 4096, +[](const u8 *, i32 n, void *) { return n; }, nullptr),
            3 * 4096);
  ASSERT_EQ(truncate(pa.c_str(), 4096), 0);
  const auto nested = +[](const u8 *bytes, i32, void *p) {
    if (vev_map_visit(
            *static_cast<int *>(p), 0, 10, +[](const u8 *y, i32, void *) { return y[0] == 'y' ? 1 : 0; }, nullptr) != 1)
      return 2;
    return static_cast<int>(*static_cast<const volatile u8 *>(bytes + 8192));
  };
  slot = b;
  velt_test::soft_errors soft;
  EXPECT_EQ(vev_map_visit(a, 0, 3 * 4096, nested, &slot), -1);
  ASSERT_EQ(soft.texts.size(), 1u);
  EXPECT_EQ(soft.texts[0], pa + " - cut short under its reader at 0");
  EXPECT_EQ(vev_map_visit(
                a, 0, 4, +[](const u8 *x, i32, void *) { return x[3] == 'x' ? 1 : 0; }, nullptr),
            1);
}

// With its writes mapped, a slot writes what a write would: another slot
// reads the bytes at once, a write past the end grows the file, a file cut
// under the mapping (by another program, or by another slot of the file)
// takes the next write as a write takes it, a parked slot's mapping goes
// with its handle, and the fault point is asked for a copy as for a write.
TEST(VevCache, AMappedWriteWritesWhatAWriteWould) {
  files fs("2");
  const std::string pa = fs.make("a", std::string(3 * 4096, 'x'));
  const int w = velt_open(pa.c_str(), kVevRdWr);
  const int r = velt_open(pa.c_str(), kVevRdWr);
  ASSERT_GE(w, 0);
  ASSERT_GE(r, 0);
  vev_put_mapped(w, true);
  auto put = [&](i32 pos, const std::string &text) {
    velt_seek(w, pos, 0);
    return velt_write(w, text.data(), static_cast<i32>(text.size()));
  };
  auto size = [&] { return velt_seek(r, 0, 2); };
  ASSERT_EQ(put(4090, "abcdefgh"), 8);  // across a page, inside the file
  EXPECT_NE(fd_cache[w].put_map, nullptr);
  EXPECT_EQ(velt_seek(w, 0, 1), 4098);
  EXPECT_EQ(read_at(r, 4088, 12), "xxabcdefghxx");
  ASSERT_EQ(put(3 * 4096 - 2, "tail"), 4);  // past the end: a write
  EXPECT_EQ(size(), 3 * 4096 + 2);
  ASSERT_EQ(put(3 * 4096, "TA"), 2);  // inside what the slot wrote itself
  EXPECT_EQ(read_at(r, 3 * 4096 - 2, 8), "taTA");

  ASSERT_EQ(truncate(pa.c_str(), 4096), 0);
  ASSERT_EQ(put(2 * 4096, "cut"), 3);
  EXPECT_EQ(size(), 2 * 4096 + 3);
  EXPECT_EQ(read_at(r, 2 * 4096 - 1, 8), std::string(1, '\0') + "cut");
  ASSERT_EQ(vev_truncate(r, 4096), 0);
  EXPECT_EQ(fd_cache[w].put_map, nullptr);
  ASSERT_EQ(put(4095, "end"), 3);
  EXPECT_EQ(size(), 4098);

  // The file grown by the slot past what its mapping reaches: the mapping
  // grows to the next copy.
  ASSERT_EQ(put(70 << 20, "far"), 3);
  ASSERT_EQ(put(70 << 20, "FA"), 2);
  EXPECT_GE(fd_cache[w].put_len, u64{70 << 20});
  EXPECT_EQ(read_at(r, 70 << 20, 4), "FAr");
  EXPECT_EQ(size(), (70 << 20) + 3);

  velt::vev_write_fault_point = [](int, i32) { return EIO; };
  EXPECT_EQ(put(10, "no"), -1);
  EXPECT_EQ(errno, EIO);
  velt::vev_write_fault_point = nullptr;
  EXPECT_EQ(read_at(r, 10, 2), "xx");

  // w parked: its mapping goes with its handle, and comes back after.
  const std::string pb = fs.make("b", "b");
  ASSERT_GE(velt_open(pb.c_str(), kVevRdWr), 0);
  EXPECT_EQ(fd_cache[w].os_handle, 0);
  EXPECT_EQ(fd_cache[w].put_map, nullptr);
  ASSERT_EQ(put(20, "back"), 4);
  EXPECT_EQ(read_at(r, 18, 8), "xxbackxx");
  vev_put_mapped(w, false);
  EXPECT_EQ(fd_cache[w].put_map, nullptr);
  ASSERT_EQ(put(20, "gone"), 4);
  EXPECT_EQ(fd_cache[w].put_map, nullptr);
  EXPECT_EQ(read_at(r, 20, 4), "gone");
}

// A look at one file under a guard in another (a page's age, say) runs
// only while the guard's bytes hold their value; the inline look runs only
// where both files' mappings hold the bytes already, and leaves the rest
// to the look that maps them (which answers as it always did); a file cut
// under either look ends it with the soft error naming that file, never a
// signal.
TEST(VevCache, ALookUnderAGuardRunsOnlyWhileTheGuardHolds) {
  files fs("5");
  const std::string pa = fs.make("a", std::string(3 * 4096, 'x'));
  const std::string pg = fs.make("g", std::string(100, 'g') + "ab" + std::string(2 * 4096, 'g'));
  const int a = velt_open(pa.c_str(), kVevRdWr), g = velt_open(pg.c_str(), kVevRdWr);
  const int w = velt_open(pa.c_str(), kVevRdWr), wg = velt_open(pg.c_str(), kVevRdWr);
  ASSERT_GE(a, 0);
  ASSERT_GE(g, 0);
  u8 first[2];
  ASSERT_EQ(vev_map_read(a, 0, first, 2), 2);  // both mapped as they are now
  ASSERT_EQ(vev_map_read(g, 0, first, 2), 2);
  // Both grow past what is mapped of them.
  velt_seek(w, 3 * 4096, 0);
  ASSERT_EQ(velt_write(w, "xx", 2), 2);
  velt_seek(wg, 8294, 0);
  ASSERT_EQ(velt_write(wg, "cd", 2), 2);
  static int runs;
  const auto visit_look = +[](const u8 *p, i32, void *) {
    ++runs;
    return p[0] == 'x' ? 1 : 0;
  };
  const u16 ab = 'a' | 'b' << 8;
  const struct {
    const char *what;
    vev_map_guard guard;
    i32 pos, count;
    int inline_answer, visit_answer;
  } cases[] = {
      {"the guard holds, the bytes mapped", {g, 100, ab}, 4000, 8, 1, 1},
      {"the guard does not hold", {g, 100, 'a' | 'a' << 8}, 0, 8, kVevMapMoved, kVevMapMoved},
      {"the bytes past what is mapped", {g, 100, ab}, 3 * 4096, 2, kVevMapAway, 1},
      {"the guard past what is mapped", {g, 8294, 'c' | 'd' << 8}, 0, 8, kVevMapAway, kVevMapMoved},
      {"no guard", {g, -1, ab}, 0, 8, kVevMapAway, -1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    runs = 0;
    auto look = [](const u8 *p) {
      ++runs;
      return p[0] == 'x' ? 1 : 0;
    };
    EXPECT_EQ(vev_map_look_if(c.guard, a, c.pos, c.count, look), c.inline_answer);
    EXPECT_EQ(runs, c.inline_answer == 1 ? 1 : 0);
    EXPECT_EQ(vev_map_visit_if(c.guard, a, c.pos, c.count, visit_look, nullptr), c.visit_answer);
  }
  // Mapped whole again, then cut under the inline look: at the data file,
  // then at the guard's.
  ASSERT_EQ(vev_map_read(a, 3 * 4096, first, 2), 2);
  ASSERT_EQ(vev_map_read(g, 8294, first, 2), 2);
  auto far = [](const u8 *p) { return static_cast<int>(*static_cast<const volatile u8 *>(p + 8192)); };
  ASSERT_EQ(truncate(pa.c_str(), 4096), 0);
  {
    velt_test::soft_errors soft;
    EXPECT_EQ(vev_map_look_if(vev_map_guard{g, 100, ab}, a, 0, 3 * 4096, far), -1);
    ASSERT_EQ(soft.texts.size(), 1u);
    EXPECT_EQ(soft.texts[0], pa + " - cut short under its reader at 0");
  }
  ASSERT_EQ(vev_map_read(a, 0, first, 2), 2);
  ASSERT_EQ(truncate(pg.c_str(), 4096), 0);
  {
    velt_test::soft_errors soft;
    auto near = [](const u8 *p) { return p[0] == 'x' ? 1 : 0; };
    EXPECT_EQ(vev_map_look_if(vev_map_guard{g, 8294, 'c' | 'd' << 8}, a, 0, 8, near), -1);
    ASSERT_EQ(soft.texts.size(), 1u);
    EXPECT_EQ(soft.texts[0], pg + " - cut short under its reader at 8294");
    // The guard's file mapped again as it now is: its bytes are gone.
    EXPECT_EQ(vev_map_look_if(vev_map_guard{g, 100, ab}, a, 0, 8, near), kVevMapAway);
  }
}

TEST(VevCache, ReopenNeverCreates) {
  files fs("1");
  const std::string pa = fs.make("a", "A"), pb = fs.make("b", "B");
  int a = velt_open(pa.c_str(), kVevRdWr | kVevCreate);
  int b = velt_open(pb.c_str(), kVevRdWr);
  ASSERT_GE(b, 0);
  ASSERT_EQ(fd_cache[a].os_handle, 0);
  unlink(pa.c_str());
  velt_test::sys_errors errors;
  char c;
  EXPECT_EQ(velt_read(a, &c, 1), -1);
  EXPECT_EQ(errors.texts, std::vector<std::string>{"Can't Reopen " + pa + " - No such file or directory"});
  struct stat st;
  EXPECT_NE(stat(pa.c_str(), &st), 0);
  EXPECT_EQ(velt_close(a), 0);
}

TEST(VevCache, LogWithoutCodeStaysEmpty) {
  files fs("1");
  velt_close(velt_open(fs.make("a", "A").c_str(), kVevRdWr));
  EXPECT_EQ(fs.log_text(), "");
}

TEST(VevCache, TheSlotTableHolds1024) {
  files fs;
  const std::string p = fs.make("a", "A");
  std::vector<int> slots;
  for (int i = 0; i < kFdCacheSlots; ++i) {
    int s = velt_open(p.c_str(), kVevRdWr);
    ASSERT_EQ(s, i);
    slots.push_back(s);
  }
  EXPECT_EQ(velt_open(p.c_str(), kVevRdWr), -1);
  EXPECT_EQ(errno, ENFILE);
  for (int s : slots) velt_close(s);
}

// When the platform refuses another handle the open parks an unlocked slot
// and tries again; with every open slot locked it fails with EMFILE.
TEST(VevCache, PlatformLimit) {
  files fs;
  const std::string pa = fs.make("a", "A"), pb = fs.make("b", "B"), pc = fs.make("c", "C"), pd = fs.make("d", "D");
  unsetenv("VELT_FD_CACHE_LOG");  // a log would take a handle of its own
  const int f1 = dup(0), f2 = dup(0);
  close(f1);
  close(f2);
  rlimit old{};
  getrlimit(RLIMIT_NOFILE, &old);
  rlimit low = old;
  low.rlim_cur = static_cast<rlim_t>(std::max(f1, f2) + 1);  // two handles left
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  int a = velt_open(pa.c_str(), kVevRdWr);
  int b = velt_open(pb.c_str(), kVevRdWr);
  int c = velt_open(pc.c_str(), kVevRdWr);
  const bool parked_a = a >= 0 && fd_cache[a].os_handle == 0;
  const std::string ra = read_at(a, 0, 1), rb = read_at(b, 0, 1), rc = read_at(c, 0, 1);
  const bool locked = bt_share(b, false, true, kLockAnalyser) && bt_share(c, false, true, kLockAnalyser);
  const int d = velt_open(pd.c_str(), kVevRdWr);
  const int err = errno;
  setrlimit(RLIMIT_NOFILE, &old);
  EXPECT_GE(c, 0);
  EXPECT_TRUE(parked_a);
  EXPECT_EQ(ra + rb + rc, "ABC");
  EXPECT_TRUE(locked);
  EXPECT_EQ(d, -1);
  EXPECT_EQ(err, EMFILE);
}

// Open-file-description locks: two slots of one process conflict, and the
// close of a third handle of the file leaves the lock in force.
TEST(VevLocks, TwoSlotsOfOneProcess) {
  files fs;
  const std::string p = fs.make("a", "data");
  struct {
    i32 pos;
  } positions[] = {{0}, {100}, {0x40000000}, {INT32_MAX}};  // shadow bytes beyond 2^31 too
  for (const auto &c : positions) {
    int s1 = velt_open(p.c_str(), kVevRdWr);
    int s2 = velt_open(p.c_str(), kVevRdWr);
    velt_seek(s1, c.pos, 0);
    velt_seek(s2, c.pos, 0);
    ASSERT_TRUE(bt_share(s1, false, true, kLockAnalyser)) << c.pos;
    EXPECT_FALSE(dosio_lock(s2, false, true)) << c.pos;
    EXPECT_EQ(errno, EAGAIN);
    EXPECT_EQ(velt_seek(s2, 0, 1), c.pos);  // the position is unchanged
    velt_close(velt_open(p.c_str(), kVevRdWr));
    EXPECT_FALSE(dosio_lock(s2, false, true)) << c.pos << ": after another handle closed";
    if (c.pos < INT32_MAX) {
      velt_seek(s2, c.pos + 1, 0);
      EXPECT_TRUE(dosio_lock(s2, false, true)) << c.pos << ": the next byte is free";
      EXPECT_TRUE(dosio_lock(s2, false, false));
      velt_seek(s2, c.pos, 0);
    }
    vev_lock *node = get_lock(s1, c.pos);
    ASSERT_NE(node, nullptr);
    velt_close(s1);  // releases its locks, and their nodes go back to the pool
    EXPECT_FALSE(velt::mm_live_block(mm_header(node))) << c.pos;
    EXPECT_TRUE(dosio_lock(s2, false, true)) << c.pos;
    EXPECT_EQ(velt_seek(s2, 0, 1), c.pos);
    velt_close(s2);
  }
}

TEST(VevLocks, ListsListingAndExit) {
  files fs;
  const std::string pa = fs.make("a", "A"), pb = fs.make("b", "B");
  std::memcpy(com->user_id, "ABC", 3);
  int a = velt_open(pa.c_str(), kVevRdWr);
  int b = velt_open(pb.c_str(), kVevRdWr);
  for (i32 pos : {10, 20}) {
    velt_seek(a, pos, 0);
    ASSERT_TRUE(bt_share(a, true, true, kLockAnalyser));
  }
  velt_seek(a, 10, 0);
  EXPECT_FALSE(bt_share(a, true, true, kLockAnalyser));  // already held: refused without a try
  EXPECT_EQ(fd_cache[a].lock_cnt, 2u);
  EXPECT_NE(get_lock(a, 20), nullptr);
  EXPECT_EQ(get_lock(a, 30), nullptr);

  ASSERT_EQ(velt::vev_dump_files_point, &vev_dump_files);
  std::FILE *out = std::tmpfile();
  vev_dump_files(out);
  std::rewind(out);
  std::string text;
  for (int ch; (ch = std::fgetc(out)) != EOF;) text += static_cast<char>(ch);
  std::fclose(out);
  EXPECT_EQ(text, "Open files in process " + std::to_string(getpid()) + ", ABC\n001 - " + pa +
                      "\r\n\t\tlock held at offset 10\r\n\t\tlock held at offset 20\r\n002 - " + pb + "\r\n");

  velt_seek(a, 20, 0);
  ASSERT_TRUE(bt_share(a, false, false, kLockAnalyser));
  EXPECT_EQ(fd_cache[a].lock_cnt, 1u);
  {
    velt_test::sys_errors errors;
    del_lock(b, 5);
    EXPECT_EQ(errors.texts, std::vector<std::string>{"del_lock() on zero"});
    EXPECT_EQ(fd_cache[b].lock_cnt, 0u);
  }

  // At exit every lock is released and every slot closed.
  vev_close_all_files();
  EXPECT_EQ(fd_cache[a].path[0], 0);
  EXPECT_EQ(fd_cache_cnt, 0u);
  int other = velt_open(pa.c_str(), kVevRdWr);
  velt_seek(other, 10, 0);
  EXPECT_TRUE(dosio_lock(other, false, true));
}

TEST(VevFiles, EndOfFileCheck) {
  files fs;
  const std::string p = fs.make("a", "1234");
  int s = velt_open(p.c_str(), kVevRdWr);
  velt_seek(s, 2, 0);
  velt_test::sys_errors errors;
  verify_eof(s, 8);  // off by default
  suppress_verify_eof = false;
  verify_eof(s, 4);
  verify_eof(s, 8);
  suppress_verify_eof = true;
  EXPECT_EQ(errors.texts, std::vector<std::string>{"Invalid eof(8,4) on " + p});
  EXPECT_EQ(velt_seek(s, 0, 1), 2);
}

// ---- The sequential buffer ----

std::string on_disk(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A slot with the buffer and a plain slot of a second file take the same
// steps (appends, a rewrite inside, reads before and after, the size, a
// truncation); every answer and the bytes of both files agree, and the
// buffered file has its bytes on disk only once they go out.
TEST(VevSeq, TheBufferedSlotAnswersAsAPlainOne) {
  files fs;
  const std::string pb = fs.make("buffered", ""), pp = fs.make("plain", "");
  const int b = velt_open(pb.c_str(), kVevRdWr), p = velt_open(pp.c_str(), kVevRdWr);
  ASSERT_GE(b, 0);
  ASSERT_GE(p, 0);
  ASSERT_EQ(vev_seq_on(b), 0);
  std::string rec(24, '\0');
  auto both = [&](auto step, const char *what) {
    const auto x = step(b), y = step(p);
    EXPECT_EQ(x, y) << what;
  };
  auto append = [&](char c, i32 n) {
    return [&rec, c, n](int s) {
      rec.assign(static_cast<size_t>(n), c);
      velt_seek(s, 0, 2);
      return velt_write(s, rec.data(), n);
    };
  };
  auto write_at = [](i32 pos, const char *text) {
    return [pos, text](int s) {
      velt_seek(s, pos, 0);
      return velt_write(s, text, static_cast<i32>(std::strlen(text)));
    };
  };
  auto read = [](i32 pos, i32 n) { return [pos, n](int s) { return read_at(s, pos, n); }; };
  auto size = [](int s) { return velt_seek(s, 0, 2); };

  for (char c = 'a'; c <= 'z'; ++c) both(append(c, 24), "append");
  EXPECT_EQ(on_disk(pb), "");  // all gathered
  both(size, "size while gathered");
  both(write_at(30, "XYZ"), "a write that does not continue");
  both(append('!', 5000), "a long append");
  both(read(20, 40), "a read across the rewrite");
  both(read(0, kVevSeqBuf + 100), "a read longer than the buffer");
  both(append('#', kVevSeqBuf + 7), "a write longer than the buffer");
  both(read(600, 30), "a read ahead");
  both(write_at(610, "abc"), "a write into the bytes read ahead");
  both(read(600, 30), "the rewrite read back");
  both([](int s) { return vev_truncate(s, 700); }, "truncate");
  both(size, "size after truncate");
  both(read(650, 100), "a short read at the end");
  both(append('$', 40), "append after truncate");
  EXPECT_EQ(velt_close(b), 0);
  EXPECT_EQ(velt_close(p), 0);
  EXPECT_EQ(on_disk(pb), on_disk(pp));
  EXPECT_EQ(on_disk(pb).size(), 740u);
}

// A write that fails to go out fails the step that sent it with its errno;
// the bytes stay gathered and go out once the disk takes them again, so a
// failure loses nothing. Gathered bytes are never parked with the handle.
TEST(VevSeq, AFailedWriteOutFailsItsStepAndKeepsTheBytes) {
  files fs("1");
  const std::string pa = fs.make("a", "");
  const int a = velt_open(pa.c_str(), kVevRdWr);
  ASSERT_GE(a, 0);
  ASSERT_EQ(vev_seq_on(a), 0);
  static int refuse;
  static int asked;
  refuse = ENOSPC;
  asked = 0;
  velt::vev_write_fault_point = [](int, i32) {
    ++asked;
    return refuse;
  };
  std::string model;
  for (int i = 0; i < 100; ++i) {
    const std::string r(100, static_cast<char>('0' + i % 10));
    ASSERT_EQ(velt_write(a, r.data(), 100), 100);  // gathered: never asked
    model += r;
  }
  EXPECT_EQ(asked, 0);
  // Another file opened under a limit of one handle: a is not parked.
  const int other = velt_open(fs.make("b", "B").c_str(), kVevRdWr);
  ASSERT_GE(other, 0);
  EXPECT_GT(fd_cache[a].os_handle, 0);
  velt_close(other);

  const std::string more(kVevSeqBuf - 5000, 'm');
  EXPECT_EQ(velt_write(a, more.data(), static_cast<i32>(more.size())), -1);  // does not fit: out it goes, and fails
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_EQ(vev_flush(a), ENOSPC);
  std::string got(16, '\0');
  velt_seek(a, 0, 0);
  EXPECT_EQ(velt_read(a, got.data(), 16), -1);
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_EQ(on_disk(pa), "");

  refuse = 0;
  EXPECT_EQ(vev_flush(a), 0);
  EXPECT_EQ(on_disk(pa), model);
  velt_seek(a, 0, 2);
  ASSERT_EQ(velt_write(a, more.data(), 1000), 1000);
  model += more.substr(0, 1000);
  refuse = EIO;
  EXPECT_EQ(velt_close(a), -1);  // the close's write out fails
  EXPECT_EQ(errno, EIO);
  velt::vev_write_fault_point = nullptr;
  EXPECT_EQ(on_disk(pa), model.substr(0, 10000));

  // Bytes dropped for a file about to go are never written.
  const int d = velt_open(pa.c_str(), kVevRdWr);
  ASSERT_EQ(vev_seq_on(d), 0);
  velt_seek(d, 0, 2);
  ASSERT_EQ(velt_write(d, "tail", 4), 4);
  vev_seq_drop(d);
  EXPECT_EQ(velt_close(d), 0);
  EXPECT_EQ(on_disk(pa), model.substr(0, 10000));
}

// An emptied file (vev_seq_restart) is written again from its start over
// its old bytes: its size, reads short and long, a read ahead taken before
// the restart and the file left at the close answer only the new bytes,
// whether they are fewer or more than the old ones.
TEST(VevSeq, AnEmptiedFileAnswersOnlyItsNewBytes) {
  files fs;
  const std::string path = fs.make("emptied", "");
  const int s = velt_open(path.c_str(), kVevRdWr);
  ASSERT_GE(s, 0);
  EXPECT_EQ(vev_seq_restart(s), EINVAL);  // no buffer
  ASSERT_EQ(vev_seq_on(s), 0);
  const std::string old(3 * kVevSeqBuf + 10, 'o');
  ASSERT_EQ(velt_write(s, old.data(), static_cast<i32>(old.size())), static_cast<i32>(old.size()));
  EXPECT_EQ(read_at(s, 0, 10), std::string(10, 'o'));  // read ahead: the buffer holds old bytes
  struct step {
    i32 len;
    char c;
  };
  for (const step &st : {step{100, 'a'}, step{kVevSeqBuf + 50, 'b'}, step{7, 'c'}}) {
    ASSERT_EQ(vev_seq_restart(s), 0);
    EXPECT_EQ(velt_seek(s, 0, 2), 0) << st.c;
    EXPECT_EQ(read_at(s, 0, 10), "") << st.c;
    const std::string now(static_cast<size_t>(st.len), st.c);
    ASSERT_EQ(velt_write(s, now.data(), st.len), st.len);
    EXPECT_EQ(velt_seek(s, 0, 2), st.len) << st.c;
    EXPECT_EQ(read_at(s, 0, st.len + 20), now) << st.c;
    EXPECT_EQ(read_at(s, 0, kVevSeqBuf + 100), now.substr(0, kVevSeqBuf + 100)) << st.c;
    EXPECT_EQ(read_at(s, st.len, 10), "") << st.c;
  }
  const std::string now7(7, 'c');
  // A hole past the new bytes, by a write after it or a longer size, reads
  // as zeros, not as the old bytes that lay there.
  ASSERT_EQ(vev_seq_restart(s), 0);
  ASSERT_EQ(velt_seek(s, 20, 0), 20);
  ASSERT_EQ(velt_write(s, "dd", 2), 2);
  EXPECT_EQ(read_at(s, 0, 30), std::string(20, '\0') + "dd");
  ASSERT_EQ(vev_seq_restart(s), 0);
  ASSERT_EQ(velt_write(s, "eee", 3), 3);
  ASSERT_EQ(vev_truncate(s, 12), 0);
  EXPECT_EQ(read_at(s, 0, 30), "eee" + std::string(9, '\0'));
  ASSERT_EQ(vev_seq_restart(s), 0);
  ASSERT_EQ(velt_write(s, now7.data(), 7), 7);
  EXPECT_EQ(velt_close(s), 0);
  EXPECT_EQ(on_disk(path), now7);
}

}  // namespace vev_test
}  // namespace
