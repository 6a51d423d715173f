// Alpha conversion: masks, alignment and fill, token fields, field
// translation and word wrap, as golden displays and stored values.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/com.h"
#include "core/ut.h"
#include "types/cnv.h"

namespace {

// The one-byte paragraph mark as a string, so that the cases can join it to their text with +; in
// the wrap tests it ends a row early.
const std::string kPara(1, static_cast<char>(0xB6));

// An alpha field on an image item: its element, item, stored value and
// display (pitch = columns), compiled.
struct spec {
  // With cols 0 the item gives no width, so alpha_size takes it from the text: len 10 in 1 row
  // shows 10 columns, and a token field shows token_width columns instead.
  u16 len = 10;
  i32 rows = 1, cols = 0;
  u8 case_code = 0;
  char fill = ' ';
  const char *mask = "";
  bool wrap = false;
  bool input = true;
  u8 type = ET_ALP;
  u16 token_width = 0;
};

// The block keeps the addresses of value_ref and dspl, which lie inside this object, so a field
// must stay where it was built: a copy's block would still point into the first one.
struct field {
  DELEM d;
  u8 item[item::kLen] = {};
  // store() and the converters write here without asking for its size, so a test's len must stay
  // within 72; the longest used is 60.
  char value[72];
  char guard = '#';  // the byte behind the value: never written
  // Compiling sets int_ind, which makes int_addr the place of a ref32 and not of the value itself;
  // this is that extra step.
  ref32<void> value_ref;
  char dspl[256];
  cnv_blk b;
  u8 ok;

  explicit field(const spec &s) {
    std::memset(static_cast<void *>(&d), 0, sizeof d);
    INIT_ALP_DELEM(&d, s.len);
    // Set after INIT_ALP_DELEM, so that the spec's type, alignment and fill stand over whatever
    // the macro put there.
    d.elem_type = s.type;
    d.alignment = s.case_code;
    d.fill_char = s.fill;
    d.wrap_flag = s.wrap ? '1' : '0';
    // Any length but 0 makes cv_bld_sitm build a token field: its type becomes alpha, and the
    // value holds the token's text unless the element is ET_BIN, where it holds the id.
    d.token_len = s.token_width;
    ut_cpy_fill(d.elem_msk, s.mask, kMaskLen);
    ut_cpy_fill(d.base_name, "COLOURS", sizeof d.base_name);
    // Kind 1 counts as input. Kind 3 does not, and for an alpha element that sets hide_marks,
    // which the display-only wrap case needs.
    item[item::kKind] = s.input ? 1 : 3;
    velt::put_u32le(item + item::kRow, 1);
    velt::put_u32le(item + item::kCol, 1);
    velt::put_u32le(item + item::kRows, static_cast<u32>(s.rows));
    velt::put_u32le(item + item::kCols, static_cast<u32>(s.cols));
    std::memcpy(item + item::kApp, "APP", 3);
    sitm si;
    // cv_bld_sitm reads the row and column before it resets the descriptor, so they need a value
    // even though the item's own replace them here.
    si.row = si.col = 0;
    cv_bld_sitm(&si, &d, item, "APP", "01");
    // Without an area nothing limits the width and the pitch equals the columns, so the rows lie
    // directly behind each other in dspl.
    ok = cv_cmpl(&b, &si, nullptr);
    std::memset(value, ' ', sizeof value);
    std::memset(dspl, ' ', sizeof dspl);
    value_ref = value;
    // The addresses have to come after cv_cmpl, which zeroes the whole block. The display is one
    // plain buffer, the value is reached through value_ref.
    b.int_addr = &value_ref;
    b.dspl = dspl;
  }

