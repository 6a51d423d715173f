// Suspend and resume of submitted fixture processes through their session
// files, damaged session files, the snapshots of a process's data areas,
// and the start of the background run.
#include "runtime/pi_susp.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/os.h"
#include "core/ss.h"
#include "fms/fm.h"
#include "fms/la.h"
#include "interp/ii_err.h"
#include "interp/ii_fi.h"
#include "interp/testing/ii_testing_ld.h"
#include "process/pl.h"
#include "process/testing/pc_run.h"
#include "runtime/pi_exec.h"
#include "runtime/pi_pcb.h"
#include "runtime/testing/rt_testing_shr.h"
#include "runtime/testing/rt_testing_susp.h"

namespace {
namespace pi_susp_test {

using namespace velt;
using rt_shr::area;
using rt_shr::make_pcb;
using rt_shr::put;
using rt_shr::shr_data;
using rt_shr::value;
using bytes = std::vector<u8>;

std::string g_sys_err;

bool catch_sys_err(const char *, u32) {
  g_sys_err += ut_dbg;
  g_sys_err += "\n";
  return true;
}

// The records the holder has at the category, in key order.
std::vector<saa *> held(const PCB *holder, u8 cat) {
  std::vector<saa *> out;
  arb *a = pi_saa_arb[cat];
  u8 k[kSaaLen] = {};
  put_u32le(k, to_off(holder));
  a->rec = k;
  a->key_num = 0;
  a->key_end = nullptr;
  a->options = 0;
  if (!fm_start(a)) return out;
  while (u8 *r = fm_rdnxt_fast(a, 0)) {
    if (get_u32le(r) != to_off(holder)) break;
    out.push_back(reinterpret_cast<saa *>(r));
  }
  return out;
}

std::string hex(const bytes &b) {
  std::string s;
  char x[4];
  for (u8 c : b) {
    std::snprintf(x, sizeof x, "%02x ", c);
    s += x;
  }
  if (!s.empty()) s.pop_back();
  return s;
}

// Bytes of an annotated dump: pairs of hex digits; blanks, and anything
// from "#" to the end of a line, are ignored.
bytes unhex(const char *dump) {
  bytes out;
  int hi = -1;
  for (const char *p = dump; *p != 0; ++p) {
    if (*p == '#') {
      while (*p != 0 && *p != '\n') ++p;
      if (*p == 0) break;
      continue;
    }
    int v = *p >= '0' && *p <= '9' ? *p - '0' : *p >= 'a' && *p <= 'f' ? *p - 'a' + 10 : -1;
    if (v < 0) continue;
    if (hi < 0) {
      hi = v;
    } else {
      out.push_back(static_cast<u8>(hi * 16 + v));
      hi = -1;
    }
  }
  return out;
}

std::vector<bytes> records(const PCB *p, const char *id) { return rt_susp::records(p->inv.ap, p->inv.ver, id); }

void write_file(const PCB *p, const char *id, const std::vector<bytes> &recs) {
  ASSERT_TRUE(rt_susp::write(p->inv.ap, p->inv.ver, id, recs));
}

bool exists(const PCB *p, const char *id) {
  FDB f;
  pi_sess_fdb(&f, p->inv.ap, p->inv.ver, id);
  return fm_locate(&f) != 0;
}

// pi_write_session under a scope frame: its end status, the id in *id.
u32 suspend(PCB *p, std::string *id) {
  struct call {
    PCB *p;
    char id[8];
  } c{p, {}};
  const u32 end = MARK(
      kMarkNested, +[](call *c) { pi_write_session(c->p, c->id); }, &c, ut_cleanup);
  *id = std::string(c.id, 8);
  return end;
}

// The start of a resumed process of the name: a new PCB, the session id
// set as the command line sets it.
u32 resume(const char *name, const std::string &id, PCB **out = nullptr) {
  PCB *p = make_pcb(name);
  std::memcpy(ss_session, id.data(), 8);
  const u32 end = shr_data(p);
  SET_BLANK(ss_session, sizeof ss_session);
  if (out != nullptr) *out = p;
  return end;
}

class PiSusp : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(rt_shr::start());
    g_sys_err.clear();
    sys_err_box_cancel_point = catch_sys_err;
  }
  void TearDown() override {
    sys_err_box_cancel_point = nullptr;
    pi_susp_clock_point = nullptr;
    qp_save_pend_point = nullptr;
    qp_load_pend_point = nullptr;
  }
  // A top-level process of every field with values of its own.
  PCB *top() {
    EXPECT_NO_FATAL_FAILURE(rt_shr::define("SUTOP", 0, kAll));
    PCB *t = make_pcb("SUTOP");
    EXPECT_EQ(shr_data(t), 1u);
    for (const char *f : kAll) {
      std::string v = std::string("T") + (f + 1);
      v.resize(4, '.');
      put(t, f, v.c_str());
    }
    return t;
  }
  // A submitted child that uses S0, S0R1, S4 and S12 and opens SHKEPT
  // (its fi_blk at category 4); the parent's S1 reaches it by link only.
  PCB *child(PCB *t, const char *name = "SUKID") {
    std::vector<sc_testing::stmt> s = rt_shr::kept_stmts();
    for (const char *f : {"S0", "S0R1", "S4", "S12"}) s.push_back(ii_ld_testing::set(f, f));
    EXPECT_NO_FATAL_FAILURE(rt_shr::define_stmts(name, 0, s));
    PCB *c = make_pcb(name, 0, t);
    c->inv.submit = 1;
    EXPECT_EQ(shr_data(c), 1u);
    return c;
  }
  static inline const std::vector<const char *> kAll = {"S0", "S0R1", "S1", "S4", "S8", "S12"};
};

