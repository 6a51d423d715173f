// Native data files described by the dictionary: key and segment
// descriptors from the FILE and ELEMENT records and from the structure
// file, and a described file filled and read in every key's order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/com.h"
#include "core/ss_path.h"
#include "core/ut.h"
#include "dict/dd.h"
#include "dict/dd_int.h"
#include "dict/mu.h"
#include "dict/testing/dd_files.h"
#include "fms/fm.h"
#include "fms/testing/fm_testing.h"
#include "native/brf.h"
#include "native/testing/native_testing.h"
#include "native/vev.h"
#include "native/vev_flat.h"

using namespace dd_testing;

namespace {

// Fixture for the tests below. Each test starts with application TST holding a compiled ALLTYPES,
// and with path already set to its data file, so a test only has to choose where the descriptors
// are read from.
class NativeDescription : public ::testing::Test {
 protected:
  void SetUp() override {
    // Cleared first because the variable is process-wide and one test sets it; the compile below
    // should not depend on which test ran before.
    unsetenv("DD_SUMMARY_FILE");
    // A fatal failure inside a helper only returns from that helper, so each call is wrapped to
    // stop SetUp as well.
    ASSERT_NO_FATAL_FAILURE(empty_app("TST", true));
    ASSERT_NO_FATAL_FAILURE(std_domains("TST"));
    ASSERT_NO_FATAL_FAILURE(alltypes("TST"));
    velt::dd_outcome o = velt::dd_compile("TST", "00", "ALLTYPES");
    ASSERT_TRUE(o.written) << numbers(o);
    // The data file goes to the native driver.
    fm_testing::add_sysdir("", "TST", "ALLTYPES");
    holder = fm_fdb;
    INIT_DB_PATH(&holder, "", "TST", "00", "ALLTYPES", kPathData);
    path = holder.path;
  }
  // The null record hook is a global. Resetting it here also covers a test that stops at a failed
  // assertion while the hook is set.
  void TearDown() override { velt::vev_null_rec_point = nullptr; }

  FDB holder{};
  log_path path{};
};

// One key segment flattened to plain values. The defaulted equality lets whole keys be compared as
// vectors, so a wrong segment count fails just like a wrong offset.
struct seg {
  u16 fld, off, len;
  u8 type;
  char order;
  bool operator==(const seg &) const = default;
};
// Copies the first seg_cnt segments in key order. The key's own direction and flags are not part
// of the result, so callers compare those separately.
std::vector<seg> segs_of(const KDB &k) {
  std::vector<seg> out;
  const SDB *s = k.sdb.get();
  for (u8 i = 0; i < k.seg_cnt; ++i)
    out.push_back({s[i].fld_num, s[i].offset, s[i].length, s[i].type, static_cast<char>(s[i].order)});
  return out;
}

TEST_F(NativeDescription, KeysFromTheDesignFilesAndFromTheStructureFileAgree) {
  FDB f1 = fm_fdb;
  ASSERT_TRUE(mu_bld_native_fdb(&f1, &path, 1, nullptr, nullptr)) << f1.status;
  ASSERT_EQ(f1.key_cnt, 4);
  EXPECT_EQ(f1.rec_len, 112);
  EXPECT_EQ(f1.org, kOrgKeyed);
  const KDB *k = f1.kdb.get();
  // Expected segments by position in the descriptor array. The third key is six adjacent 4-byte
  // binaries from offset 36, ending at 36 + 6 * 4 = 60, where the fourth key begins.
  const std::vector<seg> want[] = {
      {{1, 0, 4, kStBinary, '+'}},
      {{5, 16, 10, kStAlpha, '+'}},
      {{10, 36, 4, kStBinary, '+'},
       {11, 40, 4, kStBinary, '+'},
       {12, 44, 4, kStBinary, '+'},
       {13, 48, 4, kStBinary, '+'},
       {14, 52, 4, kStBinary, '+'},
       {15, 56, 4, kStBinary, '+'}},
      {{16, 60, 2, kStBinary, '+'}},
  };
  const u8 flags[] = {0x15, 0x01, 0x11, 0x03};
  // Position and key number differ: the second descriptor is key 2 and the third is key 1. Code
  // that selects a key must therefore use key_num and not the array index.
  const u8 numbers_of[] = {0, 2, 1, 3};
  std::vector<u8> fi = file_rec_of("TST", "ALLTYPES");
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(segs_of(k[i]) == want[i]);
    EXPECT_EQ(k[i].seg_cnt, fi[kFiKeySegs + i]);
    EXPECT_EQ(k[i].flags, flags[i]);
    EXPECT_EQ(k[i].key_num, numbers_of[i]);
  }
  // The data file and its structure file.
  FDB c = f1;
  // Creation works on a copy, so f1 stays as the design files gave it. The file must exist before
  // the next build, which takes its description from the structure file.
  ASSERT_TRUE(FM_CREATE(&c, com->base_scope, 0, 0, 0x0F, 0)) << c.status;
  FDB f2 = fm_fdb;
  ASSERT_TRUE(mu_bld_native_fdb(&f2, &path, 2, nullptr, nullptr)) << f2.status;
  ASSERT_EQ(f2.key_cnt, f1.key_cnt);
  EXPECT_EQ(f2.rec_len, f1.rec_len);
  // Equal dates show that the structure file carries the date of the same compiled definition, not
  // merely the same layout.
  EXPECT_EQ(std::memcmp(f2.struct_date, f1.struct_date, 8), 0);
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(segs_of(f2.kdb.get()[i]) == segs_of(k[i]));
    EXPECT_EQ(f2.kdb.get()[i].flags, k[i].flags);
  }
}

