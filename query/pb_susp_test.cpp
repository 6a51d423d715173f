// A query process's suspend file as its end writes it: the header, the
// constraint values and field map, the data areas and the files' paths.
#include "query/pb_susp.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/com.h"
#include "core/mark.h"
#include "core/mm.h"
#include "fms/fm.h"
#include "fms/fms_int.h"
#include "fms/la.h"
#include "fms/testing/fm_testing.h"
#include "interp/ii_fi.h"
#include "process/pl.h"
#include "process/testing/pc_procs.h"
#include "process/testing/pc_run.h"
#include "process/testing/pl_testing.h"
#include "query/pb.h"
#include "query/pb_drv.h"
#include "query/pb_fqry.h"
#include "query/pb_parse.h"
#include "query/testing/pb_drv_testing.h"
#include "query/testing/pb_testing.h"
#include "runtime/pi_exec.h"
#include "runtime/pi_pcb.h"
#include "runtime/pi_rd.h"
#include "runtime/pi_shr.h"
#include "runtime/pi_types.h"
#include "runtime/testing/rt_testing.h"
#include "runtime/testing/rt_testing_exec.h"
#include "runtime/testing/rt_testing_pcb.h"
#include "wm/wm.h"

namespace {
namespace pb_susp_test {

using namespace velt;
using bytes = std::vector<u8>;

class PbSusp : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(pb_testing::start());
    // The driver started before a test enters its own queries.
    ASSERT_TRUE(pb_init());
  }
  void TearDown() override {
    qp_add_pend_point = nullptr;
    // Every test's queries went with their scope levels.
    EXPECT_EQ(pb_testing::built_queries(), 0);
  }
};

// The query process QSUS of TST on FST's PCFS, compiled; QRUN without a
// primary file, which runs to its end; any other name on FST's PCFA. Each is written and compiled once
// in the tests' process (the kit starts once).
pl_testing::bytes qsus(const char *name = "QSUS") {
  static std::map<std::string, pl_testing::bytes> made;
  if (auto it = made.find(name); it != made.end()) return it->second;
  const std::string n = name;
  pl_testing::bytes d = n == "QSUS"   ? pl_testing::process(5, name, 9200, pc_procs::pcf("FST", "PCFS"))
                        : n == "QRUN" ? pl_testing::process(5, name, 9200, {})
                                      : pl_testing::process(5, name, 9200, pc_procs::pcf("FST", "PCFA"));
  pc_run::built b = pc_run::build(d);
  EXPECT_TRUE(b.ok) << b.errs;
  if (!b.ok) return d;
  pl_testing::seed_images(b.m);
  made[name] = d;
  return d;
}

// Every record of the process's suspend file at the level.
std::vector<bytes> records(PCB *pcb, u32 level) {
  std::vector<bytes> out;
  FDB f;
  pb_susp_fdb(&f, pcb->inv.ap, pcb->inv.ver, pcb->module->file_stamp, level);
  if (!FM_OPEN(&f, level, kFoScopedTmp | kFoNoDict | kFoSysdirOpt, 0x0F, 0)) return out;
  arb *a = f.fi_arb.get();
  u8 *buf = fm_testing::buf(kSuspRecMax);
  a->key_num = 0;
  a->key_end = nullptr;
  a->rec = buf;
  a->options = kAoFirst;
  if (fm_start(a)) {
    for (;;) {
      a->rec = buf;
      a->max_len = kSuspRecMax;
      a->options = 0;
      if (!fm_rdnxt(a)) break;
      out.emplace_back(buf, buf + a->rec_len);
    }
  }
  FM_CLOSE(a, 0);
  return out;
}

// Runs the body one scope level deeper over the started process of the
// compiled design record (its areas brought up).
void started(const pl_testing::bytes &d, void (*body)(rt_testing::starting &s)) {
  struct run {
    const pl_testing::bytes *d;
    void (*body)(rt_testing::starting &);
  } r{&d, body};
  pb_testing::in_scope(
      +[](void *p) {
        auto *r = static_cast<run *>(p);
        rt_testing::starting s(*r->d, 0);
        ASSERT_TRUE(s.load());
        ASSERT_EQ(s.bring_up(), kEndNormal);
        r->body(s);
      },
      &r);
}

std::string text(const bytes &b, u32 at, u32 n) { return std::string(reinterpret_cast<const char *>(&b[at]), n); }