// The file record by record: header, constraints, the queries' end
// record, "SAAS", then each category with its SAA records and one record
// per area with data or a link; owner-only on disk.
TEST_F(PiSusp, SessionFileRecordByRecord) {
  PCB *t = top();
  PCB *c = child(t);
  put(c, "S0", "KID0");
  std::string id;
  ASSERT_EQ(suspend(c, &id), 1u) << g_sys_err;
  const std::vector<bytes> r = records(c, id.c_str());
  ASSERT_GE(r.size(), 4u + 13u);
  const bytes &h = r[0];
  ASSERT_EQ(h.size(), 152u);
  EXPECT_EQ(std::string(h.begin() + 6, h.begin() + 11), "SUKID");
  EXPECT_EQ(h[36], 2) << "kind: new";
  EXPECT_EQ(h[40], 0) << "submit";
  for (u32 off : {48u, 52u, 60u, 104u, 108u, 112u, 120u}) EXPECT_EQ(get_u32le(h.data() + off), 0u) << off;
  const u8 *pdf5 = pi_pdf(c, pdf::PDF5, 3);
  ASSERT_NE(pdf5, nullptr);
  EXPECT_EQ(std::string(h.begin() + 144, h.begin() + 147), std::string(reinterpret_cast<const char *>(pdf5), 3));
  EXPECT_EQ(hex(r[1]), "00 00 00 00") << "no constraints";
  EXPECT_EQ(hex(r[2]), "01") << "no pending queries";
  EXPECT_EQ(std::string(r[3].begin(), r[3].end()), "SAAS");
  // The categories against the tables.
  size_t i = 4;
  bool linked_seen = false, fi_seen = false;
  for (u32 cat = 0; cat < 13; ++cat) {
    ASSERT_LT(i, r.size());
    ASSERT_EQ(r[i].size(), 4u) << cat;
    EXPECT_EQ(get_u32le(r[i].data()), cat);
    ++i;
    for (saa *s : held(c, static_cast<u8>(cat))) {
      ASSERT_LT(i, r.size());
      ASSERT_EQ(r[i].size(), saa_size(s->count)) << cat;
      EXPECT_EQ(std::memcmp(r[i].data(), s, r[i].size()), 0) << cat;
      ++i;
      for (u32 n = 1; n <= s->count; ++n) {
        const saa_ent *e = s->ent(n);
        if (!e->data && !e->link) continue;
        ASSERT_LT(i, r.size());
        ASSERT_EQ(r[i].size(), e->size) << cat << " " << n;
        const u8 *from = e->data ? e->data.get() : e->link.get();
        if (e->type == kLocCtl) {
          EXPECT_EQ(r[i].size(), 44u);
          fi_seen = true;
        } else {
          EXPECT_EQ(std::memcmp(r[i].data(), from, e->size), 0) << cat << " " << n;
        }
        if (!e->data) linked_seen = true;
        ++i;
      }
    }
  }
  EXPECT_EQ(i, r.size());
  EXPECT_TRUE(linked_seen) << "S1 reaches the child by link";
  EXPECT_TRUE(fi_seen);
  // Owner-only on disk.
  FDB f;
  pi_sess_fdb(&f, c->inv.ap, c->inv.ver, id.c_str());
  const len_str *path = ss_bld_path(&f.path, nullptr, &com->inst_paths[1], nullptr, nullptr);
  ASSERT_NE(path, nullptr);
  struct stat st {};
  ASSERT_EQ(stat((std::string(path->str.get()) + ".dat").c_str(), &st), 0) << path->str.get();
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// The resume gives the new process every value it had, also the one it
// held by link only (now its own, state 2); its file block comes back
// empty; the file is gone afterwards.
TEST_F(PiSusp, ResumeRestoresTheAreasAndRemovesTheFile) {
  PCB *t = top();
  PCB *c = child(t);
  put(c, "S0", "KID0");
  put(c, "S12", "KIDC");
  std::string id;
  ASSERT_EQ(suspend(c, &id), 1u) << g_sys_err;
  PCB *p = nullptr;
  ASSERT_EQ(resume("SUKID", id, &p), 1u) << g_sys_err;
  EXPECT_EQ(p->inv.kind, 2);
  EXPECT_EQ(p->inv.parent.get(), nullptr);
  for (int cat = 0; cat < 13; ++cat) EXPECT_EQ(p->holders[cat].get(), p) << cat;
  EXPECT_EQ(value(p, "S0"), "KID0");
  EXPECT_EQ(value(p, "S0R1"), value(c, "S0R1"));
  EXPECT_EQ(value(p, "S4"), value(c, "S4"));
  EXPECT_EQ(value(p, "S12"), "KIDC");
  const saa *s1 = rt_shr::record(p, 1);
  ASSERT_NE(s1, nullptr);
  const saa_ent *e = const_cast<saa *>(s1)->ent(1);
  ASSERT_TRUE(e->data);
  EXPECT_FALSE(e->link);
  EXPECT_EQ(e->state, 2);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(e->data.get()), 4), "T1..");
  // The file block is made anew, the file not yet open.
  const saa *s4 = rt_shr::record(p, 4);
  ASSERT_NE(s4, nullptr);
  bool fi = false;
  for (u32 n = 1; n <= s4->count; ++n) {
    const saa_ent *x = const_cast<saa *>(s4)->ent(n);
    if (x->type != kLocCtl || !x->data) continue;
    fi = true;
    EXPECT_EQ(reinterpret_cast<const fi_blk *>(x->data.get())->fi_arb.get(), nullptr);
  }
  EXPECT_TRUE(fi);
  EXPECT_FALSE(exists(p, id.c_str()));
  EXPECT_EQ(std::string(ss_session, 8), "        ");
}

