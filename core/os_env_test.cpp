/*
 * Checks how environment files and "--" arguments reach the process environment, and how $(name)
 * references in a text are replaced. The file tests share a fixture that builds a scratch
 * directory and points VELTPATH and velt::sys_env_file into it. Settings go into the real
 * environment of the test process and outlive a test, so variables are cleared before they are
 * checked. The Expand tests use no files but a null-ended table of NAME=value texts, searched
 * ahead of the process environment.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "core/os.h"

namespace {

// A scratch installation: the data root and the system-wide file lie in a
// temporary directory.
class EnvFile : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array.
    char tmpl[] = "/tmp/velt_env_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    ASSERT_EQ(mkdir((dir + "/data").c_str(), 0755), 0);
    setenv("VELTPATH", (dir + "/data").c_str(), 1);
    sys_file = dir + "/sys.env";
    // The global keeps a pointer into sys_file, so that string must not change while a test runs.
    velt::sys_env_file = sys_file.c_str();
    for (const char *v : {"VELT_T", "VELT_U", "VELT_MAX_FILES", "VELT_A", "VELT_A2", "VELT_B", "VELT_C"}) unsetenv(v);
  }
  void TearDown() override {
    std::string cmd = "rm -rf " + dir;
    EXPECT_EQ(std::system(cmd.c_str()), 0);
  }
  std::string write(const std::string &name, const std::string &text, mode_t mode = 0644) {
    std::string path = dir + "/" + name;
    FILE *f = std::fopen(path.c_str(), "wb");
    EXPECT_NE(f, nullptr);
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    // The mode given at creation is subject to the umask, which could strip the write bits that
    // the refusal test needs; chmod sets them exactly.
    EXPECT_EQ(chmod(path.c_str(), mode), 0);
    return path;
  }
  static std::string env(const char *name) {
    const char *v = std::getenv(name);
    return v != nullptr ? v : "(unset)";
  }
  std::string dir, sys_file;
};

TEST_F(EnvFile, DataRootThenSystemFileThenArguments) {
  write("data/velt.env", "VELT_A=root\nVELT_B=root\nVELT_C=root\n");
  write("sys.env", "VELT_B=sys\nVELT_C=sys\n");
  // The three sources are read in turn and a later one overwrites, so VELT_C, set in all of them,
  // ends as "arg". "-k" has one dash and is passed over.
  char prog[] = "veltutil", arg[] = "--VELT_C=arg", other[] = "-k", bare[] = "--VELT_U";
  char *argv[] = {prog, arg, other, bare, nullptr};
  os_load_env(4, argv);
  EXPECT_EQ(env("VELT_A"), "root");
  EXPECT_EQ(env("VELT_B"), "sys");
  EXPECT_EQ(env("VELT_C"), "arg");
  EXPECT_EQ(env("VELT_U"), "(unset)") << "an argument without '=' sets nothing";
}

TEST_F(EnvFile, LinesAreReadWhole) {
  // Behind "VELT_T=" and 123 x's the inner "VELT_U=1" starts at offset 130. A reader taking the
  // line in pieces of that length would set VELT_U by mistake.
  std::string long_value = std::string(123, 'x') + "VELT_U=1" + std::string(170, 'y');
  struct {
    const char *what;
    std::string text;
    const char *name;
    std::string want;
  } cases[] = {
      {"blank-led line", "   VELT_MAX_FILES=20\n", "VELT_MAX_FILES", "20"},
      {"comment", "#VELT_MAX_FILES=20\n", "VELT_MAX_FILES", "(unset)"},
      {"bare name", "VELT_MAX_FILES\n", "VELT_MAX_FILES", "(unset)"},
      {"final line without line end", "VELT_T=abc", "VELT_T", "abc"},
      {"CRLF line", "VELT_T=abc\r\nVELT_U=d\r\n", "VELT_T", "abc"},
      {"'=' in the value", "VELT_T=a=b\n", "VELT_T", "a=b"},
      {"trailing blanks kept", "VELT_T=a  \n", "VELT_T", "a  "},
      {"line of 300 characters", "VELT_T=" + long_value + "\n", "VELT_T", long_value},
      {"no piece of a long line is a setting", "VELT_T=" + long_value + "\n", "VELT_U", "(unset)"},
      {"no name", "=x\n", "VELT_T", "(unset)"},
  };
  for (auto &c : cases) {
    unsetenv("VELT_T");
    unsetenv("VELT_U");
    unsetenv("VELT_MAX_FILES");
    load_env_fi(write("case.env", c.text).c_str());
    EXPECT_EQ(env(c.name), c.want) << c.what;
  }
}

TEST_F(EnvFile, IncludesReadInPlaceAndACycleEnds) {
  std::string a = dir + "/a.env", b = dir + "/b.env", c = dir + "/c.env";
  // b is read between the two settings of a, so its VELT_A replaces the 1 and VELT_A2 still
  // follows. The include of a inside b is skipped with a message, and b then goes on to c.
  write("a.env", "VELT_A=1\ninclude=" + b + "\nVELT_A2=after\n");
  write("b.env", "VELT_B=1\nInclude=" + a + "\n  INCLUDE=" + c + "\nVELT_A=from b\n");
  write("c.env", "VELT_C=1\n");
  testing::internal::CaptureStderr();
  load_env_fi(a.c_str());
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(env("VELT_A"), "from b");
  EXPECT_EQ(env("VELT_B"), "1");
  EXPECT_EQ(env("VELT_C"), "1");
  EXPECT_EQ(env("VELT_A2"), "after");
  EXPECT_NE(err.find(a + " includes itself"), std::string::npos) << err;
}

TEST_F(EnvFile, FilesOthersCanWriteAreRefused) {
  struct {
    mode_t mode;
    bool read;
  } cases[] = {{0644, true}, {0600, true}, {0664, false}, {0646, false}, {0666, false}};
  for (auto &c : cases) {
    unsetenv("VELT_T");
    std::string path = write("perm.env", "VELT_T=1\n", c.mode);
    testing::internal::CaptureStderr();
    load_env_fi(path.c_str());
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(env("VELT_T"), c.read ? "1" : "(unset)") << std::oct << c.mode;
    EXPECT_EQ(err.empty(), c.read) << err;
  }
}

TEST_F(EnvFile, APasswordOthersCanReadIsIgnored) {
  struct {
    mode_t mode;
    const char *uid;
  } cases[] = {{0600, "clerk:secret"}, {0640, "clerk"}, {0644, "clerk"}};
  for (auto &c : cases) {
    // The fixture does not clear this name, so it is done here for each row.
    unsetenv("VELT_UID");
    std::string path = write("uid.env", "VELT_UID=clerk:secret\n", c.mode);
    testing::internal::CaptureStderr();
    load_env_fi(path.c_str());
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(env("VELT_UID"), c.uid) << std::oct << c.mode;
    EXPECT_EQ(err.empty(), c.mode == 0600) << err;
  }
  unsetenv("VELT_UID");
}

TEST_F(EnvFile, MissingFilesAndFifosAreSkipped) {
  // Nobody writes to this FIFO, so a plain blocking open would hang; it must be skipped without a
  // message, like a missing file.
  std::string fifo = dir + "/fifo.env";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  testing::internal::CaptureStderr();
  load_env_fi(fifo.c_str());
  load_env_fi((dir + "/missing.env").c_str());
  char prog[] = "veltutil";
  char *argv[] = {prog, nullptr};
  os_load_env(1, argv);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(Expand, ReferencesAndRoom) {
  setenv("VELT_T", "from env", 1);
  char root[] = "root=C:/D", ext[] = "ext=$(ext)";
  char *extra[] = {root, ext, nullptr};
  struct {
    const char *source;
    u32 room;
    bool ok;
    // The length counts the terminating zero: "C:/D/x" gives 7. It is reported even when the room
    // of 4 is too small, while a bad or unknown reference gives 0.
    u32 length;
    // Null where the output is not compared: at room 4 "C:/D" fills it and no terminating zero
    // follows.
    const char *out;
  } cases[] = {
      {"$(root)/x", 64, true, 7, "C:/D/x"}, {"a$(root)b   ", 64, true, 7, "aC:/Db"},
      {"$(ext)", 64, true, 7, "$(ext)"},    {"$(VELT_T)!", 64, true, 10, "from env!"},
      {"abc", 4, true, 4, "abc"},           {"$(root)/x", 4, false, 7, nullptr},
      {"$(nosuch)", 64, false, 0, nullptr}, {"$(ro)/x", 64, false, 0, nullptr},
      {"$(e)", 64, false, 0, nullptr},      {"$()", 64, false, 0, nullptr},
      {"$(root", 64, false, 0, nullptr},    {"$x)", 64, false, 0, nullptr},
      {"x$", 64, false, 0, nullptr},
  };
  for (auto &c : cases) {
    char out[64];
    u32 room = c.room;
    EXPECT_EQ(os_expand(out, c.source, &room, static_cast<u32>(std::strlen(c.source)), extra), c.ok) << c.source;
    EXPECT_EQ(room, c.length) << c.source;
    if (c.out != nullptr) {
      EXPECT_STREQ(out, c.out) << c.source;
    }
  }
}

TEST(Expand, ExtraEnvironmentSlotsAreRewritten) {
  // The last entry stays null because findenv stops there.
  char *table[3] = {nullptr, nullptr, nullptr};
  os_add_to_env(table, 0, "root", "/a   ", 5);
  os_add_to_env(table, 1, "rootdir", "/x", 2);
  EXPECT_STREQ(table[0], "root=/a");
  // This text needs 26 bytes: 4 for the name, 1 for '=', 20 for the value and 1 for the zero. A
  // block that is too small is freed and replaced, so pointers taken from the slot earlier must
  // not be used afterwards.
  os_add_to_env(table, 0, "root", "/a/much/longer/value", 20);
  EXPECT_STREQ(findenv("root", table), "/a/much/longer/value");
  os_add_to_env(table, 0, "root", "/b", 2);
  EXPECT_STREQ(findenv("root", table), "/b");
  EXPECT_STREQ(findenv("rootdir", table), "/x");
  EXPECT_EQ(findenv("roo", table), nullptr);
}

}  // namespace
