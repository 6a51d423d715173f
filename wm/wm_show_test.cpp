// Tests of the window manager's start, keymaps, screen update and show
// loop on the headless terminal. The message lists of the messages
// subsystem are stood in for by a small memory file of the same records.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "core/mark.h"
#include "core/region.h"
#include "fms/fms_cat.h"
#include "fms/testing/fm_testing.h"
#include "native/vev.h"
#include "wm/wm_headless.h"
#include "wm/wm_keys.h"
#include "wm/wm_scr.h"
#include "wm/wm_testing.h"

using namespace wm_testing;

namespace {

// ---- Keymap records ----

struct entry {
  // The number is signed so that a test can write -1; keymap_record stores it as 0xFFFF, the same
  // value it gives to an entry slot left unused.
  i16 code;
  std::vector<u16> keys;  // without the end mark; 25 codes fill the sequence
};

// Builds one keymap record of kLen bytes. An entry slot without an entry gets code 0xFFFF and a
// key slot without a key gets 0xFFFF, so a sequence shorter than kKeySeqLen carries its own end
// mark and a full one carries none. Entries beyond kEntries are not stored.
std::vector<u8> keymap_record(const char *type, const char *user, const char *mode, u16 seq,
                              const std::vector<entry> &entries) {
  namespace k = keymap_rec;
  std::vector<u8> r(k::kLen, 0);
  ut_cpy_fill(r.data() + k::kType, type, 10);
  ut_cpy_fill(r.data() + k::kUser, user, 3);
  ut_cpy_fill(r.data() + k::kMode, mode, 10);
  r[23] = ' ';
  velt::put_u16le(r.data() + k::kSeq, seq);
  for (int e = 0; e < k::kEntries; ++e) {
    velt::put_u16le(r.data() + k::kCodes + 2 * e,
                    e < static_cast<int>(entries.size()) ? static_cast<u16>(entries[e].code) : 0xFFFF);
    for (int c = 0; c < kKeySeqLen; ++c) {
      u16 v = 0xFFFF;
      if (e < static_cast<int>(entries.size()) && c < static_cast<int>(entries[e].keys.size())) v = entries[e].keys[c];
      // The key codes form one row of kKeySeqLen 16-bit values per entry. With 25 codes to a row,
      // the second code of the second entry has index 1 * 25 + 1 = 26 and lies 52 bytes past
      // kKeys.
      velt::put_u16le(r.data() + k::kKeys + (e * kKeySeqLen + c) * 2, v);
    }
  }
  return r;
}

// Puts a fresh file holding just recs in place of an earlier one, which lets start() run more than
// once in a test. The scratch works on a copy of the descriptor, so nothing it alters there
// reaches the one the file is made from. A failed ASSERT leaves only this helper; the calling test
// goes on.
void keymap_file(void (*init)(FDB *, KDB *, SDB *), const std::vector<std::vector<u8>> &recs) {
  velt::cat_file keymap(init);
  FDB gone = *keymap.fdb();
  FM_SCRATCH(&gone, kFoScratch | kFoNoDict | kFoSysdirOpt);
  arb *a = fm_testing::make(&keymap);
  ASSERT_NE(a, nullptr) << keymap.status();
  for (const auto &r : recs) {
    u8 *b = fm_testing::buf(keymap_rec::kLen);
    std::memcpy(b, r.data(), r.size());
    ASSERT_TRUE(fm_testing::write_rec(a, b, keymap_rec::kLen)) << a->status;
  }
}

// ---- Message lists ----

void INIT_MSGL_FDB(FDB *fdb, KDB *kdb, SDB *sdb) {
  // The key is the four bytes at offset 0, where add_msg puts seq, so reading in key order returns
  // the messages by sequence number.
  init_sdb_func(sdb, 1, 0, 4, kStBinary, kAscending);
  INIT_KDB(kdb, 0, kAscending, kKeyDups, sdb, 1);
  INIT_FDB(fdb, kClassMemory, 88, 0, kdb, 1);
}
// The first argument is ignored: the records are 88 bytes long whatever it is, 8 of header and up
// to 80 of text.
arb *create_list(u16, u32 scope) { return velt::wmf::create(INIT_MSGL_FDB, "ML", scope, 10, "list"); }
// Writes the layout msg_texts reads back: seq at 0, the text's length at 6 and the text from 8,
// blank to the end. Number 102540 gives "ERROR - 102540", 14 bytes; even a ten-digit number needs
// only 18, so the text fits the record.
void add_msg(arb *list, u32 number, u32 seq) {
  u8 *r = fm_testing::buf(88);
  std::memset(r, ' ', 88);
  velt::put_u32le(r, seq);
  velt::put_u16le(r + 4, 3);
  const std::string t = "ERROR - " + std::to_string(number);
  velt::put_u16le(r + 6, static_cast<u16>(t.size()));
  std::memcpy(r + 8, t.data(), t.size());
  fm_testing::write_rec(list, r, 88);
}
u32 g_shown_lists = 0;
// Answers at once with Enter, so a list that is shown never waits for a key.
void show_list(arb *, u32 *key) {
  ++g_shown_lists;
  *key = kKeyEnter;
}

// Strips the blanks at both ends, so a check of a centred line need not know its column; a row of
// blanks gives an empty string.
std::string trimmed_row(const std::string &s) {
  const size_t a = s.find_first_not_of(' ');
  return a == std::string::npos ? "" : s.substr(a, s.find_last_not_of(' ') - a + 1);
}

const std::vector<entry> kEnter{{static_cast<i16>(kKeyEnter), {13}}, {static_cast<i16>(kKeyCancel), {27}}};

class WmScreen : public ::testing::Test {
 protected:
  // Its script holds the answers to shows that ask for input, each as screen row, column, text to
  // type and key. What the window manager sends is kept in lines, scrolls and modes for the tests
  // to check.
  headless term;

