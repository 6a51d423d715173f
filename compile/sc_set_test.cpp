// Tests of SET: the move and conversion matrix over fields of every storage
// group, the masks, alignment codes and format step, the null test and its
// skip target, and the date blocks of the date instructions.
#include "compile/sc_set.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "compile/testing/sc_testing.h"
#include "process/pc.h"
#include "process/pc_rec.h"
#include "types/delem.h"

namespace {

using namespace sc_testing;
namespace celem_rec = velt::celem_rec;

constexpr u16 kVSet = 69;

// An instruction without its address, its operand addresses and its date
// blocks.
std::string brief(const inst &i) {
  std::string s = i.name;
  for (const field &f : i.fields) {
    if (f.kind == 'h' || f.kind == 'a' || f.name == "ira" || f.name == "cnst" || f.name == "dnull" ||
        f.name == "snull" || f.name == "size")
      continue;
    s += " " + f.name + "=";
    s += f.kind == 't'   ? "\"" + f.text + "\""
         : f.kind == 'i' ? std::to_string(static_cast<i32>(f.value))
                         : std::to_string(f.value);
  }
  return s;
}

class Set : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(fixture_app());
    pc_init();
  }
  // Compiles the statements; the code of the first one after its loads
  // (up to END), one instruction a line.
  // Each compile has an owner of its own in the statement file.
  std::string compile(std::vector<stmt> s, u8 skip_loads = 2, u8 owner_type = 2) {
    const std::string owner = "P" + std::to_string(++owners);
    for (stmt &x : s) x.owner(owner_type, owner.c_str());
    write_stmts(s);
    h = std::make_unique<harness>(proc_type);
    ok = h->compile(owner_type, owner.c_str());
    std::string err;
    code = decode(h->m, h->sc->cur, &err);
    EXPECT_EQ(err, "");
    std::string out;
    u8 loads = 0;
    for (const inst &i : code) {
      if (i.name == "END") break;
      if (loads < skip_loads && (i.name.rfind("IRA", 0) == 0 || i.name.rfind("CNST", 0) == 0)) {
        ++loads;
        continue;
      }
      if (!out.empty()) out += "; ";
      out += brief(i);
    }
    return out;
  }
  std::string set(const char *dst, const char *src, const char *src_ap = "TST") {
    stmt s(kVSet);
    s.ref(0, "TST", dst).ref(30, src_ap, src);
    return compile({s});
  }
  std::string set_lit(const char *dst, const char *text) {
    stmt s(kVSet);
    s.ref(0, "TST", dst).lit(30, text);
    return compile({s});
  }
  const inst *find(const char *name) const {
    for (const inst &i : code)
      if (i.name == name) return &i;
    return nullptr;
  }
  // The bytes of the first instruction of that name.
  std::vector<u8> bytes(const char *name) {
    const inst *i = find(name);
    if (i == nullptr) return {};
    const u8 *page = MADDR(h->m->sub[kEmInst].get(), i->at.page);
    return std::vector<u8>(page + i->at.off, page + i->at.off + i->size);
  }

  std::unique_ptr<harness> h;
  std::vector<inst> code;
  bool ok = false;
  u32 owners = 0;
  u8 proc_type = 2;  // the process type of the module
};

