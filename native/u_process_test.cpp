// Native files shared between processes through the file manager: a record
// held by another process, concurrent increments under holds (of a record
// that moves with every rewrite too), held reads by key among records that
// move, exact reads while another process splits pages, two writers taking
// turns, a writer killed in the middle of its run or stopped before any one
// of its writes, a full disk, and the access and share masks of opens in
// two processes, locks taken while no other process could open a file,
// and a scan while another process adds records.
//
// Counts marked "by hand" are the figures the sharing is checked with; a
// test takes them from VELT_TEST_<NAME> and runs smaller ones by default.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <numeric>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/com.h"
#include "core/os.h"
#include "core/testing/test_files.h"
#include "core/testing/test_paths.h"
#include "fms/fm.h"
#include "fms/mm_file.h"
#include "fms/testing/fm_testing.h"
#include "native/brf.h"
#include "native/testing/native_testing.h"
#include "native/u_drv.h"
#include "native/vev_flat.h"

namespace {
namespace u_process_test {

using velt_test::child;

class UProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    velt::mm_bind();
    fm_testing::bind_disk_driver();
    ASSERT_TRUE(fm_testing::fresh_book());
    root = velt::data_root();
    velt::lock_retry_ms = 2;
    velt::bt_stat_line_point = [](const char *) {};
  }
  void TearDown() override {
    fm_testing::end_disk_files();
    velt::bt_stat_line_point = nullptr;
  }

  arb *open(const char *file, bool var = false, u8 keys = 2) {
    FDB *f = fm_testing::describe(file, keys, var ? 1 : 0);
    EXPECT_TRUE(FM_CREATE(f, com->base_scope, 10, kFoCreateOpen, 0x0F, 0x0F)) << f->status;
    return f->fi_arb ? fm_testing::open_arb(f) : nullptr;
  }
  bool read_counter(arb *a, u32 wait) {
    ut_cpy_fill(a->rec.get(), "CNTR", 20);
    a->key_num = 0;
    a->key_end = nullptr;
    a->lock_wait = wait;
    a->options = kAoEqual | kAoHold;
    return fm_read(a);
  }
  // The file opened (create: created) with full access and the share mask.
  arb *masked(const char *file, u8 share, bool create) {
    FDB *f = fm_testing::describe(file, 2);
    const u8 ok = create ? FM_CREATE(f, com->base_scope, 10, kFoCreateOpen, 0x0F, share)
                         : FM_OPEN(f, com->base_scope, 0, 0x0F, share);
    return ok ? fm_testing::open_arb(f) : nullptr;
  }
  // Whether another process opens the file and holds its counter record:
  // its exit code (3: it could not).
  int other_holds(const char *file) {
    child other({VELT_NATIVE_HELPER, "hold-rec", root, file});
    if (other.read_line() == "held") {
      other.send_line("");
      EXPECT_EQ(other.read_line(), "released");
      other.send_line("");
    }
    return other.wait();
  }
  std::string text(const arb *a) { return std::string(reinterpret_cast<const char *>(a->rec.get()), 20); }
  std::string os_path(arb *a) {
    len_str n;
    return fm_nam(a, &n) ? std::string(n.str.get(), n.len) : "";
  }
  // The first 8 characters of every record in the order of the key (no
  // more than most of them).
  std::vector<std::string> scan(arb *a, u8 key, size_t most = SIZE_MAX) {
    std::vector<std::string> out;
    a->key_num = key;
    a->options = kAoFirst;
    a->lock_wait = 0;
    if (!fm_start(a)) return out;
    while (out.size() < most) {
      a->options = 0;
      if (!fm_rdnxt(a)) break;
      out.push_back(text(a).substr(0, 8));
    }
    return out;
  }

  // Adds a record of the first len bytes of text (padded with blanks).
  bool put(arb *a, const char *text, u16 len) {
    ut_cpy_fill(a->rec.get(), text, 20);
    a->rec_len = len;
    a->options = 0;
    return fm_write(a);
  }
  // The helpers' count of the record, or -1.
  long counter(arb *a, const char *key) {
    ut_cpy_fill(a->rec.get(), key, 20);
    a->key_num = 0;
    a->key_end = nullptr;
    a->lock_wait = 0;
    a->options = kAoEqual;
    if (!fm_read(a)) return -1;
    return std::strtol(text(a).substr(4, 8).c_str(), nullptr, 10);
  }
  bool sound(arb *a) { return brfanal(os_path(a).c_str(), false) == 1; }
  void killed_writer(const char *file, bool alone);
  // The stopped writers' file: K000 .. K(n-1), variable length (8 .. 19
  // bytes, K030 then moved from 14 bytes to 15) or fixed (K030 then
  // deleted): its OS path, "" when it could not be made.
  std::string stop_template(const char *file, int n, bool var) {
    arb *a = open(file, var);
    for (int i = 0; i < n && a != nullptr; ++i) {
      char rec[32];
      std::snprintf(rec, sizeof rec, "K%03d%016d", i, i);
      if (!put(a, rec, static_cast<u16>(var ? 8 + i % 12 : 20))) return "";
    }
    if (a == nullptr) return "";
    ut_cpy_fill(a->rec.get(), "K030", 20);
    a->key_num = 0;
    a->key_end = nullptr;
    a->lock_wait = 0;
    a->options = kAoEqual | kAoHold;
    if (!fm_read(a)) return "";
    a->rec_len = 15;
    a->options = 0;
    if (!(var ? fm_rewrite(a) : fm_del(a))) return "";
    const std::string path = os_path(a);
    return FM_CLOSE(a, kAoKeepId) ? path : "";
  }

  std::string root;
};

// A count of a test: VELT_TEST_<name> when set, else the default.
int scaled(const char *name, int fallback) {
  const char *v = std::getenv((std::string("VELT_TEST_") + name).c_str());
  return v != nullptr && *v != 0 ? std::atoi(v) : fallback;
}

std::vector<std::unique_ptr<child>> spawn(int n, const std::function<std::vector<std::string>(int)> &args) {
  std::vector<std::unique_ptr<child>> kids;
  for (int i = 0; i < n; ++i) kids.push_back(std::make_unique<child>(args(i)));
  return kids;
}

void finish(std::vector<std::unique_ptr<child>> &kids) {
  for (auto &k : kids) {
    k->send_line("");
    EXPECT_EQ(k->wait(), 0);
  }
}

// The records of a data file in file order, as its bytes say.
struct dat_rec {
  i32 pos;
  u8 status;
  i32 link;
  std::string data;
};
std::vector<dat_rec> records_of(const std::string &dat) {
  const std::string bytes = velt_test::read_file(dat);
  std::vector<dat_rec> out;
  if (bytes.size() < static_cast<size_t>(kDatHdrLen)) return out;
  const auto *p = reinterpret_cast<const u8 *>(bytes.data());
  const i32 eod = static_cast<i32>(velt::get_u32le(p + 12));
  for (i32 s = kDatHdrLen; s + kRecOverhead <= eod && static_cast<size_t>(eod) <= bytes.size();) {
    const u16 len = velt::get_u16le(p + s + 2);
    out.push_back({s, p[s], static_cast<i32>(velt::get_u32le(p + s + 4)),
                   bytes.substr(static_cast<size_t>(s) + kRecHdrLen, len)});
    s += kRecOverhead + len;
  }
  return out;
}

// The active records of a data file by their first 4 bytes, each copy.
std::map<std::string, std::vector<std::string>> active_copies(const std::string &dat) {
  std::map<std::string, std::vector<std::string>> copies;
  for (const dat_rec &r : records_of(dat))
    if (r.status == 0) copies[r.data.substr(0, 4)].push_back(r.data);
  return copies;
}

// What of a data file's space is neither in use nor reusable: records
// being written that are no free record block, deleted records on no free
// chain ("" when none).
std::string space_left_over(const std::string &dat) {
  const std::vector<dat_rec> recs = records_of(dat);
  std::map<i32, const dat_rec *> at;
  for (const dat_rec &r : recs) at[r.pos] = &r;
  std::set<i32> blocks, chained;
  const std::string hdr = velt_test::read_file(dat).substr(0, 16);
  for (i32 b = static_cast<i32>(velt::get_u32le(hdr.data() + 8));
       b != 0 && at.count(b) != 0 && blocks.insert(b).second;) {
    const auto *body = reinterpret_cast<const u8 *>(at[b]->data.data());
    for (int i = 0; i < kFrbSlots; ++i)
      for (i32 d = static_cast<i32>(velt::get_u32le(body + kFrbHeads + 4 * i)); d != 0 && at.count(d) != 0;
           d = at[d]->link)
        if (!chained.insert(d).second) break;
    b = static_cast<i32>(velt::get_u32le(body));
  }
  std::string out;
  for (const dat_rec &r : recs) {
    if ((r.status & kRecDeleted) != 0 && chained.count(r.pos) == 0)
      out += " deleted off its chain at " + std::to_string(r.pos);
    if (r.status == kRecWriting && blocks.count(r.pos) == 0) out += " being written at " + std::to_string(r.pos);
  }
  return out;
}

