// Compiled images through the compile driver: placement in the frame, the
// faults that skip an image, stacking, and the image text from its rows.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/com.h"
#include "core/testing/test_paths.h"
#include "dict/testing/dd_screen.h"
#include "fms/fm.h"
#include "process/pc.h"
#include "process/pc_rec.h"
#include "process/testing/pc_procs.h"
#include "process/testing/pc_run.h"

namespace {
namespace pc_img_test {

using namespace velt;
using dd_screen::at;
using dd_screen::le32;
using dd_screen::owner;
using pc_procs::frame;
using pc_procs::proc;

// A fatal failure in SetUp makes gtest skip the test body, so no test runs against a half-built
// application.
class PcImg : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(pc_procs::application()); }
};

std::vector<std::string> cimgs(const em *m) { return pc_run::records(m->sub[kEmCimg].get(), cimg_rec::kLen); }
// Reads four little-endian bytes as a signed value, with no bounds check: off must leave four
// bytes in the record.
i32 word(const std::string &r, u32 off) {
  return static_cast<i32>(get_u32le(reinterpret_cast<const u8 *>(r.data()) + off));
}
u16 half(const std::string &r, u32 off) { return get_u16le(reinterpret_cast<const u8 *>(r.data()) + off); }
// The record holds the text as an offset that from_off turns into an address. The text has no
// terminator, so its length comes from rows times width, 3 x 5 = 15 characters in the text test. A
// record without buffer reads as "".
std::string buffer(const std::string &r) {
  const auto *b =
      static_cast<const char *>(from_off(get_u32le(reinterpret_cast<const u8 *>(r.data()) + cimg_rec::kBuf)));
  return b == nullptr ? "" : std::string(b, static_cast<size_t>(word(r, cimg_rec::kRows)) * word(r, cimg_rec::kWidth));
}
// Patches the four position words in one run from dfrm::kRow, then the single stack byte; frames
// do not stack unless a test passes 1.
pc_procs::patch frame_at(i32 row, i32 col, i32 rows, i32 cols, u8 stack = 0) {
  return {{dfrm::kRow, le32(row) + le32(col) + le32(rows) + le32(cols)}, {dfrm::kStack, dd_screen::byte(stack)}};
}

