// Tests of the statement operands: field references with their
// occurrences, literal constants, summaries and the primary key.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "compile/testing/sc_testing.h"
#include "process/pc.h"
#include "process/pc_rec.h"
#include "types/delem.h"

namespace {

using namespace sc_testing;
using velt::get_u32le;
using velt::put_u32le;
namespace celem_rec = velt::celem_rec;

// Runs the operand compilers against a fresh module per test and checks three results: the celem,
// sc->msg and the instructions emitted. The harness is built from type, so a derived fixture must
// set type before it calls this SetUp. celem is shared by the calls within a test and is input as
// well as output, since a literal is converted to the type it already describes.
class Operands : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(fixture_app());
    pc_init();
    h = std::make_unique<harness>(type);
    ASSERT_EQ(sc_inst_create(h->sc), 1);
    celem = pc_testing::zalloc<u8>(celem_rec::kLen);
  }
  // The instructions emitted since the last call.
  std::string emitted() {
    std::string err;
    const std::vector<inst> code = decode(h->m, h->sc->cur, &err);
    EXPECT_EQ(err, "");
    std::string s;
    for (size_t i = seen; i < code.size(); ++i) s += render(code[i]) + "\n";
    // Moving the mark makes each call return only new instructions, so a test that skips a call
    // finds the older ones in its next result.
    seen = code.size();
    return s;
  }
  // The IRA index of a field's first occurrence.
  u32 ira_of(const char *ap, const char *name) {
    // A celem of its own keeps the test's celem untouched. The comparisons rely on pc_fld giving
    // the same index when a field is compiled again.
    u8 *e = pc_testing::zalloc<u8>(celem_rec::kLen);
    EXPECT_TRUE(pc_fld(ap, pc_dict_name(name).c_str(), 0, e, h->pc));
    return get_u32le(e + celem_rec::kIra);
  }
  static std::string pc_dict_name(const char *n) {
    std::string s(n);
    // pc_fld is given names at the full 22 characters; resize pads shorter ones with blanks.
    s.resize(22, ' ');
    return s;
  }
  static const u8 *ref(stmt &s) { return s.rec + dstmt::kOps; }

  u8 type = 2;
  std::unique_ptr<harness> h;
  u8 *celem = nullptr;
  size_t seen = 0;
};

// Occurrences 0 and 1 both load the field itself, 2 to 5 need the occurrence instruction, and 6
// and -1 are refused before anything is emitted. With kind 2 or 3 the 9 is ignored, although it
// exceeds the five occurrences.
TEST_F(Operands, OccurrencesOfAFieldOfFiveOccurrences) {
  const u32 ira = ira_of("TST", "WLIST");
  const std::string i = std::to_string(ira);
  struct {
    i16 occ;
    u16 kind;
    bool ok;
    const char *code;
  } cases[] = {
      {0, 0, true, "IRA_1 ira=#"},
      {1, 0, true, "IRA_1 ira=#"},
      {2, 0, true, "IRA_OCC_1 ira=# len=6 occ=2"},
      {5, 0, true, "IRA_OCC_1 ira=# len=6 occ=5"},
      {6, 0, false, ""},
      {-1, 0, false, ""},
      {9, 2, true, "IRA_1 ira=#"},  // no occurrence
      {9, 3, true, "IRA_1 ira=#"},  // the transfer's kind 3 is no occurrence
  };
  for (auto &c : cases) {
    stmt s(kVTrap);
    s.ref(0, "TST", "WLIST", c.occ, c.kind);
    u8 kind = 9;
    // A successful call leaves msg alone, so it is cleared lest an earlier refusal be read as this
    // case's.
    h->sc->msg = 0;
    EXPECT_EQ(sc_cmpl_ref(h->sc, ref(s), celem, 1, &kind, 2), c.ok) << c.occ << " " << c.kind;
    EXPECT_EQ(kind, kRefField);
    std::string want = c.code;
    // The # stands for the index known only at run time. Refused cases have no #, and replace at
    // npos would throw.
    if (!want.empty()) want.replace(want.find('#'), 1, i);
    const std::string got = emitted();
    // Cuts the rendered prefix up to the first blank. Comparing the whole remainder also proves
    // that exactly one instruction was emitted.
    EXPECT_EQ(got.empty() ? got : got.substr(got.find(' ') + 1), want.empty() ? want : want + "\n") << c.occ;
    EXPECT_EQ(h->sc->msg, c.ok ? 0u : 102720u) << c.occ;
  }
}

