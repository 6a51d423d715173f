// The module loader and its cache: hits, eviction, discards, PL_BLD, the
// verification against the design and its trace, and the mends of modules
// in use, re-saves, renamed processes and failed loads.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/com.h"
#include "fms/fm.h"
#include "process/pc.h"
#include "process/pc_rec.h"
#include "process/pl.h"
#include "process/pl_int.h"
#include "process/testing/pc_procs.h"
#include "process/testing/pc_run.h"
#include "process/testing/pl_testing.h"
#include "types/cnv.h"

namespace {
namespace pl_cache_test {

using namespace velt;
using bytes = std::vector<u8>;
using pc_procs::byte;
using pc_procs::le32;
using pc_procs::patch;
using pc_procs::pcf;
using pc_procs::operator+;

u8 g_sys[512];
const u8 *sysparm() { return g_sys; }

// Common ground of the cache tests: input() makes a process, get() asks the loader for its module,
// and cached() shows what the cache then holds. Each get() leaves one use on the module, so a test
// must call pl_release before that module can be evicted or discarded.
class PlCache : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(pl_testing::start());
    // The record images of the files every INPUT process compiles.
    pc_run::built b = pc_run::build(input("SEED", 1));
    ASSERT_TRUE(b.ok) << b.errs;
    ASSERT_NO_FATAL_FAILURE(pl_testing::seed_images(b.m));
  }
  // The hook outlives the test, so it is cleared here; without it cache_put falls back to a
  // minimum residency of 1 and a maximum of 15.
  void TearDown() override { pi_get_dsysparm_point = nullptr; }

  // An INPUT process on KEYED with its residency and save option.
  static bytes input(const char *name, u32 day, u8 residency = 50, const char *save = "1") {
    return pl_testing::process(
        2, name, day, pcf("TST", "KEYED", "WHEN") + patch{{dproc::kResidency, byte(residency)}, {dproc::kSave, save}});
  }
  // pl_get as an invocation of kind 2 (or the kind given) asks it.
  static PCB *get(const bytes &d, u8 kind = 2, const char *lang = "00 ") {
    // The kind decides how strictly verify_em looks: kind 0 accepts a module already in use
    // without comparing stamps, while kind 2 goes on to the checks. The three language bytes are
    // part of the cache key.
    PCB *p = pl_testing::pcb(d, kind);
    std::memcpy(p->language, lang, 3);
    EXPECT_EQ(pl_get(p, 0), 1) << p->inv.end_status;
    return p;
  }
  // The names of the cached modules, in key order, and a check that the
  // count is their number.
  static std::string cached() {
    std::string s;
    u32 n = 0;
    for (const std::string &r : pl_testing::records(pl_cache_arb)) {
      const em *m = reinterpret_cast<const em *>(r.data());
      std::string name(m->name, 30);
      // Names are blank-padded to 30 characters, so each is cut at its first blank; an empty cache
      // gives an empty string.
      s += (s.empty() ? "" : " ") + name.substr(0, name.find(' '));
      ++n;
    }
    // cache_put raises the counter and pl_cache_delete lowers it, apart from the records
    // themselves. Eviction compares the counter with the maximum, so a drift would move the point
    // where modules start to go.
    EXPECT_EQ(pl_cache_cnt, n);
    return s;
  }
};

// End status 202 marks an answer from the cache. Two gets share one module with a use count of 2;
// the releases take it to 1 and then 0, and it stays because pl_cache_find still returns that same
// module.
TEST_F(PlCache, HitGivesTheCachedModuleAndCountsItsUse) {
  const bytes d = input("P1", 100);
  PCB *a = get(d);
  EXPECT_NE(a->inv.end_status, 202u);
  PCB *b = get(d);
  EXPECT_EQ(b->inv.end_status, 202u);
  EXPECT_EQ(b->module.get(), a->module.get());
  EXPECT_EQ(a->module->use_cnt, 2u);
  EXPECT_TRUE(a->module->relocated);
  pl_release(b->module.get());
  pl_release(a->module.get());
  EXPECT_EQ(cached(), "P1");
}

