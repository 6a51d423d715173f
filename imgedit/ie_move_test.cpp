// The image's line and character moves, centring and translation
// exceptions, key by key through the headless terminal: what is anchored
// to the rows and columns moved (text, items, characteristics,
// exceptions) goes with them, refused moves change nothing, the exception
// view and OPTION 95.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "fms/fm.h"
#include "imgedit/ie.h"
#include "imgedit/ie_int.h"
#include "imgedit/testing/ie_kit.h"
#include "wm/tm.h"
#include "wm/wm_keys.h"

namespace {
namespace ie_move_test {

using namespace velt;
using key = wm_testing::headless::answer;

// One scripted answer: the cursor at row r, column c, then key k. The numbers used below are 1 and
// 2 to insert and delete a character, 5 to centre a row, 6 and 7 to delete and insert a row, 8 to
// move a block of rows, 17 for the exception view and 95 for OPTION 95.
key press(i32 r, i32 c, u16 k) { return key{r, c, "", k}; }

class IeMove : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ie_kit::start());
    // Points the editor's scr_*_point hooks at the functions under test. It comes after start,
    // whose fatal failures are caught above, because a failed assertion inside start would end
    // only start and not SetUp.
    ie_move_register();
  }
  void TearDown() override { ie_kit::stop(); }
};

// What an image holds, as the tests compare it: the rows' texts ("." for
// a blank), then "i r,c:NAME", "c r,c,cols" and "x r,c,len,lang" lines.
struct image_state {
  std::vector<std::string> rows, items, chrs, excepts;
  // Compares the four lists element by element, so the order of the lines counts as well as their
  // content; state_of and the model must list them in the same order.
  bool operator==(const image_state &) const = default;
};
// Lets gtest print both images in full when an EXPECT_EQ on them fails.
std::ostream &operator<<(std::ostream &o, const image_state &s) {
  for (const std::string &r : s.rows) o << "\n  |" << r << "|";
  for (const auto *v : {&s.items, &s.chrs, &s.excepts})
    for (const std::string &x : *v) o << "\n  " << x;
  return o;
}

// Reads the live editor and not the design: row text from the row buffers, the rest from the work
// files and the exception file. The editor's state must not be null, so tests that may lose it
// check that first.
image_state state_of(const ie_kit::editor &e) {
  image_state s;
  ie_state *ie = e.state();
  for (i32 r = 1; r <= ie->rows; ++r) {
    std::string t(ief::row_buf(ie, r), static_cast<size_t>(ie->cols));
    for (char &ch : t)
      if (ch == ' ') ch = '.';
    s.rows.push_back(t);
  }
  u32 st = 0;
  for (const std::vector<u8> &r : ief::all(e.itm_work, nullptr, 0, ie_itm::kLen, &st)) {
    // The name is a blank-padded field of 22 bytes, cut at its first blank; a name that fills the
    // field is kept whole, since find then returns npos.
    std::string name(reinterpret_cast<const char *>(r.data()) + ie_itm::kName, 22);
    s.items.push_back("i " + std::to_string(get_u32le(r.data() + ie_key::kRow)) + "," +
                      std::to_string(get_u32le(r.data() + ie_key::kCol)) + ":" + name.substr(0, name.find(' ')));
  }
  for (const std::vector<u8> &r : ief::all(ie->chr_work, nullptr, 0, ie_chr::kLen, &st))
    s.chrs.push_back("c " + std::to_string(get_u32le(r.data() + ie_key::kRow)) + "," +
                     std::to_string(get_u32le(r.data() + ie_key::kCol)) + "," +
                     std::to_string(get_u32le(r.data() + ie_chr::kCols)));
  for (const std::string &x : ie_kit::excepts(e.except)) s.excepts.push_back("x " + x);
  return s;
}

// The keys, then key 0, which returns to the design process with the
// editor alive.
void run(ie_kit::editor &e, std::vector<key> keys) {
  // The keys come by value, so the added answer does not end up in a test's own table of cases.
  keys.push_back(press(1, 1, 0));
  e.edit(0, keys);
}

// Counts the recorded screen modes that carry kShowBeep. Nothing is reset here, so a test clears
// the modes after init and before run to count only what its own keys caused.
int beeps() {
  int n = 0;
  for (u8 m : ie_kit::screen().modes) n += (m & kShowBeep) != 0;
  return n;
}