TEST_F(UProcess, ARecordHeldByAnotherProcessComesWithItsStatusAndData) {
  arb *a = open("SHARE");
  ASSERT_TRUE(fm_testing::put(a, "CNTR00000007"));
  child holder({VELT_NATIVE_HELPER, "hold-rec", root, "SHARE"});
  ASSERT_EQ(holder.read_line(), "held");
  EXPECT_FALSE(read_counter(a, 0));
  EXPECT_EQ(a->status, kFsHeldElsewhere);
  EXPECT_EQ(text(a).substr(0, 12), "CNTR00000007");
  EXPECT_TRUE(fm_commit(0)) << "nothing is held here";
  holder.send_line("");
  ASSERT_EQ(holder.read_line(), "released");
  EXPECT_TRUE(read_counter(a, 0)) << a->status;
  holder.send_line("");
  EXPECT_EQ(holder.wait(), 0);
}

TEST_F(UProcess, ConcurrentIncrementsUnderHoldsLoseNothing) {
  constexpr int kProcesses = 3, kEach = 40;
  arb *a = open("COUNT");
  ASSERT_TRUE(fm_testing::put(a, "CNTR00000000"));
  std::vector<std::unique_ptr<child>> kids;
  for (int i = 0; i < kProcesses; ++i)
    kids.push_back(std::make_unique<child>(
        std::vector<std::string>{VELT_NATIVE_HELPER, "incr", root, "COUNT", std::to_string(kEach), "2", "0"}));
  for (auto &k : kids) EXPECT_EQ(k->read_line(), "done");
  for (auto &k : kids) {
    k->send_line("");
    EXPECT_EQ(k->wait(), 0);
  }
  ASSERT_TRUE(read_counter(a, 0)) << a->status;
  EXPECT_EQ(text(a).substr(4, 8), "00000120");
  fm_release(a);
}

// Eight processes at the default lock timing; every rewrite changes the
// record's length, so it moves to other space each time (by hand: 8 x 500,
// 10 runs).
TEST_F(UProcess, HeldIncrementsOfARecordThatMovesWithEveryRewriteLoseNothing) {
  const int each = scaled("INCREMENTS", 500);
  arb *a = open("MOVING", true);
  ASSERT_TRUE(put(a, "CNTR00000000", 12));
  auto kids = spawn(8, [&](int) {
    return std::vector<std::string>{VELT_NATIVE_HELPER, "incr", root, "MOVING", std::to_string(each), "1000", "1"};
  });
  for (auto &k : kids) EXPECT_EQ(k->read_line(), "done");
  finish(kids);
  EXPECT_EQ(counter(a, "CNTR"), 8L * each);
  EXPECT_TRUE(sound(a));
}

// Four processes hold and rewrite three records that move with every
// rewrite; a held read by key returns the record asked for, always (by
// hand: 4 x 5,000 cycles).
TEST_F(UProcess, HeldReadsByKeyReturnTheRecordAskedWhileRecordsMove) {
  const int each = scaled("CYCLES", 800);
  arb *a = open("PICK", true);
  for (const char *r : {"REC000000000", "REC100000000", "REC200000000"}) ASSERT_TRUE(put(a, r, 12));
  auto kids = spawn(4, [&](int i) {
    return std::vector<std::string>{VELT_NATIVE_HELPER,    "pick", root, "PICK", std::to_string(each),
                                    std::to_string(11 + i)};
  });
  for (auto &k : kids) EXPECT_EQ(k->read_line(), "done 0");
  finish(kids);
  EXPECT_EQ(counter(a, "REC0") + counter(a, "REC1") + counter(a, "REC2"), 4L * each);
  EXPECT_TRUE(sound(a));
}

// Record i of a file whose keys the helpers' adds ("put" with step 2 from
// 1) fall between: "E", the base-36 digits of 2i, and i.
std::string even_rec(int i) {
  static const char digits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  const int k = 2 * i;
  char rec[21];
  std::snprintf(rec, sizeof rec, "E%c%c%c%016d", digits[k / 1296 % 36], digits[k / 36 % 36], digits[k % 36], i);
  return rec;
}

// One process adds records among the existing keys (splitting the pages
// the readers search) while two others read existing keys by exact key:
// no read misses (by hand: 20,000 existing, 15,000 added, 300,000 reads
// each).
TEST_F(UProcess, ExactReadsMissNothingWhileAnotherProcessSplitsPages) {
  const int existing = scaled("EXISTING", 4000), added = scaled("ADDED", 3000), reads = scaled("READS", 30000);
  arb *a = open("LOOKUP");
  for (int i = 0; i < existing; ++i) {
    ASSERT_TRUE(fm_testing::put(a, even_rec(i).c_str()));
  }
  child writer({VELT_NATIVE_HELPER, "put", root, "LOOKUP", "E", std::to_string(added), "2", "1"});
  auto readers = spawn(2, [&](int i) {
    return std::vector<std::string>{
        VELT_NATIVE_HELPER,   "lookup", root, "LOOKUP", std::to_string(reads), std::to_string(existing),
        std::to_string(7 + i)};
  });
  ASSERT_EQ(writer.read_line(), "ready");
  for (auto &r : readers) ASSERT_EQ(r->read_line(), "ready");
  writer.send_line("go");
  for (auto &r : readers) r->send_line("go");
  for (auto &r : readers) EXPECT_EQ(r->read_line(), "misses 0");
  EXPECT_EQ(writer.read_line(), "done");
  finish(readers);
  writer.send_line("");
  EXPECT_EQ(writer.wait(), 0);
  EXPECT_EQ(static_cast<int>(scan(a, 0).size()), existing + added);
}

// A scan in key order while another process adds records between the
// file's own (splitting its pages as it goes) returns each record that was
// there before it began, whole, and its keys ascend; so does every scan
// until the adds are done.
TEST_F(UProcess, AScanWhileAnotherProcessAddsReturnsEveryRecordThatWasThere) {
  const int existing = scaled("EXISTING", 3000), added = scaled("ADDED", 3000);
  arb *a = open("SCANNED");
  std::set<std::string> before;
  for (int i = 0; i < existing; ++i) {
    const std::string rec = even_rec(i);
    ASSERT_TRUE(fm_testing::put(a, rec.c_str()));
    before.insert(rec);
  }
  child writer({VELT_NATIVE_HELPER, "put", root, "SCANNED", "E", std::to_string(added), "2", "1"});
  ASSERT_EQ(writer.read_line(), "ready");
  writer.send_line("go");
  int scans = 0;
  for (bool done = false; !done; ++scans) {
    done = writer.ready();  // one more scan once the adds are done
    std::set<std::string> seen;
    std::string prev;
    a->key_num = 0;
    a->options = kAoFirst;
    a->lock_wait = 0;
    ASSERT_TRUE(fm_start(a)) << a->status;
    for (;;) {
      a->options = 0;
      if (!fm_rdnxt(a)) break;
      const std::string t = text(a);
      ASSERT_LT(prev, t) << "scan " << scans;
      prev = t;
      seen.insert(t);
    }
    ASSERT_EQ(a->status, kFsEof) << "scan " << scans;
    std::vector<std::string> missed;
    std::set_difference(before.begin(), before.end(), seen.begin(), seen.end(), std::back_inserter(missed));
    ASSERT_EQ(missed, std::vector<std::string>{}) << "scan " << scans;
    if (done) {
      EXPECT_EQ(static_cast<int>(seen.size()), existing + added);
    }
  }
  EXPECT_EQ(writer.read_line(), "done");
  writer.send_line("");
  EXPECT_EQ(writer.wait(), 0);
}