TEST_F(Set, TheMatrix) {
  static const struct {
    const char *dst, *src;
    const char *seq;
  } cases[] = {
      // alpha destination
      {"A10", "A6", "MOVE_CHAR_PAD len=6 pad=4"},
      {"A10", "A12", "MOVE_CHAR len=10"},
      {"A10", "DDATE",
       "SET_IF_NULL dst=10 dkind=2 src=10 skind=2; DATE_TO_ALP; FMT_ALP len=10 area=2 fill=32 align=1 mlen=0"},
      {"A10", "B4S",
       "LD_LEN1 len=11; NUM_TO_ALP form=5 int=7 dec=2 digits=9 ipos=7 dpos=2 right=0 point=1 sign=1 fix=1 src=4 "
       "mlen=11; "
       "FMT_ALP len=10 area=1 fill=32 align=1 mlen=0"},
      {"A10", "P5",
       "LD_LEN1 len=11; NUM_TO_ALP form=7 int=7 dec=2 digits=9 ipos=7 dpos=2 right=0 point=1 sign=1 fix=1 src=5 "
       "mlen=11; "
       "FMT_ALP len=10 area=1 fill=32 align=1 mlen=0"},
      {"A10", "V",
       "LD_LEN1 len=16; NUM_TO_ALP form=8 int=15 dec=0 digits=15 ipos=15 dpos=0 right=0 point=0 sign=1 fix=0 src=9 "
       "mlen=16; FMT_ALP len=10 area=1 fill=32 align=1 mlen=0"},
      {"A10", "L",
       "SET_IF_NULL dst=10 dkind=2 src=1 skind=2; LOG_TO_ALP; LD_LEN1 len=1; FMT_ALP len=10 area=1 fill=32 align=1 "
       "mlen=0"},
      {"AGROUP", "L", "SET_IF_NULL dst=10 dkind=2 src=1 skind=2; LOG_TO_ALP; LD_LEN1 len=1"},
      {"AGROUP", "B4S",
       "LD_LEN1 len=11; NUM_TO_ALP form=5 int=7 dec=2 digits=9 ipos=7 dpos=2 right=0 point=1 sign=1 fix=1 src=4 "
       "mlen=11"},
      {"AMSK", "A6", "MOVE_CHAR_PAD len=6 pad=4; ALP_TO_ALP len=10 src=6 fill=32 align=1 mlen=7"},
      {"AMSK", "SCA13", "MOVE_CHAR_PAD len=6 pad=4; ALP_TO_ALP len=10 src=6 fill=32 align=1 mlen=7"},
      // date destination
      {"DTIME", "DDATE", ""},
      {"DDATE", "DDATE2", "MOVE_CHAR len=10"},
      {"DDATE", "DYMD", "DATE_TO_DATE"},
      {"DDATE", "A10", "SET_IF_NULL dst=10 dkind=2 src=10 skind=2; ALP_TO_DATE src=10"},
      {"DDATE", "B4S", "NUM_TO_DATE stype=5 ssign=1 src=4"},
      {"DDATE", "P5", "NUM_TO_DATE stype=8 ssign=1 src=5"},
      {"DDATE", "V", "NUM_TO_DATE stype=12 ssign=1 src=9"},
      {"DDATE", "L", "SET_IF_NULL dst=10 dkind=2 src=1 skind=2; LOG_TO_DATE"},
      // binary destination
      {"B4S", "A10",
       "SET_IF_NULL dst=4 dkind=2 src=10 skind=2; ALP_TO_BIN src=10 int=7 dec=2 sign=49; CMPRS_BIN len=4 sign=49"},
      {"B2U", "A10",
       "SET_IF_NULL dst=2 dkind=2 src=10 skind=2; ALP_TO_BIN src=10 int=3 dec=1 sign=48; CMPRS_BIN len=2 sign=0"},
      {"B4S", "DDATE",
       "SET_IF_NULL dst=4 dkind=2 src=10 skind=2; DATE_TO_PD; SET_PD_TO_BIN dst=4 dsign=1 ddec=2 var=0 src=16 sdec=0"},
      {"B4S", "B2U", "SET_BIN_TO_BIN dst=4 dsign=1 ddec=2 src=2 ssign=0 sdec=1"},
      {"B1S", "B4F", "SET_BIN_TO_BIN dst=1 dsign=1 ddec=0 src=4 ssign=0 sdec=2"},
      {"B4S", "P5", "SET_PD_TO_BIN dst=4 dsign=1 ddec=2 var=0 src=5 sdec=2"},
      {"B4S", "L", "SET_IF_NULL dst=4 dkind=2 src=1 skind=2; MOVE_BIN_LOG int=7 dec=2; CMPRS_BIN len=4 sign=49"},
      {"B4S", "V", "SET_PD_TO_BIN dst=4 dsign=1 ddec=2 var=1 src=9 sdec=0"},
      // packed destination
      {"P5", "A10", "SET_IF_NULL dst=5 dkind=2 src=10 skind=2; MOVE_PD_CHAR dec=2 src=10 area=1; UNXPND len=5 dig=9"},
      {"P5", "DDATE", "SET_IF_NULL dst=5 dkind=2 src=10 skind=2; DATE_TO_PD; MOVE_PD src=16 dst=5 dig=9"},
      {"P5", "B2U", "SET_BIN_TO_PD src=2 ssign=0 sdec=1 var=0 dst=5 dig=9 ddec=2"},
      {"P5", "P5", "MOVE_CHAR len=5"},
      {"P5", "P8", "MOVE_PD src=8 dst=5 dig=9"},
      {"P5", "P5D3", "MOVE_PD_SHFT src=5 dst=5 dig=9 shift=-1"},
      {"P5D3", "P5", "MOVE_PD_SHFT src=5 dst=5 dig=9 shift=1"},
      {"P5", "L", "SET_IF_NULL dst=5 dkind=2 src=1 skind=2; MOVE_FIX_LOG len=5 int=7 dec=2"},
      {"P5", "V", "MOVE_FIX_VAR len=5 dig=9 dec=2"},
      // logic destination
      {"L", "A10", "ALP_TO_LOG"},
      {"L", "DDATE", "DATE_TO_LOG"},
      {"L", "B2U", "BIN_TO_LOG src=2"},
      {"L", "P5", "PD_TO_LOG len=5 fix=1 dec=2"},
      {"L", "L", "MOVE_LOG"},
      {"L", "V", "PD_TO_LOG len=8 fix=0 dec=0"},
      // packed work variable destination
      {"V", "A10", "SET_IF_NULL dst=9 dkind=2 src=10 skind=2; MOVE_VAR_CHAR src=10"},
      {"V", "DDATE", "SET_IF_NULL dst=9 dkind=2 src=10 skind=2; DATE_TO_PD; MOVE_VAR_FIX dec=0 src=16"},
      {"V", "B4S", "SET_BIN_TO_PD src=4 ssign=1 sdec=2 var=1 dst=9 dig=0 ddec=0"},
      {"V", "P5", "MOVE_VAR_FIX dec=2 src=5"},
      {"V", "L", "SET_IF_NULL dst=9 dkind=2 src=1 skind=2; MOVE_VAR_LOG"},
      {"V", "V", "MOVE_CHAR len=9"},
      // a numeric source with a null value is tested
      {"V", "B4N",
       "SET_IF_NULL dst=9 dkind=2 src=4 skind=2; SET_BIN_TO_PD src=4 ssign=1 sdec=0 var=1 dst=9 dig=0 ddec=0"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.dst) + " = " + c.src);
    EXPECT_EQ(set(c.dst, c.src), c.seq);
    EXPECT_TRUE(ok) << h->errors();
    if (!ok) std::cerr << dump(*h);
  }
}

