// Tests of scripts, recording, macros, snapshots and the profile, on the
// fixture's item screen through the window manager.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "core/testing/test_files.h"
#include "term/testing/tm_fixture.h"
#include "term/testing/tm_testing.h"

namespace {
namespace tm_script_test {

using namespace velt;

using velt_test::read_file;

// Gives each test a fresh directory for scripts and snapshots, a simulated device whose codes
// stand for typed keys, and a newly built item screen.
class TmScript : public ::testing::Test {
 protected:
  tm_testing::device dev;
  tm_fixture::screen s;
  std::string dir;

  void SetUp() override {
    char t[] = "/tmp/velt_tms_XXXXXX";
    ASSERT_NE(mkdtemp(t), nullptr);
    dir = t;
    setenv("VELT_TST_DIR", dir.c_str(), 1);
    tm_local_register();
    ASSERT_TRUE(tm_fixture::start("VT100"));
    ASSERT_TRUE(s.build());
  }
  void TearDown() override {
    // Closes the recording and snapshot files before their directory is removed.
    tm_script_reset();
    for (const char *v :
         {"VELT_TST_DIR", "VELT_SCRIPT_OUT", "VELT_SCRIPT_IN", "VELT_SCRIPT_STEP", "VELT_SCRIPT_SECRET"})
      unsetenv(v);
    tm_local_ops = nullptr;
    if (std::system(("rm -rf " + dir).c_str()) != 0) ADD_FAILURE();
  }
  // Shows the screen until END; the keys returned.
  std::vector<u32> run() {
    std::vector<u32> keys;
    // The limit keeps a test whose END never arrives from looping forever.
    for (int i = 0; i < 20; ++i) {
      show_blk sb = s.block();
      wm_show(&sb, nullptr);
      keys.push_back(sb.key);
      if (sb.key == kKeyEnd || sb.key == ::kKeyCancel) break;
    }
    return keys;
  }
};

TEST_F(TmScript, ARecordedSessionReplaysToTheSameSnapshots) {
  setenv("VELT_SCRIPT_OUT", (dir + "/rec/keys.txt").c_str(), 1);
  init_script();
  // The raw codes for HOME, a, b, two TABs, the secret, ENTER and END, in the order the recorded
  // file is expected to show them.
  dev.codes = {kKcCtrl | kKcHome, 'a', 'b', kKcTab, kKcTab, 's', 'e', 'c', kKcReturn, kKcF1 + 3};
  EXPECT_EQ(run(), (std::vector<u32>{kKeyEnter, kKeyEnd}));
  const std::string rec = read_file(dir + "/rec/keys.txt");
  // The password never reaches the file; its placeholder does.
  EXPECT_EQ(rec.find("sec"), std::string::npos) << rec;
  EXPECT_NE(rec.find("#HOME\nab\n#TAB\n#TAB\n#$VELT_SCRIPT_SECRET\n#ENTER\n#END"), std::string::npos) << rec;
  EXPECT_EQ(std::string(s.secret, 3), "sec");

  // Without this the replay would start with the fields already filled by the recorded session.
  ASSERT_TRUE(s.build());  // the same screen afresh
  // With no recording file open, the replay's snapshots go to actual and leave expect untouched.
  unsetenv("VELT_SCRIPT_OUT");
  setenv("VELT_SCRIPT_IN", (dir + "/rec/keys.txt").c_str(), 1);
  // Must be set before init_script, which reads the value while compiling the placeholder line.
  setenv("VELT_SCRIPT_SECRET", "sec", 1);
  init_script();
  EXPECT_TRUE(tm_playing());
  EXPECT_EQ(run(), (std::vector<u32>{kKeyEnter, kKeyEnd}));
  EXPECT_EQ(std::string(s.secret, 3), "sec");
  const std::string expect = read_file(dir + "/expect/snapshot"), actual = read_file(dir + "/actual/snapshot");
  // Two missing files would also compare equal, so one is checked to have content.
  EXPECT_FALSE(expect.empty());
  EXPECT_EQ(actual, expect);
  EXPECT_NE(expect.find("Keystroke: ENTER\nCursor is at row"), std::string::npos);
}

TEST_F(TmScript, AMacroDefinesAndPlaysBack) {
  const u16 alt_x = kKcAlt | kKcKey | 'X';
  // Macro key, its name (option 7), two letters, macro key; then option 7.
  dev.codes = {kKcF1 + 1, alt_x, 'q', 'r', kKcF1 + 1, alt_x, kKcReturn, kKcF1 + 3};
  EXPECT_EQ(run(), (std::vector<u32>{kKeyEnter, kKeyEnd}));
  // "qr" is typed once during the definition and once more by playing it back.
  EXPECT_EQ(std::string(s.name, 5), "qrqr ");
  // Ending a definition at once leaves the key without a macro.
  dev.codes = {kKcF1 + 1, alt_x, kKcF1 + 1, alt_x};
  // With no macro to play, the key reaches the caller as plain option 7.
  EXPECT_EQ(run().front(), 7u);
}

// The script has three logical keys, HOME, ENTER and END, and only these ask; the text "ab" plays
// without a question. In the second case 'x' plays HOME and 'e' stops at ENTER, so the raw return
// and END codes that follow finish the session. In the third, 'c' at HOME lets the rest play
// unasked.
TEST_F(TmScript, StepModeStopsBeforeEachLogicalKey) {
  static const struct {
    const char *what;
    std::vector<u16> answer;  // raw keys at the step
    std::vector<u32> keys;
    const char *name;
  } cases[] = {
      {"any key plays the step", {'x', 'x'}, {kKeyEnter, kKeyEnd}, "ab   "},
      {"e ends the script", {'x', 'e', kKcReturn, kKcF1 + 3}, {kKeyEnter, kKeyEnd}, "ab   "},
      {"c leaves step mode", {'c'}, {kKeyEnter, kKeyEnd}, "ab   "},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(s.build());
    const std::string path = dir + "/step.txt";
    // The temporary stream closes at the end of this statement, so the file is complete before
    // init_script reads it.
    std::ofstream(path) << "! a comment\n#HOME\nab\n#ENTER\n#END\n";
    setenv("VELT_SCRIPT_IN", path.c_str(), 1);
    setenv("VELT_SCRIPT_STEP", "1", 1);
    init_script();
    dev.codes.assign(c.answer.begin(), c.answer.end());
    dev.codes.push_back('y');  // the END step, where still stepping
    EXPECT_EQ(run(), c.keys);
    EXPECT_EQ(std::string(s.name, 5), c.name);
  }
}

TEST(TmScriptCompile, Lines) {
  tm_testing::device dev;
  setenv("TM_TEST_VALUE", "xyz", 1);
  const std::string text =
      "abcde\n#ENTER\n#NO SUCH KEY\n#$TM_TEST_VALUE\n#$TM_TEST_UNSET\n#!note\n##PAUSE 0\n##OTHER x\n";
  // The cast is needed only for the signature: mode "r" does not write to the text.
  std::FILE *f = fmemopen(const_cast<char *>(text.data()), text.size(), "r");
  ASSERT_TRUE(cmpl_script(f));
  std::fclose(f);
  std::string got;
  u16 k;
  bool logical;
  while (get_script(&k, &logical)) got += logical ? "<" + tm_opt_name(k) + ">" : std::string(1, static_cast<char>(k));
  // The unknown key name comes out as CANCEL. The unset variable, the "#!" line, the zero pause
  // and the unknown "##" word yield no key.
  EXPECT_EQ(got, "abcde<ENTER><CANCEL>xyz");
  unsetenv("TM_TEST_VALUE");
}

TEST(TmProfile, RoundTrips) {
  char t[] = "/tmp/velt_ini_XXXXXX";
  ASSERT_NE(mkdtemp(t), nullptr);
  // The profile path follows this variable only when it is absolute, as this one is; otherwise
  // HOME would be used.
  setenv("XDG_CONFIG_HOME", t, 1);
  EXPECT_TRUE(put_profile_string("alice", "AutoTabOut", "1"));
  EXPECT_TRUE(put_profile_string("Master", "last user", "alice"));
  // Writing an existing key again changes its value in place, so the file below has a single
  // AutoTabOut line, still ahead of host.
  EXPECT_TRUE(put_profile_string("alice", "AutoTabOut", "0"));
  EXPECT_TRUE(put_profile_string("alice", "host", "a\nb"));  // a line end cannot start a new key
  std::string v;
  ASSERT_TRUE(get_profile_string("alice", "AutoTabOut", &v));
  EXPECT_EQ(v, "0");
  ASSERT_TRUE(get_profile_string("Master", "last user", &v));
  EXPECT_EQ(v, "alice");
  ASSERT_TRUE(get_profile_string("alice", "host", &v));
  EXPECT_EQ(v, "ab");
  // A section that does not exist gives false, not an empty value.
  EXPECT_FALSE(get_profile_string("bob", "AutoTabOut", &v));
  EXPECT_EQ(read_file(std::string(t) + "/velt/velt.ini"),
            "[alice]\nAutoTabOut=0\nhost=ab\n[Master]\nlast user=alice\n");
  unsetenv("XDG_CONFIG_HOME");
  if (std::system((std::string("rm -rf ") + t).c_str()) != 0) ADD_FAILURE();
}

}  // namespace tm_script_test
}  // namespace