  // The window manager is deliberately not started here: some tests first write their own keymap
  // files, change the terminal's width or expect the start to fail. The others call start().
  void SetUp() override {
    fm_testing::bind_disk();
    ASSERT_TRUE(fm_testing::fresh_book());
    screen_settings();
    velt::la_create_fi_point = create_list;
    velt::la_add_msg_point = add_msg;
    velt::la_show_msg_point = show_list;
    term.install();
  }
  // Runs before the fixture is destroyed, so the terminal is uninstalled while term still exists.
  void TearDown() override { screen_reset(); }

  // Writes a delivered DATA ENTRY keymap with a blank user, good for user ABC as well, because a
  // start in the foreground fails without one.
  void start() {
    keymap_file(INIT_DDFLTMAP_FDB, {keymap_record("VT100", "", "DATA ENTRY", 1, kEnter)});
    u32 status = 0;
    ASSERT_EQ(wm_init(&status), 1) << status;
  }

  static srf *surface(i32 rows = 0, i32 cols = 0) {
    srf_desc d{nullptr, rows, cols};
    return WM__CREATE_SRF(&d, com->base_scope);
  }
  // The scroll type and region height must be set between INIT_WND, which fills the block, and
  // WM__ATTACH, which makes the window from it.
  static reg *window(srf *s, i32 row, i32 col, i32 rows, i32 cols, u8 scroll = 0, i32 reg_rows = 0) {
    wnd w{};
    INIT_WND(&w, row, col, rows, cols, 0);
    w.scroll = scroll;
    w.reg_rows = reg_rows;
    return WM__ATTACH(&w, s, com->base_scope);
  }
  // The keymap name is ten bytes without an end mark, which "DATA ENTRY" fills exactly; a shorter
  // name needs blanks. With a null physical surface only the message and status lines have
  // anything to show.
  static show_blk block(srf *p, u8 mode, srf *l = nullptr) {
    show_blk sb{};
    sb.mode = mode;
    std::memcpy(sb.keymap, "DATA ENTRY", 10);
    sb.phy = p;
    sb.log = l;
    return sb;
  }
};

// ---- Keymaps ----

TEST_F(WmScreen, KeymapsOfTheUserReplaceThoseForAllUsers) {
  keymap_file(INIT_DDFLTMAP_FDB, {keymap_record("VT100", "", "DATA ENTRY", 1, kEnter),
                                  keymap_record("VT100", "", "MENU ENTRY", 1, {{1, {0x170}}}),
                                  keymap_record("VT220", "", "DATA ENTRY", 1, {{2, {1}}})});
  // User ABC is the one screen_settings sets. Once that user has records for a mode, neither the
  // blank user's record here nor the delivered one may add to it.
  keymap_file(INIT_DKEYMAP_FDB,
              {keymap_record("VT100", "", "DATA ENTRY", 1, {{static_cast<i16>(kKeyEnter), {10}}}),
               keymap_record("VT100", "ABC", "DATA ENTRY", 1, {{static_cast<i16>(kKeyEnter), {0x10D, 0x10D}}}),
               keymap_record("VT100", "ABC", "DATA ENTRY", 2, {{-1, {5}}, {7, {9}}}),
               keymap_record("VT100", "ABC", "DATA ENTRY", 3, {{8, {11}}, {static_cast<i16>(kKeyEnd), {12}}})});
  u32 status = 0;
  ASSERT_EQ(wm_init(&status), 1) << status;
  // The user's records, in sequence order; a record whose first code is -1
  // gives nothing.
  const auto &de = term.keymaps["DATA ENTRY"];
  // One entry comes from sequence 1, none from sequence 2, where the -1 also suppresses code 7,
  // and two from sequence 3. The keys 13 and 10 given to Enter for all users are gone.
  ASSERT_EQ(de.size(), 3u);
  EXPECT_EQ(de[0].code, kKeyEnter);
  EXPECT_EQ(de[0].keys[0], 0x10D);
  EXPECT_EQ(de[0].keys[1], 0x10D);
  EXPECT_EQ(de[0].keys[2], kSeqEnd);
  EXPECT_EQ(de[1].code, 8);
  EXPECT_EQ(de[2].code, kKeyEnd);
  // A mode only the delivered records define stays as they define it.
  ASSERT_EQ(term.keymaps["MENU ENTRY"].size(), 1u);
  EXPECT_EQ(term.keymaps["MENU ENTRY"][0].keys[0], 0x170);
  // Each name once in the index, with the terminal's handle.
  TKEYMAP k{};
  std::memcpy(k.name, "MENU ENTRY", 10);
  auto *t = static_cast<TKEYMAP *>(velt::wmf::get(wm_x.tkeymap, 0, &k, sizeof k));
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->handle, term.handles["MENU ENTRY"]);
  // A show naming a keymap never compiled uses DATA ENTRY's.
  show_blk sb = block(nullptr, kShowRedraw);
  std::memcpy(sb.keymap, "NO SUCH   ", 10);
  wm_show(&sb, nullptr);
  EXPECT_EQ(velt::wm_s->tsb.keymap, term.handles["DATA ENTRY"]);
  std::memcpy(sb.keymap, "MENU ENTRY", 10);
  wm_show(&sb, nullptr);
  EXPECT_EQ(velt::wm_s->tsb.keymap, term.handles["MENU ENTRY"]);
}