TEST_F(Set, TokenSourceIntoAlpha) {
  // COLOUR of file KEYED: a 2-byte binary holding a token of domain COLOUR.
  EXPECT_EQ(set("A10", "COLOUR"),
            "TOKEN_TO_ALP ap=\"TST\" kind=0 "
            "grp=\"COLOUR                \" id=0 src=2 dst=10; ALP_TO_ALP len=10 src=10 fill=32 align=1 mlen=0");
  EXPECT_TRUE(ok) << h->errors();
}

TEST_F(Set, GroupHeaderSourceNeverFormats) {
  EXPECT_EQ(set("AMSK", "KEY GROUP"), "MOVE_CHAR len=10");
  EXPECT_TRUE(ok) << h->errors();
}

TEST_F(Set, ConstantSources) {
  // A date keeps a quoted constant's own type: read as a date at run time.
  EXPECT_EQ(set_lit("DDATE", "20260105"), "ALP_TO_DATE src=8");
  EXPECT_TRUE(ok) << h->errors();
  // Other destinations take it in their own type.
  EXPECT_EQ(set_lit("P5", "12.5"), "MOVE_CHAR len=5");
  EXPECT_TRUE(ok) << h->errors();
}

TEST_F(Set, TypesOutsideTheMatrix) {
  for (auto [dst, src] : {std::pair{"SCNONE", "A10"}, {"SCZERO", "A10"}, {"A10", "SCNONE"}, {"A10", "SCZERO"}}) {
    SCOPED_TRACE(std::string(dst) + " = " + src);
    set(dst, src);
    EXPECT_FALSE(ok);
    EXPECT_EQ(h->errors(), "101690");
  }
}

TEST_F(Set, UnknownApplicationEndsTheStatementAfterItsAbort) {
  EXPECT_EQ(set("A10", "X", "ZZZ"), "ABORT msg=101910");
  EXPECT_TRUE(ok) << h->errors();
  stmt s(kVSet);
  s.ref(0, "ZZZ", "X").ref(30, "TST", "A10");
  EXPECT_EQ(compile({s}, 0), "ABORT msg=101910");
  EXPECT_TRUE(ok) << h->errors();
}

TEST_F(Set, DestinationCheck) {
  stmt s(kVSet);
  s.lit(0, "ABC").ref(30, "TST", "A10");
  compile({s});
  EXPECT_FALSE(ok);
  EXPECT_EQ(h->errors(), "102360");
}

TEST_F(Set, NumToAlpMasks) {
  struct {
    const char *src;
    const char *mask;
    u8 form;
  } cases[] = {
      {"P5", "9999990.99-", 7},  // 7 integer digits, 2 decimals, signed
      {"B1U", "0", 2},          {"B4F", "0.99", 6}, {"B1S", "90-", 1}, {"B2U", "990.9", 4},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.src);
    set("A10", c.src);
    const std::vector<u8> b = bytes("NUM_TO_ALP");
    ASSERT_FALSE(b.empty());
    const u16 n = velt::get_u16le(b.data() + 16);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(b.data() + 18), n), c.mask);
    EXPECT_EQ(b[4], c.form);
    const inst *ld = find("LD_LEN1");
    ASSERT_NE(ld, nullptr);
    EXPECT_EQ(ld->get("len"), n) << "LD_LEN1 carries the mask length";
  }
}

// The mask of three integer digits: built on a field in memory.
TEST_F(Set, NumToAlpMaskOfThreeDigits) {
  h = std::make_unique<harness>();
  ASSERT_EQ(sc_inst_create(h->sc), 1);
  u8 celem[celem_rec::kLen] = {};
  auto *e = reinterpret_cast<DELEM *>(celem);
  INIT_NUM_DELEM(e, 4, 3);
  e->lo_digits = 2;
  ASSERT_TRUE(bld_num_to_alp(h->sc, celem));
  std::string err;
  code = decode(h->m, h->sc->cur, &err);
  ASSERT_EQ(err, "");
  const std::vector<u8> b = bytes("NUM_TO_ALP");
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(b.data() + 18), velt::get_u16le(b.data() + 16)), "990.99-");
  EXPECT_EQ(code[0].name, "LD_LEN1");
  EXPECT_EQ(code[0].get("len"), 7u);
}

TEST_F(Set, AlignmentCodes) {
  struct {
    const char *dst;
    u32 code;
  } cases[] = {{"AMSK", 1}, {"ALEFT", 2}, {"AJUST", 8}, {"ARIGHT", 4}, {"ACENTRE", 16}, {"AWRAP", 129}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.dst);
    set(c.dst, "A6");
    const inst *i = find("ALP_TO_ALP");
    ASSERT_NE(i, nullptr);
    EXPECT_EQ(i->get("align"), c.code);
    set(c.dst, "L");
    i = find("FMT_ALP");
    ASSERT_NE(i, nullptr);
    EXPECT_EQ(i->get("align"), c.code);
  }
}