// Ten rows of eight columns: row k reads "ROW k", an item FLAG at (4, 7),
// a characteristic (5, 2) of 3 columns, exceptions of rows 4, 5 (two
// languages) and 6.
ie_kit::design rows_design() {
  ie_kit::design d;
  d.rows = 10;
  d.cols = 8;
  // The last row has text as well, so with this design a row insertion is refused until a test
  // takes the last text away.
  for (i32 r = 1; r <= 10; ++r) d.text.push_back({r, "ROW " + std::to_string(r)});
  d.items = {{4, 7, "FLAG"}};
  // Row 5, column 2, one row high and three columns wide.
  d.chrs = {{5, 2, 1, 3, "1   "}};
  // Each entry is row, column, length and language; those without a language come back as ENG in
  // the expected lines.
  d.excepts = {{4, 1, 3}, {5, 1, 5}, {5, 1, 5, "FRA"}, {6, 2, 2}};
  return d;
}

TEST_F(IeMove, RowsDeletedInsertedAndMovedCarryWhatIsAnchoredToThem) {
  // Row k of the design's texts, the item, the characteristic and the
  // exceptions after a move, by the old row numbers at each new row.
  auto moved = [](std::vector<i32> from) {
    // Builds the expected image from the list of old rows. For "delete row 3" the list starts 1,
    // 2, 4, 5, so index 2 gives k = 4 and r = 3: row 3 reads "ROW 4" and the item is expected as
    // "i 3,7:FLAG", while the characteristic of old row 5 lands on row 4.
    image_state s;
    for (size_t i = 0; i < from.size(); ++i) {
      const i32 k = from[i], r = static_cast<i32>(i) + 1;
      std::string t = k == 0 ? "" : "ROW " + std::to_string(k);
      s.rows.push_back((t + std::string(8 - t.size(), ' ')));
      for (char &ch : s.rows.back())
        if (ch == ' ') ch = '.';
      if (k == 4) s.items.push_back("i " + std::to_string(r) + ",7:FLAG");
      if (k == 5) s.chrs.push_back("c " + std::to_string(r) + ",2,3");
    }
    // Exceptions in key order: by row, then language.
    for (size_t i = 0; i < from.size(); ++i) {
      const std::string r = "x " + std::to_string(i + 1);
      if (from[i] == 4) s.excepts.push_back(r + ",1,3,ENG");
      if (from[i] == 5) s.excepts.insert(s.excepts.end(), {r + ",1,5,ENG", r + ",1,5,FRA"});
      if (from[i] == 6) s.excepts.push_back(r + ",2,2,ENG");
    }
    return s;
  };
  // In the block moves the target row is counted after the block has been taken out. Moving 2-4 to
  // 6 first closes the image to 1, 5, 6, 7, 8, 9, 10, then opens three rows at row 6, which pushes
  // old rows 9 and 10 down to 9 and 10 again.
  struct tc {
    const char *name;
    std::vector<key> keys;
    std::vector<i32> rows;  // the old row now at each row, 0 blank
    // The last case expects two: one for CANCEL at the second mark, one for target 9, since 9 - 1
    // + 3 = 11 is past row 10. Target 8 gives exactly 10 and is accepted.
    i32 beeps;
  } cases[] = {
      {"delete row 3", {press(3, 1, 6)}, {1, 2, 4, 5, 6, 7, 8, 9, 10, 0}, 0},
      {"delete row 5", {press(5, 4, 6)}, {1, 2, 3, 4, 6, 7, 8, 9, 10, 0}, 0},
      {"insert at 3 over a used last row", {press(3, 1, 7)}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 1},
      {"move 2-4 to 6",
       {press(2, 1, 8), press(4, 3, kKeyEnter), press(6, 1, kKeyEnter)},
       {1, 5, 6, 7, 8, 2, 3, 4, 9, 10},
       0},
      {"second mark above the first",
       {press(4, 1, 8), press(2, 3, kKeyNextRecord), press(6, 1, kKeyEnter)},
       {1, 5, 6, 7, 8, 2, 3, 4, 9, 10},
       0},
      {"a target past the last row waits; CANCEL does not leave",
       {press(2, 1, 8), press(1, 1, ::kKeyCancel), press(4, 3, kKeyEnter), press(9, 1, kKeyEnter),
        press(8, 1, kKeyEnter)},
       {1, 5, 6, 7, 8, 9, 10, 2, 3, 4},
       2},
  };
  for (const tc &c : cases) {
    ie_kit::design d = rows_design();
    ASSERT_NO_FATAL_FAILURE(ie_kit::write(d));
    ie_kit::editor e(d);
    ASSERT_EQ(e.init(), 1u);
    ie_kit::screen().modes.clear();
    run(e, c.keys);
    // state_of reads through this pointer, so a null one has to end the test here.
    ASSERT_NE(e.state(), nullptr) << c.name;
    const image_state want = moved(c.rows);
    EXPECT_EQ(state_of(e), want) << c.name;
    EXPECT_EQ(beeps(), c.beeps) << c.name;
  }
}

