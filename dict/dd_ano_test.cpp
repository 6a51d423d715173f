// Element numbers on a real BITMAP file of the native driver.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/ut.h"
#include "dict/dd.h"
#include "dict/dd_elem.h"
#include "dict/testing/dd_testing.h"
#include "fms/fm.h"
#include "fms/testing/fm_testing.h"

namespace {

class ElemNo : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(f.build(&b)); }
  void TearDown() override { velt::dd_end(&b); }

  // The bitmap block, or false when it does not exist.
  bool block(u32 kind, u32 k, dd_bitmap *r) {
    std::memset(r, 0, sizeof *r);
    r->area_kind = kind;
    r->block = k;
    arb *a = b.bitmap;
    a->rec = reinterpret_cast<u8 *>(r);
    a->key_num = 0;
    a->key_end = nullptr;
    a->options = kAoEqual;
    return fm_read(a) != 0;
  }
  bool bit(u32 kind, u32 n) {
    dd_bitmap r;
    if (!block(kind, (n - 1) / 400 + 1, &r)) return false;
    const u32 m = (n - 1) % 400;
    return (r.bits[m / 8] >> (m % 8)) & 1;
  }
  u32 file_no(u32 held, i8 a, i8 c, u8 kind = kAnoFile1) {
    u32 n = held;
    EXPECT_TRUE(proc_ano(&b, &n, a, c, kind, nullptr));
    return n;
  }
  void add_file(const char *name, u32 no1, u32 no2) {
    u8 *r = fm_testing::buf(kFileRecLen);
    SET_BLANK(r, kFileRecLen);
    ut_cpy_fill(r, name, 8);
    velt::put_u32le(r + kFiElemNo1, no1);
    velt::put_u32le(r + kFiElemNo2, no2);
    ASSERT_TRUE(fm_testing::write_rec(b.fi, r, kFileRecLen)) << b.fi->status;
  }
  void add_element(const char *name, const char *file, u32 no) {
    auto *e = reinterpret_cast<DELEM *>(fm_testing::buf(sizeof(DELEM)));
    SET_BLANK(e, sizeof *e);
    e->elem_no = no;
    e->wrk_flag = '0';
    ut_cpy_fill(e->elem_name, name, 22);
    ut_cpy_fill(e->fi_name, file, 8);
    e->add_stamp[0] = ++stamp;
    e->add_stamp[1] = 0;
    ASSERT_TRUE(fm_testing::write_rec(b.elem, e, sizeof *e)) << b.elem->status;
  }

  dd_blk b;
  dd_testing::app_fixture f;
  u32 stamp = 0;
};

TEST_F(ElemNo, NumbersFillBlockOneThenBlockTwoAndReleaseTheirBits) {
  u32 n = 0;
  for (u32 want = 1; want <= 401; ++want) {
    n = 0;
    ASSERT_TRUE(bit_find(&b, &n, 1));
    ASSERT_EQ(n, want);
  }
  dd_bitmap r;
  ASSERT_TRUE(block(1, 1, &r));
  EXPECT_EQ(r.hwm, 401u);
  for (u32 i = 0; i < 50; ++i) EXPECT_EQ(r.bits[i], 0xFF) << i;
  ASSERT_TRUE(block(1, 2, &r));
  EXPECT_EQ(r.bits[0], 0x01);

  // Moving from area kind 1 to 5 releases the old number's bit.
  EXPECT_EQ(file_no(1000400, 2, 0), 5000001u);
  ASSERT_TRUE(block(1, 1, &r));
  EXPECT_EQ(r.bits[49], 0x7F);
  EXPECT_EQ(file_no(1000401, 2, 0), 5000002u);
  ASSERT_TRUE(block(1, 2, &r));
  EXPECT_EQ(r.bits[0], 0x00);
}

