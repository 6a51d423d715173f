// The security log: its lines, its bound and its file.
#include "core/sec_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/testing/test_files.h"

namespace {
namespace sec_log_test {

using velt::kSecLogMax;

// One line a refusal, the user's unprintable characters shown as "?"; a
// line that would take the log past its bound moves it aside first,
// dropping the one aside before; a link in its place is not followed.
TEST(SecLog, LinesAreAppendedAndTheLogIsMovedAsideWhenFull) {
  const velt_test::scoped_temp_dir tmp("velt_sec_log");
  const std::string root = tmp.path(), log = root + "/security.log", aside = log + ".1";
  ASSERT_TRUE(velt::sec_log_at(root, "10.0.0.1:4000", "pat\x07\"", "login refused: wrong password"));
  ASSERT_TRUE(velt::sec_log_at(root, "10.0.0.2:4001", "", "connection refused: too many"));
  const std::string text = velt_test::read_file(log);
  const size_t nl = text.find('\n');
  ASSERT_NE(nl, std::string::npos) << text;
  EXPECT_EQ(text.substr(20, nl + 1 - 20), " peer=10.0.0.1:4000 user=\"pat??\" login refused: wrong password\n") << text;
  EXPECT_EQ(text.substr(nl + 1 + 20), " peer=10.0.0.2:4001 user=\"\" connection refused: too many\n") << text;
  EXPECT_EQ(text[4], '-');
  EXPECT_EQ(text[19], 'Z');
  struct stat st {};
  ASSERT_EQ(::stat(log.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0117, 0u);
  // Full: the next line begins a new log.
  std::filesystem::resize_file(log, kSecLogMax - 10);
  std::ofstream(aside) << "the one before\n";
  ASSERT_TRUE(velt::sec_log_at(root, "10.0.0.3:4002", "bob", "login refused: no such user"));
  EXPECT_EQ(std::filesystem::file_size(aside), kSecLogMax - 10);
  const std::string fresh = velt_test::read_file(log);
  EXPECT_EQ(fresh.substr(20), " peer=10.0.0.3:4002 user=\"bob\" login refused: no such user\n") << fresh;
  // A link in the log's place.
  std::filesystem::remove(log);
  std::filesystem::create_symlink(root + "/elsewhere", log);
  EXPECT_FALSE(velt::sec_log_at(root, "10.0.0.4:4003", "eve", "login refused: wrong password"));
  EXPECT_FALSE(std::filesystem::exists(root + "/elsewhere"));
}

}  // namespace sec_log_test
}  // namespace
