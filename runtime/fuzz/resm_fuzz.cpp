// libFuzzer target of the session resume's reader: a submitted fixture
// process written by the suspend gives the records of a good session
// file; each input damages a copy of them (how many records stay, then
// patches of {record, offset, byte}), which is written as a session file
// and resumed into a new PCB of the process. Every resume must end
// without a crash or a sanitizer report, and the session file is gone
// afterwards, however the resume ended.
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
#include "core/testing/fuzz_engine.h"
#include "interp/testing/ii_testing_ld.h"
#include "runtime/pi_susp.h"
#include "runtime/testing/rt_testing_shr.h"
#include "runtime/testing/rt_testing_susp.h"

namespace {

using namespace velt;
using bytes = std::vector<u8>;

constexpr char kId[] = "FUZZSESS";
std::vector<bytes> g_good;

FDB sess_fdb() {
  FDB f;
  pi_sess_fdb(&f, "TST", "00", kId);
  return f;
}

void one(const std::uint8_t *data, std::size_t size) {
  std::vector<bytes> recs = g_good;
  fuzz_engine::damage_records(recs, data, size, kSessRecMax);
  if (!rt_susp::write("TST", "00", kId, recs)) std::abort();
  PCB *p = rt_shr::make_pcb("FZKID");
  std::memcpy(ss_session, kId, 8);
  rt_shr::shr_data(p);
  SET_BLANK(ss_session, sizeof ss_session);
  FDB f = sess_fdb();
  if (fm_locate(&f)) std::abort();
  pi_free_data(p, 1);
  mm_free(p);
}

bool prepare() {
  rt_shr::start();
  if (::testing::Test::HasFailure()) return false;
  rt_shr::define("FZTOP", 0, {"S0", "S1", "S4", "S12"});
  PCB *t = rt_shr::make_pcb("FZTOP");
  if (rt_shr::shr_data(t) != 1) return false;
  std::vector<sc_testing::stmt> s = rt_shr::kept_stmts();
  for (const char *f : {"S0", "S4", "S12"}) s.push_back(ii_ld_testing::set(f, f));
  rt_shr::define_stmts("FZKID", 0, s);
  PCB *c = rt_shr::make_pcb("FZKID", 0, t);
  c->inv.submit = 1;
  if (rt_shr::shr_data(c) != 1) return false;
  struct call {
    PCB *p;
    char id[8];
  } k{c, {}};
  if (MARK(
          kMarkNested, +[](call *k) { pi_write_session(k->p, k->id); }, &k, ut_cleanup) != 1)
    return false;
  g_good = rt_susp::records("TST", "00", std::string(k.id, 8).c_str(), true);
  return g_good.size() > 4 && !::testing::Test::HasFailure();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  return fuzz_engine::start("resm_fuzz", [] {
    velt::sys_err_box_cancel_point = [](const char *, u32) { return true; };
    return prepare();
  });
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  fuzz_engine::run([&] { one(data, size); });
  return 0;
}