TEST_F(Set, NullTestByTheRule) {
  struct {
    const char *dst, *src;
    bool emitted;
  } cases[] = {
      {"A10", "A6", false},      // both alpha
      {"L", "DDATE", false},     // logic destination
      {"V", "B4S", false},       // numeric source without a null value
      {"V", "B4N", true},        // numeric source with one
      {"B4S", "A10", true},      // alpha source
      {"DDATE", "DYMD", false},  // both dates
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.dst) + " = " + c.src);
    set(c.dst, c.src);
    EXPECT_EQ(find("SET_IF_NULL") != nullptr, c.emitted);
  }
  // The references of a file field: kind 1, its compiled file number and
  // its offset in the record (SCNUM of SCFILE, at 0, null value "7"); of a
  // work field: kind 2.
  struct {
    const char *dst, *src;
    u32 file_ref;  // offset of the file field's reference
    u32 dkind, skind, dlen, slen;
  } refs[] = {{"V", "SCNUM", 16, 2, 1, 9, 4}, {"SCNUM", "DDATE", 8, 1, 2, 4, 10}};
  for (const auto &r : refs) {
    SCOPED_TRACE(std::string(r.dst) + " = " + r.src);
    set(r.dst, r.src);
    const inst *i = find("SET_IF_NULL");
    ASSERT_NE(i, nullptr);
    EXPECT_EQ(i->get("dkind"), r.dkind);
    EXPECT_EQ(i->get("skind"), r.skind);
    EXPECT_EQ(i->get("dst"), r.dlen);
    EXPECT_EQ(i->get("src"), r.slen);
    const std::vector<u8> b = bytes("SET_IF_NULL");
    EXPECT_NE(velt::get_u16le(b.data() + r.file_ref), 0u) << "the compiled file number";
    EXPECT_EQ(velt::get_u16le(b.data() + r.file_ref + 2), 0u) << "the offset in the record";
  }
}

TEST_F(Set, SkipTargetIsTheFirstInstructionAfterTheStatement) {
  std::vector<stmt> s;
  s.push_back(stmt(kVSet).ref(0, "TST", "V").ref(30, "TST", "B4N"));
  s.push_back(stmt(kVTrap));
  compile(s);
  const inst *n = find("SET_IF_NULL");
  ASSERT_NE(n, nullptr);
  const inst *t = find("TRAP");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(n->get("skip"), static_cast<u32>(t->at.page) | static_cast<u32>(t->at.off) << 16);
}

TEST_F(Set, SkipTargetAcrossAPageBreak) {
  // TRAPs fill the first page so that the SET starts near its end: the
  // conversion after SET_IF_NULL goes to the next page.
  for (u32 fill = 480; fill <= 500; ++fill) {
    SCOPED_TRACE(fill);
    std::vector<stmt> s(fill, stmt(kVTrap));
    s.push_back(stmt(kVSet).ref(0, "TST", "B4S").ref(30, "TST", "A10"));
    s.push_back(stmt(kVTrap, "T    "));
    compile(s);
    ASSERT_TRUE(ok) << h->errors();
    const inst *n = find("SET_IF_NULL");
    ASSERT_NE(n, nullptr);
    const inst *c = find("CMPRS_BIN");
    ASSERT_NE(c, nullptr);
    if (c->at.page == n->at.page) continue;
    // The first instruction after CMPRS_BIN.
    size_t k = 0;
    while (&code[k] != c) ++k;
    const inst &next = code[k + 1];
    EXPECT_EQ(n->get("skip"), static_cast<u32>(next.at.page) | static_cast<u32>(next.at.off) << 16);
    return;
  }
  FAIL() << "no fill put a page break inside the statement";
}

TEST_F(Set, DateBlocks) {
  struct {
    const char *src;
    const char *block;  // 32 bytes after DATE_TO_ALP's size
  } cases[] = {
      // Julian date: length 7, mask ~8Z~7Z~JZ (9), 8..5, type 3, Julian.
      {"DJUL", "0700000000000000090000000000000000000000000000000805030101000000"},
      // A time with an AM/PM word: the flag 0.
      {"DAMPM",
       "0800000000000000"
       "0b00000000000000"
       "0000000000000000"
       "0403040000000000"},
      // A time without: the flag 1.
      {"DTIME", "0500000000000000070000000000000000000000000000000403040001000000"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.src);
    set("A10", c.src);
    const std::vector<u8> b = bytes("DATE_TO_ALP");
    ASSERT_GE(b.size(), 40u);
    EXPECT_EQ(pc_testing::hex(b.data() + 8, 32), c.block);
    const date_blk d = dblk::decode(b.data() + 8);
    EXPECT_EQ(b.size(), 43u + d.msk_len);
  }
}

// The scan move of SCAN: the source is a column of the scan record at the
// field's offset, loaded without its own address; a constant keeps its
// type.
TEST_F(Set, ScanMove) {
  h = std::make_unique<harness>();
  ASSERT_EQ(sc_inst_create(h->sc), 1);
  stmt s(kVSet);
  s.ref(0, "TST", "A10").ref(30, "TST", "SCLIST");
  const u8 *ops = s.rec + dstmt::kOps;
  ASSERT_TRUE(cmpl_set_move(h->sc, ops, ops + fref::kLen, true));
  std::string err;
  code = decode(h->m, h->sc->cur, &err);
  ASSERT_EQ(err, "");
  // SCLIST's word-wrap flag is not '0': the text is edited.
  ASSERT_EQ(code.size(), 4u);
  EXPECT_EQ(code[0].name, "IRA_1");
  EXPECT_EQ(brief(code[1]), "IRA_SCAN reg=2 off=4");
  EXPECT_EQ(brief(code[2]), "MOVE_CHAR_PAD len=4 pad=6");
  EXPECT_EQ(brief(code[3]), "ALP_TO_ALP len=10 src=4 fill=32 align=1 mlen=0");
  // Into a number: SCNUM, at offset 0.
  stmt n(kVSet);
  n.ref(0, "TST", "B4S").ref(30, "TST", "SCNUM");
  const u8 *nops = n.rec + dstmt::kOps;
  ASSERT_TRUE(cmpl_set_move(h->sc, nops, nops + fref::kLen, true));
  code = decode(h->m, h->sc->cur, &err);
  ASSERT_EQ(code.size(), 8u);
  EXPECT_EQ(brief(code[5]), "IRA_SCAN reg=2 off=0");
  EXPECT_EQ(code[6].name, "SET_IF_NULL");
  EXPECT_EQ(brief(code[7]), "SET_BIN_TO_BIN dst=4 dsign=1 ddec=2 src=4 ssign=1 sdec=0");
  EXPECT_EQ(code[6].get("skip"), static_cast<u32>(h->sc->cur.page) | static_cast<u32>(h->sc->cur.off) << 16);
}