// Eviction runs before the new module is written, so the newcomer is never a candidate. In the
// first row the sixteenth put finds 15 cached: M03, with residency 2, goes, the count drops to 14
// and the loop stops at the next module. In the second row M16 stays despite its residency of 3,
// and M01 goes as the first of the equals.
TEST_F(PlCache, EvictionKeepsFifteenByResidency) {
  struct {
    const char *what;
    bool sys;
    u8 min, max;
    std::vector<u8> res;
    // In the third row every module lies below 110, so each put tries to discard all unused ones,
    // but pl_discard refuses M01 at 101; M02 and M03 go in turn. In the last row 0xFF reads as -1,
    // which makes the minimum 15; residency 20 passes it, so only the maximum of 3 pushes M01 out.
    const char *left;
  } rows[] = {
      {"no system record: 15, the lowest residency goes",
       false,
       0,
       0,
       {50, 50, 2, 50, 50, 50, 50, 50, 50, 50, 50, 50, 50, 50, 50, 50},
       "M01 M02 M04 M05 M06 M07 M08 M09 M10 M11 M12 M13 M14 M15 M16"},
      {"maximum 0 means 15",
       true,
       1,
       0,
       {50, 50, 50, 50, 50, 50, 50, 50, 50, 50, 50, 50, 50, 50, 50, 3},
       "M02 M03 M04 M05 M06 M07 M08 M09 M10 M11 M12 M13 M14 M15 M16"},
      {"minimum 110, maximum 2: residency above 100 stays", true, 110, 2, {101, 7, 9, 8}, "M01 M04"},
      {"minimum -1 keeps up to 15", true, 0xFF, 3, {20, 20, 20, 20}, "M02 M03 M04"},
  };
  int day = 200;
  char row_id = 'A';
  for (const auto &r : rows) {
    SCOPED_TRACE(r.what);
    std::memset(g_sys, ' ', sizeof g_sys);
    g_sys[dsysparm::kMinRes] = r.min;
    g_sys[dsysparm::kMaxCnt] = r.max;
    pi_get_dsysparm_point = r.sys ? sysparm : nullptr;
    for (size_t i = 0; i < r.res.size(); ++i) {
      char name[32];
      // The row letter keeps process names distinct between rows; it is stripped again before the
      // comparison, so AM01 is compared as M01.
      std::snprintf(name, sizeof name, "%cM%02zu", row_id, i + 1);
      PCB *p = get(input(name, ++day, r.res[i], "0"));
      // Released at once, since unused_by_residency passes over modules with a use count.
      pl_release(p->module.get());
    }
    std::string left = cached();
    for (size_t at = 0; (at = left.find(row_id, at)) != std::string::npos;) left.erase(at, 1);
    EXPECT_EQ(left, r.left);
    // A new cache for the next row.
    pl_init();
    ++row_id;
  }
}

// The use count is tested before the residency, so INUSE answers 7. RESIDENT has been released and
// fails on its residency of 150 alone, being above 100. Once INUSE is released, its residency of
// 50 no longer protects it and the discard frees it.
TEST_F(PlCache, DiscardRefusesModulesInUseOrResident) {
  PCB *a = get(input("INUSE", 300));
  PCB *b = get(input("RESIDENT", 301, 150));
  pl_release(b->module.get());
  EXPECT_EQ(pl_discard(a->module.get()), 0);
  EXPECT_EQ(a->module->status, 7);
  EXPECT_EQ(pl_discard(b->module.get()), 0);
  EXPECT_EQ(b->module->status, 8);
  EXPECT_EQ(cached(), "INUSE RESIDENT");
  pl_release(a->module.get());
  EXPECT_EQ(pl_discard(a->module.get()), 1);
  EXPECT_EQ(cached(), "RESIDENT");
}

// A residency of 50 lets the built module go again, while 120 is above the limit of 100 at which
// pl_discard refuses, so BLDRES stays cached.
TEST_F(PlCache, PlBldCompilesWithoutKeepingUnlessCachedOrResident) {
  const bytes plain = input("BLD", 400);
  const bytes res = input("BLDRES", 401, 120);
  EXPECT_EQ(pl_bld(nullptr, "TST", "00", 2, "BLD                           ", "0"), 1);
  EXPECT_EQ(cached(), "");
  EXPECT_EQ(pl_bld(nullptr, "TST", "00", 2, "BLDRES                        ", "0"), 1);
  EXPECT_EQ(cached(), "BLDRES");
  // Cached: nothing compiled, the use count as it was.
  PCB *p = pl_testing::pcb(res);
  // The language is part of the cache key, so it must be blank here to match the module PL_BLD
  // left behind.
  SET_BLANK(p->language, 3);
  // Look-up without verification, hence no PROCESS record. It raises the use count to 1, and the
  // release below brings it back to 0, the value PL_BLD must leave unchanged.
  ASSERT_TRUE(cache_get(p, nullptr, 0));
  em *m = p->module.get();
  pl_release(m);
  EXPECT_EQ(pl_bld(nullptr, "TST", "00", 2, "BLDRES                        ", "0"), 7);
  EXPECT_EQ(m->use_cnt, 0u);
  EXPECT_EQ(cached(), "BLDRES");
  (void)plain;
}

