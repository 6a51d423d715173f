// PI_TRX_CTL through CALL on compiled fixture processes: the code, the file
// and the argument from the PASS list as a table of cases, the commit of
// every driver, the SQL driver's entry, and a release of every hold that
// lets a second engine process hold the record.
#include "runtime/pi_trx.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "compile/testing/sc_testing.h"
#include "core/com.h"
#include "core/testing/test_paths.h"
#include "dict/pdf.h"
#include "dict/testing/dd_pcf_files.h"
#include "fms/fm.h"
#include "fms/fms.h"
#include "fms/fms_cat.h"
#include "interp/ii_call.h"
#include "interp/ii_flow_testing.h"
#include "interp/testing/ii_testing_call.h"
#include "native/testing/native_testing.h"
#include "process/testing/pc_run.h"
#include "process/testing/pc_testing.h"
#include "process/testing/pl_testing.h"
#include "runtime/pi_pcf.h"
#include "runtime/testing/rt_testing_pcf.h"
#include "types/pd.h"

namespace {
namespace pi_trx_test {

using namespace velt;
using ii_testing::call;
using ii_testing::pass;
namespace pa = dd_testing::pcfa;

// What the SQL driver's entry saw.
struct transact_call {
  u32 calls = 0, code = 0, phase = 0;
  void *arg = nullptr;
};
transact_call g_sb;
u8 sb_recording(u32 code, u32 phase, void *arg) {
  ++g_sb.calls;
  g_sb.code = code;
  g_sb.phase = phase;
  g_sb.arg = arg;
  return 1;
}

// The commit modes the Oracle driver's transact slot saw.
std::vector<u32> g_commits;
fms_fn g_oracle{};

// A memory file of one record (a name of its own), read and held through
// its access block.
arb *held_file() {
  cat_file f(INIT_PIF_FDB);
  EXPECT_TRUE(f.create(com->base_scope, 0, kFoCreateOpen, 0x0F, 0x0F)) << f.status();
  arb *a = f.release();
  if (a == nullptr) return nullptr;
  auto *rec = static_cast<u8 *>(MM_ALLOC(mm_generic_pool(), pass_rec::kLen));
  std::memset(rec, 0, pass_rec::kLen);
  put_u32le(rec, 1);
  a->rec = rec;
  a->rec_len = pass_rec::kLen;
  a->key_num = 0;
  a->key_end = nullptr;
  a->options = 0;
  EXPECT_TRUE(fm_write(a)) << a->status;
  a->options = kAoEqual | kAoHold;
  EXPECT_TRUE(fm_read(a)) << a->status;
  return a;
}
// Whether the block still holds its record (releasing it).
bool still_held(arb *a) { return fm_release(a) == 1; }

// The run-time blocks of the files the process's PASS statements name, in
// their order.
std::vector<u8 *> file_blks(const ii_testing::process &p) {
  std::vector<u8 *> out;
  std::string err;
  for (const sc_testing::inst &i : sc_testing::decode(p.m, {1, kPageUse}, &err))
    if (i.name == "PASS" && i.get("kind") == kPassFile)
      out.push_back(static_cast<u8 *>(from_off(p.m->ira.get()[i.get("ira")])));
  return out;
}

class PiTrx : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(rt_testing::pcf_start());
    ASSERT_NO_FATAL_FAILURE(ii_testing::seed_files());
    // The record images of the second file the cases pass.
    const sc_testing::stmt ct = ii_testing::at("SEEDCT", 1, pass("TST", "CTFILE", 2));
    ASSERT_NO_FATAL_FAILURE(sc_testing::write_stmts({sc_testing::header_of(ct), ct}));
    pc_run::built seed = pc_run::build(pl_testing::process(6, "SEEDCT", 1));
    ASSERT_TRUE(seed.ok) << seed.errs;
    ASSERT_NO_FATAL_FAILURE(pl_testing::seed_images(seed.m));
    ii_flow_testing::stand_loads();
    g_sb = transact_call{};
    g_commits.clear();
    sys_err_box_cancel_point = [](const char *, u32) { return false; };
    sb_transact_point = sb_recording;
    was_oracle = fms_driver(kDrvOracle);
    g_oracle = fms_fn{};
    g_oracle.type = kDrvOracle;
    g_oracle.transact = [](u32, u32 mode, void *) -> u8 {
      g_commits.push_back(mode);
      return 1;
    };
    fms_bind(kDrvOracle, &g_oracle);
  }
  void TearDown() override {
    sb_transact_point = nullptr;
    sys_err_box_cancel_point = nullptr;
    fms_bind(kDrvOracle, was_oracle);
  }
  static u32 result(const ii_testing::process &p) { return get_u32le(pcb_call_result(p.pcb)); }
  const fms_fn *was_oracle = nullptr;
};

