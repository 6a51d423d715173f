// Tests of the default keymaps: the authored key assignment passes the
// keyboard definition's checks, every key it uses is sent by each listed
// terminal type, and each type's keymap compiles in the window manager
// without a warning and turns every standard combination into its logical
// key.
#include <gtest/gtest.h>
#include <algorithm>

#include <cstdlib>
#include <string>

#include "term/testing/tm_fixture.h"
#include "term/testing/tm_testing.h"
#include "term/tm_keydef.h"

using namespace velt;

namespace {

std::string source() { return std::string(VELT_SOURCE_DIR) + "/data/keymaps/default.keys"; }

class TmKeydefData : public ::testing::TestWithParam<const char *> {};

TEST_P(TmKeydefData, EveryCombinationGivesItsLogicalKey) {
  const char *type = GetParam();
  kd_assignment a;
  char err[256] = "";
  ASSERT_TRUE(kd_read_assignment(source().c_str(), &a, err, sizeof err)) << err;
  ASSERT_NE(std::find(a.terms.begin(), a.terms.end(), type), a.terms.end());
  std::vector<kd_record> recs;
  ASSERT_TRUE(kd_default_records(a, &recs, err, sizeof err)) << err;

  // The terminal sends every key the assignment uses.
  for (const kd_seq &k : a.keys)
    if (const char *cap = kd_code_cap(k.c[0])) {
      EXPECT_TRUE(kd_term_sends(type, cap)) << type << " has no " << cap;
    }

  // The keymap compiles without a warning.
  tm_testing::device dev;
  char dir[] = "/tmp/velt_kdd_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  setenv("VELT_TST_DIR", dir, 1);
  tm_local_register();
  fm_testing::bind_disk();
  ASSERT_TRUE(fm_book_init());
  com->trm_rows = com->trm_cols = 0;
  com->background = 0;
  kd_term_type(type, com->keymap_name);
  ut_cpy_fill(com->keymap_user, "", 3);
  auto *fdb = static_cast<FDB *>(fm_zalloc(sizeof(FDB)));
  auto *kdb = static_cast<KDB *>(fm_zalloc(kCatKeys * sizeof(KDB)));
  auto *sdb = static_cast<SDB *>(fm_zalloc(kCatSegs * sizeof(SDB)));
  INIT_DDFLTMAP_FDB(fdb, kdb, sdb);
  arb *f = fm_testing::make(fdb);
  ASSERT_NE(f, nullptr);
  u32 status = 0;
  ASSERT_TRUE(kd_write_records(f, recs, &status)) << status;
  FM_CLOSE(f, 0);
  ut_dbg[0] = 0;
  ASSERT_EQ(wm_init(&status), 1) << status;
  EXPECT_STREQ(ut_dbg, "");
  ASSERT_NE(wm_s->km_default, 0u);

  // Every combination, pressed, gives its logical key.
  for (const kd_combo &c : kd_make_all(a.keys, nullptr)) {
    for (u16 code : c.seq.c)
      if (code != kSeqEnd) dev.codes.push_back(code);
    bool logical = false;
    i32 row = 0, col = 0;
    EXPECT_EQ(get_a_c(wm_s->km_default, &logical, &row, &col), c.logical) << type << " " << c.name;
    EXPECT_TRUE(logical) << c.name;
    EXPECT_TRUE(dev.codes.empty()) << c.name;
    dev.codes.clear();
  }
  wm_finish();
  unsetenv("VELT_TST_DIR");
  tm_local_ops = nullptr;
  if (std::system((std::string("rm -rf ") + dir).c_str()) != 0) ADD_FAILURE();
}

INSTANTIATE_TEST_SUITE_P(Types, TmKeydefData,
                         ::testing::Values("xterm", "xterm-256color", "screen", "screen-256color", "tmux",
                                           "tmux-256color", "linux", "vt100"));

// Assignments the build refuses, each with the dialogue's reason.
TEST(TmKeydefSource, RefusedAssignments) {
  kd_assignment a;
  char err[256] = "";
  ASSERT_TRUE(kd_read_assignment(source().c_str(), &a, err, sizeof err)) << err;
  const struct {
    const char *what;
    int key;
    const char *code;
    const char *reason;
  } cases[] = {
      {"a printable key", 6, "5", "begins with a character"},
      {"two keys alike", 7, "ALT-P", "PAN and SCROLL are identical"},
      {"a fixed control code", 1, "CTRL-E", "duplicate combinations EMERGENCY END and END"},
  };
  for (const auto &c : cases) {
    kd_assignment b = a;
    u16 code = 0;
    ASSERT_TRUE(kd_code_of(c.code, &code)) << c.code;
    b.keys[c.key] = kd_press(code);
    std::vector<kd_record> recs;
    EXPECT_FALSE(kd_default_records(b, &recs, err, sizeof err)) << c.what;
    EXPECT_NE(std::string(err).find(c.reason), std::string::npos) << c.what << ": " << err;
  }
  for (const char *bad : {"CTRL-1", "ALT-", "F13", "x", ""}) {
    u16 code = 0;
    EXPECT_FALSE(kd_code_of(bad, &code)) << bad;
  }
}

}  // namespace