TEST_F(WmScreen, KeymapRecordsThatWouldOverrunAreRefused) {
  std::vector<std::vector<u8>> recs{keymap_record("VT100", "", "DATA ENTRY", 1, kEnter)};
  // 1000 entries for one mode: more than the list holds with its end.
  for (u16 s = 1; s <= 100; ++s) {
    std::vector<entry> ten;
    for (i16 c = 0; c < 10; ++c) ten.push_back({c, {static_cast<u16>(s)}});
    recs.push_back(keymap_record("VT100", "", "MENU ENTRY", s, ten));
  }
  // A sequence of all 25 codes has no end mark: that entry alone goes.
  std::vector<u16> full(25, 0x41);
  recs.push_back(keymap_record("VT100", "", "OTHER MODE", 1, {{1, full}, {2, {0x42}}}));
  keymap_file(INIT_DDFLTMAP_FDB, recs);
  u32 status = 0;
  ASSERT_EQ(wm_init(&status), 1) << status;
  // The whole mode is dropped, not cut to what fits. count() is used because operator[] would
  // itself create the name.
  EXPECT_EQ(term.keymaps.count("MENU ENTRY"), 0u);
  ASSERT_EQ(term.keymaps["OTHER MODE"].size(), 1u);
  EXPECT_EQ(term.keymaps["OTHER MODE"][0].code, 2);
  EXPECT_EQ(term.keymaps["DATA ENTRY"].size(), 2u);
}

