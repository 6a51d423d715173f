/*
 * Runs the login form on key codes queued in a test device, then looks at session, net_uid, the
 * profile and the screen image. The keys must be queued before tmnet_net_login is called, since it
 * returns only after a login, a cancel or a 0. Each form test has a configuration directory of its
 * own, so saved users and hosts do not pass from one test to another. The recent-host list is
 * tested as a plain function, without the form.
 */
#include "term/tmnet_login.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "term/testing/tm_testing.h"
#include "term/tm_local.h"
#include "term/tmnet_cli.h"

namespace {
namespace tmnet_login_test {

class TmnetLogin : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/velt_login_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    ::setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
    ::unsetenv("VELTUSER");
  }
  void TearDown() override {
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("VELTUSER");
    std::system(("rm -rf " + dir).c_str());
  }
  // The cast to u8 keeps characters above 0x7F from being sign-extended into other key codes. A
  // blank has to go in as kKcSpace, the only form in which the login takes it.
  void type(const std::string &text) {
    for (char c : text) dev.codes.push_back(c == ' ' ? kKcSpace : static_cast<u8>(c));
  }
  std::string profile(const char *section, const char *key) {
    std::string v;
    velt::get_profile_string(section, key, &v);
    return v;
  }
  std::string row(int r) const { return std::string(velt::scr.ch[r], 80); }
  std::string dir;
  tm_testing::device dev;
};

TEST_F(TmnetLogin, LoginHandsTheValuesOnAndRemembersThem) {
  type("alice");
  dev.codes.push_back(kKcTab);
  type("pw");
  dev.codes.push_back(kKcTab);
  type("hostb");
  dev.codes.push_back(kKcTab);
  type("5000");
  // Return is pressed on the remap box and not on the Login button, so this also covers logging in
  // from there.
  dev.codes.insert(dev.codes.end(), {kKcTab, kKcSpace, kKcReturn});
  // Stored before the call because the form reads the recent hosts once, when it starts.
  velt::put_profile_string("Recent Hosts", "Host 1", "hosta");
  velt::put_profile_string("Recent Hosts", "Host 2", "hostb");
  ASSERT_TRUE(velt::tmnet_net_login());
  EXPECT_STREQ(session.user, "alice");
  EXPECT_STREQ(session.pwd, "pw");
  EXPECT_STREQ(session.host, "hostb");
  EXPECT_EQ(session.port, 5000);
  EXPECT_EQ(session.remap, 1);
  EXPECT_EQ(net_uid, "alice");
  EXPECT_EQ(profile("Master", "last user"), "alice");
  EXPECT_EQ(profile("alice", "host"), "hostb");
  EXPECT_EQ(profile("alice", "port"), "5000");
  // The host moved to the front; no duplicate; the password is not kept.
  EXPECT_EQ(profile("Recent Hosts", "Host 1"), "hostb");
  EXPECT_EQ(profile("Recent Hosts", "Host 2"), "hosta");
  EXPECT_EQ(profile("Recent Hosts", "Host 3"), "");
  EXPECT_EQ(profile("alice", "password"), "");

  // The next login starts from the last user's values, over VELTUSER, with
  // the focus on the password; the password field shows stars.
  ::setenv("VELTUSER", "bob", 1);
  // No Tab comes first: the text reaches the password only if the form starts with the focus
  // there.
  type("secret");
  dev.codes.push_back(0);  // the input ends: no login
  EXPECT_FALSE(velt::tmnet_net_login());
  // The screen image outlives the form and still holds the last drawing made before the 0 was
  // read.
  EXPECT_NE(row(6).find("alice"), std::string::npos) << row(6);
  EXPECT_NE(row(7).find("******"), std::string::npos) << row(7);
  EXPECT_EQ(row(7).find("secret"), std::string::npos);
  EXPECT_NE(row(8).find("hostb"), std::string::npos);
  EXPECT_NE(row(9).find("5000"), std::string::npos);
}

TEST_F(TmnetLogin, FieldsStopAtWhatTheSessionKeepsAndBadPortsStayInTheForm) {
  type(std::string(25, 'u'));  // 19 are kept
  dev.codes.push_back(kKcTab);
  type(std::string(30, 'p'));  // 25
  dev.codes.push_back(kKcTab);
  type(std::string(40, 'h'));  // 29
  dev.codes.push_back(kKcTab);
  type("nope");
  dev.codes.push_back(kKcReturn);  // refused: the form stays, the focus on the port
  // The focus is already on the port, so no Tab is needed; four Backspaces remove "nope" and the 7
  // becomes the whole field.
  dev.codes.insert(dev.codes.end(), {kKcBack, kKcBack, kKcBack, kKcBack});
  type("7");
  dev.codes.push_back(kKcReturn);
  ASSERT_TRUE(velt::tmnet_net_login());
  EXPECT_EQ(std::string(session.user), std::string(19, 'u'));
  EXPECT_EQ(std::string(session.pwd), std::string(25, 'p'));
  EXPECT_EQ(std::string(session.host), std::string(29, 'h'));
  EXPECT_EQ(session.port, 7);
  EXPECT_EQ(session.remap, 0);
  EXPECT_GE(velt::tm_beeps, 1u + 5u + 11u);
}

TEST_F(TmnetLogin, CancelAndClear) {
  static const struct {
    const char *what;
    std::vector<u16> keys;
  } cases[] = {
      {"Escape", {'a', kKcEscape}},
      {"the Cancel button", {'a', kKcBackTab, kKcReturn}},
      {"Clear, then the input ends", {'a', kKcBackTab, kKcBackTab, kKcReturn, 0}},
  };
  // No case logs in, so no user is saved and each run starts on an empty user name. From there one
  // Shift+Tab wraps round to Cancel and a second reaches Clear.
  for (const auto &c : cases) {
    dev.codes.assign(c.keys.begin(), c.keys.end());
    EXPECT_FALSE(velt::tmnet_net_login()) << c.what;
  }
  // The search starts at column 30 because the label "User Name" has an 'a' of its own; the row is
  // the one the last case left.
  EXPECT_EQ(row(6).find('a', 30), std::string::npos);  // cleared
}

TEST(TmnetRecentHosts, NewestFirstWithoutDuplicatesTenAtMost) {
  using v = std::vector<std::string>;
  v ten;
  for (int i = 1; i <= 10; ++i) ten.push_back("h" + std::to_string(i));
  static const struct {
    const char *host;
    v before, after;
  } cases[] = {
      {"a", {}, {"a"}},
      {"b", {"a", "b", "c"}, {"b", "a", "c"}},
      {"a", {"a", "a"}, {"a"}},
      {"", {"a"}, {"a"}},
  };
  for (const auto &c : cases) EXPECT_EQ(velt::tmnet_recent_hosts(c.host, c.before), c.after) << c.host;
  // "new" takes the first of the ten places, so h1 to h9 stay and h10 drops out.
  v cut = velt::tmnet_recent_hosts("new", ten);
  ASSERT_EQ(cut.size(), 10u);
  EXPECT_EQ(cut.front(), "new");
  EXPECT_EQ(cut.back(), "h9");
}

}  // namespace tmnet_login_test
}  // namespace
