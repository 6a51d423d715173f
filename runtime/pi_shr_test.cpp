// Family data areas: the sharing tables, the pool names, and the areas of
// compiled fixture processes started as children, related, new, submitted
// and chained invocations.
#include "runtime/pi_shr.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/testing/rt_testing_shr.h"

using namespace velt;
using rt_shr::area;
using rt_shr::make_pcb;
using rt_shr::put;
using rt_shr::shr_data;
using rt_shr::value;

namespace {

// ---- The rule tables ----

TEST(PiShrTables, NotSharedTableAndMasks) {
  pi_tbl_init();
  // Kind (child, related, new) by receive setting 0, 1, 2, categories 0 to 12.
  static const char *const kRows[3][3] = {
      {"1111011101110", "1110011001100", "1100010001000"},
      {"1111111101110", "1111111001100", "1111110001000"},
      {"1111111111110", "1111111111100", "1111111111000"},
  };
  for (u8 kind = 0; kind < 3; ++kind) {
    for (u8 rs = 0; rs < 3; ++rs) {
      for (u8 cat = 0; cat < 13; ++cat) {
        const bool formula = cat != 0 && (cat - 1) / 4 >= kind && (cat - 1) % 4 >= 3 - rs;
        EXPECT_EQ(pi_not_shared[kind][rs][cat], formula ? 0 : 1) << +kind << " " << +rs << " " << +cat;
        EXPECT_EQ(pi_not_shared[kind][rs][cat], kRows[kind][rs][cat] - '0') << +kind << " " << +rs << " " << +cat;
      }
    }
  }
  EXPECT_EQ(std::vector<u8>(pi_pass_mask, pi_pass_mask + 3), (std::vector<u8>{0x70, 0x60, 0x40}));
  EXPECT_EQ(std::vector<u8>(pi_recv_mask, pi_recv_mask + 3), (std::vector<u8>{0x08, 0x0C, 0x0E}));
}

TEST(PiShrTables, PoolNameKeepsTheNumberInBinary) {
  char out[11];
  UNIQUE_POOL_NAM(out, " PISUBP    ", 0x04030201);
  EXPECT_EQ(std::string(out, 11), std::string(" PISUBP\x01\x02\x03\x04", 11));
}

// ---- Fixture processes ----

class PiShrFamily : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(rt_shr::start()); }

  // A top-level process of every field, its areas made.
  PCB *top(const char *name = "SHTOP", std::vector<const char *> fields = kAll) {
    EXPECT_NO_FATAL_FAILURE(rt_shr::define(name, 0, fields));
    PCB *p = make_pcb(name);
    EXPECT_EQ(shr_data(p), 1u);
    return p;
  }
  // An invocation of a process of the receive setting under the parent.
  PCB *start(const char *name, u8 kind, u8 rs, PCB *parent, std::vector<const char *> fields = kAll, u8 submit = 0,
             u32 want = 1) {
    EXPECT_NO_FATAL_FAILURE(rt_shr::define(name, rs, fields));
    PCB *p = make_pcb(name, kind, parent);
    p->inv.submit = submit;
    EXPECT_EQ(shr_data(p), want) << name;
    return p;
  }

  static inline const std::vector<const char *> kAll = {"S0", "S0R1", "S0P1", "S0NO", "S1", "S4", "S8", "S12"};
};

TEST_F(PiShrFamily, TopLevelHoldsEveryCategory) {
  PCB *t = top();
  for (int cat = 0; cat < kShareCats; ++cat) {
    EXPECT_EQ(t->holders[cat].get(), t) << cat;
    EXPECT_EQ(t->sources[cat].get(), nullptr) << cat;
  }
  for (const char *f : kAll) EXPECT_EQ(value(t, f), rt_shr::kInit) << f;
}