// ---- SET TEMP, SET TOT, STORE, RESTORE, APPEND ----

constexpr u16 kVAppend = 4;
constexpr u16 kVRestore = 62;
constexpr u16 kVSetTemp = 73;
constexpr u16 kVSetTot = 74;
constexpr u16 kVStore = 75;

// A position operand: value and kind (0 literal, 1 variable, 2 none).
std::vector<u8> pos(i16 value, u16 kind) {
  return {static_cast<u8>(value & 0xFF), static_cast<u8>((value >> 8) & 0xFF), static_cast<u8>(kind), 0};
}
std::vector<u8> var(const char *name) { return {static_cast<u8>(name[0]), static_cast<u8>(name[1]), 1, 0}; }

stmt set_temp(const char *keyword, const char *field, std::vector<u8> tpos, std::vector<u8> count,
              std::vector<u8> fpos) {
  stmt s(kVSetTemp);
  s.raw(0, tpos).raw(4, count).text(8, keyword, 4).raw(12, fpos).ref(16, "TST", field).text(46, "ALPHA", 5);
  return s;
}

using FieldStmts = Set;

TEST_F(FieldStmts, SetTemp) {
  const std::vector<u8> none = pos(0, 2);
  struct {
    stmt s;
    const char *seq;
    const char *errors;
  } cases[] = {
      // Nothing given: 0 into the three length registers.
      {set_temp("FROM", "A10", none, none, none), "LD_LEN1 len=0; LD_LEN2 len=0; LD_LEN3 len=0; SET_TEMP dst=60 src=10",
       ""},
      // INTO: the field is the destination, its position in register 1.
      {set_temp("INTO", "A10", pos(5, 0), pos(4, 0), pos(3, 0)),
       "LD_LEN1 len=3; LD_LEN2 len=5; LD_LEN3 len=4; SET_TEMP dst=10 src=60", ""},
      {set_temp("FROM", "DDATE", var("AI"), var("B "), none),
       "LD_LEN_BIN1 min=0 max=0; LD_LEN2 len=0; LD_LEN_PD_VAR3 min=0 max=0; SET_TEMP dst=60 src=10", ""},
      {set_temp("FROM", "A10", pos(-1, 0), none, none), "", "101730"},
      {set_temp("FROM", "A10", none, none, pos(-3, 0)), "", "101730"},
      {set_temp("OVER", "A10", none, none, none), "", "102460"},
      {set_temp("FROM", "B4S", none, none, none), "", "101730"},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.seq);
    const std::string got = compile({c.s});
    EXPECT_EQ(h->errors(), c.errors);
    if (*c.errors == 0) {
      EXPECT_EQ(got, c.seq);
    }
  }
  // A variable position of count "B " is the packed work variable B.
  compile({set_temp("FROM", "A10", none, var("B "), none)});
  EXPECT_EQ(h->errors(), "");
  EXPECT_NE(find("LD_LEN_PD_VAR3"), nullptr);
}

TEST_F(FieldStmts, SetTot) {
  auto tot = [](const char *dst) {
    stmt s(kVSetTot);
    s.ref(0, "TST", dst).ref(30, "TST", "SCNUM");
    return s;
  };
  proc_type = 3;  // an output process keeps summaries
  // Owners without totals: one NOP, no error.
  for (u8 owner : {1, 2, 5, 8, 10}) {
    SCOPED_TRACE(owner);
    EXPECT_EQ(compile({tot("A10")}, 0, owner), "NOP");
    EXPECT_TRUE(ok);
    EXPECT_EQ(h->errors(), "");
  }
  struct {
    const char *dst;
    const char *seq;
  } cases[] = {
      {"A10",
       "SET_IF_NULL dst=10 dkind=2 src=9 skind=1; LD_LEN1 len=10; NUM_TO_ALP form=8 int=9 dec=0 digits=9 ipos=9 "
       "dpos=0 right=0 point=0 sign=1 fix=0 src=9 mlen=10; FMT_ALP len=10 area=1 fill=32 align=1 mlen=0"},
      {"DDATE", "SET_IF_NULL dst=10 dkind=2 src=9 skind=1; NUM_TO_DATE stype=12 ssign=1 src=9"},
      {"B4S", "SET_IF_NULL dst=4 dkind=2 src=9 skind=1; SET_PD_TO_BIN dst=4 dsign=1 ddec=2 var=1 src=9 sdec=0"},
      {"P5", "SET_IF_NULL dst=5 dkind=2 src=9 skind=1; MOVE_FIX_VAR len=5 dig=9 dec=2"},
      {"L", "PD_TO_LOG len=8 fix=0 dec=0"},
      {"V", "SET_IF_NULL dst=9 dkind=2 src=9 skind=1; MOVE_CHAR len=9"},
  };
  for (u8 owner : {3, 4, 6, 7, 9}) {
    for (const auto &c : cases) {
      SCOPED_TRACE(std::to_string(owner) + " " + c.dst);
      std::string got = compile({tot(c.dst)}, 1, owner);
      // After the destination's load: the total's bucket.
      const std::string head = "IRA_SUM sum=0 reg=2; IRA_BUCKET reg=2; ";
      ASSERT_EQ(got.substr(0, head.size()), head);
      EXPECT_EQ(got.substr(head.size()), c.seq);
      EXPECT_TRUE(ok) << h->errors();
    }
  }
}