// The SEGMENT lines under each KEY line of a file's part of the SUMMARY.
std::vector<std::vector<seg>> summary_keys(const char *file) {
  FDB fdb{};
  INIT_SRC_PATH(&fdb, "TST", "00", "SUMMARY", kPathData);
  const len_str *p = ss_bld_path(&fdb.path, nullptr, &com->inst_paths[1], nullptr, nullptr);
  std::ifstream in(p != nullptr ? p->str.get() : "");
  std::string head = "FILE:  " + std::string(file);
  // Seven characters of label plus a name padded to eight make 15. With the blanks included, BIG
  // cannot match a longer name that merely begins with BIG.
  head.resize(15, ' ');
  std::string line;
  bool mine = false;
  std::vector<std::vector<seg>> keys;
  while (std::getline(in, line)) {
    if (line.rfind("FILE:  ", 0) == 0) {
      mine = line.rfind(head, 0) == 0;
      // Starting over at each matching heading means that, if the file has several parts in the
      // SUMMARY, the last one counts.
      if (mine) keys.clear();
    } else if (mine && line.rfind("KEY:  ", 0) == 0) {
      // Each KEY line opens an empty list that the SEGMENT lines after it fill, so the result
      // keeps the order of the keys in the SUMMARY.
      keys.emplace_back();
    } else if (mine && line.rfind("SEGMENT:  ", 0) == 0 && !keys.empty() && line.size() > 32) {
      // The first 32 columns are skipped by position and not parsed. The length check above keeps
      // substr within the line, and the check for empty keys makes back() valid.
      std::istringstream rest(line.substr(32));
      char order = 0;
      // The numbers are read as int and narrowed afterwards, since extracting straight into the
      // 8-bit type would take one character instead of a number.
      int fld = 0, off = 0, len = 0, type = 0;
      rest >> order >> fld >> off >> len >> type;
      keys.back().push_back(
          {static_cast<u16>(fld), static_cast<u16>(off), static_cast<u16>(len), static_cast<u8>(type), order});
    }
  }
  return keys;
}

