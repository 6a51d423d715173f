// The editor's key loop on the fixture image, key by key through the
// headless terminal: the keys that act with and without editing, the
// Row/Col pop-up, items placed, changed and deleted, handed-back items
// that do not fit the image, the cursor-position command and IE blocks
// without a live editor.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/invoc.h"
#include "fms/fm.h"
#include "fms/la.h"
#include "imgedit/ie.h"
#include "imgedit/ie_int.h"
#include "imgedit/testing/ie_kit.h"
#include "wm/tm.h"
#include "wm/wm_keys.h"

namespace {
namespace ie_edit_test {

using namespace velt;
using key = wm_testing::headless::answer;

class IeEdit : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ie_kit::start());
    d = ie_kit::fixture();
    ASSERT_NO_FATAL_FAILURE(ie_kit::write(d));
  }
  void TearDown() override { ie_kit::stop(); }
  ie_kit::design d;
};

key at(i32 r, i32 c, u16 k) { return key{r, c, "", k}; }
key cancel() { return at(1, 1, kKeyCancel); }

// The ITEM work file as "row,col:NAME" in key order.
std::vector<std::string> work_items(const ie_kit::editor &e) {
  u32 st = 0;
  std::vector<std::string> out;
  for (const std::vector<u8> &r : ief::all(e.itm_work, nullptr, 0, ie_itm::kLen, &st)) {
    std::string name(reinterpret_cast<const char *>(r.data()) + ie_itm::kName, 22);
    out.push_back(std::to_string(get_u32le(r.data() + ie_key::kRow)) + "," +
                  std::to_string(get_u32le(r.data() + ie_key::kCol)) + ":" + name.substr(0, name.find(' ')));
  }
  return out;
}
std::string buf_name(const u8 *p) {
  std::string n(reinterpret_cast<const char *>(p), 22);
  return n.substr(0, n.find_last_not_of(' ') + 1);
}
std::string row_text(const ie_kit::editor &e, i32 r) {
  return std::string(line[e.state()->level - 1][r - 1], static_cast<size_t>(e.state()->cols));
}
// The editor's message list emptied (of what loading left) and the
// screen's shots forgotten.
void quiet(const ie_kit::editor &e) {
  u32 st = 0;
  ASSERT_TRUE(ief::del_all(e.state()->msgs, nullptr, 0, 264, &st)) << st;
  ie_kit::screen().shots.clear();
}
// Whether a show the message's text on the screen.
bool shown_text(const std::string &text) {
  for (const auto &shot : ie_kit::screen().shots)
    for (const std::string &l : shot)
      if (l.find(text) != std::string::npos) return true;
  return false;
}
bool shown(u32 number) {
  char text[200];
  la_get_str(text, sizeof text, number);
  return shown_text(std::string(text).substr(0, 30));
}
TEST_F(IeEdit, WithoutEditingOnlyTheViewingKeysAct) {
  // Each key on CUSTOMER's second cell, then CANCEL: none of them returns
  // or touches the items.
  for (u16 k : {u16{0}, u16{4}, u16{9}, u16{13}, u16{14}, u16{15}, u16{16}, u16{95}, kKeyAddMode, kKeyChangeMode,
                kKeyDeleteMode, kKeyInquireMode, kKeyHelpItem, u16{101}}) {
    ie_kit::editor e(d, "   ", '0');
    ASSERT_EQ(e.init(), 1u);
    const std::vector<std::string> before = work_items(e);
    EXPECT_EQ(e.edit(kIeInitDone, {at(2, 6, k), cancel()}), kIeCancelled) << k;
    EXPECT_EQ(e.state(), nullptr);
  }
  // END without editing saves nothing and ends with 254, the screen drawn
  // once more without waiting, the cursor at 1, 1.
  ie_kit::editor e(d, "   ", '0');
  ASSERT_EQ(e.init(), 1u);
  line[e.state()->level - 1][0][0] = 'X';
  wm_testing::headless &t = ie_kit::screen();
  t.modes.clear();
  t.cursors.clear();
  EXPECT_EQ(e.edit(kIeInitDone, {at(3, 7, kKeyEnd)}), kIeCancelled);
  ASSERT_EQ(t.modes.size(), 2u);
  EXPECT_EQ(t.modes[1], kShowRedraw);
  EXPECT_EQ(t.cursors[1].row * 100 + t.cursors[1].col, 101);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(ie_kit::records("ROW", d)[0].data()) + ie_row::kText, 9),
            "IMAGE ONE");
}