// Image positions count from 1 within the frame, so relative 2, 3 in a frame at 5, 6 lands at 5 +
// 2 - 1 = 6 and 6 + 3 - 1 = 8. The 7 x 8 frame ends at row 11; seven rows from relative row 2
// would end at row 12 and are refused.
TEST_F(PcImg, PlacementInTheFrame) {
  // A case with an error text expects the build to fail, and its last four numbers are not looked
  // at.
  struct {
    const char *what;
    dd_screen::patch img;
    const char *errs;
    i32 row, col, rows, cols;
  } rows[] = {
      {"relative 1, 1 and sizes not coded fill the frame", {}, "", 5, 6, 7, 8},
      {"relative 2, 3 of 2 x 4", at(2, 3, 2, 4), "", 6, 8, 2, 4},
      {"positions not coded take the frame's", at(0x7fff, 0x7fff, 3, 3), "", 5, 6, 3, 3},
      {"rows 0: a record without buffer", at(1, 1, 0, 8), "", 5, 6, 0, 8},
      {"past the frame's last row", at(2, 1, 7, 8), "102000:", 0, 0, 0, 0},
      {"past the frame's last column", at(1, 2, 7, 8), "102000:", 0, 0, 0, 0},
      {"relative row 0", at(0, 1, 2, 2), "102000:", 0, 0, 0, 0},
      {"relative column -1", at(1, -1, 2, 2), "102000:", 0, 0, 0, 0},
      {"negative rows", at(1, 1, -2, 2), "102000:", 0, 0, 0, 0},
  };
  u32 n = 0;
  for (const auto &r : rows) {
    SCOPED_TRACE(r.what);
    // Each case gets a process name of its own, so the records of earlier cases do not enter its
    // build.
    const std::string name = "IMG" + std::to_string(++n);
    ASSERT_NO_FATAL_FAILURE(pc_procs::put("FRAME", {frame(1, name.c_str(), 1, 1, frame_at(5, 6, 7, 8))}));
    ASSERT_NO_FATAL_FAILURE(pc_procs::put("IMAGE", {dd_screen::image(owner{1, name.c_str(), 1, 1, 1}, r.img)}));
    pc_run::built b = pc_run::build(proc(1, name.c_str()));
    EXPECT_EQ(b.errs, r.errs);
    if (*r.errs != 0) {
      EXPECT_EQ(b.ok, 0);
      continue;
    }
    ASSERT_EQ(b.ok, 1) << b.errs;
    const std::vector<std::string> c = cimgs(b.m);
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(word(c[0], cimg_rec::kRow), r.row);
    EXPECT_EQ(word(c[0], cimg_rec::kCol), r.col);
    EXPECT_EQ(word(c[0], cimg_rec::kRows), r.rows);
    EXPECT_EQ(word(c[0], cimg_rec::kWidth), r.cols);
    EXPECT_EQ(word(c[0], cimg_rec::kRegRows), r.rows);
    EXPECT_EQ(word(c[0], cimg_rec::kRegCols), r.cols);
    // The sequence starts at 1 again for each process.
    EXPECT_EQ(word(c[0], cimg_rec::kSeq), 1);
    // Holds in both directions: a buffer when there are rows, and offset 0 for the case of 0 rows.
    EXPECT_EQ(word(c[0], cimg_rec::kBuf) == 0, r.rows == 0);
    EXPECT_EQ(half(c[0], cimg_rec::kEp), kNoPage);
    EXPECT_EQ(half(c[0], cimg_rec::kTotEp), kNoPage);
    // The header holds the next free sequence, hence 2 after one image.
    EXPECT_EQ(b.m->img_seq, 2);
  }
}

// Image 2 begins at row 9 with five rows and would end at row 13 of a frame of ten, so it fails
// with 102000 while images 1 and 3 are still compiled. The fourth image names frame 9, which has
// no record.
TEST_F(PcImg, ASkippedImageLeavesAGapAndTheFrameNamesItsFirstAndLast) {
  const owner o{1, "GAPS", 1, 1, 1};
  ASSERT_NO_FATAL_FAILURE(pc_procs::put(
      "FRAME", {frame(1, "GAPS", 1, 1, frame_at(1, 1, 10, 10)), frame(1, "GAPS", 1, 2, frame_at(1, 1, 5, 5))}));
  ASSERT_NO_FATAL_FAILURE(pc_procs::put(
      "IMAGE", {dd_screen::image(o, at(1, 1, 2, 2)), dd_screen::image(owner{1, "GAPS", 1, 1, 2}, at(9, 1, 5, 5)),
                dd_screen::image(owner{1, "GAPS", 1, 1, 3}, at(3, 1, 2, 2)),
                dd_screen::image(owner{1, "GAPS", 1, 9, 1}, at(1, 1, 2, 2))}));
  // The compile is expected to fail here, yet its header and records stay readable through c.m for
  // the checks below.
  pc_run::compiled c = pc_run::compile(proc(1, "GAPS"));
  EXPECT_FALSE(c.ok);
  EXPECT_EQ(pc_procs::errors(1, "GAPS"), "102000:");
  const std::vector<std::string> r = cimgs(c.m);
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(word(r[0], cimg_rec::kSeq), 1);
  EXPECT_EQ(word(r[1], cimg_rec::kSeq), 3) << "the skipped image keeps its sequence";
  EXPECT_EQ(c.m->img_seq, 4) << "an image of a frame without record takes none";
  const std::vector<std::string> f = pc_run::records(c.m->sub[kEmCfrm].get(), cfrm_rec::kLen);
  ASSERT_EQ(f.size(), 2u);
  // First and last span the gap: the range 1 to 3 includes sequence 2, for which there is no
  // record. Code that walks the range must allow for that.
  EXPECT_EQ(half(f[0], cfrm_rec::kFirstImg), 1);
  EXPECT_EQ(half(f[0], cfrm_rec::kLastImg), 3);
  EXPECT_EQ(half(f[1], cfrm_rec::kFirstImg), 0) << "a frame without images";
  EXPECT_EQ(half(f[1], cfrm_rec::kLastImg), 0);
}