TEST_F(FieldStmts, StoreAndRestoreOfAField) {
  for (u16 verb : {kVStore, kVRestore}) {
    for (u8 option : {1, 7}) {
      SCOPED_TRACE(std::to_string(verb) + " option " + std::to_string(option));
      stmt s(verb);
      s.ref(0, "TST", "A10").raw(30, {option});
      compile({s}, 0);
      ASSERT_TRUE(ok) << h->errors();
      ASSERT_GE(code.size(), 3u);
      // The field in register 2 for STORE (the source), 1 for RESTORE.
      const inst &fld = code[0], &copy = code[1];
      EXPECT_EQ(fld.name, verb == kVStore ? "IRA_2" : "IRA_1");
      EXPECT_EQ(copy.name, verb == kVStore ? "IRA_1" : "IRA_2");
      EXPECT_NE(fld.get("ira"), copy.get("ira")) << "the save copy is another data location";
      // Copy kind 3 for option 1, kind 2 for option 7.
      u8 celem[celem_rec::kLen];
      ASSERT_TRUE(pc_fld("TST", "A10                   ", 0, celem, h->pc));
      const DELEM *e = reinterpret_cast<const DELEM *>(celem);
      EXPECT_EQ(copy.get("ira"), pc_get_ira(h->pc, "TST", e->elem_no, option == 1 ? 3 : 2, e->elem_off));
      EXPECT_EQ(brief(code[2]), "MOVE_CHAR len=10");
    }
  }
  // The two save copies of one module are different locations.
  std::vector<stmt> both(2, stmt(kVStore));
  both[0].ref(0, "TST", "A10").raw(30, {1});
  both[1].ref(0, "TST", "A10").raw(30, {7});
  compile(both, 0);
  ASSERT_GE(code.size(), 6u);
  EXPECT_EQ(code[0].get("ira"), code[3].get("ira"));
  EXPECT_NE(code[1].get("ira"), code[4].get("ira"));
}

TEST_F(FieldStmts, StoreAndRestoreOfARecord) {
  struct {
    u16 verb;
    const char *ap, *name;
    u8 option;
    const char *errors;
  } cases[] = {
      {kVStore, "TST", "SCFILE", 3, ""},          {kVRestore, "TST", "SCFILE", 6, ""},
      {kVStore, "TST", "SCFILE123", 3, "102440"}, {kVRestore, "TST", "NOFILE", 6, "102440"},
      {kVStore, "", "SCFILE", 3, "102270"},       {kVStore, "TST", "A10", 5, "102960"},
      {kVStore, "", "12", 1, "102360"},  // a constant has no save copy
      {kVRestore, "", "12", 7, "102360"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.option));
    stmt s(c.verb);
    s.ref(0, c.ap, c.name).raw(30, {c.option});
    compile({s}, 0);
    EXPECT_EQ(h->errors(), c.errors);
    if (*c.errors != 0) continue;
    ASSERT_GE(code.size(), 3u);
    EXPECT_EQ(code[0].name, c.verb == kVStore ? "IRA_2" : "IRA_1");
    EXPECT_EQ(code[0].get("ira"), pc_get_ira(h->pc, "TST", 2000010, 0, 0)) << "the record buffer";
    EXPECT_EQ(code[1].get("ira"), pc_get_ira(h->pc, "TST", 2000010, c.option == 3 ? 3 : 2, 0)) << "its save copy";
    EXPECT_EQ(brief(code[2]), "MOVE_CHAR len=38");
  }
  stmt s(kVStore);
  s.ref(0, "ZZZ", "SCFILE").raw(30, {3});
  EXPECT_EQ(compile({s}, 0), "ABORT msg=101910");
  EXPECT_TRUE(ok) << h->errors();
}

TEST_F(FieldStmts, Append) {
  auto app = [](const char *dst, const char *src) {
    stmt s(kVAppend);
    s.ref(0, "TST", dst).ref(30, "TST", src).raw(60, {2});
    return s;
  };
  EXPECT_EQ(compile({app("A10", "A6")}), "APPEND dst=10 src=6 gap=2");
  EXPECT_TRUE(ok) << h->errors();
  stmt lit(kVAppend);
  lit.ref(0, "TST", "A10").lit(30, "XYZ").raw(60, {1});
  EXPECT_EQ(compile({lit}), "APPEND dst=10 src=3 gap=1");
  EXPECT_TRUE(ok) << h->errors();
  for (auto [dst, src] : {std::pair{"B4S", "A6"}, {"A10", "P5"}}) {
    SCOPED_TRACE(std::string(dst) + " " + src);
    compile({app(dst, src)});
    EXPECT_EQ(h->errors(), "102230");
  }
  stmt to_lit(kVAppend);
  to_lit.lit(0, "XYZ").ref(30, "TST", "A6");
  compile({to_lit});
  EXPECT_EQ(h->errors(), "102360");
}

// ---- CNV BIN and CNV TEXT ----

constexpr u16 kVCnvBin = 16;
constexpr u16 kVCnvText = 18;

using Conversions = Set;