TEST_F(IeEdit, WithoutEditingTheViewingKeysAct) {
  wm_testing::headless &t = ie_kit::screen();
  // OPTION 3 shows Row/Col, ENTER after it only removes it, the next ENTER
  // and NEXT RECORD move the cursor; OPTION 17 asks for the exception
  // view; OPTION 11 ends with 253.
  static int views = 0;
  populate_echr_point = [](ie_state *, const u8 *) { ++views; };
  {
    ie_kit::editor e(d, "   ", '0');
    ASSERT_EQ(e.init(), 1u);
    t.shots.clear();
    t.cursors.clear();
    views = 0;
    EXPECT_EQ(e.edit(kIeInitDone, {at(4, 7, 3), at(4, 7, kKeyEnter), at(4, 7, kKeyEnter), at(5, 3, kKeyNextRecord),
                                   at(6, 1, 17), at(6, 1, 11)}),
              kIeOption11);
    ASSERT_GE(t.shots.size(), 2u);
    EXPECT_TRUE(std::any_of(t.shots[1].begin(), t.shots[1].end(),
                            [](const std::string &l) { return l.find("Row = 004") != std::string::npos; }));
    ASSERT_GE(t.cursors.size(), 5u);
    EXPECT_EQ(t.cursors[2].row * 100 + t.cursors[2].col, 407);
    EXPECT_EQ(t.cursors[3].row * 100 + t.cursors[3].col, 501);
    EXPECT_EQ(t.cursors[4].row * 100 + t.cursors[4].col, 601);
    EXPECT_EQ(views, 1);
  }
  populate_echr_point = nullptr;
  // END with the exit flag set (an exception defined) ends with 255.
  ie_kit::editor e(d, "   ", '0');
  ASSERT_EQ(e.init(), 1u);
  e.state()->exit_flag = 1;
  EXPECT_EQ(e.edit(kIeInitDone, {at(1, 1, kKeyEnd)}), kIeSaved);
}

TEST_F(IeEdit, EachKeyReturnsItsCommandAndCursor) {
  struct tc {
    u16 key;
    u8 cmd;
    bool cursor;  // the key's cell stored as the IE block's cursor
  } cases[] = {
      {0, 8, true}, {kKeyInquireMode, 4, false}, {kKeyHelpItem, 5, true}, {15, 3, false}, {11, kIeOption11, false},
  };
  for (const tc &c : cases) {
    ie_kit::editor e(d);
    ASSERT_EQ(e.init(), 1u);
    EXPECT_EQ(e.edit(kIeInitDone, {at(3, 7, c.key)}), c.cmd) << c.key;
    EXPECT_EQ(e.blk->row, c.cursor ? 3 : 1) << c.key;
    EXPECT_EQ(e.blk->col, c.cursor ? 7 : 1) << c.key;
    EXPECT_EQ(last_ie, nullptr) << c.key;
  }
}

TEST_F(IeEdit, OptionFifteenOnAnOutputImageShowsTheFieldsMessage) {
  ie_kit::editor e(d);
  ASSERT_EQ(e.init(), 1u);
  e.image[0] = 3;
  std::memcpy(e.item + ie_itm::kAp, "ABC", 3);
  std::memcpy(e.item + ie_itm::kName, "CUSTOMER              ", 22);
  ASSERT_NO_FATAL_FAILURE(quiet(e));
  EXPECT_EQ(e.edit(kIeInitDone, {at(3, 7, 15), cancel()}), kIeCancelled);
  EXPECT_TRUE(shown_text("has no display options on an output image"));
  EXPECT_TRUE(shown_text("ABC/CUSTOMER"));
}

TEST_F(IeEdit, EnterAfterRowColOnlyRemovesThePopup) {
  ie_kit::editor e(d);
  ASSERT_EQ(e.init(), 1u);
  wm_testing::headless &t = ie_kit::screen();
  t.shots.clear();
  t.cursors.clear();
  EXPECT_EQ(e.edit(kIeInitDone, {at(4, 7, 3), at(4, 7, kKeyEnter), at(4, 7, kKeyEnter), cancel()}), kIeCancelled);
  ASSERT_EQ(t.shots.size(), 4u);
  auto has = [&](size_t shot, const char *text) {
    for (const std::string &l : t.shots[shot])
      if (l.find(text) != std::string::npos) return true;
    return false;
  };
  EXPECT_FALSE(has(0, "Row = "));
  EXPECT_TRUE(has(1, "Row = 004"));
  EXPECT_TRUE(has(1, "Col = 007"));
  EXPECT_FALSE(has(2, "Row = "));
  // The fifth show, as the editor ends.
  ASSERT_EQ(t.cursors.size(), 5u);
  EXPECT_EQ(t.cursors[2].row, 4);
  EXPECT_EQ(t.cursors[3].row, 5);
  EXPECT_EQ(t.cursors[3].col, 1);
}

TEST_F(IeEdit, ItemsAreDefinedChangedAndDeleted) {
  ie_kit::editor e(d);
  ASSERT_EQ(e.init(), 1u);
  const std::vector<std::string> all = work_items(e);
  // ADD MODE on a free blank cell: a blank item there.
  EXPECT_EQ(e.edit(kIeInitDone, {at(3, 30, kKeyAddMode)}), 1);
  EXPECT_EQ(buf_name(e.item + ie_itm::kName), "");
  EXPECT_EQ(get_u32le(e.item + ie_key::kRow), 3u);
  EXPECT_EQ(get_u32le(e.item + ie_key::kCol), 30u);
  // Handed back blank: dropped. ADD MODE inside NAMES 1 (8, 5; 2 x 10):
  // nothing; CHANGE MODE there takes it out until it comes back.
  EXPECT_EQ(e.edit(1, {at(8, 6, kKeyAddMode), at(8, 6, kKeyChangeMode)}), 1);
  EXPECT_EQ(buf_name(e.item + ie_itm::kName), "NAMES");
  EXPECT_EQ(get_u32le(e.item + ie_key::kRow), 8u);
  std::vector<std::string> without = all;
  without.erase(without.begin() + 5);
  EXPECT_EQ(work_items(e), without);
  EXPECT_EQ(e.edit(1, {at(1, 1, kKeyInquireMode)}), 4);
  EXPECT_EQ(work_items(e), all);
  // DELETE MODE one past its 10 columns removes it.
  EXPECT_EQ(e.edit(kIeInitDone, {at(8, 15, kKeyDeleteMode), at(1, 1, kKeyInquireMode)}), 4);
  EXPECT_EQ(work_items(e), without);
  EXPECT_EQ(buf_name(e.item + ie_itm::kName), "NAMES");
  // Handed back over the text of rows 1 and 2: the text under it blanked.
  put_u32le(e.item + ie_key::kRow, 1);
  put_u32le(e.item + ie_key::kCol, 3);
  EXPECT_EQ(e.edit(1, {at(1, 1, kKeyInquireMode)}), 4);
  EXPECT_EQ(row_text(e, 1).substr(0, 14), "IM            ");
  EXPECT_EQ(row_text(e, 2).substr(0, 14), "Cu            ");
  EXPECT_EQ(work_items(e).front(), "1,3:NAMES");
}