TEST_F(IeMove, InsertingARowShiftsTheRestDown) {
  ie_kit::design d = rows_design();
  // Row 10 must hold no text, item or characteristic, or row_in_use refuses the insertion.
  d.text.pop_back();
  ASSERT_NO_FATAL_FAILURE(ie_kit::write(d));
  ie_kit::editor e(d);
  ASSERT_EQ(e.init(), 1u);
  run(e, {press(3, 1, 7)});
  const image_state s = state_of(e);
  EXPECT_EQ(s.rows[2], "........");
  EXPECT_EQ(s.rows[3], "ROW.3...");
  EXPECT_EQ(s.rows[9], "ROW.9...");
  EXPECT_EQ(s.items, (std::vector<std::string>{"i 5,7:FLAG"}));
  EXPECT_EQ(s.chrs, (std::vector<std::string>{"c 6,2,3"}));
  EXPECT_EQ(s.excepts, (std::vector<std::string>{"x 5,1,3,ENG", "x 6,1,5,ENG", "x 6,1,5,FRA", "x 7,2,2,ENG"}));
  // An item, or a characteristic, on the last row refuses it.
  for (bool item : {true, false}) {
    // The last row is without text here too, so the refusal can come only from the item or
    // characteristic record and not from the row buffer.
    ie_kit::design u = rows_design();
    u.text.pop_back();
    if (item)
      u.items.push_back({10, 1, "FLAG", 2});
    else
      u.chrs.push_back({10, 5, 1, 1, " 1  "});
    ASSERT_NO_FATAL_FAILURE(ie_kit::write(u));
    ie_kit::editor f(u);
    ASSERT_EQ(f.init(), 1u);
    // Taken after init, so the comparison shows what the key changed and not what loading did.
    const image_state before = state_of(f);
    ie_kit::screen().modes.clear();
    run(f, {press(3, 1, 7)});
    EXPECT_EQ(state_of(f), before) << item;
    EXPECT_EQ(beeps(), 1) << item;
  }
}

// One row of eight columns ABCDEFGH with an item, characteristics and
// exceptions as each case sets them.
struct char_case {
  const char *name;
  u16 key;
  // The cursor column in row 1. An item is protected from its first column to the one just after
  // its end: the one-column FLAG at 6 refuses both keys at columns 6 and 7.
  i32 col;
  std::vector<ie_kit::item_def> items;
  std::vector<ie_kit::chr_def> chrs;
  std::vector<ie_kit::xc_def> excepts;
  const char *text;  // after, "" refused
  std::vector<std::string> items_after, chrs_after, excepts_after;
};

