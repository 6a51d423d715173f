// Constants, scan registrations, summary numbers and the lookups of
// compiled frames, images and children.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/com.h"
#include "fms/fm.h"
#include "fms/testing/fm_testing.h"
#include "process/pc.h"
#include "process/pc_int.h"
#include "process/pc_rec.h"
#include "process/testing/pc_dict.h"

namespace {
namespace pc_cnst_test {

using namespace velt;
using pc_dict::name22;
using pc_dict::reports;
using PcCnst = pc_dict::fixture;

// The records of a subfile in key 0 order, as hex.
std::vector<std::string> records(arb *a, u16 len) {
  std::vector<std::string> out;
  u8 *buf = static_cast<u8 *>(fm_testing::buf(len));
  a->rec = buf;
  a->max_len = len;
  a->key_num = 0;
  a->key_end = nullptr;
  a->options = kAoFirst;
  // An empty file fails to start and gives an empty list. A real failure looks the same, so
  // callers check the number of records before they index.
  if (!fm_start(a)) return out;
  for (;;) {
    a->rec = buf;
    a->options = 0;
    if (!fm_rdnxt(a)) break;
    out.push_back(pc_testing::hex(buf, len));
  }
  return out;
}

// Checks both number ranges. Addresses in com give 65000 plus the offset and leave the counter at
// 0, while stored constants count 1, 2 and so on.
TEST_F(PcCnst, ConstantsAreNumberedFrom1AndTheCommonAreaFrom65000) {
  reports r;
  const u8 *base = reinterpret_cast<const u8 *>(com);
  EXPECT_EQ(pc_put_cnst(m, base, 1, 1), 65000u);
  EXPECT_EQ(pc_put_cnst(m, base + 100, 1, 1), 65100u);
  EXPECT_EQ(m->cnst_cnt, 0);
  // The bytes come from the module's pool because the constant file keeps the pointer, as the
  // MADDR check shows.
  auto *bytes = static_cast<u8 *>(MM_ALLOC(m->pool.get(), 3));
  std::memcpy(bytes, "abc", 3);
  EXPECT_EQ(pc_put_cnst(m, bytes, 3, 0), 1u);
  EXPECT_EQ(pc_put_cnst(m, bytes, 2, 0), 2u);
  EXPECT_EQ(MADDR(m->sub[kEmCnst].get(), 1), bytes) << "kept by reference";
  EXPECT_EQ(pc->failed, 0);
  EXPECT_EQ(r.texts, "");
  // The 65000th stored constant would read as the common area's first
  // byte: a system error, and the compile fails.
  m->cnst_cnt = 64999;
  // Setting the counter stands in for storing 64999 constants. The next number would be 65000, so
  // the call returns 0 and leaves the counter where it was.
  EXPECT_EQ(pc_put_cnst(m, bytes, 3, 0), 0u);
  EXPECT_EQ(m->cnst_cnt, 64999);
  EXPECT_EQ(pc->failed, 1);
  EXPECT_NE(r.texts.find("pc_put_cnst()"), std::string::npos) << r.texts;
}

// Covers what a primary registration leaves behind: the scan records, the labels by key number and
// the path flags. It then repeats the call to show that a registered file adds nothing.
TEST_F(PcCnst, ScanRegistersAFilesKeysAndScanFieldsOnce) {
  reports r;
  u8 *cap = pc_ap("TST", m);
  u8 *keyed = nullptr;
  ASSERT_EQ(pc_fi(cap, "KEYED   ", &keyed, pc), 1);
  // The fill makes the blanking visible: an entry that pc_scan missed would still hold x.
  std::memset(m->scan_flds, 'x', sizeof m->scan_flds);
  pc_scan(cap, pc, keyed, 1);
  // KEY GROUP, WHEN, AMOUNT and TAGS are keys, LABEL has field option 2;
  // the others have neither.
  const std::vector<std::string> want = {
      "010000000100000000000000",
      "010000000400000001000000",
      "010000000500000002000000",
      "010000000600000003000000",
  };
  std::vector<std::string> got = records(m->scan.get(), scan_rec::kLen);
  // Stops the test here on a wrong count, as the checks below index the list.
  ASSERT_EQ(got.size(), 5u);
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(got[i], want[i]) << i;
  // Two hex digits stand for one byte: file number 1, field option 2, sequence 7, and key number
  // ff because LABEL is registered for its option and is no key.
  EXPECT_EQ(got[4], "0100020007000000ff000000");
  EXPECT_EQ(std::string(m->scan_flds[3], 7), "By tags");
  EXPECT_EQ(m->path_flags[3], 1);
  EXPECT_EQ(m->path_flags[1], 0);
  // The file has no key 5, so this entry shows the blanks and not a label.
  EXPECT_EQ(std::string(m->scan_flds[5], 30), std::string(30, ' ')) << "blanked first";
  pc_scan(cap, pc, keyed, 1);
  EXPECT_EQ(records(m->scan.get(), scan_rec::kLen).size(), 5u);
  // A file without key-0 elements, registered twice: its SCAN record once
  // and no report.
  u8 *plain = nullptr;
  ASSERT_EQ(pc_fi(cap, "PLAIN   ", &plain, pc), 1);
  pc_scan(cap, pc, plain, 0);
  pc_scan(cap, pc, plain, 0);
  got = records(m->scan.get(), scan_rec::kLen);
  ASSERT_EQ(got.size(), 6u);
  // File number 2, field option 2, sequence 1 and no key. This file is not the primary one, so its
  // registration leaves the labels alone.
  EXPECT_EQ(got[5], "0200020001000000ff000000");
  EXPECT_EQ(r.texts, "");
}

// Numbers start at 0, unlike those of constants, so CODE B gets 0 and the three occurrences of
// WNAMES get 1 to 3 whichever of them is asked for first.
TEST_F(PcCnst, SummariesNumberEveryOccurrenceTogether) {
  u8 ok = 0;
  // pc_sum_ref reads and writes this file in the module, so it has to exist before the first call.
  m->sum_ref = CREATE_EM_FI(*pc_fdb(kPdSumRef), &ok);
  ASSERT_EQ(ok, 1);
  u8 e[celem_rec::kLen];
  ASSERT_TRUE(pc_fld("TST", name22("CODE B").c_str(), 1, e, pc));
  EXPECT_EQ(pc_sum_ref("TST", e, 1, 0, pc), 0);
  ASSERT_TRUE(pc_fld("TST", name22("WNAMES").c_str(), 1, e, pc));
  EXPECT_EQ(pc_sum_ref("TST", e, 2, 0, pc), 2) << "occurrences 1, 2, 3 numbered 1, 2, 3";
  EXPECT_EQ(m->sum_cnt, 4);
  // Occurrence 3 was numbered by the request for occurrence 2, so the counter stays at 4.
  EXPECT_EQ(pc_sum_ref("TST", e, 3, 0, pc), 3);
  EXPECT_EQ(m->sum_cnt, 4);
  const std::vector<std::string> rows = records(m->sum_ref.get(), sum_rec::kLen);
  ASSERT_EQ(rows.size(), 4u);
  // Occurrence 3 of WNAMES: number 3, offset 20 of area 4000001.
  EXPECT_EQ(rows[3].substr(0, 4), "0300");
  // Positions count hex digits, two to a byte, so 16 is byte 8, the occurrence. The longer string
  // at position 32 holds two little-endian numbers: 01093d00 is 4000001 and 14000000 is 20.
  EXPECT_EQ(rows[3].substr(16, 4), "0300");
  EXPECT_EQ(rows[3].substr(20, 2), "00") << "not yet asked for by a total item";
  EXPECT_EQ(rows[3].substr(22, 6), "545354");
  EXPECT_EQ(rows[3].substr(32, 16), "01093d0014000000");
  // A total item's request marks it; a second one changes nothing.
  EXPECT_EQ(pc_sum_ref("TST", e, 3, 2, pc), 3);
  EXPECT_EQ(records(m->sum_ref.get(), sum_rec::kLen)[3].substr(20, 2), "01");
  EXPECT_EQ(pc_sum_ref("TST", e, 3, 2, pc), 3);
  // A later request of another kind must return the same number and leave the mark set.
  EXPECT_EQ(pc_sum_ref("TST", e, 3, 0, pc), 3);
  EXPECT_EQ(records(m->sum_ref.get(), sum_rec::kLen)[3].substr(20, 2), "01");
  EXPECT_EQ(m->sum_cnt, 4);
}

// Builds two frames, one image and two children by hand, then checks hits, misses and the cache
// for each kind of lookup. The sequence numbers 50, 60 and 500 differ from the frame and image
// numbers, so a lookup that confused the two would fail.
TEST_F(PcCnst, LookupsOfFramesImagesAndChildrenAreCached) {
  reports r;
  auto write = [&](em_sub s, u16 len, std::initializer_list<std::pair<u32, u32>> u32s,
                   std::initializer_list<std::pair<u32, u8>> u8s) {
    auto *rec = static_cast<u8 *>(MM_ALLOC(m->pool.get(), len));
    std::memset(rec, 0, len);
    for (auto [off, v] : u32s) put_u32le(rec + off, v);
    for (auto [off, v] : u8s) rec[off] = v;
    EXPECT_TRUE(pc_write(m->sub[s].get(), rec, len)) << m->sub[s]->status;
  };
  const u16 frm_len = pc_fdb(kPdCfrm)->rec_len;
  write(kEmCfrm, frm_len, {{cfrm_rec::kNum, 5}, {cfrm_rec::kSeq, 50}}, {{cfrm_rec::kType, 1}, {76, 'a'}});
  write(kEmCfrm, frm_len, {{cfrm_rec::kNum, 6}, {cfrm_rec::kSeq, 60}}, {{cfrm_rec::kType, 1}, {76, 'b'}});
  write(kEmCimg, pc_fdb(kPdCimg)->rec_len, {{cimg_rec::kFrmSeq, 50}, {cimg_rec::kSeq, 500}}, {{cimg_rec::kNum, 2}});
  const u16 chld_len = pc_fdb(kPdCchld)->rec_len;
  // The first word, 1 or 2, tells the children apart. This one belongs to the frame itself, with
  // image sequence 0 and id 7, and the next to image sequence 500 as its child 3.
  write(kEmCchld, chld_len, {{0, 1}, {cchld_rec::kFrmSeq, 50}, {cchld_rec::kId, 7}}, {});
  write(kEmCchld, chld_len, {{0, 2}, {cchld_rec::kFrmSeq, 50}, {cchld_rec::kImgSeq, 500}}, {{cchld_rec::kImgChld, 3}});

  u8 *f5 = pc_find_cfrm(pc, 1, 5);
  ASSERT_NE(f5, nullptr);
  EXPECT_EQ(get_u32le(f5 + cfrm_rec::kSeq), 50u);
  EXPECT_EQ(pc_find_cfrm(pc, 1, 9), nullptr);
  EXPECT_EQ(pc_find_cfrm(pc, 1, 5), f5) << "the miss kept the cache";
  // This hit replaces frame 5 in the cache. The pointer f5 still refers to its record and goes on
  // serving the image lookups.
  EXPECT_EQ(get_u32le(pc_find_cfrm(pc, 1, 6) + cfrm_rec::kSeq), 60u);

  EXPECT_EQ(pc_find_cimg(pc, nullptr, 2), nullptr);
  u8 *img = pc_find_cimg(pc, f5, 2);
  ASSERT_NE(img, nullptr);
  EXPECT_EQ(get_u32le(img + cimg_rec::kSeq), 500u);
  EXPECT_EQ(pc_find_cimg(pc, f5, 3), nullptr);
  EXPECT_EQ(pc_find_cimg(pc, f5, 2), img);

  EXPECT_EQ(pc_find_cchld(pc, nullptr, nullptr, 7, 0), nullptr);
  u8 *own = pc_find_cchld(pc, f5, nullptr, 7, 0);
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(get_u32le(own), 1u);
  // With an image given the id is ignored, so 0 finds the child although no id was stored for it.
  u8 *of_img = pc_find_cchld(pc, f5, img, 0, 3);
  ASSERT_NE(of_img, nullptr);
  EXPECT_EQ(get_u32le(of_img), 2u);
  EXPECT_EQ(pc_find_cchld(pc, f5, img, 0, 4), nullptr);
  // The miss for child 4 must not have cleared the cached child 3.
  EXPECT_EQ(pc_find_cchld(pc, f5, img, 0, 3), of_img);

  // A cached record is returned without a read; the next compile's
  // preparation forgets it.
  arb *fr = m->sub[kEmCfrm].get();
  u8 key[16] = {};
  key[cfrm_rec::kType] = 1;
  put_u32le(key + cfrm_rec::kNum, 5);
  put_u32le(key + cfrm_rec::kSeq, 50);
  ASSERT_NE(pc_read_at(fr, 0, key, kAoHold), nullptr);
  // Frame 6 was the last one cached, so this call brings frame 5 back before its record is
  // deleted. Without it the next check would have to read the file.
  pc_find_cfrm(pc, 1, 5);
  ASSERT_TRUE(fm_del(fr)) << fr->status;
  EXPECT_EQ(pc_find_cfrm(pc, 1, 5), f5);
  ASSERT_EQ(pc_prep(pc), 1);
  // After pc_prep the cache is empty, so the lookup reads the file and finds the frame gone.
  EXPECT_EQ(pc_find_cfrm(pc, 1, 5), nullptr);
  // A null compile gives null and a system error, checked by its text below.
  EXPECT_EQ(pc_find_cfrm(nullptr, 1, 5), nullptr);
  EXPECT_NE(r.texts.find("NULL pc pointer - pc_find_cfrm()"), std::string::npos) << r.texts;
}

}  // namespace pc_cnst_test
}  // namespace