TEST_F(IeEdit, AMovedItemGoesOnlyToAFreeCell) {
  // CUSTOMER (2, 5; 20 columns) taken with OPTION 9, then the keys of the
  // move; INQUIRE returns to look at the work file.
  struct tc {
    const char *name;
    std::vector<key> move;
    const char *at;  // where CUSTOMER ends up
    int beeps;
  } cases[] = {
      {"onto text, into BALANCE, then free",
       {at(1, 3, kKeyEnter), at(3, 6, kKeyEnter), at(10, 30, kKeyEnter)},
       "10,30:CUSTOMER",
       2},
      {"its end past the last column", {at(10, 50, kKeyEnter), at(10, 41, kKeyNextRecord)}, "10,41:CUSTOMER", 1},
      {"cancelled", {at(10, 30, 7), at(10, 30, kKeyCancel)}, "2,5:CUSTOMER", 1},
      {"ended", {at(10, 30, kKeyEnd)}, "2,5:CUSTOMER", 0},
      {"outside the image", {at(11, 30, kKeyEnter)}, "2,5:CUSTOMER", 0},
  };
  for (const tc &c : cases) {
    ie_kit::editor e(d);
    ASSERT_EQ(e.init(), 1u);
    std::vector<key> keys{at(2, 5, 9)};
    keys.insert(keys.end(), c.move.begin(), c.move.end());
    keys.push_back(at(1, 1, kKeyInquireMode));
    ie_kit::screen().modes.clear();
    EXPECT_EQ(e.edit(kIeInitDone, keys), 4) << c.name;
    std::vector<std::string> items = work_items(e);
    EXPECT_NE(std::find(items.begin(), items.end(), c.at), items.end()) << c.name;
    EXPECT_EQ(std::count_if(items.begin(), items.end(),
                            [](const std::string &i) { return i.find(":CUSTOMER") != std::string::npos; }),
              1)
        << c.name;
    int beeps = 0;
    for (u8 m : ie_kit::screen().modes) beeps += (m & kShowBeep) != 0;
    EXPECT_EQ(beeps, c.beeps) << c.name;
    // Its size computed again where it stands: 1 x 20.
    u32 st = 0;
    for (const std::vector<u8> &r : ief::all(e.itm_work, nullptr, 0, ie_itm::kLen, &st)) {
      if (buf_name(r.data() + ie_itm::kName) != "CUSTOMER") continue;
      EXPECT_EQ(get_u32le(r.data() + ie_itm::kDsplRows) * 100 + get_u32le(r.data() + ie_itm::kDsplCols), 120u)
          << c.name;
    }
  }
}

// A CHR record as "row,col,RxC:flags[/colour][ box]".
std::string chr_text(const u8 *r) {
  std::string t = std::to_string(get_u32le(r + ie_key::kRow)) + "," + std::to_string(get_u32le(r + ie_key::kCol)) +
                  "," + std::to_string(get_u32le(r + ie_chr::kRows)) + "x" +
                  std::to_string(get_u32le(r + ie_chr::kCols)) + ":" +
                  std::string(reinterpret_cast<const char *>(r) + ie_chr::kFlag56, 4);
  if (r[ie_chr::kColour] != 0) t += "/" + std::to_string(r[ie_chr::kColour]);
  if (r[ie_chr::kBox] == '1') t += " box";
  return t;
}
// The CHR work copy, each record as chr_text gives it.
std::vector<std::string> work_chrs(const ie_kit::editor &e) {
  u32 st = 0;
  std::vector<std::string> out;
  for (const std::vector<u8> &r : ief::all(e.state()->chr_work, nullptr, 0, ie_chr::kLen, &st))
    out.push_back(chr_text(r.data()));
  return out;
}