// The images have 3 and 5 rows with a spacing of 1. The largest counts, not the sum: 5 + 1 = 6 for
// process type 3, and 5 without the spacing for type 2. A frame coded with 5 rows is lower than 6
// and gets the error, but its record still shows the computed 6.
TEST_F(PcImg, StackingFramesTakeTheLargestImagePlusItsSpacing) {
  struct {
    const char *what;
    u8 ptype;
    i32 frame_rows;
    const char *errs;
    i32 stacked;
  } rows[] = {
      {"output process adds the spacing", 3, 0, "", 6},
      {"input process does not", 2, 0, "", 5},
      {"a frame lower than its stack", 3, 5, "102000:", 6},
  };
  u32 n = 0;
  for (const auto &r : rows) {
    SCOPED_TRACE(r.what);
    const std::string name = "STK" + std::to_string(++n);
    const dd_screen::patch spacing = {{0x58, le32(1)}};
    ASSERT_NO_FATAL_FAILURE(
        pc_procs::put("FRAME", {frame(r.ptype, name.c_str(), 1, 1, frame_at(1, 1, r.frame_rows, 0, 1))}));
    // Three words from 0x50: the rows come first and the spacing, at 0x58, last.
    dd_screen::patch three = {{0x50, le32(3) + le32(4) + le32(1)}};
    dd_screen::patch five = {{0x50, le32(5) + le32(4) + le32(1)}};
    ASSERT_NO_FATAL_FAILURE(pc_procs::put("IMAGE", {dd_screen::image(owner{r.ptype, name.c_str(), 1, 1, 1}, three),
                                                    dd_screen::image(owner{r.ptype, name.c_str(), 1, 1, 2}, five)}));
    pc_run::compiled c = pc_run::compile(proc(r.ptype, name.c_str()));
    EXPECT_EQ(pc_procs::errors(r.ptype, name.c_str()), r.errs);
    const std::vector<std::string> f = pc_run::records(c.m->sub[kEmCfrm].get(), cfrm_rec::kLen);
    ASSERT_FALSE(f.empty());
    EXPECT_EQ(word(f[0], cfrm_rec::kStkRows), r.stacked);
    for (const std::string &img : cimgs(c.m)) EXPECT_EQ(img[cimg_rec::kMode], 1);
  }
}