TEST_F(WmScreen, StartFailsWithoutKeymapsAndFinishesTheTerminal) {
  u32 status = 0;
  EXPECT_EQ(wm_init(&status), 0);  // no DFLTMAP file
  EXPECT_NE(status, 0u);
  EXPECT_EQ(term.finished, 1);
  // Now the file exists and suits the terminal, but it has no DATA ENTRY mode, so the start fails
  // with a status of its own.
  keymap_file(INIT_DDFLTMAP_FDB, {keymap_record("VT100", "", "MENU ENTRY", 1, kEnter)});
  EXPECT_EQ(wm_init(&status), 0);
  EXPECT_EQ(status, kWmNoKeymap);
  EXPECT_EQ(term.finished, 2);
  // A background run needs no keymap.
  com->background = 1;
  EXPECT_EQ(wm_init(&status), 1);
  com->background = 0;
}

TEST_F(WmScreen, AShowWithoutAKeymapEndsTheProgram) {
  // The start must pass although the terminal takes no keymap, so it runs as a background one. The
  // flag is cleared before the show, which then meets the missing keymap; EXPECT_EXIT runs it in a
  // child process, so the exit does not end the test run.
  term.refuse_keymaps = true;
  com->background = 1;
  start();
  com->background = 0;
  show_blk sb = block(nullptr, kShowRedraw | kShowInput);
  EXPECT_EXIT(wm_show(&sb, nullptr), testing::ExitedWithCode(velt::kExitShowNoKeymap),
              "Keymap Missing for this Terminal/User");
}

// ---- Status line ----

TEST_F(WmScreen, StatusLineColumns) {
  static const struct {
    i32 cols;
    const char *row;
  } cases[] = {
      // Texts of 8, 11 and 4 characters and a clock 8 wide: g = 11.
      {80, "DATABAS: DB1            APPLICATIO: APP 01           USR: USR"},
      // Too narrow for the texts: the four ids alone.
      {40, "DB1              APP01               USR"},
  };
  ut_cpy_fill(com->labels[kLblDatabase], "DATABAS:", 30);
  ut_cpy_fill(com->labels[kLblApplication], "APPLICATIO:", 30);
  ut_cpy_fill(com->labels[kLblUser], "USR:", 30);
  ut_cpy_fill(com->dflt_msk2, "04:03:02", 60);
  std::memcpy(com->db_id, "DB1", 3);
  std::memcpy(com->app_id, "APP", 3);
  std::memcpy(com->app_ver, "01", 2);
  std::memcpy(com->user_id, "USR", 3);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.cols);
    // The new width is set before the terminal is installed again and the window manager started
    // again, since the status line is laid out for the width found then.
    term.cols = c.cols;
    term.install();
    start();
    show_blk sb = block(nullptr, kShowRedraw);
    wm_show(&sb, nullptr);
    std::string want = c.row;
    // Pads the expected text to the full width, so anything left in the later columns, the clock's
    // included, fails the comparison.
    want.resize(static_cast<size_t>(c.cols), ' ');
    EXPECT_EQ(term.row_text(22), want);
  }
}

// ---- Screen update ----

