// Tests of SC_STMT_LIST: the statements of one group as lines of the
// caller's file, through the statement editor's renderer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "compile/testing/sc_testing.h"
#include "process/pc.h"
#include "process/pc_err.h"

namespace {

using namespace sc_testing;

// Every test runs on the same seven statements of TPROC, numbered in steps of 100: 100 to 300 for
// event point 1, the header 400 with 500 and 600 for point 2, and 700 for point 3. parm() picks
// the group, out_file() takes the lines and lines() reads them back. The renderer and the token
// conversion are reached through global function pointers, so static members are hooked in for
// both.
class StmtList : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(fixture_app());
    pc_init();
    std::vector<stmt> s = {stmt(kVTrap), stmt(38), stmt(kVComment)};
    s.push_back(header_of(stmt(kVTrap).ep(2)));
    s.push_back(stmt(kVTrap).ep(2));
    s.push_back(stmt(kVNoTrace).ep(2));
    s.push_back(stmt(kVTrap).ep(3));
    ASSERT_NO_FATAL_FAILURE(write_stmts(s));
    velt::se_gen_stmt_point = render_line;
    velt::cnv_token_point = count_tokens;
    tokens = 0;
  }
  void TearDown() override {
    // The pointers outlive the fixture, so they are cleared before another test can call through
    // them.
    velt::se_gen_stmt_point = nullptr;
    velt::cnv_token_point = nullptr;
  }
  // The test renderer: "LINE sequence VERB verb".
  static void render_line(void *, len_str *out, const u8 *st, u16, u8) {
    const std::string t = "LINE " + std::to_string(velt::get_u32le(st + dstmt::kSeq)) + " VERB " +
                          std::to_string(velt::get_u16le(st + dstmt::kVerb));
    // The text is cut at out->len and gets no terminator; what lies behind it is left as it was.
    std::memcpy(out->str.get(), t.data(), std::min<size_t>(t.size(), out->len));
  }
  static void count_tokens(u8 *, const char *, u8 direction, u8) {
    if (direction == 1) ++tokens;
  }
  static inline int tokens = 0;

  // A memory output file of the record length.
  arb *out_file(u16 len) {
    FDB fdb{};
    INIT_FDB(&fdb, kClassMemory, len, 0, nullptr, 0);
    INIT_UNIQUE_PATH(&fdb, "SC", "LS", 1);
    u8 ok = 0;
    arb *a = CREATE_EM_FI(fdb, &ok);
    EXPECT_TRUE(ok);
    return a;
  }
  // The parameter record of TPROC's group of the event point.
  u8 *parm(u8 ep) {
    u8 *p = pc_testing::zalloc<u8>(56);
    std::memcpy(p, "TST00", 5);
    ut_cpy_fill(p + 5, "TPROC", 30);
    p[35] = 2;
    p[52] = ep;
    // 9 is neither of the expected results, 1 and 0, so a status byte that was not written shows
    // up.
    p[55] = 9;
    return p;
  }
  // The file's lines, trailing blanks marked by their count.
  static std::string lines(arb *a, u16 len) {
    std::string s;
    for (u32 n = 1;; ++n) {
      const u8 *r = MADDR(a, n);
      if (r == nullptr) break;
      std::string line(reinterpret_cast<const char *>(r), len);
      const size_t end = line.find_last_not_of(' ') + 1;
      s += line.substr(0, end) + "+" + std::to_string(len - end) + "\n";
    }
    return s;
  }
};

TEST_F(StmtList, AGroupWithoutHeaderGivesALinePerStatement) {
  arb *out = out_file(80);
  u8 *p = parm(1);
  EXPECT_TRUE(sc_stmt_list(nullptr, p, out));
  EXPECT_EQ(p[55], 1);
  EXPECT_EQ(lines(out, 80), "LINE 100 VERB 80+64\nLINE 200 VERB 38+64\nLINE 300 VERB 0+65\n");
  EXPECT_EQ(tokens, 1);  // the IF's literal
}

TEST_F(StmtList, TheHeaderIsSkipped) {
  arb *out = out_file(80);
  EXPECT_TRUE(sc_stmt_list(nullptr, parm(2), out));
  EXPECT_EQ(lines(out, 80), "LINE 500 VERB 80+64\nLINE 600 VERB 47+64\n");
}

// A group without statements is a success: status 1 and an empty file.
TEST_F(StmtList, NoGroupListsNothing) {
  arb *out = out_file(80);
  u8 *p = parm(5);
  EXPECT_TRUE(sc_stmt_list(nullptr, p, out));
  EXPECT_EQ(p[55], 1);
  EXPECT_EQ(lines(out, 80), "");
}

TEST_F(StmtList, LongerRecordsAreBlankFilledAndTheCallersBufferKept) {
  arb *out = out_file(132);
  u8 *own = pc_testing::zalloc<u8>(132);
  // The record pointer and its length of 5 must both come back unchanged, although the lines
  // written are 132 long.
  out->rec = own;
  out->rec_len = 5;
  EXPECT_TRUE(sc_stmt_list(nullptr, parm(3), out));
  EXPECT_EQ(out->rec.get(), own);
  EXPECT_EQ(out->rec_len, 5);
  EXPECT_EQ(lines(out, 132), "LINE 700 VERB 80+116\n");
}

TEST_F(StmtList, WithoutTheRendererNothingIsListed) {
  velt::se_gen_stmt_point = nullptr;
  arb *out = out_file(80);
  u8 *p = parm(1);
  EXPECT_FALSE(sc_stmt_list(nullptr, p, out));
  EXPECT_EQ(p[55], 0);
  EXPECT_EQ(lines(out, 80), "");
}

TEST_F(StmtList, AnApplicationWithoutStatementsIsAFailedOpen) {
  arb *out = out_file(80);
  u8 *p = parm(1);
  // Overwrites the application alone; the "00" behind it stays.
  std::memcpy(p, "ZZZ", 3);
  EXPECT_FALSE(sc_stmt_list(nullptr, p, out));
  EXPECT_EQ(p[55], 0);
}

}  // namespace