  // The display rows joined by '|'.
  std::string shown() const {
    // Takes cols characters from each row start, pitch apart: two rows of 4 holding 12-34-56 come
    // out as 12-3|4-56.
    std::string s;
    for (u32 r = 0; r < b.rows; ++r) s += (r ? "|" : "") + std::string(dspl + r * b.pitch, b.cols);
    return s;
  }
  // Replaces the whole display, so an empty text is a blank entry. A '|' goes to the start of the
  // next row; the text has to fit the buffer, as nothing checks it.
  void type(const std::string &rows) {
    std::memset(dspl, ' ', sizeof dspl);
    u32 r = 0, c = 0;
    for (char ch : rows) {
      if (ch == '|') {
        ++r, c = 0;
        continue;
      }
      // A text longer than the pitch simply runs on into the next row, since c is not wrapped. The
      // wrap tests use this to cover several rows with one string.
      dspl[r * b.pitch + c++] = ch;
    }
  }
  // Exactly int_len bytes, trailing blanks included, so the expected texts must be padded to the
  // field length.
  std::string stored() const { return std::string(value, b.int_len); }
  // Blanks the field first, so a shorter text is blank-padded and an empty one clears the value.
  // The text must not be longer than int_len.
  void store(const std::string &text) {
    std::memset(value, ' ', b.int_len);
    std::memcpy(value, text.data(), text.size());
  }
};

// The text must not be longer than n: the subtraction is unsigned and would wrap to a huge count.
std::string pad(const std::string &s, size_t n) { return s + std::string(n - s.size(), ' '); }

TEST(AlphaMask, TypedTextKeepsItsLiteralsBothWays) {
  field f({.len = 14, .mask = "(###) ###-####"});
  ASSERT_EQ(f.ok, 1);
  EXPECT_EQ(f.b.cols, 14u);
  f.type("(555) 123-4567");
  ASSERT_EQ(cv_etoi(&f.b), 1);
  EXPECT_EQ(f.stored(), "(555) 123-4567");
  // Blanking the display first proves that the text shown next comes from the stored value and not
  // from what was typed.
  f.type("");
  ASSERT_EQ(cv_itoe(&f.b), 1);
  EXPECT_EQ(f.shown(), "(555) 123-4567");
}

// The mask runs over the area in reading order and does not start again on each row: its fifth
// character, the 4, opens the second row.
TEST(AlphaMask, LongerThanTheRowContinuesOnTheNext) {
  field f({.len = 8, .rows = 2, .cols = 4, .mask = "##-##-##"});
  f.store("12-34-56");
  ASSERT_EQ(cv_itoe(&f.b), 1);
  EXPECT_EQ(f.shown(), "12-3|4-56");
  // Only the value is cleared. The display still holds 12-3|4-56, so the next conversion has to
  // join the two rows again.
  f.store("");
  ASSERT_EQ(cv_etoi(&f.b), 1);
  EXPECT_EQ(f.stored(), "12-34-56");
}

// The display has 14 columns and the value 10 bytes. The first ten characters end at the hyphen,
// and the digits 4567 must not turn up behind them.
TEST(AlphaMask, NeverWritesPastAShorterField) {
  field f({.len = 10, .cols = 14, .mask = "(###) ###-####"});
  f.type("(555) 123-4567");
  ASSERT_EQ(cv_etoi(&f.b), 1);
  EXPECT_EQ(f.stored(), "(555) 123-");
  EXPECT_EQ(std::string(f.value + 10, 4), "    ");
  EXPECT_EQ(f.guard, '#');
}

// Mode 3 of clear_ext puts question marks in the placeholders and keeps the mask's literals; mode
// 2 blanks the literals too. The escaped question marks in the expected text keep it from being
// read as trigraphs.
TEST(AlphaMask, NoValueShowsQuestionMarksAroundTheLiterals) {
  field f({.len = 14, .mask = "(###) ###-####"});
  clear_ext(&f.b, 3);
  // The blank of the mask is a placeholder too.
  EXPECT_EQ(f.shown(), "(\?\?\?)\?\?\?\?-\?\?\?\?");
  clear_ext(&f.b, 2);
  EXPECT_EQ(f.shown(), pad("", 14));
}

// Stored value -> display for each alignment, with the fill character.
TEST(AlphaAlign, GoldenDisplays) {
  // The spare columns decide each result. ABC centred in 8 leaves 5, split 3 and 2. X Y Z spread
  // over 10 leaves 5 for two gaps, which grow by 3 and 2 to four and three blanks.
  static const struct {
    u8 case_code;
    char fill;
    u16 len;
    const char *stored;
    const char *shown;
  } cases[] = {
      {3, '*', 10, "ABC", "*******ABC"},    // right, fill before the text
      {3, ' ', 10, "ABC", "       ABC"},    // right
      {4, ' ', 8, "ABC", "   ABC  "},       // centre: the odd blank on the left
      {4, '-', 8, "ABC", "---ABC--"},       // centre fills both sides
      {2, ' ', 10, "X Y Z", "X    Y   Z"},  // spread: the first gap gets the extra blank
      {2, ' ', 10, "XYZ", "XYZ       "},    // spread without blanks: as it is
      {1, '.', 10, "  AB", "AB........"},   // left: leading blanks go, fill after
      {0, '.', 10, "  AB", "..AB......"},   // as entered: leading blanks kept, filled
  };
  for (const auto &c : cases) {
    // No columns are given, so the display is as wide as the field and each expected text has
    // exactly len characters.
    field f({.len = c.len, .case_code = c.case_code, .fill = c.fill});
    f.store(c.stored);
    ASSERT_EQ(cv_itoe(&f.b), 1);
    EXPECT_EQ(f.shown(), c.shown) << c.case_code << " '" << c.stored << "'";
  }
}

// The fill is stored along with the text. Shown again, the value already takes all 10 columns, so
// no second fill is added.
TEST(AlphaAlign, RightAlignedFillRoundTrips) {
  field f({.len = 10, .case_code = 3, .fill = '*'});
  f.type("*******ABC");
  ASSERT_EQ(cv_etoi(&f.b), 1);
  EXPECT_EQ(f.stored(), "*******ABC");
  f.type("");
  ASSERT_EQ(cv_itoe(&f.b), 1);
  EXPECT_EQ(f.shown(), "*******ABC");
}

TEST(AlphaAlign, ADisplayOfFillIsNotBlankInput) {
  field f({.len = 10, .case_code = 3, .fill = '*'});
  f.type("**********");
  // bld_buf answers 0 when there is text and 2 for blank input. From ten stars it keeps a single
  // one, and right alignment with '*' as the fill makes that ten again in the stored value.
  ASSERT_EQ(bld_buf(&f.b, 1), 0u);
  EXPECT_EQ(std::string(cv_buf.ptr, cv_buf.len), pad("*", 10));
  ASSERT_EQ(cv_etoi(&f.b), 1);
  EXPECT_EQ(f.stored(), "**********");
  // A blank display is blank input: the field stays blank.
  f.type("");
  EXPECT_EQ(bld_buf(&f.b, 1), 2u);
  ASSERT_EQ(cv_etoi(&f.b), 1);
  EXPECT_EQ(f.stored(), pad("", 10));
}

// A display shorter than the field's area (a literal's text): the
// characters past the display length read as blanks, whatever stands there.
TEST(AlphaAlign, TextPastTheDisplayLengthReadsAsBlanks) {
  const std::string lit = "SE FIXTURE  ABCDEFGHIJ";  // 22 characters
  struct {
    spec s;
    std::string want;
  } cases[] = {
      {{.len = 30}, pad(lit, 30)},
      {{.len = 30, .case_code = 3}, std::string(8, ' ') + lit},
      {{.len = 30, .case_code = 3, .fill = '*'}, std::string(8, '*') + lit},
      {{.len = 30, .rows = 2, .cols = 15}, pad(lit, 30)},
  };
  for (auto &c : cases) {
    field f(c.s);
    ASSERT_EQ(f.ok, 1);
    // The x stands in every place outside the literal, so any character read past dspl_len would
    // show up in the stored value.
    std::memset(f.dspl, 'x', sizeof f.dspl);
    // Places the literal by row and column. With 15 columns character 15, the D, becomes the first
    // one of the second row.
    for (u32 k = 0; k < lit.size(); ++k) f.dspl[k / f.b.cols * f.b.pitch + k % f.b.cols] = lit[k];
    // Compiling set the length to the full 30 of the area, so it can only be shortened to 22
    // afterwards.
    f.b.dspl_len = static_cast<u16>(lit.size());
    ASSERT_EQ(cv_etoi(&f.b), 1);
    EXPECT_EQ(f.stored(), c.want) << f.b.rows << "x" << f.b.cols << " align " << int(c.s.case_code);
  }
}

// Alignment works on the 12 places of the area, not row by row and not on the 10 bytes stored: 7
// characters leave 5 blanks, all in front when right aligned and all behind when as entered.
TEST(AlphaAlign, SeveralRowsPlaceTheTextOverTheWholeArea) {
  field f({.len = 10, .rows = 2, .cols = 6, .case_code = 3});
  f.store("ABCDEFG");
  ASSERT_EQ(cv_itoe(&f.b), 1);
  EXPECT_EQ(f.shown(), "     A|BCDEFG");
  field g({.len = 10, .rows = 2, .cols = 6});
  g.store("ABCDEFG");
  ASSERT_EQ(cv_itoe(&g.b), 1);
  EXPECT_EQ(g.shown(), "ABCDEF|G     ");
}

// ---- Token fields -----------------------------------------------------------

constexpr u16 kGroup = 7;

// Stands in for the token cache with two kinds of lookup. A null text asks by number, passed in
// len_or_number. Otherwise the text is sought, either exactly or as the first token not below it.
const cv_token_rec *fake_token(u16 grp, const char *text, u32 len_or_number, u8 exact) {
  static const struct {
    i32 number;
    const char *text;
  } tokens[] = {{1, "ALPHA"}, {2, "BETA"}};
  // Static so that the returned pointer outlives the call; the next lookup overwrites it.
  static cv_token_rec rec;
  rec = {};
  rec.grp = grp;
  std::memset(rec.text, ' ', sizeof rec.text);
  if (text == nullptr) {
    rec.number = static_cast<i32>(len_or_number);
    // Number -1 is the blank token: it is found in any group, with its text left blank.
    if (rec.number == -1) return &rec;
    for (const auto &t : tokens)
      if (grp == kGroup && t.number == rec.number) return std::memcpy(rec.text, t.text, std::strlen(t.text)), &rec;
    return nullptr;
  }
  std::memcpy(rec.text, text, len_or_number < 30 ? len_or_number : 30);
  // Blank text gives the blank token in both the exact and the nearest search, before the group is
  // looked at.
  if (ut_is_all(rec.text, ' ', 30)) return rec.number = -1, &rec;
  const std::string key(rec.text, 30);
  for (const auto &t : tokens) {
    const std::string tok = pad(t.text, 30);
    // The table is in ascending order, so the first token not below the key is the nearest. BET
    // padded with blanks sorts after ALPHA and before BETA, which gives BETA.
    if (grp == kGroup && (exact ? tok == key : tok >= key)) {
      rec.number = t.number;
      std::memcpy(rec.text, tok.data(), 30);
      return &rec;
    }
  }
  if (exact) return nullptr;
  // Past the group's last token the cache reads on into the next group.
  rec.grp = static_cast<u16>(grp + 1);
  // A converter that took this number without comparing the group would store 1 for ZZZ, where the
  // test wants -1.
  rec.number = 1;
  std::memcpy(rec.text, "OTHER", 5);
  return &rec;
}

// Installs the fake lookup for one test. The hook is global, and the destructor clears it even
// when an ASSERT leaves the test early, so the test without a cache finds none.
struct token_cache {
  token_cache() { velt::cv_get_token_point = fake_token; }
  ~token_cache() { velt::cv_get_token_point = nullptr; }
};

TEST(AlphaToken, FieldOfIdsShowsTextAndStoresTheId) {
  token_cache cache;
  field f({.len = 2, .type = ET_BIN, .token_width = 10});
  ASSERT_EQ(f.ok, 1);
  EXPECT_EQ(f.b.cols, 10u);
  // Compiling leaves only the marker 1 here, and the real number comes from loading the group,
  // which this test does not do.
  f.b.sec.alp.token_grp = kGroup;
  static const struct {
    const char *typed;
    i32 id;
    const char *shown;
  } cases[] = {
      {"BET", 2, "BETA      "},  // the first token not below the text
      {"ALPHA", 1, "ALPHA     "},
      {"ZZZ", -1, "          "},  // no token of the group: the blank token
      {"", -1, "          "},
  };
  for (const auto &c : cases) {
    f.type(c.typed);
    ASSERT_EQ(cv_etoi(&f.b), 1) << c.typed;
    // The id is two bytes, low byte first; the signed cast turns 0xFFFF into the -1 of the blank
    // token.
    EXPECT_EQ(static_cast<i16>(velt::get_u16le(f.value)), c.id) << c.typed;
    f.type("xxxxxxxxxx");
    ASSERT_EQ(cv_itoe(&f.b), 1);
    EXPECT_EQ(f.shown(), c.shown) << c.typed;
  }
  // An id that is no token of the group has no value.
  velt::put_u16le(f.value, 9);
  ASSERT_EQ(cv_itoe(&f.b), 1);
  EXPECT_EQ(f.shown(), std::string(10, '?'));
}

TEST(AlphaToken, FieldThatKeepsTheTextAcceptsOnlyItsTokens) {
  token_cache cache;
  field f({.len = 10, .token_width = 10});
  ASSERT_EQ(f.ok, 1);
  // An alpha element keeps the token's text as its value, unlike the ET_BIN field above, which
  // keeps the id.
  EXPECT_EQ(f.b.sec.alp.token_text, 1);
  f.b.sec.alp.token_grp = kGroup;
  f.type("BETA");
  EXPECT_EQ(cv_etoi(&f.b), 1);
  EXPECT_EQ(f.stored(), "BETA      ");
  f.type("GAMMA");
  EXPECT_EQ(cv_etoi(&f.b), 0);
  EXPECT_EQ(f.b.status, kCvToken);
  // The refused text is in the field all the same, so after a result of 0 the old value is gone.
  EXPECT_EQ(f.stored(), "GAMMA     ");
}

TEST(AlphaToken, TokenTextStaysInsideTheField) {
  token_cache cache;
  field f({.len = 4, .type = ET_BIN, .token_width = 10});
  f.b.sec.alp.token_grp = kGroup;
  // Makes the input store the text of the token found instead of its id. ALP finds ALPHA, of which
  // four bytes fit; the # signs behind them must survive.
  f.b.token_as_text = 1;
  std::memset(f.value, '#', sizeof f.value);
  f.type("ALP");
  ASSERT_EQ(cv_etoi(&f.b), 1);
  EXPECT_EQ(std::string(f.value, 6), "ALPH##");
}

// No token_cache object here, so the lookup hook is null. Text then stores -1, in one byte 0xFF,
// and even that id shows question marks, where with a cache it would show blanks.
TEST(AlphaToken, WithoutATokenCacheNothingIsFound) {
  field f({.len = 1, .type = ET_BIN, .token_width = 10});
  f.type("ALPHA");
  ASSERT_EQ(cv_etoi(&f.b), 1);
  EXPECT_EQ(static_cast<u8>(f.value[0]), 0xFF);
  for (char id : {'\xFF', '\x01'}) {
    f.value[0] = id;
    ASSERT_EQ(cv_itoe(&f.b), 1);
    EXPECT_EQ(f.shown(), std::string(10, '?'));
  }
}

// ---- Field translation --------------------------------------------------------

std::string g_xlate;

u8 fake_xlate(const char *base, const char *derived, char *text, u32 len, const char *, const char *, const char *fld,
              const char *func, u8 kind) {
  // Logged before the text is changed, so each entry shows what came in. The names are cut to
  // fixed lengths and not read up to a terminator.
  g_xlate += std::string(func, 4) + " " + std::string(base, 3) + ">" + std::string(derived, 3) + " " +
             std::string(fld, 4) + " " + std::to_string(kind) + " " + std::string(text, len) + ";";
  // Swapping a and A is its own inverse, so input turns abc into Abc and output turns it back.
  for (u32 i = 0; i < len; ++i) text[i] = static_cast<char>(text[i] == 'a' ? 'A' : text[i] == 'A' ? 'a' : text[i]);
  return 1;
}

TEST(AlphaTranslate, InputAndOutputGoThroughTheTranslation) {
  velt::fm_xlate_fld_point = fake_xlate;
  g_xlate.clear();
  field f({.len = 6});
  // cv_set_xlate copies the full size of each target, hence the name padded with blanks. It does
  // not set xl_lang, which the next line fills.
  cv_set_xlate(&f.b, "ENG", "APP", "01", "NAME                  ", 1);
  std::memcpy(f.b.sec.alp.xl_lang, "FRE", 3);
  f.type("abc");
  ASSERT_EQ(cv_etoi(&f.b), 1);
  EXPECT_EQ(f.stored(), "Abc   ");
  ASSERT_EQ(cv_itoe(&f.b), 1);
  EXPECT_EQ(f.shown(), "abc   ");
  EXPECT_EQ(g_xlate, "DTOB ENG>FRE NAME 1 abc   ;BTOD ENG>FRE NAME 1 Abc   ;");
  velt::fm_xlate_fld_point = nullptr;
}

// The translation process may convert fields of its own, which regrows the
// shared work buffer under the text being translated.
u8 nested_xlate(const char *, const char *, char *text, u32 len, const char *, const char *, const char *, const char *,
                u8) {
  // 60 characters against the 4 of the outer field, so that this conversion needs a larger work
  // buffer than the one in use.
  field other({.len = 60, .rows = 1, .cols = 60});
  other.store("a longer text than the field being translated");
  cv_itoe(&other.b);
  // Writes through the pointer received before the nested conversion, so that text must still be
  // in place after the shared buffer has moved.
  std::memset(text, 'T', len);
  return 1;
}

TEST(AlphaTranslate, TranslationThatConvertsFieldsOfItsOwn) {
  velt::fm_xlate_fld_point = nested_xlate;
  field f({.len = 4});
  cv_set_xlate(&f.b, "ENG", "APP", "01", "NAME                  ", 1);
  std::memcpy(f.b.sec.alp.xl_lang, "FRE", 3);
  f.store("abcd");
  ASSERT_EQ(cv_itoe(&f.b), 1);
  EXPECT_EQ(f.shown(), "TTTT");
  velt::fm_xlate_fld_point = nullptr;
}

// ---- Word wrap -------------------------------------------------------------------

TEST(AlphaWrap, GoldenDisplays) {
  // Each row is aligned by itself. In the spread case aaa bbb has 7 characters for 9 columns, so
  // its gap grows from one blank to three and the tenth column stays blank.
  static const struct {
    const char *name;
    spec s;
    std::string stored;
    std::string shown;
  } cases[] = {
      {"a paragraph mark ends the row early",
       {.len = 30, .rows = 3, .cols = 10, .wrap = true},
       "Hello" + kPara + "World again",
       "Hello" + kPara + "    |World     |again     "},
      {"display only: marks and join characters show as blanks",
       {.len = 30, .rows = 2, .cols = 12, .wrap = true, .input = false},
       "Hello_there" + kPara + "World",
       "Hello there |World       "},
      {"a word longer than the row is broken at the column width",
       {.len = 15, .rows = 3, .cols = 5, .wrap = true},
       "ABCDEFGHIJK",
       "ABCDE|FGHIJ|K    "},
      {"a word that ends the field", {.len = 8, .rows = 2, .cols = 5, .wrap = true}, "ABCDEFGH", "ABCDE|FGH  "},
      {"right aligned",
       {.len = 20, .rows = 2, .cols = 10, .case_code = 3, .wrap = true},
       "Hello World",
       "     Hello|     World"},
      {"centred",
       {.len = 20, .rows = 2, .cols = 10, .case_code = 4, .wrap = true},
       "Hello World",
       "   Hello  |   World  "},
      {"spread over one column less",
       {.len = 20, .rows = 2, .cols = 10, .case_code = 2, .wrap = true},
       "aaa bbb ccc ddd",
       "aaa   bbb |ccc   ddd "},
  };
  for (const auto &c : cases) {
    field f(c.s);
    ASSERT_EQ(f.ok, 1) << c.name;
    f.store(c.stored);
    // Old characters on the display: those that the conversion does not overwrite or blank would
    // show in the result.
    f.type("xxxxxxxxxxxxxxxxxxxxxx");
    ASSERT_EQ(cv_itoe(&f.b), 1) << c.name;
    EXPECT_EQ(f.shown(), c.shown) << c.name;
  }
}

// The blanks around the mark are dropped on input, since the mark already separates the words, and
// the display then pads the rest of its row.
TEST(AlphaWrap, TypedParagraphsRoundTrip) {
  field f({.len = 20, .rows = 2, .cols = 10, .wrap = true});
  f.type("Hello  " + kPara + "  |World     ");
  ASSERT_EQ(cv_etoi(&f.b), 1);
  EXPECT_EQ(f.stored(), pad("Hello" + kPara + "World", 20));
  ASSERT_EQ(cv_itoe(&f.b), 1);
  EXPECT_EQ(f.shown(), "Hello" + kPara + "    |World     ");
}

TEST(AlphaWrap, RunsOfBlanksFoldToOne) {
  field f({.len = 20, .rows = 2, .cols = 10, .wrap = true});
  // The first row is full to its tenth column, so tw and o join into one word. The leading blanks
  // go and each run between words becomes one blank.
  f.type("  one   tw|o  three");
  ASSERT_EQ(bld_buf(&f.b, 1), 0u);
  EXPECT_EQ(std::string(cv_buf.ptr, cv_buf.len), pad("one two three", 20));
}

}  // namespace
