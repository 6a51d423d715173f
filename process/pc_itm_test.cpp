// Compiled items through the compile driver: the record, the attribute
// bits, the generated range checks and totals, the overlap faults, the
// token item log, the key-value item, lookups and the characteristics the
// items leave.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "compile/testing/sc_testing.h"
#include "core/testing/test_files.h"
#include "core/testing/test_paths.h"
#include "dict/testing/dd_screen.h"
#include "fms/fm.h"
#include "process/pc.h"
#include "process/pc_rec.h"
#include "process/testing/pc_procs.h"
#include "process/testing/pc_run.h"
#include "process/testing/pc_testing.h"
#include "types/cnv.h"
#include "wm/wm.h"

namespace {
namespace pc_itm_test {

using namespace velt;
using dd_screen::at;
using dd_screen::byte;
using dd_screen::le16;
using dd_screen::le32;
using dd_screen::owner;
using pc_procs::frame;
using pc_procs::proc;

// GoogleTest builds a new fixture and runs SetUp before each TEST_F, so the application and the
// range fields are in place before a test body puts its own screen. If either step fails fatally,
// the body does not run.
class PcItm : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(pc_procs::application());
    ASSERT_NO_FATAL_FAILURE(sc_testing::range_fields());
  }
};

// The pointer looks into the string itself, so it holds only while the string lives and is not
// changed.
const u8 *bytes(const std::string &s) { return reinterpret_cast<const u8 *>(s.data()); }
// The little-endian word comes back signed, so a field of all one bits compares equal to -1. The
// offset is not checked against the record's length; the caller must keep off + 4 within it.
i32 word(const std::string &r, u32 off) { return static_cast<i32>(get_u32le(bytes(r) + off)); }
u16 half(const std::string &r, u32 off) { return get_u16le(bytes(r) + off); }
std::string text(const std::string &r, u32 off, u32 n) { return r.substr(off, n); }

// A process of the type with frame 1 of type ftype over the screen and
// images 1 and 2 of 5 x 40 (image 2 below image 1), with the rows and
// items given.
struct screen {
  // The compile result stays here because it holds the module; items and chrs are the records cut
  // from two of the module's subfiles, one string per record.
  pc_run::compiled c;
  std::vector<std::string> items;
  std::vector<std::string> chrs;
};
// Puts the design records of one screen, each owned by the same process type, name and frame.
// Items must therefore be built with an owner of the same ptype, name and ftype, and image 1 or 2,
// to belong to this screen.
void put_screen(const char *name, u8 ptype, u8 ftype, const std::vector<std::vector<u8>> &items,
                const std::vector<std::vector<u8>> &rows = {}, const std::vector<std::vector<u8>> &chrs = {},
                const pc_procs::patch &pp = {}) {
  // A fatal assertion returns from this function alone, which is why it returns void and why
  // callers wrap it in ASSERT_NO_FATAL_FAILURE to stop as well.
  ASSERT_NO_FATAL_FAILURE(
      pc_procs::put("FRAME", {frame(ptype, name, ftype, 1, {{dfrm::kRow, le32(1) + le32(1) + le32(24) + le32(80)}})}));
  // Image 1 takes rows 1 to 5 and image 2 starts at row 6, so the two share no cell. Tests that go
  // past an edge count on these 5 rows and 40 columns.
  ASSERT_NO_FATAL_FAILURE(pc_procs::put("IMAGE", {dd_screen::image(owner{ptype, name, ftype, 1, 1}, at(1, 1, 5, 40)),
                                                  dd_screen::image(owner{ptype, name, ftype, 1, 2}, at(6, 1, 5, 40))}));
  ASSERT_NO_FATAL_FAILURE(pc_procs::put("ROW", rows));
  ASSERT_NO_FATAL_FAILURE(pc_procs::put("ITEM", items));
  ASSERT_NO_FATAL_FAILURE(pc_procs::put("CHR", chrs));
  (void)pp;
}
// Compiles the process and cuts the item and characteristic subfiles into records of fixed length.
// It needs a module even when c.ok is false, since c.m is followed at once; a compile that leaves
// none goes through pc_run::build, as in ACompileStoppedByASystemErrorFails.
void compile(screen *s, const char *name, u8 ptype, const pc_procs::patch &pp = {}) {
  s->c = pc_run::compile(proc(ptype, name, pp));
  s->items = pc_run::records(s->c.m->sub[kEmCitm].get(), citm_rec::kLen);
  s->chrs = pc_run::records(s->c.m->sub[kEmCchr].get(), cchr_rec::kLen);
}
// Copies the bytes into a real chr rather than casting the string's data, which need not be
// aligned for it. The record must hold at least sizeof(chr) bytes.
chr chr_of(const std::string &r) {
  chr c;
  std::memcpy(&c, r.data(), sizeof c);
  return c;
}

