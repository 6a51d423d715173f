// Tests of the key input: the keymap trie, the fallbacks, type-ahead order,
// and of the screen buffer's line updates and scrolls.
#include <gtest/gtest.h>

#include <deque>

#include "term/testing/tm_testing.h"
#include "wm/wm_keys.h"

namespace {
namespace tm_keys_test {

using namespace velt;

struct walk_case {
  const char *what;
  std::vector<u16> typed;
  std::vector<std::pair<u16, bool>> want;  // (key, logical)
  u32 beeps;
};

TEST(TmKeys, TrieWalk) {
  tm_testing::device dev;
  tkey_seq seqs[] = {{0x116, {kKcEscape, kSeqEnd}},
                     {1, {kKcEscape, '1', kSeqEnd}},
                     {0x105, {0x0B, 'n', kSeqEnd}},
                     {0x112, {kKcF1 + 3, kSeqEnd}},
                     {0x130, {kKcReturn, kSeqEnd}},
                     {0x999, {kKcReturn, kSeqEnd}},
                     {kSeqEnd, {}}};
  const u32 km = tm_keymap("DATA ENTRY", seqs);
  ASSERT_NE(km, 0u);
  const walk_case cases[] = {
      // Escape alone wins over Escape 1: the 1 is typed.
      {"escape prefix", {kKcEscape, '1'}, {{0x116, true}, {'1', false}}, 0},
      {"two-key sequence", {0x0B, 'n'}, {{0x105, true}}, 0},
      // A broken sequence beeps, loses the breaking key and starts anew.
      {"broken sequence", {0x0B, 'z', 'a'}, {{'a', false}}, 1},
      {"broken then a sequence", {0x0B, 'z', 0x0B, 'n'}, {{0x105, true}}, 1},
      // A repeated sequence keeps its first logical key.
      {"first of a repeat", {kKcReturn}, {{0x130, true}}, 0},
      // Fallbacks come as logical keys whatever the keymap holds.
      {"fallbacks",
       {kKcEnd, kKcHome, kKcBackTab, kKcCtrlLeft, kKcCtrlRight},
       {{20011, true}, {20010, true}, {20001, true}, {20033, true}, {20032, true}},
       0},
      // An unmapped key code beeps and is dropped; the keypad and space type.
      {"unmapped function key", {kKcF1, 'x'}, {{'x', false}}, 1},
      {"keypad and space", {kKcPad0 + 7, kKcSpace}, {{kKcPad0 + 7, false}, {kKcSpace, false}}, 0},
      {"latin-1 character", {0xE9}, {{0xE9, false}}, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    dev.codes.assign(c.typed.begin(), c.typed.end());
    const u32 before = tm_beeps;
    for (const auto &w : c.want) {
      bool logical = false;
      i32 r = 0, col = 0;
      EXPECT_EQ(get_a_c(km, &logical, &r, &col), w.first);
      EXPECT_EQ(logical, w.second);
    }
    EXPECT_TRUE(dev.codes.empty());
    EXPECT_EQ(tm_beeps - before, c.beeps);
  }
  // The same name again replaces the keymap under the same handle.
  tkey_seq other[] = {{0x112, {kKcEscape, kSeqEnd}}, {kSeqEnd, {}}};
  EXPECT_EQ(tm_keymap("DATA ENTRY", other), km);
  dev.codes = {kKcEscape};
  bool logical = false;
  i32 r, col;
  EXPECT_EQ(get_a_c(km, &logical, &r, &col), 0x112);
}

TEST(TmKeys, TypeAheadKeepsItsOrderAndComesFirst) {
  tm_testing::device dev;
  dev.codes = {'z'};
  // Taken while the engine worked: a letter, then Return.
  for (u16 k : {u16{'a'}, kKcReturn}) {
    tm_key_msg m{k, k};
    tm_add_typeahead(&m);
  }
  std::vector<u16> got;
  for (int i = 0; i < 3; ++i) got.push_back(wait_for_key(nullptr, nullptr, nullptr));
  EXPECT_EQ(got, (std::vector<u16>{'a', kKcReturn, 'z'}));
}

TEST(TmScreen, LineUpdatesAndScrolls) {
  tm_testing::device dev;
  tm_clear_screen();
  tline_run runs[1] = {{3, 4, 0x0F, 0, {}}};
  tline l{6, "ABCDEF", 2, 2, runs, 1};
  trm t{};
  tm_upd_scr(&t, &l);
  EXPECT_EQ(std::string(&scr.ch[1][0], 8), " ABCDEF ");
  EXPECT_EQ(scr.attr[1][2], 0x0F);  // the run's first cell keeps the item start
  EXPECT_EQ(scr.attr[1][3], 0x03);
  EXPECT_EQ(scr.attr[1][6], 0);
  // A text too long for the row is cut at column 80.
  tline far{6, "XYZXYZ", 3, 78, nullptr, 0};
  tm_upd_scr(&t, &far);
  EXPECT_EQ(std::string(&scr.ch[2][77], 3), "XYZ");
  static const struct {
    u8 dir;
    i32 count;
    const char *row2;  // columns 1-8 of row 2 afterwards
  } cases[] = {
      {kScrollLeft, 2, "BCDEF   "},
      {kScrollRight, 2, "   ABCDE"},
      {kScrollUp, 1, "        "},
      {kScrollLeft, 99, "        "},  // more than the width leaves it blank
  };
  for (const auto &c : cases) {
    tm_clear_screen();
    tm_upd_scr(&t, &l);
    tm_scroll(&t, ut_point{2, 1}, ut_point{1, 8}, c.dir, c.count);
    EXPECT_EQ(std::string(&scr.ch[1][0], 8), c.row2) << int(c.dir);
  }
  // Line mode: a line at row 24 rolls rows 1-23 up and lands on row 23.
  tline top{3, "TOP", 2, 1, nullptr, 0}, last{4, "LAST", 24, 1, nullptr, 0};
  tm_upd_scr(nullptr, &top);
  tm_upd_scr(nullptr, &last);
  EXPECT_EQ(std::string(&scr.ch[0][0], 3), "TOP");
  EXPECT_EQ(std::string(&scr.ch[22][0], 4), "LAST");
}

TEST(TmScreen, CompareLooksAtRowsUpTo21) {
  tm_clear_screen();
  std::memcpy(scr_bak.ch, scr.ch, sizeof scr.ch);
  scr.ch[22][5] = 'x';
  EXPECT_FALSE(compare_scr(scr, scr_bak));
  scr.ch[20][5] = 'x';
  EXPECT_TRUE(compare_scr(scr, scr_bak));
}

TEST(TmScreen, ClicksOnOptionNumbersAndNames) {
  tm_clear_screen();
  std::memcpy(&scr.ch[5][10], "12) ENTER  99x) 300)", 20);
  static const struct {
    int col;
    u16 key;
  } cases[] = {{10, 12}, {12, 12}, {15, kKeyEnter}, {21, kKcCommand}, {26, kKcCommand}};
  for (const auto &c : cases) EXPECT_EQ(click_key(5, c.col), c.key) << c.col;
}

}  // namespace tm_keys_test
}  // namespace
