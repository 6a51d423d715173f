#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "core/com.h"
#include "core/os.h"
#include "core/ss.h"
#include "core/ss_path.h"
#include "core/ss_secret.h"
#include "core/testing/test_files.h"

namespace {

std::string text_of(const len_str *s) { return std::string(s->str.get(), s->len); }

std::string login_name() {
  passwd *pw = getpwuid(geteuid());
  return pw != nullptr ? pw->pw_name : "";
}

TEST(SsTime, DayAndTimeWords) {
  struct {
    int y, mo, d, h, mi, s, ms;
    i32 day, time;
  } cases[] = {
      {2000, 1, 1, 0, 0, 0, 0, 730116, 0},
      {1999, 12, 31, 23, 59, 59, 999, 730115, 8639999},
      {2024, 2, 28, 0, 0, 0, 0, 738940, 0},
      {2024, 2, 29, 13, 5, 9, 470, 738941, 4710947},
      {2024, 3, 1, 0, 0, 0, 5, 738942, 0},  // the leap day counts from March on
      {2023, 3, 1, 0, 0, 0, 0, 738576, 0},
      {1900, 3, 1, 0, 0, 0, 0, 693651, 0},  // century years other than every 400th have no leap day
      {2100, 3, 1, 0, 0, 0, 0, 766700, 0},
  };
  for (const auto &c : cases) {
    i32 out[2];
    velt::time_stamp(c.y, c.mo, c.d, c.h, c.mi, c.s, c.ms, out);
    EXPECT_EQ(out[0], c.day) << c.y << "-" << c.mo << "-" << c.d;
    EXPECT_EQ(out[1], c.time) << c.y << "-" << c.mo << "-" << c.d;
  }
}

TEST(SsTime, HostClockAndProgramClock) {
  i32 host[2];
  ss_time(host);
  time_t now = time(nullptr);
  tm local{};
  localtime_r(&now, &local);
  i32 expect[2];
  velt::time_stamp(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, 0, 0, 0, 0, expect);
  EXPECT_EQ(host[0], expect[0]);
  EXPECT_GE(host[1], 0);
  EXPECT_LT(host[1], 8640000);

  // The program clock is shifted by the fake-time offset, each part alone.
  os_fake_time_off[0] = -1;
  os_fake_time_off[1] = 0;
  i32 program[2];
  os_velt_time(program);
  ss_time(host);
  EXPECT_EQ(program[0], host[0] - 1);
  // Hundredths that leave the day carry into the day word.
  for (i32 shift : {8640000, -8640000}) {
    os_fake_time_off[0] = 0;
    os_fake_time_off[1] = shift;
    os_velt_time(program);
    ss_time(host);
    EXPECT_EQ(program[0], host[0] + shift / 8640000) << shift;
    EXPECT_GE(program[1], 0);
    EXPECT_LT(program[1], 8640000);
  }
  os_fake_time_off[0] = 0;
  os_fake_time_off[1] = 0;
}

TEST(SsInfo, CodesGiveTheHostFacts) {
  ASSERT_NE(img_nam, nullptr);
  EXPECT_EQ(text_of(os_info(10)), img_nam);
  EXPECT_EQ(text_of(os_info(11)), std::to_string(getpid()));
  com->background = 0;
  EXPECT_EQ(text_of(os_info(12)), text_of(&com->trm_id));
  com->background = 1;
  EXPECT_EQ(text_of(os_info(12)), "background");
  // An unknown code returns the previous result.
  EXPECT_EQ(text_of(os_info(13)), "background");
  com->background = 0;
}

TEST(SsHostInfo, ModelAndFixedTexts) {
  struct {
    u32 type;
    const char *model;
  } cases[] = {{386, "386"}, {486, "486"}, {586, "Pentium"}, {8664, "Unknown"}, {0, "Unknown"}};
  for (const auto &c : cases) EXPECT_STREQ(velt::processor_model(c.type), c.model) << c.type;

  len_str serial, model, type, name;
  ASSERT_TRUE(ss_host_info(&serial, &model, &type, &name));
  EXPECT_EQ(text_of(&type), "PC Compatible");
  EXPECT_EQ(text_of(&serial).substr(0, 2), "0-");
  EXPECT_EQ(serial.len, 10u);
  char host[256] = "";
  gethostname(host, sizeof host - 1);
  EXPECT_EQ(text_of(&name), std::string(host).substr(0, 15));
}

TEST(SsUid, TheFirstLoginArgumentDecides) {
  struct {
    std::vector<const char *> args;
    bool by_default, dialog;
  } cases[] = {
      {{"veltutil", "-nologin", "/login"}, true, false},
      {{"veltutil", "/login", "-nologin"}, false, true},
      {{"veltutil", "-x", "-login"}, false, true},
      {{"veltutil", "/nologin"}, true, false},
      {{"veltutil"}, false, false},
      {{"veltutil"}, true, true},
      {{"/login"}, false, false},  // the program name is no option
  };
  for (auto &c : cases) {
    std::vector<char *> argv;
    for (const char *a : c.args) argv.push_back(const_cast<char *>(a));
    argv.push_back(nullptr);
    EXPECT_EQ(velt::login_dialog_asked(argv.data(), c.by_default), c.dialog) << c.args.back();
  }
}

// The login service's user is taken only by the account that owns the
// data root (the service's): any other local account that names one is
// refused, and so is a name that is no login name.
TEST(SsUid, TheLoginServicesUserIsTakenOnlyByTheDataRootsOwner) {
  const u32 me = geteuid(), other = me == 65534 ? 65533 : 65534;
  struct {
    std::vector<const char *> args;
    const char *named;  // null: none given
    u32 owner;
    bool taken;
  } cases[] = {
      {{"veltutil", "-f=3", "-login_user=pat", "-m=PLN:XTERM"}, "pat", me, true},
      {{"veltutil", "-login_user=eve", "-login_user=pat"}, "pat", me, true},
      {{"veltutil", "-login_user=pat"}, "pat", other, false},
      {{"veltutil", "-login_user="}, "", me, false},
      {{"veltutil", "-login_user=two words"}, "two words", me, false},
      {{"veltutil", "-login_user=abcdefghijabcdefghijabcdefghijX"}, "abcdefghijabcdefghijabcdefghijX", me, false},
      {{"veltutil", "-login"}, nullptr, me, false},
      {{"-login_user=pat"}, nullptr, me, false},  // the program name is no option
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.args.back());
    std::vector<char *> argv;
    for (const char *a : c.args) argv.push_back(const_cast<char *>(a));
    argv.push_back(nullptr);
    const char *named = velt::login_user_arg(argv.data());
    ASSERT_EQ(named == nullptr, c.named == nullptr);
    if (named == nullptr) continue;
    EXPECT_STREQ(named, c.named);
    EXPECT_EQ(velt::login_user_refused(named, c.owner) == nullptr, c.taken);
  }
}