TEST_F(IeEdit, AHandedBackCharacteristicMergesIntoOneRowRecords) {
  using chr = ie_kit::chr_def;
  struct tc {
    const char *name;
    std::vector<chr> before;
    chr buf;
    std::vector<std::string> after;
  } cases[] = {
      {"split around it",
       {{2, 1, 1, 20, " 1  "}},
       {2, 5, 1, 6, "  1 "},
       {"2,1,1x4: 1  ", "2,5,1x6: 11 ", "2,11,1x10: 1  "}},
      {"zeros where nothing is", {{2, 1, 1, 4, " 1  "}}, {2, 10, 1, 5, "0000"}, {"2,1,1x4: 1  "}},
      {"a row without records", {}, {3, 5, 1, 5, "0000", 4}, {"3,5,1x5:0000/4"}},
      {"to the last column", {{2, 41, 1, 20, "1   "}}, {2, 45, 1, 16, " 1  "}, {"2,41,1x4:1   ", "2,45,1x16:11  "}},
      {"a range of several rows",
       {{2, 1, 3, 20, " 1  "}},
       {2, 5, 1, 6, "  1 "},
       {"2,1,1x4: 1  ", "2,5,1x6: 11 ", "2,11,1x10: 1  ", "3,1,1x20: 1  ", "4,1,1x20: 1  "}},
      {"a box stays",
       {{2, 1, 1, 20, " 1  "}, {2, 30, 2, 5, "1   ", 0, true}},
       {2, 5, 1, 6, "  1 "},
       {"2,1,1x4: 1  ", "2,5,1x6: 11 ", "2,11,1x10: 1  ", "2,30,2x5:1    box"}},
      {"a box over a box", {{2, 30, 2, 5, "1   ", 0, true}}, {2, 30, 3, 8, " 1  ", 0, true}, {"2,30,3x8: 1   box"}},
  };
  for (const tc &c : cases) {
    ie_kit::design g;
    g.chrs = c.before;
    ASSERT_NO_FATAL_FAILURE(ie_kit::write(g));
    ie_kit::editor e(g);
    ASSERT_EQ(e.init(), 1u);
    // The buffer as the design process fills it: the CHR record's bytes.
    std::vector<u8> rec(ie_chr::kLen, ' ');
    const std::vector<u8> k = ie_kit::image_key(g);
    std::memcpy(rec.data(), k.data(), k.size());
    put_u32le(rec.data() + ie_key::kRow, static_cast<u32>(c.buf.row));
    put_u32le(rec.data() + ie_key::kCol, static_cast<u32>(c.buf.col));
    put_u32le(rec.data() + ie_chr::kRows, static_cast<u32>(c.buf.rows));
    put_u32le(rec.data() + ie_chr::kCols, static_cast<u32>(c.buf.cols));
    std::memcpy(rec.data() + ie_chr::kFlag56, c.buf.flags, 4);
    rec[ie_chr::kColour] = c.buf.colour;
    rec[ie_chr::kBox] = c.buf.box ? '1' : '0';
    std::memcpy(e.chr, rec.data(), rec.size());
    EXPECT_EQ(e.edit(c.buf.box ? 10 : 2, {at(1, 1, kKeyInquireMode)}), 4) << c.name;
    EXPECT_EQ(work_chrs(e), c.after) << c.name;
  }
}

TEST_F(IeEdit, AMarkedRectangleGoesToTheDesignProcess) {
  // OPTION 13 or 14 at the start corner, then the prompt's keys: the
  // command byte, the buffer and the cursor IE_EDIT returns with.
  struct tc {
    const char *name;
    key option;
    std::vector<key> prompt;
    u8 cmd;
    const char *buf;  // "" the buffer untouched
    int beeps;
  } cases[] = {
      // The bold range (1, 1) 1 x 20 under the start corner gives its flags.
      {"from a characteristic", at(1, 5, 13), {at(3, 2, kKeyEnter)}, 2, "1,2,3x4:  1 ", 0},
      {"one past its span", at(1, 21, 13), {at(1, 21, kKeyNextRecord)}, 2, "1,21,1x1:  1 ", 0},
      {"the end corner lowered into the image", at(4, 30, 13), {at(15, 70, kKeyEnter)}, 2, "4,30,7x31:    ", 0},
      {"OPTION 12 and a stray key",
       at(2, 40, 13),
       {at(2, 40, 12), at(2, 40, kKeyAddMode), at(2, 45, kKeyEnter)},
       2,
       "2,40,1x6:    ",
       1},
      {"cancelled", at(2, 40, 13), {at(3, 41, kKeyCancel)}, kIeInitDone, "", 0},
      {"ended", at(2, 40, 13), {at(3, 41, kKeyEnd)}, kIeInitDone, "", 0},
      // The underlined box at (7, 30), 3 x 10, comes back as it is.
      {"a box's own corner", at(7, 30, 14), {at(8, 33, kKeyEnter)}, 10, "7,30,3x10: 1   box", 0},
      {"a new box", at(2, 40, 14), {at(1, 35, kKeyEnter)}, 10, "1,35,2x6:     box", 0},
      {"a box cancelled", at(2, 40, 14), {at(2, 40, kKeyCancel)}, kIeInitDone, "", 0},
  };
  for (const tc &c : cases) {
    ie_kit::editor e(d);
    ASSERT_EQ(e.init(), 1u);
    const std::vector<std::string> runs = ie_kit::runs(e.state());
    std::vector<key> keys{c.option};
    keys.insert(keys.end(), c.prompt.begin(), c.prompt.end());
    ie_kit::screen().modes.clear();
    ie_kit::screen().shots.clear();
    EXPECT_EQ(e.edit(kIeInitDone, keys), c.cmd) << c.name;
    EXPECT_EQ(e.blk->row, c.prompt.back().row) << c.name;
    EXPECT_EQ(e.blk->col, c.prompt.back().col) << c.name;
    if (*c.buf == 0) {
      EXPECT_EQ(e.chr[ie_chr::kBox], ' ') << c.name;
      EXPECT_EQ(get_u32le(e.chr + ie_key::kRow), 0x20202020u) << c.name;
      // Typing goes on as before the prompt.
      EXPECT_EQ(ie_kit::runs(e.state()), runs) << c.name;
    } else {
      EXPECT_EQ(std::memcmp(e.chr, e.image, ie_img::kKeyLen), 0) << c.name;
      EXPECT_EQ(chr_text(e.chr), c.buf) << c.name;
    }
    EXPECT_TRUE(shown_text(c.option.key == 13 ? "Define Characteristics" : "Define Box/Line")) << c.name;
    int beeps = 0;
    for (u8 m : ie_kit::screen().modes) beeps += (m & kShowBeep) != 0;
    EXPECT_EQ(beeps, c.beeps) << c.name;
  }
}