// Two constraint values of the invocation: "KEY1" from the datum at
// offset 2, and "XY" through an indirect datum; their field map.
struct cns {
  u8 *desc, *map, *d1, *d2, *slot;
  explicit cns(PCB *pcb, u16 second_at = 4) {
    desc = fm_testing::buf(2 * kCnsDescLen);
    map = fm_testing::buf(2 * kCnsMapLen);
    d1 = fm_testing::buf(8);
    std::memcpy(d1, "..KEY1..", 8);
    d2 = fm_testing::buf(2);
    std::memcpy(d2, "XY", 2);
    slot = fm_testing::buf(4);
    put_u32le(slot, to_off(d2));
    put_u16le(desc + kCnsDescBufOff, 0);
    put_u16le(desc + kCnsDescOff, 2);
    put_u32le(desc + kCnsDescRef, to_off(d1));
    put_u16le(desc + kCnsDescLength, 4);
    u8 *e = desc + kCnsDescLen;
    put_u16le(e + kCnsDescBufOff, second_at);
    put_u32le(e + kCnsDescRef, to_off(slot));
    e[kCnsDescInd] = 1;
    put_u16le(e + kCnsDescLength, 2);
    for (u16 i = 0; i < 2; ++i) {
      put_u16le(map + i * kCnsMapLen, static_cast<u16>(i + 1));
      put_u16le(map + i * kCnsMapLen + 2, static_cast<u16>(i * 4));
      put_u16le(map + i * kCnsMapLen + 4, i == 0 ? 4 : 2);
    }
    pcb->inv.cns_count = 2;
    pcb->inv.cns_desc = desc;
    pcb->inv.cns_map = map;
  }
};

TEST_F(PbSusp, TheFileHoldsTheHeaderTheConstraintsAndTheAreas) {
  const pl_testing::bytes d = qsus();
  started(d, [](rt_testing::starting &s) {
    static std::vector<log_path> pending;
    pending.clear();
    qp_add_pend_point = [](const log_path *path) {
      pending.push_back(*path);
      return u32{0};
    };
    std::memcpy(s.pcb->inv.query_ap, "TST", 3);
    std::memcpy(s.pcb->inv.query_name, pb_testing::name30("OTHER").data(), 30);
    s.pcb->inv.query_byte1 = 7;
    s.pcb->inv.query_byte2 = 1;
    cns c(s.pcb);
    suspend(s.pcb);
    const std::vector<bytes> r = records(s.pcb, com->level);
    ASSERT_GE(r.size(), 3u);
    using namespace susp_hdr;
    const bytes &h = r[0];
    ASSERT_EQ(h.size(), kLen);
    EXPECT_EQ(text(h, kAp, 33), "TST" + pb_testing::name30("QSUS"));
    EXPECT_EQ(h[kType], 5);
    EXPECT_EQ(std::memcmp(&h[kStamp], s.m->mod_stamp, 8), 0);
    EXPECT_EQ(text(h, kQryAp, 33), "TST" + pb_testing::name30("OTHER"));
    EXPECT_EQ(h[kQryOpt1], 7);
    EXPECT_EQ(h[kQryOpt2], 1);
    EXPECT_EQ(get_u32le(&h[kCnsCount]), 2u);
    EXPECT_EQ(get_u32le(&h[kCnsTotal]), 6u);
    EXPECT_EQ(h[kTag], 0);
    EXPECT_EQ(text(h, kProf, 30), std::string(30, ' '));
    EXPECT_EQ(text(r[1], 0, static_cast<u32>(r[1].size())), "KEY1XY");
    EXPECT_EQ(r[2], bytes(c.map, c.map + 2 * kCnsMapLen));
    // The primary file's control area is its path.
    bool pcfs = false;
    for (size_t i = 3; i < r.size(); ++i)
      if (r[i].size() == sizeof(log_path) && text(r[i], offsetof(log_path, file), 4) == "PCFS") pcfs = true;
    EXPECT_TRUE(pcfs);
    // Registered as pending under its path.
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0].kind, kPathSess);
    EXPECT_EQ(pending[0].scope, com->level);
  });
}

// The query restriction of QSUS (or the name) at the level.
fscb *qsus_rst(u32 level, const char *name = "QSUS") {
  auto *r = reinterpret_cast<fscb *>(fm_testing::buf(sizeof(fscb)));
  r->type = kRstQuery;
  r->query.word = level;
  std::memcpy(r->query.app, "TST", 3);
  std::memcpy(r->query.ver, "00", 2);
  std::memcpy(r->query.proc, pb_testing::name30(name).data(), 30);
  return r;
}

// A query block in its own pool at the level.
FQRY *new_fqry(u32 level) {
  mm_pool_rec *pool = mm_create_pool(nullptr, level);
  auto *q = static_cast<FQRY *>(MM_ALLOC(pool, sizeof(FQRY)));
  std::memset(static_cast<void *>(q), 0, sizeof *q);
  q->pool = pool;
  return q;
}

