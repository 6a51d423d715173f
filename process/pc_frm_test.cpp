// Compiled frames through the compile driver: one record byte for byte,
// the design faults, frame texts, the standard frames, the chains and the
// frames' own statements.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/ut.h"
#include "fms/fm.h"
#include "fms/fms_cat.h"
#include "process/pc.h"
#include "process/pc_rec.h"
#include "process/testing/pc_procs.h"
#include "process/testing/pc_run.h"
#include "process/testing/pc_testing.h"

namespace {
namespace pc_frm_test {

using namespace velt;
using pc_procs::byte;
using pc_procs::frame;
using pc_procs::le32;
using pc_procs::patch;
using pc_procs::proc;
using pc_procs::operator+;

// Each test puts FRAME records into the design file, compiles a process that owns them and reads
// the compiled records back from the module. The process type decides much of the outcome: type 1
// shows the design records alone, while types 3 and 9 can add standard frames, and type 3 chains
// by break field. Design records are built by frame() and altered by patches, pairs of a byte
// offset and the bytes to put there. Results are mostly gathered into one short string, so that a
// failure shows the whole picture at once.
class PcFrm : public ::testing::Test {
 protected:
  // A fatal failure while the application is set up fails SetUp itself, and the test body is then
  // not run.
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(pc_procs::application()); }
};

// The key chooses the order of the records; the default, key 0, gives them by sequence number.
std::vector<std::string> cfrms(const em *m, u8 key = 0) {
  return pc_run::records(m->sub[kEmCfrm].get(), cfrm_rec::kLen, key);
}
const u8 *bytes(const std::string &s) { return reinterpret_cast<const u8 *>(s.data()); }

TEST_F(PcFrm, OneFrameByteForByte) {
  // Neighbouring fields get different values where they can, so a field copied from or to the
  // wrong offset shows up. In "1101X" the last character is neither '1' nor '0' and must come out
  // as 0.
  const patch p = {{0x42, byte(2)},
                   {0x43, "1"},
                   {0x44, le32(5) + le32(6) + le32(7) + le32(8)},
                   {0x54, byte(1)},
                   {0x55, "101"},
                   {0x58, byte(9)},
                   {0x59, "1"},
                   {0x5a, "1101X"},
                   {0x5f, byte(0x21) + byte(0x22)},
                   {0x61, "10"},
                   {0x63, byte(2) + byte(0x23)},
                   {0x65, "01"},
                   {0x67, "TST"},
                   {0x6a, "CODE A"},
                   {0x83, "1"},
                   {0x84, le32(500)}};
  ASSERT_NO_FATAL_FAILURE(pc_procs::put("FRAME", {frame(1, "MENU", 3, 7, p)}));
  pc_run::built b = pc_run::build(proc(1, "MENU"));
  ASSERT_EQ(b.ok, 1) << b.errs;
  // A type 1 process gets no standard frames, so the single design record is the whole count.
  ASSERT_EQ(b.m->frm_cnt, 1);
  const std::vector<std::string> r = cfrms(b.m);
  // The comparison reads r[0], so a wrong number of records has to stop the test here.
  ASSERT_EQ(r.size(), 1u);
  // The record as the EM file keeps it.
  std::vector<u8> want(140, 0);
  // The expected record starts as zeros and only known fields are laid over it, so bytes that
  // should stay untouched are checked as well.
  auto at = [&](u32 off, const std::string &v) { std::memcpy(want.data() + off, v.data(), v.size()); };
  at(0x00, byte(3));
  at(0x04, le32(7));
  at(0x08, le32(1));
  // Image mode 2, then flag A, which survives because the process is of type 1.
  at(0x0c, byte(2) + byte(1));
  at(0x14, le32(5) + le32(6) + le32(7) + le32(8));
  at(0x2c, byte(1) + byte(1) + byte(0) + byte(1));
  at(0x34, byte(9) + byte(1));
  // Seven bytes of flags and options, two flags, the heading kind, an option and two flags come
  // before the break field. Its name is padded to 22 characters. The closing 1 is the occurrence,
  // which the patch does not code. The "1" patched in at 0x83 has no counterpart, as a type 3
  // frame takes no text flag.
  at(0x3c, byte(1) + byte(1) + byte(0) + byte(1) + byte(0) + byte(0x21) + byte(0x22) + byte(1) + byte(0) + byte(2) +
               byte(0x23) + byte(0) + byte(1) + "TST" + "CODE A                " + byte(1));
  // Five event points of four bytes each, from 0x6c up to 0x80: page 0xffff for no code, and a
  // second word of 0.
  for (u32 i = 0; i < 5; ++i) at(0x6c + 4 * i, byte(0xff) + byte(0xff));
  at(0x88, le32(500));
  EXPECT_EQ(pc_testing::hex(bytes(r[0]), 140), pc_testing::hex(want.data(), 140));
}

TEST_F(PcFrm, DesignFaultsAreListedAndTheFramesWrittenAllTheSame) {
  // The expected errors are the status numbers in the order the checks run, each followed by a
  // colon; an empty string means that the compile must succeed.
  struct {
    const char *what;
    std::vector<std::vector<u8>> frames;
    const char *errs;
  } rows[] = {
      {"image selection 0", {frame(1, "F", 1, 1, {{0x42, byte(0)}})}, "101920:"},
      {"image selection 4", {frame(1, "F", 1, 1, {{0x42, byte(4)}})}, "101920:"},
      {"frame type 12", {frame(1, "F", 12, 1)}, "100850:"},
      {"frame type 15", {frame(1, "F", 15, 1)}, "100850:"},
      {"stacking mode 5", {frame(1, "F", 1, 1, {{0x54, byte(5)}})}, "101930:"},
      {"heading kind 3", {frame(1, "F", 1, 1, {{0x63, byte(3)}})}, "101940:"},
      {"stacking after a frame with flag A",
       {frame(1, "F", 1, 1, {{0x43, "1"}}), frame(1, "F", 1, 2, {{0x54, byte(1)}})},
       "102220:"},
      {"two faults of one frame", {frame(1, "F", 15, 1, {{0x54, byte(7)}})}, "100850: 101930:"},
      {"flag A after stacking", {frame(1, "F", 1, 1, {{0x54, byte(1)}}), frame(1, "F", 1, 2, {{0x43, "1"}})}, ""},
  };
  u32 n = 0;
  for (const auto &r : rows) {
    SCOPED_TRACE(r.what);
    // Every row gets a process name of its own, F1, F2 and so on, so frames and errors of earlier
    // rows cannot mix into the later ones.
    const std::string name = "F" + std::to_string(++n);
    std::vector<std::vector<u8>> frames = r.frames;
    // The name given in the table is overwritten: it lies behind the type byte and is 30 bytes
    // long.
    for (std::vector<u8> &f : frames) ut_cpy_fill(f.data() + 1, name.c_str(), 30);
    ASSERT_NO_FATAL_FAILURE(pc_procs::put("FRAME", frames));
    pc_run::compiled c = pc_run::compile(proc(1, name.c_str()));
    EXPECT_EQ(c.ok, *r.errs == 0);
    EXPECT_EQ(pc_procs::errors(1, name.c_str()), r.errs);
    // A faulty frame is still written and counted, so the number of records equals the number of
    // designs even when the compile fails.
    EXPECT_EQ(cfrms(c.m).size(), frames.size());
    EXPECT_EQ(c.m->frm_cnt, frames.size());
  }
}

TEST_F(PcFrm, FrameTextsBecomeConstants) {
  std::string blank(dfrm::kTextLen, ' ');
  // Every third byte becomes NUL, so the text is a mixture of NULs and blanks that must still
  // count as empty.
  for (size_t i = 0; i < blank.size(); i += 3) blank[i] = 0;
  std::string hello(dfrm::kTextLen, ' ');
  // The explicit length of 11 carries the inner NUL along; a copy that treats the literal as a C
  // string would stop after HELLO.
  std::memcpy(hello.data(), "HELLO\0WORLD", 11);
  ASSERT_NO_FATAL_FAILURE(
      pc_procs::put("FRAME", {frame(1, "TEXTS", 8, 1, {{dfrm::kText, blank}, {dfrm::kTextFlag, "1"}}),
                              frame(1, "TEXTS", 9, 1, {{dfrm::kText, hello}, {dfrm::kTextFlag, "1"}}),
                              frame(1, "TEXTS", 1, 1, {{dfrm::kText, hello}})}));
  pc_run::built b = pc_run::build(proc(1, "TEXTS"));
  ASSERT_EQ(b.ok, 1) << b.errs;
  const std::vector<std::string> r = cfrms(b.m);
  ASSERT_EQ(r.size(), 3u);
  // Key 0 is the sequence: type 1, 8, 9 in the FRAME file's order.
  const u8 *plain = bytes(r[0]), *empty = bytes(r[1]), *text = bytes(r[2]);
  EXPECT_EQ(get_u32le(empty + cfrm_rec::kText), 0u) << "blanks and NULs give no constant";
  EXPECT_EQ(get_u16le(empty + cfrm_rec::kTextLen), 0);
  EXPECT_EQ(empty[cfrm_rec::kTextFlag], 1);
  EXPECT_EQ(get_u32le(plain + cfrm_rec::kText), 0u) << "only types 8 and 9 carry a text";
  EXPECT_EQ(plain[cfrm_rec::kTextFlag], 0);
  const u32 num = get_u32le(text + cfrm_rec::kText);
  ASSERT_NE(num, 0u);
  EXPECT_EQ(num, b.m->cnst_cnt);
  // The inner NUL counts as a blank and the trailing blanks are cut: 5 + 1 + 5 gives 11.
  EXPECT_EQ(get_u16le(text + cfrm_rec::kTextLen), 11);
  const u8 *c = MADDR(b.m->sub[kEmCnst].get(), num);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(c), 11), "HELLO WORLD");
}

