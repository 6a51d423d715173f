// The site secret's file: whom it may be open to.
#include "core/ss_secret.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "core/testing/test_files.h"

namespace {

TEST(SsSecret, OnlyTheOwnerAndTheAllowedGroupMayReadIt) {
  const velt_test::scoped_temp_dir scratch("velt_secret");
  const std::string &dir = scratch.path();
  ASSERT_FALSE(dir.empty());
  const std::string path = dir + "/pass.key";
  const std::string secret = "0123456789abcdef-site-secret";
  // A file created here normally takes the effective group, so `mine` is the group found on it and
  // mine + 1 a different one.
  const long mine = static_cast<long>(getegid());
  using velt::secret_status;
  // The last row has a permitted mode and group but 5 bytes against a minimum of 16, so only its
  // size can refuse it.
  struct {
    const char *what;
    std::string text;
    mode_t mode;
    long group;  // the group allowed to read it
    secret_status want;
  } cases[] = {
      {"closed to all but the owner", secret, 0600, -1, secret_status::ok},
      {"readable by the allowed group", secret, 0640, mine, secret_status::ok},
      {"readable by a group, none allowed", secret, 0640, -1, secret_status::exposed},
      {"readable by another group", secret, 0640, mine + 1, secret_status::exposed},
      {"writable by the allowed group", secret, 0660, mine, secret_status::exposed},
      {"readable by others", secret, 0644, mine, secret_status::exposed},
      {"writable by others", secret, 0602, -1, secret_status::exposed},
      {"too short", "short", 0640, mine, secret_status::bad_size},
  };
  for (const auto &c : cases) {
    // The temporary stream closes at the end of the statement, so the text is written before the
    // read; chmod then sets the exact mode, whatever the umask or the row before left.
    std::ofstream(path, std::ios::trunc) << c.text;
    ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
    u8 out[64];
    // Starting at 99 shows that a refusal sets the length to 0.
    u32 len = 99;
    EXPECT_EQ(velt::ss_read_secret(path.c_str(), out, sizeof out, &len, c.group), c.want) << c.what;
    EXPECT_EQ(len, c.want == secret_status::ok ? secret.size() : 0u) << c.what;
    if (c.want == secret_status::ok) {
      EXPECT_EQ(std::string(reinterpret_cast<char *>(out), len), secret) << c.what;
    }
  }
  u8 out[64];
  u32 len = 0;
  // A directory can be opened for reading, so the type check refuses it, while an absent path
  // already fails at open.
  EXPECT_EQ(velt::ss_read_secret(dir.c_str(), out, sizeof out, &len, mine), secret_status::not_file);
  EXPECT_EQ(velt::ss_read_secret((dir + "/none").c_str(), out, sizeof out, &len, mine), secret_status::missing);
}

}  // namespace