TEST_F(PbSusp, WithoutConstraintsTheCountsAreZeroAndNoValueRecordFollows) {
  const pl_testing::bytes d = qsus();
  started(d, [](rt_testing::starting &s) {
    s.pcb->inv.cns_count = 0;
    s.pcb->inv.cns_desc = nullptr;
    suspend(s.pcb);
    const std::vector<bytes> r = records(s.pcb, com->level);
    ASSERT_GE(r.size(), 2u);
    EXPECT_EQ(get_u32le(&r[0][susp_hdr::kCnsCount]), 0u);
    EXPECT_EQ(get_u32le(&r[0][susp_hdr::kCnsTotal]), 0u);
    EXPECT_NE(text(r[1], 0, std::min<u32>(4, static_cast<u32>(r[1].size()))), "KEY1");
    // Read back: no constraint block, and no query block for an
    // invocation without a query.
    FQRY *q = new_fqry(com->level);
    pcf_scb_cns *cb = nullptr;
    pcf_scb_qry *qb = nullptr;
    ASSERT_TRUE(read_suspend(q, qsus_rst(com->level), &cb, &qb));
    EXPECT_EQ(cb, nullptr);
    EXPECT_EQ(qb, nullptr);
    pb_unload(q);
  });
}

TEST_F(PbSusp, AConstraintPastTheValuesTotalIsADamagedModuleAndNothingIsWritten) {
  const pl_testing::bytes d = qsus();
  const u32 end = pb_testing::in_scope(
      +[](void *p) {
        rt_testing::starting s(*static_cast<const pl_testing::bytes *>(p), 0);
        ASSERT_TRUE(s.load());
        ASSERT_EQ(s.bring_up(), kEndNormal);
        cns c(s.pcb, 5);  // the second value one byte past the total of 6
        const u32 st = MARK(
            kMarkNested, +[](PCB *pcb) { suspend(pcb); }, s.pcb, clean_stub);
        EXPECT_NE(st, kEndNormal);
        const std::vector<bytes> r = records(s.pcb, com->level);
        EXPECT_TRUE(r.empty());
      },
      const_cast<pl_testing::bytes *>(&d));
  EXPECT_EQ(end, kEndNormal);
}

// The module of TST's query process as the loader gives it to a run in
// the run's language, the look-up's use given back (null when there is
// none); its use count.
em *loaded(const char *name) {
  auto *p = reinterpret_cast<PCB *>(fm_testing::buf(sizeof(PCB)));
  std::memset(static_cast<void *>(p), 0, sizeof *p);
  for (auto &h : p->holders) h = p;
  std::memcpy(p->language, com->lang, 3);
  p->pool = mm_create_pool(nullptr, com->level);
  p->inv.type = 5;
  std::memcpy(p->inv.ap, "TST", 3);
  std::memcpy(p->inv.ver, "00", 2);
  std::memcpy(p->inv.name, pb_testing::name30(name).data(), 30);
  em *m = pl_get(p, 0) ? p->module.get() : nullptr;
  if (m != nullptr) pl_release(m);
  mm_destroy_pool(p->pool.get());
  return m;
}
u32 module_uses(const char *name) {
  const em *m = loaded(name);
  return m != nullptr ? m->use_cnt : 0;
}

TEST_F(PbSusp, ARoundTripKeepsTheConstraintsTheQueryBlockTagModeAndTheProfile) {
  const pl_testing::bytes d = qsus();
  started(d, [](rt_testing::starting &s) {
    std::memcpy(s.pcb->inv.query_ap, "TST", 3);
    std::memcpy(s.pcb->inv.query_name, pb_testing::name30("OTHER").data(), 30);
    s.pcb->inv.query_byte1 = 7;
    s.pcb->inv.query_byte2 = 1;
    cns c(s.pcb);
    // The user's profile, which the query's database has no record of.
    u8 *user = fm_testing::buf(kUserLen);
    std::memset(user, ' ', kUserLen);
    std::memcpy(user + kUsrProfile, "NOSUCHPROF", 10);
    com->user_rec = user;
    s.pcb->prof = fm_testing::buf(kProfLen);
    s.m->qry_opt = '1';
    suspend(s.pcb);
    // The module's compiled file records, which the reading leaves alone.
    em *m = loaded("QSUS");
    ASSERT_NE(m, nullptr);
    std::vector<bytes> shared;
    for (u32 i = 0; i < m->dlf_cnt; ++i) {
      const u8 *d = m->dlf.get() + static_cast<size_t>(i) * dlf_rec::kLen;
      if (d[dlf_rec::kType] != kLocCtl || get_u32le(d + dlf_rec::kOff) != 0) continue;
      const u8 *cfi = get_cfi(m, d);
      ASSERT_NE(cfi, nullptr);
      shared.emplace_back(cfi, cfi + cfi_rec::kLen);
    }
    ASSERT_FALSE(shared.empty());
    FQRY *q = new_fqry(com->level);
    pcf_scb_cns *cb = nullptr;
    pcf_scb_qry *qb = nullptr;
    ASSERT_TRUE(read_suspend(q, qsus_rst(com->level), &cb, &qb));
    ASSERT_EQ(q->qry.module.get(), m);
    size_t at = 0;
    for (u32 i = 0; i < m->dlf_cnt; ++i) {
      const u8 *d = m->dlf.get() + static_cast<size_t>(i) * dlf_rec::kLen;
      if (d[dlf_rec::kType] != kLocCtl || get_u32le(d + dlf_rec::kOff) != 0) continue;
      const u8 *cfi = get_cfi(m, d);
      EXPECT_EQ(bytes(cfi, cfi + cfi_rec::kLen), shared[at++]);
      // The query's file area has a record of its own.
      const auto *fi = static_cast<const fi_blk *>(from_off(q->qry.ira.get()[get_u32le(d + dlf_rec::kIra)]));
      ASSERT_NE(fi, nullptr);
      EXPECT_NE(fi->cfi.get(), cfi);
    }
    ASSERT_NE(cb, nullptr);
    EXPECT_EQ(cb->count, 2);
    EXPECT_EQ(std::string(cb->vals.str.get(), cb->vals.len), "KEY1XY");
    EXPECT_EQ(std::memcmp(cb->map.get(), c.map, 2 * kCnsMapLen), 0);
    ASSERT_NE(qb, nullptr);
    EXPECT_EQ(std::string(qb->ap, 3) + std::string(qb->name, 30), "TST" + pb_testing::name30("OTHER"));
    EXPECT_EQ(qb->byte1, 7);
    EXPECT_EQ(qb->byte2, 1);
    EXPECT_EQ(qb->scope, com->level);
    EXPECT_EQ(q->tag_mode, 1);
    // A named profile that cannot be read refuses every restricted class.
    ASSERT_NE(q->qry.prof.get(), nullptr);
    EXPECT_EQ(q->qry.prof.get()[kProfClasses], 0);
    EXPECT_EQ(std::string(q->qry.inv.name, 30), pb_testing::name30("QSUS"));
    // The file went with the reading.
    EXPECT_TRUE(records(s.pcb, com->level).empty());
    com->user_rec = nullptr;
    pb_unload(q);
  });
}