// The frame types an output or inquiry process gets without FRAME records.
std::string standard_types(const em *m) {
  // Joins the types in sequence order and checks on the way what standard frames have in common.
  // The checks are EXPECT because ASSERT needs a function that returns void.
  std::string s;
  for (const std::string &r : cfrms(m)) {
    const u8 *p = bytes(r);
    s += (s.empty() ? "" : " ") + std::to_string(p[cfrm_rec::kType]);
    EXPECT_EQ(get_u32le(p + cfrm_rec::kNum), 0u);
    EXPECT_EQ(p[cfrm_rec::kImgMode], 1);
    for (u32 off : {cfrm_rec::kRow, cfrm_rec::kCol, cfrm_rec::kRows, cfrm_rec::kCols})
      EXPECT_EQ(get_u32le(p + off), 1u);
    EXPECT_EQ(p[cfrm_rec::kOpt66], 0xFF);
    // The 3-byte and 22-byte parts of the break field are checked in one piece; they must hold
    // blanks, not zeros.
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(p + cfrm_rec::kBrkAp), 25), std::string(25, ' '));
    EXPECT_EQ(get_u16le(p + cfrm_rec::kEp), kNoPage);
  }
  return s;
}

TEST_F(PcFrm, StandardFramesByTheHeadingOptions) {
  using dproc::kHdgOpt, dproc::kStdColHdg, dproc::kStdPageHdg;
  // A report process alone asks for frame type 13 and brings no heading frames with it.
  const patch rpt = {{dproc::kRptAp, "TST"}, {dproc::kRptName, "REPORT"}};
  struct {
    u8 type;
    patch p;
    const char *types;
  } rows[] = {
      {3, {}, ""},
      {3, {{kStdPageHdg, "1"}}, "10"},
      {3, {{kStdColHdg, "1"}}, "10 11"},
      {3, {{kHdgOpt, "X"}}, "10 11"},
      {3, rpt, "13"},
      {9, patch{{kStdPageHdg, "1"}, {kStdColHdg, "1"}} + rpt, "10 11 13"},
      {1, patch{{kStdPageHdg, "1"}, {kStdColHdg, "1"}} + rpt, ""},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.types);
    pc_run::built b = pc_run::build(proc(r.type, "HEADINGS", r.p));
    ASSERT_EQ(b.ok, 1) << b.errs;
    EXPECT_EQ(standard_types(b.m), r.types);
    // Each type takes two digits and a separator, the last one without: "10 11" gives (5 + 1) / 3
    // = 2, and an empty string gives 1 / 3 = 0.
    EXPECT_EQ(b.m->frm_cnt, (std::strlen(r.types) + 1) / 3);
  }
}

