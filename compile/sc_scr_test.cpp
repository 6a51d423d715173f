// Tests of the screen item statements: the event points they compile in,
// the forms of AT FIELD and POSITION, the characteristic and display
// instructions with their masks and report flag, DEFINE and UNDEFINE.
#include "compile/sc_scr.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compile/testing/sc_items.h"
#include "compile/testing/sc_suite.h"
#include "core/testing/test_paths.h"
#include "dict/testing/dd_items.h"
#include "process/pc.h"
#include "process/pc_rec.h"
#include "process/testing/pc_dict.h"

namespace {

using namespace sc_testing;

// Fixture for statements on a screen. Tests go through one() when the event point of a plain page
// is enough, and through owned() when the result depends on who owns the statements. Both leave
// the harness in h, the success flag in ok and the decoded instructions in code, so a test
// compiles first and reads those afterwards.
class Screen : public compiled {
 protected:
  // The base set-up has to come first, as the screen files are added to what it prepares. The
  // wrapper passes a fatal failure inside the helper on to this function, so no test body runs on
  // half a dictionary.
  void SetUp() override {
    compiled::SetUp();
    ASSERT_NO_FATAL_FAILURE(dd_testing::screen_files());
  }
  // The statements compiled in a process of their own whose statements
  // have the owner type given: the instructions up to END.
  std::string owned(std::vector<stmt> s, u8 owner_type) {
    // The counter is raised before use, so the calls within a test get different names and one
    // call's statements are never compiled along with those of the call before.
    const std::string owner = "Q" + std::to_string(++owners);
    for (stmt &x : s) x.owner(owner_type, owner.c_str());
    write_stmts(s);
    // Replaces the harness of the previous compile. Results still needed from that one must be
    // read before calling again.
    h = std::make_unique<harness>(2, owner.c_str());
    ok = h->compile(owner_type, owner.c_str());
    // Decoding trouble is a non-fatal failure, so the text decoded so far still reaches the
    // caller's comparison and shows up in its message.
    std::string err;
    code = decode(h->m, h->sc->cur, &err);
    EXPECT_EQ(err, "");
    return brief();
  }
  // Compiles a page holding just this statement. Call it before looking at h->errors() or ok,
  // since it sets both.
  std::string one(const stmt &s) {
    pages({s});
    return brief();
  }
};

// The name is padded to the 22 characters of the operand area, because the decoder prints the
// whole field. Dropping a blank here breaks every expectation built on it.
constexpr const char *kField = "ap=\"TST\" name=\"SCLIST                \"";
// Puts one space after the head and none before the tail, so a tail has to bring its own, as "
// shift=10" does.
std::string with_field(const std::string &head, const std::string &tail) { return head + " " + kField + tail; }

TEST_F(Screen, EventPoints) {
  // Each verb with the operands it takes in every screen event point.
  const std::vector<stmt> verbs = {
      item_stmt(kVAtField),  item_stmt(kVPosition), item_stmt(kVDefine, "TST", "SCLIST", lit_n(2)),
      item_stmt(kVUndefine), item_stmt(kVBright),   item_stmt(kVDisplay)};
  // The expected text of each verb when it compiles. DEFINE alone gives three instructions, and as
  // it has no appearance it uses DEF_ADD_APP, not DEF_DETACH. UNDEFINE without operands has scope
  // 0 with zeroed names: the 44 digits are the 22 name bytes in hex.
  const std::string at = "AT_FIELD_0 shift=10", pos = "POSITION_0 shift=10",
                    def = "LD_REG_1 value=2; DEF_ADD_APP; DEF_ATTACH " + std::string(kField) +
                          " shift=10 ira=4 occf=0 appf=0",
                    undef = "UNDEF scope=0 ap=000000 name=" + std::string(44, '0'),
                    chr = "CHR_ALL m1=0x40 m2=0x40 m3=0x200 rpt=0 verb=11", dspl = "DSPL_ALL blank=0 rpt=0";
  // Three flags are enough because the verbs switch on and off in groups. Event point 43 is the
  // one row where AT FIELD compiles, and 46 takes the characteristic verbs but none that position
  // or define.
  static const struct {
    u8 ep;
    bool at, pos, chr;  // AT FIELD; POSITION, DEFINE, UNDEFINE; the rest
  } cases[] = {{1, false, false, false}, {21, false, false, false}, {24, false, true, true}, {42, false, true, true},
               {43, true, true, true},   {46, false, false, true},  {61, false, true, true}};
  for (const auto &c : cases) {
    std::vector<stmt> s = verbs;
    for (stmt &x : s) x.ep(c.ep);
    pages(s);
    EXPECT_TRUE(ok) << int(c.ep);
    // A verb in an event point without a screen is no error: it must compile to its NOP silently.
    EXPECT_EQ(h->errors(), "") << int(c.ep);
    // The parts follow the order of verbs. For event point 46 this gives four NOPs, then CHR_ALL
    // and DSPL_ALL.
    const std::string want = (c.at ? at : "NOP") + "; " + (c.pos ? pos : "NOP") + "; " + (c.pos ? def : "NOP") + "; " +
                             (c.pos ? undef : "NOP") + "; " + (c.chr ? chr : "NOP") + "; " + (c.chr ? dspl : "NOP");
    EXPECT_EQ(brief(), want) << int(c.ep);
  }
}

TEST_F(Screen, TheMasksOfTheCharacteristicVerbs) {
  // In the rows that clear attributes, m1 is the complement of m2: for NO INPUT, ~0x1045 is
  // 0xFFFFEFBA, and for NO ULINE, ~0x100 is 0xFFFFFEFF. The rows that set them repeat the same
  // bits in both. BLINK and BRIGHT name each other's bit in m3, and FONT, COLOR and BROWSE carry
  // no masks at all.
  static const struct {
    u16 verb;
    const char *masks;
  } cases[] = {
      {kVBlink, "m1=0x200 m2=0x200 m3=0x40"},
      {kVBright, "m1=0x40 m2=0x40 m3=0x200"},
      {kVDim, "m1=0x0 m2=0x40 m3=0x200"},
      {kVInverse, "m1=0x80 m2=0x80 m3=0x0"},
      {kVNoInput, "m1=0xFFFFEFBA m2=0x1045 m3=0x0"},
      {kVNoUline, "m1=0xFFFFFEFF m2=0x100 m3=0x0"},
      {kVNormal, "m1=0xFFFFFF7F m2=0x80 m3=0x0"},
      {kVOkInput, "m1=0x1045 m2=0x1045 m3=0x0"},
      {kVUline, "m1=0x100 m2=0x100 m3=0x0"},
      {kVFont, "m1=0x0 m2=0x0 m3=0x0"},
      {kVColor, "m1=0x0 m2=0x0 m3=0x0"},
      {kVPicture, "m1=0x100000 m2=0x100000 m3=0x0"},
      {kVBrowse, "m1=0x0 m2=0x0 m3=0x0"},
  };
  std::vector<stmt> s;
  // One statement per row without operands, so the page must decode to one CHR_ALL per row in
  // table order.
  for (const auto &c : cases) s.push_back(item_stmt(c.verb));
  pages(s);
  std::string want;
  for (const auto &c : cases)
    want += (want.empty() ? "" : "; ") + std::string("CHR_ALL ") + c.masks + " rpt=0 verb=" + std::to_string(c.verb);
  EXPECT_EQ(brief(), want);
  // The same masks in the forms of a field.
  EXPECT_EQ(one(item_stmt(kVNoInput, "TST", "SCLIST", lit_n(2), lit_n(3))),
            with_field("CHR_DEF", " occ=2 app=3 m1=0xFFFFEFBA m2=0x1045 m3=0x0 rpt=0 verb=46"));
  // One work variable is enough for the CHR_VAR form, and the literal appearance then goes through
  // register 2 as well. Register 1 is loaded with 1 before OCC_BIN reads the one-byte variable
  // into it.
  EXPECT_EQ(one(item_stmt(kVPicture, "TST", "SCLIST", var_n("AI"), lit_n(3))),
            "LD_REG_1 value=1; OCC_BIN ira=4 len=1 max=0 reg=1; LD_REG_2 value=3; CHR_VAR m1=0x100000 m2=0x100000 "
            "m3=0x0 " +
                std::string(kField) + " rpt=0 verb=94");
}

TEST_F(Screen, CharacteristicAndDisplayForms) {
  // The code column holds what was emitted before an error stopped the statement, so it need not
  // be empty. With occurrence 2 and the unknown variable QQ, LD_REG_1 value=2 is already out when
  // 102080 is reported.
  static const struct {
    stmt s;
    std::string code;
    const char *errors;
  } cases[] = {
      {item_stmt(kVDisplay), "DSPL_ALL blank=0 rpt=0", ""},
      {item_stmt(kVBlank), "DSPL_ALL blank=1 rpt=0", ""},
      // A literal occurrence, no appearance: appearance 1.
      {item_stmt(kVBlank, "TST", "SCLIST", lit_n(2)), with_field("DSPL_DEF", " occ=2 app=1 blank=1 rpt=0"), ""},
      {item_stmt(kVDisplay, "TST", "SCLIST"), with_field("DSPL_DEF", " occ=1 app=1 blank=0 rpt=0"), ""},
      // Kinds above 2 count as none.
      {item_stmt(kVBlank, "TST", "SCLIST", {5, 7, ""}, {4, 3, ""}),
       with_field("DSPL_DEF", " occ=1 app=1 blank=1 rpt=0"), ""},
      // Occurrence 0 counts as none for the operands, but is emitted.
      {item_stmt(kVInverse, "TST", "SCLIST", lit_n(0)),
       with_field("CHR_DEF", " occ=0 app=1 m1=0x80 m2=0x80 m3=0x0 rpt=0 verb=41"), ""},
      {item_stmt(kVBright, "", "", lit_n(0), lit_n(0)), "CHR_ALL m1=0x40 m2=0x40 m3=0x200 rpt=0 verb=11", ""},
      // Work variables: binary and packed; none loads 1.
      {item_stmt(kVBright, "TST", "SCLIST", var_n("AI")),
       "LD_REG_1 value=1; OCC_BIN ira=4 len=1 max=0 reg=1; LD_REG_2 value=1; CHR_VAR m1=0x40 m2=0x40 m3=0x200 " +
           std::string(kField) + " rpt=0 verb=11",
       ""},
      {item_stmt(kVDisplay, "TST", "SCLIST", lit_n(3), var_n("B")),
       "LD_REG_1 value=3; LD_REG_2 value=1; OCC_PD ira=4 len=1 max=0 reg=2; DSPL_VAR blank=0 ap=\"TST\" "
       "name=\"SCLIST                \" rpt=0",
       ""},
      // Operands that do not go together.
      {item_stmt(kVBright, "TST"), "", "101050"},
      {item_stmt(kVDim, "", "SCLIST"), "", "101240"},
      {item_stmt(kVUline, "", "", lit_n(2)), "", "101810"},
      {item_stmt(kVBlank, "", "", {}, lit_n(2)), "", "101030"},
      // OK INPUT refuses a field of usage type 1; NO INPUT takes it.
      {item_stmt(kVOkInput, "TST", "WUSAGE1"), "", "102360"},
      {item_stmt(kVNoInput, "TST", "WUSAGE1"),
       "CHR_DEF ap=\"TST\" name=\"WUSAGE1               \" occ=1 app=1 m1=0xFFFFEFBA m2=0x1045 m3=0x0 rpt=0 verb=46",
       ""},
      // An application not installed: nothing to show, no error.
      {item_stmt(kVBright, "ZZZ", "SCLIST"), "NOP", ""},
      {item_stmt(kVDisplay, "ZZZ", "SCLIST", var_n("AI")), "NOP", ""},
      {item_stmt(kVBright, "TST", "NOFIELD"), "", "102080"},
      {item_stmt(kVBright, "TST", "SCLIST", lit_n(-1)), "", "102720"},
      {item_stmt(kVBright, "TST", "SCLIST", lit_n(2), var_n("QQ")), "LD_REG_1 value=2", "102080"},
  };
  for (const auto &c : cases) {
    // This call has to stay ahead of the next two checks, which read the state it leaves behind.
    EXPECT_EQ(one(c.s), c.code) << c.code;
    EXPECT_EQ(h->errors(), c.errors) << c.code;
    // Success is expected exactly when no error is listed, so the NOP for an application that is
    // not installed counts as a successful compile.
    EXPECT_EQ(ok, std::string(c.errors).empty()) << c.code;
  }
}

TEST_F(Screen, TheReportFlag) {
  // Of these rows, the flag is set for owner type 3 only, and there frame type 14 turns it off
  // again.
  static const struct {
    u8 owner_type, frame_type, flag;
  } cases[] = {{3, 0, 1}, {3, 13, 1}, {3, 14, 0}, {2, 0, 0}, {6, 0, 0}};
  for (const auto &c : cases) {
    // The three statements reach three different builders: CHR_ALL, DSPL_DEF for the literal
    // occurrence and DSPL_VAR for the work variable.
    stmt all = item_stmt(kVBright);
    stmt def = item_stmt(kVBlank, "TST", "SCLIST", lit_n(2));
    stmt var = item_stmt(kVDisplay, "TST", "SCLIST", var_n("AI"));
    // The frame type must be in the statements before the call below, because the braced list
    // copies them.
    for (stmt *s : {&all, &def, &var}) s->keys(c.frame_type, "  ", "   ");
    owned({all, def, var}, c.owner_type);
    std::string flags;
    // Collects the flag of each instruction that has one. The register loads ahead of DSPL_VAR
    // have none; get answers 0xFFFFFFFF for them and they are passed over.
    for (const inst &i : code)
      if (i.get("rpt") != 0xFFFFFFFF) flags += std::to_string(i.get("rpt"));
    // Comparing with three equal digits, "111" or "000", also proves that exactly three
    // instructions carry the flag.
    EXPECT_EQ(flags, std::string(3, static_cast<char>('0' + c.flag))) << int(c.owner_type) << " " << int(c.frame_type);
  }
}

TEST_F(Screen, AtFieldAndPosition) {
  // The digit in the instruction name grows with the operands given: 1 for the application, 2 with
  // the field, 3 with an occurrence, 4 with an appearance. The numbers go into the length
  // registers here, not through LD_REG as with the characteristic verbs. The occurrence is loaded
  // first, so a bad appearance leaves LD_LEN1 behind.
  static const struct {
    stmt s;
    std::string code;
    const char *errors;
  } cases[] = {
      {item_stmt(kVAtField, "TST"), "AT_FIELD_1 ap=\"TST\" shift=10", ""},
      {item_stmt(kVAtField, "TST", "SCLIST"), with_field("AT_FIELD_2", " shift=10"), ""},
      {item_stmt(kVAtField, "TST", "SCLIST", lit_n(2)), "LD_LEN1 len=2; " + with_field("AT_FIELD_3", " shift=10"), ""},
      {item_stmt(kVAtField, "TST", "SCLIST", var_n("AI"), lit_n(3)),
       "LD_LEN_BIN1 ira=4 min=0 max=0; LD_LEN2 len=3; " + with_field("AT_FIELD_4", " shift=10"), ""},
      {item_stmt(kVPosition, "TST", "SCLIST"), with_field("POSITION_2", " shift=10"), ""},
      {item_stmt(kVAtField, "TST", "SCLIST", {2, 9, ""}, {3, 9, ""}), with_field("AT_FIELD_2", " shift=10"), ""},
      {item_stmt(kVPosition, "TST", "SCLIST", lit_n(2)), "LD_LEN1 len=2; " + with_field("POSITION_3", " shift=10"), ""},
      {item_stmt(kVPosition, "TST", "SCLIST", lit_n(2), var_n("B")),
       "LD_LEN1 len=2; LD_LEN_PD_VAR2 ira=4 min=0 max=0; " + with_field("POSITION_4", " shift=10"), ""},
      // An appearance without an occurrence: POSITION does not use it,
      // AT FIELD refuses it.
      {item_stmt(kVPosition, "TST", "SCLIST", {}, lit_n(3)), with_field("POSITION_2", " shift=10"), ""},
      {item_stmt(kVAtField, "TST", "SCLIST", {}, lit_n(3)), "", "100990"},
      {item_stmt(kVPosition, "TST"), "", "101560"},
      {item_stmt(kVPosition, "", "SCLIST"), "", "101560"},
      {item_stmt(kVAtField, "", "", lit_n(2)), "", "100990"},
      // Unknown application: an error, not an ABORT.
      {item_stmt(kVAtField, "ZZZ"), "", "102260"},
      {item_stmt(kVPosition, "ZZZ", "SCLIST"), "", "102260"},
      // Occurrences and appearances that do not load.
      {item_stmt(kVAtField, "TST", "SCLIST", lit_n(-1)), "", "102720"},
      {item_stmt(kVAtField, "TST", "SCLIST", lit_n(2), lit_n(-1)), "LD_LEN1 len=2", "102720"},
      {item_stmt(kVPosition, "TST", "SCLIST", lit_n(2), var_n("QQ")), "LD_LEN1 len=2", "102720"},
      {item_stmt(kVAtField, "TST", "SCLIST", var_n("QQ")), "", "102720"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(one(c.s), c.code) << c.code;
    EXPECT_EQ(h->errors(), c.errors) << c.code;
    EXPECT_EQ(ok, std::string(c.errors).empty()) << c.code;
  }
  // The result shift of the statement's condition.
  stmt t = item_stmt(kVAtField, "TST", "SCLIST");
  // Overwrites the five condition characters in the raw record, without a terminator. It has to
  // happen before the statement is compiled.
  std::memcpy(t.rec + dstmt::kTf, "T    ", 5);
  pages({t});
  // Fatal, since the next line dereferences the pointer. The shift is 8 here, against 10 in the
  // table above where the condition was left alone.
  ASSERT_NE(find("AT_FIELD_2"), nullptr);
  EXPECT_EQ(find("AT_FIELD_2")->get("shift"), 8u);
}

TEST_F(Screen, DefineAndUndefine) {
  // UNDEF shows its names as raw bytes in hex, 545354 being "TST". The string starts in the middle
  // of the ap value, so each row supplies the text up to "ap=".
  const std::string hexf = "545354 name=" + pc_testing::hex(reinterpret_cast<const u8 *>("SCLIST                "), 22);
  // occf and appf tell how each number was given: 0 for a literal, 1 for the binary variable AI, 2
  // for the packed B. The record area moves with the work variables: it starts at 4 when both
  // numbers are literals and at 5 in the row that uses AI and B. UNDEFINE's scope counts its
  // operands from 1, the application, to 4, the appearance.
  const struct {
    stmt s;
    std::string code;
    const char *errors;
  } cases[] = {
      {item_stmt(kVDefine, "TST", "SCLIST", var_n("AI"), var_n("B")),
       "LD_REG_1 value=1; OCC_BIN ira=4 len=1 max=0 reg=1; LD_REG_2 value=1; OCC_PD ira=7 len=1 max=0 reg=2; " +
           with_field("DEF_DETACH", " shift=10 zero=0") + "; " +
           with_field("DEF_ATTACH", " shift=10 ira=5 occf=1 appf=2"),
       ""},
      {item_stmt(kVDefine, "TST", "SCLIST", lit_n(2), lit_n(3)),
       "LD_REG_1 value=2; LD_REG_2 value=3; " + with_field("DEF_DETACH", " shift=10 zero=0") + "; " +
           with_field("DEF_ATTACH", " shift=10 ira=4 occf=0 appf=0"),
       ""},
      {item_stmt(kVDefine, "TST", "SCLIST"), "", "101220"},
      {item_stmt(kVDefine, "TST", "", lit_n(2)), "", "101220"},
      {item_stmt(kVDefine, "ZZZ", "SCLIST", lit_n(2)), "", "101220"},
      {item_stmt(kVDefine, "TST", "SCLIST", lit_n(2), var_n("QQ")), "LD_REG_1 value=2", "101220"},
      {item_stmt(kVUndefine, "TST"), "UNDEF scope=1 ap=545354 name=" + std::string(44, '0'), ""},
      {item_stmt(kVUndefine, "TST", "SCLIST"), "UNDEF scope=2 ap=" + hexf, ""},
      {item_stmt(kVUndefine, "TST", "SCLIST", lit_n(2)), "LD_REG_1 value=2; UNDEF scope=3 ap=" + hexf, ""},
      {item_stmt(kVUndefine, "TST", "SCLIST", lit_n(2), var_n("AI")),
       "LD_REG_1 value=2; LD_REG_2 value=1; OCC_BIN ira=4 len=1 max=0 reg=2; UNDEF scope=4 ap=" + hexf, ""},
      {item_stmt(kVUndefine, "TST", "SCLIST", {}, lit_n(3)), "", "101820"},
      {item_stmt(kVUndefine, "", "SCLIST"), "", "101820"},
      {item_stmt(kVUndefine, "ZZZ"), "", "101820"},
      {item_stmt(kVUndefine, "TST", "SCLIST", lit_n(2), var_n("QQ")), "LD_REG_1 value=2", "101820"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(one(c.s), c.code) << c.code;
    EXPECT_EQ(h->errors(), c.errors) << c.code;
    EXPECT_EQ(ok, std::string(c.errors).empty()) << c.code;
  }
  // DEF_ATTACH names the record area of 0LA's DEFINE file, which the
  // process now has among its files.
  pages({item_stmt(kVDefine, "TST", "SCLIST", lit_n(2))});
  u8 *cfi = nullptr;
  u8 *la = pc_ap("0LA", h->m);
  ASSERT_NE(la, nullptr);
  ASSERT_TRUE(pc_fi(la, "DEFINE  ", &cfi, h->pc));
  ASSERT_NE(find("DEF_ATTACH"), nullptr);
  // The address is compared with the one in the file's own record, not with a constant, so the
  // test holds when the layout of the work area changes.
  EXPECT_EQ(find("DEF_ATTACH")->get("ira"), velt::get_u32le(cfi + velt::cfi_rec::kRecIra));
}

TEST_F(Screen, BuilderFaultsAreSystemErrors) {
  // Must exist before the builders are called, since it gathers the system error texts checked
  // below.
  pc_dict::reports seen;
  harness one;
  // Registers 1 to 4 are valid, so 0 and 5 test both edges of the range.
  EXPECT_FALSE(bld_ld_reg(one.sc, 0, 1));
  EXPECT_FALSE(bld_ld_reg(one.sc, 5, 1));
  u32 m[3];
  // DISPLAY has display instructions but no attribute masks, so it is refused here just like a
  // verb that has nothing to do with the screen.
  EXPECT_FALSE(bld_msks(kVDisplay, &m[0], &m[1], &m[2]));
  EXPECT_FALSE(bld_msks(kVTrap, &m[0], &m[1], &m[2]));
  EXPECT_NE(seen.texts.find("bld_ld_reg"), std::string::npos) << seen.texts;
  EXPECT_NE(seen.texts.find("bld_msks"), std::string::npos) << seen.texts;
  // Combinations without a form.
  EXPECT_FALSE(bld_pos(one.sc, "TST", nullptr, nullptr, nullptr, true));
  // The reverse case: BRIGHT has masks but no display instruction.
  EXPECT_FALSE(bld_dspl_all(one.sc, kVBright, 0));
  // A null operand means not given, and DEFINE cannot do without an occurrence.
  EXPECT_FALSE(bld_def(one.sc, "TST", "SCLIST", nullptr, nullptr, 1));
  EXPECT_FALSE(bld_undef(one.sc, nullptr, "SCLIST", nullptr, nullptr));
}

TEST_F(Screen, ScdumpFixture) {
  int status = 0;
  // Runs the dump tool on the prepared "screen" source and takes its whole output, which every
  // failure message below repeats.
  const std::string out = scdump_fixture(VELT_SCDUMP, "screen", &status);
  EXPECT_EQ(status, 0) << out;
  // Each fragment is searched for on its own, so their order is not checked. The addresses are
  // exact: a NOP takes 4 bytes, hence 1:364 and then 1:368, and a change in the size of an
  // instruction earlier in that block moves both.
  for (const char *has :
       {"1:0 NOP\n1:4 END\n", "AT_FIELD_3 ap=\"TST\" name=\"SCLIST                \" shift=10\n",
        "CHR_VAR m1=0x40 m2=0x40 m3=0x200 ap=\"TST\" name=\"SCLIST                \" rpt=0 verb=11\n",
        "DEF_ATTACH ap=\"TST\" name=\"SCLIST                \" shift=10 ira=6 occf=2 appf=0\n",
        "UNDEF scope=1 ap=545354 ", "DSPL_ALL blank=0 rpt=0\n1:364 NOP\n1:368 END\n", "RESULT compiled\n"})
    EXPECT_NE(out.find(has), std::string::npos) << has << "\n" << out;
}

}  // namespace
