/*
 * Checks the common area that velt::os_fill_com builds, the clock offset that
 * velt::os_read_fake_time works out, and the paths and terminal id that os_init leaves behind. The
 * ComArea tests refill the shared com block and compare its fields with literal bytes and texts,
 * while the fixture saves and restores the block around each of them. The other tests work on
 * process-wide state too: environment variables, the fake_time_point hook and the os_fake_time_off
 * pair. The test main must have run os_init first, since com is read before any test body fills
 * it.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/com.h"
#include "core/os.h"
#include "core/region.h"

namespace {

std::vector<u8> bytes(const u8 *p, size_t n) { return std::vector<u8>(p, p + n); }
// The length is passed in because the text fields are padded with blanks to a fixed width and need
// not end in a null byte.
std::string text(const char *p, size_t n) { return std::string(p, n); }

// The common area filled anew, as the start-up fills it; the one the test
// main's start-up filled is put back after the test.
class ComArea : public testing::Test {
 protected:
  void TearDown() override { std::memcpy(static_cast<void *>(com), &saved_, sizeof saved_); }

 private:
  // Copied while the fixture is constructed, so before the test body can call os_fill_com.
  com_area saved_ = *com;
};

TEST_F(ComArea, PackedConstants) {
  // A setting inherited from the shell would change the last byte of every packed value below.
  unsetenv("VELT_PD_SIGNS");
  velt::os_fill_com();
  // Digits fill the nibbles from the right, after the sign: for 10, the 0 goes into the high half
  // of byte 7 and the 1 into the low half of byte 6, giving 01 0C.
  struct {
    const char *what;
    const u8 *field;
    std::vector<u8> want;
  } cases[] = {
      {"-1", com->pd_m1, {0, 0, 0, 0, 0, 0, 0, 0x1D}},
      {"0", com->pd_0, {0, 0, 0, 0, 0, 0, 0, 0x0C}},
      {"1", com->pd_1, {0, 0, 0, 0, 0, 0, 0, 0x1C}},
      {"2", com->pd_2, {0, 0, 0, 0, 0, 0, 0, 0x2C}},
      {"10", com->pd_10, {0, 0, 0, 0, 0, 0, 0x01, 0x0C}},
      {"8,640,000", com->pd_day, {0, 0, 0, 0, 0x86, 0x40, 0x00, 0x0C}},
      {"int min", com->pd_int_min, {0, 0, 0x02, 0x14, 0x74, 0x83, 0x64, 0x8D}},
      {"int max", com->pd_int_max, {0, 0, 0x02, 0x14, 0x74, 0x83, 0x64, 0x7C}},
  };
  for (auto &c : cases) EXPECT_EQ(bytes(c.field, 8), c.want) << c.what;
  // Compiled modules read the sign nibbles at these offsets.
  const u8 *base = reinterpret_cast<const u8 *>(com);
  // Raw offsets are used on purpose: a field moved within com would still pass the checks by name
  // above, but can fail here.
  EXPECT_EQ(base[7] & 0xF, 0xD);
  EXPECT_EQ(base[25] & 0xF, 0xC);
}

TEST_F(ComArea, SignNibblesFromTheEnvironment) {
  struct {
    const char *value;  // null: unset
    u8 pos, neg;
    bool message;
  } cases[] = {
      {nullptr, 0xC, 0xD, false}, {"FB", 0xF, 0xB, false}, {"fb", 0xF, 0xB, false}, {"DC", 0xD, 0xC, false},
      {"A", 0xC, 0xD, true},      {"AA", 0xC, 0xD, true},  {"GH", 0xC, 0xD, true},  {"ABC", 0xC, 0xD, true},
      {"", 0xC, 0xD, true},       {"1B", 0xC, 0xD, true},
  };
  for (auto &c : cases) {
    if (c.value != nullptr)
      setenv("VELT_PD_SIGNS", c.value, 1);
    else
      unsetenv("VELT_PD_SIGNS");
    testing::internal::CaptureStdout();
    velt::os_fill_com();
    std::string out = testing::internal::GetCapturedStdout();
    const char *v = c.value != nullptr ? c.value : "(unset)";
    // The digit 1 sits in the high half of the byte, so FB gives 1B for -1 and 1F for 1. Zero
    // writes no digit, which leaves the sign nibble alone in pd_0.
    EXPECT_EQ(com->pd_m1[7], 0x10 | c.neg) << v;
    EXPECT_EQ(com->pd_1[7], 0x10 | c.pos) << v;
    EXPECT_EQ(com->pd_0[7], c.pos) << v;
    EXPECT_EQ(com->pd_int_min[7] & 0xF, c.neg) << v;
    EXPECT_EQ(out.find("VELT_PD_SIGNS") != std::string::npos, c.message) << v << ": " << out;
  }
  unsetenv("VELT_PD_SIGNS");
}

TEST_F(ComArea, BinaryConstants) {
  velt::os_fill_com();
  // The group picks the value (-1, 0, 1, 2, 10) and the length picks the slot. Lengths 0 and 3 are
  // not written by the fill, so they keep the zeros of the initial memset.
  struct {
    int group, length;
    u32 want;
  } cases[] = {
      {4, 2, 0x000A}, {4, 1, 0x0A}, {4, 4, 10}, {0, 1, 0xFF}, {0, 2, 0xFFFF}, {0, 4, 0xFFFFFFFF},
      {3, 2, 2},      {2, 4, 1},    {1, 4, 0},  {4, 0, 0},    {4, 3, 0},
  };
  for (auto &c : cases) {
    const u8 *slot = com->bin[c.group][c.length];
    u32 got = c.length == 1 ? slot[0] : c.length == 2 ? velt::get_u16le(slot) : velt::get_u32le(slot);
    EXPECT_EQ(got, c.want) << "group " << c.group << " length " << c.length;
  }
  // The constant k of length n is at the group's start + 4 x n.
  EXPECT_EQ(reinterpret_cast<const u8 *>(com) + 56 + 4 * 20 + 4 * 2, com->bin[4][2]);
}

TEST_F(ComArea, TextsMasksAndClasses) {
  velt::os_fill_com();
  EXPECT_EQ(com->logic_true, '1');
  EXPECT_EQ(com->logic_false, '0');
  EXPECT_EQ(text(com->blanks, 256), std::string(256, ' '));
  EXPECT_EQ(com->pow10[0], 1u);
  // This is the highest power of ten that a u32 can hold.
  EXPECT_EQ(com->pow10[9], 1000000000u);
  EXPECT_EQ(com->level, 1u);
  EXPECT_EQ(
      text(com->user_id, 3) + text(com->db_id, 3) + text(com->app_id, 3) + text(com->app_ver, 2) + text(com->lang, 3),
      std::string(14, ' '));
  EXPECT_EQ(text(com->labels[kLblExactKey], 30), "EXACT KEY REQ'D" + std::string(15, ' '));
  // The lengths leave out the padding: "(MORE)" counts 6 in a field of 30.
  EXPECT_EQ(com->more_len, 6);
  EXPECT_EQ(com->warning_len, 7);
  EXPECT_EQ(com->error_len, 5);
  EXPECT_EQ(text(com->dflt_date_msk, 60), "0807-06-05 04:03:02.01" + std::string(38, ' '));
  EXPECT_EQ(text(com->dflt_msk2, 60), "~MC 55~SL, 44:03 ~AL" + std::string(40, ' '));
  EXPECT_EQ(text(com->logic_in, 4) + text(com->rel_ops, 14) + text(com->and_word, 3) + text(com->or_word, 3) +
                text(com->debit, 2) + text(com->credit, 2) + text(com->date_letters, 16) + text(com->julian, 3) +
                text(com->am, 2) + text(com->pm, 2),
            "yYnNEQGEGTLELTNEINANDOR DRCRCCYYMMDDhhmmssthDDDAMPM");
  // Entry 0 holds the generic word (WEEKDAY, MONTH), so real days and months count from 1 and
  // Wednesday is 3.
  EXPECT_EQ(text(com->day_name[3], 10), "WEDNESDAY ");
  EXPECT_EQ(com->day_len[3], 9);
  EXPECT_EQ(com->day_len[0], 7);
  EXPECT_EQ(text(com->month_abbr[12], 3), "DEC");
  EXPECT_EQ(text(com->month_name[9], 10), "SEPTEMBER ");
  EXPECT_EQ(com->month_len[9], 9);
  EXPECT_EQ(com->month_len[5], 3);
  for (const len_str &t : com->proc_types) {
    EXPECT_EQ(t.len, 30);
    EXPECT_TRUE(velt::in_region(t.str.get()));
  }
  EXPECT_EQ(com->proc_types[12].str.get(), com->proc_type_text[12]);

  // The cases sit on the edges of the two printable ranges. Digits, the join character and 0xB6
  // lie inside those ranges and get their own class only because os_fill_com assigns them after
  // the range loops.
  struct {
    int c;
    u8 cls;
  } classes[] = {{0x00, kClsOther}, {0x1F, kClsOther}, {' ', kClsBlank},  {'!', kClsPrint},  {'~', kClsPrint},
                 {0x7F, kClsOther}, {0xA0, kClsOther}, {0xA1, kClsPrint}, {0xFE, kClsPrint}, {0xFF, kClsOther},
                 {'0', kClsDigit},  {'9', kClsDigit},  {'_', kClsJoin},   {0xB6, kClsPara},  {'A', kClsPrint}};
  for (auto &c : classes) EXPECT_EQ(com->char_class[c.c], c.cls) << std::hex << c.c;
}

bool g_parsed;
// Accepts a single text and yields day 740000 and 4320000 hundredths of a second, which is noon:
// 12 x 3600 x 100.
bool fake_parse(const char *text, i32 stamp[2]) {
  g_parsed = true;
  if (std::strcmp(text, "2026121512000000") != 0) return false;
  stamp[0] = 740000;
  stamp[1] = 4320000;
  return true;
}

TEST(FakeTime, OffsetsAgainstTheHostClock) {
  velt::fake_time_point = fake_parse;
  // Days and hundredths are subtracted separately, with no carry between them: 740000 - 739990
  // gives 10 and 4320000 - 4320500 gives -500, so the two parts may differ in sign.
  struct {
    const char *value;  // null: unset
    i32 now[2];
    i32 days, hundredths;
    bool message;
  } cases[] = {
      {nullptr, {740000, 100}, 0, 0, false},
      {"2026121512000000", {740001, 4320000}, -1, 0, false},  // one day before now
      {"2026121512000000", {739990, 4320500}, 10, -500, false},
      {"not a date", {740000, 100}, 0, 0, true},
  };
  for (auto &c : cases) {
    if (c.value != nullptr)
      setenv("VELT_FAKE_TIME", c.value, 1);
    else
      unsetenv("VELT_FAKE_TIME");
    // Starting from 99 shows that the offsets are reset to zero even when the variable is unset or
    // its text is refused.
    os_fake_time_off[0] = os_fake_time_off[1] = 99;
    testing::internal::CaptureStdout();
    velt::os_read_fake_time(c.now);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(os_fake_time_off[0], c.days) << (c.value ? c.value : "(unset)");
    EXPECT_EQ(os_fake_time_off[1], c.hundredths) << (c.value ? c.value : "(unset)");
    EXPECT_EQ(out.find("VELT_FAKE_TIME") != std::string::npos, c.message) << out;
  }
  // Without the date conversions the clock stays as it is, and says so.
  velt::fake_time_point = nullptr;
  setenv("VELT_FAKE_TIME", "2026121512000000", 1);
  i32 now[2] = {740000, 0};
  testing::internal::CaptureStdout();
  velt::os_read_fake_time(now);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("VELT_FAKE_TIME"), std::string::npos);
  EXPECT_EQ(os_fake_time_off[0], 0);
  unsetenv("VELT_FAKE_TIME");
}

TEST(OsInit, InstallationPathsAndTerminal) {
  // The test main ran os_init; the data root is VELTPATH or "data" beside
  // the program.
  char exe[4096];
  // readlink adds no terminating null, hence the byte held back here and the explicit terminator
  // below.
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  ASSERT_GT(n, 0);
  exe[n] = '\0';
  const char *env = std::getenv("VELTPATH");
  std::string want = env != nullptr && *env ? env : std::string(exe, std::strrchr(exe, '/') - exe) + "/data";
  // Must stop the test on null, because the next line compares the pointer as a C string.
  ASSERT_NE(velt::data_root(), nullptr);
  EXPECT_EQ(velt::data_root(), want);
  EXPECT_EQ(com->inst_paths[0].len, 0);
  EXPECT_EQ(com->inst_paths[2].len, 0);
  EXPECT_TRUE(velt::in_region(com->inst_paths[1].str.get()));
  EXPECT_EQ(text(com->trm_id.str.get(), com->trm_id.len), "1");
  EXPECT_EQ(os_argv[0], std::string("velt_test"));
}

}  // namespace