TEST_F(WmScreen, OnlyChangedLinesAreSent) {
  start();
  srf *p = surface();
  // The window covers rows 3 to 6 and columns 5 to 24 and holds regions of one row, so four writes
  // fill it. Column 5 is index 4 in the row texts below.
  reg *w = window(p, 3, 5, 4, 20, 1, 1);
  for (const char *t : {"one", "two", "three", "four"}) {
    std::string line(20, ' ');
    line.replace(0, std::strlen(t), t);
    ASSERT_TRUE(wm_write_reg(w, line.c_str(), nullptr, nullptr));
  }
  show_blk sb = block(p, kShowRedraw);
  wm_show(&sb, nullptr);
  EXPECT_EQ(term.row_text(3).substr(4, 5), "one  ");
  EXPECT_EQ(term.row_text(6).substr(4, 5), "four ");
  // Nothing changed: only the status and message lines go again.
  term.clear_counts();
  wm_show(&sb, nullptr);
  EXPECT_EQ(term.lines, (std::vector<i32>{22, 23}));
  EXPECT_TRUE(term.scrolls.empty());
  // A fifth region pushes the first out: one scroll up, one new row.
  w->min_rows = 1;  // the new region must show
  std::string five(20, ' ');
  five.replace(0, 4, "five");
  ASSERT_TRUE(wm_write_reg(w, five.c_str(), nullptr, nullptr));
  term.clear_counts();
  wm_show(&sb, nullptr);
  ASSERT_EQ(term.scrolls.size(), 1u);
  EXPECT_EQ(term.scrolls[0].dir, kScrollUp);
  EXPECT_EQ(term.scrolls[0].count, 1);
  // The scroll brings "two", "three" and "four" to their new rows without sending them; only the
  // row it frees at the bottom, 6, is sent, besides the two lines every redraw refreshes.
  EXPECT_EQ(term.lines, (std::vector<i32>{6, 22, 23}));
  for (i32 r = 3; r <= 6; ++r)
    EXPECT_EQ(term.row_text(r).substr(4, 5), std::string(r == 3   ? "two  "
                                                         : r == 4 ? "three"
                                                         : r == 5 ? "four "
                                                                  : "five "));
}

TEST_F(WmScreen, MessageLineShowsTheFirstMessageAndTheMarker) {
  start();
  arb *list = create_list(80, com->base_scope);
  add_msg(list, 1, 1);
  show_blk sb = block(nullptr, kShowRedraw);
  wm_show(&sb, list);
  // The line's item centres what it shows.
  EXPECT_EQ(trimmed_row(term.row_text(23)), "ERROR - 1");
  add_msg(list, 2, 2);
  wm_show(&sb, list);
  EXPECT_EQ(trimmed_row(term.row_text(23)), "ERROR - 1 (MORE)");
}

// ---- The show ----

class WmShow : public WmScreen {
 protected:
  srf *p = nullptr;
  reg *w = nullptr;
  char *name = nullptr, *date = nullptr;
  u8 *changed = nullptr;

  void SetUp() override {
    WmScreen::SetUp();
    start();
    p = surface();
    w = window(p, 2, 2, 3, 40);
    ASSERT_TRUE(wm_write_reg(w, nullptr, nullptr, nullptr));
    // One block holds it all: name at 0, date at 16, the change mark at 32 and the two references
    // from 40. The items keep addresses into it after SetUp returns, so none of this may live on
    // the stack.
    auto *mem = static_cast<char *>(velt::region_static_alloc(64));
    name = mem, date = mem + 16;
    changed = reinterpret_cast<u8 *>(mem + 32);
    auto *refs = reinterpret_cast<ref32<void> *>(mem + 40);
    std::memset(mem, ' ', 32);
    *changed = 0;
    refs[0] = name;
    refs[1] = date;
    itm a;
    ALPHA_PREP(&a);
    SET_ITM(&a, 10, 1, &refs[0]);
    a.cnv.int_ind = 1;
    a.chg_ind = changed;
    // Items go into the region the window's reg_no names, so it must be set before the inserts.
    w->reg_no = 1;
    ASSERT_TRUE(wm_insert_itm(w, &a, 3, 0xFFFF, 0));
    itm b;
    ASSERT_TRUE(date_item(&b, 2, 1, &refs[1]));
    ASSERT_TRUE(wm_insert_itm(w, &b, 3, 0xFFFF, 0));
  }

  // Takes a position inside the window, counted from 1, finds the text region there and then the
  // item covering that place. It gives 0 for an item without attributes and also where there is no
  // item.
  u32 attr_at(i32 row, i32 col) {
    wreg_pos at;
    find_wreg(&at, ut_point{row, col}, w);
    TCHR *c = find_tchr(w, at.t, ut_point{at.row, at.col});
    return c != nullptr ? c->attr : 0;
  }
};