TEST_F(IeEdit, ABoxMayNotBeginInColumnOne) {
  const char *env = std::getenv("VELT_SYS_ERR_LOG");
  const bool own = env == nullptr || *env == 0;
  const std::string log = own ? ::testing::TempDir() + "ie_syserr." + std::to_string(::getpid()) + ".log" : env;
  setenv("VELT_SYS_ERR_LOG", log.c_str(), 1);
  la_init();
  ie_kit::editor e(d);
  ASSERT_EQ(e.init(), 1u);
  ASSERT_NO_FATAL_FAILURE(quiet(e));
  EXPECT_EQ(e.edit(kIeInitDone, {at(3, 1, 14), at(1, 1, kKeyInquireMode)}), 4);
  const char *text = "You cannot define a box or line which begins in column 1";
  EXPECT_TRUE(shown_text(text));
  EXPECT_FALSE(shown_text("Define Box/Line"));
  EXPECT_EQ(e.chr[ie_chr::kBox], ' ');
  std::ifstream in(log);
  const std::string logged((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(logged.find(text), std::string::npos) << log;
  if (own) std::remove(log.c_str());
}

TEST_F(IeEdit, ACharacteristicPartlyOutsideTheImageIsRefused) {
  struct tc {
    const char *name;
    i32 row, col, rows, cols;
  } cases[] = {
      {"row 0", 0, 5, 1, 10},
      {"past the last row", 11, 5, 1, 10},
      {"past the last column", 3, 61, 1, 1},
      {"its end past the columns", 3, 55, 1, 10},
      {"more rows than remain", 10, 5, 2, 10},
  };
  for (const tc &c : cases) {
    ie_kit::editor e(d);
    ASSERT_EQ(e.init(), 1u);
    const std::vector<std::string> before = work_chrs(e);
    const std::vector<u8> k = ie_kit::image_key(d);
    std::memcpy(e.chr, k.data(), k.size());
    put_u32le(e.chr + ie_key::kRow, static_cast<u32>(c.row));
    put_u32le(e.chr + ie_key::kCol, static_cast<u32>(c.col));
    put_u32le(e.chr + ie_chr::kRows, static_cast<u32>(c.rows));
    put_u32le(e.chr + ie_chr::kCols, static_cast<u32>(c.cols));
    std::memcpy(e.chr + ie_chr::kFlag56, "1111", 4);
    e.chr[ie_chr::kBox] = '0';
    ASSERT_NO_FATAL_FAILURE(quiet(e));
    EXPECT_EQ(e.edit(2, {at(1, 1, kKeyInquireMode)}), 4) << c.name;
    EXPECT_TRUE(shown(101950)) << c.name;
    EXPECT_EQ(work_chrs(e), before) << c.name;
  }
}

TEST_F(IeEdit, AnItemPartlyOutsideTheImageIsRefused) {
  struct tc {
    const char *name;
    i32 row, col, rows, cols;
  } cases[] = {
      {"row 0", 0, 5, 1, 10},
      {"past the last row", 11, 5, 1, 10},
      {"past the last column", 3, 61, 1, 1},
      {"its end past the columns", 3, 55, 1, 10},
      {"more rows than remain", 10, 5, 2, 10},
  };
  for (const tc &c : cases) {
    ie_kit::editor e(d);
    ASSERT_EQ(e.init(), 1u);
    const std::vector<std::string> items = work_items(e);
    std::vector<std::string> rows;
    for (i32 r = 1; r <= d.rows; ++r) rows.push_back(row_text(e, r));
    ie_kit::item_def i{c.row, c.col, "CUSTOMER"};
    i.rows = c.rows;
    i.cols = c.cols;
    const std::vector<u8> rec = ie_kit::item_rec(d, i);
    std::memcpy(e.item, rec.data(), ie_itm::kLen);
    ASSERT_NO_FATAL_FAILURE(quiet(e));
    EXPECT_EQ(e.edit(1, {at(1, 1, kKeyInquireMode)}), 4) << c.name;
    EXPECT_TRUE(shown(101890)) << c.name;
    EXPECT_EQ(work_items(e), items) << c.name;
    for (i32 r = 1; r <= d.rows; ++r) EXPECT_EQ(row_text(e, r), rows[r - 1]) << c.name << " row " << r;
  }
}

TEST_F(IeEdit, OptionFourReturnsTheItemsCursorPositionRecord) {
  ie_kit::editor e(d);
  ASSERT_EQ(e.init(), 1u);
  // Off an item's first cell: a beep, and the loop goes on.
  ie_kit::screen().modes.clear();
  EXPECT_EQ(e.edit(kIeInitDone, {at(2, 6, 4), at(2, 5, 4)}), 6);
  ASSERT_GE(ie_kit::screen().modes.size(), 2u);
  EXPECT_TRUE(ie_kit::screen().modes[1] & kShowBeep);
  EXPECT_EQ(e.blk->row, 2);
  EXPECT_EQ(e.blk->col, 5);
  EXPECT_EQ(buf_name(e.curs + ie_curs::kName), "CUSTOMER");
  EXPECT_EQ(get_u16le(e.curs + ie_curs::kOrd), 1u);
  // COLOUR has no record: one with ten blank flags.
  EXPECT_EQ(e.edit(kIeInitDone, {at(4, 5, 4)}), 6);
  EXPECT_EQ(buf_name(e.curs + ie_curs::kName), "COLOUR");
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(e.curs) + ie_curs::kFlags, 10), std::string(10, ' '));
  // Command 6 writes the buffer over its record.
  std::memcpy(e.curs + ie_curs::kFlags, "1 3       ", 10);
  EXPECT_EQ(e.edit(6, {at(1, 1, kKeyInquireMode)}), 4);
  const std::vector<std::string> c = ie_kit::cursors(e.state());
  EXPECT_NE(std::find(c.begin(), c.end(), "COLOUR/1/1:1 3       "), c.end());
}

