// Conversion blocks: sizing from ELEMENT and ITEM records, compile per type,
// the dispatch with its change report, field editing, and the logic and date
// converters behind the dispatch.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/com.h"
#include "core/ut.h"
#include "types/cnv.h"

namespace {

// A field of any type: element, optional item, stored value and display.
struct elem_field {
  // Descriptor handed to cv_bld_sitm. Tests change it between construction and compile(), since a
  // change made later has no effect on a block already compiled.
  DELEM d;
  u8 item[item::kLen] = {};
  bool on_item = false;
  u8 value[64];
  // The compiled block reaches its value through one pointer (int_ind is 1), so int_addr is set to
  // this reference and the reference to the value bytes.
  ref32<void> value_ref;
  char dspl[128];
  sitm s;
  cnv_blk b;

  // Dates take the component range hi..lo (century to day unless given).
  elem_field(u8 type, u16 len, const char *msk = "", const char *dspl_msk = "", u8 hi = 8, u8 lo = 5) {
    // Zeroed first so that members INIT_ALP_DELEM might leave alone hold no stack garbage.
    // INIT_ALP_DELEM sets up an alpha element, so the real type is put in after it.
    std::memset(static_cast<void *>(&d), 0, sizeof d);
    INIT_ALP_DELEM(&d, len);
    d.elem_type = type;
    // Components are numbered from 8 for the century down: 7 year, 6 month, 5 day, 4 hour, 3
    // minute, 2 second, 1 hundredths. The range 8..5 is thus a date without time, 8..1 a full time
    // stamp.
    d.hi_digits = hi;
    d.lo_digits = lo;
    ut_cpy_fill(d.elem_msk, msk, kMaskLen);
    ut_cpy_fill(d.elem_dspl_msk, dspl_msk, kMaskLen);
    std::memset(value, ' ', sizeof value);
    std::memset(dspl, ' ', sizeof dspl);
  }
  // Writes the counts as 32-bit little-endian values in the item record, so a negative one goes in
  // as its two's complement. It also switches later compile() calls from a null item to this
  // record.
  void set_item(i32 col, i32 rows, i32 cols, u8 kind = 1) {
    on_item = true;
    item[item::kKind] = kind;
    velt::put_u32le(item + item::kRow, 1);
    velt::put_u32le(item + item::kCol, static_cast<u32>(col));
    velt::put_u32le(item + item::kRows, static_cast<u32>(rows));
    velt::put_u32le(item + item::kCols, static_cast<u32>(cols));
  }
  // Can be called again after d or item changes, since it rebuilds both the screen item and the
  // block. The addresses are wired even when cv_cmpl refuses, so a test may still look at the
  // status.
  u8 compile(const cv_area *area = nullptr) {
    s.row = s.col = 0;
    cv_bld_sitm(&s, &d, on_item ? item : nullptr, "APP", "01");
    const u8 r = cv_cmpl(&b, &s, area);
    value_ref = value;
    b.int_addr = &value_ref;
    b.dspl = dspl;
    return r;
  }
  // The length comes from the block, so this needs a successful compile() and a display of at most
  // 128 characters. The largest sizing case has 65535 and is checked by its numbers alone.
  std::string shown() const { return std::string(dspl, b.dspl_len); }
  std::string stored() const { return std::string(reinterpret_cast<const char *>(value), b.int_len); }
  // Blanks the whole display buffer, beyond the field too, before the copy. An empty string
  // therefore clears the display; the text must fit the 128 bytes.
  void type(const std::string &t) {
    std::memset(dspl, ' ', sizeof dspl);
    std::memcpy(dspl, t.data(), t.size());
  }
};

// ---- Sizing ---------------------------------------------------------------------

TEST(CnvSize, AlphaFieldsFromElementAndItem) {
  // Stands for "no area at all", passed on as a null pointer. It can't be 0, because an area with
  // zero columns is a refused case of its own.
  constexpr i32 kNone = -1;
  static const struct {
    const char *name;
    u16 len, token_width;
    bool item;
    i32 col, rows, cols, area;
    // Column 75 of 80 leaves 80 - 75 + 1 = 6 columns. Ten characters over three rows need 4 each,
    // rounded up. The limit is 65535 positions: 255 x 257 just reaches it, 256 x 256 is one more.
    // The pitch is the area's width, or the field's own columns without an area.
    u32 want_rows, want_cols, want_pitch;  // 0 rows: refused
  } cases[] = {
      {"no item: one row of the field's length", 10, 0, false, 0, 0, 0, kNone, 1, 10, 10},
      {"nothing given on the item", 10, 0, true, 1, 0, 0, kNone, 1, 10, 10},
      {"column 75 of an 80-column area", 10, 0, true, 75, 0, 0, 80, 1, 6, 80},
      {"columns given stand", 10, 0, true, 1, item::kNotGiven, 4, kNone, 1, 4, 4},
      {"three rows of ten characters", 10, 0, true, 1, 3, 0, kNone, 3, 4, 4},
      {"rows given, cut at the area's edge", 10, 0, true, 79, 3, item::kNotGiven, 80, 3, 2, 80},
      {"both given: both taken", 10, 0, true, 1, 2, 7, 40, 2, 7, 40},
      {"a token element is as wide as its tokens", 2, 12, true, 1, 0, 0, kNone, 1, 12, 12},
      {"the largest display", 10, 0, true, 1, 255, 257, kNone, 255, 257, 257},
      {"column just beyond the area", 10, 0, true, 81, 0, 0, 80, 0, 0, 0},
      {"rows given, column far beyond the area", 10, 0, true, 85, 2, 0, 80, 0, 0, 0},
      {"negative rows", 10, 0, true, 1, -2, 0, kNone, 0, 0, 0},
      {"negative columns", 10, 0, true, 1, 1, -1, kNone, 0, 0, 0},
      {"rows x columns beyond 16 bits", 10, 0, true, 1, 300, 300, kNone, 0, 0, 0},
      {"one more than the largest display", 10, 0, true, 1, 256, 256, kNone, 0, 0, 0},
      {"an area without columns", 10, 0, true, 1, 2, 5, 0, 0, 0, 0},
      {"an empty field", 0, 0, false, 0, 0, 0, kNone, 0, 0, 0},
  };
  for (const auto &c : cases) {
    // A token width turns the case into a binary element. It still has to compile as ET_ALP,
    // because the display holds the token's text and not the number.
    elem_field f(c.token_width ? ET_BIN : ET_ALP, c.len);
    f.d.token_len = c.token_width;
    if (c.item) f.set_item(c.col, c.rows, c.cols);
    const cv_area area{24, c.area};
    const u8 ok = f.compile(c.area == kNone ? nullptr : &area);
    // A refusal is checked by its status alone, since the sizes of a refused block mean nothing.
    if (c.want_rows == 0) {
      EXPECT_EQ(ok, 0) << c.name;
      EXPECT_EQ(f.b.status, kCvItemSize) << c.name;
      continue;
    }
    ASSERT_EQ(ok, 1) << c.name;
    EXPECT_EQ(f.b.cnv_type, ET_ALP) << c.name;
    EXPECT_EQ(f.b.rows, c.want_rows) << c.name;
    EXPECT_EQ(f.b.cols, c.want_cols) << c.name;
    EXPECT_EQ(f.b.dspl_len, c.want_rows * c.want_cols) << c.name;
    EXPECT_EQ(f.b.pitch, c.want_pitch) << c.name;
    EXPECT_EQ(f.b.int_len, c.len) << c.name;
  }
}

// Pairs the result of cv_cmpl with the status it leaves: 1 goes with status 1, 0 with the reason
// for the refusal.
TEST(CnvCompile, PerElementType) {
  static const struct {
    u8 type;
    u32 status;  // 1: compiled
    u32 rows, cols;
  } cases[] = {
      {ET_LOG, 1, 1, 1},
      {ET_DATE_ALP, 1, 1, 10},
      {0, kCvTypeCmpl, 0, 0},
      {ET_ALP_NOCNV, kCvTypeCmpl, 0, 0},
      {ET_NONE, kCvTypeCmpl, 0, 0},
      {16, kCvTypeCmpl, 0, 0},
      {ET_BIN, kCvTypeCmpl, 0, 0},  // no numeric set-up in this program
  };
  for (const auto &c : cases) {
    // The same ten-character date masks go to every type, so the element type alone decides
    // between success and refusal.
    elem_field f(c.type, 10, "05/06/8877", "05/06/8877");
    EXPECT_EQ(f.compile(), c.status == 1) << int(c.type);
    EXPECT_EQ(f.b.status, c.status) << int(c.type);
    if (c.status != 1) continue;
    EXPECT_EQ(f.b.rows, c.rows) << int(c.type);
    EXPECT_EQ(f.b.cols, c.cols) << int(c.type);
    EXPECT_EQ(f.b.int_ind, 1);
  }
  // Blocks of types no converter takes.
  for (u8 t : {u8{ET_ALP_NOCNV}, u8{ET_NONE}, u8{0}}) {
    // Compiles a valid logic block first and then overwrites its type. The refusal below therefore
    // comes from the dispatch in both directions and not from a block that was never set up.
    elem_field f(ET_LOG, 1);
    f.compile();
    f.b.cnv_type = t;
    EXPECT_EQ(cv_etoi(&f.b), 0);
    EXPECT_EQ(f.b.status, kCvTypeCnv);
    EXPECT_EQ(cv_itoe(&f.b), 0);
    EXPECT_EQ(f.b.status, kCvTypeCnv);
  }
}

TEST(CnvCompile, DescriptorOfAnAlphaElement) {
  elem_field f(ET_ALP, 20, "###-###");
  // Alignment 3 together with wrap flag '1' has to come out as kAlnRight | kAlnWord in the
  // compiled block.
  f.d.alignment = 3;
  f.d.fill_char = '*';
  f.d.wrap_flag = '1';
  f.d.alp_cnv_code = 5;
  f.set_item(1, 2, 10, 3);
  // The item's mask replaces the display mask, while the element's own mask "###-###" must still
  // reach the alpha section. The two are checked separately below.
  ut_cpy_fill(reinterpret_cast<char *>(f.item + item::kMsk), "##/##", kMaskLen);
  ASSERT_EQ(f.compile(), 1);
  EXPECT_EQ(std::string(f.s.dspl_msk, 5), "##/##");
  EXPECT_EQ(f.s.hide_marks, 1);  // not an input item
  EXPECT_EQ(f.s.blank_ok, 0);
  const cv_alp_sec &a = f.b.sec.alp;
  EXPECT_EQ(a.align, kAlnRight | kAlnWord);
  EXPECT_EQ(a.fill, '*');
  EXPECT_EQ(std::string(a.msk, 7), "###-###");
  EXPECT_EQ(a.alp_opt, 5);
  EXPECT_EQ(a.cmpl_flag, 1);
  EXPECT_EQ(a.hide_marks, 1);
  EXPECT_EQ(a.token_grp, 0u);
  EXPECT_EQ(std::string(a.xl_fld, 22), std::string(22, ' '));
  EXPECT_EQ(a.xl_kind, 0);

  // An input item shows the marks.
  f.item[item::kKind] = 9;
  // Kind 9 with sub-kind 14 is what makes the item an input item here. The record is otherwise
  // unchanged, so the recompile isolates the effect on the marks.
  f.item[item::kSubKind] = 14;
  ASSERT_EQ(f.compile(), 1);
  EXPECT_EQ(f.s.input, 1);
  EXPECT_EQ(f.b.sec.alp.hide_marks, 0);
}

// ---- Date masks -------------------------------------------------------------------

std::string g_appl_msk, g_sysparm_msk;

// Stands in for the application record lookup. The mask lies at offset 188, padded to kMaskLen, so
// an empty setting gives a blank mask, while "-" means that there is no record. The static record
// outlives the call, as the returned pointer requires.
const u8 *fake_appl(const char *, const char *) {
  static u8 rec[324];
  if (g_appl_msk == "-") return nullptr;
  ut_cpy_fill(rec + 188, g_appl_msk.c_str(), kMaskLen);
  return rec;
}
// The system record carries its date mask at offset 248. It reads its global on each call, so the
// loop can change the mask without installing the point again.
const u8 *fake_sysparm() {
  static u8 rec[508];
  ut_cpy_fill(rec + 248, g_sysparm_msk.c_str(), kMaskLen);
  return rec;
}

TEST(CnvDate, DisplayMaskFromApplicationSystemOrDefault) {
  // The element below has no display mask, which sends the set-up looking for one: first the
  // application's, then the system's, then the built-in default.
  velt::pi_get_dap_point = fake_appl;
  velt::pi_get_dsysparm_point = fake_sysparm;
  static const struct {
    const char *appl, *sysparm, *want;
    bool reported;
  } cases[] = {
      {"8877-06-05", "05.06.8877", "8877-06-05", false},
      {"", "05.06.8877", "05.06.8877", false},
      {"-", "05.06.8877", "05.06.8877", true},  // no APPL record
      {"", "", "06/05/8877 44:33:22.11 ~AL", false},
  };
  for (const auto &c : cases) {
    g_appl_msk = c.appl;
    g_sysparm_msk = c.sysparm;
    elem_field f(ET_DATE_ALP, 10, "8877/06/05");
    // A missing application record is reported on stderr but does not fail the compile, so the
    // report has to be captured to be seen.
    testing::internal::CaptureStderr();
    ASSERT_EQ(f.compile(), 1) << c.want;
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::string(f.s.dspl_msk, std::strlen(c.want)), c.want);
    EXPECT_EQ(err.find("cv_bld_sitm - missing dap") != std::string::npos, c.reported) << err;
    // Even the long default mask with its time part gives 10 columns, because the element's range
    // 8..5 ends at the day: "06/05/8877" is what remains.
    EXPECT_EQ(f.b.cols, 10u);
  }
  // The points are shared by the whole program, and other tests count on finding them empty.
  velt::pi_get_dap_point = nullptr;
  velt::pi_get_dsysparm_point = nullptr;
}