// The values the cases set, in the fields the process has: B1S holds 7
// (a code read as four bytes reads past it, which the sanitizer build
// reports), B2U 0, B4S 2, P5 the digits 7, V the work value 2 (or the one
// given), A10 "7".
void set_values(ii_testing::process &p, i32 v_value = 2) {
  u32 n = 0;
  if (u8 *b1 = p.field("TST", "B1S"); b1 != nullptr) b1[0] = 7;
  if (u8 *b2 = p.field("TST", "B2U"); b2 != nullptr) put_u16le(b2, 0);
  if (u8 *b4 = p.field("TST", "B4S"); b4 != nullptr) put_u32le(b4, 2);
  if (u8 *p5 = p.field("TST", "P5"); p5 != nullptr) pd_cvp(p5, 5, 7);
  if (u8 *v = p.field("TST", "V"); v != nullptr) {
    std::memset(v, 0, sizeof(pd_var));
    pd_cvp(v, 8, v_value);
  }
  if (u8 *a = p.field("TST", "A10", &n); a != nullptr) ii_testing::set_text(a, n, "7");
}

TEST_F(PiTrx, TheCodeTheFileAndTheArgumentAsTheListGivesThem) {
  enum op { released1, released2, released_none, sb, commit };
  struct row {
    const char *what;
    std::vector<sc_testing::stmt> s;
    op want;
    u32 code;         // of the SQL driver's entry
    bool with_point;  // sb_transact_point set
    u32 result;
    bool open = true;  // the passed files are open
  } rows[] = {
      {"a file before the code", {pass("TST", "SCFILE", 2), pass("TST", "B1S")}, released1, 0, true, 1},
      {"a file after the code", {pass("TST", "B1S"), pass("TST", "SCFILE", 2)}, released1, 0, true, 1},
      {"the last of two files",
       {pass("TST", "SCFILE", 2), pass("TST", "B1S"), pass("TST", "CTFILE", 2)},
       released2,
       0,
       true,
       1},
      {"a packed code", {pass("TST", "P5"), pass("TST", "SCFILE", 2)}, released1, 0, true, 1},
      {"a code 0 gives way to the next", {pass("TST", "B2U"), pass("TST", "B4S")}, sb, 2, true, 1},
      {"an alpha value is no code", {pass("TST", "A10"), pass("TST", "V")}, sb, 2, true, 1},
      {"code 2 has no argument", {pass("TST", "B4S"), pass("TST", "A10")}, sb, 2, true, 1},
      {"no code at all", {pass("TST", "A10")}, sb, 0, true, 1},
      {"code 2 without the driver", {pass("TST", "B4S")}, released_none, 0, false, 0},
      {"code 1 commits whatever file is passed", {pass("TST", "SCFILE", 2), pass("TST", "V")}, commit, 0, true, 1},
      {"a passed file that is closed releases nothing",
       {pass("TST", "B1S"), pass("TST", "SCFILE", 2)},
       released_none,
       0,
       true,
       0,
       false},
  };
  for (row &r : rows) {
    SCOPED_TRACE(r.what);
    std::vector<sc_testing::stmt> s = r.s;
    s.push_back(call(",PI_TRX_CTL"));
    auto p = ii_testing::load_calling("TRX", s);
    ASSERT_NE(p->m, nullptr);
    set_values(*p, r.want == commit ? 1 : 2);
    std::vector<u8 *> blks = file_blks(*p);
    arb *f1 = held_file(), *f2 = held_file();
    if (blks.size() >= 1 && r.open) put_u32le(blks[0] + 4, to_off(f1));
    if (blks.size() >= 2 && r.open) put_u32le(blks[1] + 4, to_off(f2));
    g_sb = transact_call{};
    g_commits.clear();
    sb_transact_point = r.with_point ? sb_recording : nullptr;
    EXPECT_EQ(p->run(1), kEndNormal);
    EXPECT_EQ(result(*p), r.result);
    EXPECT_EQ(still_held(f1), r.want != released1);
    EXPECT_EQ(still_held(f2), r.want != released2);
    EXPECT_EQ(g_sb.calls, r.want == sb ? 1u : 0u);
    if (r.want == sb) {
      EXPECT_EQ(g_sb.code, r.code);
      EXPECT_EQ(g_sb.phase, 0u);
      EXPECT_EQ(g_sb.arg, nullptr);
    }
    EXPECT_EQ(g_commits, r.want == commit ? std::vector<u32>{1} : std::vector<u32>{});
    FM_CLOSE(f1, 0);
    FM_CLOSE(f2, 0);
  }
}