// A scan's step to the next record of the leaf it stands on, which takes
// no lock while the leaf is unchanged in the file, sees what another
// process changed in that leaf between two steps: an add just after the
// record the scan stands on, and the delete of the record after that.
TEST_F(UProcess, AScanStepSeesAnAddAndADeleteJustAheadInItsLeaf) {
  for (const bool var : {false, true}) {
    const char *file = var ? "AHEADV" : "AHEAD";
    SCOPED_TRACE(file);
    arb *a = open(file, var);
    ASSERT_NE(a, nullptr);
    for (const char *r : {"K010", "K020", "K030", "K040", "K050", "K060"}) ASSERT_TRUE(put(a, r, 20));
    child other({VELT_NATIVE_HELPER, "change", root, file, var ? "1" : "0", "2"});
    ASSERT_EQ(other.read_line(), "ready");
    a->key_num = 0;
    a->options = kAoFirst;
    a->lock_wait = 0;
    ASSERT_TRUE(fm_start(a)) << a->status;
    std::vector<std::string> seen;
    for (a->options = 0; seen.size() < 2 && fm_rdnxt(a); a->options = 0) seen.push_back(text(a).substr(0, 4));
    for (const char *line : {"put K025", "del K030"}) {
      other.send_line(line);
      ASSERT_EQ(other.read_line(), "done") << line;
    }
    for (a->options = 0; fm_rdnxt(a); a->options = 0) seen.push_back(text(a).substr(0, 4));
    EXPECT_EQ(a->status, kFsEof);
    EXPECT_EQ(seen, (std::vector<std::string>{"K010", "K020", "K025", "K040", "K050", "K060"}));
    other.send_line("");
    EXPECT_EQ(other.wait(), 0);
  }
}

// A scan over records that lie far apart in the data file, whose steps
// come slowly (as from a disk, where it asks the system for each leaf's
// pages as it enters the leaf), still reads each record at its own step: a
// record of the leaf that another process rewrote after the scan entered
// the leaf comes as it now is.
TEST_F(UProcess, ASlowScanReadsEachRecordAsItIsAtItsStep) {
  arb *a = open("SLOWSCAN");
  ASSERT_NE(a, nullptr);
  // Keys in a shuffled order: a leaf's records lie all over the file.
  constexpr int kRecs = 20000;
  std::vector<int> order(kRecs);
  std::iota(order.begin(), order.end(), 0);
  std::shuffle(order.begin(), order.end(), std::mt19937(3));
  auto key = [](int i) {
    char k[5];
    std::snprintf(k, sizeof k, "%04X", i);
    return std::string(k);
  };
  for (int i : order) ASSERT_TRUE(put(a, (key(i) + "-OLD").c_str(), 20));
  child other({VELT_NATIVE_HELPER, "change", root, "SLOWSCAN", "0", "2"});
  ASSERT_EQ(other.read_line(), "ready");
  a->key_num = 0;
  a->options = kAoFirst;
  a->lock_wait = 0;
  ASSERT_TRUE(fm_start(a)) << a->status;
  int n = 0;
  std::vector<std::string> changed;
  for (a->options = 0; fm_rdnxt(a); a->options = 0, ++n) {
    ASSERT_EQ(text(a).substr(0, 4), key(n));
    if (n == 3000 || n == 3001) changed.push_back(text(a).substr(0, 8));
    if (n < 3000) {
      // Each step well beyond a read out of memory.
      std::this_thread::sleep_for(std::chrono::microseconds(40));
    } else if (n == 3000) {
      other.send_line("set " + key(3001) + "-NEW");
      ASSERT_EQ(other.read_line(), "done");
    } else if (n == 3001) {
      break;
    }
  }
  EXPECT_EQ(changed, (std::vector<std::string>{key(3000) + "-OLD", key(3001) + "-NEW"}));
  other.send_line("");
  EXPECT_EQ(other.wait(), 0);
  EXPECT_TRUE(FM_CLOSE(a, 0));
}

// A scan's read next that asks for a hold takes it, so that another
// process cannot hold the record the scan stands on (in hold mode or not);
// the plain read next after it, or after a held read, lets it go.
TEST_F(UProcess, AScanHoldsTheRecordItReadsHeldAndItsNextPlainStepLetsItGo) {
  arb *a = open("SCANHOLD");
  ASSERT_NE(a, nullptr);
  for (const char *r : {"A010", "CNTR00000007", "K010", "K020"}) ASSERT_TRUE(put(a, r, 20));
  for (const u16 hold : {u16{kAoHold | kAoHoldMode}, u16{kAoHold}}) {
    SCOPED_TRACE(hold);
    a->key_num = 0;
    a->options = kAoFirst;
    a->lock_wait = 0;
    ASSERT_TRUE(fm_start(a)) << a->status;
    struct {
      u16 options;
      const char *key;
      int other;  // other_holds of the counter once the step read the key
    } steps[] = {{0, "A010", 0}, {hold, "CNTR", 3}, {0, "K010", 0}};
    for (const auto &st : steps) {
      SCOPED_TRACE(st.key);
      a->options = st.options;
      ASSERT_TRUE(fm_rdnxt(a)) << a->status;
      EXPECT_EQ(text(a).substr(0, 4), st.key);
      EXPECT_EQ(other_holds("SCANHOLD"), st.other);
    }
  }
  ASSERT_TRUE(read_counter(a, 0)) << a->status;
  EXPECT_EQ(other_holds("SCANHOLD"), 3);
  a->options = 0;
  ASSERT_TRUE(fm_rdnxt(a)) << a->status;
  EXPECT_EQ(text(a).substr(0, 4), "K010");
  EXPECT_EQ(other_holds("SCANHOLD"), 0);
  EXPECT_TRUE(FM_CLOSE(a, 0));
}

// The keys (first 4 bytes) of the records another process's changes left,
// as this process reads them after each change: from the first record by
// either key, from a start at or after a key value (the key's bytes of the
// record given, blanks elsewhere), and by exact key; in a file without keys
// in the order of the records. The changes start from a file empty when
// this process first looked at it, empty it again after it held records,
// and grow it past the pages (and the mappings of the files) this process
// saw; with records of a fixed or a variable length.
TEST_F(UProcess, ReadsSeeWhatAnotherProcessAddedToAFileThisOneSawEmpty) {
  // Record i of an add of letter L: key "L" and 3 base-36 digits of i,
  // second key "Z" and 3 digits descending from "ZZZ".
  auto rec_of = [](char letter, int i) {
    static const char digits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    const int k = 1679615 - i;
    return std::string{letter, digits[i / 1296 % 36], digits[i / 36 % 36], digits[i % 36],
                       'Z',    digits[k / 1296 % 36], digits[k / 36 % 36], digits[k % 36]};
  };
  struct layout {
    const char *file;
    bool var;
    u8 keys;
  };
  for (const layout &l : {layout{"GROWN", false, 2}, layout{"GROWNV", true, 2}, layout{"GROWNS", false, 0}}) {
    SCOPED_TRACE(l.file);
    arb *a = open(l.file, l.var, l.keys);
    ASSERT_NE(a, nullptr);
    child other({VELT_NATIVE_HELPER, "change", root, l.file, l.var ? "1" : "0", std::to_string(l.keys)});
    ASSERT_EQ(other.read_line(), "ready");
    auto keys = [&](u8 key, const std::string &from) {
      std::vector<std::string> out;
      a->key_num = key;
      a->key_end = nullptr;
      a->lock_wait = 0;
      if (from.empty()) {
        a->options = kAoFirst;
      } else {
        ut_cpy_fill(a->rec.get(), "", 20);
        std::memcpy(a->rec.get() + (key == 0 ? 0 : 4), from.data(), 4);
        a->options = 0;
      }
      if (!fm_start(a)) return std::vector<std::string>{"start failed " + std::to_string(a->status)};
      for (a->options = 0; fm_rdnxt(a); a->options = 0) out.push_back(text(a).substr(0, 4));
      if (a->status != kFsEof) out.push_back("read failed " + std::to_string(a->status));
      return out;
    };
    std::vector<std::string> held;  // the records' first 8 bytes, in key (or file) order
    auto check = [&](const std::string &step) {
      SCOPED_TRACE(step);
      std::vector<std::string> by_first, by_second;
      for (const std::string &r : held) by_first.push_back(r.substr(0, 4));
      EXPECT_EQ(keys(0, ""), by_first);
      if (l.keys == 0) return;
      std::vector<std::string> sorted = held;
      std::sort(sorted.begin(), sorted.end(),
                [](const std::string &x, const std::string &y) { return x.substr(4) + x < y.substr(4) + y; });
      for (const std::string &r : sorted) by_second.push_back(r.substr(0, 4));
      EXPECT_EQ(keys(2, ""), by_second);
      EXPECT_EQ(keys(0, "0"), by_first);
      EXPECT_EQ(keys(2, "A"), by_second);
      if (held.empty()) return;
      const size_t mid = held.size() / 2;
      EXPECT_EQ(keys(0, held[mid].substr(0, 4)), std::vector<std::string>(by_first.begin() + mid, by_first.end()));
      EXPECT_EQ(keys(2, sorted[mid].substr(4, 4)), std::vector<std::string>(by_second.begin() + mid, by_second.end()));
      EXPECT_EQ(counter(a, held[mid].c_str()), 0) << "by exact key";
    };
    check("before any change");
    struct change {
      const char *line;
      char letter;
      int count;  // added; 0 empties the file
    };
    for (const change &c : {change{"add A 3", 'A', 3}, change{"empty", 0, 0}, change{"add B 2", 'B', 2},
                            change{"add C 2000", 'C', 2000}, change{"empty", 0, 0}, change{"add D 1", 'D', 1}}) {
      if (c.count == 0 && l.keys == 0) continue;  // only a keyed file is emptied whole
      other.send_line(c.line);
      ASSERT_EQ(other.read_line(), "done") << c.line;
      if (c.count == 0) held.clear();
      for (int i = 0; i < c.count; ++i) held.push_back(rec_of(c.letter, i));
      if (l.keys != 0) std::sort(held.begin(), held.end());
      check(c.line);
    }
    other.send_line("");
    EXPECT_EQ(other.wait(), 0);
    EXPECT_TRUE(sound(a));
  }
}

