// libFuzzer target of the module loader's reading side: a module compiled
// and saved with the compiler's test kit gives the records of a good EM
// file; each input damages a copy of them (how many records stay, then
// patches of {record, offset, byte}), which is written as the module's EM
// file and loaded (load_em), relocated (pl_rloc) and dropped. Every load
// must end without a crash or a sanitizer report; a load that fails leaves
// no file behind.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/mark.h"
#include "core/os.h"
#include "core/region.h"
#include "core/testing/fuzz_engine.h"
#include "process/pl.h"
#include "process/testing/pl_testing.h"

namespace {

using bytes = std::vector<u8>;

bytes g_dproc;
em *g_model = nullptr;
std::vector<bytes> g_good;

void one(const std::uint8_t *data, std::size_t size) {
  std::vector<bytes> recs = g_good;
  fuzz_engine::damage_records(recs, data, size);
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
  // The run is long: what each input takes of the pools goes back.
  mm_free(p);
}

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

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  return fuzz_engine::start("em_fuzz", [] {
    velt::sys_err_box_cancel_point = [](const char *, u32) { return false; };
    return prepare();
  });
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  fuzz_engine::run([&] { one(data, size); });
  return 0;
}