// With kind 0 and a use count of 1, verify_em returns before it compares the modification stamps,
// so the child shares the parent's module although the PROCESS record now carries 999.
TEST_F(PlCache, ChildOfAModuleInUseIsNotVerifiedAgain) {
  bytes d = input("PARENT", 500);
  PCB *a = get(d);
  // The design changes while the module runs.
  std::memcpy(d.data() + dproc::kModStamp, le32(999).data(), 4);
  ASSERT_NO_FATAL_FAILURE(pl_testing::rewrite_process(d));
  PCB *child = get(d, 0);
  EXPECT_EQ(child->inv.end_status, 202u);
  EXPECT_EQ(child->module.get(), a->module.get());
  EXPECT_EQ(a->module->use_cnt, 2u);
}

// Here kind 2 does compare the stamps. As the old module has a use count of 1, reject only takes
// it out of the cache with status 6, and cache_get leaves its memory alone.
TEST_F(PlCache, ModuleInUseFailingVerificationRunsOnAndGoesAtRelease) {
  bytes d = input("RUNNING", 600);
  PCB *a = get(d);
  em *old = a->module.get();
  std::memcpy(d.data() + dproc::kModStamp, le32(777).data(), 4);
  ASSERT_NO_FATAL_FAILURE(pl_testing::rewrite_process(d));
  PCB *b = get(d);
  EXPECT_NE(b->module.get(), old);
  // Out of the cache, whole, still running.
  EXPECT_EQ(old->status, 6);
  EXPECT_TRUE(old->sub[kEmCap]);
  EXPECT_EQ(old->use_cnt, 1u);
  EXPECT_EQ(cached(), "RUNNING");
  // The old header serves as the key: same type, application, version, name and language, yet the
  // look-up finds the replacement. That difference is what tells pl_release to free the old module
  // at count 0, so it must not be touched after its release.
  EXPECT_EQ(pl_cache_find(old), b->module.get());
  pl_release(old);
  pl_release(b->module.get());
  EXPECT_EQ(cached(), "RUNNING");
}

// verify_em compares the process's stamp before it looks for the application. In the other order
// the missing APPL record would end the check with 1 and the stale module would be kept.
TEST_F(PlCache, ChangedProcessWithoutItsApplicationIsPurged) {
  bytes d = input("NOAPPL", 700);
  PCB *a = get(d);
  em *m = a->module.get();
  pl_release(m);
  ASSERT_NO_FATAL_FAILURE(pl_testing::appl("TST", {}, true));
  std::memcpy(d.data() + dproc::kModStamp, le32(701).data(), 4);
  EXPECT_EQ(verify_em(m, 2, d.data(), nullptr, "00 "), 0);
  // The header can still be read: the purge inside verify_em leaves the header block, which
  // cache_get, not called here, would free.
  EXPECT_EQ(m->status, 6);
  EXPECT_EQ(cached(), "");
  // What the invocation does next: its compile fails for the application.
  PCB *p = pl_testing::pcb(d);
  EXPECT_EQ(build_em(d.data(), p, 0), 0);
  EXPECT_EQ(p->inv.end_status, 101910u);
}

// EM files are named by the PROCESS record's stamp, so COPY, made with the same day 800, points at
// the file saved for ORIGINAL. The loader must not take that module, and the file must afterwards
// carry COPY in its header record.
TEST_F(PlCache, RenamedProcessKeepingItsStampsCompiles) {
  PCB *a = get(input("ORIGINAL", 800));
  pl_release(a->module.get());
  const bytes copy = input("COPY", 800);
  PCB *b = get(copy);
  EXPECT_EQ(std::string(b->module->name, 4), "COPY");
  const std::vector<bytes> recs = pl_testing::file_records(b->module.get());
  ASSERT_FALSE(recs.empty());
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(recs[0].data()) + offsetof(em, name), 4), "COPY");
}