TEST_F(PcItm, TheRecordOfAWorkFieldItem) {
  const owner o{2, "REC", 1, 1, 1};
  // The values 3, 7, 9 and 4 differ from each other, so a design byte that lands in the wrong
  // field of the record shows. They come back below as kMode 3, kColour 7, kOptE0 9 and kOpt139 4.
  const dd_screen::patch p = {{0x38, byte(3)}, {0x5e, byte(7)}, {0xc9, byte(9)}, {0xcb, byte(4)}, {0x39, "1"}};
  ASSERT_NO_FATAL_FAILURE(put_screen("REC", 2, 1, {dd_screen::item(o, 2, 3, "TST", "A10", p)}));
  screen s;
  ASSERT_NO_FATAL_FAILURE(compile(&s, "REC", 2));
  EXPECT_TRUE(s.c.ok) << pc_procs::errors(2, "REC");
  ASSERT_EQ(s.items.size(), 1u);
  const std::string &r = s.items[0];
  using namespace citm_rec;
  // The item stands at row 2, column 3 and is 1 row by 10 columns, so its last row is 2 and its
  // last column 3 + 10 - 1 = 12. Offsets without a constant are expected to stay zero, and kCnstEp
  // is kNoPage because A10 has no generated check.
  struct {
    u32 off;
    u32 size;
    u32 want;
  } words[] = {
      {kImgSeq, 4, 1},     {kRow, 4, 2},      {kCol, 4, 3},    {kIntInd, 1, 1}, {kAltInd, 1, 1},
      {kNullKind, 1, 2},   {0x1b, 1, 0},      {kRows, 4, 1},   {kCols, 4, 10},  {kFirstOcc, 4, 0},
      {kLastRow, 4, 2},    {kLastCol, 4, 12}, {kColour, 1, 7}, {kNum, 2, 1},    {kMode, 1, 3},
      {kFlagF9, 1, 1},     {kOptE0, 1, 9},    {kOpt139, 1, 4}, {kOcc, 2, 1},    {kCnstEp, 2, kNoPage},
      {kCnstEp + 2, 2, 0}, {kLkp, 2, 0},      {kKind, 1, 0},   {kPcfFld, 2, 0}, {kKeyVal, 1, 0},
      {0xd8, 4, 0},        {0xdc, 4, 0},
  };
  for (const auto &w : words) {
    SCOPED_TRACE(w.off);
    // The size picks a 4-byte or 2-byte little-endian read, or else a single byte, so one table
    // can cover fields of all three widths.
    const u32 got = w.size == 4 ? get_u32le(bytes(r) + w.off) : w.size == 2 ? half(r, w.off) : bytes(r)[w.off];
    EXPECT_EQ(got, w.want);
  }
  EXPECT_EQ(text(r, kAp, 3), "TST");
  EXPECT_EQ(text(r, kName, 22), "A10                   ");
  EXPECT_NE(word(r, kIra), 0);
  // For this item both offsets are set and equal; the test fixes no value, only that they are not
  // zero.
  EXPECT_EQ(word(r, kIra), word(r, kAlt));
  EXPECT_NE(word(r, kData), 0);
  for (u32 i = 0; i < 3; ++i) EXPECT_EQ(word(r, kSecr + 4 * i), -1);
  EXPECT_EQ(s.c.m->itm_cnt, 1);
  // Item numbers start at 1, so image 1 runs from item 1 to item 1, while image 2, which has no
  // item, keeps 0 as its first.
  const std::vector<std::string> img = pc_run::records(s.c.m->sub[kEmCimg].get(), cimg_rec::kLen);
  ASSERT_EQ(img.size(), 2u);
  EXPECT_EQ(half(img[0], cimg_rec::kFirstItm), 1);
  EXPECT_EQ(half(img[0], cimg_rec::kLastItm), 1);
  EXPECT_EQ(img[0][cimg_rec::kHiMode], 3);
  EXPECT_EQ(half(img[1], cimg_rec::kFirstItm), 0);
}

