// Compiled fields and data locations: the sharing tables, the locations of
// file fields, work fields and copies, the work fields' constants, token
// groups and the failures.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/com.h"
#include "fms/fm.h"
#include "fms/testing/fm_testing.h"
#include "process/pc.h"
#include "process/pc_int.h"
#include "process/pc_rec.h"
#include "process/testing/pc_dict.h"

namespace {
namespace pc_fld_test {

using namespace velt;
using pc_dict::name22;
using pc_dict::reports;
using PcFld = pc_dict::fixture;

TEST(PcShare, CodesOfOptionsAndPairs) {
  pc_init();
  struct {
    i8 s;
    u8 code;
  } shared[] = {{-1, 0}, {0, 0}, {1, 0x10}, {2, 0x20}, {3, 0x40}, {4, 0}, {-2, 0}};
  for (auto &c : shared) EXPECT_EQ(pc_shr_code(c.s), c.code) << int(c.s);
  struct {
    i8 a, b;
    u8 priv, kind;
  } pairs[] = {{1, 1, 0x12, 2}, {3, 3, 0x48, 12}, {2, 1, 0x22, 6}, {1, 0, 0, 1}, {3, 0, 0, 9},  {-1, 1, 0, 0},
               {0, 2, 0, 0},    {2, -1, 0, 0},    {4, 1, 0, 0},    {1, 4, 0, 1}, {-2, 2, 0, 0}, {2, 3, 0x28, 8}};
  for (auto &c : pairs) {
    EXPECT_EQ(pc_priv_code(c.a, c.b), c.priv) << int(c.a) << "," << int(c.b);
    EXPECT_EQ(pc_ctl_kind(c.a, c.b), c.kind) << int(c.a) << "," << int(c.b);
  }
  for (i8 a = 1; a <= 3; ++a)
    for (i8 b = 0; b <= 3; ++b) EXPECT_EQ(pc_ctl_kind(a, b), 4 * (a - 1) + b + 1);
}

TEST_F(PcFld, FileFieldsShareTheirFilesLocations) {
  u8 e[celem_rec::kLen];
  // The first field of the record is the record area itself.
  ASSERT_TRUE(pc_fld("TST", name22("CODE A").c_str(), 0, e, pc)) << m->status;
  const u32 rec_ira = get_u32le(e + celem_rec::kIra);
  EXPECT_EQ(rec_ira, 1u);
  EXPECT_EQ(m->dlf_cnt, 2u) << "the record and control areas only";
  EXPECT_EQ(e[celem_rec::kKind], 1);
  EXPECT_EQ(get_u16le(e + celem_rec::kFiNum), 1);
  EXPECT_EQ(get_u16le(e + celem_rec::kFiOff), 0);
  // The second occurrence, twice: one new location.
  ASSERT_TRUE(pc_fld("TST", name22("CODE A").c_str(), 2, e, pc));
  EXPECT_EQ(get_u32le(e + celem_rec::kIra), 3u);
  EXPECT_EQ(get_u16le(e + celem_rec::kFiOff), 4);
  ASSERT_TRUE(pc_fld("TST", name22("CODE A").c_str(), 2, e, pc));
  EXPECT_EQ(get_u32le(e + celem_rec::kIra), 3u);
  EXPECT_EQ(m->dlf_cnt, 3u);
  EXPECT_EQ(dlf_of(3), "02545354010000000400000004000000030000000001101200000000");
  // A type-2 copy of the record area: its own area, no sharing codes.
  const u32 copy = pc_get_ira(pc, "TST", 2000001, kLocCopy, 0);
  EXPECT_EQ(copy, 4u);
  EXPECT_EQ(dlf_of(copy).substr(0, 48),
            "025453540100000000000000"
            "2f000000"
            "04000000"
            "02010000");
  EXPECT_EQ(pc_get_ira(pc, "TST", 2000001, kLocCopy, 4), 5u);
  EXPECT_EQ(pc_get_ira(pc, "TST", 2000001, kLocArea, 4), 3u) << "the field's own location";
  EXPECT_EQ(pc_get_ira(pc, "TST", 2000001, kLocRange, 0), 6u);
  EXPECT_EQ(dlf_of(6).substr(24, 8), "10000000") << "16 bytes";
  EXPECT_EQ(pc_get_ira(pc, "TST", 2000001, kLocLoop, 0), 7u);
  EXPECT_EQ(dlf_of(7).substr(24, 8), "1c000000") << "28 bytes";
  // The CAP keeps the highest number of area kind 2.
  EXPECT_EQ(get_u32le(pc_ap("TST", m) + cap_rec::kMaxNum + 4 * 2), 2u);
}

TEST_F(PcFld, WorkFieldsGetAreaOccurrencesAndConstants) {
  u8 e[celem_rec::kLen];
  ASSERT_TRUE(pc_fld("TST", name22("WNAMES").c_str(), 2, e, pc)) << m->status;
  EXPECT_EQ(get_u32le(e + celem_rec::kIra), 2u);
  EXPECT_EQ(e[celem_rec::kKind], 2);
  // The whole area: 30 bytes, initialised from the work field's value.
  EXPECT_EQ(dlf_of(1).substr(0, 48), "0454535401000000000000001e0000000100000000021012");
  EXPECT_EQ(dlf_of(2).substr(0, 48),
            "0454535401000000"
            "0a000000"
            "0a000000"
            "0200000000021012");
  ASSERT_TRUE(pc_fld("TST", name22("WNAMES").c_str(), 1, e, pc));
  EXPECT_EQ(get_u32le(e + celem_rec::kIra), 1u) << "occurrence 1 is the area";
  // A blank initial value takes the null value's constant.
  u8 key[cfld_rec::kLen] = {};
  std::memcpy(key, "TST", 3);
  std::memcpy(key + cfld_rec::kName, name22("WNAMES").data(), 22);
  const u8 *fld = pc_read_at(m->sub[kEmCfld].get(), 0, key);
  ASSERT_NE(fld, nullptr);
  EXPECT_EQ(get_u16le(fld + cfld_rec::kInit), get_u16le(fld + cfld_rec::kNull));
  EXPECT_EQ(get_u32le(e + celem_rec::kNull), get_u16le(fld + cfld_rec::kNull));
  EXPECT_EQ(get_u16le(fld + cfld_rec::kOccurs), 3);
  EXPECT_EQ(get_u32le(fld + cfld_rec::kAno), 4000001u);
  // The null value of an alpha field is blanks over its whole length (the
  // common area's blanks or a stored constant).
  const u16 null_num = get_u16le(fld + cfld_rec::kNull);
  const u8 *null_value = null_num >= kCnstCom ? reinterpret_cast<const u8 *>(com) + (null_num - kCnstCom)
                                              : MADDR(m->sub[kEmCnst].get(), null_num);
  ASSERT_NE(null_value, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(null_value), 10), std::string(10, ' '));
  // An initial value of its own is a stored constant of its own.
  ASSERT_TRUE(pc_fld("TST", name22("WTOTAL").c_str(), 1, e, pc)) << m->status;
  std::memcpy(key + cfld_rec::kName, name22("WTOTAL").data(), 22);
  fld = pc_read_at(m->sub[kEmCfld].get(), 0, key);
  ASSERT_NE(fld, nullptr);
  const u16 init = get_u16le(fld + cfld_rec::kInit);
  EXPECT_NE(init, get_u16le(fld + cfld_rec::kNull));
  ASSERT_GE(init, 1);
  ASSERT_LT(init, kCnstCom);
  const u8 *value = MADDR(m->sub[kEmCnst].get(), init);
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(get_u32le(value), 5u);
}

TEST_F(PcFld, TokenGroupsAreListedOnce) {
  u8 e[celem_rec::kLen];
  ASSERT_TRUE(pc_fld("TST", name22("COLOUR").c_str(), 1, e, pc)) << m->status;
  ASSERT_TRUE(pc_fld("TST", name22("SHADE").c_str(), 1, e, pc)) << m->status;
  arb *t = m->sub[kEmCtok].get();
  u8 r[ctok_rec::kLen];
  t->rec = r;
  t->max_len = ctok_rec::kLen;
  t->key_num = 0;
  t->key_end = nullptr;
  t->options = kAoFirst;
  ASSERT_TRUE(fm_start(t));
  int n = 0;
  while (fm_rdnxt(t)) {
    ++n;
    EXPECT_EQ(std::string(reinterpret_cast<char *>(r), 26), std::string("TST\0", 4) + name22("COLOUR"));
    EXPECT_EQ(get_u16le(r + ctok_rec::kId), 0);
  }
  EXPECT_EQ(n, 1);
}

TEST_F(PcFld, FailuresSetTheirStatus) {
  reports r;
  u8 e[celem_rec::kLen];
  struct {
    const char *ap, *name;
    u16 occ;
    i32 status;
  } cases[] = {
      {"TST", "CODE A", 3, 100930}, {"TST", "NO SUCH", 1, 102080}, {"XYZ", "CODE A", 1, 101910},
      {"TST", "WBAD", 1, 100380},   {"TST", "WNULL", 1, 100460},
  };
  for (auto &c : cases) {
    m->status = 0;
    EXPECT_FALSE(pc_fld(c.ap, name22(c.name).c_str(), c.occ, e, pc)) << c.name;
    EXPECT_EQ(m->status, c.status) << c.name;
  }
  EXPECT_EQ(r.texts, "");
  // 0DF has no ELEMENT design file.
  {
    velt::cat_file fi(INIT_DFI_FDB, "0DF", "00");
    ASSERT_NE(fm_testing::make(&fi), nullptr);
  }
  EXPECT_FALSE(pc_fld("0DF", name22("X").c_str(), 1, e, pc));
  EXPECT_EQ(m->status, 102070);
  // Internal faults are system errors with the result 0.
  r.texts.clear();
  EXPECT_EQ(pc_get_ira(pc, "TST", 2000000, kLocArea, 0), 0u);
  EXPECT_EQ(pc_get_ira(pc, "TST", 2000009, kLocCopy, 0), 0u);
  EXPECT_EQ(pc_get_ira(pc, "TST", 2000009, kLocCtl, 0), 0u);
  EXPECT_EQ(pc_get_ira(pc, "TST", 2000009, 9, 0), 0u);
  EXPECT_NE(r.texts.find("pc_get_ira() - zero ano found"), std::string::npos) << r.texts;
  EXPECT_NE(r.texts.find("must call pc_fld() first"), std::string::npos) << r.texts;
  EXPECT_NE(r.texts.find("must call or pc_fi() first"), std::string::npos) << r.texts;
  EXPECT_NE(r.texts.find("bad dlf type"), std::string::npos) << r.texts;
}

}  // namespace pc_fld_test
}  // namespace