// The field is loaded first and the occurrence instruction then works on the same register, 3. The
// variable's type picks the instruction: OCC_BIN for a binary one, OCC_PD otherwise. The maximum
// of 5 is the field's number of occurrences.
TEST_F(Operands, AnOccurrenceInAVariableIsReadAtRunTime) {
  const std::string field = std::to_string(ira_of("TST", "WLIST"));
  struct {
    const char *var;
    const char *op;
  } cases[] = {{"AI", "OCC_BIN"}, {"A", "OCC_PD"}};
  for (auto &c : cases) {
    const std::string var = std::to_string(ira_of("0LA", c.var));
    stmt s(kVTrap);
    s.occ_var(0, "TST", "WLIST", c.var);
    u8 kind = 9;
    ASSERT_TRUE(sc_cmpl_ref(h->sc, ref(s), celem, 3, &kind, 2)) << c.var;
    const std::string got = emitted();
    EXPECT_NE(got.find("IRA_3 ira=" + field + "\n"), std::string::npos) << got;
    EXPECT_NE(got.find(std::string(c.op) + " ira=" + var + " len=6 max=5 reg=3\n"), std::string::npos) << got;
  }
  // A variable that does not exist.
  stmt s(kVTrap);
  s.occ_var(0, "TST", "WLIST", "Q9");
  u8 kind = 0;
  EXPECT_FALSE(sc_cmpl_ref(h->sc, ref(s), celem, 3, &kind, 2));
  EXPECT_EQ(h->sc->msg, 102720u);
}

TEST_F(Operands, AnUnknownApplicationCompilesIntoAbort) {
  stmt s(kVTrap);
  s.ref(0, "ZZZ", "ANY FIELD");
  u8 kind = 9;
  // A nonzero start value shows that the failure really sets the index to 0.
  put_u32le(celem + celem_rec::kIra, 77);
  EXPECT_FALSE(sc_cmpl_ref(h->sc, ref(s), celem, 2, &kind, 2));
  EXPECT_EQ(h->sc->msg, 101910u);
  EXPECT_EQ(get_u32le(celem + celem_rec::kIra), 0u);
  const std::string got = emitted();
  EXPECT_EQ(got.substr(got.find(' ') + 1), "ABORT msg=101910\n");
  // Without a register nothing is emitted.
  EXPECT_FALSE(sc_cmpl_ref(h->sc, ref(s), celem, 0, &kind, 2));
  EXPECT_EQ(emitted(), "");
}

// The flag is only ever set by sc_cmpl_ref, not cleared, so the field that must leave it alone
// comes first.
TEST_F(Operands, PredefinedFieldsAndTheAlternateImageFlag) {
  stmt s(kVTrap);
  s.ref(0, "0LA", "TEXT AT POSITION", 0, 2);
  u8 kind = 9;
  ASSERT_TRUE(sc_cmpl_ref(h->sc, ref(s), celem, 1, &kind, 2));
  EXPECT_EQ(kind, kRefPredef);
  EXPECT_EQ(h->sc->flags & kScAltImage, 0u);
  s.ref(0, "0LA", "ALTERNATE IMAGE NUMBER", 0, 2);
  ASSERT_TRUE(sc_cmpl_ref(h->sc, ref(s), celem, 1, &kind, 2));
  EXPECT_EQ(h->sc->flags & kScAltImage, kScAltImage);
}

// The kind is reported even though the literal is refused.
TEST_F(Operands, LiteralsAreRefusedWhereAFieldIsRequired) {
  stmt s(kVTrap);
  s.lit(0, "12");
  u8 kind = 9;
  EXPECT_FALSE(sc_cmpl_ref(h->sc, ref(s), celem, 1, &kind, kRefNoLit));
  EXPECT_EQ(kind, kRefLiteral);
  EXPECT_EQ(h->sc->msg, 102360u);
  EXPECT_EQ(emitted(), "");
}