// What the routines of the moves and exceptions saw: "name@row,col" and
// the ROW work file's record count.
std::string g_reached;
void reached(const char *name, ie_state *ie, const show_blk &sb) {
  u32 st = 0;
  g_reached = std::string(name) + "@" + std::to_string(sb.log_pos.row) + "," + std::to_string(sb.log_pos.col) + "/" +
              std::to_string(ief::all(ie->row_work, nullptr, 0, ie_row::kLen, &st).size());
}

TEST_F(IeEdit, TheMoveAndExceptionKeysReachTheirRoutines) {
  struct points {
    points() {
      scr_delete_line_point = [](ie_state *ie, show_blk &sb, u8 *) -> u32 { return reached("delete", ie, sb), 1; };
      scr_insert_line_point = [](ie_state *ie, show_blk &sb, u8 *) { reached("insert", ie, sb); };
      scr_mv_lines_point = [](ie_state *ie, show_blk &sb, u8 *) -> u32 { return reached("lines", ie, sb), 1; };
      // OPTION 2 refused.
      scr_mv_char_point = [](ie_state *ie, show_blk &sb, u8 *, u16 k) -> u32 {
        reached(k == 1 ? "char 1" : "char 2", ie, sb);
        return k == 1;
      };
      scr_center_point = [](ie_state *ie, show_blk &sb, u8 *) { reached("center", ie, sb); };
      scr_def_except_point = [](ie_state *ie, show_blk &sb, u8 *, u8 *) {
        reached("except", ie, sb);
        ie->blk->cmd = 9;
        return true;
      };
    }
    ~points() {
      scr_delete_line_point = nullptr, scr_insert_line_point = nullptr, scr_mv_lines_point = nullptr;
      scr_mv_char_point = nullptr, scr_center_point = nullptr, scr_def_except_point = nullptr;
    }
  } set;
  struct tc {
    u16 key;
    char edit;
    const char *reached;  // "" none
    bool beep;
  } cases[] = {
      // The ROW work file holds the image's 10 rows (rewritten first) or
      // only the loaded rows 1, 2, 4 and 5.
      {1, '1', "char 1@3,7/4", false},
      {2, '1', "char 2@3,7/4", true},
      {5, '1', "center@3,7/4", false},
      {6, '1', "delete@3,7/4", false},
      {7, '1', "insert@3,7/10", false},
      {8, '1', "lines@3,7/4", false},
      {95, '1', "except@3,7/10", false},
      {95, 'N', "except@3,7/10", false},
      {1, '0', "", false},
      {5, '0', "", false},
      {6, '0', "", false},
      {7, '0', "", false},
      {8, '0', "", false},
      {95, '0', "", false},
  };
  for (const tc &c : cases) {
    ie_kit::editor e(d, "   ", c.edit);
    ASSERT_EQ(e.init(), 1u);
    g_reached.clear();
    ie_kit::screen().modes.clear();
    const bool returns = c.key == 95 && *c.reached != 0;
    std::vector<key> keys{at(3, 7, c.key)};
    if (!returns) keys.push_back(cancel());
    EXPECT_EQ(e.edit(kIeInitDone, keys), returns ? 9 : kIeCancelled) << c.key << c.edit;
    EXPECT_EQ(g_reached, c.reached) << c.key << c.edit;
    if (returns) {
      EXPECT_EQ(e.blk->row * 100 + e.blk->col, 307) << c.key << c.edit;
    }
    // The show after the key.
    const std::vector<u8> &modes = ie_kit::screen().modes;
    EXPECT_EQ(modes.size() > 1 && (modes[1] & kShowBeep) != 0, c.beep) << c.key << c.edit;
  }
}