// Sets the helpers of "make" going at once and lets them end: how many
// of them made the file (the others found it made).
int made_by(std::vector<std::unique_ptr<child>> &kids) {
  for (auto &k : kids) EXPECT_EQ(k->read_line(), "ready");
  for (auto &k : kids) k->send_line("go");
  int made = 0;
  for (auto &k : kids) {
    const std::string said = k->read_line();
    EXPECT_TRUE(said == "made" || said == "found") << said;
    made += said == "made";
    EXPECT_EQ(k->read_line(), "done");
  }
  finish(kids);
  return made;
}

// Processes that create one new file at the same moment share it: each
// finds it made or makes it, none makes it over another's records, and the
// file holds every record of them all.
TEST_F(UProcess, ProcessesCreatingOneFileAtOnceKeepEveryRecord) {
  const int each = 40;
  for (const char *name : {"MADE1", "MADE2", "MADE3", "MADE4", "MADE5"}) {
    SCOPED_TRACE(name);
    auto kids = spawn(6, [&](int i) {
      return std::vector<std::string>{
          VELT_NATIVE_HELPER, "make", root, name, std::string(1, static_cast<char>('A' + i)), std::to_string(each)};
    });
    EXPECT_EQ(made_by(kids), 1);
    arb *a = open(name);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(static_cast<int>(scan(a, 0).size()), 6 * each);
    EXPECT_TRUE(sound(a));
  }
}

// Processes that each create a new file if it is missing and add one
// record to it at once: one of them makes it, the others are told it
// existed, every record is kept and the file is sound.
TEST_F(UProcess, ProcessesCreatingOneFileAtOnceForOneRecordEachKeepThemAll) {
  const int rounds = scaled("CREATE_ROUNDS", 30);
  for (int round = 0; round < rounds; ++round) {
    const std::string name = "ONE" + std::to_string(round);
    SCOPED_TRACE(name);
    auto kids = spawn(8, [&](int i) {
      return std::vector<std::string>{
          VELT_NATIVE_HELPER, "make", root, name, std::string(1, static_cast<char>('A' + i)), "1"};
    });
    EXPECT_EQ(made_by(kids), 1);
    arb *a = open(name.c_str());
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(scan(a, 0).size(), 8u);
    EXPECT_TRUE(sound(a));
    FM_CLOSE(a, 0);
  }
}

// Two processes taking the byte lock the data file's header lock and
// every record hold go through take turns: while one holds it and the
// other waits for it, the waiting one has it next, however the scheduler
// runs them. Holding the lock, a writer waits for the other's note that it
// has its place in the lock's queue (or has taken all its turns), and says
// whether it had; a turn with a waiter followed by the holder's own next
// turn is a turn taken out of order. A waiting round that runs out (the
// deadlock guard) may give the lock up, so a few are allowed (by hand:
// 20,000 each).
TEST_F(UProcess, TwoWritersTakeTurns) {
  const int each = scaled("EACH", 5000);
  const std::string path = root + "/turns.txt";
  { std::ofstream touch(path); }
  for (const char *w : {".A", ".B"}) {
    std::filesystem::remove(path + w);
    ASSERT_EQ(::mkfifo((path + w).c_str(), 0600), 0) << path + w;
  }
  auto kids = spawn(2, [&](int i) {
    return std::vector<std::string>{VELT_NATIVE_HELPER,  "turns", path, i == 0 ? "A" : "B", i == 0 ? "B" : "A",
                                    std::to_string(each)};
  });
  for (auto &k : kids) ASSERT_EQ(k->read_line(), "ready");
  for (auto &k : kids) k->send_line("go");
  for (auto &k : kids) EXPECT_EQ(k->read_line(), "done");
  finish(kids);
  const std::string turns = velt_test::read_file(path);
  ASSERT_EQ(turns.size(), 4u * each);
  int waited = 0, out_of_order = 0;
  for (size_t i = 0; i + 2 < turns.size(); i += 2) {
    if (turns[i + 1] != '1') continue;
    ++waited;
    if (turns[i + 2] == turns[i]) ++out_of_order;
  }
  // Each writer waits for the other at each turn until the other is done:
  // the writers ran side by side for all but the last turns.
  EXPECT_GE(waited, each);
  EXPECT_LE(out_of_order, waited / 1000) << "turns out of order in " << waited << " turns with a waiter";
}

// A rewrite (to space appended or reused), an insert (likewise) and a
// delete of a variable-length record, the writer ending before its first,
// second, ... write, with the file shared and with the file its alone
// (whose writes inside the files go into their mappings): after each, the
// file opens, its keys rebuild, the verifier calls it sound and every
// record is there exactly once, the old or the new one.
TEST_F(UProcess, AWriterStoppedBeforeAnyOfItsWritesLeavesOneCopyOfEveryRecord) {
  // The template: K000 .. K167 of lengths 8 .. 19, K030 moved from 14
  // bytes to 15, so that space of 14 bytes is free; key 0's root leaf holds
  // one entry fewer than it can, so that an insert splits it.
  constexpr int kRecords = 168;
  std::string tmpl;
  tmpl = stop_template("STOPS", kRecords, true);
  ASSERT_FALSE(tmpl.empty());
  const std::string dir = tmpl.substr(0, tmpl.rfind('/') + 1);
  struct {
    const char *op, *target, *after;  // the changed record and its new data
    int len;
  } cases[] = {
      {"rewrite-append", "K010", "K010NNNNNNNNNNNNNNNN", 20},
      {"rewrite-reuse", "K011", "K011NNNNNNNNNN", 14},
      {"insert-append", "K500", "K500NNNNNNNNNNNNNNNN", 20},
      {"insert-reuse", "K501", "K501NNNNNNNNNN", 14},
      {"delete", "K020", "", 0},
  };
  int file_no = 0;
  constexpr size_t kCases = std::size(cases);
  for (size_t run = 0; run < 2 * kCases; ++run) {
    const auto &c = cases[run % kCases];
    const bool alone = run >= kCases;
    bool done = false;
    for (int n = 1; !done && n < 100; ++n) {
      char name[9];
      std::snprintf(name, sizeof name, "ST%04d", ++file_no % 10000);
      for (const char *ext : {".dat", ".key"}) std::filesystem::copy_file(tmpl + ext, dir + name + ext);
      std::vector<std::string> args{VELT_NATIVE_HELPER, "stop", root, name, c.op, std::to_string(n)};
      if (alone) args.push_back("alone");
      child w(args);
      done = w.read_line() == "done";
      const int code = w.wait();
      ASSERT_EQ(code, done ? 0 : 7) << c.op << " " << n << (alone ? " alone" : "");
      SCOPED_TRACE(std::string(c.op) + " stopped before write " + std::to_string(n) + (done ? " (none)" : "") +
                   (alone ? ", the file alone" : ""));
      // It opens as it is, with no step by hand, and each key serves every
      // record but the changed one; a key leads to its own record or to
      // none. It opens again with its keys built from the data.
      FDB *f = fm_testing::describe(name, 2, 1);
      ASSERT_TRUE(FM_OPEN(f, com->base_scope, 0, 0x0F, 0x0F)) << f->status;
      arb *before = fm_testing::open_arb(f);
      // The changed record too, when it is rewritten (old or new); an add
      // or a delete leaves it under every key or under none.
      std::set<std::string> by2;
      for (const std::string &r : scan(before, 2)) by2.insert(r.substr(0, 4));
      for (int i = 0; i <= kRecords; ++i) {
        char key[16];
        std::snprintf(key, sizeof key, "K%03d", i);
        if (i == kRecords) std::snprintf(key, sizeof key, "%s", c.target);
        const bool may_go = key == std::string(c.target) && (c.op[0] == 'i' || c.op[0] == 'd');
        const bool by0 = counter(before, key) >= 0;
        if (by0) {
          EXPECT_EQ(text(before).substr(0, 4), key);
        }
        EXPECT_TRUE(by0 || may_go) << key << " by key 0";
        EXPECT_EQ(by2.count(key) == 1, by0) << key << " by key 2";
      }
      EXPECT_TRUE(FM_CLOSE(before, kAoKeepId));
      std::remove((dir + name + ".key").c_str());
      f = fm_testing::describe(name, 2, 1);
      ASSERT_TRUE(FM_OPEN(f, com->base_scope, 0, 0x0F, 0x0F)) << f->status;
      arb *a = fm_testing::open_arb(f);
      EXPECT_TRUE(sound(a));
      // No space left being written but free record blocks, no deleted
      // record off its chain; every record once, the changed one old or new
      // (or gone, for the delete; or not yet there, for the insert).
      EXPECT_EQ(space_left_over(dir + name + ".dat"), "");
      std::map<std::string, std::vector<std::string>> copies = active_copies(dir + name + ".dat");
      for (int i = 0; i < kRecords; ++i) {
        char key[16];
        std::snprintf(key, sizeof key, "K%03d", i);
        if (key == std::string(c.target)) continue;
        EXPECT_EQ(copies[key].size(), 1u) << key;
      }
      const std::vector<std::string> &t = copies[c.target];
      const bool insert = c.op[0] == 'i', del = c.op[0] == 'd';
      ASSERT_LE(t.size(), 1u);
      if (t.empty()) {
        EXPECT_TRUE(insert || del);
      } else if (t[0] != c.after) {
        EXPECT_FALSE(insert);
        EXPECT_EQ(t[0].substr(4, 16).find('N'), std::string::npos) << t[0];
      }
      if (done) {
        EXPECT_EQ(t.empty() ? "" : t[0], std::string(c.after));
      }
      // The keys lead to the same records.
      size_t active = 0;
      for (const auto &[key, v] : copies) active += v.size();
      EXPECT_EQ(scan(a, 0).size(), active);
      EXPECT_TRUE(FM_CLOSE(a, kAoKeepId));
    }
    EXPECT_TRUE(done) << c.op << (alone ? " alone" : "");
  }
}