TEST(CnvDate, DefaultMaskShowsTheHourWithItsAmPmWord) {
  // The record exists but its mask is blank, and no system record is installed, so the built-in
  // default mask applies.
  velt::pi_get_dap_point = [](const char *, const char *) -> const u8 * {
    static u8 rec[324];
    std::memset(rec, ' ', sizeof rec);
    return rec;
  };
  // Eight bytes and the range 8..1 make a binary time stamp: a 32-bit day number followed by a
  // 32-bit count of hundredths of a second.
  elem_field f(ET_DATE_BIN, 8, "05/06/8877 44:33:22.11", "", 8, 1);
  f.set_item(1, 0, 0);
  f.item[item::kMskFixed] = '0';  // the item lets the mask be sized: an AM/PM word may stay
  ASSERT_EQ(f.compile(), 1);
  // 739252 - 370 = 738882 is 1 January 2024. 5 June is day 157 of that leap year, so 156 more give
  // 739038. The time is 785 minutes x 60 x 100 = 4710000 hundredths.
  const i32 stamp[2] = {739252 - 370 + 156, ((13 * 60 + 5) * 60) * 100};  // 5 June 2024, 13:05
  std::memcpy(f.value, stamp, 8);
  ASSERT_EQ(cv_itoe(&f.b), 1);
  // The mask's time groups are blank-filled.
  EXPECT_EQ(f.shown(), "06/05/2024  1: 5: 0. 0 pm");
  // The stored stamp stays as it is. The compile has to run again because the choice between 12
  // and 24 hours is built into the compiled mask.
  f.item[item::kMskFixed] = '1';  // a fixed mask keeps 24 hours
  ASSERT_EQ(f.compile(), 1);
  ASSERT_EQ(cv_itoe(&f.b), 1);
  EXPECT_EQ(f.shown(), "06/05/2024 13: 5: 0. 0");
  velt::pi_get_dap_point = nullptr;
}

