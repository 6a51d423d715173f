// libFuzzer target of the session resume's reader: a submitted fixture
// process written by the suspend gives the records of a good session
// file; each input damages a copy of them (how many records stay, then
// patches of {record, offset, byte}), which is written as a session file
// and resumed into a new PCB of the process. Every resume must end
// without a crash or a sanitizer report, and the session file is gone
// afterwards, however the resume ended.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/mark.h"
#include "core/mm.h"
#include "core/os.h"
#include "core/region.h"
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
  if (size >= 2) {
    const size_t keep = (data[0] | data[1] << 8) % (recs.size() + 1);
    recs.resize(keep);
    data += 2;
    size -= 2;
  }
  for (; size >= 5 && !recs.empty(); data += 5, size -= 5) {
    bytes &r = recs[(data[0] | data[1] << 8) % recs.size()];
    const size_t off = data[2] | data[3] << 8;
    if (off < r.size())
      r[off] = data[4];
    else if (data[4] == 0)
      r.resize(off % (r.size() + 1));
    else if (r.size() < kSessRecMax)
      r.push_back(data[4]);
  }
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

std::mutex &g_mu = *new std::mutex;
std::condition_variable &g_cv = *new std::condition_variable;
const std::uint8_t *g_data = nullptr;
std::size_t g_size = 0;
bool g_busy = false;
int g_init = -1;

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

int serve() {
  static char prog[] = "resm_fuzz";
  static char *args[] = {prog, nullptr};
  velt::sys_err_box_cancel_point = [](const char *, u32) { return true; };
  const bool ok = os_init(1, args) && prepare();
  std::unique_lock<std::mutex> lock(g_mu);
  g_init = ok ? 0 : 1;
  g_cv.notify_all();
  if (!ok) return 1;
  for (;;) {
    g_cv.wait(lock, [] { return g_busy; });
    one(g_data, g_size);
    g_busy = false;
    g_cv.notify_all();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  std::thread([] { velt::run_on_engine_thread(serve); }).detach();
  std::unique_lock<std::mutex> lock(g_mu);
  g_cv.wait(lock, [] { return g_init >= 0; });
  return g_init;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  std::unique_lock<std::mutex> lock(g_mu);
  g_data = data;
  g_size = size;
  g_busy = true;
  g_cv.notify_all();
  g_cv.wait(lock, [] { return !g_busy; });
  return 0;
}
