// Compiled children through the compile driver: the record and its
// invocation, numbering, key fields, image children, statements and the
// standard children of output and inquiry processes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "compile/testing/sc_testing.h"
#include "core/com.h"
#include "dict/testing/dd_query.h"
#include "dict/testing/dd_screen.h"
#include "process/pc.h"
#include "process/pc_rec.h"
#include "process/testing/pc_procs.h"
#include "process/testing/pc_run.h"

namespace {
namespace pc_chld_test {

using namespace velt;
using dd_query::child;
using dd_query::key_field;
using dd_screen::byte;
using dd_screen::le16;
using dd_screen::le32;
using dd_screen::owner;
using pc_procs::frame;
using pc_procs::operator+;
using pc_procs::proc;

// Each test writes FRAME, IMAGE and CHILD design records, and in one case statements, then runs
// the compile through pc_run and reads the resulting subfiles back as raw records. SetUp makes the
// application first, since the designs are written for it. The helpers flatten the child and frame
// subfiles into short strings, so one comparison covers numbering, order, owner and name together.
// Expected numbers follow the order in which pc_chld meets the children, not the order in which a
// test lists them.
class PcChld : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(pc_procs::application()); }
};

const u8 *bytes(const std::string &r) { return reinterpret_cast<const u8 *>(r.data()); }
std::vector<std::string> cchlds(const em *m) { return pc_run::records(m->sub[kEmCchld].get(), cchld_rec::kLen); }
std::vector<std::string> cfrms(const em *m) { return pc_run::records(m->sub[kEmCfrm].get(), cfrm_rec::kLen); }
std::string text(const std::string &r, u32 off, u32 len) {
  std::string t = r.substr(off, len);
  // Only trailing blanks go: "A  " has its last non-blank at 0 and is cut from 1. An all-blank
  // field gives npos, which wraps to 0 when 1 is added, so the result is empty, as for an option
  // without a process.
  return t.erase(t.find_last_not_of(' ') + 1);
}
// Child number, frame sequence, image sequence and process name of each
// child, "num/frame/image:name" blank-separated.
std::string summary(const em *m) {
  // The child number is read from offset 0 of the record. An image sequence of 0 stands for a
  // child with no compiled image, be it a frame child or one whose image was not found.
  std::string out;
  for (const std::string &r : cchlds(m))
    out += (out.empty() ? "" : " ") + std::to_string(get_u32le(bytes(r))) + "/" +
           std::to_string(get_u32le(bytes(r) + cchld_rec::kFrmSeq)) + "/" +
           std::to_string(get_u32le(bytes(r) + cchld_rec::kImgSeq)) + ":" + text(r, cchld_rec::kPname, 30);
  return out;
}
// First and last child of each frame, "first-last" blank-separated.
std::string frame_children(const em *m) {
  // These numbers are set before the key field of a child is checked, so a range may start or end
  // with a child that has no record. "0-0" is a frame that got no child.
  std::string out;
  for (const std::string &r : cfrms(m))
    out += (out.empty() ? "" : " ") + std::to_string(get_u16le(bytes(r) + cfrm_rec::kFirstChld)) + "-" +
           std::to_string(get_u16le(bytes(r) + cfrm_rec::kLastChld));
  return out;
}