TEST_F(ElemNo, KindsAndShareBytesChooseTheAreaKind) {
  static const struct {
    i8 a, c;
    u8 kind;
    u32 want;
  } cases[] = {
      {1, 0, kAnoFile1, 1000001}, {3, 3, kAnoFile1, 12000001}, {3, 3, 1, 2000001},         {3, 3, 2, 2000002},
      {-1, 3, kAnoFile1, 1},      {0, 2, kAnoFile2, 2},        {2, 1, kAnoFile2, 2000003},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.a) + "," + std::to_string(c.c) + " kind " + std::to_string(c.kind));
    u32 n = 0;
    EXPECT_TRUE(proc_ano(&b, &n, c.a, c.c, c.kind, nullptr));
    EXPECT_EQ(n, c.want);
  }
  EXPECT_EQ(shr_tbl(2, -1), 0);
  EXPECT_EQ(shr_tbl(3, 3), 12);
  EXPECT_EQ(shr_tbl(4, 0), -1);
  EXPECT_EQ(shr_tbl(0, -2), -1);
}

// A kept number stays while it is not above the high-water mark, even with
// its bit clear; a number another file or element holds is skipped.
TEST_F(ElemNo, KeptAndSkippedNumbers) {
  EXPECT_EQ(file_no(0, 1, 0), 1000001u);
  EXPECT_EQ(file_no(0, 1, 0), 1000002u);
  EXPECT_EQ(file_no(0, 1, 0), 1000003u);
  EXPECT_EQ(file_no(1000002, 2, 0), 5000001u);  // releases 2 of area kind 1
  EXPECT_FALSE(bit(1, 2));
  EXPECT_EQ(file_no(1000002, 1, 0), 1000002u);  // kept, the bitmap not consulted
  EXPECT_FALSE(bit(1, 2));
  EXPECT_EQ(file_no(1000500, 1, 0), 1000002u);  // above the mark: the lowest free one
  EXPECT_TRUE(bit(1, 2));

  // The lowest free number is 4; another file's key 2 holds it and another
  // file's element holds 5.
  add_file("OTHER", 7000000, 1000004);
  add_element("OTHER_FIELD", "OTHER", 1000005);
  EXPECT_EQ(file_no(0, 1, 0), 1000006u);
  EXPECT_TRUE(bit(1, 4));
  EXPECT_TRUE(bit(1, 5));
  // The compiled file's own records do not count against it.
  add_file("TESTFILE", 1000007, 0);
  add_element("OWN_FIELD", "TESTFILE", 1000007);
  EXPECT_EQ(file_no(1000007, 1, 0), 1000007u);

  // A work field's number: only elements of its own name may carry it.
  u32 w = 1000007;
  EXPECT_TRUE(proc_ano(&b, &w, 1, 0, kAnoWork, "OWN_FIELD             "));
  EXPECT_EQ(w, 1000007u);
  w = 1000007;
  EXPECT_TRUE(proc_ano(&b, &w, 1, 0, kAnoWork, "WORK_FIELD            "));
  EXPECT_EQ(w, 1000008u);
}

TEST_F(ElemNo, ShareBytesOutsideTheTableFailTheObject) {
  static const struct {
    i8 a, c;
    u8 kind;
    const char *name;
    u8 msg_kind;
    const char *obj;
  } cases[] = {
      {4, 0, kAnoFile1, nullptr, kDdFile, "TESTFILE              "},
      {1, -2, kAnoWork, "WORK_FIELD            ", kDdField, "WORK_FIELD            "},
  };
  for (const auto &c : cases) {
    u32 n = 1000001;
    EXPECT_FALSE(proc_ano(&b, &n, c.a, c.c, c.kind, c.name));
    EXPECT_EQ(n, 1000001u);
    const auto m = dd_testing::read_msg2(f.msg.m2);
    ASSERT_FALSE(m.empty());
    EXPECT_EQ(m.back().number, 100820u);
    EXPECT_EQ(m.back().kind, c.msg_kind);
    EXPECT_EQ(m.back().obj, c.obj);
  }
}

}  // namespace
