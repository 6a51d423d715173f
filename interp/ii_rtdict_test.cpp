// The dictionary file routines through CALL from compiled fixture
// processes of the system administration application (and, for the
// refusals, of the fixture application): data files of FST's dictionary
// made, made again, deleted and located, with their findings in the
// caller's MESSAGE1 and MESSAGE2 files; the size of an image item.
#include "interp/ii_rtdict.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/com.h"
#include "core/mark.h"
#include "dict/dd.h"
#include "dict/mu.h"
#include "dict/mu_xfer.h"
#include "dict/testing/dd_files.h"
#include "fms/fm.h"
#include "fms/fms_cat.h"
#include "fms/la.h"
#include "fms/testing/fm_testing.h"
#include "interp/ii_flow.h"
#include "interp/testing/ii_testing.h"
#include "interp/testing/ii_testing_call.h"
#include "interp/testing/ii_testing_fi.h"
#include "interp/testing/ii_testing_rt.h"
#include "runtime/testing/rt_testing.h"
#include "types/cnv.h"

namespace {
namespace ii_rtdict_test {

using namespace velt;
using ii_testing::call;
using ii_testing::pass;
using ii_testing::process;

std::vector<std::string> g_log;

log_path path_of(const char *file, const char *db = "   ") {
  log_path p{};
  std::memcpy(p.app, "FST", 3);
  std::memcpy(p.ver, "00", 2);
  ut_cpy_fill(p.file, file, 8);
  std::memcpy(p.db, db, 3);
  SET_BLANK(p.src_app, 3);
  SET_BLANK(p.src_ver, 2);
  p.kind = kPathData;
  return p;
}

class RtDict : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ii_testing_fi::start());
    ASSERT_NO_FATAL_FAILURE(ii_testing::seed_files());
    // SYSDIR opens as the engine opens it, through 0SA's FILE design file.
    ASSERT_TRUE(rt_testing::register_sa_file("SYSDIR"));
    g_log.clear();
    la_sys_err_point = [](const char *text, u32) { g_log.emplace_back(text); };
    msg1 = make(INIT_MSG1_FDB);
    msg2 = make(INIT_MSG2_FDB);
  }
  void TearDown() override { la_sys_err_point = nullptr; }
  static arb *make(void (*init)(FDB *, KDB *, SDB *, const char *, const char *)) {
    cat_file f(init, "FST", "00");
    EXPECT_TRUE(f.create(com->base_scope, 0, kFoCreateOpen | kFoNoDict, 0x0F, 0x0F)) << f.status();
    return f.release();
  }

  // A caller of the routine: the file identification in SCFILE's record,
  // MESSAGE1 and MESSAGE2, then a field (A4: the replace flag; A300: the
  // path).
  struct caller {
    std::unique_ptr<process> p;
    u8 *field = nullptr;
  };
  caller load(const char *routine, const log_path &lp, const char *extra = nullptr, bool system = true) {
    std::vector<sc_testing::stmt> s = {pass("TST", "SCFILE", 3), pass("FST", "FSTREL", 2), pass("FST", "FSTONE", 2)};
    if (extra != nullptr) s.push_back(pass("TST", extra, 1, '1'));
    s.push_back(call(routine));
    caller c{ii_testing::load_rt(s)};
    if (system) ii_testing::as_system_app(*c.p);
    std::memcpy(c.p->field("TST", "SCNUM"), &lp, sizeof lp);
    ii_testing::pass_file(*c.p, msg1, 0);
    ii_testing::pass_file(*c.p, msg2, 1);
    if (extra != nullptr) c.field = c.p->field("TST", extra);
    return c;
  }
  static char run(caller &c) {
    EXPECT_EQ(c.p->run(1), kEndNormal);
    return tf_level(c.p->call.tf, 10) == kTfTrue ? 'T' : 'F';
  }
  char create(const log_path &lp, char replace = '0') {
    caller c = load(",RT_CREATE", lp, "A4");
    c.field[0] = static_cast<u8>(replace);
    return run(c);
  }
  // The data file of the OS name.
  static bool exists(const std::string &os) { return std::filesystem::exists(os + ".dat"); }
  // The OS name RT_GET_PATH gives, blank-padded in 300 characters.
  std::string path(const log_path &lp, char *tf = nullptr, bool system = true) {
    caller c = load(",RT_GET_PATH", lp, "A300", system);
    std::memset(c.field, '.', 300);
    const char r = run(c);
    if (tf != nullptr) *tf = r;
    return std::string(reinterpret_cast<char *>(c.field), 300);
  }
  static std::string trimmed(std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '.')) s.pop_back();
    return s;
  }
  // The message numbers in MESSAGE2, and the count of MESSAGE1 records.
  std::vector<u32> numbers() {
    std::vector<u32> out;
    for (const std::string &r : ii_testing::records(msg2, sizeof(dd_msg2))) {
      dd_msg2 m;
      std::memcpy(&m, r.data(), sizeof m);
      out.push_back(m.number);
    }
    return out;
  }
  // A record of FSTREL (8 characters) written through its description,
  // and the records it holds.
  static bool put_rec(const log_path &lp, const char *text) {
    FDB f{};
    if (!mu_bld_native_fdb(&f, &lp, 1, nullptr, nullptr) || !FM_OPEN(&f, com->base_scope, 0, 0x0F, 0x0F)) return false;
    arb *a = f.fi_arb.get();
    u8 *r = fm_testing::buf(8);
    ut_cpy_fill(r, text, 8);
    const bool ok = fm_testing::write_rec(a, r, 8);
    FM_CLOSE(a, 0);
    return ok;
  }
  static std::vector<std::string> held(const log_path &lp) {
    FDB f{};
    if (!mu_bld_native_fdb(&f, &lp, 1, nullptr, nullptr) || !FM_OPEN(&f, com->base_scope, 0, 1, 0x0F)) return {};
    std::vector<std::string> out;
    arb *a = f.fi_arb.get();
    u8 *r = fm_testing::buf(8);
    for (;;) {
      a->rec = r;
      a->max_len = 8;
      a->options = 0;
      if (!fm_rdnxt(a)) break;
      out.emplace_back(reinterpret_cast<char *>(r), 8);
    }
    FM_CLOSE(a, 0);
    return out;
  }
  arb *msg1 = nullptr, *msg2 = nullptr;
};