TEST_F(PcChld, AFrameChildsRecordByteForByte) {
  // The six bytes from 0x52 are mode 2, kind 1, option 5, chain 2 and two flags given as the
  // character "1". Distinct values are used so that a field copied to the wrong place shows up in
  // the comparison.
  const dd_screen::patch design =
      key_field("TST", "ORD KEY") +
      dd_screen::patch{{0x4e, "OPT1"},
                       {0x52, byte(2) + byte(1) + byte(5) + byte(2) + "1" + "1"},
                       {0x71, byte(7) + "1" + "1" + "TST" + std::string("QUERY ONE") + std::string(21, ' ')},
                       {0x95, byte(4) + "1"}};
  ASSERT_NO_FATAL_FAILURE(pc_procs::put("FRAME", {frame(1, "CHLD", 4, 8)}));
  ASSERT_NO_FATAL_FAILURE(
      pc_procs::put("CHILD", {child(owner{1, "CHLD", 4, 8, 0}, 0, 77, 2, "TST", "ORDER ENTRY", design)}));
  pc_run::built b = pc_run::build(proc(1, "CHLD"));
  ASSERT_EQ(b.ok, 1) << b.errs;
  const std::vector<std::string> c = cchlds(b.m);
  ASSERT_EQ(c.size(), 1u);
  // Starting from zeros makes the gaps count too: a byte that no line below sets, such as the
  // image sequence of this frame child, must be zero in the record.
  std::string want(cchld_rec::kLen, '\0');
  auto at = [&](u32 off, const std::string &s) { want.replace(off, s.size(), s); };
  at(0x00, le32(1));
  at(0x04, le32(1));
  at(0x08, le32(77));
  at(0x14, "TST00");
  at(0x19, byte(2) + "ORDER ENTRY" + std::string(19, ' '));
  // Chain and option change places on the way: the design has 5 then 2, the record 2 then 5. The
  // "1" flags arrive as the number 1.
  at(0x38, byte(1) + byte(0) + byte(2) + byte(5) + byte(1) + byte(1) + "OPT1");
  // The 0 after the 7 is the access key taken from the key field's element. Without a key field
  // fill() leaves 0xFF there.
  at(0x54, byte(7) + byte(0) + "TST" + "QUERY ONE" + std::string(21, ' ') + byte(1) + byte(4));
  at(0x91, "TST");
  at(0x94, le32(2000040));
  at(0xa4, byte(2) + byte(1) + byte(1));
  // No statements were written for this child, so both event points keep the "no page" entry that
  // clear() sets.
  at(0xa8, le16(kNoPage) + le16(0) + le16(kNoPage) + le16(0));
  EXPECT_EQ(c[0], want);
  EXPECT_EQ(b.m->chld_cnt, 1);
}

TEST_F(PcChld, FrameChildrenAreNumberedAndAKeyFieldThatIsNoKeyDropsItsChild) {
  // B names a field that is no key and D a field that does not exist; both are reported and not
  // written. The last child belongs to frame 4/5, which has no compiled frame, so it is passed
  // over before a number is given out.
  ASSERT_NO_FATAL_FAILURE(pc_procs::put("FRAME", {frame(1, "CHLD", 4, 8), frame(1, "CHLD", 4, 9)}));
  ASSERT_NO_FATAL_FAILURE(
      pc_procs::put("CHILD", {child(owner{1, "CHLD", 4, 8, 0}, 0, 1, 1, "TST", "A"),
                              child(owner{1, "CHLD", 4, 8, 0}, 0, 2, 1, "TST", "B", key_field("TST", "ORD NO")),
                              child(owner{1, "CHLD", 4, 8, 0}, 0, 3, 1, "TST", "C"),
                              child(owner{1, "CHLD", 4, 9, 0}, 0, 1, 1, "TST", "D", key_field("TST", "NO SUCH FIELD")),
                              child(owner{1, "CHLD", 4, 9, 0}, 0, 2, 1, "TST", "E"),
                              child(owner{1, "CHLD", 4, 5, 0}, 0, 1, 1, "TST", "NO FRAME")}));
  pc_run::built b = pc_run::build(proc(1, "CHLD"));
  EXPECT_EQ(b.ok, 0);
  // The prefix is 14 characters, "102140:" and "ORD NO ". For the unknown field the status comes
  // from the field lookup, so only its name is checked.
  EXPECT_EQ(b.errs.substr(0, 14), "102140:ORD NO ") << b.errs;
  EXPECT_NE(b.errs.find(":NO SUCH FIELD"), std::string::npos) << b.errs;
  pc_run::compiled c = pc_run::compile(proc(1, "CHLD"));
  EXPECT_EQ(summary(c.m), "1/1/0:A 3/1/0:C 5/2/0:E") << "the dropped children keep their numbers";
  // Child 4 was dropped, yet it is still the first child of the second frame.
  EXPECT_EQ(frame_children(c.m), "1-3 4-5");
  // The count is the last number given out, not the number of records, of which there are three.
  EXPECT_EQ(c.m->chld_cnt, 5);
}