// Two suspends at one clock value: two files, the second under the next
// name, the first left as it was.
TEST_F(PiSusp, TwoSuspendsAtOneClockValueKeepBothFiles) {
  pi_susp_clock_point = [](u32 stamp[2]) {
    stamp[0] = 9500;
    stamp[1] = 4321;
  };
  PCB *t = top();
  PCB *c = child(t);
  std::string a, b;
  ASSERT_EQ(suspend(c, &a), 1u) << g_sys_err;
  const std::vector<bytes> first = records(c, a.c_str());
  put(c, "S0", "TWO2");
  ASSERT_EQ(suspend(c, &b), 1u) << g_sys_err;
  EXPECT_NE(a, b);
  EXPECT_EQ(records(c, a.c_str()), first);
  EXPECT_TRUE(exists(c, b.c_str()));
  PCB *p = nullptr;
  ASSERT_EQ(resume("SUKID", a, &p), 1u) << g_sys_err;
  EXPECT_EQ(value(p, "S0"), value(t, "S0"));
  ASSERT_EQ(resume("SUKID", b, &p), 1u) << g_sys_err;
  EXPECT_EQ(value(p, "S0"), "TWO2");
}

// The native names of a session file (without extension).
std::string sess_path(const PCB *p, const std::string &id) {
  FDB f;
  pi_sess_fdb(&f, p->inv.ap, p->inv.ver, id.c_str());
  if (!FM_OPEN(&f, com->base_scope, f.options, 1, 0x0F)) return "";
  len_str os;
  std::string path;
  if (fm_nam(f.fi_arb.get(), &os)) path.assign(os.str.get(), os.len);
  FM_CLOSE(f.fi_arb.get(), kAoKeepId);
  return path;
}

// Another run writes its session under the id this run has just found
// free: its file stays as it was, and this run's session takes the next id
// (the create used to empty the other run's file, or give this run's file
// a native name other than its id). The other run's file (a copy of an
// earlier session's) appears just before this run's create.
std::string g_from, g_to;
u8 (*g_real_create)(arb *, STRM *) = nullptr;
TEST_F(PiSusp, AnIdTakenBetweenTheLookAndTheCreateIsPassedOver) {
  pi_susp_clock_point = [](u32 stamp[2]) {
    stamp[0] = 9600;
    stamp[1] = 1234;
  };
  fm_testing::driver_copy drv;
  g_real_create = drv.real->create;
  g_from.clear();
  drv.table.create = [](arb *x, STRM *s) {
    if (!g_from.empty())
      for (const char *ext : {".dat", ".key"}) {
        std::error_code ec;
        std::filesystem::copy_file(g_from + ext, g_to + ext, ec);
      }
    g_from.clear();
    return g_real_create(x, s);
  };
  PCB *t = top();
  PCB *c = child(t);
  std::string a, b;
  ASSERT_EQ(suspend(c, &a), 1u) << g_sys_err;
  const std::vector<bytes> first = records(c, a.c_str());
  // The next suspend looks at the next hundredth first.
  u32 next[2] = {9600, 1235};
  char taken[9] = {};
  pl_gen_nam(nullptr, next, taken);
  g_from = sess_path(c, a);
  ASSERT_GT(g_from.size(), 8u);
  g_to = g_from.substr(0, g_from.size() - 8) + taken;
  drv.bind();
  put(c, "S0", "TWO2");
  ASSERT_EQ(suspend(c, &b), 1u) << g_sys_err;
  EXPECT_NE(b, taken);
  EXPECT_NE(b, a);
  EXPECT_EQ(records(c, taken), first);
  EXPECT_EQ(records(c, a.c_str()), first);
  const std::string own = sess_path(c, b);
  EXPECT_EQ(own.substr(own.size() - 8), b);
  PCB *p = nullptr;
  ASSERT_EQ(resume("SUKID", b, &p), 1u) << g_sys_err;
  EXPECT_EQ(value(p, "S0"), "TWO2");
}