// The kill and fault table: each change (insert, rewrite, delete; variable
// and fixed length) with the writer killed before its first, second, ...
// write, or with that write failing, with and without another process
// holding the pair open across the kill and the next open. That open, with
// no step by hand, puts back what the killed change wrote (its journal); a
// change that fails puts it back itself. Either way the pair verifies
// sound (no duplicate separator, no entry out of step), each key serves
// every record once, and the changed record is the old one, or the new one
// once the change has ended. With no other process the data file is again
// the bytes it was; the other process goes on writing.
TEST_F(UProcess, AChangeKilledOrFailedAtAnyOfItsWritesIsPutBackWhole) {
  constexpr int kRecords = 168;
  // Variable length: K000 .. K167 of lengths 8 .. 19, K030 moved from 14
  // bytes to 15 (so that space of 14 bytes is free). Fixed length: the
  // same keys, 20 bytes each, K030 deleted (its place free). Key 0's root
  // leaf holds one entry fewer than it can, so that an insert splits it.
  // A third: the variable-length one with K500 added, which split key 0's
  // root leaf in two, so that a delete there balances the tree.
  std::string tmpl[3] = {stop_template("KILLF", kRecords, false), stop_template("KILLV", kRecords, true),
                         stop_template("KILLS", kRecords, true)};
  ASSERT_FALSE(tmpl[0].empty() || tmpl[1].empty() || tmpl[2].empty());
  {
    arb *a = open("KILLS", true);
    ASSERT_TRUE(put(a, "K500SSSSSSSSSSSSSSSS", 20));
    EXPECT_TRUE(FM_CLOSE(a, kAoKeepId));
  }
  const std::string dir = tmpl[0].substr(0, tmpl[0].rfind('/') + 1);
  struct {
    const char *op;
    int from;                    // the template
    const char *target, *after;  // the changed record and its new data
  } cases[] = {
      {"insert-append", 1, "K500", "K500NNNNNNNNNNNNNNNN"},
      {"insert-reuse", 1, "K501", "K501NNNNNNNNNN"},
      {"rewrite-append", 1, "K010", "K010NNNNNNNNNNNNNNNN"},
      {"rewrite-reuse", 1, "K011", "K011NNNNNNNNNN"},
      {"rewrite-place", 1, "K012", "K012NNNN"},
      {"delete", 1, "K020", ""},
      {"delete", 2, "K020", ""},
      {"insert-append", 0, "K500", "K500NNNNNNNNNNNNNNNN"},
      {"rewrite-place", 0, "K012", "K012NNNNNNNNNNNNNNNN"},
      {"delete", 0, "K020", ""},
  };
  int file_no = 0;
  int undone = 0;
  for (int run = 0; run < 4; ++run) {
    const bool holder = run % 2 == 1, fault = run >= 2;
    for (const auto &c : cases) {
      const bool var = c.from != 0;
      const std::string &from = tmpl[c.from];
      bool done = false;
      for (int n = 1; !done && n < 100; ++n) {
        char name[9];
        std::snprintf(name, sizeof name, "KL%04d", ++file_no % 10000);
        for (const char *ext : {".dat", ".key"}) std::filesystem::copy_file(from + ext, dir + name + ext);
        SCOPED_TRACE(std::string(c.op) + (var ? " variable" : " fixed") +
                     (fault ? " failed at write " : " killed before write ") + std::to_string(n) +
                     (holder ? ", another process holding the pair" : ""));
        std::unique_ptr<child> other;
        if (holder) {
          other = std::make_unique<child>(
              std::vector<std::string>{VELT_NATIVE_HELPER, "change", root, name, var ? "1" : "0", "2"});
          ASSERT_EQ(other->read_line(), "ready");
        }
        std::vector<std::string> args{VELT_NATIVE_HELPER, "stop", root, name, c.op, std::to_string(n)};
        if (!var) args.push_back("fixed");
        if (fault) args.push_back("fail");
        child w(args);
        const std::string said = w.read_line();
        done = said == "done";
        ASSERT_EQ(w.wait(), done || fault ? 0 : 7) << said;
        velt_test::soft_errors soft;
        FDB *f = fm_testing::describe(name, 2, var ? 1 : 0);
        ASSERT_TRUE(FM_OPEN(f, com->base_scope, 0, 0x0F, 0x0F)) << f->status;
        arb *a = fm_testing::open_arb(f);
        for (const std::string &t : soft.texts)
          if (t.find("a change stopped part way was undone from its journal") != std::string::npos) ++undone;
        EXPECT_TRUE(sound(a));
        EXPECT_EQ(space_left_over(dir + name + ".dat"), "");
        std::map<std::string, std::vector<std::string>> copies = active_copies(dir + name + ".dat");
        for (int i = 0; i < kRecords; ++i) {
          char key[16];
          std::snprintf(key, sizeof key, "K%03d", i);
          const bool gone = i == 30 && !var;
          if (key != std::string(c.target)) {
            EXPECT_EQ(copies.count(key) != 0 ? copies[key].size() : 0u, gone ? 0u : 1u) << key;
          }
        }
        const std::vector<std::string> t = copies.count(c.target) != 0 ? copies[c.target] : std::vector<std::string>{};
        const bool insert = c.op[0] == 'i', del = c.op[0] == 'd';
        ASSERT_LE(t.size(), 1u);
        // Old (the record as it was, or none for an insert) until the
        // change has ended, new after.
        if (done) {
          EXPECT_EQ(t.empty() ? "" : t[0], std::string(c.after));
        } else {
          EXPECT_EQ(t.empty(), insert);
          if (!t.empty()) {
            EXPECT_EQ(t[0].substr(4, 16).find('N'), std::string::npos) << t[0];
          }
        }
        if (done && del) {
          EXPECT_TRUE(t.empty());
        }
        // Each key serves every active record once, and a key leads to its
        // own record.
        size_t active = 0;
        for (const auto &[key, v] : copies) active += v.size();
        std::vector<std::string> by0 = scan(a, 0), by2 = scan(a, 2);
        EXPECT_EQ(by0.size(), active);
        EXPECT_EQ(by2.size(), active);
        EXPECT_EQ(std::set<std::string>(by0.begin(), by0.end()).size(), active);
        for (const auto &[key, v] : copies) {
          EXPECT_GE(counter(a, key.c_str()), 0) << key;
          EXPECT_EQ(text(a).substr(0, 4), key);
        }
        if (!done && !holder) {
          EXPECT_TRUE(velt_test::read_file(dir + name + ".dat") == velt_test::read_file(from + ".dat"));
        }
        EXPECT_TRUE(FM_CLOSE(a, kAoKeepId));
        if (holder) {
          other->send_line("put K999ZZZZ");
          EXPECT_EQ(other->read_line(), "done");
          other->send_line("");
          EXPECT_EQ(other->wait(), 0);
        }
      }
      EXPECT_TRUE(done);
    }
  }
  // Kills fell where the journal held a change.
  EXPECT_GT(undone, 0);
}

