// An index that is not its data file's own, met by the open: a data file
// restored beside a newer index, an index left behind by records added
// since, another file's index, an empty file's index, a data file cut
// short. The open builds the index again from the data and serves every
// record; it refuses while another process has the file open, and when the
// data itself is damaged. A key build that meets one key value in two
// active records keeps the later one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "core/com.h"
#include "core/os.h"
#include "core/testing/test_files.h"
#include "core/testing/test_paths.h"
#include "core/ut.h"
#include "fms/fm.h"
#include "fms/mm_file.h"
#include "fms/testing/fm_testing.h"
#include "native/brf.h"
#include "native/testing/native_testing.h"
#include "native/u_drv.h"
#include "native/vev_flat.h"

namespace {
namespace u_agree_test {

namespace fs = std::filesystem;
using velt_test::child;

class PairAgreement : public ::testing::Test {
 protected:
  void SetUp() override {
    velt::mm_bind();
    fm_testing::bind_disk_driver();
    ASSERT_TRUE(fm_testing::fresh_book());
    velt::lock_retry_ms = 2;
    velt::bt_stat_line_point = [](const char *) {};
  }
  void TearDown() override {
    fm_testing::end_disk_files();
    velt::bt_stat_line_point = nullptr;
  }

  // Record i (its first 12 bytes; blanks follow): key 0 "K%03d", key 2 a
  // value that orders otherwise.
  static std::string record(const char *prefix, int i) {
    char r[32];
    std::snprintf(r, sizeof r, "%s%03dv%03d    ", prefix, i, (i * 7) % 40);
    return r;
  }
  // Creates the file with records [from, to) and closes it: its OS path.
  std::string fill(const char *file, const char *prefix, int from, int to) {
    FDB *f = fm_testing::describe(file, 2);
    EXPECT_TRUE(FM_CREATE(f, com->base_scope, 10, kFoCreateOpen, 0x0F, 0x0F)) << f->status;
    arb *a = fm_testing::open_arb(f);
    for (int i = from; i < to; ++i) EXPECT_TRUE(fm_testing::put(a, record(prefix, i).c_str())) << a->status;
    len_str n;
    const std::string path = fm_nam(a, &n) ? std::string(n.str.get(), n.len) : "";
    EXPECT_TRUE(FM_CLOSE(a, 0));
    return path;
  }
  arb *open(const char *file, u32 *status = nullptr) {
    FDB *f = fm_testing::describe(file, 2);
    const bool ok = FM_OPEN(f, com->base_scope, 0, 0x0F, 0x0F);
    if (status != nullptr) *status = f->status;
    return ok ? fm_testing::open_arb(f) : nullptr;
  }
  std::vector<std::string> scan(arb *a, u8 key) {
    std::vector<std::string> out;
    a->key_num = key;
    a->options = kAoFirst;
    if (!fm_start(a)) return out;
    for (;;) {
      a->options = 0;
      if (!fm_rdnxt(a)) break;
      out.emplace_back(reinterpret_cast<const char *>(a->rec.get()), 12);
    }
    EXPECT_EQ(a->status, kFsEof);
    return out;
  }
  bool found(arb *a, const std::string &r) {
    ut_cpy_fill(a->rec.get(), r.c_str(), 20);
    a->key_num = 0;
    a->key_end = nullptr;
    a->options = kAoEqual;
    return fm_read(a) && std::string(reinterpret_cast<const char *>(a->rec.get()), 12) == r;
  }
};

void copy(const std::string &from, const std::string &to) {
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
}

TEST_F(PairAgreement, AnIndexThatIsNotTheDatasOwnIsBuiltAgainAndServesEveryRecord) {
  const std::string dir = velt_test::scratch_dir();
  // Copies of a file's pair with 20 records, then with 40; an empty file's
  // index and another file's.
  const std::string p = fill("AGREE", "K", 0, 20);
  copy(p + ".dat", dir + "/first.dat");
  copy(p + ".key", dir + "/first.key");
  FDB *f = fm_testing::describe("AGREE", 2);
  ASSERT_TRUE(FM_OPEN(f, com->base_scope, 0, 0x0F, 0x0F));
  arb *a = fm_testing::open_arb(f);
  for (int i = 20; i < 40; ++i) ASSERT_TRUE(fm_testing::put(a, record("K", i).c_str()));
  ASSERT_TRUE(FM_CLOSE(a, 0));
  copy(p + ".dat", dir + "/second.dat");
  copy(p + ".key", dir + "/second.key");
  const std::string empty = fill("AGEMPTY", "K", 0, 0);
  const std::string other = fill("AGOTHER", "K", 100, 130);
  struct {
    const char *what, *dat, *key;
    int records;  // K000 .. the records the open must serve
    i64 cut = 0;  // bytes cut off the data file's end
  } cases[] = {
      {"the data restored beside a newer index", "first.dat", "second.key", 20},
      {"an index left behind by records added since", "second.dat", "first.key", 40},
      {"another file's index", "second.dat", "other", 40},
      {"an empty file's index", "second.dat", "empty", 40},
      // The last record loses its trailer: the records before it stay.
      {"the data cut short", "second.dat", "second.key", 39, 10},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string key = c.key == std::string("other")   ? other + ".key"
                            : c.key == std::string("empty") ? empty + ".key"
                                                            : dir + "/" + c.key;
    copy(dir + "/" + c.dat, p + ".dat");
    copy(key, p + ".key");
    if (c.cut != 0) fs::resize_file(p + ".dat", fs::file_size(p + ".dat") - static_cast<u64>(c.cut));
    velt_test::soft_errors soft;
    u32 status = 0;
    arb *b = open("AGREE", &status);
    ASSERT_NE(b, nullptr) << status;
    EXPECT_NE(std::find(soft.texts.begin(), soft.texts.end(),
                        p + " - index does not match its data file: rebuilt from the data"),
              soft.texts.end())
        << ::testing::PrintToString(soft.texts);
    std::vector<std::string> want;
    for (int i = 0; i < c.records; ++i) want.push_back(record("K", i));
    EXPECT_EQ(scan(b, 0), want);
    std::vector<std::string> by2 = scan(b, 2);
    std::sort(by2.begin(), by2.end());
    EXPECT_EQ(by2, want);
    for (const std::string &r : want) EXPECT_TRUE(found(b, r)) << r;
    // A key the data holds is refused; a new one goes in.
    EXPECT_FALSE(fm_testing::put(b, record("K", 5).c_str()));
    EXPECT_EQ(b->status, kFsDupKey);
    EXPECT_TRUE(fm_testing::put(b, record("K", 500).c_str())) << b->status;
    EXPECT_TRUE(FM_CLOSE(b, 0));
    EXPECT_EQ(brfanal(p.c_str(), false), 1);
  }
  fs::remove_all(dir);
}

// While another process has the file open, an index that is not the
// data's own is not built again under it: the open fails with the damage
// status and says why; once that process is gone the open builds it.
TEST_F(PairAgreement, AnotherProcessesOpenStopsTheRebuild) {
  const std::string dir = velt_test::scratch_dir();
  // The other process holds record CNTR; records were added after the
  // index copied.
  const std::string p = fill("AGSHARE", "K", 0, 10);
  auto add = [&](int from, int to, bool cntr) {
    FDB *f = fm_testing::describe("AGSHARE", 2);
    ASSERT_TRUE(FM_OPEN(f, com->base_scope, 0, 0x0F, 0x0F));
    arb *a = fm_testing::open_arb(f);
    if (cntr) {
      ASSERT_TRUE(fm_testing::put(a, "CNTR00000007"));
    }
    for (int i = from; i < to; ++i) ASSERT_TRUE(fm_testing::put(a, record("K", i).c_str()));
    ASSERT_TRUE(FM_CLOSE(a, 0));
  };
  add(0, 0, true);
  copy(p + ".key", dir + "/old.key");
  add(10, 15, false);
  child holder({VELT_NATIVE_HELPER, "hold-rec", velt::data_root(), "AGSHARE"});
  ASSERT_EQ(holder.read_line(), "held");
  copy(dir + "/old.key", p + ".key");
  {
    velt_test::soft_errors soft;
    u32 status = 0;
    EXPECT_EQ(open("AGSHARE", &status), nullptr);
    EXPECT_EQ(status, 200510u);
    EXPECT_NE(std::find(soft.texts.begin(), soft.texts.end(),
                        p + " - index does not match its data file; not rebuilt while another process has the file "
                            "open"),
              soft.texts.end())
        << ::testing::PrintToString(soft.texts);
  }
  holder.send_line("");
  ASSERT_EQ(holder.read_line(), "released");
  holder.send_line("");
  EXPECT_EQ(holder.wait(), 0);
  arb *b = open("AGSHARE");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(scan(b, 0).size(), 16u);
  EXPECT_TRUE(FM_CLOSE(b, 0));
  fs::remove_all(dir);
}

// Data that is damaged itself is never taken for the index's fault: the
// open refuses with the damage status, names the place, and writes
// nothing.
TEST_F(PairAgreement, DamagedDataIsRefusedAndLeftAsItIs) {
  const std::string p = fill("AGBAD", "K", 0, 10);
  const std::string first = velt_test::read_file(p + ".dat");
  // The fifth record's trailer (records of 20 bytes: 36 bytes a place).
  std::string bad = first;
  bad[512 + 4 * 36 + 32] ^= 0x5A;
  // The index is an empty file's, so that the open must look at the data.
  const std::string empty = fill("AGBADE", "K", 0, 0);
  copy(empty + ".key", p + ".key");
  std::ofstream(p + ".dat", std::ios::binary | std::ios::trunc) << bad;
  velt_test::soft_errors soft;
  u32 status = 0;
  EXPECT_EQ(open("AGBAD", &status), nullptr);
  EXPECT_EQ(status, 200510u);
  EXPECT_NE(
      std::find(soft.texts.begin(), soft.texts.end(), p + ".dat - record damaged at " + std::to_string(512 + 4 * 36)),
      soft.texts.end())
      << ::testing::PrintToString(soft.texts);
  EXPECT_EQ(velt_test::read_file(p + ".dat"), bad);
}

// Two records whose data changed places under an index that still leads to
// each at its old place (the sample's ends are sound): a scan in key order
// meets an entry that is not its record's own, which no stopped writer
// leaves (its change goes back), and reports the damage at the first
// instead of passing over it.
TEST_F(PairAgreement, AScanThatMeetsAStrayEntryReportsDamage) {
  const std::string p = fill("AGSTRAY", "K", 0, 20);
  std::string bytes = velt_test::read_file(p + ".dat");
  const size_t five = 512 + 5 * 36 + 12, six = 512 + 6 * 36 + 12;
  const std::string r5 = bytes.substr(five, 20);
  bytes.replace(five, 20, bytes.substr(six, 20));
  bytes.replace(six, 20, r5);
  std::ofstream(p + ".dat", std::ios::binary | std::ios::trunc) << bytes;
  arb *b = open("AGSTRAY");
  ASSERT_NE(b, nullptr);
  velt_test::soft_errors soft;
  b->key_num = 0;
  b->options = kAoFirst;
  ASSERT_TRUE(fm_start(b));
  int read = 0;
  for (b->options = 0; fm_rdnxt(b); b->options = 0) ++read;
  EXPECT_EQ(b->status, 200510u);
  EXPECT_EQ(read, 5);
  ASSERT_FALSE(soft.texts.empty());
  EXPECT_EQ(soft.texts.back(), p + ".dat - index entries lead to other records at " + std::to_string(five - 12));
  EXPECT_TRUE(FM_CLOSE(b, 0));
}

// Two active records of one unique key value (left by an index that let
// the second in): the key build reports both, keeps the later one and
// deletes the earlier one, and the file opens.
TEST_F(PairAgreement, AKeyBuildKeepsTheLaterOfTwoRecordsWithOneKeyValue) {
  const std::string p = fill("AGDUP", "K", 0, 5);
  // A second K003 into the data alone.
  int st;
  vev_file *vf = brfopen(&st, p.c_str(), kBrfNoIndex, 0, false);
  ASSERT_NE(vf, nullptr);
  vev_access *acc = brfaccess(&st, vf, 0, false);
  const std::string again = "K003vNEW    ........";
  ASSERT_EQ(brfput(acc, reinterpret_cast<const u8 *>(again.data()), 20), kVevOk);
  brfdeaccess(acc);
  brfclose(vf);
  std::remove((p + ".key").c_str());
  velt_test::soft_errors soft;
  arb *b = open("AGDUP");
  ASSERT_NE(b, nullptr);
  EXPECT_NE(std::find(soft.texts.begin(), soft.texts.end(),
                      p + ".dat - records at 620 and 692 have one value of key 0: the later kept"),
            soft.texts.end())
      << ::testing::PrintToString(soft.texts);
  EXPECT_EQ(scan(b, 0),
            (std::vector<std::string>{record("K", 0), record("K", 1), record("K", 2), "K003vNEW    ", record("K", 4)}));
  EXPECT_EQ(scan(b, 2).size(), 5u);
  EXPECT_TRUE(FM_CLOSE(b, 0));
  EXPECT_EQ(brfanal(p.c_str(), false), 1);
}

}  // namespace u_agree_test
}  // namespace
