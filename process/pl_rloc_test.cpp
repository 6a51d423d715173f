// Relocation: each reference of the compiled records against what it
// names, and the references that stay as they are.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/com.h"
#include "fms/fm.h"
#include "process/pc.h"
#include "process/pc_int.h"
#include "process/pc_rec.h"
#include "process/pl.h"
#include "process/pl_int.h"
#include "process/testing/pc_procs.h"
#include "process/testing/pc_run.h"
#include "process/testing/pc_testing.h"
#include "process/testing/pl_testing.h"

namespace {
namespace pl_rloc_test {

using namespace velt;
using bytes = std::vector<u8>;
using pc_procs::pcf;

// Builds compiled modules, adds hand-made records to their subfiles, runs pl_rloc and compares the
// rewritten fields with addresses worked out separately. put returns a record's address inside the
// subfile, so a test can patch single bytes before relocation and read the results through the
// same pointer after it. One test follows each kind of reference to its target, one feeds numbers
// that must be refused, and one relocates a module that has almost nothing to convert. SetUp has
// to succeed before a test body runs.
class PlRloc : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(pl_testing::start()); }
};

// Writes a record into the module's subfile (made when missing); its
// address in place.
u8 *put(em *m, em_sub sub, pc_desc d, const bytes &r) {
  if (!m->sub[sub]) {
    u8 ok = 0;
    m->sub[sub] = CREATE_EM_FI(*pc_fdb(d), &ok);
    EXPECT_TRUE(ok);
  }
  arb *a = m->sub[sub].get();
  u8 *b = pc_testing::zalloc<u8>(static_cast<u32>(r.size()));
  std::memcpy(b, r.data(), r.size());
  a->rec = b;
  a->rec_len = static_cast<u16>(r.size());
  a->options = 0;
  EXPECT_TRUE(fm_write(a)) << a->status;
  // The key is a second copy of the whole record, since pc_read_at takes its key fields from a
  // record-shaped buffer.
  u8 *key = pc_testing::zalloc<u8>(static_cast<u32>(r.size()));
  std::memcpy(key, r.data(), r.size());
  return pc_read_at(a, 0, key);
}

bytes rec(u32 len, const std::vector<std::pair<u32, u32>> &words) {
  bytes r(len, 0);
  // Only 32-bit words can be given here; single bytes such as the null kind are set afterwards
  // through the address that put returns.
  for (auto [off, v] : words) put_u32le(r.data() + off, v);
  return r;
}

// Usable only once pl_rloc has run, because the IRA table is made there.
u32 slot(const em *m, u32 i) { return to_off(m->ira.get() + i); }
u32 cnst(const em *m, u32 n) { return to_off(MADDR(m->sub[kEmCnst].get(), n)); }

