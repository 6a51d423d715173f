// Reads through the file manager of a keyed native file with one record
// damaged: every read that meets a record it cannot trust fails with the
// damage status, never with end of file or with wrong data and success,
// and a failed read always says why.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "core/com.h"
#include "core/testing/test_files.h"
#include "core/ut.h"
#include "fms/fm.h"
#include "fms/mm_file.h"
#include "fms/testing/fm_testing.h"
#include "native/testing/native_testing.h"
#include "native/vev_flat.h"

namespace {

constexpr int kDmgRecords = 10;
constexpr u32 kDamagedStatus = 200510;

class DamagedRead : public ::testing::Test {
 protected:
  void SetUp() override {
    velt::mm_bind();
    fm_testing::bind_disk_driver();
    ASSERT_TRUE(fm_testing::fresh_book());
  }
  void TearDown() override { fm_testing::end_disk_files(); }
  // Record i: key 0 "K%03d", key 2 a value that orders otherwise, then
  // the record's own text.
  static std::string rec_text(int i) {
    char r[64];
    std::snprintf(r, sizeof r, "K%03dv%03drec%03d......", i % 1000, (i * 7) % 40, i % 1000);
    return std::string(r, 20);
  }
  // The file with its records, closed: its OS path.
  std::string make(const char *file, u8 var) {
    FDB *f = fm_testing::describe(file, 2, var);
    EXPECT_TRUE(FM_CREATE(f, com->base_scope, 10, kFoCreateOpen, 0x0F, 0x0F)) << f->status;
    arb *a = fm_testing::open_arb(f);
    for (int i = 0; i < kDmgRecords; ++i) EXPECT_TRUE(fm_testing::put(a, rec_text(i).c_str())) << a->status;
    len_str n;
    const std::string path = fm_nam(a, &n) ? std::string(n.str.get(), n.len) : "";
    EXPECT_TRUE(FM_CLOSE(a, 0));
    return path;
  }
  arb *open(const char *file, u8 var) {
    FDB *f = fm_testing::describe(file, 2, var);
    return FM_OPEN(f, com->base_scope, 0, 0x0F, 0x0F) ? fm_testing::open_arb(f) : nullptr;
  }
  // A whole scan in the order of key k: the records read and the status
  // it ends with.
  static std::vector<std::string> scan(arb *a, u8 k, u32 *ended) {
    std::vector<std::string> out;
    a->key_num = k;
    a->options = kAoFirst;
    if (fm_start(a))
      for (a->options = 0; fm_rdnxt(a); a->options = 0)
        out.emplace_back(reinterpret_cast<const char *>(a->rec.get()), 20);
    *ended = a->status;
    return out;
  }
};

// Scans in the order of either key, a read by key value, a start that
// must find it and a read by record id, each meeting the record damaged. A
// record whose status says deleted or being written while its entries stay,
// or whose key bytes are not its entry's, is damage too: a writer that
// stopped leaves nothing of the kind (its change goes back), so the read
// says so rather than serve the file one record short.
TEST_F(DamagedRead, ARecordThatCannotBeTrustedFailsEveryReadWithTheDamageStatus) {
  // Records are 36 bytes from 512 (status, age, length, link, number,
  // 20 data bytes, trailer); record 3 is damaged.
  const long r3 = 512 + 3 * 36, r4 = r3 + 36;
  constexpr u32 kDmg = kDamagedStatus, kEnd = kFsEof, kNone = kFsNotFound;
  struct {
    const char *what;
    u8 var;                                  // variable-length records
    std::vector<std::pair<long, u8>> bytes;  // changed with the file closed
    long cut;                                // or, with the file open, its new size
    u32 key0, key2, read3;                   // the statuses the scans end with, K003's read's
    u32 by_id3;                              // the read of record 3 by its record id
    bool data = false;                       // the damage lies in the record's data
  } cases[] = {
      {"a status byte with no meaning", 0, {{r3, 0x10}}, 0, kDmg, kDmg, kDmg, kDmg},
      {"a status byte with no meaning, variable length", 1, {{r3, 0x10}}, 0, kDmg, kDmg, kDmg, kDmg},
      {"a record number not its place's", 0, {{r3 + 8, 0x37}}, 0, kDmg, kDmg, kDmg, kDmg},
      {"a shorter data length", 0, {{r3 + 2, 0x0C}}, 0, kDmg, kDmg, kDmg, kDmg},
      {"a shorter data length, variable length", 1, {{r3 + 2, 0x0C}}, 0, kDmg, kDmg, kDmg, kDmg},
      {"a longer data length, variable length", 1, {{r3 + 2, 0x1C}}, 0, kDmg, kDmg, kDmg, kDmg},
      {"a trailer that is not the length", 0, {{r3 + 32, 0x15}}, 0, kDmg, kDmg, kDmg, kDmg},
      {"a trailer that is not the length, variable length", 1, {{r3 + 32, 0x15}}, 0, kDmg, kDmg, kDmg, kDmg},
      {"the data file cut inside record 3 under its reader", 0, {}, r3 + 20, kDmg, kDmg, kDmg, kDmg},
      {"the data file cut under its reader, variable length", 1, {}, r3 + 20, kDmg, kDmg, kDmg, kDmg},
      {"a record marked deleted, its entries kept", 0, {{r3, 1}}, 0, kDmg, kDmg, kDmg, kNone},
      {"a record marked deleted, its entries kept, variable length", 1, {{r3, 1}}, 0, kDmg, kDmg, kDmg, kNone},
      {"a record left being written", 1, {{r3, 2}}, 0, kDmg, kDmg, kDmg, kNone},
      {"two records in a row marked deleted", 0, {{r3, 1}, {r4, 1}}, 0, kDmg, kDmg, kDmg, kNone},
      // Key 0's bytes (key 2's entries carry them too, after its own).
      {"a record's key bytes", 0, {{r3 + 12, 'X'}}, 0, kDmg, kDmg, kDmg, 0, true},
      {"a record's key bytes, variable length", 1, {{r3 + 12, 'X'}}, 0, kDmg, kDmg, kDmg, 0, true},
      // A read by key cannot see it (the numbers of the records before it
      // would have to be counted); the verifier does.
      {"a record number not its place's, variable length", 1, {{r3 + 8, 0x37}}, 0, kEnd, kEnd, 0, kNone},
  };
  int n = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    char file[16];
    std::snprintf(file, sizeof file, "DMGRD%02d", n++ % 100);
    const std::string p = make(file, c.var);
    {
      std::fstream d(p + ".dat", std::ios::in | std::ios::out | std::ios::binary);
      for (const auto &[at, to] : c.bytes) {
        d.seekp(at);
        d.put(static_cast<char>(to));
      }
    }
    arb *a = open(file, c.var);
    ASSERT_NE(a, nullptr);
    if (c.cut != 0) {
      ASSERT_EQ(truncate((p + ".dat").c_str(), c.cut), 0);
    }
    u32 want[] = {c.key0, c.key2};
    for (u8 k : {0, 2}) {
      u32 ended = 0;
      const std::vector<std::string> got = scan(a, k, &ended);
      for (const std::string &r : got) {
        bool sound = false;
        for (int i = 0; i < kDmgRecords; ++i)
          sound = sound || r == rec_text(i) || (c.data && r.substr(1) == rec_text(i).substr(1));
        EXPECT_TRUE(sound) << "key " << int(k) << " read " << r;
      }
      // A scan that ends as at the end of the file has served every record.
      if (want[k / 2] == kEnd) {
        EXPECT_EQ(got.size(), static_cast<size_t>(kDmgRecords)) << "key " << int(k);
      }
      EXPECT_EQ(ended, want[k / 2]) << "key " << int(k);
    }
    ut_cpy_fill(a->rec.get(), rec_text(3).c_str(), 20);
    a->key_num = 0;
    a->key_end = nullptr;
    a->options = kAoEqual;
    EXPECT_EQ(fm_read(a) != 0, c.read3 == 0);
    EXPECT_EQ(a->status, c.read3);
    ut_cpy_fill(a->rec.get(), rec_text(3).c_str(), 20);
    a->status = 0;
    a->options = kAoEqual | kAoMustFind;
    EXPECT_EQ(fm_start(a) != 0, c.read3 == 0);
    EXPECT_EQ(a->status, c.read3);
    auto *id = static_cast<u8 *>(velt::fm_zalloc(4));
    velt::put_u32le(id, 3);
    a->rec_id = len_str{4, 0, reinterpret_cast<char *>(id)};
    a->status = 0;
    a->options = kAoById;
    const u8 by_id = fm_read(a);
    mm_free(id);
    EXPECT_EQ(by_id != 0, c.by_id3 == 0);
    EXPECT_EQ(a->status, c.by_id3);
    if (by_id && !c.data) {
      EXPECT_EQ(std::string(reinterpret_cast<const char *>(a->rec.get()), 20), rec_text(3));
    }
    EXPECT_TRUE(FM_CLOSE(a, 0));
    // The verifier finds the damage (what a stopped writer left is settled
    // by now).
    if (c.read3 != kNone) {
      EXPECT_EQ(brfanal(p.c_str(), false), 0);
    }
  }
}

}  // namespace