TEST_F(IeMove, CharactersInsertedAndDeletedShiftTheRestOfTheRow) {
  // With eight columns, an insertion at 3 leaves the characteristic at 2 alone, moves the one at 5
  // to 6, and moves the two-column one at 7 to 8, where 8 + 2 - 1 = 9 passes the edge and its
  // width drops to 1. Exceptions differ in that one starting at the cursor column itself is
  // affected as well.
  const char_case cases[] = {
      {"delete at 5", 2, 5, {}, {}, {}, "ABCDFGH.", {}, {}, {}},
      {"insert at 5", 1, 5, {}, {}, {}, "ABCD.EFG", {}, {}, {}},
      // Items sit on blanks: the row's text is blanked under them.
      {"delete: an item at 7 moves to 6", 2, 5, {{1, 7, "FLAG"}}, {}, {}, "ABCDF...", {"i 1,6:FLAG"}, {}, {}},
      {"insert: an item ending in the last column refuses it", 1, 3, {{1, 8, "FLAG"}}, {}, {}, "", {}, {}, {}},
      {"insert on an item", 1, 6, {{1, 6, "FLAG"}}, {}, {}, "", {}, {}, {}},
      {"delete on an item", 2, 6, {{1, 6, "FLAG"}}, {}, {}, "", {}, {}, {}},
      {"insert just after an item", 1, 7, {{1, 6, "FLAG"}}, {}, {}, "", {}, {}, {}},
      {"delete just after an item", 2, 7, {{1, 6, "FLAG"}}, {}, {}, "", {}, {}, {}},
      {"characteristics: spanning keeps, right moves, past the edge shrinks",
       1,
       3,
       {},
       {{1, 2, 1, 3, "1   "}, {1, 5, 1, 2, " 1  "}, {1, 7, 1, 2, "  1 "}},
       {},
       "AB.CDEFG",
       {},
       {"c 1,2,3", "c 1,6,2", "c 1,8,1"},
       {}},
      {"characteristics on delete",
       2,
       3,
       {},
       {{1, 2, 1, 3, "1   "}, {1, 5, 1, 4, " 1  "}},
       {},
       "ABDEFGH.",
       {},
       {"c 1,2,3", "c 1,4,4"},
       {}},
      {"exceptions: the one at the deleted column shrinks, later ones move left",
       2,
       3,
       {},
       {},
       {{1, 3, 3}, {1, 3, 3, "FRA"}, {1, 6, 2}},
       "ABDEFGH.",
       {},
       {},
       {"x 1,3,2,ENG", "x 1,5,2,ENG", "x 1,3,2,FRA"}},
      {"exceptions: the one at the inserted column moves right",
       1,
       3,
       {},
       {},
       {{1, 3, 3}, {1, 1, 2}},
       "AB.CDEFG",
       {},
       {},
       {"x 1,1,2,ENG", "x 1,4,3,ENG"}},
      // What would reach past the last column loses its last character;
      // an exception left without characters is gone.
      {"an exception pushed past the last column", 1, 2, {}, {}, {{1, 6, 3}}, "A.BCDEFG", {}, {}, {"x 1,7,2,ENG"}},
      {"an exception of one character deleted",
       2,
       4,
       {},
       {},
       {{1, 4, 1}, {1, 6, 1}},
       "ABCEFGH.",
       {},
       {},
       {"x 1,5,1,ENG"}},
  };
  for (const char_case &c : cases) {
    ie_kit::design d;
    d.rows = 3;
    d.cols = 8;
    std::string text = "ABCDEFGH";
    // Blanks the text from the item's column to the end of the row. An item at 7 leaves "ABCDEF"
    // and two blanks, so deleting column 5 gives "ABCDF" and three blanks.
    for (const ie_kit::item_def &i : c.items)
      text.replace(static_cast<size_t>(i.col - 1), 8 - (i.col - 1), 8 - (i.col - 1), ' ');
    d.text = {{1, text}};
    d.items = c.items;
    d.chrs = c.chrs;
    d.excepts = c.excepts;
    ASSERT_NO_FATAL_FAILURE(ie_kit::write(d));
    ie_kit::editor e(d);
    ASSERT_EQ(e.init(), 1u);
    const image_state before = state_of(e);
    ie_kit::screen().modes.clear();
    run(e, {press(1, c.col, c.key)});
    const image_state s = state_of(e);
    // scr_mv_char checks the row's items before it changes a record, so a refused key must leave
    // the image equal to the earlier one and cause a single beep.
    if (*c.text == 0) {
      EXPECT_EQ(s, before) << c.name;
      EXPECT_EQ(beeps(), 1) << c.name;
      continue;
    }
    EXPECT_EQ(beeps(), 0) << c.name;
    EXPECT_EQ(s.rows[0], c.text) << c.name;
    if (!c.items.empty()) {
      EXPECT_EQ(s.items, c.items_after) << c.name;
    }
    EXPECT_EQ(s.chrs, c.chrs_after) << c.name;
    EXPECT_EQ(s.excepts, c.excepts_after) << c.name;
  }
}

TEST_F(IeMove, CentringMovesTheRowsContentByOneShift) {
  struct tc {
    const char *name;
    // The width varies because odd and even leftovers split differently: three characters in 10
    // columns get three blanks on the left and four on the right, while in 11 columns they get
    // four on each side.
    i32 cols;
    const char *text;
    std::vector<ie_kit::item_def> items;
    std::vector<ie_kit::chr_def> chrs;
    std::vector<ie_kit::xc_def> excepts;
    const char *after;
    std::vector<std::string> items_after, chrs_after, excepts_after;
  } cases[] = {
      {"two of 10", 10, "AB", {}, {}, {}, "....AB....", {}, {}, {}},
      {"three of 10", 10, "ABC", {}, {}, {}, "...ABC....", {}, {}, {}},
      {"three of 11", 11, "ABC", {}, {}, {}, "....ABC....", {}, {}, {}},
      {"right to the middle", 10, "       XY", {}, {}, {}, "....XY....", {}, {}, {}},
      {"blank", 10, "", {}, {}, {}, "..........", {}, {}, {}},
      {"full", 10, "ABCDEFGHIJ", {}, {}, {{1, 2, 2}}, "ABCDEFGHIJ", {}, {}, {"x 1,2,2,ENG"}},
      {"with what is anchored",
       12,
       "AB",
       {{1, 4, "FLAG"}},
       {{1, 1, 1, 2, "1   "}},
       {{1, 1, 2}, {1, 2, 1, "FRA"}},
       "....AB......",
       {"i 1,8:FLAG"},
       {"c 1,5,2"},
       {"x 1,5,2,ENG", "x 1,6,1,FRA"}},
  };
  for (const tc &c : cases) {
    ie_kit::design d;
    d.rows = 2;
    d.cols = c.cols;
    if (*c.text != 0) d.text = {{1, c.text}};
    d.items = c.items;
    d.chrs = c.chrs;
    d.excepts = c.excepts;
    ASSERT_NO_FATAL_FAILURE(ie_kit::write(d));
    ie_kit::editor e(d);
    ASSERT_EQ(e.init(), 1u);
    run(e, {press(1, 3, 5)});
    const image_state s = state_of(e);
    EXPECT_EQ(s.rows[0], c.after) << c.name;
    EXPECT_EQ(s.items, c.items_after) << c.name;
    EXPECT_EQ(s.chrs, c.chrs_after) << c.name;
    EXPECT_EQ(s.excepts, c.excepts_after) << c.name;
  }
}