// Which categories a child, related or new invocation shares with its
// parent, by the IRA slots of the fields and the holders of all 13.
TEST_F(PiShrFamily, SharedCategoriesByKindAndReceiveSetting) {
  struct row {
    u8 kind, rs;
    std::set<int> shared;
  };
  const row kRows[] = {
      {0, 0, {4, 8, 12}}, {0, 2, {2, 3, 4, 6, 7, 8, 10, 11, 12}},
      {1, 0, {8, 12}},    {1, 1, {7, 8, 11, 12}},
      {2, 0, {12}},       {2, 2, {10, 11, 12}},
  };
  PCB *t = top();
  int n = 0;
  for (const row &r : kRows) {
    const std::string name = "SHKID" + std::to_string(n++);
    PCB *c = start(name.c_str(), r.kind, r.rs, t);
    for (int cat = 0; cat < kShareCats; ++cat) {
      const bool shared = r.shared.count(cat) != 0;
      EXPECT_EQ(c->holders[cat].get(), shared ? t : c) << name << " " << cat;
      EXPECT_EQ(c->sources[cat].get(), shared ? nullptr : t) << name << " " << cat;
    }
    for (const char *f : {"S0", "S1", "S4", "S8", "S12"}) {
      const int cat = std::atoi(f + 1);
      EXPECT_EQ(area(c, f) == area(t, f), r.shared.count(cat) != 0) << name << " " << f;
    }
  }
}

// A passed value arrives when the parent passes it to the kind and the
// child's receive setting takes it; otherwise the child starts with the
// initial value (still linked to the parent's storage).
TEST_F(PiShrFamily, PassedValueNeedsPassAndReceiveBits) {
  struct row {
    u8 kind, rs, submit;
    const char *field;
    bool arrives;
  };
  const row kRows[] = {
      {0, 0, 0, "S0", true},    {0, 0, 0, "S0R1", false}, {0, 2, 0, "S0R1", true},  {0, 0, 0, "S0P1", true},
      {0, 0, 0, "S0NO", false}, {1, 1, 0, "S0", true},    {1, 1, 0, "S0P1", false}, {2, 0, 0, "S0P1", false},
      {2, 0, 0, "S1", true},    {0, 0, 1, "S0", true},    {0, 0, 1, "S0R1", false}, {0, 0, 1, "S4", true},
  };
  PCB *t = top();
  for (const char *f : kAll) put(t, f, "PVAL");
  int n = 0;
  for (const row &r : kRows) {
    const std::string name = "SHPASS" + std::to_string(n++);
    PCB *c = start(name.c_str(), r.kind, r.rs, t, kAll, r.submit);
    EXPECT_NE(area(c, r.field), area(t, r.field)) << name;
    EXPECT_EQ(value(c, r.field), r.arrives ? "PVAL" : rt_shr::kInit) << name << " " << r.field;
    if (r.submit != 0) {
      for (int cat = 0; cat < kShareCats; ++cat) EXPECT_EQ(c->holders[cat].get(), c) << name << " " << cat;
    }
  }
  // Not received, the entry still links the parent's storage.
  PCB *c = start("SHLINK", 0, 0, t);
  const saa *r = rt_shr::record(c, 0);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(const_cast<saa *>(r)->ent(2)->link.get(), area(t, "S0R1"));
}

// A child whose module does not use a field relays its parent's storage
// to a grandchild that does.
TEST_F(PiShrFamily, GrandchildReceivesThroughAChildWithoutTheField) {
  PCB *g = top();
  put(g, "S0", "GVAL");
  PCB *c = start("SHMID", 0, 0, g, {"S4"});
  EXPECT_EQ(area(c, "S0"), nullptr);
  PCB *gc = start("SHLOW", 0, 0, c, {"S0"});
  EXPECT_EQ(value(gc, "S0"), "GVAL");
}

// A PCB started again makes its own areas afresh and keeps the shared
// ones, at the same addresses.
TEST_F(PiShrFamily, ReusedPcbInitialisesItsOwnAreasAgain) {
  PCB *t = top();
  PCB *c = start("SHREUSE", 0, 0, t);
  put(c, "S0NO", "MINE");
  put(c, "S4", "SHAR");
  u8 *own = area(c, "S0NO");
  EXPECT_EQ(shr_data(c), 1u);
  EXPECT_EQ(area(c, "S0NO"), own);
  EXPECT_EQ(value(c, "S0NO"), rt_shr::kInit);
  EXPECT_EQ(value(c, "S4"), "SHAR");
  EXPECT_EQ(value(t, "S4"), "SHAR");
}