TEST(CnvDate, BlankStorageMaskTakesMessage760) {
  // The storage mask is blank while the display mask is given, so the failure can only come from
  // the stored side.
  elem_field f(ET_DATE_ALP, 10, "", "05/06/8877");
  EXPECT_EQ(f.compile(), 0);  // no message text in this program
  EXPECT_EQ(f.b.status, kCvDateMsk);

  // Answers message 760 alone and returns the length of the text; 0 means no text. The buffer is
  // blanked to its full length first, so nothing old follows the ten characters.
  velt::cv_la_xlate_point = [](u32 number, len_str *out, u16 *) -> u32 {
    if (number != 760) return 0;
    std::memset(out->str.get(), ' ', out->len);
    std::memcpy(out->str.get(), "8877/06/05", 10);
    return 10;
  };
  ASSERT_EQ(f.compile(), 1);
  // Each two-digit component of the mask becomes a three-character token, and separators stay as
  // they are. "8877/06/05" with its 10 characters grows to 14.
  EXPECT_EQ(std::string(f.b.sec.dat.msk, f.b.sec.dat.msk_len), "~8B~7B/~6Z/~5Z");
  f.type("05/06/2024");
  ASSERT_EQ(cv_etoi(&f.b), 1);
  EXPECT_EQ(f.stored(), "2024/06/05");
  velt::cv_la_xlate_point = nullptr;
}