TEST_F(PcChld, ImageChildrenAndAnOptionWithoutProcess) {
  ASSERT_NO_FATAL_FAILURE(pc_procs::put("FRAME", {frame(1, "CHLD", 4, 8)}));
  ASSERT_NO_FATAL_FAILURE(pc_procs::put("IMAGE", {dd_screen::image(owner{1, "CHLD", 4, 8, 1})}));
  // The second child names image 2, which has no IMAGE record. It is still written, with image
  // sequence 0, and comes out last because the design records are read in key order, image 1
  // before image 2.
  ASSERT_NO_FATAL_FAILURE(
      pc_procs::put("CHILD", {child(owner{1, "CHLD", 4, 8, 1}, 3, 0, 1, "TST", "OF IMAGE", {{0x52, byte(3)}}),
                              child(owner{1, "CHLD", 4, 8, 2}, 1, 0, 1, "TST", "NO CIMG"),
                              child(owner{1, "CHLD", 4, 8, 1}, 4, 0, 0xFF, "", "", {{0x52, byte(2)}})}));
  pc_run::built b = pc_run::build(proc(1, "CHLD"));
  ASSERT_EQ(b.ok, 1) << b.errs;
  EXPECT_EQ(b.errs, "");
  EXPECT_EQ(summary(b.m), "1/1/1:OF IMAGE 2/1/1: 3/1/0:NO CIMG");
  const std::vector<std::string> c = cchlds(b.m);
  ASSERT_EQ(c.size(), 3u);
  EXPECT_EQ(c[0].substr(0x14, 5), "TST00");
  EXPECT_EQ(c[0][cchld_rec::kImgChld], 3);
  // The application and version are five blanks from clear(), and version() leaves them alone when
  // the application is blank.
  EXPECT_EQ(c[1].substr(0x14, 5), "     ") << "no application, no version";
  EXPECT_EQ(static_cast<u8>(c[1][cchld_rec::kPtype]), 0xFF);
  EXPECT_EQ(frame_children(b.m), "0-0") << "image children are not the frame's";
  const std::vector<std::string> img = pc_run::records(b.m->sub[kEmCimg].get(), cimg_rec::kLen);
  ASSERT_EQ(img.size(), 1u);
  // The modes are 3 and then 2; the later, lower one must not bring the value down.
  EXPECT_EQ(img[0][cimg_rec::kHiMode], 3) << "raised to the highest child's mode";
}

TEST_F(PcChld, ChildStatementsTakeEventPoints61And62) {
  using sc_testing::stmt;
  // Frame child 2 of frame 4/8; image child 3 of image 1.
  stmt fs = stmt(sc_testing::kVTrap).owner(1, "CHLD").ep(62).keys(4, "  ", "   ").ctx(8, 0, 0, 2);
  stmt is = stmt(sc_testing::kVTrap).owner(1, "CHLD").ep(61).keys(4, "  ", "   ").ctx(8, 1, 3, 0);
  ASSERT_NO_FATAL_FAILURE(
      sc_testing::write_stmts({sc_testing::header_of(fs), fs, sc_testing::header_of(is), is}, "TST", "00"));
  ASSERT_NO_FATAL_FAILURE(pc_procs::put("FRAME", {frame(1, "CHLD", 4, 8)}));
  ASSERT_NO_FATAL_FAILURE(pc_procs::put("IMAGE", {dd_screen::image(owner{1, "CHLD", 4, 8, 1})}));
  ASSERT_NO_FATAL_FAILURE(pc_procs::put("CHILD", {child(owner{1, "CHLD", 4, 8, 0}, 0, 1, 1, "TST", "A"),
                                                  child(owner{1, "CHLD", 4, 8, 0}, 0, 2, 1, "TST", "B"),
                                                  child(owner{1, "CHLD", 4, 8, 1}, 3, 0, 1, "TST", "C")}));
  pc_run::built b = pc_run::build(proc(1, "CHLD"));
  ASSERT_EQ(b.ok, 1) << b.errs;
  std::string pages;
  for (const std::string &r : cchlds(b.m))
    for (u32 i = 0; i < 2; ++i) {
      // Each event point takes four bytes, the page and a second u16, so event point 62 is at
      // offset 4. Only the presence of a page is tested, not its value.
      const u16 page = get_u16le(bytes(r) + cchld_rec::kEp + 4 * i);
      pages += page == kNoPage ? "-" : "x";
    }
  // Two characters per child: "--" for child 1, "-x" for child 2 and "x-" for child 3.
  EXPECT_EQ(pages, "---xx-") << "child 2 at 62, child 3 at 61";
}