// SELECT PREVIEW LANGUAGE as the fixture plays it: it leaves its language
// in the caller's next-language field and ends with its status; each call
// noted with the editor running then.
struct preview_child {
  static inline std::vector<invoc> calls;
  static inline std::vector<std::pair<ie_blk *, u8>> running;  // last_ie and the level at each call
  static inline u32 end_status = 1;
  static inline u8 *pdf4 = nullptr;
  static void run(invoc *inv) {
    calls.push_back(*inv);
    running.emplace_back(last_ie, recurs_lvl);
    std::memcpy(pdf4 + 664, "FRA", 3);
    inv->end_status = end_status;
  }
};

class IePreview : public IeEdit {
 protected:
  void SetUp() override {
    IeEdit::SetUp();
    kept = pi_exec_point;
    pi_exec_point = preview_child::run;
    preview_child::calls.clear();
    preview_child::running.clear();
    preview_child::end_status = 1;
  }
  void TearDown() override {
    pi_exec_point = kept;
    IeEdit::TearDown();
  }
  void (*kept)(invoc *) = nullptr;
};

TEST_F(IePreview, TheSavedImageShowsInTheChosenLanguageWithoutEditing) {
  ie_kit::editor e(d);
  ASSERT_EQ(e.init(), 1u);
  preview_child::pdf4 = ie_kit::pdf4(e.pcb);
  // Unsaved in the editor: a row text and an item gone.
  std::memcpy(line[0][0], "CHANGED", 7);
  wm_testing::headless &t = ie_kit::screen();
  t.shots.clear();
  // ADD MODE on a free cell does nothing in the preview; END leaves it.
  EXPECT_EQ(e.edit(kIeInitDone, {at(9, 8, kKeyDeleteMode), at(1, 1, 94), at(3, 20, kKeyAddMode), at(1, 1, kKeyEnd),
                                 at(1, 1, 94), at(1, 1, kKeyCancel), at(1, 1, kKeyInquireMode)}),
            4);
  ASSERT_EQ(preview_child::calls.size(), 2u);
  const invoc &c = preview_child::calls[0];
  EXPECT_EQ(std::string(c.ap, 3) + std::string(c.ver, 2), "0AD00");
  EXPECT_EQ(std::string(c.name, 30), std::string("SELECT PREVIEW LANGUAGE") + std::string(7, ' '));
  EXPECT_EQ(c.type, 2);
  EXPECT_EQ(c.kind, 0);
  EXPECT_EQ(c.parent.get(), e.pcb);
  EXPECT_EQ(c.surface1.get(), e.pcb->inv.surface1.get());
  EXPECT_EQ(c.surface2.get(), e.pcb->inv.surface2.get());
  // The outer editor is the running one at each call, the second after a
  // preview ended too.
  for (const auto &[running, level] : preview_child::running) {
    EXPECT_EQ(running, e.blk);
    EXPECT_EQ(level, 1);
  }
  EXPECT_EQ(last_ie, nullptr);
  // The preview's screen: the saved rows in FRA (row 4 has none).
  ASSERT_GE(t.shots.size(), 4u);
  EXPECT_EQ(t.shots[2][0].substr(0, 9), "IMAGE UN ");
  EXPECT_EQ(t.shots[2][1].substr(0, 7), "Client ");
  EXPECT_EQ(t.shots[2][3].substr(0, 10), std::string(10, ' '));
  // The outer editor as it was: its own rows, NAMES 2 gone, one level.
  EXPECT_EQ(row_text(e, 1).substr(0, 9), "CHANGEDNE");
  EXPECT_EQ(work_items(e).size(), ie_kit::fixture().items.size() - 1);
  EXPECT_EQ(recurs_lvl, 1);
  // Nothing saved by the preview's END.
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(ie_kit::records("ROW", d)[0].data()) + ie_row::kText, 9),
            "IMAGE ONE");
}

// The preview loads the saved image, which may lack an item the outer
// editor's cursor positions stand on: the IMAGE record both share keeps
// those positions.
TEST_F(IePreview, APreviewLeavesTheCursorPositionsOfTheSharedImage) {
  ie_kit::editor e(d);
  ASSERT_EQ(e.init(), 1u);
  preview_child::pdf4 = ie_kit::pdf4(e.pcb);
  ASSERT_EQ(e.cursor_row(0), 2);
  ASSERT_EQ(e.cursor_col(3), 5);
  // Saved without CUSTOMER, the item of cursor positions 0 and 3.
  ie_kit::design saved = d;
  saved.items.erase(saved.items.begin());
  ASSERT_NO_FATAL_FAILURE(ie_kit::write_over(saved));
  EXPECT_EQ(e.edit(kIeInitDone, {at(1, 1, 94), at(1, 1, kKeyEnd), at(1, 1, kKeyInquireMode)}), 4);
  ASSERT_EQ(preview_child::calls.size(), 1u);
  for (const u32 i : {0u, 3u}) {
    EXPECT_EQ(e.cursor_row(i), 2) << i;
    EXPECT_EQ(e.cursor_col(i), 5) << i;
  }
  EXPECT_EQ(ie_kit::cursors(e.state()), (std::vector<std::string>{"CUSTOMER/1/1:1  1      "}));
}