TEST_F(WmShow, TypedTextIsConvertedOnEnter) {
  // The script counts in screen positions: the window starts at row 2, column 2, so this is the
  // name item at row 1, column 1 of the region. The date item one row lower is reached at screen
  // row 3.
  term.script = {{2, 2, "hello", kKeyEnter}};
  show_blk sb = block(p, kShowRedraw | kShowInput);
  EXPECT_EQ(wm_show(&sb, nullptr), 1);
  EXPECT_EQ(sb.key, kKeyEnter);
  EXPECT_EQ(std::string(name, 10), "hello     ");
  EXPECT_EQ(*changed, 2);
  EXPECT_EQ(sb.curs_mode, kSrfPhysical);
  EXPECT_EQ(sb.curs.curs_reg.get(), w);
}

TEST_F(WmShow, AnInvalidDateKeepsTheShowUntilItConverts) {
  // The first Enter does not end the show, because the date fails to convert; the second answer is
  // used up by the same wm_show call.
  term.script = {{3, 2, "99/99/2020", kKeyEnter}, {3, 2, "05/06/2020", kKeyEnter}};
  show_blk sb = block(p, kShowRedraw | kShowInput);
  EXPECT_EQ(wm_show(&sb, nullptr), 1);
  EXPECT_TRUE(term.script.empty());
  // The second show beeped and showed the conversion error.
  ASSERT_GE(term.modes.size(), 2u);
  EXPECT_TRUE(term.modes[1] & kShowBeep);
  EXPECT_EQ(sb.key, kKeyEnter);
  EXPECT_EQ(std::string(date, 10), "05/06/2020");
  EXPECT_EQ(attr_at(2, 1) & kAttrBadCnv, 0u);
}

TEST_F(WmShow, CancelLeavesWithTheItemMarked) {
  // The second answer types nothing and leaves the bad date standing. Cancel ends the show all the
  // same, with the item still marked and its error on the message line.
  term.script = {{3, 2, "99/99/2020", kKeyEnter}, {3, 2, "", kKeyCancel}};
  show_blk sb = block(p, kShowRedraw | kShowInput);
  EXPECT_EQ(wm_show(&sb, nullptr), 1);
  EXPECT_EQ(sb.key, kKeyCancel);
  EXPECT_NE(attr_at(2, 1) & kAttrBadCnv, 0u);
  EXPECT_EQ(trimmed_row(term.row_text(23)), "ERROR - 102540");
}

TEST_F(WmShow, RedisplayFoldsBlankRuns) {
  // Redisplay converts and shows the item again but does not return to the caller, so a second
  // answer is needed to end the show.
  term.script = {{2, 2, "a  b   c", kKeyRedisplay}, {2, 2, "", kKeyEnter}};
  show_blk sb = block(p, kShowRedraw | kShowInput);
  wm_show(&sb, nullptr);
  EXPECT_EQ(std::string(name, 10), "a b c     ");
  EXPECT_EQ(term.row_text(2).substr(1, 10), "a b c     ");
}

TEST_F(WmScreen, PanKeys) {
  start();
  srf *p = surface(21, 80);
  srf *l = surface(100, 200);
  // It ends at 35 + 6 - 1 = 40. Panning to the bottom by -20 puts that row on screen row 20.
  // Likewise the other window ends at column 150 + 10 - 1 = 159, which a pan of -80 puts on column
  // 79.
  window(l, 35, 1, 6, 10);  // lowest window ends at row 40
  window(l, 1, 150, 2, 10);
  static const struct {
    u8 pan_ctl;
    u16 key;
    i32 row, col;
  } cases[] = {
      {1, kKeyPanBottom, -20, 0},     {1, kKeyPanRightMargin, 0, -80},
      {1, kKeyPanDownScreen, -12, 0}, {1, kKeyPanUpOne, 0, 0},  // never above 0
      {3, kKeyPanBottom, 0, 0},                                 // vertical panning off
      {0, kKeyPanBottom, 0, 0},                                 // panning off
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.key);
    // The pan stays on the surface from one show to the next, so each case must start again from
    // the top left corner.
    l->pan_row = l->pan_col = 0;
    com->pan_ctl = c.pan_ctl;
    term.script = {{1, 1, "", c.key}};
    show_blk sb = block(p, kShowRedraw | kShowInput, l);
    wm_show(&sb, nullptr);
    EXPECT_EQ(sb.key, c.key);  // returned to the caller like any other key
    EXPECT_EQ(l->pan_row, c.row);
    EXPECT_EQ(l->pan_col, c.col);
  }
}