TEST_F(PcItm, AttributesByTheInputByteAndTheDesignOptions) {
  struct {
    char input;
    const char *opts;  // design 0x59 to 0x5d
    // A "1" in an option sets its bits in attr, and a blank leaves a default in dflt. The first
    // option set to "1" gives attr 0x404 and takes 0x4 out of dflt, 0x1044 to 0x1040; "00000"
    // clears both 0x4 and 0x40, leaving 0x1000. A blank input byte adds 0x1 to dflt. In each row
    // on equals 0x200a plus attr without 0x400: 0x5f5 gives 0x1f5, and with 0x200a that makes
    // 0x21ff.
    u32 attr, dflt, on;
    u8 coded;
  } rows[] = {
      // A4 is of alpha conversion flag "0": bit 0x400 always.
      {' ', "     ", 0x400, 0x1045, 0x200a, 0}, {'0', "     ", 0x400, 0x1044, 0x200a, 1},
      {'1', "     ", 0x401, 0x1044, 0x200b, 1}, {'0', "00000", 0x400, 0x1000, 0x200a, 1},
      {'1', "11111", 0x5f5, 0x1000, 0x21ff, 1}, {'0', "1    ", 0x404, 0x1040, 0x200e, 1},
      {'0', "  1  ", 0x440, 0x1004, 0x204a, 1}, {'0', "    1", 0x430, 0x1044, 0x203a, 1},
  };
  u32 n = 0;
  for (const auto &r : rows) {
    SCOPED_TRACE(std::string(1, r.input) + "/" + r.opts);
    // Each row compiles under a process name of its own, so its records and its errors are told
    // apart from those of the rows before.
    const std::string name = "ATTR" + std::to_string(++n);
    // One patch covers six bytes: the input byte at 0x58 and the five options that follow it up to
    // 0x5d.
    const dd_screen::patch p = {{0x58, std::string(1, r.input) + r.opts}};
    ASSERT_NO_FATAL_FAILURE(
        put_screen(name.c_str(), 2, 1, {dd_screen::item(owner{2, name.c_str(), 1, 1, 1}, 1, 1, "TST", "A4", p)}));
    screen s;
    ASSERT_NO_FATAL_FAILURE(compile(&s, name.c_str(), 2));
    ASSERT_EQ(s.items.size(), 1u) << pc_procs::errors(2, name.c_str());
    EXPECT_EQ(get_u32le(bytes(s.items[0]) + citm_rec::kAttr), r.attr);
    EXPECT_EQ(get_u32le(bytes(s.items[0]) + citm_rec::kDflt), r.dflt);
    EXPECT_EQ(s.items[0][citm_rec::kInput], r.coded);
    ASSERT_EQ(s.chrs.size(), 1u);
    const chr c = chr_of(s.chrs[0]);
    EXPECT_EQ(c.attr, r.on) << "the item's characteristic carries the on-bits";
    EXPECT_EQ(c.item_row, 1);
    EXPECT_EQ(c.cols, 4);
  }
}

