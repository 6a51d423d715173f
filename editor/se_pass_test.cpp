// DRLEPASS: the request put as record 1 (added the first time, rewritten
// after), read back as another opener of the file by its name left it, one
// file a design application and version.
#include <gtest/gtest.h>

#include <cstring>

#include "core/com.h"
#include "editor/se.h"
#include "editor/se_int.h"
#include "editor/testing/se_kit.h"
#include "fms/fm.h"

namespace {

se_request request(const char *app, const char *owner, u8 ep) {
  se_request r{};
  std::memcpy(r.app, app, 3);
  std::memcpy(r.ver, "00", 2);
  std::memset(r.owner, ' ', sizeof r.owner);
  std::memcpy(r.owner, owner, std::strlen(owner));
  r.owner_type = 2;
  r.ep = ep;
  r.key2 = 0x01020304;
  return r;
}

TEST(SePass, TheRequestGoesOutAndTheChosenOneComesBack) {
  ASSERT_NO_FATAL_FAILURE(se_kit::start());
  struct {
    const char *app;
    bool had;  // record 1 there when the command opens the file
  } const cases[] = {{"ABC", false}, {"ABC", true}, {"XYZ", false}};
  u8 ep = 1;
  for (const auto &k : cases) {
    SCOPED_TRACE(std::string(k.app) + (k.had ? " again" : " first"));
    const se_request out = request(k.app, "TPROC", ep++);
    velt::se_pass p;
    ASSERT_TRUE(velt::se_pass_open(&p, &out));
    EXPECT_EQ(p.had, k.had);
    EXPECT_EQ(std::memcmp(&p.rec, &out, sizeof out), 0);
    ASSERT_TRUE(velt::se_pass_write(&p));

    // The chooser, opening the file by its name at a deeper level, reads
    // the request and leaves its own in its place.
    se_request seen{};
    const se_request chosen = request(k.app, "CHOSEN", 9);
    ASSERT_TRUE(se_kit::pass_exchange(k.app, &seen, [&](se_request *r) { *r = chosen; }));
    EXPECT_EQ(std::memcmp(&seen, &out, sizeof out), 0);

    ASSERT_TRUE(velt::se_pass_read(&p));
    EXPECT_EQ(std::memcmp(&p.rec, &chosen, sizeof chosen), 0);
    EXPECT_TRUE(velt::se_pass_close(&p));
    EXPECT_EQ(p.file, nullptr);
  }
  // Nothing open: the routines fail rather than touch a file.
  velt::se_pass none;
  EXPECT_FALSE(velt::se_pass_write(&none));
  EXPECT_FALSE(velt::se_pass_read(&none));
  EXPECT_TRUE(velt::se_pass_close(&none));
  EXPECT_TRUE(se_kit::sys_errors.empty()) << se_kit::sys_errors[0];
}

}  // namespace
