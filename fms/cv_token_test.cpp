// Tests of the token cache and the keyboard option names over the TOKEN
// file the build step writes from the project's sources.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/com.h"
#include "core/mm.h"
#include "fms/fm.h"
#include "fms/la.h"
#include "fms/testing/fm_testing.h"
#include "fms/testing/la_testing.h"

namespace {
namespace cv_token_test {

std::string name22(const char *n) {
  std::string s(n);
  s.resize(22, ' ');
  return s;
}

class Tokens : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(la_testing::built_root(false)); }
  static u16 load(const char *app, const char *group) { return cv_load_token(app, "00", 0, name22(group).c_str()); }
  static std::string text(const cv_token_rec *t) {
    if (t == nullptr) return "null";
    std::string s(t->text, 30);
    s.erase(s.find_last_not_of(' ') + 1);
    return std::to_string(t->number) + ":" + s;
  }
};

TEST_F(Tokens, GroupIdsStartAtOneAndALoadedGroupKeepsItsId) {
  EXPECT_EQ(load("0LA", "MODE"), 1);
  EXPECT_EQ(load("0LA", "ACTV PHASE"), 2);
  EXPECT_EQ(load("0LA", "MODE"), 1);
  // "-" stands for the language application.
  EXPECT_EQ(load("-  ", "ACTV PHASE"), 2);
  // A group the file lacks still gets an id and an empty list.
  const u16 none = load("0LA", "NO SUCH GROUP");
  EXPECT_EQ(none, 3);
  EXPECT_EQ(cv_get_token_list(none, 0, 0, nullptr), 0u);
  char n1[8], n2[8], app[3], ver[2];
  ASSERT_EQ(cv_get_token_info(2, n1, n2, app, ver), 1);
  EXPECT_EQ(std::string(app, 3) + std::string(ver, 2), "0LA00");
  EXPECT_EQ(cv_get_token_info(9, n1, n2, app, ver), 0);
  // The conversions reach the cache through their points.
  EXPECT_EQ(velt::cv_load_token_point("0LA", "00", 0, name22("MODE").c_str()), 1);
}

TEST_F(Tokens, LookUpsByTextAndByNumberStayInsideTheirGroup) {
  const u16 mode = load("0LA", "MODE");
  const u16 phase = load("0LA", "OPERATIONAL PHASE");
  struct {
    u16 grp;
    const char *text;  // null: by number
    u32 number;
    u8 exact;
    const char *want;
  } cases[] = {
      {mode, "CHANGE", 6, 1, "4:CHANGE"},
      {mode, "CHAN", 4, 1, "null"},
      {mode, "CHAN", 4, 0, "4:CHANGE"},
      {mode, "DEL", 3, 0, "2:DELETE"},
      {mode, "       ", 7, 1, "-1:"},
      // Past the group's last text: no token of this group, not the next one's.
      {mode, "ZZZ", 3, 0, "-1:"},
      {phase, "MAINT", 5, 0, "3:MAINTENANCE"},
      {mode, nullptr, 3, 0, "3:INQUIRE"},
      {mode, nullptr, 9, 0, "null"},
      {mode, nullptr, 0xFFFFFFFF, 0, "-1:"},
      {phase, nullptr, 1, 0, "1:DEVELOPMENT"},
  };
  for (auto &c : cases)
    EXPECT_EQ(text(cv_get_token(c.grp, c.text, c.number, c.exact)), c.want) << (c.text ? c.text : "#") << c.number;
  cv_token_rec out[8];
  ASSERT_EQ(cv_get_token_list(mode, 2, 2, out), 2u);
  EXPECT_EQ(text(&out[0]) + " " + text(&out[1]), "2:DELETE 3:INQUIRE");
  // No mode (0) and the four modes.
  EXPECT_EQ(cv_get_token_list(mode, 0, 0, nullptr), 5u);
  EXPECT_EQ(cv_get_token_list(mode, 5, 0, nullptr), 0u);
}

