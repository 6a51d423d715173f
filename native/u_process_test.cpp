// Native files shared between processes through the file manager: a record
// held by another process, concurrent increments under holds, a writer
// killed in the middle of its run, and a full disk.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/com.h"
#include "core/os.h"
#include "fms/fm.h"
#include "fms/testing/fm_testing.h"
#include "fms/mm_file.h"
#include "native/testing/native_testing.h"
#include "native/u_drv.h"

namespace {

using velt_test::child;

class UProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    velt::mm_bind();
    fm_testing::bind_disk_driver();
    ASSERT_TRUE(velt::fm_book_init());
    root = velt::data_root();
    velt::lock_retry_ms = 2;
    velt::bt_stat_line_point = [](const char *) {};
  }
  void TearDown() override { velt::bt_stat_line_point = nullptr; }

  arb *open(const char *file) {
    FDB *f = fm_testing::describe(file, 2);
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
  std::string text(const arb *a) { return std::string(reinterpret_cast<const char *>(a->rec.get()), 20); }
  std::string os_path(arb *a) {
    len_str n;
    return fm_nam(a, &n) ? std::string(n.str.get(), n.len) : "";
  }
  // The first 4 characters of every record in the order of the key.
  std::vector<std::string> scan(arb *a, u8 key) {
    std::vector<std::string> out;
    a->key_num = key;
    a->options = kAoFirst;
    a->lock_wait = 0;
    if (!fm_start(a)) return out;
    for (;;) {
      a->options = 0;
      if (!fm_rdnxt(a)) break;
      out.push_back(text(a).substr(0, 8));
    }
    return out;
  }

  std::string root;
};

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
        std::vector<std::string>{VELT_NATIVE_HELPER, "incr", root, "COUNT", std::to_string(kEach), "2"}));
  for (auto &k : kids) EXPECT_EQ(k->read_line(), "done");
  for (auto &k : kids) {
    k->send_line("");
    EXPECT_EQ(k->wait(), 0);
  }
  ASSERT_TRUE(read_counter(a, 0)) << a->status;
  EXPECT_EQ(text(a).substr(4, 8), "00000120");
  fm_release(a);
}

TEST_F(UProcess, AKilledWriterLosesNoRecordWhoseWriteReturned) {
  {
    arb *a = open("KILLED");
    ASSERT_NE(a, nullptr);
    EXPECT_TRUE(FM_CLOSE(a, 0));
  }
  std::set<std::string> written;
  {
    child w({VELT_NATIVE_HELPER, "writer", root, "KILLED"});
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
  FDB *f = fm_testing::describe("KILLED", 2);
  ASSERT_TRUE(FM_OPEN(f, com->base_scope, 0, 0x0F, 0x0F)) << f->status;
  arb *a = fm_testing::open_arb(f);
  std::string why;
  if (!check(a, &why)) {
    const std::string path = os_path(a);
    EXPECT_TRUE(FM_CLOSE(a, kAoKeepId));
    std::remove((path + ".key").c_str());
    FDB *g = fm_testing::describe("KILLED", 2);
    ASSERT_TRUE(FM_OPEN(g, com->base_scope, 0, 0x0F, 0x0F)) << g->status;
    a = fm_testing::open_arb(g);
    EXPECT_TRUE(check(a, &why)) << why << " (at once: not consistent)";
  }
  EXPECT_GE(written.size(), 300u);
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

}  // namespace
