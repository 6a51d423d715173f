// Tests of the default keymaps: the authored key assignment passes the
// keyboard definition's checks, every key it uses is sent by each listed
// terminal type, and each type's keymap compiles in the window manager
// without a warning and turns every standard combination into its logical
// key.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>

#include "core/testing/test_paths.h"
#include "fms/fms_cat.h"
#include "term/testing/tm_fixture.h"
#include "term/testing/tm_keydef_testing.h"
#include "term/testing/tm_testing.h"
#include "term/tm_keydef.h"
#include "wm/wm_scr.h"

namespace {
namespace tm_keydef_data_test {

using namespace velt;

std::string source() { return std::string(VELT_SOURCE_DIR) + "/data/keymaps/default.keys"; }

// A keymap file of the in-memory driver, created and open.
arb *make_keymap_file(void (*init)(FDB *, KDB *, SDB *)) {
  cat_file keymap(init);
  fm_testing::make(&keymap);
  return keymap.release();
}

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
  ASSERT_TRUE(fm_testing::fresh_book());
  com->trm_rows = com->trm_cols = 0;
  com->background = 0;
  kd_term_type(type, com->keymap_name);
  ut_cpy_fill(com->keymap_user, "", 3);
  arb *f = make_keymap_file(INIT_DDFLTMAP_FDB);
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
// The keys a screen names: each key code as the user reads it, the
// sequences of a logical key in the entries' order.
TEST(TmKeydefText, TheKeysOfALogicalKeyAsTheScreenNamesThem) {
  static const struct {
    u16 code;
    const char *text;
  } cases[] = {{kKcF1, "F1"},
               {kKcF1 + 11, "F12"},
               {4, "Ctrl-D"},
               {kKcAlt | kKcKey | '2', "Alt-2"},
               {kKcAlt | kKcKey | 'H', "Alt-H"},
               {kKcUp, "Up"},
               {kKcBack, "Backspace"},
               {'5', "5"},
               {kKcPgUp, ""}};
  for (const auto &c : cases) EXPECT_EQ(kd_code_text(c.code), c.text) << c.code;
  const auto seq = [](u16 code, std::initializer_list<u16> keys) {
    tkey_seq e{};
    e.code = code;
    std::fill(std::begin(e.keys), std::end(e.keys), kSeqEnd);
    std::copy(keys.begin(), keys.end(), e.keys);
    return e;
  };
  const std::vector<tkey_seq> entries{seq(0x131, {kKcF1, kKcAlt | kKcKey | '2'}), seq(0x112, {kKcF1 + 3}),
                                      seq(0x131, {kKcPgUp}), seq(0x131, {kKcF1 + 4})};
  EXPECT_EQ(kd_keys_of(entries, 0x131), "F1 Alt-2 or F5");
  EXPECT_EQ(kd_keys_of(entries, 0x112), "F4");
  EXPECT_EQ(kd_keys_of(entries, 0x116), "");
  // Texts name their keys as the keymap in use binds them: an option by
  // its token's name; a key no entry binds, or a name no key has, stays.
  std::vector<tkey_seq> &in_use = data_entry_keys();
  const std::vector<tkey_seq> kept = in_use;
  in_use = entries;
  in_use.push_back(seq(1, {kKcF1 + 1, '1'}));
  static const struct {
    const char *text, *named;
  } kTexts[] = {{"{ACK DEL} deletes; {END} ends", "ACK DEL (F1 Alt-2 or F5) deletes; END (F4) ends"},
                {"{OPTION 1} sets it", "OPTION 1 (F2 1) sets it"},
                {"{CANCEL}, {OPTION 2}, {OPTION 100}, {NO KEY} {END", "CANCEL, OPTION 2, {OPTION 100}, {NO KEY} {END"}};
  for (const auto &t : kTexts) EXPECT_EQ(kd_name_keys(t.text), t.named) << t.text;
  in_use = kept;
}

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

// Storing over an older, longer keymap rewrites its records and deletes
// the surplus; another terminal's keymap stays.
TEST(TmKeydefStore, ReplacesTheOldKeymapInPlace) {
  fm_testing::bind_disk();
  ASSERT_TRUE(fm_testing::fresh_book());
  arb *f = make_keymap_file(INIT_DKEYMAP_FDB);
  ASSERT_NE(f, nullptr);
  kd_seq keys[kKdKeys];
  for (int i = 0; i < kKdKeys; ++i) keys[i] = kd_press(static_cast<u16>(0x300 + i));
  std::vector<kd_combo> list = kd_make_all(keys, nullptr);
  kd_sort(&list);
  std::vector<kd_combo> longer = list;
  longer.insert(longer.end(), list.begin(), list.begin() + 20);  // 20 records a mode
  u32 status = 0;
  ASSERT_TRUE(kd_store(f, longer, "XTERM", "ABC", &status)) << status;
  ASSERT_TRUE(kd_store(f, longer, "VT100", "ABC", &status)) << status;
  ASSERT_TRUE(kd_store(f, list, "XTERM", "ABC", &status)) << status;

  // Every record of the file by key: terminal, user, mode, number, first key.
  std::vector<std::string> got;
  u8 *rec = fm_testing::buf(kKdRecLen);
  f->key_num = 0;
  f->key_end = nullptr;
  f->options = kAoFirst;
  f->rec = rec;
  f->max_len = kKdRecLen;
  ASSERT_TRUE(fm_start(f));
  for (;;) {
    f->rec = rec;
    f->max_len = kKdRecLen;
    f->options = 0;
    if (!fm_rdnxt(f)) break;
    got.push_back(std::string(reinterpret_cast<char *>(rec), 23) + " " +
                  std::to_string(get_u16le(rec + keymap_rec::kSeq)));
    // The rewritten last record ends the keymap after its sixth entry.
    if (got.back() == "XTERM     ABCMENU ENTRY 18") {
      EXPECT_EQ(get_u16le(rec + keymap_rec::kCodes + 2 * 6), kSeqEnd);
    }
  }
  FM_CLOSE(f, 0);
  std::vector<std::string> want;
  for (const char *t : {"VT100     ABCDATA ENTRY", "VT100     ABCMENU ENTRY"})
    for (int n = 1; n <= 20; ++n) want.push_back(std::string(t) + " " + std::to_string(n));
  for (const char *t : {"XTERM     ABCDATA ENTRY", "XTERM     ABCMENU ENTRY"})
    for (int n = 1; n <= 18; ++n) want.push_back(std::string(t) + " " + std::to_string(n));
  std::sort(got.begin(), got.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(got, want);
}

using tm_keydef_testing::script_io;

// The first logical key of the stored MENU ENTRY keymap of XTERM/ABC, 0
// when there is none.
u16 stored_first() {
  cat_file keymap(INIT_DKEYMAP_FDB);
  if (!keymap.open(com->base_scope, kFoNoDict | kFoSysdirOpt, 0x0F, 0x0F)) return 0;
  arb *f = keymap.file();
  kd_record r = kd_records({}, "XTERM", "ABC", "MENU ENTRY")[0];
  f->rec = r.data();
  f->max_len = kKdRecLen;
  f->key_num = 0;
  f->key_end = nullptr;
  f->options = kAoEqual;
  return fm_read(f) ? get_u16le(r.data() + keymap_rec::kCodes) : 0;
}

TEST(TmKeydefSession, WritesOnlyWhenTheDialogueEnds) {
  fm_testing::bind_disk();
  ASSERT_TRUE(fm_testing::fresh_book());
  ut_cpy_fill(com->keymap_name, "XTERM", 10);
  const auto all_keys = [](u16 base) {
    std::vector<u16> k{'y'};
    for (int i = 0; i < kKdKeys; ++i) k.push_back(static_cast<u16>(base + i));
    k.push_back('y');
    return k;
  };
  const struct {
    const char *what, *user;
    std::vector<u16> keys;
    int status;
    u16 first;  // the stored keymap's first logical key afterwards
  } cases[] = {
      // CUT's fixed code 0x03 sorts first.
      {"a first keymap", "abc", all_keys(0x300), 1, 20015},
      {"stopped at the first question", "abc", {'n'}, 0, 20015},
      {"stopped at END", "ABC", {'y', 0x300, 0x301, 0x302, 0x301, 'y'}, 0, 20015},
      // A code read as negative sorts before every other: TAB DOWN first.
      {"a new keymap over the old", "ABC",
       [&] {
         auto k = all_keys(0x300);
         k[37] = 0x8001;
         return k;
       }(),
       1, 20026},
      {"all users without the administrator", "---", all_keys(0x300), 2, 20026},
      {"a run without a user id writes all users' too", "", all_keys(0x300), 2, 20026},
      {"all users by the administrator", "---", all_keys(0x300), 1, 20026},
  };
  for (const auto &c : cases) {
    kd_admin_point = std::strstr(c.what, "by the administrator") != nullptr ? +[] { return true; } : nullptr;
    ut_cpy_fill(com->keymap_user, c.user, 3);
    script_io io;
    io.keys.assign(c.keys.begin(), c.keys.end());
    EXPECT_EQ(kd_local_session(io), c.status) << c.what;
    EXPECT_EQ(stored_first(), c.first) << c.what;
  }
  kd_admin_point = nullptr;
}

}  // namespace tm_keydef_data_test
}  // namespace