// For each fixture file: the key descriptors from the design files and
// from the structure file, the FILE record's segment counts and the
// SUMMARY's segment lines agree; a group of three 10-byte occurrences and
// a 2-byte binary gives four segments; a key on a field of three
// occurrences is described without a system error.
TEST_F(NativeDescription, EachKeyAgreesWithTheFileRecordAndTheSummary) {
  ASSERT_NO_FATAL_FAILURE(orders("TST"));
  ASSERT_NO_FATAL_FAILURE(varlen("TST"));
  ASSERT_NO_FATAL_FAILURE(big("TST"));
  ASSERT_NO_FATAL_FAILURE(add_records("TST", {{"GROUP3"}}));
  ASSERT_NO_FATAL_FAILURE(add_fields("TST", {
                                                {"G CODE", "GROUP3", 1, kFcDomain, "N2", 1, 0, 0},
                                                {"G KEY", "GROUP3", 2, kFcGroup, "G NUM", 1, 1, 0xFF},
                                                {"G NAME", "GROUP3", 3, kFcDomain, "NAME10", 3},
                                                {"G NUM", "GROUP3", 4, kFcDomain, "N2"},
                                                {"G TAGS", "GROUP3", 5, kFcDomain, "CODE3", 3, 1, 0xFF},
                                            }));
  // Set only around the compiles, so that the SUMMARY has a part for each of the five files.
  // ALLTYPES is compiled again here because SetUp compiled it with the variable unset.
  setenv("DD_SUMMARY_FILE", "1", 1);
  for (const char *f : {"ORDERS", "ALLTYPES", "VARLEN", "BIG", "GROUP3"}) {
    const velt::dd_outcome o = velt::dd_compile("TST", "00", f);
    EXPECT_TRUE(o.written) << f << ": " << numbers(o);
  }
  unsetenv("DD_SUMMARY_FILE");
  for (const char *f : {"ORDERS", "ALLTYPES", "VARLEN", "BIG", "GROUP3"}) {
    SCOPED_TRACE(f);
    fm_testing::add_sysdir("", "TST", f);
    FDB h = fm_fdb;
    INIT_DB_PATH(&h, "", "TST", "00", f, kPathData);
    log_path lp = h.path;
    FDB f1 = fm_fdb;
    // Declared ahead of the build so that system errors raised by it are collected. The front() in
    // the later message is evaluated only when the check fails, when the list has an entry.
    velt_test::sys_errors errs;
    ASSERT_TRUE(mu_bld_native_fdb(&f1, &lp, 1, nullptr, nullptr)) << f1.status;
    // A key on a field of several occurrences is as long as all of them.
    EXPECT_TRUE(errs.texts.empty()) << errs.texts.front();
    const std::vector<u8> fi = file_rec_of("TST", f);
    const std::vector<std::vector<seg>> sum = summary_keys(f);
    // Fatal because sum is indexed by key in the loop below; a missing KEY line must stop the test
    // before that.
    ASSERT_EQ(sum.size(), f1.key_cnt);
    FDB c = f1;
    ASSERT_TRUE(FM_CREATE(&c, com->base_scope, 0, 0, 0x0F, 0)) << c.status;
    FDB f2 = fm_fdb;
    ASSERT_TRUE(mu_bld_native_fdb(&f2, &lp, 2, nullptr, nullptr)) << f2.status;
    ASSERT_EQ(f2.key_cnt, f1.key_cnt);
    for (u8 i = 0; i < f1.key_cnt; ++i) {
      SCOPED_TRACE(static_cast<int>(i));
      const KDB &k = f1.kdb.get()[i];
      EXPECT_EQ(k.seg_cnt, fi[kFiKeySegs + i]);
      EXPECT_TRUE(segs_of(k) == sum[i]);
      EXPECT_TRUE(segs_of(f2.kdb.get()[i]) == segs_of(k));
      EXPECT_EQ(f2.kdb.get()[i].flags, k.flags);
    }
    if (std::strcmp(f, "GROUP3") == 0) {
      ASSERT_EQ(f1.key_cnt, 3);
      // Each occurrence of the group's repeated member is a segment with its own field number.
      // After the 2-byte first field they start at 2, 12 and 22, and the binary follows at 2 + 3 *
      // 10 = 32.
      const std::vector<seg> want = {{2, 2, 10, kStAlpha, '+'},
                                     {3, 12, 10, kStAlpha, '+'},
                                     {4, 22, 10, kStAlpha, '+'},
                                     {5, 32, 2, kStBinary, '+'}};
      EXPECT_TRUE(segs_of(f1.kdb.get()[1]) == want);
    }
  }
}