// Pending queries through the query code's points: what the save wrote
// comes back to the load, which also takes the end record.
std::vector<bytes> g_loaded;
TEST_F(PiSusp, PendingQueriesTravelThroughThePoints) {
  qp_save_pend_point = [](arb *s, u32) {
    for (const char *rec : {"QUERY-ONE-PATH-28-BYTES-LONG", "AAAA", "QUERY-TWO-PATH-28-BYTES-LONG", "BBBBBB"}) {
      u8 *b = fm_testing::buf(static_cast<u32>(std::strlen(rec)));
      std::memcpy(b, rec, std::strlen(rec));
      stream_put(s, b, static_cast<u16>(std::strlen(rec)));
    }
    u8 *end = fm_testing::buf(1);
    *end = 1;
    stream_put(s, end, 1);
  };
  qp_load_pend_point = [](arb *s, u32) -> const char * {
    for (;;) {
      s->options = 0;
      if (!fm_rdnxt(s)) return "no end record";
      g_loaded.emplace_back(s->rec.get(), s->rec.get() + s->rec_len);
      if (s->rec_len == 1) return nullptr;
    }
  };
  PCB *t = top();
  PCB *c = child(t);
  put(c, "S0", "QRY0");
  std::string id;
  ASSERT_EQ(suspend(c, &id), 1u) << g_sys_err;
  PCB *p = nullptr;
  ASSERT_EQ(resume("SUKID", id, &p), 1u) << g_sys_err;
  ASSERT_EQ(g_loaded.size(), 5u);
  EXPECT_EQ(std::string(g_loaded[2].begin(), g_loaded[2].end()), "QUERY-TWO-PATH-28-BYTES-LONG");
  EXPECT_EQ(hex(g_loaded[4]), "01");
  EXPECT_EQ(value(p, "S0"), "QRY0");
}

// ---- Temporary files ----

// A scoped keyed temporary file of TST, 24-byte records: key 0 over the
// 4-digit record number, key k (1 .. keys - 1, duplicates allowed) over
// byte 3 + k. Disk files hold at most 16 keys: more make a memory file.
FDB *tmp_fdb(const char *name, u8 keys, u32 scope) {
  auto *kdb = static_cast<KDB *>(fm_zalloc(keys * sizeof(KDB)));
  auto *sdb = static_cast<SDB *>(fm_zalloc(keys * sizeof(SDB)));
  auto *fdb = static_cast<FDB *>(fm_zalloc(sizeof(FDB)));
  INIT_FDB(fdb, keys > 16 ? kClassMemory : kClassDisk, 24, 0, kdb, keys);
  fdb->org = kOrgKeyed;
  for (u8 k = 0; k < keys; ++k) {
    INIT_KDB(&kdb[k], k, kAscending, k == 0 ? 0 : kKeyDups, &sdb[k], 1);
    init_sdb_func(&sdb[k], static_cast<u16>(k + 1), k == 0 ? 0 : static_cast<u16>(3 + k), k == 0 ? 4 : 1, kStAlpha,
                  kAscending);
  }
  INIT_DB_PATH(fdb, "", "TST", "00", name, kPathData);
  fdb->path.scope = scope;
  return fdb;
}

// The file's records in key order of the key, as their first 5 bytes.
std::string tmp_records(arb *a, u8 key) {
  std::string out;
  a->key_num = key;
  a->key_end = nullptr;
  a->options = kAoFirst;
  if (!fm_start(a)) return "no start";
  while (const u8 *r = fm_rdnxt_fast(a, 0)) out += std::string(reinterpret_cast<const char *>(r), 5) + " ";
  return out;
}

constexpr u32 kTmpOpts = kFoScopedTmp | kFoNoDict | kFoSysdirOpt;

