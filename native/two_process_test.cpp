// Two processes sharing a file: the helper process holds a byte lock or
// the index header lock, or inserts, while this process waits, reads the
// wait text, breaks off, or scans.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/ss.h"
#include "core/testing/test_paths.h"
#include "native/bt.h"
#include "native/testing/native_testing.h"

namespace {
namespace two_process_test {

using velt_test::child;
using velt_test::index_file;

// The status line as the window manager would get it; null texts are
// recorded as "<removed>".
struct status_line {
  static inline std::vector<std::string> shown;
  static inline void (*after_text)() = nullptr;
  status_line() {
    shown.clear();
    velt::bt_stat_line_point = [](const char *text) {
      shown.push_back(text != nullptr ? text : "<removed>");
      if (text != nullptr && after_text != nullptr) after_text();
    };
  }
  ~status_line() {
    velt::bt_stat_line_point = nullptr;
    after_text = nullptr;
  }
  status_line(const status_line &) = delete;
  status_line &operator=(const status_line &) = delete;
};

bool g_break = false;
child *g_holder = nullptr;

// Another process holds the index header lock of a new index file, as user
// ABC, with lock tracking or without.
struct held_header {
  index_file ix;
  child holder;
  explicit held_header(bool track)
      : holder({VELT_NATIVE_HELPER, "hold-index", ix.path, "ABC", track ? "1" : "0", "5"}) {
    velt::lock_retry_ms = 5;
    g_holder = &holder;
  }
  held_header(const held_header &) = delete;
  held_header &operator=(const held_header &) = delete;
  ~held_header() { g_holder = nullptr; }
  bool locked() { return holder.read_line() == "locked"; }
  // Tells it to let go unless it was told already; it ends.
  void end(bool told) {
    if (!told) holder.send_line("release");
    EXPECT_EQ(holder.read_line(), "released");
    holder.send_line("end");
    EXPECT_EQ(holder.wait(), 0);
  }
};

TEST(TwoProcesses, ByteLockHeldByAnother) {
  velt::lock_retry_ms = 5;
  const i32 positions[] = {0, 100, 0x7FFFFF00};
  for (i32 pos : positions) {
    index_file ix;  // any file will do
    child holder({VELT_NATIVE_HELPER, "hold", ix.path, std::to_string(pos)});
    ASSERT_EQ(holder.read_line(), "locked") << pos;
    int slot = velt_open(ix.path.c_str(), kVevRdWr);
    velt_seek(slot, pos, 0);

    bt_lock_timed_out = true;
    EXPECT_FALSE(dosio_lock(slot, false, true)) << pos;
    EXPECT_NE(errno, EINTR);
    EXPECT_TRUE(bt_lock_timed_out) << "a lock without wait leaves the flag alone";

    bt_lock_timed_out = false;
    EXPECT_FALSE(dosio_lock(slot, true, true)) << pos;
    EXPECT_EQ(errno, EINTR);
    EXPECT_TRUE(bt_lock_timed_out);
    EXPECT_EQ(velt_seek(slot, 0, 1), pos);

    if (pos > 0) {
      velt_seek(slot, pos - 1, 0);
      EXPECT_TRUE(dosio_lock(slot, false, true)) << pos << ": the byte before is free";
      dosio_lock(slot, false, false);
      velt_seek(slot, pos, 0);
    }
    holder.send_line("release");
    ASSERT_EQ(holder.read_line(), "released");
    EXPECT_TRUE(dosio_lock(slot, false, true)) << pos;
    velt_close(slot);
    holder.send_line("end");
    EXPECT_EQ(holder.wait(), 0);
  }
}

// A process that let go a header lock it wrote under may keep it in the
// kernel while it makes no further call; another process that asks for it
// has it within a few of the keeper's rounds, whether it waits for it or
// takes it without waiting, never through the lock's waiting sequence (a
// second here).
TEST(TwoProcesses, AHeaderLockLetGoReachesTheNextProcessAtOnce) {
  velt::lock_retry_ms = 1000;
  for (bool wait : {true, false}) {
    SCOPED_TRACE(wait ? "waiting" : "without waiting");
    index_file ix;  // any file will do
    child holder({VELT_NATIVE_HELPER, "write-under", ix.path});
    ASSERT_EQ(holder.read_line(), "released");
    int slot = velt_open(ix.path.c_str(), kVevRdWr);
    velt_seek(slot, 0, 0);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(dosio_lock(slot, wait, true)) << errno;
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_LT(ms, 100);
    dosio_lock(slot, false, false);
    velt_close(slot);
    holder.send_line("end");
    EXPECT_EQ(holder.wait(), 0);
  }
}

// A holder killed while this process is blocked for its byte hands it on
// within the round: its locks end with its last handle, and the wait wakes.
TEST(TwoProcesses, AWaitGetsTheByteOfAHolderKilledMeanwhile) {
  velt::lock_retry_ms = 5000;  // a round of 45 s
  index_file ix;
  child holder({VELT_NATIVE_HELPER, "hold", ix.path, "100"});
  ASSERT_EQ(holder.read_line(), "locked");
  const int slot = velt_open(ix.path.c_str(), kVevRdWr);
  velt_seek(slot, 100, 0);
  struct stat st {};
  ASSERT_EQ(stat(ix.path.c_str(), &st), 0);
  // The kill comes once the kernel lists this process's request as blocked.
  const std::string blocked = ":" + std::to_string(st.st_ino) + " " + std::to_string(100 + kLockShadow) + " ";
  std::thread killer([&] {
    for (int i = 0; i < 10000; ++i) {
      std::ifstream locks("/proc/locks");
      std::string line;
      bool waiting = false;
      while (std::getline(locks, line))
        waiting = waiting || (line.find("->") != std::string::npos && line.find(blocked) != std::string::npos);
      if (waiting) break;
      usleep(1000);
    }
    kill(holder.pid(), SIGKILL);
  });
  EXPECT_TRUE(dosio_lock(slot, true, true));
  killer.join();
  EXPECT_EQ(holder.wait(), -1);
  EXPECT_TRUE(dosio_lock(slot, false, false));
  velt_close(slot);
}

// The wait names the holder after each round and ends when it lets go.
TEST(TwoProcesses, LockWaitShowsTheHolder) {
  velt::lock_retry_ms = 5;
  struct {
    bool track;
    const char *before;
    const char *after;
  } cases[] = {
      {true, "Waiting for lock held by ABC in ", ""},
      {false, "Waiting for a lock in ", "..."},
  };
  for (const auto &c : cases) {
    held_header h(c.track);
    index_file &ix = h.ix;
    ASSERT_TRUE(h.locked());
    status_line line;
    status_line::after_text = [] {
      if (status_line::shown.size() == 2) g_holder->send_line("release");
    };
    const int slot = ix.f->handle;
    velt_seek(slot, 0, 0);
    EXPECT_TRUE(bt_share(slot, true, true, kLockIndexHdr));
    const std::string text = c.before + ix.path + c.after;
    ASSERT_GE(status_line::shown.size(), 3u);
    for (size_t i = 0; i + 1 < status_line::shown.size(); ++i) EXPECT_EQ(status_line::shown[i], text);
    EXPECT_EQ(status_line::shown.back(), "<removed>");
    EXPECT_NE(get_lock(slot, 0), nullptr);
    velt_seek(slot, 0, 0);
    EXPECT_TRUE(bt_share(slot, false, false, kLockIndexHdr));
    h.end(true);
  }
}

TEST(TwoProcesses, BreakEndsTheWait) {
  held_header h(true);
  index_file &ix = h.ix;
  ASSERT_TRUE(h.locked());
  status_line line;
  velt::dbg_ctl_bits_point = [] { return g_break ? velt::kDbgBreakBit : 0u; };
  status_line::after_text = [] { g_break = true; };
  const int slot = ix.f->handle;
  velt_seek(slot, 0, 0);
  EXPECT_FALSE(bt_share(slot, true, true, kLockIndexHdr));
  EXPECT_EQ(status_line::shown, (std::vector<std::string>{"Waiting for lock held by ABC in " + ix.path, "<removed>"}));
  EXPECT_EQ(get_lock(slot, 0), nullptr);
  velt::dbg_ctl_bits_point = nullptr;
  h.end(false);
}

// CANCEL typed while a lock is waited for ends the wait: the wait runs the
// yield step between its rounds, which takes the key (queued as
// type-ahead) and raises the break request.
TEST(TwoProcesses, CancelTypedDuringAWaitEndsIt) {
  held_header h(false);
  index_file &ix = h.ix;
  ASSERT_TRUE(h.locked());
  status_line line;
  static int typed;
  static std::vector<u32> ahead;
  typed = 0;
  ahead.clear();
  g_break = false;
  velt::tm_poll_point = [](velt::tm_key_msg *out) {
    if (typed++ != 1) return 0;
    out->key = velt::kKeyCancel;
    return 1;
  };
  velt::tm_add_typeahead_point = [](const velt::tm_key_msg *m) { ahead.push_back(m->key); };
  velt::dbg_ctl_point = [](int op) { g_break = g_break || op == velt::kDbgBreak; };
  velt::dbg_ctl_bits_point = [] { return g_break ? velt::kDbgBreakBit : 0u; };
  // A wait that takes no keys ends here after a few rounds.
  status_line::after_text = [] { g_break = g_break || status_line::shown.size() >= 4; };
  const int slot = ix.f->handle;
  velt_seek(slot, 0, 0);
  EXPECT_FALSE(bt_share(slot, true, true, kLockIndexHdr));
  EXPECT_EQ(errno, EINTR);
  EXPECT_EQ(typed, 2) << "a round without a key, then the round the key came";
  EXPECT_EQ(ahead, std::vector<u32>{velt::kKeyCancel});
  EXPECT_EQ(get_lock(slot, 0), nullptr);
  velt::tm_poll_point = nullptr;
  velt::tm_add_typeahead_point = nullptr;
  velt::dbg_ctl_point = nullptr;
  velt::dbg_ctl_bits_point = nullptr;
  g_break = false;
  h.end(false);
}

// A key is defined under the header lock: while another process holds it,
// the definition waits.
TEST(TwoProcesses, AKeyIsDefinedUnderTheHeaderLock) {
  held_header h(false);
  index_file &ix = h.ix;
  ASSERT_TRUE(h.locked());
  status_line line;
  status_line::after_text = [] {
    if (status_line::shown.size() == 1) g_holder->send_line("release");
  };
  bt_keydesc d{};
  d.seg_cnt = 1;
  d.segs[0] = {kSegAlpha, 6, 2};
  EXPECT_EQ(bsetkey(ix.b, &d, true), kBtKeyCreated);
  // The holder lets go a round or a few after it is told, as the load of
  // the machine has it.
  ASSERT_GE(status_line::shown.size(), 2u);
  for (size_t i = 0; i + 1 < status_line::shown.size(); ++i)
    EXPECT_EQ(status_line::shown[i], "Waiting for a lock in " + ix.path + "...");
  EXPECT_EQ(status_line::shown.back(), "<removed>");
  EXPECT_EQ(velt::bt::key_count(ix.f), 2);
  h.end(!status_line::shown.empty());
}

// A scan with first and next, while another process inserts, always
// delivers keys in ascending order; the last scan holds every key.
TEST(TwoProcesses, ScanWhileAnotherInserts) {
  velt::lock_retry_ms = 1;
  index_file ix(true);
  const int count = 600;
  child writer({VELT_NATIVE_HELPER, "insert", ix.path, "1", "5", std::to_string(count), "1"});
  const int segs = velt::bt::seg_count(ix.b);
  std::vector<std::vector<u8>> last;
  for (bool done = false; !done;) {
    done = writer.ready();  // one more scan after the writer has finished
    last.clear();
    u8 prev[256];
    for (int st = bfirst(ix.b); st != kBtEnd; st = bnext(ix.b)) {
      ASSERT_EQ(st, kBtOk);
      if (!last.empty()) {
        ASSERT_LT(bkeycmp(ix.b, prev, segs, ix.b->key), 0) << "after " << last.size() << " keys";
      }
      std::memcpy(prev, ix.b->key, sizeof prev);
      last.emplace_back(ix.b->key, ix.b->key + 255);
    }
  }
  EXPECT_EQ(writer.read_line(), "done");
  writer.send_line("end");
  EXPECT_EQ(writer.wait(), 0);

  std::set<velt_test::tkey> keys;
  velt_test::key_gen gen(5);
  for (int i = 0; i < count; ++i) keys.insert(gen.next());
  ASSERT_EQ(last.size(), keys.size());
  size_t i = 0;
  for (const auto &k : keys) {
    velt_test::trec r(k);
    EXPECT_TRUE(std::equal(last[i].begin(), last[i].end(), r.bytes)) << i;
    ++i;
  }
}

// A step from a position takes the other process's changes made since the
// last step, here inserts that split the page under the position and move
// the root, so that the step must search again from the new root.
TEST(TwoProcesses, AStepSeesTheChangesMadeSinceTheLastStep) {
  velt::lock_retry_ms = 1;
  index_file ix(true);
  const int count = 300;
  std::set<velt_test::tkey> keys;
  velt_test::key_gen gen(5);
  for (int i = 0; i < count; ++i) keys.insert(gen.next());
  // Two of the writer's middle keys are here first: the scan stands on the
  // lower, which the writer's splits move to another page.
  const auto mid = std::next(keys.begin(), static_cast<long>(keys.size() / 2));
  std::vector<velt_test::tkey> first(mid, std::next(mid, 2));
  for (const auto &k : first) ASSERT_EQ(binsert(ix.b, velt_test::trec(k).bytes, 16), kBtOk);
  const i32 old_root = ix.hdr_i32(kHdrKeys + kKeyRoot);
  ASSERT_EQ(bfirst(ix.b), kBtOk);
  ASSERT_TRUE(std::equal(ix.b->key, ix.b->key + 255, velt_test::trec(first[0]).bytes));

  child writer({VELT_NATIVE_HELPER, "insert", ix.path, "1", "5", std::to_string(count), "1"});
  ASSERT_EQ(writer.read_line(), "done");
  ASSERT_NE(ix.hdr_i32(kHdrKeys + kKeyRoot), old_root) << "the writer's inserts moved the root";
  size_t seen = 1;
  auto want = std::next(mid);
  for (int st = bnext(ix.b); st != kBtEnd; st = bnext(ix.b), ++want) {
    ASSERT_EQ(st, kBtOk);
    ASSERT_NE(want, keys.end());
    EXPECT_TRUE(std::equal(ix.b->key, ix.b->key + 255, velt_test::trec(*want).bytes)) << seen;
    ++seen;
  }
  EXPECT_EQ(seen, static_cast<size_t>(std::distance(mid, keys.end())));
  writer.send_line("end");
  EXPECT_EQ(writer.wait(), 0);
}

// A step that needs no lock while the pages it goes by are unchanged still
// sees another process's insert just after the position and its delete of
// the entry after that: a step inside a leaf, a step from an entry of a
// page above the leaves down to the leaf after it, and a step from the
// last entry of a leaf that the locked step before read ahead up to the
// entry after it in the page above (long keys, 7 to a page, make a tree of
// three levels).
TEST(TwoProcesses, AStepWithoutTheLockSeesAnInsertAndADeleteJustAhead) {
  velt::lock_retry_ms = 1;
  enum class from { leaf, above, leaf_end };
  for (const from where : {from::leaf, from::above, from::leaf_end}) {
    const bool above = where != from::leaf;
    SCOPED_TRACE(where == from::leaf    ? "inside a leaf"
                 : where == from::above ? "from a page above the leaves"
                                        : "from the end of a leaf read ahead");
    index_file ix(above);
    auto key = [](u32 c) { return velt_test::trec(velt_test::tkey{{'A', 'A'}, 0, c}); };
    const u32 last = above ? 400 : 40;
    for (u32 c = 10; c <= last; c += 10) ASSERT_EQ(binsert(ix.b, key(c).bytes, static_cast<i32>(16 * c)), kBtOk);
    // Steps up to the first entry whose page is above the leaves (or the
    // second entry, or the last entry of the leaf after that page's first
    // entry), each step a whole one, the next one without the lock.
    std::vector<i32> seen;
    ASSERT_EQ(bfirst(ix.b), kBtOk);
    seen.push_back(ix.b->dseek);
    const velt::bt::geom g = velt::bt::geometry(ix.b);
    bool went_by_above = false;
    auto there = [&] {
      const u8 *pg = ix.b->work.buf;
      const bool on_leaf = velt::bt::down(pg, 0, g) == 0;
      if (where == from::leaf) return seen.size() == 2;
      if (where == from::above) return !on_leaf;
      went_by_above = went_by_above || !on_leaf;
      return went_by_above && on_leaf && ix.b->place == velt::bt::count(pg) - 1;
    };
    while (!there()) {
      ASSERT_EQ(bnext(ix.b), kBtOk);
      seen.push_back(ix.b->dseek);
    }
    const u32 at = static_cast<u32>(seen.back() / 16);
    ASSERT_LT(at, last);
    child flipper(
        {VELT_NATIVE_HELPER, "flip", ix.path, above ? "1" : "0", std::to_string(at + 5), std::to_string(at + 10)});
    ASSERT_EQ(flipper.read_line(), "done");
    for (int st = bnext(ix.b); st != kBtEnd; st = bnext(ix.b)) {
      ASSERT_EQ(st, kBtOk);
      seen.push_back(ix.b->dseek);
    }
    std::vector<i32> want;
    for (u32 c = 10; c <= last; c += 10) {
      if (c == at + 10)
        want.push_back(static_cast<i32>(16 * (at + 5)));
      else
        want.push_back(static_cast<i32>(16 * c));
    }
    EXPECT_EQ(seen, want);
    flipper.send_line("end");
    EXPECT_EQ(flipper.wait(), 0);
  }
}

}  // namespace two_process_test
}  // namespace
