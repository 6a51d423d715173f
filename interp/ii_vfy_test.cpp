// VERIFY compiled from fixtures and run: each kind of field with a value
// that passes and one that fails, the text in the system error log, and
// what each failure action leaves.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/com.h"
#include "core/mark.h"
#include "dict/pdf.h"
#include "interp/ii_err.h"
#include "interp/ii_flow.h"
#include "interp/testing/ii_testing_ld.h"
#include "interp/testing/ii_testing_vfy.h"
#include "process/testing/pc_run.h"
#include "types/pd.h"

namespace {
namespace ii_vfy_test {

using namespace velt;
using namespace ii_vfy_testing;
using sc_testing::stmt;

// The level of a statement without conditions.
constexpr u32 kLevel = 10;

class Vfy : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(start()); }
  void TearDown() override { stop(); }

  // A process of the one statement at event point 1, loaded.
  std::unique_ptr<ii_testing::process> load(const char *name, stmt s) {
    [&] { ASSERT_NO_FATAL_FAILURE(ii_testing::define(name, {ii_testing::at(name, 1, s)})); }();
    auto p = std::make_unique<ii_testing::process>(name);
    EXPECT_EQ(p->load(), 1) << p->pcb->inv.end_status;
    return p;
  }
  static u32 count(ii_testing::process &p, u32 off) { return get_u32le(pcb_pdf4(p.pcb, off + 4) + off); }
};

// The message list's lines, "class:text" each.
std::vector<std::string> lines(arb *list) {
  std::vector<std::string> out;
  for (const std::string &r : pc_run::records(list, 0)) {
    const auto *p = reinterpret_cast<const u8 *>(r.data());
    out.push_back(std::to_string(get_u16le(p + 4)) + ":" + std::string(r.data() + 8, get_u16le(p + 6)));
  }
  return out;
}

std::vector<u8> bytes(std::initializer_list<int> b) {
  std::vector<u8> v;
  for (int x : b) v.push_back(static_cast<u8>(x));
  return v;
}

// A packed value of the field's length, with its decimals.
std::vector<u8> packed(const char *text, u32 len) {
  std::vector<u8> out(len);
  pd_desc d{out.data(), static_cast<u8>(len), 0, 0};
  EXPECT_TRUE(pd_cva(text, static_cast<u16>(std::strlen(text)), '.', &d)) << text;
  return out;
}

// A work variable: 8 packed bytes and the decimals byte.
std::vector<u8> work(const char *digits, u8 dec) {
  std::vector<u8> out = packed(digits, 8);
  out.push_back(dec);
  return out;
}

std::vector<u8> text(const char *t) { return std::vector<u8>(t, t + std::strlen(t)); }

// A date in the field's storage form; a binary one's time word replaced.
std::vector<u8> date(const char *field, u32 len, std::initializer_list<int> ud, bool negative_time = false) {
  std::vector<u8> out(len, ' ');
  i8 u[8] = {};
  int i = 0;
  for (int v : ud) u[i++] = static_cast<i8>(v);
  EXPECT_TRUE(store_date(out.data(), field, u)) << field;
  if (negative_time) put_u32le(out.data() + 4, 0xFFFFFFFFu);
  return out;
}

// Each kind of field: what it holds and the log's text ("" passes).
TEST_F(Vfy, EachKindOfField) {
  struct row {
    const char *field;
    std::vector<u8> value;
    const char *log;
  } rows[] = {
      {"VLOG", text("Y"), "ACTIVE FLAG must contain 0, 1, or ' ' (59)"},
      {"VLOG", text("1"), ""},
      {"VLOG", text("0"), ""},
      {"VLOG", text(" "), ""},
      {"VP52", packed("123.45", 4), ""},
      {"VP52", packed("-0.01", 4), ""},
      // A sign nibble of neither of the common area's signs; a digit A.
      {"VP52", bytes({0x01, 0x23, 0x45, 0x6A}), "PRICE contains invalid packed decimal data"},
      {"VP52", bytes({0x01, 0x2A, 0x45, 0x6C}), "PRICE contains invalid packed decimal data"},
      // Six digits in three bytes: the first nibble stays 0.
      {"VP3", bytes({0x10, 0x00, 0x0C}), "COUNT contains invalid packed decimal data"},
      {"VP3", packed("2345", 3), ""},
      // Seven digits in five bytes: the two nibbles in front of them stay
      // 0, an eighth digit does not pass.
      {"VP7", packed("12345.67", 5), ""},
      {"VP7", bytes({0x01, 0x23, 0x45, 0x67, 0x8C}), "RATE contains invalid packed decimal data"},
      {"VP7", bytes({0x10, 0x00, 0x00, 0x00, 0x0C}), "RATE contains invalid packed decimal data"},
      // The decimals byte of a work variable is no part of its packed
      // value: 12.34 and -7 pass.
      {"VVAR", work("1234", 2), ""},
      {"VVAR", work("-7", 0), ""},
      {"VVAR", bytes({0, 0, 0, 0, 0, 0, 0, 0x0A, 0}), "WORK VALUE contains invalid packed decimal data"},
      {"VDALP", text("15/06/2025"), ""},
      {"VDALP", text("30/02/2025"), "START DATE contains an invalid date"},
      {"VDPD", date("VDPD", 5, {20, 25, 6, 15}), ""},
      {"VDPD", date("VDPD", 5, {20, 25, 2, 30}), "DUE DATE contains an invalid date"},
      {"VDBIN", date("VDBIN", 8, {20, 25, 6, 15, 12, 30, 0, 0}), ""},
      {"VDBIN", date("VDBIN", 8, {20, 25, 6, 15, 12, 30, 0, 0}, true), "STAMP contains an invalid date"},
      {"VDUNIV", text("2025061512300000"), ""},
      // A token field: 0 without a look-up, a member, a number of none.
      {"VTOK", bytes({0, 0}), ""},
      {"VTOK", bytes({2, 0}), ""},
      {"VTOK", bytes({9, 0}), "COLOUR CODE contains an invalid token value (9)"},
  };
  u32 n = 0;
  for (const row &x : rows) {
    SCOPED_TRACE(std::string(x.field) + " #" + std::to_string(n));
    const std::string name = "VFY" + std::to_string(n++);
    auto p = load(name.c_str(), verify(x.field, 0));
    u32 len = 0;
    u8 *f = p->field("TST", x.field, &len);
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(x.value.size(), len);
    std::memcpy(f, x.value.data(), len);
    const size_t logged = sys_err_log().size();
    ASSERT_EQ(p->run(1), kEndNormal);
    EXPECT_EQ(sys_err_log().substr(logged), x.log);
    EXPECT_EQ(tf_level(p->call.tf, kLevel), x.log[0] == 0 ? kTfTrue : kTfFalse);
    // Action 0: nothing but the log.
    EXPECT_TRUE(lines(p->pcb->msg_lists[0].get()).empty());
    EXPECT_EQ(p->call.errs + p->call.wrns, 0u);
  }
}