TEST_F(Tokens, OptionNamesAndKeyCodes) {
  u32 id = 0;
  struct {
    const char *name;
    u32 code;
  } by_name[] = {{"ENTER", 0x130}, {"CANCEL", 0x116}, {"OPTION 1", 1}, {"NO SUCH KEY", 0x116}};
  for (auto &c : by_name) {
    EXPECT_EQ(ut_get_opt(c.name, static_cast<u32>(std::strlen(c.name)), &id), nullptr);
    EXPECT_EQ(id, c.code) << c.name;
  }
  id = 0x130;
  EXPECT_STREQ(ut_get_opt(nullptr, 0, &id), "ENTER");
  // An id the file lacks gives an empty name, not the previous one.
  id = 0x7FFF;
  EXPECT_STREQ(ut_get_opt(nullptr, 0, &id), "");
}

// Each start of the file manager in one process begins with a clean
// cache: the design files and option names an earlier start opened are
// opened again, neither closed through the old bookkeeping nor reused.
TEST_F(Tokens, EachStartBeginsClean) {
  u32 id = 0;
  for (int start = 0; start < 3; ++start) {
    SCOPED_TRACE(start);
    if (start > 0) {
      ASSERT_NO_FATAL_FAILURE(la_testing::built_root(false));
    }
    EXPECT_EQ(load("0LA", "MODE"), 1);
    EXPECT_EQ(load("0LA", "ACTV PHASE"), 2);
    EXPECT_EQ(cv_load_token("0LA", "00", 1, name22("NO SUCH ELEMENT").c_str()), 3);
    EXPECT_EQ(text(cv_get_token(1, "CHANGE", 6, 1)), "4:CHANGE");
    // The option names' file stays open from the second start on.
    if (start == 0) continue;
    EXPECT_EQ(ut_get_opt("ENTER", 5, &id), nullptr);
    EXPECT_EQ(id, 0x130u);
  }
}

// The caches made again in one start of the file manager give back what
// the first ones held.
TEST_F(Tokens, ASecondMakingOfTheCachesKeepsNothingOfTheFirst) {
  cv_init();
  EXPECT_EQ(load("0LA", "MODE"), 1);
  u32 bytes = 0, blocks = 0;
  mm_alloc_info(&bytes, &blocks, nullptr);
  cv_init();
  EXPECT_EQ(load("0LA", "MODE"), 1);
  u32 again = 0, again_blocks = 0;
  mm_alloc_info(&again, &again_blocks, nullptr);
  EXPECT_EQ(again_blocks, blocks);
  EXPECT_EQ(again, bytes);
}

TEST_F(Tokens, TheDefaultDateMaskComesFromTheFirstSourceThatHasOne) {
  static u8 appl[324], sysparm[508];
  std::memset(appl, ' ', sizeof appl);
  std::memset(sysparm, ' ', sizeof sysparm);
  velt::pi_get_dap_point = [](const char *, const char *) -> const u8 * { return appl; };
  velt::pi_get_dsysparm_point = []() -> const u8 * { return sysparm; };
  char mask[60];
  auto get = [&] {
    ut_get_date_msk("TST", "00", mask);
    std::string s(mask, 60);
    return s.substr(0, s.find_last_not_of(' ') + 1);
  };
  std::memset(com->dflt_date_msk, ' ', 60);
  EXPECT_EQ(get(), "06/05/0807 04:03 ~AU");
  std::memcpy(com->dflt_date_msk, "0605", 4);
  EXPECT_EQ(get(), "0605");
  std::memcpy(sysparm + 248, "SYS", 3);
  EXPECT_EQ(get(), "SYS");
  std::memcpy(appl + 188, "APP", 3);
  EXPECT_EQ(get(), "APP");
  velt::pi_get_dap_point = nullptr;
  velt::pi_get_dsysparm_point = nullptr;
}

}  // namespace cv_token_test
}  // namespace