TEST_F(PbSusp, AFileOfAnotherStampIsNoSuspendFile) {
  const pl_testing::bytes d = qsus();
  started(d, [](rt_testing::starting &s) {
    cns c(s.pcb);
    suspend(s.pcb);
    // A file written by another compile of the module.
    FDB f;
    pb_susp_fdb(&f, "TST", "00", s.m->file_stamp, com->level);
    ASSERT_TRUE(FM_OPEN(&f, com->level, kFoScopedTmp | kFoNoDict | kFoSysdirOpt, 0x0F, 0));
    arb *a = f.fi_arb.get();
    a->rec = fm_testing::buf(kSuspRecMax);
    a->max_len = kSuspRecMax;
    a->key_num = 0;
    a->options = kAoFirst;
    ASSERT_TRUE(fm_start(a));
    a->options = kAoHold;
    ASSERT_TRUE(fm_rdnxt(a));
    a->rec.get()[susp_hdr::kStamp] ^= 1;
    a->options = 0;
    ASSERT_TRUE(fm_rewrite(a)) << a->status;
    FM_CLOSE(a, 0);
    FQRY *q = new_fqry(com->level);
    pcf_scb_cns *cb = nullptr;
    pcf_scb_qry *qb = nullptr;
    EXPECT_FALSE(read_suspend(q, qsus_rst(com->level), &cb, &qb));
    EXPECT_EQ(q->qry.module.get(), nullptr);
  });
}

// The query process type's routines: recorders, whose automatic run
// writes the suspend file as the query process's end does; the runs.
int &runs() {
  static int n = 0;
  return n;
}
// The holder of the query processes' category-7 areas (the level where
// their suspend files are pending).
PCB *&holder7() {
  static PCB *h = nullptr;
  return h;
}
void record_query_type() {
  ASSERT_TRUE(wm_state_init());
  ut_cpy_fill(com->user_id, "TST", 3);
  pi_init();
  // The user in database DB1 (TST's processes run in a database).
  com->user_rec = rt_testing::blank_rec(kUserLen, {{0, "TST"}, {153, "DB1"}});
  std::memcpy(com->db_id, "DB1", 3);
  static bool database = false;
  if (!database) {
    arb *ddb = rt_testing::open_sa("DATABASE", INIT_DDB_FDB);
    ASSERT_NE(ddb, nullptr);
    ASSERT_TRUE(
        rt_testing::put(ddb, rt_testing::blank_rec(kDatabaseLen, {{0, "DB1"}, {3, "TST"}, {6, "00"}}), kDatabaseLen));
    database = true;
  }
  rt_testing::record_all_types();
  runs() = 0;
  pi_types[kTypeQuery].auto_exec = [](PCB *pcb) {
    ++runs();
    pcb->holders[7] = holder7();
    suspend(pcb);
  };
}