// The first look-up flag of the design gives the key found back to the
// key item (bit 1) and the constant to a display item whose record is
// missing (bit 2); the exemption byte goes over as it is.
TEST_F(PcItm, TheLookUpShowFlagsAndTheExemptionComeFromTheDesign) {
  // Only "1", "2" and "3" set anything: "1" gives read 1, "2" gives missing 2, and "3" gives both.
  // Blank, "4" and "Y" count as no flag. The exemption byte varies apart from the flag, so neither
  // can stand in for the other.
  struct {
    const char *flag;  // design 0x81
    u8 exempt;         // design 0xcb
    u8 read, missing;
  } rows[] = {
      {" ", 0, 0, 0}, {"0", 1, 0, 0}, {"1", 0, 1, 0}, {"2", 1, 0, 2}, {"3", 0, 1, 2}, {"4", 0, 0, 0}, {"Y", 0, 0, 0},
  };
  u32 n = 0;
  for (const auto &r : rows) {
    SCOPED_TRACE(r.flag);
    const std::string name = "SHOW" + std::to_string(++n);
    const dd_screen::patch p = {{ditm::kLkpShow, r.flag}, {ditm::kOptCb, byte(r.exempt)}};
    ASSERT_NO_FATAL_FAILURE(
        put_screen(name.c_str(), 2, 1, {dd_screen::item(owner{2, name.c_str(), 1, 1, 1}, 1, 1, "TST", "A4", p)}));
    screen s;
    ASSERT_NO_FATAL_FAILURE(compile(&s, name.c_str(), 2));
    ASSERT_EQ(s.items.size(), 1u) << pc_procs::errors(2, name.c_str());
    EXPECT_EQ(s.items[0][citm_rec::kDsplRead], r.read);
    EXPECT_EQ(s.items[0][citm_rec::kMissOpt], r.missing);
    EXPECT_EQ(s.items[0][citm_rec::kOpt139], r.exempt);
  }
}

TEST_F(PcItm, RangeChecksAreCompiledOnlyForFieldsWithLimits) {
  struct {
    const char *field;
    bool code;
  } rows[] = {{"RNONE", false}, {"RHIGH", true}, {"RALL", true}, {"A10", false}};
  u32 n = 0;
  for (const auto &r : rows) {
    SCOPED_TRACE(r.field);
    const std::string name = "LIM" + std::to_string(++n);
    ASSERT_NO_FATAL_FAILURE(put_screen(name.c_str(), 2, 1,
                                       {dd_screen::item(owner{2, name.c_str(), 1, 1, 1}, 1, 1, "TST", "A4"),
                                        dd_screen::item(owner{2, name.c_str(), 1, 1, 1}, 3, 1, "TST", r.field)}));
    screen s;
    ASSERT_NO_FATAL_FAILURE(compile(&s, name.c_str(), 2));
    EXPECT_TRUE(s.c.ok) << pc_procs::errors(2, name.c_str());
    ASSERT_EQ(s.items.size(), 2u);
    // kCnstEp is the sign that code was generated: kNoPage means none. The A4 item ahead of the
    // tested one must keep kNoPage, which shows that the check is tied to its own item and not to
    // the screen.
    EXPECT_EQ(half(s.items[1], citm_rec::kCnstEp) != kNoPage, r.code);
    EXPECT_EQ(half(s.items[0], citm_rec::kCnstEp), kNoPage);
  }
}

// A date field compiles with its application's APPL record; a blank one
// does here.
const u8 *blank_appl(const char *, const char *) {
  // Allocated and blanked on the first call, then the same record is handed out on each later one.
  // Callers get it as const because they all share it.
  static u8 *rec = [] {
    u8 *r = pc_testing::zalloc<u8>(kApplLen);
    std::memset(r, ' ', kApplLen);
    return r;
  }();
  return rec;
}

TEST_F(PcItm, TheDateCheckDependsOnTheDateParts) {
  // The hook is global, so it has to be set before the first compile here and is put back to null
  // at the end of the test.
  pi_get_dap_point = blank_appl;
  // A year-only work field: both date parts 7.
  DELEM y = dd_testing::elem_rec({.name = "DYEAR", .ano = 4000900, .type = ET_DATE_ALP, .len = 2, .wrk = '1'});
  y.hi_digits = y.lo_digits = 7;
  ut_cpy_fill(y.elem_msk, "~7Z", kMaskLen);
  ut_cpy_fill(y.elem_dspl_msk, "~7Z", kMaskLen);
  // The element must be stored before the compile looks up the item's field; the third row of the
  // table uses it.
  ASSERT_NO_FATAL_FAILURE(pc_procs::put_elems("TST", {y}));
  // Being of a date or time type is not enough to get a check: DDATE gets one, while DTIME and the
  // year-only DYEAR compile without errors and without code.
  struct {
    const char *field;
    bool check;
  } rows[] = {{"DDATE", true}, {"DTIME", false}, {"DYEAR", false}};
  u32 n = 0;
  for (const auto &r : rows) {
    SCOPED_TRACE(r.field);
    const std::string name = "DATE" + std::to_string(++n);
    ASSERT_NO_FATAL_FAILURE(
        put_screen(name.c_str(), 2, 1, {dd_screen::item(owner{2, name.c_str(), 1, 1, 1}, 1, 1, "TST", r.field)}));
    screen s;
    ASSERT_NO_FATAL_FAILURE(compile(&s, name.c_str(), 2));
    EXPECT_EQ(pc_procs::errors(2, name.c_str()), "");
    ASSERT_EQ(s.items.size(), 1u);
    EXPECT_EQ(half(s.items[0], citm_rec::kCnstEp) != kNoPage, r.check);
  }
  pi_get_dap_point = nullptr;
}