// Here the path names the dictionary's own FILE design file. The test compiles no definition for
// it, yet the build must still give its keys and record length.
TEST_F(NativeDescription, TheFixedDesignFilesOf0ADAreReadFromNothing) {
  FDB f = fm_fdb;
  log_path p{};
  FDB h{};
  INIT_SRC_PATH(&h, "TST", "00", "FILE", kPathData);
  p = h.path;
  ASSERT_TRUE(mu_bld_native_fdb(&f, &p, 1, nullptr, nullptr));
  EXPECT_EQ(f.key_cnt, 3);
  EXPECT_EQ(f.rec_len, kFileRecLen);
}

// Rewrites the structure file's FILE record through the native layer.
void damage_struct(const std::string &dat, u16 off, u8 value) {
  std::filesystem::path s(dat);
  // Goes from the Data directory to its sibling Struct and drops the extension:
  // x/Data/ALLTYPES.dat becomes x/Struct/ALLTYPES.
  const std::string base = (s.parent_path().parent_path() / "Struct" / s.stem()).string();
  int st = 0;
  vev_file *f = brfopen(&st, base.c_str(), kBrfNoIndex, 1016, false);
  ASSERT_NE(f, nullptr) << base << " " << st;
  vev_access *a = brfaccess(&st, f, 0, false);
  u8 rec[1016];
  u32 n = 0;
  ASSERT_EQ(brffirst(a, rec, sizeof rec, &n), kVevOk);
  // The FILE record is the second one, so the first is read and passed over. The rewrite then
  // replaces the record just read, at the length n it was read with.
  ASSERT_EQ(brfnext(a, rec, sizeof rec, &n), kVevOk);
  rec[off] = value;
  ASSERT_EQ(brfrewrite(a, rec, n), kVevOk);
  brfdeaccess(a);
  brfclose(f);
}

std::string data_file(const char *name) {
  const std::string want = std::string(name) + ".dat";
  // The directory is checked as well as the name, so a file of the same name elsewhere in the tree
  // is not taken.
  for (const auto &e : std::filesystem::recursive_directory_iterator(com->inst_paths[1].str.get()))
    if (e.path().filename() == want && e.path().parent_path().filename() == "Data") return e.path().string();
  return "";
}

// veltutil -v= run on a data file: its exit status (1 sound, 0 damaged)
// and what it wrote.
run_result veltutil_verify(const std::string &dat) {
  // Without the variable the program is looked for under the current directory. Standard input is
  // empty so that it cannot wait for an answer, and its error output is joined to the captured
  // text.
  const char *bin = std::getenv("VELT_TEST_BIN_DIR");
  return run_command("'" + std::string(bin != nullptr ? bin : ".") + "/programs/veltutil' '-v=" + dat +
                     "' </dev/null 2>&1");
}