TEST_F(PbSusp, ReadingTwiceAtOneLevelRunsTheQueryProcessAgain) {
  const pl_testing::bytes d = qsus("QRUN");
  ASSERT_NO_FATAL_FAILURE(record_query_type());
  started(d, [](rt_testing::starting &s) {
    holder7() = s.pcb;
    suspend(s.pcb);
    for (int i = 0; i < 2; ++i) {
      FQRY *q = new_fqry(com->level);
      pcf_scb_cns *cb = nullptr;
      pcf_scb_qry *qb = nullptr;
      ASSERT_TRUE(read_suspend(q, qsus_rst(com->level, "QRUN"), &cb, &qb)) << i;
      EXPECT_EQ(runs(), i) << i;
      pb_unload(q);
    }
  });
}

TEST_F(PbSusp, AutoSetupRunsTheQueryProcessOnlyWithoutAPendingFile) {
  const pl_testing::bytes d = qsus("QRUN");
  ASSERT_NO_FATAL_FAILURE(record_query_type());
  started(d, [](rt_testing::starting &s) {
    holder7() = s.pcb;
    auto *scb = reinterpret_cast<SCB *>(fm_testing::buf(sizeof(SCB)));
    scb->type = kScbQuery;
    scb->query = qsus_rst(com->level, "QRUN")->query;
    fm_att_req req{scb, nullptr};
    pb_auto_setup(s.pcb, &req);
    EXPECT_EQ(runs(), 1);
    pb_auto_setup(s.pcb, &req);  // its file is pending now
    EXPECT_EQ(runs(), 1);
  });
}

// A message's text, trailing blanks dropped.
std::string msg_text(u32 number) {
  char *buf = reinterpret_cast<char *>(fm_testing::buf(200));
  len_str out{200, 0, buf};
  la_xlate(number, &out, nullptr);
  std::string t(buf, 200);
  while (!t.empty() && (t.back() == ' ' || t.back() == 0)) t.pop_back();
  return t;
}

// A query process on PCFA (records A and B) whose end wrote its suspend
// file at the level, and the specification given.
struct on_pcfa {
  pb_testing::built pcfa;
  explicit on_pcfa(rt_testing::starting &s, pb_testing::spec sp)
      : pcfa({"A", "B"}, {}, 0, (std::string(sp.name) + "X").c_str()) {
    sp.ap = "TST";
    EXPECT_NO_FATAL_FAILURE(pb_testing::write_spec(sp, com->level));
    pcfa.name = pb_testing::name30(sp.name);
    suspend(s.pcb);
  }
};

// The logical files open on FST's PCFA.
int pcfa_opens() {
  int n = 0;
  for (const PFB *p = lst_first<PFB>(fm_pfb); p != nullptr; p = lst_next(p, &PFB::all_link))
    for (const LFB *l = lst_first<LFB>(p->lfbs); l != nullptr; l = lst_next(l, &LFB::pfb_link))
      if (l->lfn && std::memcmp(l->lfn->path.app, "FST", 3) == 0 && std::memcmp(l->lfn->path.file, "PCFA    ", 8) == 0)
        ++n;
  return n;
}

// A run of the module leaves its compiled file records marked to join the
// run's open files; the query opens its own and gives them back.
TEST_F(PbSusp, TheQueryGivesBackTheFilesItOpenedFromAModuleThatRan) {
  const pl_testing::bytes d = qsus("QGIV");
  started(d, [](rt_testing::starting &s) {
    on_pcfa f(s, {.name = "QGIV"});
    em *m = loaded("QGIV");
    ASSERT_NE(m, nullptr);
    ++m->use_cnt;  // the run's use
    std::vector<std::pair<FDB *, u32>> marked;
    for (u32 i = 0; i < m->dlf_cnt; ++i) {
      const u8 *d = m->dlf.get() + static_cast<size_t>(i) * dlf_rec::kLen;
      if (d[dlf_rec::kType] != kLocCtl || get_u32le(d + dlf_rec::kOff) != 0) continue;
      auto *fdb = reinterpret_cast<FDB *>(const_cast<u8 *>(get_cfi(m, d)) + cfi_rec::kFdb);
      marked.emplace_back(fdb, fdb->options);
      fdb->options |= kFoJoin | kFoNoActivate;
    }
    ASSERT_FALSE(marked.empty());
    const int before = pcfa_opens();
    FQRY *q = new_fqry(com->level);
    pcf_scb_cns *cb = nullptr;
    pcf_scb_qry *qb = nullptr;
    const bool read = read_suspend(q, qsus_rst(com->level, "QGIV"), &cb, &qb);
    EXPECT_TRUE(read);
    EXPECT_EQ(pcfa_opens(), before + 1);
    // A path on the query's primary file, as a reader through the query
    // takes, then given back.
    if (read && q->qry.pcf_arb) {
      arb *path = FM_ATTACH(q->qry.pcf_arb.get(), fm_fad, com->level);
      ASSERT_NE(path, nullptr);
      ASSERT_TRUE(fm_detach(path));
    }
    pb_unload(q);
    EXPECT_EQ(pcfa_opens(), before);
    for (auto &[fdb, options] : marked) fdb->options = options;
    pl_release(m);
  });
}