// A child needing more entries than its holder's record has enlarges the
// record; the entries there keep their storage.
TEST_F(PiShrFamily, SecondModuleEnlargesTheHoldersRecord) {
  PCB *t = top("SHBIG", {"S4"});
  u8 *s4 = area(t, "S4");
  put(t, "S4", "KEEP");
  ASSERT_EQ(rt_shr::record(t, 4)->count, 901u);
  PCB *c = start("SHMORE", 0, 0, t, {"S4", "S4B"});
  saa *r = rt_shr::record(t, 4);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->count, 902u);
  EXPECT_EQ(r->ent(901)->data.get(), s4);
  EXPECT_EQ(area(c, "S4"), s4);
  EXPECT_EQ(value(c, "S4"), "KEEP");
  EXPECT_EQ(r->ent(902)->data.get(), area(c, "S4B"));
}

// A chained invocation that heads a new family takes its parent's records
// over: the shared ones move to it whole, the own ones hand their storage
// on, which the new holder then owns.
TEST_F(PiShrFamily, ChainedTakeOverMovesTheRecords) {
  PCB *p = top();
  put(p, "S0", "PVAL");
  saa *shared = rt_shr::record(p, 12);
  u8 *p12 = area(p, "S12");
  u8 *p0 = area(p, "S0");
  ASSERT_NE(shared, nullptr);
  EXPECT_NO_FATAL_FAILURE(rt_shr::define("SHCHAIN", 0, kAll));
  PCB *q = make_pcb("SHCHAIN", 2, p);
  q->inv.chain = 2;
  ASSERT_EQ(shr_data(q), 1u);
  EXPECT_EQ(q->holders[12].get(), q);
  EXPECT_EQ(rt_shr::record(p, 12), nullptr);
  EXPECT_EQ(rt_shr::record(q, 12), shared);
  EXPECT_EQ(shared->holder.get(), q);
  EXPECT_EQ(area(q, "S12"), p12);
  const saa_ent *from = rt_shr::record(p, 0)->ent(1);
  const saa_ent *to = rt_shr::record(q, 0)->ent(1);
  EXPECT_EQ(from->data.get(), nullptr);
  EXPECT_EQ(to->link.get(), p0);
  EXPECT_EQ(to->relay & (kRelayOwns | kRelayHanded), kRelayOwns);
  EXPECT_EQ(value(q, "S0"), "PVAL");
}

// Successive processes' sub pools differ in the counter's 4 bytes only.
TEST_F(PiShrFamily, SubPoolNamesDifferInTheCounter) {
  PCB *a = top("SHPOOLA", {"S0"});
  PCB *b = top("SHPOOLB", {"S0"});
  const std::string na(a->sub_pool.get()->name, 11), nb(b->sub_pool.get()->name, 11);
  EXPECT_EQ(na.substr(0, 7), " PISUBP");
  EXPECT_EQ(nb.substr(0, 7), " PISUBP");
  u32 ca = 0, cb = 0;
  std::memcpy(&ca, na.data() + 7, 4);
  std::memcpy(&cb, nb.data() + 7, 4);
  EXPECT_EQ(cb, ca + 1);
  EXPECT_EQ(std::string(a->pool.get()->name, 11), " PIPOOL    ");
}

// The trace log: a record made (2) and enlarged (3) for a module, made (1)
// and enlarged (0) while a parent's values are taken over.
TEST_F(PiShrFamily, TraceLogLines) {
  const std::string path = ::testing::TempDir() + "saa.log";
  ::setenv("VELT_SAA_LOG", path.c_str(), 1);
  PCB *t = top("SHLOGT", {"S12"});
  PCB *s = start("SHLOGS", 0, 0, t, {"S12"}, 1);
  start("SHLOGD", 0, 0, t, {"S12B"});
  EXPECT_EQ(shr_data(s), 1u);
  std::ifstream in(path);
  std::string line, tst;
  while (std::getline(in, line))
    if (line.find(" TST 00 TST ") != std::string::npos) tst += line + "\n";
  auto name = [](const char *n) { return std::string(n) + std::string(30 - std::strlen(n), ' '); };
  EXPECT_EQ(tst, "(2)12 TST 00 TST " + name("SHLOGT") + " - cnt = 1\n" + "(1)12 TST 00 TST " + name("SHLOGS") +
                     " - cnt = 1\n" + "(3)12 TST 00 TST " + name("SHLOGT") + " - cnt = 2\n" + "(0)12 TST 00 TST " +
                     name("SHLOGT") + " - cnt = 2\n");
}

}  // namespace