TEST_F(PlRloc, EachReferenceAddressesItsTarget) {
  const bytes d = pl_testing::process(2, "INPUT", 5000, pcf("TST", "KEYED", "WHEN"));
  pc_run::built b = pc_run::build(d);
  ASSERT_TRUE(b.ok) << b.errs;
  em *m = b.m;
  ASSERT_NO_FATAL_FAILURE(pl_testing::seed_images(m));
  // The records below use indexes up to 3, so the module needs at least that many locations.
  ASSERT_GE(m->dlf_cnt, 3u);
  u8 *k = pc_testing::zalloc<u8>(8);
  std::memcpy(k, "CONSTANT", 8);
  const u32 c1 = pc_put_cnst(m, k, 8, 0);
  // Items: null-value kinds 0, 1 (a field of the NULL image of file 1) and 2.
  const u16 keyed = 1;
  using namespace citm_rec;
  // Null kind 0 must leave kNull alone; 0x1234 names nothing and would be noticed if it were
  // converted.
  u8 *i0 = put(m, kEmCitm, kPdCitm, rec(kLen, {{0, 1}, {4, 1}, {8, 1}, {kData, 1}, {kAlt, 2}, {kNull, 0x1234}}));
  // The value 1 in kNull reads as file number 1 in the low half and offset 0 in the high half, so
  // the result must be the first byte of that file's NULL image.
  u8 *i1 = put(m, kEmCitm, kPdCitm,
               rec(kLen, {{0, 1}, {4, 2}, {8, 1}, {kData, 2}, {kAlt, 2}, {kFirstOcc, 3}, {kNull, keyed}}));
  i1[kNullKind] = 1;
  u8 *i2 = put(m, kEmCitm, kPdCitm, rec(kLen, {{0, 2}, {4, 1}, {8, 1}, {kData, 3}, {kAlt, 3}, {kNull, c1}}));
  i2[kNullKind] = 2;
  // Two images, an item each; a child with a constant and a slot argument.
  u8 *img1 = put(m, kEmCimg, kPdCimg, rec(cimg_rec::kLen, {{cimg_rec::kSeq, 1}}));
  u8 *img2 = put(m, kEmCimg, kPdCimg, rec(cimg_rec::kLen, {{cimg_rec::kSeq, 2}}));
  // Two entries in one constant: the first keeps kind 0 and names constant c1, the second has kind
  // 1 and names slot 2.
  u8 *args = pc_testing::zalloc<u8>(32);
  put_u32le(args + cchld_rec::kArgRef, c1);
  put_u32le(args + cchld_rec::kArgLen + cchld_rec::kArgRef, 2);
  args[cchld_rec::kArgLen + cchld_rec::kArgKind] = 1;
  const u32 arr = pc_put_cnst(m, args, 32, 0);
  u8 *ch =
      put(m, kEmCchld, kPdCchld,
          rec(cchld_rec::kLen, {{0, 1}, {cchld_rec::kArgCnt, 2}, {cchld_rec::kArgs, c1}, {cchld_rec::kArgData, arr}}));
  u8 *lu = put(m, kEmCdlu, kPdCdlu, rec(cdlu_rec::kLen, {{0, 1}, {cdlu_rec::kRecLoc, 2}, {cdlu_rec::kKeyLoc, 3}}));
  // Taken before relocation: the constant itself stays where it is, and only the references to it
  // change.
  const u32 arr_addr = cnst(m, arr);

  PCB *p = b.pcb;
  ASSERT_EQ(pl_rloc(p), 1);
  EXPECT_EQ(get_u32le(i0 + kData), slot(m, 1));
  EXPECT_EQ(get_u32le(i0 + kAlt), slot(m, 2));
  EXPECT_EQ(get_u32le(i0 + kFirstOcc), 0u);
  EXPECT_EQ(get_u32le(i0 + kNull), 0x1234u);
  EXPECT_EQ(get_u32le(i1 + kFirstOcc), slot(m, 3));
  EXPECT_EQ(*static_cast<const u8 *>(from_off(get_u32le(i1 + kNull))), 'N');
  EXPECT_EQ(get_u32le(i2 + kNull), cnst(m, c1));
  EXPECT_EQ(get_u32le(ch + cchld_rec::kArgData), arr_addr);
  EXPECT_EQ(get_u32le(ch + cchld_rec::kArgs), cnst(m, c1));
  const u8 *e = static_cast<const u8 *>(from_off(arr_addr));
  EXPECT_EQ(get_u32le(e + cchld_rec::kArgRef), cnst(m, c1));
  EXPECT_EQ(get_u32le(e + cchld_rec::kArgLen + cchld_rec::kArgRef), slot(m, 2));
  EXPECT_EQ(get_u32le(lu + cdlu_rec::kKeyLoc), slot(m, 3));
  // kRecLoc is not among the relocated fields, so it still holds the index 2 while kKeyLoc beside
  // it has become an address.
  EXPECT_EQ(get_u32le(lu + cdlu_rec::kRecLoc), 2u);
  // Each image's path sees its own items only.
  for (auto [img, n] : {std::pair{img1, 2u}, std::pair{img2, 1u}}) {
    arb *path = static_cast<arb *>(from_off(get_u32le(img + cimg_rec::kItmArb)));
    ASSERT_NE(path, nullptr);
    u32 seen = 0;
    ASSERT_TRUE(pl_start(path));
    while (const u8 *r = fm_rdnxt_fast(path, 0)) {
      // Two items were written for image 1 and one for image 2; a path that was not limited to its
      // image would show all three.
      EXPECT_EQ(get_u32le(r), get_u32le(img + cimg_rec::kSeq));
      ++seen;
    }
    EXPECT_EQ(seen, n);
    // The characteristics path exists exactly when the module has that subfile; otherwise the
    // field is 0.
    EXPECT_EQ(get_u32le(img + cimg_rec::kChrArb) != 0, static_cast<bool>(m->sub[kEmCchr]));
  }
  // Each file's areas and key descriptors: KEYED's keys of 3, 2, 2 and 2
  // segments on one SDB record; files without keys keep their numbers.
  for (const std::string &r : pl_testing::records(m->sub[kEmCfi].get())) {
    const u8 *cf = reinterpret_cast<const u8 *>(r.data());
    const u8 keys = cf[offsetof(FDB, key_cnt)];
    const u32 kdb = get_u32le(cf + offsetof(FDB, kdb));
    if (keys == 0) {
      EXPECT_EQ(kdb, 0u);
      continue;
    }
    const KDB *kd = static_cast<const KDB *>(from_off(kdb));
    const SDB *base = kd[0].sdb.get();
    u32 at = 0;
    for (u8 i = 0; i < keys; ++i) {
      // Each key's segments follow those of the key before it, counted from the first key's
      // address.
      EXPECT_EQ(kd[i].sdb.get(), base + at) << int(i);
      at += kd[i].seg_cnt;
    }
    if (std::memcmp(cf + cfi_rec::kFile, "KEYED", 5) == 0) {
      EXPECT_EQ(keys, 4);
      // 3 + 2 + 2 + 2 segments.
      EXPECT_EQ(at, 9u);
    }
    EXPECT_NE(get_u32le(cf + cfi_rec::kRecIra), 0u);
  }
  EXPECT_EQ(m->relocated, 1);
  // The second call must succeed without converting again; the slot address checked next would
  // otherwise be taken for an index.
  EXPECT_EQ(pl_rloc(p), 1);
  EXPECT_EQ(get_u32le(i0 + kData), slot(m, 1));
}