// The target is compiled into celem first, and the literal then takes its form. A blank for SCNUM
// is replaced by the field's null text, giving 7; 42 becomes 2a000000, low byte first. COLOUR is a
// token field of length 2, so 3 becomes 0300 and -2 becomes feff.
TEST_F(Operands, LiteralsTakeTheirTargetsForm) {
  struct {
    const char *ap;
    const char *target;
    const char *text;
    const char *cnst;  // the constant's bytes, hex; null: none made
  } cases[] = {
      {"TST", "SCNUM", "", "07000000"},                                    // a numeric file field's null value
      {"TST", "SCNUM", "42", "2a000000"}, {"TST", "COLOUR", "3", "0300"},  // the token number, a 2-byte signed binary
      {"TST", "COLOUR", "-2", "feff"},    {"TST", "WTOTAL", "", nullptr},  // a work field's null reference
  };
  for (auto &c : cases) {
    ASSERT_TRUE(pc_fld(c.ap, pc_dict_name(c.target).c_str(), 0, celem, h->pc)) << c.target;
    // Counted after the target is compiled, so that only constants made for the literal can change
    // it.
    const u16 before = h->m->cnst_cnt;
    const u32 null_ref = get_u32le(celem + celem_rec::kNull);
    stmt s(kVTrap);
    s.lit(0, c.text);
    u8 kind = 9;
    ASSERT_TRUE(sc_cmpl_ref(h->sc, ref(s), celem, 2, &kind, kRefKeepType)) << c.target << " " << c.text;
    const u32 num = get_u32le(celem + celem_rec::kIra);
    if (c.cnst == nullptr) {
      EXPECT_EQ(h->m->cnst_cnt, before);
      EXPECT_EQ(num, null_ref);
    } else {
      // Constants are numbered from 1; 0 would mean that none was stored.
      ASSERT_GE(num, 1u);
      arb *a = h->m->sub[kEmCnst].get();
      const u8 *r = MADDR(a, num);
      ASSERT_NE(r, nullptr);
      EXPECT_EQ(pc_testing::hex(r, a->rec_len), c.cnst) << c.target << " " << c.text;
    }
    const std::string got = emitted();
    // The load is the same for a new constant and for a work field's null reference: either way
    // the celem's index goes into CNST.
    EXPECT_EQ(got.substr(got.find(' ') + 1), "CNST_2 cnst=" + std::to_string(num) + "\n");
  }
  // A literal that does not convert.
  ASSERT_TRUE(pc_fld("TST", pc_dict_name("SCNUM").c_str(), 0, celem, h->pc));
  stmt s(kVTrap);
  s.lit(0, "ABC");
  u8 kind = 9;
  EXPECT_FALSE(sc_cmpl_ref(h->sc, ref(s), celem, 2, &kind, kRefKeepType));
  EXPECT_EQ(h->sc->msg, 102520u);
  EXPECT_EQ(get_u32le(celem + celem_rec::kIra), 0u);
}

// The reference comes back with kind 2, no occurrence, and the 25 characters compared are the
// application's 3 and the field name's 22. File names are passed blank-filled because 8 bytes are
// copied.
TEST_F(Operands, ThePrimaryKeyFieldOfAFile) {
  u8 r[fref::kLen];
  ASSERT_TRUE(sc_get_primary_key(h->sc, r, "TST", "KEYED   "));
  EXPECT_EQ(velt::get_u16le(r + fref::kOccKind), 2);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(r + fref::kAp), 25), "TSTKEY GROUP             ");
  EXPECT_FALSE(sc_get_primary_key(h->sc, r, "TST", "PLAIN   "));
  EXPECT_FALSE(sc_get_primary_key(h->sc, r, "TST", "NOFILE  "));
  EXPECT_FALSE(sc_get_primary_key(h->sc, r, "ZZZ", "KEYED   "));
  // Only the unknown application leaves a message number, and it goes to the module's status, not
  // to sc->msg.
  EXPECT_EQ(h->m->status, 101910);
}

class Summaries : public Operands {
 protected:
  void SetUp() override {
    type = 3;  // an output process keeps summaries
    Operands::SetUp();
  }
};

// A fixed occurrence selects its own summary, so 2 gives sum 1, and 4 exceeds the three
// occurrences. An occurrence in a variable starts from the first occurrence's summary and is
// stepped at run time by the entry length, 28, instead of the field's length.
TEST_F(Summaries, AnOccurrenceOfASummaryIsItsBucket) {
  stmt s(kVTrap);
  s.ref(0, "TST", "WNAMES", 2, 0);
  ASSERT_TRUE(sc_cmpl_sum(h->sc, ref(s), celem, 1, 0));
  const std::string got = emitted();
  // The three occurrences are numbered together: the second is 1.
  EXPECT_NE(got.find("IRA_SUM sum=1 reg=1\n"), std::string::npos) << got;
  EXPECT_NE(got.find("IRA_BUCKET reg=1\n"), std::string::npos) << got;
  s.ref(0, "TST", "WNAMES", 4, 0);
  EXPECT_FALSE(sc_cmpl_sum(h->sc, ref(s), celem, 1, 0));
  EXPECT_EQ(h->sc->msg, 102720u);
  s.lit(0, "5");
  EXPECT_FALSE(sc_cmpl_sum(h->sc, ref(s), celem, 1, 0));
  EXPECT_EQ(h->sc->msg, 102360u);
  s.occ_var(0, "TST", "WNAMES", "BI");
  ASSERT_TRUE(sc_cmpl_sum(h->sc, ref(s), celem, 2, 0));
  EXPECT_NE(emitted().find("OCC_BIN ira=" + std::to_string(ira_of("0LA", "BI")) + " len=28 max=3 reg=2\n"),
            std::string::npos);
}

}  // namespace