// The login service may run as any account of the installation's group:
// a root owned by another account but of this account's group takes the
// name; one of a group this account is not in does not.
TEST(SsUid, TheLoginUserIsTakenFromEveryAccountOfTheInstallationsGroup) {
  if (::geteuid() != 0) GTEST_SKIP() << "only the superuser gives the root another owner";
  const velt_test::scoped_temp_dir scratch("velt_login_user");
  ASSERT_FALSE(scratch.path().empty());
  const velt_test::scoped_data_root root(scratch.path());
  ASSERT_EQ(chown(scratch.path().c_str(), 65534, getegid()), 0);
  EXPECT_EQ(velt::login_user_refused("pat"), nullptr);
  ASSERT_EQ(chown(scratch.path().c_str(), 65534, 65534), 0);
  if (velt::account_in_group(65534)) GTEST_SKIP() << "this account is in the group 65534";
  EXPECT_NE(velt::login_user_refused("pat"), nullptr);
}

TEST(SsUid, LoginNameByDefault) {
  unsetenv("VELT_DATA_SERVER");
  len_str uid;
  os_uid(&uid);
  EXPECT_EQ(text_of(&uid), login_name());
  EXPECT_EQ(uid.str.get()[uid.len], 0);
}

TEST(SsUid, DataServerTakesTheNameOfVeltUid) {
  setenv("VELT_DATA_SERVER", "host:5000", 1);
  setenv("VELT_UID", "bob:secret", 1);
  len_str uid;
  ss_uid(&uid);
  EXPECT_EQ(text_of(&uid), "bob");
  setenv("VELT_UID", "carol", 1);  // asked again on each call
  ss_uid(&uid);
  EXPECT_EQ(text_of(&uid), "carol");
  unsetenv("VELT_DATA_SERVER");
  unsetenv("VELT_UID");
}