// The generated checks as the statement compiler takes them: the IF, then
// the AND chained to its end, each with its relation and limit.
TEST(PcItmFixtures, GeneratedChecksDecode) {
  // Runs the dump tool as a child process with its error output merged into the same pipe, so a
  // failure message shows what the tool said.
  std::FILE *p = popen((std::string(VELT_SCDUMP) + " --fixture item-checks 2>&1").c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[256];
  while (std::fgets(buf, sizeof buf, p) != nullptr) out += buf;
  // The output is read to its end first; pclose then waits for the child and gives its status,
  // where 0 means a normal exit with code 0.
  EXPECT_EQ(pclose(p), 0) << out;
  // Each text is looked for anywhere in the output, so their order is not tested. The two
  // constants are one text and must stand on adjacent lines: read as little-endian words they are
  // 1000 and 9000. The first IF_BIN has if=1, the chained one if=0.
  for (const char *line :
       {"1:16 IF_BIN shift=10 op=2 forms=22 if=1", "1:48 CHK_TF target=1:80", "1:64 IF_BIN shift=10 op=4 forms=22 if=0",
        "CNST 1 len=4 e8030000\nCNST 2 len=4 28230000\n", "RESULT compiled"})
    EXPECT_NE(out.find(line), std::string::npos) << line << out;
}

TEST_F(PcItm, OverlapsAndItemsOutsideTheImage) {
  // An A10 at column 1 covers 1 to 10 and so meets one at column 5, while an A4 at 1 ends at 4 and
  // leaves 5 free. Ten columns from 35 end at 44, past 40; three rows from 4 end at 6, past 5.
  // TEXT fills columns 11 to 14 of row 3, so an A4 at 10 hits it and one at 15 does not.
  struct {
    const char *what;
    // Row, column, 1 for A10 (10 wide) else A4 (4 wide), a design key byte
    // that tells two items on one cell apart, and the design's rows and
    // columns.
    std::vector<std::vector<i32>> at;
    // The expected error text is the message number and the field it names. An item that starts
    // wholly beyond the image is left out without an error, so written can be 0 while errs is
    // empty.
    const char *errs;
    size_t written;
  } rows[] = {
      {"same field on shared cells", {{1, 1, 1}, {1, 5, 1}}, "101890:A10", 1},
      // A10 sorts before A4: the earlier item of a field sorting first.
      {"a field sorting first on shared cells", {{1, 5, 0}, {1, 1, 1}}, "101890:A4", 1},
      {"a field sorting later on shared cells", {{1, 1, 0}, {1, 3, 1}}, "101890:A10", 1},
      {"two on one first cell", {{2, 2, 1, 'A'}, {2, 2, 0, 'B'}}, "101890:A4", 1},
      {"side by side", {{1, 1, 0}, {1, 5, 1}}, "", 2},
      {"ending past the last column", {{1, 35, 0, ' ', 1, 10}}, "101890:A4", 0},
      {"ending past the last row", {{4, 1, 1, ' ', 3, 4}}, "101890:A10", 0},
      {"starting left of column 1", {{1, 0, 0}}, "101890:A4", 0},
      {"starting above row 1", {{0, 1, 0}}, "101890:A4", 0},
      {"starting beyond the image", {{6, 1, 0}, {1, 41, 0}}, "", 0},
      {"on the image's text", {{3, 10, 0}}, "101890:A4", 0},
      {"next to the image's text", {{3, 15, 0}}, "", 1},
  };
  u32 n = 0;
  for (const auto &r : rows) {
    SCOPED_TRACE(r.what);
    const std::string name = "OVL" + std::to_string(++n);
    const owner o{2, name.c_str(), 1, 1, 1};
    std::vector<std::vector<u8>> items;
    for (const std::vector<i32> &a : r.at) {
      items.push_back(dd_screen::item(o, a[0], a[1], "TST", a[2] ? "A10" : "A4"));
      if (a.size() > 3) items.back()[0x25] = static_cast<u8>(a[3]);
      // Both size values must be present before a[4] and a[5] are read; shorter rows keep the size
      // that the item builder gave.
      if (a.size() > 5) {
        std::memcpy(items.back().data() + 0x30, &a[4], 4);
        std::memcpy(items.back().data() + 0x34, &a[5], 4);
      }
    }
    ASSERT_NO_FATAL_FAILURE(
        put_screen(name.c_str(), 2, 1, items, {dd_screen::row(o, 3, std::string(10, ' ') + "TEXT")}));
    screen s;
    ASSERT_NO_FATAL_FAILURE(compile(&s, name.c_str(), 2));
    EXPECT_EQ(pc_procs::errors(2, name.c_str()), r.errs);
    EXPECT_EQ(s.items.size(), r.written);
    // Success follows the error text and not the number of items written: the row with two items
    // beyond the image writes none and still compiles.
    EXPECT_EQ(s.c.ok, *r.errs == 0);
  }
}

// The second A4 starts inside the first and is dropped, yet it has used up number 2. The item of
// image 2 is therefore 3, and image 1 still ends at 2 although no record has that number. A
// record's place in the file is thus not its number; itm_cnt counts the 2 records written.
TEST_F(PcItm, ADroppedItemKeepsItsNumberOutOfTheNextImage) {
  const owner one{2, "GAP", 1, 1, 1}, two{2, "GAP", 1, 1, 2};
  ASSERT_NO_FATAL_FAILURE(put_screen("GAP", 2, 1,
                                     {dd_screen::item(one, 1, 1, "TST", "A4"), dd_screen::item(one, 1, 2, "TST", "A4"),
                                      dd_screen::item(two, 1, 1, "TST", "A4")}));
  screen s;
  ASSERT_NO_FATAL_FAILURE(compile(&s, "GAP", 2));
  EXPECT_EQ(pc_procs::errors(2, "GAP"), "101890:A4");
  ASSERT_EQ(s.items.size(), 2u);
  EXPECT_EQ(half(s.items[0], citm_rec::kNum), 1);
  EXPECT_EQ(half(s.items[1], citm_rec::kNum), 3);
  EXPECT_EQ(s.c.m->itm_cnt, 2);
  const std::vector<std::string> img = pc_run::records(s.c.m->sub[kEmCimg].get(), cimg_rec::kLen);
  ASSERT_EQ(img.size(), 2u);
  EXPECT_EQ(half(img[0], cimg_rec::kFirstItm), 1);
  EXPECT_EQ(half(img[0], cimg_rec::kLastItm), 2);
  EXPECT_EQ(half(img[1], cimg_rec::kFirstItm), 3);
  EXPECT_EQ(half(img[1], cimg_rec::kLastItm), 3);
}

TEST_F(PcItm, TotalsInTwoImagesGiveOneEntryEach) {
  const owner one{3, "TOTALS", 0, 1, 1}, two{3, "TOTALS", 0, 1, 2};
  // The two patches ask for different kinds of total through the same design byte: 1 on the B4S
  // items, 2 on the P5 item. The A10 has none and serves as the contrast, with kFirstOcc left at
  // 0.
  const dd_screen::patch plus = {{0xca, byte(1)}}, hash = {{0xca, byte(2)}};
  ASSERT_NO_FATAL_FAILURE(
      put_screen("TOTALS", 3, 0,
                 {dd_screen::item(one, 1, 1, "TST", "B4S", plus), dd_screen::item(one, 2, 1, "TST", "P5", hash),
                  dd_screen::item(two, 1, 1, "TST", "B4S", plus), dd_screen::item(two, 2, 1, "TST", "A10")}));
  screen s;
  ASSERT_NO_FATAL_FAILURE(compile(&s, "TOTALS", 3));
  EXPECT_EQ(pc_procs::errors(3, "TOTALS"), "");
  EXPECT_TRUE(s.c.ok);
  ASSERT_EQ(s.items.size(), 4u);
  for (const std::string &r : s.items) EXPECT_EQ(half(r, citm_rec::kCnstEp), kNoPage) << "no totals in item code";
  EXPECT_NE(word(s.items[0], citm_rec::kFirstOcc), 0);
  EXPECT_EQ(word(s.items[3], citm_rec::kFirstOcc), 0);
  EXPECT_EQ(s.c.m->tot_itm, 1);
  const std::vector<std::string> img = pc_run::records(s.c.m->sub[kEmCimg].get(), cimg_rec::kLen);
  ASSERT_EQ(img.size(), 2u);
  for (const std::string &i : img) {
    // The total code hangs on the image and not on the item: both images have an entry point,
    // while the loop above finds kNoPage in all four items.
    EXPECT_NE(half(i, cimg_rec::kTotEp), kNoPage);
    EXPECT_EQ(i[cimg_rec::kHasTot], 1);
  }
  // Each image's TOTAL group is its own: owners 1 and 2 at event point 45.
  const std::string toc = sc_testing::toc(s.c.m);
  std::istringstream lines(toc);
  std::string line, owners;
  // Keeps the part from "owner=" on of each line for event point 45 and joins the parts with ";",
  // so that the two searches below see those lines alone.
  while (std::getline(lines, line))
    if (line.find("ep=45") != std::string::npos) owners += line.substr(line.find("owner=")) + ";";
  EXPECT_NE(owners.find("owner=1"), std::string::npos) << toc;
  EXPECT_NE(owners.find("owner=2"), std::string::npos) << toc;
}

// A summary item sums into its field's summary entry in a range footing
// alone: in any other frame it would print nothing, and the compile names
// it.
TEST_F(PcItm, ASummaryItemOutsideARangeFootingIsNamed) {
  // Of the frame types 0 to 6 only 2 takes the summary item. There both items are written and
  // sum_cnt is 1; in the others B4S is named and dropped, and the A10 beside it is still written.
  const dd_screen::patch summary = {{0x3b, byte(4)}};
  for (const u8 ftype : {u8{0}, u8{1}, u8{2}, u8{3}, u8{4}, u8{5}, u8{6}}) {
    SCOPED_TRACE(int{ftype});
    const std::string name = "SUMMARY" + std::to_string(ftype);
    const owner o{3, name.c_str(), ftype, 1, 1};
    ASSERT_NO_FATAL_FAILURE(
        put_screen(name.c_str(), 3, ftype,
                   {dd_screen::item(o, 1, 1, "TST", "B4S", summary), dd_screen::item(o, 2, 1, "TST", "A10")}));
    screen s;
    ASSERT_NO_FATAL_FAILURE(compile(&s, name.c_str(), 3));
    const bool footing = ftype == 2;
    EXPECT_EQ(pc_procs::errors(3, name.c_str()), footing ? "" : "101960:B4S");
    EXPECT_EQ(s.items.size(), footing ? 2u : 1u);
    EXPECT_EQ(s.c.m->sum_cnt, footing ? 1u : 0u);
  }
}

// A system error the compile meets stops it before it sets the header's
// status: the compile has failed, and says so.
TEST_F(PcItm, ACompileStoppedByASystemErrorFails) {
  const owner o{2, "STOPPED", 1, 1, 1};
  // An input byte of neither blank, "0" nor "1".
  ASSERT_NO_FATAL_FAILURE(put_screen("STOPPED", 2, 1, {dd_screen::item(o, 2, 3, "TST", "A10", {{0x58, "X"}})}));
  // Uses build and not the compile helper above, because the stopped compile leaves no module to
  // cut records from. The reason for the stop is read from the process block's end status.
  pc_run::built b = pc_run::build(proc(2, "STOPPED"));
  EXPECT_EQ(b.ok, 0);
  EXPECT_EQ(b.m, nullptr);
  EXPECT_EQ(b.pcb->inv.end_status, 200140u);
}

TEST_F(PcItm, TheTokenItemLogHasALinePerTokenItem) {
  const velt_test::scoped_temp_dir dir("velt_token_items");
  ASSERT_FALSE(dir.path().empty());
  const std::string path = dir.path() + "/token_items.log";
  // The variable must be set before the compile and is removed right after it, so that compiles in
  // later tests do not write to this path.
  setenv("VELT_TOKEN_ITEM_LOG", path.c_str(), 1);
  const owner o{2, "TOKENS", 1, 1, 1};
  ASSERT_NO_FATAL_FAILURE(put_screen("TOKENS", 2, 1,
                                     {dd_screen::item(o, 1, 1, "TST", "COLOUR"), dd_screen::item(o, 2, 1, "TST", "A10"),
                                      dd_screen::item(o, 3, 1, "TST", "SHADE")}));
  screen s;
  ASSERT_NO_FATAL_FAILURE(compile(&s, "TOKENS", 2));
  unsetenv("VELT_TOKEN_ITEM_LOG");
  std::ifstream f(path);
  std::stringstream got;
  got << f.rdbuf();
  // Lines come in item order, each with the application, a dash and the blank-padded field name.
  // The A10 between the two token items leaves no line.
  EXPECT_EQ(got.str(), "TST - COLOUR                \nTST - SHADE                 \n") << pc_procs::errors(2, "TOKENS");
  ASSERT_EQ(s.items.size(), 3u);
  EXPECT_NE(get_u32le(bytes(s.items[0]) + citm_rec::kDflt) & 0x80000, 0u) << "a token item can scan";
  EXPECT_EQ(get_u32le(bytes(s.items[1]) + citm_rec::kDflt) & 0x80000, 0u);
}

TEST_F(PcItm, WithoutTheLogSettingNothingIsWritten) {
  // Clears a setting that may come from the environment the tests run in. The scan bit must be set
  // all the same: it depends on the field and not on logging.
  unsetenv("VELT_TOKEN_ITEM_LOG");
  const owner o{2, "NOLOG", 1, 1, 1};
  ASSERT_NO_FATAL_FAILURE(put_screen("NOLOG", 2, 1, {dd_screen::item(o, 1, 1, "TST", "COLOUR")}));
  screen s;
  ASSERT_NO_FATAL_FAILURE(compile(&s, "NOLOG", 2));
  ASSERT_EQ(s.items.size(), 1u);
  EXPECT_NE(get_u32le(bytes(s.items[0]) + citm_rec::kDflt) & 0x80000, 0u);
}

TEST_F(PcItm, TheKeyValueItemFillsTheHeaderBlock) {
  struct {
    const char *field;
    const char *errs;
    u8 key_no;
    u16 len;
  } rows[] = {{"TAGS", "", 3, 0}, {"LABEL", "102130:LABEL", 0xff, 0}};
  // TAGS gives key number 3. LABEL is reported and leaves 0xff as its key number, yet its item is
  // still written with kKeyVal set, so the checks on the record hold for both rows.
  u32 n = 0;
  for (const auto &r : rows) {
    SCOPED_TRACE(r.field);
    const std::string name = "KEYV" + std::to_string(++n);
    const dd_screen::patch p = {{0xc3, "1"}, {0xc4, le32(42)}};
    ASSERT_NO_FATAL_FAILURE(
        put_screen(name.c_str(), 2, 1, {dd_screen::item(owner{2, name.c_str(), 1, 1, 1}, 1, 1, "TST", r.field, p)}));
    screen s;
    ASSERT_NO_FATAL_FAILURE(compile(&s, name.c_str(), 2, pc_procs::pcf("TST", "KEYED")));
    EXPECT_EQ(pc_procs::errors(2, name.c_str()), r.errs);
    ASSERT_EQ(s.items.size(), 1u);
    EXPECT_EQ(s.items[0][citm_rec::kKeyVal], 1);
    EXPECT_NE(half(s.items[0], citm_rec::kPcfFld), 0);
    EXPECT_EQ(s.items[0][citm_rec::kCkind], 1) << "an item of the primary file";
    // The block belongs to the module, not to the item record: byte 21 is the start-value mark,
    // the 16-bit length is at 22 and the key number at 26.
    const u8 *b = s.c.m->auto_key;
    EXPECT_EQ(b[26], r.key_no);
    EXPECT_EQ(get_u16le(b + 22), r.len);
    EXPECT_EQ(b[21], 1) << "alpha: no start value";
  }
}

}  // namespace pc_itm_test
}  // namespace