// Compare mode answers whether rows 1 to 21 differ from the copy the last
// show that asked to keep one took when its key ended the input; with no
// copy kept yet the screen has changed.
TEST_F(WmScreen, CompareModeReturnsTheTerminalsAnswer) {
  start();
  show_blk cmp = block(nullptr, kShowCompare);
  EXPECT_EQ(wm_show(&cmp, nullptr), 1);
  EXPECT_EQ(term.modes.back(), kShowCompare);
  term.script.push_back({0, 0, "", kKeyEnter});
  tshow_blk in{};
  in.mode = kShowInput | kShowKeep;
  // Calls the terminal directly, without the window manager, to have it keep a copy of the screen
  // as it stands.
  headless::ops().show(&in);
  EXPECT_EQ(wm_show(&cmp, nullptr), 0);
  // Writes three characters at column 5 straight to the terminal, so its contents change without
  // the window manager having drawn anything.
  const auto put = [&](i32 row) {
    const tline l{3, "abc", row, 5, nullptr, 0};
    headless::ops().upd_scr(nullptr, &l);
  };
  put(22);  // the message and status rows do not count
  EXPECT_EQ(wm_show(&cmp, nullptr), 0);
  put(21);
  EXPECT_EQ(wm_show(&cmp, nullptr), 1);
}

TEST_F(WmScreen, StatusWindowsAfterTheFirstShow) {
  start();
  len_str t{4, 0, nullptr};
  auto *text = static_cast<char *>(velt::region_static_alloc(4));
  std::memcpy(text, "WAIT", 4);
  t.str = text;
  EXPECT_EQ(wm_add_stat(&t), nullptr);  // the screen has not been shown
  show_blk sb = block(nullptr, kShowRedraw);
  wm_show(&sb, nullptr);
  reg *w = wm_add_stat(&t);
  ASSERT_NE(w, nullptr);
  // The text is centred: (80 - 4) / 2 = 38 blanks come before it.
  EXPECT_EQ(term.row_text(24).substr(38, 4), "WAIT");
  wm_del_stat(w);
  EXPECT_EQ(term.row_text(24), std::string(80, ' '));
  // The native files' status line goes through the same window.
  velt::wm_stat_line("lock held by USR");
  EXPECT_NE(term.row_text(24).find("lock held by USR"), std::string::npos);
  velt::wm_stat_line(nullptr);
  EXPECT_EQ(term.row_text(24), std::string(80, ' '));
}

TEST_F(WmScreen, TheSystemErrorWindowAnswersContinueOrCancel) {
  start();
  show_blk sb = block(nullptr, kShowRedraw);
  wm_show(&sb, nullptr);
  std::snprintf(ut_dbg, sizeof ut_dbg, "%s", "something broke");
  // A conversion error of the show under the window.
  arb *errs = velt::wm_s->cnv_errs;
  ASSERT_NE(errs, nullptr);
  add_msg(errs, 102540, 1);
  // End is no answer to this window, so it asks again and takes the Enter, which returns 1 for
  // continue; Cancel returns 0 further down.
  term.script = {{1, 1, "", kKeyEnd}, {1, 1, "", kKeyEnter}};
  EXPECT_EQ(velt::sys_err_window("TST", 42), 1);
  EXPECT_TRUE(term.script.empty());
  // The window's own show left that error alone.
  EXPECT_EQ(velt::wm_s->cnv_errs, errs);
  // Reads the list again from its first record, which must still be the one added before the
  // window was shown.
  errs->key_num = 0;
  errs->options = kAoFirst;
  ASSERT_TRUE(fm_start(errs));
  errs->options = kAoFast;
  EXPECT_TRUE(fm_rdnxt(errs)) << errs->status;
  term.script = {{1, 1, "", kKeyCancel}};
  EXPECT_EQ(velt::sys_err_window("TST", 42), 0);
  // With no answer the window gives up and the message box reports.
  EXPECT_EQ(velt::sys_err_window("TST", 42), -1);
}

}  // namespace