// The login dialog asked twice in a fresh run: both answers on standard
// error, then the run ends with 0.
void login_dialog_run() {
  static char prog[] = "veltutil", login[] = "/login";
  static char *args[] = {prog, login, nullptr};
  os_argv = args;
  velt::tm_login_point = [] { return static_cast<const char *>("DLGUSER"); };
  len_str uid;
  ss_uid(&uid);
  const std::string first = text_of(&uid);
  // Not shown again.
  velt::tm_login_point = [] { return static_cast<const char *>("OTHER"); };
  ss_uid(&uid);
  std::fprintf(stderr, "%s %s\n", first.c_str(), text_of(&uid).c_str());
  std::exit(0);
}

// The dialog is shown once a run: the test runs in a run of its own (a
// fresh start of this test program), whatever named the user before it.
TEST(SsUid, LoginDialogWhenAsked) {
  const std::string style = GTEST_FLAG_GET(death_test_style);
  const char *asan = std::getenv("ASAN_OPTIONS");
  const std::string asan_was = asan != nullptr ? asan : "";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  setenv("ASAN_OPTIONS", "detect_leaks=0:detect_stack_use_after_return=0", 1);
  EXPECT_EXIT(login_dialog_run(), testing::ExitedWithCode(0), "DLGUSER DLGUSER");
  if (asan != nullptr)
    setenv("ASAN_OPTIONS", asan_was.c_str(), 1);
  else
    unsetenv("ASAN_OPTIONS");
  GTEST_FLAG_SET(death_test_style, style);
}

TEST(SsUid, PasswordInAnArgumentIsRefused) {
  struct {
    const char *arg;
    bool refused;
    const char *left;
  } cases[] = {
      {"--VELT_UID=bob:secret", true, "bob"},
      {"--VELT_UID=bob", false, "bob"},
      {"--VELT_OTHER=x:y", false, "bob:secret"},
  };
  for (const auto &c : cases) {
    setenv("VELT_UID", c.refused ? c.arg + 11 : c.left, 1);
    static char prog[] = "veltutil";
    char *args[] = {prog, const_cast<char *>(c.arg), nullptr};
    testing::internal::CaptureStderr();
    EXPECT_EQ(velt::refuse_argument_password(args), c.refused) << c.arg;
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::getenv("VELT_UID"), std::string(c.left)) << c.arg;
    EXPECT_EQ(err.empty(), !c.refused) << err;
  }
  unsetenv("VELT_UID");
}

TEST(SsMsg, ErrorTexts) {
  EXPECT_STREQ(ss_msg(ENOENT), "No such file or directory");
  EXPECT_STREQ(ss_msg(100000), "No message string for #100000");
  EXPECT_STREQ(ss_msg(-1), "No message string for #-1");
}

TEST(SsInit, DebugSettingsAndStartState) {
  struct {
    const char *code;
    u32 mask;
  } cases[] = {{"0x20", 0x20}, {"017", 15}, {"12", 12}, {"12abc", 12}, {"", 12}};
  char log[] = "/tmp/velt_sslog_XXXXXX";
  int fd = mkstemp(log);
  ASSERT_GE(fd, 0);
  close(fd);
  setenv("VELT_SS_LOG", log, 1);
  setenv("VELT_0SA_PATH", "/srv/velt/sa", 1);
  for (const auto &c : cases) {
    setenv("VELT_SS_CODE", c.code, 1);
    testing::internal::CaptureStderr();
    ss_init();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(dbg_mask, c.mask) << c.code;
  }
  ASSERT_NE(dbg_log_fi, nullptr);
  std::fputs("traced\n", dbg_log_fi);
  std::fflush(dbg_log_fi);
  EXPECT_EQ(access(log, F_OK), 0);
  EXPECT_EQ(std::string(sys_adm_override.text, sys_adm_override.len), "/srv/velt/sa");
  EXPECT_EQ(std::string(path_types[kPathPortdata].name, path_types[kPathPortdata].len), "Portdata");
  EXPECT_EQ(std::string(ss_session, 8), "        ");
  EXPECT_EQ(os_version, 2);
  unsetenv("VELT_SS_LOG");
  unsetenv("VELT_SS_CODE");
  unsetenv("VELT_0SA_PATH");
  unlink(log);
}

}  // namespace