TEST_F(PcChld, StandardChildrenOfOutputAndInquiryProcesses) {
  using pc_procs::patch;
  const patch rpt = {{dproc::kRptAp, "TST"}, {dproc::kRptName, "REPORT" + std::string(24, ' ')}};
  struct {
    const char *what;
    u8 type;
    patch proc;
    u8 hdg_kind;
    const char *children;
    const char *frames;  // first-last child of each frame in sequence order
  } rows[] = {
      {"an output frame of heading kind 2", 3, {}, 2, "1/1/0:STANDARD COLUMN HEADING", "1-1"},
      {"an output frame of heading kind 1", 3, {}, 1, "1/1/0:STANDARD PAGE HEADING", "1-1"},
      {"heading options: frames 10 and 11",
       3,
       {{dproc::kStdPageHdg, "1"}, {dproc::kStdColHdg, "1"}},
       0,
       "1/2/0:STANDARD PAGE HEADING 2/3/0:STANDARD COLUMN HEADING",
       "0-0 1-1 2-2"},
      {"a heading option character",
       3,
       {{dproc::kHdgOpt, "X"}},
       0,
       "1/2/0:STANDARD PAGE HEADING 2/3/0:STANDARD COLUMN HEADING",
       "0-0 1-1 2-2"},
      {"an inquiry with a report process: last, frame 13", 9, rpt + patch{{dproc::kStdPageHdg, "1"}}, 2,
       "1/2/0:STANDARD PAGE HEADING 2/1/0:STANDARD COLUMN HEADING 3/3/0:REPORT", "2-2 1-1 3-3"},
      {"a menu gets none", 1, {}, 2, "", "0-0"},
  };
  u32 n = 0;
  for (const auto &r : rows) {
    SCOPED_TRACE(r.what);
    // Each row gets its own process name, STD1, STD2 and so on, so the designs of one row do not
    // mix with those of another.
    const std::string name = "STD" + std::to_string(++n);
    ASSERT_NO_FATAL_FAILURE(pc_procs::put("FRAME", {frame(r.type, name.c_str(), 3, 1, {{0x63, byte(r.hdg_kind)}})}));
    ASSERT_NO_FATAL_FAILURE(pc_procs::put("IMAGE", {dd_screen::image(owner{r.type, name.c_str(), 3, 1, 1})}));
    pc_run::built b = pc_run::build(proc(r.type, name.c_str(), r.proc));
    ASSERT_EQ(b.ok, 1) << b.errs;
    EXPECT_EQ(summary(b.m), r.children);
    EXPECT_EQ(frame_children(b.m), r.frames);
    const std::vector<std::string> f = cfrms(b.m);
    ASSERT_FALSE(f.empty());
    // A frame that shows a standard child for its heading kind loses its image range. The menu has
    // heading kind 2 as well but is not an output or inquiry process, so its range stays.
    const bool cleared = r.type != 1 && r.hdg_kind != 0;
    EXPECT_EQ(get_u16le(bytes(f[0]) + cfrm_rec::kFirstImg), cleared ? 0 : 1) << "the frame's image range";
    for (const std::string &c : cchlds(b.m)) {
      EXPECT_EQ(c.substr(0x14, 5), text(c, cchld_rec::kPname, 30) == "REPORT" ? "TST00" : "0LA00");
      EXPECT_EQ(c[cchld_rec::kPtype], 3);
      EXPECT_EQ(c[cchld_rec::kChain], 1);
      EXPECT_EQ(c[cchld_rec::kOpt3b], 3);
      // The cast is needed because char may be signed, and 0xFF would then compare as -1.
      EXPECT_EQ(static_cast<u8>(c[cchld_rec::kAccKey]), 0xFF);
      EXPECT_EQ(c[cchld_rec::kOpt78], 1);
    }
  }
}

}  // namespace pc_chld_test
}  // namespace