TEST_F(Conversions, CnvBinConstants) {
  struct {
    const char *text;
    const char *errors;
    i32 value;
  } cases[] = {
      {" -12 ", "", -12},
      {"12-", "", -12},
      {"+7", "", 7},
      {"4294967295", "", -1},
      {"2147483647", "", 2147483647},
      {"-2147483647", "", -2147483647},
      {"+-", "102320", 0},
      {"", "102320", 0},
      {"1 2", "102320", 0},
      {"-", "102320", 0},
      {"12-3", "102320", 0},
      {"-12-", "102320", 0},
      {"4294967296", "200120", 0},
      {"99999999999999", "200120", 0},
      {"-2147483648", "102320", 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string("\"") + c.text + "\"");
    stmt s(kVCnvBin);
    s.ref(0, "TST", "A4").lit(30, c.text);
    compile({s});
    EXPECT_EQ(h->errors(), c.errors);
    if (*c.errors != 0) continue;
    const inst *i = find("CNV_BIN_A_N");
    ASSERT_NE(i, nullptr);
    EXPECT_EQ(static_cast<i32>(i->get("value")), c.value);
    EXPECT_EQ(i->get("const"), 1u);
    EXPECT_EQ(i->get("dec"), 0u);
  }
}

TEST_F(Conversions, CnvBinFields) {
  struct {
    const char *dst, *src;
    const char *seq;
    const char *errors;
  } cases[] = {
      {"B4S", "A4", "CNV_BIN_N_A dtype=5 dst=4 dec=2 dig=0 src=4 const=0", ""},
      {"P5", "AT1", "CNV_BIN_N_A dtype=8 dst=5 dec=2 dig=9 src=1 const=0", ""},
      {"V", "A4", "CNV_BIN_N_A dtype=12 dst=9 dec=0 dig=0 src=4 const=0", ""},
      {"A4", "B4S", "CNV_BIN_A_N dst=4 stype=5 src=4 dec=2 const=0 value=0", ""},
      {"A4", "P5", "CNV_BIN_A_N dst=4 stype=8 src=5 dec=2 const=0 value=0", ""},
      {"B4S", "A5", "", "102250"},
      {"B4S", "P5", "", "102660"},
      {"A4", "A6", "", "102660"},
      {"L", "A4", "", "102660"},
      {"DDATE", "A4", "", "102660"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.dst) + " " + c.src);
    stmt s(kVCnvBin);
    s.ref(0, "TST", c.dst).ref(30, "TST", c.src);
    const std::string got = compile({s});
    EXPECT_EQ(h->errors(), c.errors);
    if (*c.errors == 0) {
      EXPECT_EQ(got, c.seq);
    }
  }
  // A raw constant into a number; a constant destination.
  stmt raw(kVCnvBin);
  raw.ref(0, "TST", "B4S").lit(30, "AB");
  EXPECT_EQ(compile({raw}), "CNV_BIN_N_A dtype=5 dst=4 dec=0 dig=0 src=2 const=1");
  stmt to_lit(kVCnvBin);
  to_lit.lit(0, "12").ref(30, "TST", "A4");
  compile({to_lit});
  EXPECT_EQ(h->errors(), "102360");
}

// The block inside the instruction is ib_celem_to_cnv's, compiled and not
// loaded.
TEST_F(Conversions, EmbeddedBlocks) {
  auto block_of = [&](const char *name) {
    u8 celem[celem_rec::kLen];
    std::string n(name);
    n.resize(22, ' ');
    EXPECT_TRUE(pc_fld("TST", n.c_str(), 0, celem, h->pc));
    cnv_blk b{};
    EXPECT_TRUE(ib_celem_to_cnv(h->sc, celem, &b, "TST"));
    return b;
  };
  stmt s(kVCnvBin);
  s.ref(0, "TST", "A4").ref(30, "TST", "B4S");
  compile({s});
  std::vector<u8> b = bytes("CNV_BIN_A_N");
  ASSERT_EQ(b.size(), 220u);
  cnv_blk want = block_of("A4");
  EXPECT_EQ(pc_testing::hex(b.data() + 4, 204), pc_testing::hex(reinterpret_cast<const u8 *>(&want), 204));
  EXPECT_EQ(velt::get_u32le(b.data() + 4), 0u);
  EXPECT_EQ(velt::get_u32le(b.data() + 8), 0u);
  EXPECT_EQ(velt::get_u32le(b.data() + 12), 0u);
  EXPECT_EQ(b[4 + 12], 0) << "no indirection";
  // A token field: its group as compiled (1), with kind, application and
  // name.
  stmt t(kVCnvText);
  t.ref(0, "TST", "A10").ref(30, "TST", "COLOUR");
  compile({t});
  EXPECT_EQ(h->errors(), "");
  b = bytes("CNV_TEXT");
  ASSERT_EQ(b.size(), 260u);
  cnv_blk got;
  std::memcpy(&got, b.data() + 8, sizeof got);
  EXPECT_EQ(got.cnv_type, ET_ALP);
  EXPECT_EQ(got.sec.alp.token_grp, 1u);
  EXPECT_EQ(got.sec.alp.token_kind, 0);
  EXPECT_EQ(std::string(got.sec.alp.token_ap, 3), "TST");
  EXPECT_EQ(std::string(got.sec.alp.token_name, 22), "COLOUR                ");
  EXPECT_EQ(velt::get_u32le(b.data() + 8), 0u);
  EXPECT_EQ(velt::get_u32le(b.data() + 8 + 20), 0u) << "no display address";
}