TEST_F(PlRloc, NumbersThatNameNothingLeaveTheModuleDamaged) {
  struct row {
    const char *what;
    bytes itm;
    // The item's null kind, kept apart because rec writes whole words only.
    u8 kind;
  } rows[] = {
      {"data index past the count", rec(citm_rec::kLen, {{0, 1}, {citm_rec::kData, 999}}), 0},
      {"null constant 0", rec(citm_rec::kLen, {{0, 1}, {citm_rec::kData, 1}}), 2},
      {"null field of no file", rec(citm_rec::kLen, {{0, 1}, {citm_rec::kNull, 77}}), 1},
      {"null field past the record", rec(citm_rec::kLen, {{0, 1}, {citm_rec::kNull, 1 | (9000u << 16)}}), 1},
  };
  const bytes d = pl_testing::process(2, "INPUT", 5001, pcf("TST", "KEYED", "WHEN"));
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    // Every row gets a module of its own, since a refused relocation may already have converted
    // some of the records. The last row packs file 1 with offset 9000, which lies past the
    // record's end.
    pc_run::built b = pc_run::build(d);
    ASSERT_TRUE(b.ok);
    ASSERT_NO_FATAL_FAILURE(pl_testing::seed_images(b.m));
    u8 *i = put(b.m, kEmCitm, kPdCitm, r.itm);
    i[citm_rec::kNullKind] = r.kind;
    EXPECT_EQ(pl_rloc(b.pcb), 0);
    // The module must not count as relocated after a refusal.
    EXPECT_EQ(b.m->relocated, 0);
  }
}

TEST_F(PlRloc, ModuleWithoutLocationsOrItemsHasNoTableAndNoPaths) {
  pc_testing::compile c;
  c.m->use_cnt = 1;
  u8 *img = put(c.m, kEmCimg, kPdCimg, rec(cimg_rec::kLen, {{cimg_rec::kSeq, 1}}));
  ASSERT_EQ(pl_rloc(c.pcb), 1);
  // No data locations were counted, so no table is allocated, and the zero header references pass
  // without one.
  EXPECT_FALSE(c.m->ira);
  EXPECT_EQ(c.m->pcf_rec, 0u);
  // With neither items nor characteristics the image step is skipped, and the fields keep the
  // zeros that rec gave them.
  EXPECT_EQ(get_u32le(img + cimg_rec::kItmArb), 0u);
  EXPECT_EQ(get_u32le(img + cimg_rec::kChrArb), 0u);
}

}  // namespace pl_rloc_test
}  // namespace