TEST_F(PbSusp, AQueryStreamOpensFromItsQueryProcessesSuspendFile) {
  const pl_testing::bytes d = qsus("QBLD");
  started(d, [](rt_testing::starting &s) {
    on_pcfa f(s, {.name = "QBLD"});
    u32 st = 0;
    arb *a = f.pcfa.stream(1, 4, &st);
    ASSERT_NE(a, nullptr) << st << " " << msg_text(kPbNoQuery);
    FQRY *q = find_fqry("TST", f.pcfa.name.c_str(), com->level);
    ASSERT_NE(q, nullptr);
    ASSERT_NE(q->qry.module.get(), nullptr);
    EXPECT_NE(q->id_arb.get(), nullptr);
    EXPECT_EQ(q->id_arb.get(), q->qry.pcf_arb.get());
    EXPECT_EQ(std::string(q->qry.inv.name, 30), f.pcfa.name);
    EXPECT_EQ(q->bld.get(), nullptr);
    // The first read builds the pointer file: every record of PCFA.
    EXPECT_EQ(pb_testing::reads(a), "S0 RA RB E0 #200360");
    // The suspend file went with the build.
    EXPECT_TRUE(records(s.pcb, com->level).empty());
  });
}

TEST_F(PbSusp, ReuseModeTwoRebuildsWithTheSameInstanceNumber) {
  const pl_testing::bytes d = qsus("QTWO");
  started(d, [](rt_testing::starting &s) {
    on_pcfa f(s, {.name = "QTWO"});
    ASSERT_NE(f.pcfa.stream(1, 4), nullptr) << msg_text(kPbNoQuery);
    FQRY *first = find_fqry("TST", f.pcfa.name.c_str(), com->level);
    ASSERT_NE(first, nullptr);
    const u32 id = first->qry_id;
    suspend(s.pcb);
    ASSERT_NE(f.pcfa.stream(1, 2), nullptr) << msg_text(kPbNoQuery);
    FQRY *again = find_fqry("TST", f.pcfa.name.c_str(), com->level);
    ASSERT_NE(again, nullptr);
    EXPECT_NE(again, first);
    EXPECT_EQ(again->qry_id, id);
    // Mode 4 keeps it, building nothing.
    ASSERT_NE(f.pcfa.stream(1, 4), nullptr);
    EXPECT_EQ(find_fqry("TST", f.pcfa.name.c_str(), com->level), again);
  });
}

TEST_F(PbSusp, AFailedBuildGivesBackWhatItTookAndLogsItsCause) {
  const pl_testing::bytes d = qsus("QBAD");
  started(d, [](rt_testing::starting &s) {
    on_pcfa f(s, {.name = "QBAD", .expr8 = "1 AND"});
    const u32 uses = module_uses("QBAD");
    u32 st = 0;
    EXPECT_EQ(f.pcfa.stream(1, 4, &st), nullptr);
    EXPECT_EQ(st, kPbNoQuery);
    EXPECT_EQ(
        msg_text(kPbNoQuery).rfind("ERROR - *query TST QBAD: the user selection expression does not compile: ", 0), 0u)
        << msg_text(kPbNoQuery);
    EXPECT_EQ(find_fqry("TST", f.pcfa.name.c_str(), com->level), nullptr);
    EXPECT_EQ(module_uses("QBAD"), uses);
  });
}

TEST_F(PbSusp, ReuseModeOneKeepsAnUnchangedQueryAndRebuildsAChangedOne) {
  const pl_testing::bytes d = qsus("QONE");
  started(d, [](rt_testing::starting &s) {
    on_pcfa f(s, {.name = "QONE", .slcts = {{1, 8, "PA CODE", 1, "A"}}});
    ASSERT_NE(f.pcfa.stream(1, 1), nullptr) << msg_text(kPbNoQuery);
    FQRY *first = find_fqry("TST", f.pcfa.name.c_str(), com->level);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(f.pcfa.stream(1, 1), nullptr);
    EXPECT_EQ(find_fqry("TST", f.pcfa.name.c_str(), com->level), first);
    // Another comparand: built again from the query process's new file.
    ASSERT_NO_FATAL_FAILURE(pb_testing::change_spec({.name = "QONE", .ap = "TST"}, "QSLCT   ", 'c'));
    suspend(s.pcb);
    ASSERT_NE(f.pcfa.stream(1, 1), nullptr) << msg_text(kPbNoQuery);
    FQRY *again = find_fqry("TST", f.pcfa.name.c_str(), com->level);
    ASSERT_NE(again, nullptr);
    EXPECT_NE(again, first);
    ASSERT_EQ(again->n_qslcts, 1u);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(again->qslcts.get() + qslct_rec::kName2), 4), "ZZZZ");
  });
}