// Made, filled and left open at the level; the file's records in key 1
// order.
std::string make_tmp(const char *name, u8 keys, u32 level, u32 count) {
  FDB *f = tmp_fdb(name, keys, level);
  if (!FM_CREATE(f, level, 0, kTmpOpts | kFoCreateOpen, 0x0F, 0x0F)) return "no create " + std::to_string(f->status);
  arb *a = f->fi_arb.get();
  for (u32 i = 0; i < count; ++i) {
    u8 *b = fm_testing::buf(24);
    char text[40];
    std::snprintf(text, sizeof text, "%04u%c%-19s", i, 'A' + static_cast<int>((i * 7) % 26), "");
    std::memcpy(b, text, 24);
    if (!fm_testing::write_rec(a, b, 24)) return "no write";
  }
  return tmp_records(a, 1);
}

// Keyed temporary files come back with their keys and records, also one
// of more keys than the reader once had room for, and an empty one. The
// suspend runs one level down, whose end takes the originals.
TEST_F(PiSusp, TemporaryFilesComeBackWithTheirKeys) {
  PCB *t = top();
  PCB *c = child(t);
  struct run {
    PCB *c;
    std::string id, three, twenty, empty;
    u32 end;
  } k{c, "", "", "", "", 0};
  const u32 outer = MARK(
      kMarkNested,
      +[](run *k) {
        k->three = make_tmp("SUTMP3", 3, com->level, 50);
        k->twenty = make_tmp("SUTMP20", 20, com->level, 20);
        k->empty = make_tmp("SUTMPE", 20, com->level, 0);
        k->end = suspend(k->c, &k->id);
      },
      &k, ut_cleanup);
  ASSERT_EQ(outer, 1u);
  ASSERT_EQ(k.end, 1u) << g_sys_err;
  const std::vector<bytes> r = records(c, k.id.c_str());
  size_t fdbs = 0;
  for (size_t i = 3; i < r.size() && r[i] != bytes{'S', 'A', 'A', 'S'}; ++i)
    if (r[i].size() == sizeof(FDB) && std::memcmp(r[i].data() + 9, "SUTMP", 5) == 0) ++fdbs;
  EXPECT_EQ(fdbs, 3u);
  PCB *p = nullptr;
  ASSERT_EQ(resume("SUKID", k.id, &p), 1u) << g_sys_err;
  struct want {
    const char *name;
    u8 keys;
    std::string key1;
  } wants[] = {{"SUTMP3", 3, k.three}, {"SUTMP20", 20, k.twenty}, {"SUTMPE", 20, k.empty}};
  for (const want &w : wants) {
    FDB *f = tmp_fdb(w.name, w.keys, p->pool.get()->scope);
    ASSERT_TRUE(FM_OPEN(f, com->base_scope, kTmpOpts, 0x0F, 0x0F)) << w.name << " " << f->status;
    arb *a = f->fi_arb.get();
    const PFB *pfb = fm_cur_strm(a)->lfb->pfb.get();
    EXPECT_EQ(pfb->key_cnt, w.keys) << w.name;
    EXPECT_EQ(tmp_records(a, 1), w.key1) << w.name;
    EXPECT_EQ(tmp_records(a, static_cast<u8>(w.keys - 1)).size(), w.key1.size()) << w.name;
    EXPECT_TRUE(FM_CLOSE(a, 0));
  }
  EXPECT_EQ(std::count(k.three.begin(), k.three.end(), ' '), 50);
}

// A file block entry that has neither data nor a link has no record in the
// file: the resume reads none for it, and every later area still comes
// back in its place.
TEST_F(PiSusp, FileBlockWithoutDataReadsNoRecord) {
  PCB *t = top();
  PCB *c = child(t);
  put(c, "S12", "LAST");
  std::string id;
  ASSERT_EQ(suspend(c, &id), 1u) << g_sys_err;
  std::vector<bytes> recs = records(c, id.c_str());
  // Category 4's record of TST and its file block's entry.
  size_t at = 0;
  for (size_t i = 4; i < recs.size(); ++i)
    if (recs[i].size() == 4 && get_u32le(recs[i].data()) == 4) at = i + 1;
  ASSERT_NE(at, 0u);
  while (at < recs.size() && (recs[at].size() < 11 || std::memcmp(recs[at].data() + 8, "TST", 3) != 0)) ++at;
  ASSERT_LT(at, recs.size());
  bytes &r = recs[at];
  const u32 count = get_u32le(r.data() + 4);
  size_t area = at;
  bool found = false;
  for (u32 n = 1; n <= count && !found; ++n) {
    u8 *e = r.data() + 16 + 16 * n;
    if (get_u32le(e) == 0 && get_u32le(e + 4) == 0) continue;
    ++area;
    if (e[8] != kLocCtl) continue;
    std::memset(e, 0, 8);
    found = true;
  }
  ASSERT_TRUE(found);
  ASSERT_EQ(recs[area].size(), 44u);
  recs.erase(recs.begin() + static_cast<long>(area));
  FDB f;
  pi_sess_fdb(&f, c->inv.ap, c->inv.ver, id.c_str());
  ASSERT_TRUE(FM_SCRATCH(&f, kFoSysdirOpt | kFoNoDict | kFoScopedTmp));
  ASSERT_NO_FATAL_FAILURE(write_file(c, id.c_str(), recs));
  PCB *p = nullptr;
  ASSERT_EQ(resume("SUKID", id, &p), 1u) << g_sys_err;
  EXPECT_EQ(value(p, "S4"), value(c, "S4"));
  EXPECT_EQ(value(p, "S12"), "LAST");
}

