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
#include <string>
#include <vector>

#include "core/os.h"
#include "core/ss_path.h"
#include "core/testing/test_files.h"
#include "interp/ii.h"
#include "interp/ii_fi.h"
#include "runtime/pi_pcb.h"
#include "runtime/testing/rt_testing_shr.h"

namespace {
namespace pi_shr_test {

using namespace velt;
using rt_shr::area;
using rt_shr::make_pcb;
using rt_shr::put;
using rt_shr::shr_data;
using rt_shr::value;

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

// A PCB whose process was compiled again with 50 more fields since it last
// ran makes its tables afresh for the new module: its second start fills
// every location inside its own array, and the new code runs on them.
TEST_F(PiShrFamily, APcbWhoseModuleGrewGetsTablesOfTheNewModule) {
  std::vector<std::string> names;
  {
    cat_file el(INIT_DELEM_FDB, "TST", "00");
    ASSERT_TRUE(el.open(com->base_scope, kFoSysdirOpt, 0x0F, 0x0F)) << el.status();
    for (u32 i = 1; i <= 50; ++i) {
      names.push_back("SG" + std::to_string(i));
      auto *e = reinterpret_cast<DELEM *>(fm_testing::buf(sizeof(DELEM)));
      *e = dd_testing::elem_rec({.name = names.back().c_str(),
                                 .ano = 200 + i,
                                 .len = 4,
                                 .wrk = '1',
                                 .init = rt_shr::kInit,
                                 .shr1 = 0,
                                 .shr2 = 0,
                                 .shr3 = 0});
      ASSERT_TRUE(fm_testing::write_rec(el.file(), e, sizeof *e)) << el.file()->status;
    }
  }
  // A process never saved, so that the loader compiles it each time.
  (void)pl_testing::process(6, "SHGROW", 9300, {{dproc::kShrData, pc_procs::byte(0)}, {dproc::kSave, "0"}});
  sc_testing::stmt first = ii_ld_testing::set("S0NO", "S0NO").owner(6, "SHGROW").ep(1);
  ASSERT_NO_FATAL_FAILURE(sc_testing::write_stmts({sc_testing::header_of(first), first}));
  PCB *t = top();
  PCB *c = make_pcb("SHGROW", 0, t);
  ASSERT_EQ(shr_data(c), 1u);
  em *before = c->module.get();
  const u32 locations = before->dlf_cnt;
  // The process compiled again: each new field set from S0NO.
  std::vector<sc_testing::stmt> more;
  u32 seq = 1000;
  for (const std::string &n : names)
    more.push_back(ii_ld_testing::set(n.c_str(), "S0NO").owner(6, "SHGROW").ep(1).seq(seq++));
  ASSERT_NO_FATAL_FAILURE(sc_testing::write_stmts(more));
  pl_release(before);
  ASSERT_EQ(pl_discard(before), 1);
  c->module = nullptr;
  ASSERT_EQ(pl_get(c, 0), 1) << c->inv.end_status;
  pl_testing::seed_images(c->module.get());
  em *m = c->module.get();
  ASSERT_GE(m->dlf_cnt, locations + 50);
  ASSERT_EQ(shr_data(c), 1u);
  // The engine's region is no sanitizer's heap: the array's own block must
  // hold a slot for every location the start filled.
  EXPECT_GE(mm_header(c->ira.get())->size, (m->dlf_cnt + 1) * sizeof(u32));
  EXPECT_TRUE(pcb_fits(c));
  put(c, "S0NO", "MINE");
  // The new code, on the PCB's values.
  std::memmove(m->ira.get(), c->ira.get(), (static_cast<size_t>(m->dlf_cnt) + 1) * sizeof(u32));
  m->pcb = c;
  ii_call call{};
  ii_proc_args a{c, &call, 1, false};
  ASSERT_EQ(MARK(kMarkNested, ii_proc_exec, &a, ut_cleanup), kEndNormal);
  EXPECT_TRUE(a.result);
  for (const std::string &n : names) EXPECT_EQ(value(c, n.c_str()), "MINE") << n;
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
  const velt_test::scoped_temp_dir dir("velt_saa");
  ASSERT_FALSE(dir.path().empty());
  const std::string path = dir.path() + "/saa.log";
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

}  // namespace pi_shr_test
}  // namespace

namespace {
namespace pi_shr_test {

// ---- Damaged modules and the points ----

std::string g_sys_err;

class PiShrDamage : public PiShrFamily {
 protected:
  void SetUp() override {
    PiShrFamily::SetUp();
    g_sys_err.clear();
    la_sys_err_point = [](const char *text, u32) { g_sys_err += text; };
  }
  void TearDown() override { la_sys_err_point = nullptr; }
};

// The entry of the field's area in the module's array.
u8 *entry_of(const em *m, const PCB *p, const char *field, u32 *n) {
  const u32 slot = rt_shr::slot_of(p, field);
  for (u32 i = 0; i < m->dlf_cnt; ++i) {
    u8 *d = m->dlf.get() + static_cast<size_t>(i) * dlf_rec::kLen;
    if (get_u32le(d + dlf_rec::kIra) == slot && get_u32le(d + dlf_rec::kOff) == 0) {
      *n = i + 1;
      return d;
    }
  }
  return nullptr;
}

// A module whose data locations would reach outside the IRA array, an
// area or a record is a system error naming the process and the
// location; the start ends with 4 and the module leaves the cache.
TEST_F(PiShrDamage, DamagedLocationsEndTheStart) {
  struct row {
    const char *what;
    const char *field;
    void (*spoil)(em *m, u8 *d, const u8 *before);
  };
  const row kRows[] = {
      {"IRA index 0", "S4", [](em *, u8 *d, const u8 *) { put_u32le(d + dlf_rec::kIra, 0); }},
      {"IRA index past the count", "S4",
       [](em *m, u8 *d, const u8 *) { put_u32le(d + dlf_rec::kIra, m->dlf_cnt + 1); }},
      {"part past the area before", "S12",
       [](em *, u8 *d, const u8 *before) { put_u32le(d + dlf_rec::kOff, get_u32le(before + dlf_rec::kSize)); }},
      {"element past the record", "S4", [](em *, u8 *d, const u8 *) { put_u32le(d + dlf_rec::kNum, 5000); }},
      {"share category 13", "S4", [](em *, u8 *d, const u8 *) { d[dlf_rec::kKind] = 13; }},
      {"file block of 40 bytes", "S4",
       [](em *, u8 *d, const u8 *) {
         d[dlf_rec::kType] = kLocCtl;
         put_u32le(d + dlf_rec::kSize, 40);
       }},
  };
  PCB *t = top();
  int k = 0;
  for (const row &r : kRows) {
    const std::string name = "SHDMG" + std::to_string(k++);
    ASSERT_NO_FATAL_FAILURE(rt_shr::define(name.c_str(), 0, kAll));
    PCB *c = make_pcb(name.c_str(), 0, t);
    em *m = c->module.get();
    u32 n = 0;
    u8 *d = entry_of(m, c, r.field, &n);
    ASSERT_NE(d, nullptr) << r.what;
    r.spoil(m, d, d - dlf_rec::kLen);
    g_sys_err.clear();
    EXPECT_EQ(shr_data(c), 4u) << r.what;
    EXPECT_NE(g_sys_err.find(name), std::string::npos) << r.what << ": " << g_sys_err;
    EXPECT_NE(g_sys_err.find(" " + std::to_string(n) + "\n"), std::string::npos) << r.what << ": " << g_sys_err;
    EXPECT_EQ(m->status, 6) << r.what;
  }
}

// The compile gives a part at an offset the size of its whole area (every
// module's predefined fields are such parts): that is no damage.
TEST_F(PiShrDamage, APartSizedAsItsWholeAreaStarts) {
  ASSERT_NO_FATAL_FAILURE(rt_shr::define("SHPART", 0, kAll));
  PCB *c = make_pcb("SHPART", 0, top());
  em *m = c->module.get();
  u32 n = 0;
  u8 *d = entry_of(m, c, "S12", &n);
  ASSERT_NE(d, nullptr);
  const u8 *before = d - dlf_rec::kLen;
  ASSERT_EQ(get_u32le(before + dlf_rec::kOff), 0u);
  ASSERT_GT(get_u32le(before + dlf_rec::kSize), 1u);
  put_u32le(d + dlf_rec::kOff, 1);
  std::memcpy(d + dlf_rec::kSize, before + dlf_rec::kSize, 4);
  g_sys_err.clear();
  EXPECT_EQ(shr_data(c), 1u) << g_sys_err;
  const u32 *ira = c->ira.get();
  EXPECT_EQ(static_cast<u8 *>(from_off(ira[get_u32le(d + dlf_rec::kIra)])),
            static_cast<u8 *>(from_off(ira[get_u32le(before + dlf_rec::kIra)])) + 1);
}

TEST_F(PiShrDamage, ReceiveSettingAboveTwo) {
  ASSERT_NO_FATAL_FAILURE(rt_shr::define("SHDMGRS", 0, {"S0"}));
  PCB *p = make_pcb("SHDMGRS");
  em *m = p->module.get();
  m->shr_data = 3;
  EXPECT_EQ(shr_data(p), 4u);
  EXPECT_NE(g_sys_err.find("SHDMGRS"), std::string::npos) << g_sys_err;
  EXPECT_EQ(m->status, 6);
}

// A session id without the resume is a system error and ends the start
// with 4; with it, the resume gets the PCB and the id, which is blanked
// after the start.
TEST_F(PiShrDamage, SessionIdNeedsTheResume) {
  ASSERT_NO_FATAL_FAILURE(rt_shr::define("SHSESS", 0, {"S0"}));
  PCB *p = make_pcb("SHSESS");
  // The runtime fills the point at its start; here it is taken away.
  void (*const filled)(PCB *, const char *) = pi_resume_point;
  pi_resume_point = nullptr;
  std::memcpy(ss_session, "SESS0001", 8);
  EXPECT_EQ(shr_data(p), 4u);
  EXPECT_NE(g_sys_err.find("SESS0001"), std::string::npos) << g_sys_err;
  static PCB *g_resumed = nullptr;
  static std::string g_id;
  pi_resume_point = [](PCB *pcb, const char *id) {
    g_resumed = pcb;
    g_id.assign(id, 8);
  };
  EXPECT_EQ(shr_data(p), 1u);
  pi_resume_point = filled;
  EXPECT_EQ(g_resumed, p);
  EXPECT_EQ(g_id, "SESS0001");
  EXPECT_EQ(std::string(ss_session, 8), "        ");
}

// A submitted child takes its parent's pending queries; other
// invocations do not call the query code.
TEST_F(PiShrFamily, SubmittedChildCopiesThePendingQueries) {
  static std::vector<std::pair<u32, u32>> g_copies;
  qp_copy_pend_point = [](u32 from, u32 to) { g_copies.emplace_back(from, to); };
  PCB *t = top();
  start("SHQRY0", 0, 0, t, {"S0"});
  EXPECT_TRUE(g_copies.empty());
  PCB *s = start("SHQRY1", 0, 0, t, {"S0"}, 1);
  qp_copy_pend_point = nullptr;
  ASSERT_EQ(g_copies.size(), 1u);
  EXPECT_EQ(g_copies[0].first, t->pool.get()->scope);
  EXPECT_EQ(g_copies[0].second, s->pool.get()->scope);
}

}  // namespace pi_shr_test
}  // namespace

namespace {
namespace pi_shr_test {

// ---- Files kept at a share category ----

fi_blk *kept_fi(const PCB *p) {
  const em *m = p->module.get();
  for (u32 i = 0; i < m->dlf_cnt; ++i) {
    const u8 *d = m->dlf.get() + static_cast<size_t>(i) * dlf_rec::kLen;
    if (d[dlf_rec::kType] == kLocCtl && std::memcmp(d + dlf_rec::kAp, "TST", 3) == 0)
      return static_cast<fi_blk *>(from_off(p->ira.get()[get_u32le(d + dlf_rec::kIra)]));
  }
  return nullptr;
}

// The kept file of the compiled record at the scope level: made with the
// records, or read (null: it does not open).
FDB kept_fdb(const fi_blk *fi, u32 scope) {
  FDB f;
  std::memcpy(&f, fi->cfi.get(), sizeof f);
  f.path.scope = scope;
  f.fi_arb = nullptr;
  return f;
}
void make_kept(const fi_blk *fi, u32 scope, const std::vector<std::string> &recs) {
  FDB f = kept_fdb(fi, scope);
  ASSERT_TRUE(FM_CREATE(&f, scope, 1, kFoScopedTmp | kFoCreateOpen, 0x0F, 0x0F)) << f.status;
  arb *a = f.fi_arb.get();
  for (const std::string &r : recs) {
    u8 *b = fm_testing::buf(4);
    std::memcpy(b, r.data(), 4);
    ASSERT_TRUE(fm_testing::write_rec(a, b, 4)) << a->status;
  }
  ASSERT_TRUE(FM_CLOSE(a, 0));
}
std::string read_kept(const fi_blk *fi, u32 scope) {
  FDB f = kept_fdb(fi, scope);
  if (!fm_locate(&f) || !FM_OPEN(&f, com->level, kFoScopedTmp, 1, 0x0F)) return "missing";
  arb *a = f.fi_arb.get();
  std::string out;
  a->key_num = 0;
  a->key_end = nullptr;
  a->options = kAoFirst;
  if (fm_start(a)) {
    while (const u8 *r = fm_rdnxt_fast(a, 0)) out += std::string(reinterpret_cast<const char *>(r), 4) + " ";
  }
  FM_CLOSE(a, 0);
  return out;
}

// A submitted child's start copies a file kept at a category its kind
// would share from its parent's holder into its own scope: not when the
// parent has none, and never over a file already there.
TEST_F(PiShrFamily, KeptFileOfASubmittedChildIsCopiedFromItsParent) {
  struct row {
    const char *name;
    bool source, dest;
    const char *want;
  };
  static const row kRows[] = {
      {"SHKEPT1", true, false, "AAAA BBBB "},
      {"SHKEPT2", false, false, "missing"},
      {"SHKEPT3", true, true, "DDDD "},
  };
  ASSERT_NO_FATAL_FAILURE(rt_shr::define_stmts("SHKEPTP", 0, rt_shr::kept_stmts()));
  PCB *p = make_pcb("SHKEPTP");
  ASSERT_EQ(shr_data(p), 1u);
  fi_blk *pfi = kept_fi(p);
  ASSERT_NE(pfi, nullptr);
  EXPECT_EQ(pfi->open_mode, 2);
  EXPECT_EQ(pfi->own_scope, com->base_scope);
  for (const row &r : kRows) {
    ASSERT_NO_FATAL_FAILURE(rt_shr::define_stmts(r.name, 0, rt_shr::kept_stmts()));
    if (r.source) {
      ASSERT_NO_FATAL_FAILURE(make_kept(pfi, com->base_scope, {"AAAA", "BBBB"}));
    }
    struct run {
      PCB *parent;
      const row *r;
      const fi_blk *pfi;
      u32 end, level;
      std::string got;
      u8 mode;
    } k{p, &r, pfi, 0, 0, "", 0};
    const u32 outer = MARK(
        kMarkNested,
        +[](run *k) {
          k->level = com->level;
          if (k->r->dest) {
            make_kept(k->pfi, k->level, {"DDDD"});
          }
          PCB *s = make_pcb(k->r->name, 0, k->parent);
          s->inv.submit = 1;
          k->end = shr_data(s, nullptr, k->level, k->level);
          const fi_blk *fi = kept_fi(s);
          k->mode = fi->open_mode;
          EXPECT_EQ(fi->own_scope, k->level);
          k->got = read_kept(fi, k->level);
        },
        &k, ut_cleanup);
    EXPECT_EQ(outer, 1u) << r.name;
    EXPECT_EQ(k.end, 1u) << r.name;
    EXPECT_EQ(k.mode, 2) << r.name;
    EXPECT_EQ(k.got, r.want) << r.name;
    if (r.source) {
      FDB f = kept_fdb(pfi, com->base_scope);
      ASSERT_TRUE(FM_SCRATCH(&f, kFoScopedTmp));
    }
  }
}

}  // namespace pi_shr_test
}  // namespace

#include "runtime/pi_cfi.h"
#include "runtime/testing/rt_testing.h"

namespace {
namespace pi_shr_test {

// The user's profile for the process's database: attached when the user
// has a record, cleared when not.
TEST_F(PiShrFamily, SecurityProfileOfTheUser) {
  ut_cpy_fill(com->user_id, "SHU", 3);
  PCB *none = top("SHPROF0", {"S0"});
  EXPECT_EQ(pcb_profile(none), nullptr);
  rt_testing::sa_files sa;
  ASSERT_TRUE(sa.add_user("SHU", "SHPROFILE"));
  ASSERT_TRUE(sa.add_profile("SHPROFILE", "   ", {5}));
  PCB *p = top("SHPROF1", {"S0"});
  const u8 *prof = pcb_profile(p);
  ASSERT_NE(prof, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(prof), 9), "SHPROFILE");
  EXPECT_EQ(prof[kProfileClassMap], 1u << 5);
}

}  // namespace pi_shr_test
}  // namespace