// A whole build of a file of 5 records "A..." into one of 7 records
// "B...", the builder ending before its first, second, ... rename or
// removal of a file: the next open finds the file whole, the old records
// or the new ones; the next build after it ends with its own records, and
// no old records are left in a side file.
TEST_F(UProcess, ABuildStoppedInItsSwapLeavesTheOldFileOrTheNewOneWhole) {
  const auto build = [this](const char *name, const char *letter, const char *count, int stop) {
    child b({VELT_NATIVE_HELPER, "swap", root, name, letter, count, std::to_string(stop)});
    const bool done = b.read_line() == "done";
    EXPECT_EQ(b.wait(), done ? 0 : 7) << stop;
    return done;
  };
  // The first letters of the file's records, its directory in *dir.
  const auto letters = [this](const char *name, std::string *dir) {
    FDB *f = fm_testing::describe(name, 2);
    if (!FM_OPEN(f, com->base_scope, 0, 0x0F, 0x0F)) return "#" + std::to_string(f->status);
    arb *a = fm_testing::open_arb(f);
    std::string out;
    for (const std::string &r : scan(a, 0)) out += r[0];
    const std::string path = os_path(a);
    *dir = path.substr(0, path.rfind('/'));
    EXPECT_TRUE(FM_CLOSE(a, kAoKeepId));
    return out;
  };
  bool done = false;
  std::string dir;
  for (int n = 1; !done && n < 40; ++n) {
    char name[16];
    std::snprintf(name, sizeof name, "SW%04d", n);
    ASSERT_TRUE(build(name, "A", "5", 0));
    done = build(name, "B", "7", n);
    SCOPED_TRACE("stopped before name change " + std::to_string(n) + (done ? " (none)" : ""));
    const std::string after = letters(name, &dir);
    EXPECT_TRUE(after == "AAAAA" || after == "BBBBBBB") << after;
    if (done) {
      EXPECT_EQ(after, "BBBBBBB");
    }
    ASSERT_TRUE(build(name, "C", "3", 0));
    EXPECT_EQ(letters(name, &dir), "CCC");
  }
  EXPECT_TRUE(done);
  for (const auto &e : std::filesystem::directory_iterator(dir)) {
    const std::string file = e.path().filename().string();
    EXPECT_FALSE(file[0] == '%' && e.path().extension() == ".dat") << file;
  }
}

// An open that finds a swap half done (the old file aside, the new one not
// yet under the name) ends it only onto a free name: when the process whose
// swap it is puts its new file there first, the open leaves it and never
// puts the old file back over it.
TEST_F(UProcess, AnOpenEndingAStoppedSwapNeverUndoesOneItsProcessFinished) {
  const auto build = [this](const char *name, const char *letter, const char *count, int stop) {
    child b({VELT_NATIVE_HELPER, "swap", root, name, letter, count, std::to_string(stop)});
    const bool done = b.read_line() == "done";
    b.wait();
    return done;
  };
  std::string dir;
  const auto with = [&dir](char first, const char *ext) {
    for (const auto &e : std::filesystem::directory_iterator(dir)) {
      const std::string f = e.path().filename().string();
      if (f[0] == first && e.path().extension() == ext) return e.path().string();
    }
    return std::string();
  };
  static std::string built, here;
  bool met = false;
  for (int n = 1; !met && n < 40; ++n) {
    char name[16];
    std::snprintf(name, sizeof name, "SR%04d", n);
    ASSERT_TRUE(build(name, "A", "5", 0));
    for (const auto &e : std::filesystem::recursive_directory_iterator(root))
      if (e.path().filename() == std::string(name) + ".dat") dir = e.path().parent_path().string();
    ASSERT_FALSE(dir.empty());
    if (build(name, "B", "7", n)) break;
    here = dir + "/" + name;
    built = with('~', ".dat");
    if (std::filesystem::exists(here + ".dat") || built.empty() || with('%', ".dat").empty()) continue;
    met = true;
    // The swap's own process ends it just before the open's first rename.
    velt::vev_name_fault_point = [](const char *) {
      velt::vev_name_fault_point = nullptr;
      const std::string stem = built.substr(0, built.size() - 4);
      std::rename((stem + ".key").c_str(), (here + ".key").c_str());
      std::rename(built.c_str(), (here + ".dat").c_str());
    };
    FDB *f = fm_testing::describe(name, 2);
    const bool opened = FM_OPEN(f, com->base_scope, 0, 0x0F, 0x0F) != 0;
    velt::vev_name_fault_point = nullptr;
    ASSERT_TRUE(opened) << f->status;
    arb *a = fm_testing::open_arb(f);
    std::string out;
    for (const std::string &r : scan(a, 0)) out += r[0];
    EXPECT_EQ(out, "BBBBBBB");
    EXPECT_TRUE(FM_CLOSE(a, kAoKeepId));
  }
  EXPECT_TRUE(met) << "no stop left the old file aside and the new one unnamed";
}

// A writer of the file (alone: opened with share mask 0) killed after 300
// records: none of the records whose write returned is lost.
void UProcess::killed_writer(const char *file, bool alone) {
  {
    arb *a = open(file);
    ASSERT_NE(a, nullptr);
    EXPECT_TRUE(FM_CLOSE(a, 0));
  }
  std::set<std::string> written;
  {
    std::vector<std::string> args{VELT_NATIVE_HELPER, "writer", root, file};
    if (alone) args.push_back("alone");
    child w(args);
    for (int i = 0; i < 300; ++i) {
      const std::string line = w.read_line();
      ASSERT_EQ(line.substr(0, 2), "w ") << line;
      written.insert(line.substr(2));
    }
    kill(w.pid(), SIGKILL);
    w.wait();
    // Lines the writer wrote before it was killed.
    while (w.ready()) {
      const std::string line = w.read_line();
      if (line.size() != 6) break;
      written.insert(line.substr(2));
    }
  }
  // Every key in order matches the records, at once or after the index is
  // built again from the data.
  auto check = [&](arb *a, std::string *why) {
    std::vector<std::string> k0 = scan(a, 0), k2 = scan(a, 2);
    std::set<std::string> keys;
    for (const std::string &r : k0) keys.insert(r.substr(0, 4));
    if (!std::is_sorted(k0.begin(), k0.end()) || keys.size() != k0.size()) return *why = "key 0 order", false;
    std::vector<std::string> by2 = k0;
    std::sort(by2.begin(), by2.end(), [](const std::string &x, const std::string &y) {
      return x.substr(4, 4) + x.substr(0, 4) < y.substr(4, 4) + y.substr(0, 4);
    });
    if (k2 != by2) return *why = "key 2 differs from key 0", false;
    for (const std::string &k : written)
      if (keys.count(k) == 0) return *why = "lost " + k, false;
    return true;
  };
  FDB *f = fm_testing::describe(file, 2);
  ASSERT_TRUE(FM_OPEN(f, com->base_scope, 0, 0x0F, 0x0F)) << f->status;
  arb *a = fm_testing::open_arb(f);
  std::string why;
  if (!check(a, &why)) {
    const std::string path = os_path(a);
    EXPECT_TRUE(FM_CLOSE(a, kAoKeepId));
    std::remove((path + ".key").c_str());
    FDB *g = fm_testing::describe(file, 2);
    ASSERT_TRUE(FM_OPEN(g, com->base_scope, 0, 0x0F, 0x0F)) << g->status;
    a = fm_testing::open_arb(g);
    EXPECT_TRUE(check(a, &why)) << why << " (at once: not consistent)";
  }
  EXPECT_GE(written.size(), 300u);
}