TEST_F(Conversions, CnvTextFields) {
  auto cnv = [&](const char *a, const char *b) {
    stmt s(kVCnvText);
    s.ref(0, "TST", a).ref(30, "TST", b);
    compile({s});
    return find("CNV_TEXT");
  };
  // The alpha side is the text.
  const inst *i = cnv("A10", "B4S");
  ASSERT_NE(i, nullptr);
  EXPECT_EQ(i->get("dir"), 1u);
  EXPECT_EQ(i->get("rec"), 0u);
  EXPECT_EQ(code[0].name, "IRA_1");
  EXPECT_EQ(code[1].name, "IRA_2");
  i = cnv("B4S", "A10");
  ASSERT_NE(i, nullptr);
  EXPECT_EQ(i->get("dir"), 0u);
  EXPECT_EQ(i->get("occ"), 0u);
  cnv_blk b;
  std::memcpy(&b, bytes("CNV_TEXT").data() + 8, sizeof b);
  EXPECT_EQ(b.dspl_len, 10u) << "the text's length";
  // A number keeps its storage length and the width of its mask, widened
  // to its decimals ("-9999999999" of 7.2 and 13.2 fields), a date that of
  // its display mask; text takes the smaller of the two lengths.
  static const struct {
    const char *op1, *op2;
    u32 int_len, cols;
  } kWidths[] = {
      {"B4S", "A10", 4, 14}, {"P8", "A4", 8, 17}, {"A4", "B1S", 1, 11}, {"A6", "A10", 6, 6}, {"A10", "A4", 4, 4},
  };
  for (const auto &w : kWidths) {
    SCOPED_TRACE(std::string(w.op1) + " = " + w.op2);
    ASSERT_NE(cnv(w.op1, w.op2), nullptr);
    std::memcpy(&b, bytes("CNV_TEXT").data() + 8, sizeof b);
    EXPECT_EQ(b.int_len, w.int_len);
    EXPECT_EQ(b.cols, w.cols);
  }
  // A text operand 1 must be plain text.
  cnv("AMSK", "B4S");
  EXPECT_EQ(h->errors(), "");
  for (const char *t : {"AWRAP"}) {
    SCOPED_TRACE(t);
    cnv(t, "B4S");
    EXPECT_EQ(h->errors(), "101120");
  }
  // A field without an occurrence goes over all of them: WLIST has 5 of
  // 6 characters.
  i = cnv("WLIST", "A6");
  ASSERT_NE(i, nullptr);
  EXPECT_EQ(i->get("dir"), 1u);
  EXPECT_EQ(i->get("occ"), 6u);
  EXPECT_EQ(i->get("first"), 1u);
  std::memcpy(&b, bytes("CNV_TEXT").data() + 8, sizeof b);
  EXPECT_EQ(b.rows, 5u);
  EXPECT_EQ(b.cols, 6u);
  EXPECT_EQ(b.pitch, 6u);
  EXPECT_EQ(b.dspl_len, 30u);
  EXPECT_EQ(b.sec.alp.align & kAlnWord, kAlnWord) << "copied as it stands";
  // Constants on either side.
  for (int side = 0; side < 2; ++side) {
    stmt s(kVCnvText);
    if (side == 0)
      s.lit(0, "X").ref(30, "TST", "B4S");
    else
      s.ref(0, "TST", "A10").lit(30, "5");
    compile({s});
    EXPECT_EQ(h->errors(), "102360");
  }
}

TEST_F(Conversions, CnvTextRecords) {
  // Field to text: the record is operand 2; its elements CTNUM and CTCODE,
  // each into the text at the running offset.
  stmt s(kVCnvText);
  s.ref(0, "0LA", "TEMP ALPHA").ref(30, "TST", "CTFILE");
  compile({s}, 0);
  ASSERT_TRUE(ok) << h->errors();
  std::string seq;
  for (const inst &i : code) {
    if (i.name == "END") break;
    seq += (seq.empty() ? "" : "; ") + brief(i);
  }
  EXPECT_EQ(
      seq,
      "IRA_2; IRA_1; OFFSET_REG off=0 reg=1; CNV_TEXT shift=10 occ=0 first=0 dir=1 rec=1 op1=\"TEMP ALPHA        "
      "    \" "
      "op2=\"CTNUM                 \"; "
      "IRA_2; IRA_1; OFFSET_REG off=12 reg=1; CNV_TEXT shift=10 occ=0 first=0 dir=1 rec=1 op1=\"TEMP ALPHA        "
      "    \" "
      "op2=\"CTCODE                \"");
  // Text to field: the record is operand 1.
  stmt r(kVCnvText);
  r.ref(0, "TST", "CTFILE").ref(30, "0LA", "TEMP ALPHA");
  compile({r}, 0);
  ASSERT_TRUE(ok) << h->errors();
  ASSERT_GE(code.size(), 4u);
  EXPECT_EQ(brief(code[2]), "OFFSET_REG off=0 reg=2");
  EXPECT_EQ(code[3].get("dir"), 0u);
  // Too short a text for the fields and their separators (12 + 5).
  stmt short_text(kVCnvText);
  short_text.ref(0, "TST", "A6").ref(30, "TST", "CTFILE");
  compile({short_text});
  EXPECT_EQ(h->errors(), "100690");
  // An element whose reference does not compile: reported by its name,
  // and nothing emitted for it.
  stmt bad(kVCnvText);
  bad.ref(0, "0LA", "TEMP ALPHA").ref(30, "TST", "CTBADF");
  compile({bad}, 0);
  EXPECT_EQ(h->errors(), "101120");
  u32 n = 0;
  for (const inst &i : code) n += i.name == "CNV_TEXT";
  EXPECT_EQ(n, 1u);
  // Neither side a field.
  stmt none(kVCnvText);
  none.ref(0, "TST", "NOFILE").ref(30, "TST", "CTFILE");
  compile({none});
  EXPECT_FALSE(ok);
}

}  // namespace
