// The subfile descriptors against the module's table of subfiles, and the
// memory files made from them.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "process/pc.h"
#include "process/testing/pc_testing.h"

namespace {
namespace em_sub_test {

// What a descriptor says, written the way the table of subfiles writes it:
// "k<n>[ (<flags>)]: <offset>/<length> <a|b>, ..." with keys apart by "; ".
std::string keys_of(const FDB &f) {
  std::string s;
  for (u8 k = 0; k < f.key_cnt; ++k) {
    const KDB &kd = f.kdb.get()[k];
    if (k != 0) s += "; ";
    s += "k" + std::to_string(kd.key_num);
    // Flags of 8 are left out, so in the tables a bare "k0:" stands for 8 and "k1 (9):" spells out
    // a different value.
    if (kd.flags != 8) s += " (" + std::to_string(kd.flags) + ")";
    s += ":";
    for (u8 j = 0; j < kd.seg_cnt; ++j) {
      const SDB &sd = kd.sdb.get()[j];
      // The text has no place for the sort order, so it is checked here. A descending segment
      // would otherwise read the same as an ascending one.
      EXPECT_EQ(sd.order, kAscending);
      // The first segment follows the colon after a blank and later ones follow a comma: offset
      // 13, length 1, binary, then offset 8, length 3, alpha gives "k0: 13/1 b, 8/3 a". Another
      // type shows as "?", which matches no row of the tables.
      s += (j != 0 ? ", " : " ") + std::to_string(sd.offset) + "/" + std::to_string(sd.length) +
           (sd.type == kStAlpha    ? " a"
            : sd.type == kStBinary ? " b"
                                   : " ?");
    }
  }
  // With key_cnt 0 the loop never runs and the result is the empty string, which is what the rows
  // of files without keys expect.
  return s;
}

// Both parts are three characters taken by length, without relying on a terminator. The result
// therefore has six characters, for example " EM" and " CA" giving " EM CA".
std::string path_of(const FDB &f) { return std::string(f.path.app, 3) + std::string(f.path.db, 3); }

TEST(EmSubfiles, EveryConstructorGivesTheTablesLengthKeysAndPath) {
  pc_testing::start();
  struct {
    const char *name;
    // Initialisers of keyless files take only the FDB. The lambdas in their rows drop the other
    // two arguments, so that one loop can call every row alike.
    std::function<void(FDB *, KDB *, SDB *)> init;
    const char *code;
    u16 rec_len;
    u8 var_len;
    // Expected output of keys_of. "k0: 0/3 a" is key number 0 with flags 8 and one alpha segment
    // of three bytes at offset 0; an empty string means no keys.
    const char *keys;
  } cases[] = {
      {"cache", em_ca_fdb, "CA", 1348, 0, "k0: 13/1 b, 8/3 a, 11/2 a, 14/30 a, 44/3 a; k1 (9): 48/1 b"},
      {"CAP", em_cap_fdb, "AP", 124, 0, "k0: 0/3 a"},
      {"CFI", em_cfi_fdb, "FI", 160, 0, "k0: 4/3 a, 9/8 a; k1: 72/2 b; k2: 4/3 a, 92/4 b; k3: 4/3 a, 96/4 b"},
      {"CFLD", em_cfld_fdb, "FL", 88, 0,
       "k0: 0/3 a, 3/22 a; k1 (9): 0/3 a, 36/4 b; k2 (9): 0/3 a, 36/4 b, 44/1 b; k3 (9): 0/3 a, 36/4 b, 40/2 b"},
      {"dlf", em_dlf_fdb, "LF", 28, 0, "k0: 0/1 b, 1/3 a, 4/4 b, 20/1 b, 8/4 b"},
      {"CCHLD", em_cchld_fdb, "CL", 176, 0,
       "k0: 0/4 b; k1 (9): 4/4 b, 8/4 b; k2 (9): 12/4 b, 16/1 b; k3 (9): 4/4 b, 12/4 b, 62/4 a"},
      {"CCHR", em_cchr_fdb, "CR", 40, 0, "k0: 0/4 b, 4/4 b, 8/4 b; k1 (9): 0/4 b, 28/4 b, 32/4 b"},
      {"CDLU", em_cdlu_fdb, "DL", 24, 0, "k0: 0/2 b"},
      {"CFRM", em_cfrm_fdb, "FR", 140, 0, "k0: 8/4 b; k1: 0/1 b, 4/4 b; k2: 0/1 b, 73/3 a, 76/22 a, 98/2 b, 4/4 b"},
      {"CIMG", em_cimg_fdb, "IM", 200, 0, "k0: 144/4 b; k1: 0/4 b, 4/1 b"},
      {"CITM", em_citm_fdb, "IT", 392, 0,
       "k0: 0/4 b, 4/4 b, 8/4 b; k1: 0/4 b, 253/3 a, 256/22 a, 278/2 b, 4/4 b, 8/4 b; k2 (9): 280/4 b, 253/3 a; "
       "k3 (9): 0/4 b, 292/2 b"},
      {"CLIB", em_clib_fdb, "LI", 48, 0, "k0: 36/4 b; k1: 0/3 a, 3/30 a"},
      {"RECURSE", em_recurse_fdb, "RC", 40, 0, "k0: 0/3 a, 3/30 a"},
      {"CTOK", em_ctok_fdb, "CT", 28, 0, "k0 (0): 0/3 a, 3/1 b, 4/22 a"},
      {"PK", em_pk_fdb, "PK", 8, 0, "k0 (2): 0/2 b, 2/2 b"},
      {"SCAN", em_scan_fdb, "SC", 12, 0, "k0: 0/2 b, 2/1 b, 4/4 b; k1 (9): 0/2 b, 8/1 b"},
      {"SUM_REF", em_sum_ref_fdb, "SR", 24, 0, "k0: 4/4 b, 8/2 b; k1: 11/3 a, 16/4 b, 20/4 b"},
      {"CNST", [](FDB *f, KDB *, SDB *) { em_cnst_fdb(f); }, "CN", 32767, 1, ""},
      {"CNV", [](FDB *f, KDB *, SDB *) { em_cnv_fdb(f); }, "CV", 204, 1, ""},
      {"KDB", [](FDB *f, KDB *, SDB *) { em_kdb_fdb(f); }, "KD", 2024, 1, ""},
      {"SDB", [](FDB *f, KDB *, SDB *) { em_sdb_fdb(f); }, "SD", 2024, 1, ""},
      {"QSLCT", [](FDB *f, KDB *, SDB *) { em_qslct_fdb(f); }, "QL", 112, 0, ""},
      {"QSORT", [](FDB *f, KDB *, SDB *) { em_qsort_fdb(f); }, "QO", 92, 0, ""},
      {"SCANB", [](FDB *f, KDB *, SDB *) { em_scanb_fdb(f); }, "SB", 4, 1, ""},
  };
  for (auto &k : cases) {
    // Each row gets its own zeroed blocks, so a field that an initialiser fails to set shows as 0
    // and not as the value left by the row before.
    auto *fdb = pc_testing::zalloc<FDB>();
    // keys_of later reaches these arrays through the descriptor's kdb and each key's sdb, so they
    // must stay in place until the row has been checked.
    auto *kdb = pc_testing::zalloc<KDB>(kEmKeys * sizeof(KDB));
    auto *sdb = pc_testing::zalloc<SDB>(kEmSegs * sizeof(SDB));
    k.init(fdb, kdb, sdb);
    EXPECT_EQ(fdb->fi_class, kClassMemory) << k.name;
    EXPECT_EQ(fdb->rec_len, k.rec_len) << k.name;
    EXPECT_EQ(fdb->var_len, k.var_len) << k.name;
    EXPECT_EQ(keys_of(*fdb), k.keys) << k.name;
    // The organisation follows from the keys text: a row with any key must be keyed, a row with ""
    // must be sequential.
    EXPECT_EQ(fdb->org, k.keys[0] != 0 ? kOrgKeyed : kOrgSequential) << k.name;
    EXPECT_EQ(path_of(*fdb), std::string(" EM ") + k.code) << k.name;
    EXPECT_EQ(fdb->path.kind, 1) << k.name;
  }
}

TEST(EmSubfiles, TheCompileTimeFilesHaveTheirOwnDescriptors) {
  // pc_fdb has descriptors to give only after pc_init, so the environment is started before the
  // first lookup.
  pc_testing::start();
  struct {
    velt::pc_desc d;
    u16 rec_len;
    const char *path;
    // The kPdTstmt segments join without a gap: each offset is the previous offset plus its
    // length, from 0/1 and 1/30 up to 48/4, so the key covers bytes 0 to 51.
    const char *keys;
  } cases[] = {
      {velt::kPdTrap, 12, " DB TR", ""},
      {velt::kPdToc, 12, " DB TC", ""},
      {velt::kPdInst, 2024, " IN IN", ""},
      {velt::kPdTdlu, 636, " PC DL", "k0 (0): 4/4 b"},
      {velt::kPdTstmt, 152, " PC ST",
       "k0 (0): 0/1 b, 1/30 a, 31/1 b, 32/4 b, 36/1 b, 37/1 b, 38/2 a, 40/4 b, 44/1 b, 45/3 a, 48/4 b"},
  };
  for (auto &k : cases) {
    // Read in place through a const reference. No file is created here, so the copy that a create
    // needs is not made.
    const FDB &f = *velt::pc_fdb(k.d);
    EXPECT_EQ(f.fi_class, kClassMemory) << k.path;
    EXPECT_EQ(f.rec_len, k.rec_len) << k.path;
    EXPECT_EQ(path_of(f), k.path);
    EXPECT_EQ(keys_of(f), k.keys) << k.path;
  }
}

TEST(EmSubfiles, ASubfileMadeByCreateOrdersItsRecordsByKeyZero) {
  pc_testing::start();
  // pc_fdb points to the one shared descriptor, so the test works on a copy of its own.
  FDB fdb = *velt::pc_fdb(velt::kPdCap);
  // Snapshot for the byte comparison below. CREATE_EM_FI takes its FDB by value, so whatever the
  // create writes, such as a status, must land in that private copy.
  const FDB before = fdb;
  u8 ok = 0;
  arb *a = CREATE_EM_FI(fdb, &ok);
  ASSERT_TRUE(ok);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(std::memcmp(&fdb, &before, sizeof fdb), 0) << "the caller's descriptor is not changed";
  // The order of writing differs from the key order on purpose; a file that merely kept the order
  // of arrival would give "ZZZ0LAMID" below.
  for (const char *ap : {"ZZZ", "0LA", "MID"}) {
    // 124 is the record length of the CAP descriptor. Only the first three bytes are filled, and
    // they are the whole of key 0 (0/3 a).
    u8 *rec = pc_testing::zalloc<u8>(124);
    std::memcpy(rec, ap, 3);
    a->rec = rec;
    a->options = 0;
    ASSERT_TRUE(fm_write(a));
  }
  // Reading starts again from the first record in key order, not from where the last write left
  // the access block.
  a->options = kAoFirst;
  ASSERT_TRUE(fm_start(a));
  std::string order;
  // The record's key has no terminator, so exactly three characters are taken. A null record ends
  // the loop.
  for (const u8 *r; (r = fm_rdnxt_fast(a, 0)) != nullptr;) order += std::string(reinterpret_cast<const char *>(r), 3);
  // Character order puts the digit first: '0' sorts before 'M', and 'M' before 'Z'.
  EXPECT_EQ(order, "0LAMIDZZZ");
  // The null that ended the loop could also come from a failed read; only this status shows that
  // the end of the file was reached.
  EXPECT_EQ(a->status, kFsEof);
}

}  // namespace em_sub_test
}  // namespace
