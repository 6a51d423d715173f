// Tests of COPY and external GOSUB, VERIFY and PRINT, on decoded pages.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "compile/sc_ctl.h"
#include "compile/testing/sc_suite.h"
#include "core/ut.h"
#include "fms/fms.h"
#include "process/pc.h"
#include "process/pc_int.h"

namespace {

using namespace sc_testing;

constexpr u16 kVCopy = 21, kVGosub = 36, kVVerify = 96, kVPrint = 57;

class Copy : public compiled {
 protected:
  std::string compile(std::vector<stmt> s) { return pages(std::move(s)); }
  // A subroutine process's statements and its PROCESS record.
  void subr(const char *name, std::vector<stmt> s) {
    for (stmt &x : s) x.owner(6, name);
    write_stmts(s);
    procs.push_back(name);
  }
  void done() { ASSERT_NO_FATAL_FAILURE(write_procs(procs)); }
  std::vector<std::string> procs;
};

stmt copy(const char *name, const char *tf = "     ", const char *ap = "TST") {
  stmt s(kVCopy, tf);
  s.text(0, ap, 3).text(3, name, 30);
  return s;
}

stmt gosub(const char *name) {
  stmt s(kVGosub);
  s.text(0, "", 3).text(3, name, 30);
  return s;
}

// The module's CLIB records, "name seq" each.
std::string clib(const em *m) {
  arb *a = m->sub[kEmClib].get();
  std::string out;
  u8 rec[48];
  a->rec = rec;
  a->max_len = sizeof rec;
  a->key_num = 0;
  a->key_end = nullptr;
  a->options = kAoFirst;
  if (!fm_start(a)) return out;
  a->options = 0;
  while (fm_rdnxt(a)) {
    out += (out.empty() ? "" : " ") + std::string(reinterpret_cast<char *>(rec) + 3, ut_buflen(rec + 3, 30));
    a->options = 0;
  }
  return out;
}

// The mask of the TFC that guards the first TRAP.
u32 trap_mask(const std::vector<inst> &code) {
  u32 mask = 0;
  for (const inst &i : code) {
    if (i.name == "TFC") mask = i.get("mask");
    if (i.name == "TRAP") return mask;
  }
  return 0;
}

TEST_F(Copy, IncludedStatementsRunUnderTheCopysColumns) {
  subr("SUBF", {stmt(kVTrap, "F    ")});
  subr("SUBA", {copy("SUBB", "FT   ")});
  subr("SUBB", {stmt(kVTrap)});
  subr("SUBC", {stmt(kVTrap, "FF   ")});
  ASSERT_NO_FATAL_FAILURE(done());
  EXPECT_EQ(compile({copy("SUBF", "T    ")}),
            "1:0 TFC target=1:56 mask=0x1FF\n1:12 COPY after=1:56 type=6\n1:24 TFC target=1:40 mask=0x1BF\n"
            "1:36 TRAP\n1:40 TFC target=1:56 mask=0x1FF\n1:52 END_COPY\n1:56 END\n");
  EXPECT_TRUE(ok) << h->errors();
  // The included group: a TOC record marked Q with SUBF's CLIB number.
  const std::string t = toc(h->m);
  EXPECT_EQ(t.substr(0, t.find('\n')), "TOC ep=Q grp=1 owner=" + std::to_string(0) + " first=1 last=1");
  EXPECT_NE(traps(h->m).find("TRAP 1:36 seq=100 ep=Q grp=1"), std::string::npos) << traps(h->m);
  struct {
    stmt s;
    u32 mask;
  } cases[] = {
      {copy("SUBA", "T    "), 0x19F},  // T, then FT: TFT
      {copy("SUBC", "TTTT "), 0x156},  // TTTT, then FF: TTTTF
  };
  for (auto &c : cases) {
    compile({c.s});
    EXPECT_TRUE(ok) << h->errors();
    EXPECT_EQ(trap_mask(code), c.mask);
  }
}

TEST_F(Copy, RecursionNestingAndRecords) {
  subr("RA", {copy("RB")});
  subr("RB", {stmt(kVTrap), copy("RA")});
  subr("ONCE", {stmt(kVTrap)});
  std::vector<std::string> chain;
  for (int i = 1; i <= 50; ++i) {
    const std::string n = "N" + std::to_string(i);
    subr(n.c_str(), {copy(("N" + std::to_string(i + 1)).c_str())});
  }
  ASSERT_NO_FATAL_FAILURE(done());
  // RB's COPY of RA: refused, nothing of it compiled.
  compile({copy("RA")});
  EXPECT_FALSE(ok);
  EXPECT_EQ(h->errors(true), "101180@200");
  u32 copies = 0;
  for (const inst &i : code) copies += i.name == "COPY";
  EXPECT_EQ(copies, 2u);
  // 50 COPYs nest; the 51st (N50's) is refused.
  compile({copy("N1")});
  EXPECT_FALSE(ok);
  EXPECT_EQ(h->errors(true), "101180@100");
  copies = 0;
  for (const inst &i : code) copies += i.name == "COPY";
  EXPECT_EQ(copies, 50u);
  // Included twice, recorded once.
  compile({copy("ONCE"), copy("ONCE")});
  EXPECT_TRUE(ok) << h->errors();
  EXPECT_EQ(clib(h->m), "ONCE");
}

TEST_F(Copy, AnUnknownApplicationAbortsWhereTheCodeWouldBe) {
  ASSERT_NO_FATAL_FAILURE(done());
  EXPECT_EQ(compile({copy("SUB1", "     ", "ZZZ")}),
            "1:0 COPY after=1:28 type=6\n1:12 ABORT msg=101910\n1:24 END_COPY\n1:28 END\n");
  EXPECT_TRUE(ok) << h->errors();
  // An application without a PROCESS file: the open's status, and the
  // process recorded with the stamp that never matches.
  ASSERT_NO_FATAL_FAILURE(second_application());
  compile({copy("SUB1", "     ", "TS2")});
  EXPECT_EQ(brief(), "COPY after=1:28 type=6; ABORT msg=102100; END_COPY");
  EXPECT_EQ(clib(h->m), "SUB1");
  u8 key[48] = {};
  std::memcpy(key, "TS2SUB1", 7);
  std::memset(key + 7, ' ', 26);
  const u8 *r = velt::pc_read_at(h->m->sub[kEmClib].get(), 1, key);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(velt::get_u32le(r + 40), 0xFFFFFFFFu);
  EXPECT_EQ(velt::get_u32le(r + 44), 0u);
}

TEST_F(Copy, ExternalGosub) {
  subr("SUB1", {stmt(kVTrap)});
  ASSERT_NO_FATAL_FAILURE(done());
  EXPECT_EQ(compile({gosub("SUB1"), stmt(kVTrap)}),
            "1:0 GOSUB target=1:28 ret=1:12\n1:12 TRAP\n1:16 END\n1:20 END_STMT\n1:24 GHOST\n"
            "1:28 COPY after=1:48 type=6\n1:40 TRAP\n1:44 END_COPY\n1:48 RETURN\n");
  EXPECT_TRUE(ok) << h->errors();
  EXPECT_EQ(clib(h->m), "SUB1");
  EXPECT_NE(toc(h->m).find("TOC ep=Q"), std::string::npos);
  // The statements made for it are numbered from 500001.
  const std::string t = traps(h->m);
  EXPECT_NE(
      t.find("TRAP 1:20 seq=500001 ep=1 grp=0\nTRAP 0:0 seq=500002 ep=1 grp=0\nTRAP 1:28 seq=500003 ep=1 grp=0\n"),
      std::string::npos)
      << t;
  EXPECT_NE(t.find("TRAP 1:48 seq=500004 ep=1 grp=0"), std::string::npos) << t;
  // No such subroutine: reported on the GOSUB.
  compile({gosub("SUB9"), stmt(kVTrap)});
  EXPECT_FALSE(ok);
  EXPECT_EQ(h->errors(true), "101350@100");
  EXPECT_EQ(code.front().get("target"), 0xFFFFFFFFu);
}

stmt verify(const char *ap, const char *name, u8 kind = 1, u8 fail = 0) {
  stmt s(kVVerify);
  s.ref(0, ap, name).raw(30, {kind, fail});
  return s;
}

// The instruction's bytes from offset from to to (the code is one page).
std::vector<u8> bytes_of(const harness &h, const inst &i, u32 from, u32 to) {
  const u8 *p = h.sc->page + i.at.off;
  return std::vector<u8>(p + from, p + to);
}

TEST_F(Copy, VerifyExpandsTheRangeLimits) {
  ASSERT_NO_FATAL_FAILURE(range_fields());
  // Only a high limit: IF against it, OR against blank, the field into
  // register 1 again (the compare left it at its widened copy), VFY with
  // the range flag.
  compile({verify("TST", "RHIGH")});
  EXPECT_TRUE(ok) << h->errors();
  EXPECT_EQ(brief({"IRA_1", "CNST_2", "COMP_XPND_FIX_FIX", "VFY"}),
            "IF_PD shift=10 len1=5 len2=2 op=4 if=1; CHK_TF target=1:112 shift=10 or=1; "
            "IF_PD shift=10 len1=5 len2=5 op=1 if=0");
  const inst *v = find("VFY");
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->at.off, 120);
  const inst *again = nullptr;
  for (const inst &i : code)
    if (i.at.off == 112) again = &i;
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->name, "IRA_1");
  EXPECT_EQ(again->get("v"), code.front().get("v")) << "the field's own location";
  EXPECT_EQ(v->get("range"), 1u);
  EXPECT_EQ(v->get("hi"), 7u);
  // The label, NUL after its last character.
  const std::vector<u8> label = bytes_of(*h, *v, 44, 56);
  EXPECT_EQ(std::string(label.begin(), label.end()), std::string("HIGH LIMIT\0\0", 12));
  // Every limit: IF, AND, AND, then the OR.
  compile({verify("TST", "RALL", 1, 2)});
  EXPECT_TRUE(ok) << h->errors();
  EXPECT_EQ(brief({"IRA_1", "CNST_2", "COMP_XPND_FIX_FIX", "VFY"}),
            "IF_PD shift=10 len1=5 len2=2 op=6 if=1; CHK_TF target=1:112 shift=10 or=0; "
            "IF_PD shift=10 len1=5 len2=2 op=2 if=0; CHK_TF target=1:172 shift=10 or=0; "
            "IF_PD shift=10 len1=5 len2=2 op=4 if=0; CHK_TF target=1:232 shift=10 or=1; "
            "IF_PD shift=10 len1=5 len2=5 op=1 if=0");
  EXPECT_EQ(find("VFY")->get("fail"), 2u);
  // No limits: VFY alone, flag 0.
  compile({verify("TST", "RNONE")});
  EXPECT_EQ(brief({"IRA_1"}).substr(0, 3), "VFY");
  EXPECT_EQ(find("VFY")->get("range"), 0u);
  // A date: its compiled mask behind the label.
  compile({verify("TST", "DDATE")});
  ASSERT_NE(find("VFY"), nullptr);
  EXPECT_EQ(find("VFY")->get("type"), 4u);
  EXPECT_NE(bytes_of(*h, *find("VFY"), 75, 76)[0], 0);
  compile({verify("TST", "A10")});
  EXPECT_EQ(bytes_of(*h, *find("VFY"), 75, 76)[0], 0);
}