TEST_F(UProcess, AKilledWriterLosesNoRecordWhoseWriteReturned) { killed_writer("KILLED", false); }

// Its writes inside the files go into their mappings.
TEST_F(UProcess, AKilledWriterOfAFileItHasAloneLosesNoRecordWhoseWriteReturned) { killed_writer("KILLEDA", true); }

// A kill can end a write of an index page part way: the kernel copies a
// write into the file a memory page (4,096 bytes) at a time, and every
// other page of an index lies across two of them, so that the page keeps
// its first part new and the rest old. An insert at the end of key 0, in
// the middle, at the start, and one that splits a page, each page it
// changed torn after each 512 bytes, the other pages as before the insert
// or after it: a scan in the order of either key ends, and the keys built
// again from the data lead to every record.
TEST_F(UProcess, AScanOverAnIndexPageTornByAKillEnds) {
  auto rec = [](int key) {
    char r[40];
    std::snprintf(r, sizeof r, "%04d%04d%012d", key, key % 97, key);
    return std::string(r, 20);
  };
  struct files {
    std::string dat, key;
    int records;  // 1000, 1002, ...
  };
  struct insert {
    files before;
    int added;
  };
  std::vector<insert> cases;
  std::string path;
  {
    arb *a = open("TORN");
    path = os_path(a);
    for (int i = 0; cases.size() < 4 && i < 2000; ++i) {
      const files before{velt_test::read_file(path + ".dat"), velt_test::read_file(path + ".key"), i};
      ASSERT_TRUE(fm_testing::put(a, rec(1000 + 2 * i).c_str()));
      if (i == 400) cases = {{before, 1000 + 2 * i}, {before, 1401}, {before, 999}};
      if (i > 400 && velt_test::read_file(path + ".key").size() > before.key.size())
        cases.push_back({before, 1000 + 2 * i});
    }
    EXPECT_TRUE(FM_CLOSE(a, kAoKeepId));
  }
  ASSERT_EQ(cases.size(), 4u);
  auto save = [](const std::string &file, const std::string &bytes) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
  };
  auto reopen = [] {
    FDB *f = fm_testing::describe("TORN", 2);
    return FM_OPEN(f, com->base_scope, 0, 0x0F, 0x0F) ? fm_testing::open_arb(f) : nullptr;
  };
  for (const insert &c : cases) {
    save(path + ".dat", c.before.dat);
    save(path + ".key", c.before.key);
    arb *a = reopen();
    ASSERT_NE(a, nullptr);
    ASSERT_TRUE(fm_testing::put(a, rec(c.added).c_str()));
    EXPECT_TRUE(FM_CLOSE(a, kAoKeepId));
    const std::string dat1 = velt_test::read_file(path + ".dat"), key1 = velt_test::read_file(path + ".key");
    std::vector<std::string> all;
    for (int i = 0; i < c.before.records; ++i) all.push_back(rec(1000 + 2 * i).substr(0, 8));
    all.push_back(rec(c.added).substr(0, 8));
    std::sort(all.begin(), all.end());
    const std::string key0 = c.before.key + std::string(key1.size(), '\0');
    for (size_t page = kBtHdrArea; page < key1.size(); page += kBtPageSize) {
      const std::string old_page = key0.substr(page, kBtPageSize);
      if (old_page == key1.substr(page, kBtPageSize)) continue;
      for (size_t tear = 512; tear < static_cast<size_t>(kBtPageSize); tear += 512) {
        for (bool others_new : {false, true}) {
          SCOPED_TRACE(rec(c.added).substr(0, 4) + " added, page " + std::to_string(page) + " torn after " +
                       std::to_string(tear) + (others_new ? ", the other pages new" : ", the other pages old"));
          std::string torn = others_new ? key1 : c.before.key;
          torn.resize(std::max(torn.size(), page + kBtPageSize), '\0');
          torn.replace(page, kBtPageSize, key1.substr(page, tear) + old_page.substr(tear));
          save(path + ".dat", dat1);
          save(path + ".key", torn);
          if (arb *t = reopen()) {
            EXPECT_LT(scan(t, 0, 4 * all.size()).size(), 4 * all.size());
            EXPECT_LT(scan(t, 2, 4 * all.size()).size(), 4 * all.size());
            EXPECT_TRUE(FM_CLOSE(t, kAoKeepId));
          }
          std::remove((path + ".key").c_str());
          arb *built = reopen();
          ASSERT_NE(built, nullptr);
          EXPECT_EQ(scan(built, 0), all);
          EXPECT_TRUE(FM_CLOSE(built, kAoKeepId));
        }
      }
    }
  }
}