TEST_F(IePreview, PreviewsNestUpToTheNinthLevel) {
  ie_kit::editor e(d);
  ASSERT_EQ(e.init(), 1u);
  preview_child::pdf4 = ie_kit::pdf4(e.pcb);
  std::vector<key> keys(9, at(1, 1, 94));
  keys.insert(keys.end(), 8, cancel());
  keys.push_back(at(1, 1, kKeyInquireMode));
  EXPECT_EQ(e.edit(kIeInitDone, keys), 4);
  ASSERT_EQ(preview_child::running.size(), 8u);
  for (u8 i = 0; i < 8; ++i) EXPECT_EQ(preview_child::running[i].second, i + 1);
  EXPECT_EQ(recurs_lvl, 1);
  EXPECT_EQ(last_ie, nullptr);
}

TEST_F(IePreview, AnAbandonedChoiceReturnsToTheLoop) {
  ie_kit::editor e(d);
  ASSERT_EQ(e.init(), 1u);
  preview_child::pdf4 = ie_kit::pdf4(e.pcb);
  preview_child::end_status = 4;
  EXPECT_EQ(e.edit(kIeInitDone, {at(1, 1, 94), at(3, 7, kKeyHelpItem)}), 5);
  EXPECT_EQ(preview_child::calls.size(), 1u);
  EXPECT_EQ(recurs_lvl, 1);
  EXPECT_EQ(e.blk->row, 3);
}

// The language the chooser left is taken, chosen or abandoned: the
// caller's next-language field is blank afterwards, for its next child or
// OPEN to take a language of their own.
TEST_F(IePreview, TheChosenLanguageIsTaken) {
  for (const u32 status : {1u, 4u}) {
    SCOPED_TRACE(status);
    ie_kit::editor e(d);
    ASSERT_EQ(e.init(), 1u);
    preview_child::pdf4 = ie_kit::pdf4(e.pcb);
    preview_child::end_status = status;
    std::vector<key> keys{at(1, 1, 94), at(1, 1, kKeyInquireMode)};
    // A preview shown is left with END.
    if (status != 4) keys.insert(keys.begin() + 1, at(1, 1, kKeyEnd));
    EXPECT_EQ(e.edit(kIeInitDone, keys), 4);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(preview_child::pdf4 + 664), 3), "   ");
  }
}

TEST_F(IeEdit, AShowWithoutAKeyEndsTheEditor) {
  // The keys run out (the terminal gives none) in the key loop, while an
  // item is being moved and while a rectangle is being marked: the editor
  // ends with 254 as after CANCEL, the item where it was, nothing saved.
  struct tc {
    const char *name;
    char edit;
    std::vector<key> keys;
    u8 first;  // what the first IE_EDIT returns
  } cases[] = {
      {"the key loop", '1', {}, kIeCancelled},
      {"the key loop without editing", '0', {}, kIeCancelled},
      {"moving an item", '1', {at(2, 5, 9)}, kIeCancelled},
      {"marking a rectangle", '1', {at(3, 3, 13)}, kIeInitDone},
  };
  for (const tc &c : cases) {
    ie_kit::editor e(d, "   ", c.edit);
    ASSERT_EQ(e.init(), 1u);
    const std::vector<std::string> before = work_items(e);
    line[e.state()->level - 1][0][0] = 'X';
    // The kit's edit would add a CANCEL after the keys.
    const auto edit = [&](u8 cmd, const std::vector<key> &keys) {
      ie_kit::screen().script.assign(keys.begin(), keys.end());
      e.blk->cmd = cmd;
      EXPECT_EQ(ie_edit(e.pcb, e.image, e.item, e.curs, e.itm_work, e.chr, e.blk, e.row_work, e.except), 1u);
      return e.blk->cmd;
    };
    EXPECT_EQ(edit(kIeInitDone, c.keys), c.first) << c.name;
    if (c.first != kIeCancelled) {
      EXPECT_EQ(edit(c.first, {}), kIeCancelled) << c.name;
    }
    EXPECT_EQ(e.state(), nullptr) << c.name;
    EXPECT_EQ(work_items(e), before) << c.name;
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(ie_kit::records("ROW", d)[0].data()) + ie_row::kText, 9),
              "IMAGE ONE")
        << c.name;
  }
}

TEST_F(IeEdit, ABlockWithoutALiveEditorGetsCancelled) {
  for (int kind = 0; kind < 3; ++kind) {
    ie_kit::editor e(d);
    ASSERT_EQ(e.init(), 1u);
    ie_blk kept = *e.blk;
    const u32 handle = e.blk->state;
    ie_blk *blk = e.blk;
    ie_kit::editor ended(d);
    if (kind == 0) blk->state = 0;
    if (kind == 1) blk->state ^= 0x100;
    if (kind == 2) {
      ASSERT_EQ(ended.init(), 1u);
      blk = ended.blk;
      kept = *blk;
      ie_leave(ended.state(), ended.image, kIeCancelled);
      kept.cmd = blk->cmd;
    }
    kept.state = blk->state;
    EXPECT_EQ(ie_edit(e.pcb, e.image, e.item, e.curs, e.itm_work, e.chr, blk, e.row_work, e.except), 1u);
    EXPECT_EQ(blk->cmd, kIeCancelled) << kind;
    blk->cmd = kept.cmd;
    EXPECT_EQ(std::memcmp(blk, &kept, sizeof kept), 0) << kind;
    e.blk->state = handle;
  }
}

}  // namespace ie_edit_test
}  // namespace