TEST_F(RtDict, NothingIsDescribedBeforeMuInit) {
  const log_path lp = path_of("FSTREL");
  EXPECT_EQ(create(lp), 'F');
  char tf = ' ';
  path(lp, &tf);
  EXPECT_EQ(tf, 'F');
}

TEST_F(RtDict, CreateMakesTheFileOnceAndKeepsItsRecords) {
  ASSERT_EQ(mu_init(nullptr), 1);
  const log_path lp = path_of("FSTREL");
  EXPECT_EQ(create(lp), 'T');
  EXPECT_TRUE(numbers().empty());
  char tf = ' ';
  const std::string os = trimmed(path(lp, &tf));
  EXPECT_EQ(tf, 'T');
  EXPECT_TRUE(exists(os)) << os;
  // Its structure file describes it.
  FDB from_struct{};
  EXPECT_TRUE(mu_bld_native_fdb(&from_struct, &lp, 2, nullptr, nullptr)) << from_struct.status;
  ASSERT_TRUE(put_rec(lp, "K001"));
  // Again: false, 300640, the first MESSAGE1 record kept, the record
  // intact.
  EXPECT_EQ(create(lp), 'F');
  EXPECT_EQ(numbers(), std::vector<u32>{kRtFileExists});
  EXPECT_EQ(ii_testing::records(msg1, sizeof(dd_msg1)).size(), 1u);
  EXPECT_EQ(held(lp), std::vector<std::string>{"K001    "});
  EXPECT_TRUE(g_log.empty());
  // The restructure's own call, without a PCB: the same answer.
  EXPECT_EQ(rt_create(nullptr, &lp, msg1, msg2, "0"), 0);
  EXPECT_EQ(numbers(), (std::vector<u32>{kRtFileExists, kRtFileExists}));
  // Gone.
  caller s = load(",RT_SCRATCH", lp);
  EXPECT_EQ(run(s), 'T');
  EXPECT_FALSE(exists(os)) << os;
}

// The routines write MESSAGE1 and MESSAGE2 through records of their own:
// afterwards the caller's record areas are the files' buffers again, so
// that the caller reads the findings into them (a buffer left naming the
// routine's finished frame would take the caller's next read).
TEST_F(RtDict, TheCallersRecordAreasStayTheFindingsBuffers) {
  ASSERT_EQ(mu_init(nullptr), 1);
  const log_path lp = path_of("FSTREL");
  EXPECT_EQ(create(lp), 'T');
  u8 area1[sizeof(dd_msg1)] = {}, area2[sizeof(dd_msg2)] = {};
  msg1->rec = area1;
  msg2->rec = area2;
  // Made before: 300640 recorded, both files written.
  EXPECT_EQ(create(lp), 'F');
  EXPECT_EQ(msg1->rec.get(), area1);
  EXPECT_EQ(msg2->rec.get(), area2);
  msg2->options = kAoFirst;
  msg2->key_num = 0;
  fm_start(msg2);
  msg2->options = 0;
  ASSERT_TRUE(fm_rdnxt(msg2)) << msg2->status;
  dd_msg2 m;
  std::memcpy(&m, area2, sizeof m);
  EXPECT_EQ(m.number, kRtFileExists);
  caller s = load(",RT_SCRATCH", lp);
  EXPECT_EQ(run(s), 'T');
}