TEST_F(NativeDescription, ADamagedStructureFileGivesAStatus) {
  FDB c = fm_fdb;
  ASSERT_TRUE(mu_bld_native_fdb(&c, &path, 1, nullptr, nullptr));
  ASSERT_TRUE(FM_CREATE(&c, com->base_scope, 0, 0, 0x0F, 0)) << c.status;
  const std::string dat = data_file("ALLTYPES");
  ASSERT_FALSE(dat.empty());
  ASSERT_NO_FATAL_FAILURE(damage_struct(dat, kFiKeyCnt, 200));
  FDB f = fm_fdb;
  EXPECT_FALSE(mu_bld_native_fdb(&f, &path, 2, nullptr, nullptr));
  EXPECT_EQ(f.status, kFsKeyCount);
  // A key's segment count that its members do not give.
  ASSERT_NO_FATAL_FAILURE(damage_struct(dat, kFiKeyCnt, 4));
  ASSERT_NO_FATAL_FAILURE(damage_struct(dat, kFiKeySegs + 2, 9));
  dd_testing::messages m;
  ASSERT_NO_FATAL_FAILURE(message_files("TST", "00", &m));
  auto *m1 = reinterpret_cast<dd_msg1 *>(fm_testing::buf(sizeof(dd_msg1)));
  // The key is the application, 00 and the file name run together. The MSG1 record is written
  // before the build, which is expected to add exactly one MSG2 record with the same number as the
  // status.
  std::memcpy(m1->app, "TST00ALLTYPES", kDdKeyLen);
  ASSERT_TRUE(fm_testing::write_rec(m.m1, m1, sizeof *m1));
  FDB g = fm_fdb;
  EXPECT_FALSE(mu_bld_native_fdb(&g, &path, 2, m.m1, m.m2));
  EXPECT_EQ(g.status, kFsNotCompiled);
  std::vector<msg2_view> msgs = read_msg2(m.m2);
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0].number, kFsNotCompiled);
}

// A key's value in an order that compares as the key does.
std::string key_of(const u8 *r, const KDB &k) {
  std::string s;
  const SDB *sd = k.sdb.get();
  for (u8 i = 0; i < k.seg_cnt; ++i) {
    std::string part;
    if (sd[i].type == kStBinary) {
      i64 v = sd[i].length == 2 ? static_cast<i16>(velt::get_u16le(r + sd[i].offset))
                                : static_cast<i32>(velt::get_u32le(r + sd[i].offset));
      // Turning the sign bit makes signed values sort as unsigned bytes: -1 becomes 7F FF .. FF
      // and 0 becomes 80 00 .. 00, so -1 comes first. Both the 2-byte and 4-byte types are widened
      // to eight bytes, high byte first.
      const u64 u = static_cast<u64>(v) ^ (1ull << 63);
      for (int b = 7; b >= 0; --b) part += static_cast<char>((u >> (8 * b)) & 0xFF);
    } else {
      part.assign(reinterpret_cast<const char *>(r + sd[i].offset), sd[i].length);
    }
    // A key of direction '-' turns its segments' orders.
    const bool down = (sd[i].order == '-') != (k.dir == '-');
    if (down)
      for (char &c : part) c = static_cast<char>(~c);
    s += part;
  }
  return s;
}