// Live pools of the registry.
u32 pools() {
  u32 n = 0;
  for (u32 b = 0; b < 256; ++b)
    for (auto *p = static_cast<mm_pool_rec *>(mm_pool[b].first.get()); p != nullptr;
         p = static_cast<mm_pool_rec *>(p->bucket_link.next.get()))
      ++n;
  return n;
}

// load_em is called directly on a process that was never compiled, so every round fails with
// 200340. The count is taken after the PCB exists, so only what the failed loads leave behind
// could change it.
TEST_F(PlCache, MissedLoadsLeaveNoPool) {
  const bytes d = input("UNSAVED", 900, 50, "1");
  PCB *p = pl_testing::pcb(d);
  const u32 before = pools();
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(load_em(d.data(), p), 0);
    EXPECT_EQ(p->inv.end_status, 200340u);
  }
  EXPECT_EQ(pools(), before);
}

}  // namespace pl_cache_test
}  // namespace

namespace {
namespace pl_cache_test {

// The verification trace of VELT_DBG_VFY.
class PlVfy : public PlCache {
 protected:
  void SetUp() override {
    path_ = ::testing::TempDir() + "pl_vfy_" + std::to_string(getpid()) + ".txt";
    // Must be set before the base SetUp, since the loader opens the trace file at start-up; it is
    // unset afterwards so that later start-ups do not trace.
    setenv("VELT_DBG_VFY", path_.c_str(), 1);
    ASSERT_NO_FATAL_FAILURE(PlCache::SetUp());
    unsetenv("VELT_DBG_VFY");
  }
  void TearDown() override {
    PlCache::TearDown();
    std::remove(path_.c_str());
  }
  // The lines written since the last call.
  std::string lines() {
    std::ifstream in(path_);
    std::stringstream ss;
    ss << in.rdbuf();
    std::string all = ss.str();
    // The whole file is read each time and the part already returned is skipped. This works while
    // the file is open because trace() flushes after each line.
    std::string fresh = all.substr(seen_);
    seen_ = all.size();
    return fresh;
  }
  static std::string name30(const char *n) {
    std::string s(n);
    s.resize(30, ' ');
    return s;
  }
  std::string path_;
  size_t seen_ = 0;
};

// A CAP record of another application in the cached module.
void add_cap(em *m, const char *ap, u32 stamp1, u32 stamp2) {
  u8 *r = pc_testing::zalloc<u8>(cap_rec::kLen);
  std::memcpy(r + cap_rec::kAp, ap, 3);
  std::memcpy(r + cap_rec::kVer, "00", 2);
  put_u32le(r + cap_rec::kStamp1, stamp1);
  put_u32le(r + cap_rec::kStamp2, stamp2);
  arb *a = m->sub[kEmCap].get();
  a->rec = r;
  a->rec_len = cap_rec::kLen;
  a->options = 0;
  ASSERT_TRUE(fm_write(a)) << a->status;
}

// A change to the design itself is met twice, by the cached module's check and by the saved
// file's. A record added with add_cap is met once, and the module then comes from its file.
TEST_F(PlVfy, EachRejectionWritesItsLine) {
  struct row {
    const char *name;
    void (*change)(bytes &d, em *m);
    const char *line;  // after the name
    int times;         // the cached module's check, then the file's
  } rows[] = {
      {"MODIFIED",
       [](bytes &d, em *) {
         std::memcpy(d.data() + dproc::kModStamp, le32(4242).data(), 4);
         pl_testing::rewrite_process(d);
       },
       " - Process Modified\n", 2},
      {"OLDAP", [](bytes &, em *m) { add_cap(m, "TS2", 5, 6); }, " - OLD AP TS2\n", 1},
      {"NEWAP",
       [](bytes &, em *m) {
         // A first stamp of 0xFFFFFFFF marks an application that was unknown at compile time.
         // verify_em skips such a record while the APPL record is absent and rejects the module
         // once it exists.
         add_cap(m, "TS3", 0xFFFFFFFF, 0);
         fm_testing::add_appl("TS3", "00");
       },
       " - NEW AP TS3\n", 1},
      {"DFICHG",
       [](bytes &, em *) {
         bytes key(dfile::kLen, ' ');
         std::memcpy(key.data(), "KEYED   ", 8);
         pl_testing::rewrite(INIT_DFI_FDB, key, {{dfile::kStamp, le32(31337)}});
         // Without a new application stamp verify_em would skip deps_unchanged, and the changed
         // DFI stamp would go unnoticed.
         pl_testing::appl("TST", {{dappl::kStamp1, le32(12)}});
       },
       " - DFI changed (KEYED   )\n", 2},
  };
  u32 day = 1000;
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    bytes d = input(r.name, ++day);
    PCB *a = get(d);
    em *m = a->module.get();
    pl_release(m);
    // Drops whatever the first get wrote, so that the comparison below sees only the lines caused
    // by the change.
    lines();
    ASSERT_NO_FATAL_FAILURE(r.change(d, m));
    PCB *b = get(d);
    EXPECT_NE(b->inv.end_status, 202u);
    std::string want;
    for (int i = 0; i < r.times; ++i) want += name30(r.name) + r.line;
    EXPECT_EQ(lines(), want);
    pl_release(b->module.get());
  }
  // Another language: another module, no line.
  PCB *other = get(input("LANG", ++day), 2, "01 ");
  EXPECT_EQ(std::string(other->module->lang, 3), "01 ");
  EXPECT_EQ(lines(), "");
}

// The application's stamps change but nothing the module uses does, so verify_em updates the CAP
// record, sets status 1 and returns 0. The module is then loaded from its file and saved again
// with the new stamps instead of being compiled.
TEST_F(PlVfy, RecompileChangingNothingUsedReloadsAndResaves) {
  bytes d = input("RESAVE", 1100);
  PCB *a = get(d);
  // The header names the files; the module itself goes when it is replaced.
  em *first = pc_testing::zalloc<em>();
  std::memcpy(static_cast<void *>(first), a->module.get(), kEmSize);
  pl_release(a->module.get());
  // The debugger's file as a marker: a re-save keeps it.
  const std::vector<bytes> marker = {bytes(16, 'D')};
  ASSERT_NO_FATAL_FAILURE(pl_testing::write_file(first, marker, kPathDbg));
  // A new title would show in a compiled module's heading, not in a loaded one.
  bytes titled = d;
  std::memcpy(titled.data() + dproc::kTitle, "NEW TITLE", 9);
  ASSERT_NO_FATAL_FAILURE(pl_testing::rewrite_process(titled));
  ASSERT_NO_FATAL_FAILURE(pl_testing::appl("TST", {{dappl::kStamp1, le32(111)}, {dappl::kStamp2, le32(222)}}));
  lines();
  for (int i = 0; i < 3; ++i) {
    PCB *p = get(d);
    EXPECT_EQ(p->inv.end_status, i == 0 ? 0u : 202u) << i;
    EXPECT_NE(std::string(p->module->heading, 9), "NEW TITLE");
    pl_release(p->module.get());
  }
  // Both lines come from the first pass, one for the cached module and one for the file. The next
  // two passes find matching stamps and hit the cache silently.
  EXPECT_EQ(lines(), name30("RESAVE") + " - RESAVE\n" + name30("RESAVE") + " - RESAVE\n");
  EXPECT_EQ(cached(), "RESAVE");
  EXPECT_EQ(pl_testing::file_records(first, kPathDbg), marker);
  const std::vector<bytes> recs = pl_testing::file_records(first);
  ASSERT_GT(recs.size(), 2u);
  bool tst = false;
  // The second record starts with the number of application records, which follow from index 2;
  // with a count of 2 they are records 2 and 3.
  for (u32 i = 0; i < get_u32le(recs[1].data()); ++i) {
    const bytes &c = recs[2 + i];
    if (std::memcmp(c.data(), "TST", 3) != 0) continue;
    tst = true;
    EXPECT_EQ(get_u32le(c.data() + cap_rec::kStamp1), 111u);
    EXPECT_EQ(get_u32le(c.data() + cap_rec::kStamp2), 222u);
  }
  // Guards against a loop that met no TST record and so compared no stamps.
  EXPECT_TRUE(tst);
}

}  // namespace pl_cache_test
}  // namespace