TEST_F(Copy, VerifyOfAFileAndItsErrors) {
  // Group headers and ends, substrings and synonyms have no VFY.
  compile({verify("TST", "CTFILE", 3)});
  EXPECT_TRUE(ok) << h->errors();
  std::string vfys;
  for (const inst &i : code)
    if (i.name == "VFY") vfys += std::to_string(i.get("len")) + "/" + std::to_string(i.get("type")) + " ";
  EXPECT_EQ(vfys, "2/5 4/1 ");
  // One field that does not compile fails the statement; the others are
  // compiled.
  compile({verify("TST", "CTBADF", 3)});
  EXPECT_FALSE(ok);
  EXPECT_EQ(h->errors(true), "100930@100");
  EXPECT_NE(find("VFY"), nullptr);
  struct {
    stmt s;
    const char *errors;
  } cases[] = {
      {verify("TST", "A10", 1, 4), "102630@100"},
      {verify("ZZZ", "CTFILE", 3), "101910@100"},
  };
  for (auto &c : cases) {
    compile({c.s});
    EXPECT_FALSE(ok);
    EXPECT_EQ(h->errors(true), c.errors);
  }
}

TEST_F(Copy, PrintOnlyInItsEventPoint) {
  stmt p(kVPrint);
  p.ref(0, "TST", "A10").raw(30, {1, 0, 0, 0, 5, 0, 0, 0, 0, 0, 2, 0});
  EXPECT_EQ(compile({p}), "1:0 NOP\n1:4 END\n");
  p.ep(21);
  EXPECT_EQ(
      compile({p}),
      "1:0 IRA_1 ira=1\n1:8 LD_LEN2 len=1\n1:16 LD_LEN3 len=5\n1:24 LD_LEN4 len=0\n1:32 PRINT len=10\n1:40 END\n");
  EXPECT_TRUE(ok) << h->errors();
}

}  // namespace