// ---- Damaged files ----

// Each case spoils one record of a good file (given as an annotated dump
// of what takes its place, or cuts the file): the resume names the file,
// nothing is restored, the start ends with a failure, and the file goes.
TEST_F(PiSusp, DamagedSessionFilesEndTheStart) {
  PCB *t = top();
  PCB *c = child(t);
  std::string good_id;
  ASSERT_EQ(suspend(c, &good_id), 1u) << g_sys_err;
  const std::vector<bytes> good = records(c, good_id.c_str());
  // Where the first SAA record with an area lies (category 0's).
  const size_t saa0 = 5, area0 = 6;
  ASSERT_GT(good[saa0].size(), 32u);
  struct row {
    const char *what;
    size_t rec;        // the record replaced
    const char *dump;  // its new bytes; null: the file ends before it
    std::string want;
  };
  const row kRows[] = {
      {"cut inside an SAA record", saa0,
       "00 00 00 00   # holder\n"
       "05 00 00 00   # count 5, but the record ends here\n",
       "SAA count"},
      {"an SAA count past its record", saa0,
       "00 00 00 00   # holder\n"
       "ff ff 00 00   # count 65535\n"
       "54 53 54 30 30 00  # TST 00, flags\n"
       "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00  # rest of the header\n",
       "SAA count"},
      {"a temporary file's key count the KDB record disagrees with", 3,
       // An FDB of 2 keys (offset 32) followed by a KDB record of one key.
       "00000000 545354 3030 5446494c45202020 202020 202020 2020 01 0000  # path\n"
       "00000000 02 000000 00000000 1000 00 00 01 03 00 00 81080000  # kdb, keys 2, hint, len, var, attr, class, org\n"
       "ffffffff ffffffff 00000000 00000000 00000000  # dates, arb, status\n",
       "key count"},
      {"an area record of another size", area0, "41 42 43  # 3 bytes for a 4-byte area\n", "area record"},
      {"the file ends inside the data areas", area0, nullptr, "ends"},
      {"a header of another size", 0, "02 00", "header"},
      {"constraint counts past the record", 1, "03 00 00 00  # 3 values, no entries\n", "counts disagree"},
  };
  int n = 0;
  for (const row &r : kRows) {
    std::vector<bytes> recs = good;
    if (r.dump == nullptr) {
      recs.resize(r.rec);
    } else {
      recs[r.rec] = unhex(r.dump);
      // The KDB record after a spoiled descriptor: one key, 12 bytes.
      if (r.rec == 3) recs.insert(recs.begin() + 4, bytes(12, 0));
    }
    char id[24];
    std::snprintf(id, sizeof id, "DAMAGE%02d", n++);
    ASSERT_NO_FATAL_FAILURE(write_file(c, id, recs));
    g_sys_err.clear();
    PCB *p = nullptr;
    const u32 end = resume("SUKID", id, &p);
    EXPECT_NE(end, 1u) << r.what;
    EXPECT_NE(g_sys_err.find(id), std::string::npos) << r.what << ": " << g_sys_err;
    EXPECT_NE(g_sys_err.find(r.want), std::string::npos) << r.what << ": " << g_sys_err;
    EXPECT_FALSE(exists(c, id)) << r.what;
    for (int cat = 0; cat < 13; ++cat) EXPECT_EQ(rt_shr::record(p, static_cast<u8>(cat)), nullptr) << r.what;
  }
}

// ---- Snapshots ----