// FSTKEY is described from its design records without a system error: key
// 0 its code, key 1 the group of name and sub in two segments.
TEST_F(RtDict, AFileWithAGroupKeyIsDescribed) {
  ASSERT_EQ(mu_init(nullptr), 1);
  static std::vector<std::string> errs;
  errs.clear();
  sys_err_box_cancel_point = [](const char *module, u32) {
    errs.push_back(std::string(module) + " " + ut_dbg);
    return false;
  };
  FDB f{};
  const log_path lp = path_of("FSTKEY");
  const bool ok = mu_bld_native_fdb(&f, &lp, 1, nullptr, nullptr);
  sys_err_box_cancel_point = nullptr;
  ASSERT_TRUE(ok) << f.status;
  EXPECT_TRUE(errs.empty()) << errs.front();
  ASSERT_EQ(f.key_cnt, 2);
  struct seg {
    u16 off, len;
    bool operator==(const seg &) const = default;
  };
  std::vector<std::vector<seg>> keys;
  for (u8 k = 0; k < f.key_cnt; ++k) {
    const KDB &d = f.kdb.get()[k];
    std::vector<seg> s;
    for (u8 i = 0; i < d.seg_cnt; ++i) s.push_back({d.sdb.get()[i].offset, d.sdb.get()[i].length});
    keys.push_back(s);
  }
  EXPECT_TRUE(keys == (std::vector<std::vector<seg>>{{{0, 4}}, {{4, 6}, {10, 2}}}));
  EXPECT_EQ(f.kdb.get()[1].key_len, 8);
}

TEST_F(RtDict, ReplaceMakesAFileWhoseStructureChangedAnewWithoutItsRecords) {
  ASSERT_EQ(mu_init(nullptr), 1);
  const log_path lp = path_of("FSTREL");
  ASSERT_EQ(create(lp), 'T');
  ASSERT_TRUE(put_rec(lp, "OLD1"));
  // The dictionary's structure date moves on.
  {
    cat_file fi(INIT_DFI_FDB, "FST", "00");
    ASSERT_TRUE(fi.open(com->base_scope, kFoSysdirOpt, 0x0F, 0x0F)) << fi.status();
    constexpr u16 kLen = cat_rec_len("FILE");
    u8 *r = fm_testing::buf(kLen);
    ut_cpy_fill(r, "FSTREL", 8);
    arb *a = fi.file();
    a->rec = r;
    a->max_len = kLen;
    PROTO_FULL(a, 0, r);
    a->options = kAoEqual | kAoHold;
    ASSERT_TRUE(fm_read(a)) << a->status;
    put_u32le(r + kFiStructDate, get_u32le(r + kFiStructDate) + 7);
    a->rec_len = kLen;
    a->options = 0;
    ASSERT_TRUE(fm_rewrite(a)) << a->status;
  }
  EXPECT_EQ(create(lp, '1'), 'T') << ::testing::PrintToString(numbers());
  EXPECT_TRUE(held(lp).empty()) << "no old record stands under the new structure";
  ASSERT_TRUE(put_rec(lp, "NEW1"));
  EXPECT_EQ(held(lp), std::vector<std::string>{"NEW1    "});
}

TEST_F(RtDict, WithoutASysdirRecordNothingIsMadeOrDeleted) {
  ASSERT_EQ(mu_init(nullptr), 1);
  const log_path lp = path_of("FSTREL", "XX9");
  EXPECT_EQ(create(lp), 'F');
  ASSERT_EQ(numbers().size(), 1u);
  EXPECT_EQ(numbers()[0], static_cast<u32>(kFsNotFound));
  // The file of the blank database is untouched by a scratch of XX9's.
  const log_path real = path_of("FSTREL");
  ASSERT_EQ(create(real), 'T');
  ASSERT_TRUE(put_rec(real, "K002"));
  caller s = load(",RT_SCRATCH", lp);
  EXPECT_EQ(run(s), 'F');
  EXPECT_EQ(held(real), std::vector<std::string>{"K002    "});
}