TEST_F(IeMove, TheExceptionViewShowsEachStretchOnceAndOption95MarksOne) {
  ie_kit::design d = ie_kit::fixture();
  ASSERT_NO_FATAL_FAILURE(ie_kit::write(d));
  {
    // The design's exceptions opened from ABC's EXCEPT design file.
    ie_kit::editor e(d);
    EXPECT_EQ(ie_kit::excepts(e.except), (std::vector<std::string>{"1,1,5,ENG", "1,1,5,FRA", "4,1,6,ENG"}));
    ASSERT_EQ(e.init(), 1u);
    run(e, {press(1, 1, 17)});
    std::vector<std::string> stretch;
    // Each run is its place and size, a colon, and the attribute in hexadecimal. Only runs with
    // all the bits of 0x14c set are kept, and of those the part before the colon.
    for (const std::string &r : ie_kit::runs(e.state())) {
      const unsigned attr = std::stoul(r.substr(r.find(':') + 1), nullptr, 16);
      if ((attr & 0x14c) == 0x14c) stretch.push_back(r.substr(0, r.find(':')));
    }
    // Row 1's two languages once; row 4's stretch around the item at
    // (4, 5).
    EXPECT_EQ(stretch, (std::vector<std::string>{"1,1,1x5", "4,1,1x4", "4,5,1x2"}));
  }
  {
    // Without row-text exceptions the view shows no characteristic.
    ie_kit::design n = ie_kit::fixture();
    n.excepts.clear();
    // The fixture's image was already written at the top of this test, so this design is written
    // over it.
    ASSERT_NO_FATAL_FAILURE(ie_kit::write_over(n));
    ie_kit::editor e(n);
    ASSERT_EQ(e.init(), 1u);
    run(e, {press(1, 1, 17)});
    for (const std::string &r : ie_kit::runs(e.state()))
      EXPECT_EQ(std::stoul(r.substr(r.find(':') + 1), nullptr, 16) & 0x100, 0u) << r;
  }
  {
    // An exception pushed to the last column still shows, cut there.
    ie_kit::design p;
    p.rows = 2;
    p.cols = 8;
    p.text = {{1, "ABCDEFGH"}};
    p.excepts = {{1, 6, 3}};
    ASSERT_NO_FATAL_FAILURE(ie_kit::write(p));
    ie_kit::editor e(p);
    ASSERT_EQ(e.init(), 1u);
    // The insertion at column 2 moves the exception from 6 to 7, where 7 + 3 - 1 = 9 passes column
    // 8 and its length is cut to 2. The view is asked for after that, in the same run.
    run(e, {press(1, 2, 1), press(1, 1, 17)});
    std::vector<std::string> stretch;
    for (const std::string &r : ie_kit::runs(e.state()))
      if (std::stoul(r.substr(r.find(':') + 1), nullptr, 16) & 0x100) stretch.push_back(r.substr(0, r.find(':')));
    EXPECT_EQ(stretch, (std::vector<std::string>{"1,7,1x2"}));
  }
  ie_kit::editor e(d);
  ASSERT_EQ(e.init(), 1u);
  // CANCEL: back with the command byte as it was.
  EXPECT_EQ(e.edit(0, {press(2, 3, 95), press(2, 3, ::kKeyCancel)}), 0);
  ASSERT_NE(e.state(), nullptr);
  // Fills these eight bytes with a known letter, so the check below can tell that marking an area
  // leaves them as they were.
  std::memset(e.chr + ie_chr::kFlag56, 'q', 8);
  // The marks are given bottom right first. The record must still hold the upper left corner, (2,
  // 3), with 4 - 2 + 1 = 3 rows and 6 - 3 + 1 = 4 columns.
  EXPECT_EQ(e.edit(0, {press(4, 6, 95), press(2, 3, kKeyEnter)}), 9);
  EXPECT_EQ(std::memcmp(e.chr, e.image, ie_img::kKeyLen), 0);
  EXPECT_EQ(get_u32le(e.chr + ie_key::kRow), 2u);
  EXPECT_EQ(get_u32le(e.chr + ie_key::kCol), 3u);
  EXPECT_EQ(get_u32le(e.chr + ie_chr::kRows), 3u);
  EXPECT_EQ(get_u32le(e.chr + ie_chr::kCols), 4u);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(e.chr + ie_chr::kFlag56), 8), "qqqqqqqq");
  // The editor then ends with 255.
  EXPECT_EQ(e.state()->exit_flag, 1);
  EXPECT_EQ(e.edit(9, {press(1, 1, kKeyEnd)}), kIeSaved);
}