TEST_F(PiSusp, SnapshotStoresAndRestoresInTheFileOrder) {
  PCB *t = top();
  std::vector<u8> want;
  for (u8 cat = 0; cat < 13; ++cat)
    for (saa *s : held(t, cat))
      for (u32 n = 1; n <= s->count; ++n) {
        const saa_ent *e = s->ent(n);
        if ((!e->data && !e->link) || e->type == kLocCtl) continue;
        const u8 *p = e->data ? e->data.get() : e->link.get();
        want.insert(want.end(), p, p + e->size);
      }
  ASSERT_FALSE(want.empty());
  const u32 size = static_cast<u32>(want.size());
  u8 *buf = fm_testing::buf(size + 1);
  buf[size] = 0xA5;
  struct call {
    PCB *p;
    u8 *buf;
    u32 size;
  } k{t, buf, size};
  EXPECT_EQ(MARK(
                kMarkNested, +[](call *k) { pi_store_data(k->p, k->buf, k->size); }, &k, ut_cleanup),
            1u);
  EXPECT_EQ(bytes(buf, buf + size), want);
  EXPECT_EQ(buf[size], 0xA5);
  put(t, "S0", "CHGD");
  EXPECT_EQ(MARK(
                kMarkNested, +[](call *k) { pi_restore_data(k->p, k->buf, k->size); }, &k, ut_cleanup),
            1u);
  EXPECT_EQ(value(t, "S0"), "T0..");
  // One byte short: the system error, nothing past the buffer.
  std::memset(buf, 0, size + 1);
  buf[size - 1] = 0xA5;
  k.size = size - 1;
  EXPECT_NE(MARK(
                kMarkNested, +[](call *k) { pi_store_data(k->p, k->buf, k->size); }, &k, ut_cleanup),
            1u);
  EXPECT_NE(g_sys_err.find("pi_store_data() - too much data"), std::string::npos) << g_sys_err;
  EXPECT_EQ(buf[size - 1], 0xA5);
  g_sys_err.clear();
  put(t, "S12", "KEEP");
  EXPECT_NE(MARK(
                kMarkNested, +[](call *k) { pi_restore_data(k->p, k->buf, k->size); }, &k, ut_cleanup),
            1u);
  EXPECT_NE(g_sys_err.find("pi_store_data() - too much data"), std::string::npos) << g_sys_err;
}

// A file process keeps the key of the record it read in S0 and its
// pre-update event copies S0 into the record: each stream's read keeps its
// own snapshot, so a rewrite through the first of two streams that read
// with hold stores the first record's key.
u8 g_evt_area[20];
PCB *g_evt_proc = nullptr;
std::string g_evt_trail;
u32 evt_exec(void *, void *, u16 point) {
  u8 *s0 = area(g_evt_proc, "S0");
  g_evt_trail += std::to_string(point) + std::string(reinterpret_cast<const char *>(s0), 4) + " ";
  if (point == 3) std::memcpy(s0, g_evt_area, 4);
  if (point == 4) std::memcpy(g_evt_area + 8, s0, 4);
  return 0;
}

TEST_F(PiSusp, EachStreamKeepsItsFileProcessesData) {
  g_evt_proc = top();
  u32 size = 0;
  for (u8 cat = 0; cat < 13; ++cat)
    for (saa *r : held(g_evt_proc, cat))
      for (u32 n = 1; n <= r->count; ++n)
        if ((r->ent(n)->data || r->ent(n)->link) && r->ent(n)->type != kLocCtl) size += r->ent(n)->size;
  FDB *fdb = fm_testing::describe("SUEVT", 1);
  ASSERT_TRUE(FM_CREATE(fdb, com->base_scope, 10, kFoCreateOpen, 0x0F, 0x0F)) << fdb->status;
  arb *a = fm_testing::open_arb(fdb);
  a->max_len = 20;
  for (const char *k : {"AAAA", "BBBB"}) ASSERT_TRUE(fm_testing::put(a, k));
  arb *b = FM_ATTACH(a, fm_fad, com->base_scope);
  ASSERT_NE(b, nullptr);
  b->rec = fm_testing::buf(20);
  b->max_len = 20;
  STRM *s = fm_cur_strm(a);
  s->lfb->options |= kFoEvents;
  s->lfb->pfb->fproc = g_evt_proc;
  s->lfb->pfb->shr_data = size;
  pi_find_rec_point = [](void *, const char *, const char *) { return g_evt_area; };
  ii_proc_exec_point = evt_exec;
  // The stand-in has code at every event point.
  u8 (*const has_point)(void *, u16) = ii_has_point_point;
  ii_has_point_point = [](void *, u16) -> u8 { return 1; };
  for (const auto &[x, k] : std::vector<std::pair<arb *, const char *>>{{a, "AAAA"}, {b, "BBBB"}}) {
    ut_cpy_fill(x->rec.get(), k, 20);
    x->key_num = 0;
    x->key_end = nullptr;
    x->options = kAoEqual | kAoHold;
    ASSERT_TRUE(fm_read(x)) << k << " " << x->status;
  }
  EXPECT_EQ(value(g_evt_proc, "S0"), "BBBB");
  a->options = 0;
  EXPECT_TRUE(fm_rewrite(a)) << a->status;
  EXPECT_EQ(g_evt_trail, "3T0.. 3AAAA 4AAAA 5AAAA ");
  pi_find_rec_point = nullptr;
  ii_proc_exec_point = nullptr;
  ii_has_point_point = has_point;
  s->lfb->options &= ~kFoEvents;
  ut_cpy_fill(a->rec.get(), "AAAA", 20);
  a->options = kAoEqual;
  ASSERT_TRUE(fm_read(a));
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(a->rec.get()) + 8, 4), "AAAA");
  EXPECT_EQ(g_sys_err, "");
}