// The image has 3 rows of 5. Rows 0 and 4 lie outside it and are dropped, "ABCDEFGH" is cut to
// "ABCDE", and "XY" is padded with blanks. The first record to fill a row keeps it, so "LATER"
// does not replace row 1, while "LATE2" fills the still empty row 2.
TEST_F(PcImg, TheTextComesFromTheRowsAndFilledRowsStayIntact) {
  const owner o{1, "TEXT", 1, 1, 1};
  ASSERT_NO_FATAL_FAILURE(pc_procs::put("FRAME", {frame(1, "TEXT", 1, 1, frame_at(1, 1, 3, 5))}));
  ASSERT_NO_FATAL_FAILURE(pc_procs::put("IMAGE", {dd_screen::image(o)}));
  ASSERT_NO_FATAL_FAILURE(pc_procs::put("ROW", {dd_screen::row(o, 0, "ZERO"), dd_screen::row(o, 1, "ABCDEFGH"),
                                                dd_screen::row(o, 3, "XY"), dd_screen::row(o, 4, "PAST")}));
  // Rows of other languages come later in key order: a record too short
  // for its row number (whose first bytes say 2), then row 1 again and
  // row 2.
  auto lang = [&](const char *l, i32 n, const char *t) {
    std::vector<u8> r = dd_screen::row(o, n, t);
    std::memcpy(r.data() + 0x25, l, 3);
    return r;
  };
  // "ZZY" sorts before "ZZZ", so the short record is met first. Were it accepted as row 2 with its
  // blank text, "LATE2" would find the row taken and the expected text would differ.
  std::vector<u8> tiny = lang("ZZY", 2, "");
  tiny.resize(0x2a);
  ASSERT_NO_FATAL_FAILURE(pc_procs::put("ROW", {tiny, lang("ZZZ", 1, "LATER"), lang("ZZZ", 2, "LATE2")}));
  pc_run::built b = pc_run::build(proc(1, "TEXT"));
  ASSERT_EQ(b.ok, 1) << b.errs;
  const std::vector<std::string> c = cimgs(b.m);
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(buffer(c[0]), "ABCDELATE2XY   ");
}

// velt_scdump --build prints each screen record on a line of its own.
TEST_F(PcImg, ScdumpBuildPrintsTheScreenRecords) {
  const owner o{2, "DUMP", 1, 1, 1};
  ASSERT_NO_FATAL_FAILURE(pc_procs::put("PROCESS", {proc(2, "DUMP")}));
  ASSERT_NO_FATAL_FAILURE(pc_procs::put("FRAME", {frame(2, "DUMP", 1, 1, frame_at(1, 1, 2, 6))}));
  ASSERT_NO_FATAL_FAILURE(pc_procs::put("IMAGE", {dd_screen::image(o)}));
  ASSERT_NO_FATAL_FAILURE(pc_procs::put("ROW", {dd_screen::row(o, 2, "NO")}));
  ASSERT_NO_FATAL_FAILURE(pc_procs::put("ITEM", {dd_screen::item(o, 1, 1, "TST", "A4", {{0x58, "0"}})}));
  ASSERT_NO_FATAL_FAILURE(pc_procs::put("CHR", {dd_screen::chr(o, 2, 5, 1, 2)}));
  const std::string root(com->inst_paths[1].str.get(), com->inst_paths[1].len);
  // Joining stderr to the output puts the tool's own complaints into the failure message.
  const std::string cmd = std::string(VELT_SCDUMP) + " --build " + root + " TST 00 2 DUMP 2>&1";
  std::string out;
  // If the tool cannot be started, out stays empty and each search below fails.
  if (FILE *p = popen(cmd.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  // The item's numbers follow from the attribute step of the item compiler: input "0" gives
  // input=1, attr 1024 is 0x400, and dflt 4164 is 0x1044, that is 0x1000 plus 0x4 and 0x40 for two
  // options left blank. The first CCHR shows the unchanged starting value 200a. Row 1 has no ROW
  // record and prints as "".
  for (const char *line :
       {"CIMG seq=1 frame=1 num=1 at=1,1 size=2x6 flags=000 mode=0 items=1-1 hi_mode=0 ep=-,-,-,-,-,- total=- "
        "has=00\nROW 1 \"\"\nROW 2 \"NO\"\n",
        "CITM img=1 at=1,1 to=1,4 num=1 field=\"TST\"/\"A4\" occ=1 type=1 kind=0/0 attr=1024 dflt=4164 input=1 "
        "checks=- lookup=0/0 file_lookup=0 key_value=0\n",
        "CCHR img=1 at=1,1 size=1x4 attr=200a colour=0 item=1,1\nCCHR img=1 at=2,5 size=1x2 attr=0 colour=0 item=0,0\n",
        "RESULT compiled 0\n"})
    EXPECT_NE(out.find(line), std::string::npos) << line << out;
}

}  // namespace pc_img_test
}  // namespace