namespace model {

constexpr i32 kRows = 10, kCols = 12;

// This and the two structs below all call their row r and column c, which lets one generic lambda
// renumber or sort any of them.
struct item {
  i32 r, c;  // FLAG, one column wide
};
struct chr {
  i32 r, c, n;
};
struct xc {
  i32 r, c, len;
  std::string lang;
};

// The image as the moves should leave it.
struct grid {
  // Rows and columns count from 1, so the cell (r, c) is text[r - 1][c - 1]. Each string must stay
  // kCols long: used compares whole rows, and the moves cut and join them by column.
  std::vector<std::string> text = std::vector<std::string>(kRows, std::string(kCols, ' '));
  std::vector<item> items;
  std::vector<chr> chrs;
  std::vector<xc> xcs;

  // Exceptions do not count as use, as in row_in_use. A last row that holds only exceptions
  // therefore lets a row be inserted, and those exceptions are dropped.
  bool used(i32 r) const {
    if (text[static_cast<size_t>(r - 1)] != std::string(kCols, ' ')) return true;
    for (const item &i : items)
      if (i.r == r) return true;
    for (const chr &c : chrs)
      if (c.r == r) return true;
    return false;
  }
  // Row k goes to row to(k); 0 drops it.
  template <class F>
  void rows(F to) {
    // Filled as a fresh copy, because source and target rows overlap; a row that nothing maps to
    // stays blank. Two kept rows must not map to the same target, or one text would overwrite the
    // other.
    std::vector<std::string> t(kRows, std::string(kCols, ' '));
    for (i32 k = 1; k <= kRows; ++k)
      if (const i32 d = to(k); d != 0) t[static_cast<size_t>(d - 1)] = text[static_cast<size_t>(k - 1)];
    text = t;
    auto move = [&](auto &v) { std::erase_if(v, [&](auto &x) { return (x.r = to(x.r)) == 0; }); };
    move(items);
    move(chrs);
    move(xcs);
  }
  void del_row(i32 r) {
    rows([&](i32 k) { return k == r ? 0 : k > r ? k - 1 : k; });
  }
  // False means refused and the grid is unchanged. The random test ignores the result, because the
  // editor's image must then be unchanged too and the comparison after the step shows it.
  bool ins_row(i32 r) {
    if (used(kRows)) return false;
    rows([&](i32 k) { return k == kRows ? 0 : k >= r ? k + 1 : k; });
    return true;
  }
  // Works out the final order directly instead of closing and opening rows as the editor does. The
  // target t counts rows with the block already removed and may be at most kRows - n + 1, or the
  // insertion into order would start past its end.
  void mv_lines(i32 f, i32 l, i32 t) {
    if (l < f) std::swap(f, l);
    const i32 n = l - f + 1;
    std::vector<i32> order;  // the old row at each new row
    for (i32 k = 1; k <= kRows; ++k)
      if (k < f || k > l) order.push_back(k);
    order.insert(order.begin() + (t - 1), n, 0);
    for (i32 i = 0; i < n; ++i) order[static_cast<size_t>(t - 1 + i)] = f + i;
    std::vector<i32> to(kRows + 1, 0);
    // Turns the list around, from the old row at each new row to the new row of each old one,
    // which is what rows needs. For 2-4 moved to 6, old row 5 stands second in the list, so to[5]
    // is 2.
    for (i32 i = 0; i < kRows; ++i) to[static_cast<size_t>(order[static_cast<size_t>(i)])] = i + 1;
    rows([&](i32 k) { return to[static_cast<size_t>(k)]; });
  }
  // An exception's stretch moved or grown, cut at the row's edges.
  static bool fit(xc &x) {
    // The length has to be reduced before the column is reset. A stretch at column -1 of length 4
    // loses the two characters left of column 1 and becomes column 1, length 2.
    if (x.c < 1) x.len -= 1 - x.c, x.c = 1;
    if (x.c + x.len - 1 > kCols) x.len = kCols - x.c + 1;
    // False tells the caller that no character is left and the exception is to be erased.
    return x.len > 0;
  }
  bool mv_char(i32 r, i32 c, bool ins) {
    for (const item &i : items)
      if (i.r == r && ((c >= i.c && c <= i.c + 1) || (ins && i.c + 1 > kCols))) return false;
    std::string &t = text[static_cast<size_t>(r - 1)];
    // Takes only kCols - c characters after the blank, so the row's last character falls off and
    // the length stays the same; at the last column nothing follows the blank.
    if (ins)
      t = t.substr(0, static_cast<size_t>(c - 1)) + " " + t.substr(static_cast<size_t>(c - 1), kCols - c);
    else
      t = t.substr(0, static_cast<size_t>(c - 1)) + t.substr(static_cast<size_t>(c)) + " ";
    const i32 d = ins ? 1 : -1;
    for (item &i : items)
      if (i.r == r && i.c > c) i.c += d;
    // Matches the loop in scr_mv_char: a characteristic that starts at the cursor or in the last
    // column stays. One at 10 of three columns moves to 11 on an insertion, and as 11 + 3 - 1 = 13
    // passes column 12, it keeps two.
    for (chr &h : chrs)
      if (h.r == r && h.c > c && h.c < kCols) {
        h.c += d;
        if (h.c + h.n - 1 > kCols) --h.n;
      }
    std::erase_if(xcs, [&](xc &x) {
      // Unlike items and characteristics, an exception at the cursor column takes part; one that
      // starts in the last column stays put for both keys.
      if (x.r != r || x.c < c || x.c >= kCols) return false;
      // A deletion at an exception's first column takes a character from it and leaves its start
      // where it is, so one of length 1 ends at 0 and fit has it erased.
      if (!ins && x.c == c)
        --x.len;
      else
        x.c += d;
      return !fit(x);
    });
    return true;
  }
  void center(i32 r) {
    const std::string &t = text[static_cast<size_t>(r - 1)];
    // These starting values mean nothing found yet. In an empty row lo only comes down to kCols +
    // 1 while hi stays 0, so lo > hi ends the function without a shift.
    i32 lo = 32767, hi = 0;
    for (const chr &h : chrs)
      if (h.r == r) lo = std::min(lo, h.c), hi = std::max(hi, h.c + h.n - 1);
    // An item counts with its first column only. Exceptions are not measured at all, though they
    // are shifted with the rest below.
    for (const item &i : items)
      if (i.r == r) lo = std::min(lo, i.c), hi = std::max(hi, i.c);
    const size_t first = t.find_first_not_of(' ');
    const i32 n = first == std::string::npos ? kCols : static_cast<i32>(first);
    if (n + 1 < lo) lo = n + 1;
    if (first != std::string::npos) hi = std::max(hi, static_cast<i32>(t.find_last_not_of(' ')) + 1);
    const i32 width = hi - lo + 1;
    if (lo > hi || width == kCols) return;
    // Gives the shift that brings lo to its centred column, for the model's even number of
    // columns. Content of width 4 from column 1 starts at 6 - 2 + 1 = 5, a shift of 4; width 3
    // starts at 6 - 1 = 5, with the spare blank on the right.
    const i32 shift = kCols / 2 - width / 2 + (width % 2 == 1 ? 0 : 1) - lo;
    if (shift == 0) return;
    std::string u(kCols, ' ');
    for (i32 x = n + 1; x <= kCols; ++x)
      if (const i32 y = x + shift; y >= 1 && y <= kCols) u[static_cast<size_t>(y - 1)] = t[static_cast<size_t>(x - 1)];
    text[static_cast<size_t>(r - 1)] = u;
    for (item &i : items)
      if (i.r == r) i.c += shift;
    for (chr &h : chrs)
      if (h.r == r) h.c += shift;
    std::erase_if(xcs, [&](xc &x) { return x.r == r && (x.c += shift, !fit(x)); });
  }