// A range test the compiler placed before the VERIFY left its level F.
// After the range tests the field itself is checked by its type: a value
// its picture cannot hold is refused as such, in or out of the range.
TEST_F(Vfy, TheRangeTestsDecide) {
  struct row {
    const char *field, *value;
    const char *log;
    std::vector<u8> raw = {};
  } rows[] = {
      {"RHIGH", "50", ""},
      {"RHIGH", "100", ""},
      {"RHIGH", "150", "HIGH LIMIT does not meet data dictionary constraints"},
      {"RALL", "30", ""},
      {"RALL", "0", ""},
      {"RALL", "5", "ALL LIMITS does not meet data dictionary constraints"},
      {"RALL", "50", "ALL LIMITS does not meet data dictionary constraints"},
      // Out of range and not packed decimal: 150 with a sign nibble of
      // neither sign; a digit A.
      {"RHIGH", "150A", "HIGH LIMIT contains invalid packed decimal data", bytes({0, 0, 0, 0x15, 0x0A})},
      {"RALL", "3A", "ALL LIMITS contains invalid packed decimal data", bytes({0, 0, 0, 0x3A, 0x0C})},
  };
  u32 n = 0;
  for (const row &x : rows) {
    SCOPED_TRACE(std::string(x.field) + " " + x.value);
    const std::string name = "RNG" + std::to_string(n++);
    auto p = load(name.c_str(), verify(x.field, 0));
    u32 len = 0;
    u8 *f = p->field("TST", x.field, &len);
    ASSERT_NE(f, nullptr);
    const std::vector<u8> v = x.raw.empty() ? packed(x.value, len) : x.raw;
    ASSERT_EQ(v.size(), len);
    std::memcpy(f, v.data(), len);
    const size_t logged = sys_err_log().size();
    ASSERT_EQ(p->run(1), kEndNormal);
    EXPECT_EQ(sys_err_log().substr(logged), x.log);
    EXPECT_EQ(tf_level(p->call.tf, kLevel), x.log[0] == 0 ? kTfTrue : kTfFalse);
  }
}

// What each failure action leaves beside the log's entry.
TEST_F(Vfy, FailureActions) {
  const std::string entry = "ACTIVE FLAG must contain 0, 1, or ' ' (59)";
  struct row {
    u8 action;
    u32 end;
    u32 errors, warnings;
  } rows[] = {{0, kEndNormal, 0, 0}, {1, kEndNormal, 0, 1}, {2, kEndNormal, 1, 0}, {3, 3, 0, 0}};
  for (const row &x : rows) {
    SCOPED_TRACE(x.action);
    const std::string name = "ACT" + std::to_string(x.action);
    auto p = load(name.c_str(), verify("VLOG", x.action));
    u8 *f = p->field("TST", "VLOG");
    ASSERT_NE(f, nullptr);
    f[0] = 'Y';
    const size_t logged = sys_err_log().size();
    EXPECT_EQ(p->run(1), x.end);
    EXPECT_EQ(sys_err_log().substr(logged), entry);
    const std::vector<std::string> got = lines(p->pcb->msg_lists[0].get());
    const bool message = x.errors + x.warnings != 0;
    ASSERT_EQ(got.size(), message ? 1u : 0u);
    if (message) {
      EXPECT_NE(got[0].find(entry), std::string::npos) << got[0];
    }
    EXPECT_EQ((pcb_run_flags(p->pcb) & kRunFlagMsg) != 0, message);
    EXPECT_EQ(count(*p, pdf::kPdfErrors), x.errors);
    EXPECT_EQ(count(*p, pdf::kPdfWarnings), x.warnings);
    EXPECT_EQ(p->call.errs, x.errors);
    EXPECT_EQ(p->call.wrns, x.warnings);
    EXPECT_EQ(get_u16le(pcb_pdf4(p->pcb, pdf::kPdfOption + 2) + pdf::kPdfOption), x.action == 3 ? kOptionCancel : 0);
    if (x.action == 0) {
      EXPECT_EQ(tf_level(p->call.tf, kLevel), kTfFalse);
    }
  }
}

}  // namespace ii_vfy_test
}  // namespace
