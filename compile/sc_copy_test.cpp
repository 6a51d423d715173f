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
  // No such subroutine: reported on the GOSUB.
  compile({gosub("SUB9"), stmt(kVTrap)});
  EXPECT_FALSE(ok);
  EXPECT_EQ(h->errors(true), "101350@100");
  EXPECT_EQ(code.front().get("target"), 0xFFFFFFFFu);
}

}  // namespace