  image_state state() const {
    image_state s;
    for (std::string t : text) {
      for (char &ch : t)
        if (ch == ' ') ch = '.';
      s.rows.push_back(t);
    }
    auto by_cell = [](const auto &a, const auto &b) { return std::pair(a.r, a.c) < std::pair(b.r, b.c); };
    std::vector<item> is = items;
    std::sort(is.begin(), is.end(), by_cell);
    for (const item &i : is) s.items.push_back("i " + std::to_string(i.r) + "," + std::to_string(i.c) + ":FLAG");
    std::vector<chr> cs = chrs;
    std::sort(cs.begin(), cs.end(), by_cell);
    for (const chr &c : cs)
      s.chrs.push_back("c " + std::to_string(c.r) + "," + std::to_string(c.c) + "," + std::to_string(c.n));
    std::vector<xc> xs = xcs;
    // Sorts by language before column, the order in which the exception file returns its records;
    // items and characteristics go by row and column alone.
    std::sort(xs.begin(), xs.end(),
              [](const xc &a, const xc &b) { return std::tie(a.r, a.lang, a.c) < std::tie(b.r, b.lang, b.c); });
    for (const xc &x : xs)
      s.excepts.push_back("x " + std::to_string(x.r) + "," + std::to_string(x.c) + "," + std::to_string(x.len) + "," +
                          x.lang);
    return s;
  }
};

}  // namespace model