// Without a FRAME design file only the design records are missing: the
// standard frames the options ask for are still made.
TEST_F(PcFrm, StandardFramesWithoutAFrameFile) {
  {
    // The file is opened only to be deleted by its close. The inner block ends the life of f
    // before the process is built.
    cat_file f(INIT_DFRM_FDB, "TST", "00");
    ASSERT_TRUE(f.open(com->base_scope, kFoSysdirOpt, 0x0F, 0x0F)) << f.status();
    ASSERT_TRUE(f.close(kAoCloseDel));
  }
  pc_run::built b = pc_run::build(proc(3, "HEADINGS", {{dproc::kStdColHdg, "1"}}));
  ASSERT_EQ(b.ok, 1) << b.errs;
  EXPECT_EQ(standard_types(b.m), "10 11");
}

TEST_F(PcFrm, FramesOfOneTypeAndBreakFieldChain) {
  // The first two frames share type and break field, while the third differs in both, so chaining
  // by break field has to end after the second.
  const patch brk = {{dfrm::kBrkAp, "TST"}, {dfrm::kBrkName, "CODE A"}};
  // The same three frames are compiled under a process type that chains by break field and under
  // one that does not.
  for (u8 type : {3, 1}) {
    SCOPED_TRACE(int(type));
    ASSERT_NO_FATAL_FAILURE(pc_procs::put(
        "FRAME", {frame(type, "CHAINS", 1, 1, brk), frame(type, "CHAINS", 1, 2, brk), frame(type, "CHAINS", 2, 3)}));
    pc_run::built b = pc_run::build(proc(type, "CHAINS"));
    ASSERT_EQ(b.ok, 1) << b.errs;
    // Each frame adds its sequence number and the one it links to, so "2>0" means that frame 2
    // ends its chain.
    std::string next;
    for (const std::string &r : cfrms(b.m))
      next += std::to_string(get_u32le(bytes(r) + cfrm_rec::kSeq)) + ">" +
              std::to_string(get_u32le(bytes(r) + cfrm_rec::kNext)) + " ";
    // An output process chains by type and break field; a menu in order.
    EXPECT_EQ(next, type == 3 ? "1>2 2>0 3>0 " : "1>2 2>3 3>0 ");
  }
}

