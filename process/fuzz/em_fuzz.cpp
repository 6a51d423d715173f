// libFuzzer target of the module loader's reading side: a module compiled
// and saved with the compiler's test kit gives the records of a good EM
// file; each input damages a copy of them (how many records stay, then
// patches of {record, offset, byte}), which is written as the module's EM
// file and loaded (load_em), relocated (pl_rloc) and dropped. Every load
// must end without a crash or a sanitizer report; a load that fails leaves
// no file behind.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "core/mark.h"
#include "core/os.h"
#include "core/region.h"
#include "process/pl.h"
#include "process/testing/pl_testing.h"

namespace {

using bytes = std::vector<u8>;

bytes g_dproc;
em *g_model = nullptr;
std::vector<bytes> g_good;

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
  }
  pl_testing::write_file(g_model, recs);
  PCB *p = pl_testing::pcb(g_dproc);
  if (load_em(g_dproc.data(), p)) {
    em *m = p->module.get();
    pl_rloc(p);
    m->use_cnt = 0;
    velt::pl_drop_damaged(m);
  } else if (!pl_testing::file_records(g_model).empty() && p->inv.end_status != 200340) {
    std::abort();
  }
}

std::mutex &g_mu = *new std::mutex;
std::condition_variable &g_cv = *new std::condition_variable;
const std::uint8_t *g_data = nullptr;
std::size_t g_size = 0;
bool g_busy = false;
int g_init = -1;

bool prepare() {
  pl_testing::start();
  if (::testing::Test::HasFailure()) return false;
  g_dproc = pl_testing::process(2, "INPUT", 9000, pc_procs::pcf("TST", "KEYED", "WHEN"));
  pc_run::built b = pc_run::build(g_dproc);
  if (!b.ok) return false;
  pl_testing::seed_images(b.m);
  if (pl_put(b.m) != 1) return false;
  g_model = b.m;
  g_good = pl_testing::file_records(b.m);
  return !g_good.empty() && !::testing::Test::HasFailure();
}

int serve() {
  static char prog[] = "em_fuzz";
  static char *args[] = {prog, nullptr};
  velt::sys_err_box_cancel_point = [](const char *, u32) { return false; };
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