TEST_F(RtDict, GetPathIsBlankPaddedAndServesEveryApplication) {
  ASSERT_EQ(mu_init(nullptr), 1);
  const log_path lp = path_of("FSTONE");
  ASSERT_EQ(create(lp), 'T');
  char tf = ' ';
  const std::string got = path(lp, &tf, false);
  EXPECT_EQ(tf, 'T');
  const std::string os = trimmed(got);
  ASSERT_FALSE(os.empty());
  EXPECT_EQ(got.substr(os.size(), 256 - os.size()), std::string(256 - os.size(), ' '));
  EXPECT_EQ(got.substr(256), std::string(44, '.'));
  EXPECT_TRUE(g_log.empty());
  // Create and scratch refuse the fixture application's caller.
  for (const char *r : {",RT_CREATE", ",RT_SCRATCH"}) {
    g_log.clear();
    caller c = load(r, lp, "A4", false);
    c.field[0] = '0';
    EXPECT_EQ(run(c), 'F') << r;
    EXPECT_EQ(g_log.size(), 1u) << r;
  }
  EXPECT_TRUE(exists(os));
}

// ---- The size of an item ----

struct size_case {
  const char *what;
  u8 type;
  u16 len;
  i32 rows, cols, pos;  // the item's
  i32 max_rows, max_cols;
  i32 want_rows, want_cols;
};

TEST(RtItmSize, RowsAndColumnsHoldTheWholeText) {
  ASSERT_NO_FATAL_FAILURE(ii_testing::start());
  constexpr i32 N = 32767;
  const size_case cases[] = {
      {"alpha 1 as needed", ET_ALP, 1, N, N, 1, 24, 80, 1, 1},
      {"100 in 30 columns", ET_ALP, 100, N, 30, 1, 24, 80, 4, 30},
      {"10 in 30 columns", ET_ALP, 10, N, 30, 1, 24, 80, 1, 30},
      {"2 rows given", ET_ALP, 100, 2, N, 1, 24, 80, 2, 50},
      {"both given", ET_ALP, 100, 3, 7, 1, 24, 80, 3, 7},
      {"40 at column 61 of 80", ET_ALP, 40, N, N, 61, 24, 80, 3, 19},
      {"40 at column 10 of 80", ET_ALP, 40, N, N, 10, 24, 80, 1, 40},
      {"a zero divisor", ET_ALP, 20, N, 0, 1, 24, 80, 1, 20},
      {"past the last column", ET_ALP, 20, N, N, 90, 24, 80, 1, 20},
      {"rows above the maximum", ET_ALP, 100, N, 2, 1, 24, 80, 1, 2},
      {"columns above the maximum", ET_ALP, 100, 1, N, 1, 24, 80, 1, 1},
      {"numeric", ET_BIN, 4, 5, 5, 1, 24, 80, 1, 0},
  };
  for (const size_case &c : cases) {
    SCOPED_TRACE(c.what);
    DELEM d = dd_testing::elem_rec({.name = "SIZED", .ano = 4000999, .type = c.type, .len = c.len, .wrk = '1'});
    d.elem_type = c.type;
    if (c.type == ET_BIN) d.hi_digits = 9;
    u8 itm[item::kLen];
    SET_BLANK(itm, sizeof itm);
    put_u32le(itm + item::kRow, 1);
    put_u32le(itm + item::kCol, static_cast<u32>(c.pos));
    put_u32le(itm + item::kRows, static_cast<u32>(c.rows));
    put_u32le(itm + item::kCols, static_cast<u32>(c.cols));
    std::memcpy(itm + item::kApp, "TST", 3);
    u8 size[18] = {};
    put_u32le(size, static_cast<u32>(c.max_rows));
    put_u32le(size + 4, static_cast<u32>(c.max_cols));
    std::memcpy(size + 16, "00", 2);
    ii_args a;
    a.count = 3;
    a.rec[0] = {1, 1, 1, sizeof d, reinterpret_cast<u8 *>(&d)};
    a.rec[1] = {1, 1, 1, item::kLen, itm};
    a.rec[2] = {1, 1, 1, sizeof size, size};
    EXPECT_EQ(ifn_rt_get_itm_size(a), 1u);
    EXPECT_EQ(static_cast<i32>(get_u32le(size + 8)), c.want_rows);
    if (c.type == ET_BIN) {
      // One row of the display length the numeric conversion gives.
      sitm s{};
      cv_bld_sitm(&s, &d, itm, "TST", "00");
      cnv_blk b;
      const cv_area area{24, 80};
      ASSERT_EQ(cv_cmpl(&b, &s, &area), 1);
      EXPECT_EQ(get_u32le(size + 12), b.dspl_len);
      EXPECT_GT(b.dspl_len, 1u);
    } else {
      EXPECT_EQ(static_cast<i32>(get_u32le(size + 12)), c.want_cols);
    }
  }
  // A size argument too short: nothing written.
  ii_args a;
  EXPECT_EQ(ifn_rt_get_itm_size(a), 0u);
  EXPECT_EQ(ifn_rt_get_stats(a), 0u);
}

}  // namespace ii_rtdict_test
}  // namespace