// ---- The background run's start ----

// The background run starts for real: the site script under the data root
// (VELT_BG_SCRIPT) is started with the session id and finds the session
// file there, owner-only; two submits at one clock value start two runs of
// two files, each of which resumes (here, in the test's own engine).
std::string g_root_dir;
TEST_F(PiSusp, BackgroundRunsStartWithTheirSessionFiles) {
  pi_susp_clock_point = [](u32 stamp[2]) {
    stamp[0] = 9700;
    stamp[1] = 77;
  };
  PCB *t = top();
  PCB *c = child(t);
  g_root_dir = std::string(com->inst_paths[1].str.get(), com->inst_paths[1].len);
  FDB f;
  pi_sess_fdb(&f, c->inv.ap, c->inv.ver, "XXXXXXXX");
  std::string dir = ss_bld_path(&f.path, nullptr, &com->inst_paths[1], nullptr, nullptr)->str.get();
  dir.resize(dir.size() - 8);
  const std::string script = g_root_dir + "/bg-test.sh";
  ASSERT_TRUE(rt_susp::write_bg_script(
      script, g_root_dir + "/bg-", "stat -c %a \"" + dir + "$id.dat\" > \"$out.tmp\" && mv \"$out.tmp\" \"$out\"\n"));
  setenv("VELT_BG_SCRIPT", "bg-test.sh", 1);
  std::vector<std::string> ids;
  for (const char *v : {"ONE1", "TWO2"}) {
    put(c, "S0", v);
    struct call {
      PCB *p;
      u32 st;
    } k{c, 0};
    ASSERT_EQ(MARK(
                  kMarkNested, +[](call *k) { k->st = pi_suspend(k->p); }, &k, ut_cleanup),
              1u)
        << g_sys_err;
    EXPECT_EQ(k.st, 2u);
    char id[8];
    const u32 stamp[2] = {9700, static_cast<u32>(77 + ids.size())};
    pl_gen_nam(nullptr, stamp, id);
    ids.emplace_back(id, 8);
  }
  unsetenv("VELT_BG_SCRIPT");
  for (const std::string &id : ids) {
    const std::string out = g_root_dir + "/bg-" + id;
    std::string got;
    // Up to a minute: on a loaded machine the script's shell alone can
    // take seconds to start.
    for (int i = 0; i < 6000 && got.empty(); ++i) {
      if (FILE *in = std::fopen(out.c_str(), "r")) {
        char line[64];
        while (std::fgets(line, sizeof line, in) != nullptr) got += line;
        std::fclose(in);
      } else {
        usleep(10000);
      }
    }
    EXPECT_EQ(got, "600\n") << id;
  }
  PCB *p = nullptr;
  ASSERT_EQ(resume("SUKID", ids[0], &p), 1u) << g_sys_err;
  EXPECT_EQ(value(p, "S0"), "ONE1");
  ASSERT_EQ(resume("SUKID", ids[1], &p), 1u) << g_sys_err;
  EXPECT_EQ(value(p, "S0"), "TWO2");
}

// A start that fails removes the file, tells the parent (111990) and ends
// the invocation with 4.
TEST_F(PiSusp, FailedStartRemovesTheFileAndTellsTheParent) {
  pi_susp_clock_point = [](u32 stamp[2]) {
    stamp[0] = 9600;
    stamp[1] = 1;
  };
  PCB *t = top();
  PCB *c = child(t);
  setenv("VELT_BG_SCRIPT", "no-such-script.sh", 1);
  struct call {
    PCB *p;
    u32 st;
  } k{c, 0};
  const u32 end = MARK(
      kMarkNested, +[](call *k) { k->st = pi_suspend(k->p); }, &k, ut_cleanup);
  unsetenv("VELT_BG_SCRIPT");
  EXPECT_EQ(end, 1u) << g_sys_err;
  EXPECT_EQ(k.st, 4u);
  char id[8];
  const u32 stamp[2] = {9600, 1};
  pl_gen_nam(nullptr, stamp, id);
  EXPECT_FALSE(exists(c, std::string(id, 8).c_str()));
  const std::vector<std::string> msgs = pc_run::records(t->msg_lists[0].get(), 0);
  ASSERT_EQ(msgs.size(), 1u);
  char text[kErrRecTextMax];
  len_str out{sizeof text, 0, text};
  const std::string want(text, ut_buflen(text, la_xlate(kMsgNoBackground, &out, nullptr)));
  EXPECT_EQ(msgs[0].substr(8, want.size()), want);
}

}  // namespace pi_susp_test
}  // namespace