// Code 6 hands the SQL driver the address of the last value after it;
// the values before the code do not count.
TEST_F(PiTrx, TheModeCodeTakesTheLastValueAfterIt) {
  auto p = ii_testing::load_calling(
      "TRX", {pass("TST", "A10"), pass("TST", "B1S"), pass("TST", "B2U"), pass("TST", "B4S"), call(",PI_TRX_CTL")});
  ASSERT_NE(p->m, nullptr);
  set_values(*p);
  p->field("TST", "B1S")[0] = 6;
  EXPECT_EQ(p->run(1), kEndNormal);
  EXPECT_EQ(result(*p), 1u);
  EXPECT_EQ(g_sb.calls, 1u);
  EXPECT_EQ(g_sb.code, 6u);
  EXPECT_EQ(g_sb.phase, 0u);
  EXPECT_EQ(g_sb.arg, p->field("TST", "B4S"));
}

// Code 7 without a file releases every hold: a second engine process then
// holds the record the first one held.
TEST_F(PiTrx, ReleasingEveryHoldLetsAnotherSessionHoldTheRecord) {
  ASSERT_NO_FATAL_FAILURE(rt_testing::pcf_define("PTRXHLD"));
  rt_testing::pcf_proc p("PTRXHLD");
  ASSERT_TRUE(p.opened);
  std::memset(p.rec(), ' ', dd_testing::kPcfaLen);
  ut_cpy_fill(p.rec() + pa::kCode, "H", 6);
  pd_cvp(p.rec() + pa::kNumber, 5, 123456789);
  pd_cvp(p.rec() + pa::kAmount, 5, 0);
  put_u16le(p.rec() + pa::kCount, 0);
  p.strm()->options = 0;
  p.strm()->rec_len = dd_testing::kPcfaLen;
  ASSERT_EQ(fm_write(p.strm()), 1) << p.strm()->status;
  const std::string key(reinterpret_cast<const char *>(p.rec()), 11);
  *(pcb_pdf(p.pcb, pdf::PDF6, pdf::kPdfInteractivePhase + 1) + pdf::kPdfInteractivePhase) = 7;
  ASSERT_EQ(pi_read(p.pcb, kAoEqual), 1) << p.pcb->inv.end_status;
  const len_str &root = com->inst_paths[1];
  const std::string signal = std::string(root.str.get(), root.len) + "/trx.signal";
  auto other = [&] {
    return std::make_unique<velt_test::child>(std::vector<std::string>{
        VELT_PCF, std::string(root.str.get(), root.len), rt_testing::kPcfaInput,
        pc_testing::hex(key.data(), key.size()), std::to_string(pa::kCount), "1", "hold", signal});
  };
  {
    auto o = other();
    EXPECT_EQ(o->read_line(), "read 0 32 200530");
    EXPECT_EQ(o->read_line().rfind("done ", 0), 0u);
  }
  auto c = ii_testing::load_calling("TRX", {pass("TST", "B1S"), call(",PI_TRX_CTL")});
  ASSERT_NE(c->m, nullptr);
  set_values(*c);
  EXPECT_EQ(c->run(1), kEndNormal);
  EXPECT_EQ(result(*c), 1u);
  auto o = other();
  EXPECT_EQ(o->read_line(), "read 1 0 0");
  ASSERT_EQ(o->read_line(), "held");
  std::ofstream(signal) << "go\n";
  EXPECT_EQ(o->read_line(), "rewrite 1 0 0");
  EXPECT_EQ(o->read_line(), "released");
  EXPECT_EQ(o->read_line(), "done 1");
}

}  // namespace pi_trx_test
}  // namespace