TEST_F(IeMove, RandomMovesKeepEverythingWhereAModelGridHasIt) {
  // Fixed seeds let a failure be repeated, and the text collected in done names the steps that led
  // to it.
  for (u32 seed : {1u, 2u, 3u}) {
    std::mt19937 rnd(seed);
    auto pick = [&](i32 lo, i32 hi) { return std::uniform_int_distribution<i32>(lo, hi)(rnd); };
    // Text in most rows, an item on a blank after it, a characteristic,
    // an exception in each of two languages on some rows.
    model::grid m;
    ie_kit::design d;
    d.rows = model::kRows;
    d.cols = model::kCols;
    for (i32 r = 1; r <= model::kRows; ++r) {
      // About a quarter of the rows stay empty, so the last row is sometimes free and row
      // insertions are both accepted and refused.
      if (pick(0, 3) == 0) continue;
      const i32 c0 = pick(1, 4), len = pick(1, 5);
      std::string t(static_cast<size_t>(c0 - 1), ' ');
      for (i32 i = 0; i < len; ++i) t += static_cast<char>('A' + pick(0, 25));
      d.text.push_back({r, t});
      m.text[static_cast<size_t>(r - 1)].replace(0, t.size(), t);
      if (pick(0, 1) == 0) {
        // The text ends at column c0 + len - 1, so one blank at least lies between it and the
        // item. The largest lower bound is 4 + 5 + 1 = 10, which still leaves a valid range in 12
        // columns.
        const i32 c = pick(c0 + len + 1, model::kCols);
        d.items.push_back({r, c, "FLAG"});
        m.items.push_back({r, c});
      }
      if (pick(0, 1) == 0) {
        const i32 c = pick(1, 8), n = pick(1, model::kCols - c + 1);
        d.chrs.push_back({r, c, 1, n, " 1  "});
        m.chrs.push_back({r, c, n});
      }
      for (const char *lang : {"ENG", "FRA"})
        if (pick(0, 1) == 0) {
          const i32 c = pick(1, model::kCols), n = pick(1, model::kCols - c + 1);
          d.excepts.push_back({r, c, n, lang});
          m.xcs.push_back({r, c, n, lang});
        }
    }
    ASSERT_NO_FATAL_FAILURE(ie_kit::write(d));
    ie_kit::editor e(d);
    ASSERT_EQ(e.init(), 1u);
    // Checked before the first step, so that a later difference comes from a move and not from
    // loading the design.
    ASSERT_EQ(state_of(e), m.state()) << "seed " << seed;
    std::string done;
    for (int step = 0; step < 14; ++step) {
      const i32 r = pick(1, model::kRows), c = pick(1, model::kCols);
      switch (pick(0, 5)) {
        case 0:
          run(e, {press(r, 1, 6)});
          m.del_row(r);
          done += " delete " + std::to_string(r);
          break;
        case 1:
          run(e, {press(r, 1, 7)});
          m.ins_row(r);
          done += " insert " + std::to_string(r);
          break;
        case 2:
        case 3: {
          const bool ins = pick(0, 1) == 0;
          run(e, {press(r, c, ins ? 1 : 2)});
          m.mv_char(r, c, ins);
          done += std::string(ins ? " ins " : " del ") + std::to_string(r) + "," + std::to_string(c);
          break;
        }
        case 4:
          run(e, {press(r, 1, 5)});
          m.center(r);
          done += " center " + std::to_string(r);
          break;
        default: {
          // The second mark may lie above the first, hence the absolute distance. Marks 8 and 3
          // make six rows and allow targets 1 to 5; a larger target would be refused and leave the
          // prompt waiting for a key the script does not have.
          const i32 l = pick(1, model::kRows), n = std::abs(l - r) + 1, t = pick(1, model::kRows - n + 1);
          run(e, {press(r, 1, 8), press(l, 1, kKeyEnter), press(t, 1, kKeyEnter)});
          m.mv_lines(r, l, t);
          done += " lines " + std::to_string(r) + "-" + std::to_string(l) + ">" + std::to_string(t);
          break;
        }
      }
      ASSERT_NE(e.state(), nullptr);
      // Compared after each step and fatal, because the next step builds on this image and would
      // only repeat the difference.
      ASSERT_EQ(state_of(e), m.state()) << "seed " << seed << ":" << done;
    }
    // Saved and loaded again, the image is the same.
    EXPECT_EQ(e.edit(0, {press(1, 1, kKeyEnd)}), kIeSaved);
    ie_kit::editor again(d);
    ASSERT_EQ(again.init(), 1u);
    image_state want = m.state(), got = state_of(again);
    // Exceptions are left out on both sides here; only text, items and characteristics are
    // compared after the reload.
    want.excepts.clear();
    got.excepts.clear();
    EXPECT_EQ(got, want) << "seed " << seed << ":" << done;
  }
}

}  // namespace ie_move_test
}  // namespace