TEST_F(PcFrm, AFramesOwnStatementsTakeItsEventPoints) {
  using sc_testing::stmt;
  // The statement belongs to frame type 4, number 9, at event point 23, the third of a frame's
  // five.
  stmt s = stmt(sc_testing::kVTrap).owner(1, "MENU").ep(23).keys(4, "  ", "   ").ctx(9);
  ASSERT_NO_FATAL_FAILURE(sc_testing::write_stmts({sc_testing::header_of(s), s}, "TST", "00"));
  // Frame 4/8 differs from 4/9 only in its number and has no statements, which shows that the
  // number takes part in the match.
  ASSERT_NO_FATAL_FAILURE(pc_procs::put("FRAME", {frame(1, "MENU", 4, 8), frame(1, "MENU", 4, 9)}));
  pc_run::built b = pc_run::build(proc(1, "MENU"));
  ASSERT_EQ(b.ok, 1) << b.errs;
  const std::vector<std::string> r = cfrms(b.m);
  ASSERT_EQ(r.size(), 2u);
  // One character per event point, five for each frame. Event point 23 of the second frame is at
  // position 5 + 2 = 7, counted from 0.
  std::string pages;
  for (const std::string &f : r)
    for (u32 i = 0; i < 5; ++i) {
      const u16 page = get_u16le(bytes(f) + cfrm_rec::kEp + 4 * i);
      pages += page == kNoPage ? "-" : std::to_string(page);
    }
  EXPECT_EQ(pages, "-------1--") << "event point 23 of frame 4/9 only";
  for (const inst_addr &e : b.m->ep) EXPECT_EQ(e.page, kNoPage) << "the process itself has none";
}

// A frame whose statements read "ALTERNATE IMAGE NUMBER" selects its images
// by that field: selection mode 1 becomes 2. Another frame's mode stays,
// and so does a mode other than 1.
TEST_F(PcFrm, AlternateImageNumberInAFramesStatementsRaisesMode1To2) {
  using sc_testing::stmt;
  constexpr u16 kVSet = 69;
  // The statements differ only in the frame number and in the field they read, so a changed mode
  // can come only from that field.
  const auto set_from = [](i32 num, const char *field) {
    return stmt(kVSet).owner(1, "MENU").ep(23).keys(4, "  ", "   ").ctx(num).ref(0, "0LA", "A").ref(30, "0LA", field);
  };
  const stmt s8 = set_from(8, "ALTERNATE IMAGE NUMBER");
  const stmt s9 = set_from(9, "B");
  const stmt s10 = set_from(10, "ALTERNATE IMAGE NUMBER");
  ASSERT_NO_FATAL_FAILURE(sc_testing::write_stmts(
      {sc_testing::header_of(s8), s8, sc_testing::header_of(s9), s9, sc_testing::header_of(s10), s10}, "TST", "00"));
  // Only frame 4/10 codes its image mode, 3. It reads the same field as 4/8, so it shows that a
  // mode other than 1 is left alone.
  ASSERT_NO_FATAL_FAILURE(pc_procs::put(
      "FRAME", {frame(1, "MENU", 4, 8), frame(1, "MENU", 4, 9), frame(1, "MENU", 4, 10, {{dfrm::kImgMode, byte(3)}})}));
  pc_run::built b = pc_run::build(proc(1, "MENU"));
  ASSERT_EQ(b.ok, 1) << b.errs;
  std::string modes;
  // One digit per frame in sequence order: 4/8 raised to 2, 4/9 still 1, 4/10 still 3.
  for (const std::string &f : cfrms(b.m)) modes += std::to_string(bytes(f)[cfrm_rec::kImgMode]);
  EXPECT_EQ(modes, "213") << "frames 4/8, 4/9, 4/10";
}

}  // namespace pc_frm_test
}  // namespace