TEST_F(PbSusp, AFailedSortCompileGivesBackTheSelectionModule) {
  const pl_testing::bytes d = qsus("QSRT");
  started(d, [](rt_testing::starting &s) {
    on_pcfa f(s, {.name = "QSRT", .slcts = {{1, 8, "PA CODE", 1, "A"}}, .sorts = {{1, "PA NOSUCH"}}});
    // The user goes on after the sort's system error.
    sys_err_box_cancel_point = [](const char *, u32) { return false; };
    pb_testing::left left[2];
    for (pb_testing::left &l : left) {
      u32 st = 0;
      EXPECT_EQ(f.pcfa.stream(1, 4, &st), nullptr);
      EXPECT_EQ(st, kPbNoQuery);
      EXPECT_EQ(find_fqry("TST", f.pcfa.name.c_str(), com->level), nullptr);
      l = pb_testing::leftovers();
      suspend(s.pcb);
    }
    sys_err_box_cancel_point = nullptr;
    EXPECT_EQ(left[1], left[0]);
  });
}

TEST_F(PbSusp, AQueryClearedWithItsLevelLeavesNoFileOrPoolBehind) {
  const pl_testing::bytes d = qsus("QCLR");
  started(d, [](rt_testing::starting &s) {
    on_pcfa f(s, {.name = "QCLR", .slcts = {{1, 8, "PA CODE", 1, "A"}}});
    pb_testing::left left[2];
    for (pb_testing::left &l : left) {
      ASSERT_NE(f.pcfa.stream(1, 4), nullptr) << msg_text(kPbNoQuery);
      FQRY *q = find_fqry("TST", f.pcfa.name.c_str(), com->level);
      ASSERT_NE(q, nullptr);
      ASSERT_NE(q->slct.module.get(), nullptr);
      pb_clr_scope(com->level);
      EXPECT_EQ(find_fqry("TST", f.pcfa.name.c_str(), com->level), nullptr);
      l = pb_testing::leftovers();
      suspend(s.pcb);
    }
    // The second build and clear left what the first did: nothing more.
    EXPECT_EQ(left[1], left[0]);
  });
}

TEST_F(PbSusp, OneQueryAtTwoLevelsGivesTwoBuiltQueries) {
  const pl_testing::bytes d = qsus("QLVL");
  started(d, [](rt_testing::starting &s) {
    static rt_testing::starting *run = nullptr;
    static pb_testing::built *outer = nullptr;
    on_pcfa f(s, {.name = "QLVL"});
    run = &s;
    outer = &f.pcfa;
    ASSERT_NE(f.pcfa.stream(0, 4), nullptr) << msg_text(kPbNoQuery);
    ASSERT_NE(f.pcfa.stream(0, 4), nullptr);
    // Both streams on one built query.
    FQRY *q = find_fqry("TST", f.pcfa.name.c_str(), com->level);
    ASSERT_NE(q, nullptr);
    int streams = 0;
    for (auto *sb = static_cast<pb_strm_blk *>(pb_streams(q)->first.get()); sb != nullptr;
         sb = static_cast<pb_strm_blk *>(sb->link.next.get()))
      ++streams;
    EXPECT_EQ(streams, 2);
    pb_testing::in_scope(
        +[](void *) {
          // The query process pending one level deeper.
          auto *holder = reinterpret_cast<PCB *>(fm_testing::buf(sizeof(PCB)));
          holder->pool = mm_create_pool(nullptr, com->level);
          PCB *saved = run->pcb->holders[7].get();
          run->pcb->holders[7] = holder;
          ASSERT_NO_FATAL_FAILURE(pb_testing::write_spec({.name = "QLVL", .ap = "TST"}, com->level));
          suspend(run->pcb);
          run->pcb->holders[7] = saved;
          pb_testing::built inner = *outer;
          inner.level = com->level;
          ASSERT_NE(inner.stream(0, 4), nullptr) << msg_text(kPbNoQuery);
          FQRY *deep = find_fqry("TST", inner.name.c_str(), com->level);
          ASSERT_NE(deep, nullptr);
          EXPECT_NE(deep, find_fqry("TST", inner.name.c_str(), com->level - 1));
          EXPECT_EQ(deep->level, com->level);
        },
        nullptr);
    // The deeper level's query went with it; this level's stays, and the
    // module they share still has its own data-area table.
    EXPECT_EQ(find_fqry("TST", f.pcfa.name.c_str(), com->level + 1), nullptr);
    EXPECT_EQ(find_fqry("TST", f.pcfa.name.c_str(), com->level), q);
    const em *m = q->qry.module.get();
    ASSERT_NE(m, nullptr);
    EXPECT_TRUE(mm_live_block(mm_header(m->ira.get())));
  });
}