TEST_F(NativeDescription, AFilledFileReadsInEveryKeysOrderAndVerifies) {
  FDB c = fm_fdb;
  ASSERT_TRUE(mu_bld_native_fdb(&c, &path, 1, nullptr, nullptr));
  // Created and left open, so the records are written and read through the access block that the
  // create leaves in c.
  ASSERT_TRUE(FM_CREATE(&c, com->base_scope, 0, kFoCreateOpen, 0x0F, 0)) << c.status;
  arb *a = c.fi_arb.get();
  const KDB *kdb = c.kdb.get();
  // A fixed seed gives the same records on each run, so a failure can be repeated.
  std::mt19937 rng(7);
  static const char *const kNames[] = {"ANN", "BOB", "CID", "DEE", "EVE", "FAY", "GUS"};
  // Expected entries per key number. A multimap keeps duplicates, which the seven names spread
  // over 3000 records are bound to produce.
  std::map<u8, std::multimap<std::string, u32>> model;
  constexpr u32 kRecLen = 112;
  u8 *r = fm_testing::buf(kRecLen);
  constexpr u32 kCount = 3000;
  for (u32 n = 1; n <= kCount; ++n) {
    std::memset(r, 0, kRecLen);
    SET_BLANK(r + 16, 19);
    SET_BLANK(r + 64, 44);
    // 7 and 10007 share no factor, so the 3000 values are distinct, yet they do not arrive in
    // order: record 1429 gets 10003 and record 1430 gets 3.
    velt::put_u32le(r, n * 7 % 10007);
    ut_cpy_fill(reinterpret_cast<char *>(r + 16), kNames[rng() % 7], 10);
    for (int j = 0; j < 6; ++j) velt::put_u32le(r + 36 + 4 * j, rng() % 40);
    // A third of the records hold the null value -1 of the last key.
    const i16 neg = rng() % 3 == 0 ? -1 : static_cast<i16>(rng() % 50);
    velt::put_u16le(r + 60, static_cast<u16>(neg));
    ASSERT_TRUE(fm_testing::write_rec(a, r, kRecLen)) << n << " " << a->status;
    for (int i = 0; i < 4; ++i) {
      // Key 3 has no entry for a record holding its null value, so the model leaves it out there,
      // while the other keys list all 3000 records.
      if (kdb[i].key_num == 3 && neg == -1) continue;
      model[kdb[i].key_num].emplace(key_of(r, kdb[i]), n);
    }
  }
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    std::vector<std::string> got, want;
    for (const auto &[key, n] : model[kdb[i].key_num]) want.push_back(key);
    // The key is chosen by number, and reading starts at its first entry and runs to end of file.
    // Only key values are compared, so the order among records with equal keys is left open.
    a->key_num = kdb[i].key_num;
    a->key_end = nullptr;
    a->options = kAoFirst;
    ASSERT_TRUE(fm_start(a)) << a->status;
    while (velt::dd::next(a, r, kRecLen)) got.push_back(key_of(r, kdb[i]));
    EXPECT_EQ(a->status, kFsEof);
    EXPECT_TRUE(got == want) << got.size() << " read, " << want.size() << " in the model";
  }
  // Closed before the checks below, which open the file again by its path.
  ASSERT_TRUE(FM_CLOSE(a, 0));
  const std::string dat = data_file("ALLTYPES");
  ASSERT_FALSE(dat.empty());
  std::FILE *quiet = std::fopen("/dev/null", "w");
  velt::anal_output = quiet;
  // The null value -1 from the structure file: sound.
  velt::vev_null_rec_point = velt::dd_struct_null_rec;
  {
    u8 img[kRecLen];
    u32 n = 0;
    ASSERT_TRUE(velt::dd_struct_null_rec(dat.c_str(), img, sizeof img, &n));
    EXPECT_EQ(n, kRecLen);
    // Offset 60 is the low byte of the last key's 2-byte segment; -1 is stored as FF FF.
    EXPECT_EQ(img[60], 0xFF);
  }
  EXPECT_EQ(analyze(dat.c_str(), false), 1);
  // Taken as zeros, the records holding -1 lack their entries.
  velt::vev_null_rec_point = nullptr;
  EXPECT_EQ(analyze(dat.c_str(), false), 0);
  // Cleared before the stream is closed, so the global does not keep pointing at a closed file.
  velt::anal_output = nullptr;
  std::fclose(quiet);
  // The program fills the point at start-up: sound; a copy of the pair
  // without the structure file beside it is damaged.
  const run_result sound = veltutil_verify(dat);
  EXPECT_EQ(sound.status, 1) << sound.out;
  EXPECT_EQ(sound.out, "");
  const std::string bare = std::filesystem::path(dat).parent_path().parent_path().string() + "/Bare";
  std::filesystem::create_directory(bare);
  // Cuts the four characters of .dat, since the index file shares the stem and has to be copied
  // along with the data.
  const std::string stem = dat.substr(0, dat.size() - 4);
  std::filesystem::copy_file(dat, bare + "/ALLTYPES.dat");
  std::filesystem::copy_file(stem + ".key", bare + "/ALLTYPES.key");
  const run_result bad = veltutil_verify(bare + "/ALLTYPES.dat");
  EXPECT_EQ(bad.status, 0) << bad.out;
  EXPECT_NE(bad.out.find("failed verification"), std::string::npos) << bad.out;
}

}  // namespace
