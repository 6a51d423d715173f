// Tests of the keyboard definition rules: the combinations built from the
// keys, the duplicate and prefix checks, the sort and the records.
#include "term/tm_keydef.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>

#include "core/testing/test_files.h"
#include "wm/wm.h"
#include "wm/wm_keys.h"

namespace {
namespace tm_keydef_test {

using namespace velt;

// Key i gives the single code 0x300 + i.
struct key_set {
  kd_seq k[kKdKeys];
  key_set() {
    for (int i = 0; i < kKdKeys; ++i) k[i] = kd_press(static_cast<u16>(0x300 + i));
  }
};

std::vector<u16> codes(const kd_seq &s) {
  std::vector<u16> v;
  for (u16 c : s.c)
    if (c != kSeqEnd) v.push_back(c);
  return v;
}

const kd_combo *find(const std::vector<kd_combo> &l, const char *name, int nth = 0) {
  for (const kd_combo &c : l)
    if (std::strcmp(c.name, name) == 0 && nth-- == 0) return &c;
  return nullptr;
}

TEST(TmKeydef, StandardCombinations) {
  key_set ks;
  std::vector<kd_overflow> dropped;
  const auto l = kd_make_all(ks.k, &dropped);
  EXPECT_TRUE(dropped.empty());
  EXPECT_EQ(l.size(), 176u);
  const u16 go = 0x305, opt = 0x304, pan = 0x306, scr = 0x307;
  const struct {
    const char *name;
    int nth;
    u16 logical;
    std::vector<u16> seq;
  } cases[] = {
      {"ACK DEL", 0, 0x131, {go, 0x300 + 20}},
      {"PAN DN SCRN", 0, 10007, {pan, pan, 0x300 + 10}},
      {"PAN LT ONE", 1, 10008, {scr, 0x300 + 11}},
      {"PRINT SCRN-1", 0, 0x115, {go, go, 0x70}},
      {"SHOW MSG-2", 0, 0x117, {go, go, 0x6D}},
      {"TAB 2", 0, 20000, {0x10E}},
      {"CUT", 0, 20015, {0x03}},
      {"OPTION 4", 0, 4, {opt, 0x300 + 29}},
      {"OPTION 42", 0, 42, {opt, opt, 0x300 + 29, 0x300 + 27}},
      {"OPTION 90", 0, 90, {opt, opt, 0x300 + 34, 0x300 + 25}},
      {"TAB DOWN", 0, 20026, {0x300 + 36}},
  };
  for (const auto &c : cases) {
    const kd_combo *e = find(l, c.name, c.nth);
    ASSERT_NE(e, nullptr) << c.name;
    EXPECT_EQ(e->logical, c.logical) << c.name;
    EXPECT_EQ(codes(e->seq), c.seq) << c.name;
  }
  // The options come between MACRO and HOME in ascending order.
  EXPECT_STREQ(l[73].name, "MACRO");
  EXPECT_STREQ(l[74].name, "OPTION 0");
  EXPECT_STREQ(l[173].name, "OPTION 99");
  EXPECT_STREQ(l[174].name, "HOME");
  EXPECT_TRUE(kd_conflicts(l).empty());
}

// The keyboard definition's table is the window manager's list of logical
// keys: every logical key with a name has a standard combination under that
// name and code, and every combination but the options is a key of the list.
TEST(TmKeydef, StandardCombinationsGiveTheWindowManagersLogicalKeys) {
  key_set ks;
  const auto l = kd_make_all(ks.k, nullptr);
  const auto same = [](const kd_combo &c, const wm_key_name &w) {
    return c.logical == w.code && std::strcmp(c.name, w.name) == 0;
  };
  for (const wm_key_name &w : wm_key_names) {
    if (w.name[0] == '\0') continue;  // the join key is offered under no name
    bool combined = false;
    for (const kd_combo &c : l) combined = combined || same(c, w);
    EXPECT_TRUE(combined) << w.name;
  }
  for (const kd_combo &c : l) {
    if (c.logical <= kKeyOptionLast) {
      EXPECT_EQ(c.name, "OPTION " + std::to_string(c.logical));
      continue;
    }
    bool listed = false;
    for (const wm_key_name &w : wm_key_names) listed = listed || same(c, w);
    EXPECT_TRUE(listed) << c.name << " " << c.logical;
  }
}

TEST(TmKeydef, OverflowDropsTheCombination) {
  key_set ks;
  for (int p = 0; p < kKeySeqLen - 1; ++p) ks.k[5].c[p] = 0x305;  // GO gives 24 codes
  std::vector<kd_overflow> dropped;
  const auto l = kd_make_all(ks.k, &dropped);
  std::vector<std::string> names;
  for (const auto &d : dropped) names.push_back(d.name);
  // GO and one more code fit; GO twice or a GO literal after GO do not.
  EXPECT_EQ(names, (std::vector<std::string>{"PRINT SCRN-1", "SHOW MSG-1", "SHOW MSG-2"}));
  EXPECT_EQ(find(l, "PRINT SCRN-1"), nullptr);
  ASSERT_NE(find(l, "CANCEL"), nullptr);
  EXPECT_EQ(codes(find(l, "CANCEL")->seq).size(), 25u);
}

TEST(TmKeydef, DuplicateKeysAndConflicts) {
  struct conflict_case {
    const char *what;
    int key;
    u16 code;
    int dup_j, dup_i;  // the equal keys, -1 for none
    std::vector<std::tuple<std::string, std::string, bool>> conflicts;
  };
  const conflict_case cases[] = {
      {"pan and scroll alike", 7, 0x306, 6, 7, {}},
      {"end gives the emergency end code", 1, 0x05, -1, -1, {{"EMERGENCY END", "END", true}}},
      {"a key that begins a literal's sequence", 16, 0x03, -1, -1, {{"CUT", "HELP ON ITEM", true}}},
      {"help gives the first code of a GO sequence", 16, 0x305, 5, 16, {}},
  };
  for (const auto &c : cases) {
    key_set ks;
    ks.k[c.key] = kd_press(c.code);
    int j = -1, i = -1;
    EXPECT_EQ(kd_dupe_keys(ks.k, &j, &i), c.dup_j >= 0) << c.what;
    EXPECT_EQ(j, c.dup_j) << c.what;
    EXPECT_EQ(i, c.dup_i) << c.what;
    if (c.dup_j >= 0) continue;
    const auto l = kd_make_all(ks.k, nullptr);
    std::vector<std::tuple<std::string, std::string, bool>> got;
    for (const auto &k : kd_conflicts(l)) got.emplace_back(l[k.j].name, l[k.i].name, k.duplicate);
    EXPECT_EQ(got, c.conflicts) << c.what;
  }
  // A two-code key that begins with another key's code is a prefix conflict.
  key_set ks;
  ks.k[16].c[0] = 0x302, ks.k[16].c[1] = 0x41;
  const auto l = kd_make_all(ks.k, nullptr);
  const auto found = kd_conflicts(l);
  ASSERT_FALSE(found.empty());
  EXPECT_FALSE(found[0].duplicate);
  EXPECT_STREQ(l[found[0].j].name, "ENTER");
  EXPECT_STREQ(l[found[0].i].name, "HELP ON ITEM");
}

TEST(TmKeydef, SortAndRecords) {
  key_set ks;
  auto l = kd_make_all(ks.k, nullptr);
  kd_sort(&l);
  // Shorter before longer, codes signed: 0x03 before 0x300; equal order kept.
  EXPECT_STREQ(l[0].name, "CUT");
  for (size_t i = 1; i < l.size(); ++i) {
    const auto a = codes(l[i - 1].seq), b = codes(l[i].seq);
    EXPECT_TRUE(std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end())) << l[i].name;
  }
  const auto recs = kd_records(l, "xterm", "", "MENU ENTRY");
  ASSERT_EQ(recs.size(), 18u);
  namespace k = keymap_rec;
  const kd_record &last = recs.back();
  EXPECT_EQ(std::memcmp(last.data(), "xterm        MENU ENTRY ", 24), 0);
  EXPECT_EQ(get_u16le(last.data() + k::kSeq), 18);
  EXPECT_EQ(get_u16le(last.data() + k::kCodes + 2 * 5), l[175].logical);
  EXPECT_EQ(get_u16le(last.data() + k::kCodes + 2 * 6), kSeqEnd);
  EXPECT_EQ(get_u16le(last.data() + k::kKeys + 6 * kKeySeqLen * 2), kSeqEnd);
  EXPECT_EQ(get_u16le(recs[0].data() + k::kKeys), 0x03);
}

TEST(TmKeydef, TerminalTypeForm) {
  const struct {
    const char *term, *want;
  } cases[] = {{"xterm-256color", "XTERM-256C"}, {"vt100", "VT100     "}, {"", "          "}, {nullptr, "          "}};
  for (const auto &c : cases) {
    char out[10];
    kd_term_type(c.term, out);
    EXPECT_EQ(std::string(out, 10), c.want);
  }
}

}  // namespace tm_keydef_test
}  // namespace

namespace {
namespace tm_keydef_test {

// The administrator is the superuser or the owner of the data root.
TEST(TmKeydefAdmin, TheSuperuserOrTheDataRootsOwner) {
  const std::string mine = velt_test::make_temp_dir("velt_kdadm");
  ASSERT_FALSE(mine.empty());
  {
    velt_test::scoped_data_root r(mine);
    EXPECT_TRUE(velt::kd_is_admin());
  }
  {
    velt_test::scoped_data_root r("/");
    EXPECT_EQ(velt::kd_is_admin(), geteuid() == 0);
  }
  rmdir(mine.c_str());
}

}  // namespace tm_keydef_test
}  // namespace
