// libFuzzer target of the session resume's pending-query section: a
// submitted fixture process with two pending queries at its level, written
// by the suspend, gives the records of a good session file; each input
// damages a copy of them (how many records stay, then patches of {record,
// offset, byte}), which is written as a session file and resumed into a
// new PCB at a level of its own. Every resume must end without a crash or
// a sanitizer report, the session file gone, and a damaged section must
// leave no registration behind.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/mark.h"
#include "core/mm.h"
#include "core/os.h"
#include "core/region.h"
#include "core/ss_path.h"
#include "core/testing/fuzz_engine.h"
#include "interp/testing/ii_testing_ld.h"
#include "query/pb.h"
#include "query/pb_susp.h"
#include "query/qp_pend.h"
#include "runtime/pi_susp.h"
#include "runtime/testing/rt_testing_shr.h"
#include "runtime/testing/rt_testing_susp.h"

namespace {

using namespace velt;
using bytes = std::vector<u8>;

constexpr char kId[] = "FUZZPEND";
std::vector<bytes> g_good;
bool g_damaged = false;

// A registered suspend file of the name at the level with two records.
bool pending(const char *name, u32 level) {
  FDB f;
  INIT_FDB(&f, kClassMemory, kSuspRecMax, 1, nullptr, 0);
  INIT_SRC_PATH(&f, "TST", "00", name, kPathSess);
  f.path.scope = level;
  if (!FM_CREATE(&f, level, 0, kFoScopedTmp | kFoNoDict | kFoSysdirOpt | kFoCreateOpen, 0x0F, 0)) return false;
  arb *a = f.fi_arb.get();
  for (const char *r : {"HEADER OF THE QUERY", "AN AREA"}) {
    auto *b = static_cast<u8 *>(fm_zalloc(static_cast<u32>(std::strlen(r))));
    std::memcpy(b, r, std::strlen(r));
    if (!stream_put(a, b, static_cast<u16>(std::strlen(r)))) return false;
    mm_free(b);
  }
  return FM_CLOSE(a, 0) && qp_add_pend_point(&f.path) == 0;
}

struct resume_run {
  PCB *p;
};

void one(const std::uint8_t *data, std::size_t size) {
  std::vector<bytes> recs = g_good;
  fuzz_engine::damage_records(recs, data, size, kSessRecMax);
  if (!rt_susp::write("TST", "00", kId, recs)) std::abort();
  resume_run r{rt_shr::make_pcb("FZPKID")};
  // One level deeper: the files the resume makes go with it.
  MARK(
      kMarkNested,
      +[](resume_run *r) {
        const u32 level = com->level;
        std::memcpy(ss_session, kId, 8);
        g_damaged = false;
        const u32 end = rt_shr::shr_data(r->p, nullptr, level, level);
        SET_BLANK(ss_session, sizeof ss_session);
        FDB f;
        pi_sess_fdb(&f, "TST", "00", kId);
        if (fm_locate(&f)) std::abort();
        // A resume that failed in the section takes back what it loaded.
        if (end != 1 && g_damaged) {
          u8 proto[sizeof(log_path)] = {};
          put_u32le(proto, level);
          arb *a = pend_seq_arb;
          a->rec = proto;
          a->key_num = 0;
          a->key_end = nullptr;
          a->options = 0;
          if (fm_start(a))
            if (const u8 *rec = fm_rdnxt_fast(a, 0); rec != nullptr && get_u32le(rec) == level) std::abort();
          a->rec = nullptr;
        }
        qp_clr_scope(level);
        pi_free_data(r->p, 1);
      },
      &r, ut_cleanup);
  mm_free(r.p);
}

bool prepare() {
  rt_shr::start();
  if (::testing::Test::HasFailure()) return false;
  qp_pend_init();
  qp_pend_register();
  // The load's answer is watched: a damaged section is told apart from
  // damage elsewhere in the file.
  static const char *(*load)(arb *, u32) = qp_load_pend_point;
  qp_load_pend_point = [](arb *s, u32 level) {
    const char *bad = load(s, level);
    g_damaged = bad != nullptr;
    return bad;
  };
  rt_shr::define("FZPTOP", 0, {"S0", "S1", "S4", "S12"});
  PCB *t = rt_shr::make_pcb("FZPTOP");
  if (rt_shr::shr_data(t) != 1) return false;
  std::vector<sc_testing::stmt> s = rt_shr::kept_stmts();
  for (const char *f : {"S0", "S4", "S12"}) s.push_back(ii_ld_testing::set(f, f));
  rt_shr::define_stmts("FZPKID", 0, s);
  PCB *c = rt_shr::make_pcb("FZPKID", 0, t);
  c->inv.submit = 1;
  if (rt_shr::shr_data(c) != 1) return false;
  const u32 level = c->pool.get() != nullptr ? c->pool->scope : com->base_scope;
  if (!pending("QPFUZZA", level) || !pending("QPFUZZB", level)) return false;
  struct call {
    PCB *p;
    char id[8];
  } k{c, {}};
  if (MARK(
          kMarkNested, +[](call *k) { pi_write_session(k->p, k->id); }, &k, ut_cleanup) != 1)
    return false;
  g_good = rt_susp::records("TST", "00", std::string(k.id, 8).c_str(), true);
  qp_clr_scope(level);
  return g_good.size() > 10 && !::testing::Test::HasFailure();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  return fuzz_engine::start("qp_pend_fuzz", [] {
    velt::sys_err_box_cancel_point = [](const char *, u32) { return true; };
    return prepare();
  });
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  fuzz_engine::run([&] { one(data, size); });
  return 0;
}