TEST_F(UProcess, AnOldFormatEndsAProcessThatCheckedNoFileYetAndIsUpgradedLater) {
  arb *a = open("OLDFMT");
  ASSERT_TRUE(fm_testing::put(a, "CNTR00000001"));
  const std::string path = os_path(a);
  EXPECT_TRUE(FM_CLOSE(a, kAoKeepId));
  {
    // Version 1: the free lists are rebuilt by the upgrade.
    std::FILE *f = std::fopen((path + ".dat").c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    const u8 v1[4] = {3, 0, 1, 0};
    std::fwrite(v1, 1, 4, f);
    std::fclose(f);
  }
  child first({VELT_NATIVE_HELPER, "writer", root, "OLDFMT"});
  EXPECT_EQ(first.wait(), 1);
  // This process has checked a file already: the file is upgraded.
  arb *b = open("OLDFMT");
  ASSERT_NE(b, nullptr);
  ASSERT_TRUE(read_counter(b, 0)) << b->status;
  EXPECT_EQ(text(b).substr(0, 12), "CNTR00000001");
  std::FILE *f = std::fopen((path + ".dat").c_str(), "rb");
  u8 hdr[4] = {};
  ASSERT_EQ(std::fread(hdr, 1, 4, f), 4u);
  std::fclose(f);
  EXPECT_EQ(hdr[2], 2);
}

TEST_F(UProcess, AFullDiskEndsTheProgramWithItsPath) {
  // A small tmpfs when this process may mount one; else a file-size limit
  // gives the writer the same error.
  const std::string dir = velt_test::scratch_dir();
  const bool mounted = mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=64k") == 0;
  const std::string errors = root + "/fill.err";
  child w({VELT_NATIVE_HELPER, "fill", mounted ? dir : root, "FULL", errors, mounted ? "0" : "1"});
  w.send_line("");
  EXPECT_EQ(w.wait(), 255);
  std::ifstream in(errors);
  std::stringstream s;
  s << in.rdbuf();
  EXPECT_NE(s.str().find("OUT OF SPACE while writing /"), std::string::npos) << s.str();
  EXPECT_NE(s.str().find("/FULL"), std::string::npos) << s.str();
  if (mounted) umount(dir.c_str());
  rmdir(dir.c_str());
}

// The status of an open of the file in this process with these masks (0
// when it opened; the open stays), by FM_OPEN or, create, by FM_CREATE
// with the file left open.
u32 open_masked(const char *file, u8 access, u8 share, bool create, arb **out = nullptr) {
  FDB *f = fm_testing::describe(file, 2);
  const u8 ok = create ? FM_CREATE(f, com->base_scope, 10, kFoCreateOpen, access, share)
                       : FM_OPEN(f, com->base_scope, 0, access, share);
  if (out != nullptr) *out = ok ? f->fi_arb.get() : nullptr;
  return ok ? 0 : f->status;
}

std::string masks(u8 access, u8 share) {
  char text[8];
  std::snprintf(text, sizeof text, "%X:%X", access, share);
  return text;
}

// Another process holds an open (access 1, share 1); this process asks for
// an open (access 2, share 2): it is refused unless each one's access lies
// within the other's share mask. Asked by open and by create alike.
TEST_F(UProcess, AnOpenOfAFileAnotherProcessHoldsFollowsBothShareMasks) {
  struct row {
    u8 a1, s1, a2, s2;
    bool opens;
  };
  const row rows[] = {
      {0x0F, 0x0F, 0x0F, 0x0F, true},   // anybody with anybody
      {0x0F, 0x0F, 0x0F, 0x01, false},  // an update open, an asker letting others only read
      {0x0F, 0x01, 0x0F, 0x0F, false},  // a holder letting others only read, an update asker
      {0x0F, 0x01, 0x01, 0x0F, true},   // ... and a reader
      {0x01, 0x0F, 0x0F, 0x01, true},   // a reader, an asker letting others only read
      {0x01, 0x01, 0x01, 0x01, true},   // two readers who let only readers in
      {0x0F, 0x00, 0x01, 0x0F, false},  // nobody else at all, and a reader
      {0x01, 0x0F, 0x0F, 0x00, false},  // a reader, an asker letting nobody else in
      {0x01, 0x07, 0x08, 0x0F, false},  // a delete where others may read, add and change
      {0x01, 0x07, 0x07, 0x0F, true},   // ... and everything but delete
      {0x02, 0x0F, 0x01, 0x0D, false},  // an adder, an asker denying add
      {0x02, 0x0F, 0x01, 0x0E, true},   // ... and one denying read only
  };
  int n = 0;
  for (const row &r : rows) {
    SCOPED_TRACE(masks(r.a1, r.s1) + " held, " + masks(r.a2, r.s2) + " asked");
    const std::string file = "SH" + std::to_string(n++);
    child holder({VELT_NATIVE_HELPER, "share", root, file, masks(r.a1, r.s1)});
    ASSERT_EQ(holder.read_line(), "open");
    for (bool create : {false, true}) {
      arb *a = nullptr;
      EXPECT_EQ(open_masked(file.c_str(), r.a2, r.s2, create, &a), r.opens ? 0u : kFsBusy) << create;
      if (a != nullptr) {
        EXPECT_TRUE(FM_CLOSE(a, 0));
      }
    }
    holder.send_line("");
    EXPECT_EQ(holder.wait(), 0);
  }
}

// While a logical file denies others every access no other process can
// open the file, and a run of adds keeps its header locks and takes record
// holds in this process alone; once that open ends, the hold of a record
// made meanwhile keeps another process out, and the header locks are free.
TEST_F(UProcess, LocksTakenWhileNoOtherProcessCouldOpenTheFileHoldOnceOthersMay) {
  arb *alone = masked("ALONE", 0x00, true);
  arb *shared = masked("ALONE", 0x0F, false);
  ASSERT_NE(alone, nullptr);
  ASSERT_NE(shared, nullptr);
  ASSERT_TRUE(fm_testing::put(alone, "CNTR00000007"));
  for (unsigned i = 0; i < 50; ++i) {
    char rec[21];
    std::snprintf(rec, sizeof rec, "A%03u%016u", i, i);
    ASSERT_TRUE(fm_testing::put(alone, rec));
  }
  ASSERT_TRUE(read_counter(shared, 0)) << shared->status;
  EXPECT_EQ(other_holds("ALONE"), 3) << "the file cannot be opened";
  EXPECT_TRUE(FM_CLOSE(alone, 0));
  EXPECT_EQ(other_holds("ALONE"), 3) << "the record held here stays held";
  fm_release(shared);
  EXPECT_EQ(other_holds("ALONE"), 0);
  child writer({VELT_NATIVE_HELPER, "put", root, "ALONE", "B", "20", "1", "0"});
  ASSERT_EQ(writer.read_line(), "ready");
  writer.send_line("go");
  EXPECT_EQ(writer.read_line(), "done");
  writer.send_line("");
  EXPECT_EQ(writer.wait(), 0);
  EXPECT_EQ(scan(shared, 0).size(), 1u + 50u + 20u);
  EXPECT_TRUE(FM_CLOSE(shared, 0));
}

// A record held while others could open the file, let go while an open of
// this process denies them every access, leaves no lock behind once that
// open ends.
TEST_F(UProcess, AHoldLetGoWhileNoOtherProcessCouldOpenTheFileLeavesItFree) {
  arb *shared = masked("FREED", 0x0F, true);
  ASSERT_NE(shared, nullptr);
  ASSERT_TRUE(fm_testing::put(shared, "CNTR00000007"));
  ASSERT_TRUE(read_counter(shared, 0)) << shared->status;
  arb *alone = masked("FREED", 0x00, false);
  ASSERT_NE(alone, nullptr);
  fm_release(shared);
  EXPECT_TRUE(FM_CLOSE(alone, 0));
  EXPECT_EQ(other_holds("FREED"), 0);
  EXPECT_TRUE(FM_CLOSE(shared, 0));
}

// The refusal lasts while the holder's open does: its close, its process
// killed, or the close of its one conflicting logical file of two lets the
// open through. Within one process, logical files with conflicting masks
// both open.
TEST_F(UProcess, AnOpenRefusedForAnotherProcessGoesThroughOnceThatOpenEnds) {
  {
    child holder({VELT_NATIVE_HELPER, "share", root, "ENDS", "F:0"});
    ASSERT_EQ(holder.read_line(), "open");
    EXPECT_EQ(open_masked("ENDS", 0x01, 0x0F, false), kFsBusy);
    holder.send_line("close 1");
    ASSERT_EQ(holder.read_line(), "closed");
    arb *a = nullptr;
    EXPECT_EQ(open_masked("ENDS", 0x01, 0x0F, false, &a), 0u);
    // Now this process holds a reader: the helper's exclusive open fails.
    child second({VELT_NATIVE_HELPER, "share", root, "ENDS", "F:0"});
    EXPECT_EQ(second.read_line(), "refused " + std::to_string(kFsBusy));
    ASSERT_TRUE(FM_CLOSE(a, 0));
    holder.send_line("");
    second.send_line("");
    EXPECT_EQ(holder.wait(), 0);
    EXPECT_EQ(second.wait(), 0);
  }
  {
    auto holder = std::make_unique<child>(std::vector<std::string>{VELT_NATIVE_HELPER, "share", root, "KILLED", "F:0"});
    ASSERT_EQ(holder->read_line(), "open");
    EXPECT_EQ(open_masked("KILLED", 0x01, 0x0F, true), kFsBusy);
    kill(holder->pid(), SIGKILL);
    holder.reset();
    EXPECT_EQ(open_masked("KILLED", 0x0F, 0x0F, true), 0u);
  }
  {
    child holder({VELT_NATIVE_HELPER, "share", root, "TWO", "1:F", "F:1"});
    ASSERT_EQ(holder.read_line(), "open");
    ASSERT_EQ(holder.read_line(), "open") << "a process's own opens are not checked against each other";
    EXPECT_EQ(open_masked("TWO", 0x0F, 0x0F, false), kFsBusy);
    holder.send_line("close 2");
    ASSERT_EQ(holder.read_line(), "closed");
    arb *a = nullptr;
    EXPECT_EQ(open_masked("TWO", 0x0F, 0x0F, false, &a), 0u) << "the reader left lets an update in";
    arb *b = nullptr;
    EXPECT_EQ(open_masked("TWO", 0x0F, 0x00, false, &b), kFsBusy) << "a further logical file here is checked too";
    EXPECT_TRUE(FM_CLOSE(a, 0));
    holder.send_line("");
    EXPECT_EQ(holder.wait(), 0);
  }
}

// Handles run short (VELT_MAX_FILES=2): opening further files parks the
// least recently used handles, but never the data file whose handle holds
// this process's masks, so another process is still refused.
TEST_F(UProcess, AnOpenThatForbidsOthersKeepsItsHandleWhenHandlesRunShort) {
  setenv("VELT_MAX_FILES", "2", 1);
  fd_cache_max = 0;
  ASSERT_EQ(open_masked("ONLY", 0x0F, 0x00, true), 0u);
  ASSERT_EQ(open_masked("MORE1", 0x0F, 0x0F, true), 0u);
  ASSERT_EQ(open_masked("MORE2", 0x0F, 0x0F, true), 0u);
  int parked = 0, only = -1;
  for (int i = 0; i < kFdCacheSlots; ++i) {
    const std::string name = fd_cache[i].path;
    if (!name.empty() && fd_cache[i].os_handle == 0) ++parked;
    if (name.size() > 9 && name.compare(name.size() - 9, 9, "/ONLY.dat") == 0) only = i;
  }
  EXPECT_GT(parked, 0);
  ASSERT_GE(only, 0);
  EXPECT_GT(fd_cache[only].os_handle, 0);
  child other({VELT_NATIVE_HELPER, "share", root, "ONLY", "1:F"});
  EXPECT_EQ(other.read_line(), "refused " + std::to_string(kFsBusy));
  other.send_line("");
  EXPECT_EQ(other.wait(), 0);
  unsetenv("VELT_MAX_FILES");
  fd_cache_max = 0;
}

}  // namespace u_process_test
}  // namespace