TEST_F(PbSusp, RefineSelectsFromTheOldQuerysRecordsAndTheOldQueryGoesWithTheNewOne) {
  const pl_testing::bytes d = qsus("QREF");
  started(d, [](rt_testing::starting &s) {
    // The old query delivers C, then A.
    pb_testing::built old({"A", "B", "C"}, {{0, 0, 2}, {0, 0, 0}}, 0, "QREF");
    ASSERT_NE(old.q, nullptr);
    ASSERT_NO_FATAL_FAILURE(pb_testing::write_spec({.name = "QREF", .ap = "TST"}, com->level));
    suspend(s.pcb);
    arb *before = old.stream(0);
    ASSERT_NE(before, nullptr);
    EXPECT_EQ(pb_testing::reads(before, false, 1), "RC") << msg_text(kPbNoQuery);
    u32 st = 0;
    ASSERT_NE(old.stream(0, 3, &st), nullptr) << st << " " << msg_text(kPbNoQuery);
    FQRY *q = find_fqry("TST", old.name.c_str(), com->level);
    ASSERT_NE(q, nullptr);
    EXPECT_NE(q, old.q);
    // The new query's primary file gives the old query's records.
    arb *pcf = q->qry.pcf_arb.get();
    ASSERT_NE(pcf, nullptr);
    EXPECT_EQ(pb_testing::reads(pcf), "RC RA #200360");
    // It reads into the query process's own record area.
    const auto *pfi = static_cast<const fi_blk *>(q->qry.pcf_blk.get());
    ASSERT_NE(pfi, nullptr);
    EXPECT_EQ(pcf->rec.get(), pfi->fi_arb->rec.get());
    // A stream of the old query goes on over its block.
    EXPECT_EQ(pb_testing::reads(before), "RA #200360");
    // Cleared with the new query: the old one's pointer file and pool too,
    // and the new one's selection module.
    mm_pool_rec *pools[] = {old.q->pool.get(), q->slct.module->pool.get()};
    const std::string ptr = pb_testing::ptr_file(old.q);
    EXPECT_TRUE(pb_testing::is_open("TST", ptr));
    EXPECT_TRUE(fm_detach(before));
    pb_clr_scope(com->level);
    EXPECT_EQ(find_fqry("TST", old.name.c_str(), com->level), nullptr);
    EXPECT_FALSE(pb_testing::is_open("TST", ptr));
    for (mm_pool_rec *p : pools) EXPECT_FALSE(mm_live_pool(p));
  });
}

// The query process restricts its primary file by constraints: refining
// with it would lose the old query's selection, so the refine is refused
// with a system error. Gone on after it or cancelled (the refine's own
// scope ending), the old query stays with its streams reading on, and
// nothing of the refused build outlives the scope.
TEST_F(PbSusp, ARefineWhoseProcessRestrictsItsFileAgainIsRefused) {
  const pl_testing::bytes d = qsus("QREF");
  static bool go_on;
  pb_testing::left left[4];
  int run = 0;
  for (const bool on : {true, true, false, false}) {
    SCOPED_TRACE(on ? "going on" : "cancelled");
    go_on = on;
    started(d, [](rt_testing::starting &s) {
      pb_testing::built old({"A", "B", "C"}, {{0, 0, 2}, {0, 0, 0}}, 0, "QREF");
      ASSERT_NE(old.q, nullptr);
      ASSERT_NO_FATAL_FAILURE(pb_testing::write_spec({.name = "QREF", .ap = "TST"}, com->level));
      cns c(s.pcb);
      suspend(s.pcb);
      arb *before = old.stream(0);
      ASSERT_NE(before, nullptr);
      EXPECT_EQ(pb_testing::reads(before, false, 1), "RC");
      if (go_on) sys_err_box_cancel_point = [](const char *, u32) { return false; };
      static const pb_testing::built *refined;
      static u32 st;
      refined = &old;
      st = 0;
      const u32 end = pb_testing::in_scope(
          +[](void *) { EXPECT_EQ(refined->stream(0, 3, &st), nullptr); }, nullptr);
      sys_err_box_cancel_point = nullptr;
      EXPECT_EQ(end, go_on ? kEndNormal : kEndCancel);
      if (go_on) {
        EXPECT_EQ(st, kPbNoQuery);
      }
      EXPECT_EQ(find_fqry("TST", old.name.c_str(), com->level), old.q);
      EXPECT_EQ(pb_testing::reads(before), "RA #200360");
      EXPECT_TRUE(fm_detach(before));
    });
    sys_err_box_cancel_point = nullptr;
    left[run++] = pb_testing::leftovers();
  }
  // Every run after the first leaves what the second did (a run's own
  // pools): the refusal, gone on or cancelled, nothing more.
  for (int i = 2; i < 4; ++i) {
    EXPECT_EQ(left[i].files, left[1].files) << i;
    EXPECT_EQ(left[i].base_pools - left[i - 1].base_pools, left[1].base_pools - left[0].base_pools) << i;
  }
}

}  // namespace pb_susp_test
}  // namespace