TEST(CnvDate, MaskOutOfStepWithTheElementIsReported) {
  // The mask stops at the day while the element claims the range down to hundredths. This is a
  // report on stderr and not a refusal, so compile() still returns 1.
  elem_field f(ET_DATE_ALP, 10, "05/06/8877", "05/06/8877", 8, 1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(f.compile(), 1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("set_cnv_dat() - mask and hi/lo out of sync"),
            std::string::npos);
}

// A date field stored as text "CCYY/MM/DD" and shown "DD.MM.CCYY".
struct alp_date_field : elem_field {
  // The two masks differ in order and separator, so a conversion that merely copied the text would
  // show up. The block is compiled here and is ready for use once constructed.
  explicit alp_date_field(u8 kind = 1) : elem_field(ET_DATE_ALP, 10, "8877/06/05", "05.06.8877") {
    set_item(1, 0, 0, kind);
    compile();
  }
};

TEST(CnvDate, DisplayAndStoredValueBothWays) {
  alp_date_field f;
  f.type("05.06.2024");
  ASSERT_EQ(cv_etoi(&f.b), 1);
  EXPECT_EQ(f.stored(), "2024/06/05");
  // Clears the display so that the text checked next must come from the stored value and not from
  // what was typed.
  f.type("");
  ASSERT_EQ(cv_itoe(&f.b), 1);
  EXPECT_EQ(f.shown(), "05.06.2024");

  // April has 30 days. dat_etoi reads the display completely before it writes, so the earlier
  // stored date must survive the failure.
  f.type("31.04.2024");
  EXPECT_EQ(cv_etoi(&f.b), 0);
  EXPECT_EQ(f.b.status, kCvDate);
  EXPECT_EQ(f.stored(), "2024/06/05");

  // A stored value that cannot be read shows question marks.
  std::memcpy(f.value, "2024/13/05", 10);
  // Month 13 makes the stored text unreadable. dat_itoe then shows a date of question marks and
  // still succeeds, so a bad stored value doesn't stop the display.
  ASSERT_EQ(cv_itoe(&f.b), 1);
  EXPECT_EQ(f.shown(), "\?\?.\?\?.\?\?\?\?");
}

TEST(CnvDate, DisplaySources) {
  alp_date_field input;
  // Source 2 asks for the constant's display. An input item then shows the letters of its mask as
  // a prompt, a display item (kind 3 below) blanks.
  input.b.dspl_src = 2;
  input.b.cnst_addr = input.value;
  ASSERT_EQ(cv_itoe(&input.b), 1);
  EXPECT_EQ(input.shown(), "DD.MM.CCYY");  // the unknown date on an input item
  alp_date_field shown_only(3);
  shown_only.b.dspl_src = 2;
  shown_only.b.cnst_addr = shown_only.value;
  ASSERT_EQ(cv_itoe(&shown_only.b), 1);
  EXPECT_EQ(shown_only.shown(), std::string(10, ' '));
  // Without a source the date shows question marks.
  input.b.dspl_src = 1;
  // Source 1 asks for the alternate field, whose address was not set. The converter is called
  // directly, so its own handling of a missing value is tested and not that of the dispatch.
  ASSERT_EQ(dat_itoe(&input.b), 1);
  EXPECT_EQ(input.shown(), "\?\?.\?\?.\?\?\?\?");
  // Nothing to store into.
  input.b.int_addr = nullptr;
  // The typed date is valid, so reading it succeeds and the failure can only be the missing
  // address.
  input.type("05.06.2024");
  EXPECT_EQ(dat_etoi(&input.b), 0);
  EXPECT_EQ(input.b.status, kCvNoValue);
}

TEST(CnvDate, BinaryDateOfDaysOnly) {
  elem_field f(ET_DATE_BIN, 4, "05/06/8877", "05/06/8877");
  ASSERT_EQ(f.compile(), 1);
  f.type("01/01/2000");
  ASSERT_EQ(cv_etoi(&f.b), 1);
  // 730116 is the day number of 1 January 2000, the same count that the time stamp test builds on.
  // Four bytes hold the days and leave no room for a time.
  EXPECT_EQ(static_cast<i32>(velt::get_u32le(f.value)), 730116);
}

// ---- Dispatch ------------------------------------------------------------------------

TEST(CnvDispatch, DisplaySourceChoosesTheValue) {
  static const struct {
    const char *name;
    // Source 0 is the field, 1 the alternate, 2 the constant; 3 names none. The two ind flags say
    // whether an address leads to the value or to a pointer to it.
    u8 src, int_ind, alt, alt_ind;
    u8 result;
    char shown;
  } cases[] = {
      {"field through its pointer", 0, 1, 0, 0, 1, 'Y'},
      {"field itself", 0, 0, 0, 0, 1, 'Y'},
      {"alternate field", 1, 1, 1, 0, 1, 'N'},
      {"alternate through its pointer", 1, 1, 1, 1, 1, 'N'},
      {"alternate source without an address", 1, 1, 0, 0, 0, '?'},
      {"the constant shows blank", 2, 1, 0, 0, 1, ' '},
      {"no source", 3, 1, 0, 0, 0, '?'},
  };
  for (const auto &c : cases) {
    elem_field f(ET_LOG, 1);
    ASSERT_EQ(f.compile(), 1);
    // The field holds '1' and the alternate '0', so the letter shown tells which one was read. The
    // constant 'x' matches neither, which keeps the comparison with the constant out of play.
    char no = '0', cnst = 'x';
    ref32<void> alt_ref = &no;
    f.value[0] = '1';
    // Without indirection the address must lead to the bytes themselves; with value_ref left in
    // place, the pointer's own bytes would be taken for the value.
    if (!c.int_ind) f.b.int_addr = f.value;
    f.b.int_ind = c.int_ind;
    f.b.dspl_src = c.src;
    if (c.alt) f.b.alt_addr = c.alt_ind ? static_cast<void *>(&alt_ref) : &no;
    f.b.alt_ind = c.alt_ind;
    f.b.cnst_addr = &cnst;
    EXPECT_EQ(cv_itoe(&f.b), c.result) << c.name;
    EXPECT_EQ(f.dspl[0], c.shown) << c.name;
    if (!c.result) {
      // log_itoe fills in "?" but sets no status for a missing address, so kCvNoValue has to be
      // set outside that converter.
      EXPECT_EQ(f.b.status, kCvNoValue) << c.name;
    }
  }
}

TEST(CnvDispatch, ChangeReport) {
  elem_field f(ET_ALP, 5);
  ASSERT_EQ(f.compile(), 1);
  std::memcpy(f.value, "ABC  ", 5);
  // The answer comes from comparing the display before and after the conversion. The typed text is
  // padded with blanks and therefore equals the stored "ABC  ".
  f.type("ABC");
  f.b.chg_flag = kChgAsk;
  ASSERT_EQ(cv_itoe(&f.b), 1);
  EXPECT_EQ(f.b.chg_flag, kChgSame);
  // The display still shows "ABC" when the stored text becomes "ABD", so one differing character
  // is enough for kChgDiff.
  f.value[2] = 'D';
  f.b.chg_flag = kChgAsk;
  ASSERT_EQ(cv_itoe(&f.b), 1);
  EXPECT_EQ(f.b.chg_flag, kChgDiff);
  EXPECT_EQ(f.shown(), "ABD  ");
  // Not asked: nothing is reported.
  f.b.chg_flag = 0;
  ASSERT_EQ(cv_itoe(&f.b), 1);
  EXPECT_EQ(f.b.chg_flag, 0u);
  // A failed conversion leaves the request standing.
  elem_field g(ET_LOG, 1);
  ASSERT_EQ(g.compile(), 1);
  // 'x' is no logic value, so cv_itoe fails. The flag must stay kChgAsk, because a failed
  // conversion has no display to compare.
  g.value[0] = 'x';
  g.b.chg_flag = kChgAsk;
  EXPECT_EQ(cv_itoe(&g.b), 0);
  EXPECT_EQ(g.b.chg_flag, kChgAsk);
  // A longer display grows the copy.
  elem_field h(ET_ALP, 40);
  ASSERT_EQ(h.compile(), 1);
  // Value and display both still hold the blanks set by the constructor, so 40 blanks replace 40
  // blanks and the answer is "same".
  h.b.chg_flag = kChgAsk;
  ASSERT_EQ(cv_itoe(&h.b), 1);
  EXPECT_EQ(h.b.chg_flag, kChgSame);
}

TEST(CnvDispatch, NumericFieldsGoThroughTheNumericPoints) {
  // This set-up gives only rows and columns. The dspl_len of 3 checked below is therefore worked
  // out by the compile from 1 x 3.
  velt::set_cnv_num_point = [](cnv_blk *b, const sitm *) -> u8 {
    b->rows = 1;
    b->cols = 3;
    return 1;
  };
  velt::num_itoe_point = [](cnv_blk *b) -> u8 {
    std::memcpy(b->dspl.get(), "123", 3);
    return 1;
  };
  elem_field f(ET_BIN, 4, "999");
  ASSERT_EQ(f.compile(), 1);
  EXPECT_EQ(f.b.dspl_len, 3);
  EXPECT_EQ(cv_itoe(&f.b), 1);
  EXPECT_EQ(f.shown(), "123");
  // Only the output point is installed, so input of the same block is refused as a type without a
  // converter.
  EXPECT_EQ(cv_etoi(&f.b), 0);
  EXPECT_EQ(f.b.status, kCvTypeCnv);
  // Taken away after the compile: the block itself is still good, and the dispatch has to notice
  // the missing point on each call, filling the display with "?".
  velt::num_itoe_point = nullptr;
  EXPECT_EQ(cv_itoe(&f.b), 0);
  EXPECT_EQ(f.b.status, kCvTypeCnv);
  EXPECT_EQ(f.shown(), "???");
  velt::set_cnv_num_point = nullptr;
}

TEST(CnvDispatch, GetCnvLoadsTheTokenGroup) {
  // Static so that the lambda can use it without a capture; a capturing lambda would not convert
  // to a plain function pointer.
  static std::string args;
  velt::cv_load_token_point = [](const char *app, const char *ver, u8 kind, const char *name) -> u16 {
    args = std::string(app, 3) + std::string(ver, 2) + std::to_string(kind) + std::string(name, 7);
    return 7;
  };
  elem_field f(ET_BIN, 2);
  // The token length makes this binary element one shown by its tokens, and that is what sends
  // cv_get_cnv to load a group.
  f.d.token_len = 10;
  ut_cpy_fill(f.d.base_name, "COLOURS", sizeof f.d.base_name);
  ASSERT_EQ(cv_get_cnv(&f.b, &f.d, "APP", "01"), 1);
  EXPECT_EQ(f.b.sec.alp.token_grp, 7u);
  // The expected text is application "APP", version "01", kind 0 and the name "COLOURS", run
  // together in that order.
  EXPECT_EQ(args, "APP010COLOURS");
  EXPECT_EQ(std::string(f.b.sec.alp.token_ap, 3), "APP");
  // Without a loader the group falls back to 1, unlike an element without tokens, whose group is 0
  // in the descriptor test.
  velt::cv_load_token_point = nullptr;
  ASSERT_EQ(cv_get_cnv(&f.b, &f.d, "APP", "01"), 1);
  EXPECT_EQ(f.b.sec.alp.token_grp, 1u);

  elem_field bad(ET_NONE, 2);
  testing::internal::CaptureStderr();
  // cv_get_cnv returns 1 even though the compile was refused. A caller learns of the failure from
  // the block's status or the report on stderr, not from the result.
  EXPECT_EQ(cv_get_cnv(&bad.b, &bad.d, "APP", "01"), 1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("cv_get_cnv() - bad sitm"), std::string::npos);
  EXPECT_EQ(bad.b.status, kCvTypeCmpl);
}

TEST(CnvDispatch, TranslationSettingsOnlyForTypeOne) {
  elem_field f(ET_ALP_ITEM, 5);
  ASSERT_EQ(f.compile(), 1);
  // Copy of the whole block, to show that the call changes nothing for another type while it still
  // returns 1.
  const cnv_blk before = f.b;
  EXPECT_EQ(cv_set_xlate(&f.b, "ENG", "APP", "01", "NAME                  ", 3), 1);
  EXPECT_EQ(std::memcmp(&before, &f.b, sizeof before), 0);
  f.b.cnv_type = ET_ALP;
  EXPECT_EQ(cv_set_xlate(&f.b, "ENG", "APP", "01", "NAME                  ", 3), 1);
  EXPECT_EQ(std::string(f.b.sec.alp.xl_base, 3) + std::string(f.b.sec.alp.xl_ap, 3) +
                std::string(f.b.sec.alp.xl_ver, 2) + std::string(f.b.sec.alp.xl_fld, 4),
            "ENGAPP01NAME");
  EXPECT_EQ(f.b.sec.alp.xl_kind, 3);
}

// ---- Editing of multi-row fields ----------------------------------------------------------

struct text_field : elem_field {
  // Ten characters on two rows of five without an area, so the rows lie directly behind each other
  // in the display buffer and position 6 is the start of row 2.
  text_field() : elem_field(ET_ALP, 10) {
    set_item(1, 2, 5);
    compile();
  }
  std::string rows() const { return std::string(dspl, 5) + "|" + std::string(dspl + 5, 5); }
};

TEST(CnvEdit, Join) {
  static const struct {
    const char *before;
    // Cursor positions count from 1. With "AB  CD" the cursor is on "B" at column 2; the blanks at
    // 3 and 4 go and "C" moves from position 5 to 3.
    i32 row, col;
    u8 result;
    const char *after;
  } cases[] = {
      {"AB  CD", 1, 2, 1, "ABCD |     "},      // blanks up to the next text close up
      {"AB   CD   ", 1, 2, 1, "ABCD |     "},  // across the row end
      {"ABCD      ", 1, 2, 0, "ABCD |     "},  // text right after the cursor: nothing moves
      {"AB        ", 1, 2, 1, "AB   |     "},  // only blanks follow: shown again
      {"ABCDEFGHIJ", 2, 5, 0, "ABCDE|FGHIJ"},  // the last position
      {"ABCDEFGHIJ", 3, 1, 0, "ABCDE|FGHIJ"},  // outside the field
  };
  for (const auto &c : cases) {
    text_field f;
    f.type(c.before);
    ut_point cur{c.row, c.col};
    EXPECT_EQ(cv_join(&f.b, &cur), c.result) << c.before;
    EXPECT_EQ(f.rows(), c.after) << c.before;
  }
}

TEST(CnvEdit, SplitMovesTheTailToTheFieldEnd) {
  static const struct {
    const char *before;
    // At column 3 of "ABCD" the tail "CD" moves to the last two positions, 9 and 10. A full field
    // has no blanks to give up, so the split is refused and nothing is stored.
    i32 col;
    u8 result;
    const char *after, *stored;
  } cases[] = {
      {"ABCD", 3, 1, "AB   |   CD", "AB      CD"},
      {"AB", 4, 1, "AB   |     ", "AB        "},  // the text ends before the cursor
      {"ABCDEFGHIJ", 3, 0, "ABCDE|FGHIJ", "          "},
  };
  for (const auto &c : cases) {
    text_field f;
    f.type(c.before);
    ut_point cur{1, c.col};
    EXPECT_EQ(cv_split(&f.b, &cur), c.result) << c.before;
    EXPECT_EQ(f.rows(), c.after) << c.before;
    // A successful split also stores the new text. After a refusal the value still holds the
    // constructor's blanks, which shows that no conversion ran.
    EXPECT_EQ(f.stored(), c.stored) << c.before;
  }
}

TEST(CnvEdit, ParagraphEndMovesTheCursor) {
  const std::string para(1, com->para_mark);
  text_field f;
  f.type("ABCDE");
  // The mark overwrites the "C" under the cursor, and the rest of the text stays where it is. The
  // cursor then goes to the first column of the next row.
  ut_point cur{1, 3};
  EXPECT_EQ(cv_end_parag(&f.b, &cur), 1);
  EXPECT_EQ(f.stored(), "AB" + para + "DE     ");
  EXPECT_EQ(cur.row, 2);
  EXPECT_EQ(cur.col, 1);
  // There is no row after the second, so the cursor moves one column to the right and stays in the
  // field.
  cur = {2, 3};
  EXPECT_EQ(cv_end_parag(&f.b, &cur), 1);
  EXPECT_EQ(cur.row, 2);
  EXPECT_EQ(cur.col, 4);
}

TEST(CnvEdit, OnlyAlphaFields) {
  elem_field f(ET_LOG, 1);
  ASSERT_EQ(f.compile(), 1);
  ut_point cur{1, 1};
  for (auto op : {cv_join, cv_split, cv_end_parag}) {
    // Reset before each operation, so that kCvNotAlpha must have been set by this one and is not
    // left over from the one before.
    f.b.status = 1;
    EXPECT_EQ(op(&f.b, &cur), 0);
    EXPECT_EQ(f.b.status, kCvNotAlpha);
  }
}

// ---- Logic --------------------------------------------------------------------------------

TEST(CnvLogic, Input) {
  static const struct {
    // Four letters in the order of logic_in: yes lower and upper case, then no lower and upper
    // case. With "jJnN" an English 'y' must be refused.
    const char *letters;
    char typed;
    u8 blank_ok, result;
    // The field is two bytes long, which shows that the byte after the value is blanked too.
    // Refused input leaves "?" as the first byte and not the former value.
    const char *stored;
    char shown;
  } cases[] = {
      {"yYnN", 'y', 1, 1, "1 ", 'Y'}, {"yYnN", 'Y', 0, 1, "1 ", 'Y'}, {"yYnN", 'n', 1, 1, "0 ", 'N'},
      {"yYnN", 'N', 0, 1, "0 ", 'N'}, {"yYnN", ' ', 1, 1, "  ", ' '}, {"yYnN", ' ', 0, 0, "? ", ' '},
      {"yYnN", 'x', 1, 0, "? ", 'x'}, {"jJnN", 'j', 1, 1, "1 ", 'J'}, {"jJnN", 'y', 1, 0, "? ", 'y'},
  };
  // The letters are common to the whole program, so they are put back after the loop for the tests
  // that expect "Y" and "N".
  char saved[4];
  std::memcpy(saved, com->logic_in, 4);
  for (const auto &c : cases) {
    std::memcpy(com->logic_in, c.letters, 4);
    elem_field f(ET_LOG, 2);
    ASSERT_EQ(f.compile(), 1);
    // Set directly in the compiled block, which spares an item record just to allow or forbid
    // blanks.
    f.b.blank_ok = c.blank_ok;
    f.dspl[0] = c.typed;
    EXPECT_EQ(cv_etoi(&f.b), c.result) << c.letters << c.typed;
    EXPECT_EQ(f.stored(), c.stored) << c.letters << c.typed;
    EXPECT_EQ(f.dspl[0], c.shown) << c.letters << c.typed;
    EXPECT_EQ(f.b.status, c.result ? 1 : kCvLogic);
  }
  std::memcpy(com->logic_in, saved, 4);
}

TEST(CnvLogic, Output) {
  static const struct {
    char stored;
    u8 result;
    char shown;
  } cases[] = {
      {'1', 1, 'Y'}, {'Y', 1, 'Y'}, {'y', 1, 'Y'}, {'0', 1, 'N'}, {'n', 1, 'N'},
      {'N', 1, 'N'}, {' ', 1, ' '}, {'x', 0, ' '}, {'2', 0, ' '},
  };
  for (const auto &c : cases) {
    elem_field f(ET_LOG, 1);
    ASSERT_EQ(f.compile(), 1);
    f.value[0] = c.stored;
    // A character the converter does not write. A blank found afterwards was therefore put there
    // by the conversion, also in the failing cases.
    f.dspl[0] = '#';
    EXPECT_EQ(cv_itoe(&f.b), c.result) << c.stored;
    EXPECT_EQ(f.dspl[0], c.shown) << c.stored;
    if (!c.result) {
      EXPECT_EQ(f.b.status, kCvLogic);
    }
  }
  // A value equal to the constant shows blank; without an address, "?".
  elem_field f(ET_LOG, 1);
  ASSERT_EQ(f.compile(), 1);
  // The stored '1' would otherwise show 'Y', so the blank proves that the constant is compared
  // before the value is interpreted.
  char cnst = '1';
  f.b.cnst_addr = &cnst;
  f.value[0] = '1';
  EXPECT_EQ(cv_itoe(&f.b), 1);
  EXPECT_EQ(f.dspl[0], ' ');
  f.b.int_addr = nullptr;
  EXPECT_EQ(cv_itoe(&f.b), 0);
  EXPECT_EQ(f.dspl[0], '?');
  // A valid letter, so the refusal can only come from the missing address.
  f.dspl[0] = 'Y';
  EXPECT_EQ(cv_etoi(&f.b), 0);
  EXPECT_EQ(f.b.status, kCvNoValue);
}

}  // namespace
